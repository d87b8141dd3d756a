/*
 * Exercises the data session itself: default settings, setters, table passwords, shared
 * directories and callbacks. Each test builds its own session and compares what it answers. For a
 * remote session, a FakeRemote link records the requests that would go to the server, so the tests
 * can also show which calls send nothing. IsRemote has to be set before the link is installed,
 * because a connected link freezes that choice.
 */
#include "engine/core/data_session.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "engine/core/tests/fake_remote.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "platform/os/os_system.h"

namespace novrix {
namespace {

using testing::FakeRemote;

// Pins the values a program gets without configuring anything. Some are read through the session
// and others through the storage settings it hands to its directories, so both views have to
// agree.
TEST(SessionSettings, StartWithTheEngineDefaults) {
  TDataSession session(false);
  const TStorageSettings& s = session.Settings();
  EXPECT_EQ(session.ProgressSteps(), 20);
  // Derived from the 20 steps above: 100 / 20.
  EXPECT_EQ(session.GetProgressPercent(), 5);
  EXPECT_FALSE(s.ForceBufferFlush);
  EXPECT_FALSE(s.StrictChangeDetection);
  EXPECT_EQ(s.LockRetryCount, 15);
  EXPECT_EQ(s.LockWaitTime, 100);
  EXPECT_EQ(session.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_EQ(s.MaxTableDataBufferSize, 16384u);
  EXPECT_EQ(s.MaxTableDataBufferCount, 8192u);
  EXPECT_EQ(s.MaxTableIndexBufferSize, 16384u);
  EXPECT_EQ(s.MaxTableBlobBufferSize, 32768u);
  EXPECT_EQ(s.MaxTableBlobBufferCount, 8192u);
  EXPECT_EQ(session.GetPrivateDirectory(), qv::OSGetTempDirectory());
  EXPECT_EQ(s.PrivateDir, qv::OSGetTempDirectory());
  EXPECT_EQ(session.StartupDirectory().back(), '/');
  EXPECT_FALSE(session.IsRemote());
  EXPECT_TRUE(session.IsLAN());
  EXPECT_FALSE(session.GetConnected());
  EXPECT_EQ(session.RemoteSettings.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(session.RemoteSettings.RemotePort, 12005u);
  EXPECT_EQ(session.RemoteSettings.ReplyTimeout, 300u);
  EXPECT_FALSE(session.GetHasOpenDirectories());
}

// The percentage is 100 divided by the steps, rounded down: 3 steps give 33, and 101 steps give 0.
// Zero steps count as 100 percent instead of dividing by zero.
TEST(SessionSettings, ProgressPercentIsAWholeShareOfHundred) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {100, 1}, {101, 0}};
  TDataSession session(false);
  for (auto [steps, percent] : cases) {
    session.SetProgress(steps);
    EXPECT_EQ(session.GetProgressPercent(), percent) << steps;
  }
}

// The first half checks that each setter lands in the storage settings. The second half counts
// requests: a setting goes out only if its value changed, the server version supports it and the
// user is logged in.
TEST(SessionSettings, SettersReachTheStorageSettingsAndASessionServerOnlyWhenChanged) {
  TDataSession session(false);
  session.SetForceBufferFlush(true);
  session.SetStrictChangeDetection(true);
  session.SetLockRetries(3);
  session.SetLockWait(7);
  EXPECT_TRUE(session.Settings().ForceBufferFlush);
  EXPECT_TRUE(session.Settings().StrictChangeDetection);
  EXPECT_EQ(session.Settings().LockRetryCount, 3);
  EXPECT_EQ(session.Settings().LockWaitTime, 7);

  session.SetIsRemote(true);
  auto link = std::make_unique<FakeRemote>();
  FakeRemote& remote = *link;
  session.SetRemoteLink(std::move(link));
  session.SetLockWait(7);                                 // unchanged: nothing sent
  session.SetLockWait(8);                                 // sent
  session.SetLockProtocol(TLockProtocol::lpOptimistic);   // server 3.03: not sent
  remote.version = 30400;
  // Counts as a change only because the optimistic protocol was stored locally above, although it
  // was not sent. This and the lock wait of 8 are the two "params" requests expected below.
  session.SetLockProtocol(TLockProtocol::lpPessimistic);  // sent
  remote.loggedIn = false;
  session.SetProgress(4);                                 // not logged in: not sent
  EXPECT_EQ(remote.requests, (std::vector<std::string>{"params", "params"}));
  // The new value is kept in the session even though it did not reach the server.
  EXPECT_EQ(session.ProgressSteps(), 4);
}

// Both setters are ignored without an error while the link is connected, and take effect as soon
// as it is not.
TEST(SessionSettings, RemoteAndLANStayWhileConnected) {
  TDataSession session(false);
  auto link = std::make_unique<FakeRemote>();
  FakeRemote& remote = *link;
  session.SetRemoteLink(std::move(link));
  session.SetIsLAN(false);
  session.SetIsRemote(true);
  EXPECT_TRUE(session.IsLAN());
  EXPECT_FALSE(session.IsRemote());
  remote.connected = false;
  session.SetIsLAN(false);
  session.SetIsRemote(true);
  EXPECT_FALSE(session.IsLAN());
  EXPECT_TRUE(session.IsRemote());
}

// Surrounding blanks go and a slash is added only where one is missing. A path that is empty after
// trimming becomes the startup directory, while a relative path stays relative.
TEST(PrivateDirectory, IsTrimmedEndsWithASlashAndFallsBackToTheStartupDirectory) {
  TDataSession session(false);
  struct Case {
    const char* given;
    String expected;
  };
  const Case cases[] = {
      {"  /data/tmp  ", "/data/tmp/"},
      {"/data/tmp/", "/data/tmp/"},
      {"", session.StartupDirectory()},
      {"   ", session.StartupDirectory()},
      {"relative", "relative/"},
  };
  for (const Case& c : cases) {
    session.SetPrivateDirectory(c.given);
    EXPECT_EQ(session.GetPrivateDirectory(), c.expected) << c.given;
    // The storage settings hold their own copy of the path, which must follow every change.
    EXPECT_EQ(session.Settings().PrivateDir, c.expected) << c.given;
  }
}

// Passwords are compared with case, and an empty one is not kept. A single delete is enough for
// "Secret" even though it was added twice.
TEST(TablePasswords, KeepOneEntryPerExactText) {
  TDataSession session(false);
  session.AddPassword("Secret");
  session.AddPassword("Secret");
  session.AddPassword("secret");
  session.AddPassword("");
  EXPECT_TRUE(session.CheckForPassword("Secret"));
  EXPECT_TRUE(session.CheckForPassword("secret"));
  EXPECT_FALSE(session.CheckForPassword("SECRET"));
  EXPECT_FALSE(session.CheckForPassword(""));

  session.DeletePassword("Secret");
  EXPECT_FALSE(session.CheckForPassword("Secret")); // the duplicate was never kept
  EXPECT_TRUE(session.CheckForPassword("secret"));
  // Deleting a password that is not there must pass quietly.
  session.DeletePassword("absent");
  session.DeleteAllPasswords();
  EXPECT_FALSE(session.CheckForPassword("secret"));
}

TEST(TablePasswords, ARemoteSessionForwardsEveryCallAndWithoutALinkRaises) {
  TDataSession session(false);
  session.SetIsRemote(true);
  try {
    session.AddPassword("x");
    // FAIL returns from the test and does not throw, so the handler below cannot mistake it for
    // the expected error.
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NOVRIX_REMOTECONNECT);
  }
  auto link = std::make_unique<FakeRemote>();
  FakeRemote& remote = *link;
  session.SetRemoteLink(std::move(link));
  session.AddPassword("a");
  session.DeletePassword("a");
  session.DeleteAllPasswords();
  // Requests arrive one by one in the order of the calls; nothing is collected or left out.
  EXPECT_EQ(remote.requests, (std::vector<std::string>{"add a", "delete a", "delete all"}));
  EXPECT_FALSE(session.CheckForPassword("a"));
}

// Paths are compared after trimming, with the closing slash and without regard to case, so "
// /SRV/data/ " matches "/srv/Data". The directory name plays no part, and the spelling of the
// first open is the one kept.
TEST(SessionDirectories, ALocalPathIsSharedWhateverItsCaseAndBlanks) {
  TDataSession session(false);
  TDataDirectory& first = session.OpenDataDirectory("Calls", "/srv/Data", false);
  TDataDirectory& second = session.OpenDataDirectory("Other", "  /SRV/data/ ", false);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.UseCount(), 2);
  EXPECT_EQ(first.GetDirectoryPath(), "/srv/Data/");
  EXPECT_EQ(first.GetProperDataDirectoryName(), "/srv/Data/");
  session.CloseDataDirectory(&first, false);
  EXPECT_EQ(session.DirectoryCount(), 1u);
  session.CloseDataDirectory(&first, false);
  EXPECT_FALSE(session.GetHasOpenDirectories());
  // The reference dangles by now, so the session may only look for the address in its list and
  // must not read through it.
  session.CloseDataDirectory(&first, false); // freed: nothing
  session.CloseDataDirectory(nullptr, false);
  EXPECT_FALSE(session.GetHasOpenDirectories());
}

