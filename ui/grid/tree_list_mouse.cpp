// The tree list's mouse: the hit test, clicks on nodes (focus, selection, expand buttons, double clicks, the slow
// second click that opens the editor), sizing columns on the header edges, pressing and dragging header cells, and
// cancelling every gesture.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/forms/forms.h"
#include "platform/forms/framework_messages.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "ui/grid/tree_list.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

// A press becomes a drag once the mouse leaves this many pixels around it.
constexpr int kDragBox = 5;
// Doubles as the "no position" mark: the column drag and ShowDragImages compare against it, so an
// overlay that has no place yet, or whose arrows have no target, is not shown.
constexpr TPoint kOffScreen{-100, -100};

// Buttons, the indent and the space right of the columns do not count, so a press there neither
// moves the focus nor selects.
bool OnNodePart(TdiTreeListHitTest hit) {
  return hit == TdiTreeListHitTest::htIcon || hit == TdiTreeListHitTest::htStateIcon ||
         hit == TdiTreeListHitTest::htLabel;
}

} // namespace

// ---- Hit test ----

TdiTreeListHitInfo TCustomdiTreeList::GetHitInfo(TPoint p) {
  using enum TdiTreeListHitTest;
  // The point is in client pixels, while column positions are in scrolled content, so leftCoord_
  // is subtracted from every column edge. The result is narrowed step by step: outside, nowhere,
  // header, row, then the part of the row.
  TdiTreeListHitInfo info;
  info.HitTest = htOutside;
  if (p.X < 0 || p.X >= ClientWidth() || p.Y < 0 || p.Y >= GetClientHeight()) return info;
  info.HitTest = htNowhere;
  const int count = GetColumnCount(nullptr);
  for (int c = 0; c < count; ++c) {
    const int left = GetColumnLeft(c) - leftCoord_;
    // The range is one pixel wider than the column: with left 0 and width 50 it takes 0 to 50. The
    // first match wins, so a pixel shared with the next column belongs to the left one.
    if (left <= p.X && p.X < left + GetColumnWidth(nullptr, c) + 1) {
      info.Column = c;
      break;
    }
  }
  if (p.Y < headerHeight_) {
    if (info.Column == -1) return info;
    // The last four pixels up to the right border are the sizing edge. With a right border at 100
    // and no scrolling, 95 is still the column and 96 is its edge.
    if (p.X < GetColumnRight(info.Column) - 4 - leftCoord_) {
      info.HitTest = htColumn;
      return info;
    }
    info.HitTest = htColumnEdge;
    // A collapsed column next to the edge is widened from it.
    if (info.Column + 1 < count && GetColumnWidth(nullptr, info.Column + 1) < 4) ++info.Column;
    return info;
  }
  if (IsAutoPreview()) {
    CalcNodeAt(p.Y, info.Row, info.Node);
  } else {
    // With a header of 20 and rows of 18, y = 60 gives (60 - 20) / 18 = row 2, counted from the
    // top visible node. The max keeps a row height of zero from dividing by zero.
    info.Row = (p.Y - headerHeight_) / std::max(rowHeight_, 1);
    info.Node = GetAbsoluteNode(GetTopIndex() + info.Row);
  }
  if (info.Node == nullptr) return info;
  // Column may still be -1 here, as no column covers this space; DragOver turns that into the last
  // column.
  if (p.X > GetColumnsWidth() - leftCoord_) {
    info.HitTest = htRight;
    return info;
  }
  info.HitTest = htLabel;
  // Indent, button and images exist in the first column alone; a later column is all label.
  if (info.Column > 0) return info;
  TdiTreeListNode* node = info.Node;
  const bool outlook = paintStyle_ == TdiTreeListPaintStyle::psOutlook;
  // A hidden root level takes one indent away. With the root shown, level 1, indent 20 and no
  // scrolling, base is 40: 0 to 19 is indent, 20 to 39 is the button if the node has children, and
  // the content starts at 40. In the Outlook style a childless node starts one indent earlier, at
  // 20.
  const int level = node->GetLevel() - (showRoot_ ? 0 : 1);
  const int leaf = outlook && !node->HasChildren() ? 1 : 0;
  const int base = (level + 1 - leaf) * indent_ - leftCoord_;
  if (p.X < base) {
    info.HitTest = showButtons_ && p.X >= level * indent_ - leftCoord_ && node->HasChildren() ? htButton : htIndent;
    return info;
  }
  // In the Outlook style a node with children is label from here on, whatever images are set.
  if (outlook && node->HasChildren()) return info;
  const int state = GetNodeStateIndex(node);
  if (stateImages_ != nullptr && state >= 0) {
    // The state image stands before the normal one, so the normal image's range is shifted by its
    // width when the node has a state image.
    if (p.X < base + stateImageWidth_) info.HitTest = htStateIcon;
    else if (images_ != nullptr && p.X < base + stateImageWidth_ + imageWidth_) info.HitTest = htIcon;
  } else if (images_ != nullptr && p.X < base + imageWidth_) {
    info.HitTest = htIcon;
  }
  return info;
}

