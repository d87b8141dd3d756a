// Verifying and repairing a table: the headers, then every physical record against the indexes, the "Sys Deleted"
// entries, the BLOB chains and the full-text words, then an index rebuild when the indexes do not match, and the
// table's last record ID.
#include <algorithm>
#include <array>
#include <optional>
#include <exception>
#include <unordered_set>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/table_file_exchange.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/progress_steps.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/data_header.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/little_endian.h"
#include "engine/support/path_utilities.h"
#include "engine/support/language_settings.h"
#include "engine/support/scrambler.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_datetime.h"

namespace novrix {

namespace {

// Room for the longest key: every field segment and the record-ID suffix.
constexpr std::size_t kKeyBuffer = kMaxKeySegments + kKeySuffixSize + 8;

String Now() { return qv::DateTimeToStr(qv::GetClock().Now()); }

// A read or write the platform failed (its error recorded with a read, write or unknown OS error) tells nothing of
// the table's data: the repair or verification stops and raises it, and the table stays as it was, where taking
// the record for damaged would rebuild the indexes without it.
bool PlatformFailed(const std::exception& failure) {
  const auto* error = dynamic_cast<const ENOVRIXEngineError*>(&failure);
  if (error == nullptr || error->OSErrorCode() == 0) return false;
  const std::uint16_t code = error->ErrorCode();
  return code == NOVRIX_READERR || code == NOVRIX_WRITEERR || code == NOVRIX_OSUNKNOWN;
}

class TTableRepair {
public:
  // `tableName` is the name the log gives: the table's, also while its work copy is what is repaired.
  // `blobMade`: the table's BLOB file was missing and an empty one stands in for it. `mended`: the findings of the
  // headers mended before the files could be opened.
  TTableRepair(TDataCursor& cursor, String tableName, bool verifyOnly, bool fixSignatures, bool force, bool blobMade,
               std::vector<String> mended)
      : cursor_(cursor), tableName_(std::move(tableName)), verifyOnly_(verifyOnly), fixSignatures_(fixSignatures),
        force_(force), blobMade_(blobMade), mended_(std::move(mended)), key_(kKeyBuffer, 0) {}

  bool Run() {
    const String kind = verifyOnly_ ? "Verification of table " : "Repair of table ";
    Log(kind + tableName_ + " started at " + Now());
    // An index file made anew holds no definitions but "Sys Deleted" and "Sys Text": the others are gone.
    if (Table().IndexRecreated()) {
      Log("Index file missing or unreadable, its index definitions are lost");
      result_ = false;
    }
    // The record pass clears every reference into the empty file.
    if (blobMade_) {
      Log(verifyOnly_ ? "BLOB file missing" : "BLOB file missing, error fixed and its BLOB values lost");
      result_ = false;
    }
    for (const String& finding : mended_) Finding(finding);
    const std::uint32_t counted = Table().DataFile().GetPhysicalRecordsUsed();
    CheckHeaders();
    cursor_.InternalUpdateKeyInformation();
    DropUncommittedRecords(counted);
    FirstPass();
    CheckFreeBlobChain();
    if (!indexesValid_) result_ = false;
    if (force_ || !indexesValid_) RebuildIndexes();
    CheckLastRecordID();
    if (!verifyOnly_ && lostBlobs_ != 0) {
      Log(std::to_string(lostBlobs_) + " BLOB values could not be read and were emptied, their records kept");
    }
    Log(kind + tableName_ + " completed at " + Now());
    return result_;
  }

private:
  TDataTable& Table() const { return *cursor_.Table(); }

  void Log(const String& line) { cursor_.DoRepairLog(std::string_view(line).substr(0, 255)); }
  // A finding: as it is when verifying, with ", error fixed" when repairing.
  void Finding(const String& text) {
    Log(verifyOnly_ ? text : text + ", error fixed");
    result_ = false;
  }
  static String RecordText(std::uint32_t n) { return " for physical record # " + std::to_string(n); }

  TProgressSteps Steps(const String& step) {
    return TProgressSteps(cursor_.GetProgressPercent(), TPercentRounding::HalfEven,
                          [this, step](std::uint16_t percent) { cursor_.DoRepairProgress(step, percent); });
  }

  void CheckHeaders() {
    const String step = verifyOnly_ ? "Verifying headers" : "Repairing headers";
    cursor_.DoRepairProgress(step, 0);
    const THeaderRepair headers = Table().RepairHeaders(cursor_, verifyOnly_);
    if (!headers.Data || !headers.Index || !headers.Blob) result_ = false;
    indexesValid_ = headers.Index;
    // Records laid out by definitions the repair could not fix would be rewritten and re-keyed from the wrong
    // bytes, and records lost as false duplicates: the repair stops with the open's error instead.
    if (!verifyOnly_) {
      Table().DataFile().CheckHeader();
      // The fixed headers go to disk at once: a lock taken by the record pass that compared them with the damaged
      // ones still on disk would take those back.
      Table().FlushBuffers(false, true, true, true, false);
    }
    try {
      cursor_.ReadTextIndexParams();
    } catch (const std::exception& e) {
      if (PlatformFailed(e)) throw;
      // Unreadable parameters are a fault in both modes: a verification must not call the table sound.
      Finding("Invalid or corrupt text indexing parameters in index");
      if (!verifyOnly_) {
        std::vector<String> stopWords;
        TCharSet spaceChars;
        TCharSet includeChars;
        GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
        cursor_.SetTextIndexParams(&stopWords, spaceChars, includeChars);
        indexesValid_ = false;
      }
    }
    cursor_.DoRepairProgress(step, 100);
  }

