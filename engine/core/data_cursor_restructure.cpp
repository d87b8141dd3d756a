// Restructuring a table. The new structure is verified, then the cheapest way is taken: when no field changed in
// what its stored values depend on and the table keeps its locale, encryption and BLOB block size, either only the
// descriptive parts are rewritten or the indexes are rebuilt in place from the records (the old index file backed up
// first and put back when the rebuild stops); otherwise every record is copied, its values converted, into a work
// table of the new structure beside the table, whose files then take the table's place through the file exchange.
//
// Nothing is lost before the restructure commits: the rebuild deletes the records of duplicate keys only after a
// pass that ran to its end, and the copy leaves the old table untouched until the exchange, which leaves all old
// files or all new ones.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/progress_steps.h"
#include "engine/core/table_file_exchange.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/little_endian.h"
#include "engine/support/path_utilities.h"
#include "engine/support/value_convert.h"

namespace novrix {

namespace {

constexpr std::uint8_t kNoIndex = 255;
constexpr std::size_t kValueBufferSize = 251;

struct TTableFileKind {
  const char* Extension;
  const char* Backup;
};
constexpr TTableFileKind kTableFiles[] = {{".DAT", ".DBK"}, {".IDX", ".IBK"}, {".BLB", ".BBK"}};

bool HasNoKeyFields(const TIndexDefinition& definition) {
  return std::all_of(definition.KeyFields.begin(), definition.KeyFields.end(),
                     [](std::uint16_t field) { return field == 0; });
}

std::uint16_t EffectiveBlockSize(std::uint32_t size) {
  return size == 0 ? kDefaultBlobBlockSize : static_cast<std::uint16_t>(size);
}

// The session knows the password of the new table while the restructure runs; one it did not know before is taken
// out again however the restructure ends.
class TSessionPassword {
public:
  TSessionPassword(TDataSession& session, const TDataFileLayout& data) : session_(session) {
    if (!data.Encrypted || session.CheckForPassword(data.Password)) return;
    session.AddPassword(data.Password);
    added_ = data.Password;
  }
  ~TSessionPassword() {
    if (!added_) return;
    try {
      session_.DeletePassword(*added_);
    } catch (...) {
      // The restructure's own outcome is what is reported.
    }
  }
  TSessionPassword(const TSessionPassword&) = delete;
  TSessionPassword& operator=(const TSessionPassword&) = delete;

private:
  TDataSession& session_;
  std::optional<String> added_;
};

// The answers of the data-lost callback: continue starts true; once stop-asking is set, no further call is made and
// continue keeps its last value.
class TLossReport {
public:
  explicit TLossReport(TDataCursor& cursor) : cursor_(cursor) {}
  // Whether to go on.
  bool Report(TDataLossCause cause, std::string_view context) {
    if (!stopAsking_) cursor_.DoDataLost(static_cast<std::uint8_t>(cause), context, continue_, stopAsking_);
    return continue_;
  }

private:
  TDataCursor& cursor_;
  bool continue_ = true;
  bool stopAsking_ = false;
};

} // namespace

// One restructure of an open table: the way chosen and taken. The cursor is open on the table and exclusive.
class TDataCursor::TRestructure {
public:
  TRestructure(TDataCursor& cursor, TTableStructure& structure, std::int32_t lastRecordID, bool noBackup)
      : cursor_(cursor), table_(*cursor.table_), structure_(structure), noBackup_(noBackup || cursor.inMemory_),
        // A last ID below the table's would give later appends the IDs of records that exist.
        lastRecordID_(std::max(lastRecordID, cursor.GetLastRecordID())),
        progress_(cursor.GetProgressPercent(), TPercentRounding::Truncate,
                  [&cursor](std::uint16_t percent) { cursor.DoRestructureProgress(percent); }),
        loss_(cursor) {
    const TDataFile& data = table_.DataFile();
    for (int p = 1; p <= data.GetFieldCount(); ++p) oldFields_.push_back(data.GetFieldDefinitionByPos(p));
  }

  void Run(const std::vector<String>* stopWords, const TCharSet& spaceChars, const TCharSet& includeChars) {
    const TLanguageStringList& oldWords = cursor_.GetTextStopWords();
    for (int i = 0; i < oldWords.Count(); ++i) stopWords_.push_back(oldWords.Strings(i));
    if (stopWords != nullptr) stopWords_ = *stopWords;
    spaceChars_ = spaceChars.any() ? spaceChars : cursor_.GetTextSpaceChars();
    includeChars_ = includeChars.any() ? includeChars : cursor_.GetTextIncludeChars();
    const bool paramsChanged = TextParamsChanged();
    if (MustCopy()) {
      Copy();
    } else if (MustRebuild(paramsChanged)) {
      Rebuild(paramsChanged);
    } else {
      UpdateDescriptions();
      table_.FlushBuffers(false, true, true, false, false);
    }
  }

private:
  const TDataFileLayout& NewData() const { return structure_.Layout.Data; }

