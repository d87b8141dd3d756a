// Reads and writes BLOB values over their chains of blocks (docs/blob-file-format.md, "Chains").
#include "engine/storage/blob_buffer.h"

#include <algorithm>
#include <limits>

#include "engine/errors/error_codes.h"

namespace novrix {

// Moves one BLOB value between a contiguous buffer and its chain of blocks, or between that buffer
// and a remote request or reply. Reading and writing a chain run as repeated passes: a pass that
// finds the table changed returns false, and the next one starts over from FirstBlock. Within a
// pass a hold keeps the current block in use, and the visit list stops a chain that turns back on
// itself. Resizing to zero releases the buffer's memory, and a negative size counts as zero.
void TBlobBuffer::SetSize(std::int32_t n) {
  n = std::max(n, 0);
  if (n == GetSize()) return;
  Modified = true;
  if (n == 0) {
    std::vector<std::uint8_t>().swap(contents_);
  } else {
    contents_.resize(static_cast<std::size_t>(n), 0);
  }
}

void TBlobBuffer::Read() {
  if (FirstBlock == 0) return;
  while (!TryRead()) {
  }
}

bool TBlobBuffer::TryRead() {
  // Checked first because the cache appends a block when asked for the next block number; a bad
  // link must not make the file grow.
  if (FirstBlock > file_.GetPhysicalBlocksUsed()) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
  TBlock* block = nullptr;
  if (!file_.GetBlock(cursor_, FirstBlock, false, 1, block)) return false;
  TBlockHold hold(file_, block);
  if (block->GetBlobSignature() != BlobSignature) file_.RaiseTableError(NOVRIX_KEYORRECDELETED);
  // The stored length is checked before anything is allocated for it.
  const auto length = static_cast<std::int32_t>(block->GetBlobLength());
  const std::int64_t capacity =
      static_cast<std::int64_t>(file_.GetPhysicalBlocksUsed()) * static_cast<std::int64_t>(file_.GetBlockBufferSize());
  if (length < 0 || length > capacity) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
  // A damaged header may count far more blocks than the file holds: the buffer grows with the blocks the chain
  // really has instead of being allocated for the stored length at once.
  contents_.clear();
  const auto size = static_cast<std::size_t>(length);

  TChainVisits visits;
  visits.Visit(FirstBlock);
  std::size_t done = 0;
  while (done < size) {
    if (block->GetBlobSignature() != BlobSignature) file_.RaiseTableError(NOVRIX_KEYORRECDELETED);
    // This pass holds the block once, so a higher count means something else is using it too.
    if (block->GetUseCount() > 1) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
    // With 494 data bytes per block, a value of 1000 bytes is fetched as 494, 494 and 12.
    const std::size_t want = std::min(block->DataSize(), size - done);
    contents_.resize(done + want, 0);
    const std::size_t copied = block->GetBlockData(0, std::span(contents_).subspan(done, want));
    done += copied;
    // A block holding fewer bytes than wanted ends the walk early, and the length test after the
    // loop then raises the error.
    if (copied < want || done == size || block->GetNextBlockNumber() == 0) break;
    TBlock* next = nullptr;
    if (!file_.GetChainBlock(cursor_, block->GetNextBlockNumber(),
                             file_.BlocksFor(static_cast<std::int64_t>(size - done)), visits, next)) {
      return false;
    }
    hold.Take(next);
    block = next;
  }
  Modified = false;
  if (done != size) file_.RaiseTableError(NOVRIX_ENDOFBLOB);
  return true;
}

void TBlobBuffer::Write() {
  if (contents_.empty()) return;
  while (!TryWrite()) {
  }
}

bool TBlobBuffer::TryWrite() {
  TBlock* block = nullptr;
  std::uint32_t oldLength = 0;
  if (FirstBlock != 0) {
    if (FirstBlock > file_.GetPhysicalBlocksUsed()) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
    if (!file_.GetBlock(cursor_, FirstBlock, false, 1, block)) return false;
    // Kept before the new length overwrites it; it tells how much of the old chain lies ahead.
    oldLength = block->GetBlobLength();
  } else {
    if (!file_.GetNextFreeBlock(cursor_, block)) return false;
    // Stored at once, so a repeated pass goes on with this block instead of taking another free
    // one.
    FirstBlock = block->GetBlockNumber();
  }
  TBlockHold hold(file_, block);
  TChainVisits visits;
  visits.Visit(FirstBlock);
  block->SetBlobSignature(BlobSignature);
  block->SetBlobLength(static_cast<std::uint32_t>(contents_.size()));

  const std::size_t size = contents_.size();
  std::size_t done = 0;
  while (true) {
    const std::size_t want = std::min(block->DataSize(), size - done);
    const std::size_t put = block->PutBlockData(0, std::span<const std::uint8_t>(contents_).subspan(done, want));
    done += put;
    if (put < want || done == size) break;
    TBlock* next = nullptr;
    if (block->GetNextBlockNumber() != 0) {
      const std::int64_t ahead = file_.BlocksFor(static_cast<std::int64_t>(oldLength) - static_cast<std::int64_t>(done));
      if (!file_.GetChainBlock(cursor_, block->GetNextBlockNumber(), ahead, visits, next)) return false;
    } else {
      if (!file_.GetNextFreeBlock(cursor_, next)) return false;
      if (!visits.Visit(next->GetBlockNumber())) {
        // The hold does not have this block yet, so it is given back by hand before the error is
        // raised.
        file_.PutBlock(next);
        file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
      }
    }
    block->SetNextBlockNumber(next->GetBlockNumber());
    next->SetPrevBlockNumber(block->GetBlockNumber());
    next->SetBlobSignature(BlobSignature);
    // Only the first block carries the value's length.
    next->SetBlobLength(0);
    hold.Take(next);
    block = next;
  }
  if (done != size) file_.RaiseTableError(NOVRIX_ENDOFBLOB);

  // The old chain was longer: the rest of it goes to the free chain.
  if (block->GetNextBlockNumber() != 0) {
    const std::int64_t ahead = file_.BlocksFor(static_cast<std::int64_t>(oldLength) - static_cast<std::int64_t>(done));
    TBlock* surplus = nullptr;
    const std::uint32_t n = block->GetNextBlockNumber();
    if (n > file_.GetPhysicalBlocksUsed()) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
    if (!file_.GetBlock(cursor_, n, ahead > 1, ahead, surplus)) return false;
    TBlockHold surplusHold(file_, surplus);
    if (surplus->GetUseCount() > 1) file_.RaiseTableError(NOVRIX_MEMOCORRUPT);
    if (!file_.FreeNextBlocks(cursor_, *surplus, ahead, BlobSignature, true, &visits)) return false;
    // The link is cut only once the rest is freed, so a pass that must start again can still reach
    // the surplus blocks.
    block->SetNextBlockNumber(0);
  }
  Modified = false;
  return true;
}

void TBlobBuffer::Remove() {
  if (FirstBlock == 0) return;
  while (!file_.FreeBlobBlocks(cursor_, FirstBlock, BlobSignature, false)) {
  }
}

void TBlobBuffer::Read(TReplySource& reply) {
  const auto size = reply.UnpackValue<std::uint32_t>();
  // The upper limit keeps GetSize, which returns a signed 32-bit number, from going negative.
  if (size > reply.RemainingReplySize() || size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    RaiseBadItem();
  }
  // Unpacked into a local buffer first, so a failure part way leaves the old contents in place.
  std::vector<std::uint8_t> contents(size);
  reply.UnpackExact(contents);
  contents_ = std::move(contents);
  Modified = false;
}

void TBlobBuffer::Write(TRequestSink& request) const {
  request.PackValue<std::uint32_t>(ServerHandle);
  request.PackValue<std::uint32_t>(static_cast<std::uint32_t>(contents_.size()));
  request.Pack(contents_);
}

void TBlobBuffer::Remove(TRequestSink& request) const {
  request.PackValue<std::uint32_t>(ServerHandle);
  request.PackValue<std::uint32_t>(0);
}

} // namespace novrix
