// Saving and loading dockable windows' positions, and the settings-file and registry stores.

#include "ui/toolbar/positions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/config/inifile.h"
#include "platform/config/registry.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/screen.h"
#include "ui/toolbar/strings.h"

namespace qv {

namespace {

// How far beyond the virtual screen a saved floating corner may lie, and the largest saved position.
constexpr int kPositionLimit = 32767;
// A saved dock position below this is raised to it: -20 reads back as -8, while -5 is kept.
constexpr int kLowestDockPos = -8;

// Collects the components directly owned by `owner` that are a T, in component order. The vector
// is a snapshot of pointers it does not own, so callers can loop over it without going back to the
// component list.
template <typename T>
std::vector<T*> OwnedOf(const TComponent& owner) {
  std::vector<T*> list;
  for (int i = 0; i < owner.ComponentCount(); ++i)
    if (auto* component = dynamic_cast<T*>(owner.Components(i))) list.push_back(component);
  return list;
}

// Limits a stored value in 64 bits, so that a screen edge plus or minus kPositionLimit cannot
// overflow before the comparison. std::clamp is undefined for reversed bounds, so a `high` below
// `low` is raised to `low` and the result is then `low`.
int Clamp(std::int64_t value, std::int64_t low, std::int64_t high) {
  return static_cast<int>(std::clamp(value, low, std::max(low, high)));
}

// The name is the key of the window's section, so windows without one would all share a single
// section.
void CheckName(const TTBCustomDockableWindow& window) {
  if (window.Name().empty()) throw Exception(STBToolwinNameNotSet.Text);
}

// Applies one window's section; a null `dock` means that the window floats. LoadAll has already
// checked the name, the revision and the dock before calling this.
void ReadDockableWindowPosition(const TComponent& owner, TTBCustomDockableWindow& window, TTBDock* dock,
                                const TTBReadPositionData& data, int windowCount) {
  const String& name = window.Name();
  // The current row is the default, so a missing key keeps it. With three dockable windows a
  // stored row of 99 becomes 3.
  window.SetDockRow(Clamp(data.ReadIntProc(name, "DockRow", window.DockRow()), 0, windowCount));
  window.SetDockPos(Clamp(data.ReadIntProc(name, "DockPos", window.DockPos()), kLowestDockPos, kPositionLimit));
  const TRect screen = VirtualScreenRect();
  // On a virtual screen spanning 0 to 1920 horizontally, FloatLeft is kept between -32767 and
  // 34687. A missing key gives 0.
  const TPoint floatPos{
      Clamp(data.ReadIntProc(name, "FloatLeft", 0), std::int64_t{screen.Left} - kPositionLimit,
            std::int64_t{screen.Right} + kPositionLimit),
      Clamp(data.ReadIntProc(name, "FloatTop", 0), std::int64_t{screen.Top} - kPositionLimit,
            std::int64_t{screen.Bottom} + kPositionLimit)};
  window.ReadPositionData(data);
  window.SetFloatingPosition(floatPos);
  // The floating position is set for docked windows too, so the saved corner is restored whichever
  // branch follows.
  if (dock != nullptr) {
    window.SetCurrentDock(dock);
  } else {
    window.SetFloating(true);
    // Runs after the saved corner is set and the window floats, so it corrects the final place.
    window.MoveOnScreen(true);
    // Only a floating window restores its last dock, and a stored name that matches no dock leaves
    // the present one.
    if (window.UseLastDock()) {
      if (TTBDock* last = FindDockByName(owner, data.ReadStringProc(name, "LastDock", ""))) window.SetLastDock(last);
    }
  }
  window.Arrange();
  window.DoneReadingPositionData(data);
}

// Goes through the windows in component order and decides from Rev, Visible and DockedTo how much
// of each section to apply. `windowCount` includes windows whose sections are skipped, since it is
// the upper limit for rows.
void LoadAll(const TComponent& owner, const TTBReadPositionData& data) {
  const std::vector<TTBCustomDockableWindow*> windows = OwnedOf<TTBCustomDockableWindow>(owner);
  const int windowCount = static_cast<int>(windows.size());
  for (TTBCustomDockableWindow* window : windows) {
    CheckName(*window);
    const String& name = window->Name();
    // A missing section reads as revision 0, so its window keeps both its place and its
    // visibility.
    if (data.ReadIntProc(name, "Rev", 0) != kPositionDataRev) continue;
    // Visibility is applied before the dock is looked at, so it takes effect even when the
    // position is skipped below.
    window->SetVisible(data.ReadIntProc(name, "Visible", window->Visible() ? 1 : 0) != 0);
    const String dockedTo = data.ReadStringProc(name, "DockedTo", "");
    if (dockedTo.empty()) continue;
    if (dockedTo == "+") {
      ReadDockableWindowPosition(owner, *window, nullptr, data, windowCount);
      continue;
    }
    TTBDock* dock = FindDockByName(owner, dockedTo);
    // If the dock no longer exists or now forbids dragging, the window stays where it is.
    if (dock != nullptr && dock->AllowDrag()) ReadDockableWindowPosition(owner, *window, dock, data, windowCount);
  }
}

} // namespace

// Returns nullptr when no name matches; both callers in the loading path then leave the window's
// dock alone.
TTBDock* FindDockByName(const TComponent& owner, const String& name) {
  for (TTBDock* dock : OwnedOf<TTBDock>(owner))
    if (SameText(dock->Name(), name)) return dock;
  return nullptr;
}

// Writes window by window, so when an exception is thrown for a later one, the earlier windows
// have already gone to the store.
void TBCustomSavePositions(const TComponent& owner, const TTBWritePositionData& data) {
  for (TTBCustomDockableWindow* window : OwnedOf<TTBCustomDockableWindow>(owner)) {
    CheckName(*window);
    String dockedTo;
    if (window->Floating()) {
      dockedTo = "+";
    } else if (window->Docked()) {
      const TTBDock* dock = window->CurrentDock();
      // A dock that forbids dragging leaves `dockedTo` empty, which LoadAll reads as "do not
      // move"; its name is not needed then, so it is not checked.
      if (dock->AllowDrag()) {
        if (dock->Name().empty()) throw Exception(STBToolwinDockedToNameNotSet.Text);
        dockedTo = dock->Name();
      }
    } else {
      continue;
    }
    const String& name = window->Name();
    data.WriteIntProc(name, "Rev", kPositionDataRev);
    data.WriteIntProc(name, "Visible", window->Visible() ? 1 : 0);
    data.WriteStringProc(name, "DockedTo", dockedTo);
    data.WriteStringProc(name, "LastDock", window->LastDock() != nullptr ? window->LastDock()->Name() : String());
    data.WriteIntProc(name, "DockRow", window->DockRow());
    data.WriteIntProc(name, "DockPos", window->DockPos());
    data.WriteIntProc(name, "FloatLeft", window->FloatingPosition().X);
    data.WriteIntProc(name, "FloatTop", window->FloatingPosition().Y);
    window->WritePositionData(data);
  }
}

void TBCustomLoadPositions(const TComponent& owner, const TTBReadPositionData& data) {
  // The list is taken once, so the docks that get EndUpdate are exactly those that got
  // BeginUpdate.
  const std::vector<TTBDock*> docks = OwnedOf<TTBDock>(owner);
  for (TTBDock* dock : docks) dock->BeginUpdate();
  const auto endUpdates = [&docks] {
    for (auto it = docks.rbegin(); it != docks.rend(); ++it) (*it)->EndUpdate();
  };
  try {
    LoadAll(owner, data);
  } catch (...) {
    // The brackets are closed before the exception goes on to the caller.
    endUpdates();
    throw;
  }
  endUpdates();
}

void TBIniSavePositions(const TComponent& owner, const String& fileName, const String& sectionNamePrefix) {
  TIniFile ini(fileName);
  TTBWritePositionData data;
  // The callbacks capture the file and prefix by reference, which works because `data` is used
  // only within this function. Prefix "Main." and window "MenuToolbar" give the section
  // "Main.MenuToolbar".
  data.WriteIntProc = [&](const String& toolbar, const String& value, int v) {
    ini.WriteInteger(sectionNamePrefix + toolbar, value, v);
  };
  data.WriteStringProc = [&](const String& toolbar, const String& value, const String& v) {
    ini.WriteString(sectionNamePrefix + toolbar, value, v);
  };
  TBCustomSavePositions(owner, data);
}

void TBIniLoadPositions(const TComponent& owner, const String& fileName, const String& sectionNamePrefix) {
  TIniFile ini(fileName);
  TTBReadPositionData data;
  data.ReadIntProc = [&](const String& toolbar, const String& value, int defaultValue) {
    return ini.ReadInteger(sectionNamePrefix + toolbar, value, defaultValue);
  };
  data.ReadStringProc = [&](const String& toolbar, const String& value, const String& defaultValue) {
    return ini.ReadString(sectionNamePrefix + toolbar, value, defaultValue);
  };
  TBCustomLoadPositions(owner, data);
}

void TBRegSavePositions(const TComponent& owner, HKEY rootKey, const String& baseRegistryKey) {
  TRegistry registry;
  registry.SetRootKey(rootKey);
  // Each value opens its window's key anew. The leading backslash makes the path start at the root
  // key instead of the key opened by the previous call.
  const auto open = [&](const String& toolbar) {
    if (!registry.OpenKey("\\" + baseRegistryKey + "\\" + toolbar, true))
      throw Exception("Failed to create key " + baseRegistryKey + "\\" + toolbar);
  };
  TTBWritePositionData data;
  data.WriteIntProc = [&](const String& toolbar, const String& value, int v) {
    open(toolbar);
    registry.WriteInteger(value, v);
  };
  data.WriteStringProc = [&](const String& toolbar, const String& value, const String& v) {
    open(toolbar);
    registry.WriteString(value, v);
  };
  TBCustomSavePositions(owner, data);
}

void TBRegLoadPositions(const TComponent& owner, HKEY rootKey, const String& baseRegistryKey) {
  TRegistry registry;
  registry.SetRootKey(rootKey);
  // A missing key or value, or one of another type, reads as the default.
  const auto open = [&](const String& toolbar, const String& value) {
    return registry.OpenKeyReadOnly("\\" + baseRegistryKey + "\\" + toolbar) && registry.ValueExists(value);
  };
  TTBReadPositionData data;
  data.ReadIntProc = [&](const String& toolbar, const String& value, int defaultValue) {
    if (!open(toolbar, value)) return defaultValue;
    // The stored type selects the read method. A string "12" is read as 12, and text that is no
    // number gives the default.
    switch (registry.GetDataType(value)) {
    case TRegDataType::rdInteger: return registry.ReadInteger(value);
    case TRegDataType::rdString: return StrToIntDef(registry.ReadString(value), defaultValue);
    default: return defaultValue;
    }
  };
  data.ReadStringProc = [&](const String& toolbar, const String& value, const String& defaultValue) {
    if (!open(toolbar, value)) return defaultValue;
    switch (registry.GetDataType(value)) {
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString: return registry.ReadString(value);
    // A number stored where text is expected is turned into its decimal digits, so 5 reads as "5".
    case TRegDataType::rdInteger: return String(std::to_string(registry.ReadInteger(value)));
    default: return defaultValue;
    }
  };
  TBCustomLoadPositions(owner, data);
}

} // namespace qv
