#include "engine/storage/table_locks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/lock_probe.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/storage/transactions.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::RaisedCode;
using testing::TableSpec;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TableSpec NotesSpec() {
  TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob)};
  spec.PrimaryKey = {1};
  return spec;
}

// Two table objects over the same files, as two sessions of one process have them.
class TableLocks : public ::testing::Test {
protected:
  void SetUp() override {
    directory.settings.LockWaitTime = 100;
    directory.settings.InternalLockTries = 4;
    factory.Create("Notes", NotesSpec());
    first = factory.Closed("Notes");
    second = factory.Closed("Notes");
    first->OpenTable();
    second->OpenTable();
  }

  // Counts the lock calls of `action` and how much clock time its pauses took.
  std::pair<int, std::int64_t> Measure(const std::function<void()>& action) {
    files.traffic.locks = 0;
    files.traffic.counting = true;
    const std::int64_t start = clock.MonotonicMs();
    action();
    files.traffic.counting = false;
    return {files.traffic.locks, clock.MonotonicMs() - start};
  }

  testing::ScopedCountingFileList files;
  qv::VirtualClock clock;
  qv::ScopedClock scopedClock{clock};
  testing::FakeDirectory directory;
  testing::TableFactory factory{directory};
  std::unique_ptr<TDataTable> first;
  std::unique_ptr<TDataTable> second;
};

TEST_F(TableLocks, UserLocksTryRetriesPlusOneTimesWithTheLockWaitBetween) {
  first->Locks().UserWriteLockRecord(5);
  std::uint16_t code = 0;
  auto [tries, waited] = Measure([&] { code = RaisedCode([&] { second->Locks().UserWriteLockTable(); }); });
  EXPECT_EQ(code, NOVRIX_LOCKED);
  EXPECT_EQ(tries, 16);
  EXPECT_EQ(waited, 1500);
  EXPECT_FALSE(second->Locks().UserWriteLocked());

  directory.settings.LockRetryCount = 2;
  std::tie(tries, waited) = Measure([&] { code = RaisedCode([&] { second->Locks().UserWriteLockRecord(5); }); });
  EXPECT_EQ(code, NOVRIX_RECLOCKFAILED);
  EXPECT_EQ(waited, 200);
  EXPECT_FALSE(second->ReadLocked());
}

TEST_F(TableLocks, InternalLocksTryByTheInternalPolicy) {
  first->ReadLockTable();
  directory.settings.InternalLockTries = 32767;
  std::uint16_t code = 0;
  auto [tries, waited] = Measure([&] { code = RaisedCode([&] { second->WriteLockTable(); }); });
  EXPECT_EQ(code, NOVRIX_LOCKTIMEOUT);
  // The data write byte, then 32767 tries of the index region.
  EXPECT_EQ(tries, 1 + 32767);
  EXPECT_EQ(waited, 32766 * 3);
  EXPECT_FALSE(second->WriteLocked());
}

// An inner read of the same table object (a sub-select, a callback, a clone) must not take the outer read lock
// away: the bytes go at the unlock that matches the outermost lock, and a writer waits until then.
TEST_F(TableLocks, TheReadLockNestsAndGoesAtTheOutermostUnlock) {
  first->ReadLockTable();
  first->ReadLockTable();
  first->ReadUnlockTable();
  EXPECT_TRUE(first->ReadLocked());
  EXPECT_EQ(RaisedCode([&] { second->WriteLockTable(); }), NOVRIX_LOCKTIMEOUT);
  first->ReadUnlockTable();
  EXPECT_FALSE(first->ReadLocked());
  // An unlock without a lock does nothing, also to a lock taken afterwards.
  first->ReadUnlockTable();
  first->ReadLockTable();
  EXPECT_EQ(first->Locks().ReadDepth(), 1);
  first->ReadUnlockTable();
  EXPECT_NO_THROW(second->WriteLockTable());
  second->WriteUnlockTable();

  // A record lock that fails while the caller reads gives back only the read lock it took itself.
  second->Locks().UserWriteLockRecord(5);
  second->ReadUnlockTable();
  directory.settings.LockRetryCount = 1;
  first->ReadLockTable();
  EXPECT_EQ(RaisedCode([&] { first->Locks().UserWriteLockRecord(5); }), NOVRIX_RECLOCKFAILED);
  EXPECT_EQ(first->Locks().ReadDepth(), 1);
  first->Locks().UserWriteLockRecord(6);
  EXPECT_EQ(first->Locks().ReadDepth(), 2);
  first->ReadUnlockTable();
  first->ReadUnlockTable();
  EXPECT_FALSE(first->ReadLocked());
}

