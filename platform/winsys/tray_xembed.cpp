// The XEmbed system tray backend: a connection of its own to the display (an event source of the message loop),
// one small icon window per icon, docked with the manager that owns _NET_SYSTEM_TRAY_S<screen>. The window takes
// the manager's ARGB visual when it offers one (_NET_SYSTEM_TRAY_VISUAL) and is painted with the icon's own
// transparency; otherwise it has a parent-relative background and the icon is blended over what that shows. While
// the pointer is over an icon its tip shows in a tooltip window of its own below the pointer (above it at the
// screen's bottom), the Windows-1252 tip drawn by the canvas and named in UTF-8; a click or the pointer leaving
// hides it.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas/color.h"
#include "platform/canvas/dc.h"
#include "platform/canvas/draw_text.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/rtl/cp1252.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/tray_backends.h"

// Xlib last: its macros clash with names of ours.
#include "platform/winsys/x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv {
namespace {


constexpr long kRequestDock = 0;
constexpr long kXEmbedVersion = 0;
constexpr long kXEmbedMapped = 1;
constexpr int kInitialSide = 22;
constexpr int kLargestSide = 1024;
constexpr unsigned kDoubleClickMs = 500;
constexpr int kTipPadding = 4;
constexpr int kTipOffset = 20; // from the pointer to the tip's near edge
constexpr int kTipWidestText = 600;


// A premultiplied pixel over an opaque one.
std::uint32_t Over(std::uint32_t source, std::uint32_t destination) {
  const std::uint32_t inverse = 255 - (source >> 24);
  std::uint32_t result = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t s = (source >> shift) & 0xFF;
    const std::uint32_t d = (destination >> shift) & 0xFF;
    result |= std::min<std::uint32_t>(255, s + (d * inverse + 127) / 255) << shift;
  }
  return result;
}

class XEmbedTray;

// One docked icon window.
class IconWindow {
public:
  IconWindow(XEmbedTray& tray, const TTrayIcon& icon);
  ~IconWindow();
  IconWindow(const IconWindow&) = delete;
  IconWindow& operator=(const IconWindow&) = delete;

  Window Id() const { return window_; }
  void SetIcon(const TTrayIcon& icon) {
    const bool newTip = icon.tip != icon_.tip;
    icon_ = icon;
    Paint();
    if (newTip && tip_) ShowTip(tipPointer_);
  }
  void Handle(const XEvent& event);

private:
  void Paint();
  void Press(unsigned button, TPoint point, Time time);
  void Release(unsigned button, TPoint point);
  void ShowTip(TPoint pointer);
  void HideTip();

  XEmbedTray& tray_;
  TTrayIcon icon_;
  Window window_ = 0;
  Colormap colormap_ = 0; // made for the ARGB visual, this window's only
  bool argb_ = false;
  int width_ = kInitialSide;
  int height_ = kInitialSide;
  unsigned lastButton_ = 0;
  Time lastPress_ = 0;
  Window tip_ = 0; // the tooltip window while it shows
  TPoint tipPointer_;
};

class XEmbedTray : public TTrayBackend, public TEventSource {
public:
  XEmbedTray(X11DisplayPtr display, Window manager, Atom selection)
      : display_(std::move(display)), manager_(manager), selection_(selection),
        opcode_(XInternAtom(display_.get(), "_NET_SYSTEM_TRAY_OPCODE", False)),
        xembedInfo_(XInternAtom(display_.get(), "_XEMBED_INFO", False)),
        registration_(std::make_unique<TEventSourceRegistration>(*this)) {
    // A failed request (the manager went meanwhile) shows at the next modify.
    IgnoreX11Errors();
    WatchX11Connection(display_.get(), lost_);
    ReadVisual();
  }

  ~XEmbedTray() override {
    registration_.reset();
    icons_.clear();
  }

  Display* Dpy() const { return display_.get(); }
  Window Manager() const { return manager_; }
  Atom XEmbedInfo() const { return xembedInfo_; }
  const XVisualInfo* ArgbVisual() const { return argbVisual_ ? &*argbVisual_ : nullptr; }

