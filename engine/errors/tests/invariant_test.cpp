#include "engine/errors/invariant.h"

#include <gtest/gtest.h>

namespace novrix {
namespace {

// Checks are on in the builds the tests run in: a broken one aborts naming its condition and place; a holding one
// evaluates its condition once and goes on.
TEST(InvariantDeathTest, ABrokenCheckAbortsWithItsConditionFileAndLine) {
#if defined(NDEBUG) && !defined(NOVRIX_CHECKS)
  GTEST_SKIP() << "checks are off in a release build";
#else
  int evaluations = 0;
  NOVRIX_CHECK(++evaluations == 1);
  EXPECT_EQ(evaluations, 1);
  const int entries = 3;
  EXPECT_DEATH(NOVRIX_CHECK(entries < 2), "NOVRIX_CHECK failed: entries < 2 at .*invariant_test.cpp:[0-9]+");
#endif
}

} // namespace
} // namespace novrix
