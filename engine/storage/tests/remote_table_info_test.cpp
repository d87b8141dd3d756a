/*
 * Tests how a table opened as remote is filled from a server's reply. The fixture builds a real
 * table, `source`, and StaticInfo turns its headers and field definitions into a list of items,
 * which a second table marked remote unpacks in the same order. Static information gives that
 * table its fields and flags; variable information then renews the counters. Bad replies are made
 * by altering copied headers or single items, and the last test covers the locks such a table
 * merely notes.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/data_table.h"
#include "engine/storage/reply_source.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::RaisedCode;
using testing::TableSpec;

// Items read in order; an item of another size than asked for, or one past the end, raises 15002 as a client's
// reply does.
class ItemList final : public TReplySource {
public:
  // Items are matched by size alone, so a reader that asks for the wrong item fails at once unless
  // both sizes are equal. `next` moves on only after a good copy.
  void UnpackExact(std::span<std::uint8_t> destination) override {
    if (next >= items.size() || items[next].size() != destination.size()) {
      RaiseError(NOVRIX_UNCOMPRESS, "", "", "", "", "", "", "");
    }
    std::copy(items[next].begin(), items[next].end(), destination.begin());
    ++next;
  }
  // Counts four bytes for each unread item besides its contents: with a one-byte flag and a
  // four-byte counter left, the result is 5 + 8 = 13.
  std::uint32_t RemainingReplySize() const override {
    std::uint32_t left = 0;
    for (std::size_t n = next; n < items.size(); ++n) left += 4 + static_cast<std::uint32_t>(items[n].size());
    return left;
  }
  template <class T>
  void Add(const T& bytes) {
    items.emplace_back(bytes.begin(), bytes.end());
  }
  void Flag(bool value) { items.push_back({static_cast<std::uint8_t>(value)}); }

  std::vector<std::vector<std::uint8_t>> items;
  std::size_t next = 0;
};

class RemoteTableInfoTest : public ::testing::Test {
protected:
  void SetUp() override {
    TableSpec spec;
    spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20),
                   MakeField("Note", kFieldTypeBlob)};
    spec.PrimaryKey = {1};
    spec.Indexes = {{"ByNumber", {2}, false}};
    source = factory.Create("Calls", spec);
    source->OpenTable();
  }

  // What a server sends of `source`, with `change` applied to the data header and the definitions first.
  ItemList StaticInfo(const std::function<void(TDataHeader&, std::vector<TFieldDefinition>&)>& change = {}) {
    // Header and definitions are copies, so a change spoils one reply and leaves `source` intact
    // for the next call.
    TDataHeader header = source->DataFile().GetHeader();
    std::vector<TFieldDefinition> fields;
    for (int n = 1; n <= source->DataFile().GetFieldCount(); ++n) {
      fields.push_back(source->DataFile().GetFieldDefinitionByPos(n));
    }
    if (change) change(header, fields);
    ItemList items;
    // Tests address items by index: 0 and 1 are the flags, 2 the data header, 3 to 5 the
    // definitions, 6 the index header, 7 the BLOB header. Servers before 30800 leave out flag 0;
    // flag 1 is what makes the table read-only.
    items.Flag(false);
    items.Flag(true);
    items.Add(header.Bytes());
    for (const TFieldDefinition& field : fields) {
      std::array<std::uint8_t, kFieldDefinitionSize> image{};
      EncodeFieldDefinition(field, image);
      items.Add(image);
    }
    items.Add(source->IndexFile().GetHeader().Bytes());
    items.Add(source->BlobFile().GetHeader().Bytes());
    return items;
  }

  std::unique_ptr<TDataTable> RemoteTable() {
    auto table = std::make_unique<TDataTable>(directory);
    table->SetTableName("Calls");
    table->SetRemote(true);
    table->OpenTable();
    return table;
  }

  // Order matters: the factory is built on `directory`, and `source`, declared last, is destroyed
  // first, while both still exist.
  testing::ScopedCountingFileList files;
  testing::FakeDirectory directory;
  testing::TableFactory factory{directory};
  std::unique_ptr<TDataTable> source;
};

TEST_F(RemoteTableInfoTest, ARemoteTableOpensNoFileAndTakesItsHeadersFromTheReply) {
  auto table = RemoteTable();
  files.traffic = {};
  ItemList items = StaticInfo();
  table->UnpackStaticTableInfo(items, 30800);
  EXPECT_EQ(items.next, items.items.size());
  EXPECT_TRUE(table->ReadOnlyAttribute());
  EXPECT_TRUE(table->ReadOnly());
  EXPECT_EQ(table->DataFile().GetFieldCount(), 3);
  EXPECT_EQ(table->DataFile().GetFieldDefinitionByPos(2).FieldName, "Number");
  EXPECT_EQ(table->DataFile().GetRecordSize(), source->DataFile().GetRecordSize());
  EXPECT_EQ(table->IndexFile().GetIndexDefinition(1).Name, "ByNumber");
  EXPECT_TRUE(table->HasBlobFields());
  EXPECT_FALSE(table->DataFile().IsOpen());
  EXPECT_EQ(files.traffic.reads + files.traffic.writes, 0);
  table->CloseTable(false);
  EXPECT_FALSE(table->IsOpen());
}

TEST_F(RemoteTableInfoTest, ServersBefore30800SendNoReadOnlyFlag) {
  auto table = RemoteTable();
  ItemList items = StaticInfo();
  // Item 1 now comes first. A table that still looked for two flags would ask for one byte where
  // the data header stands, and raise.
  items.items.erase(items.items.begin());
  table->UnpackStaticTableInfo(items, 30700);
  EXPECT_EQ(items.next, items.items.size());
  EXPECT_TRUE(table->ReadOnly());
}

TEST_F(RemoteTableInfoTest, InformationThatDoesNotHoldTogetherIsABadItemAndNothingIsTaken) {
  const struct {
    const char* name;
    std::function<void(TDataHeader&, std::vector<TFieldDefinition>&)> change;
  } cases[] = {
      {"more than 1024 fields", [](TDataHeader& h, auto&) { h.SetFieldCount(1025); }},
      {"a field past the record's end", [](TDataHeader&, auto& f) { f[1].Offset = 60000; }},
      {"a record shorter than its prefix", [](TDataHeader& h, auto&) { h.SetRecordSize(4); }},
      {"a BLOB count the fields do not have", [](TDataHeader& h, auto&) { h.SetBlobFieldCount(2); }},
      {"a computed stored field", [](TDataHeader&, auto& f) { f[0].Computed = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh table, so a field count of 0 shows that this very reply left nothing
    // behind.
    auto table = RemoteTable();
    ItemList items = StaticInfo(c.change);
    EXPECT_EQ(RaisedCode([&] { table->UnpackStaticTableInfo(items, 30800); }), NOVRIX_UNCOMPRESS);
    EXPECT_EQ(table->DataFile().GetFieldCount(), 0);
  }
  auto table = RemoteTable();
  ItemList items = StaticInfo();
  // Item 2 is the data header; one byte short, it fails the size check in UnpackExact.
  items.items[2].pop_back();
  EXPECT_EQ(RaisedCode([&] { table->UnpackStaticTableInfo(items, 30800); }), NOVRIX_UNCOMPRESS);
}

TEST_F(RemoteTableInfoTest, VariableInformationRenewsTheCountersAndTheLiveRecordCount) {
  auto table = RemoteTable();
  ItemList info = StaticInfo();
  table->UnpackStaticTableInfo(info, 30800);
  ItemList items;
  // Little-endian counters: the next record number is 8 and numbering starts at 1, so 7 records
  // are in use. The index header's variable part separately gives 6 live ones.
  std::array<std::uint8_t, 4> next{8, 0, 0, 0};
  std::array<std::uint8_t, 4> lastID{9, 0, 0, 0};
  std::array<std::uint8_t, 8> updated{};
  std::array<std::uint8_t, kIndexHeaderSize - kIndexVariablePartOffset> variable{};
  variable[0] = 6;
  items.Add(next);
  items.Add(lastID);
  items.Add(updated);
  items.Add(variable);
  table->UnpackVariableTableInfo(items);
  EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), 7u);
  EXPECT_EQ(table->DataFile().GetLastRecordID(), 9u);
  EXPECT_EQ(table->IndexFile().GetActualRecordCount(), 6u);
}

TEST_F(RemoteTableInfoTest, ARemoteTableOnlyNotesItsUserLocksAndTakesNoInternalOne) {
  auto table = RemoteTable();
  ItemList info = StaticInfo();
  info.items[1] = {0}; // files that can be written: the table takes locks
  table->UnpackStaticTableInfo(info, 30800);
  TTableLocks& locks = table->Locks();
  files.traffic = {};
  files.traffic.counting = true;
  EXPECT_FALSE(locks.ReadLockTable());
  EXPECT_FALSE(locks.ReadLocked());
  EXPECT_FALSE(locks.WriteLockTable());
  EXPECT_FALSE(locks.WriteLocked());
  // The call returns false although the lock is noted, so its result does not tell whether the
  // record is locked; RecordIsLocked does.
  EXPECT_FALSE(locks.UserWriteLockRecord(5));
  EXPECT_TRUE(locks.RecordIsLocked(5));
  EXPECT_FALSE(locks.RecordIsLocked(6));
  locks.UserWriteUnlockRecord(5);
  EXPECT_FALSE(locks.RecordIsLocked(5));
  EXPECT_FALSE(locks.UserWriteLockTable());
  EXPECT_TRUE(locks.TableIsLocked());
  locks.UserWriteUnlockTable();
  EXPECT_FALSE(locks.TableIsLocked());
  EXPECT_EQ(files.traffic.locks + files.traffic.unlocks, 0);
  // Left locked on purpose, since closing the table has to drop the noted lock. The table object
  // outlives the close, so `locks` stays valid.
  EXPECT_FALSE(locks.UserWriteLockTable());
  table->CloseTable(false);
  EXPECT_FALSE(locks.TableIsLocked());
}

} // namespace
} // namespace novrix
