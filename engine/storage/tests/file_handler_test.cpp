/*
 * Checks that TFileHandler turns failures of the file layer into engine errors with the right code
 * and file name, and that its open state follows the outcome. The tests use real files in a test
 * folder as well as in-memory ones. The last group puts a fault plan under the handler: its rules
 * choose which call on which file fails and with what errno, and the raised codes are compared
 * with an expected list.
 */
#include "engine/storage/file_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "engine/storage/testing/file_faults.h"
#include "engine/storage/testing/storage_doubles.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::Bytes;
using testing::RaisedCode;

TEST(FileHandlerOpen, MissingFileRaisesNoSuchFileNamingTheFile) {
  qv::testing::TestFolder folder;
  TFileHandler handler;
  handler.FileName = folder / "Missing.DAT";
  try {
    handler.OpenFile();
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11010);
    EXPECT_EQ(e.TableContext(), handler.FileName);
  }
  EXPECT_FALSE(handler.IsOpen());
  // Closing a handler that is not open does nothing, and a region lock on it returns false without
  // raising.
  handler.CloseFile();
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_FALSE(handler.LockRegion(0xFFFFFFFF, 1, true));
}

TEST(FileHandlerRead, ShortReadsRaiseUnlessAllowed) {
  qv::testing::TestFolder folder;
  qv::testing::WriteFile(folder / "T.DAT", std::string(100, 'x'));
  TFileHandler handler;
  handler.FileName = folder / "T.DAT";
  handler.OpenFile();
  std::byte buffer[127];
  // The file has 100 bytes for a buffer of 127, so the read falls short. The seek back to the
  // start makes the second read independent of how far this one got.
  EXPECT_EQ(RaisedCode([&] { handler.Read(buffer, false); }), 9217);
  handler.Seek(0, OSSeekOrigin::Begin);
  EXPECT_EQ(handler.Read(buffer, true), 100u);
  handler.Seek(40, OSSeekOrigin::Begin);
  EXPECT_EQ(handler.GetSize(), 100);
  EXPECT_EQ(handler.GetPos(), 40) << "GetSize keeps the position";
}

TEST(FileHandlerRead, PlatformFailureRaisesTheReadErrorEvenWhereShortReadsAreAllowed) {
  testing::ScopedCountingFileList scoped;
  TFileHandler handler;
  handler.FileName = "Memory/T.DAT";
  handler.InMemory = true;
  handler.CreateFile();
  handler.Write(Bytes("0123456789"));
  scoped.traffic.failReads = true;
  handler.Seek(0, OSSeekOrigin::Begin);
  std::byte buffer[4];
  // Ten bytes are there for a buffer of four, so this is no short read. Allowing short reads must
  // not hide a failure of the platform.
  EXPECT_EQ(RaisedCode([&] { handler.Read(buffer, true); }), 9217);
}

TEST(FileHandlerWrite, ShortWritesAndClosedHandlersRaiseTheWriteError) {
  testing::ScopedCountingFileList scoped;
  TFileHandler handler;
  handler.FileName = "Memory/W.DAT";
  handler.InMemory = true;
  // The handler has no open file yet. The code is the same as for the short write below, so
  // callers cannot tell the two apart by it.
  EXPECT_EQ(RaisedCode([&] { handler.Write(Bytes("abc")); }), 9218);
  handler.CreateFile();
  scoped.traffic.shortWrites = true;
  EXPECT_EQ(RaisedCode([&] { handler.Write(Bytes("abc")); }), 9218);
}

TEST(FileHandlerNames, RenameDeleteAndExistsFollowTheFileList) {
  TFileHandler handler;
  handler.FileName = "Memory/Old.DAT";
  handler.InMemory = true;
  handler.CreateFile();
  // An open file cannot be renamed. After the close the rename also changes FileName, so Exists
  // and DeleteFile then act on the new name.
  EXPECT_EQ(RaisedCode([&] { handler.RenameFile("Memory/New.DAT"); }), 11013);
  handler.CloseFile();
  handler.RenameFile("Memory/New.DAT");
  EXPECT_EQ(handler.FileName, "Memory/New.DAT");
  EXPECT_TRUE(handler.Exists());
  handler.DeleteFile();
  EXPECT_FALSE(handler.Exists());
  EXPECT_EQ(RaisedCode([&] { handler.DeleteFile(); }), 11010);
}

TEST(FileHandlerOpen, SetIsOpenOpensOrClosesOnlyOnAChange) {
  TFileHandler handler;
  handler.FileName = "Memory/Switched.DAT";
  handler.InMemory = true;
  EXPECT_EQ(RaisedCode([&] { handler.SetIsOpen(true); }), 11010) << "no such file yet";
  handler.CreateFile();
  // CreateFile has already left the handler open, so this call has nothing to change.
  handler.SetIsOpen(true);
  EXPECT_TRUE(handler.IsOpen());
  handler.SetIsOpen(false);
  EXPECT_FALSE(handler.IsOpen());
  handler.SetIsOpen(false);
  EXPECT_FALSE(handler.IsOpen());
  handler.SetIsOpen(true);
  EXPECT_TRUE(handler.IsOpen());
  // An in-memory file survives closing, as the reopening above shows, so the test has to remove
  // it.
  handler.CloseFile();
  handler.DeleteFile();
}

} // namespace
} // namespace novrix

