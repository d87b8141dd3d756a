/*
 * Checks a dockable window as it moves between a dock, a floating parent and a plain place on the
 * form. The tests start with a bar in the top dock, drive it through its setters or through
 * messages, and then compare its own view of its placement with its real parent. The placement
 * tests share one check for this, which also requires that no hide bracket is left open. Others
 * cover what depends on the placement: the size of the frame, the work area, closing, deferred
 * arranging and the context menu.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winsys/message_recorder.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/tests/dock_fixture.h"

namespace qv::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Fixture that keeps the event log; a test fills it by calling Trace on its bar and clears it
// before each move it wants to look at.
class DockableWindow : public DockTest {
protected:
  // Hooks the four placement events so that they land in `events` in the order they fire. Calling
  // it after MakeBar keeps the first docking out of the log.
  void Trace(TestBar* bar) {
    bar->OnDockChanging = [this](TComponent*, bool floating, TTBDock* dock) {
      // Floating is tested first, so the dock is named only for a window that will not float.
      // Neither floating nor a dock means a plain child, logged as "changing form".
      events.push_back(std::string("changing ") + (floating ? "floating" : dock ? dock->Name() : "form"));
    };
    bar->OnRecreating = [this](TComponent*) { events.push_back("recreating"); };
    bar->OnRecreated = [this](TComponent*) { events.push_back("recreated"); };
    bar->OnDockChanged = [this](TComponent*) { events.push_back("changed"); };
  }
  // Placement matches the parent.
  static void ExpectPlacement(TestBar* bar, TTBDock* dock, bool floating) {
    EXPECT_EQ(bar->CurrentDock(), dock);
    EXPECT_EQ(bar->Docked(), dock != nullptr);
    EXPECT_EQ(bar->Floating(), floating);
    // A docked bar must be a child of its dock and a floating one a child of its floating parent.
    // A plain child may sit in any control, so its parent is for the caller to check.
    EXPECT_EQ(bar->Parent(), dock != nullptr ? static_cast<TWinControl*>(dock)
                             : floating ? bar->FloatParent() : bar->Parent());
    EXPECT_EQ(bar->HiddenCount(), 0);
  }
  std::vector<std::string> events;
};

TEST_F(DockableWindow, PlacementChangesKeepTheWindowItsCaptureAndFireTheEventsInOrder) {
  TestBar* bar = MakeBar(topDock);
  Trace(bar);
  HWND handle = bar->Handle();
  // Windows drops the capture when the capturing window is destroyed, so finding it unchanged
  // after each move shows that the window itself survived.
  SetCapture(handle);
  struct Case {
    const char* name;
    std::function<void()> move;
    TTBDock* dock;
    bool floating;
    TWinControl* parent;
  };
  // The moves run as a chain from the top dock: out to floating, back into the dock, then onto the
  // form. Their order matters, since each starts from the placement the last one left. The
  // floating case has a null parent because no floating parent exists yet when the table is built.
  const Case cases[] = {
      {"float", [&] { bar->SetFloating(true); }, nullptr, true, nullptr},
      {"dock", [&] { bar->SetCurrentDock(topDock); }, topDock, false, topDock},
      {"form child", [&] { bar->SetCurrentDock(nullptr); }, nullptr, false, form},
  };
  // Matched to the cases by index, so both lists must keep the same order and length.
  const char* const changing[] = {"changing floating", "changing TopDock", "changing form"};
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    events.clear();
    c.move();
    EXPECT_THAT(events, ElementsAre(changing[index], "recreating", "recreated", "changed"));
    ExpectPlacement(bar, c.dock, c.floating);
    // Asked for after the move, when the floating parent has been made.
    EXPECT_EQ(bar->Parent(), c.parent != nullptr ? c.parent : bar->FloatParent());
    EXPECT_EQ(bar->Handle(), handle);
    EXPECT_EQ(GetParent(handle), bar->Parent()->Handle());
    EXPECT_EQ(GetCapture(), handle);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(DockableWindow, AThrowingHandlerLeavesThePlacementMatchingTheParent) {
  TestBar* bar = MakeBar(topDock);
  auto* bottom = MakeDock(form, "BottomDock", TTBDockPosition::dpBottom);
  struct Case {
    const char* name;
    std::function<void()> arm;
    TTBDock* expectedDock;
  };
  // The first case must leave the bar in the top dock, because the second one starts from there.
  // The second throws when the bar has already changed docks, so the caller sees the exception and
  // still finds the bar in the new dock.
  const Case cases[] = {
      // Before the move: nothing changed.
      {"while hidden", [&] { bar->OnDockChangingHidden = [](TComponent*, bool, TTBDock*) { throw Exception("no"); }; },
       topDock},
      // After the move: the window is in the new dock.
      {"inserted into the dock",
       [&] { bottom->OnInsertRemoveBar = [](TComponent*, bool, TTBCustomDockableWindow*) { throw Exception("no"); }; },
       bottom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    EXPECT_THROW(bar->SetCurrentDock(bottom), Exception);
    ExpectPlacement(bar, c.expectedDock, false);
    // Both handlers are removed so that neither can throw again in the next case or in the moves
    // after the loop.
    bar->OnDockChangingHidden = nullptr;
    bottom->OnInsertRemoveBar = nullptr;
  }
  // Nothing is left half-open: the next moves work.
  bar->SetFloating(true);
  ExpectPlacement(bar, nullptr, true);
  bar->SetCurrentDock(topDock);
  ExpectPlacement(bar, topDock, false);
}

TEST_F(DockableWindow, FloatingParentsAreMadeOncePerFormAndReused) {
  TestBar* bar = MakeBar(topDock);
  bar->SetFloating(true);
  TTBFloatingWindowParent* parent = bar->FloatParent();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->ParentForm(), form);
  EXPECT_EQ(parent->DockableWindow(), bar);
  EXPECT_EQ(parent->Name().substr(0, 23), "NBFloatingWindowParent_");
  // The prefix takes 23 characters, which leaves 8 for the part that follows it.
  EXPECT_EQ(parent->Name().size(), 31u);
  // Floating a window that already floats must keep the same parent.
  bar->SetFloating(true);
  EXPECT_EQ(bar->FloatParent(), parent);

  // Docked, the floating parent is kept out of sight; floating again reuses it.
  bar->SetCurrentDock(topDock);
  EXPECT_EQ(bar->FloatParent(), parent);
  EXPECT_FALSE(IsWindowVisible(parent->Handle()));
  bar->SetFloating(true);
  EXPECT_EQ(bar->FloatParent(), parent);
  EXPECT_TRUE(IsWindowVisible(parent->Handle()));
  // The client area of the floating parent is the window less the floating non-client area.
  TPoint topLeft, bottomRight;
  bar->GetFloatingNCArea(topLeft, bottomRight);
  // The floating parent is measured from outside: the left and right frame widths plus the full
  // width of the bar, and the same for the height.
  EXPECT_EQ(parent->Width(), topLeft.X + bottomRight.X + bar->Width());
  EXPECT_EQ(parent->Height(), topLeft.Y + bottomRight.Y + bar->Height());
  EXPECT_EQ(topLeft.Y, GetSystemMetrics(SM_CYSIZEFRAME) + GetSystemMetrics(SM_CYSMCAPTION));

  // Floating for another form makes a new one.
  auto* other = CreateNewForm<TForm>(*app);
  other->SetBounds(650, 100, 300, 200);
  other->Show();
  // The bar becomes a child of the other form first, and the floating that follows is then tied to
  // that form.
  bar->SetParent(other);
  bar->SetFloating(true);
  EXPECT_NE(bar->FloatParent(), nullptr);
  EXPECT_EQ(bar->FloatParent()->ParentForm(), other);
}

TEST_F(DockableWindow, LastDockBringsAFloatingWindowBack) {
  auto* bottom = MakeDock(form, "BottomDock", TTBDockPosition::dpBottom);
  TestBar* bar = MakeBar(topDock);
  EXPECT_EQ(bar->LastDock(), topDock);
  bar->SetFloating(true);
  // The dock keeps a floating window that returns to it, without showing it.
  EXPECT_THAT(topDock->DockList(), Contains(bar));
  EXPECT_THAT(topDock->DockVisibleList(), Not(Contains(bar)));
  // Double-clicking switches the placement. A floating bar goes to its last dock, or to its
  // default dock if it has none, and a docked bar floats if its mode allows it.
  bar->DoubleClick();
  ExpectPlacement(bar, topDock, false);

  // Turning this off forgets the last dock at once, even though the bar is docked there at that
  // moment.
  bar->SetUseLastDock(false);
  EXPECT_EQ(bar->LastDock(), nullptr);
  bar->SetFloating(true);
  EXPECT_THAT(topDock->DockList(), Not(Contains(bar)));
  // Without a last dock, the default dock takes it at the start of its first row.
  bar->SetDefaultDock(bottom);
  // Row 3 is set beforehand so that the row 0 found after docking can only come from the docking
  // itself.
  bar->SetDockRow(3);
  bar->DoubleClick();
  ExpectPlacement(bar, bottom, false);
  EXPECT_EQ(bar->DockRow(), 0);
  EXPECT_EQ(bar->DockPos(), -8);

  // A docked window floats on double-click unless it cannot float.
  bar->SetDockMode(TTBDockMode::dmCannotFloat);
  bar->DoubleClick();
  ExpectPlacement(bar, bottom, false);
  bar->SetDockMode(TTBDockMode::dmCanFloat);
  bar->DoubleClick();
  ExpectPlacement(bar, nullptr, true);
}

TEST_F(DockableWindow, MoveOnScreenBringsTheFloatingWindowOntoItsWorkArea) {
  TestBar* bar = MakeBar(topDock);
  bar->SetFloating(true);
  TTBFloatingWindowParent* parent = bar->FloatParent();
  // The size is read once, because the cases change only the position.
  const int w = parent->Width(), h = parent->Height();
  // The default monitor: 1280 x 1024 with a work area of 1280 x 994.
  struct Case {
    TPoint at;
    bool onlyIfFullyOffscreen;
    TPoint expected;
  };
  // At (1250, 980) a strip of at most 30 x 14 pixels is inside the work area, since 1280 - 1250 is
  // 30 and 994 - 980 is 14. The bar is therefore pulled back in the first case, but left alone
  // when only a fully hidden window may move. At (2000, 100) nothing is visible, so X is corrected
  // while Y, already inside, stays at 100.
  const Case cases[] = {
      {{1250, 980}, false, {1280 - w, 994 - h}},
      {{-20, -10}, false, {0, 0}},
      {{1250, 980}, true, {1250, 980}},
      {{2000, 100}, true, {1280 - w, 100}},
      {{100, 100}, false, {100, 100}},
  };
  for (const Case& c : cases) {
    bar->SetFloatingPosition(c.at);
    // Setting the position does not correct it; this makes sure the window really starts off
    // screen before MoveOnScreen is tried.
    EXPECT_EQ(parent->Left(), c.at.X);
    bar->MoveOnScreen(c.onlyIfFullyOffscreen);
    EXPECT_EQ((TPoint{parent->Left(), parent->Top()}), c.expected) << c.at.X << "," << c.at.Y;
  }
}

TEST_F(DockableWindow, CloseAsksFirstAndArrangeWaitsForTheOutermostBracket) {
  TestBar* bar = MakeBar(topDock);
  bool allow = false;
  int closed = 0;
  // The handler reads `allow` by reference, so the same handler refuses the first close and
  // permits the second.
  bar->OnCloseQuery = [&](TComponent*, bool& canClose) { canClose = allow; };
  bar->OnClose = [&](TComponent*) { ++closed; };
  bar->Close();
  EXPECT_TRUE(bar->Visible());
  allow = true;
  bar->Close();
  EXPECT_FALSE(bar->Visible());
  EXPECT_EQ(closed, 1);

  // The counter starts again here, so arranging done earlier in the test is not counted.
  bar->arranges = 0;
  bar->BeginUpdate();
  bar->BeginUpdate();
  // Arrange is only noted inside the two brackets. The first EndUpdate leaves one open and does
  // nothing; the second closes the last one and arranges once.
  bar->Arrange();
  bar->EndUpdate();
  EXPECT_EQ(bar->arranges, 0);
  bar->EndUpdate();
  EXPECT_EQ(bar->arranges, 1);
  bar->EndUpdate();  // unbalanced: nothing
  EXPECT_EQ(bar->arranges, 1);

  // A plain child takes its content size, except along an edge it is anchored to at both ends.
  bar->SetCurrentDock(nullptr);
  // Left and right are both anchored, so the width stays 200 and not 70. Only the top is anchored
  // vertically, so the height goes from 99 to the content's 25, with no frame added to it.
  bar->SetAnchors({TAnchorKind::akLeft, TAnchorKind::akRight, TAnchorKind::akTop});
  bar->SetBounds(10, 40, 200, 99);
  bar->content = {70, 25};
  bar->Arrange();
  EXPECT_EQ(bar->Width(), 200);
  EXPECT_EQ(bar->Height(), 25);
}

TEST_F(DockableWindow, DockedNonClientSizesFollowTheHandleTheCloseButtonAndTheDock) {
  auto* left = MakeDock(form, "LeftDock", TTBDockPosition::dpLeft);
  // The border takes 2 pixels on each side. The handle adds 6 for a single grip and 9 for a double
  // one, so a single grip gives 2 + 6 = 8 in front and 10 in all. With the close button the handle
  // is 14 whatever the grip, giving 16 and 18. A left dock swaps the two axes. Without dragging
  // CalcNCSizes leaves the handle out, while GetDockedNCArea still counts it.
  struct Case {
    TTBDragHandleStyle style;
    bool closeButton;
    bool leftRight;
    bool allowDrag;
    TPoint sizes;  // CalcNCSizes
    TPoint topLeft;  // GetDockedNCArea
  };
  using S = TTBDragHandleStyle;
  const Case cases[] = {
      {S::dhSingle, false, false, true, {10, 4}, {8, 2}},  {S::dhDouble, false, false, true, {13, 4}, {11, 2}},
      {S::dhNone, false, false, true, {4, 4}, {2, 2}},     {S::dhNone, true, false, true, {18, 4}, {16, 2}},
      {S::dhSingle, false, true, true, {4, 10}, {2, 8}},   {S::dhDouble, true, true, true, {4, 18}, {2, 16}},
      {S::dhSingle, false, false, false, {4, 4}, {8, 2}},  {S::dhDouble, false, true, false, {4, 4}, {2, 11}},
  };
  TestBar* bar = MakeBar(topDock);
  bar->SetBounds(0, 0, 80, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.style) << c.closeButton << c.leftRight << c.allowDrag);
    TTBDock* dock = c.leftRight ? left : topDock;
    dock->SetAllowDrag(c.allowDrag);
    bar->SetCurrentDock(dock);
    bar->SetDragHandleStyle(c.style);
    bar->SetCloseButtonWhenDocked(c.closeButton);
    EXPECT_EQ(bar->CalcNCSizes(), c.sizes);
    TPoint topLeft, bottomRight;
    bar->GetDockedNCArea(topLeft, bottomRight, c.leftRight);
    EXPECT_EQ(topLeft, c.topLeft);
    EXPECT_EQ(bottomRight, (TPoint{2, 2}));
    // The window's client area leaves exactly that much.
    const TRect client = bar->ClientRect();
    EXPECT_EQ((TPoint{bar->Width() - client.Width(), bar->Height() - client.Height()}), c.sizes);
    dock->SetAllowDrag(true);
  }
  bar->SetFloating(true);
  // A floating bar has no frame of its own; the floating parent supplies it.
  EXPECT_EQ(bar->CalcNCSizes(), (TPoint{0, 0}));
}

TEST_F(DockableWindow, TheContextMenuComesFromTheFrameAndTheKeyboardNotFromTheClient) {
  TestBar* bar = MakeBar(topDock);
  bar->SetBounds(10, 0, 80, 28);
  RecordingPopupMenu menu(app.get());
  bar->SetPopupMenu(&menu);
  // In the drag handle (non-client): at the click.
  const TPoint handle = bar->ClientToScreen({-5, 5});
  InputClick(MouseButton::Right, handle);
  ProcessMessages();
  ASSERT_THAT(menu.popups, ElementsAre(handle));
  EXPECT_THAT(menu.components, ElementsAre(bar));
  // From the keyboard: at the client origin.
  SendMessage(bar->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(bar->Handle()), PointToLParam({-1, -1}));
  ASSERT_EQ(menu.popups.size(), 2u);
  // WM_CONTEXTMENU marks a keyboard request with the position (-1, -1). That is no real point, so
  // the menu opens at the client's corner.
  EXPECT_EQ(menu.popups[1], bar->ClientToScreen({0, 0}));
  // In the client area the click belongs to the control there.
  auto* content = new TCustomControl(app.get());
  content->SetBounds(0, 0, bar->ClientWidth(), bar->ClientHeight());
  content->SetParent(bar);
  RecordingPopupMenu contentMenu(app.get());
  content->SetPopupMenu(&contentMenu);
  const TPoint inClient = bar->ClientToScreen({4, 4});
  InputClick(MouseButton::Right, inClient);
  ProcessMessages();
  EXPECT_THAT(contentMenu.popups, ElementsAre(inClient));
  // Still the two popups from before: the bar's own menu did not open as well.
  EXPECT_EQ(menu.popups.size(), 2u);
}

} // namespace
} // namespace qv::testing
