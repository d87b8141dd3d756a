#include "platform/os/os_threads.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace qv {
namespace {

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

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

// The timers of the thread that asked end when due; other threads keep the kernel's slack.
TEST(ThreadTimers, ExactTimersAreTheAskingThreadsOwn) {
  long asked = -1, other = -1;
  std::thread thread([&] {
    ASSERT_TRUE(OSAskForExactTimers());
    asked = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
  });
  thread.join();
  std::thread([&] { other = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL); }).join();
  EXPECT_EQ(asked, 1);
  EXPECT_GT(other, 1);
}

} // namespace
} // namespace qv
