/*
 * Translates the framework's data set calls into calls on one shared cursor, handle_, which is set
 * by InternalOpen and released by DestroyHandle. Opening derives the field definitions, the index
 * information and the buffer layout from the cursor, and the record, bookmark and field methods
 * then work with those offsets. Fetches go through GetRecord, which fills every area of a buffer,
 * while edits pass the record part back to the cursor and keep the earlier contents in oldBuffer_.
 * Failures arrive either as status codes or as exceptions; several methods turn the latter into a
 * status first, so that one path decides whether to raise, retry or report. Code that moves the
 * cursor on its own calls CursorPosChanged, so that the framework doesn't rely on the old
 * position.
 */
#include "engine/datasets/novrix_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/datasets/blob_stream.h"
#include "engine/datasets/ds_messages.h"
#include "engine/datasets/restructure_defs.h"
#include "engine/datasets/type_maps.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/format.h"

namespace novrix {

using qv::TBookmarkFlag;
using qv::TDataSetState;
using qv::TFieldType;
using qv::TGetResult;

namespace {

// The value buffer the cursor's field reads expect: at least 251 bytes, and the field's physical size.
constexpr std::size_t kMinValueBuffer = 251;

// Internally calculated fields don't count here; callers that must leave them out test the field
// number or the kind themselves.
bool IsCalculated(const TField& field) {
  return field.FieldKind() == qv::TFieldKind::fkCalculated || field.FieldKind() == qv::TFieldKind::fkLookup;
}

} // namespace

TNOVRIXDataSet::TNOVRIXDataSet(qv::TComponent* owner) : TDataSet(owner) {}

// Closing has to happen here, because in the base destructor virtual calls no longer reach this
// class's InternalClose. Overrides of a subclass, such as its DestroyHandle, are already out of
// reach at this point.
TNOVRIXDataSet::~TNOVRIXDataSet() {
  if (Active()) Close();
}

// --- Cursor lifetime ------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::DestroyHandle() {
  // The reset below drops only this data set's reference. A result set is therefore left open for
  // its other holder, while any other cursor is closed explicitly, even if someone still shares
  // it.
  if (handle_ != nullptr && !handle_->IsResultSet()) handle_->CloseCursor(true);
  handle_.reset();
}

// With a cursor the status goes to the cursor's own check, which can add its context. The plain
// RaiseError serves the time before a cursor exists or after it is gone.
void TNOVRIXDataSet::CheckStatus(std::uint16_t status, std::string_view text) const {
  if (status == 0) return;
  if (handle_ != nullptr) handle_->CheckStatus(status, text);
  RaiseError(status, "", "", "", "", "", "", text);
}

// The name is that of the field component, found by field number. It stays empty when the data set
// has no component for that field.
void TNOVRIXDataSet::CheckBlobStatus(std::uint16_t status, int fieldNo) const {
  if (status == 0) return;
  String name;
  for (const TField* field : FieldList()) {
    if (field->FieldNo() == fieldNo) name = field->Name();
  }
  if (handle_ != nullptr) handle_->CheckBlobStatus(status, name);
  RaiseError(status, "", "", "", "", name, "", "");
}

// The order matters. Field definitions need the cursor, fields need the definitions, the layout
// needs the bound fields for the size of the calculated area, and oldBuffer_ needs the layout's
// size. The cursor goes to the beginning only after the filters have been created.
void TNOVRIXDataSet::InternalOpen() {
  handle_ = CreateHandle();
  if (handle_ == nullptr) qv::DatabaseError(SHandleError, this);
  canModify_ = !handle_->ReadOnly();
  // Marking the definitions as outdated makes Update build them again from this cursor through
  // InternalInitFieldDefs, instead of keeping those of an earlier open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetFieldDisplayLabels();
  SetFieldOrigins();
  InitBufferPointers(true);
  oldBuffer_ = AllocRecordBuffer();
  CreateFilters();
  handle_->SetToBegin();
  PrepareCursor();
}

// Runs roughly in reverse of InternalOpen. Filters go first because they belong to the cursor,
// which must still exist then; the cursor itself goes last.
void TNOVRIXDataSet::InternalClose() {
  DropFilters();
  oldBuffer_.reset();
  blockBuffer_.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  indexFieldCount_ = 0;
  indexCaseInsensitive_ = false;
  canModify_ = false;
  keySize_ = 0;
  DestroyHandle();
}

