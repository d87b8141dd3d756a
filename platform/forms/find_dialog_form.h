// The find dialog as a modeless form: the text to find, match case and the direction (up or down, down by
// default), Find Next (enabled while there is text) and Cancel. Find Next copies the choice into the dialog and
// runs its OnFind; the form stays open until Cancel, Esc or closing it hides it. Hidden while it is active, it gives
// the activation back to the window that was active when it was shown (as the desktop gives a dialog's back to its
// owner), so that the keyboard goes on working there. The dialog may be freed while the form shows: the form then
// hides and forgets it.
//
// Ownership: made by the dialog service, which keeps it for the next Execute. UI thread only.
#pragma once

#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TFindDialogForm : public TForm {
public:
  TFindDialogForm(TComponent* owner, TFindDialog& dialog);
  ~TFindDialogForm() override;
  String ClassName() const override { return "TFindDialogForm"; }

  TFindDialog* Dialog() const { return dialog_; }
  // Shows the dialog's current text and options.
  void Load();

  TEdit* FindEdit() const { return findEdit_; }
  TCheckBox* MatchCaseCheck() const { return matchCaseCheck_; }
  TRadioButton* UpRadio() const { return upRadio_; }
  TRadioButton* DownRadio() const { return downRadio_; }
  TButton* FindNextButton() const { return findNextButton_; }

protected:
  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  void FindNext();

  TFindDialog* dialog_;
  // The window that was active when the form was shown.
  HWND opener_ = nullptr;
  TEdit* findEdit_ = nullptr;
  TCheckBox* matchCaseCheck_ = nullptr;
  TRadioButton* upRadio_ = nullptr;
  TRadioButton* downRadio_ = nullptr;
  TButton* findNextButton_ = nullptr;
};

} // namespace qv
