// Golden pictures of the grid tests: a rendered surface compared pixel for pixel with ui/grid/tests/golden/NAME.png.
// Only pictures drawn with the fixed text engine are machine-independent, so any other installed engine fails the
// comparison. With QV_UPDATE_GOLDEN=1 the picture becomes the new golden and the comparison passes; on a mismatch
// the actual picture is written to $QV_GOLDEN_OUT (default: the working directory) as NAME.actual.png.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/canvas/surface.h"
#include "platform/canvas/text_engine.h"

namespace qv::testing {

inline ::testing::AssertionResult MatchesGolden(const TSurface& actual, const std::string& name) {
  if (dynamic_cast<TFixedTextEngine*>(&GetTextEngine()) == nullptr) {
    return ::testing::AssertionFailure() << name << ": a golden picture needs the fixed text engine";
  }
  const std::filesystem::path golden = std::filesystem::path(QV_GRID_GOLDEN_DIR) / (name + ".png");
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    actual.SavePng(golden.string());
    return ::testing::AssertionSuccess();
  }
  if (!std::filesystem::exists(golden)) return ::testing::AssertionFailure() << "no golden picture " << golden;
  const std::shared_ptr<TSurface> expected = TSurface::LoadPng(golden.string());
  int count = 0;
  int left = actual.Width(), top = actual.Height(), right = -1, bottom = -1;
  const bool sameSize = expected->Width() == actual.Width() && expected->Height() == actual.Height();
  if (sameSize) {
    for (int y = 0; y < actual.Height(); ++y) {
      for (int x = 0; x < actual.Width(); ++x) {
        if (actual.Pixel(x, y) == expected->Pixel(x, y)) continue;
        ++count;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    if (count == 0) return ::testing::AssertionSuccess();
  }
  const char* out = std::getenv("QV_GOLDEN_OUT");
  const std::filesystem::path dir = out != nullptr ? std::filesystem::path(out) : std::filesystem::current_path();
  actual.SavePng((dir / (name + ".actual.png")).string());
  if (!sameSize) {
    return ::testing::AssertionFailure() << name << ": size " << actual.Width() << "x" << actual.Height()
                                         << ", golden " << expected->Width() << "x" << expected->Height();
  }
  return ::testing::AssertionFailure() << name << ": " << count << " pixels differ in (" << left << ", " << top
                                       << ") .. (" << right << ", " << bottom << ")";
}

} // namespace qv::testing
