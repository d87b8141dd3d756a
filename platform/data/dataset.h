// `TDataSet`, the framework's data set: a cursor over records seen through a ring of record buffers, with fields,
// editing, events and notifications to the data sources linked to it.
//
// The ring holds `BufferCount` record buffers (the largest buffer count any link asks for) plus one spare, the
// `TempBuffer`, into which the next record is read before it joins the ring. `RecordCount`-many buffers hold records
// (`ActiveRecord` indexes the current one); the cursor of the subclass sits on buffer `CurrentRecord` or nowhere
// (-1). Sizes, offsets and counts of buffers are size_t. A subclass fills buffers (`GetRecord`), allocates them
// (`AllocRecordBuffer`/`FreeRecordBuffer`), keeps a bookmark and its flag in each, and carries out the `Internal...`
// operations; this class sequences them, with the Before/After events, as every data-aware control expects.
//
// Calculated and lookup fields live in the calculated-fields area of each buffer, from `CalcFieldsOffset` on
// (`CalcFieldsSize` bytes, one slot per field: a has-value byte and the native value at the field's `Offset`).
//
// Keyed data sets edit search keys and range ends in six key buffers (record buffers beside the ring) in the set-key
// state; this class keeps them and the state, a subclass searches with them.
//
// Ownership: a data set owns its record buffers and its default fields (components it owns); it keeps non-owning
// lists of its fields and of the data sources that point at it, each of which leaves the list when freed.
// Threads: one, the user-interface thread; no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/data/definitions.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"

