// Block reads, searches, ranges and the table image of TNOVRIXDataSet.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/datasets/dataset_stream.h"
#include "engine/datasets/ds_messages.h"
#include "engine/datasets/novrix_dataset.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "platform/data/db_errors.h"

namespace novrix {

using qv::TDataSetState;
using qv::TFieldType;

namespace {

// The most bytes one block read takes.
constexpr std::size_t kMaxBlockBytes = 65536;
// The longest partial key the cursor compares.
constexpr std::size_t kMaxPartialLength = 255;

// The fields whose values a search compares as characters: texts, bytes and the values held in BLOB storage.
bool HoldsText(TFieldType type) {
  switch (type) {
  case TFieldType::ftString:
  case TFieldType::ftFixedChar:
  case TFieldType::ftWideString:
  case TFieldType::ftBytes:
  case TFieldType::ftVarBytes: return true;
  default: return qv::IsBlobType(type);
  }
}

} // namespace

// --- Block reads ----------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::SetBlockReadSize(int size) {
  // Switches block reading on or off. A positive size sizes the block buffer and reads the first
  // block at once through BlockReadNext; zero or less ends the mode and gives the memory back.
  if (size == BlockReadSize()) return;
  if (size <= 0) {
    TDataSet::SetBlockReadSize(size);
    blockBuffer_.clear();
    blockBuffer_.shrink_to_fit();
    return;
  }
  // In these cases the request is dropped silently and BlockReadSize keeps its old value.
  if (Eof() || BufferCount() > 1 || handle_ == nullptr) return;
  // The cursor is put on the current record and then moved back by one, so that the first
  // GetNextRecord of the block delivers the current record again instead of skipping it.
  UpdateCursorPos();
  handle_->GetPriorRecord({});
  // Record size x n in 64 bits, capped: a large n must neither wrap nor ask for more than one block holds.
  const std::uint64_t wanted = size == INT_MAX ? kMaxBlockBytes
                                               : static_cast<std::uint64_t>(RecordSize()) * static_cast<std::uint64_t>(size);
  blockBytes_ = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kMaxBlockBytes));
  // A record longer than the cap still gets room, so recordsPerBlock_ is at least 1. With records
  // of 100 bytes, a size of 50 gives 5000 bytes and 50 records, while 1000 is capped at 65536
  // bytes and 655 records.
  blockBytes_ = std::max(blockBytes_, RecordSize());
  blockBuffer_.assign(blockBytes_, 0);
  recordsPerBlock_ = blockBytes_ / RecordSize();
  // Position and count pretend that a full block has just been used up. That steers BlockReadNext
  // past its first two branches and into reading.
  blockPosition_ = recordsPerBlock_;
  recordsInBlock_ = recordsPerBlock_;
  recordsRead_ = 0;
  TDataSet::SetBlockReadSize(size);
  BlockReadNext();
}

// Moves to the next record of the block, or reads another block once this one is used up.
// blockPosition_ is the index of the current record within blockBuffer_.
void TNOVRIXDataSet::BlockReadNext() {
  if (recordsInBlock_ > 0 && blockPosition_ + 1 < recordsInBlock_) {
    ++blockPosition_;
  } else if (recordsInBlock_ < recordsPerBlock_) {
    Last();
    return;
  } else {
    std::uint16_t status = 0;
    String message;
    recordsInBlock_ = 0;
    try {
      while (recordsInBlock_ < recordsPerBlock_) {
        const auto record = std::span(blockBuffer_).subspan(recordsInBlock_ * RecordSize(), RecordSize());
        status = handle_->GetNextRecord(record);
        if (status != 0) break;
        ++recordsInBlock_;
      }
    } catch (const std::exception& e) {
      status = ConvertExceptionToStatus(e);
      message = e.what();
    }
    // Reaching the end is the normal way to stop and leaves a short block. Another status is
    // raised here, even if some records were read before it.
    if (status != 0 && status != NOVRIX_EOF) CheckStatus(status, message);
    if (recordsInBlock_ == 0) {
      Last();
      return;
    }
    recordsRead_ += recordsInBlock_;
    blockPosition_ = 0;
  }
  // The current record has changed without a normal scroll, so calculated fields are refreshed and
  // the controls notified by hand.
  if (CalcFieldsSize() > 0) GetCalcFields(ActiveBuffer());
  DataEvent(qv::TDataEvent::deDataSetScroll, nullptr, -1);
}

