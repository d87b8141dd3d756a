// Fixed-size slots carved from chunks of 256, for a cache that makes and drops many small objects of one size (the
// record cache's record objects and map entries): a slot costs a pop from a free list or a step through the chunk
// being filled instead of a call to the heap, and the chunks go back whole.
//
// The first Allocate fixes the slot size (rounded up to the largest fundamental alignment); every later one must ask
// no more. A slot given back serves the next Allocate; the chunks stay until Release, which the owner calls only when
// no slot is in use (every object in them destroyed), and the destructor. Chunks given back wait in a list of the
// process (up to kKeptChunkBytes in all, under a lock) for the next pool whose chunks are of the same size: a table
// closed and opened again takes the same memory for its records instead of the heap's end, which the heap may have
// given back to the system meanwhile, to be faulted in afresh; a transaction's start frees them (FreeKeptChunks), where
// its writes rather than a reopened table will need the memory. TSlotAllocator hands a standard container's
// single-object allocations (a map's nodes) to a pool, and anything else to the heap. One pool, one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace novrix {

class TSlotPool {
public:
  static constexpr std::size_t kSlotsPerChunk = 256;
  static constexpr std::size_t kKeptChunkBytes = std::size_t{4} << 20;

  TSlotPool() = default;
  ~TSlotPool() { Release(); }
  TSlotPool(const TSlotPool&) = delete;
  TSlotPool& operator=(const TSlotPool&) = delete;

  // A slot of at least `size` bytes (the size of the first call); raises std::bad_alloc when memory runs out.
  void* Allocate(std::size_t size) {
    if (free_ != nullptr) return std::exchange(free_, free_->Next);
    if (next_ == end_) NewChunk(size);
    return std::exchange(next_, next_ + size_);
  }
  void Deallocate(void* slot) noexcept { free_ = ::new (slot) TFree{free_}; }
  // Gives every chunk back (to the process's list while it has room, else to the heap); no slot may be in use.
  void Release() noexcept;
  // Slots in the chunks held (in use or free).
  std::size_t Slots() const { return chunks_.size() * kSlotsPerChunk; }
  // The bytes of the chunks waiting in the process's list.
  static std::size_t KeptChunkBytes();
  // Frees the chunks waiting in the process's list.
  static void FreeKeptChunks();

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
