/*
 * Runs the file calls against real files: opening, creating, positioned and unpositioned reads and
 * writes, seeking, truncating, folder syncing and deletion on close. Tests that need files build
 * them in a TestFolder of their own, act through an OSHandle, and then look at the result from
 * outside with ReadFile or std::filesystem, so that a wrong answer from the layer cannot hide
 * behind itself. Failures are told by an invalid handle, -1 or false, with the reason left in
 * OSLastNativeError until a later call changes it. Names are passed in Windows-1252 and are
 * expected on disk in UTF-8.
 */
#include "platform/os/os_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::ReadFile;
using testing::TestFolder;
using testing::WriteFile;

// Views the string's bytes without copying them. A literal argument makes a temporary string that
// lives only to the end of the full expression, so the result may go straight into a call but must
// not be kept in a variable.
std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

// Reads up to count bytes from the current position and trims the buffer to what arrived: with 10
// bytes in the file and the position at 4, a count of 100 gives 6 characters. A failure gives
// "<failed>", so that it cannot be taken for the empty text read at the end of the file.
std::string Read(OSHandle handle, std::size_t count) {
  std::string buffer(count, '\0');
  const std::int64_t n = OSFileRead(handle, std::as_writable_bytes(std::span(buffer)));
  if (n < 0) return "<failed>";
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

TEST(OSFileOpen, MissingFileGivesInvalidHandleAndNoSuchFile) {
  TestFolder folder;
  for (const std::string& name : {folder / "missing.DAT", folder / "missing/inside.DAT"}) {
    // Cleared in each round, so that the code checked below comes from this open and not from the
    // round before.
    OSSetLastError(0);
    EXPECT_EQ(OSFileOpen(name, kOSAccessReadWrite | kOSShareReadWrite, false), kInvalidOSHandle) << name;
    EXPECT_EQ(OSLastNativeError(), kOSENOENT) << name;
  }
}

TEST(OSFileOpen, RefusesUnknownModes) {
  TestFolder folder;
  // The file exists, so a refusal below can only be due to the mode.
  WriteFile(folder / "t.DAT", "x");
  for (const std::uint8_t mode : {0x03, 0x50, 0xF2}) {
    EXPECT_EQ(OSFileOpen(folder / "t.DAT", mode, false), kInvalidOSHandle) << int(mode);
  }
}

// What is not a plain file is refused at once, as access denied, in every access mode: a folder, a FIFO nobody
// writes to (opening it would wait for a writer) and a character device.
TEST(OSFileOpen, RefusesWhatIsNotAPlainFileWithoutWaiting) {
  // The read-write share mode is used throughout, which leaves the kind of the file as the reason
  // for the refusal.
  TestFolder folder;
  ASSERT_EQ(::mkfifo((folder / "pipe.DAT").c_str(), 0666), 0);
  for (const std::string& name : {folder.Path(), folder / "pipe.DAT", std::string("/dev/null")}) {
    for (const std::uint8_t access : {kOSAccessRead, kOSAccessWrite, kOSAccessReadWrite}) {
      OSSetLastError(0);
      EXPECT_EQ(OSFileOpen(name, access | kOSShareReadWrite, false), kInvalidOSHandle) << name << " " << int(access);
      EXPECT_EQ(OSLastNativeError(), kOSEACCES) << name << " " << int(access);
    }
    OSSetLastError(0);
    // Create must look at what already has the name, too: it may neither wait on the FIFO nor hand
    // out a handle to the device.
    EXPECT_EQ(OSFileCreate(name, false), kInvalidOSHandle) << name;
    EXPECT_EQ(OSLastNativeError(), kOSEACCES) << name;
  }
}

// Letter case is ignored in the folder part as well as in the file name. For names beyond ASCII
// two steps meet: the byte 0xC9 folds to 0xE9 in Windows-1252, and that letter is stored on disk
// as the UTF-8 pair C3 A9.
TEST(OSFileOpen, FindsAFileWhoseNameDiffersInLetterCase) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "Data");
  WriteFile(folder / "Data/qvnumbers.DAT", "numbers");
  WriteFile(folder / "Data/caf\xC3\xA9.DAT", "utf-8 on disk"); // "café.DAT"
  const struct {
    std::string name;
    std::string contents;
  } cases[] = {
      {folder / "Data/QVNumbers.dat", "numbers"},
      {folder / "DATA/qvNUMBERS.DAT", "numbers"},
      {folder / "data/CAF\xC9.dat", "utf-8 on disk"}, // "CAFÉ.dat" in Windows-1252
      {folder / "Data/caf\xE9.DAT", "utf-8 on disk"},
  };
  for (const auto& c : cases) {
    const OSHandle handle = OSFileOpen(c.name, kOSAccessRead | kOSShareRead, false);
    ASSERT_NE(handle, kInvalidOSHandle) << c.name;
    EXPECT_EQ(Read(handle, 100), c.contents) << c.name;
    OSFileClose(handle);
  }
}

