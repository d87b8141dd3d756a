/*
 * Edits the stored options of the automatic export in a modal dialog. Showing the form copies the
 * settings into the controls; OK only validates and closes, and Execute then copies the controls
 * back, saves them, runs the export if it is switched on and calls the hook. The settings are
 * untouched until that copy, so Cancel has nothing to undo. Controls that depend on the switch
 * share the tag kScheduled, by which UpdateControlStatus finds them.
 */
#include "app/dialogs/export_schedule.h"

#include "app/dialogs/option_controls.h"
#include "app/notify/notify.h"
#include "platform/forms/message_box.h"
#include "platform/os/os_directories.h"

namespace qv {

std::function<void(TExportScheduleForm&)> OnExportScheduleChanged;

namespace {

constexpr std::intptr_t kScheduled = 1;  // the tag of what the switch enables

// The folder part of a path ("" when it names none).
String FolderOf(const String& path) {
  // "/home/a/calls.txt" gives "/home/a", "/calls.txt" gives "/" because the root keeps its slash,
  // and "calls.txt" gives an empty string.
  const std::size_t slash = path.rfind('/');
  return slash == String::npos ? String() : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

TExportScheduleForm::TExportScheduleForm(TComponent* owner, TSettings& settings)
    : TFormC(owner), settings_(settings) {
  SetName("ExportScheduleForm");
  SetCaption("Export Schedule");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(347, 273);

  autoExportCB_ = PlaceOn<TCheckBox>(*this, "AutoExportCB", {8, 8, 339, 25},
                                     "Automatically &export calls after each incoming call");
  autoExportCB_->OnClick = [this](TComponent*) { UpdateControlStatus(); };
  auto* file = PlaceOn<TGroupBox>(*this, "GroupBox1", {8, 30, 339, 110}, " File Options ");
  // The group's children are tagged one by one as well, since UpdateControlStatus tests each
  // component's own tag.
  file->SetTag(kScheduled);
  PlaceOn<TLabel>(*file, "ExportLastLabel", {12, 24, 80, 37}, "Export last")->SetTag(kScheduled);
  daysEdit_ = PlaceNumber(*file, "Days", {84, 20, 139, 41}, {1, 1000, 1, 4}, daysUpDown_);
  daysEdit_->SetTag(kScheduled);
  daysUpDown_->SetTag(kScheduled);
  PlaceOn<TLabel>(*file, "DaysLabel", {144, 24, 230, 37}, "days of calls")->SetTag(kScheduled);
  PlaceOn<TLabel>(*file, "SaveToLabel", {12, 54, 80, 67}, "Save to")->SetTag(kScheduled);
  pathEdit_ = PlaceOn<TEdit>(*file, "ExportPathEdit", {84, 50, 250, 71}, "");
  // Read-only to the user, so a path comes from the settings or from the save dialog.
  pathEdit_->SetReadOnly(true);
  pathEdit_->SetTabStop(false);
  pathEdit_->SetTag(kScheduled);
  browseBtn_ = PlaceOn<TButton>(*file, "FileBrowseBtn", {254, 49, 279, 72}, "...");
  browseBtn_->SetTag(kScheduled);
  browseBtn_->OnClick = [this](TComponent*) { FileBrowseBtnClick(); };

  formatting_ = PlaceExportFormatting(*this, {8, 116, 339, 234}, kScheduled);

  auto* ok = PlaceOn<TButton>(*this, "OKBtn", {104, 242, 179, 267}, "OK");
  ok->SetDefault(true);
  ok->OnClick = [this](TComponent*) { OKBtnClick(); };
  auto* cancel = PlaceOn<TButton>(*this, "CancelBtn", {184, 242, 259, 267}, "Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  PlaceHelpButton(*this, {264, 242, 339, 267}, [] { return kHelpContext; });
  exportDialog_ = PlaceExportSaveDialog(*this);
  OnShow = [this](TComponent*) { LoadFromSettings(); };
}

void TExportScheduleForm::LoadFromSettings() {
  const exportCallsStruct& options = settings_.AutoExport;
  autoExportCB_->SetChecked(settings_.AutoExportEnabled);
  daysUpDown_->SetPosition(options.NumDays);
  pathEdit_->SetText(options.Path);
  formatting_.FileFormatCB->SetItemIndex(static_cast<int>(options.FileFormat));
  formatting_.SortCB->SetItemIndex(static_cast<int>(options.SortCol));
  formatting_.AscendingRB->SetChecked(options.Ascending);
  formatting_.DescendingRB->SetChecked(!options.Ascending);
  formatting_.FormattingCB->SetChecked(options.FormatNames);
  // Called last so that the enabled state follows the switch just loaded, without relying on
  // SetChecked to raise a click.
  UpdateControlStatus();
}

// Stores the fields even when the switch is off, so the choices are still there when it is turned
// on again.
void TExportScheduleForm::SaveToSettings() {
  exportCallsStruct& options = settings_.AutoExport;
  settings_.AutoExportEnabled = autoExportCB_->Checked();
  options.NumDays = daysUpDown_->Position();
  options.Path = pathEdit_->Text();
  options.FileFormat = static_cast<TExportFormat>(formatting_.FileFormatCB->ItemIndex());
  options.SortCol = static_cast<TExportSortColumn>(formatting_.SortCB->ItemIndex());
  options.Ascending = formatting_.AscendingRB->Checked();
  options.FormatNames = formatting_.FormattingCB->Checked();
}

void TExportScheduleForm::UpdateControlStatus() {
  const bool on = autoExportCB_->Checked();
  for (int i = 0; i < ComponentCount(); ++i) {
    // Components that are not controls fail the cast and are skipped. The switch, OK and Cancel
    // are not given the tag, so they are left alone.
    if (auto* control = dynamic_cast<TControl*>(Components(i)); control != nullptr && control->Tag() == kScheduled) {
      control->SetEnabled(on);
    }
  }
}

void TExportScheduleForm::FileBrowseBtnClick() {
  const String folder = FolderOf(pathEdit_->Text());
  // A stored folder that no longer exists, or a path without one, falls back to the home folder.
  exportDialog_->InitialDir = !folder.empty() && OSDirectoryExists(folder) ? folder : UserHomeFolder();
  // Clears the name left by an earlier browse; a cancel loses nothing, as the path is kept in the
  // edit box.
  exportDialog_->FileName.clear();
  SetExportFilter(*exportDialog_, formatting_.FileFormatCB->ItemIndex());
  if (exportDialog_->Execute()) pathEdit_->SetText(exportDialog_->FileName);
}

void TExportScheduleForm::OKBtnClick() {
  // An empty path is accepted while the switch is off, because Execute then runs no export.
  if (autoExportCB_->Checked() && pathEdit_->Text().empty()) {
    MessageBox(Handle(), "Please specify a file name to export your calls to.", "Quorvel", MB_OK | MB_ICONWARNING);
    browseBtn_->SetFocus();
    return;
  }
  SetModalResult(mrOk);
}

void TExportScheduleForm::Execute(HWND owner, TSettings& settings) {
  const std::unique_ptr<TExportScheduleForm> form = MakeOwnedDialog<TExportScheduleForm>(settings);
  if (form->ShowModalCentered(owner) != mrOk) return;
  form->SaveToSettings();
  // If saving raises, neither the export nor the hook runs.
  settings.SaveAutoExportOptions();
  if (settings.AutoExportEnabled) AppNotify().RunAutoExport(settings);
  // Calling an empty std::function throws, hence the test. The form is still alive here, so the
  // hook may read its controls.
  if (OnExportScheduleChanged) OnExportScheduleChanged(*form);
}

} // namespace qv
