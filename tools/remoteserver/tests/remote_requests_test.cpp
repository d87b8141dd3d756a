// Every session, directory and administration request over TCP: what the client call sent (the items the server
// read, in order), and what it made of the reply; the version gates that switch items.
#include <filesystem>
#include <fstream>

#include "engine/core/remote_admin.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/clock.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

// Checks client calls against a table of expected wire data: each entry holds a call, its request
// code and the items the server should have read. Requests builds a prepared server, logs in and
// clears the server's record, so that what is recorded afterwards comes from the call under test.
// Raw and its fixed-width helpers turn numbers into the bytes they have in memory, which are
// compared with the recorded items. The same setup, with older version numbers, shows which items
// are left out, and a last test checks the errors that the server reports.
template <class T>
Bytes Raw(T value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
// The width is part of what is compared: U8(0) is one zero byte and U16(0) is two, so they are
// different items.
Bytes U8(std::uint8_t value) { return Raw(value); }
Bytes U16(std::uint16_t value) { return Raw(value); }
Bytes U32(std::uint32_t value) { return Raw(value); }

// A logged-in session on a server with a user "bob", a database "Calls" in a folder with table A, bob's rights on it,
// a configuration and a log; the process runs on a virtual clock.
struct Requests {
  // Options uses the folder member while fixture is being initialised, so folder must stay
  // declared before fixture.
  explicit Requests(std::optional<std::int64_t> version) : fixture(Options(version)) {
    TTestServer& server = fixture.server;
    server.Users["bob"] = {"pw", "Bob", "Builder", true};
    server.Databases["Calls"].Second = "call log";
    // Bob is the one user with rights on the database here; the cases that add rights for admin or
    // expect admin to have none depend on that.
    server.Databases["Calls"].Rights["bob"] = 0x03;
    server.Config = {true, {1, 2, 3, 4, 5}, "config", {"a", "b"}, {"c"}};
    server.Log = {"first line", "second line"};
    fixture.LogIn();
    // Drops the login's own requests, so that a call which sends nothing leaves the record empty.
    fixture.server.ClearRequests();
  }
  // The body runs before the members are destroyed, so the folder goes while the server object
  // still exists.
  ~Requests() { std::filesystem::remove_all(folder); }

  TServerOptions Options(std::optional<std::int64_t> version) {
    std::filesystem::create_directories(folder);
    // The table listing goes by the file: A.DAT is reported as table "A", although its content is
    // a single letter.
    std::ofstream(folder / "A.DAT") << "x";
    TServerOptions options = Versioned(version);
    // The path is handed over with its closing slash.
    options.Databases["Calls"] = folder.string() + "/";
    return options;
  }

  // The clock and its scope come first, so they are in force while the server is built and the
  // login runs, and are still there when the fixture is destroyed.
  qv::VirtualClock clock;
  qv::ScopedClock scoped{clock};
  // The process id keeps test processes that run side by side out of each other's folder.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("remote-requests-" + std::to_string(::getpid()));
  RemoteFixture fixture;
  // Declared last because it is built on the fixture's client.
  TRemoteAdministration admin{fixture.Client()};
};

// One entry of the table. The code and the items describe the last request that the call sends; a
// call may send others before it, such as opening the directory it works on. Codes are written as
// plain numbers, so a changed constant shows up as a failure.
struct RequestCase {
  const char* name;
  std::function<void(Requests&)> call;
  std::uint16_t code;
  std::vector<Bytes> items;
};

const std::vector<RequestCase>& Cases() {
  static const std::vector<RequestCase> cases = {
      {"AddPassword", [](Requests& r) { r.fixture.session.AddPassword("pw1"); }, 7, {AsBytes("pw1")}},
      {"DeletePassword", [](Requests& r) { r.fixture.session.DeletePassword("pw1"); }, 8, {AsBytes("pw1")}},
      {"DeleteAllPasswords", [](Requests& r) { r.fixture.session.DeleteAllPasswords(); }, 9, {}},
      {"SessionParams",
       [](Requests& r) { r.fixture.session.SetProgress(4); },
       3,
       {U8(0), U8(0), U8(15), U16(100), U8(0), U16(4)}},
      {"OpenDataDirectory",
       [](Requests& r) {
         TDataDirectory& directory = r.fixture.session.OpenDataDirectory("Calls", "", false);
         // A new server and session are made for each case, and the first directory opened gets
         // handle 1. The later directory cases expect that handle as their first item.
         EXPECT_EQ(directory.RemoteHandle(), 1u);
         // The local side has no path for a remote directory.
         EXPECT_EQ(directory.GetDirectoryPath(), "");
       },
       5,
       {AsBytes("Calls")}},
      {"ListTableNames",
       [](Requests& r) {
         // The old entry has to disappear: this call replaces the list, whereas
         // GetRemoteDatabaseNames adds to it.
         std::vector<String> names{"stale"};
         r.fixture.session.OpenDataDirectory("Calls", "", false).ListTableNames(names);
         EXPECT_EQ(names, std::vector<String>{"A"});
       },
       4,
       {U32(1)}},
      {"DataTableExists",
       [](Requests& r) {
         TDataDirectory& directory = r.fixture.session.OpenDataDirectory("Calls", "", false);
         EXPECT_TRUE(directory.DataTableExists("A", false));
         // This second question is the one compared with the table: handle 1, the name "B" and a 1
         // for the true flag. Swapping the two calls would break the expected items.
         EXPECT_FALSE(directory.DataTableExists("B", true));
       },
       46,
       {U32(1), AsBytes("B"), U8(1)}},
      {"StartTransaction",
       [](Requests& r) { r.fixture.session.OpenDataDirectory("Calls", "", false).StartTransaction(false); },
       11,
       {U32(1)}},
      {"CommitTransaction",
       [](Requests& r) { r.fixture.session.OpenDataDirectory("Calls", "", false).CommitTransaction(true, false, false); },
       12,
       {U32(1), U8(1), U8(0)}},
      {"RollbackTransaction",
       [](Requests& r) { r.fixture.session.OpenDataDirectory("Calls", "", false).RollbackTransaction(false); },
       13,
       {U32(1)}},
      {"CloseDataDirectory",
       [](Requests& r) {
         TDataDirectory& directory = r.fixture.session.OpenDataDirectory("Calls", "", false);
         // The close is sent with the directory's handle, and the session then counts no open
         // directory.
         r.fixture.session.CloseDataDirectory(&directory, false);
         EXPECT_EQ(r.fixture.session.DirectoryCount(), 0u);
       },
       6,
       {U32(1)}},
      {"GetRemoteUserNames",
       [](Requests& r) {
         std::vector<String> names;
         r.admin.GetRemoteUserNames(names);
         EXPECT_EQ(names, (std::vector<String>{"admin", "bob"}));
       },
       87,
       {}},
      {"GetRemoteUser",
       [](Requests& r) {
         String first, second;
         bool flag = false;
         r.admin.GetRemoteUser("bob", first, second, flag);
         // Joining both texts with a slash checks their values and their order in one comparison.
         EXPECT_EQ(first + "/" + second, "Bob/Builder");
         EXPECT_TRUE(flag);
       },
       91,
       {AsBytes("bob")}},
      {"AddRemoteUser",
       [](Requests& r) {
         r.admin.AddRemoteUser("carol", "Carol", "C", false);
         EXPECT_EQ(r.fixture.server.Users["carol"].First, "Carol");
       },
       88,
       {AsBytes("carol"), AsBytes("Carol"), AsBytes("C"), U8(0)}},
      {"ModifyRemoteUser",
       [](Requests& r) {
         r.admin.ModifyRemoteUser("bob", "Robert", "B", false);
         EXPECT_EQ(r.fixture.server.Users["bob"].First, "Robert");
       },
       89,
       {AsBytes("bob"), AsBytes("Robert"), AsBytes("B"), U8(0)}},
      {"ModifyRemoteUserPassword",
       [](Requests& r) {
         r.admin.ModifyRemoteUserPassword("bob", "new");
         // The change is read from the server's own data, which shows that the request was carried
         // out as well as sent.
         EXPECT_EQ(r.fixture.server.Users["bob"].Password, "new");
       },
       119,
       {AsBytes("bob"), AsBytes("new")}},
      {"DeleteRemoteUser",
       [](Requests& r) {
         r.admin.DeleteRemoteUser("bob");
         EXPECT_FALSE(r.fixture.server.Users.contains("bob"));
       },
       90,
       {AsBytes("bob")}},
      {"GetRemoteDatabaseNames",
       [](Requests& r) {
         // An entry already in the list stays in front, and the server's names are added after it.
         std::vector<String> names{"kept"};
         r.admin.GetRemoteDatabaseNames(names);
         EXPECT_EQ(names, (std::vector<String>{"kept", "Calls"}));
       },
       10,
       {}},
      {"GetRemoteDatabase",
       [](Requests& r) {
         String first, second;
         r.admin.GetRemoteDatabase("Calls", first, second);
         EXPECT_EQ(second, "call log");
         EXPECT_FALSE(first.empty());
       },
       95,
       {AsBytes("Calls")}},
      {"AddRemoteDatabase", [](Requests& r) { r.admin.AddRemoteDatabase("New", "/tmp/", "d"); }, 92,
       {AsBytes("New"), AsBytes("/tmp/"), AsBytes("d")}},
      {"ModifyRemoteDatabase",
       [](Requests& r) {
         r.admin.ModifyRemoteDatabase("Calls", "/x/", "y");
         EXPECT_EQ(r.fixture.server.Databases["Calls"].Second, "y");
       },
       93,
       {AsBytes("Calls"), AsBytes("/x/"), AsBytes("y")}},
      {"DeleteRemoteDatabase", [](Requests& r) { r.admin.DeleteRemoteDatabase("Calls"); }, 94, {AsBytes("Calls")}},
      {"AddRemoteDatabaseUser",
       [](Requests& r) {
         r.admin.AddRemoteDatabaseUser("Calls", "admin", 0x7F);
         // Admin had no rights entry on this database before, so the value comes from this call.
         EXPECT_EQ(r.fixture.server.Databases["Calls"].Rights["admin"], 0x7F);
       },
       97,
       {AsBytes("Calls"), AsBytes("admin"), U8(0x7F)}},
      {"ModifyRemoteDatabaseUser", [](Requests& r) { r.admin.ModifyRemoteDatabaseUser("Calls", "bob", 0x01); }, 98,
       {AsBytes("Calls"), AsBytes("bob"), U8(0x01)}},
      {"DeleteRemoteDatabaseUser", [](Requests& r) { r.admin.DeleteRemoteDatabaseUser("Calls", "bob"); }, 99,
       {AsBytes("Calls"), AsBytes("bob")}},
      {"GetRemoteDatabaseUser",
       [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteDatabaseUser("Calls", "bob"), 0x03); },
       100,
       {AsBytes("Calls"), AsBytes("bob")}},
      {"GetRemoteDatabaseUserNames",
       [](Requests& r) {
         std::vector<String> names;
         r.admin.GetRemoteDatabaseUserNames("Calls", names);
         EXPECT_EQ(names, std::vector<String>{"bob"});
       },
       96,
       {AsBytes("Calls")}},
      {"GetRemoteConfig",
       [](Requests& r) {
         TRemoteConfig config;
         // The first list starts with an entry to show that the reply is appended: "old" is
         // followed by "a" and "b".
         config.FirstList = {"old"};
         r.admin.GetRemoteConfig(config);
         EXPECT_TRUE(config.Flag);
         EXPECT_EQ(config.Numbers, (std::array<std::uint16_t, 5>{1, 2, 3, 4, 5}));
         EXPECT_EQ(config.Text, "config");
         EXPECT_EQ(config.FirstList, (std::vector<String>{"old", "a", "b"}));
         EXPECT_EQ(config.SecondList, std::vector<String>{"c"});
       },
       102,
       {}},
      {"ModifyRemoteConfig",
       [](Requests& r) {
         // Each list travels as a 32-bit count followed by its entries, so {"x"} becomes 1 and
         // "x", and the empty list becomes a lone 0.
         r.admin.ModifyRemoteConfig({false, {9, 8, 7, 6, 5}, "t", {"x"}, {}});
         EXPECT_EQ(r.fixture.server.Config.First, std::vector<std::string>{"x"});
       },
       101,
       {U8(0), U16(9), U16(8), U16(7), U16(6), U16(5), AsBytes("t"), U32(1), AsBytes("x"), U32(0)}},
      {"GetRemoteLog",
       [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteLog(), "first line\nsecond line\n"); },
       103,
       {}},
      {"StartRemoteServer", [](Requests& r) { r.admin.StartRemoteServer(); }, 104, {}},
      {"StopRemoteServer",
       [](Requests& r) {
         r.admin.StopRemoteServer();
         EXPECT_FALSE(r.fixture.server.Running);
       },
       105,
       {}},
      {"GetRemoteDateTime", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteDateTime(), r.clock.Now()); }, 117, {}},
      {"GetRemoteUTCDateTime", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteUTCDateTime(), r.clock.Now()); }, 118,
       {}},
      {"GetRemoteUpTime",
       [](Requests& r) {
         // The clock stands still unless it is moved, so advancing it by 5000 milliseconds gives
         // an up time of exactly 5 seconds.
         r.clock.Advance(5000);
         EXPECT_EQ(r.admin.GetRemoteUpTime(), 5);
       },
       106,
       {}},
      {"GetRemoteMemoryUsage", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteMemoryUsage(), 1572864.0); }, 107, {}},
      {"GetRemoteServerName", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteServerName(), "NOVRIX test server"); },
       127, {}},
      {"GetRemoteMainAddress", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteMainAddress(), "127.0.0.1"); }, 125, {}},
      {"GetRemoteAdminAddress", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteAdminAddress(), "127.0.0.1"); }, 126,
       {}},
      {"GetRemoteMainPort", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteMainPort(), r.fixture.server.Port()); }, 108,
       {}},
      {"GetRemoteAdminPort", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteAdminPort(), r.fixture.server.Port()); },
       109, {}},
      {"GetRemoteSessionCount", [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteSessionCount(), 1); }, 110, {}},
      {"GetRemoteConnectedSessionCount",
       [](Requests& r) { EXPECT_EQ(r.admin.GetRemoteConnectedSessionCount(), 1); }, 111, {}},
      {"GetRemoteSessionInfo",
       [](Requests& r) {
         TRemoteSessionInfo info;
         // The index starts at 0 and there is one session, so 1 is past the end: the call returns
         // false and leaves the ID at 0. It has to come before the valid call, because the table
         // expects index 0 in the last request.
         EXPECT_FALSE(r.admin.GetRemoteSessionInfo(1, info));
         EXPECT_EQ(info.ID, 0u);
         // A failed ASSERT leaves this lambda but not the test, which goes on to compare the
         // request.
         ASSERT_TRUE(r.admin.GetRemoteSessionInfo(0, info));
         EXPECT_EQ(info.ID, r.fixture.Client().RemoteSessionID());
         EXPECT_EQ(info.FirstText, "admin");
         // The time matches exactly because the virtual clock has not moved since the login.
         EXPECT_EQ(info.FirstTime, r.clock.Now());
         EXPECT_TRUE(info.Flag);
         EXPECT_EQ(info.ThirdText, "logged in");
       },
       112,
       {U32(0)}},
      {"DisconnectRemoteSession", [](Requests& r) { EXPECT_FALSE(r.admin.DisconnectRemoteSession(999)); }, 113,
       {U32(999)}},
      {"RemoveRemoteSession", [](Requests& r) { EXPECT_FALSE(r.admin.RemoveRemoteSession(999)); }, 114, {U32(999)}},
  };
  return cases;
}

