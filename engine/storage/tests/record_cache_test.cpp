#include "engine/storage/record_cache.h"
#include "engine/storage/slot_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/tests/data_file_fixture.h"
#include "engine/support/heap_buffer.h"
#include "engine/support/scrambler.h"

namespace novrix {
namespace {

using testing::Field;
using testing::RaisedCode;

// R = 9 + 92 = 101: a read-ahead window holds 8192 div 101 = 81 records, the cache 16384 div 101 = 162.
class RecordCache : public testing::DataFileTest {
protected:
  static constexpr std::uint32_t kR = 101;

  // The cache at its floor, with nothing from the process's budget.
  void SetUp() override {
    CreatePayloadAtCacheFloor();
  }

  // Appends `count` records whose byte 10 holds their number, writes them and empties the cache.
  void Fill(std::uint32_t count) {
    AppendNumbered(count);
    traffic().reads = traffic().writes = 0;
    traffic().writeOffsets.clear();
  }

  TRecord* Get(std::uint32_t n, bool readAhead = false, bool cursorCounted = false, std::uint8_t direction = 1) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(cursor, n, readAhead, cursorCounted, direction, record));
    return record;
  }
  void Touch(std::uint32_t n, std::uint8_t value) {
    TRecord* record = Get(n);
    record->GetRecordBuffer()[11] = value;
    record->SetModified();
    file.PutRecord(record);
  }
  // A file of 2,000 records under a record count limit of 500 and that cache budget, its cache empty.
  void FillUnderCountLimit(std::size_t budget) {
    Create({Field("Payload", 9, 91)});
    table.settings.CacheMemoryBudget = budget;
    table.settings.MaxTableDataBufferCount = 500;
    Fill(2000);
  }
  void Limit(std::uint32_t records) {
    table.settings.MaxTableDataBufferCount = records;
    file.AdjustRecordBuffers();
  }
  // Record n read as a cursor reads it, into a copy of its own: byte 10 (its number) and byte 11.
  std::pair<int, int> Read(std::uint32_t n, std::uint8_t direction = 2) {
    std::unique_ptr<TRecord> copy = file.GetNewRecordInstance();
    copy->SetRecordSize(kR);
    EXPECT_TRUE(file.ReadIndexedRecord(cursor, n, true, true, direction, *copy));
    EXPECT_EQ(copy->GetRecordNumber(), n);
    const std::pair<int, int> bytes{copy->GetRecordBuffer()[10], copy->GetRecordBuffer()[11]};
    file.ReturnRecordInstance(copy);
    return bytes;
  }
  std::int64_t OffsetOf(std::uint32_t n) const { return 127 + 768 + (n - 1) * std::int64_t{kR}; }
  // Every record the cache holds among 1..records is cached under its own number with its own bytes: byte 10 its
  // number and, where `changed` is given, byte 11 as it says; and the records found are all the cache holds.
  void ExpectCachedUnderTheirNumbers(const char* step, std::uint32_t records,
                                     std::span<const std::uint8_t> changed = {}) {
    std::size_t found = 0;
    for (std::uint32_t n = 1; n <= records; ++n) {
      const TRecord* record = file.Cache().Peek(n);
      if (record == nullptr) continue;
      ++found;
      EXPECT_EQ(record->GetRecordNumber(), n) << step;
      EXPECT_EQ(record->GetRecordBuffer()[10], static_cast<std::uint8_t>(n)) << step << " record " << n;
      if (!changed.empty()) {
        EXPECT_EQ(record->GetRecordBuffer()[11], changed[n]) << step << " record " << n;
      }
    }
    EXPECT_EQ(found, file.Cache().Count()) << step;
  }
  testing::FileTraffic& traffic() { return files.traffic; }

  testing::ScopedCountingFileList files;
};

TEST_F(RecordCache, AMissReadsOneWindowLimitedByTheRecordsLeft) {
  Fill(3);
  file.PutRecord(Get(1, true));
  EXPECT_EQ(traffic().reads, 1);
  EXPECT_EQ(file.Cache().Count(), 3u) << "min(81, physical records + 1 - n)";
  file.PutRecord(Get(3));
  file.PutRecord(Get(2));
  EXPECT_EQ(traffic().reads, 1) << "hits need no read";
  EXPECT_EQ(file.Cache().ChainOrder().front(), 2u);

  file.FreeRecordBuffers();
  Fill(200);
  file.PutRecord(Get(10, true));
  EXPECT_EQ(traffic().reads, 1);
  EXPECT_EQ(file.Cache().Count(), 81u);
  EXPECT_NE(file.Cache().Peek(90), nullptr);
  EXPECT_EQ(file.Cache().Peek(91), nullptr);
  EXPECT_EQ(file.Cache().Peek(90)->GetRecordBuffer()[10], 90);
}

// A read-ahead the file counts (not the cursor) runs from the record up, whatever direction the reader named: the
// window is read where the count was made for, also for a record nearer the file's start than the window is long.
TEST_F(RecordCache, AReadAheadGoesTheWayItsCountWasMadeFor) {
  struct TCase {
    const char* name;
    std::uint32_t n;
    std::uint8_t direction;
    std::uint32_t first;
    std::uint32_t last;
  };
  const TCase cases[] = {
      {"rising", 10, 1, 10, 90},
      {"named falling, near the start", 10, 2, 10, 90},
      {"named falling, the records left fewer than a window", 150, 2, 150, 200},
      {"named falling, record 1", 1, 2, 1, 81},
  };
  Fill(200);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    file.FreeRecordBuffers();
    TRecord* record = Get(c.n, true, false, c.direction);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetRecordBuffer()[10], static_cast<std::uint8_t>(c.n));
    file.PutRecord(record);
    EXPECT_EQ(file.Cache().Count(), c.last - c.first + 1);
    EXPECT_NE(file.Cache().Peek(c.first), nullptr);
    EXPECT_NE(file.Cache().Peek(c.last), nullptr);
    EXPECT_EQ(file.Cache().Peek(c.first - 1), nullptr);
    EXPECT_EQ(file.Cache().Peek(c.last + 1), nullptr);
  }
}

TEST_F(RecordCache, RecordNumbersFromAnIndexOutsideTheFileAreIndexDamage) {
  Fill(3);
  for (std::uint32_t n : {0u, 4u, 5u, 0xFFFFFFFFu}) {
    TRecord* record = nullptr;
    EXPECT_EQ(RaisedCode([&] { file.GetIndexedRecord(cursor, n, true, false, 1, record); }), 0x2305)
        << n;
    EXPECT_EQ(record, nullptr);
  }
  EXPECT_EQ(file.GetPhysicalRecordsUsed(), 3u) << "nothing appended";
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetIndexedRecord(cursor, 3, false, false, 1, record));
  EXPECT_EQ(record->GetRecordBuffer()[10], 3);
  file.PutRecord(record);
}

TEST_F(RecordCache, CursorCountedWindowsGoBothWaysAndNeverBeforeRecordOne) {
  Fill(100);
  cursor.readAhead = 30;
  file.PutRecord(Get(60, true, true, 1));
  EXPECT_EQ(cursor.lastDirection, 1);
  EXPECT_NE(file.Cache().Peek(89), nullptr);
  EXPECT_EQ(file.Cache().Peek(90), nullptr);
  cursor.readAhead = 50;
  file.FreeRecordBuffers();
  TRecord* record = Get(10, true, true, 2);
  EXPECT_EQ(record->GetRecordBuffer()[10], 10);
  EXPECT_EQ(traffic().reads, 2);
  EXPECT_EQ(file.Cache().Count(), 10u) << "records 1 to 10 only";
  EXPECT_EQ(file.Cache().Peek(1)->GetRecordBuffer()[10], 1);
  file.PutRecord(record);
}

TEST_F(RecordCache, RecordsInUseOrModifiedKeepTheirContentsWhenAWindowPasses) {
  Fill(20);
  Touch(5, 0xAA);
  TRecord* held = Get(6);
  held->GetRecordBuffer()[11] = 0xBB;
  file.PutRecord(Get(7));
  Patch(OffsetOf(7) + 11, "\x77");
  Patch(OffsetOf(5) + 11, "\x55");
  file.PutRecord(Get(1, true));
  EXPECT_EQ(file.Cache().Peek(5)->GetRecordBuffer()[11], 0xAA);
  EXPECT_EQ(held->GetRecordBuffer()[11], 0xBB);
  EXPECT_EQ(file.Cache().Peek(7)->GetRecordBuffer()[11], 0x77) << "clean records are refreshed";
  file.PutRecord(held);
}

