/*
 * Checks device contexts by drawing on small surfaces and then reading the pixels back, mostly
 * through Canvas::At and Canvas::Count. The pictures are small enough for each expected count to
 * be worked out by hand. The tests cover clipping with saved states, lines and shapes, and the
 * raster operations that combine source, brush and destination. Surfaces and contexts are local to
 * each test; the colour provider is shared by the process, so the test that replaces it has to put
 * the default back.
 */
#include "platform/canvas/dc.h"

#include <gtest/gtest.h>

#include "platform/canvas/testing/test_support.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

using test::Canvas;

// Two saved states are nested, each with its own origin and clip. Fills far larger than the
// surface show the clip in force, because only the clip and the surface edge can stop them.
TEST(DeviceContextClipping, NestedSaveRestoreKeepsClipRegionsAndOrigins) {
  Canvas c(40, 40);
  TDeviceContext& dc = *c.dc;
  dc.SetWindowOrgEx(-10, -10);  // logical (0, 0) is device (10, 10)
  dc.IntersectClipRect(0, 0, 20, 20);
  const int outer = dc.SaveDC();
  dc.OffsetWindowOrgEx(5, 5);
  // The origin is now (-5, -5), so device = logical + 5. The hole is cut from the device clip (10,
  // 10)-(30, 30) set above.
  dc.ExcludeClipRect(5, 5, 10, 10);  // device (10, 10)-(15, 15)
  EXPECT_EQ(dc.SaveDC(), outer + 1);
  // Without a clip region the red fill reaches all 40 x 40 pixels, which gives the later fills a
  // background to be told apart from.
  dc.SelectClipRgn(nullptr);
  dc.FillRect({-100, -100, 100, 100}, CreateSolidBrush(clRed));
  EXPECT_EQ(c.Count({0, 0, 40, 40}, clRed), 1600);
  // -1 means the most recent save, so the clip with the hole and the origin (-5, -5) return.
  ASSERT_TRUE(dc.RestoreDC(-1));
  TRect box;
  EXPECT_EQ(dc.GetClipBox(box), RegionKind::Complex);
  // The box is in logical coordinates: device 10 .. 30 less the offset of 5.
  EXPECT_EQ(box, (TRect{5, 5, 25, 25}));
  dc.FillRect({-100, -100, 100, 100}, CreateSolidBrush(clBlue));
  EXPECT_EQ(c.Count({0, 0, 40, 40}, clBlue), 400 - 25);
  EXPECT_EQ(c.At(12, 12), clRed);
  // This rectangle is exactly the hole. One column more reaches device x = 15, which is visible
  // again.
  EXPECT_FALSE(dc.RectVisible({5, 5, 10, 10}));
  EXPECT_TRUE(dc.RectVisible({5, 5, 11, 10}));
  ASSERT_TRUE(dc.RestoreDC(outer));
  EXPECT_EQ(dc.GetWindowOrgEx(), (TPoint{-10, -10}));
  dc.FillRect({-100, -100, 100, 100}, CreateSolidBrush(clLime));
  EXPECT_EQ(c.Count({10, 10, 30, 30}, clLime), 400);
  EXPECT_EQ(c.At(9, 9), clRed);
  // Restoring `outer` used up the last saved state, so neither a relative nor an absolute level is
  // left to restore.
  EXPECT_FALSE(dc.RestoreDC(-1));
  EXPECT_FALSE(dc.RestoreDC(3));
}

// A surface shared with a bitmap may be resized under a device context that has it selected: narrowing the clip
// and restoring a saved state then cut the clip to the surface's new size, so painting stays on the surface.
TEST(DeviceContextClipping, ClipFollowsASurfaceResizedUnderTheContext) {
  const std::uint32_t white = ColorToPixel(clWhite), red = ColorToPixel(clRed);
  auto surface = std::make_shared<TSurface>(20, 10, false, white);
  std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(surface);
  const int saved = dc->SaveDC();
  // The context still holds the clip it took from the 20-pixel-wide surface; columns 8 to 19 no
  // longer exist.
  surface->Resize(8, 10, white);
  TRect box;
  EXPECT_EQ(dc->IntersectClipRect(2, 0, 30, 10), RegionKind::Simple);
  dc->GetClipBox(box);
  EXPECT_EQ(box, (TRect{2, 0, 8, 10}));
  dc->FillRect({0, 0, 30, 10}, CreateSolidBrush(clRed));
  ASSERT_TRUE(dc->RestoreDC(saved));
  dc->GetClipBox(box);
  EXPECT_EQ(box, (TRect{0, 0, 8, 10}));
  int painted = 0;
  for (int y = 0; y < surface->Height(); ++y)
    for (int x = 0; x < surface->Width(); ++x) painted += surface->Pixel(x, y) == red;
  // The fill ran while the clip was (2, 0)-(8, 10): 6 columns of 10 rows.
  EXPECT_EQ(painted, 60);
}

