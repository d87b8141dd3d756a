// The power-cut model of the fault layer: what a cut leaves of files written, synced, made, renamed and removed
// through the process's file list, laid into a second folder and in place by a cut at a counted write.
#include "engine/storage/testing/power_cut.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/os/testing/test_folder.h"

namespace novrix::testing {
namespace {

namespace fs = std::filesystem;

// The folder's files as "name=bytes", sorted by name.
std::string Contents(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.insert(entry.path().filename().string() + "=" + qv::testing::ReadFile(entry.path().string()));
  }
  std::string out;
  for (const std::string& file : files) out += (out.empty() ? "" : " ") + file;
  return out;
}

class PowerCutTest : public ::testing::Test {
public:
  // An open file of the folder, written and synced through the file list.
  struct File {
    TAbstractFile* file = nullptr;
    std::int32_t handle = 0;
  };
  File Make(const std::string& name) {
    File made;
    made.handle = GetFileList().CreateFile(Path(name), false, false, made.file);
    EXPECT_GT(made.handle, 0);
    return made;
  }
  File Open(const std::string& name) {
    TOpenedFile opened;
    File file;
    file.handle = GetFileList().OpenFile(Path(name), false, false, false, opened);
    EXPECT_GT(file.handle, 0);
    file.file = opened.File;
    return file;
  }
  void Write(File& file, std::int64_t offset, const std::string& text) {
    ASSERT_EQ(file.file->WriteAt(file.handle, offset, std::as_bytes(std::span(text.data(), text.size()))),
              static_cast<std::int64_t>(text.size()));
  }
  void Close(File& file) { GetFileList().CloseFile(file.file, false, file.handle); }
  std::string Path(const std::string& name) const { return folder / name; }
  // What a cut now leaves, laid into a fresh folder.
  std::string Cut() {
    fs::remove_all(copy.Path());
    fs::create_directories(copy.Path());
    power->disk.LayCut(copy.Path());
    return Contents(copy.Path());
  }

  qv::testing::TestFolder folder;
  qv::testing::TestFolder copy;
  std::optional<ScopedPowerCutFileList> power;
};

// Each case's steps on files of a folder that held "old" with "old" in it before the model saw it, then what a cut
// that drops every unsynced write leaves, and one that keeps them (names as of the last folder sync either way).
struct CutCase {
  const char* name;
  std::function<void(PowerCutTest&)> steps;
  const char* left;
  const char* writesKept;
};

TEST_F(PowerCutTest, ACutLeavesTheBytesAndNamesOfTheLastSyncs) {
  const CutCase cases[] = {
      {"a write never synced", [](PowerCutTest& t) { auto f = t.Open("old"); t.Write(f, 0, "NEW"); t.Close(f); },
       "old=old", "old=NEW"},
      {"a write synced, then one not",
       [](PowerCutTest& t) {
         auto f = t.Open("old");
         t.Write(f, 0, "mid");
         ASSERT_TRUE(f.file->Flush(f.handle));
         t.Write(f, 3, "+tail");
         t.Close(f);
       },
       "old=mid", "old=mid+tail"},
      {"a file made and its bytes synced, the folder not",
       [](PowerCutTest& t) { auto f = t.Make("new"); t.Write(f, 0, "x"); ASSERT_TRUE(f.file->Flush(f.handle)); t.Close(f); },
       "old=old", "old=old"},
      {"a file made, folder synced before its bytes",
       [](PowerCutTest& t) { auto f = t.Make("new"); ASSERT_TRUE(f.file->FlushFolder()); t.Write(f, 0, "x"); t.Close(f); },
       "new= old=old", "new=x old=old"},
      {"a file made and synced whole (Sync syncs the folder of a new name)",
       [](PowerCutTest& t) { auto f = t.Make("new"); t.Write(f, 0, "x"); ASSERT_TRUE(f.file->Sync(f.handle)); t.Close(f); },
       "new=x old=old", "new=x old=old"},
      {"a removal never synced", [](PowerCutTest& t) { ASSERT_EQ(GetFileList().DeleteFile(t.Path("old"), false), 0); },
       "old=old", "old=old"},
      {"a removal synced",
       [](PowerCutTest& t) {
         auto f = t.Make("new");
         ASSERT_EQ(GetFileList().DeleteFile(t.Path("old"), false), 0);
         ASSERT_TRUE(f.file->FlushFolder());
         t.Close(f);
       },
       "new=", "new="},
      {"a rename never synced, its bytes synced",
       [](PowerCutTest& t) {
         ASSERT_EQ(GetFileList().RenameFile(t.Path("old"), false, t.Path("moved")), 0);
         auto f = t.Open("moved");
         t.Write(f, 0, "OLD");
         ASSERT_TRUE(f.file->Flush(f.handle));
         t.Close(f);
       },
       "old=OLD", "old=OLD"},
      {"a file made over one, never synced",
       [](PowerCutTest& t) { auto f = t.Make("old"); t.Write(f, 0, "n"); t.Close(f); }, "old=old", "old=n"},
  };
  for (const CutCase& c : cases) {
    fs::remove_all(folder.Path());
    fs::create_directories(folder.Path());
    qv::testing::WriteFile(Path("old"), "old");
    power.emplace(folder.Path());
    c.steps(*this);
    EXPECT_EQ(Cut(), c.left) << c.name;
    power->disk.model = PowerCutModel::WritesKept;
    EXPECT_EQ(Cut(), c.writesKept) << c.name << ", writes kept";
    power.reset();
  }
}

// With some pages kept, each 4 KiB page of a file is its synced page or its page now (zeros past the synced end), and
// its end one of the two; over a few seeds both show up.
TEST_F(PowerCutTest, SomePagesKeptMixesTheSyncedAndTheWrittenPagesOfAFile) {
  qv::testing::WriteFile(Path("f"), std::string(8192, 'a'));
  power.emplace(folder.Path());
  auto f = Open("f");
  Write(f, 0, std::string(12288, 'b'));
  power->disk.model = PowerCutModel::SomePagesKept;
  std::set<std::string> seen;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    power->disk.seed = seed;
    const std::string left = Cut().substr(2);
    ASSERT_TRUE(left.size() == 8192 || left.size() == 12288) << left.size();
    std::string pages;
    for (std::size_t page = 0; page < left.size(); page += 4096) {
      const std::string bytes = left.substr(page, 4096);
      const char kind = bytes == std::string(4096, 'a')   ? 'a'
                        : bytes == std::string(4096, 'b') ? 'b'
                        : bytes == std::string(4096, 0) && page >= 8192 ? '0'
                                                                         : 0;
      ASSERT_NE(kind, 0) << "page " << page / 4096 << " of seed " << seed << " mixes both";
      pages += kind;
    }
    seen.insert(pages);
  }
  EXPECT_TRUE(seen.contains("aa") && seen.contains("bbb") && seen.size() > 4) << ::testing::PrintToString(seen);
  Close(f);
}

// The cut at a counted write: the process dies by SIGKILL before that write, and the folder is as the cut leaves it.
TEST_F(PowerCutTest, TheCutAtACountedWriteKillsTheProcessAndLaysTheFolder) {
  qv::testing::WriteFile(Path("old"), "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScopedPowerCutFileList cut(folder.Path());
    cut.disk.cutAt = 4;
    auto f = Open("old");
    Write(f, 0, "one");                // 1
    (void)f.file->Flush(f.handle);     // 2
    auto g = Make("new");
    Write(g, 0, "two");                // 3
    Write(f, 0, "three");              // 4: the power goes first
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Contents(folder.Path()), "old=one");
}

} // namespace
} // namespace novrix::testing
