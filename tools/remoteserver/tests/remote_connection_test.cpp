// The remote client's frames, connection, login and reconnection against the test server over TCP on localhost.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/rtl/exceptions.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

// Reads exactly `count` bytes from a socket.
Bytes ReadBytes(int fd, std::size_t count) {
  Bytes bytes(count);
  // MSG_WAITALL makes recv block until the whole count has arrived, so a frame that comes in
  // several segments reads as one. A smaller result means the peer closed or the call failed, and
  // the rest of the buffer then stays zero.
  EXPECT_EQ(::recv(fd, bytes.data(), count, MSG_WAITALL), static_cast<ssize_t>(count));
  return bytes;
}

// Copies instead of casting because the offset may be unaligned, as 6 is in a frame header. The
// bytes are taken in the host's order, and the caller must make sure that offset + 4 lies within
// the bytes.
std::uint32_t U32At(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A client attached to one end of a socket pair; the test plays the server on the other.
struct PairFixture {
  explicit PairFixture(bool lan) {
    // The session kind is set before the client gets its socket, because SetIsLAN is ignored on a
    // connected session.
    session.SetIsLAN(lan);
    session.SetIsRemote(true);
    const auto [mine, theirs] = qv::OSTcpClient::Pair();
    session.Client().Attach(mine, 32500);
    peer = theirs;
  }
  // This body runs before the members are destroyed, so the session goes away with the peer's end
  // already closed. The other end was handed to the client.
  ~PairFixture() { ::close(peer); }
  TDataSession session{false};
  int peer = -1;
};

TEST(RemoteFrameTest, LanRequestCarriesItsItemsPlain) {
  PairFixture pair(true);
  TRemoteClient& client = pair.session.Client();
  client.SetRequestCode(REQUEST_ADDPASSWORD);
  client.BeginPack();
  client.PackText("abc");
  client.EndPack();
  client.Send();
  // The frame is a 10-byte header (total length at 0, request code at 4, payload length at 6)
  // followed by the item's 4-byte length and its 3 characters: 10 + 4 + 3 = 17. The payload length
  // counts the last two parts, hence 7.
  const Bytes frame = ReadBytes(pair.peer, 17);
  EXPECT_EQ(U32At(frame, 0), 17u);
  EXPECT_EQ(frame[4], REQUEST_ADDPASSWORD);
  EXPECT_EQ(frame[5], 0);
  EXPECT_EQ(U32At(frame, 6), 7u);
  EXPECT_EQ(U32At(frame, 10), 3u);
  EXPECT_EQ(Bytes(frame.begin() + 14, frame.end()), AsBytes("abc"));
}

TEST(RemoteFrameTest, InternetPayloadIsAZlibStreamThatPythonInflates) {
  if (std::system(QV_PYTHON " -c 'import zlib' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  PairFixture pair(false);
  TRemoteClient& client = pair.session.Client();
  client.SetRequestCode(REQUEST_ADDPASSWORD);
  client.BeginPack();
  client.PackText("abcabcabcabcabc");
  client.EndPack();
  client.Send();
  // The compressed length cannot be known beforehand, so the header is read first and its payload
  // length says how much more to take from the socket.
  const Bytes header = ReadBytes(pair.peer, 10);
  const std::uint32_t payloadLength = U32At(header, 6);
  EXPECT_EQ(U32At(header, 0), payloadLength + 10);
  const Bytes payload = ReadBytes(pair.peer, payloadLength);
  // The plain payload is the item's length, 15 or 0x0f in four bytes, and then the text. The
  // string is built with an explicit length of 4, since its zero bytes would otherwise end it
  // after the first character.
  EXPECT_EQ(Inflate(payload, 1000), AsBytes(std::string("\x0f\0\0\0", 4) + "abcabcabcabcabc"));
  // A writable array, because mkstemp replaces the six X characters in place.
  char path[] = "/tmp/remote-payload-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  ::close(fd);
  // The doubled backslashes reach Python as escapes inside its bytes literal. An exception while
  // inflating also ends Python with a nonzero status, so a malformed stream fails the check like a
  // wrong text does.
  const std::string command = std::string(QV_PYTHON " -c \"import sys,zlib; d=zlib.decompress(open('") + path +
                              "','rb').read()); sys.exit(0 if d==b'\\x0f\\x00\\x00\\x00'+b'abc'*5 else 1)\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(path);
}

TEST(RemoteFrameTest, ConnectionParametersTravelPlainOnInternetSessions) {
  RemoteFixture fixture({}, false);
  fixture.LogIn();
  const std::vector<TRecordedRequest> requests = fixture.server.Requests();
  // Logging in takes two requests, the connection parameters and then the login. ASSERT stops the
  // test here, since the lines below index into the vector.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Code, REQUEST_CONNECTPARAMS);
  ASSERT_EQ(requests[0].Items.size(), 3u);
  std::int64_t version;
  std::memcpy(&version, requests[0].Items[0].data(), sizeof version);
  EXPECT_EQ(version, 32500);
  EXPECT_EQ(requests[0].Items[1], Bytes{0}); // not LAN
  // The login after it went compressed and the server inflated it.
  EXPECT_EQ(requests[1].Items, (std::vector<Bytes>{AsBytes("admin"), AsBytes("secret")}));
  EXPECT_TRUE(fixture.Client().LoggedIn());
  EXPECT_EQ(fixture.Client().ServerEngineVersion(), 32500);
}

TEST(RemoteFrameTest, ReplyWithoutVersionMeansVersion30300AndNoLockProtocol) {
  RemoteFixture fixture(Versioned(std::nullopt));
  fixture.LogIn();
  EXPECT_EQ(fixture.Client().ServerEngineVersion(), 30300);
  fixture.session.SetLockWait(250); // logged in: the settings go to the server again
  const std::vector<TRecordedRequest> requests = fixture.server.Requests();
  ASSERT_EQ(requests.back().Code, REQUEST_SESSIONPARAMS);
  // The wait of 250 takes two bytes, low byte first. There are five items here; a server of 30400
  // gets a sixth, the lock protocol, between the wait and the steps.
  EXPECT_EQ(requests.back().Items,
            (std::vector<Bytes>{{0}, {0}, {15}, {250, 0}, {20, 0}})); // flush, strict, retries, wait, steps
}

TEST(RemoteFrameTest, SessionParametersCarryTheLockProtocolFrom30400) {
  RemoteFixture fixture(Versioned(30400));
  fixture.LogIn();
  fixture.session.SetLockProtocol(TLockProtocol::lpOptimistic);
  EXPECT_EQ(fixture.server.Requests().back().Items,
            (std::vector<Bytes>{{0}, {0}, {15}, {100, 0}, {1}, {20, 0}}));
}

TEST(RemoteFrameTest, ErrorReplyRaisesTheServersCodeWithItsTexts) {
  RemoteFixture fixture(Faulty(TFaultKind::Error, 0x2601));
  fixture.LogIn();
  try {
    fixture.session.AddPassword("x");
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.EngineCode(), 0x2601);
    EXPECT_EQ(error.ServerContext(), "127.0.0.1");
    EXPECT_EQ(error.UserContext(), "user");
    EXPECT_EQ(error.TableContext(), "table");
    EXPECT_EQ(error.IndexContext(), "index");
    EXPECT_NE(std::string(error.what()).find("in the index 'index' of the table 'table'"), std::string::npos)
        << error.what();
  }
  // The session goes on.
  EXPECT_TRUE(fixture.Client().Connected());
  // The fault applied to one request: the same call now succeeds on the same session.
  fixture.session.AddPassword("y");
  EXPECT_EQ(fixture.server.Requests().back().Items, std::vector<Bytes>{AsBytes("y")});
}

TEST(RemoteFrameTest, UnreachableServerRaises2C10) {
  RemoteFixture fixture(Faulty(TFaultKind::Refuse, 0));
  EXPECT_EQ(RaisedCode([&] { fixture.LogIn(); }), NOVRIX_REMOTECONNECT);
  EXPECT_FALSE(fixture.Client().Connected());
}

TEST(RemoteFrameTest, SetConnectedConnectsAndDisconnectsAndTypeStaysWhileConnected) {
  RemoteFixture fixture;
  fixture.Client().SetConnected(true);
  EXPECT_TRUE(fixture.session.GetConnected());
  EXPECT_EQ(fixture.server.Count(REQUEST_CONNECTPARAMS), 1u);
  // Connecting again while connected does nothing, so the server still counts one set of
  // connection parameters.
  fixture.Client().SetConnected(true);
  EXPECT_EQ(fixture.server.Count(REQUEST_CONNECTPARAMS), 1u);
  fixture.session.SetIsLAN(false); // ignored while connected
  EXPECT_TRUE(fixture.session.IsLAN());
  fixture.Client().SetConnected(false);
  EXPECT_FALSE(fixture.session.GetConnected());
  fixture.session.SetIsLAN(false);
  EXPECT_FALSE(fixture.session.IsLAN());
}

// --- Login ----------------------------------------------------------------------------------------------------------

struct LoginAnswers {
  int calls = 0;
  bool decline = false;
};

// `data` is the address of a LoginAnswers on the test's stack, which must outlive the login. The
// password given is a wrong one, so accepting leads to another invalid try and declining ends the
// login.
bool AnswerLogin(std::uintptr_t data, String& user, String& password) {
  auto& answers = *reinterpret_cast<LoginAnswers*>(data);
  ++answers.calls;
  user = "admin";
  password = "wrong";
  return !answers.decline;
}

TEST(RemoteLoginTest, CredentialsSkipTheCallback) {
  RemoteFixture fixture;
  LoginAnswers answers;
  fixture.session.SetLoginCallback(reinterpret_cast<std::uintptr_t>(&answers), AnswerLogin);
  fixture.LogIn();
  EXPECT_EQ(answers.calls, 0);
  EXPECT_TRUE(fixture.session.GetLoggedIn());
}

TEST(RemoteLoginTest, DecliningCallbackEndsSilentlyDisconnected) {
  RemoteFixture fixture;
  // Without a password the credentials are incomplete, which is what makes the client ask the
  // callback before it sends a login.
  fixture.session.RemoteSettings.RemotePassword.clear();
  LoginAnswers answers;
  answers.decline = true;
  fixture.session.SetLoginCallback(reinterpret_cast<std::uintptr_t>(&answers), AnswerLogin);
  EXPECT_THROW(fixture.LogIn(), qv::EAbort);
  EXPECT_EQ(answers.calls, 1);
  EXPECT_FALSE(fixture.Client().Connected());
  EXPECT_EQ(fixture.server.Count(REQUEST_LOGIN), 0u);
}

TEST(RemoteLoginTest, ThreeInvalidLoginsRaise11287WithoutUser) {
  RemoteFixture fixture;
  fixture.session.RemoteSettings.RemotePassword = "bad";
  LoginAnswers answers;
  fixture.session.SetLoginCallback(reinterpret_cast<std::uintptr_t>(&answers), AnswerLogin);
  try {
    fixture.LogIn();
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.EngineCode(), NOVRIX_REMOTEINVLOGIN);
    // The callback did supply a user, but the final error does not name one, and the session's own
    // user name is emptied as well.
    EXPECT_EQ(error.UserContext(), "");
  }
  EXPECT_EQ(answers.calls, 2); // the first try used the credentials that were set
  EXPECT_EQ(fixture.server.Count(REQUEST_LOGIN), 3u);
  EXPECT_FALSE(fixture.Client().Connected());
  EXPECT_TRUE(fixture.session.RemoteSettings.RemoteUser.empty());
}

TEST(RemoteLoginTest, InvalidLoginThenGoodAnswerLogsIn) {
  // The server refuses the first login although the fixture's credentials are right, so the
  // callback is asked once and its answer makes the second try.
  RemoteFixture fixture(Faulty(TFaultKind::BadLogin, 1));
  LoginAnswers answers;
  fixture.session.SetLoginCallback(reinterpret_cast<std::uintptr_t>(&answers), [](std::uintptr_t data, String& user,
                                                                                  String& password) {
    ++reinterpret_cast<LoginAnswers*>(data)->calls;
    user = "admin";
    password = "secret";
    return true;
  });
  fixture.LogIn();
  EXPECT_EQ(answers.calls, 1);
  EXPECT_TRUE(fixture.session.GetLoggedIn());
}

TEST(RemoteLoginTest, LogoutSendsWithoutWaitingAndDisconnects) {
  RemoteFixture fixture;
  fixture.LogIn();
  fixture.Client().Logout();
  EXPECT_FALSE(fixture.Client().Connected());
  EXPECT_FALSE(fixture.session.GetLoggedIn());
  // Logout returns before the server has read the request, so the test waits for it to arrive. The
  // server is then stopped, and the count after that is final.
  fixture.server.AwaitCount(REQUEST_LOGOUT, 1);
  fixture.server.Stop();
  EXPECT_EQ(fixture.server.Count(REQUEST_LOGOUT), 1u);
}

// --- Reconnection ---------------------------------------------------------------------------------------------------

TEST(RemoteReconnectionTest, RequestThatCouldNotGoOutIsSentAgainAfterReconnecting) {
  RemoteFixture fixture;
  fixture.LogIn();
  fixture.server.DropConnections();
  fixture.session.AddPassword("once");
  const std::vector<TRecordedRequest> requests = fixture.server.Requests();
  // The four are connection parameters, login, reconnection and the password. The password appears
  // once, because the send that failed never reached the server as a request.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].Code, REQUEST_RECONNECT);
  std::int64_t version = 0;
  ASSERT_EQ(requests[2].Items.size(), 3u);
  std::memcpy(&version, requests[2].Items[0].data(), sizeof version);
  EXPECT_EQ(version, 32500);
  EXPECT_EQ(U32At(requests[2].Items[1], 0), fixture.Client().RemoteSessionID());
  EXPECT_EQ(requests[2].Items[2], Bytes{1});
  EXPECT_EQ(requests[3].Code, REQUEST_ADDPASSWORD);
  EXPECT_EQ(fixture.server.Count(REQUEST_ADDPASSWORD), 1u);
  EXPECT_TRUE(fixture.Client().Connected());
}

TEST(RemoteReconnectionTest, SecondFailedSendRaises2C0C) {
  RemoteFixture fixture(Faulty(TFaultKind::Drop, 2));
  fixture.LogIn(); // the login's connection closes after its reply, and so does the first reconnection
  // The first send fails, the client reconnects and sends again, and that connection is closed
  // too. There is no second reconnection within one call, hence the count of 1 below.
  EXPECT_EQ(RaisedCode([&] { fixture.session.AddPassword("x"); }), NOVRIX_REMOTECOMMLOST);
  EXPECT_EQ(fixture.server.Count(REQUEST_RECONNECT), 1u);
  // The next request reconnects.
  fixture.session.AddPassword("y");
  EXPECT_EQ(fixture.server.Requests().back().Items, std::vector<Bytes>{AsBytes("y")});
}

TEST(RemoteReconnectionTest, ReplyLostAfterAWholeRequestIsNotSentAgain) {
  RemoteFixture fixture(Faulty(TFaultKind::LostReply, 0));
  fixture.LogIn();
  EXPECT_EQ(RaisedCode([&] { fixture.session.AddPassword("x"); }), NOVRIX_REMOTECOMMLOST);
  // The server had read the request whole, so it may have carried it out. Sending it again could
  // do the work twice; the client reconnects but leaves the decision to the caller by raising the
  // error.
  EXPECT_EQ(fixture.server.Count(REQUEST_ADDPASSWORD), 1u);
  EXPECT_EQ(fixture.server.Count(REQUEST_RECONNECT), 1u);
  EXPECT_TRUE(fixture.Client().Connected()); // resumed for the next request
  fixture.session.AddPassword("y");
  // One is the request whose reply was lost, the other is this new one.
  EXPECT_EQ(fixture.server.Count(REQUEST_ADDPASSWORD), 2u);
}

TEST(RemoteReconnectionTest, SessionTheServerForgotIsRefusedOnceAndTheNextLoginStartsANewOne) {
  RemoteFixture fixture;
  fixture.LogIn();
  const std::uint32_t forgotten = fixture.Client().RemoteSessionID();
  fixture.server.ForgetSessions();
  try {
    fixture.session.AddPassword("x");
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.EngineCode(), NOVRIX_REMOTEUNKNOWN);
    EXPECT_EQ(error.TextContext(), "no such session"); // the server's own words
  }
  // A refused resumption ends the login as well as the connection, so the client does not keep
  // offering an ID the server does not know.
  EXPECT_FALSE(fixture.Client().Connected());
  EXPECT_FALSE(fixture.Client().LoggedIn());
  fixture.LogIn();
  EXPECT_NE(fixture.Client().RemoteSessionID(), forgotten);
  fixture.session.AddPassword("y");
  // The one reconnection is the refused one. The new login went out with connection parameters
  // instead, which makes two of those in all.
  EXPECT_EQ(fixture.server.Count(REQUEST_RECONNECT), 1u);
  EXPECT_EQ(fixture.server.Count(REQUEST_CONNECTPARAMS), 2u);
  EXPECT_EQ(fixture.server.Requests().back().Items, std::vector<Bytes>{AsBytes("y")});
}

} // namespace
} // namespace novrix::testserver
