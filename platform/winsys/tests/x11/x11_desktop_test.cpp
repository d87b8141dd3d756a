// The X11 presenter among other programs: popups that stay out of the window manager's hands, the pointer held by
// capture, cursors, the clipboard shared with another client, monitors from RandR, window regions and the bell.
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/winsys/beep.h"
#include "platform/winsys/clipboard.h"
#include "platform/winsys/layered.h"
#include "x11_fixture.h"

#include "platform/winsys/x11_clipboard.h"

#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace qv::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

std::vector<Window> StackingOrder(Display* display) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  std::vector<Window> order(children, children + count);  // bottom first
  if (children) XFree(children);
  return order;
}

TEST_F(X11Presenter, MenuPopupsStayOutOfTheManagersHandsAndUtilityWindowsSayWhatTheyAre) {
  HWND owner = MakeWindow(TopLevel("Owner", Bounds(100, 100, 400, 300)));
  Settle();
  SetFocus(owner);
  Settle();
  WindowParams popup;
  popup.className = "TMenu";
  popup.owner = owner;
  popup.style = WS_POPUP | WS_BORDER;
  popup.exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  popup.bounds = Bounds(150, 150, 120, 90);
  HWND menu = CreateWindow(popup);
  ShowWindow(menu, SW_SHOWNOACTIVATE);
  WindowParams tool = TopLevel("Tools", Bounds(600, 100, 160, 120));
  tool.owner = owner;
  tool.exStyle = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
  tool.style &= ~WS_VISIBLE;
  HWND palette = MakeWindow(tool);
  ShowWindow(palette, SW_SHOWNOACTIVATE);
  Settle();

  Display* display = peer->display;
  const Window ownerXid = XWindowAt({110, 110});
  const Window menuXid = XWindowAt({160, 160});
  ASSERT_NE(menuXid, ownerXid);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, menuXid, &attributes);
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_EQ(attributes.x, 150);
  EXPECT_EQ(attributes.y, 150);
  const std::vector<Window> order = StackingOrder(display);
  EXPECT_GT(std::find(order.begin(), order.end(), menuXid), std::find(order.begin(), order.end(), ownerXid));
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_EQ(focus, ownerXid);
  EXPECT_EQ(GetActiveWindow(), owner);

  const Window paletteXid = XWindowAt({610, 110});
  XGetWindowAttributes(display, paletteXid, &attributes);
  EXPECT_FALSE(attributes.override_redirect);
  EXPECT_EQ(ReadLongs(display, paletteXid, "_NET_WM_WINDOW_TYPE", XA_ATOM),
            std::vector<long>{static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False))});
  Window transientFor = None;
  EXPECT_TRUE(XGetTransientForHint(display, paletteXid, &transientFor));
  EXPECT_EQ(transientFor, ownerXid);
  XWMHints* hints = XGetWMHints(display, paletteXid);
  ASSERT_TRUE(hints);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  DestroyWindow(menu);
  DestroyWindow(palette);
}

// A floating palette has a menu's styles (a captionless owned tool popup); only its presentation tells a desktop to
// manage it as a utility window of its owner that takes no focus. A window of the same styles without it (a hint,
// a drop-down) stays out of the manager's hands.
TEST_F(X11Presenter, AWindowPresentedAsAUtilityIsManagedWhereItsStylesAloneMakeAPopup) {
  HWND owner = MakeWindow(TopLevel("Owner", Bounds(100, 100, 400, 300)));
  Settle();
  const Window ownerXid = XWindowAt({110, 110});
  struct Case {
    TWindowPresentation presentation;
    TRect bounds;
    bool managed;
  };
  const Case cases[] = {
      {TWindowPresentation::Utility, Bounds(600, 100, 150, 80), true},
      {TWindowPresentation::Default, Bounds(600, 400, 150, 80), false},
  };
  Display* display = peer->display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.managed ? "utility" : "default");
    WindowParams params;
    params.className = "TFloating";
    params.owner = owner;
    params.style = WS_POPUP | WS_BORDER | WS_THICKFRAME;
    params.exStyle = WS_EX_TOOLWINDOW;
    params.bounds = c.bounds;
    HWND window = MakeWindow(params);
    ASSERT_TRUE(SetWindowPresentation(window, c.presentation));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    Settle();
    const Window xid = XWindowAt({c.bounds.Left + 10, c.bounds.Top + 10});
    ASSERT_NE(xid, None);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, xid, &attributes);
    EXPECT_EQ(attributes.override_redirect, !c.managed);
    const std::vector<long> utility{static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False))};
    EXPECT_EQ(ReadLongs(display, xid, "_NET_WM_WINDOW_TYPE", XA_ATOM) == utility, c.managed);
    Window transientFor = None;
    XGetTransientForHint(display, xid, &transientFor);
    EXPECT_EQ(transientFor, ownerXid);
    XWMHints* hints = XGetWMHints(display, xid);
    EXPECT_EQ(hints != nullptr && (hints->flags & InputHint) && !hints->input, c.managed);
    if (hints) XFree(hints);
    EXPECT_EQ(GetActiveWindow(), owner);
  }
}

