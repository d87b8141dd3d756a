/*
 * Runs the queries, stamps, listing, renaming and deleting of files against real files in a fresh
 * folder per test. Names are found ignoring letter case, so many tests write under one spelling
 * and ask under another. Tests that need a file or folder to have been left alone for a while put
 * a clock an hour ahead in place before they look, and folder changes are made in a forked child,
 * so that this process can learn of them from the disk alone. A last error is read right after the
 * call that set it, as a later call can replace it.
 */
#include "platform/os/os_file_info.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/os/os_errors.h"
#include "platform/os/testing/child_process.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"

namespace qv {
namespace {

using testing::ReadFile;
using testing::TestFolder;
using testing::WriteFile;

// Sets the file's last write to a local date and time.
void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime find out whether summer time held on that date; a fixed 0 would
  // shift summer dates by an hour.
  local.tm_isdst = -1;
  const struct timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  // A failed ASSERT leaves only this function, not the test that called it.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Creates "calls.JNL" in the folder and puts the folder's times back as they were before (as a process may).
bool CreateWithTheFolderTimePutBack(const std::string& folder) {
  struct stat before {};
  ::stat(folder.c_str(), &before);
  WriteFile(folder + "/calls.JNL", "jnl");
  // utimensat sets the access and modification times only. The folder's change time moves on with
  // this very call, so it still tells that something happened.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  return ::utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0;
}

TEST(OSFileInfo, DateTimeSizeAndExistence) {
  TestFolder folder;
  WriteFile(folder / "qvlog.DAT", std::string(127, 'x'));
  SetLocalWriteTime(folder / "qvlog.DAT", 2021, 3, 4, 5, 6, 8);
  const std::string name = folder / "QVLOG.dat";
  // The packed form holds the years since 1980 from bit 25 up, then month, day, hour, minute and
  // the seconds in steps of two: 8 seconds are stored as 4.
  EXPECT_EQ(OSFileAge(name), ((2021 - 1980) << 25 | 3 << 21 | 4 << 16 | 5 << 11 | 6 << 5 | 4));
  EXPECT_TRUE(OSFileExists(name));
  EXPECT_EQ(OSSizeOfFile(name), 127);
  // A mask is answered with the size of the file it finds, here the only one in the folder.
  EXPECT_EQ(OSSizeOfFile(folder / "QV*.DA?"), 127);
  // Days since 30 December 1899 with the time as a fraction: 4 March 2021 is day 44259, and
  // 05:06:08 is 18368 of 86400 seconds. The tolerance is about a tenth of a millisecond.
  EXPECT_NEAR(OSTimeStampOfFile(name), 44259 + (5 * 3600 + 6 * 60 + 8) / 86400.0, 1e-9);
  EXPECT_EQ(OSFileAttr(name), 0);
}

TEST(OSFileInfo, MissingNamesAndFolders) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "Sub");
  // The existing folder "Sub" must answer like a missing file: age and existence speak of files
  // only.
  for (const std::string& name : {folder / "missing.DAT", folder / "sub"}) {
    EXPECT_EQ(OSFileAge(name), -1) << name;
    EXPECT_FALSE(OSFileExists(name)) << name;
    // A missing file has size 0, the same as an empty one, so the size cannot show whether a file
    // exists.
    EXPECT_EQ(OSSizeOfFile(name + "/x"), 0) << name;
  }
  EXPECT_EQ(OSFileAttr(folder / "sub"), kOSAttrDirectory);
  EXPECT_EQ(OSFileAttr(folder / "missing.DAT"), -1);
  // Reads the error left by the OSFileAttr call above; another look in between could replace it.
  EXPECT_EQ(OSLastNativeError(), kOSENOENT);
  EXPECT_EQ(OSTimeStampOfFile(folder / "missing.DAT"), 0);
}

