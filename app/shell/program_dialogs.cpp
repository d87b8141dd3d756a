#include "app/shell/program_dialogs.h"

#include <iostream>
#include <memory>
#include <utility>

#include "app/dialogs/notification_form.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/notify/notify.h"

namespace qv {

void RegisterNotificationDialogs(TProgramDriver& driver, std::function<HWND()> mainWindow) {
  driver.RegisterWindow("notification", [mainWindow](std::span<const std::string> args) {
    int page = 0;
    if (!args.empty()) {
      try {
        page = std::stoi(args[0]);
      } catch (const std::exception&) {
        // Run from the message loop, after the scenario's line: reported, nothing opens.
        std::cerr << "open notification: PAGE is a whole number, not " << args[0] << "\n";
        return;
      }
    }
    TNotificationForm::Execute(mainWindow(), page);
  });
  driver.RegisterWindow("sleep", [mainWindow](std::span<const std::string>) {
    auto form = std::make_unique<TSleepModeForm>(Application, AppNotify(),
                                                 [](HWND owner) { TNotificationForm::Execute(owner, 5); });
    if (form->ShowModalCentered(mainWindow()) == mrOk) AppNotify().StartSleepMode(form->GetSleepUntil());
  });
}

} // namespace qv
