// Carves the pool's chunks, and keeps the chunks of pools given back for the next pools.
#include "engine/storage/slot_pool.h"

#include <atomic>
#include <mutex>

#include "engine/errors/invariant.h"

namespace novrix {

namespace {

using TChunk = std::unique_ptr<std::byte[]>;

// Set as the list goes at the process's end: chunks of pools that outlive it are freed.
constinit std::atomic<bool> keptChunksClosed{false};

// The chunks of released pools, each with its size in bytes, up to TSlotPool::kKeptChunkBytes in all.
class TKeptChunks {
public:
  TKeptChunks() = default;
  ~TKeptChunks() { keptChunksClosed = true; }
  TKeptChunks(const TKeptChunks&) = delete;
  TKeptChunks& operator=(const TKeptChunks&) = delete;

  // A chunk of `bytes` (as its last pool left it), or null when none of that size waits.
  TChunk Take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) {
      if (it->Bytes != bytes) continue;
      TChunk chunk = std::move(it->Chunk);
      *it = std::move(chunks_.back());
      chunks_.pop_back();
      held_ -= bytes;
      return chunk;
    }
    return nullptr;
  }
  // Takes `chunk` of `bytes` unless the list is full (the chunk is then left with the caller).
  void Keep(TChunk& chunk, std::size_t bytes) noexcept {
    std::lock_guard lock(mutex_);
    if (held_ + bytes > TSlotPool::kKeptChunkBytes) return;
    try {
      chunks_.push_back({bytes, std::move(chunk)});
      held_ += bytes;
    } catch (const std::bad_alloc&) {
      // No room for the entry: the chunk went with it, to the heap.
    }
  }
  std::size_t Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void Free() {
    std::vector<TEntry> freed;
    std::lock_guard lock(mutex_);
    freed.swap(chunks_);
    held_ = 0;
  }

private:
  struct TEntry {
    std::size_t Bytes;
    TChunk Chunk;
  };
  std::mutex mutex_;
  std::vector<TEntry> chunks_;
  std::size_t held_ = 0;
};

TKeptChunks& KeptChunks() {
  static TKeptChunks kept;
  return kept;
}

} // namespace

void TSlotPool::NewChunk(std::size_t size) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  if (size_ == 0) size_ = (std::max(size, sizeof(TFree)) + kAlign - 1) / kAlign * kAlign;
  NOVRIX_CHECK(size <= size_);
  const std::size_t bytes = size_ * kSlotsPerChunk;
  // The vector's room first: a chunk made is never lost to a failed push.
  chunks_.reserve(chunks_.size() + 1);
  TChunk chunk = keptChunksClosed ? nullptr : KeptChunks().Take(bytes);
  chunks_.push_back(chunk ? std::move(chunk) : std::make_unique_for_overwrite<std::byte[]>(bytes));
  next_ = chunks_.back().get();
  end_ = next_ + bytes;
}

void TSlotPool::Release() noexcept {
  const std::size_t bytes = size_ * kSlotsPerChunk;
  if (!keptChunksClosed) {
    for (TChunk& chunk : chunks_) KeptChunks().Keep(chunk, bytes);
  }
  chunks_.clear();
  free_ = nullptr;
  next_ = end_ = nullptr;
}

std::size_t TSlotPool::KeptChunkBytes() { return keptChunksClosed ? 0 : KeptChunks().Held(); }

void TSlotPool::FreeKeptChunks() {
  if (!keptChunksClosed) KeptChunks().Free();
}

} // namespace novrix
