/*
 * Keeps the values of a window's two standard scroll bars in its window record and turns them into
 * geometry, paint and scroll messages. A setter stores and clamps the values, then either flips
 * the style bit, which has the frame recalculated, or repaints the bar alone. Painting and hit
 * testing share one layout calculation, so a press lands on the part that was drawn. Tracking runs
 * a nested message loop and finds the record again by its handle as it goes, because a scroll
 * handler may destroy the window.
 */
#include "platform/winsys/scroll_bar.h"

#include <algorithm>
#include <cstdint>

#include "platform/canvas/edges.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/capture_loop.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/nonclient.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

constexpr int kMinThumb = 8;
// TrackStep compares this id with the wParam of WM_TIMER, so the window's other timers are still
// dispatched.
constexpr std::uintptr_t kRepeatTimer = 0xFFF0;
// The first wait is longer than the later ones, so that a short click scrolls only once.
constexpr std::uint32_t kFirstRepeatMs = 400;
constexpr std::uint32_t kRepeatMs = 50;

// Null for SB_CTL and SB_BOTH, which have no single state here; callers treat that like a stale
// handle.
ScrollBarState* StateOf(WindowRecord& record, int bar) {
  if (bar == SB_HORZ) return &record.hscroll;
  if (bar == SB_VERT) return &record.vscroll;
  return nullptr;
}

DWORD StyleBit(int bar) { return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL; }

// The largest position is where the last page starts: for 0 .. 99 with a page of 10 it is 90. Page
// 0 and page 1 both give max. The outer max keeps the result from falling below min for an
// inverted range, which std::clamp in Clamp relies on.
int MaxPos(const ScrollBarState& s) {
  return std::max(s.min, static_cast<int>(std::int64_t{s.max} - std::max<std::int64_t>(std::int64_t{s.page} - 1, 0)));
}

// For 0 .. 99 a page of 99 still needs the bar, while a page of 100 shows everything. Page 0 means
// no page size, so a range with max above min is enough.
bool RangeNeeded(const ScrollBarState& s) {
  const std::int64_t range = std::int64_t{s.max} - s.min;
  if (range <= 0) return false;
  return s.page == 0 || std::int64_t{s.page} <= range;
}

// The page is cut before the position because MaxPos reads it. For 0 .. 99 a page of 500 becomes
// 100, MaxPos becomes 0 and so does the position.
void Clamp(ScrollBarState& s) {
  const std::int64_t range = std::int64_t{s.max} - s.min;
  if (range < 0) {
    s.page = 0;
  } else if (std::int64_t{s.page} > range + 1) {
    s.page = static_cast<unsigned>(range + 1);
  }
  s.pos = std::clamp(s.pos, s.min, MaxPos(s));
}

// Along-the-bar coordinate of a point and length of a rectangle.
int Along(int bar, TPoint p) { return bar == SB_VERT ? p.Y : p.X; }

TRect Span(int bar, const TRect& across, int from, int to) {
  return bar == SB_VERT ? TRect{across.Left, from, across.Right, to} : TRect{from, across.Top, to, across.Bottom};
}

struct ThumbGeometry {
  int trackStart = 0;
  int trackLength = 0;
  int thumbLength = 0;  // 0: no thumb
};

// Sizes that do not depend on the position. A bar 16 wide and 232 high has two arrows of 16 and a
// track of 200; with 0 .. 99 and a page of 25 the thumb is 200 * 25 / 100 = 50 long.
ThumbGeometry Thumb(const ScrollBarState& s, int bar, const TRect& rect) {
  ThumbGeometry g;
  const int length = bar == SB_VERT ? rect.Height() : rect.Width();
  const int breadth = bar == SB_VERT ? rect.Width() : rect.Height();
  // Arrows are square until the bar is too short for both, then they share it: a length of 20
  // gives two arrows of 10 and no track.
  const int arrow = std::min(breadth, length / 2);
  g.trackStart = (bar == SB_VERT ? rect.Top : rect.Left) + arrow;
  g.trackLength = std::max(0, length - 2 * arrow);
  if (s.disabled || !RangeNeeded(s)) return g;
  const std::int64_t range = std::int64_t{s.max} - s.min + 1;
  // Without a page size the thumb is square.
  int thumb = s.page ? static_cast<int>(std::int64_t{g.trackLength} * s.page / range) : breadth;
  thumb = std::max(thumb, kMinThumb);
  // A thumb that does not fit is left out, but the arrows keep working.
  if (thumb > g.trackLength) return g;
  g.thumbLength = thumb;
  return g;
}

