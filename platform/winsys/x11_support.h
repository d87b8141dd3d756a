// Pieces of the X11 presenter that speak to the display on their own: the monitors it reports and the cursors
// made for it. Include after every other header (Xlib's macros clash with names of ours). Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/winsys/input.h"
#include "platform/winsys/screen.h"

#include <X11/Xlib.h>

namespace qv {

// An owned connection to an X display.
struct X11DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using X11DisplayPtr = std::unique_ptr<Display, X11DisplayCloser>;

// Opens the display (empty: $DISPLAY); null when it cannot be opened, a server that closes the connection at once
// among them (SIGPIPE, at its default action, gets a handler that does nothing). From the moment it answers, a
// connection that breaks ends nothing (the calls on it answer nothing), even before its owner watches it: a server
// that ends during a probe (the tray's, the input's) is only a probe that found nothing. Xlib's own round trip
// inside the open has no such guard.
X11DisplayPtr OpenX11Display(const std::string& name);

// Xlib's error handler for our connections: a request that fails on the server (a window another client destroyed
// meanwhile, focus on a window not yet viewable) is not fatal; the next update puts the display in line again.
void IgnoreX11Errors();

// Keeps a broken connection (the X server ended or the link to it broke) from ending the process: Xlib then marks
// the display dead, answers every later call on it without doing anything, and `lost` becomes true; its owner stops
// using the display and lets it go.
void WatchX11Connection(Display* display, bool& lost);

// The display's monitors, the primary first: RandR 1.5 monitors, else Xinerama screens, else the X screen. Each
// work area is its monitor cut by the desktop's _NET_WORKAREA (the whole monitor when that is not set or misses it).
std::vector<MonitorSpec> ReadX11Monitors(Display* display, int screen);

// Asks for the display's layout-change events; answers RandR's event base, or -1 without RandR.
int SelectMonitorChanges(Display* display, Window root);
// Lets Xlib see a layout change (screen size) before the monitors are read again.
void NoteMonitorChange(XEvent& event);

// An X cursor for a stock shape of input.h (from the cursor font) or a cursor made with CreateCursor; None for an
// unknown handle. The caller frees it with XFreeCursor.
Cursor MakeX11Cursor(Display* display, Window root, HCURSOR cursor);

} // namespace qv
