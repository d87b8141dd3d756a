// The BLOB file of a table (docs/blob-file-format.md): its header in memory, how a new file is laid out, how the
// header is read and written, the blocks of every BLOB value through the block cache (blob_cache.h), the chain of
// free blocks, the freeing of whole chains, the BLOB file's read and write locks, and the check and repair of the
// header and of single chains (blob_file_check.cpp).
//
// A TBlobFile belongs to one table (`TTableLink`), which outlives it, and reads the table's encryption from the
// table's data file, which is opened first and outlives it too. The table sets the block size (from the data
// header) before opening or creating. The file owns its cache and the blocks in it. One thread at a time uses it
// (the thread that holds the table); every seek and transfer runs inside the file handler's lock.
//
// Invariants: every chain walk visits each block at most once (`TChainVisits`), so a damaged chain that loops
// ends in an error (or, in repair, is cut) instead of a hang; freeing a chain validates the whole chain before the
// first block goes to the free chain, so a bad chain frees nothing and the free chain never loops back into itself
// or into a live chain. A block already on the free chain is never pushed again: the file knows which blocks are
// free (walked once from the header, then kept in step with every push and take, and forgotten whenever the
// header or the cached blocks are replaced).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>

#include "engine/storage/blob_block.h"
#include "engine/storage/blob_cache.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_locks.h"
#include "engine/storage/reply_source.h"
#include "engine/storage/table_link.h"
#include "engine/support/records_bitmap.h"

namespace novrix {

// The blocks a chain walk has passed; the set grows with the highest block number seen.
class TChainVisits {
public:
  // Records block n (1 .. the largest block number); false when it was recorded already or lies outside.
  bool Visit(std::uint32_t n);
  bool Visited(std::uint32_t n) const;

private:
  TRecordsBitmap bits_;
};

class TBlobFile : public TFileHandler {
public:
  TBlobFile(TTableLink& table, const TDataFile& data);
  ~TBlobFile() override;

  // The block size B, at least 64 (a smaller value counts as 64). Set before opening or creating.
  void SetBlockSize(std::uint16_t size);
  std::uint16_t GetBlockSize() const { return blockSize_; }
  // A remote table's header from a server's reply (512 bytes).
  void UnpackStaticTableInfo(TReplySource& reply);
  // The data bytes of a block: B - 18.
  std::size_t GetBlockBufferSize() const { return blockSize_ - kBlockHeaderSize; }
  bool Encrypted() const { return data_.GetEncrypted(); }

  // Opens the file, reads the header and raises 12035 for another version.
  void OpenFile() override;
  // Drops the cache (unwritten changes are lost), then closes.
  void CloseFile() override;
  // Creates the file (replacing one that exists) with a new header in memory, marked changed.
  void CreateFile() override;

  void ReadHeader();
  // Writes the header when forced or changed, raising the update stamp; returns whether it wrote.
  bool WriteHeader(bool force);
  // Whether the header in memory differs from the one in the file (an unforced WriteHeader would write it).
  bool HeaderChanged() const { return header_.HeaderChanged(); }
  void UpdateHeaderStamp();
  // Makes the stamp max(stamp, `beyond`) + 1 and marks the header changed.
  void AdvanceUpdateStamp(std::uint32_t beyond);
  // Takes the header from the file when its update stamp differs from the one in memory; returns whether it did.
  bool CheckForChanges();
  // Whether the stamp on disk differs from the header's, by one read of the stamp alone.
  bool StampMoved();
  // Empties the file: cuts it to the header, no blocks, no free blocks; the stamp stays.
  void ClearHeader();
  const TBlobHeader& GetHeader() const { return header_; }
  std::uint32_t GetLastUpdateStamp() const { return header_.UpdateStamp(); }
  std::uint32_t GetPhysicalBlocksUsed() const;
  // The size a consistent file has: header and every counted block.
  std::int64_t GetFileSize() const { return BlockOffsetOf(header_.NextBlockNumber(), blockSize_); }
  void SetNextBlockNumber(std::uint32_t n);
  std::int64_t GetReadAheadMaximum() const { return readAheadMaximum_; }

  void CheckHeaderVersion() const;
  // 12035 for another version, 8961 for a first free block that is no block of the file.
  void CheckHeader() const;
  // 0 is valid; otherwise 1 .. the block count.
  bool CheckBlockNumber(std::uint32_t n) const;

  // The free chain: the block the next new block comes from (its head, or the next block number when empty).
  std::uint32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(std::uint32_t n);
  // A block for a chain: the head of the free chain, else a new block at the end; initialised. False when the
  // cursor refreshed. Raises 8963 when the free chain leads to a block already held.
  bool GetNextFreeBlock(TCursorLink& cursor, TBlock*& block);
  // Pushes the block on the free chain.
  void SetNextFreeBlock(TBlock& block);

  // Blocks through the cache (blob_cache.h).
  bool GetBlock(TCursorLink& cursor, std::uint32_t n, bool readAhead, std::int64_t count, TBlock*& block) {
    return cache_->GetBlock(cursor, n, readAhead, count, block);
  }
  void PutBlock(TBlock* block) { cache_->PutBlock(block); }
  bool FlushBlockBuffers() { return cache_->FlushBlockBuffers(); }
  void FreeBlockBuffers() {
    ForgetFreeBlocks();
    cache_->FreeBlockBuffers();
  }
  void AdjustBlockBuffers();
  TBlobCache& Cache() { return *cache_; }
  // Blocks kept: min(the session's BLOB cache bytes div B, its BLOB cache block count), at least 1.
  std::size_t BlockCacheLimit() const;
  // The blocks needed for `bytes` bytes of a value.
  std::int64_t BlocksFor(std::int64_t bytes) const;
  // Gets block n for a chain walk (read ahead by `readAhead` blocks): n must be a block of the file, not yet visited
  // and not held by anyone else, else 8963. False, with no block, when the cursor refreshed.
  bool GetChainBlock(TCursorLink& cursor, std::uint32_t n, std::int64_t readAhead, TChainVisits& visits,
                     TBlock*& block);

