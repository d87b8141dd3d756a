// A blocking TCP client connection: the socket under the engine's remote sessions.
//
// `Open` resolves a host name (or, without one, a numeric address) and a port or service name with getaddrinfo and
// connects to the first address that accepts. Data is waited for with poll, written with send(MSG_NOSIGNAL) so a
// closed peer never raises SIGPIPE, and read with recv; a read of 0 bytes means the peer closed the connection, after
// which the client counts as not connected. Every failing call records its errno as the thread's last socket error
// and closes the connection. The object owns its descriptor; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/rtl/string_type.h"

namespace qv {

// Where to connect: the host when set, else the address; the service when set, else the port.
struct TcpEndpoint {
  String Host;
  String Address;
  std::uint32_t Port = 0;
  String Service;
};

enum class TcpWait { Ready, TimedOut, Failed };

class OSTcpClient {
public:
  OSTcpClient() = default;
  // Takes over a connected socket (one end of `OSTcpClient::Pair`, or an accepted connection).
  explicit OSTcpClient(int fd) : fd_(fd) {}
  ~OSTcpClient();
  OSTcpClient(const OSTcpClient&) = delete;
  OSTcpClient& operator=(const OSTcpClient&) = delete;

  // Closes any open connection first. False when the name does not resolve or no address accepts.
  bool Open(const TcpEndpoint& endpoint);
  bool Connected() const { return fd_ >= 0; }
  void Close();
  // Closes any open connection and takes over the connected socket `fd`.
  void Adopt(int fd);

  // Waits at most `ms` milliseconds (0 only looks) until data or the peer's close can be read.
  TcpWait WaitForData(int ms);
  // Writes up to `bytes.size()` bytes; 0 when the connection failed (it is then closed).
  std::size_t Write(std::span<const std::uint8_t> bytes);
  // Reads up to `bytes.size()` bytes; 0 when the peer closed or the connection failed (it is then closed).
  std::size_t Read(std::span<std::uint8_t> bytes);

  // Two connected stream sockets of a socketpair, for tests and fuzzing.
  static std::pair<int, int> Pair();

private:
  int fd_ = -1;
};

} // namespace qv
