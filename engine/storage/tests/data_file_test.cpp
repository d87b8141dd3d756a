/*
 * Checks the byte layout of a data file and the rules TDataFile keeps on it. The tests pass field
 * definitions to Create, then compare bytes at fixed offsets with what the open file reports, in
 * places after a reopen so that the values must come from the stored bytes. The layout is a
 * 127-byte header, one 768-byte block per field definition, then the records. Later tests cover
 * the reuse of record slots through a chain of freed ones, and run a separate Python script over a
 * freshly made table.
 */
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/storage/tests/data_file_fixture.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/support/scrambler.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::Field;
using testing::RaisedCode;

class DataFileFormat : public testing::DataFileTest {};

TEST_F(DataFileFormat, NewFileHoldsHeaderAndDefinitionsOnly) {
  qv::VirtualClock clock(45000.5);
  qv::ScopedClock scopedClock(clock);
  TDataFileLayout layout;
  layout.LanguageID = 0;
  layout.UserMajorVersion = 2;
  layout.UserMinorVersion = 7;
  layout.Description = "Logged calls";
  layout.Password = "ignored";
  Create({Field("Number", 1, 20), Field("When", 11), Field("Memo", 3)}, layout);
  std::string bytes = FileBytes();
  // The 127 header bytes and three definitions of 768 bytes give 2431. A stored record would add
  // to that, so the exact size also proves that there is none.
  ASSERT_EQ(bytes.size(), 127u + 3 * 768);
  auto u32 = [&](std::size_t at) { return GetLE<std::uint32_t>({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, at); };
  EXPECT_EQ(u32(0), 1u) << "update stamp after one write";
  EXPECT_EQ(u32(4), 0u) << "BLOB block size 0 stands for 512";
  EXPECT_EQ(bytes[8], 5);
  EXPECT_EQ(u32(9), 0u);
  // Record numbers start at 1, so the next number to hand out is 1 while the file is empty.
  EXPECT_EQ(u32(13), 1u);
  EXPECT_EQ(u32(17), 0u);
  // After 9 leading bytes a field takes its physical size plus one byte: 21 + 1 for the
  // 20-character string and 8 + 1 for the other two, 49 in total.
  EXPECT_EQ(file.GetRecordSize(), 9 + 22 + 9 + 9);
  EXPECT_EQ(file.GetBlobFieldCount(), 1);
  EXPECT_EQ(file.GetBlobBlockSize(), 512);
  EXPECT_EQ(file.GetDescription(), "Logged calls");
  EXPECT_EQ(file.GetPassword(), "") << "plain tables keep no password";
  EXPECT_DOUBLE_EQ(file.GetLastUpdated(), 45000.5);
  EXPECT_EQ(GetLE<std::int64_t>({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 116), 32500);
  Reopen();
  EXPECT_EQ(file.GetFieldDefinitionByPos(2).FieldName, "When");
  EXPECT_EQ(file.GetUserMinorVersion(), 7);
  // The number of whole 49-byte records that fit in 8192 bytes: 167 by integer division.
  EXPECT_EQ(file.GetReadAheadCount(), 8192 / 49);
}

// Offsets advance by the physical size plus one: Name at 9 puts Flag at 9 + 11 + 1 = 21, and Flag
// puts the next field at 21 + 2 + 1 = 24. The computed Total reports 24 but takes no room, so
// Amount starts there as well. Wide ends at 65 + 10 + 1 = 76, the record size. The auto-increment
// ID points at offset 5, inside the 9 leading bytes, and so takes no room of its own either.
TEST_F(DataFileFormat, RecordLayoutPlacesFieldsInOrderSkippingAutoIncAndComputed) {
  TFieldDefinition computed = Field("Total", 7);
  computed.Computed = true;
  Create({Field("ID", 6, 0, kSubTypeAutoInc), Field("Name", 1, 10), Field("Flag", 4), computed, Field("Amount", 8),
          Field("Raw", 9, 5), Field("Wide", 14)});
  struct Expected {
    int position;
    std::uint16_t offset;
    std::uint8_t physicalSize;
  };
  for (Expected e : {Expected{1, 5, 4}, Expected{2, 9, 11}, Expected{3, 21, 2}, Expected{4, 24, 8},
                     Expected{5, 24, 34}, Expected{6, 59, 5}, Expected{7, 65, 10}}) {
    const TFieldDefinition& f = file.GetFieldDefinitionByPos(e.position);
    EXPECT_EQ(f.Offset, e.offset) << f.FieldName;
    EXPECT_EQ(f.PhysicalSize, e.physicalSize) << f.FieldName;
  }
  EXPECT_EQ(file.GetRecordSize(), 76);
}

TEST_F(DataFileFormat, RefusesOversizedRecordsAndTooManyBlobFields) {
  // A 250-character string takes 252 bytes in the record. 261 of them need 65781 bytes and 260
  // still fit, so the two calls pin the limit from both sides.
  std::vector<TFieldDefinition> wide(261, Field("S", 1, 250));
  EXPECT_EQ(RaisedCode([&] { Create(wide); }), 0x2505) << "9 + 261 * 252 > 65535";
  wide.resize(260);
  EXPECT_EQ(RaisedCode([&] { Create(wide); }), 0) << "9 + 260 * 252 = 65529";

  std::vector<TFieldDefinition> blobs(128, Field("B", 3));
  EXPECT_EQ(RaisedCode([&] { Create(blobs); }), 0);
  blobs.push_back(Field("B", 3));
  EXPECT_EQ(RaisedCode([&] { Create(blobs); }), 0x251A);
  // 1025 four-byte integers need just 9 + 1025 * 5 = 5134 bytes, so this refusal comes from the
  // field count and not from the record size.
  EXPECT_EQ(RaisedCode([&] { Create(std::vector<TFieldDefinition>(1025, Field("I", 6))); }), 0x2514);
}

TEST_F(DataFileFormat, RecordIDsStartAtOneAndWrapAfterTheLargest) {
  Create({Field("A", 6)});
  EXPECT_EQ(file.GetNextFreeRecordID(), 1u);
  // The setter stores the last ID handed out, and the next call returns one more. After 0x7FFFFFFF
  // the count restarts at 1, skipping 0.
  file.SetNextFreeRecordID(0x7FFFFFFE);
  EXPECT_EQ(file.GetNextFreeRecordID(), 0x7FFFFFFFu);
  EXPECT_EQ(file.GetNextFreeRecordID(), 1u);
  EXPECT_EQ(file.GetNextFreeBlobSignature(), 1u);
}

TEST_F(DataFileFormat, RecordsCompareTheirStatusAndEveryByte) {
  Create({Field("A", 6)});
  auto a = file.GetNewRecordInstance();
  auto b = file.GetNewRecordInstance();
  a->Initialize(false);
  b->Initialize(false);
  EXPECT_TRUE(a->IsEqualTo(*b));
  EXPECT_TRUE(a->IsEqualToRecordBuffer(b->GetRecordBuffer()));
  b->GetRecordBuffer().back() = 1;
  EXPECT_FALSE(a->IsEqualTo(*b)) << "a field byte differs";
  EXPECT_FALSE(a->IsEqualToRecordBuffer(b->GetRecordBuffer()));
  // The shortened buffer is the record's own, so its bytes agree as far as they go; the length
  // alone must make it unequal.
  EXPECT_FALSE(a->IsEqualToRecordBuffer(a->GetRecordBuffer().first(a->GetRecordSize() - 1u))) << "too short";
  // Putting the byte back leaves the deleted status as the sole difference for the last check.
  b->GetRecordBuffer().back() = 0;
  b->SetIsDeleted(true);
  EXPECT_FALSE(a->IsEqualTo(*b)) << "the status differs";
  file.ReturnRecordInstance(a);
  file.ReturnRecordInstance(b);
}

TEST_F(DataFileFormat, EncryptedTablesScrambleTextsAndDefinitions) {
  TDataFileLayout layout;
  layout.Encrypted = true;
  // The header keeps 15 characters of the password. The rest is cut off, and the shortened text is
  // what the file returns after reopening.
  layout.Password = "secret-password-too-long";
  layout.Description = "Private";
  Create({Field("Number", 1, 20)}, layout);
  std::string bytes = FileBytes();
  std::string description = "Private", password = "secret-password";
  EncryptBuffer(reinterpret_cast<std::uint8_t*>(description.data()), 7, kHeaderSeedLow, kHeaderSeedHigh);
  EncryptBuffer(reinterpret_cast<std::uint8_t*>(password.data()), 15, kHeaderSeedLow, kHeaderSeedHigh);
  // The length bytes at 35 and 87 stay readable. The scrambler runs over the text behind them and
  // starts from the header seeds again for each of the two texts.
  EXPECT_EQ(bytes[35], 7);
  EXPECT_EQ(bytes.substr(36, 7), description);
  EXPECT_EQ(bytes[87], 15);
  EXPECT_EQ(bytes.substr(88, 15), password);
  TFieldImage image;
  EncodeFieldDefinition(file.GetFieldDefinitionByPos(1), image);
  // Definitions are scrambled with the record seeds, unlike the header texts. With one field the
  // whole definition block is this single image.
  EncryptBuffer(image.data(), 768, kRecordSeedLow, kRecordSeedHigh);
  EXPECT_EQ(bytes.substr(127), std::string(image.begin(), image.end()));
  Reopen();
  EXPECT_EQ(file.GetPassword(), "secret-password");
  EXPECT_EQ(file.GetDescription(), "Private");
  EXPECT_EQ(file.GetFieldDefinitionByPos(1).FieldName, "Number");

  // 256 * 768 is 196608, or 3 * 65536, so the low 16 bits of the block length are zero.
  Create(std::vector<TFieldDefinition>(256, Field("F", 4)), layout);
  // The image has to be encoded again because EncryptBuffer changed it in place.
  EncodeFieldDefinition(file.GetFieldDefinitionByPos(1), image);
  EXPECT_EQ(FileBytes().substr(127, 768), std::string(image.begin(), image.end()))
      << "a definition block of 256 * 768 bytes passes the scrambler unchanged";
}

TEST_F(DataFileFormat, DefinitionImageKeepsTheInMemorySlotAsBytes) {
  TFieldDefinition field = Field("Number", 1, 20);
  field.MemorySlot = {0xDE, 0xAD, 0xBE, 0xEF};
  field.Origin = "Calls.Number";
  field.MinValue = "0";
  Create({field});
  Reopen();
  const TFieldDefinition& read = file.GetFieldDefinitionByPos(1);
  EXPECT_EQ(read.MemorySlot, field.MemorySlot);
  EXPECT_EQ(read.Origin, "Calls.Number");
  EXPECT_EQ(read.MinValue, "0");
  // The slot sits at byte 248 of the first definition, which starts right after the 127 header
  // bytes. Its four bytes must keep their order.
  EXPECT_EQ(FileBytes().substr(127 + 248, 4), "\xDE\xAD\xBE\xEF");
}

TEST_F(DataFileFormat, OpenRefusesOldVersionsAndTooManyFields) {
  Create({Field("A", 6)});
  file.CloseFile();
  Patch(8, std::string(1, '\x04'));
  EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), 0x2F03);
  EXPECT_FALSE(file.IsOpen());
  // Byte 8 is the version. Putting 5 back lets the second refusal come from the field count at
  // offset 23 and not from the version again.
  Patch(8, std::string(1, '\x05'));
  Patch(23, LE<std::uint16_t>(1025));
  EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), 0x2301);
}