TEST(OSFileInfo, NamesResolveIgnoringCaseInEveryPart) {
  TestFolder folder;
  std::filesystem::create_directories(folder / "Data/Sub");
  WriteFile(folder / "Data/Calls.DAT", "calls");
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"Data/Calls.DAT", true},      {"Data/CALLS.dat", true},     {"data/calls.dat", true},
      {"Data//Calls.DAT/", true},    {"Data/Sub/../Calls.DAT", true}, {"DATA/SUB/../calls.DAT", true},
      {"Data/missing.DAT", false},   {"data/missing.DAT", false},  {"missing/Calls.DAT", false},
      {"Data/Calls.DAT/x", false},   {"Data/Sub", false},          {"data/sub/..", false},
  };
  // The table covers doubled and trailing slashes and ".." steps, which do not hinder a match, and
  // names that lead to a folder or go on below a plain file, which do not count as files.
  for (const auto& c : cases) {
    // Cleared so that an ENOENT left by an earlier case cannot pass for this one's.
    OSSetLastError(0);
    EXPECT_EQ(OSFileExists(folder / c.name), c.exists) << c.name;
    if (c.exists) {
      EXPECT_EQ(OSSizeOfFile(folder / c.name), 5) << c.name;
    } else {
      // ENOENT is expected even below a plain file ("Data/Calls.DAT/x"), where the system itself
      // reports ENOTDIR.
      EXPECT_EQ(OSLastError(), ENOENT) << c.name;
    }
  }
}

// A look that fails for another reason than the name's absence records its own error, so that a caller can tell a
// file it cannot see from one that is not there.
TEST(OSFileInfo, ALookThatCannotTellRecordsItsErrorInsteadOfAbsence) {
  TestFolder folder;
  // The target is the link's own name, read relative to its folder, so following it never ends and
  // the system gives up with ELOOP.
  std::filesystem::create_directory_symlink("Loop", folder / "Loop");
  std::filesystem::create_symlink("Self", folder / "Self");
  std::filesystem::create_symlink("missing.DAT", folder / "Dangling");
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {"Loop/Calls.DAT", ELOOP},  {"loop/calls.dat", ELOOP},      {"Self", ELOOP},
      {"Dangling", ENOENT},       {std::string(300, 'n'), ENOENT}, {"missing/" + std::string(300, 'n'), ENOENT},
  };
  // A 300-byte name is longer than the 255 bytes Linux file systems usually allow. No file can
  // bear it, so it counts as absent, as does a link whose target is missing.
  for (const auto& c : cases) {
    OSSetLastError(0);
    EXPECT_FALSE(OSFileExists(folder / c.name)) << c.name;
    EXPECT_EQ(OSLastError(), c.error) << c.name;
  }
}

