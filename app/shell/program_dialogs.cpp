/*
 * Puts five windows within reach of the driver's `open` command: notification, sleep, call-timer,
 * about and date-range. Registering just stores a lambda under a name; the driver calls it later
 * from its own window's message handler, when the registering function has returned. The lambdas
 * therefore hold copies of the callbacks and of the folder name, and ask for the main window and
 * the settings at the moment they run.
 */
#include "app/shell/program_dialogs.h"

#include <iostream>
#include <memory>
#include <utility>

#include "app/dialogs/about_form.h"
#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/date_range_form.h"
#include "app/dialogs/notification_form.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/notify/notify.h"

namespace qv {

void RegisterNotificationDialogs(TProgramDriver& driver, std::function<HWND()> mainWindow) {
  driver.RegisterWindow("notification", [mainWindow](std::span<const std::string> args) {
    int page = 0;
    if (!args.empty()) {
      try {
        // stoi stops at the first character that is no digit, so "3x" gives page 3, while "x" or a
        // number too large for an int throws and lands in the handler below.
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
    // GetSleepUntil is read while the form still exists; the unique_ptr frees it when the lambda
    // returns, after a cancel as well.
    if (form->ShowModalCentered(mainWindow()) == mrOk) AppNotify().StartSleepMode(form->GetSleepUntil());
  });
}

void RegisterCallTimerAndAbout(TProgramDriver& driver, std::function<HWND()> mainWindow,
                               std::function<TSettings&()> settings, const std::string& resourceFolder) {
  driver.RegisterWindow("call-timer", [mainWindow](std::span<const std::string>) {
    CreateNewForm<TCallTimerForm>(*Application)->ShowCentered(mainWindow());
  });
  driver.RegisterWindow("about", [mainWindow, resourceFolder](std::span<const std::string>) {
    TIcon logo;
    try {
      logo.LoadFromFile(resourceFolder + "/quorvel.png");
    } catch (const Exception&) {
      // A missing or damaged picture leaves the logo empty; the box still opens.
    }
    const auto about = MakeOwnedDialog<TAboutForm>(QUORVEL_VERSION, logo);
    about->ShowModalCentered(mainWindow());
  });
  driver.RegisterWindow("date-range", [mainWindow, settings](std::span<const std::string>) {
    TPoint origin{0, 0};
    ClientToScreen(mainWindow(), origin);
    PickDateRange(settings(), origin);
  });
}

} // namespace qv
