#include "platform/winsys/presenter.h"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/winsys/message_loop.h"
#include "platform/winsys/screen.h"

namespace qv {
namespace {

// Watches the presenter's descriptor while the loop waits. The main thread arms it before each wait; once the
// descriptor is readable it wakes the loop and waits to be armed again, so it never spins on input the main thread
// has not read yet. A pipe tells it to stop.
class EventWatcher {
public:
  explicit EventWatcher(int descriptor) : descriptor_(descriptor) {
    if (::pipe(stopPipe_) != 0) {
      stopPipe_[0] = stopPipe_[1] = -1;
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~EventWatcher() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    armed_.notify_all();
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &byte, 1);
    thread_.join();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;

  void Arm() {
    {
      std::lock_guard guard(mutex_);
      isArmed_ = true;
    }
    armed_.notify_all();
  }

private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        armed_.wait(lock, [this] { return isArmed_ || stopping_; });
        if (stopping_) return;
      }
      pollfd fds[2] = {{descriptor_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (fds[0].revents) {
        {
          std::lock_guard guard(mutex_);
          isArmed_ = false;
        }
        WakeMessageLoop();
        // A descriptor that hung up stays readable: the presenter sees the loss when it reads.
      }
    }
  }

  int descriptor_;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable armed_;
  bool isArmed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct PresenterState {
  // The watcher goes first: it must stop before the presenter that owns its descriptor.
  std::unique_ptr<TPresenter> presenter;
  std::unique_ptr<EventWatcher> watcher;
  bool reporting = false;
};

PresenterState& State() {
  static PresenterState state;
  return state;
}

} // namespace

std::unique_ptr<TPresenter> SetPresenter(std::unique_ptr<TPresenter> presenter) {
  PresenterState& state = State();
  state.watcher.reset();
  std::unique_ptr<TPresenter> previous = std::exchange(state.presenter, std::move(presenter));
  if (state.presenter && state.presenter->EventDescriptor() >= 0) {
    state.watcher = std::make_unique<EventWatcher>(state.presenter->EventDescriptor());
  }
  return previous;
}

TPresenter* CurrentPresenter() { return State().presenter.get(); }

std::shared_ptr<TSurface> TakeDisplayScreenshot() {
  TPresenter* presenter = CurrentPresenter();
  return presenter ? presenter->Screenshot() : TakeScreenshot();
}

bool PresenterIsReporting() { return State().reporting; }

PresenterReport::PresenterReport() : previous_(std::exchange(State().reporting, true)) {}
PresenterReport::~PresenterReport() { State().reporting = previous_; }

bool PumpPresenter() {
  PresenterState& state = State();
  return state.presenter && state.presenter->Pump();
}

bool PresentBeforeWait() {
  PresenterState& state = State();
  if (!state.presenter) return false;
  state.presenter->Present();
  if (state.presenter->Pump()) return true;
  if (state.watcher) state.watcher->Arm();
  return false;
}

} // namespace qv
