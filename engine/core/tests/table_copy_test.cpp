// Copying and optimizing tables: records, BLOB values and record IDs carried over, indexes with or without, the
// files the independent checker accepts, progress, refused destinations, an optimize whose file exchange fails
// leaving the old table as it was, the replacements synced before the exchange's record and the folder syncs around
// its renames; a renamed or deleted table's folder synced.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/table_file_exchange.h"
#include "engine/core/tests/maintenance_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_verify.h"
#include "engine/storage/testing/file_faults.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace novrix::testing {
namespace {

// Field number of the memo column. Field numbers start at 1 (Number 1, Name 2), so this is the
// value GetField and the BLOB calls take, not an offset into a vector.
constexpr std::uint16_t kMemo = 3;

// Keeps the percents a cursor reports, in the order they came, so a test can compare the whole
// sequence and notice a missing or doubled report. The cursor holds the log's address as a plain
// integer, so the log has to outlive the operation that reports to it.
struct ProgressLog {
  std::vector<std::uint16_t> percents;
  // Static, since the engine takes a plain function and a user value; the cast turns that value
  // back into the log registered with it.
  static bool Report(std::uintptr_t user, TDataCursor&, std::uint16_t percent) {
    reinterpret_cast<ProgressLog*>(user)->percents.push_back(percent);
    return true;
  }
};

// Fixture for the copy and optimize tests. Tables are built by CreateCallsWithMemos and compared
// through Rows, which folds number, name, memo and record ID into one string, so one comparison of
// two lists covers content, IDs and order together.
class TableCopy : public MaintenanceFixture {
protected:
  // Calls 100.. with names and memos (an empty memo stays null); the record of `deleted` (from 0) deleted again.
  TDataCursor& CreateCallsWithMemos(const std::string& name, const std::vector<std::string>& names, int deleted) {
    Create(name, CallSpec(true));
    TDataCursor& cursor = Open(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::int32_t number = 100 + static_cast<std::int32_t>(i);
      // The null third value leaves the memo empty in the fresh record; the BLOB calls below fill
      // it.
      std::vector<std::uint8_t> record = Record(cursor, {&number, names[i].c_str(), nullptr});
      const std::string memo = Memo(names[i]);
      std::int32_t size = 0;
      // Mode 2 opens the memo for writing, where Rows uses 1 to read. The BLOB is opened and
      // filled in the record buffer before AppendRecord, so the appended record already refers to
      // its memo.
      EXPECT_EQ(cursor.OpenBlob(kMemo, record, 2, false, true, size), 0);
      EXPECT_EQ(cursor.PutBlob(kMemo, record, 0, static_cast<std::int64_t>(memo.size()),
                               std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()), false),
                0);
      cursor.AppendRecord(record, false);
    }
    // A negative `deleted` keeps all records. Otherwise the number index is walked from its start:
    // the numbers rise in append order, so with deleted = 1 two reads end on 101, which is the
    // record then deleted. The hole it leaves in the data file is what the optimize tests expect
    // to disappear.
    if (deleted >= 0) {
      cursor.SetIndexPos(0);
      cursor.SetToBegin();
      std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
      for (int i = 0; i <= deleted; ++i) EXPECT_EQ(cursor.GetNextRecord(record), 0);
      cursor.DeleteRecord(record, false);
    }
    return cursor;
  }
  // A memo long enough to take several BLOB blocks.
  static std::string Memo(const std::string& name) {
    std::string memo;
    // For a name of three letters this gives 10 pieces of 17 bytes and 70 of 18, 1430 bytes in
    // all. The name is in each piece, so a memo attached to the wrong record shows up in the
    // comparison.
    for (int i = 0; i < 80; ++i) memo += name + " called at " + std::to_string(i) + ". ";
    return memo;
  }