TEST_F(TableLocks, RecordAndTableLocksExcludeEachOtherInOneProcess) {
  second->Locks().UserWriteLockRecord(3);
  EXPECT_EQ(RaisedCode([&] { first->Locks().UserWriteLockTable(); }), NOVRIX_LOCKED);
  // Also through the table that holds the record itself.
  EXPECT_EQ(RaisedCode([&] { second->Locks().UserWriteLockTable(); }), NOVRIX_LOCKED);
  EXPECT_TRUE(first->Locks().RecordIsLocked(3));
  EXPECT_FALSE(first->Locks().RecordIsLocked(4));
  second->ReadUnlockTable();
  second->Locks().UserWriteUnlockRecord(3);
  EXPECT_FALSE(first->Locks().RecordIsLocked(3));
  first->Locks().UserWriteLockTable();
  EXPECT_TRUE(second->Locks().RecordIsLocked(7));
  EXPECT_EQ(RaisedCode([&] { second->Locks().UserWriteLockRecord(7); }), NOVRIX_RECLOCKFAILED);
}

TEST_F(TableLocks, RecordLockErrors) {
  struct Case {
    const char* what;
    std::function<void(TTableLocks&)> action;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {"lock record 0", [](TTableLocks& l) { l.UserWriteLockRecord(0); }, NOVRIX_RECLOCKFAILED},
      {"unlock record 0", [](TTableLocks& l) { l.UserWriteUnlockRecord(0); }, NOVRIX_UNLOCKFAILED},
      {"unlock a record not held", [](TTableLocks& l) { l.UserWriteUnlockRecord(9); }, NOVRIX_UNLOCKFAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedCode([&] { c.action(first->Locks()); }), c.code) << c.what;
  }
}

TEST_F(TableLocks, SemaphoresOutsideOneTo1024AreRefusedAtOnce) {
  for (std::uint16_t n : {0, 1025}) {
    auto [tries, waited] = Measure([&] { EXPECT_FALSE(first->Locks().UserLockSemaphore(n)); });
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(waited, 0);
    EXPECT_FALSE(first->Locks().UserUnlockSemaphore(n));
  }
  EXPECT_TRUE(first->Locks().UserLockSemaphore(1024));
  EXPECT_FALSE(second->Locks().UserLockSemaphore(1024));
  // Semaphores lie outside the record and table regions.
  EXPECT_NO_THROW(second->Locks().UserWriteLockTable());
  EXPECT_TRUE(first->Locks().UserUnlockSemaphore(1024));
  EXPECT_FALSE(first->Locks().UserUnlockSemaphore(1024));
  EXPECT_TRUE(second->Locks().UserLockSemaphore(1024));
}

TEST_F(TableLocks, ATableUnlockWaitsForTheCursorsRecordLocks) {
  first->Locks().UserWriteLockTable();
  first->Locks().AddCursorRecordWriteLock(2);
  first->Locks().UserWriteUnlockTable();
  EXPECT_TRUE(first->Locks().TableIsLocked());
  EXPECT_TRUE(first->Locks().TableUnlockPending());
  first->Locks().RemoveCursorRecordWriteLock(2);
  first->Locks().UserWriteUnlockRecord(2);
  EXPECT_FALSE(first->Locks().TableIsLocked());
  EXPECT_NO_THROW(second->Locks().UserWriteLockTable());
}