// A folder whose entries last changed an hour ago (by the process clock) has its listing kept between look-ups ignoring case; a change of
// its entries by another process, even one that puts the folder's time back, is seen at the next look-up.
TEST(OSFileInfo, LookUpsIgnoringCaseSeeAnotherProcesssChangesInAFolderLongUnchanged) {
  const struct {
    const char* what;
    std::function<bool(const std::string&)> change; // run in a child process
    std::vector<std::pair<std::string, std::int64_t>> expected; // name asked for, its size (-1: missing)
  } cases[] = {
      {"created", [](const std::string& f) { WriteFile(f + "/CALLS.JNL", "jnl"); return true; },
       {{"calls.jnl", 3}, {"Calls.DAT", 5}}},
      {"deleted", [](const std::string& f) { return ::unlink((f + "/calls.dat").c_str()) == 0; },
       {{"Calls.DAT", -1}, {"calls.jnl", -1}}},
      {"renamed to another case",
       [](const std::string& f) { return ::rename((f + "/calls.dat").c_str(), (f + "/CALLS.dat").c_str()) == 0; },
       {{"Calls.DAT", 5}, {"calls.dat", 5}}},
      {"created with the folder's time put back", CreateWithTheFolderTimePutBack, {{"CALLS.jnl", 3}}},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    WriteFile(folder / "calls.dat", "calls");
    const std::string path = folder.Path();
    // Clock values count in days, so 1.0 / 24 is one hour. Moving the clock makes the folder just
    // written look long unchanged without waiting.
    VirtualClock hourLater(SystemClock().Now() + 1.0 / 24);
    ScopedClock clock(hourLater);
    // The first look can fill the kept listing and the second can use it, so the change below
    // meets a listing that is already in use.
    for (int look = 0; look < 2; ++look) {
      EXPECT_FALSE(OSFileExists(folder / "Calls.JNL")) << c.what;
      EXPECT_EQ(OSSizeOfFile(folder / "CALLS.DAT"), 5) << c.what;
    }
    // The child has its own copy of this process's memory, so its change cannot touch the listing
    // kept here. A child that dies early answers "" and fails the check.
    ASSERT_EQ(testing::RunInChild([&] { return c.change(path) ? "ok" : "failed"; }), "ok") << c.what;
    for (const auto& [name, size] : c.expected) {
      EXPECT_EQ(OSFileExists(folder / name), size >= 0) << c.what << ": " << name;
      // The -1 in the table only marks a missing name; OSSizeOfFile would answer 0 for it.
      if (size >= 0) {
        EXPECT_EQ(OSSizeOfFile(folder / name), size) << c.what << ": " << name;
      }
    }
  }
}

// A folder's stamp is taken only when its times lie far enough back, and the folder loses it with any change of
// its entries by another process, also one that puts the folder's modification time back.
TEST(OSFileInfo, AFolderKeepsItsStampUntilItsEntriesChange) {
  TestFolder recent;
  EXPECT_FALSE(OSSettledFolderStamp(recent.Path()).has_value()) << "changed just now";
  EXPECT_FALSE(OSSettledFolderStamp(recent / "missing").has_value());
  const struct {
    const char* what;
    std::function<bool(const std::string&)> change; // run in a child process
  } cases[] = {
      {"created", [](const std::string& f) { WriteFile(f + "/CALLS.JNL", "jnl"); return true; }},
      {"deleted", [](const std::string& f) { return ::unlink((f + "/calls.dat").c_str()) == 0; }},
      {"renamed", [](const std::string& f) { return ::rename((f + "/calls.dat").c_str(), (f + "/x.dat").c_str()) == 0; }},
      {"created with the folder's time put back", CreateWithTheFolderTimePutBack},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    WriteFile(folder / "calls.dat", "calls");
    const std::string path = folder.Path();
    VirtualClock hourLater(SystemClock().Now() + 1.0 / 24);
    ScopedClock clock(hourLater);
    // The clock must already be an hour ahead here: without it the folder counts as changed just
    // now and gets no stamp.
    const auto stamp = OSSettledFolderStamp(path);
    ASSERT_TRUE(stamp.has_value()) << c.what;
    EXPECT_TRUE(OSKeepsStamp(*stamp)) << c.what;
    WriteFile(folder / "calls.dat", "calls, longer"); // a file's contents are no entry of the folder
    EXPECT_TRUE(OSKeepsStamp(*stamp)) << c.what;
    ASSERT_EQ(testing::RunInChild([&] { return c.change(path) ? "ok" : "failed"; }), "ok") << c.what;
    EXPECT_FALSE(OSKeepsStamp(*stamp)) << c.what;
  }
}

