// The fault injector.
#include "engine/core/testing/table_damage.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/little_endian.h"
#include "engine/support/path_utilities.h"
#include "engine/support/word_lists.h"

namespace novrix {

namespace {

// TableFaultByName searches this table, so a new fault needs an entry here as well as in the enum.
// The array size has to match the entries: a larger one would leave blank entries at the end that
// the search would still visit.
constexpr std::array<std::pair<std::string_view, TTableFault>, 16> kFaultNames{{
    {"idxcount", TTableFault::IndexRecordCount},
    {"id0", TTableFault::RecordIDZero},
    {"nodeleted", TTableFault::NoDeletedKey},
    {"nokey", TTableFault::NoIndexKey},
    {"blobref", TTableFault::BlobBeyondFile},
    {"deletedblob", TTableFault::DeletedBlob},
    {"dupkey", TTableFault::DuplicateKey},
    {"lastid", TTableFault::LastIDBelow},
    {"textparams", TTableFault::TextParams},
    {"noidx", TTableFault::NoIndexFile},
    {"header", TTableFault::DataHeader},
    {"noblb", TTableFault::NoBlobFile},
    {"defscut", TTableFault::DefinitionsCut},
    {"idxreserved", TTableFault::IndexReserved},
    {"blbreserved", TTableFault::BlobReserved},
    {"nullflag", TTableFault::NullFlag},
}};

constexpr std::size_t kKeyBuffer = kMaxKeySegments + kKeySuffixSize + 8;

// Holds the table open through its own cursor while one fault is made. The constructor opens it,
// Inflict makes the change, and Close reports a failure to write it out. The helpers number
// records from 1 and give each record back to the cursor before they fetch another.
class TDamage {
public:
  // The settings come before OpenCursor, as they govern how the table is opened. If the open
  // throws, the destructor does not run, because the object was never completed.
  TDamage(TDataDirectory& directory, std::string_view tableName, bool inMemory)
      : cursor_(directory, true), name_(tableName) {
    cursor_.SetTableName(tableName);
    cursor_.SetExclusive(true);
    cursor_.SetInMemory(inMemory);
    cursor_.SetRepairMode(true);
    cursor_.OpenCursor(false);
  }
  // Also runs after a successful Close(), so CloseCursor is then called on a cursor that is
  // already closed.
  ~TDamage() {
    try {
      cursor_.CloseCursor(false);
    } catch (...) {
      // Close() reports the failure; a destructor reached by an exception keeps that one.
    }
  }
  TDamage(const TDamage&) = delete;
  TDamage& operator=(const TDamage&) = delete;

  void Close() { cursor_.CloseCursor(false); }

  // Covers the faults that need an open table. Those made on the files directly are handled in
  // InflictTableFault and fall to the default here, which changes nothing.
  void Inflict(TTableFault fault) {
    TDataTable& table = *cursor_.Table();
    switch (fault) {
    case TTableFault::IndexRecordCount:
      table.IndexFile().SetActualRecordCount(table.IndexFile().GetActualRecordCount() + 1);
      break;
    case TTableFault::RecordIDZero:
      WithRecord(Live(1), [](TRecord& record) { record.SetRecordID(0); });
      break;
    case TTableFault::NoDeletedKey:
      RemoveKey(kDeletedSlot, Live(1));
      break;
    case TTableFault::NoIndexKey:
      // Without a primary index the first secondary one, slot 1, is used, so at least one of the
      // two must exist.
      if (!table.HasPrimaryIndex() && table.IndexFile().GetIndexCount() == 0) Fail();
      RemoveKey(table.HasPrimaryIndex() ? kPrimarySlot : 1, Live(1));
      break;
    case TTableFault::BlobBeyondFile:
      // Past the end whatever the file's size: with 3 blocks in use the reference names block 10.
      PutBlobReference(Live(1), cursor_.GetPhysicalBlocksUsed() + 7);
      break;
    case TTableFault::DeletedBlob:
      PutBlobReference(Deleted(), 1);
      break;
    case TTableFault::DuplicateKey:
      CopyPrimaryKey(Live(1), Live(2));
      break;
    case TTableFault::LastIDBelow:
      LowerLastRecordID();
      break;
    case TTableFault::TextParams:
      SpoilTextParams();
      break;
    case TTableFault::NullFlag:
      WithRecord(Live(1), [&](TRecord& record) {
        // The byte at a field's offset is its null flag, 0 or 1 in a sound record, so 2 is
        // neither.
        record.GetRecordBuffer()[table.DataFile().GetFieldDefinitionByPos(1).Offset] = 2;
      });
      break;
    default:
      break;
    }
  }

private:
  [[noreturn]] void Fail() const { RaiseError(NOVRIX_NOCURRREC, "", "", "", name_, "", "", ""); }

