/*
 * Exercises the table directories of a data session: sharing, counting, creating, renaming and
 * deleting tables, temporary names, transactions, and the waits of a first open. Each test gets a
 * session with one in-memory and one disk directory, whose files are tracked in a file list
 * belonging to that test. Tables are created through a directory and closed again, so a later open
 * starts from a table nobody uses. Expected refusals come back as status codes, while storage
 * failures arrive as exceptions. The last tests replace the remote link and the clock with fakes,
 * so requests and waits can be compared exactly.
 */
#include "engine/core/data_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/tests/fake_remote.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/file_list.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/storage/transactions.h"
#include "platform/os/os_files.h"
#include "platform/os/testing/scenario_files.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/forwarding_clock.h"

namespace novrix {
namespace {

using testing::TableFactory;
using testing::TableSpec;

// A session over a file list of its own, with the in-memory directory and a fresh disk folder open.
class Directories : public ::testing::Test {
protected:
  // The file list is installed before the session exists, so the directories opened here already
  // work on files_. mkdtemp writes the final name into the X characters in place, which is why the
  // pattern is a writable array and not a string literal.
  void SetUp() override {
    previous_ = SetFileList(&files_);
    char pattern[] = "/tmp/novrix-core-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    session_ = std::make_unique<TDataSession>(false);
    memory = &session_->OpenDataDirectory("Memory", "", false);
    disk = &session_->OpenDataDirectory("Calls", folder_, false);
  }
  // Undoes SetUp in reverse. The session goes first, while files_ is still the current list and
  // the folder still exists; only then does the previous list come back and the folder disappear.
  void TearDown() override {
    session_.reset();
    SetFileList(previous_);
    std::filesystem::remove_all(folder_);
  }

