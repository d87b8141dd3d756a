#include "app/notify/notify.h"

#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "platform/os/os_file_info.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/exceptions.h"
#include "platform/sound/play_sound.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr std::uint32_t kSleepCheckInterval = 10000;
constexpr std::uint32_t kBlockedDropDelay = 1000;
// Posted to the object's own window: the next popup is readied once what is already queued has been handled.
constexpr UINT kPreparePopup = WM_USER + 1;

TCIDNotify* g_appNotify = nullptr;

// Shows the hourglass while it lives and puts the earlier cursor back, also when an exception passes.
class THourglass {
public:
  THourglass() : previous_(SetCursor(LoadCursor(IDC_WAIT))) {}
  ~THourglass() { SetCursor(previous_); }
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;

private:
  HCURSOR previous_;
};

} // namespace

TCIDNotify::TCIDNotify(TNotifyServices services) : services_(std::move(services)) {
  handle_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
  sleepTimer_.SetEnabled(false);
  sleepTimer_.SetInterval(kSleepCheckInterval);
  sleepTimer_.SetOnTimer([this](TTimer&) { CheckSleepExpired(); });
}

TCIDNotify::~TCIDNotify() {
  StopSound();
  if (popup_) popup_->Close();
  DeallocateHWnd(handle_);
}

void TCIDNotify::WndProc(TMessage& message) {
  switch (message.Msg) {
    case UM_INCOMINGCALL: HandleIncomingCall(); break;
    case kPreparePopup: PreparePopup(); break;
    case UM_RING: HandleRing(); break;
    case UM_CALLERID: HandleCallerID(); break;
    case UM_CALLERIDUPDATE: HandleCallerIDUpdate(); break;
    case UM_DISCONNECTED: HandleDisconnected(); break;
    case UM_CALLENDED: HandleCallEnded(message.WParam); break;
    default: message.Result = DefWindowProc(handle_, message.Msg, message.WParam, message.LParam); return;
  }
  message.Result = 0;
}

void TCIDNotify::HandleIncomingCall() {
  CheckSleepExpired();
  TSettings& settings = Settings();
  settings.LoadSoundFiles();
  if (settings.SoundEnabled && settings.SoundOptions.AnnounceRing && Awake(settings.SleepSounds)) {
    PlaySoundFile(settings.SoundOptions.RingSound);
  }
  // The caller ID of a ringing call comes later: its popup is readied while the line rings. Caller ID that came with
  // the call's offer is queued already and shows its popup first.
  PostMessage(handle_, kPreparePopup);
}

void TCIDNotify::PreparePopup() {
  TSettings& settings = Settings();
  if (PopupVisible() || !settings.PopupEnabled || !Awake(settings.SleepPopup) || !services_.Popups) return;
  services_.Popups->Prepare(settings.PopupOptions);
}

void TCIDNotify::HandleRing() {
  if (PopupVisible()) popup_->UpdateRings(AppTelephony().CallerID());
}

void TCIDNotify::HandleCallerID() {
  TSettings& settings = Settings();
  CTelephony& telephony = AppTelephony();
  if (PopupVisible()) popup_->Close();
  if (settings.PopupEnabled && Awake(settings.SleepPopup) && services_.Popups) {
    popup_ = &services_.Popups->Create(telephony.CallerID(), [this] { popup_ = nullptr; });
    popup_->Show(settings.PopupOptions);
  }
  if (settings.SoundEnabled && Awake(settings.SleepSounds)) Announce(telephony.CallerID(), false);
  if (settings.RunPrograms && Awake(settings.SleepRunProgram)) {
    RunCallerProgram(telephony.CallerID().PhoneBook.LaunchFile);
  }
  // Blocking is never put to sleep.
  const TLineDevInfo* device = GetLineDevInfo(telephony, settings);
  if (device && device->CanBlockCalls(settings.Passthrough) && telephony.CallerID().ShouldBlock(settings)) {
    telephony.AnswerCall();
  }
}

void TCIDNotify::HandleCallerIDUpdate() {
  if (PopupVisible()) popup_->UpdateCaller(AppTelephony().CallerID(), Settings().PopupOptions);
}

// The line reports a call we answered to block it: it is dropped a second later. The device's voice ability is not
// asked here, so a blocked caller that someone else picked up is dropped too.
void TCIDNotify::HandleDisconnected() {
  CTelephony& telephony = AppTelephony();
  if (!telephony.CallerID().ShouldBlock(Settings())) return;
  GetClock().Sleep(kBlockedDropDelay);
  telephony.CallerID().Blocked = true;
  telephony.DropCall();
}

// Closing and reopening the line after every call (MODEM/ReinitAfterCall) is the telephony object's own step once
// the line is idle again.
void TCIDNotify::CloseEndedCallsPopup(WPARAM hadCallerID) {
  const TSettings& settings = Settings();
  if (hadCallerID != 0 && settings.PopupOptions.AutoClose && settings.PopupOptions.CloseOptions == 0 &&
      PopupVisible() && popup_->CloseWhenIdle()) {
    popup_->Close();
  }
}

