#include "platform/rtl/cp1252.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Cp1252, EveryByteRoundTripsThroughUtf8) {
  String all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Cp1252, MapsTheHighBlockToItsCodePoints) {
  struct Case {
    unsigned char byte;
    std::string utf8;
  };
  const Case cases[] = {
      {0x80, "\u20AC"}, {0x8A, "\u0160"}, {0x99, "\u2122"}, {0x9F, "\u0178"}, {0xE9, "\u00E9"},
      {0xA0, "\u00A0"}, {0xFF, "\u00FF"},
      // The five bytes the code page leaves open stand for the C1 controls of the same value.
      {0x81, "\xC2\x81"}, {0x8D, "\xC2\x8D"}, {0x8F, "\xC2\x8F"}, {0x90, "\xC2\x90"}, {0x9D, "\xC2\x9D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(Cp1252ToUtf8(String(1, static_cast<char>(c.byte))), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), String(1, static_cast<char>(c.byte)));
  }
}

TEST(Cp1252, BadOrForeignUtf8BecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    String expected;
  };
  const Case cases[] = {
      {"a\xFFz", "a?z"},              // byte that never starts a sequence
      {"a\xC3", "a?"},                // sequence cut off by the end
      {"\xE2\x82z", "?z"},            // missing last continuation byte: one mark for the broken part
      {"\x80\x80", "??"},             // stray continuation bytes
      {"\xC0\xAF", "??"},             // overlong form of '/'
      {"\xED\xA0\x80", "???"},        // surrogate
      {"\xF4\x90\x80\x80", "????"},   // above U+10FFFF
      {"\u4E2D\u00E9", "?\xE9"},      // a code point without a byte in the code page
      {"\xC2\x80", "?"},              // U+0080: the byte 0x80 is the euro sign, not this control
      {"\U0001F600", "?"},            // four-byte sequence, well formed but not mappable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.expected);
    EXPECT_FALSE(TryUtf8ToCp1252(c.utf8).has_value()) << "the exact conversion refuses what it would replace";
  }
  EXPECT_EQ(TryUtf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC"), String("caf\xE9 \x80"));
}

TEST(Cp1252, IllFormedUtf8IsReplacedAndWellFormedTextKept) {
  const std::string mark = "\xEF\xBF\xBD";
  const struct {
    std::string utf8;
    std::string expected;
  } cases[] = {
      {"caf\xC3\xA9 \U0001F600 \u4E2D", "caf\xC3\xA9 \U0001F600 \u4E2D"},
      {"M\xDCLLER", "M" + mark + "LLER"},             // Windows-1252 bytes taken for UTF-8
      {"\xE2\x82z", mark + "z"},                      // one mark for the broken part
      {"\xED\xA0\x80", mark + mark + mark},            // surrogate
      {"a\xC3", "a" + mark},                          // cut off by the end
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceIllFormedUtf8(c.utf8), c.expected) << c.utf8;
}

} // namespace
} // namespace qv
