// The cursor's open BLOB values: the statuses of every call, reads and writes at the end of a value, shared opens,
// the open limit, handles that outlive their value, offsets and counts out of range, and what a record change does
// with them (new signatures and chains written at a post, two records at one post, cancelling, deleting, copying),
// checked against the file checker; and computed fields that read a memo, calculated by the reads in the caller's
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "engine/core/table_structure.h"
#include "engine/core/tests/cursor_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_verify.h"
#include "engine/storage/little_endian.h"
#include "engine/support/field_types.h"
#include "platform/os/testing/scenario_files.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/strings.h"

namespace novrix::testing {
namespace {

constexpr std::uint16_t kNumber = 1;
constexpr std::uint16_t kNote = 2;
constexpr std::uint16_t kData = 3;
constexpr std::uint8_t kReadOnly = 0;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::span<std::uint8_t> Writable(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

std::string Text(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

class CursorBlobTest : public CursorFixture {
protected:
  void SetUp() override {
    CursorFixture::SetUp();
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, kSubTypeMemo),
                   MakeField("Data", kFieldTypeBlob)};
    spec.PrimaryKey = {kNumber};
    spec.BlobBlockSize = 128;
    Create("Calls", spec);
    cursor = &Open("Calls");
  }

  std::vector<std::uint8_t> NewRecord(std::int32_t number) { return Record(*cursor, {&number, nullptr, nullptr}); }

  std::uint16_t OpenField(std::vector<std::uint8_t>& record, std::uint16_t field = kNote,
                          std::uint8_t mode = kReadWrite, bool freeAtPost = true) {
    std::int32_t size = -1;
    return cursor->OpenBlob(field, record, mode, false, freeAtPost, size);
  }

  std::uint16_t Put(std::vector<std::uint8_t>& record, std::int64_t offset, const std::string& text,
                    std::uint16_t field = kNote) {
    return cursor->PutBlob(field, record, offset, static_cast<std::int64_t>(text.size()), Bytes(text), false);
  }

  // The whole value of an open field.
  std::string Value(const std::vector<std::uint8_t>& record, std::uint16_t field = kNote) {
    std::int32_t size = 0;
    EXPECT_EQ(cursor->GetBlobSize(field, record, false, size), 0);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::int32_t read = 0;
    EXPECT_EQ(cursor->GetBlob(field, record, 0, size, Writable(text), read, false), 0);
    return text;
  }

  std::int32_t Reference(std::span<const std::uint8_t> record, std::uint16_t field) const {
    return GetLE<std::int32_t>(record, cursor->FieldDefinition(field).Offset + 1u);
  }
  bool IsNull(std::span<const std::uint8_t> record, std::uint16_t field) const {
    return record[cursor->FieldDefinition(field).Offset] == 0;
  }

  // What a post does with the BLOBs of the record, under the table's write lock, then writes the record as a new
  // one with its keys. Returns its physical record number.
  std::uint32_t Post(std::vector<std::uint8_t>& record) {
    Settle(record);
    return TRecordLoader(*cursor).Load(record).RecordNumber;
  }
  void Settle(std::vector<std::uint8_t>& record) { wrote = WriteBlobs(*cursor, record); }

  // Writes the bytes of a stored record over record n.
  void Rewrite(std::uint32_t n, std::span<const std::uint8_t> bytes) {
    TDataTable& table = *cursor->Table();
    table.WriteLockTable();
    TRecord* stored = nullptr;
    ASSERT_TRUE(cursor->GetRecord(n, false, false, 1, stored));
    stored->CopyRecordBuffer(bytes);
    stored->SetModified();
    cursor->PutRecord(stored);
    table.FlushBuffers(false, true, true, true, false);
    table.WriteUnlockTable();
  }

  // The stored record n, as a cursor reads it.
  std::vector<std::uint8_t> Stored(std::uint32_t n) {
    TRecord* stored = nullptr;
    EXPECT_TRUE(cursor->GetRecord(n, false, false, 1, stored));
    std::vector<std::uint8_t> bytes(stored->GetRecordBuffer().begin(), stored->GetRecordBuffer().end());
    cursor->PutRecord(stored);
    cursor->ReadUnlockTable();
    bytes.resize(cursor->RecordSize(), 0);
    return bytes;
  }

  // Runs the file checker over the table's BLOB file (the data file beside it and every chain).
  int Check() {
    int status = -1;
    checkerOutput = qv::testing::RunCommand(
        QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " \"" + folder_ + "Calls.BLB\" 2>&1", status);
    return status;
  }

  // The blocks on the BLOB file's free chain.
  std::size_t FreeBlocks() {
    TBlobFile& file = cursor->Table()->BlobFile();
    std::size_t count = 0;
    for (std::uint32_t n = file.GetHeader().FirstFreeBlock(); n != 0 && count <= file.GetPhysicalBlocksUsed();
         ++count) {
      TBlock* block = nullptr;
      EXPECT_TRUE(cursor->GetBlock(n, false, 1, block));
      n = block->GetNextBlockNumber();
      cursor->PutBlock(block);
    }
    cursor->ReadUnlockTable();
    return count;
  }

  TDataCursor* cursor = nullptr;
  bool wrote = false;
  std::string checkerOutput;
};

TEST_F(CursorBlobTest, EachCallAnswersItsStatus) {
  auto record = NewRecord(1);
  std::vector<std::uint8_t> bytes(16, 0);
  std::int32_t size = 0, read = 0;
  struct Case {
    const char* name;
    std::function<std::uint16_t()> call;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"size of an unopened field", [&] { return cursor->GetBlobSize(kNote, record, false, size); },
       NOVRIX_INVALIDBLOBHANDLE},
      {"read of an unopened field", [&] { return cursor->GetBlob(kNote, record, 0, 4, bytes, read, false); },
       NOVRIX_INVALIDBLOBHANDLE},
      {"write to an unopened field", [&] { return Put(record, 0, "abc"); }, NOVRIX_INVALIDBLOBHANDLE},
      {"truncate of an unopened field", [&] { return cursor->TruncateBlob(kNote, record, 0, false); },
       NOVRIX_INVALIDBLOBHANDLE},
      {"free of an unopened field", [&] { return cursor->FreeBlob(kNote, record, false); },
       NOVRIX_INVALIDBLOBHANDLE},
      {"open of an integer field", [&] { return OpenField(record, kNumber); }, NOVRIX_NOTABLOB},
      {"size of an integer field", [&] { return cursor->GetBlobSize(kNumber, record, false, size); },
       NOVRIX_NOTABLOB},
      {"free of an integer field", [&] { return cursor->FreeBlob(kNumber, record, true); }, NOVRIX_NOTABLOB},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.name;

  // A negative reference that is no handle of this cursor.
  PutLE<std::int32_t>(record, cursor->FieldDefinition(kData).Offset + 1u, -77);
  EXPECT_EQ(OpenField(record, kData), NOVRIX_INVALIDBLOBOFFSET);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

TEST_F(CursorBlobTest, ReadsNearTheEndCopyWhatIsLeft) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  const std::string value = Text(100, 'a');
  ASSERT_EQ(Put(record, 0, value), 0);
  struct Case {
    std::int64_t offset;
    std::int32_t read;
    std::uint16_t status;
  };
  for (const Case c : {Case{0, 10, 0}, Case{90, 10, 0}, Case{95, 5, NOVRIX_ENDOFBLOB}, Case{99, 1, NOVRIX_ENDOFBLOB},
                       Case{100, 0, NOVRIX_ENDOFBLOB}, Case{500, 0, NOVRIX_ENDOFBLOB}}) {
    std::string bytes(10, '#');
    std::int32_t read = -1;
    EXPECT_EQ(cursor->GetBlob(kNote, record, c.offset, 10, Writable(bytes), read, false), c.status)
        << c.offset;
    EXPECT_EQ(read, c.read) << c.offset;
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(c.read)),
              value.substr(std::min<std::size_t>(static_cast<std::size_t>(c.offset), 100),
                           static_cast<std::size_t>(c.read)));
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(c.read)), std::string(10 - static_cast<std::size_t>(c.read), '#'));
  }
}