// ---- Mouse handlers ----

void TCustomdiTreeList::FreeClickTimer() { TreeListUnit::FreeClickTimer(); }

// Starts at most one gesture and records it in state_, with hitInfo_, downX_ and downY_ as its
// origin; MouseMove continues it and MouseUp or CancelDragSizing ends it. The early returns also
// skip the container's MouseDown.
void TCustomdiTreeList::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  using enum TdiTreeListHitTest;
  if (inplaceEdit_ != nullptr) {
    // An editor that refuses to close keeps the whole press from having any effect on the list.
    if (state_ == TdiTreeListState::tsEditing && inplaceEdit_->GetDisableCloseEditor()) return;
    CloseEditor();
  }
  bool focusTaken = false;
  modifierClick_ = deferredReselect_ = immediateEditAfterUpdate_ = false;
  if (CanFocus() || GetParentForm(this) == nullptr) {
    // Must be read before the focus is set. NodeDown uses it so that a click which only brings the
    // focus to the list does not count as the slow second click.
    focusTaken = !Focused();
    ::qv::SetFocus(Handle());
    // The focus did not end up here, so the capture is given back and no gesture begins.
    if (!IsActiveControl()) {
      ReleaseCapture();
      return;
    }
  }
  // Tested only after the editor has closed and the focus has moved. The result stays in hitInfo_,
  // because sizing needs the column that was pressed, not the one under the mouse later.
  hitInfo_ = GetHitInfo({x, y});
  const bool left = button == TMouseButton::mbLeft;
  const bool dbl = shift.Contains(TShiftStateItem::ssDouble);
  // A right press breaks off a column gesture. That returns state_ to normal, so the same press
  // can go on to select a node below.
  if (state_ != TdiTreeListState::tsNormal && button == TMouseButton::mbRight) CancelDragSizing();
  const TdiTreeListHitTest hit = hitInfo_.HitTest;
  if (state_ == TdiTreeListState::tsNormal && (left || (button == TMouseButton::mbRight && OnNodePart(hit)))) {
    const int column = hitInfo_.Column;
    if (hit == htColumnEdge && options_.Contains(TdiTreeListOption::aoColumnSizing) &&
        CanColumnSizing(focusedNode_, column)) {
      if (dbl) {
        DoBestFitColumn(column);
        // Set when this press has already dealt with the double click; DblClick then swallows the
        // one that follows instead of reporting it again.
        dblClickHandled_ = left;
      } else {
        state_ = TdiTreeListState::tsColumnSizing;
        SetSizingPos(x);
        DrawSizingLine();
      }
      return;
    }
    if (hit == htColumn) {
      state_ = TdiTreeListState::tsColumnDown;
      SetDownColumn(column, true);
      downX_ = x;
      downY_ = y;
      InvalidateColumnCaption(column);
    } else if (hit == htButton || (dbl && OnNodePart(hit))) {
      // The first click of a double click may have started the editor timer. It is stopped here,
      // so that expanding the node does not also open the editor.
      FreeClickTimer();
      hitInfo_.Node->SetExpanded(!hitInfo_.Node->Expanded());
      if (dbl && left && CanDblClick()) TCustomdiContainer::DblClick();
      dblClickHandled_ = dbl && left;
      return;
    } else if (OnNodePart(hit)) {
      NodeDown(button, shift, x, y, focusTaken);
      if (modifierClick_) return;
    }
  } else {
    CloseEditor();
  }
  if (dbl && left) {
    // Header double clicks are not reported to the container, but are still marked as handled, so
    // DblClick stays silent for them too.
    if (CanDblClick() && hit != htColumn && hit != htColumnEdge) TCustomdiContainer::DblClick();
    dblClickHandled_ = true;
  }
  TCustomdiContainer::MouseDown(button, shift, x, y);
}

