// The export dialog ("Export Calls"): the call log exported once, to a file chosen in the "Save Calls" dialog, with
// the range (the last N days, all calls, or a range of whole dates), the file format, the sort column and
// direction, and whether names and numbers are formatted. It keeps nothing between uses: every showing starts from
// the defaults (the last 30 days, both dates today, comma-separated text, by date, descending, formatted).
//
// OK refuses an end date before the start date (a warning, the focus on the end date, the dialog open); a cancelled
// save dialog keeps the dialog open with its choices. Otherwise the export runs under the wait cursor and its count
// is told (none found, or "N calls exported."; a file it could not write was told by the export itself), and the
// dialog closes with OK. Engine errors of the export pass to the caller of the click, the framework's handler.
//
// What the export dialog and the export schedule share lives here too: the formatting group and the save
// dialog's filter by file format. The export itself comes from the factory the dialog is made with, which the
// program plugs the call log's export into. User-interface thread only.
#pragma once

#include "app/dialogs/forms_c.h"
#include "app/dialogs/integer_edit.h"
#include "app/notify/call_export.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"

namespace qv {

// The " Formatting " group of both export dialogs: format, sort column, direction, formatted names and numbers.
struct TExportFormattingControls {
  TComboBox* FileFormatCB = nullptr;
  TComboBox* SortCB = nullptr;
  TRadioButton* AscendingRB = nullptr;
  TRadioButton* DescendingRB = nullptr;
  TCheckBox* FormattingCB = nullptr;
};

// Places the group on `parent` at `bounds`; every control of it gets `tag`.
TExportFormattingControls PlaceExportFormatting(TWinControl& parent, TRect bounds, std::intptr_t tag);

// The user's home folder ($HOME); empty when unset or not Windows-1252 text.
String UserHomeFolder();
// The "Save Calls" dialog owned by `owner`: asks before overwriting, hides the read-only box, the path must exist,
// resizable; it starts in the user's home folder (never the folder the program happened to start in).
TSaveDialog* PlaceExportSaveDialog(TComponent& owner);
// The filter and default extension for the format: HTML for item 2, text otherwise.
void SetExportFilter(TSaveDialog& dialog, int fileFormat);

class TExportCallsForm : public TFormC {
public:
  static constexpr std::intptr_t kHelpContext = 402;

  TExportCallsForm(TComponent* owner, TCallExportFactory exports);
  String ClassName() const override { return "TExportCallsForm"; }

  // The defaults every showing starts from.
  void FormShow();
  // Checks the dates, asks for the file, exports and tells the count.
  void OKBtnClick();
  // The options the controls hold now (dates and path empty unless a range is chosen).
  exportCallsStruct Options();

  TRadioButton* DaysRB() const { return daysRB_; }
  TIntegerEdit* DaysIntegerEdit() const { return daysEdit_; }
  TUpDown* DaysUpDown() const { return daysUpDown_; }
  TRadioButton* AllRB() const { return allRB_; }
  TRadioButton* RangeRB() const { return rangeRB_; }
  TDateTimePicker* StartDatePicker() const { return startPicker_; }
  TDateTimePicker* EndDatePicker() const { return endPicker_; }
  const TExportFormattingControls& Formatting() const { return formatting_; }
  TSaveDialog* ExportDialog() const { return exportDialog_; }

private:
  TCallExportFactory exports_;
  TRadioButton* daysRB_ = nullptr;
  TIntegerEdit* daysEdit_ = nullptr;
  TUpDown* daysUpDown_ = nullptr;
  TRadioButton* allRB_ = nullptr;
  TRadioButton* rangeRB_ = nullptr;
  TDateTimePicker* startPicker_ = nullptr;
  TDateTimePicker* endPicker_ = nullptr;
  TExportFormattingControls formatting_;
  TSaveDialog* exportDialog_ = nullptr;
};

// Makes the export dialog owned by the application object, shows it centred over `owner` and frees it.
void ExecuteExportCalls(HWND owner, TCallExportFactory exports);

} // namespace qv
