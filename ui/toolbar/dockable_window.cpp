/*
 * Moves a tool window between a dock, a floating parent and a plain form, and keeps its size,
 * visibility and stacking in step. Docking, floating and double clicks end in SetParent, which
 * derives the placement flags from the new parent's type. Layout runs from Arrange through
 * ChangeSize to the dock or to SetBounds. Visibility runs from UpdateVisibility through
 * CM_SHOWINGCHANGED to ShowingChanged, with GetShowingState deciding. Nested counters hold back
 * layout, showing, move events and size checks during a change, so each increment needs its
 * decrement, also when an exception passes.
 */
#include <algorithm>
#include <cstdio>

#include "platform/canvas/edges.h"
#include "platform/canvas/graphics.h"
#include "platform/winsys/paint.h"

#include "platform/forms/framework_messages.h"
#include "platform/forms/popup_menu.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/floating_window.h"
#include "platform/winsys/focus.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/ref_lists.h"

namespace qv {
namespace {

constexpr THookProcCodes kHookCodes{THookProcCode::hpSendActivateApp, THookProcCode::hpSendWindowPosChanged,
                                    THookProcCode::hpPreDestroy};
// DockedNCCalcSize in dockable_frame.cpp works with its own constant of this value; if the two
// differ, the client area no longer matches the sizes reckoned here.
constexpr int kDockedBorder = 2;
// SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE: the frame is asked for again.
constexpr UINT kFrameChanged = SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;

// Width of the docked drag handle, by whether it carries a close button and by its style.
int DragHandleSize(bool closeButton, TTBDragHandleStyle style) {
  // A close button fixes the width at 14 whatever the style, even dhNone. GetDockedCloseButtonRect
  // takes 3 off this for an 11 pixel button.
  if (closeButton) return 14;
  switch (style) {
  case TTBDragHandleStyle::dhDouble: return 9;
  case TTBDragHandleStyle::dhNone: return 0;
  case TTBDragHandleStyle::dhSingle: return 6;
  }
  return 0;
}

// Accepts null, which counts as not left or right.
bool IsLeftRight(const TTBDock* dock) {
  return dock != nullptr && TBGetDockTypeOf(dock, false) == TTBDockType::dtLeftRight;
}

// The counter rises before use, so the first name ends in 00000001. A name takes 31 characters and
// its terminator, which fits the buffer.
String FloatParentName() {
  static unsigned counter = 0;
  char name[40];
  std::snprintf(name, sizeof name, "NBFloatingWindowParent_%.8X", ++counter);
  return name;
}

} // namespace

// The hook installed here is paired with UninstallHookProc in the destructor.
TTBCustomDockableWindow::TTBCustomDockableWindow(TComponent* owner) : TCustomControl(owner) {
  controlStyle_ = TControlStyle{TControlStyleItem::csAcceptsControls, TControlStyleItem::csClickEvents,
                                TControlStyleItem::csDoubleClicks, TControlStyleItem::csSetCaption};
  color_ = clBtnFace;
  InstallHookProc(DockableWindowHookProc, kHookCodes, false);
}

// The order matters. The flag comes first so that SetParent raises no dock events, and the window
// leaves its parent before floatParent_ is freed, because that may be the very parent it sits in.
TTBCustomDockableWindow::~TTBCustomDockableWindow() {
  destroying_ = true;
  if (Parent() != nullptr) SetParent(nullptr);
  if (lastDock_ != nullptr) lastDock_->ChangeDockList(false, this);
  RemoveFromList(FloatingToolWindows(), this);
  floatParent_.reset();
  UninstallHookProc(DockableWindowHookProc);
}

// ---- Placement

void TTBCustomDockableWindow::ResetPlacementFromParent() {
  // The three fields come from the parent's type alone. Code elsewhere relies on docked_ meaning
  // that currentDock_ is not null, so they have to be set together.
  currentDock_ = dynamic_cast<TTBDock*>(Parent());
  floating_ = dynamic_cast<TTBFloatingWindowParent*>(Parent()) != nullptr;
  docked_ = currentDock_ != nullptr;
}

// Changes placement in nested stages: events, then hiding and dock updates held, then layout held,
// then the framework's own move. The stages close in reverse order, on failure too, and OnMove,
// OnRecreated and OnDockChanged come last, when the window is settled.
void TTBCustomDockableWindow::SetParent(TWinControl* parent) {
  auto* newDock = dynamic_cast<TTBDock*>(parent);
  const bool newFloating = dynamic_cast<TTBFloatingWindowParent*>(parent) != nullptr;
  // Nothing moves, so no events are raised; the flags and the floating list are just brought up to
  // date.
  if (parent == Parent()) {
    ResetPlacementFromParent();
    UpdateFloatingList();
    return;
  }
  auto* oldDock = dynamic_cast<TTBDock*>(Parent());
  // Destruction and removal to no parent stay silent.
  const bool announce = !destroying_ && parent != nullptr;
  if (announce) {
    if (OnDockChanging) OnDockChanging(this, newFloating, newDock);
    if (OnRecreating) OnRecreating(this);
  }
  // A nonzero count makes GetShowingState answer false, while ShowingChanged sees the count and
  // leaves the window on screen.
  ++hiddenCount_;
  ++disableOnMove_;
  UpdateVisibility();
  if (oldDock != nullptr) oldDock->BeginUpdate();
  if (newDock != nullptr) newDock->BeginUpdate();
  // Sizes set during the move come from layout, and this keeps SetBounds from passing them to
  // SizeChanging.
  ++updatingBounds_;
  const auto unwind = [&] {
    --updatingBounds_;
    if (newDock != nullptr) newDock->EndUpdate();
    if (oldDock != nullptr) oldDock->EndUpdate();
    --disableOnMove_;
    // The count must drop before UpdateVisibility, or the window would still be judged hidden.
    --hiddenCount_;
    UpdateVisibility();
  };
  try {
    if (parent != nullptr) DoDockChangingHidden(newFloating, newDock);
    BeginUpdate();
    try {
      currentSize = 0;
      if (oldDock != nullptr) {
        // A dock remembered as the last one keeps the window in its list, so its place is still
        // known there when the window returns.
        if (!(useLastDock_ && oldDock == lastDock_)) oldDock->ChangeDockList(false, this);
        oldDock->ToolbarVisibilityChanged(this, true);
      }
      TWinControl* oldParent = Parent();
      try {
        // The framework moves the window itself when it can, so handle, capture and focus stay.
        TCustomControl::SetParent(parent);
        ResetPlacementFromParent();
        // A docked window has a frame that a floating one lacks, so the non-client size must be
        // asked for again even if the bounds stay the same.
        if (parent != nullptr && HandleAllocated()) SetWindowPos(Handle(), nullptr, 0, 0, 0, 0, kFrameChanged);
      } catch (...) {
        // The framework may have failed before or after changing the parent, so the flags are read
        // from whichever parent it left.
        ResetPlacementFromParent();
        throw;
      }
      effectiveDockRow = -1;
      if (!smoothDragging) LeaveFloatParent(oldParent);
      if (newDock != nullptr) {
        // SetLastDock puts the window in the dock's list itself, and returns early when the dock
        // is already the remembered one. Without a remembered dock, or during smooth dragging, the
        // list is changed directly.
        if (useLastDock_ && !smoothDragging) {
          SetLastDock(newDock);
          newDock->ToolbarVisibilityChanged(this, false);
        } else {
          newDock->ChangeDockList(true, this);
        }
      }
      UpdateFloatingList();
      // Layout is still held, so this just marks it as needed; the EndUpdate below runs it while
      // the docks are still held.
      Arrange();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  } catch (...) {
    unwind();
    throw;
  }
  unwind();
  // Moved does nothing while disableOnMove_ is above zero, so it has to wait for the unwinding.
  if (Parent() != nullptr) Moved();
  if (announce) {
    if (OnRecreated) OnRecreated(this);
    if (OnDockChanged) OnDockChanged(this);
  }
}

// A floating parent the window left is kept hidden when it is the window's own (floating again reuses it), and
// freed otherwise.
void TTBCustomDockableWindow::LeaveFloatParent(TWinControl* oldParent) {
  auto* left = dynamic_cast<TTBFloatingWindowParent*>(oldParent);
  if (left == nullptr || left == Parent()) return;
  // floatParent_ owns its window, so deleting that one here would free it twice.
  if (left == floatParent_.get()) {
    left->Hide();
  } else {
    delete left;
  }
}

// A window that has just begun to float goes to the stored position, because its parent may have
// been created at 0, 0 or have been left elsewhere.
void TTBCustomDockableWindow::UpdateFloatingList() {
  if (dynamic_cast<TTBFloatingWindowParent*>(Parent()) != nullptr) {
    AddToList(FloatingToolWindows(), this);
    MoveFloatParent(floatingPosition_);
  } else {
    RemoveFromList(FloatingToolWindows(), this);
  }
}

void TTBCustomDockableWindow::MoveFloatParent(TPoint position) {
  if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) {
    parent->SetBounds(position.X, position.Y, parent->Width(), parent->Height());
  }
}

// Ignored while the component is loading. Null puts the window straight on its form, neither
// docked nor floating.
void TTBCustomDockableWindow::SetCurrentDock(TTBDock* dock) {
  if (ComponentState().Contains(TComponentStateItem::csLoading)) return;
  if (dock != nullptr) {
    SetParent(dock);
  } else {
    SetParent(TBValidToolWindowParentForm(this));
  }
}

// The new parent has no component owner, so its lifetime rests with the returned pointer. It is
// sized around the current client area; UpdateFloatingList places it later.
std::unique_ptr<TTBFloatingWindowParent> TTBCustomDockableWindow::MakeFloatParent(TCustomForm* form) {
  auto parent = std::make_unique<TTBFloatingWindowParent>(nullptr);
  parent->SetParentForm(form);
  parent->SetDockableWindow(this);
  parent->SetName(FloatParentName());
  parent->SetCaption(Caption());
  parent->SetBorderStyle(TFormBorderStyle::bsToolWindow);
  TPoint topLeft, bottomRight;
  GetFloatingNCArea(topLeft, bottomRight);
  parent->SetBounds(0, 0, topLeft.X + bottomRight.X + ClientWidth(), topLeft.Y + bottomRight.Y + ClientHeight());
  parent->SetShowHint(true);
  parent->SetVisible(true);
  return parent;
}

void TTBCustomDockableWindow::SetFloating(bool value) {
  if (value == floating_) return;
  if (!value) {
    SetParent(TBValidToolWindowParentForm(this));
    return;
  }
  TCustomForm* form = TBValidToolWindowParentForm(this);
  // The kept floating parent is used again only for the same form. For another form the assignment
  // frees the old one and takes the new one.
  if (!floatParent_ || floatParent_->ParentForm() != form) {
    floatParent_ = MakeFloatParent(form);
  } else {
    floatParent_->SetVisible(true);
  }
  // The form's removal must reach Notification, which detaches floatParent_ from it.
  form->FreeNotification(this);
  SetParent(floatParent_.get());
  // For a floating window SetBounds also sizes the floating parent, so this call fits the frame
  // around the window.
  SetBounds(0, 0, Width(), Height());
}

void TTBCustomDockableWindow::SetLastDock(TTBDock* value) {
  // While the window is docked and remembers its dock, the current dock overrides whatever value
  // was passed.
  if (useLastDock_ && docked_) value = currentDock_;
  if (value == lastDock_) return;
  // The old dock loses the window from its list unless the window still sits in it.
  if (lastDock_ != nullptr && lastDock_ != Parent()) lastDock_->ChangeDockList(false, this);
  lastDock_ = value;
  // A real dock switches remembering on, while null leaves the flag as it is. The notification
  // lets lastDock_ be cleared when the dock is freed.
  if (value != nullptr) {
    useLastDock_ = true;
    value->FreeNotification(this);
    value->ChangeDockList(true, this);
  }
}

void TTBCustomDockableWindow::SetUseLastDock(bool value) {
  if (value == useLastDock_) return;
  // The flag must change before the call: were it still true when switching off, SetLastDock would
  // replace the null with the current dock.
  useLastDock_ = value;
  SetLastDock(value ? currentDock_ : nullptr);
}

void TTBCustomDockableWindow::SetDefaultDock(TTBDock* value) {
  if (value == defaultDock_) return;
  defaultDock_ = value;
  if (value != nullptr) value->FreeNotification(this);
}

// ---- Layout

void TTBCustomDockableWindow::BeginUpdate() { ++disableArrange_; }

// Only the outermost call arranges, and only if a layout was asked for meanwhile. The test for a
// positive count keeps an unmatched call from taking it below zero.
void TTBCustomDockableWindow::EndUpdate() {
  if (disableArrange_ > 0 && --disableArrange_ == 0 && arrangeNeeded_) Arrange();
}

// A request that can't be met now is remembered in arrangeNeeded_, and the last EndUpdate picks it
// up. DoArrange yields the content size, which is applied only to windows that size themselves.
void TTBCustomDockableWindow::Arrange() {
  if (disableArrange_ > 0 || ComponentState().Contains(TComponentStateItem::csLoading) || Parent() == nullptr) {
    arrangeNeeded_ = true;
    return;
  }
  arrangeNeeded_ = false;
  const TPoint size = DoArrange(true, TBGetDockTypeOf(currentDock_, floating_), floating_, currentDock_);
  if (IsAutoResized()) ChangeSize(size.X, size.Y);
}

void TTBCustomDockableWindow::ChangeSize(int width, int height) {
  // A docked window doesn't set its own bounds here; the dock lays out its toolbars and places it.
  if (docked_) {
    currentDock_->ArrangeToolbars();
    return;
  }
  if (floating_) width = FloatingClientSize({width, height}).X;
  const TPoint nonClient = CalcNCSizes();
  width += nonClient.X;
  height += nonClient.Y;
  if (!floating_) {
    // Anchors on two opposite sides let the parent decide that dimension, so the arranged size
    // gives way to the present one.
    if (Anchors().Contains(TAnchorKind::akLeft) && Anchors().Contains(TAnchorKind::akRight)) width = Width();
    if (Anchors().Contains(TAnchorKind::akTop) && Anchors().Contains(TAnchorKind::akBottom)) height = Height();
  }
  // This size is already the result of layout, so SetBounds must not hand it to SizeChanging.
  ++updatingBounds_;
  try {
    SetBounds(Left(), Top(), width, height);
  } catch (...) {
    --updatingBounds_;
    throw;
  }
  --updatingBounds_;
}

void TTBCustomDockableWindow::SetBounds(int left, int top, int width, int height) {
  // A floating window stays at 0, 0 inside its parent, and the parent is sized around it without
  // moving. With a border of 3 and a caption of 17, a window of 100 by 40 gives a parent of 106 by
  // 63.
  if (floating_) {
    left = 0;
    top = 0;
    if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) {
      TPoint topLeft, bottomRight;
      GetFloatingNCArea(topLeft, bottomRight);
      parent->SetBounds(parent->Left(), parent->Top(), topLeft.X + bottomRight.X + width,
                        topLeft.Y + bottomRight.Y + height);
    }
  }
  if (updatingBounds_ == 0 && (width != Width() || height != Height())) SizeChanging(width, height);
  TCustomControl::SetBounds(left, top, width, height);
}