namespace qv {

class TDataSource;
class TDataLink;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsBlockRead,
  dsInternalCalc,
};
bool IsEditMode(TDataSetState state);

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  // The data set took one record, the current one; every other record stands as it stood, in the same order.
  deRecordAdded,
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TResyncModeItem { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum class TDataAction { daFail, daAbort, daRetry };
enum class TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// The key buffers of a keyed data set: the key to search for, the two ends of the range asked for, the two ends of
// the range in force, and the copy that `Cancel` in the set-key state puts back.
enum class TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
inline constexpr std::size_t kKeyBufferCount = 6;

using TRecordBuffer = std::uint8_t*;
using TRecordBufferPtr = std::unique_ptr<std::uint8_t[]>;
using TBookmark = std::vector<std::uint8_t>;
// The same bytes as a string, as lists of selected records keep them.
using TBookmarkStr = String;

// Key values in a record buffer: `Modified` once values were posted into it, `FieldCount` the leading key fields
// that count in a search.
struct TKeyBuffer {
  bool Modified = false;
  int FieldCount = 0;
  TRecordBufferPtr Record;
};

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

// Messages the data set raises.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SNoFieldIndexes = "No fields defined for the current index";
inline constexpr const char* SNotIndexField = "Field '%s' is not in the current index";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";

class TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;
  String ClassName() const override { return "TDataSet"; }

  // Open and close
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  void CheckActive() const;
  void CheckInactive() const;

  // Fields
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const;
  const std::vector<TField*>& FieldList() const { return fields_; }
  // Case-insensitive; FieldByName raises "Field '%s' not found" with the data set as component.
  TField* FindField(const String& name) const;
  TField& FieldByName(const String& name) const;
  // The fields of "A;B" in order.
  std::vector<TField*> GetFieldList(const String& names) const;
  // One name: its value; several ("A;B"): an array of their values.
  Variant FieldValues(const String& names) const;
  bool DefaultFields() const { return defaultFields_; }
  // Default fields, one per field definition, owned by the data set.
  void CreateFields();
  void DestroyFields();

  // Navigation
  void First();
  void Last();
  void Next();
  void Prior() { MoveBy(-1); }
  // The distance actually moved.
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return activeRecord_ >= recordCount_ && state_ != TDataSetState::dsInsert; }
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int) {}
  virtual int RecordCount() const { return -1; }
  virtual bool IsSequenced() const { return false; }
  // Rebuilds the ring around the subclass's cursor (exact: the record must still be there; centre: the record in
  // the middle of the ring). `UpdateCursorPos` first puts the cursor on the active record.
  void Resync(TResyncMode mode);
  // After the subclass's cursor took one record and stands on it (every other record as it was): the ring is
  // rebuilt around it and the links hear deRecordAdded, or a change of the data set while the controls are off.
  void ResyncAdded();
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }

  // Bookmarks: empty when there is no current record.
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  TBookmarkStr Bookmark() const;
  void SetBookmark(const TBookmarkStr& bookmark) { GotoBookmark(TBookmark(bookmark.begin(), bookmark.end())); }
  virtual bool BookmarkValid(const TBookmark&) const { return false; }
  // -1, 0 or 1; an empty bookmark sorts after any other.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  // Editing
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void Refresh();
  void CheckBrowseMode();
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() const { return CanModifyData(); }
  void ClearFields();
  // A new record (inserted at the current one, or appended) with `values` for the first fields in order, posted at
  // once with every event of Insert/Append and Post. An empty Variant leaves its field as OnNewRecord made it, Null
  // clears it. When anything fails the new record is cancelled and the error passes on.
  void InsertRecord(const std::vector<Variant>& values) { AddRecord(values, false); }
  void AppendRecord(const std::vector<Variant>& values) { AddRecord(values, true); }
  // `values` into the first fields, as for InsertRecord, in the edit or insert state.
  void SetFields(const std::vector<Variant>& values);

  // Keys: the number of leading key fields the key being edited counts; only in the set-key state.
  int KeyFieldCount() const;
  void SetKeyFieldCount(int count);

  // Search
  virtual bool Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }

  // Filters: this class only keeps them. A subclass applies `OnFilterRecord` and, when it can evaluate them,
  // `Filter` texts with `FilterOptions` (a subclass that cannot refuses the text rather than ignore it); its
  // setters settle pending changes and move an open, filtered data set to its first record.
  const String& Filter() const { return filterText_; }
  virtual void SetFilter(const String& text) { filterText_ = text; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // Calculated fields
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

  // Controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }
  void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);
  bool IsLinkedTo(const TDataSource* source) const;
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // The master data set and the detail's link fields, when the data set follows a master.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const;

  // The record buffers
  std::size_t BufferCount() const { return bufferCount_; }
  void SetBufferCount(std::size_t count);
  std::size_t ActiveRecord() const { return activeRecord_; }
  void SetActiveRecord(std::size_t index) { activeRecord_ = index; }
  std::size_t RecordCountInBuffers() const { return recordCount_; }
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer TempBuffer() const;
  std::size_t RecordSize() const { return recordSize_; }
  std::size_t CalcFieldsSize() const { return calcFieldsSize_; }
  std::size_t BookmarkSize() const { return bookmarkSize_; }
  // The buffer the fields read and write in the present state.
  virtual TRecordBuffer GetActiveRecBuf() const;

  // Block reads: while `BlockReadSize` is above 0 the data set is in the block-read state, its data sources hear
  // nothing and `Next` goes through `BlockReadNext`; leaving it resynchronises the ring.
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int size);
  virtual void BlockReadNext() { MoveBy(1); }

  // A field's value as the given state sees it (`OldValue` and `NewValue` of fields); the old value cannot be
  // written, a new value only while editing.
  virtual Variant GetStateFieldValue(TDataSetState state, const TField& field);
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value);

  // Field data in the native bytes; false for NULL.
  bool GetFieldData(const TField& field, TNativeBytes& data) const;
  // Checks the state and the field, validates, writes and fires the field change.
  virtual void SetFieldData(TField& field, const TNativeBytes* data);
  // A BLOB field's stream over the active record buffer.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // BLOB data of a record buffer, used by BLOB streams; null reads as NULL.
  virtual bool GetBlobData(const TField& field, TRecordBuffer buffer, TNativeBytes& data) const;
  virtual void SetBlobData(TField& field, TRecordBuffer buffer, const TNativeBytes& data);