TEST_F(CursorBlobTest, AWriteBeyondTheEndGrowsTheValueWithZeros) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  EXPECT_LT(Reference(record, kNote), 0);
  EXPECT_TRUE(IsNull(record, kNote)); // an empty open value is null
  ASSERT_EQ(Put(record, 10, "wxyz"), 0);
  EXPECT_EQ(Value(record), std::string(10, '\0') + "wxyz");
  EXPECT_FALSE(IsNull(record, kNote));
  ASSERT_EQ(cursor->TruncateBlob(kNote, record, 0, false), 0);
  EXPECT_TRUE(IsNull(record, kNote));
  EXPECT_EQ(Value(record), "");
}

TEST_F(CursorBlobTest, TwoOpensOfAFieldShareAHandleAndNeedTwoFrees) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record, kNote, kReadOnly, false), 0);
  const std::int32_t handle = Reference(record, kNote);
  ASSERT_EQ(OpenField(record, kNote, kReadOnly, false), 0);
  EXPECT_EQ(Reference(record, kNote), handle);
  EXPECT_EQ(cursor->OpenBlobCount(), 1u);
  ASSERT_EQ(cursor->FreeBlob(kNote, record, false), 0);
  EXPECT_EQ(Reference(record, kNote), handle);
  EXPECT_TRUE(cursor->ValidBlobHandle(kNote, record, false));
  ASSERT_EQ(cursor->FreeBlob(kNote, record, false), 0);
  EXPECT_EQ(Reference(record, kNote), 0);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(cursor->FreeBlob(kNote, record, false), NOVRIX_INVALIDBLOBHANDLE);
}

TEST_F(CursorBlobTest, The129thOpenIsRefusedAndOpensNothing) {
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 129; ++i) records.push_back(NewRecord(i));
  for (int i = 0; i < 128; ++i) ASSERT_EQ(OpenField(records[i]), 0) << i;
  EXPECT_EQ(OpenField(records[128]), NOVRIX_OPENBLOBLIMIT);
  EXPECT_EQ(Reference(records[128], kNote), 0);
  EXPECT_EQ(cursor->OpenBlobCount(), 128u);
  // A second open of an open value is no new one.
  EXPECT_EQ(OpenField(records[5]), 0);
  ASSERT_EQ(cursor->FreeBlob(kNote, records[7], false), 0);
  EXPECT_EQ(OpenField(records[128]), 0);
}

