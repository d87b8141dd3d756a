// The data file of a table (docs/data-file-format.md): its header and field definitions in memory, how a new file
// is laid out, how header and definitions are read and written, record IDs, the free-record chain, the record
// cache (record_cache.h) through which every record is read and written, the data file's lock regions, and the
// check and repair of header and definitions against each other and the file's size.
//
// A TDataFile belongs to one table (`TTableLink`), which outlives it; it owns its field definitions, its record
// cache and the records in it. One thread at a time uses it (the thread that holds the table); every seek and
// transfer runs inside the file handler's lock. Errors of the format are raised with the directory and table names
// as contexts; errors of the file layer carry the file name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/cursor_link.h"
#include "engine/storage/data_header.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/reply_source.h"
#include "engine/storage/record.h"
#include "engine/storage/record_cache.h"
#include "engine/storage/table_link.h"
#include "engine/support/heap_buffer.h"
#include "platform/rtl/clock.h"

namespace novrix {

// What a new data file is made of.
struct TDataFileLayout {
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  String Password;
  String Description;
  std::uint32_t BlobBlockSize = 0; // 0 stands for 512
  std::vector<TFieldDefinition> Fields;
};

class TDataFile : public TFileHandler {
public:
  explicit TDataFile(TTableLink& table);
  ~TDataFile() override;

  // Builds the header and definitions of a new file in memory, then creates the file (replacing one that exists).
  // Physical sizes and offsets are computed here. Raises 0x3E06 for a language and sort identifier (language not 0)
  // that the locale layer cannot serve, 0x2514 for more than 1024 fields, 0x251A for a 129th
  // BLOB field and 0x2505 for a record size above 65535, before anything is created. Header and definitions reach
  // the disk with WriteHeader(true) and WriteFields().
  void CreateDataFile(const TDataFileLayout& layout);
  // Opens the file, reads and checks header version and field count (0x2F03, 0x2301) and the definitions.
  void OpenFile() override;
  // Frees definitions and cached records (unwritten changes are dropped), then closes.
  void CloseFile() override;

  void CheckHeaderVersion() const;
  // The record counters against the file's size (0x2301 when they disagree).
  void CheckCounts();
  void ReadHeader();
  // Writes the header when forced or changed, raising the update stamp; returns whether it wrote.
  bool WriteHeader(bool force);
  // Takes the header from the file when its update stamp differs from the one in memory (or `always`); returns
  // whether it did. A header whose layout differs from the one held or whose counts disagree with the file's size
  // raises 0x2301 and is not taken.
  bool CheckForChanges(bool always = false);
  // Whether the stamp on disk differs from the header's, by one read of the stamp alone.
  bool StampMoved();
  const TDataHeader& GetHeader() const { return header_; }
  void UpdateHeaderStamp();
  // Makes the stamp max(stamp, `beyond`) + 1 and marks the header changed.
  void AdvanceUpdateStamp(std::uint32_t beyond);
  // Empties the table: cuts the file after the definitions and resets the record counters.
  void ClearHeader();
  void ReadFields();
  // Writes the definitions when they changed; returns whether it wrote.
  bool WriteFields();
  void UpdateHeader(std::string_view password, std::string_view description, std::uint32_t lastRecordID,
                    std::uint16_t userMajorVersion, std::uint16_t userMinorVersion);
  // A remote table's header and definitions from a server's reply (docs/remote-protocol.md, "Table information"):
  // the 127 header bytes, then one 768-byte definition per field. 15002, with nothing taken, for more than 1024
  // fields or definitions that do not fit the record size.
  void UnpackStaticTableInfo(TReplySource& reply);
  // Physical records + 1, last record ID and the stored last-updated value, as a remote table's reply gives them.
  void TakeVariableTableInfo(std::uint32_t nextPhysical, std::uint32_t lastRecordID, double lastUpdated);
  // Takes number, name, subtype, description, character case and the three expressions of definition n (1..F).
  void UpdateFieldDefinitionByPos(int n, const TFieldDefinition& definition);

