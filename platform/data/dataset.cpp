/*
 * Keeps a window of records from a subclass's cursor in a ring of buffers and lets linked controls
 * read, scroll and edit it. Calls such as MoveBy, Edit or Post change state_ and the ring, then
 * DataEvent hands the news to the data sources, which pass it on to their links. In the other
 * direction, the links decide the size of the ring and hold their own first row within it. Field
 * access picks its buffer by state_, so a temporary state redirects it to a calculation, filter or
 * key buffer. A pending edit is posted or cancelled before the ring moves to other records.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace qv {

// Typing a search key counts as editing here, so links accept input in that state too. Code that
// means a change to a record tests dsEdit and dsInsert itself.
bool IsEditMode(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey;
}

namespace {

// Upper bound used by SetBufferCount. The spare buffer comes on top, so the ring holds at most
// 1025 buffers.
constexpr std::size_t kMaxBufferCount = 1024;

// Names are trimmed and empty pieces dropped: "a; b;;c" gives a, b and c. Duplicates stay and the
// order is kept.
std::vector<String> SplitFieldNames(const String& names) {
  std::vector<String> result;
  std::size_t start = 0;
  while (start <= names.size()) {
    // With no further semicolon, npos is cut down to the size, so the last name ends there; start
    // then becomes size + 1 and ends the loop.
    const std::size_t end = std::min(names.find(';', start), names.size());
    const String name = Trim(std::string_view(names).substr(start, end - start));
    if (!name.empty()) result.push_back(name);
    start = end + 1;
  }
  return result;
}

} // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fieldDefs_(this) {
  fieldDefs_.SetUpdateHook([this] { InternalInitFieldDefs(); });
}

TDataSet::~TDataSet() {
  // Subclasses close in their own destructors, while their cursor still exists; here only the links go.
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  // Fields may belong to another owner and live on, so their pointers back to this data set are
  // cleared before it goes.
  for (TField* field : fields_) field->dataSet_ = nullptr;
  fields_.clear();
  DestroyComponents();
}

// ---------------------------------------------------------------- open and close

void TDataSet::CheckActive() const {
  if (state_ == TDataSetState::dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != TDataSetState::dsInactive) DatabaseError(SDataSetOpen, this);
}

// Opening runs BeforeOpen, the cursor, the state change and AfterOpen; closing runs the reverse
// way. A data set that is being destroyed closes without BeforeClose and AfterClose.
void TDataSet::SetActive(bool value) {
  if (Active() == value) return;
  if (value) {
    Fire(BeforeOpen);
    try {
      OpenCursor();
    } catch (...) {
      // A half-opened cursor is closed again: the data set stays inactive and can be opened later.
      CloseCursor();
      throw;
    }
    OpenCursorComplete();
  } else {
    const bool destroying = ComponentState().Contains(TComponentStateItem::csDestroying);
    if (!destroying) Fire(BeforeClose);
    try {
      // The state changes first, so the links hear of the close while buffers and cursor still
      // exist.
      SetState(TDataSetState::dsInactive);
    } catch (...) {
      // A linked data set that failed on the change (a detail resetting its range) leaves the close to complete.
      CloseCursor();
      throw;
    }
    CloseCursor();
    if (!destroying) Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  internalOpenComplete_ = false;
  // Read before InternalOpen, because fields added during the opening would make the list
  // non-empty.
  defaultFields_ = fields_.empty();
  InternalOpen();
  AllocKeyBuffers();
  // Must precede UpdateBufferCount: state_ is still dsInactive here, and SetBufferCount then
  // fetches records on the strength of this flag alone.
  internalOpenComplete_ = true;
  UpdateBufferCount();
  // The first fetch goes through ActivateBuffers, which clears bof_, yet a freshly opened data set
  // stands at its beginning.
  bof_ = true;
}

void TDataSet::OpenCursorComplete() {
  // CloseCursor clears the flag, so a cursor closed again since OpenCursor ends up inactive here
  // and AfterOpen does not fire.
  if (!internalOpenComplete_) {
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    return;
  }
  SetState(TDataSetState::dsBrowse);
  Fire(AfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

// Also cleans up after an opening that failed halfway, so it copes with buffers that were not
// allocated yet. Record and key buffers are released before InternalClose, while the cursor is
// still there.
void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  internalOpenComplete_ = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  // SetBufferCount asks for at least 1, so a zero here makes the next opening build the ring
  // afresh instead of returning early.
  bufferCount_ = 0;
  keyBuffer_ = nullptr;
  for (TKeyBuffer& key : keyBuffers_) {
    if (key.Record != nullptr) FreeRecordBuffer(key.Record);
    key = TKeyBuffer();
  }
  InternalClose();
  calcFieldsSize_ = 0;
}

// ---------------------------------------------------------------- fields

void TDataSet::AddField(TField& field) {
  fields_.push_back(&field);
  field.dataSet_ = this;
}

void TDataSet::RemoveField(TField& field) {
  std::erase(fields_, &field);
  field.dataSet_ = nullptr;
  // Whatever the state of the sources, no link may keep pointing at the field.
  for (TDataSource* source : dataSources_) {
    // Copied because FieldRemoved can fire a handler, and the handler may change the source's list
    // of links.
    const std::vector<TDataLink*> links = source->links_;
    for (TDataLink* link : links) link->FieldRemoved(field);
  }
}

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) DatabaseError(SFieldIndexError, this);
  return *fields_[static_cast<std::size_t>(index)];
}

// The comparison ignores case. With duplicate names the field added first wins; no match gives
// null, where FieldByName throws.
TField* TDataSet::FindField(const String& name) const {
  for (TField* field : fields_) {
    if (AnsiSameText(field->FieldName(), name)) return field;
  }
  return nullptr;
}

TField& TDataSet::FieldByName(const String& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, this);
  return *field;
}

std::vector<TField*> TDataSet::GetFieldList(const String& names) const {
  std::vector<TField*> result;
  for (const String& name : SplitFieldNames(names)) result.push_back(&FieldByName(name));
  return result;
}

// One name gives the plain value. Several give a variant array that starts at 0, so "a;b" has the
// bounds 0 and 1 with the values in the order of the names.
Variant TDataSet::FieldValues(const String& names) const {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list.front()->Value();
  Variant result = VarArrayCreate(0, static_cast<int>(list.size()) - 1, varVariant);
  for (std::size_t i = 0; i < list.size(); ++i) result.PutElement(static_cast<int>(i), list[i]->Value());
  return result;
}

void TDataSet::CreateFields() {
  fieldDefs_.Update();
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_.Item(i);
    // Kind and required flag are set before AddField, so a field enters the list complete. The
    // order of the definitions becomes the order of the fields.
    TField& field = CreateFieldOfType(*this, def.DataType(), def.Size(), def.Name());
    field.SetRequired(def.Required());
    if (def.InternalCalcField()) field.SetFieldKind(TFieldKind::fkInternalCalc);
    AddField(field);
  }
}

void TDataSet::DestroyFields() {
  CheckInactive();
  // Works on a copy, so the loop is unaffected when a deleted field leaves fields_.
  const std::vector<TField*> list = fields_;
  for (TField* field : list) {
    // Fields with another owner are left alone; deleting them here would leave that owner with a
    // dangling pointer.
    if (field->Owner() == this) delete field;
  }
}

// Gives stored fields the number of their definition and lays out the area behind the record for
// calculated and lookup fields. Two such fields with data sizes 4 and 8 get the offsets 0 and 5,
// and the area takes 14 bytes, as each has one flag byte in front. Unbinding sets the numbers back
// to 0.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  for (TField* field : fields_) {
    if (!binding) {
      field->fieldNo_ = 0;
      continue;
    }
    if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc) {
      const int index = fieldDefs_.IndexOf(field->FieldName());
      if (index < 0) DatabaseErrorFmt(SFieldNotFound, {field->FieldName()}, this);
      const TFieldDef& def = fieldDefs_.Item(index);
      // Checked at binding, since the field would later read the record's bytes as the wrong type.
      if (def.DataType() != field->DataType()) {
        DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                         {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType())},
                         this);
      }
      field->fieldNo_ = def.FieldNo();
      if (field->FieldKind() == TFieldKind::fkInternalCalc) internalCalcFields_ = true;
    } else {
      // A negative number marks a field without a place in the stored record; IsKeyField relies on
      // this.
      field->fieldNo_ = -1;
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += field->DataSize() + 1;
    }
  }
}

// A slot starts with a flag byte, 0 for null and 1 for a value, followed by DataSize() bytes of
// data.
std::uint8_t* TDataSet::CalcSlot(TRecordBuffer buffer, const TField& field) const {
  return buffer + CalcFieldsOffset() + field.Offset();
}

// False means null, and it is also the answer when the current state has no record buffer, for
// instance while browsing an empty data set.
bool TDataSet::GetFieldData(const TField& field, TNativeBytes& data) const {
  TRecordBuffer buffer = GetActiveRecBuf();
  if (buffer == nullptr) return false;
  if (field.FieldKind() == TFieldKind::fkCalculated || field.FieldKind() == TFieldKind::fkLookup) {
    const std::uint8_t* slot = CalcSlot(buffer, field);
    if (slot[0] == 0) return false;
    data.assign(slot + 1, slot + 1 + field.DataSize());
    return true;
  }
  if (IsBlobType(field.DataType())) return GetBlobData(field, buffer, data);
  return ReadFieldData(buffer, field, data);
}

// Without index fields, any field with a positive number may take part in a key; calculated and
// lookup fields cannot, as BindFields numbers them -1.
bool TDataSet::IsKeyField(const TField& field) const {
  return field.FieldNo() > 0 && (IndexFieldCount() == 0 || GetIsIndexField(field));
}

// Checks run first, then the buffer chosen by state_ is written, then the change is announced. A
// null data pointer stores null. A refused write throws before anything in the buffer has changed.
void TDataSet::SetFieldData(TField& field, const TNativeBytes* data) {
  const bool calculated =
      field.FieldKind() == TFieldKind::fkCalculated || field.FieldKind() == TFieldKind::fkLookup;
  const bool computing = state_ == TDataSetState::dsCalcFields || state_ == TDataSetState::dsInternalCalc;
  const bool writable = IsEditMode(state_) || computing || state_ == TDataSetState::dsFilter ||
                        state_ == TDataSetState::dsNewValue;
  if (!writable) DatabaseError(SNotEditing, this);
  if (state_ == TDataSetState::dsSetKey && !IsKeyField(field)) {
    DatabaseErrorFmt(SNotIndexField, {field.DisplayName()}, this);
  }
  if (calculated ? !(computing || IsEditMode(state_)) : state_ == TDataSetState::dsCalcFields) {
    // Calculated fields take values while records are computed or edited; data fields not while the calculated
    // fields of a record are computed.
    DatabaseError(SNotEditing, this);
  }
  // The read-only flag guards the stored value, so it does not stop a field from being used in a
  // search key or set while records are computed.
  if (field.ReadOnly() && !calculated && state_ != TDataSetState::dsSetKey && !computing) {
    DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, this);
  }
  TRecordBuffer buffer = GetActiveRecBuf();
  if (buffer == nullptr) DatabaseError(SNotEditing, this);
  // Runs before the buffer is touched, so a validation that throws leaves the record as it was.
  if (!calculated && state_ != TDataSetState::dsSetKey) field.Validate();
  if (calculated) {
    std::uint8_t* slot = CalcSlot(buffer, field);
    const std::size_t size = field.DataSize();
    // Clearing the flag and the data together leaves the slot null when data is null. A value of 3
    // bytes in a slot for 8 is followed by zeros, not by rests of the old value.
    std::memset(slot, 0, size + 1);
    if (data != nullptr) {
      slot[0] = 1;
      std::memcpy(slot + 1, data->data(), std::min(size, data->size()));
    }
  } else if (IsBlobType(field.DataType())) {
    SetBlobData(field, buffer, data != nullptr ? *data : TNativeBytes());
    field.SetModified(true);
  } else {
    WriteFieldData(buffer, field, data);
  }
  if (state_ == TDataSetState::dsNewValue) {
    // Written quietly, but the record is changed: CheckBrowseMode must post it, not drop it.
    if (!calculated) modified_ = true;
  } else if (!computing && state_ != TDataSetState::dsFilter) {
    // Left out while computing or filtering: an internally calculated field set then would mark
    // the whole record as modified.
    DataEvent(TDataEvent::deFieldChange, &field);
  }
}

// The field reads its value with state_ switched, so GetActiveRecBuf gives it the buffer of the
// requested state.
Variant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
  return InTempState(state, [&] { return field.Value(); });
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) {
  if (state == TDataSetState::dsOldValue) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, this);
  // A new value outside an edit would change the shown record and never be stored.
  if (state == TDataSetState::dsNewValue && state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    DatabaseError(SNotEditing, this);
  }
  InTempState(state, [&] { field.SetValue(value); });
}

// Without an override a BLOB reads as null and SetBlobData refuses the write, so a subclass that
// stores BLOBs has to supply both.
bool TDataSet::GetBlobData(const TField&, TRecordBuffer, TNativeBytes&) const {
  return false;
}

void TDataSet::SetBlobData(TField& field, TRecordBuffer, const TNativeBytes&) {
  DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, this);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(field, mode);
}

void TDataSet::ClearFields() {
  if (!IsEditMode(state_)) DatabaseError(SNotEditing, this);
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (state_ == TDataSetState::dsSetKey) {
    // The key being edited, not the record under it.
    std::memset(keyBuffer_->Record.get(), 0, recordSize_);
  } else {
    InternalInitRecord(ActiveBuffer());
    // The initialised record holds other data, so the values calculated from the old data are
    // computed again.
    GetCalcFields(ActiveBuffer());
  }
  DataEvent(TDataEvent::deRecordChange);
}

// ---------------------------------------------------------------- states and calculated fields

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  // Counting as disabled controls keeps data events from the links while state_ is temporary.
  ++disableCount_;
  return old;
}

// Each SetTempState needs this call, or the controls stay disabled. Unlike EnableControls it sends
// no event, because the links were not told about the temporary state either.
void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  --disableCount_;
}

// A real change of state clears modified_, so code that wants the flag set must do so afterwards,
// as SetKeyBuffer does. Setting the same state again leaves it untouched.
void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

TRecordBuffer TDataSet::GetActiveRecBuf() const {
  switch (state_) {
  case TDataSetState::dsBrowse:
  case TDataSetState::dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
  // An edited or inserted record is returned without the test for an empty data set, since the
  // first record of an empty one is written here.
  case TDataSetState::dsEdit:
  case TDataSetState::dsInsert:
  case TDataSetState::dsNewValue: return ActiveBuffer();
  case TDataSetState::dsCalcFields:
  case TDataSetState::dsInternalCalc: return calcBuffer_;
  case TDataSetState::dsFilter: return filterBuffer_;
  case TDataSetState::dsSetKey: return keyBuffer_ != nullptr ? keyBuffer_->Record.get() : nullptr;
  default: return nullptr;
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Insert and Append start from this flag and replace it when the new record stands in an empty
  // data set or at the end.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ > 0) std::memset(buffer + CalcFieldsOffset(), 0, calcFieldsSize_);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ > 0) InTempState(TDataSetState::dsCalcFields, [&] { CalculateFields(buffer); });
}

// Sets calcBuffer_ so that field access in the computing states lands in this buffer, whichever
// record is active. In dsInternalCalc the calculated area is left as it is and only the handler
// runs.
void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  if (state_ != TDataSetState::dsInternalCalc) {
    ClearCalcFields(buffer);
    for (TField* field : fields_) {
      // Lookup values come before OnCalcFields, so the handler can use them.
      if (field->FieldKind() == TFieldKind::fkLookup) field->CalcLookupValue();
    }
  }
  Fire(OnCalcFields);
}

void TDataSet::CalculateInternalFields(TRecordBuffer buffer) {
  if (internalCalcFields_) InTempState(TDataSetState::dsInternalCalc, [&] { CalculateFields(buffer); });
}

// ---------------------------------------------------------------- the record-buffer ring

TRecordBuffer TDataSet::ActiveBuffer() const {
  return activeRecord_ < buffers_.size() ? buffers_[activeRecord_].get() : nullptr;
}

// The buffer just behind the valid records is the spare one. Fetches read into it and it becomes
// part of the window only when they succeed.
TRecordBuffer TDataSet::TempBuffer() const {
  return recordCount_ < buffers_.size() ? buffers_[recordCount_].get() : nullptr;
}

// Grows and shrinks at the back, so buffers in front keep their place and their records.
void TDataSet::SetBufListSize(std::size_t size) {
  while (buffers_.size() < size) buffers_.push_back(AllocRecordBuffer());
  while (buffers_.size() > size) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
}

// Moves the pointer, not the bytes, and the buffers in between shift by one place. Moving from 3
// to 0 turns A B C S into S A B C.
void TDataSet::MoveBuffer(std::size_t from, std::size_t to) {
  if (from == to) return;
  TRecordBufferPtr moving = std::move(buffers_[from]);
  buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(from));
  buffers_.insert(buffers_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
}

// One run of record fetches (BeginRecordRun) for the time of a scope.
class TDataSet::RecordRun {
public:
  // Runs can nest: SetBufferCount holds one while GetNextRecords opens another. The destructor
  // ends the run when a fetch throws, too.
  explicit RecordRun(TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.BeginRecordRun(); }
  ~RecordRun() { dataSet_.EndRecordRun(); }
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;

private:
  TDataSet& dataSet_;
};

// Shrinking keeps the active record and, where possible, the rows the links show. With 10 full
// buffers, active record 7 and a link starting at 5, a count of 4 drops 5 rows in front: the
// active record becomes 2, the link starts at 0 and 4 records remain. Afterwards free places are
// filled by fetching.
void TDataSet::SetBufferCount(std::size_t count) {
  count = std::clamp<std::size_t>(count, 1, kMaxBufferCount);
  if (bufferCount_ == count) return;
  // Links store their first row as an index into the ring, so rows added or dropped in front must
  // shift it by the same number.
  auto adjustFirstRecords = [this](std::ptrdiff_t delta) {
    if (delta == 0) return;
    for (TDataSource* source : dataSources_) {
      for (TDataLink* link : source->links_) {
        if (link->active_) link->firstRecord_ += delta;
      }
    }
  };
  if (bufferCount_ > count && recordCount_ > 0) {
    // Keep the records the links show first: drop from the front as far as the earliest link window allows.
    std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(activeRecord_);
    for (TDataSource* source : dataSources_) {
      for (TDataLink* link : source->links_) {
        if (link->active_ && link->firstRecord_ < delta) delta = link->firstRecord_;
      }
    }
    // The active record must stay inside the smaller ring.
    delta = std::max<std::ptrdiff_t>(delta, static_cast<std::ptrdiff_t>(activeRecord_ + 1) -
                                                static_cast<std::ptrdiff_t>(count));
    delta = std::max<std::ptrdiff_t>(delta, 0);
    for (std::size_t i = 0; i < count && i + static_cast<std::size_t>(delta) < buffers_.size(); ++i) {
      MoveBuffer(i + static_cast<std::size_t>(delta), i);
    }
    activeRecord_ -= static_cast<std::size_t>(delta);
    if (currentRecord_ != -1) currentRecord_ -= delta;
    // The cursor's row fell out behind the smaller ring, so the next SetCurrentRecord has to
    // position the cursor again.
    if (currentRecord_ >= static_cast<std::ptrdiff_t>(count)) currentRecord_ = -1;
    recordCount_ = std::min(recordCount_ - static_cast<std::size_t>(delta), count);
    if (activeRecord_ >= count) activeRecord_ = count - 1;
    adjustFirstRecords(-delta);
  }
  // One more than the window, so a fetch has a spare buffer even when the window is full.
  SetBufListSize(count + 1);
  bufferCount_ = count;
  if (state_ != TDataSetState::dsInactive || internalOpenComplete_) {
    const RecordRun run(*this);
    GetNextRecords();
    // Rows are fetched in front only if those behind did not fill the ring. They push the existing
    // rows down, and the first rows of the links move with them.
    adjustFirstRecords(GetPriorRecords());
  }
}

// The ring is as large as the largest window among the links, with at least one record. It must
// run after every change to links or sources, and it does nothing while the cursor is closed.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  std::size_t count = 1;
  for (TDataSource* source : dataSources_) {
    for (TDataLink* link : source->links_) {
      count = std::max(count, static_cast<std::size_t>(std::max(link->bufferCount_, 1)));
    }
  }
  SetBufferCount(count);
}

// Forgets the records but keeps the buffers. Both bof_ and eof_ are true for an empty window, and
// -1 says that the cursor stands on none of its rows.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Expects the first record to be in buffer 0 already; callers fetch it there or move it there
// first.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Puts the cursor on the record of one buffer and skips the work if it is there already. An
// inserted record has no place of its own yet and goes by the bookmark or end flag it was given.
void TDataSet::SetCurrentRecord(std::size_t index) {
  if (currentRecord_ == static_cast<std::ptrdiff_t>(index)) return;
  TRecordBuffer buffer = buffers_[index].get();
  switch (GetBookmarkFlag(buffer)) {
  case TBookmarkFlag::bfCurrent:
  case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
  case TBookmarkFlag::bfBOF: InternalFirst(); break;
  case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  currentRecord_ = static_cast<std::ptrdiff_t>(index);
}

// Fetches leave the cursor at an edge of the ring, so this must run before an operation that acts
// on the active record.
void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (recordCount_ > 0) {
    // The cursor has to stand on the last row of the window, or the next record fetched would not
    // be its successor.
    SetCurrentRecord(recordCount_ - 1);
    if (state_ == TDataSetState::dsInsert && currentRecord_ == static_cast<std::ptrdiff_t>(activeRecord_) &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
      mode = TGetMode::gmCurrent;
    }
  }
  if (GetRecord(buffers_[recordCount_].get(), mode, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // The window is full: the front row becomes the spare and the new one closes the window. With
    // three rows, A B C and spare D become B C D and spare A.
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = static_cast<std::ptrdiff_t>(recordCount_) - 1;
  return true;
}

// Mirrors GetNextRecord at the front. In a full window of three, A B C and spare Z become Z A B
// and spare C.
bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[recordCount_].get(), TGetMode::gmPrior, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      // The rows moved down by one, so the index follows to stay on the same record. In a full
      // window it keeps its number and thus lands on the record before; MoveBy then sets it
      // itself.
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

// Fetches until the window is full or the data ends and returns the number of rows gained, 0 for a
// window that was full already.
int TDataSet::GetNextRecords() {
  const RecordRun run(*this);
  int count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  const RecordRun run(*this);
  int count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::ResyncAdded() {
  Resync(TResyncMode{TResyncModeItem::rmExact}, TDataEvent::deRecordAdded);
}

void TDataSet::Resync(TResyncMode mode) { Resync(mode, TDataEvent::deDataSetChange); }

// Rebuilds the window around the cursor's record, for use after that record or its surroundings
// may have changed. With rmExact a missing record is an error. Otherwise its successor serves,
// then its predecessor: after the last row was deleted, the row before it becomes active. If none
// is found, the window is empty.
void TDataSet::Resync(TResyncMode mode, TDataEvent done) {
  TRecordBuffer spare = buffers_[recordCount_].get();
  if (mode.Contains(TResyncModeItem::rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // The number of rows wanted above the record. Centring in 10 buffers gives (10 - 1) / 2 = 4;
  // otherwise the record keeps the row it had.
  std::size_t count = mode.Contains(TResyncModeItem::rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The fetched record takes the front place; the old rows behind it count as free buffers from
  // here on.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    const RecordRun run(*this);
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Near the end of the data the rows below do not fill the window, so more are taken from
    // above.
    GetPriorRecords();
  } catch (...) {
    // The old rows are gone at this point, so the links must redraw although the rebuild failed.
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(done);
}

// Resets the modified flag of the fields; the values themselves live in the record buffers.
void TDataSet::FreeFieldBuffers() {
  for (TField* field : fields_) field->SetModified(false);
}

// ---------------------------------------------------------------- navigation

void TDataSet::First() {
  Reload(true);
}

void TDataSet::Last() {
  Reload(false);
}

void TDataSet::Reload(bool fromFirst) {
  // Comes before ClearBuffers, because a pending edit lives in the ring and would be lost with it.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // The end the ring was filled from stays marked, whatever happens.
  auto markEnd = [&] {
    (fromFirst ? bof_ : eof_) = true;
    DataEvent(TDataEvent::deDataSetChange);
  };
  try {
    const RecordRun run(*this);
    if (fromFirst) {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    } else {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
    }
  } catch (...) {
    markEnd();
    throw;
  }
  markEnd();
  DoAfterScroll();
}

// Returns the distance really moved, negative for backward moves. With three rows left below,
// MoveBy(5) returns 3 and sets eof_. A call at the end it would move towards returns 0.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    // Any move leaves both ends; the flag is set again only when a fetch finds no further record.
    bof_ = false;
    eof_ = false;
    const std::size_t oldRecordCount = recordCount_;
    int scrollDistance = 0;
    auto finish = [&] {
      // A grown window needs a full redraw. With the same number of rows the links can scroll by
      // the distance that the rows shifted.
      if (recordCount_ != oldRecordCount) {
        DataEvent(TDataEvent::deDataSetChange);
      } else {
        DataEvent(TDataEvent::deDataSetScroll, nullptr, scrollDistance);
      }
    };
    try {
      while (distance > 0) {
        if (activeRecord_ + 1 < recordCount_) {
          ++activeRecord_;
        } else {
          // Must be read before the fetch, which may itself fill the window. Rows shift in the
          // ring only when it was full: two steps past the last row of a full window make
          // scrollDistance -2.
          const int shift = recordCount_ < bufferCount_ ? 0 : 1;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          scrollDistance -= shift;
          activeRecord_ = recordCount_ - 1;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          const int shift = recordCount_ < bufferCount_ ? 0 : 1;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          scrollDistance += shift;
          activeRecord_ = 0;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Next() {
  if (blockReadSize_ > 0) {
    BlockReadNext();
  } else {
    MoveBy(1);
  }
}

// Returns an empty bookmark when the data set is closed or empty, and for a record still being
// inserted.
TBookmark TDataSet::GetBookmark() const {
  TBookmark bookmark;
  if (!Active() || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return bookmark;
  GetBookmarkData(ActiveBuffer(), bookmark);
  return bookmark;
}

TBookmarkStr TDataSet::Bookmark() const {
  const TBookmark bookmark = GetBookmark();
  return TBookmarkStr(bookmark.begin(), bookmark.end());
}

// An empty bookmark is ignored. A bookmark whose record cannot be fetched makes the exact Resync
// throw, and a found one is shown in the middle of the window.
void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(TResyncMode{TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
  DoAfterScroll();
}

// Orders empty bookmarks behind filled ones. Two filled ones give 0 here whatever they hold, so
// telling them apart is up to an override.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty()) return b.empty() ? 0 : 1;
  if (b.empty()) return -1;
  return 0;
}

void TDataSet::SetBlockReadSize(int size) {
  if (size > 0) {
    CheckActive();
    if (state_ != TDataSetState::dsBlockRead) {
      CheckBrowseMode();
      // Reading in blocks goes on from the cursor, which may stand at an edge of the ring and not
      // on the active record.
      UpdateCursorPos();
      SetState(TDataSetState::dsBlockRead);
    }
    blockReadSize_ = size;
  } else if (blockReadSize_ > 0) {
    blockReadSize_ = 0;
    if (state_ == TDataSetState::dsBlockRead) {
      SetState(TDataSetState::dsBrowse);
      CursorPosChanged();
      // Reading moved the cursor without showing rows, so the window is rebuilt where the reading
      // stopped.
      Resync(TResyncMode{});
    }
  }
}

// ---------------------------------------------------------------- editing

void TDataSet::CheckCanModify() const {
  if (!CanModifyData()) DatabaseError(SDataSetReadOnly, this);
}

// Repeats the operation until it succeeds or the handler gives up. Without a handler the error
// passes on; any action other than fail or abort tries again, with the cursor put back on the
// active record.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = TDataAction::daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) Abort();
    }
  }
}

// Does nothing if the record is already being edited, and starts an insert when there is none to
// edit.
void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // Runs before the state changes, so a failure leaves the data set browsing.
  CheckOperation(&TDataSet::InternalEditStep, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  Fire(AfterEdit);
}

// These steps come before the ring is touched, so a handler that throws here leaves the window as
// it was.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record is abandoned as Cancel would abandon it.
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Values set in OnNewRecord are defaults and do not count as a change, so CheckBrowseMode
  // cancels a new record that nobody has touched.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() {
  Fire(OnNewRecord);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the new buffer moves into the active place; afterwards ActiveBuffer is the new
  // record, which has no bookmark.
  const TBookmark oldCurrent = GetBookmark();
  // The spare goes in front of the active record. With A B C, B active and spare S, the ring
  // becomes A S B C; in a full window C turns into the spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (recordCount_ == 0) {
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  } else {
    // The new record borrows the place of the one it was inserted before, so SetCurrentRecord can
    // find where it belongs.
    SetBookmarkData(buffer, oldCurrent);
  }
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0].get();
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  bof_ = false;
  // The end flag of the new record sends the cursor to the end first, so the last records of the
  // data fill the rows above it.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

// Values go to the fields by position. An empty variant leaves its field alone, so a gap keeps the
// value set earlier, and more values than fields throw an index error.
void TDataSet::SetFields(const std::vector<Variant>& values) {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) DatabaseError(SNotEditing, this);
  for (std::size_t i = 0; i < values.size(); ++i) {
    TField& field = Fields(static_cast<int>(i));
    if (!values[i].IsEmpty()) field.SetValue(values[i]);
  }
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  if (append) {
    Append();
  } else {
    Insert();
  }
  try {
    SetFields(values);
    // Set for the time of the post and reset on both ways out; its value says whether the record
    // was appended or inserted.
    addingRecord_ = append;
    Post();
  } catch (...) {
    addingRecord_.reset();
    // Abandons the new record after a failure, unless the insert had already ended when the error
    // came.
    if (state_ == TDataSetState::dsInsert) Cancel();
    throw;
  }
  addingRecord_.reset();
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_) {
    // Read-only fields are passed over, as their user could not fill them in.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData && field->IsNull()) {
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()}, this);
    }
  }
}

void TDataSet::InternalPost() {
  CheckRequiredFields();
}

// The links first write their pending input into the fields, then the record is stored. If storing
// fails, the data set stays in its edit state with the values kept.
void TDataSet::Post() {
  UpdateRecord();
  if (state_ == TDataSetState::dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  // UpdateRecord has already refused other states, so this catches handlers that ended the edit
  // during that call.
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforePost);
  CheckOperation(&TDataSet::InternalPostStep, OnPostError);
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  // The stored record may have a new place in the order, so the window is rebuilt around it.
  Resync(TResyncMode{});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ == TDataSetState::dsSetKey) {
    PostKeyBuffer(false);
    return;
  }
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeCancel);
  // Noted now, because the state is gone by the end. Cancelling an insert moves to another record,
  // while cancelling an edit stays on the same one and fires no scroll events.
  const bool scrollEvents = state_ == TDataSetState::dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync(TResyncMode{});
  Fire(AfterCancel);
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // The record or key exists only in memory, so deleting it means cancelling.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDeleteStep, OnDeleteError);
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync(TResyncMode{});
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  Fire(BeforeRefresh);
  CheckBrowseMode();
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    // The refresh may have got partway, so the window is brought into line with the cursor before
    // the error passes on.
    Resync(TResyncMode{});
    throw;
  }
  Resync(TResyncMode{});
  Fire(AfterRefresh);
}

// Ends a pending edit before anything that leaves the record: a changed record is posted, an
// unchanged one cancelled, and a search key is posted. A failing post throws and so stops the
// caller's move.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (state_) {
  case TDataSetState::dsEdit:
  case TDataSetState::dsInsert:
    // Must precede the test of modified_, because input still waiting in a control sets the flag
    // only when it reaches the field.
    UpdateRecord();
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
    break;
  case TDataSetState::dsSetKey: Post(); break;
  default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditMode(state_)) DatabaseError(SNotEditing, this);
  DataEvent(TDataEvent::deUpdateRecord);
}

// ---------------------------------------------------------------- keys

TKeyBuffer& TDataSet::InitKeyBuffer(TKeyBuffer& buffer) {
  buffer.Modified = false;
  buffer.FieldCount = 0;
  if (buffer.Record != nullptr) std::memset(buffer.Record.get(), 0, recordSize_);
  return buffer;
}

// Both buffers must have their record allocated, as the bytes are copied from one to the other.
void TDataSet::CopyKeyBuffer(const TKeyBuffer& from, TKeyBuffer& to) const {
  to.Modified = from.Modified;
  to.FieldCount = from.FieldCount;
  std::memcpy(to.Record.get(), from.Record.get(), recordSize_);
}

void TDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  keyBuffer_ = &KeyBuffer(index);
  // The saved copy lets PostKeyBuffer restore the old key when the entry is cancelled.
  CopyKeyBuffer(*keyBuffer_, KeyBuffer(TKeyIndex::kiSave));
  if (clear) InitKeyBuffer(*keyBuffer_);
  SetState(TDataSetState::dsSetKey);
  // Comes after SetState, which clears the flag. A key that is edited further thus keeps its
  // modified mark.
  modified_ = keyBuffer_->Modified;
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::PostKeyBuffer(bool commit) {
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (commit) {
    keyBuffer_->Modified = modified_;
  } else {
    CopyKeyBuffer(KeyBuffer(TKeyIndex::kiSave), *keyBuffer_);
  }
  SetState(TDataSetState::dsBrowse);
  DataEvent(TDataEvent::deDataSetChange);
}

TField& TDataSet::GetIndexField(int) const {
  DatabaseError(SFieldIndexError, this);
}

void TDataSet::AllocKeyBuffers() {
  for (TKeyBuffer& key : keyBuffers_) {
    // Buffers that exist already are kept together with the key in them.
    if (key.Record != nullptr) continue;
    key.Record = AllocRecordBuffer();
    InitKeyBuffer(key);
  }
}

// Writes the values to the index fields in index order. Two values on an index of three fields
// give a FieldCount of 2. The old key is cleared first, so fields without a value do not keep an
// earlier one.
void TDataSet::SetKeyFields(TKeyIndex index, const std::vector<Variant>& values) {
  // Also while opening, once the cursor and the key buffers exist (a detail applying its master's range).
  if (!Active() && (!IsCursorOpen() || KeyBuffer(index).Record == nullptr)) DatabaseError(SDataSetClosed, this);
  if (IndexFieldCount() == 0) DatabaseError(SNoFieldIndexes, this);
  keyBuffer_ = &InitKeyBuffer(KeyBuffer(index));
  // The fields write the key in the set-key state; the data set's own modified flag stays as it was.
  const bool wasModified = modified_;
  modified_ = false;
  try {
    InTempState(TDataSetState::dsSetKey, [&] {
      for (std::size_t i = 0; i < values.size(); ++i) GetIndexField(static_cast<int>(i)).SetValue(values[i]);
    });
  } catch (...) {
    modified_ = wasModified;
    throw;
  }
  keyBuffer_->FieldCount = static_cast<int>(values.size());
  // Writing a field raises a change event that sets modified_, so the flag now tells whether any
  // field was written.
  keyBuffer_->Modified = modified_;
  modified_ = wasModified;
}

void TDataSet::CheckSetKeyMode() const {
  if (state_ != TDataSetState::dsSetKey) DatabaseError(SNotEditing, this);
}

int TDataSet::KeyFieldCount() const {
  CheckSetKeyMode();
  return keyBuffer_->FieldCount;
}

void TDataSet::SetKeyFieldCount(int count) {
  CheckSetKeyMode();
  keyBuffer_->FieldCount = count;
}

// ---------------------------------------------------------------- search and filters

bool TDataSet::Locate(const String&, const Variant&, TLocateOptions) {
  return false;
}

Variant TDataSet::Lookup(const String&, const Variant&, const String&) {
  return Null();
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

void TDataSet::SetFiltered(bool value) {
  // Stores the flag and nothing more; no rows are fetched again here.
  filtered_ = value;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  onFilterRecord_ = std::move(handler);
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const {
  masterFields.clear();
  detailFields.clear();
}

// ---------------------------------------------------------------- notifications

void TDataSet::DisableControls() {
  // Only the outermost call notes the state, so EnableControls can compare against the time before
  // all nested calls.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = TDataEvent::deDataSetChange;
  }
  ++disableCount_;
}

// Surplus calls are ignored. When the count reaches zero the links get one event for all that
// happened in between.
void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  // Links must learn the new state first, because an inactive link ignores the data event that
  // follows.
  if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState);
  if (disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive) DataEvent(enableEvent_);
}

// Does the data set's own work first, even with controls disabled, and only then tells the
// sources. So modified_ and the calculated fields stay right during a silent change.
void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
  const bool notify = !ControlsDisabled() && state_ != TDataSetState::dsBlockRead;
  switch (event) {
  case TDataEvent::deFieldChange:
    if (field != nullptr) {
      if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc) {
        modified_ = true;
      }
      if (state_ != TDataSetState::dsSetKey) {
        // Only stored fields lead to a recalculation; a calculated field set by hand would
        // otherwise be overwritten at once.
        if (calcFieldsSize_ > 0 && autoCalcFields_ && field->FieldKind() == TFieldKind::fkData) {
          GetCalcFields(ActiveBuffer());
        }
        field->Change();
      }
    }
    break;
  case TDataEvent::dePropertyChange: fieldDefs_.SetUpdated(false); break;
  default: break;
  }
  if (notify) {
    // Handlers may add or remove sources, so the loop runs over a copy.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources) source->DataEvent(event, field, info);
  } else if ((event == TDataEvent::deUpdateState && state_ == TDataSetState::dsInactive) ||
             event == TDataEvent::deLayoutChange) {
    // After a silent close or layout change the links may hold outdated fields. The layout event
    // makes field links look up their field again once controls are enabled.
    enableEvent_ = TDataEvent::deLayoutChange;
  }
}

// Offers the field to the links until one takes it, which it shows by setting field to null.
void TDataSet::FocusControlLinks(TField*& field) {
  if (ControlsDisabled()) return;
  const std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* source : sources) {
    if (source->state_ == TDataSetState::dsInactive) continue;
    const std::vector<TDataLink*> links = source->links_;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      // An earlier link may have removed this one from the source, so it is looked up in the
      // current list before it is called.
      if (std::find(source->links_.begin(), source->links_.end(), *it) == source->links_.end() || !(*it)->active_) {
        continue;
      }
      (*it)->FocusControl(field);
      if (field == nullptr) return;
    }
  }
}

void TDataSet::AddDataSource(TDataSource& source) {
  dataSources_.push_back(&source);
  DataSourceAdded(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource& source) {
  std::erase(dataSources_, &source);
  UpdateBufferCount();
}

// Follows the chain from the source to its data set, on to that one's master source and so forth.
// It ends because SetDataSet refuses to close a circle.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  while (source != nullptr) {
    const TDataSet* dataSet = source->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    source = dataSet->GetDataSource();
  }
  return false;
}

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  if (dataSet_ != nullptr) {
    dataSet_->RemoveDataSource(*this);
    dataSet_ = nullptr;
  }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Tested before anything changes, so a refused data set leaves the old connection in place.
  if (IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink, this);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(*this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->AddDataSource(*this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == TDataSetState::dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  while (dataSet != nullptr) {
    const TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

// A disabled source counts as inactive whatever its data set does, so its links go inactive with
// it.
void TDataSource::UpdateState() {
  SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : TDataSetState::dsInactive);
}

void TDataSource::SetState(TDataSetState state) {
  if (state_ == state) return;
  const TDataSetState prior = state_;
  // Stored before the links are told, because they read the source's state to set their own.
  state_ = state;
  NotifyLinks(TDataEvent::deUpdateState, nullptr, 0);
  if (ComponentState().Contains(TComponentStateItem::csDestroying)) return;
  if (OnStateChange) OnStateChange(*this);
  // There was no data to show before, so becoming active counts as a change of the whole record.
  if (prior == TDataSetState::dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field, int info) {
  const std::vector<TDataLink*> links = links_;
  // The newest link comes first. A link that was removed during the loop is skipped, as it may no
  // longer exist.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (std::find(links_.begin(), links_.end(), *it) != links_.end()) (*it)->DataEvent(event, field, info);
  }
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  // Links go before the source's own handlers, so these find the controls already up to date.
  NotifyLinks(event, field, info);
  switch (event) {
  case TDataEvent::deFieldChange:
    if (OnDataChange) OnDataChange(*this, field);
    break;
  case TDataEvent::deRecordChange:
  case TDataEvent::deDataSetChange:
  case TDataEvent::deDataSetScroll:
  case TDataEvent::deLayoutChange:
  case TDataEvent::deRecordAdded:
    if (OnDataChange) OnDataChange(*this, nullptr);
    break;
  case TDataEvent::deUpdateRecord:
    if (OnUpdateData) OnUpdateData(*this);
    break;
  default: break;
  }
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  if (dataSource_ != nullptr) {
    std::erase(dataSource_->links_, this);
    // The largest window may have gone with this link, so the ring can shrink.
    if (dataSource_->dataSet_ != nullptr) dataSource_->dataSet_->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) {
    std::erase(dataSource_->links_, this);
    if (dataSource_->dataSet_ != nullptr) dataSource_->dataSet_->UpdateBufferCount();
  }
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->links_.push_back(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (bufferCount_ == count) return;
  bufferCount_ = count;
  if (active_ && DataSet() != nullptr) {
    // The window must suit the new size before the ring is resized, because SetBufferCount drops
    // rows according to firstRecord_. The second call adapts it to the resized ring.
    UpdateRange();
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

// Keeps the active record inside the link's window. With 5 rows in a ring of 10, active record 7
// and first row 1, the range is 3 to 5 and the first row becomes 3. A first row of 5 stays in
// range but leaves rows below the active one, so it moves back one step to 4.
void TDataLink::UpdateRange() {
  const TDataSet& ds = *DataSet();
  const auto active = static_cast<std::ptrdiff_t>(ds.activeRecord_);
  const std::ptrdiff_t min = std::max<std::ptrdiff_t>(active - bufferCount_ + 1, 0);
  const std::ptrdiff_t max = std::min<std::ptrdiff_t>(
      std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(ds.bufferCount_) - bufferCount_, 0), active);
  firstRecord_ = std::clamp(firstRecord_, min, std::max(min, max));
  if (firstRecord_ != 0 && active - firstRecord_ < bufferCount_ - 1) --firstRecord_;
}

// Counts from the link's first row: active record 7 and first row 3 give 4. While a key is entered
// the link shows a single row, so the answer is 0.
int TDataLink::ActiveRecord() const {
  if (dataSource_ == nullptr || DataSet() == nullptr || dataSource_->State() == TDataSetState::dsSetKey) return 0;
  return static_cast<int>(static_cast<std::ptrdiff_t>(DataSet()->activeRecord_) - firstRecord_);
}

// Changes the active row without an event and without moving the cursor; an index outside the
// fetched records is ignored. The caller has to put the old row back when it is done.
void TDataLink::SetActiveRecord(int index) {
  if (dataSource_ == nullptr || DataSet() == nullptr || dataSource_->State() == TDataSetState::dsSetKey) return;
  const std::ptrdiff_t target = index + firstRecord_;
  if (target >= 0 && static_cast<std::size_t>(target) < DataSet()->recordCount_) {
    DataSet()->activeRecord_ = static_cast<std::size_t>(target);
  }
}

int TDataLink::RecordCount() const {
  if (dataSource_ == nullptr || DataSet() == nullptr) return 0;
  if (dataSource_->State() == TDataSetState::dsSetKey) return 1;
  return static_cast<int>(std::min<std::size_t>(DataSet()->recordCount_, static_cast<std::size_t>(bufferCount_)));
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // The source's Edit comes back to this link as a state change, so the flag already shows whether
  // editing has begun.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, changes caused by this link's own write are not reported back to it, which would
  // overwrite input it is still passing on.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataSetScrolled(int) {
  DataSetChanged();
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  if (value) {
    // Set before the ring is resized, so rows fetched in front shift this first row along with the
    // active record.
    firstRecord_ = static_cast<std::ptrdiff_t>(DataSet()->activeRecord_);
    DataSet()->UpdateBufferCount();
    const auto active = static_cast<std::ptrdiff_t>(DataSet()->activeRecord_);
    if (active < firstRecord_) firstRecord_ = active;
  } else {
    firstRecord_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  const bool active = dataSource_ != nullptr && dataSource_->Enabled() &&
                      dataSource_->State() != TDataSetState::dsInactive;
  // Goes before SetEditing, so a link learns that it is active before it learns that it may edit.
  SetActive(active);
  SetEditing(active && IsEditMode(dataSource_->State()) && !readOnly_);
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
  case TDataEvent::deFieldChange:
  case TDataEvent::deRecordChange:
    if (!updating_) RecordChanged(field);
    break;
  case TDataEvent::deDataSetChange:
  case TDataEvent::deDataSetScroll:
  case TDataEvent::deLayoutChange:
  case TDataEvent::deRecordAdded: {
    int count = 0;
    if (dataSource_->State() != TDataSetState::dsSetKey) {
      const auto active = static_cast<std::ptrdiff_t>(DataSet()->activeRecord_);
      // info tells how far the rows shifted. With a window of 3, first row 2 and active record 4
      // in a full ring of 5, one step down gives info -1: first is 1, last is 3, so count is 1 and
      // the first row ends at 2 again.
      const std::ptrdiff_t first = firstRecord_ + info;
      const std::ptrdiff_t last = first + bufferCount_ - 1;
      if (active > last) {
        count = static_cast<int>(active - last);
      } else if (active < first) {
        count = static_cast<int>(active - first);
      }
      firstRecord_ = std::max<std::ptrdiff_t>(first + count, 0);
    }
    if (event == TDataEvent::deDataSetChange) {
      DataSetChanged();
    } else if (event == TDataEvent::deDataSetScroll) {
      DataSetScrolled(count);
    } else if (event == TDataEvent::deRecordAdded) {
      RecordAdded();
    } else {
      LayoutChanged();
    }
    break;
  }
  case TDataEvent::deUpdateRecord: UpdateRecord(); break;
  case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
  case TDataEvent::deFocusControl: {
    // A copy, so a link that takes the focus and clears the pointer does not change the sender's.
    TField* offered = field;
    FocusControl(offered);
    break;
  }
  default: break;
  }
}

// ---------------------------------------------------------------- master link

void TMasterDataLink::SetFieldNames(const String& names) {
  if (fieldNames_ == names) return;
  fieldNames_ = names;
  ActiveChanged();
}

// Looks up the master fields anew and then tells an open detail either to follow them or, without
// fields, to stop following.
void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  // A detail that is closed or being destroyed has no range to set, so it is not told.
  if (detail_.Active() && !detail_.ComponentState().Contains(TComponentStateItem::csDestroying)) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
      OnMasterDisable(*this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // The master is about to leave its record, so the detail must finish its own edit while it still
  // belongs to that record.
  if (detail_.Active()) detail_.CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == TDataSetState::dsSetKey) return;
  if (!detail_.Active() || fields_.empty()) return;
  // A null field means that the whole record changed; otherwise only the linked fields matter to
  // the detail.
  if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) {
    if (OnMasterChange) OnMasterChange(*this);
  }
}

void TMasterDataLink::FieldRemoved(TField& field) {
  std::erase(fields_, &field);
}

// ---------------------------------------------------------------- field link

void TFieldDataLink::SetFieldName(const String& name) {
  if (fieldName_ == name) return;
  fieldName_ = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

bool TFieldDataLink::Edit() {
  // A field that cannot be changed does not put the data set into edit state at all.
  if (CanModify()) TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::Reset() {
  // Discards pending input and lets the control show the field's value again.
  RecordChanged(nullptr);
}

void TFieldDataLink::UpdateField() {
  // Cleared first, so an unknown name, for which FieldByName throws, does not leave the old field
  // linked.
  field_ = nullptr;
  if (Active() && !fieldName_.empty()) field_ = &DataSet()->FieldByName(fieldName_);
  modified_ = false;
  if (OnDataChange) OnDataChange(*this);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(*this);
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange(*this);
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (field != nullptr && field != field_) return;
  modified_ = false;
  if (OnDataChange) OnDataChange(*this);
}

void TFieldDataLink::FieldRemoved(TField& field) {
  if (field_ != &field) return;
  field_ = nullptr;
  modified_ = false;
  if (OnDataChange) OnDataChange(*this);
}

// Passes on input only if the control marked it as changed. If the handler throws, the mark stays
// and the input can be passed on again.
void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData(*this);
  modified_ = false;
}

// ---------------------------------------------------------------- BLOB stream

TBlobStream::TBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), mode_(mode), uncaught_(std::uncaught_exceptions()) {
  TDataSet& ds = *field.DataSet();
  // The stream keeps writing to this buffer, so it must be freed or flushed before the data set
  // leaves the record.
  buffer_ = ds.GetActiveRecBuf();
  if (mode != TBlobStreamMode::bmRead) {
    if (field.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, &ds);
    if (!IsEditMode(ds.State())) DatabaseError(SNotEditing, &ds);
  }
  if (mode == TBlobStreamMode::bmWrite) {
    // Counts as written from the start, so a stream opened for writing and left empty clears the
    // BLOB.
    written_ = true;
    return;
  }
  TNativeBytes data;
  if (buffer_ != nullptr && ds.GetBlobData(field, buffer_, data) && !data.empty()) {
    // Calls the base directly, since this class's Write would refuse in read mode and would mark
    // loaded data as written.
    TMemoryStream::Write(data.data(), static_cast<std::int64_t>(data.size()));
    Seek(0, soFromBeginning);
  }
}

std::int64_t TBlobStream::Write(const void* buffer, std::int64_t count) {
  if (mode_ == TBlobStreamMode::bmRead) throw EWriteError("Stream write error");
  written_ = true;
  return TMemoryStream::Write(buffer, count);
}

void TBlobStream::SetSize(std::int64_t size) {
  if (mode_ == TBlobStreamMode::bmRead) throw EWriteError("Stream write error");
  // A change of size alone alters the BLOB, so it must reach the field as well.
  written_ = true;
  TMemoryStream::SetSize(size);
}

void TBlobStream::Flush() {
  if (!written_ || buffer_ == nullptr) return;
  // Cleared before storing, so the destructor does not store the same data again after an explicit
  // Flush, even a failed one.
  written_ = false;
  TDataSet& ds = *field_.DataSet();
  const TNativeBytes data(Memory(), Memory() + Size());
  ds.SetBlobData(field_, buffer_, data);
  field_.SetModified(true);
  // Marks the record as modified and updates calculated fields and controls, as an ordinary field
  // write does.
  ds.DataEvent(TDataEvent::deFieldChange, &field_);
}

TBlobStream::~TBlobStream() {
  // An exception raised since the stream was created is unwinding through it, so the data may be
  // incomplete and is dropped.
  if (std::uncaught_exceptions() > uncaught_) return;
  try {
    Flush();
  } catch (const Exception&) {
    // Freeing has no way to report it; see Flush.
  }
}

} // namespace qv
