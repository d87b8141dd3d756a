// qvplay: plays wave files, reads their format and the speaker mixer through the program's sound service.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/cp1252.h"
#include "platform/sound/play_sound.h"

namespace {

// The text serves two outlets: --help prints it on standard output, Usage prints it after the
// problem on standard error. The raw string begins right after its opening parenthesis, so the
// output starts with "usage:" and no blank line.
constexpr const char* kHelp = R"(usage:
  qvplay [--backend SPEC] [--async] FILE...
      plays the files in order and prints "played FILE" or "refused FILE: REASON" for each;
      --async plays each file on the service's thread (a file stops the one before) and waits for the last
  qvplay --info FILE
      prints "pcm RATE Hz BITS bit CHANNELS ch FRAMES frames" or "refused FILE: REASON"
  qvplay --mixer [--backend SPEC] [--set VOLUME [--mute 0|1]]
      sets the speaker volume (0..65535) and mute state when asked, then prints "volume=N mute=M",
      or "no mixer"
  qvplay --help

SPEC: alsa (the default device), alsa:DEVICE (an ALSA PCM name, e.g. hw:1,0 or file:FILE=out.raw,FORMAT=raw),
      null (plays nothing), log:FILE (plays nothing, appends one line per event to FILE).
      When the ALSA device does not open, nothing is played and standard error says so.
exit status: 0; 1 when any file was refused; 2 on a usage error.
)";

// Writes to standard error and leaves standard output empty, and hands back the exit status so
// that a caller can end with return Usage(...).
int Usage(const std::string& problem) {
  std::fprintf(stderr, "qvplay: %s\n%s", problem.c_str(), kHelp);
  return 2;
}

// Takes one to six digits and nothing else, so "-1" and "+5" fail and std::stoul cannot throw.
// "65536" passes these checks, then exceeds a max of 65535 and gives false, with value already
// written.
bool ParseNumber(std::string_view text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  value = std::stoul(std::string(text));
  return value <= max;
}

int Info(const std::string& file) {
  const qv::TWaveFile wave(qv::Utf8ToCp1252(file));
  if (!wave.Info()) {
    std::printf("refused %s: %s\n", file.c_str(), qv::Cp1252ToUtf8(wave.Reason()).c_str());
    return 1;
  }
  std::printf("%s\n", qv::DescribeWave(*wave.Info()).c_str());
  return 0;
}

int Mixer(const std::vector<std::string>& args) {
  std::string backend;
  std::string volume;
  std::string mute;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string* value = args[i] == "--backend" ? &backend : args[i] == "--set" ? &volume : args[i] == "--mute" ? &mute
                                                                                                                 : nullptr;
    // One test refuses an unknown option, an option with no argument after it and a repeated
    // option, which shows by its string being filled already.
    if (!value || i + 1 == args.size() || !value->empty()) return Usage("unexpected \"" + args[i] + "\"");
    *value = args[++i];
  }
  unsigned long level = 0;
  unsigned long muted = 0;
  if (!volume.empty() && !ParseNumber(volume, qv::kSpeakerVolumeMax, level)) return Usage("VOLUME is 0..65535");
  if (!mute.empty() && (volume.empty() || !ParseNumber(mute, 1, muted))) return Usage("--mute 0|1 follows --set");
  qv::String reason;
  // The backend has to be in place before OpenSpeakerMixer, which takes no argument that names
  // one.
  if (!backend.empty() && !qv::SetSoundBackend(qv::Utf8ToCp1252(backend), reason)) return Usage(qv::Cp1252ToUtf8(reason));
  const std::unique_ptr<qv::TSpeakerMixer> mixer = qv::OpenSpeakerMixer();
  if (!mixer) {
    std::printf("no mixer\n");
    return 0;
  }
  if (!volume.empty()) {
    // Set takes volume and mute together, so without --mute the present mute state is read first
    // and passed back unchanged.
    const bool keepMute = mute.empty() ? mixer->Read().Mute : muted == 1;
    mixer->Set({static_cast<std::uint32_t>(level), keepMute});
  }
  // Read again after Set, so the printed line is what the mixer reports and not what was asked
  // for.
  const qv::TSpeakerLevel now = mixer->Read();
  std::printf("volume=%u mute=%d\n", now.Volume, now.Mute ? 1 : 0);
  return 0;
}

int Play(const std::vector<std::string>& args) {
  std::string backend;
  bool async = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    // "--" ends the options, so a file whose own name starts with two dashes can follow it.
    if (args[i] == "--") {
      ++i;
      break;
    }
    if (args[i] == "--async" && !async) {
      async = true;
    } else if (args[i] == "--backend" && backend.empty() && i + 1 < args.size() && !args[i + 1].empty()) {
      backend = args[++i];
    } else {
      return Usage("unexpected \"" + args[i] + "\"");
    }
  }
  if (i == args.size()) return Usage("no FILE");
  qv::String reason;
  if (!backend.empty() && !qv::SetSoundBackend(qv::Utf8ToCp1252(backend), reason)) return Usage(qv::Cp1252ToUtf8(reason));
  int status = 0;
  for (; i < args.size(); ++i) {
    const qv::TSoundAnswer answer =
        qv::PlaySoundFile(qv::Utf8ToCp1252(args[i]), qv::SND_FILENAME | (async ? qv::SND_ASYNC : 0));
    // A refused file does not end the loop: the files after it are still tried, and the exit
    // status stays 1 even if they play.
    if (answer.Played) {
      std::printf("played %s\n", args[i].c_str());
    } else {
      std::printf("refused %s: %s\n", args[i].c_str(), qv::Cp1252ToUtf8(answer.Reason).c_str());
      status = 1;
    }
    // Into a pipe, standard output is buffered in blocks; the flush lets a reader see each result
    // before the next file starts.
    std::fflush(stdout);
  }
  // With --async the last file may still be playing on the service's thread here, and returning
  // would end the process under it.
  qv::WaitForSoundEnd();
  return status;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", kHelp);
    return 0;
  }
  // A mode counts as one only in first place; elsewhere "--info" or "--mixer" reaches Play and is
  // refused as an unexpected option.
  if (!args.empty() && args[0] == "--info") return args.size() == 2 ? Info(args[1]) : Usage("--info takes one FILE");
  if (!args.empty() && args[0] == "--mixer") return Mixer({args.begin() + 1, args.end()});
  return Play(args);
}
