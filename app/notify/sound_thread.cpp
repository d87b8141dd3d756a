/*
 * Plays the queued files in order, each waited for before the next starts, between saving the
 * speaker level and putting it back. A stop only leaves the loop early, so the restore after it
 * still runs.
 */
#include "app/notify/sound_thread.h"

#include <algorithm>

#include "platform/sound/play_sound.h"

namespace qv {

TSoundThread::TSoundThread(int volumeLevel, bool raiseVolume) : raiseVolume_(raiseVolume), volumeLevel_(volumeLevel) {}

// Joins here, while the members Execute uses still exist; by the time the base destructor runs
// they are gone.
TSoundThread::~TSoundThread() { TerminateAndWait(); }

void TSoundThread::AddFile(const String& path) { files_.push_back(path); }

void TSoundThread::Stop() {
  std::lock_guard lock(starting_);
  Terminate();
  PlaySound("", SND_PURGE);
}

std::uint32_t TSoundThread::VolumeOfLevel(int level) {
  const std::int64_t percent = std::clamp(level, 0, 100);
  return static_cast<std::uint32_t>(percent * kSpeakerVolumeMax / 100);
}

void TSoundThread::Execute() {
  if (raiseVolume_) {
    mixer_ = OpenSpeakerMixer();
    if (mixer_) {
      saved_ = mixer_->Read();
      SetVolume(VolumeOfLevel(volumeLevel_), false);
    }
  }
  for (const String& file : files_) {
    {
      std::lock_guard lock(starting_);
      if (Terminated()) break;
      // Started on the sound service's thread, so that it counts as playing before the lock is released.
      if (!PlaySound(file, SND_ASYNC | SND_FILENAME | SND_NOWAIT)) continue;
    }
    // Waits outside the lock, so that Stop can take it and purge the file while it plays.
    WaitForSoundEnd();
  }
  if (mixer_) {
    SetVolume(saved_.Volume, saved_.Mute);
    mixer_.reset();
  }
}

void TSoundThread::SetVolume(std::uint32_t volume, bool mute) { mixer_->Set({volume, mute}); }

} // namespace qv