TEST_F(RecordCache, CleanLeastRecentlyUsedRecordsAreEvicted) {
  Fill(10);
  Limit(4);
  for (std::uint32_t n : {1, 2, 3, 4, 1}) file.PutRecord(Get(n));
  TRecord* held = Get(2);
  file.PutRecord(Get(5));
  EXPECT_EQ(file.Cache().Peek(3), nullptr) << "2 is in use, 3 is the least recently used clean record";
  file.PutRecord(Get(6));
  EXPECT_EQ(file.Cache().Peek(4), nullptr);
  EXPECT_NE(file.Cache().Peek(2), nullptr);
  EXPECT_EQ(file.Cache().Count(), 4u);
  file.PutRecord(held);
}

// A look-up finds exactly the records the cache holds, each under its own number, through evictions that reuse a
// record for another number, numbers that share an entry of the direct table in front of the map (n, n + 64,
// n + 128 at the smallest table), a trim to a lower limit and the cache emptied.
TEST_F(RecordCache, ALookUpFindsTheRecordCachedUnderItsNumberAndNoOther) {
  Fill(200);
  const auto check = [&](const char* step) { ExpectCachedUnderTheirNumbers(step, 200); };
  Limit(4);
  for (std::uint32_t n : {1, 65, 129, 1, 2, 66, 130, 194, 65, 3, 67, 131}) {
    TRecord* record = Get(n);
    EXPECT_EQ(record->GetRecordNumber(), n);
    EXPECT_EQ(record->GetRecordBuffer()[10], static_cast<std::uint8_t>(n));
    file.PutRecord(record);
    check("read");
  }
  Limit(2);
  check("trimmed");
  EXPECT_EQ(file.Cache().Count(), 2u);
  Limit(100);
  for (std::uint32_t n = 1; n <= 200; n += 3) file.PutRecord(Get(n));
  check("grown");
  file.FreeRecordBuffers();
  check("emptied");
  EXPECT_EQ(file.Cache().Count(), 0u);
}

// The direct table keeps the records it holds as it grows and drops them all when the cache empties, and the file
// closed keeps the table for the next records: grown while every cached number lies below its size (16 records, the
// table 64 entries, then 150 records, 512 entries), emptied; numbers that share an entry and one above the table's
// size (3, 515, 600 at 512 entries), grown from there (1,024 entries) by the next record, emptied with the highest number below the size
// and with one above it; every step finds each cached record under its own number and nothing else.
TEST_F(RecordCache, TheDirectTableKeepsItsRecordsAsItGrowsAndLosesThemWhenEmptied) {
  table.settings.MaxTableDataBufferSize = 1 << 20;
  Fill(1100);
  const auto check = [&](const char* step) { ExpectCachedUnderTheirNumbers(step, 1100); };
  const auto read = [&](std::uint32_t first, std::uint32_t last, std::uint32_t step) {
    for (std::uint32_t n = first; n <= last; n += step) file.PutRecord(Get(n));
  };
  Limit(16);
  read(1, 16, 1);
  Limit(150);
  read(17, 150, 1);
  check("grown below its size");
  EXPECT_EQ(file.Cache().Count(), 150u);
  file.FreeRecordBuffers();
  check("emptied below its size");
  EXPECT_EQ(file.Cache().Count(), 0u);
  Limit(4);
  for (std::uint32_t n : {3, 515, 600}) file.PutRecord(Get(n));
  check("shared entries and one above its size");
  Limit(400);
  for (std::uint32_t n : {5, 700}) file.PutRecord(Get(n));
  check("grown from above its size");
  file.FreeRecordBuffers();
  check("emptied below its size again");
  Limit(4);
  for (std::uint32_t n : {515, 1100}) file.PutRecord(Get(n));
  Reopen();
  check("closed with one above its size");
  EXPECT_EQ(file.Cache().Count(), 0u);
  for (std::uint32_t n : {2, 3, 1027}) file.PutRecord(Get(n));
  check("reused");
  EXPECT_EQ(file.Cache().Count(), 3u);
}

// The records of one read go into the map one after another from the place of the one before: runs read both ways
// across records cached alone before them, through a full cache whose victims move to the run's numbers, and above
// the direct table's size (the map answers there); every record is found under its own number, trimmed and emptied.
TEST_F(RecordCache, RunsOfRecordsTakeTheirPlacesAmongCachedOnesInBothDirections) {
  Fill(1000);
  const auto check = [&](const std::string& step) { ExpectCachedUnderTheirNumbers(step.c_str(), 1000); };
  for (std::uint32_t n = 520; n <= 1000; n += 9) file.PutRecord(Get(n));
  check("alone");
  cursor.readAhead = 40;
  const std::pair<std::uint32_t, std::uint8_t> runs[] = {{600, 1}, {900, 2}, {700, 1}, {545, 1}, {980, 2},
                                                           {760, 1}, {820, 2}, {650, 2}, {601, 1}, {1000, 2}};
  for (const auto& [n, direction] : runs) {
    TRecord* record = Get(n, true, true, direction);
    EXPECT_EQ(record->GetRecordBuffer()[10], static_cast<std::uint8_t>(n));
    file.PutRecord(record);
    check("run from " + std::to_string(n) + (direction == 1 ? " up" : " down"));
  }
  EXPECT_EQ(file.Cache().Peek(520), nullptr) << "the runs took victims, the oldest first";
  EXPECT_LT(file.Cache().Count(), 200u);
  EXPECT_EQ(file.Cache().ChainOrder().size(), file.Cache().Count());
  Limit(50);
  check("trimmed");
  EXPECT_EQ(file.Cache().Count(), 50u);
  file.FreeRecordBuffers();
  EXPECT_EQ(file.Cache().Count(), 0u);
}