// With a manager that moves and sizes windows, a move or size the default procedure starts from a press goes to
// the manager with the press's point: the window still hears the press, and its own loop never runs. A window that
// handles its border presses itself (a floating palette with its own snapping) keeps them.
TEST_F(X11Presenter, MovesAndSizesTheDefaultProcedureStartsGoToTheManagerAndOwnSizingKeepsItsPress) {
  PretendMover manager(peer->display);
  std::string reason;
  std::unique_ptr<TPresenter> presenter = CreateX11Presenter(Server().Display(), reason);
  ASSERT_TRUE(presenter) << reason;
  SetPresenter(std::move(presenter));
  std::vector<std::string> ownPresses;
  struct Case {
    const char* name;
    bool ownSizing;
    int hit;
    bool vertical;
    long direction;  // -1: no request
  };
  const Case cases[] = {
      {"caption", false, HTCAPTION, true, 8},
      {"right border", false, HTRIGHT, false, 3},
      {"own sizing", true, HTRIGHT, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowParams params = TopLevel(c.name, Bounds(200, 150, 300, 200));
    if (c.ownSizing) {
      params.style = WS_POPUP | WS_BORDER | WS_THICKFRAME | WS_VISIBLE;
      params.proc = [&ownPresses](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != WM_NCLBUTTONDOWN) return DefWindowProc(w, m, wp, lp);
        ownPresses.push_back(std::to_string(wp));
        return 0;
      };
    }
    HWND window = MakeWindow(params);
    SetActiveWindow(window);
    Settle();
    const Window xid = XWindowAt({210, 210});
    const std::optional<TPoint> at = FindHit(window, c.hit, c.vertical);
    ASSERT_TRUE(at);
    MessageRecorder trace(window);
    const std::size_t before = manager.Requests().size();

    FakeMove(*at);
    FakeButton(1, true);
    ASSERT_TRUE(RunUntil([&] {
      const auto numbers = trace.Numbers();
      return std::find(numbers.begin(), numbers.end(), WM_NCLBUTTONDOWN) != numbers.end() &&
             (c.direction < 0 || manager.Requests().size() > before);
    }));
    Settle();
    const auto numbers = trace.Numbers();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), WM_ENTERSIZEMOVE), 0);
    if (c.direction < 0) {
      EXPECT_EQ(manager.Requests().size(), before);
      EXPECT_THAT(ownPresses, ElementsAre(std::to_string(c.hit)));
    } else {
      ASSERT_EQ(manager.Requests().size(), before + 1);
      EXPECT_EQ(manager.Requests().back(),
                (std::vector<long>{static_cast<long>(xid), at->X, at->Y, c.direction, 1, 1}));
      // The manager has the rest of the press: the button counts as released.
      EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
    }
    FakeButton(1, false);
    Settle();
    DestroyWindow(window);
  }
}

TEST_F(X11Presenter, MaximisingAsksTheManagerAndTheManagersOwnMaximisingReachesTheWindow) {
  PretendMover manager(peer->display);
  std::string reason;
  std::unique_ptr<TPresenter> presenter = CreateX11Presenter(Server().Display(), reason);
  ASSERT_TRUE(presenter) << reason;
  SetPresenter(std::move(presenter));
  Display* display = peer->display;
  const auto vert = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  const auto horz = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  auto maximizeRequests = [&] {
    std::vector<std::vector<long>> found;
    for (const std::vector<long>& request : manager.StateRequests()) {
      if (request[2] == vert) found.push_back(request);
    }
    return found;
  };

  HWND first = MakeWindow(TopLevel("Asked", Bounds(200, 150, 300, 200)));
  Settle();
  const auto xid = static_cast<long>(XWindowAt({210, 210}));
  ShowWindow(first, SW_MAXIMIZE);
  Settle();
  ShowWindow(first, SW_RESTORE);
  Settle();
  EXPECT_THAT(maximizeRequests(), ElementsAre(std::vector<long>{xid, 1, vert, horz, 1, 0},
                                              std::vector<long>{xid, 0, vert, horz, 1, 0}));
  DestroyWindow(first);
  Settle();

  // The manager maximises the window of its own accord (a key of its own), then restores it.
  HWND window = MakeWindow(TopLevel("Managed", Bounds(200, 150, 300, 200)));
  Settle();
  const std::size_t asked = maximizeRequests().size();
  const Window managed = XWindowAt({210, 210});
  auto setState = [&](std::vector<Atom> state) {
    XChangeProperty(display, managed, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
    XSync(display, False);
  };
  setState({static_cast<Atom>(vert), static_cast<Atom>(horz)});
  EXPECT_TRUE(RunUntil([&] { return IsZoomed(window) != 0; }));
  setState({});
  EXPECT_TRUE(RunUntil([&] { return !IsZoomed(window); }));
  EXPECT_EQ(maximizeRequests().size(), asked) << "the window asks nothing back";
  DestroyWindow(window);
}

// A control that holds the capture from press to release, as a drag does.
WNDPROC Dragger() {
  return [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_LBUTTONDOWN) SetCapture(w);
    if (m == WM_LBUTTONUP) ReleaseCapture();
    return DefWindowProc(w, m, wp, lp);
  };
}