  // (number, name, memo, record ID) of every record in the order of index `position`.
  static std::vector<std::string> Rows(TDataCursor& cursor, std::uint8_t position) {
    std::vector<std::string> rows;
    // The record is taken by value because OpenBlob works on a buffer it may change.
    for (std::vector<std::uint8_t> record : ReadRecords(cursor, position)) {
      std::array<std::uint8_t, 251> value{};
      bool isNull = false;
      cursor.GetField(1, record, value, isNull);
      std::int32_t number = 0;
      std::memcpy(&number, value.data(), sizeof number);
      // Clears the bytes of the number, so the name read next is followed by zeros and can be
      // taken as a C string.
      value.fill(0);
      cursor.GetField(2, record, value, isNull);
      std::string row = std::to_string(number) + " " + reinterpret_cast<const char*>(value.data());
      std::int32_t size = 0;
      // OpenBlob reports the size of the memo, and the buffer below is made exactly that long
      // before GetBlob fills it.
      EXPECT_EQ(cursor.OpenBlob(kMemo, record, 1, false, false, size), 0);
      std::vector<std::uint8_t> memo(static_cast<std::size_t>(size));
      std::int32_t read = 0;
      EXPECT_EQ(cursor.GetBlob(kMemo, record, 0, size, memo, read, false), 0);
      // Gives back the BLOB opened for this row before the next row opens its own; without it the
      // open BLOBs would pile up over the loop.
      cursor.FreeAllBlobs(true, false);
      row += " [" + std::string(memo.begin(), memo.end()) + "] #" + std::to_string(TDataCursor::GetRecordID(record));
      rows.push_back(row);
    }
    return rows;
  }


  // Gives back a cursor that is set up but not opened, since OptimizeTable refuses an open one,
  // and exclusive, since it refuses a shared one. `progress` is held by address and must live as
  // long as the cursor is used.
  std::unique_ptr<TDataCursor> Optimizer(const std::string& name, ProgressLog& progress) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->SetOptimizeProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
    return cursor;
  }
};

TEST_F(TableCopy, CopyCarriesRecordsMemosIndexesAndRecordIDs) {
  // Record 101 (Ada) is deleted, so three records are left to copy: 100 Dee, 102 Cyd and 103 Bob.
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob"}, 1);
  ProgressLog progress;
  source.SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  // The copy reads the source through its active index, here ByName, so the records go over as
  // Bob, Cyd, Dee while both tables still have to agree in each index order below.
  source.SetIndexPos(1);
  source.CopyTable("", "Copy", true, false);
  EXPECT_TRUE(source.Opened());
  EXPECT_TRUE(source.Eof());
  // One report for each of the three records, rounded to the nearest percent: 1/3 gives 33, 2/3
  // gives 67.
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{33, 67, 100}));
  for (const char* file : {"Copy.DAT", "Copy.IDX", "Copy.BLB"}) EXPECT_EQ(Check(file), "") << file;

  TDataCursor& copy = Open("Copy");
  EXPECT_EQ(Rows(copy, 0), Rows(source, 0));
  EXPECT_EQ(Rows(copy, 1), Rows(source, 1));
  // The counter for record IDs has to come over as well as the IDs themselves; a copy that started
  // counting anew could give a later record an ID already in use.
  EXPECT_EQ(copy.GetLastRecordID(), source.GetLastRecordID());
  EXPECT_EQ(copy.GetIndexDefinition(1).Name, "ByName");
  EXPECT_TRUE(CheckTableInvariants(copy).empty());
}

TEST_F(TableCopy, CopyWithoutIndexesReplacesAnExistingTableAndHasNoPrimaryIndex) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Ada", "Bob"}, -1);
  // A table already stands under the destination name, closed, so the copy may replace it. The
  // counts below would be higher if the records were added to the old ones.
  CreateCalls("Copy", false);
  source.SetIndexPos(0);
  ProgressLog progress;
  source.SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  source.CopyTable("", "Copy", false, false);
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{50, 100}));
  TDataCursor& copy = Open("Copy");
  EXPECT_FALSE(copy.Table()->HasPrimaryIndex());
  EXPECT_EQ(copy.Table()->IndexFile().GetIndexCount(), 0);
  // Without indexes the copy can be read in physical order alone. The source was read by number,
  // which is also the order its records were appended in, so both physical orders agree.
  EXPECT_EQ(Rows(copy, 255), Rows(source, 255));
  EXPECT_EQ(copy.FieldCount(), 3);
  EXPECT_EQ(copy.GetRecordCount(), 2);
  // As many physical records as live ones: the copy is written without holes.
  EXPECT_EQ(copy.GetPhysicalRecordsUsed(), 2u);
}

TEST_F(TableCopy, CopyToTheMemoryDatabaseInAnyCaseMakesAnInMemoryTable) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Ada", "Bob"}, -1);
  source.SetIndexPos(0);
  source.CopyTable("mEmOrY", "Mem", true, false);
  // The database name is matched without regard to case, so "mEmOrY" must not end up as a table in
  // the folder on disk.
  EXPECT_EQ(Files().count("Mem.DAT"), 0u);
  TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
  {
    TDataCursor copy(memory, false);
    copy.SetTableName("Mem");
    copy.SetInMemory(true);
    copy.OpenCursor(false);
    EXPECT_EQ(Rows(copy, 0), Rows(source, 0));
    copy.CloseCursor(false);
  }
  session->CloseDataDirectory(&memory, false);
}

