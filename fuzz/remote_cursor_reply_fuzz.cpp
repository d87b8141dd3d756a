// Arbitrary cursor replies through a socket pair into a remote cursor: the table's static information, the cursor
// information with its position blocks and variable table information, the index position of an open, and the
// answers of a read-ahead reply. The frames are whole; their items are the fuzzer's. Only engine errors may come
// out, and nothing may be read or allocated from a count or size the reply did not have room for.
//
// Input: byte 0 picks the server version (30300, 30500, 30600, 30800 or 32500); bytes 1-2 (little-endian) the length
// of the open's reply items; then those items, then the items of the reply to the first GetNextRecord.
// Run: build with clang and -DQUORVEL_FUZZ=ON, then
// `novrix_remote_cursor_reply_fuzz -max_len=70000 -rss_limit_mb=2048 -max_total_time=300 CORPUS`.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_client.h"
#include "engine/errors/engine_error.h"
#include "platform/os/tcp_client.h"

namespace {

using namespace novrix;

constexpr std::uint32_t kCap = 1024 * 1024;
constexpr std::int64_t kVersions[] = {30300, 30500, 30600, 30800, 32500};

std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> items) {
  std::vector<std::uint8_t> frame(10 + items.size(), 0);
  const auto total = static_cast<std::uint32_t>(frame.size());
  const auto payload = static_cast<std::uint32_t>(items.size());
  std::memcpy(frame.data(), &total, 4);
  std::memcpy(frame.data() + 6, &payload, 4);
  std::copy(items.begin(), items.end(), frame.begin() + 10);
  return frame;
}

std::vector<std::uint8_t> Handle(std::uint32_t handle) {
  std::vector<std::uint8_t> items(8, 0);
  items[0] = 4;
  std::memcpy(items.data() + 4, &handle, 4);
  return Frame(items);
}

// Plays the server: answers each request it reads with the next reply, and any later one (closing and freeing the
// cursor) with an empty success, until the client closes.
void Serve(int fd, std::vector<std::vector<std::uint8_t>> replies) {
  std::size_t next = 0;
  for (;;) {
    std::uint8_t header[10];
    if (::recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) break;
    std::uint32_t total;
    std::memcpy(&total, header, sizeof total);
    std::vector<std::uint8_t> rest(total > 10 ? total - 10 : 0);
    if (!rest.empty() && ::recv(fd, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) {
      break;
    }
    const std::vector<std::uint8_t> done = Frame({});
    const std::vector<std::uint8_t>& reply = next < replies.size() ? replies[next++] : done;
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
  }
  ::shutdown(fd, SHUT_WR);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 70000) return 0;
  const std::size_t openSize = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const std::span<const std::uint8_t> open(data + 3, openSize);
  const std::span<const std::uint8_t> read(data + 3 + openSize, size - 3 - openSize);
  TDataSession session(false);
  session.SetIsRemote(true);
  session.RemoteSettings.RemotePort = 0;
  session.RemoteSettings.MaxMessageSize = kCap;
  session.RemoteSettings.ReplyTimeout = 1;
  const auto [mine, theirs] = qv::OSTcpClient::Pair();
  session.Client().Attach(mine, kVersions[data[0] % std::size(kVersions)]);
  // Directory 1, cursor 2, the open, the first read.
  std::thread server(Serve, theirs,
                     std::vector<std::vector<std::uint8_t>>{Handle(1), Handle(2), Frame(open), Frame(read)});
  try {
    TDataDirectory& directory = session.OpenDataDirectory("Calls", "", false);
    TDataCursor cursor(directory, false);
    cursor.SetTableName("T");
    cursor.SetRemoteReadSize(3);
    try {
      cursor.OpenCursor(false);
      std::vector<std::uint8_t> record(cursor.RecordSize());
      // The first answer asks the server; the others come from the same reply.
      for (int n = 0; n < 3; ++n) cursor.GetNextRecord(record);
    } catch (const ENOVRIXEngineError&) {
      // The only way a bad reply may end.
    }
  } catch (const ENOVRIXEngineError&) {
  }
  session.Client().Disconnect();
  server.join();
  ::close(theirs);
  return 0;
}
