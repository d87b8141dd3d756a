#include "platform/os/os_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace qv {
namespace {

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// The calling thread's slice as the kernel reports it (its default one too), 0 when it cannot say.
std::uint64_t ThreadSlice() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attributes{};
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return 0;
  return attributes.runtime;
}

// The request changes the slice alone: a thread that runs at a lower priority (a niced one) keeps it, whether or not
// the kernel takes the request, and a refusal is no failure of the thread.
TEST(ThreadSlices, AShortSliceKeepsTheThreadsNiceValue) {
  for (const int nice : {0, 7}) {
    SCOPED_TRACE(nice);
    int before = -100;
    int after = -100;
    std::thread thread([&] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice), 0);
      before = ThreadNice();
      OSAskForShortTimeSlice();
      after = ThreadNice();
    });
    thread.join();
    EXPECT_EQ(before, nice);
    EXPECT_EQ(after, nice);
  }
}

// A wait on a short slice ends with the thread on the slice it had before, at its own nice value; a kernel that
// takes the request has the thread on the shorter slice inside the scope.
TEST(ThreadSlices, AShortSliceWhileWaitingEndsOnTheDefaultSliceAtTheSameNiceValue) {
  for (const int nice : {0, 7}) {
    SCOPED_TRACE(nice);
    std::thread thread([&] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice), 0);
      const std::uint64_t defaultSlice = ThreadSlice();
      {
        const ShortSliceWhileWaiting waiting;
        if (defaultSlice != 0) {
          EXPECT_LE(ThreadSlice(), defaultSlice);
        }
        EXPECT_EQ(ThreadNice(), nice);
      }
      EXPECT_EQ(ThreadSlice(), defaultSlice);
      EXPECT_EQ(ThreadNice(), nice);
    });
    thread.join();
  }
}

} // namespace
} // namespace qv
