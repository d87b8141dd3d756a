/*
 * Checks how sessions are named, opened, made current and locked, using the process's default
 * session, the session list and extra sessions made by the tests. An open session owns an engine
 * session, its Handle(), and most checks compare that with GetCurrentDataSession(), which tells
 * whose engine session is in force. Names and connection settings have to be set before Open, and
 * limits set earlier reach the engine when it opens. The default session and the list are shared
 * by the tests in this process, so tests that change the current session or the password prompt
 * put them back.
 */
#include "engine/datasets/session.h"

#include <gtest/gtest.h>

#include "engine/datasets/tests/error_of.h"
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "engine/core/engine_start.h"
#include "engine/datasets/database.h"
#include "engine/datasets/type_maps.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

using novrix::testing::ErrorOf;

// Opens the default session before each test and leaves it open afterwards, so from the second
// test on Open meets a session that is already active.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override { Session().Open(); }
};

// A program that ends without closing its sessions: the engine stops while the process's static objects go, in
// whatever order they go, and the exit is clean (a fault there would end the child with the sanitizer's status).
TEST(SessionExitTest, AProgramThatLeavesItsSessionsOpenExitsCleanly) {
  // In this style the child process starts the test program anew and runs just this test, instead
  // of continuing from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, so the sessions left open there do not reach the other tests.
  // `second` is static because std::exit destroys static objects but not locals; as a local it
  // would take no part in the shutdown being tested.
  EXPECT_EXIT(
      {
        Session().Open();
        TNOVRIXDatabase& memory = Session().OpenDatabase("Memory");
        (void)memory;
        static TNOVRIXSession second(nullptr);
        second.SetSessionName("Left open");
        second.Open();
        second.OpenDatabase("Memory");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The default session is the list's first entry and is found by an empty name too; the lookup
// ignores case. For an unknown name FindSession returns null, whereas GetSessionByName throws.
TEST_F(SessionTest, DefaultSessionAndLookups) {
  EXPECT_EQ(Session().SessionName(), "Default");
  EXPECT_TRUE(Session().IsDefault());
  EXPECT_EQ(&Sessions().GetSession(0), &Session());
  EXPECT_EQ(Sessions().FindSession(""), &Session());
  EXPECT_EQ(Sessions().FindSession("dEfAuLt"), &Session());
  EXPECT_EQ(Sessions().FindSession("Nowhere"), nullptr);
  EXPECT_EQ(ErrorOf([] { Sessions().GetSessionByName("Nowhere"); }), "Session name Nowhere is not valid.");
  EXPECT_EQ(Session().Handle(), GetCurrentDataSession());
}

// Follows one session through a refused Open without a name, a refused duplicate name, opening,
// closing and reopening through the list, checking after the main steps which engine session is
// current.
TEST_F(SessionTest, SecondSessionHasItsOwnEngineSession) {
  TNOVRIXSession second(nullptr);
  EXPECT_EQ(ErrorOf([&] { second.Open(); }), "Session name is missing.");
  EXPECT_FALSE(second.Active());
  second.SetSessionName("Second");
  // Names are compared without regard to case, so "default" collides with "Default".
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName("default"); }), "Session name default already exists.");
  second.Open();
  ASSERT_NE(second.Handle(), nullptr);
  EXPECT_NE(second.Handle(), Session().Handle());
  // Opening a session also makes it the current one; code that relied on the default session being
  // current has to select it again.
  EXPECT_EQ(GetCurrentDataSession(), second.Handle());
  EXPECT_EQ(Sessions().GetCurrentSession(), &second);
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session.");
  // Closing the current session hands the role back to the default session.
  second.Close();
  EXPECT_EQ(GetCurrentDataSession(), Session().Handle());
  // OpenSession looks the name up without regard to case and opens the existing object instead of
  // making a new one.
  EXPECT_EQ(&Sessions().OpenSession("second"), &second);
  EXPECT_TRUE(second.Active());
}

TEST_F(SessionTest, TheListNamesItsSessionsAndMakesAnyOneCurrent) {
  TNOVRIXSession second(nullptr);
  second.SetSessionName("Second");
  qv::TStringList names;
  // An entry that has to disappear: had the names been appended to the list, the count would be
  // one too high.
  names.Add("stale");
  Sessions().GetSessionNames(names);
  ASSERT_EQ(names.Count(), Sessions().Count());
  EXPECT_EQ(names[0], "Default");
  EXPECT_EQ(names[names.Count() - 1], "Second");
  second.Open();
  Sessions().SetCurrentSession(Session());
  EXPECT_EQ(GetCurrentDataSession(), Session().Handle());
  Sessions().SetCurrentSession(second);
  EXPECT_EQ(GetCurrentDataSession(), second.Handle());
  // An inactive session has no engine session: none is current then.
  second.Close();
  Sessions().SetCurrentSession(second);
  EXPECT_EQ(GetCurrentDataSession(), nullptr);
  // Selects the default session again, since the step before left no engine session current.
  Sessions().SetCurrentSession(Session());
  EXPECT_EQ(GetCurrentDataSession(), Session().Handle());
}

