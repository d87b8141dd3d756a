/*
 * Decides by a file lock whether this start runs the folder or passes a request to the instance
 * that does, and serves such requests in the running one. StartInstance takes the lock and either
 * binds the socket and hands lock, listener and epoll set to a TInstanceServer, or connects and
 * sends one line. In the server, Pump accepts connections, Serve collects each one's line, and the
 * finished requests go to OnRequest last. A connection belongs to clients_ until Serve closes it
 * or moves it to waiting_.
 */
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/rtl/clock.h"

namespace qv {
namespace {

constexpr std::uint32_t kRetryMs = 50;
// A request line is a word; anything longer is not a request.
constexpr std::size_t kMaxRequest = 32;

std::string LockPath(const std::string& folder) { return folder + "/quorvel.lock"; }

// The abstract address of the name (a leading zero byte, then the name), and its length.
socklen_t Address(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // A name too long for the field is cut to fit after the leading zero byte; those from
  // InstanceSocketName, 24 characters long, fit whole.
  const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  // Every byte within the length counts in an abstract name, so the length stops where the name
  // ends; passing the size of the whole structure would make a different address.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
}

int NewSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Adds `fd` to the epoll set `poller`, readable input waking it; false when the set refused it.
bool WatchReadable(int poller, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool SendAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE, whose
    // default action ends the process.
    const ssize_t wrote = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Connects to the instance of the folder, retrying while it is not listening yet; -1 when it never answered.
int ConnectToInstance(const std::string& name) {
  sockaddr_un address;
  const socklen_t length = Address(name, address);
  const std::int64_t deadline = GetClock().MonotonicMs() + kConnectWaitMs;
  for (;;) {
    // Each try takes a fresh socket, since the state of one whose connect failed is unspecified.
    // The deadline is checked after the try, so at least one is made.
    const int fd = NewSocket();
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    ::close(fd);
    if (GetClock().MonotonicMs() >= deadline) return -1;
    GetClock().Sleep(kRetryMs);
  }
}

// Blocks until the peer closes the connection (the instance ended) or `ms` passed; answers whether it closed.
bool WaitForClose(int fd, int ms) {
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
  }
}

} // namespace

std::string InstanceSocketName(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ignored), ignored);
  if (path.empty()) path = folder;
  // FNV-1a over the path: a fixed-length name however long the path is.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Taken as unsigned, bytes above 127 are not sign-extended into the upper bits of the hash.
  for (const unsigned char c : path.string()) hash = (hash ^ c) * 0x100000001b3ULL;
  char text[40];
  std::snprintf(text, sizeof text, "quorvel-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

TInstanceServer::TInstanceServer(std::unique_ptr<TFileLock> lock, int listener, int poller)
    : lock_(std::move(lock)), listener_(listener), poller_(poller) {
  registration_ = std::make_unique<TEventSourceRegistration>(*this);
}

TInstanceServer::~TInstanceServer() {
  // The source leaves the message loop first, while the descriptor it offers is still open.
  registration_.reset();
  for (const Client& client : clients_) CloseFd(client.fd);
  for (const int fd : waiting_) CloseFd(fd);
  CloseFd(listener_);
  CloseFd(poller_);
}

bool TInstanceServer::Watch(Client& client) {
  // Adding a descriptor the set already holds fails with EEXIST, so the flag keeps later pumps
  // from taking that for a refusal.
  if (!client.watched) client.watched = WatchReadable(poller_, client.fd);
  return client.watched;
}

void TInstanceServer::Unwatch(Client& client) {
  if (client.watched) ::epoll_ctl(poller_, EPOLL_CTL_DEL, client.fd, nullptr);
  client.watched = false;
}

bool TInstanceServer::Pump() {
  bool served = false;
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    clients_.push_back({fd, {}, false});
    served = true;
  }
  // The requests are acted on once the connections are read: acting may run loops that pump this source again.
  std::vector<TInstanceRequest> requests;
  // Erasing moves the next client into slot i, so the index advances only when a client stays.
  for (std::size_t i = 0; i < clients_.size();) {
    Watch(clients_[i]);
    if (Serve(clients_[i], requests)) {
      // A connection still unwatched has the loop look again.
      if (!clients_[i].watched) served = true;
      ++i;
    } else {
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      served = true;
    }
  }
  for (const TInstanceRequest request : requests) {
    if (OnRequest) OnRequest(request);
  }
  return served;
}

