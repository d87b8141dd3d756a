/*
 * Checks how two pictures are compared and how a picture is held against its golden file.
 * CompareImages is tested on surfaces of one plain colour, so each difference comes from a pixel
 * set by the test or from unequal sizes. The golden tests run in a temporary folder and steer
 * MatchesGoldenFile through environment variables, then look at its message and at the files it
 * wrote. They need a golden written in update mode before a comparison can pass.
 */
#include "platform/canvas/image_compare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/canvas/testing/golden_compare.h"

namespace qv {
namespace {

// Pixels are 0xAARRGGBB, here all opaque.
constexpr std::uint32_t kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;

TEST(CompareImages, CountsBoxesAndMarksTheDifferingPixels) {
  TSurface expected(6, 4, false, kBlue);
  TSurface actual(6, 4, false, kBlue);
  EXPECT_TRUE(CompareImages(actual, expected).Same());
  actual.SetPixel(1, 2, kGreen);
  actual.SetPixel(4, 1, kGreen);
  const TImageDifference d = CompareImages(actual, expected);
  EXPECT_FALSE(d.Same());
  EXPECT_FALSE(d.SizeDiffers);
  EXPECT_EQ(d.Count, 2);
  // The box is the smallest half-open rectangle around both marks: columns 1 to 4 and rows 1 to 2.
  EXPECT_EQ(d.Box, (TRect{1, 1, 5, 3}));
  ASSERT_EQ(d.Diff->Width(), 6);
  ASSERT_EQ(d.Diff->Height(), 4);
  EXPECT_EQ(d.Diff->Pixel(1, 2), kDiffMarkPixel);
  EXPECT_EQ(d.Diff->Pixel(4, 1), kDiffMarkPixel);
  // The rest is the expected picture faded towards white: blue stays fully blue, red and green come up to 0xC0.
  EXPECT_EQ(d.Diff->Pixel(0, 0), 0xFFC0C0FFu);
  EXPECT_EQ(FadedPixel(0xFF000000u), 0xFFC0C0C0u);
  EXPECT_EQ(FadedPixel(kWhite), kWhite);
}

TEST(CompareImages, PixelsOutsideTheSmallerPictureDiffer) {
  struct Case {
    int actualWidth, actualHeight, expectedWidth, expectedHeight;
    std::int64_t count;
    TRect box;
  };
  // Both pictures are the same blue, so only pixels missing from one of them count. In the last
  // case the common 4 x 3 part leaves 20 - 12 = 8 pixels in an L shape, whose box is the whole
  // picture.
  const Case cases[] = {
      {5, 3, 4, 3, 3, {4, 0, 5, 3}},  // one column more
      {4, 3, 4, 5, 8, {0, 3, 4, 5}},  // two rows fewer
      {5, 4, 4, 3, 8, {0, 0, 5, 4}},  // both larger: the extra column and row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.actualWidth << "x" << c.actualHeight);
    TSurface actual(c.actualWidth, c.actualHeight, false, kBlue);
    TSurface expected(c.expectedWidth, c.expectedHeight, false, kBlue);
    const TImageDifference d = CompareImages(actual, expected);
    EXPECT_TRUE(d.SizeDiffers);
    EXPECT_EQ(d.Count, c.count);
    EXPECT_EQ(d.Box, c.box);
    // The diff takes the larger width and the larger height separately, so it holds every pixel of
    // either picture.
    EXPECT_EQ(d.Diff->Width(), std::max(c.actualWidth, c.expectedWidth));
    EXPECT_EQ(d.Diff->Height(), std::max(c.actualHeight, c.expectedHeight));
  }
  // Where only the actual picture has pixels, the diff picture has no faded expected pixel under the mark.
  const TImageDifference d = CompareImages(TSurface(2, 1, false, kBlue), TSurface(1, 1, false, kBlue));
  EXPECT_EQ(d.Diff->Pixel(1, 0), kDiffMarkPixel);
  EXPECT_EQ(d.Diff->Pixel(0, 0), FadedPixel(kBlue));
}

// The golden comparison writes the actual and diff pictures of a mismatch, and passes a match without writing any.
class GoldenFileTest : public ::testing::Test {
protected:
  // The process id keeps suites running in parallel out of each other's folder. Clearing
  // QV_UPDATE_GOLDEN matters because a value inherited from the shell would turn comparisons into
  // writes.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qv-golden-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "golden");
    setenv("QV_GOLDEN_OUT", (dir / "out").c_str(), 1);
    unsetenv("QV_UPDATE_GOLDEN");
  }
  // The environment belongs to the whole process, so the variable must not go on naming a deleted
  // folder in later tests.
  void TearDown() override {
    unsetenv("QV_GOLDEN_OUT");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  // As a fixture member it outlives the ScopedTextEngine in the test body that refers to it.
  TFixedTextEngine engine;
};

TEST_F(GoldenFileTest, MismatchWritesActualAndDiffAndUpdateWritesTheGolden) {
  ScopedTextEngine fixed(engine);
  TSurface picture(3, 3, false, kBlue);
  // Update mode creates the golden that the following comparisons read.
  setenv("QV_UPDATE_GOLDEN", "1", 1);
  EXPECT_TRUE(testing::MatchesGoldenFile(picture, dir / "golden", "square"));
  unsetenv("QV_UPDATE_GOLDEN");
  EXPECT_TRUE(testing::MatchesGoldenFile(picture, dir / "golden", "square"));
  // The expected picture is in the output folder by now; a match leaves out only the diff.
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "square.expected.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "square.diff.png"));

  picture.SetPixel(2, 1, kGreen);
  const ::testing::AssertionResult result = testing::MatchesGoldenFile(picture, dir / "golden", "square");
  EXPECT_FALSE(result);
  // The message names the last differing pixel inclusively, unlike the half-open Box, which would
  // end at (3, 2).
  EXPECT_NE(std::string(result.message()).find("1 pixels differ in (2, 1) .. (2, 1)"), std::string::npos)
      << result.message();
  EXPECT_EQ(TSurface::LoadPng((dir / "out" / "square.actual.png").string())->Pixel(2, 1), kGreen);
  EXPECT_EQ(TSurface::LoadPng((dir / "out" / "square.diff.png").string())->Pixel(2, 1), kDiffMarkPixel);

  // Outside update mode a missing golden is a failure, and the message says so.
  const ::testing::AssertionResult missing = testing::MatchesGoldenFile(picture, dir / "golden", "absent");
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("no golden picture"), std::string::npos);
}

TEST_F(GoldenFileTest, RefusesThePangoEngine) {
  ScopedTextEngine real(PangoTextEngine());
  const ::testing::AssertionResult result = testing::MatchesGoldenFile(TSurface(1, 1), dir / "golden", "square");
  EXPECT_FALSE(result);
  // This test's golden folder is empty as well, but the message must name the engine as the
  // reason.
  EXPECT_NE(std::string(result.message()).find("fixed text engine"), std::string::npos);
}

} // namespace
} // namespace qv
