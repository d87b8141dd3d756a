// The cursor's record changes: new record buffers with their defaults, the required, minimum and maximum checks,
// appending, modifying and deleting records with everything that hangs on them (record locks, record IDs, the keys
// of every index and of "Sys Deleted", the free-record chain, BLOB blocks, full-text words, stamps and flushing),
// ending an edit, the copy of the current record for a new insert.
//
// Every change runs under the table's write lock, taken first and released last; the record lock is taken second
// and released before it. A change that fails on a shared table outside a transaction drops the table's unwritten
// buffers before the error leaves, so that no later flush writes half of it; on a table whose buffers stay
// (exclusive, or in a transaction) it takes back the index keys it changed, its words' keys among them. Every step
// that can fail (keys, words, BLOB values, reading the record's slot) comes before the slot takes the change, so a
// failed change leaves the table as it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/cursor_scopes.h"
#include "engine/core/data_session.h"
#include "engine/core/read_scope.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/stored_dates.h"
#include "platform/os/os_locale.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::size_t kValueSize = 251;
constexpr std::uint8_t kString = 1, kDate = 2, kBool = 4, kSmallInt = 5, kInteger = 6, kFloat = 7, kBCD = 8,
                       kTime = 10, kTimeStamp = 11, kWord = 12, kLargeInt = 18;

template <class T>
void Store(std::span<std::uint8_t> value, T number) {
  std::memcpy(value.data(), &number, sizeof number);
}

template <class T>
T Load(std::span<const std::uint8_t> value) {
  T number{};
  std::memcpy(&number, value.data(), std::min(sizeof number, value.size()));
  return number;
}

template <class T>
bool Within(T value, T bound, bool minimum) {
  return minimum ? !(value < bound) : !(bound < value);
}

// The widest value buffer a field needs: its physical size (at most 255) and a terminator.
constexpr std::size_t kMaxValueSize = 256;

// A zeroed value buffer for the field in `room`: at least kValueSize bytes, as the field readers expect.
std::span<std::uint8_t> ValueBuffer(const TFieldDefinition& field, std::array<std::uint8_t, kMaxValueSize>& room) {
  return std::span(room).first(std::max<std::size_t>(kValueSize, field.PhysicalSize + 1u));
}

using TKeyStep = TDataCursor::TKeyStep;
using TKeySteps = TDataCursor::TKeySteps;

// What a change leaves for its end: the record whose lock it releases, the record it wrote, and the index keys it
// changed before the record itself, its words' keys among them (emptied once the record is written: from then on
// the keys belong to it).
struct TChangeState {
  std::uint32_t LockedRecord = 0;
  std::uint32_t RecordNumber = 0;
  bool Deleted = false;
  // The change left every byte the cursor's range and filters read as it was.
  bool VisibilityKept = false;
  TKeySteps Keys;
};

// Makes the index at `position` the cursor's; a cursor already there (its key built there just now) stays.
void StandAt(TDataCursor& cursor, std::uint8_t position) {
  if (cursor.IndexPos() != position) cursor.InternalSetIndexPos(position);
}

// The bytes of `key` the index the cursor stands at reads: a descent reads no more, so a failed change's undo needs
// no more of them (a key buffer is as wide as the widest key, 522 bytes).
std::span<const std::uint8_t> KeyBytes(const TDataCursor& cursor, std::span<const std::uint8_t> key) {
  return key.first(std::min<std::size_t>(key.size(), cursor.KeySize()));
}

// The key of the record in the index at `position`, added or removed, and noted for the change's failure.
void AddKey(TDataCursor& cursor, TChangeState& state, std::uint8_t position, std::span<const std::uint8_t> key,
            std::uint32_t n) {
  StandAt(cursor, position);
  cursor.AddIndexKey(key.data(), n);
  state.Keys.Add(position, KeyBytes(cursor, key), n, true);
}

void RemoveKey(TDataCursor& cursor, TChangeState& state, std::uint8_t position, std::span<const std::uint8_t> key,
               std::uint32_t n) {
  StandAt(cursor, position);
  cursor.RemoveIndexKey(key.data());
  state.Keys.Add(position, KeyBytes(cursor, key), n, false);
}

// A record of the table's cache held for one change and given back at the end, also on failure.
class TSlotHold {
public:
  TSlotHold(TDataCursor& cursor, TRecord* record) : cursor_(cursor), record_(record) {}
  ~TSlotHold() { cursor_.PutRecord(record_); }
  TSlotHold(const TSlotHold&) = delete;
  TSlotHold& operator=(const TSlotHold&) = delete;
  TRecord& operator*() const { return *record_; }
  TRecord* operator->() const { return record_; }

private:
  TDataCursor& cursor_;
  TRecord* record_;
};

// Runs `action`, dropping its failure: for the clean-up after a failure that is the one to report.
template <class Action>
void Quietly(const Action& action) noexcept {
  try {
    action();
  } catch (...) {
    // The first failure is reported.
  }
}

// Takes back, last first, the keys a failed change added or removed: a table that keeps its buffers after the
// failure (exclusive, or in a transaction) would otherwise keep keys of a record the change never wrote.
void UndoKeys(TDataCursor& cursor, TChangeState& state) {
  for (std::size_t i = state.Keys.Size(); i-- > 0;) {
    const TKeyStep* step = &state.Keys[i];
    Quietly([&] {
      cursor.InternalSetIndexPos(step->Position);
      if (step->Added) {
        cursor.RemoveIndexKey(step->Key.data());
      } else {
        cursor.AddIndexKey(step->Key.data(), step->RecordNumber);
      }
    });
  }
  state.Keys.Clear();
}

