// MessageBeep: the short sound that tells the user something was refused. The presenter rings the display's bell;
// headless nothing sounds, and tests watch the beeps through an observer. Main thread only.
#pragma once

#include <functional>

#include "platform/winsys/messages.h"

namespace qv {

inline constexpr UINT MB_OK = 0x0, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
                      MB_ICONASTERISK = 0x40;

bool MessageBeep(UINT type);

// Called with the type of every beep (null: none); answers the previous observer.
std::function<void(UINT)> SetBeepObserver(std::function<void(UINT)> observer);

} // namespace qv