  std::vector<std::uint8_t> IndexSlots() const {
    std::vector<std::uint8_t> slots;
    if (Table().HasPrimaryIndex()) slots.push_back(kPrimarySlot);
    for (std::uint8_t slot = 1; slot <= Table().IndexFile().GetIndexCount(); ++slot) slots.push_back(slot);
    return slots;
  }

  // The physical records the header counts, but no more than the file holds: a verification does not fix a count
  // that runs past the end of the file, and must not try to read every record it names.
  std::uint32_t RecordsHeld() {
    TDataFile& data = Table().DataFile();
    const std::int64_t first = DataOffsetOf(data.GetFieldCount());
    const std::int64_t size = data.GetSize();
    if (data.GetRecordSize() == 0 || size <= first) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(data.GetPhysicalRecordsUsed(), (size - first) / data.GetRecordSize()));
  }

  // Record n from the cache; a read that finds the table changed is made again.
  TRecord* Fetch(std::uint32_t n) {
    TRecord* record = nullptr;
    while (!cursor_.GetRecord(n, false, false, 1, record)) {
    }
    return record;
  }

  // Whether the record's key of the index at `slot` leads to record n.
  bool KeyPresent(std::uint8_t slot, std::span<const std::uint8_t> record, std::uint32_t n) {
    cursor_.InternalSetIndexPos(slot);
    std::fill(key_.begin(), key_.end(), std::uint8_t{0});
    if (slot == kDeletedSlot) {
      cursor_.GetDeletedKeyValues(record, key_);
    } else {
      cursor_.GetKeyValues(record, key_);
    }
    return cursor_.VerifyIndexKey(key_.data(), n);
  }

  // Whether record n has a key of any index leading to it.
  bool Keyed(std::uint32_t n, const TRecord& record) {
    auto bytes = record.GetRecordBuffer();
    if (KeyPresent(kDeletedSlot, bytes, n)) return true;
    for (std::uint8_t slot : IndexSlots()) {
      if (KeyPresent(slot, bytes, n)) return true;
    }
    return false;
  }

  // Records the file holds past the count its header gave (which the header repair raised to the file's size) were
  // appended by a writer stopped before it counted them: the indexes, written after the count, know none of them,
  // and their live records are not in the index file's count. They were never committed and are cut away, so that
  // the rebuild does not bring them back. A count damaged below records the indexes know stays raised.
  void DropUncommittedRecords(std::uint32_t counted) {
    const std::uint32_t held = RecordsHeld();
    if (verifyOnly_ || !indexesValid_ || Table().IndexRecreated() || held <= counted) return;
    std::uint32_t live = 0;
    try {
      for (std::uint32_t n = 1; n <= held; ++n) {
        TRecord* record = Fetch(n);
        const bool known = n <= counted ? !record->GetIsDeleted() : Keyed(n, *record);
        cursor_.PutRecord(record);
        if (n > counted && known) return;
        if (known) ++live;
      }
    } catch (const std::exception& e) {
      if (PlatformFailed(e)) throw;
      // Records or indexes that cannot be read tell nothing: the records stay.
      return;
    }
    if (live != Table().IndexFile().GetActualRecordCount()) return;
    TDataFile& data = Table().DataFile();
    data.FreeRecordBuffers();
    data.WriteAt(DataOffsetOf(data.GetFieldCount()) + std::int64_t{counted} * data.GetRecordSize(), {});
    data.SetNextPhysicalRecord(counted + 1);
    Table().FlushBuffers(false, true, false, false, false);
    Log("Physical records past the header's record count were never committed (" + std::to_string(held - counted) +
        "), error fixed and records removed");
    result_ = false;
  }

  void FirstPass() {
    highestID_ = 0;
    activeRecords_ = 0;
    // The deleted records are linked again one by one below.
    if (!verifyOnly_) Table().DataFile().ClearFreeRecordChain();
    TProgressSteps progress = Steps(verifyOnly_ ? "Verifying record and BLOB data" : "Repairing record and BLOB data");
    for (std::uint32_t n = 1; n <= RecordsHeld(); ++n) {
      TRecord* record = nullptr;
      try {
        record = Fetch(n);
        CheckRecord(n, *record);
      } catch (const std::exception& e) {
        if (PlatformFailed(e)) {
          if (record != nullptr) cursor_.PutRecord(record);
          throw;
        }
        const String during = verifyOnly_ ? " during verification" : " during repair";
        const String going = verifyOnly_ ? ", continuing with verification" : ", continuing with repair";
        Log("Unexpected error " + std::to_string(ConvertExceptionToStatus(e)) + during + RecordText(n) + going);
        result_ = false;
        blobsKnown_ = false;
      }
      if (record != nullptr) cursor_.PutRecord(record);
      progress.Progress(n, RecordsHeld());
    }
    progress.Finish();
    if (Table().IndexFile().GetActualRecordCount() != activeRecords_) indexesValid_ = false;
  }

