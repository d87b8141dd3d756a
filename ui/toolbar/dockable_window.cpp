#include <algorithm>
#include <cstdio>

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
#include "ui/toolbar/common.h"
#include "ui/toolbar/ref_lists.h"

namespace qv {
namespace {

constexpr THookProcCodes kHookCodes{THookProcCode::hpSendActivateApp, THookProcCode::hpSendWindowPosChanged,
                                    THookProcCode::hpPreDestroy};
constexpr int kDockedBorder = 2;
// SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE: the frame is asked for again.
constexpr UINT kFrameChanged = SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;

// Width of the docked drag handle, by whether it carries a close button and by its style.
int DragHandleSize(bool closeButton, TTBDragHandleStyle style) {
  if (closeButton) return 14;
  switch (style) {
  case TTBDragHandleStyle::dhDouble: return 9;
  case TTBDragHandleStyle::dhNone: return 0;
  case TTBDragHandleStyle::dhSingle: return 6;
  }
  return 0;
}

bool IsLeftRight(const TTBDock* dock) {
  return dock != nullptr && TBGetDockTypeOf(dock, false) == TTBDockType::dtLeftRight;
}

String FloatParentName() {
  static unsigned counter = 0;
  char name[40];
  std::snprintf(name, sizeof name, "NBFloatingWindowParent_%.8X", ++counter);
  return name;
}

} // namespace

TTBCustomDockableWindow::TTBCustomDockableWindow(TComponent* owner) : TCustomControl(owner) {
  controlStyle_ = TControlStyle{TControlStyleItem::csAcceptsControls, TControlStyleItem::csClickEvents,
                                TControlStyleItem::csDoubleClicks, TControlStyleItem::csSetCaption};
  color_ = clBtnFace;
  InstallHookProc(DockableWindowHookProc, kHookCodes, false);
}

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
  currentDock_ = dynamic_cast<TTBDock*>(Parent());
  floating_ = dynamic_cast<TTBFloatingWindowParent*>(Parent()) != nullptr;
  docked_ = currentDock_ != nullptr;
}

