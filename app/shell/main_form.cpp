#include "app/shell/main_form.h"

#include <sys/resource.h>

#include <exception>
#include <iostream>

#include "app/dialogs/activity_form.h"
#include "app/dialogs/call_log_frame.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/monitor_list.h"
#include "app/dialogs/notification_form.h"
#include "app/dialogs/phone_book_frame.h"
#include "app/dialogs/program_options.h"
#include "app/notify/notify.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/settings/settings.h"
#include "app/shell/program_help.h"
#include "app/shell/program_home.h"
#include "app/telephony/open_line.h"
#include "app/telephony/scenario_runner.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "engine/datasets/session.h"
#include "platform/forms/message_box.h"
#include "platform/os/os_format_settings.h"
#include "platform/os/os_system.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/positions.h"

namespace qv {
namespace {

// Posted to show the lost-modem box (WM_APP + 2: private to the window).
constexpr UINT kModemLostMessage = 0x8000 + 2;
constexpr UINT kWMSettingChange = 0x001A;
constexpr UINT kWMEndSession = 0x0016;
constexpr LPARAM kEndSessionLogoff = static_cast<LPARAM>(0x80000000u);
constexpr int kHighPriorityClass = 128;
// The nice value the high priority class asks for.
constexpr int kHighPriorityNice = -5;

const char* const kModemSetupOffer = "\n\nClick OK to proceed to the modem setup to troubleshoot this error.";
const String kModemLostText = String("Quorvel no longer has access to the modem.") + kModemSetupOffer;

TRect CentredOnPrimaryWorkArea() {
  MONITORINFO info;
  GetMonitorInfo(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), info);
  const TRect& work = info.rcWork;
  return Bounds(work.Left + (work.Width() - TMainForm::kWidth) / 2,
                work.Top + (work.Height() - TMainForm::kHeight) / 2, TMainForm::kWidth, TMainForm::kHeight);
}

// The telephony messages the window handles; the others (1224 to 1226 among them) are inherited.
bool IsHandledTelephonyMessage(UINT message) {
  return (message >= UM_LINEIDLE && message <= UM_REINITIALIZED) ||
         (message >= UM_INCOMINGCALL && message <= UM_CALLENDED) || message == UM_MODEMLOG;
}

} // namespace

String LineStatusText(int lineState, const String& displayName, const String& displayNumber, const String& current) {
  switch (static_cast<TLineState>(lineState)) {
    case TLineState::lsClosed: return "Offline";
    case TLineState::lsIdle: return "Line idle";
    case TLineState::lsOffering: return "Incoming call ...";
    case TLineState::lsCallerID: return displayName + " ; " + displayNumber;
    default: return current;
  }
}

String SleepingStatusText(TDateTime until, const String& dateTimeFormat) {
  return "Line idle (Sleep until " + FormatDateTime(dateTimeFormat + ")", until);
}

String CallAlertHint(const String& statusText, int count, bool missed) {
  return statusText + " (" + std::to_string(count) + " " + (missed ? "missed" : "new") + " call" +
         TMainForm::PluralSuffix(count) + ")";
}

TDateFormats DateFormatsOf(const String& shortDateFormat, const String& shortTimeFormat) {
  TDateFormats formats;
  formats.DateFormat = shortDateFormat;
  formats.DateTimeFormat = shortDateFormat + " " + shortTimeFormat;
  formats.ShortDateFormat =
      shortDateFormat.find("ddd") == String::npos ? "ddd " + shortDateFormat : shortDateFormat;
  formats.LongTimeFormat = " " + shortTimeFormat;
  return formats;
}

// ---- Construction

