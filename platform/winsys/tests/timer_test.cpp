/*
 * Checks window timers, thread timers and the TTimer component against the fixture's virtual
 * clock, so no test waits in real time. Advance moves the clock and lets due timers tick, while
 * clock.Advance moves only the clock and leaves them overdue. A timer gives at most one tick per
 * look, however many intervals have passed, so the size of each step decides the expected counts.
 * Errors thrown by callbacks end up in the fixture's errors list.
 */
#include <gmock/gmock.h>

#include "platform/winsys/message_recorder.h"
#include "platform/winsys/ttimer.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

using Timers = WinsysTest;

TEST_F(Timers, WindowTimersTickOnTheVirtualClockAndMergeMissedIntervals) {
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  EXPECT_EQ(SetTimer(window, 5, 100), 5u);
  struct Step {
    std::int64_t advanceMs;
    std::size_t ticksSoFar;
  };
  // Due at 100, 200, 300...; a late look gives one message for several intervals and keeps the rhythm.
  const Step steps[] = {{99, 0}, {1, 1}, {50, 1}, {50, 2}, {250, 3}, {49, 3}, {1, 4}};
  std::int64_t elapsed = 0;
  for (const Step& step : steps) {
    Advance(step.advanceMs);
    elapsed += step.advanceMs;
    EXPECT_EQ(recorder.Messages().size(), step.ticksSoFar) << "at " << elapsed << " ms";
  }
  for (const RecordedMessage& tick : recorder.Messages()) {
    EXPECT_EQ(tick.message, WM_TIMER);
    EXPECT_EQ(tick.wParam, 5u);
  }
  EXPECT_TRUE(KillTimer(window, 5));
  EXPECT_FALSE(KillTimer(window, 5));
  Advance(1000);
  EXPECT_EQ(recorder.Messages().size(), 4u);
}

// What a loop that jumps the clock from one due timer to the next asks: the earliest due time of the live timers.
TEST_F(Timers, TheNextDueTimeIsTheEarliestOfTheLiveTimers) {
  EXPECT_EQ(NextTimerDueMs(), std::nullopt);
  HWND window = MakeWindow();
  HWND doomed = CreateWindow({"TTest", "", nullptr, nullptr, {}});
  const std::int64_t start = clock.MonotonicMs();
  SetTimer(window, 1, 300);
  const std::uintptr_t thread = SetTimer(nullptr, 0, 200, [](HWND, UINT, WPARAM, std::uint32_t) {});
  SetTimer(doomed, 1, 50);
  // The doomed window's timer is due first, at 50. Destroying the window removes it and leaves the
  // thread timer at 200 as the earliest.
  EXPECT_EQ(NextTimerDueMs(), start + 50);
  DestroyWindow(doomed);
  EXPECT_EQ(NextTimerDueMs(), start + 200);
  // Not yet taken, a due timer answers a time in the past; once it ticked, its next interval.
  clock.Advance(250);
  EXPECT_EQ(NextTimerDueMs(), start + 200);
  ProcessMessages();
  // The thread timer has ticked and moved on to 400, so the window timer at 300 is now the
  // earliest.
  EXPECT_EQ(NextTimerDueMs(), start + 300);
  KillTimer(window, 1);
  EXPECT_EQ(NextTimerDueMs(), start + 400);
  KillTimer(nullptr, thread);
  EXPECT_EQ(NextTimerDueMs(), std::nullopt);
}

TEST_F(Timers, SettingAgainRestartsAndTimersDieWithTheirWindow) {
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  SetTimer(window, 1, 100);
  Advance(90);
  // Setting the same id at 90 ms moves the due time from 100 to 190, so nothing has ticked at 180.
  SetTimer(window, 1, 100);
  Advance(90);
  EXPECT_TRUE(recorder.Messages().empty());
  Advance(10);
  EXPECT_EQ(recorder.Messages().size(), 1u);

  HWND doomed = CreateWindow({"TTest", "", nullptr, nullptr, {}});
  int callbacks = 0;
  SetTimer(doomed, 1, 100, [&callbacks](HWND, UINT, WPARAM, std::uint32_t) { ++callbacks; });
  DestroyWindow(doomed);
  Advance(500);
  EXPECT_EQ(callbacks, 0);
  EXPECT_FALSE(KillTimer(doomed, 1));
  // A destroyed window cannot get a new timer; 0 reports the failure.
  EXPECT_EQ(SetTimer(doomed, 1, 100), 0u);
}

