// The sound service: `PlaySound` with the platform's flags, the choice of the process's one backend, and the speaker
// mixer. Linux has no such call; this is ours.
//
//   PlaySound(path, SND_FILENAME | SND_NOWAIT)          plays on the calling thread until the file ends or a purge
//   PlaySound(path, SND_ASYNC | SND_FILENAME | ...)     plays on the service's own thread; a newer one stops it
//   PlaySound("", SND_PURGE)                            stops whatever plays and returns once it has stopped
//   PlaySound(path, SND_ASYNC | SND_NOSTOP | ...)        answers false and leaves a playback in progress alone
//
// One playback at a time per process: while one runs, another play waits for the device, or with SND_NOWAIT answers
// false at once (so does ALSA answering busy). A file that cannot be read or is not a wave we play (wave_file.h) plays
// nothing and answers false; SND_NODEFAULT changes nothing, as there is no default sound. Nothing throws out.
//
// The backend is chosen once at program start (`SetSoundBackend`); tests install a recording backend. Until then the
// process uses "alsa". Threads: any thread may play or purge; choosing a backend stops what plays first, and must not
// race with plays. A mixer belongs to the thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/rtl/string_type.h"
#include "platform/sound/sound_backend.h"

namespace qv {

using DWORD = std::uint32_t;

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_NOSTOP = 0x0010;
inline constexpr DWORD SND_PURGE = 0x0040;
inline constexpr DWORD SND_NOWAIT = 0x2000;
inline constexpr DWORD SND_FILENAME = 0x20000;

// True when the file was played (a purge cutting it short included) or, asynchronously, started; true for a purge.
bool PlaySound(const String& fileName, DWORD flags);

// PlaySound with the reason of a false answer ("busy", the reader's refusal, the device's error).
struct TSoundAnswer {
  bool Played = false;
  String Reason;
};
TSoundAnswer PlaySoundFile(const String& fileName, DWORD flags);

// Waits until nothing plays (an asynchronous playback ended by itself or was stopped).
void WaitForSoundEnd();
// For the end of the process: stops what plays and waits for the thread of the last asynchronous playback, which
// is otherwise kept until the next one replaces it. Sounds can still be played afterwards.
void EndSounds();

// Chooses the backend by its spec: "alsa", "alsa:DEVICE", "null", "log:FILE". An ALSA device that does not open
// selects "null" and says so once on standard error. False, with the reason, for a spec that names no backend or a
// log file that cannot be opened; the backend in use then stays.
bool SetSoundBackend(std::string_view spec, String& reason);
// Installs a backend made by the caller (tests: the recording backend).
void SetSoundBackend(std::unique_ptr<TSoundBackend> backend);

// False while the backend in use plays nothing and records nothing ("null", or an ALSA device that did not open):
// a playback then has no effect a caller could see, and a caller may leave it out (no thread made for it).
bool SoundsArePlayed();

// The speaker mixer of the backend in use, or nothing.
std::unique_ptr<TSpeakerMixer> OpenSpeakerMixer();

} // namespace qv
