// A manual-reset event on an eventfd: a flag that one thread sets and that any thread can wait for, alone or beside
// file descriptors in `poll`.
//
// Threads use it to stop a waiting thread at once: the waiter passes the event to its timed wait (a serial port's
// overlapped wait, or `Wait` below) and returns as soon as another thread calls `Set`. The event stays set until
// `Reset`, so a `Set` that comes before the wait is not lost.
//
// The creator owns the event; it must outlive every wait on it. `Set`, `Reset`, `IsSet` and `Wait` may be called from
// any thread. Timed waits count the process clock's time (`GetClock()`).
#pragma once

#include <cstdint>

namespace qv {

class WakeEvent {
public:
  // Throws ESerialError when the system has no descriptor left for it.
  explicit WakeEvent(bool initiallySet = false);
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is set or `ms` of clock time have passed (`ms < 0`: no limit); returns IsSet().
  bool Wait(std::int64_t ms) const;
  // The descriptor to poll for POLLIN; readable exactly while the event is set.
  int Fd() const { return fd_; }

private:
  int fd_;
};

} // namespace qv