TEST_F(CursorBlobTest, AHandleLeftInACopiedBufferDesignatesNoLaterValue) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, "first"), 0);
  const auto copy = record;
  ASSERT_EQ(cursor->FreeBlob(kNote, record, false), 0);
  // The slot is taken again by a value of another record.
  auto other = NewRecord(2);
  ASSERT_EQ(OpenField(other), 0);
  ASSERT_EQ(Put(other, 0, "second"), 0);
  auto stale = copy;
  std::int32_t size = -1;
  EXPECT_EQ(cursor->GetBlobSize(kNote, stale, false, size), NOVRIX_INVALIDBLOBHANDLE);
  EXPECT_EQ(Put(stale, 0, "overwrite"), NOVRIX_INVALIDBLOBHANDLE);
  EXPECT_EQ(cursor->FreeBlob(kNote, stale, false), NOVRIX_INVALIDBLOBHANDLE);
  EXPECT_EQ(OpenField(stale), NOVRIX_INVALIDBLOBOFFSET);
  // A live handle copied into another BLOB field is no handle of that field.
  std::memcpy(other.data() + cursor->FieldDefinition(kData).Offset + 1u,
              other.data() + cursor->FieldDefinition(kNote).Offset + 1u, 4);
  EXPECT_EQ(cursor->GetBlobSize(kData, other, false, size), NOVRIX_INVALIDBLOBHANDLE);
  EXPECT_EQ(Value(other), "second");
}

TEST_F(CursorBlobTest, OffsetsAndCountsOutOfRangeChangeNothing) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, "hello"), 0);
  std::vector<std::uint8_t> bytes(8, 0);
  std::int32_t read = 0;
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    std::function<std::uint16_t()> call;
    std::uint16_t status;
  };
  const std::string four = "abcd";
  const std::string thirtyTwo(32, 'x');
  const Case cases[] = {
      {"read at a negative offset", [&] { return cursor->GetBlob(kNote, record, -1, 4, bytes, read, false); },
       NOVRIX_INVALIDBLOBOFFSET},
      {"read of a negative count", [&] { return cursor->GetBlob(kNote, record, 0, -1, bytes, read, false); },
       NOVRIX_INVALIDBLOBLEN},
      {"read of more than the destination", [&] { return cursor->GetBlob(kNote, record, 0, 9, bytes, read, false); },
       NOVRIX_INVALIDBLOBLEN},
      {"write at a negative offset", [&] { return cursor->PutBlob(kNote, record, -4, 4, Bytes(four), false); },
       NOVRIX_INVALIDBLOBOFFSET},
      {"write of a negative count", [&] { return cursor->PutBlob(kNote, record, 0, -1, Bytes(four), false); },
       NOVRIX_INVALIDBLOBLEN},
      {"write of more than the source", [&] { return cursor->PutBlob(kNote, record, 0, 5, Bytes(four), false); },
       NOVRIX_INVALIDBLOBLEN},
      // 0x7FFFFFF0 + 0x20 wraps to a small number in 32 bits.
      {"write ending past 2^31",
       [&] { return cursor->PutBlob(kNote, record, 0x7FFFFFF0, 32, Bytes(thirtyTwo), false); },
       NOVRIX_INVALIDBLOBLEN},
      {"write at 2^32", [&] { return cursor->PutBlob(kNote, record, 1LL << 32, 4, Bytes(four), false); },
       NOVRIX_INVALIDBLOBLEN},
      {"truncate to a negative length", [&] { return cursor->TruncateBlob(kNote, record, -1, false); },
       NOVRIX_INVALIDBLOBLEN},
      {"truncate to 2^31", [&] { return cursor->TruncateBlob(kNote, record, kInt32Max + 1, false); },
       NOVRIX_INVALIDBLOBLEN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.status) << c.name;
    EXPECT_EQ(Value(record), "hello") << c.name;
    EXPECT_EQ(read, 0) << c.name;
  }
}

// A value is built in memory: one that would grow past the session's limit is refused before anything is allocated
// for it (by default a write or a cut near the 2 GB value limit), and the value stays as it was.
TEST_F(CursorBlobTest, AValueGrowingPastTheSessionsBlobMemoryIsRefusedUnchanged) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, "hello"), 0);
  const std::string four = "abcd";
  EXPECT_EQ(cursor->PutBlob(kNote, record, 0x7FFFFF00, 4, Bytes(four), false), NOVRIX_OSENOMEM);
  EXPECT_EQ(cursor->TruncateBlob(kNote, record, 0x7FFFFF00, false), NOVRIX_OSENOMEM);
  EXPECT_EQ(Value(record), "hello");

  session->MaxBlobMemorySize = 64;
  EXPECT_EQ(cursor->PutBlob(kNote, record, 61, 4, Bytes(four), false), NOVRIX_OSENOMEM);
  EXPECT_EQ(cursor->TruncateBlob(kNote, record, 65, false), NOVRIX_OSENOMEM);
  EXPECT_EQ(Value(record), "hello");
  EXPECT_EQ(cursor->PutBlob(kNote, record, 60, 4, Bytes(four), false), 0);
  EXPECT_EQ(Value(record).size(), 64u);
  EXPECT_EQ(cursor->TruncateBlob(kNote, record, 2, false), 0);
  EXPECT_EQ(Value(record), "he");
}

