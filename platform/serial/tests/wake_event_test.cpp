#include "platform/serial/wake_event.h"

#include <gtest/gtest.h>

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
  std::thread advancer([&] {
    while (clock.MonotonicMs() < 1000) {
      clock.Advance(50);
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(event.Wait(250));
  advancer.join();
  EXPECT_GE(clock.MonotonicMs(), 250);
}

} // namespace
} // namespace qv
