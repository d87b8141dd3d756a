/*
 * Checks that errors are caught through their base classes and that Message() and what() both
 * return the text given at the throw.
 */
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Exceptions, FamiliesAreCaughtByTheirBase) {
  try {
    throw EReadError("stream read error");
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "stream read error");
    EXPECT_STREQ(e.what(), "stream read error");
  }
  EXPECT_THROW(Abort(), EAbort);
  EXPECT_THROW(throw EConvertError("x"), Exception);
}

} // namespace
} // namespace qv
