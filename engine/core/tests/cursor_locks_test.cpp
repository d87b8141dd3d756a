// Cursor locks: pessimistic and optimistic edits, record locks between cursors of one process and between processes (a
// forked child driven through a command pipe), the refresh that a lock brings after another process wrote, an edit's
// read of a row that may have changed since the cursor read it, positioning on another cursor's record, exclusive
// cursors, the nesting of the internal read lock, the read lock of an index read while a cursor opens, and a change
// that fails half-way on a shared table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <sstream>

#include "engine/core/read_run.h"
#include "engine/core/tests/cursor_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/index_header.h"
#include "platform/os/testing/child_process.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::TableSpec;

// Number (integer, primary), Name (unique "ByName"), City (non-unique "ByCity").
TableSpec PeopleSpec() {
  TableSpec spec;
  spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20),
                 MakeField("City", kFieldTypeString, 20)};
  spec.PrimaryKey = {1};
  spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}, true));
  spec.Indexes.push_back(TableSpec::Secondary("ByCity", {3}, false));
  return spec;
}

std::vector<std::uint8_t> Person(TDataCursor& cursor, std::int32_t number, const std::string& name,
                                 const std::string& city) {
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  std::vector<std::uint8_t> value(251, 0);
  std::memcpy(value.data(), &number, 4);
  cursor.PutField(1, record, value, false, false);
  for (const auto& [field, text] : {std::pair<std::uint16_t, std::string>{2, name}, {3, city}}) {
    std::fill(value.begin(), value.end(), std::uint8_t{0});
    std::memcpy(value.data(), text.data(), text.size());
    cursor.PutField(field, record, value, false, false);
  }
  return record;
}

std::int32_t NumberOf(std::span<const std::uint8_t> record) {
  std::int32_t number = 0;
  std::memcpy(&number, record.data() + kFirstFieldOffset + 1, 4);
  return number;
}

std::uint16_t Code(const std::function<void()>& action) { return testing::RaisedCode(action); }

std::string NameOf(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> value(251, 0);
  bool isNull = false;
  cursor.GetField(2, record, value, isNull);
  return std::string(reinterpret_cast<const char*>(value.data()));
}

// A cursor of another process on the PEOPLE table: its own file list, clock and session. Made in the child, never
// freed (the child leaves with _exit).
struct ChildCursor {
  explicit ChildCursor(const std::string& folder) {
    SetFileList(&files);
    qv::SetClock(&clock);
    session = std::make_unique<TDataSession>(false);
    session->SetLockRetries(2);
    session->SetLockWait(10);
    session->CacheSettings().InternalLockTries = 3;
    directory = &session->OpenDataDirectory("Other", folder, false);
    cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("PEOPLE");
    cursor->OpenCursor(false);
  }

  std::string Serve(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    std::int32_t a = 0, b = 0;
    words >> command >> a >> b;
    const std::int64_t start = clock.MonotonicMs();
    try {
      if (command == "lockrec") cursor->UserWriteLockRecord(static_cast<std::uint32_t>(a));
      if (command == "unlockrec") cursor->UserWriteUnlockRecord(static_cast<std::uint32_t>(a));
      if (command == "locktable") cursor->UserWriteLockTable();
      if (command == "unlocktable") cursor->UserWriteUnlockTable();
      if (command == "writelock") cursor->WriteLockTable();
      if (command == "writeunlock") cursor->WriteUnlockTable();
      if (command == "range") {
        const auto low = Person(*cursor, a, "", ""), high = Person(*cursor, b, "", "");
        cursor->SetRange(false, low, 1, high, 1);
        cursor->SetToBegin();
      }
      if (command == "find") cursor->Find(false, Person(*cursor, a, "", ""), 1, false, 0, {});
      if (command == "pos") {
        std::vector<std::uint8_t> record(cursor->RecordSize(), 0);
        const std::uint16_t status = cursor->GetCurrentRecord(record);
        return "on " + std::to_string(status == 0 ? NumberOf(record) : -1) +
               " count " + std::to_string(cursor->GetRecordCount());
      }
      if (command == "check") {
        const auto problems = testing::CheckTableInvariants(*cursor);
        return problems.empty() ? "clean" : problems.front();
      }
      if (command == "append") {
        auto person = Person(*cursor, a, "P" + std::to_string(a), "Bern");
        cursor->AppendRecord(person, true);
      }
      if (command == "rename" || command == "delete") {
        std::vector<std::uint8_t> record(cursor->RecordSize(), 0);
        if (!cursor->Find(false, Person(*cursor, a, "", ""), 1, false, 0, record)) return "absent";
        if (command == "delete") {
          cursor->DeleteRecord(record, true);
        } else {
          cursor->GetCurrentRecord(record, true);
          record = Person(*cursor, a, "Q" + std::to_string(a), "Bern");
          cursor->ModifyRecord(record, true, true);
        }
      }
      if (command == "has") {
        const bool found = cursor->Find(false, Person(*cursor, a, "", ""), 1, false, 0, {});
        return found ? "found" : "absent";
      }
      return "ok";
    } catch (const ENOVRIXEngineError& e) {
      return "err " + std::to_string(e.ErrorCode()) + " after " + std::to_string(clock.MonotonicMs() - start);
    }
  }

  TFileList files;
  qv::VirtualClock clock;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;
};

