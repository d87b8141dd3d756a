/*
 * Paints borders, buttons, check and radio boxes, glyphs and caption bars out of rectangle fills
 * in system colours. DrawEdge is the base: its rings shrink a working copy of the rectangle, and
 * with BF_ADJUST the caller gets back what is left. DrawFrameControl picks a painter by type; for
 * push, caption and scroll buttons ButtonFrame runs first and leaves the inner area, in which the
 * caption and scroll glyphs are then centred. DrawCaption fills the bar and leaves the text to
 * DrawText. Nothing is kept between calls, and the text settings changed on the DC are saved and
 * restored around their use.
 */
#include "platform/canvas/edges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/text_engine.h"

namespace qv {
namespace {

// Holds system colour indexes, not colours; Ring turns them into brushes when it draws. lt is for
// left and top, rb for right and bottom.
struct RingColors {
  int lt;
  int rb;
};

// BF_MONO is tested first, so it wins over BF_FLAT, and either one hides the raised or sunken
// difference. If both outer bits are set, raised wins.
RingColors OuterColors(unsigned edge, unsigned flags) {
  if (flags & BF_MONO) return {COLOR_WINDOWFRAME, COLOR_WINDOWFRAME};
  if (flags & BF_FLAT) return {COLOR_BTNSHADOW, COLOR_BTNSHADOW};
  return (edge & BDR_RAISEDOUTER) ? RingColors{COLOR_3DLIGHT, COLOR_3DDKSHADOW}
                                  : RingColors{COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT};
}

RingColors InnerColors(unsigned edge, unsigned flags) {
  if (flags & BF_MONO) return {COLOR_WINDOW, COLOR_WINDOW};
  if (flags & BF_FLAT) return {COLOR_BTNFACE, COLOR_BTNFACE};
  return (edge & BDR_RAISEDINNER) ? RingColors{COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW}
                                  : RingColors{COLOR_3DDKSHADOW, COLOR_3DLIGHT};
}

// Draws one ring and shrinks r by it. With all four sides, {0, 0, 10, 10} gets lt on column 0 and
// row 0, then rb on column 9 and row 9, and r becomes {1, 1, 9, 9}. Right and bottom are filled
// last, which is what gives them the two shared corners.
void Ring(TDeviceContext& dc, TRect& r, RingColors colors, unsigned flags) {
  const LogBrush lt = GetSysColorBrush(colors.lt), rb = GetSysColorBrush(colors.rb);
  if (flags & BF_LEFT) dc.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, lt);
  if (flags & BF_TOP) dc.FillRect({r.Left, r.Top, r.Right, r.Top + 1}, lt);
  if (flags & BF_RIGHT) dc.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, rb);
  if (flags & BF_BOTTOM) dc.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, rb);
  // The sides move only after all the fills, which need the same starting rectangle. A side
  // without its flag stays put, so a later ring or middle fill reaches right up to it.
  if (flags & BF_LEFT) ++r.Left;
  if (flags & BF_TOP) ++r.Top;
  if (flags & BF_RIGHT) --r.Right;
  if (flags & BF_BOTTOM) --r.Bottom;
}

void Pixel(TDeviceContext& dc, int x, int y, const LogBrush& brush) { dc.FillRect({x, y, x + 1, y + 1}, brush); }

// A glyph given as rows of (first, count) spans relative to its top-left corner.
struct Span {
  // Row, first column and length in pixels. A row with a gap takes several spans.
  int dy, dx, count;
};

void Glyph(TDeviceContext& dc, int x, int y, std::initializer_list<Span> spans, const LogBrush& brush) {
  for (const Span& s : spans) dc.FillRect({x + s.dx, y + s.dy, x + s.dx + s.count, y + s.dy + 1}, brush);
}

// 7 x 7 check mark.
void CheckMark(TDeviceContext& dc, int x, int y, const LogBrush& brush) {
  // The arms are separate spans in rows 2 and 3 and meet in row 4, which covers columns 0 to 4.
  Glyph(dc, x, y, {{0, 6, 1}, {1, 5, 2}, {2, 0, 1}, {2, 4, 3}, {3, 0, 2}, {3, 3, 3}, {4, 0, 5}, {5, 1, 3}, {6, 2, 1}},
        brush);
}

