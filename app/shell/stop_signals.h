// The signals that ask a program to end (SIGTERM from a session's end or `kill`, SIGHUP from a closed terminal,
// SIGINT from Ctrl-C) turned into one call made by the message loop on the main thread, so that the program ends
// through its usual exit. Each signal's handler is ours while the object lives; the first of them puts back its
// default action, so a second Ctrl-C ends the process at once. The handler only writes a byte into a pipe (what a
// signal handler may do); the pipe's read end is an event source the loop serves, and the call is made there.
//
// At most one object at a time (the handler reaches its pipe through a process-wide descriptor). Made, served and
// ended on the main thread.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <signal.h>

#include "platform/winsys/event_source.h"

namespace qv {

class TStopSignals final : public TEventSource {
public:
  explicit TStopSignals(std::function<void()> onStop);
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  bool Pump() override;
  int EventDescriptor() const override { return readEnd_; }

private:
  std::function<void()> onStop_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::array<struct sigaction, 3> previous_{};
  std::unique_ptr<TEventSourceRegistration> registration_;
};

} // namespace qv