class CursorLocks : public testing::CursorFixture {
protected:
  void SetUp() override {
    CursorFixture::SetUp();
    session->SetLockRetries(2);
    session->SetLockWait(10);
    session->CacheSettings().InternalLockTries = 3;
  }

  // PEOPLE with the numbers given, written through a cursor that is closed again.
  void People(const std::vector<std::int32_t>& numbers, const TableSpec& spec = PeopleSpec()) {
    Create("PEOPLE", spec);
    auto writer = std::make_unique<TDataCursor>(*directory, false);
    writer->SetTableName("PEOPLE");
    writer->OpenCursor(false);
    for (std::int32_t n : numbers) {
      auto person = Person(*writer, n, "P" + std::to_string(n), "Bern");
      writer->AppendRecord(person, true);
    }
  }

  std::unique_ptr<qv::testing::ChildProcess> Child() {
    const std::string folder = folder_;
    return std::make_unique<qv::testing::ChildProcess>([folder](const std::string& line) {
      static ChildCursor* child = new ChildCursor(folder);
      return child->Serve(line);
    });
  }

  // Stands on the record with `number` and reads it.
  std::vector<std::uint8_t> Read(TDataCursor& cursor, std::int32_t number) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    EXPECT_TRUE(cursor.Find(false, Person(cursor, number, "", ""), 1, false, 0, record)) << number;
    return record;
  }

  qv::VirtualClock clock;
  qv::ScopedClock scopedClock{clock};
};

TEST_F(CursorLocks, ARecordLockedByAnotherCursorOfTheProcessFailsAtOnce) {
  People({1, 2, 3});
  TDataCursor& a = Open("PEOPLE");
  TDataCursor& b = Open("PEOPLE");
  auto read = Read(a, 2);
  ASSERT_EQ(a.GetCurrentRecord(read, true), 0);
  EXPECT_NE(a.LockedRecord(), 0u);
  auto other = Read(b, 2);
  const std::int64_t before = clock.MonotonicMs();
  EXPECT_EQ(Code([&] { b.GetCurrentRecord(other, true); }), NOVRIX_RECLOCKFAILED);
  EXPECT_EQ(Code([&] { b.DeleteRecord(other, true); }), NOVRIX_RECLOCKFAILED);
  // A change without an edit lock is no way round the other cursor's lock.
  auto changed = Person(b, 2, "Changed", "Chur");
  EXPECT_EQ(Code([&] { b.ModifyRecord(changed, true, true); }), NOVRIX_RECLOCKFAILED);
  EXPECT_EQ(Code([&] { a.GetCurrentRecord(read, true); }), NOVRIX_RECLOCKFAILED) << "this cursor's own lock too";
  EXPECT_EQ(clock.MonotonicMs(), before) << "no retries";
  a.CancelRecord();
  EXPECT_EQ(a.LockedRecord(), 0u);
  EXPECT_EQ(b.GetCurrentRecord(other, true), 0);
  b.CancelRecord();
  EXPECT_FALSE(b.RecordIsLocked());
  b.ModifyRecord(changed, true, true);
  EXPECT_FALSE(b.RecordIsLocked()) << "the lock the change took is given back";
  read = Read(a, 2);
  EXPECT_EQ(Code([&] { a.GetCurrentRecord(read, true); }), 0);
}

TEST_F(CursorLocks, OptimisticEditsFailOnceTheRecordChangedUntilCancelled) {
  People({1, 2});
  session->SetLockProtocol(TLockProtocol::lpOptimistic);
  TDataCursor& a = Open("PEOPLE");
  TDataCursor& b = Open("PEOPLE");
  auto mine = Read(a, 1);
  ASSERT_EQ(a.GetCurrentRecord(mine, true), 0);
  EXPECT_EQ(a.LockedRecord(), 0u) << "an optimistic edit holds no lock";
  auto theirs = Read(b, 1);
  auto changed = Person(b, 1, "Changed", "Chur");
  b.ModifyRecord(changed, true, true);

  auto edit = Person(a, 1, "Mine", "Bern");
  EXPECT_EQ(Code([&] { a.ModifyRecord(edit, true, true); }), NOVRIX_KEYORRECDELETED);
  EXPECT_TRUE(a.RecordChanged());
  EXPECT_EQ(Code([&] { a.ModifyRecord(edit, true, true); }), NOVRIX_KEYORRECDELETED) << "until cancelled";
  a.CancelRecord();
  a.ModifyRecord(edit, true, true);
  EXPECT_EQ(testing::ReadRecords(a, 1).size(), 2u);
  EXPECT_FALSE(a.RecordIsLocked()) << "the modify released its lock";
  // The read for an edit compares too.
  EXPECT_EQ(Code([&] { b.GetCurrentRecord(theirs, true); }), NOVRIX_KEYORRECDELETED);
}

