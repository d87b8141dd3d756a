// x11check's system tray: an XEmbed tray manager on a connection of its own, for tests that need a desktop with a
// tray. It owns _NET_SYSTEM_TRAY_S0 of screen 0, docks each icon that asks in a panel at the screen's top right
// (icons side by side, the newest leftmost), and prints "icon N at X,Y SIZExSIZE" (the icon's screen rectangle)
// on standard output whenever an icon docks, and "icon N gone" when one goes. Runs until killed.
#pragma once

#include <string>

namespace x11check {

// Answers 1 when the display cannot be opened or another tray manager runs.
int RunTrayManager(const std::string& display);

} // namespace x11check
