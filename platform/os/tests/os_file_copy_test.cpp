// Whole-file copies over the file layer: every size around the 64 KB chunk arrives whole; a file that cannot be
// opened or created, a handle that cannot be read and a disk that fills up are failures, and what a failed copy
// wrote does not stay behind.
#include "platform/os/os_file_copy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::ReadFile;
using testing::TestFolder;
using testing::WriteFile;

// `size` bytes that differ from chunk to chunk and inside each.
std::string Contents(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 65536);
  return text;
}

OSHandle Open(const std::string& name, std::uint8_t mode) { return OSFileOpen(name, mode, false); }

constexpr std::uint8_t kReadWrite = kOSAccessReadWrite | kOSShareReadWrite;

TEST(DiskFileCopies, EverySizeArrivesWhole) {
  TestFolder folder;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{131072}, std::size_t{131077}}) {
    SCOPED_TRACE(size);
    const std::string contents = Contents(size, 'a');
    WriteFile(folder / "source", contents);
    WriteFile(folder / "copy", "an older and longer file that is replaced");
    // A handle read from wherever its position stands: the copy starts at the first byte.
    const OSHandle source = Open(folder / "source", kReadWrite);
    ASSERT_NE(source, kInvalidOSHandle);
    OSFileSeek(source, OSSeekOrigin::End, 0);
    EXPECT_EQ(CopyDiskFile(source, folder / "copy"), 0);
    OSFileClose(source);
    EXPECT_EQ(ReadFile(folder / "copy"), contents);

    // Into a handle from its first byte (the source opened exclusively); what lies beyond the source's length
    // stays.
    const std::string longer = Contents(size + 3, 'x');
    WriteFile(folder / "target", longer);
    const OSHandle target = Open(folder / "target", kReadWrite);
    OSFileSeek(target, OSSeekOrigin::End, 0);
    EXPECT_EQ(CopyFromDiskFile(target, folder / "source"), 0);
    OSFileClose(target);
    EXPECT_EQ(ReadFile(folder / "target"), contents + longer.substr(size));

    WriteFile(folder / "log", "head");
    EXPECT_EQ(AppendDiskFile(folder / "source", folder / "log"), 0);
    EXPECT_EQ(ReadFile(folder / "log"), "head" + contents);
    std::filesystem::remove(folder / "new");
    EXPECT_EQ(AppendDiskFile(folder / "source", folder / "new"), 0);
    EXPECT_EQ(ReadFile(folder / "new"), contents);
  }
}

TEST(DiskFileCopies, FailuresAreReportedAndLeaveNoPartialCopy) {
  TestFolder folder;
  WriteFile(folder / "source", Contents(70000, 'a'));
  WriteFile(folder / "log", "head");
  struct Case {
    const char* name;
    std::int32_t (*copy)(const std::string& folder);
    std::uint16_t error;
    const char* leftOver; // the file that must be missing ("") or unchanged
  };
  const Case cases[] = {
      {"append of a missing source",
       [](const std::string& f) { return AppendDiskFile(f + "/missing", f + "/log"); }, kOSENOENT, "log"},
      {"append into a missing folder",
       [](const std::string& f) { return AppendDiskFile(f + "/source", f + "/none/log"); }, kOSENOENT, ""},
      {"copy from a missing source",
       [](const std::string& f) {
         const OSHandle target = Open(f + "/log", kReadWrite);
         const std::int32_t result = CopyFromDiskFile(target, f + "/missing");
         OSFileClose(target);
         return result;
       },
       kOSENOENT, "log"},
      {"copy into a missing folder",
       [](const std::string& f) {
         const OSHandle source = Open(f + "/source", kReadWrite);
         const std::int32_t result = CopyDiskFile(source, f + "/none/copy");
         OSFileClose(source);
         return result;
       },
       kOSENOENT, ""},
      {"copy of a handle that cannot be read",
       [](const std::string& f) {
         const OSHandle writeOnly = Open(f + "/source", kOSAccessWrite | kOSShareReadWrite);
         const std::int32_t result = CopyDiskFile(writeOnly, f + "/copy");
         OSFileClose(writeOnly);
         return result;
       },
       kOSEBADF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OSSetLastError(0);
    EXPECT_EQ(c.copy(folder.Path()), -1);
    EXPECT_EQ(OSLastNativeError(), c.error);
    EXPECT_EQ(ReadFile(folder / "log"), "head");
    EXPECT_FALSE(OSFileExists(folder / "copy"));
  }
}

// A disk that fills up during the copy (the process's file size limit stands in for it): each copy answers -1 and
// takes back what it wrote. Run in a child process, which alone gets the limit; 0 when both held.
int CopiesOntoAFullDisk(const TestFolder& folder) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 100000;
  setrlimit(RLIMIT_FSIZE, &limit);
  const bool appendRefused =
      AppendDiskFile(folder / "source", folder / "log") == -1 && ReadFile(folder / "log") == "head";
  const OSHandle source = Open(folder / "source", kReadWrite);
  const bool copyRefused = CopyDiskFile(source, folder / "copy") == -1 && !OSFileExists(folder / "copy");
  return appendRefused && copyRefused ? 0 : 1;
}

TEST(DiskFileCopies, AFullDiskTakesBackWhatWasWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestFolder folder;
  WriteFile(folder / "source", Contents(200000, 'a'));
  WriteFile(folder / "log", "head");
  // The child makes a folder of its own and leaves through exit, which runs no destructor of the test's.
  const auto child = [&folder] {
    const int code = CopiesOntoAFullDisk(folder);
    std::filesystem::remove_all(folder.Path());
    std::exit(code);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qv
