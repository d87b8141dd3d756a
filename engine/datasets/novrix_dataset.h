// `TNOVRIXDataSet`: an engine cursor presented as a framework data set. The framework asks it to open and close, to
// describe its fields, to fill and interpret record buffers and to post, delete and cancel records; it answers by
// calling the cursor. It knows no tables or queries: a subclass makes the cursor in `CreateHandle`.
//
// Record buffer: the engine record (`RecordSize` bytes, the cursor's record format), the calculated-fields area,
// the record information (record number i32, bookmark flag u8), then the cursor's bookmark. Sizes and offsets are
// size_t; a layout larger than an engine record may be (65,535 bytes) is refused at open with 0x2505.
//
// Ownership: the data set shares its cursor with its creator (a query's statement keeps a result set's cursor
// alive and open after the data set closes); it owns its record, key and old-record buffers. Threads: the thread
// of the data set, with its engine session current; no locks of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_token.h"
#include "platform/data/dataset.h"

namespace novrix {

using qv::TDataSet;
using qv::TField;
using qv::TRecordBuffer;

// The record information of a record buffer.
struct TRecInfo {
  std::int32_t RecordNumber = 0;
  qv::TBookmarkFlag BookmarkFlag = qv::TBookmarkFlag::bfCurrent;
};
inline constexpr std::size_t kRecInfoSize = 5;
// The largest record the engine keeps, and so the largest record buffer.
inline constexpr std::size_t kMaxEngineRecordSize = 0xFFFF;
inline constexpr std::size_t kMaxIndexFields = 16;
// The index slots of a table that order records, and the bookmark of the physical order.
inline constexpr std::uint8_t kIndexSlots = 32;
inline constexpr std::size_t kPhysicalBookmarkSize = 4;
// The cursor's BLOB open modes.
inline constexpr std::uint8_t kBlobOpenRead = 1;
inline constexpr std::uint8_t kBlobOpenReadWrite = 2;

// How far the cursor's indexes answer the data set's filters.
enum class TFilterOptimizeLevel { foNone, foPartial, foFull };

// A delimited-text transfer between a cursor and a file: the fields named in `Fields` (";"-separated; "" every
// field) in that order, or with `FirstLineNames` the fields the file's first line names (import) or a first line of
// their names (export); dates and times with the two formats, numbers with `DecimalSeparator`.
struct TTextTransfer {
  String FileName;
  char Delimiter = ',';
  bool FirstLineNames = false;
  String Fields;
  String DateFormat;
  String TimeFormat;
  char DecimalSeparator = '.';
};

class TNOVRIXDataSet : public TDataSet {
public:
  explicit TNOVRIXDataSet(qv::TComponent* owner);
  ~TNOVRIXDataSet() override;
  String ClassName() const override { return "TNOVRIXDataSet"; }

  TDataCursor* Handle() const { return handle_.get(); }
  std::size_t RecordBufferSize() const { return recordBufferSize_; }
  std::size_t RecInfoOffset() const { return recInfoOffset_; }
  std::size_t BookmarkOffset() const { return bookmarkOffset_; }

  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }

  int RecNo() const override;
  void SetRecNo(int recNo) override;
  int RecordCount() const override;
  bool IsSequenced() const override;
  bool BookmarkValid(const qv::TBookmark& bookmark) const override;
  // An empty bookmark sorts after a given one; two empty ones are equal.
  int CompareBookmarks(const qv::TBookmark& a, const qv::TBookmark& b) const override;
  qv::TRecordBuffer GetActiveRecBuf() const override;
  void SetFieldData(TField& field, const qv::TNativeBytes* data) override;
  // The cursor's BLOB of the field in the active record, read and written in place.
  std::unique_ptr<qv::TStream> CreateBlobStream(TField& field, qv::TBlobStreamMode mode) override;
  qv::Variant GetStateFieldValue(qv::TDataSetState state, const TField& field) override;
  void SetStateFieldValue(qv::TDataSetState state, TField& field, const qv::Variant& value) override;

