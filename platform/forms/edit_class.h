// The single-line native edit: the window procedure of the class "EDIT", over the shared editing engine
// (`TextEditor`). A control becomes an edit by naming the class and this procedure in its creation parameters.
//
// The procedure keeps each edit window's text, caret, selection with its anchor, horizontal offset, modified flag,
// length limit, password character, read-only state and formatting rectangle from WM_CREATE to WM_NCDESTROY, and
// answers the text messages from them; the window record's caption follows WM_SETTEXT. EM_REPLACESEL (lParam the
// NUL-terminated text) replaces the selection as typing does, read-only or not, and marks the edit modified. Clipboard messages go
// through `Clipboard()`; a password edit copies nothing. Context menus are left to the default handling (the edit
// shows none of its own). `ES_OEMCONVERT` changes nothing: the code page is single-byte.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/winsys/messages.h"

namespace qv {

inline constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_SETRECTNP = 0x00B4, EM_SCROLLCARET = 0x00B7,
                      EM_GETMODIFY = 0x00B8, EM_SETMODIFY = 0x00B9, EM_REPLACESEL = 0x00C2,
                      EM_LIMITTEXT = 0x00C5,
                      EM_SETPASSWORDCHAR = 0x00CC, EM_SETREADONLY = 0x00CF, EM_SETMARGINS = 0x00D3;

inline constexpr LONG_PTR ES_MULTILINE = 0x0004, ES_UPPERCASE = 0x0008, ES_LOWERCASE = 0x0010,
                          ES_PASSWORD = 0x0020, ES_AUTOVSCROLL = 0x0040, ES_AUTOHSCROLL = 0x0080,
                          ES_NOHIDESEL = 0x0100, ES_OEMCONVERT = 0x0400, ES_READONLY = 0x0800;

// The class name and its window procedure.
inline constexpr const char* kEditClassName = "EDIT";
LRESULT EditWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace qv
