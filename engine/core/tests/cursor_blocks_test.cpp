/*
 * Tests reading, refreshing, adding, updating and deleting several records in one cursor call, and
 * counting how many records or blocks can be read ahead. Helpers build small tables whose numbers
 * match their record numbers, so an expected list of numbers doubles as a list of positions. A
 * block call works on flat byte areas, one slot of RecordSize bytes per record and one of
 * GetBookmarkSize bytes per bookmark, and the tests decode the slots with NumberIn or look at
 * their leading status bytes. Where a record has to vanish between two calls, a second cursor on
 * the same table deletes it. The last two tests walk in-memory tables and limit the number of file
 * reads.
 */
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"
#include "platform/os/testing/scenario_files.h"

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::MakeField;
using testing::TableSpec;

// Holds the table builders and decoders shared by the tests. Numbers, WithData and
// FirstThreeThenDeleteSecond work on tables opened through the fixture, while InMemoryFortyNumbers
// hands its cursor to the caller, who owns it.
class Blocks : public CursorFixture {
protected:
  // Numbers 1 .. n (primary key), named "n1", "n2", ...
  TDataCursor& Numbers(std::int32_t n) {
    Create("NUMBERS", PhoneSpec(20, false, false, 0));
    TDataCursor& cursor = Open("NUMBERS");
    TRecordLoader loader(cursor);
    // Values are passed as pointers. The temporary string behind c_str lives until the end of the
    // full statement, so Load has to stay in the same expression as Record.
    for (std::int32_t k = 1; k <= n; ++k) loader.Load(Record(cursor, {&k, ("n" + std::to_string(k)).c_str()}));
    // Loading moves the cursor, and the tests count on the first record being the next one read.
    cursor.SetToBegin();
    return cursor;
  }

  // An in-memory table NAME of 40 numbers appended from 1 up (or from 40 down), opened again by a cursor of its own
  // so that nothing of the load stays cached in it.
  std::unique_ptr<TDataCursor> InMemoryFortyNumbers(const std::string& name, bool descending) {
    // The table is created through a handle of its own, which is flushed and closed before a
    // cursor opens the table by name.
    TDataTable* table = nullptr;
    EXPECT_EQ(directory->CreateDataTable(name, testing::TableFactory::Layout(PhoneSpec(20, false, false, 0)), true,
                                         false, table),
              0);
    table->FlushBuffers(false, true, true, true, false);
    EXPECT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
    const auto open = [&] {
      auto cursor = std::make_unique<TDataCursor>(*directory, false);
      cursor->SetTableName(name);
      cursor->SetInMemory(true);
      cursor->OpenCursor(false);
      return cursor;
    };
    {
      // The loading cursor ends with this block, before the cursor that is returned gets opened.
      // `records` is declared after it and so is destroyed first, while the cursor it refers to
      // still exists.
      auto loader = open();
      TRecordLoader records(*loader);
      for (std::int32_t i = 1; i <= 40; ++i) {
        // Descending, record i holds number 41 - i: record 1 holds 40 and record 40 holds 1. Key
        // order then runs against record order.
        const std::int32_t k = descending ? 41 - i : i;
        records.Load(Record(*loader, {&k, "n"}));
      }
    }
    return open();
  }

  // Decodes field 1 of a record's bytes, wherever they came from: a slot of a block, a buffer or
  // the cursor itself. A null gives 0, which no table here uses as a number, so it cannot pass for
  // a real record.
  static std::int32_t NumberIn(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> value(256, 0);
    bool isNull = true;
    cursor.GetField(1, record, value, isNull);
    std::int32_t number = 0;
    std::memcpy(&number, value.data(), 4);
    return isNull ? 0 : number;
  }

