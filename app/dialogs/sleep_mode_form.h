// TSleepModeForm: the window of the sleep-mode rules (app/notify/sleep_mode.h). Two pickers choose the end of sleep
// mode, the date with a drop-down calendar in the long date format (no earlier than today), the time in the short
// time format; both formats are the program's. Scrolling the time picker's hour across midnight carries the date
// picker's day, as the rules say. OK closes the dialog only for a time in the future; otherwise a box says so and
// the pickers go back to the proposal. The opener starts sleep mode with `GetSleepUntil` after an OK.
//
// The form keeps a reference to the notification object, which outlives it; "&Configure Sleep Mode" runs the
// `configure` callback with the form's window (the notification options on their Sleep page). User-interface
// thread only.
#pragma once

#include <functional>

#include "app/dialogs/forms_c.h"
#include "app/notify/sleep_mode.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TSleepModeForm : public TFormC {
public:
  static constexpr int kHelpContext = 505;

  TSleepModeForm(TComponent* owner, TCIDNotify& notify, std::function<void(HWND owner)> configure);
  String ClassName() const override { return "TSleepModeForm"; }

  // The date picker's day with the time picker's time of day.
  TDateTime GetSleepUntil() const { return rules_.GetSleepUntil(); }
  const TSleepModeRules& Rules() const { return rules_; }

  TLabel* InfoLabel;
  TLabel* UntilLabel;
  TDateTimePicker* SleepTimePicker;
  TDateTimePicker* SleepDatePicker;
  TLabel* ConfigureLabel;
  TButton* ConfigureBtn;
  TButton* OKBtn;
  TButton* CancelBtn;
  TButton* HelpBtn;

private:
  void BuildControls();
  // The pickers show the rules' values.
  void ShowPickers();
  void OKBtnClick();
  void SleepTimePickerChange();
  void SleepDatePickerChange();

  TCIDNotify& notify_;
  std::function<void(HWND)> configure_;
  TSleepModeRules rules_;
  // Set while the pickers are filled from the rules: their change events are ours then.
  bool filling_ = false;
};

} // namespace qv