  // The free chain against the blocks of every chain the record pass kept. Not when a record could not be read:
  // blocks of its chains would look free.
  void CheckFreeBlobChain() {
    if (!Table().HasBlobFields() || !Table().BlobFileOpen()) return;
    if (!blobsKnown_) {
      const String text = "Free BLOB block chain not checked, since a record could not be read";
      Log(verifyOnly_ ? text : text + ", error cannot be fixed");
      result_ = false;
      return;
    }
    if (!Table().BlobFile().RepairFreeChain(cursor_, verifyOnly_, keptBlocks_)) result_ = false;
  }

  // Status and record ID: the record's "Sys Deleted" key, which must be unique.
  static std::uint64_t DeletedKeyOf(const TRecord& record) {
    return std::uint64_t{record.GetRecordBuffer()[0]} << 32 | record.GetRecordID();
  }

  void CheckRecord(std::uint32_t n, TRecord& record) {
    const bool seen = seenKeys_.contains(DeletedKeyOf(record));
    if (seen && !record.GetIsDeleted() && IDIsUniqueKey()) {
      // The ID is a unique key by itself: the later record is a duplicate key, which the rebuild deletes.
      indexesValid_ = false;
    } else if (record.GetRecordID() == 0 || seen) {
      // A record ID met before would give two records one "Sys Deleted" key, which no rebuild can index.
      FixRecordID(n, record);
    }
    seenKeys_.insert(DeletedKeyOf(record));
    if (!record.GetIsDeleted()) {
      CheckActive(n, record);
    } else {
      CheckDeleted(n, record);
    }
  }

  // Whether the primary or a unique index has the auto-increment field, which holds the record ID, as its one key
  // field: two live records of one ID then have one key of that index.
  bool IDIsUniqueKey() const {
    for (std::uint8_t slot : IndexSlots()) {
      const TIndexDefinition definition = cursor_.GetIndexDefinition(slot);
      if ((slot != kPrimarySlot && definition.Unique == 0) || definition.KeyFieldCount != 1) continue;
      TFieldDefinition field;
      if (Table().DataFile().GetFieldDefinitionByNumber(definition.KeyFields[0], field) && field.IsAutoInc()) {
        return true;
      }
    }
    return false;
  }

  void FixRecordID(std::uint32_t n, TRecord& record) {
    Finding("Logical record ID" + RecordText(n) + " is invalid");
    if (verifyOnly_) return;
    record.SetRecordID(cursor_.GetNextFreeRecordID());
    record.SetModified();
  }

  // A null-flag byte is 0 or 1; readers take any other for a value, which the repair stores as 1. Keys built from
  // the stored byte are built again.
  void CheckNullFlags(std::uint32_t n, TRecord& record) {
    auto bytes = record.GetRecordBuffer();
    const TDataFile& data = Table().DataFile();
    for (int position = 1; position <= data.GetFieldCount(); ++position) {
      const TFieldDefinition& field = data.GetFieldDefinitionByPos(position);
      if (field.IsAutoInc() || field.Computed || field.Offset >= bytes.size() || bytes[field.Offset] <= 1) continue;
      Finding("Invalid null flag of field " + field.FieldName + RecordText(n));
      if (verifyOnly_) continue;
      bytes[field.Offset] = 1;
      record.SetModified();
      indexesValid_ = false;
    }
  }

  void CheckActive(std::uint32_t n, TRecord& record) {
    CheckNullFlags(n, record);
    auto bytes = record.GetRecordBuffer();
    highestID_ = std::max(highestID_, record.GetRecordID());
    ++activeRecords_;
    if (indexesValid_) {
      try {
        for (std::uint8_t slot : IndexSlots()) {
          if (!KeyPresent(slot, bytes, n)) {
            indexesValid_ = false;
            break;
          }
        }
      } catch (const std::exception& e) {
        if (PlatformFailed(e)) throw;
        indexesValid_ = false;
      }
    }
    if (indexesValid_) {
      try {
        if (!KeyPresent(kDeletedSlot, bytes, n)) {
          indexesValid_ = false;
          FixRecordID(n, record);
          seenKeys_.insert(DeletedKeyOf(record));
        }
      } catch (const std::exception& e) {
        if (PlatformFailed(e)) throw;
        indexesValid_ = false;
      }
    }
    if (Table().HasBlobFields()) CheckBlobs(n, record, false);
    if (indexesValid_) {
      try {
        if (!cursor_.VerifyTextIndexes(bytes)) indexesValid_ = false;
      } catch (const std::exception& e) {
        if (PlatformFailed(e)) throw;
        indexesValid_ = false;
      }
    }
  }

