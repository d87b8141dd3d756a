/*
 * Records what windows still have to paint and hands out device contexts for painting it.
 * Invalidation gathers in the window record, as an update region in window coordinates and flags
 * for erasing, frame and internal paint; TakePaintMessage turns it into WM_PAINT, and BeginPaint
 * clears it and gives a DC clipped to it. Child windows draw into the surface of their top-level
 * window, so regions are moved between client, window, top-level and surface coordinates along the
 * way. DCs live in one shared table until ReleaseDC or EndPaint.
 */
#include "platform/winsys/paint.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/rtl/clock.h"
#include "platform/winsys/input.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

// The table owns the DC; its handle is the plain address of the object and dangles once the entry
// is erased.
struct HandedOut {
  std::unique_ptr<TDeviceContext> dc;
  HWND window = nullptr;
};

std::map<HDC, HandedOut>& DCs() {
  static std::map<HDC, HandedOut> dcs;
  return dcs;
}

HDC HandOut(std::unique_ptr<TDeviceContext> dc, HWND window) {
  // The address is read before the pointer is moved into the table; the object itself stays where
  // it is, so the handle remains good.
  HDC handle = dc.get();
  DCs().emplace(handle, HandedOut{std::move(dc), window});
  return handle;
}

TRect WholeWindow(const WindowRecord& record) { return Bounds(0, 0, record.rect.Width(), record.rect.Height()); }

// Where the window's top-left corner lies in its parent's: its place in the parent's client area. A parent is never
// the desktop (creation and SetParent make its children top-level windows), so the parent's client offset holds.
TPoint OffsetInParent(const WindowRecord& record, const WindowRecord& parent) {
  // A child at (10, 10) in a parent whose client area starts at (4, 23) lies at (14, 33) in the
  // parent's window coordinates.
  return {record.rect.Left + parent.client.Left, record.rect.Top + parent.client.Top};
}

// Where the window's top-left corner lies in its top-level window's surface: the sum of the offsets on the way up,
// in one walk (the way ends at the first window without a parent, or whose parent is gone, as TopLevelOf's does).
TPoint OffsetInTop(const TRecordWalk& walk, const WindowRecord& record) {
  TPoint at{};
  for (const WindowRecord* child = &record; const WindowRecord* parent = walk.Parent(*child); child = parent) {
    const TPoint step = OffsetInParent(*child, *parent);
    at = {at.X + step.X, at.Y + step.Y};
  }
  return at;
}

// The parent's offset in the top-level surface from the child's, without a second walk up.
TPoint ParentOffsetInTop(TPoint childAt, const WindowRecord& child, const WindowRecord& parent) {
  const TPoint step = OffsetInParent(child, parent);
  return {childAt.X - step.X, childAt.Y - step.Y};
}

// `area` and the window's own region are both in window coordinates; a window without a region
// keeps the whole of `area`.
TRegion RegionOf(const WindowRecord& record, const TRect& area) {
  TRegion result(area);
  if (record.region) result = TRegion::Combine(result, *record.region, RegionOp::And);
  return result;
}

bool Holds(const TRect& outer, const TRect& inner) { return IntersectRect(inner, outer) == inner; }

// `region` within `area` (both in the same coordinates); a region inside it (the usual case) stays as it is.
void KeepWithin(TRegion& region, const TRect& area) {
  if (!region.IsEmpty() && !Holds(area, region.BoundingBox())) {
    region = TRegion::Combine(region, TRegion(area), RegionOp::And);
  }
}

// The surface area of a top-level window (see SurfaceArea), from its record.
TRect SurfaceAreaOf(const WindowRecord& record) {
  TRect area;
  // The result is one rectangle around the parts on all monitors. A 100 by 50 window at (-10, 5),
  // on a single monitor starting at (0, 0), gives (10, 0) to (100, 50) in window coordinates: the
  // ten columns off the screen get no pixels.
  for (const MonitorSpec& monitor : GetMonitors()) area = UnionRect(area, IntersectRect(record.rect, monitor.monitor));
  if (area.IsEmpty()) return {};
  // Differences inside the window rectangle, whose width and height fit an int.
  const TRect& r = record.rect;
  return {area.Left - r.Left, area.Top - r.Top, area.Right - r.Left, area.Bottom - r.Top};
}

