/*
 * Checks the order-preserving key encoders together with the byte comparisons, compression counts
 * and typed maximum and minimum routines that sit beside them. Encoders are tested in two ways:
 * worked examples pass through Encoded, which guards against overruns, and are compared with bytes
 * parsed by Hex; random and boundary values pass through ExpectKeyOrderIsValueOrder, which sorts
 * by memcmp and then looks at the values. The property at stake is that byte order equals numeric
 * order, and that inverting a finished key reverses it. The comparison tests use memcmp as their
 * reference, so a change to a key layout and a change to a comparison show up in different tests.
 */
#include "engine/support/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace novrix {
namespace {

using Key = std::vector<std::uint8_t>;

// Steps three characters at a time and parses two, so byte pairs must be separated by exactly one
// character: "7F FE" reads 7F at index 0 and FE at index 3. Empty text gives an empty key, and
// text that is not hexadecimal makes std::stoi throw.
Key Hex(const std::string& text) {
  Key bytes;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Runs one encoder on a buffer with a spare byte, then cuts that byte off so that the result can
// be compared directly with Hex output. The check has to be an EXPECT: the ASSERT macros return
// without a value, which does not compile in a function that returns a key.
template <typename Encode>
Key Encoded(std::size_t width, Encode encode) {
  Key key(width + 1, 0xAA);  // the guard byte shows writes past the width
  encode(key.data());
  EXPECT_EQ(key[width], 0xAA) << "encoder wrote past its width";
  key.resize(width);
  return key;
}

// Signed integers are stored high byte first with the sign bit inverted: -2 is FF FE in 16 bits
// and becomes 7F FE, below 80 00 for zero. Words have no sign, so 0x1234 stays 12 34. Non-negative
// doubles also get just the sign bit inverted, but negative ones have the whole pattern inverted,
// since a larger magnitude must sort lower: -1.0 is BF F0 00.. and becomes 40 0F FF... Negative
// zero must give the key of positive zero, or two equal values would have different keys.
TEST(KeyEncoding, WorkedExamplesReproduceByteForByte) {
  struct Case { Key key; const char* expected; };
  const Case cases[] = {
      {Encoded(4, [](auto* k) { FlipIntegerBits(0, k); }), "80 00 00 00"},
      {Encoded(4, [](auto* k) { FlipIntegerBits(1, k); }), "80 00 00 01"},
      {Encoded(4, [](auto* k) { FlipIntegerBits(-1, k); }), "7F FF FF FF"},
      {Encoded(4, [](auto* k) { FlipIntegerBits(256, k); }), "80 00 01 00"},
      {Encoded(4, [](auto* k) { FlipIntegerBits(2147483647, k); }), "FF FF FF FF"},
      {Encoded(4, [](auto* k) { FlipIntegerBits(std::numeric_limits<std::int32_t>::min(), k); }), "00 00 00 00"},
      {Encoded(2, [](auto* k) { FlipSmallIntBits(-2, k); }), "7F FE"},
      {Encoded(2, [](auto* k) { FlipSmallIntBits(32767, k); }), "FF FF"},
      {Encoded(2, [](auto* k) { FlipWordBits(0x1234, k); }), "12 34"},
      {Encoded(8, [](auto* k) { FlipLargeIntBits(-1, k); }), "7F FF FF FF FF FF FF FF"},
      {Encoded(8, [](auto* k) { FlipCurrencyBits(10000, k); }), "80 00 00 00 00 00 27 10"},
      {Encoded(8, [](auto* k) { FlipCurrencyBits(-10000, k); }), "7F FF FF FF FF FF D8 F0"},
      {Encoded(8, [](auto* k) { FlipFloatBits(0.0, k); }), "80 00 00 00 00 00 00 00"},
      {Encoded(8, [](auto* k) { FlipFloatBits(-0.0, k); }), "80 00 00 00 00 00 00 00"},
      {Encoded(8, [](auto* k) { FlipFloatBits(0.5, k); }), "BF E0 00 00 00 00 00 00"},
      {Encoded(8, [](auto* k) { FlipFloatBits(1.0, k); }), "BF F0 00 00 00 00 00 00"},
      {Encoded(8, [](auto* k) { FlipFloatBits(2.5, k); }), "C0 04 00 00 00 00 00 00"},
      {Encoded(8, [](auto* k) { FlipFloatBits(-1.0, k); }), "40 0F FF FF FF FF FF FF"},
      {Encoded(8, [](auto* k) { FlipFloatBits(-2.5, k); }), "3F FB FF FF FF FF FF FF"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].key, Hex(cases[i].expected)) << "case " << i;
  }
  // FlipBuffer works in place and complements each byte, so 80 becomes 7F and 01 becomes FE.
  Key flipped = Hex("80 00 00 01");
  FlipBuffer(flipped.data(), 4);
  EXPECT_EQ(flipped, Hex("7F FF FF FE"));
}

// Encodes every value, sorts the keys with memcmp (optionally flipped for descending) and checks that the values
// come out in numeric order.
template <typename T, typename Encode>
void ExpectKeyOrderIsValueOrder(std::vector<T> values, std::size_t width, Encode encode, bool descending) {
  // Each key travels with the value it came from, so that after sorting by key alone the values
  // can be checked without decoding anything.
  std::vector<std::pair<Key, T>> keyed;
  for (T v : values) {
    Key key(width);
    encode(v, key.data());
    if (descending) {
      // Complementing the bytes reverses their unsigned order, which lets the same ascending
      // memcmp below produce a descending sequence of values.
      FlipBuffer(key.data(), static_cast<std::uint8_t>(width));
    }
    keyed.emplace_back(key, v);
  }
  // The comparator must look at the key and not at the value, or the later check would prove
  // nothing. Equal keys, such as those of 0.0 and -0.0, keep their input order.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return std::memcmp(a.first.data(), b.first.data(), width) < 0;
  });
  // Comparing neighbours is enough to prove the whole order. Ties are accepted because the inputs
  // may contain duplicates. A failed ASSERT leaves this helper but not the calling test, which
  // goes on with the next type.
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const T prev = keyed[i - 1].second;
    const T cur = keyed[i].second;
    if (descending) {
      ASSERT_GE(prev, cur) << "at " << i;
    } else {
      ASSERT_LE(prev, cur) << "at " << i;
    }
  }
}

