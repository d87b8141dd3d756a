/*
 * Shows the state of the telephone line in a painted area above two grids and answers the
 * telephony object's messages. Messages reach Form::Dispatch, which offers them to HandleMessage
 * first; a telephony message runs OwnPart, is sent on to the notifier's window and ends in
 * UpdateStatus and a repaint. UpdateStatus writes statusText_, which both Paint and the tray
 * indicator show. Calls are logged only once UseCallLog has supplied the log and the settings. A
 * lost modem is told through a message the window posts to itself, so the box does not hold up the
 * telephony work.
 */
#include "app/shell/monitor_window.h"

#include <algorithm>
#include <exception>
#include <string>

#include "app/dialogs/activity_form.h"
#include "app/dialogs/call_log_frame.h"
#include "app/dialogs/forms_c.h"
#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/phone_book_frame.h"
#include "app/notify/notify.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/settings/settings.h"
#include "app/shell/tray_indicator.h"
#include "app/telephony/scenario_runner.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "platform/canvas/draw_text.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/data/dataset.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/format_datetime.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr int kMargin = 12;
// Posted to show the lost-modem box (WM_APP + 2: private to the window).
constexpr UINT kModemLostMessage = 0x8000 + 2;
constexpr int kLineHeight = 18;

// The work area need not begin at 0, so its corner is added after halving the spare room: 1000
// wide from 50 and a window 600 wide give a left of 250.
TRect CentredOnPrimaryWorkArea() {
  MONITORINFO info;
  GetMonitorInfo(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), info);
  const TRect& work = info.rcWork;
  const int left = work.Left + (work.Width() - TCallMonitorWindow::kWidth) / 2;
  const int top = work.Top + (work.Height() - TCallMonitorWindow::kHeight) / 2;
  return Bounds(left, top, TCallMonitorWindow::kWidth, TCallMonitorWindow::kHeight);
}

String RingsText(int rings) { return std::to_string(rings) + (rings == 1 ? " ring" : " rings"); }

// The status lines' height: the frames fill the window below them.
constexpr int kStatusHeight = 96;

} // namespace

// `current` is the text shown so far and is returned for a state without words of its own, so the
// status stays put there.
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
  // The closing bracket is joined to the format, so it comes out after the time: with "h:nn" the
  // result is like "Line idle (Sleep until 7:30)".
  return "Line idle (Sleep until " + FormatDateTime(dateTimeFormat + ")", until);
}

// The window as the application's main form: its close command minimises the application; the rest of what it
// does is the monitor window's.
class TCallMonitorWindow::Form final : public TMainFormC {
public:
  Form(TComponent* owner, TCallMonitorWindow& monitor) : TMainFormC(owner), monitor_(monitor) {
    SetName("CallMonitor");
    SetCaption("Quorvel");
    SetColor(clWindow);
    const TRect bounds = CentredOnPrimaryWorkArea();
    SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    SetMinimizeOnClose(true);
  }
  String ClassName() const override { return "TCallMonitorForm"; }

protected:
  void Dispatch(TMessage& message) override {
    if (!monitor_.HandleMessage(message)) TMainFormC::Dispatch(message);
  }

private:
  // The monitor deletes the form in its destructor, so this reference holds for as long as the
  // form exists.
  TCallMonitorWindow& monitor_;
};

TCallMonitorWindow::TCallMonitorWindow() {
  form_ = Application->CreateForm<Form>(*this);
  window_ = form_->Handle();
  UpdateStatus();
}

void TCallMonitorWindow::Restore() {
  Application->Restore();
  form_->Show();
  BringWindowToTop(window_);
  SetForegroundWindow(window_);
  UpdateWindow(window_);
}

bool TCallMonitorWindow::TrayShown() const { return tray_ && tray_->Shown(); }

std::string TCallMonitorWindow::TrayLine() const {
  if (!tray_) return "tray none";
  return "tray image=" + std::to_string(static_cast<int>(tray_->CurrentImage())) +
         " hint=" + Cp1252ToUtf8(TScenarioRunner::Quote(tray_->Tip())) + " animating=" + (tray_->Animating() ? "1" : "0");
}

void TCallMonitorWindow::ClickTray() {
  if (tray_) tray_->Click();
}

TCallMonitorWindow::~TCallMonitorWindow() {
  // The tray goes first: its click handler calls Restore, which uses the form.
  tray_.reset();
  delete form_;
}

void TCallMonitorWindow::EnableTray(const std::string& resourceFolder) {
  tray_ = std::make_unique<TTrayIndicator>(resourceFolder);
  tray_->OnClick = [this] { Restore(); };
  // Earlier updates passed the tray by, so the new icon gets its state and hint here.
  UpdateStatus();
}