  bool TextParamsChanged() const {
    TLanguageStringList words(cursor_.languageID_, cursor_.sortID_);
    words.SetSorted(true);
    for (const String& word : stopWords_) words.Add(word);
    const TLanguageStringList& old = cursor_.textStopWords_;
    if (words.Count() != old.Count()) return true;
    for (int i = 0; i < words.Count(); ++i) {
      if (old.IndexOf(words.Strings(i)) < 0) return true;
    }
    return spaceChars_ != cursor_.textSpaceChars_ || includeChars_ != cursor_.textIncludeChars_;
  }

  bool MustCopy() const {
    const TDataFile& data = table_.DataFile();
    const TDataFileLayout& next = NewData();
    if (next.Encrypted != data.GetEncrypted() || EffectiveBlockSize(next.BlobBlockSize) != data.GetBlobBlockSize() ||
        next.LanguageID != data.GetLanguageID() || next.SortID != data.GetSortID() ||
        next.Fields.size() != oldFields_.size()) {
      return true;
    }
    for (std::size_t p = 0; p < oldFields_.size(); ++p) {
      if (FieldDefinitionHasChanged(oldFields_[p], next.Fields[p])) return true;
    }
    return false;
  }

  bool MustRebuild(bool paramsChanged) const {
    const TIndexFile& index = table_.IndexFile();
    const TTableLayout& layout = structure_.Layout;
    if (layout.Secondary.size() != index.GetIndexCount() || paramsChanged) return true;
    if (!structure_.NoPrimaryIndex && !table_.HasPrimaryIndex()) return true;
    const TStructureContext context = cursor_.StructureContext();
    const auto changed = [&](std::uint8_t slot, const TIndexDefinition& after) {
      return IndexDefinitionHasChanged(context, index.GetIndexDefinition(slot), after, oldFields_, NewData().Fields);
    };
    if (table_.HasPrimaryIndex() && changed(kPrimarySlot, layout.Primary)) return true;
    for (std::size_t i = 0; i < layout.Secondary.size(); ++i) {
      if (changed(static_cast<std::uint8_t>(i + 1), layout.Secondary[i])) return true;
    }
    return changed(kTextSlot, layout.TextIndex);
  }

  // Names, descriptions, character case, expressions and subtypes of the fields, names of the indexes, and the
  // header's password, description, last record ID and user versions.
  void UpdateDescriptions() {
    TDataFile& data = table_.DataFile();
    const TTableLayout& layout = structure_.Layout;
    for (std::size_t p = 0; p < NewData().Fields.size(); ++p) {
      data.UpdateFieldDefinitionByPos(static_cast<int>(p + 1), NewData().Fields[p]);
    }
    if (table_.HasPrimaryIndex()) cursor_.UpdateIndexDefinition(kPrimarySlot, layout.Primary);
    for (std::size_t i = 0; i < layout.Secondary.size(); ++i) {
      cursor_.UpdateIndexDefinition(static_cast<std::uint8_t>(i + 1), layout.Secondary[i]);
    }
    cursor_.UpdateIndexDefinition(kTextSlot, layout.TextIndex);
    cursor_.UpdateDataHeader(NewData().Encrypted ? String(NewData().Password) : String(), NewData().Description,
                             lastRecordID_, NewData().UserMajorVersion, NewData().UserMinorVersion);
  }

  // --- Rebuilding the indexes in place ---

  void Rebuild(bool paramsChanged) {
    cursor_.InternalBackupIndex();
    try {
      DefineIndexes(paramsChanged);
      std::vector<std::uint32_t> duplicates;
      if (!FillIndexes(duplicates)) {
        RestoreIndex();
        return;
      }
      for (std::uint32_t n : duplicates) RemoveRecord(n);
      UpdateDescriptions();
      table_.FlushBuffers(false, true, true, true, false);
      cursor_.InternalRestoreIndex(true, noBackup_);
    } catch (...) {
      try {
        RestoreIndex();
      } catch (...) {
        // The first failure is the one reported.
      }
      throw;
    }
  }

