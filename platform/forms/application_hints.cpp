// The application's hint logic: which control is under the mouse, the pauses, and the hint window.
#include "platform/forms/forms.h"

#include <utility>

#include "platform/winsys/message_loop.h"

namespace qv {
namespace {

constexpr std::uintptr_t kShowHintTimer = 0x4801;
constexpr std::uintptr_t kHideHintTimer = 0x4802;
// The hint goes this far below the mouse, clear of the arrow cursor.
constexpr int kCursorHeight = 20;

// The first control from `control` up the parent chain whose ShowHint is on.
TControl* HintControlOf(TControl* control) {
  while (control != nullptr && !control->ShowHint()) control = control->Parent();
  return control;
}

} // namespace

void TApplication::SetShowHint(bool value) {
  if (value == showHint_) return;
  showHint_ = value;
  if (value) return;
  CancelHint();
  delete std::exchange(hintWindow_, nullptr);
}

void TApplication::SetHint(const String& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  if (OnHint) OnHint(this);
}

void TApplication::SetHintControl(TControl* control) {
  if (control == hintControl_) return;
  if (hintControl_ != nullptr) hintControl_->RemoveFreeNotification(this);
  hintControl_ = control;
  if (hintControl_ != nullptr) hintControl_->FreeNotification(this);
}

void TApplication::CancelHint() {
  KillTimer(handle_, kShowHintTimer);
  KillTimer(handle_, kHideHintTimer);
  if (hintWindow_ != nullptr) hintWindow_->ReleaseHint();
  SetHintControl(nullptr);
}

void TApplication::MouseMessageToHint(const TMsg& msg) {
  if (msg.message != WM_MOUSEMOVE) {
    CancelHint();
    return;
  }
  TWinControl* windowed = TWinControl::FindControl(msg.hwnd);
  if (windowed == nullptr || windowed == hintWindow_) return;
  TControl* control = windowed;
  TPoint point = LParamToPoint(msg.lParam);
  // A graphic child under the point has a hint of its own.
  TControl* child = windowed->ControlAtPos(point, false);
  if (child != nullptr && dynamic_cast<TWinControl*>(child) == nullptr) {
    point = {point.X - child->Left(), point.Y - child->Top()};
    control = child;
  }
  HintMouseMessage(control, TMessage{msg.message, msg.wParam, PointToLParam(point), 0});
}

void TApplication::HintMouseMessage(TControl* control, const TMessage& message) {
  if (message.Msg != WM_MOUSEMOVE) {
    CancelHint();
    return;
  }
  hintCursor_ = control->ClientToScreen(LParamToPoint(message.LParam));
  TControl* hintControl = HintControlOf(control);
  if (hintControl != nullptr && hintControl == hintControl_) {
    const TPoint inside = hintControl->ScreenToClient(hintCursor_);
    if (hintCursorRect_.Contains(inside.X, inside.Y)) return;
  }
  const bool wasShowing = hintWindow_ != nullptr && hintWindow_->HintShowing();
  CancelHint();
  SetHint(hintControl != nullptr ? GetLongHint(hintControl->Hint()) : String());
  if (hintControl == nullptr || !showHint_ || hintControl->Hint().empty()) return;
  SetHintControl(hintControl);
  hintCursorRect_ = hintControl->ClientRect();
  SetTimer(handle_, kShowHintTimer, static_cast<std::uint32_t>(wasShowing ? hintShortPause_ : hintPause_));
}

bool TApplication::HintTimer(WPARAM id) {
  if (id == kShowHintTimer) {
    KillTimer(handle_, kShowHintTimer);
    ActivateHint();
    return true;
  }
  if (id == kHideHintTimer) {
    // The control stays the hint's, so the hint comes back only once the mouse has left its CursorRect.
    KillTimer(handle_, kHideHintTimer);
    if (hintWindow_ != nullptr) hintWindow_->ReleaseHint();
    return true;
  }
  return false;
}

void TApplication::ActivateHint() {
  if (hintControl_ == nullptr || !showHint_) return;
  THintInfo info;
  info.HintControl = hintControl_;
  info.CursorPos = hintControl_->ScreenToClient(hintCursor_);
  info.CursorRect = hintCursorRect_;
  info.HintPos = {hintCursor_.X, hintCursor_.Y + kCursorHeight};
  info.HintMaxWidth = Screen != nullptr ? Screen->Width() : 640;
  info.HintStr = GetShortHint(hintControl_->Hint());
  if (hintControl_->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) != 0 || info.HintStr.empty()) return;
  // The handler may have freed the control.
  if (hintControl_ == nullptr) return;
  hintCursorRect_ = info.CursorRect;
  if (hintWindow_ == nullptr) hintWindow_ = new THintWindow(this);
  hintWindow_->SetColor(info.HintColor);
  TRect rect = hintWindow_->CalcHintRect(info.HintMaxWidth, info.HintStr);
  rect = Bounds(info.HintPos.X, info.HintPos.Y, rect.Width(), rect.Height());
  hintWindow_->ActivateHint(rect, info.HintStr);
  SetTimer(handle_, kHideHintTimer, static_cast<std::uint32_t>(hintHidePause_));
}

} // namespace qv