// The counters of the table's three caches, as a cursor's work moves them: writing counts writes; a table opened
// afresh counts from 0; a cold scan misses, reads the files in windows and writes nothing; the same scan again is
// served by the caches alone.
TEST_F(CursorBlobTest, TheTableCountsWhatItsCachesServe) {
  constexpr int kRecords = 20;
  const std::string note = Text(300, 'a'); // 3 blocks of 110 data bytes
  for (std::int32_t i = 1; i <= kRecords; ++i) {
    auto record = NewRecord(i);
    ASSERT_EQ(OpenField(record), 0);
    ASSERT_EQ(Put(record, 0, note), 0);
    Post(record);
  }
  TDataTable* written = cursor->Table();
  EXPECT_GT(written->GetDataRecordWrites(), 0u);
  EXPECT_GT(written->GetIndexPageWrites(), 0u);
  EXPECT_GT(written->GetBlobBlockWrites(), 0u);
  const std::uint32_t blockWrites = written->GetBlobBlockWrites();
  cursor->CloseCursor(false);
  // The directory keeps what a closed table counted.
  const TCacheCounters atClose = directory->GetCacheCounters();
  EXPECT_GE(atClose.BlockWrites, blockWrites);

  TDataCursor& reader = Open("Calls");
  TDataTable& table = *reader.Table();
  struct Counts {
    std::uint32_t hits, misses, reads, writes;
  };
  const auto counts = [&] {
    return std::array<Counts, 3>{
        Counts{table.GetDataRecordCacheHits(), table.GetDataRecordCacheMisses(), table.GetDataRecordReads(),
               table.GetDataRecordWrites()},
        Counts{table.GetIndexPageCacheHits(), table.GetIndexPageCacheMisses(), table.GetIndexPageReads(),
               table.GetIndexPageWrites()},
        Counts{table.GetBlobBlockCacheHits(), table.GetBlobBlockCacheMisses(), table.GetBlobBlockReads(),
               table.GetBlobBlockWrites()}};
  };
  // The table opened afresh has counted only what the open itself read.
  for (const Counts& c : counts()) EXPECT_EQ(c.writes, 0u);
  const auto scan = [&] {
    std::vector<std::uint8_t> stored(reader.RecordSize(), 0);
    reader.SetToBegin();
    int read = 0;
    while (reader.GetNextRecord(stored) == 0) {
      std::int32_t size = 0;
      ASSERT_EQ(reader.OpenBlob(kNote, stored, kReadOnly, false, false, size), 0);
      std::string text(static_cast<std::size_t>(size), '\0');
      std::int32_t got = 0;
      ASSERT_EQ(reader.GetBlob(kNote, stored, 0, size, Writable(text), got, false), 0);
      EXPECT_EQ(text, note);
      ASSERT_EQ(reader.FreeBlob(kNote, stored, false), 0);
      ++read;
    }
    EXPECT_EQ(read, kRecords);
  };
  scan();
  const std::array<Counts, 3> cold = counts();
  const std::uint32_t served[3] = {kRecords, 1, 3 * kRecords};
  for (std::size_t k = 0; k < cold.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(cold[k].misses, 0u);
    EXPECT_GE(cold[k].reads, cold[k].misses);
    EXPECT_GE(cold[k].hits + cold[k].misses, served[k]);
    EXPECT_EQ(cold[k].writes, 0u);
  }
  // Records and blocks arrive in windows, not one read each.
  EXPECT_LT(cold[0].reads, static_cast<std::uint32_t>(kRecords));
  EXPECT_LT(cold[2].reads, static_cast<std::uint32_t>(3 * kRecords));

  scan();
  const std::array<Counts, 3> warm = counts();
  for (std::size_t k = 0; k < warm.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(warm[k].hits - cold[k].hits, served[k]);
    EXPECT_EQ(warm[k].misses, cold[k].misses);
    EXPECT_EQ(warm[k].reads, cold[k].reads);
    EXPECT_EQ(warm[k].writes, 0u);
  }
  const TCacheCounters read = directory->GetCacheCounters() - atClose;
  EXPECT_EQ(read.RecordMisses, warm[0].misses);
  EXPECT_EQ(read.PageHits, warm[1].hits);
  EXPECT_EQ(read.BlockReads, warm[2].reads);
}

TEST_F(CursorBlobTest, APostWritesTheChainsAndTheRecordReadsThemBack) {
  auto record = NewRecord(1);
  const std::string note = Text(700, 'a');
  const std::string data = Text(90, 'A');
  ASSERT_EQ(OpenField(record, kNote), 0);
  ASSERT_EQ(Put(record, 0, note), 0);
  ASSERT_EQ(OpenField(record, kData), 0);
  ASSERT_EQ(Put(record, 0, data, kData), 0);
  const std::uint32_t n = Post(record);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_GT(Reference(record, kNote), 0);
  EXPECT_FALSE(IsNull(record, kNote));
  EXPECT_NE(cursor->GetBlobSignature(kNote, record, false), cursor->GetBlobSignature(kData, record, false));
  EXPECT_EQ(Check(), 0) << checkerOutput;

  // Another cursor reads the stored values.
  TDataCursor& reader = Open("Calls");
  std::vector<std::uint8_t> stored(reader.RecordSize(), 0);
  ASSERT_EQ(reader.GetNextRecord(stored), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(stored), n);
  for (const auto& [field, value] : {std::pair{kNote, note}, std::pair{kData, data}}) {
    std::int32_t size = 0;
    ASSERT_EQ(reader.OpenBlob(field, stored, kReadOnly, false, false, size), 0);
    ASSERT_EQ(size, static_cast<std::int32_t>(value.size()));
    std::string text(value.size(), '\0');
    std::int32_t read = 0;
    ASSERT_EQ(reader.GetBlob(field, stored, 0, size, Writable(text), read, false), 0);
    EXPECT_EQ(text, value);
    ASSERT_EQ(reader.FreeBlob(field, stored, false), 0);
  }
  EXPECT_GT(Reference(stored, kNote), 0);
}

