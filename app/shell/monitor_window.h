// The call monitor window: the program's window until the main window with its grids exists. It is the telephony
// object's notify window and shows the line's state in the status texts the main window uses ("Offline",
// "Line idle", "Incoming call ...", the caller's display name and number; an idle line also says when the last
// automatic export failed), the line's name and the rings of the current call; below them the call-log and
// phone-book frames, one in front (UI/GridView), over the call log's view and the phone book's names table.
// It is the application's main form (a TMainFormC whose close command minimises the application: the program goes
// on in the tray until its Exit), made hidden through the application object, which must exist.
//
// With a tray (EnableTray) it also shows the line's state in the notification area and comes forward when its icon
// is clicked.
//
// Each telephony message is the window's own part first, then it is sent on to the notification object's window
// (also when the own part raised, which then goes on after the status is shown), then the status is shown. The own
// part: UM_CALLERID notes that the call's caller ID was shown; UM_CALLENDED of a call with caller ID (wParam not 0)
// logs it when its caller ID was shown and PROGRAM/AutoSaveLog is on (the log's view, and with it its frame,
// is read again). UM_LINELOST restores
// the window and tells the user that the modem is lost (the box comes from the message loop, after the
// re-initialisation, and not at all when the line is open again by then or the modem setup is open; OK opens the
// modem setup through OnShowModemSetup); UM_REINITIALIZE re-initialises the telephony object, or leaves it for the
// end of the call in progress; UM_REINITIALIZED is posted on to an open modem setup dialog and, with failure
// (wParam 0), opens the configured line through OnOpenConfiguredLine. The modem log window (UseActivityForm) gets
// the passthrough calls' traffic: an offered call in passthrough mode clears it and adds "\r\nIncoming call...",
// every UM_MODEMLOG adds the telephony object's modem log, and the end of a call in passthrough mode adds
// "\r\nLine idle".
//
// Created and used on the main thread only; the object owns its form (with the frames) and its tray icon and frees
// them with itself; the call log, the phone book and the settings it uses outlive it.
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

class TActivityForm;
class TCallLogFrame;
class TGridFrame;
class TPhoneBookFrame;
class TQVDirectory;
class TQVLog;
class TSettings;
class TTrayIndicator;

class TCallMonitorWindow {
public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 320;

  // Creates the window (caption "Quorvel", centred on the primary monitor's work area, with a taskbar button),
  // hidden.
  TCallMonitorWindow();
  ~TCallMonitorWindow();
  TCallMonitorWindow(const TCallMonitorWindow&) = delete;
  TCallMonitorWindow& operator=(const TCallMonitorWindow&) = delete;

  HWND Handle() const { return window_; }
  const String& StatusText() const { return statusText_; }

  // Logs calls in `log`; `settings` answers the current settings.
  void UseCallLog(TQVLog& log, std::function<const TSettings&()> settings);
  // Shows the call log's view and the phone book's names in their frames, the one of UI/GridView in front.
  void ShowFrames(TQVLog& log, TQVDirectory& directory, std::function<TSettings&()> settings);
  // The frames (null before ShowFrames) and the one in front.
  TCallLogFrame* CallLogFrame() const { return callLogFrame_; }
  TPhoneBookFrame* PhoneBookFrame() const { return phoneBookFrame_; }
  TGridFrame* FrontFrame() const;

  // Called after each telephony message was handled and the window painted, with the message number.
  std::function<void(UINT message)> OnMessageShown;
  // The program's open-line routine, run when a re-initialisation did not find the open device again.
  std::function<void()> OnOpenConfiguredLine;
  // The program's modem setup, offered when the modem is lost.
  std::function<void()> OnShowModemSetup;
  // The modem log window the passthrough calls' traffic goes to (none: it goes nowhere); not owned.
  void UseActivityForm(TActivityForm* form) { activity_ = form; }
  // The format of the sleep end in the status and of the listed calls' times (the short date format, a blank and
  // the short time format).
  String DateTimeFormat;

  // The program ends while a call rings: a call whose caller ID was shown is logged as its end would log it.
  void LogCallInProgress();

  // Sleep mode started or ended: the status follows.
  void SleepModeChanged();

  // Adds the tray icon, with its images from `resourceFolder`, showing the current status.
  void EnableTray(const std::string& resourceFolder);
  // Whether the tray shows the icon now.
  bool TrayShown() const;
  // The icon as a dump shows it: "tray image=N hint="..." animating=0", or "tray none".
  std::string TrayLine() const;
  // A left click on the icon, as the desktop's tray reports it.
  void ClickTray();

  // Restores the application and shows the window in front, active.
  void Restore();

private:
  class Form;
  // The form's messages that are the monitor's own; answers whether it was one.
  bool HandleMessage(TMessage& message);
  void HandleTelephonyMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OwnPart(UINT message, WPARAM wParam);
  void LogCall(WPARAM wParam);
  void TellModemLost();
  void UpdateStatus();
  void Paint();

  Form* form_ = nullptr;
  HWND window_ = nullptr;
  String statusText_;
  TCallLogFrame* callLogFrame_ = nullptr;
  TPhoneBookFrame* phoneBookFrame_ = nullptr;
  TQVLog* log_ = nullptr;
  std::function<const TSettings&()> settings_;
  // A UM_CALLERID came since the last logged call.
  bool callerIDShown_ = false;
  // The lost-modem box is posted and not shown yet.
  bool modemLostPending_ = false;
  std::unique_ptr<TTrayIndicator> tray_;
  TActivityForm* activity_ = nullptr;
};

// The status text of the line state, as the main window shows it: unchanged (`current`) while disconnected.
String LineStatusText(int lineState, const String& displayName, const String& displayNumber, const String& current);
// The idle line's status while sleep mode lasts until `until`.
String SleepingStatusText(TDateTime until, const String& dateTimeFormat);

} // namespace qv
