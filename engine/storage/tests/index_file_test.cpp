/*
 * Checks an index file from two sides: through the object's own calls and through the raw bytes of
 * the in-memory file behind it. A test usually adds indexes to the empty file made by SetUp, lets
 * AppendPages take and flush pages for one slot, and writes the header before it looks at header
 * bytes. The cursor's activeIndex picks the index whose pages are fetched; AppendPages leaves it
 * set, and later page calls depend on that. A fetched page is held until PutPage gives it back,
 * which the cache test uses to block eviction.
 */
#include <gtest/gtest.h>

#include "engine/errors/last_error.h"
#include "engine/storage/tests/index_file_fixture.h"
#include "platform/rtl/random.h"

namespace novrix {
namespace {

using testing::Field;
using testing::Index;
using testing::RaisedCode;

class IndexFile : public testing::IndexFileTest {
protected:
  // The fields are numbered 1 to 4 in this order, and the key definitions refer to them by number:
  // 4 makes a key of 5 bytes, 2 one of 9, and 3 is the BLOB that no key may use.
  void SetUp() override { Create({Field("Number", 1, 20), Field("When", 11), Field("Memo", 3), Field("Line", 6)}); }

  // Appends `count` pages to slot `slot`'s index (through its free chain, which is empty), written and released.
  std::vector<std::uint32_t> AppendPages(std::uint8_t slot, int count) {
    // The slot stays selected after the return, so a GetPage or Touch that follows works on the
    // same index.
    cursor.activeIndex = slot;
    std::vector<std::uint32_t> numbers;
    for (int i = 0; i < count; ++i) {
      TPage* page = nullptr;
      EXPECT_TRUE(index.GetNextFreePage(cursor, page));
      page->SetPageType(kPageLeaf);
      numbers.push_back(page->GetPageNumber());
      index.PutPage(page);
    }
    // The flag follows the slot, because pages of temporary indexes lie in another file than those
    // of permanent ones.
    index.FlushPageBuffers(index.GetHeader().Temporary(slot));
    return numbers;
  }

  // Marks the page while it is held, so the next flush has to write it although its content is the
  // same.
  void Touch(std::uint32_t n) {
    TPage* page = nullptr;
    ASSERT_TRUE(index.GetPage(cursor, n, page, false));
    page->SetModified();
    index.PutPage(page);
  }
};

// Without pages the file is just the 4096-byte header. Slots of 120 bytes start at byte 14, each
// with the length byte of its name, so slot 31 begins at 14 + 31 * 120 = 3734 and holds 11, the
// length of "Sys Deleted".
TEST_F(IndexFile, ANewFileIsItsHeaderWithTheSystemSlots) {
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[8], 5);
  EXPECT_EQ(index.GetHeader().NextEndingPage(), 1u);
  const TIndexDefinition deleted = index.GetIndexDefinition(kDeletedSlot);
  EXPECT_EQ(deleted.Name, "Sys Deleted");
  EXPECT_EQ(deleted.KeySize, 5);
  EXPECT_EQ(deleted.Compression, 0);
  const TIndexDefinition text = index.GetIndexDefinition(kTextSlot);
  EXPECT_EQ(text.Name, "Sys Text");
  EXPECT_EQ(text.KeySize, 68);
  EXPECT_EQ(text.Compression, 3);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[14 + 31 * 120]), 11) << "name length of slot 31 at +3734";

  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  EXPECT_EQ(AppendPages(1, 1), std::vector<std::uint32_t>{1});
  index.WriteHeader(false);
  EXPECT_EQ(FileBytes().size(), 8192u) << "page 1 lies at 4096";
  EXPECT_EQ(index.GetFileSize(), 8192);
}

TEST_F(IndexFile, RefusesOtherVersionsAndTooManyIndexes) {
  Patch(8, std::string(1, '\x04'));
  EXPECT_EQ(RaisedCode([&] { Reopen(); }), 0x2F03);
  // The version goes back to 5 so that the second open fails on the index count alone, here 33.
  Patch(8, std::string(1, '\x05'));
  Patch(13, std::string(1, '\x21'));
  EXPECT_EQ(RaisedCode([&] { Reopen(); }), 0x2301);
  EXPECT_FALSE(index.IsOpen());
}

