// Helpers of the drawing tests: a memory DC over a fresh bitmap, pixel probes and PNG dumps for reviewers.
#pragma once

#include <memory>
#include <string>

#include "platform/canvas/dc.h"

namespace qv::test {

struct Canvas {
  std::shared_ptr<TSurface> bitmap;
  std::unique_ptr<TDeviceContext> dc;

  Canvas(int width, int height, TColor fill = clWhite)
      : bitmap(std::make_shared<TSurface>(width, height, false, ColorToPixel(fill))),
        dc(TDeviceContext::CreateCompatible()) {
    dc->SelectObject(bitmap);
  }
  TColor At(int x, int y) const { return PixelToColor(bitmap->Pixel(x, y)); }
  // Counts the pixels of colour c inside r.
  int Count(const TRect& r, TColor c) const {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) n += At(x, y) == c;
    return n;
  }
  // Writes the picture beside the test binary when QV_CANVAS_PNG_DIR is set, for a reviewer's eyes.
  void Dump(const std::string& name) const;
};

} // namespace qv::test
