#include "app/shell/monitor_window.h"

#include <algorithm>
#include <exception>
#include <string>

#include "app/notify/notify.h"
#include "app/records/qv_log.h"
#include "app/settings/settings.h"
#include "app/shell/tray_indicator.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "platform/canvas/draw_text.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/data/dataset.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/format_datetime.h"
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
// More calls than fit the window are never read from the log.
constexpr std::size_t kMostListed = TCallMonitorWindow::kHeight / kLineHeight;

TRect CentredOnPrimaryWorkArea() {
  MONITORINFO info;
  GetMonitorInfo(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), info);
  const TRect& work = info.rcWork;
  const int left = work.Left + (work.Width() - TCallMonitorWindow::kWidth) / 2;
  const int top = work.Top + (work.Height() - TCallMonitorWindow::kHeight) / 2;
  return Bounds(left, top, TCallMonitorWindow::kWidth, TCallMonitorWindow::kHeight);
}

String RingsText(int rings) { return std::to_string(rings) + (rings == 1 ? " ring" : " rings"); }

// The view's current row as the call-log grid shows it: the phone-book name as the view gives it when phone-book
// names are on and the caller is in the phone book, else the logged name formatted; the number formatted.
TMonitoredCall ListedCall(TDataSet& view) {
  const CTelephony& telephony = AppTelephony();
  const String number = view.FieldByName("NUMBER").AsString();
  String name = view.FieldByName("NAME").AsString();
  if (!telephony.Formatting().PhoneBookNames || view.FieldByName("PHONEBOOK_NAME").AsInteger() == 0) {
    name = telephony.FormatCallerName(name, number, false);
  }
  return TMonitoredCall{view.FieldByName("DATE").AsDateTime(), name, telephony.FormatCallerNumber(number, false),
                        view.FieldByName("RINGS").AsInteger(), view.FieldByName("CALL_PARAMS").AsInteger() != 0};
}

// One line of the call list: date and time, name, number, rings, blocked.
String CallLine(const TMonitoredCall& call, const String& dateTimeFormat) {
  String line = FormatDateTime(dateTimeFormat, call.Time) + "   ";
  line += call.Name.empty() ? String("(no name)") : call.Name;
  line += "   " + (call.Number.empty() ? String("(no number)") : call.Number) + "   " + RingsText(call.Rings);
  if (call.Blocked) line += "   blocked";
  return line;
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

TCallMonitorWindow::TCallMonitorWindow() {
  WindowParams params;
  params.className = "TCallMonitor";
  params.caption = "Quorvel";
  params.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  params.exStyle = WS_EX_APPWINDOW;
  params.bounds = CentredOnPrimaryWorkArea();
  params.background = clWindow;
  params.proc = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(window, message, wParam, lParam);
  };
  window_ = CreateWindow(std::move(params));
  UpdateStatus();
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
}

TCallMonitorWindow::~TCallMonitorWindow() {
  tray_.reset();
  if (IsWindow(window_)) DestroyWindow(window_);
}

void TCallMonitorWindow::EnableTray(const std::string& resourceFolder) {
  tray_ = std::make_unique<TTrayIndicator>(window_, resourceFolder);
  UpdateStatus();
}

LRESULT TCallMonitorWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (*TelephonyMessageName(message) != '\0') {
    HandleTelephonyMessage(message, wParam, lParam);
    return 0;
  }
  if (tray_ && tray_->HandleMessage(message, wParam, lParam)) return 0;
  switch (message) {
    case kModemLostMessage: TellModemLost(); return 0;
    case WM_PAINT: Paint(); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProc(window, message, wParam, lParam);
  }
}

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
  UpdateWindow(window_);
  if (OnMessageShown) OnMessageShown(message);
  if (failure) std::rethrow_exception(failure);
}

void TCallMonitorWindow::UseCallLog(TQVLog& log, std::function<const TSettings&()> settings) {
  log_ = &log;
  settings_ = std::move(settings);
  RefreshCalls();
}

void TCallMonitorWindow::RefreshCalls() {
  calls_.clear();
  if (log_ != nullptr && log_->IsOpen()) {
    TDataSet& view = log_->QVLogQuery();
    for (view.First(); !view.Eof() && calls_.size() < kMostListed; view.Next()) calls_.push_back(ListedCall(view));
    view.First();
  }
  InvalidateRect(window_, nullptr, true);
}

void TCallMonitorWindow::OwnPart(UINT message, WPARAM wParam) {
  switch (message) {
  case UM_CALLERID:
    callerIDShown_ = true;
    break;
  case UM_CALLENDED:
    LogCall(wParam);
    break;
  case UM_LINELOST:
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    // Shown from the message loop: the telephony object goes on with its re-initialisation meanwhile.
    if (!modemLostPending_) PostMessage(window_, kModemLostMessage);
    modemLostPending_ = true;
    break;
  case UM_REINITIALIZE:
    AppTelephony().RequestReinitialize();
    break;
  case UM_REINITIALIZED:
    if (wParam == 0 && OnOpenConfiguredLine) OnOpenConfiguredLine();
    break;
  default:
    break;
  }
}

void TCallMonitorWindow::TellModemLost() {
  if (!modemLostPending_) return;
  modemLostPending_ = false;
  // The modem came back before the user could be told.
  if (AppTelephony().IsLineOpen()) return;
  MessageBox(window_,
             "Quorvel no longer has access to the modem.\n\nClick OK to proceed to the modem setup to troubleshoot this "
             "error.",
             "Quorvel", MB_OKCANCEL | MB_ICONEXCLAMATION);
}

void TCallMonitorWindow::LogCall(WPARAM wParam) {
  if (wParam == 0 || !callerIDShown_ || log_ == nullptr || !settings_().ProgOptions.AutoSaveLog) return;
  log_->AddCall(AppTelephony().CallerID());
  callerIDShown_ = false;
  RefreshCalls();
}

void TCallMonitorWindow::LogCallInProgress() {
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
  TRect line = Bounds(kMargin, kMargin, client.Width() - 2 * kMargin, 24);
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
  line = Bounds(kMargin, line.Bottom + 8, width, kLineHeight);
  DrawText(*dc, calls_.empty() ? "No calls yet" : "Calls", line, DT_SINGLELINE | DT_NOPREFIX);
  for (const TMonitoredCall& call : calls_) {
    line = Bounds(kMargin, line.Bottom, width, kLineHeight);
    // Whole rows only: a row the window cuts would look like the end of a call's line.
    if (line.Bottom > client.Bottom) break;
    DrawText(*dc, CallLine(call, DateTimeFormat), line, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  EndPaint(window_, paint);
}

} // namespace qv
