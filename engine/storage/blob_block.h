// The pieces of a BLOB file (docs/blob-file-format.md): the 512-byte header image with its constants, one cached
// block (`TBlock`: its decoded 18-byte block header and its data area) and the pool that recycles blocks
// (`TBlockStack`).
//
// Blocks belong to their BLOB file's cache (blob_cache.h), which owns them, or sit idle in the pool. A block handed
// out by the cache is in use until it is given back; a block in use or modified is never evicted, and never refreshed
// from the file. A block's data area is always exactly the file's block data size (B - 18 bytes); every access to it
// is checked against that size, and the used length read from a damaged file never widens it. One thread at a time,
// as for the table.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/storage/data_header.h"
#include "engine/storage/file_header_image.h"
#include "engine/storage/little_endian.h"

namespace novrix {

class TBlobFile;

inline constexpr std::size_t kBlobHeaderSize = 512;
inline constexpr std::size_t kBlockHeaderSize = 18;
inline constexpr std::uint8_t kBlobFileVersion = 5;
// Appends stop before block number 2000000001 and before the file would pass 4000000000 bytes.
inline constexpr std::uint32_t kMaxBlockNumber = 2000000000;
inline constexpr std::int64_t kMaxBlobFileSize = 4000000000;
// One read fetches at most this many bytes of consecutive blocks.
inline constexpr std::uint32_t kBlobReadAheadBytes = 16384;
// Encrypted tables scramble the BLOB header and blocks with the seeds of records and index pages.
inline constexpr std::uint8_t kBlobSeedLow = kRecordSeedLow;
inline constexpr std::uint8_t kBlobSeedHigh = kRecordSeedHigh;

// File offset of block n (from 1) for block size b.
constexpr std::int64_t BlockOffsetOf(std::uint32_t n, std::uint32_t blockSize) {
  return static_cast<std::int64_t>(kBlobHeaderSize) + (static_cast<std::int64_t>(n) - 1) * blockSize;
}

class TBlobHeader : public TFileHeaderImage<kBlobHeaderSize> {
public:
  std::uint32_t FirstFreeBlock() const { return GetLE<std::uint32_t>(bytes_, 9); }
  void SetFirstFreeBlock(std::uint32_t v) { PutLE(bytes_, 9, v); }
  // Blocks in the file + 1.
  std::uint32_t NextBlockNumber() const { return GetLE<std::uint32_t>(bytes_, 13); }
  void SetNextBlockNumber(std::uint32_t v) { PutLE(bytes_, 13, v); }
  bool HeaderChanged() const { return bytes_[17] != 0; }
  void SetHeaderChanged(bool v) { bytes_[17] = v ? 1 : 0; }
};

class TBlock {
public:
  // A block of the file, with the file's data size.
  explicit TBlock(const TBlobFile& owner);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  // Not modified, header fields 0, data zeroed and sized to the file's block data size.
  void Initialize();
  // Takes every field and the contents of another block.
  void Copy(const TBlock& other);

  // Decodes header and data from the B bytes the file holds (unscrambling a copy on encrypted tables).
  void Read(std::span<const std::uint8_t> source);
  // Encodes header and data into B bytes as the file holds them (scrambled on encrypted tables); no longer
  // modified.
  void Write(std::span<std::uint8_t> destination);

  std::uint32_t GetBlockNumber() const { return blockNumber_; }
  void SetBlockNumber(std::uint32_t n) { blockNumber_ = n; }
  std::uint32_t GetPrevBlockNumber() const { return prevBlock_; }
  void SetPrevBlockNumber(std::uint32_t n);
  std::uint32_t GetNextBlockNumber() const { return nextBlock_; }
  void SetNextBlockNumber(std::uint32_t n);
  // The used length as stored (may exceed the data area in a damaged file).
  std::uint16_t GetBlockLength() const { return blockLength_; }
  void SetBlockLength(std::uint16_t n);
  std::uint32_t GetBlobSignature() const { return signature_; }
  void SetBlobSignature(std::uint32_t n);
  std::uint32_t GetBlobLength() const { return blobLength_; }
  void SetBlobLength(std::uint32_t n);

  std::size_t DataSize() const { return data_.size(); }
  // The bytes the block holds: the used length, never more than the data area.
  std::size_t HeldBytes() const { return std::min<std::size_t>(blockLength_, data_.size()); }
  // Copies the held bytes from `offset` on, at most destination.size(); returns the count. Raises 10029 when
  // offset + destination.size() passes the data area.
  std::size_t GetBlockData(std::size_t offset, std::span<std::uint8_t> destination) const;
  // Copies the source to `offset` on and makes offset + size the used length. Raises 10029 beyond the data area.
  std::size_t PutBlockData(std::size_t offset, std::span<const std::uint8_t> source);
  // Makes `length` the used length and zeroes the data after it. Raises 10029 beyond the data area.
  void TruncateBlockData(std::size_t length);
  std::span<const std::uint8_t> Data() const { return data_; }

  bool IsModified() const { return modified_; }
  void SetModified() { modified_ = true; }
  std::uint16_t GetUseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  void ClearUseCount() { useCount_ = 0; }

  // Links of the cache's most-recently-used chain (next points toward the least recently used end), or of its list
  // of blocks set aside as no candidates for eviction (modified or in use) while Parked (lru_chain.h).
  TBlock* Next = nullptr;
  TBlock* Prev = nullptr;
  bool Parked = false;

private:
  const TBlobFile* owner_;
  bool modified_ = false;
  std::uint16_t useCount_ = 0;
  std::uint32_t blockNumber_ = 0;
  std::uint32_t prevBlock_ = 0;
  std::uint32_t nextBlock_ = 0;
  std::uint16_t blockLength_ = 0;
  std::uint32_t signature_ = 0;
  std::uint32_t blobLength_ = 0;
  std::vector<std::uint8_t> data_;
};

// The pool of idle blocks of one BLOB file: at most 64 are kept.
class TBlockStack {
public:
  static constexpr std::size_t kCapacity = 64;

  explicit TBlockStack(const TBlobFile& owner) : owner_(owner) {}

  // A recycled block, initialised and unused, or a new one.
  std::unique_ptr<TBlock> GetNewBlockInstance();
  // Keeps the block while the pool has room, else frees it; the reference is cleared.
  void ReturnBlockInstance(std::unique_ptr<TBlock>& block);
  void FreeAllBlocks() { idle_.clear(); }
  std::size_t Count() const { return idle_.size(); }

private:
  const TBlobFile& owner_;
  std::vector<std::unique_ptr<TBlock>> idle_;
};

} // namespace novrix
