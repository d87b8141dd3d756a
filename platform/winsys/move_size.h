// The system move and size loop: what the default procedure runs for SC_MOVE and SC_SIZE.
//
// Started from the mouse while a presenter's display has a window manager that moves and sizes windows, the
// manager does it instead (presenter.h) and the loop does not run.
// Started from the mouse (a press on the caption or a sizing border; wParam's low bits name HTCAPTION or the
// WMSZ_ edge), the window follows the mouse from the point of the message being handled (the press) until the
// button is released. Started from the keyboard (the window menu; low bits 0), it follows the mouse from where the
// cursor is, the arrow keys move the cursor by `kKeyboardStep` pixels (the first arrow on an axis of a size loop
// picks the border it moves and puts the cursor there), and Return or a click ends the loop. Escape cancels: the
// window returns to where it was. The loop sends WM_ENTERSIZEMOVE, WM_GETMINMAXINFO (whose tracking sizes bound
// every size), WM_MOVING / WM_SIZING with the proposed rectangle (the handler may change it) at each step, and
// WM_EXITSIZEMOVE. With the system setting to drag full windows the window moves at each step, otherwise once at
// the end. The loop holds the capture and follows the loop-exit rule of capture_loop.h; losing the capture or
// WM_QUIT cancels it. Main thread only; not for use outside platform/winsys.
#pragma once

#include "platform/winsys/messages.h"

namespace qv {

inline constexpr int kKeyboardStep = 8;

void RunMoveSizeLoop(HWND window, WPARAM command);

} // namespace qv
