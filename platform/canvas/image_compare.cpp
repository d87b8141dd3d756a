/*
 * Walks two pictures over their combined area, counting and boxing the pixels that differ while
 * painting a marked copy of the expected one.
 */
#include "platform/canvas/image_compare.h"

#include <algorithm>

namespace qv {

std::uint32_t FadedPixel(std::uint32_t pixel) {
  std::uint32_t faded = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t channel = (pixel >> shift) & 0xFFu;
    // Channel 0 gives 255 - 63 = 192 and 255 stays 255, so no faded pixel can equal the red mark.
    // Alpha is dropped.
    faded |= (255u - (255u - channel) / 4u) << shift;
  }
  return faded;
}

namespace {

bool Inside(const TSurface& s, int x, int y) { return x < s.Width() && y < s.Height(); }

} // namespace

TImageDifference CompareImages(const TSurface& actual, const TSurface& expected) {
  TImageDifference result;
  const int width = std::max(actual.Width(), expected.Width());
  const int height = std::max(actual.Height(), expected.Height());
  result.SizeDiffers = actual.Width() != expected.Width() || actual.Height() != expected.Height();
  result.Diff = std::make_shared<TSurface>(width, height, false, 0xFFFFFFFFu);
  // Starts inside out so that the first difference sets each edge: a lone one at (3, 5) gives {3,
  // 5, 4, 6}.
  int left = width, top = height, right = 0, bottom = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inActual = Inside(actual, x, y), inExpected = Inside(expected, x, y);
      if (inExpected) result.Diff->SetPixel(x, y, FadedPixel(expected.Pixel(x, y)));
      // Compares the whole pixel value, so a difference in alpha alone counts.
      if (inActual && inExpected && actual.Pixel(x, y) == expected.Pixel(x, y)) continue;
      ++result.Count;
      result.Diff->SetPixel(x, y, kDiffMarkPixel);
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  if (result.Count > 0) result.Box = {left, top, right, bottom};
  return result;
}

} // namespace qv