  // The cursor's current record into `buffer`; false without a cursor, on an empty data set or when the active
  // buffer holds no current record.
  bool GetCurrentRecord(TRecordBuffer buffer);
  // A BLOB field's bytes of the active buffer into `bytes`, grown by a quarter beyond the size when it is too short;
  // the number of bytes read. A record changed under the data set is refreshed and read once more; a second
  // change raises.
  std::size_t GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes);
  void FlushBuffers();
  bool SuppressAutoIncValues() const;
  void SetSuppressAutoIncValues(bool value);

  // Block reads: whole blocks of records (at most 65,536 bytes) read from the cursor at once and served in turn.
  void SetBlockReadSize(int size) override;
  void BlockReadNext() override;
  std::size_t BlockBytes() const { return blockBytes_; }
  std::size_t RecordsPerBlock() const { return recordsPerBlock_; }
  std::size_t RecordsRead() const { return recordsRead_; }

  // Search: by the active index when the key fields lead it (with the same case handling for texts), through a
  // subclass's lookup cursor, else by a lookup filter. Lookup leaves the data set where it is.
  bool Locate(const String& keyFields, const qv::Variant& keyValues, qv::TLocateOptions options) override;
  qv::Variant Lookup(const String& keyFields, const qv::Variant& keyValues, const String& resultFields) override;
  bool MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const;

  // Filters: the `Filter` text (with `FilterOptions`) and `OnFilterRecord` each become one filter of the cursor,
  // active while `Filtered` is on. A text the cursor refuses raises and leaves the filter in force as it was. What
  // `OnFilterRecord` raises goes to the application's exception handler; the record's verdict stands as it was.
  void SetFilter(const String& text) override;
  void SetFilterOptions(qv::TFilterOptions options) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(qv::TFilterRecordEvent handler) override;
  TFilterOptimizeLevel GetFilterOptimizeLevel() const;

  // Ranges from the key buffers: false when the range asked for is the one in force.
  bool SetCursorRange();
  bool ResetCursorRange();
  // The range start and end keys both take the values of `masterFields` for the leading key fields.
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  // Orders the records by another index of the cursor (by name, case ignored): the range is reset and the key
  // information read anew. The buffers keep their size (they have room for the bookmark of every index); a failure
  // to lay them out again closes the data set.
  void SwitchToIndex(const String& indexName);

  // The table image of the cursor to and from a stream.
  void SaveToStream(qv::TStream& stream);
  void LoadFromStream(qv::TStream& stream);

  // The active index's key fields.
  int IndexFieldCount() const override { return indexFieldCount_; }
  bool GetIsIndexField(const TField& field) const override;
  TField& GetIndexField(int index) const override;
  bool IndexCaseInsensitive() const { return indexCaseInsensitive_; }
  std::uint16_t KeySize() const { return keySize_; }

  // Delimited text into the data set's table (a record per line), or its records (in its order, range and filters)
  // into a new file; the arguments are those of `TTextTransfer`.
  void ImportTable(const String& fileName, char delimiter, bool firstLineNames, const String& fields,
                   const String& dateFormat, const String& timeFormat, char decimalSeparator) {
    TransferText(true, {fileName, delimiter, firstLineNames, fields, dateFormat, timeFormat, decimalSeparator});
  }
  void ExportTable(const String& fileName, char delimiter, bool firstLineNames, const String& fields,
                   const String& dateFormat, const String& timeFormat, char decimalSeparator) {
    TransferText(false, {fileName, delimiter, firstLineNames, fields, dateFormat, timeFormat, decimalSeparator});
  }