TEST_F(CursorBlobTest, AChangedValueIsWrittenOverItsOwnChain) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, Text(700, 'a')), 0);
  const std::uint32_t n = Post(record);
  const std::int32_t first = Reference(record, kNote);
  const std::uint32_t blocks = cursor->Table()->BlobFile().GetPhysicalBlocksUsed();

  auto edit = Stored(n);
  ASSERT_EQ(OpenField(edit), 0);
  ASSERT_EQ(cursor->TruncateBlob(kNote, edit, 50, false), 0);
  ASSERT_EQ(Put(edit, 0, "short"), 0);
  Settle(edit);
  Rewrite(n, edit);
  EXPECT_EQ(Reference(edit, kNote), first);
  EXPECT_NE(cursor->GetBlobSignature(kNote, edit, false), cursor->GetBlobSignature(kNote, record, false));
  EXPECT_EQ(cursor->Table()->BlobFile().GetPhysicalBlocksUsed(), blocks);
  EXPECT_EQ(FreeBlocks(), blocks - 1);
  EXPECT_EQ(Check(), 0) << checkerOutput;
  auto reread = Stored(n);
  ASSERT_EQ(OpenField(reread, kNote, kReadOnly, false), 0);
  EXPECT_EQ(Value(reread), "short" + Text(700, 'a').substr(5, 45));
}

TEST_F(CursorBlobTest, AnotherRecordsOpenValueStaysOutOfAPost) {
  auto browsed = NewRecord(1);
  ASSERT_EQ(OpenField(browsed, kData), 0);
  ASSERT_EQ(Put(browsed, 0, "picture", kData), 0);
  const std::uint32_t n = Post(browsed);
  // A value of the stored record stays open for reading while a new record is posted.
  auto shown = Stored(n);
  ASSERT_EQ(OpenField(shown, kData, kReadOnly, false), 0);
  auto fresh = NewRecord(2);
  ASSERT_EQ(OpenField(fresh, kNote), 0);
  ASSERT_EQ(Put(fresh, 0, "note"), 0);
  Post(fresh);
  EXPECT_EQ(Reference(fresh, kData), 0);
  EXPECT_TRUE(IsNull(fresh, kData));
  EXPECT_GT(Reference(fresh, kNote), 0);
  EXPECT_TRUE(cursor->ValidBlobHandle(kData, shown, false));
  EXPECT_EQ(Value(shown, kData), "picture");
  EXPECT_EQ(Check(), 0) << checkerOutput;
}

TEST_F(CursorBlobTest, ChangedValuesOfTwoRecordsAtOnePostAreRefused) {
  auto first = NewRecord(1);
  auto second = NewRecord(2);
  TDataCursor::PutRecordNo(first, 1);
  TDataCursor::PutRecordNo(second, 2);
  ASSERT_EQ(OpenField(first), 0);
  ASSERT_EQ(Put(first, 0, "one"), 0);
  ASSERT_EQ(OpenField(second), 0);
  ASSERT_EQ(Put(second, 0, "two"), 0);
  try {
    cursor->FlushBlobBuffers();
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), NOVRIX_MEMOCORRUPT);
  }
  EXPECT_EQ(cursor->Table()->BlobFile().GetPhysicalBlocksUsed(), 0u);
  EXPECT_THROW(cursor->UpdateBlobSignatures(first, false), ENOVRIXEngineError);
  EXPECT_EQ(cursor->GetBlobSignature(kNote, first, false), 0u);
}

TEST_F(CursorBlobTest, CancellingDropsTheChangesAndGivesTheFieldItsBlockBack) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, "stored"), 0);
  const std::uint32_t n = Post(record);
  const std::int32_t block = Reference(record, kNote);

  auto edit = Stored(n);
  ASSERT_EQ(OpenField(edit), 0);
  ASSERT_EQ(Put(edit, 0, "changed and longer"), 0);
  ASSERT_EQ(OpenField(edit, kNote, kReadOnly, false), 0); // a second use goes as well
  ASSERT_EQ(OpenField(edit, kData), 0);
  ASSERT_EQ(cursor->TruncateBlob(kData, edit, 0, false), 0);
  cursor->CancelAllBlobs(edit);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(Reference(edit, kNote), block);
  EXPECT_FALSE(IsNull(edit, kNote));
  EXPECT_EQ(Reference(edit, kData), 0);
  ASSERT_EQ(OpenField(edit), 0);
  EXPECT_EQ(Value(edit), "stored");
}

TEST_F(CursorBlobTest, DeletingTheValuesFreesTheirChainsAtTheFlush) {
  auto record = NewRecord(1);
  ASSERT_EQ(OpenField(record, kNote), 0);
  ASSERT_EQ(Put(record, 0, Text(400, 'n')), 0);
  ASSERT_EQ(OpenField(record, kData), 0);
  ASSERT_EQ(Put(record, 0, Text(200, 'd'), kData), 0);
  const std::uint32_t n = Post(record);
  const std::uint32_t blocks = cursor->Table()->BlobFile().GetPhysicalBlocksUsed();
  ASSERT_GE(blocks, 6u);
  EXPECT_EQ(FreeBlocks(), 0u);

  auto doomed = Stored(n);
  cursor->DeleteAllBlobs(doomed);
  EXPECT_EQ(cursor->OpenBlobCount(), 2u);
  Settle(doomed);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(Reference(doomed, kNote), 0);
  EXPECT_TRUE(IsNull(doomed, kData));
  Rewrite(n, doomed);
  EXPECT_EQ(FreeBlocks(), blocks);
  EXPECT_EQ(Check(), 0) << checkerOutput;
}