// The name decides what an empty path means: "Memory" in any case keeps it empty, while another
// name gets the startup folder. Three opens therefore leave two directories.
TEST(SessionDirectories, EmptyPathsMeanTheStartupFolderOrTheBareMemoryDirectory) {
  TDataSession session(false);
  TDataDirectory& disk = session.OpenDataDirectory("Calls", "", false);
  EXPECT_EQ(disk.GetDirectoryPath(), session.StartupDirectory());
  TDataDirectory& memory = session.OpenDataDirectory("Memory", "", false);
  EXPECT_EQ(memory.GetDirectoryPath(), "");
  EXPECT_EQ(&session.OpenDataDirectory("MEMORY", "  ", false), &memory);
  EXPECT_EQ(memory.UseCount(), 2);
  EXPECT_EQ(session.DirectoryCount(), 2u);
}

// Equal paths are not enough to share a directory; the in-memory kind is kept apart. The use count
// of 1 shows that the second open did not touch the disk directory.
TEST(SessionDirectories, TheMemoryDirectoryIsNeverSharedWithADiskFolderOfTheSamePath) {
  TDataSession session(false);
  TDataDirectory& disk = session.OpenDataDirectory("Calls", "/srv/data", false);
  TDataDirectory& memory = session.OpenDataDirectory("Memory", "/srv/data", false);
  EXPECT_NE(&disk, &memory);
  EXPECT_EQ(memory.Name(), "Memory");
  EXPECT_EQ(disk.UseCount(), 1);
}

