// Grouping by drag and drop: a column header dragged into the group panel groups its column where the arrows
// show; a group header pressed in the panel sorts on a click and becomes a drag once the mouse moves away, which
// reorders the groups in the panel, or ungroups the column on the column header or the customizing window. Also
// the hit tests of the panels for the program.
#include <algorithm>
#include <cstdlib>

#include "platform/forms/forms.h"
#include "platform/winsys/input.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

// A pressed group header starts its drag once the mouse is further than this from where it went down.
constexpr int kGroupDragBox = 3;

} // namespace

// ---- Hit tests ----

bool TCustomDiVOVora::PointInGroupPanel(TPoint p) {
  return 0 <= p.X && p.X < ClientWidth() && -GetGroupPanelHeight() < p.Y && p.Y <= 0;
}

bool TCustomDiVOVora::PointInFooterPanel(TPoint p) {
  const TRect rows = ClientRect();
  const int footer = GetFooterPanelHeight();
  return rows.Left <= p.X && p.X < rows.Right && rows.Bottom <= p.Y && p.Y < rows.Bottom + footer;
}

TdiDBTreeListColumn* TCustomDiVOVora::GetGroupColumnAt(int x, int y) {
  const TPoint window{x, y + GetGroupPanelHeight()};
  for (int i = 0; i < GroupColumnsCount(); ++i) {
    if (GetGroupHeaderRect(i).Contains(window.X, window.Y)) return groupColumns_[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

TdiDBTreeListColumn* TCustomDiVOVora::GetFooterColumnAt(int x, int y) {
  const int footer = GetFooterPanelHeight();
  if (footer == 0) return nullptr;
  y += GetGroupPanelHeight();
  const int bottom = ClientRect().Bottom;
  if (y < bottom || y >= bottom + footer) return nullptr;
  int left = -LeftCoord();
  for (int i = 0; i < GetColumnCount(nullptr); ++i) {
    const int width = GetColumnWidth(nullptr, i);
    if (left <= x && x < left + width) return GetVisibleColumn(i);
    left += width;
  }
  return nullptr;
}

int TCustomDiVOVora::GetColumnArrowsPos(TPoint p) const {
  int position = 0;
  while (position < GroupColumnsCount()) {
    const TRect header = GetGroupHeaderRect(position);
    if ((header.Left + header.Right) / 2 > p.X) break;
    ++position;
  }
  return position;
}

// ---- The mouse ----

void TCustomDiVOVora::MouseMove(TShiftState shift, int x, int y) {
  const bool away = std::abs(x - groupHeaderDown_.X) > kGroupDragBox || std::abs(y - groupHeaderDown_.Y) > kGroupDragBox;
  const auto pressed = std::find(groupColumns_.begin(), groupColumns_.end(), pressedGroupColumn_);
  if (groupHeaderPressed_ && away && pressed != groupColumns_.end()) {
    const TRect header = GetGroupHeaderRect(static_cast<int>(pressed - groupColumns_.begin()));
    {
      TBitmap picture(header.Width(), header.Height());
      WriteColumnHeader(picture.Canvas(), {0, 0, header.Width(), header.Height()}, HeaderColor(), HeaderFont(),
                        pressedGroupColumn_->GetCaption(), 0, TdiTreeListColumnSort::csNone, false,
                        TdiHeaderStyles{TdiHeaderStyle::hsStandard}, false);
      PrepareDragColumn(picture);
    }
    StartDragColumn();
    groupHeaderPressed_ = false;
    SetDragColumnObject(pressedGroupColumn_);
  }
  if (!Designing()) y -= GetGroupPanelHeight();
  TCustomdiDBTreeListControl::MouseMove(shift, x, y);
}

void TCustomDiVOVora::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (pressedGroupColumn_ != nullptr && State() != TdiTreeListState::tsColumnDraging) {
    SetState(TdiTreeListState::tsNormal);
    if (std::find(groupColumns_.begin(), groupColumns_.end(), pressedGroupColumn_) != groupColumns_.end()) {
      DoColumnSort(pressedGroupColumn_);
    }
  }
  if (State() == TdiTreeListState::tsColumnDraging) EndDragColumn(true);
  groupHeaderPressed_ = false;
  pressedGroupColumn_ = nullptr;
  SetDragColumnObject(nullptr);
  if (!Designing()) y -= GetGroupPanelHeight();
  TCustomdiDBTreeListControl::MouseUp(button, shift, x, y);
}

bool TCustomDiVOVora::GetIsCustomizing() const {
  return TCustomdiDBTreeListControl::GetIsCustomizing() || pressedGroupColumn_ != nullptr;
}

// ---- Column drags over the group panel ----

void TCustomDiVOVora::CalcArrowsPos(TPoint& point) {
  const TPoint p = ScreenToClient(point);
  if (showGroupPanel_ && PointInGroupPanel(p)) {
    const TRect header = GetGroupHeaderRect(GetColumnArrowsPos(p));
    const TPoint origin = TCustomdiDBTreeListControl::ClientOrigin();
    point = {origin.X + header.Left - 5, origin.Y + header.Top - 9};
    return;
  }
  // The tree list places the arrows from the grid's own client origin, which starts below the group panel: they
  // stand above the column header already.
  TCustomdiDBTreeListControl::CalcArrowsPos(point);
}

void TCustomDiVOVora::GetDragImageCursor(TPoint point, TCursor& cursor) {
  TCustomdiDBTreeListControl::GetDragImageCursor(point, cursor);
  if (!showGroupPanel_ || PointInCustomizingForm(point) || !PointInGroupPanel(ScreenToClient(point))) return;
  cursor = Cursor();
  auto* column = dynamic_cast<TdiDBTreeListColumn*>(DragColumnObject());
  if (column != nullptr && column->GroupIndex() < 0 && pressedGroupColumn_ == nullptr && !CanAddGroupColumn(column)) {
    cursor = crDeleteColumn;
  }
}

void TCustomDiVOVora::EndDragColumn(bool accept) {
  if (accept) {
    const TPoint cursor = GetCursorPos();
    const TPoint p = ScreenToClient(cursor);
    const bool overCustomizing = PointInCustomizingForm(cursor);
    if (showGroupPanel_ && !overCustomizing && PointInGroupPanel(p)) {
      auto* column = dynamic_cast<TdiDBTreeListColumn*>(DragColumnObject());
      TCustomdiDBTreeListControl::EndDragColumn(false);
      int position = GetColumnArrowsPos(p);
      if (column == nullptr) return;
      // A column from the customizing window is shown by being grouped.
      if (!column->GetVisible() && column->GroupIndex() < 0 && OnShowColumn) OnShowColumn(this, column);
      if (column->GroupIndex() >= 0 && position >= GroupColumnsCount()) position = GroupColumnsCount() - 1;
      column->SetGroupIndex(position);
      return;
    }
    if (pressedGroupColumn_ != nullptr) {
      const auto found = std::find(groupColumns_.begin(), groupColumns_.end(), pressedGroupColumn_);
      const int index = found == groupColumns_.end() ? -1 : static_cast<int>(found - groupColumns_.begin());
      // A drop on the column header shows the column there (ShowColumn takes the pressed group column).
      TCustomdiDBTreeListControl::EndDragColumn(true);
      if (index == -1) return;
      TdiDBTreeListColumn* column = groupColumns_[static_cast<std::size_t>(index)];
      DeleteGroupColumn(index);
      CheckSorted();
      if (overCustomizing && !column->DisableCustomizing() && GetColumnCount(nullptr) > 1) column->SetVisible(false);
      if (!column->GetVisible() && OnHideColumn) OnHideColumn(this, column);
      UpdateCustomizingColumns();
      return;
    }
  }
  TCustomdiDBTreeListControl::EndDragColumn(accept);
  pressedGroupColumn_ = nullptr;
}

} // namespace qv
