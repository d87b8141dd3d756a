// What plays a sound: the backend interface behind `PlaySound`, the speaker mixer interface, and the null backend.
// One backend serves the whole process (play_sound.h chooses and owns it).
//
// Threads: the sound service calls `Play` on the playing thread with at most one playback at a time, and
// `Interrupt`, `Refused` and `Purged` from any thread; a backend guards what those share. A mixer belongs to the
// thread that opened it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/rtl/string_type.h"
#include "platform/sound/wave_file.h"

namespace qv {

// The speaker line's volume (0..65535) and mute state.
struct TSpeakerLevel {
  std::uint32_t Volume = 0;
  bool Mute = false;
  bool operator==(const TSpeakerLevel&) const = default;
};

inline constexpr std::uint32_t kSpeakerVolumeMax = 65535;

class TSpeakerMixer {
public:
  virtual ~TSpeakerMixer() = default;
  virtual TSpeakerLevel Read() = 0;
  // Sets the volume (clipped to kSpeakerVolumeMax), then the mute state.
  virtual void Set(TSpeakerLevel level) = 0;
};

// One playback's stop request: set by a purge, or by a new asynchronous play, from any thread.
struct TPlayControl {
  std::atomic<bool> Stop{false};
};

enum class TPlayEnd { peFinished, peStopped, peBusy, peFailed };

struct TPlayResult {
  TPlayEnd End = TPlayEnd::peFinished;
  String Reason; // peBusy and peFailed: why nothing (more) was played
};

class TSoundBackend {
public:
  virtual ~TSoundBackend() = default;
  // Plays `wave` (its header accepted) on the calling thread until its frames end or `control.Stop` is set.
  // `control.Stop` may be set already (the playback was replaced or purged before it began); the backend still
  // records the request but plays nothing. `noWait`: a device held by another process answers peBusy at once instead of being waited for.
  virtual TPlayResult Play(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait) = 0;
  // Called from another thread after the running playback's `Stop` was set: the playback ends within one period.
  virtual void Interrupt() = 0;
  // A file that was not played, and why.
  virtual void Refused(const String& path, const String& reason) = 0;
  // A purge request, whether or not anything played.
  virtual void Purged() = 0;
  // The speaker mixer, or nothing on a machine without one.
  virtual std::unique_ptr<TSpeakerMixer> OpenMixer() = 0;
  // True for a backend that neither plays nor records anything, so that a caller may leave a playback out.
  virtual bool Silent() const { return false; }
};

// Plays nothing: every accepted file ends at once as if played; there is no mixer.
class TNullBackend final : public TSoundBackend {
public:
  TPlayResult Play(const String&, const TWaveFile&, TPlayControl&, bool) override { return {}; }
  void Interrupt() override {}
  void Refused(const String&, const String&) override {}
  void Purged() override {}
  std::unique_ptr<TSpeakerMixer> OpenMixer() override { return nullptr; }
  bool Silent() const override { return true; }
};

} // namespace qv
