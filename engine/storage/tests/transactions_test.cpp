#include "engine/storage/transactions.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/file_list.h"
#include "engine/storage/record_cache.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::RaisedCode;
using testing::TableSpec;

TableSpec Spec(bool withBlob) {
  TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger)};
  if (withBlob) spec.Fields.push_back(MakeField("Note", kFieldTypeBlob));
  return spec;
}

class Transactions : public ::testing::Test {
protected:
  void SetUp() override {
    directory.settings.InternalLockTries = 1;
    directory.settings.LockRetryCount = 0;
    for (const char* name : {"Calls", "Notes"}) {
      factory.Create(name, Spec(std::string(name) == "Notes"));
      tables.push_back(factory.Closed(name));
      tables.back()->OpenTable();
    }
    list = {tables[0].get(), tables[1].get()};
  }

  void Append(TDataTable& table, std::uint32_t id) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.DataFile().GetNextFreeRecord(cursor, record));
    record->Initialize(false);
    record->SetRecordID(id);
    record->SetModified();
    table.DataFile().PutRecord(record);
    table.FlushBuffers(false, true, false, false, false);
  }

  // What another table object over the same files sees on disk.
  std::uint32_t RecordsOnDisk(const char* name) {
    auto probe = factory.Closed(name);
    probe->OpenTable();
    return probe->DataFile().GetPhysicalRecordsUsed();
  }

  // Another table object can take every lock region of the table.
  void ExpectNothingHeld(const char* name, const std::string& context) {
    auto probe = factory.Closed(name);
    probe->OpenTable();
    EXPECT_NO_THROW(probe->WriteLockTable()) << name << " " << context;
    EXPECT_NO_THROW(probe->Locks().UserWriteLockTable()) << name << " " << context;
  }

  testing::ScopedCountingFileList files;
  testing::FakeDirectory directory;
  testing::TableFactory factory{directory};
  testing::FakeCursor cursor;
  std::vector<std::unique_ptr<TDataTable>> tables;
  std::vector<TDataTable*> list;
};

TEST_F(Transactions, ChangesStayInTheCachesUntilTheCommit) {
  StartTransaction(list);
  EXPECT_TRUE(tables[0]->Locks().TransactionLocked());
  Append(*tables[0], 1);
  Append(*tables[1], 1);
  EXPECT_EQ(RecordsOnDisk("Calls"), 0u);
  // Other writers wait for the data write byte; readers go on.
  auto other = factory.Closed("Calls");
  other->OpenTable();
  EXPECT_EQ(RaisedCode([&] { other->WriteLockTable(); }), NOVRIX_LOCKTIMEOUT);
  EXPECT_NO_THROW(other->ReadLockTable());
  // The commit waits for the readers to leave.
  EXPECT_EQ(RaisedCode([&] { CommitTransaction(list, true, false); }), NOVRIX_LOCKTIMEOUT);
  RollbackTransaction(list);
  other->ReadUnlockTable();
  EXPECT_EQ(RecordsOnDisk("Calls"), 0u);
  EXPECT_EQ(tables[0]->DataFile().GetPhysicalRecordsUsed(), 0u);

  StartTransaction(list);
  Append(*tables[0], 2);
  CommitTransaction(list, true, false);
  EXPECT_EQ(RecordsOnDisk("Calls"), 1u);
  EXPECT_FALSE(tables[0]->TransactionInProgress);
  ExpectNothingHeld("Calls", "after commit");
}

// The blocks that dropped memory files left in the process's pool for the next results go back to the heap when a
// transaction starts, where its writes will need the memory.
TEST_F(Transactions, AStartGivesThePooledMemoryBlocksBackToTheHeap) {
  {
    TMemoryFile result("Memory/Result.DAT");
    const std::int32_t handle = result.CreateNew();
    const std::vector<std::byte> rows(3 * TMemoryFile::kBlockBytes, std::byte{7});
    ASSERT_EQ(result.Write(handle, rows), static_cast<std::int64_t>(rows.size()));
    result.Close(handle);
  }
  EXPECT_GT(TMemoryFile::PooledBlocks(), 0u);
  StartTransaction(list);
  EXPECT_EQ(TMemoryFile::PooledBlocks(), 0u);
  RollbackTransaction(list);
}

