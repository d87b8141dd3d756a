/*
 * Tests the dock control itself: where it may be placed, how it resizes, what it paints, which
 * windows it lists and how it passes menu messages on. An empty dock's own layout would make it 0
 * thick, so tests that need one with a size hold it between BeginUpdate and EndUpdate. Painting is
 * checked on real screen pixels, which means that pending messages have to be processed before a
 * pixel is read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/framework_messages.h"
#include "platform/winsys/screen.h"
#include "ui/toolbar/tests/dock_fixture.h"

namespace qv::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using Dock = DockTest;

// Takes screen coordinates and a new screenshot on each call, so it shows just what has been
// painted by then.
TColor ScreenAt(TPoint p) { return PixelToColor(TakeScreenshot()->Pixel(p.X, p.Y)); }

// Both refusals have to leave the state as it was: the inner dock stays without a parent, so that
// the second case starts like the first, and the filled dock keeps its position.
TEST_F(Dock, RefusesToNestAndToMoveWithControlsInIt) {
  TestBar* bar = MakeBar(topDock);
  auto* inner = new TTBDock(app.get());
  struct Case {
    const char* name;
    TWinControl* parent;
  };
  for (const Case& c : {Case{"in a dockable window", bar}, Case{"in a dock", topDock}}) {
    SCOPED_TRACE(c.name);
    try {
      inner->SetParent(c.parent);
      FAIL() << "no exception";
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(e.Message(), "A TTBDock control cannot be placed inside a tool window or another TTBDock");
    }
    EXPECT_EQ(inner->Parent(), nullptr);
  }
  try {
    topDock->SetPosition(TTBDockPosition::dpLeft);
    FAIL() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), "Cannot change Position of a TTBDock if it already contains controls");
  }
  EXPECT_EQ(topDock->Position(), TTBDockPosition::dpTop);
  // The same value is no change, and sets the alignment again.
  topDock->SetAlign(TAlign::alNone);
  // Passes although a window is docked, because the check for contained controls applies to a real
  // change.
  topDock->SetPosition(TTBDockPosition::dpTop);
  EXPECT_EQ(topDock->Align(), TAlign::alTop);
  // Empty, a dock may move.
  auto* spare = MakeDock(form, "Spare", TTBDockPosition::dpTop);
  spare->SetPosition(TTBDockPosition::dpRight);
  EXPECT_EQ(spare->Align(), TAlign::alRight);
}

// A dock grows away from the edge it is aligned to. For the bottom dock, 12 more pixels of height
// have to move the top edge up by 12 and leave the bottom edge where it was.
TEST_F(Dock, ChangingTheSizeKeepsTheAlignedEdge) {
  auto* bottom = MakeDock(form, "BottomDock", TTBDockPosition::dpBottom);
  auto* right = MakeDock(form, "RightDock", TTBDockPosition::dpRight);
  struct Case {
    TTBDock* dock;
    bool leftRight;
    // A pointer to a member of TRect, so that one loop can compare a different edge for each dock.
    int TRect::*kept;  // the edge that stays
  };
  constexpr int grow = 12;
  for (const Case& c : {Case{topDock, false, &TRect::Top}, Case{bottom, false, &TRect::Bottom},
                        Case{right, true, &TRect::Right}}) {
    SCOPED_TRACE(c.dock->Name());
    // Held, so that the (empty) dock's own layout leaves the size alone.
    c.dock->BeginUpdate();
    const TRect before = c.dock->BoundsRect();
    // Grows across the dock, in width for a left or right dock and in height for the others; the
    // other measure is passed unchanged.
    c.dock->ChangeWidthHeight(before.Width() + (c.leftRight ? grow : 0), before.Height() + (c.leftRight ? 0 : grow));
    const TRect after = c.dock->BoundsRect();
    EXPECT_EQ(after.*c.kept, before.*c.kept);
    EXPECT_EQ(c.leftRight ? after.Width() : after.Height(), (c.leftRight ? before.Width() : before.Height()) + grow);
    c.dock->EndUpdate();
  }
}

TEST_F(Dock, BoundLinesTakeTheirPixelAndShowOnlyWithWindowsInTheDock) {
  // Held at its size while empty (an empty dock's layout makes it 0 thick).
  topDock->BeginUpdate();
  topDock->SetBounds(0, 0, 30, 30);
  topDock->SetBoundLines({TTBDockBoundLine::blTop, TTBDockBoundLine::blBottom});
  EXPECT_EQ(topDock->NonClientHeight(), 2);
  EXPECT_EQ(topDock->NonClientWidth(), 0);
  EXPECT_EQ(topDock->ClientRect().Height(), topDock->Height() - 2);
  ProcessMessages();
  // The lines lie outside the client area: y -1 is the row just above it, and y ClientHeight the
  // row just below.
  const TPoint topLine = topDock->ClientToScreen({300, -1});
  TPoint bottomLine = topDock->ClientToScreen({300, topDock->ClientHeight()});
  EXPECT_EQ(ScreenAt(topLine), ColorToRGB(clBtnFace));
  EXPECT_EQ(ScreenAt(bottomLine), ColorToRGB(clBtnFace));

  TestBar* bar = MakeBar(topDock);
  topDock->EndUpdate();
  // Worked out again, because the layout run by EndUpdate sets a new thickness and the bottom line
  // moves with it.
  bottomLine = topDock->ClientToScreen({300, topDock->ClientHeight()});
  // RDW_FRAME is needed here, since the lines belong to the non-client area and invalidating the
  // client area alone would not repaint them.
  RedrawWindow(topDock->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
  ProcessMessages();
  EXPECT_EQ(ScreenAt(topLine), ColorToRGB(clBtnShadow));
  EXPECT_EQ(ScreenAt(bottomLine), ColorToRGB(clBtnHighlight));

  // A hidden window does not count as one in the dock. The bottom point is not read again, as it
  // was worked out for the earlier thickness.
  bar->Hide();
  RedrawWindow(topDock->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
  ProcessMessages();
  EXPECT_EQ(ScreenAt(topLine), ColorToRGB(clBtnFace));
}

// DockList keeps a window for as long as it is docked, while DockVisibleList follows its
// visibility. The insert and remove events go with the visible list, which is why hiding reports a
// removal.
TEST_F(Dock, AHiddenWindowStaysListedButIsNotShown) {
  std::vector<std::string> events;
  topDock->OnInsertRemoveBar = [&](TComponent*, bool inserting, TTBCustomDockableWindow* bar) {
    events.push_back((inserting ? "insert " : "remove ") + bar->Name());
  };
  TestBar* bar = MakeBar(topDock);
  EXPECT_EQ(topDock->ToolbarCount(), 1);
  EXPECT_EQ(topDock->Toolbars(0), bar);
  bar->Hide();
  EXPECT_THAT(topDock->DockList(), Contains(bar));
  EXPECT_THAT(topDock->DockVisibleList(), Not(Contains(bar)));
  EXPECT_FALSE(topDock->HasVisibleToolbars());
  bar->Show();
  EXPECT_THAT(topDock->DockVisibleList(), ElementsAre(bar));
  EXPECT_THAT(events, ElementsAre("insert Bar1", "remove Bar1", "insert Bar1"));

  // Rows: the highest over all listed windows, hidden ones too; the lone row is effective row 0.
  bar->SetDockRow(4);
  bar->Hide();
  // False asks for the requested rows, where the window still has 4; true asks for the effective
  // ones, where the lone row is 0.
  EXPECT_EQ(topDock->GetHighestRow(false), 4);
  EXPECT_EQ(topDock->GetHighestRow(true), 0);
  // Starts as true, so that the check below proves the call wrote to it.
  bool fullSize = true;
  EXPECT_EQ(topDock->GetCurrentRowSize(0, fullSize), 0);
  EXPECT_FALSE(fullSize);
  bar->Show();
  EXPECT_EQ(topDock->GetCurrentRowSize(0, fullSize), bar->Height());
  // A row that does not exist, such as -1, has size 0.
  EXPECT_EQ(topDock->GetCurrentRowSize(-1, fullSize), 0);

  // Committing writes the computed places back, both of them although each setter lays the dock out again.
  bar->effectiveDockPos = 17;
  topDock->CommitPositions();
  EXPECT_EQ(bar->DockRow(), 0);
  EXPECT_EQ(bar->DockPos(), 17);
  EXPECT_EQ(bar->effectiveDockPos, 17);
  // A freed window leaves both lists.
  delete bar;
  EXPECT_TRUE(topDock->DockList().empty());
  EXPECT_TRUE(topDock->DockVisibleList().empty());
}

// The window belongs to the application and has to survive the deletion of its parent dock. Its
// current, last and default dock all pointed there and have to become null, or a later docking
// would use a dangling pointer.
TEST_F(Dock, AWindowOutlivesItsDock) {
  auto* bottom = MakeDock(form, "BottomDock", TTBDockPosition::dpBottom);
  TestBar* bar = MakeBar(bottom);
  bar->SetDefaultDock(bottom);
  delete bottom;
  EXPECT_EQ(bar->CurrentDock(), nullptr);
  EXPECT_FALSE(bar->Docked());
  EXPECT_EQ(bar->LastDock(), nullptr);
  EXPECT_EQ(bar->DefaultDock(), nullptr);
  bar->SetCurrentDock(topDock);
  EXPECT_THAT(topDock->DockList(), ElementsAre(bar));
}

// The tiles have to be counted from the form's client origin and not from each control's own
// corner, so that the pattern runs on without a seam from dock to dock and into the docked
// windows.
TEST_F(Dock, TheBackgroundLinesUpFromTheFormsClientOrigin) {
  TTBBackground background(app.get());
  TBitmap tile(3, 2);
  for (int y = 0; y < 2; ++y) {
    // Gives the six pixels of the tile six different colours, so that a shift by a single pixel
    // either way is noticed.
    for (int x = 0; x < 3; ++x) tile.DC().SetPixel(x, y, RGB(40 * x, 100 * y, 7));
  }
  background.SetBitmap(tile);
  auto* left = MakeDock(form, "LeftDock", TTBDockPosition::dpLeft);
  // Empty, but held 30 wide.
  left->BeginUpdate();
  left->SetBounds(0, 0, 30, 30);
  // The line moves the client area one pixel away from the dock's edge, so tiles counted from the
  // wrong one of the two would not match.
  left->SetBoundLines({TTBDockBoundLine::blLeft});
  for (TTBDock* dock : {topDock, left}) dock->SetBackground(&background);
  // A docked window draws the same tiles behind its content, also after it moved.
  TestBar* bar = MakeBar(topDock);
  // Neither 31 nor 1 is a multiple of the tile's 3 x 2, so a pattern started at the window's own
  // corner would show up as wrong.
  bar->SetBounds(31, 1, 60, 26);
  ProcessMessages();
  RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  ProcessMessages();
  const TPoint formOrigin = form->ClientOrigin();
  for (TWinControl* control : std::initializer_list<TWinControl*>{topDock, left, bar}) {
    SCOPED_TRACE(control->Name());
    for (TPoint client : {TPoint{0, 0}, TPoint{4, 1}, TPoint{5, 7}}) {
      const TPoint screen = control->ClientToScreen(client);
      // A point 35 right of and 2 below the form's origin falls on tile pixel (2, 0), which is
      // RGB(80, 0, 7).
      const int tx = (screen.X - formOrigin.X) % 3, ty = (screen.Y - formOrigin.Y) % 2;
      EXPECT_EQ(ScreenAt(screen), RGB(40 * tx, 100 * ty, 7)) << client.X << "," << client.Y;
    }
  }
  // A freed background is forgotten.
  // Without the background on toolbars the window erases plainly.
  topDock->SetBackgroundOnToolbars(false);
  // No redraw is forced here, so changing the setting has to invalidate the docked window by
  // itself.
  ProcessMessages();
  EXPECT_EQ(ScreenAt(bar->ClientToScreen({4, 1})), ColorToRGB(clBtnFace));
  // Detached while the background, a local of this test, still exists; the docks live on until the
  // form goes.
  for (TTBDock* dock : {topDock, left}) dock->SetBackground(nullptr);
  EXPECT_FALSE(topDock->UsingBackground());
}

// The dock asks the floating windows with csMenuEvents one after another and stops at the first
// answer other than 0, which becomes its own result.
TEST_F(Dock, MenuKeysAndSystemCommandsReachFloatingMenuWindowsInListOrder) {
  std::vector<std::string> asked;
  const auto answering = [&](TestBar* bar, LRESULT answer, bool menuEvents) {
    TControlStyle style = bar->ControlStyle();
    if (menuEvents) style.Include(TControlStyleItem::csMenuEvents);
    bar->SetControlStyle(style);
    TWndMethod previous = bar->WindowProc;
    // Put in front of the window's own procedure: the two messages under test are noted and
    // answered, and the rest goes on to the previous handler.
    bar->WindowProc = [&asked, bar, answer, previous](TMessage& message) {
      if (message.Msg == WM_SYSCOMMAND || message.Msg == CM_DIALOGKEY) {
        asked.push_back(bar->Name());
        message.Result = answer;
        return;
      }
      previous(message);
    };
    bar->SetFloating(true);
  };
  TestBar* plain = MakeBar(topDock, "Plain");
  TestBar* first = MakeBar(topDock, "First");
  TestBar* second = MakeBar(topDock, "Second");
  TestBar* third = MakeBar(topDock, "Third");
  answering(plain, 1, false);
  answering(first, 0, true);
  answering(second, 5, true);
  answering(third, 9, true);
  // Plain lacks the style and is passed over, First answers 0 and so lets the search go on, Second
  // answers 5 and ends it. Third would answer 9 but is not reached.
  EXPECT_EQ(topDock->Perform(WM_SYSCOMMAND, SC_KEYMENU, 'F'), 5);
  EXPECT_THAT(asked, ElementsAre("First", "Second"));
  asked.clear();
  EXPECT_EQ(topDock->Perform(CM_DIALOGKEY, VK_F10), 5);
  EXPECT_THAT(asked, ElementsAre("First", "Second"));
}

} // namespace
} // namespace qv::testing
