// A cursor: one view of one table of a data directory, with its own position, active index, range and current
// record over the directory's shared open table (`TDataTable`). Every table operation of the engine is a cursor
// operation. This unit holds the cursor object: its flags, opening, cloning and closing, the change detection that
// decides when a cursor must re-read its position, its access to the table's pages, records, BLOB blocks and
// header properties, the key comparison of its active index, field values and bookmarks, the index keys and their
// upkeep, navigation in index order (a copy of the current leaf, the key position and the running key number, taken
// from the key counts of the B-tree) and in physical order (the bitmap of live records), ranges and Find, filters
// and the bitmaps of the records they let through, adding and deleting indexes, record blocks and read-ahead counts,
// the table-level operations (create, delete, rename, empty, back up), the text-index parameters, the full-text words
// of records (and the text searches of the expression evaluator, whose source a cursor is), the table information
// and maintenance callbacks, verifying, repairing and upgrading the table, the table's memory image, the BLOB values
// it holds open for record buffers, the computed fields of its field list, and the record changes (new records,
// validity, append, modify, delete) with the cursor's locks, flushing and positioning on other cursors. The parts
// live in data_cursor_*.cpp. Navigation and record blocks go through the cursor's backend (cursor_backend.h): its
// own local forms, or the remote cursor of a remote session.
//
// The cursor's creator owns it; the cursor holds one use of its table between open and close (the directory owns
// the table) and owns its current record and page, its range key buffers, its record bitmaps, its filters and their
// parser, its copies of the field definitions with the expressions of computed fields, and its open BLOB values
// (dropped at close). The directory must outlive the cursor, except a server-side directory, which lists its
// cursors and detaches them when it is freed first. One thread at a time: the thread of the session.
//
// Invariants: the open flags and the table name change only while the cursor is closed; an open cursor has a table,
// a current record and a current page, and a closed one has none of them; a failed open leaves the cursor closed
// with the table released; the index level is never below 1. BOF and EOF both set means no current record; a page
// or record read that finds the table changed has refreshed range, live records and position before the operation
// starts again; every descent stops with 0x2305 past 64 levels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/cursor_backend.h"
#include "engine/core/data_directory.h"
#include "engine/core/filter.h"
#include "engine/core/range_keys.h"
#include "engine/core/remote_link.h"
#include "engine/core/remote_positions.h"
#include "engine/core/table_structure.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/request_sink.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "engine/support/collation.h"
#include "engine/support/records_bitmap.h"
#include "engine/support/word_lists.h"

namespace novrix {

class TDataCursor;
class TExpressionParser;
class TRemoteCursor;
class TProgressSteps;

// The cursor's callbacks; each receives its user data and the cursor first. Results other than the password
// callback's are not used by the engine.
using TPasswordCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor);
using TProgressCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::uint16_t percentDone);
using TSteppedProgressCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::string_view step,
                                          std::uint16_t percentDone);
using TLogCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::string_view line);
using TDataLostCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::uint8_t cause,
                                   std::string_view context, bool& continueOn, bool& stopAsking);

// Why the data-lost callback is called (its `cause`).
enum class TDataLossCause : std::uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// The keys of one searched word in the "Sys Text" index, from the lowest record ID to the highest.
struct TTextKeyRange {
  std::array<std::uint8_t, kTextKeySize> Low{};
  std::array<std::uint8_t, kTextKeySize> High{};
};

// A reader of several tables that holds their internal read locks for a time (a SQL statement's read loop) but takes
// them only once one of its cursors has to lock: a cache miss, or stamps found moved. That cursor asks it for all of
// them before its own lock, which then nests inside them (TDataCursor::DeferReadLocks). The reader clears the
// request on each of its cursors before it takes them, so it is asked once.
class TDeferredReadLocks {
public:
  // Takes the read lock of each of the reader's tables; true when `cursor`'s table changed on disk and it refreshed.
  virtual bool TakeDeferredReadLocks(TDataCursor& cursor) = 0;

protected:
  ~TDeferredReadLocks() = default;
};

// Index position of physical order (no index).
inline constexpr std::uint8_t kNoIndexPos = 255;
// Levels of the index path the cursor keeps.
inline constexpr std::size_t kMaxIndexLevels = 64;
// Size of each range key buffer.
inline constexpr std::size_t kRangeKeySize = 522;
// A key of any index, or the bound of a key range, held in place.
using TKeyBuffer = std::array<std::uint8_t, kRangeKeySize>;

// What a caller that probes one index with value after value keeps between the probes (TDataCursor::ProbeEqualKey):
// the two bound buffers the last probe wrote and the key it wrote there, so that the next probe of the same key
// writes only its value's bytes. Reset it whenever anything else writes into those buffers.
struct TKeyProbe {
  const std::uint8_t* Low = nullptr;
  const std::uint8_t* High = nullptr;
  std::uint8_t IndexPos = kNoIndexPos;
  std::uint16_t KeySize = 0;
  // The key bytes after the flag byte that the last value took; past them both buffers are 0 up to the key's size.
  std::uint16_t ValueEnd = 0;

  void Reset() { *this = TKeyProbe{}; }
};

