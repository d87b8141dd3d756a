#include "platform/canvas/region.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

namespace qv {
namespace {

using Spans = std::vector<std::pair<int, int>>;  // sorted, disjoint, non-touching [left, right) pieces

// The rectangles of the band of `rects` that covers row y (none when no band does). `at` is where the search starts
// and is left at the first band not above y: rows asked in increasing order walk the rectangles once.
std::span<const TRect> BandAt(const std::vector<TRect>& rects, std::size_t& at, int y) {
  while (at < rects.size() && rects[at].Bottom <= y) ++at;
  std::size_t end = at;
  while (end < rects.size() && rects[end].Top <= y) ++end;
  return {rects.data() + at, end - at};
}

bool Keep(bool inA, bool inB, RegionOp op) {
  switch (op) {
    case RegionOp::And: return inA && inB;
    case RegionOp::Or: return inA || inB;
    case RegionOp::Xor: return inA != inB;
    case RegionOp::Diff: return inA && !inB;
    case RegionOp::Copy: return inA;
  }
  return false;
}

// Edge k of a band's pieces from the left (a left edge when k is even), or past every coordinate when there is none.
std::int64_t Edge(std::span<const TRect> band, std::size_t k) {
  if (k / 2 >= band.size()) return std::numeric_limits<std::int64_t>::max();
  const TRect& r = band[k / 2];
  return k % 2 == 0 ? r.Left : r.Right;
}

// The pieces of one row of a op b into `out`: one sweep over both bands' edges, left to right; inside a band when an
// odd number of its edges lie at or left of x.
void CombineBands(std::span<const TRect> a, std::span<const TRect> b, RegionOp op, Spans& out) {
  out.clear();
  std::size_t ka = 0, kb = 0;
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t x = std::min(Edge(a, 0), Edge(b, 0));
  while (x != kNone) {
    while (Edge(a, ka) == x) ++ka;
    while (Edge(b, kb) == x) ++kb;
    const std::int64_t next = std::min(Edge(a, ka), Edge(b, kb));
    if (next == kNone) return;
    if (Keep(ka % 2 == 1, kb % 2 == 1, op)) {
      if (!out.empty() && out.back().second == x)
        out.back().second = static_cast<int>(next);
      else
        out.emplace_back(static_cast<int>(x), static_cast<int>(next));
    }
    x = next;
  }
}

// Whether `outer` is one rectangle that holds all of the box `innerBox`.
bool HoldsAll(const std::vector<TRect>& outer, const TRect& innerBox) {
  return outer.size() == 1 && UnionRect(outer.front(), innerBox) == outer.front();
}

} // namespace

TRegion::TRegion(const TRect& r) {
  if (!r.IsEmpty()) rects_.push_back(r);
}

TRegion TRegion::Combine(const TRegion& a, const TRegion& b, RegionOp op) {
  if (op == RegionOp::Copy) return a;
  if (op == RegionOp::And && a.rects_.size() == 1 && b.rects_.size() == 1) {
    return TRegion(IntersectRect(a.rects_.front(), b.rects_.front()));
  }
  // Clipping mostly meets operands that miss each other or a rectangle that holds the other operand: the answer is
  // then one of them (both kept in bands already) or nothing, without the sweep.
  if (a.IsEmpty() || b.IsEmpty()) {
    if (op == RegionOp::And || (op == RegionOp::Diff && a.IsEmpty())) return {};
    return a.IsEmpty() ? b : a;
  }
  if (op == RegionOp::And || op == RegionOp::Diff) {
    const TRect boxA = a.BoundingBox(), boxB = b.BoundingBox();
    if (IntersectRect(boxA, boxB).IsEmpty()) return op == RegionOp::And ? TRegion{} : a;
    if (HoldsAll(b.rects_, boxA)) return op == RegionOp::And ? a : TRegion{};
    if (op == RegionOp::And && HoldsAll(a.rects_, boxB)) return b;
  }
  std::vector<int> ys;
  ys.reserve(2 * (a.rects_.size() + b.rects_.size()));
  for (const TRect& r : a.rects_) ys.insert(ys.end(), {r.Top, r.Bottom});
  for (const TRect& r : b.rects_) ys.insert(ys.end(), {r.Top, r.Bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  TRegion out;
  Spans spans, previous;
  std::size_t previousStart = 0, atA = 0, atB = 0;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    const int y0 = ys[i], y1 = ys[i + 1];
    CombineBands(BandAt(a.rects_, atA, y0), BandAt(b.rects_, atB, y0), op, spans);
    const bool continues = !out.rects_.empty() && out.rects_.back().Bottom == y0 && spans == previous;
    if (continues && !spans.empty()) {
      for (std::size_t k = previousStart; k < out.rects_.size(); ++k) out.rects_[k].Bottom = y1;
      continue;
    }
    previousStart = out.rects_.size();
    for (auto [l, r] : spans) out.rects_.push_back({l, y0, r, y1});
    std::swap(previous, spans);
  }
  return out;
}

void TRegion::Offset(int dx, int dy) {
  // A rectangle pushed against the limits of the coordinates loses what lies beyond them; bands stay in order.
  for (TRect& r : rects_) r = OffsetRect(r, dx, dy);
  std::erase_if(rects_, [](const TRect& r) { return r.IsEmpty(); });
}

TRect TRegion::BoundingBox() const {
  TRect box;
  for (const TRect& r : rects_) box = UnionRect(box, r);
  return box;
}

bool TRegion::Contains(int x, int y) const {
  return std::any_of(rects_.begin(), rects_.end(), [x, y](const TRect& r) { return r.Contains(x, y); });
}

bool TRegion::IntersectsRect(const TRect& rect) const {
  return std::any_of(rects_.begin(), rects_.end(), [&](const TRect& r) { return !IntersectRect(r, rect).IsEmpty(); });
}

RegionKind TRegion::Kind() const {
  if (rects_.empty()) return RegionKind::Null;
  return rects_.size() == 1 ? RegionKind::Simple : RegionKind::Complex;
}

RegionKind CombineRgn(TRegion& dest, const TRegion& a, const TRegion& b, RegionOp op) {
  dest = TRegion::Combine(a, b, op);
  return dest.Kind();
}

} // namespace qv