TEST_F(CursorLocks, ADeleteWithAStaleBufferFailsUnlessLockedOrExclusive) {
  People({1, 2, 3});
  TDataCursor& a = Open("PEOPLE");
  TDataCursor& b = Open("PEOPLE");
  auto stale = Read(a, 1);
  Read(b, 1);
  auto renamed = Person(b, 1, "Renamed", "Bern");
  b.ModifyRecord(renamed, true, true);
  EXPECT_EQ(Code([&] { a.DeleteRecord(stale, true); }), NOVRIX_KEYORRECDELETED);
  EXPECT_FALSE(a.RecordIsLocked()) << "the failed delete released its lock";

  // Holding the lock, the cursor deletes what it locked.
  auto locked = Read(a, 2);
  ASSERT_EQ(a.GetCurrentRecord(locked, true), 0);
  Read(b, 2);
  auto again = Person(b, 2, "Again", "Bern");
  EXPECT_EQ(Code([&] { b.ModifyRecord(again, true, true); }), NOVRIX_RECLOCKFAILED) << "the lock holds it";
  a.DeleteRecord(locked, true);
  EXPECT_EQ(a.LockedRecord(), 0u);
  EXPECT_EQ(a.GetActualRecordCount(), 2);
  a.CloseCursor(false);
  b.CloseCursor(false);

  // An exclusive cursor does not compare.
  TDataCursor& sole = *cursors_.emplace_back(std::make_unique<TDataCursor>(*directory, false));
  sole.SetTableName("PEOPLE");
  sole.SetExclusive(true);
  sole.OpenCursor(false);
  auto other = Read(sole, 3);
  other[kFirstFieldOffset + 6] ^= 0xFF;
  sole.DeleteRecord(other, true);
  EXPECT_EQ(sole.GetActualRecordCount(), 1);
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(sole)), "");
}

TEST_F(CursorLocks, AnExclusiveCursorTakesNoLocksAndFlushesOnlyStamps) {
  People({1});
  TDataCursor& sole = *cursors_.emplace_back(std::make_unique<TDataCursor>(*directory, false));
  sole.SetTableName("PEOPLE");
  sole.SetExclusive(true);
  sole.OpenCursor(false);
  const auto fileSize = [&] {
    std::ifstream in(std::string(folder_) + "PEOPLE.DAT", std::ios::binary | std::ios::ate);
    return static_cast<std::int64_t>(in.tellg());
  };
  const std::int64_t before = fileSize();
  const std::uint32_t stamp = sole.Table()->GetLastDataUpdateStamp();
  auto person = Person(sole, 2, "Two", "Bern");
  sole.AppendRecord(person, true);
  auto read = Read(sole, 2);
  ASSERT_EQ(sole.GetCurrentRecord(read, true), 0);
  EXPECT_EQ(sole.LockedRecord(), 0u);
  EXPECT_FALSE(sole.Table()->Locks().CheckForRecordWriteLock(2));
  EXPECT_FALSE(sole.Table()->WriteLocked());
  EXPECT_EQ(fileSize(), before) << "the buffers stay cached";
  EXPECT_NE(sole.Table()->GetLastDataUpdateStamp(), stamp);
  EXPECT_FALSE(sole.PerformChangeDetection());
  sole.FlushBuffers(true, false, true, true, false);
  EXPECT_GT(fileSize(), before);
}

TEST_F(CursorLocks, PositioningOnAnotherCursorsRecord) {
  People({1, 5, 9});
  TDataCursor& a = Open("PEOPLE");
  TDataCursor& b = Open("PEOPLE");
  const auto low = Person(a, 2, "", ""), high = Person(a, 8, "", "");
  a.SetRange(false, low, 1, high, 1);
  Read(b, 9);
  EXPECT_EQ(a.SetToDataCursor(b), NOVRIX_RECNOTFOUND) << "outside the range";
  Read(b, 5);
  b.SetIndexPos(2);
  ASSERT_EQ(a.SetToDataCursor(b), 0);
  std::vector<std::uint8_t> record(a.RecordSize(), 0);
  ASSERT_EQ(a.GetCurrentRecord(record), 0);
  EXPECT_EQ(NumberOf(record), 5);
  // Physical order goes by the record number.
  b.SetIndexPos(kNoIndexPos);
  a.SetIndexPos(kNoIndexPos);
  b.SetToEnd();
  ASSERT_EQ(b.GetPriorRecord(record), 0);
  ASSERT_EQ(a.SetToDataCursor(b), 0);
  EXPECT_EQ(a.GetPhysicalRecordNumber(), b.GetPhysicalRecordNumber());
  b.SetToBegin();
  EXPECT_EQ(a.SetToDataCursor(b), NOVRIX_RECNOTFOUND) << "no current record";

  // A record image: by its record number in physical order, by its key in index order.
  a.SetIndexPos(0);
  b.SetIndexPos(0);
  auto five = Read(b, 5);
  a.SetToBegin();
  ASSERT_EQ(a.SetToRecordBuffer(five, false), 0);
  EXPECT_EQ(a.GetPhysicalRecordNumber(), b.GetPhysicalRecordNumber());
  auto missing = Person(a, 6, "", "");
  EXPECT_EQ(a.SetToRecordBuffer(missing, false), NOVRIX_RECNOTFOUND);
}

TEST_F(CursorLocks, AReadOnlyCursorChangesNothing) {
  People({1});
  TDataCursor& reader = *cursors_.emplace_back(std::make_unique<TDataCursor>(*directory, false));
  reader.SetTableName("PEOPLE");
  reader.SetReadOnly(true);
  reader.OpenCursor(false);
  auto record = Read(reader, 1);
  auto other = Person(reader, 2, "Two", "Bern");
  EXPECT_EQ(Code([&] { reader.AppendRecord(other, true); }), NOVRIX_OSEACCES);
  EXPECT_EQ(Code([&] { reader.ModifyRecord(other, true, true); }), NOVRIX_OSEACCES);
  EXPECT_EQ(Code([&] { reader.DeleteRecord(record, true); }), NOVRIX_OSEACCES);
  EXPECT_EQ(reader.GetActualRecordCount(), 1);
}

