#include "platform/rtl/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// One queued call-over. It lives on the stack of the worker that waits for it; the main thread must not touch it
// after setting `done`.
struct CallOver {
  const std::function<void()>* method = nullptr;
  std::exception_ptr error;
  bool done = false;
};

// The call queue and the finish flags of all threads share one lock and one condition, so that a main thread
// waiting for a worker also wakes for queued call-overs.
struct SyncState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CallOver*> queue;
  std::function<void()> wake;
};

// Never destroyed: self-freeing workers may still use it while the process exits.
SyncState& State() {
  static SyncState& state = *new SyncState;
  return state;
}

std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};

// Runs one call-over on the calling (main) thread and hands the outcome back to its worker.
void RunCallOver(CallOver* call) {
  std::exception_ptr error;
  try {
    (*call->method)();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(State().mutex);
    call->error = std::move(error);
    call->done = true;
  }
  State().changed.notify_all();
}

} // namespace

void SetMainThreadId() { mainThreadId.store(std::this_thread::get_id()); }

bool IsMainThread() { return std::this_thread::get_id() == mainThreadId.load(); }

bool CheckSynchronize(std::int64_t timeoutMs) {
  if (!IsMainThread()) throw EThread("CheckSynchronize called from a thread that is not the main thread");
  SyncState& state = State();
  std::deque<CallOver*> pending;
  {
    std::unique_lock lock(state.mutex);
    if (state.queue.empty() && timeoutMs > 0) {
      GetClock().WaitFor(state.changed, lock, timeoutMs, [&] { return !state.queue.empty(); });
    }
    pending.swap(state.queue);
  }
  for (CallOver* call : pending) RunCallOver(call);
  return !pending.empty();
}

void SetWakeMainThread(std::function<void()> wake) {
  std::lock_guard lock(State().mutex);
  State().wake = std::move(wake);
}

void TThread::Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  SyncState& state = State();
  CallOver call;
  call.method = &method;
  std::function<void()> wake;
  {
    std::lock_guard lock(state.mutex);
    state.queue.push_back(&call);
    wake = state.wake;
  }
  state.changed.notify_all();
  if (wake) wake();
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return call.done; });
  }
  if (call.error) std::rethrow_exception(call.error);
}

TThread::TThread() = default;

TThread::~TThread() {
  if (Started() && !Finished() && !FreeOnTerminate()) TerminateAndWait();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TThread::Start() {
  if (started_.exchange(true)) throw EThread("Cannot call Start on a running or suspended thread");
  // Held until thread_ is assigned: Run waits for it before doing anything.
  std::lock_guard lock(State().mutex);
  try {
    thread_ = std::thread(&TThread::Run, this);
  } catch (const std::system_error& e) {
    started_.store(false);
    throw EThread(String("Thread creation error: ") + e.what());
  }
}

void TThread::StartOwningItself(std::unique_ptr<TThread> self) {
  if (Started()) throw EThread("Cannot call Start on a running or suspended thread");
  freeOnTerminate_.store(true);
  self_ = std::move(self);
  try {
    Start();
  } catch (...) {
    const std::unique_ptr<TThread> dropped = std::move(self_);
    throw;
  }
}

void TThread::Run() {
  { std::lock_guard barrier(State().mutex); }
  std::exception_ptr fatal;
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      fatal = std::current_exception();
    }
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(*this); });
    } catch (...) {
      if (!fatal) fatal = std::current_exception();
    }
  }
  {
    std::lock_guard lock(State().mutex);
    fatalException_ = std::move(fatal);
    finished_ = true;
  }
  State().changed.notify_all();
  // A self-owning thread is deleted here, on its own thread; nothing of it may be used afterwards.
  const std::unique_ptr<TThread> self = std::move(self_);
}

bool TThread::Finished() const {
  std::lock_guard lock(State().mutex);
  return finished_;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(State().mutex);
  return fatalException_;
}

int TThread::WaitFor() {
  if (!Started()) throw EThread("Cannot wait for a thread that was not started");
  if (FreeOnTerminate()) throw EThread("Cannot wait for a thread that frees itself");
  if (thread_.get_id() == std::this_thread::get_id()) throw EThread("A thread cannot wait for itself");
  SyncState& state = State();
  std::unique_lock lock(state.mutex);
  if (IsMainThread()) {
    while (!finished_) {
      if (!state.queue.empty()) {
        lock.unlock();
        CheckSynchronize(0);
        lock.lock();
        continue;
      }
      state.changed.wait(lock);
    }
  } else {
    state.changed.wait(lock, [&] { return finished_; });
  }
  return ReturnValue();
}

void TThread::TerminateAndWait() {
  Terminate();
  if (Started() && !Finished()) WaitFor();
}

} // namespace qv
