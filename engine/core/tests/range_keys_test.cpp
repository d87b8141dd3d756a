/*
 * Checks the byte arithmetic on index keys that turns a comparison with a constant into a low and
 * a high key. A key is a run of segments, each a flag byte (0 for null, 1 for a value) followed by
 * the field's bytes. The first test steps keys up and down as big-endian numbers, the second does
 * so under a locale, where string bytes follow the character map, and the third builds whole
 * ranges per operator.
 */
#include "engine/core/range_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/field_definition.h"

namespace novrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One integer segment filling the whole key: a keySize of 3 gives the flag byte and 2 value bytes.
// keySize must be at least 1, or the segment length wraps round.
TKeyLayout ByteLayout(std::uint16_t keySize) {
  TKeyLayout layout;
  layout.KeySize = keySize;
  layout.Segments = {{kFieldTypeInteger, static_cast<std::uint8_t>(keySize - 1)}};
  return layout;
}

// A string field of 4 characters under a locale, then an integer.
TKeyLayout LocaleLayout() {
  TKeyLayout layout;
  // 1 + 4 bytes for the string and 1 + 4 for the integer, each with its flag byte.
  layout.KeySize = 10;
  layout.LanguageID = 0x409;
  layout.Segments = {{kFieldTypeString, 4}, {kFieldTypeInteger, 4}};
  return layout;
}

TCharMap Map(std::uint16_t language) {
  TCharMap map{};
  GetLanguageCharMap(language, 0, map);
  return map;
}