  void CheckDeleted(std::uint32_t n, TRecord& record) {
    auto bytes = record.GetRecordBuffer();
    if (indexesValid_) {
      try {
        for (std::uint8_t slot : IndexSlots()) {
          if (KeyPresent(slot, bytes, n)) {
            indexesValid_ = false;
            break;
          }
        }
        if (indexesValid_ && !KeyPresent(kDeletedSlot, bytes, n)) indexesValid_ = false;
      } catch (const std::exception& e) {
        if (PlatformFailed(e)) throw;
        indexesValid_ = false;
      }
    }
    if (!verifyOnly_) {
      Table().DataFile().SetNextFreeRecord(record);
      record.SetModified();
    }
    if (Table().HasBlobFields()) CheckBlobs(n, record, true);
  }

  // The BLOB fields of record n: references outside the file, references of null fields and of deleted records
  // are cleared; the chains of the others are checked.
  void CheckBlobs(std::uint32_t n, TRecord& record, bool deleted) {
    auto bytes = record.GetRecordBuffer();
    const TDataFile& data = Table().DataFile();
    for (int position = 1; position <= data.GetFieldCount(); ++position) {
      const TFieldDefinition& field = data.GetFieldDefinitionByPos(position);
      if (field.FieldType != kFieldTypeBlob || field.Offset + 9u > bytes.size()) continue;
      const bool isNull = bytes[field.Offset] == 0;
      std::uint32_t block = GetLE<std::uint32_t>(bytes, field.Offset + 1u);
      if (block == 0) continue;
      const bool outside = static_cast<std::int32_t>(block) < 0 || block > cursor_.GetPhysicalBlocksUsed();
      if (deleted || isNull || outside) {
        if (!deleted && !isNull) ++lostBlobs_;
        Finding("Invalid BLOB offset into BLOB file" + RecordText(n));
        if (!verifyOnly_) {
          if (deleted || isNull) bytes[field.Offset] = 0;
          PutLE(bytes, field.Offset + 1u, std::uint32_t{0});
          record.SetModified();
        }
        continue;
      }
      const std::uint32_t signature = GetLE<std::uint32_t>(bytes, field.Offset + 5u);
      if (Table().BlobFileOpen() &&
          !Table().BlobFile().RepairBlobBlocks(cursor_, verifyOnly_, block, signature, n, fixSignatures_, &keptBlocks_))
        result_ = false;
      if (block == 0) ++lostBlobs_;
      if (!verifyOnly_ && block != GetLE<std::uint32_t>(bytes, field.Offset + 1u)) {
        PutLE(bytes, field.Offset + 1u, block);
        if (block == 0) bytes[field.Offset] = 0;
        record.SetModified();
      }
    }
  }

  void RebuildIndexes() {
    if (verifyOnly_) {
      if (!force_) Log("Indexes do not match record data and are invalid");
      return;
    }
    if (!force_) Log("Indexes do not match record data and are invalid, starting to fix indexes");
    cursor_.MarkTextIndexParamsChanged();
    cursor_.EmptyIndex();
    activeRecords_ = 0;
    TProgressSteps progress = Steps(force_ ? "Rebuilding indexes" : "Repairing indexes");
    for (std::uint32_t n = 1; n <= RecordsHeld(); ++n) {
      TRecord* record = nullptr;
      try {
        record = Fetch(n);
        if (record->GetIsDeleted()) {
          AddDeletedKey(*record);
        } else {
          AddKeys(n, *record);
        }
      } catch (const std::exception& e) {
        if (PlatformFailed(e)) {
          if (record != nullptr) cursor_.PutRecord(record);
          throw;
        }
        Log("Unexpected error " + std::to_string(ConvertExceptionToStatus(e)) + " during rebuild of index keys" +
            RecordText(n) + ", continuing with repair");
        result_ = false;
      }
      if (record != nullptr) cursor_.PutRecord(record);
      progress.Progress(n, RecordsHeld());
    }
    progress.Finish();
    Table().IndexFile().SetActualRecordCount(activeRecords_);
    if (!force_) Log("Invalid indexes fixed");
  }

  void AddDeletedKey(TRecord& record) {
    cursor_.InternalSetIndexPos(kDeletedSlot);
    cursor_.GetDeletedKeyValues(record.GetRecordBuffer(), key_);
    cursor_.AddIndexKey(key_.data(), record.GetRecordNumber());
  }

  void AddKeys(std::uint32_t n, TRecord& record) {
    auto bytes = record.GetRecordBuffer();
    try {
      const std::vector<std::uint8_t> slots = IndexSlots();
      for (std::uint8_t slot : slots) {
        cursor_.InternalSetIndexPos(slot);
        cursor_.GetKeyValues(bytes, key_);
        if (cursor_.CheckForKeyViolation(key_.data())) cursor_.RaiseKeyViolationError();
      }
      for (std::uint8_t slot : slots) {
        cursor_.InternalSetIndexPos(slot);
        cursor_.GetKeyValues(bytes, key_);
        cursor_.AddIndexKey(key_.data(), n);
      }
      AddDeletedKey(record);
      cursor_.CreateTextIndexes(bytes);
      ++activeRecords_;
    } catch (const ENOVRIXEngineError& e) {
      if (e.ErrorCode() != NOVRIX_KEYVIOL) throw;
      // By design the later record of a duplicate key goes, without a backup; the log line says so.
      Log("Error rebuilding index keys" + RecordText(n) + ", error fixed but physical record deleted");
      DeleteRecord(n, record);
      result_ = false;
    }
  }

