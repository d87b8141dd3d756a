// The tree list's keyboard and focus: the key handlers, line and page moves, the selection operations shared by keys
// and mouse (the anchor, ranges, the sibling rule), and the dialog-code, set-focus and kill-focus messages.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/forms/forms.h"
#include "platform/forms/framework_messages.h"
#include "platform/winsys/input.h"
#include "ui/grid/tree_list.h"

namespace qv {
namespace {

// Turns keys into focus moves, selection changes, node expansion and editor calls, and answers the
// focus messages. KeyDown filters a key and hands it to CtrlKey or PlainKey, which move the focus
// directly or through LineMove and PageMove. Keys and mouse share two fields: selectionAnchor_,
// the fixed end of a range, and shiftSelecting_, set while a run of Shift+arrow moves goes on.
// Handlers often clear the selection and leave it to KeyDown to select the newly focused row at
// the end.
constexpr char kCtrlC = 3;

// Left, Right, Home and End are not in the list, so KeyDown does not close the editor for them.
bool IsEditorClosingKey(int key) {
  switch (key) {
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_UP:
    case VK_DOWN: return true;
    default: return false;
  }
}

// The keys that Ctrl+Shift turns into range keys.
bool IsRangeKey(int key) {
  switch (key) {
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_UP:
    case VK_DOWN: return true;
    default: return false;
  }
}

// Gives -1, 0 or 1, so that distances and directions can be compared: Sign(-4) is 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

} // namespace

// ---- Selection operations ----

bool TCustomdiTreeList::CanNodeSelected(TdiTreeListNode* node) {
  bool allow = true;
  if (OnCanNodeSelected) OnCanNodeSelected(this, node, allow);
  // Without aoExtMultiSelect a node must share the parent of the first selected one. An empty
  // selection sets no such limit, which is why clearing first lets the selection move to another
  // branch.
  if (allow && !options_.Contains(TdiTreeListOption::aoExtMultiSelect) && GetSelectedCount() > 0) {
    const TdiTreeListNode* first = GetSelectedItem(0);
    allow = first == nullptr || node->Parent() == first->Parent();
  }
  return allow;
}

// Tells on which side of the anchor the node lies: -1 above, 1 below, 0 on it. With the anchor at
// row 5 and the node at row 3 the answer is -1.
int TCustomdiTreeList::CompareSelectionAnchor(TdiTreeListNode* node) {
  const int anchor = GetAbsoluteIndex(selectionAnchor_);
  const int row = GetAbsoluteIndex(node);
  if (anchor == row) return 0;
  return anchor > row ? -1 : 1;
}

void TCustomdiTreeList::SelectNodes(TdiTreeListNode* node1, TdiTreeListNode* node2) {
  if (node1 == nullptr || node2 == nullptr) return;
  SelectionGuard selection(*this);
  int row1 = GetAbsoluteIndex(node1), row2 = GetAbsoluteIndex(node2);
  // The walk below only goes down, so the upper node has to come first. Rows 7 and 4 become 4 and
  // 7, which makes four rows.
  if (row1 > row2) {
    std::swap(node1, node2);
    std::swap(row1, row2);
  }
  const int rows = row2 - row1 + 1;
  TdiTreeListNode* node = node1;
  for (int i = 0; i < rows && node != nullptr; ++i) {
    node->SetSelected(true);
    if (node == node2) break;
    node = GetNextVisible(node);
  }
}

void TCustomdiTreeList::InvalidateSelection() {
  if (!HandleAllocated() || GetSelectedCount() == 0) return;
  TdiTreeListNode* node = topVisibleNode_;
  // Only the page on screen is walked, plus one row beyond the count; selected rows elsewhere have
  // nothing to repaint.
  for (int i = 0; node != nullptr && i <= GetVisibleRowCount(); ++i, node = GetNextVisible(node)) {
    if (IsNodeSelected(node)) InvalidateRect(GetRectNode(node));
  }
}

// Ctrl toggles the node and moves the anchor to it. Shift replaces the selection with the range
// from the anchor, while Ctrl+Shift adds the range from the node focused before the click. A plain
// click selects an unselected node alone; on a selected one it changes nothing and answers
// msDeferred for the left button, so the caller can tell that case apart.
TdiMouseSelection TCustomdiTreeList::MouseSelectNode(TdiTreeListNode* node, TdiTreeListNode* oldFocused,
                                                     TShiftState shift, bool leftButton) {
  if (node == nullptr || !options_.Contains(TdiTreeListOption::aoMultiSelect)) return TdiMouseSelection::msNone;
  // Ends a run of Shift+arrow moves, so that the next one works out its range anew from the
  // anchor.
  shiftSelecting_ = false;
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl);
  const bool shifted = shift.Contains(TShiftStateItem::ssShift);
  if (ctrl || shifted) {
    SelectionGuard selection(*this);
    if (!shifted) {
      node->SetSelected(!node->GetSelected());
      SetSelectionAnchor(node);
      return TdiMouseSelection::msModifierClick;
    }
    // Without an anchor the range starts at the node focused before the click. If there was none
    // either, no start is found and the clicked node is just toggled.
    if (selectionAnchor_ == nullptr) SetSelectionAnchor(oldFocused);
    TdiTreeListNode* start = nullptr;
    if (ctrl) {
      start = oldFocused;
    } else if (selectionAnchor_ != nullptr) {
      ClearSelection();
      start = selectionAnchor_;
    }
    if (start != nullptr) SelectNodes(start, node);
    else node->SetSelected(!node->GetSelected());
    return TdiMouseSelection::msModifierClick;
  }
  if (!node->GetSelected()) {
    SelectionGuard selection(*this);
    ClearSelection();
    node->SetSelected(true);
    SetSelectionAnchor(node);
    return TdiMouseSelection::msSelected;
  }
  return leftButton ? TdiMouseSelection::msDeferred : TdiMouseSelection::msNone;
}