  // Frees the chain that starts at `firstBlock` and sets it to 0; nothing when it is 0. The first block must carry
  // `signature` (else it is set with `fixSignatures`, or 8963 is raised). False when the cursor refreshed.
  bool FreeBlobBlocks(TCursorLink& cursor, std::uint32_t& firstBlock, std::uint32_t signature, bool fixSignatures);
  // Frees `block` (held by the caller, who still gives it back) and every block after it. `live` holds the blocks
  // of a chain that stays: the freed part may not reach them. Raises 8963, before anything is freed, for a next
  // number outside the file, a block visited twice, held elsewhere or already on the free chain, a free chain that
  // loops or leaves the file, or a signature mismatch not fixed. False, with nothing freed, when the cursor
  // refreshed.
  bool FreeNextBlocks(TCursorLink& cursor, TBlock& block, std::int64_t readAheadCount, std::uint32_t signature,
                      bool fixSignatures, TChainVisits* live = nullptr);

  // Reports every fault of the header through the cursor's repair log and, unless `verifyOnly`, fixes it (the file
  // is cut at once; the header is marked changed). True when nothing was found.
  bool RepairHeader(TCursorLink& cursor, bool verifyOnly);
  // The same for the chain of one BLOB field of physical record `recordNumber`; a chain that cannot be kept sets
  // `firstBlock` to 0 when repairing. The blocks of the chain as it stays are recorded in `kept` when given.
  bool RepairBlobBlocks(TCursorLink& cursor, bool verifyOnly, std::uint32_t& firstBlock, std::uint32_t signature,
                        std::uint32_t recordNumber, bool fixSignatures, TChainVisits* kept = nullptr);
  // After every chain of the table went through RepairBlobBlocks, `kept` holding their blocks: reports a free chain
  // that reaches a block of a chain, loops or leaves the file, and blocks on no chain at all; unless `verifyOnly`,
  // the free chain is then made anew of every block no chain keeps (lowest first). True when nothing was found.
  bool RepairFreeChain(TCursorLink& cursor, bool verifyOnly, const TChainVisits& kept);

  // The BLOB file's write lock (tried up to 32767 times 3 ms apart) and read lock (one byte drawn at random per
  // try, handed back for the unlock).
  bool WriteLock() { return accessLocks_.WriteLock(table_.GetSettings()); }
  bool WriteUnLock() { return accessLocks_.WriteUnLock(); }
  bool ReadLock(std::uint16_t& lockByte) { return accessLocks_.ReadLock(table_.GetSettings(), lockByte); }
  bool ReadUnLock(std::uint16_t lockByte) { return accessLocks_.ReadUnLock(lockByte); }

  String GetTableName() const { return table_.GetTableName(); }
  String GetProperDataDirectoryName() const { return table_.GetProperDataDirectoryName(); }
  TTableLink& Table() const { return table_; }
  // Raises `code` with the directory and table names as contexts.
  [[noreturn]] void RaiseTableError(std::uint16_t code) const;

private:
  void MarkHeaderChanged() { header_.SetHeaderChanged(true); }
  void ReadHeaderImage(TBlobHeader& image);
  void SetFirstFreeBlock(std::uint32_t n);
  // The blocks on the free chain; walks the chain from the header when they are not known. Raises 8963 for a chain
  // that loops or leaves the file.
  const std::unordered_set<std::uint32_t>& FreeBlocks();
  // The next link of block n as the cache or the file holds it.
  std::uint32_t NextLinkOf(std::uint32_t n);
  void ForgetFreeBlocks() { freeBlocks_.reset(); }

  TTableLink& table_;
  const TDataFile& data_;
  TBlobHeader header_;
  std::uint16_t blockSize_ = kDefaultBlobBlockSize;
  std::int64_t readAheadMaximum_ = kBlobReadAheadBytes / kDefaultBlobBlockSize;
  std::unique_ptr<TBlobCache> cache_;
  TFileAccessLocks accessLocks_;
  std::optional<std::unordered_set<std::uint32_t>> freeBlocks_;
  // The cache generation the free blocks were known in: a dropped cache may have held unwritten links.
  std::uint64_t freeBlocksGeneration_ = 0;
};

// Holds a block of the cache until the scope ends (or Release), and gives it back only when the cache was not
// dropped in the meantime.
class TBlockHold {
public:
  explicit TBlockHold(TBlobFile& file) : file_(file) {}
  TBlockHold(TBlobFile& file, TBlock* block) : file_(file) { Take(block); }
  ~TBlockHold() { Release(); }
  TBlockHold(const TBlockHold&) = delete;
  TBlockHold& operator=(const TBlockHold&) = delete;

  // Takes over a block just handed out by the file (releasing the one held).
  void Take(TBlock* block);
  void Release();
  TBlock* operator->() const { return block_; }
  TBlock& operator*() const { return *block_; }
  TBlock* get() const { return block_; }

private:
  TBlobFile& file_;
  TBlock* block_ = nullptr;
  std::uint64_t generation_ = 0;
};

} // namespace novrix
