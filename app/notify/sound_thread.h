// TSoundThread: plays a queue of wave files one after another on a thread of its own and, when asked, sets the
// speaker volume for the time of the playback and restores the earlier volume and mute state afterwards.
//
// Ownership: the notification object owns at most one (a std::unique_ptr) and stops it (Stop, wait, free) before each
// new playback; the thread never frees itself. Stop and the start of each file take one lock, so a file either starts
// before the stop (and the stop's purge cuts it short) or never starts, whatever the thread had reached. The queue is
// filled before Start and only read afterwards; the mixer is opened and closed by the thread itself. Destroying the
// object ends the thread first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
  // Terminates the thread and stops the file it plays; no later file starts. Any thread.
  void Stop();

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
  std::mutex starting_;
};

} // namespace qv