// Docked and floating windows take their size from layout even when autoResize_ is off.
bool TTBCustomDockableWindow::IsAutoResized() const { return autoResize_ || docked_ || floating_; }

bool TTBCustomDockableWindow::IsMovable() const { return (docked_ && currentDock_->AllowDrag()) || floating_; }

// Leaves the four limits as the caller set them.
void TTBCustomDockableWindow::GetMinMaxSize(int&, int&, int&, int&) {}

void TTBCustomDockableWindow::MoveOnScreen(bool onlyIfFullyOffscreen) {
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  if (!floating_ || parent == nullptr) return;
  TRect r = parent->BoundsRect();
  const TRect work = GetRectOfMonitorContainingRect(r, true);
  // With the flag set, a window that shows even a small part in the work area stays where it is.
  if (onlyIfFullyOffscreen && !IntersectRect(r, work).IsEmpty()) return;
  const auto shift = [&r](int dx, int dy) { r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy}; };
  // Right and bottom come first so that left and top win for a window larger than the work area.
  // In a work area from 0 to 1000, a window from 900 to 2100 first moves to -200 and then to 0,
  // keeping its top left corner reachable.
  if (r.Right > work.Right) shift(work.Right - r.Right, 0);
  if (r.Bottom > work.Bottom) shift(0, work.Bottom - r.Bottom);
  if (r.Left < work.Left) shift(work.Left - r.Left, 0);
  if (r.Top < work.Top) shift(0, work.Top - r.Top);
  parent->SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

