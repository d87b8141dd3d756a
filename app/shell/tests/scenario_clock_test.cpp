// The scenario's `at`: the times of day it takes, how far the clock goes, and the jump from timer to timer.
#include <gmock/gmock.h>

#include <utility>
#include <vector>

#include "app/shell/scenario_clock.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/message_loop.h"

namespace qv::testing {
namespace {

TEST(ScenarioClock, TimesOfDayAreTwoDigitHoursMinutesAndSeconds) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"00:00", 0},          {"07:00", 7 * 3'600'000},  {"13:30:10", (13 * 3600 + 30 * 60 + 10) * 1000},
      {"23:59:59", 86'399'000}, {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"12:00:60", std::nullopt},
      {"7:00", std::nullopt}, {"07:0", std::nullopt},    {"07.00", std::nullopt}, {"07:00:", std::nullopt},
      {"07:00:00:00", std::nullopt}, {"-1:00", std::nullopt}, {"", std::nullopt}, {"ab:cd", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.ms) << c.text;
}

// Ahead today, passed: tomorrow, the clock's own time: nothing.
TEST(ScenarioClock, TheNextSuchTimeIsTodaysOrTomorrows) {
  const TDateTime morning = EncodeDate(2003, 3, 10) + EncodeTime(6, 59, 0, 0);
  const TDateTime lateEvening = EncodeDate(2003, 3, 10) + EncodeTime(23, 30, 0, 500);
  struct Case {
    TDateTime now;
    const char* at;
    std::int64_t ms;
  } cases[] = {
      {morning, "07:00", 60'000},
      {morning, "06:59", 0},
      {morning, "06:58:59", 86'400'000 - 1000},
      {morning, "23:59:59", (17 * 3600 + 59) * 1000},
      {lateEvening, "07:00", (7 * 3600 + 30 * 60) * 1000 - 500},
      {lateEvening, "23:30", 86'400'000 - 500},
  };
  for (const Case& c : cases) EXPECT_EQ(MsUntilTimeOfDay(c.now, *ParseTimeOfDay(c.at)), c.ms) << c.at;
}

// Each timer fires at the very time it falls due, in order, however far the clock goes; the clock ends exactly at
// the target, with the timers due by then served.
TEST(ScenarioClock, TimersDueOnTheWayFireInOrderAtTheirTimesAndTheClockStopsAtTheTarget) {
  VirtualClock clock;
  const ScopedClock installed(clock);
  const std::int64_t start = clock.MonotonicMs();
  std::vector<std::pair<char, std::int64_t>> fired;
  const auto record = [&](char name) {
    return [&fired, &clock, name](HWND, UINT, WPARAM, std::uint32_t) { fired.emplace_back(name, clock.MonotonicMs()); };
  };
  const std::uintptr_t often = SetTimer(nullptr, 0, 10'000, record('a'));
  SetTimer(nullptr, 0, 25'000, [&](HWND h, UINT m, WPARAM w, std::uint32_t t) {
    record('b')(h, m, w, t);
    KillTimer(nullptr, w);
  });
  const std::uintptr_t late = SetTimer(nullptr, 0, 3'600'000, record('c'));
  ASSERT_TRUE(RunVirtualClockFor(clock, 40'000));
  EXPECT_THAT(fired, ::testing::ElementsAre(std::pair{'a', start + 10'000}, std::pair{'a', start + 20'000},
                                            std::pair{'b', start + 25'000}, std::pair{'a', start + 30'000},
                                            std::pair{'a', start + 40'000}));
  EXPECT_EQ(clock.MonotonicMs(), start + 40'000);

  // Ten hours on: every tick of the ten-second timer and the hourly one, each at its time.
  fired.clear();
  ASSERT_TRUE(RunVirtualClockFor(clock, 36'000'000));
  EXPECT_EQ(clock.MonotonicMs(), start + 36'040'000);
  ASSERT_EQ(fired.size(), 3600u + 10u);
  std::int64_t previous = start + 40'000;
  for (const auto& [name, at] : fired) {
    EXPECT_GE(at, previous);
    EXPECT_EQ((at - start) % (name == 'a' ? 10'000 : 3'600'000), 0) << name << " at " << at;
    previous = at;
  }
  KillTimer(nullptr, often);
  KillTimer(nullptr, late);

  // Without timers the clock goes straight to the target; nothing to go is nothing.
  ASSERT_TRUE(RunVirtualClockFor(clock, 0));
  EXPECT_EQ(clock.MonotonicMs(), start + 36'040'000);
  ASSERT_TRUE(RunVirtualClockFor(clock, 1234));
  EXPECT_EQ(clock.MonotonicMs(), start + 36'041'234);
}

// The loop's end met on the way stops the clock there and is left for the loop outside.
TEST(ScenarioClock, AQuitOnTheWayStopsTheClockWhereItWas) {
  VirtualClock clock;
  const ScopedClock installed(clock);
  const std::int64_t start = clock.MonotonicMs();
  const std::uintptr_t timer = SetTimer(nullptr, 0, 5'000, [](HWND, UINT, WPARAM, std::uint32_t) { PostQuitMessage(3); });
  EXPECT_FALSE(RunVirtualClockFor(clock, 60'000));
  EXPECT_EQ(clock.MonotonicMs(), start + 5'000);
  KillTimer(nullptr, timer);
  TMsg quit;
  EXPECT_TRUE(PeekMessage(quit, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(quit.message, WM_QUIT);
  EXPECT_EQ(quit.wParam, 3u);
}

} // namespace
} // namespace qv::testing