// A query on a record no lock bitmap covers yet (the table is empty) reads clear and takes nothing; a lock taken
// there afterwards is found, on its own record only, and a query does not keep a released one.
TEST_F(TableLocks, LockQueriesBeyondTheBitmapsReadClearAndTakeNothing) {
  TTableLocks& locks = first->Locks();
  for (const std::uint32_t n : {1u, 2049u, 100000u}) {
    EXPECT_FALSE(locks.CheckForRecordWriteLock(n)) << n;
    EXPECT_FALSE(locks.CheckForCursorRecordWriteLock(n)) << n;
  }
  locks.AddCursorRecordWriteLock(100000);
  locks.AddRecordWriteLock(70000);
  EXPECT_TRUE(locks.CheckForCursorRecordWriteLock(100000));
  EXPECT_FALSE(locks.CheckForCursorRecordWriteLock(99999));
  EXPECT_FALSE(locks.CheckForCursorRecordWriteLock(100001));
  EXPECT_TRUE(locks.CheckForRecordWriteLock(70000));
  EXPECT_FALSE(locks.CheckForRecordWriteLock(100000));
  locks.RemoveCursorRecordWriteLock(100000);
  locks.RemoveRecordWriteLock(70000);
  EXPECT_FALSE(locks.CheckForCursorRecordWriteLock(100000));
  EXPECT_FALSE(locks.CheckForRecordWriteLock(70000));
}

TEST_F(TableLocks, RecordUnlocksInsideATransactionWaitForItsEnd) {
  first->Locks().UserWriteLockRecord(2);
  first->ReadUnlockTable();
  TDataTable* tables[] = {first.get()};
  StartTransaction(tables);
  first->Locks().UserWriteUnlockRecord(2);
  EXPECT_TRUE(second->Locks().RecordIsLocked(2));
  CommitTransaction(tables, false, false);
  // A commit that keeps the transaction going carries the unlock out and keeps the data write byte.
  EXPECT_FALSE(second->Locks().RecordIsLocked(2));
  EXPECT_EQ(RaisedCode([&] { second->WriteLockTable(); }), NOVRIX_LOCKTIMEOUT);
  first->Locks().UserWriteLockRecord(3);
  first->Locks().UserWriteUnlockRecord(3);
  EXPECT_TRUE(second->Locks().RecordIsLocked(3));
  CommitTransaction(tables, true, false);
  EXPECT_FALSE(second->Locks().RecordIsLocked(3));
  EXPECT_FALSE(first->TransactionInProgress);
  EXPECT_NO_THROW(second->WriteLockTable());
}

// Records a transaction appends beyond the committed ones: the first takes its byte, the rest none. That byte keeps
// the table region from every other holder until the commit gives it back; after a commit the count of committed
// records is where the next appends start.
TEST_F(TableLocks, RecordsATransactionAppendsTakeOneByteUntilItsCommit) {
  TDataTable* tables[] = {first.get()};
  const std::uint32_t end = first->DataFile().GetPhysicalRecordsUsed();
  StartTransaction(tables);
  const auto lock = [&](std::uint32_t n) {
    first->Locks().UserWriteLockRecord(n);
    first->ReadUnlockTable();
    first->Locks().UserWriteUnlockRecord(n);
  };
  EXPECT_EQ(Measure([&] { lock(end + 1); }).first, 1) << "the record's byte";
  EXPECT_EQ(Measure([&] { for (std::uint32_t n = end + 2; n <= end + 6; ++n) lock(n); }).first, 0);
  EXPECT_TRUE(first->Locks().RecordIsLocked(end + 4));
  EXPECT_EQ(RaisedCode([&] { second->Locks().UserWriteLockTable(); }), NOVRIX_LOCKED);
  CommitTransaction(tables, false, false);
  EXPECT_FALSE(first->Locks().RecordIsLocked(end + 4));
  EXPECT_NO_THROW(second->Locks().UserWriteLockTable());
  second->Locks().UserWriteUnlockTable();
  EXPECT_EQ(Measure([&] { lock(end + 7); lock(end + 8); }).first, 1);
  CommitTransaction(tables, true, false);
  EXPECT_NO_THROW(second->Locks().UserWriteLockTable());
  second->Locks().UserWriteUnlockTable();
}