// Scaling by MaxPos rather than max puts the thumb at the very end of the track at the last
// position. With a track of 200, a thumb of 50 and positions 0 .. 75, position 30 gives 150 * 30 /
// 75 = 60.
int ThumbOffset(const ScrollBarState& s, const ThumbGeometry& g, int pos) {
  const int free = g.trackLength - g.thumbLength;
  const std::int64_t span = std::int64_t{MaxPos(s)} - s.min;
  if (span <= 0 || free <= 0) return 0;
  return static_cast<int>(std::int64_t{free} * (pos - s.min) / span);
}

// The inverse of ThumbOffset, rounded to the nearest position by adding half of `free`: with the
// same numbers offset 60 gives 30 and offset 61 gives 31. Offsets beyond the track's ends are
// clamped, so dragging too far stops at min or MaxPos.
int PosFromOffset(const ScrollBarState& s, const ThumbGeometry& g, int offset) {
  const int free = g.trackLength - g.thumbLength;
  const std::int64_t span = std::int64_t{MaxPos(s)} - s.min;
  if (free <= 0) return s.min;
  offset = std::clamp(offset, 0, free);
  return static_cast<int>(s.min + (std::int64_t{offset} * span + free / 2) / free);
}

ScrollBarLayout LayoutFor(const ScrollBarState& s, int bar, const TRect& rect, int pos) {
  ScrollBarLayout layout;
  layout.bar = rect;
  if (rect.IsEmpty()) return layout;
  const ThumbGeometry g = Thumb(s, bar, rect);
  const int start = bar == SB_VERT ? rect.Top : rect.Left;
  const int end = bar == SB_VERT ? rect.Bottom : rect.Right;
  layout.arrowBefore = Span(bar, rect, start, g.trackStart);
  layout.arrowAfter = Span(bar, rect, g.trackStart + g.trackLength, end);
  // Without a thumb the whole track counts as the part before it, so it is still painted.
  if (!g.thumbLength) {
    layout.pageBefore = Span(bar, rect, g.trackStart, g.trackStart + g.trackLength);
    return layout;
  }
  const int thumbStart = g.trackStart + ThumbOffset(s, g, pos);
  layout.pageBefore = Span(bar, rect, g.trackStart, thumbStart);
  layout.thumb = Span(bar, rect, thumbStart, thumbStart + g.thumbLength);
  layout.pageAfter = Span(bar, rect, thumbStart + g.thumbLength, g.trackStart + g.trackLength);
  return layout;
}

// Paints at once instead of waiting for a paint message, so the thumb keeps up with the mouse
// during a drag.
void RedrawBar(HWND window, int bar) {
  if (!IsShownOnScreen(window)) return;
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  PaintScrollBar(window, bar, *dc);
  ReleaseDC(window, dc);
}

void SendScroll(HWND window, int bar, int code, int pos = 0) {
  SendMessage(window, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), 0);
}

// Mouse messages carry client coordinates while the layout is in window coordinates, so the client
// area's origin is added. If the window is gone the point comes back unchanged.
TPoint ToWindow(HWND window, const TMsg& msg) {
  WindowRecordPtr record = FindWindowRecord(window);
  const TPoint p = LParamToPoint(msg.lParam);
  return record ? TPoint{p.X + record->client.Left, p.Y + record->client.Top} : p;
}

// One step of a tracking loop: the release ends it; mouse moves and the repeat timer go to `handle`.
template <typename F>
LoopStep TrackStep(HWND window, const TMsg& msg, F&& handle) {
  // Messages for other windows go on to their procedures, so the rest of the program keeps running
  // during the tracking.
  if (msg.hwnd != window) return LoopStep::Dispatch;
  if (msg.message == WM_LBUTTONUP) return LoopStep::End;
  if (msg.message == WM_MOUSEMOVE || (msg.message == WM_TIMER && msg.wParam == kRepeatTimer)) {
    handle(msg);
    return LoopStep::Consumed;
  }
  return LoopStep::Dispatch;
}

// Clears the bar's tracking state however the thumb drag ends.
struct ThumbTracking {
  HWND window;
  int bar;
  ~ThumbTracking() {
    // The window may be gone by now, hence the new lookup. StateOf cannot answer null here, since
    // a drag starts only on a bar that has a state.
    if (WindowRecordPtr alive = FindWindowRecord(window)) StateOf(*alive, bar)->tracking = false;
  }
};

} // namespace

