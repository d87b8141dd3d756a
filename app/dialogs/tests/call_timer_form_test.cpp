// The call timer on the virtual clock: runs that are stopped and started again, resets, the tick count's wrap, the
// display's text, the details pane and its log, the topmost band, the caption while minimised and the close that
// frees the window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/format_datetime.h"

namespace qv::testing {
namespace {

class CallTimerTest : public OptionDialogTest {
protected:
  TCallTimerForm& MakeTimer() {
    TCallTimerForm* form = app->CreateForm<TCallTimerForm>();
    form->ShowCentered(owner->Handle());
    app->ProcessMessages();
    return *form;
  }
  // The clock moves a second at a time, so every tick of the timer runs.
  void Seconds(int seconds) {
    for (int i = 0; i < seconds; ++i) Advance(1000);
  }
};

// 't' presses the Start/Stop button, 'r' Reset, a number waits that many seconds.
struct TimerRun {
  std::uint32_t startTicks;
  std::vector<std::string> steps;
  const char* display;
  const char* button;
};

TEST_F(CallTimerTest, RunsAddUpOnTheTickCountAcrossStopsResetsAndTheWrap) {
  const TimerRun runs[] = {
      {1000, {"t", "10", "t", "t", "5"}, "00:00:15", "&Stop"},
      {1000, {"t", "3", "t", "t", "4", "t", "t", "2"}, "00:00:09", "&Stop"},
      {1000, {"t", "4", "t", "6"}, "00:00:04", "&Start"},
      // Started five seconds before the tick count wraps, stopped ten seconds later.
      {4294962296u, {"t", "10", "t", "1"}, "00:00:10", "&Start"},
      {4294962296u, {"t", "3", "t", "t", "4"}, "00:00:07", "&Stop"},
      // A reset while running goes on from zero; a reset while stopped shows zero at once.
      {1000, {"t", "5", "r", "3"}, "00:00:03", "&Stop"},
      {1000, {"t", "5", "t", "r"}, "00:00:00", "&Start"},
  };
  for (const TimerRun& run : runs) {
    VirtualClock runClock(EncodeDate(2003, 3, 10), run.startTicks);
    ScopedClock scoped(runClock);
    TCallTimerForm& form = MakeTimer();
    EXPECT_EQ(form.ElapsedEdit->Text(), "00:00:00");
    for (const std::string& step : run.steps) {
      if (step == "t") {
        form.ToggleBtn->Click();
      } else if (step == "r") {
        form.ResetBtn->Click();
      } else {
        for (int i = 0; i < std::stoi(step); ++i) {
          runClock.Advance(1000);
          app->ProcessMessages();
        }
      }
    }
    EXPECT_EQ(form.ElapsedEdit->Text(), run.display) << ::testing::PrintToString(run.steps);
    EXPECT_EQ(form.ToggleBtn->Caption(), run.button) << ::testing::PrintToString(run.steps);
    delete &form;
  }
}

TEST_F(CallTimerTest, TheDisplayShowsHoursBeyondADay) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "00:00:00"},      {999, "00:00:00"},         {59999, "00:00:59"},
      {3725000, "01:02:05"}, {360000000, "100:00:00"}, {4294967295u, "1193:02:47"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(TCallTimerForm::ElapsedText(ms), text) << ms;
}

TEST_F(CallTimerTest, TheDetailsPaneOpensClosesAndLogsEachPress) {
  TCallTimerForm& form = MakeTimer();
  EXPECT_EQ(form.ClientHeight(), 83);
  form.DetailBtn->Click();
  EXPECT_EQ(form.Height(), TCallTimerForm::kOpenHeight);
  EXPECT_EQ(form.DetailBtn->Caption(), "No &Details");
  form.DetailBtn->Click();
  EXPECT_EQ(form.Height(), TCallTimerForm::kClosedHeight);
  EXPECT_EQ(form.DetailBtn->Caption(), "&Details >>");

  const String started = DateTimeToStr(clock.Now());
  form.ToggleBtn->Click();
  Seconds(61);
  const String stopped = DateTimeToStr(clock.Now());
  form.ToggleBtn->Click();
  form.ResetBtn->Click();
  TStrings& lines = form.DetailMemo->Lines();
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines[0], "Started: " + started);
  EXPECT_EQ(lines[1], "Stopped: " + stopped);
  EXPECT_EQ(lines[2], "Reset: " + stopped);

  form.HelpBtn->Click();
  EXPECT_EQ(helps, std::vector<std::intptr_t>{601});
}

TEST_F(CallTimerTest, AlwaysOnTopMovesTheWindowInAndOutOfTheTopmostBand) {
  TCallTimerForm& form = MakeTimer();
  const auto topmost = [&] { return (GetWindowLongPtr(form.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  EXPECT_TRUE(form.OnTopCB->Checked());
  EXPECT_TRUE(topmost());
  form.OnTopCB->Click();
  EXPECT_FALSE(topmost());
  form.OnTopCB->Click();
  EXPECT_TRUE(topmost());
}

TEST_F(CallTimerTest, MinimisedTheCaptionFollowsTheTime) {
  TCallTimerForm& form = MakeTimer();
  form.ToggleBtn->Click();
  ShowWindow(form.Handle(), SW_MINIMIZE);
  Seconds(65);
  EXPECT_EQ(form.Caption(), "Call Timer [00:01:05]");
  Seconds(1);
  EXPECT_EQ(form.Caption(), "Call Timer [00:01:06]");
  ShowWindow(form.Handle(), SW_RESTORE);
  Seconds(1);
  EXPECT_EQ(form.Caption(), "Call Timer");
}

TEST_F(CallTimerTest, CloseFreesTheWindowAndItsTimer) {
  TCallTimerForm& first = MakeTimer();
  bool freed = false;
  first.OnDestroy = [&freed](TComponent*) { freed = true; };
  first.ToggleBtn->Click();
  Seconds(3);
  TCallTimerForm& second = MakeTimer();
  first.OkBtn->Click();
  app->ProcessMessages();
  EXPECT_TRUE(freed);
  Seconds(2);
  EXPECT_EQ(second.ElapsedEdit->Text(), "00:00:00");
  EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace qv::testing