// Opens a session and then tries the connection setters one by one. The values read afterwards
// show that a refused setter has changed nothing.
TEST_F(SessionTest, ConnectionSettingsChangeOnlyWhileInactive) {
  TNOVRIXSession session(nullptr);
  session.SetSessionName("Connection");
  session.SetRemoteType(TRemoteType::rtInternet);
  session.SetRemoteService("novrix");
  EXPECT_EQ(session.RemoteType(), TRemoteType::rtInternet);
  EXPECT_EQ(session.Remote().RemoteService, "novrix");
  session.Open();
  const std::vector<std::function<void()>> setters = {
      [&] { session.SetSessionType(TSessionType::stRemote); },
      [&] { session.SetRemoteType(TRemoteType::rtLAN); },
      [&] { session.SetRemoteHost("elsewhere"); },
      [&] { session.SetRemoteAddress("192.0.2.1"); },
      [&] { session.SetRemotePort(1); },
      [&] { session.SetRemoteService("other"); },
      [&] { session.SetRemoteUser("someone"); },
      [&] { session.SetRemotePassword("secret"); },
  };
  for (const auto& setter : setters) {
    EXPECT_EQ(ErrorOf(setter), "Cannot perform this operation on an active session.");
  }
  EXPECT_EQ(session.SessionType(), TSessionType::stLocal);
  EXPECT_EQ(session.RemoteType(), TRemoteType::rtInternet);
  EXPECT_EQ(session.Remote().RemoteService, "novrix");
  // The port was not set before Open, so this is its initial value, untouched by the refused
  // SetRemotePort(1).
  EXPECT_EQ(session.Remote().RemotePort, 12005u);
  session.Close();
}

// Covers both ways a setting reaches the engine: values set before Open are handed over when the
// session opens, later ones at once.
TEST_F(SessionTest, SettingsKeepTheirLimitsAndReachTheEngine) {
  TNOVRIXSession session(nullptr);
  session.SetSessionName("Limits");
  session.SetProgressSteps(150);
  // A value out of range is replaced by 20 and not cut to the nearest limit; 100 itself is still
  // accepted.
  EXPECT_EQ(session.ProgressSteps(), 20);
  session.SetProgressSteps(100);
  EXPECT_EQ(session.ProgressSteps(), 100);
  struct Case {
    // Member pointers let one loop run the same check on five setter and getter pairs.
    void (TNOVRIXSession::*set)(std::uint32_t);
    std::uint32_t (TNOVRIXSession::*get)() const;
    std::uint32_t minimum;
  };
  const Case cases[] = {
      {&TNOVRIXSession::SetMaxTableDataBufferSize, &TNOVRIXSession::MaxTableDataBufferSize, 8192},
      {&TNOVRIXSession::SetMaxTableDataBufferCount, &TNOVRIXSession::MaxTableDataBufferCount, 16},
      {&TNOVRIXSession::SetMaxTableIndexBufferSize, &TNOVRIXSession::MaxTableIndexBufferSize, 16384},
      {&TNOVRIXSession::SetMaxTableBlobBufferSize, &TNOVRIXSession::MaxTableBlobBufferSize, 8192},
      {&TNOVRIXSession::SetMaxTableBlobBufferCount, &TNOVRIXSession::MaxTableBlobBufferCount, 32},
  };
  for (const Case& c : cases) {
    (session.*c.set)(0);
    EXPECT_EQ((session.*c.get)(), c.minimum);
    (session.*c.set)(1000);
    // A value below the minimum is raised to it and others are kept: 1000 becomes 8192 for the
    // data buffer size but stays 1000 for the buffer count, whose minimum is 16.
    EXPECT_EQ((session.*c.get)(), std::max<std::uint32_t>(1000, c.minimum));
  }
  session.SetLockRetryCount(3);
  session.SetPrivateDir("/tmp/qv-private");
  session.Open();
  EXPECT_EQ(session.Handle()->Settings().LockRetryCount, 3);
  // The loop last asked for 1000, so the engine receives the raised value and not the requested
  // one.
  EXPECT_EQ(session.Handle()->Settings().MaxTableIndexBufferSize, 16384u);
  EXPECT_EQ(session.Handle()->ProgressSteps(), 100);
  // The directory was given without a closing slash; the engine's path has one.
  EXPECT_EQ(session.Handle()->GetPrivateDirectory(), "/tmp/qv-private/");
  // Active: passed on at once.
  session.SetMaxTableBlobBufferCount(64);
  session.SetLockWaitTime(7);
  EXPECT_EQ(session.Handle()->Settings().MaxTableBlobBufferCount, 64u);
  EXPECT_EQ(session.Handle()->Settings().LockWaitTime, 7);
}

