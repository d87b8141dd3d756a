// Growing heap buffers of the engine (record, key, page, file, message and value buffers), and the copy of a
// pointer list.
//
// The owner keeps a block and its capacity side by side. The capacity is 0 exactly when the block is null, is
// always a multiple of the owner's block size, only grows (resizing to 0 or less frees the block) and every byte the
// buffer gains is zero, so bytes the owner never wrote read as 0. Blocks come from malloc so that growth can use
// realloc; `HeapBlock` frees them. Any thread may call these routines on buffers it owns.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace novrix {

struct HeapFree {
  void operator()(std::uint8_t* block) const noexcept { std::free(block); }
};

using HeapBlock = std::unique_ptr<std::uint8_t[], HeapFree>;

// Sizes `buffer` for `newSize` bytes: rounds up to a multiple of `blockSize` (values below 1 count as 1), grows the
// block when the rounded size exceeds `capacity` (zero-filling the new bytes) and never shrinks it. A `newSize` of 0
// or less frees the block and sets `capacity` to 0. Raises qv::EOutOfMemory when memory runs out or the rounded
// size does not fit in 32 bits; the buffer is then left as it was.
void ResizeBuffer(std::int32_t newSize, std::int32_t blockSize, HeapBlock& buffer, std::int32_t& capacity);

// Frees the block and clears the pointer; nothing when it is already null.
void DeAllocMem(HeapBlock& buffer) noexcept;

// Makes `destination` hold the source's items (shared, not copied) in the same order, with at least its capacity.
template <class T>
void CopyList(const std::vector<T>& source, std::vector<T>& destination) {
  destination.clear();
  destination.reserve(source.capacity());
  destination.assign(source.begin(), source.end());
}

} // namespace novrix