// For a record of 100 bytes, 20 bytes of calculated fields and a bookmark room of 12, the record
// information starts at 120, the bookmark at 125, and the buffer takes 137 bytes.
void TNOVRIXDataSet::InitBufferPointers(bool readSizes) {
  if (readSizes) {
    SetRecordSize(handle_->RecordSize());
    SetBookmarkSize(handle_->GetBookmarkSize());
  }
  const std::size_t recInfoOffset = RecordSize() + CalcFieldsSize();
  const std::size_t bookmarkOffset = recInfoOffset + kRecInfoSize;
  const std::size_t bufferSize = bookmarkOffset + BookmarkRoom();
  // Sixteen-bit offsets would wrap here and every buffer would be allocated too short.
  if (bufferSize > kMaxEngineRecordSize) {
    RaiseError(NOVRIX_RECTOOBIG, "", "", "", handle_ != nullptr ? handle_->TableName() : String(), "", "", "");
  }
  // The members change only after the size check, so a refused layout leaves the previous offsets
  // and buffer size in place.
  recInfoOffset_ = recInfoOffset;
  bookmarkOffset_ = bookmarkOffset;
  recordBufferSize_ = bufferSize;
}

// Takes the largest key size over all index slots, not just the active one, so that buffers
// already allocated still fit the bookmark after a switch to another index. With a bookmark of 4
// and key sizes 10 and 24, the room is 24.
std::size_t TNOVRIXDataSet::BookmarkRoom() const {
  std::size_t room = std::max<std::size_t>(BookmarkSize(), kPhysicalBookmarkSize);
  if (handle_ == nullptr || handle_->IsResultSet()) return room;
  for (std::uint8_t position = 0; position < kIndexSlots; ++position) {
    room = std::max<std::size_t>(room, handle_->GetIndexDefinition(position).KeySize);
  }
  return room;
}

// Everything is cleared before the early return, so a result set or a missing cursor reports no
// key fields rather than those of the previous index.
void TNOVRIXDataSet::GetIndexInfo() {
  indexFields_.fill(0);
  indexFieldCount_ = 0;
  keySize_ = 0;
  indexCaseInsensitive_ = false;
  if (handle_ == nullptr || handle_->IsResultSet()) return;
  const TIndexDefinition definition = handle_->GetIndexDefinition(handle_->IndexPos());
  // The cap keeps the loop below inside indexFields_, which has kMaxIndexFields entries.
  indexFieldCount_ = std::min<int>(definition.KeyFieldCount, kMaxIndexFields);
  for (int i = 0; i < indexFieldCount_; ++i) indexFields_[i] = definition.KeyFields[i];
  keySize_ = definition.KeySize;
  indexCaseInsensitive_ = definition.CaseInsensitive != 0;
}

// --- Field definitions ----------------------------------------------------------------------------------------------

void TNOVRIXDataSet::InternalInitFieldDefs() {
  // Cleared even without a cursor, so that a data set without one ends up with an empty list.
  FieldDefs().Clear();
  if (handle_ == nullptr) return;
  for (std::uint16_t number = 1; number <= handle_->FieldCount(); ++number) {
    const TFieldDefinition& definition = handle_->GetFieldDefinition(number);
    // A hidden field is skipped but its number isn't reused: if field 2 of three is hidden, the
    // definitions carry the numbers 1 and 3, which are still the ones the cursor expects.
    if (!definition.Hidden) AddFieldDefinition(definition);
  }
}