protected:
  // What a subclass provides
  virtual TRecordBufferPtr AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBufferPtr& buffer) { buffer.reset(); }
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  // Around a run of GetRecord calls that fills the record ring (a reload, a resync, the records after or before
  // those held): a subclass may let the fetches of one run share work, such as one look at whether its data changed.
  // Runs nest; every BeginRecordRun is matched by one EndRecordRun, exceptions included.
  virtual void BeginRecordRun() {}
  virtual void EndRecordRun() noexcept {}
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalPost();
  // Stores the record that InsertRecord or AppendRecord built; the base posts it as InternalPost does.
  virtual void InternalAddRecord(TRecordBuffer, bool) { InternalPost(); }
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // A data field's native bytes in a record buffer; false for NULL.
  virtual bool ReadFieldData(TRecordBuffer buffer, const TField& field, TNativeBytes& data) const = 0;
  virtual void WriteFieldData(TRecordBuffer buffer, const TField& field, const TNativeBytes* data) = 0;
  virtual bool FindRecord(bool restart, bool goForward);
  virtual bool CanModifyData() const { return true; }
  // The key fields of the active index, for data sets that have one: in the set-key state only they take values
  // (with no index information every data field does).
  virtual int IndexFieldCount() const { return 0; }
  virtual bool GetIsIndexField(const TField&) const { return false; }
  // The index-th key field; out of range raises "Field index out of range".
  virtual TField& GetIndexField(int index) const;
  // Where the calculated-fields area begins in a buffer.
  virtual std::size_t CalcFieldsOffset() const { return recordSize_; }

  // Steps a subclass calls
  void SetRecordSize(std::size_t size) { recordSize_ = size; }
  void SetBookmarkSize(std::size_t size) { bookmarkSize_ = size; }
  // Binds every field to its definition (data fields) or to a slot of the calculated-fields area.
  void BindFields(bool binding);
  void InitRecord(TRecordBuffer buffer);
  void ClearCalcFields(TRecordBuffer buffer);
  void GetCalcFields(TRecordBuffer buffer);
  void CalculateFields(TRecordBuffer buffer);
  // Internally calculated fields are stored with the record: OnCalcFields runs in the internal-calculate state on
  // the record about to be posted (it sets them there, and only there).
  void CalculateInternalFields(TRecordBuffer buffer);
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  // Runs `action` in a temporary state, restored however it ends.
  template <class Action>
  auto InTempState(TDataSetState state, Action action) -> decltype(action()) {
    const TDataSetState saved = SetTempState(state);
    try {
      if constexpr (std::is_void_v<decltype(action())>) {
        action();
        RestoreState(saved);
      } else {
        auto result = action();
        RestoreState(saved);
        return result;
      }
    } catch (...) {
      RestoreState(saved);
      throw;
    }
  }
  void SetState(TDataSetState state);
  void SetModifiedFlag(bool value) { modified_ = value; }
  void ClearBuffers();
  int GetNextRecords();
  int GetPriorRecords();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(std::size_t index);
  TRecordBuffer Buffer(std::size_t index) const { return buffers_[index].get(); }
  void SetFilterBuffer(TRecordBuffer buffer) { filterBuffer_ = buffer; }
  bool FindFiltered() const { return findFiltered_; }
  void OpenCursor();
  void CloseCursor();
  // Key buffers, allocated while the data set is open with every field NULL. `SetKeyBuffer` enters the set-key
  // state on one of them (cleared first when asked): the fields read and write it, the links see one record.
  // `Post` keeps what was written (`Modified` := whether anything was), `Cancel` puts the earlier key back.
  TKeyBuffer& KeyBuffer(TKeyIndex index) { return keyBuffers_[static_cast<std::size_t>(index)]; }
  TKeyBuffer& InitKeyBuffer(TKeyBuffer& buffer);
  // Allocates the key buffers not allocated yet (opening allocates them after InternalOpen; a subclass that needs
  // them while it opens allocates them earlier).
  void AllocKeyBuffers();
  // Header and record, as ranges copy the range asked for into the range in force.
  void CopyKeyBuffer(const TKeyBuffer& from, TKeyBuffer& to) const;
  void SetKeyBuffer(TKeyIndex index, bool clear);
  void PostKeyBuffer(bool commit);
  void CheckSetKeyMode() const;
  // A key buffer cleared and filled with `values` for the leading key fields (FieldCount := their number), as
  // FindKey and ranges do; "No fields defined for the current index" without key fields. Open data sets only, or
  // one opening whose key buffers exist.
  void SetKeyFields(TKeyIndex index, const std::vector<Variant>& values);
  virtual void DoOnNewRecord();
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DataSourceAdded(TDataSource&) {}

