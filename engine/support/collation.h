// Collation of the engine's text under a table's language and sort identifiers: the collation map of a locale and its
// process-wide cache, and `TLanguageStringList`, a string list sorted and searched by a locale.
//
// A collation map lists the 256 byte values in the order in which the locale sorts single characters (accents
// ignored, case counting); language 0 gives the identity. A cursor copies its table's map to find the lowest and
// highest characters and a character's neighbours. Maps are built once per language and sort pair, under the cache's
// lock, and never change afterwards; the cache lives until the process ends and may be used from any thread.
//
// A `TLanguageStringList` has no lock: one user owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/sorting.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;
using TCharMap = std::array<std::uint8_t, 256>;

// The framework list's quicksort over the items (platform/rtl/sorting.h). The order it leaves among items that
// compare equal is part of its contract: collation maps depend on it.
template <class T, class Compare>
void QuickSortItems(std::span<T> items, Compare compare) {
  if (items.size() < 2) return;
  const auto at = [&](std::ptrdiff_t i) -> T& { return items[static_cast<std::size_t>(i)]; };
  qv::QuickSort(
      std::ptrdiff_t{0}, static_cast<std::ptrdiff_t>(items.size()) - 1,
      [&](std::ptrdiff_t i, std::ptrdiff_t p) { return compare(at(i), at(p)); },
      [&](std::ptrdiff_t i, std::ptrdiff_t j) { std::swap(at(i), at(j)); });
}

// One character under a locale: the element sorted to build a collation map.
struct TLanguageSortItem {
  std::uint16_t LanguageID;
  std::uint16_t SortID;
  char Character;
};

// The two items' characters under the first item's locale, accents ignored: -1, 0 or 1.
int CompareLanguageChars(const TLanguageSortItem& first, const TLanguageSortItem& second);

class TLanguageCharMapsList {
public:
  // Copies the pair's map into `map`, building and caching it on first request.
  void GetCharMap(std::uint16_t languageID, std::uint16_t sortID, TCharMap& map);
  // Builds the pair's map without the cache.
  static void BuildCharMap(std::uint16_t languageID, std::uint16_t sortID, TCharMap& map);
  void FreeAllCharMaps();

private:
  struct Entry {
    std::uint16_t LanguageID;
    std::uint16_t SortID;
    TCharMap Map;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The process-wide cache.
TLanguageCharMapsList& LanguageCharMaps();
void GetLanguageCharMap(std::uint16_t languageID, std::uint16_t sortID, TCharMap& map);

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A string list whose order and searches follow a locale with case ignored. Each entry carries a pointer-sized
// object value. When sorted, `Add` inserts at the place `Find` gives and handles equal entries by `Duplicates`.
class TLanguageStringList {
public:
  TLanguageStringList(std::uint16_t languageID, std::uint16_t sortID);

  std::uint16_t LanguageID() const { return languageID_; }
  std::uint16_t SortID() const { return sortID_; }
  int Count() const { return static_cast<int>(items_.size()); }
  const String& Strings(int index) const;
  std::uintptr_t Objects(int index) const;
  void SetObject(int index, std::uintptr_t object);

  bool Sorted() const { return sorted_; }
  // Switching sorting on sorts the list.
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

  // The index of the new entry, or of the equal entry already there when duplicates are ignored. Raises EListError
  // for a duplicate when duplicates are errors.
  int Add(const String& text, std::uintptr_t object = 0);
  void Delete(int index);
  void Clear() { items_.clear(); }
  // The index of an entry equal to `text`, or -1.
  int IndexOf(std::string_view text) const;

  // Halving search of a sorted list; `index` receives the entry found or the insertion point. With duplicates
  // accepted it is the first of the equal entries.
  bool Find(std::string_view key, int& index) const;
  // As Find; an entry ending in "*" matches every key that begins with the entry's text before the "*".
  bool FindUsingPartials(std::string_view key, int& index) const;
  // As Find over the first `length` characters, starting the search at `index` instead of 0; `index` receives the
  // first matching entry at or after it.
  bool FindPartial(std::string_view key, int& index, std::uint16_t length) const;
  // Sorts the list by the locale (nothing when it is kept sorted already).
  void Sort();

private:
  struct Item {
    String Text;
    std::uintptr_t Object;
  };
  int Compare(std::string_view entry, std::string_view key, std::size_t length) const;
  template <class LengthOf>
  bool Search(std::string_view key, int& index, int low, bool firstOfEqual, LengthOf lengthOf) const;
  void CheckIndex(int index) const;

  std::uint16_t languageID_;
  std::uint16_t sortID_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  std::vector<Item> items_;
};

} // namespace novrix
