// `TNOVRIXTable`: one engine table as a data set. It opens a cursor on the table `TableName` of the database
// `DatabaseName`, orders the rows by the index chosen by name (`IndexName`) or by key fields (`IndexFieldNames`),
// describes the table's fields and indexes, searches by key, restricts the rows to key ranges, follows a master data
// set through `MasterSource`/`MasterFields` (the master's field values become the range of the leading key fields)
// and serves indexed lookups through a cloned cursor. It also creates, restructures and maintains its table
// (table_maintenance.cpp): every such operation works on the open cursor, or on a temporary cursor of its own
// that it frees again, and calls the table's progress, log and data-loss events only when they are assigned.
//
// Ownership: the table owns its cursor (through the base), the lookup cursor, the index definitions, the restructure
// definition lists, the master data link and the stop-word list. The master data source and the database are not
// owned. Threads: the thread that created the table, with its session current; no locks of its own.
//
// Invariants: every reason to hold the database that an operation sets (3 table work, 4 field definitions, 5 index
// definitions) is cleared again however the operation ends, so a failed operation never keeps the database open;
// `IndexName` and `IndexFieldNames` never both hold a value; a temporary cursor never outlives its operation, and the
// table's own cursor is never freed by one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/table_structure.h"
#include "engine/datasets/db_dataset.h"
#include "engine/datasets/restructure_defs.h"
#include "platform/rtl/lists.h"

namespace novrix {

class TNOVRIXTable;

// The names of an index's key fields in `cursor`'s field list joined by ";" (numbers beyond it skipped).
String KeyFieldNames(const TDataCursor& cursor, const TIndexDefinition& definition);
// The framework options of an engine index; slot 0 is the primary index.
qv::TIndexOptions IndexOptionsOf(const TIndexDefinition& definition, bool primary);

using TProgressEvent = std::function<void(TNOVRIXTable& sender, std::uint16_t percentDone)>;
using TSteppedProgressEvent =
    std::function<void(TNOVRIXTable& sender, std::string_view step, std::uint16_t percentDone)>;
using TLogEvent = std::function<void(TNOVRIXTable& sender, std::string_view logMessage)>;
using TDataLostEvent = std::function<void(TNOVRIXTable& sender, TDataLossCause cause, std::string_view contextInfo,
                                          bool& continueRestructure, bool& stopAsking)>;

// The reasons a table holds its database, besides the open cursor (0).
inline constexpr int kTableWorkFlag = 3;
inline constexpr int kFieldDefsFlag = 4;
inline constexpr int kIndexDefsFlag = 5;

class TNOVRIXTable : public TNOVRIXDBDataSet {
public:
  explicit TNOVRIXTable(qv::TComponent* owner);
  ~TNOVRIXTable() override;
  String ClassName() const override { return "TNOVRIXTable"; }
  static String EngineVersion() { return "3.25"; }

  // --- Properties (a change of the table, its exclusivity or read-only flag needs a closed table) ---
  const String& TableName() const { return tableName_; }
  // Slashes become the path separator; a name with a directory sets, for a disk table, `DatabaseName` to the
  // directory and keeps only the file name.
  void SetTableName(const String& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // True when `DatabaseName` is "Memory" (any case).
  bool InMemory() const;
  // Hide the base's setters: a change also makes the definition lists out of date.
  void SetDatabaseName(const String& name);
  void SetSessionName(const String& name);

  // --- Index selection and definitions ---
  // Reading one while the other is in force gives "".
  String IndexName() const { return indexIsFields_ ? String() : indexSelector_; }
  void SetIndexName(const String& name) { SetIndex(name, false); }
  String IndexFieldNames() const { return indexIsFields_ ? indexSelector_ : String(); }
  // "" selects the primary index.
  void SetIndexFieldNames(const String& fields) { SetIndex(fields, !fields.empty()); }
  qv::TIndexDefs& IndexDefs() { return indexDefs_; }
  // Whether `FieldDefs` and `IndexDefs` belong to the table's stored form. Off by default; any change of either
  // list made through the lists (not the table reading them from its files) turns it on. A list is stored only
  // when this is on and the list holds a definition.
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  bool FieldDefsStored() { return storeDefs_ && FieldDefs().Count() > 0; }
  bool IndexDefsStored() const { return storeDefs_ && indexDefs_.Count() > 0; }
  // Reads the index definitions from the table when they are out of date.
  void UpdateIndexDefs() { indexDefs_.Update(); }
  // The names of the named indexes (the primary index has none).
  void GetIndexNames(qv::TStrings& list);
  void AddIndex(const String& name, const String& fields, qv::TIndexOptions options);
  void DeleteIndex(const String& name);
  void DeleteAllIndexes();

  // --- Keys and ranges ---
  void SetKey();
  void EditKey();
  // False (and no scroll events but the one before) when no record has the key.
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<qv::Variant>& values);
  void FindNearest(const std::vector<qv::Variant>& values);
  // Set*: the bound cleared, then edited in the set-key state; Edit*: the bound edited as it stands, so a
  // following `ApplyRange` changes only what was assigned.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<qv::Variant>& startValues, const std::vector<qv::Variant>& endValues);
  bool GetRanged();
  // Stands on the record `other` (open on the same table of the same database) stands on.
  void GotoCurrent(TNOVRIXTable& other);