TEST_F(CursorLocks, LocksBetweenProcesses) {
  People({1, 5, 9});
  auto child = Child();
  TDataCursor& a = Open("PEOPLE");
  auto read = Read(a, 5);
  const std::uint32_t five = static_cast<std::uint32_t>(a.GetPhysicalRecordNumber());
  ASSERT_EQ(a.GetCurrentRecord(read, true), 0);
  // Two retries, ten milliseconds apart.
  EXPECT_EQ(child->Ask("lockrec " + std::to_string(five)), "err 10258 after 20");
  EXPECT_EQ(child->Ask("locktable"), "err 10241 after 20");
  a.CancelRecord();
  EXPECT_EQ(child->Ask("lockrec " + std::to_string(five)), "ok");
  EXPECT_EQ(child->Ask("unlockrec " + std::to_string(five)), "ok");

  ASSERT_EQ(child->Ask("range 2 8"), "ok");
  ASSERT_EQ(child->Ask("find 5"), "ok");
  EXPECT_EQ(child->Ask("pos"), "on 5 count 1");
  auto seven = Person(a, 7, "P7", "Bern");
  a.AppendRecord(seven, true);
  ASSERT_EQ(child->Ask("writelock"), "ok");
  EXPECT_EQ(child->Ask("pos"), "on 5 count 2") << "the same record, the range taken again";
  ASSERT_EQ(child->Ask("writeunlock"), "ok");

  // Every path, failed ones too, gives its record and table locks back.
  auto duplicate = Person(a, 7, "Other", "Bern");
  EXPECT_EQ(Code([&] { a.AppendRecord(duplicate, true); }), NOVRIX_KEYVIOL);
  auto stale = Read(a, 1);
  stale[kFirstFieldOffset + 6] ^= 0xFF;
  EXPECT_EQ(Code([&] { a.DeleteRecord(stale, true); }), NOVRIX_KEYORRECDELETED);
  read = Read(a, 9);
  ASSERT_EQ(a.GetCurrentRecord(read, true), 0);
  auto clash = Person(a, 9, "P1", "Bern");
  EXPECT_EQ(Code([&] { a.ModifyRecord(clash, true, true); }), NOVRIX_KEYVIOL);
  a.CancelRecord();
  read = Read(a, 9);
  a.DeleteRecord(read, true);
  EXPECT_EQ(child->Ask("locktable"), "ok");
  EXPECT_EQ(child->Ask("unlocktable"), "ok");
  EXPECT_EQ(child->Ask("check"), "clean");
}

// A statement's own transaction locks its rows with one lock of the table when it can have it at once: another
// process then finds every record locked until the commit, and none after it. When another process holds a record,
// the rows lock one by one as before: that record stays refused to the statement, a changed one is refused to the
// other process until the commit, an untouched one is not.
TEST_F(CursorLocks, AStatementsRowsStayLockedForOtherProcessesUntilItsCommit) {
  People({1, 5, 9});
  auto child = Child();
  TDataCursor& a = Open("PEOPLE");
  std::map<std::int32_t, std::string> slot;
  for (std::int32_t n : {1, 5, 9}) {
    Read(a, n);
    slot[n] = std::to_string(a.GetPhysicalRecordNumber());
  }
  const auto rename = [&](std::int32_t n) {
    Read(a, n);
    auto record = Person(a, n, "R" + std::to_string(n), "Bern");
    return Code([&] { a.ModifyRecord(record, true, false); });
  };
  const auto refused = [&](std::int32_t n) { return child->Ask("lockrec " + slot[n]).rfind("err 10258", 0) == 0; };
  struct Case {
    const char* what;
    std::int32_t heldByChild;
    std::uint16_t nineChanged;
    bool fiveRefused;
  };
  for (const Case& c : {Case{"nothing held elsewhere", 0, 0, true},
                        Case{"record 9 held elsewhere", 9, NOVRIX_RECLOCKFAILED, false}}) {
    if (c.heldByChild != 0) {
      ASSERT_EQ(child->Ask("lockrec " + slot[c.heldByChild]), "ok") << c.what;
    }
    a.SetRowsLockedByTable(true);
    directory->StartTransaction(false);
    EXPECT_EQ(rename(1), 0) << c.what;
    EXPECT_EQ(rename(9), c.nineChanged) << c.what;
    EXPECT_TRUE(refused(1)) << c.what;
    EXPECT_EQ(refused(5), c.fiveRefused) << c.what;
    if (!c.fiveRefused) {
      EXPECT_EQ(child->Ask("unlockrec " + slot[5]), "ok") << c.what;
    }
    directory->CommitTransaction(true, false, false);
    a.SetRowsLockedByTable(false);
    if (c.heldByChild != 0) {
      EXPECT_EQ(child->Ask("unlockrec " + slot[c.heldByChild]), "ok") << c.what;
    }
    for (std::int32_t n : {1, 5, 9}) {
      EXPECT_EQ(child->Ask("lockrec " + slot[n]), "ok") << c.what << ": record " << n << " after the commit";
      EXPECT_EQ(child->Ask("unlockrec " + slot[n]), "ok") << c.what;
    }
  }
  EXPECT_EQ(child->Ask("locktable"), "ok");
  EXPECT_EQ(child->Ask("unlocktable"), "ok");
  EXPECT_EQ(child->Ask("check"), "clean");
}

