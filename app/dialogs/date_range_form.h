// TDateRangeForm: the drop-down that picks the range of days the call log shows: a month calendar with a multiple
// selection (its first day the range's start, its last day the range's end, at most the calendar's 31 days), an
// "Update" button that takes the range and a "Close" button that leaves it. The window has no caption: a thin
// border in the window colour.
//
// `PickDateRange` is the whole command around it: it makes the form at a given screen point, selects the stored
// range (UI/DateStart to UI/DateEnd; the start alone when the end lies before it; a week up to the end when the
// stored range is longer than the calendar takes), shows it modally, stores the range as whole days after an
// "Update" and frees the form in every case.
//
// Ownership: the form belongs to its owner like every form. User-interface thread only.
#pragma once

#include "app/dialogs/forms_c.h"
#include "app/settings/settings.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TDateRangeForm : public TFormC {
public:
  explicit TDateRangeForm(TComponent* owner);
  String ClassName() const override { return "TDateRangeForm"; }

  TMonthCalendar* MonthCalendar;
  TButton* UpdateBtn;
  TButton* CloseBtn;

protected:
  // The framework's parameters with WS_BORDER.
  void CreateParams(TCreateParams& params) override;
};

// The date range command from the form's placement on: the form's top-left corner at `topLeft` (screen). Answers
// whether the range was taken ("Update").
bool PickDateRange(TSettings& settings, TPoint topLeft);

} // namespace qv
