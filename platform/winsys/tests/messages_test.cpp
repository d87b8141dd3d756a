/*
 * Checks how messages travel: nested sends, queue order and filters, destruction, lookup by class
 * and caption, the text messages, and observers. A send runs the receiver's procedure at once and
 * hands back its answer, while a post waits in the queue until ProcessMessages, PeekMessage or
 * GetMessage takes it. The tests give windows small lambda procedures that answer with
 * recognisable numbers or note what they receive, then compare those numbers and the recorder's
 * trace. Observers have to be removed before the locals they capture go out of scope.
 */
#include <gmock/gmock.h>

#include <string>

#include "platform/winsys/message_recorder.h"
#include "platform/winsys/observers.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// The three numbers are consecutive, so the range UM_B to UM_C used as a filter below covers
// exactly those two.
constexpr UINT UM_A = WM_USER + 1;
constexpr UINT UM_B = WM_USER + 2;
constexpr UINT UM_C = WM_USER + 3;

using SendTrace = WinsysTest;

TEST_F(SendTrace, AHandlerSendingToItselfNestsAndPostsWaitForTheSendToReturn) {
  HWND window = nullptr;
  // The handle is captured by reference because it is assigned after creation returns. Messages
  // arriving during creation take the last return and do not touch it.
  window = MakeWindow("TTest", "", [&window](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == UM_A) {
      PostMessage(window, UM_C, 30);
      // With 4 sent, UM_B receives 5 and answers 10, so the outer send returns 110.
      return SendMessage(window, UM_B, wParam + 1) + 100;
    }
    if (message == UM_B) return static_cast<LRESULT>(wParam) * 2;
    return 0;
  });
  MessageRecorder recorder(window);
  EXPECT_EQ(SendMessage(window, UM_A, 4), 110);
  ProcessMessages();
  // The last field is the nesting depth. UM_C was posted before UM_B was sent, yet it arrives last
  // and at depth 0, because a post waits for the pump.
  EXPECT_THAT(recorder.Messages(), ElementsAre(RecordedMessage{window, UM_A, 4, 0, 0},
                                               RecordedMessage{window, UM_B, 5, 0, 1},
                                               RecordedMessage{window, UM_C, 30, 0, 0}));
}

TEST_F(SendTrace, AReceiverMaySendBackToItsSender) {
  HWND first = nullptr;
  HWND second = nullptr;
  // The answers add up on the way back: 40 from this window for UM_C, plus 2 in the second window,
  // plus 1 here, makes 43.
  first = MakeWindow("TFirst", "", [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == UM_A) return SendMessage(second, UM_B) + 1;
    return message == UM_C ? 40 : 0;
  });
  second = MakeWindow("TSecond", "", [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    return message == UM_B ? SendMessage(first, UM_C) + 2 : 0;
  });
  MessageRecorder firstTrace(first);
  MessageRecorder secondTrace(second);
  EXPECT_EQ(SendMessage(first, UM_A), 43);
  EXPECT_THAT(firstTrace.Numbers(), ElementsAre(UM_A, UM_C));
  // Two sends are in progress around UM_C, but the depth is 1: the call into the other window does
  // not count.
  EXPECT_EQ(firstTrace.Messages()[1].depth, 1);
  EXPECT_THAT(secondTrace.Numbers(), ElementsAre(UM_B));
}

using DestroyedWindow = WinsysTest;

TEST_F(DestroyedWindow, IsANoOpTargetAndItsQueuedMessagesAreDropped) {
  HWND survivor = MakeWindow();
  MessageRecorder survivorTrace(survivor);
  int received = 0;
  HWND window = CreateWindow({"TTest", "", nullptr, nullptr, [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
                                // Adds 1 for UM_A and 0 for other messages. The answer 5 differs
                                // from the 0 expected of a send to a destroyed window, so reaching
                                // this procedure would be noticed.
                                received += message == UM_A;
                                return 5;
                              }});
  PostMessage(window, UM_A);
  // The survivor's message is queued behind the doomed one and must still arrive, which shows that
  // destruction drops just the messages of its own window.
  PostMessage(survivor, UM_B);
  ASSERT_TRUE(DestroyWindow(window));

  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(SendMessage(window, UM_A), 0);
  EXPECT_FALSE(PostMessage(window, UM_A));
  ProcessMessages();
  EXPECT_EQ(received, 0);
  EXPECT_THAT(survivorTrace.Numbers(), ElementsAre(UM_B));

  HWND next = MakeWindow();
  // A new window gets a higher handle instead of the old one, so a stale handle cannot hit a later
  // window.
  EXPECT_NE(next, window);
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(next), reinterpret_cast<std::uintptr_t>(window));
}

