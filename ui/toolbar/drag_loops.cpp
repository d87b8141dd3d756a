// The dockable window's drag loop (between docks and floating) and sizing loop (of a floating window), and the
// outline they draw without smooth dragging.
//
// Both loops run on `CaptureLoop`, so that they end when the window loses the capture (like Escape) and release it
// on every exit path; the desktop lock and the cursor clip are held by guards of the loop's scope. A drag computes
// its candidate docks and the size the window would take at each once, at the start; each mouse step only does
// rectangle arithmetic, except in smooth mode, where every step moves the window there (with one window handle:
// `SetParent` keeps it, and with it the capture).
#include <algorithm>
#include <exception>

#include "platform/winsys/capture_loop.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/drag_targets.h"
#include "ui/toolbar/floating_window.h"

namespace qv {

namespace {

// The cursor must travel this far along its own row before a squeezed window slides within the row.
constexpr int kSlideThreshold = 10;

bool IsLeftRightDock(const TTBDock* dock) {
  return dock != nullptr && TBGetDockTypeOf(dock, false) == TTBDockType::dtLeftRight;
}

TRect Offset(const TRect& r, int dx, int dy) { return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy}; }

std::optional<TRect> Outline(const TRect& r) {
  if (r.IsEmpty()) return std::nullopt;
  return r;
}

bool IsMouseButtonMessage(UINT message) { return message >= WM_RBUTTONDOWN && message <= WM_MBUTTONDBLCLK; }

// Locks the desktop and keeps the outline drawn on the frozen screen; the outline is erased and the lock ends with
// the guard. Inactive (smooth dragging) it does nothing.
class OutlineScreen {
public:
  OutlineScreen(TTBCustomDockableWindow& window, bool active) : window_(window) {
    if (!active) return;
    locked_ = LockWindowUpdate(GetDesktopWindow());
    dc_ = GetDCEx(GetDesktopWindow(), nullptr, DCX_WINDOW | DCX_CACHE | DCX_LOCKWINDOWUPDATE);
  }
  ~OutlineScreen() {
    try {
      if (dc_ != nullptr) Move(TRect{}, docking_);
    } catch (...) {
      HandleException(std::current_exception());
    }
    if (dc_ != nullptr) ReleaseDC(GetDesktopWindow(), dc_);
    if (locked_) LockWindowUpdate(nullptr);
  }
  OutlineScreen(const OutlineScreen&) = delete;
  OutlineScreen& operator=(const OutlineScreen&) = delete;

  // Draws the outline at `rect` (empty: none) in place of the one drawn last.
  void Move(const TRect& rect, bool docking) {
    if (dc_ == nullptr) return;
    window_.DrawDraggingOutline(dc_, Outline(rect), Outline(shown_), docking, docking_);
    shown_ = rect;
    docking_ = docking;
  }

private:
  TTBCustomDockableWindow& window_;
  bool locked_ = false;
  HDC dc_ = nullptr;
  TRect shown_{};
  bool docking_ = false;
};

// Confines the cursor for the guard's life.
class CursorClip {
public:
  explicit CursorClip(const std::optional<TRect>& rect) : active_(rect.has_value()) {
    if (active_) ClipCursor(&*rect);
  }
  ~CursorClip() {
    if (active_) ClipCursor(nullptr);
  }
  CursorClip(const CursorClip&) = delete;
  CursorClip& operator=(const CursorClip&) = delete;

private:
  bool active_;
};

} // namespace

// ---- The drag loop

// One drop target: the floating record (no dock) or a candidate dock, with the outer size the window takes there.
struct TTBDropTarget {
  TTBDock* Dock = nullptr;
  TRect ScreenRect{};
  TPoint Size{};
  std::vector<TTBRowSize> RowSizes;
};

class TTBMoveLoop {
public:
  TTBMoveLoop(TTBCustomDockableWindow& window, int initX, int initY);
  ~TTBMoveLoop();
  TTBMoveLoop(const TTBMoveLoop&) = delete;
  TTBMoveLoop& operator=(const TTBMoveLoop&) = delete;