// Runs `body` between the write lock and its release; afterwards, whatever happened, the index position comes back,
// the cursor repositions when asked, the record lock goes and then the write lock. A failure runs `failed` once the
// table's buffers are dealt with, before the cursor repositions: a change that gave the cursor's current record its
// new bytes before they were stored reads it again there (and a delete whose record is still there is no delete).
template <class Body, class Failed>
void RunChange(TDataCursor& cursor, bool reposition, Body body, Failed failed) {
  // A change reads and moves keys of "Sys Deleted" against the records as they stood before it.
  cursor.BuildUnkeyedRecords();
  cursor.WriteLockTable();
  const std::uint8_t position = cursor.IndexPos();
  TChangeState state;
  const auto finish = [&] {
    // A change that visited no other index left the cursor's key description as it was.
    if (cursor.IndexPos() != position) cursor.InternalSetIndexPos(position);
    // The range, the bitmaps and the count follow every change; only the position waits for `reposition`.
    if (state.RecordNumber != 0) {
      if (state.Deleted) {
        cursor.RefreshRangeAndFilterDelete(state.RecordNumber);
      } else {
        cursor.RefreshRangeAndFilterUpdate(state.RecordNumber, cursor.CurrentRecordBytes(), state.VisibilityKept);
      }
    }
    if (reposition) cursor.RepositionCurrentRecord();
  };
  const auto release = [&] {
    try {
      if (state.LockedRecord != 0) cursor.UserWriteUnlockRecord(state.LockedRecord);
    } catch (...) {
      cursor.WriteUnlockTable();
      throw;
    }
    cursor.WriteUnlockTable();
  };
  try {
    // The words' keys are noted with the others while the body runs.
    struct TNoting {
      TDataCursor& Cursor;
      ~TNoting() { Cursor.NoteKeySteps(nullptr); }
    } noting{cursor};
    cursor.NoteKeySteps(&state.Keys);
    body(state);
  } catch (...) {
    TDataTable& table = *cursor.Table();
    // The change's own failure is the one to report.
    Quietly([&] {
      // The table's earlier changes were flushed when they ended: what its buffers hold unwritten is this change.
      // Buffers that hold earlier changes too stay, without the keys this change moved.
      if (!cursor.Exclusive() && !table.Exclusive() && !table.TransactionInProgress) {
        cursor.FreeBuffers(true, true);
      } else {
        UndoKeys(cursor, state);
      }
      Quietly([&] { failed(state); });
      finish();
    });
    Quietly(release);
    throw;
  }
  try {
    finish();
  } catch (...) {
    Quietly(release);
    throw;
  }
  release();
}

template <class Body>
void RunChange(TDataCursor& cursor, bool reposition, Body body) {
  RunChange(cursor, reposition, body, [](TChangeState&) {});
}

// Fetches record n of the table's cache; a read that found the table changed has refreshed the cursor and is made
// once more.
TRecord* FetchRecord(TDataCursor& cursor, std::uint32_t n) {
  TRecord* record = nullptr;
  if (cursor.GetRecord(n, false, false, 1, record) || cursor.GetRecord(n, false, false, 1, record)) return record;
  cursor.Table()->RaiseTableError(NOVRIX_NOCURRREC);
}

} // namespace

[[noreturn]] void TDataCursor::RaiseField(std::uint16_t code, const TFieldDefinition& field) const {
  RaiseError(code, "", "", GetProperDataDirectoryName(), tableName_, field.FieldName, "", "");
}

bool TDataCursor::Optimistic() const {
  return Directory().Session().LockProtocol() == TLockProtocol::lpOptimistic;
}

void TDataCursor::TKeyedPositions::Add(std::uint8_t position) {
  // A damaged header may count more indexes than there are slots.
  if (count_ == items_.size()) RaiseError(NOVRIX_INDEXCORRUPT, "", "", "", "", "", "", "");
  items_[count_++] = position;
}

TDataCursor::TKeyedPositions TDataCursor::KeyedPositions() const {
  TKeyedPositions positions;
  TDataTable& table = OpenTable();
  if (table.HasPrimaryIndex()) positions.Add(0);
  for (std::uint8_t slot = 1; slot <= table.IndexFile().GetIndexCount(); ++slot) positions.Add(slot);
  return positions;
}

// --- Change runs ---

TDataCursor::TChangeRun::TChangeRun(TDataCursor& cursor) : cursor_(cursor) {
  cursor_.runKeys_.Active = true;
  cursor_.runKeys_.Gathered = false;
}

TDataCursor::TChangeRun::~TChangeRun() {
  cursor_.runKeys_.Active = false;
  cursor_.runKeys_.Gathered = false;
}

void TDataCursor::GatherRunKeys() {
  TDataTable& table = OpenTable();
  TRunKeys& run = runKeys_;
  run.Gathered = false;
  run.KeyBytes.clear();
  for (std::uint8_t position : KeyedPositions()) {
    for (const TFieldDefinition& field : KeyInformation(position).Fields) {
      if (field.IsAutoInc()) continue;
      run.KeyBytes.emplace_back(field.Offset, static_cast<std::uint16_t>(KeySourceEnd(field)));
    }
  }
  std::sort(run.KeyBytes.begin(), run.KeyBytes.end());
  run.KeyBytes.erase(std::unique(run.KeyBytes.begin(), run.KeyBytes.end()), run.KeyBytes.end());
  run.CheckedFields.clear();
  for (std::uint16_t n = 1; n <= GetPhysicalFieldCount(); ++n) {
    const TFieldDefinition& field = PhysicalField(n);
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) run.CheckedFields.push_back(&field);
  }
  run.FieldsGeneration = table.DataFile().FieldsGeneration();
  run.IndexCount = table.IndexFile().GetIndexCount();
  run.PrimaryIndex = table.HasPrimaryIndex();
  run.Gathered = true;
}