// While every cached number lies below the direct table's reach (twice the capacity: 1,024 numbers for 300 records)
// the table alone holds the records; the first number beyond moves every record into the map, whether it comes alone
// with room left, as a full cache's victim moved to it, or in the middle of a run read upwards across the reach. The
// records keep their bytes and changes, a record in use stays the one handed out, the modified ones are written by
// the next flush, and the cache emptied holds its records in the table alone again.
TEST_F(RecordCache, TheFirstNumberBeyondTheDirectTablesReachMovesEveryRecordIntoTheMap) {
  struct Case {
    const char* name;
    std::uint32_t cached;
    std::uint32_t beyond;
    bool run;
    std::size_t count;
  };
  const Case cases[] = {
      {"alone, with room left", 200, 2000, false, 201},
      {"a full cache's victim", 300, 2000, false, 300},
      {"in the middle of a run across the reach (1,000 to 1,039)", 200, 1000, true, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create({Field("Payload", 9, 91)});
    table.settings.MaxTableDataBufferSize = 1 << 20;
    Fill(2100);
    Limit(300);
    std::array<std::uint8_t, 2101> changed{};
    for (std::uint32_t n = 1; n <= c.cached; ++n) file.PutRecord(Get(3 * n));
    for (const auto& [n, value] : {std::pair<std::uint32_t, std::uint8_t>{30, 0x51}, {300, 0x52}}) {
      Touch(n, value);
      changed[n] = value;
    }
    TRecord* held = Get(60);
    EXPECT_FALSE(file.Cache().Mapped());
    ExpectCachedUnderTheirNumbers("the table alone", 2100, changed);

    cursor.readAhead = 40;
    file.PutRecord(Get(c.beyond, c.run, c.run, 1));
    EXPECT_TRUE(file.Cache().Mapped());
    ExpectCachedUnderTheirNumbers("moved into the map", 2100, changed);
    EXPECT_EQ(file.Cache().Count(), c.count);
    EXPECT_EQ(file.Cache().ChainOrder().size(), c.count);
    EXPECT_NE(file.Cache().Peek(c.run ? 1039 : c.beyond), nullptr);
    if (c.cached == 300) {
      EXPECT_EQ(file.Cache().Peek(3), nullptr) << "the least recently used clean record moved";
    }
    EXPECT_EQ(file.Cache().Peek(60), held);
    EXPECT_EQ(held->GetUseCount(), 1);
    file.PutRecord(held);

    traffic().writeOffsets.clear();
    file.FlushRecordBuffers();
    EXPECT_EQ(traffic().writeOffsets, (std::vector<std::int64_t>{OffsetOf(30), OffsetOf(300)}));
    file.FreeRecordBuffers();
    EXPECT_EQ(file.Cache().Count(), 0u);
    EXPECT_FALSE(file.Cache().Mapped());
    for (std::uint32_t n : {30, 300, 5}) file.PutRecord(Get(n));
    EXPECT_FALSE(file.Cache().Mapped());
    ExpectCachedUnderTheirNumbers("emptied, the table alone again", 2100, changed);
  }
}

// A file that turns probed (announced here) may be cached whole: where the reach grown so (twice the file's 2,100
// records, as the budget pays for them) holds every cached number, the records in the map go back to the direct table
// alone, keeping their bytes, changes and use, and the blocks read from there stay there; without the budget the reach
// stays twice the capacity of 8 and the map keeps them.
TEST_F(RecordCache, RecordsInTheMapGoBackToTheDirectTableWhenTheFileTurnsProbed) {
  Fill(2100);
  table.settings.MaxTableDataBufferSize = 1 << 20;
  for (const std::size_t budget : {std::size_t{0}, std::size_t{32} << 20}) {
    SCOPED_TRACE(budget);
    Reopen();
    table.settings.CacheMemoryBudget = 0;
    Limit(8);
    std::array<std::uint8_t, 2101> changed{};
    for (std::uint32_t n : {1, 2, 2000}) file.PutRecord(Get(n));
    Touch(2, 0x71);
    changed[2] = 0x71;
    TRecord* held = Get(2000);
    ASSERT_TRUE(file.Cache().Mapped());

    table.settings.CacheMemoryBudget = budget;
    file.Cache().ExpectProbes();
    EXPECT_EQ(file.Cache().Mapped(), budget == 0);
    ExpectCachedUnderTheirNumbers("probed", 2100, changed);
    EXPECT_EQ(file.Cache().Peek(2000), held);
    EXPECT_EQ(file.Cache().Count(), 3u);
    file.PutRecord(held);
    file.PutRecord(Get(1500));
    EXPECT_EQ(file.Cache().Mapped(), budget == 0);
    ExpectCachedUnderTheirNumbers("a block read", 2100, changed);
    EXPECT_EQ(file.Cache().Count(), budget == 0 ? 4u : 3u + 324u)
        << "the block of 32 KiB around record 1,500 (1,297 to 1,620)";
    traffic().writeOffsets.clear();
    file.FlushRecordBuffers();
    EXPECT_EQ(traffic().writeOffsets, (std::vector<std::int64_t>{OffsetOf(2)}));
  }
}

// A full cache moves its least recently used clean record to the number it reads, and a lower limit trims the least
// recently used clean records, in either form: numbers below the direct table's reach (64 for 8 records), and the same
// numbers 1,000 higher; a modified record and one in use stay through both.
TEST_F(RecordCache, EvictionsRenumberAndTrimTheLeastRecentlyUsedInEitherForm) {
  Fill(1100);
  for (const std::uint32_t base : {0u, 1000u}) {
    SCOPED_TRACE(base);
    file.FreeRecordBuffers();
    Limit(8);
    std::array<std::uint8_t, 1101> changed{};
    for (std::uint32_t n = 1; n <= 8; ++n) file.PutRecord(Get(base + n));
    Touch(base + 2, 0x61);
    changed[base + 2] = 0x61;
    TRecord* held = Get(base + 3);
    for (std::uint32_t n = 9; n <= 40; ++n) file.PutRecord(Get(base + n));
    EXPECT_EQ(file.Cache().Mapped(), base > 0);
    ExpectCachedUnderTheirNumbers("renumbered", 1100, changed);
    EXPECT_EQ(file.Cache().Count(), 8u);
    for (std::uint32_t n : {2, 3, 35, 40}) EXPECT_NE(file.Cache().Peek(base + n), nullptr) << n;
    EXPECT_EQ(file.Cache().Peek(base + 34), nullptr);

    Limit(4);
    ExpectCachedUnderTheirNumbers("trimmed", 1100, changed);
    EXPECT_EQ(file.Cache().Count(), 4u);
    EXPECT_EQ(file.Cache().ChainOrder().size(), 4u);
    for (std::uint32_t n : {2, 3, 39, 40}) EXPECT_NE(file.Cache().Peek(base + n), nullptr) << n;
    EXPECT_EQ(file.Cache().Peek(base + 3), held);
    file.PutRecord(held);
  }
}

TEST_F(RecordCache, WithoutAVictimTheCacheFlushesInAscendingRunsThenEvicts) {
  Fill(10);
  Limit(4);
  for (std::uint32_t n : {7, 4, 1, 3}) Touch(n, 0xC0);
  file.PutRecord(Get(9));
  EXPECT_EQ(traffic().writeOffsets, (std::vector<std::int64_t>{OffsetOf(1), OffsetOf(3), OffsetOf(7)}));
  EXPECT_EQ(traffic().writeSizes.back(), kR);
  EXPECT_EQ(file.Cache().Peek(7), nullptr) << "the least recently used, now clean";
  EXPECT_EQ(FileBytes()[static_cast<std::size_t>(OffsetOf(4)) + 11], '\xC0');
  EXPECT_TRUE(table.written);
}

TEST_F(RecordCache, InsideATransactionTheCacheGrowsInsteadOfFlushing) {
  Fill(10);
  Limit(4);
  table.transactionLocked = true;
  for (std::uint32_t n : {1, 2, 3, 4}) Touch(n, 1);
  file.PutRecord(Get(5));
  EXPECT_EQ(traffic().writes, 0);
  EXPECT_EQ(file.Cache().Count(), 5u);
  EXPECT_EQ(file.Cache().Capacity(), 68u);
}

// A run of thousands of modified records (a transaction's appends) is written in pieces, so that the flush's buffer
// stays small.
TEST_F(RecordCache, ALongRunIsWrittenInPiecesOfAtMost256KiB) {
  table.transactionLocked = true;
  Fill(6000);
  for (std::uint32_t n = 1; n <= 6000; ++n) Touch(n, static_cast<std::uint8_t>(n / 256));
  traffic().writeSizes.clear();
  file.FlushRecordBuffers();
  constexpr std::size_t kPiece = 262144 / kR * kR;
  EXPECT_EQ(traffic().writeSizes, (std::vector<std::size_t>{kPiece, kPiece, 6000 * kR - 2 * kPiece}));
  for (std::uint32_t n : {1u, 2595u, 2596u, 6000u}) {
    EXPECT_EQ(FileBytes()[static_cast<std::size_t>(OffsetOf(n)) + 10], static_cast<char>(n % 256)) << n;
    EXPECT_EQ(FileBytes()[static_cast<std::size_t>(OffsetOf(n)) + 11], static_cast<char>(n / 256)) << n;
  }
}

// A transaction that gathers its writes appends far more records than one flush writes: the cache takes from the
// budget no more than about one such write and moves the appended records to the gathered writes, where they are
// read back; a transaction that cannot flush keeps them all, as before.
TEST_F(RecordCache, AppendsOfAGatheringTransactionHoldTheBudgetForAboutOneWrite) {
  constexpr std::uint32_t kAppended = 6000;
  for (const bool gathering : {true, false}) {
    SCOPED_TRACE(gathering ? "gathering" : "not gathering");
    Create({Field("Payload", 9, 91)});
    table.settings.CacheMemoryBudget = std::size_t{4} << 20;
    table.transactionLocked = true;
    TWriteCapture capture;
    if (gathering) file.SetCapture(&capture, 0);
    for (std::uint32_t i = 0; i < kAppended; ++i) {
      TRecord* record = Get(file.GetHeader().NextPhysicalRecord());
      record->GetRecordBuffer()[10] = static_cast<std::uint8_t>(record->GetRecordNumber());
      record->GetRecordBuffer()[11] = static_cast<std::uint8_t>(record->GetRecordNumber() >> 8);
      file.PutRecord(record);
    }
    if (gathering) {
      EXPECT_LE(file.Cache().BudgetShare(), std::size_t{2} * 262144);
      EXPECT_FALSE(capture.Writes().empty());
    } else {
      EXPECT_EQ(file.Cache().Count(), kAppended);
    }
    for (std::uint32_t n : {1u, 1000u, 2999u, kAppended})
      EXPECT_EQ(Read(n), std::make_pair(static_cast<int>(n % 256), static_cast<int>(n / 256 % 256))) << n;
    file.SetCapture(nullptr, 0);
    file.FreeRecordBuffers();
    table.transactionLocked = false;
  }
}

// The search for a victim sets aside the modified and held records it passes; they must come back as candidates
// once given back clean or written, in their old order, or the cache outgrows its limit.
TEST_F(RecordCache, RecordsPassedOverComeBackWhenCleanAgain) {
  Fill(10);
  Limit(3);
  TRecord* held = Get(1);
  for (std::uint32_t n : {2, 3}) file.PutRecord(Get(n));
  file.PutRecord(Get(4));
  EXPECT_EQ(file.Cache().Peek(2), nullptr) << "1 is held, 2 goes";
  file.PutRecord(held);
  for (std::uint32_t n : {5, 6}) file.PutRecord(Get(n));
  EXPECT_NE(file.Cache().Peek(1), nullptr) << "given back, 1 is the most recently used";
  file.PutRecord(Get(7));
  EXPECT_EQ(file.Cache().Peek(1), nullptr) << "then the least recently used";
  EXPECT_EQ(file.Cache().Count(), 3u);

  Limit(4);
  table.transactionLocked = true;
  for (std::uint32_t n : {8, 9, 10, 2}) Touch(n, 1);
  file.PutRecord(Get(3));
  EXPECT_EQ(file.Cache().Count(), 5u) << "nothing clean to evict inside a transaction";
  table.transactionLocked = false;
  file.FlushRecordBuffers();
  EXPECT_EQ(file.Cache().ChainOrder(), (std::vector<std::uint32_t>{3, 2, 10, 9, 8}));
  Limit(4);
  EXPECT_EQ(file.Cache().Peek(8), nullptr) << "written, the oldest change goes first";
  EXPECT_EQ(file.Cache().Count(), 4u);
}

// With most of the cache modified (a result's last appends), a window larger than the clean rest must not evict
// its own records: each of them would be read again with a window of its own.
TEST_F(RecordCache, AWindowKeepsItsRecordsWhenTheCleanPartOfTheCacheIsSmaller) {
  Fill(200);
  for (std::uint32_t n = 101; n <= 200; ++n) Touch(n, 0xD0);
  traffic().reads = traffic().writes = 0;
  file.PutRecord(Get(1, true));
  EXPECT_EQ(traffic().reads, 1);
  EXPECT_GT(traffic().writes, 0) << "the modified records are written to make room";
  for (std::uint32_t n = 2; n <= 81; ++n) file.PutRecord(Get(n, true));
  EXPECT_EQ(traffic().reads, 1) << "every record of the window stays cached";
  EXPECT_LE(file.Cache().Count(), 162u);
  EXPECT_EQ(FileBytes()[static_cast<std::size_t>(OffsetOf(150)) + 11], '\xD0');
}

TEST_F(RecordCache, AppendsCountAtOnceAndStopAtTheTableLimits) {
  EXPECT_EQ(RaisedCode([&] { Get(0); }), 0x2302);
  TRecord* record = Get(1);
  EXPECT_EQ(file.GetPhysicalRecordsUsed(), 1u) << "before anything is written";
  EXPECT_TRUE(record->IsModified());
  EXPECT_EQ(record->GetRecordNumber(), 1u);
  file.PutRecord(record);

  const std::uint32_t lastFitting = static_cast<std::uint32_t>((4000000000 - 127 - 768) / kR);
  file.SetNextPhysicalRecord(lastFitting);
  file.PutRecord(Get(lastFitting));
  EXPECT_EQ(RaisedCode([&] { Get(lastFitting + 1); }), 0x2507) << "the file would pass 4000000000 bytes";

  Create({Field("Flag", 4)});
  file.SetNextPhysicalRecord(200000000);
  file.PutRecord(Get(200000000));
  EXPECT_EQ(RaisedCode([&] { Get(200000001); }), 0x2507);
}

TEST_F(RecordCache, AChangedTableAbortsTheReadUnlessChangeDetectionIsStrict) {
  Fill(3);
  cursor.tableChanged = true;
  TRecord* record = nullptr;
  EXPECT_FALSE(file.GetRecord(cursor, 2, false, false, 1, record));
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(traffic().reads, 0);
  table.settings.StrictChangeDetection = true;
  EXPECT_TRUE(file.GetRecord(cursor, 2, false, false, 1, record));
  EXPECT_EQ(cursor.readLocks, 1);
  file.PutRecord(record);
}

TEST_F(RecordCache, RecordsOfEncryptedTablesAreScrambledOnDisk) {
  TDataFileLayout layout;
  layout.Encrypted = true;
  Create({Field("Payload", 9, 91)}, layout);
  Fill(2);
  std::string onDisk = FileBytes().substr(static_cast<std::size_t>(OffsetOf(2)), kR);
  std::vector<std::uint8_t> plain(onDisk.begin(), onDisk.end());
  DecryptBuffer(plain.data(), kR, kRecordSeedLow, kRecordSeedHigh);
  EXPECT_EQ(plain[10], 2);
  EXPECT_NE(static_cast<std::uint8_t>(onDisk[10]), 2);
  EXPECT_EQ(Get(2)->GetRecordBuffer()[10], 2);
}

TEST_F(RecordCache, AShortReadIsAReadErrorUnlessThisProcessCutTheFile) {
  Fill(5);
  Truncate(OffsetOf(4));
  EXPECT_EQ(RaisedCode([&] { Get(2, true); }), 0x2401);
  file.Exclusive = true;
  table.written = true;
  file.PutRecord(Get(2, true));
  EXPECT_EQ(file.Cache().Count(), 2u) << "the records that arrived";
  EXPECT_EQ(RaisedCode([&] { Get(5); }), 0x2302) << "the requested record did not arrive";
}

// A long read along an index (numbers falling, as the call log's newest first) through a full cache reads one window
// per run and leaves the cache as it was: nothing evicted, nothing grown, the records it held still hits.
TEST_F(RecordCache, AReadAheadPastAFullCacheLeavesTheCacheAsItWas) {
  Fill(400);
  cursor.readAhead = 81;
  for (std::uint32_t n = 400; n >= 1; --n) ASSERT_EQ(Read(n).first, static_cast<int>(n % 256)) << n;
  EXPECT_EQ(traffic().reads, 5) << "400 records in windows of 81";
  EXPECT_EQ(file.Cache().Count(), 162u) << "the first two windows filled it";
  EXPECT_EQ(file.Cache().Capacity(), 162u);
  EXPECT_NE(file.Cache().Peek(239), nullptr);
  EXPECT_EQ(file.Cache().Peek(238), nullptr);

  traffic().reads = 0;
  for (std::uint32_t n = 1; n <= 400; ++n) ASSERT_EQ(Read(n, 1).first, static_cast<int>(n % 256)) << n;
  EXPECT_EQ(traffic().reads, 2) << "1 .. 76 still in the last window, 77 .. 238 in two, the cached 239 .. 400 hits";
  EXPECT_NE(file.Cache().Peek(400), nullptr);
  EXPECT_EQ(file.Cache().Count(), 162u);
}

// A table opened again starts its cache at the floor. A long read along an index fills the floor and goes on
// through the window: the budget pays for no records that the reader copies anyway, while a record read alone
// (a seek, a write) still grows the cache from the budget once the floor is full.
TEST_F(RecordCache, AReadAheadBeyondTheFloorTakesNothingFromTheBudget) {
  table.settings.CacheMemoryBudget = std::size_t{32} << 20;
  Fill(1000);
  ASSERT_EQ(file.Cache().Capacity(), 162u);
  cursor.readAhead = 81;
  for (std::uint32_t n = 1000; n >= 1; --n) ASSERT_EQ(Read(n).first, static_cast<int>(n % 256)) << n;
  EXPECT_EQ(traffic().reads, 13) << "1000 records in windows of 81";
  EXPECT_EQ(file.Cache().Count(), 162u) << "the first two windows filled the floor";
  EXPECT_EQ(file.Cache().Capacity(), 162u);
  EXPECT_EQ(file.Cache().BudgetShare(), 0u);
  for (std::uint32_t n = 1; n <= 1000; ++n) ASSERT_EQ(Read(n, 1).first, static_cast<int>(n % 256)) << n;

  file.PutRecord(Get(500));
  EXPECT_EQ(file.Cache().Count(), 163u) << "a record read alone enters the cache";
  EXPECT_GT(file.Cache().BudgetShare(), 0u);
}

// A table probed by lone reads again and again (a joined table read by seeks), for a quarter of its records, reads
// the aligned block around each further miss, where the cache has room for it from its floor or the budget; without
// room it reads record by record.
TEST_F(RecordCache, LoneMissesOfAProbedTableReadTheBlockAroundThem) {
  const auto probe = [&](std::size_t budget) {
    Create({Field("Payload", 9, 91)});
    table.settings.CacheMemoryBudget = budget;
    Fill(2000);
    for (std::uint32_t n = 1401; n <= 1900; ++n) file.PutRecord(Get(n));
    EXPECT_EQ(traffic().reads, 500) << "the first 2000 / 4 misses read their record alone";
    file.PutRecord(Get(1000));
    EXPECT_EQ(traffic().reads, 501);
  };
  probe(std::size_t{32} << 20);
  EXPECT_EQ(file.Cache().Count(), 500u + 324u) << "records 973 to 1296: 32768 div 101 = 324 a block";
  EXPECT_EQ(file.Cache().Peek(972), nullptr);
  EXPECT_EQ(file.Cache().Peek(1297), nullptr);
  for (std::uint32_t n : {973u, 1100u, 1296u}) {
    TRecord* record = Get(n);
    EXPECT_EQ(record->GetRecordBuffer()[10], n % 256) << n;
    file.PutRecord(record);
  }
  EXPECT_EQ(traffic().reads, 501) << "hits";
  file.PutRecord(Get(1990));
  EXPECT_EQ(file.Cache().Count(), 500u + 324u + 56u) << "the last block ends with the file";
  EXPECT_EQ(file.Cache().Peek(2000)->GetRecordBuffer()[10], 2000 % 256);

  probe(0);
  EXPECT_EQ(file.Cache().Count(), 162u) << "a block does not fit the floor of 162";
  EXPECT_EQ(file.Cache().Peek(1001), nullptr);
}

// A file told to expect probes reads the block around its first lone miss, and its cache grows from the budget past
// the record count limit to hold every record of the file (a joined table read for thousands of rows, cached whole);
// without the budget it stays at its floor and reads one record a miss.
TEST_F(RecordCache, AFileExpectingProbesReadsBlocksAtOnceAndMayHoldItsWholeFile) {
  const auto probeAll = [&](std::size_t budget) {
    FillUnderCountLimit(budget);
    file.Cache().ExpectProbes();
    for (std::uint32_t n = 1; n <= 2000; n += 7) file.PutRecord(Get(n));
  };
  probeAll(std::size_t{32} << 20);
  EXPECT_EQ(traffic().reads, 7) << "2000 records in blocks of 324";
  EXPECT_EQ(file.Cache().Count(), 2000u) << "the whole file, beyond the count limit of 500";
  for (std::uint32_t n : {2u, 1000u, 2000u}) {
    TRecord* record = Get(n);
    EXPECT_EQ(record->GetRecordBuffer()[10], n % 256) << n;
    file.PutRecord(record);
  }
  EXPECT_EQ(traffic().reads, 7) << "hits";

  probeAll(std::size_t{100} * (kR + 96) + 1);
  EXPECT_LE(file.Cache().Count(), 162u + 100u) << "the floor and what a budget of 100 records pays for";

  probeAll(0);
  EXPECT_EQ(file.Cache().Count(), 162u) << "the floor";
  EXPECT_EQ(traffic().reads, 286) << "one read a miss";
}

// Records cached by lone misses before the probing began take no new room when the block around them is read: a cache
// that grows to the file's size still reads its last blocks whole, not their other records one by one.
TEST_F(RecordCache, RecordsCachedBeforeTheProbingLeaveRoomForTheBlocksThatHoldThem) {
  FillUnderCountLimit(std::size_t{32} << 20);
  for (std::uint32_t n = 1; n <= 2000; n += 50) file.PutRecord(Get(n));
  ASSERT_EQ(traffic().reads, 40);
  file.Cache().ExpectProbes();
  for (std::uint32_t n = 1; n <= 2000; n += 7) file.PutRecord(Get(n));
  EXPECT_EQ(traffic().reads, 40 + 7) << "2000 records in blocks of 324, the last of 56 beside a full cache";
  EXPECT_EQ(file.Cache().Count(), 2000u);
  ExpectCachedUnderTheirNumbers("probed whole", 2000);
}

// Cached records share chunks of slots with their neighbours: records trimmed out of a chunk while others of it
// stay, modified ones written back before their slots go, and the cache emptied with records of many chunks; each
// step checked against a model of every record's bytes and of the budget held beyond the floor.
TEST_F(RecordCache, RecordsOfSharedChunksLeaveOneByOneOrAllAtOnceWithTheirChanges) {
  table.settings.MaxTableDataBufferSize = 1 << 20;
  Fill(1500);
  std::vector<std::uint8_t> changed(1501, 0);
  // Every cached record holds its own bytes; the budget pays for the capacity beyond `floor` (none: 0).
  const auto check = [&](const char* step, std::size_t floor) {
    ExpectCachedUnderTheirNumbers(step, 1500, changed);
    const std::size_t paid = floor == 0 ? 0 : (file.Cache().Capacity() - floor) * (kR + 96);
    EXPECT_EQ(file.Cache().BudgetShare(), paid) << step;
  };
  Limit(1500);
  for (std::uint32_t n = 1; n <= 1500; ++n) file.PutRecord(Get(n));
  EXPECT_EQ(file.Cache().Count(), 1500u);
  for (std::uint32_t n = 1; n <= 700; n += 7) {
    changed[n] = static_cast<std::uint8_t>(0x80 | n % 100);
    Touch(n, changed[n]);
  }
  for (std::uint32_t n = 701; n <= 1500; ++n) file.PutRecord(Get(n));
  check("cached", 0);
  EXPECT_EQ(traffic().writes, 0);

  Limit(400);
  check("trimmed around the modified records", 0);
  EXPECT_EQ(file.Cache().Count(), 400u);
  EXPECT_EQ(traffic().writes, 0) << "clean records enough to trim";
  for (std::uint32_t n = 1; n <= 700; n += 7) EXPECT_NE(file.Cache().Peek(n), nullptr) << "modified, kept: " << n;

  Limit(50);
  check("trimmed after a flush", 0);
  EXPECT_EQ(file.Cache().Count(), 50u);
  EXPECT_GT(traffic().writes, 0);
  const std::string bytes = FileBytes();
  for (std::uint32_t n = 1; n <= 1500; ++n) {
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(OffsetOf(n)) + 11]), changed[n]) << n;
  }

  // The floor back at 162 records, the rest paid by the budget.
  table.settings.MaxTableDataBufferSize = 16384;
  table.settings.CacheMemoryBudget = std::size_t{32} << 20;
  Limit(2000);
  for (std::uint32_t n = 1500; n >= 1; --n) file.PutRecord(Get(n));
  Touch(1499, changed[1499] = 0x55);
  EXPECT_EQ(file.Cache().Count(), 1500u);
  check("cached again", 162);
  file.FlushRecordBuffers();
  file.FreeRecordBuffers();
  EXPECT_EQ(file.Cache().Count(), 0u);
  EXPECT_EQ(file.Cache().BudgetShare(), 0u);
  for (std::uint32_t n = 1; n <= 1500; n += 3) {
    EXPECT_EQ(Read(n), std::make_pair(static_cast<int>(n % 256), int{changed[n]})) << n;
  }
}

