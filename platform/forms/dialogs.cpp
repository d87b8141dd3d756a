/*
 * Holds the process-wide dialog service in a function-local static that starts as an object
 * answering false, so Execute finds a service to call even when the program has installed none.
 */
#include "platform/forms/dialogs.h"

#include <utility>

namespace qv {
namespace {

// Until the program installs its dialogs, every dialog is cancelled.
class CancellingDialogs final : public TDialogService {
public:
  bool ExecuteFile(TOpenDialog&) override { return false; }
  bool ExecuteFont(TFontDialog&) override { return false; }
  bool ExecutePrint(TPrintDialog&) override { return false; }
  bool ExecuteFind(TFindDialog&) override { return false; }
};

std::shared_ptr<TDialogService>& Slot() {
  static std::shared_ptr<TDialogService> service = std::make_shared<CancellingDialogs>();
  return service;
}

} // namespace

std::shared_ptr<TDialogService> SetDialogService(std::shared_ptr<TDialogService> service) {
  if (!service) service = std::make_shared<CancellingDialogs>();
  // The previous service goes back to the caller, who can install it again later or let it go.
  return std::exchange(Slot(), std::move(service));
}

std::shared_ptr<TDialogService> TCommonDialog::Service() { return Slot(); }

bool TOpenDialog::DoCanClose() {
  // Without a handler the dialog may close; a handler refuses by clearing the flag.
  bool canClose = true;
  if (OnCanClose) OnCanClose(this, canClose);
  return canClose;
}

void TFindDialog::DoFind() {
  if (OnFind) OnFind(this);
}

} // namespace qv
