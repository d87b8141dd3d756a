// The grid tests' golden pictures, kept in ui/grid/tests/golden: a window rendered with its frame, scroll bars and
// children, or a surface the test cut from the screen, compared as platform/canvas/testing/golden_compare.h says.
#pragma once

#include <string>

#include "platform/canvas/testing/golden_compare.h"
#include "platform/winsys/paint.h"

namespace qv::testing {

inline ::testing::AssertionResult MatchesGolden(const TSurface& actual, const std::string& name) {
  return MatchesGoldenFile(actual, QV_GRID_GOLDEN_DIR, name);
}

inline ::testing::AssertionResult MatchesGolden(HWND window, const std::string& name) {
  return MatchesGolden(*RenderWindow(window), name);
}

// The failure names the picture, so the test's line is not needed to find it.
inline void ExpectMatchesGolden(const TSurface& actual, const std::string& name) {
  EXPECT_TRUE(MatchesGolden(actual, name));
}
inline void ExpectMatchesGolden(HWND window, const std::string& name) { EXPECT_TRUE(MatchesGolden(window, name)); }

} // namespace qv::testing