  // Number (primary key), Name and a BLOB Data in blocks of 64 bytes: numbers 1 .. n without data.
  TDataCursor& WithData(std::int32_t n) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20),
                   MakeField("Data", kFieldTypeBlob)};
    spec.PrimaryKey = {1};
    // Small blocks let short test data span several of them: 300 bytes need at least five blocks
    // of 64, while "hello" fits in one.
    spec.BlobBlockSize = 64;
    Create("DATA", spec);
    TDataCursor& cursor = Open("DATA");
    TRecordLoader loader(cursor);
    for (std::int32_t k = 1; k <= n; ++k) loader.Load(Record(cursor, {&k, ("n" + std::to_string(k)).c_str()}));
    cursor.SetToBegin();
    return cursor;
  }

  // Packed values of WithData's table: the number, Name null, and the data after the fields (no data: Data null).
  // `blobAt` is where Data's flag, length and offset are.
  static std::vector<std::uint8_t> Packed(TDataCursor& cursor, std::int32_t number,
                                          const std::optional<std::string>& data, std::size_t& blobAt) {
    // Each field is a flag byte followed by its value, so Data starts after two flags and two
    // values. Name's flag is left 0 below, which makes it null.
    blobAt = 1u + cursor.FieldDefinition(1).PhysicalSize + 1u + cursor.FieldDefinition(2).PhysicalSize;
    // Data takes 9 bytes here: a flag, a 4-byte length and a 4-byte offset. The BLOB's own bytes
    // follow directly.
    const std::size_t fields = blobAt + 9;
    std::vector<std::uint8_t> packed(fields + (data ? data->size() : 0), 0);
    packed[0] = 1;
    PutLE<std::int32_t>(packed, 1, number);
    if (data) {
      packed[blobAt] = 1;
      PutLE<std::uint32_t>(packed, blobAt + 1, static_cast<std::uint32_t>(data->size()));
      // The offset counts from the start of the packed values, not from the Data field, so the
      // first byte after the fields is at `fields`.
      PutLE<std::uint32_t>(packed, blobAt + 5, static_cast<std::uint32_t>(fields));
      std::memcpy(packed.data() + fields, data->data(), data->size());
    }
    return packed;
  }

  // The Data value of the record the cursor stands on; nullopt when it is null.
  static std::optional<std::string> DataOf(TDataCursor& cursor) {
    // Opening, reading and freeing the BLOB all work on this one copy of the record. The byte at
    // the field's offset is its null flag, and a null value returns before anything is opened.
    std::vector<std::uint8_t> record(cursor.CurrentRecordBytes().begin(), cursor.CurrentRecordBytes().end());
    if (record[cursor.FieldDefinition(3).Offset] == 0) return std::nullopt;
    std::int32_t size = 0;
    EXPECT_EQ(cursor.OpenBlob(3, record, 0, false, false, size), 0);
    std::string data(static_cast<std::size_t>(size), '\0');
    std::int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(3, record, 0, size, std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()),
                             read, false),
              0);
    // Tests check afterwards that OpenBlobCount is 0, so the BLOB opened above must be freed here.
    EXPECT_EQ(cursor.FreeBlob(3, record, false), 0);
    return data;
  }

  // The file checker over one of the table's files (with the files beside it).
  std::string Check(const std::string& file) {
    // An exit status of 0 gives an empty string. Otherwise the checker's output is returned, with
    // its error stream merged in, so a failed comparison prints what it found.
    int status = -1;
    const std::string output = qv::testing::RunCommand(
        QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " \"" + folder_ + file + "\" 2>&1", status);
    return status == 0 ? "" : output;
  }

  // Reads records 1 to 3 with their bookmarks; then another cursor deletes record 2.
  void FirstThreeThenDeleteSecond(TDataCursor& cursor, std::vector<std::uint8_t>& records,
                                  std::vector<std::uint8_t>& bookmarks) {
    records.assign(3u * cursor.RecordSize(), 0);
    bookmarks.assign(3u * cursor.GetBookmarkSize(), 0);
    std::int32_t count = 3;
    // A fatal assertion leaves just this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(cursor.ReadFirstRecordBlock(count, records, bookmarks), 0);
    // The deletion goes through a second cursor, so the first one still holds a bookmark for a
    // record that is gone. Record 2 holds number 2, as the numbers were loaded in order.
    TRecordLoader(Open("NUMBERS")).Unload(2);
  }

  // The numbers of the first `count` slots of a record area.
  static std::vector<std::int32_t> Numbers(TDataCursor& cursor, std::span<const std::uint8_t> area, int count) {
    std::vector<std::int32_t> numbers;
    // Slot k starts at k * RecordSize. The area must hold at least `count` slots.
    for (int slot = 0; slot < count; ++slot) numbers.push_back(NumberIn(cursor, area.subspan(slot * cursor.RecordSize(), cursor.RecordSize())));
    return numbers;
  }
};

