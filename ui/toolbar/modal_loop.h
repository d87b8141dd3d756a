// The menu loop: while a menu is open or a toolbar is driven from the keyboard, the framework reads the message
// queue itself. It holds the mouse capture on one window, hands keys, characters, mouse and wheel input to the view
// and viewer concerned, runs the view timers, keeps the application's hint and the cursor right, and stops as soon
// as the root view records how the menu ends, the capture goes to another window, a click lands outside the menus
// or WM_QUIT arrives (it is posted again for the loop outside). The chosen command never runs inside the loop: the
// caller carries out the root view's done action after the loop, its views and the capture are gone.
//
// Invariants: one handler per loop; MENUSTART and MENUEND are announced in pairs; when the loop has ended, also by
// an exception, the capture is released, the hint is empty, and no character typed during the loop is left for
// the window behind the menu. User-interface thread.
#pragma once

#include "platform/canvas/geometry.h"
#include "platform/winsys/messages.h"

namespace qv {

class TTBView;

// The mouse position (screen) the loop handled last; marked stale when a held button is let go, so that the next
// pass reads it afresh.
void MarkLastMousePosStale();

class TTBModalHandler {
public:
  // Takes the capture on `existingWindow`, or on a hidden window of its own when none is given; announces the
  // menu start.
  explicit TTBModalHandler(HWND existingWindow);
  // Releases the capture it still holds, announces the menu end and frees its own window.
  ~TTBModalHandler();
  TTBModalHandler(const TTBModalHandler&) = delete;
  TTBModalHandler& operator=(const TTBModalHandler&) = delete;

  HWND Window() const { return window_; }
  // Runs the loop with `rootView` as the root of the open menus until it ends; the root view's done action tells
  // how. `mouseDown`: the caller selected the pressed viewer; `executeSelected`: start by executing the selection.
  void RunModalLoop(TTBView& rootView, bool mouseDown, bool executeSelected, bool fromMSAA, bool trackRightButton);

private:
  HWND window_;
  bool createdWindow_ = false;
  bool menuStartSent_ = false;
};

} // namespace qv
