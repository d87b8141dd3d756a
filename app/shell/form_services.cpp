#include "app/shell/form_services.h"

#include "platform/forms/dialog_forms.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/forms/message_form.h"

namespace qv {

TProgramForms::TProgramForms(const String& title, bool formBoxes)
    : screen_(std::make_unique<TScreen>(nullptr)), application_(std::make_unique<TApplication>(nullptr)) {
  application_->SetTitle(title);
  if (!formBoxes) return;
  previousMessageBoxes_ = SetMessageBoxService(std::make_shared<TFormMessageBoxService>());
  previousDialogs_ = SetDialogService(std::make_shared<TFormDialogService>());
}

TProgramForms::~TProgramForms() {
  // The dialog service keeps the find dialog's form, a window: it goes before the application does.
  if (previousDialogs_) SetDialogService(previousDialogs_);
  if (previousMessageBoxes_) SetMessageBoxService(previousMessageBoxes_);
  application_.reset();
  screen_.reset();
}

} // namespace qv
