// The clipboard on an X display (for the X11 presenter only; include it after every other header, Xlib's macros
// clash with names of ours).
//
// Setting text makes the presenter's hidden selection window own CLIPBOARD; requests for it are answered with
// TARGETS, UTF8_STRING and TEXT (the text in UTF-8) and STRING (Latin-1, "?" for characters it lacks). Reading
// another owner's text asks for UTF8_STRING, then STRING, follows INCR transfers of any size and gives up once the
// owner has sent nothing for kWaitMs of the process clock (looked at every eighth of it), waiting in a nested message
// loop, so messages and timers go on meanwhile; the text is then converted to Windows-1252 ("?" for characters it lacks). A text larger than kMaxText is refused. The object lives on
// the main thread, inside the presenter, which hands it every event of its selection window and detaches it before
// closing the display: a detached clipboard (still referenced by someone) holds nothing and touches no display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/rtl/string_type.h"
#include "platform/winsys/clipboard.h"

#include <X11/Xlib.h>

namespace qv {

class X11Clipboard final : public TClipboardBackend {
public:
  static constexpr std::uint32_t kWaitMs = 2000;
  // The largest text read from another owner; an owner that sends more is refused (nothing is read).
  static constexpr std::size_t kMaxText = std::size_t{64} << 20;

  X11Clipboard(Display* display, Window root);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  void SetText(const String& text) override;
  std::optional<String> GetText() override;
  bool HasText() override;
  // Takes the selection with no text, so that requests for it are refused.
  void Clear() override;

  // Destroys the selection window; from then on the clipboard is empty and ignores every call.
  void Detach();

  // Handles the event when it concerns the selection window; answers whether it did.
  bool HandleEvent(const XEvent& event);

private:
  enum class Transfer { Idle, Waiting, Incremental, Done };

  void Answer(const XSelectionRequestEvent& request);
  void Received(const XSelectionEvent& selection);
  void ReceivedChunk(const XPropertyEvent& property);
  std::optional<std::string> ReadProperty(Atom& type);
  std::optional<String> Convert(Atom target) ;
  bool OwnedHere() const;

  Display* display_;
  Window window_;
  Atom clipboard_, targets_, utf8_, text_, incr_, property_;
  std::optional<String> own_;
  Transfer transfer_ = Transfer::Idle;
  Atom receivedType_ = None;
  std::string received_;
  bool failed_ = false;
  std::int64_t lastHeardMs_ = 0;  // when the owner last sent something during a read (the process clock)
};

} // namespace qv
