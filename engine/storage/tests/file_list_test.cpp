#include "engine/storage/file_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/storage/file_handler.h"
#include "engine/storage/testing/storage_doubles.h"
#include "platform/os/os_files.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::Bytes;
using testing::RaisedCode;

std::string ReadAll(TAbstractFile& file, std::int32_t handle) {
  std::string text(static_cast<std::size_t>(file.GetFileSize()), '\0');
  file.Seek(handle, OSSeekOrigin::Begin, 0);
  file.Read(handle, {reinterpret_cast<std::byte*>(text.data()), text.size()});
  return text;
}

TEST(FileListHandles, AreNumberedFromOneAndNeverReused) {
  TFileList list;
  TAbstractFile* file = nullptr;
  ASSERT_EQ(list.CreateFile("Memory/T.DAT", true, false, file), 1);
  list.CloseFile(file, true, 1);
  TOpenedFile a, b, c;
  EXPECT_EQ(list.OpenFile("Memory/T.DAT", true, false, false, a), 2);
  EXPECT_EQ(list.OpenFile("Memory/T.DAT", true, false, false, b), 3);
  EXPECT_EQ(a.File, b.File);
  EXPECT_EQ(list.CloseFile(a.File, true, 2), 0);
  EXPECT_EQ(list.OpenFile("Memory/T.DAT", true, false, false, c), 4);
}

TEST(FileListNames, MatchIgnoringCaseAndSurroundingBlanks) {
  qv::testing::TestFolder folder;
  qv::testing::WriteFile(folder / "Calls.DAT", "x");
  TFileList list;
  TOpenedFile first, second;
  ASSERT_EQ(list.OpenFile(folder / "Calls.DAT", false, false, false, first), 1);
  EXPECT_EQ(list.OpenFile(folder / "CALLS.dat ", false, false, false, second), 2);
  EXPECT_EQ(first.File, second.File);
  EXPECT_TRUE(list.FileExists(" " + folder / "calls.dat", false));
}

TEST(FileListSharing, RefusesWhatConflictsWithOpenHandles) {
  qv::testing::TestFolder folder;
  const std::string name = folder / "T.DAT";
  qv::testing::WriteFile(name, "x");
  TFileList list;
  TOpenedFile shared, other;
  TAbstractFile* created = nullptr;
  ASSERT_EQ(list.OpenFile(name, false, false, false, shared), 1);
  EXPECT_EQ(list.OpenFile(name, false, true, false, other), -11013);
  EXPECT_EQ(list.CreateFile(name, false, false, created), -11013);
  EXPECT_EQ(list.RenameFile(name, false, folder / "U.DAT"), -11013);
  EXPECT_EQ(list.DeleteFile(name, false), -11013);
  list.CloseFile(shared.File, false, 1);

  TOpenedFile exclusive;
  ASSERT_GT(list.OpenFile(name, false, true, false, exclusive), 0);
  EXPECT_EQ(list.OpenFile(name, false, false, false, other), -11013);
}

TEST(FileListLifetime, InMemoryFilesOutliveTheirLastCloseAndDiskFilesLeave) {
  TFileList list;
  TAbstractFile* file = nullptr;
  std::int32_t handle = list.CreateFile("Memory/Keep.DAT", true, true, file);
  ASSERT_EQ(file->Write(handle, Bytes("kept bytes")), 10);
  list.CloseFile(file, true, handle);
  EXPECT_TRUE(list.FileExists("Memory/Keep.DAT", true));
  TOpenedFile again;
  handle = list.OpenFile("memory/keep.dat", true, false, false, again);
  EXPECT_EQ(ReadAll(*again.File, handle), "kept bytes");
  list.CloseFile(again.File, true, handle);
  EXPECT_EQ(list.DeleteFile("Memory/Keep.DAT", true), 0);
  EXPECT_FALSE(list.FileExists("Memory/Keep.DAT", true));

  qv::testing::TestFolder folder;
  const std::string name = folder / "D.DAT";
  ASSERT_GT(list.CreateFile(name, false, false, file), 0);
  list.CloseFile(file, false, 1);
  EXPECT_TRUE(list.FileExists(name, false));
  ASSERT_EQ(std::remove(name.c_str()), 0);
  EXPECT_FALSE(list.FileExists(name, false)) << "a closed disk file is asked of the disk, not the list";
}

