// The golden-picture comparison of the dialogs' tests: a window's part of the headless screen, compared pixel for
// pixel with app/dialogs/tests/golden/NAME.png. The texts are drawn by the fixed text engine, so the picture is the
// same on every machine. With QV_UPDATE_GOLDEN=1 the picture becomes the golden; on a mismatch it is written to
// $QV_GOLDEN_OUT (default: the working directory) as NAME.actual.png.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/canvas/surface.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"

namespace qv::testing {

inline ::testing::AssertionResult MatchesDialogGolden(HWND window, const std::string& name) {
  TRect r;
  GetWindowRect(window, r);
  const std::shared_ptr<TSurface> screen = TakeScreenshot();
  TSurface actual(r.Width(), r.Height());
  for (int y = 0; y < r.Height(); ++y) {
    for (int x = 0; x < r.Width(); ++x) actual.SetPixel(x, y, screen->Pixel(r.Left + x, r.Top + y));
  }
  const std::filesystem::path golden = std::filesystem::path(QV_DIALOGS_GOLDEN) / (name + ".png");
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    actual.SavePng(golden.string());
    return ::testing::AssertionSuccess();
  }
  if (!std::filesystem::exists(golden)) return ::testing::AssertionFailure() << "no golden picture " << golden;
  const std::shared_ptr<TSurface> expected = TSurface::LoadPng(golden.string());
  int differ = 0;
  if (expected->Width() == actual.Width() && expected->Height() == actual.Height()) {
    for (int y = 0; y < actual.Height(); ++y) {
      for (int x = 0; x < actual.Width(); ++x) differ += actual.Pixel(x, y) != expected->Pixel(x, y) ? 1 : 0;
    }
    if (differ == 0) return ::testing::AssertionSuccess();
  }
  const char* out = std::getenv("QV_GOLDEN_OUT");
  actual.SavePng(((out != nullptr ? std::filesystem::path(out) : std::filesystem::current_path()) /
                  (name + ".actual.png")).string());
  return ::testing::AssertionFailure() << name << ": " << actual.Width() << "x" << actual.Height() << ", golden "
                                       << expected->Width() << "x" << expected->Height() << ", " << differ
                                       << " pixels differ";
}

} // namespace qv::testing
