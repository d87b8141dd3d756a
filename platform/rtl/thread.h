// Threads of the run-time library: `TThread`, a worker running a virtual `Execute`, and the main-thread call
// queue behind `Synchronize`, through which a worker runs code on the main thread and waits for it.
//
// The main thread is the one that ran the library's static initialisation, or the one that called
// `SetMainThreadId`. It drains the call queue with `CheckSynchronize` (the message loop does so whenever it is
// woken through the callback given to `SetWakeMainThread`). A main thread waiting in `TThread::WaitFor` keeps
// running queued calls of every worker, so waiting for a worker that synchronises can never deadlock.
//
// Ownership: a `TThread` is owned by whoever created it (a `std::unique_ptr`), and destroying it ends the thread
// first (Terminate, then WaitFor). A derived class whose Execute uses its own members must make its destructor
// call `TerminateAndWait()` itself, because the base destructor runs only after those members are gone.
// A thread handed to `StartFreeOnTerminate` owns itself: it is deleted on its own thread once Execute and
// OnTerminate are done; the raw pointer the caller keeps is valid until OnTerminate has run on the main thread.
//
// Threads: Start, Terminate, Terminated, Finished and WaitFor may be called from any thread; the handler
// `OnTerminate` always runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace qv {

// Marks the calling thread as the main thread. Call once in main(), before any worker starts.
void SetMainThreadId();
bool IsMainThread();

// Main thread only (raises EThread elsewhere): runs every pending call-over in the order queued. When none is
// pending, waits up to `timeoutMs` of the process clock for one. Returns true if any ran.
bool CheckSynchronize(std::int64_t timeoutMs = 0);

// The callback is called on the worker after it queued a call-over, so that a message loop blocked in its wait
// wakes up and calls CheckSynchronize. An empty function removes it.
void SetWakeMainThread(std::function<void()> wake);

class TThread {
public:
  // The thread is created suspended: Execute runs after Start (or Resume).
  TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Raises EThread when the thread was started before.
  void Start();
  void Resume() { Start(); }
  // Starts `thread` as a thread that frees itself (see the header comment); returns a non-owning pointer.
  template <class T>
  static T* StartFreeOnTerminate(std::unique_ptr<T> thread) {
    T* raw = thread.get();
    raw->StartOwningItself(std::move(thread));
    return raw;
  }

  // Asks Execute to end; it sees this through Terminated().
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  bool Started() const { return started_.load(); }
  bool Finished() const;
  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }

  // Waits until Execute and OnTerminate are done and returns ReturnValue. On the main thread it runs queued
  // call-overs meanwhile. Raises EThread for a thread that was never started, that waits for itself, or that
  // frees itself.
  int WaitFor();
  // Terminate, then WaitFor when the thread was started and has not finished. For destructors.
  void TerminateAndWait();

  int ReturnValue() const { return returnValue_.load(); }
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const;

  // Runs `method` on the main thread and waits until it has run; on the main thread it runs at once.
  // An exception thrown by `method` is thrown again here.
  static void Synchronize(const std::function<void()>& method);

  // Runs on the main thread after Execute ended, before WaitFor returns.
  std::function<void(TThread& sender)> OnTerminate;

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int value) { returnValue_.store(value); }

private:
  void StartOwningItself(std::unique_ptr<TThread> self);
  void Run();

  std::thread thread_;
  std::unique_ptr<TThread> self_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<int> returnValue_{0};
  // Guarded by the call queue's lock, on which WaitFor waits.
  bool finished_ = false;
  std::exception_ptr fatalException_;
};

} // namespace qv
