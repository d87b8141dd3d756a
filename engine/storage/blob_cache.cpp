// Reads and writes the blocks of docs/blob-file-format.md through the cache.
#include "engine/storage/blob_cache.h"

#include <algorithm>

#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/storage/blob_file.h"

namespace novrix {

namespace {

// Serves BLOB blocks by number from memory, reading misses from the file and writing changes back
// in runs. A request for the number just past the last block appends one; others try the cached
// blocks, then take the cursor's read lock and read one or more consecutive blocks. Each cached
// block sits both in the sorted list, which owns it, and in the recency chain, so the two must
// change together. When the list is full, room comes from the memory budget, an idle victim, a
// flush where permitted, or finally a larger capacity.
constexpr std::size_t kCapacityGrowth = 32;
constexpr std::size_t kRecentBlocks = 4;
constexpr std::size_t kBufferGranularity = 4096;
// What a cached block costs beside its bytes.
constexpr std::size_t kBlockOverhead = 96;

bool IsIdle(const TBlock* block) { return !block->IsModified() && block->GetUseCount() == 0; }

// Rounds up to whole steps of 4096 and never shrinks, so 5000 bytes give a buffer of 8192 that
// later transfers reuse.
void GrowBuffer(std::vector<std::uint8_t>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize((size + kBufferGranularity - 1) / kBufferGranularity * kBufferGranularity);
}

} // namespace

// Marks the blocks being read for the time of a read, so that a flush made to find room among them leaves them
// alone; cleared on every exit.
class TBlobCache::ReadAheadScope {
public:
  ReadAheadScope(TBlobCache& cache, std::uint32_t first, std::uint32_t count) : cache_(cache) {
    cache_.readAheadFirst_ = first;
    cache_.readAheadCount_ = count;
  }
  // With a count of 0 the flush skips nothing. Scopes must not nest, since the inner one would
  // clear the outer one's range.
  ~ReadAheadScope() { cache_.readAheadFirst_ = cache_.readAheadCount_ = 0; }
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;

private:
  TBlobCache& cache_;
};

TBlobCache::TBlobCache(TBlobFile& file) : file_(file), pool_(file) {}

TBlobCache::~TBlobCache() = default;

// Gives the place of the first block numbered n or higher, or the list's size when there is none,
// so it serves both lookup and insertion.
std::size_t TBlobCache::LowerBound(std::uint32_t n) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), n,
                             [](const std::unique_ptr<TBlock>& b, std::uint32_t v) { return b->GetBlockNumber() < v; });
  return static_cast<std::size_t>(it - sorted_.begin());
}

TBlock* TBlobCache::Peek(std::uint32_t n) const {
  std::size_t index = LowerBound(n);
  return index < sorted_.size() && sorted_[index]->GetBlockNumber() == n ? sorted_[index].get() : nullptr;
}

std::vector<std::uint32_t> TBlobCache::ChainOrder() const {
  return chain_.Order([](const TBlock* b) { return b->GetBlockNumber(); });
}

bool TBlobCache::GetBlock(TCursorLink& cursor, std::uint32_t n, bool readAhead, std::int64_t count, TBlock*& block) {
  block = nullptr;
  const std::uint32_t next = file_.GetHeader().NextBlockNumber();
  if (n == 0 || n > next) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
  if (n == next) {
    block = Append(n);
    return true;
  }
  TBlock* found = chain_.FindRecent(kRecentBlocks, [n](const TBlock* b) { return b->GetBlockNumber() == n; });
  if (found == nullptr) found = Peek(n);
  if (found != nullptr) {
    chain_.MoveToFront(found);
    ++hits_;
    found->IncUseCount();
    block = found;
    return true;
  }
  // Only a miss takes the read lock, and the scope lasts through the read below until the method
  // returns.
  const TMissReadScope lock(cursor, file_.Table().GetSettings().StrictChangeDetection);
  if (lock.Changed()) return false;
  std::int64_t k = 1;
  // Stops at the last block: with n 98 and 100 as the next block number, a count of 10 becomes 2.
  if (readAhead) k = std::clamp<std::int64_t>(std::min<std::int64_t>(count, next - n), 1, file_.GetReadAheadMaximum());
  TBlock* read = ReadBlockBuffers(n, static_cast<std::uint32_t>(k));
  if (read == nullptr || read->GetBlockNumber() != n) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
  read->IncUseCount();
  block = read;
  return true;
}