// DataType gives the general type, and the switch refines it by subtype and fills in size or
// precision where the type has them. A type that stays unknown adds no definition.
void TNOVRIXDataSet::AddFieldDefinition(const TFieldDefinition& definition) {
  String name = definition.FieldName;
  // Each try starts from the original name, not from the last attempt, so a third field called
  // NAME becomes NAME_2 and not NAME_1_1.
  for (int counter = 1; FieldDefs().IndexOf(name) >= 0; ++counter) {
    name = qv::Format("%s_%d", {definition.FieldName, counter});
  }
  TFieldType type = DataType(definition.FieldType);
  int size = 0;
  int precision = 0;
  switch (definition.FieldType) {
  case 1:
  case 9:
  case 15:
    size = definition.Size;
    if (definition.SubType == 31) type = TFieldType::ftFixedChar;
    break;
  case 3:
    if (definition.SubType >= kFirstBlobSubType && definition.SubType <= kLastBlobSubType)
      type = BlobType(definition.SubType);
    break;
  case 6:
    if (definition.SubType == 29) type = TFieldType::ftAutoInc;
    break;
  case 7:
    if (definition.SubType == 21) type = TFieldType::ftCurrency;
    break;
  case 8:
    precision = 32;
    size = definition.Decimals;
    break;
  default: break;
  }
  if (type == TFieldType::ftUnknown) return;
  FieldDefs().BeginUpdate();
  try {
    FieldDefs().Add(name, type, size, precision, definition.Required, definition.FieldNumber, false);
  } catch (...) {
    // The update bracket has to be closed on failure too, or the list would stay in its updating
    // state.
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

// Does nothing unless automatic labels are switched on. Fields without a description keep their
// label, and longer descriptions are cut to 50 characters.
void TNOVRIXDataSet::SetFieldDisplayLabels() {
  if (handle_ == nullptr || !autoDisplayLabels_) return;
  for (TField* field : FieldList()) {
    if (IsCalculated(*field) || field->FieldNo() <= 0) continue;
    const String& description = handle_->GetFieldDefinition(static_cast<std::uint16_t>(field->FieldNo())).Description;
    if (!description.empty()) field->SetDisplayLabel(description.substr(0, 50));
  }
}

void TNOVRIXDataSet::SetFieldOrigins() {
  if (handle_ == nullptr) return;
  for (TField* field : FieldList()) {
    // Such fields have no definition in the cursor. The test also keeps a negative number from
    // turning into a large unsigned one in the cast below.
    if (IsCalculated(*field) || field->FieldNo() <= 0) continue;
    field->SetOrigin(handle_->GetFieldDefinition(static_cast<std::uint16_t>(field->FieldNo())).Origin);
  }
}

// --- Record buffers -------------------------------------------------------------------------------------------------

qv::TRecordBufferPtr TNOVRIXDataSet::AllocRecordBuffer() {
  auto buffer = std::make_unique<std::uint8_t[]>(recordBufferSize_);
  std::memset(buffer.get(), 0, recordBufferSize_);
  return buffer;
}

// Copies byte by byte because the offset follows the record and calculated sizes and needn't be
// aligned. With the offset at 120, the number fills bytes 120 to 123 and the flag byte 124; the
// struct itself may be padded beyond these five bytes.
TRecInfo TNOVRIXDataSet::ReadRecInfo(TRecordBuffer buffer) const {
  TRecInfo info;
  std::memcpy(&info.RecordNumber, buffer + recInfoOffset_, sizeof(info.RecordNumber));
  info.BookmarkFlag = static_cast<TBookmarkFlag>(buffer[recInfoOffset_ + sizeof(info.RecordNumber)]);
  return info;
}

void TNOVRIXDataSet::WriteRecInfo(TRecordBuffer buffer, const TRecInfo& info) const {
  std::memcpy(buffer + recInfoOffset_, &info.RecordNumber, sizeof(info.RecordNumber));
  buffer[recInfoOffset_ + sizeof(info.RecordNumber)] = static_cast<std::uint8_t>(info.BookmarkFlag);
}

// On success the record part is filled by the cursor, then the record information, the calculated
// fields and the bookmark are added. The two ends of the data are ordinary results, not errors.
qv::TGetResult TNOVRIXDataSet::GetRecord(TRecordBuffer buffer, qv::TGetMode mode, bool doCheck) {
  if (handle_ == nullptr) return TGetResult::grError;
  std::uint16_t status = 0;
  String message;
  try {
    switch (mode) {
    case qv::TGetMode::gmCurrent: status = handle_->GetCurrentRecord(RecordOf(buffer)); break;
    case qv::TGetMode::gmNext: status = handle_->GetNextRecord(RecordOf(buffer)); break;
    case qv::TGetMode::gmPrior: status = handle_->GetPriorRecord(RecordOf(buffer)); break;
    }
  } catch (const std::exception& e) {
    // The exception becomes a status so that reaching either end is handled alike, whether the
    // cursor returns it or throws it. Its message is kept for CheckStatus.
    status = ConvertExceptionToStatus(e);
    message = e.what();
  }
  switch (status) {
  case 0: {
    WriteRecInfo(buffer, {handle_->GetRecordNumber(), TBookmarkFlag::bfCurrent});
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    const std::vector<std::uint8_t> bookmark = handle_->GetBookmark();
    std::memcpy(buffer + bookmarkOffset_, bookmark.data(), std::min(bookmark.size(), BookmarkSize()));
    return TGetResult::grOK;
  }
  case NOVRIX_BOF: return TGetResult::grBOF;
  case NOVRIX_EOF: return TGetResult::grEOF;
  default:
    // Without doCheck the caller learns of the failure only through grError.
    if (doCheck) CheckStatus(status, message);
    return TGetResult::grError;
  }
}

// Runs can nest, and only the outermost one reaches the cursor. The depth is counted even without
// a cursor, so each successful begin still needs its matching end.
void TNOVRIXDataSet::BeginRecordRun() {
  if (recordRuns_++ > 0 || handle_ == nullptr) return;
  try {
    handle_->BeginReadRun();
  } catch (...) {
    // A begin that failed must not count, since the next one would otherwise be taken for a nested
    // run and never reach the cursor.
    --recordRuns_;
    throw;
  }
  // Holding a reference lets EndRecordRun end the run on the same cursor, even if the data set was
  // closed or got another cursor meanwhile.
  runCursor_ = handle_;
}

// An end without a begin is ignored. With a depth of 2, the first call only lowers it to 1 and the
// second one ends the cursor's run.
void TNOVRIXDataSet::EndRecordRun() noexcept {
  if (recordRuns_ == 0 || --recordRuns_ > 0 || runCursor_ == nullptr) return;
  runCursor_->EndReadRun();
  runCursor_.reset();
}

// Brings the cursor to the active record first and then fills only the record part of the buffer;
// its record information and bookmark are left as they were.
bool TNOVRIXDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (handle_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  return handle_->GetCurrentRecord(RecordOf(buffer)) == 0;
}

qv::TRecordBuffer TNOVRIXDataSet::GetActiveRecBuf() const {
  if (State() == TDataSetState::dsOldValue) return oldBuffer_.get();
  if (State() == TDataSetState::dsBlockRead) {
    if (blockBuffer_.empty() || blockPosition_ >= recordsInBlock_) return nullptr;
    // A block holds bare records without information or bookmark areas, so the step is RecordSize,
    // not the buffer size. With records of 120 bytes, position 3 starts at byte 360.
    return const_cast<std::uint8_t*>(blockBuffer_.data()) + blockPosition_ * RecordSize();
  }
  return TDataSet::GetActiveRecBuf();
}

void TNOVRIXDataSet::GetBookmarkData(TRecordBuffer buffer, qv::TBookmark& data) const {
  // Copies the current bookmark size, which can be smaller than the room reserved in the buffer.
  data.assign(buffer + bookmarkOffset_, buffer + bookmarkOffset_ + BookmarkSize());
}

void TNOVRIXDataSet::SetBookmarkData(TRecordBuffer buffer, const qv::TBookmark& data) {
  std::memcpy(buffer + bookmarkOffset_, data.data(), std::min(data.size(), BookmarkSize()));
}

qv::TBookmarkFlag TNOVRIXDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return ReadRecInfo(buffer).BookmarkFlag;
}

void TNOVRIXDataSet::SetBookmarkFlag(TRecordBuffer buffer, qv::TBookmarkFlag flag) {
  TRecInfo info = ReadRecInfo(buffer);
  info.BookmarkFlag = flag;
  WriteRecInfo(buffer, info);
}

// --- Navigation -----------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::InternalFirst() { handle_->SetToBegin(); }
// Leaves the cursor behind the last record, so that a step back lands on it; InternalInsert relies
// on the same to find the record to copy.
void TNOVRIXDataSet::InternalLast() { handle_->SetToEnd(); }

void TNOVRIXDataSet::InternalGotoBookmark(const qv::TBookmark& bookmark) {
  handle_->SetToBookmark(bookmark, false, false);
}

void TNOVRIXDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(qv::TBookmark(buffer + bookmarkOffset_, buffer + bookmarkOffset_ + BookmarkSize()));
}

