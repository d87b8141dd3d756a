#include "engine/support/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string_view>
#include <vector>

namespace novrix {
namespace {

std::span<const std::byte> BytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// zlib's own checksum, the value to match.
std::uint32_t Zlib(std::span<const std::byte> bytes) {
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  return static_cast<std::uint32_t>(::crc32(0L, data, static_cast<uInt>(bytes.size())));
}

std::vector<std::byte> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::byte> bytes(size);
  for (std::byte& b : bytes) b = static_cast<std::byte>(rng() & 0xFF);
  return bytes;
}

// The published check values of the checksum, short and long enough to be folded.
TEST(Crc32, KnownValues) {
  const std::string zeros(4096, '\0');
  const std::string ones(100, '\xFF');
  const struct {
    std::string_view text;
    std::uint32_t crc;
  } cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string_view(zeros).substr(0, 32), 0x190A55AD},
      {std::string_view(zeros).substr(0, 64), 0x758D6336},
      {zeros, 0xC71C0011},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc32(BytesOf(c.text)), c.crc) << c.text.size() << " bytes";
  // The folding path meets a register of all ones in the first block.
  EXPECT_EQ(Crc32(BytesOf(ones)), Zlib(BytesOf(ones)));
}

// Every length around the folding's steps, at every alignment, whole and continued from a split at any point: the
// same value as zlib's.
TEST(Crc32, TheSameAsZlibAtEveryLengthAlignmentAndSplit) {
  const std::vector<std::byte> data = RandomBytes(600, 77);
  const std::span<const std::byte> all(data);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; offset + length <= 300 + 16; ++length) {
      const auto part = all.subspan(offset, length);
      ASSERT_EQ(Crc32(part), Zlib(part)) << offset << " + " << length;
    }
  }
  const std::uint32_t whole = Zlib(all);
  for (std::size_t split = 0; split <= all.size(); split += 7) {
    EXPECT_EQ(Crc32Update(Crc32(all.first(split)), all.subspan(split)), whole) << "split at " << split;
  }
  const std::vector<std::byte> large = RandomBytes((1 << 20) + 13, 78);
  EXPECT_EQ(Crc32(large), Zlib(large));
  if (!checksum_detail::Crc32Folds()) GTEST_SKIP() << "this processor has no carry-less multiplication: the tables alone";
}

} // namespace
} // namespace novrix
