/*
 * Tests how a table drives its data, index and BLOB files as one unit when it is opened, closed,
 * flushed, renamed, deleted, emptied and locked. The fixture puts in-memory files behind a
 * counting file list, so a test can look at the number, order and offsets of writes. Appended
 * records wait in a cache until a flush, or until the last close of an exclusive table. Where two
 * users matter, a reader and a writer open the same files as separate tables, and the update
 * stamps in the headers tell one of the other's changes.
 */
#include "engine/storage/data_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/errors/error_codes.h"
#include "engine/storage/tests/blob_fixture.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::RaisedCode;
using testing::TableSpec;

class DataTableTest : public ::testing::Test {
protected:
  // Field numbers start at 1, so the primary key is on ID and ByNumber on Number. The BLOB field
  // is added last to keep those numbers the same in both forms.
  static TableSpec Spec(bool withBlob) {
    TableSpec spec;
    spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20)};
    if (withBlob) spec.Fields.push_back(MakeField("Note", kFieldTypeBlob));
    spec.PrimaryKey = {1};
    spec.Indexes = {{"ByNumber", {2}, false}};
    return spec;
  }

  bool Exists(const std::string& name) { return GetFileList().FileExists(name, true); }

  // Appends a record through the cache; it reaches the file at the next flush.
  void Append(TDataTable& table) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.DataFile().GetNextFreeRecord(cursor, record));
    record->Initialize(true);
    // Marks the record as changed so that the flush has something to write for it.
    record->SetModified();
    table.DataFile().PutRecord(record);
  }

  // Whether another handler can delete the file, i.e. nobody holds it open.
  bool Closed(const std::string& name) {
    // A successful probe deletes the file, so after a true result it is gone. A file that is still
    // open makes the delete fail and stays as it was.
    return GetFileList().DeleteFile(name, true) >= 0;
  }

  // Members are built in this order and destroyed in reverse. The file list must be in place
  // before the factory makes files, and the factory holds on to the directory declared above it.
  testing::ScopedCountingFileList files;
  testing::FakeDirectory directory;
  testing::TableFactory factory{directory};
  testing::FakeCursor cursor;
};

TEST_F(DataTableTest, CreateMakesTheFilesAndTablesWithoutBlobFieldsHaveNoBlobFile) {
  auto plain = factory.Create("Calls", Spec(false));
  EXPECT_TRUE(Exists("Calls.DAT"));
  EXPECT_TRUE(Exists("Calls.IDX"));
  EXPECT_FALSE(Exists("Calls.BLB"));
  plain->OpenTable();
  EXPECT_NO_THROW(plain->CheckHeaders());
  // The count covers ByNumber alone; the primary index is reported separately by
  // GetNoPrimaryIndex.
  EXPECT_EQ(plain->IndexFile().GetIndexCount(), 1);
  EXPECT_FALSE(plain->IndexFile().GetNoPrimaryIndex());
  files.traffic = {};
  // The BLOB header is named here too, which must have no effect on a table without a BLOB file.
  plain->FlushBuffers(false, true, true, true, false);
  EXPECT_EQ(std::count(files.traffic.writeNames.begin(), files.traffic.writeNames.end(), "Calls.BLB"), 0);

  auto blobs = factory.Create("Notes", Spec(true));
  EXPECT_TRUE(Exists("Notes.BLB"));
  blobs->OpenTable();
  EXPECT_TRUE(blobs->BlobFileOpen());
  EXPECT_NO_THROW(blobs->CheckHeaders());
}

TEST_F(DataTableTest, AMissingIndexFileIsMadeAnewAndItsCheckSkipped) {
  factory.Create("Calls", Spec(false));
  ASSERT_EQ(GetFileList().DeleteFile("Calls.IDX", true), 0);
  auto table = factory.Closed("Calls");
  table->OpenTable();
  EXPECT_TRUE(table->IndexRecreated());
  EXPECT_TRUE(Exists("Calls.IDX"));
  // The remade index file knows nothing of ByNumber, so the count is 0 and not 1. CheckHeaders
  // must accept this as long as IndexRecreated is set, and closing the table clears that flag.
  EXPECT_EQ(table->IndexFile().GetIndexCount(), 0);
  EXPECT_NO_THROW(table->CheckHeaders());
  table->CloseTable(false);
  EXPECT_FALSE(table->IndexRecreated());
}

