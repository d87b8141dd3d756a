/*
 * Keeps one process-wide table of window records and builds the windowing calls on it: creation,
 * destruction, message delivery, the parent and owner links, z-order, geometry and hit testing. A
 * handle is looked up to a shared record, which is then read or changed directly. Many changes
 * send messages to the window's procedure, which may destroy the window, so several steps look the
 * handle up again afterwards. SetWindowPos is the centre for place, size and visibility, and
 * MoveWindow, BringWindowToTop and ShowWindow work through it. The table's mutex guards the two
 * handle maps and is not held while messages are sent.
 */
#include "platform/winsys/window.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/winsys/focus.h"
#include "platform/winsys/observers.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

using ProcPtr = std::shared_ptr<const WNDPROC>;

// The table. Keys are the handle values, which only grow, so iteration is creation order; `byHandle` holds the same
// records for the look-ups by handle, which are many (every device context walks up to its top-level window).
struct WindowTable {
  // Not recursive. Code that holds it must not call FindWindowRecord or functions built on it,
  // such as IsWindow, GetParent or SendMessage, or the thread blocks on itself. LockedRecord is
  // the look-up for use under the lock.
  std::mutex mutex;
  std::map<std::uintptr_t, WindowRecordPtr> windows;
  std::unordered_map<std::uintptr_t, WindowRecordPtr> byHandle;
  // Raised before use in NewHandle, so the count starts at 1 and null does not name a window.
  // Values are not handed out twice, so a handle kept after its window is gone finds nothing
  // instead of a newer window.
  std::uintptr_t lastHandle = 0;
  // Main thread only: the top-level windows in z-order and the desktop window.
  std::vector<HWND> topLevels;
  // Null until GetDesktopWindow first makes it. Top-level windows store a null parent and not this
  // handle; CreateWindow and SetParent translate it, so a test for a null parent is the test for a
  // top-level window.
  HWND desktop = nullptr;
};

WindowTable& Table() {
  static WindowTable table;
  return table;
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// An empty procedure becomes DefWindowProc, so DeliverMessage can call what a record holds without
// testing it.
ProcPtr MakeProc(WNDPROC proc) {
  if (!proc) proc = DefWindowProc;
  return std::make_shared<const WNDPROC>(std::move(proc));
}

// Folds A to Z byte by byte, so other letters must match exactly. Both strings must also end
// together: "Edit" against "Editor" leaves the loop at i = 4, where b still has an 'o', and the
// result is false.
bool EqualNoCase(const String& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Windows whose parent or owner is `window`, in creation order.
std::vector<HWND> Dependents(HWND window) {
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  // A snapshot of handles, because DestroyWindow goes through it after the lock is released, while
  // entries are leaving the table.
  std::vector<HWND> result;
  for (const auto& [key, record] : table.windows) {
    if (record->parent == window || record->owner == window) result.push_back(record->handle);
  }
  return result;
}

// Enters the record in both maps under one lock, so no look-up finds it in just one of them. The
// z-order lists are not touched: CreateWindow calls PlaceInZOrder for that, and the desktop stays
// out of them.
HWND NewHandle(const WindowRecordPtr& record) {
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  record->handle = reinterpret_cast<HWND>(++table.lastHandle);
  table.windows.emplace(Key(record->handle), record);
  table.byHandle.emplace(Key(record->handle), record);
  return record->handle;
}

void RemoveFromList(std::vector<HWND>& list, HWND window) { std::erase(list, window); }

// A child window does not count as topmost, whatever its extended style says, and neither does an
// unknown handle.
bool IsTopmost(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && !record->parent && (record->exStyle & WS_EX_TOPMOST);
}

// Index of the first window outside the topmost band (the list's size when all are topmost).
std::size_t FirstNonTopmost(const std::vector<HWND>& list) {
  // Counts the leading run and stops at the first ordinary window: two topmost windows followed by
  // three others give 2, which is the first index open to an ordinary window.
  std::size_t i = 0;
  while (i < list.size() && IsTopmost(list[i])) ++i;
  return i;
}

// Top-level windows owned, directly or through others, by `owner`, in z-order.
std::vector<HWND> OwnedChain(const std::vector<HWND>& list, HWND owner) {
  std::vector<HWND> result;
  for (HWND candidate : list) {
    // Follows the owner links upward from the candidate, so with C owned by B and B owned by A,
    // both B and C are collected for A.
    for (HWND o = GetOwner(candidate); o; o = GetOwner(o)) {
      if (o == owner) {
        result.push_back(candidate);
        break;
      }
    }
  }
  return result;
}

// Places `window` in its sibling list as `insertAfter` asks, keeping the topmost band and, with `moveOwned`, the
// windows it owns above it.
void PlaceInZOrder(WindowRecord& record, HWND insertAfter, bool moveOwned) {
  std::vector<HWND>& list = SiblingList(record.parent);
  const HWND window = record.handle;
  // Taken out before an index is computed, so the indexes below count the other windows and stay
  // right for the insert.
  RemoveFromList(list, window);
  const bool topLevel = record.parent == nullptr;
  // The style bit is settled before the place is chosen, since the bit decides the band.
  // HWND_BOTTOM also ends topmost standing, while HWND_TOP leaves the bit alone and means the top
  // of the band the window is already in.
  if (topLevel && insertAfter == HWND_TOPMOST) record.exStyle |= WS_EX_TOPMOST;
  if (topLevel && (insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM)) record.exStyle &= ~WS_EX_TOPMOST;
  std::size_t index = 0;
  if (insertAfter == HWND_BOTTOM) {
    index = list.size();
  } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
    index = topLevel && !(record.exStyle & WS_EX_TOPMOST) ? FirstNonTopmost(list) : 0;
  } else {
    auto it = std::find(list.begin(), list.end(), insertAfter);
    // The place is directly below the named sibling: in A, B, C, asking for B gives index 2. A
    // handle that is not in the list falls back to the front.
    index = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin()) + 1;
  }
  if (topLevel) {
    // Pulls the index into the window's own band. With two other topmost windows, band is 2: a
    // topmost window that asked for index 4 goes to 2, the end of its band, and an ordinary one
    // that asked for 0 also goes to 2, the start of its own.
    const std::size_t band = FirstNonTopmost(list);
    if (record.exStyle & WS_EX_TOPMOST) index = std::min(index, band);
    else index = std::max(index, band);
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), window);
  if (!topLevel || !moveOwned) return;
  // Owned windows of the same band ride directly above their owner.
  std::vector<HWND> owned = OwnedChain(list, window);
  // Owned windows of the other band stay where they are, since carrying them along would mix the
  // two bands.
  std::erase_if(owned, [&](HWND w) { return IsTopmost(w) != IsTopmost(window); });
  for (HWND w : owned) RemoveFromList(list, w);
  // The removals shift positions, so the owner is searched for again. Inserting in front of it
  // keeps the order OwnedChain found: X, W, Y with Y owned by W becomes X, Y, W.
  auto at = std::find(list.begin(), list.end(), window);
  list.insert(at, owned.begin(), owned.end());
}

