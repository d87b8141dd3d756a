// Where a dragged dockable window may go: the docks it searches, in order, and the geometry that decides whether
// the cursor reaches a dock, where the window's outline lies, and which row of the dock a drop lands in.
//
// A drag grabs the window at `Grab` (relative to its outer top-left corner); `GrabLimit` is its outer width - 1 and
// height - 1. The outline keeps the grab point's relative place whatever size the window takes at a target, and a
// dock is reached 25 pixels before its edge for a window grabbed at its near end and 25 pixels past it for one
// grabbed at its far end. The mapping goes through `MulDiv`, so a one-pixel window (a zero limit) scales to -1
// instead of dividing by zero. Plain functions of their arguments except `BuildDockList`, which reads the forms and
// their controls (user-interface thread).
#pragma once

#include <span>
#include <vector>

#include "platform/canvas/geometry.h"
#include "ui/toolbar/dock.h"

namespace qv {

struct TTBDragGrab {
  TPoint Grab;
  TPoint GrabLimit;
};

// One effective row of a dock as a drop sees it: its thickness and whether a full-size window holds it.
struct TTBRowSize {
  int Size = 0;
  bool FullSize = false;
};

// The outline of a window of `size` whose grab point is at the cursor `pos`.
TRect GetDockRect(TPoint size, TPoint pos, const TTBDragGrab& grab);

// Whether the cursor `pos` reaches the dock whose window rectangle is `dockScreenRect` with the outline `dockRect`
// the window would have there.
bool CheckIfCanDockTo(const TRect& dockScreenRect, bool leftRightDock, TPoint pos, const TTBDragGrab& grab,
                      const TRect& dockRect);

// The row a drop at `p` (across the rows, from the dock's inner edge) lands in; `newRow` tells whether a new row is
// inserted before it. Past the last row: the row count, not new.
int GetRowOf(std::span<const TTBRowSize> rowSizes, int p, bool fullSizeWindow, bool& newRow);

// The row sizes of `dock`, rows 0 to its highest effective row.
std::vector<TTBRowSize> DockRowSizes(const TTBDock& dock);

// Whether `window` may be dropped on `dock`: the dock allows dragging and its position is one the window docks to.
bool CanDockTo(const TTBCustomDockableWindow& window, const TTBDock& dock);

// The docks `window` may be dropped on, in search order: its current dock first, then the docks of its form and
// then of its `DockForms` (in the screen's form order); within a control, child docks by position (top, bottom,
// left, right) before other windowed children, the control itself last. The window and hidden controls are skipped.
std::vector<TTBDock*> BuildDockList(TTBCustomDockableWindow& window);

} // namespace qv
