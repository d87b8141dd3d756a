#include "engine/storage/file_handler.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(RaisedCode([&] { handler.Read(buffer, true); }), 9217);
}

TEST(FileHandlerWrite, ShortWritesAndClosedHandlersRaiseTheWriteError) {
  testing::ScopedCountingFileList scoped;
  TFileHandler handler;
  handler.FileName = "Memory/W.DAT";
  handler.InMemory = true;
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
  handler.SetIsOpen(true);
  EXPECT_TRUE(handler.IsOpen());
  handler.SetIsOpen(false);
  EXPECT_FALSE(handler.IsOpen());
  handler.SetIsOpen(false);
  EXPECT_FALSE(handler.IsOpen());
  handler.SetIsOpen(true);
  EXPECT_TRUE(handler.IsOpen());
  handler.CloseFile();
  handler.DeleteFile();
}

} // namespace
} // namespace novrix
