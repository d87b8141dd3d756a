#include "app/shell/heap_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qv {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
constexpr int kReserve = 64 << 20;
// glibc's own ceiling for the threshold it raises by itself.
constexpr int kMapThreshold = 32 << 20;
// Past the heap's free rest: enough to make it grow whatever glibc rounds the request to.
constexpr std::size_t kBlockExtra = 4096;
// The bytes of the free rest's header written behind the block.
constexpr std::uintptr_t kRestHeader = 2 * sizeof(std::size_t);

// The heap's room between `rest`, where its free rest begins, and the first large page, taken by a block that stays:
// later blocks come from large pages, not from the small ones before them. Only the block's header is written, so its
// pages stay address space. A block that does not follow at `rest` (glibc had a free one of that size) is given back.
void* gap = nullptr;
// The heap keeps what is freed at its end: UseLargeHeapPages set the trim threshold.
bool keepsItsEnd = false;

void TakeUpTo(std::uintptr_t rest, std::uintptr_t from) {
  void* block = std::malloc(from - rest);
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  if (at > rest && at < rest + kLargePage) {
    gap = block;
  } else {
    std::free(block);
  }
}

} // namespace

void UseLargeHeapPages() {
  if (mallopt(M_MMAP_THRESHOLD, kMapThreshold) == 0) return;
  mallopt(M_TOP_PAD, kReserve);
  // Freed memory at the heap's end is given back only beyond the reserve, as glibc's own limits end up doing.
  keepsItsEnd = mallopt(M_TRIM_THRESHOLD, kReserve) != 0;
  // A block larger than what the heap has left makes it grow by the block and the reserve at once. Its size is what
  // is left and a little more: growing writes the header of the free rest just behind the block, and a large page
  // whose range already holds a small page is never mapped, so that write is kept out of the advised range.
  const std::size_t size = mallinfo2().keepcost + kBlockExtra;
  void* block = std::malloc(size);
  if (block == nullptr) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // A block from a mapping of its own (the heap could not grow) lies above the heap's end: nothing to advise.
  if (begin < end) {
    const std::uintptr_t rest = begin + size;
    const std::uintptr_t from = (rest + kRestHeader + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = end & ~(kLargePage - 1);
    if (from < to) {
      ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
      TakeUpTo(rest, from);
    }
  }
  std::free(block);
}

void TouchHeapAhead(std::size_t bytes) {
  if (!keepsItsEnd) return;
  auto* block = static_cast<volatile char*>(std::malloc(bytes));
  if (block == nullptr) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t at = 0; at < bytes; at += page) block[at] = 0;
  std::free(const_cast<char*>(block));
}

#else

void UseLargeHeapPages() {}
void TouchHeapAhead(std::size_t) {}

#endif

} // namespace qv
