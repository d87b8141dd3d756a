/*
 * Keeps one tray icon in step with the state held here. `data_` is the record sent with each tray
 * call, so setters and animation steps change it first and then call `Update`, which falls back to
 * `Add` when the tray refuses. `wanted_` records what the program asked for and `shown_` what the
 * tray last accepted. One timer serves both the poll and the animation, and mouse messages come
 * back through the hidden window to `WndProc`.
 */
#include "app/dialogs/system_tray.h"

#include <algorithm>
#include <cstring>

#include "platform/forms/forms.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {

TSystemTray::TSystemTray(TComponent* owner) : TComponent(owner) {
  // The window comes first because `data_` carries its handle as the target of the icon's
  // messages.
  window_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
  data_.hWnd = window_;
  data_.uID = 0;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data_.uCallbackMessage = kCallbackMessage;
  data_.hIcon = icon_.Image();
  timer_ = std::make_unique<TTimer>(nullptr);
  // The timer rests until `Add` or `StartAnimation` turns it on.
  timer_->SetEnabled(false);
  timer_->SetInterval(kPollInterval);
  timer_->SetOnTimer([this](TTimer&) { TrayTimer(); });
}

TSystemTray::~TSystemTray() {
  // `Delete` still uses the timer and names the window in `data_`, so it must run before both are
  // released.
  Delete();
  timer_.reset();
  DeallocateHWnd(window_);
}

void TSystemTray::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // Clearing the pointers keeps later calls from reaching a freed list or menu; `RetrieveIcon` and
  // `Popup` then do nothing.
  if (component == iconList_) iconList_ = nullptr;
  if (component == popupMenu_) popupMenu_ = nullptr;
}

bool TSystemTray::Add() {
  if (icon_.Empty()) RetrieveIcon(iconIndex_);
  shown_ = Shell_NotifyIcon(NIM_ADD, data_);
  if (pollTray_) timer_->SetEnabled(true);
  // Set even after a refusal, so that the next `Update` tries the add again.
  wanted_ = true;
  return shown_;
}

bool TSystemTray::Delete() {
  const bool deleted = Shell_NotifyIcon(NIM_DELETE, data_);
  timer_->SetEnabled(false);
  animating_ = false;
  wanted_ = false;
  shown_ = false;
  return deleted;
}

bool TSystemTray::Update() {
  shown_ = Shell_NotifyIcon(NIM_MODIFY, data_);
  if (shown_) return true;
  // Not shown, or the tray lost the icon (it went away and came back): while wanted, add it again.
  return wanted_ && Add();
}

void TSystemTray::Popup(int x, int y) {
  if (popupMenu_ == nullptr) return;
  popupMenu_->SetPopupComponent(this);
  if (HWND active = GetActiveWindow(); active != nullptr) SetForegroundWindow(active);
  popupMenu_->Popup(x, y);
  // The menu then closes properly when the user clicks elsewhere.
  if (Application != nullptr && Application->MainForm() != nullptr) {
    PostMessage(Application->MainForm()->Handle(), WM_NULL, 0, 0);
  }
}

void TSystemTray::StartAnimation(int first, int last) {
  animFirst_ = first;
  animLast_ = last;
  animCurrent_ = first;
  animating_ = true;
  timer_->SetInterval(animateInterval_);
  timer_->SetEnabled(true);
  // The first image goes out at once instead of after one interval. `Add` below keeps it, since it
  // takes the image at `iconIndex_` only when `icon_` is empty.
  RetrieveIcon(first);
  if (wanted_) Update();
  else Add();
}

void TSystemTray::StopAnimation() {
  animating_ = false;
  timer_->SetInterval(kPollInterval);
  timer_->SetEnabled(pollTray_);
  RetrieveIcon(iconIndex_);
  Update();
}

void TSystemTray::RetrieveIcon(int index) {
  // Without a list the icon keeps the image it has.
  if (iconList_ == nullptr) return;
  iconList_->GetIcon(index, icon_);
  // The record holds only the handle, so it must be set again whenever `icon_` takes another
  // image.
  data_.hIcon = icon_.Image();
}

void TSystemTray::TrayTimer() {
  if (animating_) {
    // For the range 2 to 4 the images run 2, 3, 4, 2. With `first` above `last` the comparison
    // holds at once, and the animation stays on `first`.
    animCurrent_ = animCurrent_ >= animLast_ ? animFirst_ : animCurrent_ + 1;
    RetrieveIcon(animCurrent_);
  }
  // When only polling, this sends unchanged data; a refusal is how a lost icon is noticed.
  Update();
}

void TSystemTray::WndProc(TMessage& message) {
  if (message.Msg != kCallbackMessage) {
    message.Result = DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
    return;
  }
  if (message.WParam != data_.uID) return;
  TTrayMouseEvent event;
  // For this callback LParam carries the mouse message and WParam the icon's identifier.
  switch (static_cast<UINT>(message.LParam)) {
    case WM_LBUTTONDOWN: event = OnLeftMouseDown; break;
    case WM_LBUTTONUP: event = OnLeftMouseUp; break;
    case WM_RBUTTONDOWN: event = OnRightMouseDown; break;
    case WM_RBUTTONUP: event = OnRightMouseUp; break;
    case WM_MOUSEMOVE: event = OnMouseMove; break;
    default: return;
  }
  const TPoint cursor = GetCursorPos();
  if (event) event(this, cursor.X, cursor.Y);
}

// ---- Properties

void TSystemTray::SetAnimateInterval(std::uint32_t interval) {
  animateInterval_ = interval;
  if (animating_) timer_->SetInterval(interval);
}

String TSystemTray::Hint() const {
  const char* end = static_cast<const char*>(std::memchr(data_.szTip, 0, sizeof data_.szTip));
  // Text that fills the whole array has no zero to find, so its end is the end of the array.
  return String(data_.szTip, end != nullptr ? end : data_.szTip + sizeof data_.szTip);
}

void TSystemTray::SetHint(const String& hint) {
  // Zeroing first leaves nothing of a longer old hint: "Line idle" followed by "Busy" reads back
  // as "Busy".
  std::memset(data_.szTip, 0, sizeof data_.szTip);
  std::memcpy(data_.szTip, hint.data(), std::min(hint.size(), kHintCharacters));
  if (wanted_) Update();
}

void TSystemTray::SetIconIndex(int index) {
  iconIndex_ = index;
  // During an animation only the index is stored; `StopAnimation` shows its image.
  if (!wanted_ || animating_) return;
  RetrieveIcon(index);
  Update();
}

void TSystemTray::SetIconList(TImageList* list) {
  if (iconList_ != nullptr) iconList_->RemoveFreeNotification(this);
  iconList_ = list;
  if (list != nullptr) list->FreeNotification(this);
}

void TSystemTray::SetPollTray(bool poll) {
  pollTray_ = poll;
  // An animation needs the timer whatever the poll setting, so the new value waits for
  // `StopAnimation`. For an icon not wanted yet, `Add` reads it.
  if (wanted_ && !animating_) timer_->SetEnabled(poll);
}

void TSystemTray::SetPopupMenu(TPopupMenu* menu) {
  if (popupMenu_ != nullptr) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = menu;
  if (menu != nullptr) menu->FreeNotification(this);
}

void TSystemTray::SetTrayID(UINT id) {
  // The tray finds the icon by window and identifier, so a change now would leave the later modify
  // and delete calls without their icon.
  if (wanted_) throw Exception("Can't change system tray ID while active.");
  data_.uID = id;
}

} // namespace qv