// Closing hides the window and doesn't destroy it. With no OnCloseQuery handler it goes ahead; a
// handler can refuse by clearing canClose.
void TTBCustomDockableWindow::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  SetVisible(false);
  if (OnClose) OnClose(this);
}

void TTBCustomDockableWindow::DoubleClick() {
  if (docked_) {
    // In other dock modes a double click on a docked window does nothing.
    if (dockMode_ != TTBDockMode::dmCanFloat) return;
    SetFloating(true);
    MoveOnScreen(true);
    return;
  }
  // A floating window returns to the dock it remembers, and the default dock serves only when
  // there is none.
  if (lastDock_ != nullptr) {
    SetCurrentDock(lastDock_);
  } else if (defaultDock_ != nullptr) {
    // Row and position are set before docking, so that the layout at the end of SetParent already
    // uses them.
    dockRow_ = 0;
    dockPos_ = -8;
    SetCurrentDock(defaultDock_);
  }
}

void TTBCustomDockableWindow::AddDockForm(TCustomForm* form) {
  // The notification lets a form that is destroyed be taken out of the list again.
  if (form != nullptr && AddToList(dockForms_, form)) form->FreeNotification(this);
}

// ---- Non-client sizes

int TTBCustomDockableWindow::DragHandleWidth() const { return DragHandleSize(closeButtonWhenDocked_, dragHandleStyle_); }

