/*
 * Checks TRegion's set operations against references that work out pixel membership independently.
 * The small tests use hand-picked rectangles, while the random test tracks each region as a grid
 * of booleans and converts that grid to a list of rectangles for comparison. That comparison is on
 * the exact list, so the order and the cutting of the rectangles matter as well as the pixels
 * covered. The grid's coordinates reach both integer limits, so the reference only compares
 * coordinates and never subtracts them.
 */
#include "platform/canvas/region.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <random>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Must describe the same two rectangles that the first test joins into its region a, as InB must
// match b; otherwise the expected pixels are wrong.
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
    // Runs one pixel past the shapes on every side: they span 0 to 12 with the right and bottom
    // edges excluded, so -1 and 12 must lie outside.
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
  // The hole leaves a frame of four pieces: a full-width band for rows 0 to 2, two side pieces for
  // rows 2 to 8, and a band for rows 8 to 10. Filling the hole must merge them back into one
  // rectangle.
  EXPECT_EQ(CombineRgn(frame, TRegion({0, 0, 10, 10}), TRegion({2, 2, 8, 8}), RegionOp::Xor), RegionKind::Complex);
  EXPECT_EQ(TRegion::Combine(frame, TRegion({2, 2, 8, 8}), RegionOp::Or), TRegion({0, 0, 10, 10}));
  EXPECT_TRUE(TRegion(TRect{5, 5, 5, 9}).IsEmpty());
}

// Every coordinate of the random regions below comes from this pool; the cells between neighbouring values are the
// grid of the reference.
constexpr int kPool[] = {INT_MIN, INT_MIN + 1, -3, 0, 1, 2, 5, 7, 8, INT_MAX - 1, INT_MAX};
constexpr int kCells = static_cast<int>(std::size(kPool)) - 1;
using Cells = std::array<std::array<bool, kCells>, kCells>;  // [row][column]

// Exact only for rectangles whose edges are pool values, since a partly covered cell counts as
// outside. A rectangle with equal opposite edges covers no cell, because the pool strictly
// increases.
Cells CellsOf(const TRect& r) {
  Cells cells{};
  for (int row = 0; row < kCells; ++row)
    for (int column = 0; column < kCells; ++column)
      cells[row][column] = r.Top <= kPool[row] && kPool[row + 1] <= r.Bottom && r.Left <= kPool[column] &&
                           kPool[column + 1] <= r.Right;
  return cells;
}

Cells CombineCells(const Cells& a, const Cells& b, RegionOp op) {
  Cells out{};
  for (int row = 0; row < kCells; ++row) {
    for (int column = 0; column < kCells; ++column) {
      const bool p = a[row][column], q = b[row][column];
      out[row][column] = op == RegionOp::And ? p && q : op == RegionOp::Or ? p || q : op == RegionOp::Xor ? p != q
                                                                              : op == RegionOp::Diff ? p && !q : p;
    }
  }
  return out;
}

// The one set of rectangles the header promises for these pixels: each row of cells cut into its widest pieces,
// a row with the same pieces as the row just above it joined to it.
std::vector<TRect> Banded(const Cells& cells) {
  std::vector<TRect> out;
  std::vector<std::pair<int, int>> previous;
  std::size_t previousStart = 0;
  for (int row = 0; row < kCells; ++row) {
    std::vector<std::pair<int, int>> pieces;
    for (int column = 0; column < kCells; ++column) {
      if (!cells[row][column]) continue;
      // A cell starting where the last piece ends widens it: cells 0 to 1 and 1 to 2 become the
      // piece 0 to 2.
      if (!pieces.empty() && pieces.back().second == kPool[column])
        pieces.back().second = kPool[column + 1];
      else
        pieces.emplace_back(kPool[column], kPool[column + 1]);
    }
    // On a match, previous and previousStart stay as they are, so a third equal row extends the
    // same band. An empty row leaves previous empty, which keeps equal rows on either side of a
    // gap apart.
    if (!pieces.empty() && pieces == previous && out.back().Bottom == kPool[row]) {
      for (std::size_t k = previousStart; k < out.size(); ++k) out[k].Bottom = kPool[row + 1];
      continue;
    }
    previousStart = out.size();
    for (auto [left, right] : pieces) out.push_back({left, kPool[row], right, kPool[row + 1]});
    previous = std::move(pieces);
  }
  return out;
}

TEST(Region, RandomCombinationsGiveTheBandedRectanglesOfTheirPixelsUpToTheIntegerLimits) {
  std::mt19937 random(20261216);
  const auto index = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  const RegionOp ops[] = {RegionOp::And, RegionOp::Or, RegionOp::Xor, RegionOp::Diff, RegionOp::Copy};
  // A region of one to four random rectangles (some empty) with its cells, each step checked.
  const auto randomRegion = [&](int& checks) {
    TRegion region;
    Cells cells{};
    for (int n = index(1, 4); n > 0; --n) {
      const int x0 = index(0, kCells), y0 = index(0, kCells);
      // The second edge is drawn from the first one's index upwards, so edges are never reversed;
      // equal indices give an empty rectangle.
      const TRect r{kPool[x0], kPool[y0], kPool[index(x0, kCells)], kPool[index(y0, kCells)]};
      // Copy, the last entry, is left out because it would ignore the new rectangle.
      const RegionOp op = ops[index(0, 3)];
      region = TRegion::Combine(region, TRegion(r), op);
      cells = CombineCells(cells, CellsOf(r), op);
      EXPECT_EQ(region.Rects(), Banded(cells));
      ++checks;
    }
    return std::pair{region, cells};
  };
  int checks = 0;
  // A failed EXPECT inside the lambda does not end the test, so the loop condition stops further
  // rounds.
  for (int round = 0; round < 3000 && !HasFailure(); ++round) {
    const auto [a, cellsA] = randomRegion(checks);
    const auto [b, cellsB] = randomRegion(checks);
    for (const RegionOp op : ops) {
      const TRegion result = TRegion::Combine(a, b, op);
      ASSERT_EQ(result.Rects(), Banded(CombineCells(cellsA, cellsB, op))) << "round " << round << " op " << int(op);
      EXPECT_EQ(result.Kind(), result.Rects().empty()       ? RegionKind::Null
                               : result.Rects().size() == 1 ? RegionKind::Simple
                                                            : RegionKind::Complex);
    }
  }
  EXPECT_GT(checks, 3000);
}

TEST(Region, OffsetBoundingBoxAndRectangleTests) {
  TRegion r = TRegion::Combine(TRegion({0, 0, 2, 2}), TRegion({6, 4, 9, 7}), RegionOp::Or);
  r.Offset(10, -1);
  EXPECT_EQ(r.BoundingBox(), (TRect{10, -1, 19, 6}));
  EXPECT_TRUE(r.Contains(10, -1));
  EXPECT_FALSE(r.Contains(12, 0));
  EXPECT_TRUE(r.IntersectsRect({18, 5, 30, 30}));
  // This rectangle lies in the gap between the pieces, now {10, -1, 12, 1} and {16, 3, 19, 6}. It
  // is inside the bounding box but only touches their edges, so testing the box alone would
  // wrongly give true.
  EXPECT_FALSE(r.IntersectsRect({12, -1, 16, 3}));
  EXPECT_EQ(TRegion().BoundingBox(), TRect{});
}

} // namespace
} // namespace qv
