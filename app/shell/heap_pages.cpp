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

} // namespace

void UseLargeHeapPages() {
  if (mallopt(M_MMAP_THRESHOLD, kMapThreshold) == 0) return;
  mallopt(M_TOP_PAD, kReserve);
  // Freed memory at the heap's end is given back only beyond the reserve, as glibc's own limits end up doing.
  mallopt(M_TRIM_THRESHOLD, kReserve);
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
    const std::uintptr_t from = (begin + size + kRestHeader + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = end & ~(kLargePage - 1);
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  std::free(block);
}

#else

void UseLargeHeapPages() {}

#endif

} // namespace qv
