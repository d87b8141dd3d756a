// The export schedule dialog ("Export Schedule"): the automatic export after each call with caller ID, switched on
// or off, with the number of days, the file, and the formatting options of the export dialog. It edits
// `TSettings::AutoExportEnabled` and `TSettings::AutoExport` (but not its range: the automatic export always exports
// the last days), which `TSettings::SaveAutoExportOptions` writes.
//
// `Execute` is the only way in: the dialog is made owned by the application object, shown modally centred over the
// owner window and freed. On OK the options are stored and saved; with the switch on, the notification object's
// automatic export runs at once (silently, even when the file cannot be written), so that the file exists; then
// `OnExportScheduleChanged` runs. Cancel stores nothing. While the switch is off, the two groups and every control
// in them are disabled; OK with the switch on asks for a file name when none is chosen.
//
// User-interface thread only; the notification object (AppNotify) lives while the dialog is open.
#pragma once

#include <functional>

#include "app/dialogs/export_calls.h"
#include "app/settings/settings.h"

namespace qv {

class TExportScheduleForm : public TFormC {
public:
  static constexpr std::intptr_t kHelpContext = 403;

  TExportScheduleForm(TComponent* owner, TSettings& settings);
  String ClassName() const override { return "TExportScheduleForm"; }

  static void Execute(HWND owner, TSettings& settings);

  void LoadFromSettings();
  void SaveToSettings();
  // Every control tagged 1 is enabled exactly while the switch is checked.
  void UpdateControlStatus();
  // The save dialog in the stored path's folder; the chosen file becomes the path.
  void FileBrowseBtnClick();
  // Closes with OK unless the switch is on without a path.
  void OKBtnClick();

  TCheckBox* AutoExportCB() const { return autoExportCB_; }
  TIntegerEdit* DaysIntegerEdit() const { return daysEdit_; }
  TUpDown* DaysUpDown() const { return daysUpDown_; }
  TEdit* ExportPathEdit() const { return pathEdit_; }
  TButton* FileBrowseBtn() const { return browseBtn_; }
  const TExportFormattingControls& Formatting() const { return formatting_; }
  TSaveDialog* ExportDialog() const { return exportDialog_; }

private:
  TSettings& settings_;
  TCheckBox* autoExportCB_ = nullptr;
  TIntegerEdit* daysEdit_ = nullptr;
  TUpDown* daysUpDown_ = nullptr;
  TEdit* pathEdit_ = nullptr;
  TButton* browseBtn_ = nullptr;
  TExportFormattingControls formatting_;
  TSaveDialog* exportDialog_ = nullptr;
};

// Runs after the dialog's OK has saved (and exported); empty when the program starts.
extern std::function<void(TExportScheduleForm&)> OnExportScheduleChanged;

} // namespace qv