  bool Add(const TTrayIcon& icon) override {
    if (!ManagerPresent()) return false;
    auto window = std::make_unique<IconWindow>(*this, icon);
    XEvent dock{};
    dock.xclient.type = ClientMessage;
    dock.xclient.window = manager_;
    dock.xclient.message_type = opcode_;
    dock.xclient.format = 32;
    dock.xclient.data.l[0] = CurrentTime;
    dock.xclient.data.l[1] = kRequestDock;
    dock.xclient.data.l[2] = static_cast<long>(window->Id());
    XSendEvent(display_.get(), manager_, False, NoEventMask, &dock);
    XFlush(display_.get());
    icons_[{icon.window, icon.id}] = std::move(window);
    return true;
  }

  bool Modify(const TTrayIcon& icon) override {
    const auto found = icons_.find({icon.window, icon.id});
    if (found == icons_.end() || !ManagerPresent()) return false;
    found->second->SetIcon(icon);
    XFlush(display_.get());
    return true;
  }

  bool Delete(const TTrayIcon& icon) override {
    const bool removed = icons_.erase({icon.window, icon.id}) > 0;
    XFlush(display_.get());
    return removed;
  }

  bool Pump() override {
    bool served = false;
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      served = true;
      for (auto& [key, icon] : icons_) {
        if (icon->Id() == event.xany.window) icon->Handle(event);
      }
    }
    XFlush(display_.get());
    return served;
  }

  // A lost connection is not watched again.
  int EventDescriptor() const override { return lost_ ? -1 : ConnectionNumber(display_.get()); }

private:
  // The manager we docked with still owns the selection (a manager that quit or was replaced does not), on a
  // connection that still works.
  bool ManagerPresent() const { return !lost_ && XGetSelectionOwner(display_.get(), selection_) == manager_; }

  void ReadVisual() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display_.get(), "_NET_SYSTEM_TRAY_VISUAL", False);
    if (XGetWindowProperty(display_.get(), manager_, property, 0, 1, False, XA_VISUALID, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32) {
      XVisualInfo wanted{};
      wanted.visualid = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
      int matches = 0;
      if (XVisualInfo* found = XGetVisualInfo(display_.get(), VisualIDMask, &wanted, &matches)) {
        if (matches > 0 && found->depth == 32 && found->red_mask == 0xFF0000 && found->green_mask == 0xFF00 &&
            found->blue_mask == 0xFF) {
          argbVisual_ = *found;
        }
        XFree(found);
      }
    }
    if (data) XFree(data);
  }

  bool lost_ = false;  // the display went away; before the connection: its close may still find it broken
  X11DisplayPtr display_;
  Window manager_;
  Atom selection_;
  Atom opcode_;
  Atom xembedInfo_;
  std::optional<XVisualInfo> argbVisual_;
  std::map<std::pair<HWND, UINT>, std::unique_ptr<IconWindow>> icons_;
  std::unique_ptr<TEventSourceRegistration> registration_;
};

IconWindow::IconWindow(XEmbedTray& tray, const TTrayIcon& icon) : tray_(tray), icon_(icon) {
  Display* display = tray_.Dpy();
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.event_mask =
      ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
      EnterWindowMask | LeaveWindowMask;
  unsigned long mask = CWEventMask;
  if (const XVisualInfo* argb = tray_.ArgbVisual()) {
    argb_ = true;
    colormap_ = XCreateColormap(display, RootWindow(display, screen), argb->visual, AllocNone);
    attributes.colormap = colormap_;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    mask |= CWColormap | CWBackPixel | CWBorderPixel;
    window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, kInitialSide, kInitialSide, 0, 32,
                            InputOutput, argb->visual, mask, &attributes);
  } else {
    attributes.background_pixmap = ParentRelative;
    mask |= CWBackPixmap;
    window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, kInitialSide, kInitialSide, 0,
                            CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
  }
  const long info[2] = {kXEmbedVersion, kXEmbedMapped};
  XChangeProperty(display, window_, tray_.XEmbedInfo(), tray_.XEmbedInfo(), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
  XStoreName(display, window_, "Quorvel");
  // Embedders size the icon from the size it asks for (without it some give it no width at all).
  XSizeHints hints{};
  hints.flags = PMinSize | PBaseSize;
  hints.min_width = hints.base_width = kInitialSide;
  hints.min_height = hints.base_height = kInitialSide;
  XSetWMNormalHints(display, window_, &hints);
}

