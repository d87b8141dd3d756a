// A cursor: one view of one table of a data directory, with its own position, active index, range and current
// record over the directory's shared open table (`TDataTable`). Every table operation of the engine is a cursor
// operation. This unit holds the cursor object: its flags, opening, cloning and closing, the change detection that
// decides when a cursor must re-read its position, its access to the table's pages, records, BLOB blocks and
// header properties, the key comparison of its active index, field values and bookmarks, the index keys and their
// upkeep, navigation in index order (a copy of the current leaf, the key position and the running key number, taken
// from the key counts of the B-tree) and in physical order (the bitmap of live records), ranges and Find, the
// table-level operations (create, delete, rename, empty, back up), the text-index parameters, the table information
// and maintenance callbacks, verifying, repairing and upgrading the table, and the table's memory image. The parts
// live in data_cursor_*.cpp.
//
// The cursor's creator owns it; the cursor holds one use of its table between open and close (the directory owns
// the table) and owns its current record and page, its range key buffers, its record bitmaps and its copies of the
// field definitions. The directory must outlive the cursor, except a server-side directory, which lists its cursors
// and detaches them when it is freed first. One thread at a time: the thread of the session.
//
// Invariants: the open flags and the table name change only while the cursor is closed; an open cursor has a table,
// a current record and a current page, and a closed one has none of them; a failed open leaves the cursor closed
// with the table released; the index level is never below 1. BOF and EOF both set means no current record; a page
// or record read that finds the table changed has refreshed range, live records and position before the operation
// starts again; every descent stops with 0x2305 past 64 levels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/range_keys.h"
#include "engine/core/remote_link.h"
#include "engine/core/table_structure.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_buffer.h"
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

// The cursor's callbacks; each receives its user data and the cursor first. Results other than the password
// callback's are not used by the engine.
using TPasswordCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor);
using TProgressCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::uint16_t percentDone);
using TSteppedProgressCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::string_view step,
                                          std::uint16_t percentDone);
using TLogCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::string_view line);
using TDataLostCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::uint8_t cause,
                                   std::string_view context, bool& continueOn, bool& stopAsking);

// Index position of physical order (no index).
inline constexpr std::uint8_t kNoIndexPos = 255;
// Levels of the index path the cursor keeps.
inline constexpr std::size_t kMaxIndexLevels = 64;
// Size of each range key buffer.
inline constexpr std::size_t kRangeKeySize = 522;

// The parameters of a table's full-text index as a caller gives them: stop words (none: keep the defaults), space
// and include characters (an empty set keeps the default set).
struct TTextIndexParams {
  std::optional<std::vector<String>> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

class TDataCursor final : public TCursorLink, public TDirectoryClient {
public:
  TDataCursor(TDataDirectory& directory, bool noRemoteCreate);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Raises 0x2205 once the directory has been freed under the cursor.
  TDataDirectory& Directory() const;
  // The shared table while open, else nullptr.
  TDataTable* Table() const { return table_; }
  const String& TableName() const { return tableName_; }
  bool Opened() const { return opened_; }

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
  // given by the password callback. `alreadyOpenOnServer` is for remote cursors, which are not served yet: a
  // cursor of a remote directory raises 0x2C10.
  void OpenCursor(bool alreadyOpenOnServer);
  // Nothing when closed. Releases the table, clears position and fields, and removes every callback but the two
  // upgrade callbacks.
  void CloseCursor(bool dropTemporary);
  // A new open cursor on the same table with the same flags, standing where this one stands; it may share a table
  // this cursor opened exclusively.
  std::unique_ptr<TDataCursor> CloneCursor();
  // Re-reads the table state under the read lock.
  void Refresh();
  bool GetIsPhysicalNavigation() const;
  std::uint8_t IndexPos() const { return indexPos_; }