// A lock on an appended record that is still held at the commit (a cursor editing it) takes its own byte there,
// before other holders can see the record: whether the transaction goes on or ends, and whichever record took the
// first byte.
TEST_F(TableLocks, AnAppendedRecordsLockThatOutlastsTheCommitTakesItsByte) {
  TDataTable* tables[] = {first.get()};
  for (const bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "the transaction ends" : "the transaction goes on");
    const std::uint32_t end = first->DataFile().GetPhysicalRecordsUsed() + 10;
    StartTransaction(tables);
    for (std::uint32_t n = end + 1; n <= end + 3; ++n) {
      first->Locks().UserWriteLockRecord(n);
      first->ReadUnlockTable();
    }
    first->Locks().UserWriteUnlockRecord(end + 1);
    first->Locks().UserWriteUnlockRecord(end + 3);
    CommitTransaction(tables, ends, false);
    EXPECT_FALSE(second->Locks().RecordIsLocked(end + 1));
    EXPECT_TRUE(second->Locks().RecordIsLocked(end + 2));
    EXPECT_FALSE(second->Locks().RecordIsLocked(end + 3));
    if (!ends) CommitTransaction(tables, true, false);
    first->Locks().UserWriteUnlockRecord(end + 2);
    EXPECT_FALSE(second->Locks().RecordIsLocked(end + 2));
  }
}

// Each failing lock or release call, and what must hold afterwards. A release the platform refuses leaves its byte
// behind, so those cases come last.
TEST_F(TableLocks, AFailedLockGivesBackWhatItTookInReverseOrder) {
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void()> action;
    int failLock;
    int failUnlock;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {"write lock: index region", {}, [&] { first->WriteLockTable(); }, 2, 0, NOVRIX_LOCKTIMEOUT},
      {"write lock: BLOB region", {}, [&] { first->WriteLockTable(); }, 3, 0, NOVRIX_LOCKTIMEOUT},
      {"read lock: BLOB byte", {}, [&] { first->ReadLockTable(); }, 2, 0, NOVRIX_LOCKTIMEOUT},
      {"user read lock: BLOB byte", {}, [&] { first->Locks().UserReadLockTable(); }, 2, 0, NOVRIX_LOCKTIMEOUT},
      {"transaction lock", {}, [&] { first->Locks().TransactionWriteLockTable(); }, 1, 0, NOVRIX_LOCKTIMEOUT},
      {"read unlock: BLOB byte", [&] { first->ReadLockTable(); }, [&] { first->ReadUnlockTable(); }, 0, 1,
       NOVRIX_UNLOCKFAILED},
      {"read unlock: index byte", [&] { first->ReadLockTable(); }, [&] { first->ReadUnlockTable(); }, 0, 2,
       NOVRIX_UNLOCKFAILED},
  };
  directory.settings.InternalLockTries = 1;
  for (const Case& c : cases) {
    if (c.before) c.before();
    files.traffic = {};
    files.traffic.failLock = c.failLock;
    files.traffic.failUnlock = c.failUnlock;
    files.traffic.counting = true;
    EXPECT_EQ(RaisedCode(c.action), c.code) << c.what;
    files.traffic.counting = false;
    EXPECT_FALSE(first->ReadLocked() || first->WriteLocked() || first->Locks().UserReadLocked() ||
                 first->Locks().TransactionLocked())
        << c.what;
    if (c.failUnlock == 0) {
      // Nothing of it is left: another table writes at once.
      EXPECT_NO_THROW(second->WriteLockTable()) << c.what;
      second->WriteUnlockTable();
    } else {
      // The other release was still tried.
      EXPECT_EQ(files.traffic.unlocks, 2) << c.what;
    }
  }
}

TEST_F(TableLocks, ExclusiveTablesTakeNoLocksAndDetectNoChanges) {
  first->CloseTable(false);
  second->CloseTable(false);
  auto table = factory.Closed("Notes");
  table->SetExclusive(true);
  table->OpenTable();
  auto [tries, waited] = Measure([&] {
    EXPECT_FALSE(table->ReadLockTable());
    EXPECT_FALSE(table->WriteLockTable());
    EXPECT_FALSE(table->Locks().UserWriteLockTable());
    EXPECT_FALSE(table->Locks().UserWriteLockRecord(4));
    EXPECT_TRUE(table->Locks().UserLockSemaphore(4));
    EXPECT_FALSE(table->Locks().RecordIsLocked(4));
    TDataTable* tables[] = {table.get()};
    StartTransaction(tables);
    CommitTransaction(tables, true, false);
  });
  EXPECT_EQ(tries, 0);
  EXPECT_EQ(waited, 0);
}