TBlock* TBlobCache::Append(std::uint32_t n) {
  // The offset of block n + 1 is where block n ends, so this checks the file size after the
  // append.
  if (n > kMaxBlockNumber || BlockOffsetOf(n + 1, file_.GetBlockSize()) > kMaxBlobFileSize) {
    file_.RaiseTableError(NOVRIX_TABLEFULL);
  }
  std::size_t index = LowerBound(n);
  TBlock* block = nullptr;
  if (index < sorted_.size() && sorted_[index]->GetBlockNumber() == n) {
    // A block left from before the file was cut: it becomes the new one.
    block = sorted_[index].get();
    if (block->GetUseCount() > 0) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
    block->Initialize();
    chain_.MoveToFront(block);
  } else {
    block = GetNewBlockBuffer(n, index);
  }
  ++hits_;
  block->IncUseCount();
  // The new block reaches the file at the next flush, so that the file always holds every counted block.
  block->SetModified();
  // Raised only after a buffer was found, so a failed flush on the way leaves the block count
  // unchanged.
  file_.SetNextBlockNumber(n + 1);
  return block;
}

TBlock* TBlobCache::ReadBlockBuffers(std::uint32_t n, std::uint32_t count) {
  ++misses_;
  const std::size_t b = file_.GetBlockSize();
  const std::size_t length = static_cast<std::size_t>(count) * b;
  ReadAheadScope scope(*this, n, count);
  GrowBuffer(readBuffer_, length);
  const TTableLink& table = file_.Table();
  // Blocks this process appended may be counted in the header and still be waiting in the cache,
  // so the file can end before the range asked for.
  const bool shortReadAllowed =
      (file_.Exclusive || table.HoldsTransactionWriteLock()) && table.IsWrittenByThisProcess();
  std::span<std::byte> target(reinterpret_cast<std::byte*>(readBuffer_.data()), length);
  const std::size_t arrived = file_.ReadAt(BlockOffsetOf(n, static_cast<std::uint32_t>(b)), target, shortReadAllowed) / b;
  ++reads_;
  // Highest number first, so that the block asked for ends at the head of the chain.
  for (std::size_t k = arrived; k-- > 0;) {
    const std::uint32_t m = n + static_cast<std::uint32_t>(k);
    std::span<const std::uint8_t> bytes(readBuffer_.data() + k * b, b);
    // Looked up anew each time, because making room for the previous block may have evicted
    // another and shifted the list.
    std::size_t index = LowerBound(m);
    if (index < sorted_.size() && sorted_[index]->GetBlockNumber() == m) {
      TBlock* cached = sorted_[index].get();
      if (!cached->IsModified() && cached->GetUseCount() == 0) cached->Read(bytes);
      chain_.MoveToFront(cached);
    } else {
      GetNewBlockBuffer(m, index)->Read(bytes);
    }
  }
  return Peek(n);
}

// Takes the block out of the sorted list only; its link in the recency chain is left to the
// caller. Removing a place before *index moves the index down: with place 2 gone, an insertion at
// 5 becomes one at 4.
std::unique_ptr<TBlock> TBlobCache::TakeFromList(TBlock* block, std::size_t* index) {
  std::size_t at = LowerBound(block->GetBlockNumber());
  if (at >= sorted_.size() || sorted_[at].get() != block) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
  std::unique_ptr<TBlock> owned = std::move(sorted_[at]);
  sorted_.erase(sorted_.begin() + static_cast<std::ptrdiff_t>(at));
  if (index != nullptr && *index > at) --*index;
  return owned;
}

std::size_t TBlobCache::EntryBytes() const { return file_.GetBlockSize() + kBlockOverhead; }

bool TBlobCache::GrowByBudget() {
  const TStorageSettings& settings = file_.Table().GetSettings();
  // The block count limit bounds the growth: the sorted list stays short enough to insert into.
  const std::size_t room = settings.MaxTableBlobBufferCount > capacity_ ? settings.MaxTableBlobBufferCount - capacity_ : 0;
  // Tries half the capacity first and 32 entries if the budget refuses: from 100 blocks that is
  // 50, then 32, both cut to the room left under the limit.
  for (std::size_t step : {std::max(kCapacityGrowth, capacity_ / 2), kCapacityGrowth}) {
    step = std::min(step, room);
    if (step > 0 && share_.Grow(step * EntryBytes(), settings.CacheMemoryBudget)) {
      capacity_ += step;
      return true;
    }
  }
  return false;
}