TEST_F(CursorBlobTest, ACopiedRecordOwnsValuesOfItsOwn) {
  auto record = NewRecord(1);
  const std::string note = Text(300, 'c');
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, note), 0);
  const std::uint32_t n = Post(record);

  auto source = Stored(n);
  auto copy = source;
  PutLE<std::int32_t>(copy, 1 + cursor->FieldDefinition(kNumber).Offset, 2);
  cursor->CopyRecordBlobs(source, copy);
  EXPECT_EQ(source, Stored(n)); // the source was opened and freed again
  EXPECT_LT(Reference(copy, kNote), 0);
  EXPECT_EQ(Reference(copy, kData), 0);
  EXPECT_EQ(Value(copy), note);
  ASSERT_EQ(Put(copy, 0, "C"), 0);
  Post(copy);
  EXPECT_NE(Reference(copy, kNote), Reference(source, kNote));
  EXPECT_NE(cursor->GetBlobSignature(kNote, copy, false), cursor->GetBlobSignature(kNote, source, false));
  EXPECT_EQ(Check(), 0) << checkerOutput;

  ASSERT_EQ(OpenField(source), 0);
  EXPECT_EQ(Value(source), note);
  ASSERT_EQ(OpenField(copy), 0);
  EXPECT_EQ(Value(copy), "C" + note.substr(1));

  // An open value that is empty is null: the copy takes no share of its handle.
  auto emptied = Stored(n);
  ASSERT_EQ(OpenField(emptied, kData), 0);
  auto copyOfEmptied = emptied;
  cursor->CopyRecordBlobs(emptied, copyOfEmptied);
  EXPECT_EQ(Reference(copyOfEmptied, kData), 0);
  EXPECT_LT(Reference(emptied, kData), 0);
}

// Binds "Note" to the memo field for the verifier.
class NoteColumn final : public TVerifyFieldCallback {
public:
  bool VerifyFieldData(TExpToken& column) override {
    if (!qv::SameText(column.FieldName.str(), "Note")) return false;
    column.FieldNumber = kNote;
    column.DataType = kFieldTypeBlob;
    column.SubType = kSubTypeMemo;
    column.DataSize = 0;
    column.Decimals = 0;
    return true;
  }
};

// Field 4 of the cursor: NoteLength, computed as LENGTH(Note).
class CursorComputedTest : public CursorBlobTest {
protected:
  void SetUp() override {
    CursorBlobTest::SetUp();
    std::vector<TFieldDefinition> fields;
    for (std::uint16_t n = 1; n <= 3; ++n) fields.push_back(cursor->FieldDefinition(n));
    TFieldDefinition length = MakeField("NoteLength", kFieldTypeInteger);
    length.Computed = true;
    fields.push_back(length);
    cursor->SetFieldMapping(fields);
    TExpressionParser parser;
    parser.SetExpression("LENGTH(Note)");
    parser.NextToken();
    TExpTree expression = parser.ParseExpression1(0);
    NoteColumn columns;
    TVerifyOptions options;
    options.ErrorCode = NOVRIX_SQLPARSE;
    options.FieldCallback = &columns;
    VerifyExpressionToken(options, *expression, nullptr, false);
    cursor->SetFieldExpression(kLength, std::move(expression));
  }

  std::optional<std::int32_t> Computed(const std::vector<std::uint8_t>& record) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = true;
    cursor->GetField(kLength, record, value, isNull);
    if (isNull) return std::nullopt;
    return GetLE<std::int32_t>(value, 0);
  }

  static constexpr std::uint16_t kLength = 4;
};

TEST_F(CursorComputedTest, AComputedFieldReadsTheWholeMemo) {
  EXPECT_THROW(cursor->SetFieldExpression(1, nullptr), ENOVRIXEngineError);
  std::vector<std::uint8_t> record(cursor->RecordSize(), 0);
  const std::int32_t number = 1;
  std::vector<std::uint8_t> value(251, 0);
  std::memcpy(value.data(), &number, 4);
  cursor->PutField(kNumber, record, value, false, false); // writing a stored field recalculates
  EXPECT_EQ(Computed(record), std::nullopt);              // a null memo gives null

  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, Text(1000, 'm')), 0);
  cursor->CalculateExpressionFields(record);
  EXPECT_EQ(Computed(record), 1000);
  EXPECT_EQ(cursor->OpenBlobCount(), 1u); // the evaluation opened and freed its own use
  Settle(record);
  cursor->PutField(kNumber, record, value, false, false);
  EXPECT_EQ(Computed(record), 1000); // read from the stored chain
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);

  // Find gives the record found as every read does, with its computed fields.
  auto appended = NewRecord(7);
  ASSERT_EQ(OpenField(appended), 0);
  ASSERT_EQ(Put(appended, 0, Text(300, 'n')), 0);
  cursor->AppendRecord(appended, true);
  std::vector<std::uint8_t> found(cursor->RecordSize(), 0);
  ASSERT_TRUE(cursor->Find(false, NewRecord(7), 1, false, 0, found));
  EXPECT_EQ(Computed(found), 300);
}