  void Run();

private:
  void Start();
  void BuildTargets();
  void HideUnusedFloatParent();
  const TTBDropTarget* TargetOf(const TTBDock* dock) const;
  TRect GetDockRect(const TTBDock* dock) const;
  bool CanReach(const TTBDropTarget& target) const;
  void MouseMoved(OutlineScreen& screen);
  void FindTarget();
  void KeepReachable();
  void Dropped();
  void DropInDock();
  LoopStep Step(const TMsg& msg, OutlineScreen& screen);

  TTBCustomDockableWindow& w_;
  TTBDock* origDock_;
  int origDockRow_;
  int origDockPos_;
  bool origLeftRight_;
  bool squeezed_ = false;
  TTBDragGrab grab_{};
  bool preventDocking_ = false;
  bool preventFloating_ = false;
  bool allowDocking_ = false;
  std::vector<TTBDock*> dockList_;
  std::vector<TTBDropTarget> targets_;
  TTBDock* watchForDock_ = nullptr;
  TRect moveRect_{};
  TPoint init_;
  TPoint startPos_{};
  TPoint lastPos_{};
  // The cursor as the present step sees it (kept within the work area while floating).
  TPoint pos_{};
  bool accept_ = false;
  HCURSOR savedCursor_ = IDC_ARROW;
  bool smooth_;
};

TTBMoveLoop::TTBMoveLoop(TTBCustomDockableWindow& window, int initX, int initY)
    : w_(window), origDock_(window.currentDock_), origDockRow_(window.dockRow_), origDockPos_(window.dockPos_),
      origLeftRight_(IsLeftRightDock(window.currentDock_)), init_{initX, initY}, smooth_(window.smoothDrag_) {}

void TTBMoveLoop::Start() {
  if (w_.docked_) {
    TTBDock& dock = *w_.currentDock_;
    dock.draggedBar = &w_;
    dock.keepRowMode = false;
    dock.draggedBarSqueezed = false;
    dock.commitNeeded = true;
    dock.ArrangeToolbars();
    squeezed_ = dock.draggedBarSqueezed;
  }
  w_.smoothDragging = smooth_;
  // The grab point counts from the outer top-left corner of what moves: the window docked, its floating parent
  // floating.
  TWinControl* outer = w_.floating_ && w_.Parent() != nullptr ? w_.Parent() : static_cast<TWinControl*>(&w_);
  TRect outerRect{};
  GetWindowRect(outer->Handle(), outerRect);
  const TPoint grabbed = w_.ClientToScreen(init_);
  grab_ = {{grabbed.X - outerRect.Left, grabbed.Y - outerRect.Top}, {outerRect.Width() - 1, outerRect.Height() - 1}};
  preventDocking_ = GetKeyState(VK_CONTROL) < 0;
  preventFloating_ = w_.dockMode_ != TTBDockMode::dmCanFloat;
  if (w_.dockMode_ == TTBDockMode::dmCannotFloatOrChangeDocks) {
    if (w_.docked_) dockList_.push_back(w_.currentDock_);
  } else {
    dockList_ = BuildDockList(w_);
  }
  for (TTBDock* dock : dockList_) dock->CommitPositions();
  BuildTargets();
}

// What the window leaves behind however the drag ended: no drag state in any dock, and a floating window keeps
// the dock place it returns to.
TTBMoveLoop::~TTBMoveLoop() {
  w_.smoothDragging = false;
  for (TTBDock* dock : {origDock_, w_.currentDock_})
    if (dock != nullptr && dock->draggedBar == &w_) dock->draggedBar = nullptr;
  if (w_.currentDock_ != nullptr) w_.currentDock_->keepRowMode = false;
  if (origDock_ != nullptr) origDock_->keepRowMode = false;
  if (!w_.docked_) {
    w_.dockRow_ = origDockRow_;
    w_.dockPos_ = origDockPos_;
  }
}

