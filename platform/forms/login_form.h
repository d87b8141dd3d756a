// The login dialog: a "Database Login" form asking for a user name and a password (shown as "*"), with OK (the
// default button, closing with mrOk) and Cancel (Esc, closing with mrCancel). `LoginDialog` shows it modally with
// the texts given and hands back what the user confirmed.
//
// Ownership: the controls belong to the form; `LoginDialog` makes and frees its own form. User-interface thread
// only.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TLoginForm : public TForm {
public:
  explicit TLoginForm(TComponent* owner);
  String ClassName() const override { return "TLoginForm"; }

  TEdit* UserName() const { return userName_; }
  TEdit* Password() const { return password_; }
  TButton* OKButton() const { return okButton_; }
  TButton* CancelButton() const { return cancelButton_; }

private:
  TEdit* userName_ = nullptr;
  TEdit* password_ = nullptr;
  TButton* okButton_ = nullptr;
  TButton* cancelButton_ = nullptr;
};

// Shows the dialog with `userName` and `password` filled in, the password focused when a user name is given (else
// the user name); on OK both take what the edits hold and the answer is true, otherwise they stay as they were.
bool LoginDialog(String& userName, String& password);

} // namespace qv