namespace novrix {
namespace {

// The fault layer the tests of every layer above use: the rule's n-th matching call fails (or every one from it),
// the platform's errno reaches the raised error, calls of other kinds or files go through, and the file is whole
// again once the plan is cleared.
TEST(FileFaults, ThePlannedCallsFailWithTheirErrnoAndTheRestGoThrough) {
  // The rule's fields as plain values (a table of rules holding strings trips gcc 12's -O3 warnings).
  struct Rule {
    // Compared with the end of the file name without regard to case, so t.dat matches T.DAT. An
    // empty suffix fits any name.
    const char* suffix;
    testing::FaultOp op;
    // Counts from 1. With 0 the rule fails nothing but still counts the calls it matches.
    int nth;
    bool onward;
    int error;
  };
  // In the case "every write from the third", writes 1 and 2 pass and 3 and 4 raise 9218. The set
  // end passes although it goes through WriteAt too, because it is another kind of call.
  struct Case {
    const char* name;
    Rule rule;
    std::vector<std::uint16_t> codes; // of four writes, a read, a flush and a set end, in that order
  } cases[] = {
      {"second write", {"t.dat", testing::FaultOp::Write, 2, false, EIO}, {0, 9218, 0, 0, 0, 0, 0}},
      {"every write from the third", {".DAT", testing::FaultOp::Write, 3, true, ENOSPC}, {0, 0, 9218, 9218, 0, 0, 0}},
      {"another file", {"U.DAT", testing::FaultOp::Write, 1, true, EIO}, {0, 0, 0, 0, 0, 0, 0}},
      {"read", {"", testing::FaultOp::Read, 1, false, EIO}, {0, 0, 0, 0, 9217, 0, 0}},
      {"flush", {"", testing::FaultOp::Flush, 1, false, EIO}, {0, 0, 0, 0, 0, 9218, 0}},
      {"end of file", {"", testing::FaultOp::SetEnd, 1, false, ENOSPC}, {0, 0, 0, 0, 0, 0, 9218}},
      {"counting only", {"", testing::FaultOp::Write, 0, true, EIO}, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (bool inMemory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inMemory ? " in memory" : " on disk"));
      qv::testing::TestFolder folder;
      testing::ScopedFaultyFileList faulty;
      const std::size_t rule = faulty.plan.Add({c.rule.suffix, c.rule.op, c.rule.nth, c.rule.onward, c.rule.error});
      TFileHandler handler;
      handler.InMemory = inMemory;
      handler.FileName = inMemory ? std::string("T.DAT") : folder / "T.DAT";
      handler.CreateFile();
      std::vector<std::uint16_t> codes;
      std::vector<std::int32_t> osErrors;
      // Notes 0 for a call that passes and carries on after one that raises, so a plan yields
      // seven codes whatever fails.
      const auto run = [&](const std::function<void()>& call) {
        try {
          call();
          codes.push_back(0);
        } catch (const ENOVRIXEngineError& e) {
          codes.push_back(e.ErrorCode());
          osErrors.push_back(e.OSErrorCode());
          EXPECT_EQ(e.TableContext(), handler.FileName);
        }
      };
      // Each write names its own offset, so a failed one does not shift those after it.
      for (int i = 0; i < 4; ++i) run([&] { handler.WriteAt(i * 4, Bytes("abcd")); });
      std::byte buffer[4];
      run([&] { handler.ReadAt(0, buffer, true); });
      run([&] { handler.Flush(); });
      // Writing no bytes at 16 sets the end of the file there. It counts as SetEnd and not as
      // Write, which is why Seen stays at 4 for the write rules.
      run([&] { handler.WriteAt(16, {}); });
      EXPECT_EQ(codes, c.codes);
      for (std::int32_t error : osErrors) EXPECT_EQ(error, c.rule.error);
      EXPECT_EQ(faulty.plan.Failures(), static_cast<int>(osErrors.size()));
      // The rule for U.DAT matches none of these calls. The suffix is a plain pointer, and
      // string_view makes this compare the text, not the addresses.
      if (c.rule.op == testing::FaultOp::Write && std::string_view(c.rule.suffix) != "U.DAT") {
        EXPECT_EQ(faulty.plan.Seen(rule), 4);
      }
      faulty.plan.Clear();
      // Writes that failed may have left gaps, so all four blocks are written again: 4 * 4 bytes
      // give the size of 16.
      for (int i = 0; i < 4; ++i) handler.WriteAt(i * 4, Bytes("abcd"));
      handler.WriteAt(16, {});
      EXPECT_EQ(handler.GetSize(), 16);
      handler.CloseFile();
      // An in-memory file does not lie in the test folder, so it is deleted here before the next
      // case creates the same name.
      if (inMemory) handler.DeleteFile();
    }
  }
}

// A create that fails raises the error its errno maps to, and the next create goes through.
TEST(FileFaults, AFailedCreateRaisesTheErrorItsErrnoMapsTo) {
  qv::testing::TestFolder folder;
  testing::ScopedFaultyFileList faulty;
  faulty.plan.Add({".XWK", testing::FaultOp::Create, 1, false, ENOSPC});
  TFileHandler handler;
  handler.FileName = folder / "T.XWK";
  EXPECT_EQ(RaisedCode([&] { handler.CreateFile(); }), 11047);
  // A failed create must leave the handler closed, so that the same object can be used for the
  // next try.
  EXPECT_FALSE(handler.IsOpen());
  handler.CreateFile();
  EXPECT_TRUE(handler.IsOpen());
}

} // namespace
} // namespace novrix
