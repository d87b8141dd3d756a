// The scenario's openers of the notification dialogs: `open notification PAGE` runs the notification options
// dialog on that page (0 when none is given); `open sleep` shows the sleep-mode dialog modally, centred over
// the program's window, and starts sleep mode with its time after an OK, as the program's Sleep Mode command does.
// The openers reach the program's window through `mainWindow` when they run (it may not exist when they are
// registered). User-interface thread only.
#pragma once

#include <functional>

#include "app/shell/program_driver.h"

namespace qv {

void RegisterNotificationDialogs(TProgramDriver& driver, std::function<HWND()> mainWindow);

} // namespace qv
