// The WAVE reader: finds the format and the sample data of a RIFF "WAVE" file, for the sound backends, `qvplay` and
// the fuzz target. Files come from anywhere (a phone-book entry names any file), so every length is checked against
// the size of the source before anything is read: no header value can make the reader allocate or read out of bounds.
//
// Accepted: a "fmt " chunk of integer PCM (format 1, or WAVE_FORMAT_EXTENSIBLE with the PCM subformat), 8 or 16 bits,
// 1 or 2 channels, 8,000 to 48,000 Hz, with a block alignment of channels x bytes per sample, followed somewhere by a
// "data" chunk. Other chunks are skipped with their pad byte; the RIFF length is not trusted, the source's size is.
// A data chunk that claims more than the file holds is cut to what is there (`TWaveInfo::Truncated`); every other
// fault refuses the file with a reason (docs/wave-file.md lists the rules).
//
// Ownership and threads: a `TWaveFile` owns its open file and is used by one thread at a time; `ReadWave` keeps
// no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/rtl/string_type.h"

namespace qv {

// Where the bytes of a wave come from: a file or, for tests and fuzzing, memory.
class TWaveSource {
public:
  virtual ~TWaveSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `out` from `offset`; false when the source cannot give all of it.
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class TWaveMemory final : public TWaveSource {
public:
  explicit TWaveMemory(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
  std::span<const std::uint8_t> bytes_;
};

struct TWaveFormat {
  std::uint32_t SampleRate = 0;
  std::uint16_t BitsPerSample = 0; // 8: unsigned samples; 16: signed little-endian
  std::uint16_t Channels = 0;
  std::uint16_t BlockAlign = 0; // bytes per frame
};

struct TWaveInfo {
  TWaveFormat Format;
  std::uint64_t DataOffset = 0; // first byte of the samples in the source
  std::uint64_t Frames = 0;     // whole frames present; DataOffset + Frames x BlockAlign <= the source's size
  bool Truncated = false;       // the data chunk claimed more than the source holds
};

// Either the wave's layout or the reason it is refused.
struct TWaveRead {
  std::optional<TWaveInfo> Info;
  String Reason;
};

TWaveRead ReadWave(const TWaveSource& source);

// The frames [first, first + count) of a wave read from `source`, clipped to the wave's end, into `out` (at least
// count x BlockAlign bytes). Returns the number of whole frames copied; 0 at the end or when the source fails.
std::uint64_t ReadWaveFrames(const TWaveSource& source, const TWaveInfo& info, std::uint64_t first,
                             std::uint64_t count, std::span<std::uint8_t> out);

// A wave file opened by name (Windows-1252, converted for the OS here). Only regular files are opened, without
// blocking, so that a name of a pipe or a device cannot stall the caller.
class TWaveFile final : public TWaveSource {
public:
  // Opens and reads the header; `Info()` is empty and `Reason()` says why when the file is refused.
  explicit TWaveFile(const String& path);
  ~TWaveFile() override;
  TWaveFile(const TWaveFile&) = delete;
  TWaveFile& operator=(const TWaveFile&) = delete;

  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  const std::optional<TWaveInfo>& Info() const { return read_.Info; }
  const String& Reason() const { return read_.Reason; }
  std::uint64_t ReadFrames(std::uint64_t first, std::uint64_t count, std::span<std::uint8_t> out) const {
    return ReadWaveFrames(*this, *read_.Info, first, count, out);
  }

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  TWaveRead read_;
};

// "pcm 22050 Hz 16 bit 1 ch 12345 frames".
String DescribeWave(const TWaveInfo& info);

} // namespace qv
