/*
 * Plays wave data through ALSA and reads or sets the speaker volume through its mixer. A playback
 * opens its own PCM, gives it the wave's format and copies one period at a time to the device,
 * checking the stop flag between writes. While it runs, the PCM is registered under a mutex, so
 * another thread can drop it and end a blocked write. The mixer works apart from playback, on its
 * own handle for the card derived from the device name.
 */
#include "platform/sound/alsa_backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qv {

namespace {

constexpr unsigned kLatencyUs = 200000; // the device buffer; ALSA makes its period a quarter of it

// alsa-lib reports its own errors on standard error; ours carry the same facts, so keep it quiet.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaErrors() {
  // The error handler is global to the process, so it is set once, whichever entry point comes
  // first.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsa); });
}

String AlsaError(const String& what, int err) { return what + ": " + snd_strerror(err); }

struct TPcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using TPcm = std::unique_ptr<snd_pcm_t, TPcmCloser>;

struct TMixerCloser {
  void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using TMixerHandle = std::unique_ptr<snd_mixer_t, TMixerCloser>;

class TAlsaMixer final : public TSpeakerMixer {
public:
  TAlsaMixer(TMixerHandle handle, snd_mixer_elem_t* element) : handle_(std::move(handle)), element_(element) {
    snd_mixer_selem_get_playback_volume_range(element_, &min_, &max_);
  }

  TSpeakerLevel Read() override {
    // Takes in changes made by other programs; without it the element would report the volume it
    // last cached.
    snd_mixer_handle_events(handle_.get());
    long raw = min_;
    snd_mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &raw);
    TSpeakerLevel level;
    if (max_ > min_) {
      // Scales the device's own range to 0..65535, rounding down: in a range of 0..64, raw 32
      // gives 32767. Set rounds to nearest, so 32767 becomes 32 again.
      level.Volume = static_cast<std::uint32_t>((std::clamp(raw, min_, max_) - min_) * 65535LL / (max_ - min_));
    }
    // An element without a playback switch cannot be muted and reads as on.
    int on = 1;
    if (snd_mixer_selem_has_playback_switch(element_)) {
      snd_mixer_selem_get_playback_switch(element_, SND_MIXER_SCHN_FRONT_LEFT, &on);
    }
    level.Mute = on == 0;
    return level;
  }

  void Set(TSpeakerLevel level) override {
    const long long volume = std::min(level.Volume, kSpeakerVolumeMax);
    snd_mixer_selem_set_playback_volume_all(element_, min_ + static_cast<long>((volume * (max_ - min_) + 32767) / 65535));
    if (snd_mixer_selem_has_playback_switch(element_)) {
      snd_mixer_selem_set_playback_switch_all(element_, level.Mute ? 0 : 1);
    }
  }

private:
  TMixerHandle handle_;
  snd_mixer_elem_t* element_; // belongs to handle_
  long min_ = 0;
  long max_ = 0;
};

snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, const char* name) {
  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, name);
  snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
  // An element that has no playback volume counts as not found, so the caller can try another
  // name.
  return element && snd_mixer_selem_has_playback_volume(element) ? element : nullptr;
}

} // namespace

// Makes the open PCM reachable by Interrupt for the time of the playback.
class TAlsaBackend::TRegistration {
public:
  TRegistration(TAlsaBackend& backend, snd_pcm_t* pcm) : backend_(backend) {
    std::lock_guard guard(backend_.mutex_);
    backend_.playing_ = pcm;
  }
  ~TRegistration() {
    std::lock_guard guard(backend_.mutex_);
    backend_.playing_ = nullptr;
  }
  TRegistration(const TRegistration&) = delete;
  TRegistration& operator=(const TRegistration&) = delete;

private:
  TAlsaBackend& backend_;
};

String MixerCardOf(const String& device) {
  for (const char* prefix : {"hw:", "plughw:"}) {
    const String start(prefix);
    // Keeps the card and drops the device number: "plughw:1,0" gives "hw:1". Without a comma the
    // length runs past the end, and substr takes all the rest.
    if (device.starts_with(start)) return "hw:" + device.substr(start.size(), device.find(',') - start.size());
  }
  return "default";
}