  // The old index file back from its backup, and no change of this restructure left in a buffer.
  void RestoreIndex() {
    cursor_.textParamsChanged_ = false;
    table_.FreeBuffers(false, true);
    cursor_.InternalRestoreIndex(false, true);
    cursor_.RefreshAfterChange();
  }

  // Every index emptied and given its new definition.
  void DefineIndexes(bool paramsChanged) {
    TIndexFile& index = table_.IndexFile();
    const TTableLayout& layout = structure_.Layout;
    const std::uint8_t oldCount = index.GetIndexCount();
    cursor_.MarkTextIndexParamsChanged();
    cursor_.EmptyIndex();
    for (std::uint8_t slot = static_cast<std::uint8_t>(layout.Secondary.size() + 1); slot <= oldCount; ++slot) {
      TIndexDefinition cleared = index.GetIndexDefinition(slot);
      TIndexFile::ClearIndexDefinition(cleared);
      index.SetIndexDefinition(slot, cleared);
    }
    index.SetIndexCount(static_cast<std::uint8_t>(layout.Secondary.size()));
    if (structure_.NoPrimaryIndex) {
      index.SetNoPrimaryIndex(true);
    } else {
      index.SetNoPrimaryIndex(false);
      index.SetIndexDefinition(kPrimarySlot, layout.Primary);
    }
    for (std::size_t i = 0; i < layout.Secondary.size(); ++i) {
      index.SetIndexDefinition(static_cast<std::uint8_t>(i + 1), layout.Secondary[i]);
    }
    index.SetIndexDefinition(kTextSlot, layout.TextIndex);
    if (paramsChanged) cursor_.SetTextIndexParams(&stopWords_, spaceChars_, includeChars_);
  }

  // One pass over the records in file order: the keys of every index and the words of the text index. A record
  // with a key that a unique index holds already is reported and, when the answer is to go on, left for removal
  // after the pass. False when the answer was to stop.
  bool FillIndexes(std::vector<std::uint32_t>& duplicates) {
    const std::uint32_t used = cursor_.GetPhysicalRecordsUsed();
    const std::vector<std::uint8_t> slots = cursor_.IndexSlots();
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    std::uint32_t live = 0;
    for (std::uint32_t n = 1; n <= used; ++n) {
      TRecord* record = Fetch(n);
      std::vector<std::uint8_t> bytes(record->GetRecordBuffer().begin(), record->GetRecordBuffer().end());
      const bool deleted = record->GetIsDeleted();
      cursor_.PutRecord(record);
      if (!deleted) {
        const std::optional<std::uint8_t> violated = ViolatedSlot(slots, bytes, key);
        if (violated) {
          if (!loss_.Report(TDataLossCause::dlKeyViolation, cursor_.GetIndexDefinition(*violated).Name)) return false;
          duplicates.push_back(n);
        } else {
          for (std::uint8_t slot : slots) {
            cursor_.InternalSetIndexPos(slot);
            cursor_.GetKeyValues(bytes, key);
            cursor_.AddIndexKey(key.data(), n);
          }
          AddDeletedKey(bytes, n);
          cursor_.CreateTextIndexes(bytes);
          ++live;
        }
      } else {
        AddDeletedKey(bytes, n);
      }
      progress_.Progress(n, used);
    }
    table_.IndexFile().SetActualRecordCount(live);
    cursor_.InternalSetIndexPos(kNoIndex);
    progress_.Finish();
    return true;
  }

  TRecord* Fetch(std::uint32_t n) {
    TRecord* record = nullptr;
    // A read that finds the table changed has refreshed the cursor and is made again.
    if (!cursor_.GetRecord(n, true, false, 1, record) && !cursor_.GetRecord(n, true, false, 1, record)) {
      cursor_.RaiseIndex(NOVRIX_INDEXCORRUPT);
    }
    return record;
  }

  std::optional<std::uint8_t> ViolatedSlot(const std::vector<std::uint8_t>& slots, std::span<const std::uint8_t> bytes,
                                           std::vector<std::uint8_t>& key) {
    for (std::uint8_t slot : slots) {
      cursor_.InternalSetIndexPos(slot);
      cursor_.GetKeyValues(bytes, key);
      if (cursor_.CheckForKeyViolation(key.data())) return slot;
    }
    return std::nullopt;
  }

  void AddDeletedKey(std::span<const std::uint8_t> bytes, std::uint32_t n) {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    cursor_.InternalSetIndexPos(kDeletedSlot);
    cursor_.GetDeletedKeyValues(bytes, key);
    cursor_.AddIndexKey(key.data(), n);
  }

