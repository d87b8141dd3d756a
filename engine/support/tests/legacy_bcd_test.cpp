/*
 * Checks the conversions between numbers and an integer form whose last decimal digit tells how
 * many decimal places the digits before it have. Doubles and currencies are encoded and decoded
 * against the same tables, so both routes must agree. The remaining tests cover precision beyond a
 * double, rounding to currency and input that the form cannot hold.
 */
#include "engine/support/legacy_bcd.h"

#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

// The value is scaled by its places, rounded and followed by the places digit: 12.5 with 2 places
// is 1250, then 12502. The sign belongs to the whole number, giving -12502. A value that rounds to
// zero loses its sign, so -0.001 with 2 places is plain 2.
TEST(LegacyBcd, EncodesDigitsFollowedByThePlaces) {
  struct Case {
    double value;
    int decimals;
    std::int64_t expected;
  };
  const Case cases[] = {
      {12.5, 2, 12502}, {-12.5, 2, -12502}, {7, 0, 70},    {0.07, 2, 72},
      {0, 3, 3},          {-0.001, 2, 2}, {123456.789, 9, 1234567890000009},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToComp(c.value, static_cast<std::uint8_t>(c.decimals)).Value(), c.expected) << c.value;
    // A currency holds four decimal places, so the case with nine goes through the double
    // conversion alone.
    if (c.decimals <= 4) {
      EXPECT_EQ(CurrToComp(Currency::FromExtended(c.value), static_cast<std::uint8_t>(c.decimals)).Value(), c.expected)
          << c.value;
    }
  }
}

TEST(LegacyBcd, CurrencyKeepsAllItsDigits) {
  // 18 digits: more than a double holds
  EXPECT_EQ(CurrToComp(Currency::FromUnits(123456789012345678), 4).Value(), 1234567890123456784);
}

// The last digit is split off first: 1234567 is 123456 with 7 places, or 0.0123456. A lone digit
// such as 5 or -9 has nothing in front of it and decodes to 0.
TEST(LegacyBcd, DecodesThePlacesDigit) {
  struct Case {
    std::int64_t number;
    double value;
  };
  const Case cases[] = {{12502, 12.5}, {-12502, -12.5}, {72, 0.07}, {5, 0}, {70, 7}, {0, 0}, {-9, 0}, {1234567, 0.0123456}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(CompToFloat(Comp(c.number)), c.value) << c.number;
    EXPECT_EQ(CompToCurr(Comp(c.number)), Currency::FromExtended(c.value)) << c.number;
  }
  EXPECT_EQ(CompToCurr(Comp(123456)).Units(), 123); // 0.012345 to four places
  // The last digit of -9223372036854775808 is 8, leaving -922337203685477580 with 8 places. In
  // units of a ten-thousandth that is -92233720368547.758, which rounds to ...548.
  EXPECT_EQ(CompToCurr(Comp(std::numeric_limits<std::int64_t>::min())).Units(), -92233720368548); // 8 places
}

// Ten places do not fit in the single places digit, and 1e20 with 2 places would need about 1e23,
// beyond a 64-bit integer.
TEST(LegacyBcd, RejectsWhatTheFormCannotHold) {
  EXPECT_THROW(FloatToComp(1, 10), qv::EConvertError);
  EXPECT_THROW(CurrToComp(Currency::FromInt(1), 10), qv::EConvertError);
  EXPECT_THROW(FloatToComp(1e20, 2), qv::EConvertError);
  EXPECT_THROW(FloatToComp(std::numeric_limits<double>::quiet_NaN(), 2), qv::EConvertError);
}

} // namespace
} // namespace novrix