TEST_F(DataFileFormat, LookupsFindFieldsByNumberAndNameIgnoringCase) {
  Create({Field("Number", 1, 20), Field("When", 11)});
  TFieldDefinition found;
  ASSERT_TRUE(file.GetFieldDefinitionByName("WHEN", found));
  EXPECT_EQ(found.Position, 2);
  ASSERT_TRUE(file.GetFieldDefinitionByNumber(1, found));
  EXPECT_EQ(found.FieldName, "Number");
  EXPECT_EQ(found.Position, 1);
  EXPECT_FALSE(file.GetFieldDefinitionByNumber(9, found));
  // A name that is not found gives 0, so callers can tell it from field numbers, which start at 1
  // here.
  EXPECT_EQ(file.GetFieldNumber("nothing"), 0);
}

TEST_F(DataFileFormat, HeaderWritesRaiseTheStampAndOtherProcessesSeeIt) {
  Create({Field("A", 6)});
  EXPECT_FALSE(file.WriteHeader(false)) << "nothing changed";
  // A second TDataFile on the same in-memory file plays the other process. It holds its own copy
  // of the header and learns of changes through CheckForChanges.
  testing::FakeTable otherTable;
  TDataFile other(otherTable);
  other.FileName = kName;
  other.InMemory = true;
  other.OpenFile();
  file.UpdateHeader("", "Renamed", 5, 3, 4);
  EXPECT_TRUE(file.WriteHeader(false));
  EXPECT_TRUE(other.CheckForChanges());
  EXPECT_EQ(other.GetDescription(), "Renamed");
  EXPECT_EQ(other.GetLastRecordID(), 5u);
  // The check before took in the new header, so the same change is not reported twice.
  EXPECT_FALSE(other.CheckForChanges());
}

