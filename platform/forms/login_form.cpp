/*
 * Builds a fixed login form and runs it modally for one question. The buttons carry the modal
 * results, so LoginDialog needs only the value of ShowModal to tell a confirmation from anything
 * else.
 */
#include "platform/forms/login_form.h"

#include "platform/forms/control_support.h"

namespace qv {

TLoginForm::TLoginForm(TComponent* owner) : TForm(owner) {
  SetUpDialogFrame(*this, "Database Login", 273, 112);
  auto* userLabel = PlaceControl<TLabel>(*this, "UserNameLabel", {8, 12, 88, 28}, "&User Name:");
  userName_ = PlaceControl<TEdit>(*this, "UserName", {96, 8, 265, 29}, "");
  userLabel->SetFocusControl(userName_);
  auto* passwordLabel = PlaceControl<TLabel>(*this, "PasswordLabel", {8, 44, 88, 60}, "&Password:");
  password_ = PlaceControl<TEdit>(*this, "Password", {96, 40, 265, 61}, "");
  password_->SetPasswordChar('*');
  passwordLabel->SetFocusControl(password_);
  // The rectangles hold edges, not sizes: this button is 184 - 109 = 75 wide, like Cancel.
  okButton_ = PlaceControl<TButton>(*this, "OKButton", {109, 78, 184, 103}, "OK");
  okButton_->SetDefault(true);
  okButton_->SetModalResult(mrOk);
  cancelButton_ = PlaceControl<TButton>(*this, "CancelButton", {190, 78, 265, 103}, "Cancel");
  cancelButton_->SetCancel(true);
  cancelButton_->SetModalResult(mrCancel);
  SetActiveControl(userName_);
}

bool LoginDialog(String& userName, String& password) {
  TLoginForm form(nullptr);
  form.UserName()->SetText(userName);
  form.Password()->SetText(password);
  // Replaces the focus on the user name that the constructor set.
  if (!userName.empty()) form.SetActiveControl(form.Password());
  // Returning here, before the assignments, keeps the caller's strings untouched.
  if (form.ShowModal() != mrOk) return false;
  userName = form.UserName()->Text();
  password = form.Password()->Text();
  return true;
}

} // namespace qv
