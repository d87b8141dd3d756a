#include "platform/rtl/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {

TEST(VirtualClock, MovesOnlyWhenAdvancedAndTicksWrap) {
  VirtualClock clock(100.0, 0xFFFFFFF0u);
  ScopedClock installed(clock);
  EXPECT_EQ(&GetClock(), &clock);
  EXPECT_DOUBLE_EQ(GetClock().Now(), 100.0);
  GetClock().Sleep(0x20);
  EXPECT_EQ(GetClock().TickCount(), 0x10u);
  EXPECT_EQ(GetClock().MonotonicMs(), 0x20);
  clock.Advance(86400000 / 2);
  EXPECT_DOUBLE_EQ(GetClock().Now(), 100.5 + 0x20 / 86400000.0);
}

TEST(VirtualClock, TimedWaitEndsWhenAnotherThreadAdvancesPastTheDeadline) {
  VirtualClock clock;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  std::atomic<bool> waited{false};
  // The clock keeps moving until the wait has ended, wherever the wait placed its deadline.
  std::thread advancer([&] {
    while (!waited) {
      clock.Advance(100);
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(clock.WaitFor(cv, lock, 250, [] { return false; }));
  waited = true;
  advancer.join();
  EXPECT_GE(clock.MonotonicMs(), 250);
}

// A deadline from an earlier reading holds however far the clock moved since: one passed already ends the wait at
// once, on the virtual clock and on the system clock, and through a clock that has no deadline wait of its own.
TEST(Clock, AWaitUntilAPassedDeadlineEndsAtOnce) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  VirtualClock clock;
  const std::int64_t deadline = clock.MonotonicMs() + 9;
  clock.Advance(38);
  EXPECT_FALSE(clock.WaitUntil(cv, lock, deadline, [] { return false; }));
  EXPECT_TRUE(clock.WaitUntil(cv, lock, clock.MonotonicMs() + 1000, [] { return true; }));
  SystemClock system;
  EXPECT_FALSE(system.WaitUntil(cv, lock, system.MonotonicMs() - 1000, [] { return false; }));
  // A clock of its own that answers the wait of the time left: the time left is never below 0 (no limit).
  struct Plain final : Clock {
    TDateTime Now() const override { return 0; }
    std::uint32_t TickCount() const override { return 0; }
    std::int64_t MonotonicMs() const override { return 38; }
    void Sleep(std::uint32_t) override {}
    bool WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::int64_t ms,
                 const std::function<bool()>& ready) override {
      waited = ms;
      return ready();
    }
    std::int64_t waited = -2;
  } plain;
  plain.WaitUntil(cv, lock, 9, [] { return false; });
  EXPECT_EQ(plain.waited, 0);
  plain.WaitUntil(cv, lock, 50, [] { return false; });
  EXPECT_EQ(plain.waited, 12);
}

TEST(SystemClock, IsTheDefaultAndIsRestored) {
  VirtualClock clock;
  {
    ScopedClock installed(clock);
  }
  EXPECT_NE(&GetClock(), static_cast<Clock*>(&clock));
  EXPECT_GT(GetClock().Now(), 40000.0); // after 2009
}

} // namespace
} // namespace qv
