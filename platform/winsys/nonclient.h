// The default non-client area: frame sizes, the client rectangle they leave, hit testing and the frame painter.
//
// The frame of a window is made from its styles: WS_THICKFRAME gives a sizing frame, WS_DLGFRAME (and so
// WS_CAPTION without a sizing frame) a fixed frame, WS_BORDER alone a one-pixel line; WS_CAPTION adds a caption
// bar (the small one for WS_EX_TOOLWINDOW) with a close button when WS_SYSMENU is set, and beside it the minimise
// and maximise buttons when WS_MINIMIZEBOX or WS_MAXIMIZEBOX is set too (both shown, the one whose style is missing
// grayed; the maximise button shows the restore glyph while the window is maximised); WS_EX_CLIENTEDGE a sunken
// two-pixel edge inside; WS_VSCROLL / WS_HSCROLL the standard scroll bars inside that. Sizes come from the system
// metrics. Stateless functions over the window table; main thread only.
#pragma once

#include "platform/canvas/dc.h"
#include "platform/canvas/geometry.h"
#include "platform/winsys/messages.h"

namespace qv {

// Parts of the default frame, in window coordinates; empty rectangles for parts the window does not have.
struct FrameLayout {
  TRect window;        // (0, 0, width, height)
  TRect insideBorder;  // inside the outer frame
  TRect caption;
  TRect closeButton;
  TRect minimizeButton;
  TRect maximizeButton;
  TRect vscroll;
  TRect hscroll;
  TRect sizeBox;  // the corner between two scroll bars
  TRect client;
};

FrameLayout GetFrameLayout(HWND window);
// The default answers of WM_NCCALCSIZE (window rectangle in, client rectangle out) and WM_NCHITTEST.
TRect DefaultClientRect(HWND window, const TRect& windowRect);
int DefaultHitTest(HWND window, TPoint screenPoint);
// Draws the frame, caption and scroll bars into `dc`, whose logical origin is the window's top-left corner.
void PaintDefaultFrame(HWND window, TDeviceContext& dc, bool active);

} // namespace qv