bool TDataCursor::RunKeysCurrent() const {
  if (!runKeys_.Gathered || table_ == nullptr) return false;
  TDataTable& table = *table_;
  return runKeys_.FieldsGeneration == table.DataFile().FieldsGeneration() &&
         runKeys_.IndexCount == table.IndexFile().GetIndexCount() && runKeys_.PrimaryIndex == table.HasPrimaryIndex();
}

bool TDataCursor::RunKeepsKeys(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old) {
  if (!runKeys_.Active) return false;
  if (!RunKeysCurrent()) GatherRunKeys();
  if (GetRecordID(record) != GetRecordID(old)) return false;
  return std::all_of(runKeys_.KeyBytes.begin(), runKeys_.KeyBytes.end(), [&](const auto& range) {
    const auto [first, end] = range;
    return end <= record.size() && end <= old.size() &&
           std::memcmp(record.data() + first, old.data() + first, end - first) == 0;
  });
}

// --- New records ---

void TDataCursor::ClearRecord(std::span<std::uint8_t> record) {
  std::fill(record.begin(), record.end(), std::uint8_t{0});
}

void TDataCursor::InitRecord(std::span<std::uint8_t> record) {
  ClearRecord(record);
  if (!hasDefaults_) return;
  for (std::uint16_t n = 1; n <= GetPhysicalFieldCount(); ++n) {
    const TFieldDefinition& field = PhysicalField(n);
    if (!field.DefaultValue.empty()) ApplyDefault(field, record);
  }
}

void TDataCursor::ApplyDefault(const TFieldDefinition& field, std::span<std::uint8_t> record) {
  const std::string_view text = field.DefaultValue;
  const auto keyword = [&](std::string_view word) { return qv::SameText(text, word); };
  // The clock is read only for a date, time or timestamp field, whose default may name the current one.
  const bool dated = field.FieldType == kDate || field.FieldType == kTime || field.FieldType == kTimeStamp;
  const TDateTime now = dated ? qv::Now() : 0;
  const TDateTime today = std::floor(now);
  std::array<std::uint8_t, kMaxValueSize> buffer{};
  const std::span<std::uint8_t> value = ValueBuffer(field, buffer);
  switch (field.FieldType) {
  case kString:
    std::copy_n(text.begin(), std::min(text.size(), value.size() - 1), value.begin());
    break;
  case kDate:
    Store(value, DateTimeToStoredDate(keyword("CURRENT_DATE") ? today : StrToAnsiDate(text)));
    break;
  case kBool:
    Store<std::uint16_t>(value, StrToAnsiBoolean(text) ? 1 : 0);
    break;
  case kSmallInt:
    Store(value, static_cast<std::int16_t>(qv::StrToInt(text)));
    break;
  case kInteger:
    Store(value, static_cast<std::int32_t>(qv::StrToInt(text)));
    break;
  case kFloat:
    Store(value, static_cast<double>(StrToAnsiFloat(text)));
    break;
  case kBCD:
    Store(value, qv::CurrToTBCD(StrToAnsiCurr(text), field.PhysicalDecimals));
    break;
  case kTime:
    Store(value, DateTimeToStoredTime(keyword("CURRENT_TIME") ? now - today : StrToAnsiTime(text)));
    break;
  case kTimeStamp: {
    TDateTime stamp = 0;
    if (keyword("CURRENT_TIMESTAMP")) {
      stamp = now;
    } else if (keyword("CURRENT_DATE")) {
      stamp = today;
    } else if (keyword("CURRENT_TIME")) {
      stamp = now - today;
    } else {
      stamp = StrToAnsiDateTime(text);
    }
    Store(value, DateTimeToStoredTimeStamp(stamp));
    break;
  }
  case kWord:
    Store(value, static_cast<std::uint16_t>(qv::StrToInt(text)));
    break;
  case kLargeInt:
    Store(value, qv::StrToInt64(text));
    break;
  default:
    // Other types take their zero value: a BLOB stays null, the rest become non-null zeros.
    break;
  }
  PutPhysicalField(field.FieldNumber, record, value, false);
}

// --- Validity ---

void TDataCursor::CheckRecordValidity(std::span<const std::uint8_t> record) {
  if (!hasValidityChecks_) return;
  // A change run kept the fields with a check.
  if (runKeys_.Active && RunKeysCurrent()) {
    for (const TFieldDefinition* field : runKeys_.CheckedFields) CheckFieldValidity(*field, record);
    return;
  }
  for (std::uint16_t n = 1; n <= GetPhysicalFieldCount(); ++n) {
    const TFieldDefinition& field = PhysicalField(n);
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) CheckFieldValidity(field, record);
  }
}

void TDataCursor::CheckFieldValidity(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  bool isNull = false;
  if (field.MinValue.empty() && field.MaxValue.empty()) {
    // Only required: the null flag alone is read.
    InternalGetField(field, record, {}, isNull);
    if (isNull) RaiseField(NOVRIX_REQDERR, field);
    return;
  }
  std::array<std::uint8_t, kMaxValueSize> buffer{};
  const std::span<std::uint8_t> value = ValueBuffer(field, buffer);
  InternalGetField(field, record, value, isNull);
  // A null field that is not required is compared as its stored zeros.
  if (field.Required && isNull) RaiseField(NOVRIX_REQDERR, field);
  if (!field.MinValue.empty() && !CheckField(field.MinValue, true, value, field)) RaiseField(NOVRIX_MINVALERR, field);
  if (!field.MaxValue.empty() && !CheckField(field.MaxValue, false, value, field)) RaiseField(NOVRIX_MAXVALERR, field);
}