TMainForm::TMainForm(TComponent* owner, TMainFormEnvironment environment)
    : TMainFormC(owner), environment_(std::move(environment)) {
  MainForm = this;
  SetName("MainForm");
  SetCaption("Quorvel");
  SetHelpContext(kHelpContext);
  SetColor(clBtnFace);
  const TRect bounds = CentredOnPrimaryWorkArea();
  SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  // The status bar first: it stays below the bottom dock.
  StatusBar = new TStatusBar(this);
  StatusBar->SetName("StatusBar");
  StatusBar->SetAlign(TAlign::alBottom);
  for (int width : {70, 200, 400}) StatusBar->Panels().Add().SetWidth(width);
  StatusBar->SetParent(this);
  BuildBars();
  BuildPopupMenus();
  BindActions();
  PrintDialog = new TPrintDialog(this);
  PrintDialog->SetName("PrintDialog");
  PrintDialog->Options = {TPrintDialogOption::poSelection, TPrintDialogOption::poWarning};
  FindDialog = new TFindDialog(this);
  FindDialog->SetName("FindDialog");
  FindDialog->Options = {TFindOption::frDown, TFindOption::frHideMatchCase, TFindOption::frHideWholeWord};
  BindCommands();

  Application->SetHelpFile(Utf8ToCp1252(HelpGuideFile(ProgramDataFolder(BinaryFolder()))));
  Application->OnMinimize = [this](TComponent*) { AppMinimize(); };
  Application->OnRestore = [this](TComponent*) { AppRestore(); };
  SetMinimizeOnClose(true);
  OnProgramOptionsChanged = [this](TProgramForm&) { ProgramOptionsChanged(); };
  TNotificationForm::OnNotificationOptionsChanged = [this](TNotificationForm&) { NotificationOptionsChanged(); };
  OnFormattingOptionsChanged = [this](TFormattingOptionsForm&) { FormattingOptionsChanged(); };
  AppNotify().OnSleepStart = AppNotify().OnSleepEnd = [this] { SleepModeChanged(); };
  OnCreate = [this](TComponent*) { FormCreate(); };
  OnShow = [this](TComponent*) { FormShow(); };
}

TMainForm::~TMainForm() {
  // FormDestroy.
  destroying_ = true;
  try {
    SaveLayout();
  } catch (const Exception& error) {
    std::cerr << "quorvel: " << Cp1252ToUtf8(error.Message()) << "\n";
  }
  MonitorList.reset();
  OnProgramOptionsChanged = nullptr;
  TNotificationForm::OnNotificationOptionsChanged = nullptr;
  OnFormattingOptionsChanged = nullptr;
  AppNotify().OnSleepStart = AppNotify().OnSleepEnd = nullptr;
  Application->OnMinimize = Application->OnRestore = nullptr;
  for (TGridFrame* frame : {static_cast<TGridFrame*>(CallLogFrame), static_cast<TGridFrame*>(PhoneBookFrame)}) {
    if (frame == nullptr) continue;
    frame->QVGrid->OnRefreshNodeData = nullptr;
    frame->QVGrid->OnDeletion = nullptr;
    frame->DataSource().OnDataChange = nullptr;
  }
  SystemTray.reset();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
  SystemTray = std::make_unique<TTrayIndicator>(environment_.ResourceFolder);
  BindTray();
  SystemTray->SetPopupMenu(TrayPopupMenu);
  SetCaption(Application->Title().empty() ? String("Quorvel") : Application->Title());
  CenterOverWindow(Handle(), GetDesktopWindow());
  novrix::Session().SetPrivateDir(Settings().GetTempDirectory());
  environment_.CreateDatabaseModules(directory_, log_);
  PlaceFrames();
  Application->HookMainWindow([this](TMessage& message) { return EndSessionHook(message); });
  MonitorList = std::make_unique<TMonitorList>();
  activity_ = CreateNewForm<TActivityForm>(*Application);
  ApplySettings();
  ApplyDateFormats();
  if (environment_.TerminateAsked()) return;
  try {
    directory_->Open();
    if (phoneBookLoaded_) FocusFirstRow(*PhoneBookFrame);
    else WatchPhoneBookCursor();
    if (!environment_.TerminateAsked()) log_->Open();
    FocusFirstRow(*CallLogFrame);
  } catch (const Exception& error) {
    // A failure the modules' policy did not take ends the program as theirs do.
    if (!environment_.TerminateAsked()) Application->HandleException(error);
    environment_.Terminate();
  }
  if (!environment_.TerminateAsked()) WaitForHeldTables();
  QVLogGridRefreshNodeData();
  UpdateEditCommands();
  // A database that cannot be opened ends the program before the line opens, one another process holds does not;
  // a scenario opens the line itself.
  if (environment_.TerminateAsked() || environment_.Simulation) return;
  if (InitializeLineApi()) OpenConfiguredLine();
}

bool TMainForm::TablesHeld() const { return directory_->WaitingForTables() || log_->WaitingForTables(); }

void TMainForm::WaitForHeldTables() {
  if (!TablesHeld()) return;
  tablesTimer_ = new TTimer(this);
  tablesTimer_->SetInterval(kTablesWaitMs);
  tablesTimer_->SetOnTimer([this](TTimer&) { OpenHeldTables(); });
  UpdateStatus();
}

