/*
 * Carries out the edit actions on the edit they are offered. HandlesTarget picks the target, the
 * update methods set whether the action is enabled, and the execute methods pass the command to
 * the edit, doing nothing for a target that isn't one.
 */
#include "platform/forms/std_actions.h"

#include "platform/forms/clipboard.h"

namespace qv {

// Unbinding withdraws the free notification, so the edit keeps no pointer to a destroyed action.
TEditAction::~TEditAction() { SetControl(nullptr); }

void TEditAction::SetControl(TCustomEdit* control) {
  if (control == control_) return;
  if (control_ != nullptr) control_->RemoveFreeNotification(this);
  control_ = control;
  if (control_ != nullptr) control_->FreeNotification(this);
}

void TEditAction::Notification(TComponent* component, TOperation operation) {
  TCustomAction::Notification(component, operation);
  if (operation == TOperation::opRemove && component == control_) control_ = nullptr;
}

bool TEditAction::HandlesTarget(TComponent* target) {
  TCustomEdit* edit = GetControl(target);
  // A bound action refuses every other edit, even a focused one.
  if (edit == nullptr || (control_ != nullptr && edit != control_)) return false;
  return edit->Focused();
}

void TEditAction::EnableForSelection(TComponent* target) {
  if (TCustomEdit* edit = GetControl(target)) SetEnabled(edit->SelLength() > 0);
}

void TEditCut::ExecuteTarget(TComponent* target) {
  if (TCustomEdit* edit = GetControl(target)) edit->CutToClipboard();
}

void TEditCopy::ExecuteTarget(TComponent* target) {
  if (TCustomEdit* edit = GetControl(target)) edit->CopyToClipboard();
}

// Pasting depends on the clipboard alone, so the target's selection plays no part.
void TEditPaste::UpdateTarget(TComponent* /*target*/) { SetEnabled(Clipboard().HasFormat(CF_TEXT)); }

void TEditPaste::ExecuteTarget(TComponent* target) {
  if (TCustomEdit* edit = GetControl(target)) edit->PasteFromClipboard();
}

void TEditDelete::ExecuteTarget(TComponent* target) {
  if (TCustomEdit* edit = GetControl(target)) edit->ClearSelection();
}

} // namespace qv
