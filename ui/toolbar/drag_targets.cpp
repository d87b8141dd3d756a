/*
 * Finds the docks a dragged window may go to and does the rectangle arithmetic that picks one. The
 * dock list is built first, and its order is the priority, since the drag loop takes the first
 * dock that is in reach and accepts. Row sizes then turn a position across that dock into a row.
 */
#include "ui/toolbar/drag_targets.h"

#include <algorithm>

#include "platform/forms/forms.h"
#include "platform/rtl/muldiv.h"
#include "ui/toolbar/dock_utils.h"

namespace qv {

namespace {

constexpr int kDockReach = 25;
constexpr int kDockGrowth = 3;

bool Listed(const std::vector<TTBDock*>& list, const TTBDock* dock) {
  return std::find(list.begin(), list.end(), dock) != list.end();
}

// Recurses depth first, docks before other children, and a dock adds itself after its contents, so
// nested docks outrank the one around them. The window's own subtree is skipped, so it cannot be
// docked inside itself.
void AddDocks(TTBCustomDockableWindow& window, TWinControl& control, std::vector<TTBDock*>& list) {
  if (&control == &window || window.ContainsControl(&control) || !control.Showing()) return;
  std::vector<TWinControl*> children;
  for (int i = 0; i < control.ControlCount(); ++i)
    if (auto* child = dynamic_cast<TWinControl*>(control.Controls(i))) children.push_back(child);
  for (TTBDockPosition position :
       {TTBDockPosition::dpTop, TTBDockPosition::dpBottom, TTBDockPosition::dpLeft, TTBDockPosition::dpRight}) {
    for (TWinControl* child : children)
      if (auto* dock = dynamic_cast<TTBDock*>(child); dock != nullptr && dock->Position() == position)
        AddDocks(window, *dock, list);
  }
  for (TWinControl* child : children)
    if (dynamic_cast<TTBDock*>(child) == nullptr) AddDocks(window, *child, list);
  if (auto* dock = dynamic_cast<TTBDock*>(&control); dock != nullptr && CanDockTo(window, *dock) && !Listed(list, dock))
    list.push_back(dock);
}

} // namespace

// Scales the grab point to the new size: with width 101, grab 50 of limit 200 and cursor at 300,
// left is 300 - 25 = 275.
TRect GetDockRect(TPoint size, TPoint pos, const TTBDragGrab& grab) {
  const int left = pos.X - MulDiv(size.X - 1, grab.Grab.X, grab.GrabLimit.X);
  const int top = pos.Y - MulDiv(size.Y - 1, grab.Grab.Y, grab.GrabLimit.Y);
  return {left, top, left + size.X, top + size.Y};
}

bool CheckIfCanDockTo(const TRect& dockScreenRect, bool leftRightDock, TPoint pos, const TTBDragGrab& grab,
                      const TRect& dockRect) {
  const TRect r = InflateRect(dockScreenRect, kDockGrowth, kDockGrowth);
  // Shares the reach between both sides by grab position: grabbed at 50 of 200, s is 6, giving 19
  // pixels on the left and 6 on the right.
  const int s = MulDiv(kDockReach, grab.Grab.X, grab.GrabLimit.X);
  if (pos.X < r.Left + s - kDockReach || pos.X >= r.Right + s) return false;
  if (leftRightDock && (pos.Y < r.Top || pos.Y >= r.Bottom)) return false;
  const int s2 = MulDiv(kDockReach, grab.Grab.Y, grab.GrabLimit.Y);
  if (pos.Y < r.Top + s2 - kDockReach || pos.Y >= r.Bottom + s2) return false;
  return !IntersectRect(r, dockRect).IsEmpty();
}

// For two plain rows of 40, p = 5 asks for a new row at 0, 20 joins row 0, and 35 asks for a new
// row at 1. With halves no row can be joined.
int GetRowOf(std::span<const TTBRowSize> rowSizes, int p, bool fullSizeWindow, bool& newRow) {
  newRow = false;
  int acc = 0;
  for (std::size_t i = 0; i < rowSizes.size(); ++i) {
    const int size = rowSizes[i].Size;
    if (size == 0) continue;
    const bool halves = fullSizeWindow || rowSizes[i].FullSize;
    const int t = halves ? size / 2 : size / 4;
    if (acc + t > p) {
      newRow = true;
      return static_cast<int>(i);
    }
    if (!halves && acc + size - t > p) return static_cast<int>(i);
    acc += size;
  }
  // Past the last row the index is one beyond the end and newRow stays false.
  return static_cast<int>(rowSizes.size());
}

std::vector<TTBRowSize> DockRowSizes(const TTBDock& dock) {
  std::vector<TTBRowSize> sizes;
  const int highest = dock.GetHighestRow(true);
  for (int row = 0; row <= highest; ++row) {
    TTBRowSize entry;
    entry.Size = dock.GetCurrentRowSize(row, entry.FullSize);
    sizes.push_back(entry);
  }
  return sizes;
}

bool CanDockTo(const TTBCustomDockableWindow& window, const TTBDock& dock) {
  return dock.AllowDrag() && window.DockableTo().Contains(dock.Position());
}

std::vector<TTBDock*> BuildDockList(TTBCustomDockableWindow& window) {
  std::vector<TTBDock*> list;
  // Listed first, the current dock wins where reaches overlap.
  if (TTBDock* current = window.CurrentDock(); current != nullptr && CanDockTo(window, *current))
    list.push_back(current);
  TCustomForm* own = TBGetToolWindowParentForm(&window);
  if (own != nullptr) AddDocks(window, *own, list);
  if (Screen == nullptr) return list;
  const std::vector<TCustomForm*>& dockForms = window.DockForms();
  for (int i = 0; i < Screen->FormCount(); ++i) {
    TCustomForm* form = Screen->Forms(i);
    if (form != own && std::find(dockForms.begin(), dockForms.end(), form) != dockForms.end())
      AddDocks(window, *form, list);
  }
  return list;
}

} // namespace qv
