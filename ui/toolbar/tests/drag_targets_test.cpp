// Where a dragged window may go: its outline at a target, how far a dock reaches, the row a drop lands in, and the
// docks searched, in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/stdctrls.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/drag_targets.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/toolbar.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

TEST(DragGeometry, TheOutlineKeepsTheGrabPointsRelativePlace) {
  struct Case {
    const char* what;
    TPoint size;
    // Two points inside the window: where it was grabbed and its last pixel. For a window of 100 x
    // 22 the last pixel is (99, 21), which makes {99, 21} a grab at the bottom-right corner.
    TTBDragGrab grab;
    TRect expected;
  };
  // A 100 x 22 window dragged to (200, 100), taking a 50 x 30 size at the target.
  const Case cases[] = {
      {"grabbed at its top-left", {50, 30}, {{0, 0}, {99, 21}}, {200, 100, 250, 130}},
      {"grabbed at its bottom-right", {50, 30}, {{99, 21}, {99, 21}}, {151, 71, 201, 101}},
      {"grabbed in its middle", {50, 30}, {{49, 10}, {99, 21}}, {176, 86, 226, 116}},
      {"the same size", {100, 22}, {{30, 5}, {99, 21}}, {170, 95, 270, 117}},
      {"a one-pixel window", {50, 30}, {{0, 0}, {0, 0}}, {201, 101, 251, 131}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The grab point is scaled to the new size from last pixel to last pixel: grabbed at 49 of 99,
    // a width of 50 gives 49 * 49 / 99, or 24, and a left edge of 176. A one-pixel window has
    // nothing to scale by, and its outline starts one pixel past the cursor, at (201, 101).
    EXPECT_EQ(GetDockRect(c.size, {200, 100}, c.grab), c.expected);
  }
}

TEST(DragGeometry, ADockIsReachedBeforeOrPastItsEdgesByWhereTheWindowIsGrabbed) {
  // A top dock across (0, 20) - (640, 50) and a left dock down (0, 50) - (30, 400); the window, 100 x 22 where it
  // was grabbed, would be 100 x 40 there.
  const TRect top{0, 20, 640, 50}, left{0, 50, 30, 400};
  const TPoint size{100, 40};
  // Grabbed at its start the window extends to the right of and below the cursor, grabbed at its
  // end to the left and above. The 25 extra pixels of reach are on the side from which the window
  // itself extends over the dock.
  const TTBDragGrab start{{0, 0}, {99, 21}}, end{{99, 21}, {99, 21}};
  struct Case {
    const char* what;
    const TRect* dock;
    TTBDragGrab grab;
    // The cursor, not a corner of the window. With the start grabbed, -28 is 25 before the grown
    // edge at -3 and still reaches; with the end grabbed, even -4 does not, because nothing of the
    // window lies to the right of the cursor.
    TPoint pos;
    bool reaches;
  };
  const Case cases[] = {
      {"grabbed at its start, 25 before the grown left edge", &top, start, {-28, 30}, true},
      {"grabbed at its start, one further", &top, start, {-29, 30}, false},
      {"grabbed at its start, at the grown right edge", &top, start, {642, 30}, true},
      {"grabbed at its start, past the grown right edge", &top, start, {643, 30}, false},
      {"grabbed at its end, 25 past the grown right edge", &top, end, {667, 30}, true},
      {"grabbed at its end, one further", &top, end, {668, 30}, false},
      {"grabbed at its end, before the grown left edge", &top, end, {-4, 30}, false},
      {"grabbed at its start, 25 above the grown top", &top, start, {100, -8}, true},
      {"grabbed at its start, one higher", &top, start, {100, -9}, false},
      {"grabbed at its end, 25 below the grown bottom", &top, end, {100, 77}, true},
      {"a side dock within its height", &left, end, {20, 402}, true},
      {"a side dock only within its height", &left, end, {20, 403}, false},
      {"a side dock above its top", &left, start, {10, 46}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's pointer tells which dock it is. For a side dock the extra reach does not apply
    // along its height: with its bottom at 400, a cursor at 402 is within the grown edge and one
    // at 403 is not, although the window extends upwards.
    const bool leftRight = c.dock == &left;
    EXPECT_EQ(CheckIfCanDockTo(*c.dock, leftRight, c.pos, c.grab, GetDockRect(size, c.pos, c.grab)), c.reaches);
  }
}

TEST(DragGeometry, ADropJoinsARowInItsMiddleHalfAndMakesANewOneInItsOuterQuarters) {
  const std::vector<TTBRowSize> three{{26, false}, {26, false}, {26, false}};
  const std::vector<TTBRowSize> fullFirst{{24, true}, {26, false}};
  const std::vector<TTBRowSize> emptyFirst{{0, false}, {26, false}};
  struct Case {
    const char* what;
    const std::vector<TTBRowSize>* rows;
    bool fullSizeWindow;
    // The distance from the dock's first row. A row of 26 has quarters of 6: up to 5 makes a new
    // row before it, 6 to 19 joins it, and from 20 on a new row follows. In row 1, which starts at
    // 26, a value of 39 is 13 in and joins.
    int p;
    // A full-size row or window leaves no middle to join, so the row is split in half: 24 at 12
    // and 26 at 13. Past the last of three rows the result is 3, with `newRow` false.
    int row;
    bool newRow;
  };
  const Case cases[] = {
      {"the top quarter of row 0", &three, false, 5, 0, true},
      {"the middle half of row 0", &three, false, 6, 0, false},
      {"the end of row 0's middle half", &three, false, 19, 0, false},
      {"the bottom quarter of row 0", &three, false, 20, 1, true},
      {"the middle of row 1", &three, false, 39, 1, false},
      {"past the last row", &three, false, 78, 3, false},
      {"the top half of a full-size row", &fullFirst, false, 11, 0, true},
      {"the bottom half of a full-size row", &fullFirst, false, 12, 1, true},
      {"a full-size window in a row's top half", &three, true, 12, 0, true},
      {"a full-size window in a row's bottom half", &three, true, 13, 1, true},
      {"an empty row is passed over", &emptyFirst, false, 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as the opposite of what is expected, so a call that did not set it would fail the
    // check.
    bool newRow = !c.newRow;
    EXPECT_EQ(GetRowOf(*c.rows, c.p, c.fullSizeWindow, newRow), c.row);
    EXPECT_EQ(newRow, c.newRow);
  }
}

class DockList : public ToolbarTest {
protected:
  // The dock is owned by the same control that becomes its parent, which frees it. The position is
  // set before the parent, so the dock is already of the right kind when it joins the layout.
  TTBDock* MakeDock(TWinControl* parent, const char* name, TTBDockPosition position) {
    auto* dock = new TTBDock(parent);
    dock->SetName(name);
    dock->SetPosition(position);
    dock->SetParent(parent);
    return dock;
  }
  static std::vector<std::string> Names(const std::vector<TTBDock*>& docks) {
    std::vector<std::string> names;
    for (const TTBDock* dock : docks) names.emplace_back(dock->Name());
    return names;
  }
};

TEST_F(DockList, TheCurrentDockComesFirstThenTheFormsDocksByPositionThenOtherFormsInScreenOrder) {
  auto* form = app->CreateForm<TForm>();
  form->SetBounds(0, 0, 640, 400);
  // Made in an order unlike the search's.
  MakeDock(form, "Right", TTBDockPosition::dpRight);
  MakeDock(form, "Left", TTBDockPosition::dpLeft);
  // Kept in a variable because it becomes the toolbar's current dock. As the third of the four
  // positions in the search order, it can only come first by being the current one.
  TTBDock* bottom = MakeDock(form, "Bottom", TTBDockPosition::dpBottom);
  MakeDock(form, "Top", TTBDockPosition::dpTop);
  // A dock inside a panel on the form is found as well, but after the form's own docks, even
  // though its position is the first in the order.
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(100, 100, 200, 200);
  MakeDock(panel, "PanelTop", TTBDockPosition::dpTop);
  // This dock and the hidden one are in a position that is searched early, so they would show up
  // near the front of the list if they were not left out.
  MakeDock(form, "Locked", TTBDockPosition::dpTop)->SetAllowDrag(false);
  MakeDock(form, "Hidden", TTBDockPosition::dpTop)->SetVisible(false);
  auto* other = app->CreateForm<TForm>();
  other->SetBounds(700, 0, 300, 300);
  MakeDock(other, "OtherTop", TTBDockPosition::dpTop);
  // Shown like the others but never added to the toolbar's dock forms, so its dock must not
  // appear.
  auto* stranger = app->CreateForm<TForm>();
  MakeDock(stranger, "StrangerTop", TTBDockPosition::dpTop);
  auto* toolbar = new TTBToolbar(form);
  toolbar->SetName("Bar");
  toolbar->SetCurrentDock(bottom);
  toolbar->AddDockForm(other);
  // All three forms are shown before the search, so a dock missing from the list is not missing
  // because its form was hidden.
  for (TForm* f : {form, other, stranger}) f->Show();
  app->ProcessMessages();
  EXPECT_THAT(Names(BuildDockList(*toolbar)),
              ElementsAre("Bottom", "Top", "Left", "Right", "PanelTop", "OtherTop"));

  // Docks of positions the window does not dock to are left out, also the current one.
  toolbar->SetDockableTo(TTBDockableTo{TTBDockPosition::dpTop, TTBDockPosition::dpLeft});
  EXPECT_THAT(Names(BuildDockList(*toolbar)), ElementsAre("Top", "Left", "PanelTop", "OtherTop"));
}

TEST_F(DockList, ADropOnTheMainWindowsMenuBarRowNeverSharesItsRow) {
  auto* form = app->CreateForm<TForm>();
  form->SetBounds(0, 0, 640, 400);
  const TMainWindowBars bars = BuildMainWindowBars(*form, [](const std::string&) {});
  form->Show();
  app->ProcessMessages();
  // Uses the rows of the real main window instead of made-up sizes, which ties the row rules
  // tested above to the layout the bars actually get.
  const std::vector<TTBRowSize> rows = DockRowSizes(*bars.TopDock);
  // Stops the test before the rows are indexed. The third row is that of the View toolbar.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].FullSize);
  EXPECT_FALSE(rows[1].FullSize);
  // The cases are worked out from the measured sizes, so they hold for other heights too. With a
  // menu row of 24, the upper case is at 11 and goes before row 0, and the lower one at 12 and
  // goes after it, as row 1.
  const int menu = rows[0].Size, standard = rows[1].Size;
  EXPECT_EQ(menu, bars.MenuToolbar->Height());
  struct Case {
    const char* what;
    int p;
    int row;
    bool newRow;
  };
  const Case cases[] = {
      {"the menu bar row's middle, upper half", menu / 2 - 1, 0, true},
      {"the menu bar row's middle, lower half", menu / 2, 1, true},
      {"the Standard row's middle", menu + standard / 2, 1, false},
      {"the Standard row's outer quarter", menu + standard - 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool newRow = false;
    // The window asked about is not full-size, so a new row at the menu bar comes from that row's
    // own flag.
    EXPECT_EQ(GetRowOf(rows, c.p, false, newRow), c.row);
    EXPECT_EQ(newRow, c.newRow);
  }
}

} // namespace
} // namespace qv::testing
