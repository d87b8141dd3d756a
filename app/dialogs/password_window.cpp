/*
 * Connects the password form's controls to the password logic and shows the form for it. Each
 * control event goes through Forward, which calls the matching handler of the connected dialog;
 * the logic answers through the view methods, which act on the form's controls. ShowModal connects
 * a dialog for one showing and then puts the previous connection back. The two install functions
 * register prompts and hand back those they replace.
 */
#include "app/dialogs/password_window.h"

#include "platform/forms/login_form.h"

namespace qv {

using novrix::TNOVRIXPasswordDialog;

// The handlers read dialog_ when an event fires, not here, so they can be set before any logic is
// connected.
TPasswordDialogWindow::TPasswordDialogWindow() : form_(std::make_unique<TPasswordForm>(nullptr)) {
  form_->Edit()->OnChange = [this](TComponent*) { Forward(&TNOVRIXPasswordDialog::EditChange); };
  form_->AddButton()->OnClick = [this](TComponent*) { Forward(&TNOVRIXPasswordDialog::AddButtonClick); };
  form_->RemoveButton()->OnClick = [this](TComponent*) { Forward(&TNOVRIXPasswordDialog::RemoveButtonClick); };
  form_->RemoveAllButton()->OnClick = [this](TComponent*) { Forward(&TNOVRIXPasswordDialog::RemoveAllButtonClick); };
  form_->OKButton()->OnClick = [this](TComponent*) { Forward(&TNOVRIXPasswordDialog::OKButtonClick); };
  form_->CancelButton()->OnClick = [this](TComponent*) { Forward(&TNOVRIXPasswordDialog::CancelButtonClick); };
}

TPasswordDialogWindow::~TPasswordDialogWindow() = default;

void TPasswordDialogWindow::Forward(void (TNOVRIXPasswordDialog::*handler)()) {
  if (dialog_ != nullptr) (dialog_->*handler)();
}

String TPasswordDialogWindow::EditText() const { return form_->Edit()->Text(); }

void TPasswordDialogWindow::SetEditText(const String& text) { form_->Edit()->SetText(text); }

void TPasswordDialogWindow::FocusEdit() { form_->FocusEdit(); }

void TPasswordDialogWindow::SetAddEnabled(bool enabled) { form_->AddButton()->SetEnabled(enabled); }

void TPasswordDialogWindow::SetRemoveEnabled(bool enabled) { form_->RemoveButton()->SetEnabled(enabled); }

void TPasswordDialogWindow::SetOKEnabled(bool enabled) { form_->OKButton()->SetEnabled(enabled); }

void TPasswordDialogWindow::ShowModal(TNOVRIXPasswordDialog& dialog) {
  // Kept so that a connection made by Connect, or by an outer showing, is given back on return and
  // on an exception alike.
  TNOVRIXPasswordDialog* const previous = dialog_;
  dialog_ = &dialog;
  try {
    form_->ShowModal();
  } catch (...) {
    dialog_ = previous;
    throw;
  }
  dialog_ = previous;
  // prNone means that neither OK nor Cancel settled the dialog. The connection is already restored
  // here, so the logic is called through the parameter and not through dialog_.
  if (dialog.ModalResult() == novrix::TPasswordDialogResult::prNone) dialog.CancelButtonClick();
}

bool ShowPasswordDialog(novrix::TNOVRIXSession& session) {
  TPasswordDialogWindow window;
  return novrix::PasswordDialog(session, window);
}

novrix::TPasswordPrompt InstallPasswordDialog() { return novrix::SetPasswordPrompt(ShowPasswordDialog); }

novrix::TLoginPrompt InstallLoginDialog() {
  return novrix::SetLoginPrompt(
      [](novrix::TNOVRIXSession&, String& userName, String& password) { return LoginDialog(userName, password); });
}

} // namespace qv
