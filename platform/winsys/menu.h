// Menus as far as the window menu (system menu) needs them: a list of command items and separators with their
// states, and the popup that shows one and lets the user choose.
//
// Each window has its own window menu, made on the first GetSystemMenu: Restore, Move, Size, Minimize, Maximize,
// a separator and Close, whose items are enabled or grayed from the window's state and styles each time it opens.
// It opens with Alt+Space (WM_SYSCOMMAND SC_KEYMENU with a blank) under the window's top-left caption corner and
// with a right click on the caption at the cursor; the owner gets WM_ENTERMENULOOP, WM_INITMENU and
// WM_INITMENUPOPUP (lParam high word 1: the window menu), where it may still change the items. The popup is a
// topmost window that never takes the activation; its loop holds the capture (the loop-exit rule of
// capture_loop.h) and takes the arrows, Return, Escape, Alt, the items' access characters and the mouse. A chosen
// enabled item reaches the window as WM_SYSCOMMAND with its command (lParam the screen point for a mouse choice, 0
// for the keyboard) after the popup has closed and WM_EXITMENULOOP has been sent. A menu handle lives as long as
// its window; a stale handle names no menu. Main thread only.
#pragma once

#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

struct MenuTag;
using HMENU = MenuTag*;

inline constexpr UINT MF_BYCOMMAND = 0x0000, MF_BYPOSITION = 0x0400, MF_ENABLED = 0x0000, MF_GRAYED = 0x0001,
                      MF_DISABLED = 0x0002, MF_SEPARATOR = 0x0800;
inline constexpr UINT kNoMenuItem = 0xFFFFFFFF;

// The window's menu; with `revert` the default menu comes back and the answer is null. Null for a stale handle.
HMENU GetSystemMenu(HWND window, bool revert);
// -1 for a stale handle.
int GetMenuItemCount(HMENU menu);
// The item's command; 0 for a separator, kNoMenuItem when there is no such item.
UINT GetMenuItemID(HMENU menu, int position);
// Items are named by command (MF_BYCOMMAND) or by position (MF_BYPOSITION). The state flags (MF_GRAYED,
// MF_DISABLED, MF_SEPARATOR); kNoMenuItem when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
String GetMenuString(HMENU menu, UINT item, UINT flags);
// `enable`: MF_ENABLED, MF_GRAYED or MF_DISABLED (with the naming flag). Answers the previous state, or -1.
int EnableMenuItem(HMENU menu, UINT item, UINT enable);
bool DeleteMenu(HMENU menu, UINT item, UINT flags);

// Used by the default procedure: opens the window menu at the screen point (the first item selected when opened
// from the keyboard), runs the popup and sends the chosen command. Nothing for a window without WS_SYSMENU.
void OpenSystemMenu(HWND window, TPoint at, bool fromKeyboard);

} // namespace qv