protected:
  // The cursor the data set presents; none here. A subclass opens it (or hands a result set's).
  virtual std::shared_ptr<TDataCursor> CreateHandle() { return nullptr; }
  // Closes and frees the cursor unless it is a result set, which stays with its statement.
  virtual void DestroyHandle();
  virtual void PrepareCursor() {}
  virtual void SetFieldDisplayLabels();
  virtual void SetFieldOrigins();

  // The BLOB calls of the cursor for the active record: open for reading (its size), read from an offset, release
  // without writing. Each raises as the cursor does.
  virtual std::uint32_t OpenBlobForRead(std::uint16_t fieldNo, TRecordBuffer record);
  virtual std::uint32_t ReadBlob(std::uint16_t fieldNo, TRecordBuffer record, std::span<std::uint8_t> bytes);
  virtual void FreeBlob(std::uint16_t fieldNo, TRecordBuffer record);

  // Another cursor whose active index serves the search; none here.
  virtual TDataCursor* GetLookupCursor(const String&, bool) { return nullptr; }
  virtual void DestroyLookupCursor() {}
  // The cursor's key search (a record in `source`, its key built by the cursor), into `result`.
  virtual bool FindKey(TDataCursor& cursor, std::span<const std::uint8_t> source, std::int32_t fieldCount,
                       std::uint8_t partialLength, std::span<std::uint8_t> result);
  // The search by a lookup filter on the data set's own cursor, the record found into `work`.
  // With the partial-key option a value ending in "*" compares the leading characters of a text; for a field that
  // holds no text it raises SNoPartialCompare with the field's name.
  void CheckPartialValues(const std::vector<TField*>& fields, const qv::Variant& keyValues) const;
  bool LocateByFilter(const std::vector<TField*>& fields, const qv::Variant& keyValues, qv::TLocateOptions options,
                      TRecordBuffer work);
  bool LocateRecord(const String& keyFields, const qv::Variant& keyValues, qv::TLocateOptions options,
                    bool synchronise);
  bool FindRecord(bool restart, bool goForward) override;

  // Filters of the cursor (the priority has no effect): the `Filter` text, the `OnFilterRecord` callback, and the
  // search filter comparing `fields` with `values` (one value, or an array of one per field). Each is added inactive;
  // none without a cursor.
  TFilterHandle CreateExprFilter(const String& text, qv::TFilterOptions options, int priority);
  TFilterHandle CreateFuncFilter(int priority);
  TFilterHandle CreateLookupFilter(const std::vector<TField*>& fields, const qv::Variant& values,
                                   qv::TLocateOptions options, int priority);
  // The constant of a search comparison: texts (also of BLOB and bytes fields) zero-terminated in a value buffer
  // sized to them, a partial key comparing the leading characters (a final "*" cut off); other types in the
  // cursor's own field format.
  void SetConstantExpr(TExpToken& compare, TExpToken& constant, TField& field, const qv::Variant& value, bool partial);
  void ActivateFilters();
  void DeactivateFilters();

  // Raises a nonzero status as an engine error with the cursor's database and table and `text` as contexts.
  void CheckStatus(std::uint16_t status, std::string_view text) const;
  // Raises a nonzero BLOB status with the cursor's database and table and the name of the field component.
  void CheckBlobStatus(std::uint16_t status, int fieldNo) const;

  qv::TRecordBufferPtr AllocRecordBuffer() override;
  qv::TGetResult GetRecord(TRecordBuffer buffer, qv::TGetMode mode, bool doCheck) override;
  // A run of fetches is one read run of the cursor (engine/core/read_run.h): one look at the table's stamps.
  void BeginRecordRun() override;
  void EndRecordRun() noexcept override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return handle_ != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const qv::TBookmark& bookmark) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  // With `CopyOnAppend` the new record starts as a copy (with BLOBs of its own) of the record it is inserted at,
  // or of the last record for an append; the old record buffer holds the same.
  void InternalInsert() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void GetBookmarkData(TRecordBuffer buffer, qv::TBookmark& data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const qv::TBookmark& data) override;
  qv::TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, qv::TBookmarkFlag flag) override;
  bool ReadFieldData(TRecordBuffer buffer, const TField& field, qv::TNativeBytes& data) const override;
  void WriteFieldData(TRecordBuffer buffer, const TField& field, const qv::TNativeBytes* data) override;
  bool GetBlobData(const TField& field, TRecordBuffer buffer, qv::TNativeBytes& data) const override;
  void SetBlobData(TField& field, TRecordBuffer buffer, const qv::TNativeBytes& data) override;
  bool CanModifyData() const override { return canModify_; }

  // Offsets and size of a record buffer from the record, calculated-fields and bookmark sizes; with `readSizes`
  // the record and bookmark sizes are read from the cursor first. 0x2505 when the buffer would exceed an engine
  // record.
  void InitBufferPointers(bool readSizes);
  // The key fields, key size and case flag of the cursor's active index (none for a result set).
  void GetIndexInfo();
  // The bookmark area of a record buffer: the largest bookmark of the cursor's orders.
  std::size_t BookmarkRoom() const;
  TRecInfo ReadRecInfo(TRecordBuffer buffer) const;
  void WriteRecInfo(TRecordBuffer buffer, const TRecInfo& info) const;
  std::span<std::uint8_t> RecordOf(TRecordBuffer buffer) const { return {buffer, RecordSize()}; }

  // Adds the framework definition of an engine field; a name already listed becomes NAME_1, NAME_2, ...
  void AddFieldDefinition(const TFieldDefinition& definition);

  // The transfer behind ImportTable and ExportTable: here on the open cursor (a closed data set raises the
  // closed-data-set error), reporting no progress.
  virtual void TransferText(bool import, const TTextTransfer& text);
  // Imports `text` into `cursor`'s table, or exports the cursor's records (in its order, range and filters), with
  // `progress` (user data `userData`) as the cursor's progress callback, called when `reportProgress` is set. An
  // active data set settles pending edits first and afterwards reads its position anew (and, after an import, its
  // records: rows taken before a failure stay).
  void TransferData(TDataCursor& cursor, bool import, const TTextTransfer& text, std::uintptr_t userData,
                    TProgressCallback progress, bool reportProgress);

private:

  static bool RecordFilter(std::uintptr_t userData, TDataCursor& cursor, std::span<const std::uint8_t> record,
                           std::uint32_t recordNumber);
  bool FilterRecord(std::span<const std::uint8_t> record);
  void SetFilterHandle(TFilterHandle& handle, TFilterHandle value);
  void SetFilterData(const String& text, qv::TFilterOptions options);
  void CreateFilters();
  void DropFilters();

  std::shared_ptr<TDataCursor> handle_;
  // The cursor of the outermost record run in progress and the depth of the runs (BeginRecordRun).
  std::shared_ptr<TDataCursor> runCursor_;
  int recordRuns_ = 0;
  TFilterHandle exprFilter_ = 0;
  TFilterHandle funcFilter_ = 0;
  qv::TRecordBufferPtr filterRecord_;
  std::array<std::uint16_t, kMaxIndexFields> indexFields_{};
  int indexFieldCount_ = 0;
  bool indexCaseInsensitive_ = false;
  std::uint16_t keySize_ = 0;
  bool canModify_ = false;
  qv::TRecordBufferPtr oldBuffer_;
  std::size_t recInfoOffset_ = 0;
  std::size_t bookmarkOffset_ = 0;
  std::size_t recordBufferSize_ = 0;
  std::vector<std::uint8_t> blockBuffer_;
  std::size_t blockBytes_ = 0;
  std::size_t recordsPerBlock_ = 0;
  std::size_t blockPosition_ = 0;
  std::size_t recordsInBlock_ = 0;
  std::size_t recordsRead_ = 0;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
};

} // namespace novrix
