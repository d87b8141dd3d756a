// Pixel-for-pixel comparison of two pictures, for golden-picture tests and the pngdiff tool.
//
// The comparison covers the union of both sizes: where one picture has no pixel, the pixel differs. The diff picture
// has that union size and shows every differing pixel in opaque red over a faded copy of the expected picture (white
// where the expected picture has no pixel), so a reviewer sees at once where the two part.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/canvas/geometry.h"
#include "platform/canvas/surface.h"

namespace qv {

struct TImageDifference {
  std::int64_t Count = 0;  // differing pixels
  TRect Box{};             // the smallest rectangle holding them; empty when Count is 0
  bool SizeDiffers = false;
  std::shared_ptr<TSurface> Diff;  // the diff picture

  bool Same() const { return Count == 0 && !SizeDiffers; }
};

inline constexpr std::uint32_t kDiffMarkPixel = 0xFFFF0000u;

// Compares `actual` with `expected`.
TImageDifference CompareImages(const TSurface& actual, const TSurface& expected);

// The faded form of a pixel in the diff picture: three quarters of the way to white, opaque.
std::uint32_t FadedPixel(std::uint32_t pixel);

} // namespace qv