// ---- Keys ----

void TCustomdiTreeList::KeyDown(int& key, TShiftState shift) {
  SelectionGuard selection(*this);
  TCustomdiContainer::KeyDown(key, shift);
  // A refused key becomes 0 instead of ending the method: the caller sees the change through the
  // reference, and 0 matches no case further down.
  if (!CanTreeListAcceptKey(key, shift)) key = 0;
  if (state_ == TdiTreeListState::tsColumnSizing || state_ == TdiTreeListState::tsColumnDraging) {
    if (key == VK_ESCAPE) CancelDragSizing();
    return;
  }
  if (nodeList_.empty()) return;
  // The editor closes, and its text goes back into the node, before the key moves the focus to
  // another cell. Escape stops here, so the press that closes the editor does not also clear the
  // selection in PlainKey.
  if (state_ == TdiTreeListState::tsEditing && IsEditorClosingKey(key)) {
    CloseEditor();
    if (key == VK_ESCAPE) return;
  }
  // Ctrl+Shift with a range key acts as Shift alone.
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl) &&
                    !(shift.Contains(TShiftStateItem::ssShift) && IsRangeKey(key) && CanFullMultiSelect());
  if (ctrl) {
    // A Ctrl key interrupts a run of Shift+arrow moves; the next one goes through the starting
    // branch of LineMove.
    shiftSelecting_ = false;
    CtrlKey(key);
    return;
  }
  PlainKey(key, shift);
  // A plain key leaves a selection behind: in multi-select mode there is always one.
  if (GetSelectedCount() == 0 && focusedNode_ != nullptr) focusedNode_->SetSelected(true);
}