// For a remote session the trimmed name identifies the directory, regardless of case, and the path
// is ignored. Two opens of Calls send one request, and its close is sent only for the last use.
TEST(SessionDirectories, RemoteDirectoriesAreSharedByNameAndOpenedOnTheServer) {
  TDataSession session(false);
  session.SetIsRemote(true);
  auto link = std::make_unique<FakeRemote>();
  FakeRemote& remote = *link;
  session.SetRemoteLink(std::move(link));
  TDataDirectory& calls = session.OpenDataDirectory("Calls", "/ignored", false);
  EXPECT_EQ(&session.OpenDataDirectory(" calls ", "", false), &calls);
  EXPECT_EQ(calls.RemoteHandle(), 77u);
  EXPECT_EQ(calls.GetDirectoryPath(), "");
  EXPECT_EQ(calls.GetProperDataDirectoryName(), "Calls");
  // Opened and closed with true, this directory causes no request at either end.
  TDataDirectory& results = session.OpenDataDirectory("Results", "", true);
  session.CloseDataDirectory(&results, true);
  session.CloseDataDirectory(&calls, false);
  // Set only now because the earlier close of Calls just lowers the count from 2 to 1; the next
  // one has to reach the server.
  remote.failClose = true;
  EXPECT_THROW(session.CloseDataDirectory(&calls, false), std::runtime_error);
  EXPECT_EQ(session.DirectoryCount(), 1u); // a failed close leaves it listed
  EXPECT_EQ(remote.requests, (std::vector<std::string>{"open Calls", "close 77"}));
}

