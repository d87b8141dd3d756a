// The program's main window: the call-log and phone-book frames, the menu bar and the two toolbars in four docks,
// the status bar (item count, status text, line name) and the tray icon; the receiver of every telephony message.
//
// Building: the constructor makes the components and installs the application's minimise and restore events, the
// option dialogs' settings-changed callbacks and the notification object's sleep callbacks; `FormCreate` (the
// form's create event) then adds the tray icon, fills the client area with the frames, centres the window, has the
// program make the phone book and then the call log, makes the monitor list and the modem log window, applies the
// settings (priority, window position, toolbar positions, grid layouts, formatting, view state, sleep mode), the
// date formats, opens the phone book and the call log (each with its first row focused) and, unless the program
// opens it itself (a scenario), starts the line API and opens the configured line. Failures of the line are told
// in boxes that offer the modem setup; the program keeps running with the line closed.
//
// Each telephony message is the window's own part first, then it is sent on to the notification object's window
// (also when the own part raised, which then goes on after the status is shown), then the status is shown and the
// program hears of it (`OnMessageShown`). The status routines turn line state, call alert, sleep mode and the UI
// settings into the status panels, the tray image and hint (the call alert flashes images 0 and 1), the checks of
// the items, the frame in front with its items, and the log's date-range button.
//
// Destroying the window (the program does it after its loop) saves the layout first: the toolbar positions, both
// grids' layouts and the window's bounds, into the settings file; nothing is counted or shown once it began. The
// window owns its components; the database modules are the program's and outlive it. The global `MainForm` points
// at the one window while it lives. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/dialogs/forms_c.h"
#include "app/dialogs/grid_frame.h"
#include "app/notify/call_export.h"
#include "app/shell/tray_indicator.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/dialogs.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/ttimer.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/popup_menu.h"
#include "ui/toolbar/toolbar.h"

namespace qv {

class TActivityForm;
class TCallLogFrame;
class TPhoneBookFrame;
class TQVDirectory;
class TQVLog;
struct formatOptionsStruct;

// What the window asks of the program.
struct TMainFormEnvironment {
  TSettingsSource Settings;
  // Makes the phone book, then the call log (not yet open); called once, by FormCreate.
  std::function<void(TQVDirectory*& directory, TQVLog*& log)> CreateDatabaseModules;
  // The modules' copy of the formatting options, which the window keeps equal to the settings'.
  formatOptionsStruct* ModuleFormatting = nullptr;
  // A database the program cannot work with asked the program to end: nothing more is opened.
  std::function<bool()> TerminateAsked;
  // Asks the program to end so (shown errors of the modules do it themselves).
  std::function<void()> Terminate;
  // The program's resources folder (tray and toolbar images).
  std::string ResourceFolder;
  // The exports of the manual export command.
  TCallExportFactory ExportCalls;
  // Whether someone answers message boxes (on a display, or a scenario): else a line problem is only told.
  bool FormBoxes = true;
  // A scenario opens the line itself and keeps the stored line choice when the default device replaced it.
  bool Simulation = false;
  // The text of the "no modems" error (the modem provider adds why each port was none).
  std::function<String()> NoModemsText;
  // Hears why the configured line did not open (empty: it opened).
  std::function<void(const String& problem)> OnLineProblem;
  // Hears each telephony message once it was handled and shown.
  std::function<void(UINT message)> OnMessageShown;
  // Hears each telephony message the window handles before it handles it, and each call the window logged once
  // the log's view shows it.
  std::function<void(UINT message)> OnMessageArrived;
  std::function<void()> OnCallLogged;
};

class TMainForm final : public TMainFormC {
public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 440;
  static constexpr int kHelpContext = 201;
  // How often the start looks again whether tables another process held are free.
  static constexpr std::uint32_t kTablesWaitMs = 1000;
  // The tray images by index.
  enum TrayImage { kTrayIdle = 0, kTrayCall = 1, kTrayOffline = 2, kTraySleeping = 3 };

  TMainForm(TComponent* owner, TMainFormEnvironment environment);
  ~TMainForm() override;
  String ClassName() const override { return "TMainForm"; }

  // ---- Components
  TStatusBar* StatusBar = nullptr;
  std::unique_ptr<TTrayIndicator> SystemTray;
  TCallLogFrame* CallLogFrame = nullptr;
  TPhoneBookFrame* PhoneBookFrame = nullptr;
  TTBDock* TopDock = nullptr;
  TTBDock* BottomDock = nullptr;
  TTBDock* LeftDock = nullptr;
  TTBDock* RightDock = nullptr;
  TTBToolbar* MenuToolbar = nullptr;
  TTBToolbar* StandardToolbar = nullptr;
  TTBToolbar* ViewToolbar = nullptr;
  TImageList* ToolbarImages = nullptr;
  TTBPopupMenu* TrayPopupMenu = nullptr;
  TTBPopupMenu* ToolbarPopupMenu = nullptr;
  TPrintDialog* PrintDialog = nullptr;
  TFindDialog* FindDialog = nullptr;
  // Every item of the bars and the two popup menus by its component name; throws std::out_of_range for another.
  TTBCustomItem& Item(const std::string& name) const { return *items_.at(name); }