// Reads two of five records and then asks for ten: the end status comes with the three that were
// left, and the count is lowered to 3.
TEST_F(Blocks, ARecordBlockStopsAtTheEndWithTheRecordsItRead) {
  TDataCursor& cursor = Numbers(5);
  const std::size_t size = cursor.RecordSize();
  // The 0xAA filler tells a slot that was zeroed from one that was not touched. With three records
  // read, slot 3 must be zero and slot 4 must still hold the filler.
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
  // Two records are asked for but the area has room for one, which throws instead of returning a
  // status.
  count = 2;
  EXPECT_THROW(cursor.ReadRecordBlock(count, small), ENOVRIXEngineError);
}

TEST_F(Blocks, TheBlockFamilyFillsRecordsAndBookmarks) {
  TDataCursor& cursor = Numbers(5);
  const std::size_t size = cursor.RecordSize(), mark = cursor.GetBookmarkSize();
  std::vector<std::uint8_t> records(8 * size), bookmarks(8 * mark);
  // The steps depend on their order, as a relative read starts where the cursor was left. Checking
  // the bookmarks leaves it on the last record of the block: after "next" it stands on 4, so
  // "prior" returns the three before it, in rising order as 1, 2, 3. "last" asks for 8 of 5
  // records, so it reports the beginning of the table and lowers the count to 5.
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
    // Cleared so that numbers left by the step before cannot satisfy this one.
    std::fill(records.begin(), records.end(), 0);
    std::int32_t count = step.count;
    EXPECT_EQ(step.read(count), step.status) << step.name;
    // Fatal, because the loop below uses `count` to index the expected numbers.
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
  // Passing true skips the bookmarked record itself: from record 2 the block is 3 and 4. The
  // cursor is back on 2 afterwards.
  EXPECT_EQ(cursor.ReadBookmarkRecordBlock(1, second, true, count, bookmarks, records), 0);
  EXPECT_EQ(Numbers(cursor, records, 2), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(NumberIn(cursor, cursor.CurrentRecordBytes()), 2);
  const std::int32_t missing = 99;
  // A bookmark for a missing record is made by writing the key values for number 99, which the
  // table does not contain, into a zeroed buffer of bookmark size.
  std::vector<std::uint8_t> nowhere(mark, 0);
  cursor.GetKeyValues(Record(cursor, {&missing, "x"}), nowhere);
  count = 2;
  EXPECT_EQ(cursor.ReadBookmarkRecordBlock(1, nowhere, false, count, bookmarks, records), NOVRIX_EOF);
  EXPECT_EQ(count, 0);
}

// Refreshes three slots by their bookmarks after the middle record was deleted. The call as a
// whole returns 0, and the loss shows up in that record's slot alone.
TEST_F(Blocks, ARefreshedBlockMarksARecordDeletedMeanwhile) {
  TDataCursor& cursor = Numbers(4);
  const std::size_t size = cursor.RecordSize();
  std::vector<std::uint8_t> records, bookmarks;
  ASSERT_NO_FATAL_FAILURE(FirstThreeThenDeleteSecond(cursor, records, bookmarks));
  // Overwritten so that the status bytes and numbers checked below must come from the refresh and
  // not from the first read.
  std::fill(records.begin(), records.end(), 0xAA);
  EXPECT_EQ(cursor.RefreshRecordBlock(3, records, bookmarks), 0);
  EXPECT_EQ(records[0], 0);
  EXPECT_EQ(NumberIn(cursor, std::span(records).first(size)), 1);
  EXPECT_EQ(records[size], 1) << "not found";
  // A slot that failed holds its result in byte 0 and the error code in the four bytes after it,
  // low byte first.
  EXPECT_EQ(GetLE<std::uint32_t>(records, size + 1), NOVRIX_KEYORRECDELETED);
  EXPECT_EQ(records[2 * size], 0);
  EXPECT_EQ(NumberIn(cursor, std::span(records).subspan(2 * size, size)), 3) << "the block goes on";
}

// Takes one record through its whole life: added with a BLOB, updated to a longer one and then to
// none, refused with an outdated copy, and finally gone. `record` and `bookmark` are passed from
// call to call, so each step builds on what the one before wrote back.
TEST_F(Blocks, AddAndUpdateRecordBlocksWriteThePackedValues) {
  TDataCursor& cursor = WithData(1);
  std::size_t at = 0;
  std::vector<std::uint8_t> packed = Packed(cursor, 9, "hello", at);
  // The filler shows that the add rewrites the record: further down it must equal the stored bytes
  // exactly.
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0xEE), bookmark(cursor.GetBookmarkSize(), 0);
  std::int32_t count = 0;
  cursor.AddRecordBlock(count, packed, bookmark, record);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record), 0);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  ASSERT_TRUE(cursor.SetToBookmark(bookmark, false, false));
  EXPECT_EQ(NumberIn(cursor, cursor.CurrentRecordBytes()), 9);
  EXPECT_EQ(DataOf(cursor), "hello") << "read from its offset inside the packed values";
  EXPECT_TRUE(std::ranges::equal(record, cursor.CurrentRecordBytes())) << "the record comes back as stored";
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);

  // `record` is the caller's copy as last read; the value grows over several blocks, then is emptied.
  const std::string longer(300, 'x');
  // The first pass also changes the primary key from 9 to 10, and `bookmark` must still find the
  // record after the update. The second pass compares against the `record` that the first one
  // wrote back.
  for (const std::optional<std::string>& data : {std::optional<std::string>(longer), std::optional<std::string>()}) {
    packed = Packed(cursor, 10, data, at);
    cursor.UpdateRecordBlock(count, packed, bookmark, record);
    EXPECT_EQ(count, 1);
    // After a failure GetRecordNo gives the error code, so it is printed if the status is not 0.
    EXPECT_EQ(TDataCursor::GetRecordStatus(record), 0) << TDataCursor::GetRecordNo(record);
    ASSERT_TRUE(cursor.SetToBookmark(bookmark, false, false));
    EXPECT_EQ(NumberIn(cursor, cursor.CurrentRecordBytes()), 10);
    EXPECT_EQ(DataOf(cursor), data);
  }
  EXPECT_EQ(cursor.GetRecordCount(), 2);

  // A copy that no longer matches the record is refused; a bookmark of a record deleted meanwhile finds none.
  std::vector<std::uint8_t> stale(record);
  // Flips one bit in the first value byte of Name, just past its null flag. Name is null in this
  // record, so the comparison takes in value bytes even under a null flag.
  stale[cursor.FieldDefinition(2).Offset + 1] ^= 1;
  cursor.UpdateRecordBlock(count, packed, bookmark, stale);
  EXPECT_EQ(count, 0);
  // Status 2 means the record was found but the change was refused, and status 1 below means there
  // was no record to change. The error code is the same in both cases, so only the status tells
  // them apart.
  EXPECT_EQ(TDataCursor::GetRecordStatus(stale), 2);
  EXPECT_EQ(TDataCursor::GetRecordNo(stale), NOVRIX_KEYORRECDELETED);
  EXPECT_EQ(cursor.LockedRecord(), 0u) << "the edit was cancelled";
  // The cursor still stands on the record whose update was refused, so its physical number names
  // the record to delete.
  TRecordLoader(Open("DATA")).Unload(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
  cursor.UpdateRecordBlock(count, packed, bookmark, record);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record), 1);
  EXPECT_EQ(TDataCursor::GetRecordNo(record), NOVRIX_KEYORRECDELETED);

  // The checker is a separate program that reads the files themselves, so the cursors are let go
  // first. `cursor` must not be used from here on.
  cursors_.clear();
  EXPECT_EQ(Check("DATA.BLB"), "") << "every block of the replaced and emptied values is free again";
  EXPECT_EQ(Check("DATA.IDX"), "");
}