// Takes out of `region` what `other` covers: its window, of which a child window shows only what lies inside its
// parent's client area `parentClient` (a child still as large as before its parent shrank covers none of the
// parent's frame); `at` is where the window lies. `regionBox` holds the region (its bounding box, or one taken before
// the region shrank): a window outside it covers none of the region and is passed over, and a window without a
// region of its own covers a rectangle.
void SubtractWindow(TRegion& region, const TRect& regionBox, const WindowRecord& other, TPoint at,
                    const TRect& parentClient) {
  if (!(other.style & WS_VISIBLE)) return;
  const TRect reach = IntersectRect(OffsetRect(WholeWindow(other), at.X, at.Y), parentClient);
  if (reach.IsEmpty() || IntersectRect(reach, regionBox).IsEmpty()) return;
  TRegion covered(reach);
  if (other.region) {
    covered = RegionOf(other, WholeWindow(other));
    covered.Offset(at.X, at.Y);
    KeepWithin(covered, reach);
  }
  region = TRegion::Combine(region, covered, RegionOp::Diff);
}

// Takes out of `region` what the children of `parent` (whose top-left corner lies at `parentAt`) cover, in z-order
// down to `last`, not included (null: all of them). Each child's place follows from its parent's.
void SubtractChildren(const TRecordWalk& walk, TRegion& region, const WindowRecord& parent, TPoint parentAt,
                      HWND last) {
  if (region.IsEmpty()) return;
  // Taken once, before anything is subtracted; the region can only shrink in the loop, so the box
  // goes on enclosing it.
  const TRect box = region.BoundingBox();
  const TRect parentClient = OffsetRect(parent.client, parentAt.X, parentAt.Y);
  for (HWND window : parent.children) {
    if (window == last) break;
    const WindowRecord* other = walk.Find(window);
    if (!other) continue;
    const TPoint step = OffsetInParent(*other, parent);
    SubtractWindow(region, box, *other, {parentAt.X + step.X, parentAt.Y + step.Y}, parentClient);
  }
}

// What the window (or its client area) may paint, in its top-level window's surface coordinates; `top` answers the
// top-level window the walk up ended at (null, and the region empty, when the window is no longer in the table).
TRegion VisibleRegion(const TRecordWalk& walk, const WindowRecord& record, bool wholeWindow, bool clipChildren,
                      bool clipSiblings, const WindowRecord** top = nullptr) {
  if (top) *top = nullptr;
  const WindowRecord* child = walk.Find(record.handle);
  if (!child) return {};
  TRegion visible = RegionOf(record, wholeWindow ? WholeWindow(record) : record.client);
  const TPoint recordAt = OffsetInTop(walk, record);
  visible.Offset(recordAt.X, recordAt.Y);
  TPoint at = recordAt;
  while (const WindowRecord* parent = walk.Parent(*child)) {
    at = ParentOffsetInTop(at, *child, *parent);
    // The caller's `clipSiblings` counts for the window itself and is cleared after the first
    // step; further up, an ancestor's own WS_CLIPSIBLINGS decides. Top-level windows have no
    // parent, so the loop takes away nothing for other top-level windows, which have surfaces of
    // their own.
    if (clipSiblings || (child->style & WS_CLIPSIBLINGS)) SubtractChildren(walk, visible, *parent, at, child->handle);
    if (parent->region) {
      // A parent with a region of its own shows its children through that shape only, so its
      // client area is cut by it first.
      TRegion parentArea = RegionOf(*parent, parent->client);
      parentArea.Offset(at.X, at.Y);
      visible = TRegion::Combine(visible, parentArea, RegionOp::And);
    } else {
      KeepWithin(visible, OffsetRect(parent->client, at.X, at.Y));
    }
    child = parent;
    clipSiblings = false;
  }
  // Uses `recordAt`, since `at` has by now moved up to the top-level window.
  if (clipChildren) SubtractChildren(walk, visible, record, recordAt, nullptr);
  if (top) *top = child;
  // Only what the top-level window's surface keeps can be painted; the walk up ended at the top-level window.
  KeepWithin(visible, SurfaceAreaOf(*child));
  return visible;
}

