// Placement read from the settings file, brought onto the monitors present now: a stored window position may come
// from a larger or since removed monitor, or from a hand edit, and must never put a window out of sight or make it
// larger than the screen.
//
// Free functions over the window system's monitor list (platform/winsys/screen.h); main thread only, like the
// window system. Any int values are accepted; nothing overflows.
#pragma once

#include "app/settings/ini_plus.h"

namespace qv {

// The bounds moved and shrunk to lie wholly inside the work area of the monitor they overlap most (the nearest
// one when they overlap none). A negative width or height counts as 0.
WindowBounds BringOntoMonitor(const WindowBounds& bounds);

// A monitor number counted from 1 when that monitor is present; 1 (the first monitor) for any other number.
int ExistingMonitorNumber(int monitor);

} // namespace qv