void TTBCustomDockableWindow::SetParent(TWinControl* parent) {
  auto* newDock = dynamic_cast<TTBDock*>(parent);
  const bool newFloating = dynamic_cast<TTBFloatingWindowParent*>(parent) != nullptr;
  if (parent == Parent()) {
    ResetPlacementFromParent();
    UpdateFloatingList();
    return;
  }
  auto* oldDock = dynamic_cast<TTBDock*>(Parent());
  const bool announce = !destroying_ && parent != nullptr;
  if (announce) {
    if (OnDockChanging) OnDockChanging(this, newFloating, newDock);
    if (OnRecreating) OnRecreating(this);
  }
  ++hiddenCount_;
  ++disableOnMove_;
  UpdateVisibility();
  if (oldDock != nullptr) oldDock->BeginUpdate();
  if (newDock != nullptr) newDock->BeginUpdate();
  ++updatingBounds_;
  const auto unwind = [&] {
    --updatingBounds_;
    if (newDock != nullptr) newDock->EndUpdate();
    if (oldDock != nullptr) oldDock->EndUpdate();
    --disableOnMove_;
    --hiddenCount_;
    UpdateVisibility();
  };
  try {
    if (parent != nullptr) DoDockChangingHidden(newFloating, newDock);
    BeginUpdate();
    try {
      currentSize = 0;
      if (oldDock != nullptr) {
        if (!(useLastDock_ && oldDock == lastDock_)) oldDock->ChangeDockList(false, this);
        oldDock->ToolbarVisibilityChanged(this, true);
      }
      TWinControl* oldParent = Parent();
      try {
        // The framework moves the window itself when it can, so handle, capture and focus stay.
        TCustomControl::SetParent(parent);
        ResetPlacementFromParent();
        if (parent != nullptr && HandleAllocated()) SetWindowPos(Handle(), nullptr, 0, 0, 0, 0, kFrameChanged);
      } catch (...) {
        ResetPlacementFromParent();
        throw;
      }
      effectiveDockRow = -1;
      if (!smoothDragging) LeaveFloatParent(oldParent);
      if (newDock != nullptr) {
        if (useLastDock_ && !smoothDragging) {
          SetLastDock(newDock);
          newDock->ToolbarVisibilityChanged(this, false);
        } else {
          newDock->ChangeDockList(true, this);
        }
      }
      UpdateFloatingList();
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
  if (left == floatParent_.get()) {
    left->Hide();
  } else {
    delete left;
  }
}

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

void TTBCustomDockableWindow::SetCurrentDock(TTBDock* dock) {
  if (ComponentState().Contains(TComponentStateItem::csLoading)) return;
  if (dock != nullptr) {
    SetParent(dock);
  } else {
    SetParent(TBValidToolWindowParentForm(this));
  }
}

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
  parent->Show();
  return parent;
}

void TTBCustomDockableWindow::SetFloating(bool value) {
  if (value == floating_) return;
  if (!value) {
    SetParent(TBValidToolWindowParentForm(this));
    return;
  }
  TCustomForm* form = TBValidToolWindowParentForm(this);
  if (!floatParent_ || floatParent_->ParentForm() != form) {
    floatParent_ = MakeFloatParent(form);
  } else {
    floatParent_->Show();
  }
  form->FreeNotification(this);
  SetParent(floatParent_.get());
  SetBounds(0, 0, Width(), Height());
}

void TTBCustomDockableWindow::SetLastDock(TTBDock* value) {
  if (useLastDock_ && docked_) value = currentDock_;
  if (value == lastDock_) return;
  if (lastDock_ != nullptr && lastDock_ != Parent()) lastDock_->ChangeDockList(false, this);
  lastDock_ = value;
  if (value != nullptr) {
    useLastDock_ = true;
    value->FreeNotification(this);
    value->ChangeDockList(true, this);
  }
}

void TTBCustomDockableWindow::SetUseLastDock(bool value) {
  if (value == useLastDock_) return;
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

void TTBCustomDockableWindow::EndUpdate() {
  if (disableArrange_ > 0 && --disableArrange_ == 0 && arrangeNeeded_) Arrange();
}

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
  if (docked_) {
    currentDock_->ArrangeToolbars();
    return;
  }
  const TPoint nonClient = CalcNCSizes();
  width += nonClient.X;
  height += nonClient.Y;
  if (!floating_) {
    if (Anchors().Contains(TAnchorKind::akLeft) && Anchors().Contains(TAnchorKind::akRight)) width = Width();
    if (Anchors().Contains(TAnchorKind::akTop) && Anchors().Contains(TAnchorKind::akBottom)) height = Height();
  }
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

bool TTBCustomDockableWindow::IsAutoResized() const { return autoResize_ || docked_ || floating_; }

bool TTBCustomDockableWindow::IsMovable() const { return (docked_ && currentDock_->AllowDrag()) || floating_; }

void TTBCustomDockableWindow::GetMinMaxSize(int&, int&, int&, int&) {}

void TTBCustomDockableWindow::MoveOnScreen(bool onlyIfFullyOffscreen) {
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  if (!floating_ || parent == nullptr) return;
  TRect r = parent->BoundsRect();
  const TRect work = GetRectOfMonitorContainingRect(r, true);
  if (onlyIfFullyOffscreen && !IntersectRect(r, work).IsEmpty()) return;
  const auto shift = [&r](int dx, int dy) { r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy}; };
  if (r.Right > work.Right) shift(work.Right - r.Right, 0);
  if (r.Bottom > work.Bottom) shift(0, work.Bottom - r.Bottom);
  if (r.Left < work.Left) shift(work.Left - r.Left, 0);
  if (r.Top < work.Top) shift(0, work.Top - r.Top);
  parent->SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

void TTBCustomDockableWindow::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  SetVisible(false);
  if (OnClose) OnClose(this);
}

void TTBCustomDockableWindow::DoubleClick() {
  if (docked_) {
    if (dockMode_ != TTBDockMode::dmCanFloat) return;
    SetFloating(true);
    MoveOnScreen(true);
    return;
  }
  if (lastDock_ != nullptr) {
    SetCurrentDock(lastDock_);
  } else if (defaultDock_ != nullptr) {
    dockRow_ = 0;
    dockPos_ = -8;
    SetCurrentDock(defaultDock_);
  }
}

void TTBCustomDockableWindow::AddDockForm(TCustomForm* form) {
  if (form != nullptr && AddToList(dockForms_, form)) form->FreeNotification(this);
}

void TTBCustomDockableWindow::RemoveDockForm(TCustomForm* form) { RemoveFromList(dockForms_, form); }

// ---- Non-client sizes

void TTBCustomDockableWindow::GetDockedNCArea(TPoint& topLeft, TPoint& bottomRight, bool leftRight) const {
  const int handle = DragHandleSize(closeButtonWhenDocked_, dragHandleStyle_);
  topLeft = {kDockedBorder + (leftRight ? 0 : handle), kDockedBorder + (leftRight ? handle : 0)};
  bottomRight = {kDockedBorder, kDockedBorder};
}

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

void TTBCustomDockableWindow::GetFloatingNCArea(TPoint& topLeft, TPoint& bottomRight) const {
  bottomRight = GetFloatingBorderSize();
  topLeft = bottomRight;
  if (showCaption_) topLeft.Y += GetSmallCaptionHeight();
}

// ---- Property setters

void TTBCustomDockableWindow::SetDockPos(int value) {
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
  if (docked_) RecalcNCArea(this);
}

void TTBCustomDockableWindow::SetCloseButtonWhenDocked(bool value) {
  if (value == closeButtonWhenDocked_) return;
  closeButtonWhenDocked_ = value;
  if (docked_) RecalcNCArea(this);
}

void TTBCustomDockableWindow::SetFloatingMode(TTBFloatingMode value) {
  if (value == floatingMode_) return;
  floatingMode_ = value;
  UpdateVisibility();
}

void TTBCustomDockableWindow::SetResizable(bool value) {
  if (value == resizable_) return;
  resizable_ = value;
  if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) parent->RecreateWnd();
}

