// The rules of the sleep-mode dialog without its window: the proposed end time, the two pickers' values, the date
// carried along when the hour is scrolled across midnight, and the refusal of a time that is not in the future. The
// dialog's window (with the program's forms) shows these values and calls these steps.
//
// The object reads the notification object's sleep state when the pickers are set up; it keeps no reference.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/notify/notify.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/string_type.h"

namespace qv {

class TSleepModeRules {
public:
  static constexpr const char* kPastTimeMessage = "The selected time cannot occur in the past.";

  // Sets the pickers up from the notification object's state (InitPickers).
  explicit TSleepModeRules(const TCIDNotify& notify);

  // While sleeping: the current end time. Otherwise the next full hour (0:00 of tomorrow after 23:00). The date
  // picker's earliest date becomes today; the last hour is the hour the time picker shows.
  void InitPickers(const TCIDNotify& notify);
  // The date picker's date with the time picker's time of day.
  TDateTime GetSleepUntil() const;
  // The time picker now shows `time`: scrolling the hour from 23 to 0 moves the date a day forward, from 0 to 23 a
  // day back.
  void SleepTimePickerChange(TDateTime time);
  // OK: true when the chosen time is in the future. Otherwise `warn` gets kPastTimeMessage, the pickers are set up
  // again, and the dialog stays open (false).
  bool OKBtnClick(const TCIDNotify& notify, const std::function<void(const String&)>& warn);

  TDateTime TimeValue() const { return time_; }
  TDateTime DateValue() const { return date_; }
  TDateTime MinDate() const { return minDate_; }
  void SetDateValue(TDateTime date) { date_ = date; }
  std::uint16_t LastHour() const { return lastHour_; }

private:
  TDateTime time_ = 0;
  TDateTime date_ = 0;
  TDateTime minDate_ = 0;
  std::uint16_t lastHour_ = 0;
};

} // namespace qv
