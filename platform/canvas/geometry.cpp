/*
 * Computes overlaps, unions and moved or resized copies of rectangles, saturating coordinates at
 * the int limits.
 */
#include "platform/canvas/geometry.h"

#include <algorithm>

namespace qv {

TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  // Rectangles apart give crossed edges: Left 20 with Right 10 becomes all zeros.
  return r.IsEmpty() ? TRect{} : r;
}

TRect UnionRect(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? TRect{} : b;
  if (b.IsEmpty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

TRect OffsetRect(const TRect& r, int dx, int dy) {
  return {AddClamped(r.Left, dx), AddClamped(r.Top, dy), AddClamped(r.Right, dx), AddClamped(r.Bottom, dy)};
}

TRect InflateRect(const TRect& r, int dx, int dy) {
  // Negating in 64 bits keeps the lowest int from overflowing before the clamp.
  return {AddClamped(r.Left, -std::int64_t{dx}), AddClamped(r.Top, -std::int64_t{dy}), AddClamped(r.Right, dx),
          AddClamped(r.Bottom, dy)};
}

} // namespace qv
