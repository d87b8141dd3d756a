// Arbitrary reply bytes through a socket pair into the remote client: the frame checks of Receive (with inflating on
// Internet sessions), the error-reply texts, the callback-reply loop and the reply readers of the session,
// directory and administration requests, and a statement's: its creation with the statement callback replies
// (password, progress, statement done with a result described, save progress), the result read through the result
// cursor's readers. Only engine errors may come out, and nothing beyond the session's cap may
// be allocated (the sanitizers' allocation limit is set below the default cap's double).
//
// Input: byte 0 picks the call (bits 0-3) and an Internet session (bit 4); byte 1 the server version (bit 0: 3.03,
// else 3.25); the rest is what the server sends after it read the request.
// Run: build with clang and -DQUORVEL_FUZZ=ON, then
// `novrix_remote_reply_fuzz -max_len=70000 -rss_limit_mb=2048 -max_total_time=300 CORPUS`.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/remote_admin.h"
#include "engine/sql/query_statement.h"
#include "engine/errors/engine_error.h"
#include "platform/os/tcp_client.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace novrix;

constexpr std::uint32_t kCap = 1024 * 1024;

// Plays the server: reads one request frame, then writes the reply bytes and ends its half of the connection.
void Serve(int fd, const std::uint8_t* reply, std::size_t size) {
  std::uint8_t header[10];
  if (::recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) return;
  std::uint32_t total;
  std::memcpy(&total, header, sizeof total);
  std::vector<std::uint8_t> rest(total > 10 ? total - 10 : 0);
  if (!rest.empty() && ::recv(fd, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) return;
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t written = ::send(fd, reply + sent, size - sent, MSG_NOSIGNAL);
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
  }
  ::shutdown(fd, SHUT_WR);
}

void Call(std::uint8_t selector, TDataSession& session) {
  TRemoteClient& client = session.Client();
  TRemoteAdministration admin(client);
  std::vector<String> names;
  String first, second;
  bool flag = false;
  TRemoteConfig config;
  TRemoteSessionInfo info;
  switch (selector & 0x0F) {
  case 0:
    client.SetRequestCode(REQUEST_GETUPTIME);
    client.BeginPack();
    client.EndPack();
    client.SendReceive();
    client.CheckForDataError();
    while (client.RemainingReplySize() > 0) client.SkipUnpack();
    break;
  case 1:
    admin.GetRemoteUserNames(names);
    break;
  case 2:
    admin.GetRemoteConfig(config);
    break;
  case 3:
    admin.GetRemoteLog();
    break;
  case 4:
    admin.GetRemoteSessionInfo(0, info);
    break;
  case 5:
    admin.GetRemoteUser("u", first, second, flag);
    break;
  case 6:
    client.OpenDataDirectory("Memory");
    break;
  case 7:
    client.TableExists(client.Stamp(1), "T", false);
    break;
  case 8:
    admin.GetRemoteMemoryUsage();
    break;
  case 9:
    admin.GetRemoteServerName();
    break;
  case 10: {
    TDataDirectory& directory = session.OpenDataDirectory("Phone", "", true);
    TQueryStatement statement(directory);
    break;
  }
  default:
    client.GetTableNames(client.Stamp(1), names);
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 70000) return 0;
  TDataSession session(false);
  session.SetIsLAN((data[0] & 0x10) == 0);
  session.SetIsRemote(true);
  // Reconnecting (after a lost reply) must find nobody: port 0 refuses at once.
  session.RemoteSettings.RemotePort = 0;
  session.RemoteSettings.MaxMessageSize = kCap;
  session.RemoteSettings.ReplyTimeout = 1;
  const auto [mine, theirs] = qv::OSTcpClient::Pair();
  session.Client().Attach(mine, (data[1] & 1) != 0 ? 30300 : 32500);
  std::thread server(Serve, theirs, data + 2, size - 2);
  try {
    Call(data[0], session);
  } catch (const ENOVRIXEngineError&) {
    // The only way a bad reply may end.
  }
  session.Client().Disconnect();
  server.join();
  ::close(theirs);
  return 0;
}
