/*
 * Trades text with other X clients over CLIPBOARD through one small window, the owner when text is
 * set here and the requestor when it is read. own_ holds the text that Answer serves. A read is a
 * state machine around transfer_: Convert sends the request and runs a nested message loop, while
 * HandleEvent routes the owner's replies to Received and ReceivedChunk, which fill received_ and
 * end in Done. A read can therefore succeed only if that loop keeps passing this window's events
 * to HandleEvent.
 */
#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/x11_clipboard.h"

#include <X11/Xatom.h>

namespace qv {
namespace {

// Windows-1252 text as Latin-1: characters Latin-1 lacks (the euro sign, curly quotes, ...) become "?".
std::string ToLatin1(const String& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const char32_t code = Cp1252ToCodePoint(static_cast<unsigned char>(c));
    // Codes 0x80 to 0x9F are control codes in Latin-1, so they become "?" too. Byte 0x80 maps to
    // U+20AC, above 0xFF, and gives "?"; byte 0xE9 maps to itself and stays.
    out += code <= 0xFF && (code < 0x80 || code >= 0xA0) ? static_cast<char>(code) : '?';
  }
  return out;
}

// Latin-1 bytes as Windows-1252, through UTF-8.
String FromLatin1(const std::string& bytes) {
  std::string utf8;
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x80) {
      utf8 += c;
    } else {
      // Two bytes are enough for any code up to 0xFF: 0xE9 becomes 0xC3 0xA9.
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return Utf8ToCp1252(utf8);
}

} // namespace

X11Clipboard::X11Clipboard(Display* display, Window root) : display_(display) {
  XSetWindowAttributes attributes{};
  // Without this mask no PropertyNotify arrives, and the chunks of an INCR transfer would go
  // unnoticed.
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
  clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
  targets_ = XInternAtom(display_, "TARGETS", False);
  utf8_ = XInternAtom(display_, "UTF8_STRING", False);
  text_ = XInternAtom(display_, "TEXT", False);
  incr_ = XInternAtom(display_, "INCR", False);
  property_ = XInternAtom(display_, "QUORVEL_CLIPBOARD", False);
}

X11Clipboard::~X11Clipboard() { Detach(); }

// Can be called again, as the destructor does: the null display_ marks the detached state that the
// other public methods test first.
void X11Clipboard::Detach() {
  if (!display_) return;
  XDestroyWindow(display_, window_);
  XFlush(display_);
  display_ = nullptr;
  own_.reset();
}

// Asks the server, so the answer holds even while a SelectionClear is still waiting in the queue.
// Needs a non-null display_.
bool X11Clipboard::OwnedHere() const { return XGetSelectionOwner(display_, clipboard_) == window_; }

void X11Clipboard::SetText(const String& text) {
  if (!display_) return;
  own_ = text;
  XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
  // XSetSelectionOwner reports no failure, so ownership is read back and text that could not be
  // offered is dropped.
  if (!OwnedHere()) own_.reset();
  XFlush(display_);
}

void X11Clipboard::Clear() {
  own_.reset();
  if (!display_) return;
  // Ownership with an empty own_ makes GetText and HasText report no text here, rather than asking
  // the previous owner.
  XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
  XFlush(display_);
}

bool X11Clipboard::HasText() {
  if (!display_) return false;
  if (OwnedHere()) return own_.has_value();
  // For another owner this performs a whole read, nested message loop included, so messages may be
  // handled before it returns.
  return XGetSelectionOwner(display_, clipboard_) != None && GetText().has_value();
}

std::optional<String> X11Clipboard::GetText() {
  if (!display_) return std::nullopt;
  if (OwnedHere()) return own_;
  if (XGetSelectionOwner(display_, clipboard_) == None) return std::nullopt;
  // Each attempt has its own time limit, so an owner that stays silent costs two waits, a little
  // over 4 seconds.
  if (std::optional<String> text = Convert(utf8_)) return text;
  return Convert(XA_STRING);
}

// Asks the owner for the selection as `target` and waits for the whole answer, until the owner has sent nothing for
// kWaitMs: a large transfer that keeps coming is read to its end however busy the machine is.
std::optional<String> X11Clipboard::Convert(Atom target) {
  if (transfer_ != Transfer::Idle) return std::nullopt;  // a read inside a read's nested loop
  transfer_ = Transfer::Waiting;
  received_.clear();
  receivedType_ = None;
  failed_ = false;
  // Removes what an abandoned read may have left, so that it is not taken for the new answer.
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
  XFlush(display_);
  bool expired = false;
  lastHeardMs_ = GetClock().MonotonicMs();
  const std::uintptr_t timer = SetTimer(nullptr, 0, kWaitMs / 8, [&](HWND, UINT, WPARAM, std::uint32_t) {
    // Chunks move lastHeardMs_ forward, so this measures silence, not total time. The lambda
    // refers to the local `expired`, so the timer must be killed before this method returns.
    expired = GetClock().MonotonicMs() - lastHeardMs_ >= kWaitMs;
  });
  RunModalLoop([&] { return transfer_ == Transfer::Done || expired; });
  KillTimer(nullptr, timer);
  const bool complete = transfer_ == Transfer::Done && !failed_;
  // Back in Idle, answers that arrive late are ignored by Received and ReceivedChunk.
  transfer_ = Transfer::Idle;
  if (!complete) return std::nullopt;
  // The type the owner reported picks the decoding, not the target asked for. It is still None
  // after a missing property or an INCR transfer without data, which gives nullopt.
  if (receivedType_ == utf8_) return Utf8ToCp1252(received_);
  if (receivedType_ == XA_STRING) return FromLatin1(received_);
  return std::nullopt;
}

