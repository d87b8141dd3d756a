#include "platform/winsys/x11_presenter.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"
#include "platform/winsys/x11_keys.h"

// Xlib last: its macros (None, Status, Complex, ...) would clash with names in the headers above.
#include "platform/winsys/x11_clipboard.h"
#include "platform/winsys/x11_support.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace qv {
namespace {

// Where a visual's mask puts one colour channel in a pixel value.
struct TChannel {
  int shift = 0;
  unsigned long bits = 0;  // the mask shifted down; 0 for an empty mask

  explicit TChannel(unsigned long mask) {
    if (mask == 0) return;
    while (((mask >> shift) & 1) == 0) ++shift;
    bits = mask >> shift;
  }
  // The channel of a pixel value, scaled to 0..255.
  unsigned Of(unsigned long value) const {
    return bits == 0 ? 0u : static_cast<unsigned>(((value >> shift) & bits) * 255 / bits);
  }
  bool IsByteAt(int at) const { return shift == at && bits == 0xFF; }
};

// The root window's pixels as 0xFFRRGGBB. A 32-bit image of 8-bit channels in the surface's own order (what X
// servers give on little-endian machines) is copied a row at a time; any other is read pixel by pixel through the
// visual's masks.
std::shared_ptr<TSurface> RootImage(Display* display) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) throw EInvalidArgument("cannot read the X root window");
  auto shot = std::make_shared<TSurface>(width, height);
  const TChannel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  const bool direct = std::endian::native == std::endian::little && image->byte_order == LSBFirst &&
                      image->bits_per_pixel == 32 && image->bytes_per_line >= width * 4 && red.IsByteAt(16) &&
                      green.IsByteAt(8) && blue.IsByteAt(0);
  const std::span<std::uint32_t> pixels = shot->Pixels();
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    if (direct) {
      std::memcpy(row, image->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line),
                  static_cast<std::size_t>(width) * 4);
      for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    } else {
      for (int x = 0; x < width; ++x) {
        const unsigned long value = XGetPixel(image, x, y);
        row[x] = 0xFF000000u | red.Of(value) << 16 | green.Of(value) << 8 | blue.Of(value);
      }
    }
  }
  XDestroyImage(image);
  return shot;
}

// The _MOTIF_WM_HINTS value that asks for no decorations (flags: decorations given; decorations: none).
constexpr long kMotifNoDecorations[5] = {2, 0, 0, 0, 0};

constexpr long kNetWmStateAdd = 1;
constexpr long kMoveResizeMove = 8;
// _NET_WM_MOVERESIZE directions in the order of the sizing edges WMSZ_LEFT (1) ... WMSZ_BOTTOMRIGHT (8).
constexpr long kMoveResizeByHit[8] = {7, 3, 1, 0, 2, 5, 6, 4};

// How a top-level window appears to the window manager (the rule is written in the header).
enum class WindowKind { Managed, Utility, Popup };

WindowKind KindOf(DWORD style, DWORD exStyle, bool owned, TWindowPresentation presentation) {
  if (presentation == TWindowPresentation::Utility) return WindowKind::Utility;
  const bool captioned = (style & WS_CAPTION) == WS_CAPTION;
  if ((style & WS_POPUP) && !captioned && !(exStyle & WS_EX_APPWINDOW) &&
      ((exStyle & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) || owned)) {
    return WindowKind::Popup;
  }
  return (exStyle & WS_EX_TOOLWINDOW) ? WindowKind::Utility : WindowKind::Managed;
}

constexpr long kGrabEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                             LeaveWindowMask;

struct Mirror {
  Window xid = 0;
  WindowKind kind = WindowKind::Managed;
  TRect rect;
  bool mapped = false;
  bool iconic = false;
  // Whether the manager was last told the window is maximised (_NET_WM_STATE_MAXIMIZED_VERT and _HORZ), and
  // whether that request may still be on its way (a state read meanwhile is older news).
  bool maximized = false;
  bool maximizeAsked = false;
  String caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  // The owner's X window the transient hint names (0: none yet, the owner has no X window).
  Window ownerXid = 0;
  // A modal window (enabled over its disabled owner): our window that was on top when it first showed, which the
  // transient hint names instead of the owner.
  Window modalOver = 0;
  bool propertiesSet = false;
  std::optional<TRegion> shape;
  // What was last put on the display, row after row: the part of the window its surface keeps, which starts at
  // shadowOrigin (window coordinates).
  TPoint shadowOrigin;
  int shadowWidth = 0;
  int shadowHeight = 0;
  std::vector<std::uint32_t> shadow;
};

class X11Presenter final : public TPresenter {
public:
  X11Presenter(X11DisplayPtr display, Visual* visual, int depth)
      : display_(std::move(display)), screen_(DefaultScreen(display_.get())),
        root_(RootWindow(display_.get(), screen_)), visual_(visual), depth_(depth) {
    IgnoreX11Errors();
    WatchX11Connection(display_.get(), lost_);
    colormap_ = XCreateColormap(display_.get(), root_, visual_, AllocNone);
    gc_ = XCreateGC(display_.get(), root_, 0, nullptr);
    XGCValues xorValues{};
    xorValues.function = GXxor;
    xorValues.subwindow_mode = IncludeInferiors;
    xorGc_ = XCreateGC(display_.get(), root_, GCFunction | GCSubwindowMode, &xorValues);
    // The root's configuration changes when the monitors are redefined (RandR sends no event of its own for that).
    XSelectInput(display_.get(), root_, PropertyChangeMask | StructureNotifyMask);
    InternAtoms();
    ReadManagerSupport();
    SetMonitors(ReadX11Monitors(display_.get(), screen_));
    randrEventBase_ = SelectMonitorChanges(display_.get(), root_);
    clipboard_ = std::make_shared<X11Clipboard>(display_.get(), root_);
    SetClipboardBackend(clipboard_);
  }

  ~X11Presenter() override {
    // A presenter made later may have installed its own clipboard meanwhile: that one stays.
    if (std::shared_ptr<TClipboardBackend> current = SetClipboardBackend(nullptr); current != clipboard_) {
      SetClipboardBackend(std::move(current));
    }
    clipboard_->Detach();
    // An outline still shown goes while the windows it was drawn over are there.
    ChangeOutline(nullptr, nullptr);
    ReleaseGrab();
    for (auto& [window, mirror] : mirrors_) XDestroyWindow(display_.get(), mirror.xid);
    if (grabHolder_ != None) XDestroyWindow(display_.get(), grabHolder_);
    for (auto& [id, cursor] : cursors_) {
      if (cursor != None) XFreeCursor(display_.get(), cursor);
    }
    if (gc_) XFreeGC(display_.get(), gc_);
    if (xorGc_) XFreeGC(display_.get(), xorGc_);
    XFreeColormap(display_.get(), colormap_);
    XFlush(display_.get());
  }

