/*
 * Keeps one stream socket and moves bytes through it, with -1 in `fd_` standing for not connected.
 * Open resolves the endpoint and tries the addresses in the order the resolver gives them. Calls
 * interrupted by a signal are repeated, so EINTR does not reach the caller. A failed wait, write
 * or read closes the socket at once, after which further calls return immediately until Open or
 * Adopt supplies a new one.
 */
#include "platform/os/tcp_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/os/os_errors.h"

namespace qv {

namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

int ConnectTo(const addrinfo& address) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return -1;
  int result;
  do {
    result = ::connect(fd, address.ai_addr, address.ai_addrlen);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Open reads errno after this function returns, and close may overwrite it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Without TCP_NODELAY a small write could be held back until earlier data is acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

} // namespace

OSTcpClient::~OSTcpClient() { Close(); }

void OSTcpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void OSTcpClient::Adopt(int fd) {
  Close();
  fd_ = fd;
}

bool OSTcpClient::Open(const TcpEndpoint& endpoint) {
  Close();
  const String& node = endpoint.Host.empty() ? endpoint.Address : endpoint.Host;
  const std::string service = endpoint.Service.empty() ? std::to_string(endpoint.Port) : endpoint.Service;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // A bare address must be numeric, so it is parsed without any name lookup.
  hints.ai_flags = endpoint.Host.empty() ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  // A null node without AI_PASSIVE stands for the loopback address.
  const int resolved = ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // Resolver codes are not errno values; only EAI_SYSTEM leaves the cause in errno, and the
    // others are reported as an unreachable host.
    OSSetLastSocketError(resolved == EAI_SYSTEM ? errno : EHOSTUNREACH);
    return false;
  }
  const std::unique_ptr<addrinfo, AddressListFree> list(found);
  // Reported only if the list holds no address; otherwise the error of the last address tried
  // replaces it.
  int lastError = ECONNREFUSED;
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    fd_ = ConnectTo(*address);
    if (fd_ >= 0) return true;
    lastError = errno;
  }
  OSSetLastSocketError(lastError);
  return false;
}

TcpWait OSTcpClient::WaitForData(int ms) {
  if (fd_ < 0) return TcpWait::Failed;
  pollfd entry{fd_, POLLIN, 0};
  int result;
  do {
    // poll takes a negative time as "wait forever", so such values are turned into a mere look.
    result = ::poll(&entry, 1, ms < 0 ? 0 : ms);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    OSSetLastSocketError(errno);
    Close();
    return TcpWait::Failed;
  }
  // A hang-up or error is "ready" too: the read that follows sees the close.
  return result == 0 ? TcpWait::TimedOut : TcpWait::Ready;
}

std::size_t OSTcpClient::Write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0 || bytes.empty()) return 0;
  ssize_t written;
  do {
    written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  // Fewer bytes than asked for is a success here: the caller sends the remainder itself.
  if (written <= 0) {
    OSSetLastSocketError(written < 0 ? errno : EPIPE);
    Close();
    return 0;
  }
  return static_cast<std::size_t>(written);
}

std::size_t OSTcpClient::Read(std::span<std::uint8_t> bytes) {
  if (fd_ < 0 || bytes.empty()) return 0;
  ssize_t read;
  do {
    read = ::recv(fd_, bytes.data(), bytes.size(), 0);
  } while (read < 0 && errno == EINTR);
  if (read <= 0) {
    // An orderly close by the peer sets no errno, so ECONNRESET is recorded for it.
    OSSetLastSocketError(read < 0 ? errno : ECONNRESET);
    Close();
    return 0;
  }
  return static_cast<std::size_t>(read);
}

std::pair<int, int> OSTcpClient::Pair() {
  // Both stay -1 when socketpair fails, which a client built on them treats as not connected.
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) OSSetLastSocketError(errno);
  return {fds[0], fds[1]};
}

} // namespace qv
