/*
 * Rounds a request up to whole blocks, then grows the caller's block with malloc or realloc.
 * Pointer and capacity change only after the allocation has succeeded, so a failed call leaves
 * both as they were.
 */
#include "engine/support/heap_buffer.h"

#include <cstring>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace novrix {

void ResizeBuffer(std::int32_t newSize, std::int32_t blockSize, HeapBlock& buffer, std::int32_t& capacity) {
  if (newSize <= 0) {
    DeAllocMem(buffer);
    capacity = 0;
    return;
  }
  const std::int64_t block = blockSize > 0 ? blockSize : 1;
  // For newSize 10 and block 8 this is 17 / 8 * 8 = 16. The sum is 64-bit because it can pass the
  // 32-bit maximum.
  const std::int64_t rounded = (static_cast<std::int64_t>(newSize) + block - 1) / block * block;
  if (rounded > std::numeric_limits<std::int32_t>::max()) {
    throw qv::EOutOfMemory("Buffer size out of range");
  }
  if (rounded <= capacity) {
    return;
  }
  const std::int64_t oldCapacity = buffer ? capacity : 0;
  // A first block straight from malloc: realloc of nothing takes the same block by a longer way.
  void* grown = buffer ? std::realloc(buffer.get(), static_cast<std::size_t>(rounded))
                       : std::malloc(static_cast<std::size_t>(rounded));
  if (grown == nullptr) {
    throw qv::EOutOfMemory("Out of memory");
  }
  (void)buffer.release();
  // The release above drops the old pointer without freeing it: realloc has already taken that
  // block, and reset alone would free it twice.
  buffer.reset(static_cast<std::uint8_t*>(grown));
  std::memset(buffer.get() + oldCapacity, 0, static_cast<std::size_t>(rounded - oldCapacity));
  capacity = static_cast<std::int32_t>(rounded);
}

void DeAllocMem(HeapBlock& buffer) noexcept { buffer.reset(); }

} // namespace novrix