// The parameters of a table's full-text index as a caller gives them: stop words (none: keep the defaults), space
// and include characters (an empty set keeps the default set).
struct TTextIndexParams {
  std::optional<std::vector<String>> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

class TDataCursor final : public TCursorLink,
                          public TDirectoryClient,
                          public TExpressionSource,
                          public TVerifyFieldCallback,
                          public TFieldCallback {
public:
  TDataCursor(TDataDirectory& directory, bool noRemoteCreate);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Raises 0x2205 once the directory has been freed under the cursor.
  TDataDirectory& Directory() const;
  // False once the directory has been freed under the cursor: the cursor then holds no use of it.
  bool HasDirectory() const { return directory_ != nullptr; }
  // The shared table while open, else nullptr.
  TDataTable* Table() const { return table_; }
  const String& TableName() const { return tableName_; }
  bool Opened() const { return opened_; }
  // Aborts (invariant.h) unless an open cursor has its table and, local, its current record and page. Cheap: every
  // operation may start and end with it.
  void CheckState() const;

  // A nonzero status raised as an engine error with this cursor's database and table as contexts, and `text` as the
  // free text or `fieldName` as the field; the contexts are recorded here, never borrowed from an earlier error.
  void CheckStatus(std::uint16_t status, std::string_view text) const;
  void CheckBlobStatus(std::uint16_t status, std::string_view fieldName) const;
  // `code` raised with the same contexts and no text.
  [[noreturn]] void Raise(std::uint16_t code) const;

  // --- Flags, settable while closed only (0x272F otherwise) ---
  // The name without its path; a ".DAT" extension is dropped, any other kept.
  void SetTableName(std::string_view name);
  void SetExclusive(bool value);
  // Open also when the table is exclusive elsewhere in this directory.
  void SetOverrideExclusive(bool value);
  void SetReadOnly(bool value);
  void SetInMemory(bool value);
  void SetIsTemporary(bool value);
  void SetIsSourceTable(bool value);
  void SetIsResultSet(bool value) { resultSet_ = value; }
  // Set by table maintenance: repair mode skips the header check and the index and position set-up at open;
  // restructure mode skips the header check.
  void SetRepairMode(bool value);
  void SetRestructureMode(bool value);
  bool Exclusive() const { return exclusive_; }
  bool OverrideExclusive() const { return overrideExclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool FilesReadOnly() const { return filesReadOnly_; }
  bool InMemory() const { return inMemory_; }
  bool IsTemporary() const { return temporary_; }
  bool IsSourceTable() const { return sourceTable_; }
  bool IsResultSet() const { return resultSet_; }
  // Stored only for a table with an auto-increment field.
  void SetSuppressAutoIncValues(bool value);
  bool SuppressAutoIncValues() const { return suppressAutoIncValues_; }

  // Raise with the database and table contexts: 0x280D unless Exclusive, 0x2B05 when ReadOnly, 0x272F when open.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckNotOpen() const;

  // --- Open, close, clone ---
  // Nothing when already open. Raises the directory's status (11013 when the table is exclusive elsewhere), the
  // table's open and header errors, and 0x2902 for an encrypted table whose password is neither in the session nor
  // given by the password callback. A remote cursor opens on the server, unless `alreadyOpenOnServer` (a clone),
  // and takes the table's information and its position from the reply.
  void OpenCursor(bool alreadyOpenOnServer);
  // Nothing when closed. Releases the table, clears position and fields, and removes every callback but the two
  // upgrade callbacks.
  void CloseCursor(bool dropTemporary);
  // A new open cursor on the same table with the same flags, field mapping, index, range and filters (each added
  // again with a copy of its expression and activated when active here), standing where this one stands; it may
  // share a table this cursor opened exclusively.
  std::unique_ptr<TDataCursor> CloneCursor();
  // Re-reads the table state under the read lock.
  void Refresh();
  bool GetIsPhysicalNavigation() const {
    return indexPos_ == kNoIndexPos || (indexPos_ == 0 && table_ != nullptr && !table_->HasPrimaryIndex());
  }
  std::uint8_t IndexPos() const { return indexPos_; }

  // --- Change detection ---
  void SynchLastUpdateStamps();
  // False for an Exclusive cursor without OverrideExclusive or one on read-only files; else whether the table's
  // update stamps differ from those the cursor last saw.
  bool PerformChangeDetection() const;
  // Refreshes when PerformChangeDetection finds a change; true when it did.
  bool CheckForCursorChanges();
  // The change check at the start of a read operation. With the session's strict change detection: the read lock,
  // which reads the headers on disk, and true (the caller releases it with ReadUnlockTable). Without: the stamps on
  // disk are looked at without a lock; while they stand, CheckForCursorChanges and false; once they moved, the read
  // lock as well, true when it stays with the caller (false when the table takes no locks or a filter calls back
  // into the program: then it is given back at once).
  bool CheckForChangeDetection();
  // A read run (read_run.h): the operations between BeginReadRun and the matching EndReadRun (runs nest) share the
  // look at the stamps that the outermost BeginReadRun takes, so each of them compares only the stamps in memory. A
  // change another process makes during the run comes in at the run's next cache miss, which locks and compares, or
  // at the first operation after the run. Strict change detection looks at every operation all the same.
  void BeginReadRun();
  void EndReadRun() noexcept;
  bool HasCallbackFilter() const;
  std::uint32_t ActualRecordCount() const { return actualRecordCount_; }

  // --- Fields ---
  std::uint16_t FieldCount() const { return fieldCount_; }
  std::uint16_t RecordSize() const { return recordSize_; }
  // Field numbers from 1 to FieldCount.
  const TFieldDefinition& FieldDefinition(std::uint16_t number) const { return fields_.at(number - 1u); }
  bool HasValidityChecks() const { return hasValidityChecks_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputedFields_; }
  bool HasAutoIncField() const { return hasAutoIncField_; }

  // --- Callbacks (a nullptr function removes one) ---
  void SetPasswordCallback(std::uintptr_t userData, TPasswordCallback function);
  void SetRepairProgressCallback(std::uintptr_t userData, TSteppedProgressCallback function);
  void SetRepairLogCallback(std::uintptr_t userData, TLogCallback function);
  void SetUpgradeProgressCallback(std::uintptr_t userData, TSteppedProgressCallback function);
  void SetUpgradeLogCallback(std::uintptr_t userData, TLogCallback function);
  void SetIndexProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetCopyProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetOptimizeProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetRestructureProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetDataLostCallback(std::uintptr_t userData, TDataLostCallback function);
  void SetImportProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetExportProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetBackupProgressCallback(std::uintptr_t userData, TProgressCallback function);
  void SetRestoreProgressCallback(std::uintptr_t userData, TProgressCallback function);
  bool HasPasswordCallback() const { return password_.Call != nullptr; }
  bool HasUpgradeProgressCallback() const { return upgradeProgress_.Call != nullptr; }
  // The password callback's answer; false without one.
  bool AskForPassword();

  // --- TDirectoryClient (a server-side directory lists its cursors) ---
  // Gives every installed callback the user data `value`.
  void CheckCallbacks(std::uintptr_t value) override;
  // The directory is being freed with its tables: the cursor ends up closed and detached.
  void DirectoryClosing() override;

  // --- TCursorLink ---
  // The table's internal read lock; refreshes the cursor when the lock or the cursor's own change detection
  // finds the table changed, and then returns true.
  bool ReadLockTable() override;
  int ReadLockDepth() override;
  void ReadUnlockTable() override;
  // Inside a read operation (TReadScope), unless a filter calls back into the program: the lock must not be held
  // across the callback.
  bool KeepsMissReadLock() override;
  // While set, the first internal read lock this cursor has to take (its table object holds none, and no filter
  // calls back into the program) asks `locks` to take every lock of its reader first; the lock of the cursor's own
  // operation then nests inside them, so the operation gives back its own and the reader's stay. nullptr: none.
  void DeferReadLocks(TDeferredReadLocks* locks) { deferredReadLocks_ = locks; }
  const TDeferredReadLocks* DeferredReadLocks() const { return deferredReadLocks_; }
  // The read operations in progress (read_scope.h), which give back a kept miss lock at their end.
  void BeginReadOperation() { ++readOperations_; }
  void EndReadOperation() { --readOperations_; }
  // How many records from the current one on (direction 1 forward) follow without a gap in storage order, at most
  // `maximum` and at least 1: in index order the entries of the current page whose record numbers run on by one, in
  // physical order the run of visible records.
  TReadAheadRun GetReadAheadRun(std::int32_t maximum, std::uint8_t direction) override;
  std::int32_t GetNumReadAheadRecords(std::int32_t maximum, std::uint8_t direction) {
    return GetReadAheadRun(maximum, direction).Count;
  }
  std::int32_t CountSequentialRawRecords(std::int32_t maximum, std::uint8_t direction);
  // The BLOB blocks that `bytes` of data take (0 for none).
  std::int32_t GetNumReadAheadBlocks(std::int32_t bytes);
  // Passed to the repair log callback.
  void DoRepairLog(std::string_view line) override;
  std::uint8_t GetActiveIndex() override { return indexPos_; }
  // The order of the active index: bytes for "Sys Deleted" and for a table without locale; "Sys Text" keys as
  // bytes, a locale word, bytes; otherwise field by field, strings by the table's locale, descending fields (the
  // index's or their own flag) reversed with their null-flag byte.
  std::int32_t CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) override;
  int KeyByteOrder() override;
  std::uint8_t GetCurIndexLevel() override { return indexLevel_; }
  void SetCurIndexLevel(std::uint8_t level) override;
  void DecCurIndexLevel() override;
  void IncCurIndexLevel();
  // The entries of the current level.
  std::uint32_t GetParentPageNumber() override;
  void SetParentPageNumber(std::uint32_t number);
  std::uint16_t GetIndexKeyCounter() override;
  void SetIndexKeyCounter(std::uint16_t counter) override;
  void ClearIndexKeyCounters() { keyCounters_.fill(0); }
  void ClearParentPageNumbers() { parentPages_.fill(0); }

  // --- Pages, records and blocks of the open table (0x2205 while closed) ---
  void SetRootPageNumber(std::uint32_t page);
  void SetDataRootPageNumber(std::uint32_t page);
  // False when the active index has none (`retry` clear) or when the table asks for a restart (`retry` set).
  bool GetRootPage(TPage*& page, bool& retry);
  // Repeats the fetch while the table asks for a restart.
  bool GetDataRootPage(TPage*& page);
  bool GetPage(std::uint32_t number, bool free, TPage*& page);
  void PutPage(TPage* page);
  bool GetNextFreePage(TPage*& page);
  void SetNextFreePage(TPage& page);
  std::unique_ptr<TPage> GetNewPageInstance();
  void ReturnPageInstance(std::unique_ptr<TPage>& page);
  std::unique_ptr<TRecord> GetNewRecordInstance();
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  bool GetRecord(std::uint32_t number, bool readAhead, bool cursorReadAhead, std::uint8_t direction,
                 TRecord*& record);
  void PutRecord(TRecord* record);
  // A free slot, its record size set to the cursor's.
  bool GetNextFreeRecord(TRecord*& record);
  void SetNextFreeRecord(TRecord& record);
  std::uint32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(std::uint32_t number);
  std::uint32_t GetNextFreeRecordID();
  void SetNextFreeRecordID(std::uint32_t id);
  std::uint32_t GetNextFreeBlobSignature();
  bool GetNextFreeBlock(TBlock*& block);
  bool GetBlock(std::uint32_t number, bool readAhead, std::int64_t count, TBlock*& block);
  void PutBlock(TBlock* block);

  // --- Record buffer prefix: status byte 0, record number at 1, record ID at 5 ---
  static std::uint8_t GetRecordStatus(std::span<const std::uint8_t> buffer);
  static void PutRecordStatus(std::span<std::uint8_t> buffer, std::uint8_t status);
  static std::uint32_t GetRecordNo(std::span<const std::uint8_t> buffer);
  static void PutRecordNo(std::span<std::uint8_t> buffer, std::uint32_t number);
  static std::uint32_t GetRecordID(std::span<const std::uint8_t> buffer);
  static void PutRecordID(std::span<std::uint8_t> buffer, std::uint32_t id);
  // The signature of a BLOB field (the u32 at its offset + 5) by the table's physical definitions or the
  // cursor's; 0x2301 when the field or the buffer cannot hold it.
  std::uint32_t GetBlobSignature(std::uint16_t field, std::span<const std::uint8_t> buffer, bool physical) const;
  void PutBlobSignature(std::uint16_t field, std::span<std::uint8_t> buffer, bool physical, std::uint32_t value) const;

  // --- Table properties: an open cursor asks its table, a closed one reads the data header from disk ---
  // Also what LASTAUTOINC reads of a table.
  std::int32_t GetLastRecordID() override;
  std::uint16_t GetBlobBlockSize();
  std::uint16_t GetBlobBlockBufferSize();
  std::uint16_t GetLanguageID();
  std::uint16_t GetSortID();
  std::uint16_t GetUserMajorVersion();
  std::uint16_t GetUserMinorVersion();
  // The table's options as a data layout without fields: language, sort, user version, encryption and password,
  // description and BLOB block size.
  TDataFileLayout GetTableOptions();
  String GetVersionNum();

  // --- Session and directory values ---
  std::uint16_t GetProgressPercent() const;
  bool GetIsRemote() const;
  bool GetIsLAN() const;
  bool GetConnected() const;
  String GetProperDataDirectoryName() const { return Directory().GetProperDataDirectoryName(); }
  // The server's engine version in ten-thousandths; 0x2C10 without a connection to one.
  std::int64_t GetRemoteEngineVersion() const;
  // A remote cursor's server handle, the code of the last request that moved it, and how many records one
  // GetNextRecord or GetPriorRecord request asks for (at least 1); 0 and 1 on a local cursor.
  std::uint32_t GetRemoteHandle() const;
  // The remote form of the operations; nullptr on a local cursor.
  TRemoteCursor* Remote() const { return remote_.get(); }
  std::uint16_t GetLastRequestCode() const;
  std::int32_t GetRemoteReadSize() const;
  void SetRemoteReadSize(std::int32_t count);
  // Where the cursor stands, as a server describes it to its client (remote_positions.h).
  TIndexPositionBlock GetIndexPositionBlock() const;
  TPhysicalPositionBlock GetPhysicalPositionBlock() const;
  // A remote cursor's position as its server last reported it: the running key number, the key position and level
  // in the active index, the physical record number, BOF and EOF. Taking one also takes the table's record count.
  struct TServerPosition {
    std::uint32_t LogicalRecordNumber = 0;
    std::uint16_t KeyPosition = 0;
    std::uint8_t IndexLevel = 1;
    std::uint32_t PhysicalRecordNumber = 0;
    bool Bof = false;
    bool Eof = false;
  };
  void TakeServerPosition(const TServerPosition& position);
  TServerPosition ServerPosition() const;

  // --- Key description of the active index ---
  // Makes `position` active without any refresh: physical order (255) switches bitmap navigation on and loads no
  // description; any other position loads its description.
  void InternalSetIndexPos(std::uint8_t position);
  // InternalSetIndexPos as an open does it: bitmap navigation on exactly in physical order (a remote cursor takes
  // the position its server reports so).
  void TakeIndexPosition(std::uint8_t position);
  // Loads the description of the active position's index (all zeros at 255).
  void InternalUpdateKeyInformation();
  // The table's definition at an index position; all zeros for a position beyond the text index.
  TIndexDefinition GetIndexDefinition(std::uint8_t position) const;
  const String& ActiveIndexName() const { return activeIndexName_; }
  std::uint16_t KeySize() const { return keySize_; }
  std::uint8_t KeyFieldCount() const { return keyFieldCount_; }
  bool KeyUnique() const { return keyUnique_; }
  bool KeyDescending() const { return keyDescending_; }
  bool KeyCaseInsensitive() const { return keyCaseInsensitive_; }
  bool KeyCountsOmitted() const { return keyCountsOmitted_; }
  // Key field k, 1 .. KeyFieldCount.
  const TFieldDefinition& KeyFieldDefinition(std::uint8_t k) const;

  // --- Field values ---
  std::uint16_t GetPhysicalRecordSize() const;
  std::uint16_t GetPhysicalFieldCount() const;
  std::uint16_t GetBlobFieldCount() const;
  // Definitions by number (1 .. count) or name (case ignored); 0x2701 naming the position, number or name.
  const TFieldDefinition& GetFieldDefinition(std::uint16_t number) const;
  const TFieldDefinition& GetFieldDefinitionByName(std::string_view name) const;
  TFieldDefinition GetPhysicalFieldDefinition(std::uint16_t number) const;
  // The stored definition itself (its Position the stored one), valid until the table's definitions change: for
  // use within one call that reads or writes no file.
  const TFieldDefinition& PhysicalField(std::uint16_t number) const;
  // Value buffers hold the field's physical size (at least 251 bytes from callers); `value` may be empty.
  void GetField(std::uint16_t number, std::span<const std::uint8_t> record, std::span<std::uint8_t> value,
                bool& isNull) const;
  void GetPhysicalField(std::uint16_t number, std::span<const std::uint8_t> record, std::span<std::uint8_t> value,
                        bool& isNull) const;
  void InternalGetField(const TFieldDefinition& field, std::span<const std::uint8_t> record,
                        std::span<std::uint8_t> value, bool& isNull) const;
  // An empty `value` puts null.
  void PutField(std::uint16_t number, std::span<std::uint8_t> record, std::span<const std::uint8_t> value,
                bool writeComputed, bool emptyBlob);
  void PutPhysicalField(std::uint16_t number, std::span<std::uint8_t> record, std::span<const std::uint8_t> value,
                        bool emptyBlob);
  void InternalPutField(const TFieldDefinition& field, std::span<std::uint8_t> record,
                        std::span<const std::uint8_t> value, bool writeComputed, bool emptyBlob);

  // --- Bookmarks: the record number in physical order, the key in index order ---
  std::uint16_t GetBookmarkSize() const;
  std::vector<std::uint8_t> GetBookmark();
  std::int32_t CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection);

