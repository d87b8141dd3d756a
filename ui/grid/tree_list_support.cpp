/*
 * Keeps one process-wide record of the tree lists' mouse timers, shared bitmaps, delete cursor and
 * grid registry, and draws centred pictures and the sort mark. The three starters funnel into one
 * helper that kills a running timer before setting the new one, and they store the scroll
 * direction for the tick to read. A tick gets nothing but a window, so it looks the control up
 * again and checks its state before acting. Bitmaps and cursor exist between `Start` and `Stop`,
 * while the timers and the registry work without `Start`.
 */
#include "ui/grid/tree_list_support.h"

#include <vector>

#include "platform/forms/forms.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/system_settings.h"
#include "ui/grid/tree_list.h"

namespace qv {
namespace {

constexpr int kSharedBitmaps = 4;
constexpr int kCursorSize = 16;

// A running timer is the window it runs on; null while it is not running.
struct UnitState {
  bool started = false;
  std::array<std::unique_ptr<TBitmap>, kSharedBitmaps> bitmaps;
  HCURSOR deleteCursor = 0;
  String caption = SColumnsCaption;
  HWND clickWindow = nullptr;
  HWND hScrollWindow = nullptr;
  bool hScrollLeft = false;
  HWND vScrollWindow = nullptr;
  bool vScrollUp = false;
  // The pointers are borrowed: a grid has to leave before it is destroyed, or the list keeps a
  // dangling entry.
  std::unique_ptr<std::vector<TCustomdiDBTreeListControl*>> grids;
};

// Built on the first call, so a grid can join before `Start` has run.
UnitState& State() {
  static UnitState state;
  return state;
}

// The delete cursor: a black cross two pixels thick on a transparent ground, its hot spot in the middle.
HCURSOR MakeDeleteCursor() {
  // One bit a pixel: 16 pixels make 2 bytes a row and 32 bytes a mask.
  const int rowBytes = kCursorSize / 8;
  std::vector<std::uint8_t> andMask(static_cast<std::size_t>(rowBytes * kCursorSize), 0xFF);
  std::vector<std::uint8_t> xorMask(andMask.size(), 0x00);
  auto ink = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= kCursorSize || y >= kCursorSize) return;
    // A cleared AND bit over a zero XOR bit shows black; a set AND bit over zero leaves the screen
    // as it is. The leftmost pixel is the high bit, so x = 10 clears 0x20 in the row's second
    // byte.
    andMask[static_cast<std::size_t>(y * rowBytes + x / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
  };
  for (int i = 2; i < kCursorSize - 2; ++i) {
    ink(i, i);
    ink(i + 1, i);
    ink(kCursorSize - 1 - i, i);
    ink(kCursorSize - 2 - i, i);
  }
  return CreateCursor(kCursorSize / 2, kCursorSize / 2, kCursorSize, kCursorSize, andMask, xorMask);
}

TCustomdiTreeList* ListOf(HWND window) { return dynamic_cast<TCustomdiTreeList*>(TWinControl::FindControl(window)); }

// Takes the state's own field by reference, so killing and forgetting the window cannot come
// apart. Calling it for a timer that is not running does nothing.
void Kill(HWND& window, std::uintptr_t id) {
  if (window != nullptr) KillTimer(window, id);
  window = nullptr;
}

void StartTimer(HWND& window, TCustomdiTreeList& control, std::uintptr_t id, std::uint32_t ms, TIMERPROC proc) {
  // The old timer may sit on another control's window, so it has to go while the field still names
  // that window.
  Kill(window, id);
  window = control.Handle();
  SetTimer(window, id, ms, std::move(proc));
}

} // namespace

void TreeListUnit::JoinGrid(TCustomdiDBTreeListControl& grid) {
  UnitState& s = State();
  if (!s.grids) s.grids = std::make_unique<std::vector<TCustomdiDBTreeListControl*>>();
  s.grids->push_back(&grid);
}

void TreeListUnit::LeaveGrid(const TCustomdiDBTreeListControl& grid) {
  UnitState& s = State();
  if (!s.grids) return;
  // A grid that never joined is simply not found. Once the last one has left, the list itself is
  // freed and `Grids` returns null again.
  std::erase(*s.grids, &grid);
  if (s.grids->empty()) s.grids.reset();
}

const std::vector<TCustomdiDBTreeListControl*>* TreeListUnit::Grids() { return State().grids.get(); }

void TreeListUnit::Start() {
  UnitState& s = State();
  if (s.started) return;
  for (auto& bitmap : s.bitmaps) bitmap = std::make_unique<TBitmap>();
  s.deleteCursor = MakeDeleteCursor();
  if (Screen != nullptr) Screen->SetCursors(crDeleteColumn, s.deleteCursor);
  s.caption = SColumnsCaption;
  s.started = true;
}

void TreeListUnit::Stop() {
  UnitState& s = State();
  if (!s.started) return;
  FreeClickTimer();
  FreeHScrollTimer();
  FreeVScrollTimer();
  for (auto& bitmap : s.bitmaps) bitmap.reset();
  // Unregisters only our own cursor: a handle the program has since put under the same number
  // stays. This comes before the destruction, so the screen is not left with a dead handle.
  if (Screen != nullptr && Screen->Cursors(crDeleteColumn) == s.deleteCursor) Screen->SetCursors(crDeleteColumn, 0);
  DestroyCursor(s.deleteCursor);
  s.deleteCursor = 0;
  s.started = false;
}

bool TreeListUnit::Started() { return State().started; }

TBitmap& TreeListUnit::Bitmap(int index) {
  UnitState& s = State();
  // A wrong index raises the same exception as a unit that is not started.
  if (!s.started || index < 0 || index >= kSharedBitmaps) {
    throw EInvaliddiTreeListOperation("The tree-list unit is not started");
  }
  return *s.bitmaps[static_cast<std::size_t>(index)];
}

const String& TreeListUnit::CustomizingCaption() { return State().caption; }

void TreeListUnit::StartClickTimer(TCustomdiTreeList& control) {
  StartTimer(State().clickWindow, control, kClickTimer, GetDoubleClickTime(), ClickTimerProc);
}

void TreeListUnit::StartHScrollTimer(TCustomdiTreeList& control, bool left) {
  State().hScrollLeft = left;
  StartTimer(State().hScrollWindow, control, kHScrollTimer, kDragScrollInterval, HScrollTimerProc);
}

void TreeListUnit::StartVScrollTimer(TCustomdiTreeList& control, bool up) {
  State().vScrollUp = up;
  StartTimer(State().vScrollWindow, control, kVScrollTimer, kDragScrollInterval, VScrollTimerProc);
}

void TreeListUnit::FreeClickTimer() { Kill(State().clickWindow, kClickTimer); }
void TreeListUnit::FreeHScrollTimer() { Kill(State().hScrollWindow, kHScrollTimer); }
void TreeListUnit::FreeVScrollTimer() { Kill(State().vScrollWindow, kVScrollTimer); }
bool TreeListUnit::ClickTimerRunning() { return State().clickWindow != nullptr; }
bool TreeListUnit::HScrollTimerRunning() { return State().hScrollWindow != nullptr; }
bool TreeListUnit::VScrollTimerRunning() { return State().vScrollWindow != nullptr; }

void TreeListUnit::ControlGone(const TCustomdiTreeList& control) {
  // A control without a window cannot own a timer, since the timers are known by their window. The
  // handle is therefore asked for only when it exists.
  if (!control.HandleAllocated()) return;
  UnitState& s = State();
  const HWND window = const_cast<TCustomdiTreeList&>(control).Handle();
  if (s.clickWindow == window) FreeClickTimer();
  if (s.hScrollWindow == window) FreeHScrollTimer();
  if (s.vScrollWindow == window) FreeVScrollTimer();
}

void TreeListUnit::ClickTimerProc(HWND window, UINT, WPARAM, std::uint32_t) {
  // Window timers repeat until killed, so this one is stopped first to make it fire once. The
  // editor opens only if the list has returned to its normal state by then.
  FreeClickTimer();
  TCustomdiTreeList* list = ListOf(window);
  if (list != nullptr && list->State() == TdiTreeListState::tsNormal) list->ShowEditor();
}

void TreeListUnit::HScrollTimerProc(HWND window, UINT, WPARAM, std::uint32_t) {
  TCustomdiTreeList* list = ListOf(window);
  const bool dragging = list != nullptr && (list->State() == TdiTreeListState::tsColumnDraging ||
                                            list->State() == TdiTreeListState::tsNodeDraging);
  // Scrolling left ends at coordinate 0, scrolling right when the hidden width is used up: columns
  // 500 wide in a client area of 300 scroll while the coordinate is below 200. At either end, or
  // once the drag is over, the timer stops itself.
  if (dragging && State().hScrollLeft && list->LeftCoord() > 0) {
    list->SetLeftCoord(list->LeftCoord() - kDragScrollStep);
  } else if (dragging && !State().hScrollLeft && list->GetColumnsWidth() - list->ClientWidth() > list->LeftCoord()) {
    list->SetLeftCoord(list->LeftCoord() + kDragScrollStep);
  } else {
    KillTimer(window, kHScrollTimer);
    // The record is cleared only if it still names this window; a timer since started on another
    // control stays recorded.
    if (State().hScrollWindow == window) State().hScrollWindow = nullptr;
  }
}

void TreeListUnit::VScrollTimerProc(HWND window, UINT, WPARAM, std::uint32_t) {
  TCustomdiTreeList* list = ListOf(window);
  if (list != nullptr && list->State() == TdiTreeListState::tsNodeDraging) {
    // Moves the focus one row a tick. Unlike the horizontal tick it tests no end here and runs
    // until the node drag is over.
    list->SetFocusedNumber(list->GetFocusedNumber() + (State().vScrollUp ? -1 : 1));
    return;
  }
  KillTimer(window, kVScrollTimer);
  if (State().vScrollWindow == window) State().vScrollWindow = nullptr;
}

void WriteImage(TCanvas& canvas, const TRect& rect, const TImageList* list, int index) {
  if (list == nullptr || index < 0 || index >= list->Count()) return;
  // The + 1 gives an odd spare pixel to the left: a width of 16 between 0 and 19 leaves 3 pixels
  // and starts at x = 2.
  const int x = (rect.Left + rect.Right - list->Width() + 1) / 2;
  const int y = (rect.Top + rect.Bottom - list->Height() + 1) / 2;
  list->Draw(canvas, x, y, index, true);
}

void WriteBmp(TCanvas& canvas, const TRect& rect, const TBitmap* bitmap) {
  if (bitmap == nullptr) return;
  const int x = (rect.Left + rect.Right - bitmap->Width() + 1) / 2;
  const int y = (rect.Top + rect.Bottom - bitmap->Height() + 1) / 2;
  canvas.Draw(x, y, *bitmap);
}

void DrawSortMark(TCanvas& canvas, const TRect& rect, int size, bool up) {
  if (size > rect.Bottom - rect.Top + 1) return;
  // An odd size is rounded down to even. Size 9 in a square from 0 to 20 gives even = 8, w = 7 and
  // h = 3, so the mark runs from (7, 6) to (14, 14).
  const int even = size - size % 2;
  const int w = even - 1;
  const int h = w / 2;
  const int x0 = (rect.Left + rect.Right) / 2 - h;
  const int y0 = (rect.Top + rect.Bottom) / 2 - even / 2;
  const int x1 = x0 + w;
  const int y1 = y0 + even;
  constexpr TColor kDark = 0x808080, kLight = 0xFFFFFF;
  // The pen belongs to the caller's canvas, so its colour is put back at the end.
  const TColor saved = canvas.Pen().Color();
  auto line = [&](TColor color, std::initializer_list<TPoint> points) {
    canvas.Pen().SetColor(color);
    canvas.Polyline(std::span<const TPoint>(points.begin(), points.size()));
  };
  if (up) {
    line(kDark, {{x0, y1 - 1}, {x0 + h, y0 + 1}, {x0 + h + 1, y0}});
    line(kLight, {{x0, y1}, {x1, y1}, {x1, y1 - 1}, {x0 + h + 1, y0 + 1}});
  } else {
    line(kLight, {{x1, y0 + 1}, {x1 - h, y1 - 1}, {x1 - h + 1, y1}});
    line(kDark, {{x1, y0}, {x0, y0}, {x0, y0 + 1}, {x1 - h, y1 - 1}});
  }
  canvas.Pen().SetColor(saved);
}

} // namespace qv