// Moves the focus to the pressed node, applies the selection rules, and then decides whether this
// is the slow second click. It relies on hitInfo_ being fresh from MouseDown.
void TCustomdiTreeList::NodeDown(TMouseButton button, TShiftState shift, int x, int y, bool focusTaken) {
  const bool left = button == TMouseButton::mbLeft;
  TdiTreeListNode* node = hitInfo_.Node;
  if (left) state_ = TdiTreeListState::tsNodeDown;
  downNode_ = node;
  int oldColumn = 0;
  {
    SelectionGuard selection(*this);
    // The old focus has to be saved before SetFocusedNode, since the comparison below would
    // otherwise find every click to be on the focused cell.
    oldFocusedNode_ = focusedNode_;
    oldColumn = GetFocusedColumn();
    const NodeWatch pressed(*this, node);
    SetFocusedNode(node, hitInfo_.Column, true);
    downX_ = x;
    downY_ = y;
    // The focus move may have reloaded the rows (a data grid posts the edited record as it moves the data set):
    // the pressed row is gone, and the press ends here.
    if (pressed.Get() == nullptr) {
      if (state_ == TdiTreeListState::tsNodeDown) state_ = TdiTreeListState::tsNormal;
      return;
    }
    switch (MouseSelectNode(node, oldFocusedNode_, shift, left)) {
      // A modifier click changes the selection itself, so it leaves before the editor timer can
      // start.
      case TdiMouseSelection::msModifierClick: modifierClick_ = true; return;
      // The selection is left as it is until the button comes up, so that several selected nodes
      // can be dragged. MouseUp reduces it to the focused node if no drag began.
      case TdiMouseSelection::msDeferred: deferredReselect_ = true; break;
      default: break;
    }
  }
  // Only a click on the label of the cell that already had the focus starts the timer. The first
  // click on another node moves the focus and fails the test; a second, later click on the same
  // cell passes it.
  if (left && !options_.Contains(TdiTreeListOption::aoRowSelect) && node == oldFocusedNode_ &&
      hitInfo_.Column == oldColumn && !focusTaken && hitInfo_.HitTest == TdiTreeListHitTest::htLabel &&
      state_ != TdiTreeListState::tsEditing && !TreeListUnit::ClickTimerRunning()) {
    TreeListUnit::StartClickTimer(*this);
  }
}

void TCustomdiTreeList::DblClick() {
  // The flag is cleared as it is read, so it suppresses one double click and no more.
  if (std::exchange(dblClickHandled_, false)) return;
  TCustomdiContainer::DblClick();
}

void TCustomdiTreeList::MouseMove(TShiftState shift, int x, int y) {
  const int column = hitInfo_.Column;
  if (state_ == TdiTreeListState::tsColumnSizing && column >= 0) {
    // The minimum width is applied after the right limit and can push x past it. In a 300 pixel
    // client, a column starting at 280 with a minimum of 30 gives 310, which the next test
    // rejects, and the line stays put.
    x = std::min(x, ClientWidth() - 1);
    x = std::max(x, GetColumnLeft(column) - leftCoord_ + GetColumnMinWidth(focusedNode_, column));
    if (x != SizingPos() && x < ClientWidth()) {
      // Drawing the line a second time at the same place removes it, so the old position must be
      // erased before SetSizingPos changes it.
      DrawSizingLine();
      SetSizingPos(x);
      DrawSizingLine();
    }
  } else if (state_ == TdiTreeListState::tsColumnDraging) {
    DoColumnDragging();
  } else if (state_ == TdiTreeListState::tsNodeDown && DragMode() == TDragMode::dmAutomatic) {
    // With a box of 5, a move of 5 pixels is still a click and the sixth starts the drag.
    if (std::abs(x - downX_) > kDragBox || std::abs(y - downY_) > kDragBox) {
      const NodeWatch dragged(*this, downNode_ != nullptr ? downNode_ : GetNodeAt(x, y));
      if (dragged.Get() != nullptr) {
        SelectionGuard selection(*this);
        if (dragged.Get() != focusedNode_) {
          // After a modifier click the other selected nodes stay selected and are dragged along.
          if (!modifierClick_) ClearSelection();
          SetFocusedNode(dragged.Get(), GetFocusedColumn(), true);
        }
        // The focus move may have reloaded the rows, the dragged one with them.
        if (dragged.Get() != nullptr) dragged.Get()->SetSelected(true);
      }
      // Both flags are dropped before the drag, or the next button release would still collapse
      // the selection that was dragged.
      modifierClick_ = deferredReselect_ = false;
      BeginDrag(false, -1);
    }
  } else if (state_ == TdiTreeListState::tsColumnDown) {
    const bool outside = std::abs(x - downX_) > kDragBox || std::abs(y - downY_) > kDragBox;
    // The cell must still look pressed, so a drag starts only when the mouse leaves the box from
    // within the pressed caption. Otherwise the caption is just redrawn when the mouse enters or
    // leaves it.
    if (options_.Contains(TdiTreeListOption::aoColumnMoving) && ColumnPressed() && outside) {
      dragColumnObject_ = GetColumnObject(nullptr, GetAbsoluteColumnIndex(DownColumn()));
      StartDragColumn();
    } else {
      const TdiTreeListHitInfo over = GetHitInfo({x, y});
      const bool pressed = over.HitTest == TdiTreeListHitTest::htColumn && over.Column == DownColumn();
      if (pressed != ColumnPressed()) {
        SetDownColumn(DownColumn(), pressed);
        InvalidateColumnCaption(DownColumn());
      }
    }
  }
  TCustomdiContainer::MouseMove(shift, x, y);
}

