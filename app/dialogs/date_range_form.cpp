/*
 * Lets the user pick a span of days in a borderless modal popup and stores it in the settings.
 * PickDateRange corrects the stored range until the calendar can take it, shows the form, and
 * writes back only when the form ends with mrOk.
 */
#include "app/dialogs/date_range_form.h"

#include <cmath>
#include <memory>

#include "app/dialogs/option_controls.h"

namespace qv {

TDateRangeForm::TDateRangeForm(TComponent* owner) : TFormC(owner) {
  SetName("DateRangeForm");
  SetBorderStyle(TFormBorderStyle::bsNone);
  SetColor(clWindow);
  SetClientSize(196, 178);
  MonthCalendar = new TMonthCalendar(this);
  MonthCalendar->SetName("MonthCalendar");
  MonthCalendar->SetMultiSelect(true);
  MonthCalendar->SetBounds(4, 4, 188, 136);
  MonthCalendar->SetParent(this);
  UpdateBtn = new TButton(this);
  UpdateBtn->SetName("UpdateBtn");
  UpdateBtn->SetCaption("Update");
  UpdateBtn->SetBounds(20, 146, 75, 25);
  UpdateBtn->SetDefault(true);
  UpdateBtn->SetModalResult(mrOk);
  UpdateBtn->SetParent(this);
  CloseBtn = new TButton(this);
  CloseBtn->SetName("CloseBtn");
  CloseBtn->SetCaption("Close");
  CloseBtn->SetBounds(101, 146, 75, 25);
  CloseBtn->SetCancel(true);
  CloseBtn->SetModalResult(mrCancel);
  CloseBtn->SetParent(this);
}

void TDateRangeForm::CreateParams(TCreateParams& params) {
  TFormC::CreateParams(params);
  // Added after the base call, which fills in the style, so the border flag is not overwritten.
  params.style |= WS_BORDER;
}

bool PickDateRange(TSettings& settings, TPoint topLeft) {
  const std::unique_ptr<TDateRangeForm> form = MakeOwnedDialog<TDateRangeForm>();
  form->SetBounds(topLeft.X, topLeft.Y, form->Width(), form->Height());
  // Whole days only: the fraction of a TDateTime is the time of day.
  TDateTime start = std::floor(settings.GetDateStart());
  TDateTime end = std::floor(settings.GetDateEnd());
  if (end < start) end = start;
  // Runs after the order is corrected, so the difference is never negative. With a limit of 31,
  // days 100 to 140 span 40 and become 133 to 140.
  if (end - start > form->MonthCalendar->MaxSelectRange()) start = end - 7;
  form->MonthCalendar->SetDate(start);
  form->MonthCalendar->SetEndDate(end);
  // Any other result leaves the settings untouched; the smart pointer frees the form on both
  // paths.
  if (form->ShowModal() != mrOk) return false;
  settings.SetDateStart(std::floor(form->MonthCalendar->Date()));
  settings.SetDateEnd(std::floor(form->MonthCalendar->EndDate()));
  return true;
}

} // namespace qv
