/*
 * Tests the toolbar's helper functions on real windows: telling the kind of docking, finding the
 * form a window belongs to, choosing a window to activate, forcing repaints and running the modal
 * loop of a close button. The last test covers the hook that updates floating windows when the
 * application or their form changes state. MessageRecorder shows which messages reached a window,
 * and simulated input drives the loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winsys/message_recorder.h"
#include "ui/toolbar/tests/dock_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using DockUtilities = DockTest;

TEST_F(DockUtilities, DockTypesFollowFloatingAndTheDocksPosition) {
  auto* bottom = MakeDock(form, "BottomDock", TTBDockPosition::dpBottom);
  auto* left = MakeDock(form, "LeftDock", TTBDockPosition::dpLeft);
  auto* right = MakeDock(form, "RightDock", TTBDockPosition::dpRight);
  struct Case {
    TTBDock* dock;
    bool floating;
    TTBDockType type;
  };
  // Floating is decided first: a window with a left dock that floats is dtFloating, and the dock's
  // position counts only when it does not float.
  const Case cases[] = {
      {nullptr, false, TTBDockType::dtNotDocked}, {nullptr, true, TTBDockType::dtFloating},
      {topDock, false, TTBDockType::dtTopBottom}, {bottom, false, TTBDockType::dtTopBottom},
      {left, false, TTBDockType::dtLeftRight},    {right, false, TTBDockType::dtLeftRight},
      {left, true, TTBDockType::dtFloating},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TBGetDockTypeOf(c.dock, c.floating), c.type) << (c.dock ? c.dock->Name() : "none") << c.floating;
  }
}

// A floating window's parent is its FloatParent and not the form, so the form cannot be found by
// looking at the direct parent alone.
TEST_F(DockUtilities, AFloatingWindowBelongsToTheFormItFloatsFor) {
  TestBar* bar = MakeBar(topDock);
  EXPECT_EQ(TBGetToolWindowParentForm(bar), form);
  bar->SetFloating(true);
  ASSERT_NE(bar->FloatParent(), nullptr);
  EXPECT_EQ(bar->Parent(), bar->FloatParent());
  EXPECT_EQ(TBGetToolWindowParentForm(bar), form);
  EXPECT_EQ(TBValidToolWindowParentForm(bar), form);

  TestBar orphan(nullptr, "Bar2");
  EXPECT_EQ(TBGetToolWindowParentForm(&orphan), nullptr);
  try {
    // Where the Get function returns null, this one throws and names the control.
    TBValidToolWindowParentForm(&orphan);
    FAIL() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), "Control 'Bar2' has no parent window");
  }
  EXPECT_THROW(orphan.SetFloating(true), EInvalidOperation);
  // The failed call has to leave the window as not floating, and not halfway between the two
  // states.
  EXPECT_FALSE(orphan.Floating());
}

TEST_F(DockUtilities, FindWindowToActivatePrefersANormalWindowAndSkipsTheUnfit) {
  // Hidden, so that the form itself is no candidate and the windows made below decide the result.
  form->Hide();
  const auto top = [this](DWORD style, DWORD exStyle) {
    WindowParams params;
    params.className = "TCandidate";
    params.style = WS_POPUP | style;
    params.exStyle = exStyle;
    params.bounds = Bounds(0, 0, 10, 10);
    return MakeWindow(params);
  };
  HWND topmost = top(WS_VISIBLE, WS_EX_TOPMOST);
  HWND hidden = top(0, 0);
  HWND disabled = top(WS_VISIBLE | WS_DISABLED, 0);
  HWND normal = top(WS_VISIBLE, 0);
  // Shown without being activated. The application's window is visible from here on and still must
  // not be chosen, as the last search, which finds nothing, confirms.
  ShowWindow(app->Handle(), SW_SHOWNA);
  (void)hidden;
  (void)disabled;
  // The normal window wins over the topmost one. With the normal one excluded by the argument, the
  // topmost is the fallback, and the hidden and disabled ones are not taken even when nothing else
  // is left.
  EXPECT_EQ(FindWindowToActivate(nullptr), normal);
  EXPECT_EQ(FindWindowToActivate(normal), topmost);
  ShowWindow(topmost, SW_HIDE);
  EXPECT_EQ(FindWindowToActivate(normal), nullptr);
  ShowWindow(app->Handle(), SW_HIDE);
}

TEST_F(DockUtilities, RecalcAndInvalidateReachFrameClientAndChildren) {
  TestBar* bar = MakeBar(topDock);
  MessageRecorder recorder(bar->Handle());
  RecalcNCArea(bar);
  EXPECT_THAT(Only(recorder, {WM_NCCALCSIZE}), ElementsAre(WM_NCCALCSIZE));

  // Clears what is still waiting to be painted, so that the update regions found next come from
  // InvalidateAll.
  ProcessMessages();
  InvalidateAll(topDock);
  TRect update{};
  EXPECT_TRUE(GetUpdateRect(topDock->Handle(), &update, false));
  EXPECT_TRUE(GetUpdateRect(bar->Handle(), &update, false));
  recorder.Clear();
  ProcessMessages();
  // The docked window's frame is repainted too, although InvalidateAll was called for the dock
  // that holds it.
  EXPECT_THAT(Only(recorder, {WM_NCPAINT}), ElementsAre(WM_NCPAINT));
}

// The loop reports true while the cursor is over the button and false when it leaves, and a last
// false when it ends. Its result is true when the left button is released over the close button.
TEST_F(DockUtilities, CloseButtonLoopFollowsTheCursorUntilTheRelease) {
  HWND window = form->Handle();
  const TRect button = Bounds(200, 200, 20, 20);
  const TPoint inside{210, 210}, outside{300, 300};
  struct Case {
    const char* name;
    std::function<void()> input;
    bool released;
    std::vector<bool> states;
  };
  // Released outside gives true, false, false: pressed at the start, left by the move, then the
  // closing report. Another press of the left button ends the loop as well, but does not count as
  // a release.
  const Case cases[] = {
      {"released over the button", [&] { InputMouseUp(MouseButton::Left, inside); }, true, {true, false}},
      {"released outside",
       [&] {
         InputMouseMove(outside);
         InputMouseUp(MouseButton::Left, outside);
       },
       false,
       {true, false, false}},
      {"out and back",
       [&] {
         InputMouseMove(outside);
         InputMouseMove(inside);
         InputMouseUp(MouseButton::Left, inside);
       },
       true,
       {true, false, true, false}},
      {"keys and other buttons dropped",
       [&] {
         InputKey('A');
         InputClick(MouseButton::Right, inside);
         InputMouseUp(MouseButton::Left, inside);
       },
       true,
       {true, false}},
      {"another press", [&] { InputMouseDown(MouseButton::Left, inside); }, false, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cursor has to be over the button before the loop starts, since the first state is
    // expected to be pressed.
    SetCursorPos(inside);
    ProcessMessages();
    MessageRecorder recorder(window);
    std::vector<bool> states;
    // The input comes once the loop has told the button its first state.
    const auto stateChanged = [&](bool pressed) {
      states.push_back(pressed);
      // CloseButtonLoop does not return until it ends, so the input has to be sent from inside its
      // callback, and just once.
      if (states.size() == 1) c.input();
    };
    EXPECT_EQ(CloseButtonLoop(window, button, stateChanged), c.released);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_THAT(Only(recorder, {WM_KEYDOWN, WM_RBUTTONDOWN, WM_RBUTTONUP}), ::testing::IsEmpty());
    // The case with another press leaves the left button down. Letting it go and handling the
    // messages gives the next case the same start.
    InputMouseUp(MouseButton::Left, inside);
    ProcessMessages();
  }
  // WM_QUIT ends the loop and is posted again for the loop outside.
  PostQuitMessage(7);
  EXPECT_FALSE(CloseButtonLoop(window, button, [](bool) {}));
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE) || msg.message == WM_QUIT);
  EXPECT_EQ(msg.message, WM_QUIT);
  // The exit code has to survive the reposting, or the outer loop would end the program with
  // another one.
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(DockUtilities, TheHookKeepsFloatingWindowsInStepWithTheApplicationAndTheirForms) {
  auto* other = CreateNewForm<TForm>(*app);
  other->SetBounds(650, 100, 300, 200);
  auto* otherDock = MakeDock(other, "OtherDock", TTBDockPosition::dpTop);
  other->Show();
  TestBar* mine = MakeBar(topDock, "Mine");
  TestBar* theirs = MakeBar(otherDock, "Theirs");
  mine->SetFloating(true);
  theirs->SetFloating(true);
  EXPECT_THAT(FloatingToolWindows(), ElementsAre(mine, theirs));
  // Which of the two floating windows were updated since the last look.
  const auto updated = [&] {
    std::vector<bool> result{mine->visibilityUpdates > 0, theirs->visibilityUpdates > 0};
    mine->visibilityUpdates = theirs->visibilityUpdates = 0;
    return result;
  };
  SetApplicationActive(true);
  updated();
  SetApplicationActive(false);
  EXPECT_EQ(updated(), (std::vector<bool>{true, true}));
  SetApplicationActive(true);
  updated();
  // Hiding or showing a form concerns the windows that float for it, so the other form's window
  // must not be updated.
  form->Hide();
  EXPECT_EQ(updated(), (std::vector<bool>{true, false}));
  form->Show();
  EXPECT_EQ(updated(), (std::vector<bool>{true, false}));
  other->Hide();
  EXPECT_EQ(updated(), (std::vector<bool>{false, true}));

  // The form's window goes: the floating window it owned survives, owned by the application window.
  HWND floating = mine->FloatParent()->Handle();
  EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtr(floating, GWLP_HWNDPARENT)), form->Handle());
  // Windows destroys owned windows together with their owner, so the floating window has to be
  // handed to the application's window before that happens. The same handle afterwards shows that
  // it was kept and not created again.
  DestroyWindow(form->Handle());
  EXPECT_TRUE(IsWindow(floating));
  EXPECT_EQ(mine->FloatParent()->Handle(), floating);
  EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtr(floating, GWLP_HWNDPARENT)), app->Handle());
}

} // namespace
} // namespace qv::testing
