// The list of a tree list's hidden columns in its customizing window: each item looks like a header cell, and an
// item dragged out of the list into the control's header shows that column again.
//
// The list refers to its tree list and never owns it; the customizing window owns the list and goes before the
// tree list does. Items carry the control's column objects (`GetColumnObject`). A press on the selected item arms a
// drag; a move of more than 3 pixels starts the tree list's column drag with the item's picture; the release drops
// it, a lost capture cancels it.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/forms/stdctrls.h"

namespace qv {

class TCustomdiTreeList;

class TColumnsListBox : public TListBox {
public:
  explicit TColumnsListBox(TComponent* owner);
  String ClassName() const override { return "TColumnsListBox"; }

  TCustomdiTreeList* TreeList() const { return treeList_; }
  void SetTreeList(TCustomdiTreeList* treeList);
  // Refills the items with the columns the tree list lists, keeping the selected column when it is still there.
  virtual void UpdateItems();
  // One item as a header cell, with a focus frame 2 pixels inside when `focused`.
  void DrawItem_(TCanvas& canvas, int index, bool focused, const TRect& rect);
  int DragIndex() const { return dragIndex_; }

protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void Dispatch(TMessage& message) override;

private:
  void Disarm();

  TCustomdiTreeList* treeList_ = nullptr;
  TPoint downPoint_{0, 0};
  bool dragArmed_ = false;
  int dragIndex_ = -1;
};

} // namespace qv