// Starts from a file with records 1 to 4 in use, so a take that reuses no freed slot gets 5. Take
// obtains a slot and Free links one into the chain; both hand the record back with PutRecord when
// done.
class FreeRecordChain : public testing::DataFileTest {
protected:
  void SetUp() override {
    Create({Field("A", 6)});
    for (int i = 0; i < 4; ++i) Take();
  }
  std::uint32_t Take() {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetNextFreeRecord(cursor, record));
    std::uint32_t n = record->GetRecordNumber();
    file.PutRecord(record);
    return n;
  }
  void Free(std::uint32_t n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
    file.SetNextFreeRecord(*record);
    file.PutRecord(record);
  }
};

TEST_F(FreeRecordChain, ReusesTheLastFreedSlotFirstWithAPrimaryIndex) {
  table.primaryIndex = true;
  Free(2);
  Free(4);
  // The chain is last in, first out: 4 was freed last and comes back first, then 2. With the chain
  // empty the file grows to record 5.
  EXPECT_EQ(Take(), 4u);
  EXPECT_EQ(Take(), 2u);
  EXPECT_EQ(Take(), 5u);
}

TEST_F(FreeRecordChain, AlwaysAppendsWithoutAPrimaryIndex) {
  Free(2);
  // The freed slot 2 is passed over, and the two takes extend the file behind record 4.
  EXPECT_EQ(Take(), 5u);
  EXPECT_EQ(Take(), 6u);
}