TEST(RemoteRequestsTest, EachCallSendsItsItemsAndAppliesItsReply) {
  for (const RequestCase& test : Cases()) {
    SCOPED_TRACE(test.name);
    // Each case gets a new server and session, so one that deletes bob or stops the server cannot
    // affect the next.
    Requests requests(32500);
    test.call(requests);
    const std::vector<TRecordedRequest> sent = requests.fixture.server.Requests();
    // Stops here if nothing was sent, since back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().Code, test.code);
    EXPECT_EQ(sent.back().Items, test.items);
  }
}

TEST(RemoteRequestsTest, VersionGatesSwitchItems) {
  {
    // Before 3.04 the session parameters carry no lock protocol.
    Requests requests(30300);
    requests.fixture.session.SetProgress(4);
    // Compared with the SessionParams case above, the single byte before the last item is gone, so
    // the progress value 4 moves from sixth place to fifth.
    EXPECT_EQ(requests.fixture.server.Requests().back().Items,
              (std::vector<Bytes>{U8(0), U8(0), U8(15), U16(100), U16(4)}));
  }
  {
    // Before 3.11 the name and addresses are not asked for.
    Requests requests(31000);
    EXPECT_EQ(requests.admin.GetRemoteServerName(), "");
    EXPECT_EQ(requests.admin.GetRemoteMainAddress(), "");
    EXPECT_EQ(requests.admin.GetRemoteAdminAddress(), "");
    // The empty answers are given on the client side, without any request.
    EXPECT_TRUE(requests.fixture.server.Requests().empty());
  }
  {
    // Before 3.08 the session information has no third text: it stays as it was.
    Requests requests(30500);
    TRemoteSessionInfo info;
    // The marker text tells a field that was left alone from one that was overwritten with an
    // empty string.
    info.ThirdText = "untouched";
    ASSERT_TRUE(requests.admin.GetRemoteSessionInfo(0, info));
    EXPECT_EQ(info.ThirdText, "untouched");
    EXPECT_EQ(info.FirstText, "admin");
  }
  {
    Requests requests(32500);
    // 32500 is shown as "3.25": the major version is the ten-thousands digit and the minor one the
    // two digits after it.
    EXPECT_EQ(requests.fixture.Client().GetRemoteEngineVersion(), "3.25");
  }
}