// The region is kept in window coordinates, so the window's screen origin is taken off the point
// first: with the origin at (100, 50), screen point (110, 60) is tested as (10, 10). Without a
// region the whole rectangle counts.
bool ContainsScreenPoint(const WindowRecord& record, TPoint p) {
  const TPoint origin = WindowOrigin(record);
  const TRect rect = Bounds(origin.X, origin.Y, record.rect.Width(), record.rect.Height());
  if (!rect.Contains(p.X, p.Y)) return false;
  return !record.region || record.region->Contains(p.X - origin.X, p.Y - origin.Y);
}

// Goes through the siblings from front to back and asks a window's children before the window
// itself, so the deepest window at the front wins. The two output arguments are written only on
// the paths that return true.
bool SearchHit(const std::vector<HWND>& siblings, TPoint p, HWND& found, int& hit) {
  const std::vector<HWND> list = siblings;  // a hit-test handler may change the tree
  for (HWND candidate : list) {
    WindowRecordPtr record = FindWindowRecord(candidate);
    if (!record || !(record->style & WS_VISIBLE) || (record->style & WS_MINIMIZE)) continue;
    if (!ContainsScreenPoint(*record, p)) continue;
    const bool disabled = (record->style & WS_DISABLED) != 0;
    // A disabled child is passed over, so the point falls to a sibling behind it or to its parent.
    // A disabled top-level window ends the search with HTERROR instead, which keeps windows behind
    // it from being hit through it.
    if (disabled && record->parent) continue;
    if (disabled) {
      found = candidate;
      hit = HTERROR;
      return true;
    }
    const TPoint origin = ClientOrigin(*record);
    // Children are asked only when the point is in the client area. On the frame the window
    // answers for itself.
    if (Bounds(origin.X, origin.Y, record->client.Width(), record->client.Height()).Contains(p.X, p.Y) &&
        SearchHit(record->children, p, found, hit)) {
      return true;
    }
    const int code = static_cast<int>(SendMessage(candidate, WM_NCHITTEST, 0, PointToLParam(p)));
    // A transparent answer moves on to the siblings behind. When none of them takes the point, the
    // false result lets the caller one level up ask the parent's own hit test.
    if (code == HTTRANSPARENT) continue;
    found = candidate;
    hit = code;
    return true;
  }
  return false;
}

