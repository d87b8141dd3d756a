/*
 * Answers which dock type and form a dockable window belongs to, refreshes window frames, and
 * handles messages in two places: a capture loop for a pressed close button and a hook procedure
 * for floating windows. The hook reads the shared list in FloatingToolWindows and relies on
 * TBGetToolWindowParentForm to tell which form a floating window follows. That list is the only
 * state kept between calls.
 */
#include "ui/toolbar/dock_utils.h"

#include "platform/rtl/exceptions.h"
#include "platform/winsys/capture_loop.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/ref_lists.h"

namespace qv {

// Returns the list itself, so callers change it in place; it is created on the first call.
std::vector<TTBCustomDockableWindow*>& FloatingToolWindows() {
  static std::vector<TTBCustomDockableWindow*> windows;
  return windows;
}

// Floating is tested first and wins even when a dock is passed.
TTBDockType TBGetDockTypeOf(const TTBDock* control, bool floating) {
  if (floating) return TTBDockType::dtFloating;
  if (control == nullptr) return TTBDockType::dtNotDocked;
  const TTBDockPosition position = control->Position();
  return position == TTBDockPosition::dpLeft || position == TTBDockPosition::dpRight ? TTBDockType::dtLeftRight
                                                                                       : TTBDockType::dtTopBottom;
}

// The walk goes on past the first form, so the last one found is the outermost. A floating
// window's own parent is a form as well, and is swapped for the form it floats for. Null when the
// chain holds no form.
TCustomForm* TBGetToolWindowParentForm(const TControl* toolWindow) {
  TCustomForm* form = nullptr;
  for (const TControl* control = toolWindow; control != nullptr; control = control->Parent()) {
    if (auto* found = dynamic_cast<TCustomForm*>(const_cast<TControl*>(control))) form = found;
  }
  if (auto* floating = dynamic_cast<TTBFloatingWindowParent*>(form)) return floating->ParentForm();
  return form;
}

TCustomForm* TBValidToolWindowParentForm(const TControl* toolWindow) {
  TCustomForm* form = TBGetToolWindowParentForm(toolWindow);
  if (form == nullptr) throw EInvalidOperation("Control '" + toolWindow->Name() + "' has no parent window");
  return form;
}

int GetSmallCaptionHeight() { return GetSystemMetrics(SM_CYSMCAPTION); }

HWND FindWindowToActivate(HWND excludeWnd) {
  const HWND application = Application != nullptr ? Application->Handle() : nullptr;
  HWND normal = nullptr;
  HWND topmost = nullptr;
  // The callback returns true even after a match, because a window without the topmost style may
  // still follow and is preferred.
  EnumThreadWindows([&](HWND window) {
    if (window == excludeWnd || window == application || !IsWindowVisible(window) || !IsWindowEnabled(window)) {
      return true;
    }
    HWND& slot = (GetWindowLongPtr(window, GWL_EXSTYLE) & WS_EX_TOPMOST) ? topmost : normal;
    if (slot == nullptr) slot = window;
    return true;
  });
  return normal != nullptr ? normal : topmost;
}

void RecalcNCArea(TWinControl* control) {
  if (control == nullptr || !control->HandleAllocated()) return;
  // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; SWP_FRAMECHANGED
  // does the work.
  SetWindowPos(control->Handle(), nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

void InvalidateAll(TWinControl* control) {
  if (control == nullptr || !control->HandleAllocated()) return;
  RedrawWindow(control->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

bool CloseButtonLoop(HWND window, const TRect& buttonRect, const std::function<void(bool pressed)>& stateChanged) {
  const auto over = [&buttonRect](TPoint cursor) { return buttonRect.Contains(cursor.X, cursor.Y); };
  bool released = false;
  stateChanged(over(GetCursorPos()));
  // Told false on every way out, an exception of a handler included.
  struct Reset {
    const std::function<void(bool)>& stateChanged;
    ~Reset() { stateChanged(false); }
  } reset{stateChanged};
  // Declared after `reset` and so destroyed before it: the loop object is gone by the time the
  // handler hears the final false.
  CaptureLoop loop(window);
  loop.Run([&](const TMsg& msg) {
    switch (msg.message) {
    // Where the cursor was when the input happened.
    case WM_MOUSEMOVE: stateChanged(over(msg.pt)); return LoopStep::Consumed;
    case WM_LBUTTONUP: released = over(msg.pt); return LoopStep::End;
    // `released` is still false here, so a second press ends the loop as a cancelled click.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: return LoopStep::End;
    case WM_KEYDOWN:
    case WM_KEYUP: return LoopStep::Consumed;
    default:
      // This message range covers the press, release and double-click of the right and middle
      // buttons.
      if (msg.message >= WM_RBUTTONDOWN && msg.message <= WM_MBUTTONDBLCLK) return LoopStep::Consumed;
      return LoopStep::Dispatch;
    }
  });
  return released;
}

void DockableWindowHookProc(THookProcCode code, HWND window, WPARAM, LPARAM lParam) {
  // A snapshot: an update may change the list.
  const std::vector<TTBCustomDockableWindow*> windows = FloatingToolWindows();
  if (windows.empty()) return;
  switch (code) {
  case THookProcCode::hpSendActivateApp:
    for (TTBCustomDockableWindow* floating : windows) floating->UpdateVisibility();
    break;
  case THookProcCode::hpSendWindowPosChanged: {
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
    // Plain moves, resizes and order changes cannot alter visibility and are skipped.
    if (pos == nullptr || !(pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED))) break;
    for (TTBCustomDockableWindow* floating : windows) {
      if (floating->FloatingMode() != TTBFloatingMode::fmOnTopOfParentForm || !floating->HandleAllocated()) continue;
      TCustomForm* form = TBGetToolWindowParentForm(floating);
      if (form == nullptr || !form->HandleAllocated()) continue;
      // IsChild takes the parent first, so this also matches when the window that changed contains
      // the form.
      if (form->Handle() == window || IsChild(window, form->Handle())) floating->UpdateVisibility();
    }
    break;
  }
  case THookProcCode::hpPreDestroy:
    for (TTBCustomDockableWindow* floating : windows) {
      TTBFloatingWindowParent* parent = floating->FloatParent();
      if (parent == nullptr || !parent->HandleAllocated()) continue;
      // For a top-level window this slot holds the owner. It must change before the destruction
      // goes ahead, as Windows destroys owned windows along with their owner.
      if (reinterpret_cast<HWND>(GetWindowLongPtr(parent->Handle(), GWLP_HWNDPARENT)) != window) continue;
      SetWindowLongPtr(parent->Handle(), GWLP_HWNDPARENT,
                       reinterpret_cast<LONG_PTR>(Application != nullptr ? Application->Handle() : nullptr));
    }
    break;
  case THookProcCode::hpGetMessage: break;
  }
}

} // namespace qv