TEST(DataFileChecker, IndependentReaderAcceptsAFreshFile) {
  std::filesystem::path script = std::filesystem::path(NOVRIX_CHECK_SCRIPT);
  // The test is skipped where Python cannot be started. QV_PYTHON must be a string literal, as it
  // is joined to its neighbours at compile time.
  if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not available";
  qv::testing::TestFolder folder;
  testing::FakeDirectory directory(folder.Path() + "/");
  testing::TableSpec spec;
  spec.Fields = {Field("ID", 6, 0, kSubTypeAutoInc), Field("Number", 1, 30), Field("When", 11), Field("Note", 3),
                 Field("Amount", 8)};
  spec.Fields[4].Decimals = 2;
  // The table must be on disk, because a separate process reads it.
  testing::TableFactory(directory, false).Create("Calls", spec);
  std::string command = QV_PYTHON " " + script.string() + " " + folder / "Calls.DAT" + " > " + folder / "out.txt" + " 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << qv::testing::ReadFile(folder / "out.txt");

  // A header that claims a record more than the file holds is refused.
  qv::testing::WriteFile(folder / "Bad.DAT", qv::testing::ReadFile(folder / "Calls.DAT"));
  std::string bad = qv::testing::ReadFile(folder / "Bad.DAT");
  // Offset 13 is the low byte of the next record number, which is 1 in an empty file. With 2 there
  // the header claims one record while the file size stays the same.
  bad[13] = 2;
  qv::testing::WriteFile(folder / "Bad.DAT", bad);
  command = QV_PYTHON " " + script.string() + " " + folder / "Bad.DAT" + " > /dev/null 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
}

} // namespace
} // namespace novrix