// Sends WM_WINDOWPOSCHANGED with the flags saying what did not change.
void SendPosChanged(HWND window, WINDOWPOS pos, bool moved, bool sized) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return;
  // The message reports the rectangle the record has now, not the one asked for, because the
  // requested numbers mean nothing when SWP_NOMOVE or SWP_NOSIZE was given. A request to move to
  // the same place therefore arrives with SWP_NOMOVE added.
  pos.x = record->rect.Left;
  pos.y = record->rect.Top;
  pos.cx = record->rect.Width();
  pos.cy = record->rect.Height();
  if (!moved) pos.flags |= SWP_NOMOVE;
  if (!sized) pos.flags |= SWP_NOSIZE;
  SendMessage(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// Invalidates what a change of the window's place or size leaves to be painted.
void RedrawAfterChange(WindowRecord& record, const TRect& oldRect, const TRect& oldClient, bool wasVisible,
                       bool nowVisible, bool moved, bool sized, bool frameChanged) {
  const HWND window = record.handle;
  if (record.parent && wasVisible && (!nowVisible || moved || sized)) {
    // A child's rectangle is already in its parent's client coordinates, so it serves as the
    // update region unchanged. Only the part no longer covered is handed on: a window moved 10 to
    // the right leaves a strip 10 wide at its old left edge.
    TRegion uncovered(oldRect);
    if (nowVisible) uncovered = TRegion::Combine(uncovered, TRegion(record.rect), RegionOp::Diff);
    RedrawWindow(record.parent, nullptr, &uncovered, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  // nowVisible speaks for this window's own style bit alone; IsWindowVisible adds the ancestors,
  // since under a hidden parent there is nothing to paint.
  if (!nowVisible || !IsWindowVisible(window)) return;
  const UINT all = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN;
  const bool widthChanged = oldRect.Width() != record.rect.Width();
  const bool heightChanged = oldRect.Height() != record.rect.Height();
  const bool redrawClass = ((record.classStyle & CS_HREDRAW) && widthChanged) ||
                           ((record.classStyle & CS_VREDRAW) && heightChanged);
  // These cases make the old pixels useless as a whole. A top-level window that has only moved
  // takes neither branch, so its content is not invalidated here.
  if (!wasVisible || (record.parent && moved) || frameChanged || redrawClass) {
    RedrawWindow(window, nullptr, nullptr, all);
  } else if (sized) {
    // The frame is drawn anew; of the client area only what was not there before.
    record.frame = true;
    // Both client rectangles are relative to the window's corner, and the offset turns the
    // difference into client coordinates. A client area at (4, 24) that grows from 200 to 220 wide
    // gives the strip from x = 200 to 220; one that shrinks in place gives an empty region.
    TRegion exposed = TRegion::Combine(TRegion(record.client), TRegion(oldClient), RegionOp::Diff);
    exposed.Offset(-record.client.Left, -record.client.Top);
    RedrawWindow(window, nullptr, &exposed, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  PaintPendingFrames(window, true);
}

// The window to activate when `leaving` stops being active: its owner when that can take it, else the first
// visible, enabled, not minimized top-level window.
HWND NextActiveWindow(HWND leaving) {
  HWND owner = GetOwner(leaving);
  if (owner && IsShownOnScreen(owner) && IsWindowEnabled(owner)) return owner;
  // The list is in z-order, so the frontmost window that qualifies wins. Null tells the caller
  // that no window can take over.
  for (HWND candidate : Table().topLevels) {
    if (candidate != leaving && IsShownOnScreen(candidate) && IsWindowEnabled(candidate)) return candidate;
  }
  return nullptr;
}

} // namespace

// ---- Records

namespace {

// The table's record of `window`, or null; the caller holds the table's mutex.
const WindowRecordPtr& LockedRecord(HWND window) {
  // The result is a reference, either into the map or to this static null pointer, so that a walk
  // costs no reference counting. It must not be used after the lock is released unless it was
  // copied.
  static const WindowRecordPtr none;
  if (!window) return none;
  const auto& byHandle = Table().byHandle;
  auto it = byHandle.find(Key(window));
  return it == byHandle.end() ? none : it->second;
}

} // namespace

// Hands out a shared pointer, copied while the lock is held. A caller can thus go on using the
// record after a message handler has destroyed the window, but must ask IsWindow whether the
// window still exists.
WindowRecordPtr FindWindowRecord(HWND window) {
  std::lock_guard guard(Table().mutex);
  return LockedRecord(window);
}

// Takes the lock once for a whole walk up the tree instead of once for each step. The raw pointers
// that Find returns are meant for the life of the walk, so nothing that sends messages or looks up
// records the ordinary way belongs inside it.
TRecordWalk::TRecordWalk() : lock_(Table().mutex) {}

WindowRecord* TRecordWalk::Find(HWND window) const { return LockedRecord(window).get(); }

// Null and the desktop both give the top-level list. An unknown parent gives a shared empty list,
// cleared on the way because an earlier caller may have inserted into it. The reference is to the
// live list, so code that runs handlers while iterating takes a copy first.
std::vector<HWND>& SiblingList(HWND parent) {
  if (!parent || parent == Table().desktop) return Table().topLevels;
  WindowRecordPtr record = FindWindowRecord(parent);
  static std::vector<HWND> none;
  none.clear();
  return record ? record->children : none;
}

// Each window's place on the way up, with each parent's client offset; the desktop's client area is the screen.
TPoint WindowOrigin(const TRecordWalk& walk, const WindowRecord& record) {
  TPoint at{};
  for (const WindowRecord* r = &record; r;) {
    // A child at (10, 20), in a top-level window at (100, 100) whose client area starts at (4,
    // 24), comes to (114, 144).
    at = {at.X + r->rect.Left, at.Y + r->rect.Top};
    const WindowRecord* parent = walk.Parent(*r);
    if (!parent || parent->handle == Table().desktop) break;
    at = {at.X + parent->client.Left, at.Y + parent->client.Top};
    r = parent;
  }
  return at;
}

TPoint WindowOrigin(const WindowRecord& record) {
  const TRecordWalk walk;
  return WindowOrigin(walk, record);
}

TPoint ClientOrigin(const WindowRecord& record) {
  if (record.handle == Table().desktop) return {};
  const TPoint origin = WindowOrigin(record);
  return {origin.X + record.client.Left, origin.Y + record.client.Top};
}

// Follows parents and not owners, so an owned dialog is its own top-level window; GetAncestor with
// GA_ROOTOWNER follows both. An unknown handle gives null.
HWND TopLevelOf(HWND window) {
  const TRecordWalk walk;
  const WindowRecord* record = walk.Find(window);
  while (const WindowRecord* parent = record ? walk.Parent(*record) : nullptr) record = parent;
  return record ? record->handle : nullptr;
}

// hitCode is left as it was when nothing is hit, so the caller sets its own default first. A
// disabled top-level window is returned together with HTERROR, and the caller has to tell that
// case apart, as WindowFromPoint does.
HWND HitWindowFromPoint(TPoint screenPoint, int* hitCode) {
  HWND found = nullptr;
  int hit = HTNOWHERE;
  if (!SearchHit(Table().topLevels, screenPoint, found, hit)) return nullptr;
  if (hitCode) *hitCode = hit;
  return found;
}

// Stricter than IsWindowVisible: a minimized window, or one inside a minimized parent, does not
// count. The answer is true only when the walk arrives at a window without a parent, so an unknown
// handle gives false.
bool IsShownOnScreen(HWND window) {
  const TRecordWalk walk;
  for (const WindowRecord* record = walk.Find(window); record; record = walk.Find(record->parent)) {
    if (!(record->style & WS_VISIBLE) || (record->style & WS_MINIMIZE)) return false;
    if (!record->parent) return true;
  }
  return false;
}

TRect CalcClientRect(HWND window, const TRect& newRect, const TRect& oldRect, WINDOWPOS* pos) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return {};
  NCCALCSIZE_PARAMS params;
  // The first rectangle goes in as the new window and comes back as the new client area, both in
  // the parent's coordinates. If the window is (50, 60, 250, 160) and the handler answers (54, 84,
  // 246, 156), the result relative to the window's corner is (4, 24, 196, 96).
  params.rgrc[0] = newRect;
  params.rgrc[1] = oldRect;
  params.rgrc[2] = OffsetRect(record->client, oldRect.Left, oldRect.Top);
  params.lppos = pos;
  SendMessage(window, WM_NCCALCSIZE, 1, reinterpret_cast<LPARAM>(&params));
  TRect client = RelativeTo(params.rgrc[0], {newRect.Left, newRect.Top});
  // A window smaller than its frame can come back with its edges crossed. Left 4 and right 2
  // become left 4 and right 4, so the width is 0 and not negative.
  client.Right = std::max(client.Left, client.Right);
  client.Bottom = std::max(client.Top, client.Bottom);
  return client;
}

bool HasSizeLimits(const WindowRecord& record) {
  if (record.style & WS_THICKFRAME) return true;
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a
  // window with a plain border alone is not limited.
  return !(record.style & (WS_POPUP | WS_CHILD)) && (record.style & WS_CAPTION) == WS_CAPTION;
}

// Fills in defaults first and then lets the window change them through WM_GETMINMAXINFO. The
// maximized size starts as the parent's client area for a child and as the monitor's work area for
// a top-level window.
MINMAXINFO GetMinMaxInfo(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return {};
  MINMAXINFO info;
  TRect area;
  if (WindowRecordPtr parent = FindWindowRecord(record->parent)) {
    area = Bounds(0, 0, parent->client.Width(), parent->client.Height());
  } else {
    MONITORINFO monitor;
    GetMonitorInfo(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), monitor);
    area = monitor.rcWork;
  }
  info.ptMaxSize = {area.Width(), area.Height()};
  info.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  const TRect screen = VirtualScreenRect();
  // Leaves room for the sizing frame beyond both edges of the virtual screen: a screen 1920 wide
  // with a frame of 4 allows 1928.
  info.ptMaxTrackSize = {screen.Width() + 2 * GetSystemMetrics(SM_CXSIZEFRAME),
                         screen.Height() + 2 * GetSystemMetrics(SM_CYSIZEFRAME)};
  SendMessage(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  return info;
}

// The maximum is applied first, so the minimum wins when a handler sets limits that contradict
// each other: with a minimum of 200 and a maximum of 150, a width of 300 becomes 150 and then 200.
// A minimized window may be smaller than the minimum.
void ApplyTrackLimits(const MINMAXINFO& limits, bool minimized, int& cx, int& cy) {
  cx = std::min(cx, limits.ptMaxTrackSize.X);
  cy = std::min(cy, limits.ptMaxTrackSize.Y);
  if (minimized) return;
  cx = std::max(cx, limits.ptMinTrackSize.X);
  cy = std::max(cy, limits.ptMinTrackSize.Y);
}

// ---- Creation and destruction

HWND CreateWindow(WindowParams params) {
  // A parent or owner that does not exist is refused before a record is made, so this failure
  // leaves nothing to undo.
  if ((params.parent && !IsWindow(params.parent)) || (params.owner && !IsWindow(params.owner))) return nullptr;
  if (params.parent == Table().desktop) params.parent = nullptr;
  auto record = std::make_shared<WindowRecord>();
  record->className = std::move(params.className);
  record->caption = std::move(params.caption);
  record->parent = params.parent;
  record->owner = params.owner;
  record->proc = MakeProc(std::move(params.proc));
  // Visibility is held back until the window has been measured and has accepted WM_CREATE.
  // ShowWindow sets the bit at the end, so showing sends its messages and activates as it would
  // later.
  record->style = params.style & ~WS_VISIBLE;
  record->exStyle = params.exStyle;
  record->classStyle = params.classStyle;
  record->background = params.background;
  const TRect& b = params.bounds;
  // The differences are taken in 64 bits because they can exceed an int: from -2000000000 to
  // 2000000000 is 4000000000.
  record->rect = SizedRect(b.Left, b.Top, std::int64_t{b.Right} - b.Left, std::int64_t{b.Bottom} - b.Top);
  record->normalRect = record->rect;
  record->client = Bounds(0, 0, record->rect.Width(), record->rect.Height());
  // The handle has to be in the table before the first message, since SendMessage returns 0 for an
  // unknown one without calling the procedure.
  const HWND window = NewHandle(record);
  // Top-level windows start at the top of their band, child windows at the bottom of their siblings.
  PlaceInZOrder(*record, record->parent ? HWND_BOTTOM : HWND_TOP, false);

  if (HasSizeLimits(*record)) {
    int cx = record->rect.Width();
    int cy = record->rect.Height();
    ApplyTrackLimits(GetMinMaxInfo(window), (record->style & WS_MINIMIZE) != 0, cx, cy);
    record->rect = record->normalRect = SizedRect(record->rect.Left, record->rect.Top, cx, cy);
    record->client = Bounds(0, 0, cx, cy);
  }
  TRect rect = record->rect;
  // With wParam 0 the message carries a plain rectangle, not the parameter block CalcClientRect
  // sends. A handler that leaves it alone gets a client area as large as the window.
  SendMessage(window, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&rect));
  if (WindowRecordPtr alive = FindWindowRecord(window)) {
    alive->client = RelativeTo(rect, {alive->rect.Left, alive->rect.Top});
  }
  // By now the window is in the table and in its sibling list, so a refused creation leaves
  // through DestroyWindow, which undoes both and sends the destruction messages.
  if (SendMessage(window, WM_CREATE) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed the window itself without returning -1.
  if (!IsWindow(window)) return nullptr;
  if (params.style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

bool DestroyWindow(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  // The destroying flag makes a nested call from a WM_DESTROY handler or a dependent's teardown
  // return false instead of starting over.
  if (!record || record->destroying || window == Table().desktop) return false;
  NotifyDestroyObservers(window);
  // Hidden first: when it was the active window, another one becomes active.
  if (record->style & WS_VISIBLE) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  }
  WindowLeaving(window, true);
  record->destroying = true;
  // The window hears WM_DESTROY while its children and owned windows still exist. They are
  // destroyed next, and WM_NCDESTROY comes after them, as the last message sent here. The record
  // stays in the table until then, or the messages would not reach the procedure.
  SendMessage(window, WM_DESTROY);
  for (HWND dependent : Dependents(window)) DestroyWindow(dependent);
  SendMessage(window, WM_NCDESTROY);
  RemoveFromList(SiblingList(record->parent), window);
  record->surface.reset();
  WindowTable& table = Table();
  // Locked only now, because the steps above look up records and send messages, which would block
  // under this mutex.
  std::lock_guard guard(table.mutex);
  table.windows.erase(Key(window));
  table.byHandle.erase(Key(window));
  return true;
}

bool IsWindow(HWND window) { return FindWindowRecord(window) != nullptr; }

// ---- Messages

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) return 0;
  // Observers hear of the message before it is delivered. DeliverMessage looks the handle up
  // again, so if an observer destroyed the window the result is 0.
  NotifySendObservers(window, message, wParam, lParam);
  return DeliverMessage(window, message, wParam, lParam);
}

// Calls the procedure without telling the send observers, which is the difference from
// SendMessage.
LRESULT DeliverMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return 0;
  // Holding the record and the procedure keeps both alive if the procedure destroys or re-wraps its window.
  ProcPtr proc = record->proc;
  return (*proc)(window, message, wParam, lParam);
}

// Returns the old procedure so that the new one can pass messages on to it. An empty argument puts
// DefWindowProc in place, and an empty result means the window does not exist.
WNDPROC SetWindowProc(HWND window, WNDPROC proc) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return {};
  ProcPtr previous = std::exchange(record->proc, MakeProc(std::move(proc)));
  return *previous;
}

