#include "platform/os/process_temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/testing/child_process.h"
#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::RunInChild;
using testing::TestFolder;
using testing::WriteFile;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(ProcessTempFolder, PrivateFolderRemovedAtItsEndWithWhatIsLeftInIt) {
  const TestFolder base;
  std::string path;
  {
    const TProcessTempFolder folder(base.Path());
    path = folder.Path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), base.Path());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    WriteFile(path + "/4242_4242_0.DAT", "a result table the engine did not delete");
  }
  EXPECT_FALSE(Exists(path));
}

// A process that dies before its clean-up leaves its folder; the next folder made under the same base removes it,
// and only it: a living process's folder, a folder still being made and a folder of another kind stay.
TEST(ProcessTempFolder, FoldersOfDeadProcessesGoWhenTheNextIsMade) {
  const TestFolder base;
  const std::string dead = RunInChild([&] {
    static std::optional<TProcessTempFolder> folder;  // the child leaves with _exit: nothing is cleaned up
    folder.emplace(base.Path());
    WriteFile(folder->Path() + "/4242_4242_0.DAT", "left by a killed process");
    return folder->Path();
  });
  ASSERT_FALSE(dead.empty());
  ASSERT_TRUE(Exists(dead + "/4242_4242_0.DAT"));
  const TProcessTempFolder living(base.Path());
  WriteFile(living.Path() + "/1_1_0.DAT", "in use");
  std::filesystem::create_directory(base / "quorvel-other");
  std::filesystem::create_directory(base / "quorvel-starting");
  WriteFile(base / "quorvel-starting/.owner", "");

  const TProcessTempFolder next(base.Path());
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(living.Path() + "/1_1_0.DAT"));
  EXPECT_TRUE(Exists(base / "quorvel-other"));
  EXPECT_TRUE(Exists(base / "quorvel-starting"));
  EXPECT_TRUE(Exists(next.Path()));
}

TEST(ProcessTempFolder, ForkedChildThatEndsLeavesItsParentsFolder) {
  const TestFolder base;
  std::optional<TProcessTempFolder> folder(std::in_place, base.Path());
  const std::string path = folder->Path();
  EXPECT_EQ(RunInChild([&] {
              folder.reset();
              return std::string("ended");
            }),
            "ended");
  EXPECT_TRUE(Exists(path));
  folder.reset();
  EXPECT_FALSE(Exists(path));
}

} // namespace
} // namespace qv
