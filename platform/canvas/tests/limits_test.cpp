// Drawing at sizes and coordinates far beyond the surface: what is drawn is the visible part, exactly as a full
// drawing would show it, and nothing overflows at the limits of the integer type.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/canvas/testing/test_support.h"

namespace qv {
namespace {

using test::Canvas;

// Deterministic pseudo-random numbers in [lo, hi].
class Numbers {
public:
  int Next(int lo, int hi) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(hi - lo + 1));
  }

private:
  std::uint64_t state_ = 48;
};

bool SamePixels(const Canvas& part, const Canvas& whole, TPoint offset) {
  for (int y = 0; y < part.bitmap->Height(); ++y)
    for (int x = 0; x < part.bitmap->Width(); ++x)
      if (part.At(x, y) != whole.At(x + offset.X, y + offset.Y)) return false;
  return true;
}

// The textbook walk of a line, end point left out, painted pixel by pixel, or for a wide pen as a width x width
// square around each pixel.
void WalkLine(Canvas& c, TPoint a, TPoint b, int width) {
  const int dx = std::abs(b.X - a.X), dy = -std::abs(b.Y - a.Y);
  const int stepX = a.X < b.X ? 1 : -1, stepY = a.Y < b.Y ? 1 : -1;
  int err = dx + dy, x = a.X, y = a.Y;
  while (x != b.X || y != b.Y) {
    const int lo = -(width - 1) / 2;
    c.dc->FillRect({x + lo, y + lo, x + lo + width, y + lo + width}, CreateSolidBrush(clBlack));
    const int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += stepX; }
    if (e2 <= dx) { err += dx; y += stepY; }
  }
}

// A 40 x 40 window on a 400 x 400 picture of random polylines: the small canvas must show exactly the pixels the
// large one has there, for thin dashed pens (the dash pattern carried along the polyline) and wide pens alike.
TEST(ClippedLines, ShowExactlyThePixelsOfTheWholeDrawing) {
  struct Pen {
    int style;
    int width;
  };
  const Pen pens[] = {{PS_SOLID, 1}, {PS_DOT, 1}, {PS_DASHDOTDOT, 1}, {PS_SOLID, 2}, {PS_SOLID, 5}, {PS_SOLID, 8}};
  Numbers random;
  for (const Pen& pen : pens) {
    for (int round = 0; round < 20; ++round) {
      std::vector<TPoint> points;
      for (int i = 0; i < 4; ++i) points.push_back({random.Next(-180, 220), random.Next(-180, 220)});
      Canvas whole(400, 400), part(40, 40);
      for (Canvas* c : {&whole, &part}) {
        c->dc->SetBkColor(clRed);
        c->dc->SelectObject(CreatePen(pen.style, pen.width, clBlack));
      }
      whole.dc->SetWindowOrgEx(-180, -180);
      part.dc->SetWindowOrgEx(0, 0);
      whole.dc->Polyline(points);
      part.dc->Polyline(points);
      if (pen.style == PS_SOLID) {
        Canvas walked(400, 400);
        walked.dc->SetWindowOrgEx(-180, -180);
        for (std::size_t i = 1; i < points.size(); ++i) WalkLine(walked, points[i - 1], points[i], pen.width);
        ASSERT_TRUE(SamePixels(walked, whole, {0, 0})) << "width " << pen.width << " round " << round;
      }
      ASSERT_TRUE(SamePixels(part, whole, {180, 180}))
          << "style " << pen.style << " width " << pen.width << " round " << round;
    }
  }
}

// A wide pen's stroke is one shape: a mix that inverts inverts each of its pixels once.
TEST(ClippedLines, WidePensPaintEachPixelOfTheirStrokeOnce) {
  for (const int width : {2, 4, 7}) {
    for (const TPoint end : {TPoint{30, 10}, TPoint{28, 25}, TPoint{12, 29}}) {
      Canvas copied(40, 40), inverted(40, 40);
      for (Canvas* c : {&copied, &inverted}) {
        c->dc->SelectObject(CreatePen(PS_SOLID, width, clBlack));
        c->dc->MoveToEx(8, 9);
      }
      inverted.dc->SetROP2(R2_NOT);
      copied.dc->LineTo(end.X, end.Y);
      inverted.dc->LineTo(end.X, end.Y);
      EXPECT_GT(copied.Count({0, 0, 40, 40}, clBlack), 0);
      EXPECT_TRUE(SamePixels(inverted, copied, {0, 0})) << "width " << width << " to " << end.X << "," << end.Y;
    }
  }
}

