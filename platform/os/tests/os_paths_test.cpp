/*
 * Checks that paths use POSIX separators, and that ConvertSlashes rewrites backslashes in place
 * without touching letter case.
 */
#include "platform/os/os_paths.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OSPaths, SeparatorsAndConvertSlashes) {
  EXPECT_EQ(OSBackSlash(), "/");
  EXPECT_EQ(OSForwardSlash(), "/");
  EXPECT_EQ(OSColon(), ":");
  EXPECT_EQ(OSExtSeparator(), ".");
  String name = "db\\Quorvel\\qvlog.DAT";
  ConvertSlashes(name);
  EXPECT_EQ(name, "db/Quorvel/qvlog.DAT");
}

} // namespace
} // namespace qv
