/*
 * Routes cut, copy, paste and clear either to an in-place text editor or to an ordinary edit
 * control. The framework asks `HandlesTarget` first and then calls the update and execute methods,
 * which work out the target's type again because they receive a plain component. The bound editor
 * narrows the choice only in `HandlesTarget`.
 */
#include "ui/grid/edit_actions.h"

#include "platform/forms/clipboard.h"

namespace qv {

// Unbinding withdraws the free notification, so the editor does not later notify a destroyed
// action.
TdiEditAction::~TdiEditAction() { SetEdit(nullptr); }

void TdiEditAction::SetEdit(TdiInplaceTextEdit* edit) {
  if (edit == edit_) return;
  if (edit_ != nullptr) edit_->RemoveFreeNotification(this);
  edit_ = edit;
  if (edit_ != nullptr) edit_->FreeNotification(this);
}

void TdiEditAction::Notification(TComponent* component, TOperation operation) {
  TEditAction::Notification(component, operation);
  // Removals of other components arrive here too, hence the comparison.
  if (operation == TOperation::opRemove && component == edit_) edit_ = nullptr;
}

bool TdiEditAction::HandlesTarget(TComponent* target) {
  if (TEditAction::HandlesTarget(target)) return true;
  TdiInplaceTextEdit* edit = GetEdit(target);
  if (edit == nullptr || (edit_ != nullptr && edit != edit_)) return false;
  // Focus is required even of the bound editor: binding alone does not make it a target.
  return edit->Focused() && edit->IsSupportedAction();
}

void TdiEditAction::EnableForSelection(TComponent* target) {
  // A target of neither kind leaves the enabled state as it was.
  if (TCustomEdit* control = GetControl(target)) SetEnabled(control->SelLength() > 0);
  else if (TdiInplaceTextEdit* edit = GetEdit(target)) SetEnabled(edit->GetSelLength() > 0);
}

void TdiEditCut::ExecuteTarget(TComponent* target) {
  if (TdiInplaceTextEdit* edit = GetEdit(target)) edit->CutToClipboard();
  else if (TCustomEdit* control = GetControl(target)) control->CutToClipboard();
}

void TdiEditCopy::ExecuteTarget(TComponent* target) {
  if (TdiInplaceTextEdit* edit = GetEdit(target)) edit->CopyToClipboard();
  else if (TCustomEdit* control = GetControl(target)) control->CopyToClipboard();
}

void TdiEditPaste::UpdateTarget(TComponent* /*target*/) { SetEnabled(Clipboard().HasFormat(CF_TEXT)); }

void TdiEditPaste::ExecuteTarget(TComponent* target) {
  if (TdiInplaceTextEdit* edit = GetEdit(target)) edit->PasteFromClipboard();
  else if (TCustomEdit* control = GetControl(target)) control->PasteFromClipboard();
}

void TdiEditClear::ExecuteTarget(TComponent* target) {
  if (TdiInplaceTextEdit* edit = GetEdit(target)) edit->ClearSelection();
  else if (TCustomEdit* control = GetControl(target)) control->ClearSelection();
}

} // namespace qv
