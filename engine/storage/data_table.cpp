// Implements the shared open table: its files' life cycle, flushing, header checks and internal locks.
#include "engine/storage/data_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/errors/last_error.h"
#include "engine/storage/blob_cache.h"
#include "engine/storage/dropped_change.h"
#include "engine/storage/file_locks.h"
#include "engine/storage/index_page_cache.h"
#include "engine/storage/record_cache.h"
#include "engine/support/path_utilities.h"

namespace novrix {

namespace {

constexpr std::string_view kDataExt = ".DAT";
constexpr std::string_view kIndexExt = ".IDX";
constexpr std::string_view kBlobExt = ".BLB";
constexpr std::string_view kDataBackupExt = ".DBK";
constexpr std::string_view kIndexBackupExt = ".IBK";
constexpr std::string_view kBlobBackupExt = ".BBK";
constexpr std::string_view kJournalExt = ".JNL";

// Gives back a region taken through a handler at the end of a scope.
class TRegionHold {
public:
  TRegionHold(TFileHandler& file, std::uint64_t offset, std::uint64_t length)
      : file_(file), offset_(offset), length_(length) {}
  ~TRegionHold() { file_.LockRegion(offset_, length_, false); }
  TRegionHold(const TRegionHold&) = delete;
  TRegionHold& operator=(const TRegionHold&) = delete;

private:
  TFileHandler& file_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

constexpr std::uint64_t kWriteRegionStart = 0xFFFEFFFF;
// A transaction's gathered writes keep in memory up to this part of the cache budget (2 MiB of the default): what
// goes beyond waits in the spill file, in the system's file cache, instead of beside the table caches' own share.
constexpr std::size_t kSpillShare = 16;
// The parts of an entry written in place that a table keeps between flushes.
constexpr std::size_t kEntryPartsKept = 1024;
// Tries at making and opening a journal that other processes' closes keep deleting.
constexpr int kJournalOpenTries = 3;
constexpr std::uint64_t kWriteRegionLength = 65536;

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
    if (!inMemory_) RecoverBeforeOpen();
    dataFile_.OpenFile();
    try {
      indexFile_.OpenFile();
    } catch (const ENOVRIXEngineError& e) {
      if (e.ErrorCode() != NOVRIX_OSENOENT && !(replaceDamagedIndex_ && IsUnreadableHeader(e.ErrorCode()))) throw;
      // Met between two renames of a maintenance's exchange: the index comes back with it, so it is not made anew
      // (the opener tries again). The exchange is looked for first, so an index it put in place meanwhile is seen.
      if (e.ErrorCode() == NOVRIX_OSENOENT &&
          (directory_.FileExchangePending(tableName_) || indexFile_.Exists())) {
        throw;
      }
      if (e.ErrorCode() != NOVRIX_OSENOENT) MoveIndexToBackup();
      indexRecreated_ = true;
      indexFile_.CreateFile();
      indexFile_.WriteHeader(true);
      indexFile_.CloseFile();
      indexFile_.OpenFile();
    }
    // A BLOB field count the definitions contradict is a damaged header, not a missing or surplus BLOB file (a
    // repair mends the count before it opens the files).
    if (dataFile_.GetBlobFieldCount() != BlobFieldsDefined()) RaiseTableError(NOVRIX_HEADERCORRUPT);
    if (HasBlobFields()) {
      blobFile_.SetBlockSize(dataFile_.GetBlobBlockSize());
      blobFile_.OpenFile();
    }
    NOVRIX_CHECK(blobFile_.IsOpen() == HasBlobFields());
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

std::size_t TDataTable::BlobFieldsDefined() const {
  std::size_t blobs = 0;
  for (int position = 1; position <= dataFile_.GetFieldCount(); ++position) {
    if (dataFile_.GetFieldDefinitionByPos(position).FieldType == kFieldTypeBlob) ++blobs;
  }
  return blobs;
}

bool TDataTable::FilesStillNamed() {
  if (remote_ || inMemory_) return true;
  for (TFileHandler* file : std::array<TFileHandler*, 3>{&dataFile_, &indexFile_, &blobFile_}) {
    if (file->IsOpen() && file->GetLinkedSize() < 0) return false;
  }
  return true;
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
  closedCounters_ += GetCacheCounters();
  StopGathering();
  gathered_.Clear();
  writeScope_ = false;
  journalLinked_ = false;
  known_.Forget();
  journal_.CloseFile();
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
    if (!TransactionInProgress) SettleGathered(GetSettings().ForceBufferFlush);
  } catch (...) {
    locks_.ReleaseAll();
    CloseFiles();
    throw;
  }
  locks_.ReleaseAll();
  RemoveEmptyJournal();
  CloseFiles();
}

void TDataTable::CreateTable(const TTableLayout& layout) {
  UnkeyedRecordsFrom = 0;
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
    NOVRIX_CHECK(blobFile_.IsOpen() == HasBlobFields());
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
  journal_.CloseFile();
  journal_.FileName = JournalName();
  journal_.InMemory = inMemory_;
  if (journal_.Exists()) journal_.DeleteFile();
  // The deletions are on the disk once the delete returns; a temporary table's need not be.
  if (!isTemporary_) dataFile_.FlushFolder();
}

void TDataTable::RenameTable(std::string_view newName, bool toBackup) {
  AssignTableParams();
  // A journal is empty whenever the files may be moved: it stays behind with the old name no more.
  journal_.CloseFile();
  journal_.FileName = JournalName();
  journal_.InMemory = inMemory_;
  if (!inMemory_ && journal_.Exists() && journal_.GetSize() == 0) journal_.DeleteFile();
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
    // The new names are on the disk once the rename returns; a table moved to another folder has its old folder
    // synced as well.
    if (!moves.empty()) {
      moves.front().file->FlushFolder();
      if (ContainsDirectory(newName)) TFileHandler::FlushFolderOf(moves.front().from, inMemory_);
    }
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
  UnkeyedRecordsFrom = 0;
  ClearHeaders();
  FreeBuffers(true, false);
}

void TDataTable::EmptyIndex() {
  UnkeyedRecordsFrom = 0;
  indexFile_.ClearHeader();
  indexFile_.FreePageBuffers(false);
}

void TDataTable::InternalBackupIndex() {
  FlushBuffers(false, false, false, false, false);
  SettleGathered(GetSettings().ForceBufferFlush);
  indexFile_.CopyToFile(IndexBackupName());
}

void TDataTable::InternalRestoreIndex(bool keep, bool deleteBackup) {
  const String backup = IndexBackupName();
  if (!keep) {
    SettleGathered(GetSettings().ForceBufferFlush);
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
  StartGathering();
  try {
    WriteCachedChanges(dataHeader, indexHeader, blobHeader, osFlush);
  } catch (...) {
    if (!writeScope_) StopGathering();
    throw;
  }
  SettleGathered(osFlush);
  if (adjust) AdjustBuffers();
}

void TDataTable::AdjustBuffers() {
  if (dataFile_.IsOpen()) dataFile_.AdjustRecordBuffers();
  if (indexFile_.IsOpen()) indexFile_.AdjustPageBuffers();
  if (BlobFileOpen()) blobFile_.AdjustBlockBuffers();
}

void TDataTable::GatherChanges() {
  StartGathering();
  WriteCachedChanges(false, false, false, false);
}

void TDataTable::WriteCachedChanges(bool dataHeader, bool indexHeader, bool blobHeader, bool forceOSFlush) {
  // Inside the journal's gathering nothing reaches the disk here: the settling syncs what it writes.
  const bool osFlush = forceOSFlush && !gathering_;
  // The data stamp moves whenever another stamp does: one look at it tells a reader whether the table changed.
  dataHeader = dataHeader || (indexFile_.IsOpen() && (indexHeader || indexFile_.HeaderChanged())) ||
               (BlobFileOpen() && (blobHeader || blobFile_.HeaderChanged()));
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
}

void TDataTable::UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader) {
  if ((dataHeader || indexHeader || blobHeader) && dataFile_.IsOpen()) dataFile_.UpdateHeaderStamp();
  if (indexHeader && indexFile_.IsOpen()) indexFile_.UpdateHeaderStamp();
  if (blobHeader && BlobFileOpen()) blobFile_.UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool adjust, bool rereadHeaders) {
  // Rereading the headers takes the files as they are: writes gathered before go with the caches.
  if (rereadHeaders) {
    gathered_.Clear();
    known_.Forget();
  }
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
  if ((locks_.WriteLocked() || exclusive_) && !readOnly_ && JournalPending()) {
    known_.Forget();
    if (RecoverJournal(journal_, JournalFiles(), directory_.GetDirectoryPath(), GetSettings()) ==
        TJournalRecovery::Dropped) {
      CutUnindexedRecords(dataFile_, indexFile_);
    }
    FreeBuffers(false, true);
    return true;
  }
  bool changed = false;
  if (indexFile_.CheckForChanges()) {
    indexFile_.FreePageBuffers(false);
    dataFile_.CheckForChanges(true);
    changed = true;
  } else if (dataFile_.CheckForChanges()) {
    changed = true;
  }
  if (changed) dataFile_.FreeRecordBuffers();
  if (BlobFileOpen() && blobFile_.CheckForChanges()) {
    blobFile_.FreeBlockBuffers();
    changed = true;
  }
  // Another writer was at the files: what this table wrote there last may be gone, and what it wrote may not be on
  // the disk yet.
  if (changed) {
    known_.Forget();
    for (TFileHandler* file : std::array<TFileHandler*, 3>{&dataFile_, &indexFile_, &blobFile_}) file->MarkUnsynced();
  }
  return changed;
}

// --- The journal --------------------------------------------------------------------------------------------------

String TDataTable::JournalName() const {
  return EnsureFileExt(directory_.GetDirectoryPath() + tableName_, kDataExt, kJournalExt);
}

bool TDataTable::Journaled() const {
  return isOpen_ && !remote_ && !inMemory_ && !readOnly_ && GetSettings().WriteJournal;
}

std::array<TFileHandler*, 3> TDataTable::JournalFiles() {
  return {&dataFile_, &indexFile_, BlobFileOpen() ? &blobFile_ : nullptr};
}

void TDataTable::StartGathering() {
  if (gathering_ || !Journaled()) return;
  gathering_ = true;
  // A transaction's writes wait in memory until its commit: beyond a share of the budget they wait in a spill file.
  const TStorageSettings& settings = GetSettings();
  // Index pages go in one piece each, so that a page flushed again takes the place of its earlier image.
  gathered_.SetSpill(settings.PrivateDir, TransactionInProgress ? settings.CacheMemoryBudget / kSpillShare : 0,
                     {0, kIndexPageSize, 0});
  dataFile_.SetCapture(&gathered_, kJournalDataFile);
  indexFile_.SetCapture(&gathered_, kJournalIndexFile);
  blobFile_.SetCapture(&gathered_, kJournalBlobFile);
}

void TDataTable::StopGathering() {
  gathering_ = false;
  dataFile_.SetCapture(nullptr, 0);
  indexFile_.SetCapture(nullptr, 0);
  blobFile_.SetCapture(nullptr, 0);
}

bool TDataTable::OpenIfPresent(TFileHandler& file) const {
  if (!file.Exists()) return false;
  try {
    // Another's exclusive hold of a journal is short (a maintenance that finds the table busy lets it go): waited
    // for as the internal locks are.
    file.OpenFileWaiting(GetSettings().LockRetryCount, GetSettings().LockWaitTime);
  } catch (const ENOVRIXEngineError& e) {
    if (e.ErrorCode() != NOVRIX_OSENOENT) throw;
    return false;
  }
  return true;
}

void TDataTable::OpenJournal(bool create) {
  // A journal that another process's close deleted meanwhile is let go for the file the name leads to now.
  if (journal_.IsOpen() && (journalLinked_ || journal_.GetLinkedSize() >= 0)) return;
  journal_.CloseFile();
  journal_.FileName = JournalName();
  journal_.InMemory = false;
  journal_.Exclusive = exclusive_;
  // An empty journal goes with another process's close at any moment, also between its creation here and the open.
  // The last try opens without making the file, so that a journal that keeps going raises its error and one that
  // another process made meanwhile is kept as it is.
  for (int tries = 1; !OpenIfPresent(journal_); ++tries) {
    if (!create) return;
    if (tries == kJournalOpenTries) {
      journal_.OpenFile();
      return;
    }
    journal_.CreateFile();
    journal_.CloseFile();
  }
}

void TDataTable::SettleGathered(bool durable) {
  const bool resume = writeScope_ && gathering_;
  StopGathering();
  if (durable && !readOnly_) SyncUnsyncedFiles();
  // The capture is read in place and then cleared, so that its buffers serve the next flush.
  try {
    if (gathered_.SeveralRegions()) {
      WriteGatheredEntry(0, {}, durable);
      ApplyGatheredWrites(durable);
      EmptyJournal();
    } else {
      ApplyGatheredWrites(durable);
    }
  } catch (...) {
    gathered_.Clear();
    if (resume) StartGathering();
    throw;
  }
  if (resume) StartGathering();
}

void TDataTable::SyncUnsyncedFiles() {
  // An in-memory table has no disk to wait for.
  if (inMemory_) return;
  const std::array<TFileHandler*, 3> files = {&dataFile_, &indexFile_, &blobFile_};
  if (std::none_of(files.begin(), files.end(), [](const TFileHandler* file) { return file->Unsynced(); })) return;
  // The journal's last emptying goes first: a stale entry under it, replayed over the earlier writes once they are
  // on the disk, would set their regions back.
  if (journal_.Unsynced()) journal_.Flush();
  for (TFileHandler* file : files) {
    if (file->Unsynced()) file->Flush();
  }
}

void TDataTable::WriteGatheredEntry(std::uint64_t transactionId, std::span<const std::string> participants,
                                    bool durable) {
  OpenJournal(true);
  if (!gathered_.Spilled() && gathered_.HeldBytes() <= kJournalMemoryKept) {
    // No block for the entry: its writes go from where the capture holds them, so that a table's first flush
    // (each statement's table opened anew) makes no block of the entry's size in pages the heap has not used yet.
    WriteJournalEntryInPlace(journal_, transactionId, participants, gathered_.Writes(), KnownImages(), entryParts_);
    // Parts of an entry of many small ranges are not kept.
    if (entryParts_.Spans.capacity() > kEntryPartsKept) entryParts_ = TJournalEntryParts();
    if (durable) SyncJournalEntry();
    return;
  }
  if (!gathered_.Spilled()) {
    // A larger entry is built whole, as it always was: without that block of megabytes freed the C library keeps
    // its threshold for mapping blocks apart low, and trims its heap where other workloads then find fresh pages.
    EncodeJournalEntry(transactionId, participants, gathered_.Writes(), entryBytes_, KnownImages());
    WriteEntryBytes(durable);
    return;
  }
  try {
    WriteSpilledJournalEntry(journal_, transactionId, participants, gathered_, entryBytes_);
    if (durable) SyncJournalEntry();
  } catch (...) {
    entryBytes_ = std::vector<std::byte>();
    throw;
  }
  if (entryBytes_.capacity() > kJournalMemoryKept) entryBytes_ = std::vector<std::byte>();
}

void TDataTable::WriteEntryBytes(bool durable) {
  WriteEntryMagicLast(journal_, entryBytes_);
  if (durable) SyncJournalEntry();
  if (entryBytes_.capacity() > kJournalMemoryKept) entryBytes_ = std::vector<std::byte>();
}

void TDataTable::ApplyGatheredWrites(bool durable) {
  if (gathered_.Empty()) return;
  // The writes go to the files themselves: under the write lock the gathering would take them back into memory.
  const bool resume = gathering_;
  StopGathering();
  KnownImages();
  try {
    ApplyCapturedWrites(gathered_, JournalFiles(), durable);
  } catch (...) {
    known_.Forget();
    gathered_.Clear();
    if (resume) StartGathering();
    throw;
  }
  known_.Remember(gathered_.WritesToClear());
  knownGenerations_ = FileGenerations();
  gathered_.Clear();
  if (resume) StartGathering();
}

std::array<std::uint64_t, 3> TDataTable::FileGenerations() const {
  return {dataFile_.Generation(), indexFile_.Generation(), blobFile_.Generation()};
}

const TWrittenImages* TDataTable::KnownImages() {
  // A write this table did not carry out through its settling, or a file opened anew, may have changed anything.
  if (FileGenerations() != knownGenerations_) {
    known_.Forget();
    knownGenerations_ = FileGenerations();
  }
  return &known_;
}

void TDataTable::EmptyJournal() { MarkJournalEmpty(journal_, false); }

void TDataTable::SyncJournalEntry() {
  try {
    journal_.Flush();
  } catch (...) {
    // The flush raises and goes back; an entry whose bytes reached the disk whole all the same would be replayed by
    // the next open as a change that was made.
    try {
      EmptyJournal();
    } catch (...) {
      // The sync's error is the one reported.
    }
    throw;
  }
}

bool TDataTable::JournalPending() {
  if (inMemory_ || remote_) return false;
  if (!journal_.IsOpen() || journal_.GetLinkedSize() < 0) {
    // A journal comes only with an entry of the folder: none appeared while the folder keeps its stamp.
    if (journalAbsent_ && qv::OSKeepsStamp(*journalAbsent_)) return false;
    // The stamp is taken before the look, so a journal created after the look moves the folder's times.
    std::optional<qv::TOSStamp> folder = qv::OSSettledFolderStamp(directory_.GetDirectoryPath());
    OpenJournal(false);
    if (!journal_.IsOpen() || journal_.GetLinkedSize() < 0) {
      journalAbsent_ = std::move(folder);
      return false;
    }
  }
  journalAbsent_.reset();
  // Under the write lock nobody deletes the journal until it is given back: the next entry needs no look.
  journalLinked_ = locks_.WriteLocked() || exclusive_;
  return JournalStartsEntry(journal_);
}

void TDataTable::RemoveEmptyJournal() {
  if (!journal_.IsOpen()) return;
  journal_.CloseFile();
  if (readOnly_) return;
  TFileHandler sole;
  sole.FileName = JournalName();
  sole.Exclusive = true;
  try {
    // The write lock keeps every writer and reader of this table away; the journal opened exclusively proves
    // that no other process or table object holds it open, so none can be writing an entry into it.
    std::optional<TRegionHold> dataHold, indexHold, blobHold;
    if (!exclusive_ && !readOnlyAttribute_) {
      if (!dataFile_.LockRegion(kDataWriteByte, 1, true)) return;
      dataHold.emplace(dataFile_, kDataWriteByte, 1);
      if (!indexFile_.LockRegion(kWriteRegionStart, kWriteRegionLength, true)) return;
      indexHold.emplace(indexFile_, kWriteRegionStart, kWriteRegionLength);
      if (BlobFileOpen()) {
        if (!blobFile_.LockRegion(kWriteRegionStart, kWriteRegionLength, true)) return;
        blobHold.emplace(blobFile_, kWriteRegionStart, kWriteRegionLength);
      }
    }
    sole.OpenFile();
    const std::int64_t size = sole.GetLinkedSize();
    const bool empty = size == 0 || (size > 0 && !JournalStartsEntry(sole));
    sole.CloseFile();
    if (empty) sole.DeleteFile();
  } catch (const ENOVRIXEngineError&) {
    // Still in use, or gone already: an empty journal left behind is harmless.
  }
}

void TDataTable::RecoverPendingJournal() {
  if (readOnly_) RaiseTableError(NOVRIX_NEEDSRECOVERY);
  locks_.WriteLockTable(true);
  locks_.WriteUnlockTable();
}

bool TDataTable::WriteLockTable(bool forCommit) {
  const bool changed = locks_.WriteLockTable(forCommit);
  writeScope_ = true;
  StartGathering();
  return changed;
}

void TDataTable::WriteUnlockTable() {
  writeScope_ = false;
  journalLinked_ = false;
  // Inside a transaction the gathering goes on until the commit settles it (or the rollback drops it).
  try {
    if (!TransactionInProgress) SettleGathered(GetSettings().ForceBufferFlush);
  } catch (...) {
    StopGathering();
    locks_.WriteUnlockTable();
    throw;
  }
  if (!TransactionInProgress) StopGathering();
  locks_.WriteUnlockTable();
}

void TDataTable::RecoverBeforeOpen() {
  journal_.FileName = JournalName();
  journal_.InMemory = false;
  journal_.Exclusive = exclusive_;
  if (!OpenIfPresent(journal_)) return;
  if (!JournalStartsEntry(journal_)) return;
  TFileHandler data;
  TFileHandler index;
  TFileHandler blob;
  for (auto [own, file] : {std::pair<TFileHandler*, TFileHandler*>{&data, &dataFile_}, {&index, &indexFile_},
                           {&blob, &blobFile_}}) {
    own->FileName = file->FileName;
    own->Exclusive = exclusive_;
  }
  data.OpenFile();
  index.OpenFile();
  if (blob.Exists()) blob.OpenFile();
  const bool readOnly = readOnly_ || journal_.ReadOnly() || data.ReadOnly() || index.ReadOnly() ||
                        (blob.IsOpen() && blob.ReadOnly());
  const bool takesLocks = !exclusive_ && !data.ReadOnlyAttribute() && !index.ReadOnlyAttribute();
  const TStorageSettings& settings = GetSettings();
  if (readOnly) {
    // Under a read byte no live writer is between its journal and its files.
    bool pending = true;
    if (takesLocks) {
      std::uint16_t byte = 0;
      TFileAccessLocks locks(index);
      if (!locks.ReadLock(settings, byte)) RaiseTableError(NOVRIX_LOCKTIMEOUT);
      pending = JournalStartsEntry(journal_);
      locks.ReadUnLock(byte);
    }
    if (pending) RaiseTableError(NOVRIX_NEEDSRECOVERY);
    return;
  }
  std::optional<TRegionHold> dataHold, indexHold, blobHold;
  if (takesLocks) {
    if (!RetryInternalLock(settings, [&] { return data.LockRegion(kDataWriteByte, 1, true); })) {
      RaiseTableError(NOVRIX_LOCKTIMEOUT);
    }
    dataHold.emplace(data, kDataWriteByte, 1);
    if (!TFileAccessLocks(index).WriteLock(settings)) RaiseTableError(NOVRIX_LOCKTIMEOUT);
    indexHold.emplace(index, kWriteRegionStart, kWriteRegionLength);
    if (blob.IsOpen()) {
      if (!TFileAccessLocks(blob).WriteLock(settings)) RaiseTableError(NOVRIX_LOCKTIMEOUT);
      blobHold.emplace(blob, kWriteRegionStart, kWriteRegionLength);
    }
  }
  if (RecoverJournal(journal_, {&data, &index, blob.IsOpen() ? &blob : nullptr}, directory_.GetDirectoryPath(),
                     settings) == TJournalRecovery::Dropped) {
    CutUnindexedRecords(data, index);
  }
}

void TDataTable::SortRecordBuffers(const TSortRequest& request) {
  TRecordSort sort(dataFile_, request);
  const std::uint32_t count = sort.Run();
  if (request.Distinct || request.Grouping || request.MaxRecords >= 0) indexFile_.SetActualRecordCount(count);
}

std::uint32_t TDataTable::GetDataRecordCacheHits() { return dataFile_.Cache().Hits(); }
std::uint32_t TDataTable::GetDataRecordCacheMisses() { return dataFile_.Cache().Misses(); }
std::uint32_t TDataTable::GetDataRecordReads() { return dataFile_.Cache().Reads(); }
std::uint32_t TDataTable::GetDataRecordWrites() { return dataFile_.Cache().Writes(); }
std::uint32_t TDataTable::GetIndexPageCacheHits() { return indexFile_.Cache().Hits(); }
std::uint32_t TDataTable::GetIndexPageCacheMisses() { return indexFile_.Cache().Misses(); }
std::uint32_t TDataTable::GetIndexPageReads() { return indexFile_.Cache().Reads(); }
std::uint32_t TDataTable::GetIndexPageWrites() { return indexFile_.Cache().Writes(); }
std::uint32_t TDataTable::GetBlobBlockCacheHits() { return blobFile_.Cache().Hits(); }
std::uint32_t TDataTable::GetBlobBlockCacheMisses() { return blobFile_.Cache().Misses(); }
std::uint32_t TDataTable::GetBlobBlockReads() { return blobFile_.Cache().Reads(); }
std::uint32_t TDataTable::GetBlobBlockWrites() { return blobFile_.Cache().Writes(); }

TCacheCounters TDataTable::GetCacheCounters() {
  const TRecordCache& records = dataFile_.Cache();
  const TIndexPageCache& pages = indexFile_.Cache();
  const TBlobCache& blocks = blobFile_.Cache();
  return {records.Hits(), records.Misses(), records.Reads(), records.Writes(),
          pages.Hits(),   pages.Misses(),   pages.Reads(),   pages.Writes(),
          blocks.Hits(),  blocks.Misses(),  blocks.Reads(),  blocks.Writes()};
}

namespace {

// The counters of TCacheCounters, in order.
std::array<std::uint64_t TCacheCounters::*, 12> CounterMembers() {
  return {&TCacheCounters::RecordHits, &TCacheCounters::RecordMisses, &TCacheCounters::RecordReads,
          &TCacheCounters::RecordWrites, &TCacheCounters::PageHits, &TCacheCounters::PageMisses,
          &TCacheCounters::PageReads, &TCacheCounters::PageWrites, &TCacheCounters::BlockHits,
          &TCacheCounters::BlockMisses, &TCacheCounters::BlockReads, &TCacheCounters::BlockWrites};
}

} // namespace

TCacheCounters& TCacheCounters::operator+=(const TCacheCounters& other) {
  for (auto member : CounterMembers()) this->*member += other.*member;
  return *this;
}

TCacheCounters TCacheCounters::operator-(const TCacheCounters& earlier) const {
  TCacheCounters difference = *this;
  for (auto member : CounterMembers()) difference.*member -= earlier.*member;
  return difference;
}

} // namespace novrix
