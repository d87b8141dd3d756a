// One program per settings folder, in this process: the first start on a folder holds it, later starts hand their
// request over the folder's socket, and a start that finds the folder held by one that never answers gives up.
#include <gmock/gmock.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/shell/program_input.h"
#include "app/shell/single_instance.h"
#include "app/telephony/scenario_runner.h"
#include "platform/config/file_lock.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"

namespace qv::testing {
namespace {

using Kind = TInstanceStart::Kind;

// Pumps the server until it handed over `count` requests (the connections arrive through the kernel at once).
std::vector<TInstanceRequest> Serve(TInstanceServer& server, std::size_t count) {
  std::vector<TInstanceRequest> requests;
  server.OnRequest = [&requests](TInstanceRequest request) { requests.push_back(request); };
  for (int turn = 0; turn < 2000 && requests.size() < count; ++turn) {
    if (!server.Pump()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return requests;
}

TEST(SingleInstance, LaterStartsHandTheirRequestToTheFirstOnTheirFolder) {
  TestFolder dir;
  const std::string one = dir / "one", two = dir / "two";
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);

  TInstanceStart first = StartInstance(one, TInstanceRequest::Restore);
  ASSERT_EQ(first.kind, Kind::First) << first.message;
  EXPECT_TRUE(std::filesystem::exists(one + "/quorvel.lock"));
  // Two later starts: both answered at once, the first restores once for each.
  EXPECT_EQ(StartInstance(one, TInstanceRequest::Restore).kind, Kind::Answered);
  EXPECT_EQ(StartInstance(one + "/.", TInstanceRequest::Restore).kind, Kind::Answered) << "the same folder";
  EXPECT_THAT(Serve(*first.server, 2), ::testing::ElementsAre(TInstanceRequest::Restore, TInstanceRequest::Restore));
  // Another folder is another program.
  TInstanceStart other = StartInstance(two, TInstanceRequest::Restore);
  EXPECT_EQ(other.kind, Kind::First) << other.message;
  EXPECT_NE(InstanceSocketName(one), InstanceSocketName(two));

  // Quit waits until the first is gone: its connection closes and its lock is free with it.
  TInstanceStart quit;
  std::thread asking([&] { quit = StartInstance(one, TInstanceRequest::Quit); });
  EXPECT_THAT(Serve(*first.server, 1), ::testing::ElementsAre(TInstanceRequest::Quit));
  first.server.reset();
  asking.join();
  EXPECT_EQ(quit.kind, Kind::Answered) << quit.message;
  // Nothing runs on the folder now: a quit has nothing to end, a start is the first again.
  const TInstanceStart none = StartInstance(one, TInstanceRequest::Quit);
  EXPECT_EQ(none.kind, Kind::Answered);
  EXPECT_THAT(none.message, ::testing::HasSubstr("no Quorvel runs"));
  EXPECT_EQ(StartInstance(one, TInstanceRequest::Restore).kind, Kind::First);
}

// Whether the server's descriptor is readable now: the loop's watch on it then wakes the loop.
bool Readable(const TInstanceServer& server) {
  pollfd wait{server.EventDescriptor(), POLLIN, 0};
  return ::poll(&wait, 1, 0) == 1;
}

// A connection to the folder's instance, as a later start makes it.
int Connect(const std::string& folder) {
  const std::string name = InstanceSocketName(folder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first instance of a fresh folder, the requests it serves collected in order.
struct FirstInstance {
  TestFolder dir;
  TInstanceStart start = StartInstance(dir.Path(), TInstanceRequest::Restore);
  std::vector<TInstanceRequest> requests;
  FirstInstance() {
    if (start.server) start.server->OnRequest = [this](TInstanceRequest request) { requests.push_back(request); };
  }
};

// The connection and its line reach the instance at different moments: a request line that comes only after the
// connection was taken (a later start slowed down between its connect and its send) must still make the descriptor
// readable, or a loop with nothing else to wake it (a virtual clock, no timer) sleeps through the request. What is
// done with, a connection served or closed and a quit's kept connection its asker gave up on, leaves it quiet, so
// the loop does not spin.
TEST(SingleInstance, ARequestLineThatComesAfterItsConnectionWakesTheLoop) {
  FirstInstance first;
  ASSERT_EQ(first.start.kind, Kind::First) << first.start.message;
  TInstanceServer& server = *first.start.server;
  const TestFolder& dir = first.dir;
  std::vector<TInstanceRequest>& requests = first.requests;
  const struct {
    const char* label;
    std::vector<std::string> pieces;
    std::vector<TInstanceRequest> expected;
  } cases[] = {
      {"quit", {"quit\n"}, {TInstanceRequest::Quit}},
      {"restore in two pieces", {"rest", "ore\n"}, {TInstanceRequest::Restore}},
      {"closed without a request", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    requests.clear();
    const int client = Connect(dir.Path());
    ASSERT_GE(client, 0);
    EXPECT_TRUE(Readable(server)) << "the connection";
    server.Pump();
    EXPECT_FALSE(Readable(server)) << "the connection taken, nothing sent yet";
    for (const std::string& piece : c.pieces) {
      ASSERT_EQ(::send(client, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
      EXPECT_TRUE(Readable(server)) << "after " << piece;
      server.Pump();
    }
    ::close(client);
    if (c.pieces.empty()) {
      EXPECT_TRUE(Readable(server)) << "the close";
      server.Pump();
    }
    EXPECT_EQ(requests, c.expected);
    EXPECT_FALSE(Readable(server)) << "all served";
  }
}

// A connection the epoll set refuses (a kernel out of memory or of watches; here the set's descriptor stands for a
// pipe for a moment) is not left unwatched: while the set refuses it every pump says it served, so the loop looks
// again instead of sleeping, and the first pump the set takes it at leaves its line to wake the loop.
TEST(SingleInstance, AConnectionTheEpollSetRefusedIsWatchedOnceItCanBe) {
  FirstInstance first;
  ASSERT_EQ(first.start.kind, Kind::First) << first.start.message;
  TInstanceServer& server = *first.start.server;
  const TestFolder& dir = first.dir;
  std::vector<TInstanceRequest>& requests = first.requests;
  const int poller = server.EventDescriptor();
  const int saved = ::dup(poller);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const int client = Connect(dir.Path());
  ASSERT_GE(client, 0);
  ASSERT_EQ(::dup2(pipe[0], poller), poller);
  EXPECT_TRUE(server.Pump()) << "the connection taken";
  EXPECT_TRUE(server.Pump()) << "still unwatched: look again";
  ASSERT_EQ(::dup2(saved, poller), poller);
  EXPECT_FALSE(server.Pump()) << "watched now, nothing sent yet";
  EXPECT_FALSE(Readable(server));
  ASSERT_EQ(::send(client, "restore\n", 8, MSG_NOSIGNAL), 8);
  EXPECT_TRUE(Readable(server)) << "the line wakes the loop";
  server.Pump();
  EXPECT_EQ(requests, std::vector<TInstanceRequest>{TInstanceRequest::Restore});
  EXPECT_FALSE(Readable(server));
  for (const int fd : {client, saved, pipe[0], pipe[1]}) ::close(fd);
}

// A folder locked by a process that never listens (hung while starting): the later start retries for a few
// seconds, then says so instead of running beside it.
TEST(SingleInstance, AHolderThatNeverAnswersIsReportedAfterTheWait) {
  TestFolder dir;
  TFileLock held;
  ASSERT_EQ(held.Lock(dir / "quorvel.lock", 0600, 0), TFileLockResult::Locked);
  VirtualClock clock;
  const ScopedClock installed(clock);
  const TInstanceStart start = StartInstance(dir.Path(), TInstanceRequest::Restore);
  EXPECT_EQ(start.kind, Kind::Failed);
  EXPECT_THAT(start.message, ::testing::HasSubstr("does not answer"));
  EXPECT_GE(clock.MonotonicMs(), kConnectWaitMs);
  EXPECT_EQ(start.server, nullptr);
}

TEST(ProgramInput, KeySpecsNameAKeyAndItsModifiers) {
  const struct {
    const char* spec;
    std::vector<int> modifiers;
    int key;
  } cases[] = {{"ctrl+n", {VK_CONTROL}, 'N'},          {"alt+f", {VK_MENU}, 'F'},
               {"f3", {}, VK_F3},                       {"F12", {}, VK_F1 + 11},
               {"shift+tab", {VK_SHIFT}, VK_TAB},       {"ctrl+shift+Enter", {VK_CONTROL, VK_SHIFT}, VK_RETURN},
               {"esc", {}, VK_ESCAPE},                  {"7", {}, '7'},
               {"alt+f4", {VK_MENU}, VK_F4},            {"ctrl++", {VK_CONTROL}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    if (c.key == 0) {
      EXPECT_THROW(ParseKeyStroke(c.spec), TScenarioError);
      continue;
    }
    const TKeyStroke stroke = ParseKeyStroke(c.spec);
    EXPECT_EQ(stroke.modifiers, c.modifiers);
    EXPECT_EQ(stroke.key, c.key);
  }
  for (const char* bad : {"f13", "hyper+x", "", "ctrl+", "page"}) EXPECT_THROW(ParseKeyStroke(bad), TScenarioError) << bad;
}

} // namespace
} // namespace qv::testing