int SetScrollInfo(HWND window, int bar, const SCROLLINFO& info, bool redraw) {
  WindowRecordPtr record = FindWindowRecord(window);
  ScrollBarState* s = record ? StateOf(*record, bar) : nullptr;
  if (!s) return 0;
  if (info.fMask & SIF_RANGE) {
    s->min = info.nMin;
    s->max = info.nMax;
  }
  if (info.fMask & SIF_PAGE) s->page = info.nPage;
  if (info.fMask & SIF_POS) s->pos = info.nPos;
  Clamp(*s);
  const bool shown = (record->style & StyleBit(bar)) != 0;
  bool frameChanged = false;
  // Only a new range or page can show, hide or disable the bar; a call that sets just the position
  // leaves that alone.
  if (info.fMask & (SIF_RANGE | SIF_PAGE)) {
    if (RangeNeeded(*s)) {
      s->disabled = false;
      frameChanged = !shown;
    } else if (info.fMask & SIF_DISABLENOSCROLL) {
      s->disabled = true;
      // A disabled bar must still be visible, so a hidden one is brought back.
      frameChanged = !shown;
    } else {
      frameChanged = shown;
    }
  }
  const int pos = s->pos;
  if (frameChanged) {
    // `frameChanged` is set only when the wanted visibility differs from the present one, so
    // `!shown` is the wanted one.
    ShowScrollBar(window, bar, !shown);
  } else if (redraw) {
    RedrawBar(window, bar);
  }
  return pos;
}

// Writes only the fields the mask names; the others keep the caller's values. Outside a drag the
// track position is simply the position.
bool GetScrollInfo(HWND window, int bar, SCROLLINFO& info) {
  WindowRecordPtr record = FindWindowRecord(window);
  ScrollBarState* s = record ? StateOf(*record, bar) : nullptr;
  if (!s) return false;
  if (info.fMask & SIF_RANGE) {
    info.nMin = s->min;
    info.nMax = s->max;
  }
  if (info.fMask & SIF_PAGE) info.nPage = s->page;
  if (info.fMask & SIF_POS) info.nPos = s->pos;
  if (info.fMask & SIF_TRACKPOS) info.nTrackPos = s->tracking ? s->trackPos : s->pos;
  return true;
}

int GetScrollPos(HWND window, int bar) {
  SCROLLINFO info;
  info.fMask = SIF_POS;
  return GetScrollInfo(window, bar, info) ? info.nPos : 0;
}

bool ShowScrollBar(HWND window, int bar, bool show) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  DWORD bits = 0;
  if (bar == SB_HORZ || bar == SB_BOTH) bits |= WS_HSCROLL;
  if (bar == SB_VERT || bar == SB_BOTH) bits |= WS_VSCROLL;
  const DWORD style = show ? record->style | bits : record->style & ~bits;
  // Nothing to change means no SetWindowPos and no frame recalculation.
  if (style == record->style) return true;
  // The style must be stored before SetWindowPos, so that the recalculated frame sees the new
  // bits.
  record->style = style;
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return true;
}

ScrollBarLayout GetScrollBarLayout(HWND window, int bar) {
  WindowRecordPtr record = FindWindowRecord(window);
  ScrollBarState* s = record ? StateOf(*record, bar) : nullptr;
  if (!s) return {};
  const FrameLayout frame = GetFrameLayout(window);
  // During a drag the thumb is drawn at the track position, even if the window does not update its
  // own position until the release.
  return LayoutFor(*s, bar, bar == SB_VERT ? frame.vscroll : frame.hscroll, s->tracking ? s->trackPos : s->pos);
}

