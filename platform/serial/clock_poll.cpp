/*
 * Turns a span of the process clock's time into blocking polls. ClockPoll fixes a deadline and
 * asks PollSliceMs how long each real wait may last, while PollOnceUs makes a single look and
 * leaves any looping to its caller.
 */
#include "platform/serial/clock_poll.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/rtl/clock.h"

namespace qv {
namespace {

// How often a wait on a clock other than the system clock looks at that clock again.
constexpr std::int64_t kForeignClockSliceMs = 2;

bool OnRealTime() { return dynamic_cast<const SystemClock*>(&GetClock()) != nullptr; }

} // namespace

int PollSliceMs(std::int64_t clockMs) {
  if (!OnRealTime()) {
    return static_cast<int>(clockMs < 0 ? kForeignClockSliceMs : std::min(clockMs, kForeignClockSliceMs));
  }
  if (clockMs < 0) return -1;
  return static_cast<int>(std::min<std::int64_t>(clockMs, INT_MAX));
}

int PollOnceUs(std::span<pollfd> fds, std::int64_t clockUs) {
  // Rounds up, so 1500 us become 2 ms and 1 us becomes 1 ms; rounding down would turn the last
  // fraction into a poll that does not block.
  if (!OnRealTime()) return poll(fds.data(), fds.size(), PollSliceMs(clockUs < 0 ? -1 : (clockUs + 999) / 1000));
  if (clockUs < 0) return ppoll(fds.data(), fds.size(), nullptr, nullptr);
  const timespec limit{static_cast<time_t>(clockUs / 1'000'000), static_cast<long>(clockUs % 1'000'000 * 1000)};
  return ppoll(fds.data(), fds.size(), &limit, nullptr);
}

int ClockPoll(std::span<pollfd> fds, std::int64_t clockMs) {
  Clock& clock = GetClock();
  const std::int64_t deadline = clockMs < 0 ? -1 : clock.MonotonicMs() + clockMs;
  for (;;) {
    // Taken before the poll, so even a wait of 0 ms gets one look before the timeout is reported.
    const std::int64_t left = deadline < 0 ? -1 : std::max<std::int64_t>(0, deadline - clock.MonotonicMs());
    const int ready = poll(fds.data(), fds.size(), PollSliceMs(left));
    if (ready > 0) return ready;
    if (ready < 0 && errno != EINTR) return -1;
    if (left == 0) return 0;
  }
}

} // namespace qv
