// Record changes as the cursor layer makes them, built from the storage layer alone, for tests that need tables
// written the way the program writes them: appends that reuse free records, edits, deletes, and an index delete,
// each keeping every index, the system index "Sys Deleted", the live-record count, the free-record chain and the
// BLOB chains in step.
//
// The writer holds references to an open table and a cursor stand-in, both of which outlive it. The caller takes
// the table's write lock and flushes; one thread at a time. Field values are given in record layout (strings as
// their text, numbers as their little-endian bytes); the field number is the field's position.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_key.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/tests/btree_driver.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/support/key_encoding.h"

namespace novrix::testing {

inline constexpr std::uint8_t kSysDeletedSlot = 31;

struct Row {
  std::map<std::uint16_t, std::string> fields; // field number -> value bytes (a string field: its text)
  std::map<std::uint16_t, std::string> blobs;  // BLOB field number -> the whole value (not empty)
};

class RecordWriter {
public:
  RecordWriter(TDataTable& table, FakeCursor& cursor) : table_(table), cursor_(cursor) {}

  // Adds a record, into the head of the free-record chain when the table reuses records; returns its number.
  std::uint32_t Append(const Row& row) {
    TRecord* record = nullptr;
    EXPECT_TRUE(Data().GetNextFreeRecord(cursor_, record));
    const std::uint32_t n = record->GetRecordNumber();
    const bool reused = record->GetIsDeleted();
    const Key oldDeleted = DeletedKey(record->GetRecordBuffer());
    record->Initialize(true);
    auto bytes = record->GetRecordBuffer();
    PutFields(bytes, row.fields);
    for (const auto& [field, value] : row.blobs) WriteBlob(bytes, field, value);
    for (std::uint8_t slot : IndexSlots()) Tree(slot).Insert(KeyOf(slot, bytes), n);
    if (reused) Tree(kSysDeletedSlot).Remove(oldDeleted);
    Tree(kSysDeletedSlot).Insert(DeletedKey(bytes), n);
    record->SetModified();
    Data().PutRecord(record);
    Index().IncActualRecordCount();
    return n;
  }

  // Changes the given fields of record n; the keys that change move, BLOB values are rewritten over their chains.
  void Modify(std::uint32_t n, const Row& row) {
    TRecord* record = nullptr;
    EXPECT_TRUE(Data().GetRecord(cursor_, n, false, false, 1, record));
    auto bytes = record->GetRecordBuffer();
    const std::vector<std::uint8_t> before(bytes.begin(), bytes.end());
    PutFields(bytes, row.fields);
    for (const auto& [field, value] : row.blobs) WriteBlob(bytes, field, value);
    for (std::uint8_t slot : IndexSlots()) {
      const Key oldKey = KeyOf(slot, before), newKey = KeyOf(slot, bytes);
      if (oldKey == newKey) continue;
      Tree(slot).Remove(oldKey);
      Tree(slot).Insert(newKey, n);
    }
    record->SetModified();
    Data().PutRecord(record);
  }

  // Deletes record n: its keys leave every index, its "Sys Deleted" entry takes the deleted status, its BLOB
  // chains are freed and the record goes on the free-record chain.
  void Delete(std::uint32_t n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(Data().GetRecord(cursor_, n, false, false, 1, record));
    auto bytes = record->GetRecordBuffer();
    for (std::uint8_t slot : IndexSlots()) Tree(slot).Remove(KeyOf(slot, bytes));
    const Key live = DeletedKey(bytes);
    Key deleted = live;
    deleted[0] = 1;
    Tree(kSysDeletedSlot).Remove(live);
    Tree(kSysDeletedSlot).Insert(deleted, n);
    Index().DecActualRecordCount();
    for (int position = 1; position <= Data().GetFieldCount(); ++position) {
      const TFieldDefinition& field = Data().GetFieldDefinitionByPos(position);
      if (field.FieldType != kFieldTypeBlob || GetLE<std::uint32_t>(bytes, field.Offset + 1u) == 0) continue;
      TBlobBuffer blob(cursor_, table_.BlobFile());
      blob.FirstBlock = GetLE<std::uint32_t>(bytes, field.Offset + 1u);
      blob.BlobSignature = GetLE<std::uint32_t>(bytes, field.Offset + 5u);
      blob.Remove();
      PutLE(bytes, field.Offset + 1u, std::uint32_t{0});
    }
    Data().SetNextFreeRecord(*record);
    Data().PutRecord(record);
  }

  // Frees every page of the index in the slot, children before parents, then deletes its definition. With
  // `writeFreedPages` the freed pages are written before the definition goes, whatever the page cache does with
  // the pages of a deleted slot.
  void DeleteIndex(std::uint8_t slot) {
    if (const std::uint32_t root = Index().GetRootPageNumber(slot); root != 0) FreePages(slot, root);
    Index().DeleteIndex(slot, true);
  }

