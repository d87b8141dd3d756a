/*
 * Tables pin MulDiv(a, b, c) to a * b / c rounded to the nearest integer, with -1 as the answer
 * for a zero divisor and for a quotient outside int.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/rtl/muldiv.h"

namespace qv::testing {
namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroInEverySignCombination) {
  struct Case {
    int a, b, c, result;
  };
  // 10 * 3 / 4 is 7.5 and gives 8, while 7 / 3 is 2.33 and gives 2. The INT_MAX row needs a
  // product wider than int.
  const Case cases[] = {
      {10, 3, 4, 8},     {-10, 3, 4, -8},    {10, -3, 4, -8},    {10, 3, -4, -8},   {-10, -3, -4, -8},
      {5, 1, 2, 3},      {-5, 1, 2, -3},     {5, 1, -2, -3},     {-5, -1, -2, -3},  {7, 1, 3, 2},
      {-7, 1, 3, -2},    {8, 1, 3, 3},       {-8, 1, 3, -3},     {0, 5, 7, 0},      {12, 72, 96, 9},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  {INT_MIN, 1, 1, INT_MIN},                 {INT_MIN, 2, 2, INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(MulDiv, ZeroDivisorAndOverflowAnswerMinusOne) {
  EXPECT_EQ(MulDiv(5, 3, 0), -1);
  EXPECT_EQ(MulDiv(0, 0, 0), -1);
  EXPECT_EQ(MulDiv(INT_MAX, 2, 1), -1);
  // Negating INT_MIN gives 2^31, one above INT_MAX.
  EXPECT_EQ(MulDiv(INT_MIN, 1, -1), -1);
  EXPECT_EQ(MulDiv(INT_MIN, -1, 1), -1);
}

} // namespace
} // namespace qv::testing