// Makes the surface hold `area`, keeping the pixels the old area shares with it.
void Refit(WindowRecord& record, const TRect& area) {
  auto surface = std::make_shared<TSurface>(area.Width(), area.Height());
  if (record.surface) {
    const TRect common = IntersectRect(area, record.surfaceArea);
    const auto from = record.surface->Pixels();
    const auto to = surface->Pixels();
    // Finds a pixel given in window coordinates within a surface that starts at the corner of
    // `within`. For an area starting at (10, 0) and 90 wide, window pixel (12, 1) is at 1 * 90 + 2
    // = 92. Old and new surface differ in corner and width, so each copy needs both indices.
    auto index = [](const TRect& within, int x, int y) {
      return static_cast<std::size_t>(y - within.Top) * static_cast<std::size_t>(within.Width()) +
             static_cast<std::size_t>(x - within.Left);
    };
    const std::size_t width = common.IsEmpty() ? 0 : static_cast<std::size_t>(common.Width());
    for (int y = common.Top; width > 0 && y < common.Bottom; ++y) {
      std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(index(record.surfaceArea, common.Left, y)), width,
                  to.begin() + static_cast<std::ptrdiff_t>(index(area, common.Left, y)));
    }
  }
  record.surface = std::move(surface);
  record.surfaceArea = area;
}

// The top-level window's surface, made or fitted (see WindowSurface), and where its window coordinates lie in it.
std::shared_ptr<TSurface> FittedSurface(HWND topLevel, TPoint& shift) {
  shift = {};
  WindowRecordPtr record = FindWindowRecord(topLevel);
  // A surface without pixels lets the caller still build a DC, whose drawing goes nowhere.
  if (!record) return std::make_shared<TSurface>(0, 0);
  const TRect area = SurfaceAreaOf(*record);
  // The area is compared at each use, so a window moved or resized since the last one gets a
  // surface that fits before anything is drawn.
  if (!record->surface || area != record->surfaceArea) Refit(*record, area);
  // Added to window coordinates, this gives surface coordinates.
  shift = {-record->surfaceArea.Left, -record->surfaceArea.Top};
  return record->surface;
}

// A pending frame alone is reason enough for WM_PAINT, because BeginPaint is where WM_NCPAINT gets
// sent.
bool HasSomethingToPaint(const WindowRecord& record) {
  return !record.update.IsEmpty() || record.internalPaint || record.frame;
}

// An explicit flag wins, RDW_ALLCHILDREN before RDW_NOCHILDREN. Without either, the children are
// included unless the parent clips them out: a parent that paints across its children leaves them
// in need of painting too.
bool IncludesChildren(const WindowRecord& record, UINT flags) {
  if (flags & RDW_ALLCHILDREN) return true;
  if (flags & RDW_NOCHILDREN) return false;
  return !(record.style & WS_CLIPCHILDREN);
}

