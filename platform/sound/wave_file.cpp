// Implements the reading rules of docs/wave-file.md.
#include "platform/sound/wave_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/cp1252.h"

namespace qv {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
// Says that the real format tag is in the subformat field further on in the chunk.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM after its first two bytes (which hold the format tag).
constexpr std::array<std::uint8_t, 14> kSubformatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Wave files are little-endian, so the bytes are combined by hand and the host's byte order does
// not matter: 0x22 0x56 gives 0x5622, which is 22050. The caller must make sure that at + 1 is
// inside the span.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  // The bytes are widened to unsigned before the shift; a byte of 0x80 or more shifted left by 24
  // as an int would reach the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Compares exactly four bytes, with case and spaces counting, so "fmt " needs its trailing space.
bool IdIs(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}

// A chunk id for a message: unprintable bytes shown as '?'.
String ShowId(std::span<const std::uint8_t> b, std::size_t at) {
  String id;
  for (std::size_t i = at; i < at + 4; ++i) id += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '?';
  return id;
}

// A result without Info is a refusal; callers test Info and pass the reason on.
TWaveRead Refuse(String reason) { return TWaveRead{std::nullopt, std::move(reason)}; }

// The "fmt " chunk's body (its first min(length, 40) bytes; `length` is the chunk's own).
TWaveRead ReadFormat(std::span<const std::uint8_t> body, std::uint32_t length, TWaveFormat& format) {
  // Must come first: the caller's buffer is zero-filled, so the fields of a shorter chunk would
  // read as zeros and give a misleading message.
  if (length < 16) return Refuse("fmt chunk of " + std::to_string(length) + " bytes (at least 16 needed)");
  std::uint16_t tag = U16(body, 0);
  if (tag == kFormatExtensible) {
    // The extension size at offset 16 counts the bytes after offset 18, and 18 + 22 = 40.
    if (length < 40 || U16(body, 16) < 22) return Refuse("extensible fmt chunk shorter than 40 bytes");
    if (!std::equal(kSubformatTail.begin(), kSubformatTail.end(), body.begin() + 26)) {
      return Refuse("extensible format with an unknown subformat");
    }
    // From here on both kinds of header share the same checks, so an extensible float file is
    // refused as format 3.
    tag = U16(body, 24);
  }
  if (tag != kFormatPcm) return Refuse("format " + std::to_string(tag) + " is not PCM");
  format.Channels = U16(body, 2);
  format.SampleRate = U32(body, 4);
  format.BlockAlign = U16(body, 12);
  format.BitsPerSample = U16(body, 14);
  if (format.Channels != 1 && format.Channels != 2) {
    return Refuse(std::to_string(format.Channels) + " channels (1 or 2 are played)");
  }
  if (format.BitsPerSample != 8 && format.BitsPerSample != 16) {
    return Refuse(std::to_string(format.BitsPerSample) + " bits per sample (8 or 16 are played)");
  }
  if (format.SampleRate < 8000 || format.SampleRate > 48000) {
    return Refuse("rate " + std::to_string(format.SampleRate) + " Hz (8000 to 48000 are played)");
  }
  const unsigned frameBytes = format.Channels * format.BitsPerSample / 8u;
  // Besides catching inconsistent headers, this leaves 1, 2 or 4 as the block alignment, so the
  // later divisions by it cannot be by zero.
  if (format.BlockAlign != frameBytes) {
    return Refuse("block alignment " + std::to_string(format.BlockAlign) + " (" + std::to_string(frameBytes) +
                  " expected)");
  }
  // The empty info only signals acceptance; the values themselves go back through format.
  return TWaveRead{TWaveInfo{}, {}};
}

} // namespace

bool TWaveMemory::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The subtraction comes after the offset check and so cannot wrap, as offset + out.size() could
  // for a huge offset.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

