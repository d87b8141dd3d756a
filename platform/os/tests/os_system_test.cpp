/*
 * Runs the OS layer's process, machine and temporary-file functions against the real system. The
 * temporary-file tests rebuild the expected name with ExpectedTempName and compare it with what
 * OSTempFileName hands back. Each of them works in a fresh TestFolder, which is why the counter is
 * expected to begin at 0.
 */
#include "platform/os/os_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::TestFolder;

TEST(OSSystem, TempDirectoryIsOnePrivateFolderWithTrailingSeparator) {
  const String dir = OSGetTempDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(OSGetTempDirectory(), dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(OSSystem, ProcessAndMachineNames) {
  EXPECT_EQ(OSGetCurrentDirectory(), std::filesystem::current_path().string());
  EXPECT_EQ(std::filesystem::path(OSGetModuleFileName()).filename(), "quorvel_platform_os_tests");
  const String computer = OSGetComputerName();
  // Fifteen characters is the length limit of a NetBIOS name; the missing dot shows that no domain
  // part is included.
  EXPECT_LE(computer.size(), 15u);
  EXPECT_EQ(computer.find('.'), String::npos);
  EXPECT_FALSE(OSGetUserName().empty());
}

TEST(OSSystem, VersionKeepsTheCaseMappingCopyFlagOff) {
  EXPECT_EQ(OSGetVersion(), 51000); // 5.1
  EXPECT_EQ(OSGetPlatform(), 2);
}

// Process 41, thread 43 and counter 0 in /tmp/x give /tmp/x/41_43_0.TMP. The ids are the caller's,
// so call it on the thread that made the file.
String ExpectedTempName(const String& folder, int counter, const String& ext) {
  return folder + "/" + std::to_string(::getpid()) + "_" + std::to_string(::gettid()) + "_" +
         std::to_string(counter) + ext;
}

TEST(OSTempFileName, CreatesTheFirstUnusedNameAndMovesOn) {
  TestFolder folder;
  String first;
  ASSERT_TRUE(OSTempFileName(folder.Path(), ".TMP", first));
  EXPECT_EQ(first, ExpectedTempName(folder.Path(), 0, ".TMP"));
  EXPECT_TRUE(std::filesystem::is_regular_file(first));
  String second;
  ASSERT_TRUE(OSTempFileName(folder.Path() + "/", ".TMP", second)); // separator given or not
  EXPECT_EQ(second, ExpectedTempName(folder.Path(), 1, ".TMP"));
}

TEST(OSTempFileName, TwoThreadsNeverGetTheSameFile) {
  TestFolder folder;
  std::vector<String> names[2];
  std::vector<std::thread> threads;
  for (auto& list : names) {
    threads.emplace_back([&folder, &list] {
      for (int i = 0; i < 200; ++i) {
        String name;
        if (OSTempFileName(folder.Path(), ".TMP", name)) list.push_back(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A set drops duplicates, so 200 names from each thread must still be 400 together; one shared
  // name would give 399.
  std::set<String> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  EXPECT_EQ(names[0].size(), 200u);
  EXPECT_EQ(names[1].size(), 200u);
  EXPECT_EQ(all.size(), 400u);
}

TEST(OSTempFileName, DoesNotFollowAPlantedSymbolicLink) {
  TestFolder folder;
  TestFolder elsewhere;
  const std::string target = elsewhere / "victim";
  // The link dangles: a create that followed it would make the target file. Name 0 therefore
  // counts as taken, and the counter moves on to 1.
  ASSERT_EQ(::symlink(target.c_str(), ExpectedTempName(folder.Path(), 0, ".TMP").c_str()), 0);
  String name;
  ASSERT_TRUE(OSTempFileName(folder.Path(), ".TMP", name));
  EXPECT_EQ(name, ExpectedTempName(folder.Path(), 1, ".TMP"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(ExpectedTempName(folder.Path(), 0, ".TMP")));
}

TEST(OSTempFileName, MissingFolderFails) {
  TestFolder folder;
  String name = "unchanged";
  EXPECT_FALSE(OSTempFileName(folder / "missing", ".TMP", name));
  EXPECT_EQ(OSLastNativeError(), kOSENOENT);
  // On failure the caller's string keeps its old value.
  EXPECT_EQ(name, "unchanged");
}

} // namespace
} // namespace qv
