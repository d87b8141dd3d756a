// The X11 presenter: shows the window system's top-level windows on an X display with plain Xlib and reports the
// display's input, focus and window-manager moves back to the window model.
//
// Each visible top-level window is one X window as large as its window rectangle, frame included: the window
// system paints its own frames, so the window manager is asked for no decorations, and a move or size the default
// procedure starts from a press (on a caption or a sizing border) is handed to the manager (_NET_WM_MOVERESIZE)
// when it supports that. A maximised window is maximised by the manager as well (_NET_WM_STATE_MAXIMIZED_VERT and
// _HORZ, asked for when the model maximises or restores it), and one the manager maximises or restores of its own
// accord is maximised or restored in the model (SC_MAXIMIZE, SC_RESTORE); an iconified one likewise (WM_STATE).
// Pixels go out from the
// window's surface with XPutImage: before the loop waits, every surface is compared with what was last put, and
// the rows that changed are put again (every drawing path reaches the display without reporting its own damage);
// Expose puts back what was last put. The presenter needs a 24- or 32-bit TrueColor visual with 8-bit red, green
// and blue masks.
//
// Window kinds, fixed when the X window is made: a WS_POPUP window without a caption and without WS_EX_APPWINDOW that
// is a tool window, must not be activated (WS_EX_NOACTIVATE) or has an owner (menus, hint windows, drop-downs) is
// an override-redirect window: exactly where the window system puts it, undecorated, never given the X focus,
// stacked above its owner. A WS_EX_TOOLWINDOW window otherwise (a floating tool window with a caption), and any
// window whose presentation was set to Utility (a floating toolbar, whose styles are a menu's), is managed as
// _NET_WM_WINDOW_TYPE_UTILITY, transient for its owner, with the WM_HINTS input false when it must not be activated
// or was set to Utility. Every other window is a normal managed window.
//
// Focus: the display's focus on one of our windows activates it, except when it is old news (it predates the last
// activation the presenter asked for, or the model has activated another window since) or the window is disabled (a
// modal form's owner), when the focus is given back to the active window. A window that is not the active one when
// it maps (one shown without activation) asks the window manager not to focus it (_NET_WM_USER_TIME 0). An owned
// window is left out of the task bar unless its owner never showed.
//
// Capture: while a window of ours holds the capture, its top-level X window grabs the pointer with owner events, so
// the capturing control keeps its mouse messages outside the window; a click on another program's window during
// the grab comes to us with its screen point and never reaches that program (as X menus behave). A capture held by a
// window that has no mapped X window (the hidden window a menu loop captures with) grabs on an input-only window the
// presenter keeps off the screen, the same way. When none of our windows has the X focus (a menu opened from the tray), the keyboard is grabbed too. A grab the display refuses or
// breaks is a lost capture (WM_CAPTURECHANGED), except one refused because the capturing window's new top-level
// window is not viewable yet (a window manager maps it some time after it was asked to): the grab held stays until
// that window is viewable, then moves there.
//
// Desktop lock: while the desktop window is locked (LockWindowUpdate), the windows stay on the display as they
// were, and what is drawn on the locked screen (a drag outline) is drawn over every window as an exclusive or of its
// difference from the screen as it was when the lock began; when the lock ends, the same exclusive or takes it away
// exactly, and then the windows catch up. The cursor the window system chose is shown on our windows and on
// the grab. Window regions become the X window's bounding shape. The monitors come from RandR 1.5 (else Xinerama,
// else the screen), cut by _NET_WORKAREA; a new layout is given to the screen and announced to every top-level
// window with WM_DISPLAYCHANGE. While the presenter lives, the clipboard service uses the display's CLIPBOARD.
// Layered windows are composed only by the headless screen: while the presenter runs, the window system refuses them
// (SetLayeredWindowAttributes and UpdateLayeredWindow answer false), so callers switch the feature off. It runs on the main thread only, like every Xlib call it makes; the X connection's descriptor is
// the event source the loop watches while it waits. A display that goes away (its server ended) never ends the
// process: the presenter stops asking anything of it and the loop drops it, so the windows go on headless.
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
