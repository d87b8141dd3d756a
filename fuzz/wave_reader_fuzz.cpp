// Feeds arbitrary bytes to the WAVE reader as a file's content. A refusal must come with a reason; an accepted wave
// must describe a format that is played (PCM, 8 or 16 bits, 1 or 2 channels, 8,000 to 48,000 Hz, whole frames) whose
// frames all lie inside the input, and reading them all, in periods as the backends do, must give exactly those
// bytes. Anything else, or any sanitizer report (an allocation or a read that a header value steered), is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target wave_reader_fuzz
//   mkdir -p build/fuzz/wave-corpus
//   build/fuzz/fuzz/wave_reader_fuzz -max_total_time=300 build/fuzz/wave-corpus fuzz/corpus/wave app/shell/sounds
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/sound/wave_file.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const qv::TWaveMemory source(input);
  const qv::TWaveRead read = qv::ReadWave(source);
  if (!read.Info) {
    if (read.Reason.empty()) Finding("a refusal without a reason");
    return 0;
  }
  const qv::TWaveInfo& info = *read.Info;
  const qv::TWaveFormat& format = info.Format;
  if ((format.Channels != 1 && format.Channels != 2) || (format.BitsPerSample != 8 && format.BitsPerSample != 16) ||
      format.SampleRate < 8000 || format.SampleRate > 48000 ||
      format.BlockAlign != format.Channels * format.BitsPerSample / 8) {
    Finding("an accepted format that is not played");
  }
  if (info.DataOffset > size || info.Frames > (size - info.DataOffset) / format.BlockAlign) {
    Finding("frames beyond the input");
  }
  std::vector<std::uint8_t> period(std::size_t{1000} * format.BlockAlign);
  std::uint64_t next = 0;
  while (const std::uint64_t frames = qv::ReadWaveFrames(source, info, next, 1000, period)) {
    if (std::memcmp(period.data(), data + info.DataOffset + next * format.BlockAlign, frames * format.BlockAlign)) {
      Finding("frames read are not the input's bytes");
    }
    next += frames;
  }
  if (next != info.Frames) Finding("reading the frames stopped short");
  return 0;
}
