// Implements the header, free chain, chain freeing and locks of docs/blob-file-format.md.
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <array>
#include <deque>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/scrambler.h"

namespace novrix {

namespace {


} // namespace

// Keeps a BLOB file's header in memory, hands out blocks for new data and takes whole chains back
// for reuse. Changes mark the header, and WriteHeader puts it in the file under a raised update
// stamp, by which CheckForChanges notices another writer. A new block comes from the head of the
// free chain or, when that is empty, from the file's end. Freeing first walks the chain under
// holds, with TChainVisits refusing repeats, and then links the blocks in. The set freeBlocks_
// mirrors the free chain and counts only for the cache generation it was built in.
bool TChainVisits::Visit(std::uint32_t n) {
  if (n == 0 || n > kMaxBlockNumber) return false;
  const auto bit = static_cast<std::int32_t>(n);
  if (bit > bits_.NumOfBits()) {
    // Doubling spares a long chain a resize at every block: with 100 bits, block 101 asks for 200.
    // The sum is done in 64 bits so that doubling cannot overflow before the cap is applied.
    const std::int64_t grown = std::max<std::int64_t>(bit, 2 * static_cast<std::int64_t>(bits_.NumOfBits()));
    bits_.SetNumOfBits(static_cast<std::int32_t>(std::min<std::int64_t>(grown, kMaxBlockNumber)));
  }
  if (bits_.IsBitSet(bit)) return false;
  bits_.SetBit(bit);
  return true;
}

bool TChainVisits::Visited(std::uint32_t n) const {
  const auto bit = static_cast<std::int64_t>(n);
  // A number beyond the bitmap was never recorded. The comparison is in 64 bits, so a large n is
  // ruled out before it is narrowed to a signed 32-bit index.
  return n != 0 && bit <= bits_.NumOfBits() && bits_.IsBitSet(static_cast<std::int32_t>(bit));
}

void TBlockHold::Take(TBlock* block) {
  Release();
  block_ = block;
  // The generation dates the pointer: if the cache is dropped later, Release sees another number
  // and just forgets the block.
  generation_ = file_.Cache().Generation();
}

void TBlockHold::Release() {
  if (block_ != nullptr && generation_ == file_.Cache().Generation()) file_.PutBlock(block_);
  block_ = nullptr;
}

TBlobFile::TBlobFile(TTableLink& table, const TDataFile& data)
    : table_(table), data_(data), cache_(std::make_unique<TBlobCache>(*this)), accessLocks_(*this) {}

// The cache is a member and still exists while this body runs, so CloseFile can empty it.
TBlobFile::~TBlobFile() { TBlobFile::CloseFile(); }

void TBlobFile::RaiseTableError(std::uint16_t code) const {
  RaiseError(code, "", "", GetProperDataDirectoryName(), GetTableName(), "", "", "");
}

void TBlobFile::SetBlockSize(std::uint16_t size) {
  const std::uint16_t b = std::max<std::uint16_t>(size, kMinBlobBlockSize);
  if (b == blockSize_) return;
  // Blocks of another size cannot stay.
  cache_->FreeBlockBuffers();
  blockSize_ = b;
  readAheadMaximum_ = std::max<std::int64_t>(1, kBlobReadAheadBytes / blockSize_);
}

std::size_t TBlobFile::BlockCacheLimit() const {
  const TStorageSettings& settings = table_.GetSettings();
  return std::max<std::size_t>(1, std::min<std::size_t>(settings.MaxTableBlobBufferSize / blockSize_,
                                                        settings.MaxTableBlobBufferCount));
}

std::int64_t TBlobFile::BlocksFor(std::int64_t bytes) const {
  const auto size = static_cast<std::int64_t>(GetBlockBufferSize());
  // Rounds up. With 64-byte blocks there are 46 data bytes in each, so 46 bytes need 1 block and
  // 47 need 2.
  return bytes <= 0 ? 0 : (bytes + size - 1) / size;
}

void TBlobFile::AdjustBlockBuffers() { cache_->AdjustBlockBuffers(BlockCacheLimit()); }

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  try {
    ReadHeader();
    CheckHeaderVersion();
  } catch (...) {
    // A header that cannot be read or has another version must not leave the file open, or the
    // next OpenFile would return at once with that header in place.
    CloseHandle();
    throw;
  }
  cache_->FreeBlockBuffers();
  AdjustBlockBuffers();
  cache_->ClearCounters();
}