void TCustomdiTreeList::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  SelectionGuard selection(*this);
  // No drag followed the deferred press, so it was a plain click after all and leaves the focused
  // node as the only selected one.
  if (std::exchange(deferredReselect_, false) && focusedNode_ != nullptr) {
    ClearSelection();
    focusedNode_->SetSelected(true);
    SetSelectionAnchor(focusedNode_);
  }
  // Taken now because the steps below reset state_, while Click is called only near the end.
  const bool clicked = state_ == TdiTreeListState::tsEditing || state_ == TdiTreeListState::tsNodeDraging ||
                       state_ == TdiTreeListState::tsNodeDown;
  if ((clicked || immediateEditAfterUpdate_) && options_.Contains(TdiTreeListOption::aoImmediateEditor) &&
      !options_.Contains(TdiTreeListOption::aoRowSelect)) {
    state_ = TdiTreeListState::tsNormal;
    // With Shift or Ctrl the click was meant for the selection, so no editor opens.
    if (!shift.Contains(TShiftStateItem::ssShift) && !shift.Contains(TShiftStateItem::ssCtrl)) ShowEditorMouse(x, y);
  }
  immediateEditAfterUpdate_ = false;
  if (state_ == TdiTreeListState::tsColumnSizing) {
    DrawSizingLine();
    const int column = hitInfo_.Column;
    state_ = TdiTreeListState::tsNormal;
    // The pixel under the line belongs to the column, hence the + 1. With the line at 120, a
    // column left of 50 and a scroll of 10, the column shows from 40 and becomes 120 - 50 + 10 + 1
    // = 81 wide.
    if (column >= 0) ChangedColumnWidth(focusedNode_, column, SizingPos() - GetColumnLeft(column) + leftCoord_ + 1);
  }
  if (DownColumn() != -1 && state_ != TdiTreeListState::tsColumnDraging) {
    const int column = DownColumn();
    // The index is copied first, as the caption to repaint can no longer be asked for after the
    // reset.
    SetDownColumn(-1, false);
    state_ = TdiTreeListState::tsNormal;
    InvalidateColumnCaption(column);
    const TdiTreeListHitInfo over = GetHitInfo({x, y});
    // Releasing the button elsewhere takes the click back; only a release over the pressed column
    // counts.
    if (over.HitTest == TdiTreeListHitTest::htColumn && over.Column == column) DoColumnClick(column);
  }
  if (state_ == TdiTreeListState::tsNodeDown) state_ = TdiTreeListState::tsNormal;
  if (state_ == TdiTreeListState::tsColumnDraging) EndDragColumn(true);
  if (clicked) Click();
  TCustomdiContainer::MouseUp(button, shift, x, y);
}

// Ends a column press, drag or sizing without its effect: no click, no move, no new width. Node
// gestures are left alone.
void TCustomdiTreeList::CancelDragSizing() {
  switch (state_) {
    case TdiTreeListState::tsColumnDown: {
      const int column = DownColumn();
      SetDownColumn(-1, false);
      state_ = TdiTreeListState::tsNormal;
      InvalidateColumnCaption(column);
      break;
    }
    case TdiTreeListState::tsColumnDraging:
      EndDragColumn(false);
      SetDownColumn(-1, false);
      state_ = TdiTreeListState::tsNormal;
      break;
    case TdiTreeListState::tsColumnSizing:
      // Drawn once more to erase the line, while the sizing position is still valid.
      DrawSizingLine();
      state_ = TdiTreeListState::tsNormal;
      if (Screen != nullptr) ::qv::SetCursor(Screen->Cursors(Cursor()));
      break;
    default: break;
  }
}

// ---- Column dragging ----

