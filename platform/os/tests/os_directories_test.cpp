/*
 * Tests looking up, creating and canonically naming folders, each test on real folders of its own.
 * Names are matched whatever their letter case, so some checks ask under another spelling than the
 * one on disk. Where the disk itself matters they look through std::filesystem, which takes a name
 * exactly as spelled.
 */
#include "platform/os/os_directories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::TestFolder;

TEST(OSDirectories, ExistenceFollowsLetterCaseAndRejectsFiles) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "Sounds");
  testing::WriteFile(folder / "plain", "x");
  EXPECT_TRUE(OSDirectoryExists(folder / "Sounds"));
  EXPECT_TRUE(OSDirectoryExists(folder / "sounds"));
  EXPECT_FALSE(OSDirectoryExists(folder / "plain"));
  EXPECT_FALSE(OSDirectoryExists(folder / "missing"));
  EXPECT_FALSE(OSDirectoryExists(""));
}

TEST(OSDirectories, ForceDirectoriesCreatesEveryMissingParent) {
  TestFolder folder;
  EXPECT_TRUE(OSForceDirectories(folder / "a/b/c/"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "a/b/c"));
  // Existing folders are fine, also when the name differs in case.
  EXPECT_TRUE(OSForceDirectories(folder / "A/b"));
  // "A/b" was resolved to the existing "a/b"; a second folder "A" beside it would mean the case
  // was not followed.
  EXPECT_FALSE(std::filesystem::exists(folder / "A"));
}

TEST(OSDirectories, ForceDirectoriesFailsWhereAFileStands) {
  TestFolder folder;
  testing::WriteFile(folder / "file", "x");
  EXPECT_FALSE(OSForceDirectories(folder / "file"));
  // A file in the middle of the path blocks the folders below it too.
  EXPECT_FALSE(OSForceDirectories(folder / "file/sub"));
  EXPECT_FALSE(OSForceDirectories(""));
}

TEST(OSDirectories, EverySpellingOfAFolderHasOneCanonicalName) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "Sounds");
  std::filesystem::create_directory_symlink(folder / "Sounds", folder / "link");
  testing::WriteFile(folder / "plain", "x");
  const std::optional<String> canonical = OSCanonicalDirectory(folder / "Sounds");
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(*canonical, std::filesystem::canonical(folder / "Sounds").string());
  for (const std::string& spelling : {folder / "Sounds/", folder / "./Sounds/.", folder / "link/", folder / "SOUNDS",
                                      folder / "link/../Sounds"}) {
    // "link/.." is the parent of the link's target, here the test folder, so that spelling also
    // ends at "Sounds".
    EXPECT_EQ(OSCanonicalDirectory(spelling), canonical) << spelling;
  }
  for (const std::string& none : {folder / "plain", folder / "missing", std::string()}) {
    EXPECT_FALSE(OSCanonicalDirectory(none).has_value()) << none;
  }
}

} // namespace
} // namespace qv
