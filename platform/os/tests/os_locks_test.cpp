#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"
#include "platform/os/testing/child_process.h"
#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::ChildProcess;
using testing::RunInChild;
using testing::TestFolder;
using testing::WriteFile;

constexpr std::uint8_t kSharedReadWrite = kOSAccessReadWrite | kOSShareReadWrite;
constexpr std::uint8_t kSharedRead = kOSAccessRead | kOSShareReadWrite;
constexpr std::int64_t k4G = 0xFFFFFFFF;

// A table file of 127 bytes, as small as the engine's own.
class ByteRangeLocks : public ::testing::Test {
protected:
  ByteRangeLocks() : name_(folder_ / "qvlog.DAT") { WriteFile(name_, std::string(127, 'r')); }

  OSHandle Open(std::uint8_t mode = kSharedReadWrite) const { return OSFileOpen(name_, mode, false); }

  // Tries each range through a new handle of its own process; "1" for a lock taken, "0" for a refusal.
  std::string TryLocks(std::uint8_t mode, std::initializer_list<std::pair<std::int64_t, std::int64_t>> ranges) const {
    const OSHandle handle = Open(mode);
    if (handle == kInvalidOSHandle) return "open failed";
    std::string result;
    for (const auto& [offset, length] : ranges) result += OSFileLock(handle, offset, length) ? '1' : '0';
    OSFileClose(handle);
    return result;
  }

  TestFolder folder_;
  std::string name_;
};

TEST_F(ByteRangeLocks, ConflictWithinOneProcessAlsoThroughTheSameHandle) {
  const OSHandle h[3] = {Open(), Open(), Open(kSharedRead)};
  const struct {
    int handle;
    bool lock;
    std::int64_t offset;
    std::int64_t length;
    bool expected;
  } steps[] = {
      {0, true, 100, 10, true},
      {0, true, 105, 1, false},  // same handle, overlapping
      {1, true, 109, 1, false},  // other handle, last byte
      {1, true, 110, 5, true},   // adjacent after
      {1, true, 90, 10, true},   // adjacent before
      {2, true, 95, 10, false},  // read-only handle, overlapping both
      {0, false, 100, 5, false}, // unlock with another length
      {1, false, 100, 10, false}, // unlock through another handle
      {0, false, 100, 10, true},
      {0, false, 100, 10, false}, // already unlocked
      {2, true, 100, 10, true},
      {0, true, k4G, 1, true},    // far beyond the end of the file
      {1, true, k4G - 1, 2, false},
      {1, true, k4G - 1, 1, true},
      {0, true, 0, 0, false}, // empty range
      {0, true, -1, 1, false},
      {0, true, std::numeric_limits<std::int64_t>::max(), 2, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    const bool done = s.lock ? OSFileLock(h[s.handle], s.offset, s.length)
                             : OSFileUnlock(h[s.handle], s.offset, s.length);
    EXPECT_EQ(done, s.expected) << "step " << i;
  }
  EXPECT_FALSE(OSFileLock(h[0], 100, 1));
  OSFileClose(h[2]); // its locks go with it
  EXPECT_TRUE(OSFileLock(h[0], 100, 1));
  OSFileClose(h[0]);
  OSFileClose(h[1]);
}

TEST_F(ByteRangeLocks, ConflictBetweenProcesses) {
  const OSHandle handle = Open();
  ASSERT_TRUE(OSFileLock(handle, 100, 10));
  ASSERT_TRUE(OSFileLock(handle, k4G, 1));
  EXPECT_EQ(RunInChild([&] {
              return TryLocks(kSharedReadWrite, {{105, 1}, {110, 1}, {k4G, 1}, {k4G - 1, 1}}) + "," +
                     TryLocks(kSharedRead, {{100, 1}, {120, 1}});
            }),
            "0101,01");
  ASSERT_TRUE(OSFileUnlock(handle, 100, 10));
  EXPECT_EQ(RunInChild([&] { return TryLocks(kSharedReadWrite, {{105, 1}}); }), "1");
  OSFileClose(handle);
}

TEST_F(ByteRangeLocks, ClosingAnUnrelatedDescriptorKeepsTheLocks) {
  const OSHandle handle = Open();
  ASSERT_TRUE(OSFileLock(handle, 100, 10));
  ::close(::open(name_.c_str(), O_RDONLY)); // would drop a process's POSIX record locks
  OSFileClose(Open());
  EXPECT_EQ(RunInChild([&] { return TryLocks(kSharedReadWrite, {{100, 1}}); }), "0");
  const OSHandle other = Open();
  EXPECT_FALSE(OSFileLock(other, 100, 1));
  OSFileClose(other);
  OSFileClose(handle);
}

TEST_F(ByteRangeLocks, AKilledProcessReleasesItsLocks) {
  ChildProcess child([&](const std::string&) {
    const OSHandle handle = Open();
    return std::string(OSFileLock(handle, 200, 1) && OSFileLock(handle, k4G, 1) ? "locked" : "failed");
  });
  ASSERT_EQ(child.Ask("hold"), "locked");
  const OSHandle handle = Open();
  EXPECT_FALSE(OSFileLock(handle, 200, 1));
  EXPECT_FALSE(OSFileLock(handle, k4G, 1));
  child.Kill();
  EXPECT_TRUE(OSFileLock(handle, 200, 1));
  EXPECT_TRUE(OSFileLock(handle, k4G, 1));
  OSFileClose(handle);
}

// Two processes that opened a table read-only: where the file may be written, their locks still exclude each
// other; a file without write permission falls back to read locks, which readers share.
TEST_F(ByteRangeLocks, ReadOnlyOpenersOfAWritableFileExcludeEachOther) {
  ChildProcess child([&](const std::string&) {
    const OSHandle handle = Open(kSharedRead);
    return std::string(OSFileLock(handle, 100, 1) ? "locked" : "failed");
  });
  ASSERT_EQ(child.Ask("hold"), "locked");
  EXPECT_EQ(TryLocks(kSharedRead, {{100, 1}, {101, 1}}), "01");
  EXPECT_EQ(TryLocks(kSharedReadWrite, {{100, 1}}), "0");
}

TEST_F(ByteRangeLocks, ReadOnlyOpenersOfAFileWithoutWritePermissionShareTheirLocks) {
  ASSERT_EQ(::chmod(name_.c_str(), 0444), 0);
  ChildProcess child([&](const std::string&) {
    const OSHandle handle = Open(kSharedRead);
    return std::string(OSFileLock(handle, 100, 1) ? "locked" : "failed");
  });
  ASSERT_EQ(child.Ask("hold"), "locked");
  EXPECT_EQ(TryLocks(kSharedRead, {{100, 1}}), "1");
}

// The same with a user who may not write the file while its owner may: the owner's lock is exclusive and excludes
// the other user's read locks, which those readers share among themselves.
TEST_F(ByteRangeLocks, AUserWhoCannotWriteTheFileTakesReadLocksAndTheOwnerExclusiveOnes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(name_.c_str(), 0644), 0);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const auto lockAsNobody = [&](const std::string&) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return std::string("no setuid");
    const OSHandle handle = Open(kSharedRead);
    if (handle == kInvalidOSHandle) return std::string("open failed");
    return std::string(OSFileLock(handle, 100, 1) ? "locked" : "refused");
  };
  ChildProcess first(lockAsNobody);
  const std::string report = first.Ask("hold");
  if (report == "no setuid" || report == "open failed")
    GTEST_SKIP() << "a child running as \"nobody\" cannot reach the file: " << report;
  ASSERT_EQ(report, "locked");
  ChildProcess second(lockAsNobody);
  EXPECT_EQ(second.Ask("hold"), "locked") << "two readers who cannot write share the byte";
  EXPECT_EQ(TryLocks(kSharedRead, {{100, 1}, {101, 1}}), "01") << "the owner's lock is exclusive";
}