// The byte ranges each lock takes, as the kernel sees them.
TEST(LockMap, EachLockTakesItsOwnBytes) {
  qv::testing::TestFolder folder;
  testing::FakeDirectory directory(folder.Path() + "/");
  testing::TableFactory factory(directory, false);
  factory.Create("Notes", NotesSpec());
  const std::string dat = folder / "Notes.DAT";
  const std::string idx = folder / "Notes.IDX";
  const std::string blb = folder / "Notes.BLB";
  const Ranges none;
  const Ranges dataByte = {{0xFFFFFFFF, 0xFFFFFFFF}};
  const Ranges writeRegion = {{0xFFFEFFFF, 0xFFFFFFFE}};
  struct Case {
    const char* what;
    std::function<void(TDataTable&)> action;
    Ranges data;
    Ranges index;
    Ranges blob;
    bool readBytes = false;
  };
  const std::vector<Case> cases = {
      {"internal write lock", [](TDataTable& t) { t.WriteLockTable(); }, dataByte, writeRegion, writeRegion},
      {"internal read lock", [](TDataTable& t) { t.ReadLockTable(); }, none, {}, {}, true},
      {"user read lock", [](TDataTable& t) { t.Locks().UserReadLockTable(); }, none, {}, {}, true},
      {"record 5", [](TDataTable& t) {
         t.Locks().UserWriteLockRecord(5);
         t.ReadUnlockTable();
       }, {{0xFFFFFFF9, 0xFFFFFFF9}}, none, none},
      {"user table lock", [](TDataTable& t) { t.Locks().UserWriteLockTable(); }, {{0xF4143DFD, 0xFFFFFFFD}}, none,
       none},
      {"semaphore 1", [](TDataTable& t) { t.Locks().UserLockSemaphore(1); }, {{0xF4143DFB, 0xF4143DFB}}, none, none},
      {"semaphore 1024", [](TDataTable& t) { t.Locks().UserLockSemaphore(1024); }, {{0xF41439FC, 0xF41439FC}}, none,
       none},
      {"transaction lock", [](TDataTable& t) { t.Locks().TransactionWriteLockTable(); }, dataByte, none, none},
  };
  for (const Case& c : cases) {
    auto table = factory.Closed("Notes");
    table->OpenTable();
    c.action(*table);
    EXPECT_EQ(testing::LockedRanges(dat), c.data) << c.what;
    if (c.readBytes) {
      for (const std::string& file : {idx, blb}) {
        const Ranges held = testing::LockedRanges(file);
        ASSERT_EQ(held.size(), 1u) << c.what;
        EXPECT_EQ(held[0].first, held[0].second) << c.what;
        EXPECT_GE(held[0].first, 0xFFFFFFFFull - 65535) << c.what;
        EXPECT_LE(held[0].first, 0xFFFFFFFEull) << c.what;
      }
    } else {
      EXPECT_EQ(testing::LockedRanges(idx), c.index) << c.what;
      EXPECT_EQ(testing::LockedRanges(blb), c.blob) << c.what;
    }
    table->CloseTable(false);
    for (const std::string& file : {dat, idx, blb}) EXPECT_EQ(testing::LockedRanges(file), none) << c.what;
  }

  // An exclusive table holds none of them.
  auto exclusive = factory.Closed("Notes");
  exclusive->SetExclusive(true);
  exclusive->OpenTable();
  exclusive->WriteLockTable();
  exclusive->Locks().UserWriteLockTable();
  exclusive->Locks().UserLockSemaphore(3);
  for (const std::string& file : {dat, idx, blb}) EXPECT_EQ(testing::LockedRanges(file), none);
}

} // namespace
} // namespace novrix
