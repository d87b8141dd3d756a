// The recording backend for unit tests: writes down the events of the log backend in memory, lets a playback last
// as long as the test says on the process clock (a `VirtualClock` in tests), and has a fake mixer the test sets up.
//
// Install it with `SetSoundBackend(std::unique_ptr<TSoundBackend>)` and keep the raw pointer to read it back; it
// lives until another backend is installed. All members are thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/sound/event_backend.h"

namespace qv {

class TRecordingBackend final : public TEventBackend {
public:
  TRecordingBackend();

  // Starts the play line, then waits until the file's time is over or the playback is stopped.
  TPlayResult Play(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait) override;
  void Interrupt() override;

  // The lines so far, in order.
  std::vector<String> Events() const;
  // The paths whose playback a purge or a newer play cut short, in order.
  std::vector<String> Stopped() const;
  // How long `path` plays, in milliseconds of the process clock; by default the file's own length.
  void SetDuration(const String& path, std::int64_t ms);
  // The fake mixer: a level, or nothing for a machine without a mixer.
  void SetMixer(std::optional<TSpeakerLevel> level);
  std::optional<TSpeakerLevel> Mixer() const;
  // Waits until `count` playbacks have started since the backend was made (no time limit).
  void WaitUntilPlaying(std::size_t count) const;

private:
  struct TState;
  explicit TRecordingBackend(std::shared_ptr<TState> state);
  std::shared_ptr<TState> state_;
};

} // namespace qv