// --- Search ---------------------------------------------------------------------------------------------------------

bool TNOVRIXDataSet::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const {
  const bool hasText = std::any_of(fields.begin(), fields.end(), [](const TField* field) {
    return field->DataType() == TFieldType::ftString || field->DataType() == TFieldType::ftFixedChar;
  });
  if (hasText && indexCaseInsensitive_ != caseInsensitive) return false;
  if (static_cast<int>(fields.size()) > indexFieldCount_) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->FieldNo() != indexFields_[i]) return false;
  }
  return true;
}

// A partial length of zero asks the cursor for a search without a partial last field.
bool TNOVRIXDataSet::FindKey(TDataCursor& cursor, std::span<const std::uint8_t> source, std::int32_t fieldCount,
                             std::uint8_t partialLength, std::span<std::uint8_t> result) {
  return cursor.Find(false, source, fieldCount, partialLength > 0, partialLength, result);
}

// Searches by the active index, by a lookup cursor, or by a temporary filter if neither is
// available. The found record is left in the temporary buffer, where Lookup reads it. The data
// set's own cursor may move in the process, hence CursorPosChanged at the start.
bool TNOVRIXDataSet::LocateRecord(const String& keyFields, const qv::Variant& keyValues, qv::TLocateOptions options,
                                  bool synchronise) {
  CheckBrowseMode();
  CursorPosChanged();
  TRecordBuffer work = TempBuffer();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (options.Contains(qv::TLocateOption::loPartialKey)) CheckPartialValues(fields, keyValues);
  const bool caseInsensitive = options.Contains(qv::TLocateOption::loCaseInsensitive);
  TDataCursor* lookup = MapsToIndex(fields, caseInsensitive) ? handle_.get() : GetLookupCursor(keyFields, caseInsensitive);
  if (lookup == nullptr) return LocateByFilter(fields, keyValues, options, work);
  std::int32_t fieldCount = static_cast<std::int32_t>(fields.size());
  std::size_t partialLength = 0;
  const bool found = InTempState(TDataSetState::dsFilter, [&] {
    SetFilterBuffer(work);
    // The temporary buffer is reused between searches, so old field values must go before the keys
    // are written.
    handle_->ClearRecord(RecordOf(work));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const qv::Variant value =
          fields.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues[static_cast<int>(i)];
      fields[i]->SetValue(value);
    }
    if (options.Contains(qv::TLocateOption::loPartialKey) && !fields.empty() &&
        fields.back()->DataType() == TFieldType::ftString) {
      // The partial field is no longer counted as a whole key field; its length is passed
      // separately. For two fields with the last value "Smi", fieldCount is 1 and partialLength 3.
      // A text of 300 characters on a field of size 20 gives 20.
      --fieldCount;
      const qv::Variant last = fields.size() == 1 && !keyValues.IsArray()
                                   ? keyValues
                                   : keyValues[static_cast<int>(fields.size() - 1)];
      // The cursor takes the partial length as one byte: a longer text must not wrap to a short (or no) prefix.
      partialLength = std::min({last.ToString().size(), static_cast<std::size_t>(fields.back()->Size()),
                                kMaxPartialLength});
    }
    // The same buffer serves as key and result, so the found record replaces the search values.
    return FindKey(*lookup, RecordOf(work), fieldCount, static_cast<std::uint8_t>(partialLength), RecordOf(work));
  });
  // A hit on the lookup cursor leaves the data set's own cursor where it was, so it is moved to
  // the same record. Lookup passes false and skips this.
  if (found && synchronise && lookup != handle_.get()) CheckStatus(handle_->SetToDataCursor(*lookup), "");
  return found;
}

// Refuses a partial search with a trailing "*" on a field that is not compared as characters, such
// as "12*" on an integer field. Values that are not strings pass, as they cannot hold a "*".
void TNOVRIXDataSet::CheckPartialValues(const std::vector<TField*>& fields, const qv::Variant& keyValues) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TField& field = *fields[i];
    if (HoldsText(field.DataType())) continue;
    const qv::Variant value = fields.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues[static_cast<int>(i)];
    if ((value.VarType() & qv::varTypeMask) != qv::varString) continue;
    const String text = value.ToString();
    if (!text.empty() && text.back() == '*') qv::DatabaseErrorFmt(SNoPartialCompare, {field.DisplayName()}, this);
  }
}

