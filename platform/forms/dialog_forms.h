// The dialog service that shows the common dialogs as the program's own forms: the file dialogs modally, the find
// dialog modeless (it stays open and runs `OnFind` for each search), the font and print dialogs modally. Install it
// with SetDialogService once the application is made, and remove it before the application goes (the find form
// it keeps is a window).
//
// Ownership: each modal Execute makes its form and frees it when it closes; the find dialog's form lives until it
// is closed or the service goes. User-interface thread only.
#pragma once

#include <memory>

#include "platform/forms/dialogs.h"

namespace qv {

class TFormDialogService final : public TDialogService {
public:
  TFormDialogService();
  ~TFormDialogService() override;
  bool ExecuteFile(TOpenDialog& dialog) override;
  bool ExecuteFont(TFontDialog& dialog) override;
  bool ExecutePrint(TPrintDialog& dialog) override;
  bool ExecuteFind(TFindDialog& dialog) override;

private:
  std::unique_ptr<TCustomForm> find_;
};

} // namespace qv
