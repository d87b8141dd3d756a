// The process's comm handles: the numbers by which the line API hands a program a serial port, and the one call
// that closes them (the stand-in for a handle table and CloseHandle).
//
// A handle is a pointer-sized number, never 0 and never used twice in one process. The table owns the port of each
// open handle; `CommPortOf` shares it, so a thread that works on the port keeps it alive after the handle is
// closed (its operations then end as aborted or fail with EBADF, as the port's own rules say).
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial/serial_port.h"

namespace qv {

// Enters `port` in the table and answers its new handle.
std::uintptr_t AddCommHandle(std::unique_ptr<SerialPort> port);
// The port of an open handle; null for 0 and for handles that are closed or were never given out.
std::shared_ptr<SerialPort> CommPortOf(std::uintptr_t handle);
// Closes the port and forgets the handle; false when the handle is not open.
bool CloseCommHandle(std::uintptr_t handle);

} // namespace qv