// The XOR drops the overlap (5, 5)-(10, 10) and keeps the rest of both rectangles. After the move
// by 10, (16, 6) was (6, 6), inside both and so clipped, while (21, 6) was (11, 6), inside the
// square alone and so visible.
TEST(DeviceContextClipping, RegionOperationsAndOffsets) {
  Canvas c(30, 30);
  TDeviceContext& dc = *c.dc;
  const TRegion left({0, 0, 10, 30}), square({5, 5, 15, 15});
  dc.SelectClipRgn(&left);
  EXPECT_EQ(dc.ExtSelectClipRgn(&square, RegionOp::Xor), RegionKind::Complex);
  dc.OffsetClipRgn(10, 0);
  EXPECT_TRUE(dc.PtVisible(10, 0));
  EXPECT_FALSE(dc.PtVisible(16, 6));
  EXPECT_TRUE(dc.PtVisible(21, 6));
  EXPECT_EQ(dc.GetPixel(16, 6), CLR_INVALID);
  EXPECT_EQ(dc.GetPixel(21, 6), clWhite);
  // A null region is an error for any combination tried here but Copy, where it removes the clip
  // region, so that GetClipRgn has nothing to answer.
  EXPECT_EQ(dc.ExtSelectClipRgn(nullptr, RegionOp::And), RegionKind::Error);
  EXPECT_EQ(dc.ExtSelectClipRgn(nullptr, RegionOp::Copy), RegionKind::Simple);
  EXPECT_FALSE(dc.GetClipRgn().has_value());
}

// The context's (0, 0) is screen pixel (20, 10), and its visible region is given relative to that
// origin. The fill starts at -5 and runs past 10 to show that it is cut on all four sides.
TEST(DeviceContextClipping, WindowDcDrawsAtItsOriginInsideItsVisibleRegion) {
  auto screen = std::make_shared<TSurface>(50, 50, false, ColorToPixel(clWhite));
  TDeviceContext dc(screen, {20, 10}, TRegion({0, 0, 10, 10}));
  dc.FillRect({-5, -5, 100, 100}, CreateSolidBrush(clBlack));
  int black = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x)
      if (screen->Pixel(x, y) == ColorToPixel(clBlack)) {
        ++black;
        EXPECT_TRUE(x >= 20 && x < 30 && y >= 10 && y < 20) << x << "," << y;
      }
  EXPECT_EQ(black, 100);
  // A context built directly on a surface refuses to have another one selected in its place.
  EXPECT_THROW(dc.SelectObject(std::make_shared<TSurface>(2, 2)), EInvalidOperation);
}

TEST(DeviceContextPrimitives, LinesLeaveOutTheirEndPoint) {
  Canvas c(20, 20);
  TDeviceContext& dc = *c.dc;
  dc.MoveToEx(2, 3);
  dc.LineTo(7, 3);
  // Pixels 2 to 6 are painted. The current position still moves to (7, 3), so the next line starts
  // by painting the pixel this one left out.
  EXPECT_EQ(c.Count({0, 3, 20, 4}, clBlack), 5);
  EXPECT_EQ(c.At(7, 3), clWhite);
  EXPECT_EQ(dc.GetCurrentPositionEx(), (TPoint{7, 3}));
  dc.LineTo(7, 8);
  EXPECT_EQ(c.Count({7, 0, 8, 20}, clBlack), 5);
  const TPoint diagonal[] = {{10, 10}, {14, 14}};
  dc.Polyline(diagonal);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.At(10 + i, 10 + i), clBlack);
  EXPECT_EQ(c.At(14, 14), clWhite);
}

