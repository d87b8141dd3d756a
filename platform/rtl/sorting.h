// The framework lists' quicksort and halving search over indexed entries, shared by the run-time library's lists
// and the engine's locale-sorted lists.
//
// Both work on index ranges through the caller's callbacks and own nothing. The quicksort's order among entries
// that compare equal is deterministic and relied on by callers (collation maps, sorted lists); it is not a stable
// sort. Its scans never leave the range, so a comparison that is not a consistent order can scramble the result
// but never reads or writes outside it. Pure templates: any thread, on data the caller guards.
#pragma once

namespace qv {

// Quicksort over the index range [l, r] (middle pivot, Hoare partition). `compare(i, p)` compares the entry at i
// with the pivot entry at p (negative, zero or positive); `exchange(i, j)` swaps two entries. The pivot is followed
// through exchanges so that it stays the same entry. The two parts of a partition are independent, so sorting the
// smaller one first (to bound the recursion depth) gives the same result as the classic left-then-right order.
// `Index` is a signed integer type.
template <class Index, class Compare, class Exchange>
void QuickSort(Index l, Index r, const Compare& compare, const Exchange& exchange) {
  while (true) {
    Index i = l;
    Index j = r;
    Index p = l + (r - l) / 2;
    do {
      while (i < r && compare(i, p) < 0) ++i;
      while (j > l && compare(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) exchange(i, j);
        if (p == i) {
          p = j;
        } else if (p == j) {
          p = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    const bool left = l < j;
    const bool right = i < r;
    if (left && right) {
      if (j - l < r - i) {
        QuickSort(l, j, compare, exchange);
        l = i;
      } else {
        QuickSort(i, r, compare, exchange);
        r = j;
      }
    } else if (left) {
      r = j;
    } else if (right) {
      l = i;
    } else {
      return;
    }
  }
}

// Halving search of the entries [low, high], sorted so that `compareToKey(i)` (the entry at i against the key:
// negative, zero or positive) does not decrease. True when an entry equals the key; `index` receives the first
// equal entry when `firstOfEqual`, otherwise the equal entry the search met first, or else the insertion point.
template <class CompareToKey>
bool HalvingSearch(int low, int high, bool firstOfEqual, const CompareToKey& compareToKey, int& index) {
  bool found = false;
  while (low <= high) {
    const int i = low + (high - low) / 2;
    const int c = compareToKey(i);
    if (c < 0) {
      low = i + 1;
    } else {
      high = i - 1;
      if (c == 0) {
        found = true;
        if (!firstOfEqual) low = i;
      }
    }
  }
  index = low;
  return found;
}

} // namespace qv
