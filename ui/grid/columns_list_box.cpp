/*
 * Fills an owner-drawn list box with a tree list's columns and turns mouse input on an item into a
 * column drag of that tree list. Dispatch sees the messages first: it selects the pressed item, so
 * that MouseDown can arm the drag on it, and MouseMove then starts the drag once the mouse has
 * gone far enough. From there the tree list holds the drag state, and Dispatch passes it moves,
 * the release or the loss of capture. Disarm resets both sides after a drag or a plain click.
 */
#include "ui/grid/columns_list_box.h"

#include <cstdlib>

#include "ui/grid/tree_list.h"

namespace qv {

// A drag starts once the mouse leaves this many pixels around the press.
constexpr int kListDragBox = 3;

TColumnsListBox::TColumnsListBox(TComponent* owner) : TListBox(owner) {
  SetStyle(TListBoxStyle::lbOwnerDrawFixed);
  OnDrawItem = [this](TWinControl*, int index, TRect rect, TOwnerDrawState state) {
    DrawItem_(*Canvas(), index, state.Contains(TOwnerDrawStateItem::odFocused), rect);
  };
}

void TColumnsListBox::SetTreeList(TCustomdiTreeList* treeList) {
  if (treeList == treeList_) return;
  SetColor(clBtnFace);
  treeList_ = treeList;
  if (treeList_ != nullptr) SetItemHeight(treeList_->HeaderHeight());
  UpdateItems();
}

void TColumnsListBox::UpdateItems() {
  const int selected = ItemIndex();
  // The selection is remembered by column object, since positions shift when the items are
  // refilled. The pointer is just compared afterwards, so a column that has gone meanwhile does no
  // harm.
  void* kept = selected >= 0 && selected < Items().Count() ? Items().GetObject(selected) : nullptr;
  Items().BeginUpdate();
  Items().Clear();
  if (treeList_ != nullptr) {
    for (int i = 0; i < treeList_->GetTotalColumnCount(nullptr); ++i) {
      TPersistent* column = treeList_->GetColumnObject(nullptr, i);
      if (treeList_->IsColumnInListBox(nullptr, column)) {
        Items().AddObject(treeList_->GetAbsoluteColumnCaption(nullptr, i), column);
      }
    }
  }
  Items().EndUpdate();
  int index = kept != nullptr ? Items().IndexOfObject(kept) : -1;
  // When the kept column is no longer listed, the first item is selected; an empty list ends with
  // -1.
  if (index < 0 && Items().Count() > 0) index = 0;
  SetItemIndex(index);
}

void TColumnsListBox::DrawItem_(TCanvas& canvas, int index, bool focused, const TRect& rect) {
  if (index >= Items().Count() || index < 0 || treeList_ == nullptr) return;
  treeList_->WriteColumnHeader(canvas, rect, treeList_->HeaderColor(), treeList_->HeaderFont(), Items()[index], 0,
                               TdiTreeListColumnSort::csNone, false, TdiHeaderStyles{TdiHeaderStyle::hsStandard},
                               false);
  if (focused) canvas.DrawFocusRect(InflateRect(rect, -2, -2));
}

void TColumnsListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Dispatch has already selected the item under the press, so a first press on an unselected item
  // arms the drag too. A press below the last item does not match the selection and arms nothing.
  if (button == TMouseButton::mbLeft && Items().Count() > 0 && ItemIndex() >= 0 && ItemAtPos({x, y}) == ItemIndex() &&
      treeList_ != nullptr && treeList_->HandleAllocated() && IsWindowVisible(treeList_->Handle())) {
    downPoint_ = {x, y};
    dragArmed_ = true;
    dragIndex_ = ItemIndex();
  }
  TListBox::MouseDown(button, shift, x, y);
}

void TColumnsListBox::MouseMove(TShiftState shift, int x, int y) {
  // The distance must exceed 3 on one axis: after a press at x = 10, a move to 13 starts nothing
  // and a move to 14 does.
  if (dragArmed_ && dragIndex_ != -1 &&
      (std::abs(x - downPoint_.X) > kListDragBox || std::abs(y - downPoint_.Y) > kListDragBox)) {
    TBitmap picture(ClientWidth(), ItemHeight());
    DrawItem_(picture.Canvas(), dragIndex_, false, {0, 0, picture.Width(), picture.Height()});
    treeList_->PrepareDragColumn(picture);
    treeList_->StartDragColumn();
    // Cleared so that further moves do not start the drag again; dragIndex_ stays set until
    // Disarm.
    dragArmed_ = false;
    treeList_->SetDragColumnObject(static_cast<TPersistent*>(Items().GetObject(dragIndex_)));
  }
  TListBox::MouseMove(shift, x, y);
}

void TColumnsListBox::Disarm() {
  dragArmed_ = false;
  dragIndex_ = -1;
  if (treeList_ != nullptr) treeList_->SetDragColumnObject(nullptr);
}

void TColumnsListBox::Dispatch(TMessage& message) {
  const bool dragging = treeList_ != nullptr && treeList_->State() == TdiTreeListState::tsColumnDraging;
  switch (message.Msg) {
    case WM_LBUTTONDOWN: {
      // The item under the press is selected before the press is handled.
      const int index = ItemAtPos(LParamToPoint(message.LParam));
      if (index >= 0) SetItemIndex(index);
      break;
    }
    case WM_MOUSEMOVE:
      if (dragging) {
        treeList_->DoColumnDragging();
        // The list box does not see moves during a column drag, so it cannot change its selection
        // under the drag.
        return;
      }
      break;
    case WM_LBUTTONUP:
      // The drag ends before Disarm, which takes the dragged column object away from the tree
      // list.
      if (dragging) treeList_->EndDragColumn(true);
      Disarm();
      break;
    case WM_CAPTURECHANGED:
      if (treeList_ != nullptr) {
        if (dragging) treeList_->EndDragColumn(false);
        Disarm();
      }
      break;
    default: break;
  }
  TListBox::Dispatch(message);
}

} // namespace qv
