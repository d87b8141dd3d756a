#include "engine/storage/cache_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/record_cache.h"
#include "engine/storage/tests/data_file_fixture.h"

namespace novrix {
namespace {

using testing::Field;

// R = 9 + 92 = 101 bytes a record; the floor of 16384 bytes holds 162 records.
constexpr std::uint32_t kFloor = 16384 / 101;

// Data files of in-memory tables that share one table stand-in (and so one session's settings).
class CacheBudget : public ::testing::Test {
protected:
  // The index in files gives back the name Make assigned, so each file is closed and then deleted
  // under the right name. A test that has already cleared the vector leaves nothing to do here.
  ~CacheBudget() override {
    for (std::size_t i = 0; i < files.size(); ++i) {
      files[i]->CloseFile();
      GetFileList().DeleteFile(Name(i), true);
    }
  }

  static std::string Name(std::size_t i) { return "Memory/Budget" + std::to_string(i) + ".DAT"; }

  // A new table of `count` records, written and with its cache emptied.
  TDataFile& Make(std::uint32_t count) {
    auto file = std::make_unique<TDataFile>(table);
    file->FileName = Name(files.size());
    file->InMemory = true;
    TDataFileLayout layout;
    layout.Fields = testing::Numbered({Field("Payload", 9, 91)});
    file->CreateDataFile(layout);
    file->WriteHeader(true);
    file->WriteFields();
    file->CloseFile();
    file->OpenFile();
    // NextPhysicalRecord is read again on each pass, so every request is for the number just past
    // the end and adds a record there. ReadAll depends on this, since it reads from 1 up to that
    // same header value.
    for (std::uint32_t i = 0; i < count; ++i) {
      TRecord* record = nullptr;
      EXPECT_TRUE(file->GetRecord(cursor, file->GetHeader().NextPhysicalRecord(), false, false, 1, record));
      file->PutRecord(record);
    }
    file->FlushRecordBuffers();
    file->WriteHeader(false);
    file->FreeRecordBuffers();
    file->AdjustRecordBuffers();
    files.push_back(std::move(file));
    return *files.back();
  }

  void ReadAll(TDataFile& file) {
    for (std::uint32_t n = 1; n < file.GetHeader().NextPhysicalRecord(); ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
      file.PutRecord(record);
    }
  }

  testing::FakeTable table;
  testing::FakeCursor cursor;
  std::vector<std::unique_ptr<TDataFile>> files;
};

TEST_F(CacheBudget, TwoHundredTablesReadInFullHoldTheirFloorsAndTheBudgetAtMost) {
  const std::size_t before = TCacheBudget::Instance().Used();
  constexpr std::size_t kBudget = std::size_t{1} << 20;
  table.settings.CacheMemoryBudget = before + kBudget;
  // Each table has 648 records, 486 above its floor, or 49086 bytes. One MiB pays for about 21
  // such tables, so the last of the 200 find nothing left.
  for (int i = 0; i < 200; ++i) ReadAll(Make(4 * kFloor));
  std::size_t held = 0;
  std::size_t shares = 0;
  for (const auto& file : files) {
    held += file->Cache().Count();
    shares += file->Cache().BudgetShare();
  }
  EXPECT_LE(TCacheBudget::Instance().Used(), before + kBudget);
  EXPECT_EQ(TCacheBudget::Instance().Used() - before, shares);
  EXPECT_GT(files.front()->Cache().Count(), kFloor) << "the first tables grow from the budget";
  EXPECT_EQ(files.back()->Cache().Count(), kFloor) << "the last find it spent and keep their floors";
  // Floors are not charged to the budget: 200 floors of 162 records plus 1048576 / 101 = 10381
  // paid ones allow 42781 records.
  EXPECT_LE(held, files.size() * kFloor + kBudget / 101);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i]->CloseFile();
    GetFileList().DeleteFile(Name(i), true);
  }
  files.clear();
  EXPECT_EQ(TCacheBudget::Instance().Used(), before) << "closed tables give their shares back";
}

TEST_F(CacheBudget, ARecordCacheKeepsWhatItTookAcrossAnAdjustmentUntilItIsEmptied) {
  TDataFile& file = Make(3 * kFloor);
  ReadAll(file);
  ASSERT_EQ(file.Cache().Count(), 3 * kFloor);
  file.AdjustRecordBuffers();
  EXPECT_EQ(file.Cache().Count(), 3 * kFloor) << "the end of a write keeps the records the budget pays for";
  EXPECT_GT(file.Cache().BudgetShare(), 0u);
  file.FreeRecordBuffers();
  EXPECT_EQ(file.Cache().BudgetShare(), 0u);
  EXPECT_EQ(file.Cache().Capacity(), kFloor);
}

TEST_F(CacheBudget, RecordsATransactionMadeRoomForStayOnlyWhileTheBudgetHasRoom) {
  struct Case {
    std::size_t budget;
    std::uint32_t kept;
  };
  for (const Case& c : {Case{std::size_t{32} << 20, 3 * kFloor}, Case{0, kFloor}}) {
    // Taken again on each pass, because the file of the pass before is still open and may hold a
    // share.
    const std::size_t before = TCacheBudget::Instance().Used();
    table.settings.CacheMemoryBudget = c.budget == 0 ? 0 : before + c.budget;
    TDataFile& file = Make(0);
    table.transactionLocked = true;
    for (std::uint32_t i = 0; i < 3 * kFloor; ++i) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, file.GetHeader().NextPhysicalRecord(), false, false, 1, record));
      file.PutRecord(record);
    }
    EXPECT_EQ(file.Cache().Count(), 3 * kFloor) << "nothing is evicted inside the transaction";
    table.transactionLocked = false;
    // The new records are written out before the adjustment decides how many stay: all 486 under
    // the 32 MiB budget, 162 when it is zero.
    file.FlushRecordBuffers();
    file.AdjustRecordBuffers();
    EXPECT_EQ(file.Cache().Count(), c.kept) << "budget " << c.budget;
  }
}

} // namespace
} // namespace novrix
