#include "engine/support/scrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace novrix {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

TEST(Scrambler, IsItsOwnInverseAndChangesEveryByteOfTheKeyStream) {
  for (std::size_t size : {1u, 255u, 256u, 768u * 3, 65535u, 65537u}) {
    const auto original = RandomBytes(size, static_cast<unsigned>(size));
    auto bytes = original;
    EncryptBuffer(bytes.data(), static_cast<std::int32_t>(size), 0x5A, 0xC3);
    EXPECT_NE(bytes, original) << size;
    DecryptBuffer(bytes.data(), static_cast<std::int32_t>(size), 0x5A, 0xC3);
    EXPECT_EQ(bytes, original) << size;
  }
}

TEST(Scrambler, KeyStreamDependsOnSeedsAndPositionWithPeriod256) {
  std::vector<std::uint8_t> zeros(512, 0);
  EncryptBuffer(zeros.data(), 512, 7, 200);
  for (std::size_t i = 0; i < 256; ++i) {
    const auto expected = static_cast<std::uint8_t>(static_cast<std::uint8_t>(7 + i) ^ static_cast<std::uint8_t>(200 - i));
    ASSERT_EQ(zeros[i], expected) << i;
    ASSERT_EQ(zeros[i + 256], zeros[i]) << i;
  }
  EncryptBuffer(zeros.data(), 512, 7, 200);
  EXPECT_EQ(zeros, std::vector<std::uint8_t>(512, 0));
}

// Buffers whose length is a multiple of 65536 pass unchanged: tables with 256, 512, ... field definitions were
// stored that way. Only the low 16 bits of the length decide; a longer buffer is processed whole.
TEST(Scrambler, LengthsWithZeroLow16BitsAreLeftUnchanged) {
  for (std::int32_t size : {0, 65536, 131072}) {
    auto bytes = RandomBytes(static_cast<std::size_t>(size), 1);
    const auto original = bytes;
    EncryptBuffer(bytes.data(), size, 1, 2);
    EXPECT_EQ(bytes, original) << size;
  }
  std::vector<std::uint8_t> bytes(65537, 0);
  EncryptBuffer(bytes.data(), 65537, 1, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(static_cast<std::uint8_t>(1 + i) ^ static_cast<std::uint8_t>(0 - i)))
        << i;
  }
  EXPECT_EQ(bytes[65536], 1);  // the last byte is processed too
}

} // namespace
} // namespace novrix
