/*
 * Keeps the rows of a data set in a vector and serves them to the base class through record
 * buffers. Each buffer ends with the id of its row, and a map leads from that id to the row's
 * present index, so a bookmark still finds its row after others were inserted or deleted.
 * Stepping, filtered counting and key searches go through `Scan`, which loads rows into one shared
 * filter buffer and tests them there, leaving the active record alone. An edit changes the active
 * buffer, with its BLOBs and a copy of the old record held aside, and reaches the rows when
 * `InternalPost` runs.
 */
#include "platform/data/memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace qv {

namespace {


// Bytes a data field takes in the record: its has-value byte and its value (a length word first for var-bytes).
std::size_t SlotSize(const TFieldDef& def) {
  // A negative size counts as 0; cast as it is, it would become a huge unsigned number.
  const auto size = static_cast<std::size_t>(std::max(def.Size(), 0));
  switch (def.DataType()) {
  case TFieldType::ftString:
  case TFieldType::ftFixedChar:
  case TFieldType::ftWideString:
  // The extra byte holds the closing zero: a string of size 10 takes 1 + 10 + 1 = 12 bytes, while
  // var-bytes of size 10 take 1 + 2 + 10 = 13.
  case TFieldType::ftGuid: return 1 + size + 1;
  case TFieldType::ftBytes: return 1 + size;
  case TFieldType::ftVarBytes: return 1 + 2 + size;
  // BLOBs take no room in the record because their values are kept in `Row::blobs`.
  default: return IsBlobType(def.DataType()) ? 0 : 1 + FixedNativeSize(def.DataType());
  }
}

// Picks the fields that `KeyMatches` compares as text; for other types the partial-key and case
// options have no effect.
bool IsTextType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo;
}

// A null or unassigned key matches a NULL field and nothing else, and a NULL field matches no
// other key.
bool KeyMatches(const TField& field, const Variant& key, TLocateOptions options) {
  const Variant value = field.Value();
  if (key.IsNull() || key.IsEmpty()) return value.IsNull();
  if (value.IsNull()) return false;
  if (IsTextType(field.DataType())) {
    String text = value.ToString();
    const String wanted = VarToStr(key);
    // For a partial key the field's text is cut to the key's length first, so "Smithson" matches
    // "Smith". A text shorter than the key stays as it is and cannot match.
    if (options.Contains(TLocateOption::loPartialKey) && text.size() > wanted.size()) text.resize(wanted.size());
    return options.Contains(TLocateOption::loCaseInsensitive) ? AnsiSameText(text, wanted) : text == wanted;
  }
  try {
    return Variant::Compare(value, key) == 0;
  } catch (const EVariantError&) {
    // A key that cannot be compared with the field's type is a mismatch, so the scan goes on to
    // the next row.
    return false;
  }
}

} // namespace

TMemoryDataSet::TMemoryDataSet(TComponent* owner) : TDataSet(owner) {}

// The cursor is closed here because virtual calls made from the base destructor would no longer
// reach this class's `InternalClose`.
TMemoryDataSet::~TMemoryDataSet() {
  if (Active()) {
    SetState(TDataSetState::dsInactive);
    CloseCursor();
  }
}

// ---------------------------------------------------------------- open and close

void TMemoryDataSet::InternalOpen() {
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  fieldOffsets_.clear();
  std::vector<std::pair<TFieldType, int>> layout;
  std::size_t offset = 0;
  // Every definition gets an offset, also a BLOB that adds nothing to it, so a definition's index
  // is also its index in `fieldOffsets_`. A string of size 10 followed by an integer gives offsets
  // 0 and 12 and a record size of 12 + 5 = 17.
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs().Item(i);
    fieldOffsets_.push_back(offset);
    offset += SlotSize(def);
    layout.emplace_back(def.DataType(), def.Size());
  }
  // Rows kept from an earlier opening are read only through the same definitions.
  if (layout != layout_) {
    // `nextId_` is not reset with the rows, so a bookmark from before cannot hit a new row by
    // chance.
    rows_.clear();
    indexOfId_.clear();
  }
  layout_ = std::move(layout);
  // The record size has to be set before the buffers below are allocated, since `BufferSize` and
  // `InfoOffset` are computed from it.
  SetRecordSize(offset);
  SetBookmarkSize(sizeof(std::int32_t));
  filterBuffer_ = AllocRecordBuffer();
  SetFilterBuffer(filterBuffer_.get());
  oldBuffer_ = AllocRecordBuffer();
  oldRecord_ = false;
  // The cursor starts before the first row, so the first `gmNext` looks at index 0.
  cursor_ = -1;
  open_ = true;
}