bool TDataCursor::CheckField(std::string_view bound, bool minimum, std::span<const std::uint8_t> value,
                             const TFieldDefinition& field) const {
  switch (field.FieldType) {
  case kString: {
    const std::size_t limit = std::min<std::size_t>(value.size(), field.PhysicalSize);
    const auto end = std::find(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(limit), 0);
    const std::string_view text(reinterpret_cast<const char*>(value.data()),
                                static_cast<std::size_t>(end - value.begin()));
    return Within(qv::OSCompareStrings(languageID_, sortID_, text, bound, 0, false), 0, minimum);
  }
  // Dates, times and timestamps compare as their stored numbers, so that a stored zero (a null field) compares too.
  case kDate:
    return Within(Load<std::int32_t>(value), DateTimeToStoredDate(StrToAnsiDate(bound)), minimum);
  case kTime:
    return Within(Load<std::int32_t>(value), DateTimeToStoredTime(StrToAnsiTime(bound)), minimum);
  case kTimeStamp:
    return Within(std::llround(Load<double>(value)),
                  std::llround(DateTimeToStoredTimeStamp(StrToAnsiDateTime(bound))), minimum);
  case kSmallInt:
    return Within<std::int64_t>(Load<std::int16_t>(value), qv::StrToInt(bound), minimum);
  case kInteger:
    return Within<std::int64_t>(Load<std::int32_t>(value), qv::StrToInt(bound), minimum);
  case kWord:
    return Within<std::int64_t>(Load<std::uint16_t>(value), qv::StrToInt(bound), minimum);
  case kLargeInt:
    return Within(Load<std::int64_t>(value), qv::StrToInt64(bound), minimum);
  case kFloat:
    return Within<Extended>(Load<double>(value), StrToAnsiFloat(bound), minimum);
  case kBCD:
    return Within(qv::TBCDToCurr(Load<qv::TBcd>(value)), StrToAnsiCurr(bound), minimum);
  default:
    return true;
  }
}

// --- Appending ---

void TDataCursor::AppendRecord(std::span<std::uint8_t> record, bool reposition) {
  if (remote_) return remote_->AppendRecord(record, reposition);
  CheckNotReadOnly();
  CheckRecordValidity(record);
  TDataTable& table = OpenTable();
  if (record.size() < GetPhysicalRecordSize()) Raise(NOVRIX_OUTOFRANGE);
  if (table.HasBlobFields()) CheckBlobReferences(record, {});
  RunChange(*this, reposition, [&](TChangeState& state) {
    const std::uint32_t n = GetNextFreeRecordNumber();
    UserWriteLockRecord(n);
    state.LockedRecord = n;
    // The buffer becomes a live record in the slot it takes, with the ID it will have.
    PutRecordStatus(record, 0);
    PutRecordNo(record, n);
    if (!suppressAutoIncValues_) {
      const std::uint32_t last = table.DataFile().GetLastRecordID();
      PutRecordID(record, last >= kMaxRecordID ? 1 : last + 1);
    }
    const TKeyedPositions positions = KeyedPositions();
    TKeyBuffer key{};
    // The index this change last made the cursor's: its key description is fresh, a second switch to it would
    // derive the same again.
    std::optional<std::uint8_t> switched;
    const auto switchTo = [&](std::uint8_t position) {
      if (switched != position) InternalSetIndexPos(position);
      switched = position;
    };
    if (!(resultSet_ && !sourceTable_)) {
      for (std::uint8_t position : positions) {
        // Only a unique key can be violated; the cursor goes to no other index for the check.
        if (KeyInformation(position).Definition.Unique == 0) continue;
        switchTo(position);
        GetKeyValues(record, key);
        if (CheckForKeyViolation(key.data())) RaiseKeyViolationError();
      }
      if (suppressAutoIncValues_) {
        switchTo(kDeletedSlot);
        GetDeletedKeyValues(record, key);
        if (CheckForKeyViolation(key.data())) RaiseKeyViolationError();
      }
    }
    for (std::uint8_t position : positions) {
      switchTo(position);
      GetKeyValues(record, key);
      AddKey(*this, state, position, key, n);
    }
    // "Sys Deleted" takes the new record's key (in place of the freed slot's) before the slot leaves the free
    // chain, so that a failure up to here leaves the chain as it was.
    InternalSetIndexPos(kDeletedSlot);
    GetDeletedKeyValues(record, key);
    if (n != GetPhysicalRecordsUsed() + 1) {
      TKeyBuffer freed{};
      {
        TSlotHold slot(*this, FetchRecord(*this, n));
        GetDeletedKeyValues(slot->GetRecordBuffer(), freed);
      }
      RemoveKey(*this, state, kDeletedSlot, freed, n);
    }
    AddKey(*this, state, kDeletedSlot, key, n);
    AddTextIndexes(record);
    // The record as stored: with BLOB fields, a copy with their values written, their signatures and first blocks.
    std::span<const std::uint8_t> stored = record;
    std::vector<std::uint8_t> withBlobs;
    bool blobChanged = false;
    if (table.HasBlobFields()) {
      withBlobs.assign(record.begin(), record.end());
      UpdateBlobSignatures(withBlobs, false);
      blobChanged = FlushBlobBuffers();
      UpdateBlobBlocks(withBlobs, true);
      FreeAllBlobs(false, false);
      stored = withBlobs;
    }
    {
      TRecord* taken = nullptr;
      if (!GetNextFreeRecord(taken) && !GetNextFreeRecord(taken)) Raise(NOVRIX_NOCURRREC);
      TSlotHold slot(*this, taken);
      const std::uint32_t id = GetRecordID(record);
      slot->Initialize(!suppressAutoIncValues_);
      if (suppressAutoIncValues_) SetNextFreeRecordID(std::max(table.DataFile().GetLastRecordID(), id));
      slot->CopyRecordBuffer(stored);
      slot->SetRecordID(id);
      slot->SetModified();
      state.Keys.Clear();
      table.IndexFile().IncActualRecordCount();
      currentRecord_->SetRecordSize(slot->GetRecordSize());
      currentRecord_->Copy(*slot);
      physicalRecordNumber_ = n;
      // The cursor stands on the new record, to be found again in its order.
      if (reposition) bof_ = eof_ = false;
      state.RecordNumber = n;
    }
    FlushBuffers(false, false, true, true, blobChanged);
  });
}

