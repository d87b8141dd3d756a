// Small platform routines shared by the toolbar, dock and menu framework: text measurement, message-queue
// housekeeping, printing a framework-drawn window, the XOR drag frame, vertical text, monitor rectangles,
// mouse-leave tracking and the system's menu look settings.
//
// No state of their own: every answer comes from the window system, the canvas and the system settings at the
// time of the call, and a failing query falls back to the value given with each routine (nothing raises). The
// system counts as "NT 5.1": version tests answer as on it. User-interface thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/canvas/dc.h"
#include "platform/canvas/geometry.h"
#include "platform/winsys/messages.h"
#include "platform/winsys/paint.h"

namespace qv {

class TControl;

// Text in the DC's current font; with `prefix` the accelerator "&"s are left out first.
int GetTextWidth(HDC dc, std::string_view text, bool prefix);
int GetTextHeight(HDC dc);

// Dispatches every waiting WM_PAINT; meeting WM_QUIT posts it again with its exit code and stops.
void ProcessPaintMessages();
// Removes every waiting message numbered min..max; meeting WM_QUIT posts it again with its exit code and stops.
void RemoveMessages(UINT min, UINT max);

// Draws the non-client area of `wnd` into `dc` (window coordinates).
using TNCPaintProc = std::function<void(HWND wnd, HDC dc)>;
// Answers WM_PRINT for a window whose frame the framework draws: the frame through `ncPaint`, the client area
// through WM_ERASEBKGND and WM_PRINTCLIENT, then the children and owned windows the flags ask for. Result is 1.
void HandleWMPrint(HWND wnd, TMessage& message, const TNCPaintProc& ncPaint);
// Answers WM_PRINTCLIENT for `control` by painting its client area into the message's DC.
void HandleWMPrintClient(TControl& control, TMessage& message);
// Clips `dc` (a window DC) to the non-client update region `rgn`, given in screen coordinates; null leaves the DC
// as it is.
void SelectNCUpdateRgn(HWND wnd, HDC dc, const TRegion* rgn);

// An empty region.
inline TRegion CreateNullRegion() { return TRegion(); }
// A pattern brush of single-pixel checks.
LogBrush CreateHalftoneBrush();
// Moves an XOR frame of thickness `newSize` (horizontal, vertical) from `oldRect` to `newRect`; a missing rectangle
// means none, a missing `brushLast` means `brush`. With one brush only the difference of the two frames is inverted,
// so drawing a frame twice removes it.
void DrawInvertRect(HDC dc, const std::optional<TRect>& newRect, const std::optional<TRect>& oldRect, TSize newSize,
                    TSize oldSize, const LogBrush& brush, const std::optional<LogBrush>& brushLast);
// The same with the halftone brush (the outline of a dragged toolbar).
void DrawHalftoneInvertRect(HDC dc, const std::optional<TRect>& newRect, const std::optional<TRect>& oldRect,
                            TSize newSize, TSize oldSize);

// The DC's font turned to run downwards (escapement and orientation 2700, TrueType only); "MS Sans Serif" and
// "Microsoft Sans Serif" become "Arial", and a vertical "@" variant of the face is taken when the text engine has it.
LogFont CreateRotatedFont(HDC dc);
// Draws `text` downwards, centred in `rect`, with the rotated font; the accelerator is underlined by a vertical line
// unless `format` has DT_HIDEPREFIX.
void DrawRotatedText(HDC dc, std::string_view text, const TRect& rect, unsigned format);

// Monitors: the work area or the whole area of the monitor nearest to a rectangle, point or window; with one
// monitor, the primary monitor's.
bool UsingMultipleMonitors();
TRect GetRectOfPrimaryMonitor(bool workArea);
TRect GetRectOfMonitorContainingRect(const TRect& rect, bool workArea);
TRect GetRectOfMonitorContainingPoint(TPoint point, bool workArea);
TRect GetRectOfMonitorContainingWindow(HWND wnd, bool workArea);

// Asks for WM_MOUSELEAVE (flags TME_LEAVE) or other tracking of `wnd`; answers whether tracking started.
bool CallTrackMouseEvent(HWND wnd, DWORD flags);

// The menu look the user chose.
bool IsWindowsXP();
bool AreFlatMenusEnabled();
bool AreKeyboardCuesEnabled();
// The input locale's ANSI code page; Windows-1252, which has no lead bytes.
inline constexpr int GetInputLocaleCodePage() { return 1252; }

} // namespace qv