TEST(KeyEncoding, MemcmpOrderOfRandomKeysIsNumericOrderAscendingAndDescending) {
  // The fixed seed makes a failing run repeatable. The hand-written entries in the lists below
  // cover the ends of each range and the steps around zero, which random draws would seldom hit.
  std::mt19937_64 rng(20240611);
  std::vector<std::int32_t> ints = {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()};
  std::vector<std::int32_t> dates;  // day numbers, as dates and times are keyed
  std::vector<std::int16_t> smalls = {0, -1, 1, -32768, 32767};
  std::vector<std::uint16_t> words = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
  std::vector<std::int64_t> currencies = {0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max()};
  std::vector<double> floats = {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                -2.5, -1.0, 0.5, 1.0, 2.5};
  for (int i = 0; i < 2000; ++i) {
    ints.push_back(static_cast<std::int32_t>(rng()));
    // The remainder is 0 to 3652058, so adding 1 gives day numbers from 1 to 3652059, all
    // positive.
    dates.push_back(static_cast<std::int32_t>(rng() % 3652059) + 1);
    smalls.push_back(static_cast<std::int16_t>(rng()));
    words.push_back(static_cast<std::uint16_t>(rng()));
    // Shifting right by 0 to 59 bits spreads the magnitudes. Without the shift nearly every draw
    // would be huge, and differences confined to the low bytes would hardly be tested.
    currencies.push_back(static_cast<std::int64_t>(rng()) >> (rng() % 60));
    double f = std::bit_cast<double>(rng());
    // A NaN compares false with everything, so it has no place in a numeric order and would fail
    // the neighbour check whatever its key.
    if (!std::isnan(f)) {
      floats.push_back(f);
    }
    // A 32-bit integer has a magnitude of at most 2^31, so the product is at most 2^-1039, well
    // below the smallest normal double, 2^-1022. Random bit patterns alone would seldom land
    // there.
    floats.push_back(std::ldexp(static_cast<double>(static_cast<std::int32_t>(rng())), -1070));  // denormals
    floats.push_back(static_cast<double>(static_cast<std::int32_t>(rng())) / 1000.0);
  }
  // The trace names the direction in failure messages, which the helper's own messages do not.
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    ExpectKeyOrderIsValueOrder(ints, 4, FlipIntegerBits, descending);
    ExpectKeyOrderIsValueOrder(dates, 4, FlipIntegerBits, descending);
    ExpectKeyOrderIsValueOrder(smalls, 2, FlipSmallIntBits, descending);
    ExpectKeyOrderIsValueOrder(words, 2, FlipWordBits, descending);
    ExpectKeyOrderIsValueOrder(currencies, 8, FlipCurrencyBits, descending);
    ExpectKeyOrderIsValueOrder(currencies, 8, FlipLargeIntBits, descending);
    ExpectKeyOrderIsValueOrder(floats, 8, FlipFloatBits, descending);
  }
}

