// TSoundThread: plays a queue of wave files one after another on a thread of its own and, when asked, sets the
// speaker volume for the time of the playback and restores the earlier volume and mute state afterwards.
//
// Ownership: the notification object owns at most one (a std::unique_ptr) and stops it (terminate, purge, wait,
// free) before each new playback; the thread never frees itself. The queue is filled before Start and only read
// afterwards; the mixer is opened and closed by the thread itself. Destroying the object ends the thread first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/string_type.h"
#include "platform/rtl/thread.h"
#include "platform/sound/sound_backend.h"

namespace qv {

class TSoundThread final : public TThread {
public:
  // `volumeLevel` is a percent of full volume, used when `raiseVolume`.
  TSoundThread(int volumeLevel, bool raiseVolume);
  ~TSoundThread() override;

  // Appends a path to the queue; only before Start.
  void AddFile(const String& path);
  const std::vector<String>& Files() const { return files_; }

  // The mixer volume of a percent level: clamped to 0..100, computed in 64 bits (50 gives 32767).
  static std::uint32_t VolumeOfLevel(int level);

protected:
  void Execute() override;

private:
  void SetVolume(std::uint32_t volume, bool mute);

  std::vector<String> files_;
  bool raiseVolume_;
  int volumeLevel_;
  std::unique_ptr<TSpeakerMixer> mixer_;
  TSpeakerLevel saved_;
};

} // namespace qv