// ---- Names

HWND FindWindow(const char* className, const char* windowName) {
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  // The map is in creation order, so the oldest match is returned, not the frontmost. A null name
  // matches anything. The stored caption is compared, so a window that answers WM_GETTEXT with
  // some other text is not found by it.
  for (const auto& [key, record] : table.windows) {
    if (record->parent || record->destroying || record->handle == table.desktop) continue;
    if (className && !EqualNoCase(record->className, className)) continue;
    if (windowName && !EqualNoCase(record->caption, windowName)) continue;
    return record->handle;
  }
  return nullptr;
}

String GetWindowText(HWND window) {
  if (!IsWindow(window)) return {};
  const LRESULT length = SendMessage(window, WM_GETTEXTLENGTH);
  if (length <= 0) return {};
  // One byte more than the reported length, for the terminating null. The clamp keeps the
  // handler's count within that length: for a length of 5 the buffer has 6 bytes, an answer of 9
  // is cut to 5 and a negative one to 0.
  String text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT copied = SendMessage(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::clamp<LRESULT>(copied, 0, length)));
  return text;
}

bool SetWindowText(HWND window, const String& text) {
  if (!IsWindow(window)) return false;
  return SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

// Reads the stored caption directly, where GetWindowText asks the procedure and may get a
// different answer.
String DefaultWindowText(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record ? record->caption : String();
}

// Stores the caption without sending WM_SETTEXT, so a procedure can use it while handling that
// message. Null counts as empty text, and the frame is redrawn only for a window whose style has a
// title bar to show it.
bool SetDefaultWindowText(HWND window, const char* text) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  record->caption = text != nullptr ? text : "";
  if ((record->style & WS_CAPTION) == WS_CAPTION) RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  return true;
}