  // Repeats the read until the cursor delivers the record. Each record fetched must go back
  // through PutRecord once, on every path.
  TRecord* Fetch(std::uint32_t n) {
    TRecord* record = nullptr;
    while (!cursor_.GetRecord(n, false, false, 1, record)) {
    }
    return record;
  }

  // Fetches record n, applies the change, marks the record modified and gives it back. If the
  // change throws, the record is given back without the mark and the exception goes on. The mark
  // is set even when the change only reads, as in the first step of CopyPrimaryKey.
  template <class Change>
  void WithRecord(std::uint32_t n, Change change) {
    TRecord* record = Fetch(n);
    try {
      change(*record);
    } catch (...) {
      cursor_.PutRecord(record);
      throw;
    }
    record->SetModified();
    cursor_.PutRecord(record);
  }

  // The physical number of the k-th live record, or of the first deleted one.
  std::uint32_t Find(bool deleted, int k) {
    // Scans in physical order and counts k down on matches only. With record 1 deleted and records
    // 2 and 3 live, Live(2) passes 2 and returns 3. Running out of records raises the error, so
    // callers never get a number that does not fit.
    for (std::uint32_t n = 1; n <= cursor_.GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = Fetch(n);
      const bool match = record->GetIsDeleted() == deleted;
      cursor_.PutRecord(record);
      if (match && --k == 0) return n;
    }
    Fail();
  }
  std::uint32_t Live(int k) { return Find(false, k); }
  std::uint32_t Deleted() { return Find(true, 1); }

  // The key is computed from the record's current bytes, so it equals the stored entry only while
  // the record still matches its index. The record's own bytes stay as they are; only the index
  // loses an entry.
  void RemoveKey(std::uint8_t slot, std::uint32_t n) {
    std::vector<std::uint8_t> key(kKeyBuffer, 0);
    WithRecord(n, [&](TRecord& record) {
      // The slot is selected first because both the key building and the removal work on the
      // selected index.
      cursor_.InternalSetIndexPos(slot);
      if (slot == kDeletedSlot) {
        cursor_.GetDeletedKeyValues(record.GetRecordBuffer(), key);
      } else {
        cursor_.GetKeyValues(record.GetRecordBuffer(), key);
      }
      cursor_.RemoveIndexKey(key.data());
    });
  }

  // Field positions start at 1. A table without a BLOB field raises the error before any record is
  // touched.
  const TFieldDefinition& FirstBlobField() {
    const TDataFile& data = cursor_.Table()->DataFile();
    for (int position = 1; position <= data.GetFieldCount(); ++position) {
      if (data.GetFieldDefinitionByPos(position).FieldType == kFieldTypeBlob) return data.GetFieldDefinitionByPos(position);
    }
    Fail();
  }

  // Sets the null flag to 1, so that the reference counts as present, and puts the block number
  // right after it. The bytes behind the number are left as they were.
  void PutBlobReference(std::uint32_t n, std::uint32_t block) {
    const TFieldDefinition& field = FirstBlobField();
    WithRecord(n, [&](TRecord& record) {
      auto bytes = record.GetRecordBuffer();
      bytes[field.Offset] = 1;
      PutLE(bytes, field.Offset + 1u, block);
    });
  }

  // Works on raw field bytes and adds no index key. The first record is copied to a buffer of its
  // own, so it can be given back before the second is fetched.
  void CopyPrimaryKey(std::uint32_t from, std::uint32_t to) {
    TDataTable& table = *cursor_.Table();
    if (!table.HasPrimaryIndex()) Fail();
    std::vector<std::uint8_t> source;
    WithRecord(from, [&](TRecord& record) {
      auto bytes = record.GetRecordBuffer();
      source.assign(bytes.begin(), bytes.end());
    });
    const TIndexDefinition primary = table.IndexFile().GetIndexDefinition(kPrimarySlot);
    WithRecord(to, [&](TRecord& record) {
      auto bytes = record.GetRecordBuffer();
      for (int k = 0; k < primary.KeyFieldCount; ++k) {
        const TFieldDefinition& field = table.DataFile().GetFieldDefinitionByPos(primary.KeyFields[k]);
        // An auto-increment key is the record ID itself.
        const std::size_t offset = field.IsAutoInc() ? 5u : field.Offset;
        // The extra byte is the null flag, so a null key value is copied as null. A field of
        // physical size 4 at offset 9 has bytes 9 to 13 copied; an auto-increment key has bytes 5
        // to 8.
        const std::size_t size = field.IsAutoInc() ? 4u : field.PhysicalSize + 1u;
        std::memcpy(bytes.data() + offset, source.data() + offset, size);
      }
    });
  }