// A plain file's stamp, as a folder's: taken only when its times lie far enough back, lost with any write of it,
// also one of the same length with its modification time put back, and with another file renamed over it.
TEST(OSFileInfo, AFileKeepsItsStampUntilItIsWritten) {
  TestFolder recent;
  WriteFile(recent / "play.png", "png");
  EXPECT_FALSE(OSSettledFileStamp(recent / "play.png").has_value()) << "written just now";
  EXPECT_FALSE(OSSettledFileStamp(recent / "missing.png").has_value());
  EXPECT_FALSE(OSSettledFileStamp(recent.Path()).has_value()) << "a folder is no plain file";
  const struct {
    const char* what;
    std::function<bool(const std::string&)> change;
  } cases[] = {
      {"appended", [](const std::string& f) { WriteFile(f, "png, longer"); return true; }},
      {"same length, time put back",
       [](const std::string& f) {
         struct stat before {};
         ::stat(f.c_str(), &before);
         // Same three-byte length as "png", and the modification time is put back below, so
         // neither size nor modification time can show this write.
         WriteFile(f, "PNG");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         return ::utimensat(AT_FDCWD, f.c_str(), times, 0) == 0;
       }},
      {"another renamed over it",
       [](const std::string& f) {
         // The contents are the same, but the name now leads to another file.
         WriteFile(f + ".new", "png");
         return ::rename((f + ".new").c_str(), f.c_str()) == 0;
       }},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    const std::string path = folder / "PLAY.png";
    WriteFile(path, "png");
    VirtualClock hourLater(SystemClock().Now() + 1.0 / 24);
    ScopedClock clock(hourLater);
    // Asked for under another letter case than the one written, while the change below uses the
    // spelling on disk; the stamp must belong to the same file.
    const auto stamp = OSSettledFileStamp(folder / "play.PNG");
    ASSERT_TRUE(stamp.has_value()) << c.what;
    EXPECT_TRUE(OSKeepsStamp(*stamp)) << c.what;
    ASSERT_TRUE(c.change(path)) << c.what;
    EXPECT_FALSE(OSKeepsStamp(*stamp)) << c.what;
  }
}

TEST(OSFileInfo, AFileDatedBefore1980StillExists) {
  TestFolder folder;
  WriteFile(folder / "old.DAT", "old");
  SetLocalWriteTime(folder / "old.DAT", 1975, 6, 1, 12, 0, 0);
  // The packed year counts from 1980, so 1975 cannot be held. An age of -1 therefore does not
  // prove that the file is missing.
  EXPECT_EQ(OSFileAge(folder / "old.DAT"), -1); // no packed form for it
  EXPECT_TRUE(OSFileExists(folder / "old.DAT"));
}

TEST(OSListFiles, MasksMatchIgnoringCase) {
  TestFolder folder;
  // "\xC3\xA9" is one accented letter in UTF-8, as the disk holds it; the lists below give it back
  // as the single byte "\xE9".
  for (const char* name : {"qvlog.DAT", "QVNumbers.dat", "qvlog.IDX", "readme", "x.DAT.bak", "caf\xC3\xA9.DAT"}) {
    WriteFile(folder / name, "");
  }
  // Fits "*.dat" by name but must not be listed, being a folder.
  std::filesystem::create_directory(folder / "folder.DAT");
  const struct {
    std::string mask;
    bool withExtension;
    std::vector<String> expected;
  } cases[] = {
      {"*.dat", true, {"QVNumbers.dat", "caf\xE9.DAT", "qvlog.DAT"}},
      {"*.DAT", false, {"QVNumbers", "caf\xE9", "qvlog"}},
      {"qvlog.*", true, {"qvlog.DAT", "qvlog.IDX"}},
      {"readme.*", true, {"readme"}},
      {"?????.*", false, {"qvlog", "qvlog", "x.DAT"}}, // "x.DAT" + ".bak"
      {"*.*", true, {"QVNumbers.dat", "caf\xE9.DAT", "qvlog.DAT", "qvlog.IDX", "readme", "x.DAT.bak"}},
      {"nothing*", true, {}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone afterwards: the call replaces the list and does not append to it.
    std::vector<String> list = {"stale"};
    OSListFiles(list, folder.Path() + "/" + c.mask, c.withExtension);
    EXPECT_EQ(list, c.expected) << c.mask;
  }
}

TEST(OSFileRename, NeverReplacesAnExistingFile) {
  TestFolder folder;
  WriteFile(folder / "a.DAT", "a");
  WriteFile(folder / "b.DAT", "b");
  // The system's plain rename would replace b.DAT for the first target and set a second file
  // beside it for the other. Both must be refused with the two files untouched.
  for (const std::string& target : {folder / "b.DAT", folder / "B.dat"}) {
    EXPECT_FALSE(OSFileRename(folder / "a.DAT", target)) << target;
    EXPECT_EQ(ReadFile(folder / "a.DAT"), "a");
    EXPECT_EQ(ReadFile(folder / "b.DAT"), "b");
  }
}

TEST(OSFileRename, RenamesMovesAndChangesLetterCase) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "Backup");
  WriteFile(folder / "qvlog.DAT", "log");
  // Ignoring case, the new name finds the source file itself, which must not count as an existing
  // target.
  EXPECT_TRUE(OSFileRename(folder / "QVLOG.dat", folder / "QVLog.DAT"));
  EXPECT_EQ(ReadFile(folder / "QVLog.DAT"), "log");
  EXPECT_FALSE(std::filesystem::exists(folder / "qvlog.DAT"));
  // Both the source and the folder "Backup" are found ignoring case; only the new file's own name
  // is taken as spelled.
  EXPECT_TRUE(OSFileRename(folder / "qvlog.dat", folder / "backup/qvlog.DBK"));
  EXPECT_EQ(ReadFile(folder / "Backup/qvlog.DBK"), "log");
  EXPECT_FALSE(OSFileRename(folder / "qvlog.DAT", folder / "other.DAT"));
  EXPECT_EQ(OSLastNativeError(), kOSENOENT);
}

