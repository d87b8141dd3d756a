/*
 * Turns a written time of day into a wait and lets a virtual clock run through it. The parser
 * gives milliseconds since midnight, the next function measures from the clock's reading to that
 * time, and the last alternates serving messages with advancing the clock until the wait is over.
 */
#include "app/shell/scenario_clock.h"

#include <algorithm>
#include <cmath>

#include "platform/winsys/message_loop.h"

namespace qv {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

std::optional<int> TwoDigits(std::string_view text, int limit) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  if (value > limit) return std::nullopt;
  return value;
}

} // namespace

std::optional<std::int64_t> ParseTimeOfDay(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return std::nullopt;
  const std::optional<int> hours = TwoDigits(text.substr(0, 2), 23);
  const std::optional<int> minutes = TwoDigits(text.substr(3, 2), 59);
  const std::optional<int> seconds = text.size() == 8 ? TwoDigits(text.substr(6, 2), 59) : std::optional<int>(0);
  if (!hours || !minutes || !seconds) return std::nullopt;
  return ((*hours * 60 + *minutes) * 60 + *seconds) * std::int64_t{1000};
}

std::int64_t MsUntilTimeOfDay(TDateTime now, std::int64_t msOfDay) {
  // The clock's time of day to the millisecond, as its Now() counts them.
  const double dayMs = (now - std::floor(now)) * static_cast<double>(kMsPerDay);
  // Within half a millisecond of midnight the rounding gives 86,400,000, which is no time of day;
  // the clamp keeps it at 86,399,999.
  const std::int64_t nowOfDay = std::clamp<std::int64_t>(std::llround(dayMs), 0, kMsPerDay - 1);
  // At 14:00 (50,400,000) a target of 13:00 (46,800,000) gives -3,600,000, so a day is added:
  // 82,800,000, or 23 hours.
  const std::int64_t wait = msOfDay - nowOfDay;
  return wait >= 0 ? wait : wait + kMsPerDay;
}

bool RunVirtualClockFor(VirtualClock& clock, std::int64_t ms) {
  const std::int64_t target = clock.MonotonicMs() + std::max<std::int64_t>(ms, 0);
  for (;;) {
    // Messages are served before the target is checked, so timers due exactly at the target still
    // get their turn.
    if (!ProcessMessages()) return false;
    const std::int64_t now = clock.MonotonicMs();
    if (now >= target) return true;
    // A timer still due after the loop was served (its handler outran it) is met again one millisecond on.
    const std::optional<std::int64_t> due = NextTimerDueMs();
    const std::int64_t next = due ? std::clamp(*due, now + 1, target) : target;
    clock.Advance(next - now);
  }
}

} // namespace qv