void TBlobFile::CloseFile() {
  if (!IsOpen()) return;
  cache_->FreeBlockBuffers();
  cache_->ClearCounters();
  CloseHandle();
}

void TBlobFile::CreateFile() {
  if (IsOpen()) CloseFile();
  TFileHandler::CreateFile();
  ForgetFreeBlocks();
  header_.Clear();
  header_.SetVersion(kBlobFileVersion);
  // Block numbers start at 1, so a next number of 1 means no blocks. The header reaches the file
  // with the next WriteHeader, not here.
  header_.SetNextBlockNumber(1);
  MarkHeaderChanged();
  cache_->FreeBlockBuffers();
  AdjustBlockBuffers();
  cache_->ClearCounters();
}

void TBlobFile::ReadHeaderImage(TBlobHeader& image) {
  ReadAt(0, std::as_writable_bytes(std::span(image.Bytes())), false);
  if (Encrypted()) {
    DecryptBuffer(image.Bytes().data(), static_cast<std::int32_t>(kBlobHeaderSize), kBlobSeedLow, kBlobSeedHigh);
  }
}

void TBlobFile::ReadHeader() {
  ForgetFreeBlocks();
  ReadHeaderImage(header_);
  // The flag is part of the header image, and WriteHeader copies the image before clearing it.
  // What was just read may therefore carry a set flag, which would cause a needless write.
  header_.SetHeaderChanged(false);
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !header_.HeaderChanged()) return false;
  header_.SetUpdateStamp(header_.UpdateStamp() + 1);
  // Encryption works in place, so it is done on a copy and header_ stays readable.
  TBlobHeader out = header_;
  if (Encrypted()) {
    EncryptBuffer(out.Bytes().data(), static_cast<std::int32_t>(kBlobHeaderSize), kBlobSeedLow, kBlobSeedHigh);
  }
  WriteAt(0, std::as_bytes(std::span(out.Bytes())));
  table_.MarkWritten();
  // Cleared after the write, so a write that throws leaves the header marked and a later unforced
  // call tries again.
  header_.SetHeaderChanged(false);
  return true;
}

void TBlobFile::UpdateHeaderStamp() {
  header_.SetUpdateStamp(header_.UpdateStamp() + 1);
  MarkHeaderChanged();
  table_.MarkWritten();
}

void TBlobFile::AdvanceUpdateStamp(std::uint32_t beyond) {
  // With a stamp of 5, `beyond` 9 gives 10 and `beyond` 3 gives 6. The WriteHeader that follows
  // adds one more, which does no harm because stamps are compared for being different, not for
  // their distance.
  header_.SetUpdateStamp(std::max(header_.UpdateStamp(), beyond));
  UpdateHeaderStamp();
}

bool TBlobFile::StampMoved() {
  return ReadStoredStamp(Encrypted(), kBlobSeedLow, kBlobSeedHigh) !=
         header_.UpdateStamp();
}

bool TBlobFile::CheckForChanges() {
  if (!StampMoved()) return false;
  TBlobHeader read;
  ReadHeaderImage(read);
  // The stamp was read separately before the whole header, so it is compared again with the image
  // that would be taken over.
  if (read.UpdateStamp() == header_.UpdateStamp()) return false;
  // The new header may start another free chain, so the known set no longer applies. Cached blocks
  // are left as they are.
  ForgetFreeBlocks();
  header_ = read;
  header_.SetHeaderChanged(false);
  return true;
}

void TBlobFile::ClearHeader() {
  // Dropped before the cut, so that no cached block can be written back beyond the new end.
  FreeBlockBuffers();
  WriteAt(static_cast<std::int64_t>(kBlobHeaderSize), {});
  if (table_.GetSettings().ForceBufferFlush) Flush();
  header_.SetVersion(kBlobFileVersion);
  header_.SetNextBlockNumber(1);
  SetFirstFreeBlock(0);
  MarkHeaderChanged();
}

std::uint32_t TBlobFile::GetPhysicalBlocksUsed() const {
  // Without the test for 0 the subtraction would wrap to 4294967295 and CheckBlockNumber would
  // accept every number.
  return header_.NextBlockNumber() == 0 ? 0 : header_.NextBlockNumber() - 1;
}

void TBlobFile::SetNextBlockNumber(std::uint32_t n) {
  if (header_.NextBlockNumber() == n) return;
  header_.SetNextBlockNumber(n);
  MarkHeaderChanged();
}

