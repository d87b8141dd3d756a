// The shared open table: one object per open table of a directory, shared by every cursor of the directory on
// that table, so that they share one set of caches and one set of locks. It owns the table's data, index and BLOB
// files, opens, closes, creates, deletes, renames and empties them, flushes and drops their caches in a fixed
// order, checks and repairs their headers, backs the index file up and restores it, takes the table's internal
// read and write locks with change detection, and holds the table's memory image (table_image.h).
//
// The directory (`TDirectoryLink`) makes the table, sets its name and flags before the first open, and frees it
// when no cursor uses it; the table keeps a reference to the directory for its whole life. Files are owned here and
// live as long as the table. One thread at a time: the thread of the session that owns the directory.
//
// Invariants: the BLOB file is opened, flushed and closed only when the data header counts BLOB fields; a table
// whose open fails holds no open file; a rename either moves every file of the table or none; the flags of the
// internal locks change only through their lock and unlock operations (and the close, which releases them).
// The locks live in TTableLocks (table_locks.h); TransactionInProgress is read here (flushes stay in the caches
// while a transaction is in progress; its changed blocks, pages and records are never evicted) and set by the
// transaction steps (transactions.h).
//
// Journal (journal.h, docs/journal-format.md): a disk table that may be written gathers the writes of its files
// while it holds its internal write lock and while it flushes; a flush (or the release of the write lock) settles
// them: with more than one region they go first to the table's journal, then to the files, and the journal is
// emptied. A durable settling first syncs the files that earlier writes left unsynced. Whoever takes the write
// lock, and every open, first recovers a journal left behind by a writer that died in between; a read-only opener
// that finds one raises 0x2306 instead of reading half-written files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory_link.h"
#include "engine/storage/index_file.h"
#include "engine/storage/journal.h"
#include "engine/storage/record_sort.h"
#include "engine/storage/table_image.h"
#include "engine/storage/table_locks.h"
#include "engine/storage/table_link.h"
#include "platform/os/os_file_info.h"

namespace novrix {

// What a new table is made of: the data file's layout, the primary index (no key fields: the table has none), the
// secondary indexes in order, and the key fields of the full-text index (none: no text index).
struct TTableLayout {
  TDataFileLayout Data;
  TIndexDefinition Primary;
  std::vector<TIndexDefinition> Secondary;
  TIndexDefinition TextIndex;
};

// The results of RepairHeaders, per file: true when nothing was found.
struct THeaderRepair {
  bool Data = true;
  bool Index = true;
  bool Blob = true;
};

// A table's cache counters at one moment (TDataTable's getters), to be summed over tables and compared over time.
struct TCacheCounters {
  std::uint64_t RecordHits = 0, RecordMisses = 0, RecordReads = 0, RecordWrites = 0;
  std::uint64_t PageHits = 0, PageMisses = 0, PageReads = 0, PageWrites = 0;
  std::uint64_t BlockHits = 0, BlockMisses = 0, BlockReads = 0, BlockWrites = 0;

  TCacheCounters& operator+=(const TCacheCounters& other);
  TCacheCounters operator-(const TCacheCounters& earlier) const;
};

class TDataTable final : public TTableLink {
public:
  explicit TDataTable(TDirectoryLink& directory);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // TTableLink.
  String GetTableName() const override { return tableName_; }
  String GetProperDataDirectoryName() const override { return directory_.GetProperDataDirectoryName(); }
  const TStorageSettings& GetSettings() const override { return directory_.GetSettings(); }
  bool HasPrimaryIndex() const override { return !indexFile_.GetNoPrimaryIndex(); }
  bool HoldsTransactionWriteLock() const override { return locks_.TransactionLocked(); }
  bool IsWrittenByThisProcess() const override { return written_; }
  void MarkWritten() override { written_ = true; }
  bool VerifyExpression(std::string_view text, std::uint8_t fieldType) const override {
    return directory_.VerifyExpression(text, fieldType);
  }