// Lone misses that cycle through more records than the count limit (a book looked up by key again and again, each
// number in turn) would each evict the record the cycle needs next: past the block threshold the file counts as
// probed, its cache grows from the budget to the whole file, and the next cycle reads nothing. Without the budget
// it stays at its floor and misses as before.
TEST_F(RecordCache, LoneMissesCyclingPastTheCountLimitCacheTheWholeFileFromTheBudget) {
  // The reads of two rounds over every record, each number in turn.
  const auto cycle = [&](std::size_t budget) {
    FillUnderCountLimit(budget);
    std::array<int, 2> reads{};
    for (int& round : reads) {
      const int before = traffic().reads;
      for (std::uint32_t i = 0; i < 2000; ++i) file.PutRecord(Get(i * 7 % 2000 + 1));
      round = traffic().reads - before;
    }
    return reads;
  };
  const std::array<int, 2> budgeted = cycle(std::size_t{32} << 20);
  EXPECT_LT(budgeted[0], 1000) << "500 lone reads, then blocks where the capacity has room for one";
  EXPECT_EQ(budgeted[1], 0) << "the whole file cached, beyond the count limit of 500";
  EXPECT_EQ(file.Cache().Count(), 2000u);
  for (std::uint32_t n = 1; n <= 2000; n += 333) {
    TRecord* record = Get(n);
    EXPECT_EQ(record->GetRecordBuffer()[10], n % 256) << n;
    file.PutRecord(record);
  }

  EXPECT_EQ(cycle(0), (std::array<int, 2>{2000, 2000})) << "one read a miss, every time";
  EXPECT_EQ(file.Cache().Count(), 162u) << "the floor";
}