bool TCallMonitorWindow::HandleMessage(TMessage& message) {
  // An empty name means that the message is not one of telephony's.
  if (*TelephonyMessageName(message.Msg) != '\0') {
    HandleTelephonyMessage(message.Msg, message.WParam, message.LParam);
    message.Result = 0;
    return true;
  }
  switch (message.Msg) {
    case kModemLostMessage: TellModemLost(); return true;
    case WM_PAINT: Paint(); return true;
    default: return false;
  }
}

// A failure in the window's own part, such as writing the call log, is kept until the notifier has
// had the message and the status is painted, then thrown on to the caller. SendMessage returns
// only after the notifier is done, so UpdateStatus sees the state it leaves.
void TCallMonitorWindow::HandleTelephonyMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::exception_ptr failure;
  try {
    OwnPart(message, wParam);
  } catch (...) {
    failure = std::current_exception();
  }
  SendMessage(AppNotify().Handle(), message, wParam, lParam);
  UpdateStatus();
  InvalidateRect(window_, nullptr, true);
  // Paints now rather than when the queue is empty, so that OnMessageShown finds the new status on
  // screen.
  UpdateWindow(window_);
  if (OnMessageShown) OnMessageShown(message);
  if (failure) std::rethrow_exception(failure);
}

void TCallMonitorWindow::UseCallLog(TQVLog& log, std::function<const TSettings&()> settings) {
  // Both are set together; LogCall relies on a non-null log_ meaning that settings_ can be called.
  // The log is held by address and must outlive its use here.
  log_ = &log;
  settings_ = std::move(settings);
}

void TCallMonitorWindow::ShowFrames(TQVLog& log, TQVDirectory& directory, std::function<TSettings&()> settings) {
  TRect client;
  GetClientRect(window_, client);
  // A frame takes the room below the status lines: a client height of 400 leaves 304. With all
  // four anchors it keeps that gap when the window is resized.
  const auto place = [&](TGridFrame& frame, TDataSet& data) {
    frame.SetBounds(0, kStatusHeight, client.Width(), client.Height() - kStatusHeight);
    frame.SetAnchors(TAnchors{TAnchorKind::akLeft, TAnchorKind::akTop, TAnchorKind::akRight, TAnchorKind::akBottom});
    frame.SetParent(form_);
    frame.AfterConstruction();
    frame.DataSource().SetDataSet(&data);
  };
  callLogFrame_ = new TCallLogFrame(form_, settings, log);
  place(*callLogFrame_, log.QVLogQuery());
  phoneBookFrame_ = new TPhoneBookFrame(form_, settings, directory);
  place(*phoneBookFrame_, directory.QVNamesTable());
  // The first rows are focused.
  for (TGridFrame* frame : {static_cast<TGridFrame*>(callLogFrame_), static_cast<TGridFrame*>(phoneBookFrame_)}) {
    if (TdiTreeListNode* first = frame->QVGrid->GetTopNode()) first->SetFocused(true);
  }
  const bool phoneBookInFront = settings().GetGridView() == 1;
  callLogFrame_->SetVisible(!phoneBookInFront);
  phoneBookFrame_->SetVisible(phoneBookInFront);
}

TGridFrame* TCallMonitorWindow::FrontFrame() const {
  if (phoneBookFrame_ != nullptr && phoneBookFrame_->Visible()) return phoneBookFrame_;
  return callLogFrame_;
}

void TCallMonitorWindow::OwnPart(UINT message, WPARAM wParam) {
  switch (message) {
  case UM_CALLERID:
    // Remembers that a caller ID came which is not logged yet; LogCall clears it, so one caller ID
    // is not written twice.
    callerIDShown_ = true;
    break;
  case UM_INCOMINGCALL:
    if (activity_ != nullptr && AppTelephony().Passthrough()) {
      activity_->ClearLog();
      activity_->AddLine("\r\nIncoming call...");
    }
    break;
  case UM_MODEMLOG:
    if (activity_ != nullptr) activity_->AddLine(AppTelephony().ModemLog());
    break;
  case UM_CALLENDED:
    if (activity_ != nullptr && AppTelephony().Passthrough()) activity_->AddLine("\r\nLine idle");
    LogCall(wParam);
    break;
  case UM_LINELOST:
    Restore();
    // Shown from the message loop: the telephony object goes on with its re-initialisation meanwhile.
    if (!modemLostPending_) PostMessage(window_, kModemLostMessage);
    // Set after the test, so further UM_LINELOST messages post no second box until TellModemLost
    // has cleared it.
    modemLostPending_ = true;
    break;
  case UM_REINITIALIZE:
    AppTelephony().RequestReinitialize();
    break;
  case UM_REINITIALIZED:
    if (HWND setup = ModemSetupWindow()) PostMessage(setup, UM_REINITIALIZED, 0, 0);
    if (wParam == 0 && OnOpenConfiguredLine) OnOpenConfiguredLine();
    break;
  default:
    break;
  }
}

