/*
 * Turns a window's style bits and the system metrics into rectangles, and uses them to answer the
 * client area, answer hit tests and paint the frame. Layout works from the outside in: border,
 * caption, client edge, scroll bars. With a proposed size and no client rectangle it gives the
 * default client area; with the size and client held in the window record it gives the layout that
 * hit testing and painting share, so that both agree on where a part lies. Nothing is cached, so a
 * change of style or metrics shows in the next call.
 */
#include "platform/winsys/nonclient.h"

#include <algorithm>

#include "platform/canvas/edges.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/scroll_bar.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so the whole mask is compared; a
// test for non-zero would take a plain border for a caption.
bool HasCaption(const WindowRecord& record) { return (record.style & WS_CAPTION) == WS_CAPTION; }

// The order of the tests decides: a captioned window has the WS_BORDER bit as well, and must get
// the fixed or sizing width before the border test is reached. Layout uses the one width on all
// four sides.
int FrameWidth(const WindowRecord& record) {
  if (record.style & WS_THICKFRAME) return GetSystemMetrics(SM_CXSIZEFRAME);
  if ((record.style & WS_DLGFRAME) || (record.exStyle & WS_EX_DLGMODALFRAME)) return GetSystemMetrics(SM_CXFIXEDFRAME);
  if (record.style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

int CaptionHeight(const WindowRecord& record) {
  if (!HasCaption(record)) return 0;
  return GetSystemMetrics((record.exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
}

// The layout for a window of the given size; `client`, when given, places the scroll bars beside it (the window
// procedure may have chosen another client rectangle than the default one).
FrameLayout Layout(const WindowRecord& record, int width, int height, const TRect* client) {
  FrameLayout layout;
  layout.window = Bounds(0, 0, width, height);
  const int frame = FrameWidth(record);
  layout.insideBorder = InflateRect(layout.window, -frame, -frame);
  TRect inner = layout.insideBorder;
  if (const int caption = CaptionHeight(record)) {
    // The caption rectangle is one row shorter than the height taken from `inner`; that last row
    // is the separator that PaintDefaultFrame fills. With a frame of 4 and a caption height of 19,
    // the caption covers rows 4 to 21, the separator is row 22 and the rest starts at 23.
    layout.caption = {inner.Left, inner.Top, inner.Right, inner.Top + caption - 1};
    inner.Top += caption;
    if (record.style & WS_SYSMENU) {
      const bool small = (record.exStyle & WS_EX_TOOLWINDOW) != 0;
      const int bw = GetSystemMetrics(small ? SM_CXSMSIZE : SM_CXSIZE) - 2;
      const int bh = GetSystemMetrics(small ? SM_CYSMSIZE : SM_CYSIZE) - 4;
      const int top = layout.caption.Top + (layout.caption.Height() - bh) / 2;
      layout.closeButton = {layout.caption.Right - 2 - bw, top, layout.caption.Right - 2, top + bh};
      if (!small && (record.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
        // Both buttons get a place when either style is set. With bw 16 and the close button at
        // 100 to 116, maximize lies at 82 to 98 and minimize, without a gap, at 66 to 82.
        layout.maximizeButton = OffsetRect(layout.closeButton, -bw - 2, 0);
        layout.minimizeButton = OffsetRect(layout.maximizeButton, -bw, 0);
      }
    }
  }
  if (record.exStyle & WS_EX_CLIENTEDGE) {
    const int edge = GetSystemMetrics(SM_CXEDGE);
    inner = InflateRect(inner, -edge, -edge);
  }
  const int vw = (record.style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
  const int hh = (record.style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0;
  TRect c = client ? *client : TRect{inner.Left, inner.Top, inner.Right - vw, inner.Bottom - hh};
  // In a window too small for its frame and scroll bars the subtraction can put the right or
  // bottom edge before the left or top one; the client area then becomes empty instead of
  // inverted.
  c.Right = std::max(c.Left, c.Right);
  c.Bottom = std::max(c.Top, c.Bottom);
  layout.client = c;
  if (vw) layout.vscroll = {c.Right, c.Top, c.Right + vw, c.Bottom};
  if (hh) layout.hscroll = {c.Left, c.Bottom, c.Right, c.Bottom + hh};
  if (vw && hh) layout.sizeBox = {c.Right, c.Bottom, c.Right + vw, c.Bottom + hh};
  return layout;
}

// Expects a point inside the window but outside `insideBorder`, which is why the last case needs
// no test. A corner reaches along both of its borders: with metrics 18 and 4, a point on the left
// border at y 10 is HTTOPLEFT and at y 50 HTLEFT. In a window too short or narrow to keep the
// corners apart, the corner tested first wins.
int SizingHit(const FrameLayout& layout, TPoint p) {
  const TRect& w = layout.window;
  const int corner = GetSystemMetrics(SM_CXSIZE) + GetSystemMetrics(SM_CXSIZEFRAME);
  const bool left = p.X < layout.insideBorder.Left;
  const bool right = p.X >= layout.insideBorder.Right;
  const bool top = p.Y < layout.insideBorder.Top;
  const bool bottom = p.Y >= layout.insideBorder.Bottom;
  const bool nearTop = p.Y < w.Top + corner;
  const bool nearBottom = p.Y >= w.Bottom - corner;
  const bool nearLeft = p.X < w.Left + corner;
  const bool nearRight = p.X >= w.Right - corner;
  if ((left && nearTop) || (top && nearLeft)) return HTTOPLEFT;
  if ((right && nearTop) || (top && nearRight)) return HTTOPRIGHT;
  if ((left && nearBottom) || (bottom && nearLeft)) return HTBOTTOMLEFT;
  if ((right && nearBottom) || (bottom && nearRight)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  return HTBOTTOM;
}

// The top and bottom bands take the full width, corners included, and the side strips run between
// them, so no pixel is filled twice.
void FillRing(TDeviceContext& dc, const TRect& outer, const TRect& inner, TColor color) {
  const LogBrush brush = CreateSolidBrush(color);
  dc.FillRect({outer.Left, outer.Top, outer.Right, inner.Top}, brush);
  dc.FillRect({outer.Left, inner.Bottom, outer.Right, outer.Bottom}, brush);
  dc.FillRect({outer.Left, inner.Top, inner.Left, inner.Bottom}, brush);
  dc.FillRect({inner.Right, inner.Top, outer.Right, inner.Bottom}, brush);
}

void PaintSizeButtons(TDeviceContext& dc, const FrameLayout& layout, DWORD style) {
  const unsigned noMinimize = (style & WS_MINIMIZEBOX) ? 0u : DFCS_INACTIVE;
  const unsigned noMaximize = (style & WS_MAXIMIZEBOX) ? 0u : DFCS_INACTIVE;
  DrawFrameControl(dc, layout.minimizeButton, DFC_CAPTION, DFCS_CAPTIONMIN | noMinimize);
  const unsigned glyph = (style & WS_MAXIMIZE) ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX;
  DrawFrameControl(dc, layout.maximizeButton, DFC_CAPTION, glyph | noMaximize);
}

} // namespace

FrameLayout GetFrameLayout(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return {};
  return Layout(*record, record->rect.Width(), record->rect.Height(), &record->client);
}

// Layout counts from (0, 0), so its client rectangle is moved back to the coordinates of
// `windowRect`. An unknown window is treated as having no frame.
TRect DefaultClientRect(HWND window, const TRect& windowRect) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return windowRect;
  const FrameLayout layout = Layout(*record, windowRect.Width(), windowRect.Height(), nullptr);
  return OffsetRect(layout.client, windowRect.Left, windowRect.Top);
}

int DefaultHitTest(HWND window, TPoint screenPoint) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return HTNOWHERE;
  const TPoint origin = WindowOrigin(*record);
  const TPoint p{screenPoint.X - origin.X, screenPoint.Y - origin.Y};
  const FrameLayout layout = GetFrameLayout(window);
  if (!layout.window.Contains(p.X, p.Y)) return HTNOWHERE;
  if (record->region && !record->region->Contains(p.X, p.Y)) return HTNOWHERE;
  // The border is settled first; SizingHit relies on being called for such points alone.
  if (!layout.insideBorder.Contains(p.X, p.Y)) {
    return (record->style & WS_THICKFRAME) ? SizingHit(layout, p) : HTBORDER;
  }
  // The buttons lie inside the caption, so they are tested before it.
  if (layout.closeButton.Contains(p.X, p.Y)) return HTCLOSE;
  if (layout.maximizeButton.Contains(p.X, p.Y)) return HTMAXBUTTON;
  if (layout.minimizeButton.Contains(p.X, p.Y)) return HTMINBUTTON;
  // The extra row takes in the separator below the caption. X needs no test, as the point is
  // already known to be inside the border.
  if (!layout.caption.IsEmpty() && p.Y < layout.caption.Bottom + 1 && p.Y >= layout.caption.Top) return HTCAPTION;
  if (layout.client.Contains(p.X, p.Y)) return HTCLIENT;
  if (layout.vscroll.Contains(p.X, p.Y)) return HTVSCROLL;
  if (layout.hscroll.Contains(p.X, p.Y)) return HTHSCROLL;
  if (layout.sizeBox.Contains(p.X, p.Y)) return (record->style & WS_THICKFRAME) ? HTSIZE : HTNOWHERE;
  // What is left belongs to no part, such as the sunken client edge.
  return HTBORDER;
}

void PaintDefaultFrame(HWND window, TDeviceContext& dc, bool active) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return;
  const FrameLayout layout = GetFrameLayout(window);
  TRect r = layout.window;
  if (record->style & (WS_THICKFRAME | WS_DLGFRAME) || (record->exStyle & WS_EX_DLGMODALFRAME)) {
    // BF_ADJUST shrinks `r` to the inside of the edge just drawn, so FillRing colours what remains
    // up to `insideBorder`: with a frame of 4 and an edge of 2, a ring two pixels wide.
    DrawEdge(dc, r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    TColor fill = clBtnFace;
    if (record->style & WS_THICKFRAME) fill = SystemColor(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
    FillRing(dc, r, layout.insideBorder, fill);
  } else if (record->style & WS_BORDER) {
    dc.FrameRect(r, CreateSolidBrush(clWindowFrame));
  }
  if (!layout.caption.IsEmpty()) {
    const SystemSettings& settings = GetSystemSettings();
    unsigned flags = DC_TEXT;
    if (active) flags |= DC_ACTIVE;
    if (settings.gradientCaptions) flags |= DC_GRADIENT;
    if (record->exStyle & WS_EX_TOOLWINDOW) flags |= DC_SMALLCAP;
    DrawCaption(dc, layout.caption, record->caption, flags);
    const TRect separator{layout.caption.Left, layout.caption.Bottom, layout.caption.Right, layout.caption.Bottom + 1};
    dc.FillRect(separator, CreateSolidBrush(clBtnFace));
    if (!layout.closeButton.IsEmpty()) DrawFrameControl(dc, layout.closeButton, DFC_CAPTION, DFCS_CAPTIONCLOSE);
    if (!layout.maximizeButton.IsEmpty()) PaintSizeButtons(dc, layout, record->style);
  }
  if (record->exStyle & WS_EX_CLIENTEDGE) {
    const int edge = GetSystemMetrics(SM_CXEDGE);
    // The sunken edge encloses the client area and the scroll bars together. It is built outwards
    // from the client rectangle, so it follows a client area chosen by the window procedure.
    TRect around = layout.client;
    if (!layout.vscroll.IsEmpty()) around.Right = layout.vscroll.Right;
    if (!layout.hscroll.IsEmpty()) around.Bottom = layout.hscroll.Bottom;
    around = InflateRect(around, edge, edge);
    DrawEdge(dc, around, EDGE_SUNKEN, BF_RECT);
  }
  if (!layout.vscroll.IsEmpty()) PaintScrollBar(window, SB_VERT, dc);
  if (!layout.hscroll.IsEmpty()) PaintScrollBar(window, SB_HORZ, dc);
  if (!layout.sizeBox.IsEmpty()) dc.FillRect(layout.sizeBox, CreateSolidBrush(clBtnFace));
}

} // namespace qv