  // A record of a duplicate key, which has no keys and no words in the rebuilt indexes, leaves the table: its BLOB
  // chains are freed and its slot joins the free-record chain.
  void RemoveRecord(std::uint32_t n) {
    TRecord* record = Fetch(n);
    try {
      auto bytes = record->GetRecordBuffer();
      for (std::size_t p = 0; p < oldFields_.size(); ++p) {
        const TFieldDefinition& field = oldFields_[p];
        if (field.FieldType != kFieldTypeBlob || bytes[field.Offset] == 0) continue;
        TBlobBuffer blob(cursor_, table_.BlobFile());
        blob.FirstBlock = GetLE<std::uint32_t>(bytes, field.Offset + 1u);
        blob.BlobSignature = cursor_.GetBlobSignature(static_cast<std::uint16_t>(p + 1), bytes, true);
        if (static_cast<std::int32_t>(blob.FirstBlock) > 0) blob.Remove();
      }
      cursor_.SetNextFreeRecord(*record);
      record->SetModified();
      std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
      cursor_.PutRecord(record);
      record = nullptr;
      AddDeletedKey(copy, n);
    } catch (...) {
      if (record != nullptr) cursor_.PutRecord(record);
      throw;
    }
  }

  // --- Copying into a work table ---

  void Copy() {
    TDataDirectory& directory = cursor_.Directory();
    TSessionPassword password(directory.Session(), NewData());
    // The work table gets field numbers by position; the values move by the old numbers the caller gave.
    TTableStructure created = structure_;
    ResetFieldNumbers(created);
    const TTextIndexParams params{stopWords_, spaceChars_, includeChars_};
    TWorkFileRecord workFiles(directory.GetDirectoryPath() + cursor_.tableName_, cursor_.inMemory_);
    TDataCursor work(directory, false);
    work.SetTableName(directory.GetTempDataTableName(cursor_.inMemory_));
    workFiles.AddTable(directory.GetDirectoryPath(), work.TableName());
    work.SetExclusive(true);
    work.SetInMemory(cursor_.inMemory_);
    try {
      work.CreateTable(created, &params, true);
      work.OpenCursor(false);
      work.suppressAutoIncValues_ = true;
      work.InternalSetIndexPos(kNoIndex);
      const bool complete = CopyRecords(work);
      if (complete) work.SetNextFreeRecordID(static_cast<std::uint32_t>(lastRecordID_));
      work.suppressAutoIncValues_ = false;
      work.CloseCursor(false);
      if (!complete) {
        DeleteWorkTableQuietly(work);
        return;
      }
      Exchange(work);
      DeleteWorkJournalQuietly(work);
    } catch (...) {
      work.suppressAutoIncValues_ = false;
      DeleteWorkTableQuietly(work);
      throw;
    }
    progress_.Finish();
  }

  // False when the answer to a data loss was to stop.
  bool CopyRecords(TDataCursor& work) {
    const std::uint32_t used = cursor_.GetPhysicalRecordsUsed();
    std::vector<std::uint8_t> target(work.RecordSize(), 0);
    for (std::uint32_t n = 1; n <= used; ++n) {
      TRecord* record = Fetch(n);
      std::vector<std::uint8_t> source(record->GetRecordBuffer().begin(), record->GetRecordBuffer().end());
      const bool deleted = record->GetIsDeleted();
      cursor_.PutRecord(record);
      if (!deleted) {
        bool goOn = false;
        try {
          goOn = CopyRecord(work, source, target);
        } catch (...) {
          cursor_.FreeAllBlobs(true, false);
          work.FreeAllBlobs(true, false);
          throw;
        }
        cursor_.FreeAllBlobs(true, false);
        work.FreeAllBlobs(true, false);
        if (!goOn) return false;
      }
      progress_.Progress(n, used);
    }
    return true;
  }