// A result's rows in blocks: what AppendRecord does per row, for many rows at once. The keys go in before the
// records are written and the counts move, so that a failure takes back the keys and leaves the table as it was.
bool TDataCursor::AppendRows(std::span<std::uint8_t> rows, std::size_t stride) {
  if (remote_ || !exclusive_ || !resultSet_ || sourceTable_ || hasValidityChecks_) return false;
  CheckNotReadOnly();
  TDataTable& table = OpenTable();
  TDataFile& data = table.DataFile();
  TIndexFile& index = table.IndexFile();
  const std::size_t size = GetPhysicalRecordSize();
  if (table.HasBlobFields() || table.HasPrimaryIndex() || index.GetIndexCount() != 0 ||
      GetIndexDefinition(kTextSlot).KeyFieldCount != 0 || data.GetEncrypted() || table.TransactionInProgress)
    return false;
  if (size == 0 || stride < size || rows.size() % stride != 0) Raise(NOVRIX_OUTOFRANGE);
  const std::size_t count = rows.size() / stride;
  const std::uint32_t lastID = data.GetLastRecordID();
  if (count == 0) return true;
  if (!suppressAutoIncValues_ && count >= kMaxRecordID - lastID) return false;
  const auto row = [&](std::size_t i) { return rows.subspan(i * stride, stride); };
  WriteLockTable();
  const std::uint8_t position = indexPos_;
  const std::uint32_t first = GetPhysicalRecordsUsed() + 1;
  std::uint32_t highestID = lastID;
  for (std::size_t i = 0; i < count; ++i) {
    PutRecordStatus(row(i), 0);
    PutRecordNo(row(i), first + static_cast<std::uint32_t>(i));
    if (!suppressAutoIncValues_) PutRecordID(row(i), lastID + 1 + static_cast<std::uint32_t>(i));
    highestID = std::max(highestID, GetRecordID(row(i)));
  }
  // In memory the keys wait for the index's first use: the rows' records are all that holds them until then.
  const bool deferKeys = table.InMemory();
  std::size_t added = 0;
  TKeyBuffer key{};
  try {
    if (!deferKeys) {
      InternalSetIndexPos(kDeletedSlot);
      AppendDeletedKeys(rows, stride, first, added);
    }
    std::vector<std::uint8_t> packed;
    std::span<const std::uint8_t> block = rows;
    if (stride != size) {
      packed.resize(count * size);
      for (std::size_t i = 0; i < count; ++i) std::copy_n(row(i).begin(), size, packed.begin() + i * size);
      block = packed;
    }
    data.WriteAt(DataOffsetOf(data.GetFieldCount()) + static_cast<std::int64_t>(first - 1) * static_cast<std::int64_t>(size),
                 std::as_bytes(block));
    if (deferKeys && table.UnkeyedRecordsFrom == 0) table.UnkeyedRecordsFrom = first;
  } catch (...) {
    if (added > 0) Quietly([&] {
      InternalSetIndexPos(kDeletedSlot);
      for (std::size_t i = added; i-- > 0;) {
        GetDeletedKeyValues(row(i), key);
        Quietly([&] { RemoveIndexKey(key.data()); });
      }
      InternalSetIndexPos(position);
    });
    Quietly([&] { WriteUnlockTable(); });
    throw;
  }
  try {
    data.SetNextPhysicalRecord(first + static_cast<std::uint32_t>(count));
    SetNextFreeRecordID(highestID);
    index.SetActualRecordCount(index.GetActualRecordCount() + static_cast<std::uint32_t>(count));
    InternalSetIndexPos(position);
    FlushBuffers(false, false, true, true, false);
    RefreshAppendedRows(first, rows, stride);
  } catch (...) {
    Quietly([&] { WriteUnlockTable(); });
    throw;
  }
  WriteUnlockTable();
  return true;
}

void TDataCursor::AppendDeletedKeys(std::span<const std::uint8_t> rows, std::size_t stride, std::uint32_t first,
                                    std::size_t& added) {
  const std::size_t count = rows.size() / stride;
  TKeyBuffer key{};
  while (added < count) {
    GetDeletedKeyValues(rows.subspan(added * stride, stride), key);
    AppendIndexKey(key.data(), first + static_cast<std::uint32_t>(added));
    ++added;
    added += FillRightmostLeaf(rows.subspan(added * stride), stride, first + static_cast<std::uint32_t>(added));
  }
}