  void DeleteRecord(std::uint32_t n, TRecord& record) {
    auto bytes = record.GetRecordBuffer();
    try {
      if (Table().HasBlobFields()) {
        cursor_.DeleteAllBlobs(bytes);
        cursor_.RemoveTextIndexes(bytes);
        cursor_.UpdateBlobSignatures(bytes, true);
        cursor_.FlushBlobBuffers();
        cursor_.UpdateBlobBlocks(bytes, true);
        cursor_.FreeAllBlobs(true, false);
      } else {
        cursor_.RemoveTextIndexes(bytes);
      }
    } catch (const std::exception& e) {
      if (PlatformFailed(e)) throw;
      // The record goes all the same: left live without keys, it would fail every later verification.
      Log("Unexpected error " + std::to_string(ConvertExceptionToStatus(e)) + " during rebuild of index keys" +
          RecordText(n) + ", continuing with repair");
      ClearBlobReferences(bytes);
    }
    Table().DataFile().SetNextFreeRecord(record);
    record.SetModified();
    AddDeletedKey(record);
  }

  void ClearBlobReferences(std::span<std::uint8_t> bytes) const {
    const TDataFile& data = Table().DataFile();
    for (int position = 1; position <= data.GetFieldCount(); ++position) {
      const TFieldDefinition& field = data.GetFieldDefinitionByPos(position);
      if (field.FieldType != kFieldTypeBlob || field.Offset + 9u > bytes.size()) continue;
      bytes[field.Offset] = 0;
      PutLE(bytes, field.Offset + 1u, std::uint32_t{0});
    }
  }

  void CheckLastRecordID() {
    if (static_cast<std::uint32_t>(cursor_.GetLastRecordID()) >= highestID_) return;
    Finding("Invalid next available record ID (auto-increment)");
    if (!verifyOnly_) cursor_.SetNextFreeRecordID(highestID_);
  }

  TDataCursor& cursor_;
  String tableName_;
  bool verifyOnly_;
  bool fixSignatures_;
  bool force_;
  bool result_ = true;
  bool blobMade_;
  std::vector<String> mended_;
  bool indexesValid_ = true;
  // Values of live records whose chains a repair could not read and emptied.
  std::uint32_t lostBlobs_ = 0;
  std::uint32_t highestID_ = 0;
  std::uint32_t activeRecords_ = 0;
  std::vector<std::uint8_t> key_;
  std::unordered_set<std::uint64_t> seenKeys_;
  // The blocks of the BLOB chains the record pass kept, and whether it read every record.
  TChainVisits keptBlocks_;
  bool blobsKnown_ = true;
};

// The data file's header, when the file exists and its header, read whole, counts BLOB fields.
std::optional<TDataHeader> HeaderWithBlobFields(const String& dataName, bool inMemory) {
  TFileHandler data;
  data.FileName = dataName;
  data.InMemory = inMemory;
  if (!data.Exists()) return std::nullopt;
  data.OpenFile();
  TDataHeader header;
  const std::size_t read = data.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), true);
  data.CloseFile();
  if (read < kDataHeaderSize || header.BlobFieldCount() == 0) return std::nullopt;
  return header;
}

// A table with BLOB fields whose BLOB file is gone gets an empty one (the header alone), so that its repair can
// open the table and clear the references into it. Answers whether it made one.
bool MakeMissingBlobFile(const String& dataName, bool inMemory) {
  TFileHandler blob;
  blob.FileName = EnsureFileExt(dataName, ".DAT", ".BLB");
  blob.InMemory = inMemory;
  if (blob.Exists()) return false;
  const std::optional<TDataHeader> header = HeaderWithBlobFields(dataName, inMemory);
  if (!header) return false;
  TBlobHeader image;
  image.SetVersion(kBlobFileVersion);
  image.SetNextBlockNumber(1);
  if (header->Encrypted()) {
    EncryptBuffer(image.Bytes().data(), static_cast<std::int32_t>(kBlobHeaderSize), kBlobSeedLow, kBlobSeedHigh);
  }
  blob.CreateFile();
  blob.WriteAt(0, std::as_bytes(std::span(image.Bytes())));
  blob.CloseFile();
  return true;
}

// Whether the data file ends before the field definitions its header counts: the records' layout is lost.
bool DefinitionsCut(const String& dataName, bool inMemory) {
  TFileHandler data;
  data.FileName = dataName;
  data.InMemory = inMemory;
  if (!data.Exists()) return false;
  data.OpenFile();
  TDataHeader header;
  const std::size_t read = data.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), true);
  const std::int64_t size = data.GetSize();
  data.CloseFile();
  return read == kDataHeaderSize && size < DataOffsetOf(header.FieldCount());
}

// The offset of the type byte in a field definition (docs/data-file-format.md).
constexpr std::size_t kFieldTypeOffset = 84;

bool KnownFieldType(std::uint8_t type) { return (type >= 1 && type <= 15) || type == 18; }