// Inactive glyphs are embossed: highlight one pixel down and right, shadow on top.
template <typename Draw>
void StateGlyph(unsigned state, int normalColor, Draw draw) {
  // draw gets an offset in pixels and a brush, and runs twice for an inactive glyph. The highlight
  // must come first, so that the shadow covers it where the two overlap.
  if (state & DFCS_INACTIVE) {
    draw(1, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    draw(0, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    draw(0, GetSysColorBrush(normalColor));
  }
}

// A solid triangle pointing in direction (0 up, 1 down, 2 left, 3 right) centred in r.
void Arrow(TDeviceContext& dc, const TRect& r, int direction, const LogBrush& brush) {
  const int side = std::min(r.Width(), r.Height());
  // A side of 13 gives length 4 and a base of 7. The lower bound of 1 leaves at least a dot in a
  // tiny rectangle.
  const int length = std::max(1, (side + 3) / 4);  // rows of the triangle, the base 2 * length - 1 long
  const int cx = r.Left + (r.Width() - 1) / 2, cy = r.Top + (r.Height() - 1) / 2;
  for (int i = 0; i < length; ++i) {
    // Centres the rows on the middle: with length 4, step runs from -2 to 1. Row i is 2 * i + 1
    // long, so the tip is at i = 0; down and right negate step to turn the triangle round.
    const int step = i - length / 2;
    switch (direction) {
      case 0: dc.FillRect({cx - i, cy + step, cx + i + 1, cy + step + 1}, brush); break;
      case 1: dc.FillRect({cx - i, cy - step, cx + i + 1, cy - step + 1}, brush); break;
      case 2: dc.FillRect({cx + step, cy - i, cx + step + 1, cy + i + 1}, brush); break;
      default: dc.FillRect({cx - step, cy - i, cx - step + 1, cy + i + 1}, brush); break;
    }
  }
}

// r comes back as the area inside the edge, because BF_ADJUST is passed on; callers place their
// glyphs by it.
void ButtonFrame(TDeviceContext& dc, TRect& r, unsigned state) {
  const unsigned flat = (state & DFCS_FLAT) ? BF_FLAT : 0u, mono = (state & DFCS_MONO) ? BF_MONO : 0u;
  const bool down = state & (DFCS_PUSHED | DFCS_CHECKED);
  DrawEdge(dc, r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT | BF_ADJUST | flat | mono);
  // A button that is checked but not held down gets a halftone over the face colour DrawEdge has
  // just filled. The two colours are set on the DC for the pattern, hence the save and restore.
  if ((state & DFCS_CHECKED) && !(state & DFCS_PUSHED)) {
    const int saved = dc.SaveDC();
    dc.SetTextColor(clBtnFace);
    dc.SetBkColor(clBtnHighlight);
    dc.FillRect(r, CreatePatternBrush(HalftonePattern()));
    dc.RestoreDC(saved);
  }
}

void CheckBox(TDeviceContext& dc, const TRect& rect, unsigned state) {
  const int side = std::min(rect.Width(), rect.Height());
  // The box is a square at the left edge, centred vertically: in a rectangle 13 wide and 21 high
  // it starts 4 pixels down.
  TRect r = Bounds(rect.Left, rect.Top + (rect.Height() - side) / 2, side, side);
  DrawEdge(dc, r, EDGE_SUNKEN, BF_RECT | BF_ADJUST | ((state & DFCS_FLAT) ? BF_FLAT : 0u));
  const bool grey = state & (DFCS_INACTIVE | DFCS_PUSHED);
  // DrawEdge has shrunk r past both rings, so this fill leaves them alone. A 13 pixel box has 9
  // left inside, and the 7 pixel mark starts 1 pixel in.
  dc.FillRect(r, GetSysColorBrush(grey ? COLOR_BTNFACE : COLOR_WINDOW));
  if (state & DFCS_CHECKED)
    CheckMark(dc, r.Left + (r.Width() - 7) / 2, r.Top + (r.Height() - 7) / 2,
              GetSysColorBrush((state & DFCS_INACTIVE) ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT));
}

void RadioBox(TDeviceContext& dc, const TRect& rect, unsigned state) {
  const int side = std::min(rect.Width(), rect.Height());
  const int left = rect.Left, top = rect.Top + (rect.Height() - side) / 2;
  // c is the middle in pixel indexes, so the circle is symmetric for odd and even sides. With side
  // 13, c is 6 and outer 6.5: the outer ring lies beyond distance 5.5, the inner one beyond 4.5,
  // and the checked dot reaches about 2.17.
  const double c = (side - 1) / 2.0, outer = side / 2.0;
  const bool grey = state & (DFCS_INACTIVE | DFCS_PUSHED);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double dx = x - c, dy = y - c, d2 = dx * dx + dy * dy;
      // Corners outside the circle are not painted, so whatever was there before stays visible.
      if (d2 > outer * outer) continue;
      const bool upperLeft = dx + dy < 0;
      int color = grey ? COLOR_BTNFACE : COLOR_WINDOW;
      // The tests go from the outside inwards, each relying on the ones before it to have taken
      // the pixels further out; reordering them would lose the rings.
      if (d2 > (outer - 1) * (outer - 1))
        color = upperLeft ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT;
      else if (d2 > (outer - 2) * (outer - 2))
        color = upperLeft ? COLOR_3DDKSHADOW : COLOR_3DLIGHT;
      else if ((state & DFCS_CHECKED) && d2 <= (side / 6.0) * (side / 6.0))
        color = (state & DFCS_INACTIVE) ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT;
      Pixel(dc, left + x, top + y, GetSysColorBrush(color));
    }
}

void CloseCross(TDeviceContext& dc, const TRect& r, const LogBrush& brush) {
  // Leaves about 3 pixels free on each side: a 12 by 10 area gives a 4 pixel cross.
  const int side = std::max(2, std::min(r.Width(), r.Height()) - 6);
  const int x0 = r.Left + (r.Width() - side) / 2, y0 = r.Top + (r.Height() - side) / 2;
  for (int i = 0; i < side; ++i) {
    // Both strokes are 2 pixels wide and are cut at the square's sides. With side 8, the last row
    // of the first stroke fills column 7 only, and that of the second column 0 only.
    dc.FillRect({x0 + i, y0 + i, std::min(x0 + i + 2, x0 + side), y0 + i + 1}, brush);
    dc.FillRect({std::max(x0 + side - i - 2, x0), y0 + i, x0 + side - i, y0 + i + 1}, brush);
  }
}

// The caption buttons' glyphs beside the cross: a bar at the foot (minimise), a window (maximise), two windows
// (restore), each with the heavy top edge of a caption.
void WindowOutline(TDeviceContext& dc, const TRect& r, const LogBrush& brush) {
  dc.FillRect({r.Left, r.Top, r.Right, r.Top + 2}, brush);
  dc.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, brush);
  dc.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, brush);
  dc.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, brush);
}