  // Set by the directory before opening.
  void SetTableName(std::string_view name) { tableName_ = String(name); }
  void SetExclusive(bool value) { exclusive_ = value; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  void SetInMemory(bool value) { inMemory_ = value; }
  void SetIsTemporary(bool value) { isTemporary_ = value; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  bool InMemory() const { return inMemory_; }
  bool IsTemporary() const { return isTemporary_; }
  bool IsOpen() const { return isOpen_; }
  bool IndexRecreated() const { return indexRecreated_; }
  // For a repair's open: an index file whose header cannot be read (cut short, of another version, damaged or
  // foreign bytes) while the data file opens is moved to the index backup name and made anew like a missing one.
  void SetReplaceDamagedIndex(bool value) { replaceDamagedIndex_ = value; }
  // A table of a remote session keeps only bookkeeping: its files are never opened, and its header information
  // comes from the server's replies. Set by the directory before the first open.
  void SetRemote(bool value) { remote_ = value; }
  bool IsRemote() const { return remote_; }
  // From a server's reply (docs/remote-protocol.md, "Table information"): the read-only flag (servers from
  // 30800 on) and the read-only attribute, which sets it too, then the data, index and BLOB headers with the field
  // definitions. 15002 for an item of the wrong size or a header that does not hold together.
  void UnpackStaticTableInfo(TReplySource& reply, std::int64_t serverVersion);
  // The data file's record counters and last update, then the index header's variable part: read whole first, so
  // that a caller can take them only once the rest of its reply has been read too.
  struct TVariableInfo {
    std::uint32_t NextPhysicalRecord = 0;
    std::uint32_t LastRecordID = 0;
    double StoredLastUpdated = 0;
    std::array<std::uint8_t, kIndexHeaderSize - kIndexVariablePartOffset> IndexPart{};
  };
  static TVariableInfo ReadVariableTableInfo(TReplySource& reply);
  void TakeVariableTableInfo(const TVariableInfo& info);
  void UnpackVariableTableInfo(TReplySource& reply) { TakeVariableTableInfo(ReadVariableTableInfo(reply)); }

  std::uint16_t UseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  std::uint16_t ClientUseCount() const { return clientUseCount_; }
  void IncClientUseCount() { ++clientUseCount_; }
  void DecClientUseCount() {
    if (clientUseCount_ > 0) --clientUseCount_;
  }

  // Counts one use; the first opens data, index and (with BLOB fields) BLOB file. A missing index file is made
  // anew, empty, and IndexRecreated set, unless the directory says the table's files are being exchanged or the
  // index is back by then (11010 passes on). Any other failure closes what was opened and passes on.
  void OpenTable();
  // Whether every open file of the table is still found under its name: false once a maintenance in another
  // process renamed or deleted one (its exchange put other files in place).
  bool FilesStillNamed();
  // Counts one use down; the last (outside a transaction) flushes an exclusive table, or drops the changes of an
  // exclusive temporary one when `dropTemporary`, releases every lock and closes the files.
  void CloseTable(bool dropTemporary);
  // Creates the files (replacing existing ones) and leaves the table open with one use. Headers and definitions
  // reach the files at the next flush. A failure removes the files made and leaves the table closed.
  void CreateTable(const TTableLayout& layout);
  // Removes the files of the table, then syncs their folder (not a temporary table's); 11010 when the data or index
  // file is missing.
  void DeleteTable();
  // Renames every file of the table (to the backup extensions with `toBackup`, replacing old backups), then syncs
  // the folder (both folders for a move to another). Every target is checked first (0x3304 when a file of that name
  // exists, outside a backup); a failure in the middle, or of the sync, renames the files already moved back before
  // it passes on.
  void RenameTable(std::string_view newName, bool toBackup);
  void EmptyTable();
  void EmptyIndex();
  // Copies the index file to the index backup file, and back.
  void InternalBackupIndex();
  void InternalRestoreIndex(bool keep, bool deleteBackup);

  // Writes every cached change and the headers in the order data, data header, definitions, index pages, index
  // header, BLOB blocks, BLOB header; the flags force a header write. Inside a transaction only the stamps of the
  // named headers advance. Nothing for a read-only table.
  void FlushBuffers(bool adjust, bool dataHeader, bool indexHeader, bool blobHeader, bool forceOSFlush);
  void UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader);
  // Drops every cache (unwritten changes are lost); rereads the headers when asked, and then drops the writes
  // gathered for the journal too: the files are taken as they are.
  void FreeBuffers(bool adjust, bool rereadHeaders);
  void FlushOSBuffers();
  void ClearHeaders();
  void CheckHeaders();
  THeaderRepair RepairHeaders(TCursorLink& cursor, bool verifyOnly);
  void UpdateDataHeader(std::string_view password, std::string_view description, std::uint32_t lastRecordID,
                        std::uint16_t userMajorVersion, std::uint16_t userMinorVersion);

  // The internal locks a cursor takes around each operation (table_locks.h). ReadLockTable and WriteLockTable
  // return whether the table changed on disk (the caches were then dropped); they raise 10249 when the lock cannot
  // be had.
  bool ReadLockTable() { return locks_.ReadLockTable(); }
  void ReadUnlockTable() { locks_.ReadUnlockTable(); }
  // The write lock also opens the gathering of the files' writes; its release settles them first. Inside a
  // transaction only the commit's write lock (`forCommit`) takes the index and BLOB regions (table_locks.h).
  bool WriteLockTable(bool forCommit = false);
  void WriteUnlockTable();
  bool ReadLocked() const { return locks_.ReadLocked(); }
  bool WriteLocked() const { return locks_.WriteLocked(); }
  // Every lock of the table: internal, user, record, semaphore and transaction locks.
  TTableLocks& Locks() { return locks_; }
  const TTableLocks& Locks() const { return locks_; }
  // Compares the header stamps on disk with those in memory and drops what is stale; true when anything changed.
  // Under the write lock it first recovers a journal left behind (the caches are then dropped).
  bool PerformChangeDetection();
  // Whether the data file's stamp on disk differs from the one in memory, looked at without a lock (four bytes): a
  // flush that raises any stamp raises the data file's too, so it alone tells whether the table changed. False
  // where no other writer can have been at the files since the last comparison. Changes nothing.
  bool StampsMoved() { return locks_.MayHaveChanged() && dataFile_.StampMoved(); }

  // Whether the table's journal holds an entry: one size query and a read of its first eight bytes while it is open,
  // one look for the file before; once a look found none, one look at the table's folder while no file was created,
  // removed or renamed in it since (qv::OSSettledFolderStamp), which no journal can appear without.
  bool JournalPending();
  // Writes what the table gathered so far through its journal, while the gathering goes on.
  void SettlePendingWrites() { SettleGathered(GetSettings().ForceBufferFlush); }
  // Opens the journal (creating it) when the table's writes go through one: for a caller about to write while it
  // holds its files' sections, since opening a file takes the file list's lock, which everywhere else comes before
  // a file's section.
  void PrepareJournal() {
    if (Journaled()) OpenJournal(true);
  }
  // Recovers a pending journal under the write lock, taken and given back here; 0x2306 for a read-only table.
  void RecoverPendingJournal();
  // The settings' switch and the table's kind: whether this table's writes go through its journal.
  bool Journaled() const;
  // The commit of a transaction over several tables (transactions.cpp), in three steps: every cached change and
  // header gathered, none written; the gathered writes as this table's journal entry; then the gathered writes
  // carried out to the files and dropped (also when that fails).
  void GatherChanges();
  // Syncs the table's files written since their last sync, the journal first when it was written unsynced too: a
  // durable change does it before its journal entry, so that the entry (whose writes may carry only what changed
  // from bytes written before) never reaches the disk ahead of the earlier writes it builds on, and no stale entry
  // is left to replay over them. Nothing when every table file is synced.
  void SyncUnsyncedFiles();
  void WriteGatheredEntry(std::uint64_t transactionId, std::span<const std::string> participants, bool durable);
  void ApplyGatheredWrites(bool durable);
  // Shrinks the caches back to their limits after a flush.
  void AdjustBuffers();
  String DirectoryPath() const { return directory_.GetDirectoryPath(); }
  // Marks the journal empty, unsynced: a replay of an entry already in the files changes nothing, so one that a
  // power cut brought back is harmless (docs/journal-format.md).
  void EmptyJournal();
  String JournalName() const;
  std::uint32_t GetLastDataUpdateStamp() const { return dataFile_.GetLastUpdateStamp(); }
  std::uint32_t GetLastIndexUpdateStamp() const { return indexFile_.GetLastUpdateStamp(); }

  bool HasBlobFields() const { return dataFile_.GetBlobFieldCount() != 0; }
  // The fields of type BLOB among the data file's definitions.
  std::size_t BlobFieldsDefined() const;
  bool BlobFileOpen() const { return HasBlobFields() && blobFile_.IsOpen(); }
  std::uint32_t GetLastBlobUpdateStamp() const { return BlobFileOpen() ? blobFile_.GetLastUpdateStamp() : 0; }
  std::uint32_t GetPhysicalBlocksUsed() const { return BlobFileOpen() ? blobFile_.GetPhysicalBlocksUsed() : 0; }
  std::int64_t GetBlobFileSize() const { return BlobFileOpen() ? blobFile_.GetFileSize() : 0; }

  TDataFile& DataFile() { return dataFile_; }
  TIndexFile& IndexFile() { return indexFile_; }
  TBlobFile& BlobFile() { return blobFile_; }
  String IndexBackupName() const;

  // The caches' counters since their file was opened: entries found in the cache (or appended), misses, file reads
  // and write operations (one per run of neighbours written); a cheap way to see a cache misbehave.
  std::uint32_t GetDataRecordCacheHits();
  std::uint32_t GetDataRecordCacheMisses();
  std::uint32_t GetDataRecordReads();
  std::uint32_t GetDataRecordWrites();
  std::uint32_t GetIndexPageCacheHits();
  std::uint32_t GetIndexPageCacheMisses();
  std::uint32_t GetIndexPageReads();
  std::uint32_t GetIndexPageWrites();
  std::uint32_t GetBlobBlockCacheHits();
  std::uint32_t GetBlobBlockCacheMisses();
  std::uint32_t GetBlobBlockReads();
  std::uint32_t GetBlobBlockWrites();
  // The twelve at once; and what they had counted, summed, at each close of the files so far (the files' counters
  // start again at 0 when they open).
  TCacheCounters GetCacheCounters();
  const TCacheCounters& ClosedCacheCounters() const { return closedCounters_; }

  // The memory image of the three files (table_image.h); each does nothing while the table is closed.
  void BeginBufferLoad() { image_.BeginBufferLoad(); }
  std::size_t LoadFromBuffer(std::span<std::uint8_t> destination, std::size_t offset) const {
    return image_.LoadFromBuffer(destination, offset);
  }
  void EndBufferLoad() { image_.EndBufferLoad(); }
  void BeginBufferSave() { image_.BeginBufferSave(); }
  std::size_t SaveToBuffer(std::span<const std::uint8_t> source, std::size_t offset) {
    return image_.SaveToBuffer(source, offset);
  }
  void EndBufferSave() {
    image_.EndBufferSave();
    UnkeyedRecordsFrom = 0;
  }
  std::size_t GetBufferSize() const { return image_.GetBufferSize(); }
  void ResizeMemoryBuffer(std::size_t size) { image_.ResizeMemoryBuffer(size); }
  TTableImage& Image() { return image_; }

  // Sorts the records of an exclusive table without indexes in place (record_sort.h) and tells the index file the
  // record count the sort left.
  void SortRecordBuffers(const TSortRequest& request);

  // Set and cleared by the transaction steps (transactions.h).
  bool TransactionInProgress = false;
  // The first record without its "Sys Deleted" key, or 0 when every record has one: a result's rows appended in
  // blocks in memory leave their keys to the cursor layer, which builds them from the records before that index is
  // first used. Emptying the table or its index clears it; a rollback sets back what the transaction's start saw.
  std::uint32_t UnkeyedRecordsFrom = 0;
  std::uint32_t UnkeyedRecordsAtStart = 0;

  // Raises `code` with the directory and table names as contexts.
  [[noreturn]] void RaiseTableError(std::uint16_t code) const;

private:
  void AssignTableParams();
  // Whether an index open's error means a header that cannot be read.
  static bool IsUnreadableHeader(std::uint16_t code);
  // Moves the closed index file to the index backup name, replacing an older backup.
  void MoveIndexToBackup();
  // Closes every file without flushing and clears the open state.
  void CloseFiles();
  std::array<TFileHandler*, 3> JournalFiles();
  std::array<std::uint64_t, 3> FileGenerations() const;
  // The written bytes known to be in the files, forgotten first when a file was written or opened otherwise.
  const TWrittenImages* KnownImages();
  // Starts gathering the files' writes (nothing for a table that is not journaled, or while gathering).
  void StartGathering();
  void StopGathering();
  // Writes what was gathered through the journal and carries it out; gathering goes on while the write lock is
  // held.
  void SettleGathered(bool durable);
  // Opens the journal; without one, makes it when `create` asks (raising what the last of a few tries meets while
  // other processes delete it as fast), else leaves it closed.
  void OpenJournal(bool create);
  // Opens the file when there is one; false when there is none, also when it went between the look and the open.
  bool OpenIfPresent(TFileHandler& file) const;
  // Writes the encoded entry from offset 0 (synced when durable); a buffer larger than the journal keeps goes.
  void WriteEntryBytes(bool durable);
  // Syncs the journal after a durable flush wrote its entry; when the sync fails, empties the entry (unsynced)
  // before the error goes on, so that the flush that raises is not replayed.
  void SyncJournalEntry();
  // Deletes the table's journal when it is empty and this table object was its last user anywhere; used at close.
  void RemoveEmptyJournal();
  void WriteCachedChanges(bool dataHeader, bool indexHeader, bool blobHeader, bool forceOSFlush);
  // Recovers a pending journal before the table's files are opened, under the write lock regions taken through
  // handlers of its own; a read-only table raises 0x2306 when the journal is pending under a read byte.
  void RecoverBeforeOpen();

  TDirectoryLink& directory_;
  String tableName_;
  std::uint16_t useCount_ = 0;
  std::uint16_t clientUseCount_ = 0;
  bool isOpen_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool inMemory_ = false;
  bool isTemporary_ = false;
  bool indexRecreated_ = false;
  bool replaceDamagedIndex_ = false;
  bool written_ = false;
  bool remote_ = false;
  TCacheCounters closedCounters_;
  TDataFile dataFile_;
  TIndexFile indexFile_;
  TBlobFile blobFile_;
  TTableImage image_;
  TTableLocks locks_;
  TFileHandler journal_;
  TWriteCapture gathered_;
  // The encoded entry, kept between flushes (journal.h, kJournalMemoryKept).
  std::vector<std::byte> entryBytes_;
  // The headers and parts of an entry written from the capture's writes, kept between flushes.
  TJournalEntryParts entryParts_;
  bool gathering_ = false;
  bool writeScope_ = false;
  // The journal's link count was looked at under the write lock held now: nobody deletes it before the unlock.
  bool journalLinked_ = false;
  // The table's folder as it stood when a look found no journal; none when the last look found one or the folder's
  // times were too recent to tell a later change.
  std::optional<qv::TOSStamp> journalAbsent_;
  // What this table's settling last wrote to its files (journal.h), valid while the files' generations stay those
  // of its last write.
  TWrittenImages known_;
  std::array<std::uint64_t, 3> knownGenerations_{};
};

inline bool TTableLocks::TakesLocks() const { return !table_.Exclusive() && !table_.ReadOnlyAttribute(); }

inline bool TTableLocks::Skipped() const {
  return userReadLocked_ || userWriteLocked_ || transactionLocked_ || writeLocked_ || readLocked_ || !TakesLocks() ||
         table_.IsRemote();
}

} // namespace novrix
