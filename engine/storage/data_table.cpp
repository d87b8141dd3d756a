// Implements the shared open table: its files' life cycle, flushing, header checks and internal locks.
#include "engine/storage/data_table.h"

#include <array>
#include <utility>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/path_utilities.h"

namespace novrix {

namespace {

constexpr std::string_view kDataExt = ".DAT";
constexpr std::string_view kIndexExt = ".IDX";
constexpr std::string_view kBlobExt = ".BLB";
constexpr std::string_view kDataBackupExt = ".DBK";
constexpr std::string_view kIndexBackupExt = ".IBK";
constexpr std::string_view kBlobBackupExt = ".BBK";

} // namespace

TDataTable::TDataTable(TDirectoryLink& directory)
    : directory_(directory), dataFile_(*this), indexFile_(*this, dataFile_), blobFile_(*this, dataFile_),
      image_(*this), locks_(*this) {}

TDataTable::~TDataTable() {
  try {
    CloseTable(true);
  } catch (...) {
    // A destructor cannot report; the files close below.
  }
  CloseFiles();
}

void TDataTable::RaiseTableError(std::uint16_t code) const {
  RaiseError(code, "", "", GetProperDataDirectoryName(), tableName_, "", "", "");
}

void TDataTable::AssignTableParams() {
  const String base = directory_.GetDirectoryPath() + tableName_;
  const std::array<std::pair<TFileHandler*, std::string_view>, 3> files = {
      std::pair<TFileHandler*, std::string_view>{&dataFile_, kDataExt}, {&indexFile_, kIndexExt}, {&blobFile_, kBlobExt}};
  for (auto [file, extension] : files) {
    file->FileName = EnsureFileExt(base, kDataExt, extension);
    file->Exclusive = exclusive_;
    file->InMemory = inMemory_;
    file->Temporary = isTemporary_;
  }
}

bool TDataTable::IsUnreadableHeader(std::uint16_t code) {
  return code == NOVRIX_READERR || code == NOVRIX_OLDVERSION || code == NOVRIX_HEADERCORRUPT ||
         code == NOVRIX_FILECORRUPT;
}

String TDataTable::IndexBackupName() const {
  return EnsureFileExt(directory_.GetDirectoryPath() + tableName_, kDataExt, kIndexBackupExt);
}

void TDataTable::OpenTable() {
  ++useCount_;
  if (isOpen_) return;
  indexRecreated_ = false;
  isOpen_ = true;
  if (remote_) return;
  AssignTableParams();
  try {
    dataFile_.OpenFile();
    try {
      indexFile_.OpenFile();
    } catch (const ENOVRIXEngineError& e) {
      if (e.ErrorCode() != NOVRIX_OSENOENT && !(replaceDamagedIndex_ && IsUnreadableHeader(e.ErrorCode()))) throw;
      if (e.ErrorCode() != NOVRIX_OSENOENT) MoveIndexToBackup();
      indexRecreated_ = true;
      indexFile_.CreateFile();
      indexFile_.WriteHeader(true);
      indexFile_.CloseFile();
      indexFile_.OpenFile();
    }
    if (HasBlobFields()) {
      blobFile_.SetBlockSize(dataFile_.GetBlobBlockSize());
      blobFile_.OpenFile();
    }
    readOnlyAttribute_ =
        dataFile_.ReadOnlyAttribute() || indexFile_.ReadOnlyAttribute() || blobFile_.ReadOnlyAttribute();
    readOnly_ = readOnly_ || readOnlyAttribute_ || dataFile_.ReadOnly() || indexFile_.ReadOnly() ||
                blobFile_.ReadOnly();
  } catch (...) {
    CloseFiles();
    DecUseCount();
    throw;
  }
}

void TDataTable::MoveIndexToBackup() {
  const String backup = IndexBackupName();
  if (GetFileList().FileExists(backup, inMemory_)) {
    const std::int32_t status = GetFileList().DeleteFile(backup, inMemory_);
    if (status < 0) RaiseError(static_cast<std::uint16_t>(-status), "", "", "", backup, "", "", "");
  }
  indexFile_.RenameFile(backup);
  indexFile_.FileName = EnsureFileExt(directory_.GetDirectoryPath() + tableName_, kDataExt, kIndexExt);
}

void TDataTable::CloseFiles() {
  image_.Abandon();
  indexFile_.CloseFile();
  blobFile_.CloseFile();
  dataFile_.CloseFile();
  indexRecreated_ = false;
  written_ = false;
  isOpen_ = false;
}

void TDataTable::CloseTable(bool dropTemporary) {
  if (!isOpen_) return;
  DecUseCount();
  if (useCount_ > 0 || TransactionInProgress) return;
  if (remote_) {
    locks_.ForgetAll();
    isOpen_ = false;
    return;
  }
  try {
    if (exclusive_ && !readOnly_) {
      if (isTemporary_ && dropTemporary) {
        FreeBuffers(true, false);
      } else {
        FlushBuffers(true, false, false, false, false);
      }
    }
  } catch (...) {
    locks_.ReleaseAll();
    CloseFiles();
    throw;
  }
  locks_.ReleaseAll();
  CloseFiles();
}

void TDataTable::CreateTable(const TTableLayout& layout) {
  ++useCount_;
  isOpen_ = true;
  AssignTableParams();
  std::vector<TFileHandler*> made;
  try {
    dataFile_.CreateDataFile(layout.Data);
    made.push_back(&dataFile_);
    indexFile_.CreateFile();
    made.push_back(&indexFile_);
    indexFile_.AddPrimaryIndex(layout.Primary);
    for (const TIndexDefinition& definition : layout.Secondary) indexFile_.AddSecondaryIndex(definition, false);
    if (layout.TextIndex.KeyFieldCount != 0) {
      TIndexDefinition text = indexFile_.GetIndexDefinition(kTextSlot);
      text.KeyFieldCount = layout.TextIndex.KeyFieldCount;
      text.KeyFields = layout.TextIndex.KeyFields;
      indexFile_.SetIndexDefinition(kTextSlot, text);
    }
    if (HasBlobFields()) {
      blobFile_.SetBlockSize(dataFile_.GetBlobBlockSize());
      blobFile_.CreateFile();
      made.push_back(&blobFile_);
    }
  } catch (...) {
    CloseFiles();
    for (TFileHandler* file : made) {
      try {
        file->DeleteFile();
      } catch (const ENOVRIXEngineError&) {
        // The first error is the one to report.
      }
    }
    DecUseCount();
    throw;
  }
}

void TDataTable::DeleteTable() {
  AssignTableParams();
  dataFile_.DeleteFile();
  indexFile_.DeleteFile();
  if (blobFile_.Exists()) blobFile_.DeleteFile();
}

void TDataTable::RenameTable(std::string_view newName, bool toBackup) {
  AssignTableParams();
  const String target = ContainsDirectory(newName) || inMemory_ ? String(newName)
                                                                  : directory_.GetDirectoryPath() + String(newName);
  struct Move {
    TFileHandler* file;
    String from;
    String to;
  };
  const std::array<std::pair<TFileHandler*, std::string_view>, 3> files = {
      std::pair<TFileHandler*, std::string_view>{&dataFile_, toBackup ? kDataBackupExt : kDataExt},
      {&indexFile_, toBackup ? kIndexBackupExt : kIndexExt},
      {&blobFile_, toBackup ? kBlobBackupExt : kBlobExt}};
  std::vector<Move> moves;
  for (auto [file, extension] : files) {
    if (!file->Exists()) continue;
    Move move{file, file->FileName, EnsureFileExt(target, kDataExt, extension)};
    // Every target is checked before the first file moves.
    if (!toBackup && GetFileList().FileExists(move.to, inMemory_)) RaiseTableError(NOVRIX_TABLEEXISTS);
    moves.push_back(std::move(move));
  }
  for (const Move& move : moves) {
    if (toBackup && GetFileList().FileExists(move.to, inMemory_)) {
      std::int32_t status = GetFileList().DeleteFile(move.to, inMemory_);
      if (status < 0) RaiseError(static_cast<std::uint16_t>(-status), "", "", "", move.to, "", "", "");
    }
  }
  std::size_t done = 0;
  try {
    for (; done < moves.size(); ++done) moves[done].file->RenameFile(moves[done].to);
  } catch (...) {
    // A table is never left split between two names.
    while (done-- > 0) {
      try {
        moves[done].file->RenameFile(moves[done].from);
      } catch (const ENOVRIXEngineError&) {
        // The first error is the one to report.
      }
    }
    throw;
  }
}

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers(true, false);
}

