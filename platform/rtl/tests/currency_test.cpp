/*
 * Pins the arithmetic of the fixed-point currency type and the float-to-integer helpers, including
 * their limits. Results are compared as raw 64-bit units of one ten-thousandth, so no float
 * rounding can hide an error. The two groups round ties differently: currency away from zero,
 * Round to the even neighbour.
 */
#include "platform/rtl/currency.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Makes the tables short: C(15000) is 1.5.
Currency C(std::int64_t units) { return Currency::FromUnits(units); }

TEST(Currency, ProductsAndQuotientsRoundToFourPlacesAwayFromZero) {
  struct Case {
    Currency result;
    std::int64_t units;
  };
  // A product of units carries the scale twice: 5 * 5000 = 25000, divided by 10000, is 2.5 and
  // becomes 3, while 5 * 4999 gives 2.4995 and becomes 2. In the last case the unit product is
  // 10^20, beyond 64 bits, though the result fits, so the intermediate must be wider.
  const Case cases[] = {
      {Currency::FromInt(1) / Currency::FromInt(3), 3333},
      {Currency::FromInt(2) / Currency::FromInt(3), 6667},
      {Currency::FromInt(-2) / Currency::FromInt(3), -6667},
      {C(5) * C(5000), 3},       // 0.0005 * 0.5 = 0.00025: a tie, away from zero
      {C(-5) * C(5000), -3},
      {C(5) * C(4999), 2},
      {C(1) / std::int64_t{2}, 1}, // 0.0001 / 2: a tie
      {C(-1) / std::int64_t{2}, -1},
      {C(15000) * std::int64_t{3}, 45000},
      {C(15000) + C(-20000), -5000},
      {Currency::FromInt(1000000) * Currency::FromInt(1000000), 1'000'000'000'000LL * 10000},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result.Units(), cases[i].units) << i;
}

TEST(Currency, OverflowAndDivisionByZeroRaise) {
  const Currency max = Currency::Max();
  EXPECT_THROW(max + C(1), EOverflow);
  EXPECT_THROW(Currency::Min() - C(1), EOverflow);
  // The minimum has no positive counterpart in 64 bits.
  EXPECT_THROW(-Currency::Min(), EOverflow);
  EXPECT_THROW(max * Currency::FromInt(2), EOverflow);
  EXPECT_THROW(max * std::int64_t{-2}, EOverflow);
  EXPECT_THROW(max / C(1), EOverflow); // the quotient is 10,000 times the maximum
  // The largest whole amount is 922337203685477; one more exceeds the unit range.
  EXPECT_THROW(Currency::FromInt(922337203685478), EOverflow);
  EXPECT_THROW(C(1) / C(0), EZeroDivide);
  EXPECT_THROW(C(1) / std::int64_t{0}, EZeroDivide);
  EXPECT_EQ((max - C(1) + C(1)).Units(), std::numeric_limits<std::int64_t>::max());
}

TEST(Currency, FloatConversionsRound) {
  struct Case {
    Extended value;
    std::int64_t units;
  };
  const Case cases[] = {{1.5, 15000}, {0.00005L, 1}, {-0.00005L, -1}, {0.00004, 0}, {1.0 / 3, 3333},
                        {-922337203685477.0L, -9223372036854770000LL}};
  for (const Case& c : cases) EXPECT_EQ(Currency::FromExtended(c.value).Units(), c.units) << double(c.value);
  // NaN is an invalid operation, whereas infinity counts as a value that is too large.
  EXPECT_THROW(Currency::FromExtended(NAN), EInvalidOp);
  EXPECT_THROW(Currency::FromExtended(1e16), EOverflow);
  EXPECT_THROW(Currency::FromExtended(-INFINITY), EOverflow);
  EXPECT_EQ(C(15000).ToDouble(), 1.5);
  EXPECT_EQ(C(1).ToDouble(), 0.0001);
  EXPECT_EQ(Currency::Max().ToExtended(), 922337203685477.5807L);
}

TEST(Extended, IntegerConversionsFollowTheFpu) {
  struct Case {
    Extended value;
    std::int64_t trunc, round;
  };
  // Trunc cuts towards zero. Round sends 2.5 to 2 but 3.5 to 4, the even neighbours. The last
  // value lies half below the 64-bit maximum and needs the full precision of an 80-bit float.
  const Case cases[] = {{2.5, 2, 2}, {3.5, 3, 4}, {-2.5, -2, -2}, {-3.5, -3, -4}, {2.4, 2, 2}, {-2.6, -2, -3},
                        {9223372036854775807.0L - 0.5L, 9223372036854775806LL, 9223372036854775806LL}};
  for (const Case& c : cases) {
    EXPECT_EQ(Trunc(c.value), c.trunc) << double(c.value);
    EXPECT_EQ(Round(c.value), c.round) << double(c.value);
  }
  EXPECT_THROW(Trunc(NAN), EInvalidOp);
  // 2^63 is one above the highest 64-bit integer, while -2^63 is exactly the lowest and passes.
  EXPECT_THROW(Round(9223372036854775808.0L), EInvalidOp);
  EXPECT_EQ(Round(-9223372036854775808.0L), std::numeric_limits<std::int64_t>::min());
  // Both parts keep the sign, so Int and Frac add up to the value again.
  EXPECT_EQ(Int(-2.75L), -2.0L);
  EXPECT_EQ(Frac(-2.75L), -0.75L);
  EXPECT_EQ(Comp::FromExtended(12502.0L).Value(), 12502);
  EXPECT_EQ(Comp(-7).ToExtended(), -7.0L);
  EXPECT_THROW(Comp::FromExtended(1e19L), EInvalidOp);
}

} // namespace
} // namespace qv
