// Waiting on file descriptors for a span of the injectable clock's time.
//
// `poll` counts real time, but the serial layer's timeouts are decided on the process clock (`GetClock()`), which
// tests replace with a virtual clock that jumps when told. `ClockPoll` polls for at most the given clock time: on the
// system clock that is one `poll`; on any other clock it looks again every few real milliseconds, so that a clock
// moved by another thread is noticed promptly. A descriptor becoming ready ends the wait at once either way.
//
// Stateless; any thread may call.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>

namespace qv {

// Polls `fds` until one is ready or `clockMs` of the clock's time from now has passed (`clockMs < 0`: no limit).
// Returns poll's result for the last look: the number of ready descriptors, 0 when the time ran out, -1 on an error
// other than an interrupted call.
int ClockPoll(std::span<pollfd> fds, std::int64_t clockMs);

// The real milliseconds one `poll` may block while `clockMs` of clock time remain (`clockMs < 0`: no limit).
int PollSliceMs(std::int64_t clockMs);

// One look at `fds` that blocks while `clockUs` of clock time remain (`clockUs < 0`: no limit): on the system clock
// to the microsecond, on any other clock for at most a slice as above. Returns poll's result, -1 with errno on an
// error (EINTR included).
int PollOnceUs(std::span<pollfd> fds, std::int64_t clockUs);

} // namespace qv