// The field definitions the data file holds from its first on, as far as each reads as the next one of a stored
// table (its number, a known type, a name, a declared size where its type has one): the layout a lost header
// leaves. Definitions of encrypted tables are scrambled and read as none.
std::vector<TFieldDefinition> DefinitionsInFile(TFileHandler& data) {
  std::vector<TFieldDefinition> fields;
  TFieldImage image;
  while (fields.size() < kMaxFieldCount &&
         data.ReadAt(DataOffsetOf(static_cast<std::uint32_t>(fields.size())), std::as_writable_bytes(std::span(image)),
                     true) == image.size()) {
    TFieldDefinition field = DecodeFieldDefinition(image);
    const bool sized = field.HasDeclaredSize() ? field.Size >= 1 && field.Size <= kMaxDeclaredSize : field.Size == 0;
    if (field.FieldNumber != fields.size() + 1 || !KnownFieldType(field.FieldType) || !sized || field.Computed ||
        field.FieldName.empty()) {
      break;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// The BLOB fields among the `count` definitions of the data file.
std::uint16_t BlobFieldsDefined(TFileHandler& data, std::uint16_t count, bool encrypted) {
  std::vector<std::uint8_t> block(std::size_t{count} * kFieldDefinitionSize);
  if (data.ReadAt(kDataHeaderSize, std::as_writable_bytes(std::span(block)), true) < block.size()) return 0;
  if (encrypted) DecryptBuffer(block.data(), static_cast<std::int32_t>(block.size()), kRecordSeedLow, kRecordSeedHigh);
  std::uint16_t blobs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (block[i * kFieldDefinitionSize + kFieldTypeOffset] == kFieldTypeBlob) ++blobs;
  }
  return blobs;
}

// A data header that is no version's (a field count or record size of 0, more fields than a table has, a version
// above the format's) is made anew from the definitions the file still holds and its size; a BLOB field count that
// contradicts the definitions is set from them. A header of an older format stays for the upgrade, and one whose
// definitions are lost or cut short too stays for the open to refuse. Answers the finding, or nothing when the
// header stays; a verification writes nothing.
std::optional<String> MendDataHeader(const String& dataName, bool inMemory, bool verifyOnly) {
  TFileHandler data;
  data.FileName = dataName;
  data.InMemory = inMemory;
  if (!data.Exists()) return std::nullopt;
  data.OpenFile();
  TDataHeader header;
  const bool whole = data.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), true) == kDataHeaderSize;
  const std::int64_t size = data.GetSize();
  const bool countKnown = whole && header.FieldCount() != 0 && header.FieldCount() <= kMaxFieldCount;
  const bool lost = !countKnown || header.Version() > kDataFileVersion || header.RecordSize() == 0;
  std::optional<String> finding;
  if (lost) {
    std::vector<TFieldDefinition> fields = DefinitionsInFile(data);
    const std::uint32_t recordSize = LayoutRecord(fields);
    // A record begins with its status byte, 0 or 1: a byte above that after the definitions read is the number of
    // one more definition, cut short. A field count the header still gives must be the one read.
    std::uint8_t next = 0;
    const std::int64_t after = DataOffsetOf(static_cast<std::uint32_t>(fields.size()));
    const bool cutInside = data.ReadAt(after, std::as_writable_bytes(std::span(&next, 1)), true) == 1 && next > 1;
    const bool sameCount = !countKnown || fields.size() == header.FieldCount();
    if (!fields.empty() && recordSize <= kMaxRecordSize && !cutInside && sameCount) {
      TDataHeader made;
      made.SetUpdateStamp(header.UpdateStamp());
      made.SetVersion(kDataFileVersion);
      made.SetFieldCount(static_cast<std::uint16_t>(fields.size()));
      made.SetRecordSize(static_cast<std::uint16_t>(recordSize));
      made.SetBlobFieldCount(static_cast<std::uint16_t>(
          std::count_if(fields.begin(), fields.end(), [](const auto& f) { return f.FieldType == kFieldTypeBlob; })));
      const std::int64_t records = std::max<std::int64_t>(0, size - DataOffsetOf(made.FieldCount())) / recordSize;
      made.SetNextPhysicalRecord(static_cast<std::uint32_t>(records + 1));
      header = made;
      finding = "Table header unreadable, rebuilt from the field definitions and the file size";
    }
  } else if (header.Version() == kDataFileVersion && size >= DataOffsetOf(header.FieldCount())) {
    const std::uint16_t blobs = BlobFieldsDefined(data, header.FieldCount(), header.Encrypted());
    if (blobs != header.BlobFieldCount()) {
      header.SetBlobFieldCount(blobs);
      finding = "Invalid BLOB field count in table header";
    }
  }
  if (finding && !verifyOnly) data.WriteAt(0, std::as_bytes(std::span(header.Bytes())));
  data.CloseFile();
  return finding;
}