TEST_F(TableCopy, CopyIntoATableAnotherCursorHoldsIsRefused) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Ada"}, -1);
  CreateCalls("Held", false);
  TDataCursor& held = Open("Held");
  // Files() gives names with contents, so the comparison after the refused copy would notice a
  // changed byte in the held table as well as a stray new file.
  const auto before = Files();
  EXPECT_EQ(ErrorOf([&] { source.CopyTable("", "Held", true, false); }), NOVRIX_OSEACCES);
  EXPECT_TRUE(held.Opened());
  EXPECT_EQ(Files(), before);
}

TEST_F(TableCopy, OptimizeWritesRecordsInIndexOrderKeepsIDsAndShrinksFiles) {
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup);
    // The second round starts from an empty folder; otherwise the backups of the first round would
    // still be there and the list of files without backups would not match.
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    // Of five records 102 (Cyd) is deleted, so four are carried over and the progress moves in
    // steps of 25.
    TDataCursor& calls = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob", "Eve"}, 2);
    const auto byName = Rows(calls, 1);
    const std::int32_t lastID = calls.GetLastRecordID();
    // The optimize needs the table for itself, so the cursor that built it has to let go first.
    // The snapshot after it then shows the files as they are on disk with the table closed.
    calls.CloseCursor(false);
    const auto before = Files();

    ProgressLog progress;
    Optimizer("Calls", progress)->OptimizeTable("ByName", noBackup, false);
    EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{25, 50, 75, 100}));
    const auto after = Files();
    // The data file must get smaller because the slot of the deleted record is not written again.
    // For the BLOB file the test asks merely that it does not grow.
    EXPECT_LT(after.at("Calls.DAT").size(), before.at("Calls.DAT").size());
    EXPECT_LE(after.at("Calls.BLB").size(), before.at("Calls.BLB").size());
    const std::vector<std::string> names{"Calls.BLB", "Calls.DAT", "Calls.IDX"};
    std::vector<std::string> present;
    for (const auto& [file, bytes] : after) present.push_back(file);
    std::vector<std::string> expected = names;
    // Each of the three files has its backup: DBK for the data, IBK for the indexes, BBK for the
    // BLOBs. The list is in name order, as Files() yields it.
    if (!noBackup) expected = {"Calls.BBK", "Calls.BLB", "Calls.DAT", "Calls.DBK", "Calls.IBK", "Calls.IDX"};
    EXPECT_EQ(present, expected);
    if (!noBackup) {
      // The backup is the old data file itself, byte for byte, and not a rewritten one.
      EXPECT_EQ(after.at("Calls.DBK"), before.at("Calls.DAT"));
    }
    for (const std::string& file : names) EXPECT_EQ(Check(file), "") << file;

    TDataCursor& optimized = Open("Calls");
    // This is the point of naming an index: the physical order of the new data file equals the
    // ByName order of the old table. The next line checks that the rebuilt index agrees.
    EXPECT_EQ(Rows(optimized, 255), byName);
    EXPECT_EQ(Rows(optimized, 1), byName);
    EXPECT_EQ(optimized.GetLastRecordID(), lastID);
    EXPECT_TRUE(CheckTableInvariants(optimized).empty());
    optimized.CloseCursor(false);
  }
}

TEST_F(TableCopy, OptimizeOfAnEmptyTableReportsOneHundredOnce) {
  Create("Calls", CallSpec(true));
  ProgressLog progress;
  Optimizer("Calls", progress)->OptimizeTable("", true, false);
  // With no records there is no share to work out, yet a caller waiting for 100 still gets it, and
  // once.
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{100}));
  EXPECT_EQ(Open("Calls").GetRecordCount(), 0);
}

TEST_F(TableCopy, OptimizeRefusesAnOpenSharedOrReadOnlyCursor) {
  CreateCalls("Calls");
  ProgressLog progress;
  // Each cursor breaks one condition and keeps the others as Optimizer sets them, so the error
  // code shows which condition was refused.
  auto shared = Optimizer("Calls", progress);
  shared->SetExclusive(false);
  EXPECT_EQ(ErrorOf([&] { shared->OptimizeTable("", false, false); }), NOVRIX_NEEDEXCLACCESS);
  auto readOnly = Optimizer("Calls", progress);
  readOnly->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { readOnly->OptimizeTable("", false, false); }), NOVRIX_OSEACCES);
  // This case comes last: once opened, the exclusive cursor holds the table against the others.
  auto open = Optimizer("Calls", progress);
  open->OpenCursor(false);
  EXPECT_EQ(ErrorOf([&] { open->OptimizeTable("", false, false); }), NOVRIX_TABLEOPEN);
}

