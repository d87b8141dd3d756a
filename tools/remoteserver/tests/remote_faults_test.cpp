// Each of the test server's faults ends the request in a clear engine error, without a crash, a hang or an
// allocation beyond the cap, and the next request gets through (connecting again where needed).
#include "engine/core/remote_admin.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/clock.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

// Runs a logged-in client against a server told to misbehave, then checks the error code, the
// connection state and the requests the server counted. The table covers faults in a single
// request; separate tests cover a refused reconnection, the reply time-out and callbacks. A fault
// is given when the server is built or, in the table test, after the login. The callback tests
// pack their request by hand in UpTimeRequest, so that a Recorder can see the callback and, when
// told to, throw from it.
struct FaultCase {
  const char* fault;
  bool lan;
  std::uint16_t code;
  bool staysConnected;
};

TEST(RemoteFaultsTest, EachFaultEndsInAnEngineErrorAndTheNextRequestWorks) {
  const FaultCase cases[] = {
      {"cut:12", true, NOVRIX_REMOTECOMMLOST, true}, // resumed at once for the next request
      {"cut:3", true, NOVRIX_REMOTECOMMLOST, true},
      {"lostreply", true, NOVRIX_REMOTECOMMLOST, true},
      {"noreply", true, NOVRIX_REMOTECOMMLOST, true},
      {"slowreply", true, NOVRIX_REMOTECOMMLOST, true}, // one time-out for the whole reply
      {"shortframe", true, NOVRIX_REMOTECOMMLOST, true},
      {"bigframe", true, NOVRIX_REMOTECOMMLOST, true},
      {"badlength", true, NOVRIX_REMOTECOMMLOST, true},
      {"pastend", true, NOVRIX_UNCOMPRESS, true},
      {"wrongsize", true, NOVRIX_UNCOMPRESS, true},
      {"badzip", false, NOVRIX_REMOTECOMMLOST, true},
      {"zipbomb", false, NOVRIX_REMOTECOMMLOST, true},
      {"error:0x2C19", true, NOVRIX_REMOTENOTADMIN, true},
  };
  for (const FaultCase& test : cases) {
    SCOPED_TRACE(test.fault);
    // The clock is declared before the fixture, so it is destroyed after the server that was given
    // a pointer to it.
    qv::VirtualClock clock;
    qv::ScopedClock scoped(clock);
    TServerOptions options = Faulty(TFaultKind::None);
    options.Clock = &clock;
    RemoteFixture fixture(options, test.lan);
    fixture.LogIn();
    // Set after the login, which therefore runs without a fault. The dereference needs each text
    // in the table to be one that ParseFault accepts.
    fixture.server.SetFault(*ParseFault(test.fault));
    TRemoteAdministration admin(fixture.Client());
    EXPECT_EQ(RaisedCode([&] { admin.GetRemoteUpTime(); }), test.code);
    EXPECT_EQ(fixture.Client().Connected(), test.staysConnected);
    EXPECT_EQ(fixture.server.Count(REQUEST_GETUPTIME), 1u); // never sent twice
    // RaisedCode gives 0 when no engine error was raised. It catches no other exception type, so
    // one of those would fail the test.
    EXPECT_EQ(RaisedCode([&] { admin.GetRemoteUpTime(); }), 0);
  }
}

TEST(RemoteFaultsTest, RefusedReconnectionEndsInCommunicationLoss) {
  RemoteFixture fixture(Faulty(TFaultKind::NoReconnect));
  fixture.LogIn();
  TRemoteAdministration admin(fixture.Client());
  EXPECT_EQ(RaisedCode([&] { admin.GetRemoteUpTime(); }), 0); // answered, then the connection closes
  EXPECT_EQ(RaisedCode([&] { admin.GetRemoteUpTime(); }), NOVRIX_REMOTECOMMLOST);
  EXPECT_FALSE(fixture.Client().Connected());
  EXPECT_EQ(RaisedCode([&] { admin.GetRemoteUpTime(); }), 0);
  // Two of the three calls arrived: the first and the third. The second failed while reconnecting,
  // before its request reached the server.
  EXPECT_EQ(fixture.server.Count(REQUEST_GETUPTIME), 2u);
}

TEST(RemoteFaultsTest, ReplyTimeOutIsASessionSetting) {
  qv::VirtualClock clock;
  qv::ScopedClock scoped(clock);
  TServerOptions options = Faulty(TFaultKind::NoReply);
  options.Clock = &clock;
  RemoteFixture fixture(options);
  fixture.session.RemoteSettings.ReplyTimeout = 3600;
  fixture.LogIn();
  const std::int64_t start = clock.MonotonicMs();
  EXPECT_EQ(RaisedCode([&] { TRemoteAdministration(fixture.Client()).GetRemoteUpTime(); }), NOVRIX_REMOTECOMMLOST);
  // The setting is in seconds and the clock in milliseconds, so 3600 means at least 3,600,000 on
  // the virtual clock.
  EXPECT_GE(clock.MonotonicMs() - start, 3600 * 1000);
}

// --- Callback replies -----------------------------------------------------------------------------------------------

struct Recorder : TRemoteCallbackHandler {
  bool ServeCallback(std::uint16_t type, TRemoteClient& client) override {
    // Recorded before the throw, so a callback that raises is still listed.
    types.push_back(type);
    if (raise) throw std::runtime_error("callback failed");
    return TDefaultCallbackHandler().ServeCallback(type, client);
  }
  std::vector<std::uint16_t> types;
  bool raise = false;
};

// The call order matters: the connection is checked first, the empty body is packed after the code
// is set, and a server error is raised before the value is unpacked.
void UpTimeRequest(TRemoteClient& client, TRemoteCallbackHandler* handler) {
  client.CheckForConnection();
  client.SetRequestCode(REQUEST_GETUPTIME);
  client.BeginPack();
  client.EndPack();
  client.SendReceive(handler);
  client.CheckForDataError();
  client.UnpackValue<std::uint32_t>();
}

TEST(RemoteFaultsTest, CallbackRepliesAreServedOrPassedOver) {
  const std::uint16_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 99};
  for (std::uint16_t type : types) {
    SCOPED_TRACE(type);
    RemoteFixture fixture(Faulty(TFaultKind::Callback, type));
    fixture.LogIn();
    Recorder recorder;
    UpTimeRequest(fixture.Client(), &recorder);
    EXPECT_EQ(recorder.types, std::vector<std::uint16_t>{type});
    // Types 0, 1 and 8 send a response to the server; the others in the list reach the handler
    // too, but send nothing back.
    const bool answered = type == 0 || type == 1 || type == 8;
    EXPECT_EQ(fixture.server.Count(REQUEST_CALLBACKRESPONSE), answered ? 1u : 0u);
    if (type == 8) {
      // The data-lost flags go back as the server sent them when nobody changes them.
      EXPECT_EQ(fixture.server.Requests().back().Items, (std::vector<Bytes>{{1}, {0}}));
    }
  }
}

TEST(RemoteFaultsTest, RaisingCallbackDisconnectsAndTheNextRequestReconnects) {
  RemoteFixture fixture(Faulty(TFaultKind::Callback, 0));
  fixture.LogIn();
  Recorder recorder;
  recorder.raise = true;
  EXPECT_THROW(UpTimeRequest(fixture.Client(), &recorder), std::runtime_error);
  EXPECT_FALSE(fixture.Client().Connected());
  // No handler is passed, as the recorder would still raise.
  UpTimeRequest(fixture.Client(), nullptr);
  EXPECT_EQ(fixture.server.Count(REQUEST_RECONNECT), 1u);
}

} // namespace
} // namespace novrix::testserver
