// The X11 presenter against a private Xvfb: windows, pixels, input, focus and the window manager's requests,
// driven through XTest from a second connection and read back through the window model.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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
#include "xvfb_server.h"

// Xlib last: its macros (None, Status, Complex, ...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig and Xlib keep process-lifetime caches (fonts, keyboard maps, resource databases).
  return "leak:libfontconfig.so\nleak:libX11.so\n";
}

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

XvfbServer& Server() {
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

  std::shared_ptr<TSurface> Grab(Window window, int width, int height) {
    XImage* image = XGetImage(peer->display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    auto surface = std::make_shared<TSurface>(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        surface->SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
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

WindowParams TopLevel(const String& caption, TRect bounds, WNDPROC proc = {}) {
  WindowParams params;
  params.className = "TTest";
  params.caption = caption;
  params.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE;
  params.bounds = bounds;
  params.proc = std::move(proc);
  return params;
}

std::string ReadUtf8Property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                     XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data);
  std::string text = data ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  if (data) XFree(data);
  return text;
}

bool SamePixels(const TSurface& a, const TSurface& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.Pixels().begin(), a.Pixels().end(), b.Pixels().begin());
}

TEST_F(X11Presenter, AWindowAppearsAtItsPlaceWithItsUtf8TitleAndItsPixels) {
  PaintedWindow painted;
  HWND window = MakeWindow(TopLevel("Caf\xE9 \x80", Bounds(200, 150, 320, 200), painted.Proc()));
  Settle();

  const Window xid = XWindowAt({210, 160});
  ASSERT_NE(xid, static_cast<Window>(None));
  XWindowAttributes attributes;
  XGetWindowAttributes(peer->display, xid, &attributes);
  EXPECT_EQ(attributes.x, 200);
  EXPECT_EQ(attributes.y, 150);
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(attributes.height, 200);
  EXPECT_EQ(ReadUtf8Property(peer->display, xid, "_NET_WM_NAME"), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_TRUE(SamePixels(*Grab(xid, 320, 200), *RenderWindow(window)));

  // A partial invalidation repaints in another colour: the display follows.
  painted.colour = clRed;
  TRect part = Bounds(40, 40, 60, 30);
  InvalidateRect(window, &part, true);
  Settle();
  EXPECT_TRUE(SamePixels(*Grab(xid, 320, 200), *WindowSurface(window)));

  // Covered by another program's window and uncovered again: the exposed part comes back without a repaint.
  XSetWindowAttributes cover{};
  cover.background_pixel = 0x00FF00;
  cover.override_redirect = True;
  Window other = XCreateWindow(peer->display, DefaultRootWindow(peer->display), 180, 140, 200, 150, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &cover);
  XMapWindow(peer->display, other);
  XSync(peer->display, False);
  XDestroyWindow(peer->display, other);
  XSync(peer->display, False);
  Settle();
  EXPECT_TRUE(SamePixels(*Grab(xid, 320, 200), *WindowSurface(window)));
}

std::vector<long> ReadLongs(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                     &count, &after, &data);
  std::vector<long> values;
  if (data && format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return values;
}

TEST_F(X11Presenter, WindowsTellTheManagerWhoTheyAreAndHowTheyStand) {
  HWND owner = MakeWindow(TopLevel("Owner", Bounds(100, 100, 300, 200)));
  WindowParams params = TopLevel("Owned", Bounds(500, 100, 200, 150));
  params.owner = owner;
  params.exStyle = WS_EX_TOPMOST;
  HWND owned = MakeWindow(params);
  Settle();
  const Window ownerXid = XWindowAt({110, 110});
  const Window ownedXid = XWindowAt({510, 110});
  Display* display = peer->display;

  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display, ownedXid, &hint));
  EXPECT_STREQ(hint.res_name, "quorvel");
  EXPECT_STREQ(hint.res_class, "Quorvel");
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(ReadLongs(display, ownedXid, "_NET_WM_PID", XA_CARDINAL), std::vector<long>{::getpid()});
  const std::vector<long> motif =
      ReadLongs(display, ownedXid, "_MOTIF_WM_HINTS", XInternAtom(display, "_MOTIF_WM_HINTS", False));
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[2], 0);  // no decorations: the window draws its own frame
  Window transientFor = None;
  ASSERT_TRUE(XGetTransientForHint(display, ownedXid, &transientFor));
  EXPECT_EQ(transientFor, ownerXid);
  const std::vector<long> state = ReadLongs(display, ownedXid, "_NET_WM_STATE", XA_ATOM);
  EXPECT_THAT(state, ::testing::UnorderedElementsAre(
                         static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False)),
                         static_cast<long>(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False))));
  EXPECT_TRUE(ReadLongs(display, ownerXid, "_NET_WM_STATE", XA_ATOM).empty());

  // A new caption, a hidden window.
  SetWindowText(owned, "Renamed");
  Settle();
  EXPECT_EQ(ReadUtf8Property(display, ownedXid, "_NET_WM_NAME"), "Renamed");
  ShowWindow(owned, SW_HIDE);
  Settle();
  XWindowAttributes attributes;
  XGetWindowAttributes(display, ownedXid, &attributes);
  EXPECT_EQ(attributes.map_state, IsUnmapped);
}