TEST_F(DataTableTest, AFailedOpenClosesWhatItOpened) {
  factory.Create("Calls", Spec(true));
  // Without the BLOB file the open fails as a whole: the use count returns to 0 and the handles on
  // the other two files are released, which the deletes done by Closed prove.
  ASSERT_EQ(GetFileList().DeleteFile("Calls.BLB", true), 0);
  auto table = factory.Closed("Calls");
  EXPECT_EQ(RaisedCode([&] { table->OpenTable(); }), NOVRIX_OSENOENT);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->UseCount(), 0);
  EXPECT_TRUE(Closed("Calls.DAT"));
  EXPECT_TRUE(Closed("Calls.IDX"));
}

TEST_F(DataTableTest, TheLastCloseFlushesAnExclusiveTableAndDropsAnExclusiveTemporaryOne) {
  struct Case {
    bool temporary;
    bool drop;
    std::uint32_t recordsAfter;
  };
  // Two records are appended and left in the cache. Dropping them takes both the temporary flag
  // and the drop argument: either one alone still leaves 2 on file, both together leave 0.
  for (const Case& c : {Case{false, true, 2}, Case{true, false, 2}, Case{true, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.temporary << c.drop);
    auto table = factory.Create("Calls", Spec(false));
    table->SetExclusive(true);
    table->SetIsTemporary(c.temporary);
    table->OpenTable();
    // Opens are counted, so the first of the two closes leaves the files held and the second does
    // the real work.
    table->OpenTable();
    Append(*table);
    Append(*table);
    table->CloseTable(c.drop);
    EXPECT_TRUE(table->IsOpen());
    EXPECT_FALSE(Closed("Calls.DAT"));
    table->CloseTable(c.drop);
    EXPECT_FALSE(table->IsOpen());
    table->SetExclusive(false);
    // The reopened table takes its count from the file, which shows whether the last close wrote
    // the records.
    table->OpenTable();
    EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), c.recordsAfter);
  }
}

TEST_F(DataTableTest, FlushWritesInTheFixedOrderAndFlushesTheSystemOnlyWhenForced) {
  auto table = factory.Create("Notes", Spec(true));
  table->OpenTable();
  Append(*table);
  TBlobBuffer value(cursor, table->BlobFile());
  value.BlobSignature = 1;
  value.SetSize(600);
  value.Write();
  // A new page changes the index file as well, so that the data, index and BLOB files each have
  // content and a header to write.
  cursor.activeIndex = 0;
  TPage* page = nullptr;
  ASSERT_TRUE(table->IndexFile().GetNextFreePage(cursor, page));
  table->IndexFile().PutPage(page);
  table->DataFile().WriteFields();  // nothing to write: the definitions are on file
  files.traffic = {};
  table->FlushBuffers(false, true, true, true, false);
  const std::int64_t records = DataOffsetOf(3);
  std::vector<std::pair<std::string, bool>> order;  // file, header
  for (std::size_t i = 0; i < files.traffic.writeNames.size(); ++i) {
    // Dropping the six characters of "Notes." leaves the extension. A write at offset 0 is a
    // header write.
    order.emplace_back(files.traffic.writeNames[i].substr(6), files.traffic.writeOffsets[i] == 0);
  }
  // In each file the content goes first and the header second, so a header's counts and stamp are
  // written after what they describe.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, bool>>{
                       {"DAT", false}, {"DAT", true}, {"IDX", false}, {"IDX", true}, {"BLB", false}, {"BLB", true}}));
  // The three field definitions lie between the header and the records, so the first write starts
  // behind them, where record 1 begins.
  EXPECT_EQ(files.traffic.writeOffsets[0], records);
  EXPECT_TRUE(files.traffic.flushNames.empty());

  // The last argument forces a system flush, which reaches the file whose header is named, here
  // the data file.
  table->FlushBuffers(false, true, false, false, true);
  EXPECT_EQ(files.traffic.flushNames, std::vector<std::string>{"Notes.DAT"});
  // The directory setting brings about the system flush without that argument.
  directory.settings.ForceBufferFlush = true;
  files.traffic = {};
  table->FlushBuffers(false, false, true, false, false);
  // The index header's stamp takes the data header's with it.
  EXPECT_EQ(files.traffic.flushNames, (std::vector<std::string>{"Notes.DAT", "Notes.IDX"}));
}