bool TInstanceServer::Serve(Client& client, std::vector<TInstanceRequest>& requests) {
  char buffer[64];
  for (;;) {
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) break;
    client.received.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = client.received.find('\n');
    if (end == std::string::npos) {
      // Only an unfinished line is held to the limit: 33 bytes without a line end drop the
      // connection with no reply, while a longer word whose line end came in the same read is
      // answered as unknown.
      if (client.received.size() > kMaxRequest) break;
      continue;
    }
    const std::string word = client.received.substr(0, end);
    Unwatch(client);
    if (word == "quit") {
      // No reply is sent for a quit: the asking side waits for the close itself, so the descriptor
      // must stay open here.
      waiting_.push_back(client.fd);
      requests.push_back(TInstanceRequest::Quit);
    } else {
      SendAll(client.fd, word == "restore" ? "ok\n" : "unknown request\n");
      ::close(client.fd);
      if (word == "restore") requests.push_back(TInstanceRequest::Restore);
    }
    // The descriptor is closed or belongs to waiting_ by now, so the entry gives it up before Pump
    // erases it.
    client.fd = -1;
    return false;
  }
  Unwatch(client);
  CloseFd(client.fd);
  client.fd = -1;
  return false;
}

TInstanceStart StartInstance(const std::string& folder, TInstanceRequest request) {
  TInstanceStart start;
  const std::string name = InstanceSocketName(folder);
  auto lock = std::make_unique<TFileLock>();
  const TFileLockResult locked = lock->Lock(LockPath(folder), 0600, 0);
  if (locked == TFileLockResult::Failed) {
    start.message = "cannot lock " + LockPath(folder) + ": " + std::strerror(errno);
    return start;
  }
  if (locked == TFileLockResult::Locked) {
    if (request == TInstanceRequest::Quit) {
      start.kind = TInstanceStart::Kind::Answered;
      start.message = "no Quorvel runs on " + folder;
      return start;
    }
    const int listener = NewSocket();
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    sockaddr_un address;
    const socklen_t length = Address(name, address);
    // The tests stop at the first failure. The listener must be non-blocking before the server
    // gets it, or Pump's accept loop would hang once no connection is left to take.
    if (listener < 0 || poller < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 || ::fcntl(listener, F_SETFL, O_NONBLOCK) != 0 ||
        !WatchReadable(poller, listener)) {
      // The error text is built before the closes, which could overwrite errno.
      start.message = std::string("cannot listen for later starts: ") + std::strerror(errno);
      CloseFd(listener);
      CloseFd(poller);
      return start;
    }
    start.kind = TInstanceStart::Kind::First;
    start.server = std::make_unique<TInstanceServer>(std::move(lock), listener, poller);
    return start;
  }
  const int fd = ConnectToInstance(name);
  if (fd < 0) {
    start.message = "another Quorvel holds " + LockPath(folder) + " and does not answer";
    return start;
  }
  const bool sent = SendAll(fd, request == TInstanceRequest::Quit ? "quit\n" : "restore\n");
  // A restore is done once its line is sent, and its reply is not read; a quit also waits for the
  // other side to close.
  if (sent && request == TInstanceRequest::Quit && !WaitForClose(fd, kQuitWaitMs)) {
    ::close(fd);
    start.message = "the Quorvel on " + folder + " did not end";
    return start;
  }
  ::close(fd);
  if (!sent) {
    start.message = "the Quorvel on " + folder + " did not take the request";
    return start;
  }
  start.kind = TInstanceStart::Kind::Answered;
  return start;
}

} // namespace qv
