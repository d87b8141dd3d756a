/*
 * Simulates playback by waiting on the process clock while recording events in memory. Play writes
 * its line, counts itself as started and sleeps on a condition variable until its time is over or
 * Interrupt wakes it with Stop set. Tests wait on the same variable for a playback to start, hence
 * notify_all throughout.
 */
#include "platform/sound/recording_backend.h"

#include "platform/rtl/clock.h"

namespace qv {

struct TRecordingBackend::TState final : TEventJournal {
  // Guards everything below. Lines are written with the journal's lock held, so that lock comes first.
  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::vector<String> Lines;
  std::vector<String> Stopped;
  std::map<String, std::int64_t> Durations;
  std::size_t Started = 0;

protected:
  void Write(const String& line) override {
    std::lock_guard guard(Mutex);
    Lines.push_back(line);
  }
};

TRecordingBackend::TRecordingBackend() : TRecordingBackend(std::make_shared<TState>()) {}

// The base is initialised first and copies the pointer, so moving it into the member afterwards is
// fine.
TRecordingBackend::TRecordingBackend(std::shared_ptr<TState> state) : TEventBackend(state), state_(std::move(state)) {}

TPlayResult TRecordingBackend::Play(const String& path, const TWaveFile& wave, TPlayControl& control, bool) {
  // Must precede taking Mutex, which Write locks itself. It also means that whoever sees Started
  // rise finds the play line in Events.
  Journal().Add("play " + path);
  std::unique_lock lock(state_->Mutex);
  ++state_->Started;
  state_->Changed.notify_all();
  const auto found = state_->Durations.find(path);
  const TWaveFormat& format = wave.Info()->Format;
  // By default 11025 frames at 22050 Hz last 500 ms.
  const std::int64_t ms = found != state_->Durations.end()
                              ? found->second
                              : static_cast<std::int64_t>(wave.Info()->Frames * 1000 / format.SampleRate);
  if (!GetClock().WaitFor(state_->Changed, lock, ms, [&] { return control.Stop.load(); })) return {};
  state_->Stopped.push_back(path);
  return {TPlayEnd::peStopped, {}};
}

void TRecordingBackend::Interrupt() {
  // Stop is set without this mutex; locking it keeps the wake-up from falling between the player's
  // check of Stop and its sleep.
  std::lock_guard guard(state_->Mutex);
  state_->Changed.notify_all();
}

std::vector<String> TRecordingBackend::Events() const {
  std::lock_guard guard(state_->Mutex);
  return state_->Lines;
}

std::vector<String> TRecordingBackend::Stopped() const {
  std::lock_guard guard(state_->Mutex);
  return state_->Stopped;
}

void TRecordingBackend::SetDuration(const String& path, std::int64_t ms) {
  std::lock_guard guard(state_->Mutex);
  state_->Durations[path] = ms;
}

void TRecordingBackend::SetMixer(std::optional<TSpeakerLevel> level) { state_->SetMixer(level); }

std::optional<TSpeakerLevel> TRecordingBackend::Mixer() const { return state_->Mixer(); }

void TRecordingBackend::WaitUntilPlaying(std::size_t count) const {
  std::unique_lock lock(state_->Mutex);
  // Started never goes down, so playbacks that have already ended count too.
  state_->Changed.wait(lock, [&] { return state_->Started >= count; });
}

} // namespace qv