  // Creates the table's files through the directory and closes it again.
  void Create(TDataDirectory& directory, const std::string& name, bool inMemory) {
    TableSpec spec;
    spec.Fields = {testing::MakeField("Number", kFieldTypeInteger)};
    spec.PrimaryKey = {1};
    TDataTable* table = nullptr;
    // The new table comes back open, with this call as its user, hence the close below. A failed
    // ASSERT leaves only this helper, so the calling test still runs on and may report further
    // failures.
    ASSERT_EQ(directory.CreateDataTable(name, TableFactory::Layout(spec), inMemory, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    ASSERT_EQ(directory.CloseDataTable(*table, false, false, false), 0);
  }

  // Checks with EXPECT because the ASSERT macros return without a value and do not compile in a
  // function that returns a pointer. After a refused open the result may be null, so a test that
  // dereferences it depends on the open having worked.
  TDataTable* Open(TDataDirectory& directory, std::string_view name, bool inMemory, bool exclusive = false,
                   bool overrideExclusive = false) {
    TDataTable* table = nullptr;
    EXPECT_EQ(directory.OpenDataTable(name, table, exclusive, overrideExclusive, inMemory, false, false, false), 0);
    return table;
  }

  TFileList files_;
  // The list that was current before the test, as handed back by SetFileList.
  TFileList* previous_ = nullptr;
  String folder_;
  std::unique_ptr<TDataSession> session_;
  // Both directories belong to session_; the pointers dangle once TearDown has reset it.
  TDataDirectory* memory = nullptr;
  TDataDirectory* disk = nullptr;
};

// Names match regardless of case and surrounding blanks, so " calls" finds CALLS. Tables in memory
// and on disk are separate even under one name: three opens give two listed tables, with two uses
// on the one in memory.
TEST_F(Directories, OneSharedTablePerNameCountedByUse) {
  Create(*disk, "CALLS", true);
  Create(*disk, "CALLS", false); // a disk table of the same name
  TDataTable* first = Open(*disk, "CALLS", true);
  TDataTable* second = Open(*disk, " calls", true);
  TDataTable* onDisk = Open(*disk, "Calls", false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, onDisk);
  EXPECT_EQ(first->UseCount(), 2);
  EXPECT_EQ(first->ClientUseCount(), 2);
  EXPECT_EQ(disk->TableCount(), 2u);

  // The first close only lowers the counts from 2 to 1 and the table stays listed. The second
  // removes the last use, after which the pointer must not be used again.
  EXPECT_EQ(disk->CloseDataTable(*first, false, false, false), 0);
  EXPECT_EQ(disk->TableCount(), 2u);
  EXPECT_EQ(first->UseCount(), 1);
  EXPECT_EQ(first->ClientUseCount(), 1);
  EXPECT_EQ(disk->CloseDataTable(*first, false, false, false), 0);
  EXPECT_EQ(disk->CloseDataTable(*onDisk, false, false, false), 0);
  EXPECT_FALSE(disk->GetHasOpenTables());
}

// The client count rises when the two flags are equal and stays at 0 when they differ, although
// the open succeeds in all four cases.
TEST_F(Directories, ClientUsesAreCountedUnlessExactlyOneOfResultSetAndSourceTableIsSet) {
  Create(*memory, "T", true);
  struct Case {
    bool resultSet;
    bool sourceTable;
    std::uint16_t clientUses;
  };
  const Case cases[] = {{false, false, 1}, {true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    TDataTable* table = nullptr;
    ASSERT_EQ(memory->OpenDataTable("T", table, false, false, true, false, c.resultSet, c.sourceTable), 0);
    EXPECT_EQ(table->ClientUseCount(), c.clientUses) << c.resultSet << c.sourceTable;
    // Closed with the flags it was opened with. Each round has to end without a use, or the client
    // count of one case would carry over into the next.
    EXPECT_EQ(memory->CloseDataTable(*table, false, c.resultSet, c.sourceTable), 0);
  }
}

// The calls build on each other, so their order matters: the exclusive use of T has to be in place
// for the refusals, and the override later adds a second use that needs its own close.
TEST_F(Directories, StatusCodesOfTheTableCalls) {
  Create(*memory, "T", true);
  Create(*memory, "FREE", true);
  Create(*disk, "FREE", false);
  TDataTable* owner = Open(*memory, "T", true, true);
  TDataTable* table = nullptr;
  TDataTable* created = nullptr;
  TableSpec spec;
  spec.Fields = {testing::MakeField("Number", kFieldTypeInteger)};
  EXPECT_EQ(memory->OpenDataTable("T", table, false, false, true, false, false, false), kStatusTableInUse);
  EXPECT_EQ(table, nullptr);
  // The lower-case name shows that the check for a table in use ignores case too.
  EXPECT_EQ(memory->DeleteDataTable("t", true), kStatusTableInUse);
  EXPECT_EQ(memory->RenameDataTable("T", "U", false, true), kStatusTableInUse);
  EXPECT_EQ(memory->CreateDataTable("T", TableFactory::Layout(spec), true, false, created), kStatusTableInUse);
  EXPECT_EQ(owner->UseCount(), 1); // nothing changed
  // Overriding the exclusive open shares the table.
  EXPECT_EQ(memory->OpenDataTable("T", table, false, true, true, false, false, false), 0);
  EXPECT_EQ(table, owner);
  EXPECT_EQ(owner->UseCount(), 2);
  // A table of another directory is not listed here.
  TDataTable* elsewhere = Open(*disk, "FREE", false);
  EXPECT_EQ(memory->CloseDataTable(*elsewhere, false, false, false), kStatusTableNotFound);
  EXPECT_EQ(disk->CloseDataTable(*elsewhere, false, false, false), 0);
  // A non-exclusive table may be opened exclusively... only while nobody uses it.
  TDataTable* shared = Open(*memory, "FREE", true);
  EXPECT_EQ(memory->OpenDataTable("FREE", table, true, false, true, false, false, false), kStatusTableInUse);
  EXPECT_EQ(memory->CloseDataTable(*shared, false, false, false), 0);
  // Two closes for one object: one for the exclusive open and one for the open that overrode it.
  EXPECT_EQ(memory->CloseDataTable(*owner, false, false, false), 0);
  EXPECT_EQ(memory->CloseDataTable(*owner, false, false, false), 0);
}

// Existence is asked for one kind of table at a time, and the name may carry the .DAT extension or
// any case. A rename moves the table, so the old name is gone at once.
TEST_F(Directories, DeletingAndRenamingTablesNobodyHasOpen) {
  Create(*disk, "CALLS", false);
  EXPECT_TRUE(disk->DataTableExists("calls", false));
  EXPECT_TRUE(disk->DataTableExists("CALLS.DAT", false));
  EXPECT_FALSE(disk->DataTableExists("CALLS", true));
  EXPECT_EQ(disk->RenameDataTable("CALLS", "LOG", false, false), 0);
  EXPECT_FALSE(disk->DataTableExists("CALLS", false));
  EXPECT_TRUE(disk->DataTableExists("LOG", false));
  EXPECT_EQ(disk->DeleteDataTable("LOG", false), 0);
  EXPECT_FALSE(disk->DataTableExists("LOG", false));
  EXPECT_FALSE(disk->GetHasOpenTables());
  // An empty folder proves more than a missing data file: every file of the table was renamed
  // along with it and then deleted.
  EXPECT_TRUE(std::filesystem::is_empty(std::string(folder_)));
  EXPECT_ANY_THROW(disk->DeleteDataTable("LOG", false)); // the storage layer reports the missing files
}

TEST_F(Directories, ListTableNamesSeesTheDirectorysKindOfTables) {
  Create(*memory, "MEMO", true);
  Create(*disk, "CALLS", false);
  Create(*disk, "RULES", false);
  // The leftover entry shows that the listing replaces the contents of the vector instead of
  // appending to it.
  std::vector<String> names{"stale"};
  memory->ListTableNames(names);
  EXPECT_EQ(names, (std::vector<String>{"MEMO"}));
  disk->ListTableNames(names);
  // Sorted first so that the test does not depend on the order in which the disk tables are
  // listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<String>{"CALLS", "RULES"}));
}

// A name is the digits of the thread identifier without its sign, a five-digit counter and .DAT.
// 123456789 with counter 0 gives 12345678900000.DAT, and -42 gives 42 followed by 00000.
TEST_F(Directories, TemporaryNamesTakeTheWholeThreadAndTheFirstFreeCounter) {
  EXPECT_EQ(memory->GetTempDataTableName(true, 123456789), "12345678900000.DAT");
  Create(*memory, "12345678900000.DAT", true);
  EXPECT_EQ(memory->GetTempDataTableName(true, 123456789), "12345678900001.DAT");
  // The counter skips only names taken by the same kind of table. The table created above is in
  // memory, so the disk name still starts at 00000.
  EXPECT_EQ(memory->GetTempDataTableName(false, 123456789), "12345678900000.DAT");
  EXPECT_EQ(memory->GetTempDataTableName(true, -42), "4200000.DAT");
  // Without an identifier the digits are not known to the test, so it checks only that the name is
  // free.
  const String name = memory->GetTempDataTableName(true);
  EXPECT_FALSE(memory->DataTableExists(name, true));
}

TEST_F(Directories, ThreadsWhoseIdentifiersShareFiveDigitsGetDifferentTemporaryNames) {
  // Two threads of one process: with a five-digit prefix both would pick "123450.DAT" and one maintenance
  // operation could rename its table over the other's.
  const String first = memory->GetTempDataTableName(true, 123451111);
  const String second = memory->GetTempDataTableName(true, 123452222);
  EXPECT_NE(first, second);
  Create(*memory, first, true);
  EXPECT_NE(memory->GetTempDataTableName(true, 123452222), first);
}

TEST_F(Directories, ProperNameIsThePathOfALocalDirectory) {
  EXPECT_EQ(disk->GetProperDataDirectoryName(), disk->GetDirectoryPath());
  EXPECT_EQ(disk->GetDirectoryPath().back(), '/');
  // Comparing addresses shows that the directory reads the session's own settings object, so a
  // later change through a session setter is seen here without reopening the directory.
  EXPECT_EQ(&disk->GetSettings(), &session_->Settings());
}

// The transaction takes in A, which was open when it began, and B, which is opened while it runs.
// The second start does not nest, so a single commit ends it.
TEST_F(Directories, TablesOpenedDuringATransactionJoinIt) {
  Create(*memory, "A", true);
  Create(*memory, "B", true);
  TDataTable* a = Open(*memory, "A", true);
  memory->StartTransaction(false);
  memory->StartTransaction(false); // already in one: nothing
  EXPECT_TRUE(memory->InTransaction());
  TDataTable* b = Open(*memory, "B", true);
  EXPECT_TRUE(GetTransactionInProgress(*a));
  EXPECT_TRUE(GetTransactionInProgress(*b));

  // A table the transaction holds stays listed after its last cursor leaves, until the commit.
  EXPECT_EQ(memory->CloseDataTable(*b, false, false, false), 0);
  EXPECT_EQ(memory->TableCount(), 2u);
  // The true argument ends the transaction. B has neither a cursor nor a transaction left and is
  // dropped, so the count falls from 2 to 1; A stays because its cursor is still open.
  memory->CommitTransaction(true, false, false);
  EXPECT_FALSE(memory->InTransaction());
  EXPECT_FALSE(GetTransactionInProgress(*a));
  EXPECT_EQ(memory->TableCount(), 1u);
  EXPECT_EQ(memory->CloseDataTable(*a, false, false, false), 0);
}

TEST_F(Directories, AnIntervalCommitKeepsTheTransactionGoing) {
  Create(*memory, "A", true);
  TDataTable* a = Open(*memory, "A", true);
  memory->StartTransaction(false);
  // With false as the first argument the commit leaves the transaction open and the table in it,
  // so a later commit or rollback is still needed to end it.
  memory->CommitTransaction(false, false, false);
  EXPECT_TRUE(memory->InTransaction());
  EXPECT_TRUE(GetTransactionInProgress(*a));
  memory->RollbackTransaction(false);
  EXPECT_FALSE(memory->InTransaction());
  EXPECT_FALSE(GetTransactionInProgress(*a));
  EXPECT_EQ(memory->CloseDataTable(*a, false, false, false), 0);
}

// The closed table stays listed for the transaction's sake until the rollback releases it, taking
// the count from 1 to 0. A further rollback with no transaction running must pass without an
// error.
TEST_F(Directories, RollbackOutsideATransactionClearsTheFlagAndFreesUnusedTables) {
  Create(*memory, "A", true);
  TDataTable* a = Open(*memory, "A", true);
  memory->StartTransaction(false);
  EXPECT_EQ(memory->CloseDataTable(*a, false, false, false), 0);
  EXPECT_EQ(memory->TableCount(), 1u);
  memory->RollbackTransaction(false);
  EXPECT_EQ(memory->TableCount(), 0u);
  memory->RollbackTransaction(false);
  EXPECT_FALSE(memory->InTransaction());
}

// No cursor is left on A, yet the transaction still holds it. Rename and delete therefore throw
// here, instead of returning the in-use status that an open cursor produces.
TEST_F(Directories, ATableTheTransactionHoldsCannotBeRenamedOrDeletedUnderIt) {
  Create(*memory, "A", true);
  TDataTable* a = Open(*memory, "A", true);
  memory->StartTransaction(false);
  EXPECT_EQ(memory->CloseDataTable(*a, false, false, false), 0);
  EXPECT_ANY_THROW(memory->RenameDataTable("A", "B", false, true));
  EXPECT_ANY_THROW(memory->DeleteDataTable("A", true));
  // Opening again finds the object that is still listed, not a new one.
  EXPECT_EQ(Open(*memory, "A", true), a);
  EXPECT_EQ(memory->CloseDataTable(*a, false, false, false), 0);
  memory->CommitTransaction(true, false, false);
  EXPECT_TRUE(memory->DataTableExists("A", true));
  EXPECT_FALSE(memory->DataTableExists("B", true));
  EXPECT_EQ(memory->TableCount(), 0u);
}

TEST_F(Directories, ARemoteDirectorySendsItsRequestsUnlessTheStatementRunsOnTheServer) {
  TDataSession remoteSession(false);
  remoteSession.SetIsRemote(true);
  auto link = std::make_unique<testing::FakeRemote>();
  // The reference is taken before the move because the session owns the link from then on. It
  // stays valid as long as the session keeps that link.
  testing::FakeRemote& remote = *link;
  remoteSession.SetRemoteLink(std::move(link));
  TDataDirectory& calls = remoteSession.OpenDataDirectory("Calls", "", false);
  calls.StartTransaction(false);
  calls.CommitTransaction(true, false, false);
  calls.StartTransaction(true);
  calls.RollbackTransaction(false);
  std::vector<String> names;
  calls.ListTableNames(names);
  EXPECT_EQ(names, (std::vector<String>{"CALLS"}));
  EXPECT_TRUE(calls.DataTableExists("X", false));
  // Four transaction calls leave three requests: the start with true is the statement running on
  // the server and is not sent. 77 is the handle the fake gives the directory when it is opened.
  EXPECT_EQ(remote.requests, (std::vector<std::string>{"open Calls", "start 77", "commit 77", "rollback 77"}));
}

// A clock whose sleeps pass at once and run a step of the world outside the process: the n-th sleep runs step n.
class SteppingClock final : public qv::ForwardingClock {
public:
  explicit SteppingClock(std::function<void(int)> step) : ForwardingClock(inner_), step_(std::move(step)) {}
  // The sleep is recorded before the step runs, so the size of the list is the number of this
  // sleep, counted from 1. The step runs once the time has passed and before the caller resumes,
  // so its next attempt sees the changed files.
  void Sleep(std::uint32_t ms) override {
    slept.push_back(ms);
    ForwardingClock::Sleep(ms);
    step_(static_cast<int>(slept.size()));
  }

  std::vector<std::uint32_t> slept;

private:
  qv::VirtualClock inner_;
  std::function<void(int)> step_;
};

// A file held open by "another process": a handle of the platform's own, beside the engine's file list.
struct OutsideHold {
  explicit OutsideHold(const std::string& name, bool create) {
    // The temporary stream is closed at the end of this statement, before the exclusive open
    // below, so the two do not collide.
    if (create) std::ofstream(name) << "running";
    handle = qv::OSFileOpen(name, qv::kOSAccessRead | qv::kOSShareExclusive, false);
  }
  ~OutsideHold() { Release(); }
  // May be called repeatedly: the handle is reset after closing, so the destructor does nothing
  // after an early release.
  void Release() {
    if (handle != qv::kInvalidOSHandle) qv::OSFileClose(handle);
    handle = qv::kInvalidOSHandle;
  }
  qv::OSHandle handle = qv::kInvalidOSHandle;
};

// The first open of a table waits on the clock while a maintenance in another process holds its files or is
// exchanging them (a file missing for the moment is no table that does not exist, and a missing index is not made
// anew then), bounded by the lock retries; a table really missing fails at once.
TEST_F(Directories, AFirstOpenWaitsWhileAnotherProcessHoldsOrExchangesTheFiles) {
  struct Case {
    const char* what;
    const char* moved;      // the table's file renamed away for the exchange ("" none), back at `endsAt`
    bool intent;            // an exchange record held open until `endsAt`
    bool holdData;          // the data file held exclusively until `endsAt`
    int endsAt;             // the sleep after which the maintenance is done (0 never)
    std::uint16_t error;    // raised by the open (0 none)
    std::size_t sleeps;
  };
  // The cases that never end must give up after exactly this many sleeps.
  const std::uint8_t retries = TStorageSettings{}.LockRetryCount;
  const std::vector<Case> cases = {
      {"data file between two renames", ".DAT", true, false, 2, 0, 2},
      {"index file between two renames", ".IDX", true, false, 1, 0, 1},
      {"files held exclusively", "", false, true, 3, 0, 3},
      {"exchange that never ends", "", true, false, 0, NOVRIX_OSEACCES, retries},
      {"files held for good", "", false, true, 0, NOVRIX_OSEACCES, retries},
      {"table that does not exist", ".DAT", false, false, 0, NOVRIX_OSENOENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create(*disk, "CALLS", false);
    const std::string base = folder_ + "/CALLS";
    // Kept for comparison at the end of the round, where any rebuilding or rewriting of the index
    // would show.
    const std::string index = qv::testing::ReadWholeFile(base + ".IDX");
    if (*c.moved != 0) std::filesystem::rename(base + c.moved, base + ".MOVED");
    // Declared outside the clock's function, which captures them by reference and releases them in
    // the middle of the open.
    std::optional<OutsideHold> intent;
    std::optional<OutsideHold> data;
    if (c.intent) intent.emplace(base + ".XCH", true);
    if (c.holdData) data.emplace(base + ".DAT", false);
    SteppingClock clock([&](int n) {
      // Sleeps count from 1, so an endsAt of 0 never matches. With endsAt 2 the first sleep
      // changes nothing, the second puts the file back and removes the exchange record, and the
      // next attempt succeeds after two sleeps.
      if (n != c.endsAt) return;
      if (*c.moved != 0) std::filesystem::rename(base + ".MOVED", base + c.moved);
      if (intent) intent->Release();
      std::filesystem::remove(base + ".XCH");
      if (data) data->Release();
    });
    qv::ScopedClock installed(clock);
    TDataTable* table = nullptr;
    try {
      EXPECT_EQ(disk->OpenDataTable("CALLS", table, false, false, false, false, false, false), 0);
      // Reached only when the open did not throw, so a case that expects an error fails here.
      EXPECT_EQ(c.error, 0);
      EXPECT_FALSE(table->IndexRecreated());
      EXPECT_EQ(disk->CloseDataTable(*table, false, false, false), 0);
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), c.error) << error.Message();
      EXPECT_NE(error.Message().find("CALLS"), String::npos) << error.Message();
    }
    // One comparison covers both the number of waits and the length of each.
    EXPECT_EQ(clock.slept, std::vector<std::uint32_t>(c.sleeps, TStorageSettings{}.LockWaitTime));
    EXPECT_EQ(qv::testing::ReadWholeFile(base + ".IDX"), index);
    intent.reset();
    data.reset();
    // The next round creates CALLS again and needs an empty folder. Removing a file that is not
    // there is no error, so one list serves all cases.
    for (const char* extension : {".DAT", ".IDX", ".MOVED", ".XCH", ".JNL"}) std::filesystem::remove(base + extension);
  }
}

} // namespace
} // namespace novrix