  // --- Change detection ---
  void SynchLastUpdateStamps();
  // False for an Exclusive cursor without OverrideExclusive or one on read-only files; else whether the table's
  // update stamps differ from those the cursor last saw.
  bool PerformChangeDetection() const;
  // Refreshes when PerformChangeDetection finds a change; true when it did.
  bool CheckForCursorChanges();
  // With the session's strict change detection: the read lock, which reads the headers on disk, and true (the
  // caller releases it with ReadUnlockTable); without: CheckForCursorChanges, and false.
  bool CheckForChangeDetection();
  void ReadUnlockTable();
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
  // 1: the cursor reads no records ahead of its position yet.
  std::int32_t GetNumReadAheadRecords(std::int32_t maximum, std::uint8_t direction) override;
  // Passed to the repair log callback.
  void DoRepairLog(std::string_view line) override;
  std::uint8_t GetActiveIndex() override { return indexPos_; }
  // The order of the active index: bytes for "Sys Deleted" and for a table without locale; "Sys Text" keys as
  // bytes, a locale word, bytes; otherwise field by field, strings by the table's locale, descending fields (the
  // index's or their own flag) reversed with their null-flag byte.
  std::int32_t CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) override;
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
  std::uint32_t GetLastRecordID();
  std::uint16_t GetBlobBlockSize();
  std::uint16_t GetBlobBlockBufferSize();
  std::uint16_t GetLanguageID();
  std::uint16_t GetSortID();
  std::uint16_t GetUserMajorVersion();
  std::uint16_t GetUserMinorVersion();
  String GetVersionNum();

  // --- Session and directory values ---
  std::uint16_t GetProgressPercent() const;
  bool GetIsRemote() const;
  bool GetIsLAN() const;
  bool GetConnected() const;
  String GetProperDataDirectoryName() const { return Directory().GetProperDataDirectoryName(); }
  // The server's engine version in ten-thousandths; 0x2C10 without a connection to one.
  std::int64_t GetRemoteEngineVersion() const;

  // --- Key description of the active index ---
  // Makes `position` active without any refresh: physical order (255) switches bitmap navigation on and loads no
  // description; any other position loads its description.
  void InternalSetIndexPos(std::uint8_t position);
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
  // Key field k, 1 .. KeyFieldCount.
  const TFieldDefinition& KeyFieldDefinition(std::uint8_t k) const { return keyFields_.at(k - 1u); }

  // --- Field values ---
  std::uint16_t GetPhysicalRecordSize() const;
  std::uint16_t GetPhysicalFieldCount() const;
  std::uint16_t GetBlobFieldCount() const;
  // Definitions by number (1 .. count) or name (case ignored); 0x2701 naming the position, number or name.
  const TFieldDefinition& GetFieldDefinition(std::uint16_t number) const;
  const TFieldDefinition& GetFieldDefinitionByName(std::string_view name) const;
  TFieldDefinition GetPhysicalFieldDefinition(std::uint16_t number) const;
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
  // The "Sys Deleted" key: status byte, record ID.
  void GetDeletedKeyValues(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const;
  bool CheckForKeyViolation(const std::uint8_t* key);
  [[noreturn]] void RaiseKeyViolationError() const;
  void AddIndexKey(const std::uint8_t* key, std::uint32_t recordNumber);
  // 0x2305 when the key is missing; nothing changes then.
  void RemoveIndexKey(const std::uint8_t* key);
  void UpdateIndexKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::uint32_t recordNumber);
  bool SearchIndexKeys(const std::uint8_t* key);
  bool VerifyIndexKey(const std::uint8_t* key, std::uint32_t recordNumber);
  TKeyLayout KeyLayout() const;
  const TCharMap& CharMap() const { return charMap_; }