void TBlobFile::CheckHeaderVersion() const {
  if (header_.Version() != kBlobFileVersion) RaiseTableError(NOVRIX_OLDVERSION);
}

void TBlobFile::CheckHeader() const {
  CheckHeaderVersion();
  if (!CheckBlockNumber(header_.FirstFreeBlock())) RaiseTableError(NOVRIX_HEADERCORRUPT);
}

bool TBlobFile::CheckBlockNumber(std::uint32_t n) const { return n <= GetPhysicalBlocksUsed(); }

std::uint32_t TBlobFile::GetNextFreeBlockNumber() const {
  const std::uint32_t first = header_.FirstFreeBlock();
  return first != 0 ? first : header_.NextBlockNumber();
}

void TBlobFile::SetNextFreeBlockNumber(std::uint32_t n) {
  if (header_.FirstFreeBlock() == n) return;
  // The head moves to an arbitrary place here, so the set must be walked anew. Pushes and takes
  // call SetFirstFreeBlock instead and adjust the set by one block themselves.
  ForgetFreeBlocks();
  SetFirstFreeBlock(n);
}

void TBlobFile::SetFirstFreeBlock(std::uint32_t n) {
  if (header_.FirstFreeBlock() == n) return;
  header_.SetFirstFreeBlock(n);
  MarkHeaderChanged();
}

std::uint32_t TBlobFile::NextLinkOf(std::uint32_t n) {
  // The cached block comes first because it may hold a link not yet written to the file.
  if (const TBlock* cached = cache_->Peek(n)) return cached->GetNextBlockNumber();
  std::array<std::uint8_t, kBlockHeaderSize> header;
  if (ReadAt(BlockOffsetOf(n, blockSize_), std::as_writable_bytes(std::span(header)), true) != header.size()) {
    RaiseTableError(NOVRIX_MEMOCORRUPT);
  }
  if (Encrypted()) {
    DecryptBuffer(header.data(), static_cast<std::int32_t>(header.size()), kBlobSeedLow, kBlobSeedHigh);
  }
  return GetLE<std::uint32_t>(header, 4);
}

const std::unordered_set<std::uint32_t>& TBlobFile::FreeBlocks() {
  if (freeBlocks_ && freeBlocksGeneration_ == cache_->Generation()) return *freeBlocks_;
  std::unordered_set<std::uint32_t> blocks;
  for (std::uint32_t n = header_.FirstFreeBlock(); n != 0; n = NextLinkOf(n)) {
    // A failed insert means the walk came back to a block, which ends a loop. The set is built
    // aside and stored after the walk reaches 0, so an error cannot leave half a set that looks
    // complete.
    if (!CheckBlockNumber(n) || !blocks.insert(n).second) RaiseTableError(NOVRIX_MEMOCORRUPT);
  }
  freeBlocks_ = std::move(blocks);
  freeBlocksGeneration_ = cache_->Generation();
  return *freeBlocks_;
}

bool TBlobFile::GetNextFreeBlock(TCursorLink& cursor, TBlock*& block) {
  block = nullptr;
  const std::uint32_t n = GetNextFreeBlockNumber();
  const bool fromChain = header_.FirstFreeBlock() != 0;
  TBlock* taken = nullptr;
  // Nothing has been changed yet, so after a refresh the caller can simply ask again.
  if (!GetBlock(cursor, n, false, 1, taken)) return false;
  // Read before Initialize runs, since this link becomes the new head.
  const std::uint32_t next = taken->GetNextBlockNumber();
  // A free block already held, or a link that leads outside the file or back to itself, would hand one block out
  // twice.
  if (fromChain && (taken->GetUseCount() > 1 || next == n || !CheckBlockNumber(next))) {
    // The block is held by a bare pointer here, so it has to be given back by hand before the
    // error is raised.
    PutBlock(taken);
    RaiseTableError(NOVRIX_MEMOCORRUPT);
  }
  if (fromChain) {
    // With a free chain 7, 4, taking 7 makes 4 the head and removes 7 from the set.
    SetFirstFreeBlock(next);
    if (freeBlocks_) freeBlocks_->erase(n);
  }
  taken->Initialize();
  taken->SetModified();
  block = taken;
  return true;
}

