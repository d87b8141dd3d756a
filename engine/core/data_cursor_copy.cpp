// Copying and optimizing tables: the records a cursor reaches are written one by one, BLOB values whole and record
// IDs kept, into a new table of the same structure. A copy goes to a table of any name and directory. An optimize
// writes a work table under a temporary name in the table's own directory, in the order of the chosen index, and
// puts its files in place of the old ones through the file exchange, so that the table is never lost or split.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/progress_steps.h"
#include "engine/core/table_file_exchange.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/file_handler.h"
#include "engine/support/path_utilities.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kMemoryDirectory = "Memory";
constexpr std::uint8_t kCreateRight = 4;
constexpr std::uint8_t kNoIndex = 255;
constexpr std::size_t kValueBufferSize = 251;

struct TTableFileKind {
  const char* Extension;
  const char* Backup;
};
constexpr TTableFileKind kTableFiles[] = {{".DAT", ".DBK"}, {".IDX", ".IBK"}, {".BLB", ".BBK"}};

// A directory of the session, closed again when the operation ends.
class TDirectoryUse {
public:
  TDirectoryUse(TDataSession& session, std::string_view name, std::string_view path)
      : session_(session), directory_(&session.OpenDataDirectory(name, path, false)) {}
  ~TDirectoryUse() { session_.CloseDataDirectory(directory_, false); }
  TDirectoryUse(const TDirectoryUse&) = delete;
  TDirectoryUse& operator=(const TDirectoryUse&) = delete;
  TDataDirectory& Directory() const { return *directory_; }

private:
  TDataSession& session_;
  TDataDirectory* directory_;
};

// The read lock of the source for the whole copy.
class TReadLockScope {
public:
  explicit TReadLockScope(TDataCursor& cursor) : cursor_(cursor) { cursor_.ReadLockTable(); }
  ~TReadLockScope() { cursor_.ReadUnlockTable(); }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;

private:
  TDataCursor& cursor_;
};

TIndexDefinition FreshIndex(TIndexDefinition definition) {
  definition.RootPage = 0;
  definition.NextFreePage = 0;
  definition.DataRootPage = 0;
  definition.RepairMark = 0;
  return definition;
}

// The structure and text-index parameters of the source's table with the given fields.
TTableStructure SourceStructure(TDataCursor& source, std::vector<TFieldDefinition> fields, bool copyIndexes) {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  data = source.GetTableOptions();
  data.Fields = std::move(fields);
  structure.NoPrimaryIndex = true;
  if (!copyIndexes) return structure;
  structure.NoPrimaryIndex = !source.Table()->HasPrimaryIndex();
  std::vector<TIndexDefinition> kept;
  const std::uint8_t count = source.Table()->IndexFile().GetIndexCount();
  for (std::uint8_t position = 0; position <= count; ++position) {
    const TIndexDefinition definition = source.GetIndexDefinition(position);
    if (definition.Temporary == 0) kept.push_back(FreshIndex(definition));
  }
  if (!kept.empty()) {
    structure.Layout.Primary = kept.front();
    structure.Layout.Secondary.assign(kept.begin() + 1, kept.end());
  }
  structure.Layout.TextIndex = FreshIndex(source.GetIndexDefinition(kTextSlot));
  return structure;
}

TTextIndexParams SourceTextParams(TDataCursor& source) {
  TTextIndexParams params;
  const TLanguageStringList& words = source.GetTextStopWords();
  std::vector<String> list;
  for (int i = 0; i < words.Count(); ++i) list.push_back(words.Strings(i));
  params.StopWords = std::move(list);
  params.SpaceChars = source.GetTextSpaceChars();
  params.IncludeChars = source.GetTextIncludeChars();
  return params;
}

// Creates the destination table and writes into it every record the source reaches from its first position on,
// reporting progress against the source's record count.
class TRecordTransfer {
public:
  TRecordTransfer(TDataCursor& source, TDataCursor& destination) : source_(source), destination_(destination) {}