// Except for Space, no case changes the selection or the anchor here, so the focus can travel away
// from the selected rows. Space then toggles the focused row and makes it the anchor.
void TCustomdiTreeList::CtrlKey(int key) {
  switch (key) {
    case VK_SPACE:
      if (options_.Contains(TdiTreeListOption::aoRowSelect) && focusedNode_ != nullptr) {
        focusedNode_->SetSelected(!focusedNode_->GetSelected());
        SetSelectionAnchor(focusedNode_);
      }
      break;
    case VK_PRIOR: PageMove(-1); break;
    case VK_NEXT: PageMove(1); break;
    case VK_END: SetFocusedNumber(GetAbsoluteCount() - 1); break;
    case VK_HOME: SetFocusedNumber(0); break;
    case VK_LEFT: SetFocusedColumn(0); break;
    case VK_RIGHT: SetFocusedColumn(GetColumnCount(focusedNode_) - 1); break;
    case VK_UP: SetFocusedNumber(GetFocusedNumber() - 1); break;
    case VK_DOWN: SetFocusedNumber(GetFocusedNumber() + 1); break;
    case VK_INSERT: CopySelectedToClipboard(); break;
    default: break;
  }
}

void TCustomdiTreeList::FocusAndSelect(TdiTreeListNode* node) {
  const NodeWatch target(*this, node);
  ClearSelection();
  SetFocusedNode(node, GetFocusedColumn(), true);
  // Unless the focus move reloaded the rows.
  if (target.Get() != nullptr) target.Get()->SetSelected(true);
}

void TCustomdiTreeList::PlainKey(int key, TShiftState shift) {
  const bool shifted = shift.Contains(TShiftStateItem::ssShift);
  const bool rowSelect = options_.Contains(TdiTreeListOption::aoRowSelect);
  const bool range = shifted && CanFullMultiSelect();
  switch (key) {
    case VK_UP:
    case VK_DOWN: LineMove(key == VK_UP ? -1 : 1, shift); break;
    case VK_PRIOR:
    case VK_NEXT:
      ClearSelection();
      if (range) {
        // Set before PageMove so that the anchor stays on the row the move starts from. Once the
        // focus has moved, the range from the anchor to the new row is selected.
        if (selectionAnchor_ == nullptr) SetSelectionAnchor(focusedNode_);
      } else {
        SetSelectionAnchor(nullptr);
      }
      PageMove(key == VK_PRIOR ? -1 : 1);
      if (range && selectionAnchor_ != nullptr) SelectNodes(selectionAnchor_, focusedNode_);
      break;
    case VK_HOME:
    case VK_END: {
      const bool home = key == VK_HOME;
      // Without row selection Home and End move within the row; with Shift added they go to the
      // first or last row instead.
      if (!rowSelect && !shifted) {
        SetFocusedColumn(home ? 0 : GetColumnCount(focusedNode_) - 1);
        break;
      }
      ClearSelection();
      if (range) {
        if (selectionAnchor_ == nullptr) SetSelectionAnchor(focusedNode_);
        SelectNodes(selectionAnchor_, home ? GetTopNode() : GetLastNode());
      } else {
        SetSelectionAnchor(nullptr);
      }
      SetFocusedNumber(home ? 0 : GetAbsoluteCount() - 1);
      break;
    }
    case VK_LEFT:
      if (!rowSelect) {
        SetFocusedColumn(GetFocusedColumn() - 1);
      } else if (focusedNode_ != nullptr) {
        focusedNode_->MakeVisible();
        // Left closes an open node first. A closed node that is its parent's first child goes to
        // the parent, and others go to the row above.
        if (focusedNode_->Expanded()) {
          focusedNode_->Collapse(false);
        } else if (focusedNode_->Parent() != nullptr && focusedNode_->GetIndex() == 0) {
          FocusAndSelect(focusedNode_->Parent());
        } else {
          ClearSelection();
          // The selection is empty at this point; if it still is when this returns, KeyDown
          // selects the newly focused row.
          SetFocusedNumber(GetFocusedNumber() - 1);
        }
      }
      break;
    case VK_RIGHT:
      if (!rowSelect) {
        SetFocusedColumn(GetFocusedColumn() + 1);
      } else if (focusedNode_ != nullptr) {
        focusedNode_->MakeVisible();
        // Mirrors Left: one press opens a closed node, the next enters its first child, and a node
        // without children goes to the row below.
        if (focusedNode_->HasChildren() && !focusedNode_->Expanded()) {
          focusedNode_->Expand(false);
        } else if (focusedNode_->Expanded() && focusedNode_->GetCount() > 0) {
          FocusAndSelect(focusedNode_->GetItem(0));
        } else {
          ClearSelection();
          SetFocusedNumber(GetFocusedNumber() + 1);
        }
      }
      break;
    case VK_TAB: {
      if (shift.Contains(TShiftStateItem::ssAlt)) break;
      const int step = shifted ? -1 : 1;
      if (rowSelect) {
        ClearSelection();
        SetFocusedNumber(GetFocusedNumber() + step);
        break;
      }
      const int column = GetFocusedColumn();
      const int edge = shifted ? 0 : GetColumnCount(focusedNode_) - 1;
      // With aoTabThrough the edge column leads on to the neighbouring row. With 4 columns, Tab in
      // column 3 goes to column 0 of the next row, and Shift+Tab in column 0 goes to column 3 of
      // the row above.
      if (column != edge || !options_.Contains(TdiTreeListOption::aoTabThrough)) {
        SetFocusedColumn(column + step);
        break;
      }
      ClearSelection();
      SetFocusedNumber(GetFocusedNumber() + step);
      SetFocusedColumn(shifted ? GetColumnCount(nullptr) - 1 : 0);
      break;
    }
    case VK_ESCAPE:
      ClearSelection();
      InvalidateEditor();
      if (inplaceEdit_ != nullptr) inplaceEdit_->DeSelect();
      CloseEditor();
      break;
    case VK_F2: ShowEditor(); break;
    default: break;
  }
}