void TCallMonitorWindow::TellModemLost() {
  if (!modemLostPending_) return;
  // Cleared before the box opens, since the box runs its own message loop and a line lost
  // meanwhile must be able to post again.
  modemLostPending_ = false;
  // The modem came back before the user could be told, or the user is in the modem setup already.
  if (AppTelephony().IsLineOpen() || IsModemSetupOpen()) return;
  if (MessageBox(window_,
                 "Quorvel no longer has access to the modem.\n\nClick OK to proceed to the modem setup to troubleshoot "
                 "this error.",
                 "Quorvel", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK &&
      OnShowModemSetup) {
    OnShowModemSetup();
  }
}

void TCallMonitorWindow::LogCall(WPARAM wParam) {
  if (wParam == 0 || !callerIDShown_ || log_ == nullptr || !settings_().ProgOptions.AutoSaveLog) return;
  log_->AddCall(AppTelephony().CallerID());
  callerIDShown_ = false;
}

void TCallMonitorWindow::LogCallInProgress() {
  // The 1 takes the place of a non-zero wParam from UM_CALLENDED. Logging clears callerIDShown_,
  // so the real end of the call adds no second entry.
  if (AppTelephony().LineState() == TLineState::lsCallerID) LogCall(1);
}

void TCallMonitorWindow::SleepModeChanged() {
  UpdateStatus();
  InvalidateRect(window_, nullptr, true);
}

void TCallMonitorWindow::UpdateStatus() {
  const CTelephony& telephony = AppTelephony();
  const TCallerIDInfo& call = telephony.CallerID();
  const TCIDNotify& notify = AppNotify();
  // Sleep and a failed export are told only while the line is idle, sleep first; during a call the
  // line's own state wins. Passing statusText_ in lets states without a text keep the last one.
  if (telephony.LineState() == TLineState::lsIdle && notify.Sleeping()) {
    statusText_ = SleepingStatusText(notify.SleepUntil(), DateTimeFormat);
  } else if (telephony.LineState() == TLineState::lsIdle && !notify.ExportFailure().empty()) {
    // The reason is in the modem activity log.
    statusText_ = "Line idle (the automatic export failed)";
  } else {
    statusText_ = LineStatusText(static_cast<int>(telephony.LineState()), call.DisplayName, call.DisplayNumber,
                                 statusText_);
  }
  if (tray_) tray_->Show(telephony.LineState(), notify.Sleeping(), statusText_);
}

void TCallMonitorWindow::Paint() {
  PAINTSTRUCT paint;
  // BeginPaint and EndPaint must frame each WM_PAINT: HandleMessage keeps it from the base form,
  // and without them the window would stay invalid and be asked to paint again and again.
  HDC dc = BeginPaint(window_, paint);
  TRect client;
  GetClientRect(window_, client);
  const CTelephony& telephony = AppTelephony();
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(clWindowText);
  LogFont big = GetStockFont(DEFAULT_GUI_FONT);
  big.Height = -16;
  big.Weight = FW_BOLD;
  const LogFont normal = dc->SelectObject(big);
  // The headline spans y 12 to 36, the line name 42 to 60 and the rings 60 to 78, all within the
  // 96 left free above the frames.
  TRect line = Bounds(kMargin, kMargin, client.Width() - 2 * kMargin, 24);
  // DT_NOPREFIX keeps an & in a caller's name from being taken as an underline mark.
  DrawText(*dc, statusText_, line, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  dc->SelectObject(normal);
  const int width = client.Width() - 2 * kMargin;
  line = Bounds(kMargin, line.Bottom + 6, width, kLineHeight);
  const String lineName = telephony.IsLineOpen() ? telephony.LineName() : String("no line open");
  DrawText(*dc, "Line: " + lineName, line, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  line = Bounds(kMargin, line.Bottom, width, kLineHeight);
  if (telephony.IsCallInProgress()) {
    DrawText(*dc, "Current call: " + RingsText(telephony.CallerID().Rings), line, DT_SINGLELINE | DT_NOPREFIX);
  }
  EndPaint(window_, paint);
}

} // namespace qv
