/*
 * Lays out the password window at fixed positions and hands its controls to the caller, who
 * attaches the behaviour; only the modal results and the initial focus are settled here.
 */
#include "platform/forms/password_form.h"

#include "platform/forms/control_support.h"

namespace qv {

TPasswordForm::TPasswordForm(TComponent* owner) : TForm(owner) {
  SetUpDialogFrame(*this, "Enter password", 273, 132);
  // Rectangles are left, top, right, bottom, and those inside the group count from the group's
  // corner: the edit ends at 241, 16 short of the group's width of 257.
  auto* group = PlaceControl<TGroupBox>(*this, "GroupBox1", {8, 8, 265, 89}, "Password");
  edit_ = PlaceControl<TEdit>(*group, "Edit", {16, 18, 241, 39}, "");
  edit_->SetPasswordChar('*');
  addButton_ = PlaceControl<TButton>(*group, "AddButton", {16, 46, 81, 71}, "&Add");
  addButton_->SetEnabled(false);
  removeButton_ = PlaceControl<TButton>(*group, "RemoveButton", {88, 46, 153, 71}, "&Remove");
  removeButton_->SetEnabled(false);
  removeAllButton_ = PlaceControl<TButton>(*group, "RemoveAllButton", {160, 46, 241, 71}, "Re&move all");
  okButton_ = PlaceControl<TButton>(*this, "OKButton", {109, 98, 184, 123}, "&OK");
  okButton_->SetDefault(true);
  okButton_->SetModalResult(mrOk);
  okButton_->SetEnabled(false);
  cancelButton_ = PlaceControl<TButton>(*this, "CancelButton", {190, 98, 265, 123}, "Cancel");
  cancelButton_->SetCancel(true);
  cancelButton_->SetModalResult(mrCancel);
  SetActiveControl(edit_);
}

void TPasswordForm::FocusEdit() {
  // An edit that can't take the focus yet is recorded as the active control instead.
  if (edit_->CanFocus()) edit_->SetFocus();
  else SetActiveControl(edit_);
}

} // namespace qv
