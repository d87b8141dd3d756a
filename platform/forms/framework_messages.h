// The control framework's own messages: notifications between controls, forms and the application window (CM_*),
// the messages a control's window is asked before the window system handles a key or character (CN_*), and the
// dialog-code answers of WM_GETDLGCODE.
//
// All numbers lie above WM_USER on one base, so that they never meet the window system's or a program's own
// private messages. Plain declarations; usable from any thread.
#pragma once

#include "platform/winsys/messages.h"

namespace qv {

inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr LRESULT DLGC_WANTARROWS = 0x01, DLGC_WANTTAB = 0x02, DLGC_WANTALLKEYS = 0x04,
                         DLGC_WANTCHARS = 0x80;

inline constexpr UINT CM_BASE = 0xB000;
inline constexpr UINT CM_ACTIVATE = CM_BASE + 0;
inline constexpr UINT CM_DEACTIVATE = CM_BASE + 1;
inline constexpr UINT CM_CANCELMODE = CM_BASE + 4;
// wParam the key, lParam the key data; a control that takes the key answers 1.
inline constexpr UINT CM_DIALOGKEY = CM_BASE + 5;
inline constexpr UINT CM_DIALOGCHAR = CM_BASE + 6;
inline constexpr UINT CM_PARENTFONTCHANGED = CM_BASE + 8;
inline constexpr UINT CM_PARENTCOLORCHANGED = CM_BASE + 9;
inline constexpr UINT CM_VISIBLECHANGED = CM_BASE + 11;
inline constexpr UINT CM_ENABLEDCHANGED = CM_BASE + 12;
inline constexpr UINT CM_COLORCHANGED = CM_BASE + 13;
inline constexpr UINT CM_FONTCHANGED = CM_BASE + 14;
inline constexpr UINT CM_CURSORCHANGED = CM_BASE + 15;
inline constexpr UINT CM_TEXTCHANGED = CM_BASE + 18;
inline constexpr UINT CM_MOUSEENTER = CM_BASE + 19;
inline constexpr UINT CM_MOUSELEAVE = CM_BASE + 20;
// A key no form took, sent to the application window (wParam the key, lParam the key data).
inline constexpr UINT CM_APPKEYDOWN = CM_BASE + 22;
// A system command of a form passed to the application window (wParam the command, lParam the key).
inline constexpr UINT CM_APPSYSCOMMAND = CM_BASE + 23;
inline constexpr UINT CM_SHOWINGCHANGED = CM_BASE + 25;
inline constexpr UINT CM_ENTER = CM_BASE + 26;
inline constexpr UINT CM_EXIT = CM_BASE + 27;
// A control that wants a dialog key (Tab, arrows, Enter, Esc) for itself answers 1.
inline constexpr UINT CM_WANTSPECIALKEY = CM_BASE + 30;
// Posted to a form by Release: the form frees itself when it is taken.
inline constexpr UINT CM_RELEASE = CM_BASE + 33;
inline constexpr UINT CM_SHOWHINTCHANGED = CM_BASE + 34;
inline constexpr UINT CM_PARENTSHOWHINTCHANGED = CM_BASE + 35;
inline constexpr UINT CM_SYSCOLORCHANGE = CM_BASE + 36;
// The system settings changed (wParam and lParam those of WM_SETTINGCHANGE); handed on to every control.
inline constexpr UINT CM_WININICHANGE = CM_BASE + 37;
inline constexpr UINT CM_TABSTOPCHANGED = CM_BASE + 40;
// A control leaves its parent (wParam the control, lParam 0), sent to the parent before it goes.
inline constexpr UINT CM_CONTROLLISTCHANGE = CM_BASE + 44;
inline constexpr UINT CM_HINTSHOW = CM_BASE + 48;
// A control was inserted into its parent (wParam the control, lParam 1), sent to the parent afterwards.
inline constexpr UINT CM_CONTROLCHANGE = CM_BASE + 54;

// A key message handed to the control's window before the window system handles it: CN_BASE + the message.
inline constexpr UINT CN_BASE = 0xBC00;
inline constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
inline constexpr UINT CN_KEYUP = CN_BASE + WM_KEYUP;
inline constexpr UINT CN_CHAR = CN_BASE + WM_CHAR;
inline constexpr UINT CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
inline constexpr UINT CN_SYSCHAR = CN_BASE + WM_SYSCHAR;

// Modal results.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                              mrNo = 7;

} // namespace qv
