// Event sources besides the presenter: connections the message loop serves on the main thread (the tray's D-Bus
// and X connections), each with a descriptor that becomes readable when it has something to say.
//
// The loop pumps every registered source whenever it looks at its queue, and before it blocks it arms a watch on
// each source's descriptor: a helper thread per source polls the descriptor and wakes the loop, and never calls the
// source itself (so a connection's library runs on the main thread only). A source is registered for as long as
// it lives (RAII through TEventSourceRegistration); registration, pumping and arming are main-thread only.
#pragma once

#include <memory>

namespace qv {

class TEventSource {
public:
  virtual ~TEventSource() = default;
  // Reads and serves what arrived; answers whether anything was served (the loop then looks again instead of
  // waiting). Output the source queued is sent before it answers.
  virtual bool Pump() = 0;
  // Readable when the source has input; -1 when there is nothing to watch (any more: a connection that was lost
  // is not watched again).
  virtual int EventDescriptor() const = 0;
};

// Polls one descriptor on a helper thread once armed, wakes the message loop when it is readable, and waits to be
// armed again, so it never spins on input the main thread has not read yet.
class TDescriptorWatch {
public:
  explicit TDescriptorWatch(int descriptor);
  ~TDescriptorWatch();
  TDescriptorWatch(const TDescriptorWatch&) = delete;
  TDescriptorWatch& operator=(const TDescriptorWatch&) = delete;
  void Arm();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Keeps `source` registered with the loop for the registration's lifetime.
class TEventSourceRegistration {
public:
  explicit TEventSourceRegistration(TEventSource& source);
  ~TEventSourceRegistration();
  TEventSourceRegistration(const TEventSourceRegistration&) = delete;
  TEventSourceRegistration& operator=(const TEventSourceRegistration&) = delete;

private:
  TEventSource& source_;
};

// Called by the message loop: pumps every source (answers whether one served something).
bool PumpEventSources();
// Pumps every source and, when none served anything, arms their watches; answers whether one served something.
bool PumpEventSourcesBeforeWait();

} // namespace qv
