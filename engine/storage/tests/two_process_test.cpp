// Two processes on one table: each child opens its own table over the same disk files and obeys commands, so the
// byte-range locks meet across a process boundary as they do between two copies of the program.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record_cache.h"
#include "engine/storage/transactions.h"
#include "platform/os/testing/child_process.h"
#include "engine/storage/tests/killing_file.h"
#include "engine/storage/tests/lock_probe.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;

// What a child process holds: its own file list, clock and table. Made in the child, never freed (it leaves with
// _exit).
struct ChildTable {
  explicit ChildTable(const std::string& path, bool strict) : directory(path) {
    SetFileList(&files);
    qv::SetClock(&clock);
    directory.settings.StrictChangeDetection = strict;
    table = factory.Closed("Calls");
    table->OpenTable();
  }

  void Append() {
    table->WriteLockTable();
    TRecord* record = nullptr;
    table->DataFile().GetNextFreeRecord(cursor, record);
    record->Initialize(true);
    record->SetModified();
    table->DataFile().PutRecord(record);
    table->FlushBuffers(false, true, false, false, false);
    table->WriteUnlockTable();
  }

  std::string Serve(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    std::uint32_t n = 0;
    words >> command >> n;
    const std::int64_t start = clock.MonotonicMs();
    try {
      bool result = false;
      if (command == "lockrec") result = table->Locks().UserWriteLockRecord(n);
      if (command == "unlockrec") table->Locks().UserWriteUnlockRecord(n);
      if (command == "tablelock") result = table->Locks().UserWriteLockTable();
      if (command == "readlock") result = table->ReadLockTable();
      if (command == "readunlock") table->ReadUnlockTable();
      if (command == "append") Append();
      // killat N T: the N-th file write from now is torn after T bytes and the process killed.
      if (command == "killat") {
        std::size_t tear = 0;
        words >> tear;
        kill.write = kill.seen + static_cast<int>(n);
        kill.tearAt = tear;
      }
      if (command == "records") return std::to_string(table->DataFile().GetPhysicalRecordsUsed());
      if (command == "read") {
        TRecord* record = nullptr;
        result = table->DataFile().GetRecord(cursor, n, false, false, 1, record);
        table->DataFile().PutRecord(record);
      }
      if (command == "cached") return std::to_string(table->DataFile().Cache().Count());
      return "ok " + std::to_string(result ? 1 : 0);
    } catch (const ENOVRIXEngineError& e) {
      return "err " + std::to_string(e.ErrorCode()) + " " + std::to_string(clock.MonotonicMs() - start);
    }
  }

  testing::KillPoint kill;
  TFileList files{std::make_unique<testing::KillingFactory>(kill)};
  qv::VirtualClock clock;
  testing::FakeDirectory directory;
  testing::TableFactory factory{directory, false};
  testing::FakeCursor cursor;
  std::unique_ptr<TDataTable> table;
};

// A child that opens the table at its first command.
std::unique_ptr<qv::testing::ChildProcess> Spawn(const std::string& path, bool strict = false) {
  return std::make_unique<qv::testing::ChildProcess>([path, strict](const std::string& line) {
    static ChildTable* child = new ChildTable(path, strict);
    return child->Serve(line);
  });
}

class TwoProcesses : public ::testing::Test {
protected:
  void SetUp() override {
    testing::TableSpec spec;
    spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob)};
    spec.PrimaryKey = {1};
    factory.Create("Calls", spec);
  }

  // Two records on disk, written by a table that is gone again.
  void AddTwoRecords() {
    auto table = factory.Closed("Calls");
    table->SetExclusive(true);
    table->OpenTable();
    for (int i = 0; i < 2; ++i) {
      TRecord* record = nullptr;
      table->DataFile().GetNextFreeRecord(cursor, record);
      record->Initialize(true);
      record->SetModified();
      table->DataFile().PutRecord(record);
    }
    table->CloseTable(false);
  }

  qv::testing::TestFolder folder;
  testing::FakeDirectory directory{folder.Path() + "/"};
  testing::TableFactory factory{directory, false};
  testing::FakeCursor cursor;
};

TEST_F(TwoProcesses, ARecordLockKeepsAnotherProcesssTableLockOutAfterSixteenTries) {
  auto a = Spawn(directory.path);
  auto b = Spawn(directory.path);
  EXPECT_EQ(a->Ask("lockrec 5"), "ok 0");
  EXPECT_EQ(a->Ask("readunlock"), "ok 0");
  // 16 tries, 15 pauses of the default 100 ms.
  EXPECT_EQ(b->Ask("tablelock"), "err 10241 1500");
  EXPECT_EQ(b->Ask("lockrec 5"), "err 10258 1500");
  EXPECT_EQ(b->Ask("lockrec 6"), "ok 0");
  EXPECT_EQ(a->Ask("unlockrec 5"), "ok 0");
  EXPECT_EQ(b->Ask("unlockrec 6"), "ok 0");
  EXPECT_EQ(b->Ask("readunlock"), "ok 0");
  EXPECT_EQ(b->Ask("tablelock"), "ok 0");
  EXPECT_EQ(a->Ask("lockrec 5"), "err 10258 1500");
}

