// A clock that passes every call on to another clock: the base of clocks that change one or two of its behaviours
// (a pinned date, a step run at each sleep, a jump seen by another thread) and keep the rest. The inner clock must
// outlive it; a derived clock may own it as a member.
#pragma once

#include "platform/rtl/clock.h"

namespace qv {

class ForwardingClock : public Clock {
public:
  explicit ForwardingClock(Clock& inner) : inner_(inner) {}
  TDateTime Now() const override { return inner_.Now(); }
  std::uint32_t TickCount() const override { return inner_.TickCount(); }
  std::int64_t MonotonicMs() const override { return inner_.MonotonicMs(); }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override {
    return inner_.WaitFor(cv, lock, ms, ready);
  }
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineMs,
                 const std::function<bool()>& ready) override {
    return inner_.WaitUntil(cv, lock, deadlineMs, ready);
  }

private:
  Clock& inner_;
};

} // namespace qv
