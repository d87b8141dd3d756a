// Activation, keyboard focus and mouse capture.
//
// One application runs on one thread, so there is one active window (a top-level window; the foreground window
// while the application is active), one focus window (the active window or one of its descendants) and at most
// one capture window. Changing them sends the platform's messages in its order: the window losing activation gets
// WM_NCACTIVATE(0) and WM_ACTIVATE(WA_INACTIVE, new); when the application's active state changes every top-level
// window gets WM_ACTIVATEAPP; the window gaining activation is brought to the top and gets WM_NCACTIVATE(1) and
// WM_ACTIVATE(state, old), whose default handling focuses it. Focus changes send WM_KILLFOCUS(new) then
// WM_SETFOCUS(old); capture changes send WM_CAPTURECHANGED(new) to the window losing it. Main thread only.
#pragma once

#include "platform/winsys/messages.h"

namespace qv {

HWND GetActiveWindow();
// Activates the top-level window of `window` (WA_ACTIVE); answers the previously active window.
HWND SetActiveWindow(HWND window);
// The same activation with the given WM_ACTIVATE state (WA_ACTIVE or WA_CLICKACTIVE).
HWND ActivateWindow(HWND window, UINT state);
HWND GetForegroundWindow();
bool SetForegroundWindow(HWND window);
// Whether one of the application's windows is active. The presenter reports the desktop taking the activation
// away (another program was chosen) with SetApplicationActive(false): the active window is deactivated and every
// top-level window gets WM_ACTIVATEAPP(0).
bool ApplicationIsActive();
void SetApplicationActive(bool active);

HWND GetFocus();
// Focuses `window` (null: no window), activating its top-level window first. Answers the previous focus window.
// A window that is being destroyed or not a window at all leaves the focus alone and answers null.
HWND SetFocus(HWND window);

HWND GetCapture();
// Answers the previous capture window.
HWND SetCapture(HWND window);
bool ReleaseCapture();

// Called by the window table while a window is destroyed or hidden: activation, focus and capture leave it.
void WindowLeaving(HWND window, bool destroying);

} // namespace qv