  // Finds the highest ID among the live records and sets the table's last ID one below it: live
  // IDs 1, 2 and 5 give 4.
  void LowerLastRecordID() {
    std::uint32_t highest = 0;
    for (std::uint32_t n = 1; n <= cursor_.GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = Fetch(n);
      if (!record->GetIsDeleted()) highest = std::max(highest, record->GetRecordID());
      cursor_.PutRecord(record);
    }
    // Covers a table without live records, and keeps the subtraction below from wrapping to the
    // largest 32-bit number.
    if (highest == 0) Fail();
    cursor_.SetNextFreeRecordID(highest - 1);
  }

  void SpoilTextParams() {
    cursor_.InternalSetIndexPos(kTextSlot);
    // A root page number of 0 means that the index has no parameter page yet, so there would be
    // nothing to spoil.
    if (cursor_.Table()->IndexFile().GetDataRootPageNumber(kTextSlot) == 0) {
      // A table that keeps the default parameters gets its page first.
      std::vector<String> stopWords;
      TCharSet spaceChars;
      TCharSet includeChars;
      GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
      cursor_.SetTextIndexParams(&stopWords, spaceChars, includeChars);
      cursor_.WriteTextIndexParams();
      // Selected again after the parameters are written, because GetDataRootPage takes no slot and
      // depends on the current position.
      cursor_.InternalSetIndexPos(kTextSlot);
    }
    TPage* page = nullptr;
    if (!cursor_.GetDataRootPage(page)) Fail();
    // A negative stop-word count: no reader may take it for a list.
    std::fill_n(page->GetPageDataPtr().begin(), 4, std::uint8_t{0xFF});
    // Without this mark the cache has no sign that the page changed; it is set before the page is
    // given back.
    page->SetModified();
    cursor_.PutPage(page);
  }

  TDataCursor cursor_;
  String name_;
};

String TableFile(TDataDirectory& directory, std::string_view tableName, std::string_view extension) {
  return EnsureFileExt(directory.GetDirectoryPath() + String(tableName), extension, extension);
}

// Changes the bytes of one of the table's files directly: `change` gets the open file.
template <class Change>
void DamageFile(TDataDirectory& directory, std::string_view tableName, std::string_view extension, bool inMemory,
                Change change) {
  TFileHandler file;
  file.FileName = TableFile(directory, tableName, extension);
  file.InMemory = inMemory;
  file.OpenFile();
  change(file);
  file.CloseFile();
}

// Reads the header, changes one number and writes the header back; the records stay untouched. A
// table of 5 records has 6 as its next physical record, which becomes 8, so the header claims 7.
void DamageDataHeader(TFileHandler& file) {
  TDataHeader header;
  file.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), false);
  header.SetNextPhysicalRecord(header.NextPhysicalRecord() + 2);
  file.WriteAt(0, std::as_bytes(std::span(header.Bytes())));
}

// Overwrites a single byte in place; the bytes around it are kept.
void PutByte(TFileHandler& file, std::int64_t offset, std::uint8_t value) {
  const std::byte b{value};
  file.WriteAt(offset, std::span(&b, 1));
}

} // namespace

// The match is exact, including case. An unknown name gives an empty result, not an error.
std::optional<TTableFault> TableFaultByName(std::string_view name) {
  for (const auto& [text, fault] : kFaultNames) {
    if (text == name) return fault;
  }
  return std::nullopt;
}

// Faults of whole files and file headers are made on the closed files, without a cursor. The rest
// need keys, records or pages and go through TDamage, which opens the table itself.
void InflictTableFault(TDataDirectory& directory, std::string_view tableName, TTableFault fault, bool inMemory) {
  switch (fault) {
  case TTableFault::NoIndexFile:
  case TTableFault::NoBlobFile: {
    TFileHandler file;
    file.FileName = TableFile(directory, tableName, fault == TTableFault::NoIndexFile ? ".IDX" : ".BLB");
    file.InMemory = inMemory;
    file.DeleteFile();
    return;
  }
  case TTableFault::DataHeader:
    DamageFile(directory, tableName, ".DAT", inMemory, DamageDataHeader);
    return;
  case TTableFault::DefinitionsCut:
    DamageFile(directory, tableName, ".DAT", inMemory, [](TFileHandler& file) {
      // The position is half a definition behind the data header, so the header stays whole and
      // only the definitions are hit.
      file.WriteAt(static_cast<std::int64_t>(kDataHeaderSize + kFieldDefinitionSize / 2), {});
    });
    return;
  case TTableFault::IndexReserved:
    DamageFile(directory, tableName, ".IDX", inMemory, [](TFileHandler& file) { PutByte(file, 4000, 0x5A); });
    return;
  case TTableFault::BlobReserved:
    DamageFile(directory, tableName, ".BLB", inMemory, [](TFileHandler& file) { PutByte(file, 100, 0x5A); });
    return;
  default:
    break;
  }
  TDamage damage(directory, tableName, inMemory);
  damage.Inflict(fault);
  // Closed explicitly because the destructor swallows errors. If Inflict throws, this is skipped,
  // the destructor closes the table, and the first exception reaches the caller.
  damage.Close();
}

} // namespace novrix