TEST_F(DestroyedWindow, DestructionReachesChildrenAndOwnedWindowsBetweenDestroyAndNcDestroy) {
  std::vector<std::pair<HWND, UINT>> trace;
  auto tracing = [&trace](HWND window, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == WM_DESTROY || message == WM_NCDESTROY) trace.emplace_back(window, message);
    return 0;
  };
  // The third field is the parent and the fourth the owner: child and grandchild hang below
  // parent, while owned is a top-level window tied to it.
  HWND parent = CreateWindow({"TParent", "", nullptr, nullptr, tracing});
  HWND child = CreateWindow({"TChild", "", parent, nullptr, tracing});
  HWND owned = CreateWindow({"TOwned", "", nullptr, parent, tracing});
  HWND grandchild = CreateWindow({"TChild", "", child, nullptr, tracing});
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetOwner(owned), parent);
  // A parent handle that names no window makes creation fail with null.
  EXPECT_EQ(CreateWindow({"TChild", "", reinterpret_cast<HWND>(~std::uintptr_t{0}), nullptr, {}}), nullptr);

  std::vector<HWND> observed;
  // The observer runs while the window still exists, so it may query the handle it is given.
  const ObserverId observer = AddDestroyObserver([&](HWND window) {
    observed.push_back(window);
    EXPECT_TRUE(IsWindow(window));
  });
  DestroyWindow(parent);
  RemoveObserver(observer);

  // Children come before owned windows, and each branch is followed down first: grandchild
  // precedes owned although it was created later.
  EXPECT_EQ(observed, (std::vector<HWND>{parent, child, grandchild, owned}));
  // Children nest inside their parent, WM_DESTROY going down and WM_NCDESTROY coming back up. The
  // owned window is torn down completely after the children and before the parent's own
  // WM_NCDESTROY.
  EXPECT_EQ(trace, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY},
                                                       {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {owned, WM_DESTROY},
                                                       {owned, WM_NCDESTROY},
                                                       {parent, WM_NCDESTROY}}));
  for (HWND window : {parent, child, owned, grandchild}) EXPECT_FALSE(IsWindow(window));
}

TEST_F(DestroyedWindow, AProcedureMayDestroyItsOwnWindowAndReplaceItself) {
  HWND window = nullptr;
  int afterwards = 0;
  window = CreateWindow({"TTest", "", nullptr, nullptr, [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
                           if (message != UM_A) return 0;
                           // Replacing the procedure and destroying the window both let go of the
                           // running lambda. It has to stay alive until the call returns, since
                           // its reference to afterwards is used once more.
                           SetWindowProc(window, {});
                           DestroyWindow(window);
                           return ++afterwards; // the captures are still alive here
                         }});
  // The send returns the procedure's answer although the window was destroyed on the way.
  EXPECT_EQ(SendMessage(window, UM_A), 1);
  EXPECT_FALSE(IsWindow(window));
}

using WindowLookup = WinsysTest;

TEST_F(WindowLookup, FindWindowMatchesTopLevelClassAndCaptionWithoutCase) {
  HWND app = MakeWindow("TApplication", "Quorvel");
  HWND other = MakeWindow("TApplication", "Other");
  // Shares the caption of app but is a child window, so a search must not return it.
  MakeWindow("TChildWindow", "Quorvel", {}, app);
  struct Case {
    const char* className;
    const char* caption;
    HWND expected;
  };
  // A null class or caption matches any. Both application windows fit "TApplication" alone, and
  // the one created first is returned. "Quorve" finds nothing because the whole caption has to
  // match, not a prefix.
  const Case cases[] = {
      {"TApplication", "Quorvel", app}, {"tapplication", "QUORVEL", app}, {"TApplication", "Other", other},
      {nullptr, "other", other},        {"TApplication", nullptr, app},   {"TChildWindow", nullptr, nullptr},
      {"TApplication", "Quorve", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindWindow(c.className, c.caption), c.expected)
        << (c.className ? c.className : "(any)") << " / " << (c.caption ? c.caption : "(any)");
  }
  SetWindowText(app, "Starting");
  // The search uses the caption as it is now, so the former one no longer finds the window.
  EXPECT_EQ(FindWindow("TApplication", "Quorvel"), nullptr);
  EXPECT_EQ(GetWindowText(app), "Starting");
  EXPECT_EQ(GetClassName(app), "TApplication");
}

