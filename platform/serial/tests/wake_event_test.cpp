#include "platform/serial/wake_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/rtl/clock.h"

namespace qv {
namespace {

TEST(WakeEvent, SetEndsAWaitOnAnotherThreadAndStaysSetUntilReset) {
  VirtualClock clock;
  ScopedClock installed(clock);
  WakeEvent event;
  bool woken = false;
  std::thread waiter([&] { woken = event.Wait(-1); });
  event.Set();
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_TRUE(event.IsSet());
  event.Set(); // setting twice needs one reset
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_TRUE(WakeEvent(true).IsSet());
}

TEST(WakeEvent, TimedWaitEndsWhenTheClockPassesItsLimit) {
  VirtualClock clock;
  ScopedClock installed(clock);
  WakeEvent event;
  std::atomic<bool> waited{false};
  // The clock keeps moving until the wait has ended, wherever the wait placed its limit.
  std::thread advancer([&] {
    while (!waited) {
      clock.Advance(50);
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(event.Wait(250));
  waited = true;
  advancer.join();
  EXPECT_GE(clock.MonotonicMs(), 250);
}

} // namespace
} // namespace qv