// An edit reads its row again under its lock: a row changed since the cursor read it, by another cursor of the table,
// by a rollback, or by another process between two transactions, is refused, inside a transaction as outside; an
// untouched row is edited as read.
TEST_F(CursorLocks, AnEditReadsAgainARowThatMayHaveChangedSinceTheCursorReadIt) {
  People({1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto child = Child();
  TDataCursor& a = Open("PEOPLE");
  TDataCursor& b = Open("PEOPLE");
  const auto rename = [&](std::int32_t n, const std::string& to) {
    auto record = Read(b, n);
    ASSERT_EQ(b.GetCurrentRecord(record, true), 0);
    auto changed = Person(b, n, to, "Bern");
    b.ModifyRecord(changed, true, false);
  };
  const auto remove = [&](std::int32_t n) {
    auto record = Read(b, n);
    b.DeleteRecord(record, false);
  };
  struct Case {
    const char* what;
    bool transaction;
    std::function<void(std::int32_t)> before; // after the transaction began, before the cursor reads the row
    std::function<void(std::int32_t)> between; // after the cursor read the row, before its edit
    std::uint16_t code;
  };
  const auto nothing = [](std::int32_t) {};
  const auto renamed = [&](std::int32_t n) { rename(n, "B" + std::to_string(n)); };
  const auto renamedElsewhere = [&](std::int32_t n) { ASSERT_EQ(child->Ask("rename " + std::to_string(n)), "ok"); };
  const std::vector<Case> cases = {
      {"untouched, outside a transaction", false, nothing, nothing, 0},
      {"untouched, inside a transaction", true, nothing, nothing, 0},
      {"renamed by another cursor, outside", false, nothing, renamed, NOVRIX_KEYORRECDELETED},
      {"renamed by another cursor, inside", true, nothing, renamed, NOVRIX_KEYORRECDELETED},
      {"deleted by another cursor, inside", true, nothing, remove, NOVRIX_KEYORRECDELETED},
      {"renamed by another process, outside", false, nothing, renamedElsewhere, NOVRIX_KEYORRECDELETED},
      {"renamed by another process between two transactions", true, nothing,
       [&](std::int32_t n) {
         directory->CommitTransaction(true, false, false);
         renamedElsewhere(n);
         directory->StartTransaction(false);
       },
       NOVRIX_KEYORRECDELETED},
      {"renamed by another cursor before the read, rolled back after it", true, renamed,
       [&](std::int32_t) {
         directory->RollbackTransaction(false);
         directory->StartTransaction(false);
       },
       NOVRIX_KEYORRECDELETED},
      {"committed in between, refused to another process meanwhile", true, nothing,
       [&](std::int32_t n) {
         directory->CommitTransaction(true, false, false);
         directory->StartTransaction(false);
         EXPECT_EQ(child->Ask("rename " + std::to_string(n)).rfind("err", 0), 0u);
         // The refused change leaves the other process's edit lock, given back here.
         EXPECT_EQ(child->Ask("unlockrec " + std::to_string(a.GetPhysicalRecordNumber())), "ok");
       },
       0},
  };
  std::int32_t n = 0;
  for (const Case& c : cases) {
    ++n;
    if (c.transaction) directory->StartTransaction(false);
    c.before(n);
    auto record = Read(a, n);
    const std::string read = NameOf(a, record);
    c.between(n);
    EXPECT_EQ(Code([&] { EXPECT_EQ(a.GetCurrentRecord(record, true), 0); }), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(NameOf(a, record), read) << c.what;
      EXPECT_EQ(a.LockedRecord(), static_cast<std::uint32_t>(a.GetPhysicalRecordNumber())) << c.what;
      auto changed = Person(a, n, "A" + std::to_string(n), "Bern");
      a.ModifyRecord(changed, true, false);
    }
    EXPECT_EQ(a.LockedRecord(), 0u) << c.what;
    if (c.transaction) directory->CommitTransaction(true, false, false);
    if (c.code == 0) {
      EXPECT_EQ(NameOf(b, Read(b, n)), "A" + std::to_string(n)) << c.what;
    }
  }
  EXPECT_EQ(child->Ask("check"), "clean");
}

// An exclusive cursor takes no lock and compares nothing: the read under its edit is what gives it the row as a clone
// changed it since the cursor read it, inside a transaction as outside, and the edit moves the keys the row has.
TEST_F(CursorLocks, AnExclusiveCursorsEditTakesTheRowItsCloneChangedSinceItsRead) {
  People({1, 2});
  TDataCursor& sole = *cursors_.emplace_back(std::make_unique<TDataCursor>(*directory, false));
  sole.SetTableName("PEOPLE");
  sole.SetExclusive(true);
  sole.OpenCursor(false);
  auto clone = sole.CloneCursor();
  for (const bool transaction : {false, true}) {
    const std::int32_t n = transaction ? 2 : 1;
    if (transaction) directory->StartTransaction(false);
    auto record = Read(sole, n);
    auto theirs = Read(*clone, n);
    ASSERT_EQ(clone->GetCurrentRecord(theirs, true), 0);
    auto renamed = Person(*clone, n, "B" + std::to_string(n), "Bern");
    clone->ModifyRecord(renamed, true, false);
    ASSERT_EQ(sole.GetCurrentRecord(record, true), 0) << transaction;
    EXPECT_EQ(NameOf(sole, record), "B" + std::to_string(n)) << transaction;
    auto mine = Person(sole, n, "A" + std::to_string(n), "Bern");
    sole.ModifyRecord(mine, true, false);
    if (transaction) directory->CommitTransaction(true, false, false);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(sole)), "") << transaction;
  }
  std::string names;
  for (const auto& record : testing::ReadRecords(sole, 2)) names += NameOf(sole, record) + " ";
  EXPECT_EQ(names, "A1 A2 ");
}