TEST_F(IndexFile, EncryptedHeadersAndPagesAreScrambledOnDisk) {
  index.CloseFile();
  Create({Field("Number", 6)}, true);
  index.AddSecondaryIndex(Index("ByNumber", 5, {1}), false);
  AppendPages(1, 1);
  index.WriteHeader(false);
  const std::string bytes = FileBytes();
  // On disk the version byte and the type byte of page 1 must differ from their plain values;
  // after the reopen both the header and the page have to read back as written.
  EXPECT_NE(bytes[8], 5);
  EXPECT_NE(bytes[4096], kPageLeaf);
  Reopen();
  EXPECT_EQ(index.GetIndexDefinition(1).Name, "ByNumber");
  TPage* page = nullptr;
  ASSERT_TRUE(index.GetPage(cursor, 1, page, false));
  EXPECT_EQ(page->GetPageType(), kPageLeaf);
  index.PutPage(page);
}

TEST_F(IndexFile, PrimaryIndexDefinitionsAreChecked) {
  EXPECT_EQ(RaisedCode([&] { index.AddPrimaryIndex(Index("", 5, {3})); }), 0x3004) << "BLOB key field";
  EXPECT_EQ(GetErrorContext(5), "Primary");
  TIndexDefinition wide = Index("", 5, {1});
  // Only the count is raised to 17. The definition still carries the single field 1, so it is the
  // count itself that is refused.
  wide.KeyFieldCount = 17;
  EXPECT_EQ(RaisedCode([&] { index.AddPrimaryIndex(wide); }), 0x250F);
  index.AddPrimaryIndex(Index("", 5, {4}, false));
  EXPECT_EQ(index.GetIndexDefinition(0).Unique, 1) << "a primary index is unique";
  EXPECT_FALSE(index.GetNoPrimaryIndex());
  EXPECT_EQ(RaisedCode([&] { index.AddPrimaryIndex(Index("", 5, {4})); }), 0x2709);
  index.DeleteIndex(0, true);
  EXPECT_TRUE(index.GetNoPrimaryIndex());
  EXPECT_EQ(index.GetIndexDefinition(0).KeySize, 0);
  // Slot 0 is free again, so nothing is raised, but a definition without key fields leaves the
  // table marked as having no primary index.
  index.AddPrimaryIndex(Index("", 0));
  EXPECT_TRUE(index.GetNoPrimaryIndex()) << "no key fields: no primary index";
}

TEST_F(IndexFile, SecondaryIndexDefinitionsAreChecked) {
  struct Case {
    TIndexDefinition definition;
    std::uint16_t code;
  };
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  // Names are trimmed and compared without case: two blanks count as no name, and " byline "
  // collides with ByLine. A refused definition must not take up a slot, since the loop below needs
  // all of 2 to 30.
  for (const Case& c : {Case{Index("  ", 5, {4}), 0x271A}, Case{Index("1st", 5, {4}), 0x2726},
                        Case{Index(" byline ", 5, {4}), 0x272B}, Case{Index("ByMemo", 9, {3}), 0x3004}}) {
    EXPECT_EQ(RaisedCode([&] { index.AddSecondaryIndex(c.definition, false); }), c.code) << c.definition.Name;
  }
  for (int i = 2; i <= 30; ++i) index.AddSecondaryIndex(Index("I" + std::to_string(i), 5, {4}), false);
  EXPECT_EQ(RaisedCode([&] { index.AddSecondaryIndex(Index("Extra", 5, {4}), false); }), 0x250F);
  EXPECT_TRUE(index.IndexExists("i30"));
  EXPECT_FALSE(index.IndexExists("Extra"));
}