// Needs a file system that keeps a.dat and A.dat apart; on one that folds case the second write
// would replace the first file. The search that ignores case may only start once the exact name
// has not been found.
TEST(OSFileOpen, PrefersTheExactName) {
  TestFolder folder;
  WriteFile(folder / "a.dat", "lower");
  WriteFile(folder / "A.dat", "upper");
  for (const auto& [name, contents] : {std::pair{"a.dat", "lower"}, std::pair{"A.dat", "upper"}}) {
    const OSHandle handle = OSFileOpen(folder / name, kOSAccessRead | kOSShareRead, false);
    EXPECT_EQ(Read(handle, 10), contents);
    OSFileClose(handle);
  }
}

TEST(OSFileCreate, CreatesAsNamedAndEmptiesAnExistingFile) {
  TestFolder folder;
  const OSHandle created = OSFileCreate(folder / "caf\xE9.DAT", false);
  ASSERT_NE(created, kInvalidOSHandle);
  EXPECT_EQ(OSFileWrite(created, Bytes("0123456789")), 10);
  EXPECT_TRUE(OSFileClose(created));
  // The single byte 0xE9 passed to create has become the two bytes C3 A9 in the name on disk.
  EXPECT_EQ(ReadFile(folder / "caf\xC3\xA9.DAT"), "0123456789");

  const OSHandle again = OSFileCreate(folder / "CAF\xC9.dat", false); // the same file in other letter case
  ASSERT_NE(again, kInvalidOSHandle);
  EXPECT_TRUE(OSFileClose(again));
  EXPECT_EQ(ReadFile(folder / "caf\xC3\xA9.DAT"), "");
  // The second create emptied the file it found and made no other one under the new spelling.
  EXPECT_FALSE(std::filesystem::exists(folder / "CAF\xC3\x89.dat"));
}

// The first open shares both reading and writing, and create is refused all the same. The refusal
// has to come before the file is emptied, or its contents would be lost although the call failed.
TEST(OSFileCreate, LeavesAFileThatIsOpenUntouched) {
  TestFolder folder;
  WriteFile(folder / "t.DAT", "keep me");
  const OSHandle open = OSFileOpen(folder / "t.DAT", kOSAccessRead | kOSShareReadWrite, false);
  ASSERT_NE(open, kInvalidOSHandle);
  EXPECT_EQ(OSFileCreate(folder / "t.DAT", false), kInvalidOSHandle);
  EXPECT_EQ(OSLastNativeError(), kOSEACCES);
  EXPECT_EQ(ReadFile(folder / "t.DAT"), "keep me");
  OSFileClose(open);
}

TEST(OSFileRead, ShortReadAtTheEndIsNoFailure) {
  TestFolder folder;
  const OSHandle handle = OSFileCreate(folder / "t.DAT", false);
  ASSERT_EQ(OSFileWrite(handle, Bytes("0123456789")), 10);
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Begin, 4), 4);
  EXPECT_EQ(Read(handle, 100), "456789");
  EXPECT_EQ(Read(handle, 100), "");
  // A position beyond the end is allowed; the read there gives 0 bytes and not -1, which Read
  // would show as "<failed>".
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Begin, 1000), 1000);
  EXPECT_EQ(Read(handle, 5), "");
  OSFileClose(handle);
}

TEST(OSFileReadAt, TransfersAtTheOffsetAndLeavesThePosition) {
  TestFolder folder;
  const OSHandle handle = OSFileCreate(folder / "t.DAT", false);
  ASSERT_EQ(OSFileWrite(handle, Bytes("0123456789")), 10);
  // Position 2 is the mark that the calls with their own offset must leave alone; it is checked
  // after them.
  ASSERT_EQ(OSFileSeek(handle, OSSeekOrigin::Begin, 2), 2);
  std::array<std::byte, 4> buffer{};
  EXPECT_EQ(OSFileReadAt(handle, 6, buffer), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 4), "6789");
  EXPECT_EQ(OSFileReadAt(handle, 8, buffer), 2) << "short at the end";
  EXPECT_EQ(OSFileReadAt(handle, 100, buffer), 0);
  EXPECT_EQ(OSFileWriteAt(handle, 12, Bytes("ab")), 2) << "beyond the end, the gap reads as zero";
  EXPECT_EQ(OSFileSize(handle), 14);
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Current, 0), 2) << "the position stays";
  // From position 2 come the 8 remaining digits, the 2 zero bytes of the gap at 10 and 11, and
  // "ab", 12 bytes in all. The length is given because the literal would otherwise end at its
  // first zero byte.
  EXPECT_EQ(Read(handle, 100), std::string("23456789\0\0ab", 12));
  EXPECT_EQ(OSFileReadAt(handle, -1, buffer), -1);
  EXPECT_EQ(OSFileWriteAt(handle, -1, Bytes("x")), -1);
  OSFileClose(handle);
}

