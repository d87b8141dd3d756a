// The tree list's page of rows: metrics, row counts, the top row and horizontal offset, the scroll bars, pixel
// scrolling, row and cell rectangles, and automatic column widths.
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/canvas/edges.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/forms/control_support.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/scroll_bar.h"
#include "platform/winsys/system_settings.h"
#include "ui/grid/tree_list.h"

namespace qv {
namespace {

// Measures fonts and images, derives how many rows fit, and keeps the top row, the horizontal
// offset and the scroll bars in step with that. InternalLayout runs the full sequence and needs
// the metrics first, since the row counts divide by rowHeight_. SetTopIndex and SetLeftCoord do
// the scrolling and hide the editor beforehand. Row positions come from walking down from
// topVisibleNode_ and adding heights, because preview text makes rows differ. Automatic widths
// divide the client width in proportion to the columns' fixed widths. Dispatch offers a message to
// the layout, focus and mouse handlers in turn.
constexpr UINT kScrollMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;

// Sets the bar's information when it differs from what the bar holds; answers whether it did. With `keep` the bar
// is shown, disabled when its range is not needed; without it an unneeded bar is hidden and a needed one shown.
bool UpdateBar(HWND window, int bar, int min, int max, int page, int pos, bool keep) {
  SCROLLINFO current;
  current.fMask = kScrollMask;
  GetScrollInfo(window, bar, current);
  const DWORD bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
  const bool shown = (GetWindowLongPtr(window, GWL_STYLE) & static_cast<LONG_PTR>(bit)) != 0;
  // A bar that already holds these values is left alone, unless it has to be kept and is hidden.
  // Changing a bar can resize the client area, so skipping this lets repeated passes settle.
  if (current.nMin == min && current.nMax == max && static_cast<int>(current.nPage) == page && current.nPos == pos &&
      (shown || !keep)) {
    return false;
  }
  SCROLLINFO info;
  info.fMask = keep ? kScrollMask : kScrollMask & ~SIF_DISABLENOSCROLL;
  info.nMin = min;
  info.nMax = max;
  // A negative page would turn into a huge unsigned number.
  info.nPage = static_cast<UINT>(std::max(page, 0));
  info.nPos = pos;
  SetScrollInfo(window, bar, info, true);
  // The style is read again because SetScrollInfo may have changed the bar's visibility.
  if (keep && (GetWindowLongPtr(window, GWL_STYLE) & static_cast<LONG_PTR>(bit)) == 0) ShowScrollBar(window, bar, true);
  return true;
}

} // namespace

// ---- Metrics ----

void TCustomdiTreeList::MeasureMetrics() {
  fullHeaderHeight_ = TextMeasure(headerFont_).Height() + 6;
  headerHeight_ = fullHeaderHeight_;
  previewLineHeight_ = TextMeasure(previewFont_).Height();
  // Only headerHeight_ becomes 0 for a hidden header, so the geometry below can subtract it
  // without asking showHeader_; fullHeaderHeight_ keeps the measured height.
  if (!showHeader_) headerHeight_ = 0;
  TextMeasure font(Font());
  fontHeight_ = font.Height();
  digitWidth_ = font.Width("0");
  imageWidth_ = images_ != nullptr ? images_->Width() : 0;
  imageHeight_ = images_ != nullptr ? images_->Height() : 0;
  stateImageWidth_ = stateImages_ != nullptr ? stateImages_->Width() : 0;
  stateImageHeight_ = stateImages_ != nullptr ? stateImages_->Height() : 0;
  indent_ = 16;
  // The tallest part decides, with 16 as the least, so dividing by rowHeight_ is always possible.
  // A font height of 13 with 16 pixel images gives 17, and the standard style's grid line makes it
  // 18.
  rowHeight_ = std::max({stateImageHeight_, 16, imageHeight_, fontHeight_ + 4});
  if (showGrid_ && paintStyle_ == TdiTreeListPaintStyle::psStandard) ++rowHeight_;
}

void TCustomdiTreeList::InternalLayout() {
  if (Loading()) return;
  MeasureMetrics();
  ClearListNodes();
  BeginCustomLayout();
  // SetAutoWidth takes its proportions from the fixed widths. They are taken anew from the current
  // widths after a width change, or while all of them are still 0.
  if (autoWidthChanged_ || columnWidthsChanged_ || NeedAutoWidthRefresh()) SaveColumnFixedWidths();
  autoWidthChanged_ = false;
  UpdateScrollBars();
  UpdateTopLeftCoord();
  // Waits until the scroll bars and the top row are settled, as UpdateTopLeftCoord can still
  // change which rows are on the page.
  if (!Destroying()) MakeListNodes();
  EndCustomLayout();
  CheckSize();
  Invalidate();
  CheckAutoWidth();
  columnWidthsChanged_ = false;
}

void TCustomdiTreeList::UpdateRowCount() {
  const int available = GetClientHeight() - headerHeight_;
  // Rounds up to count a row cut off at the bottom, while rowCount_ rounds down to whole rows: 105
  // pixels at 20 a row give 6 and 5. Both stay at 1 or more in a tiny window.
  visibleRowCount_ = std::max(1, (available + rowHeight_ - 1) / rowHeight_);
  rowCount_ = std::max(1, available / rowHeight_);
}

void TCustomdiTreeList::UpdateScrollBars() {
  if (!HandleAllocated()) return;
  // Each bar's appearance changes the other's client size: twice.
  for (int pass = 0; pass < 2; ++pass) {
    const bool keep = KeepsScrollBars();
    UpdateVScrollBar(keep);
    UpdateHScrollBar(keep);
  }
}

// Decides for both bars together: if the rows or the columns need scrolling, neither bar is
// hidden.
bool TCustomdiTreeList::KeepsScrollBars() { return IsVScrollDisableHide() || !FitsWithoutScrollBars(); }

void TCustomdiTreeList::GetVScrollInfo(int& min, int& max, int& pos, int& page, UINT& mask) {
  (void)mask;
  const int count = GetAbsoluteCount();
  min = 0;
  // The range holds row indexes, so 100 rows run from 0 to 99. When all rows fit it shrinks to 0
  // to 0, which marks the bar as not needed.
  max = count <= rowCount_ ? 0 : count - 1;
  page = rowCount_;
  pos = GetTopIndex();
}

void TCustomdiTreeList::UpdateVScrollBar(bool keep) {
  // The row counts are taken again first, because the other bar may have changed the client height
  // since the last pass.
  UpdateRowCount();
  int min = 0, max = 0, pos = 0, page = 0;
  UINT mask = kScrollMask;
  GetVScrollInfo(min, max, pos, page, mask);
  UpdateBar(Handle(), SB_VERT, min, max, page, pos, keep);
}

void TCustomdiTreeList::UpdateHScrollBar(bool keep) {
  const int width = ClientWidth();
  const int columns = GetColumnsWidth();
  UpdateBar(Handle(), SB_HORZ, 0, columns <= width ? 0 : columns - 1, width, leftCoord_, keep);
}

void TCustomdiTreeList::UpdateTopLeftCoord() {
  if (!HandleAllocated()) return;
  int top = GetTopIndex();
  const int count = GetAbsoluteCount();
  // Moves the top up when rows have gone or the window has grown, so that the page stays filled:
  // 20 rows with rowCount_ 8 and top 15 give 12. Fewer rows than a page give a negative number,
  // which becomes 0.
  if (count < rowCount_ + top) top = count - rowCount_;
  top = std::max(top, 0);
  if (top != GetTopIndex()) SetTopIndex(top);
  const int width = ClientWidth();
  const int columns = GetColumnsWidth();
  // Does the same sideways: 500 pixels of columns in a 300 pixel client with offset 250 leave a
  // gap on the right, so the offset becomes 200.
  if (columns > width && columns < width + leftCoord_) {
    leftCoord_ = columns - width;
    Invalidate();
  } else if (columns <= width && leftCoord_ != 0) {
    SetLeftCoord(0);
  }
}

void TCustomdiTreeList::CheckSize() {
  if (!HandleAllocated() || IsVScrollDisableHide() || checkingSize_) return;
  const LONG_PTR style = GetWindowLongPtr(Handle(), GWL_STYLE);
  if ((style & WS_VSCROLL) == 0 || (style & WS_HSCROLL) == 0 || !FitsWithoutScrollBars()) return;
  // Changing the frame can bring a WM_SIZE, whose handler calls CheckSize again; the flag stops
  // that inner call. Restore puts the old value back on every way out, exceptions included.
  const bool checking = std::exchange(checkingSize_, true);
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{checkingSize_, checking};
  SetWindowLongPtr(Handle(), GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VSCROLL | WS_HSCROLL));
  // New style bits do not alter the frame by themselves; SWP_FRAMECHANGED makes Windows work out
  // the client area again.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TCustomdiTreeList::FitsWithoutScrollBars() {
  const LONG_PTR style = GetWindowLongPtr(Handle(), GWL_STYLE);
  // Adds back the room that visible bars take, so a bar cannot be the reason for its own presence:
  // a 283 pixel client beside a 17 pixel bar counts as 300.
  const int width = ClientWidth() + ((style & WS_VSCROLL) != 0 ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  const int height = ClientHeight() + ((style & WS_HSCROLL) != 0 ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  int rows = 0, fullRows = 0;
  CalcRowCount(topVisibleNode_, height, rows, fullRows);
  return GetAbsoluteCount() <= fullRows && GetColumnsWidth() <= width;
}

// ---- The top row and the offset ----

void TCustomdiTreeList::SetTopIndex(int index) {
  // The editor stands at a fixed place in the window and would end up over another row.
  HideEditor();
  const int old = GetTopIndex();
  if (index == old) return;
  index = std::max(index, 0);
  const int count = GetAbsoluteCount();
  if (count <= 1) return;
  int rows = rowCount_;
  // Rows with previews differ in height, so the number that fits is counted from the new top row
  // instead of taken from rowCount_.
  if (IsAutoPreview()) {
    int all = 0;
    CalcRowCount(GetAbsoluteNode(index), GetClientHeight(), all, rows);
  }
  // Keeps the last page filled: with 100 rows and rowCount_ 8, index 97 becomes 92. A list shorter
  // than a page goes negative here and is raised to 0 next.
  if (count < index + rows) index = count - rowCount_;
  index = std::max(index, 0);
  const int delta = old - index;
  // Both measurements walk from the old topVisibleNode_, so they must be made before
  // SetTopVisibleNode replaces it.
  const int pixels = delta != 0 ? CalcDistance(delta) : 0;
  const int height = delta != 0 ? CalcVisibleHeight() : 0;
  if (old != index) {
    // Taken before the top row changes, so that the focused row is repainted both where it was and
    // where it goes.
    const TRect oldFocus = GetRectNode(focusedNode_);
    SetTopVisibleNode(GetAbsoluteNode(index));
    UpdateScrollBars();
    if (updateCount_ == 0) {
      InvalidateRect(oldFocus);
      InvalidateRect(GetRectNode(focusedNode_));
    }
  }
  VScroll(delta, pixels, height);
}

void TCustomdiTreeList::VScroll(int rowDelta, int pixelDelta, int height) {
  HideEditor();
  if (!HandleAllocated() || updateCount_ > 0 || rowDelta == 0) return;
  // After a move of more than a page no row on screen can be reused, so everything is repainted.
  if (std::abs(rowDelta) > rowCount_) {
    Invalidate();
    return;
  }
  const TRect client = ClientRect();
  // Starts below the header, which must stay in place while the rows move. The band is passed as
  // clip too, so nothing outside it is touched.
  const TRect band{client.Left, client.Top + headerHeight_, client.Right,
                   std::min(client.Top + headerHeight_ + height, client.Bottom)};
  ScrollWindowEx(Handle(), 0, pixelDelta, &band, &band, nullptr, nullptr, SW_INVALIDATE);
}

void TCustomdiTreeList::SetLeftCoord(int x) {
  HideEditor();
  if (x == leftCoord_) return;
  x = std::max(x, 0);
  const int width = ClientWidth();
  if (GetColumnsWidth() < width + x) x = GetColumnsWidth() - width;
  // Needed a second time for columns narrower than the client: 200 pixels in a 300 pixel client
  // give -100 above, which becomes 0.
  x = std::max(x, 0);
  if (x == leftCoord_) return;
  const int old = std::exchange(leftCoord_, x);
  UpdateScrollBars();
  if (updateCount_ > 0 || !HandleAllocated()) return;
  // Up to one client width the picture is shifted and just the uncovered strip repainted. No
  // rectangle is given, so the header moves along with the rows.
  if (std::abs(old - x) <= width) {
    ScrollWindowEx(Handle(), old - x, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
  } else {
    Invalidate();
  }
}

void TCustomdiTreeList::MakeColumnVisible(int column) {
  if (column < 0 || column >= GetColumnCount(nullptr)) return;
  const int left = GetColumnLeft(column), right = GetColumnRight(column);
  const int width = ClientWidth();
  if (left >= leftCoord_ && right <= leftCoord_ + width - 1) return;
  // A column hidden on the left is aligned to the left edge. One cut off on the right moves in
  // just far enough: right edge 349 in a 300 pixel client gives offset 50. The minimum makes a
  // column wider than the client show its left end.
  const int offset = left < leftCoord_ ? left : std::min(right - width + 1, left);
  SetLeftCoord(offset);
}

// ---- Row heights and counts ----

bool TCustomdiTreeList::IsAutoPreview() {
  return options_.Contains(TdiTreeListOption::aoPreview) && paintStyle_ == TdiTreeListPaintStyle::psOutlook;
}

int TCustomdiTreeList::GetNodeHeight(TdiTreeListNode* node) {
  if (!IsAutoPreview()) return rowHeight_;
  const int lines = GetNodePreviewLines(node);
  // With rowHeight_ 18, two preview lines of 13 pixels give 18 + 26 + 4 = 48. A node without
  // preview lines gets the plain height.
  return lines >= 1 ? rowHeight_ + previewLineHeight_ * lines + 4 : rowHeight_;
}

// Gives the signed pixel distance for a scroll by `rows`. A positive count adds up the rows above
// the top, which come into view; a negative one adds up the rows from the top down, which leave,
// and negates the sum. Rows missing at either end add nothing.
int TCustomdiTreeList::CalcDistance(int rows) {
  if (!IsAutoPreview()) return rowHeight_ * rows;
  int sum = 0;
  if (rows >= 0) {
    TdiTreeListNode* node = topVisibleNode_ != nullptr ? topVisibleNode_->GetPriorNode() : nullptr;
    for (int i = 0; i < rows && node != nullptr; ++i, node = node->GetPriorNode()) sum += GetNodeHeight(node);
    return sum;
  }
  TdiTreeListNode* node = topVisibleNode_;
  for (int i = 0; i < -rows && node != nullptr; ++i, node = GetNextVisible(node)) sum += GetNodeHeight(node);
  return -sum;
}

// Finds the top row that puts `index` at the bottom of the page, walking up as long as the next
// row still fits whole. With 105 pixels and rows of 20, index 30 gives 26, since rows 26 to 30
// take 100.
int TCustomdiTreeList::CalcNearTopIndex(int index) {
  const int available = GetClientHeight() - headerHeight_;
  TdiTreeListNode* node = GetAbsoluteNode(index);
  if (node == nullptr) return std::max(index - rowCount_ + 1, 0);
  int total = GetNodeHeight(node);
  int result = index;
  for (TdiTreeListNode* prior = node->GetPriorNode(); prior != nullptr; prior = prior->GetPriorNode()) {
    if (total + GetNodeHeight(prior) > available) break;
    total += GetNodeHeight(prior);
    --result;
  }
  return result < 0 ? index - rowCount_ + 1 : result;
}

// Counts the rows that fit from `node` downwards; `rows` includes one cut off at the edge,
// `fullRows` does not. If the list ends before the height is used up, counting goes on above
// `node`, as if the list were scrolled to its end. That is how FitsWithoutScrollBars can judge a
// scrolled list.
void TCustomdiTreeList::CalcRowCount(TdiTreeListNode* node, int height, int& rows, int& fullRows) {
  const int available = height - headerHeight_;
  rows = fullRows = 0;
  int used = 0;
  bool allFit = true;
  for (TdiTreeListNode* n = node; n != nullptr; n = GetNextVisible(n)) {
    const int h = GetNodeHeight(n);
    if (used + h <= available) {
      used += h;
      ++rows;
      ++fullRows;
      continue;
    }
    if (used < available) ++rows;
    allFit = false;
    break;
  }
  if (!allFit || node == nullptr) return;
  for (TdiTreeListNode* n = node->GetPriorNode(); n != nullptr; n = n->GetPriorNode()) {
    const int h = GetNodeHeight(n);
    if (used + h > available) {
      if (used < available) ++rows;
      return;
    }
    used += h;
    ++rows;
    ++fullRows;
  }
}

int TCustomdiTreeList::CalcVisibleHeight() {
  if (!IsAutoPreview()) return rowHeight_ * GetVisibleRowCount();
  int sum = 0, rows = 0;
  TdiTreeListNode* node = topVisibleNode_;
  for (; rows < GetVisibleRowCount() && node != nullptr; ++rows, node = GetNextVisible(node)) {
    sum += GetNodeHeight(node);
  }
  // When the rows end before the page does, the whole area under the header counts, empty space
  // included.
  return rows < GetVisibleRowCount() ? GetClientHeight() - headerHeight_ : sum;
}

void TCustomdiTreeList::CalcNodeAt(int y, int& row, TdiTreeListNode*& node) {
  const int available = y - headerHeight_;
  node = nullptr;
  row = -1;
  int sum = 0;
  // Adds heights until they reach y. With rows of 20, a point 45 pixels below the header stops at
  // a sum of 60, in row 2. If the rows end above the point, the result is reset to -1 and null
  // instead of naming the last row.
  for (TdiTreeListNode* n = topVisibleNode_; n != nullptr && sum < available; n = GetNextVisible(n)) {
    node = n;
    ++row;
    sum += GetNodeHeight(n);
  }
  if (sum < available) {
    row = -1;
    node = nullptr;
  }
}

// ---- Geometry ----

int TCustomdiTreeList::GetColumnLeft(int column) {
  if (column < 0 || column >= GetColumnCount(nullptr)) return 0;
  int left = 0;
  for (int i = 0; i < column; ++i) left += GetColumnWidth(nullptr, i);
  return left;
}

// Counts from the start of the first column, so leftCoord_ still has to be subtracted for a window
// position. The edge is inclusive: widths 50 and 80 put column 1 at 50 to 129.
int TCustomdiTreeList::GetColumnRight(int column) {
  if (column < 0 || column >= GetColumnCount(nullptr)) return -1;
  return GetColumnLeft(column) + GetColumnWidth(nullptr, column) - 1;
}

TRect TCustomdiTreeList::GetRectNode(TdiTreeListNode* node) {
  const TRect client = ClientRect();
  int y = client.Top + headerHeight_;
  TdiTreeListNode* n = topVisibleNode_;
  for (int i = 0; node != nullptr && n != nullptr && i <= GetVisibleRowCount(); ++i, n = GetNextVisible(n)) {
    if (n == node) return {client.Left, y, client.Right, y + GetNodeHeight(n)};
    y += GetNodeHeight(n);
  }
  // A null node or one off the page gets this rectangle; CellRect and GetRectNodeBelow recognise
  // it by its negative Top.
  return {-1, -1, -1, -1};
}

TRect TCustomdiTreeList::GetRectNodeBelow(TdiTreeListNode* node) {
  TRect rect = GetRectNode(node);
  if (rect.Top >= 0) rect.Bottom = ClientRect().Bottom;
  return rect;
}

int TCustomdiTreeList::GetRowNode(TdiTreeListNode* node) {
  TdiTreeListNode* n = topVisibleNode_;
  for (int i = 0; node != nullptr && n != nullptr && i <= GetVisibleRowCount(); ++i, n = GetNextVisible(n)) {
    if (n == node) return i;
  }
  return -1;
}

TRect TCustomdiTreeList::CellRect(TdiTreeListNode* node, int column) {
  TRect rect = GetRectNode(node);
  if (rect.Top < 0) return rect;
  // Limits the cell to the row proper, leaving out the preview text below it; the next line also
  // leaves out the grid line.
  rect.Bottom = rect.Top + rowHeight_;
  if (showGrid_ || paintStyle_ == TdiTreeListPaintStyle::psOutlook) --rect.Bottom;
  // Cut to the client area, so a column scrolled wholly out of view ends with Right at or before
  // Left.
  rect.Left = std::max(GetColumnLeft(column) - leftCoord_, 0);
  rect.Right = std::min(GetColumnRight(column) - leftCoord_, ClientRect().Right);
  return rect;
}

void TCustomdiTreeList::InvalidateRect(const TRect& rect) {
  if (rect.IsEmpty() || !HandleAllocated()) return;
  ::qv::InvalidateRect(Handle(), &rect, false);
}

// ---- Automatic widths ----

bool TCustomdiTreeList::NeedAutoWidthRefresh() {
  const int total = GetTotalColumnCount(nullptr);
  for (int j = 0; j < total; ++j) {
    if (GetColumnFixedWidth(j) != 0) return false;
  }
  return true;
}

void TCustomdiTreeList::SaveColumnFixedWidths() {
  // The lock keeps widths that SetAutoWidth is just writing from being saved as fixed ones, which
  // would carry its rounding into the proportions.
  if (!options_.Contains(TdiTreeListOption::aoAutoWidth) || autoWidthLock_) return;
  for (int j = 0; j < GetTotalColumnCount(nullptr); ++j) SetColumnFixedWidth(j, GetAbsoluteColumnWidth(nullptr, j));
}

void TCustomdiTreeList::RefreshAutoWidth() {
  if (options_.Contains(TdiTreeListOption::aoAutoWidth)) SetAutoWidth(0, GetColumnCount(nullptr) - 1);
}

// Fits the visible columns from `first` to `last` into the client width, in proportion to their
// fixed widths, and leaves the other visible columns as they are.
void TCustomdiTreeList::SetAutoWidth(int first, int last) {
  if (autoWidthLock_ || Loading() || !options_.Contains(TdiTreeListOption::aoAutoWidth)) return;
  ++updateCount_;
  autoWidthLock_ = true;
  // Releases the lock and the update count together on every way out, exceptions included.
  struct Unlock {
    TCustomdiTreeList& list;
    ~Unlock() {
      --list.updateCount_;
      list.autoWidthLock_ = false;
    }
  } unlock{*this};
  const int n = GetColumnCount(nullptr);
  if (n > 0) {
    int lastAbs = GetAbsoluteColumnIndex(n - 1);
    int available = ClientWidth();
    // For part of the columns, the width of the others is taken off first: those before `first`,
    // or, when `first` is 0, those after `last`. The range therefore has to reach one end of the
    // header.
    if (first != 0 || last != n - 1) {
      if (first > 0) {
        for (int c = 0; c < first; ++c) available -= GetColumnWidth(nullptr, c);
      } else {
        for (int c = last + 1; c < n; ++c) available -= GetColumnWidth(nullptr, c);
      }
      lastAbs = GetAbsoluteColumnIndex(last);
    }
    ChangeRealWidth(available);
    std::vector<bool> inRange(static_cast<std::size_t>(GetTotalColumnCount(nullptr)), false);
    std::vector<bool> visible(inRange.size(), false);
    int fixedSum = 0;
    for (int c = 0; c < n; ++c) {
      // `c` counts visible columns and `j` is the absolute index over all of them; both vectors
      // are indexed by `j`.
      const int j = GetAbsoluteColumnIndex(c);
      if (j < 0 || j >= static_cast<int>(inRange.size())) continue;
      visible[static_cast<std::size_t>(j)] = true;
      if (c < first || c > last) continue;
      inRange[static_cast<std::size_t>(j)] = true;
      fixedSum += GetColumnFixedWidth(j);
    }
    // A sum of 0 gives no proportions and would divide by zero, so the widths then stay as they
    // are.
    if (fixedSum != 0) {
      int acc = 0;
      for (int j = 0; j < static_cast<int>(inRange.size()); ++j) {
        const bool member = inRange[static_cast<std::size_t>(j)];
        if (j == lastAbs) {
          // The last column takes what is left, so no pixel is lost to rounding: three fixed
          // widths of 50 in 100 pixels become 33, 33 and 34.
          WriteColumnWidth(nullptr, j, available - acc);
        } else if (member || !visible[static_cast<std::size_t>(j)]) {
          // Columns that are not shown are scaled by the same factor but stay out of `acc`, as
          // they take no room. Multiplying before dividing keeps the fraction until the end.
          WriteColumnWidth(nullptr, j, GetColumnFixedWidth(j) * available / fixedSum);
        }
        // The width is read back, so `acc` holds what the column really got.
        if (member) acc += GetAbsoluteColumnWidth(nullptr, j);
      }
    }
  }
  Invalidate();
}

void TCustomdiTreeList::CheckAutoWidth() {
  if (!HandleAllocated() || !options_.Contains(TdiTreeListOption::aoAutoWidth)) return;
  // Sends the list a size message of its own, whose handler fits the widths, the scroll bars and
  // the offset again.
  if (GetColumnsWidth() != ClientWidth()) Perform(WM_SIZE, 0, MAKELPARAM(Width(), Height()));
}

// ---- Window ----

void TCustomdiTreeList::SetCtl3D(bool value) {
  if (value == ctl3D_) return;
  ctl3D_ = value;
  // CreateParams looks at ctl3D_ only for this border and look, so in other cases the window need
  // not be created anew.
  if (HandleAllocated() && borderStyle_ == TFormBorderStyle::bsSingle && lookAndFeel_ == TdiLookAndFeel::lfStandard) {
    RecreateWnd();
  }
}

void TCustomdiTreeList::CreateParams(TCreateParams& params) {
  TCustomdiContainer::CreateParams(params);
  params.style |= WS_TABSTOP | WS_CLIPCHILDREN | WS_HSCROLL | WS_VSCROLL;
  // Replaces the inherited class style. Without the redraw flags a resize does not by itself
  // repaint the whole client area.
  params.classStyle = CS_DBLCLKS;
  if (borderStyle_ != TFormBorderStyle::bsSingle) return;
  if (lookAndFeel_ == TdiLookAndFeel::lfStandard && ctl3D_) {
    params.exStyle |= WS_EX_CLIENTEDGE;
  } else {
    params.style |= WS_BORDER;
  }
}

void TCustomdiTreeList::CreateWnd() {
  TCustomdiContainer::CreateWnd();
  UpdateScrollBars();
  // A new window has both bars; a control whose rows and columns fit drops them at once.
  CheckSize();
}

void TCustomdiTreeList::HorizontalScroll(int code, int track) {
  const int columns = GetColumnsWidth();
  switch (code) {
    // Line and page steps need no range test, as SetLeftCoord clamps the result.
    case SB_LINELEFT: SetLeftCoord(leftCoord_ - digitWidth_); break;
    case SB_LINERIGHT: SetLeftCoord(leftCoord_ + digitWidth_); break;
    case SB_PAGELEFT: SetLeftCoord(leftCoord_ - ClientWidth()); break;
    case SB_PAGERIGHT: SetLeftCoord(leftCoord_ + ClientWidth()); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      int x = track;
      if (x <= 0) {
        x = 0;
      } else if (x >= columns) {
        x = columns;
      } else {
        ++x;
        // Dragging moves in steps of 4 pixels: with 500 pixels of columns in a 300 pixel client,
        // track 102 becomes 103 and then 100. Near the right end the exact value is kept, so the
        // last pixels can be reached.
        if (ClientWidth() + x < columns) x -= x % 4;
      }
      SetLeftCoord(x);
      break;
    }
    case SB_TOP: SetLeftCoord(0); break;
    case SB_BOTTOM: SetLeftCoord(columns); break;
    default: break;
  }
}

void TCustomdiTreeList::VerticalScroll(int code, int track) {
  switch (code) {
    case SB_LINEUP: SetTopIndex(GetTopIndex() - 1); break;
    case SB_LINEDOWN: SetTopIndex(GetTopIndex() + 1); break;
    case SB_PAGEUP: SetTopIndex(GetTopIndex() - rowCount_); break;
    case SB_PAGEDOWN: SetTopIndex(GetTopIndex() + rowCount_); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: SetTopIndex(std::clamp(track, 0, GetAbsoluteCount())); break;
    case SB_TOP: SetTopIndex(0); break;
    // One past the last row; SetTopIndex brings it back to the last full page.
    case SB_BOTTOM: SetTopIndex(GetAbsoluteCount()); break;
    default: break;
  }
}

bool TCustomdiTreeList::HandleLayoutMessage(TMessage& message) {
  const bool flatBorder = lookAndFeel_ == TdiLookAndFeel::lfFlat && borderStyle_ == TFormBorderStyle::bsSingle;
  switch (message.Msg) {
    case WM_SIZE:
      CloseEditor();
      CheckSize();
      TCustomdiContainer::Dispatch(message);
      RefreshAutoWidth();
      UpdateScrollBars();
      UpdateTopLeftCoord();
      // Fitted a second time because the scroll bars updated in between can change the client
      // width.
      RefreshAutoWidth();
      return true;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      if (!AcquireFocus()) return true;
      const int code = LOWORD(message.WParam);
      SCROLLINFO info;
      // The position inside the message has only 16 bits; asking the bar for it also works for
      // lists of more than 65535 rows.
      info.fMask = SIF_TRACKPOS;
      GetScrollInfo(Handle(), message.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT, info);
      if (message.Msg == WM_HSCROLL) HorizontalScroll(code, info.nTrackPos);
      else VerticalScroll(code, info.nTrackPos);
      return true;
    }
    case WM_MOUSEWHEEL: {
      TCustomdiContainer::Dispatch(message);
      // The high word is signed, so it passes through a 16 bit type: 0xFF88 becomes -120 and
      // scrolls down. A message moves one row, however large its delta.
      const int delta = static_cast<std::int16_t>(HIWORD(message.WParam));
      VerticalScroll(delta < 1 ? SB_LINEDOWN : SB_LINEUP, 0);
      return true;
    }
    case WM_ERASEBKGND:
      // Only the first erase gets the normal handling. Later ones are reported as done, so the
      // background is not cleared before each paint, which would flicker.
      if (std::exchange(erasedOnce_, true)) {
        message.Result = 1;
        return true;
      }
      return false;
    case WM_NCCALCSIZE:
      TCustomdiContainer::Dispatch(message);
      if (flatBorder && message.LParam != 0) {
        // LParam points to a rectangle in both forms of this message, since the larger structure
        // begins with one. Shrinking it by a pixel on each side makes the ring that WM_NCPAINT
        // draws in.
        TRect& client = *reinterpret_cast<TRect*>(message.LParam);
        client = InflateRect(client, -1, -1);
      }
      return true;
    case WM_NCPAINT: {
      TCustomdiContainer::Dispatch(message);
      if (!flatBorder) return true;
      HDC dc = GetWindowDC(Handle());
      TRect window;
      GetWindowRect(Handle(), window);
      // A window DC counts from the window's own corner, so the screen rectangle is used for its
      // size only.
      TRect frame{0, 0, window.Width(), window.Height()};
      // The client area lies one pixel further in than the border takes: that ring carries the border's line, in
      // the window-frame colour, inside the sunken edge (left unpainted, it showed whatever the parent had drawn
      // there, so a grid made wider showed no line over its new width).
      dc->FrameRect(InflateRect(frame, -1, -1), CreateSolidBrush(clWindowFrame));
      DrawEdge(*dc, frame, BDR_SUNKENOUTER, BF_RECT);
      ReleaseDC(Handle(), dc);
      return true;
    }
    case CM_COLORCHANGED:
    case CM_FONTCHANGED:
      TCustomdiContainer::Dispatch(message);
      LayoutChanged();
      return true;
    case WM_SYSCOLORCHANGE:
    case CM_SYSCOLORCHANGE:
      // The outlook button faces hold system colours.
      LoadButtonFaces();
      // Answers false although work was done, so that Dispatch still passes the message on.
      return false;
    case CM_PARENTFONTCHANGED:
      TCustomdiContainer::Dispatch(message);
      if (ParentFont()) {
        const bool running = std::exchange(parentFontRunning_, true);
        headerFont_.Assign(Font());
        // Assign would take over the list's font colour too, so the preview's own colour is saved
        // and put back.
        const TColor previewColor = previewFont_.Color();
        previewFont_.Assign(Font());
        previewFont_.SetColor(previewColor);
        parentFontRunning_ = running;
      }
      LayoutChanged();
      return true;
    default:
      return false;
  }
}

// The layout and focus handlers make the inherited call themselves where they need it before
// answering true. Only a message that all three turn down goes on from here, so it is not handled
// twice.
void TCustomdiTreeList::Dispatch(TMessage& message) {
  if (!HandleLayoutMessage(message) && !HandleFocusMessage(message) && !HandleMouseMessage(message)) {
    TCustomdiContainer::Dispatch(message);
  }
}

} // namespace qv