TEST_F(IndexFile, DeletingAnIndexShiftsTheLaterOnesDown) {
  for (int i = 1; i <= 30; ++i) index.AddSecondaryIndex(Index("I" + std::to_string(i), 5, {4}), false);
  index.DeleteIndex(5, true);
  EXPECT_EQ(index.GetIndexCount(), 29);
  // Slots 6 to 30 move one place down: slot 4 still holds I4, slot 5 now holds I6. An index number
  // kept from before the deletion is stale if it lay above 5.
  for (int slot = 1; slot <= 29; ++slot) {
    EXPECT_EQ(index.GetIndexDefinition(static_cast<std::uint8_t>(slot)).Name,
              "I" + std::to_string(slot < 5 ? slot : slot + 1));
  }
  EXPECT_EQ(index.GetIndexDefinition(30).Name, "I5") << "the deleted definition stays after the last";
  index.WriteHeader(false);
  Reopen();
  EXPECT_EQ(index.GetIndexDefinition(29).Name, "I30");
}

TEST_F(IndexFile, UpdatingAndClearingDefinitions) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  AppendPages(1, 1);
  index.SetRootPageNumber(1, 1);
  // The size 99 given here is ignored and the root page set above stays. This call does not
  // recompute the key size for the new field either.
  index.UpdateIndexDefinition(1, Index("ByNumber", 99, {1}, false));
  TIndexDefinition d = index.GetIndexDefinition(1);
  EXPECT_EQ(d.Name, "ByNumber");
  EXPECT_EQ(d.KeyFields[0], 1);
  EXPECT_EQ(index.GetKeyFields(1), d.KeyFields);
  EXPECT_EQ(d.KeySize, 5) << "only the name and the fields change";
  EXPECT_EQ(d.RootPage, 1u);
  // The new definition brings its own root page, 0, which replaces the old 1, while the slot's
  // free chain is kept.
  index.SetIndexDefinition(1, Index("ByWhen", 9, {2}));
  EXPECT_EQ(index.GetIndexDefinition(1).RootPage, 0u);
  EXPECT_EQ(index.GetIndexDefinition(1).NextFreePage, d.NextFreePage);
  TIndexFile::ClearIndexDefinition(d);
  EXPECT_TRUE(d.Name.empty());
  EXPECT_EQ(d.KeySize, 0);
  EXPECT_EQ(d.KeyFields[0], 0);
}

TEST_F(IndexFile, TemporaryIndexesNeverReachTheFile) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  const std::uint8_t temporary = index.AddSecondaryIndex(Index("Scratch", 5, {1}), true);
  EXPECT_EQ(temporary, 2);
  // Scratch is pushed from slot 2 to slot 3, so the number in `temporary` no longer refers to it
  // and the calls below use 3.
  const std::uint8_t permanent = index.AddSecondaryIndex(Index("ByWhen", 9, {2}), false);
  EXPECT_EQ(permanent, 2) << "a permanent index goes before the temporary ones";
  EXPECT_EQ(index.GetIndexDefinition(3).Name, "Scratch");
  // Temporary pages are numbered from 1 on their own: three of them move that end to 4, while the
  // end of the permanent file stays at 1.
  AppendPages(3, 3);
  EXPECT_EQ(index.GetNextEndingPageNumber(3), 4u);
  EXPECT_EQ(index.GetHeader().NextEndingPage(), 1u) << "temporary pages lie in their own file";
  index.WriteHeader(true);
  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes.size(), 4096u);
  // The count on disk leaves out the temporary index, and its slot 3 is written as 120 zero bytes.
  // The name in slot 2 is read one byte after the slot's start, behind the length byte.
  EXPECT_EQ(bytes[13], 2) << "index count on disk";
  EXPECT_EQ(std::string(bytes.data() + 14 + 2 * 120 + 1, 6), "ByWhen");
  EXPECT_EQ(bytes.substr(14 + 3 * 120, 120), std::string(120, '\0'));
  // Rereading the header keeps the temporary index in memory.
  index.ReadHeader();
  EXPECT_EQ(index.GetIndexCount(), 3);
  EXPECT_EQ(index.GetIndexDefinition(3).Name, "Scratch");
  // Another opener sees only the permanent indexes.
  TIndexFile other(table, data);
  other.FileName = kIndexName;
  other.InMemory = true;
  other.OpenFile();
  EXPECT_EQ(other.GetIndexCount(), 2);
  other.CloseFile();
  // Closing, unlike rereading, drops the temporary index.
  index.CloseFile();
  index.OpenFile();
  EXPECT_EQ(index.GetIndexCount(), 2);
}