// Feeds AddRecordBlock values whose BLOB length, offset or total size does not fit, and checks
// after each one that no record was added and no BLOB stayed open.
TEST_F(Blocks, PackedValuesOutsideTheirBytesAreRefusedBeforeTheRecordIsWritten) {
  TDataCursor& cursor = WithData(1);
  std::size_t at = 0;
  const std::vector<std::uint8_t> packed = Packed(cursor, 7, "hello", at);
  const std::size_t fields = at + 9;
  // The intact values take fields + 5 bytes. Length 6 from `fields` ends one byte past that. The
  // wrapping cases would look valid if added in 32 bits: 0xFFFFFFFF + 2 gives 1, and 5 +
  // 0xFFFFFFFE gives 3. The last three cut the bytes short instead: within Data's offset, within
  // the 4-byte number that starts at byte 1, and down to nothing.
  const struct {
    const char* what;
    std::uint32_t length, offset;
    std::size_t size;
  } cases[] = {
      {"offset past the end", 1, static_cast<std::uint32_t>(fields + 5), fields + 5},
      {"length past the end", 6, static_cast<std::uint32_t>(fields), fields + 5},
      {"length wrapping round", 0xFFFFFFFF, 2, fields + 5},
      {"offset wrapping round", 5, 0xFFFFFFFE, fields + 5},
      {"values ending inside the BLOB value", 0, 0, fields - 1},
      {"values ending inside the first field", 0, 0, 3},
      {"no values", 0, 0, 0},
  };
  std::vector<std::uint8_t> record(cursor.RecordSize()), bookmark(cursor.GetBookmarkSize());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> broken(packed);
    // Length and offset are written while the bytes are still whole. Shrinking first would leave
    // no room for them in the last three cases.
    PutLE<std::uint32_t>(broken, at + 1, c.length);
    PutLE<std::uint32_t>(broken, at + 5, c.offset);
    broken.resize(c.size);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    std::int32_t count = -1;
    cursor.AddRecordBlock(count, broken, bookmark, record);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TDataCursor::GetRecordStatus(record), 2);
    EXPECT_EQ(TDataCursor::GetRecordNo(record), NOVRIX_OUTOFRANGE);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  }
  std::int32_t count = 0;
  // Results are reported through the record buffer, and one that is a byte short throws instead.
  std::vector<std::uint8_t> small(cursor.RecordSize() - 1);
  EXPECT_THROW(cursor.AddRecordBlock(count, packed, bookmark, small), ENOVRIXEngineError);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

