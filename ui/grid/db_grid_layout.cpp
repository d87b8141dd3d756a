// The data grid's stored column layout: the settings-file and registry forms, and applying a stored layout.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/config/inifile.h"
#include "platform/config/registry.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/exception_handler.h"
#include "ui/grid/db_grid.h"

namespace qv {

namespace {

// These names are shared by the settings file and the registry. After renaming one, layouts
// already stored are no longer found under it, and the column keeps its current value.
constexpr const char* kShowGroupPanel = "ShowGroupPanel";
constexpr const char* kVisible = "Visible";
constexpr const char* kIndex = "Index";
constexpr const char* kGroupIndex = "GroupIndex";
constexpr const char* kWidth = "Width";
constexpr const char* kSorted = "Sorted";

// The number itself is stored, so the order of the enumerators is part of the stored format.
int SortOrdinal(TdiTreeListColumnSort sort) { return static_cast<int>(sort); }

// Maps instead of casting, so a stored number outside the known ones, such as 7, gives an unsorted
// column.
TdiTreeListColumnSort SortFromOrdinal(int value) {
  switch (value) {
    case 1: return TdiTreeListColumnSort::csDown;
    case 2: return TdiTreeListColumnSort::csUp;
    default: return TdiTreeListColumnSort::csNone;
  }
}

// Whether the section belongs to the grid: the prefix itself or "<prefix>\<anything>", without case.
bool OwnSection(const String& section, const String& prefix) {
  if (AnsiSameText(section, prefix)) return true;
  const std::string_view name(section);
  // The separator test keeps neighbours apart: for the prefix "Form_Grid", "Form_Grid\Name"
  // belongs to the grid but "Form_Grid2" does not. The length test comes first, so the index stays
  // inside the name.
  return name.size() > prefix.size() && name[prefix.size()] == '\\' &&
         AnsiSameText(name.substr(0, prefix.size()), prefix);
}

// The key path from the root, whether or not the caller began it with "\".
String RootedKey(const String& path) {
  // Strips however many backslashes lead, then puts one back: "App\Grid" and "\\App\Grid" both
  // give "\App\Grid", and an empty path gives the root "\".
  std::string_view rest(path);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  return "\\" + String(rest);
}

// The registry's integer value, or the default when missing or of another type.
int ReadRegistryInteger(TRegistry& registry, const String& key, const char* name, int defaultValue) {
  // The key is opened for each value because ApplyLayout asks for the grid's own value and then
  // for those of one column after another, each under a different key.
  if (!registry.OpenKeyReadOnly(key)) return defaultValue;
  if (!registry.ValueExists(name) || registry.GetDataType(name) != TRegDataType::rdInteger) return defaultValue;
  return registry.ReadInteger(name);
}

} // namespace

String TCustomDiVOVora::LayoutSectionPrefix() const {
  // A grid without a parent gets a prefix starting with "_". Renaming the grid or its parent
  // changes the prefix, and the layout saved before is no longer found.
  return (Parent() != nullptr ? Parent()->Name() : String()) + "_" + Name();
}

void TCustomDiVOVora::SaveToIniFile(const String& fileName) {
  TIniFile ini(fileName);
  const String prefix = LayoutSectionPrefix();
  TIniUpdate update(ini);
  for (const String& section : ini.ReadSections()) {
    // Old sections go first, so columns that have since been removed or renamed leave nothing
    // behind.
    if (OwnSection(section, prefix)) ini.EraseSection(section);
  }
  ini.WriteBool(prefix, kShowGroupPanel, ShowGroupPanel());
  for (int i = 0; i < GetColumnsCount(); ++i) {
    const TdiDBTreeListColumn& column = *GetColumn(i);
    // The name is the only link between a section and its column, so an unnamed column cannot be
    // stored.
    if (column.Name().empty()) continue;
    const String section = prefix + "\\" + column.Name();
    ini.WriteBool(section, kVisible, column.GetVisible());
    ini.WriteInteger(section, kIndex, column.GetIndex());
    ini.WriteInteger(section, kGroupIndex, column.GroupIndex());
    ini.WriteInteger(section, kWidth, column.GetWidth());
    ini.WriteInteger(section, kSorted, SortOrdinal(column.Sorted()));
  }
  // Reached only when all the writes above went through; an exception on the way skips it.
  update.Commit();
}

void TCustomDiVOVora::LoadFromIniFile(const String& fileName) {
  const TIniFile ini(fileName);
  const String prefix = LayoutSectionPrefix();
  ApplyLayout([&](const String& column, const char* key, int defaultValue) {
    // An empty column name stands for the grid itself. Visible and ShowGroupPanel are written as
    // booleans but read as integers, which works because WriteBool stores 0 or 1.
    return ini.ReadInteger(column.empty() ? prefix : prefix + "\\" + column, key, defaultValue);
  });
}

void TCustomDiVOVora::SaveToRegistry(const String& path) {
  const String key = RootedKey(path);
  // Everything is collected first and handed over in a single call, so an exception while reading
  // the columns leaves the registry untouched.
  std::vector<TRegIntegerWrite> writes{{key, kShowGroupPanel, ShowGroupPanel() ? 1 : 0}};
  for (int i = 0; i < GetColumnsCount(); ++i) {
    const TdiDBTreeListColumn& column = *GetColumn(i);
    if (column.Name().empty()) continue;
    const String subkey = key + "\\" + column.Name();
    for (const auto& [name, value] : {std::pair{kVisible, column.GetVisible() ? 1 : 0},
                                      std::pair{kIndex, column.GetIndex()},
                                      std::pair{kGroupIndex, column.GroupIndex()},
                                      std::pair{kWidth, column.GetWidth()},
                                      std::pair{kSorted, SortOrdinal(column.Sorted())}}) {
      writes.push_back({subkey, name, value});
    }
  }
  TRegistry().WriteIntegers(writes);
}

void TCustomDiVOVora::LoadFromRegistry(const String& path) {
  TRegistry registry;
  const String key = RootedKey(path);
  // Without a stored key the grid is not touched at all, not even by the update and grouping
  // brackets.
  if (!registry.KeyExists(key)) return;
  ApplyLayout([&](const String& column, const char* name, int defaultValue) {
    return ReadRegistryInteger(registry, column.empty() ? key : key + "\\" + column, name, defaultValue);
  });
}

// Each read passes the current value as its default, so a partial or missing layout changes only
// what it holds.
void TCustomDiVOVora::ApplyLayout(const LayoutReader& read) {
  UpdateGuard update(*this);
  // Declared after the update guard and so ended before it: the grouping is finished while updates
  // are still held.
  GroupingBracket grouping(*this);
  SetShowGroupPanel(read(String(), kShowGroupPanel, ShowGroupPanel() ? 1 : 0) != 0);
  std::vector<TdiDBTreeListColumn*> columns;
  // The pointers are copied first, so the setters below cannot make the walk skip a column or meet
  // one twice.
  for (int i = 0; i < GetColumnsCount(); ++i) columns.push_back(GetColumn(i));
  std::vector<std::pair<int, TdiDBTreeListColumn*>> order;
  for (TdiDBTreeListColumn* column : columns) {
    const String& name = column->Name();
    if (name.empty()) {
      // Unnamed columns have nothing stored and compete with their present index.
      order.emplace_back(column->GetIndex(), column);
      continue;
    }
    column->SetVisible(read(name, kVisible, column->GetVisible() ? 1 : 0) != 0);
    column->SetGroupIndex(read(name, kGroupIndex, column->GroupIndex()));
    column->SetWidth(read(name, kWidth, column->GetWidth()));
    column->SetSorted(SortFromOrdinal(read(name, kSorted, SortOrdinal(column->Sorted()))));
    // Positions are only collected here; moving columns now would change the indexes that later
    // columns use as defaults.
    order.emplace_back(read(name, kIndex, column->GetIndex()), column);
  }
  // Equal indexes keep the present order: A, B and C stored as 2, 0 and 2 come out as B, A, C and
  // get 0, 1 and 2.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < order.size(); ++i) order[i].second->SetIndex(static_cast<int>(i));
}

void TCustomDiVOVora::StoreLayout() noexcept {
  // The flag is set before saving, so a failed save is not tried again. In the designer the test
  // ends early and the flag stays clear.
  if (Designing() || std::exchange(layoutStored_, true)) return;
  try {
    if (HasOption(TdiVOVoraOption::egoStoreToRegistry) && !RegistryPath().empty()) SaveToRegistry(RegistryPath());
  } catch (...) {
    // An exception leaving a noexcept method would end the program, so it is reported here. The
    // separate try blocks let the settings file be written even when the registry fails.
    HandleException(std::current_exception());
  }
  try {
    if (HasOption(TdiVOVoraOption::egoStoreToIniFile) && !IniFileName().empty()) SaveToIniFile(IniFileName());
  } catch (...) {
    HandleException(std::current_exception());
  }
}

} // namespace qv
