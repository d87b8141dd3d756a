// Builds wave files byte by byte for the tests: chunks with any id and any stated length, so that a test shows
// exactly the header fault it is about.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Chunk {
  Chunk(std::string id, Bytes body, std::optional<std::uint32_t> length = std::nullopt, bool pad = true)
      : Id(std::move(id)), Body(std::move(body)), Length(length), Pad(pad) {}
  std::string Id;
  Bytes Body;
  std::optional<std::uint32_t> Length; // stated length when it is to differ from the body's
  bool Pad = true;                     // a pad byte after an odd body
};

inline Bytes Riff(const std::vector<Chunk>& chunks, const std::string& form = "WAVE") {
  Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0};
  // Byte by byte: g++ 12's optimiser reports a false out-of-bounds copy for a range insert into this vector.
  for (const char letter : form) out.push_back(static_cast<std::uint8_t>(letter));
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.Id.begin(), c.Id.end());
    Put32(out, c.Length.value_or(static_cast<std::uint32_t>(c.Body.size())));
    out.insert(out.end(), c.Body.begin(), c.Body.end());
    if (c.Pad && c.Body.size() % 2 == 1) out.push_back(0);
  }
  const auto riffLength = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riffLength >> (8 * i));
  return out;
}

// A 16-byte PCM fmt body; blockAlign 0 means channels x bits / 8.
inline Bytes Fmt(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, unsigned blockAlign = 0) {
  if (blockAlign == 0) blockAlign = channels * bits / 8;
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * blockAlign);
  Put16(b, blockAlign);
  Put16(b, bits);
  return b;
}

// A 40-byte WAVE_FORMAT_EXTENSIBLE body with the given subformat tag.
inline Bytes FmtExtensible(unsigned channels, std::uint32_t rate, unsigned bits, unsigned subformat) {
  Bytes b = Fmt(0xFFFE, channels, rate, bits);
  Put16(b, 22);
  Put16(b, bits);
  Put32(b, channels == 2 ? 3 : 4);
  Put16(b, subformat);
  for (const unsigned v : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

// A sine tone as 16-bit signed mono samples, little-endian.
inline Bytes Tone16(double hz, std::uint32_t rate, double seconds) {
  Bytes b;
  const auto n = static_cast<std::size_t>(rate * seconds);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * hz * i / rate)));
    Put16(b, static_cast<std::uint16_t>(s));
  }
  return b;
}

// The same tone as 8-bit unsigned samples.
inline Bytes Tone8(double hz, std::uint32_t rate, double seconds) {
  Bytes b;
  const auto n = static_cast<std::size_t>(rate * seconds);
  for (std::size_t i = 0; i < n; ++i) {
    b.push_back(static_cast<std::uint8_t>(128 + std::lround(12000.0 / 256 * std::sin(2 * M_PI * hz * i / rate))));
  }
  return b;
}

inline Bytes Wave16Mono(const Bytes& samples, std::uint32_t rate = 22050) {
  return Riff({{"fmt ", Fmt(1, 1, rate, 16)}, {"data", samples}});
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace qv::test
