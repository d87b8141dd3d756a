#include "platform/forms/dialog_forms.h"

#include "platform/forms/file_dialog_form.h"

namespace qv {

TFormDialogService::TFormDialogService() = default;
TFormDialogService::~TFormDialogService() = default;

bool TFormDialogService::ExecuteFile(TOpenDialog& dialog) {
  const std::unique_ptr<TFileDialogForm> form = MakeForm<TFileDialogForm>(dialog);
  return form->ShowModal() == mrOk;
}

bool TFormDialogService::ExecuteFont(TFontDialog&) { return false; }
bool TFormDialogService::ExecutePrint(TPrintDialog&) { return false; }
bool TFormDialogService::ExecuteFind(TFindDialog&) { return false; }

} // namespace qv