void TTBCustomDockableWindow::SetShowCaption(bool value) {
  if (value == showCaption_) return;
  showCaption_ = value;
  if (!floating_) return;
  RecalcNCArea(dynamic_cast<TWinControl*>(Parent()));
  Arrange();
}

void TTBCustomDockableWindow::SetFloatingPosition(TPoint value) {
  floatingPosition_ = value;
  if (floating_) MoveFloatParent(value);
}

// ---- Events and messages

void TTBCustomDockableWindow::UpdateVisibility() {
  auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent());
  if (parent == nullptr || hiddenCount_ > 0) return;
  parent->SetVisible(Visible());
}

void TTBCustomDockableWindow::DoDockChangingHidden(bool newFloating, TTBDock* dockingTo) {
  if (!destroying_ && OnDockChangingHidden) OnDockChangingHidden(this, newFloating, dockingTo);
}

void TTBCustomDockableWindow::Moved() {
  if (ComponentState().Contains(TComponentStateItem::csLoading) || disableOnMove_ > 0) return;
  if (OnMove) OnMove(this);
}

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
    floatParent_->SetParentForm(nullptr);
  } else {
    SetParent(nullptr);
    floatParent_.reset();
  }
}

void TTBCustomDockableWindow::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft || !IsMovable()) return;
  if (TControl* child = ControlAtPos({x, y}, false); child != nullptr && child->Visible()) return;
  if (shift.Contains(TShiftStateItem::ssDouble)) DoubleClick();
}

void TTBCustomDockableWindow::ContextMenu(TMessage& message) {
  const TPoint at = LParamToPoint(message.LParam);
  const bool keyboard = at.X == -1 && at.Y == -1;
  if (!keyboard && ClientRect().Contains(ScreenToClient(at).X, ScreenToClient(at).Y)) {
    TCustomControl::Dispatch(message);
    return;
  }
  TPopupMenu* menu = PopupMenu();
  if (menu == nullptr || !menu->AutoPopup()) {
    TCustomControl::Dispatch(message);
    return;
  }
  SendMessage(Handle(), WM_CANCELMODE, 0, 0);
  menu->SetPopupComponent(this);
  const TPoint point = keyboard ? ClientToScreen({0, 0}) : at;
  menu->Popup(point.X, point.Y);
  message.Result = 1;
}