  // ---- Fields
  const String& StatusText() const { return statusText_; }
  TGridFrame* CurrentFrame() const { return currentFrame_; }
  bool Destroying() const { return destroying_; }
  bool CallerIDShown() const { return callerIDShown_; }
  // The modem log window (owned by the application; made by FormCreate).
  TActivityForm* ActivityForm() const { return activity_; }

  // ---- Start-up, settings and the line
  void FormCreate();
  // Binds the phone-book frame to the names table, loading its rows, the first time the frame is brought forward
  // (or something reads its rows): start-up loads only the frame in front. The focus is then where the frame shows
  // it when loaded at start: its first row, or the entry the names table moved to since. Nothing while the names
  // table is being edited.
  void LoadPhoneBook();
  void FormShow();
  void ApplySettings();
  // A scenario's changed setting, applied as the option dialogs apply theirs: the telephony object's and the
  // modules' copies, the log's view and date range.
  void ApplyChangedSettings();
  void ApplyDateFormats();
  // WM_SETTINGCHANGE: the formats read again from the user's locale, applied, the log regrouped.
  void WMSettingChange();
  void OpenConfiguredLine();
  // Starts the line API over this window; answers whether it started (a failure is told with the modem setup's
  // offer).
  bool InitializeLineApi();
  void ShowModemSetup();
  void SaveLayout();

  // ---- Messages
  void HandleTapiMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_ENDSESSION of a logoff while PROGRAM/SystemService minimises the application; answers whether handled.
  bool EndSessionHook(TMessage& message);
  void AppMinimize();
  void AppRestore();
  // The program ends while a call rings: a call whose caller ID was shown is logged as its end would log it.
  void LogCallInProgress();

  // ---- Callbacks
  void ProgramOptionsChanged();
  void NotificationOptionsChanged();
  void FormattingOptionsChanged();
  void SleepModeChanged();

  // ---- Commands: Action, Setup, Exit, the configurable buttons and the tray
  // Binds the handlers below to the items of the bars and the popup menus, and the toolbars' mouse-down events.
  void BindActions();
  // Binds the tray icon's clicks (the icon is made by FormCreate).
  void BindTray();
  void CancelAlertClick(TComponent* sender);
  // Sleep mode on or off as the sender says (SleepBtn, SleepMenu, or SleepUpdatePopup: a new end while sleeping);
  // turning it on asks for the end in the sleep-mode dialog.
  void SleepModeAction(TComponent* sender);
  void SleepUpdatePopupClick(TComponent* sender);
  void CallTimerAction(TComponent* sender);
  void NotificationMenuClick(TComponent* sender);
  void ProgramOptionsMenuClick(TComponent* sender);
  // Online when the sender was not checked; going offline asks first. The choice is stored (MODEM/LineOpen).
  void ToggleAction(TComponent* sender);
  void ReInitializeMenuClick(TComponent* sender);
  // Ends the program: the line API shut down, then the application's loop ended; the layout is saved as the window
  // is destroyed.
  void ExitMenuClick(TComponent* sender);
  void PopupBtnClick(TComponent* sender);
  void SoundsBtnClick(TComponent* sender);
  void CallAlertBtnClick(TComponent* sender);
  // A right button on a bar: the toolbar popup menu at the cursor, with Configure for a configurable button below
  // the point (and Change Sleep Date on the sleeping Sleep Mode button).
  void ToolbarMouseDown(TTBToolbar& toolbar, TMouseButton button, int x, int y);
  // The notification options on the page of the button the toolbar popup menu was opened for.
  void ConfigurePopupClick(TComponent* sender);
  void OpenPopupClick(TComponent* sender);
  void SystemTrayLeftMouseDown();
  void SystemTrayRightMouseDown(int x, int y);

  // ---- Status, tray indicator and view state
  void UpdateStatus();
  void UpdateCallAlert(bool show);
  void UpdateSleepMenu();
  void QVLogGridRefreshNodeData();
  static String PluralSuffix(int count) { return count == 1 ? String() : String("s"); }
  void ApplyGridView();
  void UpdateEditCommands();
  void ApplyStatusBar();
  void SetStandardToolbarVisible(bool visible);
  void SetViewToolbarVisible(bool visible);
  void ApplyOnTop();
  void ApplyDateRange();
  void CallLogFrameDataSourceDataChange();
  void PhoneBookFrameDataSourceDataChange();

  // Restores the application and shows the window in front, active.
  void Restore();
  // The tray icon as a dump shows it: "tray image=N hint="..." animating=0|1", or "tray none".
  std::string TrayLine() const;
  // A left click on the icon, as the desktop's tray reports it.
  void ClickTray();
  bool TrayShown() const { return SystemTray && SystemTray->Shown(); }

