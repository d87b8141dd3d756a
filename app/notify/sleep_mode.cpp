/*
 * Splits the end of sleep into a date and a time of day, the whole and fractional parts of a
 * TDateTime, lets each picker change its own part, and joins them again for the check on OK.
 */
#include "app/notify/sleep_mode.h"

#include <cmath>

#include "platform/rtl/dates.h"

namespace qv {
namespace {

TDateTime DatePart(TDateTime value) { return std::trunc(value); }
TDateTime TimePart(TDateTime value) { return value - std::trunc(value); }

int HourOf(TDateTime value) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(value, hour, minute, second, msec);
  return hour;
}

} // namespace

TSleepModeRules::TSleepModeRules(const TCIDNotify& notify) { InitPickers(notify); }

void TSleepModeRules::InitPickers(const TCIDNotify& notify) {
  const TDateTime now = GetClock().Now();
  if (notify.Sleeping()) {
    time_ = TimePart(notify.SleepUntil());
    date_ = DatePart(notify.SleepUntil());
  } else {
    const int hour = HourOf(now);
    // At 23:40 this gives 0 and the date moves on a day; at 14:05 it gives 15 today.
    const int next = hour == 23 ? 0 : hour + 1;
    date_ = DatePart(now) + (hour == 23 ? 1 : 0);
    time_ = EncodeTime(next, 0, 0, 0);
  }
  // The hour the time picker shows, also for an end time already set: the midnight carry compares against it.
  lastHour_ = static_cast<std::uint16_t>(HourOf(time_));
  minDate_ = DatePart(now);
}

TDateTime TSleepModeRules::GetSleepUntil() const { return DatePart(date_) + TimePart(time_); }

void TSleepModeRules::SleepTimePickerChange(TDateTime time) {
  time_ = time;
  const int hour = HourOf(time);
  // Only a direct step between 23 and 0 moves the date: 22 to 0 leaves it alone, and 23 to 0 and
  // back restores it.
  if (hour == 0 && lastHour_ == 23) date_ += 1;
  if (hour == 23 && lastHour_ == 0) date_ -= 1;
  lastHour_ = static_cast<std::uint16_t>(hour);
}

bool TSleepModeRules::OKBtnClick(const TCIDNotify& notify, const std::function<void(const String&)>& warn) {
  if (GetSleepUntil() > GetClock().Now()) return true;
  if (warn) warn(kPastTimeMessage);
  // The refused choice is discarded here, after the warning has been given.
  InitPickers(notify);
  return false;
}

} // namespace qv
