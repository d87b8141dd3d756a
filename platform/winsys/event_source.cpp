/*
 * Lets the message loop sleep until a descriptor has input. A registration adds its source to a
 * process-wide list and, if the source has a descriptor, starts a helper thread for it. Before
 * blocking, the loop pumps the sources and, when none had work, arms the watches. A thread that
 * then sees input disarms itself and wakes the loop, whose next pump reads the data. The armed and
 * stopping flags are shared under the mutex; the list belongs to the main thread.
 */
#include "platform/winsys/event_source.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winsys/message_loop.h"

namespace qv {

struct TDescriptorWatch::State {
  int descriptor = -1;
  int stopPipe[2] = {-1, -1};
  std::mutex mutex;
  std::condition_variable armed;
  bool isArmed = false;
  bool stopping = false;
  std::thread thread;

  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        armed.wait(lock, [this] { return isArmed || stopping; });
        if (stopping) return;
      }
      // The stop pipe is polled as well, since a condition variable cannot reach a thread blocked
      // in poll.
      pollfd fds[2] = {{descriptor, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (fds[0].revents) {
        {
          std::lock_guard guard(mutex);
          // Disarming comes before the wake; in the other order it could wipe out an Arm made by
          // the woken loop.
          isArmed = false;
        }
        WakeMessageLoop();
        // A descriptor that hung up stays readable: its owner sees the loss when it reads.
      }
    }
  }
};

TDescriptorWatch::TDescriptorWatch(int descriptor) : state_(std::make_unique<State>()) {
  state_->descriptor = descriptor;
  if (::pipe(state_->stopPipe) != 0) {
    state_->stopPipe[0] = state_->stopPipe[1] = -1;
    return;
  }
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

TDescriptorWatch::~TDescriptorWatch() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
  }
  state_->armed.notify_all();
  const char byte = 0;
  // The thread may be in either of two waits: the notification ends the one for arming, and this
  // byte ends the poll.
  [[maybe_unused]] const auto written = ::write(state_->stopPipe[1], &byte, 1);
  state_->thread.join();
  ::close(state_->stopPipe[0]);
  ::close(state_->stopPipe[1]);
}

void TDescriptorWatch::Arm() {
  {
    std::lock_guard guard(state_->mutex);
    state_->isArmed = true;
  }
  state_->armed.notify_all();
}

namespace {

struct Registered {
  TEventSource* source;
  std::unique_ptr<TDescriptorWatch> watch;
};

std::vector<Registered>& Sources() {
  static std::vector<Registered> sources;
  return sources;
}

} // namespace

TEventSourceRegistration::TEventSourceRegistration(TEventSource& source) : source_(source) {
  const int descriptor = source.EventDescriptor();
  Sources().push_back({&source, descriptor >= 0 ? std::make_unique<TDescriptorWatch>(descriptor) : nullptr});
}

TEventSourceRegistration::~TEventSourceRegistration() {
  // Removing the entry destroys its watch, which stops and joins the helper thread.
  std::erase_if(Sources(), [this](const Registered& r) { return r.source == &source_; });
}

bool PumpEventSources() {
  bool served = false;
  // A source's pump may register or drop sources (a connection lost): walk a copy of the list.
  std::vector<TEventSource*> sources;
  for (const Registered& r : Sources()) sources.push_back(r.source);
  for (TEventSource* source : sources) {
    const bool stillThere =
        std::any_of(Sources().begin(), Sources().end(), [source](const Registered& r) { return r.source == source; });
    if (stillThere && source->Pump()) served = true;
  }
  return served;
}

bool PumpEventSourcesBeforeWait() {
  if (PumpEventSources()) return true;
  // A source that lost its connection answers -1: its descriptor would stay readable and wake the loop forever.
  for (Registered& r : Sources()) {
    if (r.watch && r.source->EventDescriptor() >= 0) r.watch->Arm();
  }
  return false;
}

} // namespace qv