void TMainForm::OpenHeldTables() {
  // The log's view reads the phone book's tables too: it opens after them.
  TQVDatabase& module = directory_->WaitingForTables() ? static_cast<TQVDatabase&>(*directory_) : *log_;
  if (!module.TablesFree()) return;
  tablesTimer_->SetEnabled(false);
  const bool logWaited = log_->WaitingForTables();
  module.Open();
  if (&module == directory_ && !directory_->WaitingForTables()) {
    if (phoneBookLoaded_) FocusFirstRow(*PhoneBookFrame);
    if (logWaited && log_->TablesFree()) log_->Open();
  }
  if (logWaited && !log_->WaitingForTables()) FocusFirstRow(*CallLogFrame);
  if (TablesHeld()) {
    tablesTimer_->SetEnabled(!environment_.TerminateAsked());
    return;
  }
  QVLogGridRefreshNodeData();
  UpdateEditCommands();
  UpdateStatus();
}

void TMainForm::PlaceFrames() {
  const auto place = [&](TGridFrame& frame, TDataSet* data, const char* name) {
    frame.SetName(name);
    frame.SetAlign(TAlign::alClient);
    frame.SetParent(this);
    frame.AfterConstruction();
    if (data != nullptr) frame.DataSource().SetDataSet(data);
    // The count walks every row: a grid that loads or clears its rows in one bracket is counted once, at its end.
    TdiVOVora& grid = *frame.QVGrid;
    const auto recount = [this, &grid] {
      if (grid.UpdateCount() == 0) QVLogGridRefreshNodeData();
    };
    grid.OnRefreshNodeData = [recount](TComponent*, TdiTreeListNode*) { recount(); };
    grid.OnDeletion = [recount](TComponent*, TdiTreeListNode*) { recount(); };
    grid.OnEndUpdate = [this](TComponent*) { QVLogGridRefreshNodeData(); };
  };
  CallLogFrame = new TCallLogFrame(this, environment_.Settings, *log_);
  place(*CallLogFrame, &log_->QVLogQuery(), "CallLogFrame");
  CallLogFrame->DataSource().OnDataChange = [this](TDataSource&, TField*) { CallLogFrameDataSourceDataChange(); };
  PhoneBookFrame = new TPhoneBookFrame(this, environment_.Settings, *directory_);
  // The phone book's rows are loaded when its frame first comes forward (LoadPhoneBook).
  place(*PhoneBookFrame, nullptr, "PhoneBookFrame");
  PhoneBookFrame->DataSource().OnDataChange = [this](TDataSource&, TField*) { PhoneBookFrameDataSourceDataChange(); };
  currentFrame_ = CallLogFrame;
}

void TMainForm::WatchPhoneBookCursor() {
  TDataSet& names = directory_->QVNamesTable();
  phoneBookWatched_ = true;
  savedAfterScroll_ = names.AfterScroll;
  names.AfterScroll = [moved = phoneBookMoved_, previous = savedAfterScroll_](TDataSet& table) {
    *moved = true;
    if (previous) previous(table);
  };
}

void TMainForm::LoadPhoneBook() {
  if (phoneBookLoaded_ || directory_ == nullptr || PhoneBookFrame == nullptr) return;
  TDataSet& names = directory_->QVNamesTable();
  // A load cancels an edit in progress (the entry editor's): it waits for the edit's end.
  if (names.State() == TDataSetState::dsEdit || names.State() == TDataSetState::dsInsert) return;
  phoneBookLoaded_ = true;
  if (phoneBookWatched_) names.AfterScroll = std::move(savedAfterScroll_);
  PhoneBookFrame->DataSource().SetDataSet(&names);
  // Loaded at start, the frame's first row was focused, and the grid followed the table from there.
  if (phoneBookWatched_ && !*phoneBookMoved_ && names.Active()) FocusFirstRow(*PhoneBookFrame);
}

void TMainForm::FocusFirstRow(TGridFrame& frame) {
  if (TdiTreeListNode* first = frame.QVGrid->GetTopNode()) {
    first->SetFocused(true);
    first->SetSelected(true);
  }
}

void TMainForm::FormShow() {
  if (currentFrame_ != nullptr && CurrentGrid().Showing() && CurrentGrid().CanFocus()) CurrentGrid().SetFocus();
}

TdiVOVora& TMainForm::CurrentGrid() const { return *currentFrame_->QVGrid; }

// ---- Settings