// Collects what the callbacks below receive. They capture nothing, so the address of a log travels
// to them as the user data.
struct CallbackLog {
  std::vector<std::string> calls;
  std::uintptr_t lastUserData = 0;
};

// Valid only for user data made from the address of a CallbackLog that is still alive.
CallbackLog* logFor(std::uintptr_t userData) { return reinterpret_cast<CallbackLog*>(userData); }

TEST(SessionCallbacks, AreCalledWithTheirUserDataAndMissingOnesLeaveValuesAlone) {
  TDataSession session(false);
  String process = "kept";
  String path = "kept";
  std::uint8_t rights = 0x7F;
  // With no callbacks installed, the values passed in stay as they are, a login is refused and a
  // trace goes nowhere.
  session.DoGetProcessID(process);
  session.DoGetPath("Calls", path);
  session.DoGetRights("Calls", rights);
  EXPECT_EQ(process, "kept");
  EXPECT_EQ(path, "kept");
  EXPECT_EQ(rights, 0x7F);
  EXPECT_FALSE(session.DoLogin());
  session.DoTrace("nobody listens");

  CallbackLog log;
  const auto data = reinterpret_cast<std::uintptr_t>(&log);
  session.SetTraceCallback(data, [](std::uintptr_t u, std::string_view m) {
    logFor(u)->calls.push_back(std::string(m));
    // An exception from a trace callback must not reach the caller of DoTrace; the trace of "line"
    // below would otherwise end the test.
    throw std::runtime_error("swallowed");
  });
  session.SetGetPathCallback(data, [](std::uintptr_t u, std::string_view name, String& p) {
    logFor(u)->calls.push_back("path " + std::string(name));
    p = "/srv/" + String(name) + "/";
  });
  // The user and password filled in here end up in the session's remote settings, which is why the
  // second DoLogin succeeds without asking again.
  session.SetLoginCallback(data, [](std::uintptr_t u, String& user, String& password) {
    logFor(u)->calls.push_back("login");
    user = "operator";
    password = "pw";
    return true;
  });
  session.SetGetProcessIDCallback(data, [](std::uintptr_t u, String& id) {
    logFor(u)->calls.push_back("process");
    id = "4711";
  });
  session.SetGetRightsCallback(data, [](std::uintptr_t u, std::string_view name, std::uint8_t& r) {
    logFor(u)->calls.push_back("rights " + std::string(name));
    r = 0x03;
  });
  session.DoTrace("line");
  session.DoGetPath("Calls", path);
  EXPECT_EQ(path, "/srv/Calls/");
  session.DoGetProcessID(process);
  EXPECT_EQ(process, "4711");
  session.DoGetRights("Calls", rights);
  EXPECT_EQ(rights, 0x03);
  EXPECT_TRUE(session.DoLogin());
  EXPECT_TRUE(session.DoLogin()); // user and password known now: no second callback
  EXPECT_EQ(session.RemoteSettings.RemoteUser, "operator");
  // The log holds one entry per callback in the order of the calls, and "login" only once.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"line", "path Calls", "process", "rights Calls", "login"}));

  // CheckCallbacks replaces the user data of installed callbacks only.
  CallbackLog other;
  // The trace function itself stays installed and now receives the address of the other log, so
  // the next line lands there.
  session.CheckCallbacks(reinterpret_cast<std::uintptr_t>(&other));
  session.DoTrace("moved");
  EXPECT_EQ(other.calls, (std::vector<std::string>{"moved"}));
  // A null function removes the callback, so the count of entries stays at 1.
  session.SetTraceCallback(0, nullptr);
  session.DoTrace("removed");
  EXPECT_EQ(other.calls.size(), 1u);
}

} // namespace
} // namespace novrix