// Drops what belongs to one opening only. `rows_`, `indexOfId_`, `layout_` and `nextId_` stay,
// which is what lets `InternalOpen` carry on with the same rows and ids.
void TMemoryDataSet::InternalClose() {
  open_ = false;
  editBlobs_.clear();
  // The base class lets go of the filter buffer before it is freed, so it keeps no dangling
  // pointer.
  SetFilterBuffer(nullptr);
  filterBuffer_.reset();
  oldBuffer_.reset();
  oldRecord_ = false;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

// In a zeroed buffer every has-value byte is 0, so all its fields read as NULL, and its id is 0,
// which no row has because ids start at 1.
TRecordBufferPtr TMemoryDataSet::AllocRecordBuffer() {
  auto buffer = std::make_unique<std::uint8_t[]>(BufferSize());
  std::memset(buffer.get(), 0, BufferSize());
  return buffer;
}

// ---------------------------------------------------------------- record buffers

std::int32_t TMemoryDataSet::BufferId(TRecordBuffer buffer) const {
  std::int32_t id = 0;
  // The id is copied bytewise because its offset follows from the field sizes and need not be
  // aligned for an integer.
  std::memcpy(&id, buffer + InfoOffset(), sizeof id);
  return id;
}

std::ptrdiff_t TMemoryDataSet::IndexOfId(std::int32_t id) const {
  const auto it = indexOfId_.find(id);
  return it == indexOfId_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

// Must run after each insert or erase in the middle of `rows_`, since every row from that place on
// has a new index. It only sets entries; the id of a deleted row has to be erased separately.
void TMemoryDataSet::IndexRowsFrom(std::size_t first) {
  for (std::size_t i = first; i < rows_.size(); ++i) indexOfId_[rows_[i].id] = i;
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) const {
  data.assign(buffer + InfoOffset(), buffer + InfoOffset() + sizeof(std::int32_t));
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  // The id is zeroed first, so an empty bookmark leaves id 0, which finds no row.
  std::memset(buffer + InfoOffset(), 0, sizeof(std::int32_t));
  std::memcpy(buffer + InfoOffset(), data.data(), std::min(data.size(), sizeof(std::int32_t)));
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  const std::uint8_t flag = buffer[InfoOffset() + sizeof(std::int32_t)];
  // A byte beyond the last known flag is read as `bfCurrent`, so no invalid enum value gets out.
  return flag <= static_cast<std::uint8_t>(TBookmarkFlag::bfInserted) ? static_cast<TBookmarkFlag>(flag)
                                                                       : TBookmarkFlag::bfCurrent;
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[InfoOffset() + sizeof(std::int32_t)] = static_cast<std::uint8_t>(flag);
}

// Rows store the data fields only. The id and flag are added here and the calculated fields are
// worked out anew on each load, so they must follow the copy of the data they may read.
void TMemoryDataSet::LoadRow(TRecordBuffer buffer, const Row& row) {
  // A record of BLOB fields only has no bytes of its own.
  if (!row.data.empty()) std::memcpy(buffer, row.data.data(), row.data.size());
  std::memcpy(buffer + InfoOffset(), &row.id, sizeof row.id);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // The data only: clearing the fields of an edited record keeps its bookmark.
  std::memset(buffer, 0, RecordSize());
}

bool TMemoryDataSet::ReadFieldData(TRecordBuffer buffer, const TField& field, TNativeBytes& data) const {
  const int index = field.FieldNo() - 1;
  // Field numbers start at 1. A field without a place in the record reads as NULL here, whereas
  // `WriteFieldData` raises an error for it.
  if (index < 0 || static_cast<std::size_t>(index) >= fieldOffsets_.size()) return false;
  const TFieldDef& def = const_cast<TMemoryDataSet*>(this)->FieldDefs().Item(index);
  const std::uint8_t* slot = buffer + fieldOffsets_[static_cast<std::size_t>(index)];
  if (slot[0] == 0) return false;
  const std::size_t size = SlotSize(def) - 1;
  if (def.DataType() == TFieldType::ftVarBytes) {
    std::uint16_t length = 0;
    std::memcpy(&length, slot + 1, sizeof length);
    // Only the bytes in use are returned, and never more than the declared size, which is `size`
    // less the length word. The branch below returns the full width, padding included.
    data.assign(slot + 3, slot + 3 + std::min<std::size_t>(length, size - 2));
  } else {
    data.assign(slot + 1, slot + 1 + size);
  }
  return true;
}

void TMemoryDataSet::WriteFieldData(TRecordBuffer buffer, const TField& field, const TNativeBytes* data) {
  const int index = field.FieldNo() - 1;
  if (index < 0 || static_cast<std::size_t>(index) >= fieldOffsets_.size()) {
    DatabaseErrorFmt(SFieldNotFound, {field.FieldName()}, this);
  }
  const TFieldDef& def = FieldDefs().Item(index);
  std::uint8_t* slot = buffer + fieldOffsets_[static_cast<std::size_t>(index)];
  const std::size_t size = SlotSize(def) - 1;
  // The whole slot is cleared first, so a shorter value leaves no remains of a longer one, and a
  // null `data` needs nothing more to store NULL.
  std::memset(slot, 0, size + 1);
  if (data == nullptr) return;
  slot[0] = 1;
  if (def.DataType() == TFieldType::ftVarBytes) {
    const auto length = static_cast<std::uint16_t>(std::min(data->size(), size - 2));
    std::memcpy(slot + 1, &length, sizeof length);
    std::memcpy(slot + 3, data->data(), length);
  } else {
    // Strings keep their terminator: the last byte of the slot stays zero.
    const bool text = def.DataType() == TFieldType::ftString || def.DataType() == TFieldType::ftFixedChar ||
                      def.DataType() == TFieldType::ftWideString || def.DataType() == TFieldType::ftGuid;
    // Longer values are cut. For a string of size 5 `size` is 6, so "abcdefg" with its terminator
    // (8 bytes) is stored as "abcde" and a zero.
    std::memcpy(slot + 1, data->data(), std::min(data->size(), text ? size - 1 : size));
  }
}

// Without an edit in progress the old values are the current ones, so the active buffer answers
// for them.
TRecordBuffer TMemoryDataSet::GetActiveRecBuf() const {
  if (State() != TDataSetState::dsOldValue) return TDataSet::GetActiveRecBuf();
  if (oldRecord_) return oldBuffer_.get();
  return IsEmpty() ? nullptr : ActiveBuffer();
}

void TMemoryDataSet::InternalEdit() {
  editBlobs_.clear();
  // The copy includes the id, so old BLOB values are still found through the stored row.
  std::memcpy(oldBuffer_.get(), ActiveBuffer(), BufferSize());
  oldRecord_ = true;
}

void TMemoryDataSet::InternalInsert() {
  editBlobs_.clear();
  // A zeroed record has NULL fields and id 0, so `GetBlobData` finds no row for it and old BLOBs
  // are NULL too.
  std::memset(oldBuffer_.get(), 0, BufferSize());
  oldRecord_ = true;
}

void TMemoryDataSet::InternalCancel() {
  editBlobs_.clear();
  oldRecord_ = false;
}

bool TMemoryDataSet::EditsBuffer(TRecordBuffer buffer) const {
  const bool editing = State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert ||
                       (State() == TDataSetState::dsNewValue && oldRecord_);
  return editing && buffer == ActiveBuffer();
}

bool TMemoryDataSet::GetBlobData(const TField& field, TRecordBuffer buffer, TNativeBytes& data) const {
  if (EditsBuffer(buffer)) {
    if (const auto it = editBlobs_.find(field.FieldNo()); it != editBlobs_.end()) {
      data = it->second;
      // A pending BLOB that is empty counts as NULL and hides the stored one until the edit ends.
      return !data.empty();
    }
    // A new record may carry the id of the row it is to be inserted before; without this check it
    // would show that row's BLOBs.
    if (GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return false; // a new record
  }
  const std::ptrdiff_t index = IndexOfId(BufferId(buffer));
  if (index < 0) return false;
  const auto& blobs = rows_[static_cast<std::size_t>(index)].blobs;
  const auto it = blobs.find(field.FieldNo());
  if (it == blobs.end() || it->second.empty()) return false;
  data = it->second;
  return true;
}

void TMemoryDataSet::SetBlobData(TField& field, TRecordBuffer buffer, const TNativeBytes& data) {
  if (!EditsBuffer(buffer)) DatabaseError(SNotEditing, this);
  // The BLOB waits beside the rows until Post stores it.
  editBlobs_[field.FieldNo()] = data;
}

// ---------------------------------------------------------------- reading

template <class Match>
std::ptrdiff_t TMemoryDataSet::Scan(std::ptrdiff_t start, int step, bool filtering, Match match) {
  const auto count = static_cast<std::ptrdiff_t>(rows_.size());
  for (std::ptrdiff_t i = start; i >= 0 && i < count; i += step) {
    // Each step overwrites the filter buffer, so nothing read from it may be held across another
    // `Scan`. The handler and `match` see the row through the data set's fields, which is why the
    // filter state surrounds both.
    LoadRow(filterBuffer_.get(), rows_[static_cast<std::size_t>(i)]);
    const bool accept = InTempState(TDataSetState::dsFilter, [&] {
      bool accepted = true;
      if (filtering) OnFilterRecord()(*this, accepted);
      return accepted && match();
    });
    if (accept) return i;
    // A step of 0 tests the one row and would otherwise loop on it forever.
    if (step == 0) break;
  }
  return -1;
}

TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  const auto count = static_cast<std::ptrdiff_t>(rows_.size());
  const bool filtering = Filtering();
  auto always = [] { return true; };
  switch (mode) {
  case TGetMode::gmCurrent:
    // The row at the cursor is tested again, because it may have stopped passing the filter since
    // it was reached.
    if (cursor_ < 0 || cursor_ >= count || (filtering && Scan(cursor_, 0, true, always) < 0)) {
      if (doCheck) DatabaseError(SRecordNotFound, this);
      return TGetResult::grError;
    }
    break;
  case TGetMode::gmNext: {
    const std::ptrdiff_t found = Scan(std::max<std::ptrdiff_t>(cursor_ + 1, 0), 1, filtering, always);
    if (found < 0) {
      // The cursor is parked just past the last row, so a following `gmPrior` starts at the last
      // one. With 3 rows it stands at 3 and the next scan begins at min(3 - 1, 2) = 2.
      cursor_ = count;
      return TGetResult::grEOF;
    }
    cursor_ = found;
    break;
  }
  case TGetMode::gmPrior: {
    const std::ptrdiff_t found = Scan(std::min(cursor_ - 1, count - 1), -1, filtering, always);
    if (found < 0) {
      cursor_ = -1;
      return TGetResult::grBOF;
    }
    cursor_ = found;
    break;
  }
  }
  LoadRow(buffer, rows_[static_cast<std::size_t>(cursor_)]);
  return TGetResult::grOK;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const std::ptrdiff_t index = IndexOfId(BufferId(buffer));
  // An id that no row has leaves the cursor where it was.
  if (index >= 0) cursor_ = index;
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  std::int32_t id = 0;
  std::memcpy(&id, bookmark.data(), std::min(bookmark.size(), sizeof id));
  // A bookmark of the wrong length is treated like one whose row was deleted.
  const std::ptrdiff_t index = bookmark.size() == sizeof id ? IndexOfId(id) : -1;
  if (index < 0) DatabaseError(SRecordNotFound, this);
  cursor_ = index;
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) const {
  std::int32_t id = 0;
  if (bookmark.size() != sizeof id) return false;
  std::memcpy(&id, bookmark.data(), sizeof id);
  return IndexOfId(id) >= 0;
}

int TMemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  std::int32_t ida = 0;
  std::int32_t idb = 0;
  std::memcpy(&ida, a.data(), std::min(a.size(), sizeof ida));
  std::memcpy(&idb, b.data(), std::min(b.size(), sizeof idb));
  const std::ptrdiff_t ia = IndexOfId(ida);
  const std::ptrdiff_t ib = IndexOfId(idb);
  // An id without a row has index -1, so it sorts before every existing row, and two such ids
  // compare as equal.
  return ia < ib ? -1 : ia > ib ? 1 : 0;
}

int TMemoryDataSet::RecNo() const {
  if (!Active() || IsEmpty() || State() == TDataSetState::dsInsert) return -1;
  const std::ptrdiff_t index = IndexOfId(BufferId(ActiveBuffer()));
  if (index < 0) return -1;
  // `Scan` writes to the filter buffer and so is not const, though the current record does not
  // change.
  auto& self = const_cast<TMemoryDataSet&>(*this);
  if (!Filtering()) return static_cast<int>(index) + 1;
  int number = 0;
  // Under a filter the number is the count of passing rows up to this one, so each call runs the
  // filter on all rows before it. If rows 0 and 3 pass, row 3 has number 2.
  for (std::ptrdiff_t i = 0; i <= index; ++i) {
    if (self.Scan(i, 0, true, [] { return true; }) >= 0) ++number;
  }
  return number;
}

int TMemoryDataSet::RecordCount() const {
  if (!Active()) return 0;
  if (!Filtering()) return static_cast<int>(rows_.size());
  auto& self = const_cast<TMemoryDataSet&>(*this);
  int count = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (self.Scan(static_cast<std::ptrdiff_t>(i), 0, true, [] { return true; }) >= 0) ++count;
  }
  return count;
}

void TMemoryDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (recNo == RecNo() || recNo < 1) return;
  const bool filtering = Filtering();
  int number = 0;
  std::ptrdiff_t found = -1;
  for (std::size_t i = 0; i < rows_.size() && found < 0; ++i) {
    if (!filtering || Scan(static_cast<std::ptrdiff_t>(i), 0, true, [] { return true; }) >= 0) {
      if (++number == recNo) found = static_cast<std::ptrdiff_t>(i);
    }
  }
  // A number past the last record is ignored, and no scroll event has been raised yet.
  if (found < 0) return;
  DoBeforeScroll();
  cursor_ = found;
  Resync(TResyncMode{TResyncModeItem::rmCenter});
  DoAfterScroll();
}

// ---------------------------------------------------------------- editing

void TMemoryDataSet::InternalPost() {
  // The base class goes first: if it throws, the rows and the pending BLOBs are still untouched.
  TDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == TDataSetState::dsEdit) {
    Row& row = rows_.at(static_cast<std::size_t>(cursor_));
    row.data.assign(buffer, buffer + RecordSize());
    // Only BLOBs written during this edit are replaced; the others keep their stored values.
    for (auto& [fieldNo, data] : editBlobs_) row.blobs[fieldNo] = data;
  } else {
    Row row;
    row.id = nextId_++;
    row.data.assign(buffer, buffer + RecordSize());
    row.blobs = editBlobs_;
    std::ptrdiff_t at = static_cast<std::ptrdiff_t>(rows_.size());
    // The flag decides the place: start, end, or before the row whose id the buffer carries. With
    // ids 1, 2, 3 and id 2 in the buffer, the new row 4 goes to index 1, giving 1, 4, 2, 3, and
    // indexes 1 to 3 are entered again.
    switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfBOF: at = 0; break;
    case TBookmarkFlag::bfEOF: break;
    default:
      if (const std::ptrdiff_t index = IndexOfId(BufferId(buffer)); index >= 0) at = index;
      break;
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    IndexRowsFrom(static_cast<std::size_t>(at));
    // The buffer takes over the new row's id, read from `rows_` as `row` has been moved from.
    // Until now it may have named the neighbouring row.
    std::memcpy(buffer + InfoOffset(), &rows_[static_cast<std::size_t>(at)].id, sizeof(std::int32_t));
    SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
    cursor_ = at;
  }
  editBlobs_.clear();
  oldRecord_ = false;
}