// Shapes and lines whose unclipped size is billions of pixels draw in the time their visible part takes (a full
// walk would not end within the test's time limit), and show the right pixels.
TEST(ClippedDrawing, HugeShapesAndLinesDrawTheirVisiblePart) {
  constexpr int kFar = 1'000'000'000;
  Canvas c(50, 50);
  TDeviceContext& dc = *c.dc;
  dc.SelectObject(CreateSolidBrush(clYellow));
  dc.Rectangle(-kFar, -kFar, kFar, kFar);
  EXPECT_EQ(c.Count({0, 0, 50, 50}, clYellow), 2500);
  dc.Rectangle(-kFar, 10, kFar, 20);
  EXPECT_EQ(c.Count({0, 10, 50, 11}, clBlack), 50);
  EXPECT_EQ(c.Count({0, 19, 50, 20}, clBlack), 50);
  EXPECT_EQ(c.Count({0, 11, 50, 19}, clYellow), 8 * 50);
  Canvas thick(50, 50);
  thick.dc->SelectObject(CreatePen(PS_SOLID, 100'000'000, clBlack));
  thick.dc->Rectangle(-kFar, -kFar, 30, kFar);  // the right edge of the frame covers everything left of 30
  EXPECT_EQ(thick.Count({0, 0, 30, 50}, clBlack), 30 * 50);
  EXPECT_EQ(thick.Count({30, 0, 50, 50}, clWhite), 20 * 50);

  Canvas lines(50, 50);
  TDeviceContext& l = *lines.dc;
  l.SelectObject(CreatePen(PS_DOT, 1, clBlack));
  l.SetBkMode(TRANSPARENT);
  l.MoveToEx(-kFar, 5);
  l.LineTo(kFar, 5);  // the dots (3 on, 3 off) count from the line's start, far away
  for (int x = 0; x < 50; ++x) EXPECT_EQ(lines.At(x, 5), (x + kFar) % 6 < 3 ? clBlack : clWhite) << x;
  l.SelectObject(CreatePen(PS_SOLID, 1, clRed));
  l.MoveToEx(-kFar, -kFar);
  l.LineTo(kFar, kFar);  // the diagonal through (0, 0)
  for (int i = 0; i < 50; ++i) EXPECT_EQ(lines.At(i, i), clRed) << i;
  l.SelectObject(CreatePen(PS_SOLID, 1'000'000, clBlue));
  l.MoveToEx(25, 25);
  l.LineTo(26, 25);  // one stamp of a million pixels a side
  EXPECT_EQ(lines.Count({0, 0, 50, 50}, clBlue), 2500);

  Canvas polygon(50, 50);
  polygon.dc->SelectObject(CreateSolidBrush(clLime));
  polygon.dc->SelectObject(CreatePen(PS_SOLID, 1, clLime));
  // A triangle whose long side is the line x + y = 49: every pixel on or above it is filled or outlined.
  const TPoint triangle[] = {{-kFar, -kFar}, {kFar + 49, -kFar}, {-kFar, kFar + 49}};
  polygon.dc->Polygon(triangle);
  for (int y = 0; y < 50; ++y) EXPECT_EQ(polygon.Count({0, y, 50, y + 1}, clLime), 50 - y) << y;
}