void TDataTable::EmptyIndex() {
  indexFile_.ClearHeader();
  indexFile_.FreePageBuffers(false);
}

void TDataTable::InternalBackupIndex() {
  FlushBuffers(false, false, false, false, false);
  indexFile_.CopyToFile(IndexBackupName());
}

void TDataTable::InternalRestoreIndex(bool keep, bool deleteBackup) {
  const String backup = IndexBackupName();
  if (!keep) {
    indexFile_.CopyFromFile(backup);
    // Pages and header held from before the restore would write the replaced index back.
    indexFile_.FreePageBuffers(false);
    indexFile_.ReadHeader();
  }
  if (deleteBackup && GetFileList().FileExists(backup, inMemory_)) {
    std::int32_t status = GetFileList().DeleteFile(backup, inMemory_);
    if (status < 0) RaiseError(static_cast<std::uint16_t>(-status), "", "", "", backup, "", "", "");
  }
}

void TDataTable::FlushBuffers(bool adjust, bool dataHeader, bool indexHeader, bool blobHeader, bool forceOSFlush) {
  if (readOnly_) return;
  if (TransactionInProgress) {
    UpdateHeaderStamps(dataHeader, indexHeader, blobHeader);
    return;
  }
  const bool osFlush = forceOSFlush || GetSettings().ForceBufferFlush;
  if (dataFile_.IsOpen()) {
    bool wrote = dataFile_.FlushRecordBuffers();
    wrote = dataFile_.WriteHeader(dataHeader) || wrote;
    wrote = dataFile_.WriteFields() || wrote;
    if (wrote && osFlush) dataFile_.Flush();
  }
  if (indexFile_.IsOpen()) {
    bool wrote = indexFile_.FlushPageBuffers(false);
    wrote = indexFile_.WriteHeader(indexHeader) || wrote;
    if (wrote && osFlush) indexFile_.Flush();
  }
  if (BlobFileOpen()) {
    bool wrote = blobFile_.FlushBlockBuffers();
    wrote = blobFile_.WriteHeader(blobHeader) || wrote;
    if (wrote && osFlush) blobFile_.Flush();
  }
  if (!adjust) return;
  if (dataFile_.IsOpen()) dataFile_.AdjustRecordBuffers();
  if (indexFile_.IsOpen()) indexFile_.AdjustPageBuffers();
  if (BlobFileOpen()) blobFile_.AdjustBlockBuffers();
}