// A BLOB file whose header cannot be read (cut inside it, or not of the format's version) gets one made from its
// size, so that the repair keeps every chain it can still read and makes the free chain anew from the blocks no
// chain keeps. Answers whether it made one.
bool MendBlobHeader(const String& dataName, bool inMemory) {
  TFileHandler blob;
  blob.FileName = EnsureFileExt(dataName, ".DAT", ".BLB");
  blob.InMemory = inMemory;
  if (!blob.Exists()) return false;
  const std::optional<TDataHeader> header = HeaderWithBlobFields(dataName, inMemory);
  if (!header) return false;
  blob.OpenFile();
  TBlobHeader image;
  const bool whole = blob.ReadAt(0, std::as_writable_bytes(std::span(image.Bytes())), true) == kBlobHeaderSize;
  if (header->Encrypted()) {
    DecryptBuffer(image.Bytes().data(), static_cast<std::int32_t>(kBlobHeaderSize), kBlobSeedLow, kBlobSeedHigh);
  }
  if (whole && image.Version() == kBlobFileVersion) {
    blob.CloseFile();
    return false;
  }
  const std::int64_t blockSize = std::max(header->BlobBlockSize(), kMinBlobBlockSize);
  const std::int64_t size = blob.GetSize();
  const std::int64_t first = kBlobHeaderSize;
  const std::int64_t blocks = size > first ? (size - first) / blockSize : 0;
  image.Clear();
  image.SetVersion(kBlobFileVersion);
  image.SetNextBlockNumber(static_cast<std::uint32_t>(blocks + 1));
  if (header->Encrypted()) {
    EncryptBuffer(image.Bytes().data(), static_cast<std::int32_t>(kBlobHeaderSize), kBlobSeedLow, kBlobSeedHigh);
  }
  blob.WriteAt(0, std::as_bytes(std::span(image.Bytes())));
  blob.CloseFile();
  return true;
}

// The repair's error as the table's: where its texts named the work copy, they name the table.
[[noreturn]] void RaiseAsTable(const ENOVRIXEngineError& e, const String& work, const String& table) {
  const auto named = [&](String text) {
    for (std::size_t at = text.find(work); at != String::npos; at = text.find(work, at + table.size())) {
      text.replace(at, work.size(), table);
    }
    return text;
  };
  LockErrorInformation();
  AssignErrorContexts(e.ErrorCode(), e.OSErrorCode(), e.SocketErrorCode(), named(e.ServerContext()),
                      named(e.UserContext()), named(e.DatabaseContext()), named(e.TableContext()),
                      named(e.FieldContext()), named(e.IndexContext()), named(e.TextContext()));
  const ENOVRIXEngineError renamed(e.ErrorCode());
  UnlockErrorInformation();
  throw renamed;
}

void DeleteFileNamed(const String& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  file.DeleteFile();
}

// The table's files copied under a work table's name, repaired there, and put in place of the table's through the
// file exchange; the damaged files go. The table's own files are held exclusively from the copy to the exchange, and
// a failure or a kill before the exchange leaves them as they were.
class TWorkCopyRepair {
public:
  TWorkCopyRepair(TDataCursor& cursor, bool inMemory) : cursor_(cursor), inMemory_(inMemory) {}
  ~TWorkCopyRepair() {
    if (!exchanged_) DeleteWorkFiles();
    // The work copy's unreadable index file, moved aside when the open made it anew: the table's own copy of it went
    // with the exchange, or stays in place.
    if (!work_.empty()) DeleteQuietly(EnsureFileExt(path_ + work_, kKinds[0], ".IBK"));
  }
  TWorkCopyRepair(const TWorkCopyRepair&) = delete;
  TWorkCopyRepair& operator=(const TWorkCopyRepair&) = delete;

  // Copies the files there are; the data file must be one of them.
  String Copy() {
    path_ = cursor_.Directory().GetDirectoryPath();
    work_ = cursor_.Directory().GetTempDataTableName(inMemory_);
    record_.emplace(path_ + cursor_.TableName(), inMemory_);
    record_->AddTable(path_, work_);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      TFileHandler& source = sources_[i];
      source.FileName = FileName(cursor_.TableName(), i);
      source.InMemory = inMemory_;
      source.Exclusive = true;
      if (i > 0 && !source.Exists()) continue;
      const TStorageSettings& settings = cursor_.Directory().GetSettings();
      source.OpenFileWaiting(settings.LockRetryCount, settings.LockWaitTime);
      source.CopyToFile(FileName(work_, i));
    }
    return work_;
  }

  // The repaired work files take the table's place. The table's old files take the names of a second work table
  // (older backups of the table stay as they are) and go once the exchange is done.
  void Exchange() {
    const String old = cursor_.Directory().GetTempDataTableName(inMemory_);
    TFileExchange exchange(inMemory_);
    exchange.SetKeepBackups(false);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      const String current = FileName(cursor_.TableName(), i);
      const String repaired = FileName(work_, i);
      const bool hasCurrent = Exists(current);
      const bool hasRepaired = Exists(repaired);
      if (hasCurrent && hasRepaired) {
        exchange.Add(current, FileName(old, i), repaired);
      } else if (hasRepaired) {
        exchange.AddOneSided(current, FileName(old, i), repaired);
      }
    }
    // Announced while the table's files are still held, so that an opener in between waits for the exchange.
    exchange.Prepare();
    for (TFileHandler& source : sources_) source.CloseFile();
    exchange.Exchange();
    exchanged_ = true;
  }