std::unique_ptr<TDragOverlay> TCustomdiTreeList::MakeArrowsOverlay() {
  constexpr TColor kKey = clFuchsia;
  // Nine pixels are added above and below the header for the two arrows. With a full header of 20
  // the picture is 38 high, the upper tip is at row 8 and the lower at row 29, just outside rows 9
  // to 28, which cover the header.
  const int height = fullHeaderHeight_ + 18, b = height;
  TBitmap picture(11, height);
  TCanvas& canvas = picture.Canvas();
  canvas.Brush().SetColor(kKey);
  canvas.FillRect({0, 0, 11, height});
  // Arrows in exactly the key colour would be transparent, so a neighbouring shade replaces it.
  canvas.Brush().SetColor(arrowsColor_ == kKey ? TColor(0xFE00FF) : arrowsColor_);
  canvas.Pen().SetColor(clBlack);
  const TPoint down[] = {{5, 8}, {0, 3}, {3, 3}, {3, 0}, {7, 0}, {7, 3}, {10, 3}};
  const TPoint up[] = {{5, b - 9}, {10, b - 4}, {7, b - 4}, {7, b - 1}, {3, b - 1}, {3, b - 4}, {0, b - 4}};
  canvas.Polygon(down);
  canvas.Polygon(up);
  return std::make_unique<TDragOverlay>(picture, kKey);
}

std::unique_ptr<TDragOverlay> TCustomdiTreeList::MakeColumnOverlay() {
  // Without a picture there is no overlay, and the column drag goes on with the arrows and the
  // cursor alone.
  if (columnDragImages_ == nullptr || columnDragImages_->Count() == 0) return nullptr;
  TBitmap picture(columnDragImages_->Width(), columnDragImages_->Height());
  picture.Canvas().Brush().SetColor(clFuchsia);
  picture.Canvas().FillRect({0, 0, picture.Width(), picture.Height()});
  columnDragImages_->Draw(picture.Canvas(), 0, 0, 0);
  return std::make_unique<TDragOverlay>(picture, clFuchsia);
}

// Supplies the picture for a drag that has no pressed column in the header. It has to be called
// before StartDragColumn, which makes its own picture only when DownColumn is 0 or more.
void TCustomdiTreeList::PrepareDragColumn(const TBitmap& bitmap) {
  columnDragImages_ = std::make_unique<TImageList>(bitmap.Width(), bitmap.Height());
  columnDragImages_->Add(bitmap);
}

// The drag picture must exist before MakeColumnOverlay copies it. The last call places both
// overlays at once, without waiting for a mouse move.
void TCustomdiTreeList::StartDragColumn() {
  if (DownColumn() >= 0) columnDragImages_ = DrawDragColumnCaption(DownColumn());
  arrowsPos_ = kOffScreen;
  columnOverlayAt_ = kOffScreen;
  arrowsOverlay_ = MakeArrowsOverlay();
  columnOverlay_ = MakeColumnOverlay();
  state_ = TdiTreeListState::tsColumnDraging;
  DoColumnDragging();
}

void TCustomdiTreeList::DoColumnDragging() {
  // The scroll timer is stopped on every step and started again below only if the cursor is still
  // near a side.
  TreeListUnit::FreeHScrollTimer();
  const TPoint cursorPos = GetCursorPos();
  TPoint arrows = cursorPos;
  CalcArrowsPos(arrows);
  if (arrows != arrowsPos_ && arrowsOverlay_ != nullptr) {
    if (arrows == kOffScreen) arrowsOverlay_->Hide();
    else if (dragImagesHidden_ == 0) arrowsOverlay_->ShowAt(arrows);
  }
  // Remembered even while the images are hidden, so ShowDragImages can put the arrows back at the
  // right place.
  arrowsPos_ = arrows;
  const TPoint p = ScreenToClient(cursorPos);
  const bool inHeader = 1 <= p.Y && p.Y < headerHeight_ && 1 <= p.X && p.X < ClientWidth();
  TCursor cursor = inHeader ? Cursor() : crDeleteColumn;
  GetDragImageCursor(cursorPos, cursor);
  if (Screen != nullptr) ::qv::SetCursor(Screen->Cursors(cursor));
  if (columnDragImages_ != nullptr && columnOverlay_ != nullptr) {
    // Centred on the cursor; beside the wider delete cursor 16 pixels further left.
    const int shift = cursor == crDeleteColumn ? 16 : 0;
    PlaceOverlay(columnOverlay_.get(), columnOverlayAt_,
                 {cursorPos.X - columnDragImages_->Width() / 2 - shift, cursorPos.Y - columnDragImages_->Height() / 2});
  }
  // No scrolling while another cursor shows, that is, away from the header or over the customizing
  // form.
  if (cursor != Cursor()) return;
  if (1 <= p.X && p.X <= 7) TreeListUnit::StartHScrollTimer(*this, true);
  else if (p.X > ClientWidth() - 12) TreeListUnit::StartHScrollTimer(*this, false);
}