TEST(FileListLifetime, UnknownInMemoryNamesReportNoSuchFile) {
  TFileList list;
  TOpenedFile opened;
  EXPECT_EQ(list.OpenFile("Memory/None.DAT", true, false, false, opened), -11010);
  EXPECT_EQ(list.RenameFile("Memory/None.DAT", true, "Memory/Other.DAT"), -11010);
  EXPECT_EQ(list.DeleteFile("Memory/None.DAT", true), -11010);
  EXPECT_EQ(list.CloseFile(nullptr, true, 1), -11010);
}

TEST(MemoryFileLocks, ConflictOnOverlapWhicheverHandleAsks) {
  TMemoryFile file("Memory/L.DAT");
  EXPECT_TRUE(file.Lock(0xFFFFFFFE, 1));
  EXPECT_TRUE(file.Lock(0xFFFFFFFF, 1));
  EXPECT_FALSE(file.Lock(0xFFFFFFFF, 1));
  EXPECT_FALSE(file.Lock(0xFFFFFF00, 0x200)) << "overlaps both";
  EXPECT_FALSE(file.Unlock(0xFFFFFFFF, 2)) << "no lock of that length";
  EXPECT_TRUE(file.Unlock(0xFFFFFFFF, 1));
  EXPECT_TRUE(file.Lock(0xFFFFFFFF, 1));
  EXPECT_FALSE(file.Lock(0, 0));
}

// The locks of an in-memory file go with its last handle, as a process's locks go when it closes a disk file: a
// table closed with a lock left (a cursor freed in the middle of a change) does not stay locked for the next opener.
TEST(MemoryFileLocks, TheLastCloseDropsTheLocks) {
  TMemoryFile file("Memory/C.DAT");
  const std::int32_t first = file.CreateNew();
  const std::int32_t second = file.Open();
  ASSERT_TRUE(file.Lock(100, 1));
  file.Close(first);
  EXPECT_FALSE(file.Lock(100, 1)) << "a handle is still open";
  file.Close(second);
  const std::int32_t again = file.Open();
  EXPECT_TRUE(file.Lock(100, 1));
  file.Close(again);
}

TEST(MemoryFileTransfers, ZeroLengthWriteSetsTheEndAndReadsStopThere) {
  TMemoryFile file("Memory/W.DAT");
  std::int32_t h = file.CreateNew();
  ASSERT_EQ(file.Write(h, Bytes(std::string(500, 'a'))), 500);
  file.Seek(h, OSSeekOrigin::Begin, 100);
  EXPECT_EQ(file.Write(h, {}), 0);
  EXPECT_EQ(file.GetFileSize(), 100);
  std::byte buffer[50];
  file.Seek(h, OSSeekOrigin::Begin, 90);
  EXPECT_EQ(file.Read(h, buffer), 10);
  // Growing again past a cut end shows zeros, not the old bytes.
  file.Seek(h, OSSeekOrigin::Begin, 200);
  file.Write(h, {});
  std::string text = ReadAll(file, h);
  EXPECT_EQ(text, std::string(100, 'a') + std::string(100, '\0'));
  EXPECT_EQ(file.Read(99, buffer), 0) << "unknown handle";
}