TEST_F(X11Presenter, AClickOnAChildOfAnInactiveWindowActivatesItAndFocusesTheChild) {
  HWND first = MakeWindow(TopLevel("First", Bounds(100, 100, 300, 200)));
  WindowParams childParams;
  childParams.className = "TChild";
  childParams.parent = first;
  childParams.style = WS_CHILD | WS_VISIBLE;
  childParams.bounds = Bounds(20, 40, 80, 40);
  childParams.proc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_LBUTTONDOWN) SetFocus(w);
    return DefWindowProc(w, m, wp, lp);
  };
  HWND child = MakeWindow(childParams);
  HWND second = MakeWindow(TopLevel("Second", Bounds(600, 100, 300, 200)));
  Settle();
  ASSERT_EQ(GetActiveWindow(), second);
  MessageRecorder childTrace(child);

  TRect r;
  GetWindowRect(child, r);
  FakeMove({r.Left + 5, r.Top + 5});
  FakeButton(1, true);
  FakeButton(1, false);
  ASSERT_TRUE(RunUntil([&] { return GetFocus() == child; }));
  Settle();

  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_TRUE(ApplicationIsActive());
  std::vector<UINT> seen;
  for (UINT m : childTrace.Numbers()) {
    if (m == WM_MOUSEACTIVATE || m == WM_LBUTTONDOWN || m == WM_SETFOCUS || m == WM_LBUTTONUP) seen.push_back(m);
  }
  EXPECT_THAT(seen, ElementsAre(WM_MOUSEACTIVATE, WM_LBUTTONDOWN, WM_SETFOCUS, WM_LBUTTONUP));
  // The display gave the focus to the activated window.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(peer->display, &focus, &revert);
  EXPECT_EQ(focus, XWindowAt({r.Left + 5, r.Top + 5}));
}

TEST_F(X11Presenter, DragsAndTheWheelReachTheWindowUnderThePointer) {
  HWND window = MakeWindow(TopLevel("Drag", Bounds(300, 300, 300, 200)));
  Settle();
  MessageRecorder trace(window);
  TRect client;
  GetClientRect(window, client);
  TPoint origin{0, 0};
  ClientToScreen(window, origin);

  FakeMove({origin.X + 10, origin.Y + 10});
  FakeButton(1, true);
  FakeMove({origin.X + 50, origin.Y + 30});
  FakeButton(1, false);
  FakeButton(5, true);
  FakeButton(5, false);
  ASSERT_TRUE(RunUntil([&] {
    const auto numbers = trace.Numbers();
    return std::find(numbers.begin(), numbers.end(), WM_MOUSEWHEEL) != numbers.end();
  }));

  std::vector<RecordedMessage> mouse;
  for (const RecordedMessage& m : trace.Messages()) {
    if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONUP || m.message == WM_MOUSEWHEEL) mouse.push_back(m);
  }
  ASSERT_EQ(mouse.size(), 3u);
  EXPECT_EQ(mouse[0].lParam, MAKELPARAM(10, 10));
  EXPECT_EQ(mouse[1].lParam, MAKELPARAM(50, 30));
  EXPECT_EQ(static_cast<short>(HIWORD(mouse[2].wParam)), -WHEEL_DELTA);
}