TEST_F(WindowLookup, WindowTextGoesThroughTheTextMessages) {
  // A procedure that keeps its text itself sees every change; the record's caption stays as it was.
  String own = "own";
  std::vector<UINT> seen;
  HWND window = MakeWindow("TOwnText", "Caption", [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
      seen.push_back(message);
      own = reinterpret_cast<const char*>(lParam);
      return LRESULT(1);
    }
    if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(own.size());
    if (message == WM_GETTEXT) {
      const std::size_t count = std::min<std::size_t>(own.size(), wParam - 1);
      own.copy(reinterpret_cast<char*>(lParam), count);
      reinterpret_cast<char*>(lParam)[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  // The text comes from the procedure's own string, not from the caption given at creation.
  EXPECT_EQ(GetWindowText(window), "own");
  EXPECT_TRUE(SetWindowText(window, "typed"));
  // Just the explicit change is listed: the caption given at creation did not arrive as
  // WM_SETTEXT.
  EXPECT_EQ(seen, std::vector<UINT>{WM_SETTEXT});
  EXPECT_EQ(GetWindowText(window), "typed");
  // The procedure did not pass WM_SETTEXT on to DefWindowProc, so the search still finds the
  // window by its first caption.
  EXPECT_EQ(FindWindow("TOwnText", "Caption"), window);
  // The default handling keeps the caption and copies at most the buffer's size less its NUL.
  HWND plain = MakeWindow("TPlain", "Plain");
  EXPECT_TRUE(SetWindowText(plain, "Longer caption"));
  EXPECT_EQ(GetWindowText(plain), "Longer caption");
  EXPECT_EQ(SendMessage(plain, WM_GETTEXTLENGTH), 14);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // Of the 4 bytes one is for the NUL, so 3 characters are copied and 3 is returned, though the
  // caption has 14.
  EXPECT_EQ(SendMessage(plain, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer)), 3);
  EXPECT_STREQ(buffer, "Lon");
  // A buffer size of 0 yields 0 characters.
  EXPECT_EQ(SendMessage(plain, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 0);
  EXPECT_EQ(GetWindowText(nullptr), "");
  EXPECT_FALSE(SetWindowText(nullptr, "x"));
}

TEST_F(WindowLookup, AllocatedWindowsCallTheirMethodAndAnswerThroughResult) {
  std::vector<UINT> seen;
  HWND window = AllocateHWnd([&seen](TMessage& msg) {
    seen.push_back(msg.Msg);
    // Result becomes the return value of the send: 41 + 1 = 42.
    msg.Result = msg.Msg == UM_A ? static_cast<LRESULT>(msg.WParam + 1) : 0;
  });
  EXPECT_EQ(GetClassName(window), "TPUtilWindow");
  EXPECT_EQ(SendMessage(window, UM_A, 41), 42);
  DeallocateHWnd(window);
  // Releasing the same handle twice has no effect, as the list below shows a single WM_DESTROY.
  DeallocateHWnd(window);
  EXPECT_FALSE(IsWindow(window));
  // The method also receives the creation and destruction messages, so it must cope with being
  // called before AllocateHWnd has returned.
  EXPECT_THAT(seen, ElementsAre(WM_NCCALCSIZE, WM_CREATE, UM_A, WM_DESTROY, WM_NCDESTROY));

  // An empty method is allowed, and messages then answer 0.
  HWND bare = AllocateHWnd({});
  EXPECT_EQ(SendMessage(bare, UM_A, 41), 0);
  DeallocateHWnd(bare);
}

using QueueOrder = WinsysTest;

TEST_F(QueueOrder, PeekFiltersByWindowAndRangeAndQuitComesAfterPostedMessages) {
  HWND first = MakeWindow();
  HWND second = MakeWindow();
  PostQuitMessage(3);
  PostMessage(first, UM_A, 1);
  PostMessage(second, UM_B, 2);
  // This message belongs to no window, yet an unfiltered peek still returns it in its turn.
  PostMessage(nullptr, UM_C, 3);
  PostMessage(first, UM_C, 4);

  TMsg msg;
  // The range skips UM_A and stops at the second window's UM_B. It stays queued and turns up again
  // in the final order.
  ASSERT_TRUE(PeekMessage(msg, nullptr, UM_B, UM_C, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Takes the last message out of the middle of the queue, leaving 1, 2 and 3 in their order.
  ASSERT_TRUE(PeekMessage(msg, first, UM_C, UM_C, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
  std::vector<WPARAM> order;
  while (PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
    // Adding 100 sets the quit apart from the posted values: exit code 3 shows as 103, and it
    // comes last although it was posted first.
    order.push_back(msg.message == WM_QUIT ? 100 + msg.wParam : msg.wParam);
  }
  EXPECT_THAT(order, ElementsAre(1u, 2u, 3u, 103u));
}

TEST_F(QueueOrder, GetMessageTakesQuitWhateverTheFilter) {
  HWND window = MakeWindow();
  PostMessage(window, UM_A);
  PostQuitMessage(9);
  TMsg msg;
  // UM_A does not pass the filter, so the quit is handed out at once instead of the call waiting
  // for UM_B. False signals the quit.
  EXPECT_FALSE(GetMessage(msg, window, UM_B, UM_B));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
  // The quit was consumed by the previous call, and the message held back by the filter is still
  // there.
  EXPECT_TRUE(GetMessage(msg));
  EXPECT_EQ(msg.message, UM_A);
}

using Observers = WinsysTest;

TEST_F(Observers, SendObserversSeeSendsOnlyAndAThrowingOneStopsNothing) {
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  std::vector<UINT> sent;
  // Registered ahead of the watcher, so the watcher being reached proves that the exception was
  // contained. The empty errors list at the end shows that it was not reported either.
  const ObserverId thrower = AddSendObserver([](HWND, UINT, WPARAM, LPARAM) { throw Exception("observer"); });
  const ObserverId watcher = AddSendObserver([&](HWND target, UINT message, WPARAM, LPARAM) {
    EXPECT_EQ(target, window);
    sent.push_back(message);
  });
  SendMessage(window, UM_A);
  PostMessage(window, UM_B);
  ProcessMessages();
  RemoveObserver(thrower);
  RemoveObserver(watcher);
  SendMessage(window, UM_C);
  // UM_B was delivered from the queue and UM_C was sent after the removal, so neither appears.
  EXPECT_THAT(sent, ElementsAre(UM_A));
  EXPECT_THAT(recorder.Numbers(), ElementsAre(UM_A, UM_B, UM_C));
  EXPECT_TRUE(errors.empty());
}

// Observers changing the registrations while a send notifies them: the first removes itself (its own call runs on
// to the end, its captures intact), removes the third before its turn and adds a fourth. The sends see the
// observers registered when each send started, less those removed meanwhile.
TEST_F(Observers, ObserversRegisteredAndRemovedDuringANotificationTakeEffectAsTheySay) {
  HWND window = MakeWindow();
  std::vector<std::string> calls;
  // These outlive the lambdas, which capture them by reference and read third after it has been
  // assigned further down.
  ObserverId first = 0, third = 0, fourth = 0;
  // A string of 64 characters keeps its text in separate memory, so reading it after the observer
  // removed itself would go wrong if the closure were destroyed during its own call.
  first = AddSendObserver([&, name = std::string(64, 'a')](HWND, UINT, WPARAM, LPARAM) {
    RemoveObserver(first);
    RemoveObserver(third);
    fourth = AddSendObserver([&](HWND, UINT, WPARAM, LPARAM) { calls.push_back("fourth"); });
    calls.push_back(name.substr(0, 5));
  });
  const ObserverId second = AddSendObserver([&](HWND, UINT, WPARAM, LPARAM) { calls.push_back("second"); });
  third = AddSendObserver([&](HWND, UINT, WPARAM, LPARAM) { calls.push_back("third"); });
  SendMessage(window, UM_A);
  // Third was removed before its turn, and fourth was registered too late for a send already in
  // progress.
  EXPECT_THAT(calls, ElementsAre("aaaaa", "second"));
  calls.clear();
  SendMessage(window, UM_B);
  // First is gone after its one call, and fourth now runs after second, in order of registration.
  EXPECT_THAT(calls, ElementsAre("second", "fourth"));
  RemoveObserver(second);
  RemoveObserver(fourth);
  calls.clear();
  SendMessage(window, UM_C);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Observers, AGetMessageObserverCanNeutraliseAQueuedMessage) {
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  std::vector<std::pair<UINT, bool>> taken;
  const ObserverId observer = AddGetMessageObserver([&](TMsg& msg, bool removing) {
    taken.emplace_back(msg.message, removing);
    // The observer receives the message by reference, so the change is what the caller goes on to
    // dispatch.
    if (msg.message == UM_A) msg.message = WM_NULL;
  });
  PostMessage(window, UM_A);
  PostMessage(window, UM_B);
  TMsg msg;
  PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE);
  ProcessMessages();
  RemoveObserver(observer);
  // UM_A is reported twice, first for the peek that leaves it queued. It still reads UM_A the
  // second time, so the change made during the peek did not reach the queued message.
  EXPECT_EQ(taken, (std::vector<std::pair<UINT, bool>>{{UM_A, false}, {UM_A, true}, {UM_B, true}}));
  EXPECT_THAT(recorder.Numbers(), ElementsAre(WM_NULL, UM_B));
}

} // namespace
} // namespace qv::testing