  // Definition n, 1..F.
  const TFieldDefinition& GetFieldDefinitionByPos(int n) const;
  // The first definition with that number / name (letter case ignored); its Position set. False when none.
  bool GetFieldDefinitionByNumber(std::uint16_t number, TFieldDefinition& definition) const;
  // The first definition with that number as held (its Position the stored one), without a copy; null when none.
  // Valid until the definitions change (FieldsGeneration).
  const TFieldDefinition* FindFieldDefinition(std::uint16_t number) const;
  // A value of the process that changes whenever this file's definitions are replaced or changed (never 0): what
  // was derived from them under an equal value still holds.
  std::uint64_t FieldsGeneration() const { return fieldsGeneration_; }
  bool GetFieldDefinitionByName(std::string_view name, TFieldDefinition& definition) const;
  // The position of the field with that name, 0 when none.
  int GetFieldNumber(std::string_view name) const;

  std::uint16_t GetFieldCount() const { return header_.FieldCount(); }
  std::uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount(); }
  std::uint16_t GetRecordSize() const { return header_.RecordSize(); }
  std::uint32_t GetLastRecordID() const { return header_.LastRecordID(); }
  std::uint16_t GetLanguageID() const { return header_.LanguageID(); }
  std::uint16_t GetSortID() const { return header_.SortID(); }
  std::uint16_t GetUserMajorVersion() const { return header_.UserMajorVersion(); }
  std::uint16_t GetUserMinorVersion() const { return header_.UserMinorVersion(); }
  std::uint8_t GetVersionNum() const { return header_.Version(); }
  bool GetEncrypted() const { return header_.Encrypted(); }
  std::uint32_t GetLastUpdateStamp() const { return header_.UpdateStamp(); }
  std::uint16_t GetBlobBlockSize() const { return header_.BlobBlockSize(); }
  qv::TDateTime GetLastUpdated() const { return header_.StoredLastUpdated() + kStoredDateDelta; }
  std::uint32_t GetPhysicalRecordsUsed() const { return header_.NextPhysicalRecord() - 1; }
  // Sets the number the next appended record gets (physical records + 1) and marks the header changed.
  void SetNextPhysicalRecord(std::uint32_t next);
  // The size a consistent file has: header, definitions and every physical record.
  std::int64_t GetFileSize() const;
  String GetDescription() const;
  String GetPassword() const;
  String GetTableName() const { return table_.GetTableName(); }
  String GetProperDataDirectoryName() const { return table_.GetProperDataDirectoryName(); }
  std::int32_t GetReadAheadCount() const { return readAheadCount_; }

  // Record IDs and BLOB signatures: 1 .. 2147483647, then 1 again.
  std::uint32_t GetNextFreeRecordID();
  void SetNextFreeRecordID(std::uint32_t id);
  std::uint32_t GetNextFreeBlobSignature();

  // The free-record chain: the slot the next insert takes, taking it, and giving a record back.
  std::uint32_t GetNextFreeRecordNumber() const;
  bool GetNextFreeRecord(TCursorLink& cursor, TRecord*& record);
  void SetNextFreeRecord(TRecord& record);
  // Forgets the free-record chain (a repair links every deleted record again).
  void ClearFreeRecordChain();

