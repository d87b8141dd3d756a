// Copying and optimizing tables: records, BLOB values and record IDs carried over, indexes with or without, the
// files the independent checker accepts, progress, refused destinations, and an optimize whose file exchange fails
// leaving the old table as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/table_file_exchange.h"
#include "engine/core/tests/maintenance_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix::testing {
namespace {

constexpr std::uint16_t kMemo = 3;

struct ProgressLog {
  std::vector<std::uint16_t> percents;
  static bool Report(std::uintptr_t user, TDataCursor&, std::uint16_t percent) {
    reinterpret_cast<ProgressLog*>(user)->percents.push_back(percent);
    return true;
  }
};

class TableCopy : public MaintenanceFixture {
protected:
  // Calls 100.. with names and memos (an empty memo stays null); the record of `deleted` (from 0) deleted again.
  TDataCursor& CreateCallsWithMemos(const std::string& name, const std::vector<std::string>& names, int deleted) {
    Create(name, CallSpec(true));
    TDataCursor& cursor = Open(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::int32_t number = 100 + static_cast<std::int32_t>(i);
      std::vector<std::uint8_t> record = Record(cursor, {&number, names[i].c_str(), nullptr});
      const std::string memo = Memo(names[i]);
      std::int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(kMemo, record, 2, false, true, size), 0);
      EXPECT_EQ(cursor.PutBlob(kMemo, record, 0, static_cast<std::int64_t>(memo.size()),
                               std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()), false),
                0);
      cursor.AppendRecord(record, false);
    }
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
    for (int i = 0; i < 80; ++i) memo += name + " called at " + std::to_string(i) + ". ";
    return memo;
  }

  // (number, name, memo, record ID) of every record in the order of index `position`.
  static std::vector<std::string> Rows(TDataCursor& cursor, std::uint8_t position) {
    std::vector<std::string> rows;
    for (std::vector<std::uint8_t> record : ReadRecords(cursor, position)) {
      std::array<std::uint8_t, 251> value{};
      bool isNull = false;
      cursor.GetField(1, record, value, isNull);
      std::int32_t number = 0;
      std::memcpy(&number, value.data(), sizeof number);
      value.fill(0);
      cursor.GetField(2, record, value, isNull);
      std::string row = std::to_string(number) + " " + reinterpret_cast<const char*>(value.data());
      std::int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(kMemo, record, 1, false, false, size), 0);
      std::vector<std::uint8_t> memo(static_cast<std::size_t>(size));
      std::int32_t read = 0;
      EXPECT_EQ(cursor.GetBlob(kMemo, record, 0, size, memo, read, false), 0);
      cursor.FreeAllBlobs(true, false);
      row += " [" + std::string(memo.begin(), memo.end()) + "] #" + std::to_string(TDataCursor::GetRecordID(record));
      rows.push_back(row);
    }
    return rows;
  }


  std::unique_ptr<TDataCursor> Optimizer(const std::string& name, ProgressLog& progress) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->SetOptimizeProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
    return cursor;
  }
};

TEST_F(TableCopy, CopyCarriesRecordsMemosIndexesAndRecordIDs) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob"}, 1);
  ProgressLog progress;
  source.SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  source.SetIndexPos(1);
  source.CopyTable("", "Copy", true, false);
  EXPECT_TRUE(source.Opened());
  EXPECT_TRUE(source.Eof());
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{33, 67, 100}));
  for (const char* file : {"Copy.DAT", "Copy.IDX", "Copy.BLB"}) EXPECT_EQ(Check(file), "") << file;

  TDataCursor& copy = Open("Copy");
  EXPECT_EQ(Rows(copy, 0), Rows(source, 0));
  EXPECT_EQ(Rows(copy, 1), Rows(source, 1));
  EXPECT_EQ(copy.GetLastRecordID(), source.GetLastRecordID());
  EXPECT_EQ(copy.GetIndexDefinition(1).Name, "ByName");
  EXPECT_TRUE(CheckTableInvariants(copy).empty());
}