  // --- Index keys ---
  // The key of the record in the active index (key-size bytes into `key`).
  void GetKeyValues(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const;
  // Whether the two records hold the same bytes everywhere the active index's key is built from (its fields and the
  // record ID), so that their keys are equal without building them.
  bool SameKeySource(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  // The end of the record bytes a key built from `field` reads: its null flag and value (a BLOB's first four bytes).
  static std::size_t KeySourceEnd(const TFieldDefinition& field);
  // The same for the index at `slot` (0 .. kTextSlot - 1), judged from its kept key description: the cursor stays at
  // its own index.
  bool SameKeySourceAt(std::uint8_t slot, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
  // Whether the two records hold the same bytes everywhere the record's visibility is judged from: the active index's
  // key when a range is set, and the columns of every active filter. False for a filter that may read more than its
  // columns' bytes (a callback, a BLOB column, a function, a word search or a subquery).
  bool SameVisibilitySource(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  // The "Sys Deleted" key: status byte, record ID.
  void GetDeletedKeyValues(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const;
  void GetDeletedKeyValues(std::uint8_t status, std::int32_t id, std::span<std::uint8_t> key) const;
  bool CheckForKeyViolation(const std::uint8_t* key);
  [[noreturn]] void RaiseKeyViolationError() const;
  void AddIndexKey(const std::uint8_t* key, std::uint32_t recordNumber);
  // AddIndexKey for a key that sorts at or after every key of the active index: it goes behind all of them, equal
  // keys included, without a search (a key that sorts before the last one takes the full descent).
  void AppendIndexKey(const std::uint8_t* key, std::uint32_t recordNumber);
  // 0x2305 when the key is missing; nothing changes then.
  void RemoveIndexKey(const std::uint8_t* key);
  void UpdateIndexKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::uint32_t recordNumber);
  bool SearchIndexKeys(const std::uint8_t* key);
  bool VerifyIndexKey(const std::uint8_t* key, std::uint32_t recordNumber);
  TKeyLayout KeyLayout() const;
  // The same, refilled in a buffer the cursor keeps: no allocation once it has held the widest key.
  const TKeyLayout& KeptKeyLayout();
  const TCharMap& CharMap() const { return charMap_; }

  // --- Navigation (statuses 0, 0x2201, 0x2202, 0x2205) ---
  void SetToBegin();
  void SetToEnd();
  // Whether the cursor stands on record n afterwards (remote: told from the reply's position).
  bool SetToRecordNumber(std::int32_t n);
  // Buffers may be empty (move without copying); a non-zero status clears the buffer. A buffer of the cursor's record
  // size gets its computed fields calculated. With `lock` the buffer holds the record as the caller last read it:
  // under pessimistic locking the record is write-locked for an edit, and 0x2204 is raised (no lock kept) when the
  // record changed since; under optimistic locking only the comparison.
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> buffer, bool lock = false);
  std::uint16_t GetNextRecord(std::span<std::uint8_t> buffer);
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> buffer);
  std::int32_t GetRecordNumber() const;
  std::int32_t GetPhysicalRecordNumber() const;
  std::int32_t GetRecordCount() const;
  std::int32_t GetActualRecordCount() const { return static_cast<std::int32_t>(actualRecordCount_); }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // The record the cursor stands on, as last read.
  std::span<const std::uint8_t> CurrentRecordBytes() const;

  // --- Positioning in the active index ---
  void GotoFirstIndexPosition();
  void GotoLastIndexPosition();
  void SkipIndexKeys(std::int32_t count);
  void GotoLogicalRecordNumber(std::int32_t n);
  void GotoPhysicalRecordNumber(std::int32_t n);
  bool FindIndexKey(const std::uint8_t* key, bool nearest, bool keepFlags);
  // `isKey`: `source` is a key, else a record whose key is built. 0 fields / partial length: the whole key.
  bool Find(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
            std::uint8_t partialLength, std::span<std::uint8_t> result);
  // The first visible record of the active index whose key lies between `low` and `high` (inclusive, in the
  // index's key order), read into `buffer`; false when there is none (the position is then undefined).
  bool SeekKeyRange(const std::uint8_t* low, const std::uint8_t* high, std::span<std::uint8_t> buffer);
  // The same record read without moving the cursor: one descent over the cached pages to the key's record number,
  // with no leaf copy, key counts or current record (a join reads its table this way once per outer row). A cursor
  // that filters its index, has a range, is remote or reads in physical order takes SeekKeyRange instead.
  bool ReadKeyRecord(const std::uint8_t* low, const std::uint8_t* high, std::span<std::uint8_t> buffer);
  // The caller will read many records of this table by key, scattered over the file (a join seeking it for each of
  // many outer rows): its record cache reads the block around each further miss from now on (record_cache.h).
  void ExpectKeyProbes();
  void SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                std::span<const std::uint8_t> high, std::int32_t highFields);
  void ResetRange();
  void CancelRange();
  void UpdateRange();
  void RefreshRangeAndFilters();
  // After this cursor wrote or deleted record n. `sourceKept`: the write left every byte its range and filters read
  // unchanged (SameVisibilitySource), so that their bits for it stand as they are.
  void RefreshRangeAndFilterUpdate(std::uint32_t recordNumber, std::span<const std::uint8_t> record, bool sourceKept);
  void RefreshRangeAndFilterDelete(std::uint32_t recordNumber);
  // After this cursor appended the rows (each `stride` bytes) as records first, first + 1, ...
  void RefreshAppendedRows(std::uint32_t first, std::span<const std::uint8_t> rows, std::size_t stride);
  std::size_t FillRightmostLeaf(std::span<const std::uint8_t> rows, std::size_t stride, std::uint32_t first);
  // The "Sys Deleted" keys of the rows (each `stride` bytes), records first, first + 1, ..., with the cursor at that
  // index; `added` counts the keys that went in, also when one fails.
  void AppendDeletedKeys(std::span<const std::uint8_t> rows, std::size_t stride, std::uint32_t first,
                         std::size_t& added);
  void BuildDeferredDeletedKeys();
  void KeyOrForgetUnkeyedRecords(bool dropTemporary);
  void RepositionCurrentRecord();
  void ResetIndexPosition();
  // The number of keys from low to high inclusive, from two descents; 0 when low is above high.
  std::uint32_t CountIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart);
  void NavigateIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart,
                              TRecordsBitmap& bitmap);
  // Pages read by the cursor's descents and leaf walks since the cursor opened.
  std::uint64_t PagesRead() const { return pagesRead_; }

  // --- Selecting an index: "" (or 0) the primary index, 255 physical order ---
  // Selecting the active index again cancels the range and finds the current record again. A remote cursor selects
  // the index of that position by its name, the active one too, so that its server refreshes alike; physical order,
  // which no request selects, raises 0x2C23 there unless the cursor already navigates physically.
  void SetIndexPos(std::uint8_t position);
  void SetIndexName(std::string_view name);

  // --- Record changes ---
  // Zeros the buffer and marks it a new record.
  void ClearRecord(std::span<std::uint8_t> record);
  // ClearRecord, then the fields' defaults.
  void InitRecord(std::span<std::uint8_t> record);
  void CheckRecordValidity(std::span<const std::uint8_t> record);
  // With `reposition` the cursor afterwards stands on the new or changed record.
  void AppendRecord(std::span<std::uint8_t> record, bool reposition);
  // Appends `count` filled rows, each `stride` bytes (at least the physical record size), behind the records of an
  // exclusive local table without BLOB fields, indexes or full-text index, that is not encrypted and not in a
  // transaction (a result being built): the rows take their status, numbers and IDs as AppendRecord gives them, go
  // to the data file as one block without passing the record cache, and their "Sys Deleted" keys go in one pass;
  // in a table kept in memory the keys wait until that index is first used (BuildUnkeyedRecords).
  // The cursor keeps its position; its count, bitmaps and range follow. False, with nothing changed, when the table
  // is not such a table (the caller appends row by row then).
  bool AppendRows(std::span<std::uint8_t> rows, std::size_t stride);
  // Puts in the "Sys Deleted" keys that rows appended in blocks left out (TDataTable::UnkeyedRecordsFrom), built
  // from the records as they stand; nothing when every record has its key. Every use of that index comes after it:
  // a change of any record, a move to that index, the index file's backup, a close that keeps the table. The
  // cursor keeps its index position; a failure leaves the records from the first one without its key to the next
  // call.
  void BuildUnkeyedRecords() {
    if (table_ != nullptr && table_->UnkeyedRecordsFrom != 0) BuildDeferredDeletedKeys();
  }
  void ModifyRecord(std::span<std::uint8_t> record, bool unlock, bool reposition);
  // While a run lives (a statement's modifies of many rows through this cursor), the cursor keeps the record bytes
  // every index's key is built from, gathered by the first modify, so that each modify compares those bytes once
  // instead of visiting each index to learn whether its key moves. The kept bytes are gathered again when the field
  // definitions, the index count or the primary index change (an index is added or dropped only with the table open
  // exclusively). The fields with a validity check are kept with them. Runs do not nest; the last one's gathered room
  // stays with the cursor for the next.
  class TChangeRun {
  public:
    explicit TChangeRun(TDataCursor& cursor);
    ~TChangeRun();
    TChangeRun(const TChangeRun&) = delete;
    TChangeRun& operator=(const TChangeRun&) = delete;

  private:
    TDataCursor& cursor_;
  };
  // `record` is the caller's copy of the current record as last read.
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition);
  void CancelRecord();
  // A copy of the current record prepared for appending as a new record; 0x2205 without a current record.
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> buffer);
  // Whether the value of a string, date, time, timestamp, integer, float or BCD field is not below (`minimum`) or
  // not above the bound text; other types pass. A bound that does not convert raises the converter's error.
  bool CheckField(std::string_view bound, bool minimum, std::span<const std::uint8_t> value,
                  const TFieldDefinition& field) const;
  // Set by a modify under optimistic locking that found its record changed by someone else; CancelRecord clears it.
  bool RecordChanged() const { return recordChanged_; }

  // --- Cursor locks, buffer flushing and positioning on other cursors ---
  // None of the lock calls but the semaphores and the queries does anything on an Exclusive cursor or read-only
  // files. The table, record and user read locks refresh the cursor (range, filters, position on the same record)
  // when taking them finds the table changed.
  void WriteLockTable();
  void WriteUnlockTable();
  // Record 0: the current record. 0x2812 at once when a cursor of this table object holds the record (this one
  // too), else the table's record-lock error after the session's retries.
  void UserWriteLockRecord(std::uint32_t recordNumber);
  void UserWriteUnlockRecord(std::uint32_t recordNumber);
  // The record this cursor holds write-locked; 0 for none.
  std::uint32_t LockedRecord() const { return lockedRecord_; }
  // The bookkeeping of a record write lock this cursor took or gave back (the lock itself is the table's, or a
  // server's): the table's list of records its cursors hold, and LockedRecord.
  void HoldRecordLock(std::uint32_t recordNumber);
  void ReleaseRecordLock(std::uint32_t recordNumber);
  // Whether the lock calls do anything: not on an Exclusive cursor nor on read-only files.
  bool UsesLocks() const { return !exclusive_ && !filesReadOnly_; }
  // For a statement changing many rows in a transaction of its own: inside it the rows' record locks are one lock
  // of the table region where that can be had at once (table_locks.h), given back at each commit. Never raises.
  void SetRowsLockedByTable(bool on) noexcept;
  void UserWriteLockTable();
  void UserWriteUnlockTable();
  void UserReadLockTable();
  void UserReadUnlockTable();
  // Semaphores 1 .. 1024; false outside them or when the semaphore cannot be had.
  bool UserLockSemaphore(std::int32_t n);
  bool UserUnlockSemaphore(std::int32_t n);
  bool TableIsLocked() const;
  bool RecordIsLocked();
  bool TransactionInProgress() const;
  // Writes the table's buffers and headers (the flags say which stamps advance); an exclusive cursor without
  // `force` only advances the stamps. The cursor then takes the new stamps as its own.
  void FlushBuffers(bool force, bool adjust, bool dataChanged, bool indexChanged, bool blobChanged);
  void FlushOSBuffers();
  // Drops the table's buffers (unwritten changes are lost), rereading the headers when asked.
  void FreeBuffers(bool adjust, bool rereadHeaders);
  std::int64_t GetDataFileSize() const;
  std::int64_t GetIndexFileSize() const;
  std::int64_t GetBlobFileSize() const;
  // Stands on the record `other` (a cursor of the same table) stands on: its physical record in physical order, its
  // key found exactly in index order. 0, or 0x2206 when this cursor does not end on that record.
  std::uint16_t SetToDataCursor(TDataCursor& other);
  // Stands on the record of the image: its record number in physical order, its key (nearest) in index order.
  std::uint16_t SetToRecordBuffer(std::span<const std::uint8_t> record, bool noChangeDetection);

  // --- BLOB values of record buffers: what a record change does with them ---
  // Opens every BLOB of the record and truncates it to nothing; the chains are freed at the next flush.
  void DeleteAllBlobs(std::span<std::uint8_t> record);
  // Every modified open BLOB whose handle the record holds takes a new signature, stored in its field of the record
  // (an emptied one keeps the signature its chain carries until the flush frees it). 0x2303 when the modified open
  // BLOBs belong to more than one record.
  void UpdateBlobSignatures(std::span<std::uint8_t> record, bool deleting);
  // Writes every modified open BLOB over its chain, or frees the chain of an emptied one; true when anything was
  // written. 0x2303, before anything is written, when they belong to more than one record.
  // With `request` (a remote cursor whose values live on the client): appends the count of modified open BLOBs (u32)
  // and then each one's server handle, size and contents (none for an emptied one) to the request instead; the values
  // stay modified until `BlobsPosted`.
  bool FlushBlobBuffers(TRequestSink* request = nullptr);
  // The server posted the record the values of a flush went with: none of them is modified any more.
  void BlobsPosted();
  // The values a post frees here whose server copies it leaves open (opened not to be freed at post, moved to it by
  // a later open): the table's field number and the server's handle of each.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> BlobsLeftOpenOnServer() const;
  // A copy of `record` as the server knows it: each field holding the handle of a value open on the client holds
  // the server's handle of that value instead.
  std::vector<std::uint8_t> WithServerBlobHandles(std::span<const std::uint8_t> record) const;
  // Puts each open BLOB's first block into its field of the record, where the field holds the BLOB's handle.
  void UpdateBlobBlocks(std::span<std::uint8_t> record, bool physical);
  // Frees every open BLOB (`all`) or those freed at post; unwritten changes are dropped. A remote cursor asks its
  // server to do the same, unless `alreadyDoneOnServer` and its values live on the client.
  void FreeAllBlobs(bool all, bool alreadyDoneOnServer);
  // Drops the changes of the record's open BLOBs: each is freed with all its uses, its field back at its block.
  void CancelAllBlobs(std::span<std::uint8_t> record);
  // The modified open value of one field of the table that `record` holds, or nullptr: the
  // full-text words read its new and old contents (the old ones are kept for the fields of the text index). Another
  // record's open value of the field is not this record's.
  TBlobBuffer* ModifiedBlob(const TFieldDefinition& field, std::span<const std::uint8_t> record) const;
  // The chain (first block) that the BLOB field of `stored`, a record read from the table, holds and that `record`, its
  // change, gives up: 0 when the field was empty or `record` still holds that chain (its block, or an open value read
  // from it). A change frees a chain it gives up and removes its words, whatever the new value (null, or a value
  // opened on an empty field).
  std::uint32_t GivenUpChain(const TFieldDefinition& field, std::span<const std::uint8_t> record,
                             std::span<const std::uint8_t> stored) const;
  // Frees the chain that the BLOB field of `stored` (a record read from the table) holds, checking its signature, and
  // leaves the field of `stored` empty; nothing for an empty field.
  void FreeStoredChain(const TFieldDefinition& field, std::span<std::uint8_t> stored);

  // --- Open BLOB values: a BLOB field of a record buffer read and written like a file ---
  // While a value is open its field holds a handle instead of its first block: a negative number made of the value's
  // slot in the cursor's open list and the slot's generation, so a handle left behind in a copied buffer never
  // designates a value opened later. The contents stay in the cursor until the record is posted (the changes reach
  // the file only then) or the value is freed. `physical`: `field` is the table's field number, else the cursor's.
  // Statuses: 0; 0x2A01 not a BLOB field; 0x2516 a 129th open value; 0x270E a negative reference that is no handle
  // of this cursor (OpenBlob) or a negative offset; 0x272E no valid handle in the field; 0x2207 a read past the end;
  // 0x272D a negative count or length, more than the caller's buffer holds, or a size beyond what a BLOB file can
  // hold. Offsets and counts are checked before anything is allocated or copied.
  // A remote cursor whose server keeps the open values (below 3.11) forwards every call; otherwise the values live
  // here as well, and only the open and the last free of a value reach the server, which keeps a copy of each open
  // value under a handle of its own (docs/remote-protocol.md, "Cursor requests").
  static constexpr std::size_t kMaxOpenBlobs = 128;
  // A second open of an open value adds a use (open mode 2 moving it to be freed at post adds one, moving it back
  // none) and answers its size.
  std::uint16_t OpenBlob(std::uint16_t field, std::span<std::uint8_t> record, std::uint8_t openMode, bool physical,
                         bool freeAtPost, std::int32_t& size);
  std::uint16_t GetBlobSize(std::uint16_t field, std::span<const std::uint8_t> record, bool physical,
                            std::int32_t& size);
  // Copies up to `count` bytes from `offset` into `destination`; `read` tells how many.
  std::uint16_t GetBlob(std::uint16_t field, std::span<const std::uint8_t> record, std::int64_t offset,
                        std::int64_t count, std::span<std::uint8_t> destination, std::int32_t& read, bool physical);
  // Writes `count` bytes of `source` at `offset`, growing the value (a gap reads as zeros). PutBlob and TruncateBlob
  // return 0x2B08 for a value that would grow past the session's MaxBlobMemorySize.
  std::uint16_t PutBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t offset, std::int64_t count,
                        std::span<const std::uint8_t> source, bool physical);
  std::uint16_t TruncateBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t length, bool physical);
  // Removes one use; the last puts the first block back into the field and drops unwritten changes.
  std::uint16_t FreeBlob(std::uint16_t field, std::span<std::uint8_t> record, bool physical);
  bool ValidBlobHandle(std::uint16_t field, std::span<const std::uint8_t> record, bool physical) const;
  std::size_t OpenBlobCount() const { return openBlobOrder_.size(); }
  // Gives `copy` (a copy of `source` of this cursor's layout) BLOB values of its own: each BLOB field that is not
  // null is opened on `source` for reading, its whole contents written into a new value opened on `copy` (freed at
  // post) and the source freed again; the copy's other BLOB fields are empty. A non-zero status raises with the
  // database and table contexts.
  void CopyRecordBlobs(std::span<std::uint8_t> source, std::span<std::uint8_t> copy);

  // --- Computed fields of the cursor's field list ---
  // Gives computed field `field` (a cursor field number) its expression, verified against the table's physical
  // fields; the cursor keeps it until its field list changes (none removes it). 0x2710 for a field that is not
  // computed.
  void SetFieldExpression(std::uint16_t field, TExpTree expression);
  // Evaluates every computed field that has an expression over `record` and stores the result, null for a null
  // result. Writing a stored field with PutField or PutPhysicalField calls it; a buffer of the table's record size,
  // which holds no computed fields, is left as it is.
  void CalculateExpressionFields(std::span<std::uint8_t> record) {
    if (hasComputedFields_) CalculateComputedFields(record);
  }
  // Puts the value of physical field `column.FieldNumber` of `record` into the column token: a BLOB whole (a memo
  // with a terminating zero), a string with its length + 1. Always true; a nested call while one runs returns at
  // once.
  bool EvaluateCalculatedFieldData(std::span<const std::uint8_t> record, TExpToken& column);
  // Puts the whole value of BLOB field `field` (the table's number) of `record` into the column token, a memo with a
  // terminating zero, and the field's null state; the record keeps its reference. A non-zero status of the BLOB calls
  // raises with the database and table contexts, 0x2A01 a field that is not a BLOB.
  void ReadBlobValue(std::uint16_t field, std::span<const std::uint8_t> record, TExpToken& column);

  // --- Full-text words of a record ---
  // One key a record change added to or removed from an index, taken back, last first, when the change fails.
  struct TKeyStep {
    std::uint8_t Position = 0;
    TKeyBuffer Key;
    std::uint32_t RecordNumber = 0;
    bool Added = false;
  };

  // The keys one change moved, in order: the few of a usual change in place, more beyond them.
  class TKeySteps {
  public:
    void Add(std::uint8_t position, std::span<const std::uint8_t> key, std::uint32_t n, bool added) {
      TKeyStep& step = count_ < inline_.size() ? inline_[count_] : more_.emplace_back();
      step.Position = position;
      std::copy_n(key.begin(), std::min(key.size(), step.Key.size()), step.Key.begin());
      step.RecordNumber = n;
      step.Added = added;
      ++count_;
    }
    void Clear() {
      count_ = 0;
      more_.clear();
    }
    std::size_t Size() const { return count_; }
    const TKeyStep& operator[](std::size_t i) const { return i < inline_.size() ? inline_[i] : more_[i - inline_.size()]; }

  private:
    std::array<TKeyStep, 4> inline_;
    std::vector<TKeyStep> more_;
    std::size_t count_ = 0;
  };
  // While set (by a record change, for its run), every word key the functions below add or remove is noted there.
  void NoteKeySteps(TKeySteps* steps) { keySteps_ = steps; }
  // Each word of a string or memo field of the text index, stop words left out, is one "Sys Text" key: 1, the field
  // number, the word upper-cased and zero-padded, the record ID. These leave the text index active and do nothing
  // when it has no fields. Add, Remove and Modify take a memo's words from its modified open BLOBs (the new contents,
  // the contents as opened, both), so the caller opens them first; Create and Verify read the stored memo.
  void AddTextIndexes(std::span<const std::uint8_t> record);
  void CreateTextIndexes(std::span<const std::uint8_t> record);
  // False at the first field whose words are not all in the text index.
  bool VerifyTextIndexes(std::span<const std::uint8_t> record);
  void RemoveTextIndexes(std::span<const std::uint8_t> record);
  // True when the keys of any field changed.
  bool ModifyTextIndexes(std::span<const std::uint8_t> newRecord, std::span<const std::uint8_t> oldRecord);
  // Whether the field number is one of the text index's fields.
  bool IsTextIndexed(std::uint16_t fieldNumber) const;
  // The "Sys Text" key ranges of a search text's words in the field, one per word that is not a stop word (a word
  // ending in "*" covers every word it begins); nothing when the index cannot answer the search (a word prefix
  // under a locale, whose words no byte range bounds).
  std::optional<std::vector<TTextKeyRange>> TextSearchRanges(std::uint16_t fieldNumber, std::string_view search);
  // The distinct words of `text` by the table's text-index parameters, sorted by its locale with case ignored, each
  // with its number of occurrences as its object; with `wildcard`, "*" stays in words.
  TLanguageStringList CreateWordsList(std::string_view text, bool wildcard);
  // --- TExpressionSource (the field number is not used: `text` is the value searched) ---
  bool TextSearch(std::uint16_t fieldNumber, std::string_view words, std::string_view text) override;
  std::int32_t TextOccurs(std::uint16_t fieldNumber, std::string_view words, std::string_view text) override;

  // --- Bitmaps of physical order: live records and the range ---
  void UpdateDeletedBitmap(bool& restart);
  void UpdateRangeBitmap(bool& restart);
  void RebuildFilterBitmap();
  void RefreshRecordBit(std::uint32_t recordNumber, bool visibleBefore);
  void UpdateRecordInBitmap(std::uint32_t recordNumber, std::span<const std::uint8_t> record, bool sourceKept);
  void DeleteRecordInBitmap(std::uint32_t recordNumber);
  // The records whose key lies in the range, as UpdateRangeBitmap left them (with deleted records when it inverted).
  const TRecordsBitmap& RangeRecords() const { return *bitmaps_[1]; }

  // --- Filters: at most 64; a record is visible when it lies in the range, is live and passes every active filter ---
  // What a filter made from filter text is told besides its settings.
  struct TFilterOptions {
    TFilterSettings Settings;
    bool CaseInsensitive = false;  // = and <> of strings ignore case
    bool NoPartialCompare = false; // a trailing "*" is a plain character
  };
  // Each adds one inactive filter and returns its handle; a failed call adds nothing. 0x250A with 64 filters, 0x2743
  // for text that is empty, not a boolean expression or not valid (the parser's message for a syntax error). A
  // filter after which others are evaluated goes last; any other goes before the first such filter.
  TFilterHandle AddFilter(std::string_view text, const TFilterOptions& options);
  // A parsed and prepared expression that the filter takes over (0x2743 for none).
  TFilterHandle AddFilter(TExpTree expression, const TFilterSettings& settings);
  TFilterHandle AddFilter(std::uintptr_t userData, TFilterCallback callback, const TFilterSettings& settings);
  // Handle 0: every filter. 0x2742 for a handle not in the list, before any lock is taken.
  void DropFilter(TFilterHandle handle);
  void ActivateFilter(TFilterHandle handle);
  void DeactivateFilter(TFilterHandle handle);
  // Replaces the expression of an active filter (nothing for none) and the candidate records it is narrowed to (none:
  // every record; see filter.h); 0x2742 for a handle not in the list or inactive, 0x2C23 on a remote cursor (no
  // request does it).
  void ResetFilter(TExpTree expression, TFilterHandle handle,
                   std::shared_ptr<const TRecordsBitmap> candidates = nullptr);
  // Hands every live record, in physical order, to `visit` (record number, record bytes) within one read
  // operation; when the table changed under the walk, `startOver` is called and the walk begins again. 0x2C23 on a
  // remote cursor.
  void ScanLiveRecords(const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& visit,
                       const std::function<void()>& startOver);
  // Of all filters, active or not: none without filters, full when all are, none when none is, else partial.
  TOptimizeLevel GetFilterOptimizeLevel() const;
  void ActivateAllFilters();
  void DeactivateAllFilters();
  void DropAllFilters();
  // Bitmaps are in use while a filter is active or the order is physical; otherwise they are emptied.
  void CheckForActiveFilters();
  bool BitmapsInUse() const { return bitmapNavigation_; }
  // The filters in the order in which they narrow the records; nullptr for a handle not in the list.
  std::size_t FilterCount() const { return filters_.size(); }
  const TFilter& FilterAt(std::size_t index) const { return *filters_.at(index); }
  const TFilter* FindFilter(TFilterHandle handle) const;

  // Filter text parsed, verified, normalised and built into the tree that is evaluated, as AddFilter takes it.
  TExpTree PrepareFilter(std::string_view text, const TFilterOptions& options);
  // The steps of a filter made from text: the parsed tree, its check against the fields (boolean result), and
  // constants moved to the right of comparisons with a field.
  TExpTree ParseFilter(std::string_view text);
  void VerifyFilter(TExpToken& tree);
  void NormalizeFilter(TExpToken& tree);
  // Binds a column token to a field of the cursor; false for a name that is no field.
  bool VerifyFilterFieldData(TExpToken& column);
  bool VerifyFieldData(TExpToken& column) override { return VerifyFilterFieldData(column); }
  // Puts one field of the record into a column token: a string with its length + 1 as size, a BLOB read whole (a
  // memo with its terminator), other types as stored; the null flag from the field.
  void EvaluateFilterFieldData(std::span<const std::uint8_t> record, TExpToken& column);
  bool EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) override;

  // How far the indexes answer `token`; stores level, estimated count and cost in every token rated. The active
  // index is the same afterwards. A remote cursor rates without estimates only (0x2C23 with them).
  TOptimizeLevel GetExpressionOptimizeLevel(TExpOperator context, TExpToken& token, bool estimates, bool costCheck);
  // Makes the first index whose first key field is the field (and whose case flag is the wanted one, unless
  // `anyCase` or the field is no string) the active one, without any refresh; false when there is none. An index
  // whose first key field alone is stored descending is not used.
  bool ChangeToIndexForField(std::uint16_t field, bool caseInsensitive, bool anyCase);
  // The keys of the active index that satisfy "field <op> constant".
  std::int32_t GetOptimizationCount(TExpOperator op, const TExpToken& field, std::uint32_t comparedLength,
                                    const TExpToken* constant);
  // The low and high key of "first key field <op> constant" in the active index (a null or missing constant makes
  // = and <> null tests, other operators false); false when the constant cannot be a key of the field: another
  // type, a text longer than the field, a value that does not encode. Only the key's bytes (KeySize) of each bound
  // are written.
  bool ConstantRange(TExpOperator op, std::uint32_t comparedLength, const TExpToken* constant,
                     std::span<std::uint8_t> low, std::span<std::uint8_t> high);
  // The bounds ConstantRange(eoEQ, 0, constant) writes for a constant of `field`'s value, the value given as that
  // field's bytes in its own record (`value`, its flag byte not among them and not 0), where the active index is
  // over its first field alone and no suffix: both bounds that one key. Where `probe` holds this index's key in the
  // same buffers from an earlier call, only the value's bytes are written (and those of a longer value before it
  // cleared). False, with the probe still true to the buffers, where it leaves the value to ConstantRange: a
  // case-insensitive or BCD key, a key of more fields, another type, the empty text, a text longer than the field.
  bool ProbeEqualKey(TKeyProbe& probe, const TFieldDefinition& field, std::span<const std::uint8_t> value,
                     std::span<std::uint8_t> low, std::span<std::uint8_t> high);
  // Makes `position` active again without any refresh, after a temporary change of index.
  void RestoreIndexPos(std::uint8_t position);

  // The filter bitmaps: every active filter (or one) rebuilt from the live records and the range, starting again
  // when the table changed meanwhile.
  void UpdateAllFilters();
  void UpdateFilter(TFilter& filter);
  // Tests records into the bitmap: in an AND context only those whose bit is set, else every live record (all bits
  // set first; deleted records keep theirs).
  void NavigateNonIndexedRecords(TRecordsBitmap& bitmap, const TExpToken* expression, bool& restart,
                                 TFilterCallback callback, std::uintptr_t userData, TExpOperator context);
  // Clears the record's bit unless it passes the callback or the expression, evaluated in `slots` when given.
  void EvaluateFilterForRecord(std::span<const std::uint8_t> record, std::uint32_t recordNumber,
                               TFilterCallback callback, std::uintptr_t userData, const TExpToken* expression,
                               TRecordsBitmap& bitmap, TExpSlots* slots = nullptr);
  // The records whose key of the active index lies outside low .. high, inverted: the keys of the range without
  // reading them.
  void NavigateOutsideIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart,
                                     TRecordsBitmap& bitmap);
  // Keys collected into bitmaps since the cursor opened.
  std::uint64_t KeysRead() const { return keysRead_; }

  // --- Record blocks: areas of consecutive record buffers and of bookmarks, slots numbered from 1 ---
  // Areas too small for the count raise 0x2701. Reads return 0, or the status that ended them (0x2202 after the
  // last record, 0x2201 before the first) with the count reduced to the records read and that slot cleared.
  std::uint16_t ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records);
  std::uint16_t PopulateRecordBlockForward(std::int32_t first, std::int32_t& last, std::span<std::uint8_t> bookmarks,
                                           std::span<std::uint8_t> records);
  // Fills the slots from `count` down; with `fillFromStart` fewer records move to the start of the areas.
  std::uint16_t PopulateRecordBlockBackward(std::int32_t& count, std::span<std::uint8_t> records, bool fillFromStart,
                                            std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks);
  // From record number n (1-based, in the cursor's order) on.
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks);
  // From the `offset`-th record after the bookmark on; 0x2202 and count 0 when the bookmark finds no record.
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                        bool returnToBookmark, std::int32_t& count, std::span<std::uint8_t> bookmarks,
                                        std::span<std::uint8_t> records);
  // Each bookmark's record read again. Each record buffer's status byte holds the result: 0 read (bookmark
  // renewed), 1 not found (0x2204 in the record-number field), 2 failed (the error's code there).
  std::uint16_t RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                   std::span<std::uint8_t> bookmarks);
  // Each bookmark's record deleted, the cursor stepping back one key after each. `records` holds the caller's copies
  // of the records as last read (one that changed since fails with 0x2204) and returns the results: a record
  // deleted reports 1 with 0x2204 as well as one the bookmark no longer finds (the caller drops the slot either
  // way); only the deleted ones count in `deleted`. 2 and its error code for a failure.
  void DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records);
  // Packed values, the record image of AddRecordBlock and UpdateRecordBlock: for each field 1 .. FieldCount in order
  // a flag byte (0 = null) and the field's PhysicalSize value bytes, except that a BLOB field takes 9 bytes: the
  // flag, a u32 data length and a u32 offset of the data from the start of the packed values, which carry the data
  // (after the fields; integers little-endian). No pointer: the same block can travel to a server. A BLOB whose
  // flag is 0 is emptied. Values that end early and BLOB data outside the packed values raise 0x2701 before the
  // record is touched.
  // One record appended from the packed values (`record` is cleared first and returns the result: on success the
  // record as stored, status byte 0); `bookmark` gets its bookmark and `count` becomes 1. A failure
  // cancels the edit and its BLOB values and reports 2 with its error code; nothing is raised but 0x2701 for a
  // record or bookmark area too small.
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record);
  // The bookmark's record changed to the packed values under the record lock, `record` holding the caller's copy
  // of it as last read (one changed since fails with 0x2204, result 2); a bookmark that finds no record reports 1
  // with 0x2204. Otherwise as AddRecordBlock, the bookmark renewed.
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed, std::span<std::uint8_t> bookmark,
                         std::span<std::uint8_t> record);

  // --- Adding and deleting indexes (exclusive, not read-only; a temporary secondary index through any cursor) ---
  // The table's index slots: 0 when it has a primary index, then the secondary ones.
  std::vector<std::uint8_t> IndexSlots() const;
  // Complete the definition's key size and field count, take it into the table and fill it from the records,
  // reporting index progress; a unique key met again deletes that later record. 0x272A for a key longer than 522
  // bytes (or none, for a secondary index). The cursor ends before its first record.
  void AddPrimaryIndex(TIndexDefinition& definition, bool forServer);
  void AddSecondaryIndex(TIndexDefinition& definition, bool forServer);
  // Deletes the index whose name equals `name` with blanks trimmed and case ignored (0x2726 when none), then selects
  // the primary index. Pages are freed only from a tree that is whole: a child pointer outside the index's file, a
  // page met twice, a page without entries (as a page of a free chain reads), a data page or a path deeper than 64
  // levels raises 0x2305 and frees nothing.
  void DeleteIndex(std::string_view name, bool compact);
  // 0x2726 for a position past the secondary indexes.
  void DeleteIndexByPos(std::uint8_t position, bool compact);
  void DeleteAllIndexes();
  // A record whose key the unique index being filled holds already leaves the table: its keys of the other indexes,
  // its live entry, its BLOBs and its text entries.
  void RemoveDuplicateRecord(TRecord& record, std::uint8_t position);
  // "Sys Deleted" and the live count from the data file, for an index file created anew at open.
  void RebuildMissingIndex();

  // --- Structure and field mapping ---
  // Verifies and normalises a structure in place with the cursor's database and table names as error contexts.
  void VerifyStructureInformation(TTableStructure& structure, std::int64_t lastAutoIncValue,
                                  bool computedFieldsAllowed) const;
  // Takes a field list that differs from the table's (verified, no offsets given, computed fields allowed);
  // computed fields are placed after the stored record.
  void SetFieldMapping(std::span<const TFieldDefinition> fields);
  // The table's own list: computed fields placed after the record, every field given its origin.
  void SetDefaultFieldMapping();
  // Sorts the records of an exclusive table that has no index at all; nothing when it has one (0x280D when the
  // cursor is not exclusive).
  void SortRecordBuffers(const TSortRequest& request);

  // --- Table operations (closed cursor for create, delete, rename and backup; open for the others) ---
  // Verifies the structure, creates the files and stores the text-index parameters (defaults where `params` leaves
  // them out); the cursor ends closed. An all-zero primary index means none. 0x280D unless exclusive, 0x2B05 when
  // read-only, 0x3304 for an existing table without `overwrite` (nothing touched), 0x2B05 for a table the
  // directory holds open.
  void CreateTable(TTableStructure& structure, const TTextIndexParams* params, bool overwrite);
  // Need the password of an encrypted table (session or password callback); older versions need none.
  void DeleteTable();
  // Afterwards the cursor names the new table (without path and ".DAT").
  void RenameTable(std::string_view newName);
  // The files become their backup copies, replacing older ones. 0x2C23 on a remote cursor: no request does it.
  void InternalBackupTable();
  // Empties every file; the text-index parameters are kept.
  void EmptyTable();
  // Empties a temporary table that this cursor alone has open (exclusive, local) and gives the cursor the state a
  // close and a new open would give it: no filters, range, field mapping, open BLOB values or callbacks, the first
  // index, at the beginning; the files stay open and keep their definitions, the text-index parameters go back to
  // the defaults. False, with nothing changed, when the table is not such a table.
  bool EmptyAsReopened();
  void EmptyIndex();
  void InternalBackupIndex();
  void InternalRestoreIndex(bool keepCurrent, bool deleteBackup);

  // --- Text-index parameters (read once per open, written at close when changed) ---
  void GetTextIndexParams();
  const TLanguageStringList& GetTextStopWords();
  TCharSet GetTextSpaceChars();
  TCharSet GetTextIncludeChars();
  // Nothing is written before the cursor closes; nullptr clears the stop words. 0x2B05 on a read-only cursor, 0x2C23
  // on a remote one (the table's creation or restructuring sets them there).
  void SetTextIndexParams(const std::vector<String>* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // Reads the chain of data pages of the text index (defaults when it has none). Raises 0x2305 for a damaged
  // chain: a wrong page type, a negative count, an item larger than a page, a page met twice or a chain longer
  // than the index file.
  void ReadTextIndexParams();
  // Writes the parameters when they changed; no item is split across pages.
  void WriteTextIndexParams();

  // --- Table information: an open cursor asks its table, a closed one reads the data header ---
  // A closed cursor reads the 127 bytes from a shared open under the file's lock: a version-5 header of an
  // encrypted table needs its password (session or callback, 0x2902 otherwise); any other version gives zeros but
  // for the version byte, without asking.
  void GetDataHeader(TDataHeader& header);
  String GetDescription();
  qv::TDateTime GetLastUpdated();
  bool GetEncrypted();
  // Empty unless the table is encrypted.
  String GetPassword();
  // Counts of the table's files: 0 while closed.
  std::uint32_t GetPhysicalRecordsUsed() const;
  std::uint32_t GetPhysicalPagesUsed() const;
  std::uint32_t GetPhysicalBlocksUsed() const;
  // Copies of the table's headers; a closed cursor leaves the variable as it was.
  void GetIndexHeader(TIndexHeader& header) const;
  void GetBlobHeader(TBlobHeader& header) const;

  // --- Header access and index definitions of the open table ---
  void CheckHeaders();
  void UpdateDataHeader(std::string_view password, std::string_view description, std::int32_t lastRecordID,
                        std::uint16_t userMajorVersion, std::uint16_t userMinorVersion);
  // Reload the key description when `position` is the active one.
  void SetIndexDefinition(std::uint8_t position, const TIndexDefinition& definition);
  void UpdateIndexDefinition(std::uint8_t position, const TIndexDefinition& definition);
  bool IndexExists(std::string_view name) const;
  // True without BLOB fields or an open BLOB file.
  bool RepairBlobBlocks(bool verifyOnly, std::uint32_t& firstBlock, std::uint32_t signature,
                        std::uint32_t recordNumber, bool fixSignatures);
  bool FreeBlobBlocks(std::uint32_t& firstBlock, std::uint32_t signature, bool fixSignatures);
  bool FreeNextBlocks(TBlock& block, std::int64_t readAheadCount, std::uint32_t signature, bool fixSignatures);

  // --- Maintenance callbacks: each does nothing without its callback ---
  void DoRepairProgress(std::string_view step, std::uint16_t percent);
  void DoUpgradeProgress(std::string_view step, std::uint16_t percent);
  void DoUpgradeLog(std::string_view line);
  void DoIndexProgress(std::uint16_t percent);
  void DoCopyProgress(std::uint16_t percent);
  void DoOptimizeProgress(std::uint16_t percent);
  void DoRestructureProgress(std::uint16_t percent);
  void DoImportProgress(std::uint16_t percent);
  void DoExportProgress(std::uint16_t percent);
  void DoBackupProgress(std::uint16_t percent);
  void DoRestoreProgress(std::uint16_t percent);
  void DoDataLost(std::uint8_t cause, std::string_view context, bool& continueOn, bool& stopAsking);
  // Repair callbacks whose user data is a cursor: they report through that cursor's upgrade callbacks.
  static bool RepairProgressBridge(std::uintptr_t userData, TDataCursor& cursor, std::string_view step,
                                   std::uint16_t percent);
  static bool RepairLogBridge(std::uintptr_t userData, TDataCursor& cursor, std::string_view line);

  // --- Verifying, repairing and upgrading tables (closed, exclusive cursor; it ends closed) ---
  // Checks the table's three files record by record and, unless `verifyOnly`, fixes what it finds, rebuilding the
  // indexes when they do not match the records or when forced. Every finding goes to the repair log and progress
  // to the repair progress callback; true when no check failed. Records whose keys violate a unique index are
  // deleted by the rebuild (logged). A repair works on a copy of the files under a work table's name and puts it in
  // the table's place through the file exchange (table_file_exchange.h) only when it is complete: a failure or a
  // kill leaves the table as it was, or repaired. Raises 0x272F when open, 0x280D unless exclusive, 0x2B05 when
  // read-only for a repair, and the open's and header repair's errors. A read or write the platform fails (the
  // read or write error with its errno, a full disk) is raised as it is, never taken for a damaged record.
  bool RepairTable(bool verifyOnly, bool fixSignatures, bool sendProgress, bool sendLog, bool forceIndexRebuild);
  // Converts a table of an older file version to the current one (table_upgrade.h) and rebuilds its indexes
  // through RepairTable; the old files stay beside it under their upgrade backup names. A table already current
  // is left untouched with a log line.
  void UpgradeTable(bool sendProgress, bool sendLog);
  // Writes the records the open cursor reaches, in its order, into a new table (an existing one replaced) of the
  // same structure in `database` (empty: this cursor's directory; "Memory": in memory), with the indexes but
  // temporary ones when asked; hidden columns are left out, computed ones stored as values. Record IDs and the last
  // record ID are kept. The cursor stays open, at the end. 0x2B05 for a destination another cursor holds.
  void CopyTable(std::string_view database, std::string_view tableName, bool copyIndexes, bool sendProgress);
  // The records the cursor reaches, in its order, with their record IDs and BLOBs, appended field by field to the
  // table `destination` has open (with the same fields), which keeps the IDs it is given.
  void CopyRecordsTo(TDataCursor& destination);
  // Rewrites the closed, exclusive table in the order of index `indexName` (empty: the primary order) into a work
  // table beside it, whose files then take the table's place; the old files stay as ".DBK", ".IBK", ".BBK" unless
  // `noBackup`. Any failure leaves the old table as it was. The cursor ends closed.
  void OptimizeTable(std::string_view indexName, bool noBackup, bool sendProgress);
  // Gives the closed, exclusive table a new structure and keeps its data, by the cheapest way: only the descriptive
  // parts of the definitions and header rewritten (no record touched); the indexes rebuilt in place with the index
  // file backed up first; or every record copied into a work table of the new structure beside the table (in
  // memory for an in-memory table), whose files then take the table's place. `fields` are the new fields in their
  // order (`fieldCount` of them); each one's field number names the old field whose values it receives (a number no
  // old field has gets none). `indexes` holds the primary index at 0 (no key fields: none), the `indexCount`
  // secondary indexes from 1 and, when it has kTextSlot + 1 entries, the full-text index at kTextSlot.
  // `absentPrimaryAllowed` lets the primary index be empty. `lastRecordID` -1 keeps the table's. Absent stop words
  // and empty character sets keep the table's text-index parameters. Values a conversion refuses are stored as null
  // (the new field's default) and reported with cause 4; a deleted field is reported with cause 3, a key violation
  // with cause 1, a validity failure with cause 2, through the data-lost callback, which may stop the restructure:
  // the table is then left as it was. Without a callback the affected values and records are lost. The old files
  // stay as backups unless `noBackup` (an in-memory table never keeps any); any failure leaves the old table as it
  // was. The cursor ends closed. The two wanted flags are for a remote server.
  void RestructureTable(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajorVersion,
                        std::uint16_t userMinorVersion, bool encrypted, std::string_view password,
                        std::string_view description, std::uint16_t blobBlockSize, std::uint16_t fieldCount,
                        std::span<const TFieldDefinition> fields, std::uint8_t indexCount,
                        std::span<const TIndexDefinition> indexes, bool absentPrimaryAllowed,
                        std::int32_t lastRecordID, const std::vector<String>* stopWords, const TCharSet& spaceChars,
                        const TCharSet& includeChars, bool noBackup, bool progressWanted, bool dataLostWanted);
  // Delimited text (data_cursor_import.cpp) on an open cursor. Column i of the text belongs to `fields[i]`, a field
  // of this cursor by its number (nullptr: the column is skipped on import, empty on export). Dates, times and
  // timestamps are read and written with the formats, floats and BCD values with the decimal separator, string
  // values between double quotes with inner quotes doubled, BLOB values as empty columns (imported as null). Lines
  // end with CR LF on export; on import an LF alone also ends a line, a CR without LF is an error. Errors are
  // 0x2C24 (import) and 0x2C25 (export) with a text, and the field name where a value is at fault; records
  // appended or lines written before a failure stay. The file and the read lock are released on every path.
  // Import appends one record per line with a column; with `firstLineNames` the first line names the fields of the
  // columns (0x2701 for a name that is no field) and `fields` is not used. Lines are read in 64 KB chunks; a longer
  // line raises 0x2C24.
  void ImportTable(std::string_view fileName, char delimiter, std::span<const TFieldDefinition* const> fields,
                   std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator,
                   bool firstLineNames, bool sendProgress);
  // Export writes the records the cursor reaches in its order (range and filters applied), after a line of the
  // field names with `firstLineNames`, into a new file (an existing one replaced), under the table's read lock.
  void ExportTable(std::string_view fileName, char delimiter, std::span<const TFieldDefinition* const> fields,
                   std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator,
                   bool firstLineNames, bool sendProgress);
  // The text-index parameters are written again at close (an emptied index file lost them).
  void MarkTextIndexParamsChanged() { textParamsChanged_ = true; }

  // --- Memory image of the open table ---
  void BeginBufferLoad();
  std::size_t LoadFromBuffer(std::span<std::uint8_t> destination, std::size_t offset) const;
  void EndBufferLoad();
  void BeginBufferSave();
  std::size_t SaveToBuffer(std::span<const std::uint8_t> source, std::size_t offset);
  // Replaces the table's contents by the image; the cursor then takes the table's new state.
  void EndBufferSave();
  std::size_t GetBufferSize() const;

private:
  // The checks of RepairTable on the files under the cursor's table name; the log names the table `logName`.
  bool RepairFiles(bool verifyOnly, bool fixSignatures, bool forceIndexRebuild, const String& logName);

  // One restructure of the open table (data_cursor_restructure.cpp).
  class TRestructure;
  // The local form of the operations a backend carries out (data_cursor_backend.cpp).
  class TLocalCursor;

  // The local forms of the navigation and of the record blocks (cursor_backend.h), on the table's files; the
  // public operations of the same names have checked their arguments.
  void LocalSetToBegin();
  void LocalSetToEnd();
  bool LocalSetToRecordNumber(std::int32_t n);
  std::uint16_t LocalGetCurrentRecord(std::span<std::uint8_t> buffer, bool lock);
  std::uint16_t LocalGetNextRecord(std::span<std::uint8_t> buffer);
  std::uint16_t LocalGetPriorRecord(std::span<std::uint8_t> buffer);
  std::int32_t LocalGetRecordNumber() const;
  std::int32_t LocalGetPhysicalRecordNumber() const;
  std::int32_t LocalGetRecordCount() const;
  std::vector<std::uint8_t> LocalGetBookmark();
  bool LocalSetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection);
  void LocalSetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                     std::span<const std::uint8_t> high, std::int32_t highFields);
  void LocalResetRange();
  bool LocalFind(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
                 std::uint8_t partialLength, std::span<std::uint8_t> result);
  std::uint16_t LocalReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records);
  std::uint16_t LocalReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                          std::span<std::uint8_t> bookmarks);
  std::uint16_t LocalReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                         std::span<std::uint8_t> bookmarks);
  std::uint16_t LocalReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                          std::span<std::uint8_t> bookmarks);
  std::uint16_t LocalReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                         std::span<std::uint8_t> bookmarks);
  std::uint16_t LocalReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks);
  std::uint16_t LocalReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                             bool returnToBookmark, std::int32_t& count,
                                             std::span<std::uint8_t> bookmarks, std::span<std::uint8_t> records);
  std::uint16_t LocalRefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks);
  void LocalDeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                              std::span<std::uint8_t> records);
  void LocalAddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                           std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record);
  void LocalUpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                              std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record);
  // The backend of a local cursor.
  static std::unique_ptr<TCursorBackend> MakeLocalBackend(TDataCursor& cursor);

  template <class Function>
  struct Callback {
    std::uintptr_t UserData = 0;
    Function Call = nullptr;
  };
  struct HeaderValues;

  // `checkHeaders`: the files' headers are checked against the files (not for a table this cursor has just emptied,
  // whose headers it wrote itself).
  void OpenLocal(bool checkHeaders);
  // Runs a step that sets an opened cursor up; when it fails the cursor is closed (as a failed open leaves it) and
  // the step's own error is raised.
  void SetUpOrClose(const std::function<void()>& setUp, bool dropTemporary);
  // The server opens the table (unless it has) and reports the cursor's position and index.
  void OpenRemote(bool alreadyOpenOnServer);
  // The open table's read-only flags taken by the cursor.
  void TakeFilesReadOnly();
  // The local part of cloning: a new closed cursor on the same table with this one's open flags.
  std::unique_ptr<TDataCursor> NewClone();
  // Stop words (none: an empty list), space and include characters become the cursor's text-index parameters.
  void UseTextIndexParams(const std::vector<String>* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  std::span<std::uint8_t> RecordSlot(std::span<std::uint8_t> records, std::int32_t slot) const;
  std::span<std::uint8_t> BookmarkSlot(std::span<std::uint8_t> bookmarks, std::int32_t slot) const;
  void CheckBlockAreas(std::int32_t count, std::span<const std::uint8_t> records,
                       std::span<const std::uint8_t> bookmarks, bool withBookmarks) const;
  // One field of packed values: where its value bytes (or a BLOB's data) lie inside them, and whether it has one.
  struct TPackedValue {
    std::uint16_t Field = 0;
    bool Present = false;
    std::span<const std::uint8_t> Bytes;
  };
  // Every field's value located and checked before anything is put (0x2701).
  std::vector<TPackedValue> LocatePackedValues(std::span<const std::uint8_t> packed) const;
  // Puts located values into the record: fields with PutField, BLOBs through an open value emptied and rewritten.
  void PutPackedValues(std::span<const std::uint8_t> packed, std::span<std::uint8_t> record);
  // Runs a record write of a block; a failure drops the record's BLOB changes, cancels the edit and becomes result
  // 2 in the record.
  template <class Body>
  void WriteBlockRecord(std::span<std::uint8_t> record, Body body);
  void CompleteIndexDefinition(TIndexDefinition& definition, bool primary) const;
  void FillIndex(std::uint8_t position);
  void FreeIndexPages(std::uint8_t position);
  // The walk of one index tree whose pages are to be freed.
  struct TTreeWalk {
    TRecordsBitmap Visited;
    std::vector<std::uint32_t> Pages;
    std::size_t LeafDepth = 0; // of the first leaf met; 0 before
  };
  // Collects the pages of the subtree below `number`, children before their parent, into the walk's pages. A page
  // that cannot be part of the tree (met twice, of the wrong kind for its depth, a leaf deeper or shallower than the
  // others, or whose first key is not the one its parent's entry names) raises 0x2305: a damaged link that led into
  // another index's tree frees nothing.
  void DeleteNextIndexPage(std::uint32_t number, std::size_t depth, std::span<const std::uint8_t> firstKey,
                           TTreeWalk& walk);
  // A clone's view of its source: field mapping, index, range, filters and position.
  void TakeViewOf(TDataCursor& source);
  void CheckTableHeaders();
  void CheckTablePassword();
  // Locale, field count, record size and field definitions from the open table's data file.
  void TakeTableFields();
  void GetPhysicalFields();
  void SetUpPosition();
  void ClosePosition();
  void ReleaseTable(bool dropTemporary);
  void ClearFields();
  // Brings stamps and the record count up to date after a change by others.
  void RefreshAfterChange();
  // Range, live records and position taken again after a change, the cursor keeping its record where it can.
  void RefreshPosition();
  // Asks the password callback until the session knows `password`; 0x2902 when it declines or goes on without the
  // session's password list having changed.
  void AcquirePassword(std::string_view password);
  HeaderValues ReadHeaderValues();
  void ReadClosedDataHeader(TDataHeader& header);
  void FreeKeyFieldDefinitions();
  // What the key description derives from an index slot's definition and from the key fields' definitions, kept
  // per slot (made on first use) while the slot's bytes that describe its key and the table's field definitions stay
  // as they were, so that moving between indexes (as every change does for each of them) decodes nothing.
  struct TKeyInformation {
    std::uint64_t FieldsGeneration = 0; // 0: nothing kept yet
    std::array<std::uint8_t, 88> KeyBytes{};
    TIndexDefinition Definition;
    std::vector<TFieldDefinition> Fields;
  };
  // The kept key information of slot 0 .. kTextSlot, made anew when the slot or the fields changed.
  const TKeyInformation& KeyInformation(std::uint8_t slot);
  static bool SameKeySource(std::span<const TFieldDefinition> fields, std::span<const std::uint8_t> a,
                            std::span<const std::uint8_t> b);
  // Appends the records this cursor reaches to the closed destination with their record IDs, then closes it.
  void TransferRecordsTo(TDataCursor& destination, TProgressSteps& progress);
  std::int32_t CompareTextKeys(const std::uint8_t* key1, const std::uint8_t* key2) const;
  std::int32_t CompareFieldKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) const;
  // Full-text words (data_cursor_words.cpp).
  enum class TWordAction : std::uint8_t { Add, Remove, Verify };
  // Makes the text index active after loading its parameters; false (nothing changed) when it has no fields.
  bool SelectTextIndex();
  // Calls `visit` (field, number written into its keys) for each string and memo field of the text index while it
  // answers true; false when a call answered false.
  template <class Visit>
  bool ForEachTextField(Visit visit);
  // The stored value of a memo field of a record read from the table; nothing when the field is empty.
  std::optional<String> ReadStoredMemo(const TFieldDefinition& field, std::span<const std::uint8_t> record);
  // Adds or removes the words of a record whose memos are open.
  void OpenValueKeyValues(TWordAction action, std::span<const std::uint8_t> record);
  // Adds or removes the words of a record as stored, its memos read from their chains.
  void StoredKeyValues(TWordAction action, std::span<const std::uint8_t> record);
  // Verify answers false at the first key missing.
  bool TextKeyValues(TWordAction action, std::uint16_t field, std::string_view text, std::uint32_t recordID,
                     std::uint32_t recordNumber);
  bool ModifyTextKeyValues(std::uint16_t field, std::string_view newText, std::string_view oldText,
                           std::uint32_t newRecordID, std::uint32_t oldRecordID, std::uint32_t recordNumber);
  std::array<std::uint8_t, kTextKeySize> TextKey(std::uint16_t field, std::string_view word,
                                                 std::uint32_t recordID) const;
  bool IsStopWord(std::string_view word) const;
  // Notes a word key added to or removed from the active index for the running change, if one listens.
  void NoteKeyStep(const std::uint8_t* key, std::uint32_t recordNumber, bool added);
  void CheckForNewDataPage(std::size_t needed, std::size_t& position, TPage*& page);
  void CheckForNextDataPage(std::int64_t needed, std::size_t& position, TPage*& page, std::vector<std::uint32_t>& visited);
  void ReadTextIndexStream(TPage*& page);
  void PlaceComputedFields();
  void GiveOrigin(TFieldDefinition& field) const;
  TStructureContext StructureContext() const;
  TDataTable& OpenTable() const {
    if (table_ == nullptr) Raise(NOVRIX_NOCURRREC);
    return *table_;
  }
  // The position `name` selects: "" the primary index, or physical order when the table has none; another name the
  // index of that name (case-insensitive, not trimmed); none when no index has it.
  std::optional<std::uint8_t> IndexPositionOf(std::string_view name) const;
  std::uint16_t BlobFieldOffset(std::uint16_t field, bool physical) const;
  // A BLOB field by the caller's number, with its table number and record offset.
  struct TBlobField;
  TBlobField ResolveBlobField(std::uint16_t field, bool physical) const;
  // The BLOB field of a table's field definition (its position is its number in the table, also while a structure
  // is rebuilt).
  static TBlobField BlobFieldAt(const TFieldDefinition& field);
  // The slot of the open value the field's reference designates, or kMaxOpenBlobs; 0x2701 when the record cannot
  // hold the field.
  std::size_t OpenBlobSlot(const TBlobField& field, std::span<const std::uint8_t> record) const;
  // The BLOB references a change is about to write, checked before anything is written: each is the handle of a
  // value open on this cursor, empty (0), or the very chain and signature `stored` (the record as the cursor read
  // it; empty for a new record) holds. 0x272E for a handle of no open value, 0x270E for any other reference, so
  // that no caller (a remote client among them) can make a record point into chains it does not own.
  void CheckBlobReferences(std::span<const std::uint8_t> record, std::span<const std::uint8_t> stored) const;
  TBlobBuffer* FindOpenBlob(const TBlobField& field, std::span<const std::uint8_t> record) const;
  std::int32_t HandleOf(std::size_t slot) const;
  void CloseOpenBlob(std::size_t slot);
  // A remote cursor whose server holds the open values and answers every BLOB call.
  bool ServerKeepsBlobs() const;
  // The longest value a BLOB file of the table's block size can hold.
  std::int64_t MaxBlobSize() const;
  // Whether an open value of `length` bytes would pass the session's BLOB memory limit.
  bool BeyondBlobMemory(std::int64_t length) const;
  // 0x2303 when the modified open values belong to more than one record.
  void CheckModifiedBlobsOfOneRecord() const;
  [[noreturn]] void RaiseIndex(std::uint16_t code) const;
  // One leaf position found by a descent.
  struct TSpot {
    bool Found = false;   // a key (an entry exists at the position)
    bool Restart = false; // a page read found the table changed
    std::uint32_t Logical = 0;
    int Position = 0;
  };
  template <class Choose>
  TSpot Descend(Choose choose, TPage& leaf);
  TPage* FetchPage(std::uint32_t number, bool& restart);
  // Moves one key in `direction` on the leaf copy, across pages; false at the end of the index or on restart.
  bool StepKey(TPage& leaf, int& position, std::uint32_t& logical, int direction, bool& restart);
  bool KeyInRange(const std::uint8_t* key) const;
  // KeyInRange for the key at `position` of the cursor's leaf copy, which stands as leafPageChanges_ says: the copy's
  // first and last keys are compared once for every key between them (a leaf holds its keys in index order).
  bool LeafKeyInRange(int position);
  // CalculateExpressionFields of a cursor with computed fields.
  void CalculateComputedFields(std::span<std::uint8_t> record);
  void CommitPosition(const TPage& leaf, int position, std::uint32_t logical);
  // The same with the leaf's page taken over (the cursor's page goes to `leaf`): no copy.
  void CommitPosition(std::unique_ptr<TPage>& leaf, int position, std::uint32_t logical);
  void CommitKeyPosition(int position, std::uint32_t logical);
  // One step to the neighbouring key of the cursor's own leaf when that copy still matches the cached page and the
  // key lies on it, in the range and visible: no page fetched or copied. False when the step needs the full walk.
  bool StepOnLeaf(int direction);
  bool HasVisibleRecords() const;
  // The record number of the first key of the active index not below `low`, 0 when there is none or it lies above
  // `high`; reads the cached pages in place.
  std::uint32_t KeyRecordNumber(const std::uint8_t* low, const std::uint8_t* high, bool& restart);
  // Re-reads the current record (direction 1 forward, 2 backward: the way records are read ahead); a point read
  // (`readAhead` false) reads that record alone.
  void RefreshCurrentRecord(std::uint8_t direction = 1, bool readAhead = true);
  // Copies the current record into a caller's buffer with its computed fields; status 0.
  std::uint16_t CopyCurrentRecord(std::span<std::uint8_t> buffer);
  template <class Body>
  auto WithChangeDetection(Body body);
  // With `atEnd` the key sorts at or after every key of the index and goes behind them all by the rightmost path.
  void KeyDescent(const std::uint8_t* key, int delta, std::uint32_t recordNumber, bool atEnd = false);
  // Where this cursor's last key insert into the index at `slot` went: after the last key of the rightmost leaf
  // (Last: an index filled in its order), before the first key of the leftmost leaf (First: filled against it, as a
  // descending index of rising values is), or elsewhere. The next insert then walks that edge of the tree (the last,
  // or the first, entry of every interior page) without searching the interior pages, and a key's look-up answers
  // there that a key beyond the edge is not in the index; both fall back to the full descent when the key does not
  // sort beyond that leaf's edge key. Only a guess: the walks check the pages.
  enum class TKeyEdge : std::uint8_t { None, Last, First };
  TKeyEdge EdgeAt(std::uint8_t slot) const {
    if (slot >= 64) return TKeyEdge::None;
    if ((appendSlots_ >> slot & 1u) != 0) return TKeyEdge::Last;
    return (prependSlots_ >> slot & 1u) != 0 ? TKeyEdge::First : TKeyEdge::None;
  }
  void SetEdgeAt(std::uint8_t slot, TKeyEdge edge);
  // Whether `key` sorts beyond the edge key of `leaf` at `edge`, the leaf being that edge's leaf of the tree: then
  // no key of the index equals it.
  bool BeyondEdge(const TPage& leaf, const std::uint8_t* key, TKeyEdge edge);
  void InsertFirstKey(const std::uint8_t* key, std::uint32_t recordNumber);
  // Position of the first key not below / the last key not above `key`; 0 when none.
  std::uint32_t BoundPosition(const std::uint8_t* key, bool last, bool& restart);
  TRecordsBitmap& LiveBitmap();
  TRecordsBitmap& RangeBitmap();
  TRecordsBitmap& RecordBitmap();
  void PhysicalFirst(bool last);
  // Index order with filters: keys whose records the record bitmap lacks are passed over.
  bool IndexFiltered() const;
  bool KeyVisible(const TPage& leaf, int position) const;
  // Steps from the position in `direction` to the next key that lies in the range and is visible; false (nothing
  // moved) at the end or on restart.
  // FindIndexKey with filters: the first visible key not below `key` (committed when it equals it or `nearest`);
  // nothing on restart.
  std::optional<bool> FindVisibleKey(TPage& leaf, TSpot spot, const std::uint8_t* key, bool nearest);
  bool StepVisible(TPage& leaf, int& position, std::uint32_t& logical, int direction, bool& restart);
  TFilter* ListedFilter(TFilterHandle handle);
  // The listed filter; 0x2742 for a handle not in the list.
  TFilter& FilterOf(TFilterHandle handle);
  TFilterHandle PlaceFilter(std::unique_ptr<TFilter> filter);
  TFilterHandle NextFilterHandle() const;
  void CheckFilterRoom() const;
  [[noreturn]] void RaiseFilter(std::uint16_t code, std::string_view text) const;
  // The live records (within the range) narrowed, for a filter after others, by the active filters before it.
  void PresetFilterBitmap(TFilter& filter);
  void BuildFilterBitmaps(bool& restart);
  // The rebuilt record bitmap and the position found again (the caller holds the read scope).
  void RefilterPosition();
  // Rating steps: AND and OR of two rated operands, and whether a comparison's constants form keys of the active
  // index (with estimates, the smallest key count of its ranges into `count`).
  void RateJunction(TExpToken& token, bool estimates, bool costCheck);
  bool RateOperand(TExpToken& token, bool estimates, std::int32_t& count);
  void GotoEndPosition(bool last);
  // The internal read lock; `nest` counts it inside a lock the table object holds already (paired with one
  // ReadUnlockTable), else a held lock covers it.
  bool LockForRead(bool nest);
  // LockForRead's first lock while a reader defers its locks (DeferReadLocks): the reader's, then the cursor's own.
  bool LockWithDeferredReadLocks(TDataTable& table);
  // After a lock found the table changed: stamps, range, filters, and back to the record the cursor stood on; a
  // refresh that fails gives the lock back (`giveBack`) before its error leaves.
  template <class GiveBack>
  void RefreshAfterLock(bool changed, const GiveBack& giveBack);
  bool Optimistic() const;
  // The index positions a record change works on: the primary index (when there is one) and the secondaries, and
  // "Sys Deleted" where a change adds it; no allocation.
  class TKeyedPositions {
  public:
    void Add(std::uint8_t position);
    const std::uint8_t* begin() const { return items_.data(); }
    const std::uint8_t* end() const { return items_.data() + count_; }

  private:
    std::array<std::uint8_t, kIndexSlotCount> items_{};
    std::size_t count_ = 0;
  };
  TKeyedPositions KeyedPositions() const;
  // What a change run keeps (TChangeRun): active while one lives, gathered by its first modify.
  struct TRunKeys {
    bool Active = false;
    bool Gathered = false;
    std::uint64_t FieldsGeneration = 0;
    std::uint8_t IndexCount = 0;
    bool PrimaryIndex = false;
    // [first, end) of the bytes of every field a key is built from but an auto-increment one (the record ID), each
    // range once.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> KeyBytes;
    // The table's field definitions with a validity check (required, minimum or maximum), in field number order.
    std::vector<const TFieldDefinition*> CheckedFields;
  };
  // Whether no index's key differs between the two records, judged from the run's kept bytes; false outside a run.
  bool RunKeepsKeys(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old);
  void GatherRunKeys();
  // Whether a run's gathering still describes the open table.
  bool RunKeysCurrent() const;
  void CheckFieldValidity(const TFieldDefinition& field, std::span<const std::uint8_t> record);
  void ApplyDefault(const TFieldDefinition& field, std::span<std::uint8_t> record);
  [[noreturn]] void RaiseField(std::uint16_t code, const TFieldDefinition& field) const;

  TDataDirectory* directory_; // nullptr once the directory closed under the cursor
  // Set on a cursor of a remote session, for its whole life.
  std::unique_ptr<TRemoteCursor> remote_;
  // Set on a cursor of a local session, for its whole life.
  std::unique_ptr<TCursorBackend> local_;
  // The remote cursor or the local backend: what carries out navigation and record blocks.
  TCursorBackend* backend_ = nullptr;
  TDataTable* table_ = nullptr;
  String tableName_;

  bool opened_ = false;
  bool exclusive_ = false;
  bool overrideExclusive_ = false;
  bool readOnly_ = false;
  bool filesReadOnly_ = false;
  int readOperations_ = 0;
  // The read runs in progress (BeginReadRun).
  int readRuns_ = 0;
  TDeferredReadLocks* deferredReadLocks_ = nullptr;
  bool inMemory_ = false;
  bool resultSet_ = false;
  bool temporary_ = false;
  bool repairMode_ = false;
  // A repair (not a verification) opens the table: an index file with an unreadable header is made anew.
  bool replaceDamagedIndex_ = false;
  bool restructureMode_ = false;
  bool suppressAutoIncValues_ = false;
  bool sourceTable_ = false;

  std::uint32_t lastDataUpdateStamp_ = 0;
  std::uint32_t lastIndexUpdateStamp_ = 0;
  std::uint32_t lastBlobUpdateStamp_ = 0;

  Callback<TPasswordCallback> password_;
  Callback<TSteppedProgressCallback> repairProgress_;
  Callback<TLogCallback> repairLog_;
  Callback<TSteppedProgressCallback> upgradeProgress_;
  Callback<TLogCallback> upgradeLog_;
  Callback<TProgressCallback> indexProgress_;
  Callback<TProgressCallback> copyProgress_;
  Callback<TProgressCallback> optimizeProgress_;
  Callback<TProgressCallback> restructureProgress_;
  Callback<TDataLostCallback> dataLost_;
  Callback<TProgressCallback> importProgress_;
  Callback<TProgressCallback> exportProgress_;
  Callback<TProgressCallback> backupProgress_;
  Callback<TProgressCallback> restoreProgress_;

  // Index position block. In physical order a position reached by record number leaves the logical number to be
  // counted (a count of the bitmap up to the record) when it is first asked for: see LogicalRecordNumber.
  static constexpr std::uint32_t kLogicalUncounted = 0xFFFFFFFF;
  mutable std::uint32_t logicalRecordNumber_ = 0;
  std::uint32_t LogicalRecordNumber() const;
  std::unique_ptr<TPage> currentPage_;
  // The index file's page changes (index_file.h) when a leaf walk last left currentPage_ as a copy of the cached
  // page; 0 when it is not known to be one.
  std::uint64_t leafPageChanges_ = 0;
  // Whether every key of the leaf copy left at `Changes` (leafPageChanges_) for `Page` lies in the range the cursor
  // had for `Index` when it was looked at: a step along that copy then compares no key with the range's bounds.
  // Cleared whenever the range changes; `Changes` 0 names no copy.
  struct TLeafInRange {
    std::uint64_t Changes = 0;
    std::uint32_t Page = 0;
    std::uint8_t Index = 0;
    bool Whole = false;
  };
  TLeafInRange leafInRange_;
  std::uint16_t keyPosition_ = 0;
  std::uint8_t indexLevel_ = 1;
  std::array<std::uint32_t, kMaxIndexLevels> parentPages_{};
  std::array<std::uint16_t, kMaxIndexLevels> keyCounters_{};
  // Physical position block.
  std::uint32_t physicalRecordNumber_ = 0;
  String activeIndexName_;
  std::uint32_t actualRecordCount_ = 0;
  bool bof_ = false;
  bool eof_ = false;
  std::unique_ptr<TRecord> currentRecord_;

  std::uint8_t indexPos_ = 0;
  // Key description of the active index.
  std::uint16_t keySize_ = 0;
  std::uint8_t keyFieldCount_ = 0;
  std::uint8_t keyCompression_ = 0;
  bool keyDescending_ = false;
  bool keyUnique_ = false;
  bool keyCaseInsensitive_ = false;
  std::array<bool, kMaxKeyFields> keyFieldDescending_{};
  bool keyCountsOmitted_ = false;
  bool keyTemporary_ = false;
  // The key fields' definitions: those kept for the active slot in keyInformation_.
  std::span<const TFieldDefinition> keyFields_;
  std::vector<TKeyInformation> keyInformation_;
  TRunKeys runKeys_;
  // A key field's value while GetKeyValues encodes it, and a constant's while ConstantRange does: kept between
  // calls so that building a key allocates nothing.
  mutable std::vector<std::uint8_t> keyFieldValue_;
  std::vector<std::uint8_t> constantValue_;
  TKeyLayout keptLayout_;

  std::vector<std::uint8_t> rangeLowKey_;
  std::vector<std::uint8_t> rangeHighKey_;
  bool rangeActive_ = false;
  std::uint32_t rangeFirst_ = 0;
  std::uint32_t rangeLast_ = 0;
  std::uint32_t filteredRecordCount_ = 0;
  bool updatingRange_ = false;
  std::uint64_t pagesRead_ = 0;
  // One bit per index slot (0 .. 32) in each: see EdgeAt.
  std::uint64_t appendSlots_ = 0;
  std::uint64_t prependSlots_ = 0;

  bool bitmapNavigation_ = false;
  std::array<std::unique_ptr<TRecordsBitmap>, 3> bitmaps_;
  std::uint64_t keysRead_ = 0;

  // Filters in evaluation order, the generation of the next handle, the parser of filter text, and the re-entry
  // guard of the filter rebuild.
  std::vector<std::unique_ptr<TFilter>> filters_;
  std::uint32_t filterGeneration_ = 0;
  std::unique_ptr<TExpressionParser> parser_;
  bool updatingFilters_ = false;

  std::vector<TFieldDefinition> fields_;
  std::uint16_t languageID_ = 0;
  std::uint16_t sortID_ = 0;
  TCharMap charMap_{};
  std::uint16_t fieldCount_ = 0;
  std::uint16_t recordSize_ = 0;
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasComputedFields_ = false;
  bool hasAutoIncField_ = false;

  // Open BLOB values by slot, the slots in the order they were opened, and each slot's generation.
  struct TOpenBlob {
    std::unique_ptr<TBlobBuffer> Buffer;
    std::uint32_t Generation = 0;
    // Remote: the server's copy was opened to be freed at post (a later open may move the value here only).
    bool ServerFreesAtPost = false;
  };
  std::array<TOpenBlob, kMaxOpenBlobs> openBlobs_;
  std::vector<std::uint8_t> openBlobOrder_;
  // Expressions of computed fields by cursor field number, and the guard of their evaluation.
  std::map<std::uint16_t, TExpTree> fieldExpressions_;
  bool calculatingFields_ = false;
  bool evaluatingFieldData_ = false;

  // Text-index parameters.
  TLanguageStringList textStopWords_{0, 0};
  TCharSet textSpaceChars_;
  TCharSet textIncludeChars_;
  bool textParamsChanged_ = false;
  bool textParamsLoaded_ = false;

  // Record changes and locks.
  std::uint32_t lockedRecord_ = 0;
  TKeySteps* keySteps_ = nullptr;
  bool recordChanged_ = false;
};

} // namespace novrix
