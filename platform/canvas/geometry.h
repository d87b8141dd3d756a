// Points, sizes and rectangles of the drawing layer, in integer device or logical units.
//
// Plain values: no ownership, usable from any thread. A rectangle includes its left and top edges and excludes its
// right and bottom edges; it is empty when Right <= Left or Bottom <= Top. Arithmetic on coordinates saturates at the
// limits of int instead of overflowing: a rectangle moved or grown past them is cut there.
#pragma once

#include <cstdint>
#include <limits>

namespace qv {

// v cut to the range of int.
constexpr int ClampToInt(std::int64_t v) {
  return v < std::numeric_limits<int>::min()   ? std::numeric_limits<int>::min()
         : v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                               : static_cast<int>(v);
}
// a + b, saturating.
constexpr int AddClamped(int a, std::int64_t b) { return ClampToInt(a + b); }

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return ClampToInt(std::int64_t{Right} - Left); }
  int Height() const { return ClampToInt(std::int64_t{Bottom} - Top); }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Bounds(int left, int top, int width, int height) {
  return {left, top, AddClamped(left, width), AddClamped(top, height)};
}

// The common part of a and b; empty (all zero) when they do not overlap.
TRect IntersectRect(const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty operand is ignored.
TRect UnionRect(const TRect& a, const TRect& b);
TRect OffsetRect(const TRect& r, int dx, int dy);
// Grows by dx, dy on every side (shrinks for negative values).
TRect InflateRect(const TRect& r, int dx, int dy);

} // namespace qv