// Places a block numbered n at index, which is corrected when a victim before it is removed. The
// caller still has to fill the block and mark it in use.
TBlock* TBlobCache::GetNewBlockBuffer(std::uint32_t n, std::size_t& index) {
  std::unique_ptr<TBlock> block;
  if (sorted_.size() >= capacity_ && !GrowByBudget()) {
    TBlock* victim = chain_.FindVictim(IsIdle);
    // Inside a transaction a flush would put unfinished changes into the file, so it is done there
    // only when the table gathers its writes.
    if (victim == nullptr && (!file_.Table().HoldsTransactionWriteLock() || file_.Capturing())) {
      FlushBlockBuffers();
      victim = chain_.FindVictim(IsIdle);
    }
    if (victim != nullptr) {
      NOVRIX_CHECK(!victim->IsModified() && victim->GetUseCount() == 0);
      block = TakeFromList(victim, &index);
      chain_.MoveToFront(victim);
      victim->Initialize();
    } else {
      // Every block is in use (a long chain being read or written): the cache doubles, so that the scans for a
      // victim that failed cost no more, over the whole chain, than its length.
      capacity_ += std::max(kCapacityGrowth, capacity_);
    }
  }
  if (!block) {
    block = pool_.GetNewBlockInstance();
    chain_.PushFront(block.get());
  }
  block->SetBlockNumber(n);
  TBlock* result = block.get();
  sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(index), std::move(block));
  return result;
}

void TBlobCache::PutBlock(TBlock* block) {
  if (block == nullptr) return;
  block->DecUseCount();
  chain_.Released(block, IsIdle);
}

bool TBlobCache::FlushBlockBuffers() {
  std::vector<TBlock*> dirty;
  for (const auto& block : sorted_) {
    if (!block->IsModified() || block->GetUseCount() > 0) continue;
    const std::uint32_t n = block->GetBlockNumber();
    // The first test keeps the unsigned subtraction from wrapping; for a range of 4 from block 10,
    // blocks 10 to 13 are skipped and 14 is not.
    if (n >= readAheadFirst_ && n - readAheadFirst_ < readAheadCount_) continue;
    dirty.push_back(block.get());
  }
  const std::size_t b = file_.GetBlockSize();
  // Modified blocks 5, 6, 7 and 10 give two writes, one of three blocks and one of a single block.
  for (std::size_t start = 0; start < dirty.size();) {
    std::size_t end = start + 1;
    while (end < dirty.size() && dirty[end]->GetBlockNumber() == dirty[end - 1]->GetBlockNumber() + 1) ++end;
    const std::size_t bytes = (end - start) * b;
    GrowBuffer(writeBuffer_, bytes);
    // Encoding clears the modified mark before the bytes are in the file, which is why the handler
    // below sets it again.
    for (std::size_t k = start; k < end; ++k) dirty[k]->Write({writeBuffer_.data() + (k - start) * b, b});
    try {
      file_.WriteAt(BlockOffsetOf(dirty[start]->GetBlockNumber(), static_cast<std::uint32_t>(b)),
                    {reinterpret_cast<const std::byte*>(writeBuffer_.data()), bytes});
    } catch (...) {
      // The run is still to be written: a later flush writes it with the rest.
      for (std::size_t k = start; k < end; ++k) dirty[k]->SetModified();
      throw;
    }
    file_.Table().MarkWritten();
    ++writes_;
    start = end;
  }
  chain_.RestoreParked(IsIdle);
  NOVRIX_CHECK(chain_.Agrees(sorted_.size()));
  return !dirty.empty();
}

void TBlobCache::FreeBlockBuffers() {
  for (auto& block : sorted_) pool_.ReturnBlockInstance(block);
  sorted_.clear();
  chain_.Clear();
  share_.GiveBack(share_.Held());
  capacity_ = floor_;
  ++generation_;
}

void TBlobCache::AdjustBlockBuffers(std::size_t limit) {
  // A limit of 0 still leaves room for one block.
  floor_ = std::max<std::size_t>(limit, 1);
  chain_.RestoreParked(IsIdle);
  const TStorageSettings& settings = file_.Table().GetSettings();
  const std::size_t target = share_.KeptEntries(sorted_.size(), floor_, settings.MaxTableBlobBufferCount,
                                                EntryBytes(), settings.CacheMemoryBudget);
  chain_.TrimTo(sorted_, target, IsIdle, [this] { FlushBlockBuffers(); },
                [](const TBlock* b) { return b->GetBlockNumber(); },
                [this](std::unique_ptr<TBlock>& b) { pool_.ReturnBlockInstance(b); });
  // Blocks in use cannot be evicted, so more than the target may remain and the capacity has to
  // cover them.
  capacity_ = std::max(sorted_.size(), target);
  NOVRIX_CHECK(chain_.Agrees(sorted_.size()));
}

} // namespace novrix