// Applies invalidation or validation to `area` (window coordinates) of the window and, as the flags say, of
// its children.
void ChangeUpdate(WindowRecord& record, const TRegion& area, UINT flags, bool frameIncluded) {
  const TRegion clientPart = TRegion::Combine(area, TRegion(record.client), RegionOp::And);
  if (flags & RDW_INVALIDATE) {
    if (!clientPart.IsEmpty()) {
      record.update = TRegion::Combine(record.update, clientPart, RegionOp::Or);
      if (flags & RDW_ERASE) record.erase = true;
    }
    // The frame has no region of its own: touching any part outside the client area marks all of
    // it.
    if (frameIncluded && !TRegion::Combine(area, TRegion(record.client), RegionOp::Diff).IsEmpty()) {
      record.frame = true;
    }
    if (flags & RDW_INTERNALPAINT) record.internalPaint = true;
  } else if (flags & RDW_VALIDATE) {
    record.update = TRegion::Combine(record.update, clientPart, RegionOp::Diff);
    // With nothing left to update there is no background left to erase either.
    if (record.update.IsEmpty() || (flags & RDW_NOERASE)) record.erase = false;
    if (flags & RDW_NOFRAME) record.frame = false;
    if (flags & RDW_NOINTERNALPAINT) record.internalPaint = false;
  }
  if (!IncludesChildren(record, flags)) return;
  const std::vector<HWND> children = record.children;
  for (HWND c : children) {
    WindowRecordPtr child = FindWindowRecord(c);
    if (!child || !(child->style & WS_VISIBLE)) continue;
    TRegion childArea = TRegion::Combine(clientPart, TRegion(OffsetRect(child->rect, record.client.Left,
                                                                        record.client.Top)),
                                         RegionOp::And);
    if (childArea.IsEmpty()) continue;
    // From the parent's window coordinates to the child's: with the parent's client area at (4,
    // 23) and the child at (10, 10), the point (20, 40) becomes (6, 7).
    childArea.Offset(-record.client.Left - child->rect.Left, -record.client.Top - child->rect.Top);
    // The flag passed as true lets an invalidation that reaches a child's border or caption mark
    // that frame, even when the parent's own frame was left out.
    ChangeUpdate(*child, childArea, (flags & ~RDW_NOCHILDREN) | (flags & RDW_INVALIDATE ? RDW_FRAME : 0), true);
  }
}

void UpdateNow(HWND window, bool children) {
  UpdateWindow(window);
  if (!children) return;
  // Looked up after UpdateWindow, whose WM_PAINT handler may have destroyed the window. The list
  // of children is copied for the same reason: handlers may change it during the loop.
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return;
  const std::vector<HWND> list = record->children;
  for (HWND child : list) UpdateNow(child, true);
}

// Depth first, a window before its children. A hidden or minimized window is passed over with
// everything below it. With a filter the search still goes down through other windows, so a child
// can be found by its handle. Nothing is cleared here: the same window is found again until
// BeginPaint or a validation empties its record.
bool FindPaintTarget(const std::vector<HWND>& list, HWND filter, TMsg& msg) {
  for (HWND window : list) {
    WindowRecordPtr record = FindWindowRecord(window);
    if (!record || !(record->style & WS_VISIBLE) || (record->style & WS_MINIMIZE)) continue;
    // A layered window showing an image of its own paints nothing.
    if (record->layered.source == LayeredState::Source::Image && (record->exStyle & WS_EX_LAYERED)) continue;
    if (HasSomethingToPaint(*record) && (!filter || filter == window)) {
      msg = TMsg{window, WM_PAINT, 0, 0, GetClock().TickCount(), GetCursorPos()};
      return true;
    }
    if (FindPaintTarget(record->children, filter, msg)) return true;
  }
  return false;
}

void CopyPixels(TSurface& surface, const TRegion& dest, int dx, int dy) {
  const TRect box = dest.BoundingBox();
  if (box.IsEmpty()) return;
  // `dest` is where pixels land, so the source is the same box moved back: scrolling up by 20 (dy
  // -20), a box of rows 0 to 80 reads rows 20 to 100.
  const TRect source = OffsetRect(box, -dx, -dy);
  // All source pixels are read before the first is written, because source and destination usually
  // overlap. Points outside the surface stay 0.
  std::vector<std::uint32_t> saved(static_cast<std::size_t>(box.Width()) * static_cast<std::size_t>(box.Height()));
  for (int y = source.Top; y < source.Bottom; ++y) {
    for (int x = source.Left; x < source.Right; ++x) {
      if (x < 0 || y < 0 || x >= surface.Width() || y >= surface.Height()) continue;
      saved[static_cast<std::size_t>(y - source.Top) * static_cast<std::size_t>(box.Width()) +
            static_cast<std::size_t>(x - source.Left)] = surface.Pixel(x, y);
    }
  }
  for (const TRect& r : dest.Rects()) {
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, surface.Height()); ++y) {
      for (int x = std::max(r.Left, 0); x < std::min(r.Right, surface.Width()); ++x) {
        surface.SetPixel(x, y, saved[static_cast<std::size_t>(y - box.Top) * static_cast<std::size_t>(box.Width()) +
                                     static_cast<std::size_t>(x - box.Left)]);
      }
    }
  }
}

} // namespace