void CaptionGlyph(TDeviceContext& dc, const TRect& r, unsigned kind, const LogBrush& brush) {
  const int side = std::max(4, std::min(r.Width(), r.Height()) - 1);
  const int x0 = r.Left + (r.Width() - side) / 2, y0 = r.Top + (r.Height() - side) / 2;
  switch (kind) {
    case DFCS_CAPTIONMIN: dc.FillRect({x0, y0 + side - 2, x0 + side - 1, y0 + side}, brush); break;
    case DFCS_CAPTIONMAX: WindowOutline(dc, Bounds(x0, y0, side, side), brush); break;
    case DFCS_CAPTIONRESTORE: {
      // With side 9, small is 7: the back window covers columns 2 to 8 and rows 0 to 6, the front
      // one columns 0 to 6 and rows 2 to 8. The back window's bottom line is drawn only from the
      // front one's right edge on.
      const int small = side * 2 / 3 + 1;
      const TRect back = Bounds(x0 + side - small, y0, small, small);
      const TRect front = Bounds(x0, y0 + side - small, small, small);
      dc.FillRect({back.Left, back.Top, back.Right, back.Top + 2}, brush);
      dc.FillRect({back.Right - 1, back.Top, back.Right, back.Bottom}, brush);
      dc.FillRect({front.Right, back.Bottom - 1, back.Right, back.Bottom}, brush);
      // Clears the front window's area, including any part of the back one under it, so it has to
      // come before the outline.
      dc.FillRect({front.Left, front.Top, front.Right, front.Bottom}, GetSysColorBrush(COLOR_BTNFACE));
      WindowOutline(dc, front, brush);
      break;
    }
    default: CloseCross(dc, r, brush); break;
  }
}

void MenuGlyph(TDeviceContext& dc, const TRect& r, unsigned state) {
  dc.FillRect(r, CreateSolidBrush(clWhite));
  const LogBrush black = CreateSolidBrush(clBlack);
  // The low four bits choose the glyph; the state flags lie above them and change nothing here.
  switch (state & 0xF) {
    case DFCS_MENUCHECK: CheckMark(dc, r.Left + (r.Width() - 7) / 2, r.Top + (r.Height() - 7) / 2, black); break;
    case DFCS_MENUBULLET: {
      const int x = r.Left + (r.Width() - 4) / 2, y = r.Top + (r.Height() - 4) / 2;
      Glyph(dc, x, y, {{0, 1, 2}, {1, 0, 4}, {2, 0, 4}, {3, 1, 2}}, black);
      break;
    }
    default: Arrow(dc, r, 3, black); break;
  }
}

// Caption text: bold in the default face, inset from the bar's left edge.
constexpr int kCaptionTextInset = 2;

// Shared by DrawCaption and CaptionTextWidth, so that the measured width belongs to the font that
// is drawn. Fields other than the weight keep LogFont's defaults.
LogFont CaptionFont() {
  LogFont font;
  font.Weight = FW_BOLD;
  return font;
}

} // namespace

