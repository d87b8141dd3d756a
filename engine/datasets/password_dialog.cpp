/*
 * Keeps the buttons of a password prompt in step with its edit box and passes added and removed
 * passwords straight to the session, without waiting for OK. PasswordDialog builds the logic, lets
 * the view drive its handlers modally and then reads the result.
 */
#include "engine/datasets/password_dialog.h"

namespace novrix {

TNOVRIXPasswordDialog::TNOVRIXPasswordDialog(TNOVRIXSession& session, TPasswordDialogView& view)
    : session_(session), view_(view) {
  view_.SetAddEnabled(false);
  view_.SetRemoveEnabled(false);
  view_.SetOKEnabled(false);
}

void TNOVRIXPasswordDialog::EditChange() {
  const bool hasText = !view_.EditText().empty();
  view_.SetAddEnabled(hasText);
  view_.SetRemoveEnabled(hasText);
  view_.SetOKEnabled(hasText || added_);
}

void TNOVRIXPasswordDialog::AddButtonClick() {
  session_.AddPassword(view_.EditText());
  added_ = true;
  view_.SetEditText("");
  // Called after added_ is set and the box emptied, so Add and Remove go off while OK stays
  // enabled.
  EditChange();
  view_.FocusEdit();
}

void TNOVRIXPasswordDialog::RemoveButtonClick() {
  session_.RemovePassword(view_.EditText());
  view_.SetEditText("");
  EditChange();
  view_.FocusEdit();
}

void TNOVRIXPasswordDialog::RemoveAllButtonClick() {
  session_.RemoveAllPasswords();
  view_.FocusEdit();
}

void TNOVRIXPasswordDialog::OKButtonClick() {
  session_.AddPassword(view_.EditText());
  modalResult_ = TPasswordDialogResult::prOK;
}

bool PasswordDialog(TNOVRIXSession& session, TPasswordDialogView& view) {
  TNOVRIXPasswordDialog dialog(session, view);
  view.ShowModal(dialog);
  return dialog.ModalResult() == TPasswordDialogResult::prOK;
}

} // namespace novrix