// While calculated fields are being computed, the record in question is in the calculation buffer,
// which needn't be the active one. Without a buffer the answer is -1.
int TNOVRIXDataSet::RecNo() const {
  CheckActive();
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return -1;
  return ReadRecInfo(buffer).RecordNumber;
}

void TNOVRIXDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  // Asking for the record already shown causes no scroll events and no new fetch.
  if (recNo == RecNo()) return;
  DoBeforeScroll();
  handle_->SetToRecordNumber(recNo);
  Resync(qv::TResyncMode{qv::TResyncModeItem::rmCenter});
  DoAfterScroll();
}

int TNOVRIXDataSet::RecordCount() const {
  CheckActive();
  return handle_ != nullptr ? handle_->GetRecordCount() : 0;
}

// Physical navigation rules out sequence numbers for any cursor. Otherwise a table qualifies, and
// a result set does only when it isn't itself a source table.
bool TNOVRIXDataSet::IsSequenced() const {
  if (handle_ == nullptr || handle_->GetIsPhysicalNavigation()) return false;
  if (!handle_->IsResultSet()) return true;
  return !handle_->IsSourceTable();
}

bool TNOVRIXDataSet::BookmarkValid(const qv::TBookmark& bookmark) const {
  // An empty bookmark (that of an empty data set) names no record.
  if (handle_ == nullptr || bookmark.empty()) return false;
  // The check really moves the cursor to the bookmark, so the framework is told beforehand that
  // the cursor no longer stands on the active record.
  const_cast<TNOVRIXDataSet*>(this)->CursorPosChanged();
  return handle_->SetToBookmark(bookmark, false, false);
}