// The record changes themselves: a clone of a record with a memo is appended with a value of its own, a modify
// rewrites the value, and deleting the original frees its chain while the clone's stays readable.
TEST_F(CursorBlobTest, RecordChangesCarryTheirValuesThroughCloneModifyAndDelete) {
  auto record = NewRecord(1);
  const std::string note = Text(500, 'm');
  ASSERT_EQ(OpenField(record), 0);
  ASSERT_EQ(Put(record, 0, note), 0);
  cursor->AppendRecord(record, true);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);

  std::vector<std::uint8_t> clone(cursor->RecordSize(), 0);
  ASSERT_EQ(cursor->CloneCurrentRecord(clone), 0);
  PutLE<std::int32_t>(clone, 1 + cursor->FieldDefinition(kNumber).Offset, 2);
  EXPECT_LT(Reference(clone, kNote), 0);
  cursor->AppendRecord(clone, true);
  EXPECT_EQ(Check(), 0) << checkerOutput;

  std::vector<std::uint8_t> edit(cursor->RecordSize(), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(edit), 0);
  ASSERT_EQ(OpenField(edit), 0);
  ASSERT_EQ(cursor->TruncateBlob(kNote, edit, 0, false), 0);
  ASSERT_EQ(Put(edit, 0, "rewritten"), 0);
  cursor->ModifyRecord(edit, true, true);
  EXPECT_EQ(Check(), 0) << checkerOutput;

  cursor->SetToBegin();
  std::vector<std::uint8_t> first(cursor->RecordSize(), 0);
  ASSERT_EQ(cursor->GetNextRecord(first), 0);
  cursor->DeleteRecord(first, false);
  EXPECT_EQ(Check(), 0) << checkerOutput;

  cursor->SetToBegin();
  std::vector<std::uint8_t> left(cursor->RecordSize(), 0);
  ASSERT_EQ(cursor->GetNextRecord(left), 0);
  ASSERT_EQ(OpenField(left, kNote, kReadOnly, false), 0);
  EXPECT_EQ(Value(left), "rewritten");
  ASSERT_EQ(cursor->FreeBlob(kNote, left, false), 0);
  EXPECT_EQ(cursor->GetNextRecord(left), NOVRIX_EOF);
}

// A flush whose write of BLOB blocks fails on a table whose buffers stay (an exclusive one): the blocks stay to be
// written, and the next flush leaves the files whole (every block in one chain or free, as the checker sees them).
// The value that fails takes blocks from the free chain and new ones at the end: each BLOB write of its flush fails
// in turn.
TEST(CursorBlobFlush, BlocksWhoseWriteFailedAreWrittenByTheNextFlush) {
  ScopedCountingFileList files;
  TDataSession session(false);
  TDataDirectory& memory = session.OpenDataDirectory("Memory", "", false);
  TableSpec spec;
  spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, kSubTypeMemo)};
  spec.PrimaryKey = {kNumber};
  spec.BlobBlockSize = 128;
  qv::testing::TestFolder dumps;
  // Appends the failing value with counted write `failAt` failing (0: none); the BLOB file's writes among those
  // counted come back as their numbers.
  const auto attempt = [&](const std::string& name, int failAt) {
    SCOPED_TRACE(failAt);
    const auto held = testing::CreateExclusiveInMemory(memory, name, spec);
    TDataCursor& cursor = *held;
    const auto append = [&](std::int32_t number, std::size_t size) {
      std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
      std::vector<std::uint8_t> value(251, 0);
      std::memcpy(value.data(), &number, sizeof number);
      cursor.PutField(kNumber, record, value, false, false);
      std::int32_t opened = -1;
      EXPECT_EQ(cursor.OpenBlob(kNote, record, kReadWrite, false, true, opened), 0);
      const std::string text = Text(size, static_cast<char>('a' + number));
      EXPECT_EQ(cursor.PutBlob(kNote, record, 0, static_cast<std::int64_t>(size), Bytes(text), false), 0);
      cursor.AppendRecord(record, true);
    };
    append(1, 1000);
    append(2, 300);
    cursor.SetToBegin();
    std::vector<std::uint8_t> first(cursor.RecordSize(), 0);
    EXPECT_EQ(cursor.GetNextRecord(first), 0);
    cursor.DeleteRecord(first, true);

    const std::size_t before = files.traffic.writeNames.size();
    files.traffic.counting = true;
    files.traffic.countedWrites = 0;
    files.traffic.failWrite = failAt;
    std::uint16_t code = 0;
    try {
      append(3, 1500);
      cursor.Table()->FlushBuffers(false, true, true, true, false);
    } catch (const ENOVRIXEngineError& e) {
      code = e.ErrorCode();
    }
    files.traffic.counting = false;
    EXPECT_EQ(code, failAt == 0 ? 0 : NOVRIX_WRITEERR);
    std::vector<int> blobWrites;
    for (std::size_t i = before; i < files.traffic.writeNames.size(); ++i) {
      if (files.traffic.writeNames[i].ends_with(".BLB")) blobWrites.push_back(static_cast<int>(i - before) + 1);
    }
    cursor.Table()->FlushBuffers(false, true, true, true, false);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
    cursor.CloseCursor(false);
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      std::ofstream(dumps.Path() + "/" + name + extension, std::ios::binary) << MemoryFileBytes(name + extension);
    }
    int status = -1;
    const std::string report = qv::testing::RunCommand(
        QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " \"" + dumps.Path() + "/" + name + ".BLB\" 2>&1", status);
    EXPECT_EQ(status, 0) << report;
    return blobWrites;
  };
  const std::vector<int> blobWrites = attempt("ALLWELL", 0);
  ASSERT_GE(blobWrites.size(), 2u) << "the value's blocks and the header";
  for (const int failAt : blobWrites) attempt("FAIL" + std::to_string(failAt), failAt);
}

