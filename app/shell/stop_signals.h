// The signals that ask a program to end (SIGTERM from a session's end or `kill`, SIGHUP from a closed terminal,
// SIGINT from Ctrl-C) turned into one call made on a thread of the object's own, so that the program ends through
// its usual close. Each signal's handler is ours while the object lives; the first of them puts back its default
// action, so a second Ctrl-C ends the process at once. The handler only writes a byte into a pipe (what a signal
// handler may do); the thread reads it and makes the call.
//
// At most one object at a time (the handler reaches its pipe through a process-wide descriptor). Made and ended on
// the main thread; `onStop` must be safe to call from another thread (posting a message is).
#pragma once

#include <array>
#include <functional>
#include <thread>

#include <signal.h>

namespace qv {

class TStopSignals {
public:
  explicit TStopSignals(std::function<void()> onStop);
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

private:
  void Watch();

  std::function<void()> onStop_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::array<struct sigaction, 3> previous_{};
  std::thread thread_;
};

} // namespace qv