  int EventDescriptor() const override { return ConnectionNumber(display_.get()); }
  bool Lost() const override { return lost_; }

  // Plain X has no composition of its own.
  bool ComposesLayeredWindows() const override { return false; }

  void Bell() override {
    XBell(display_.get(), 0);
    XFlush(display_.get());
  }

  // Read on the presenter's own connection, so the server has drawn everything put before.
  std::shared_ptr<TSurface> Screenshot() override {
    if (lost_) return TakeScreenshot();
    Present();
    // A window destroyed or moved just now leaves the server's old pixels where it was until the windows it uncovered
    // are exposed: those are drawn again before the picture is taken.
    XSync(display_.get(), False);
    for (XEvent event; XCheckTypedEvent(display_.get(), Expose, &event);) HandleExpose(event.xexpose);
    return RootImage(display_.get());
  }

  bool Pump() override {
    // Round trips made while handling (coordinates, the input focus) read further events into Xlib's queue,
    // where the descriptor watch would not see them: the queue is drained until it stays empty.
    bool reported = false;
    do {
      focusMayHaveLeft_ = false;
      while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        reported = HandleEvent(event) || reported;
      }
      if (focusMayHaveLeft_) reported = CheckFocusLeft() || reported;
    } while (XPending(display_.get()) > 0);
    return reported;
  }

  void Present() override {
    if (lost_) return;
    std::vector<HWND> tops;
    EnumThreadWindows([&tops](HWND window) {
      tops.push_back(window);
      return true;
    });
    // While the desktop is locked the windows stay as the display shows them, under the outline drawn on the locked
    // screen; the outline goes before the windows change.
    const bool held = LockedScreenSurface() != nullptr;
    if (!held) {
      SyncOutline();
      DropDestroyed();
      // Bottom-up: an owner (always below the windows it owns) has its X window before they name it.
      for (auto it = tops.rbegin(); it != tops.rend(); ++it) SyncWindow(*it);
      Restack(tops);
      SyncActivation();
    }
    SyncCursor();
    SyncCapture();
    if (held) SyncOutline();
    // A round trip: the server has done all of it before the loop sleeps (other clients, the tests among them, see
    // the display as the model has it). Events it brings are read by the Pump that follows.
    XSync(display_.get(), False);
  }