TEST(OSFileRename, MovesToAnotherFileSystemByCopying) {
  TestFolder folder;
  struct stat here {}, shm {};
  // A rename within one file system needs no copy, so the test means something only if the two
  // device numbers differ.
  if (::stat(folder.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  std::string other = "/dev/shm/quorvel-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer, and "other"
  // then holds the real path.
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  WriteFile(folder / "qvlog.DAT", "moved");
  SetLocalWriteTime(folder / "qvlog.DAT", 2020, 1, 2, 3, 4, 6);
  // Noted before the move, because a copied file would otherwise carry the time of copying; the
  // 2020 date makes that plain.
  const std::int32_t age = OSFileAge(folder / "qvlog.DAT");
  EXPECT_TRUE(OSFileRename(folder / "qvlog.DAT", other + "/qvlog.DAT"));
  EXPECT_EQ(ReadFile(other + "/qvlog.DAT"), "moved");
  EXPECT_EQ(OSFileAge(other + "/qvlog.DAT"), age);
  EXPECT_FALSE(std::filesystem::exists(folder / "qvlog.DAT"));
  // This folder lies outside the TestFolder, whose removal does not reach it.
  std::filesystem::remove_all(other);
}

TEST(OSFileDelete, DeletesFilesFoundIgnoringCase) {
  TestFolder folder;
  WriteFile(folder / "qvlog.DAT", "");
  EXPECT_TRUE(OSFileDelete(folder / "QVLOG.DAT"));
  EXPECT_FALSE(std::filesystem::exists(folder / "qvlog.DAT"));
  // The file is already gone, so a second delete fails and records its absence.
  EXPECT_FALSE(OSFileDelete(folder / "qvlog.DAT"));
  EXPECT_EQ(OSLastNativeError(), kOSENOENT);
}

TEST(OSGetMaxFileSize, LargeOnThisFileSystemEvenForAFolderStillToBeMade) {
  TestFolder folder;
  EXPECT_EQ(OSGetMaxFileSize(folder.Path()), std::numeric_limits<std::int64_t>::max());
  // Neither "not" nor "not/yet" exists, and the answer must still be the same as for the folder
  // above them.
  EXPECT_EQ(OSGetMaxFileSize(folder / "not/yet"), std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace qv
