// Implements the blocks of docs/blob-file-format.md.
#include "engine/storage/blob_block.h"

#include <cstring>

#include "engine/errors/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/support/scrambler.h"

namespace novrix {

// The buffer starts zeroed at the owner's block size; the header is not part of it.
TBlock::TBlock(const TBlobFile& owner) : owner_(&owner), data_(owner.GetBlockBufferSize(), 0) {}

// Clears the header fields and the data but leaves the block number and use count alone, so
// whoever reuses a block must set those itself.
void TBlock::Initialize() {
  modified_ = false;
  prevBlock_ = nextBlock_ = 0;
  blockLength_ = 0;
  signature_ = blobLength_ = 0;
  data_.assign(owner_->GetBlockBufferSize(), 0);
}

// Takes the use count and modified flag along with the contents, but not Next, Prev or Parked, so
// the copy keeps its own place in any list.
void TBlock::Copy(const TBlock& other) {
  owner_ = other.owner_;
  modified_ = other.modified_;
  useCount_ = other.useCount_;
  blockNumber_ = other.blockNumber_;
  prevBlock_ = other.prevBlock_;
  nextBlock_ = other.nextBlock_;
  blockLength_ = other.blockLength_;
  signature_ = other.signature_;
  blobLength_ = other.blobLength_;
  data_ = other.data_;
}

// The source must hold the header and a full block buffer. Both are copied out before decryption,
// so the source stays unchanged.
void TBlock::Read(std::span<const std::uint8_t> source) {
  std::array<std::uint8_t, kBlockHeaderSize> header;
  std::memcpy(header.data(), source.data(), kBlockHeaderSize);
  data_.assign(source.begin() + kBlockHeaderSize, source.begin() + kBlockHeaderSize + owner_->GetBlockBufferSize());
  // Header and data are decrypted as two separate runs, matching Write; joining them in one place
  // only would make blocks unreadable.
  if (owner_->Encrypted()) {
    DecryptBuffer(header.data(), static_cast<std::int32_t>(header.size()), kBlobSeedLow, kBlobSeedHigh);
    DecryptBuffer(data_.data(), static_cast<std::int32_t>(data_.size()), kBlobSeedLow, kBlobSeedHigh);
  }
  prevBlock_ = GetLE<std::uint32_t>(header, 0);
  nextBlock_ = GetLE<std::uint32_t>(header, 4);
  blockLength_ = GetLE<std::uint16_t>(header, 8);
  signature_ = GetLE<std::uint32_t>(header, 10);
  blobLength_ = GetLE<std::uint32_t>(header, 14);
  modified_ = false;
}

// Lays out the header at the offsets Read uses, with the block length taking two bytes at 8 and
// the signature following unaligned at 10.
void TBlock::Write(std::span<std::uint8_t> destination) {
  std::span<std::uint8_t> header = destination.first(kBlockHeaderSize);
  std::span<std::uint8_t> data = destination.subspan(kBlockHeaderSize, data_.size());
  PutLE(header, 0, prevBlock_);
  PutLE(header, 4, nextBlock_);
  PutLE(header, 8, blockLength_);
  PutLE(header, 10, signature_);
  PutLE(header, 14, blobLength_);
  std::memcpy(data.data(), data_.data(), data_.size());
  // Encryption works on the destination, so data_ stays in plain form and the block can still be
  // used after a write.
  if (owner_->Encrypted()) {
    EncryptBuffer(header.data(), static_cast<std::int32_t>(header.size()), kBlobSeedLow, kBlobSeedHigh);
    EncryptBuffer(data.data(), static_cast<std::int32_t>(data.size()), kBlobSeedLow, kBlobSeedHigh);
  }
  modified_ = false;
}

// Like the other header setters, setting the value already held leaves the block unmodified.
void TBlock::SetPrevBlockNumber(std::uint32_t n) {
  if (prevBlock_ == n) return;
  prevBlock_ = n;
  modified_ = true;
}

void TBlock::SetNextBlockNumber(std::uint32_t n) {
  if (nextBlock_ == n) return;
  nextBlock_ = n;
  modified_ = true;
}

void TBlock::SetBlockLength(std::uint16_t n) {
  if (blockLength_ == n) return;
  blockLength_ = n;
  modified_ = true;
}

void TBlock::SetBlobSignature(std::uint32_t n) {
  if (signature_ == n) return;
  signature_ = n;
  modified_ = true;
}

void TBlock::SetBlobLength(std::uint32_t n) {
  if (blobLength_ == n) return;
  blobLength_ = n;
  modified_ = true;
}

// The range is checked against the whole buffer, but only held bytes are copied, so the count
// returned can be less than asked for. Testing offset first keeps the subtraction from wrapping.
std::size_t TBlock::GetBlockData(std::size_t offset, std::span<std::uint8_t> destination) const {
  if (offset > data_.size() || destination.size() > data_.size() - offset) {
    owner_->RaiseTableError(NOVRIX_INVALIDBLOBLEN);
  }
  const std::size_t held = HeldBytes();
  // With 100 bytes held, a read of 50 at offset 80 gives 20, and one at offset 100 gives 0.
  const std::size_t count = offset >= held ? 0 : std::min(destination.size(), held - offset);
  std::memcpy(destination.data(), data_.data() + offset, count);
  return count;
}

std::size_t TBlock::PutBlockData(std::size_t offset, std::span<const std::uint8_t> source) {
  if (offset > data_.size() || source.size() > data_.size() - offset) {
    owner_->RaiseTableError(NOVRIX_INVALIDBLOBLEN);
  }
  std::memcpy(data_.data() + offset, source.data(), source.size());
  // The end of this write becomes the block's length, even if it held more: 10 bytes put at offset
  // 0 of a block holding 100 leave a length of 10.
  blockLength_ = static_cast<std::uint16_t>(offset + source.size());
  modified_ = true;
  return source.size();
}

void TBlock::TruncateBlockData(std::size_t length) {
  if (length > data_.size()) owner_->RaiseTableError(NOVRIX_INVALIDBLOBLEN);
  blockLength_ = static_cast<std::uint16_t>(length);
  // Zeroes everything past the new length, so cut bytes don't reach the file with the next Write.
  std::fill(data_.begin() + static_cast<std::ptrdiff_t>(length), data_.end(), std::uint8_t{0});
  modified_ = true;
}

std::unique_ptr<TBlock> TBlockStack::GetNewBlockInstance() {
  if (idle_.empty()) return std::make_unique<TBlock>(owner_);
  std::unique_ptr<TBlock> block = std::move(idle_.back());
  idle_.pop_back();
  block->Initialize();
  // Initialize doesn't reset the use count, so a recycled block would otherwise keep its last
  // user's.
  block->ClearUseCount();
  return block;
}

// Unlinks the block before it is kept, and leaves the caller's pointer null in every case.
void TBlockStack::ReturnBlockInstance(std::unique_ptr<TBlock>& block) {
  if (!block) return;
  block->Next = block->Prev = nullptr;
  block->Parked = false;
  if (idle_.size() < kCapacity) idle_.push_back(std::move(block));
  // Destroys the block when the stack is full; after the move above, the pointer is already null
  // and this does nothing.
  block.reset();
}

} // namespace novrix