// The records are read through the record cache, a block at a time, and keyed as AppendRows keys its rows. The
// table's mark is cleared first, so that the index position set on the way does not come back here.
void TDataCursor::BuildDeferredDeletedKeys() {
  TDataTable& table = OpenTable();
  std::uint32_t next = std::exchange(table.UnkeyedRecordsFrom, 0);
  const std::uint32_t used = GetPhysicalRecordsUsed();
  const std::size_t size = GetPhysicalRecordSize();
  const std::uint8_t position = indexPos_;
  constexpr std::uint32_t kBlockRecords = 256;
  std::vector<std::uint8_t> block;
  WriteLockTable();
  try {
    InternalSetIndexPos(kDeletedSlot);
    while (next != 0 && next <= used) {
      const std::uint32_t count = std::min(kBlockRecords, used - next + 1);
      block.resize(std::size_t{count} * size);
      for (std::uint32_t i = 0; i < count; ++i) {
        TRecord* record = nullptr;
        if (!GetRecord(next + i, false, false, 1, record) && !GetRecord(next + i, false, false, 1, record))
          RaiseIndex(NOVRIX_INDEXCORRUPT);
        TRecordHold hold(*this, record);
        const auto bytes = hold->GetRecordBuffer().first(size);
        std::copy(bytes.begin(), bytes.end(), block.begin() + std::size_t{i} * size);
      }
      std::size_t added = 0;
      try {
        AppendDeletedKeys(block, size, next, added);
      } catch (...) {
        next += static_cast<std::uint32_t>(added);
        throw;
      }
      next += count;
    }
    InternalSetIndexPos(position);
    FlushBuffers(false, false, false, true, false);
  } catch (...) {
    if (next != 0 && next <= used) table.UnkeyedRecordsFrom = next;
    Quietly([&] { InternalSetIndexPos(position); });
    Quietly([&] { WriteUnlockTable(); });
    throw;
  }
  WriteUnlockTable();
}

// The "Sys Deleted" keys of the rows, numbered from `first`, put behind the last entry of the index's rightmost leaf
// while they sort at or after it and the leaf has room; the counts of the entries above the leaf move once for all
// of them. Returns how many went in: the next key takes the full path (a split, or a key that sorts earlier).
std::size_t TDataCursor::FillRightmostLeaf(std::span<const std::uint8_t> rows, std::size_t stride,
                                           std::uint32_t first) {
  TIndexFile& file = OpenTable().IndexFile();
  std::array<std::pair<std::uint32_t, int>, kMaxIndexLevels> path{};
  std::size_t depth = 0;
  bool restart = false;
  TPage* page = nullptr;
  if (rows.empty() || !GetRootPage(page, restart)) return 0;
  while (!page->IsLeaf()) {
    TPageHold hold(file, page);
    const int last = page->GetKeyEntryCount();
    if (last == 0 || depth == path.size()) return 0;
    path[depth++] = {page->GetPageNumber(), last};
    page = FetchPage(page->GetRecordNumber(last), restart);
    if (page == nullptr) return 0;
  }
  std::size_t added = 0;
  {
    TPageHold hold(file, page);
    if (page->GetRightPageNumber() != 0 || page->GetKeyEntryCount() == 0) return 0;
    // Each row's key takes the buffer's first bytes; the rest stays zero, as a key built whole has it.
    TKeyBuffer key{};
    std::uint8_t lastStatus = 0;
    std::int32_t lastID = 0;
    for (; added < rows.size() / stride; ++added) {
      const auto row = rows.subspan(added * stride, stride);
      const std::uint8_t status = GetRecordStatus(row);
      const auto id = static_cast<std::int32_t>(GetRecordID(row));
      GetDeletedKeyValues(status, id, std::span(key).first(kDeletedKeySize));
      // A key of the status of the one appended before it and a higher ID sorts behind it (the status, then the ID
      // in signed order): only the first key is compared with the leaf's last entry.
      const bool behind = added > 0 && status == lastStatus && id > lastID;
      if (!behind && CompareKeys(key.data(), page->GetKeyEntryPtr(page->GetKeyEntryCount()), keySize_) < 0) break;
      if (!page->AppendCountedEntry(key.data(), first + static_cast<std::uint32_t>(added))) break;
      lastStatus = status;
      lastID = id;
    }
  }
  for (const auto& [number, position] : std::span(path).first(depth)) {
    TPage* parent = FetchPage(number, restart);
    if (parent == nullptr) RaiseIndex(NOVRIX_INDEXCORRUPT);
    TPageHold hold(file, parent);
    parent->SetLowerKeyEntryCount(position, parent->GetLowerKeyEntryCount(position) + static_cast<std::uint32_t>(added));
  }
  return added;
}

// The range, bitmaps and count after rows first.. were appended: with neither range nor filters every new record is
// visible, otherwise each one is tested as a single change would test it.
void TDataCursor::RefreshAppendedRows(std::uint32_t first, std::span<const std::uint8_t> rows, std::size_t stride) {
  const std::size_t count = rows.size() / stride;
  if (rangeActive_ || !filters_.empty()) {
    for (std::size_t i = 0; i < count; ++i)
      RefreshRangeAndFilterUpdate(first + static_cast<std::uint32_t>(i), rows.subspan(i * stride, stride), false);
    return;
  }
  UpdateRange();
  if (!bitmapNavigation_) return;
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  for (TRecordsBitmap* bitmap : {&RecordBitmap(), &LiveBitmap()}) {
    bitmap->ResizeBitmap((used + 7) / 8);
    bitmap->SetNumOfBits(used);
  }
  const auto from = static_cast<std::int32_t>(first);
  const auto to = static_cast<std::int32_t>(first + count - 1);
  LiveBitmap().SetRange(from, to);
  if (!updatingFilters_) filteredRecordCount_ += static_cast<std::uint32_t>(RecordBitmap().SetRange(from, to));
}