bool RedrawWindow(HWND window, const TRect* rect, const TRegion* region, UINT flags) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  if (window == GetDesktopWindow()) return true;
  // Invalidating a hidden window records nothing, whereas validation works on hidden windows too.
  if ((flags & (RDW_INVALIDATE | RDW_VALIDATE)) && (IsWindowVisible(window) || (flags & RDW_VALIDATE))) {
    TRegion area;
    if (region) {
      area = *region;
      area.Offset(record->client.Left, record->client.Top);
    } else if (rect) {
      area = TRegion(OffsetRect(*rect, record->client.Left, record->client.Top));
    } else {
      // With neither region nor rectangle the whole client area is meant, or the whole window with
      // RDW_FRAME. A region takes precedence over a rectangle, and both come in client
      // coordinates.
      area = TRegion((flags & RDW_FRAME) ? WholeWindow(*record) : record->client);
    }
    area = TRegion::Combine(area, TRegion(WholeWindow(*record)), RegionOp::And);
    if ((flags & RDW_VALIDATE) && !region && !rect) record->frame = record->frame && !(flags & RDW_NOFRAME);
    ChangeUpdate(*record, area, flags, (flags & RDW_FRAME) != 0);
  }
  // Frames and backgrounds come first, then the WM_PAINT messages. PaintPendingFrames clears the
  // flags it has served, so BeginPaint does not send the same messages again.
  if (flags & (RDW_ERASENOW | RDW_UPDATENOW)) PaintPendingFrames(window, IncludesChildren(*record, flags));
  if (flags & RDW_UPDATENOW) UpdateNow(window, IncludesChildren(*record, flags));
  return true;
}

