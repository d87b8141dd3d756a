#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "platform/winsys/capture_loop.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

constexpr UINT UM_OPENMODAL = WM_USER + 10;
constexpr UINT UM_WORK = WM_USER + 11;
constexpr UINT UM_CLOSEMODAL = WM_USER + 12;
constexpr UINT UM_QUITNOW = WM_USER + 13;

// A window whose UM_OPENMODAL runs a nested loop until UM_CLOSEMODAL arrives, as a modal dialog does.
class NestedLoops : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    window = MakeWindow("TTest", "", [this](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
      switch (message) {
      case UM_OPENMODAL: {
        bool closed = false;
        modalTimer = SetTimer(nullptr, 0, 100, [this, &closed](HWND, UINT, WPARAM, std::uint32_t) {
          trace.push_back("tick");
          if (trace.size() > 20) closed = true; // a runaway loop still ends
        });
        modalOpen = true;
        closeModal = [&closed] { closed = true; };
        modalEnded = RunModalLoop([&closed] { return closed; }) ? "done" : "quit";
        KillTimer(nullptr, modalTimer);
        closeModal = nullptr;
        return 0;
      }
      case UM_WORK:
        trace.push_back("work " + std::to_string(wParam));
        return 0;
      case UM_CLOSEMODAL:
        if (closeModal) closeModal();
        return 0;
      case UM_QUITNOW:
        PostMessage(window, UM_WORK, 99);
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
      }
      return 0;
    });
  }

  HWND window = nullptr;
  std::uintptr_t modalTimer = 0;
  // Set once the nested loop's own timer runs, so a test that moves the clock from another thread starts only then.
  std::atomic<bool> modalOpen{false};
  std::function<void()> closeModal;
  std::string modalEnded;
  std::vector<std::string> trace;
};

TEST_F(NestedLoops, QuitPostedInsideANestedLoopEndsItAndTheOuterLoop) {
  PostMessage(window, UM_OPENMODAL);
  PostMessage(window, UM_WORK, 1);
  PostMessage(window, UM_QUITNOW, 7);
  EXPECT_EQ(RunMessageLoop(), 7);
  EXPECT_EQ(modalEnded, "quit");
  // The nested loop served the messages queued behind the one that opened it, and those posted before the quit.
  EXPECT_THAT(trace, ElementsAre("work 1", "work 99"));
  TMsg msg;
  EXPECT_FALSE(PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(NestedLoops, TheNestedLoopServesTimersAndEndsWhenItsConditionHolds) {
  PostMessage(window, UM_OPENMODAL);
  // An outer timer closes the modal loop: it must be served inside it.
  const std::uintptr_t closer = SetTimer(nullptr, 0, 250, [this](HWND, UINT, WPARAM, std::uint32_t) {
    trace.push_back("close");
    PostMessage(window, UM_CLOSEMODAL);
  });
  // The loop waits on the virtual clock; a helper thread moves it once the nested loop has set its own timer, so
  // that timer (due at 100) always falls due before the outer one (due at 250).
  std::atomic<bool> finished{false};
  std::thread advancer([&] {
    while (!finished) {
      if (modalOpen) clock.Advance(50);
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(ProcessMessages());
  finished = true;
  advancer.join();
  KillTimer(nullptr, closer);
  EXPECT_EQ(modalEnded, "done");
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace.front(), "tick");
  EXPECT_EQ(trace.back(), "close");
}

using LoopExceptions = WinsysTest;

TEST_F(LoopExceptions, EscapingExceptionsReachTheHandlerAndAbortIsSilent) {
  HWND window = MakeWindow("TTest", "", [](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == WM_USER) throw EConvertError("'x' is not a valid integer value");
    if (message == WM_USER + 1) Abort();
    if (message == WM_USER + 2) throw std::runtime_error("plain");
    return 0;
  });
  MessageRecorder recorder(window);
  for (UINT message : {WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3}) PostMessage(window, message);
  PostQuitMessage(0);
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_THAT(errors, ElementsAre("'x' is not a valid integer value", "plain"));
  EXPECT_THAT(recorder.Numbers(), ElementsAre(WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3));
}

using CaptureLoops = WinsysTest;

// An event source that takes the capture away while the loop waits, with no message following; called again, it
// notes that the loop is still waiting and wakes it with a message.
class CaptureTaker : public TEventSource {
public:
  explicit CaptureTaker(HWND window) : window_(window) {}
  bool Pump() override {
    if (!taken) {
      taken = true;
      ReleaseCapture();
      return true;
    }
    ++stillWaiting;
    PostMessage(window_, WM_NULL, 0, 0);
    return false;
  }
  int EventDescriptor() const override { return -1; }
  bool taken = false;
  int stillWaiting = 0;

private:
  HWND window_;
};

TEST_F(CaptureLoops, ACaptureTakenAwayWhileTheLoopWaitsEndsItWithoutAnotherMessage) {
  HWND window = MakeWindow("TTest", "", [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); });
  CaptureTaker taker(window);
  LoopExit exit = LoopExit::Ended;
  {
    TEventSourceRegistration registration(taker);
    CaptureLoop loop(window);
    exit = loop.Run([](const TMsg&) { return LoopStep::Dispatch; });
  }
  EXPECT_TRUE(taker.taken);
  EXPECT_EQ(exit, LoopExit::CaptureLost);
  EXPECT_EQ(taker.stillWaiting, 0);
}

} // namespace
} // namespace qv::testing
