// The system move and size loop: what the default procedure runs for SC_MOVE and SC_SIZE.
//
// Started from the mouse (a press on the caption or a sizing border, wParam's low bits naming HTCAPTION or the
// WMSZ_ edge), the window follows the mouse until the button is released; started from the keyboard (the system
// menu, low bits 0), the arrow keys move the cursor by `kKeyboardStep` pixels (the first arrow of a size loop picks
// the border it moves) and Return or a click ends the loop. Escape cancels: the window returns to where it was. The
// loop sends WM_ENTERSIZEMOVE, WM_GETMINMAXINFO (whose tracking sizes bound every size), WM_MOVING / WM_SIZING
// with the proposed rectangle (the handler may change it) at each step, and WM_EXITSIZEMOVE. With the system
// setting to drag full windows the window moves at each step, otherwise once at the end. The loop holds the
// capture and follows the loop-exit rule of capture_loop.h: losing the capture or WM_QUIT cancels it. Main thread
// only; not for use outside platform/winsys.
#pragma once

#include "platform/winsys/messages.h"

namespace qv {

inline constexpr int kKeyboardStep = 8;

void RunMoveSizeLoop(HWND window, WPARAM command, LPARAM screenPoint);

} // namespace qv
