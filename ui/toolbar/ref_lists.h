// Lists of object references kept by the framework's items, views and docks: add without duplicates (at the end
// or the front), remove, and sort with a three-way comparison. An empty list stands for "no list". Header only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/rtl/sorting.h"

namespace qv {

// Appends `item` unless present; answers whether it was added.
template <class T>
bool AddToList(std::vector<T*>& list, T* item) {
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

// Inserts `item` at the front unless present; answers whether it was added.
template <class T>
bool AddToFrontOfList(std::vector<T*>& list, T* item) {
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.insert(list.begin(), item);
  return true;
}

template <class T>
void RemoveFromList(std::vector<T*>& list, const T* item) {
  std::erase(list, item);
  if (list.empty()) list.shrink_to_fit();
}

// Sorts in place by `compare(a, b)` (negative, zero or positive); equal entries keep no particular order.
template <class T, class Compare>
void ListSortEx(std::vector<T*>& list, const Compare& compare) {
  if (list.size() < 2) return;
  QuickSort(std::ptrdiff_t{0}, static_cast<std::ptrdiff_t>(list.size()) - 1,
            [&](std::ptrdiff_t a, std::ptrdiff_t b) { return compare(list[a], list[b]); },
            [&](std::ptrdiff_t a, std::ptrdiff_t b) { std::swap(list[a], list[b]); });
}

} // namespace qv