TEST_F(IndexFile, ADeletedTemporaryIndexNeverReachesTheFileEither) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  const std::uint8_t temporary = index.AddSecondaryIndex(Index("Scratch", 5, {1}), true);
  AppendPages(temporary, 2);
  index.DeleteIndex(temporary, true);
  EXPECT_EQ(index.GetIndexDefinition(2).Name, "Scratch") << "kept after the last index in memory";
  // Scratch still sits in slot 2, past the lowered count, so the write has to blank that slot or
  // the name would end up on disk.
  index.WriteHeader(true);
  EXPECT_EQ(FileBytes().substr(14 + 2 * 120, 120), std::string(120, '\0'));
}

TEST_F(IndexFile, EachIndexKeepsFewPagesAndGrowsOnlyWhileNothingCanGo) {
  table.settings.CacheMemoryBudget = 0;
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  AppendPages(1, 6);
  index.AdjustPageBuffers();
  EXPECT_EQ(index.Cache().Count(1), 2u) << "16384 div 8192";
  std::vector<TPage*> held;
  // The pages are kept without PutPage. The first two use up the capacity of 2; for page 3 nothing
  // can be evicted, so the capacity grows to 6, and page 4 fits into that.
  for (std::uint32_t n = 1; n <= 4; ++n) {
    TPage* page = nullptr;
    ASSERT_TRUE(index.GetPage(cursor, n, page, false));
    held.push_back(page);
  }
  EXPECT_EQ(index.Cache().Count(1), 4u);
  EXPECT_EQ(index.Cache().Capacity(1), 6u) << "grown by 4 once nothing could be evicted";
  // Released pages can be evicted again. They go back in the order 1 to 4, so the two that survive
  // are the latest, 4 before 3.
  for (TPage* page : held) index.PutPage(page);
  index.AdjustPageBuffers();
  EXPECT_EQ(index.Cache().Count(1), 2u);
  EXPECT_EQ(index.Cache().ChainOrder(1), (std::vector<std::uint32_t>{4, 3}));
}

TEST_F(IndexFile, ConsecutiveModifiedPagesAreWrittenInOneWriteLowestFirst) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  // Room for 16 pages keeps the ten appended ones in memory, so no eviction writes a page before
  // the flush.
  table.settings.MaxTableIndexBufferSize = 16 * 8192;
  index.AdjustPageBuffers();
  AppendPages(1, 10);
  files.traffic.writeOffsets.clear();
  // Sorted, the modified pages are 5, 6, 7 and 9. Page 8 is clean and splits them into one write
  // of three pages at 5 * 4096 and one of a single page at 9 * 4096. The list of sizes is not
  // cleared, so only its last two entries are compared.
  for (std::uint32_t n : {9u, 6u, 5u, 7u}) Touch(n);
  EXPECT_TRUE(index.FlushPageBuffers(false));
  EXPECT_EQ(files.traffic.writeOffsets, (std::vector<std::int64_t>{5 * 4096, 9 * 4096}));
  EXPECT_EQ(files.traffic.writeSizes.back(), 4096u);
  EXPECT_EQ(files.traffic.writeSizes[files.traffic.writeSizes.size() - 2], 3u * 4096);
  EXPECT_FALSE(index.FlushPageBuffers(false));
}