private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  class RecordRun;

  // Offers `field` to the links of every data source until one takes it (sets it to null).
  void FocusControlLinks(TField*& field);
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
  // First (from the start) or Last (from the end): the ring filled anew.
  void Reload(bool fromFirst);
  // Resync, telling the links `done` once the ring is rebuilt.
  void Resync(TResyncMode mode, TDataEvent done);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckRequiredFields();
  void CheckCanModify() const;
  void ActivateBuffers();
  void MoveBuffer(std::size_t from, std::size_t to);
  void SetBufListSize(std::size_t size);
  void UpdateBufferCount();
  void FreeFieldBuffers();
  void OpenCursorComplete();
  void AddField(TField& field);
  void RemoveField(TField& field);
  void AddDataSource(TDataSource& source);
  void RemoveDataSource(TDataSource& source);
  std::uint8_t* CalcSlot(TRecordBuffer buffer, const TField& field) const;
  bool IsKeyField(const TField& field) const;
  void AddRecord(const std::vector<Variant>& values, bool append);
  // Internally calculated fields are computed again on every attempt: a retry may follow changes.
  void InternalPostStep() {
    CalculateInternalFields(ActiveBuffer());
    if (addingRecord_) {
      InternalAddRecord(ActiveBuffer(), *addingRecord_);
    } else {
      InternalPost();
    }
  }
  void InternalEditStep() { InternalEdit(); }
  void InternalDeleteStep() { InternalDelete(); }

  TDataSetState state_ = TDataSetState::dsInactive;
  TDataSetState disableState_ = TDataSetState::dsInactive;
  TDataEvent enableEvent_ = TDataEvent::deDataSetChange;
  int disableCount_ = 0;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;
  // While InsertRecord (false) or AppendRecord (true) posts its record.
  std::optional<bool> addingRecord_;
  bool filtered_ = false;
  bool findFiltered_ = false;
  String filterText_;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
  int blockReadSize_ = 0;

  TFieldDefs fieldDefs_;
  std::vector<TField*> fields_;
  std::vector<TDataSource*> dataSources_;

  std::vector<TRecordBufferPtr> buffers_;
  std::size_t bufferCount_ = 0;
  std::size_t recordCount_ = 0;
  std::size_t activeRecord_ = 0;
  std::ptrdiff_t currentRecord_ = -1;
  std::size_t recordSize_ = 0;
  std::size_t calcFieldsSize_ = 0;
  std::size_t bookmarkSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;
  std::array<TKeyBuffer, kKeyBufferCount> keyBuffers_;
  TKeyBuffer* keyBuffer_ = nullptr;
};

using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource& sender)>;

// The link between one data set and the data-aware controls (their data links) that show it.
class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;
  String ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return dataSet_; }
  // Refuses a data set linked back to this source ("Circular datalinks are not allowed").
  void SetDataSet(TDataSet* dataSet);
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TDataSetState State() const { return state_; }
  // Puts the data set in the edit state when `AutoEdit` is on and it is browsing.
  void Edit();
  bool IsLinkedTo(const TDataSet* dataSet) const;

  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnStateChange;
  TDataSourceNotifyEvent OnUpdateData;

private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void SetState(TDataSetState state);
  void NotifyLinks(TDataEvent event, TField* field, int info);

  TDataSet* dataSet_ = nullptr;
  bool autoEdit_ = true;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> links_;
};

