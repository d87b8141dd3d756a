// The presenter seam: what shows the window system's top-level windows to a person and brings their input back.
//
// The window model (window.h, paint.h, screen.h) is the reference: window state, surfaces and screenshots are the
// same whichever presenter runs, and without one the screen is headless. A presenter only mirrors that model on a
// display and reports back through three doors: raw input (input.h), activation (`ActivateWindow`,
// `SetApplicationActive` of focus.h) and `SetWindowPos` for moves and sizes made on the display (the presenter
// takes the new place as its mirror's first, so that it does not send it back to the display).
//
// The message loop drives the presenter on the main thread: `Pump` whenever the loop looks at its queue, `Present`
// before it blocks. While it blocks, the presenter's event descriptor (when it has one) is watched by a helper
// thread that wakes the loop when the display has something to say; the presenter's own calls (Xlib) stay on the
// main thread. One presenter at a time; setting one replaces (and destroys) the last.
#pragma once

#include <functional>
#include <memory>

#include "platform/canvas/surface.h"
#include "platform/winsys/messages.h"

namespace qv {

class TPresenter {
public:
  virtual ~TPresenter() = default;
  // Reads what the display sent since the last look and reports it; answers whether anything was reported (the
  // loop then looks at its queue again instead of waiting).
  virtual bool Pump() = 0;
  // Brings the display up to date with the window model: windows created, destroyed, shown, hidden, moved,
  // resized, restacked, re-captioned or restyled since the last call, and the pixels of their surfaces that changed.
  // The display has done all of it before the call answers.
  virtual void Present() = 0;
  // A descriptor that becomes readable when the display has input; -1 when there is none to watch.
  virtual int EventDescriptor() const = 0;
  // What the display shows now, after presenting what was drawn.
  virtual std::shared_ptr<TSurface> Screenshot() = 0;
  // Rings the display's bell.
  virtual void Bell() = 0;
  // Whether the display composes layered windows (alpha, colour key); without that, the window system refuses them
  // and callers switch the feature off.
  virtual bool ComposesLayeredWindows() const = 0;
  // The move or size loop the default procedure is about to run for SC_MOVE or SC_SIZE (`command`, whose low bits
  // name the edge) while the left button that started it is down: a display whose window manager moves and sizes
  // windows takes the rest of the press over and answers true, and the loop does not run. The button counts as
  // released from then on.
  virtual bool MoveOrSizeOnDisplay(HWND, WPARAM) { return false; }
  // The display went away (its server ended, the connection broke): the presenter does nothing more, and the loop
  // drops it at its next look, so the screen goes on headless.
  virtual bool Lost() const { return false; }
};

// Called once the loop has dropped a presenter whose display went away (the window model goes on headless).
void SetDisplayLostHandler(std::function<void()> handler);

// Asks the presenter, if any, to have the display move or size the window (TPresenter::MoveOrSizeOnDisplay).
bool MoveOrSizeOnDisplay(HWND window, WPARAM command);

// What the screen shows: the display's picture with a presenter, the headless screenshot without one.
std::shared_ptr<TSurface> TakeDisplayScreenshot();

// Installs the presenter (null: headless) and answers the previous one.
std::unique_ptr<TPresenter> SetPresenter(std::unique_ptr<TPresenter> presenter);
TPresenter* CurrentPresenter();

// Called by the message loop. PresentBeforeWait presents, reads what arrived meanwhile and, when nothing did,
// arms the descriptor watch; it answers true when something arrived (the loop must not wait then).
bool PumpPresenter();
bool PresentBeforeWait();

} // namespace qv