// The handle lies along the top in a left or right dock and along the left otherwise. With a close
// button the top left inset is {2, 16} or {16, 2}. It is counted even if the dock forbids
// dragging; DockedNCCalcSize corrects that.
void TTBCustomDockableWindow::GetDockedNCArea(TPoint& topLeft, TPoint& bottomRight, bool leftRight) const {
  const int handle = DragHandleSize(closeButtonWhenDocked_, dragHandleStyle_);
  topLeft = {kDockedBorder + (leftRight ? 0 : handle), kDockedBorder + (leftRight ? handle : 0)};
  bottomRight = {kDockedBorder, kDockedBorder};
}

// Must equal the sum of the insets that DockedNCCalcSize takes off. With a close button in a
// draggable top dock that is 18 by 4, and 4 by 4 where dragging is not allowed.
TPoint TTBCustomDockableWindow::CalcNCSizes() const {
  if (!docked_) return {0, 0};
  TPoint size{2 * kDockedBorder, 2 * kDockedBorder};
  if (currentDock_->AllowDrag()) {
    const int handle = DragHandleSize(closeButtonWhenDocked_, dragHandleStyle_);
    (IsLeftRight(currentDock_) ? size.Y : size.X) += handle;
  }
  return size;
}

TPoint TTBCustomDockableWindow::GetFloatingBorderSize() const {
  return resizable_ ? TPoint{GetSystemMetrics(SM_CXSIZEFRAME), GetSystemMetrics(SM_CYSIZEFRAME)}
                    : TPoint{GetSystemMetrics(SM_CXFIXEDFRAME), GetSystemMetrics(SM_CYFIXEDFRAME)};
}

