// Remote administration through a session: every wrapper takes the session lock and gives it back (also when it
// fails), a local session answers with empty lists and zeros, and the rights set round-trips through its byte.
#include <gtest/gtest.h>

#include <functional>

#include "engine/datasets/session.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"

namespace novrix::testing {
namespace {

// Every administration call, with arguments that a local session must leave as stated.
std::vector<std::pair<const char*, std::function<void(TNOVRIXSession&)>>> AdministrationCalls() {
  using S = TNOVRIXSession&;
  // Each entry pairs the name shown in failure traces with a call on the session it is given.
  // Lists get one item first, so a count of 0 holds only if the wrapper cleared them. When a
  // request fails, the error leaves the lambda before the expectation is reached, so the same
  // table serves both tests.
  return {
      {"GetRemoteUserNames", [](S s) { qv::TStringList l; l.Add("x"); s.GetRemoteUserNames(l); EXPECT_EQ(l.Count(), 0); }},
      {"GetRemoteUser", [](S s) { String a = "a", b = "b"; bool f = true; s.GetRemoteUser("u", a, b, f); }},
      {"AddRemoteUser", [](S s) { s.AddRemoteUser("u", "a", "b", true); }},
      {"ModifyRemoteUser", [](S s) { s.ModifyRemoteUser("u", "a", "b", false); }},
      {"ModifyRemoteUserPassword", [](S s) { s.ModifyRemoteUserPassword("u", "p"); }},
      {"DeleteRemoteUser", [](S s) { s.DeleteRemoteUser("u"); }},
      {"GetRemoteDatabaseNames", [](S s) { qv::TStringList l; l.Add("x"); s.GetRemoteDatabaseNames(l); EXPECT_EQ(l.Count(), 0); }},
      {"GetRemoteDatabase", [](S s) { String a, b; s.GetRemoteDatabase("d", a, b); }},
      {"AddRemoteDatabase", [](S s) { s.AddRemoteDatabase("d", "a", "b"); }},
      {"ModifyRemoteDatabase", [](S s) { s.ModifyRemoteDatabase("d", "a", "b"); }},
      {"DeleteRemoteDatabase", [](S s) { s.DeleteRemoteDatabase("d"); }},
      {"GetRemoteDatabaseUserNames",
       [](S s) { qv::TStringList l; l.Add("x"); s.GetRemoteDatabaseUserNames("d", l); EXPECT_EQ(l.Count(), 0); }},
      {"GetRemoteDatabaseUser",
       [](S s) {
         // The set starts with drDrop so that an empty result shows the wrapper wrote to its
         // output; starting empty would prove nothing.
         TNOVRIXDatabaseRights rights{TNOVRIXDatabaseRight::drDrop};
         s.GetRemoteDatabaseUser("d", "u", rights);
         EXPECT_TRUE(rights.Empty());
       }},
      {"AddRemoteDatabaseUser", [](S s) { s.AddRemoteDatabaseUser("d", "u", {TNOVRIXDatabaseRight::drRead}); }},
      {"ModifyRemoteDatabaseUser", [](S s) { s.ModifyRemoteDatabaseUser("d", "u", {}); }},
      {"DeleteRemoteDatabaseUser", [](S s) { s.DeleteRemoteDatabaseUser("d", "u"); }},
      {"GetRemoteConfig",
       [](S s) {
         bool flag = false;
         std::array<std::uint16_t, 5> numbers{};
         String text;
         qv::TStringList first, second;
         // Both lists start with one item. Counts cannot be negative, so a sum of 0 means both
         // were emptied; one forgotten list would give 1.
         first.Add("x");
         second.Add("y");
         s.GetRemoteConfig(flag, numbers, text, first, second);
         EXPECT_EQ(first.Count() + second.Count(), 0);
       }},
      {"ModifyRemoteConfig",
       [](S s) { qv::TStringList a, b; s.ModifyRemoteConfig(true, {1, 2, 3, 4, 5}, "t", a, b); }},
      {"GetRemoteLog", [](S s) { qv::TStringList l; l.Add("x"); s.GetRemoteLog(l); EXPECT_EQ(l.Count(), 0); }},
      {"StartRemoteServer", [](S s) { s.StartRemoteServer(); }},
      {"StopRemoteServer", [](S s) { s.StopRemoteServer(); }},
      {"GetRemoteEngineVersion", [](S s) { EXPECT_EQ(s.GetRemoteEngineVersion(), ""); }},
      {"GetRemoteDateTime", [](S s) { EXPECT_EQ(s.GetRemoteDateTime(), 0); }},
      {"GetRemoteUTCDateTime", [](S s) { EXPECT_EQ(s.GetRemoteUTCDateTime(), 0); }},
      {"GetRemoteUpTime", [](S s) { EXPECT_EQ(s.GetRemoteUpTime(), 0); }},
      {"GetRemoteMemoryUsage", [](S s) { EXPECT_EQ(s.GetRemoteMemoryUsage(), 0); }},
      {"GetRemoteServerName", [](S s) { EXPECT_EQ(s.GetRemoteServerName(), ""); }},
      {"GetRemoteMainAddress", [](S s) { EXPECT_EQ(s.GetRemoteMainAddress(), ""); }},
      {"GetRemoteMainPort", [](S s) { EXPECT_EQ(s.GetRemoteMainPort(), 0); }},
      {"GetRemoteAdminAddress", [](S s) { EXPECT_EQ(s.GetRemoteAdminAddress(), ""); }},
      {"GetRemoteAdminPort", [](S s) { EXPECT_EQ(s.GetRemoteAdminPort(), 0); }},
      {"GetRemoteSessionCount", [](S s) { EXPECT_EQ(s.GetRemoteSessionCount(), 0); }},
      {"GetRemoteConnectedSessionCount", [](S s) { EXPECT_EQ(s.GetRemoteConnectedSessionCount(), 0); }},
      {"GetRemoteSessionInfo",
       [](S s) {
         // The call must return false and leave the caller's strings and type as they were: a, b
         // and c joined still read abc, where one cleared string would give two letters. The id
         // and the two dates are passed but not checked.
         std::int32_t id = 9;
         qv::TDateTime one = 1, two = 2;
         String a = "a", b = "b", c = "c";
         TRemoteType type = TRemoteType::rtInternet;
         EXPECT_FALSE(s.GetRemoteSessionInfo(1, id, one, two, a, b, type, c));
         EXPECT_EQ(a + b + c, "abc");
         EXPECT_EQ(type, TRemoteType::rtInternet);
       }},
      {"DisconnectRemoteSession", [](S s) { EXPECT_FALSE(s.DisconnectRemoteSession(1)); }},
      {"RemoveRemoteSession", [](S s) { EXPECT_FALSE(s.RemoveRemoteSession(1)); }},
  };
}

// A call that left the lock held would make the next bracket of this thread count only, not enter the lock.
void ExpectLockTakenAndReleased(TNOVRIXSession& session, const std::function<void(TNOVRIXSession&)>& call) {
  // Two rounds are needed because a kept lock shows only in the next call. From a count of 7, a
  // call that keeps the lock still brings it to 8 in the first round; in the second the number
  // stays 8 and the expected 9 is missed.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t before = Sessions().LockEntries();
    try {
      call(session);
    } catch (const ENOVRIXEngineError&) {
    }
    // The engine error is dropped above so that this also runs after a failed call. Exactly one
    // entry is expected: a wrapper without the lock adds none, and one that gives it back and
    // takes it again midway adds two.
    EXPECT_EQ(Sessions().LockEntries(), before + 1) << "round " << round;
  }
}

TEST(AdminSessionTest, ALocalSessionAnswersUnderTheLock) {
  TNOVRIXSession session(nullptr);
  session.SetSessionName("AdminLocal");
  EXPECT_EQ(session.GetCurrentRemoteUser(), "");
  EXPECT_EQ(session.GetRemoteSessionCount(), 0);
  EXPECT_TRUE(session.Active()); // the lock starts an inactive session
  for (const auto& [name, call] : AdministrationCalls()) {
    SCOPED_TRACE(name);
    ExpectLockTakenAndReleased(session, call);
  }
  EXPECT_EQ(session.GetCurrentRemoteUser(), "");
}

TEST(AdminSessionTest, AFailingRequestGivesTheLockBack) {
  TNOVRIXSession session(nullptr);
  session.SetSessionName("AdminRemote");
  session.Open();
  session.Handle()->SetIsRemote(true); // a server session without a remote client to reach it
  for (const auto& [name, call] : AdministrationCalls()) {
    SCOPED_TRACE(name);
    // This first call checks which error comes out. ExpectLockTakenAndReleased then repeats the
    // call twice and looks only at the lock. A lock kept by this first call would already show in
    // the first of those rounds.
    try {
      call(session);
      ADD_FAILURE() << "no error";
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), NOVRIX_REMOTECONNECT);
    }
    ExpectLockTakenAndReleased(session, call);
  }
  // The session is made local again before its destructor runs, so that closing it does not depend
  // on a server.
  session.Handle()->SetIsRemote(false);
}

TEST(AdminSessionTest, RightsRoundTripThroughTheirByte) {
  using enum TNOVRIXDatabaseRight;
  struct Case {
    TNOVRIXDatabaseRights rights;
    std::uint8_t byte;
  };
  // drRead is bit 0 and drDrop is bit 6. The pair drInsert and drDelete gives 0x0A, which is 0x02
  // + 0x08, so bits with a gap between them are covered too. All seven rights fill bits 0 to 6,
  // which is 0x7F.
  const Case cases[] = {
      {{}, 0x00},
      {{drRead}, 0x01},
      {{drInsert, drDelete}, 0x0A},
      {{drDrop}, 0x40},
      {{drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop}, 0x7F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RightsToByte(c.rights), c.byte);
    EXPECT_EQ(ByteToRights(c.byte), c.rights);
  }
  EXPECT_EQ(ByteToRights(0xFF), ByteToRights(0x7F)); // bit 7 names no right
}

} // namespace
} // namespace novrix::testing