// A client of a data source: a control's or another data set's view of the records, a window of `BufferCount`
// records of the ring starting at its first record. Not a component; it belongs to its client.
class TDataLink {
public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);
  // The link's active record within its window (0 in the set-key state).
  int ActiveRecord() const;
  void SetActiveRecord(int index);
  int RecordCount() const;
  // Asks the data source to edit; true when the link is editing afterwards.
  bool Edit();
  void UpdateRecord();
  // The framework's action hooks of a control that did not handle an action; the base link handles none.
  virtual bool ExecuteAction(TComponent* action) { (void)action; return false; }
  virtual bool UpdateAction(TComponent* action) { (void)action; return false; }

protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance);
  virtual void EditingChanged() {}
  // A control is asked to take the input focus for `field`; a link whose control takes it sets `field` to null, and
  // the links after it are told of no field.
  virtual void FocusControl(TField*& field) { (void)field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  // The data set took one record and stands on it, the others unchanged (deRecordAdded); a link that cannot add
  // the one record treats it as any change of the data set.
  virtual void RecordAdded() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  virtual void DataEvent(TDataEvent event, TField* field, int info);
  // A field of the data set is being freed or moved to another data set: a link holding it must forget it.
  virtual void FieldRemoved(TField&) {}

private:
  friend class TDataSource;
  friend class TDataSet;

  void SetActive(bool value);
  void UpdateState();
  void SetEditing(bool value);
  // Keeps the window over the ring with the active record inside it.
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  std::ptrdiff_t firstRecord_ = 0;
  int bufferCount_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};

using TDataLinkEvent = std::function<void(TDataLink& link)>;

// The master fields named in `FieldNames` ("A;B"); `OnMasterChange` when the master scrolls or one of those fields
// changes (never in the master's set-key state), `OnMasterDisable` when the master closes.
class TMasterDataLink : public TDataLink {
public:
  explicit TMasterDataLink(TDataSet& detail) : detail_(detail) {}
  const String& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const String& names);
  const std::vector<TField*>& Fields() const { return fields_; }

  TDataLinkEvent OnMasterChange;
  TDataLinkEvent OnMasterDisable;

protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;
  void FieldRemoved(TField& field) override;
  // Empties the master-field list until the link is bound again (ActiveChanged).
  void ForgetFields() { fields_.clear(); }

private:
  TDataSet& detail_;
  String fieldNames_;
  std::vector<TField*> fields_;
};

// The base of every data-aware control: one field of the active record.
class TFieldDataLink : public TDataLink {
public:
  TField* Field() const { return field_; }
  const String& FieldName() const { return fieldName_; }
  void SetFieldName(const String& name);
  bool CanModify() const;
  // Puts the data set in the edit state (through the source's `AutoEdit`) when the field can be modified; true when
  // the link is editing afterwards.
  bool Edit();
  // The control's text differs from the field's value: `UpdateRecord` will ask for it.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Drops the control's change: the field's value is shown again.
  void Reset();

  std::function<void(TFieldDataLink& link)> OnDataChange;
  std::function<void(TFieldDataLink& link)> OnEditingChange;
  std::function<void(TFieldDataLink& link)> OnUpdateData;
  std::function<void(TFieldDataLink& link)> OnActiveChange;

protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;
  // The control shows nothing until the link is bound again.
  void FieldRemoved(TField& field) override;

private:
  void UpdateField();

  TField* field_ = nullptr;
  String fieldName_;
  bool modified_ = false;
};

// The framework's BLOB stream: the bytes of one BLOB field of the active record buffer. Written bytes reach the
// record on `Flush` or when the stream is freed (not while an exception unwinds), which marks the field modified
// for the active record and fires the field change. Freeing cannot report a failure of that step (a handler of
// the field change raising): callers that must see it call `Flush` first.
class TBlobStream : public TMemoryStream {
public:
  TBlobStream(TField& field, TBlobStreamMode mode);
  ~TBlobStream() override;

  void Flush();

  std::int64_t Write(const void* buffer, std::int64_t count) override;
  void SetSize(std::int64_t size) override;

private:
  TField& field_;
  TBlobStreamMode mode_;
  TRecordBuffer buffer_;
  bool written_ = false;
  int uncaught_;
};

} // namespace qv