// Replaces the screen point with the place of the arrows, or with kOffScreen where the header
// offers no target.
void TCustomdiTreeList::CalcArrowsPos(TPoint& point) {
  const TPoint p = ScreenToClient(point);
  const int width = ClientWidth();
  if (PointInCustomizingForm(point) || p.Y < 1 || p.Y >= headerHeight_ || p.X < 1 || p.X >= width) {
    point = kOffScreen;
    return;
  }
  const int down = DownColumn();
  int x = 0;
  // Over the dragged column itself the arrows stay at its left border, as a drop there moves
  // nothing.
  if (down >= 0 && GetColumnLeft(down) - leftCoord_ <= p.X && p.X <= GetColumnRight(down) - leftCoord_) {
    x = GetColumnLeft(down) - leftCoord_;
  } else if (const int column = GetHitInfo(p).Column; column >= 0) {
    const int left = GetColumnLeft(column) - leftCoord_;
    const int columnWidth = GetColumnWidth(nullptr, column);
    // The nearer border wins. For a column from 100 to 180, x = 140 gives 100 and x = 141 gives
    // 180.
    x = p.X > left + columnWidth / 2 ? left + columnWidth : left;
  } else {
    x = p.X >= 0 ? width : 0;
  }
  x = std::min({std::clamp(x, 0, width), GetColumnsWidth() - leftCoord_});
  const TPoint origin = ClientOrigin();
  // The tips sit at x = 5 of the 11 pixel picture and the header begins at its row 9, so these
  // offsets put the tips on the border.
  point = {origin.X + std::max(x - 5, -5), origin.Y - 9};
}

void TCustomdiTreeList::GetDragImageCursor(TPoint point, TCursor& cursor) {
  if (!PointInCustomizingForm(point)) return;
  // The only remaining column keeps the cursor it came with, since EndDragColumn would not hide
  // it.
  if (!(DownColumn() >= 0 && GetColumnCount(nullptr) == 1)) cursor = crDrag;
  if (dragColumnObject_ != nullptr && GetColumnDisableCustomizing(nullptr, dragColumnObject_)) {
    cursor = crDeleteColumn;
  }
}

// Returns the position to insert at, or -1 when the point is above or below the header. A negative
// column means the drag came from outside the header.
int TCustomdiTreeList::ColumnDropIndex(TPoint p, int column) {
  if (p.Y < 0 || p.Y >= headerHeight_) return -1;
  const int count = GetColumnCount(nullptr);
  if (count == 0) return 0;
  if (column >= 0 && GetColumnLeft(column) - leftCoord_ <= p.X && p.X <= GetColumnRight(column) - leftCoord_) {
    return column;
  }
  const bool fromOutside = column < 0;
  int index = 0;
  if (p.X > GetColumnsWidth() - leftCoord_) {
    // Past the last of four columns, a column from outside is appended at 4, while one already in
    // the header can go no further than 3.
    index = fromOutside ? count : count - 1;
  } else if (const int under = GetHitInfo({std::max(p.X, 0), std::min(p.Y, headerHeight_ - 1)}).Column; under >= 0) {
    index = under;
    if (p.X > GetColumnLeft(under) - leftCoord_ + GetColumnWidth(nullptr, under) / 2) {
      ++index;
      if (!fromOutside && index > column) --index;
    }
  }
  return fromOutside ? index : std::min(index, count - 1);
}

// Clears the whole drag state before anything is applied, so the handlers and column changes below
// run with no drag in progress.
void TCustomdiTreeList::EndDragColumn(bool accept) {
  state_ = TdiTreeListState::tsNormal;
  TreeListUnit::FreeHScrollTimer();
  columnDragImages_.reset();
  columnOverlay_.reset();
  arrowsOverlay_.reset();
  arrowsPos_ = kOffScreen;
  const int column = DownColumn();
  // Both the column and its object are taken into locals, because the members are reset here but
  // the drop still needs them.
  TPersistent* object = std::exchange(dragColumnObject_, nullptr);
  SetDownColumn(-1, false);
  InvalidateColumnCaption(column);
  if (!accept) return;
  const TPoint cursor = GetCursorPos();
  const TPoint p = ScreenToClient(cursor);
  // A drop on the customizing form counts as outside the header, even where the form covers it.
  int target = PointInCustomizingForm(cursor) ? -1 : ColumnDropIndex(p, column);
  DoEndDragColumn(p, column, target);
  // A column dragged in from outside is shown at the target; one from the header is moved, or
  // hidden when dropped outside. The count test keeps the last column visible.
  if (column == -1) {
    if (GetIsCustomizing() && target != -1) ShowColumn(target);
  } else if (target != -1 && target != column) {
    ColumnMoved(column, target);
    MakeColumnVisible(target);
  } else if (target == -1 && (GetIsCustomizing() || options_.Contains(TdiTreeListOption::aoExtCustomizing)) &&
             !GetColumnDisableCustomizing(nullptr, object) && GetColumnCount(nullptr) > 1) {
    HideColumn(column);
  }
}