  // --- Master/detail ---
  qv::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // Refuses a source that shows this table ("Circular data links are not allowed.").
  void SetMasterSource(qv::TDataSource* source);
  const String& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const String& fields) { masterLink_.SetFieldNames(fields); }
  qv::TDataSource* GetDataSource() const override { return MasterSource(); }
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const override;

  // --- Restructure definitions ---
  TRestructureFieldDefs& RestructureFieldDefs() { return restructureFieldDefs_; }
  TRestructureIndexDefs& RestructureIndexDefs() { return restructureIndexDefs_; }
  void SetRestructureFieldDefs(const TRestructureFieldDefs& definitions) {
    restructureFieldDefs_.Assign(definitions);
  }
  void SetRestructureIndexDefs(const TRestructureIndexDefs& definitions) {
    restructureIndexDefs_.Assign(definitions);
  }

  // --- Creation and maintenance (table_maintenance.cpp); "closed" operations raise on an open table ---
  // Closed: the table of `FieldDefs` (or of the persistent data fields when that is empty) and `IndexDefs`;
  // 13060 when it exists. A primary index listed later is moved first.
  void CreateTable();
  // Closed: gives the table the structure of `RestructureFieldDefs` and `RestructureIndexDefs` (a primary index
  // listed later is moved first) with these attributes, keeping its data; `lastAutoIncValue` -1 keeps the table's
  // numbering, `deleteOld` false keeps the old table as backup files. The text-index form also sets the text
  // index's fields (";"-separated), stop words (none: keep the table's) and space and include characters ("" keeps
  // the table's).
  void RestructureTable(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajorVersion,
                        std::uint16_t userMinorVersion, bool encrypted, const String& password,
                        const String& description, std::uint16_t blobBlockSize, std::int32_t lastAutoIncValue,
                        bool deleteOld);
  void RestructureTable(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajorVersion,
                        std::uint16_t userMinorVersion, bool encrypted, const String& password,
                        const String& description, std::uint16_t blobBlockSize, std::int32_t lastAutoIncValue,
                        const String& textIndexFields, const qv::TStrings* stopWords, const String& spaceChars,
                        const String& includeChars, bool deleteOld);
  void DeleteTable();
  void EmptyTable();
  // `TableName` becomes the renamed table's name.
  void RenameTable(const String& newName);
  // Into `tableName` of the database `databaseName` ("Memory": the in-memory database; "": this one), indexes
  // included.
  void CopyTable(const String& databaseName, const String& tableName);
  // Rewrites the table in the order of `indexName` ("" the primary index); `deleteOld` false keeps backup files.
  void OptimizeTable(const String& indexName, bool deleteOld);
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild);
  void UpgradeTable();
  // Open table only.
  void LockTable() { SetTableLock(true); }
  void UnlockTable() { SetTableLock(false); }
  bool TableIsLocked();
  bool RecordIsLocked();
  // Semaphores 1 to 1024; false outside them.
  bool LockSemaphore(int number);
  bool UnlockSemaphore(int number);
  bool Exists();
  std::int32_t GetPhysicalRecordCount();
  String GetFullTableName();

  // --- Table information (the open cursor, else a temporary one) ---
  String GetVersionNum();
  std::uint16_t GetUserMajorVersion();
  std::uint16_t GetUserMinorVersion();
  std::uint16_t GetLanguageID();
  std::uint16_t GetSortID();
  bool GetEncrypted();
  String GetPassword();
  String GetDescription();
  qv::TDateTime GetLastUpdated();
  std::uint16_t GetBlobBlockSize();
  std::int32_t GetLastAutoIncValue();
  String GetTextIndexFields();
  // The table's own list, filled with the table's stop words.
  qv::TStrings& GetTextIndexStopWords();
  String GetTextIndexSpaceChars();
  String GetTextIndexIncludeChars();

  // --- Events ---
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress, OnImportProgress,
      OnExportProgress;
  TDataLostEvent OnDataLost;

protected:
  std::shared_ptr<TDataCursor> CreateHandle() override;
  void DestroyHandle() override;
  void PrepareCursor() override;
  void InternalInitFieldDefs() override;
  void InternalRefresh() override;
  bool CanModifyData() const override { return TNOVRIXDBDataSet::CanModifyData() && !readOnly_; }
  void DoOnNewRecord() override;
  TDataCursor* GetLookupCursor(const String& keyFields, bool caseInsensitive) override;
  void DestroyLookupCursor() override;
  using TNOVRIXDataSet::FindKey;
  // On the open cursor (pending edits settled) or on a temporary one; progress to OnImportProgress and
  // OnExportProgress.
  void TransferText(bool import, const TTextTransfer& text) override;