TEST_F(X11Presenter, KeysTypeWhatTheLayoutShows) {
  HWND window = MakeWindow(TopLevel("Keys", Bounds(100, 100, 300, 200)));
  Settle();
  SetFocus(window);
  Settle();
  // Two spare key codes carry é and € (the test's own layout), a third a Greek letter.
  int minCode = 0;
  int maxCode = 0;
  XDisplayKeycodes(peer->display, &minCode, &maxCode);
  KeySym spare[3] = {XK_eacute, XK_EuroSign, XK_Greek_alpha};
  const int first = maxCode - 3;
  XChangeKeyboardMapping(peer->display, first, 1, spare, 3);
  XSync(peer->display, False);
  Settle();
  MessageRecorder trace(window);

  for (int code = first; code < first + 3; ++code) {
    XTestFakeKeyEvent(peer->display, static_cast<unsigned>(code), True, CurrentTime);
    XTestFakeKeyEvent(peer->display, static_cast<unsigned>(code), False, CurrentTime);
  }
  FakeKeysym(XK_Alt_L, true);
  FakeKeysym(XK_f, true);
  FakeKeysym(XK_f, false);
  FakeKeysym(XK_Alt_L, false);
  ASSERT_TRUE(RunUntil([&] {
    const auto numbers = trace.Numbers();
    return std::count(numbers.begin(), numbers.end(), WM_SYSKEYUP) >= 2;
  }));
  ProcessMessages();

  std::vector<std::pair<UINT, WPARAM>> chars;
  int keyDowns = 0;
  for (const RecordedMessage& m : trace.Messages()) {
    if (m.message == WM_CHAR || m.message == WM_SYSCHAR) chars.emplace_back(m.message, m.wParam);
    if (m.message == WM_KEYDOWN) ++keyDowns;
    if (m.message == WM_SYSKEYDOWN && m.wParam == 'F') chars.emplace_back(m.message, m.wParam);
  }
  EXPECT_EQ(keyDowns, 3);  // the Greek letter made its key messages too
  EXPECT_THAT(chars, ElementsAre(std::pair<UINT, WPARAM>{WM_CHAR, 0xE9}, std::pair<UINT, WPARAM>{WM_CHAR, 0x80},
                                 std::pair<UINT, WPARAM>{WM_SYSKEYDOWN, 'F'},
                                 std::pair<UINT, WPARAM>{WM_SYSCHAR, 'f'}));
}

TEST_F(X11Presenter, TheManagersCloseAndMoveReachTheModelOnce) {
  HWND window = MakeWindow(TopLevel("Close", Bounds(100, 100, 300, 200)));
  Settle();
  const Window xid = XWindowAt({110, 110});
  MessageRecorder trace(window);

  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = xid;
  close.xclient.message_type = XInternAtom(peer->display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(peer->display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(peer->display, xid, False, NoEventMask, &close);
  XFlush(peer->display);
  // The window stays: the test's procedure does not handle WM_CLOSE differently, so record before it goes.
  ASSERT_TRUE(RunUntil([&] {
    const auto numbers = trace.Numbers();
    return std::find(numbers.begin(), numbers.end(), WM_SYSCOMMAND) != numbers.end();
  }));
  const auto numbers = trace.Numbers();
  const auto syscommand = std::find(numbers.begin(), numbers.end(), WM_SYSCOMMAND);
  ASSERT_NE(syscommand, numbers.end());
  EXPECT_NE(std::find(syscommand, numbers.end(), WM_CLOSE), numbers.end());
  EXPECT_FALSE(IsWindow(window));

  HWND moved = MakeWindow(TopLevel("Moved", Bounds(100, 100, 300, 200)));
  Settle();
  const Window movedXid = XWindowAt({110, 110});
  MessageRecorder moveTrace(moved);
  XMoveWindow(peer->display, movedXid, 400, 300);
  XSync(peer->display, False);
  ASSERT_TRUE(RunUntil([&] {
    TRect r;
    GetWindowRect(moved, r);
    return r.Left == 400 && r.Top == 300;
  }));
  Settle();
  const auto moves = moveTrace.Numbers();
  EXPECT_EQ(std::count(moves.begin(), moves.end(), WM_WINDOWPOSCHANGED), 1);
  XWindowAttributes attributes;
  XGetWindowAttributes(peer->display, movedXid, &attributes);
  EXPECT_EQ(attributes.x, 400);
  EXPECT_EQ(attributes.y, 300);
}

TEST_F(X11Presenter, WhileTheLoopWaitsOnTheDisplayPostsTimersAndCallOversAreServedAtOnce) {
  HWND window = MakeWindow(TopLevel("Wait", Bounds(100, 100, 300, 200)));
  Settle();
  std::atomic<int> served{0};
  // A worker posts a message and queues a call-over while the loop waits for the display.
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessage(window, WM_USER + 1);
    TThread::Synchronize([&] { ++served; });
  });
  MessageRecorder trace(window);
  EXPECT_TRUE(RunUntil([&] {
    const auto numbers = trace.Numbers();
    return served == 1 && std::find(numbers.begin(), numbers.end(), WM_USER + 1) != numbers.end();
  }));
  worker.join();

  bool ticked = false;
  SetTimer(nullptr, 0, 30, [&](HWND, UINT, WPARAM, std::uint32_t) { ticked = true; });
  EXPECT_TRUE(RunUntil([&] { return ticked; }));
}

} // namespace
} // namespace qv::testing