  // --- Navigation (statuses 0, 0x2201, 0x2202, 0x2205) ---
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(std::int32_t n);
  // Buffers may be empty (move without copying); a non-zero status clears the buffer.
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> buffer);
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
  void SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                std::span<const std::uint8_t> high, std::int32_t highFields);
  void ResetRange();
  void CancelRange();
  void UpdateRange();
  void RefreshRangeAndFilters();
  // After this cursor wrote or deleted record n.
  void RefreshRangeAndFilterUpdate(std::uint32_t recordNumber, std::span<const std::uint8_t> record);
  void RefreshRangeAndFilterDelete(std::uint32_t recordNumber);
  void RepositionCurrentRecord();
  void ResetIndexPosition();
  // The number of keys from low to high inclusive, from two descents; 0 when low is above high.
  std::uint32_t CountIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart);
  void NavigateIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart,
                              TRecordsBitmap& bitmap);
  // Pages read by the cursor's descents and leaf walks since the cursor opened.
  std::uint64_t PagesRead() const { return pagesRead_; }

  // --- Selecting an index: "" (or 0) the primary index, 255 physical order ---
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
  void ModifyRecord(std::span<std::uint8_t> record, bool unlock, bool reposition);
  // `record` is the caller's copy of the current record as last read.
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition);
  void CancelRecord();
  // A copy of the current record prepared for appending as a new record; 0x2205 without a current record.
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> buffer);

  // --- BLOB values of record buffers: what a record change does with them ---
  // Opens every BLOB of the record and truncates it to nothing; the chains are freed at the next flush.
  void DeleteAllBlobs(std::span<std::uint8_t> record);
  // Every modified open BLOB takes a new signature, stored in its field of the record.
  void UpdateBlobSignatures(std::span<std::uint8_t> record, bool deleting);
  // Writes every modified open BLOB (all of one record); true when anything was written.
  bool FlushBlobBuffers();
  // Writes each open BLOB's first block into its field of the record.
  void UpdateBlobBlocks(std::span<std::uint8_t> record, bool physical);
  // Frees every open BLOB (`all`) or those freed at post; unwritten changes are dropped.
  void FreeAllBlobs(bool all, bool alreadyDoneOnServer);
  // Drops the changes of the record's open BLOBs.
  void CancelAllBlobs(std::span<std::uint8_t> record);
  // The modified open BLOBs of one field (the full-text words read their new and old contents).
  std::vector<TBlobBuffer*> ModifiedBlobs(std::uint16_t field);

  // --- Full-text words of a record ---
  void AddTextIndexes(std::span<const std::uint8_t> record);
  void CreateTextIndexes(std::span<const std::uint8_t> record);
  // False at the first field whose words are not all in the text index.
  bool VerifyTextIndexes(std::span<const std::uint8_t> record);
  void RemoveTextIndexes(std::span<const std::uint8_t> record);
  // True when the keys of any field changed.
  bool ModifyTextIndexes(std::span<const std::uint8_t> newRecord, std::span<const std::uint8_t> oldRecord);

  // --- Bitmaps of physical order: live records and the range ---
  void UpdateDeletedBitmap(bool& restart);
  void UpdateRangeBitmap(bool& restart);
  void RebuildFilterBitmap();
  void UpdateRecordInBitmap(std::uint32_t recordNumber, std::span<const std::uint8_t> record);
  void DeleteRecordInBitmap(std::uint32_t recordNumber);
  // The records whose key lies in the range, as UpdateRangeBitmap left them (with deleted records when it inverted).
  const TRecordsBitmap& RangeRecords() const { return *bitmaps_[1]; }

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
  // The files become their backup copies, replacing older ones.
  void InternalBackupTable();
  // Empties every file; the text-index parameters are kept.
  void EmptyTable();
  void EmptyIndex();
  void InternalBackupIndex();
  void InternalRestoreIndex(bool keepCurrent, bool deleteBackup);

  // --- Text-index parameters (read once per open, written at close when changed) ---
  void GetTextIndexParams();
  const TLanguageStringList& GetTextStopWords();
  TCharSet GetTextSpaceChars();
  TCharSet GetTextIncludeChars();
  // Nothing is written before the cursor closes; nullptr clears the stop words. 0x2B05 on a read-only cursor.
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
  // deleted by the rebuild (logged). Raises 0x272F when open, 0x280D unless exclusive, 0x2B05 when read-only for a
  // repair, and the open's and header repair's errors.
  bool RepairTable(bool verifyOnly, bool fixSignatures, bool sendProgress, bool sendLog, bool forceIndexRebuild);
  // Converts a table of an older file version to the current one (table_upgrade.h) and rebuilds its indexes
  // through RepairTable; the old files stay beside it under their upgrade backup names. A table already current
  // is left untouched with a log line.
  void UpgradeTable(bool sendProgress, bool sendLog);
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
  template <class Function>
  struct Callback {
    std::uintptr_t UserData = 0;
    Function Call = nullptr;
  };
  struct HeaderValues;

  void OpenLocal();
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
  std::int32_t CompareTextKeys(const std::uint8_t* key1, const std::uint8_t* key2) const;
  std::int32_t CompareFieldKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) const;
  void CheckForNewDataPage(std::size_t needed, std::size_t& position, TPage*& page);
  void CheckForNextDataPage(std::int64_t needed, std::size_t& position, TPage*& page, std::vector<std::uint32_t>& visited);
  void ReadTextIndexStream(TPage*& page);
  void PlaceComputedFields();
  void GiveOrigin(TFieldDefinition& field) const;
  TStructureContext StructureContext() const;
  TDataTable& OpenTable() const;
  std::uint16_t BlobFieldOffset(std::uint16_t field, bool physical) const;
  [[noreturn]] void Raise(std::uint16_t code) const;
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
  void CommitPosition(const TPage& leaf, int position, std::uint32_t logical);
  bool HasVisibleRecords() const;
  void RefreshCurrentRecord();
  template <class Body>
  auto WithChangeDetection(Body body);
  void KeyDescent(const std::uint8_t* key, int delta, std::uint32_t recordNumber);
  void InsertFirstKey(const std::uint8_t* key, std::uint32_t recordNumber);
  // Position of the first key not below / the last key not above `key`; 0 when none.
  std::uint32_t BoundPosition(const std::uint8_t* key, bool last, bool& restart);
  TRecordsBitmap& LiveBitmap();
  TRecordsBitmap& RangeBitmap();
  TRecordsBitmap& RecordBitmap();
  void PhysicalFirst(bool last);
  void GotoEndPosition(bool last);

  TDataDirectory* directory_; // nullptr once the directory closed under the cursor
  TDataTable* table_ = nullptr;
  String tableName_;

  bool opened_ = false;
  bool exclusive_ = false;
  bool overrideExclusive_ = false;
  bool readOnly_ = false;
  bool filesReadOnly_ = false;
  bool inMemory_ = false;
  bool resultSet_ = false;
  bool temporary_ = false;
  bool repairMode_ = false;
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

  // Index position block.
  std::uint32_t logicalRecordNumber_ = 0;
  std::unique_ptr<TPage> currentPage_;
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
  std::vector<TFieldDefinition> keyFields_;

  std::vector<std::uint8_t> rangeLowKey_;
  std::vector<std::uint8_t> rangeHighKey_;
  bool rangeActive_ = false;
  std::uint32_t rangeFirst_ = 0;
  std::uint32_t rangeLast_ = 0;
  std::uint32_t filteredRecordCount_ = 0;
  bool updatingRange_ = false;
  std::uint64_t pagesRead_ = 0;

  bool bitmapNavigation_ = false;
  std::array<std::unique_ptr<TRecordsBitmap>, 3> bitmaps_;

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

  // Text-index parameters.
  TLanguageStringList textStopWords_{0, 0};
  TCharSet textSpaceChars_;
  TCharSet textIncludeChars_;
  bool textParamsChanged_ = false;
  bool textParamsLoaded_ = false;
};

} // namespace novrix
