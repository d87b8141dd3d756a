// The ALSA backend: plays a wave on a PCM device ("default", or any ALSA device name such as "hw:1,0",
// "null" or "file:FILE=<path>,FORMAT=raw") in the file's own sample format, ALSA converting where the device needs
// it, with a period of about 50 ms. A purge drops the device's queued samples from the purging thread, so the
// playback ends within one period. The mixer is the simple-mixer element "Master" (else "PCM") of the device's card.
//
// Threads: Play runs on the playing thread and opens and closes the PCM itself; Interrupt may come from any
// thread and touches the PCM only while Play has it registered (under the backend's lock).
#pragma once

#include <memory>
#include <mutex>

#include "platform/sound/sound_backend.h"

struct _snd_pcm;

namespace qv {

class TAlsaBackend final : public TSoundBackend {
public:
  explicit TAlsaBackend(String device) : device_(std::move(device)) {}

  // Opens and closes the device once: nothing, with the reason, when it does not open (a busy device is fine).
  static std::unique_ptr<TAlsaBackend> Probe(const String& device, String& reason);

  TPlayResult Play(const String& path, const TWaveFile& wave, TPlayControl& control, bool noWait) override;
  void Interrupt() override;
  void Refused(const String&, const String&) override {}
  void Purged() override {}
  std::unique_ptr<TSpeakerMixer> OpenMixer() override;

  const String& Device() const { return device_; }

private:
  class TRegistration;
  String device_;
  std::mutex mutex_;
  _snd_pcm* playing_ = nullptr; // guarded by mutex_; owned by the running Play
};

// The control device of the card a PCM device name plays on: "hw:1" for "hw:1,0" or "plughw:1,0", else "default".
String MixerCardOf(const String& device);

} // namespace qv