// A kill between two renames of the exchange leaves its intent record; the next open finishes the exchange, so the
// table is the optimized one with the old files as backups. A record cut short (the kill came while it was written,
// before any rename) only goes, and the table is the old one.
TEST_F(TableCopy, AnOptimizeKilledDuringItsExchangeIsFinishedAtTheNextOpen) {
  const std::vector<std::string> expected{"Calls.BBK", "Calls.BLB", "Calls.DAT", "Calls.DBK", "Calls.IBK", "Calls.IDX"};
  // Steps 0 to 5 are the six renames; -1 is a record cut short.
  for (const int step : {0, 1, 2, 3, 4, 5, -1}) {
    SCOPED_TRACE(step);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    TDataCursor& calls = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob", "Eve"}, 2);
    const auto byName = Rows(calls, 1);
    // The physical order before the optimize, by number, differs from the name order. That is how
    // the test later tells an old table from an optimized one.
    const auto physical = Rows(calls, 255);
    calls.CloseCursor(false);
    const auto before = Files();
    // The optimize runs in a process of its own, so the kill ends it without any cleanup while
    // this test lives on. The step hook is set inside that process and needs no reset here.
    const bool killed = RunInChild([&] {
      TFileExchange::SetStepHook([step](std::size_t at) {
        // The hook is called before the rename of its step. Step 3 therefore means three renames
        // done and three to go, and -1 is raised to 0, a kill before the first rename, when the
        // record is written but no file has moved.
        if (at == static_cast<std::size_t>(std::max(step, 0))) Kill();
      });
      ProgressLog progress;
      Optimizer("Calls", progress)->OptimizeTable("ByName", false, false);
    });
    ASSERT_TRUE(killed);
    ASSERT_EQ(Files().count("Calls.XCH"), 1u);
    // The cut record is made by hand: the whole one is read, removed and written again without its
    // last byte, so it can no longer be taken as complete.
    if (step < 0) {
      std::string record = Files().at("Calls.XCH");
      std::filesystem::remove(folder_ + "Calls.XCH");
      std::ofstream(folder_ + "Calls.XCH", std::ios::binary) << record.substr(0, record.size() - 1);
    }

    // Opening the table is what sets off the recovery; nothing else is called for it.
    TDataCursor& reopened = Open("Calls");
    EXPECT_EQ(Rows(reopened, 255), step < 0 ? physical : byName);
    // The name order is the same for the old and the optimized table, so this line holds for each
    // step and shows that no record or memo was lost on either path.
    EXPECT_EQ(Rows(reopened, 1), byName);
    reopened.CloseCursor(false);
    std::vector<std::string> present;
    for (const auto& [file, bytes] : Files()) {
      // Data files of other names are listed too, so a work table left behind makes the comparison
      // with `expected` fail.
      if (file.find(".DAT") != std::string::npos || file.rfind("Calls", 0) == 0) present.push_back(file);
    }
    if (step < 0) {
      EXPECT_EQ(Files().at("Calls.DAT"), before.at("Calls.DAT"));
    } else {
      EXPECT_EQ(present, expected);
      EXPECT_EQ(Files().at("Calls.DBK"), before.at("Calls.DAT"));
    }
    EXPECT_EQ(Check("Calls.BLB"), "");
  }
}

// An exchange that is still running holds its intent record: a look for the table from elsewhere while the files
// are half renamed finds no table and touches nothing, and the exchange ends as it would have.
TEST_F(TableCopy, AnExchangeStillRunningIsLeftToItsOwnProcess) {
  TDataCursor& calls = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd"}, -1);
  const auto byName = Rows(calls, 1);
  calls.CloseCursor(false);
  int looked = 0;
  // The hook runs in the middle of the exchange, in the same process, and so stands for somebody
  // looking for the table at that moment.
  TFileExchange::SetStepHook([&](std::size_t step) {
    // At step 3 half of the six renames are done, so the table's files are partly under their old
    // and partly under their new names.
    if (step != 3) return;
    EXPECT_FALSE(directory->DataTableExists("Calls", false));
    ++looked;
  });
  ProgressLog progress;
  Optimizer("Calls", progress)->OptimizeTable("ByName", true, false);
  // The hook belongs to the class and not to one exchange, and it refers to locals of this test,
  // so it has to be taken away before they go.
  TFileExchange::SetStepHook({});
  // Without this count the test would pass even if the hook had never reached step 3.
  EXPECT_EQ(looked, 1);
  EXPECT_EQ(Rows(Open("Calls"), 255), byName);
  EXPECT_EQ(Files().count("Calls.XCH"), 0u);
}