int TNOVRIXDataSet::CompareBookmarks(const qv::TBookmark& a, const qv::TBookmark& b) const {
  if (!a.empty() && !b.empty()) {
    if (handle_ == nullptr) return 0;
    const std::int32_t result = handle_->CompareBookmarks(a, b);
    // The cursor's answer 2 counts as equal here; its other answers pass through unchanged.
    return result == 2 ? 0 : result;
  }
  if (!a.empty()) return -1;
  if (!b.empty()) return 1;
  return 0;
}

// --- Field data -----------------------------------------------------------------------------------------------------

bool TNOVRIXDataSet::ReadFieldData(TRecordBuffer buffer, const TField& field, qv::TNativeBytes& data) const {
  if (handle_ == nullptr || field.FieldNo() <= 0) return false;
  const auto number = static_cast<std::uint16_t>(field.FieldNo());
  const TFieldDefinition& definition = handle_->GetFieldDefinition(number);
  // The cursor gets a buffer large enough for its own needs, which is cut back afterwards: a field
  // with 20 physical and 21 data bytes is read into 251 bytes and returned as 21.
  std::vector<std::uint8_t> value(std::max<std::size_t>({kMinValueBuffer, definition.PhysicalSize + 1u, field.DataSize()}), 0);
  bool isNull = true;
  handle_->GetField(number, RecordOf(buffer), value, isNull);
  if (isNull) return false;
  value.resize(field.DataSize());
  data = std::move(value);
  return true;
}

void TNOVRIXDataSet::WriteFieldData(TRecordBuffer buffer, const TField& field, const qv::TNativeBytes* data) {
  if (handle_ == nullptr || field.FieldNo() <= 0 || field.FieldKind() == qv::TFieldKind::fkInternalCalc) return;
  const auto number = static_cast<std::uint16_t>(field.FieldNo());
  if (data == nullptr) {
    // An empty value together with the first flag off stores null.
    handle_->PutField(number, RecordOf(buffer), {}, false, false);
    return;
  }
  // The cursor reads the field's physical size from the value: pad it.
  const TFieldDefinition& definition = handle_->GetFieldDefinition(number);
  std::vector<std::uint8_t> value(std::max<std::size_t>({kMinValueBuffer, definition.PhysicalSize + 1u, data->size()}), 0);
  std::copy(data->begin(), data->end(), value.begin());
  handle_->PutField(number, RecordOf(buffer), value, false, false);
}

// Checks the state, then index membership for search keys, then whether the field may be written,
// before the base class stores the value. Calculated fields and those without a positive number
// skip the last check.
void TNOVRIXDataSet::SetFieldData(TField& field, const qv::TNativeBytes* data) {
  const TDataSetState state = State();
  const bool writable = qv::IsEditMode(state) || state == TDataSetState::dsCalcFields ||
                        state == TDataSetState::dsFilter || state == TDataSetState::dsNewValue ||
                        state == TDataSetState::dsInternalCalc;
  if (!writable) qv::DatabaseError(SNotEditing, this);
  if (state == TDataSetState::dsSetKey &&
      (field.FieldNo() < 0 || (indexFieldCount_ > 0 && !GetIsIndexField(field)))) {
    qv::DatabaseErrorFmt(SNotIndexField, {field.DisplayName()}, this);
  }
  if (!IsCalculated(field) && field.FieldNo() > 0) {
    // While calculated fields are being computed, only those fields may be set; the stored ones
    // must keep the values being calculated from.
    if (state == TDataSetState::dsCalcFields) qv::DatabaseError(SNotEditing, this);
    // A read-only field still takes search keys and values a filter compares.
    if (field.ReadOnly() && state != TDataSetState::dsSetKey && state != TDataSetState::dsFilter) {
      qv::DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, this);
    }
    if (field.ReadOnly()) {
      // The flag is lifted just for the base call and put back on both ways out, so a failed
      // assignment can't leave the field writable.
      field.SetReadOnly(false);
      try {
        TDataSet::SetFieldData(field, data);
      } catch (...) {
        field.SetReadOnly(true);
        throw;
      }
      field.SetReadOnly(true);
      return;
    }
  }
  TDataSet::SetFieldData(field, data);
}