// Deletes by three bookmarks, the second of which points at a record already gone. The call
// carries on past it and removes number 3 too.
TEST_F(Blocks, DeleteRecordBlockReportsEveryRecordAndGoesOn) {
  TDataCursor& cursor = Numbers(4);
  const std::size_t size = cursor.RecordSize();
  std::vector<std::uint8_t> records, bookmarks;
  ASSERT_NO_FATAL_FAILURE(FirstThreeThenDeleteSecond(cursor, records, bookmarks));
  std::int32_t deleted = -1;
  cursor.DeleteRecordBlock(3, deleted, bookmarks, records);
  // A slot reads the same whether its record was deleted now or was gone before, so this count is
  // what separates the two: 2 of 3.
  EXPECT_EQ(deleted, 2);
  for (std::size_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(records[slot * size], 1) << "deleted or gone: result 1, slot " << slot;
    EXPECT_EQ(GetLE<std::uint32_t>(records, slot * size + 1), NOVRIX_KEYORRECDELETED);
  }
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  std::vector<std::uint8_t> buffer(size);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(buffer), 0);
  EXPECT_EQ(NumberIn(cursor, buffer), 4);
}

// The second argument gives the direction: 1 runs forward and 2 backward. A run includes the
// current record and is cut off at the number asked for.
TEST_F(Blocks, ReadAheadCountsFollowRunsOfRecordsInTheCursorsOrder) {
  TDataCursor& cursor = Numbers(30);
  const std::int32_t block = cursor.GetBlobBlockBufferSize();
  // Sizes are rounded up to whole blocks: nothing needs 0, a full block 1, and one byte more 2.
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
  // With record 6 deleted, the forward run from 2 stops at the gap after 2, 3, 4 and 5. The
  // backward run stops at the start of the file after 2 and 1.
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  EXPECT_EQ(cursor.GetNumReadAheadRecords(10, 1), 4) << "records 2 to 5";
  EXPECT_EQ(cursor.GetNumReadAheadRecords(10, 2), 2);
}