void TCIDNotify::HandleCallEnded(WPARAM hadCallerID) {
  if (hadCallerID == 0) return;
  CloseEndedCallsPopup(hadCallerID);
  TSettings& settings = Settings();
  if (settings.CallAlertEnabled) {
    if (settings.AlertType == 0 ||
        (settings.AlertType == 1 && AppTelephony().CallerID().Rings >= settings.NumRings)) {
      ++alertCount_;
    }
  }
  if (settings.AutoExportEnabled) RunAutoExport(settings);
}

void TCIDNotify::RunAutoExport(TSettings& settings) {
  if (!services_.Export) return;
  String failure;
  try {
    std::unique_ptr<TCallExport> exporter = services_.Export(settings.AutoExport);
    if (!exporter) return;
    THourglass hourglass;
    if (exporter->Execute(true) < 0) failure = exporter->Failure();
  } catch (const EAbort&) {
    return;
  } catch (const Exception& error) {
    failure = error.Message();
  }
  ExportDone(failure);
}

void TCIDNotify::ExportDone(const String& failure) {
  if (failure == exportFailure_) return;
  exportFailure_ = failure;
  if (!failure.empty()) AppTelephony().WriteModemLog("The automatic export failed: " + failure + "\r\n");
}

bool TCIDNotify::RunCallerProgram(const String& path) {
  if (path.empty() || !OSFileExists(path)) return false;
  // The desktop's opener never runs a program: a program file is started itself.
  if (IsExecutableFile(path)) {
    GetShellService()->Run(path);
  } else {
    GetShellService()->Open(path);
  }
  return true;
}

// ---- Sounds

TSoundThread* TCIDNotify::NewPlayback() {
  StopSound();
  if (!SoundsArePlayed()) return nullptr;
  const sndOptionsStruct& options = Settings().SoundOptions;
  soundThread_ = std::make_unique<TSoundThread>(options.VolumeLevel, options.VolumeMode == 1);
  return soundThread_.get();
}

void TCIDNotify::StopSound() {
  if (!soundThread_) return;
  soundThread_->Stop();
  if (!soundThread_->Started()) soundThread_->Start();
  soundThread_->WaitFor();
  soundThread_.reset();
}

bool TCIDNotify::PlaySoundFile(const String& path) {
  if (path.empty() || !OSFileExists(path)) return false;
  if (TSoundThread* thread = NewPlayback()) {
    thread->AddFile(path);
    thread->Start();
  }
  return true;
}

void TCIDNotify::Announce(const TCallerIDInfo& call, bool force) {
  const sndOptionsStruct& options = Settings().SoundOptions;
  const String& own = call.PhoneBook.SoundFile;
  if (options.PhoneBookSounds && !own.empty() && OSFileExists(own)) {
    PlaySoundFile(own);
  } else if (options.AnnounceNumber || force) {
    AnnounceNumber(call);
  }
}

void TCIDNotify::AnnounceNumber(const TCallerIDInfo& call) {
  TSoundThread* thread = NewPlayback();
  if (!thread) return;
  const sndOptionsStruct& options = Settings().SoundOptions;
  switch (call.Status) {
    case TCallerIDStatus::idsNumberOnly:
    case TCallerIDStatus::idsNameAndNumber:
      for (const char c : call.DisplayNumber) {
        if (c >= '0' && c <= '9') thread->AddFile(options.DigitSounds[static_cast<std::size_t>(c - '0')]);
      }
      break;
    case TCallerIDStatus::idsPrivate: thread->AddFile(options.PrivateSound); break;
    case TCallerIDStatus::idsOutOfArea: thread->AddFile(options.OutOfAreaSound); break;
    default: thread->AddFile(options.ErrorSound); break;
  }
  thread->Start();
}

// ---- Sleep mode

void TCIDNotify::StartSleepMode(TDateTime until) {
  if (!(until > GetClock().Now())) return;
  sleepUntil_ = until;
  sleepTimer_.SetEnabled(true);
  sleeping_ = true;
  Settings().SetSleepEndDate(until);
  if (OnSleepStart) OnSleepStart();
}

void TCIDNotify::EndSleepMode() {
  sleepTimer_.SetEnabled(false);
  sleeping_ = false;
  Settings().SetSleepEndDate(0);
  if (OnSleepEnd) OnSleepEnd();
}

// Only while sleeping: once awake, a passed end time must not write the settings file or report the end again.
void TCIDNotify::CheckSleepExpired() {
  if (sleeping_ && GetClock().Now() > sleepUntil_) EndSleepMode();
}

// ---- The program's instance

TCIDNotify& AppNotify() {
  if (g_appNotify == nullptr) throw EInvalidOperation("The notification object does not exist");
  return *g_appNotify;
}

AppNotifyScope::AppNotifyScope(TNotifyServices services)
    : notify_(std::make_unique<TCIDNotify>(std::move(services))) {
  g_appNotify = notify_.get();
}

AppNotifyScope::~AppNotifyScope() { g_appNotify = nullptr; }

} // namespace qv