qv::Variant TNOVRIXDataSet::GetStateFieldValue(qv::TDataSetState state, const TField& field) {
  return TDataSet::GetStateFieldValue(state, field);
}

void TNOVRIXDataSet::SetStateFieldValue(qv::TDataSetState state, TField& field, const qv::Variant& value) {
  if (state == TDataSetState::dsOldValue) qv::DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, this);
  TDataSet::SetStateFieldValue(state, field, value);
}

bool TNOVRIXDataSet::GetIsIndexField(const TField& field) const {
  if (field.FieldNo() <= 0) return false;
  for (int i = 0; i < indexFieldCount_; ++i) {
    if (indexFields_[i] == field.FieldNo()) return true;
  }
  return false;
}

// The position counts from 0 within the active index. The error calls don't return, which is why
// the function can end without a value.
TField& TNOVRIXDataSet::GetIndexField(int index) const {
  if (index < 0 || index >= indexFieldCount_) qv::DatabaseError(SFieldIndexError, this);
  const int number = indexFields_[index];
  for (TField* field : FieldList()) {
    if (field->FieldNo() == number) return *field;
  }
  String name;
  if (handle_ != nullptr && number > 0 && number <= handle_->FieldCount()) {
    name = handle_->GetFieldDefinition(static_cast<std::uint16_t>(number)).FieldName;
  }
  qv::DatabaseErrorFmt(SIndexFieldMissing, {name}, this);
}

// --- BLOBs ----------------------------------------------------------------------------------------------------------

std::uint32_t TNOVRIXDataSet::OpenBlobForRead(std::uint16_t fieldNo, TRecordBuffer record) {
  std::int32_t size = 0;
  CheckBlobStatus(handle_->OpenBlob(fieldNo, RecordOf(record), kBlobOpenRead, false, false, size), fieldNo);
  // A negative size from the cursor counts as 0, since the cast would turn it into a huge unsigned
  // number.
  return static_cast<std::uint32_t>(std::max(size, 0));
}

std::uint32_t TNOVRIXDataSet::ReadBlob(std::uint16_t fieldNo, TRecordBuffer record, std::span<std::uint8_t> bytes) {
  std::int32_t read = 0;
  const std::uint16_t status = handle_->GetBlob(fieldNo, RecordOf(record), 0, static_cast<std::int64_t>(bytes.size()),
                                                bytes, read, false);
  // Reaching the end of the BLOB is no failure: the number of bytes actually read tells the caller
  // how much there was.
  if (status != NOVRIX_ENDOFBLOB) CheckBlobStatus(status, fieldNo);
  return static_cast<std::uint32_t>(std::max(read, 0));
}

void TNOVRIXDataSet::FreeBlob(std::uint16_t fieldNo, TRecordBuffer record) {
  CheckBlobStatus(handle_->FreeBlob(fieldNo, RecordOf(record), false), fieldNo);
}

// The return value is the length to use, not bytes.size(): the vector is only ever enlarged and
// may hold older data behind the contents.
std::size_t TNOVRIXDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& bytes) {
  // During block reads failures aren't raised; they give a length of 0.
  const bool check = BlockReadSize() == 0;
  const auto number = static_cast<std::uint16_t>(fieldNo);
  // One refresh for a record changed under the data set; a record that keeps changing is reported.
  for (int attempt = 0;; ++attempt) {
    // Fetched anew on each attempt, because the refresh may have changed which buffer is active or
    // left none.
    TRecordBuffer buffer = GetActiveRecBuf();
    if (buffer == nullptr) return 0;
    std::uint16_t status = 0;
    std::uint32_t size = 0;
    try {
      size = OpenBlobForRead(number, buffer);
    } catch (const std::exception& e) {
      status = ConvertExceptionToStatus(e);
    }
    if (status == NOVRIX_KEYORRECDELETED && attempt == 0) {
      Refresh();
      continue;
    }
    if (status != 0) {
      if (check) CheckBlobStatus(status, fieldNo);
      return 0;
    }
    if (size == 0) {
      // Even an empty BLOB has been opened, so it has to be released as well.
      FreeBlob(number, buffer);
      return 0;
    }
    // The spare quarter saves allocations when a caller reuses the vector: a BLOB of 1000 bytes
    // grows it to 1250, and a following one of 1200 fits.
    if (bytes.size() < size) bytes.resize(size + size / 4);
    std::uint32_t read = 0;
    try {
      read = ReadBlob(number, buffer, std::span(bytes.data(), size));
    } catch (const std::exception& e) {
      status = ConvertExceptionToStatus(e);
    }
    // Released before the status is checked, because that check may raise and would skip the
    // release.
    FreeBlob(number, buffer);
    if (check) CheckBlobStatus(status, fieldNo);
    return read;
  }
}

