// Deleting an index: its pages go on its free chain (children before parents, as the cursor frees them), the
// definition leaves its slot, and the pages reach the file as free pages, so the next index created takes them over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/storage/data_table.h"
#include "engine/storage/index_key.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/tests/btree_driver.h"
#include "engine/storage/tests/record_writer.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;

constexpr std::uint32_t kRecords = 400;

testing::TableSpec Spec() {
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 100)};
  spec.Indexes = {{"ByNumber", {2}, true}, {"ByID", {1}, true}};
  return spec;
}

class IndexDelete : public ::testing::Test {
protected:
  IndexDelete() : directory(folder.Path() + "/"), factory(directory, false) {
    factory.Create("Calls", Spec());
    table = factory.Closed("Calls");
    table->SetExclusive(true);
    table->OpenTable();
  }

  TIndexFile& Index() { return table->IndexFile(); }

  // The key of field `position` of the record in the index at `slot`.
  testing::Key KeyOf(const TRecord& record, std::uint16_t position, std::uint8_t slot) {
    const TFieldDefinition& field = table->DataFile().GetFieldDefinitionByPos(position);
    testing::Key key(Index().GetIndexDefinition(slot).KeySize, '\0');
    auto bytes = record.GetRecordBuffer();
    const auto start = bytes.begin() + field.Offset + 1;
    std::vector<std::uint8_t> value(start, start + field.PhysicalSize);
    key[0] = 1;
    PrepareDataForIndex(field, value, std::span(reinterpret_cast<std::uint8_t*>(key.data()), key.size()), 0, false,
                        false, 0, 0);
    return key;
  }

  // Appends the records as the program does, keeping both indexes and "Sys Deleted" in step.
  void AppendRecords() {
    testing::RecordWriter writer(*table, cursor);
    for (std::uint32_t id = 1; id <= kRecords; ++id) {
      testing::Row row;
      row.fields[1] = std::string(4, '\0');
      PutLE(std::span(reinterpret_cast<std::uint8_t*>(row.fields[1].data()), 4), 0u, id);
      row.fields[2] = "0" + std::to_string(100000 + (id * 7919) % 100000) + std::string(60, 'x');
      writer.Append(row);
    }
    table->FlushBuffers(false, true, true, true, false);
  }

  // Fills the index at `slot` (over field `position`) from the records.
  void FillIndex(std::uint8_t slot, std::uint16_t position) {
    for (std::uint32_t n = 1; n <= table->DataFile().GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table->DataFile().GetRecord(cursor, n, false, false, 1, record));
      testing::TreeDriver(Index(), cursor, slot).Insert(KeyOf(*record, position, slot), n);
      table->DataFile().PutRecord(record);
    }
  }

  // Puts page n and the pages below it on the free chain of the cursor's index, children first.
  void FreePages(std::uint32_t n) {
    TPage* page = nullptr;
    ASSERT_TRUE(Index().GetPage(cursor, n, page, false));
    TPageHold hold(Index(), page);
    if (!page->IsLeaf()) {
      for (int i = 1; i <= page->GetKeyEntryCount(); ++i) FreePages(page->GetRecordNumber(i));
    }
    Index().SetNextFreePage(*page);
  }

  // Deletes the index at `slot` as the cursor does: its pages first, then its definition.
  void DeleteIndex(std::uint8_t slot) {
    cursor.activeIndex = slot;
    FreePages(Index().GetRootPageNumber(slot));
    Index().DeleteIndex(slot, true);
  }

  // The pages of the slot's free chain, read from the file; a page met twice ends the walk.
  std::set<std::uint32_t> FreeChain(std::uint8_t slot) {
    std::set<std::uint32_t> pages;
    cursor.activeIndex = slot;
    for (std::uint32_t n = Index().GetHeader().NextFreePage(slot); n != 0 && pages.insert(n).second;) {
      TPage* page = nullptr;
      EXPECT_TRUE(Index().GetPage(cursor, n, page, true));
      if (page == nullptr) break;
      n = page->GetRightPageNumber();
      Index().PutPage(page);
    }
    return pages;
  }

  void Reopen() {
    table->FlushBuffers(false, true, true, true, false);
    table->CloseTable(false);
    table->OpenTable();
  }

  int Check(const std::string& file) {
    const std::string command = QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " " + folder.Path() + "/" + file +
                                " > " + folder.Path() + "/check.txt 2>&1";
    return std::system(command.c_str());
  }

  qv::testing::TestFolder folder;
  testing::FakeDirectory directory;
  testing::TableFactory factory;
  testing::FakeCursor cursor;
  std::unique_ptr<TDataTable> table;
};

TEST_F(IndexDelete, FreedPagesReachTheFileAndServeTheNextIndex) {
  AppendRecords();
  const std::uint32_t pages = Index().GetPhysicalPagesUsed();
  const std::uint32_t root = Index().GetRootPageNumber(1);
  ASSERT_GT(pages, 10u) << "both indexes span several levels";

  DeleteIndex(1);
  EXPECT_EQ(Index().GetIndexCount(), 1);
  EXPECT_EQ(Index().GetIndexDefinition(1).Name, "ByID");
  EXPECT_EQ(Index().GetIndexDefinition(2).Name, "ByNumber") << "the deleted definition stays after the last";
  EXPECT_EQ(Index().GetHeader().NextFreePage(2), root) << "the root is freed last";
  Reopen();
  const std::set<std::uint32_t> freed = FreeChain(2);
  cursor.activeIndex = 1;
  EXPECT_GT(freed.size(), 5u);
  EXPECT_FALSE(freed.count(Index().GetRootPageNumber(1))) << "the chain stays out of the other index";

  TIndexDefinition again = testing::TableFactory::KeyOver(Spec().Fields, "ByNumberAgain", {2}, true);
  const std::uint8_t slot = Index().AddSecondaryIndex(again, false);
  ASSERT_EQ(slot, 2);
  FillIndex(slot, 2);
  Reopen();
  EXPECT_EQ(Index().GetPhysicalPagesUsed(), pages) << "the new index took the freed pages instead of new ones";
  EXPECT_TRUE(FreeChain(2).empty());
  table->CloseTable(false);

  if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not available";
  EXPECT_EQ(Check("Calls.IDX"), 0) << qv::testing::ReadFile(folder.Path() + "/check.txt");
  EXPECT_EQ(Check("Calls.DAT"), 0) << qv::testing::ReadFile(folder.Path() + "/check.txt");
}

} // namespace
} // namespace novrix
