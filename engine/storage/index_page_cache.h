// The page cache of one index file: per index slot, the cached pages in a list sorted by page number (lookup,
// ordered flushing) and in a most-recently-used list (eviction), with pages recycled through a pool.
//
// The cache belongs to its TIndexFile and owns its pages. A page handed out by GetPage is in use until PutPage;
// pages in use or modified are never evicted, and victims come from the chain's least recently used end in O(1)
// amortised (lru_chain.h). Each slot keeps at most the limit the session settings give (its floor) and the pages
// it took from the process's cache budget (cache_budget.h), but a full slot grows by 4 when nothing can be evicted (inside a transaction, where nothing is flushed to make
// room, unless the table gathers its writes: then the pages of its ordinary indexes go there, data_table.h). While
// those writes spill beyond memory, an ordinary index takes at most a 64th of the budget until it has to read
// its own pages back (index_page_cache.cpp). Page numbers within a slot's list are unique. One thread at a time, as
// for its table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/cache_budget.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/index_header.h"
#include "engine/storage/lru_chain.h"
#include "engine/storage/page.h"

namespace novrix {

class TIndexFile;

class TIndexPageCache {
public:
  explicit TIndexPageCache(TIndexFile& file);
  ~TIndexPageCache();
  TIndexPageCache(const TIndexPageCache&) = delete;
  TIndexPageCache& operator=(const TIndexPageCache&) = delete;

  // Page n of the slot's index, in use until PutPage; false, with no page, when a page had to be read and the
  // cursor's read lock found the table changed. `free` marks a page taken from a free chain (entries not decoded).
  bool GetPage(TCursorLink& cursor, std::uint8_t slot, std::uint32_t n, bool free, TPage*& page);
  void PutPage(TPage* page);

  // Writes the modified pages not in use of the temporary or of the ordinary indexes, one write per run of
  // consecutive page numbers, in ascending order. True when something was written.
  bool FlushPageBuffers(bool temporary);
  // Drops the pages of the temporary or of the ordinary indexes, unwritten changes included.
  void FreePageBuffers(bool temporary);
  // Drops the pages of a slot whose index is gone for good (a temporary index), unwritten changes included.
  void FreeSlot(std::uint8_t slot);
  // Drops a page that is not in use from the slot's pages, unwritten changes included.
  void DropPage(std::uint8_t slot, TPage* page);
  // For a slot whose definition was deleted or replaced while its free chain stays: keeps the free pages, which
  // carry that chain and are written by the next flush, bound to the definition now in the slot; drops the others.
  void KeepFreePages(std::uint8_t slot);
  // Makes `limit` every slot's floor and evicts down to the floor and the slot's budget share where possible.
  void AdjustPageBuffers(std::size_t limit);
  // The bytes this cache took from the process's cache budget.
  std::size_t BudgetShare() const { return share_.Held(); }
  // Moves the pages of slot s to slot newSlot[s] (dropping those mapped to -1) and rebinds them to the
  // definitions now in the header.
  void RemapSlots(const std::array<int, kIndexSlotCount>& newSlot);

  std::unique_ptr<TPage> GetNewPageInstance() { return pool_.GetNewPageInstance(); }
  void ReturnPageInstance(std::unique_ptr<TPage>& page) { pool_.ReturnPageInstance(page); }

  std::uint32_t Hits() const { return hits_; }
  std::uint32_t Misses() const { return misses_; }
  std::uint32_t Reads() const { return reads_; }
  std::uint32_t Writes() const { return writes_; }
  void ClearCounters() { hits_ = misses_ = reads_ = writes_ = 0; }

  std::size_t Count(std::uint8_t slot) const { return slots_[slot].sorted.size(); }
  std::size_t Capacity(std::uint8_t slot) const { return slots_[slot].capacity; }
  // The cached page, or nullptr; changes nothing.
  TPage* Peek(std::uint8_t slot, std::uint32_t n) const;
  // Page numbers of the slot from the most to the least recently used.
  std::vector<std::uint32_t> ChainOrder(std::uint8_t slot) const;

private:
  struct Slot {
    std::vector<std::unique_ptr<TPage>> sorted;
    std::size_t capacity = 0;
    // The pages of the capacity taken from the budget.
    std::size_t granted = 0;
    // Pages read while the table's transaction spilled its writes (index_page_cache.cpp, kSpillingSlotShare).
    std::size_t spilledReads = 0;
    TLruChain<TPage> chain;
  };

  bool Selected(int slot, bool temporary) const;
  // A slot that holds no page, no page of the budget and no spilled read: freeing it changes nothing but the
  // page-change count, and adjusting it only sets its capacity to the limit.
  static bool HoldsNothing(const Slot& slot);
  std::size_t LowerBound(const Slot& slot, std::uint32_t n) const;
  TPage* Find(Slot& slot, std::uint32_t n);
  // A page object bound to page n of the slot, at the front of the slot's chain, not yet in its sorted list.
  std::unique_ptr<TPage> GetNewPageBuffer(std::uint8_t slot, std::uint32_t n);
  std::unique_ptr<TPage> Detach(Slot& slot, TPage* page);
  void FreeSlotPages(Slot& slot);
  // Raises the slot's capacity by a share of the cache budget; false when the budget is spent or the slot holds
  // what it may while its table's transaction spills.
  bool GrowByBudget(std::uint8_t slot);
  // The pages the slot may still take from the budget.
  std::size_t BudgetRoom(std::uint8_t slot) const;
  // Whether the slot's modified pages go to a transaction's gathered writes that spill beyond memory.
  bool SpillsPages(std::uint8_t slot) const;

  TIndexFile& file_;
  TPageStack pool_;
  TBudgetShare share_;
  std::array<Slot, kIndexSlotCount> slots_;
  std::vector<TPage*> flushList_;
  std::vector<std::uint8_t> writeBuffer_;
  std::uint32_t hits_ = 0;
  std::uint32_t misses_ = 0;
  std::uint32_t reads_ = 0;
  std::uint32_t writes_ = 0;
};

} // namespace novrix