String GetClassName(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record ? record->className : String();
}

HWND GetParent(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record ? record->parent : nullptr;
}

HWND GetOwner(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record ? record->owner : nullptr;
}

HWND AllocateHWnd(TWndMethod method) {
  WindowParams params;
  params.className = "TPUtilWindow";
  if (method) {
    // Result starts at 0 and whatever the method leaves there is returned, so the method has to
    // call DefWindowProc itself for messages it does not handle. It is called during CreateWindow
    // already, before the caller has received the handle.
    params.proc = [method = std::move(method)](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
      TMessage msg{message, wParam, lParam, 0};
      method(msg);
      return msg.Result;
    };
  }
  return CreateWindow(std::move(params));
}

void DeallocateHWnd(HWND window) { DestroyWindow(window); }

// ---- Tree

HWND SetParent(HWND window, HWND parent) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record || (parent && !IsWindow(parent)) || window == Table().desktop) return nullptr;
  if (parent == Table().desktop) parent = nullptr;
  // Under itself or one of its own descendants, the window would close the parent chain into a
  // ring, and the walks up the tree would not end.
  if (parent == window || (parent && IsChild(window, parent))) return nullptr;
  const HWND previous = record->parent;
  const bool visible = (record->style & WS_VISIBLE) != 0;
  if (visible) {
    // Hide quietly from the old place (activation and focus stay), show at the new one.
    RedrawAfterChange(*record, record->rect, record->client, true, false, false, false, false);
  }
  // Has to be done here with the old parent, because PlaceInZOrder removes the window from the new
  // parent's list alone.
  RemoveFromList(SiblingList(previous), window);
  record->parent = parent;
  if (!parent) record->surface.reset();
  PlaceInZOrder(*record, HWND_TOP, false);
  if (visible) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  // A window that was top-level reports the desktop as its old parent, which keeps null as the
  // sign of failure.
  return previous ? previous : GetDesktopWindow();
}

// Looks at any depth of parents but not at owners. A window is not its own child, and a null
// parent gives false.
bool IsChild(HWND parent, HWND window) {
  if (!parent) return false;
  for (HWND p = GetParent(window); p; p = GetParent(p)) {
    if (p == parent) return true;
  }
  return false;
}