TEST(RemoteRequestsTest, ServerErrorsReachTheCaller) {
  // All four errors are raised on one session, so after each of them the next request must still
  // get through.
  Requests requests(32500);
  String first, second;
  bool flag;
  EXPECT_EQ(RaisedCode([&] { requests.admin.GetRemoteUser("nobody", first, second, flag); }), NOVRIX_REMOTENOUSER);
  // "Calls" is already there from the setup, so adding it again is refused as a duplicate.
  EXPECT_EQ(RaisedCode([&] { requests.admin.AddRemoteDatabase("Calls", "", ""); }), NOVRIX_REMOTEDUPDB);
  // Admin is a known user but has no rights entry on "Calls", which is a different error from an
  // unknown user.
  EXPECT_EQ(RaisedCode([&] { requests.admin.DeleteRemoteDatabaseUser("Calls", "admin"); }), NOVRIX_REMOTENODBUSER);
  EXPECT_EQ(RaisedCode([&] { requests.fixture.session.OpenDataDirectory("Nowhere", "", false); }),
            NOVRIX_REMOTENODB);
  // The failed open must leave no half-opened directory behind in the session.
  EXPECT_EQ(requests.fixture.session.DirectoryCount(), 0u);
}

} // namespace
} // namespace novrix::testserver
