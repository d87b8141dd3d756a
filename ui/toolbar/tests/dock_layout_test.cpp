/*
 * Checks how a dock sorts its windows into rows, places them and shrinks them, by comparing the
 * results with worked figures. Fill turns a list of BarSpec into LayoutBar windows with scripted
 * sizes and docks them in a FreeDock while updates are held, so that the layout runs with the
 * whole set present; Places then reads back what each window got. Later tests change one
 * condition, such as the dock's length, a window's visibility or the drag state, and look at what
 * the next layout makes of it. The last test feeds hand-made row records straight to ShrinkGaps
 * and FindBarInRow, without any window.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolbar/dock_layout.h"
#include "ui/toolbar/tests/dock_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using SM = TTBShrinkMode;

// Docked without a drag handle, a window's frame is 4 pixels across both ways: a content of 96 x 20 gives a length
// of 100 and a row of 24.
constexpr int kFrame = 4;

// A window whose content length and shrinking are given; shrunk, it lays its content out in `shrunk` (when set) or
// in the granted length.
class LayoutBar : public TestBar {
public:
  using TestBar::TestBar;
  // A currentSize of 0 means full length. Otherwise it is the granted length with the frame
  // included, so a grant of 150 gives a content of 146. The length goes into X, so a shrinking
  // window has to sit in a top or bottom dock for this to hold.
  TPoint DoArrange(bool, TTBDockType, bool, TTBDock*) override {
    ++arranges;
    if (currentSize == 0) return content;
    if (shrunk.X != 0) return shrunk;
    return {currentSize - kFrame, content.Y};
  }
  // Counted, so that a test can bound how often one layout measures the window.
  TPoint GetBaseSize() override {
    ++baseSizeCalls;
    return content;
  }
  // With a negative minShrink the caller's value is left as it came in.
  void GetMinShrinkSize(int& minimumSize) override {
    if (minShrink >= 0) minimumSize = minShrink;
  }
  TTBShrinkMode GetShrinkMode() override { return mode; }

  // -1 means that the window gives no smallest length of its own.
  int minShrink = -1;
  TTBShrinkMode mode = SM::tbsmNone;
  // An X of 0 means unset, and the content then follows the granted length.
  TPoint shrunk{};
  int baseSizeCalls = 0;
};

// The defaults give a plain, visible window of length 100 in row 0. The case tables fill the
// fields by position, so a new field belongs at the end, or the tables have to change with it.
struct BarSpec {
  int row = 0;
  int pos = 0;
  // Includes the frame: 100 here stands for a content of 96.
  int length = 100;
  SM mode = SM::tbsmNone;
  int minLength = -1;
  bool fullSize = false;
  bool stretch = false;
  bool visible = true;
};

// Where a window ends up: effective row and position, granted length.
struct Place {
  int row;
  int pos;
  int length;
  friend bool operator==(const Place&, const Place&) = default;
  // Lets a failed comparison print rows, positions and lengths instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << "{row " << p.row << ", pos " << p.pos << ", length " << p.length << "}";
  }
};

class DockLayout : public DockTest {
protected:
  // A dock of the given length that sits where it is put (not aligned), so that its length is what the test says.
  TTBDock* FreeDock(TTBDockPosition position, int length) {
    auto* dock = new TTBDock(form);
    dock->SetPosition(position);
    // Without a drag handle the frame is kFrame both ways, which the expected lengths and
    // thicknesses count on.
    dock->SetAllowDrag(false);
    dock->SetParent(form);
    // Has to come after SetPosition, which sets the alignment itself. An aligned dock would take
    // its length from the form instead of from the bounds given next.
    dock->SetAlign(TAlign::alNone);
    const bool leftRight = position == TTBDockPosition::dpLeft || position == TTBDockPosition::dpRight;
    // The 30 is a starting thickness; the first layout replaces it with the sum of the rows.
    dock->SetBounds(0, 0, leftRight ? 30 : length, leftRight ? length : 30);
    return dock;
  }
  // Docks the windows in list order and lays the dock out once.
  std::vector<LayoutBar*> Fill(TTBDock* dock, const std::vector<BarSpec>& specs) {
    const bool leftRight = TBGetDockTypeOf(dock, false) == TTBDockType::dtLeftRight;
    std::vector<LayoutBar*> bars;
    // Holds the layout back until the last window is in. Otherwise each docking could lay out a
    // half-filled dock.
    dock->BeginUpdate();
    for (const BarSpec& s : specs) {
      auto* bar = new LayoutBar(app.get(), "Bar" + std::to_string(++barCount_));
      // Takes the frame off again: a length of 100 becomes a content of 96, along Y in a left or
      // right dock and along X in the others.
      bar->content = leftRight ? TPoint{20, s.length - kFrame} : TPoint{s.length - kFrame, 20};
      bar->mode = s.mode;
      bar->minShrink = s.minLength;
      bar->SetDockRow(s.row);
      bar->SetDockPos(s.pos);
      bar->SetFullSize(s.fullSize);
      bar->SetStretch(s.stretch);
      bar->SetVisible(s.visible);
      bar->SetCurrentDock(dock);
      bars.push_back(bar);
    }
    dock->EndUpdate();
    return bars;
  }
  static std::vector<Place> Places(const std::vector<LayoutBar*>& bars, bool leftRight = false) {
    std::vector<Place> places;
    for (const LayoutBar* bar : bars) {
      // Effective values are what the layout worked out, as opposed to the requested DockRow and
      // DockPos. A hidden window is given length 0, since its bounds say nothing about the row.
      places.push_back({bar->effectiveDockRow, bar->effectiveDockPos,
                        bar->Visible() ? (leftRight ? bar->Height() : bar->Width()) : 0});
    }
    return places;
  }

private:
  // Runs on over several Fill calls in one test, so that the names stay distinct among the windows
  // the application owns.
  int barCount_ = 0;
};

// Each case fills a fresh dock once and checks places, thickness and overlap, and then that the
// requested rows and positions were left as they were.
TEST_F(DockLayout, RowsPositionsAndLengths) {
  struct Case {
    const char* name;
    int dockLength;
    bool limitToOneRow;
    std::vector<BarSpec> bars;
    std::vector<Place> expected;  // per window in the order given
    int thickness;
  };
  // In the case where gaps give way, the row would end at 260 + 100 = 360 in a dock of 330. The 30
  // too many come first from the last gap (10), then from the one before (20 of 50), which gives
  // 130 and 230. Where a pushed window makes another shrink, the second moves from 100 to 200 and
  // would end at 350, so the first gives up 50 and becomes 150 long. Near INT_MAX, adding a length
  // of 100 no longer fits an int, yet the row must still end at 300.
  const std::vector<Case> cases = {
      {"requested positions leave gaps", 300, false, {{0, 10}, {0, 150}}, {{0, 10, 100}, {0, 150, 100}}, 24},
      {"an overlapping window goes right after the one before", 300, false, {{0, 0}, {0, 50}},
       {{0, 0, 100}, {0, 100, 100}}, 24},
      {"negative positions sort first and start the row", 300, false, {{0, 20}, {0, -1}, {0, -8}},
       {{0, 200, 100}, {0, 100, 100}, {0, 0, 100}}, 24},
      {"too long: gaps give way from the end", 330, false, {{0, 0}, {0, 150}, {0, 260}},
       {{0, 0, 100}, {0, 130, 100}, {0, 230, 100}}, 24},
      {"too long: the last chevron window shrinks, a plain one never", 300, false,
       {{0, 0, 150}, {0, 10, 200, SM::tbsmChevron, 60}}, {{0, 0, 150}, {0, 150, 150}}, 24},
      {"a pushed window makes chevron windows before it shrink first", 300, false,
       {{0, 0, 200, SM::tbsmChevron, 50}, {0, 100, 150, SM::tbsmChevron, 50}}, {{0, 0, 150}, {0, 150, 150}}, 24},
      {"a chevron window shrinks no further than its smallest length", 300, true,
       {{0, 0, 150}, {0, 10, 200, SM::tbsmChevron, 180}}, {{0, 0, 150}, {0, 150, 180}}, 24},
      {"a lone wrap window shrinks", 300, false, {{0, 0, 400, SM::tbsmWrap, 100}}, {{0, 0, 300}}, 24},
      {"smallest lengths that do not fit wrap the rest onto a new row", 300, false,
       {{0, 0, 200, SM::tbsmWrap, 100}, {0, 10, 150}, {0, 20, 50}},
       {{0, 0, 200}, {1, 10, 150}, {1, 160, 50}}, 48},
      {"one row only: nothing wraps", 300, true, {{0, 0, 200}, {3, 10, 150}, {0, 20, 50}},
       {{0, 0, 200}, {0, 200, 150}, {0, 350, 50}}, 24},
      {"a full-size window gets a row of its own across the dock", 300, false,
       {{0, 0}, {0, 50, 100, SM::tbsmNone, -1, true}}, {{1, 0, 100}, {0, 0, 300}}, 48},
      {"a full-size window gets its own row with one row only", 300, true,
       {{0, 0}, {0, 50, 100, SM::tbsmNone, -1, true}}, {{1, 0, 100}, {0, 0, 300}}, 48},
      {"a stretch window fills the gap to the next one", 300, false,
       {{0, 0, 100, SM::tbsmNone, -1, false, true}, {0, 200, 50}}, {{0, 0, 200}, {0, 200, 50}}, 24},
      {"a last stretch window fills the row", 300, false,
       {{0, 0}, {0, 120, 50, SM::tbsmNone, -1, false, true}}, {{0, 0, 100}, {0, 100, 200}}, 24},
      {"a row of hidden windows stays", 300, false,
       {{0, 0}, {5, 0, 100, SM::tbsmNone, -1, false, false, false}, {9, 0}},
       {{0, 0, 100}, {1, 0, 0}, {2, 0, 100}}, 48},
      {"huge and negative row numbers", 300, false, {{2'000'000'000, 0}, {-5, 0}, {0, 10}},
       {{1, 0, 100}, {0, 0, 100}, {0, 100, 100}}, 48},
      {"positions near the top of the range", 300, false, {{0, INT_MAX}, {0, INT_MAX - 1}},
       {{0, 200, 100}, {0, 100, 100}}, 24},
  };
  // The docks of earlier cases stay on the form; being unaligned, they take no room from the next
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTBDock* dock = FreeDock(TTBDockPosition::dpTop, c.dockLength);
    dock->SetLimitToOneRow(c.limitToOneRow);
    const std::vector<LayoutBar*> bars = Fill(dock, c.bars);
    EXPECT_THAT(Places(bars), ElementsAreArray(c.expected));
    EXPECT_EQ(dock->Height(), c.thickness);
    EXPECT_EQ(dock->Width(), c.dockLength);
    for (const LayoutBar* bar : bars) {
      if (!bar->Visible()) continue;
      // Inside the dock across, and no two windows of a row overlap.
      EXPECT_GE(bar->Top(), 0);
      // The length is not checked the same way, because a row may run past the dock's end: 150 and
      // a smallest length of 180 need 330 in a dock of 300.
      EXPECT_LE(bar->Top() + bar->Height(), dock->Height());
      for (const LayoutBar* other : bars) {
        if (other == bar || !other->Visible() || other->effectiveDockRow != bar->effectiveDockRow) continue;
        // Windows may touch: one that spans 0 to 100 and one that starts at 100 do not overlap.
        EXPECT_TRUE(bar->Left() + bar->Width() <= other->Left() || other->Left() + other->Width() <= bar->Left())
            << bar->Name() << " overlaps " << other->Name();
      }
    }
    // Nothing was committed.
    for (std::size_t i = 0; i < bars.size(); ++i) {
      // A dock limited to one row reports row 0 even for the window that asked for row 3.
      EXPECT_EQ(bars[i]->DockRow(), c.limitToOneRow ? 0 : c.bars[i].row);
      EXPECT_EQ(bars[i]->DockPos(), c.bars[i].pos);
    }
  }
}

// The thickness is 24 for each row with a visible window plus one pixel for each bound line across
// it, so two rows and two lines give 50. An empty dock comes to 0, or to 1 with a fixed alignment.
TEST_F(DockLayout, ThicknessIsTheSumOfTheRowsAndTheBoundLines) {
  struct Case {
    const char* name;
    TTBDockPosition position;
    TTBDockBoundLines lines;
    bool fixAlign;
    std::vector<BarSpec> bars;
    int thickness;
  };
  const std::vector<Case> cases = {
      {"empty", TTBDockPosition::dpTop, {}, false, {}, 0},
      {"empty, fixed alignment", TTBDockPosition::dpTop, {}, true, {}, 1},
      {"only hidden windows", TTBDockPosition::dpBottom, {}, false, {{0, 0, 100, SM::tbsmNone, -1, false, false, false}}, 0},
      {"two rows and both lines", TTBDockPosition::dpTop, {TTBDockBoundLine::blTop, TTBDockBoundLine::blBottom}, false,
       {{0, 0}, {1, 0}}, 2 * 24 + 2},
      {"columns in a left dock, one line across them", TTBDockPosition::dpLeft, {TTBDockBoundLine::blRight}, false,
       {{0, 0}, {1, 0}, {1, 100}}, 2 * 24 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTBDock* dock = FreeDock(c.position, 300);
    dock->SetBoundLines(c.lines);
    dock->SetFixAlign(c.fixAlign);
    const std::vector<LayoutBar*> bars = Fill(dock, c.bars);
    // With no window docked, the layout is asked for outright instead of being left to EndUpdate.
    if (bars.empty()) dock->ArrangeToolbars();
    const bool leftRight = c.position == TTBDockPosition::dpLeft;
    EXPECT_EQ(leftRight ? dock->Width() : dock->Height(), c.thickness);
    EXPECT_EQ(leftRight ? dock->Height() : dock->Width(), 300) << "the length stays";
    for (const LayoutBar* bar : bars) {
      if (bar->Visible()) {
        // The row's thickness is that of the content, without the 4 pixels of frame that the
        // dock's own thickness includes.
        EXPECT_EQ(bar->rowThickness, 20) << bar->Name();
      }
    }
  }
  // Columns: lengths run down, rows across.
  TTBDock* left = FreeDock(TTBDockPosition::dpLeft, 300);
  // The second column begins at x 24, after the first one's width, and the position 150 becomes
  // the top edge.
  const std::vector<LayoutBar*> bars = Fill(left, {{0, 0}, {1, 0}, {1, 150}});
  EXPECT_EQ(bars[2]->BoundsRect(), (TRect{24, 150, 48, 250}));
  EXPECT_EQ(bars[0]->BoundsRect(), (TRect{0, 0, 24, 100}));
}

// At 300 the row just fits: 150, a gap of 50, then 100. At 200 the gap goes and the chevron window
// gives up the remaining 50, at 180 it gives up 70, and at 400 it is back to full length.
TEST_F(DockLayout, ShrunkWindowsAreLaidOutOnlyWhenTheirLengthChanges) {
  TTBDock* dock = FreeDock(TTBDockPosition::dpTop, 300);
  const std::vector<LayoutBar*> bars =
      Fill(dock, {{0, 0, 150, SM::tbsmChevron, 50}, {0, 200, 100}});
  LayoutBar& chevron = *bars[0];
  EXPECT_EQ(chevron.currentSize, 0) << "full length";
  struct Step {
    const char* name;
    int dockLength;
    int currentSize;
    int arranges;  // DoArrange calls of the chevron window: the layout asks, then the window lays itself out
  };
  // The steps build on one another: a count of 0 is right only because the step before has already
  // granted the same length.
  for (const Step& s : {Step{"shrinks", 200, 100, 2}, Step{"same length again", 200, 100, 0},
                        Step{"shrinks further", 180, 80, 2}, Step{"back to full length", 400, 0, 2},
                        Step{"still full", 500, 0, 0}}) {
    SCOPED_TRACE(s.name);
    for (LayoutBar* bar : bars) bar->arranges = 0;
    chevron.baseSizeCalls = 0;
    // Changing the bounds is enough to make the dock lay itself out; ArrangeToolbars is not
    // called.
    dock->SetBounds(0, 0, s.dockLength, dock->Height());
    EXPECT_EQ(chevron.currentSize, s.currentSize);
    EXPECT_EQ(chevron.Width(), s.currentSize == 0 ? 150 : s.currentSize);
    EXPECT_EQ(chevron.arranges, s.arranges);
    EXPECT_LE(chevron.baseSizeCalls, 2) << "measured once, sized once";
    EXPECT_EQ(bars[1]->arranges, 0) << "a window that never shrinks is not laid out again";
  }
}

// The content of 396 needs a length of 400 and is granted 300. The window answers with 196 x 40,
// so the row gets 40 and the dock 44, while currentSize keeps the granted 300 and not the 200
// actually used.
TEST_F(DockLayout, AShrunkWrapWindowKeepsItsPresentClientSize) {
  TTBDock* dock = FreeDock(TTBDockPosition::dpTop, 300);
  auto* bar = new LayoutBar(app.get());
  bar->content = {396, 20};
  bar->mode = SM::tbsmWrap;
  bar->minShrink = 100;
  bar->shrunk = {196, 40};  // wrapped onto two lines
  bar->SetCurrentDock(dock);
  EXPECT_EQ(bar->currentSize, 300);
  EXPECT_EQ(bar->rowThickness, 40);
  EXPECT_EQ(dock->Height(), 44);
  // The next layout grants the same length: the window is not laid out again and keeps its two lines.
  bar->arranges = 0;
  // The height has to come from the present client size here. Taken from GetBaseSize it would be
  // 20, and the dock would fall back to 24 with two lines still showing.
  dock->ArrangeToolbars();
  EXPECT_EQ(bar->arranges, 0);
  EXPECT_EQ(bar->rowThickness, 40);
  EXPECT_EQ(dock->Height(), 44);
}

// Requested rows 3 and 7 become effective rows 0 and 1. In row 1 the window at 20 ends at 120 and
// so pushes the one that asked for 50 to 120. The effective places are the same with and without a
// commit; the flag decides whether they replace the requested ones.
TEST_F(DockLayout, CommitWritesTheEffectivePlacesBack) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "not committed");
    TTBDock* dock = FreeDock(TTBDockPosition::dpTop, 300);
    const std::vector<LayoutBar*> bars = Fill(dock, {{7, 50}, {3, -8}, {7, 20}});
    dock->commitNeeded = commit;
    dock->ArrangeToolbars();
    // The layout resets the flag, so one request commits once.
    EXPECT_FALSE(dock->commitNeeded);
    EXPECT_THAT(Places(bars), ElementsAre(Place{1, 120, 100}, Place{0, 0, 100}, Place{1, 20, 100}));
    if (commit) {
      // A commit also sorts the list by row and then by position; without one it keeps the order
      // of docking.
      EXPECT_THAT(dock->DockList(), ElementsAre(bars[1], bars[2], bars[0]));
      EXPECT_EQ(bars[0]->DockRow(), 1);
      EXPECT_EQ(bars[0]->DockPos(), 120);
      EXPECT_EQ(bars[1]->DockPos(), 0);
    } else {
      EXPECT_THAT(dock->DockList(), ElementsAre(bars[0], bars[1], bars[2]));
      EXPECT_EQ(bars[0]->DockRow(), 7);
      EXPECT_EQ(bars[0]->DockPos(), 50);
      EXPECT_EQ(bars[1]->DockPos(), -8);
    }
  }
}

// The hidden window still holds effective row 1, so the window below stays in row 2 although it
// moves up to 24. That way the hidden one returns between its old neighbours.
TEST_F(DockLayout, AHiddenWindowComesBackInItsRow) {
  TTBDock* dock = FreeDock(TTBDockPosition::dpTop, 300);
  const std::vector<LayoutBar*> bars = Fill(dock, {{0, 0}, {1, 0}, {2, 0}});
  bars[1]->Hide();
  EXPECT_EQ(bars[2]->effectiveDockRow, 2);
  EXPECT_EQ(bars[2]->Top(), 24) << "the hidden row takes no room";
  EXPECT_EQ(dock->Height(), 48);
  bars[1]->Show();
  EXPECT_EQ(bars[1]->effectiveDockRow, 1);
  EXPECT_EQ(bars[1]->Top(), 24);
  EXPECT_EQ(bars[2]->Top(), 48);
  EXPECT_EQ(dock->Height(), 72);
}

// The first window asks for 10 and the dragged one for 0. In keep-row mode the order stays, so the
// first gives up its gap of 10 and the dragged one follows at 100. Otherwise sorting by position
// puts the dragged one first and the other is pushed to 100. In a dock of 220 the last window
// shrinks to its smallest length, 20, which just fits, and the row reports the squeeze.
TEST_F(DockLayout, ADraggedWindowInKeepRowModeKeepsItsNeighbours) {
  struct Case {
    const char* name;
    bool keepRow;
    int dockLength;
    std::vector<Place> expected;
    bool squeezed;
  };
  // The second window is dragged to position 0, left of the first one's requested 10.
  for (const Case& c : {Case{"keep-row mode: it stays second, the next window keeps its place", true, 400,
                             {{0, 0, 100}, {0, 100, 100}, {0, 260, 40}}, false},
                        Case{"free: it passes its neighbour", false, 400,
                             {{0, 100, 100}, {0, 0, 100}, {0, 260, 40}}, false},
                        Case{"an overflowing row squeezes it", true, 220,
                             {{0, 0, 100}, {0, 100, 100}, {0, 200, 20}}, true}}) {
    SCOPED_TRACE(c.name);
    TTBDock* dock = FreeDock(TTBDockPosition::dpTop, c.dockLength);
    const std::vector<LayoutBar*> bars = Fill(dock, {{0, 10}, {0, 150}, {0, 260, 40, SM::tbsmChevron, 20}});
    // The drag state is set by hand and has to be in place before the layout that EndUpdate runs.
    dock->draggedBar = bars[1];
    dock->keepRowMode = c.keepRow;
    // Reset, so that the value checked below comes from the layout with the drag.
    dock->draggedBarSqueezed = false;
    dock->BeginUpdate();
    bars[1]->SetDockPos(0);
    dock->EndUpdate();
    EXPECT_THAT(Places(bars), ElementsAreArray(c.expected));
    EXPECT_EQ(dock->draggedBarSqueezed, c.squeezed);
    // Ends the drag, so that no later layout treats the window as still being dragged.
    dock->draggedBar = nullptr;
  }
}

// The dropped window keeps row 1 and its position 150, and the window that shared the row moves
// down to row 2. Three rows of 24 make 72.
TEST_F(DockLayout, AWindowDroppedWithAnOwnRowRequestGetsANewRow) {
  TTBDock* dock = FreeDock(TTBDockPosition::dpTop, 300);
  const std::vector<LayoutBar*> bars = Fill(dock, {{0, 0}, {1, 0}, {1, 150}});
  bars[2]->ownRowRequest = true;
  dock->ArrangeToolbars();
  EXPECT_THAT(Places(bars), ElementsAre(Place{0, 0, 100}, Place{2, 0, 100}, Place{1, 150, 100}));
  EXPECT_EQ(dock->Height(), 72);
  // Not with one row only.
  dock->SetLimitToOneRow(true);
  dock->ArrangeToolbars();
  EXPECT_EQ(bars[2]->effectiveDockRow, 0);
  bars[2]->ownRowRequest = false;
}

// ShrinkGaps works on one row up to a start record and takes from the gaps, last one first, what
// the row has beyond the limit. With limit 310 the row of 360 is 50 too long: record 4 gives 30
// and record 2 gives 20.
TEST(DockLayoutRecords, ShrinkGapsTakesFromTheEndOfTheRowOnly) {
  // Rows 0 and 1 interleaved; each record: row, gap, length.
  const auto make = [] {
    std::vector<TTBDockRowRecord> r(5);
    const int rows[] = {0, 1, 0, -1, 0}, gaps[] = {10, 50, 20, 70, 30};
    for (std::size_t i = 0; i < r.size(); ++i) {
      // The record with row -1 belongs to neither row, so its gap of 70 has to come through
      // untouched.
      r[i].row = rows[i];
      r[i].gap = gaps[i];
      r[i].length = 100;
    }
    return r;
  };
  struct Case {
    int start;
    int64_t limit;
    // May be less than the excess: with limit 0 the row is 360 over, but its gaps hold only 60,
    // and lengths are left alone.
    int64_t taken;
    std::vector<int64_t> gaps;
  };
  // Row 0 up to record 4 spans 10 + 100 + 20 + 100 + 30 + 100 = 360.
  for (const Case& c : {Case{4, 360, 0, {10, 50, 20, 70, 30}}, Case{4, 340, 20, {10, 50, 20, 70, 10}},
                        Case{4, 310, 50, {10, 50, 0, 70, 0}}, Case{4, 0, 60, {0, 50, 0, 70, 0}},
                        Case{2, 220, 10, {10, 50, 10, 70, 30}}, Case{-1, 0, 0, {10, 50, 20, 70, 30}}}) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << ", limit " << c.limit);
    std::vector<TTBDockRowRecord> records = make();
    // Starting at record 2, the row spans 230, so a limit of 220 takes 10 there and leaves the gap
    // of record 4 as it is. A start of -1 takes nothing.
    EXPECT_EQ(ShrinkGaps(records, 0, c.start, c.limit), c.taken);
    std::vector<int64_t> gaps;
    for (const TTBDockRowRecord& r : records) gaps.push_back(r.gap);
    EXPECT_EQ(gaps, c.gaps);
  }
  std::vector<TTBDockRowRecord> records = make();
  // The search goes forward on true and backward on false and leaves out the start record itself.
  // A start one past the end is allowed going backward, which finds the last record of the row,
  // and -1 means there is none.
  EXPECT_EQ(FindBarInRow(records, true, 0, 0), 2);
  EXPECT_EQ(FindBarInRow(records, false, 0, 2), 0);
  EXPECT_EQ(FindBarInRow(records, false, 0, 5), 4);
  EXPECT_EQ(FindBarInRow(records, true, 0, 4), -1);
  EXPECT_EQ(FindBarInRow(records, false, 1, 1), -1);
}

} // namespace
} // namespace qv::testing