HWND GetWindow(HWND window, UINT command) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return nullptr;
  if (command == GW_OWNER) return record->owner;
  if (command == GW_CHILD) return record->children.empty() ? nullptr : record->children.front();
  // The list runs from front to back, so GW_HWNDNEXT is the sibling beneath and GW_HWNDPREV the
  // one above, and neither wraps around at the ends. The desktop is in no list and gets null.
  const std::vector<HWND>& list = SiblingList(record->parent);
  auto it = std::find(list.begin(), list.end(), window);
  if (it == list.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST: return list.front();
    case GW_HWNDLAST: return list.back();
    case GW_HWNDNEXT: return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == list.begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND window) {
  const std::vector<HWND>& list = SiblingList(window);
  // An unknown handle gives null, as a window without children does; a null handle asks for the
  // frontmost top-level window.
  if (window && !IsWindow(window)) return nullptr;
  return list.empty() ? nullptr : list.front();
}

HWND GetAncestor(HWND window, UINT flags) {
  if (!IsWindow(window)) return nullptr;
  switch (flags) {
    case GA_PARENT: {
      HWND parent = GetParent(window);
      return parent ? parent : GetDesktopWindow();
    }
    case GA_ROOT: return TopLevelOf(window);
    case GA_ROOTOWNER: {
      // Climbs the parents to a top-level window, moves to its owner, and climbs again from there,
      // because an owner may itself be a child window.
      HWND root = TopLevelOf(window);
      while (HWND owner = GetOwner(root)) root = TopLevelOf(owner);
      return root;
    }
    default: return nullptr;
  }
}

bool EnumThreadWindows(const std::function<bool(HWND)>& callback) {
  // Works on a copy, as the callback may create, destroy or reorder windows. Those destroyed on
  // the way are skipped, and those created meanwhile are not visited. A false result means the
  // callback stopped the walk.
  const std::vector<HWND> list = Table().topLevels;
  for (HWND window : list) {
    if (IsWindow(window) && !callback(window)) return false;
  }
  return true;
}

// Makes the desktop record on the first call, without CreateWindow, so no creation messages are
// sent and it enters no z-order list. Its size is that of the virtual screen at that moment.
HWND GetDesktopWindow() {
  WindowTable& table = Table();
  if (!table.desktop) {
    auto record = std::make_shared<WindowRecord>();
    record->className = "#32769";
    record->style = WS_VISIBLE | WS_CLIPCHILDREN;
    record->background = clBackground;
    record->rect = VirtualScreenRect();
    record->client = Bounds(0, 0, record->rect.Width(), record->rect.Height());
    record->proc = MakeProc({});
    table.desktop = NewHandle(record);
  }
  return table.desktop;
}

// ---- Styles and longs

LONG_PTR GetWindowLongPtr(HWND window, int index) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(record->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(record->exStyle);
    case GWL_ID: return record->id;
    case GWL_USERDATA: return record->userData;
    // One index serves two links: a child window reports its parent, a top-level window its owner.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(record->parent ? record->parent : record->owner);
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return 0;
  // Read before the change, to be returned. A result of 0 can mean an unknown window or index, or
  // simply that the old value was 0.
  const LONG_PTR previous = GetWindowLongPtr(window, index);
  switch (index) {
    // Stored as given, with no message, new layout or repaint. A caller that changes the frame
    // this way follows up with SetWindowPos and SWP_FRAMECHANGED to have the client area computed
    // again.
    case GWL_STYLE: record->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE:
      record->exStyle = static_cast<DWORD>(value);
      // Leaving the layered style forgets how the window gave its layered pixels.
      if (!(record->exStyle & WS_EX_LAYERED)) record->layered = LayeredState{};
      break;
    case GWL_ID: record->id = value; break;
    case GWL_USERDATA: record->userData = value; break;
    case GWLP_HWNDPARENT: {
      HWND owner = reinterpret_cast<HWND>(value);
      // Changes the owner, not the parent, and only for a top-level window. An unknown owner or
      // the window itself is ignored, while the previous value is still returned.
      if (!record->parent && (!owner || (IsWindow(owner) && owner != window))) record->owner = owner;
      break;
    }
    default: return 0;
  }
  return previous;
}

DWORD GetClassLong(HWND window, int index) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && index == GCL_STYLE ? record->classStyle : 0;
}

// ---- Geometry

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record || window == Table().desktop) return false;
  WINDOWPOS pos{window, insertAfter, x, y, cx, cy, flags};
  if (!(flags & SWP_NOSENDCHANGING)) {
    // The handler may rewrite the request, flags included. The code below therefore works from pos
    // and takes flags back from it, not from the original arguments.
    SendMessage(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (!IsWindow(window)) return false;
  }
  flags = pos.flags;
  const TRect oldRect = record->rect;
  const TRect oldClient = record->client;
  const bool wasVisible = (record->style & WS_VISIBLE) != 0;
  TRect newRect = oldRect;
  if (!(flags & SWP_NOMOVE)) newRect = SizedRect(pos.x, pos.y, oldRect.Width(), oldRect.Height());
  // Builds on the result of the move, so either flag can be left out on its own: a pure resize
  // keeps the old corner, and a pure move keeps the old size.
  if (!(flags & SWP_NOSIZE)) newRect = SizedRect(newRect.Left, newRect.Top, pos.cx, pos.cy);
  const bool moved = newRect.Left != oldRect.Left || newRect.Top != oldRect.Top;
  const bool sized = newRect.Width() != oldRect.Width() || newRect.Height() != oldRect.Height();
  const bool frameChanged = (flags & SWP_FRAMECHANGED) != 0;
  // The client area is relative to the window's corner, so a pure move leaves it valid and asks
  // the window nothing.
  if (sized || frameChanged) {
    const TRect client = CalcClientRect(window, newRect, oldRect, &pos);
    if (!IsWindow(window)) return false;
    record->client = client;
  }
  record->rect = newRect;
  if (!record->parent && (moved || sized)) FitWindowSurface(window);
  // A minimized or maximized rectangle is not remembered, so that restoring finds the last
  // ordinary one.
  if (!(record->style & (WS_MINIMIZE | WS_MAXIMIZE))) record->normalRect = newRect;
  if (!(flags & SWP_NOZORDER)) PlaceInZOrder(*record, pos.hwndInsertAfter, !(flags & SWP_NOOWNERZORDER));
  const bool show = (flags & SWP_SHOWWINDOW) && !wasVisible;
  const bool hide = (flags & SWP_HIDEWINDOW) && wasVisible;
  if (show) record->style |= WS_VISIBLE;
  if (hide) {
    record->style &= ~WS_VISIBLE;
    // Noted before WindowLeaving, which may change the active window. A successor is picked only
    // if this window was active and nothing else has become active since.
    const bool wasActive = GetActiveWindow() == window;
    WindowLeaving(window, false);
    if (!record->parent && wasActive && GetActiveWindow() == nullptr && !(flags & SWP_NOACTIVATE)) {
      if (HWND next = NextActiveWindow(window)) SetActiveWindow(next);
    }
  }
  const bool nowVisible = (record->style & WS_VISIBLE) != 0;
  // Showing a top-level window activates it, and so does a z-order request on a visible one. A
  // move that carries SWP_NOZORDER does not.
  if (!record->parent && nowVisible && !(flags & SWP_NOACTIVATE) && (show || !(flags & SWP_NOZORDER))) {
    ActivateWindow(window, WA_ACTIVE);
  }
  if (!(flags & SWP_NOREDRAW)) {
    RedrawAfterChange(*record, oldRect, oldClient, wasVisible, nowVisible, moved, sized, frameChanged);
  }
  // Comes last, when the rectangle, z-order and visibility are settled, and is sent even if
  // nothing changed.
  SendPosChanged(window, pos, moved, sized);
  return true;
}

bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Does not pass SWP_NOACTIVATE, so a visible top-level window is activated as well as raised; a
// child is just reordered among its siblings.
bool BringWindowToTop(HWND window) {
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The result says whether the window was visible before, not whether the call succeeded.
bool ShowWindow(HWND window, int command) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record || window == Table().desktop) return false;
  const bool wasVisible = (record->style & WS_VISIBLE) != 0;
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return false;
      SendMessage(window, WM_SHOWWINDOW, 0, 0);
      // Hiding the active window activates another one (SetWindowPos picks it).
      SetWindowPos(window, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW);
      return true;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!wasVisible) SendMessage(window, WM_SHOWWINDOW, 1, 0);
      const bool wasMinimized = (record->style & WS_MINIMIZE) != 0;
      // Minimizing sets style bits and leaves the rectangle alone. The messages and the search for
      // a successor below are for the first time only, so minimizing again does not repeat them.
      record->style = (record->style | WS_MINIMIZE | WS_VISIBLE) & ~WS_MAXIMIZE;
      if (!wasMinimized) {
        WindowLeaving(window, false);
        if (!record->parent && !GetActiveWindow()) {
          if (HWND next = NextActiveWindow(window)) SetActiveWindow(next);
        }
        SendMessage(window, WM_SIZE, SIZE_MINIMIZED, 0);
      }
      return wasVisible;
    }
    case SW_MAXIMIZE: {
      if (!wasVisible) SendMessage(window, WM_SHOWWINDOW, 1, 0);
      // Stays at zero for a child window, whose maximized place is counted from its parent's
      // client area.
      TPoint corner;
      if (!record->parent) {
        MONITORINFO info;
        GetMonitorInfo(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), info);
        corner = {info.rcWork.Left, info.rcWork.Top};
      }
      const MINMAXINFO limits = GetMinMaxInfo(window);
      if (!IsWindow(window)) return wasVisible;
      // The bit is set before SetWindowPos runs, so the maximized rectangle is not stored as the
      // normal one.
      record->style = (record->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
      // ptMaxPosition is counted from the corner of the work area: corner (0, 30) and position
      // (-4, -4) give (-4, 26). The sum is made in 64 bits and clamped, so extreme values from a
      // handler do not overflow.
      const TRect area = SizedRect(ClampToInt(std::int64_t{corner.X} + limits.ptMaxPosition.X),
                                   ClampToInt(std::int64_t{corner.Y} + limits.ptMaxPosition.Y), limits.ptMaxSize.X,
                                   limits.ptMaxSize.Y);
      SetWindowPos(window, HWND_TOP, area.Left, area.Top, area.Width(), area.Height(),
                   SWP_SHOWWINDOW | SWP_FRAMECHANGED);
      return wasVisible;
    }
    default: break;
  }
  // The remaining commands differ in two ways. SW_SHOWNORMAL and SW_RESTORE activate and restore,
  // SW_SHOW activates but leaves a minimized or maximized state as it is, and SW_SHOWNOACTIVATE
  // restores without activating.
  const bool activate = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_RESTORE;
  const bool restore = command == SW_SHOWNORMAL || command == SW_RESTORE || command == SW_SHOWNOACTIVATE;
  if (!wasVisible) SendMessage(window, WM_SHOWWINDOW, 1, 0);
  UINT flags = SWP_SHOWWINDOW | (activate ? 0 : SWP_NOACTIVATE);
  const bool iconic = (record->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
  if (restore && iconic) {
    // Cleared first, so that SetWindowPos takes the rectangle as an ordinary one. SWP_FRAMECHANGED
    // has the client area computed again even when the size stays the same.
    record->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    const TRect normal = record->normalRect;
    SetWindowPos(window, HWND_TOP, normal.Left, normal.Top, normal.Width(), normal.Height(),
                 flags | SWP_FRAMECHANGED);
  } else {
    // Child windows keep their place among their siblings.
    const bool reorder = activate && !record->parent;
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE | (reorder ? 0 : SWP_NOZORDER));
  }
  return wasVisible;
}