TEST(KeyArithmetic, StepsCarryAndOverflowAsBigEndianNumbers) {
  const TCharMap map = Map(0);
  struct Case {
    const char* what;
    Bytes key;
    std::size_t length;
    bool up;
    Bytes expected;
  };
  // A carry runs towards the front: 01 07 FF FF becomes 01 08 00 00. Bytes past the length stay as
  // they are in an ordinary step, but a step that runs out of range fills the whole key instead of
  // wrapping: 00 00 12 stepped down over 2 bytes ends as 00 00 00, its third byte included.
  const std::vector<Case> cases = {
      {"plain increment", {0x01, 0x10, 0x20}, 3, true, {0x01, 0x10, 0x21}},
      {"FF FF carries", {0x01, 0x07, 0xFF, 0xFF}, 4, true, {0x01, 0x08, 0x00, 0x00}},
      {"00 00 borrows", {0x01, 0x08, 0x00, 0x00}, 4, false, {0x01, 0x07, 0xFF, 0xFF}},
      {"only the length counts", {0x01, 0xFF, 0x33}, 2, true, {0x02, 0x00, 0x33}},
      {"full overflow fills FF", {0xFF, 0xFF, 0xFF}, 3, true, {0xFF, 0xFF, 0xFF}},
      {"full underflow fills 00", {0x00, 0x00, 0x12}, 2, false, {0x00, 0x00, 0x00}},
      {"a length past the key is clamped", {0x01, 0x02, 0xFF}, 900, true, {0x01, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes key = c.key;
    const TKeyLayout layout = ByteLayout(static_cast<std::uint16_t>(key.size()));
    if (c.up) {
      IncLastByte(layout, map, key, c.length);
    } else {
      DecLastByte(layout, map, key, c.length);
    }
    EXPECT_EQ(key, c.expected) << c.what;
  }
}

TEST(KeyArithmetic, StringBytesFollowTheCollationUnderALocale) {
  const TCharMap map = Map(0x409);
  const TKeyLayout layout = LocaleLayout();
  Bytes key = {1, 'a', 'b', 'c', 'Z', 1, 0, 0, 0, 0};
  // Length 5 covers the flag and the four characters, so the step falls on the 'Z' at offset 4 and
  // the integer segment is untouched.
  IncLastByte(layout, map, key, 5);
  EXPECT_EQ(key[4], GetNextChar(layout, map, 'Z'));
  EXPECT_NE(key[4], 'Z' + 1) << "the next character of the collation, not of the byte values";
  EXPECT_GT(GetCharMapPos(map, key[4]), GetCharMapPos(map, 'Z'));

  // Filling: string bytes take the map's first or last character, the others 00 or FF.
  Bytes low(10, 0x55), high(10, 0x55);
  FillAllLowBytes(layout, map, low);
  FillAllHighBytes(layout, map, high);
  EXPECT_EQ(low, (Bytes{0, map.front(), map.front(), map.front(), map.front(), 0, 0, 0, 0, 0}));
  EXPECT_EQ(high, (Bytes{1, map.back(), map.back(), map.back(), map.back(), 1, 0xFF, 0xFF, 0xFF, 0xFF}));
  Bytes tail = {1, 'a', 'b', 'c', 'd', 1, 9, 9, 9, 9};
  // The first 3 bytes stay and the rest is raised. The integer's flag at offset 5 becomes FF here,
  // whereas FillAllHighBytes sets it to 1.
  SetHighBytes(layout, map, tail, 3);
  EXPECT_EQ(tail, (Bytes{1, 'a', 'b', map.back(), map.back(), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(GetIndexFieldDataType(layout, 1), kFieldTypeString);
  EXPECT_EQ(GetIndexFieldDataType(layout, 6), kFieldTypeInteger);
  // Position 11 lies past the 10-byte key and gives 0 instead of a field type.
  EXPECT_EQ(GetIndexFieldDataType(layout, 11), 0);
}

TEST(KeyArithmetic, RangesFromAConstantPerOperator) {
  const TCharMap map = Map(0);
  TKeyLayout layout;
  layout.KeySize = 5;
  layout.Segments = {{kFieldTypeInteger, 4}};
  const Bytes constant = {1, 0x80, 0x00, 0x00, 0x05};
  struct Case {
    const char* what;
    TRangeOperator op;
    bool descending;
    Bytes low, high;
  };
  using enum TRangeOperator;
  // The open end of a range keeps the flag byte at 1, so nulls stay outside it. Strict operators
  // step the constant by one: ">" starts at 06 and "<" ends at 04 for a constant ending in 05. A
  // descending index swaps the two ends. "<>" gives the same pair as "=", so the range alone does
  // not tell them apart.
  const std::vector<Case> cases = {
      {"=", Equal, false, constant, constant},
      {"<>", NotEqual, false, constant, constant},
      {">=", GreaterOrEqual, false, constant, {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {">", Greater, false, {1, 0x80, 0x00, 0x00, 0x06}, {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"<=", LessOrEqual, false, {1, 0, 0, 0, 0}, constant},
      {"<", Less, false, {1, 0, 0, 0, 0}, {1, 0x80, 0x00, 0x00, 0x04}},
      {"IS NULL", IsNull, false, {0, 0, 0, 0, 0}, {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"IS NOT NULL", IsNotNull, false, {1, 0, 0, 0, 0}, {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"> descending", Greater, true, {1, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 0x80, 0x00, 0x00, 0x06}},
  };
  for (const Case& c : cases) {
    // `low` brings the constant in and is overwritten with the result; the 0x33 bytes in `high`
    // would show up if any were left unset.
    Bytes low = constant, high(5, 0x33);
    if (c.op == IsNull) low[0] = 0;
    BuildRangeFromConstant(layout, map, c.op, kFieldTypeInteger, 4, 0, c.descending, low, high);
    EXPECT_EQ(low, c.low) << c.what;
    EXPECT_EQ(high, c.high) << c.what;
  }
  // A compared length of two characters of a string field: the rest of the key is open.
  TKeyLayout strings;
  strings.KeySize = 6;
  strings.Segments = {{kFieldTypeString, 5}};
  Bytes low = {1, 'a', 'b', 'c', 0, 0}, high(6, 0);
  // With 2 characters compared, the 'c' is dropped from both ends: low is filled with 00 after
  // "ab" and high with FF, so every string starting with "ab" falls between them.
  BuildRangeFromConstant(strings, map, Equal, kFieldTypeString, 5, 2, false, low, high);
  EXPECT_EQ(low, (Bytes{1, 'a', 'b', 0, 0, 0}));
  EXPECT_EQ(high, (Bytes{1, 'a', 'b', 0xFF, 0xFF, 0xFF}));
}

} // namespace
} // namespace novrix
