// The one injectable clock. Every time source of the system (wall-clock now, tick counts, timers, sleeps and timed
// waits) goes through `GetClock()`, so that tests replace it with a `VirtualClock` and never wait on real time.
//
// The process clock is the system clock unless a test installs another with `SetClock` (RAII: `ScopedClock`).
// Installing a clock is not thread-safe against concurrent readers: do it before the threads that use it start.
// The clock objects themselves are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qv {

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

class Clock {
public:
  virtual ~Clock() = default;
  // Local wall-clock date and time.
  virtual TDateTime Now() const = 0;
  // Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's tick count.
  virtual std::uint32_t TickCount() const = 0;
  // Monotonic milliseconds, never wrapping: deadlines are computed on this.
  virtual std::int64_t MonotonicMs() const = 0;
  // The same time in microseconds, for timers finer than a millisecond; clocks without a finer reading answer
  // MonotonicMs() * 1000, so that the two never disagree by more than the millisecond being counted.
  virtual std::int64_t MonotonicUs() const { return MonotonicMs() * 1000; }
  virtual void Sleep(std::uint32_t ms) = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `ready()` is true or `ms` milliseconds of this clock's
  // time have passed; returns ready(). `ms < 0` waits without a time limit.
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
                       const std::function<bool()>& ready) = 0;
  // As WaitFor, until MonotonicMs() reaches `deadlineMs`: for a deadline taken from an earlier reading, which a wait
  // of the time left would push back by whatever passed since. Clocks without one of their own wait for the time
  // left at the call.
  virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                         const std::function<bool()>& ready);
};

class SystemClock final : public Clock {
public:
  TDateTime Now() const override;
  std::uint32_t TickCount() const override;
  std::int64_t MonotonicMs() const override;
  std::int64_t MonotonicUs() const override;
  void Sleep(std::uint32_t ms) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                 const std::function<bool()>& ready) override;
};

// A clock that moves only when told. Sleep(ms) advances it by ms at once. Timed waits wake when another thread
// advances the clock past their deadline, or when their condition becomes true.
class VirtualClock final : public Clock {
public:
  explicit VirtualClock(TDateTime start = 45000.0, std::uint32_t startTicks = 1000);
  TDateTime Now() const override;
  std::uint32_t TickCount() const override;
  std::int64_t MonotonicMs() const override;
  void Sleep(std::uint32_t ms) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                 const std::function<bool()>& ready) override;

  void Advance(std::int64_t ms);
  void SetNow(TDateTime now);

private:
  mutable std::mutex mutex_;
  TDateTime start_;
  std::uint32_t startTicks_;
  std::int64_t elapsedMs_ = 0;
};

Clock& GetClock();
// Installs `clock` as the process clock; nullptr restores the system clock. Returns the previous one.
Clock* SetClock(Clock* clock);

class ScopedClock {
public:
  explicit ScopedClock(Clock& clock) : previous_(SetClock(&clock)) {}
  ~ScopedClock() { SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

private:
  Clock* previous_;
};

} // namespace qv
