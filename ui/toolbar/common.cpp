/*
 * Answers the framework's drawing and system questions directly from the window system. Most
 * drawing here runs inside `InSavedState`, so origins, clips and selected objects set on the way
 * do not leak into the caller's DC. Printing sends a window's own paint messages to a foreign DC
 * with a shifted origin, and the drag frame is built from regions that are inverted. The monitor
 * functions meet in `RectOfMonitor`, which falls back to the primary monitor.
 */
#include "ui/toolbar/common.h"

#include <vector>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/controls.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/text_helpers.h"

namespace qv {

int GetTextWidth(HDC dc, std::string_view text, bool prefix) {
  if (prefix) return dc->GetTextExtentPoint32(StripAccelChars(text)).cx;
  return dc->GetTextExtentPoint32(text).cx;
}

int GetTextHeight(HDC dc) { return dc->GetTextMetrics().tmHeight; }

void ProcessPaintMessages() {
  TMsg msg;
  // Only looks, so that `GetMessage` does the fetching and reports WM_QUIT by answering false.
  // WM_QUIT gets through the WM_PAINT filter.
  while (PeekMessage(msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE)) {
    if (!GetMessage(msg, nullptr, WM_PAINT, WM_PAINT)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    DispatchMessage(msg);
  }
}

void RemoveMessages(UINT min, UINT max) {
  TMsg msg;
  while (PeekMessage(msg, nullptr, min, max, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // WM_QUIT is delivered whatever the range is, and the peek has just removed it. The loop
      // must stop after posting it again, or it would fetch the same message for ever.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
  }
}

namespace {

// Runs `print` between a save and a restore of the DC's state.
template <typename F>
void InSavedState(HDC dc, F&& print) {
  const int saved = dc->SaveDC();
  try {
    print();
  } catch (...) {
    dc->RestoreDC(saved);
    throw;
  }
  dc->RestoreDC(saved);
}

// Prints `child` into `dc`, whose origin is the client corner of `wnd`, at the child's place.
void PrintWindowAt(HWND wnd, HWND child, HDC dc, LPARAM flags) {
  TRect r;
  GetWindowRect(child, r);
  std::vector<TPoint> corners{{r.Left, r.Top}, {r.Right, r.Bottom}};
  MapWindowPoints(nullptr, wnd, corners);
  InSavedState(dc, [&] {
    // Moving the window origin by the negated corner shifts the output the other way: for a child
    // at (10, 20) the origin moves by (-10, -20), and what the child draws at (0, 0) lands at (10,
    // 20).
    dc->OffsetWindowOrgEx(-corners[0].X, -corners[0].Y);
    const TPoint org = dc->OffsetWindowOrgEx(0, 0);
    dc->IntersectClipRect(-org.X, -org.Y, -org.X + r.Width(), -org.Y + r.Height());
    SendMessage(child, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags);
  });
}

} // namespace

void HandleWMPrint(HWND wnd, TMessage& message, const TNCPaintProc& ncPaint) {
  message.Result = 1;
  const LPARAM flags = message.LParam;
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(wnd)) return;
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  InSavedState(dc, [&] {
    if ((flags & PRF_NONCLIENT) && ncPaint) InSavedState(dc, [&] { ncPaint(wnd, dc); });
    TRect window;
    GetWindowRect(wnd, window);
    TPoint client{0, 0};
    ClientToScreen(wnd, client);
    // The client corner in window coordinates: a window at screen x 100 whose client area starts
    // at 104 gives 4.
    const TPoint origin{client.X - window.Left, client.Y - window.Top};
    // Leaves the lambda only, so the DC is still restored. Without PRF_CLIENT neither children nor
    // owned windows are printed.
    if (!(flags & PRF_CLIENT)) return;
    auto send = [&](UINT msg, WPARAM wParam, LPARAM lParam) {
      InSavedState(dc, [&] {
        // The DC starts at the window corner only when the frame was asked for; otherwise it is
        // taken to start at the client corner already. The shift is undone after each message, so
        // the two sends do not add up.
        if (flags & PRF_NONCLIENT) dc->OffsetWindowOrgEx(-origin.X, -origin.Y);
        SendMessage(wnd, msg, wParam, lParam);
      });
    };
    if (flags & PRF_ERASEBKGND) send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    send(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0);
    // This shift stays in force for the loops below, as `PrintWindowAt` expects the origin at the
    // client corner.
    if (flags & PRF_NONCLIENT) dc->OffsetWindowOrgEx(-origin.X, -origin.Y);
    if (flags & PRF_CHILDREN) {
      for (HWND child = GetWindow(wnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (GetParent(child) == wnd && IsWindowVisible(child))
          PrintWindowAt(wnd, child, dc, PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
    }
    if (flags & PRF_OWNED) {
      for (HWND top = GetWindow(GetDesktopWindow(), GW_CHILD); top != nullptr; top = GetWindow(top, GW_HWNDNEXT))
        if (GetWindow(top, GW_OWNER) == wnd && IsWindowVisible(top)) PrintWindowAt(wnd, top, dc, flags);
    }
  });
}

void HandleWMPrintClient(TControl& control, TMessage& message) {
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  // The DC travels in WParam of WM_PAINT, and the control is expected to paint into it instead of
  // beginning a paint of its own.
  InSavedState(dc, [&] { control.Perform(WM_PAINT, message.WParam, 0); });
}

void SelectNCUpdateRgn(HWND wnd, HDC dc, const TRegion* rgn) {
  if (rgn == nullptr) return;
  TRect window;
  GetWindowRect(wnd, window);
  // If the region cannot be selected, the whole window rectangle takes its place. Both are in
  // screen coordinates, so the shift below suits either: with the window at (100, 50), a region
  // starting at (110, 60) ends up at (10, 10).
  if (dc->SelectClipRgn(rgn) == RegionKind::Error) {
    const TRegion whole(window);
    dc->SelectClipRgn(&whole);
  }
  dc->OffsetClipRgn(-window.Left, -window.Top);
}

LogBrush CreateHalftoneBrush() { return CreatePatternBrush(HalftonePattern()); }

namespace {

// The inner rectangle is kept within `r`, so the XOR leaves just the border. For (0, 0, 100, 50)
// and a thickness of 3 the inner part is (3, 3, 97, 47).
TRegion FrameRegion(const TRect& r, TSize size) {
  const TRect inner = IntersectRect({r.Left + size.cx, r.Top + size.cy, r.Right - size.cx, r.Bottom - size.cy}, r);
  return TRegion::Combine(TRegion(r), TRegion(inner), RegionOp::Xor);
}

void InvertRegion(HDC dc, const TRegion& region, const LogBrush& brush) {
  // The fill below covers the whole bounding box; this clip is what confines it to the frame.
  dc->SelectClipRgn(&region);
  dc->SelectObject(brush);
  const TRect box = region.BoundingBox();
  dc->PatBlt(box.Left, box.Top, box.Width(), box.Height(), PATINVERT);
}

} // namespace

void DrawInvertRect(HDC dc, const std::optional<TRect>& newRect, const std::optional<TRect>& oldRect, TSize newSize,
                    TSize oldSize, const LogBrush& brush, const std::optional<LogBrush>& brushLast) {
  const LogBrush& last = brushLast ? *brushLast : brush;
  const bool oneBrush = last == brush;
  const TRegion newFrame = newRect ? FrameRegion(*newRect, newSize) : TRegion();
  std::optional<TRegion> oldFrame, update;
  if (oldRect) {
    oldFrame = FrameRegion(*oldRect, oldSize);
    // Pixels that lie in both frames drop out of the XOR and stay inverted, so they are not
    // touched while the frame moves.
    if (oneBrush) update = TRegion::Combine(*oldFrame, newFrame, RegionOp::Xor);
  }
  InSavedState(dc, [&] {
    // With two brushes the shared pixels change pattern too, so the old frame is first undone in
    // full with the brush that drew it.
    if (!oneBrush && oldFrame) InvertRegion(dc, *oldFrame, last);
    InvertRegion(dc, update ? *update : newFrame, brush);
  });
}

void DrawHalftoneInvertRect(HDC dc, const std::optional<TRect>& newRect, const std::optional<TRect>& oldRect,
                            TSize newSize, TSize oldSize) {
  DrawInvertRect(dc, newRect, oldRect, newSize, oldSize, CreateHalftoneBrush(), std::nullopt);
}

LogFont CreateRotatedFont(HDC dc) {
  LogFont font = dc->CurrentFont();
  // In tenths of a degree, counted counterclockwise: 270 degrees, which makes the text run
  // downwards.
  font.Escapement = 2700;
  font.Orientation = 2700;
  font.OutPrecision = OUT_TT_ONLY_PRECIS;
  if (SameText(font.FaceName, "MS Sans Serif") || SameText(font.FaceName, "Microsoft Sans Serif"))
    font.FaceName = "Arial";
  // A face name holds 31 characters and a terminator, so the "@" needs a name of at most 30.
  if (font.FaceName.size() < 31 && GetTextEngine().HasFace("@" + font.FaceName)) font.FaceName = "@" + font.FaceName;
  return font;
}

void DrawRotatedText(HDC dc, std::string_view text, const TRect& rect, unsigned format) {
  const String shown = StripAccelChars(text);
  InSavedState(dc, [&] {
    // Measured in the upright font: the rotated text runs as long as the upright one is wide.
    const LogFont upright = dc->CurrentFont();
    const TTextMetric metrics = dc->GetTextMetrics();
    dc->SelectObject(CreateRotatedFont(dc));
    // Height and width change roles: the line height is centred across the rectangle and the text
    // width along it. A 60 pixel text in a rectangle 100 high starts 20 below its top.
    const int x = rect.Left + (rect.Width() - metrics.tmHeight) / 2;
    const int y = rect.Top + (rect.Height() - GetTextEngine().TextWidth(upright, shown)) / 2;
    // Once turned, the bottom of the text cell faces left, so `x` is the left edge of the column.
    dc->SetTextAlign(TA_BOTTOM);
    dc->TextOut(x, y, shown);
    if (format & DT_HIDEPREFIX) return;
    // The accelerator's place in the shown text: count the characters shown before it.
    std::size_t accel = String::npos;
    std::size_t shownIndex = 0;
    // Has to count as `StripAccelChars` strips, since `accel` indexes `shown`. "A&&&B" is shown as
    // "A&B": the doubled "&" counts once and B gets index 2. With several accelerators the last
    // one wins.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '&' && i + 1 < text.size()) {
        ++i;
        if (text[i] != '&') accel = shownIndex;
      }
      ++shownIndex;
    }
    if (accel == String::npos) return;
    const int before = GetTextEngine().TextWidth(upright, shown.substr(0, accel));
    const int width = GetTextEngine().TextWidth(upright, shown.substr(accel, 1));
    // The baseline lies `tmDescent` to the right of the column's left edge, and two pixels back to
    // the left is just under the letters.
    const int lineX = x + metrics.tmDescent - 2;
    dc->SelectObject(CreatePen(PS_SOLID, 1, dc->GetTextColor()));
    dc->MoveToEx(lineX, y + before);
    dc->LineTo(lineX, y + before + width);
  });
}

bool UsingMultipleMonitors() { return GetSystemMetrics(SM_CMONITORS) > 1; }

TRect GetRectOfPrimaryMonitor(bool workArea) {
  TRect work;
  if (workArea && SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0)) return work;
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

namespace {

TRect RectOfMonitor(HMONITOR monitor, bool workArea) {
  MONITORINFO info;
  // With a single monitor the handle is ignored. A null handle or a failed query ends at the
  // primary monitor too.
  if (!UsingMultipleMonitors() || monitor == nullptr || !GetMonitorInfo(monitor, info))
    return GetRectOfPrimaryMonitor(workArea);
  return workArea ? info.rcWork : info.rcMonitor;
}

} // namespace

TRect GetRectOfMonitorContainingRect(const TRect& rect, bool workArea) {
  return RectOfMonitor(MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST), workArea);
}

TRect GetRectOfMonitorContainingPoint(TPoint point, bool workArea) {
  return RectOfMonitor(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), workArea);
}

TRect GetRectOfMonitorContainingWindow(HWND wnd, bool workArea) {
  return RectOfMonitor(MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), workArea);
}

bool CallTrackMouseEvent(HWND wnd, DWORD flags) {
  TRACKMOUSEEVENT track;
  track.dwFlags = flags;
  track.hwndTrack = wnd;
  track.dwHoverTime = 0;
  return TrackMouseEvent(track);
}

bool IsWindowsXP() { return true; }

bool AreFlatMenusEnabled() {
  bool flat = false;
  return IsWindowsXP() && SystemParametersInfo(SPI_GETFLATMENU, 0, &flat, 0) && flat;
}

bool AreKeyboardCuesEnabled() {
  bool cues = true;
  // A failing query counts as cues being shown, whereas a failing flat menu query counts as not
  // flat.
  return !SystemParametersInfo(SPI_GETKEYBOARDCUES, 0, &cues, 0) || cues;
}

} // namespace qv
