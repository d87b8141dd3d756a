// Every caption of every dialog fits its control and its place (caption_fit.h); hidden pages are measured too.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/about_form.h"
#include "app/dialogs/activity_form.h"
#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/date_range_form.h"
#include "app/dialogs/dialing_properties.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/notification_form.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/program_options.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/dialogs/sound_events_form.h"
#include "app/dialogs/tests/caption_fit.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "app/notify/notify.h"

namespace qv::testing {
namespace {

// Two tests share this bare fixture. The first makes the dialogs from a table of named factories
// and hands each finished form to ExpectCaptionsFit; the second moves one date picker through a
// year of dates and asks CaptionFault about each. Both call StartSettings before making a form,
// because the forms and the notify services are given the settings object it provides.
class CaptionFitTest : public OptionDialogTest {};

TEST_F(CaptionFitTest, EveryCaptionFitsItsControlInThePinnedFonts) {
  StartSettings();
  // Services belongs to the class, not to a form, so it is filled before the table makes a
  // TNotificationForm. The lambda captures this fixture, which is why the last line of the test
  // empties Services again.
  TNotificationForm::Services.Settings = [this]() -> TSettings& { return *settings; };
  TCIDNotify notify(TNotifyServices{[this]() -> TSettings& { return *settings; }, nullptr, {}});
  // The table holds functions, not forms, so a dialog exists only during its own turn in the loop.
  // The lambdas refer to notify and the fixture and must not outlive this test.
  const std::vector<std::pair<std::string, std::function<std::unique_ptr<TCustomForm>()>>> forms = {
      {"program options", [&] { return MakeOwnedDialog<TProgramForm>(*settings); }},
      {"formatting options", [&] { return MakeOwnedDialog<TFormattingOptionsForm>(*settings); }},
      {"dialing properties", [] { return MakeOwnedDialog<TDialingPropertiesForm>(); }},
      {"export calls", [] { return MakeOwnedDialog<TExportCallsForm>(TCallExportFactory()); }},
      {"export schedule", [&] { return MakeOwnedDialog<TExportScheduleForm>(*settings); }},
      {"call timer with its details", [] {
         auto timer = MakeOwnedDialog<TCallTimerForm>();
         // The details are opened before the form is returned, so the measuring covers them as
         // well.
         timer->DetailBtn->Click();
         return timer;
       }},
      {"date range", [] { return MakeOwnedDialog<TDateRangeForm>(); }},
      {"about", [] { return MakeOwnedDialog<TAboutForm>("1.2.3", TIcon()); }},
      {"notification options", [] { return MakeOwnedDialog<TNotificationForm>(0); }},
      {"sound events", [&] { return MakeOwnedDialog<TSoundEventsForm>(*settings); }},
      {"sleep mode", [&] { return MakeOwnedDialog<TSleepModeForm>(notify, [](HWND) {}); }},
      {"activity", [] { return MakeOwnedDialog<TActivityForm>(); }},
      {"modem setup", [&] { return MakeOwnedDialog<TModemSetupForm>(*settings, owner->Handle()); }},
  };
  for (const auto& [name, make] : forms) {
    std::unique_ptr<TCustomForm> form = make();
    ExpectCaptionsFit(*form, name);
  }
  TNotificationForm::Services = {};
}

// The sleep dialog's date picker shows the long date whole, whichever day of the coming year it shows (the longest
// weekday and month names together among them).
TEST_F(CaptionFitTest, TheSleepDatePickerShowsEveryDayOfTheComingYearWhole) {
  StartSettings();
  TCIDNotify notify(TNotifyServices{[this]() -> TSettings& { return *settings; }, nullptr, {}});
  const auto form = MakeOwnedDialog<TSleepModeForm>(notify, [](HWND) {});
  TDateTimePicker& picker = *form->SleepDatePicker;
  // Days are counted from the date the form gave its picker. Offsets 0 to 365 make 366 days,
  // enough for a leap year: from 10 March 2003 they reach 9 March 2004 and include 29 February.
  const TDateTime first = picker.Date();
  for (int day = 0; day < 366; ++day) {
    picker.SetDate(first + day);
    const std::string fault = CaptionFault(picker);
    if (!fault.empty()) {
      ADD_FAILURE() << std::string(picker.DisplayText()) << ": " << fault << ", " << picker.Width() << " wide";
      // The first date that does not fit ends the loop, so one narrow picker gives one failure
      // instead of hundreds.
      break;
    }
  }
}

} // namespace
} // namespace qv::testing
