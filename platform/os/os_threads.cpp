#include "platform/os/os_threads.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qv {
namespace {

// The kernel's sched_attr up to the fields a SCHED_OTHER thread sets (the size field says how much is given).
struct SchedAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;
  std::uint64_t deadline;
  std::uint64_t period;
};

// Half a millisecond: short enough to cut into a compiler's slice, long enough not to reschedule a busy thread often.
constexpr std::uint64_t kSliceNs = 500'000;

} // namespace

bool OSAskForShortTimeSlice() {
  SchedAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  // The thread keeps its nice value (a thread's own on Linux): only the slice changes.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return false;
  attributes.nice = nice;
  attributes.runtime = kSliceNs;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

bool OSAskForExactTimers() { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }

} // namespace qv