// A temporary file in memory (a result) is walked without filling its cache at all: a read-ahead takes no record
// object, while a written record, and a run that holds it, still go through the cache.
TEST_F(RecordCache, AResultInMemoryIsWalkedWithoutFillingItsCache) {
  file.Temporary = file.Exclusive = true;
  Fill(400);
  table.written = true;
  cursor.readAhead = 81;
  for (std::uint32_t n = 1; n <= 400; ++n) ASSERT_EQ(Read(n, 1).first, static_cast<int>(n % 256)) << n;
  for (std::uint32_t n = 400; n >= 1; --n) ASSERT_EQ(Read(n).first, static_cast<int>(n % 256)) << n;
  EXPECT_EQ(file.Cache().Count(), 0u);
  Touch(200, 0xB1);
  EXPECT_EQ(Read(200).second, 0xB1) << "the changed record, from the cache";
  EXPECT_EQ(Read(201).first, 201);
  EXPECT_EQ(file.Cache().Count(), 81u) << "a run holding the changed record is read through the cache";
}

// The window read past the cache holds file bytes: each way a record's bytes can change after (or before) it was
// read must make the next read take the record as it now stands.
TEST_F(RecordCache, AWindowPastTheCacheNeverHidesAChange) {
  TWriteCapture capture;
  // The record the window passes: 900 of 1,100 (the records cached in the map: beyond both the reach of 64 for 4
  // records and the 512 entries the table keeps from the fill), or 20 of 300 (in the direct table alone).
  std::uint32_t at = 900;
  const auto write = [&](std::uint8_t value) {
    const char byte = static_cast<char>(value);
    file.WriteAt(OffsetOf(at) + 11, std::as_bytes(std::span(&byte, 1)));
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<void()> after;
    int expected;
  };
  const Case cases[] = {
      {"changed through the cache", [] {}, [&] { Touch(at, 0xA1); }, 0xA1},
      {"changed in the cache before", [&] { Touch(at, 0xA2); }, [] {}, 0xA2},
      {"in use and changed before", [&] { Get(at)->GetRecordBuffer()[11] = 0xA3; }, [] {}, 0xA3},
      {"written to the file", [] {}, [&] { write(0xA4); }, 0xA4},
      {"written to a capture", [] {}, [&] { file.SetCapture(&capture, 0); write(0xA5); }, 0xA5},
      {"cached, then changed on disk: refreshed as a window into the cache refreshes it",
       [&] {
         file.PutRecord(Get(at));
         Patch(OffsetOf(at) + 11, "\xA7");
       },
       [&] { Touch(at + 1, 0x01); }, 0xA7},
      {"changed on disk, then the cache emptied", [] {},
       [&] {
         Patch(OffsetOf(at) + 11, "\xA6");
         file.FreeRecordBuffers();
       },
       0xA6},
  };
  for (const auto& [records, record] : {std::pair{1100u, 900u}, {300u, 20u}}) {
    at = record;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      Create({Field("Payload", 9, 91)});
      Fill(records);
      Limit(4);
      cursor.readAhead = 50;
      c.before();
      EXPECT_EQ(Read(at + 20).first, static_cast<int>(at + 20) % 256);
      c.after();
      EXPECT_EQ(Read(at).second, c.expected);
      if (file.Cache().Peek(at) != nullptr) {
        EXPECT_EQ(file.Cache().Mapped(), at == 900);
      }
      EXPECT_EQ(Read(at - 1).first, static_cast<int>(at - 1) % 256) << "the rest of the run still reads";
      file.SetCapture(nullptr, 0);
      if (TRecord* held = file.Cache().Peek(at); held != nullptr) held->ClearUseCount();
    }
  }
}