// An optimize killed while it fills its work table leaves that table and the record naming it; the next open of the
// table deletes both, and the table is as it was.
TEST_F(TableCopy, AnOptimizeKilledBeforeItsExchangeLeavesNoWorkTableAfterTheNextOpen) {
  // The callback is a plain function that cannot capture anything, so the kill point and the
  // counter are static.
  static int killAt = 0;
  static int reports = 0;
  const auto progress = [](std::uintptr_t, TDataCursor&, std::uint16_t) {
    if (++reports == killAt) Kill();
    return true;
  };
  // Four records are carried over with one report for each: point 1 kills the optimize at the
  // first report, with the work table barely begun, and point 3 when it is nearly full.
  for (const int point : {1, 3}) {
    SCOPED_TRACE(point);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    TDataCursor& calls = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob", "Eve"}, 2);
    const auto physical = Rows(calls, 255);
    calls.CloseCursor(false);
    const auto before = Files();
    // Both values are set before the child process starts, since it works on its own copy of them.
    // What it counts never comes back here, which is why `reports` can be zero again for the next
    // round.
    killAt = point;
    reports = 0;
    ASSERT_TRUE(RunInChild([&] {
      TDataCursor cursor(*directory, false);
      cursor.SetTableName("Calls");
      cursor.SetExclusive(true);
      cursor.SetOptimizeProgressCallback(0, progress);
      cursor.OptimizeTable("ByName", true, false);
    }));
    EXPECT_EQ(Files().count("Calls.XWK"), 1u);
    // The old files and the XWK record make before.size() + 1; more than that means that files of
    // the work table are there too, so the cleanup checked below has something to do.
    EXPECT_GT(Files().size(), before.size() + 1);

    TDataCursor& reopened = Open("Calls");
    EXPECT_EQ(Rows(reopened, 255), physical);
    reopened.CloseCursor(false);
    // Compared after the cursor is closed: the same names and the same bytes, with neither the
    // record nor the work table left.
    EXPECT_EQ(Files(), before);
  }
}

// Backups are what an optimize or restructure with backups left; one without backups never deletes them.
TEST_F(TableCopy, AnOptimizeWithoutBackupsKeepsTheBackupsAnEarlierOneLeft) {
  CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob"}, 1).CloseCursor(false);
  ProgressLog progress;
  Optimizer("Calls", progress)->OptimizeTable("ByName", false, false);
  auto backups = Files();
  // Keeps DBK, IBK and BBK, the three names ending in BK.
  std::erase_if(backups, [](const auto& file) { return !file.first.ends_with("BK"); });
  ASSERT_EQ(backups.size(), 3u);
  // The second optimize rewrites the table but makes no backups, so those kept above must still
  // hold the table from before the first one.
  Optimizer("Calls", progress)->OptimizeTable("", true, false);
  for (const auto& [file, bytes] : backups) EXPECT_EQ(Files().at(file), bytes) << file;
  // Three table files and three backups; a seventh file would be a leftover of the exchange or of
  // a work table.
  EXPECT_EQ(Files().size(), 6u);
}

TEST_F(TableCopy, AFailingExchangeLeavesTheOldTableAsItWasAndNoWorkTable) {
  CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd"}, 1).CloseCursor(false);
  const auto before = Files();
  // Each of the six renames fails once. The files are checked after each failure, so every round
  // also starts from the untouched table.
  for (std::size_t failing = 0; failing < 6; ++failing) {
    TFileExchange::SetStepHook([failing](std::size_t step) {
      // The hook raises where the rename of that step would come, so the renames before it have to
      // be undone. At step 5 that is five of them.
      if (step == failing) RaiseError(NOVRIX_OSENOENT, "", "", "", "", "", "", "");
    });
    ProgressLog progress;
    EXPECT_EQ(ErrorOf([&] { Optimizer("Calls", progress)->OptimizeTable("ByName", false, false); }), NOVRIX_OSENOENT)
        << "step " << failing;
    EXPECT_EQ(Files(), before) << "step " << failing;
  }
  TFileExchange::SetStepHook({});
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify));
}

