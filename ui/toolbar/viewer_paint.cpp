// How an item viewer draws its item: as a toolbar button (flat, raised when hot, sunken when pushed or checked,
// with a drop-down arrow or a split arrow part) or as a menu entry (highlight bar, image or check-mark column,
// caption, shortcut text and submenu arrow).

#include <algorithm>
#include <array>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/canvas/image_list.h"
#include "platform/rtl/muldiv.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/image_list.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/view.h"
#include "ui/toolbar/viewer.h"

namespace qv {

namespace {

bool Has(const TTBCustomItem& item, TTBItemOption option) { return item.EffectiveOptions().Contains(option); }
bool Has(const TTBCustomItem& item, TTBItemStyleFlag flag) { return item.ItemStyle().Contains(flag); }

// The 8 x 8 dither of button face and button highlight, made again when the system colours change.
LogBrush DitherBrush() {
  struct Cache {
    TColor face = clNone, highlight = clNone;
    std::shared_ptr<const TSurface> tile;
  };
  static Cache cache;
  const TColor face = ColorToRGB(clBtnFace), highlight = ColorToRGB(clBtnHighlight);
  // The tile is rebuilt only when there is none yet or a colour differs from the one it was made
  // with; resolved RGB values are compared, because the system colour names stay the same when
  // their colours change.
  if (cache.tile == nullptr || cache.face != face || cache.highlight != highlight) {
    const std::shared_ptr<const TSurface> pattern = HalftonePattern();
    auto tile = std::make_shared<TSurface>(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        tile->SetPixel(x, y, ColorToPixel(PixelToColor(pattern->Pixel(x, y)) == clBlack ? face : highlight));
    cache = {face, highlight, std::move(tile)};
  }
  return CreatePatternBrush(cache.tile);
}

void Edge(TCanvas& canvas, TRect r, unsigned edge, unsigned flags = BF_RECT) {
  DrawEdge(canvas.Handle(), r, edge, flags);
}

// A filled triangle in `color`.
void Triangle(TCanvas& canvas, const std::array<TPoint, 3>& points, TColor color) {
  // Pen and brush share the colour, so that the outline belongs to the filled shape.
  canvas.Pen().SetColor(color);
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Brush().SetColor(color);
  canvas.Polygon(points);
  // The brush is left clear, so later drawing on this canvas doesn't fill with the arrow's colour.
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
}

std::array<TPoint, 3> Moved(std::array<TPoint, 3> points, int by) {
  for (TPoint& p : points) p = {p.X + by, p.Y + by};
  return points;
}

// The system's menu arrow in `color` at (x, y): the glyph drawn as a mask and transferred so that its black pixels
// take the brush colour.
void MenuArrow(TCanvas& canvas, int x, int y, TColor color) {
  const int w = GetSystemMetrics(SM_CXMENUCHECK), h = GetSystemMetrics(SM_CYMENUCHECK);
  TBitmap mask(w, h);
  // The background must be white first, since the glyph is drawn in black and only that contrast
  // separates the two after the change to monochrome.
  mask.Canvas().Brush().SetColor(clWhite);
  mask.Canvas().FillRect({0, 0, w, h});
  DrawFrameControl(mask.Canvas().Handle(), {0, 0, w, h}, DFC_MENU, DFCS_MENUARROW);
  mask.SetMonochrome(true);
  TDeviceContext& dc = canvas.Handle();
  // When a monochrome source is copied to a colour surface, its black pixels take the text colour
  // and its white ones the background colour. With these settings the arrow therefore arrives as
  // all ones and its surroundings as all zeros.
  const TColor text = dc.SetTextColor(clWhite);
  const TColor back = dc.SetBkColor(clBlack);
  const LogBrush brush = dc.SelectObject(CreateSolidBrush(ColorToRGB(color)));
  // The operation computes D ^ (S & (P ^ D)): where the source is ones the result is the brush P,
  // where it is zeros the destination D stays. So only the arrow's pixels change.
  dc.BitBlt(x, y, w, h, &mask.Canvas().Handle(), 0, 0, ROP_DSPDxax);
  // The brush and both colours go back to what they were, as the device context is shared with the
  // rest of the painting.
  dc.SelectObject(brush);
  dc.SetBkColor(back);
  dc.SetTextColor(text);
}

} // namespace

void TTBItemViewer::DrawItemCaption(TCanvas& canvas, TRect rect, const String& caption, bool disabledShadow,
                                    unsigned format) {
  TDeviceContext& dc = canvas.Handle();
  dc.SelectObject(canvas.Font().Handle());
  dc.SetBkMode(TRANSPARENT);
  const auto draw = [&](TRect r, TColor color) {
    dc.SetTextColor(ColorToRGB(color));
    if (IsRotated())
      DrawRotatedText(&dc, caption, r, format);
    else
      DrawText(dc, caption, r, format);
  };
  if (!disabledShadow) {
    draw(rect, canvas.Font().Color());
    return;
  }
  // The highlight copy has to come first, so that the shadow copy covers it where they overlap and
  // only a light rim remains.
  draw(OffsetRect(rect, 1, 1), clBtnHighlight);
  draw(rect, clBtnShadow);
  dc.SetTextColor(ColorToRGB(canvas.Font().Color()));
}

// Works from the outside in: frame, arrow and background first, then the caption and shortcut, and
// last the image or check mark. In toolbar style `r` shrinks along the way to the room left for
// content; menu style places its parts from `clientRect` and `leftMargin` instead.
void TTBItemViewer::Paint(TCanvas& canvas, const TRect& clientRect, bool isSelected, bool isPushed,
                          bool useDisabledShadow) {
  const bool toolbarStyle = IsToolbarStyle();
  const bool vertical = view_.Orientation() == TTBViewOrientation::tbvoVertical;
  // While the view is being customized, disabled items are drawn as enabled ones.
  const bool showEnabled = item_.Enabled() || view_.Customizing();
  const bool combo = Has(item_, TTBItemStyleFlag::tbisCombo);
  // A submenu's arrow, or a button's that opens something of its own below it.
  const bool hasArrow =
      (Has(item_, TTBItemStyleFlag::tbisSubmenu) && combo) || Has(item_, TTBItemOption::tboDropdownArrow);
  const bool checked = item_.Checked();
  const bool hot = isSelected && showEnabled;
  const int checkWidth = GetSystemMetrics(SM_CXMENUCHECK), checkHeight = GetSystemMetrics(SM_CYMENUCHECK);
  TImageList* images = GetImageList();
  const bool imageDrawn = ImageShown() && images != nullptr;
  // Must match the margin in `CalcSize`, which reserved this width; it is computed again from the
  // height the layout really gave the row.
  int leftMargin = clientRect.Height();
  if (!toolbarStyle && images != nullptr)
    leftMargin = MulDiv(images->Width() + 3, clientRect.Height(), images->Height() + 3);
  TRect r = clientRect;

  if (toolbarStyle) {
    TRect drop;
    if (combo) {
      // For a button 40 wide the arrow part spans 29 to 38 and the button part ends at 29, where
      // `IsPtInButtonPart` also puts the boundary.
      drop = {r.Right - 11, r.Top, r.Right - 2, r.Bottom};
      r.Right -= 11;
    } else if (hasArrow) {
      drop = vertical ? TRect{r.Left, r.Bottom - 11, r.Right, r.Bottom - 3}
                      : TRect{r.Right - 11, r.Top, r.Right - 3, r.Bottom};
    }
    if (hot || checked) {
      // The capture tells which half of a split button is pressed: a press on the button part
      // captures, one on the arrow opens the submenu without capturing. So the button part sinks
      // with the capture and the arrow part without it. A button that is neither hot nor checked
      // gets no edge and looks flat.
      const bool sunken = combo ? (isPushed && view_.Capture()) || checked : isPushed || checked;
      Edge(canvas, r, sunken ? BDR_SUNKENOUTER : BDR_RAISEDINNER);
      if (combo && hot) Edge(canvas, drop, isPushed && !view_.Capture() ? BDR_SUNKENOUTER : BDR_RAISEDINNER);
    }
    if (hasArrow) {
      if (!combo && isPushed) drop = OffsetRect(drop, 1, 1);
      const int cx = (drop.Left + drop.Right) / 2, cy = (drop.Top + drop.Bottom) / 2;
      // Around the centre (10, 10) the usual arrow has corners (8, 9), (12, 9) and (10, 11) and
      // points down; in a vertical view a plain arrow has (9, 12), (9, 8) and (7, 10) and points
      // left.
      const std::array<TPoint, 3> arrow =
          vertical && !combo ? std::array<TPoint, 3>{{{cx - 1, cy + 2}, {cx - 1, cy - 2}, {cx - 3, cy}}}
                             : std::array<TPoint, 3>{{{cx - 2, cy - 1}, {cx + 2, cy - 1}, {cx, cy + 1}}};
      if (useDisabledShadow) {
        Triangle(canvas, Moved(arrow, 1), clBtnHighlight);
        Triangle(canvas, arrow, clBtnShadow);
      } else {
        Triangle(canvas, arrow, canvas.Font().Color());
      }
    }
    // The first step inwards spares the edge just drawn, so the dither can't paint over it; the
    // second leaves a gap between edge and content.
    r = InflateRect(r, -1, -1);
    if (checked && !hot) canvas.Handle().FillRect(r, DitherBrush());
    r = InflateRect(r, -1, -1);
    // Content moves one pixel down and right with a sunken button. For a split button only a press
    // on the button part, known by the capture, does so.
    if (checked || (isSelected && isPushed && (!combo || view_.Capture()))) r = OffsetRect(r, 1, 1);
    // Takes back the 8 pixels that `CalcSize` added for the arrow, so that the caption centres in
    // the remaining room.
    if (hasArrow && !combo) (vertical ? r.Bottom : r.Right) -= 8;
  } else if (isSelected) {
    TRect bar = clientRect;
    // The bar leaves the image column free when it holds an image or check mark, as that column
    // gets its own edge further down.
    if (imageDrawn || checked) bar.Left = leftMargin + 1;
    // A hot split entry's arrow part is framed and filled separately, so the bar stops short of
    // it.
    if (combo && hot) bar.Right -= checkWidth;
    canvas.FillRect(bar);
  }

  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  // Bold is set before the font is selected, because the metrics read next come from the selected
  // font.
  if (Has(item_, TTBItemOption::tboDefault))
    canvas.Font().SetStyle(canvas.Font().Style() | unsigned(TFontStyle::fsBold));
  canvas.Handle().SelectObject(canvas.Font().Handle());
  const TTextMetric metrics = canvas.Handle().GetTextMetrics();
  // Is 1 only when the row has exactly the 4 spare pixels `CalcSize` adds to the text: 13-high
  // text in a 17-high row gives 1, in a 19-high row 0. It lifts the lower bound of menu texts by
  // one pixel.
  const int heightFix = clientRect.Height() - (metrics.tmHeight + metrics.tmExternalLeading) == 4 ? 1 : 0;
  if (CaptionShown()) {
    unsigned format = DT_SINGLELINE | DT_VCENTER;
    // Accelerator underlines are hidden only if the system hides keyboard cues, the view follows
    // that setting and the view hasn't been told to show them yet.
    if (!AreKeyboardCuesEnabled() && view_.Style.Contains(TTBViewStyleFlag::vsUseHiddenAccels) &&
        !view_.State.Contains(TTBViewStateFlag::vsShowAccels))
      format |= DT_HIDEPREFIX;
    TRect text = r;
    if (toolbarStyle) {
      if (imageDrawn) {
        if (IsRotated() || Has(item_, TTBItemOption::tboImageAboveCaption))
          text.Top += images->Height() + 1;
        else
          text.Left += images->Width() + 1;
      }
      format |= DT_CENTER;
    } else {
      text.Left = leftMargin + 3;
      text.Bottom -= heightFix;
      text.Top += metrics.tmExternalLeading;
    }
    DrawItemCaption(canvas, text, GetCaptionText(), useDisabledShadow, format);
  }
  if (!toolbarStyle) {
    const String shortCut = item_.GetShortCutText();
    if (!shortCut.empty()) {
      TRect text = clientRect;
      text.Right -= clientRect.Height();
      text.Left = text.Right - canvas.TextWidth(shortCut);
      text.Bottom -= heightFix;
      text.Top += metrics.tmExternalLeading;
      // No prefix handling here: an ampersand in a shortcut is a key to print, not an accelerator
      // mark.
      DrawItemCaption(canvas, text, shortCut, useDisabledShadow, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (Has(item_, TTBItemStyleFlag::tbisSubmenu)) {
      TRect arrowPart{clientRect.Right - checkWidth, clientRect.Top, clientRect.Right, clientRect.Bottom};
      if (combo) {
        // A hot split entry gets a framed arrow box; otherwise only a dividing line is drawn, one
        // pixel further left, sunken while selected and etched when not.
        if (hot) {
          Edge(canvas, arrowPart, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE);
        } else {
          arrowPart.Left -= 1;
          Edge(canvas, arrowPart, isSelected ? BDR_SUNKENOUTER : EDGE_ETCHED, BF_LEFT);
        }
      }
      const int x = clientRect.Right - checkWidth;
      const int y = clientRect.Top + (clientRect.Height() - checkHeight) / 2;
      if (useDisabledShadow) {
        MenuArrow(canvas, x + 1, y + 1, clBtnHighlight);
        MenuArrow(canvas, x, y, clBtnShadow);
      } else if (combo && hot) {
        MenuArrow(canvas, x + 1, y + 1, clBtnText);
      } else {
        MenuArrow(canvas, x, y, canvas.Font().Color());
      }
    }
  }

  // Past this point there is either an image or a checked menu entry. A toolbar-style viewer gets
  // here only with an image, so `images` can be used below without another null test.
  if (!imageDrawn && (toolbarStyle || !checked)) return;
  TRect column;
  if (toolbarStyle) {
    // The column is 2 larger than the image, which centres it one pixel in: an image 16 wide
    // covers 1 to 17 from the left, and the caption starts at 17.
    column = IsRotated() || Has(item_, TTBItemOption::tboImageAboveCaption)
                 ? TRect{r.Left, r.Top, r.Right, r.Top + images->Height() + 2}
                 : TRect{r.Left, r.Top, r.Left + images->Width() + 2, r.Bottom};
  } else {
    column = {clientRect.Left, clientRect.Top, clientRect.Left + leftMargin, clientRect.Bottom};
    if (hot || checked) Edge(canvas, column, checked ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT | BF_MIDDLE);
    // Comes after the edge, whose BF_MIDDLE fill would otherwise wipe out the dither.
    if (checked && !isSelected) canvas.Handle().FillRect(InflateRect(column, -1, -1), DitherBrush());
    if (checked) column = OffsetRect(column, 1, 1);
  }
  if (imageDrawn) {
    const int x = column.Left + (column.Width() - images->Width()) / 2;
    const int y = column.Top + (column.Height() - images->Height()) / 2;
    // The toolbar's own image list type can also be told about the selected and checked states;
    // other lists know only enabled or disabled.
    if (const auto* companions = dynamic_cast<const TTBCustomImageList*>(images); companions != nullptr)
      companions->DrawState(canvas, x, y, item_.ImageIndex(), showEnabled, isSelected, checked);
    else
      images->Draw(canvas, x, y, item_.ImageIndex(), showEnabled);
    // A checked entry with an image shows its state through the sunken column alone, without a
    // check mark.
    return;
  }
  // Only a checked menu entry gets here, so the column has already moved by one pixel. A 19 x 19
  // column at (0, 0) now spans 1 to 20, which gives cx = 10 - 2 = 8 and cy = 10 + 1 = 11.
  const int cx = (column.Left + column.Right) / 2 - 2, cy = (column.Top + column.Bottom) / 2 + 1;
  const auto at = [&](int dx, int dy) { return TPoint{cx + dx, cy + dy}; };
  canvas.Pen().SetColor(clBtnText);
  // The last point repeats the first to close the outline. With the centre at (8, 11) the mark
  // runs from (6, 9) down to (8, 11) and up to (12, 7).
  canvas.Polyline(std::array<TPoint, 7>{at(-2, -2), at(0, 0), at(4, -4), at(4, -3), at(0, 1), at(-2, -1), at(-2, -2)});
  canvas.Pen().SetColor(clBtnHighlight);
  // A light line follows the mark's left, lower and right sides one pixel outside it, so that it
  // looks raised.
  canvas.Polyline(std::array<TPoint, 5>{at(-3, -2), at(-3, -1), at(0, 2), at(5, -3), at(5, -5)});
}

} // namespace qv
