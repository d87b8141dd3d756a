// The X11 presenter: shows the window system's top-level windows on an X display with plain Xlib and reports the
// display's input, focus and window-manager moves back to the window model.
//
// Each visible top-level window is one X window as large as its window rectangle, frame included: the window
// system paints its own frames, so the window manager is asked for no decorations, and a press on a caption or a
// sizing border is handed to the manager (_NET_WM_MOVERESIZE) when it supports that. Pixels go out from the
// window's surface with XPutImage: before the loop waits, every surface is compared with what was last put, and
// the rows that changed are put again (every drawing path reaches the display without reporting its own damage);
// Expose puts back what was last put. The presenter needs a 24- or 32-bit TrueColor visual with 8-bit red, green
// and blue masks. It runs on the main thread only, like every Xlib call it makes; the X connection's descriptor is
// the event source the loop watches while it waits.
#pragma once

#include <memory>
#include <string>

#include "platform/canvas/surface.h"
#include "platform/winsys/presenter.h"

namespace qv {

// Opens the display (empty: $DISPLAY). Answers null, with the reason in `reason`, when it cannot be opened or has
// no usable visual. Installing the presenter also sets the screen's monitor to the X screen and its work area.
std::unique_ptr<TPresenter> CreateX11Presenter(const std::string& displayName, std::string& reason);

// The X root window's pixels (what the display shows). Throws EInvalidArgument when the display cannot be opened
// or read.
std::shared_ptr<TSurface> XScreenshot(const std::string& displayName);

} // namespace qv