bool InvalidateRect(HWND window, const TRect* rect, bool erase) {
  return RedrawWindow(window, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

// RDW_NOCHILDREN keeps pending updates of the children, which a validation of the parent would
// otherwise remove with its own.
bool ValidateRect(HWND window, const TRect* rect) {
  return RedrawWindow(window, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

// Sends WM_PAINT straight to the window procedure instead of waiting for the queue to run empty.
// The result tells whether the window exists, not whether it painted.
bool UpdateWindow(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  if (IsShownOnScreen(window) && HasSomethingToPaint(*record)) SendMessage(window, WM_PAINT);
  return true;
}

bool GetUpdateRect(HWND window, TRect* rect, bool erase) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  const TRect box = OffsetRect(record->update.BoundingBox(), -record->client.Left, -record->client.Top);
  if (rect) *rect = record->update.IsEmpty() ? TRect{} : box;
  // Sends the erase message at once, and a pending WM_NCPAINT before it; the answer below is read
  // after those handlers have run.
  if (erase && record->erase) PaintPendingFrames(window, false);
  return !record->update.IsEmpty();
}

TRegion GetUpdateRgn(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return {};
  TRegion result = record->update;
  result.Offset(-record->client.Left, -record->client.Top);
  return result;
}

HDC BeginPaint(HWND window, PAINTSTRUCT& paint) {
  WindowRecordPtr record = FindWindowRecord(window);
  paint = PAINTSTRUCT{};
  if (!record) return nullptr;
  if (record->frame) {
    // Cleared before the message goes out, so that a frame invalidated by the handler stays
    // pending.
    record->frame = false;
    SendMessage(window, WM_NCPAINT, 1, 0);
  }
  // The client area may have shrunk since the invalidation, so the stored region is cut to the
  // present one.
  TRegion area = TRegion::Combine(record->update, TRegion(record->client), RegionOp::And);
  // Emptied before the caller draws: what is invalidated during painting is kept for the next
  // WM_PAINT. A handler that does not call BeginPaint leaves the update pending and is asked
  // again.
  record->update = TRegion();
  record->internalPaint = false;
  const bool erase = std::exchange(record->erase, false);
  HDC dc = GetDCEx(window, nullptr, 0);
  if (!dc) return nullptr;
  TRegion clip = area;
  clip.Offset(-record->client.Left, -record->client.Top);
  // Set before WM_ERASEBKGND is sent, so the background is erased in the update region alone.
  dc->SelectClipRgn(&clip);
  paint.hdc = dc;
  paint.rcPaint = OffsetRect(area.BoundingBox(), -record->client.Left, -record->client.Top);
  if (area.IsEmpty()) paint.rcPaint = TRect{};
  // A handler that answers 0 has not erased; `fErase` then tells the caller to do it.
  if (erase) paint.fErase = SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc)) == 0;
  return dc;
}

// Releases the DC and nothing more; the update region was already emptied in BeginPaint.
bool EndPaint(HWND window, const PAINTSTRUCT& paint) { return ReleaseDC(window, paint.hdc); }

HDC GetDCEx(HWND window, const TRegion* region, DWORD flags) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return nullptr;
  std::unique_ptr<TDeviceContext> dc;
  if (window == GetDesktopWindow()) {
    // Device coordinates of the desktop are screen coordinates.
    const TRect screen = VirtualScreenRect();
    TRegion visible(screen);
    if (region && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
      // No conversion is needed here: the caller's region is in screen coordinates, as are the
      // desktop's device coordinates.
      visible = TRegion::Combine(visible, *region, (flags & DCX_INTERSECTRGN) ? RegionOp::And : RegionOp::Diff);
    }
    std::shared_ptr<TSurface> locked = (flags & DCX_LOCKWINDOWUPDATE) ? LockedScreenSurface() : nullptr;
    dc = std::make_unique<TDeviceContext>(locked ? locked : DesktopSurface(), TPoint{-screen.Left, -screen.Top},
                                          visible);
    return HandOut(std::move(dc), window);
  }
  const bool whole = (flags & DCX_WINDOW) != 0;
  // Either the caller's flag or the window's style is enough to clip; a caller cannot switch the
  // style off.
  const bool clipChildren = (flags & DCX_CLIPCHILDREN) || (record->style & WS_CLIPCHILDREN);
  const bool clipSiblings = (flags & DCX_CLIPSIBLINGS) || (record->style & WS_CLIPSIBLINGS);
  TPoint at;
  TRegion visible;
  HWND top = nullptr;
  {
    const TRecordWalk walk;
    at = OffsetInTop(walk, *record);
    const WindowRecord* topRecord = nullptr;
    visible = VisibleRegion(walk, *record, whole, clipChildren, clipSiblings, &topRecord);
    top = topRecord ? topRecord->handle : nullptr;
  }
  // The corner of the window or of its client area in the top-level window, which becomes (0, 0)
  // of the DC.
  const TPoint origin = whole ? at : TPoint{at.X + record->client.Left, at.Y + record->client.Top};
  // Device coordinates count from the DC's origin.
  visible.Offset(-origin.X, -origin.Y);
  TPoint shift;
  std::shared_ptr<TSurface> surface = FittedSurface(top, shift);
  if (region && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
    TRegion r = *region;
    // The caller's region is in screen coordinates and is moved to the DC's before the two are
    // combined.
    const TPoint screenOrigin = whole ? WindowOrigin(*record) : ClientOrigin(*record);
    r.Offset(-screenOrigin.X, -screenOrigin.Y);
    visible = TRegion::Combine(visible, r, (flags & DCX_INTERSECTRGN) ? RegionOp::And : RegionOp::Diff);
  }
  // The origin may be negative. With a client area at (4, 23) and a surface area starting at (10,
  // 0), it is (-6, 23), and column 6 of the DC is the first that has pixels.
  dc = std::make_unique<TDeviceContext>(std::move(surface), TPoint{origin.X + shift.X, origin.Y + shift.Y},
                                        std::move(visible));
  return HandOut(std::move(dc), window);
}