void PaintScrollBar(HWND window, int bar, TDeviceContext& dc) {
  WindowRecordPtr record = FindWindowRecord(window);
  ScrollBarState* s = record ? StateOf(*record, bar) : nullptr;
  if (!s) return;
  const ScrollBarLayout layout = GetScrollBarLayout(window, bar);
  if (layout.bar.IsEmpty()) return;
  const unsigned inactive = (s->disabled || !RangeNeeded(*s)) ? unsigned{DFCS_INACTIVE} : 0u;
  DrawFrameControl(dc, layout.arrowBefore, DFC_SCROLL, (bar == SB_VERT ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | inactive);
  DrawFrameControl(dc, layout.arrowAfter, DFC_SCROLL, (bar == SB_VERT ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | inactive);
  const LogBrush track = CreateSolidBrush(clScrollBar);
  dc.FillRect(layout.pageBefore, track);
  dc.FillRect(layout.pageAfter, track);
  if (!layout.thumb.IsEmpty()) {
    TRect thumb = layout.thumb;
    DrawEdge(dc, thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  }
}

void TrackScrollBar(HWND window, int bar, TPoint screenPoint) {
  WindowRecordPtr record = FindWindowRecord(window);
  ScrollBarState* s = record ? StateOf(*record, bar) : nullptr;
  if (!s || s->disabled || !RangeNeeded(*s)) return;
  TRect windowRect;
  GetWindowRect(window, windowRect);
  const TPoint p{screenPoint.X - windowRect.Left, screenPoint.Y - windowRect.Top};
  const ScrollBarLayout layout = GetScrollBarLayout(window, bar);
  if (layout.thumb.Contains(p.X, p.Y)) {
    const TRect rect = layout.bar;
    const ThumbGeometry g = Thumb(*s, bar, rect);
    // Distance from the thumb's start to the pointer, kept through the drag so the thumb does not
    // jump under the mouse. With the track starting at 16 and the thumb at 76, a press at 80 gives
    // 4; moving to 81 then gives offset 81 - 4 - 16 = 61.
    const int grab = Along(bar, p) - (bar == SB_VERT ? layout.thumb.Top : layout.thumb.Left);
    s->tracking = true;
    s->trackPos = s->pos;
    ThumbTracking tracking{window, bar};
    {
      CaptureLoop loop(window);
      loop.Run([&](const TMsg& msg) {
        return TrackStep(window, msg, [&](const TMsg& move) {
          if (move.message != WM_MOUSEMOVE) return;
          WindowRecordPtr alive = FindWindowRecord(window);
          if (!alive) return;
          ScrollBarState& state = *StateOf(*alive, bar);
          const int offset = Along(bar, ToWindow(window, move)) - grab - g.trackStart;
          const int pos = PosFromOffset(state, g, offset);
          // Movement within the same position sends nothing.
          if (pos == state.trackPos) return;
          // Stored before the redraw and the message, as both the layout and a handler asking for
          // SIF_TRACKPOS read it.
          state.trackPos = pos;
          RedrawBar(window, bar);
          SendScroll(window, bar, SB_THUMBTRACK, pos);
        });
      });
    }
    // `tracking` is still alive here, so a handler of SB_THUMBPOSITION can also read the final
    // position through SIF_TRACKPOS.
    if (WindowRecordPtr alive = FindWindowRecord(window)) {
      SendScroll(window, bar, SB_THUMBPOSITION, StateOf(*alive, bar)->trackPos);
    }
  } else {
    // Arrows and page areas repeat while the button stays down over the same part.
    auto partAt = [&](TPoint at) {
      // The layout is taken anew each time because every scroll step may move the thumb.
      const ScrollBarLayout now = GetScrollBarLayout(window, bar);
      if (now.arrowBefore.Contains(at.X, at.Y)) return SB_LINEUP;
      if (now.arrowAfter.Contains(at.X, at.Y)) return SB_LINEDOWN;
      if (now.pageBefore.Contains(at.X, at.Y)) return SB_PAGEUP;
      if (now.pageAfter.Contains(at.X, at.Y)) return SB_PAGEDOWN;
      return -1;
    };
    const int code = partAt(p);
    if (code < 0) return;
    TPoint pointer = p;
    CaptureLoop loop(window);
    SendScroll(window, bar, code);
    loop.SetTimer(kRepeatTimer, kFirstRepeatMs);
    loop.Run([&](const TMsg& msg) {
      return TrackStep(window, msg, [&](const TMsg& tick) {
        if (tick.message == WM_MOUSEMOVE) {
          // A move only notes the pointer; the timer alone sets the pace of scrolling.
          pointer = ToWindow(window, tick);
          return;
        }
        loop.SetTimer(kRepeatTimer, kRepeatMs);
        // Paging pauses once the thumb has reached the pointer or the pointer has left the part,
        // and resumes if it comes back.
        if (partAt(pointer) == code) SendScroll(window, bar, code);
      });
    });
  }
  // After a drag the tracking flag is cleared by now, so the thumb returns to the stored position
  // if the window did not take over the dragged one.
  RedrawBar(window, bar);
  if (IsWindow(window)) SendScroll(window, bar, SB_ENDSCROLL);
}

} // namespace qv