  // Called after each telephony message was handled and shown, with the message number.
  std::function<void(UINT message)>& OnMessageShown() { return environment_.OnMessageShown; }

  // ---- Commands: File, Edit, View, Help and the view buttons
  // Binds the commands below to their menu items, buttons, popup items, the toolbars' close and the find dialog's
  // search; the constructor calls it once the items and dialogs are made.
  void BindCommands();
  void NewMenuClick();
  void PropertiesMenuClick();
  void ManualExportMenuClick();
  void AutomatedExportMenuClick();
  // The print dialog; its OK prints the frame in front with the copies and the range chosen.
  void PrintMenuClick();
  // The find dialog, modeless: each of its searches runs FindDialogFind.
  void FindMenuClick();
  // The find dialog while there is no text to find, else the search again.
  void FindNextMenuClick();
  // Restores a minimised program, then searches the frame in front for the dialog's text in its direction.
  void FindDialogFind();
  void CutMenuClick();
  void CopyMenuClick();
  void DeleteMenuClick();
  void SelectAllMenuClick();
  // UI/GridView from a view item or button that is not checked yet, then the view applied.
  void CurrentViewMenuClick(TTBCustomItem& sender);
  // UI/DateRange from a Show Calls item, then the range applied.
  void DateRangeMenuClick(TTBCustomItem& sender);
  // The date range picker at DateRangePickerOrigin; its Update stores the days and applies them.
  void DateRangeBtnClick();
  // Where the picker's top-left corner goes: the standard toolbar's client origin on the screen, moved below the
  // toolbar unless the toolbar stands in the left or right dock.
  TPoint DateRangePickerOrigin() const;
  void StandardToolbarMenuClick(TTBCustomItem& sender);
  void StandardToolbarClose();
  void ViewToolbarMenuClick(TTBCustomItem& sender);
  void ViewToolbarClose();
  void StatusBarMenuClick();
  void ModemLogMenuClick();
  void OnTopMenuClick();
  // The group panel of the frame in front shown when the sender was not checked, else hidden; Group then checked
  // while it shows.
  void GroupMenuToggle(TTBCustomItem& sender);
  // The help contents (HELP_FINDER).
  void ContentsMenuClick();
  void WebSiteMenuClick();
  void AboutMenuClick();

protected:
  void Dispatch(TMessage& message) override;

private:
  void BuildBars();
  void BuildPopupMenus();
  void PlaceFrames();
  void OwnPart(UINT message, WPARAM wParam);
  void LogCall(WPARAM wParam);
  void TellModemLost();
  // A line problem told with the offer of the modem setup: OK opens it.
  void OfferModemSetup(const String& problem);
  TSettings& Settings() const { return environment_.Settings(); }
  TdiVOVora& CurrentGrid() const;
  void SetProcessPriority();
  void FocusFirstRow(TGridFrame& frame);
  // Until LoadPhoneBook: notes whether the names table's cursor moves (an entry added or edited from the log).
  void WatchPhoneBookCursor();
  // At the start, tables another process holds (its repair or optimize): the status line says so, and every
  // kTablesWaitMs the modules still waiting open once the db folder's files are free. Calls meanwhile are kept.
  void WaitForHeldTables();
  void OpenHeldTables();
  bool TablesHeld() const;

  TMainFormEnvironment environment_;
  std::map<std::string, TTBCustomItem*> items_;
  String statusText_;
  TGridFrame* currentFrame_ = nullptr;
  bool destroying_ = false;
  bool callerIDShown_ = false;
  // The lost-modem box is posted and not shown yet.
  bool modemLostPending_ = false;
  bool priorityRefusalTold_ = false;
  TQVDirectory* directory_ = nullptr;
  TQVLog* log_ = nullptr;
  TActivityForm* activity_ = nullptr;
  TTimer* tablesTimer_ = nullptr;
  bool phoneBookLoaded_ = false;
  bool phoneBookWatched_ = false;
  std::shared_ptr<bool> phoneBookMoved_ = std::make_shared<bool>(false);
  TDataSetNotifyEvent savedAfterScroll_;
};

// The one main window while it lives.
inline TMainForm* MainForm = nullptr;

// The status text of the line state, as the main window shows it: unchanged (`current`) while disconnected.
String LineStatusText(int lineState, const String& displayName, const String& displayNumber, const String& current);
// The idle line's status while sleep mode lasts until `until`.
String SleepingStatusText(TDateTime until, const String& dateTimeFormat);
// The tray hint while calls are counted: "STATUS (N new calls)" or "... missed ...".
String CallAlertHint(const String& statusText, int count, bool missed);
// The date formats the window applies: the short date format as found, the date and time format, and the
// framework's new short date ("ddd " before one without "ddd") and long time (" " and the short time) formats.
struct TDateFormats {
  String DateFormat;
  String DateTimeFormat;
  String ShortDateFormat;
  String LongTimeFormat;
};
TDateFormats DateFormatsOf(const String& shortDateFormat, const String& shortTimeFormat);

} // namespace qv
