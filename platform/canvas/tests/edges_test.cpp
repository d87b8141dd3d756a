/*
 * Checks, pixel by pixel, what DrawEdge, DrawFrameControl and DrawCaption leave on small canvases.
 * The tests paint through a Canvas's device context, then read the result back with At for single
 * pixels and Count for the pixels of one colour in a rectangle. Rectangles are half-open, so a
 * rectangle ending at 11 has its last column at 10. Expected colours come from tables or are
 * recomputed beside the check, and no state passes from one test to the next.
 */
#include "platform/canvas/edges.h"

#include <gtest/gtest.h>

#include "platform/canvas/testing/test_support.h"

namespace qv {
namespace {

using test::Canvas;

// kLight and kFace are the same silver, so a silver pixel tells ring from middle only by its
// position.
const TColor kLight = clSilver, kDark = clBlack, kHigh = clWhite, kShadow = clGray, kFace = clSilver;
// Aqua is not among the edge colours, so a pixel that still shows it was never painted.
const TColor kBackground = clAqua;

TEST(DrawEdge, EveryEdgeKindColoursItsRings) {
  struct Case {
    unsigned edge;
    TColor outerLT, outerRB, innerLT, innerRB;  // clNone: no such ring
  };
  // The four EDGE_ kinds combine an outer and an inner BDR_ ring: EDGE_ETCHED joins the colours of
  // BDR_SUNKENOUTER and BDR_RAISEDINNER.
  const Case cases[] = {
      {BDR_RAISEDOUTER, kLight, kDark, clNone, clNone},  {BDR_SUNKENOUTER, kShadow, kHigh, clNone, clNone},
      {BDR_RAISEDINNER, clNone, clNone, kHigh, kShadow}, {BDR_SUNKENINNER, clNone, clNone, kDark, kLight},
      {EDGE_RAISED, kLight, kDark, kHigh, kShadow},      {EDGE_SUNKEN, kShadow, kHigh, kDark, kLight},
      {EDGE_ETCHED, kShadow, kHigh, kHigh, kShadow},     {EDGE_BUMP, kLight, kDark, kDark, kLight}};
  for (const Case& k : cases) {
    Canvas c(12, 12, kBackground);
    TRect r{1, 1, 11, 11};
    ASSERT_TRUE(DrawEdge(*c.dc, r, k.edge, BF_RECT | BF_ADJUST));
    const bool outer = k.outerLT != clNone, inner = k.innerLT != clNone;
    // The two bools add up to the ring count, and BF_ADJUST must shrink the rectangle by one pixel
    // per ring: two rings turn (1, 1, 11, 11) into (3, 3, 9, 9).
    const int rings = outer + inner;
    EXPECT_EQ(r, InflateRect(TRect{1, 1, 11, 11}, -rings, -rings)) << k.edge;
    const int o = 1;  // the first drawn ring is on the rectangle's edge
    // An inner ring without an outer one moves out to the rectangle's edge, so its colours are
    // then expected in the first ring.
    const TColor lt1 = outer ? k.outerLT : k.innerLT, rb1 = outer ? k.outerRB : k.innerRB;
    EXPECT_EQ(c.At(o, 5), lt1) << k.edge;
    EXPECT_EQ(c.At(5, o), lt1) << k.edge;
    EXPECT_EQ(c.At(o, o), lt1) << k.edge;
    EXPECT_EQ(c.At(11 - o, 5), rb1) << k.edge;
    EXPECT_EQ(c.At(5, 11 - o), rb1) << k.edge;
    // The right and bottom sides own both shared corners; only the top-left corner takes the left
    // and top colour.
    EXPECT_EQ(c.At(11 - o, o), rb1) << "top-right corner, " << k.edge;
    EXPECT_EQ(c.At(o, 11 - o), rb1) << "bottom-left corner, " << k.edge;
    if (outer && inner) {
      // The second ring lies one pixel further in, at 2 and 9 where the first is at 1 and 10.
      EXPECT_EQ(c.At(2, 5), k.innerLT) << k.edge;
      EXPECT_EQ(c.At(9, 5), k.innerRB) << k.edge;
    }
    EXPECT_EQ(c.At(5, 5), kBackground) << "no middle without BF_MIDDLE, " << k.edge;
  }
}

TEST(DrawEdge, SideFlagsMiddleAndFlatLooks) {
  struct Case {
    unsigned sides;
    TRect inside;
  };
  // EDGE_SUNKEN has two rings, so each requested side takes two pixels off the rectangle, while a
  // side left out takes none.
  const Case cases[] = {{BF_LEFT, {2, 0, 10, 10}},       {BF_TOP, {0, 2, 10, 10}},
                        {BF_RIGHT, {0, 0, 8, 10}},       {BF_BOTTOM, {0, 0, 10, 8}},
                        {BF_TOPLEFT, {2, 2, 10, 10}},    {BF_BOTTOMRIGHT, {0, 0, 8, 8}},
                        {BF_LEFT | BF_RIGHT, {2, 0, 8, 10}}};
  for (const Case& k : cases) {
    Canvas c(10, 10, kBackground);
    TRect r{0, 0, 10, 10};
    DrawEdge(*c.dc, r, EDGE_SUNKEN, k.sides | BF_MIDDLE | BF_ADJUST);
    EXPECT_EQ(r, k.inside) << k.sides;
    EXPECT_EQ(c.Count(k.inside, kFace), k.inside.Width() * k.inside.Height()) << k.sides;
    // The drawn sides and the BF_MIDDLE fill must together cover all 100 pixels, including the
    // ends of sides that have no neighbour.
    EXPECT_EQ(c.Count({0, 0, 10, 10}, kBackground), 0) << k.sides;
  }
  Canvas c(10, 10, kBackground);
  TRect r{0, 0, 10, 10};
  DrawEdge(*c.dc, r, EDGE_RAISED, BF_RECT | BF_FLAT);
  EXPECT_EQ(c.At(0, 0), kShadow);
  EXPECT_EQ(c.At(9, 9), kShadow);
  // Without BF_MIDDLE this silver can only come from the inner ring, which BF_FLAT paints in the
  // face colour inside a shadow outer ring.
  EXPECT_EQ(c.At(1, 1), kFace);
  EXPECT_EQ(r, (TRect{0, 0, 10, 10})) << "without BF_ADJUST the rectangle stays";
}

TEST(DrawFrameControl, ButtonsAndCaptionCloseButton) {
  Canvas up(16, 14), down(16, 14);
  DrawFrameControl(*up.dc, {0, 0, 16, 14}, DFC_BUTTON, DFCS_BUTTONPUSH);
  DrawFrameControl(*down.dc, {0, 0, 16, 14}, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED);
  EXPECT_EQ(up.At(0, 0), kLight);
  EXPECT_EQ(up.At(15, 13), kDark);
  EXPECT_EQ(up.At(1, 1), kHigh);
  // Pushing swaps the raised ring colours for the sunken ones, as in the EDGE_SUNKEN row above.
  EXPECT_EQ(down.At(0, 0), kShadow);
  EXPECT_EQ(down.At(1, 1), kDark);
  EXPECT_EQ(up.At(8, 7), kFace);

  Canvas close(16, 14), pushed(16, 14);
  DrawFrameControl(*close.dc, {0, 0, 16, 14}, DFC_CAPTION, DFCS_CAPTIONCLOSE);
  DrawFrameControl(*pushed.dc, {0, 0, 16, 14}, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_PUSHED);
  // Leaves out the two-pixel border, whose dark ring is black too and would be counted as part of
  // the cross.
  const TRect inside{2, 2, 14, 12};
  const int cross = close.Count(inside, clBlack);
  EXPECT_GT(cross, 8);
  EXPECT_EQ(pushed.Count(OffsetRect(inside, 1, 1), clBlack), cross) << "the pushed cross moves, whole";
  // The cross is symmetric left to right.
  for (int y = 2; y < 12; ++y)
    for (int x = 2; x < 8; ++x) EXPECT_EQ(close.At(x, y) == clBlack, close.At(15 - x, y) == clBlack) << x << "," << y;

  Canvas inactive(16, 14);
  DrawFrameControl(*inactive.dc, {0, 0, 16, 14}, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_INACTIVE);
  EXPECT_EQ(inactive.Count(inside, clBlack), 0);
  // The inactive cross has as many pixels as the active one, in shadow instead of black.
  EXPECT_EQ(inactive.Count(inside, kShadow), cross);
  close.Dump("caption_close");
}

TEST(DrawFrameControl, CheckRadioAndScrollArrows) {
  Canvas off(13, 13), on(13, 13);
  DrawFrameControl(*off.dc, {0, 0, 13, 13}, DFC_BUTTON, DFCS_BUTTONCHECK);
  DrawFrameControl(*on.dc, {0, 0, 13, 13}, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
  // The field inside the two-pixel border is 13 - 4 = 9 pixels a side, hence 81.
  EXPECT_EQ(off.Count({2, 2, 11, 11}, clWhite), 81);
  EXPECT_EQ(on.Count({2, 2, 11, 11}, clBlack), 21) << "the 7 x 7 check mark";

  Canvas radio(13, 13, kBackground);
  DrawFrameControl(*radio.dc, {0, 0, 13, 13}, DFC_BUTTON, DFCS_BUTTONRADIO | DFCS_CHECKED);
  EXPECT_EQ(radio.At(0, 0), kBackground) << "corners stay outside the circle";
  EXPECT_EQ(radio.At(6, 6), clBlack);
  EXPECT_EQ(radio.At(6, 3), clWhite);

  for (unsigned dir : {DFCS_SCROLLUP, DFCS_SCROLLDOWN, DFCS_SCROLLLEFT, DFCS_SCROLLRIGHT}) {
    Canvas c(16, 16);
    DrawFrameControl(*c.dc, {0, 0, 16, 16}, DFC_SCROLL, dir);
    TRect ink;
    // Starting at 2 and stopping before 14 skips the border, so the union of black pixels is the
    // bounding box of the arrow alone.
    for (int y = 2; y < 14; ++y)
      for (int x = 2; x < 14; ++x)
        if (c.At(x, y) == clBlack) ink = UnionRect(ink, {x, y, x + 1, y + 1});
    const bool vertical = dir == DFCS_SCROLLUP || dir == DFCS_SCROLLDOWN;
    EXPECT_EQ(vertical ? ink.Width() : ink.Height(), 5) << dir;
    EXPECT_EQ(vertical ? ink.Height() : ink.Width(), 3) << dir;
    // Bottom is exclusive, so the last inked row is Bottom - 1. The value is used for the vertical
    // arrows only.
    const int tipRow = dir == DFCS_SCROLLUP ? ink.Top : ink.Bottom - 1;
    if (vertical) {
      // A single pixel in the tip row proves the direction, since the opposite end of the arrow is
      // wider.
      EXPECT_EQ(c.Count({2, tipRow, 14, tipRow + 1}, clBlack), 1) << dir;
    }
  }
  EXPECT_FALSE(DrawFrameControl(*off.dc, {0, 0, 4, 4}, 99, 0));
}

TEST(DrawFrameControl, MenuArrowMaskTakesTheBrushColour) {
  auto mask = std::make_shared<TSurface>(13, 13, true);
  auto mono = TDeviceContext::CreateCompatible();
  mono->SelectObject(mask);
  DrawFrameControl(*mono, {0, 0, 13, 13}, DFC_MENU, DFCS_MENUARROW);
  int glyph = 0;
  // The glyph is the black part of the mask; the sum below comes to 16 pixels.
  for (std::uint32_t p : mask->Pixels()) glyph += p == 0xFF000000u;
  EXPECT_EQ(glyph, 1 + 3 + 5 + 7 - 7 + 7) << "a right-pointing arrow of 4 columns: 7, 5, 3, 1 pixels";

  Canvas c(13, 13, clSilver);
  // Black mask pixels take the text colour and white ones the background colour during the blit,
  // so the glyph arrives as all ones and the rest as zeros.
  c.dc->SetTextColor(clWhite);
  c.dc->SetBkColor(clBlack);
  c.dc->SelectObject(CreateSolidBrush(clRed));
  // The operation computes D ^ (S & (P ^ D)): ones in the source give the brush colour, zeros keep
  // the destination. That makes 16 red pixels and 169 - 16 = 153 silver ones.
  c.dc->BitBlt(0, 0, 13, 13, mono.get(), 0, 0, ROP_DSPDxax);
  EXPECT_EQ(c.Count({0, 0, 13, 13}, clRed), glyph);
  EXPECT_EQ(c.Count({0, 0, 13, 13}, clSilver), 169 - glyph);
}

TEST(DrawCaption, ColoursAndGradient) {
  Canvas c(100, 14);
  DrawCaption(*c.dc, {0, 0, 100, 14}, "Toolbar", DC_ACTIVE | DC_SMALLCAP | DC_TEXT | DC_GRADIENT);
  EXPECT_EQ(c.At(0, 0), clNavy);
  EXPECT_EQ(c.At(99, 0), ColorToRGB(SystemColor(COLOR_GRADIENTACTIVECAPTION)));
  EXPECT_GT(c.Count({0, 0, 60, 14}, clWhite), 20) << "caption text";
  Canvas inactive(100, 14);
  DrawCaption(*inactive.dc, {0, 0, 100, 14}, "", DC_SMALLCAP | DC_TEXT);
  // Without DC_ACTIVE and with an empty title only the plain fill remains, over all 100 x 14
  // pixels.
  EXPECT_EQ(inactive.Count({0, 0, 100, 14}, clGray), 1400);
  c.Dump("caption");
}

// The gradient's every column is the linear mix of its ends, inside the clip box only; the canvas is white beyond.
TEST(DrawCaption, EachGradientColumnMixesItsEndsInsideTheClipBox) {
  const TColor from = ColorToRGB(SystemColor(COLOR_ACTIVECAPTION));
  const TColor to = ColorToRGB(SystemColor(COLOR_GRADIENTACTIVECAPTION));
  struct Case {
    int left, right;  // the caption's columns
    TRect clip;
  };
  // The widths include one and two columns, where the mix has no inner steps. In the last case the
  // clip starts at column 50, yet the mix still counts from the caption's own left edge.
  const Case cases[] = {{0, 1, {0, 0, 700, 9}}, {0, 2, {0, 0, 700, 9}}, {3, 103, {0, 0, 700, 9}},
                        {0, 600, {0, 0, 700, 9}}, {0, 600, {50, 2, 301, 9}}};
  for (const Case& k : cases) {
    Canvas c(700, 9);
    c.dc->IntersectClipRect(k.clip.Left, k.clip.Top, k.clip.Right, k.clip.Bottom);
    DrawCaption(*c.dc, {k.left, 0, k.right, 9}, "", DC_ACTIVE | DC_GRADIENT);
    // Dividing by the column count less one puts the end colour exactly in the last column: for 3
    // to 103, w is 99 and column 102 has t = 99. The minimum of 1 avoids a division by zero for a
    // single column.
    const int w = std::max(1, k.right - k.left - 1);
    for (int x = 0; x < 700; ++x) {
      const int t = x - k.left;
      // Multiplying before the integer division keeps the precision: from 0 to 200 with t = 300
      // and w = 599 gives 60000 / 599 = 100. It is called only for painted columns, so t stays
      // within the caption.
      const auto mix = [&](int a, int b) { return a + (b - a) * t / w; };
      const bool painted = x >= k.left && x < k.right && x >= k.clip.Left && x < k.clip.Right;
      const TColor expected = painted ? RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                                            mix(GetBValue(from), GetBValue(to)))
                                      : clWhite;
      for (int y = 0; y < 9; ++y) {
        // The clip's top is enough here, because every clip in the table ends at the canvas's
        // bottom row.
        const bool inside = painted && y >= k.clip.Top;
        ASSERT_EQ(c.At(x, y), inside ? expected : clWhite) << k.left << "-" << k.right << " at " << x << "," << y;
      }
    }
  }
}

} // namespace
} // namespace qv
