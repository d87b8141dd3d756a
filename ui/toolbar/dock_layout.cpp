/*
 * Lays out a dock's windows in rows. ArrangeToolbars keeps nested calls out and runs a
 * TTBDockRowLayout, which sorts the windows into records, assigns rows, fits each row to the
 * dock's length, stores the results in the windows, and then sizes them and the dock. Rows are
 * fitted in ascending order because an overfull row pushes windows into a new row right below it,
 * which is fitted next. Length runs along the dock and thickness across it, so in a left or right
 * dock length is a height.
 */
#include "ui/toolbar/dock_layout.h"

#include <algorithm>
#include <limits>
#include <map>

#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/ref_lists.h"

namespace qv {
namespace {

// The docked borders across a row.
constexpr int64_t kRowBorders = 4;

int ToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// Compares instead of subtracting, so values far apart cannot overflow an int.
int CompareDockRowPos(const TTBCustomDockableWindow* a, const TTBCustomDockableWindow* b) {
  if (a->DockRow() != b->DockRow()) return a->DockRow() < b->DockRow() ? -1 : 1;
  if (a->DockPos() != b->DockPos()) return a->DockPos() < b->DockPos() ? -1 : 1;
  return 0;
}

// The start index itself is not examined and may lie just outside the records: -1 forward finds
// the first window of the row, the record count backward finds the last.
int FindBarInRow(std::span<const TTBDockRowRecord> records, bool forward, int64_t row, int start) {
  const int count = static_cast<int>(records.size());
  for (int i = forward ? start + 1 : start - 1; i >= 0 && i < count; i += forward ? 1 : -1) {
    if (records[static_cast<std::size_t>(i)].row == row) return i;
  }
  return -1;
}

// Only gaps shrink, the nearest to `start` first. With gaps 10 and 20, lengths 50 and 60 and limit
// 115, the end is at 140: the second gap gives 20, the first gives 5, and the answer is 25. If the
// gaps run out, the answer is less than the excess.
int64_t ShrinkGaps(std::span<TTBDockRowRecord> records, int64_t row, int start, int64_t limit) {
  if (start < 0 || records.empty()) return 0;
  start = std::min(start, static_cast<int>(records.size()) - 1);
  int64_t excess = -limit;
  for (int i = 0; i <= start; ++i) {
    const TTBDockRowRecord& r = records[static_cast<std::size_t>(i)];
    if (r.row == row) excess += r.gap + r.length;
  }
  if (excess < 1) return 0;
  int64_t taken = 0;
  for (int i = start; i >= 0 && excess > 0; --i) {
    TTBDockRowRecord& r = records[static_cast<std::size_t>(i)];
    if (r.row != row) continue;
    const int64_t take = std::min(excess, r.gap);
    r.gap -= take;
    excess -= take;
    taken += take;
  }
  return taken;
}

// The map sorts and merges the rows: 5, -2, 0, 9 has the keys 0, 5, 9, so the records become 1, 0,
// 0, 2 and the answer is 2. Hidden windows take part through dockRow but keep row at -1.
int64_t RenumberRowsByRank(std::span<TTBDockRowRecord> records) {
  std::map<int64_t, int64_t> rank;
  for (const TTBDockRowRecord& r : records) rank.emplace(std::max<int64_t>(r.dockRow, 0), 0);
  int64_t next = 0;
  for (auto& [row, number] : rank) number = next++;
  for (TTBDockRowRecord& r : records) {
    r.dockRow = rank[std::max<int64_t>(r.dockRow, 0)];
    if (r.row >= 0) r.row = r.dockRow;
  }
  return next - 1;
}

// One run of a dock's row layout: the sorted list, its records and the row being fitted.
class TTBDockRowLayout {
public:
  explicit TTBDockRowLayout(TTBDock& dock)
      : dock_(dock), leftRight_(TBGetDockTypeOf(&dock, false) == TTBDockType::dtLeftRight) {}

  void Run();

private:
  std::size_t Count() const { return records_.size(); }
  TTBDockRowRecord& At(int index) { return records_[static_cast<std::size_t>(index)]; }
  int64_t LengthOf(TPoint size) const { return leftRight_ ? size.Y : size.X; }
  int64_t ThicknessOf(TPoint size) const { return leftRight_ ? size.X : size.Y; }
  // Shifts every record from `first` on in `row` or a later one down by one row.
  void MoveDown(std::size_t first, int64_t row, std::size_t except);