// The exchange syncs every replacement before its intent record says they are whole, and the table's folder once
// the record is written, before the first rename (the record's name on the disk before any rename can be), and
// after the last rename, before the record and the backups go. A sync that fails raises, and the table keeps its
// old files.
TEST_F(TableCopy, AnExchangeSyncsItsReplacementsAndItsFolderAroundItsRenamesAndAFailedSyncLeavesTheOldTable) {
  // Stands between the engine and its files for this test, so syncs can be counted or made to fail
  // through `plan`.
  ScopedFaultyFileList faults;
  CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd"}, 1).CloseCursor(false);
  // A rule with nth 0 fails nothing and just counts the matching operations; nth 1 would fail the
  // first and nth 2 the second. The suffix also matches files of the work table, so the syncs of
  // the replacements are counted.
  const std::size_t folderSyncs = faults.plan.Add({".XCH", FaultOp::FolderFlush, 0});
  const std::size_t dataSyncs = faults.plan.Add({".DAT", FaultOp::Flush, 0});
  const std::size_t blobSyncs = faults.plan.Add({".BLB", FaultOp::Flush, 0});
  // One entry for each rename, with the counts of folder, data and BLOB syncs seen up to then. An
  // absolute count at the end could not show whether a sync came before or after a rename.
  std::vector<std::array<int, 3>> syncsAtRename;
  TFileExchange::SetStepHook([&](std::size_t) {
    syncsAtRename.push_back({faults.plan.Seen(folderSyncs), faults.plan.Seen(dataSyncs), faults.plan.Seen(blobSyncs)});
  });
  ProgressLog progress;
  Optimizer("Calls", progress)->OptimizeTable("ByName", false, false);
  TFileExchange::SetStepHook({});
  ASSERT_FALSE(syncsAtRename.empty());
  // Exactly 1 at each of the renames: the folder sync for the record is already done at the first,
  // and none comes between them.
  for (const auto& seen : syncsAtRename) EXPECT_EQ(seen[0], 1) << "one folder sync before the first rename";
  EXPECT_EQ(faults.plan.Seen(folderSyncs), 2) << "and one after the last";
  EXPECT_GE(syncsAtRename.front()[1], 1) << "the new data file synced before the first rename";
  EXPECT_GE(syncsAtRename.front()[2], 1) << "the new BLOB file synced before the first rename";

  // The table's own files; an older backup goes as the exchange begins (as it does without a fault), so only a
  // failure before the record leaves every file as it was.
  const auto tableFiles = [this](bool withBackups) {
    auto files = Files();
    if (!withBackups) std::erase_if(files, [](const auto& file) { return file.first.ends_with("BK"); });
    return files;
  };
  // The three points of failure: the folder sync after the record, the folder sync after the last
  // rename, and the sync of a new data file. The flag tells whether the backups are compared too.
  const struct {
    FaultRule fault;
    bool beforeTheRecord;
  } failures[] = {
      {{".XCH", FaultOp::FolderFlush, 1}, false},
      {{".XCH", FaultOp::FolderFlush, 2}, false},
      {{".DAT", FaultOp::Flush, 1}, true},
  };
  for (const auto& failure : failures) {
    const std::string what = failure.fault.suffix + " sync " + std::to_string(failure.fault.nth);
    // Drops the earlier rules with their counts, so nth is counted from the start of this
    // optimize. The snapshot is taken anew for each case because an earlier failure may already
    // have removed the old backups.
    faults.plan.Clear();
    const auto before = tableFiles(failure.beforeTheRecord);
    faults.plan.Add(failure.fault);
    EXPECT_EQ(ErrorOf([&] { Optimizer("Calls", progress)->OptimizeTable("ByName", false, false); }), NOVRIX_WRITEERR)
        << what;
    // The maps are compared inside EXPECT_TRUE, so a mismatch prints the label and not the bytes
    // of whole files.
    EXPECT_TRUE(tableFiles(failure.beforeTheRecord) == before) << what;
  }
  faults.plan.Clear();
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify));
}

