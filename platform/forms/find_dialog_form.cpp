/*
 * Copies the find dialog's text and options into controls and back: Load fills the form, and
 * FindNext writes the choice and starts the search. The form can outlive the dialog component, so
 * Notification sets dialog_ to null and the methods that read through it test it first. Dispatch
 * wraps the showing and hiding of the form to remember which window gets the activation back.
 */
#include "platform/forms/find_dialog_form.h"

#include "platform/forms/control_support.h"
#include "platform/forms/framework_messages.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/window.h"

namespace qv {

TFindDialogForm::TFindDialogForm(TComponent* owner, TFindDialog& dialog) : TForm(owner), dialog_(&dialog) {
  SetUpDialogFrame(*this, "Find", 350, 100);
  PlaceControl<TLabel>(*this, "FindLabel", {8, 12, 68, 28}, "Fi&nd what:");
  findEdit_ = PlaceControl<TEdit>(*this, "FindEdit", {72, 8, 256, 29}, "");
  // The handler looks up findNextButton_ only when it runs, so it can be set before the button
  // exists, as long as nothing changes the text in between.
  findEdit_->OnChange = [this](TComponent*) { findNextButton_->SetEnabled(!findEdit_->Text().empty()); };
  matchCaseCheck_ = PlaceControl<TCheckBox>(*this, "MatchCaseCheck", {8, 64, 110, 81}, "Match &case");
  auto* direction = PlaceControl<TGroupBox>(*this, "DirectionGroup", {120, 40, 256, 92}, "Direction");
  upRadio_ = PlaceControl<TRadioButton>(*direction, "UpRadio", {8, 22, 60, 39}, "&Up");
  downRadio_ = PlaceControl<TRadioButton>(*direction, "DownRadio", {66, 22, 128, 39}, "&Down");
  findNextButton_ = PlaceControl<TButton>(*this, "FindNextButton", {266, 8, 342, 33}, "&Find Next");
  findNextButton_->SetDefault(true);
  findNextButton_->OnClick = [this](TComponent*) { FindNext(); };
  auto* cancel = PlaceControl<TButton>(*this, "CancelButton", {266, 40, 342, 65}, "Cancel");
  cancel->SetCancel(true);
  cancel->OnClick = [this](TComponent*) { Hide(); };
  // Asks the dialog to report its end to Notification. The destructor withdraws this, or the
  // dialog would later call a freed form.
  dialog.FreeNotification(this);
  Load();
}

TFindDialogForm::~TFindDialogForm() {
  if (dialog_ != nullptr) dialog_->RemoveFreeNotification(this);
}

void TFindDialogForm::Load() {
  if (dialog_ == nullptr) return;
  const TFindOptions options = dialog_->Options;
  findEdit_->SetText(dialog_->FindText);
  findNextButton_->SetEnabled(!dialog_->FindText.empty());
  matchCaseCheck_->SetChecked(options.Contains(TFindOption::frMatchCase));
  matchCaseCheck_->SetVisible(!options.Contains(TFindOption::frHideMatchCase));
  matchCaseCheck_->SetEnabled(!options.Contains(TFindOption::frDisableMatchCase));
  (options.Contains(TFindOption::frDown) ? downRadio_ : upRadio_)->SetChecked(true);
  upRadio_->Parent()->SetVisible(!options.Contains(TFindOption::frHideUpDown));
  upRadio_->Parent()->SetEnabled(!options.Contains(TFindOption::frDisableUpDown));
  SetActiveControl(findEdit_);
}

void TFindDialogForm::FindNext() {
  if (dialog_ == nullptr || findEdit_->Text().empty()) return;
  dialog_->FindText = findEdit_->Text();
  TFindOptions& options = dialog_->Options;
  if (downRadio_->Checked()) options.Include(TFindOption::frDown);
  else options.Exclude(TFindOption::frDown);
  if (matchCaseCheck_->Checked()) options.Include(TFindOption::frMatchCase);
  else options.Exclude(TFindOption::frMatchCase);
  options.Include(TFindOption::frFindNext);
  // This comes last because it runs the program's handler, which must find the new text and
  // options in place and may free the dialog.
  dialog_->DoFind();
}

void TFindDialogForm::Dispatch(TMessage& message) {
  if (message.Msg != CM_VISIBLECHANGED) {
    TForm::Dispatch(message);
    return;
  }
  // Both values are read before the base class handles the message, since hiding the window
  // changes which one is active.
  const HWND active = GetActiveWindow();
  const bool wasActive = HandleAllocated() && active == Handle();
  if (Visible() && !wasActive) opener_ = active;
  TForm::Dispatch(message);
  // The activation is handed back only if the form had it and no other window has taken it since.
  if (Visible() || !wasActive || GetActiveWindow() != nullptr) return;
  if (opener_ != nullptr && IsWindow(opener_) && IsWindowVisible(opener_) && IsWindowEnabled(opener_)) {
    SetActiveWindow(opener_);
  }
}

void TFindDialogForm::Notification(TComponent* component, TOperation operation) {
  TForm::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dialog_) {
    // Cleared before Hide, so that whatever the hiding sets off finds no dialog.
    dialog_ = nullptr;
    Hide();
  }
}

} // namespace qv
