// The block cache of one BLOB file: every block of a table's BLOB values is read and written through it. Blocks are
// kept in two views, a most-recently-used chain (for eviction) and a list sorted by block number (for lookup, for
// placing the blocks one read brings in, and for ordered flushing), and recycled through a pool.
//
// The cache belongs to its TBlobFile and owns its blocks. A block handed out by GetBlock is in use until PutBlock;
// blocks in use or modified are never evicted, and never refreshed from the file; victims come from the chain's
// least recently used end in O(1) amortised (lru_chain.h). The list holds at most the capacity the session settings
// give (its floor) and what it took from the process's cache budget (cache_budget.h), but doubles when nothing can
// be evicted (inside a transaction, where nothing is flushed to make room, unless the table gathers its writes:
// then the blocks go there, data_table.h). Dropping the cache (FreeBlockBuffers) starts a new generation: holders of
// blocks from an earlier generation must not give them back (TBlockHold checks this). One thread at a time, as for
// its table; every transfer holds the file handler's lock for one seek and transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/storage/cache_budget.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/lru_chain.h"

namespace novrix {

class TBlobFile;

class TBlobCache {
public:
  explicit TBlobCache(TBlobFile& file);
  ~TBlobCache();
  TBlobCache(const TBlobCache&) = delete;
  TBlobCache& operator=(const TBlobCache&) = delete;

  // Block n, in use until PutBlock; false, with no block, when the block had to be read and the cursor's read
  // lock found the table changed. n equal to the next block number appends a block. Raises 8963 for block 0 or a
  // block beyond the next one, 9479 beyond the file's limits.
  bool GetBlock(TCursorLink& cursor, std::uint32_t n, bool readAhead, std::int64_t count, TBlock*& block);
  void PutBlock(TBlock* block);

  // Writes every modified block not in use, one write per run of consecutive numbers, in ascending order. A write
  // that fails leaves its run modified, for the next flush.
  bool FlushBlockBuffers();
  // Drops every block into the pool; unwritten changes are lost. Starts a new generation.
  void FreeBlockBuffers();
  // Makes `limit` the floor and evicts down to the floor and the budget's share where possible; the capacity never
  // drops below the count held.
  void AdjustBlockBuffers(std::size_t limit);
  // The bytes this cache took from the process's cache budget.
  std::size_t BudgetShare() const { return share_.Held(); }

  std::uint64_t Generation() const { return generation_; }
  std::uint32_t Hits() const { return hits_; }
  std::uint32_t Misses() const { return misses_; }
  std::uint32_t Reads() const { return reads_; }
  std::uint32_t Writes() const { return writes_; }
  void ClearCounters() { hits_ = misses_ = reads_ = writes_ = 0; }

  std::size_t Count() const { return sorted_.size(); }
  std::size_t Capacity() const { return capacity_; }
  // The cached block with that number, or nullptr; changes nothing.
  TBlock* Peek(std::uint32_t n) const;
  // Block numbers from the most to the least recently used.
  std::vector<std::uint32_t> ChainOrder() const;

private:
  class ReadAheadScope;

  std::size_t LowerBound(std::uint32_t n) const;
  TBlock* Append(std::uint32_t n);
  TBlock* ReadBlockBuffers(std::uint32_t n, std::uint32_t count);
  TBlock* GetNewBlockBuffer(std::uint32_t n, std::size_t& index);
  std::unique_ptr<TBlock> TakeFromList(TBlock* block, std::size_t* index);
  // Raises the capacity by a share of the cache budget; false when the budget is spent.
  bool GrowByBudget();
  std::size_t EntryBytes() const;

  TBlobFile& file_;
  TBlockStack pool_;
  std::vector<std::unique_ptr<TBlock>> sorted_;
  std::size_t capacity_ = 1;
  std::size_t floor_ = 1;
  TBudgetShare share_;
  TLruChain<TBlock> chain_;
  std::uint32_t readAheadFirst_ = 0;
  std::uint32_t readAheadCount_ = 0;
  std::vector<std::uint8_t> readBuffer_;
  std::vector<std::uint8_t> writeBuffer_;
  std::uint64_t generation_ = 0;
  std::uint32_t hits_ = 0;
  std::uint32_t misses_ = 0;
  std::uint32_t reads_ = 0;
  std::uint32_t writes_ = 0;
};

} // namespace novrix