private:
  static constexpr std::array<const char*, 3> kKinds{".DAT", ".IDX", ".BLB"};

  // The table's file of that kind; a table name may carry the data file's extension.
  String FileName(const String& table, std::size_t kind) const {
    return EnsureFileExt(path_ + table, kKinds[0], kKinds[kind]);
  }
  bool Exists(const String& name) const {
    TFileHandler file;
    file.FileName = name;
    file.InMemory = inMemory_;
    return file.Exists();
  }
  void DeleteWorkFiles() {
    if (work_.empty()) return;
    for (std::size_t i = 0; i < kKinds.size(); ++i) DeleteQuietly(FileName(work_, i));
  }
  void DeleteQuietly(const String& name) const {
    try {
      TFileHandler file;
      file.FileName = name;
      file.InMemory = inMemory_;
      if (file.Exists()) file.DeleteFile();
    } catch (...) {
      // A work file left behind is only litter; the repair's own outcome is what counts.
    }
  }

  TDataCursor& cursor_;
  bool inMemory_;
  String path_;
  String work_;
  std::optional<TWorkFileRecord> record_;
  std::array<TFileHandler, 3> sources_;
  bool exchanged_ = false;
};

} // namespace

bool TDataCursor::RepairTable(bool verifyOnly, bool fixSignatures, bool sendProgress, bool sendLog,
                              bool forceIndexRebuild) {
  CheckNotOpen();
  CheckExclusive();
  if (!verifyOnly) CheckNotReadOnly();
  if (remote_) return remote_->RepairTable(verifyOnly, fixSignatures, sendProgress, sendLog, forceIndexRebuild);
  if (verifyOnly) return RepairFiles(true, fixSignatures, forceIndexRebuild, tableName_);
  TWorkCopyRepair work(*this, inMemory_);
  const String tableName = tableName_;
  bool result = false;
  tableName_ = work.Copy();
  try {
    result = RepairFiles(false, fixSignatures, forceIndexRebuild, tableName);
  } catch (const ENOVRIXEngineError& e) {
    const String copy = tableName_;
    tableName_ = tableName;
    RaiseAsTable(e, copy, tableName);
  } catch (...) {
    tableName_ = tableName;
    throw;
  }
  tableName_ = tableName;
  work.Exchange();
  return result;
}

bool TDataCursor::RepairFiles(bool verifyOnly, bool fixSignatures, bool forceIndexRebuild, const String& logName) {
  SetRepairMode(true);
  bool result = false;
  bool dropIndexFile = false;
  const String dataName = EnsureFileExt(Directory().GetDirectoryPath() + tableName_, ".DAT", ".DAT");
  const String started = String(verifyOnly ? "Verification of table " : "Repair of table ") + logName + " started at ";
  // Headers that do not let the files open are mended first; a verification says so and stops.
  std::vector<String> mended;
  if (const std::optional<String> finding = MendDataHeader(dataName, inMemory_, verifyOnly)) {
    if (verifyOnly) {
      DoRepairLog(started + Now());
      DoRepairLog(*finding);
      Raise(NOVRIX_HEADERCORRUPT);
    }
    mended.push_back(*finding);
  }
  if (DefinitionsCut(dataName, inMemory_)) {
    const String line = "Field definitions cut short in table header";
    DoRepairLog(started + Now());
    DoRepairLog(verifyOnly ? line : line + ", error cannot be fixed");
    Raise(NOVRIX_HEADERCORRUPT);
  }
  if (!verifyOnly && MendBlobHeader(dataName, inMemory_)) {
    mended.push_back("BLOB file header unreadable, rebuilt from the file size");
  }
  // A verification leaves the files as it found them: a BLOB file it made goes again.
  const bool blobMade = MakeMissingBlobFile(dataName, inMemory_);
  const bool dropBlobFile = verifyOnly && blobMade;
  const auto dropBlob = [&] {
    if (dropBlobFile) DeleteFileNamed(EnsureFileExt(dataName, ".DAT", ".BLB"), inMemory_);
  };
  const auto dropBlobQuietly = [&] {
    try {
      dropBlob();
    } catch (...) {
      // The verification's own failure is the one to report.
    }
  };
  try {
    replaceDamagedIndex_ = !verifyOnly;
    OpenCursor(false);
    replaceDamagedIndex_ = false;
    // The open made a missing index file anew; a verification leaves the files as it found them.
    dropIndexFile = verifyOnly && table_->IndexRecreated();
    TTableRepair repair(*this, logName, verifyOnly, fixSignatures, forceIndexRebuild, blobMade, std::move(mended));
    result = repair.Run() && !dropIndexFile;
  } catch (...) {
    replaceDamagedIndex_ = false;
    try {
      CloseCursor(true);
    } catch (...) {
      // The repair's own failure is the one to report.
    }
    SetRepairMode(false);
    dropBlobQuietly();
    throw;
  }
  String indexFileName;
  if (dropIndexFile) indexFileName = table_->IndexFile().FileName;
  try {
    CloseCursor(true);
  } catch (...) {
    SetRepairMode(false);
    dropBlobQuietly();
    throw;
  }
  SetRepairMode(false);
  if (dropIndexFile) DeleteFileNamed(indexFileName, inMemory_);
  dropBlob();
  return result;
}

} // namespace novrix
