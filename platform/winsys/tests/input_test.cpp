/*
 * Injects mouse and keyboard input into windows made for the purpose and checks which window gets
 * which messages, in what order and with what parameters. The usual path is to make windows, run
 * ProcessMessages() so that their start-up messages are gone, attach a MessageRecorder, inject
 * input, which is queued, and run ProcessMessages() again before reading the trace. Window
 * procedures given as lambdas take part where a control would act, by capturing, tracking or
 * swallowing a command. Time, key state, focus and capture are shared between windows, so
 * table-driven tests destroy their windows, and several reset the input, before another row runs.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "platform/winsys/message_recorder.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// The caption matters to the mouse tests: a point a few pixels under the top edge is non-client,
// so in a window with its top at 100 the points at y 105 and 108 hit the caption and y 150 hits
// the client area.
WindowParams TopLevel(const String& name, TRect bounds, WNDPROC proc = {}) {
  WindowParams params;
  params.className = name;
  params.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
  params.bounds = bounds;
  params.proc = std::move(proc);
  return params;
}

// The bounds count from the parent's client area, not from the screen. With the default class
// style the window gets no client double clicks.
WindowParams Child(HWND parent, TRect bounds, WNDPROC proc = {}, DWORD classStyle = 0) {
  WindowParams params;
  params.className = "TChild";
  params.parent = parent;
  params.style = WS_CHILD | WS_VISIBLE;
  params.bounds = bounds;
  params.proc = std::move(proc);
  params.classStyle = classStyle;
  return params;
}

// A procedure that focuses its window on a left press, as controls do.
LRESULT FocusOnPress(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The focus moves while the press is still being handled, so the focus messages come after
  // WM_LBUTTONDOWN and before the release.
  if (message == WM_LBUTTONDOWN) SetFocus(window);
  return DefWindowProc(window, message, wParam, lParam);
}

// The result is in screen coordinates, which the input functions take: a window at (500, 100) of
// 100 x 100 gives (550, 150).
TPoint CenterOf(HWND window) {
  TRect r;
  GetWindowRect(window, r);
  return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
}

using Activation = WinsysTest;

TEST_F(Activation, AClickOnAChildOfAnInactiveWindowActivatesItAndFocusesTheChild) {
  HWND first = MakeWindow(TopLevel("TFirst", Bounds(100, 100, 300, 200)));
  HWND child = MakeWindow(Child(first, Bounds(20, 20, 80, 40), FocusOnPress));
  HWND second = MakeWindow(TopLevel("TSecond", Bounds(600, 100, 300, 200)));
  // The second window was made last and so holds the activation. Running the queue before the
  // recorders exist keeps the messages of that start out of the traces.
  ProcessMessages();
  ASSERT_EQ(GetActiveWindow(), second);
  MessageRecorder firstTrace(first);
  MessageRecorder secondTrace(second);
  MessageRecorder childTrace(child);

  InputClick(MouseButton::Left, CenterOf(child));
  ProcessMessages();

  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_TRUE(ApplicationIsActive());
  // The loser is told in three steps: its caption is redrawn as inactive, then it is deactivated,
  // and only then does it lose the focus.
  EXPECT_THAT(Only(secondTrace, {WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS}),
              ElementsAre(WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS));
  // Activation first gives the focus to the top-level window itself. The child's procedure then
  // takes it on the press, which is why the same window sees WM_SETFOCUS followed by WM_KILLFOCUS.
  EXPECT_THAT(Only(firstTrace, {WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS}),
              ElementsAre(WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS));
  const auto activate = std::find_if(firstTrace.Messages().begin(), firstTrace.Messages().end(),
                                     [](const RecordedMessage& m) { return m.message == WM_ACTIVATE; });
  // The low word of wParam tells a click from other ways of activating, and lParam names the
  // window that lost the activation.
  EXPECT_EQ(LOWORD(activate->wParam), static_cast<int>(WA_CLICKACTIVE));
  EXPECT_EQ(activate->lParam, reinterpret_cast<LPARAM>(second));
  // Five kinds make six messages here, because the cursor is asked for before the press and again
  // before the release.
  EXPECT_THAT(Only(childTrace, {WM_MOUSEACTIVATE, WM_SETCURSOR, WM_LBUTTONDOWN, WM_SETFOCUS, WM_LBUTTONUP}),
              ElementsAre(WM_MOUSEACTIVATE, WM_SETCURSOR, WM_LBUTTONDOWN, WM_SETFOCUS, WM_SETCURSOR, WM_LBUTTONUP));
  // The focus message names the window that lost the focus.
  const auto setFocus = std::find_if(childTrace.Messages().begin(), childTrace.Messages().end(),
                                     [](const RecordedMessage& m) { return m.message == WM_SETFOCUS; });
  EXPECT_EQ(setFocus->wParam, reinterpret_cast<WPARAM>(first));
}

TEST_F(Activation, AClickOnANoActivateWindowLeavesActivationAlone) {
  HWND main = MakeWindow(TopLevel("TMain", Bounds(100, 100, 300, 200)));
  HWND popup = MakeWindow(TopLevel("TPopup", Bounds(500, 100, 100, 100), [](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // MA_NOACTIVATE refuses the activation but keeps the click, so press and release must still
    // arrive.
    return m == WM_MOUSEACTIVATE ? MA_NOACTIVATE : DefWindowProc(w, m, wp, lp);
  }));
  // Showing the popup may have activated it, so the main window is made active again before the
  // click.
  SetActiveWindow(main);
  ProcessMessages();
  MessageRecorder popupTrace(popup);

  InputClick(MouseButton::Left, CenterOf(popup));
  ProcessMessages();

  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_THAT(Only(popupTrace, {WM_MOUSEACTIVATE, WM_ACTIVATE, WM_LBUTTONDOWN, WM_LBUTTONUP}),
              ElementsAre(WM_MOUSEACTIVATE, WM_LBUTTONDOWN, WM_LBUTTONUP));
}

TEST_F(Activation, ActivatingAnotherApplicationTellsEveryWindow) {
  HWND main = MakeWindow(TopLevel("TMain", Bounds(100, 100, 300, 200)));
  HWND other = MakeWindow(TopLevel("TOther", Bounds(500, 100, 300, 200)));
  SetActiveWindow(main);
  MessageRecorder mainTrace(main);
  MessageRecorder otherTrace(other);
  SetApplicationActive(false);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  // There is no ProcessMessages() between the change and the checks: these messages have to be
  // sent directly, not queued. The active window is deactivated first and hears about the
  // application second.
  EXPECT_THAT(Only(mainTrace, {WM_ACTIVATE, WM_ACTIVATEAPP}), ElementsAre(WM_ACTIVATE, WM_ACTIVATEAPP));
  // The unfiltered list shows that an inactive window gets this one message and nothing else. Its
  // wParam of 0 means that the application is going inactive.
  EXPECT_THAT(otherTrace.Numbers(), ElementsAre(WM_ACTIVATEAPP));
  EXPECT_EQ(otherTrace.Messages()[0].wParam, 0u);
}

// The active window going away, hidden or destroyed, hands the activation to its owner, else to another shown
// window; a window that was not active changes nothing.
TEST_F(Activation, HidingOrDestroyingTheActiveWindowActivatesAnother) {
  struct Case {
    const char* name;
    bool owned;    // the leaving window is owned by the first window
    bool active;   // the leaving window is the active one
    bool destroy;  // destroyed, else hidden
  };
  // In the owned rows the other window is shown as well and was made after the owner, so
  // activating the owner proves that ownership goes before stacking order. In the inactive rows
  // the other window is active from the start and must simply stay so.
  const Case cases[] = {
      {"hidden, owned", true, true, false},         {"hidden, not owned", false, true, false},
      {"destroyed, owned", true, true, true},       {"destroyed, not owned", false, true, true},
      {"hidden while inactive", false, false, false}, {"destroyed while inactive", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND owner = MakeWindow(TopLevel("TOwner", Bounds(100, 100, 300, 200)));
    HWND other = MakeWindow(TopLevel("TOther", Bounds(500, 100, 300, 200)));
    WindowParams params = TopLevel("TLeaving", Bounds(200, 400, 200, 100));
    if (c.owned) params.owner = owner;
    HWND leaving = MakeWindow(params);
    SetActiveWindow(c.active ? leaving : other);
    ProcessMessages();
    ASSERT_EQ(GetActiveWindow(), c.active ? leaving : other);

    if (c.destroy) {
      DestroyWindow(leaving);
    } else {
      ShowWindow(leaving, SW_HIDE);
    }
    ProcessMessages();

    // Without an owner the first shown top-level window takes it: the other one, made later, stands above.
    EXPECT_EQ(GetActiveWindow(), c.owned ? owner : other);
    // A hidden window still exists and has to go before the next row makes its own three; a
    // destroyed one is already gone.
    if (!c.destroy) DestroyWindow(leaving);
    DestroyWindow(other);
    DestroyWindow(owner);
  }
}

using Capture = WinsysTest;

TEST_F(Capture, KeepsMouseMessagesFlowingToTheCapturingWindowOutsideItsBounds) {
  HWND window = MakeWindow(TopLevel("TDrag", Bounds(100, 100, 200, 100), [](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Capture is taken inside the press and given up inside the release, so WM_CAPTURECHANGED is
    // sent while WM_LBUTTONUP is being handled and stands after it in the trace.
    if (m == WM_LBUTTONDOWN) SetCapture(w);
    if (m == WM_LBUTTONUP) ReleaseCapture();
    return DefWindowProc(w, m, wp, lp);
  }));
  HWND other = MakeWindow(TopLevel("TOther", Bounds(500, 500, 200, 200)));
  ProcessMessages();
  MessageRecorder trace(window);
  MessageRecorder otherTrace(other);

  // The press is inside the first window, while (600, 600) lies in the middle of the other one,
  // which would get the move and the release if there were no capture.
  InputMouseDown(MouseButton::Left, {150, 150});
  InputMouseMove({600, 600});
  InputMouseUp(MouseButton::Left, {600, 600});
  ProcessMessages();

  EXPECT_THAT(Only(trace, {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_CAPTURECHANGED}),
              ElementsAre(WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_CAPTURECHANGED));
  // Captured moves keep the client coordinates of the capturing window even beyond its edges, so
  // the expected point is larger than its client area. MK_LBUTTON in wParam shows the button still
  // held.
  TPoint client{600, 600};
  ScreenToClient(window, client);
  const auto move = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                 [](const RecordedMessage& m) { return m.message == WM_MOUSEMOVE; });
  EXPECT_EQ(LParamToPoint(move->lParam), client);
  EXPECT_EQ(move->wParam, MK_LBUTTON);
  // The window under the cursor isn't even asked for a hit test or a cursor while another one
  // holds the capture.
  EXPECT_THAT(Only(otherTrace, {WM_MOUSEMOVE, WM_LBUTTONUP, WM_SETCURSOR, WM_NCHITTEST}), ElementsAre());
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Capture, ASecondCaptureElsewhereTellsTheFirstOwner) {
  HWND first = MakeWindow(TopLevel("TFirst", Bounds(100, 100, 200, 100)));
  HWND second = MakeWindow(TopLevel("TSecond", Bounds(400, 100, 200, 100)));
  MessageRecorder trace(first);
  // SetCapture returns the previous holder: none at first, then the first window.
  EXPECT_EQ(SetCapture(first), nullptr);
  EXPECT_EQ(SetCapture(second), first);
  // Exactly one message arrives, sent at once without running the queue. Taking the capture told
  // the first window nothing; losing it does, and lParam names the new holder.
  ASSERT_THAT(trace.Numbers(), ElementsAre(WM_CAPTURECHANGED));
  EXPECT_EQ(trace.Messages()[0].lParam, reinterpret_cast<LPARAM>(second));
  EXPECT_EQ(GetCapture(), second);
  // Destroying the capture window releases it.
  DestroyWindow(second);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Capture, APeekedClickIsRoutedAgainWhenTheCaptureChangesBeforeItIsTaken) {
  HWND menu = MakeWindow(TopLevel("TMenu", Bounds(100, 100, 100, 100)));
  HWND other = MakeWindow(TopLevel("TOther", Bounds(400, 100, 200, 100)));
  ProcessMessages();
  MessageRecorder menuTrace(menu);
  MessageRecorder otherTrace(other);
  struct Case {
    const char* name;
    bool destroyCapture;
  };
  for (const Case c : {Case{"released", false}, Case{"capture window destroyed", true}}) {
    SCOPED_TRACE(c.name);
    // The row that destroys its holder uses a window of its own, so that the menu window and its
    // recorder live on to the final checks.
    HWND holder = c.destroyCapture ? CreateWindow({"THolder", "", nullptr, nullptr, {}}) : menu;
    SetCapture(holder);
    // The point is inside the other window, which is where the press belongs once nothing holds
    // the capture.
    InputMouseDown(MouseButton::Left, {450, 150});
    TMsg peeked;
    // PM_NOREMOVE looks at the press and leaves it queued. It is addressed to the holder at this
    // moment, but that answer must not be stored with the message, as the capture goes away before
    // the press is taken.
    ASSERT_TRUE(PeekMessage(peeked, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(peeked.hwnd, holder);
    if (c.destroyCapture)
      DestroyWindow(holder);
    else
      ReleaseCapture();
    TMsg taken;
    // The filter lets only WM_LBUTTONDOWN through. The other window's class doesn't ask for double
    // clicks, so the press of the second row, at the same point as the first, still comes under
    // this number.
    ASSERT_TRUE(PeekMessage(taken, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(taken.hwnd, other);
    // The coordinates must be worked out again together with the target, otherwise the new window
    // would get a point relative to the old holder.
    TPoint client{450, 150};
    ScreenToClient(other, client);
    EXPECT_EQ(LParamToPoint(taken.lParam), client);
    InputMouseUp(MouseButton::Left, {450, 150});
    ProcessMessages();
  }
  // The menu window was named by the first peek but never received the message, because peeking
  // doesn't dispatch.
  EXPECT_THAT(Only(menuTrace, {WM_LBUTTONDOWN, WM_LBUTTONUP}), ElementsAre());
  // The releases are dispatched by ProcessMessages(), one for each row. The presses were taken by
  // hand and never dispatched.
  EXPECT_THAT(Only(otherTrace, {WM_LBUTTONUP}), ElementsAre(WM_LBUTTONUP, WM_LBUTTONUP));
}

TEST_F(Capture, ReparentingKeepsTheHandleTheCaptureAndARunningDragLoop) {
  HWND left = MakeWindow(TopLevel("TLeft", Bounds(0, 0, 300, 300)));
  HWND right = MakeWindow(TopLevel("TRight", Bounds(400, 0, 300, 300)));
  int movesSeen = 0;
  HWND dragged = nullptr;
  // The return type is spelled out because one path returns the result of DefWindowProc() and the
  // other a plain 0, which would not deduce to one type.
  dragged = MakeWindow(Child(left, Bounds(10, 10, 50, 50), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m != WM_LBUTTONDOWN) return DefWindowProc(w, m, wp, lp);
    // A drag loop of its own, as toolbars run them: it moves the window to another parent on the first move.
    SetCapture(w);
    TMsg msg;
    // This loop runs inside the dispatch of the press, and the moves and the release are already
    // queued by then, so GetMessage() has something to return. It ends when the capture is lost,
    // on a false return or at the release.
    while (GetCapture() == w && GetMessage(msg)) {
      if (msg.message == WM_MOUSEMOVE && msg.hwnd == w) {
        // Only the first move changes the parent. The second is counted only if the window still
        // has the same handle and still holds the capture, so the total of 2 proves that both
        // outlived SetParent().
        if (++movesSeen == 1) SetParent(w, right);
        continue;
      }
      if (msg.message == WM_LBUTTONUP) break;
      DispatchMessage(msg);
    }
    ReleaseCapture();
    return 0;
  }));
  ProcessMessages();

  InputMouseDown(MouseButton::Left, CenterOf(dragged));
  // Both moves are queued before either is read, and both must reach the loop as separate
  // messages.
  InputMouseMove({200, 60});
  InputMouseMove({450, 60});
  InputMouseUp(MouseButton::Left, {450, 60});
  ProcessMessages();

  EXPECT_TRUE(IsWindow(dragged));
  EXPECT_EQ(GetParent(dragged), right);
  EXPECT_TRUE(IsChild(right, dragged));
  EXPECT_FALSE(IsChild(left, dragged));
  EXPECT_EQ(movesSeen, 2);
  EXPECT_EQ(GetCapture(), nullptr);
  // Its rectangle numbers now count from the new parent.
  TRect r;
  GetWindowRect(dragged, r);
  // The child keeps its offset of (10, 10) and its size of 50 x 50; only the origin changes, from
  // the left window's client area to the right one's.
  TPoint corner{10, 10};
  ClientToScreen(right, corner);
  EXPECT_EQ(r, Bounds(corner.X, corner.Y, 50, 50));
}

using DoubleClicks = WinsysTest;

TEST_F(DoubleClicks, ArriveOnlyForClassesThatAskAndOnlyCloseInTimeAndPlace) {
  struct Case {
    const char* name;
    DWORD classStyle;
    int delayMs;
    int dx;
    UINT second;
  };
  // The rows bracket both limits, which are inclusive: 500 ms and 2 pixels still make a double
  // click, 501 ms and 3 pixels make two single ones. The second row meets both limits and fails on
  // the class style alone.
  const Case cases[] = {
      {"asks", CS_DBLCLKS, 100, 0, WM_LBUTTONDBLCLK},
      {"does not ask", 0, 100, 0, WM_LBUTTONDOWN},
      {"too late", CS_DBLCLKS, 501, 0, WM_LBUTTONDOWN},
      {"just in time", CS_DBLCLKS, 500, 0, WM_LBUTTONDBLCLK},
      {"too far", CS_DBLCLKS, 100, 3, WM_LBUTTONDOWN},
      {"near enough", CS_DBLCLKS, 100, 2, WM_LBUTTONDBLCLK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row clicks at the same point, so the clicks of the row before must not pair with its
    // first one.
    ResetInput();
    WindowParams params = TopLevel("TClicks", Bounds(100, 100, 200, 200));
    params.classStyle = c.classStyle;
    HWND window = MakeWindow(params);
    ProcessMessages();
    MessageRecorder trace(window);
    InputClick(MouseButton::Left, {150, 150});
    ProcessMessages();
    // Time is the fixture's clock, so the delay between the two clicks is exact and costs no
    // waiting.
    clock.Advance(c.delayMs);
    InputClick(MouseButton::Left, {150 + c.dx, 150});
    ProcessMessages();
    EXPECT_THAT(Only(trace, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}), ElementsAre(WM_LBUTTONDOWN, c.second));
    DestroyWindow(window);
  }
}

TEST_F(DoubleClicks, AThirdClickStartsOverAndTheCaptionAlwaysGetsThem) {
  // This class has no CS_DBLCLKS. The caption reports double clicks all the same, since the style
  // governs the client area only.
  HWND window = MakeWindow(TopLevel("TClicks", Bounds(100, 100, 200, 200)));
  ProcessMessages();
  MessageRecorder trace(window);
  const TPoint caption{150, 108};
  for (int i = 0; i < 3; ++i) InputClick(MouseButton::Left, caption);
  ProcessMessages();
  // The second click completes a pair and uses it up. The third, though as close in time and
  // place, starts a new one and comes as a plain press.
  EXPECT_THAT(Only(trace, {WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK}),
              ElementsAre(WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK, WM_NCLBUTTONDOWN));
  const auto down = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                 [](const RecordedMessage& m) { return m.message == WM_NCLBUTTONDOWN; });
  EXPECT_EQ(down->wParam, static_cast<WPARAM>(HTCAPTION));
  // Non-client mouse messages carry screen coordinates, so the point is compared without
  // ScreenToClient().
  EXPECT_EQ(LParamToPoint(down->lParam), caption);
}

using Keyboard = WinsysTest;

TEST_F(Keyboard, AltAloneAndF10GiveTheKeyMenuCommandAndSystemCharactersCarryTheirCharacter) {
  struct Case {
    const char* name;
    // Key 0 stands for a left click on the child, which lets one list mix keys with a mouse click.
    std::vector<std::pair<int, bool>> keys;  // (key, down)
    std::vector<WPARAM> commands;
    std::vector<LPARAM> characters;
  };
  // A lone Alt or F10 gives the command with character 0. Alt with F gives it once with a
  // lower-case f, as Shift is up, and the later release of Alt must not add a second one. A click
  // while Alt is down cancels the menu.
  const Case cases[] = {
      {"Alt tapped", {{VK_MENU, true}, {VK_MENU, false}}, {SC_KEYMENU}, {0}},
      {"F10", {{VK_F10, true}, {VK_F10, false}}, {SC_KEYMENU}, {0}},
      {"Alt with a letter", {{VK_MENU, true}, {'F', true}, {'F', false}, {VK_MENU, false}}, {SC_KEYMENU}, {'f'}},
      {"Alt with a click between", {{VK_MENU, true}, {0, true}, {VK_MENU, false}}, {}, {}},
      {"Shift F10", {{VK_SHIFT, true}, {VK_F10, true}, {VK_F10, false}, {VK_SHIFT, false}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInput();
    std::vector<WPARAM> commands;
    std::vector<LPARAM> characters;
    int contextMenus = 0;
    HWND top = MakeWindow(TopLevel("TForm", Bounds(100, 100, 300, 200), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      // The low four bits of a WM_SYSCOMMAND value belong to the system and are masked off before
      // comparing. Returning 0 here keeps the default handling from acting on the command.
      if (m == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_KEYMENU) {
        commands.push_back(wp);
        characters.push_back(lp);
        return LRESULT{0};
      }
      if (m == WM_CONTEXTMENU) ++contextMenus;
      return DefWindowProc(w, m, wp, lp);
    }));
    // The keys go to this focused child, while the command is expected at the top-level window, so
    // the default handling has to carry it up.
    HWND edit = MakeWindow(Child(top, Bounds(10, 10, 100, 20)));
    SetFocus(edit);
    ProcessMessages();
    for (auto [key, down] : c.keys) {
      if (key == 0) InputClick(MouseButton::Left, CenterOf(edit));
      else if (down) InputKeyDown(key);
      else InputKeyUp(key);
    }
    ProcessMessages();
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(characters, c.characters);
    // Shift+F10 is the keyboard's way to ask for a context menu and must not count as a lone F10.
    EXPECT_EQ(contextMenus, std::string(c.name) == "Shift F10" ? 1 : 0);
    DestroyWindow(top);
  }
}

// The owner of a modal form is disabled: a key for a control of it that has the focus (typed ahead before the form
// came, or with the focus put back there, as a restored window does) reaches nobody, with or without Alt; enabled
// again, it takes keys.
TEST_F(Keyboard, AWindowAModalFormDisabledTakesNoKeys) {
  std::vector<UINT> got;
  HWND owner = MakeWindow(TopLevel("TForm", Bounds(100, 100, 300, 200)));
  HWND grid = MakeWindow(Child(owner, Bounds(10, 10, 100, 20), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // The range covers key, character and system key messages, so a key that slips through in
    // another form with Alt down is caught too.
    if (m >= WM_KEYFIRST && m <= WM_KEYLAST) got.push_back(m);
    return DefWindowProc(w, m, wp, lp);
  }));
  SetFocus(grid);
  ProcessMessages();
  InputKey(VK_RETURN);
  // Only the owner is disabled; the grid's own enabled state isn't touched. A check of the focused
  // window alone would let the keys through, so its parents count as well.
  EnableWindow(owner, false);
  SetFocus(grid);
  InputKey(VK_ESCAPE);
  InputKeyDown(VK_MENU);
  InputKey(VK_ESCAPE);
  InputKeyUp(VK_MENU);
  ProcessMessages();
  EXPECT_THAT(got, ::testing::IsEmpty());
  // The focus isn't set again here: it has to have stayed with the grid while its owner was
  // disabled. Escape also makes a character, hence three messages for one key.
  EnableWindow(owner, true);
  InputKey(VK_ESCAPE);
  ProcessMessages();
  EXPECT_THAT(got, ElementsAre(static_cast<UINT>(WM_KEYDOWN), static_cast<UINT>(WM_CHAR), static_cast<UINT>(WM_KEYUP)));
}

TEST_F(Keyboard, KeyboardCuesStartHiddenAfterTheMouseShownAfterKeysAndAltShowsThem) {
  HWND window = MakeWindow(TopLevel("TCues", Bounds(100, 100, 200, 100)));
  ProcessMessages();
  SetFocus(window);
  // UIS_INITIALIZE makes the window take its cue state from the kind of input that came last. The
  // query then returns just the accelerator bit: set means hidden, 0 means shown.
  const auto initialize = [window] {
    SendMessage(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, 0), 0);
    return SendMessage(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL;
  };
  InputClick(MouseButton::Left, CenterOf(window));
  ProcessMessages();
  EXPECT_EQ(initialize(), UISF_HIDEACCEL);
  InputKey(VK_DOWN);
  ProcessMessages();
  EXPECT_EQ(initialize(), 0);
  InputClick(MouseButton::Left, CenterOf(window));
  ProcessMessages();
  // The Alt check means something only if the cues are hidden at this point, so a failure here
  // ends the test.
  ASSERT_EQ(initialize(), UISF_HIDEACCEL);
  InputKey(VK_MENU);
  ProcessMessages();
  // The state is read without initialize(), which would work it out anew; Alt itself has to have
  // cleared the hidden flag.
  EXPECT_EQ(SendMessage(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL, 0);
  // A child answers for its top-level window.
  HWND child = MakeWindow(Child(window, Bounds(0, 0, 10, 10)));
  SendMessage(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEACCEL), 0);
  EXPECT_EQ(SendMessage(child, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL, UISF_HIDEACCEL);
}

TEST_F(Keyboard, KeysTranslateToWindows1252CharactersAndKeepTheirState) {
  std::string typed;
  std::vector<bool> shiftSeen;
  HWND top = MakeWindow(TopLevel("TForm", Bounds(100, 100, 300, 200), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CHAR) typed.push_back(static_cast<char>(wp));
    // A negative key state means down. The message is read only after all the typing is queued,
    // when Shift has already been released, so seeing it down proves that the state belongs to the
    // message being handled and not to the latest input.
    if (m == WM_KEYDOWN && wp == 'B') shiftSeen.push_back(GetKeyState(VK_SHIFT) < 0);
    return DefWindowProc(w, m, wp, lp);
  }));
  SetFocus(top);
  InputText("aB1! \xE9");
  InputKeyDown(VK_CONTROL);
  InputKey('C');
  InputKeyUp(VK_CONTROL);
  ProcessMessages();
  // The last character comes from Ctrl+C: a letter with Control gives its place in the alphabet, 3
  // for C.
  EXPECT_EQ(typed, "aB1! \xE9\x03");
  EXPECT_EQ(shiftSeen, std::vector<bool>{true});
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  KeyboardState keys;
  GetKeyboardState(keys);
  // The high bit marks a key as down. SetKeyboardState() takes a whole table, so the current one
  // is read first to keep the other keys as they are.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
}

// The display reports the keys held when the focus comes back: a key whose release went elsewhere (Alt of an
// Alt+Tab) is up again without a key message, so the next keys are plain keys; a key it says is held is down.
TEST_F(Keyboard, TheKeysTheDisplayReportsHeldReplaceTheKeysWhoseReleaseWentElsewhere) {
  struct Case {
    const char* name;
    int before;               // the key that went down before the focus left
    std::vector<int> held;    // what the display reports at its return
    UINT f1;                  // the message of the F1 that follows
    bool controlDown;         // at that F1
  };
  // A held Alt turns F1 into WM_SYSKEYDOWN, while a held Control leaves it WM_KEYDOWN and shows
  // only in the key state. A 0 in the second column means that no key went down beforehand.
  const Case cases[] = {
      {"Alt released elsewhere", VK_MENU, {}, WM_KEYDOWN, false},
      {"Control released elsewhere", VK_CONTROL, {}, WM_KEYDOWN, false},
      {"Alt still held", VK_MENU, {VK_MENU}, WM_SYSKEYDOWN, false},
      {"Control pressed elsewhere", 0, {VK_CONTROL}, WM_KEYDOWN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInput();
    std::vector<WPARAM> commands;
    std::vector<std::pair<UINT, bool>> f1;
    HWND top = MakeWindow(TopLevel("TForm", Bounds(100, 100, 300, 200), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_SYSCOMMAND) {
        commands.push_back(wp);
        return LRESULT{0};
      }
      // The state of Control is read while F1 is being handled, together with the message number,
      // so each row checks both at the same moment.
      if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN) && wp == VK_F1) f1.emplace_back(m, GetKeyState(VK_CONTROL) < 0);
      return DefWindowProc(w, m, wp, lp);
    }));
    SetFocus(top);
    ProcessMessages();
    if (c.before != 0) InputKeyDown(c.before);
    const std::vector<int> held = c.held;
    // The report replaces the held keys: Alt missing from the list goes up, and Control in the
    // list goes down although no press of it was ever injected.
    InputKeysHeld(held);
    InputKey(VK_F1);
    ProcessMessages();
    EXPECT_THAT(f1, ElementsAre(std::pair<UINT, bool>{c.f1, c.controlDown}));
    EXPECT_EQ(GetKeyState(VK_MENU) < 0, c.held == std::vector<int>{VK_MENU});
    // Alt ended by the report opens no menu, now or at the next release of another key.
    InputKeyUp(VK_F1);
    ProcessMessages();
    EXPECT_THAT(commands, ::testing::IsEmpty());
    DestroyWindow(top);
  }
}

TEST_F(Keyboard, ContextMenusComeFromTheRightButtonReleaseAndTheApplicationKey) {
  std::vector<LPARAM> menus;
  HWND top = MakeWindow(TopLevel("TForm", Bounds(100, 100, 300, 200), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CONTEXTMENU) menus.push_back(lp);
    return DefWindowProc(w, m, wp, lp);
  }));
  HWND child = MakeWindow(Child(top, Bounds(10, 10, 100, 50)));
  SetFocus(child);
  ProcessMessages();
  // The menu is asked for at the release of the right button, with the screen point of the click.
  // The application key follows through the focused child.
  InputClick(MouseButton::Right, {130, 140});
  InputKey(VK_APPS);
  ProcessMessages();
  // The child passes both on to its parent; the keyboard one has no position.
  EXPECT_EQ(menus, (std::vector<LPARAM>{PointToLParam({130, 140}), -1}));
}

using MouseLeave = WinsysTest;

TEST_F(MouseLeave, TrackingPostsOneLeaveWhenTheCursorGoesElsewhere) {
  HWND window = nullptr;
  window = MakeWindow(TopLevel("TTrack", Bounds(100, 100, 200, 200), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_MOUSEMOVE) {
      // A request is made again at each client move, yet repeated requests for the same window
      // must still end in a single leave.
      TRACKMOUSEEVENT track{TME_LEAVE, w, 0};
      TrackMouseEvent(track);
    }
    return DefWindowProc(w, m, wp, lp);
  }));
  ProcessMessages();
  MessageRecorder trace(window);
  InputMouseMove({150, 150});
  InputMouseMove({160, 150});
  // The caption isn't client area, and WM_NCMOUSEMOVE doesn't ask for tracking again. The further
  // move to (900, 900) therefore has no new request to answer and adds no second leave.
  InputMouseMove({150, 105});  // over the caption
  InputMouseMove({900, 900});
  ProcessMessages();
  EXPECT_THAT(Only(trace, {WM_MOUSEMOVE, WM_NCMOUSEMOVE, WM_MOUSELEAVE}),
              ElementsAre(WM_MOUSEMOVE, WM_MOUSEMOVE, WM_NCMOUSEMOVE, WM_MOUSELEAVE));
}

using MouseHover = WinsysTest;

// A window asking for hover and leave tracking of the given area at each mouse move there.
WNDPROC Tracking(DWORD flags) {
  // The flags are captured by value because the returned procedure runs long after this function
  // has ended.
  return [flags](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    const bool nonClient = (flags & TME_NONCLIENT) != 0;
    if (m == (nonClient ? WM_NCMOUSEMOVE : WM_MOUSEMOVE)) {
      // The request is repeated at each move in the area, so the hover tests also show that asking
      // again doesn't restart a hover that is still running.
      TRACKMOUSEEVENT track{flags, w, HOVER_DEFAULT};
      TrackMouseEvent(track);
    }
    return DefWindowProc(w, m, wp, lp);
  };
}

TEST_F(MouseHover, HoverComesWhenTheCursorRestsForTheHoverTimeAndOnlyOnce) {
  HWND window = MakeWindow(TopLevel("THover", Bounds(100, 100, 200, 200), Tracking(TME_HOVER | TME_LEAVE)));
  ProcessMessages();
  MessageRecorder trace(window);
  InputMouseMove({150, 150});
  ProcessMessages();
  Advance(300);
  InputMouseMove({151, 151});  // inside the hover rectangle: the time goes on
  ProcessMessages();
  // With the 300 ms before the small move this makes 399, one short of the default hover time of
  // 400. The next step of 1 ms completes it, and Advance() delivers what falls due.
  Advance(99);
  EXPECT_THAT(Only(trace, {WM_MOUSEHOVER}), ElementsAre());
  Advance(1);
  ASSERT_THAT(Only(trace, {WM_MOUSEHOVER}), ElementsAre(WM_MOUSEHOVER));
  const auto hover = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                  [](const RecordedMessage& m) { return m.message == WM_MOUSEHOVER; });
  // The hover reports where the cursor rests now, (151, 151), and not where the time began.
  TPoint client{151, 151};
  ScreenToClient(window, client);
  EXPECT_EQ(LParamToPoint(hover->lParam), client);
  // A hover uses up its request. Without another move nothing asks again, however long the cursor
  // rests.
  Advance(2000);
  EXPECT_THAT(Only(trace, {WM_MOUSEHOVER}), ElementsAre(WM_MOUSEHOVER));
  TRACKMOUSEEVENT query{TME_QUERY, nullptr, 0};
  TrackMouseEvent(query);
  // The query fills in what is still pending: the hover part is gone after it fired, and the leave
  // part stays.
  EXPECT_EQ(query.dwFlags, TME_LEAVE);
  EXPECT_EQ(query.hwndTrack, window);

  // A move out of the hover rectangle starts the time again; leaving the window stops everything.
  trace.Clear();
  InputMouseMove({180, 180});
  ProcessMessages();
  // Both waits are 300 ms, under the 400 needed. Together they would be enough, so no hover shows
  // that the 10 pixel move started the time again.
  Advance(300);
  InputMouseMove({190, 180});
  ProcessMessages();
  Advance(300);
  InputMouseMove({900, 900});
  ProcessMessages();
  Advance(2000);
  EXPECT_THAT(Only(trace, {WM_MOUSEHOVER, WM_MOUSELEAVE}), ElementsAre(WM_MOUSELEAVE));
}

TEST_F(MouseHover, TheNonClientFormsCarryTheHitCodeAndScreenPoint) {
  HWND window = MakeWindow(TopLevel("THover", Bounds(100, 100, 200, 200),
                                    Tracking(TME_HOVER | TME_LEAVE | TME_NONCLIENT)));
  ProcessMessages();
  MessageRecorder trace(window);
  InputMouseMove({150, 105});  // the caption
  ProcessMessages();
  Advance(400);
  // This move ends the non-client tracking. The procedure asks only at WM_NCMOUSEMOVE, so the long
  // rest over the client area gives no client hover.
  InputMouseMove({150, 150});  // the client area: the non-client area is left
  ProcessMessages();
  Advance(2000);
  EXPECT_THAT(Only(trace, {WM_NCMOUSEHOVER, WM_NCMOUSELEAVE, WM_MOUSEHOVER, WM_MOUSELEAVE}),
              ElementsAre(WM_NCMOUSEHOVER, WM_NCMOUSELEAVE));
  const auto hover = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                  [](const RecordedMessage& m) { return m.message == WM_NCMOUSEHOVER; });
  EXPECT_EQ(hover->wParam, static_cast<WPARAM>(HTCAPTION));
  // The non-client hover carries a screen point, as the other non-client mouse messages do.
  EXPECT_EQ(LParamToPoint(hover->lParam), (TPoint{150, 105}));
}

TEST_F(MouseHover, CancellingStopsOnlyTheKindsNamed) {
  HWND window = MakeWindow(TopLevel("THover", Bounds(100, 100, 200, 200)));
  ProcessMessages();
  MessageRecorder trace(window);
  InputMouseMove({150, 150});
  ProcessMessages();
  TRACKMOUSEEVENT track{TME_HOVER | TME_LEAVE, window, 50};
  ASSERT_TRUE(TrackMouseEvent(track));
  // Naming TME_HOVER alone leaves the leave request standing, which the move away then answers.
  TRACKMOUSEEVENT cancel{TME_CANCEL | TME_HOVER, window, 0};
  TrackMouseEvent(cancel);
  Advance(1000);
  InputMouseMove({900, 900});
  ProcessMessages();
  EXPECT_THAT(Only(trace, {WM_MOUSEHOVER, WM_MOUSELEAVE}), ElementsAre(WM_MOUSELEAVE));
  // Asking while the cursor is elsewhere gives the leave at once and no hover.
  trace.Clear();
  // The cursor is still at (900, 900) from the move before, outside the window.
  TrackMouseEvent(track);
  Advance(1000);
  EXPECT_THAT(Only(trace, {WM_MOUSEHOVER, WM_MOUSELEAVE}), ElementsAre(WM_MOUSELEAVE));
}

using CursorClip = WinsysTest;

TEST_F(CursorClip, PositionsStayInsideTheRectangleUntilTheCursorIsFreed) {
  HWND window = MakeWindow(TopLevel("TClip", Bounds(100, 100, 200, 100)));
  ProcessMessages();
  MessageRecorder trace(window);
  // The cursor starts at a point inside the later rectangle, so setting the clip doesn't have to
  // move it.
  InputMouseMove({150, 150});
  ProcessMessages();
  // Inside the client area, so that every position makes a client mouse message.
  const TRect clip = Bounds(120, 140, 50, 40);
  ASSERT_TRUE(ClipCursor(&clip));
  TRect got;
  ASSERT_TRUE(GetClipCursor(got));
  EXPECT_EQ(got, clip);
  struct Case {
    TPoint to;
    TPoint at;
  };
  // The right and bottom edges are exclusive: the rectangle spans 120 to 170 and 140 to 180, so
  // the furthest points are 169 and 179. Each axis is clamped by itself, which leaves the 160 in
  // {900, 160} as it was.
  const Case cases[] = {
      {{140, 150}, {140, 150}}, {{0, 0}, {120, 140}}, {{900, 160}, {169, 160}}, {{150, 900}, {150, 179}},
  };
  for (const Case& c : cases) {
    InputMouseMove(c.to);
    ProcessMessages();
    EXPECT_EQ(GetCursorPos(), c.at) << c.to.X << "," << c.to.Y;
    // The trace grows over all rows, so the search runs from the back to find the move of this
    // row.
    const auto last = std::find_if(trace.Messages().rbegin(), trace.Messages().rend(),
                                   [](const RecordedMessage& m) { return m.message == WM_MOUSEMOVE; });
    ASSERT_NE(last, trace.Messages().rend());
    TPoint client = c.at;
    ScreenToClient(window, client);
    EXPECT_EQ(LParamToPoint(last->lParam), client) << "the message carries the clipped point";
  }

  // A rectangle the cursor lies outside of brings it in at once.
  const TRect away = Bounds(400, 400, 10, 10);
  ClipCursor(&away);
  // The cursor was at (150, 179), left of and above the new rectangle, so it lands on the top left
  // corner, with no mouse input needed.
  EXPECT_EQ(GetCursorPos(), (TPoint{400, 400}));

  // A null rectangle frees the cursor. The clip then reads as the whole virtual screen, not as
  // empty.
  ASSERT_TRUE(ClipCursor(nullptr));
  GetClipCursor(got);
  EXPECT_EQ(got, VirtualScreenRect());
  InputMouseMove({900, 900});
  ProcessMessages();
  EXPECT_EQ(GetCursorPos(), (TPoint{900, 900}));
}

} // namespace
} // namespace qv::testing