// Each run of two points paints 4 pixels, as its end point is left out. In the second call the
// first run fits, but a run of 5 asks for more than the 2 points left, so only the first 4 pixels
// turn red.
TEST(DeviceContextPrimitives, PolyPolylineDrawsEachRunAndRejectsBadCounts) {
  Canvas c(20, 20);
  const TPoint points[] = {{0, 0}, {4, 0}, {0, 5}, {0, 9}};
  const int counts[] = {2, 2};
  c.dc->PolyPolyline(points, counts);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlack), 8);
  const int tooMany[] = {2, 5};
  c.dc->SelectObject(CreatePen(PS_SOLID, 1, clRed));
  c.dc->PolyPolyline(points, tooMany);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clRed), 4);
}

TEST(DeviceContextPrimitives, RectangleFramesWithThePenAndFillsWithTheBrush) {
  Canvas c(20, 20);
  TDeviceContext& dc = *c.dc;
  dc.SelectObject(CreateSolidBrush(clYellow));
  dc.Rectangle(1, 1, 6, 5);
  // The rectangle covers 5 x 4 pixels: 2 x 5 + 2 x 2 = 14 on the frame and 3 x 2 = 6 inside.
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlack), 14);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clYellow), 6);
  dc.SelectObject(GetStockPen(NULL_PEN));
  dc.Rectangle(10, 10, 15, 14);
  // With the null pen the fill stops one pixel short at the right and bottom: 4 x 3 = 12 of the 5
  // x 4 box. Hence x = 13 is yellow and x = 14 is not.
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clYellow), 6 + 12);
  EXPECT_EQ(c.At(14, 12), clWhite);
  EXPECT_EQ(c.At(13, 12), clYellow);
}

TEST(DeviceContextPrimitives, PolygonFillsInsideAndOutlinesEveryVertex) {
  Canvas c(20, 20);
  TDeviceContext& dc = *c.dc;
  dc.SelectObject(CreateSolidBrush(clRed));
  // Pen and brush share a colour, so the counts take outline and inside together: rows of 5, 3 and
  // 1 pixels.
  dc.SelectObject(CreatePen(PS_SOLID, 1, clRed));
  const TPoint arrow[] = {{8, 9}, {12, 9}, {10, 11}};  // the drop-down arrow shape
  dc.Polygon(arrow);
  EXPECT_EQ(c.Count({0, 9, 20, 10}, clRed), 5);
  EXPECT_EQ(c.Count({0, 10, 20, 11}, clRed), 3);
  EXPECT_EQ(c.Count({0, 11, 20, 12}, clRed), 1);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clRed), 9);
}

TEST(DeviceContextPrimitives, DottedPensAndInvertingMix) {
  Canvas c(30, 10);
  TDeviceContext& dc = *c.dc;
  dc.SetBkMode(TRANSPARENT);
  dc.SelectObject(CreatePen(PS_DOT, 1, clBlack));
  dc.MoveToEx(0, 0);
  dc.LineTo(12, 0);
  EXPECT_EQ(c.Count({0, 0, 12, 1}, clBlack), 6);
  EXPECT_EQ(c.At(3, 0), clWhite);
  // In opaque mode the gaps of the dotted line take the background colour instead of leaving the
  // surface as it was.
  dc.SetBkMode(OPAQUE);
  dc.SetBkColor(clRed);
  dc.MoveToEx(0, 1);
  dc.LineTo(12, 1);
  EXPECT_EQ(c.Count({0, 1, 12, 2}, clRed), 6);
  // An inverting pen drawn twice leaves nothing behind (the column sizing line).
  dc.SelectObject(CreatePen(PS_SOLID, 1, clBlack));
  // R2_NOT inverts the destination and ignores the pen's colour: white turns black on the first
  // pass and white again on the second.
  dc.SetROP2(R2_NOT);
  for (int i = 0; i < 2; ++i) {
    dc.MoveToEx(20, 0);
    dc.LineTo(20, 10);
    EXPECT_EQ(c.At(20, 5), i == 0 ? clBlack : clWhite);
  }
}

