// The memory budget that the caches of the table files (records, index pages, BLOB blocks) of every session of the
// process share beyond the floors their tables' session settings give (MaxTable*BufferSize and *Count).
//
// A cache first fills its floor; beyond it, up to its count limit (MaxTableDataBufferCount,
// MaxTableBlobBufferCount, 8192 pages an index), it grows only by a share taken from the process-wide budget, while all
// shares together stay within the limit of the growing table's session (TStorageSettings::CacheMemoryBudget; the
// sessions of one process normally share the default). When the budget is spent, a cache makes room among its own
// entries instead. A share goes back to the budget as its cache shrinks and when the cache goes, so the memory the
// caches hold stays within the floors, the budget and what a transaction in progress must keep (its modified
// entries, which are never evicted). The budget is thread-safe; a share belongs to its cache's thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace novrix {

class TCacheBudget {
public:
  // The process's budget; outlives every static destructor.
  static TCacheBudget& Instance();

  // Takes `bytes` when all shares together then stay within `limit`.
  bool Take(std::size_t bytes, std::size_t limit);
  void Give(std::size_t bytes);
  // The bytes all shares hold.
  std::size_t Used() const { return used_.load(std::memory_order_relaxed); }

private:
  std::atomic<std::size_t> used_{0};
};

// What one cache took from the budget.
class TBudgetShare {
public:
  TBudgetShare() = default;
  ~TBudgetShare() { GiveBack(held_); }
  TBudgetShare(const TBudgetShare&) = delete;
  TBudgetShare& operator=(const TBudgetShare&) = delete;

  bool Grow(std::size_t bytes, std::size_t limit) {
    if (!TCacheBudget::Instance().Take(bytes, limit)) return false;
    held_ += bytes;
    return true;
  }
  // The entries a cache of `size` entries keeps at an adjustment: its floor and what the share pays for, or all of
  // them (what a transaction made room for) while `countLimit` and the budget's `limit` have room for the rest.
  std::size_t KeptEntries(std::size_t size, std::size_t floor, std::size_t countLimit, std::size_t entryBytes,
                          std::size_t limit) {
    const std::size_t target = floor + held_ / entryBytes;
    if (size > target && size <= countLimit && Grow((size - target) * entryBytes, limit)) return size;
    return target;
  }
  // Gives back up to `bytes` of the share.
  void GiveBack(std::size_t bytes);
  std::size_t Held() const { return held_; }

private:
  std::size_t held_ = 0;
};

} // namespace novrix