// Reads from the buffer given, not the active one. The const_cast is needed because the BLOB
// calls, which subclasses can override, aren't const. An empty BLOB gives false with empty data.
bool TNOVRIXDataSet::GetBlobData(const TField& field, TRecordBuffer buffer, qv::TNativeBytes& data) const {
  auto& self = const_cast<TNOVRIXDataSet&>(*this);
  const auto number = static_cast<std::uint16_t>(field.FieldNo());
  const std::uint32_t size = self.OpenBlobForRead(number, buffer);
  data.assign(size, 0);
  const std::uint32_t read = size > 0 ? self.ReadBlob(number, buffer, data) : 0;
  self.FreeBlob(number, buffer);
  data.resize(read);
  return read > 0;
}

std::unique_ptr<qv::TStream> TNOVRIXDataSet::CreateBlobStream(TField& field, qv::TBlobStreamMode mode) {
  return std::make_unique<TNOVRIXBlobStream>(field, mode);
}

void TNOVRIXDataSet::SetBlobData(TField& field, TRecordBuffer buffer, const qv::TNativeBytes& data) {
  // The new contents stay open with the record and are written when it is posted.
  const auto number = static_cast<std::uint16_t>(field.FieldNo());
  const std::span<std::uint8_t> record = RecordOf(buffer);
  std::int32_t size = 0;
  CheckBlobStatus(handle_->OpenBlob(number, record, kBlobOpenReadWrite, false, true, size), number);
  // Cutting to zero first keeps the tail of longer old contents from surviving behind shorter new
  // ones. With empty data this is already the whole change.
  CheckBlobStatus(handle_->TruncateBlob(number, record, 0, false), number);
  if (!data.empty()) {
    CheckBlobStatus(handle_->PutBlob(number, record, 0, static_cast<std::int64_t>(data.size()), data, false), number);
  }
}

// --- Editing --------------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::InternalInitRecord(TRecordBuffer buffer) {
  handle_->InitRecord(RecordOf(buffer));
  // The number -1 marks a record that has no place in the table yet, and the flag lets
  // InternalInsert recognise it.
  WriteRecInfo(buffer, {-1, TBookmarkFlag::bfInserted});
}

// Finds the source record to copy, if any, by placing the cursor on it. Without copying, or when
// no source is found, as when appending to an empty table, only the old record is cleared.
void TNOVRIXDataSet::InternalInsert() {
  TRecordBuffer active = ActiveBuffer();
  bool onSource = false;
  if (copyOnAppend_ && active != nullptr) {
    CursorPosChanged();
    const TBookmarkFlag flag = GetBookmarkFlag(active);
    if (flag == TBookmarkFlag::bfInserted) {
      // An insert keeps the bookmark of the record it is inserted at.
      qv::TBookmark bookmark;
      GetBookmarkData(active, bookmark);
      onSource = handle_->SetToBookmark(bookmark, false, false);
    } else if (flag == TBookmarkFlag::bfEOF) {
      handle_->SetToEnd();
      // Only the move matters here, so no buffer is passed; a nonzero status means there is no
      // last record to copy.
      onSource = handle_->GetPriorRecord({}) == 0;
    }
  }
  if (!onSource) {
    handle_->ClearRecord(RecordOf(oldBuffer_.get()));
    return;
  }
  // A copy with BLOBs of its own: sharing the source's would free them with either record.
  CheckStatus(handle_->CloneCurrentRecord(RecordOf(active)), "");
  // The copied values also become the old values of the new record. Only the record part is taken,
  // not its information or bookmark.
  std::memcpy(oldBuffer_.get(), active, RecordSize());
}

void TNOVRIXDataSet::InternalEdit() {
  std::uint16_t status = 0;
  String message;
  try {
    // The record as last read, locked for the edit; a record changed since answers 0x2204.
    status = handle_->GetCurrentRecord(RecordOf(ActiveBuffer()), true);
  } catch (const std::exception& e) {
    status = ConvertExceptionToStatus(e);
    message = e.what();
  }
  // The old record is replaced only once the read and lock have succeeded; CheckStatus then raises
  // any failure.
  if (status == 0) std::memcpy(oldBuffer_.get(), ActiveBuffer(), RecordSize());
  CheckStatus(status, message);
}