TEST_F(IndexFile, ALongRunOfModifiedPagesIsWrittenInPiecesOfAtMost256KiB) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  table.settings.MaxTableIndexBufferSize = 200 * 8192;
  index.AdjustPageBuffers();
  const std::vector<std::uint32_t> pages = AppendPages(1, 150);
  for (std::uint32_t n : pages) Touch(n);
  files.traffic.writeOffsets.clear();
  files.traffic.writeSizes.clear();
  EXPECT_TRUE(index.FlushPageBuffers(false));
  const std::int64_t first = std::int64_t{pages.front()} * 4096;
  // 256 KiB are 64 pages of 4096 bytes, so 150 pages go out as 64, 64 and 22, each piece starting
  // where the one before ended.
  EXPECT_EQ(files.traffic.writeOffsets, (std::vector<std::int64_t>{first, first + 64 * 4096, first + 128 * 4096}));
  EXPECT_EQ(files.traffic.writeSizes, (std::vector<std::size_t>{64 * 4096, 64 * 4096, 22 * 4096}));
}

TEST_F(IndexFile, FreePagesAreReusedLastInFirstOutPerIndex) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  index.AddSecondaryIndex(Index("ByWhen", 9, {2}), false);
  AppendPages(1, 3);
  // Page 1 is freed first and page 3 after it, so the chain of slot 1 runs from 3 to 1. The page
  // is still held when it is put on the chain.
  for (std::uint32_t n : {1u, 3u}) {
    TPage* page = nullptr;
    ASSERT_TRUE(index.GetPage(cursor, n, page, false));
    index.SetNextFreePage(*page);
    index.PutPage(page);
  }
  EXPECT_EQ(index.GetHeader().NextFreePage(1), 3u);
  EXPECT_EQ(AppendPages(2, 1), std::vector<std::uint32_t>{4}) << "another index takes from the end";
  // 3 and 1 come off the chain; then it is empty and page 5 is added at the end, as 4 went to slot
  // 2. The header and five pages make 6 * 4096 bytes.
  EXPECT_EQ(AppendPages(1, 3), (std::vector<std::uint32_t>{3, 1, 5}));
  index.WriteHeader(false);
  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes.size(), 6u * 4096);
}

TEST_F(IndexFile, AFreePageIsWrittenEmptyKeepingTypeAndLeftLink) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  cursor.activeIndex = 1;
  TPage* page = nullptr;
  ASSERT_TRUE(index.GetNextFreePage(cursor, page));
  page->SetPageType(kPageLeaf);
  page->SetLeftPageNumber(7);
  int at = 0;
  page->InsertKeyEntry(reinterpret_cast<const std::uint8_t*>("\1\0\0\0\1"), at);
  index.SetNextFreePage(*page);
  index.PutPage(page);
  index.FlushPageBuffers(false);
  const std::string bytes = FileBytes();
  // Byte 0 keeps the type 2 and byte 3 the left link 7. The rest of these 13 bytes is zero, so
  // nothing is left of the key entry inserted before.
  EXPECT_EQ(bytes.substr(4096, 13), std::string("\x02\0\0\x07\0\0\0\0\0\0\0\0\0", 13));
}

TEST_F(IndexFile, PagesBeyondTheFileOrNumberedZeroAreCorrupt) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  AppendPages(1, 2);
  cursor.activeIndex = 1;
  TPage* page = nullptr;
  EXPECT_EQ(RaisedCode([&] { index.GetPage(cursor, 0, page, false); }), 0x2305);
  EXPECT_EQ(RaisedCode([&] { index.GetPage(cursor, 4, page, false); }), 0x2305);
  // The page at the file's end is new only when taken for use: a link to it is damage and adds no page.
  EXPECT_EQ(RaisedCode([&] { index.GetPage(cursor, 3, page, false); }), 0x2305);
  EXPECT_EQ(index.GetNextEndingPageNumber(1), 3u);
  Patch(4096 + 4096, std::string(1, '\x09'));
  // An undamaged copy of page 2 could still be cached, so the buffers are dropped to make the next
  // call read the patched type byte.
  index.FreePageBuffers(false);
  EXPECT_EQ(RaisedCode([&] { index.GetPage(cursor, 2, page, false); }), 0x2305) << "damaged type";
  EXPECT_EQ(index.Cache().Peek(1, 2), nullptr) << "a page that failed to decode is not kept";
}