bool GetWindowRect(HWND window, TRect& rect) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  const TPoint origin = WindowOrigin(*record);
  rect = Bounds(origin.X, origin.Y, record->rect.Width(), record->rect.Height());
  return true;
}

bool GetClientRect(HWND window, TRect& rect) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  rect = Bounds(0, 0, record->client.Width(), record->client.Height());
  return true;
}

bool ClientToScreen(HWND window, TPoint& point) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  const TPoint origin = ClientOrigin(*record);
  point = {point.X + origin.X, point.Y + origin.Y};
  return true;
}

bool ScreenToClient(HWND window, TPoint& point) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  const TPoint origin = ClientOrigin(*record);
  point = {point.X - origin.X, point.Y - origin.Y};
  return true;
}

// A null or unknown window stands for screen coordinates. From a client origin of (100, 50) to one
// of (30, 20) the offset is (70, 30), so point (5, 5) becomes (75, 35).
void MapWindowPoints(HWND from, HWND to, std::span<TPoint> points) {
  TPoint offset;
  if (WindowRecordPtr record = FindWindowRecord(from)) {
    const TPoint origin = ClientOrigin(*record);
    offset = {origin.X, origin.Y};
  }
  if (WindowRecordPtr record = FindWindowRecord(to)) {
    const TPoint origin = ClientOrigin(*record);
    offset = {offset.X - origin.X, offset.Y - origin.Y};
  }
  for (TPoint& p : points) p = {p.X + offset.X, p.Y + offset.Y};
}

TRect MapWindowRect(HWND from, HWND to, const TRect& rect) {
  TPoint corners[2] = {{rect.Left, rect.Top}, {rect.Right, rect.Bottom}};
  MapWindowPoints(from, to, corners);
  return {corners[0].X, corners[0].Y, corners[1].X, corners[1].Y};
}

HWND WindowFromPoint(TPoint screenPoint) {
  int hit = HTNOWHERE;
  HWND window = HitWindowFromPoint(screenPoint, &hit);
  return hit == HTERROR ? nullptr : window;
}

// Looks one level down, front to back, and by rectangle alone, without regions or hit-test
// messages. Hidden and disabled children count unless the flags skip them. A point in the client
// area that no child takes gives the parent, and a point outside gives null.
HWND ChildWindowFromPoint(HWND parent, TPoint point, UINT flags) {
  WindowRecordPtr record = FindWindowRecord(parent);
  if (!record) return nullptr;
  if (!Bounds(0, 0, record->client.Width(), record->client.Height()).Contains(point.X, point.Y)) return nullptr;
  for (HWND child : record->children) {
    WindowRecordPtr c = FindWindowRecord(child);
    if (!c || !c->rect.Contains(point.X, point.Y)) continue;
    if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT)) continue;
    return child;
  }
  return parent;
}

// Needs the style bit on the window and on each ancestor. Being minimized or covered by other
// windows makes no difference.
bool IsWindowVisible(HWND window) {
  const TRecordWalk walk;
  for (const WindowRecord* record = walk.Find(window); record; record = walk.Find(record->parent)) {
    if (!(record->style & WS_VISIBLE)) return false;
    if (!record->parent) return true;
  }
  return false;
}

// Looks at the window's own bit alone; a disabled parent does not make its children count as
// disabled here.
bool IsWindowEnabled(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && !(record->style & WS_DISABLED);
}

bool EnableWindow(HWND window, bool enable) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  const bool wasDisabled = (record->style & WS_DISABLED) != 0;
  // Already in the state asked for, so no WM_ENABLE is sent. The result is the old state, where
  // true means the window was disabled.
  if (wasDisabled == !enable) return wasDisabled;
  if (enable) {
    record->style &= ~WS_DISABLED;
  } else {
    record->style |= WS_DISABLED;
    const HWND focus = GetFocus();
    // A disabled window must not keep the keyboard, whether it or a window inside it has the
    // focus. This happens before WM_ENABLE, so the handler runs with the focus already taken away.
    if (focus == window || IsChild(window, focus)) SetFocus(nullptr);
    if (GetCapture() == window) ReleaseCapture();
  }
  SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

bool IsIconic(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && (record->style & WS_MINIMIZE);
}

bool IsZoomed(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && (record->style & WS_MAXIMIZE);
}

bool GetNormalWindowRect(HWND window, TRect& rect) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  const bool sized = (record->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
  const TRect& own = sized ? record->normalRect : record->rect;
  const TPoint origin = WindowOrigin(*record);
  // The origin belongs to the current rectangle, so the distance between the two corners is added.
  // Maximized at (0, 0) with a normal corner at (120, 80), the result starts at (120, 80); for an
  // ordinary window the distance is zero.
  rect = Bounds(origin.X + own.Left - record->rect.Left, origin.Y + own.Top - record->rect.Top, own.Width(),
                own.Height());
  return true;
}

bool SetWindowRgn(HWND window, std::optional<TRegion> region, bool redraw) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  if (record->parent && redraw) {
    // What lies beneath paints again where the window showed: its region, or all of it without one.
    TRegion old = record->region ? *record->region : TRegion(Bounds(0, 0, record->rect.Width(), record->rect.Height()));
    // Moves the shape from window coordinates to the parent's client coordinates. The old shape
    // has to be used before the new one replaces it below, or a part that is cut away would stay
    // on the parent.
    old.Offset(record->rect.Left, record->rect.Top);
    RedrawWindow(record->parent, nullptr, &old, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  record->region = std::move(region);
  if (redraw) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  return true;
}

// An empty result can mean either that the window has no region or that it does not exist.
std::optional<TRegion> GetWindowRgn(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record ? record->region : std::nullopt;
}

// Stores the value on the record, without a message or a repaint.
bool SetWindowPresentation(HWND window, TWindowPresentation presentation) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return false;
  record->presentation = presentation;
  return true;
}

TWindowPresentation GetWindowPresentation(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record ? record->presentation : TWindowPresentation::Default;
}

} // namespace qv