// Finds the first record that passes a temporary filter, reading from the beginning. The filter is
// dropped on success and on failure alike, since it would otherwise go on hiding records.
bool TNOVRIXDataSet::LocateByFilter(const std::vector<TField*>& fields, const qv::Variant& keyValues,
                                    qv::TLocateOptions options, TRecordBuffer work) {
  const TFilterHandle filter = CreateLookupFilter(fields, keyValues, options, 2);
  if (filter == 0) return false;
  bool found = false;
  try {
    handle_->ActivateFilter(filter);
    handle_->SetToBegin();
    found = handle_->GetNextRecord(RecordOf(work)) == 0;
  } catch (...) {
    handle_->DropFilter(filter);
    throw;
  }
  handle_->DropFilter(filter);
  return found;
}

// The before-scroll event comes ahead of the search and so fires even if nothing is found; the
// after-scroll event follows a hit. Resync reloads the record buffers around the cursor's new
// position.
bool TNOVRIXDataSet::Locate(const String& keyFields, const qv::Variant& keyValues, qv::TLocateOptions options) {
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync(qv::TResyncMode{qv::TResyncModeItem::rmExact, qv::TResyncModeItem::rmCenter});
    DoAfterScroll();
  }
  return found;
}

qv::Variant TNOVRIXDataSet::Lookup(const String& keyFields, const qv::Variant& keyValues, const String& resultFields) {
  qv::Variant result = qv::Null();
  if (!LocateRecord(keyFields, keyValues, {}, false)) return result;
  TRecordBuffer work = TempBuffer();
  // Calculated fields are worked out first, so that resultFields may name them as well. The values
  // come from the temporary buffer, not from the active record.
  InTempState(TDataSetState::dsCalcFields, [&] {
    CalculateFields(work);
    result = FieldValues(resultFields);
  });
  return result;
}

// Steps to the next or previous record that passes the filters, or with restart to the first or
// last one. UpdateCursorPos makes a step without restart begin at the current record.
bool TNOVRIXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  // The filters choose the records found also while the data set shows every record.
  const bool activate = !Filtered();
  if (activate) ActivateFilters();
  std::uint16_t status = 0;
  try {
    if (goForward) {
      if (restart) handle_->SetToBegin();
      status = handle_->GetNextRecord({});
    } else {
      if (restart) handle_->SetToEnd();
      status = handle_->GetPriorRecord({});
    }
  } catch (...) {
    if (activate) DeactivateFilters();
    throw;
  }
  // Switched off again before Resync, so that the buffers around the found record fill with
  // unfiltered neighbours, as the data set shows them.
  if (activate) DeactivateFilters();
  if (status != 0) return false;
  Resync(qv::TResyncMode{qv::TResyncModeItem::rmExact, qv::TResyncModeItem::rmCenter});
  DoAfterScroll();
  return true;
}

// --- Ranges ---------------------------------------------------------------------------------------------------------

bool TNOVRIXDataSet::SetCursorRange() {
  auto same = [this](qv::TKeyIndex a, qv::TKeyIndex b) {
    const qv::TKeyBuffer& x = KeyBuffer(a);
    const qv::TKeyBuffer& y = KeyBuffer(b);
    return x.Modified == y.Modified && x.FieldCount == y.FieldCount &&
           std::memcmp(x.Record.get(), y.Record.get(), RecordSize()) == 0;
  };
  if (same(qv::TKeyIndex::kiRangeStart, qv::TKeyIndex::kiCurRangeStart) &&
      same(qv::TKeyIndex::kiRangeEnd, qv::TKeyIndex::kiCurRangeEnd)) {
    return false;
  }
  // One buffer holds both keys: with a keySize_ of 10, the low key takes bytes 0 to 9 and the high
  // key bytes 10 to 19. A bound that was not modified stays an empty span.
  std::vector<std::uint8_t> keys(2u * keySize_, 0);
  const qv::TKeyBuffer& start = KeyBuffer(qv::TKeyIndex::kiRangeStart);
  const qv::TKeyBuffer& end = KeyBuffer(qv::TKeyIndex::kiRangeEnd);
  std::span<const std::uint8_t> low;
  std::span<const std::uint8_t> high;
  if (start.Modified) {
    handle_->GetKeyValues(RecordOf(start.Record.get()), std::span(keys).first(keySize_));
    low = std::span(keys).first(keySize_);
  }
  if (end.Modified) {
    handle_->GetKeyValues(RecordOf(end.Record.get()), std::span(keys).subspan(keySize_, keySize_));
    high = std::span(keys).subspan(keySize_, keySize_);
  }
  handle_->SetRange(true, low, start.FieldCount, high, end.FieldCount);
  // Recorded after SetRange, so that if it throws, the kiCur buffers still describe the earlier
  // range.
  CopyKeyBuffer(start, KeyBuffer(qv::TKeyIndex::kiCurRangeStart));
  CopyKeyBuffer(end, KeyBuffer(qv::TKeyIndex::kiCurRangeEnd));
  DestroyLookupCursor();
  return true;
}

