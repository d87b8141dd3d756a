/*
 * Lets the user pick the time and date at which sleep mode ends. The form keeps no chosen time of
 * its own: `rules_` holds the values, the pickers show them, and a change in a picker is passed on
 * to it. OK asks `rules_` whether the choice will do; if so the dialog closes with mrOk, else it
 * stays open. `filling_` marks the form's own writes to the pickers, so that the change handlers
 * do not take them for the user's.
 */
#include "app/dialogs/sleep_mode_form.h"

#include <utility>

#include "platform/forms/message_box.h"
#include "platform/rtl/format_settings.h"

namespace qv {
namespace {

template <typename T>
T* Place(TSleepModeForm& form, const String& name, TRect bounds, const String& caption) {
  // The form is both owner and parent, so it frees the control.
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&form);
  return control;
}

// A label whose caption wraps within the width of `bounds`.
TLabel* PlaceWrapped(TSleepModeForm& form, const String& name, TRect bounds, const String& caption) {
  TLabel* label = Place<TLabel>(form, name, bounds, caption);
  label->SetWordWrap(true);
  // Taking the form's font sized the label to its caption on one line: the wrapping width is the layout's.
  label->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  return label;
}

} // namespace

TSleepModeForm::TSleepModeForm(TComponent* owner, TCIDNotify& notify, std::function<void(HWND)> configure)
    : TFormC(owner), notify_(notify), configure_(std::move(configure)), rules_(notify) {
  SetName("SleepModeForm");
  SetCaption("Sleep Mode");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetClientSize(400, 180);
  // The pickers must exist before ShowPickers fills them from `rules_`, which the initialiser list
  // has already set up.
  BuildControls();
  ShowPickers();
}

void TSleepModeForm::BuildControls() {
  InfoLabel = PlaceWrapped(*this, "InfoLabel", {12, 10, 388, 36},
                           "Placing Quorvel into sleep mode will selectively disable caller ID notification until "
                           "a specified time:");
  UntilLabel = Place<TLabel>(*this, "UntilLabel", {12, 51, 80, 64}, "Sleep until:");
  SleepTimePicker = Place<TDateTimePicker>(*this, "SleepTimePicker", {84, 47, 164, 68}, "");
  SleepTimePicker->SetKind(TDateTimeKind::dtkTime);
  SleepTimePicker->SetFormat(DefaultFormatSettings().ShortTimeFormat);
  // Wide enough for the longest long date (a Wednesday in September).
  SleepDatePicker = Place<TDateTimePicker>(*this, "SleepDatePicker", {170, 47, 388, 68}, "");
  SleepDatePicker->SetKind(TDateTimeKind::dtkDate);
  SleepDatePicker->SetDateFormat(TDTDateFormat::dfLong);
  ConfigureLabel =
      PlaceWrapped(*this, "ConfigureLabel", {12, 86, 180, 112}, "Select which notification types to disable");
  ConfigureBtn = Place<TButton>(*this, "ConfigureBtn", {257, 84, 388, 109}, "&Configure Sleep Mode");
  OKBtn = Place<TButton>(*this, "OKBtn", {151, 143, 226, 168}, "OK");
  OKBtn->SetDefault(true);
  CancelBtn = Place<TButton>(*this, "CancelBtn", {232, 143, 307, 168}, "Cancel");
  CancelBtn->SetCancel(true);
  CancelBtn->SetModalResult(mrCancel);
  HelpBtn = Place<TButton>(*this, "HelpBtn", {313, 143, 388, 168}, "&Help");

  // OK has no modal result of its own, unlike Cancel, because OKBtnClick decides whether the
  // dialog may close.
  OKBtn->OnClick = [this](TComponent*) { OKBtnClick(); };
  ConfigureBtn->OnClick = [this](TComponent*) {
    // Without a callback the button does nothing.
    if (configure_) configure_(Handle());
  };
  HelpBtn->OnClick = [](TComponent*) { Application->HelpContext(kHelpContext); };
  SleepTimePicker->OnChange = [this](TComponent*) { SleepTimePickerChange(); };
  SleepDatePicker->OnChange = [this](TComponent*) { SleepDatePickerChange(); };
}

void TSleepModeForm::ShowPickers() {
  filling_ = true;
  // The minimum goes in before the date that it bounds.
  SleepDatePicker->SetMinDate(rules_.MinDate());
  SleepDatePicker->SetDate(rules_.DateValue());
  SleepTimePicker->SetTime(rules_.TimeValue());
  filling_ = false;
}

void TSleepModeForm::OKBtnClick() {
  // The message text comes from `rules_`; the form supplies only the box that shows it.
  const bool future = rules_.OKBtnClick(notify_, [this](const String& text) {
    MessageBox(Handle(), text, "Quorvel", MB_OK | MB_ICONEXCLAMATION);
  });
  if (future) {
    SetModalResult(mrOk);
    return;
  }
  // After a refusal the pickers are filled again from `rules_`, so they show the values it now
  // holds.
  ShowPickers();
  if (SleepTimePicker->CanFocus()) SleepTimePicker->SetFocus();
}

// The date is read back after the time is passed on, since the rules may answer a new time with
// another date. The flag keeps that write from returning through SleepDatePickerChange.
void TSleepModeForm::SleepTimePickerChange() {
  if (filling_) return;
  rules_.SleepTimePickerChange(SleepTimePicker->Time());
  filling_ = true;
  SleepDatePicker->SetDate(rules_.DateValue());
  filling_ = false;
}

void TSleepModeForm::SleepDatePickerChange() {
  if (!filling_) rules_.SetDateValue(SleepDatePicker->Date());
}

} // namespace qv