TEST(DeviceContextPrimitives, WidePenStampsAroundTheLine) {
  Canvas c(20, 20);
  c.dc->SelectObject(CreatePen(PS_SOLID, 3, clBlack));
  c.dc->MoveToEx(5, 10);
  c.dc->LineTo(10, 10);
  // The line's own pixels are x = 5 to 9. A 3 x 3 stamp around each covers x = 4 to 10 in three
  // rows.
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlack), 3 * 7);
}

TEST(DeviceContextPrimitives, FrameInvertAndFocusRectangles) {
  Canvas c(20, 20);
  TDeviceContext& dc = *c.dc;
  dc.FrameRect({2, 2, 8, 6}, CreateSolidBrush(clBlue));
  // The frame of a 6 x 4 rectangle is 2 x 6 + 2 x 2 = 16 pixels. Inverting then turns its blue
  // into yellow and the white around it into black.
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlue), 16);
  dc.InvertRect({0, 0, 20, 20});
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clYellow), 16);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlack), 400 - 16);

  Canvas f(20, 20, clSilver);
  f.dc->DrawFocusRect({3, 3, 13, 9});
  const int changed = 400 - f.Count({0, 0, 20, 20}, clSilver);
  EXPECT_EQ(changed, 14);  // every other pixel of the 28-pixel frame
  EXPECT_EQ(f.At(3, 3), PixelToColor(~ColorToPixel(clSilver)));
  EXPECT_EQ(f.At(4, 3), clSilver);
  // Drawing the same focus rectangle again inverts the same pixels back, which is how it is
  // removed.
  f.dc->DrawFocusRect({3, 3, 13, 9});
  EXPECT_EQ(f.Count({0, 0, 20, 20}, clSilver), 400);
}

TEST(DeviceContextPrimitives, SetPixelResolvesSystemColoursThroughTheProvider) {
  struct Pink final : IColorProvider {
    TColor GetSysColor(int index) const override { return index == COLOR_BTNFACE ? clFuchsia : clBlack; }
  } pink;
  Canvas c(4, 4);
  EXPECT_EQ(c.dc->SetPixel(1, 1, clBtnFace), clSilver);
  // The provider is global and `pink` is a local object, so the default must be restored before
  // the test ends. The fill falls between the two calls and sees the replaced button face.
  SetColorProvider(&pink);
  c.dc->FillRect({2, 2, 3, 3}, GetSysColorBrush(COLOR_BTNFACE));
  SetColorProvider(nullptr);
  EXPECT_EQ(c.At(2, 2), clFuchsia);
  EXPECT_EQ(c.dc->GetPixel(1, 1), clSilver);
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  EXPECT_EQ(ColorToRGB(clHighlight), clNavy);
}

// The halftone brush paints its pixels in the text or the background colour, half of the 256 each.
// Moving the brush origin one pixel right swaps the two colours at (0, 0).
TEST(DeviceContextRasterOps, PatternBlitsFollowTheBrushOrigin) {
  Canvas c(16, 16, clSilver);
  TDeviceContext& dc = *c.dc;
  dc.SelectObject(CreatePatternBrush(HalftonePattern()));
  dc.SetTextColor(clBtnFace);
  dc.SetBkColor(clBtnHighlight);
  ASSERT_TRUE(dc.PatBlt(0, 0, 16, 16, PATCOPY));
  EXPECT_EQ(c.At(0, 0), clSilver);
  EXPECT_EQ(c.At(1, 0), clWhite);
  EXPECT_EQ(c.Count({0, 0, 16, 16}, clWhite), 128);
  dc.SetBrushOrgEx(1, 0);
  dc.PatBlt(0, 0, 16, 16, PATCOPY);
  EXPECT_EQ(c.At(0, 0), clWhite);
  // SRCCOPY needs a source, which PatBlt does not have, so it is refused.
  EXPECT_FALSE(dc.PatBlt(0, 0, 4, 4, SRCCOPY));
}

