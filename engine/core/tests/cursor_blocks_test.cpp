#include <cstring>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"

namespace novrix {
namespace {

using testing::CursorFixture;

class Blocks : public CursorFixture {
protected:
  // Numbers 1 .. n (primary key), named "n1", "n2", ...
  TDataCursor& Numbers(std::int32_t n) {
    Create("NUMBERS", PhoneSpec(20, false, false, 0));
    TDataCursor& cursor = Open("NUMBERS");
    TRecordLoader loader(cursor);
    for (std::int32_t k = 1; k <= n; ++k) loader.Load(Record(cursor, {&k, ("n" + std::to_string(k)).c_str()}));
    cursor.SetToBegin();
    return cursor;
  }

  static std::int32_t NumberIn(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> value(256, 0);
    bool isNull = true;
    cursor.GetField(1, record, value, isNull);
    std::int32_t number = 0;
    std::memcpy(&number, value.data(), 4);
    return isNull ? 0 : number;
  }

  // The numbers of the first `count` slots of a record area.
  static std::vector<std::int32_t> Numbers(TDataCursor& cursor, std::span<const std::uint8_t> area, int count) {
    std::vector<std::int32_t> numbers;
    for (int slot = 0; slot < count; ++slot) numbers.push_back(NumberIn(cursor, area.subspan(slot * cursor.RecordSize(), cursor.RecordSize())));
    return numbers;
  }
};

TEST_F(Blocks, ARecordBlockStopsAtTheEndWithTheRecordsItRead) {
  TDataCursor& cursor = Numbers(5);
  const std::size_t size = cursor.RecordSize();
  std::vector<std::uint8_t> area(10 * size, 0xAA);
  std::int32_t count = 2;
  ASSERT_EQ(cursor.ReadRecordBlock(count, area), 0);
  EXPECT_EQ(Numbers(cursor, area, 2), (std::vector<std::int32_t>{1, 2})) << "right after SetToBegin: the first record";
  std::fill(area.begin(), area.end(), 0xAA);
  count = 10;
  EXPECT_EQ(cursor.ReadRecordBlock(count, area), NOVRIX_EOF);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Numbers(cursor, area, 3), (std::vector<std::int32_t>{3, 4, 5}));
  EXPECT_TRUE(std::all_of(area.begin() + 3 * size, area.begin() + 4 * size, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(area[4 * size], 0xAA) << "the slots after the cleared one are left alone";
  std::vector<std::uint8_t> small(size);
  count = 2;
  EXPECT_THROW(cursor.ReadRecordBlock(count, small), ENOVRIXEngineError);
}

TEST_F(Blocks, TheBlockFamilyFillsRecordsAndBookmarks) {
  TDataCursor& cursor = Numbers(5);
  const std::size_t size = cursor.RecordSize(), mark = cursor.GetBookmarkSize();
  std::vector<std::uint8_t> records(8 * size), bookmarks(8 * mark);
  const struct {
    const char* name;
    std::function<std::uint16_t(std::int32_t&)> read;
    std::int32_t count;
    std::uint16_t status;
    std::vector<std::int32_t> numbers;
  } steps[] = {
      {"first", [&](std::int32_t& n) { return cursor.ReadFirstRecordBlock(n, records, bookmarks); }, 2, 0, {1, 2}},
      {"next", [&](std::int32_t& n) { return cursor.ReadNextRecordBlock(n, records, bookmarks); }, 2, 0, {3, 4}},
      {"prior", [&](std::int32_t& n) { return cursor.ReadPriorRecordBlock(n, records, bookmarks); }, 3, 0, {1, 2, 3}},
      {"last", [&](std::int32_t& n) { return cursor.ReadLastRecordBlock(n, records, bookmarks); }, 8, NOVRIX_BOF,
       {1, 2, 3, 4, 5}},
      {"absolute", [&](std::int32_t& n) { return cursor.ReadAbsoluteRecordBlock(4, n, records, bookmarks); }, 2, 0,
       {4, 5}},
      {"absolute low", [&](std::int32_t& n) { return cursor.ReadAbsoluteRecordBlock(1, n, records, bookmarks); }, 2,
       0, {1, 2}},
  };
  for (const auto& step : steps) {
    std::fill(records.begin(), records.end(), 0);
    std::int32_t count = step.count;
    EXPECT_EQ(step.read(count), step.status) << step.name;
    ASSERT_EQ(count, static_cast<std::int32_t>(step.numbers.size())) << step.name;
    EXPECT_EQ(Numbers(cursor, records, count), step.numbers) << step.name;
    // Each bookmark finds its record.
    for (std::int32_t slot = 0; slot < count; ++slot) {
      ASSERT_TRUE(cursor.SetToBookmark(std::span(bookmarks).subspan(slot * mark, mark), false, false));
      EXPECT_EQ(NumberIn(cursor, cursor.CurrentRecordBytes()), step.numbers[static_cast<std::size_t>(slot)]);
    }
  }

  // From the record after a bookmark, going back to it afterwards; a bookmark of no record reads nothing.
  cursor.SetToRecordNumber(2);
  const std::vector<std::uint8_t> second = cursor.GetBookmark();
  std::int32_t count = 2;
  EXPECT_EQ(cursor.ReadBookmarkRecordBlock(1, second, true, count, bookmarks, records), 0);
  EXPECT_EQ(Numbers(cursor, records, 2), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(NumberIn(cursor, cursor.CurrentRecordBytes()), 2);
  const std::int32_t missing = 99;
  std::vector<std::uint8_t> nowhere(mark, 0);
  cursor.GetKeyValues(Record(cursor, {&missing, "x"}), nowhere);
  count = 2;
  EXPECT_EQ(cursor.ReadBookmarkRecordBlock(1, nowhere, false, count, bookmarks, records), NOVRIX_EOF);
  EXPECT_EQ(count, 0);
}

TEST_F(Blocks, ARefreshedBlockMarksARecordDeletedMeanwhile) {
  TDataCursor& cursor = Numbers(4);
  const std::size_t size = cursor.RecordSize(), mark = cursor.GetBookmarkSize();
  std::vector<std::uint8_t> records(3 * size), bookmarks(3 * mark);
  std::int32_t count = 3;
  ASSERT_EQ(cursor.ReadFirstRecordBlock(count, records, bookmarks), 0);
  TDataCursor& other = Open("NUMBERS");
  TRecordLoader(other).Unload(2);
  std::fill(records.begin(), records.end(), 0xAA);
  EXPECT_EQ(cursor.RefreshRecordBlock(3, records, bookmarks), 0);
  EXPECT_EQ(records[0], 0);
  EXPECT_EQ(NumberIn(cursor, std::span(records).first(size)), 1);
  EXPECT_EQ(records[size], 1) << "not found";
  EXPECT_EQ(GetLE<std::uint32_t>(records, size + 1), NOVRIX_KEYORRECDELETED);
  EXPECT_EQ(records[2 * size], 0);
  EXPECT_EQ(NumberIn(cursor, std::span(records).subspan(2 * size, size)), 3) << "the block goes on";
}

TEST_F(Blocks, ReadAheadCountsFollowRunsOfRecordsInTheCursorsOrder) {
  TDataCursor& cursor = Numbers(30);
  const std::int32_t block = cursor.GetBlobBlockBufferSize();
  EXPECT_EQ(cursor.GetNumReadAheadBlocks(0), 0);
  EXPECT_EQ(cursor.GetNumReadAheadBlocks(block), 1);
  EXPECT_EQ(cursor.GetNumReadAheadBlocks(block + 1), 2);

  // Index order: the primary key runs with the record numbers.
  ASSERT_TRUE(cursor.SetToRecordNumber(3));
  EXPECT_EQ(cursor.GetNumReadAheadRecords(5, 1), 5);
  EXPECT_EQ(cursor.GetNumReadAheadRecords(5, 2), 3) << "records 3, 2 and 1";
  EXPECT_EQ(cursor.GetNumReadAheadRecords(1, 1), 1);
  // Physical order: runs of visible records.
  TRecordLoader(cursor).Unload(6);
  cursor.SetIndexPos(kNoIndexPos);
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  EXPECT_EQ(cursor.GetNumReadAheadRecords(10, 1), 4) << "records 2 to 5";
  EXPECT_EQ(cursor.GetNumReadAheadRecords(10, 2), 2);
}

TEST_F(Blocks, TheRecordCacheReadsARunOfRecordsInOneRead) {
  // In-memory files count the reads a disk file would make.
  testing::ScopedCountingFileList counting;
  TDataTable* table = nullptr;
  ASSERT_EQ(directory->CreateDataTable("NUMBERS", testing::TableFactory::Layout(PhoneSpec(20, false, false, 0)), true,
                                       false, table),
            0);
  table->FlushBuffers(false, true, true, true, false);
  ASSERT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
  const auto open = [&] {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("NUMBERS");
    cursor->SetInMemory(true);
    cursor->OpenCursor(false);
    return cursor;
  };
  {
    auto loader = open();
    TRecordLoader records(*loader);
    for (std::int32_t k = 1; k <= 40; ++k) records.Load(Record(*loader, {&k, "n"}));
  }
  auto cursor = open();
  cursor->SetIndexPos(kNoIndexPos);
  cursor->Table()->FreeBuffers(true, false);
  counting.traffic.reads = 0;
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  cursor->SetToBegin();
  int seen = 0;
  while (cursor->GetNextRecord(buffer) == 0) ++seen;
  EXPECT_EQ(seen, 40);
  // Record by record this walk makes 120 reads.
  EXPECT_LE(counting.traffic.reads, 3) << "the 40 records are one run, read at once";
}

} // namespace
} // namespace novrix
