// The per-window record behind a handle, shared by the units of the window system (geometry, focus, input,
// painting, non-client areas, scroll bars). Not for use outside platform/winsys.
//
// The window table owns the records; `FindWindowRecord` hands out shared pointers so that a record outlives a
// procedure that destroys its own window, and `TRecordWalk` lends them for a walk that sends no message. Apart from
// the table lookup (which any thread may do), the records are read and changed on the main (GUI) thread only.
// Rectangles: `rect` is relative to the parent's client area (the screen for top-level windows), `client` is
// relative to the window's own top-left corner, `update` is in window coordinates too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/canvas/region.h"
#include "platform/canvas/surface.h"
#include "platform/winsys/window.h"

namespace qv {

// State of one standard scroll bar of a window.
struct ScrollBarState {
  int min = 0;
  int max = 0;
  unsigned page = 0;
  int pos = 0;
  int trackPos = 0;
  bool tracking = false;
  bool disabled = false;  // shown but disabled (range not needed and disable-instead-of-hide asked for)
};

// How a layered window gives its pixels to the screen (see layered.h).
struct LayeredState {
  enum class Source { None, Attributes, Image };
  Source source = Source::None;
  bool keyed = false;
  std::uint32_t key = 0;  // 0x00RRGGBB
  std::uint8_t alpha = 255;
  bool perPixelAlpha = false;
  // Source::Image: the window's pixels, from its top-left corner.
  std::shared_ptr<TSurface> image;
};

struct WindowRecord {
  HWND handle = nullptr;
  String className;
  String caption;
  HWND parent = nullptr;
  HWND owner = nullptr;
  std::shared_ptr<const WNDPROC> proc;
  bool destroying = false;

  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD classStyle = 0;
  LONG_PTR id = 0;
  // Keyboard cues of a top-level window (UISF_HIDEACCEL, UISF_HIDEFOCUS).
  DWORD uiState = 0;
  LONG_PTR userData = 0;
  TColor background = clWindow;

  TRect rect;    // window rectangle in parent client (or screen) coordinates
  TRect client;  // client rectangle in window coordinates
  TRect normalRect;  // the rectangle to restore from minimized or maximized
  std::vector<HWND> children;  // z-order, topmost first
  std::optional<TRegion> region;
  TWindowPresentation presentation = TWindowPresentation::Default;

  // Painting state: the part waiting to be painted (window coordinates), whether the background still needs
  // erasing and whether the frame needs a non-client paint.
  TRegion update;
  bool erase = false;
  bool frame = false;
  bool internalPaint = false;
  // Top-level windows keep their pixels here; children paint into their top-level window's surface. The surface
  // holds only `surfaceArea` of the window (window coordinates): the part the screens can show.
  std::shared_ptr<TSurface> surface;
  TRect surfaceArea;

  LayeredState layered;

  ScrollBarState hscroll;
  ScrollBarState vscroll;
};

using WindowRecordPtr = std::shared_ptr<WindowRecord>;

WindowRecordPtr FindWindowRecord(HWND window);

// The window table's lock held for a walk over records that sends no message (up to the top-level window, over
// siblings): `Find` answers a record by handle without locking again for each step or sharing its ownership. The
// lock is not recursive: while a walk lives, nothing may call FindWindowRecord or make or destroy a window, and the
// records it answered are valid until it ends. Main thread only.
class TRecordWalk {
public:
  TRecordWalk();
  TRecordWalk(const TRecordWalk&) = delete;
  TRecordWalk& operator=(const TRecordWalk&) = delete;
  // Null for a null or stale handle.
  WindowRecord* Find(HWND window) const;
  // The record's parent; null for a top-level window and for a parent that is gone.
  WindowRecord* Parent(const WindowRecord& record) const { return record.parent ? Find(record.parent) : nullptr; }

private:
  std::unique_lock<std::mutex> lock_;
};
// The default handling of the text messages: the record's caption.
String DefaultWindowText(HWND window);
bool SetDefaultWindowText(HWND window, const char* text);
// The z-ordered list the window's siblings and it are kept in (the top-level list for top-level windows).
std::vector<HWND>& SiblingList(HWND parent);

// Screen position of the window's top-left corner and of its client area's top-left corner.
TPoint WindowOrigin(const WindowRecord& record);
TPoint ClientOrigin(const WindowRecord& record);
TPoint WindowOrigin(const TRecordWalk& walk, const WindowRecord& record);
// The top-level window (the window itself when it has no parent); null for a stale handle.
HWND TopLevelOf(HWND window);

// The window that mouse input at the screen point goes to without a capture, with its hit-test answer: the
// deepest visible window under the point, skipping disabled child windows and windows answering HTTRANSPARENT.
// A disabled top-level window answers HTERROR without being asked. Null over the bare desktop.
HWND HitWindowFromPoint(TPoint screenPoint, int* hitCode);
// Whether the window is visible and shown on the screen (not minimized, every ancestor visible).
bool IsShownOnScreen(HWND window);

// The rectangle at (x, y) of the given size: sizes below 0 count as 0, and the far edges stop at the int limit,
// so that every width and height fits an int.
inline TRect SizedRect(int x, int y, std::int64_t cx, std::int64_t cy) {
  auto far = [](int from, std::int64_t size) {
    return ClampToInt(from + std::clamp<std::int64_t>(size, 0, std::numeric_limits<int>::max()));
  };
  return {x, y, far(x, cx), far(y, cy)};
}

// Whether WM_GETMINMAXINFO limits the window's size (see SetWindowPos), and the limits it answers now.
bool HasSizeLimits(const WindowRecord& record);
MINMAXINFO GetMinMaxInfo(HWND window);
// (cx, cy) brought within the tracking sizes of `limits`; a minimized window is exempt from the minimum.
void ApplyTrackLimits(const MINMAXINFO& limits, bool minimized, int& cx, int& cy);

// `rect` counted from `origin`: the differences are taken directly, so a rectangle inside a window far out (whose
// origin has no negative) maps without overflow.
inline TRect RelativeTo(const TRect& rect, TPoint origin) {
  return {rect.Left - origin.X, rect.Top - origin.Y, rect.Right - origin.X, rect.Bottom - origin.Y};
}

// Recomputes the client rectangle through WM_NCCALCSIZE for a window rectangle `rect` (parent coordinates).
TRect CalcClientRect(HWND window, const TRect& newRect, const TRect& oldRect, WINDOWPOS* pos);

} // namespace qv
