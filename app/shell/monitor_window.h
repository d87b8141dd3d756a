// The call monitor window: the program's window until the main window with its grids exists. It is the telephony
// object's notify window and shows the line's state in the status texts the main window uses ("Offline",
// "Line idle", "Incoming call ...", the caller's display name and number; an idle line also says when the last
// automatic export failed), the line's name, the rings of the current call and the logged calls: the call log's
// view of its current range, newest first, as many as fit.
// Closing it ends the program's message loop.
//
// With a tray (EnableTray) it also shows the line's state in the notification area and comes forward when its icon
// is clicked.
//
// Each telephony message is the window's own part first, then it is sent on to the notification object's window
// (also when the own part raised, which then goes on after the status is shown), then the status is shown. The own
// part: UM_CALLERID notes that the call's caller ID was shown; UM_CALLENDED of a call with caller ID (wParam not 0)
// logs it when its caller ID was shown and PROGRAM/AutoSaveLog is on, then lists the log again. UM_LINELOST restores
// the window and tells the user that the modem is lost (the box comes from the message loop, after the
// re-initialisation, and not at all when the line is open again by then); UM_REINITIALIZE re-initialises the
// telephony object, or leaves it for the end of the call in progress; UM_REINITIALIZED with failure (wParam 0) opens
// the configured line through OnOpenConfiguredLine.
//
// Created and used on the main thread only; the object owns its window and its tray icon and destroys them with
// itself; the call log and the settings it uses outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

class TQVLog;
class TSettings;
class TTrayIndicator;

// One logged call as the window lists it: name and number as the call-log grid shows them.
struct TMonitoredCall {
  TDateTime Time = 0;
  String Name;
  String Number;
  int Rings = 0;
  bool Blocked = false;
};

class TCallMonitorWindow {
public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 320;

  // Creates the window (caption "Quorvel", centred on the primary monitor's work area, with a taskbar button)
  // and shows it.
  TCallMonitorWindow();
  ~TCallMonitorWindow();
  TCallMonitorWindow(const TCallMonitorWindow&) = delete;
  TCallMonitorWindow& operator=(const TCallMonitorWindow&) = delete;

  HWND Handle() const { return window_; }
  const String& StatusText() const { return statusText_; }
  const std::vector<TMonitoredCall>& Calls() const { return calls_; }

  // Logs calls in `log` and lists its view; `settings` answers the current settings.
  void UseCallLog(TQVLog& log, std::function<const TSettings&()> settings);
  // Reads the call list again from the log's view.
  void RefreshCalls();

  // Called after each telephony message was handled and the window painted, with the message number.
  std::function<void(UINT message)> OnMessageShown;
  // The program's open-line routine, run when a re-initialisation did not find the open device again.
  std::function<void()> OnOpenConfiguredLine;
  // The format of the sleep end in the status and of the listed calls' times (the short date format, a blank and
  // the short time format).
  String DateTimeFormat;

  // The program ends while a call rings: a call whose caller ID was shown is logged as its end would log it.
  void LogCallInProgress();

  // Sleep mode started or ended: the status follows.
  void SleepModeChanged();

  // Adds the tray icon, with its images from `resourceFolder`, showing the current status.
  void EnableTray(const std::string& resourceFolder);

private:
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void HandleTelephonyMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OwnPart(UINT message, WPARAM wParam);
  void LogCall(WPARAM wParam);
  void TellModemLost();
  void UpdateStatus();
  void Paint();

  HWND window_ = nullptr;
  String statusText_;
  std::vector<TMonitoredCall> calls_;
  TQVLog* log_ = nullptr;
  std::function<const TSettings&()> settings_;
  // A UM_CALLERID came since the last logged call.
  bool callerIDShown_ = false;
  // The lost-modem box is posted and not shown yet.
  bool modemLostPending_ = false;
  std::unique_ptr<TTrayIndicator> tray_;
};

// The status text of the line state, as the main window shows it: unchanged (`current`) while disconnected.
String LineStatusText(int lineState, const String& displayName, const String& displayNumber, const String& current);
// The idle line's status while sleep mode lasts until `until`.
String SleepingStatusText(TDateTime until, const String& dateTimeFormat);

} // namespace qv