// The borders match on opposite sides, and the caption adds to the top alone.
void TTBCustomDockableWindow::GetFloatingNCArea(TPoint& topLeft, TPoint& bottomRight) const {
  bottomRight = GetFloatingBorderSize();
  topLeft = bottomRight;
  if (showCaption_) topLeft.Y += GetSmallCaptionHeight();
}

// Keeps the window wide enough for its caption. With a text width of 80 and a small caption height
// of 17, content 60 wide becomes 96.
TPoint TTBCustomDockableWindow::FloatingClientSize(TPoint content) const {
  if (!showCaption_) return content;
  const int closeButton = closeButton_ ? GetSmallCaptionHeight() - 1 : 0;
  return {std::max(content.X, CaptionTextWidth(Caption()) + closeButton), content.Y};
}

// ---- Property setters

void TTBCustomDockableWindow::SetDockPos(int value) {
  // Unlike the other setters there is no test for an equal value, so setting the same position
  // again still makes the dock lay out its toolbars.
  dockPos_ = value;
  if (docked_) currentDock_->ArrangeToolbars();
}

void TTBCustomDockableWindow::SetDockRow(int value) {
  dockRow_ = value;
  if (docked_) currentDock_->ArrangeToolbars();
}

void TTBCustomDockableWindow::SetFullSize(bool value) {
  if (value == fullSize_) return;
  fullSize_ = value;
  if (docked_) currentDock_->ArrangeToolbars();
}

void TTBCustomDockableWindow::SetStretch(bool value) {
  if (value == stretch_) return;
  stretch_ = value;
  if (docked_) currentDock_->ArrangeToolbars();
}

void TTBCustomDockableWindow::SetAutoResize(bool value) {
  if (value == autoResize_) return;
  autoResize_ = value;
  // Switching it off keeps the present size, so layout is needed only when switching on.
  if (value) Arrange();
}

void TTBCustomDockableWindow::SetBorderStyle(TFormBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  if (docked_) RecalcNCArea(this);
}

void TTBCustomDockableWindow::SetDragHandleStyle(TTBDragHandleStyle value) {
  if (value == dragHandleStyle_) return;
  dragHandleStyle_ = value;
  // The style sets the handle's width, so the client area has to be worked out again as well as
  // the frame repainted.
  if (docked_) RecalcNCArea(this);
}

void TTBCustomDockableWindow::SetCloseButtonWhenDocked(bool value) {
  if (value == closeButtonWhenDocked_) return;
  closeButtonWhenDocked_ = value;
  if (docked_) RecalcNCArea(this);
}

// A floating window's caption leaves room for the close button: the window is sized again and its frame redrawn.
void TTBCustomDockableWindow::SetCloseButton(bool value) {
  if (value == closeButton_) return;
  closeButton_ = value;
  if (!floating_) return;
  if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) parent->RedrawNCArea(kRedrawAllNC);
  Arrange();
}

void TTBCustomDockableWindow::SetFloatingMode(TTBFloatingMode value) {
  if (value == floatingMode_) return;
  floatingMode_ = value;
  // Sent even if the window stays visible, because ShowingChanged also chooses the owner and
  // topmost state, and both depend on the mode.
  if (HandleAllocated()) SendMessage(Handle(), CM_SHOWINGCHANGED);
}

void TTBCustomDockableWindow::SetResizable(bool value) {
  if (value == resizable_) return;
  resizable_ = value;
  // The border metrics depend on this value, and the floating parent's window is created again for
  // it.
  if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) parent->RecreateWnd();
}

void TTBCustomDockableWindow::SetShowCaption(bool value) {
  if (value == showCaption_) return;
  showCaption_ = value;
  if (!floating_) return;
  // The caption counts in the floating frame and in the minimum width, so both the frame and the
  // layout are redone.
  RecalcNCArea(dynamic_cast<TWinControl*>(Parent()));
  Arrange();
}

void TTBCustomDockableWindow::SetFloatingPosition(TPoint value) {
  // Stored even when the window isn't floating; UpdateFloatingList applies it the next time it
  // floats.
  floatingPosition_ = value;
  if (floating_) MoveFloatParent(value);
}

// ---- Events and messages

// ---- Showing state