std::unique_ptr<TAlsaBackend> TAlsaBackend::Probe(const String& device, String& reason) {
  SilenceAlsaErrors();
  snd_pcm_t* raw = nullptr;
  const int err = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  TPcm pcm(raw);
  // A busy device exists and may be free later, so only other errors rule it out.
  if (err < 0 && err != -EBUSY && err != -EAGAIN) {
    reason = AlsaError("ALSA device \"" + device + "\" does not open", err);
    return nullptr;
  }
  return std::make_unique<TAlsaBackend>(device);
}

TPlayResult TAlsaBackend::Play(const String&, const TWaveFile& wave, TPlayControl& control, bool noWait) {
  // Stopped before it began (a purge or a newer play came first): the device is not even opened, since a blocking
  // open cannot be interrupted.
  if (control.Stop) return {TPlayEnd::peStopped, {}};
  SilenceAlsaErrors();
  snd_pcm_t* raw = nullptr;
  int err = snd_pcm_open(&raw, device_.c_str(), SND_PCM_STREAM_PLAYBACK, noWait ? SND_PCM_NONBLOCK : 0);
  TPcm pcm(raw);
  if (err == -EBUSY || err == -EAGAIN) return {TPlayEnd::peBusy, "the sound device is busy"};
  if (err < 0) return {TPlayEnd::peFailed, AlsaError("cannot open \"" + device_ + "\"", err)};
  // Non-blocking mode was wanted for the open only; the writes below rely on blocking until the
  // device has room.
  if (noWait) snd_pcm_nonblock(pcm.get(), 0);

  const TWaveInfo& info = *wave.Info();
  const TWaveFormat& format = info.Format;
  err = snd_pcm_set_params(pcm.get(), format.BitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                           SND_PCM_ACCESS_RW_INTERLEAVED, format.Channels, format.SampleRate, 1, kLatencyUs);
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (err >= 0) err = snd_pcm_get_params(pcm.get(), &bufferFrames, &periodFrames);
  if (err < 0) return {TPlayEnd::peFailed, AlsaError("the device refuses the format", err)};
  periodFrames = std::max<snd_pcm_uframes_t>(periodFrames, 64);

  // Declared after the PCM, so it is destroyed first: Interrupt can no longer reach the PCM when
  // it is closed.
  const TRegistration registration(*this, pcm.get());
  std::vector<std::uint8_t> period(periodFrames * format.BlockAlign);
  for (std::uint64_t next = 0; !control.Stop;) {
    const std::uint64_t frames = wave.ReadFrames(next, periodFrames, period);
    if (frames == 0) break;
    next += frames;
    for (std::uint64_t written = 0; written < frames && !control.Stop;) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm.get(), period.data() + written * format.BlockAlign, frames - written);
      // A successful recovery, for example from an underrun, returns 0: nothing counts as written
      // and the loop sends the same frames again. After a stop the error is left alone, because it
      // may come from Interrupt's drop.
      if (n < 0 && !control.Stop) n = snd_pcm_recover(pcm.get(), static_cast<int>(n), 1);
      if (n < 0) {
        if (control.Stop) break;
        return {TPlayEnd::peFailed, AlsaError("playback failed", static_cast<int>(n))};
      }
      written += static_cast<std::uint64_t>(n);
    }
  }
  // Waits until the buffered frames have sounded; closing at once would cut off the end. A stop
  // may still arrive meanwhile, so the flag is read again for the result.
  if (!control.Stop) snd_pcm_drain(pcm.get());
  return {control.Stop ? TPlayEnd::peStopped : TPlayEnd::peFinished, {}};
}

void TAlsaBackend::Interrupt() {
  // Held during the drop, so the playback cannot unregister and close the PCM in the middle of it.
  // The stop flag must already be set, or the failed write is reported as a playback failure.
  std::lock_guard guard(mutex_);
  if (playing_) snd_pcm_drop(playing_);
}

std::unique_ptr<TSpeakerMixer> TAlsaBackend::OpenMixer() {
  SilenceAlsaErrors();
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) return nullptr;
  TMixerHandle mixer(raw);
  if (snd_mixer_attach(raw, MixerCardOf(device_).c_str()) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
      snd_mixer_load(raw) < 0) {
    return nullptr;
  }
  snd_mixer_elem_t* element = FindElement(raw, "Master");
  if (!element) element = FindElement(raw, "PCM");
  if (!element) return nullptr;
  // The element pointer stays valid, since the mixer handle that owns it moves into the same
  // object.
  return std::make_unique<TAlsaMixer>(std::move(mixer), element);
}

} // namespace qv