// The parts land one after the other from the offset, empty ones included, also when there are more of them than
// one system call takes; the file position stays.
TEST(OSFileWriteAtGathered, WritesThePartsInTurnAtTheOffset) {
  struct Case {
    const char* name;
    std::int64_t offset;
    std::vector<std::string> parts;
  };
  std::vector<std::string> many;
  // Part i has i % 13 + 1 copies of a letter that changes with i, and every fifth part is empty:
  // "", "bb", "ccc" and so on. A part that is lost, repeated or out of turn therefore changes the
  // joined text.
  for (std::size_t i = 0; i < 2 * kOSGatherParts + 37; ++i) {
    many.push_back(i % 5 == 0 ? "" : std::string(i % 13 + 1, static_cast<char>('a' + i % 26)));
  }
  const Case cases[] = {
      {"one part", 3, {"abc"}},
      {"empty parts among them", 0, {"", "ab", "", "", "cdef", ""}},
      {"beyond the end", 20, {"x", "yz"}},
      {"more parts than one call takes", 5, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const OSHandle handle = OSFileCreate(folder / "t.JNL", false);
    ASSERT_EQ(OSFileWrite(handle, Bytes("0123456789")), 10);
    std::vector<std::span<const std::byte>> parts;
    std::string joined;
    // Bound by reference because the spans point into these strings; a copy would be gone at the
    // end of each round and leave the span dangling.
    for (const std::string& part : c.parts) {
      parts.push_back(std::as_bytes(std::span(part)));
      joined += part;
    }
    EXPECT_EQ(OSFileWriteAtGathered(handle, c.offset, parts), static_cast<std::int64_t>(joined.size()));
    EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Current, 0), 10) << "the position stays";
    std::string expected = "0123456789";
    const auto end = static_cast<std::size_t>(c.offset) + joined.size();
    // Only grows the text, since a write inside the file leaves the tail alone: "abc" at 3 gives
    // "012abc6789". For "xyz" at 20 the end is 23, so 10 to 19 become zero bytes.
    if (expected.size() < end) expected.resize(end, '\0');
    expected.replace(static_cast<std::size_t>(c.offset), joined.size(), joined);
    ASSERT_EQ(OSFileSeek(handle, OSSeekOrigin::Begin, 0), 0);
    // Asks for 10 bytes more than expected, so that anything written past the last part shows up.
    EXPECT_EQ(Read(handle, expected.size() + 10), expected);
    OSFileClose(handle);
  }
  TestFolder folder;
  const OSHandle handle = OSFileCreate(folder / "t.JNL", false);
  const std::string part = "x";
  const std::span<const std::byte> one[] = {std::as_bytes(std::span(part))};
  EXPECT_EQ(OSFileWriteAtGathered(handle, -1, one), -1);
  OSFileClose(handle);
}

// Deleting the name works while the handle is open. From then on the linked size is -1, which
// tells a holder of the handle that the name is gone although the data can still be reached.
TEST(OSFileLinkedSize, IsTheSizeUntilTheNameIsDeleted) {
  TestFolder folder;
  const OSHandle handle = OSFileCreate(folder / "t.JNL", false);
  ASSERT_EQ(OSFileWrite(handle, Bytes("0123")), 4);
  EXPECT_EQ(OSFileLinkedSize(handle), 4);
  ASSERT_TRUE(OSFileDelete(folder / "t.JNL"));
  EXPECT_EQ(OSFileLinkedSize(handle), -1);
  EXPECT_EQ(OSFileSize(handle), 4) << "the open file itself is still there";
  OSFileClose(handle);
}

// The position moves 10, 7, 5, and the file is cut there; then it moves to 8 and the file is
// extended to it. OSSetEndOfFile works at the current position, so each seek before it decides the
// new size.
TEST(OSFileSeek, OriginsAndEndOfFile) {
  TestFolder folder;
  const OSHandle handle = OSFileCreate(folder / "t.DAT", false);
  ASSERT_EQ(OSFileWrite(handle, Bytes("0123456789")), 10);
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::End, -3), 7);
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Current, -2), 5);
  EXPECT_TRUE(OSSetEndOfFile(handle)); // truncate at 5
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::End, 0), 5);
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Begin, 8), 8);
  EXPECT_TRUE(OSSetEndOfFile(handle)); // extend to 8
  EXPECT_TRUE(OSFileFlush(handle));
  // 8 - 20 would lie before the start of the file, so the seek fails.
  EXPECT_EQ(OSFileSeek(handle, OSSeekOrigin::Current, -20), -1);
  EXPECT_TRUE(OSFileClose(handle));
  // The bytes 5 to 7 come back as zeros, not as the digits that stood there before the cut.
  EXPECT_EQ(ReadFile(folder / "t.DAT"), std::string("01234\0\0\0", 8));
}