void TTBMoveLoop::BuildTargets() {
  const TTBDockType type = TBGetDockTypeOf(w_.currentDock_, w_.floating_);
  TTBDropTarget floating;
  floating.Size = w_.FloatingClientSize(w_.DoArrange(false, type, true, nullptr));
  TPoint topLeft, bottomRight;
  w_.GetFloatingNCArea(topLeft, bottomRight);
  floating.Size = {floating.Size.X + topLeft.X + bottomRight.X, floating.Size.Y + topLeft.Y + bottomRight.Y};
  targets_.push_back(std::move(floating));
  for (TTBDock* dock : dockList_) {
    TTBDropTarget target;
    target.Dock = dock;
    GetWindowRect(dock->Handle(), target.ScreenRect);
    if (dock == w_.currentDock_) {
      target.Size = {w_.Width(), w_.Height()};
    } else {
      const TPoint content = w_.DoArrange(false, type, false, dock);
      w_.GetDockedNCArea(topLeft, bottomRight, IsLeftRightDock(dock));
      target.Size = {content.X + topLeft.X + bottomRight.X, content.Y + topLeft.Y + bottomRight.Y};
    }
    target.RowSizes = DockRowSizes(*dock);
    targets_.push_back(std::move(target));
  }
}

const TTBDropTarget* TTBMoveLoop::TargetOf(const TTBDock* dock) const {
  const auto found =
      std::find_if(targets_.begin(), targets_.end(), [dock](const TTBDropTarget& t) { return t.Dock == dock; });
  return found == targets_.end() ? nullptr : &*found;
}

TRect TTBMoveLoop::GetDockRect(const TTBDock* dock) const {
  const TTBDropTarget* target = TargetOf(dock);
  return target == nullptr ? TRect{} : qv::GetDockRect(target->Size, pos_, grab_);
}

bool TTBMoveLoop::CanReach(const TTBDropTarget& target) const {
  return CheckIfCanDockTo(target.ScreenRect, IsLeftRightDock(target.Dock), pos_, grab_,
                          qv::GetDockRect(target.Size, pos_, grab_));
}

void TTBMoveLoop::Run() {
  Start();
  ProcessPaintMessages();
  savedCursor_ = GetCursor();
  {
    OutlineScreen screen(w_, !smooth_);
    CaptureLoop loop(w_.Handle());
    // A floating window does not snap to a dock before the mouse has moved.
    allowDocking_ = w_.docked_;
    // The press that started the drag; the cursor may be ahead of the messages taken so far.
    startPos_ = lastPos_ = w_.ClientToScreen(init_);
    MouseMoved(screen);
    allowDocking_ = true;
    loop.Run([this, &screen](const TMsg& msg) { return Step(msg, screen); });
  }
  SetCursor(savedCursor_);
  w_.smoothDragging = false;
  if (accept_ && !moveRect_.IsEmpty()) Dropped();
  if (w_.useLastDock_ && w_.docked_) w_.SetLastDock(w_.currentDock_);
  // A smooth drag leaves the window listed in the dock it came from until it has docked elsewhere for good; the
  // rows left there are numbered again.
  if (origDock_ != nullptr && origDock_ != w_.currentDock_) origDock_->ArrangeToolbars();
  HideUnusedFloatParent();
}

// A smooth drag docking the window leaves its floating parent (re-parenting keeps it while dragging); it is hidden
// and kept for the next float. When it was the active window, the activation passes on as when the window system
// hides an active window, so that keys keep reaching the loop.
void TTBMoveLoop::HideUnusedFloatParent() {
  TTBFloatingWindowParent* parent = w_.floatParent_.get();
  if (parent == nullptr || parent == w_.Parent() || !parent->Visible()) return;
  const bool wasActive = parent->HandleAllocated() && GetActiveWindow() == parent->Handle();
  parent->Hide();
  if (!wasActive) return;
  if (HWND other = FindWindowToActivate(parent->Handle())) SetActiveWindow(other);
}

// Keys arrive as system keys while nothing has the focus or Alt is held; both kinds count alike. A message taken after another window took the capture is that window's: it is dispatched, and the
// loop ends like Escape.
LoopStep TTBMoveLoop::Step(const TMsg& msg, OutlineScreen& screen) {
  if (GetCapture() != w_.Handle()) return LoopStep::Dispatch;
  switch (msg.message) {
  case WM_LBUTTONUP: accept_ = true; return LoopStep::End;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONDBLCLK: return LoopStep::End;
  case WM_KEYDOWN:
  case WM_KEYUP:
  case WM_SYSKEYDOWN:
  case WM_SYSKEYUP:
    if (msg.wParam == VK_ESCAPE) return LoopStep::End;
    if (msg.wParam == VK_CONTROL) {
      const bool prevent = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
      if (prevent != preventDocking_) {
        preventDocking_ = prevent;
        MouseMoved(screen);
      }
    }
    return LoopStep::Consumed;
  case WM_MOUSEMOVE: {
    const TPoint p = LParamToPoint(static_cast<LPARAM>(GetMessagePos()));
    if (p != lastPos_) {
      lastPos_ = p;
      MouseMoved(screen);
    }
    return LoopStep::Consumed;
  }
  default:
    if (IsMouseButtonMessage(msg.message)) return LoopStep::Consumed;
    return LoopStep::Dispatch;
  }
}