// A renamed or deleted table is so on the disk once the call returns: the folder is synced after the last file
// moved or went. A rename whose sync fails raises and leaves the table under its old name. A temporary table (a
// query's result) goes without a sync.
TEST_F(TableCopy, ARenameOrADeleteSyncsTheFolderAfterItsFiles) {
  ScopedFaultyFileList faults;
  CreateCallsWithMemos("Calls", {"Dee", "Ada"}, -1).CloseCursor(false);
  const auto names = [this] {
    std::vector<std::string> files;
    for (const auto& [name, bytes] : Files()) files.push_back(name);
    return files;
  };
  const std::vector<std::string> before = names();
  // The first sync of the folder after the files moved fails. The call has to move them back and
  // raise, where success is told by a return value of 0.
  faults.plan.Add({"Moved.DAT", FaultOp::FolderFlush, 1});
  EXPECT_EQ(ErrorOf([&] { directory->RenameDataTable("Calls", "Moved", false, false); }), NOVRIX_WRITEERR);
  EXPECT_EQ(names(), before);

  faults.plan.Clear();
  const std::size_t renamed = faults.plan.Add({"Moved.DAT", FaultOp::FolderFlush, 0});
  ASSERT_EQ(directory->RenameDataTable("Calls", "Moved", false, false), 0);
  // One sync covers all files of the table, not one for each file.
  EXPECT_EQ(faults.plan.Seen(renamed), 1);
  std::vector<std::string> moved = before;
  // "Calls" and "Moved" are both five letters long, so replacing the first five turns Calls.DAT
  // into Moved.DAT and leaves the order of the list as it was.
  for (std::string& name : moved) name.replace(0, 5, "Moved");
  EXPECT_EQ(names(), moved);
  ASSERT_EQ(directory->DeleteDataTable("Moved", false), 0);
  // The rule still counts from the rename, so 2 is one sync for the rename and one for the delete.
  EXPECT_EQ(faults.plan.Seen(renamed), 2) << "and one sync after the delete";
  EXPECT_TRUE(names().empty());

  Create("Result", CallSpec(false));
  const std::size_t temporary = faults.plan.Add({"Result.DAT", FaultOp::FolderFlush, 0});
  // The third argument marks the table as temporary. Its files go like the others, but the count
  // below must stay at 0.
  ASSERT_EQ(directory->DeleteDataTable("Result", false, true), 0);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(faults.plan.Seen(temporary), 0);
}

TEST_F(TableCopy, CopyTakesOnlyTheRecordsARangeAndAFilterLetThrough) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob", "Eve", "Fay"}, -1);
  source.SetIndexPos(0);
  const std::int32_t low = 101;
  const std::int32_t high = 104;
  std::vector<std::uint8_t> lowRecord = Record(source, {&low});
  std::vector<std::uint8_t> highRecord = Record(source, {&high});
  // The range lets 101 to 104 through and the filter takes out 102 (Cyd), so three of the six
  // records are left. The 1 after each record is the number of key fields that count.
  source.SetRange(false, lowRecord, 1, highRecord, 1);
  source.ActivateFilter(source.AddFilter("Name <> 'Cyd'", {}));
  ProgressLog progress;
  source.SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  source.CopyTable("", "Copy", true, false);
  // The percents are shares of the three records actually copied, not of the six in the table.
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{33, 67, 100}));
  TDataCursor& copy = Open("Copy");
  std::vector<std::string> numbers;
  // Seven characters are the number, a space and a name of three letters.
  for (const std::string& row : Rows(copy, 0)) numbers.push_back(row.substr(0, 7));
  EXPECT_EQ(numbers, (std::vector<std::string>{"101 Ada", "103 Bob", "104 Eve"}));
  EXPECT_TRUE(CheckTableInvariants(copy).empty());
}

// Binds "Number" to the integer field 1 for the verifier.
class NumberColumn final : public TVerifyFieldCallback {
public:
  // Called for a column name met in the expression. It fills in what the verifier needs to know
  // about the field; any other name is refused with false.
  bool VerifyFieldData(TExpToken& column) override {
    if (!qv::SameText(column.FieldName.str(), "Number")) return false;
    column.FieldNumber = 1;
    column.DataType = kFieldTypeInteger;
    column.DataSize = 4;
    return true;
  }
};