// The byte ranges "start end" of the open-file-description locks on the file, from /proc/locks.
std::set<std::string> OFDLockRanges(const std::string& name) {
  struct stat st {};
  ::stat(name.c_str(), &st);
  const std::string inodeSuffix = ":" + std::to_string(st.st_ino);
  std::set<std::string> ranges;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, file, start, end;
    fields >> id >> kind >> mode >> access >> pid >> file >> start >> end;
    if (kind == "OFDLCK" && file.ends_with(inodeSuffix)) ranges.insert(access + " " + start + " " + end);
  }
  return ranges;
}

TEST_F(ByteRangeLocks, TheKernelShowsTheRanges) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks";
  const OSHandle handle = Open();
  const OSHandle reader = Open(kSharedRead);
  ASSERT_TRUE(OSFileLock(handle, 100, 10));
  ASSERT_TRUE(OSFileLock(handle, k4G, 1));
  ASSERT_TRUE(OSFileLock(reader, 50, 2));
  EXPECT_EQ(OFDLockRanges(name_),
            (std::set<std::string>{"WRITE 100 109", "WRITE 4294967295 4294967295", "WRITE 50 51"}));
  ASSERT_TRUE(OSFileUnlock(handle, 100, 10));
  OSFileClose(reader);
  EXPECT_EQ(OFDLockRanges(name_), (std::set<std::string>{"WRITE 4294967295 4294967295"}));
  OSFileClose(handle);
  EXPECT_TRUE(OFDLockRanges(name_).empty());
}

// Share modes between processes: the result of the second open, "ok" or the engine error number.
TEST(ShareModes, ExclusiveOpensConflictBetweenProcesses) {
  TestFolder folder;
  const std::string name = folder / "qvlog.DAT";
  WriteFile(name, "data");
  const auto tryOpen = [&name](std::uint8_t mode) {
    const OSHandle handle = OSFileOpen(name, mode, false);
    if (handle == kInvalidOSHandle) return std::to_string(OSLastNativeError());
    OSFileClose(handle);
    return std::string("ok");
  };
  const struct {
    std::uint8_t first;
    std::uint8_t second;
    const char* expected;
  } cases[] = {
      {18, 66, "11013"}, {66, 18, "11013"}, // read and write
      {16, 64, "11013"}, {64, 16, "11013"}, // read only
      {16, 16, "11013"}, {18, 32, "11013"},
      {64, 66, "ok"},    {66, 66, "ok"},    {32, 64, "ok"},
  };
  for (const auto& c : cases) {
    // The first open in this process, the second in a child; then the other way round.
    const OSHandle handle = OSFileOpen(name, c.first, false);
    ASSERT_NE(handle, kInvalidOSHandle);
    EXPECT_EQ(RunInChild([&] { return tryOpen(c.second); }), c.expected)
        << int(c.first) << " here, " << int(c.second) << " in a child";
    OSFileClose(handle);

    ChildProcess child(
        [&](const std::string&) { return OSFileOpen(name, c.first, false) == kInvalidOSHandle ? "failed" : "open"; });
    ASSERT_EQ(child.Ask("hold"), "open");
    EXPECT_EQ(tryOpen(c.second), c.expected) << int(c.first) << " in a child, " << int(c.second) << " here";
  }
}

} // namespace
} // namespace qv
