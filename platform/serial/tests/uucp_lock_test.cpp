// UUCP lock files: a live owner keeps the port, a stale lock is removed, and our own lock goes with the object.
#include "platform/serial/uucp_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// How a lock of a live process is reported: its process ID and command name ("locked by process 12 (bash)").
std::string LockedBy(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return "locked by process " + std::to_string(pid) + " (" + name + ")";
}

class UucpLockTest : public ::testing::Test {
protected:
  UucpLockTest() {
    std::string pattern = (fs::temp_directory_path() / "locks-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  ~UucpLockTest() override { fs::remove_all(folder_); }

  String Folder() const { return folder_.string(); }
  String File() const { return (folder_ / "LCK..ttyUSB0").string(); }
  std::string Content() const {
    std::ifstream in(File());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(UucpLockTest, WritesOurProcessIDAndRemovesTheLockWithTheObject) {
  String reason;
  {
    const std::unique_ptr<UucpLock> lock = UucpLock::Acquire(Folder(), "/dev/ttyUSB0", reason);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->File(), File());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(Content(), expected);
    // A second claim in the same process is refused too.
    EXPECT_EQ(UucpLock::Acquire(Folder(), "/dev/ttyUSB0", reason), nullptr);
    EXPECT_EQ(reason, "in use by this program");
  }
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(UucpLockTest, RespectsLiveOwnersAndRemovesStaleLocks) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<String> refusal;  // nothing: the stale lock is replaced by ours
    int ageSeconds = 60;             // since the lock file's last change
  };
  const long parent = getppid();
  const std::int32_t binaryParent = static_cast<std::int32_t>(parent);
  const Case cases[] = {
      {"live owner", "     " + std::to_string(parent) + "\n", LockedBy(parent)},
      {"live owner, binary form", std::string(reinterpret_cast<const char*>(&binaryParent), 4),
       LockedBy(parent)},
      {"owner gone", "  99999999\n", std::nullopt},
      {"no process ID", "garbage\n", std::nullopt},
      {"empty", "", std::nullopt},
      // A lock file that names no process yet may be being written: it holds the port for 30 seconds.
      {"empty, just written", "", "locked: its lock file names no process yet", 0},
      {"no process ID, 29 s old", "garbage\n", "locked: its lock file names no process yet", 29},
      {"empty, 31 s old", "", std::nullopt, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(File(), std::ios::binary) << c.content;
    fs::last_write_time(File(), fs::file_time_type::clock::now() - std::chrono::seconds(c.ageSeconds));
    String reason;
    const std::unique_ptr<UucpLock> lock = UucpLock::Acquire(Folder(), "/dev/ttyUSB0", reason);
    EXPECT_EQ(lock == nullptr, c.refusal.has_value());
    if (c.refusal) {
      EXPECT_EQ(reason, *c.refusal);
      EXPECT_EQ(Content(), c.content);
    } else {
      EXPECT_EQ(UucpLock::OwnerOf(File()), getpid());
    }
    fs::remove(File());
  }
}

TEST_F(UucpLockTest, AFolderWeCannotWriteOnlyKeepsUsFromLiveOwners) {
  String reason;
  const std::unique_ptr<UucpLock> lock = UucpLock::Acquire(Folder() + "/missing", "/dev/ttyUSB0", reason);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->File(), "");
}

} // namespace
} // namespace qv