// R = 9 + 2 * 200 = 409: records of mostly zero bytes (empty text fields) are held packed while idle in the cache.
class PackedRecordCache : public testing::DataFileTest {
protected:
  static constexpr std::size_t kWide = 409;
  static constexpr std::uint32_t kRecords = 60;
  using TPattern = std::function<std::uint8_t(std::uint32_t n, std::size_t at)>;

  void SetUp() override { table.settings.CacheMemoryBudget = 0; }

  // Creates the table with record n's field bytes given by `pattern`, written and out of the cache.
  void Fill(bool encrypted, const TPattern& pattern) {
    TDataFileLayout layout;
    layout.Encrypted = encrypted;
    Create({Field("A", 9, 199), Field("B", 9, 199)}, layout);
    for (std::uint32_t n = 1; n <= kRecords; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
      const std::span<std::uint8_t> bytes = record->GetRecordBuffer();
      for (std::size_t at = 9; at < kWide; ++at) bytes[at] = pattern(n, at);
      file.PutRecord(record);
    }
    file.FlushRecordBuffers();
    file.WriteHeader(false);
    file.FreeRecordBuffers();
  }
  // The first field byte where `bytes` differ from record n's pattern, or kWide.
  static std::size_t Mismatch(std::span<const std::uint8_t> bytes, std::uint32_t n, const TPattern& pattern) {
    for (std::size_t at = 9; at < kWide; ++at) {
      if (bytes[at] != pattern(n, at)) return at;
    }
    return kWide;
  }
};

// Every way out of the cache gives the bytes the file holds, packed or not: a record handed out (also after its
// place was taken by another and it was read again), a reader's own copy, a look at a cached record and a record
// handed out unbound to be copied.
TEST_F(PackedRecordCache, RecordsReadBackAsWrittenWhetherHeldPackedOrNot) {
  struct TCase {
    const char* name;
    TPattern pattern;
    bool packed;
  };
  const auto text = [](std::uint32_t n, std::size_t at) { return at < 20 ? 'a' + n % 26 : 0; };
  const TCase cases[] = {
      {"a short text, zeros behind", text, true},
      {"zeros, then one byte at the end", [](std::uint32_t n, std::size_t at) { return at == kWide - 1 ? n : 0; },
       true},
      {"nothing but zeros", [](std::uint32_t, std::size_t) { return 0; }, true},
      {"runs of 8 zeros among 150 bytes",
       [](std::uint32_t n, std::size_t at) { return at < 159 && at % 9 == 0 ? n : 0; }, true},
      {"runs of 7 zeros between bytes", [](std::uint32_t n, std::size_t at) { return at % 8 == 0 ? n : 0; }, false},
      {"no zeros", [](std::uint32_t n, std::size_t at) { return static_cast<std::uint8_t>(n + at) | 1; }, false},
  };
  for (const bool encrypted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (encrypted ? ", encrypted" : ""));
      Fill(encrypted, c.pattern);
      // Two passes over more records than the cache holds: the second reads records whose places others took.
      for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t n = 1; n <= kRecords; ++n) {
          TRecord* record = nullptr;
          ASSERT_TRUE(file.GetRecord(cursor, n, n % 2 == 0, false, 1, record));
          EXPECT_EQ(Mismatch(record->GetRecordBuffer(), n, c.pattern), kWide) << n;
          file.PutRecord(record);
          EXPECT_EQ(file.Cache().Peek(n)->IsUnbound(), c.packed) << n;
        }
      }
      std::unique_ptr<TRecord> copy = file.GetNewRecordInstance();
      std::vector<std::uint8_t> looked(kWide);
      for (std::uint32_t n = 1; n <= kRecords; ++n) {
        ASSERT_TRUE(file.ReadIndexedRecord(cursor, n, false, false, 1, *copy));
        EXPECT_EQ(Mismatch(copy->GetRecordBuffer(), n, c.pattern), kWide) << n;
        if (const TRecord* cached = file.Cache().Peek(n)) {
          cached->CopyTo(looked);
          EXPECT_EQ(Mismatch(looked, n, c.pattern), kWide) << n;
        }
        TRecord* unbound = nullptr;
        ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, unbound, false));
        std::fill(looked.begin(), looked.end(), std::uint8_t{0xEE});
        unbound->CopyTo(looked);
        EXPECT_EQ(Mismatch(looked, n, c.pattern), kWide) << n << ", handed out unbound";
        file.PutRecord(unbound);
      }
      file.ReturnRecordInstance(copy);
    }
  }
}