TEST(DeviceContextRasterOps, XorPatternTwiceRestoresAndFixedOperations) {
  Canvas c(10, 10);
  TDeviceContext& dc = *c.dc;
  for (int i = 0; i < 10; ++i) dc.SetPixel(i, i, RGB(10 * i, 20, 200));
  Canvas before(10, 10);
  before.dc->BitBlt(0, 0, 10, 10, c.dc.get(), 0, 0, SRCCOPY);
  dc.SelectObject(CreatePatternBrush(HalftonePattern()));
  dc.SetTextColor(clBlack);
  dc.SetBkColor(clWhite);
  dc.PatBlt(1, 1, 8, 8, PATINVERT);
  // Index 12 is pixel (2, 1) of the 10-wide bitmap, inside the blitted square and on a white
  // pattern pixel; a black one would leave the XOR without effect.
  EXPECT_NE(c.bitmap->Pixels()[12], before.bitmap->Pixels()[12]);
  dc.PatBlt(1, 1, 8, 8, PATINVERT);
  EXPECT_TRUE(std::equal(c.bitmap->Pixels().begin(), c.bitmap->Pixels().end(), before.bitmap->Pixels().begin()));

  struct Case {
    std::uint32_t rop;
    TColor expected;
  };
  for (const Case& k : {Case{BLACKNESS, clBlack}, Case{WHITENESS, clWhite}, Case{DSTINVERT, RGB(245, 235, 55)}}) {
    dc.SetPixel(5, 5, RGB(10, 20, 200));
    dc.PatBlt(5, 5, 1, 1, k.rop);
    EXPECT_EQ(c.At(5, 5), k.expected) << std::hex << k.rop;
  }
}

TEST(DeviceContextRasterOps, SourceOperationsCombineBitByBit) {
  Canvas src(2, 1);
  src.dc->SetPixel(0, 0, 0x0F0F0F);
  src.dc->SetPixel(1, 0, 0xF0F0F0);
  struct Case {
    std::uint32_t rop;
    TColor left, right;  // over a destination of 0x3C3C3C
  };
  // Worked on one byte for the left pixel: 0F and 3C give 0C with AND, 3F with OR and 33 with XOR.
  // NOTSRCCOPY ignores the destination. All three channels are equal, so their order does not
  // matter.
  const Case cases[] = {{SRCCOPY, 0x0F0F0F, 0xF0F0F0}, {SRCAND, 0x0C0C0C, 0x303030},
                        {SRCPAINT, 0x3F3F3F, 0xFCFCFC}, {SRCINVERT, 0x333333, 0xCCCCCC},
                        {NOTSRCCOPY, 0xF0F0F0, 0x0F0F0F}};
  for (const Case& k : cases) {
    Canvas dst(4, 1, 0x3C3C3C);
    ASSERT_TRUE(dst.dc->BitBlt(1, 0, 2, 1, src.dc.get(), 0, 0, k.rop));
    EXPECT_EQ(dst.At(1, 0), k.left) << std::hex << k.rop;
    EXPECT_EQ(dst.At(2, 0), k.right) << std::hex << k.rop;
    EXPECT_EQ(dst.At(0, 0), 0x3C3C3C);
    EXPECT_EQ(dst.At(3, 0), 0x3C3C3C);
  }
  Canvas dst(4, 1);
  EXPECT_FALSE(dst.dc->BitBlt(0, 0, 2, 1, nullptr, 0, 0, SRCCOPY));
  EXPECT_TRUE(dst.dc->BitBlt(0, 0, 4, 1, src.dc.get(), 1, 0, SRCCOPY));
  EXPECT_EQ(dst.At(0, 0), 0xF0F0F0);
  EXPECT_EQ(dst.At(1, 0), clWhite) << "source pixels outside the bitmap leave the destination alone";
}

