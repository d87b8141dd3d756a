/*
 * Checks that ShortString<N> is one length byte followed by N character bytes, cuts text that is
 * too long, and decodes raw bytes without reading past them.
 */
#include "platform/rtl/short_string.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ShortString, KeepsTheRecordLayoutAndTruncates) {
  static_assert(sizeof(ShortString<255>) == 256 && sizeof(ShortString<8>) == 9);
  ShortString<4> s("abcdef");
  EXPECT_EQ(s.str(), "abcd");
  const std::array<std::uint8_t, 5> expected{4, 'a', 'b', 'c', 'd'};
  EXPECT_TRUE(std::equal(s.Bytes().begin(), s.Bytes().end(), expected.begin()));
  s = "x";
  // All five bytes are compared, not just the text, because the whole record is what gets stored.
  const std::array<std::uint8_t, 5> shorter{1, 'x', 0, 0, 0}; // no stale bytes behind the text
  EXPECT_TRUE(std::equal(s.Bytes().begin(), s.Bytes().end(), shorter.begin()));
  EXPECT_EQ(ShortString<4>().size(), 0u);
}

TEST(ShortString, DecodingNeverTrustsTheLengthByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {{3, 'a', 'b', 'c', 'z', 'z'}, "abc"},
      {{200, 'a', 'b', 'c', 'd', 'e', 'f'}, "abcd"}, // above N: clamped to N
      {{9, 'a', 'b'}, "ab"},                         // above the bytes supplied: clamped to them
      {{0, 'a'}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The length is the least of the first byte, N and the bytes that follow it: 200 gives 4, and
    // 9 with two bytes behind it gives 2.
    const ShortString<4> s = ShortString<4>::FromBytes(c.bytes);
    EXPECT_EQ(s.view(), c.text);
    // The stored length byte is clamped too, so writing the record out again cannot repeat the
    // 200.
    EXPECT_LE(s.Bytes()[0], 4);
  }
}

} // namespace
} // namespace qv
