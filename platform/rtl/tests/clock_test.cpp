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