TEST_F(Transactions, CommitRunsThreePassesInReverseTableOrder) {
  StartTransaction(list);
  Append(*tables[0], 1);
  Append(*tables[1], 1);
  files.traffic = {};
  CommitTransaction(list, true, false);
  // All lock regions first (Notes before Calls), then the writes, Notes before Calls.
  std::vector<std::string> order;
  for (const std::string& name : files.traffic.writeNames) {
    const std::string table = name.substr(0, name.find('.'));
    if (order.empty() || order.back() != table) order.push_back(table);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Notes", "Calls"}));

  // A commit whose begin fails on the first table it visits writes nothing anywhere.
  StartTransaction(list);
  Append(*tables[0], 2);
  auto reader = factory.Closed("Calls");
  reader->OpenTable();
  reader->ReadLockTable();
  files.traffic = {};
  EXPECT_EQ(RaisedCode([&] { CommitTransaction(list, true, false); }), NOVRIX_LOCKTIMEOUT);
  EXPECT_EQ(files.traffic.writes, 0);
  reader->ReadUnlockTable();
  RollbackTransaction(list);
}

TEST_F(Transactions, RollbackRestoresTheLastCommittedStateAndRereadsTheHeaders) {
  StartTransaction(list);
  Append(*tables[0], 1);
  CommitTransaction(list, true, false);
  StartTransaction(list);
  Append(*tables[0], 2);
  Append(*tables[0], 3);
  EXPECT_EQ(tables[0]->DataFile().GetPhysicalRecordsUsed(), 3u);
  std::vector<TDataTable*> released;
  tables[1]->DecUseCount();
  RollbackTransaction(list, [&](TDataTable& table) { released.push_back(&table); });
  EXPECT_EQ(tables[0]->DataFile().GetPhysicalRecordsUsed(), 1u);
  EXPECT_EQ(tables[0]->DataFile().Cache().Count(), 0u);
  // Only the table no cursor uses any more is handed back to the directory.
  EXPECT_EQ(released, std::vector<TDataTable*>{tables[1].get()});
  ExpectNothingHeld("Calls", "after rollback");
  ExpectNothingHeld("Notes", "after rollback");
}

// The whole life of a transaction with a deferred record unlock; every lock, unlock, read and write call in it is
// made to fail in turn. Whatever fails, a rollback afterwards (and, for a release the platform refused, the close)
// leaves both tables free for another table object.
TEST_F(Transactions, AFailureAtAnyStepLeavesNoLockHeld) {
  enum Kind { kLock, kUnlock, kRead, kWrite };
  auto run = [&] {
    tables[0]->Locks().UserWriteLockRecord(1);
    tables[0]->ReadUnlockTable();
    StartTransaction(list);
    Append(*tables[0], 1);
    Append(*tables[1], 1);
    tables[0]->Locks().UserWriteUnlockRecord(1);
    CommitTransaction(list, false, false);
    Append(*tables[0], 2);
    CommitTransaction(list, true, false);
  };
  // Count the calls of a clean run first.
  files.traffic = {};
  files.traffic.counting = true;
  run();
  files.traffic.counting = false;
  const int counts[] = {files.traffic.locks, files.traffic.unlocks, files.traffic.countedReads,
                        files.traffic.countedWrites};
  ASSERT_GT(counts[kLock], 5);
  ASSERT_GT(counts[kWrite], 3);
  int failures = 0;
  for (Kind kind : {kLock, kUnlock, kRead, kWrite}) {
    for (int n = 1; n <= counts[kind]; ++n) {
      const std::string context = "kind " + std::to_string(kind) + " call " + std::to_string(n);
      // Fresh tables for every run.
      tables.clear();
      for (const char* name : {"Calls", "Notes"}) {
        factory.Create(name, Spec(std::string(name) == "Notes"));
        tables.push_back(factory.Closed(name));
        tables.back()->OpenTable();
      }
      list = {tables[0].get(), tables[1].get()};
      files.traffic = {};
      int* target[] = {&files.traffic.failLock, &files.traffic.failUnlock, &files.traffic.failRead,
                       &files.traffic.failWrite};
      *target[kind] = n;
      files.traffic.counting = true;
      try {
        run();
      } catch (const ENOVRIXEngineError&) {
        ++failures;
        try {
          RollbackTransaction(list);
        } catch (const ENOVRIXEngineError&) {
          // A rollback reports what failed in it, and still ends the transaction.
        }
        try {
          if (tables[0]->Locks().CheckForRecordWriteLock(1)) tables[0]->Locks().UserWriteUnlockRecord(1);
        } catch (const ENOVRIXEngineError&) {
          // Closing gives it back below.
        }
      }
      files.traffic.counting = false;
      for (auto& table : tables) EXPECT_FALSE(table->TransactionInProgress) << context;
      if (kind == kUnlock) {
        // A refused release ends with the table's close.
        for (auto& table : tables) table->CloseTable(false);
        tables.clear();
        for (const char* name : {"Calls", "Notes"}) {
          GetFileList().DeleteFile(std::string(name) + ".DAT", true);
          GetFileList().DeleteFile(std::string(name) + ".IDX", true);
          GetFileList().DeleteFile(std::string(name) + ".BLB", true);
        }
        continue;
      }
      ExpectNothingHeld("Calls", context);
      ExpectNothingHeld("Notes", context);
    }
  }
  EXPECT_GT(failures, counts[kLock] / 2);
}

} // namespace
} // namespace novrix
