// Comparing a window the program showed in two runs (headless and under X): where it is centred may differ with the
// desktops' work areas, so the first window of each dump is found and its own pixels compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/canvas/geometry.h"
#include "platform/canvas/surface.h"

namespace qv::testing {

// The first window line's rectangle of a dump: the window on top; empty when the dump has none.
inline TRect TopWindowRect(const std::string& dump) {
  TRect r;
  const std::size_t at = dump.find(" rect=");
  if (at == std::string::npos || std::sscanf(dump.c_str() + at, " rect=%d,%d,%d,%d", &r.Left, &r.Top, &r.Right,
                                             &r.Bottom) != 4) {
    return {};
  }
  return r;
}

// Whether the top windows of two dumps have the same size and the same pixels in their screen shots.
inline ::testing::AssertionResult SameTopWindow(const std::string& dumpA, const std::string& shotA,
                                                const std::string& dumpB, const std::string& shotB) {
  const TRect r = TopWindowRect(dumpA);
  const TRect rb = TopWindowRect(dumpB);
  if (r.Width() <= 0) return ::testing::AssertionFailure() << "no window in the first dump:\n" << dumpA;
  if (rb.Width() != r.Width() || rb.Height() != r.Height()) {
    return ::testing::AssertionFailure() << "sizes differ: " << r.Width() << "x" << r.Height() << " against "
                                         << rb.Width() << "x" << rb.Height();
  }
  const auto a = TSurface::LoadPng(shotA);
  const auto b = TSurface::LoadPng(shotB);
  if (!a || !b) return ::testing::AssertionFailure() << "a screen shot cannot be read";
  int differing = 0;
  for (int y = 0; y < r.Height(); ++y) {
    for (int x = 0; x < r.Width(); ++x) {
      differing += a->Pixel(r.Left + x, r.Top + y) != b->Pixel(rb.Left + x, rb.Top + y) ? 1 : 0;
    }
  }
  if (differing != 0) return ::testing::AssertionFailure() << differing << " pixels differ";
  return ::testing::AssertionSuccess();
}

} // namespace qv::testing