// Moves one row up or down; `select` records whether the row moved to gets selected. A run begun
// with Shift sets shiftSelecting_, and later Shift moves extend or shrink its range row by row.
void TCustomdiTreeList::LineMove(int delta, TShiftState shift) {
  bool select = false;
  if (options_.Contains(TdiTreeListOption::aoMultiSelect)) {
    // The selection stays when the move cannot happen.
    const auto clear = [&] {
      const bool blocked = (GetSelectedCount() == 1 && delta < 0 && IsTopNode(focusedNode_)) ||
                           (delta > 0 && IsLastNode(focusedNode_));
      if (!blocked) ClearSelection();
    };
    if (!shift.Contains(TShiftStateItem::ssShift)) {
      clear();
      SetSelectionAnchor(nullptr);
    } else if (shiftSelecting_) {
      // False when the move heads back to the anchor. Anchor at row 5, focus at 7 and Up: the
      // comparison gives 1, which equals -delta, so row 7 is deselected and the focus goes to row
      // 6, still selected.
      select = CompareSelectionAnchor(focusedNode_) != -delta;
      // Moving back towards the anchor gives up the row left.
      if (!select && focusedNode_ != nullptr) focusedNode_->SetSelected(false);
    } else {
      clear();
      if (!CanFullMultiSelect() || selectionAnchor_ == nullptr) {
        SetSelectionAnchor(focusedNode_);
        if (focusedNode_ != nullptr) focusedNode_->SetSelected(true);
      } else {
        SelectNodes(selectionAnchor_, focusedNode_);
        // The range up to the focused row has just been selected, but a move towards the anchor
        // must drop that row again. Anchor at 2, focus at 6 and Up: Sign(-4) equals Sign(-1), so
        // row 6 is deselected.
        const int side = Sign(GetAbsoluteIndex(selectionAnchor_) - GetFocusedNumber());
        if (focusedNode_ != nullptr) focusedNode_->SetSelected(side != Sign(delta));
      }
      shiftSelecting_ = true;
      select = true;
    }
  }
  // Comes after the steps above, which work on the row being left; from here on focusedNode_ is
  // the row arrived at.
  SetFocusedNumber(GetFocusedNumber() + delta);
  if (select && focusedNode_ != nullptr) focusedNode_->SetSelected(true);
}