TEST(DeviceContextRasterOps, MaskBlitPaintsTheBrushExactlyWhereTheMaskIsSet) {
  // The close cross: 8 x 8 monochrome rows, most significant bit leftmost.
  const unsigned rows[8] = {0x00, 0xCC, 0x78, 0x30, 0x78, 0xCC, 0x00, 0x00};
  auto glyph = std::make_shared<TSurface>(8, 8, true);
  int set = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool bit = (rows[y] >> (7 - x)) & 1u;
      glyph->SetPixel(x, y, bit ? 0xFFFFFFFFu : 0xFF000000u);
      set += bit;
    }
  auto mono = TDeviceContext::CreateCompatible();
  mono->SelectObject(glyph);
  Canvas c(12, 12, clSilver);
  // A marked pixel under a clear mask bit: it has to stay lime, which shows that the blit keeps
  // the destination there rather than painting some background.
  c.dc->SetPixel(2, 2, clLime);
  // A monochrome source is read in these colours: black as all zero bits, white as all ones. The
  // operation D ^ (S & (P ^ D)) then gives the brush where the mask is set and the destination
  // elsewhere.
  c.dc->SetTextColor(clBlack);
  c.dc->SetBkColor(clWhite);
  c.dc->SelectObject(GetSysColorBrush(COLOR_BTNTEXT));
  ASSERT_TRUE(c.dc->BitBlt(2, 2, 8, 8, mono.get(), 0, 0, ROP_DSPDxax));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool bit = (rows[y] >> (7 - x)) & 1u;
      const TColor expected = bit ? clBlack : (x == 0 && y == 0 ? clLime : clSilver);
      EXPECT_EQ(c.At(2 + x, 2 + y), expected) << x << "," << y;
    }
  EXPECT_EQ(c.Count({0, 0, 12, 12}, clBlack), set);
  c.Dump("mask_blit");
}

// In a copy from colour to monochrome, pixels equal to the source context's background colour
// become white and others black. This is how a mask is made from a key colour.
TEST(DeviceContextRasterOps, ColourToMonochromeUsesTheSourceBackground) {
  Canvas src(3, 1, clFuchsia);
  src.dc->SetPixel(1, 0, clBlue);
  src.dc->SetBkColor(clFuchsia);
  auto mask = std::make_shared<TSurface>(3, 1, true);
  auto mono = TDeviceContext::CreateCompatible();
  mono->SelectObject(mask);
  mono->BitBlt(0, 0, 3, 1, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(mask->Pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mask->Pixel(1, 0), 0xFF000000u);
}

TEST(DeviceContextRasterOps, SolidFillsOnAMonochromeBitmapTakeTheNearerOfBlackAndWhite) {
  auto mask = std::make_shared<TSurface>(6, 3, true);
  auto mono = TDeviceContext::CreateCompatible();
  mono->SelectObject(mask);
  // These two pixels are never filled, so they keep the black the surface was created with.
  mono->ExcludeClipRect(2, 0, 4, 1);
  // Silver's channels add up to 576, above the limit of 384, and become white; navy's add up to
  // 128 and become black.
  mono->FillRect({0, 0, 6, 3}, CreateSolidBrush(clSilver));
  mono->FillRect({0, 2, 3, 3}, CreateSolidBrush(clNavy));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool black = (y == 0 && x >= 2 && x < 4) || (y == 2 && x < 3);
      EXPECT_EQ(mask->Pixel(x, y), black ? 0xFF000000u : 0xFFFFFFFFu) << x << "," << y;
    }
}

TEST(DeviceContextRasterOps, StretchBltScalesByNearestPixelAndOverlappingCopiesSeeTheOldImage) {
  Canvas src(2, 2);
  src.dc->SetPixel(0, 0, clRed);
  src.dc->SetPixel(1, 1, clBlue);
  Canvas dst(4, 4);
  // Each source pixel becomes a 2 x 2 block.
  ASSERT_TRUE(dst.dc->StretchBlt(0, 0, 4, 4, src.dc.get(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(dst.Count({0, 0, 2, 2}, clRed), 4);
  EXPECT_EQ(dst.Count({2, 2, 4, 4}, clBlue), 4);
  EXPECT_EQ(dst.Count({2, 0, 4, 2}, clWhite), 4);

  Canvas row(4, 1);
  row.dc->SetPixel(0, 0, clRed);
  row.dc->SetPixel(1, 0, clBlue);
  // Source and destination are the same row, shifted by one. Copying in place from left to right
  // would carry the red along to x = 2; the expected row is red, red, blue, white.
  row.dc->BitBlt(1, 0, 3, 1, row.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(row.At(1, 0), clRed);
  EXPECT_EQ(row.At(2, 0), clBlue);
}

} // namespace
} // namespace qv