// A reader whose index pages and records all sit in its caches sees a change that another process made between two
// of its operations at the first of them: a Find of the changed record and a walk over the whole table.
TEST_F(CursorLocks, AReaderSeesAnotherProcesssChangeAtItsNextOperation) {
  People({1, 2, 3, 4, 5});
  auto child = Child();
  TDataCursor& reader = Open("PEOPLE");
  std::vector<std::uint8_t> record(reader.RecordSize(), 0);
  const auto name = [&] {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    reader.GetField(2, record, value, isNull);
    return std::string(reinterpret_cast<const char*>(value.data()));
  };
  const auto walk = [&] {
    std::string seen;
    reader.SetToBegin();
    while (reader.GetNextRecord(record) == 0) seen += name() + " ";
    return seen + std::to_string(reader.GetRecordCount());
  };
  ASSERT_EQ(walk(), "P1 P2 P3 P4 P5 5");
  struct Case {
    std::string command;
    std::int32_t number;
    std::string found;
    std::string walked;
  };
  for (const Case& c : {Case{"append 6", 6, "P6", "P1 P2 P3 P4 P5 P6 6"},
                        Case{"rename 2", 2, "Q2", "P1 Q2 P3 P4 P5 P6 6"},
                        Case{"delete 3", 3, "", "P1 Q2 P4 P5 P6 5"}}) {
    ASSERT_EQ(child->Ask(c.command), "ok");
    const bool found = reader.Find(false, Person(reader, c.number, "", ""), 1, false, 0, record);
    EXPECT_EQ(found ? name() : "", c.found) << c.command;
    EXPECT_EQ(walk(), c.walked) << c.command;
  }
  EXPECT_EQ(child->Ask("check"), "clean");
}

// A read run shares one look at the stamps among its operations: a change made before the run begins is seen by
// its first walk, and one made during the run at the latest by the first operation after it, also after nested
// runs and a run whose cursor read nothing in between.
TEST_F(CursorLocks, AReadRunSeesChangesMadeBeforeItAndAfterItEnds) {
  People({1, 2, 3});
  auto child = Child();
  TDataCursor& reader = Open("PEOPLE");
  std::vector<std::uint8_t> record(reader.RecordSize(), 0);
  const auto walk = [&] {
    std::string seen;
    reader.SetToBegin();
    while (reader.GetNextRecord(record) == 0) seen += std::to_string(NumberOf(record)) + " ";
    return seen + std::to_string(reader.GetRecordCount());
  };
  ASSERT_EQ(walk(), "1 2 3 3");
  ASSERT_EQ(child->Ask("append 4"), "ok");
  {
    const TReadRun run(reader);
    EXPECT_EQ(walk(), "1 2 3 4 4") << "the change before the run";
    ASSERT_EQ(child->Ask("delete 2"), "ok");
    const TReadRun inner(reader);
    walk();
  }
  EXPECT_EQ(walk(), "1 3 4 3") << "the change during the run";
  {
    const TReadRun run(reader);
    ASSERT_EQ(child->Ask("append 5"), "ok");
  }
  EXPECT_TRUE(reader.Find(false, Person(reader, 5, "", ""), 1, false, 0, record));
  EXPECT_FALSE(reader.Table()->ReadLocked()) << "a run holds no lock";
  EXPECT_EQ(child->Ask("check"), "clean");
}

// A reader of several cursors that takes their read locks only when one of them first has to lock, as a SQL
// statement's read loop does (TDeferredReadLocks): it is asked once, from inside that operation.
class TLocksAtFirstLock final : public TDeferredReadLocks {
public:
  explicit TLocksAtFirstLock(std::vector<TDataCursor*> cursors) : cursors_(std::move(cursors)) {
    for (TDataCursor* cursor : cursors_) cursor->DeferReadLocks(this);
  }
  ~TLocksAtFirstLock() {
    for (TDataCursor* cursor : cursors_) cursor->DeferReadLocks(nullptr);
    for (TDataCursor* cursor : held_) cursor->ReadUnlockTable();
  }
  TLocksAtFirstLock(const TLocksAtFirstLock&) = delete;
  TLocksAtFirstLock& operator=(const TLocksAtFirstLock&) = delete;