TEST_F(TableCopy, CopyWithoutIndexesReplacesAnExistingTableAndHasNoPrimaryIndex) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Ada", "Bob"}, -1);
  CreateCalls("Copy", false);
  source.SetIndexPos(0);
  ProgressLog progress;
  source.SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  source.CopyTable("", "Copy", false, false);
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{50, 100}));
  TDataCursor& copy = Open("Copy");
  EXPECT_FALSE(copy.Table()->HasPrimaryIndex());
  EXPECT_EQ(copy.Table()->IndexFile().GetIndexCount(), 0);
  EXPECT_EQ(Rows(copy, 255), Rows(source, 255));
  EXPECT_EQ(copy.FieldCount(), 3);
  EXPECT_EQ(copy.GetRecordCount(), 2);
  EXPECT_EQ(copy.GetPhysicalRecordsUsed(), 2u);
}

TEST_F(TableCopy, CopyToTheMemoryDatabaseInAnyCaseMakesAnInMemoryTable) {
  TDataCursor& source = CreateCallsWithMemos("Calls", {"Ada", "Bob"}, -1);
  source.SetIndexPos(0);
  source.CopyTable("mEmOrY", "Mem", true, false);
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
  const auto before = Files();
  EXPECT_EQ(ErrorOf([&] { source.CopyTable("", "Held", true, false); }), NOVRIX_OSEACCES);
  EXPECT_TRUE(held.Opened());
  EXPECT_EQ(Files(), before);
}

TEST_F(TableCopy, OptimizeWritesRecordsInIndexOrderKeepsIDsAndShrinksFiles) {
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    TDataCursor& calls = CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd", "Bob", "Eve"}, 2);
    const auto byName = Rows(calls, 1);
    const std::int32_t lastID = calls.GetLastRecordID();
    calls.CloseCursor(false);
    const auto before = Files();

    ProgressLog progress;
    Optimizer("Calls", progress)->OptimizeTable("ByName", noBackup, false);
    EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{25, 50, 75, 100}));
    const auto after = Files();
    EXPECT_LT(after.at("Calls.DAT").size(), before.at("Calls.DAT").size());
    EXPECT_LE(after.at("Calls.BLB").size(), before.at("Calls.BLB").size());
    const std::vector<std::string> names{"Calls.BLB", "Calls.DAT", "Calls.IDX"};
    std::vector<std::string> present;
    for (const auto& [file, bytes] : after) present.push_back(file);
    std::vector<std::string> expected = names;
    if (!noBackup) expected = {"Calls.BBK", "Calls.BLB", "Calls.DAT", "Calls.DBK", "Calls.IBK", "Calls.IDX"};
    EXPECT_EQ(present, expected);
    if (!noBackup) {
      EXPECT_EQ(after.at("Calls.DBK"), before.at("Calls.DAT"));
    }
    for (const std::string& file : names) EXPECT_EQ(Check(file), "") << file;

    TDataCursor& optimized = Open("Calls");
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
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{100}));
  EXPECT_EQ(Open("Calls").GetRecordCount(), 0);
}

TEST_F(TableCopy, OptimizeRefusesAnOpenSharedOrReadOnlyCursor) {
  CreateCalls("Calls");
  ProgressLog progress;
  auto shared = Optimizer("Calls", progress);
  shared->SetExclusive(false);
  EXPECT_EQ(ErrorOf([&] { shared->OptimizeTable("", false, false); }), NOVRIX_NEEDEXCLACCESS);
  auto readOnly = Optimizer("Calls", progress);
  readOnly->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { readOnly->OptimizeTable("", false, false); }), NOVRIX_OSEACCES);
  auto open = Optimizer("Calls", progress);
  open->OpenCursor(false);
  EXPECT_EQ(ErrorOf([&] { open->OptimizeTable("", false, false); }), NOVRIX_TABLEOPEN);
}

TEST_F(TableCopy, AFailingExchangeLeavesTheOldTableAsItWasAndNoWorkTable) {
  CreateCallsWithMemos("Calls", {"Dee", "Ada", "Cyd"}, 1).CloseCursor(false);
  const auto before = Files();
  for (std::size_t failing = 0; failing < 6; ++failing) {
    TFileExchange::SetStepHook([failing](std::size_t step) {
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

} // namespace
} // namespace novrix::testing