void TBlobFile::SetNextFreeBlock(TBlock& block) {
  // The old head must be linked before the head moves, or the block would point to itself. Pushing
  // 7 on a chain that starts at 4 gives 7, 4.
  block.SetNextBlockNumber(header_.FirstFreeBlock());
  SetFirstFreeBlock(block.GetBlockNumber());
  if (freeBlocks_) freeBlocks_->insert(block.GetBlockNumber());
}

bool TBlobFile::GetChainBlock(TCursorLink& cursor, std::uint32_t n, std::int64_t readAhead, TChainVisits& visits,
                              TBlock*& block) {
  block = nullptr;
  // The visit is recorded before the fetch. After a false return the same `visits` refuses n, so
  // the caller has to restart its walk with a fresh one.
  if (n == 0 || n > GetPhysicalBlocksUsed() || !visits.Visit(n)) RaiseTableError(NOVRIX_MEMOCORRUPT);
  TBlock* got = nullptr;
  if (!GetBlock(cursor, n, readAhead > 1, readAhead, got)) return false;
  // This fetch accounts for a use count of 1; anything above means someone else holds the block.
  if (got->GetUseCount() > 1) {
    PutBlock(got);
    RaiseTableError(NOVRIX_MEMOCORRUPT);
  }
  block = got;
  return true;
}

bool TBlobFile::FreeBlobBlocks(TCursorLink& cursor, std::uint32_t& firstBlock, std::uint32_t signature,
                               bool fixSignatures) {
  if (firstBlock == 0) return true;
  if (firstBlock > GetPhysicalBlocksUsed()) RaiseTableError(NOVRIX_MEMOCORRUPT);
  TBlock* first = nullptr;
  if (!GetBlock(cursor, firstBlock, false, 1, first)) return false;
  TBlockHold hold(*this, first);
  if (first->GetBlobSignature() != signature) {
    if (!fixSignatures) RaiseTableError(NOVRIX_MEMOCORRUPT);
    first->SetBlobSignature(signature);
  }
  if (!FreeNextBlocks(cursor, *first, BlocksFor(first->GetBlobLength()), signature, fixSignatures)) return false;
  // Cleared only after the whole chain was freed, so on false or an error the caller's field still
  // names its chain.
  firstBlock = 0;
  return true;
}

bool TBlobFile::FreeNextBlocks(TCursorLink& cursor, TBlock& block, std::int64_t readAheadCount,
                               std::uint32_t signature, bool fixSignatures, TChainVisits* live) {
  TChainVisits own;
  TChainVisits& visits = live != nullptr ? *live : own;
  // The start counts as visited, so a link back to it is caught as a loop. For the same reason
  // `live` must not already contain this block.
  if (!visits.Visit(block.GetBlockNumber())) RaiseTableError(NOVRIX_MEMOCORRUPT);
  // First the whole chain is fetched and checked, then every block goes to the free chain.
  std::deque<TBlockHold> chain;
  TBlock* current = &block;
  std::int64_t count = readAheadCount;
  while (current->GetNextBlockNumber() != 0) {
    // The block in hand is one of those counted: a count of 5 asks for 4 at the next block. It
    // stays at 1 once used up, which means no read ahead.
    count = std::max<std::int64_t>(count - 1, 1);
    TBlock* next = nullptr;
    if (!GetChainBlock(cursor, current->GetNextBlockNumber(), count, visits, next)) return false;
    // The holds keep the checked blocks in the cache until they are pushed. A deque builds them in
    // place, which TBlockHold needs because it cannot be copied.
    chain.emplace_back(*this, next);
    if (next->GetBlobSignature() != signature) {
      if (!fixSignatures) RaiseTableError(NOVRIX_MEMOCORRUPT);
      next->SetBlobSignature(signature);
    }
    current = next;
  }
  // A block that is on the free chain already (a damaged file) would be linked in twice, and the chain would loop.
  const std::unordered_set<std::uint32_t>& free = FreeBlocks();
  if (free.count(block.GetBlockNumber()) != 0) RaiseTableError(NOVRIX_MEMOCORRUPT);
  for (const TBlockHold& held : chain) {
    if (free.count(held->GetBlockNumber()) != 0) RaiseTableError(NOVRIX_MEMOCORRUPT);
  }
  // Each push overwrites the block's next link, so the walk has to be finished by now. Freeing 3,
  // 5, 8 onto a free chain that starts at 2 gives 8, 5, 3, 2.
  SetNextFreeBlock(block);
  for (TBlockHold& held : chain) SetNextFreeBlock(*held);
  return true;
}


} // namespace novrix
