// Fixed-size slots carved from chunks of 256, for a cache that makes and drops many small objects of one size (the
// record cache's record objects and map entries): a slot costs a pop from a free list or a step through the chunk
// being filled instead of a call to the heap, and the chunks go back whole.
//
// The first Allocate fixes the slot size (rounded up to the largest fundamental alignment); every later one must ask
// no more. A slot given back serves the next Allocate; the chunks stay until Release, which the owner calls only when
// no slot is in use (every object in them destroyed), and the destructor. TSlotAllocator hands a standard container's
// single-object allocations (a map's nodes) to a pool, and anything else to the heap. One thread at a time.
//
// TByteArena is the same idea for runs of bytes of varying size that nothing gives back one by one (the record cache's
// packed forms of the records a read makes): a run is a step through the chunk being filled, and the chunks go back
// whole at Release, which the owner calls only when nothing points into them any more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace novrix {

class TSlotPool {
public:
  static constexpr std::size_t kSlotsPerChunk = 256;

  TSlotPool() = default;
  TSlotPool(const TSlotPool&) = delete;
  TSlotPool& operator=(const TSlotPool&) = delete;

  // A slot of at least `size` bytes (the size of the first call); raises std::bad_alloc when memory runs out.
  void* Allocate(std::size_t size) {
    if (free_ != nullptr) return std::exchange(free_, free_->Next);
    if (next_ == end_) NewChunk(size);
    return std::exchange(next_, next_ + size_);
  }
  void Deallocate(void* slot) noexcept { free_ = ::new (slot) TFree{free_}; }
  // Gives every chunk back; no slot may be in use.
  void Release() noexcept {
    chunks_.clear();
    free_ = nullptr;
    next_ = end_ = nullptr;
  }
  // Slots in the chunks held (in use or free).
  std::size_t Slots() const { return chunks_.size() * kSlotsPerChunk; }

private:
  struct TFree {
    TFree* Next;
  };

  void NewChunk(std::size_t size);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  TFree* free_ = nullptr;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t size_ = 0;
};

class TByteArena {
public:
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

  TByteArena() = default;
  TByteArena(const TByteArena&) = delete;
  TByteArena& operator=(const TByteArena&) = delete;

  // Room for `size` bytes (1 to kChunkBytes), unaligned; raises std::bad_alloc when memory runs out.
  std::uint8_t* Take(std::size_t size) {
    if (static_cast<std::size_t>(end_ - next_) < size) NewChunk(size);
    return std::exchange(next_, next_ + size);
  }
  // Gives every chunk back; nothing may point into them.
  void Release() noexcept {
    chunks_.clear();
    next_ = end_ = nullptr;
  }
  // Bytes in the chunks held (taken or not).
  std::size_t Held() const { return chunks_.size() * kChunkBytes; }

private:
  void NewChunk(std::size_t size);

  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::uint8_t* next_ = nullptr;
  std::uint8_t* end_ = nullptr;
};

template <class T>
class TSlotAllocator {
public:
  using value_type = T;

  explicit TSlotAllocator(TSlotPool& pool) noexcept : pool_(&pool) {}
  template <class U>
  TSlotAllocator(const TSlotAllocator<U>& other) noexcept : pool_(other.Pool()) {}

  T* allocate(std::size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    return static_cast<T*>(pool_->Allocate(sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>().deallocate(p, n);
    } else {
      pool_->Deallocate(p);
    }
  }
  TSlotPool* Pool() const noexcept { return pool_; }
  template <class U>
  bool operator==(const TSlotAllocator<U>& other) const noexcept {
    return pool_ == other.Pool();
  }

private:
  TSlotPool* pool_;
};

} // namespace novrix
