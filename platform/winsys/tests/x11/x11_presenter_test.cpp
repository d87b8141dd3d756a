// The X11 presenter against a private Xvfb: windows, pixels, input, focus and the window manager's requests,
// driven through XTest from a second connection and read back through the window model.
#include "x11_fixture.h"

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig and Xlib keep process-lifetime caches (fonts, keyboard maps, resource databases).
  return "leak:libfontconfig.so\nleak:libX11.so\n";
}

namespace qv::testing {
namespace {

using ::testing::ElementsAre;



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


// A picture taken right after a window went away shows the window it uncovered, not the server's old pixels.
TEST_F(X11Presenter, APictureTakenRightAfterAWindowWentAwayShowsWhatItUncovered) {
  PaintedWindow below;
  PaintedWindow above;
  above.colour = clRed;
  MakeWindow(TopLevel("Below", Bounds(200, 150, 320, 200), below.Proc()));
  HWND top = MakeWindow(TopLevel("Above", Bounds(260, 200, 120, 80), above.Proc()));
  Settle();
  DestroyWindow(top);
  const std::shared_ptr<TSurface> shot = TakeDisplayScreenshot();
  const std::shared_ptr<TSurface> model = TakeScreenshot();
  int different = 0;
  for (int y = 200; y < 280; ++y) {
    for (int x = 260; x < 380; ++x) different += shot->Pixel(x, y) != model->Pixel(x, y) ? 1 : 0;
  }
  EXPECT_EQ(different, 0);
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

// A modal box owned by the main window while another window of the program stands over it (the modem log): the box
// is transient for that window, so the window manager keeps it above every window of the program.
TEST_F(X11Presenter, AModalWindowIsTransientForTheProgramsTopWindow) {
  HWND main = MakeWindow(TopLevel("Main", Bounds(100, 100, 400, 300)));
  WindowParams logParams = TopLevel("Log", Bounds(600, 100, 300, 200));
  logParams.owner = main;
  MakeWindow(logParams);
  Settle();
  EnableWindow(main, false);
  WindowParams boxParams = TopLevel("Box", Bounds(150, 500, 200, 100));
  boxParams.owner = main;
  MakeWindow(boxParams);
  Settle();
  Window transientFor = None;
  ASSERT_TRUE(XGetTransientForHint(peer->display, XWindowAt({160, 510}), &transientFor));
  EXPECT_EQ(transientFor, XWindowAt({610, 110}));
}

// A form owned by the hidden application window: the owner never shows, so the form is what the task bar lists.
TEST_F(X11Presenter, AWindowWhoseOwnerNeverShowsIsListedOnTheTaskBar) {
  WindowParams hiddenParams = TopLevel("Hidden", Bounds(0, 0, 10, 10));
  hiddenParams.style &= ~WS_VISIBLE;
  HWND hidden = MakeWindow(hiddenParams);
  WindowParams params = TopLevel("Main", Bounds(100, 100, 300, 200));
  params.owner = hidden;
  MakeWindow(params);
  Settle();
  const Window xid = XWindowAt({110, 110});
  Window transientFor = None;
  EXPECT_FALSE(XGetTransientForHint(peer->display, xid, &transientFor));
  EXPECT_TRUE(ReadLongs(peer->display, xid, "_NET_WM_STATE", XA_ATOM).empty());
}

// A window shown right after another (a message box over the window that just came up): the focus the display
// reports for the first one is old news, whether it arrives before or after the second one's activation went out,
// and does not take the activation back from the second.
TEST_F(X11Presenter, TheDisplaysFocusOnAWindowNoLongerActiveDoesNotActivateItAgain) {
  HWND first = nullptr;
  for (const bool secondPresented : {false, true}) {
    SCOPED_TRACE(secondPresented);
    const int left = secondPresented ? 600 : 100;
    first = MakeWindow(TopLevel("First", Bounds(left, 100, 300, 200)));
    CurrentPresenter()->Present();
    XSync(peer->display, False);
    HWND second = MakeWindow(TopLevel("Second", Bounds(left + 50, 150, 200, 100)));
    MessageRecorder firstTrace(first);
    if (secondPresented) CurrentPresenter()->Present();
    Settle();
    EXPECT_EQ(GetActiveWindow(), second);
    EXPECT_THAT(firstTrace.Numbers(), ::testing::Not(::testing::Contains(WM_ACTIVATE)));
    Window focus = None;
    int revert = 0;
    XGetInputFocus(peer->display, &focus, &revert);
    EXPECT_EQ(focus, XWindowAt({left + 60, 160}));
  }
  // The display's own focus changes still come through.
  XSetInputFocus(peer->display, XWindowAt({610, 110}), RevertToParent, CurrentTime);
  XSync(peer->display, False);
  EXPECT_TRUE(RunUntil([&] { return GetActiveWindow() == first; }));
}

// While a modal box keeps its owner disabled, the display's focus on the owner (a manager that focuses what is
// clicked) leaves the box active and gives the focus back to it.
TEST_F(X11Presenter, TheFocusOnADisabledWindowGoesBackToTheActiveOne) {
  HWND owner = MakeWindow(TopLevel("Owner", Bounds(100, 100, 400, 300)));
  WindowParams params = TopLevel("Box", Bounds(200, 200, 200, 100));
  params.owner = owner;
  HWND box = MakeWindow(params);
  EnableWindow(owner, false);
  Settle();
  ASSERT_EQ(GetActiveWindow(), box);
  const Window ownerXid = XWindowAt({110, 110});
  const Window boxXid = XWindowAt({210, 210});
  XSetInputFocus(peer->display, ownerXid, RevertToParent, CurrentTime);
  XSync(peer->display, False);
  EXPECT_TRUE(WaitForDisplay([&] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(peer->display, &focus, &revert);
    return focus == boxXid;
  }));
  EXPECT_EQ(GetActiveWindow(), box);
  EnableWindow(owner, true);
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

// Alt goes down in our window, the focus goes to another program's window (as Alt+Tab does) and Alt is released
// there; once the focus is back, F1 is a plain key: the program took the keys held from the server.
TEST_F(X11Presenter, AKeyReleasedWhileTheFocusWasElsewhereIsUpWhenItComesBack) {
  HWND window = MakeWindow(TopLevel("Keys", Bounds(100, 100, 300, 200)));
  Settle();
  SetFocus(window);
  Settle();
  const Window ours = XWindowAt({110, 110});
  MessageRecorder trace(window);
  const auto received = [&trace](UINT message, WPARAM key) {
    const auto messages = trace.Messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const RecordedMessage& m) { return m.message == message && m.wParam == key; });
  };
  FakeKeysym(XK_Alt_L, true);
  ASSERT_TRUE(RunUntil([&] { return received(WM_SYSKEYDOWN, VK_MENU); }));