void TTBMoveLoop::FindTarget() {
  watchForDock_ = nullptr;
  if (w_.docked_ && w_.currentDock_->keepRowMode) {
    watchForDock_ = w_.currentDock_;
    return;
  }
  if (!allowDocking_ || preventDocking_) return;
  for (TTBDock* dock : dockList_) {
    const TTBDropTarget* target = TargetOf(dock);
    if (target == nullptr || !CanReach(*target)) continue;
    bool accept = true;
    if (dock->OnRequestDock) dock->OnRequestDock(dock, &w_, accept);
    if (accept) {
      watchForDock_ = dock;
      return;
    }
  }
}

// A floating outline stays where its caption can be grabbed again: within the work area shrunk by the border.
void TTBMoveLoop::KeepReachable() {
  const TRect work = GetRectOfMonitorContainingPoint(pos_, true);
  const TPoint border = w_.GetFloatingBorderSize();
  const TRect w{work.Left + border.X + 4, work.Top + border.Y + 4, work.Right - border.X - 4,
                work.Bottom - border.Y - 4};
  if (moveRect_.Bottom < w.Top) moveRect_ = Offset(moveRect_, 0, w.Top - moveRect_.Bottom);
  if (moveRect_.Top > w.Bottom) moveRect_ = Offset(moveRect_, 0, w.Bottom - moveRect_.Top);
  if (moveRect_.Right < w.Left) moveRect_ = Offset(moveRect_, w.Left - moveRect_.Right, 0);
  if (moveRect_.Left > w.Right) moveRect_ = Offset(moveRect_, w.Right - moveRect_.Left, 0);
  TPoint topLeft, bottomRight;
  w_.GetFloatingNCArea(topLeft, bottomRight);
  const int minTop = work.Top + 4 - topLeft.Y;
  if (moveRect_.Top < minTop) moveRect_ = Offset(moveRect_, 0, minTop - moveRect_.Top);
}

void TTBMoveLoop::MouseMoved(OutlineScreen& screen) {
  pos_ = lastPos_;
  FindTarget();
  if (watchForDock_ == nullptr) {
    const TRect work = GetRectOfMonitorContainingPoint(pos_, true);
    pos_ = {std::clamp(pos_.X, work.Left, std::max(work.Left, work.Right - 1)),
            std::clamp(pos_.Y, work.Top, std::max(work.Top, work.Bottom - 1))};
  }
  moveRect_ = GetDockRect(watchForDock_);
  if (watchForDock_ == nullptr) KeepReachable();
  if (!preventFloating_ || watchForDock_ != nullptr) {
    if (w_.docked_ && w_.currentDock_->keepRowMode)
      SetCursor(LoadCursor(origLeftRight_ ? IDC_SIZENS : IDC_SIZEWE));
    else
      SetCursor(savedCursor_);
  } else {
    moveRect_ = TRect{};
    SetCursor(LoadCursor(IDC_NO));
  }
  if (!smooth_) {
    screen.Move(moveRect_, watchForDock_ != nullptr);
  } else if (!moveRect_.IsEmpty()) {
    Dropped();
  }
}

