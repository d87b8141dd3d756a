/*
 * Orders single bytes and strings by a locale through the platform's comparison calls. Character
 * maps come from one process-wide cache that looks a language and sort pair up under its mutex and
 * builds the map on a miss. The string list sends both sorting and searching through one Compare,
 * so stored order and search order agree. Its halving searches depend on that: the list must be
 * sorted before they are called.
 */
#include "engine/support/collation.h"

#include <string>

#include "platform/os/os_locale.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

using qv::OSCompareCharNoAccent;
using qv::OSCompareStrings;

int CompareLanguageChars(const TLanguageSortItem& first, const TLanguageSortItem& second) {
  return OSCompareCharNoAccent(first.LanguageID, first.SortID, first.Character, second.Character);
}

// Position k of the map receives the byte that sorts k-th. The items start in byte order, which is
// already the answer for language 0: map[65] is 65. Characters that compare equal end up where the
// steps of QuickSortItems leave them, so another algorithm could change the map.
void TLanguageCharMapsList::BuildCharMap(std::uint16_t languageID, std::uint16_t sortID, TCharMap& map) {
  std::array<TLanguageSortItem, 256> items{};
  for (std::size_t k = 0; k < items.size(); ++k) items[k] = {languageID, sortID, static_cast<char>(k)};
  if (languageID != 0) QuickSortItems(std::span<TLanguageSortItem>(items), CompareLanguageChars);
  for (std::size_t k = 0; k < items.size(); ++k) map[k] = static_cast<std::uint8_t>(items[k].Character);
}

// The lock covers the build as well as the lookup, so two threads asking for a new pair cannot
// both add it.
void TLanguageCharMapsList::GetCharMap(std::uint16_t languageID, std::uint16_t sortID, TCharMap& map) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.LanguageID == languageID && entry.SortID == sortID) {
      map = entry.Map;
      return;
    }
  }
  BuildCharMap(languageID, sortID, map);
  entries_.push_back({languageID, sortID, map});
}

void TLanguageCharMapsList::FreeAllCharMaps() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// Never destroyed: the engine may stop from another static object's destructor at exit, whichever goes first.
TLanguageCharMapsList& LanguageCharMaps() {
  static TLanguageCharMapsList& maps = *new TLanguageCharMapsList;
  return maps;
}

void GetLanguageCharMap(std::uint16_t languageID, std::uint16_t sortID, TCharMap& map) {
  LanguageCharMaps().GetCharMap(languageID, sortID, map);
}

TLanguageStringList::TLanguageStringList(std::uint16_t languageID, std::uint16_t sortID)
    : languageID_(languageID), sortID_(sortID) {}

void TLanguageStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw qv::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const String& TLanguageStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].Text;
}

std::uintptr_t TLanguageStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].Object;
}

void TLanguageStringList::SetObject(int index, std::uintptr_t object) {
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].Object = object;
}

// Sort returns at once when sorted_ is true, so the flag may be set only after sorting.
void TLanguageStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

// An unsorted list appends, as index starts at Count(). In a sorted one Find replaces index even
// when it finds nothing. Adding "b" to "a", "B", "c" finds 1: dupIgnore returns 1, dupAccept
// inserts ahead of "B".
int TLanguageStringList::Add(const String& text, std::uintptr_t object) {
  int index = Count();
  if (sorted_ && Find(text, index)) {
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError) throw qv::EListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, Item{text, object});
  return index;
}

void TLanguageStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

int TLanguageStringList::IndexOf(std::string_view text) const {
  int index = 0;
  if (sorted_) return Find(text, index) ? index : -1;
  for (int i = 0; i < Count(); ++i)
    if (Compare(items_[static_cast<std::size_t>(i)].Text, text, 0) == 0) return i;
  return -1;
}

int TLanguageStringList::Compare(std::string_view entry, std::string_view key, std::size_t length) const {
  return OSCompareStrings(languageID_, sortID_, entry, key, length, true);
}

// The length is asked for each entry probed, so entries may match on prefixes of different
// lengths; 0 compares whole texts.
template <class LengthOf>
bool TLanguageStringList::Search(std::string_view key, int& index, int low, bool firstOfEqual,
                                 LengthOf lengthOf) const {
  return qv::HalvingSearch(
      low, Count() - 1, firstOfEqual,
      [&](int i) {
        const String& entry = items_[static_cast<std::size_t>(i)].Text;
        return Compare(entry, key, lengthOf(entry));
      },
      index);
}

bool TLanguageStringList::Find(std::string_view key, int& index) const {
  return Search(key, index, 0, duplicates_ == TDuplicates::dupAccept, [](const String&) { return std::size_t{0}; });
}

// The entry "AB*" gives length 2, so the key "ABC" matches it on "AB".
bool TLanguageStringList::FindUsingPartials(std::string_view key, int& index) const {
  return Search(key, index, 0, duplicates_ == TDuplicates::dupAccept, [](const String& entry) {
    return !entry.empty() && entry.back() == '*' ? entry.size() - 1 : std::size_t{0};
  });
}

bool TLanguageStringList::FindPartial(std::string_view key, int& index, std::uint16_t length) const {
  // Several entries may share the prefix however the list treats duplicates: the search lands on the first of them.
  return Search(key, index, std::max(index, 0), true, [length](const String&) { return std::size_t{length}; });
}

// This leaves sorted_ alone: after a direct call Add still appends and IndexOf still scans from
// the start.
void TLanguageStringList::Sort() {
  if (sorted_) return;
  QuickSortItems(std::span<Item>(items_),
                 [this](const Item& a, const Item& b) { return Compare(a.Text, b.Text, 0); });
}

} // namespace novrix