private:
  void InternAtoms() {
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_NAME", "UTF8_STRING",
                           "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_MOVERESIZE", "_NET_ACTIVE_WINDOW", "_NET_WORKAREA",
                           "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "WM_STATE", "_NET_WM_USER_TIME",
                           "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"};
    XInternAtoms(display_.get(), const_cast<char**>(names), kAtomCount, False, atoms_);
  }

  enum AtomIndex {
    kWmProtocols, kWmDeleteWindow, kMotifWmHints, kNetWmName, kUtf8String, kNetWmPid, kNetWmState,
    kNetWmStateAbove, kNetWmStateSkipTaskbar, kNetWmMoveResize, kNetActiveWindow, kNetWorkarea,
    kNetSupportingWmCheck, kNetSupported, kWmState, kNetWmUserTime, kNetWmStateMaximizedVert,
    kNetWmStateMaximizedHorz, kAtomCount
  };

  // Reads a property of 32-bit items (longs in Xlib's client layout).
  std::vector<long> ReadLongs(Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_.get(), window, property, 0, 1024, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data) {
      if (format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
      }
      XFree(data);
    }
    return values;
  }

  void ReadManagerSupport() {
    const std::vector<long> check = ReadLongs(root_, atoms_[kNetSupportingWmCheck], XA_WINDOW);
    hasManager_ = !check.empty() && check[0] != 0;
    if (!hasManager_) return;
    for (long atom : ReadLongs(root_, atoms_[kNetSupported], XA_ATOM)) {
      if (static_cast<Atom>(atom) == atoms_[kNetWmMoveResize]) managerMovesWindows_ = true;
      if (static_cast<Atom>(atom) == atoms_[kNetActiveWindow]) managerActivates_ = true;
    }
  }

  // The layout of the monitors changed: the screen takes the new one and every top-level window hears of it.
  void MonitorsChanged() {
    const std::vector<MonitorSpec> monitors = ReadX11Monitors(display_.get(), screen_);
    const std::vector<MonitorSpec>& current = GetMonitors();
    const bool same = std::equal(monitors.begin(), monitors.end(), current.begin(), current.end(),
                                 [](const MonitorSpec& a, const MonitorSpec& b) {
                                   return a.monitor == b.monitor && a.work == b.work;
                                 });
    if (same) return;
    SetMonitors(monitors);
    const TRect box = VirtualScreenRect();
    std::vector<HWND> tops;
    EnumThreadWindows([&tops](HWND window) {
      tops.push_back(window);
      return true;
    });
    for (HWND window : tops) SendMessage(window, WM_DISPLAYCHANGE, 24, MAKELPARAM(box.Width(), box.Height()));
  }

  // ---- Model to display

  void DropDestroyed() {
    for (auto it = mirrors_.begin(); it != mirrors_.end();) {
      if (IsWindow(it->first)) {
        ++it;
        continue;
      }
      windowsByXid_.erase(it->second.xid);
      XDestroyWindow(display_.get(), it->second.xid);
      if (lastActive_ == it->first) lastActive_ = nullptr;
      it = mirrors_.erase(it);
    }
  }

  Mirror& MirrorOf(HWND window, const TRect& rect) {
    auto found = mirrors_.find(window);
    if (found != mirrors_.end()) return found->second;
    Mirror& mirror = mirrors_[window];
    mirror.rect = rect;
    mirror.kind = KindOf(static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE)),
                         static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE)), GetOwner(window) != nullptr,
                         GetWindowPresentation(window));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = mirror.kind == WindowKind::Popup;
    attributes.cursor = shownXCursor_;
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                            StructureNotifyMask | PropertyChangeMask;
    mirror.xid = XCreateWindow(display_.get(), root_, rect.Left, rect.Top, Side(rect.Width()), Side(rect.Height()),
                               0, depth_, InputOutput, visual_,
                               CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWEventMask |
                                   CWOverrideRedirect | CWCursor,
                               &attributes);
    windowsByXid_[mirror.xid] = window;
    return mirror;
  }

  static unsigned Side(int length) { return static_cast<unsigned>(std::clamp(length, 1, 32767)); }

  void SyncWindow(HWND window) {
    TRect rect;
    if (!GetWindowRect(window, rect)) return;
    const bool shown = IsWindowVisible(window);
    if (!shown && mirrors_.find(window) == mirrors_.end()) return;
    Mirror& mirror = MirrorOf(window, rect);
    SyncProperties(window, mirror);
    if (rect != mirror.rect) {
      XMoveResizeWindow(display_.get(), mirror.xid, rect.Left, rect.Top, Side(rect.Width()), Side(rect.Height()));
      mirror.rect = rect;
    }
    SyncVisibility(window, mirror, shown);
    SyncShape(window, mirror);
    if (mirror.mapped) PutChangedPixels(window, mirror);
  }

  // A window shown without the activation (a popup that must not take the keys someone types elsewhere) asks the
  // window manager not to focus it when it maps (a user time of 0); the active one is focused as activation says.
  void MarkInitialFocus(HWND window, const Mirror& mirror) {
    if (window == GetActiveWindow()) {
      XDeleteProperty(display_.get(), mirror.xid, atoms_[kNetWmUserTime]);
      return;
    }
    const long never = 0;
    XChangeProperty(display_.get(), mirror.xid, atoms_[kNetWmUserTime], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&never), 1);
  }

  void SyncVisibility(HWND window, Mirror& mirror, bool shown) {
    const bool iconic = IsIconic(window);
    if (shown && !iconic && !mirror.mapped) {
      MarkInitialFocus(window, mirror);
      XMapWindow(display_.get(), mirror.xid);
      // A modal window comes up on top of everything of ours.
      if (mirror.modalOver != 0) XRaiseWindow(display_.get(), mirror.xid);
      mirror.mapped = true;
      // Mapped again: everything must be put (the server kept nothing of an unmapped window).
      mirror.shadow.clear();
    } else if (shown && iconic && !mirror.iconic) {
      XIconifyWindow(display_.get(), mirror.xid, screen_);
      mirror.mapped = false;
    } else if (!shown && mirror.mapped) {
      XWithdrawWindow(display_.get(), mirror.xid, screen_);
      mirror.mapped = false;
    }
    mirror.iconic = shown && iconic;
  }

  void SyncProperties(HWND window, Mirror& mirror) {
    Display* display = display_.get();
    if (!mirror.propertiesSet) {
      mirror.propertiesSet = true;
      XClassHint hint{const_cast<char*>("quorvel"), const_cast<char*>("Quorvel")};
      XSetClassHint(display, mirror.xid, &hint);
      const long pid = ::getpid();
      XChangeProperty(display, mirror.xid, atoms_[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      XSetWMProtocols(display, mirror.xid, &atoms_[kWmDeleteWindow], 1);
      XChangeProperty(display, mirror.xid, atoms_[kMotifWmHints], atoms_[kMotifWmHints], 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kMotifNoDecorations), 5);
      XSizeHints size{};
      size.flags = USPosition | USSize;
      XSetWMNormalHints(display, mirror.xid, &size);
      mirror.caption = GetWindowText(window);
      SetCaption(mirror);
      mirror.style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
      mirror.exStyle = static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE));
      if (IsModal(window, mirror)) mirror.modalOver = TopmostOther(window);
      mirror.ownerXid = TransientXid(window, mirror);
      SetOwnerAndState(mirror);
      SetKindProperties(window, mirror);
      return;
    }
    const String caption = GetWindowText(window);
    if (caption != mirror.caption) {
      mirror.caption = caption;
      SetCaption(mirror);
    }
    const auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE));
    const Window ownerXid = TransientXid(window, mirror);
    if (style != mirror.style || exStyle != mirror.exStyle || ownerXid != mirror.ownerXid) {
      mirror.style = style;
      mirror.exStyle = exStyle;
      mirror.ownerXid = ownerXid;
      SetOwnerAndState(mirror);
    }
  }

  // The X window of the window's owner; 0 without an owner or while the owner has none.
  Window OwnerXid(HWND window) const {
    auto owner = mirrors_.find(GetOwner(window));
    return owner == mirrors_.end() ? 0 : owner->second.xid;
  }

  // A managed window shown enabled over its disabled owner (a message box, a modal form) while the owner has an X
  // window.
  bool IsModal(HWND window, const Mirror& mirror) const {
    const HWND owner = GetOwner(window);
    return mirror.kind == WindowKind::Managed && owner != nullptr && mirrors_.contains(owner) &&
           !IsWindowEnabled(owner) && IsWindowEnabled(window);
  }

  // Our topmost mapped window other than `window` that the manager stacks (no popup); 0 when there is none.
  Window TopmostOther(HWND window) const {
    Window topmost = 0;
    EnumThreadWindows([&](HWND other) {
      const auto found = mirrors_.find(other);
      if (other == window || found == mirrors_.end() || !found->second.mapped ||
          found->second.kind == WindowKind::Popup) {
        return true;
      }
      topmost = found->second.xid;
      return false;
    });
    return topmost;
  }

  // The window the transient hint names: a modal window stays above every window of ours, not only above its owner
  // (another window of ours may stand over the owner), as long as that window lives; else the owner.
  Window TransientXid(HWND window, const Mirror& mirror) const {
    if (mirror.modalOver != 0 && windowsByXid_.contains(mirror.modalOver)) return mirror.modalOver;
    return OwnerXid(window);
  }

  // A utility window says so, and that it takes no keyboard focus when it must not be activated (or was set to be a
  // utility window, which never keeps the activation).
  void SetKindProperties(HWND window, const Mirror& mirror) {
    if (mirror.kind != WindowKind::Utility) return;
    const Atom type = XInternAtom(display_.get(), "_NET_WM_WINDOW_TYPE_UTILITY", False);
    XChangeProperty(display_.get(), mirror.xid, XInternAtom(display_.get(), "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = (mirror.exStyle & WS_EX_NOACTIVATE) ||
                          GetWindowPresentation(window) == TWindowPresentation::Utility
                      ? False
                      : True;
    XSetWMHints(display_.get(), mirror.xid, &hints);
  }

  // The window region becomes the X window's bounding shape; without one the window is its rectangle again.
  void SyncShape(HWND window, Mirror& mirror) {
    std::optional<TRegion> region = GetWindowRgn(window);
    if (region == mirror.shape) return;
    mirror.shape = region;
    if (!region) {
      XShapeCombineMask(display_.get(), mirror.xid, ShapeBounding, 0, 0, None, ShapeSet);
      return;
    }
    std::vector<XRectangle> rects;
    const TRect limit{-32768, -32768, 32767, 32767};
    for (const TRect& r : region->Rects()) {
      const TRect box = IntersectRect(r, limit);
      if (box.IsEmpty()) continue;
      rects.push_back(XRectangle{static_cast<short>(box.Left), static_cast<short>(box.Top),
                                 static_cast<unsigned short>(box.Width()), static_cast<unsigned short>(box.Height())});
    }
    XShapeCombineRectangles(display_.get(), mirror.xid, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, Unsorted);
  }

  // ---- The outline on the locked screen

  // What was drawn on the locked desktop (a drag outline, inverted) is drawn on the display as an exclusive or over
  // every window; it is the difference of the locked screen and its base, which an exclusive or of the difference
  // shown before with the new one turns into the new one, and erases exactly once the lock ends.
  void SyncOutline() {
    const std::shared_ptr<TSurface> locked = LockedScreenSurface();
    const std::shared_ptr<const TSurface> base = LockedScreenBase();
    ChangeOutline(locked.get(), base.get());
  }

  // Shows the difference of `locked` and `base` (null: none) as the outline.
  void ChangeOutline(const TSurface* locked, const TSurface* base) {
    if (locked != nullptr && (base == nullptr || base->Width() != locked->Width() ||
                              base->Height() != locked->Height())) {
      locked = nullptr;
    }
    if (locked == nullptr && outline_.empty()) return;
    const TRect screen = VirtualScreenRect();
    const TPoint origin{screen.Left, screen.Top};
    if (locked != nullptr && !outline_.empty() &&
        (outlineWidth_ != locked->Width() || outlineHeight_ != locked->Height() || outlineOrigin_ != origin)) {
      ChangeOutline(nullptr, nullptr);  // another screen: the old outline goes first
    }
    if (outline_.empty()) {
      if (locked == nullptr) return;
      outlineOrigin_ = origin;
      outlineWidth_ = locked->Width();
      outlineHeight_ = locked->Height();
      outline_.assign(static_cast<std::size_t>(outlineWidth_) * static_cast<std::size_t>(outlineHeight_), 0);
      outlineRows_.assign(static_cast<std::size_t>(outlineHeight_), false);
    }
    const auto width = static_cast<std::size_t>(outlineWidth_);
    std::vector<std::uint32_t> change(width);
    bool left = false;  // whether any of the outline stays
    for (int y = 0; y < outlineHeight_; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const std::uint32_t* now = locked == nullptr ? nullptr : locked->Pixels().data() + row;
      const std::uint32_t* was = locked == nullptr ? nullptr : base->Pixels().data() + row;
      // Most rows have nothing drawn on them, now or before.
      const bool clean = now == nullptr || std::memcmp(now, was, width * sizeof(std::uint32_t)) == 0;
      if (clean && !outlineRows_[static_cast<std::size_t>(y)]) continue;
      std::uint32_t* shown = outline_.data() + row;
      int first = outlineWidth_;
      int last = -1;
      bool drawn = false;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t wanted = clean ? 0u : (now[x] ^ was[x]) & 0xFFFFFFu;
        change[x] = wanted ^ shown[x];
        shown[x] = wanted;
        drawn = drawn || wanted != 0;
        if (change[x] != 0) {
          first = std::min(first, static_cast<int>(x));
          last = static_cast<int>(x);
        }
      }
      outlineRows_[static_cast<std::size_t>(y)] = drawn;
      left = left || drawn;
      if (last >= first) {
        PutXor(root_, std::span<const std::uint32_t>(change).subspan(static_cast<std::size_t>(first),
                                                                     static_cast<std::size_t>(last - first + 1)),
               TPoint{outlineOrigin_.X + first, outlineOrigin_.Y + y}, 1);
      }
    }
    if (!left) {
      outline_.clear();
      outlineRows_.clear();
    }
  }

  // Puts `pixels` (`rows` rows) on `drawable` at `at` by exclusive or.
  void PutXor(Drawable drawable, std::span<const std::uint32_t> pixels, TPoint at, int rows) {
    const int width = static_cast<int>(pixels.size()) / rows;
    XImage* image = XCreateImage(display_.get(), visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels.data())),
                                 static_cast<unsigned>(width), static_cast<unsigned>(rows), 32, width * 4);
    if (!image) return;
    XPutImage(display_.get(), drawable, xorGc_, image, 0, 0, at.X, at.Y, static_cast<unsigned>(width),
              static_cast<unsigned>(rows));
    image->data = nullptr;  // the pixels are the caller's
    XDestroyImage(image);
  }

  // A part of a window exposed while the outline is shown was put back without it: the outline's share of that
  // part (`rect`, screen coordinates) is drawn on the window again.
  void RedrawOutline(const Mirror& mirror, const TRect& rect) {
    if (outline_.empty()) return;
    const TRect box = IntersectRect(rect, Bounds(outlineOrigin_.X, outlineOrigin_.Y, outlineWidth_, outlineHeight_));
    if (box.IsEmpty()) return;
    const auto width = static_cast<std::size_t>(box.Width());
    std::vector<std::uint32_t> pixels(width * static_cast<std::size_t>(box.Height()));
    for (int y = box.Top; y < box.Bottom; ++y) {
      const std::size_t from = static_cast<std::size_t>(y - outlineOrigin_.Y) * static_cast<std::size_t>(outlineWidth_) +
                               static_cast<std::size_t>(box.Left - outlineOrigin_.X);
      std::copy_n(outline_.begin() + static_cast<std::ptrdiff_t>(from), width,
                  pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - box.Top) * width));
    }
    PutXor(mirror.xid, pixels, TPoint{box.Left - mirror.rect.Left, box.Top - mirror.rect.Top}, box.Height());
  }

  // The cursor the window system shows now (chosen through WM_SETCURSOR) goes on every window of ours and on a
  // grab in progress.
  void SyncCursor() {
    const HCURSOR shape = GetCursor();
    if (shape == shownCursor_) return;
    shownCursor_ = shape;
    auto cached = cursors_.find(shape);
    if (cached == cursors_.end()) cached = cursors_.emplace(shape, MakeX11Cursor(display_.get(), root_, shape)).first;
    shownXCursor_ = cached->second;
    for (auto& [window, mirror] : mirrors_) XDefineCursor(display_.get(), mirror.xid, shownXCursor_);
    if (grabWindow_ != None) XChangeActivePointerGrab(display_.get(), kGrabEvents, shownXCursor_, CurrentTime);
  }

  // The capture of the window system holds the X pointer: a grab on the capturing window's top-level window with
  // owner events, so its controls keep their mouse messages outside it and a click on another program's window
  // comes to us instead of to that window. A capture held by a window without a mapped X window (the hidden window a
  // menu's loop captures with) grabs on the presenter's grab holder. While none of our windows has the X focus (a
  // menu opened from the tray), the keyboard is grabbed too. A grab the display refuses is a lost capture.
  void SyncCapture() {
    Window wanted = None;
    if (const HWND capture = GetCapture()) {
      auto found = mirrors_.find(TopLevelOf(capture));
      wanted = found != mirrors_.end() && found->second.mapped ? found->second.xid : GrabHolder();
    }
    grabPending_ = None;
    if (wanted == grabWindow_) return;
    if (wanted == None) {
      ReleaseGrab();
      return;
    }
    // A grab this client holds moves to the new window; the old one is not given up first, so the pointer is
    // never free in between.
    int result = TakeGrab(wanted);
    if (result == GrabNotViewable && wanted != grabHolder_) {
      // A window manager maps a new top-level window (a window re-parented into it kept the capture) some time
      // after it was asked to: the grab held stays, or the grab holder takes it, until the window is viewable.
      // Its MapNotify brings the next attempt.
      grabPending_ = wanted;
      if (grabWindow_ != None) return;
      wanted = GrabHolder();
      result = TakeGrab(wanted);
    }
    if (result != GrabSuccess) {
      ReleaseGrab();
      ReleaseCapture();
      return;
    }
    grabWindow_ = wanted;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_.get(), &focus, &revert);
    if (!WindowOf(focus)) {
      keyboardGrabbed_ = XGrabKeyboard(display_.get(), wanted, True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                         GrabSuccess;
    } else if (keyboardGrabbed_) {
      XUngrabKeyboard(display_.get(), CurrentTime);
      keyboardGrabbed_ = false;
    }
  }

  int TakeGrab(Window window) {
    grabSerial_ = NextRequest(display_.get());
    return XGrabPointer(display_.get(), window, True, kGrabEvents, GrabModeAsync, GrabModeAsync, None,
                        shownXCursor_, CurrentTime);
  }

  // An input-only window of the presenter's own, mapped off the screen: viewable, so the display grants grabs on
  // it, and covering nothing, so it never takes a press of its own. Made when first needed.
  Window GrabHolder() {
    if (grabHolder_ != None) return grabHolder_;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = EnterWindowMask | LeaveWindowMask;
    grabHolder_ = XCreateWindow(display_.get(), root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_.get(), grabHolder_);
    return grabHolder_;
  }

  void ReleaseGrab() {
    if (grabWindow_ == None) return;
    XUngrabPointer(display_.get(), CurrentTime);
    if (keyboardGrabbed_) XUngrabKeyboard(display_.get(), CurrentTime);
    grabWindow_ = None;
    keyboardGrabbed_ = false;
  }

  // The display ended our grab (another client took the pointer, the window went away): the capture is lost.
  bool GrabBroken(const XCrossingEvent& crossing) {
    if (crossing.mode != NotifyUngrab || grabWindow_ == None || crossing.serial < grabSerial_) return false;
    grabWindow_ = None;
    keyboardGrabbed_ = false;
    if (!GetCapture()) return false;
    ReleaseCapture();
    return true;
  }

  void SetCaption(const Mirror& mirror) {
    const std::string utf8 = Cp1252ToUtf8(mirror.caption);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const int length = static_cast<int>(std::min<std::size_t>(utf8.size(), 65535));
    XChangeProperty(display_.get(), mirror.xid, atoms_[kNetWmName], atoms_[kUtf8String], 8, PropModeReplace, bytes,
                    length);
    XChangeProperty(display_.get(), mirror.xid, XA_WM_NAME, atoms_[kUtf8String], 8, PropModeReplace, bytes, length);
  }

  // WM_TRANSIENT_FOR and the _NET_WM_STATE the window starts with (the manager reads them at map time).
  void SetOwnerAndState(Mirror& mirror) {
    Display* display = display_.get();
    if (mirror.ownerXid) {
      XSetTransientForHint(display, mirror.xid, mirror.ownerXid);
    } else {
      XDeleteProperty(display, mirror.xid, XA_WM_TRANSIENT_FOR);
    }
    std::vector<Atom> state;
    if (mirror.exStyle & WS_EX_TOPMOST) state.push_back(atoms_[kNetWmStateAbove]);
    // An owned window is listed with its owner; one whose owner never showed (a form owned by the hidden
    // application window) is all the task bar has of the program.
    if (mirror.ownerXid && !(mirror.exStyle & WS_EX_APPWINDOW)) state.push_back(atoms_[kNetWmStateSkipTaskbar]);
    const bool maximized = (mirror.style & WS_MAXIMIZE) != 0;
    if (maximized) state.insert(state.end(), {atoms_[kNetWmStateMaximizedVert], atoms_[kNetWmStateMaximizedHorz]});
    XChangeProperty(display, mirror.xid, atoms_[kNetWmState], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
    const bool changed = maximized != mirror.maximized;
    mirror.maximized = maximized;
    if (!mirror.mapped || !hasManager_) return;
    // A mapped window's state changes go to the manager as requests.
    for (Atom atom : {atoms_[kNetWmStateAbove], atoms_[kNetWmStateSkipTaskbar]}) {
      const bool on = std::find(state.begin(), state.end(), atom) != state.end();
      SendToManager(mirror.xid, atoms_[kNetWmState], {on ? kNetWmStateAdd : 0, static_cast<long>(atom), 0, 1, 0});
    }
    if (!changed) return;
    mirror.maximizeAsked = true;
    SendToManager(mirror.xid, atoms_[kNetWmState],
                  {maximized ? kNetWmStateAdd : 0, static_cast<long>(atoms_[kNetWmStateMaximizedVert]),
                   static_cast<long>(atoms_[kNetWmStateMaximizedHorz]), 1, 0});
  }

  void SendToManager(Window window, Atom type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(display_.get(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // Puts the rows of the surface that differ from what was last put, each band of changed rows as one rectangle
  // spanning its changed columns.
  void PutChangedPixels(HWND window, Mirror& mirror) {
    std::shared_ptr<TSurface> surface = WindowSurface(window);
    const TRect area = SurfaceArea(window);
    const int width = surface->Width();
    const int height = surface->Height();
    if (width <= 0 || height <= 0) return;
    const std::span<const std::uint32_t> pixels = std::as_const(*surface).Pixels();
    const TPoint origin{area.Left, area.Top};
    const bool whole = mirror.shadowWidth != width || mirror.shadowHeight != height ||
                       mirror.shadowOrigin.X != origin.X || mirror.shadowOrigin.Y != origin.Y;
    if (whole) {
      mirror.shadowOrigin = origin;
      mirror.shadowWidth = width;
      mirror.shadowHeight = height;
      mirror.shadow.assign(pixels.begin(), pixels.end());
      PutRect(mirror, TRect{0, 0, width, height});
      return;
    }
    int bandTop = -1;
    int left = width;
    int right = 0;
    for (int y = 0; y <= height; ++y) {
      const auto [rowLeft, rowRight] = y < height ? ChangedColumns(mirror, pixels, y) : std::pair{width, 0};
      if (rowLeft < rowRight) {
        if (bandTop < 0) bandTop = y;
        left = std::min(left, rowLeft);
        right = std::max(right, rowRight);
        continue;
      }
      if (bandTop < 0) continue;
      for (int row = bandTop; row < y; ++row) CopyRow(mirror, pixels, row, left, right);
      PutRect(mirror, TRect{left, bandTop, right, y});
      bandTop = -1;
      left = width;
      right = 0;
    }
  }

  static std::pair<int, int> ChangedColumns(const Mirror& mirror, std::span<const std::uint32_t> pixels, int y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(mirror.shadowWidth);
    const std::uint32_t* now = pixels.data() + row;
    const std::uint32_t* was = mirror.shadow.data() + row;
    if (std::memcmp(now, was, static_cast<std::size_t>(mirror.shadowWidth) * sizeof(std::uint32_t)) == 0) {
      return {mirror.shadowWidth, 0};
    }
    int left = 0;
    while (now[left] == was[left]) ++left;
    int right = mirror.shadowWidth;
    while (now[right - 1] == was[right - 1]) --right;
    return {left, right};
  }

  static void CopyRow(Mirror& mirror, std::span<const std::uint32_t> pixels, int y, int left, int right) {
    if (right <= left) return;
    const std::size_t start = static_cast<std::size_t>(y) * static_cast<std::size_t>(mirror.shadowWidth) +
                              static_cast<std::size_t>(left);
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(start), static_cast<std::size_t>(right - left),
                mirror.shadow.begin() + static_cast<std::ptrdiff_t>(start));
  }

  // Puts a rectangle of the shadow (what the display is meant to show) on the window.
  void PutRect(const Mirror& mirror, const TRect& rect) {
    const TRect box = IntersectRect(rect, TRect{0, 0, mirror.shadowWidth, mirror.shadowHeight});
    if (box.IsEmpty()) return;
    const auto width = static_cast<std::size_t>(box.Width());
    std::vector<std::uint32_t> rows(width * static_cast<std::size_t>(box.Height()));
    for (int y = box.Top; y < box.Bottom; ++y) {
      const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(mirror.shadowWidth) +
                               static_cast<std::size_t>(box.Left);
      std::copy_n(mirror.shadow.begin() + static_cast<std::ptrdiff_t>(from), width,
                  rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - box.Top) * width));
    }
    // The visual's pixel layout is 0x00RRGGBB in 32 bits, as the surface's (alpha is ignored by the server).
    XImage* image = XCreateImage(display_.get(), visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                 reinterpret_cast<char*>(rows.data()), static_cast<unsigned>(box.Width()),
                                 static_cast<unsigned>(box.Height()), 32, box.Width() * 4);
    if (!image) return;
    XPutImage(display_.get(), mirror.xid, gc_, image, 0, 0, box.Left + mirror.shadowOrigin.X,
              box.Top + mirror.shadowOrigin.Y, static_cast<unsigned>(box.Width()), static_cast<unsigned>(box.Height()));
    image->data = nullptr;  // the rows belong to the vector
    XDestroyImage(image);
  }

  void Restack(const std::vector<HWND>& tops) {
    std::vector<Window> order;
    for (HWND window : tops) {
      auto found = mirrors_.find(window);
      if (found != mirrors_.end() && found->second.mapped) order.push_back(found->second.xid);
    }
    if (order == stacking_) return;
    stacking_ = order;
    if (!order.empty()) XRestackWindows(display_.get(), order.data(), static_cast<int>(order.size()));
  }

  // Activation our code asked for goes to the display: the window is raised and given the focus.
  void SyncActivation() {
    const HWND active = ApplicationIsActive() ? GetActiveWindow() : nullptr;
    if (active == lastActive_) return;
    lastActive_ = active;
    auto found = mirrors_.find(active);
    if (!active || found == mirrors_.end() || !found->second.mapped) return;
    const Window xid = found->second.xid;
    // What the display reports about the focus before this request is superseded by it.
    focusRequestSerial_ = NextRequest(display_.get());
    if (managerActivates_) {
      SendToManager(xid, atoms_[kNetActiveWindow], {1, CurrentTime, 0, 0, 0});
    } else {
      XRaiseWindow(display_.get(), xid);
      XSetInputFocus(display_.get(), xid, RevertToParent, CurrentTime);
    }
  }

  // ---- Display to model

  HWND WindowOf(Window xid) const {
    auto found = windowsByXid_.find(xid);
    return found == windowsByXid_.end() ? nullptr : found->second;
  }

  bool HandleEvent(XEvent& event) {
    if (clipboard_->HandleEvent(event)) return true;
    if (randrEventBase_ >= 0 &&
        (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
      NoteMonitorChange(event);
      MonitorsChanged();
      return true;
    }
    switch (event.type) {
      case MotionNotify:
        InputMouseMove({event.xmotion.x_root, event.xmotion.y_root});
        return true;
      case EnterNotify:
      case LeaveNotify:
        if (GrabBroken(event.xcrossing)) return true;
        InputMouseMove({event.xcrossing.x_root, event.xcrossing.y_root});
        return true;
      case ButtonPress: return HandleButton(event.xbutton, true);
      case ButtonRelease: return HandleButton(event.xbutton, false);
      case KeyPress:
      case KeyRelease: return HandleKey(event.xkey);
      case FocusIn: return HandleFocusIn(event.xfocus);
      case FocusOut:
        focusMayHaveLeft_ = true;
        return false;
      case Expose: HandleExpose(event.xexpose); return false;
      case ConfigureNotify: return HandleConfigure(event.xconfigure);
      case MapNotify: return grabPending_ != None && event.xmap.window == grabPending_;
      case ClientMessage: return HandleClientMessage(event.xclient);
      case PropertyNotify: return HandleProperty(event.xproperty);
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        return false;
      default: return false;
    }
  }

  bool HandleButton(const XButtonEvent& button, bool press) {
    const TPoint point{button.x_root, button.y_root};
    if (button.button == Button4 || button.button == Button5) {
      if (press) InputMouseWheel(button.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA, point);
      return press;
    }
    MouseButton which = MouseButton::Left;
    if (button.button == Button2) {
      which = MouseButton::Middle;
    } else if (button.button == Button3) {
      which = MouseButton::Right;
    } else if (button.button != Button1) {
      return false;
    }
    if (which == MouseButton::Left) {
      if (press) {
        leftPress_ = LeftPress{button.window, button.time, point};
      } else {
        leftPress_.reset();
      }
    }
    if (press) {
      InputMouseDown(which, point);
    } else {
      InputMouseUp(which, point);
    }
    return true;
  }

  // The default procedure starts moving or sizing a managed window from the left press still held: the manager
  // takes the pointer and does it from the press's point. A window that handles its presses itself (its own sizing
  // loop) never gets here, and neither do override-redirect windows, which no manager moves.
  bool MoveOrSizeOnDisplay(HWND window, WPARAM command) override {
    auto found = mirrors_.find(window);
    if (!managerMovesWindows_ || !leftPress_ || found == mirrors_.end() || !found->second.mapped ||
        found->second.kind == WindowKind::Popup || found->second.xid != leftPress_->xid) {
      return false;
    }
    long direction = kMoveResizeMove;
    if ((command & 0xFFF0) == SC_SIZE) {
      const WPARAM edge = command & 0x0F;
      if (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT) return false;
      direction = kMoveResizeByHit[edge - WMSZ_LEFT];
    }
    const LeftPress press = *leftPress_;
    leftPress_.reset();
    XUngrabPointer(display_.get(), press.time);
    SendToManager(press.xid, atoms_[kNetWmMoveResize], {press.point.X, press.point.Y, direction, Button1, 1});
    XFlush(display_.get());
    // The manager has the release now.
    InputMouseUp(MouseButton::Left, press.point);
    return true;
  }

  bool HandleKey(XKeyEvent& key) {
    KeySym keysym = NoSymbol;
    char ignored[16];
    XLookupString(&key, ignored, sizeof ignored, &keysym, nullptr);
    const std::optional<int> vk = KeysymToVirtualKey(keysym);
    if (!vk) return false;
    if (key.type == KeyRelease) {
      // Auto-repeat sends a release and a press with the same time stamp: only the press is reported.
      if (XEventsQueued(display_.get(), QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display_.get(), &next);
        if (next.type == KeyPress && next.xkey.time == key.time && next.xkey.keycode == key.keycode) return false;
      }
      InputKeyUp(*vk);
      return true;
    }
    InputKeyDown(*vk, KeysymCharacter(keysym));
    return true;
  }

  bool HandleFocusIn(const XFocusChangeEvent& focus) {
    if (focus.detail == NotifyPointer || focus.detail == NotifyInferior) return false;
    if (WindowOf(focus.window)) ReportKeysHeld();
    // Old news: the focus moved before our last activation request was served, or the model has activated a
    // window since that the next Present asks the display for.
    if (focus.serial < focusRequestSerial_) return false;
    const HWND pending = ApplicationIsActive() ? GetActiveWindow() : nullptr;
    if (pending != nullptr && pending != lastActive_ && IsWindowVisible(pending)) return false;
    const HWND window = WindowOf(focus.window);
    if (!window || !IsWindow(window)) return false;
    lastActive_ = window;
    if (!ApplicationIsActive()) SetApplicationActive(true);
    // A disabled window (the owner of a modal form, clicked with a manager that focuses on click) is not
    // activated: the next Present gives the focus back to the active window.
    if (GetActiveWindow() != window && IsWindowEnabled(window)) ActivateWindow(window, WA_ACTIVE);
    return true;
  }

  // The keys the server has down now. While the focus was elsewhere (another program, the window manager's
  // Alt+Tab or window menu with its keyboard grab) their releases went there, and a key we saw go down may be up.
  void ReportKeysHeld() {
    char keymap[32];
    XQueryKeymap(display_.get(), keymap);
    std::vector<int> held;
    for (int code = 8; code < 256; ++code) {
      if ((static_cast<unsigned char>(keymap[code / 8]) & (1u << (code % 8))) == 0) continue;
      const KeySym keysym = XkbKeycodeToKeysym(display_.get(), static_cast<KeyCode>(code), 0, 0);
      const std::optional<int> vk = KeysymToVirtualKey(keysym);
      if (vk && *vk != kVkUnknownKey && *vk != VK_PACKET) held.push_back(*vk);
    }
    InputKeysHeld(held);
  }

  // The focus left one of our windows: when it went to a window of another program, the application is inactive.
  bool CheckFocusLeft() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_.get(), &focus, &revert);
    if (WindowOf(focus) || !ApplicationIsActive()) return false;
    lastActive_ = nullptr;
    SetApplicationActive(false);
    return true;
  }

  void HandleExpose(const XExposeEvent& expose) {
    const HWND window = WindowOf(expose.window);
    auto found = mirrors_.find(window);
    if (!window || found == mirrors_.end()) return;
    const TPoint origin = found->second.shadowOrigin;
    PutRect(found->second, TRect{expose.x - origin.X, expose.y - origin.Y, expose.x + expose.width - origin.X,
                                 expose.y + expose.height - origin.Y});
    const TRect& at = found->second.rect;
    RedrawOutline(found->second, Bounds(at.Left + expose.x, at.Top + expose.y, expose.width, expose.height));
  }

  bool HandleConfigure(const XConfigureEvent& configure) {
    if (configure.window == root_) {
      MonitorsChanged();
      return true;
    }
    const HWND window = WindowOf(configure.window);
    auto found = mirrors_.find(window);
    if (!window || found == mirrors_.end()) return false;
    int x = 0;
    int y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display_.get(), configure.window, root_, 0, 0, &x, &y, &child)) return false;
    const TRect rect{x, y, x + configure.width, y + configure.height};
    Mirror& mirror = found->second;
    if (rect == mirror.rect) return false;
    mirror.rect = rect;
    SetWindowPos(window, nullptr, rect.Left, rect.Top, rect.Width(), rect.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  }

  bool HandleClientMessage(const XClientMessageEvent& message) {
    const HWND window = WindowOf(message.window);
    if (!window || message.message_type != atoms_[kWmProtocols] || message.format != 32) return false;
    if (static_cast<Atom>(message.data.l[0]) != atoms_[kWmDeleteWindow]) return false;
    PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  }

  // The manager iconified or mapped the window again (WM_STATE changed).
  bool HandleProperty(const XPropertyEvent& property) {
    if (property.window == root_) {
      if (property.atom == atoms_[kNetWorkarea]) MonitorsChanged();
      return false;
    }
    const HWND window = WindowOf(property.window);
    if (!window || property.state != PropertyNewValue) return false;
    if (property.atom == atoms_[kNetWmState]) return HandleManagerState(window, property.window);
    if (property.atom != atoms_[kWmState]) return false;
    const std::vector<long> state = ReadLongs(property.window, atoms_[kWmState], atoms_[kWmState]);
    if (state.empty()) return false;
    constexpr long kNormalState = 1;
    constexpr long kIconicState = 3;
    if (state[0] == kIconicState && !IsIconic(window)) {
      mirrors_[window].iconic = true;
      PostMessage(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return true;
    }
    if (state[0] == kNormalState && IsIconic(window)) {
      PostMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
      return true;
    }
    return false;
  }

  // The manager maximised or restored the window: the model follows, unless the state only answers (or predates)
  // what the window asked for itself.
  bool HandleManagerState(HWND window, Window xid) {
    Mirror& mirror = mirrors_[window];
    const std::vector<long> state = ReadLongs(xid, atoms_[kNetWmState], XA_ATOM);
    const bool maximized = std::ranges::any_of(state, [this](long atom) {
      return static_cast<Atom>(atom) == atoms_[kNetWmStateMaximizedVert] ||
             static_cast<Atom>(atom) == atoms_[kNetWmStateMaximizedHorz];
    });
    if (maximized == mirror.maximized) {
      mirror.maximizeAsked = false;
      return false;
    }
    if (mirror.maximizeAsked || !mirror.mapped) return false;
    mirror.maximized = maximized;
    if (maximized == IsZoomed(window)) return false;
    PostMessage(window, WM_SYSCOMMAND, maximized ? SC_MAXIMIZE : SC_RESTORE, 0);
    return true;
  }

  // The display went away: nothing more is asked of it. Before the connection: its close may still find it broken.
  bool lost_ = false;
  X11DisplayPtr display_;
  int screen_;
  Window root_;
  Visual* visual_;
  int depth_;
  Colormap colormap_ = 0;
  GC gc_ = nullptr;
  // Draws the outline: exclusive or, over every window.
  GC xorGc_ = nullptr;
  // What the outline changed on the display, pixel by pixel (the exclusive or of the locked screen and its base),
  // from outlineOrigin_ (screen coordinates) on; empty without an outline.
  std::vector<std::uint32_t> outline_;
  std::vector<bool> outlineRows_;  // the rows where outline_ is not all zero
  TPoint outlineOrigin_;
  int outlineWidth_ = 0;
  int outlineHeight_ = 0;
  Atom atoms_[kAtomCount] = {};
  bool hasManager_ = false;
  bool managerMovesWindows_ = false;
  bool managerActivates_ = false;
  std::map<HWND, Mirror> mirrors_;
  std::map<Window, HWND> windowsByXid_;
  std::vector<Window> stacking_;
  HWND lastActive_ = nullptr;
  // The request number of the last activation sent to the display.
  unsigned long focusRequestSerial_ = 0;
  int randrEventBase_ = -1;
  std::shared_ptr<X11Clipboard> clipboard_;
  std::map<HCURSOR, Cursor> cursors_;
  HCURSOR shownCursor_ = 0;
  Cursor shownXCursor_ = None;
  Window grabWindow_ = None;
  Window grabHolder_ = None;
  // A window the capture wants the grab on that the display does not show yet (a window manager maps it later).
  Window grabPending_ = None;
  bool keyboardGrabbed_ = false;
  unsigned long grabSerial_ = 0;
  bool focusMayHaveLeft_ = false;
  // The left press in progress on one of our windows: the X window, the display's time and the screen point.
  struct LeftPress {
    Window xid;
    Time time;
    TPoint point;
  };
  std::optional<LeftPress> leftPress_;
};

