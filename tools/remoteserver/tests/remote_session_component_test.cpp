// The dataset layer's session component over a remote engine session: start logs in and sends the settings, the
// administration methods reach the server, tracing reports the connection and each request.
#include "engine/datasets/session.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/lists.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

// Connects the session component to a test server through its published settings and checks both
// ends: what the component returns and what the server recorded or stored. The constructor fills
// in the login but does not open the session, so a test can still change the settings or attach
// handlers before calling Open. The virtual clock is in force for the whole life of the server and
// session, which makes times in the trace predictable. The destructor closes the session while the
// server is still running.
struct RemoteComponent {
  explicit RemoteComponent(TServerOptions options = {}) : server(std::move(options)) {
    session.SetSessionName("RemoteComponent");
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(server.Port());
    session.SetRemoteUser("admin");
    session.SetRemotePassword("secret");
  }
  ~RemoteComponent() { session.Close(); }
  qv::VirtualClock clock;
  qv::ScopedClock scoped{clock};
  TTestServer server;
  TNOVRIXSession session{nullptr};
};

TEST(RemoteSessionComponentTest, StartLogsInAndAdministrationReachesTheServer) {
  RemoteComponent remote;
  remote.session.Open();
  EXPECT_TRUE(remote.session.Handle()->GetLoggedIn());
  // The settings are sent after the login, so they are the last request that Open makes.
  EXPECT_EQ(remote.server.Requests().back().Code, REQUEST_SESSIONPARAMS);
  EXPECT_EQ(remote.session.GetCurrentRemoteUser(), "admin");
  EXPECT_EQ(remote.session.GetRemoteEngineVersion(), "3.25");

  qv::TStringList names;
  names.Add("stale");
  remote.session.GetRemoteUserNames(names);
  // One entry means that the old content was replaced; an appended list would have had two.
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "admin");

  remote.session.AddRemoteDatabase("Calls", "/data/", "log");
  remote.session.AddRemoteDatabaseUser("Calls", "admin",
                                       TNOVRIXDatabaseRights{TNOVRIXDatabaseRight::drRead, TNOVRIXDatabaseRight::drDrop});
  // Each right is one bit: reading is 0x01 and dropping is 0x40, together 0x41.
  EXPECT_EQ(remote.server.Databases["Calls"].Rights["admin"], 0x41);
  TNOVRIXDatabaseRights rights;
  remote.session.GetRemoteDatabaseUser("Calls", "admin", rights);
  EXPECT_TRUE(rights.Contains(TNOVRIXDatabaseRight::drDrop));
  EXPECT_FALSE(rights.Contains(TNOVRIXDatabaseRight::drInsert));

  remote.server.Log = {"one", "two"};
  qv::TStringList log;
  remote.session.GetRemoteLog(log);
  // The log arrives as one text and is split into a list entry for each line.
  ASSERT_EQ(log.Count(), 2);
  EXPECT_EQ(log[1], "two");

  std::int32_t id = 0;
  qv::TDateTime first = 0, second = 0;
  String firstText, secondText, thirdText;
  // Starts with the other value, so that finding rtLAN below proves the call has set it.
  TRemoteType type = TRemoteType::rtInternet;
  EXPECT_TRUE(remote.session.GetRemoteSessionInfo(0, id, first, second, firstText, secondText, type, thirdText));
  EXPECT_EQ(static_cast<std::uint32_t>(id), remote.session.Handle()->Client().RemoteSessionID());
  EXPECT_EQ(type, TRemoteType::rtLAN);
  EXPECT_EQ(remote.session.GetRemoteMainPort(), remote.server.Port());

  try {
    remote.session.DeleteRemoteUser("nobody");
    // Reached when the call raises nothing; an exception of another type would pass the catch and
    // fail the test as well.
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.EngineCode(), NOVRIX_REMOTENOUSER);
  }
}

TEST(RemoteSessionComponentTest, TraceReportsTheConnectionAndEachRequest) {
  RemoteComponent remote;
  std::vector<std::string> lines;
  remote.session.SetRemoteTrace(true);
  remote.session.OnRemoteTrace = [&](TNOVRIXSession&, std::string_view line) { lines.emplace_back(line); };
  remote.session.Open();
  ASSERT_GE(lines.size(), 5u);
  // The time is 0 because the virtual clock does not move during the connection.
  EXPECT_EQ(lines[0], "Connection to port " + std::to_string(remote.server.Port()) +
                          " at address 127.0.0.1 completed in 0 msecs");
  // The first 44 characters end at the "S" of "Size", so the size itself is left open.
  EXPECT_EQ(lines[1].substr(0, 44), "Send request - Code: REQUEST_CONNECTPARAMS S");
  EXPECT_EQ(lines[2], "Receive reply - Code:  Size: 30 Total Time: 0 msecs");
  EXPECT_EQ(lines[3], "Send request - Code: REQUEST_LOGIN Size: 29 Total Time: 0 msecs");
  lines.clear();
  remote.session.GetRemoteDateTime();
  // The code's name is empty for this request, which leaves two spaces before "Size".
  EXPECT_EQ(lines, (std::vector<std::string>{"Send request - Code:  Size: 10 Total Time: 0 msecs",
                                             "Receive reply - Code:  Size: 22 Total Time: 0 msecs"}));
  lines.clear();
  // The connection is cut from the server's side. The next call succeeds without a new Open, and
  // its first trace line reports the re-connection.
  remote.server.DropConnections();
  remote.session.GetRemoteUpTime();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Re-connection to port " + std::to_string(remote.server.Port()) +
                          " at address 127.0.0.1 completed in 0 msecs");
}

TEST(RemoteSessionComponentTest, HostNameIsResolvedAndNamedInTheTrace) {
  RemoteComponent remote;
  std::vector<std::string> lines;
  remote.session.SetRemoteHost("localhost");
  // This address belongs to a range reserved for documentation, so a connection made through it
  // would not reach the test server.
  remote.session.SetRemoteAddress("192.0.2.1"); // the host wins
  remote.session.SetRemoteTrace(true);
  remote.session.OnRemoteTrace = [&](TNOVRIXSession&, std::string_view line) { lines.emplace_back(line); };
  remote.session.Open();
  ASSERT_FALSE(lines.empty());
  // With a host set, the trace says "at host" and the name, instead of "at address".
  EXPECT_EQ(lines[0], "Connection to port " + std::to_string(remote.server.Port()) +
                          " at host localhost completed in 0 msecs");
  EXPECT_EQ(remote.session.Handle()->Client().GetRemoteLocation(), "localhost");
}

TEST(RemoteSessionComponentTest, DeclinedLoginLeavesTheSessionInactive) {
  RemoteComponent remote;
  // With the password empty, Open has to ask the handler for the login.
  remote.session.SetRemotePassword("");
  remote.session.OnRemoteLogin = [](TNOVRIXSession&, String&, String&, bool& continueOn) { continueOn = false; };
  // Declining raises EAbort, not an engine error, and it happens before any login request is sent.
  EXPECT_THROW(remote.session.Open(), qv::EAbort);
  EXPECT_FALSE(remote.session.Active());
  EXPECT_EQ(remote.server.Count(REQUEST_LOGIN), 0u);
}

} // namespace
} // namespace novrix::testserver
