// The program main window's bars, built on any form for the toolbar tests and menutrace: the four docks
// (`TopDock`, `BottomDock`, `LeftDock`, `RightDock`), the menu bar `MenuToolbar` (every menu, entry, separator,
// shortcut and radio group of the main window) on row 0 of the top dock, `StandardToolbar` on row 1 and
// `ViewToolbar` on row 2, with a small image list drawn in code.
//
// Every command entry reports its click through the callback given (its component name); submenus report their
// OnPopup the same way with a "popup " prefix. The form owns the docks, toolbars and image list; the toolbars own
// their items. User-interface thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/canvas/image_list.h"
#include "platform/forms/forms.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/toolbar.h"

namespace qv {

struct TMainWindowBars {
  TTBDock* TopDock = nullptr;
  TTBDock* BottomDock = nullptr;
  TTBDock* LeftDock = nullptr;
  TTBDock* RightDock = nullptr;
  TTBToolbar* MenuToolbar = nullptr;
  TTBToolbar* StandardToolbar = nullptr;
  TTBToolbar* ViewToolbar = nullptr;
  TImageList* Images = nullptr;
  // Every item by its component name.
  std::map<std::string, TTBCustomItem*> Items;

  TTBCustomItem& Item(const std::string& name) const { return *Items.at(name); }
};

// Builds the bars on `form` (shown or not); `report` hears "NAME" for each click and "popup NAME" for each submenu
// about to open.
TMainWindowBars BuildMainWindowBars(TCustomForm& form, std::function<void(const std::string&)> report);

} // namespace qv