// A record that takes the file's bytes packed, without a buffer, holds what Read gives a bound one: the status, the
// record's own number in bytes 1-4 of a record in use (whatever the file held there), the link of a deleted one, and
// the fields, unscrambled on an encrypted table. Bytes that pack too little are not taken.
TEST_F(PackedRecordCache, FileBytesPackedWithoutABufferHoldWhatReadGives) {
  struct TCase {
    const char* name;
    std::uint8_t status;
    std::uint32_t inBytes1To4;
    std::size_t fieldBytes;
    bool packed;
  };
  constexpr std::uint32_t kNumber = 0x01020304;
  const TCase cases[] = {
      {"in use, its number in bytes 1-4", 0, kNumber, 20, true},
      {"in use, another number in bytes 1-4", 0, 77, 20, true},
      {"in use, zeros in bytes 1-4", 0, 0, 20, true},
      {"deleted, a link in bytes 1-4", 1, 77, 20, true},
      {"in use, fields too full to pack", 0, 77, kWide, false},
  };
  std::vector<std::uint8_t> scratch;
  for (const bool encrypted : {false, true}) {
    TDataFileLayout layout;
    layout.Encrypted = encrypted;
    Create({Field("A", 9, 199), Field("B", 9, 199)}, layout);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (encrypted ? ", encrypted" : ""));
      std::vector<std::uint8_t> source(kWide, 0);
      source[0] = c.status;
      for (int k = 0; k < 4; ++k) source[1 + k] = static_cast<std::uint8_t>(c.inBytes1To4 >> (8 * k));
      for (std::size_t at = 5; at < 9 + c.fieldBytes && at < kWide; ++at) source[at] = static_cast<std::uint8_t>(at | 1);
      if (encrypted) EncryptBuffer(source.data(), static_cast<std::int32_t>(kWide), kRecordSeedLow, kRecordSeedHigh);

      std::unique_ptr<TRecord> bound = file.GetNewRecordInstance();
      bound->SetRecordNumber(kNumber);
      bound->Read(source);
      TRecord unbound(file, false);
      unbound.SetRecordNumber(kNumber);
      ASSERT_TRUE(unbound.IsUnbound());
      ASSERT_EQ(unbound.ReadPacked(source, scratch), c.packed);
      if (c.packed) {
        std::vector<std::uint8_t> decoded(kWide, 0xEE);
        unbound.CopyTo(decoded);
        EXPECT_TRUE(std::ranges::equal(decoded, bound->GetRecordBuffer()));
        EXPECT_FALSE(unbound.IsModified());
      }
      // Bound (for a use of its bytes) and read, the record is as any other.
      unbound.Bind(nullptr, 0);
      unbound.Read(source);
      EXPECT_TRUE(unbound.IsEqualTo(*bound));
      file.ReturnRecordInstance(bound);
    }
  }
}

// Binding a record decodes its packed form into the buffer it takes, or, without a packed form, leaves the record all
// zeros (as a record made for an append starts): with a new block or with a spare that still holds another record's
// bytes, large enough or too small for the record.
TEST_F(PackedRecordCache, ABoundRecordHoldsItsPackedBytesOrZerosWhateverBufferItTakes) {
  Create({Field("A", 9, 199), Field("B", 9, 199)});
  std::vector<std::uint8_t> source(kWide, 0);
  for (std::size_t at = 5; at < 40; ++at) source[at] = static_cast<std::uint8_t>(at | 1);
  std::unique_ptr<TRecord> bound = file.GetNewRecordInstance();
  bound->SetRecordNumber(3);
  bound->Read(source);
  const std::vector<std::uint8_t> zeros(kWide, 0);
  enum class TBuffer { kNew, kSpare, kSmallSpare };
  std::vector<std::uint8_t> scratch;
  for (const bool packed : {true, false}) {
    for (const TBuffer given : {TBuffer::kNew, TBuffer::kSpare, TBuffer::kSmallSpare}) {
      SCOPED_TRACE(std::to_string(packed) + " " + std::to_string(static_cast<int>(given)));
      TRecord record(file, false);
      record.SetRecordNumber(3);
      if (packed) {
        ASSERT_TRUE(record.ReadPacked(source, scratch));
      }
      std::int32_t capacity = 0;
      HeapBlock spare;
      if (given != TBuffer::kNew) {
        ResizeBuffer(given == TBuffer::kSpare ? 512 : 16, 16, spare, capacity);
        std::fill_n(spare.get(), capacity, std::uint8_t{0xEE});
      }
      record.Bind(std::move(spare), capacity);
      ASSERT_FALSE(record.IsUnbound());
      if (packed) {
        EXPECT_TRUE(std::ranges::equal(record.GetRecordBuffer(), bound->GetRecordBuffer()));
      } else {
        EXPECT_TRUE(std::ranges::equal(record.GetRecordBuffer(), zeros));
      }
    }
  }
  file.ReturnRecordInstance(bound);
}

// Records read in a block beside the one asked for are packed straight from the read: each gives back the bytes a
// lone read gives, byte for byte, also after one of them was changed and the change flushed and read again.
TEST_F(PackedRecordCache, RecordsPackedFromABlockReadReadBackAsReadAlone) {
  const TPattern text = [](std::uint32_t n, std::size_t at) { return at < 30 ? 'A' + (n + at) % 26 : 0; };
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    Fill(encrypted, text);
    // The bytes each record gives read alone (bound, from the file).
    std::vector<std::vector<std::uint8_t>> alone(kRecords + 1);
    for (std::uint32_t n = 1; n <= kRecords; ++n) {
      file.FreeRecordBuffers();
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
      alone[n].assign(record->GetRecordBuffer().begin(), record->GetRecordBuffer().end());
      file.PutRecord(record);
    }
    const auto readInBlock = [&] {
      file.FreeRecordBuffers();
      TRecord* first = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, 1, true, false, 1, first));
      file.PutRecord(first);
      std::uint32_t packed = 0;
      std::vector<std::uint8_t> bytes(kWide);
      for (std::uint32_t n = 2; n <= kRecords; ++n) {
        const TRecord* cached = file.Cache().Peek(n);
        if (cached == nullptr) continue;
        packed += cached->IsUnbound() ? 1 : 0;
        cached->CopyTo(bytes);
        EXPECT_EQ(bytes, alone[n]) << n;
        TRecord* record = nullptr;
        ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
        EXPECT_TRUE(std::ranges::equal(record->GetRecordBuffer(), alone[n])) << n << ", handed out";
        file.PutRecord(record);
      }
      EXPECT_GT(packed, 0u);
    };
    readInBlock();
    // A change to a record packed from the block, flushed, then the block read again.
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(cursor, 3, false, false, 1, record));
    record->GetRecordBuffer()[200] = 0x5A;
    record->SetModified();
    alone[3].assign(record->GetRecordBuffer().begin(), record->GetRecordBuffer().end());
    file.PutRecord(record);
    file.FlushRecordBuffers();
    readInBlock();
  }
}