void TDataTable::UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader) {
  if (dataHeader && dataFile_.IsOpen()) dataFile_.UpdateHeaderStamp();
  if (indexHeader && indexFile_.IsOpen()) indexFile_.UpdateHeaderStamp();
  if (blobHeader && BlobFileOpen()) blobFile_.UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool adjust, bool rereadHeaders) {
  if (dataFile_.IsOpen()) {
    dataFile_.FreeRecordBuffers();
    if (adjust) dataFile_.AdjustRecordBuffers();
    if (rereadHeaders) dataFile_.ReadHeader();
  }
  if (indexFile_.IsOpen()) {
    indexFile_.FreePageBuffers(false);
    if (adjust) indexFile_.AdjustPageBuffers();
    if (rereadHeaders) indexFile_.ReadHeader();
  }
  if (BlobFileOpen()) {
    blobFile_.FreeBlockBuffers();
    if (adjust) blobFile_.AdjustBlockBuffers();
    if (rereadHeaders) blobFile_.ReadHeader();
  }
}

void TDataTable::FlushOSBuffers() {
  if (readOnly_ || GetSettings().ForceBufferFlush) return;
  if (dataFile_.IsOpen()) dataFile_.Flush();
  if (indexFile_.IsOpen()) indexFile_.Flush();
  if (BlobFileOpen()) blobFile_.Flush();
}

void TDataTable::ClearHeaders() {
  if (dataFile_.IsOpen()) dataFile_.ClearHeader();
  if (indexFile_.IsOpen()) indexFile_.ClearHeader();
  if (BlobFileOpen()) blobFile_.ClearHeader();
}

void TDataTable::CheckHeaders() {
  dataFile_.CheckHeader();
  if (!indexRecreated_) indexFile_.CheckHeader();
  if (BlobFileOpen()) blobFile_.CheckHeader();
}

THeaderRepair TDataTable::RepairHeaders(TCursorLink& cursor, bool verifyOnly) {
  THeaderRepair result;
  result.Data = dataFile_.RepairHeader(cursor, verifyOnly);
  result.Index = indexFile_.RepairHeader(cursor, verifyOnly);
  if (BlobFileOpen()) result.Blob = blobFile_.RepairHeader(cursor, verifyOnly);
  return result;
}

void TDataTable::UpdateDataHeader(std::string_view password, std::string_view description,
                                  std::uint32_t lastRecordID, std::uint16_t userMajorVersion,
                                  std::uint16_t userMinorVersion) {
  dataFile_.UpdateHeader(password, description, lastRecordID, userMajorVersion, userMinorVersion);
}

bool TDataTable::PerformChangeDetection() {
  bool changed = false;
  if (indexFile_.CheckForChanges()) {
    indexFile_.FreePageBuffers(false);
    dataFile_.ReadHeader();
    changed = true;
  } else if (dataFile_.CheckForChanges()) {
    changed = true;
  }
  if (changed) dataFile_.FreeRecordBuffers();
  if (BlobFileOpen() && blobFile_.CheckForChanges()) {
    blobFile_.FreeBlockBuffers();
    changed = true;
  }
  return changed;
}

void TDataTable::SortRecordBuffers(const TSortRequest& request) {
  TRecordSort sort(dataFile_, request);
  const std::uint32_t count = sort.Run();
  if (request.Distinct || request.Grouping || request.MaxRecords >= 0) indexFile_.SetActualRecordCount(count);
}

} // namespace novrix