// --- Modifying ---

void TDataCursor::ModifyRecord(std::span<std::uint8_t> record, bool unlock, bool reposition) {
  if (remote_) return remote_->ModifyRecord(record, unlock, reposition);
  CheckNotReadOnly();
  CheckRecordValidity(record);
  TDataTable& table = OpenTable();
  if (record.size() < GetPhysicalRecordSize()) Raise(NOVRIX_OUTOFRANGE);
  const bool optimistic = Optimistic();
  const auto current = currentRecord_->GetRecordBuffer();
  if (table.HasBlobFields() && !(bof_ || eof_ || physicalRecordNumber_ == 0)) CheckBlobReferences(record, current);
  const std::vector<std::uint8_t> asRead = optimistic ? std::vector<std::uint8_t>(current.begin(), current.end())
                                                      : std::vector<std::uint8_t>();
  // Set once the current record holds the new bytes: a failure from there on reads it again as stored.
  bool currentChanged = false;
  RunChange(*this, reposition, [&](TChangeState& state) {
    if (bof_ || eof_ || physicalRecordNumber_ == 0) Raise(NOVRIX_NOCURRREC);
    const std::uint32_t n = physicalRecordNumber_;
    if (optimistic && !exclusive_) {
      if (recordChanged_ || !currentRecord_->IsEqualToRecordBuffer(asRead)) {
        recordChanged_ = true;
        Raise(NOVRIX_KEYORRECDELETED);
      }
      UserWriteLockRecord(n);
      state.LockedRecord = n;
    } else if (!optimistic) {
      // A change without this cursor's edit lock must not overwrite a record another cursor holds for its edit.
      if (!table.Locks().CheckForCursorRecordWriteLock(n)) {
        UserWriteLockRecord(n);
        state.LockedRecord = n;
      } else if (lockedRecord_ != n) {
        Raise(NOVRIX_RECLOCKFAILED);
      }
    }
    PutRecordStatus(record, 0);
    if (!suppressAutoIncValues_) {
      PutRecordID(record, currentRecord_->GetRecordID());
    } else {
      SetNextFreeRecordID(std::max(table.DataFile().GetLastRecordID(), GetRecordID(record)));
    }
    // Positions whose key the change moves, with the old and the new key (a change that moves none allocates
    // nothing).
    struct TMove {
      std::uint8_t Position;
      TKeyBuffer OldKey;
      TKeyBuffer NewKey;
    };
    std::vector<TMove> moves;
    // Read at the cursor's own index, before the loop below moves it.
    state.VisibilityKept = SameVisibilitySource(record, currentRecord_->GetRecordBuffer());
    // A run's kept bytes that show every key kept leave only "Sys Deleted" to visit, when the IDs are the caller's.
    const bool keysKept = RunKeepsKeys(record, currentRecord_->GetRecordBuffer());
    TKeyedPositions positions = keysKept ? TKeyedPositions() : KeyedPositions();
    if (suppressAutoIncValues_) positions.Add(kDeletedSlot);
    for (std::uint8_t position : positions) {
      // An index none of whose fields changed keeps its key: judged from the index's kept key description, without
      // making it the cursor's.
      if (position != kDeletedSlot && SameKeySourceAt(position, record, currentRecord_->GetRecordBuffer())) continue;
      InternalSetIndexPos(position);
      TMove move{};
      move.Position = position;
      if (position == kDeletedSlot) {
        GetDeletedKeyValues(record, move.NewKey);
        GetDeletedKeyValues(currentRecord_->GetRecordBuffer(), move.OldKey);
      } else {
        // The bytes past the key size (zeros, as made above) are kept with the key when it moves.
        GetKeyValues(record, move.NewKey);
        GetKeyValues(currentRecord_->GetRecordBuffer(), move.OldKey);
      }
      if (CompareKeys(move.NewKey.data(), move.OldKey.data(), KeySize()) == 0) continue;
      if (!(resultSet_ && !sourceTable_) && CheckForKeyViolation(move.NewKey.data())) RaiseKeyViolationError();
      moves.push_back(move);
    }
    for (const TMove& move : moves) {
      RemoveKey(*this, state, move.Position, move.OldKey, n);
      AddKey(*this, state, move.Position, move.NewKey, n);
    }
    const bool textChanged = ModifyTextIndexes(record, currentRecord_->GetRecordBuffer());
    const bool indexChanged = !moves.empty() || textChanged;
    // The stored record's BLOB fields whose chains the change gives up, with the record that holds them.
    std::vector<TFieldDefinition> givenUp;
    std::vector<std::uint8_t> stored;
    if (table.HasBlobFields()) {
      for (std::uint16_t number = 1; number <= GetPhysicalFieldCount(); ++number) {
        const TFieldDefinition field = GetPhysicalFieldDefinition(number);
        if (field.FieldType == kFieldTypeBlob && GivenUpChain(field, record, currentRecord_->GetRecordBuffer()) != 0)
          givenUp.push_back(field);
      }
      const auto current = currentRecord_->GetRecordBuffer();
      if (!givenUp.empty()) stored.assign(current.begin(), current.end());
    }
    bool blobChanged = false;
    {
      // The slot is read before the BLOB values are written: nothing fails between their writing and the slot's.
      TSlotHold slot(*this, FetchRecord(*this, n));
      currentChanged = true;
      currentRecord_->CopyRecordBuffer(record);
      currentRecord_->SetRecordID(GetRecordID(record));
      if (table.HasBlobFields()) {
        UpdateBlobSignatures(currentRecord_->GetRecordBuffer(), false);
        blobChanged = FlushBlobBuffers();
        UpdateBlobBlocks(currentRecord_->GetRecordBuffer(), true);
        FreeAllBlobs(false, false);
        for (const TFieldDefinition& field : givenUp) FreeStoredChain(field, stored);
        blobChanged = blobChanged || !givenUp.empty();
      }
      slot->Copy(*currentRecord_);
      slot->SetModified();
    }
    state.Keys.Clear();
    state.RecordNumber = n;
    FlushBuffers(false, false, true, indexChanged, blobChanged);
    if (unlock && !optimistic && lockedRecord_ != 0 && state.LockedRecord == 0) UserWriteUnlockRecord(lockedRecord_);
  }, [&](TChangeState&) {
    if (currentChanged) RefreshCurrentRecord(1, false);
  });
}