// A dragging control at (10, 40), 60 x 30, in `parent`.
WindowParams DraggerIn(HWND parent) {
  WindowParams child;
  child.className = "TDragger";
  child.parent = parent;
  child.style = WS_CHILD | WS_VISIBLE;
  child.bounds = Bounds(10, 40, 60, 30);
  child.proc = Dragger();
  return child;
}

TEST_F(X11Presenter, ACaptureHoldsThePointerFarOutsideItsWindowUntilTheRelease) {
  HWND top = MakeWindow(TopLevel("Drag", Bounds(100, 100, 300, 200)));
  HWND control = MakeWindow(DraggerIn(top));
  Settle();
  MessageRecorder trace(control);
  TPoint origin{0, 0};
  ClientToScreen(control, origin);

  FakeMove({origin.X + 5, origin.Y + 5});
  FakeButton(1, true);
  ASSERT_TRUE(RunUntil([&] { return GetCapture() == control; }));
  Settle();
  FakeMove({1200, 900});
  FakeButton(1, false);
  ASSERT_TRUE(RunUntil([&] { return GetCapture() == nullptr; }));
  Settle();

  std::vector<RecordedMessage> far;
  for (const RecordedMessage& m : trace.Messages()) {
    if ((m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP) && m.lParam == MAKELPARAM(1200 - origin.X, 900 - origin.Y)) {
      far.push_back(m);
    }
  }
  ASSERT_FALSE(far.empty());
  EXPECT_EQ(far.back().message, static_cast<UINT>(WM_LBUTTONUP));
  // The pointer is free again: another client can take it.
  EXPECT_EQ(XGrabPointer(peer->display, DefaultRootWindow(peer->display), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XUngrabPointer(peer->display, CurrentTime);
  XFlush(peer->display);
}

TEST_F(X11Presenter, AClickOnAnotherProgramDuringAMenuGrabEndsTheMenuAndNeverReachesThatProgram) {
  // A window of another program, listening for presses.
  XSetWindowAttributes foreign{};
  foreign.event_mask = ButtonPressMask;
  foreign.override_redirect = True;
  Window other = XCreateWindow(peer->display, DefaultRootWindow(peer->display), 800, 600, 200, 150, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWOverrideRedirect, &foreign);
  XMapWindow(peer->display, other);
  XSync(peer->display, False);
  // A menu: it holds the capture and closes (releasing it) on a press outside itself.
  WindowParams params;
  params.className = "TMenu";
  params.style = WS_POPUP | WS_BORDER | WS_VISIBLE;
  params.exStyle = WS_EX_TOOLWINDOW;
  params.bounds = Bounds(100, 100, 150, 120);
  params.proc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_LBUTTONDOWN) {
      TRect client;
      GetClientRect(w, client);
      const TPoint p = LParamToPoint(lp);
      if (!client.Contains(p.X, p.Y)) ReleaseCapture();
      return 0;
    }
    return DefWindowProc(w, m, wp, lp);
  };
  HWND menu = MakeWindow(params);
  SetCapture(menu);
  Settle();
  MessageRecorder trace(menu);

  FakeMove({850, 650});
  FakeButton(1, true);
  FakeButton(1, false);
  ASSERT_TRUE(RunUntil([&] { return GetCapture() == nullptr; }));
  Settle();
  const auto numbers = trace.Numbers();
  EXPECT_THAT(numbers, Contains(static_cast<UINT>(WM_CAPTURECHANGED)));
  XSync(peer->display, False);
  XEvent event;
  EXPECT_FALSE(XCheckTypedWindowEvent(peer->display, other, ButtonPress, &event));
  XDestroyWindow(peer->display, other);
  XFlush(peer->display);
}

