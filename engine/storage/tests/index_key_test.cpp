/*
 * Checks that values turned into index key bytes sort, compared byte by byte, in the order of the
 * values themselves. FieldOf builds a field, Raw or Text gives the value as a record holds it, and
 * Segment runs both through PrepareDataForIndex. The results are std::string because its
 * comparison treats bytes as unsigned, which the key order relies on. The last test adds segments
 * up to whole keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_key.h"
#include "engine/support/key_encoding.h"
#include "platform/rtl/bcd.h"

namespace novrix {
namespace {

TFieldDefinition FieldOf(std::uint8_t type, std::uint8_t size = 0) {
  TFieldDefinition field;
  field.FieldType = type;
  field.Size = size;
  // Has to come after type and size are set, as it derives from them the sizes that Segment uses.
  UpdateFieldSize(field);
  return field;
}

// The key segment (flag 1, then the value) of one value given in record layout.
std::string Segment(const TFieldDefinition& field, std::vector<std::uint8_t> value, bool descending = false,
                    bool caseInsensitive = false, std::uint16_t language = 0) {
  std::vector<std::uint8_t> key(GetIndexedSize(field) + 1u, 0);
  // The flag byte is set before the call; the value goes behind it, and a descending field has the
  // flag inverted too.
  key[0] = 1;
  // A value shorter than its place in the record is filled up with zeros, which also ends a short
  // text.
  value.resize(std::max<std::size_t>(value.size(), field.PhysicalSize), 0);
  PrepareDataForIndex(field, value, key, 0, caseInsensitive, descending, language, 0);
  return std::string(key.begin(), key.end());
}

template <class T>
std::vector<std::uint8_t> Raw(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

std::vector<std::uint8_t> Text(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

TEST(IndexKeys, ByteOrderIsValueOrderForEveryType) {
  // The fixed seed gives the same values on every run.
  std::mt19937_64 random(11);
  auto checkOrder = [](const char* type, auto encode, auto values) {
    // Comparing neighbours in sorted order is enough, since less-than carries over to the rest.
    // Equal values must give equal keys.
    std::sort(values.begin(), values.end());
    for (std::size_t i = 1; i < values.size(); ++i) {
      const std::string a = encode(values[i - 1]), b = encode(values[i]);
      if (values[i - 1] == values[i]) {
        EXPECT_EQ(a, b) << type;
      } else {
        EXPECT_LT(a, b) << type << " " << values[i - 1] << " < " << values[i];
      }
    }
  };
  std::vector<std::int32_t> ints{-1, 0, 1, INT32_MIN, INT32_MAX};
  std::vector<std::int16_t> smalls{-1, 0, 1, INT16_MIN, INT16_MAX};
  std::vector<std::uint16_t> words{0, 1, 65535};
  std::vector<std::int64_t> larges{-1, 0, 1, INT64_MIN, INT64_MAX};
  std::vector<double> floats{-1.5, -0.0, 0.0, 1e-300, -1e300, 2.5};
  // In units of 1/10000, so 15000 stands for 1.5.
  std::vector<std::int64_t> money{-15000, 0, 15000, 99999999};
  for (int i = 0; i < 300; ++i) {
    ints.push_back(static_cast<std::int32_t>(random()));
    smalls.push_back(static_cast<std::int16_t>(random()));
    words.push_back(static_cast<std::uint16_t>(random()));
    larges.push_back(static_cast<std::int64_t>(random()));
    // The 53 bits left after the shift fit a double exactly and are then scaled by 2 to the power
    // of -100 up to 99. None of these is negative; the negative cases come from the list above.
    floats.push_back(std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() >> 11)), int(random() % 200) - 100));
    money.push_back(static_cast<std::int64_t>(random() % 2000000000000) - 1000000000000);
  }
  for (std::uint8_t type : {2, 6, 10}) {
    checkOrder("integer", [&](std::int32_t v) { return Segment(FieldOf(type), Raw(v)); }, ints);
  }
  checkOrder("small integer", [](std::int16_t v) { return Segment(FieldOf(5), Raw(v)); }, smalls);
  for (std::uint8_t type : {4, 12}) {
    checkOrder("word", [&](std::uint16_t v) { return Segment(FieldOf(type), Raw(v)); }, words);
  }
  checkOrder("large integer", [](std::int64_t v) { return Segment(FieldOf(18), Raw(v)); }, larges);
  for (std::uint8_t type : {7, 11}) {
    auto encode = [&](double v) { return Segment(FieldOf(type), Raw(v)); };
    std::sort(floats.begin(), floats.end());
    // Floats do not go through checkOrder because -0.0 and 0.0 are equal as values but differ in
    // their bits. Equal neighbours are skipped here, not required to give the same key.
    for (std::size_t i = 1; i < floats.size(); ++i) {
      if (floats[i - 1] < floats[i]) {
        EXPECT_LT(encode(floats[i - 1]), encode(floats[i])) << floats[i];
      }
    }
  }
  checkOrder("BCD", [](std::int64_t v) {
    qv::TBcd bcd = qv::CurrToTBCD(qv::Currency::FromUnits(v), 4);
    return Segment(FieldOf(8), Raw(bcd));
  }, money);
  checkOrder("string", [](const std::string& v) { return Segment(FieldOf(1, 10), Text(v)); },
             std::vector<std::string>{"", "a", "ab", "abc", "b", "\xE9t\xE9", "zz"});
}

TEST(IndexKeys, KnownEncodings) {
  // The sign bit is flipped and the high byte goes first: -1 is FF FF FF FF and becomes 7F FF FF
  // FF, just below 0 with 80 00 00 00.
  EXPECT_EQ(Segment(FieldOf(6), Raw<std::int32_t>(-1)), std::string("\x01\x7F\xFF\xFF\xFF", 5));
  EXPECT_EQ(Segment(FieldOf(6), Raw<std::int32_t>(0)), std::string("\x01\x80\x00\x00\x00", 5));
  // BCD 1.5 is keyed as the currency value 1.5.
  std::uint8_t currency[8];
  FlipCurrencyBits(15000, currency);
  const std::string bcd = Segment(FieldOf(8), Raw(qv::CurrToTBCD(qv::Currency::FromUnits(15000), 2)));
  EXPECT_EQ(bcd.substr(1), std::string(reinterpret_cast<const char*>(currency), 8));
  EXPECT_EQ(GetIndexedSize(FieldOf(8)), 8);
  // A string copies its text and leaves the rest of the segment zero; an empty string is all zero.
  EXPECT_EQ(Segment(FieldOf(1, 4), Text("ab\0zz")), std::string("\x01" "ab\0\0\0", 6));
  EXPECT_EQ(Segment(FieldOf(1, 4), Text("")), std::string("\x01\0\0\0\0\0", 6));
  // Byte fields are copied as they are.
  EXPECT_EQ(Segment(FieldOf(9, 3), Text("\x03\x02\x01")), std::string("\x01\x03\x02\x01", 4));
}

TEST(IndexKeys, CaseInsensitiveTextIsUpperCased) {
  EXPECT_EQ(Segment(FieldOf(1, 5), Text("abc"), false, true), Segment(FieldOf(1, 5), Text("ABC"), false, true));
  EXPECT_NE(Segment(FieldOf(1, 5), Text("abc")), Segment(FieldOf(1, 5), Text("ABC")));
}

TEST(IndexKeys, DescendingFieldsAreInvertedOnlyUnderLanguageZero) {
  // 5 is keyed as 01 80 00 00 05 and descending as FE 7F FF FF FA, flag included. 4 ends in FB
  // instead and so sorts after 5.
  const std::string up = Segment(FieldOf(6), Raw<std::int32_t>(5));
  const std::string down = Segment(FieldOf(6), Raw<std::int32_t>(5), true);
  for (std::size_t i = 0; i < up.size(); ++i) EXPECT_EQ(static_cast<char>(~up[i]), down[i]);
  EXPECT_GT(Segment(FieldOf(6), Raw<std::int32_t>(4), true), down) << "smaller values sort after";
  // A string keeps its terminator byte as it is.
  const std::string text = Segment(FieldOf(1, 3), Text("ab"), true);
  // 01 61 62 00 00 becomes FE 9E 9D FF 00: the unused third character is inverted, the last byte
  // is not.
  EXPECT_EQ(text, std::string("\xFE\x9E\x9D\xFF\x00", 5));
  EXPECT_EQ(Segment(FieldOf(6), Raw<std::int32_t>(5), true, false, 0x0409), up) << "other languages compare reversed";
}

TEST(IndexKeys, KeySizesSumTheSegmentsAndTheRecordID) {
  std::vector<TFieldDefinition> fields{FieldOf(6), FieldOf(1, 20), FieldOf(8)};
  // Each segment adds a flag byte to the indexed size: 1 + 4, 1 + 21 and 1 + 8. A key that is not
  // unique gets 4 more bytes for the record ID, so 5 becomes 9 below.
  EXPECT_EQ(KeySegmentsSize(fields), 5u + 22u + 9u);
  EXPECT_EQ(IndexKeySize(std::span(fields).first(1), true), 5u);
  EXPECT_EQ(IndexKeySize(std::span(fields).first(1), false), 9u);
}

} // namespace
} // namespace novrix