// --- Deleting ---

void TDataCursor::DeleteRecord(std::span<std::uint8_t> record, bool reposition) {
  if (remote_) return remote_->DeleteRecord(record, reposition);
  CheckNotReadOnly();
  TDataTable& table = OpenTable();
  // Set once the current record is marked deleted: a failure from there on reads it again as stored.
  bool currentChanged = false;
  RunChange(*this, reposition, [&](TChangeState& state) {
    if (bof_ || eof_ || physicalRecordNumber_ == 0) Raise(NOVRIX_NOCURRREC);
    const std::uint32_t n = physicalRecordNumber_;
    if (!table.Locks().CheckForCursorRecordWriteLock(n)) {
      if (!exclusive_ && !currentRecord_->IsEqualToRecordBuffer(record)) Raise(NOVRIX_KEYORRECDELETED);
      UserWriteLockRecord(n);
    } else if (lockedRecord_ != n) {
      Raise(NOVRIX_RECLOCKFAILED);
    } else if (table.HasBlobFields()) {
      FreeAllBlobs(true, false);
    }
    state.LockedRecord = n;
    const auto bytes = currentRecord_->GetRecordBuffer();
    TKeyBuffer key{};
    for (std::uint8_t position : KeyedPositions()) {
      InternalSetIndexPos(position);
      GetKeyValues(bytes, key);
      RemoveKey(*this, state, position, key, n);
    }
    InternalSetIndexPos(kDeletedSlot);
    GetDeletedKeyValues(bytes, key);
    TKeyBuffer deleted = key;
    deleted[0] = 1;
    RemoveKey(*this, state, kDeletedSlot, key, n);
    AddKey(*this, state, kDeletedSlot, deleted, n);
    bool blobChanged = false;
    {
      // The slot is read before the BLOB chains are freed: nothing fails between their freeing and the slot's write.
      TSlotHold slot(*this, FetchRecord(*this, n));
      if (table.HasBlobFields()) {
        // A memo's words are those of its value as opened for the deletion.
        DeleteAllBlobs(bytes);
        RemoveTextIndexes(bytes);
        UpdateBlobSignatures(bytes, true);
        blobChanged = FlushBlobBuffers();
        UpdateBlobBlocks(bytes, true);
        FreeAllBlobs(false, false);
      } else {
        RemoveTextIndexes(bytes);
      }
      state.Keys.Clear();
      table.IndexFile().DecActualRecordCount();
      currentChanged = true;
      SetNextFreeRecord(*currentRecord_);
      slot->Copy(*currentRecord_);
      slot->SetModified();
    }
    state.RecordNumber = n;
    state.Deleted = true;
    FlushBuffers(false, false, true, true, blobChanged);
  }, [&](TChangeState& state) {
    if (!currentChanged) return;
    // Buffers that stay keep the delete; dropped ones took it with them, and the record stands as stored.
    RefreshCurrentRecord(1, false);
    if (GetRecordStatus(currentRecord_->GetRecordBuffer()) == 0) state.RecordNumber = 0;
  });
}

// --- Ending an edit, copying and reading for an edit ---

void TDataCursor::CancelRecord() {
  if (remote_) remote_->CancelRecord();
  if (Optimistic()) {
    recordChanged_ = false;
    return;
  }
  if (!remote_ && lockedRecord_ != 0) UserWriteUnlockRecord(lockedRecord_);
}

std::uint16_t TDataCursor::CloneCurrentRecord(std::span<std::uint8_t> buffer) {
  if (remote_) return remote_->CloneCurrentRecord(buffer);
  TReadScope scope(*this);
  if (bof_ && eof_) return NOVRIX_NOCURRREC;
  RefreshCurrentRecord();
  if (buffer.empty()) return 0;
  ClearRecord(buffer);
  const auto stored = currentRecord_->GetRecordBuffer();
  std::vector<std::uint8_t> source(std::max<std::size_t>(recordSize_, stored.size()));
  std::copy(stored.begin(), stored.end(), source.begin());
  bool hasBlobs = false;
  for (std::uint16_t n = 1; n <= fieldCount_; ++n) {
    const TFieldDefinition& field = fields_[n - 1u];
    // A copied block reference would make two records share one chain: BLOBs get values of their own below.
    if (field.FieldType == kFieldTypeBlob) {
      hasBlobs = true;
      continue;
    }
    std::array<std::uint8_t, kMaxValueSize> room{};
    const std::span<std::uint8_t> value = ValueBuffer(field, room);
    bool isNull = false;
    InternalGetField(field, source, value, isNull);
    if (!isNull) InternalPutField(field, buffer, value, true, false);
  }
  if (hasBlobs) CopyRecordBlobs(source, buffer);
  PutRecordID(buffer, suppressAutoIncValues_ ? currentRecord_->GetRecordID() : 0);
  return 0;
}

} // namespace novrix
