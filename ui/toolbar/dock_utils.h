// Routines shared by the docks, the dockable windows and their floating windows: the dock type of a placement,
// the form a dockable window belongs to, a window to activate when a floating window hides, non-client
// recalculation and full repaints, the modal loop of a pressed close button, and the hook procedure that keeps
// floating windows in step with the application's activation and with their forms.
//
// `FloatingToolWindows` lists every dockable window whose parent is a floating window parent; the dockable
// windows keep it up to date. Main (GUI) thread only.
#pragma once

#include <functional>
#include <vector>

#include "ui/toolbar/dock.h"
#include "ui/toolbar/thread_hooks.h"

namespace qv {

std::vector<TTBCustomDockableWindow*>& FloatingToolWindows();

TTBDockType TBGetDockTypeOf(const TTBDock* control, bool floating);
// The outermost form on the window's parent chain; for a floating window, the form it floats for.
TCustomForm* TBGetToolWindowParentForm(const TControl* toolWindow);
// As above; EInvalidOperation "Control '<name>' has no parent window" when there is none.
TCustomForm* TBValidToolWindowParentForm(const TControl* toolWindow);
// There are no MDI forms: the form itself.
inline TCustomForm* GetMDIParent(TCustomForm* form) { return form; }
int GetSmallCaptionHeight();
// The first visible, enabled top-level window that is neither `excludeWnd` nor the application window,
// preferring one without WS_EX_TOPMOST; null when none.
HWND FindWindowToActivate(HWND excludeWnd);
// Makes the control's window ask for its non-client size again (WM_NCCALCSIZE) and repaint its frame.
void RecalcNCArea(TWinControl* control);
// Invalidates frame, client area and children of the control's window.
void InvalidateAll(TWinControl* control);

// Runs while `window` holds the capture, telling `stateChanged` whether the cursor is over `buttonRect` (screen
// coordinates) at the start and on every move, and false at the end. Keys and other buttons are dropped; another
// left press ends it; WM_QUIT is posted again. Answers whether the left button was released over the button.
bool CloseButtonLoop(HWND window, const TRect& buttonRect, const std::function<void(bool pressed)>& stateChanged);

// The dockable windows' hook procedure: activation of the application updates every floating window; a form shown,
// hidden, minimised or restored updates its own; a window about to be destroyed hands the floating windows it owns
// to the application window as owner, so that they survive it.
void DockableWindowHookProc(THookProcCode code, HWND window, WPARAM wParam, LPARAM lParam);

} // namespace qv
