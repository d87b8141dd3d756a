// Sleep mode: starting it only for a time ahead, its end on the timer or at the next call, the end time kept in the
// settings file, and the rules of the sleep-mode dialog.
#include <gmock/gmock.h>

#include "app/notify/sleep_mode.h"
#include "app/notify/tests/notify_fixture.h"

namespace qv::testing {
namespace {

// Drives sleep mode and its dialog rules against the fixture's clock, so each end time is reached
// without waiting. The first tests start sleep on the notification object and check four things
// together: its state, its timer, the end stored in the settings, and how often the start and end
// callbacks ran. The later ones build the dialog rules from the same object, so the clock must be
// set, and sleep started or not, before the rules are constructed. Times are fractions of a day.
constexpr TDateTime kSecond = 1.0 / 86400;

class SleepTest : public NotifyFixture {
protected:
  SleepTest() {
    AppNotify().OnSleepStart = [this] { ++starts_; };
    AppNotify().OnSleepEnd = [this] { ++ends_; };
  }
  int starts_ = 0;
  int ends_ = 0;
};

TEST_F(SleepTest, ATimeNotAheadChangesNothing) {
  // An end one day in the past is stored first, so that a refused start which wrote or cleared the
  // setting would show.
  Settings().SetSleepEndDate(clock_.Now() - 1);
  // The present moment itself counts as not ahead, as do a second ago and zero.
  for (const TDateTime until : {clock_.Now(), clock_.Now() - kSecond, TDateTime{0}}) {
    AppNotify().StartSleepMode(until);
    EXPECT_FALSE(AppNotify().Sleeping());
    EXPECT_FALSE(AppNotify().SleepTimer().Enabled());
  }
  EXPECT_EQ(starts_, 0);
  // A stored end that has passed stays as stored until sleep mode next ends.
  EXPECT_NEAR(Settings().GetSleepEndDate(), clock_.Now() - 1, kSecond);
}

TEST_F(SleepTest, SleepEndsWithinTenSecondsOfItsEndOnTheTimer) {
  const TDateTime until = clock_.Now() + 60 * kSecond;
  AppNotify().StartSleepMode(until);
  EXPECT_TRUE(AppNotify().Sleeping());
  EXPECT_TRUE(AppNotify().SleepTimer().Enabled());
  EXPECT_EQ(AppNotify().SleepUntil(), until);
  EXPECT_NEAR(Settings().GetSleepEndDate(), until, kSecond);
  EXPECT_EQ(starts_, 1);
  // One second before the end: sleep must still hold.
  Advance(59000);
  EXPECT_TRUE(AppNotify().Sleeping());
  // 59000 + 11010 = 70010 ms, just over ten seconds past the 60-second end, so a timer that looks
  // only every ten seconds has had its turn.
  Advance(11010);
  EXPECT_FALSE(AppNotify().Sleeping());
  EXPECT_FALSE(AppNotify().SleepTimer().Enabled());
  EXPECT_EQ(Settings().GetSleepEndDate(), 0);
  EXPECT_EQ(ends_, 1);
}

// Once awake, a passed end time must not end sleep mode again: every call would write the settings file (and fail
// inside the call when it is read-only) and report another end.
TEST_F(SleepTest, TheNextCallEndsAPassedSleepAndLaterCallsLeaveTheSettingsAlone) {
  AppNotify().StartSleepMode(clock_.Now() + 60 * kSecond);
  // The clock is moved directly, not through the fixture's Advance, so that the call is what finds
  // the end passed.
  clock_.Advance(61000);
  SendMessage(AppNotify().Handle(), UM_INCOMINGCALL);
  EXPECT_FALSE(AppNotify().Sleeping());
  EXPECT_EQ(ends_, 1);
  // Ending sleep stores 0, so this arbitrary value survives only if no later call or timer tick
  // ends it again.
  Settings().SetSleepEndDate(12345);
  fs::permissions(home_ / "quorvel.ini", fs::perms::owner_write, fs::perm_options::remove);
  for (int call = 0; call < 2; ++call) EXPECT_NO_THROW(SendMessage(AppNotify().Handle(), UM_INCOMINGCALL));
  Advance(20000);
  EXPECT_EQ(Settings().GetSleepEndDate(), 12345);
  EXPECT_EQ(ends_, 1);
}

TEST_F(SleepTest, TheStoredEndResumesSleepInANewObject) {
  const TDateTime until = clock_.Now() + 1;
  AppNotify().StartSleepMode(until);
  // Reset first: assigning the new scope directly would construct it while the old one still
  // exists.
  notify_.reset();
  notify_ = std::make_unique<AppNotifyScope>(Services());
  EXPECT_FALSE(AppNotify().Sleeping());
  // A new object starts awake; sleep resumes only when the stored end is handed to it.
  AppNotify().StartSleepMode(Settings().GetSleepEndDate());
  EXPECT_TRUE(AppNotify().Sleeping());
  EXPECT_NEAR(AppNotify().SleepUntil(), until, kSecond);
}

TEST_F(SleepTest, TheDialogProposesTheNextFullHour) {
  struct Case {
    int hour;
    int minute;
    int proposedHour;
    // Days added to the date: 23:40 proposes 0:00 one day on, while 0:00 exactly proposes 1:00 the
    // same day.
    int days;
  } cases[] = {{23, 40, 0, 1}, {14, 20, 15, 0}, {0, 0, 1, 0}, {22, 59, 23, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour * 100 + c.minute);
    clock_.SetNow(EncodeDate(2003, 3, 10) + EncodeTime(c.hour, c.minute, 0, 0));
    const TSleepModeRules rules(AppNotify());
    EXPECT_EQ(rules.GetSleepUntil(), EncodeDate(2003, 3, 10) + c.days + EncodeTime(c.proposedHour, 0, 0, 0));
    EXPECT_EQ(rules.LastHour(), c.proposedHour);
    EXPECT_EQ(rules.MinDate(), EncodeDate(2003, 3, 10));
  }
  // While sleeping the pickers show the end time.
  const TDateTime until = EncodeDate(2003, 3, 12) + EncodeTime(7, 30, 0, 0);
  AppNotify().StartSleepMode(until);
  const TSleepModeRules rules(AppNotify());
  EXPECT_EQ(rules.DateValue(), EncodeDate(2003, 3, 12));
  EXPECT_NEAR(rules.GetSleepUntil(), until, kSecond / 1000);
}

TEST_F(SleepTest, ScrollingTheHourAcrossMidnightCarriesTheDate) {
  clock_.SetNow(EncodeDate(2003, 3, 10) + EncodeTime(23, 40, 0, 0));
  TSleepModeRules rules(AppNotify());
  ASSERT_EQ(rules.DateValue(), EncodeDate(2003, 3, 11));
  // The proposal was 0:00 on the 11th, so going from hour 0 to 23 steps back a day.
  rules.SleepTimePickerChange(EncodeTime(23, 0, 0, 0));
  EXPECT_EQ(rules.DateValue(), EncodeDate(2003, 3, 10));
  rules.SleepTimePickerChange(EncodeTime(22, 0, 0, 0));
  EXPECT_EQ(rules.DateValue(), EncodeDate(2003, 3, 10));
  // Passing through 23 makes the following change to 0 a crossing of midnight, forward to the
  // 11th.
  rules.SleepTimePickerChange(EncodeTime(23, 0, 0, 0));
  rules.SleepTimePickerChange(EncodeTime(0, 0, 0, 0));
  EXPECT_EQ(rules.DateValue(), EncodeDate(2003, 3, 11));
  rules.SleepTimePickerChange(EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(rules.GetSleepUntil(), EncodeDate(2003, 3, 11) + EncodeTime(0, 30, 0, 0));
}

// An end time already set: the carry starts from the hour it shows, not from midnight.
TEST_F(SleepTest, ChangingTheHourOfASleepInProgressCarriesTheDateOnlyAcrossMidnight) {
  struct Case {
    int untilHour;
    int newHour;
    int days;
  } cases[] = {{22, 23, 0}, {22, 21, 0}, {23, 0, 1}, {0, 23, -1}, {0, 1, 0}};
  clock_.SetNow(EncodeDate(2003, 3, 10) + EncodeTime(20, 0, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.untilHour * 100 + c.newHour);
    // Even the earliest end here, 0:30 on the 11th, is ahead of the clock's 20:00 on the 10th, so
    // every start is accepted.
    AppNotify().StartSleepMode(EncodeDate(2003, 3, 11) + EncodeTime(c.untilHour, 30, 0, 0));
    TSleepModeRules rules(AppNotify());
    EXPECT_EQ(rules.LastHour(), c.untilHour);
    rules.SleepTimePickerChange(EncodeTime(c.newHour, 30, 0, 0));
    EXPECT_EQ(rules.DateValue(), EncodeDate(2003, 3, 11) + c.days);
  }
}

TEST_F(SleepTest, ATimeInThePastIsRefusedAndTheProposalRestored) {
  clock_.SetNow(EncodeDate(2003, 3, 10) + EncodeTime(14, 20, 0, 0));
  TSleepModeRules rules(AppNotify());
  rules.SetDateValue(EncodeDate(2003, 3, 10));
  // One minute before the clock's 14:20; moving from the proposed hour 15 to 14 leaves the date
  // alone.
  rules.SleepTimePickerChange(EncodeTime(14, 19, 0, 0));
  std::vector<String> warnings;
  EXPECT_FALSE(rules.OKBtnClick(AppNotify(), [&](const String& text) { warnings.push_back(text); }));
  EXPECT_THAT(warnings, ::testing::ElementsAre("The selected time cannot occur in the past."));
  EXPECT_EQ(rules.GetSleepUntil(), EncodeDate(2003, 3, 10) + EncodeTime(15, 0, 0, 0));
  // The refusal put 15:00 back, so confirming again without changes succeeds and adds no warning.
  EXPECT_TRUE(rules.OKBtnClick(AppNotify(), [&](const String& text) { warnings.push_back(text); }));
  EXPECT_EQ(warnings.size(), 1u);
}

} // namespace
} // namespace qv::testing
