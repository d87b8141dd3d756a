#include "platform/sound/play_sound.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/rtl/thread.h"
#include "platform/sound/alsa_backend.h"
#include "platform/sound/event_backend.h"

namespace qv {

namespace {

const char* const kBusy = "the sound device is busy";

class TAsyncPlayer;

// The process's one sound service. `current_` is the playback in progress, synchronous or asynchronous; the
// backend is replaced only while nothing plays.
class TSoundService {
public:
  TSoundAnswer Play(const String& path, DWORD flags);
  void Purge();
  void WaitIdle();
  void End();
  void SetBackend(std::unique_ptr<TSoundBackend> backend);
  std::unique_ptr<TSpeakerMixer> OpenMixer();
  bool Silent();
  // The body of an asynchronous playback, on its own thread.
  void RunAsync(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait);

private:
  TSoundBackend& BackendLocked();
  // Waits until nothing plays; false instead when `noWait`.
  bool AcquireLocked(std::unique_lock<std::mutex>& lock, bool noWait);
  // Stops the playback in progress and waits until it has ended.
  void StopLocked(std::unique_lock<std::mutex>& lock);
  // Ends the playback `control` and answers for it; a failure is reported to the backend as a refusal.
  TSoundAnswer EndPlayback(const String& path, const TPlayResult& result, TPlayControl& control);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::unique_ptr<TSoundBackend> backend_;
  TPlayControl* current_ = nullptr;
  std::unique_ptr<TAsyncPlayer> async_; // the latest asynchronous playback's thread, running or ended
};

class TAsyncPlayer final : public TThread {
public:
  TAsyncPlayer(TSoundService& service, String path, std::unique_ptr<TWaveFile> wave, bool noWait)
      : service_(service), path_(std::move(path)), wave_(std::move(wave)), noWait_(noWait) {}
  ~TAsyncPlayer() override { TerminateAndWait(); }

  TPlayControl Control;

protected:
  void Execute() override { service_.RunAsync(path_, *wave_, Control, noWait_); }

private:
  TSoundService& service_;
  String path_;
  std::unique_ptr<TWaveFile> wave_;
  bool noWait_;
};

std::unique_ptr<TSoundBackend> MakeBackend(std::string_view spec, String& reason) {
  if (spec == "null") return std::make_unique<TNullBackend>();
  if (spec.starts_with("log:")) return TLogBackend::Open(String(spec.substr(4)), reason);
  if (spec == "alsa" || (spec.starts_with("alsa:") && spec.size() > 5)) {
    const String device = spec == "alsa" ? String("default") : String(spec.substr(5));
    String failure;
    if (std::unique_ptr<TAlsaBackend> alsa = TAlsaBackend::Probe(device, failure)) return alsa;
    std::fprintf(stderr, "sound: %s; sounds are not played\n", failure.c_str());
    return std::make_unique<TNullBackend>();
  }
  reason = "unknown sound backend \"" + String(spec) + "\" (alsa, alsa:DEVICE, null, log:FILE)";
  return nullptr;
}

TSoundService& Service() {
  // Never destroyed: an asynchronous playback may still run while the process exits.
  static TSoundService* const service = new TSoundService;
  return *service;
}

TSoundAnswer TSoundService::Play(const String& path, DWORD flags) {
  if (flags & SND_PURGE) {
    Purge();
    return {true, {}};
  }
  auto wave = std::make_unique<TWaveFile>(path);
  std::unique_ptr<TAsyncPlayer> ended; // joined after the lock is released
  std::unique_lock lock(mutex_);
  TSoundBackend& backend = BackendLocked();
  if (!wave->Info()) {
    backend.Refused(path, wave->Reason());
    return {false, wave->Reason()};
  }
  // A play that must not cut another short gives way to whatever plays.
  if ((flags & SND_NOSTOP) && current_) return {false, kBusy};
  const bool noWait = (flags & SND_NOWAIT) != 0;
  if (flags & SND_ASYNC) {
    if (async_ && current_ == &async_->Control) StopLocked(lock);
    if (!AcquireLocked(lock, noWait)) return {false, kBusy};
    ended = std::move(async_);
    async_ = std::make_unique<TAsyncPlayer>(*this, path, std::move(wave), noWait);
    current_ = &async_->Control;
    async_->Start();
    return {true, {}};
  }
  if (!AcquireLocked(lock, noWait)) return {false, kBusy};
  TPlayControl control;
  current_ = &control;
  lock.unlock();
  TPlayResult result;
  try {
    result = backend.Play(path, *wave, control, noWait);
  } catch (const std::exception& e) {
    result = {TPlayEnd::peFailed, e.what()};
  }
  return EndPlayback(path, result, control);
}

void TSoundService::RunAsync(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait) {
  TPlayResult result;
  try {
    // Even when a purge or a newer play has stopped it already, the playback reaches the backend, which sees the
    // stop at once: every requested sound is reported, and the purge is reported only after it.
    result = backend_->Play(path, wave, control, noWait);
  } catch (const std::exception& e) {
    result = {TPlayEnd::peFailed, e.what()};
  }
  // Nothing after this: a thread replacing this one waits for it to end while holding the lock.
  EndPlayback(path, result, control);
}

TSoundAnswer TSoundService::EndPlayback(const String& path, const TPlayResult& result, TPlayControl& control) {
  std::lock_guard guard(mutex_);
  if (current_ == &control) current_ = nullptr;
  idle_.notify_all();
  switch (result.End) {
  case TPlayEnd::peFinished:
  case TPlayEnd::peStopped:
    return {true, {}};
  case TPlayEnd::peBusy:
    return {false, result.Reason};
  case TPlayEnd::peFailed:
    break;
  }
  backend_->Refused(path, result.Reason);
  return {false, result.Reason};
}

// The purge is reported once the playback it stops has ended, so a file is never reported as started after it.
void TSoundService::Purge() {
  std::unique_lock lock(mutex_);
  if (current_) StopLocked(lock);
  BackendLocked().Purged();
}

void TSoundService::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return current_ == nullptr; });
}

