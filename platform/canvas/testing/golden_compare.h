// Golden pictures for any test executable: a surface compared pixel for pixel with DIR/NAME.png.
//
// Only pictures drawn with the fixed text engine are machine-independent, so the comparison fails while another
// engine is installed. With QV_UPDATE_GOLDEN=1 the picture becomes the new golden and the comparison passes (look at
// it before committing it). With QV_GOLDEN_OUT=DIR every compared picture is kept there as NAME.actual.png beside a
// copy of its golden, NAME.expected.png; on a mismatch NAME.actual.png and NAME.diff.png (CompareImages' diff
// picture) are written to QV_GOLDEN_OUT, or beside the test binary when it is not set, and the failure names the
// count and the box of the differing pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/canvas/image_compare.h"
#include "platform/canvas/surface.h"
#include "platform/canvas/text_engine.h"

namespace qv::testing {

namespace golden_detail {

inline bool UpdateRequested() {
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

// QV_GOLDEN_OUT when set, else the test binary's folder; created when missing.
inline std::filesystem::path OutputFolder(bool& keepAll) {
  const char* out = std::getenv("QV_GOLDEN_OUT");
  keepAll = out != nullptr && *out != '\0';
  std::filesystem::path dir = keepAll ? std::filesystem::path(out)
                                      : std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::filesystem::create_directories(dir);
  return dir;
}

} // namespace golden_detail

inline ::testing::AssertionResult MatchesGoldenFile(const TSurface& actual, const std::filesystem::path& goldenDir,
                                                    const std::string& name) {
  if (dynamic_cast<TFixedTextEngine*>(&GetTextEngine()) == nullptr) {
    return ::testing::AssertionFailure() << name << ": a golden picture needs the fixed text engine";
  }
  const std::filesystem::path golden = goldenDir / (name + ".png");
  if (golden_detail::UpdateRequested()) {
    actual.SavePng(golden.string());
    return ::testing::AssertionSuccess();
  }
  if (!std::filesystem::exists(golden)) {
    return ::testing::AssertionFailure() << "no golden picture " << golden << " (QV_UPDATE_GOLDEN=1 writes it)";
  }
  const std::shared_ptr<TSurface> expected = TSurface::LoadPng(golden.string());
  const TImageDifference difference = CompareImages(actual, *expected);
  bool keepAll = false;
  const std::filesystem::path out = golden_detail::OutputFolder(keepAll);
  if (keepAll || !difference.Same()) actual.SavePng((out / (name + ".actual.png")).string());
  if (keepAll) expected->SavePng((out / (name + ".expected.png")).string());
  std::filesystem::remove(out / (name + ".diff.png"));
  if (difference.Same()) return ::testing::AssertionSuccess();
  difference.Diff->SavePng((out / (name + ".diff.png")).string());
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << name << ": ";
  if (difference.SizeDiffers) {
    failure << "size " << actual.Width() << "x" << actual.Height() << ", golden " << expected->Width() << "x"
            << expected->Height() << "; ";
  }
  const TRect& box = difference.Box;
  return failure << difference.Count << " pixels differ in (" << box.Left << ", " << box.Top << ") .. ("
                 << box.Right - 1 << ", " << box.Bottom - 1 << "); see " << (out / (name + ".diff.png")).string();
}

} // namespace qv::testing
