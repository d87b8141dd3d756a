#include "platform/canvas/region.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

bool InA(int x, int y) { return TRect{2, 2, 8, 8}.Contains(x, y) || TRect{10, 0, 12, 4}.Contains(x, y); }
bool InB(int x, int y) { return TRect{5, 5, 11, 11}.Contains(x, y); }

TEST(Region, CombinationsCoverExactlyTheExpectedPixels) {
  const TRegion a = TRegion::Combine(TRegion({2, 2, 8, 8}), TRegion({10, 0, 12, 4}), RegionOp::Or);
  const TRegion b({5, 5, 11, 11});
  struct Case {
    RegionOp op;
    bool (*expect)(bool, bool);
  };
  const Case cases[] = {
      {RegionOp::And, [](bool p, bool q) { return p && q; }}, {RegionOp::Or, [](bool p, bool q) { return p || q; }},
      {RegionOp::Xor, [](bool p, bool q) { return p != q; }}, {RegionOp::Diff, [](bool p, bool q) { return p && !q; }},
      {RegionOp::Copy, [](bool p, bool) { return p; }}};
  for (const Case& c : cases) {
    const TRegion r = TRegion::Combine(a, b, c.op);
    for (int y = -1; y < 13; ++y)
      for (int x = -1; x < 13; ++x)
        ASSERT_EQ(r.Contains(x, y), c.expect(InA(x, y), InB(x, y))) << "op " << int(c.op) << " at " << x << "," << y;
    for (std::size_t i = 0; i < r.Rects().size(); ++i)
      for (std::size_t j = i + 1; j < r.Rects().size(); ++j)
        EXPECT_TRUE(IntersectRect(r.Rects()[i], r.Rects()[j]).IsEmpty()) << "rectangles overlap";
  }
}

TEST(Region, SamePixelsGiveEqualRegionsAndKinds) {
  const TRegion left({0, 0, 5, 10}), right({5, 0, 10, 10});
  EXPECT_EQ(TRegion::Combine(left, right, RegionOp::Or), TRegion({0, 0, 10, 10}));
  EXPECT_EQ(TRegion::Combine(left, right, RegionOp::Or).Kind(), RegionKind::Simple);
  EXPECT_EQ(TRegion::Combine(left, right, RegionOp::And).Kind(), RegionKind::Null);
  TRegion frame;
  EXPECT_EQ(CombineRgn(frame, TRegion({0, 0, 10, 10}), TRegion({2, 2, 8, 8}), RegionOp::Xor), RegionKind::Complex);
  EXPECT_EQ(TRegion::Combine(frame, TRegion({2, 2, 8, 8}), RegionOp::Or), TRegion({0, 0, 10, 10}));
  EXPECT_TRUE(TRegion(TRect{5, 5, 5, 9}).IsEmpty());
}

TEST(Region, OffsetBoundingBoxAndRectangleTests) {
  TRegion r = TRegion::Combine(TRegion({0, 0, 2, 2}), TRegion({6, 4, 9, 7}), RegionOp::Or);
  r.Offset(10, -1);
  EXPECT_EQ(r.BoundingBox(), (TRect{10, -1, 19, 6}));
  EXPECT_TRUE(r.Contains(10, -1));
  EXPECT_FALSE(r.Contains(12, 0));
  EXPECT_TRUE(r.IntersectsRect({18, 5, 30, 30}));
  EXPECT_FALSE(r.IntersectsRect({12, -1, 16, 3}));
  EXPECT_EQ(TRegion().BoundingBox(), TRect{});
}

} // namespace
} // namespace qv
