/*
 * Turns each modal form's result into the service's answer, true just for mrOk, while the find
 * form is kept in a member and reused, so that ExecuteFind returns true before the user has
 * searched for anything.
 */
#include "platform/forms/dialog_forms.h"

#include "platform/forms/file_dialog_form.h"
#include "platform/forms/find_dialog_form.h"
#include "platform/forms/font_dialog_form.h"
#include "platform/forms/print_dialog_form.h"

namespace qv {

TFormDialogService::TFormDialogService() = default;
TFormDialogService::~TFormDialogService() = default;

bool TFormDialogService::ExecuteFile(TOpenDialog& dialog) {
  const std::unique_ptr<TFileDialogForm> form = MakeForm<TFileDialogForm>(dialog);
  return form->ShowModal() == mrOk;
}

bool TFormDialogService::ExecuteFont(TFontDialog& dialog) {
  const std::unique_ptr<TFontDialogForm> form = MakeForm<TFontDialogForm>(dialog);
  return form->ShowModal() == mrOk;
}

bool TFormDialogService::ExecutePrint(TPrintDialog& dialog) {
  const std::unique_ptr<TPrintDialogForm> form = MakeForm<TPrintDialogForm>(dialog, Printer());
  return form->ShowModal() == mrOk;
}

bool TFormDialogService::ExecuteFind(TFindDialog& dialog) {
  auto* form = dynamic_cast<TFindDialogForm*>(find_.get());
  // A form that serves another dialog is freed before its replacement is made, so two find forms
  // never stand side by side. The same dialog's form keeps its window and takes Load instead.
  if (form == nullptr || form->Dialog() != &dialog) {
    find_.reset();
    find_ = MakeForm<TFindDialogForm>(dialog);
    form = static_cast<TFindDialogForm*>(find_.get());
  } else {
    form->Load();
  }
  form->Show();
  form->SetFocus();
  return true;
}

} // namespace qv