void TTBCustomDockableWindow::Dispatch(TMessage& message) {
  switch (message.Msg) {
  case WM_NCCALCSIZE: {
    TCustomControl::Dispatch(message);
    if (!docked_) return;
    TRect& client = message.WParam != 0 ? reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                        : *reinterpret_cast<TRect*>(message.LParam);
    const bool leftRight = IsLeftRight(currentDock_);
    TPoint topLeft, bottomRight;
    GetDockedNCArea(topLeft, bottomRight, leftRight);
    if (!currentDock_->AllowDrag()) topLeft = {kDockedBorder, kDockedBorder};
    client = {client.Left + topLeft.X, client.Top + topLeft.Y, client.Right - bottomRight.X,
              client.Bottom - bottomRight.Y};
    return;
  }
  case WM_CONTEXTMENU: ContextMenu(message); return;
  case WM_NCRBUTTONUP:
    // The position of a non-client message is in screen coordinates already.
    SendMessage(Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Handle()), message.LParam);
    return;
  case WM_MOVE:
    TCustomControl::Dispatch(message);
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
    if (auto* parent = dynamic_cast<TTBFloatingWindowParent*>(Parent())) parent->SetCaption(Caption());
    return;
  case CM_COLORCHANGED:
    InvalidateAll(this);
    break;
  default: break;
  }
  TCustomControl::Dispatch(message);
}

void TTBCustomDockableWindow::RedrawNow() {
  if (!HandleAllocated()) return;
  const TRect client = ClientRect();
  if (GetUpdateRgn(Handle()) == TRegion(client)) {
    InvalidateAll(this);
    return;
  }
  SendMessage(Handle(), WM_NCPAINT, 1, 0);
  TBitmap image(client.Width(), client.Height());
  SendMessage(Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(&image.DC()), 0);
  SendMessage(Handle(), WM_PAINT, reinterpret_cast<WPARAM>(&image.DC()), 0);
  HDC dc = GetDC(Handle());
  dc->BitBlt(0, 0, client.Width(), client.Height(), &image.DC(), 0, 0, SRCCOPY);
  ReleaseDC(Handle(), dc);
  ValidateRect(Handle(), nullptr);
}

bool TTBCustomDockableWindow::EraseWithDockBackground(TMessage& message) {
  if (!docked_ || !currentDock_->UsingBackground() || !currentDock_->BackgroundOnToolbars()) return false;
  TWinControl* form = currentDock_->Parent();
  if (form == nullptr) return false;
  // The tiles line up with the dock's: both start at the dock's parent's client origin.
  const TPoint origin = ClientOrigin();
  const TPoint formOrigin = form->ClientOrigin();
  const TRect client = ClientRect();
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
  message.Result = 1;
  return true;
}

// ---- The floating window parent

TTBFloatingWindowParent::TTBFloatingWindowParent(TComponent* owner) : TCustomForm(owner) {}

void TTBFloatingWindowParent::CreateParams(TCreateParams& params) {
  TCustomForm::CreateParams(params);
  params.style = (params.style & ~(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) |
                 WS_POPUP | WS_BORDER;
  if (dockableWindow_ != nullptr && dockableWindow_->Resizable()) params.style |= WS_THICKFRAME;
  params.exStyle |= WS_EX_TOOLWINDOW;
  // Owned by the form it floats for, so that it stays above it.
  if (parentForm_ != nullptr) params.wndParent = parentForm_->Handle();
}

void TTBFloatingWindowParent::Dispatch(TMessage& message) {
  if (message.Msg == WM_NCCALCSIZE && dockableWindow_ != nullptr) {
    TRect& client = message.WParam != 0 ? reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                        : *reinterpret_cast<TRect*>(message.LParam);
    TPoint topLeft, bottomRight;
    dockableWindow_->GetFloatingNCArea(topLeft, bottomRight);
    client = {client.Left + topLeft.X, client.Top + topLeft.Y, client.Right - bottomRight.X,
              client.Bottom - bottomRight.Y};
    message.Result = 0;
    return;
  }
  TCustomForm::Dispatch(message);
  // The hosted window decides the size: any client size fits, however small.
  if (message.Msg == WM_GETMINMAXINFO && dockableWindow_ != nullptr) {
    TPoint topLeft, bottomRight;
    dockableWindow_->GetFloatingNCArea(topLeft, bottomRight);
    reinterpret_cast<MINMAXINFO*>(message.LParam)->ptMinTrackSize = {topLeft.X + bottomRight.X,
                                                                     topLeft.Y + bottomRight.Y};
  }
}

} // namespace qv