// The room grows many times over a file written piece by piece, from a few bytes to megabytes (the first block by
// realloc, then block after block): every step keeps the bytes before it, a write past the end leaves zeros in the
// gap, a cut end reads as zeros when the file grows past it again, and a new file starts empty.
TEST(MemoryFileTransfers, AFileGrownPieceByPieceReadsBackAsAModelOfItsWrites) {
  struct TStep {
    std::int64_t Offset; // -1: at the end
    std::size_t Length;  // 0: a zero-length write, which sets the end at Offset
  };
  const std::vector<TStep> steps = {
      {0, 100},        {-1, 3'000},      {-1, 5'000},   {20'000, 10},      {50, 2'000},  {-1, 200'000},
      {-1, 70'000},    {100'000, 0},     {-1, 1'000},   {400'000, 300'000}, {1'000, 999}, {-1, 1'500'000},
      {2'500'000, 0},  {3'000'000, 100}, {-1, 650'000}, {7, 65'536},
  };
  TMemoryFile file("Memory/G.DAT");
  for (int round = 0; round < 2; ++round) {
    const std::int32_t h = file.CreateNew();
    std::string model;
    char fill = static_cast<char>('a' + round);
    for (const TStep& step : steps) {
      const std::size_t at = step.Offset < 0 ? model.size() : static_cast<std::size_t>(step.Offset);
      std::string bytes(step.Length, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(fill + i % 13);
      fill = static_cast<char>(fill + 1);
      if (step.Length == 0) {
        model.resize(at, '\0');
      } else {
        if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
        model.replace(at, bytes.size(), bytes);
      }
      file.Seek(h, OSSeekOrigin::Begin, static_cast<std::int64_t>(at));
      ASSERT_EQ(file.Write(h, Bytes(bytes)), static_cast<std::int64_t>(bytes.size()));
      ASSERT_EQ(file.GetFileSize(), static_cast<std::int64_t>(model.size()));
      const auto buffer = file.CopyContents();
      ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()), model)
          << "round " << round << ", after the write at " << at;
    }
    EXPECT_EQ(ReadAll(file, h), model);
    file.Close(h);
  }
}
// Transfers that cross the edges of the file's blocks move the bytes of both sides; a cut end gives back the blocks
// wholly past it and keeps the one it falls in, whose stale bytes read as zero once the file grows past them; whole
// blocks given back wait in the process's pool, up to its bound, and the next file takes them; a small file holds
// no whole block.
TEST(MemoryFileTransfers, TransfersCrossBlockEdgesAndACutEndGivesItsBlocksBack) {
  constexpr std::int64_t kBlock = TMemoryFile::kBlockBytes;
  constexpr std::size_t kPooled = TMemoryFile::kPooledBlocks;
  {
    // A file larger than the pool takes every block waiting there; dropped, it leaves the pool full.
    TMemoryFile filler("Memory/F.DAT");
    const std::int32_t f = filler.CreateNew();
    filler.Seek(f, OSSeekOrigin::Begin, static_cast<std::int64_t>(kPooled + 2) * kBlock);
    ASSERT_EQ(filler.Write(f, Bytes("end")), 3);
    EXPECT_EQ(TMemoryFile::PooledBlocks(), 0u);
    filler.Close(f);
  }
  EXPECT_EQ(TMemoryFile::PooledBlocks(), kPooled);

  TMemoryFile file("Memory/B.DAT");
  const std::int32_t h = file.CreateNew();
  std::string model(static_cast<std::size_t>(5 * kBlock + 123), '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('A' + i % 53 + i / 65536);
  ASSERT_EQ(file.Write(h, Bytes(model)), static_cast<std::int64_t>(model.size()));
  EXPECT_EQ(file.RoomBytes(), static_cast<std::size_t>(6 * kBlock));
  EXPECT_EQ(TMemoryFile::PooledBlocks(), kPooled - 6) << "every block comes from the pool";

  struct TTransfer {
    std::int64_t Offset;
    std::int64_t Length;
  };
  // Writes over edges, then reads over edges (the last one runs past the end of the file and stops there).
  const std::vector<TTransfer> writes = {{kBlock - 3, 7}, {4 * kBlock - 1, kBlock + 2}, {2 * kBlock, kBlock}};
  char fill = 'a';
  for (const TTransfer& w : writes) {
    const std::string bytes(static_cast<std::size_t>(w.Length), fill++);
    model.replace(static_cast<std::size_t>(w.Offset), bytes.size(), bytes);
    file.Seek(h, OSSeekOrigin::Begin, w.Offset);
    ASSERT_EQ(file.Write(h, Bytes(bytes)), w.Length);
  }
  const std::vector<TTransfer> reads = {
      {kBlock - 1, 2}, {kBlock - 10, kBlock + 20}, {0, 5 * kBlock + 123}, {3 * kBlock + 5, 2 * kBlock},
      {5 * kBlock + 100, 100}};
  for (const TTransfer& r : reads) {
    std::string got(static_cast<std::size_t>(r.Length), '?');
    file.Seek(h, OSSeekOrigin::Begin, r.Offset);
    const std::int64_t count = file.Read(h, {reinterpret_cast<std::byte*>(got.data()), got.size()});
    const std::string want = model.substr(static_cast<std::size_t>(r.Offset), static_cast<std::size_t>(r.Length));
    ASSERT_EQ(count, static_cast<std::int64_t>(want.size())) << "read at " << r.Offset;
    EXPECT_EQ(got.substr(0, want.size()), want) << "read at " << r.Offset;
  }

  // Cut inside the second block: the first two blocks stay, the rest go.
  file.Seek(h, OSSeekOrigin::Begin, kBlock + 10);
  ASSERT_EQ(file.Write(h, {}), 0);
  EXPECT_EQ(file.RoomBytes(), static_cast<std::size_t>(2 * kBlock));
  EXPECT_EQ(TMemoryFile::PooledBlocks(), kPooled - 2);
  model.resize(static_cast<std::size_t>(kBlock + 10));
  // Grown again past the cut, with a write and with an end set beyond it: zeros up to the new bytes.
  file.Seek(h, OSSeekOrigin::Begin, 3 * kBlock);
  ASSERT_EQ(file.Write(h, Bytes("tail")), 4);
  model.resize(static_cast<std::size_t>(3 * kBlock), '\0');
  model += "tail";
  file.Seek(h, OSSeekOrigin::Begin, 4 * kBlock + 1);
  ASSERT_EQ(file.Write(h, {}), 0);
  model.resize(static_cast<std::size_t>(4 * kBlock + 1), '\0');
  const auto contents = file.CopyContents();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()), model);
  EXPECT_EQ(ReadAll(file, h), model);
  file.Close(h);

  // A small file's room grows in steps of 4096, not by whole blocks; a new file holds none.
  const std::int32_t again = file.CreateNew();
  EXPECT_EQ(file.RoomBytes(), 0u);
  EXPECT_EQ(TMemoryFile::PooledBlocks(), kPooled);
  ASSERT_EQ(file.Write(again, Bytes(std::string(5'000, 's'))), 5'000);
  EXPECT_EQ(file.RoomBytes(), 8'192u);
  EXPECT_EQ(ReadAll(file, again), std::string(5'000, 's'));
  file.Close(again);
  TMemoryFile::ReleasePooledBlocks();
  EXPECT_EQ(TMemoryFile::PooledBlocks(), 0u);
}

TEST(PhysicalFiles, ReadOnlyFilesOpenWithTheReadOnlyFlagAndRefuseWrites) {
  qv::testing::TestFolder folder;
  const std::string name = folder / "R.DAT";
  qv::testing::WriteFile(name, "data");
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TFileList list;
  TOpenedFile opened;
  std::int32_t handle = list.OpenFile(name, false, false, false, opened);
  ASSERT_GT(handle, 0);
  EXPECT_TRUE(opened.ReadOnly);
  EXPECT_TRUE(opened.ReadOnlyAttribute);
  EXPECT_LT(opened.File->Write(handle, Bytes("x")), 1);
  list.CloseFile(opened.File, false, handle);
}

// Another process's exclusive hold refuses a writable file outright: the handle is never a reading one got in the
// moment after the holder let go, with which its writer could not write (a table's journal failing its next entry).
// Here another descriptor of this process takes and drops the exclusive hold without a pause.
TEST(PhysicalFiles, AWritableFileHeldByAnotherIsRefusedNotOpenedForReading) {
  qv::testing::TestFolder folder;
  const std::string name = folder / "J.JNL";
  qv::testing::WriteFile(name, "journal");
  std::atomic<bool> stop{false};
  std::atomic<int> holds{0};
  std::thread holder([&] {
    while (!stop.load()) {
      const qv::OSHandle held = qv::OSFileOpen(name, qv::kOSShareExclusive | qv::kOSAccessReadWrite, false);
      if (held == qv::kInvalidOSHandle) continue;
      holds.fetch_add(1);
      qv::OSFileClose(held);
    }
  });
  TFileList list;
  int refused = 0;
  int readOnly = 0;
  for (int tries = 0; tries < 20'000 && (refused < 2'000 || holds.load() < 2'000); ++tries) {
    TOpenedFile opened;
    const std::int32_t handle = list.OpenFile(name, false, false, false, opened);
    if (handle < 0) {
      EXPECT_EQ(handle, -11013);
      ++refused;
      continue;
    }
    if (opened.ReadOnly) ++readOnly;
    list.CloseFile(opened.File, false, handle);
  }
  stop.store(true);
  holder.join();
  EXPECT_EQ(readOnly, 0) << refused << " refusals";
  EXPECT_GT(refused, 0);
}

TEST(FileCopies, CopyWholeFilesAndCutTheDestinationToTheSourceSize) {
  TFileList list;
  TAbstractFile* source = nullptr;
  std::int32_t sh = list.CreateFile("Memory/Src.DAT", true, false, source);
  std::string contents(150000, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  ASSERT_EQ(source->Write(sh, Bytes(contents)), 150000);

  std::vector<int> reported;
  ASSERT_EQ(list.CopyToFile(source, sh, true, "Memory/Copy.DAT", [&](int p) { reported.push_back(p); }, 10), 0);
  EXPECT_EQ(reported, (std::vector<int>{43, 87, 100}));
  TOpenedFile copy;
  std::int32_t ch = list.OpenFile("Memory/Copy.DAT", true, false, false, copy);
  EXPECT_EQ(ReadAll(*copy.File, ch), contents);

  TAbstractFile* longer = nullptr;
  std::int32_t lh = list.CreateFile("Memory/Long.DAT", true, false, longer);
  longer->Write(lh, Bytes(std::string(200000, 'z')));
  source->Seek(sh, OSSeekOrigin::Begin, 0);
  source->Write(sh, Bytes("short"));
  source->Write(sh, {});
  list.CloseFile(source, true, sh);
  ASSERT_EQ(list.CopyFromFile(longer, lh, true, "Memory/Src.DAT"), 0);
  EXPECT_EQ(ReadAll(*longer, lh), "short");
}

TEST(FileCopies, ReportFailedReadsAndShortWritesAsErrors) {
  testing::ScopedCountingFileList scoped;
  TFileList& list = scoped.List();
  TAbstractFile* source = nullptr;
  std::int32_t sh = list.CreateFile("Memory/S.DAT", true, false, source);
  source->Write(sh, Bytes("some bytes to copy"));
  scoped.traffic.shortWrites = true;
  EXPECT_EQ(list.CopyToFile(source, sh, true, "Memory/D.DAT"), -9218);
  scoped.traffic.shortWrites = false;
  scoped.traffic.failReads = true;
  EXPECT_EQ(list.CopyToFile(source, sh, true, "Memory/E.DAT"), -9217);
  scoped.traffic.failReads = false;
  EXPECT_TRUE(list.FileExists("Memory/E.DAT", true)) << "the copy's own handle was closed";
  EXPECT_EQ(list.DeleteFile("Memory/E.DAT", true), 0);
}

TEST(FileListNames, ListInMemoryFilesByMask) {
  TFileList list;
  for (const char* name : {"Memory/Calls.DAT", "Memory/Calls.IDX", "Memory/Book.DAT"}) {
    TAbstractFile* file = nullptr;
    list.CloseFile(file, true, list.CreateFile(name, true, false, file));
  }
  std::vector<String> names;
  list.GetFileNames(true, "Memory/*.dat", false, names);
  EXPECT_EQ(names, (std::vector<String>{"Calls", "Book"}));
  list.GetFileNames(true, "Memory/Calls.*", true, names);
  EXPECT_EQ(names, (std::vector<String>{"Calls.DAT", "Calls.IDX"}));
}

TEST(FileHandlerThreads, SeekAndReadUnderTheHandlerLockFromTwoThreads) {
  qv::testing::TestFolder folder;
  const std::string name = folder / "Shared.DAT";
  std::string contents(4096, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i / 16);
  qv::testing::WriteFile(name, contents);
  std::atomic<int> mismatches{0};
  auto reader = [&](std::size_t start) {
    TFileHandler handler;
    handler.FileName = name;
    handler.OpenFile();
    std::byte block[16];
    for (int round = 0; round < 2000; ++round) {
      std::size_t offset = (start + static_cast<std::size_t>(round) * 2) % 256 * 16;
      TFileHandlerLock lock(handler);
      handler.Seek(static_cast<std::int64_t>(offset), OSSeekOrigin::Begin);
      handler.Read(block, false);
      if (static_cast<unsigned char>(block[0]) != offset / 16) ++mismatches;
    }
  };
  std::thread a(reader, 0), b(reader, 1);
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace novrix
