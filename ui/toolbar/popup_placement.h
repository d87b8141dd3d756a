// Where a popup of the toolbar framework goes on the screen: a pure function of the rectangle it comes from, the
// monitor, its size and how it was opened. It keeps the popup on the monitor, opens drop-downs upward when they do
// not fit below, moves them off the entry they came from, cascades submenus to the right (or, once one had to go
// left, keeps its submenus going left until the left does not fit), and names the directions it slides open in.
#pragma once

#include <functional>

#include "platform/canvas/geometry.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/popup_animation.h"

namespace qv {

struct TTBPopupPlacement {
  // R: the entry the popup comes from (screen), or the empty rectangle at the popup point; M: the monitor.
  TRect source;
  TRect monitor;
  // The popup window's width and height after its view has laid itself out.
  TPoint size;
  bool hasParentView = false;
  bool parentVertical = false;
  // Beside the entry (a submenu of a menu) rather than below it.
  bool submenu = false;
  // A toolbar's chevron popup, and whether that toolbar is vertical.
  bool chevron = false;
  bool chevronVertical = false;
  // The parent popup went left: its submenus prefer the left too.
  bool opposite = false;
  // The system's menu drop alignment is right.
  bool dropRight = false;
  TPoint popupPoint;
  TTBPopupAlignment alignment = TTBPopupAlignment::tbpaLeft;
  // How many of the parent view's shown entries the popup would cover wholly with its corner at the point (0 when
  // not given).
  std::function<int(TPoint corner)> covered;
};

struct TTBPopupPosition {
  TPoint corner;
  TTBAnimationDirections directions;
  // The popup opened to the left of its entry: its own submenus prefer the left.
  bool oppositePopup = false;
};

TTBPopupPosition PlacePopup(const TTBPopupPlacement& placement);

} // namespace qv