void TTBMoveLoop::DropInDock() {
  TTBDock* dock = watchForDock_;
  const TTBDropTarget& target = *TargetOf(dock);
  const TRect r = Offset(moveRect_, -target.ScreenRect.Left, -target.ScreenRect.Top);
  const bool leftRight = IsLeftRightDock(dock);
  int row = w_.dockRow_;
  bool newRow = false;
  if (!dock->keepRowMode) {
    const int across = leftRight ? (r.Left + r.Right) / 2 : (r.Top + r.Bottom) / 2;
    row = GetRowOf(target.RowSizes, across, w_.fullSize_, newRow);
    if (newRow) squeezed_ = false;
  }
  if (squeezed_) {
    if (dock == origDock_ && row == origDockRow_) {
      const int along = origLeftRight_ ? pos_.Y - startPos_.Y : pos_.X - startPos_.X;
      if (along >= kSlideThreshold || along <= -kSlideThreshold) {
        squeezed_ = false;
        dock->keepRowMode = true;
        SetCursor(LoadCursor(origLeftRight_ ? IDC_SIZENS : IDC_SIZEWE));
      }
    } else {
      squeezed_ = false;
    }
  }
  w_.dockRow_ = row;
  w_.dockPos_ = leftRight ? r.Top : r.Left;
  w_.SetParent(dock);
  if (!smooth_) dock->commitNeeded = true;
  w_.ownRowRequest = newRow;
  try {
    dock->ArrangeToolbars();
  } catch (...) {
    w_.ownRowRequest = false;
    throw;
  }
  w_.ownRowRequest = false;
}

void TTBMoveLoop::Dropped() {
  if (watchForDock_ != nullptr) {
    DropInDock();
  } else {
    squeezed_ = false;
    w_.SetFloatingPosition({moveRect_.Left, moveRect_.Top});
    w_.SetFloating(true);
    w_.MoveOnScreen(true);
  }
  HideUnusedFloatParent();
  if (w_.HandleAllocated()) UpdateWindow(w_.Handle());
}

void TTBCustomDockableWindow::BeginMoving(int initX, int initY) {
  if (!HandleAllocated()) return;
  TTBMoveLoop(*this, initX, initY).Run();
}

// ---- The sizing loop

class TTBSizeLoop {
public:
  TTBSizeLoop(TTBCustomDockableWindow& window, TTBFloatingWindowParent& parent, TTBSizeHandle handle);
  void Run();

private:
  LoopStep Step(const TMsg& msg, OutlineScreen& screen);
  void MouseMoved(TPoint pos, OutlineScreen& screen);
  // Keeps one extent within its limits by moving the grabbed edge; `high` is the edge the limit moves.
  static void Limit(int& low, int& high, bool grabbedLow, int minimum, int maximum);
  void ApplySize();

  TTBCustomDockableWindow& w_;
  TTBFloatingWindowParent& parent_;
  TTBSizeHandle handle_;
  bool smooth_;
  bool accept_ = false;
  int minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  bool sizingX_, sizingLeft_, sizingY_, sizingTop_;
  TRect origRect_{}, newRect_{};
  TPoint startPos_{}, lastPos_{};
};

TTBSizeLoop::TTBSizeLoop(TTBCustomDockableWindow& window, TTBFloatingWindowParent& parent, TTBSizeHandle handle)
    : w_(window), parent_(parent), handle_(handle), smooth_(window.smoothDrag_) {
  using enum TTBSizeHandle;
  // Where the press that started the sizing was (the cursor may be ahead of the messages taken so far).
  startPos_ = lastPos_ = LParamToPoint(static_cast<LPARAM>(GetMessagePos()));
  w_.GetMinMaxSize(minWidth_, minHeight_, maxWidth_, maxHeight_);
  minWidth_ = w_.FloatingClientSize({minWidth_, minHeight_}).X;
  // Client limits become outer limits of the floating parent; a maximum of 0 is none.
  const int dx = parent_.Width() - w_.Width(), dy = parent_.Height() - w_.Height();
  minWidth_ += dx;
  minHeight_ += dy;
  if (maxWidth_ != 0) maxWidth_ += dx;
  if (maxHeight_ != 0) maxHeight_ += dy;
  sizingX_ = handle != twshTop && handle != twshBottom;
  sizingLeft_ = handle == twshLeft || handle == twshTopLeft || handle == twshBottomLeft;
  sizingY_ = handle != twshLeft && handle != twshRight;
  sizingTop_ = handle == twshTop || handle == twshTopLeft || handle == twshTopRight;
}