TEST_F(IndexFile, AChangedTableAsksForARestartBeforeReading) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  AppendPages(1, 2);
  // With no buffers left, page 1 would have to come from the file. For a changed table GetPage
  // then returns false and leaves the pointer null instead of raising an error, and GetRootPage
  // passes this on through its restart flag, so callers have to look at both.
  index.FreePageBuffers(false);
  cursor.activeIndex = 1;
  cursor.tableChanged = true;
  TPage* page = nullptr;
  EXPECT_FALSE(index.GetPage(cursor, 1, page, false));
  EXPECT_EQ(page, nullptr);
  index.SetRootPageNumber(1, 1);
  bool restart = false;
  EXPECT_FALSE(index.GetRootPage(cursor, page, restart));
  EXPECT_TRUE(restart);
}

TEST_F(IndexFile, ReadLocksUseOneByteBelowTheTopAndTheWriteLockCoversThemAll) {
  std::uint16_t byte = 0;
  // The byte is drawn at random, so the lower limit of 1 is tried over many rounds.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(index.ReadLock(byte));
    EXPECT_GE(byte, 1);
    EXPECT_TRUE(index.ReadUnLock(byte));
  }
  TFileHandler other;
  other.FileName = kIndexName;
  other.InMemory = true;
  other.OpenFile();
  ASSERT_TRUE(index.WriteLock());
  // Byte n is locked at 0xFFFFFFFF - n, with n from 1 to 65535. Trying both ends through a second
  // handler shows that the write lock spans the range.
  EXPECT_FALSE(other.LockRegion(0xFFFFFFFFull - 1, 1, true));
  EXPECT_FALSE(other.LockRegion(0xFFFFFFFFull - 65535, 1, true));
  EXPECT_TRUE(index.WriteUnLock());
  EXPECT_TRUE(other.LockRegion(0xFFFFFFFFull - 1, 1, true));
}

TEST_F(IndexFile, EveryFileDrawsItsReadLockBytesFromTheOneProcessGenerator) {
  TFileHandler otherFile;
  otherFile.FileName = "Memory/Other.IDX";
  otherFile.InMemory = true;
  otherFile.CreateFile();
  TFileAccessLocks other(otherFile);
  // The same seed is set twice, once to note the first six numbers and once for the locks. The two
  // files lock in turn, so the draws match the list only if both take from one generator and
  // nothing else draws in between. A draw of 0 is raised to 1, hence the max.
  qv::SetRandSeed(5);
  std::vector<std::uint16_t> expected;
  for (int i = 0; i < 6; ++i) {
    expected.push_back(static_cast<std::uint16_t>(std::max<std::uint32_t>(qv::Random(65536), 1)));
  }
  qv::SetRandSeed(5);
  std::vector<std::uint16_t> drawn;
  for (int i = 0; i < 3; ++i) {
    std::uint16_t byte = 0;
    ASSERT_TRUE(index.ReadLock(byte));
    drawn.push_back(byte);
    ASSERT_TRUE(other.ReadLock(table.settings, byte));
    drawn.push_back(byte);
  }
  EXPECT_EQ(drawn, expected);
}

TEST_F(IndexFile, EmptyingKeepsDefinitionsAndResetsPages) {
  index.AddSecondaryIndex(Index("ByLine", 5, {4}), false);
  AppendPages(1, 3);
  index.SetRootPageNumber(1, 2);
  index.SetActualRecordCount(7);
  // Clearing resets the root page and the record count; the write then cuts the file back to its
  // header, so the next page is number 1 again.
  index.ClearHeader();
  index.WriteHeader(false);
  EXPECT_EQ(FileBytes().size(), 4096u);
  EXPECT_EQ(index.GetRootPageNumber(1), 0u);
  EXPECT_EQ(index.GetActualRecordCount(), 0u);
  EXPECT_EQ(index.GetIndexDefinition(1).Name, "ByLine");
  EXPECT_EQ(AppendPages(1, 1), std::vector<std::uint32_t>{1});
}

} // namespace
} // namespace novrix
