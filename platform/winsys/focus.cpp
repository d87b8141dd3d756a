/*
 * Keeps track of the active window, the keyboard focus and the mouse capture in one process-wide
 * state and sends the messages that announce their changes. Activating a window first deactivates
 * the old one, then takes the focus out of its tree, and only then records the new one; SetFocus
 * activates the top-level window first when needed. Handlers run inside these calls and may move
 * the focus or destroy windows, so windows are tested again after messages that could have done
 * so.
 */
#include "platform/winsys/focus.h"

#include <vector>

#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

struct FocusState {
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  bool appActive = false;
};

FocusState& State() {
  static FocusState state;
  return state;
}

// A window under destruction counts as gone, so its last handlers cannot give it the activation,
// focus or capture again.
bool Usable(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && !record->destroying;
}

void BroadcastActivateApp(bool active) {
  std::vector<HWND> windows;
  // The handles are collected before anything is sent, because a handler may create or destroy
  // windows during the enumeration.
  EnumThreadWindows([&windows](HWND window) {
    windows.push_back(window);
    return true;
  });
  for (HWND window : windows) SendMessage(window, WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

// Takes activation from the active window (it keeps the focus record until the new window takes it).
void Deactivate(HWND next) {
  FocusState& state = State();
  const HWND old = state.active;
  if (!old) return;
  // Cleared before sending, so that handlers which ask for the active window no longer find the
  // old one.
  state.active = nullptr;
  SendMessage(old, WM_NCACTIVATE, 0, 0);
  SendMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(next));
}

} // namespace

HWND GetActiveWindow() { return State().active; }

HWND ActivateWindow(HWND window, UINT how) {
  FocusState& state = State();
  const HWND previous = state.active;
  window = TopLevelOf(window);
  if (!Usable(window) || window == GetDesktopWindow()) return nullptr;
  if (window == previous) {
    if (!state.appActive) SetApplicationActive(true);
    return previous;
  }
  if (!IsWindowVisible(window) && !IsIconic(window)) {
    // Hidden windows may be activated (the platform allows it); they are not raised.
  } else {
    // SWP_NOACTIVATE keeps raising the window from asking for activation a second time.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  Deactivate(window);
  // The focus leaves the old active window's tree.
  if (state.focus && TopLevelOf(state.focus) != window) {
    const HWND losing = state.focus;
    state.focus = nullptr;
    SendMessage(losing, WM_KILLFOCUS, 0, 0);
  }
  // The handlers just run may have destroyed the window; then no new window is recorded as active.
  if (!Usable(window)) return previous;
  state.active = window;
  if (!state.appActive) {
    state.appActive = true;
    BroadcastActivateApp(true);
  }
  SendMessage(window, WM_NCACTIVATE, 1, 0);
  SendMessage(window, WM_ACTIVATE, MAKEWPARAM(static_cast<int>(how), IsIconic(window) ? 1 : 0),
              reinterpret_cast<LPARAM>(previous));
  return previous;
}

HWND SetActiveWindow(HWND window) { return ActivateWindow(window, WA_ACTIVE); }

HWND GetForegroundWindow() { return State().appActive ? State().active : nullptr; }

bool SetForegroundWindow(HWND window) {
  if (!Usable(window)) return false;
  ActivateWindow(window, WA_ACTIVE);
  return true;
}

bool ApplicationIsActive() { return State().appActive; }

void SetApplicationActive(bool active) {
  FocusState& state = State();
  if (active == state.appActive) return;
  if (active) {
    state.appActive = true;
    BroadcastActivateApp(true);
    if (state.active) {
      SendMessage(state.active, WM_NCACTIVATE, 1, 0);
      SendMessage(state.active, WM_ACTIVATE, WA_ACTIVE, 0);
    }
    return;
  }
  Deactivate(nullptr);
  if (state.focus) {
    const HWND losing = state.focus;
    state.focus = nullptr;
    SendMessage(losing, WM_KILLFOCUS, 0, 0);
  }
  state.appActive = false;
  BroadcastActivateApp(false);
}

HWND GetFocus() { return State().focus; }

HWND SetFocus(HWND window) {
  FocusState& state = State();
  const HWND previous = state.focus;
  if (window) {
    if (!Usable(window)) return nullptr;
    if (window == previous) return previous;
    const HWND top = TopLevelOf(window);
    if (state.active != top) {
      ActivateWindow(top, WA_ACTIVE);
      // Activation runs handlers that may destroy the window or activate a different one; in both
      // cases the focus request is dropped.
      if (!Usable(window) || state.active != top) return nullptr;
    }
  }
  // Read again because activation may have moved the focus: by default WM_ACTIVATE puts it on the
  // top-level window, which then loses it to the requested child. The caller still gets the holder
  // from before the activation.
  const HWND losing = state.focus;
  if (losing == window) return previous;
  state.focus = window;
  if (losing) SendMessage(losing, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // A kill-focus handler may have moved the focus on; then that move stands.
  if (window && state.focus == window) SendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(losing), 0);
  return previous;
}

HWND GetCapture() { return State().capture; }

HWND SetCapture(HWND window) {
  FocusState& state = State();
  const HWND previous = state.capture;
  if (window && !Usable(window)) return previous;
  if (previous == window) return previous;
  // Stored before the message goes out, so the loser's WM_CAPTURECHANGED handler already sees the
  // new holder.
  state.capture = window;
  if (previous) SendMessage(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

bool ReleaseCapture() {
  if (State().capture) SetCapture(nullptr);
  return true;
}

// Takes capture, activation and focus away from a window that is going. Capture and focus are also
// taken from its descendants, while the activation is compared with the window itself, since only
// top-level windows are activated.
void WindowLeaving(HWND window, bool destroying) {
  FocusState& state = State();
  auto within = [&](HWND w) { return w && (w == window || IsChild(window, w)); };
  if (within(state.capture)) ReleaseCapture();
  if (state.active == window) {
    Deactivate(nullptr);
  }
  if (within(state.focus)) {
    // The focus goes up to the nearest parent that stays; a top-level window's focus is simply dropped.
    HWND parent = GetParent(window);
    const HWND losing = state.focus;
    state.focus = nullptr;
    SendMessage(losing, WM_KILLFOCUS, 0, 0);
    // The parent gets the focus only when the window is not being destroyed and the parent is
    // visible; otherwise no window has it.
    if (parent && !destroying && IsWindowVisible(parent)) SetFocus(parent);
  }
}

} // namespace qv
