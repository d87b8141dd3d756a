/*
 * Supplies wall time, tick counts, sleeping and timed waits, either from the system or from a
 * virtual clock whose time moves only when it is told to. Code asks GetClock for the current one,
 * and SetClock swaps it for the whole process. Waits use the caller's own condition variable and
 * lock, and the condition is evaluated with that lock held. The virtual clock guards its state
 * with a separate mutex, held only for short reads and updates.
 */
#include "platform/rtl/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

namespace qv {
namespace {

constexpr double kMsPerDay = 86400000.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Null stands for the system clock. The pointer is not owned, so an installed clock must live
// until it is replaced and nobody uses it any more.
std::atomic<Clock*> installedClock{nullptr};

SystemClock& TheSystemClock() {
  static SystemClock clock;
  return clock;
}

} // namespace

TDateTime SystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  // Adding the zone's offset from UTC makes the day number local: midnight UTC on 1970-01-02 in a
  // zone one hour ahead gives 25570 + 1/24.
  const double localSeconds = static_cast<double>(seconds) + static_cast<double>(local.tm_gmtoff);
  const double ms = std::floor(static_cast<double>(ts.tv_nsec) / 1e6);
  return kUnixEpochDays + (localSeconds * 1000.0 + ms) / kMsPerDay;
}

bool Clock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                      const std::function<bool()>& ready) {
  // A deadline already past is clamped to 0, because WaitFor takes a negative time as waiting
  // without end.
  return WaitFor(cv, lock, std::max<std::int64_t>(deadlineMs - MonotonicMs(), 0), ready);
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so compare ticks by unsigned subtraction.
std::uint32_t SystemClock::TickCount() const { return static_cast<std::uint32_t>(MonotonicMs()); }

std::int64_t SystemClock::MonotonicMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::MonotonicUs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SystemClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
                          const std::function<bool()>& ready) {
  if (ms < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

bool SystemClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                            const std::function<bool()>& ready) {
  using namespace std::chrono;
  // The deadline counts on the scale of MonotonicMs, which is steady_clock's own, so it converts
  // straight back to a time point.
  return cv.wait_until(lock, steady_clock::time_point(duration_cast<steady_clock::duration>(milliseconds(deadlineMs))),
                       ready);
}

VirtualClock::VirtualClock(TDateTime start, std::uint32_t startTicks) : start_(start), startTicks_(startTicks) {}

TDateTime VirtualClock::Now() const {
  std::lock_guard guard(mutex_);
  return start_ + static_cast<double>(elapsedMs_) / kMsPerDay;
}

std::uint32_t VirtualClock::TickCount() const {
  std::lock_guard guard(mutex_);
  return startTicks_ + static_cast<std::uint32_t>(elapsedMs_);
}

std::int64_t VirtualClock::MonotonicMs() const {
  std::lock_guard guard(mutex_);
  return elapsedMs_;
}

// Returns at once and moves the time for everyone using this clock.
void VirtualClock::Sleep(std::uint32_t ms) { Advance(ms); }

bool VirtualClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
                           const std::function<bool()>& ready) {
  if (ms < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return WaitUntil(cv, lock, MonotonicMs() + ms, ready);
}

bool VirtualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                             const std::function<bool()>& ready) {
  // The caller's condition variable is notified by its own producers; the clock's advances are seen by polling
  // with a short real-time slice, which keeps the two locks independent.
  while (!ready()) {
    // The condition gets a last look at the deadline, since it may have come true since the loop's
    // test.
    if (MonotonicMs() >= deadlineMs) return ready();
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void VirtualClock::Advance(std::int64_t ms) {
  std::lock_guard guard(mutex_);
  // Zero and negative steps are ignored, so monotonic time never runs backwards. Waiters are not
  // notified; they notice at their next poll.
  if (ms > 0) elapsedMs_ += ms;
}

void VirtualClock::SetNow(TDateTime now) {
  std::lock_guard guard(mutex_);
  // Shifts the start instead of the elapsed time, so changing the date leaves ticks and pending
  // deadlines alone.
  start_ = now - static_cast<double>(elapsedMs_) / kMsPerDay;
}

Clock& GetClock() {
  // Pairs with the exchange in SetClock, so a thread that sees the new pointer also sees the clock
  // fully built.
  Clock* clock = installedClock.load(std::memory_order_acquire);
  return clock ? *clock : TheSystemClock();
}

// Answers the clock replaced, null if it was the system one; passing that back restores the
// earlier state.
Clock* SetClock(Clock* clock) {
  Clock* previous = installedClock.exchange(clock, std::memory_order_acq_rel);
  return previous;
}

} // namespace qv
