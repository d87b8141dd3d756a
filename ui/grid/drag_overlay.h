// A picture that floats over the screen while a column or a node is dragged: the insertion arrows of a column drag
// and the dragged header cell or rows.
//
// Each overlay is a top-level popup window of its own, shaped to the picture's opaque pixels, above every other
// window, never activated and never hit by the mouse (the window under it gets the mouse), so that showing, moving
// and hiding it never disturbs the drag it follows and hiding it uncovers what was under it. The overlay owns its
// window and its copy of the picture; the window goes with the overlay.
//
// Threads: the user-interface thread only.
#pragma once

#include <memory>

#include "platform/canvas/graphics.h"
#include "platform/winsys/messages.h"

namespace qv {

class TDragOverlay {
public:
  // Pixels of `picture` in `transparent` are left out of the window.
  TDragOverlay(const TBitmap& picture, TColor transparent);
  ~TDragOverlay();
  TDragOverlay(const TDragOverlay&) = delete;
  TDragOverlay& operator=(const TDragOverlay&) = delete;

  // Shows the picture with its top-left corner at the screen point, without activating it.
  void ShowAt(TPoint screenPoint);
  void Hide();
  bool Visible() const;
  HWND Handle() const { return window_; }

private:
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  TBitmap picture_;
  HWND window_ = nullptr;
};

} // namespace qv