// Rewrites the index leaf so that its entries point beyond the file, then checks that a forward
// run stops at the last record that exists.
TEST_F(Blocks, AReadAheadRunNeverReachesPastTheLastRecord) {
  TDataCursor& cursor = Numbers(5);
  // The leaf's record numbers run on past the file's five records: numbers 1 .. 5 at records 3 .. 7.
  cursor.SetIndexPos(0);
  {
    TPage* leaf = nullptr;
    bool restart = false;
    ASSERT_TRUE(cursor.GetRootPage(leaf, restart));
    // Five keys fit in a single page, so the root is itself the leaf that holds the entries.
    ASSERT_TRUE(leaf->IsLeaf());
    for (int entry = 1; entry <= 5; ++entry) leaf->SetRecordNumber(entry, static_cast<std::uint32_t>(entry + 2));
    leaf->SetModified();
    cursor.PutPage(leaf);
  }
  // The altered leaf is flushed before the buffers are freed, so that the search below works from
  // the changed entries.
  cursor.Table()->FlushBuffers(false, true, true, true, false);
  cursor.Table()->FreeBuffers(false, false);
  const std::int32_t three = 3;
  std::vector<std::uint8_t> key(cursor.KeySize(), 0);
  cursor.GetKeyValues(Record(cursor, {&three}), key);
  ASSERT_TRUE(cursor.FindIndexKey(key.data(), false, false));
  // Key 3 is the third entry, which now points at record 3 + 2 = 5.
  ASSERT_EQ(cursor.GetPhysicalRecordNumber(), 5);
  // The next entries point at records 6 and 7. They continue the run by number, but the file ends
  // at 5, so just the current record counts.
  EXPECT_EQ(cursor.GetNumReadAheadRecords(10, 1), 1);
  EXPECT_EQ(cursor.GetNumReadAheadRecords(10, 2), 3) << "records 5, 4 and 3";
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  ASSERT_EQ(cursor.GetCurrentRecord(buffer), 0);
  // The data records were not changed, so record 5 still holds number 5 although key 3 was
  // searched for.
  EXPECT_EQ(NumberIn(cursor, buffer), 5);
}

// Walks 40 records in physical order from empty buffers and bounds the reads, so a return to
// reading record by record makes it fail.
TEST_F(Blocks, TheRecordCacheReadsARunOfRecordsInOneRead) {
  // In-memory files count the reads a disk file would make.
  testing::ScopedCountingFileList counting;
  auto cursor = InMemoryFortyNumbers("NUMBERS", false);
  cursor->SetIndexPos(kNoIndexPos);
  // Buffers are emptied before the counters are reset, so the walk starts without cached records
  // and its own reads are all that is counted.
  cursor->Table()->FreeBuffers(true, false);
  counting.traffic.reads = counting.traffic.stampReads = 0;
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  // The 42 operations counted below are this call, the 40 reads that return a record and the last
  // one that finds the end.
  cursor->SetToBegin();
  int seen = 0;
  while (cursor->GetNextRecord(buffer) == 0) ++seen;
  EXPECT_EQ(seen, 40);
  // Record by record this walk makes 120 reads.
  EXPECT_LE(counting.traffic.reads, 3) << "the 40 records are one run, read at once";
  // The walk's 42 operations look at the data stamp once each, whether they read or hit the cache; the read lock
  // that the one read takes looks at the index and data stamps once more.
  EXPECT_EQ(counting.traffic.stampReads, 42 + 2);
}

TEST_F(Blocks, AnIndexWalkOverFallingRecordNumbersReadsThemInOneRead) {
  // Keys appended from the highest down: the index's order meets the records last first, as a newest-first walk
  // of a log meets records appended oldest first.
  testing::ScopedCountingFileList counting;
  auto cursor = InMemoryFortyNumbers("NEWEST", true);
  cursor->Table()->FreeBuffers(true, false);
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  // Key 1 is in record 40, so the forward walk meets record numbers falling from 40 to 1 and the
  // backward walk meets them rising. Both have to stay within the same limit.
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    // Freed again for each direction, otherwise the second walk could be served from what the
    // first one left in memory.
    cursor->Table()->FreeBuffers(true, false);
    counting.traffic.reads = 0;
    int seen = 0;
    // Starts one step outside the range, so that the first key is checked like the others: 0 + 1 =
    // 1 going forward, 41 - 1 = 40 going backward.
    std::int32_t last = forward ? 0 : 41;
    if (forward) {
      cursor->SetToBegin();
    } else {
      cursor->SetToEnd();
    }
    while ((forward ? cursor->GetNextRecord(buffer) : cursor->GetPriorRecord(buffer)) == 0) {
      const std::int32_t key = NumberIn(*cursor, buffer);
      EXPECT_EQ(key, forward ? last + 1 : last - 1);
      last = key;
      ++seen;
    }
    EXPECT_EQ(seen, 40);
    // Record by record this walk makes over 40 reads.
    EXPECT_LE(counting.traffic.reads, 12) << "the 40 records are one run, read in a few blocks";
  }
}

} // namespace
} // namespace novrix