// The folder of a name is synced whether the name exists, was removed or differs in letter case from the folder's;
// a folder that does not exist is the error.
TEST(OSFolderFlush, SyncsTheFolderOfANameAndFailsForAMissingFolder) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "Sub");
  WriteFile(folder / "Sub/CALLS.DAT", "x");
  // The second name is never created here; only its folder has to exist.
  for (const std::string& name : {folder / "Sub/CALLS.DAT", folder / "Sub/removed.JCR", folder / "sub/CALLS.DAT"}) {
    EXPECT_TRUE(OSFolderFlush(name)) << name;
  }
  OSSetLastError(0);
  EXPECT_FALSE(OSFolderFlush(folder / "missing/CALLS.DAT"));
  EXPECT_EQ(OSLastNativeError(), kOSENOENT);
}

// Root may write a file of mode 0444 as far as the kernel is concerned, so under root this passes
// only if the layer itself refuses because of the read-only attribute.
TEST(OSFileOpen, ReadOnlyFileOpensOnlyForReading) {
  TestFolder folder;
  WriteFile(folder / "ro.DAT", "read only");
  ASSERT_EQ(::chmod((folder / "ro.DAT").c_str(), 0444), 0);
  EXPECT_EQ(OSFileAttr(folder / "ro.DAT") & kOSAttrReadOnly, kOSAttrReadOnly);
  for (const std::uint8_t mode : {kOSAccessReadWrite | kOSShareReadWrite, kOSAccessWrite | kOSShareExclusive}) {
    EXPECT_EQ(OSFileOpen(folder / "ro.DAT", mode, false), kInvalidOSHandle);
    EXPECT_EQ(OSLastNativeError(), kOSEACCES);
  }
  EXPECT_EQ(OSFileCreate(folder / "ro.DAT", false), kInvalidOSHandle);
  const OSHandle handle = OSFileOpen(folder / "ro.DAT", kOSAccessRead | kOSShareReadWrite, false);
  ASSERT_NE(handle, kInvalidOSHandle);
  EXPECT_EQ(Read(handle, 100), "read only");
  EXPECT_EQ(OSFileWrite(handle, Bytes("x")), -1);
  // The handle is valid but was not opened for writing, hence a bad handle and not access denied.
  EXPECT_EQ(OSLastNativeError(), kOSEBADF);
  OSFileClose(handle);
  EXPECT_EQ(ReadFile(folder / "ro.DAT"), "read only");
}

// The third argument marks the file as temporary. The mark belongs to the file and not to the
// handle: closing the marked handle leaves the file in place, and closing the other one removes
// it. The marked open spells the name in another letter case, so the removal must use the name
// found on disk.
TEST(OSFileOpen, TemporaryFileGoesAtTheLastClose) {
  TestFolder folder;
  WriteFile(folder / "t.TMP", "scratch");
  const std::uint8_t shared = kOSAccessReadWrite | kOSShareReadWrite;
  const OSHandle first = OSFileOpen(folder / "T.tmp", shared, true);
  const OSHandle second = OSFileOpen(folder / "t.TMP", shared, false);
  ASSERT_NE(first, kInvalidOSHandle);
  ASSERT_NE(second, kInvalidOSHandle);
  EXPECT_TRUE(OSFileClose(first));
  EXPECT_TRUE(std::filesystem::exists(folder / "t.TMP"));
  EXPECT_TRUE(OSFileClose(second));
  EXPECT_FALSE(std::filesystem::exists(folder / "t.TMP"));
}

TEST(OSFileOpen, TemporaryCloseSparesAFileThatTookTheName) {
  TestFolder folder;
  WriteFile(folder / "t.TMP", "scratch");
  const OSHandle handle = OSFileOpen(folder / "t.TMP", kOSAccessRead | kOSShareRead, true);
  ASSERT_NE(handle, kInvalidOSHandle);
  // The open handle keeps the old file alive without a name, so the file written next is a
  // different one. Close must compare the files and not just the names before it deletes.
  std::filesystem::remove(folder / "t.TMP");
  WriteFile(folder / "t.TMP", "someone else's");
  EXPECT_TRUE(OSFileClose(handle));
  EXPECT_EQ(ReadFile(folder / "t.TMP"), "someone else's");
}

TEST(OSFileClose, UnknownHandleIsABadHandle) {
  EXPECT_FALSE(OSFileClose(987654));
  EXPECT_EQ(OSLastNativeError(), kOSEBADF);
}

} // namespace
} // namespace qv
