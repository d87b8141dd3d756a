// The scenario's openers of the notification dialogs: `open notification PAGE` runs the notification options
// dialog on that page (0 when none is given); `open sleep` shows the sleep-mode dialog modally, centred over
// the program's window, and starts sleep mode with its time after an OK, as the program's Sleep Mode command does.
// The openers reach the program's window through `mainWindow` when they run (it may not exist when they are
// registered). User-interface thread only.
//
// `open call-timer` makes a new call timer each time, owned by the application (it frees itself when closed), shown
// centred over the program's window; `open about` shows the About box modally, centred, with the program's logo
// from `resourceFolder`, and frees it; `open date-range` runs the date range picker at the program window's client
// origin and stores the range picked in the settings `settings` answers.
#pragma once

#include <functional>
#include <string>

#include "app/settings/settings.h"
#include "app/shell/program_driver.h"

namespace qv {

void RegisterNotificationDialogs(TProgramDriver& driver, std::function<HWND()> mainWindow);
void RegisterCallTimerAndAbout(TProgramDriver& driver, std::function<HWND()> mainWindow,
                               std::function<TSettings&()> settings, const std::string& resourceFolder);

} // namespace qv
