/*
 * Follows threads from Start through Execute and OnTerminate to WaitFor or destruction, with the
 * test's own thread as the main one. A worker hands over a call with Synchronize and blocks until
 * the main thread runs it, which happens inside WaitFor, the destructor's wait or
 * CheckSynchronize. Plain captured variables are either touched on the main thread or read after
 * WaitFor, so they need no lock. Latches and promises force the orders that a test depends on.
 */
#include "platform/rtl/thread.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_type.h"

namespace qv {
namespace {

// A worker whose body is given as a function.
class TFunctionThread : public TThread {
public:
  explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : body_(std::move(body)) {}
  // The wait belongs in this destructor: body_ is destroyed before the base destructor runs, and
  // Execute may still be using it.
  ~TFunctionThread() override { TerminateAndWait(); }
  using TThread::SetReturnValue;

protected:
  void Execute() override { body_(*this); }

private:
  std::function<void(TFunctionThread&)> body_;
};

TEST(TThread, SynchronizeFromTwoWorkersWhileTheMainThreadWaitsForOne) {
  std::vector<String> log;  // touched only on the main thread
  std::latch secondSynchronized(1);
  // WaitFor on this thread has to serve calls from other threads too. This worker stays blocked
  // until the second one's call has run, so serving only its own calls would hang.
  TFunctionThread first([&](TFunctionThread& self) {
    // The second worker's call-over can only finish while the main thread waits for this one.
    secondSynchronized.wait();
    TThread::Synchronize([&] {
      EXPECT_TRUE(IsMainThread());
      log.push_back("first");
    });
    self.SetReturnValue(11);
  });
  TFunctionThread second([&](TFunctionThread&) {
    TThread::Synchronize([&] { log.push_back("second"); });
    secondSynchronized.count_down();
    TThread::Synchronize([&] { log.push_back("second again"); });
  });
  first.Start();
  second.Start();
  EXPECT_EQ(first.WaitFor(), 11);
  second.WaitFor();
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(log.front(), "second");
  // "first" and "second again" may arrive in either order, so only the opening entry and the
  // presence of "first" are checked.
  EXPECT_NE(std::find(log.begin(), log.end(), "first"), log.end());
}

TEST(TThread, ExceptionsCrossBackToTheWorkerAndEndExecute) {
  String caught;
  bool terminateRanOnMain = false;
  TFunctionThread worker([&](TFunctionThread&) {
    try {
      // The exception is raised on the main thread but caught here, in the worker that asked for
      // the call.
      TThread::Synchronize([] { throw EConvertError("'x' is not a valid integer value"); });
    } catch (const EConvertError& e) {
      caught = e.Message();
    }
    // An exception that leaves Execute ends the thread and is kept in FatalException; WaitFor
    // still returns normally.
    throw EListError("List index out of bounds (3)");
  });
  // Set before Start, as the worker could otherwise finish before the handler is in place.
  worker.OnTerminate = [&](TThread& sender) {
    terminateRanOnMain = IsMainThread() && &sender == &worker;
  };
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(caught, "'x' is not a valid integer value");
  EXPECT_TRUE(terminateRanOnMain);
  ASSERT_TRUE(worker.FatalException());
  EXPECT_THROW(std::rethrow_exception(worker.FatalException()), EListError);
  EXPECT_TRUE(worker.Finished());
}

TEST(TThread, DestroyingAnUnfinishedThreadTerminatesAndWaits) {
  std::atomic<bool> ended{false};
  std::latch running(1);
  auto worker = std::make_unique<TFunctionThread>([&](TFunctionThread& self) {
    running.count_down();
    while (!self.Terminated()) {
      // The worker keeps needing the main thread, so a destructor that merely joined would wait
      // forever.
      TThread::Synchronize([] {});
    }
    ended = true;
  });
  worker->Start();
  // Makes sure the destructor meets a worker that is already inside Execute.
  running.wait();
  worker.reset();  // returns only after Execute saw Terminated; its call-overs were served meanwhile
  EXPECT_TRUE(ended.load());

  bool ran = false;
  auto idle = std::make_unique<TFunctionThread>([&](TFunctionThread&) { ran = true; });
  idle.reset();  // never started: nothing runs
  EXPECT_FALSE(ran);
}

TEST(TThread, MisuseRaisesInsteadOfHanging) {
  TFunctionThread never([](TFunctionThread&) {});
  // No end would ever come for a thread that was not started, so the wait is refused; a thread
  // waiting for itself is refused below for the same reason.
  EXPECT_THROW(never.WaitFor(), EThread);
  TFunctionThread twice([](TFunctionThread&) {});
  twice.Start();
  EXPECT_THROW(twice.Start(), EThread);
  twice.WaitFor();
  bool selfWaitRaised = false;
  TFunctionThread self([&](TFunctionThread& me) {
    try {
      me.WaitFor();
    } catch (const EThread&) {
      selfWaitRaised = true;
    }
  });
  self.Start();
  self.WaitFor();
  EXPECT_TRUE(selfWaitRaised);
}

// A self-freeing thread reports its destruction through a promise.
class TSelfFreeingThread : public TThread {
public:
  TSelfFreeingThread(std::promise<bool>& destroyed, std::atomic<bool>& stop) : destroyed_(destroyed), stop_(stop) {}
  ~TSelfFreeingThread() override { destroyed_.set_value(IsMainThread()); }

protected:
  void Execute() override {
    while (!Terminated() && !stop_.load()) std::this_thread::yield();
  }

private:
  std::promise<bool>& destroyed_;
  std::atomic<bool>& stop_;
};

TEST(TThread, FreeOnTerminateDeletesItselfAfterOnTerminate) {
  std::promise<bool> destroyed;
  std::atomic<bool> stop{false};
  bool terminated = false;
  auto owned = std::make_unique<TSelfFreeingThread>(destroyed, stop);
  owned->OnTerminate = [&](TThread&) { terminated = true; };
  // Ownership passes to the thread. The pointer stays good here because the worker loops until it
  // is told to stop, and Terminate is its last use.
  TSelfFreeingThread* thread = TThread::StartFreeOnTerminate(std::move(owned));
  EXPECT_TRUE(thread->FreeOnTerminate());
  // The object may be deleted during the wait, so waiting is refused.
  EXPECT_THROW(thread->WaitFor(), EThread);
  thread->Terminate();
  while (!terminated) CheckSynchronize(1000);
  // get blocks until the destructor has run, which may be after the loop above has seen
  // OnTerminate.
  EXPECT_FALSE(destroyed.get_future().get());  // deleted on its own thread
}

TEST(CheckSynchronize, RunsQueuedCallsOnTheMainThreadAfterTheWakeCallback) {
  VirtualClock clock;
  ScopedClock installed(clock);
  std::promise<void> woken;
  SetWakeMainThread([&] { woken.set_value(); });
  bool ran = false;
  String workerError;
  TFunctionThread worker([&](TFunctionThread&) {
    try {
      CheckSynchronize(0);
    } catch (const EThread& e) {
      workerError = e.Message();
    }
    TThread::Synchronize([&] { ran = IsMainThread(); });
  });
  // With a timeout of 0 and nothing queued, it returns at once.
  EXPECT_FALSE(CheckSynchronize(0));
  worker.Start();
  // Waiting for the wake callback ensures that the call is queued before the check below, which
  // does not block.
  woken.get_future().wait();
  EXPECT_TRUE(CheckSynchronize(0));
  worker.WaitFor();
  // The callback refers to a local promise and must be removed before that goes out of scope.
  SetWakeMainThread(nullptr);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(workerError.empty());

  // A timed wait ends with nothing to run once the clock passes the timeout.
  std::atomic<bool> waited{false};
  // The clock moves in steps of 100 until the wait returns, since steps taken before the wait
  // begins do not count towards its 500.
  std::thread advancer([&] {
    while (!waited.load()) {
      clock.Advance(100);
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(CheckSynchronize(500));
  waited = true;
  advancer.join();
}

TEST(CheckSynchronize, TimedWaitReturnsWhenACallArrives) {
  VirtualClock clock;
  ScopedClock installed(clock);
  // Set inside CheckSynchronize on the main thread, so the loop can read it without an atomic.
  bool ran = false;
  TFunctionThread worker([&](TFunctionThread&) { TThread::Synchronize([&] { ran = true; }); });
  worker.Start();
  while (!ran) CheckSynchronize(60000);  // the virtual clock never moves: only the call ends the wait
  worker.WaitFor();
  EXPECT_TRUE(ran);
}

} // namespace
} // namespace qv