  // Records through the cache (record_cache.h). GetRecord returns false, with no record, when the cursor's read
  // lock found the table changed; a record returned is in use until PutRecord. A reader that only copies the
  // record's bytes (TRecord::CopyTo) asks for it unbound (`bound` false): a record held packed comes without being
  // decoded into a buffer first (record.h).
  bool GetRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead, std::uint8_t direction,
                 TRecord*& record, bool bound = true);
  // The record an index entry names, for every read that takes its number from a leaf: a number outside 1 .. the
  // physical records raises the index damage error 0x2305 (so that a repair is offered) instead of appending a
  // record or failing the read.
  bool GetIndexedRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                        std::uint8_t direction, TRecord*& record, bool bound = true);
  void PutRecord(TRecord* record);
  // GetIndexedRecord for a reader that keeps its own copy: fills `target` instead of handing out a cached record
  // (a long read-ahead past a full cache then leaves the cache alone, record_cache.h).
  bool ReadIndexedRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                         std::uint8_t direction, TRecord& target);
  // The same for a number that comes from physical order, not from an index.
  bool ReadRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead, std::uint8_t direction,
                  TRecord& target);
  // Both where the cache's scan window holds record n (a reader stepping through the records a read took ahead):
  // the same copy and count, reached without their calls; false, with nothing read, where the window does not hold
  // it. A number the window holds lies among the physical records, so the index's check of ReadIndexedRecord holds.
  bool ReadFromScanWindow(std::uint32_t n, TRecord& target) { return cache_->ReadFromScan(n, target); }
  std::unique_ptr<TRecord> GetNewRecordInstance();
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  bool FlushRecordBuffers();
  // A record of this file turned modified (record.h): the cache's next flush looks at that number.
  void NoteModifiedRecord(std::uint32_t n);
  void FreeRecordBuffers();
  void AdjustRecordBuffers();
  TRecordCache& Cache() { return *cache_; }

  // Lock regions; each returns whether it worked and never waits, except WriteLock, which tries up to 32767 times
  // 3 ms apart.
  bool UserWriteLockRecord(std::uint32_t n);
  bool UserWriteUnlockRecord(std::uint32_t n);
  bool UserWriteLockTable();
  bool UserWriteUnlockTable();
  bool UserLockSemaphore(std::uint16_t n);
  bool UserUnlockSemaphore(std::uint16_t n);
  bool WriteLock();
  bool WriteUnlock();

  // Raises the first inconsistency of header, definitions and file size: 0x2F03, 0x3E06 or 0x2301.
  void CheckHeader();
  // Reports every inconsistency through the cursor's repair log and, unless `verifyOnly`, fixes it in memory
  // (header and definitions are then marked changed; the caller writes them). True when nothing was found.
  bool RepairHeader(TCursorLink& cursor, bool verifyOnly);

  TTableLink& Table() const { return table_; }
  // Raises `code` with the directory and table names as contexts.
  [[noreturn]] void RaiseTableError(std::uint16_t code) const;

private:
  void MarkHeaderChanged() { header_.SetHeaderChanged(true); }
  // The definitions for a change: FieldsGeneration moves on.
  std::vector<TFieldDefinition>& ChangeFields();
  void StoreTexts(std::string_view password, std::string_view description);
  void ResetRecordCounters();
  std::uint32_t CacheLimit() const;
  // The bytes of a header string unscrambled when the table is encrypted.
  String Unscrambled(const String& raw) const;

  TTableLink& table_;
  TDataHeader header_;
  bool fieldsChanged_ = false;
  std::vector<TFieldDefinition> fields_;
  std::uint64_t fieldsGeneration_;
  std::int32_t readAheadCount_ = 1;
  std::unique_ptr<TRecordCache> cache_;
};

inline bool TRecordCache::ScanHolds(std::uint32_t n) const {
  return n >= scan_.First && n - scan_.First < scan_.Count && scan_.Generation == file_.Generation() &&
         scan_.RecordSize == file_.GetRecordSize() && !file_.Capturing() &&
         n < file_.GetHeader().NextPhysicalRecord();
}

inline void TRecordCache::TakeFromScan(std::uint32_t n, TRecord& target) const {
  const std::size_t r = scan_.RecordSize;
  target.ReadAs(file_, n, {scan_.Bytes.get() + static_cast<std::size_t>(n - scan_.First) * r, r});
}

inline bool TRecordCache::ReadFromScan(std::uint32_t n, TRecord& target) {
  if (!ScanHolds(n)) return false;
  ++hits_;
  TakeFromScan(n, target);
  return true;
}

} // namespace novrix
