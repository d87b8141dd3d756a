/*
 * Runs a one-off export of calls from a modal dialog. The constructor builds the controls,
 * FormShow resets them at each showing, and Options turns them into an exportCallsStruct.
 * OKBtnClick drives the rest: it checks the dates, takes the options, adds the path from the save
 * dialog and hands the struct to the factory, whose exporter returns a count. The control
 * builders, UserHomeFolder and SetExportFilter keep no state, so the schedule dialog can use them
 * for its own controls.
 */
#include "app/dialogs/export_calls.h"

#include <cmath>
#include <cstdlib>

#include "app/dialogs/option_controls.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

// The position of HTML in the FileFormatCB list, so it must move with that list; the same index is
// cast to TExportFormat.
constexpr int kHTML = 2;

// The screen's wait cursor while it lives; the cursor before it afterwards, also when the export raised.
class TWaitCursor {
public:
  TWaitCursor() : previous_(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
  ~TWaitCursor() { Screen->SetCursor(previous_); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
  TCursor previous_;
};

// Item order matters: the dialogs cast the selected index straight to an enum, so inserting or
// reordering an item changes what a choice means.
TComboBox* PlaceList(TWinControl& parent, const String& name, TRect bounds, std::initializer_list<const char*> items,
                     std::intptr_t tag) {
  auto* list = PlaceOn<TComboBox>(parent, name, bounds, "");
  list->SetStyle(TComboBoxStyle::csDropDownList);
  for (const char* item : items) list->Items().Add(item);
  list->SetTag(tag);
  return list;
}

TDateTimePicker* PlaceDatePicker(TWinControl& parent, const String& name, TRect bounds) {
  auto* picker = PlaceOn<TDateTimePicker>(parent, name, bounds, "");
  picker->SetKind(TDateTimeKind::dtkDate);
  picker->SetDateFormat(TDTDateFormat::dfShort);
  return picker;
}

// Drops the time of day so that dates compare by day: 45000.75 becomes 45000.
TDateTime WholeDate(TDateTime value) { return std::floor(value); }

} // namespace

// The choices are left unset here; each dialog fills them when it is shown. Labels and the group
// itself carry the tag too, because the schedule dialog enables and disables by tag.
TExportFormattingControls PlaceExportFormatting(TWinControl& parent, TRect bounds, std::intptr_t tag) {
  TExportFormattingControls controls;
  auto* group = PlaceOn<TGroupBox>(parent, "GroupBox2", bounds, " Formatting ");
  group->SetTag(tag);
  PlaceOn<TLabel>(*group, "FileFormatLabel", {12, 24, 80, 37}, "File &format")->SetTag(tag);
  controls.FileFormatCB = PlaceList(*group, "FileFormatCB", {84, 20, 250, 41},
                                    {"Text (comma separated)", "Text (tab separated)", "HTML"}, tag);
  PlaceOn<TLabel>(*group, "SortLabel", {12, 52, 80, 65}, "&Sort by")->SetTag(tag);
  controls.SortCB = PlaceList(*group, "SortCB", {84, 48, 180, 69}, {"Date", "Name", "Number", "Rings"}, tag);
  controls.AscendingRB = PlaceOn<TRadioButton>(*group, "AscendingRB", {190, 50, 280, 67}, "&Ascending");
  controls.AscendingRB->SetTag(tag);
  controls.DescendingRB = PlaceOn<TRadioButton>(*group, "DescendingRB", {190, 70, 280, 87}, "&Descending");
  controls.DescendingRB->SetTag(tag);
  controls.FormattingCB = PlaceOn<TCheckBox>(*group, "FormattingCB", {12, 94, 250, 111}, "Format &name/numbers ");
  controls.FormattingCB->SetTag(tag);
  return controls;
}

String UserHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return String();
  // A path that does not convert is treated like an unset one, which leaves InitialDir empty.
  return TryUtf8ToCp1252(home).value_or(String());
}

TSaveDialog* PlaceExportSaveDialog(TComponent& owner) {
  auto* dialog = new TSaveDialog(&owner);
  dialog->SetName("ExportDialog");
  dialog->InitialDir = UserHomeFolder();
  dialog->Title = "Save Calls";
  dialog->Options = {TOpenOption::ofOverwritePrompt, TOpenOption::ofHideReadOnly, TOpenOption::ofPathMustExist,
                     TOpenOption::ofEnableSizing};
  return dialog;
}

void SetExportFilter(TSaveDialog& dialog, int fileFormat) {
  // Both text formats, items 0 and 1, take the else branch, as does -1 for no selection.
  if (fileFormat == kHTML) {
    dialog.Filter = "HTML File (*.html)|*.html|All Files (*.*)|*.*";
    dialog.DefaultExt = "html";
  } else {
    dialog.Filter = "Text File (*.txt)|*.txt|All Files (*.*)|*.*";
    dialog.DefaultExt = "txt";
  }
}

