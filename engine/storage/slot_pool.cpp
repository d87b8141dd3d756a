// Carves the pools' chunks.
#include "engine/storage/slot_pool.h"

#include "engine/errors/invariant.h"

namespace novrix {

void TSlotPool::NewChunk(std::size_t size) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  if (size_ == 0) size_ = (std::max(size, sizeof(TFree)) + kAlign - 1) / kAlign * kAlign;
  NOVRIX_CHECK(size <= size_);
  // The vector's room first: a chunk made is never lost to a failed push.
  chunks_.reserve(chunks_.size() + 1);
  chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size_ * kSlotsPerChunk));
  next_ = chunks_.back().get();
  end_ = next_ + size_ * kSlotsPerChunk;
}

void TByteArena::NewChunk(std::size_t size) {
  NOVRIX_CHECK(size <= kChunkBytes);
  // The vector's room first: a chunk made is never lost to a failed push. What the chunk left unused stays so.
  chunks_.reserve(chunks_.size() + 1);
  chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes));
  next_ = chunks_.back().get();
  end_ = next_ + kChunkBytes;
}

} // namespace novrix