TWaveRead ReadWave(const TWaveSource& source) {
  const std::uint64_t size = source.Size();
  std::array<std::uint8_t, 12> riff{};
  // The length stored in bytes 4 to 7 is not looked at; the limits below come from the size of the
  // source.
  if (!source.ReadAt(0, riff)) return Refuse("truncated header");
  if (!IdIs(riff, 0, "RIFF")) return Refuse("not a RIFF file");
  if (!IdIs(riff, 8, "WAVE")) return Refuse("not a WAVE file");

  TWaveFormat format;
  bool haveFormat = false;
  std::uint64_t at = 12;
  for (;;) {
    std::array<std::uint8_t, 8> header{};
    // Skipping the pad byte of an odd last chunk can put at one past the end, so at > size is
    // tested before size - at, which would otherwise wrap.
    if (at > size || size - at < header.size() || !source.ReadAt(at, header)) {
      return Refuse(haveFormat ? "no data chunk" : "no fmt chunk");
    }
    at += header.size();
    const std::uint32_t length = U32(header, 4);
    const std::uint64_t left = size - at;
    // The first data chunk ends the walk; whatever follows it is not read.
    if (IdIs(header, 0, "data")) {
      if (!haveFormat) return Refuse("data chunk before the fmt chunk");
      TWaveInfo info;
      info.Format = format;
      info.DataOffset = at;
      info.Truncated = length > left;
      // Data that runs past the end is cut, while other chunks are refused for it. With 1000 bytes
      // stated, 6 left and 2-byte frames, this gives 3 frames.
      info.Frames = std::min<std::uint64_t>(length, left) / format.BlockAlign;
      return TWaveRead{info, {}};
    }
    if (length > left) return Refuse("chunk '" + ShowId(header, 0) + "' runs past the end of the file");
    // A second fmt chunk is skipped like an unknown one, so the first decides the format.
    if (IdIs(header, 0, "fmt ") && !haveFormat) {
      std::array<std::uint8_t, 40> body{};
      // At most 40 bytes are read however long the chunk is; the rest of body stays zero.
      const std::span<std::uint8_t> part(body.data(), std::min<std::size_t>(length, body.size()));
      if (!source.ReadAt(at, part)) return Refuse("truncated header");
      TWaveRead checked = ReadFormat(body, length, format);
      if (!checked.Info) return checked;
      haveFormat = true;
    }
    // Chunks start at even distances, so one of 3 bytes takes up 4.
    at += length + (length & 1u);
  }
}

std::uint64_t ReadWaveFrames(const TWaveSource& source, const TWaveInfo& info, std::uint64_t first,
                             std::uint64_t count, std::span<std::uint8_t> out) {
  // Also keeps info.Frames - first below from wrapping.
  if (first >= info.Frames) return 0;
  const std::uint64_t align = info.Format.BlockAlign;
  count = std::min({count, info.Frames - first, static_cast<std::uint64_t>(out.size()) / align});
  // A failed read gives 0, the same answer as the end of the data, so callers cannot tell the two
  // apart.
  if (!source.ReadAt(info.DataOffset + first * align, out.first(static_cast<std::size_t>(count * align)))) return 0;
  return count;
}

TWaveFile::TWaveFile(const String& path) {
  if (path.empty()) {
    read_.Reason = "no file name";
    return;
  }
  // O_NONBLOCK lets the open of a named pipe return at once instead of waiting for a writer; the
  // pipe is then refused below.
  fd_ = ::open(Cp1252ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    read_.Reason = std::strerror(errno);
    return;
  }
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the file checked is the file that is
  // read.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    read_.Reason = "not a regular file";
    return;
  }
  // Set before ReadWave runs, because the parser starts by asking this object for its size.
  size_ = static_cast<std::uint64_t>(st.st_size);
  read_ = ReadWave(*this);
}

TWaveFile::~TWaveFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills the whole buffer or fails. pread takes its own offset and leaves the descriptor's position
// alone, so reads do not depend on one another.
bool TWaveFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file, which can come early if the file has shrunk since its size
    // was taken.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

String DescribeWave(const TWaveInfo& info) {
  return "pcm " + std::to_string(info.Format.SampleRate) + " Hz " + std::to_string(info.Format.BitsPerSample) +
         " bit " + std::to_string(info.Format.Channels) + " ch " + std::to_string(info.Frames) + " frames";
}

} // namespace qv