TExportCallsForm::TExportCallsForm(TComponent* owner, TCallExportFactory exports)
    : TFormC(owner), exports_(std::move(exports)) {
  SetName("ExportCallsForm");
  SetCaption("Export Calls");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(347, 273);

  auto* range = PlaceOn<TGroupBox>(*this, "GroupBox1", {8, 8, 339, 110}, " Range ");
  daysRB_ = PlaceOn<TRadioButton>(*range, "DaysRB", {12, 20, 62, 37}, "&Last");
  // DaysRB has to be placed first, as its pointer is passed in here; the call also fills
  // daysUpDown_, which FormShow and Options use.
  daysEdit_ = PlaceNumber(*range, "Days", {64, 18, 119, 39}, {1, 1000, 30, 4}, daysUpDown_, daysRB_);
  PlaceOn<TLabel>(*range, "DaysLabel", {124, 22, 160, 35}, "days");
  allRB_ = PlaceOn<TRadioButton>(*range, "AllRB", {12, 46, 160, 63}, "All &calls");
  rangeRB_ = PlaceOn<TRadioButton>(*range, "RangeRB", {12, 74, 62, 91}, "Fro&m");
  startPicker_ = PlaceDatePicker(*range, "StartDatePicker", {64, 72, 164, 93});
  PlaceOn<TLabel>(*range, "ToLabel", {170, 76, 184, 89}, "to");
  endPicker_ = PlaceDatePicker(*range, "EndDatePicker", {186, 72, 286, 93});
  // A change to either date selects the range choice; otherwise Options would ignore the dates
  // while another button was checked.
  const auto datePickerChange = [this](TComponent*) { rangeRB_->SetChecked(true); };
  startPicker_->OnChange = datePickerChange;
  endPicker_->OnChange = datePickerChange;

  formatting_ = PlaceExportFormatting(*this, {8, 116, 339, 234}, 0);

  auto* ok = PlaceOn<TButton>(*this, "OKBtn", {104, 242, 179, 267}, "OK");
  ok->SetDefault(true);
  // OK gets no modal result of its own, because OKBtnClick may have to keep the dialog open.
  ok->OnClick = [this](TComponent*) { OKBtnClick(); };
  auto* cancel = PlaceOn<TButton>(*this, "CancelBtn", {184, 242, 259, 267}, "Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  PlaceHelpButton(*this, {264, 242, 339, 267}, [] { return kHelpContext; });
  exportDialog_ = PlaceExportSaveDialog(*this);
  OnShow = [this](TComponent*) { FormShow(); };
}

void TExportCallsForm::FormShow() {
  daysRB_->SetChecked(true);
  daysUpDown_->SetPosition(30);
  startPicker_->SetDate(Date());
  endPicker_->SetDate(Date());
  formatting_.FileFormatCB->SetItemIndex(0);
  formatting_.SortCB->SetItemIndex(0);
  formatting_.DescendingRB->SetChecked(true);
  formatting_.FormattingCB->SetChecked(true);
}

exportCallsStruct TExportCallsForm::Options() {
  exportCallsStruct options;
  // Only the checked choice writes its fields; the others keep the defaults of exportCallsStruct.
  if (daysRB_->Checked()) {
    options.Range = TExportRange::erLastDays;
    options.NumDays = daysUpDown_->Position();
  } else if (allRB_->Checked()) {
    options.Range = TExportRange::erAllCalls;
  } else if (rangeRB_->Checked()) {
    options.Range = TExportRange::erDateRange;
    options.StartDate = WholeDate(startPicker_->Date());
    options.EndDate = WholeDate(endPicker_->Date());
  }
  options.FileFormat = static_cast<TExportFormat>(formatting_.FileFormatCB->ItemIndex());
  options.SortCol = static_cast<TExportSortColumn>(formatting_.SortCB->ItemIndex());
  options.Ascending = formatting_.AscendingRB->Checked();
  options.FormatNames = formatting_.FormattingCB->Checked();
  return options;
}

void TExportCallsForm::OKBtnClick() {
  // Compared as whole days, so the same day as start and end passes whatever times the pickers
  // carry: 45000.75 to 45000.25 gives 45000 twice.
  if (rangeRB_->Checked() && WholeDate(endPicker_->Date()) < WholeDate(startPicker_->Date())) {
    MessageBox(Handle(), "Invalid dates specified - end date precedes start date.", "Quorvel",
               MB_OK | MB_ICONWARNING);
    endPicker_->SetFocus();
    return;
  }
  exportCallsStruct options = Options();
  // Set before each showing, since the format may have been changed after a cancelled save dialog.
  SetExportFilter(*exportDialog_, formatting_.FileFormatCB->ItemIndex());
  if (!exportDialog_->Execute()) return;
  options.Path = exportDialog_->FileName;
  int count = 0;
  {
    // The inner block ends the wait cursor before a message box appears. The exporter, declared
    // later, is destroyed first, still under the wait cursor.
    const TWaitCursor wait;
    // An empty factory or a null exporter counts as 0 calls and so leads to the none-found
    // message.
    const std::unique_ptr<TCallExport> exporter = exports_ ? exports_(options) : nullptr;
    count = exporter ? exporter->Execute(false) : 0;
  }
  // A negative count gets no message here, and the dialog still closes below.
  if (count == 0) {
    MessageBox(Handle(), "No calls were found for the specified dates.", "Quorvel", MB_OK | MB_ICONINFORMATION);
  } else if (count > 0) {
    MessageBox(Handle(), IntToStr(count) + " calls exported.", "Quorvel", MB_OK | MB_ICONINFORMATION);
  }
  SetModalResult(mrOk);
}

void ExecuteExportCalls(HWND owner, TCallExportFactory exports) {
  const std::unique_ptr<TExportCallsForm> form = MakeOwnedDialog<TExportCallsForm>(std::move(exports));
  // The modal result is not needed, as OKBtnClick has already done the export by then.
  form->ShowModalCentered(owner);
}

} // namespace qv
