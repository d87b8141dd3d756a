// The fixture of the X11 presenter's tests: a private Xvfb for the test program, the presenter installed on it,
// a second connection that plays the user and other programs, and a loop runner bounded in real time.
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>
#include <thread>

#include <unistd.h>

#include "platform/canvas/gdi_objects.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_presenter.h"
#include "x11_properties.h"
#include "xvfb_server.h"

// Xlib last: its macros (None, Status, Complex, ...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv::testing {

inline XvfbServer& Server() {
  static XvfbServer server;
  return server;
}

// The test's own connection: what another program (or the user) does on the display.
struct Peer {
  explicit Peer(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~Peer() {
    if (display) XCloseDisplay(display);
  }
  Display* display;
};

class X11Presenter : public ::testing::Test {
protected:
  void SetUp() override {
    if (Server().Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    SetMainThreadId();
    previousHandler_ = SetExceptionHandler([this](const Exception& e) { errors.push_back(e.Message()); });
    std::string reason;
    std::unique_ptr<TPresenter> presenter = CreateX11Presenter(Server().Display(), reason);
    ASSERT_TRUE(presenter) << reason;
    SetPresenter(std::move(presenter));
    peer = std::make_unique<Peer>(Server().Display());
    ASSERT_TRUE(peer->display);
  }
  void TearDown() override {
    for (HWND window : windows_) DestroyWindow(window);
    ProcessMessages();
    ReleaseCapture();
    SetApplicationActive(false);
    ResetInput();
    SetPresenter(nullptr);
    SetMonitors({});
    SetExceptionHandler(previousHandler_);
  }

  HWND MakeWindow(WindowParams params) {
    HWND window = CreateWindow(std::move(params));
    windows_.push_back(window);
    return window;
  }

public:
  // Runs the message loop until `done` holds, at most a few seconds of real time (the display is a real server).
  bool RunUntil(const std::function<bool()>& done) {
    std::atomic<bool> expired{false};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      expired = true;
      PostMessage(nullptr, WM_NULL);
    });
    RunModalLoop([&] { return done() || expired; });
    finished = true;
    watchdog.join();
    return done();
  }

  // Presents and serves the display until `done` holds, at most a few seconds: for what changes on the display
  // without a message to the program (a cursor image, another client's view).
  bool WaitForDisplay(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      ProcessMessages();
      PresentBeforeWait();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

protected:
  // Lets the loop present and serve what the display sends back, until the server has answered everything.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      ProcessMessages();
      PresentBeforeWait();
      XSync(peer->display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ProcessMessages();
    }
  }

  Window XWindowAt(TPoint point) {
    Window root = DefaultRootWindow(peer->display);
    Window child = None;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(peer->display, root, root, point.X, point.Y, &x, &y, &child);
    return child;
  }