  // The destination is open and keeps the record IDs it is given.
  void Run(TProgressSteps& progress) {
    destination_.InternalSetIndexPos(kNoIndex);
    std::vector<std::uint8_t> record(source_.RecordSize(), 0);
    std::vector<std::uint8_t> target(destination_.RecordSize(), 0);
    const std::int32_t total = source_.GetRecordCount();
    std::uint64_t done = 0;
    source_.SetToBegin();
    while (source_.GetNextRecord(record) == 0) {
      Transfer(record, target);
      progress.Progress(++done, static_cast<std::uint64_t>(total > 0 ? total : 0));
    }
    destination_.SetNextFreeRecordID(static_cast<std::uint32_t>(source_.GetLastRecordID()));
    progress.Finish();
  }

private:
  void Transfer(std::span<std::uint8_t> record, std::span<std::uint8_t> target) {
    destination_.InitRecord(target);
    try {
      for (std::uint16_t n = 1; n <= destination_.FieldCount(); ++n) TransferField(n, record, target);
      TDataCursor::PutRecordID(target, TDataCursor::GetRecordID(record));
      destination_.AppendRecord(target, false);
    } catch (...) {
      source_.FreeAllBlobs(true, false);
      throw;
    }
    source_.FreeAllBlobs(true, false);
  }

  void TransferField(std::uint16_t n, std::span<std::uint8_t> record, std::span<std::uint8_t> target) {
    std::array<std::uint8_t, kValueBufferSize> value{};
    bool isNull = false;
    source_.GetField(n, record, value, isNull);
    if (isNull) return;
    if (source_.FieldDefinition(n).FieldType != kFieldTypeBlob) {
      destination_.PutField(n, target, value, false, false);
      return;
    }
    std::int32_t size = 0;
    source_.CheckBlobStatus(source_.OpenBlob(n, record, 1, false, true, size), source_.FieldDefinition(n).FieldName);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    source_.CheckBlobStatus(source_.GetBlob(n, record, 0, size, bytes, read, false), source_.FieldDefinition(n).FieldName);
    std::int32_t targetSize = 0;
    const String& name = destination_.FieldDefinition(n).FieldName;
    destination_.CheckBlobStatus(destination_.OpenBlob(n, target, 2, false, true, targetSize), name);
    destination_.CheckBlobStatus(destination_.PutBlob(n, target, 0, read, bytes, false), name);
  }

  TDataCursor& source_;
  TDataCursor& destination_;
};

} // namespace

void TDataCursor::CopyTable(std::string_view database, std::string_view tableName, bool copyIndexes,
                            bool sendProgress) {
  OpenTable(); // 0x2205 while closed
  if (remote_) return remote_->CopyTable(database, tableName, copyIndexes, sendProgress);
  TReadLockScope lock(*this);
  TDataSession& session = Directory().Session();
  const bool toMemory = qv::AnsiSameText(qv::Trim(database), kMemoryDirectory);
  std::unique_ptr<TDirectoryUse> target;
  if (toMemory) {
    String processID;
    session.DoGetProcessID(processID);
    target = std::make_unique<TDirectoryUse>(session, kMemoryDirectory, processID);
  } else if (session.ServerSide()) {
    const String name = database.empty() ? Directory().Name() : String(database);
    String path;
    session.DoGetPath(name, path);
    target = std::make_unique<TDirectoryUse>(session, name, path);
    session.DoCheckRights(target->Directory(), kCreateRight);
  } else {
    target = std::make_unique<TDirectoryUse>(session, "", database.empty() ? Directory().GetDirectoryPath()
                                                                             : String(database));
  }

  std::vector<TFieldDefinition> fields;
  for (std::uint16_t n = 1; n <= fieldCount_; ++n) {
    TFieldDefinition field = FieldDefinition(n);
    if (field.Hidden) continue;
    field.Computed = false;
    field.MemorySlot = {};
    fields.push_back(std::move(field));
  }
  TTableStructure structure = SourceStructure(*this, std::move(fields), copyIndexes);
  // The copied columns are the new table's fields 1 to n, whatever numbers the cursor's field list gave them.
  ResetFieldNumbers(structure);
  const TTextIndexParams params = SourceTextParams(*this);

  TDataCursor destination(target->Directory(), false);
  destination.SetTableName(tableName);
  destination.SetExclusive(true);
  destination.SetInMemory(toMemory);
  destination.CreateTable(structure, &params, true);
  TProgressSteps progress(GetProgressPercent(), TPercentRounding::HalfEven,
                          [this](std::uint16_t percent) { DoCopyProgress(percent); });
  TransferRecordsTo(destination, progress);
}