void TMemoryDataSet::InternalDelete() {
  if (cursor_ < 0 || cursor_ >= static_cast<std::ptrdiff_t>(rows_.size())) DatabaseError(SRecordNotFound, this);
  // The id is read from the row, so it has to leave the map before the row is erased.
  indexOfId_.erase(rows_[static_cast<std::size_t>(cursor_)].id);
  rows_.erase(rows_.begin() + cursor_);
  // The cursor keeps its index, which now belongs to the following row, or equals the row count if
  // the last row was deleted.
  IndexRowsFrom(static_cast<std::size_t>(cursor_));
}

// ---------------------------------------------------------------- filters and search

void TMemoryDataSet::Requery() {
  // Filters leave `rows_` as it is, so going to the first record is enough to read everything
  // through the new filter.
  if (Active()) First();
}

void TMemoryDataSet::SetFilter(const String& text) {
  // Rows a filter text should hide would silently stay visible.
  if (!text.empty()) DatabaseError(SFilterTextNotSupported, this);
  TDataSet::SetFilter(text);
}

void TMemoryDataSet::SetFiltered(bool value) {
  if (value == Filtered()) return;
  if (Active()) CheckBrowseMode();
  TDataSet::SetFiltered(value);
  Requery();
}

void TMemoryDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  // While filtering is off a new handler changes no visible row, so the position is kept.
  if (Filtered()) Requery();
}

