// The data grid's painting: the group panel above the header (the hint, or one header button per group column with
// the connectors between them), the footer band below the rows with a cell per column that has a footer, the cells
// and header pictures the program may draw itself, and the colour of the grid lines.
#include <algorithm>
#include <vector>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"

namespace qv {
namespace {

// DT_VCENTER takes effect only together with DT_SINGLELINE, and DT_NOPREFIX lets an ampersand in
// the hint show as itself.
constexpr unsigned kHintFormat = DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS | DT_NOPREFIX;
// Neighbouring header buttons stand 104 - 100 = 4 pixels apart. The margin of 8, once above and
// once below, is the 16 that CalcGroupPanelHeight adds.
constexpr int kGroupHeaderWidth = 100, kGroupHeaderStep = 104, kGroupPanelMargin = 8;
constexpr TColor kDefaultGridLineColor = clNone;

// Puts the canvas's font, pen and brush into its device context for a direct call on it.
void SelectTools(TCanvas& canvas) {
  TDeviceContext& dc = canvas.Handle();
  dc.SelectObject(canvas.Pen().Handle());
  dc.SetROP2(canvas.Pen().Rop2());
  dc.SelectObject(canvas.Brush().Handle());
  dc.SelectObject(canvas.Font().Handle());
  dc.SetBkColor(canvas.Brush().Color());
  dc.SetBkMode(canvas.Brush().Style() == TBrushStyle::bsClear ? TRANSPARENT : OPAQUE);
  dc.SetTextColor(canvas.Font().Color());
}

} // namespace

// The buttons go down like a staircase, half a header per step. With a header 20 high, button 0 is
// {8, 8, 108, 28} and button 1 is {112, 18, 212, 38}; 38 plus the margin of 8 gives the 46 that
// CalcGroupPanelHeight returns for two columns.
TRect TCustomDiVOVora::GetGroupHeaderRect(int index) const {
  const int header = HeaderHeight();
  const int left = kGroupPanelMargin + kGroupHeaderStep * index;
  const int top = kGroupPanelMargin + (header / 2) * index;
  return {left, top, left + kGroupHeaderWidth, top + header};
}

void TCustomDiVOVora::Paint() {
  HideDragImages();
  // The destructor shows the drag images again on every way out, also when a paint handler raises.
  struct ShowAgain {
    TCustomDiVOVora& grid;
    ~ShowAgain() { grid.ShowDragImages(); }
  } showAgain{*this};
  TCanvas& canvas = *Canvas();
  TDeviceContext& dc = canvas.Handle();
  const int saved = dc.SaveDC();
  if (showGroupPanel_) PaintGroupPanel(canvas);
  if (const int footer = GetFooterPanelHeight(); footer > 0) {
    const TRect rows = ClientRect();
    const TRect band{0, rows.Bottom, ClientWidth(), rows.Bottom + footer};
    PaintFooter(canvas, band);
    // With the footer cut out of the clip region, the row painting that follows cannot draw over
    // it. RestoreDC then gives the region back.
    dc.ExcludeClipRect(band.Left, band.Top, band.Right, band.Bottom);
  }
  TCustomdiDBTreeListControl::Paint();
  dc.RestoreDC(saved);
  // The indicator strip in the frame follows every paint.
  if (HandleAllocated()) SendMessage(Handle(), WM_NCPAINT, 0, 0);
}

void TCustomDiVOVora::PaintGroupPanel(TCanvas& canvas) {
  canvas.Pen().SetColor(clBtnText);
  canvas.Brush().SetColor(groupPanelColor_);
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  TRect panel{0, 0, Width(), ClientRect().Top};
  // A background handler replaces both the fill and the hint, but only without the indicator
  // option. Connectors and header buttons are drawn either way.
  if (OnBackgroundDrawEvent && !HasOption(TdiVOVoraOption::egoIndicator)) {
    OnBackgroundDrawEvent(this, canvas, panel);
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  } else {
    canvas.FillRect(panel);
    if (groupColumns_.empty()) {
      canvas.Font().Assign(Font());
      canvas.Font().SetColor(groupPanelFontColor_);
      SelectTools(canvas);
      DrawText(canvas.Handle(), " " + groupPanelText_, panel, kHintFormat);
    }
  }
  const int count = GroupColumnsCount();
  if (count >= 2) {
    std::vector<TPoint> points;
    std::vector<int> counts;
    for (int i = 0; i + 1 < count; ++i) {
      const TRect header = GetGroupHeaderRect(i);
      const TRect next = GetGroupHeaderRect(i + 1);
      // A connector has three points: it starts at the middle of a button's bottom edge, goes 3
      // pixels down and then right to the next button. With a header 20 high the first one is (58,
      // 27), (58, 30), (113, 30). The buttons are painted afterwards and cover both ends.
      const int x = (header.Left + header.Right) / 2;
      const int y = header.Bottom - 1 + 3;
      points.insert(points.end(), {{x, header.Bottom - 1}, {x, y}, {next.Left + 1, y}});
      counts.push_back(3);
    }
    SelectTools(canvas);
    canvas.Handle().PolyPolyline(points, counts);
  }
  for (int i = 0; i < count; ++i) {
    TdiDBTreeListColumn* column = groupColumns_[static_cast<std::size_t>(i)];
    // A group header always shows an arrow: up unless its column is sorted descending.
    const TdiTreeListColumnSort mark = column->Sorted() == TdiTreeListColumnSort::csDown
                                           ? TdiTreeListColumnSort::csDown
                                           : TdiTreeListColumnSort::csUp;
    WriteColumnHeader(canvas, GetGroupHeaderRect(i), HeaderColor(), HeaderFont(), column->GetCaption(), 0, mark,
                      false, TdiHeaderStyles{TdiHeaderStyle::hsStandard}, false);
  }
}

// Cells are painted first and cut out of the clip region one by one, so the fill at the end
// reaches just the gaps around them. The cut-outs are not undone here: the caller must save and
// restore the device context, as Paint does.
void TCustomDiVOVora::PaintFooter(TCanvas& canvas, TRect band) {
  TDeviceContext& dc = canvas.Handle();
  const bool flat = LookAndFeel() == TdiLookAndFeel::lfFlat;
  // The border leaves the view on a side where columns are scrolled past it.
  const int push = flat ? 1 : 2;
  if (LeftCoord() != 0) band.Left -= push;
  if (GetColumnsWidth() - LeftCoord() > band.Width()) band.Right += push;
  if (flat) {
    DrawEdge(dc, band, BDR_SUNKENOUTER, BF_TOP);
    band.Top += 1;
  } else {
    canvas.Brush().SetColor(clBtnText);
    canvas.FrameRect(band);
    band.Top += 1;
    band.Right -= 1;
    band.Bottom -= 1;
  }
  DrawEdge(dc, band, BDR_RAISEDINNER, BF_RECT);
  const TRect inner = InflateRect(band, -2, -2);
  canvas.Font().Assign(Font());
  const int count = GetColumnCount(nullptr);
  int x = -LeftCoord();
  for (int i = 0; i < count; ++i) {
    const int width = GetColumnWidth(nullptr, i);
    TdiDBTreeListColumn* column = GetVisibleColumn(i);
    if (column != nullptr &&
        (column->SummaryFooterType() != TdiSummaryType::cstNone || column->OnDrawSummaryFooter)) {
      // Neighbouring cells keep a gap of 2 pixels, and the outer two stay 2 pixels off the ends.
      // Two unscrolled columns 80 and 60 wide give cells from 2 to 79 and from 81 to 138.
      const TRect cell{x + (i == 0 ? 2 : 1), inner.Top, x + width - (i == count - 1 ? 2 : 1), inner.Bottom};
      if (dc.RectVisible(cell)) {
        DoDrawFooter(canvas, cell, *column);
        dc.ExcludeClipRect(cell.Left, cell.Top, cell.Right, cell.Bottom);
      }
    }
    x += width;
  }
  canvas.Brush().SetColor(clBtnFace);
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  // One pixel larger than the area of the cells, so that the fill reaches the raised edge around
  // the band.
  canvas.FillRect(InflateRect(inner, 1, 1));
}

void TCustomDiVOVora::DoDrawFooter(TCanvas& canvas, TRect rect, TdiDBTreeListColumn& column) {
  // The sunken edge comes before the handler, so a cell that the handler paints wholly by itself
  // still has its frame.
  DrawEdge(canvas.Handle(), rect, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE);
  rect = InflateRect(rect, -1, -1);
  // In grid mode there is no summary text, but the column's handler is still called and can draw
  // the cell.
  String text = IsGridMode() ? String() : column.GetSummaryFooterText();
  TColor color = clBtnFace;
  TAlignment alignment = column.GetAlignment();
  bool done = false;
  if (column.OnDrawSummaryFooter) {
    column.OnDrawSummaryFooter(column, canvas, rect, text, alignment, canvas.Font(), color, done);
  }
  if (done) return;
  canvas.Brush().SetColor(color);
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  WriteText(canvas, rect, 1, 1, text, alignment);
}

void TCustomDiVOVora::DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, int column,
                                   const String& text, TFont& font, TColor& color, bool selected, bool focused,
                                   bool& done) {
  TdiDBTreeListColumn* shown = RowColumn(node, column);
  if (OnCustomDraw) OnCustomDraw(this, canvas, rect, node, shown, text, font, color, selected, focused, done);
  // The grid's handler goes first. The column gets its turn only if that handler did not finish
  // the cell, and not for group rows, whose cells belong to no single column's drawing.
  if (!done && shown != nullptr && !IsGroupRow(node)) {
    shown->DoDrawColumn(canvas, rect, node, text, font, color, selected, focused, done);
  }
}

// Returns whether a picture was drawn. The column's own handler has precedence over its glyph, and
// an empty glyph counts as none.
bool TCustomDiVOVora::DrawHeaderImage(TCanvas& canvas, TRect& rect, int column) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  if (shown == nullptr) return false;
  bool drawn = false;
  if (shown->OnCustomDrawHeader) shown->OnCustomDrawHeader(*shown, canvas, rect, drawn);
  if (drawn) return true;
  const TBitmap& glyph = shown->HeaderGlyph();
  if (glyph.Width() <= 0 || glyph.Height() <= 0) return false;
  rect.Right = rect.Left + glyph.Width();
  // Source and target have the same size, so the glyph is not stretched; one taller than the
  // header is cut off at the bottom.
  canvas.BrushCopy(rect, glyph, {0, 0, glyph.Width(), rect.Height()}, glyph.TransparentColor());
  return true;
}

TColor TCustomDiVOVora::GetGridColor(TColor color) {
  if (GridLineColor() != kDefaultGridLineColor) return GridLineColor();
  if (!groupColumns_.empty()) return TCustomdiDBTreeListControl::GetGridColor(color);
  // The result always differs from the colour passed in.
  return color == clBtnFace ? clBtnShadow : clBtnFace;
}

} // namespace qv
