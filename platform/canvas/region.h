// Regions: sets of pixels made of rectangles, as used for clipping and for XOR frames.
//
// A region is a value (copyable, no shared state). It keeps its rectangles in bands: sorted by top edge, then by left
// edge, never overlapping, rectangles of one band share their top and bottom, and neighbouring rectangles in a band
// do not touch. So two regions covering the same pixels compare equal. Any thread may use its own regions.
#pragma once

#include <vector>

#include "platform/canvas/geometry.h"

namespace qv {

enum class RegionOp { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };
enum class RegionKind { Error = 0, Null = 1, Simple = 2, Complex = 3 };

class TRegion {
public:
  TRegion() = default;
  explicit TRegion(const TRect& r);

  // a op b; Copy answers a.
  static TRegion Combine(const TRegion& a, const TRegion& b, RegionOp op);

  void Offset(int dx, int dy);
  TRect BoundingBox() const;
  bool Contains(int x, int y) const;
  bool IntersectsRect(const TRect& r) const;
  bool IsEmpty() const { return rects_.empty(); }
  RegionKind Kind() const;
  const std::vector<TRect>& Rects() const { return rects_; }

  friend bool operator==(const TRegion&, const TRegion&) = default;

private:
  std::vector<TRect> rects_;
};

// Creates a rectangular region (empty for an empty rectangle): the shape most callers need.
inline TRegion CreateRectRgn(int left, int top, int right, int bottom) { return TRegion(TRect{left, top, right, bottom}); }

// dest := a op b, answering the kind of the result.
RegionKind CombineRgn(TRegion& dest, const TRegion& a, const TRegion& b, RegionOp op);

} // namespace qv
