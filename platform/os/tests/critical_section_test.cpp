/*
 * Checks that the holder of a critical section may enter it again, that four threads lose no
 * update, and that freeing clears the pointer.
 */
#include "platform/os/critical_section.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  auto cs = OSAllocCriticalSection();
  OSInitializeCriticalSection(*cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        OSEnterCriticalSection(*cs);
        OSEnterCriticalSection(*cs); // the holder enters again
        // Another thread let in between this read and the write below would lose an increment,
        // leaving less than 4 * 10000.
        const long seen = counter;
        counter = seen + 1;
        OSLeaveCriticalSection(*cs);
        OSLeaveCriticalSection(*cs);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
  OSDeleteCriticalSection(*cs);
  OSDeAllocCriticalSection(cs);
  EXPECT_EQ(cs, nullptr);
  OSDeAllocCriticalSection(cs); // nothing when already freed
}

} // namespace
} // namespace qv