// A menu opened from the tray: its loop captures with a hidden window while another program has the X focus. The
// pointer and the keys are held as for a visible window: a click on the other program and the keys typed come to
// the capturing window, and the other program sees none of them.
TEST_F(X11Presenter, ACaptureOnAHiddenWindowHoldsThePointerAndTheKeysAwayFromTheFocusedProgram) {
  XSetWindowAttributes foreign{};
  foreign.event_mask = ButtonPressMask | KeyPressMask;
  foreign.override_redirect = True;
  Window other = XCreateWindow(peer->display, DefaultRootWindow(peer->display), 800, 600, 200, 150, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWOverrideRedirect, &foreign);
  XMapWindow(peer->display, other);
  XSetInputFocus(peer->display, other, RevertToParent, CurrentTime);
  XSync(peer->display, False);
  WindowParams params;
  params.className = "TMenuLoop";
  params.style = WS_POPUP;
  HWND hidden = MakeWindow(params);
  MessageRecorder trace(hidden);
  SetFocus(hidden);
  SetCapture(hidden);
  Settle();
  EXPECT_EQ(XGrabPointer(peer->display, DefaultRootWindow(peer->display), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            AlreadyGrabbed);
  EXPECT_EQ(XGrabKeyboard(peer->display, DefaultRootWindow(peer->display), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            AlreadyGrabbed);
  // (Should the display have granted them, they are given back, so the steps below still tell what reaches whom.)
  XUngrabPointer(peer->display, CurrentTime);
  XUngrabKeyboard(peer->display, CurrentTime);
  XSync(peer->display, False);

  FakeMove({850, 650});
  FakeButton(1, true);
  FakeButton(1, false);
  FakeKeysym(XK_Down, true);
  FakeKeysym(XK_Down, false);
  auto received = [&trace](UINT message) {
    return std::any_of(trace.Messages().begin(), trace.Messages().end(),
                       [message](const RecordedMessage& m) { return m.message == message; });
  };
  ASSERT_TRUE(RunUntil([&] { return received(WM_LBUTTONUP) && received(WM_KEYUP); }));
  const auto press = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                  [](const RecordedMessage& m) { return m.message == WM_LBUTTONDOWN; });
  ASSERT_NE(press, trace.Messages().end());
  EXPECT_EQ(press->lParam, MAKELPARAM(850, 650));
  const auto key = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                [](const RecordedMessage& m) { return m.message == WM_KEYDOWN; });
  ASSERT_NE(key, trace.Messages().end());
  EXPECT_EQ(key->wParam, static_cast<WPARAM>(VK_DOWN));
  XSync(peer->display, False);
  XEvent event;
  EXPECT_FALSE(XCheckTypedWindowEvent(peer->display, other, ButtonPress, &event));
  EXPECT_FALSE(XCheckTypedWindowEvent(peer->display, other, KeyPress, &event));

  // Released, the pointer and the keyboard are free for another client again.
  ReleaseCapture();
  Settle();
  EXPECT_EQ(XGrabPointer(peer->display, DefaultRootWindow(peer->display), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  EXPECT_EQ(XGrabKeyboard(peer->display, DefaultRootWindow(peer->display), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XUngrabPointer(peer->display, CurrentTime);
  XUngrabKeyboard(peer->display, CurrentTime);
  XDestroyWindow(peer->display, other);
  XFlush(peer->display);
}

TEST_F(X11Presenter, AGrabRefusedBecauseAnotherProgramHoldsThePointerIsALostCapture) {
  HWND window = MakeWindow(TopLevel("Refused", Bounds(100, 100, 300, 200)));
  Settle();
  ASSERT_EQ(XGrabPointer(peer->display, DefaultRootWindow(peer->display), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(peer->display, False);
  MessageRecorder trace(window);
  SetCapture(window);
  Settle();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_THAT(trace.Numbers(), Contains(static_cast<UINT>(WM_CAPTURECHANGED)));
  XUngrabPointer(peer->display, CurrentTime);
  XFlush(peer->display);
}

// A window manager maps a new top-level window some time after it was asked to. A control that holds the capture
// and is re-parented into such a window keeps its mouse messages meanwhile (the grab stays where it was), and once
// the window shows, the grab follows it: its old top-level window may go without ending the capture.
TEST_F(X11Presenter, ACaptureReParentedIntoAWindowTheManagerMapsLateKeepsThePointerAndFollowsItOnceShown) {
  HWND form = MakeWindow(TopLevel("Form", Bounds(100, 100, 300, 200)));
  HWND control = MakeWindow(DraggerIn(form));
  Settle();
  MessageRecorder trace(control);
  TPoint origin{5, 5};
  ClientToScreen(control, origin);
  FakeMove(origin);
  FakeButton(1, true);
  ASSERT_TRUE(RunUntil([&] { return GetCapture() == control; }));
  Settle();
  // Another client takes the managing of top-level windows: their maps come to it as requests.
  Display* display = peer->display;
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureRedirectMask);
  XSync(display, False);
  auto reachedAt = [&](TPoint screen) {
    TPoint client = screen;
    ScreenToClient(control, client);
    return std::any_of(trace.Messages().begin(), trace.Messages().end(), [&](const RecordedMessage& m) {
      return m.message == WM_MOUSEMOVE && m.lParam == MAKELPARAM(client.X, client.Y);
    });
  };

  HWND floating = MakeWindow(TopLevel("Floating", Bounds(700, 500, 200, 120)));
  SetParent(control, floating);
  Settle();
  EXPECT_EQ(GetCapture(), control);
  FakeMove({1200, 900});
  EXPECT_TRUE(RunUntil([&] { return reachedAt({1200, 900}); }));
  EXPECT_EQ(GetCapture(), control);

  // The manager grants the map late.
  Window requested = None;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapRequest) requested = event.xmaprequest.window;
  }
  ASSERT_NE(requested, None);
  XSelectInput(display, root, NoEventMask);
  XMapWindow(display, requested);
  XSync(display, False);
  Settle();
  ShowWindow(form, SW_HIDE);
  Settle();
  EXPECT_EQ(GetCapture(), control);
  FakeMove({1100, 800});
  EXPECT_TRUE(RunUntil([&] { return reachedAt({1100, 800}); }));
  FakeButton(1, false);
  EXPECT_TRUE(RunUntil([&] { return GetCapture() == nullptr; }));
  EXPECT_THAT(trace.Numbers(), Contains(static_cast<UINT>(WM_LBUTTONUP)));
}

// The image of the cursor the display shows now.
std::vector<unsigned long> CursorPixels(Display* display) {
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (!image) return {};
  std::vector<unsigned long> pixels(image->pixels, image->pixels + image->width * image->height);
  pixels.push_back(image->width);
  pixels.push_back(image->height);
  XFree(image);
  return pixels;
}

TEST_F(X11Presenter, TheCursorShapeAWindowChoosesIsTheOneTheDisplayShows) {
  HCURSOR shape = IDC_IBEAM;
  WindowParams params = TopLevel("Cursor", Bounds(100, 100, 300, 200), [&shape](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETCURSOR && LOWORD(lp) == HTCLIENT) {
      SetCursor(shape);
      return LRESULT{1};
    }
    return DefWindowProc(w, m, wp, lp);
  });
  HWND window = MakeWindow(params);
  Settle();
  // The cursor font's shapes on a window of the test, for comparison.
  Window sample = XCreateSimpleWindow(peer->display, DefaultRootWindow(peer->display), 700, 500, 100, 100, 0, 0, 0);
  XSetWindowAttributes override{};
  override.override_redirect = True;
  XChangeWindowAttributes(peer->display, sample, CWOverrideRedirect, &override);
  XMapWindow(peer->display, sample);
  for (const auto& [id, font] : {std::pair{IDC_IBEAM, XC_xterm}, std::pair{IDC_WAIT, XC_watch}}) {
    SCOPED_TRACE(id);
    shape = id;
    XDefineCursor(peer->display, sample, XCreateFontCursor(peer->display, font));
    FakeMove({750, 550});
    XSync(peer->display, False);
    Settle();
    const std::vector<unsigned long> expected = CursorPixels(peer->display);
    TPoint inside{0, 0};
    ClientToScreen(window, inside);
    FakeMove({inside.X + 20 + static_cast<int>(id % 7), inside.Y + 20});
    ASSERT_TRUE(RunUntil([&, id = id] { return GetCursor() == id; }));
    // The display changes the cursor once it has served the presenter's request.
    EXPECT_TRUE(WaitForDisplay([&] { return CursorPixels(peer->display) == expected; }));
  }
  XDestroyWindow(peer->display, sample);
  XFlush(peer->display);
}

// Another program on the clipboard: its own connection on a thread of its own, owning CLIPBOARD with `text`
// (sent in chunks by INCR when it is large) or, with `answer` false, never answering.
class ClipboardOwner {
public:
  // `beforeChunk` runs on the owner's thread before each chunk of an incremental transfer is sent.
  ClipboardOwner(const std::string& display, std::string text, bool answer, std::function<void()> beforeChunk = {})
      : text_(std::move(text)), answer_(answer), beforeChunk_(std::move(beforeChunk)),
        connection_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(connection_, Atom("CLIPBOARD"), window_, CurrentTime);
    XSync(connection_, False);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    thread_.join();
    XDestroyWindow(connection_, window_);
    XCloseDisplay(connection_);
  }

private:
  ::Atom Atom(const char* name) { return XInternAtom(connection_, name, False); }

  void Serve() {
    constexpr std::size_t kChunk = 65536;
    ::Window requestor = None;
    ::Atom property = None;
    std::size_t sent = 0;
    bool incremental = false;
    while (!stop_) {
      if (XPending(connection_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent event;
      XNextEvent(connection_, &event);
      if (event.type == SelectionRequest && answer_) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = request.property;
        if (request.target == Atom("UTF8_STRING") && text_.size() > kChunk) {
          requestor = request.requestor;
          property = request.property;
          XSelectInput(connection_, requestor, PropertyChangeMask);
          const long size = static_cast<long>(text_.size());
          XChangeProperty(connection_, requestor, property, Atom("INCR"), 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          incremental = true;
          sent = 0;
        } else if (request.target == Atom("UTF8_STRING")) {
          XChangeProperty(connection_, request.requestor, request.property, Atom("UTF8_STRING"), 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        } else {
          reply.property = None;
        }
        XSendEvent(connection_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(connection_);
      } else if (event.type == PropertyNotify && incremental && event.xproperty.window == requestor &&
                 event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
        if (beforeChunk_) beforeChunk_();
        const std::size_t length = std::min(kChunk, text_.size() - sent);
        XChangeProperty(connection_, requestor, property, Atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data() + sent), static_cast<int>(length));
        sent += length;
        if (length == 0) incremental = false;
        XFlush(connection_);
      }
    }
  }

  std::string text_;
  bool answer_;
  std::function<void()> beforeChunk_;
  Display* connection_;
  ::Window window_ = None;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What another client reads from our CLIPBOARD as `target`, while our loop serves its request.
std::optional<std::string> PeerReads(X11Presenter& test, Display* display, const char* target) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "PEER_CLIP", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, target, False),
                    property, window, CurrentTime);
  XFlush(display);
  XEvent event;
  bool answered = false;
  test.RunUntil([&] {
    answered = answered || XCheckTypedWindowEvent(display, window, SelectionNotify, &event);
    return answered;
  });
  std::optional<std::string> text;
  if (answered && event.xselection.property != None) {
    text = ReadBytes(display, window, property);
  }
  XDestroyWindow(display, window);
  return text;
}

TEST_F(X11Presenter, TextOnTheClipboardTravelsBetweenProgramsInTheirEncodings) {
  SetClipboardText("Caf\xE9 \x80");
  EXPECT_EQ(PeerReads(*this, peer->display, "UTF8_STRING"), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(PeerReads(*this, peer->display, "STRING"), "Caf\xE9 ?");
  EXPECT_EQ(GetClipboardText(), "Caf\xE9 \x80");
  ClearClipboard();
  EXPECT_EQ(PeerReads(*this, peer->display, "UTF8_STRING"), std::nullopt) << "a cleared clipboard offers nothing";
  EXPECT_FALSE(ClipboardHasText());

  {
    ClipboardOwner owner(Server().Display(), "na\xC3\xAFve \xE2\x82\xAC \xE2\x9C\x93", true);
    EXPECT_EQ(GetClipboardText(), "na\xEFve \x80 ?");
  }
  {
    std::string large(1 << 20, 'x');
    large += "\xC3\xA9";
    ClipboardOwner owner(Server().Display(), large, true);
    const std::optional<String> text = GetClipboardText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), (1u << 20) + 1);
    EXPECT_EQ(text->back(), '\xE9');
  }
  {
    ClipboardOwner silent(Server().Display(), "never", false);
    int ticks = 0;
    const std::uintptr_t timer = SetTimer(nullptr, 0, 100, [&ticks](HWND, UINT, WPARAM, std::uint32_t) { ++ticks; });
    EXPECT_EQ(GetClipboardText(), std::nullopt);
    KillTimer(nullptr, timer);
    EXPECT_GT(ticks, 5) << "timers went on while the read waited";
  }
}

// A large text whose owner is slow (each chunk comes most of a wait period after the last, over a dozen periods) is
// read whole: the read gives up when the owner falls silent, not when the transfer takes long.
TEST_F(X11Presenter, ASlowLargeTransferIsReadWholeWhileItKeepsComing) {
  VirtualClock clock;
  ScopedClock installed{clock};
  const std::string large(1 << 20, 'y');
  ClipboardOwner owner(Server().Display(), large, true, [&clock] { clock.Advance(X11Clipboard::kWaitMs * 3 / 4); });
  const std::optional<String> text = GetClipboardText();
  ASSERT_TRUE(text) << "the read gave up while chunks were still coming";
  EXPECT_EQ(*text, large);
}

// A second presenter made while the first is installed replaces it: the clipboard is the second's from then on,
// and once it goes too the in-process clipboard serves again (no clipboard outlives its presenter's display).
TEST_F(X11Presenter, APresenterReplacingAnotherOwnsTheClipboardAndLeavesTheInProcessOneBehind) {
  std::string reason;
  std::unique_ptr<TPresenter> second = CreateX11Presenter(Server().Display(), reason);
  ASSERT_TRUE(second) << reason;
  SetPresenter(std::move(second));
  SetClipboardText("second \xE9");
  EXPECT_EQ(PeerReads(*this, peer->display, "UTF8_STRING"), "second \xC3\xA9");
  EXPECT_EQ(GetClipboardText(), "second \xE9");

  SetPresenter(nullptr);
  SetClipboardText("in process");
  EXPECT_EQ(GetClipboardText(), "in process");
  EXPECT_EQ(XGetSelectionOwner(peer->display, XInternAtom(peer->display, "CLIPBOARD", False)), None);
  // A backend installed now drops the last reference to every X clipboard.
  SetClipboardBackend(nullptr);
  EXPECT_FALSE(ClipboardHasText());
}

TEST_F(X11Presenter, MonitorsComeFromTheDisplayAndALayoutChangeIsAnnounced) {
  const std::string xrandr = "DISPLAY=" + Server().Display() + " xrandr ";
  if (std::system((xrandr + "--version > /dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "xrandr is missing";
  HWND window = MakeWindow(TopLevel("Monitors", Bounds(100, 100, 300, 200)));
  Settle();
  // The left half a monitor of its own, the screen's output the right half.
  ASSERT_EQ(std::system((xrandr + "--setmonitor left 640/169x1024/270+0+0 none").c_str()), 0);
  ASSERT_EQ(std::system((xrandr + "--setmonitor right 640/169x1024/270+640+0 screen").c_str()), 0);
  ASSERT_TRUE(RunUntil([] { return GetMonitors().size() == 2; }));
  std::vector<TRect> seen;
  EnumDisplayMonitors(nullptr, [&seen](HMONITOR monitor, const TRect&) {
    MONITORINFO info;
    GetMonitorInfo(monitor, info);
    seen.push_back(info.rcWork);
    return true;
  });
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre(TRect{0, 0, 640, 1024}, TRect{640, 0, 1280, 1024}));
  MONITORINFO nearest;
  GetMonitorInfo(MonitorFromRect(TRect{2000, 100, 2100, 200}, MONITOR_DEFAULTTONEAREST), nearest);
  EXPECT_EQ(nearest.rcMonitor, (TRect{640, 0, 1280, 1024}));

  MessageRecorder trace(window);
  TRect before;
  GetWindowRect(window, before);
  ASSERT_EQ(std::system((xrandr + "--delmonitor left").c_str()), 0);
  ASSERT_TRUE(RunUntil([] { return GetMonitors().size() == 1; }));
  EXPECT_THAT(trace.Numbers(), Contains(static_cast<UINT>(WM_DISPLAYCHANGE)));
  TRect after;
  GetWindowRect(window, after);
  EXPECT_EQ(after, before);
  ASSERT_EQ(std::system((xrandr + "--delmonitor right").c_str()), 0);
  EXPECT_TRUE(RunUntil([] { return GetMonitors().front().monitor == TRect{0, 0, 1280, 1024}; }));
}

TEST_F(X11Presenter, AWindowRegionCutsTheWindowOnTheScreen) {
  const auto rootBefore = XScreenshot(Server().Display());
  PaintedWindow painted;
  HWND window = MakeWindow(TopLevel("Round", Bounds(300, 300, 200, 100), painted.Proc()));
  // An ellipse, row by row.
  TRegion ellipse;
  for (int y = 0; y < 100; ++y) {
    const double dy = (y + 0.5 - 50) / 50;
    const int half = static_cast<int>(100 * std::sqrt(std::max(0.0, 1 - dy * dy)));
    ellipse = TRegion::Combine(ellipse, TRegion(TRect{100 - half, y, 100 + half, y + 1}), RegionOp::Or);
  }
  SetWindowRgn(window, ellipse, true);
  Settle();
  const auto shot = XScreenshot(Server().Display());
  EXPECT_EQ(shot->Pixel(302, 302), rootBefore->Pixel(302, 302)) << "a corner outside the ellipse shows the root";
  EXPECT_NE(shot->Pixel(400, 350), rootBefore->Pixel(400, 350)) << "the middle shows the window";
  SetWindowRgn(window, std::nullopt, true);
  Settle();
  EXPECT_EQ(XScreenshot(Server().Display())->Pixel(302, 302), WindowSurface(window)->Pixel(2, 2));
}

TEST_F(X11Presenter, LayeredWindowsAreRefusedSoCallersSwitchThemOff) {
  WindowParams params = TopLevel("Layered", Bounds(100, 100, 200, 100));
  params.exStyle = WS_EX_LAYERED;
  HWND window = MakeWindow(params);
  EXPECT_FALSE(LayeredWindowsComposed());
  EXPECT_FALSE(SetLayeredWindowAttributes(window, clBlack, 128, LWA_ALPHA));
  EXPECT_FALSE(UpdateLayeredWindow(window, nullptr, nullptr, nullptr, nullptr, nullptr, clBlack, nullptr, ULW_OPAQUE));
}

// While the desktop is locked, what is drawn on it (an inverted frame) lies over every window on the display and the
// windows wait: a repaint meanwhile shows when the lock ends, with no trace of the frame left, also where a window
// was exposed under it meanwhile.
TEST_F(X11Presenter, WhileTheDesktopIsLockedTheWindowsWaitUnderWhatIsDrawnOnItWhichGoesExactlyWithTheLock) {
  TColor square = clYellow;
  HWND window = MakeWindow(TopLevel("Locked", Bounds(100, 100, 300, 200), [&square](HWND w, UINT m, WPARAM wp,
                                                                                     LPARAM lp) -> LRESULT {
    if (m != WM_PAINT) return DefWindowProc(w, m, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, ps);
    TRect client;
    GetClientRect(w, client);
    dc->FillRect(client, CreateSolidBrush(clBlue));
    dc->FillRect(Bounds(10, 10, 20, 10), CreateSolidBrush(square));
    EndPaint(w, ps);
    return 0;
  }));
  Settle();
  // The part of the display the window and the frame share, with a margin.
  const TRect seen = Bounds(50, 50, 600, 400);
  const std::shared_ptr<TSurface> before = RootPart(seen);

  ASSERT_TRUE(LockWindowUpdate(GetDesktopWindow()));
  HDC dc = GetDCEx(GetDesktopWindow(), nullptr, DCX_WINDOW | DCX_CACHE | DCX_LOCKWINDOWUPDATE);
  ASSERT_NE(dc, nullptr);
  // A frame 4 pixels wide across the window's lower right corner and the bare root.
  dc->InvertRect(Bounds(250, 150, 300, 200));
  dc->InvertRect(Bounds(254, 154, 292, 192));
  square = clRed;
  InvalidateRect(window, nullptr, true);
  Settle();
  const std::shared_ptr<TSurface> locked = LockedScreenSurface();
  const std::shared_ptr<const TSurface> base = LockedScreenBase();
  ASSERT_TRUE(locked && base);
  TSurface expected = *before;
  int inverted = 0;
  for (int y = seen.Top; y < seen.Bottom; ++y) {
    for (int x = seen.Left; x < seen.Right; ++x) {
      const std::uint32_t change = (locked->Pixel(x, y) ^ base->Pixel(x, y)) & 0xFFFFFFu;
      inverted += change != 0;
      expected.SetPixel(x - seen.Left, y - seen.Top, expected.Pixel(x - seen.Left, y - seen.Top) ^ change);
    }
  }
  EXPECT_EQ(inverted, 300 * 200 - 292 * 192);
  EXPECT_TRUE(SamePixels(*RootPart(seen), expected));
  // Another program's window shows over the frame and goes: the part of our window it uncovered comes back with
  // the frame on it.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x00FF00;
  Window cover = XCreateWindow(peer->display, DefaultRootWindow(peer->display), 240, 160, 40, 40, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(peer->display, cover);
  XSync(peer->display, False);
  XDestroyWindow(peer->display, cover);
  XSync(peer->display, False);
  Settle();
  EXPECT_TRUE(SamePixels(*RootPart(seen), expected));

  ReleaseDC(GetDesktopWindow(), dc);
  LockWindowUpdate(nullptr);
  Settle();
  const std::shared_ptr<TSurface> after = RootPart(seen);
  TPoint corner{10, 10};
  ClientToScreen(window, corner);
  const TRect squareRect = Bounds(corner.X - seen.Left, corner.Y - seen.Top, 20, 10);
  int wrong = 0;
  for (int y = 0; y < after->Height(); ++y) {
    for (int x = 0; x < after->Width(); ++x) {
      const std::uint32_t wanted = squareRect.Contains(x, y) ? 0xFFFF0000u : before->Pixel(x, y);
      wrong += after->Pixel(x, y) != wanted;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(X11Presenter, ABeepRingsTheBell) {
  std::vector<UINT> beeps;
  SetBeepObserver([&beeps](UINT type) { beeps.push_back(type); });
  EXPECT_TRUE(MessageBeep(MB_ICONEXCLAMATION));
  SetBeepObserver({});
  EXPECT_THAT(beeps, ElementsAre(MB_ICONEXCLAMATION));
}

} // namespace
} // namespace qv::testing