namespace {

// Asks for the form's handle, so GetShowingState checks that one is allocated before calling this.
bool HiddenOrMinimised(TCustomForm* form) {
  return !IsWindowVisible(form->Handle()) || IsIconic(form->Handle());
}

bool IsTopmost(HWND window) { return (GetWindowLongPtr(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The window above `formWnd` the floating window goes directly below: the nearest one whose chain of owners
// neither reaches the form nor (for a topmost floating window) leaves the topmost band. None: the top.
HWND FindTopLevelWindow(HWND floating, HWND formWnd) {
  const bool topmost = IsTopmost(floating);
  for (HWND candidate = GetWindow(formWnd, GW_HWNDPREV); candidate != nullptr;
       candidate = GetWindow(candidate, GW_HWNDPREV)) {
    bool skip = false;
    // The whole chain of owners is walked, so a window owned by the form, directly or through
    // others, is passed over as well.
    for (HWND w = candidate; w != nullptr && !skip; w = GetOwner(w)) skip = w == formWnd || (topmost && !IsTopmost(w));
    if (!skip) return candidate;
  }
  return HWND_TOP;
}

} // namespace

bool TTBCustomDockableWindow::GetShowingState() const {
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  // A floating parent is in use while its form is visible; its window shows only when this answers true.
  const bool frameworkShowing = parent != nullptr ? Visible() && parent->Visible() : Showing();
  const bool showing = frameworkShowing && hiddenCount_ == 0;
  // The tests below concern floating windows at run time; docked windows and designed ones follow
  // the framework's answer.
  if (!floating_ || ComponentState().Contains(TComponentStateItem::csDesigning)) return showing;
  // In this mode the window starts out hidden and is cleared only when a form and its MDI parent
  // are found and both are visible and not minimised. Without a form it stays hidden.
  bool hideIt = floatingMode_ == TTBFloatingMode::fmOnTopOfParentForm;
  if (hideIt) {
    TCustomForm* form = TBGetToolWindowParentForm(this);
    TCustomForm* mdiParent = form != nullptr ? GetMDIParent(form) : nullptr;
    if (form != nullptr && mdiParent != nullptr) {
      const bool appMinimised = Application != nullptr && Application->Handle() != nullptr &&
                                IsIconic(Application->Handle());
      hideIt = !form->HandleAllocated() || !mdiParent->HandleAllocated() || appMinimised ||
               HiddenOrMinimised(form) || (mdiParent != form && HiddenOrMinimised(mdiParent));
    }
  }
  return showing && !hideIt && (!hideWhenInactive_ || ApplicationIsActive());
}

void TTBCustomDockableWindow::SetInactiveCaption(bool value) {
  // At design time the caption is kept in its active look.
  if (ComponentState().Contains(TComponentStateItem::csDesigning)) value = false;
  if (value == inactiveCaption_) return;
  inactiveCaption_ = value;
  if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) parent->RedrawNCArea(kRedrawAllNC);
}

void TTBCustomDockableWindow::UpdateVisibility() {
  // This comes before the handle test, so the caption state is kept up to date even without a
  // handle.
  SetInactiveCaption(floating_ && !hideWhenInactive_ && !ApplicationIsActive());
  if (!HandleAllocated()) return;
  const bool showIt = GetShowingState();
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  const bool parentShown = parent != nullptr && parent->HandleAllocated() && IsWindowVisible(parent->Handle());
  const bool shown = IsWindowVisible(Handle());
  // The message goes out only when the screen disagrees with the wanted state. For hiding, a
  // floating parent still on screen counts too, even if the window itself is already hidden.
  if (showIt ? !shown : shown || parentShown) SendMessage(Handle(), CM_SHOWINGCHANGED);
}

void TTBCustomDockableWindow::UpdateTopmostFlag() {
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  if (!HandleAllocated() || parent == nullptr || !parent->HandleAllocated()) return;
  const HWND floating = parent->Handle();
  const HWND owner = GetOwner(floating);
  // Over all forms, the window is topmost while it is enabled, and WM_ENABLE brings it here again.
  // In the other modes it follows its owner.
  const bool shouldBeTopmost = floatingMode_ == TTBFloatingMode::fmOnTopOfAllForms ? IsWindowEnabled(Handle())
                                                                                  : owner != nullptr && IsTopmost(owner);
  // Skipping an equal state avoids moving the window within the stacking order for nothing.
  if (shouldBeTopmost == IsTopmost(floating)) return;
  SetWindowPos(floating, shouldBeTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TTBCustomDockableWindow::ShowingChanged() {
  if (!HandleAllocated()) return;
  const bool showIt = GetShowingState();
  // While the window moves to another parent nothing is hidden, so that it keeps the capture and the focus (hiding
  // would take them); the floating window it leaves is hidden when it is left.
  if (!showIt && hiddenCount_ > 0) return;
  // Noted before anything is hidden, because hiding takes the activation away and the test would
  // then fail.
  HWND wasActive = nullptr;
  if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent()); parent != nullptr && parent->HandleAllocated()) {
    const HWND floating = parent->Handle();
    if (GetActiveWindow() == floating) wasActive = floating;
    if (showIt) {
      if (floatingMode_ == TTBFloatingMode::fmOnTopOfAllForms) {
        if (Application != nullptr && Application->Handle() != nullptr) {
          // For a top-level window this index sets the owner, which keeps the window above the
          // application's window.
          SetWindowLongPtr(floating, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(Application->Handle()));
        }
      } else if (TCustomForm* form = TBGetToolWindowParentForm(this); form != nullptr) {
        TCustomForm* mdiParent = GetMDIParent(form);
        // The window is owned anew and restacked only when the owner changes, so showing it again
        // leaves its place in the stack alone.
        if (mdiParent->HandleAllocated() && GetOwner(floating) != mdiParent->Handle()) {
          SetWindowLongPtr(floating, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(mdiParent->Handle()));
          SetWindowPos(floating, FindTopLevelWindow(floating, mdiParent->Handle()), 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
      }
    }
    // Has to follow the change of owner, since the topmost state may be copied from the owner.
    UpdateTopmostFlag();
    parent->SetShouldShow(showIt);
    SendMessage(floating, CM_SHOWINGCHANGED);
  }
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               (showIt ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  // If the window hidden was the active one, activation passes to another window when one is
  // found.
  if (!showIt && wasActive != nullptr) {
    if (HWND other = FindWindowToActivate(wasActive)) SetActiveWindow(other);
  }
}

void TTBCustomDockableWindow::DoDockChangingHidden(bool newFloating, TTBDock* dockingTo) {
  if (!destroying_ && OnDockChangingHidden) OnDockChangingHidden(this, newFloating, dockingTo);
}

void TTBCustomDockableWindow::Moved() {
  // Silent while loading and while SetParent is moving the window; SetParent calls this itself
  // once it has finished.
  if (ComponentState().Contains(TComponentStateItem::csLoading) || disableOnMove_ > 0) return;
  if (OnMove) OnMove(this);
}

// Clears each stored pointer to a component that is being freed, which is why the setters ask for
// free notifications.
void TTBCustomDockableWindow::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == defaultDock_) defaultDock_ = nullptr;
  if (component == lastDock_) lastDock_ = nullptr;
  if (component == currentDock_) {
    // The dock went first and took the window's parent with it.
    currentDock_ = nullptr;
    docked_ = false;
  }
  if (auto* form = dynamic_cast<TCustomForm*>(component)) RemoveFromList(dockForms_, form);
  if (!floatParent_ || component != floatParent_->ParentForm()) return;
  // The form the floating parent was made for goes away.
  if (floatParent_.get() != Parent()) {
    floatParent_.reset();
  } else if (floatingMode_ == TTBFloatingMode::fmOnTopOfAllForms) {
    // A window above all forms doesn't depend on this form, so it goes on floating without it.
    floatParent_->SetParentForm(nullptr);
  } else {
    // The form is half destroyed: nothing may ask it for its state any more.
    floatParent_->SetParentForm(nullptr);
    SetParent(nullptr);
    // SetParent has just hidden this parent rather than freed it, because it is the window's own,
    // so it is freed here once the window is out.
    floatParent_.reset();
  }
}

// Only ever sets the flag to true, so the caller must start it at false.
void TTBCustomDockableWindow::ControlExistsAtPos(TPoint point, bool& exists) {
  TControl* child = ControlAtPos(point, false);
  if (child != nullptr && child->Visible()) exists = true;
}

void TTBCustomDockableWindow::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  // A drag or double click counts only on bare area; a press over a visible child is left to the
  // framework.
  if (button != TMouseButton::mbLeft || !IsMovable()) return;
  bool exists = false;
  if (ClientRect().Contains(x, y)) ControlExistsAtPos({x, y}, exists);
  if (exists) return;
  if (shift.Contains(TShiftStateItem::ssDouble)) {
    DoubleClick();
    return;
  }
  BeginMoving(x, y);
  // The press belongs to the drag: the framework's button state ends here.
  Perform(WM_LBUTTONUP, 0, MAKELPARAM(-1, -1));
}

void TTBCustomDockableWindow::ContextMenu(TMessage& message) {
  const TPoint at = LParamToPoint(message.LParam);
  const bool keyboard = at.X == -1 && at.Y == -1;
  // A click in the client area goes to the framework. The frame and the keyboard, which sends -1,
  // -1, are handled below.
  if (!keyboard && ClientRect().Contains(ScreenToClient(at).X, ScreenToClient(at).Y)) {
    TCustomControl::Dispatch(message);
    return;
  }
  TPopupMenu* menu = PopupMenu();
  if (menu == nullptr || !menu->AutoPopup()) {
    TCustomControl::Dispatch(message);
    return;
  }
  // Ends any mouse capture or other mode before the menu opens.
  SendMessage(Handle(), WM_CANCELMODE, 0, 0);
  menu->SetPopupComponent(this);
  const TPoint point = keyboard ? ClientToScreen({0, 0}) : at;
  menu->Popup(point.X, point.Y);
  message.Result = 1;
}

// A case that returns has dealt with the message or already passed it on; one that breaks lets the
// framework handle it too at the end.
void TTBCustomDockableWindow::Dispatch(TMessage& message) {
  switch (message.Msg) {
  case WM_NCCALCSIZE: DockedNCCalcSize(message); return;
  case WM_NCHITTEST: DockedHitTest(message); return;
  case WM_SETCURSOR:
    if (DockedSetCursor(message)) return;
    break;
  case WM_NCPAINT: {
    HDC dc = GetWindowDC(Handle());
    // A WParam of 1 stands for the whole frame and is not a region handle, so it is passed as
    // null.
    SelectNCUpdateRgn(Handle(), dc, message.WParam > 1 ? reinterpret_cast<HRGN>(message.WParam) : nullptr);
    DrawNCArea(dc);
    ReleaseDC(Handle(), dc);
    message.Result = 0;
    return;
  }
  case WM_PRINT: HandleWMPrint(Handle(), message, [this](HWND, HDC dc) { DrawNCArea(dc); }); return;
  case WM_PRINTCLIENT: HandleWMPrintClient(*this, message); return;
  case WM_NCMOUSEMOVE: DockedNCMouseMove(message); break;
  case WM_NCMOUSELEAVE:
    // While the window holds the capture, a leave message doesn't end the hover.
    if (GetCapture() != Handle()) CancelNCHover();
    break;
  case CM_MOUSELEAVE:
    TCustomControl::Dispatch(message);
    // Leaving the client area for the close button is no leave of the button.
    if (!CursorOnDockedCloseButton()) CancelNCHover();
    return;
  // A move in the client area means that the cursor is no longer on the frame's button.
  case WM_MOUSEMOVE: CancelNCHover(); break;
  case WM_NCLBUTTONDOWN: DockedNCButtonDown(message); return;
  case WM_NCLBUTTONDBLCLK:
    if (static_cast<int>(message.WParam) == HitDragArea && IsMovable()) {
      DoubleClick();
      return;
    }
    break;
  case WM_ENABLE:
    TCustomControl::Dispatch(message);
    if (floatingMode_ == TTBFloatingMode::fmOnTopOfAllForms) UpdateTopmostFlag();
    return;
  case CM_SHOWINGCHANGED: ShowingChanged(); return;
  case WM_CONTEXTMENU: ContextMenu(message); return;
  case WM_NCRBUTTONUP: ShowNCContextMenu(LParamToPoint(message.LParam)); return;
  case WM_MOVE:
    TCustomControl::Dispatch(message);
    // The dock's pattern is lined up with the dock's parent and not with this window, so after a
    // move the tiles no longer fit and must be drawn again.
    if (docked_ && currentDock_->UsingBackground()) RedrawNow();
    Moved();
    return;
  case WM_ERASEBKGND:
    if (EraseWithDockBackground(message)) return;
    break;
  case CM_VISIBLECHANGED:
    if (docked_) currentDock_->ToolbarVisibilityChanged(this, false);
    TCustomControl::Dispatch(message);
    UpdateVisibility();
    if (OnVisibleChanged) OnVisibleChanged(this);
    return;
  case CM_TEXTCHANGED:
    TCustomControl::Dispatch(message);
    if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) {
      parent->SetCaption(Caption());
      // A new caption may change the least width of a floating window.
      Arrange();
    }
    return;
  case CM_COLORCHANGED:
    InvalidateAll(this);
    break;
  default: break;
  }
  TCustomControl::Dispatch(message);
}

// Repaints at once and without flicker: the frame directly, the client area into a bitmap that is
// then copied in one step.
void TTBCustomDockableWindow::RedrawNow() {
  if (!HandleAllocated()) return;
  const TRect client = ClientRect();
  // If the whole client area is already waiting to be painted, drawing it now would be done twice,
  // so everything is invalidated instead.
  if (GetUpdateRgn(Handle()) == TRegion(client)) {
    InvalidateAll(this);
    return;
  }
  SendMessage(Handle(), WM_NCPAINT, 1, 0);
  TBitmap image(client.Width(), client.Height());
  // Erasing must come before painting, as the bitmap starts without the background.
  SendMessage(Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(&image.DC()), 0);
  SendMessage(Handle(), WM_PAINT, reinterpret_cast<WPARAM>(&image.DC()), 0);
  HDC dc = GetDC(Handle());
  dc->BitBlt(0, 0, client.Width(), client.Height(), &image.DC(), 0, 0, SRCCOPY);
  ReleaseDC(Handle(), dc);
  // The client area is now up to date, so pending updates are dropped.
  ValidateRect(Handle(), nullptr);
}

// Returns false when the dock's pattern doesn't apply, and Dispatch then lets the framework erase.
bool TTBCustomDockableWindow::EraseWithDockBackground(TMessage& message) {
  if (!docked_ || !currentDock_->UsingBackground() || !currentDock_->BackgroundOnToolbars()) return false;
  TWinControl* form = currentDock_->Parent();
  if (form == nullptr) return false;
  // The tiles line up with the dock's: both start at the dock's parent's client origin.
  const TPoint origin = ClientOrigin();
  const TPoint formOrigin = form->ClientOrigin();
  const TRect client = ClientRect();
  // With the client area at 110 and the form's at 100, the rectangle starts at -10. The frame is
  // reckoned from the same form origin, so the pattern runs on from frame to client.
  const TRect drawRect{client.Left - (origin.X - formOrigin.X), client.Top - (origin.Y - formOrigin.Y), client.Right,
                       client.Bottom};
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  const int saved = dc->SaveDC();
  dc->IntersectClipRect(client.Left, client.Top, client.Right, client.Bottom);
  try {
    currentDock_->DrawBackground(dc, drawRect);
  } catch (...) {
    dc->RestoreDC(saved);
    throw;
  }
  dc->RestoreDC(saved);
  // A nonzero result tells the system that the background is done.
  message.Result = 1;
  return true;
}

} // namespace qv