// Removes the range from the cursor and clears the kiCur buffers. The pending bounds stay, so
// SetCursorRange can apply them again later.
bool TNOVRIXDataSet::ResetCursorRange() {
  if (!KeyBuffer(qv::TKeyIndex::kiCurRangeStart).Modified && !KeyBuffer(qv::TKeyIndex::kiCurRangeEnd).Modified) {
    return false;
  }
  handle_->ResetRange();
  InitKeyBuffer(KeyBuffer(qv::TKeyIndex::kiCurRangeStart));
  InitKeyBuffer(KeyBuffer(qv::TKeyIndex::kiCurRangeEnd));
  DestroyLookupCursor();
  return true;
}

void TNOVRIXDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
  std::vector<qv::Variant> values;
  for (const TField* field : masterFields) values.push_back(field->Value());
  SetKeyFields(qv::TKeyIndex::kiRangeStart, values);
  // Set before the copy so that the end bound counts as modified too. Equal bounds limit the range
  // to records whose key matches the master's values; SetCursorRange has yet to apply them.
  KeyBuffer(qv::TKeyIndex::kiRangeStart).Modified = true;
  CopyKeyBuffer(KeyBuffer(qv::TKeyIndex::kiRangeStart), KeyBuffer(qv::TKeyIndex::kiRangeEnd));
}

void TNOVRIXDataSet::SwitchToIndex(const String& indexName) {
  // The range goes first, while the index its keys were built for is still active.
  ResetCursorRange();
  UpdateCursorPos();
  handle_->SetIndexName(indexName);
  // Everything known about the old index is cleared before GetIndexInfo at the end reads the new
  // one.
  indexFields_.fill(0);
  indexFieldCount_ = 0;
  keySize_ = 0;
  indexCaseInsensitive_ = false;
  try {
    InitBufferPointers(true);
  } catch (...) {
    // The index has already been switched on the cursor, so a failure here closes the data set
    // instead of leaving it open with buffers that do not fit.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
}

// --- Table image ----------------------------------------------------------------------------------------------------

void TNOVRIXDataSet::SaveToStream(qv::TStream& stream) {
  CheckBrowseMode();
  // Pending changes are written out first so that the image contains them. A count of 0 in
  // CopyFrom copies the whole stream.
  FlushBuffers();
  TNOVRIXDataSetStream image(*handle_, TNOVRIXDataSetStreamMode::msRead);
  stream.CopyFrom(image, 0);
  image.Finish();
}

void TNOVRIXDataSet::LoadFromStream(qv::TStream& stream) {
  CheckBrowseMode();
  {
    // The inner block ends the life of the image stream before the cursor is refreshed.
    TNOVRIXDataSetStream image(*handle_, TNOVRIXDataSetStreamMode::msWrite);
    image.CopyFrom(stream, 0);
    image.Finish();
  }
  // The cursor keeps its record count until it is refreshed.
  handle_->Refresh();
  // The table's contents have been replaced, so the old position is given up and the record
  // buffers are read afresh. The empty resync mode does not insist on finding the same record
  // again.
  CursorPosChanged();
  UpdateCursorPos();
  Resync(qv::TResyncMode{});
}

} // namespace novrix
