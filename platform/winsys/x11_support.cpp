#include "platform/winsys/x11_support.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <signal.h>

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

// The desktop's work area (_NET_WORKAREA of the first desktop), if it is set.
std::optional<TRect> DesktopWorkArea(Display* display, Window root) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<TRect> area;
  if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    const long* values = reinterpret_cast<const long*>(data);
    if (format == 32 && count >= 4 && values[2] > 0 && values[3] > 0) {
      area = TRect{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[0] + values[2]),
                   static_cast<int>(values[1] + values[3])};
    }
    XFree(data);
  }
  return area;
}

std::vector<TRect> RandrMonitors(Display* display, Window root) {
  std::vector<TRect> monitors;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return monitors;
  }
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
  if (!list) return monitors;
  int primary = 0;
  for (int i = 0; i < count; ++i) {
    if (list[i].width <= 0 || list[i].height <= 0) continue;
    if (list[i].primary) primary = static_cast<int>(monitors.size());
    monitors.push_back(Bounds(list[i].x, list[i].y, list[i].width, list[i].height));
  }
  XRRFreeMonitors(list);
  if (primary > 0) std::rotate(monitors.begin(), monitors.begin() + primary, monitors.begin() + primary + 1);
  return monitors;
}

std::vector<TRect> XineramaMonitors(Display* display) {
  std::vector<TRect> monitors;
  int eventBase = 0;
  int errorBase = 0;
  if (!XineramaQueryExtension(display, &eventBase, &errorBase) || !XineramaIsActive(display)) return monitors;
  int count = 0;
  XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
  if (!screens) return monitors;
  for (int i = 0; i < count; ++i) {
    if (screens[i].width > 0 && screens[i].height > 0) {
      monitors.push_back(Bounds(screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height));
    }
  }
  XFree(screens);
  return monitors;
}

struct StockShape {
  HCURSOR id;
  unsigned shape;
};
constexpr StockShape kStockShapes[] = {
    {IDC_ARROW, XC_left_ptr},          {IDC_IBEAM, XC_xterm},           {IDC_WAIT, XC_watch},
    {IDC_CROSS, XC_crosshair},         {IDC_SIZENWSE, XC_bottom_right_corner},
    {IDC_SIZENESW, XC_bottom_left_corner}, {IDC_SIZEWE, XC_sb_h_double_arrow},
    {IDC_SIZENS, XC_sb_v_double_arrow}, {IDC_SIZEALL, XC_fleur},       {IDC_NO, XC_circle},
    {IDC_HAND, XC_hand2},
};

// A cursor from its two masks: shown where the AND bit is 0, white where the XOR bit is 1 there.
Cursor CustomCursor(Display* display, Window root, const CursorImage& image) {
  const int stride = (image.width + 7) / 8;
  std::vector<char> source(static_cast<std::size_t>(stride) * image.height);
  std::vector<char> mask(source.size());
  // X bitmaps are least significant bit first; the masks are most significant bit first.
  auto reversed = [](std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return static_cast<char>(r);
  };
  for (std::size_t i = 0; i < source.size(); ++i) {
    const std::uint8_t shown = static_cast<std::uint8_t>(~image.andMask[i]);
    mask[i] = reversed(shown);
    source[i] = reversed(static_cast<std::uint8_t>(shown & image.xorMask[i]));
  }
  Pixmap sourceMap = XCreateBitmapFromData(display, root, source.data(), static_cast<unsigned>(image.width),
                                           static_cast<unsigned>(image.height));
  Pixmap maskMap = XCreateBitmapFromData(display, root, mask.data(), static_cast<unsigned>(image.width),
                                         static_cast<unsigned>(image.height));
  XColor white{};
  white.red = white.green = white.blue = 0xFFFF;
  XColor black{};
  const Cursor cursor = XCreatePixmapCursor(display, sourceMap, maskMap, &white, &black,
                                            static_cast<unsigned>(image.xHotSpot), static_cast<unsigned>(image.yHotSpot));
  XFreePixmap(display, sourceMap);
  XFreePixmap(display, maskMap);
  return cursor;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The owner of each connection says what it does about the loss; Xlib's own words go.
int QuietXIOError(Display*) { return 0; }

void MarkConnectionLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// A connection nobody watches yet: Xlib marks it dead and goes on.
void LeaveConnectionLost(Display*, void*) {}

void IgnoreBrokenPipe(int) {}

// The connection's first words go out before anything is read from it, so a server that closes it at once (one
// ending just then) raises SIGPIPE, whose default action ends the process. Where SIGPIPE still has that action,
// a handler that does nothing keeps it: the write fails and the open answers null. A handler, unlike SIG_IGN,
// is not inherited by the programs the process starts.
void KeepBrokenPipesHarmless() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
  struct sigaction harmless {};
  harmless.sa_handler = IgnoreBrokenPipe;
  harmless.sa_flags = SA_RESTART;
  sigemptyset(&harmless.sa_mask);
  ::sigaction(SIGPIPE, &harmless, nullptr);
}

} // namespace

X11DisplayPtr OpenX11Display(const std::string& name) {
  KeepBrokenPipesHarmless();
  X11DisplayPtr display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
  if (display) {
    XSetIOErrorHandler(QuietXIOError);
    XSetIOErrorExitHandler(display.get(), LeaveConnectionLost, nullptr);
  }
  return display;
}

void IgnoreX11Errors() { XSetErrorHandler(IgnoreXError); }

void WatchX11Connection(Display* display, bool& lost) {
  XSetIOErrorHandler(QuietXIOError);
  XSetIOErrorExitHandler(display, MarkConnectionLost, &lost);
}

std::vector<MonitorSpec> ReadX11Monitors(Display* display, int screen) {
  const Window root = RootWindow(display, screen);
  std::vector<TRect> monitors = RandrMonitors(display, root);
  if (monitors.empty()) monitors = XineramaMonitors(display);
  if (monitors.empty()) monitors.push_back(Bounds(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
  const std::optional<TRect> work = DesktopWorkArea(display, root);
  std::vector<MonitorSpec> specs;
  for (const TRect& monitor : monitors) {
    TRect area = monitor;
    if (work) {
      const TRect inside = IntersectRect(monitor, *work);
      if (!inside.IsEmpty()) area = inside;
    }
    specs.push_back({monitor, area});
  }
  return specs;
}

int SelectMonitorChanges(Display* display, Window root) {
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return -1;
  XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  return eventBase;
}

void NoteMonitorChange(XEvent& event) { XRRUpdateConfiguration(&event); }

Cursor MakeX11Cursor(Display* display, Window root, HCURSOR cursor) {
  for (const StockShape& stock : kStockShapes) {
    if (stock.id == cursor) return XCreateFontCursor(display, stock.shape);
  }
  if (const std::optional<CursorImage> image = GetCursorImage(cursor)) return CustomCursor(display, root, *image);
  return None;
}

} // namespace qv
