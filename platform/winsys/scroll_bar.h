// The standard scroll bars of a window (WS_HSCROLL, WS_VSCROLL): their range, page and position, their look, and
// the tracking the default procedure runs when one is pressed.
//
// Positions are kept within min .. max - max(page - 1, 0); a page larger than the range is cut to range + 1. When
// the range is no longer needed (page > max - min, or max <= min) the bar is hidden, or only disabled when the
// caller asked for SIF_DISABLENOSCROLL; when it is needed again the bar comes back. Pressing the arrows sends
// SB_LINEUP / SB_LINEDOWN, the track beside the thumb SB_PAGEUP / SB_PAGEDOWN (both repeating on a timer while the
// button stays down over the same part), dragging the thumb SB_THUMBTRACK with the track position, and the release
// SB_THUMBPOSITION after a drag, then SB_ENDSCROLL. Main thread only.
#pragma once

#include "platform/canvas/dc.h"
#include "platform/winsys/messages.h"

namespace qv {

inline constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3;
inline constexpr UINT SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_DISABLENOSCROLL = 0x8,
                      SIF_TRACKPOS = 0x10, SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int nMin = 0;
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

// Answers the new position; redraws the bar when `redraw` is set. 0 for a stale handle or a bar other than
// SB_HORZ / SB_VERT.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO& info, bool redraw);
bool GetScrollInfo(HWND window, int bar, SCROLLINFO& info);
int GetScrollPos(HWND window, int bar);
bool ShowScrollBar(HWND window, int bar, bool show);

// Parts of a bar: arrows, track before and after the thumb, and the thumb; rectangles in window coordinates.
struct ScrollBarLayout {
  TRect bar, arrowBefore, arrowAfter, pageBefore, pageAfter, thumb;
};
ScrollBarLayout GetScrollBarLayout(HWND window, int bar);

// Used by the frame painter and the default procedure.
void PaintScrollBar(HWND window, int bar, TDeviceContext& dc);
// The tracking loop started by a left press on a bar (hit code HTHSCROLL / HTVSCROLL).
void TrackScrollBar(HWND window, int bar, TPoint screenPoint);

} // namespace qv