TEST_F(TableCopy, CopyLeavesOutHiddenColumnsStoresComputedOnesAndSkipsTemporaryIndexes) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Ada", "Bob"}, -1);
  TIndexDefinition scratch;
  scratch.Name = "Scratch";
  scratch.KeyFieldCount = 1;
  scratch.KeyFields[0] = 2;
  // Temporary indexes belong to the source's own use, and a copy with indexes must not take them
  // over. The assertion below makes sure there was one to skip.
  scratch.Temporary = 1;
  source.AddSecondaryIndex(scratch, false);
  ASSERT_TRUE(source.IndexExists("Scratch"));

  // As a result table has them: the computed column among the others, the hidden one last.
  std::vector<TFieldDefinition> fields{source.FieldDefinition(1), source.FieldDefinition(2)};
  TFieldDefinition doubled = MakeField("Doubled", kFieldTypeInteger);
  doubled.Computed = true;
  doubled.FieldNumber = 4;
  fields.push_back(doubled);
  fields.push_back(source.FieldDefinition(kMemo));
  fields.back().Hidden = true;
  source.SetFieldMapping(fields);
  TExpressionParser parser;
  parser.SetExpression("Number * 2");
  // The first token has to be read before ParseExpression1 builds the tree from it.
  parser.NextToken();
  TExpTree expression = parser.ParseExpression1(0);
  NumberColumn columns;
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_SQLPARSE;
  options.FieldCallback = &columns;
  // Binds the name in the tree to field 1 through the callback; the tree can be evaluated for a
  // record once it knows field, type and size.
  VerifyExpressionToken(options, *expression, nullptr, false);
  // The 3 is the position of Doubled in the mapping, not its FieldNumber of 4. The cursor takes
  // over the tree.
  source.SetFieldExpression(3, std::move(expression));
  source.SetIndexPos(0);
  source.CopyTable("", "Copy", true, false);

  TDataCursor& copy = Open("Copy");
  ASSERT_EQ(copy.FieldCount(), 3);
  EXPECT_EQ(copy.FieldDefinition(1).FieldName, "Number");
  EXPECT_EQ(copy.FieldDefinition(3).FieldName, "Doubled");
  // In the copy the column is an ordinary stored field, filled with the value worked out at the
  // time of the copy.
  EXPECT_FALSE(copy.FieldDefinition(3).Computed);
  EXPECT_EQ(copy.GetBlobFieldCount(), 0) << "the hidden memo is left out";
  EXPECT_FALSE(copy.IndexExists("Scratch"));
  EXPECT_TRUE(copy.IndexExists("ByName"));
  std::vector<std::int32_t> values;
  for (const std::vector<std::uint8_t>& record : ReadRecords(copy, 0)) {
    for (const std::uint16_t n : {1, 3}) {
      std::array<std::uint8_t, 251> value{};
      bool isNull = true;
      copy.GetField(n, record, value, isNull);
      std::int32_t number = 0;
      std::memcpy(&number, value.data(), sizeof number);
      // A null shows as -1, so a value that was not stored cannot pass for one of the expected
      // numbers. Record 100 gives 100 and 200, record 101 gives 101 and 202.
      values.push_back(isNull ? -1 : number);
    }
  }
  EXPECT_EQ(values, (std::vector<std::int32_t>{100, 200, 101, 202}));
}

TEST_F(TableCopy, AnInMemoryTableIsOptimizedInMemory) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob"}, 1);
  const std::vector<std::string> byName = Rows(source, 1);
  source.SetIndexPos(0);
  source.CopyTable("Memory", "Mem", true, false);
  // Taken after the copy, so the source table is part of it and what follows must add nothing on
  // disk.
  const auto before = Files();
  TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
  {
    TDataCursor optimizer(memory, false);
    optimizer.SetTableName("Mem");
    optimizer.SetInMemory(true);
    optimizer.SetExclusive(true);
    optimizer.OptimizeTable("ByName", true, false);
    // OptimizeTable leaves the cursor closed, as it found it, so it has to be opened before the
    // rows can be read.
    EXPECT_FALSE(optimizer.Opened());
    optimizer.OpenCursor(false);
    EXPECT_EQ(Rows(optimizer, 255), byName);
    EXPECT_TRUE(CheckTableInvariants(optimizer).empty());
    optimizer.CloseCursor(false);
    std::vector<String> names;
    memory.ListTableNames(names);
    EXPECT_EQ(names, (std::vector<String>{"Mem"})) << "no work table left in memory";
  }
  session->CloseDataDirectory(&memory, false);
  EXPECT_EQ(Files(), before) << "nothing written to disk";
}

TEST_F(TableCopy, AFailureDuringTheTransferLeavesTheOldTableAsItWasAndNoWorkTable) {
  CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob"}, 1).CloseCursor(false);
  const auto before = Files();
  auto cursor = std::make_unique<TDataCursor>(*directory, false);
  cursor->SetTableName("Calls");
  cursor->SetExclusive(true);
  cursor->SetOptimizeProgressCallback(0, [](std::uintptr_t, TDataCursor&, std::uint16_t percent) -> bool {
    // Three records are carried over, so the reports are 33 and then 67. The second one throws,
    // with the work table partly filled and no file exchanged yet.
    if (percent > 50) throw qv::EAbort("stopped");
    return true;
  });
  // The callback's own exception has to reach the caller unchanged, after the work table is
  // removed and the cursor closed.
  EXPECT_THROW(cursor->OptimizeTable("ByName", false, false), qv::EAbort);
  EXPECT_FALSE(cursor->Opened());
  EXPECT_EQ(Files(), before);
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify));
}

} // namespace
} // namespace novrix::testing