// Two's complement has no positive counterpart for the lowest value: 2147483648 does not fit in 32
// bits, so negating -2147483648 must give the same value back. Code that relies on the sign having
// changed has to allow for this.
TEST(KeyEncoding, SignFlipsWrapAtTheMostNegativeValue) {
  EXPECT_EQ(FlipIntegerSign(5), -5);
  EXPECT_EQ(FlipIntegerSign(-5), 5);
  EXPECT_EQ(FlipIntegerSign(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(FlipCurrencySign(10000), -10000);
  EXPECT_EQ(FlipCurrencySign(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
}

TEST(CompareBytes, OrdersUnsignedBytesAndHonoursDescendingAndNull) {
  const std::uint8_t a[] = {0x01, 0x02};
  const std::uint8_t b[] = {0x01, 0x03};
  const std::uint8_t high[] = {0xFF, 0x00};
  EXPECT_EQ(CompareBytes(a, b, 2, false), -1);
  EXPECT_EQ(CompareBytes(a, b, 2, true), 1);
  EXPECT_EQ(CompareBytes(b, a, 2, false), 1);
  // The arrays differ in their second byte, so a length of 1 must see them as equal; a length of 0
  // compares nothing.
  EXPECT_EQ(CompareBytes(a, b, 1, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
  EXPECT_EQ(CompareBytes(high, a, 2, false), 1);  // 0xFF is above 0x01: unsigned
  // A null first argument gives 1 before length or direction count: the next case has zero length
  // and asks for descending order, yet the answer is still 1 and not 0 or -1.
  EXPECT_EQ(CompareBytes(nullptr, a, 2, false), 1);
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 0, true), 1);
}

// The word-wise comparison orders every length from 0 to 24 bytes as memcmp does: keys that differ in one byte at each
// position (by one, across 0x7F/0x80, from 0x00 to 0xFF), the bytes after it ordered the other way round (so that a
// comparison reading a later word first, or an overlapping last word wrongly, answers the wrong way), and equal keys.
// Each key sits one byte into its buffer, so that no word is read aligned.
TEST(CompareBytes, WordWiseComparisonOrdersEveryLengthAsBytes) {
  // memcmp promises just the sign of its result, whereas CompareKeyBytes is expected to return
  // exactly -1, 0 or 1, so the reference is reduced to the same three values.
  const auto sign = [](int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); };
  const std::pair<std::uint8_t, std::uint8_t> pairs[] = {{0x30, 0x31}, {0x7F, 0x80}, {0x00, 0xFF}};
  for (std::size_t length = 0; length <= 24; ++length) {
    // One byte more than the length leaves room for the keys to start at index 1, which is why the
    // accesses below add 1.
    std::vector<std::uint8_t> low(length + 1), high(length + 1);
    for (std::size_t i = 0; i <= length; ++i) low[i] = high[i] = static_cast<std::uint8_t>(0x41 + i);
    EXPECT_EQ(CompareKeyBytes(low.data() + 1, high.data() + 1, length), 0) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& [below, above] : pairs) {
        std::vector<std::uint8_t> a = low, b = high;
        a[1 + at] = below;
        b[1 + at] = above;
        for (std::size_t after = at + 1; after < length; ++after) {
          a[1 + after] = 0xFF;
          b[1 + after] = 0x00;
        }
        const int bytes = sign(std::memcmp(a.data() + 1, b.data() + 1, length));
        // Confirms the test data before using it: if a did not sort below b, the expectations that
        // follow would be meaningless.
        ASSERT_EQ(bytes, -1);
        EXPECT_EQ(CompareKeyBytes(a.data() + 1, b.data() + 1, length), -1) << length << " at " << at;
        EXPECT_EQ(CompareKeyBytes(b.data() + 1, a.data() + 1, length), 1) << length << " at " << at;
        // With the length cut to the bytes before the difference the keys are equal, so a
        // comparison that reads past its length is caught here.
        EXPECT_EQ(CompareKeyBytes(a.data() + 1, b.data() + 1, at), 0) << length << " at " << at;
      }
    }
  }
}

TEST(KeyCompressionCounts, CountAndCapAt254) {
  std::vector<std::uint8_t> k1(300, 0x41);
  std::vector<std::uint8_t> k2(300, 0x41);
  // Although 300 bytes match, the count stops at 254; the shorter calls are bounded by the length
  // passed in.
  EXPECT_EQ(GetDuplicateCount(k1.data(), k2.data(), 300), 254);
  EXPECT_EQ(GetDuplicateCount(k1.data(), k2.data(), 10), 10);
  EXPECT_EQ(GetDuplicateCount(k1.data(), k2.data(), 0), 0);
  const std::uint8_t x[] = {0x41, 0x42, 0x43};
  const std::uint8_t y[] = {0x41, 0x42, 0x44};
  // The count covers the common prefix: 41 and 42 match, 43 against 44 ends it at 2.
  EXPECT_EQ(GetDuplicateCount(x, y, 3), 2);

  const std::uint8_t trailing[] = {0x41, 0x00, 0x00};
  // The pointer names the last byte of the key and the count walks backwards from there, so the
  // length limits how far back it may read. Here two zeros are passed before 41 stops it.
  EXPECT_EQ(GetTrailingCount(trailing + 2, 3), 2);
  const std::uint8_t zeros[] = {0x00, 0x00, 0x00};
  EXPECT_EQ(GetTrailingCount(zeros + 2, 2), 2);  // never reads before the given length
  std::vector<std::uint8_t> zeroKey(300, 0);
  EXPECT_EQ(GetTrailingCount(zeroKey.data() + 299, 300), 254);
  EXPECT_EQ(GetTrailingCount(zeroKey.data() + 299, 0), 0);
}

TEST(KeyCompressionCounts, FillTrailWritesExactlyCountZeros) {
  // Two bytes more than the largest count tested, so that the byte after the zeros exists even for
  // 255.
  std::array<std::uint8_t, 257> buffer;
  for (int count : {0, 1, 255}) {
    buffer.fill(0xAA);
    FillTrail(buffer.data(), static_cast<std::uint8_t>(count));
    // The rest of the buffer holds 0xAA, so the number of zeros in the whole buffer is the number
    // written.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), count);
    EXPECT_EQ(buffer[static_cast<std::size_t>(count)], 0xAA);
  }
}

// Each pair given the smaller and the larger value, in both orders and twice the same.
template <class T>
void ExpectPair(T (*maximum)(T, T), T (*minimum)(T, T), T low, T high) {
  EXPECT_TRUE(maximum(low, high) == high);
  EXPECT_TRUE(maximum(high, low) == high);
  EXPECT_TRUE(minimum(low, high) == low);
  EXPECT_TRUE(minimum(high, low) == low);
  EXPECT_TRUE(maximum(low, low) == low);
  EXPECT_TRUE(minimum(high, high) == high);
}

TEST(TypedMaximumMinimum, PickTheLargerAndSmaller) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  ExpectPair(MaximumInteger, MinimumInteger, -3, 2);
  ExpectPair(MaximumLargeInt, MinimumLargeInt, std::numeric_limits<std::int64_t>::min(), std::int64_t{0});
  // The type has to be spelled out because the literals are int: deduction would find std::int16_t
  // from the functions and int from the values, and fail.
  ExpectPair<std::int16_t>(MaximumSmallInt, MinimumSmallInt, -4, -3);
  ExpectPair<std::uint16_t>(MaximumWord, MinimumWord, 1, 65535);
  // 200 would be -56 as a signed byte, so this pair fails if the bytes are compared as signed.
  ExpectPair<std::uint8_t>(MaximumByte, MinimumByte, 100, 200);
  ExpectPair<std::int64_t>(MaximumBCD, MinimumBCD, -10000, 5);
  // Two comps that a double cannot tell apart.
  ExpectPair(MaximumComp, MinimumComp, qv::Comp(kLargest - 1), qv::Comp(kLargest));
  ExpectPair(MaximumFloat, MinimumFloat, -0.25L, 0.5L);
}

} // namespace
} // namespace novrix