TEST_F(Timers, ThreadTimersCallTheirCallbackWithFreshIds) {
  std::vector<WPARAM> fired;
  const auto record = [&fired](HWND window, UINT message, WPARAM id, std::uint32_t) {
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
    fired.push_back(id);
  };
  // Without a window the id passed in is not used: the call returns a fresh one, which the
  // callback receives and KillTimer needs.
  const std::uintptr_t first = SetTimer(nullptr, 0, 100, record);
  const std::uintptr_t second = SetTimer(nullptr, 0, 150, record);
  EXPECT_NE(first, second);
  Advance(100);
  Advance(50);
  KillTimer(nullptr, first);
  // The first timer was killed at 150, before its second tick at 200. The other is due at 300 and
  // ticks once on the way to 350.
  Advance(200);
  KillTimer(nullptr, second);
  EXPECT_THAT(fired, ElementsAre(first, second, second));
}

TEST_F(Timers, AnExceptionFromATimerCallbackGoesToTheHandler) {
  const std::uintptr_t id =
      SetTimer(nullptr, 0, 100, [](HWND, UINT, WPARAM, std::uint32_t) { throw Exception("timer failed"); });
  Advance(100);
  KillTimer(nullptr, id);
  EXPECT_THAT(errors, ElementsAre("timer failed"));
}

using TimerComponent = WinsysTest;

TEST_F(TimerComponent, TicksEveryIntervalWhileEnabledWithAHandler) {
  TTimer timer;
  int ticks = 0;
  timer.SetInterval(1000);
  Advance(5000);
  EXPECT_EQ(ticks, 0); // no handler, no timer
  // The interval counts from here, not from SetInterval: the 5 seconds without a handler do not
  // bring the first tick forward.
  timer.SetOnTimer([&ticks](TTimer&) { ++ticks; });
  Advance(999);
  EXPECT_EQ(ticks, 0);
  Advance(1);
  EXPECT_EQ(ticks, 1);
  // An interval of 0 stops the timer although it is still enabled and has a handler.
  timer.SetInterval(0);
  Advance(5000);
  EXPECT_EQ(ticks, 1);
  timer.SetInterval(200);
  Advance(400);
  EXPECT_EQ(ticks, 2); // one message for the two intervals of one look
  Advance(200);
  EXPECT_EQ(ticks, 3);
}

TEST_F(TimerComponent, DisablingAndEnablingRestartsTheInterval) {
  TTimer timer;
  timer.SetEnabled(false);
  timer.SetInterval(8000);
  std::vector<std::int64_t> firedAt;
  timer.SetOnTimer([&](TTimer& sender) {
    EXPECT_EQ(&sender, &timer);
    firedAt.push_back(GetClock().MonotonicMs());
  });
  timer.SetEnabled(true);
  Advance(6000);
  // Switching off and on at 6000 drops the time already waited, so the 8000 ms end at 14000 and
  // not at 8000.
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  Advance(6000);
  EXPECT_TRUE(firedAt.empty());
  Advance(2000);
  EXPECT_THAT(firedAt, ElementsAre(14000));
  timer.SetEnabled(true); // already enabled: no restart
  Advance(8000);
  EXPECT_THAT(firedAt, ElementsAre(14000, 22000));
}

TEST_F(TimerComponent, AHandlerMayFreeItsOwnTimer) {
  auto timer = std::make_unique<TTimer>();
  timer->SetInterval(100);
  int ticks = 0;
  timer->SetOnTimer([&](TTimer&) {
    ++ticks;
    // Destroys the timer while its own handler is running, so the code that called the handler
    // must not use the timer afterwards.
    timer.reset();
  });
  Advance(100);
  Advance(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer, nullptr);
}

TEST_F(TimerComponent, AnOwnedTimerStopsWhenItsOwnerIsFreed) {
  auto owner = std::make_unique<TComponent>(nullptr);
  // No delete is needed: the owner frees the timer, and the pointer is invalid after
  // owner.reset().
  auto* timer = new TTimer(owner.get());
  int ticks = 0;
  timer->SetInterval(100);
  timer->SetOnTimer([&ticks](TTimer&) { ++ticks; });
  EXPECT_EQ(owner->ComponentCount(), 1);
  Advance(100);
  EXPECT_EQ(ticks, 1);
  owner.reset();
  Advance(500);
  EXPECT_EQ(ticks, 1);
}

} // namespace
} // namespace qv::testing