// Every drawing call with coordinates, sizes and origins at the limits of int: nothing overflows (the sanitizer
// build stops at the first overflow), and what lies beyond the surface is simply not drawn.
TEST(ClippedDrawing, CoordinatesAtTheIntegerLimitsNeverOverflow) {
  constexpr int kMin = INT_MIN, kMax = INT_MAX;
  EXPECT_EQ(OffsetRect({0, 0, 10, 10}, kMax, kMin), (TRect{kMax, kMin, kMax, kMin + 10}));
  EXPECT_EQ(OffsetRect({kMin, kMin, kMax, kMax}, -1, 1), (TRect{kMin, kMin + 1, kMax - 1, kMax}));
  EXPECT_EQ(InflateRect({kMin, 0, kMax, 10}, kMax, kMax), (TRect{kMin, -kMax, kMax, kMax}));
  EXPECT_EQ(InflateRect({0, 0, 10, 10}, kMin, kMin), (TRect{kMax, kMax, kMin + 10, kMin + 10}));
  EXPECT_TRUE(InflateRect({0, 0, 10, 10}, kMin, kMin).IsEmpty());
  EXPECT_EQ((TRect{kMin, kMin, kMax, kMax}).Width(), kMax);
  EXPECT_EQ((TRect{kMax, kMax, kMin, kMin}).Height(), kMin);
  EXPECT_EQ(Bounds(kMax, kMax, kMax, 1), (TRect{kMax, kMax, kMax, kMax}));
  TRegion region({0, 0, 10, 10});
  region.Offset(kMax, kMax);
  EXPECT_TRUE(region.IsEmpty()) << "nothing of it is left inside the coordinate space";

  TFixedTextEngine engine;
  ScopedTextEngine installed(engine);
  const TPoint origins[] = {{0, 0}, {kMax, kMax}, {kMin, kMin}, {kMax, kMin}};
  const int values[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
  for (const TPoint origin : origins) {
    for (const int a : values) {
      for (const int b : values) {
        SCOPED_TRACE(testing::Message() << "origin " << origin.X << "," << origin.Y << " values " << a << "," << b);
        Canvas c(8, 8);
        TDeviceContext& dc = *c.dc;
        Canvas source(4, 4);
        dc.SetWindowOrgEx(origin.X, origin.Y);
        dc.OffsetWindowOrgEx(a, b);
        dc.SetViewportOrgEx(b, a);
        dc.OffsetViewportOrgEx(a, a);
        dc.SetBrushOrgEx(a, b);
        dc.SelectObject(CreatePatternBrush(HalftonePattern()));
        dc.SelectObject(CreatePen(PS_DASH, 1, clBlack));
        dc.MoveToEx(a, b);
        dc.LineTo(b, a);
        dc.SelectObject(CreatePen(PS_SOLID, a == kMax ? kMax : 3, clBlack));
        dc.LineTo(a, a);
        dc.Rectangle(a, b, b, a);
        const TPoint shape[] = {{a, b}, {b, a}, {a, a}, {0, b}};
        dc.Polygon(shape);
        const TRect r{a, b, b, a}, wide{kMin, kMin, a, b};
        dc.FillRect(r, CreateSolidBrush(clRed));
        dc.FrameRect(wide, CreateSolidBrush(clRed));
        dc.InvertRect(wide);
        dc.DrawFocusRect(r);
        dc.SetPixel(a, b, clBlue);
        dc.GetPixel(b, a);
        dc.PatBlt(a, b, a, b, PATINVERT);
        dc.BitBlt(a, b, b, a, source.dc.get(), a, b, SRCCOPY);
        dc.StretchBlt(a, b, kMax, kMax, source.dc.get(), b, a, kMax, 1, SRCINVERT);
        dc.AlphaDraw(a, b, *source.bitmap);
        dc.TextOut(a, b, "text");
        dc.SetTextAlign(TA_RIGHT | TA_BASELINE);
        dc.ExtTextOut(b, a, ETO_OPAQUE | ETO_CLIPPED, &wide, "text");
        TRect box = r;
        DrawText(dc, "centred\nlines", box, DT_CENTER | DT_WORDBREAK);
        DrawText(dc, "one", box, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        DrawCaption(dc, {a, a, b, b}, "caption", DC_ACTIVE | DC_GRADIENT | DC_TEXT);
        dc.IntersectClipRect(kMin, kMin, a, b);
        dc.ExcludeClipRect(a, b, kMax, kMax);
        dc.OffsetClipRgn(a, b);
        dc.GetClipBox(box);
        dc.RectVisible(wide);
        dc.PtVisible(a, b);
        dc.DPtoLP({a, b});
      }
    }
  }
}

} // namespace
} // namespace qv