void TSoundService::End() {
  std::unique_ptr<TAsyncPlayer> ended; // joined after the lock is released
  std::unique_lock lock(mutex_);
  if (current_) StopLocked(lock);
  ended = std::move(async_);
}

void TSoundService::SetBackend(std::unique_ptr<TSoundBackend> backend) {
  std::unique_ptr<TAsyncPlayer> ended; // joined after the lock is released
  std::unique_lock lock(mutex_);
  if (current_) StopLocked(lock);
  ended = std::move(async_);
  backend_ = std::move(backend);
}

std::unique_ptr<TSpeakerMixer> TSoundService::OpenMixer() {
  std::lock_guard guard(mutex_);
  return BackendLocked().OpenMixer();
}

bool TSoundService::Silent() {
  std::lock_guard guard(mutex_);
  return BackendLocked().Silent();
}

TSoundBackend& TSoundService::BackendLocked() {
  if (!backend_) {
    String unused;
    backend_ = MakeBackend("alsa", unused);
  }
  return *backend_;
}

bool TSoundService::AcquireLocked(std::unique_lock<std::mutex>& lock, bool noWait) {
  if (current_ && noWait) return false;
  idle_.wait(lock, [&] { return current_ == nullptr; });
  return true;
}

void TSoundService::StopLocked(std::unique_lock<std::mutex>& lock) {
  current_->Stop = true;
  backend_->Interrupt();
  idle_.wait(lock, [&] { return current_ == nullptr; });
}

} // namespace

bool PlaySound(const String& fileName, DWORD flags) {
  try {
    return PlaySoundFile(fileName, flags).Played;
  } catch (...) {
    return false;
  }
}

TSoundAnswer PlaySoundFile(const String& fileName, DWORD flags) { return Service().Play(fileName, flags); }

void WaitForSoundEnd() { Service().WaitIdle(); }

void EndSounds() { Service().End(); }

bool SetSoundBackend(std::string_view spec, String& reason) {
  std::unique_ptr<TSoundBackend> backend = MakeBackend(spec, reason);
  if (!backend) return false;
  Service().SetBackend(std::move(backend));
  return true;
}

void SetSoundBackend(std::unique_ptr<TSoundBackend> backend) { Service().SetBackend(std::move(backend)); }

bool SoundsArePlayed() { return !Service().Silent(); }

std::unique_ptr<TSpeakerMixer> OpenSpeakerMixer() { return Service().OpenMixer(); }

} // namespace qv