  // The key of a record (its bytes in record layout) in the index of the slot.
  Key KeyOf(std::uint8_t slot, std::span<const std::uint8_t> bytes) {
    const TIndexDefinition d = Index().GetIndexDefinition(slot);
    Key key(d.KeySize, '\0');
    auto out = std::span(reinterpret_cast<std::uint8_t*>(key.data()), key.size());
    std::size_t position = 0;
    for (int i = 0; i < d.KeyFieldCount; ++i) {
      const TFieldDefinition& field = Data().GetFieldDefinitionByPos(d.KeyFields[i]);
      std::vector<std::uint8_t> value(std::max<std::size_t>(field.PhysicalSize, 4));
      if (field.IsAutoInc()) {
        out[position] = 1;
        std::memcpy(value.data(), bytes.data() + 5, 4);
      } else {
        out[position] = bytes[field.Offset] != 0 ? 1 : 0;
        std::memcpy(value.data(), bytes.data() + field.Offset + 1, field.PhysicalSize);
      }
      PrepareDataForIndex(field, value, out, position, d.CaseInsensitive != 0, d.FieldDescending[i] && !d.Descending,
                          Data().GetLanguageID(), Data().GetSortID());
      position += GetIndexedSize(field) + 1u;
    }
    if (d.Unique == 0) FlipIntegerBits(RecordID(bytes), out.data() + position);
    return key;
  }

  static Key DeletedKey(std::span<const std::uint8_t> bytes) {
    Key key(5, '\0');
    key[0] = static_cast<char>(bytes[0]);
    FlipIntegerBits(RecordID(bytes), reinterpret_cast<std::uint8_t*>(key.data()) + 1);
    return key;
  }

private:
  static std::int32_t RecordID(std::span<const std::uint8_t> bytes) {
    return static_cast<std::int32_t>(GetLE<std::uint32_t>(bytes, 5));
  }
  TDataFile& Data() { return table_.DataFile(); }
  TIndexFile& Index() { return table_.IndexFile(); }

  std::vector<std::uint8_t> IndexSlots() {
    std::vector<std::uint8_t> slots;
    if (!Index().GetNoPrimaryIndex()) slots.push_back(0);
    for (std::uint8_t slot = 1; slot <= Index().GetIndexCount(); ++slot) slots.push_back(slot);
    return slots;
  }

  TreeDriver Tree(std::uint8_t slot) {
    cursor_.descending = Index().GetIndexDefinition(slot).Descending != 0;
    return TreeDriver(Index(), cursor_, slot);
  }

  void PutFields(std::span<std::uint8_t> bytes, const std::map<std::uint16_t, std::string>& fields) {
    for (const auto& [number, value] : fields) {
      const TFieldDefinition& field = Data().GetFieldDefinitionByPos(number);
      std::fill_n(bytes.data() + field.Offset + 1, field.PhysicalSize, std::uint8_t{0});
      bytes[field.Offset] = 1;
      const std::size_t size = std::min<std::size_t>(value.size(), field.PhysicalSize);
      std::memcpy(bytes.data() + field.Offset + 1, value.data(), size);
    }
  }

  // Writes the value over the field's chain (a new chain when it has none) under a new signature.
  void WriteBlob(std::span<std::uint8_t> bytes, std::uint16_t number, const std::string& value) {
    const TFieldDefinition& field = Data().GetFieldDefinitionByPos(number);
    TBlobBuffer blob(cursor_, table_.BlobFile());
    blob.FirstBlock = bytes[field.Offset] != 0 ? GetLE<std::uint32_t>(bytes, field.Offset + 1u) : 0;
    blob.BlobSignature = Data().GetNextFreeBlobSignature();
    blob.SetSize(static_cast<std::int32_t>(value.size()));
    std::memcpy(blob.GetBuffer().data(), value.data(), value.size());
    blob.Write();
    bytes[field.Offset] = 1;
    PutLE(bytes, field.Offset + 1u, blob.FirstBlock);
    PutLE(bytes, field.Offset + 5u, blob.BlobSignature);
  }

  void FreePages(std::uint8_t slot, std::uint32_t n) {
    cursor_.activeIndex = slot;
    TPage* page = nullptr;
    EXPECT_TRUE(Index().GetPage(cursor_, n, page, false));
    std::vector<std::uint32_t> children;
    if (!page->IsLeaf()) {
      for (int i = 1; i <= page->GetKeyEntryCount(); ++i) children.push_back(page->GetRecordNumber(i));
    }
    Index().PutPage(page);
    for (std::uint32_t child : children) FreePages(slot, child);
    cursor_.activeIndex = slot;
    EXPECT_TRUE(Index().GetPage(cursor_, n, page, false));
    Index().SetNextFreePage(*page);
    Index().PutPage(page);
  }

  TDataTable& table_;
  FakeCursor& cursor_;
};

} // namespace novrix::testing
