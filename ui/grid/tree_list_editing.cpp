// The tree list's in-place editing: when the editor opens, where it stands, how its text goes back into the node and
// when it closes.
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "ui/grid/in_place_text_edit.h"
#include "ui/grid/tree_list.h"

namespace qv {
namespace {

// Locks an editor's activation for a scope.
class ActivateLock {
public:
  // With `lock` false the pointer stays null and the destructor does nothing either, so a caller
  // can lock on a condition within one scope.
  ActivateLock(TdiInplaceEdit& editor, bool lock) : editor_(lock ? &editor : nullptr) {
    if (editor_ != nullptr) editor_->LockActivate();
  }
  ~ActivateLock() {
    if (editor_ != nullptr) editor_->UnLockActivate();
  }
  ActivateLock(const ActivateLock&) = delete;
  ActivateLock& operator=(const ActivateLock&) = delete;

private:
  TdiInplaceEdit* editor_;
};

} // namespace

void TCustomdiTreeList::ShowEditor() {
  if (!options_.Contains(TdiTreeListOption::aoEditing) || options_.Contains(TdiTreeListOption::aoRowSelect)) return;
  bool allow = focusedNode_ != nullptr;
  if (allow) DoBeforeEditing(focusedNode_, allow);
  if (!allow) {
    inplaceEdit_ = nullptr;
    return;
  }
  if (state_ != TdiTreeListState::tsNormal || GetColumnCount(nullptr) <= 0) return;
  // Must come before the state change: scrolling goes through SetLeftCoord, whose HideEditor call
  // would end the editing again if the state were already tsEditing.
  MakeColumnVisible(GetFocusedColumn());
  SetState(TdiTreeListState::tsEditing);
  UpdateEdit(true);
}

void TCustomdiTreeList::ShowEditorChar(char key) {
  ShowEditor();
  if (inplaceEdit_ != nullptr && inplaceEdit_->HandleAllocated()) {
    // Posted, so the character arrives after the current message is done. The cast keeps a
    // negative char from sign-extending: -28 is sent as 228.
    PostMessage(inplaceEdit_->Handle(), WM_CHAR, static_cast<unsigned char>(key), 0);
  }
}

void TCustomdiTreeList::ShowEditorMouse(int x, int y) {
  (void)x;
  (void)y;
  ShowEditor();
  if (state_ == TdiTreeListState::tsEditing && inplaceEdit_ != nullptr) inplaceEdit_->MouseClick();
}

bool TCustomdiTreeList::CanEditShow() {
  return state_ == TdiTreeListState::tsEditing && !ComponentState().Contains(TComponentStateItem::csDesigning) &&
         updateCount_ == 0 && HandleAllocated();
}

TdiInplaceEdit* TCustomdiTreeList::CreateEditor(int column) {
  (void)column;
  return new TdiInplaceTextEdit(this);
}

void TCustomdiTreeList::UpdateEdit(bool noActivate) {
  if (!CanEditShow()) return;
  const int column = GetFocusedColumn();
  TdiInplaceEdit* editor = FindInplaceEdit(column);
  bool moved = editor == nullptr;
  if (editor != nullptr) {
    if (column != editingColumn_ || focusedNode_ != editingNode_) {
      // Writes the old cell's text back while editingNode_ and editingColumn_ still name that
      // cell; the block under `moved` then records the new one.
      HideEdit(false);
      SetState(TdiTreeListState::tsEditing);
      moved = true;
    }
  } else {
    editor = CreateEditor(column);
    if (editor == nullptr) {
      SetState(TdiTreeListState::tsNormal);
      return;
    }
    editor->SetContainer(this);
    editor->SetParent(this);
    inplaceEdit_ = editor;
  }
  if (moved) {
    editingColumn_ = column;
    editingNode_ = focusedNode_;
    editorColumn_ = editingColumn_;
    if (focusedNode_ != nullptr && GetAbsoluteIndex(focusedNode_) != -1 && column < GetColumnCount(focusedNode_)) {
      editor->UpdateContents();
    }
  }
  TRect rect = focusedNode_ != nullptr ? CellRect(focusedNode_, column) : TRect{};
  // In column 0 the editor starts GetTextOfs pixels into the cell. The rectangle of a node outside
  // the page is empty and stays as it is.
  if (column == 0 && focusedNode_ != nullptr && !rect.IsEmpty()) rect.Left += GetTextOfs(focusedNode_);
  // Tested again because writing back the old text and loading the new contents may have ended the
  // editing meanwhile.
  if (CanEditShow()) {
    // ShowEditor passes true and takes no lock; InvalidateEditor and the WM_SETFOCUS handler pass
    // false, which locks activation while the editor is moved.
    ActivateLock lock(*editor, !noActivate);
    editor->Move(rect);
  } else {
    editingColumn_ = -1;
    editingNode_ = nullptr;
  }
}

void TCustomdiTreeList::UpdateText() {
  // CancelEditor and InvalidateEditor rely on this test: they clear the cell first, so the typed
  // text is not written back.
  if (editingColumn_ == -1 || editingNode_ == nullptr || inplaceEdit_ == nullptr) return;
  SetEditText(editingNode_, editingColumn_, inplaceEdit_->GetEditingText());
}

void TCustomdiTreeList::HideEdit(bool focusBack) {
  if (inplaceEdit_ == nullptr) return;
  TdiInplaceEdit& editor = *inplaceEdit_;
  // Read before hiding, since a hidden window loses the focus and the answer would be false.
  const bool hadFocus = editor.HandleAllocated() && GetFocus() == editor.Handle();
  editor.SetHiding(true);
  const auto finish = [&] {
    editingColumn_ = -1;
    editingNode_ = nullptr;
    editor.Hide();
    if ((focusBack || hadFocus) && HandleAllocated() && IsWindowVisible(Handle())) ::qv::SetFocus(Handle());
  };
  try {
    if (!editor.ComponentState().Contains(TComponentStateItem::csDestroying)) UpdateText();
  } catch (...) {
    // The cell is cleared and the editor hidden even when the write-back throws; the exception
    // then goes on to the caller.
    finish();
    throw;
  }
  finish();
}

void TCustomdiTreeList::HideEditor() {
  if (state_ != TdiTreeListState::tsEditing) return;
  // Validation runs while the state is still tsEditing, so an exception from it leaves the editor
  // open on its cell.
  if (inplaceEdit_ != nullptr) inplaceEdit_->ValidateEdit();
  SetState(TdiTreeListState::tsNormal);
  HideEdit(false);
}

// Works like HideEditor, but has HideEdit give the focus to the list even when the editor did not
// hold it.
void TCustomdiTreeList::CloseEditor() {
  if (state_ != TdiTreeListState::tsEditing) return;
  if (inplaceEdit_ != nullptr) inplaceEdit_->ValidateEdit();
  SetState(TdiTreeListState::tsNormal);
  HideEdit(true);
}

void TCustomdiTreeList::CancelEditor() {
  editingColumn_ = -1;
  editingNode_ = nullptr;
  if (!Destroying()) CloseEditor();
}

// Forgetting the cell makes UpdateEdit see an existing editor as moved, so during editing it
// reloads the contents from the node instead of keeping what was typed.
void TCustomdiTreeList::InvalidateEditor() {
  editingColumn_ = -1;
  editingNode_ = nullptr;
  UpdateEdit(false);
}

String TCustomdiTreeList::GetEditingText() {
  if (state_ != TdiTreeListState::tsEditing || inplaceEdit_ == nullptr) return {};
  return inplaceEdit_->GetEditingText();
}

void TCustomdiTreeList::SetEditingText(const String& text) {
  if (state_ == TdiTreeListState::tsEditing && inplaceEdit_ != nullptr) inplaceEdit_->SetEditingText(text);
}

} // namespace qv