// Records made from block reads again and again, as a cache trimmed to one record and filled again makes them, keep
// their packed bytes in the cache's arena only up to the capacity's records unpacked: beyond, the forms of the records
// dropped would pile up until the cache empties. Every record reads back as the file holds it, in the arena or not,
// and after the cache is emptied (the arena given back) and read again.
TEST_F(PackedRecordCache, TheArenaOfPackedFormsStaysWithinTheCapacityHoweverOftenRecordsAreMade) {
  const TPattern text = [](std::uint32_t n, std::size_t at) { return at < 30 ? 'A' + (n + at) % 26 : 0; };
  Fill(false, text);
  table.settings.MaxTableDataBufferSize = kRecords * kWide;
  const std::size_t bound = kRecords * kWide + TByteArena::kChunkBytes;
  std::size_t packed = 0;
  for (int round = 0; round < 100; ++round) {
    table.settings.MaxTableDataBufferCount = kRecords;
    file.AdjustRecordBuffers();
    // Blocks of read-ahead from records 1, 21 and 41: the whole file, each record made anew.
    for (std::uint32_t first = 1; first <= kRecords; first += 20) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, first, true, false, 1, record));
      file.PutRecord(record);
    }
    for (std::uint32_t n = 1; n <= kRecords; ++n) {
      const TRecord* cached = file.Cache().Peek(n);
      ASSERT_NE(cached, nullptr) << n;
      packed += cached->IsUnbound() ? 1 : 0;
      std::vector<std::uint8_t> bytes(kWide);
      cached->CopyTo(bytes);
      ASSERT_EQ(Mismatch(bytes, n, text), kWide) << "record " << n << ", round " << round;
    }
    ASSERT_LE(file.Cache().PackedRoomHeld(), bound) << "round " << round;
    table.settings.MaxTableDataBufferCount = 1;
    file.AdjustRecordBuffers();
  }
  EXPECT_GT(packed, 90 * kRecords) << "the records are held packed";
  file.FreeRecordBuffers();
  EXPECT_EQ(file.Cache().PackedRoomHeld(), 0u);
  for (std::uint32_t n = 1; n <= kRecords; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(cursor, n, true, false, 1, record));
    EXPECT_EQ(Mismatch(record->GetRecordBuffer(), n, text), kWide) << n;
    file.PutRecord(record);
  }
}

// A record held packed and then changed is never given back from its old packed bytes: neither when handed out again
// before the flush nor after it, and a write through it reaches the file.
TEST_F(PackedRecordCache, AChangedRecordIsHandedOutAndWrittenAsChanged) {
  const TPattern empty = [](std::uint32_t, std::size_t) { return 0; };
  Fill(false, empty);
  const auto change = [this](std::uint32_t n, std::uint8_t value) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
    record->GetRecordBuffer()[300] = value;
    record->SetModified();
    file.PutRecord(record);
  };
  const auto byte300 = [this](std::uint32_t n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
    const int value = record->GetRecordBuffer()[300];
    file.PutRecord(record);
    return value;
  };
  ASSERT_EQ(byte300(7), 0);
  ASSERT_TRUE(file.Cache().Peek(7)->IsUnbound());
  change(7, 0x5A);
  EXPECT_EQ(byte300(7), 0x5A) << "before the flush";
  file.FlushRecordBuffers();
  EXPECT_EQ(byte300(7), 0x5A) << "after the flush";
  file.FreeRecordBuffers();
  EXPECT_EQ(byte300(7), 0x5A) << "read from the file";
  change(7, 0);
  EXPECT_EQ(byte300(7), 0) << "changed back to zeros";
}

// The packed form gives back every record's bytes however its zeros lie: a zero run as long as the largest record, a
// literal run as long, runs at every offset of the scan's 8- and 32-byte words, zeros ending the record in a run too
// short to count, and packed sizes at and one byte past half the record (packed, then not). Each is read back as a
// reader copies it (into room of exactly the record's size, one byte less, and more, whose tail stays untouched)
// and decoded into another record's used buffer.
TEST_F(PackedRecordCache, PackedBytesGiveBackEveryRecordWhateverItsSize) {
  constexpr std::size_t kLargest = 65535;
  // Runs of bytes: zeros for a value of 0, else bytes of no zero from the value up.
  const auto runs = [](std::initializer_list<std::pair<std::size_t, std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [count, value] : parts) {
      for (std::size_t k = 0; k < count; ++k) {
        bytes.push_back(value == 0 ? 0 : static_cast<std::uint8_t>(value + k % 7));
      }
    }
    return bytes;
  };
  std::vector<std::uint8_t> everyRun;
  for (std::size_t length = 1; length <= 70; ++length) {
    everyRun.push_back(static_cast<std::uint8_t>(length));
    everyRun.insert(everyRun.end(), length, std::uint8_t{0});
  }
  // Runs long enough for the scan's second and third steps of 64 bytes, ending at every offset of them.
  std::vector<std::uint8_t> longRuns;
  for (std::size_t length = 60; length <= 200; ++length) {
    longRuns.push_back(static_cast<std::uint8_t>(length));
    longRuns.insert(longRuns.end(), length, std::uint8_t{0});
  }
  std::vector<std::uint8_t> shortRuns;
  for (int k = 0; k < 16; ++k) {
    shortRuns.push_back(9);
    shortRuns.insert(shortRuns.end(), 7, std::uint8_t{0});
  }
  struct TCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool packed;
  };
  const TCase cases[] = {
      {"the largest record, all zeros", runs({{kLargest, 0}}), true},
      {"the largest record, one byte at its end", runs({{kLargest - 1, 0}, {1, 9}}), true},
      {"the largest record, one byte at its start", runs({{1, 9}, {kLargest - 1, 0}}), true},
      {"the largest record, bytes up to half, then zeros", runs({{kLargest / 2 - 4, 9}, {kLargest / 2 + 5, 0}}), true},
      {"the largest record, bytes one past half, then zeros", runs({{kLargest / 2 - 3, 9}, {kLargest / 2 + 4, 0}}),
       false},
      {"the largest record, no zeros", runs({{kLargest, 9}}), false},
      {"zero runs of every length from 1 to 70", everyRun, true},
      {"zero runs of every length from 60 to 200", longRuns, true},
      {"zeros ending the record in a short run", runs({{8, 9}, {200, 0}, {45, 9}, {3, 0}}), true},
      {"the smallest record packed, all zeros", runs({{128, 0}}), true},
      {"one byte short of it, all zeros", runs({{127, 0}}), false},
      {"128 bytes packed to exactly half", runs({{60, 9}, {68, 0}}), true},
      {"128 bytes packed to one byte past half", runs({{61, 9}, {67, 0}}), false},
      {"runs of 7 zeros only", shortRuns, false},
  };
  Create({Field("A", 9, 199), Field("B", 9, 199)});
  std::vector<std::uint8_t> scratch;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t size = c.bytes.size();
    std::unique_ptr<TRecord> record = file.GetNewRecordInstance();
    record->SetRecordSize(static_cast<std::uint16_t>(size));
    std::copy(c.bytes.begin(), c.bytes.end(), record->GetRecordBuffer().begin());
    ASSERT_EQ(record->Pack(scratch), c.packed);
    ASSERT_EQ(record->HasPackedForm(), c.packed);
    if (c.packed) {
      std::int32_t capacity = 0;
      HeapBlock buffer = record->Unbind(capacity);
      ASSERT_TRUE(record->IsUnbound());
      std::vector<std::uint8_t> exact(size, 0xEE), shorter(size - 1, 0xEE), longer(size + 8, 0xEE);
      record->CopyTo(exact);
      record->CopyTo(shorter);
      record->CopyTo(longer);
      EXPECT_TRUE(exact == c.bytes);
      EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), c.bytes.begin()));
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), longer.begin()));
      EXPECT_EQ(std::count(longer.begin() + static_cast<std::ptrdiff_t>(size), longer.end(), 0xEE), 8);
      std::fill_n(buffer.get(), capacity, std::uint8_t{0xEE});
      record->Bind(std::move(buffer), capacity);
    }
    const auto bytes = record->GetRecordBuffer();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), c.bytes.begin(), c.bytes.end()));
    file.ReturnRecordInstance(record);
  }
}

} // namespace
} // namespace novrix