  bool TakeDeferredReadLocks(TDataCursor& asking) override {
    ++Asked;
    for (TDataCursor* cursor : cursors_) cursor->DeferReadLocks(nullptr);
    bool changed = false;
    for (TDataCursor* cursor : cursors_) {
      const int depth = cursor->ReadLockDepth();
      if (cursor->ReadLockTable() && cursor == &asking) changed = true;
      if (cursor->ReadLockDepth() > depth) held_.push_back(cursor);
    }
    return changed;
  }
  int Asked = 0;

private:
  std::vector<TDataCursor*> cursors_;
  std::vector<TDataCursor*> held_;
};

// A reader in a read run whose caches miss after another process deleted a record: the miss takes the reader's
// deferred locks from inside the Find, which brings the deletion in. The Find gives back only its own lock: the
// reader's holds until the reader ends, so another process's writer waits, and the next operations ask for
// nothing more.
TEST_F(CursorLocks, ALockDeferredToTheFirstMissIsTakenInsideItAndStaysWithTheReader) {
  // More people than a record read reads ahead.
  std::vector<std::int32_t> people(400);
  std::iota(people.begin(), people.end(), 1);
  People(people);
  auto child = Child();
  TDataCursor& reader = Open("PEOPLE");
  std::vector<std::uint8_t> record(reader.RecordSize(), 0);
  // The rename's stamps make this Find lock, which drops the caches: it reads the index and record 1 again.
  ASSERT_EQ(child->Ask("rename 2"), "ok");
  ASSERT_TRUE(reader.Find(false, Person(reader, 1, "", ""), 1, false, 0, record));
  {
    const TReadRun run(reader);
    TLocksAtFirstLock locks({&reader});
    ASSERT_EQ(child->Ask("delete 300"), "ok");
    EXPECT_FALSE(reader.Table()->ReadLocked());
    reader.Find(false, Person(reader, 300, "", ""), 1, false, 0, record);
    EXPECT_EQ(locks.Asked, 1);
    EXPECT_EQ(reader.Table()->Locks().ReadDepth(), 1);
    EXPECT_EQ(child->Ask("writelock").rfind("err 10249", 0), 0u);
    EXPECT_FALSE(reader.Find(false, Person(reader, 300, "", ""), 1, false, 0, record)) << "the deletion came in";
    ASSERT_TRUE(reader.Find(false, Person(reader, 200, "", ""), 1, false, 0, record));
    EXPECT_EQ(NumberOf(record), 200);
    EXPECT_EQ(locks.Asked, 1);
  }
  EXPECT_FALSE(reader.Table()->ReadLocked());
  EXPECT_EQ(child->Ask("writelock"), "ok");
  EXPECT_EQ(child->Ask("writeunlock"), "ok");
  EXPECT_EQ(child->Ask("check"), "clean");
}

// A read of another cursor of the same table object inside an operation (a filter callback, a sub-select) leaves
// the operation's read lock held: another process cannot write until the operation ends.
TEST_F(CursorLocks, AnInnerReadLeavesTheOuterReadLockHeld) {
  People({1, 5, 9});
  session->SetStrictChangeDetection(true);
  auto child = Child();
  TDataCursor& outer = Open("PEOPLE");
  TDataCursor& inner = Open("PEOPLE");
  ASSERT_TRUE(outer.CheckForChangeDetection());
  std::vector<std::uint8_t> record(inner.RecordSize(), 0);
  inner.SetToBegin();
  ASSERT_EQ(inner.GetNextRecord(record), 0);
  ASSERT_EQ(inner.CloneCurrentRecord(record), 0);
  Read(outer, 5);
  EXPECT_EQ(inner.SetToDataCursor(outer), 0);
  inner.Refresh();
  inner.GetTextIndexParams();
  auto clone = inner.CloneCursor();
  clone.reset();
  EXPECT_TRUE(outer.Table()->ReadLocked());
  EXPECT_EQ(child->Ask("writelock").rfind("err 10249", 0), 0u);
  outer.ReadUnlockTable();
  EXPECT_FALSE(outer.Table()->ReadLocked());
  EXPECT_EQ(child->Ask("writelock"), "ok");
  EXPECT_EQ(child->Ask("writeunlock"), "ok");
}

// A cursor that opens a table with deleted records and no primary index reads the index pages of the deleted
// records before it holds any lock: the read lock such a read takes goes with the read, so neither the cursor's next
// change nor another process's writer is shut out.
TEST_F(CursorLocks, OpeningATableWithDeletedRecordsLeavesNoReadLockHeld) {
  TableSpec spec = PeopleSpec();
  spec.PrimaryKey.clear();
  People({1, 5, 9}, spec);
  {
    TDataCursor eraser(*directory, false);
    eraser.SetTableName("PEOPLE");
    eraser.OpenCursor(false);
    std::vector<std::uint8_t> record(eraser.RecordSize(), 0);
    eraser.SetToBegin();
    do ASSERT_EQ(eraser.GetNextRecord(record), 0);
    while (NumberOf(record) != 5);
    eraser.DeleteRecord(record, true);
  }
  auto child = Child();
  TDataCursor& a = Open("PEOPLE");
  EXPECT_FALSE(a.Table()->ReadLocked());
  EXPECT_EQ(child->Ask("writelock"), "ok");
  EXPECT_EQ(child->Ask("writeunlock"), "ok");
  auto seven = Person(a, 7, "P7", "Bern");
  EXPECT_EQ(Code([&] { a.AppendRecord(seven, true); }), 0);
  EXPECT_EQ(a.GetRecordCount(), 3);
  ASSERT_EQ(child->Ask("writelock"), "ok");
  EXPECT_EQ(child->Ask("check"), "clean");
  EXPECT_EQ(child->Ask("writeunlock"), "ok");
}

