#include "platform/canvas/region.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

using Spans = std::vector<std::pair<int, int>>;  // sorted, disjoint, non-touching [left, right) pieces

// The horizontal pieces a region covers over the band [y0, y1), which lies inside one of its bands.
Spans SpansAt(const std::vector<TRect>& rects, int y0) {
  Spans s;
  for (const TRect& r : rects)
    if (r.Top <= y0 && y0 < r.Bottom) s.emplace_back(r.Left, r.Right);
  return s;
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

Spans CombineSpans(const Spans& a, const Spans& b, RegionOp op) {
  std::vector<int> xs;
  for (auto [l, r] : a) xs.insert(xs.end(), {l, r});
  for (auto [l, r] : b) xs.insert(xs.end(), {l, r});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  auto covers = [](const Spans& s, int x) {
    return std::any_of(s.begin(), s.end(), [x](auto p) { return p.first <= x && x < p.second; });
  };
  Spans out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    if (!Keep(covers(a, xs[i]), covers(b, xs[i]), op)) continue;
    if (!out.empty() && out.back().second == xs[i])
      out.back().second = xs[i + 1];
    else
      out.emplace_back(xs[i], xs[i + 1]);
  }
  return out;
}

} // namespace

TRegion::TRegion(const TRect& r) {
  if (!r.IsEmpty()) rects_.push_back(r);
}

TRegion TRegion::Combine(const TRegion& a, const TRegion& b, RegionOp op) {
  if (op == RegionOp::Copy) return a;
  std::vector<int> ys;
  for (const TRect& r : a.rects_) ys.insert(ys.end(), {r.Top, r.Bottom});
  for (const TRect& r : b.rects_) ys.insert(ys.end(), {r.Top, r.Bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  TRegion out;
  Spans previous;
  std::size_t previousStart = 0;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    const int y0 = ys[i], y1 = ys[i + 1];
    Spans spans = CombineSpans(SpansAt(a.rects_, y0), SpansAt(b.rects_, y0), op);
    const bool continues = !out.rects_.empty() && out.rects_.back().Bottom == y0 && spans == previous;
    if (continues && !spans.empty()) {
      for (std::size_t k = previousStart; k < out.rects_.size(); ++k) out.rects_[k].Bottom = y1;
      continue;
    }
    previousStart = out.rects_.size();
    for (auto [l, r] : spans) out.rects_.push_back({l, y0, r, y1});
    previous = std::move(spans);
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
