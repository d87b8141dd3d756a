// `TMemoryDataSet`: a data set over an array of records held in memory, with bookmarks, filters (`OnFilterRecord`),
// `Locate`/`Lookup`, `FindFirst`..`FindPrior`, record numbers and editing. A bookmark finds its row through a map
// from record id to row index, kept with every insert and delete (so going to, checking and comparing bookmarks
// costs the same at any size); every other search is a scan.
//
// The fields come from `FieldDefs` (filled by the caller before opening). A record buffer holds, per data field,
// a has-value byte and the native value, then the calculated-fields area, then the record's id (its bookmark, 4
// bytes) and the bookmark flag. BLOB values live beside the rows; the BLOBs written during an edit stay with the
// data set until `Post` stores or `Cancel` drops them. While a record is edited a copy of it as it was answers the
// fields' `OldValue` (all NULL for a new record). Rows outlive closing and are kept on reopening while the
// field definitions keep their types and sizes. Filters go through `OnFilterRecord` only: a filter text is refused.
//
// Ownership: the data set owns its rows. Threads: one.
#pragma once

#include <map>
#include <unordered_map>
#include <utility>

#include "platform/data/dataset.h"

namespace qv {

inline constexpr const char* SFilterTextNotSupported = "Filter texts are not supported; use OnFilterRecord";

class TMemoryDataSet : public TDataSet {
public:
  explicit TMemoryDataSet(TComponent* owner = nullptr);
  ~TMemoryDataSet() override;
  String ClassName() const override { return "TMemoryDataSet"; }

  int RecNo() const override;
  // Moves to the record of that number (1-based, within the filter); the current number changes nothing.
  void SetRecNo(int recNo) override;
  int RecordCount() const override;
  bool IsSequenced() const override { return !Filtered(); }
  bool BookmarkValid(const TBookmark& bookmark) const override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

  bool Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields) override;
  void SetFilter(const String& text) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;

  // The old-value state reads the record as it was before the edit began.
  TRecordBuffer GetActiveRecBuf() const override;
  bool GetBlobData(const TField& field, TRecordBuffer buffer, TNativeBytes& data) const override;
  void SetBlobData(TField& field, TRecordBuffer buffer, const TNativeBytes& data) override;

  // Read-only data sets refuse every change.
  void SetReadOnly(bool value) { readOnly_ = value; }

protected:
  TRecordBufferPtr AllocRecordBuffer() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override {}
  bool IsCursorOpen() const override { return open_; }
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<std::ptrdiff_t>(rows_.size()); }
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;

  void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  bool ReadFieldData(TRecordBuffer buffer, const TField& field, TNativeBytes& data) const override;
  void WriteFieldData(TRecordBuffer buffer, const TField& field, const TNativeBytes* data) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool CanModifyData() const override { return !readOnly_; }

private:
  struct Row {
    std::int32_t id = 0;
    std::vector<std::uint8_t> data;
    std::map<int, TNativeBytes> blobs;
  };

  std::size_t BufferSize() const { return RecordSize() + CalcFieldsSize() + 5; }
  std::size_t InfoOffset() const { return RecordSize() + CalcFieldsSize(); }
  std::int32_t BufferId(TRecordBuffer buffer) const;
  // Whether `buffer` is the record being edited (also when its new values are read or written).
  bool EditsBuffer(TRecordBuffer buffer) const;
  std::ptrdiff_t IndexOfId(std::int32_t id) const;
  // Enters the rows from `first` on into the id map at their present indexes.
  void IndexRowsFrom(std::size_t first);
  void LoadRow(TRecordBuffer buffer, const Row& row);
  bool Filtering() const { return Filtered() && static_cast<bool>(OnFilterRecord()); }
  // The index of the first row, from `start` in steps of `step` (0: that row only), that passes the filter (when
  // `filtering`) and `match`, read in the filter state; -1 when none.
  template <class Match>
  std::ptrdiff_t Scan(std::ptrdiff_t start, int step, bool filtering, Match match);
  std::ptrdiff_t FindKey(const String& keyFields, const Variant& keyValues, TLocateOptions options);
  void Requery();

  std::vector<Row> rows_;
  // Every row's id to its index in `rows_`.
  std::unordered_map<std::int32_t, std::size_t> indexOfId_;
  std::vector<std::size_t> fieldOffsets_;
  // The type and size of each definition the rows were written with.
  std::vector<std::pair<TFieldType, int>> layout_;
  std::map<int, TNativeBytes> editBlobs_;
  TRecordBufferPtr filterBuffer_;
  // The edited record as it was (all NULL for a new one) while `oldRecord_`.
  TRecordBufferPtr oldBuffer_;
  bool oldRecord_ = false;
  std::ptrdiff_t cursor_ = -1;
  std::int32_t nextId_ = 1;
  bool open_ = false;
  bool readOnly_ = false;
};

} // namespace qv