  Display* other = peer->display;
  const Window elsewhere = XCreateSimpleWindow(other, DefaultRootWindow(other), 700, 600, 200, 100, 0, 0, 0xFFFFFF);
  XMapRaised(other, elsewhere);
  XSync(other, False);
  XSetInputFocus(other, elsewhere, RevertToParent, CurrentTime);
  FakeKeysym(XK_Alt_L, false);
  XSync(other, False);
  ASSERT_TRUE(RunUntil([] { return !ApplicationIsActive(); }));
  XSetInputFocus(other, ours, RevertToParent, CurrentTime);
  XSync(other, False);
  ASSERT_TRUE(RunUntil([] { return ApplicationIsActive(); }));
  FakeKeysym(XK_F1, true);
  FakeKeysym(XK_F1, false);
  ASSERT_TRUE(RunUntil([&] { return received(WM_KEYUP, VK_F1) || received(WM_SYSKEYUP, VK_F1); }));
  EXPECT_TRUE(received(WM_KEYDOWN, VK_F1));
  EXPECT_FALSE(received(WM_SYSKEYDOWN, VK_F1));
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  XDestroyWindow(other, elsewhere);
  XSync(other, False);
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
  const std::uintptr_t timer = SetTimer(nullptr, 0, 30, [&](HWND, UINT, WPARAM, std::uint32_t) { ticked = true; });
  EXPECT_TRUE(RunUntil([&] { return ticked; }));
  KillTimer(nullptr, timer);
}

} // namespace
} // namespace qv::testing