// A TrueColor visual whose pixels are 0x00RRGGBB in 32 bits, the surface's own layout.
bool FindVisual(Display* display, int screen, XVisualInfo& found) {
  for (int depth : {24, 32}) {
    if (XMatchVisualInfo(display, screen, depth, TrueColor, &found) && found.red_mask == 0xFF0000 &&
        found.green_mask == 0xFF00 && found.blue_mask == 0xFF) {
      return true;
    }
  }
  return false;
}

} // namespace

std::unique_ptr<TPresenter> CreateX11Presenter(const std::string& displayName, std::string& reason) {
  X11DisplayPtr display = OpenX11Display(displayName);
  if (!display) {
    reason = "cannot open the X display \"" + std::string(XDisplayName(displayName.c_str())) + "\"";
    return nullptr;
  }
  XVisualInfo visual{};
  if (!FindVisual(display.get(), DefaultScreen(display.get()), visual)) {
    reason = "the X display has no 24- or 32-bit TrueColor visual";
    return nullptr;
  }
  return std::make_unique<X11Presenter>(std::move(display), visual.visual, visual.depth);
}

std::shared_ptr<TSurface> XScreenshot(const std::string& displayName) {
  X11DisplayPtr display = OpenX11Display(displayName);
  if (!display) throw EInvalidArgument("cannot open the X display");
  return RootImage(display.get());
}

} // namespace qv