void TMainForm::SetProcessPriority() {
  // The normal class keeps the nice value the process started with; the high one asks for a lower one.
  static const int startNice = getpriority(PRIO_PROCESS, 0);
  const int wanted = Settings().ProgOptions.HighPriority == kHighPriorityClass ? kHighPriorityNice : startNice;
  if (getpriority(PRIO_PROCESS, 0) == wanted) return;
  if (setpriority(PRIO_PROCESS, 0, wanted) != 0 && !priorityRefusalTold_) {
    priorityRefusalTold_ = true;
    std::cerr << "quorvel: the process priority was not changed (no permission); it runs at its nice value\n";
  }
}

void TMainForm::ApplySettings() {
  TSettings& settings = Settings();
  SetProcessPriority();
  WindowBounds bounds{Left(), Top(), Width(), Height()};
  settings.LoadWindowPos(bounds);
  SetBounds(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
  MoveIntoWorkArea(Handle());
  // Shown maximised from its first showing, over the restored bounds just set.
  if (settings.GetWindowMaximized()) SetWindowState(TWindowState::wsMaximized);
  const String iniFile = settings.GetIniFileName();
  TBIniLoadPositions(*this, iniFile, "");
  CallLogFrame->QVGrid->LoadFromIniFile(iniFile);
  PhoneBookFrame->QVGrid->LoadFromIniFile(iniFile);
  AppTelephony().ApplySettings(settings);
  *environment_.ModuleFormatting = settings.Formatting;
  log_->Refresh(true);
  Item("PopupBtn").SetChecked(settings.PopupEnabled);
  Item("SoundsBtn").SetChecked(settings.SoundEnabled);
  Item("CallAlertBtn").SetChecked(settings.CallAlertEnabled);
  ApplyGridView();
  ApplyStatusBar();
  SetStandardToolbarVisible(StandardToolbar->Visible());
  SetViewToolbarVisible(ViewToolbar->Visible());
  ApplyOnTop();
  ApplyDateRange();
  UpdateCallAlert(false);
  UpdateStatus();
  AppNotify().StartSleepMode(settings.GetSleepEndDate());
}

void TMainForm::ApplyChangedSettings() {
  AppTelephony().ApplySettings(Settings());
  *environment_.ModuleFormatting = Settings().Formatting;
  log_->Refresh(true);
  ApplyDateRange();
}

void TMainForm::ApplyDateFormats() {
  TFormatSettings formats = DefaultFormatSettings();
  const TDateFormats applied = DateFormatsOf(formats.ShortDateFormat, formats.ShortTimeFormat);
  Settings().DateFormat = applied.DateFormat;
  Settings().DateTimeFormat = applied.DateTimeFormat;
  formats.ShortDateFormat = applied.ShortDateFormat;
  formats.LongTimeFormat = applied.LongTimeFormat;
  SetDefaultFormatSettings(formats);
}

void TMainForm::WMSettingChange() {
  if (std::optional<TFormatSettings> formats = FormatSettingsOfLocale("")) SetDefaultFormatSettings(*formats);
  ApplyDateFormats();
  CallLogFrame->QVGrid->RefreshGroupColumns();
}

// ---- The line

bool TMainForm::InitializeLineApi() {
  try {
    AppTelephony().InitializeTapi(Handle(), "Quorvel");
    return true;
  } catch (const Exception& error) {
    std::cerr << "quorvel: " << Cp1252ToUtf8(error.Message()) << "\n";
    environment_.OnLineProblem(error.Message());
    OfferModemSetup(error.Message());
    return false;
  }
}

void TMainForm::OpenConfiguredLine() {
  CTelephony& telephony = AppTelephony();
  TSettings& settings = Settings();
  // A line API that did not start was offered to the user already; the modem setup opens the line itself.
  if (!telephony.Initialized() && !InitializeLineApi()) return;
  TOpenLineReport report;
  report.DefaultModemChanged = [this](const TLineDevInfo& device) {
    Application->Restore();
    MessageBox(Handle(), "Your default modem has changed:\n\n" + device.Name, "Quorvel", MB_OK);
  };
  // A simulation keeps the stored line choice of a normal start.
  report.SaveReplacement = !environment_.Simulation;
  try {
    const TOpenLineResult result = qv::OpenConfiguredLine(telephony, settings, report);
    if (result == TOpenLineResult::NoModems) throw Exception(environment_.NoModemsText());
    if (result == TOpenLineResult::KeptClosed) {
      environment_.OnLineProblem("the settings keep the line closed (MODEM/LineOpen=0)");
      return;
    }
    environment_.OnLineProblem(String());
  } catch (const Exception& error) {
    environment_.OnLineProblem(error.Message());
    if (error.Message() != kNoCallerIDSupport || settings.WarnError) OfferModemSetup(error.Message());
  }
  UpdateStatus();
}

void TMainForm::OfferModemSetup(const String& problem) {
  if (!environment_.FormBoxes) {
    MessageBox(Handle(), problem, "Quorvel", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  Application->Restore();
  if (MessageBox(Handle(), problem + kModemSetupOffer, "Quorvel", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) {
    ShowModemSetup();
  }
}

void TMainForm::ShowModemSetup() {
  qv::ShowModemSetup(Handle(), Settings());
  UpdateStatus();
}

// ---- Messages

void TMainForm::Dispatch(TMessage& message) {
  if (IsHandledTelephonyMessage(message.Msg)) {
    HandleTapiMessage(message.Msg, message.WParam, message.LParam);
    message.Result = 0;
    return;
  }
  switch (message.Msg) {
    case kModemLostMessage: TellModemLost(); return;
    case kWMSettingChange: WMSettingChange(); return;
    default: break;
  }
  TMainFormC::Dispatch(message);
  // The program hears of the telephony messages the window leaves alone as well.
  if (*TelephonyMessageName(message.Msg) != '\0' && environment_.OnMessageShown) {
    environment_.OnMessageShown(message.Msg);
  }
}

void TMainForm::HandleTapiMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (environment_.OnMessageArrived) environment_.OnMessageArrived(message);
  std::exception_ptr failure;
  try {
    OwnPart(message, wParam);
  } catch (...) {
    failure = std::current_exception();
  }
  SendMessage(AppNotify().Handle(), message, wParam, lParam);
  UpdateStatus();
  UpdateWindow(Handle());
  if (environment_.OnMessageShown) environment_.OnMessageShown(message);
  if (failure) std::rethrow_exception(failure);
}

void TMainForm::OwnPart(UINT message, WPARAM wParam) {
  switch (message) {
    case UM_CALLERID:
      if (IsIconic(Application->Handle())) ShowWindow(Application->Handle(), SW_HIDE);
      callerIDShown_ = true;
      break;
    case UM_INCOMINGCALL:
      if (AppTelephony().Passthrough()) {
        activity_->ClearLog();
        activity_->AddLine("\r\nIncoming call...");
      }
      break;
    case UM_MODEMLOG:
      activity_->AddLine(AppTelephony().ModemLog());
      break;
    case UM_CALLENDED:
      if (AppTelephony().Passthrough()) activity_->AddLine("\r\nLine idle");
      // The popup and the status line are done with the call before a box about its logging can hold them up.
      AppNotify().CloseEndedCallsPopup(wParam);
      UpdateStatus();
      LogCall(wParam);
      break;
    case UM_LINELOST:
      // The application only: a modem setup the user has open stays in front of the window.
      Application->Restore();
      // Shown from the message loop: the telephony object goes on with its re-initialisation meanwhile.
      if (!modemLostPending_) PostMessage(Handle(), kModemLostMessage);
      modemLostPending_ = true;
      break;
    case UM_REINITIALIZE:
      AppTelephony().RequestReinitialize();
      break;
    case UM_REINITIALIZED:
      // The lost modem is back for good: the box that says it is gone closes as if cancelled.
      if (wParam != 0 && AppTelephony().IsLineOpen()) CloseMessageBox(kModemLostText, IDCANCEL);
      if (HWND setup = ModemSetupWindow()) PostMessage(setup, UM_REINITIALIZED, 0, 0);
      if (wParam == 0) OpenConfiguredLine();
      break;
    default:
      break;
  }
}

void TMainForm::TellModemLost() {
  if (!modemLostPending_) return;
  modemLostPending_ = false;
  // The modem came back before the user could be told, or the user is in the modem setup already.
  if (AppTelephony().IsLineOpen() || IsModemSetupOpen()) return;
  if (MessageBox(Handle(), kModemLostText, "Quorvel", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) {
    ShowModemSetup();
  }
}

void TMainForm::LogCall(WPARAM wParam) {
  if (wParam == 0 || !callerIDShown_ || log_ == nullptr || !Settings().ProgOptions.AutoSaveLog) return;
  // The rows move down under the old selection, which would then mark other calls: the new call, focused, is the
  // one selected row. Without a selection to follow, the grid can take the call's row alone.
  TdiVOVora& grid = *CallLogFrame->QVGrid;
  grid.ClearSelection();
  const bool stored = log_->AddCall(AppTelephony().CallerID()) == TCallLogging::Stored;
  if (TdiTreeListNode* focused = grid.GetFocused()) focused->SetSelected(true);
  callerIDShown_ = false;
  // A call kept for later (a failed write, a full disk) is not stamped as logged.
  if (stored && environment_.OnCallLogged) environment_.OnCallLogged();
}

void TMainForm::LogCallInProgress() {
  if (AppTelephony().LineState() == TLineState::lsCallerID) LogCall(1);
}

bool TMainForm::EndSessionHook(TMessage& message) {
  if (message.Msg != kWMEndSession || message.LParam != kEndSessionLogoff || !Settings().ProgOptions.SystemService) {
    return false;
  }
  Application->Minimize();
  message.Result = 0;
  return true;
}

void TMainForm::AppMinimize() {
  // The application's own window stands for the program on the taskbar and is never shown.
  ShowWindow(Application->Handle(), SW_HIDE);
  Item("OpenPopup").SetCaption("&Restore");
  // With an icon in the tray the window goes there, and the icon brings it back. Without one the window stays
  // minimised (as the application leaves it), and the desktop's window manager keeps it on its task bar.
  if (TrayShown()) ShowWindow(Handle(), SW_HIDE);
}

void TMainForm::AppRestore() {
  ShowWindow(Application->Handle(), SW_HIDE);
  Show();
  Item("OpenPopup").SetCaption("&Minimize");
  SetForegroundWindow(Handle());
}

void TMainForm::Restore() {
  Application->Restore();
  Show();
  // Minimised on the desktop's task bar (no tray to hide in): back to its place.
  if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
  BringWindowToTop(Handle());
  SetForegroundWindow(Handle());
  UpdateWindow(Handle());
}

std::string TMainForm::TrayLine() const {
  if (!SystemTray) return "tray none";
  return "tray image=" + std::to_string(static_cast<int>(SystemTray->CurrentImage())) +
         " hint=" + Cp1252ToUtf8(TScenarioRunner::Quote(SystemTray->Tip())) +
         " animating=" + (SystemTray->Animating() ? "1" : "0");
}

void TMainForm::ClickTray() {
  if (SystemTray) SystemTray->Click();
}

// ---- Callbacks

void TMainForm::ProgramOptionsChanged() {
  TSettings& settings = Settings();
  SetProcessPriority();
  CallLogFrame->QVGrid->Font().Assign(settings.ProgOptions.CIDLogFont);
  CallLogFrame->QVGrid->HeaderFont().Assign(settings.ProgOptions.CIDLogFont);
  AppTelephony().ApplySettings(settings);
  *environment_.ModuleFormatting = settings.Formatting;
  log_->Refresh(true);
  PhoneBookFrame->QVGrid->Font().Assign(settings.ProgOptions.PBFont);
  PhoneBookFrame->QVGrid->HeaderFont().Assign(settings.ProgOptions.PBFont);
  CallLogFrame->QVGrid->Invalidate();
  PhoneBookFrame->QVGrid->Invalidate();
}

void TMainForm::NotificationOptionsChanged() {
  const TSettings& settings = Settings();
  Item("PopupBtn").SetChecked(settings.PopupEnabled);
  Item("SoundsBtn").SetChecked(settings.SoundEnabled);
  Item("CallAlertBtn").SetChecked(settings.CallAlertEnabled);
  UpdateCallAlert(false);
}

void TMainForm::FormattingOptionsChanged() {
  AppTelephony().ApplySettings(Settings());
  *environment_.ModuleFormatting = Settings().Formatting;
  CallLogFrame->QVGrid->RefreshGroupColumns();
}

void TMainForm::SleepModeChanged() { UpdateSleepMenu(); }

// ---- Status, tray indicator and view state

void TMainForm::UpdateStatus() {
  const CTelephony& telephony = AppTelephony();
  const TCallerIDInfo& call = telephony.CallerID();
  const TCIDNotify& notify = AppNotify();
  const TLineState state = telephony.LineState();
  Item("ToggleBtn").SetChecked(state != TLineState::lsClosed);
  Item("ToggleMenu").SetChecked(state != TLineState::lsClosed);
  if (tablesTimer_ != nullptr && TablesHeld() && (state == TLineState::lsIdle || state == TLineState::lsClosed)) {
    statusText_ = "Waiting for another program's repair or optimization of the tables in '" + log_->Directory() +
                  "' to end";
  } else if (state == TLineState::lsIdle && notify.Sleeping()) {
    statusText_ = SleepingStatusText(notify.SleepUntil(), Settings().DateTimeFormat);
  } else if (state == TLineState::lsIdle && !notify.ExportFailure().empty()) {
    // The reason is in the modem activity log.
    statusText_ = "Line idle (the automatic export failed)";
  } else {
    statusText_ = LineStatusText(static_cast<int>(state), call.DisplayName, call.DisplayNumber, statusText_);
  }
  StatusBar->Panels()[1].SetText(statusText_);
  StatusBar->Panels()[2].SetText(state != TLineState::lsClosed ? telephony.LineName() : String());
  if (!SystemTray) return;
  SystemTray->Show(state, notify.Sleeping(), statusText_);
  if (notify.AlertCount() != 0) UpdateCallAlert(true);
}

void TMainForm::UpdateCallAlert(bool show) {
  const TSettings& settings = Settings();
  Item("CallAlertBtn").SetChecked(settings.CallAlertEnabled);
  const int count = AppNotify().AlertCount();
  const bool flashing = show && !AppTelephony().IsCallInProgress() && count > 0;
  Item("CancelAlertPopup").SetVisible(flashing);
  Item("CancelAlertMenu").SetVisible(flashing);
  if (!show) AppNotify().CancelAlert();
  if (!SystemTray) return;
  if (flashing) {
    SystemTray->Flash(true);
    SystemTray->SetTip(CallAlertHint(statusText_, count, settings.AlertType == 1));
  } else if (!show || AppTelephony().IsCallInProgress()) {
    SystemTray->Flash(false);
    SystemTray->SetTip(statusText_);
  }
}

void TMainForm::UpdateSleepMenu() {
  const bool sleeping = AppNotify().Sleeping();
  Item("SleepBtn").SetChecked(sleeping);
  Item("SleepMenu").SetChecked(sleeping);
  UpdateStatus();
}

namespace {

// The rows under `node` that stand for records (calls, entries); a group row is none.
int RecordRows(const TdiTreeListNode& node) {
  int rows = 0;
  for (int i = 0; i < node.GetCount(); ++i) {
    const TdiTreeListNode& child = *node.GetItem(i);
    rows += child.GetCount() == 0 ? 1 : RecordRows(child);
  }
  return rows;
}

} // namespace

void TMainForm::QVLogGridRefreshNodeData() {
  if (destroying_ || currentFrame_ == nullptr) return;
  const TdiVOVora& grid = CurrentGrid();
  int count = 0;
  for (int i = 0; i < grid.GetCount(); ++i) {
    const TdiTreeListNode& row = *grid.GetNode(i);
    count += row.GetCount() == 0 ? 1 : RecordRows(row);
  }
  const String noun = currentFrame_ == CallLogFrame ? "call" : "item";
  StatusBar->Panels()[0].SetText(std::to_string(count) + " " + noun + PluralSuffix(count));
}

void TMainForm::ApplyGridView() {
  const bool phoneBook = Settings().GetGridView() == 1;
  if (phoneBook) {
    currentFrame_ = PhoneBookFrame;
    Item("PhoneBookMenu").SetChecked(true);
    Item("PhoneBookBtn").SetChecked(true);
  } else {
    currentFrame_ = CallLogFrame;
    Item("CallLogMenu").SetChecked(true);
    Item("CallLogBtn").SetChecked(true);
  }
  if (phoneBook) LoadPhoneBook();
  const bool phoneBookChanged = PhoneBookFrame->Changed;
  if (phoneBook) PhoneBookFrame->Changed = false;
  Item("GroupBtn").SetChecked(CurrentGrid().ShowGroupPanel());
  for (const char* name : {"NewMenu", "PropertiesMenu"}) {
    Item(name).SetVisible(phoneBook);
    Item(name).SetEnabled(phoneBook);
  }
  for (const char* name : {"FileSeperator", "NewBtn", "PropertiesBtn", "DeleteBtn"}) Item(name).SetVisible(phoneBook);
  Item("ViewCallsBtn").SetVisible(!phoneBook);
  Item("DateRangeBtn").SetVisible(!phoneBook && Settings().GetDateRange() == static_cast<int>(TLogViewRange::Chosen));
  // Only the frame in front is shown.
  currentFrame_->SetVisible(true);
  currentFrame_->BringToFront();
  (phoneBook ? static_cast<TGridFrame*>(CallLogFrame) : PhoneBookFrame)->SetVisible(false);
  if (CurrentGrid().Showing() && CurrentGrid().CanFocus()) CurrentGrid().SetFocus();
  QVLogGridRefreshNodeData();
  UpdateEditCommands();
  // Names edited in the phone book show in the log.
  if (!phoneBook && phoneBookChanged) {
    PhoneBookFrame->Changed = false;
    log_->Refresh(false);
  }
}

void TMainForm::UpdateEditCommands() {
  if (currentFrame_ == nullptr) return;
  const bool any = CurrentGrid().GetCount() >= 1;
  for (const char* name : {"CutMenu", "CopyMenu", "DeleteMenu", "SelectAllMenu"}) Item(name).SetEnabled(any);
  for (TTBItem* item : {currentFrame_->CutPopup, currentFrame_->CopyPopup, currentFrame_->DeletePopup,
                        currentFrame_->SelectAllPopup}) {
    item->SetEnabled(any);
  }
  if (currentFrame_ == PhoneBookFrame) {
    Item("PropertiesMenu").SetEnabled(any);
    Item("PropertiesBtn").SetEnabled(any);
    PhoneBookFrame->PropertiesPopup->SetEnabled(any);
    Item("DeleteBtn").SetEnabled(any);
  }
}

void TMainForm::CallLogFrameDataSourceDataChange() {
  if (currentFrame_ == CallLogFrame) UpdateEditCommands();
}

void TMainForm::PhoneBookFrameDataSourceDataChange() {
  if (currentFrame_ == PhoneBookFrame) UpdateEditCommands();
}

void TMainForm::ApplyStatusBar() {
  const bool shown = Settings().GetStatusBar();
  StatusBar->SetVisible(shown);
  Item("StatusBarMenu").SetChecked(shown);
}

void TMainForm::SetStandardToolbarVisible(bool visible) {
  StandardToolbar->SetVisible(visible);
  Item("StandardToolbarMenu").SetChecked(visible);
  Item("StandardToolbarPopup").SetChecked(visible);
}

void TMainForm::SetViewToolbarVisible(bool visible) {
  ViewToolbar->SetVisible(visible);
  Item("ViewToolbarMenu").SetChecked(visible);
  Item("ViewToolbarPopup").SetChecked(visible);
}

void TMainForm::ApplyOnTop() {
  const bool onTop = Settings().GetOnTop();
  SetTopMost(onTop);
  Item("OnTopMenu").SetChecked(onTop);
}

void TMainForm::ApplyDateRange() {
  TSettings& settings = Settings();
  int range = settings.GetDateRange();
  // A value out of range is taken as the default, the last 90 days.
  if (range < 0 || range > static_cast<int>(TLogViewRange::All)) range = static_cast<int>(TLogViewRange::Last90);
  static const char* const items[] = {"Last30Menu", "Last90Menu", "Last180Menu", "RangeMenu", "AllMenu"};
  Item(items[range]).SetChecked(true);
  TTBCustomItem& button = Item("DateRangeBtn");
  if (range == static_cast<int>(TLogViewRange::Chosen)) {
    const TDateTime start = settings.GetDateStart();
    const TDateTime end = settings.GetDateEnd();
    log_->RangeStart = start;
    log_->RangeEnd = end;
    String caption = FormatDateTime(settings.DateFormat, start);
    if (start != end) caption += " to " + FormatDateTime(settings.DateFormat, end);
    button.SetCaption(caption);
    button.SetVisible(currentFrame_ == CallLogFrame);
  } else {
    button.SetVisible(false);
  }
  log_->SetViewRange(static_cast<TLogViewRange>(range));
  QVLogGridRefreshNodeData();
}

void TMainForm::SaveLayout() {
  const String iniFile = Settings().GetIniFileName();
  // The layout reaches the file in one write: each grid erases its sections and writes them again at the end, so
  // saved one after the other they would rewrite the file twice though together they leave it as it stood.
  TIniFile ini(iniFile);
  TIniUpdate update(ini);
  TBIniSavePositions(*this, iniFile, "");
  if (CallLogFrame != nullptr) CallLogFrame->QVGrid->SaveToIniFile(iniFile);
  if (PhoneBookFrame != nullptr) PhoneBookFrame->QVGrid->SaveToIniFile(iniFile);
  // Maximised or minimised, the bounds kept are those it is restored to.
  TRect bounds = BoundsRect();
  GetNormalWindowRect(Handle(), bounds);
  Settings().SaveWindowPos(WindowBounds{bounds.Left, bounds.Top, bounds.Width(), bounds.Height()});
  Settings().SetWindowMaximized(IsZoomed(Handle()));
  update.Commit();
}

} // namespace qv