  void Order();
  void GiveOwnRows(bool fullSizePass);
  void FitRow(int64_t row);
  // Answers the number of windows that stay in the row; the rest wrap onto a new row below.
  int MeasureAndWrap(int64_t row);
  void PlaceRequested(int64_t row, int64_t excess, int64_t& draggedWanted);
  void KeepDraggedInPlace(int64_t row, int64_t excess, int64_t draggedWanted);
  int64_t ShrinkBeforePushed(int64_t row, int64_t excess, int count);
  void ShrinkFromEnd(int64_t row, int64_t excess, int count);
  void FinalPositions(int64_t row);
  void Commit();
  int64_t SizeRow(int64_t row, int64_t cross);

  TTBDock& dock_;
  const bool leftRight_;
  std::vector<TTBCustomDockableWindow*> list_;
  std::vector<TTBDockRowRecord> records_;
  // Index into both list_ and records_, which run in parallel; -1 when the dragged window is not
  // in this dock's list.
  int draggedIndex_ = -1;
  // Grows as rows are split, so the loops over rows must read it again on each turn.
  int64_t highestRow_ = -1;
  int64_t available_ = 0;
};

// Opens one empty row at `row`, or leaves it to the record `except`; passing Count() excepts none.
// A hidden window moves only its dockRow, since its row of -1 is below any row passed here.
void TTBDockRowLayout::MoveDown(std::size_t first, int64_t row, std::size_t except) {
  for (std::size_t i = first; i < Count(); ++i) {
    if (i == except) continue;
    TTBDockRowRecord& r = records_[i];
    if (r.dockRow >= row) ++r.dockRow;
    if (r.row >= row) ++r.row;
  }
  ++highestRow_;
}

void TTBDockRowLayout::Order() {
  list_ = dock_.dockList_;
  const auto dragged = std::find(list_.begin(), list_.end(), dock_.draggedBar);
  // Taken before the sort, which may move the dragged window elsewhere.
  const auto oldIndex = dragged - list_.begin();
  ListSortEx(list_, CompareDockRowPos);
  if (dragged != list_.end()) {
    const auto newIndex = std::find(list_.begin(), list_.end(), dock_.draggedBar) - list_.begin();
    draggedIndex_ = static_cast<int>(newIndex);
    if (dock_.keepRowMode) {
      // A window sliding within its row never passes its neighbours.
      TTBCustomDockableWindow* bar = list_[static_cast<std::size_t>(newIndex)];
      list_.erase(list_.begin() + newIndex);
      list_.insert(list_.begin() + oldIndex, bar);
      draggedIndex_ = static_cast<int>(oldIndex);
    }
  }
  ListSortEx(dock_.dockVisibleList_, CompareDockRowPos);
  records_.resize(list_.size());
  for (std::size_t i = 0; i < list_.size(); ++i) {
    TTBDockRowRecord& r = records_[i];
    r.bar = list_[i];
    r.dockRow = r.bar->DockRow();
    r.row = dock_.ToolbarVisibleOnDock(r.bar) ? 0 : -1;  // the row itself comes with the renumbering
    r.pos = r.bar->DockPos();
  }
  highestRow_ = RenumberRowsByRank(records_);
}

// A window that wants its own row keeps its number and everything else in that row or later moves
// down. With A, B and C in row 0 and B wanting its own, B stays in 0 while A and C go to 1, which
// the outer loop then visits. Hidden windows count as sharing, because dockRow is compared.
void TTBDockRowLayout::GiveOwnRows(bool fullSizePass) {
  for (int64_t row = 0; row <= highestRow_; ++row) {
    for (std::size_t w = 0; w < Count(); ++w) {
      const TTBDockRowRecord& own = records_[w];
      const bool wants = fullSizePass ? own.bar->FullSize() : own.bar->ownRowRequest;
      if (!wants || own.dockRow != row) continue;
      const bool shared = std::any_of(records_.begin(), records_.end(),
                                      [&](const TTBDockRowRecord& r) { return &r != &own && r.dockRow == row; });
      if (shared) MoveDown(0, row, w);
    }
  }
}

// Chevron windows count with their minimum length, others with their full length. With 300
// available, a chevron window of minimum 40 and a fixed one of 250 make 290 and stay; a further 30
// makes 320, so that window and those after it wrap. The first window stays however long it is, so
// each split leaves one behind and the splitting ends.
int TTBDockRowLayout::MeasureAndWrap(int64_t row) {
  int count = 0;
  int64_t minTotal = 0;
  for (std::size_t i = 0; i < Count(); ++i) {
    TTBDockRowRecord& r = records_[i];
    if (r.row != row) continue;
    const TPoint nonClient = r.bar->CalcNCSizes();
    r.fullLength = std::max<int64_t>(0, LengthOf(r.bar->GetBaseSize()) + LengthOf(nonClient));
    r.length = r.fullLength;
    r.shrinkMode = r.bar->GetShrinkMode();
    int minimum = 0;
    r.bar->GetMinShrinkSize(minimum);
    // Keeps length - minLength from going negative in the shrinking steps.
    r.minLength = std::clamp<int64_t>(minimum, 0, r.fullLength);
    minTotal += r.shrinkMode == TTBShrinkMode::tbsmChevron ? r.minLength : r.fullLength;
    if (count > 0 && minTotal > available_ && !dock_.LimitToOneRow()) {
      MoveDown(i, row, Count());
      break;
    }
    ++count;
  }
  return count;
}

// Turns requested positions into gaps if the row has room, otherwise into overlaps that say who
// must shrink. In an overfull row a gap is not granted, so `shift` moves later requests by the
// same amount. With lengths of 100 and requests 0, 150 and 200, the second loses a gap of 50; the
// third then counts as 250, exactly the second's end, and no false overlap of 50 arises.
void TTBDockRowLayout::PlaceRequested(int64_t row, int64_t excess, int64_t& draggedWanted) {
  int64_t curPos = 0, prevEnd = 0, minSum = 0, shift = 0;
  for (std::size_t i = 0; i < Count(); ++i) {
    TTBDockRowRecord& r = records_[i];
    if (r.row != row) continue;
    int64_t wanted = 0;
    if (curPos != 0 || !(r.bar->FullSize() || r.bar->Stretch())) {
      wanted = std::min<int64_t>(r.bar->DockPos(), kMaxRequestedDockPos) + shift;
    }
    // Recorded before the minimum lengths of the windows in front raise it.
    if (static_cast<int>(i) == draggedIndex_) draggedWanted = wanted;
    wanted = std::max(wanted, minSum);
    if (wanted > curPos) {
      if (excess <= 0) {
        r.gap = wanted - curPos;
      } else {
        shift += wanted - curPos;
      }
      curPos = wanted;
    } else if (wanted < prevEnd) {
      r.overlap = prevEnd - wanted;
    }
    curPos += r.length;
    prevEnd = wanted + r.length;
    minSum += r.minLength;
  }
}

// With room to spare, windows in front slide back so the dragged one gets its requested position.
// If a window of length 100 has a gap of 40 and the dragged one wants 120, that gap gives 20. The
// next window's gap grows by the same 20, so the windows behind do not move.
void TTBDockRowLayout::KeepDraggedInPlace(int64_t row, int64_t excess, int64_t draggedWanted) {
  if (excess >= 0 || draggedIndex_ < 0 || At(draggedIndex_).row != row) return;
  const int before = FindBarInRow(records_, false, row, draggedIndex_);
  if (before < 0) return;
  const int64_t taken = ShrinkGaps(records_, row, before, draggedWanted);
  if (taken <= 0) return;
  if (const int next = FindBarInRow(records_, true, row, draggedIndex_); next >= 0) At(next).gap += taken;
}

// `acc` is the overlap still to be absorbed, capped at the remaining excess. With excess 30 and
// overlap 50 it is 30: a chevron window in front with 20 to spare gives 20, and the one before it
// is asked for 10. What is left carries over to the next pushed window. The search stops at the
// dragged window, so those in front of it are not squeezed on behalf of windows behind it.
int64_t TTBDockRowLayout::ShrinkBeforePushed(int64_t row, int64_t excess, int count) {
  int64_t acc = 0;
  for (int i = 0; i < static_cast<int>(Count()); ++i) {
    TTBDockRowRecord& pushed = At(i);
    if (pushed.row != row) continue;
    if (count > 1 && pushed.bar == dock_.draggedBar) dock_.draggedBarSqueezed = true;
    acc = std::min(acc + pushed.overlap, excess);
    for (int k = FindBarInRow(records_, false, row, i); k >= 0 && acc > 0; k = FindBarInRow(records_, false, row, k)) {
      TTBDockRowRecord& r = At(k);
      const int64_t give = r.shrinkMode == TTBShrinkMode::tbsmChevron ? std::min(acc, r.length - r.minLength) : 0;
      if (give > 0) {
        r.length -= give;
        excess -= give;
        acc -= give;
      }
      if (k == draggedIndex_) break;
    }
  }
  return excess;
}

// Takes what is still too long from the last window backwards. A wrapping window shrinks only when
// alone in its row. If all reach their minimum, the row stays longer than the dock.
void TTBDockRowLayout::ShrinkFromEnd(int64_t row, int64_t excess, int count) {
  for (int i = FindBarInRow(records_, false, row, static_cast<int>(Count())); i >= 0 && excess > 0;
       i = FindBarInRow(records_, false, row, i)) {
    TTBDockRowRecord& r = At(i);
    const bool shrinks = r.shrinkMode == TTBShrinkMode::tbsmChevron ||
                         (r.shrinkMode == TTBShrinkMode::tbsmWrap && count < 2);
    if (!shrinks) continue;
    const int64_t give = std::min(r.length - r.minLength, excess);
    if (give > 0) {
      r.length -= give;
      excess -= give;
    }
  }
}

// Full-size and stretching windows first absorb their own gap, then a stretching one takes the
// next window's gap or, as the last, the rest of the row. With gap 20 and length 80, followed by a
// gap of 50, it ends up at 0 with length 150.
void TTBDockRowLayout::FinalPositions(int64_t row) {
  int64_t curPos = 0;
  for (int i = FindBarInRow(records_, true, row, -1); i >= 0; i = FindBarInRow(records_, true, row, i)) {
    TTBDockRowRecord& r = At(i);
    const bool fullSize = r.bar->FullSize(), stretch = r.bar->Stretch();
    if (fullSize || stretch) {
      r.length += r.gap;
      r.gap = 0;
    }
    curPos += r.gap;
    if (fullSize) r.length = std::max(r.length, available_);
    if (stretch) {
      if (const int next = FindBarInRow(records_, true, row, i); next >= 0) {
        r.length += At(next).gap;
        At(next).gap = 0;
      } else {
        r.length = std::max(r.length, available_ - curPos);
      }
    }
    r.pos = curPos;
    curPos += r.length;
  }
}

void TTBDockRowLayout::FitRow(int64_t row) {
  const int count = MeasureAndWrap(row);
  int64_t total = 0;
  for (const TTBDockRowRecord& r : records_) {
    if (r.row == row) total += r.fullLength;
  }
  int64_t excess = total - available_;
  int64_t draggedWanted = 0;
  PlaceRequested(row, excess, draggedWanted);
  KeepDraggedInPlace(row, excess, draggedWanted);
  // Must follow the placing, which can put the last window past the dock's end, and the
  // dragged-window step, which moves gap behind it.
  ShrinkGaps(records_, row, FindBarInRow(records_, false, row, static_cast<int>(Count())), available_);
  if (excess > 0) excess = ShrinkBeforePushed(row, excess, count);
  if (excess > 0) ShrinkFromEnd(row, excess, count);
  FinalPositions(row);
}

void TTBDockRowLayout::Commit() {
  for (TTBDockRowRecord& r : records_) {
    r.bar->effectiveDockRow = ToInt(r.dockRow);
    r.bar->effectiveDockPos = ToInt(r.pos);
    // Without a commit only the effective values change, so a dock that is short for a while does
    // not overwrite the requested places.
    if (dock_.commitNeeded) {
      r.bar->dockRow_ = r.bar->effectiveDockRow;
      r.bar->dockPos_ = r.bar->effectiveDockPos;
    }
  }
  if (dock_.commitNeeded) dock_.dockList_ = list_;
}

// Works in two passes because the bounds of each window need the thickness of the thickest one in
// the row. The answer is what the next row's `cross` advances by.
int64_t TTBDockRowLayout::SizeRow(int64_t row, int64_t cross) {
  int64_t thickness = 0;
  for (TTBDockRowRecord& r : records_) {
    if (r.row != row) continue;
    TTBCustomDockableWindow& bar = *r.bar;
    const int before = bar.currentSize;
    // Zero stands for the full length.
    bar.currentSize = r.length >= r.fullLength ? 0 : ToInt(r.length);
    r.needsArrange = r.shrinkMode != TTBShrinkMode::tbsmNone && bar.currentSize != before;
    TPoint size;
    if (r.needsArrange) {
      size = bar.DoArrange(false, TBGetDockTypeOf(&dock_, false), false, &dock_);
    } else if (r.shrinkMode == TTBShrinkMode::tbsmWrap && r.length < r.fullLength) {
      // Already laid out for the length it has.
      const TPoint nonClient = bar.CalcNCSizes();
      size = {bar.Width() - nonClient.X, bar.Height() - nonClient.Y};
    } else {
      size = bar.GetBaseSize();
    }
    bar.rowThickness = ToInt(ThicknessOf(size));
    thickness = std::max<int64_t>(thickness, bar.rowThickness);
  }
  // A row with only hidden windows has thickness 0 and gets no borders, so it takes no space.
  if (thickness > 0) thickness += kRowBorders;
  const int across = ToInt(cross), rowThickness = ToInt(thickness);
  for (TTBDockRowRecord& r : records_) {
    if (r.row != row) continue;
    TTBCustomDockableWindow& bar = *r.bar;
    // The count and the current size are put back on both ways out, whatever SetBounds or Arrange
    // does to them meanwhile.
    ++bar.updatingBounds_;
    const int keptSize = bar.currentSize;
    const auto restore = [&] {
      bar.currentSize = keptSize;
      --bar.updatingBounds_;
    };
    try {
      if (r.needsArrange) bar.arrangeNeeded_ = true;
      if (leftRight_) {
        bar.SetBounds(across, ToInt(r.pos), rowThickness, ToInt(r.length));
      } else {
        bar.SetBounds(ToInt(r.pos), across, ToInt(r.length), rowThickness);
      }
      if (bar.arrangeNeeded_) bar.Arrange();
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }
  return thickness;
}

void TTBDockRowLayout::Run() {
  if (!dock_.HasVisibleToolbars()) {
    const int thickness = dock_.ComponentState().Contains(TComponentStateItem::csDesigning) ? 9
                          : dock_.FixAlign()                                                 ? 1
                                                                                             : 0;
    if (leftRight_) {
      dock_.ChangeWidthHeight(thickness, dock_.Height());
    } else {
      dock_.ChangeWidthHeight(dock_.Width(), thickness);
    }
    return;
  }
  available_ = std::max(0, leftRight_ ? dock_.Height() - dock_.NonClientHeight()
                                      : dock_.Width() - dock_.NonClientWidth());
  // Walks backwards so that removing an entry does not shift those still to be visited.
  for (std::size_t i = dock_.dockList_.size(); i-- > 0;) {
    TTBCustomDockableWindow* bar = dock_.dockList_[i];
    if (bar->destroying_ || bar->ComponentState().Contains(TComponentStateItem::csDestroying)) {
      RemoveFromList(dock_.dockList_, bar);
      RemoveFromList(dock_.dockVisibleList_, bar);
    }
  }
  if (dock_.LimitToOneRow()) {
    for (TTBCustomDockableWindow* bar : dock_.dockList_) bar->dockRow_ = 0;
  }
  Order();
  if (!dock_.LimitToOneRow()) GiveOwnRows(false);
  // Runs for a one-row dock too, so a full-size window there still pushes its neighbours into
  // another row.
  GiveOwnRows(true);
  // Renumbering by rank left no empty rows; the own-row passes make none.
  for (int64_t row = 0; row <= highestRow_; ++row) FitRow(row);
  Commit();
  int64_t cross = 0;
  // Each row starts where the previous one ended: thicknesses 26 and 30 put the second row at 26
  // and make the total 56.
  for (int64_t row = 0; row <= highestRow_; ++row) cross += SizeRow(row, cross);
  const int thickness = ToInt(cross + (leftRight_ ? dock_.NonClientWidth() : dock_.NonClientHeight()));
  if (leftRight_) {
    dock_.ChangeWidthHeight(thickness, dock_.Height());
  } else {
    dock_.ChangeWidthHeight(dock_.Width(), thickness);
  }
}

// While arranging is disabled a call only leaves a note in arrangeNeeded_, and commitNeeded stays
// set for the run that gets through. The run raises the same counter, so calls caused by its own
// resizing return here instead of recursing; `done` then clears their note, also after an
// exception.
void TTBDock::ArrangeToolbars() {
  if (disableArrange_ > 0 || ComponentState().Contains(TComponentStateItem::csLoading)) {
    arrangeNeeded_ = true;
    return;
  }
  ++disableArrange_;
  const auto done = [this] {
    --disableArrange_;
    arrangeNeeded_ = false;
    commitNeeded = false;
  };
  try {
    TTBDockRowLayout(*this).Run();
  } catch (...) {
    done();
    throw;
  }
  done();
}

} // namespace qv