// An automatic name is the component's name, an underscore and a number, so SetName comes before
// SetAutoSessionName. While the automatic name is on, the session cannot be renamed by hand.
TEST_F(SessionTest, AutoSessionNamesTakeTheLowestFreeNumber) {
  qv::TComponent form1(nullptr), form2(nullptr), form3(nullptr);
  auto* first = new TNOVRIXSession(&form1);
  first->SetName("S");
  first->SetAutoSessionName(true);
  auto* second = new TNOVRIXSession(&form2);
  second->SetName("S");
  second->SetAutoSessionName(true);
  EXPECT_EQ(first->SessionName(), "S_1");
  EXPECT_EQ(second->SessionName(), "S_2");
  EXPECT_EQ(ErrorOf([&] { first->SetSessionName("Mine"); }),
            "Cannot perform this operation on the active auto-session.");
  // A second auto session on one form is refused.
  EXPECT_EQ(ErrorOf([&] { new TNOVRIXSession(&form1); }), "This auto-session already exists.");
  // Giving up the automatic name and taking another frees S_1, which is why the third session gets
  // S_1 and not S_3.
  first->SetAutoSessionName(false);
  first->SetSessionName("Manual");
  auto* third = new TNOVRIXSession(&form3);
  third->SetName("S");
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->SessionName(), "S_1");
  // A database made on an auto-named session's form joins that session.
  auto* database = new TNOVRIXDatabase(&form3);
  EXPECT_EQ(database->Session(), third);
  EXPECT_EQ(database->SessionName(), "S_1");
}

// The counters are plain ints guarded by nothing but TSessionLock, so the locks of two different
// sessions must exclude each other for the sum to reach 2 * 2000. Each lock must also make its own
// session current, even if the other thread held the lock just before.
TEST_F(SessionTest, ContendingThreadsEachSeeTheirOwnSessionCurrent) {
  TNOVRIXSession a(nullptr), b(nullptr);
  a.SetSessionName("ThreadA");
  b.SetSessionName("ThreadB");
  a.Open();
  b.Open();
  int shared = 0;
  int wrongCurrent = 0;
  auto work = [&](TNOVRIXSession& session) {
    for (int i = 0; i < 2000; ++i) {
      TSessionLock lock(session);
      if (GetCurrentDataSession() != session.Handle()) ++wrongCurrent;
      ++shared;
    }
  };
  std::thread ta(work, std::ref(a)), tb(work, std::ref(b));
  ta.join();
  tb.join();
  EXPECT_EQ(shared, 4000);
  EXPECT_EQ(wrongCurrent, 0);
}

// Both threads use one session and lock it twice in a row. The inner lock must not block the
// thread that already holds the outer one, and the count must still reach 4000.
TEST_F(SessionTest, SameSessionFromTwoThreadsIsSerialised) {
  int shared = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      TSessionLock outer(Session());
      TSessionLock inner(Session());
      ++shared;
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(shared, 4000);
}

// The nesting depth goes 1, 2, 1, 2, 1, 0. Only the step from 0 to 1 enters the real lock, so the
// inner pairs add nothing to the counter, which is compared with its earlier value because other
// tests raise it too.
TEST_F(SessionTest, NestedBracketsEnterTheLockOnce) {
  const std::uint64_t before = Sessions().LockEntries();
  Session().LockSession();
  Session().LockSession();
  Session().UnlockSession();
  Session().LockSession();
  Session().UnlockSession();
  Session().UnlockSession();
  EXPECT_EQ(Sessions().LockEntries() - before, 1u);
}

// Tries the three sources in turn: with neither handler nor prompt the answer is false, then the
// prompt answers, and finally the handler takes precedence over it.
TEST_F(SessionTest, PasswordRequestsGoToTheHandlerOrThePrompt) {
  TNOVRIXSession session(nullptr);
  // The callback receives the session's address as an integer and has to turn it back into the
  // object.
  EXPECT_FALSE(TNOVRIXSession::GetPasswordCallback(reinterpret_cast<std::uintptr_t>(&session)));
  int prompts = 0;
  TPasswordPrompt previous = SetPasswordPrompt([&](TNOVRIXSession& asked) {
    ++prompts;
    return &asked == &session;
  });
  EXPECT_TRUE(session.GetPassword());
  session.OnPassword = [](TNOVRIXSession&, bool& continueOn) {
    // The flag reaches the handler as false, so a handler that does nothing refuses; what it
    // leaves there is the result.
    EXPECT_FALSE(continueOn);
    continueOn = true;
  };
  EXPECT_TRUE(session.GetPassword());
  // Still 1 after the second request: with a handler set, the prompt is not asked.
  EXPECT_EQ(prompts, 1);
  // The prompt is set globally and not per session, so the earlier one is put back for the tests
  // that follow.
  SetPasswordPrompt(std::move(previous));
}

// A failed Open must leave no trace: the session stays inactive and the default session's engine
// session is still the current one.
TEST_F(SessionTest, RemoteSessionWithoutServerStaysInactive) {
  TNOVRIXSession session(nullptr);
  session.SetSessionName("Remote");
  session.SetSessionType(TSessionType::stRemote);
  try {
    session.Open();
    FAIL();
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), 0x2C10);
  }
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(GetCurrentDataSession(), Session().Handle());
}

} // namespace
} // namespace novrix