bool X11Clipboard::HandleEvent(const XEvent& event) {
  if (!display_) return false;
  switch (event.type) {
    case SelectionRequest:
      if (event.xselectionrequest.owner != window_) return false;
      Answer(event.xselectionrequest);
      return true;
    case SelectionClear:
      if (event.xselectionclear.window != window_) return false;
      own_.reset();
      return true;
    case SelectionNotify:
      if (event.xselection.requestor != window_) return false;
      Received(event.xselection);
      return true;
    case PropertyNotify:
      if (event.xproperty.window != window_) return false;
      ReceivedChunk(event.xproperty);
      return true;
    default: return false;
  }
}

// Each request gets a reply, even a refused one: property None tells the requestor so, and it need
// not wait in vain.
void X11Clipboard::Answer(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Old clients name no property: the target serves as one.
  const Atom property = request.property == None ? request.target : request.property;
  reply.property = None;
  if (request.selection == clipboard_ && own_) {
    if (request.target == targets_) {
      // Xlib takes 32-bit property items as C longs, which is what Atom is, so the array can be
      // passed as it stands.
      const Atom targets[] = {targets_, utf8_, text_, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), 4);
      reply.property = property;
    } else if (request.target == utf8_ || request.target == text_ || request.target == XA_STRING) {
      const bool latin1 = request.target == XA_STRING;
      const std::string bytes = latin1 ? ToLatin1(*own_) : Cp1252ToUtf8(*own_);
      // TEXT leaves the encoding to the owner, so its answer is labelled UTF8_STRING; only STRING
      // is sent as Latin-1.
      XChangeProperty(display_, request.requestor, property, latin1 ? XA_STRING : utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      reply.property = property;
    }
  }
  // Sent after the property is written, so the data is there when the requestor hears of it.
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

void X11Clipboard::Received(const XSelectionEvent& selection) {
  if (transfer_ != Transfer::Waiting) return;
  if (selection.property == None) {
    failed_ = true;
    transfer_ = Transfer::Done;
    return;
  }
  Atom type = None;
  std::optional<std::string> bytes = ReadProperty(type);
  // ReadProperty has already deleted the INCR property, which is the owner's signal to start
  // sending.
  if (type == incr_) {
    // The owner sends the text in chunks, each announced by a new value of the property, until an empty one.
    transfer_ = Transfer::Incremental;
    lastHeardMs_ = GetClock().MonotonicMs();
    XFlush(display_);
    return;
  }
  failed_ = !bytes;
  if (bytes) received_ = std::move(*bytes);
  receivedType_ = type;
  transfer_ = Transfer::Done;
}

void X11Clipboard::ReceivedChunk(const XPropertyEvent& property) {
  // Our own deletions are announced here as well, with state PropertyDelete. Reading on those
  // would find no data and end the transfer early.
  if (transfer_ != Transfer::Incremental || property.atom != property_ || property.state != PropertyNewValue) return;
  Atom type = None;
  std::optional<std::string> chunk = ReadProperty(type);
  XFlush(display_);
  if (!chunk) {
    failed_ = true;
    transfer_ = Transfer::Done;
    return;
  }
  if (chunk->empty()) {
    transfer_ = Transfer::Done;
    return;
  }
  // Checked before appending, so received_ never grows past kMaxText (67,108,864 bytes); a text of
  // exactly that size still passes.
  if (received_.size() + chunk->size() > kMaxText) {
    failed_ = true;
    transfer_ = Transfer::Done;
    received_.clear();
    return;
  }
  receivedType_ = type;
  received_ += *chunk;
  lastHeardMs_ = GetClock().MonotonicMs();
}

// Reads and deletes the transfer property (deleting it asks an INCR owner for the next chunk).
std::optional<std::string> X11Clipboard::ReadProperty(Atom& type) {
  std::string bytes;
  long offset = 0;
  for (;;) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Offset and length count 4-byte units: 65536 asks for up to 262,144 bytes. The property is
    // deleted only after the last part, since deleting it earlier would lose the rest.
    if (XGetWindowProperty(display_, window_, property_, offset, 65536, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
      return std::nullopt;
    }
    if (data) {
      if (format == 8) bytes.append(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    // The property stays in place on this path; the next Convert deletes it before asking again.
    if (bytes.size() > kMaxText) return std::nullopt;
    if (after == 0) break;
    // For 8-bit data `count` is in bytes: a full part of 262,144 advances the offset by 65536
    // units.
    offset += static_cast<long>(count / 4);
  }
  XDeleteProperty(display_, window_, property_);
  return bytes;
}

} // namespace qv