TEST_F(DataTableTest, InsideATransactionAFlushOnlyAdvancesTheNamedStamps) {
  auto table = factory.Create("Notes", Spec(true));
  table->OpenTable();
  Append(*table);
  const std::uint32_t data = table->DataFile().GetLastUpdateStamp();
  const std::uint32_t index = table->IndexFile().GetLastUpdateStamp();
  const std::uint32_t blob = table->GetLastBlobUpdateStamp();
  table->TransactionInProgress = true;
  files.traffic = {};
  // Data and BLOB are named and the index is not: two stamps go up by one in memory, the index
  // stamp stays, and nothing reaches the files.
  table->FlushBuffers(false, true, false, true, true);
  EXPECT_EQ(files.traffic.writes, 0);
  EXPECT_EQ(table->DataFile().GetLastUpdateStamp(), data + 1);
  EXPECT_EQ(table->IndexFile().GetLastUpdateStamp(), index);
  EXPECT_EQ(table->GetLastBlobUpdateStamp(), blob + 1);
  // A close during a transaction leaves the table open. The flag is cleared afterwards so that the
  // table is destroyed outside a transaction.
  table->CloseTable(false);
  EXPECT_TRUE(table->IsOpen());
  table->TransactionInProgress = false;
}

TEST_F(DataTableTest, AReadOnlyTableNeverFlushes) {
  auto table = factory.Create("Calls", Spec(false));
  table->SetReadOnly(true);
  // Exclusive use would make the last close flush the appended record. No writes at all shows that
  // read-only wins in CloseTable as well as in FlushBuffers.
  table->SetExclusive(true);
  table->OpenTable();
  Append(*table);
  files.traffic = {};
  table->FlushBuffers(false, true, true, true, true);
  table->CloseTable(false);
  EXPECT_EQ(files.traffic.writes, 0);
}

TEST_F(DataTableTest, RenameToBackupReplacesAnOldBackup) {
  factory.Create("Calls", Spec(true));
  factory.Create("Old", Spec(false));
  // Plants an older backup under the name the rename needs. The field count read at the end, 1 and
  // not 0, tells which table the backup now holds.
  ASSERT_EQ(GetFileList().RenameFile("Old.DAT", true, "Calls.DBK"), 0);
  auto table = factory.Closed("Calls");
  table->RenameTable("Calls", true);
  EXPECT_TRUE(Exists("Calls.DBK"));
  EXPECT_TRUE(Exists("Calls.IBK"));
  EXPECT_TRUE(Exists("Calls.BBK"));
  EXPECT_FALSE(Exists("Calls.DAT"));
  auto backup = factory.Closed("Calls.DBK");
  // The old backup was a table without BLOB fields; the new one has them.
  TDataFile data(*backup);
  data.FileName = "Calls.DBK";
  data.InMemory = true;
  data.OpenFile();
  EXPECT_EQ(data.GetBlobFieldCount(), 1);
}

TEST_F(DataTableTest, ARenameMovesEveryFileOrNone) {
  factory.Create("Calls", Spec(true));
  factory.Create("Taken", Spec(false));
  // Taken.IDX stays behind, so the target must be refused for its index file alone. Looking for
  // the data file would miss it.
  ASSERT_EQ(GetFileList().DeleteFile("Taken.DAT", true), 0);
  auto table = factory.Closed("Calls");
  // A target that exists is found before anything moves.
  EXPECT_EQ(RaisedCode([&] { table->RenameTable("Taken", false); }), NOVRIX_TABLEEXISTS);
  EXPECT_TRUE(Exists("Calls.DAT"));
  EXPECT_TRUE(Exists("Calls.IDX"));

  // A file that cannot move in the middle brings the others back.
  TFileHandler holder;
  holder.FileName = "Calls.BLB";
  holder.InMemory = true;
  // The open handle keeps Calls.BLB from being renamed, so files that have already moved must get
  // their old names back.
  holder.OpenFile();
  EXPECT_EQ(RaisedCode([&] { table->RenameTable("Moved", false); }), NOVRIX_OSEACCES);
  EXPECT_TRUE(Exists("Calls.DAT"));
  EXPECT_TRUE(Exists("Calls.IDX"));
  EXPECT_FALSE(Exists("Moved.DAT"));
  EXPECT_FALSE(Exists("Moved.IDX"));
  holder.CloseFile();
  // With the handle released the same rename goes through, so the failed attempt left the table
  // usable.
  table->RenameTable("Moved", false);
  EXPECT_TRUE(Exists("Moved.DAT"));
  EXPECT_TRUE(Exists("Moved.BLB"));
}