void TTBSizeLoop::Run() {
  struct ResizeSteps {
    TTBCustomDockableWindow& window;
    ~ResizeSteps() {
      try {
        window.ResizeEnd();
      } catch (...) {
        HandleException(std::current_exception());
      }
    }
  };
  w_.ResizeBegin(handle_);
  ResizeSteps steps{w_};
  ProcessPaintMessages();
  {
    OutlineScreen screen(w_, !smooth_);
    CaptureLoop loop(w_.Handle());
    std::optional<TRect> clip;
    if (w_.DockableWindowStyles().Contains(TTBDockableWindowStyle::tbdsResizeClipCursor) && !UsingMultipleMonitors())
      clip = GetRectOfPrimaryMonitor(false);
    CursorClip confined(clip);
    origRect_ = newRect_ = parent_.BoundsRect();
    screen.Move(newRect_, false);
    loop.Run([this, &screen](const TMsg& msg) { return Step(msg, screen); });
  }
  if (!smooth_ && accept_) ApplySize();
}

LoopStep TTBSizeLoop::Step(const TMsg& msg, OutlineScreen& screen) {
  if (GetCapture() != w_.Handle()) return LoopStep::Dispatch;
  switch (msg.message) {
  case WM_LBUTTONUP: accept_ = true; return LoopStep::End;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONDBLCLK: return LoopStep::End;
  case WM_KEYDOWN:
  case WM_KEYUP:
  case WM_SYSKEYDOWN:
  case WM_SYSKEYUP: return msg.wParam == VK_ESCAPE ? LoopStep::End : LoopStep::Consumed;
  case WM_MOUSEMOVE: {
    MouseMoved(LParamToPoint(static_cast<LPARAM>(GetMessagePos())), screen);
    return LoopStep::Consumed;
  }
  default:
    if (IsMouseButtonMessage(msg.message)) return LoopStep::Consumed;
    return LoopStep::Dispatch;
  }
}

void TTBSizeLoop::Limit(int& low, int& high, bool grabbedLow, int minimum, int maximum) {
  const int extent = high - low;
  int wanted = extent;
  if (extent < minimum) wanted = minimum;
  if (maximum > 0 && extent > maximum) wanted = maximum;
  if (wanted == extent) return;
  if (grabbedLow)
    low = high - wanted;
  else
    high = low + wanted;
}

void TTBSizeLoop::MouseMoved(TPoint pos, OutlineScreen& screen) {
  if (pos == lastPos_) return;
  lastPos_ = pos;
  newRect_ = origRect_;
  if (sizingX_) (sizingLeft_ ? newRect_.Left : newRect_.Right) += pos.X - startPos_.X;
  if (sizingY_) (sizingTop_ ? newRect_.Top : newRect_.Bottom) += pos.Y - startPos_.Y;
  Limit(newRect_.Left, newRect_.Right, sizingLeft_, minWidth_, maxWidth_);
  Limit(newRect_.Top, newRect_.Bottom, sizingTop_, minHeight_, maxHeight_);
  w_.ResizeTrack(newRect_, origRect_);
  if (smooth_)
    ApplySize();
  else
    screen.Move(newRect_, false);
}

void TTBSizeLoop::ApplySize() {
  w_.BeginUpdate();
  try {
    w_.ResizeTrackAccept();
    // The floating parent follows the window's size, so the window takes its new client size first.
    TPoint topLeft, bottomRight;
    w_.GetFloatingNCArea(topLeft, bottomRight);
    w_.SetBounds(w_.Left(), w_.Top(), newRect_.Width() - topLeft.X - bottomRight.X,
                 newRect_.Height() - topLeft.Y - bottomRight.Y);
    parent_.SetBounds(newRect_.Left, newRect_.Top, newRect_.Width(), newRect_.Height());
  } catch (...) {
    w_.EndUpdate();
    throw;
  }
  w_.EndUpdate();
  w_.MoveOnScreen(true);
}

void TTBCustomDockableWindow::BeginSizing(TTBSizeHandle sizeHandle) {
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  if (!floating_ || parent == nullptr || !HandleAllocated()) return;
  TTBSizeLoop(*this, *parent, sizeHandle).Run();
}

// ---- The outline

void TTBCustomDockableWindow::DrawDraggingOutline(HDC dc, const std::optional<TRect>& newRect,
                                                  const std::optional<TRect>& oldRect, bool newDocking,
                                                  bool oldDocking) {
  const auto thickness = [this](bool docking) {
    const TPoint border = docking ? TPoint{1, 1} : GetFloatingBorderSize();
    return TSize{border.X, border.Y};
  };
  DrawHalftoneInvertRect(dc, newRect, oldRect, thickness(newDocking), thickness(oldDocking));
}

} // namespace qv