// A record handed to a change may carry any bytes in its BLOB fields (a remote client sends them): only a handle of
// a value open on this cursor, an empty field or the record's own stored chain is written. Another record's chain
// would let one row's change free or overwrite the other's value.
TEST_F(CursorBlobTest, AChangeCarryingAReferenceItDoesNotOwnIsRefusedAndWritesNothing) {
  for (const auto& [number, text] : {std::pair{1, Text(300, 'a')}, std::pair{2, Text(300, 'b')}}) {
    auto record = NewRecord(number);
    ASSERT_EQ(OpenField(record), 0);
    ASSERT_EQ(Put(record, 0, text), 0);
    cursor->AppendRecord(record, true);
  }
  // The cursor stands on record 2; record 1's chain is what a forged reference points at.
  cursor->SetToBegin();
  std::vector<std::uint8_t> other(cursor->RecordSize(), 0);
  std::vector<std::uint8_t> own(cursor->RecordSize(), 0);
  ASSERT_EQ(cursor->GetNextRecord(other), 0);
  ASSERT_EQ(cursor->GetNextRecord(own), 0);
  const std::size_t note = cursor->FieldDefinition(kNote).Offset;
  constexpr std::size_t kValueBytes = 9; // the field's flag, its chain's first block and the value's signature
  const auto forge = [&](std::vector<std::uint8_t> record, std::int32_t number, std::int32_t reference) {
    std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(note), kValueBytes,
                record.begin() + static_cast<std::ptrdiff_t>(note));
    if (reference != 0) PutLE<std::int32_t>(record, note + 1, reference);
    PutLE<std::int32_t>(record, 1 + cursor->FieldDefinition(kNumber).Offset, number);
    return record;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"a new record with another record's chain",
       [&] {
         auto record = forge(NewRecord(3), 3, 0);
         cursor->AppendRecord(record, false);
       },
       NOVRIX_INVALIDBLOBOFFSET},
      {"a new record with a handle of no open value",
       [&] {
         auto record = forge(NewRecord(3), 3, -7);
         cursor->AppendRecord(record, false);
       },
       NOVRIX_INVALIDBLOBHANDLE},
      {"a stored record given another record's chain",
       [&] {
         auto record = forge(own, 2, 0);
         cursor->ModifyRecord(record, true, false);
       },
       NOVRIX_INVALIDBLOBOFFSET},
      {"a stored record given its chain with another signature",
       [&] {
         auto record = own;
         record[note + kValueBytes - 1] ^= 0x5A;
         cursor->ModifyRecord(record, true, false);
       },
       NOVRIX_INVALIDBLOBOFFSET},
  };
  for (const Case& c : cases) {
    try {
      c.change();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), c.code) << c.name;
    }
    EXPECT_EQ(cursor->GetRecordCount(), 2) << c.name;
  }
  // The record's own chain is kept as it was read.
  auto kept = own;
  PutLE<std::int32_t>(kept, 1 + cursor->FieldDefinition(kNumber).Offset, 20);
  cursor->ModifyRecord(kept, true, false);
  EXPECT_EQ(Check(), 0) << checkerOutput;
  cursor->SetToBegin();
  for (const std::string& expected : {Text(300, 'a'), Text(300, 'b')}) {
    std::vector<std::uint8_t> read(cursor->RecordSize(), 0);
    ASSERT_EQ(cursor->GetNextRecord(read), 0);
    ASSERT_EQ(OpenField(read, kNote, kReadOnly, false), 0);
    EXPECT_EQ(Value(read), expected);
    ASSERT_EQ(cursor->FreeBlob(kNote, read, false), 0);
  }
}

// The reads hand out the table's record: the computed fields are calculated in the caller's buffer.
TEST_F(CursorComputedTest, ReadsFillTheComputedFieldsOfTheCallersBuffer) {
  for (const auto& [number, length] : {std::pair{1, 1000}, {2, 10}, {3, 0}}) {
    auto record = NewRecord(number);
    if (length > 0) {
      ASSERT_EQ(OpenField(record), 0);
      ASSERT_EQ(Put(record, 0, Text(static_cast<std::size_t>(length), 'n')), 0);
    }
    Post(record);
  }
  std::vector<std::uint8_t> buffer(cursor->RecordSize(), 0xEE);
  cursor->SetToBegin();
  EXPECT_EQ(cursor->GetCurrentRecord(buffer), NOVRIX_BOF);
  EXPECT_EQ(Computed(buffer), std::nullopt);
  ASSERT_EQ(cursor->GetNextRecord(buffer), 0);
  EXPECT_EQ(Computed(buffer), 1000);
  ASSERT_EQ(cursor->GetNextRecord(buffer), 0);
  EXPECT_EQ(Computed(buffer), 10);
  ASSERT_EQ(cursor->GetNextRecord(buffer), 0);
  EXPECT_EQ(Computed(buffer), std::nullopt); // nothing left over from the record before
  ASSERT_EQ(cursor->GetPriorRecord(buffer), 0);
  EXPECT_EQ(Computed(buffer), 10);
  ASSERT_EQ(cursor->GetPriorRecord(buffer), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(buffer), 0);
  EXPECT_EQ(Computed(buffer), 1000);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  // A buffer of the table's own size takes the stored fields only.
  std::vector<std::uint8_t> stored(cursor->GetPhysicalRecordSize(), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(stored), 0);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), buffer.begin()));
  cursor->SetToEnd();
  EXPECT_EQ(cursor->GetNextRecord(buffer), NOVRIX_EOF);
  EXPECT_EQ(Computed(buffer), std::nullopt);
}

} // namespace
} // namespace novrix::testing