TEST_F(DataTableTest, DeleteRemovesEveryFileAndNeedsTheDataAndIndexFiles) {
  factory.Create("Calls", Spec(true));
  auto table = factory.Closed("Calls");
  table->DeleteTable();
  EXPECT_FALSE(Exists("Calls.DAT"));
  EXPECT_FALSE(Exists("Calls.IDX"));
  EXPECT_FALSE(Exists("Calls.BLB"));
  // The files are gone by now, and a repeated delete must raise and not pass silently.
  EXPECT_EQ(RaisedCode([&] { table->DeleteTable(); }), NOVRIX_OSENOENT);
}

TEST_F(DataTableTest, EmptyTableLeavesNoRecordsAndTheIndexBackupRestoresTheIndex) {
  auto table = factory.Create("Calls", Spec(false));
  table->SetExclusive(true);
  table->OpenTable();
  Append(*table);
  // The count makes the saved index differ from the emptied one: 1 at the backup, 0 after
  // EmptyTable, 1 again after the restore.
  table->IndexFile().SetActualRecordCount(1);
  table->InternalBackupIndex();
  EXPECT_TRUE(Exists("Calls.IBK"));
  table->EmptyTable();
  table->FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), 0u);
  EXPECT_EQ(table->IndexFile().GetActualRecordCount(), 0u);
  table->InternalRestoreIndex(false, true);
  EXPECT_EQ(table->IndexFile().GetActualRecordCount(), 1u);
  // The backup file is used up by this restore.
  EXPECT_FALSE(Exists("Calls.IBK"));
}

TEST_F(DataTableTest, InternalLocksConflictWithOtherTablesOnTheSameFiles) {
  factory.Create("Notes", Spec(true));
  auto reader = factory.Closed("Notes");
  auto writer = factory.Closed("Notes");
  reader->OpenTable();
  writer->OpenTable();
  // The lock calls return whether another table's changes were found, not whether the lock was
  // obtained; a lock that cannot be had raises. Nothing has changed yet, hence false.
  EXPECT_FALSE(reader->ReadLockTable());
  EXPECT_TRUE(reader->ReadLocked());
  // The refused write lock waits until it times out, and the virtual clock keeps that wait off the
  // real one.
  qv::VirtualClock clock;
  qv::ScopedClock scoped(clock);
  EXPECT_EQ(RaisedCode([&] { writer->WriteLockTable(); }), NOVRIX_LOCKTIMEOUT);
  EXPECT_FALSE(writer->WriteLocked());
  reader->ReadUnlockTable();
  EXPECT_FALSE(writer->WriteLockTable());
  // The writer's change reaches the reader through the stamps.
  writer->UpdateHeaderStamps(false, false, true);
  writer->FlushBuffers(false, false, false, false, false);
  writer->WriteUnlockTable();
  EXPECT_TRUE(reader->ReadLockTable());
  // Closing must give up the read lock too, or the writer's last lock would time out.
  reader->CloseTable(false);
  EXPECT_FALSE(reader->ReadLocked());
  EXPECT_FALSE(writer->WriteLockTable());
}