IconWindow::~IconWindow() {
  HideTip();
  Display* display = tray_.Dpy();
  // Undocks: the manager sees its embedded window go.
  XDestroyWindow(display, window_);
  if (colormap_) XFreeColormap(display, colormap_);
}

void IconWindow::Handle(const XEvent& event) {
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) Paint();
      break;
    case ConfigureNotify:
      if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        Paint();
      }
      break;
    case EnterNotify: ShowTip({event.xcrossing.x_root, event.xcrossing.y_root}); break;
    case LeaveNotify: HideTip(); break;
    case ButtonPress:
      HideTip();
      Press(event.xbutton.button, {event.xbutton.x_root, event.xbutton.y_root}, event.xbutton.time);
      break;
    case ButtonRelease:
      Release(event.xbutton.button, {event.xbutton.x_root, event.xbutton.y_root});
      break;
    case MotionNotify:
      PostTrayMouseMessage(icon_, WM_MOUSEMOVE, {event.xmotion.x_root, event.xmotion.y_root});
      break;
    default: break;
  }
}

UINT DownMessage(unsigned button) {
  switch (button) {
    case Button1: return WM_LBUTTONDOWN;
    case Button2: return WM_MBUTTONDOWN;
    case Button3: return WM_RBUTTONDOWN;
    default: return 0;
  }
}

void IconWindow::Press(unsigned button, TPoint point, Time time) {
  UINT message = DownMessage(button);
  if (!message) return;
  // A second press of the same button soon after the first is a double click.
  if (button == lastButton_ && time - lastPress_ <= kDoubleClickMs) {
    message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    lastButton_ = 0;
  } else {
    lastButton_ = button;
    lastPress_ = time;
  }
  PostTrayMouseMessage(icon_, message, point);
}

void IconWindow::Release(unsigned button, TPoint point) {
  if (const UINT down = DownMessage(button)) PostTrayMouseMessage(icon_, down + 1, point);
}

// The icon over a clear width x height picture, keeping its proportions: the largest square that fits, centred.
std::vector<std::uint32_t> Compose(const HICON& icon, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  if (!icon) return pixels;
  const int side = std::min(width, height);
  const TSurface picture = ScaleIcon(*icon, side, side);
  const int left = (width - side) / 2;
  const int top = (height - side) / 2;
  for (int y = 0; y < side; ++y) {
    std::copy_n(picture.Pixels().begin() + static_cast<std::ptrdiff_t>(y) * side, side,
                pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * width + left);
  }
  return pixels;
}

// Blends the pixels over the window's parent-relative background: clears the window to it and reads it back.
// Answers false when the window cannot be read (it is not viewable, and then needs no painting).
bool BlendOverBackground(Display* display, Window window, std::vector<std::uint32_t>& pixels, int width, int height) {
  XWindowAttributes state;
  if (!XGetWindowAttributes(display, window, &state) || state.map_state != IsViewable) return false;
  XClearWindow(display, window);
  XImage* background = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 AllPlanes, ZPixmap);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t under = background ? static_cast<std::uint32_t>(XGetPixel(background, x, y)) : 0;
      auto& pixel = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      pixel = Over(pixel, under);
    }
  }
  if (background) XDestroyImage(background);
  return true;
}

// Puts 32-bit pixels of the visual's layout (0xAARRGGBB) into the drawable.
void PutPixels(Display* display, Drawable drawable, Visual* visual, int depth, std::vector<std::uint32_t>& pixels,
               int width, int height) {
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (!image) return;
  GC gc = XCreateGC(display, drawable, 0, nullptr);
  XPutImage(display, drawable, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display, gc);
  image->data = nullptr; // the pixels belong to the vector
  XDestroyImage(image);
}

