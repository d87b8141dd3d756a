// Replacing a file: the new contents are renamed into place and the folder that holds the replaced file is synced
// afterwards, so that the new name survives a power cut on file systems that commit a name only with its folder.
// The syncs of this test executable go through the `fsync` below, which notes each folder synced and what the
// replaced file held at that moment.
#include "platform/config/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/testing/test_folder.h"

namespace {

struct FolderSync {
  ino_t folder;
  std::string contents;
};

// While `watched` is not empty, each folder synced, with what `watched` then held.
std::string watched;
std::vector<FolderSync> folderSyncs;

} // namespace

extern "C" int fsync(int fd) {
  struct stat status {};
  if (!watched.empty() && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    folderSyncs.push_back({status.st_ino, qv::testing::ReadFile(watched)});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace qv::testing {
namespace {

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

TEST(ReplaceFile, SyncsTheFolderOfTheReplacedFileAfterTheRename) {
  struct Case {
    const char* what;
    bool existing;
    // The file is reached through a symbolic link in another folder: the target's folder is the one synced.
    bool linked;
  };
  const Case cases[] = {
      {"a new file", false, false},
      {"an existing file", true, false},
      {"a file reached through a link in another folder", true, true},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    std::filesystem::create_directory(folder / "target");
    std::filesystem::create_directory(folder / "links");
    const std::string target = folder / "target/settings.ini";
    if (c.existing) WriteFile(target, "old");
    std::string path = target;
    if (c.linked) {
      path = folder / "links/settings.ini";
      std::filesystem::create_symlink(target, path);
    }
    watched = target;
    folderSyncs.clear();
    const bool replaced = ReplaceFile(path, "new", 0644);
    watched.clear();
    ASSERT_TRUE(replaced) << c.what;
    ASSERT_FALSE(folderSyncs.empty()) << c.what << ": the folder was never synced";
    EXPECT_EQ(folderSyncs.back().folder, InodeOf(folder / "target")) << c.what;
    EXPECT_EQ(folderSyncs.back().contents, "new") << c.what << ": the folder was synced before the rename";
  }
}

} // namespace
} // namespace qv::testing