bool DrawEdge(TDeviceContext& dc, TRect& rect, unsigned edge, unsigned flags) {
  // Works on a copy, so rect stays unchanged without BF_ADJUST. The second ring starts where the
  // first left r, or at the rectangle's own border if edge has no outer bit.
  TRect r = rect;
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) Ring(dc, r, OuterColors(edge, flags), flags);
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) Ring(dc, r, InnerColors(edge, flags), flags);
  // Two full rings use up a rectangle 4 pixels wide, which leaves no middle to fill.
  if ((flags & BF_MIDDLE) && !r.IsEmpty()) dc.FillRect(r, GetSysColorBrush((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
  if (flags & BF_ADJUST) rect = r;
  return true;
}

bool DrawFrameControl(TDeviceContext& dc, const TRect& rect, unsigned type, unsigned state) {
  TRect r = rect;
  // A pushed button's glyph moves one pixel down and right. StateGlyph's offset adds to this, so a
  // pushed inactive glyph is drawn at 2 and then at 1.
  const int shift = (state & DFCS_PUSHED) ? 1 : 0;
  switch (type) {
    case DFC_BUTTON:
      if (state & DFCS_BUTTONPUSH)
        ButtonFrame(dc, r, state);
      else if (state & DFCS_BUTTONRADIO)
        RadioBox(dc, rect, state);
      else
        CheckBox(dc, rect, state);
      return true;
    case DFC_CAPTION:
      // Without the checked bit, only DFCS_PUSHED can sink the frame, and the halftone is never
      // drawn under the glyph.
      ButtonFrame(dc, r, state & ~DFCS_CHECKED);
      StateGlyph(state, COLOR_BTNTEXT, [&](int d, const LogBrush& b) {
        CaptionGlyph(dc, OffsetRect(r, shift + d, shift + d), state & 0xF, b);
      });
      return true;
    case DFC_SCROLL:
      ButtonFrame(dc, r, state & ~DFCS_CHECKED);
      StateGlyph(state, COLOR_BTNTEXT, [&](int d, const LogBrush& b) {
        // The low two bits of the DFCS_SCROLL values are Arrow's directions as they stand: 0 up, 1
        // down, 2 left, 3 right.
        Arrow(dc, OffsetRect(r, shift + d, shift + d), static_cast<int>(state & 0x3), b);
      });
      return true;
    case DFC_MENU: MenuGlyph(dc, rect, state); return true;
    default: return false;
  }
}

int CaptionTextWidth(std::string_view caption) {
  return AddClamped(GetTextEngine().TextWidth(CaptionFont(), caption), 2 * kCaptionTextInset);
}

void DrawCaption(TDeviceContext& dc, const TRect& rect, std::string_view caption, unsigned flags) {
  const bool active = flags & DC_ACTIVE;
  const TColor from = ColorToRGB(SystemColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  if (flags & DC_GRADIENT) {
    const TColor to = ColorToRGB(SystemColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION));
    // Column by column over the columns the clip box lets through, each run of columns of one colour filled at once.
    const std::int64_t w = std::max<std::int64_t>(1, std::int64_t{rect.Right} - rect.Left - 1);
    const auto colorAt = [&](int x) {
      // Measured from the bar's left edge, not the clip box's, so a partial repaint gives each
      // column the same colour as a full one. Over a width of 101, a channel going from 0 to 200
      // is 100 at column 50.
      const std::int64_t t = std::int64_t{x} - rect.Left;
      auto mix = [&](int a, int b) { return static_cast<int>(a + (b - a) * t / w); };
      return RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                 mix(GetBValue(from), GetBValue(to)));
    };
    TRect box;
    dc.GetClipBox(box);
    const int right = std::min(rect.Right, box.Right);
    for (int x = std::max(rect.Left, box.Left); x < right;) {
      const TColor color = colorAt(x);
      // Starting at x + 1 makes each pass advance by at least one column.
      int end = x + 1;
      while (end < right && colorAt(end) == color) ++end;
      dc.FillRect({x, rect.Top, end, rect.Bottom}, CreateSolidBrush(color));
      x = end;
    }
  } else {
    dc.FillRect(rect, CreateSolidBrush(from));
  }
  if (!(flags & DC_TEXT)) return;
  const int saved = dc.SaveDC();
  dc.SelectObject(CaptionFont());
  // Keeps the bar, gradient included, visible behind the letters.
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(SystemColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
  // Only the left side is inset; the text may run up to the bar's right edge before it is
  // shortened.
  TRect text{AddClamped(rect.Left, kCaptionTextInset), rect.Top, rect.Right, rect.Bottom};
  DrawText(dc, caption, text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
  dc.RestoreDC(saved);
}

} // namespace qv