// The tip as the tooltip window shows it: one line in the dialog font, framed, on the tooltip colour.
std::shared_ptr<TSurface> TipPicture(const std::string& tip) {
  const std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(GetStockFont(DEFAULT_GUI_FONT));
  TRect text{0, 0, kTipWidestText, 0};
  DrawText(*dc, tip, text, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  const int width = std::min(text.Width(), kTipWidestText) + 2 * kTipPadding;
  const int height = text.Height() + 2 * kTipPadding;
  auto picture = std::make_shared<TSurface>(width, height, false, ColorToPixel(ColorToRGB(clInfoBk)));
  dc->SelectObject(picture);
  dc->FrameRect(Bounds(0, 0, width, height), CreateSolidBrush(clInfoText));
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(clInfoText);
  TRect box{kTipPadding, kTipPadding, width - kTipPadding, height - kTipPadding};
  DrawText(*dc, tip, box, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  return picture;
}

void IconWindow::ShowTip(TPoint pointer) {
  HideTip();
  tipPointer_ = pointer;
  if (icon_.tip.empty()) return;
  Display* display = tray_.Dpy();
  const int screen = DefaultScreen(display);
  const std::shared_ptr<TSurface> picture = TipPicture(icon_.tip);
  const int width = picture->Width();
  const int height = picture->Height();
  const int screenWidth = DisplayWidth(display, screen);
  const int screenHeight = DisplayHeight(display, screen);
  const int x = std::clamp(pointer.X - width / 2, 0, std::max(0, screenWidth - width));
  int y = pointer.Y + kTipOffset;
  if (y + height > screenHeight) y = std::max(0, pointer.Y - kTipOffset - height);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  tip_ = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect, &attributes);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  XChangeProperty(display, tip_, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  const std::string name = Cp1252ToUtf8(icon_.tip);
  XChangeProperty(display, tip_, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  // The picture is the window's background: the server repaints it without asking.
  const int depth = DefaultDepth(display, screen);
  const Pixmap background =
      XCreatePixmap(display, tip_, static_cast<unsigned>(width), static_cast<unsigned>(height), depth);
  std::vector<std::uint32_t> pixels(picture->Pixels().begin(), picture->Pixels().end());
  PutPixels(display, background, DefaultVisual(display, screen), depth, pixels, width, height);
  XSetWindowBackgroundPixmap(display, tip_, background);
  XFreePixmap(display, background);
  XMapRaised(display, tip_);
  XFlush(display);
}

void IconWindow::HideTip() {
  if (!tip_) return;
  XDestroyWindow(tray_.Dpy(), tip_);
  XFlush(tray_.Dpy());
  tip_ = 0;
}

void IconWindow::Paint() {
  if (width_ <= 0 || height_ <= 0) return;
  // The manager decides the size: beyond a sane icon size only the top-left part is painted.
  const int width = std::min(width_, kLargestSide);
  const int height = std::min(height_, kLargestSide);
  Display* display = tray_.Dpy();
  std::vector<std::uint32_t> pixels = Compose(icon_.icon, width, height);
  if (!argb_ && !BlendOverBackground(display, window_, pixels, width, height)) return;
  const XVisualInfo* argb = tray_.ArgbVisual();
  Visual* visual = argb_ ? argb->visual : DefaultVisual(display, DefaultScreen(display));
  const int depth = argb_ ? 32 : DefaultDepth(display, DefaultScreen(display));
  PutPixels(display, window_, visual, depth, pixels, width, height);
}

} // namespace

std::unique_ptr<TTrayBackend> CreateXEmbedTray(const std::string& displayName) {
  X11DisplayPtr display = OpenX11Display(displayName);
  if (!display) return nullptr;
  const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display.get()));
  const Atom selection = XInternAtom(display.get(), selectionName.c_str(), False);
  const Window manager = XGetSelectionOwner(display.get(), selection);
  if (manager == 0) return nullptr;
  return std::make_unique<XEmbedTray>(std::move(display), manager, selection);
}

} // namespace qv