void TCustomdiTreeList::PlaceOverlay(TDragOverlay* overlay, TPoint& remembered, TPoint screenPoint) {
  // The position is stored even if nothing is shown, so a move made while the images are hidden is
  // not lost.
  remembered = screenPoint;
  if (dragImagesHidden_ == 0) overlay->ShowAt(screenPoint);
}

// Calls nest: two hides need two shows before the images return, and only the outermost pair
// touches the screen. The sizing line is inverted once on each side, so the pairs must balance.
void TCustomdiTreeList::HideDragImages() {
  if (dragImagesHidden_++ != 0) return;
  InvertSizingLine();
  for (TDragOverlay* overlay : {arrowsOverlay_.get(), columnOverlay_.get(), nodeOverlay_.get()}) {
    if (overlay != nullptr) overlay->Hide();
  }
}

void TCustomdiTreeList::ShowDragImages() {
  // A show without a matching hide is ignored, which keeps the counter from going negative.
  if (dragImagesHidden_ == 0 || --dragImagesHidden_ != 0) return;
  InvertSizingLine();
  if (arrowsOverlay_ != nullptr && arrowsPos_ != kOffScreen) arrowsOverlay_->ShowAt(arrowsPos_);
  if (columnOverlay_ != nullptr && columnOverlayAt_ != kOffScreen) columnOverlay_->ShowAt(columnOverlayAt_);
  if (nodeOverlay_ != nullptr && nodeOverlayAt_ != kOffScreen) nodeOverlay_->ShowAt(nodeOverlayAt_);
}

// ---- Messages ----

bool TCustomdiTreeList::HandleMouseMessage(TMessage& message) {
  switch (message.Msg) {
    case WM_SETCURSOR: {
      if (LOWORD(static_cast<std::uintptr_t>(message.LParam)) != HTCLIENT || Screen == nullptr) return false;
      bool split = state_ == TdiTreeListState::tsColumnSizing;
      // Only these states look under the mouse. During sizing the split cursor stays wherever the
      // mouse goes, and the other gestures keep their own cursor.
      if (state_ == TdiTreeListState::tsNormal || state_ == TdiTreeListState::tsEditing) {
        const TdiTreeListHitInfo over = GetHitInfo(ScreenToClient(GetCursorPos()));
        split = over.HitTest == TdiTreeListHitTest::htColumnEdge &&
                options_.Contains(TdiTreeListOption::aoColumnSizing) && CanColumnSizing(focusedNode_, over.Column);
      }
      if (!split) return false;
      ::qv::SetCursor(Screen->Cursors(crHSplit));
      // A nonzero result tells Windows that the cursor is set and no further handling should
      // replace it.
      message.Result = 1;
      return true;
    }
    case WM_CANCELMODE:
    case CM_CANCELMODE:
      CancelDragSizing();
      if (inplaceEdit_ != nullptr && message.Msg == CM_CANCELMODE) inplaceEdit_->Perform(CM_CANCELMODE);
      TCustomdiContainer::Dispatch(message);
      return true;
    case WM_LBUTTONDOWN:
      // The old timer goes before the message is dispatched, because the press handled there may
      // start a new one.
      FreeClickTimer();
      TCustomdiContainer::Dispatch(message);
      // An immediate editor opened by this press takes a second press on it as the double click it is.
      if (inplaceEdit_ != nullptr) inplaceEdit_->StampClick(GetMessageTime());
      return true;
    default: return false;
  }
}

// ---- Node dragging ----

void TCustomdiTreeList::WndProc(TMessage& message) {
  const bool press = message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK;
  // In automatic drag mode the press goes straight to the handlers, past the container's WndProc.
  // The drag then begins in MouseMove, after the mouse has left the drag box.
  if (press && DragMode() == TDragMode::dmAutomatic && !Dragging()) {
    Dispatch(message);
    return;
  }
  if (message.Msg == WM_KEYDOWN && Dragging()) {
    const int key = static_cast<int>(message.WParam);
    if (key == VK_ESCAPE) {
      EndDrag(false);
      return;
    }
    if (key == VK_ADD || key == VK_SUBTRACT) {
      TdiTreeListNode* node = GetNodeAt(ScreenToClient(GetCursorPos()).X, ScreenToClient(GetCursorPos()).Y);
      if (node != nullptr && node->HasChildren()) {
        if (key == VK_ADD && !node->Expanded()) node->Expand(false);
        if (key == VK_SUBTRACT && node->Expanded()) node->Collapse(false);
      }
      // Plus and minus are swallowed during a drag even when there is no node to expand or
      // collapse under the cursor.
      return;
    }
  }
  TCustomdiContainer::WndProc(message);
}