private:
  // Runs `body` with database-use flag `flag` set, clearing it again however `body` ends (a flag the table held
  // already stays).
  void WithDBFlag(int flag, const std::function<void()>& body);
  // A new cursor on the table (not opened) with the table's read-only and in-memory flags and the session's
  // password callback; "Missing table name." without a name.
  std::unique_ptr<TDataCursor> NewCursor(bool exclusive);
  // `body` on the open cursor, or on a temporary cursor (opened when asked) freed afterwards, under flag `flag`.
  void WithTableCursor(bool open, bool exclusive, int flag, const std::function<void(TDataCursor&)>& body);
  // A table in the designing state that lives in memory: opening creates it from `FieldDefs` (none: refused),
  // closing deletes it. Elsewhere nothing.
  void CheckForMemoryTable(bool opening);
  void DefChanged() { storeDefs_ = true; }

  void SetIndex(const String& selector, bool isFieldList);
  // The index name the selector stands for ("" the primary index); "No index for fields '%s'" when no index
  // serves the field list.
  String ResolveIndexName();
  void ReadIndexDefs(TDataCursor& cursor);
  void ReadRestructureFieldDefs(TRestructureFieldDefs& list);
  void ReadRestructureIndexDefs(TRestructureIndexDefs& list);
  // Adds or deletes indexes on the open cursor (pending edits settled) or on a temporary exclusive one.
  void ChangeIndexes(const std::function<void(TDataCursor&)>& change);
  bool SearchKey(bool nearest);
  // Marks the index definitions and both restructure lists out of date.
  void DefinitionsChanged();
  bool MasterLinked() const;
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void SetTableLock(bool lock);
  const qv::TIndexDef* FindLookupIndex(const String& fields, bool caseInsensitive);
  // The engine's definition of an index whose key fields are named in `FieldDefs` (create) or in
  // `RestructureFieldDefs` (restructure); at most 16 key fields, further names ignored.
  TIndexDefinition EncodeIndexDefinition(const String& name, const String& fields, qv::TIndexOptions options,
                                         std::uint8_t compression, bool restructure);
  TTableStructure CreateStructure();
  struct TRestructureAttributes {
    std::uint16_t LanguageID = 0;
    std::uint16_t SortID = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    String Password;
    String Description;
    std::uint16_t BlobBlockSize = 0;
    std::int32_t LastAutoIncValue = -1;
  };
  void Restructure(const TRestructureAttributes& attributes, const std::vector<String>& textIndexFields,
                   const std::vector<String>* stopWords, const TCharSet& spaceChars, const TCharSet& includeChars,
                   bool deleteOld);
  // A value read from the open cursor or a temporary one (opened when asked) under flag 3.
  template <class Value, class Read>
  Value ReadInformation(bool open, Read read);

  static bool IndexProgress(std::uintptr_t self, TDataCursor& cursor, std::uint16_t percent);
  static bool CopyProgress(std::uintptr_t self, TDataCursor& cursor, std::uint16_t percent);
  static bool OptimizeProgress(std::uintptr_t self, TDataCursor& cursor, std::uint16_t percent);
  static bool RestructureProgress(std::uintptr_t self, TDataCursor& cursor, std::uint16_t percent);
  static bool ImportProgress(std::uintptr_t self, TDataCursor& cursor, std::uint16_t percent);
  static bool ExportProgress(std::uintptr_t self, TDataCursor& cursor, std::uint16_t percent);
  static bool VerifyProgress(std::uintptr_t self, TDataCursor& cursor, std::string_view step, std::uint16_t percent);
  static bool RepairProgress(std::uintptr_t self, TDataCursor& cursor, std::string_view step, std::uint16_t percent);
  static bool UpgradeProgress(std::uintptr_t self, TDataCursor& cursor, std::string_view step, std::uint16_t percent);
  static bool VerifyLog(std::uintptr_t self, TDataCursor& cursor, std::string_view line);
  static bool RepairLog(std::uintptr_t self, TDataCursor& cursor, std::string_view line);
  static bool UpgradeLog(std::uintptr_t self, TDataCursor& cursor, std::string_view line);
  static bool DataLost(std::uintptr_t self, TDataCursor& cursor, std::uint8_t cause, std::string_view context,
                       bool& continueOn, bool& stopAsking);

  String tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool storeDefs_ = false;
  String indexSelector_;
  bool indexIsFields_ = false;
  // Read lazily, also by const queries.
  mutable qv::TIndexDefs indexDefs_;
  TNOVRIXMasterDataLink masterLink_;
  std::unique_ptr<TDataCursor> lookupCursor_;
  String lookupFields_;
  bool lookupCaseInsensitive_ = false;
  TRestructureFieldDefs restructureFieldDefs_;
  TRestructureIndexDefs restructureIndexDefs_;
  qv::TStringList stopWords_;
};

} // namespace novrix
