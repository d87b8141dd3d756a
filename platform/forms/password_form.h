// The table-password window as a form: a "Password" group with the password edit (shown as "*"), Add, Remove and
// Remove all, and below it OK (the default button, closing with mrOk) and Cancel (Esc, closing with mrCancel). Add,
// Remove and OK start disabled; what enables them and what the buttons do is the caller's, through the controls'
// events (the form knows no password list).
//
// Ownership: the controls belong to the form. User-interface thread only.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TPasswordForm : public TForm {
public:
  explicit TPasswordForm(TComponent* owner);
  String ClassName() const override { return "TPasswordForm"; }

  TEdit* Edit() const { return edit_; }
  TButton* AddButton() const { return addButton_; }
  TButton* RemoveButton() const { return removeButton_; }
  TButton* RemoveAllButton() const { return removeAllButton_; }
  TButton* OKButton() const { return okButton_; }
  TButton* CancelButton() const { return cancelButton_; }
  // Gives the edit the focus (or makes it the control focused when the form shows).
  void FocusEdit();

private:
  TEdit* edit_ = nullptr;
  TButton* addButton_ = nullptr;
  TButton* removeButton_ = nullptr;
  TButton* removeAllButton_ = nullptr;
  TButton* okButton_ = nullptr;
  TButton* cancelButton_ = nullptr;
};

} // namespace qv
