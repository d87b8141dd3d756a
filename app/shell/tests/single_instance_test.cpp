// One program per settings folder, in this process: the first start on a folder holds it, later starts hand their
// request over the folder's socket, and a start that finds the folder held by one that never answers gives up.
#include <gmock/gmock.h>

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
