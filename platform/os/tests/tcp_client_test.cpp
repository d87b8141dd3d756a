/*
 * Drives OSTcpClient against real sockets in the same process, with the test playing the peer.
 * Listener supplies a local port, and Listen must be called before a client can connect to it; the
 * refusal test leaves that call out on purpose. A closed peer has to show up as a transfer of 0
 * bytes and a client that is no longer connected.
 */
#include "platform/os/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/os_errors.h"

namespace qv {
namespace {

// A listening socket on 127.0.0.1 at an ephemeral port.
class Listener {
public:
  // The port is left at 0 for bind, so the kernel picks a free one; getsockname then tells which.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  void Listen() { ASSERT_EQ(::listen(fd_, 4), 0); }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  std::uint16_t Port() const { return port_; }

private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(TcpClientTest, ConnectsByAddressOrHostAndExchangesBytes) {
  Listener listener;
  listener.Listen();
  // With an empty host the address is used; with a host the address is not, or the text "ignored"
  // would make Open fail.
  for (const TcpEndpoint& endpoint : {TcpEndpoint{"", "127.0.0.1", listener.Port(), ""},
                                      TcpEndpoint{"localhost", "ignored", listener.Port(), ""}}) {
    OSTcpClient client;
    ASSERT_TRUE(client.Open(endpoint)) << endpoint.Host;
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // Nothing has been sent yet, so a wait of 0 returns at once.
    EXPECT_EQ(client.WaitForData(0), TcpWait::TimedOut);
    const std::uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(client.Write(hello), 2u);
    char received[2];
    EXPECT_EQ(::recv(peer, received, 2, MSG_WAITALL), 2);
    EXPECT_EQ(::send(peer, "ok", 2, 0), 2);
    EXPECT_EQ(client.WaitForData(1000), TcpWait::Ready);
    std::uint8_t answer[8];
    EXPECT_EQ(client.Read(answer), 2u);
    ::close(peer);
    // The peer's close reads as 0 bytes and leaves the client closed.
    EXPECT_EQ(client.WaitForData(1000), TcpWait::Ready);
    EXPECT_EQ(client.Read(answer), 0u);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Write(hello), 0u);
  }
}

TEST(TcpClientTest, RefusedOrUnresolvedConnectionsFail) {
  Listener bound; // bound but not listening: connecting is refused
  OSTcpClient client;
  EXPECT_FALSE(client.Open({"", "127.0.0.1", bound.Port(), ""}));
  EXPECT_NE(OSLastSocketError(), 0);
  EXPECT_FALSE(client.Open({"", "not an address", 1, ""}));
  EXPECT_FALSE(client.Open({"", "127.0.0.1", 0, "no-such-service-name"}));
  EXPECT_FALSE(client.Connected());
}

// An unhandled SIGPIPE would end the test program, so reaching the expectations is part of the
// proof. An early write may still be accepted, hence up to four tries; written starts at 1 only to
// enter the loop.
TEST(TcpClientTest, WritingToAClosedPeerFailsWithoutASignal) {
  const auto [mine, theirs] = OSTcpClient::Pair();
  OSTcpClient client(mine);
  ::close(theirs);
  const std::vector<std::uint8_t> bytes(1 << 16, 7);
  std::size_t written = 1;
  for (int i = 0; i < 4 && written != 0; ++i) written = client.Write(bytes);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(client.Connected());
}

} // namespace
} // namespace qv
