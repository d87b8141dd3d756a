// Painting: update regions, the paint messages, device contexts of windows, scrolling and rendering a window into
// a surface.
//
// Every window has an update region (the part that must be repainted), a flag saying whether its background still
// needs erasing and one saying whether its frame needs a non-client paint. The message loop makes WM_PAINT for a
// visible window whose update region is not empty once nothing else is waiting; BeginPaint sends WM_NCPAINT (when
// the frame is due) and WM_ERASEBKGND (when erasing is due), hands out a device context clipped to the update
// region and validates it. A top-level window keeps its pixels in a surface of its own size; its children paint
// into that surface, clipped to their parents' client areas and, with WS_CLIPCHILDREN / WS_CLIPSIBLINGS, to what
// their children and siblings above leave free. Device contexts are owned by the window system: GetDC, GetWindowDC,
// GetDCEx and BeginPaint hand out a handle that stays valid until ReleaseDC or EndPaint. Main thread only.
#pragma once

#include <memory>

#include "platform/canvas/dc.h"
#include "platform/canvas/region.h"
#include "platform/canvas/surface.h"
#include "platform/winsys/messages.h"

namespace qv {

using HDC = TDeviceContext*;
// Regions passed in messages (WM_NCPAINT's wParam): a pointer to a region in screen coordinates, or 1 for
// "the whole frame".
using HRGN = const TRegion*;

inline constexpr UINT RDW_INVALIDATE = 0x0001, RDW_INTERNALPAINT = 0x0002, RDW_ERASE = 0x0004,
                      RDW_VALIDATE = 0x0008, RDW_NOINTERNALPAINT = 0x0010, RDW_NOERASE = 0x0020,
                      RDW_NOCHILDREN = 0x0040, RDW_ALLCHILDREN = 0x0080, RDW_UPDATENOW = 0x0100,
                      RDW_ERASENOW = 0x0200, RDW_FRAME = 0x0400, RDW_NOFRAME = 0x0800;

// `rect` / `region` are in client coordinates (window coordinates with RDW_FRAME and no rectangle: the whole
// window); both null means the whole client area (the whole window with RDW_FRAME). Children are included with
// RDW_ALLCHILDREN, left out with RDW_NOCHILDREN, otherwise included unless the window has WS_CLIPCHILDREN.
// Hidden windows take no invalidation.
bool RedrawWindow(HWND window, const TRect* rect, const TRegion* region, UINT flags);
bool InvalidateRect(HWND window, const TRect* rect, bool erase);
bool ValidateRect(HWND window, const TRect* rect);
// Sends WM_PAINT at once when the update region is not empty.
bool UpdateWindow(HWND window);
// The bounding box of the update region in client coordinates; answers whether it is not empty.
bool GetUpdateRect(HWND window, TRect* rect, bool erase);
// The update region in client coordinates.
TRegion GetUpdateRgn(HWND window);

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;  // true when the background was not erased (WM_ERASEBKGND answered 0)
  TRect rcPaint;        // bounding box of the region to paint, client coordinates
};
HDC BeginPaint(HWND window, PAINTSTRUCT& paint);
bool EndPaint(HWND window, const PAINTSTRUCT& paint);

inline constexpr DWORD DCX_WINDOW = 0x1, DCX_CACHE = 0x2, DCX_CLIPCHILDREN = 0x8, DCX_CLIPSIBLINGS = 0x10,
                       DCX_PARENTCLIP = 0x20, DCX_EXCLUDERGN = 0x40, DCX_INTERSECTRGN = 0x80,
                       DCX_LOCKWINDOWUPDATE = 0x400;
// The client area's device context (the window's whole rectangle with DCX_WINDOW); with DCX_INTERSECTRGN or
// DCX_EXCLUDERGN the visible region is narrowed by `region` (screen coordinates). The desktop window's DC draws on
// the screen's background layer; while the desktop is locked (LockWindowUpdate), with DCX_LOCKWINDOWUPDATE it draws
// on the frozen screen above every window instead. Null for a stale handle.
HDC GetDCEx(HWND window, const TRegion* region, DWORD flags);
// Locks window updates of `window` (one window at a time; false while another is locked); null ends the lock.
// Locking the desktop window freezes the composed screen into a copy that screenshots show until the lock ends, so
// that what is drawn on it (a drag outline) lies above every window; other windows draw as before.
bool LockWindowUpdate(HWND window);
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
// Answers false for a DC the window system did not hand out (or already took back).
bool ReleaseDC(HWND window, HDC dc);

inline constexpr UINT SW_SCROLLCHILDREN = 0x1, SW_INVALIDATE = 0x2, SW_ERASE = 0x4;
// Moves the client pixels inside `scroll` (null: the whole client area), clipped to `clip`, by (dx, dy); the
// part uncovered is answered in `update` / `updateRect` (client coordinates) and with SW_INVALIDATE added to the
// update region. A pending update region inside the scrolled area moves along. SW_SCROLLCHILDREN moves the
// children that lie in the scrolled area. Answers the kind of the uncovered region.
RegionKind ScrollWindowEx(HWND window, int dx, int dy, const TRect* scroll, const TRect* clip, TRegion* update,
                          TRect* updateRect, UINT flags);

// Makes the top-level window's surface ahead of its first paint (see WindowSurface), so that a window shown later
// paints at once on memory already made resident; nothing for a stale handle.
void ReserveWindowSurface(HWND topLevel);

// Renders the window, its frame and its children (WM_PRINT with PRF_NONCLIENT, PRF_CLIENT, PRF_ERASEBKGND,
// PRF_CHILDREN) into a new surface the size of the window rectangle. Null for a stale handle; EInvalidArgument for
// a window larger than a surface may be.
std::shared_ptr<TSurface> RenderWindow(HWND window);

// ---- Used by the window system's own units

// The message loop's paint source: a visible window with something to paint (the first in z-order, parents
// before children).
bool TakePaintMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax);
// The surface of a top-level window, made or fitted to the part of its window rectangle that the screens show
// (`SurfaceArea`, window coordinates: the bounding box of the window's intersections with the monitors). Pixels
// outside it are never kept, so a window may be of any size and anywhere.
std::shared_ptr<TSurface> WindowSurface(HWND topLevel);
TRect SurfaceArea(HWND topLevel);
// Fits the surface after the window moved or changed size or the monitors changed: the pixels the old and the new
// area share stay, the newly shown part is invalidated (frame and children included).
void FitWindowSurface(HWND topLevel);
// Sends WM_NCPAINT / WM_ERASEBKGND that are due for the window (and its children with `children`).
void PaintPendingFrames(HWND window, bool children);

} // namespace qv