  bool CopyRecord(TDataCursor& work, std::span<std::uint8_t> source, std::span<std::uint8_t> target) {
    work.InitRecord(target);
    std::uint32_t id = GetRecordID(source);
    for (std::size_t p = 0; p < oldFields_.size(); ++p) {
      const TFieldDefinition& old = oldFields_[p];
      const auto& fields = NewData().Fields;
      const auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const TFieldDefinition& f) { return f.FieldNumber == old.FieldNumber; });
      if (it == fields.end()) {
        if (!loss_.Report(TDataLossCause::dlFieldDeletion, old.FieldName)) return false;
        continue;
      }
      const auto q = static_cast<std::uint16_t>(it - fields.begin() + 1);
      std::optional<std::uint32_t> value;
      if (!CopyValue(work, static_cast<std::uint16_t>(p + 1), old, q, *it, source, target, value)) return false;
      if (value && it->IsAutoInc()) id = *value;
    }
    PutRecordID(target, id);
    try {
      work.AppendRecord(target, false);
    } catch (const ENOVRIXEngineError& error) {
      const std::uint16_t code = error.ErrorCode();
      if (code == NOVRIX_KEYVIOL) return loss_.Report(TDataLossCause::dlKeyViolation, error.IndexContext());
      if (code == NOVRIX_MINVALERR || code == NOVRIX_MAXVALERR || code == NOVRIX_REQDERR) {
        return loss_.Report(TDataLossCause::dlValidityCheckFail, error.FieldContext());
      }
      throw;
    }
    return true;
  }

  // One value of the old field at position p into the new field at position q; a refused conversion leaves the new
  // field as the new record has it. `stored` gets an auto-increment field's converted value. False to stop.
  bool CopyValue(TDataCursor& work, std::uint16_t p, const TFieldDefinition& old, std::uint16_t q,
                 const TFieldDefinition& next, std::span<std::uint8_t> source, std::span<std::uint8_t> target,
                 std::optional<std::uint32_t>& stored) {
    std::vector<std::uint8_t> buffer(ConversionBufferSize(old.PhysicalSize, next.PhysicalSize), 0);
    bool isNull = false;
    cursor_.GetPhysicalField(p, source, buffer, isNull);
    if (isNull) return true;
    const bool oldBlob = old.FieldType == kFieldTypeBlob;
    const bool newBlob = next.FieldType == kFieldTypeBlob;
    if (oldBlob && newBlob) {
      CopyBlob(work, p, q, source, target);
      return true;
    }
    if (oldBlob || newBlob ||
        !ConvertExpression(old.FieldType, old.PhysicalSize, old.PhysicalDecimals, next.FieldType, next.PhysicalSize,
                           next.PhysicalDecimals, buffer)) {
      return loss_.Report(TDataLossCause::dlFieldConversion, old.FieldName);
    }
    // A text cut to a shorter field is kept as far as it fits, once the loss is accepted.
    if (TextIsCut(old, next, source, p) && !loss_.Report(TDataLossCause::dlFieldConversion, old.FieldName)) {
      return false;
    }
    work.PutField(q, target, std::span(buffer).first(std::max<std::size_t>(next.PhysicalSize, kValueBufferSize)),
                  false, false);
    if (next.IsAutoInc()) stored = GetLE<std::uint32_t>(buffer, 0);
    return true;
  }

  // Whether the string value at position p is longer than the new string field holds.
  bool TextIsCut(const TFieldDefinition& old, const TFieldDefinition& next, std::span<std::uint8_t> source,
                 std::uint16_t p) {
    if (old.FieldType != kFieldTypeString || next.FieldType != kFieldTypeString ||
        next.PhysicalSize >= old.PhysicalSize) {
      return false;
    }
    std::vector<std::uint8_t> text(std::max<std::size_t>(old.PhysicalSize, kValueBufferSize), 0);
    bool isNull = false;
    cursor_.GetPhysicalField(p, source, text, isNull);
    const auto end = std::find(text.begin(), text.begin() + old.PhysicalSize, 0);
    return static_cast<std::size_t>(end - text.begin()) + 1u > next.PhysicalSize;
  }

  void CopyBlob(TDataCursor& work, std::uint16_t p, std::uint16_t q, std::span<std::uint8_t> source,
                std::span<std::uint8_t> target) {
    const String& name = oldFields_[p - 1u].FieldName;
    std::int32_t size = 0;
    cursor_.CheckBlobStatus(cursor_.OpenBlob(p, source, 1, true, true, size), name);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    cursor_.CheckBlobStatus(cursor_.GetBlob(p, source, 0, size, bytes, read, true), name);
    std::int32_t targetSize = 0;
    const String& targetName = NewData().Fields[q - 1u].FieldName;
    work.CheckBlobStatus(work.OpenBlob(q, target, 2, true, true, targetSize), targetName);
    work.CheckBlobStatus(work.PutBlob(q, target, 0, read, bytes, true), targetName);
  }

  // The work table's files take the table's place; the old ones become the backups or go. The table's cursor is
  // closed first, once the exchange was announced (an opener in between waits for it).
  void Exchange(TDataCursor& work) {
    const bool oldBlobs = table_.DataFile().GetBlobFieldCount() > 0;
    const bool newBlobs = std::any_of(NewData().Fields.begin(), NewData().Fields.end(),
                                      [](const TFieldDefinition& f) { return f.FieldType == kFieldTypeBlob; });
    const String path = cursor_.Directory().GetDirectoryPath();
    const String& name = cursor_.tableName_;
    // Without backups the old files go under a second work table's name, so that the backups an earlier
    // optimize or restructure left stay.
    const String old = noBackup_ ? cursor_.Directory().GetTempDataTableName(cursor_.inMemory_) : String();
    TFileExchange exchange(cursor_.inMemory_);
    for (std::size_t i = 0; i < 3; ++i) {
      const TTableFileKind& kind = kTableFiles[i];
      const String current = EnsureFileExt(path + name, kind.Extension, kind.Extension);
      const String backup = noBackup_ ? EnsureFileExt(path + old, kind.Extension, kind.Extension)
                                      : EnsureFileExt(path + name, kind.Backup, kind.Backup);
      const String replacement = EnsureFileExt(path + work.TableName(), kind.Extension, kind.Extension);
      if (i < 2 || (oldBlobs && newBlobs)) {
        exchange.Add(current, backup, replacement);
      } else if (oldBlobs || newBlobs) {
        exchange.AddOneSided(current, backup, newBlobs ? replacement : String());
      }
    }
    exchange.SetKeepBackups(!noBackup_);
    exchange.Prepare();
    cursor_.CloseCursor(true);
    exchange.Exchange();
  }

  TDataCursor& cursor_;
  TDataTable& table_;
  TTableStructure& structure_;
  bool noBackup_;
  std::int32_t lastRecordID_;
  TProgressSteps progress_;
  TLossReport loss_;
  std::vector<TFieldDefinition> oldFields_;
  std::vector<String> stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
};

