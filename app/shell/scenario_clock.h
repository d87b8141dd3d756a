// The scenario's `at HH:MM[:SS]`: the program's clock goes on to the next such time of day. On the virtual clock it
// jumps from one due timer of the window system to the next and serves the loop at each, so timers fire in order at
// the very times they fall due while hours of quiet take no more turns of the loop than there are timer ticks; the
// clock then stands exactly at the target.
//
// The next such time is today's when it lies ahead, tomorrow's when it has passed; a time equal to the clock's is
// the clock's own (nothing passes). Times are on the clock's local wall time; HH is 00 to 23, MM and SS 00 to 59,
// each two digits. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/rtl/clock.h"

namespace qv {

// Milliseconds since midnight of "HH:MM" or "HH:MM:SS"; none for any other text.
std::optional<std::int64_t> ParseTimeOfDay(std::string_view text);

// Milliseconds from `now` to the next time of day `msOfDay` (0 when `now` is that time, never a whole day).
std::int64_t MsUntilTimeOfDay(TDateTime now, std::int64_t msOfDay);

// Moves `clock` on by `ms`, from one due timer to the next, serving the message loop at each step and at the end.
// Answers false when the loop met WM_QUIT (posted again for the loop outside); the clock then stops where it was.
bool RunVirtualClockFor(VirtualClock& clock, std::int64_t ms);

} // namespace qv