void TCustomdiTreeList::DoStartDrag(std::unique_ptr<TDragObject>& dragObject) {
  if (inplaceEdit_ != nullptr) HideEditor();
  TCustomdiContainer::DoStartDrag(dragObject);
  // The drag may have begun without a recorded press, so the node under the cursor stands in. If
  // there is none, the drag runs without a node picture and state_ is unchanged.
  if (downNode_ == nullptr) {
    const TPoint p = ScreenToClient(GetCursorPos());
    downNode_ = GetNodeAt(p.X, p.Y);
  }
  if (downNode_ == nullptr) return;
  nodeDragImages_ = DrawDragNode(downNode_, GetFocusedColumn());
  TBitmap picture(nodeDragImages_->Width(), nodeDragImages_->Height());
  picture.Canvas().Brush().SetColor(clFuchsia);
  picture.Canvas().FillRect({0, 0, picture.Width(), picture.Height()});
  nodeDragImages_->Draw(picture.Canvas(), 0, 0, 0);
  nodeOverlay_ = std::make_unique<TDragOverlay>(picture, clFuchsia);
  // The overlay has no position until the first DragOver places it.
  nodeOverlayAt_ = kOffScreen;
  state_ = TdiTreeListState::tsNodeDraging;
}

void TCustomdiTreeList::DragOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  TCustomdiContainer::DragOver(source, x, y, state, accept);
  if (source != this || !Dragging()) return;
  if (nodeOverlay_ != nullptr) {
    const TPoint at = ClientToScreen({x, y});
    PlaceOverlay(nodeOverlay_.get(), nodeOverlayAt_, {at.X - indent_, at.Y - rowHeight_ / 2});
  }
  TreeListUnit::FreeHScrollTimer();
  TreeListUnit::FreeVScrollTimer();
  const int width = ClientWidth();
  if (1 <= x && x <= 7) TreeListUnit::StartHScrollTimer(*this, true);
  else if (width - 12 < x && x <= width + 4) TreeListUnit::StartHScrollTimer(*this, false);
  using enum TdiTreeListHitTest;
  const TdiTreeListHitInfo hit = GetHitInfo({x, y});
  const bool onRow = hit.HitTest == htButton || hit.HitTest == htIcon || hit.HitTest == htStateIcon ||
                     hit.HitTest == htIndent || hit.HitTest == htLabel || hit.HitTest == htRight;
  if (!onRow || hit.Node == nullptr) return;
  const int column = hit.Column == -1 ? GetColumnCount(nullptr) - 1 : hit.Column;
  const bool lastVisibleRow = hit.Row >= GetVisibleRowCount() - 1;
  const NodeWatch over(*this, hit.Node);
  // The focus follows the drag as a drop mark, but does not jump to another node on the last
  // visible row. Without row select it also follows the column within the focused row.
  if ((hit.Node != focusedNode_ && !lastVisibleRow) ||
      (!options_.Contains(TdiTreeListOption::aoRowSelect) && hit.Node == focusedNode_ && column != GetFocusedColumn())) {
    SetFocusedNode(hit.Node, column, true);
  }
  // The focus move may have reloaded the rows: the scroll waits for the next move over a row.
  if (over.Get() == nullptr) return;
  // Scrolling runs only while the mouse rests on the top or bottom row, and stops at the first or
  // last node.
  if (hit.Node == topVisibleNode_ && hit.Node != GetTopNode()) {
    TreeListUnit::StartVScrollTimer(*this, true);
  } else if (hit.Row >= rowCount_ - 1 && !IsLastNode(hit.Node)) {
    TreeListUnit::StartVScrollTimer(*this, false);
  }
}

void TCustomdiTreeList::DoEndDrag(TControl* target, int x, int y) {
  // The container goes first, while downNode_ and state_ still describe the drag; after that
  // everything DoStartDrag and DragOver set up is undone.
  TCustomdiContainer::DoEndDrag(target, x, y);
  TreeListUnit::FreeHScrollTimer();
  TreeListUnit::FreeVScrollTimer();
  downNode_ = nullptr;
  state_ = TdiTreeListState::tsNormal;
  nodeOverlay_.reset();
  nodeDragImages_.reset();
}

} // namespace qv
