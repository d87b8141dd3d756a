// The check and repair of a BLOB file's header against the file's size, and of single chains of blocks
// (docs/blob-file-format.md, "Invariants").
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/repair_log.h"

namespace novrix {

namespace {

// Finds faults in a BLOB file's header, in the chain of a single value and in the free chain, and
// mends them unless asked only to verify. Each fault goes to a TRepairLog together with the action
// that mends it. The order of calls matters: the header comes first because its block count bounds
// both chain checks, then every value's chain, which records its blocks in `kept`. RepairFreeChain
// comes last and treats every block missing from `kept` as free.
constexpr const char* kInvalidOffset = "Invalid BLOB offset in BLOB file for physical record # ";
constexpr const char* kSizeMismatch = "BLOB size mismatch in BLOB file for physical record # ";
constexpr const char* kInvalidBlockSize = "Invalid block size in BLOB file for physical record # ";
constexpr const char* kInvalidPointer = "Invalid intra-block pointer in BLOB file for physical record # ";
constexpr const char* kRecursivePointer = "Recursive intra-block pointer in BLOB file for physical record # ";

} // namespace

bool TBlobFile::RepairHeader(TCursorLink& cursor, bool verifyOnly) {
  TRepairLog log(cursor, verifyOnly);
  const std::int64_t b = blockSize_;
  const auto headerSize = static_cast<std::int64_t>(kBlobHeaderSize);
  std::int64_t size = GetSize();
  if (size > headerSize && (size - headerSize) % b != 0) {
    // With a header of 512 bytes and 64-byte blocks, a size of 1000 leaves 40 bytes over, so the
    // file is cut to 960, which is 7 blocks and a next number of 8.
    const std::int64_t whole = size - (size - headerSize) % b;
    log.Report("BLOB blocks not aligned on even block size boundaries", [&] {
      // Blocks cached beyond the new end must not bring it back.
      FreeBlockBuffers();
      WriteAt(whole, {});
      if (table_.GetSettings().ForceBufferFlush) Flush();
    });
    // Set when verifying too, so that the checks below count whole blocks either way.
    size = whole;
  }
  const std::int64_t blocks = size > headerSize ? (size - headerSize) / b : 0;
  const auto next = static_cast<std::uint32_t>(blocks + 1);
  if (header_.NextBlockNumber() != next) {
    log.Report("Physical BLOB block count not correct", [&] { header_.SetNextBlockNumber(next); });
  }
  const std::uint32_t free = header_.FirstFreeBlock();
  // Compared with the count taken from the file's size, because the header's own count stays wrong
  // when only verifying.
  if (free != 0 && free > static_cast<std::uint64_t>(blocks)) {
    // This gives up the whole free chain; its blocks are on no chain until RepairFreeChain
    // collects them.
    log.Report("Invalid free BLOB block pointer in header", [&] { SetNextFreeBlockNumber(0); });
  }
  // Bytes 4 to 7 and those after the header-changed flag are zero in every file the engine writes.
  if (!header_.ZeroRange(4, 4) || !header_.ZeroRange(18, kBlobHeaderSize - 18)) {
    log.Report("Reserved bytes not zero in BLOB file header", [&] {
      header_.ClearRange(4, 4);
      header_.ClearRange(18, kBlobHeaderSize - 18);
    });
  }
  if (log.Repairing()) {
    header_.SetVersion(kBlobFileVersion);
    // One mark covers the direct edits to header_ above. They reach the file with the next
    // WriteHeader.
    MarkHeaderChanged();
  }
  return log.Clean();
}

bool TBlobFile::RepairBlobBlocks(TCursorLink& cursor, bool verifyOnly, std::uint32_t& firstBlock,
                                 std::uint32_t signature, std::uint32_t recordNumber, bool fixSignatures,
                                 TChainVisits* kept) {
  if (firstBlock == 0) return true;
  // The blocks of the chain as far as it stays.
  std::vector<std::uint32_t> chain;
  const auto keep = [&] {
    // A dropped value keeps nothing, so its blocks can go to the new free chain.
    if (kept == nullptr || firstBlock == 0) return;
    for (const std::uint32_t n : chain) kept->Visit(n);
  };
  TRepairLog log(cursor, verifyOnly);
  const std::string number = std::to_string(recordNumber);
  auto text = [&](const char* message) { return String(message) + number; };
  auto drop = [&] { firstBlock = 0; };
  // A repair runs without other users; a cursor that still refreshes once is asked again.
  auto fetch = [&](std::uint32_t n, std::int64_t count) {
    TBlock* block = nullptr;
    if (!GetBlock(cursor, n, count > 1, count, block) && !GetBlock(cursor, n, count > 1, count, block)) {
      RaiseTableError(NOVRIX_MEMOCORRUPT);
    }
    return block;
  };

  if (firstBlock > GetPhysicalBlocksUsed()) {
    log.Report(text(kInvalidOffset), drop);
    return log.Clean();
  }
  TBlockHold first(*this, fetch(firstBlock, 1));
  if (first->GetBlobSignature() != signature) {
    if (!fixSignatures) {
      log.Report(text(kInvalidOffset), drop);
      return log.Clean();
    }
    first->SetBlobSignature(signature);
  }
  // Backward links are rewritten along the way without being compared or reported.
  if (log.Repairing()) first->SetPrevBlockNumber(0);
  // As a signed number, a length above 2147483647 turns negative and is handled like a missing
  // one.
  const auto length = static_cast<std::int32_t>(first->GetBlobLength());
  if (length <= 0) {
    log.Report(text(kSizeMismatch), drop);
    return log.Clean();
  }

  TChainVisits visits;
  visits.Visit(firstBlock);
  chain.push_back(firstBlock);
  TBlockHold later(*this);
  TBlock* current = first.get();
  std::int64_t done = 0;
  const auto dataSize = static_cast<std::int64_t>(GetBlockBufferSize());
  while (current->GetNextBlockNumber() != 0) {
    auto cut = [current] { current->SetNextBlockNumber(0); };
    // A block with a successor must be full or hold just the rest of the value. With 46 data bytes
    // and a length of 100, the blocks hold 46, 46 and 8.
    if (current->GetBlockLength() != std::min<std::int64_t>(dataSize, length - done)) {
      log.Report(text(kInvalidBlockSize), cut);
      break;
    }
    const std::uint32_t n = current->GetNextBlockNumber();
    if (n > GetPhysicalBlocksUsed()) {
      log.Report(text(kInvalidPointer), cut);
      break;
    }
    if (!visits.Visit(n)) {
      log.Report(text(kRecursivePointer), cut);
      break;
    }
    // Reads ahead what the value still needs: with a length of 100 and 46 bytes in the first
    // block, 54 remain, which is 2 blocks.
    TBlock* next = fetch(n, BlocksFor(length - done - current->GetBlockLength()));
    if (next->GetUseCount() > 1) {
      PutBlock(next);
      log.Report(text(kRecursivePointer), cut);
      break;
    }
    if (next->GetBlobSignature() != signature) {
      if (!fixSignatures) {
        PutBlock(next);
        log.Report(text(kInvalidPointer), cut);
        break;
      }
      next->SetBlobSignature(signature);
    }
    done += current->HeldBytes();
    if (log.Repairing()) next->SetPrevBlockNumber(current->GetBlockNumber());
    // Take gives back the later block held until now, which may be `current`. Everything that
    // reads `current` has to come before this.
    later.Take(next);
    current = next;
    // Added after all checks passed, so a block behind a cut link is not in the list.
    chain.push_back(n);
  }
  // The last block (the loop checks every other) never claims more bytes than it can hold.
  if (current->GetBlockLength() != current->HeldBytes()) {
    log.Report(text(kInvalidBlockSize),
               [current] { current->SetBlockLength(static_cast<std::uint16_t>(current->HeldBytes())); });
  }
  // A value of 100 bytes cut after its first block of 46 ends with a total of 46, which becomes
  // its new length.
  const std::int64_t total = done + static_cast<std::int64_t>(current->HeldBytes());
  if (total != length) {
    // A chain cut down to nothing is no value, as a first block without a length is: the field loses it.
    log.Report(text(kSizeMismatch), [&] {
      if (total == 0) {
        drop();
      } else {
        first->SetBlobLength(static_cast<std::uint32_t>(total));
      }
    });
  }
  // Comes after the last report, whose action may have set `firstBlock` to 0.
  keep();
  return log.Clean();
}

bool TBlobFile::RepairFreeChain(TCursorLink& cursor, bool verifyOnly, const TChainVisits& kept) {
  TRepairLog log(cursor, verifyOnly);
  const std::uint32_t blocks = GetPhysicalBlocksUsed();
  TChainVisits free;
  std::uint32_t freeCount = 0;
  for (std::uint32_t n = header_.FirstFreeBlock(); n != 0; n = NextLinkOf(n)) {
    // The range is tested before NextLinkOf reads the block, and a repeated visit ends a loop. The
    // action is empty because the rebuild below mends all faults of the free chain at once.
    if (n > blocks || !free.Visit(n)) {
      log.Report("Invalid free BLOB block chain", [] {});
      break;
    }
    if (kept.Visited(n)) {
      log.Report("BLOB block # " + std::to_string(n) + " is both in use and free", [] {});
      break;
    }
    ++freeCount;
  }
  // After a break the free count is incomplete and would report lost blocks wrongly.
  if (log.Clean()) {
    std::uint32_t keptCount = 0;
    for (std::uint32_t n = 1; n <= blocks; ++n) keptCount += kept.Visited(n) ? 1 : 0;
    // No block counted as free is also kept, so the sums match only if each block is on a chain.
    // With 10 blocks, 6 kept and 3 free, one is lost.
    if (keptCount + freeCount != blocks) log.Report("BLOB blocks lost from every chain", [] {});
  }
  if (log.Clean() || !log.Repairing()) return log.Clean();
  // The new free chain, pushed from the highest block down so that the lowest is taken first.
  SetNextFreeBlockNumber(0);
  // With the head at 0 this yields an empty but known set, which the pushes below then keep in
  // step.
  FreeBlocks();
  // With 5 blocks of which 2 and 4 are kept, the pushes are 5, 3, 1 and the chain reads 1, 3, 5.
  for (std::uint32_t n = blocks; n >= 1; --n) {
    if (kept.Visited(n)) continue;
    TBlock* block = nullptr;
    if (!GetBlock(cursor, n, false, 1, block) && !GetBlock(cursor, n, false, 1, block)) {
      RaiseTableError(NOVRIX_MEMOCORRUPT);
    }
    TBlockHold hold(*this, block);
    SetNextFreeBlock(*block);
  }
  // False even after a successful rebuild, because faults were found.
  return false;
}

} // namespace novrix