void TNOVRIXDataSet::InternalPost() {
  TDataSet::InternalPost();
  // Anything but an edit is a new record, and the cursor adds it through AppendRecord.
  if (State() == TDataSetState::dsEdit) {
    handle_->ModifyRecord(RecordOf(ActiveBuffer()), true, true);
  } else {
    handle_->AppendRecord(RecordOf(ActiveBuffer()), true);
  }
}

// The append flag makes no difference: the record is added the same way for either value.
void TNOVRIXDataSet::InternalAddRecord(TRecordBuffer buffer, bool) { handle_->AppendRecord(RecordOf(buffer), true); }

void TNOVRIXDataSet::InternalDelete() { handle_->DeleteRecord(RecordOf(ActiveBuffer()), true); }

void TNOVRIXDataSet::InternalCancel() {
  if (handle_ == nullptr) return;
  // Only an edit fetched its record with the lock flag in InternalEdit, so an insert has nothing
  // to cancel at the cursor beyond its BLOBs.
  if (State() == TDataSetState::dsEdit) handle_->CancelRecord();
  std::int64_t serverVersion = 0;
  if (handle_->GetIsRemote()) serverVersion = handle_->GetRemoteEngineVersion();
  // For a local cursor the version stays 0, so it takes the second branch, as does a remote engine
  // at 31099. From 31100 on, the BLOBs of the active record are cancelled in one call.
  if (serverVersion >= 31100) {
    handle_->CancelAllBlobs(RecordOf(ActiveBuffer()));
  } else {
    handle_->FreeAllBlobs(false, false);
  }
}

void TNOVRIXDataSet::InternalRefresh() { handle_->Refresh(); }

// --- Other ----------------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::FlushBuffers() {
  CheckActive();
  if (handle_ == nullptr) return;
  // The table's own buffers are flushed only with exclusive use and outside a transaction; the
  // flush of the operating system's buffers follows in either case.
  if (handle_->Exclusive() && !handle_->Directory().InTransaction()) handle_->Table()->FlushBuffers(true, false, false, false, false);
  handle_->Table()->FlushOSBuffers();
}

bool TNOVRIXDataSet::SuppressAutoIncValues() const {
  return handle_ != nullptr && handle_->SuppressAutoIncValues();
}

// Unlike the getter, which answers false on a closed data set, setting the value raises there.
void TNOVRIXDataSet::SetSuppressAutoIncValues(bool value) {
  CheckActive();
  handle_->SetSuppressAutoIncValues(value);
}

// --- Delimited text ------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::TransferText(bool import, const TTextTransfer& text) {
  CheckActive();
  TransferData(*Handle(), import, text, 0, nullptr, false);
}

// The cursor may be the data set's own or another one. The field list is collected before the
// transfer starts, so the pointers refer to that cursor's definitions.
void TNOVRIXDataSet::TransferData(TDataCursor& cursor, bool import, const TTextTransfer& text, std::uintptr_t userData,
                                  TProgressCallback progress, bool reportProgress) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  try {
    std::vector<const TFieldDefinition*> list;
    if (text.Fields.empty()) {
      // Without names, all visible fields go in the cursor's order. A hidden field takes part only
      // when it is named.
      for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        if (!cursor.GetFieldDefinition(n).Hidden) list.push_back(&cursor.GetFieldDefinition(n));
      }
    }
    for (const String& name : SplitFieldNames(text.Fields)) list.push_back(&cursor.GetFieldDefinitionByName(name));
    if (import) {
      cursor.SetImportProgressCallback(userData, progress);
      cursor.ImportTable(text.FileName, text.Delimiter, list, text.DateFormat, text.TimeFormat, text.DecimalSeparator,
                         text.FirstLineNames, reportProgress);
    } else {
      cursor.SetExportProgressCallback(userData, progress);
      cursor.ExportTable(text.FileName, text.Delimiter, list, text.DateFormat, text.TimeFormat, text.DecimalSeparator,
                         text.FirstLineNames, reportProgress);
    }
  } catch (...) {
    // The transfer may have moved the cursor before it failed, so its position is declared unknown
    // before the error goes on to the caller.
    if (Active()) CursorPosChanged();
    throw;
  }
  if (!Active()) return;
  CursorPosChanged();
  // An export changes no records, so only an import needs them read again.
  if (import) Refresh();
}

} // namespace novrix