// A reader looks at the data stamp alone: every flush that raises the index or BLOB stamp raises it too, also
// when only the index or BLOB header changed.
TEST_F(DataTableTest, AFlushThatRaisesAnyStampRaisesTheDataStampAReaderLooksAt) {
  const struct {
    const char* name;
    std::function<void(TDataTable&)> write;
  } cases[] = {
      {"index header named", [](TDataTable& t) { t.FlushBuffers(false, false, true, false, false); }},
      {"BLOB header named", [](TDataTable& t) { t.FlushBuffers(false, false, false, true, false); }},
      {"index header changed by a new page",
       [this](TDataTable& t) {
         cursor.activeIndex = 0;
         TPage* page = nullptr;
         ASSERT_TRUE(t.IndexFile().GetNextFreePage(cursor, page));
         t.IndexFile().PutPage(page);
         t.FlushBuffers(false, false, false, false, false);
       }},
      {"inside a transaction, index stamp named",
       [](TDataTable& t) {
         // During the transaction the stamps rise in memory alone. The flush after it names no
         // header and still has to bring them to the file.
         t.TransactionInProgress = true;
         t.FlushBuffers(false, false, true, false, false);
         t.TransactionInProgress = false;
         t.FlushBuffers(false, false, false, false, false);
       }},
  };
  factory.Create("Notes", Spec(true));
  for (const auto& c : cases) {
    // New tables for each case start from the stamps now on file, so no case sees the changes of
    // the one before.
    auto reader = factory.Closed("Notes");
    auto writer = factory.Closed("Notes");
    reader->OpenTable();
    writer->OpenTable();
    EXPECT_FALSE(reader->StampsMoved()) << c.name;
    EXPECT_FALSE(writer->WriteLockTable()) << c.name;
    c.write(*writer);
    writer->WriteUnlockTable();
    // StampsMoved looks without taking the change in, so the lock that follows still returns true.
    // After that lock the stamps agree again.
    EXPECT_TRUE(reader->StampsMoved()) << c.name;
    EXPECT_TRUE(reader->ReadLockTable()) << c.name;
    reader->ReadUnlockTable();
    EXPECT_FALSE(reader->StampsMoved()) << c.name;
  }
}

// Another writer leaves a data header whose layout or counts the file contradicts (the stamp moved on): the
// reader's next lock raises 0x2301 and keeps the header it held, so every later lock meets the damage again, while
// a sound header written after it is taken in.
TEST_F(DataTableTest, AChangedDataHeaderIsTakenInOnlyWhenTheFileAgreesWithIt) {
  // The rounds add one record each. In the first the next record number is 2, and the damage makes
  // it 4, claiming three records where the file has one. In the second it falls from 3 to 2, one
  // record short of the file. In the third it is 4, and the free record is set to 9.
  const struct {
    const char* name;
    std::function<void(TDataHeader&)> damage;
  } cases[] = {
      {"records beyond the file", [](TDataHeader& h) { h.SetNextPhysicalRecord(h.NextPhysicalRecord() + 2); }},
      {"one record less", [](TDataHeader& h) { h.SetNextPhysicalRecord(h.NextPhysicalRecord() - 1); }},
      {"a free record beyond the file", [](TDataHeader& h) { h.SetNextFreeRecord(h.NextPhysicalRecord() + 5); }},
      {"another record size", [](TDataHeader& h) { h.SetRecordSize(h.RecordSize() + 1); }},
      {"another field count", [](TDataHeader& h) { h.SetFieldCount(h.FieldCount() + 1); }},
  };
  factory.Create("Calls", Spec(false));
  auto reader = factory.Closed("Calls");
  auto writer = factory.Closed("Calls");
  reader->OpenTable();
  writer->OpenTable();
  // Writes the bytes straight to offset 0, past the header the writer holds in memory, which stays
  // as it was.
  const auto write = [&](const TDataHeader& header) {
    writer->DataFile().WriteAt(0, std::as_bytes(std::span(header.Bytes())));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(writer->WriteLockTable());
    Append(*writer);
    writer->FlushBuffers(false, true, false, false, false);
    writer->WriteUnlockTable();
    TDataHeader sound = writer->DataFile().GetHeader();
    TDataHeader damaged = sound;
    c.damage(damaged);
    // With the writer's flush at stamp s, the damaged header gets s + 1 and the sound one later
    // gets s + 2, so the file looks newer after each write.
    damaged.SetUpdateStamp(sound.UpdateStamp() + 1);
    write(damaged);
    // The second attempt proves that the first kept the old header: had the damaged one been taken
    // in, the stamps would agree and the lock would go through.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(RaisedCode([&] { reader->ReadLockTable(); }), NOVRIX_HEADERCORRUPT);
      EXPECT_FALSE(reader->ReadLocked());
      EXPECT_NE(reader->DataFile().GetHeader().UpdateStamp(), damaged.UpdateStamp());
    }
    sound.SetUpdateStamp(sound.UpdateStamp() + 2);
    write(sound);
    EXPECT_TRUE(reader->ReadLockTable());
    EXPECT_EQ(reader->DataFile().GetHeader().NextPhysicalRecord(), sound.NextPhysicalRecord());
    reader->ReadUnlockTable();
    // Brings the writer's own header up to the s + 2 on file. Without this the next round's
    // WriteLockTable would find a moved stamp and return true.
    writer->DataFile().ReadHeader();
  }
}

} // namespace
} // namespace novrix