void TCustomdiTreeList::PageMove(int delta) {
  const int count = GetAbsoluteCount();
  if (focusedNode_ == nullptr || count < 2) return;
  const int focused = GetFocusedNumber();
  const int top = GetTopIndex();
  const int bottom = std::min(top + rowCount_ - 1, count - 1);
  // Inside the page the focus first goes to its edge, and only from there a page further. With top
  // 10, rowCount_ 8 and 100 rows, bottom is 17: Page Down takes row 12 to 17, then 17 to 17 + 7 =
  // 24.
  if (top < focused && focused < bottom) {
    SetFocusedNumber(delta > 0 ? bottom : top);
    return;
  }
  // The lower limit of 1 keeps the focus moving when just one row fits the page.
  SetFocusedNumber(focused + delta * std::max(rowCount_ - 1, 1));
}

void TCustomdiTreeList::KeyPress(char& key) {
  TCustomdiContainer::KeyPress(key);
  if (state_ == TdiTreeListState::tsEditing) return;
  // Ctrl+C arrives as the control character with code 3, not as the letter.
  if (key == kCtrlC) {
    CopySelectedToClipboard();
    return;
  }
  if (focusedNode_ == nullptr) return;
  switch (key) {
    case '*':
      if (focusedNode_->HasChildren()) focusedNode_->Expand(true);
      break;
    case '+':
      focusedNode_->MakeVisible();
      focusedNode_->Expand(false);
      break;
    case '-':
      focusedNode_->MakeVisible();
      focusedNode_->Collapse(false);
      break;
    default: break;
  }
}

void TCustomdiTreeList::DoExit() {
  TCustomdiContainer::DoExit();
  HideEditor();
}

// ---- Focus ----

bool TCustomdiTreeList::IsOwnEditor(HWND window) {
  // A window that belongs to no control gives null here, and so does a control that is not an
  // editor; both count as foreign.
  auto* editor = dynamic_cast<TdiInplaceEdit*>(TWinControl::FindControl(window));
  return editor != nullptr && editor->Container() == this;
}

bool TCustomdiTreeList::HandleFocusMessage(TMessage& message) {
  const auto multiSelection = [this] {
    return options_.Contains(TdiTreeListOption::aoMultiSelect) && GetSelectedCount() > 0;
  };
  switch (message.Msg) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS;
      const bool tabs = options_.Contains(TdiTreeListOption::aoTabs);
      if (!options_.Contains(TdiTreeListOption::aoRowSelect) || tabs) {
        // GetKeyState is negative while a key is down, so Tab is asked for only with Ctrl up;
        // Ctrl+Tab stays with the dialog.
        if (tabs && GetKeyState(VK_CONTROL) >= 0) code |= DLGC_WANTTAB;
        if (options_.Contains(TdiTreeListOption::aoEditing)) code |= DLGC_WANTCHARS;
      }
      message.Result = code;
      return true;
    }
    case WM_SETFOCUS: {
      TCustomdiContainer::Dispatch(message);
      if (focusedNode_ == nullptr) focusedNode_ = topVisibleNode_;
      if (!options_.Contains(TdiTreeListOption::aoRowSelect) && focusedColumn_ == -1) focusedColumn_ = 0;
      // WParam names the window that loses the focus here, and in WM_KILLFOCUS the one that gets
      // it. Moves between the list and its own editor do not count as entering or leaving.
      if (!IsOwnEditor(reinterpret_cast<HWND>(message.WParam))) {
        InvalidateRect(GetRectNode(focusedNode_));
        UpdateEdit(false);
      }
      if (multiSelection()) InvalidateSelection();
      return true;
    }
    case WM_KILLFOCUS: {
      TCustomdiContainer::Dispatch(message);
      // Must return before the HideEditor call below, which would close the very editor that is
      // receiving the focus.
      if (IsOwnEditor(reinterpret_cast<HWND>(message.WParam))) return true;
      InvalidateRect(GetRectNode(focusedNode_));
      if (inplaceEdit_ != nullptr) HideEditor();
      if (multiSelection()) InvalidateSelection();
      if (state_ == TdiTreeListState::tsNodeDown) state_ = TdiTreeListState::tsNormal;
      return true;
    }
    default: return false;
  }
}

} // namespace qv