HDC GetDC(HWND window) { return GetDCEx(window, nullptr, 0); }
HDC GetWindowDC(HWND window) { return GetDCEx(window, nullptr, DCX_WINDOW); }

// The window plays no part. Erasing the entry destroys the DC; a handle not in the table, null
// included, gives false.
bool ReleaseDC(HWND, HDC dc) { return DCs().erase(dc) > 0; }

RegionKind ScrollWindowEx(HWND window, int dx, int dy, const TRect* scroll, const TRect* clip, TRegion* update,
                          TRect* updateRect, UINT flags) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return RegionKind::Error;
  const TRect clientRect = Bounds(0, 0, record->client.Width(), record->client.Height());
  // What moves is bounded by the scroll rectangle, the clip rectangle and the client area
  // together; a null rectangle sets no bound.
  TRect area = IntersectRect(scroll ? *scroll : clientRect, clip ? *clip : clientRect);
  area = IntersectRect(area, clientRect);
  TPoint at;
  TRegion visible;
  {
    const TRecordWalk walk;
    at = OffsetInTop(walk, *record);
    visible = VisibleRegion(walk, *record, false, (record->style & WS_CLIPCHILDREN) != 0,
                            (record->style & WS_CLIPSIBLINGS) != 0);
  }
  const TPoint clientAt{at.X + record->client.Left, at.Y + record->client.Top};
  // Everything below in client coordinates.
  visible.Offset(-clientAt.X, -clientAt.Y);
  const TRegion areaRegion(area);
  // `source` is the visible part of the area, and `dest` the part of it whose new pixels also come
  // from visible ones. In an area of rows 0 to 80 scrolled by dy -20, `dest` is rows 0 to 60, and
  // rows 60 to 80 are left uncovered for repainting.
  const TRegion source = TRegion::Combine(visible, areaRegion, RegionOp::And);
  TRegion dest = source;
  dest.Offset(dx, dy);
  dest = TRegion::Combine(dest, source, RegionOp::And);
  // For a hidden window no pixels are copied, but the update region and the results are still
  // worked out.
  if (IsWindowVisible(window)) {
    TPoint shift;
    std::shared_ptr<TSurface> surface = FittedSurface(TopLevelOf(window), shift);
    TRegion destInSurface = dest;
    destInSurface.Offset(clientAt.X + shift.X, clientAt.Y + shift.Y);
    CopyPixels(*surface, destInSurface, dx, dy);
  }
  TRegion uncovered = TRegion::Combine(source, dest, RegionOp::Diff);
  // A pending update inside the scrolled area moves with the pixels.
  TRegion pending = record->update;
  pending.Offset(-record->client.Left, -record->client.Top);
  // Rows 50 to 60 waiting for paint become rows 30 to 40 with dy -20. Without this the stale
  // pixels would move away from the region that marks them. What leaves the area is dropped, and
  // updates outside it stay in place.
  TRegion inside = TRegion::Combine(pending, areaRegion, RegionOp::And);
  inside.Offset(dx, dy);
  inside = TRegion::Combine(inside, areaRegion, RegionOp::And);
  pending = TRegion::Combine(TRegion::Combine(pending, areaRegion, RegionOp::Diff), inside, RegionOp::Or);
  pending.Offset(record->client.Left, record->client.Top);
  record->update = pending;
  if (flags & SW_SCROLLCHILDREN) {
    const std::vector<HWND> children = record->children;
    const bool clipsChildren = (record->style & WS_CLIPCHILDREN) != 0;
    for (HWND c : children) {
      WindowRecordPtr child = FindWindowRecord(c);
      if (!child || (scroll && IntersectRect(child->rect, *scroll).IsEmpty())) continue;
      // When the parent does not clip its children, their pixels were part of the copy and have
      // already moved, so SWP_NOREDRAW spares a second painting. When it clips them, they were
      // left out of the copy and must be redrawn.
      SetWindowPos(c, nullptr, child->rect.Left + dx, child->rect.Top + dy, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (clipsChildren ? 0 : SWP_NOREDRAW));
    }
  }
  if (flags & SW_INVALIDATE) {
    RedrawWindow(window, nullptr, &uncovered,
                 RDW_INVALIDATE | ((flags & SW_ERASE) ? RDW_ERASE : 0) |
                     ((flags & SW_SCROLLCHILDREN) ? RDW_ALLCHILDREN : 0));
  }
  if (update) *update = uncovered;
  if (updateRect) *updateRect = uncovered.IsEmpty() ? TRect{} : uncovered.BoundingBox();
  return uncovered.Kind();
}

