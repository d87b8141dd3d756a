// The working records of a dock's row layout (`TTBDock::ArrangeToolbars`) and the small routines it runs over
// them. One record per window of the dock's list, in the layout's sorted order; lengths, positions and sums are
// 64-bit so that no requested value can overflow them, while the bounds handed to the windows are 32-bit.
//
// Invariants while the layout runs: rows are numbered densely from 0 (requested rows are renumbered by rank, so the
// work depends on the number of windows, never on the row values); `row` is `dockRow` for a window shown in the
// dock and -1 for a hidden one; 0 <= minLength <= fullLength. Main (GUI) thread only, like the dock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ui/toolbar/dock.h"

namespace qv {

struct TTBDockRowRecord {
  TTBCustomDockableWindow* bar = nullptr;
  int64_t row = 0;       // shown row; -1 when the window is not shown in the dock
  int64_t dockRow = 0;   // row number, hidden windows included
  int64_t gap = 0;       // free space in front of the window
  int64_t fullLength = 0;
  int64_t minLength = 0;
  int64_t length = 0;    // length granted
  int64_t overlap = 0;   // how far the window before pushed it past its requested position
  int64_t pos = 0;
  TTBShrinkMode shrinkMode = TTBShrinkMode::tbsmNone;
  bool needsArrange = false;
};

// Requested positions beyond this are taken as this.
inline constexpr int64_t kMaxRequestedDockPos = 16'777'216;

// Requested row, then requested position: negative, zero or positive.
int CompareDockRowPos(const TTBCustomDockableWindow* a, const TTBCustomDockableWindow* b);

// The next index after `start` (forward) or before it whose record shows in `row`; -1 when there is none.
int FindBarInRow(std::span<const TTBDockRowRecord> records, bool forward, int64_t row, int start);

// Takes space out of the gaps of the records of `row` from `start` backwards until the records 0..start of the
// row (gaps plus lengths) end at `limit`; answers the space taken (0 when they already fit or `start` < 0).
int64_t ShrinkGaps(std::span<TTBDockRowRecord> records, int64_t row, int start, int64_t limit);

// Renumbers the records' rows by rank: the distinct requested rows in order become 0, 1, 2, ...; a negative row
// counts as 0. Answers the highest row, -1 for no records.
int64_t RenumberRowsByRank(std::span<TTBDockRowRecord> records);

} // namespace qv
