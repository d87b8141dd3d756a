// UseLargeHeapPages: the process's heap grown ahead in one step and backed by large pages where the system offers
// them.
//
// Every first touch of a fresh heap page costs a page fault, and a start that reads the call log touches thousands of
// them. Called once at the very start of the program (before any other thread exists), it lets large blocks come from
// the heap as glibc ends up doing anyway after the first large block is freed, grows the heap by a reserve in one step
// and asks the kernel to back the reserve with transparent huge pages, so that one fault maps 2 MiB instead of 4 KiB.
// No byte of the advised range is written before the advice (a 2 MiB range that already holds a small page gets no
// large one at its faults), and the room before the first large page is taken by a block that stays untouched, so that
// the heap goes on in large pages from there. The reserve and that block are address space only: what is never touched
// is never backed. Without glibc, under the sanitizers (which bring their own allocator) or when the heap cannot grow,
// it changes nothing. Not thread-safe.
//
// TouchHeapAhead: after UseLargeHeapPages, makes the next `bytes` the heap hands out resident now: a block of that
// size is taken, each of its pages written, and given back, where it stays (freed memory at the heap's end is given
// back only beyond the reserve). Work about to allocate (a call's popup) then meets no page fault, and no large page
// is zeroed on its way. Main thread; does nothing where UseLargeHeapPages changed nothing.
#pragma once

#include <cstddef>

namespace qv {

void UseLargeHeapPages();
void TouchHeapAhead(std::size_t bytes);

} // namespace qv