// Draws the whole window through WM_PRINT into a surface of its own, at full size even where the
// window lies off the monitors. The update region and the window's surface are not consulted here.
std::shared_ptr<TSurface> RenderWindow(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return nullptr;
  auto surface = std::make_shared<TSurface>(record->rect.Width(), record->rect.Height());
  std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(surface);
  SendMessage(window, WM_PRINT, reinterpret_cast<WPARAM>(dc.get()),
              PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
  return surface;
}

bool TakePaintMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax) {
  // A filter of 0 and 0 lets every message through; otherwise WM_PAINT must lie in the range, so a
  // wait for mouse messages alone gets none.
  if ((filterMin || filterMax) && (WM_PAINT < filterMin || WM_PAINT > filterMax)) return false;
  std::vector<HWND> tops;
  EnumThreadWindows([&tops](HWND w) {
    tops.push_back(w);
    return true;
  });
  return FindPaintTarget(tops, window, msg);
}

std::shared_ptr<TSurface> WindowSurface(HWND topLevel) {
  TPoint shift;
  return FittedSurface(topLevel, shift);
}

// Called for its effect: the surface is made or refitted now, and the pointer is dropped.
void ReserveWindowSurface(HWND topLevel) {
  WindowSurface(topLevel);
}

TRect SurfaceArea(HWND topLevel) {
  WindowRecordPtr record = FindWindowRecord(topLevel);
  return record ? SurfaceAreaOf(*record) : TRect{};
}

void FitWindowSurface(HWND topLevel) {
  WindowRecordPtr record = FindWindowRecord(topLevel);
  // Concerns top-level windows that already have a surface; for others, FittedSurface makes one at
  // first use.
  if (!record || record->parent || !record->surface) return;
  const TRect old = record->surfaceArea;
  const TRect area = SurfaceArea(topLevel);
  if (area == old) return;
  Refit(*record, area);
  // What the new area holds and the old did not has no pixels yet. If the area grows from (10,
  // 0)-(100, 50) to (0, 0)-(100, 50), the strip of columns 0 to 10 is redrawn; if it shrinks,
  // nothing is.
  TRegion shown = TRegion::Combine(TRegion(area), TRegion(old), RegionOp::Diff);
  if (shown.IsEmpty()) return;
  // RedrawWindow expects client coordinates, while surface areas are in window coordinates.
  shown.Offset(-record->client.Left, -record->client.Top);
  RedrawWindow(topLevel, nullptr, &shown, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void PaintPendingFrames(HWND window, bool children) {
  WindowRecordPtr record = FindWindowRecord(window);
  // For a window not on the screen the flags stay set, and are served once it is shown.
  if (!record || !IsShownOnScreen(window)) return;
  if (record->frame) {
    record->frame = false;
    SendMessage(window, WM_NCPAINT, 1, 0);
  }
  // The WM_NCPAINT handler may have destroyed the window, hence the second check.
  if (record->erase && IsWindow(window)) {
    record->erase = false;
    HDC dc = GetDC(window);
    TRegion clip = record->update;
    clip.Offset(-record->client.Left, -record->client.Top);
    dc->SelectClipRgn(&clip);
    // A handler that answers 0 did not erase, so the flag is set again and BeginPaint will ask
    // once more. The update region is left alone, so WM_PAINT still follows.
    if (SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc)) == 0) record->erase = true;
    ReleaseDC(window, dc);
  }
  if (!children) return;
  // A copy, because the messages sent below may change the list of children.
  const std::vector<HWND> list = record->children;
  for (HWND child : list) PaintPendingFrames(child, true);
}

} // namespace qv