void TDataCursor::TransferRecordsTo(TDataCursor& destination, TProgressSteps& progress) {
  destination.OpenCursor(false);
  // Every table keeps its record IDs here, not only one with an auto-increment field: the IDs are the keys of
  // "Sys Deleted" and what bookmarks and callers hold.
  destination.suppressAutoIncValues_ = true;
  try {
    TRecordTransfer(*this, destination).Run(progress);
  } catch (...) {
    destination.suppressAutoIncValues_ = false;
    destination.CloseCursor(false);
    throw;
  }
  destination.suppressAutoIncValues_ = false;
  destination.CloseCursor(false);
}

void TDataCursor::CopyRecordsTo(TDataCursor& destination) {
  TReadLockScope lock(*this);
  TProgressSteps progress(GetProgressPercent(), TPercentRounding::HalfEven, [](std::uint16_t) {});
  TRecordTransfer(*this, destination).Run(progress);
}

void TDataCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool sendProgress) {
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (remote_) return remote_->OptimizeTable(indexName, noBackup, sendProgress);
  OpenCursor(false);
  try {
    SetIndexName(indexName);
    std::vector<TFieldDefinition> fields;
    for (std::uint16_t n = 1; n <= GetPhysicalFieldCount(); ++n) fields.push_back(GetPhysicalFieldDefinition(n));
    TTableStructure structure = SourceStructure(*this, std::move(fields), true);
    const TTextIndexParams params = SourceTextParams(*this);

    const String path = Directory().GetDirectoryPath();
    TWorkFileRecord workFiles(path + tableName_, inMemory_);
    TDataCursor work(Directory(), false);
    work.SetTableName(Directory().GetTempDataTableName(inMemory_));
    workFiles.AddTable(path, work.TableName());
    work.SetExclusive(true);
    work.SetInMemory(inMemory_);
    TProgressSteps progress(GetProgressPercent(), TPercentRounding::HalfEven,
                            [this](std::uint16_t percent) { DoOptimizeProgress(percent); });
    try {
      work.CreateTable(structure, &params, true);
      TransferRecordsTo(work, progress);
      const std::size_t fileCount = GetBlobFieldCount() > 0 ? 3 : 2;
      // Without backups the old files go under a second work table's name, so that the backups an earlier
      // optimize or restructure left stay.
      const String old = noBackup ? Directory().GetTempDataTableName(inMemory_) : String();
      TFileExchange exchange(inMemory_);
      for (std::size_t i = 0; i < fileCount; ++i) {
        const TTableFileKind& kind = kTableFiles[i];
        exchange.Add(EnsureFileExt(path + tableName_, kind.Extension, kind.Extension),
                     noBackup ? EnsureFileExt(path + old, kind.Extension, kind.Extension)
                              : EnsureFileExt(path + tableName_, kind.Backup, kind.Backup),
                     EnsureFileExt(path + work.TableName(), kind.Extension, kind.Extension));
      }
      exchange.SetKeepBackups(!noBackup);
      // The exchange is announced before the table is let go: an opener in between waits for it.
      exchange.Prepare();
      CloseCursor(true);
      exchange.Exchange();
      DeleteWorkJournalQuietly(work);
    } catch (...) {
      DeleteWorkTableQuietly(work);
      throw;
    }
  } catch (...) {
    CloseCursor(true);
    throw;
  }
}

TDataFileLayout TDataCursor::GetTableOptions() {
  TDataFileLayout data;
  data.LanguageID = GetLanguageID();
  data.SortID = GetSortID();
  data.UserMajorVersion = GetUserMajorVersion();
  data.UserMinorVersion = GetUserMinorVersion();
  data.Encrypted = GetEncrypted();
  data.Password = GetPassword();
  data.Description = GetDescription();
  data.BlobBlockSize = GetBlobBlockSize();
  return data;
}

} // namespace novrix