bool TMemoryDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  // The search starts from the cursor, so it is first brought to the active record.
  UpdateCursorPos();
  // The handler is applied even when `Filtered` is off, which allows stepping through matching
  // records while all are shown.
  const bool filtering = static_cast<bool>(OnFilterRecord());
  std::ptrdiff_t start = cursor_ + (goForward ? 1 : -1);
  if (restart) start = goForward ? 0 : static_cast<std::ptrdiff_t>(rows_.size()) - 1;
  // With no current record to start from, the search begins at the end it would come from.
  if (IsEmpty() && !restart) start = goForward ? 0 : static_cast<std::ptrdiff_t>(rows_.size()) - 1;
  const std::ptrdiff_t found = Scan(start, goForward ? 1 : -1, filtering, [] { return true; });
  if (found < 0) return false;
  cursor_ = found;
  Resync(TResyncMode{TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
  DoAfterScroll();
  return true;
}

std::ptrdiff_t TMemoryDataSet::FindKey(const String& keyFields, const Variant& keyValues, TLocateOptions options) {
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) return -1;
  auto keyOf = [&](std::size_t i) {
    // A single field takes a plain value as its key; in an array, element 0 belongs to the first
    // field named.
    return fields.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues.GetElement(static_cast<int>(i));
  };
  std::vector<Variant> keys;
  for (std::size_t i = 0; i < fields.size(); ++i) keys.push_back(keyOf(i));
  return Scan(0, 1, Filtering(), [&] {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!KeyMatches(*fields[i], keys[i], options)) return false;
    }
    return true;
  });
}

bool TMemoryDataSet::Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  const std::ptrdiff_t found = FindKey(keyFields, keyValues, options);
  if (found < 0) return false;
  DoBeforeScroll();
  // The cursor moves only after a match, so a failed search keeps the current record and raises no
  // scroll event.
  cursor_ = found;
  Resync(TResyncMode{TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
  DoAfterScroll();
  return true;
}

Variant TMemoryDataSet::Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields) {
  const std::ptrdiff_t found = FindKey(keyFields, keyValues, TLocateOptions{});
  if (found < 0) return Null();
  // The result is read from the filter buffer, so neither the cursor nor the active record moves.
  LoadRow(filterBuffer_.get(), rows_[static_cast<std::size_t>(found)]);
  return InTempState(TDataSetState::dsFilter, [&] { return FieldValues(resultFields); });
}

} // namespace qv
