// The password dialog's window: `TPasswordForm` driven by the dialog's logic (`TNOVRIXPasswordDialog`). The edit's
// changes and the buttons' clicks go to the logic the window is connected to; the logic sets the text, the focus and
// the enabled states back through `TPasswordDialogView`. `InstallPasswordDialog` makes this window the prompt every
// session without an `OnPassword` handler shows when the engine needs a table password; `InstallLoginDialog` makes
// the forms' login dialog what a remote session without an `OnRemoteLogin` handler asks for its login.
//
// Ownership: the window owns its form; it never owns the logic or the session. User-interface thread only.
#pragma once

#include <memory>

#include "engine/datasets/password_dialog.h"
#include "platform/forms/password_form.h"

namespace qv {

class TPasswordDialogWindow final : public novrix::TPasswordDialogView {
public:
  TPasswordDialogWindow();
  ~TPasswordDialogWindow() override;

  TPasswordForm& Form() const { return *form_; }
  // The logic the controls' events drive (none: they do nothing). `ShowModal` connects its dialog for the showing.
  void Connect(novrix::TNOVRIXPasswordDialog* dialog) { dialog_ = dialog; }

  String EditText() const override;
  void SetEditText(const String& text) override;
  void FocusEdit() override;
  void SetAddEnabled(bool enabled) override;
  void SetRemoveEnabled(bool enabled) override;
  void SetOKEnabled(bool enabled) override;
  // Shows the form modally; closing it other than through OK or Cancel cancels.
  void ShowModal(novrix::TNOVRIXPasswordDialog& dialog) override;

private:
  // Runs `handler` of the connected logic, if any.
  void Forward(void (novrix::TNOVRIXPasswordDialog::*handler)());

  std::unique_ptr<TPasswordForm> form_;
  novrix::TNOVRIXPasswordDialog* dialog_ = nullptr;
};

// Shows the password dialog for `session`; true when it closed with OK (the passwords are then in the session).
bool ShowPasswordDialog(novrix::TNOVRIXSession& session);

// Makes `ShowPasswordDialog` the sessions' password prompt; answers the prompt it replaces.
novrix::TPasswordPrompt InstallPasswordDialog();

// Makes the login dialog (platform/forms/login_form.h) the remote sessions' login prompt; answers the prompt it
// replaces.
novrix::TLoginPrompt InstallLoginDialog();

} // namespace qv