TEST_F(TwoProcesses, TwoReadersReadTogetherAndAWriterWaitsForBoth) {
  auto a = Spawn(directory.path);
  auto b = Spawn(directory.path);
  EXPECT_EQ(a->Ask("readlock"), "ok 0");
  EXPECT_EQ(b->Ask("readlock"), "ok 0");
  directory.settings.InternalLockTries = 50;
  testing::ScriptedClock clock;
  qv::ScopedClock scoped(clock);
  int readers = 2;
  clock.onSleep = [&](int pause) {
    if (pause == 1 || pause == 3) {
      EXPECT_EQ((pause == 1 ? a : b)->Ask("readunlock"), "ok 0");
      --readers;
    }
  };
  auto writer = factory.Closed("Calls");
  writer->OpenTable();
  EXPECT_NO_THROW(writer->WriteLockTable());
  // The tries after the first release still failed; the one after the second got the lock.
  EXPECT_EQ(readers, 0);
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(a->Ask("readlock"), "err 10249 " + std::to_string(32766 * 3));
  writer->WriteUnlockTable();
  EXPECT_EQ(a->Ask("readlock"), "ok 0");
}

// A change by one process makes the other drop its caches at its next lock; with strict change detection the
// record lock takes no read lock, and the change shows at the next read lock.
TEST_F(TwoProcesses, AChangeIsDetectedAtTheNextLock) {
  struct Case {
    bool strict;
    const char* lockAnswer;
    const char* cachedAfterLock;
  };
  for (const Case& c : {Case{false, "ok 1", "0"}, Case{true, "ok 0", "1"}}) {
    AddTwoRecords();
    auto a = Spawn(directory.path);
    auto b = Spawn(directory.path, c.strict);
    EXPECT_EQ(b->Ask("read 1"), "ok 1");
    EXPECT_EQ(b->Ask("cached"), "1");
    EXPECT_EQ(a->Ask("append"), "ok 0");
    EXPECT_EQ(b->Ask("lockrec 2"), c.lockAnswer) << c.strict;
    EXPECT_EQ(b->Ask("cached"), c.cachedAfterLock) << c.strict;
    EXPECT_EQ(b->Ask("readunlock"), "ok 0");
    EXPECT_EQ(b->Ask("readlock"), c.strict ? "ok 1" : "ok 0") << c.strict;
    EXPECT_EQ(b->Ask("cached"), "0");
  }
}

// Inside a transaction a change writes nothing to the files and takes no index region: another process's reader
// holding its read byte does not hold the change up. The commit writes the files and waits for the reader.
TEST_F(TwoProcesses, AReaderHoldsUpATransactionsCommitButNotItsChanges) {
  auto reader = Spawn(directory.path);
  EXPECT_EQ(reader->Ask("readlock"), "ok 0");
  directory.settings.InternalLockTries = 50;
  testing::ScriptedClock clock;
  qv::ScopedClock scoped(clock);
  clock.onSleep = [&](int pause) {
    if (pause == 1) {
      EXPECT_EQ(reader->Ask("readunlock"), "ok 0");
    }
  };
  auto writer = factory.Closed("Calls");
  writer->OpenTable();
  StartTransaction(*writer);
  for (int change = 0; change < 2; ++change) {
    writer->WriteLockTable();
    TRecord* record = nullptr;
    writer->DataFile().GetNextFreeRecord(cursor, record);
    record->Initialize(true);
    record->SetModified();
    writer->DataFile().PutRecord(record);
    writer->FlushBuffers(false, true, false, false, false);
    writer->WriteUnlockTable();
  }
  EXPECT_EQ(clock.sleeps, 0) << "a change waited for the reader";
  const std::array<TDataTable*, 1> tables{writer.get()};
  CommitTransaction(tables, true, false);
  EXPECT_EQ(clock.sleeps, 1) << "the commit waited for the reader";
  EXPECT_EQ(reader->Ask("readlock"), "ok 1") << "the reader sees the commit";
  EXPECT_EQ(reader->Ask("cached"), "0");
  writer->CloseTable(false);
}

// One writer is killed in the middle of an append while another goes on appending: the survivor recovers the
// table at its next lock and goes on. Every append that returned is kept, of either process; the one in flight
// too once its journal entry was whole (an append writes its entry first, its magic last, then the table's files).
TEST_F(TwoProcesses, AWriterKilledInItsChangeIsRecoveredByTheOtherAtItsNextLock) {
  struct Case {
    const char* what;
    std::uint32_t write;
    std::size_t tear;
    std::uint32_t records;
  };
  for (const Case& c : {Case{"inside the journal write", 1, 10, 4}, Case{"inside the entry's magic", 2, 4, 4},
                        Case{"after the journal's trailer", 3, 1, 5}}) {
    SetUp();
    auto killed = Spawn(directory.path);
    auto survivor = Spawn(directory.path);
    EXPECT_EQ(survivor->Ask("append"), "ok 0") << c.what;
    EXPECT_EQ(killed->Ask("append"), "ok 0") << c.what;
    EXPECT_EQ(killed->Ask("append"), "ok 0") << c.what;
    EXPECT_EQ(killed->Ask("killat " + std::to_string(c.write) + " " + std::to_string(c.tear)), "ok 0");
    EXPECT_EQ(killed->Ask("append"), "") << c.what << ": the writer was killed";
    killed->Kill();
    EXPECT_EQ(survivor->Ask("append"), "ok 0") << c.what;
    EXPECT_EQ(survivor->Ask("records"), std::to_string(c.records)) << c.what;
    survivor.reset();
    auto table = factory.Closed("Calls");
    table->OpenTable();
    table->CheckHeaders();
    EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), c.records) << c.what;
    std::string magic(8, '\0');
    std::ifstream(folder / "Calls.JNL", std::ios::binary).read(magic.data(), 8);
    EXPECT_NE(magic, "NVXJNL01") << c.what << ": the journal holds no entry";
    table->CloseTable(false);
  }
}

} // namespace
} // namespace novrix
