/*
 * Checks how worker threads reach the main thread, by Synchronize call-overs and by messages. A
 * call-over runs only when the main thread serves it, so each test puts that thread in a different
 * wait: a modal loop, a peek followed by WaitMessage, or WaitFor inside a message handler. Traces
 * are written on the main thread, which lets them do without locks; flags shared directly between
 * threads are atomic.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rtl/thread.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// Runs a given function as the body of a TThread.
class Worker final : public TThread {
public:
  explicit Worker(std::function<void()> body) : body_(std::move(body)) {}
  // Waits here and not in the base class, because body_ would already be destroyed by then while
  // Execute might still be running it.
  ~Worker() override { TerminateAndWait(); }

protected:
  void Execute() override { body_(); }

private:
  std::function<void()> body_;
};

constexpr UINT UM_FROMWORKER = WM_USER + 20;
constexpr UINT UM_WAITFORWORKER = WM_USER + 21;

using ThreadCallOvers = WinsysTest;

TEST_F(ThreadCallOvers, ASynchronizeIsServedInsideANestedModalLoop) {
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  // A plain bool is enough, since both the call-over that sets it and the loop that reads it run
  // on the main thread.
  bool closed = false;
  std::vector<std::string> trace;
  // Declared after everything its body captures by reference, so its destructor waits for the
  // thread before those variables go.
  Worker worker([&] {
    TThread::Synchronize([&] {
      EXPECT_TRUE(IsMainThread());
      trace.push_back("first call-over");
      PostMessage(window, UM_FROMWORKER, 1);
    });
    TThread::Synchronize([&] {
      trace.push_back("second call-over");
      closed = true;
    });
  });
  worker.Start();
  EXPECT_TRUE(RunModalLoop([&closed] { return closed; }));
  worker.WaitFor();
  EXPECT_THAT(trace, ElementsAre("first call-over", "second call-over"));
  ProcessMessages();
  EXPECT_THAT(recorder.Numbers(), ElementsAre(UM_FROMWORKER));
}

// A loop that peeks, finds no message and then waits must not sleep through the call-over its peek just ran: that
// call-over may be what the loop's exit condition was waiting for.
TEST_F(ThreadCallOvers, WaitMessageReturnsAtOnceAfterAPeekRanACallOver) {
  std::atomic<bool> ran{false};
  Worker worker([&] { TThread::Synchronize([&] { ran = true; }); });
  worker.Start();
  // The peek runs the call-over yet still answers false, as a call-over is not a message.
  TMsg msg;
  while (!ran) EXPECT_FALSE(PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE));
  std::atomic<bool> returned{false};
  std::atomic<bool> rescued{false};
  // Turns a hang into a failed expectation: after about 5 seconds (500 sleeps of 10 ms) it posts a
  // message to wake the main thread. Setting returned lets it leave early.
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) {
      rescued = true;
      PostMessage(nullptr, WM_NULL, 0, 0);
    }
  });
  WaitMessage();
  returned = true;
  watchdog.join();
  EXPECT_FALSE(rescued) << "WaitMessage slept although a call-over had just run";
  ProcessMessages();
  worker.WaitFor();
}

TEST_F(ThreadCallOvers, ASynchronizeIsServedWhileAHandlerWaitsForTheWorker) {
  std::unique_ptr<Worker> worker;
  std::vector<std::string> trace;
  HWND window = MakeWindow("TTest", "", [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == UM_WAITFORWORKER) {
      worker->Start();
      // The worker is blocked until its call-over runs and the main thread is blocked here, so
      // WaitFor has to serve call-overs or neither would continue.
      worker->WaitFor();
      trace.push_back("worker done");
    }
    return 0;
  });
  worker = std::make_unique<Worker>([&] {
    TThread::Synchronize([&] { trace.push_back("call-over"); });
    // An exception of a call-over goes back to the worker that asked for it.
    try {
      TThread::Synchronize([] { throw Exception("refused"); });
    } catch (const Exception& e) {
      TThread::Synchronize([&trace, message = e.Message()] { trace.push_back("worker caught " + message); });
    }
  });
  PostMessage(window, UM_WAITFORWORKER);
  // The quit takes effect only after the message posted before it is handled, so the loop runs the
  // whole exchange and then returns 0.
  PostQuitMessage(0);
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_THAT(trace, ElementsAre("call-over", "worker caught refused", "worker done"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ThreadCallOvers, SendNotifyMessageSendsOnTheMainThreadAndPostsFromAWorker) {
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  EXPECT_TRUE(SendNotifyMessage(window, UM_FROMWORKER, 1, 0));
  // Already recorded without a turn of the loop: on the main thread the message is sent, not
  // queued.
  EXPECT_THAT(Only(recorder, {UM_FROMWORKER}), ElementsAre(UM_FROMWORKER));

  std::atomic<bool> answered = false;
  Worker worker([&] { answered = SendNotifyMessage(window, UM_FROMWORKER, 2, 0); });
  worker.Start();
  worker.WaitFor();
  // The worker did not wait for the window: the message waits in the queue until the loop turns.
  EXPECT_TRUE(answered);
  EXPECT_EQ(recorder.Messages().size(), 1u);
  ProcessMessages();
  ASSERT_EQ(recorder.Messages().size(), 2u);
  EXPECT_EQ(recorder.Messages()[1].wParam, 2u);

  EXPECT_FALSE(SendNotifyMessage(reinterpret_cast<HWND>(std::uintptr_t{0xDEAD0}), UM_FROMWORKER, 0, 0));
}

} // namespace
} // namespace qv::testing
