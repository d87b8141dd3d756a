/*
 * Checks the rounding, floor, power and bounds helpers, and the currency to BCD conversions,
 * against fixed expected results. Floating-point cases compare values directly or within a
 * tolerance, while currency cases compare raw integer units so that no floating-point error can
 * hide a wrong digit. The cases sit on ties, signs and the ends of the 64-bit range, where
 * rounding is easiest to break.
 */
#include "engine/support/rounding.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

// Units are ten-thousandths, so 25000 stands for 2.5 and 1000 for 0.1.
Currency Curr(std::int64_t units) { return Currency::FromUnits(units); }

TEST(RoundFloat, RoundsHalfAwayFromZero) {
  struct Case {
    Extended value;
    int decimals;
    Extended expected;
  };
  const Case cases[] = {
      {2.4L, 0, 2},      {2.5L, 0, 3},       {-2.5L, 0, -3},       {-2.4L, 0, -2},   {1.2345L, 2, 1.23L},
      {0, 3, 0},         {1.5L, 0, 2},       {-1.0625L, 3, -1.063L}, {123.456L, 1, 123.5L},
  };
  for (const auto& c : cases) {
    // Results such as 1.23 have no exact binary form, hence the tolerance. The tie -1.0625 is
    // exact in binary, so it does test rounding away from zero.
    EXPECT_NEAR(static_cast<double>(RoundFloat(c.value, static_cast<std::uint8_t>(c.decimals))),
                static_cast<double>(c.expected), 1e-12)
        << static_cast<double>(c.value) << " to " << c.decimals;
  }
}

TEST(RoundFloat, KeepsNonFiniteValues) {
  EXPECT_TRUE(std::isnan(RoundFloat(std::numeric_limits<Extended>::quiet_NaN(), 2)));
  EXPECT_EQ(RoundFloat(std::numeric_limits<Extended>::infinity(), 0), std::numeric_limits<Extended>::infinity());
}

// The exponent comes first: PowerFloat(3, 2) is 2 cubed, 8. FloorFloat drops the fraction towards
// zero, so -2.7 gives -2, not -3.
TEST(PowerFloat, ZeroOneAndRepeatedProducts) {
  EXPECT_EQ(PowerFloat(0, 0), 1);
  EXPECT_EQ(PowerFloat(0, 7), 1);
  EXPECT_EQ(PowerFloat(5, 0), 0);
  EXPECT_EQ(PowerFloat(1, 3.5L), 3.5L);
  EXPECT_EQ(PowerFloat(3, 2), 8);
  EXPECT_EQ(FloorFloat(-2.7L), -2);
  EXPECT_EQ(FloorFloat(2.7L), 2);
}

TEST(RoundCurr, RoundsHalfAwayFromZeroAndCapsAtFourPlaces) {
  struct Case {
    std::int64_t units;
    int decimals;
    std::int64_t expected;
  };
  // Places above four act as four, so 12345 units at 7 places stay as they are. In the last row
  // the units end in 5808 and round up to a multiple of 10000 that still fits.
  const Case cases[] = {
      {25000, 0, 30000},  {-25000, 0, -30000}, {24999, 0, 20000},  {12345, 2, 12300},  {12345, 7, 12345},
      {12345, 3, 12350},  {-12345, 3, -12350}, {0, 2, 0},          {10050, 2, 10100},  {-10049, 2, -10000},
      // the largest values round without overflowing on the way
      {std::numeric_limits<std::int64_t>::max() - 9999, 0, std::numeric_limits<std::int64_t>::max() - 5807},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundCurr(Curr(c.units), static_cast<std::uint8_t>(c.decimals)).Units(), c.expected)
        << c.units << " to " << c.decimals;
  }
}

TEST(RoundCurr, RaisesWhenTheRoundedValueLeavesTheRange) {
  // Max ends in 5807 units, so rounding to whole numbers would go up past the 64-bit limit; Min
  // fails the same way downwards.
  EXPECT_THROW(RoundCurr(Currency::Max(), 0), qv::EOverflow);
  EXPECT_THROW(RoundCurr(Currency::Min(), 0), qv::EOverflow);
}

TEST(PowerCurr, PowersOfOneTenthStopAtFourPlaces) {
  const Currency tenth = Curr(1000);
  EXPECT_EQ(PowerCurr(0, tenth).Units(), 10000);
  EXPECT_EQ(PowerCurr(1, tenth).Units(), 1000);
  EXPECT_EQ(PowerCurr(2, tenth).Units(), 100);
  EXPECT_EQ(PowerCurr(4, tenth).Units(), 1);
  // 0.1 to the fifth is 0.00001, a tenth of the smallest unit, so it becomes zero.
  EXPECT_EQ(PowerCurr(5, tenth).Units(), 0);
  EXPECT_EQ(FloorCurr(Curr(-27000)).Units(), -20000);
  EXPECT_EQ(FloorCurr(Curr(29999)).Units(), 20000);
}

TEST(WithinBounds, IncludesBothEnds) {
  EXPECT_TRUE(WithinBounds(5, 5, 5));
  EXPECT_FALSE(WithinBounds(6, 5, 5));
  EXPECT_FALSE(WithinBounds(4, 5, 6));
  EXPECT_TRUE(WithinBounds(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), 0));
}

TEST(MakeBCDDisplayFormat, AppendsOneZeroPerPlace) {
  EXPECT_EQ(MakeBCDDisplayFormat(0), "##############0");
  EXPECT_EQ(MakeBCDDisplayFormat(2), "##############0.00");
}

TEST(CurrencyAndBcd, ConvertWithTheTargetPlaces) {
  const qv::TBcd bcd = qv::CurrToTBCD(Curr(25000), 2);
  EXPECT_EQ(qv::BcdToStr(bcd), "2.5");
  // The low six bits hold the decimal places; they stay 2 although the printed text drops the
  // trailing zero.
  EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, 2);
  EXPECT_EQ(qv::TBCDToCurr(qv::TBcd{}).Units(), 0);
}

} // namespace
} // namespace novrix
