// TCIDNotify (`AppNotify`): the notification object. It turns the telephony messages of a call into what the user
// notices: the ring sound, the popup, the spoken number or the caller's own sound, the launch of the caller's
// program, the blocking of unwanted callers, the call-alert count and the automatic export; and it holds the
// sleep-mode state, which silences the popup, the sounds and the launch (as SleepMode says) until a chosen time.
//
// The automatic export never stops the monitor: an export that fails (an engine error, a file it cannot write) is
// written once to the modem activity log and kept as `ExportFailure` for the status line; the export runs again
// after the next call, and one that works clears the failure. The same failure again is not written again.
//
// The object owns a hidden window; the main window sends it every telephony message after its own part, and the
// object acts on the six call messages UM_INCOMINGCALL to UM_CALLENDED (every other message goes to the default
// procedure). An offered call has the popup factory ready the next popup, through a message the object posts to
// itself, so that caller ID already queued behind the offer shows its popup first. It owns its sleep timer (10 s,
// ticking CheckSleepExpired while sleeping) and at most one sound thread, which every new playback stops first
// (terminate, purge, wait, free); while the sound backend plays nothing, a playback makes no thread. Its factory
// decides who owns the popup; the object keeps a pointer that the popup's close callback clears. Settings are read
// through the services each time, since the program may make its settings object anew.
//
// Lifetime: the program makes it (AppNotifyScope) after the telephony object and before the main window, and ends it
// in reverse order. Threads: main thread only; the sound thread touches nothing of the object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/notify/call_export.h"
#include "app/notify/call_popup.h"
#include "app/notify/sound_thread.h"
#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"
#include "platform/rtl/clock.h"
#include "platform/winsys/messages.h"
#include "platform/winsys/ttimer.h"

namespace qv {

// What the notification object reaches outside itself.
struct TNotifyServices {
  // The settings in force.
  std::function<TSettings&()> Settings;
  // Makes the call popups; null: no popup is shown.
  std::shared_ptr<TCallPopupFactory> Popups;
  // Makes the automatic export; empty: nothing is exported.
  TCallExportFactory Export;
};

class TCIDNotify {
public:
  explicit TCIDNotify(TNotifyServices services);
  // Stops the sound, closes an open popup and releases the hidden window.
  ~TCIDNotify();
  TCIDNotify(const TCIDNotify&) = delete;
  TCIDNotify& operator=(const TCIDNotify&) = delete;

  // The hidden window the main window sends the telephony messages to.
  HWND Handle() const { return handle_; }

  // Starts the file when it is an executable regular file, else opens it through the desktop's shell; false
  // (nothing started or opened) for an empty path or a missing file.
  bool RunCallerProgram(const String& path);
  void CancelAlert() { alertCount_ = 0; }
  int AlertCount() const { return alertCount_; }
  // The popup of the current or last call while it is open.
  TCallPopup* Popup() const { return popup_; }
  // The call ended (`hadCallerID` as UM_CALLENDED carries it): its popup closes when the settings and the popup ask
  // for it ("Close when phone stops ringing"). The end of the call does this first, and the main window asks for it
  // before it logs the call, so that a box the logging shows does not keep the popup up.
  void CloseEndedCallsPopup(WPARAM hadCallerID);

  // Sounds. PlaySoundFile answers false, and leaves a running sound alone, when the file does not exist.
  bool PlaySoundFile(const String& path);
  void StopSound();
  // The caller's phone-book sound when wanted and present; else the number, when wanted or `force`d.
  void Announce(const TCallerIDInfo& call, bool force);
  // The number digit by digit, or the private, out-of-area or error sound by the call's status.
  void AnnounceNumber(const TCallerIDInfo& call);
  // The sound thread playing now or last, or null.
  TSoundThread* SoundThread() const { return soundThread_.get(); }

  // Sleep mode. StartSleepMode changes nothing unless `until` is in the future; the end time is kept in
  // SleepMode/EndDate while sleeping.
  void StartSleepMode(TDateTime until);
  void EndSleepMode();
  // Ends sleep mode once its end time has passed (the timer's tick, and every incoming call).
  void CheckSleepExpired();
  bool Sleeping() const { return sleeping_; }
  // The automatic export: the call log exported on `settings`' AutoExport options, silently, under the wait cursor.
  // Run after each call with caller ID while AutoExport is on, and by the export schedule's OK.
  void RunAutoExport(TSettings& settings);
  // What the last automatic export failed with; empty when it worked (or none ran yet).
  const String& ExportFailure() const { return exportFailure_; }
  TDateTime SleepUntil() const { return sleepUntil_; }
  const TTimer& SleepTimer() const { return sleepTimer_; }
  std::function<void()> OnSleepStart;
  std::function<void()> OnSleepEnd;

private:
  void WndProc(TMessage& message);
  void HandleIncomingCall();
  // Has the popup factory ready the next popup, unless a popup shows or none would be shown.
  void PreparePopup();
  void HandleRing();
  void HandleCallerID();
  void HandleCallerIDUpdate();
  void HandleDisconnected();
  void HandleCallEnded(WPARAM hadCallerID);
  // Keeps the outcome of an automatic export (empty: it worked) and writes a new failure to the modem activity log.
  void ExportDone(const String& failure);
  // A sleep gate: the action runs unless sleeping and the SleepMode key says so.
  bool Awake(bool sleepKey) const { return !(sleeping_ && sleepKey); }
  bool PopupVisible() const { return popup_ && popup_->Visible(); }
  // Stops the sound playing and makes the next playback's thread (not started), or none while the sound backend
  // plays nothing: a thread per playback would then cost a call its creation for no effect.
  TSoundThread* NewPlayback();
  TSettings& Settings() const { return services_.Settings(); }

  TNotifyServices services_;
  HWND handle_ = nullptr;
  TCallPopup* popup_ = nullptr;
  std::unique_ptr<TSoundThread> soundThread_;
  int alertCount_ = 0;
  bool sleeping_ = false;
  TDateTime sleepUntil_ = 0;
  TTimer sleepTimer_;
  String exportFailure_;
};

// The program's notification object while an AppNotifyScope lives; raises EInvalidOperation otherwise.
TCIDNotify& AppNotify();

// Makes the program's notification object and ends it when the scope ends.
class AppNotifyScope {
public:
  explicit AppNotifyScope(TNotifyServices services);
  ~AppNotifyScope();
  AppNotifyScope(const AppNotifyScope&) = delete;
  AppNotifyScope& operator=(const AppNotifyScope&) = delete;

private:
  std::unique_ptr<TCIDNotify> notify_;
};

} // namespace qv