// A disk file of the index whose reads of one page fail while armed.
struct IndexReadFault {
  bool armed = false;
  std::int64_t offset = -1;
  int failures = 0;
};

class FailingIndexFile final : public TPhysicalFile {
public:
  FailingIndexFile(std::string_view name, IndexReadFault& fault) : TPhysicalFile(name), fault_(fault) {}
  std::int64_t ReadAt(std::int32_t handle, std::int64_t offset, std::span<std::byte> buffer) override {
    if (fault_.armed && offset == fault_.offset) {
      ++fault_.failures;
      return -1;
    }
    return TPhysicalFile::ReadAt(handle, offset, buffer);
  }

private:
  IndexReadFault& fault_;
};

class FailingFactory final : public TFileFactory {
public:
  explicit FailingFactory(IndexReadFault& fault) : fault_(fault) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    const std::string text(name);
    if (!inMemory && text.size() > 4 && text.substr(text.size() - 4) == ".IDX") {
      return std::make_unique<FailingIndexFile>(name, fault_);
    }
    return TFileFactory::MakeFile(name, inMemory);
  }

private:
  IndexReadFault& fault_;
};

// An append on a shared table whose third index insert cannot read its page: the keys the first two inserts left in
// the buffers are dropped, so the next write does not carry them to disk without their record.
TEST_F(CursorLocks, AnAppendThatFailsHalfWayLeavesNoKeysBehind) {
  IndexReadFault fault;
  TFileList failing(std::make_unique<FailingFactory>(fault));
  SetFileList(&failing);
  People({1, 2, 3, 4});
  auto child = Child();
  TDataCursor& cursor = Open("PEOPLE");
  const std::uint32_t root = cursor.GetIndexDefinition(2).RootPage;
  ASSERT_NE(root, 0u);
  fault.offset = PageOffsetOf(root);
  cursor.FreeBuffers(false, true);
  fault.armed = true;
  auto failed = Person(cursor, 10, "Ten", "Chur");
  EXPECT_NE(Code([&] { cursor.AppendRecord(failed, true); }), 0);
  fault.armed = false;
  EXPECT_EQ(fault.failures, 1);
  EXPECT_FALSE(cursor.Table()->WriteLocked());
  EXPECT_FALSE(cursor.Table()->Locks().CheckForRecordWriteLock(5));
  auto next = Person(cursor, 11, "Eleven", "Chur");
  cursor.AppendRecord(next, true);
  cursors_.clear();
  EXPECT_EQ(child->Ask("check"), "clean");
  EXPECT_EQ(child->Ask("has 10"), "absent");
  EXPECT_EQ(child->Ask("has 11"), "found");
  child.reset();
  session.reset();
  SetFileList(&files_);
}

// A step along an index whose page read fails gives back the read lock it took (strict change detection's own or
// the one its cache miss kept) and leaves an enclosing lock as it found it; the next step, the page readable again,
// reads its record and again leaves no lock of its own.
TEST_F(CursorLocks, AStepWhoseReadFailsGivesBackTheLockItTook) {
  IndexReadFault fault;
  TFileList failing(std::make_unique<FailingFactory>(fault));
  SetFileList(&failing);
  People({1, 2, 3, 4});
  struct Case {
    const char* name;
    bool forward;
    bool strict;
    bool enclosed;
  };
  const Case cases[] = {{"next, the miss's lock", true, false, false},
                        {"prior, the miss's lock", false, false, false},
                        {"next, strict", true, true, false},
                        {"prior, strict", false, true, false},
                        {"next, strict inside an enclosing lock", true, true, true},
                        {"prior, inside an enclosing lock", false, false, true}};
  for (const Case& c : cases) {
    session->SetStrictChangeDetection(c.strict);
    TDataCursor& cursor = Open("PEOPLE");
    cursor.SetIndexName("ByName");
    const std::uint8_t byName = 1;
    EXPECT_EQ(cursor.GetIndexDefinition(byName).Name, "ByName");
    fault.offset = PageOffsetOf(cursor.GetIndexDefinition(byName).RootPage);
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    const auto step = [&] { return c.forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record); };
    if (c.enclosed) cursor.ReadLockTable();
    const int depth = cursor.ReadLockDepth();
    if (c.forward) cursor.SetToBegin();
    else cursor.SetToEnd();
    cursor.FreeBuffers(false, true);
    fault.armed = true;
    fault.failures = 0;
    EXPECT_NE(Code([&] { step(); }), 0) << c.name;
    fault.armed = false;
    EXPECT_GT(fault.failures, 0) << c.name;
    EXPECT_EQ(cursor.ReadLockDepth(), depth) << c.name << ": after the failure";
    EXPECT_EQ(step(), 0) << c.name;
    EXPECT_EQ(NumberOf(record), c.forward ? 1 : 4) << c.name;
    EXPECT_EQ(cursor.ReadLockDepth(), depth) << c.name << ": after the step";
    if (c.enclosed) cursor.ReadUnlockTable();
    EXPECT_FALSE(cursor.Table()->ReadLocked()) << c.name;
    cursors_.clear();
  }
  session.reset();
  SetFileList(&files_);
}

} // namespace
} // namespace novrix