void TDataCursor::RestructureTable(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajorVersion,
                                   std::uint16_t userMinorVersion, bool encrypted, std::string_view password,
                                   std::string_view description, std::uint16_t blobBlockSize,
                                   std::uint16_t fieldCount, std::span<const TFieldDefinition> fields,
                                   std::uint8_t indexCount, std::span<const TIndexDefinition> indexes,
                                   bool absentPrimaryAllowed, std::int32_t lastRecordID,
                                   const std::vector<String>* stopWords, const TCharSet& spaceChars,
                                   const TCharSet& includeChars, bool noBackup, bool progressWanted,
                                   bool dataLostWanted) {
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (fieldCount > fields.size()) Raise(NOVRIX_FLDLIMIT);
  if (indexCount > kMaxSecondaryIndexes || (indexCount > 0 && indexes.size() <= indexCount)) {
    Raise(NOVRIX_INDEXLIMIT);
  }
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  data.LanguageID = languageID;
  data.SortID = sortID;
  data.UserMajorVersion = userMajorVersion;
  data.UserMinorVersion = userMinorVersion;
  data.Encrypted = encrypted;
  data.Password = String(password);
  data.Description = String(description);
  data.BlobBlockSize = blobBlockSize;
  data.Fields.assign(fields.begin(), fields.begin() + fieldCount);
  TTableLayout& layout = structure.Layout;
  if (!indexes.empty()) layout.Primary = indexes[0];
  if (indexCount > 0) layout.Secondary.assign(indexes.begin() + 1, indexes.begin() + 1 + indexCount);
  if (indexes.size() > kTextSlot) layout.TextIndex = indexes[kTextSlot];
  structure.NoPrimaryIndex = absentPrimaryAllowed && HasNoKeyFields(layout.Primary);
  VerifyStructureInformation(structure, lastRecordID, false);
  if (structure.NoPrimaryIndex) {
    layout.Primary.KeyFields.fill(0);
    layout.Primary.KeyFieldCount = 0;
  }
  if (remote_) {
    return remote_->RestructureTable(structure, absentPrimaryAllowed, lastRecordID, stopWords, spaceChars,
                                     includeChars, noBackup, progressWanted, dataLostWanted);
  }

  restructureMode_ = true;
  try {
    OpenCursor(false);
    TRestructure(*this, structure, lastRecordID, noBackup).Run(stopWords, spaceChars, includeChars);
    CloseCursor(true);
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The restructure's own failure is the one reported.
    }
    restructureMode_ = false;
    throw;
  }
  restructureMode_ = false;
}

} // namespace novrix
