// Saved positions of a form's dockable windows: where each is docked (dock, row, position) or floating (screen
// position, and for toolbars the floating width), whether it is visible and which dock it returns to.
//
// The store is one section per window, named by the window's Name (after an optional prefix), holding in this
// order: "Rev" 2000, "Visible" (1 or 0), "DockedTo" ("+" floating, the dock's name, or "" for a dock that forbids
// dragging), "LastDock", "DockRow", "DockPos", "FloatLeft", "FloatTop", then the window's own keys (a toolbar's
// "FloatRightX"). A section whose "Rev" is not 2000 is ignored; windows neither docked nor floating are not
// written. The settings file holds these sections beside its own (docs/settings-file.md); the registry variant keeps
// one subkey per window under a base key.
//
// Values read back are clamped before use (row 0 .. the number of dockable windows, position -8 .. 32767, floating
// corner within the virtual screen grown by 32767 on each side), and a floating window wholly off every work area
// comes back onto the nearest one, so a hand-edited file can neither hang the layout nor overflow it. While loading,
// every dock of the owner stays in an update bracket, closed in reverse order also when loading fails.
//
// Errors: a window without a name raises Exception (STBToolwinNameNotSet) when saving and when loading; a window
// docked in a draggable dock without a name raises Exception (STBToolwinDockedToNameNotSet) when saving; errors of
// the store pass through. User-interface thread only.
#pragma once

#include "platform/config/registry_store.h"
#include "platform/rtl/components.h"
#include "platform/rtl/string_type.h"
#include "ui/toolbar/dock.h"

namespace qv {

inline constexpr int kPositionDataRev = 2000;

// The first dock owned by `owner` whose name equals `name` without regard to case.
TTBDock* FindDockByName(const TComponent& owner, const String& name);

void TBCustomSavePositions(const TComponent& owner, const TTBWritePositionData& data);
void TBCustomLoadPositions(const TComponent& owner, const TTBReadPositionData& data);

// The settings file `fileName`, sections named `sectionNamePrefix` + the window's name.
void TBIniSavePositions(const TComponent& owner, const String& fileName, const String& sectionNamePrefix);
void TBIniLoadPositions(const TComponent& owner, const String& fileName, const String& sectionNamePrefix);

// The registry under `rootKey`: one subkey of `baseRegistryKey` per window.
void TBRegSavePositions(const TComponent& owner, HKEY rootKey, const String& baseRegistryKey);
void TBRegLoadPositions(const TComponent& owner, HKEY rootKey, const String& baseRegistryKey);

} // namespace qv
