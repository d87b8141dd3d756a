// The process-wide budget of the table files' caches.
#include "engine/storage/cache_budget.h"

#include <algorithm>

namespace novrix {

TCacheBudget& TCacheBudget::Instance() {
  static TCacheBudget& budget = *new TCacheBudget;
  return budget;
}

bool TCacheBudget::Take(std::size_t bytes, std::size_t limit) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Subtracting instead of adding keeps a huge `bytes` from wrapping around. With 90 used and a
    // limit of 100, 10 fit and 11 do not.
    if (used > limit || bytes > limit - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void TCacheBudget::Give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

void TBudgetShare::GiveBack(std::size_t bytes) {
  // Without the cap, a larger request would also take off bytes that other shares hold.
  bytes = std::min(bytes, held_);
  if (bytes == 0) return;
  held_ -= bytes;
  TCacheBudget::Instance().Give(bytes);
}

} // namespace novrix