  // The window's pixels, or null while the server cannot give them (a window not yet mapped or viewable).
  std::shared_ptr<TSurface> TryGrab(Window window, int width, int height) {
    XImage* image = XGetImage(peer->display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return nullptr;
    auto surface = std::make_shared<TSurface>(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        surface->SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
    return surface;
  }

  // The root window's pixels in `rect` (screen coordinates), as the display shows them now.
  std::shared_ptr<TSurface> RootPart(const TRect& rect) {
    XImage* image = XGetImage(peer->display, DefaultRootWindow(peer->display), rect.Left, rect.Top,
                              static_cast<unsigned>(rect.Width()), static_cast<unsigned>(rect.Height()), AllPlanes,
                              ZPixmap);
    auto part = std::make_shared<TSurface>(rect.Width(), rect.Height());
    if (!image) {
      ADD_FAILURE() << "the server gave no image of the root window";
      return part;
    }
    for (int y = 0; y < rect.Height(); ++y) {
      for (int x = 0; x < rect.Width(); ++x) {
        part->SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
    return part;
  }

  std::shared_ptr<TSurface> Grab(Window window, int width, int height) {
    auto surface = TryGrab(window, width, height);
    if (!surface) {
      ADD_FAILURE() << "the server gave no image of window " << window;
      return std::make_shared<TSurface>(width, height);
    }
    return surface;
  }

  void FakeMove(TPoint p) {
    XTestFakeMotionEvent(peer->display, -1, p.X, p.Y, CurrentTime);
    XFlush(peer->display);
  }
  void FakeButton(unsigned button, bool press) {
    XTestFakeButtonEvent(peer->display, button, press, CurrentTime);
    XFlush(peer->display);
  }
  void FakeKeysym(KeySym keysym, bool press) {
    XTestFakeKeyEvent(peer->display, XKeysymToKeycode(peer->display, keysym), press, CurrentTime);
    XFlush(peer->display);
  }

  std::unique_ptr<Peer> peer;
  std::vector<String> errors;

private:
  ExceptionHandler previousHandler_;
  std::vector<HWND> windows_;
};

// A window that paints its client area in one colour per paint, so each repaint is visible in the pixels.
struct PaintedWindow {
  TColor colour = clBlue;

  WNDPROC Proc() {
    return [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, ps);
        TRect client;
        GetClientRect(w, client);
        dc->FillRect(client, CreateSolidBrush(colour));
        dc->FillRect(Bounds(10, 10, 30, 20), CreateSolidBrush(clYellow));
        EndPaint(w, ps);
        return 0;
      }
      if (m == WM_PRINTCLIENT) {
        TRect client;
        GetClientRect(w, client);
        auto* dc = reinterpret_cast<HDC>(wp);
        dc->FillRect(client, CreateSolidBrush(colour));
        dc->FillRect(Bounds(10, 10, 30, 20), CreateSolidBrush(clYellow));
        return 0;
      }
      return DefWindowProc(w, m, wp, lp);
    };
  }
};

inline WindowParams TopLevel(const String& caption, TRect bounds, WNDPROC proc = {}) {
  WindowParams params;
  params.className = "TTest";
  params.caption = caption;
  params.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE;
  params.bounds = bounds;
  params.proc = std::move(proc);
  return params;
}

inline bool SamePixels(const TSurface& a, const TSurface& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.Pixels().begin(), a.Pixels().end(), b.Pixels().begin());
}

// The bytes of an 8-bit property, deleted after reading.
inline std::string ReadBytes(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                     &data);
  std::string text = data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  if (data) XFree(data);
  return text;
}

// A window manager in pretence, for the presenter made after it: it announces that it moves and sizes windows
// (_NET_WM_MOVERESIZE) and hears the requests sent to the root, without managing anything.
class PretendMover {
public:
  explicit PretendMover(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    check_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
    XChangeProperty(display_, root_, Intern("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check_), 1);
    const Atom supported = Intern("_NET_WM_MOVERESIZE");
    XChangeProperty(display_, root_, Intern("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&supported), 1);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~PretendMover() {
    XSelectInput(display_, root_, NoEventMask);
    XDeleteProperty(display_, root_, Intern("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(display_, root_, Intern("_NET_SUPPORTED"));
    XDestroyWindow(display_, check_);
    XSync(display_, False);
  }
  PretendMover(const PretendMover&) = delete;
  PretendMover& operator=(const PretendMover&) = delete;

  // The _NET_WM_MOVERESIZE requests heard so far, as "window x y direction button source".
  const std::vector<std::vector<long>>& Requests() {
    Hear();
    return requests_;
  }
  // The _NET_WM_STATE requests heard so far, as "window action first second source".
  const std::vector<std::vector<long>>& StateRequests() {
    Hear();
    return stateRequests_;
  }

private:
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

  void Hear() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != ClientMessage) continue;
      const long* l = event.xclient.data.l;
      std::vector<long> request{static_cast<long>(event.xclient.window), l[0], l[1], l[2], l[3], l[4]};
      if (event.xclient.message_type == Intern("_NET_WM_MOVERESIZE")) requests_.push_back(std::move(request));
      if (event.xclient.message_type == Intern("_NET_WM_STATE")) stateRequests_.push_back(std::move(request));
    }
  }

  Display* display_;
  Window root_;
  Window check_;
  std::vector<std::vector<long>> requests_;
  std::vector<std::vector<long>> stateRequests_;
};

// The first point on the window's middle row or column (looked along `vertical`) whose hit code is `hit`.
inline std::optional<TPoint> FindHit(HWND window, int hit, bool vertical) {
  TRect r;
  GetWindowRect(window, r);
  for (int i = 0; i < (vertical ? r.Height() : r.Width()); ++i) {
    const TPoint p = vertical ? TPoint{(r.Left + r.Right) / 2, r.Top + i} : TPoint{r.Left + i, (r.Top + r.Bottom) / 2};
    if (SendMessage(window, WM_NCHITTEST, 0, PointToLParam(p)) == hit) return p;
  }
  return std::nullopt;
}

} // namespace qv::testing
