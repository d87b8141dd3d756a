/*
 * Turns stream calls on one BLOB field into offset-based calls on the data set's cursor. The
 * constructor picks the record buffer, opens the BLOB and sets opened_; reads, writes and resizes
 * then work on that same buffer. Writes and resizes set modified_, which the destructor passes on
 * to the field before it decides whether to free the BLOB or leave it open for the record's post.
 */
#include "engine/datasets/blob_stream.h"

#include <algorithm>
#include <exception>

#include "engine/datasets/ds_messages.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "platform/data/db_errors.h"
#include "platform/winsys/exception_handler.h"

namespace novrix {

using qv::TBlobStreamMode;
using qv::TDataSetState;

namespace {

// Runs in the constructor's initialiser list, so a field of another kind of data set, or of none,
// raises before any BLOB is opened.
TNOVRIXDataSet& NovrixDataSetOf(TField& field) {
  auto* dataSet = dynamic_cast<TNOVRIXDataSet*>(field.DataSet());
  if (dataSet == nullptr) throw qv::Exception("Invalid class typecast");
  return *dataSet;
}

} // namespace

TNOVRIXBlobStream::TNOVRIXBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(&NovrixDataSetOf(field)), fieldNo_(static_cast<std::uint16_t>(field.FieldNo())) {
  // A record changed under the data set is refreshed once; a second change is reported.
  for (bool retry = true;;) {
    // Fetched again on the second pass, since Refresh may have changed the active buffer.
    record_ = dataSet_->GetActiveRecBuf();
    if (record_ == nullptr) return;
    // The BLOB of a field already changed in this record is open with its changes.
    if (!Filtering() && field_.Modified()) break;
    // Both writing modes open the BLOB for reading and writing; the field and state checks come
    // first, so a refused stream leaves no BLOB open.
    std::uint8_t openMode = kBlobOpenRead;
    if (mode != TBlobStreamMode::bmRead) {
      if (field_.ReadOnly()) qv::DatabaseErrorFmt(SFieldReadOnly, {field_.DisplayName()}, dataSet_);
      if (!qv::IsEditMode(dataSet_->State())) qv::DatabaseError(SNotEditing, dataSet_);
      openMode = kBlobOpenReadWrite;
    }
    std::uint16_t status = 0;
    if (TDataCursor* cursor = dataSet_->Handle()) {
      try {
        std::int32_t size = 0;
        // A BLOB opened for writing is freed by the post that writes it.
        status = cursor->OpenBlob(fieldNo_, Record(), openMode, false, openMode == kBlobOpenReadWrite, size);
      } catch (const std::exception& e) {
        // A thrown error becomes a status, so the retry test and CheckBlobStatus below handle both
        // kinds of failure alike.
        status = ConvertExceptionToStatus(e);
      }
      if (mode == TBlobStreamMode::bmRead && status == NOVRIX_KEYORRECDELETED && retry) {
        retry = false;
        dataSet_->Refresh();
        continue;
      }
      cursor->CheckBlobStatus(status, field_.Name());
    }
    break;
  }
  // Must precede Truncate, because SetSize returns at once on an unopened stream. The position is
  // still 0, so write mode cuts the BLOB to nothing and sets modified_, even if no byte is written
  // later.
  opened_ = true;
  if (mode == TBlobStreamMode::bmWrite) Truncate();
}

TNOVRIXBlobStream::~TNOVRIXBlobStream() {
  if (!opened_) return;
  try {
    // Marking the field comes before the test below: a field now modified keeps its BLOB open,
    // with the new bytes, for the post. In the filter and old-value states the BLOB is freed
    // regardless.
    if (modified_) field_.SetModified(true);
    TDataCursor* cursor = dataSet_->Handle();
    if (cursor != nullptr && (Filtering() || !field_.Modified())) cursor->FreeBlob(fieldNo_, Record(), false);
  } catch (const std::exception&) {
    // Freeing has no caller to report to; the record's post or cancel settles the open BLOB.
  }
  if (!modified_) return;
  try {
    dataSet_->DataEvent(qv::TDataEvent::deFieldChange, &field_);
  } catch (...) {
    // The application's handlers failed, not the stream: they hear of it as of any failure outside a call.
    qv::HandleException(std::current_exception());
  }
}

// In these states the field's modified flag is not taken to mean that this record's BLOB is
// already open, so the constructor opens it and the destructor frees it whatever the flag says.
bool TNOVRIXBlobStream::Filtering() const {
  return dataSet_->State() == TDataSetState::dsFilter || dataSet_->State() == TDataSetState::dsOldValue;
}

std::int64_t TNOVRIXBlobStream::Read(void* buffer, std::int64_t count) {
  if (!opened_ || count <= 0) return 0;
  TDataCursor* cursor = dataSet_->Handle();
  if (cursor == nullptr) return 0;
  std::int32_t read = 0;
  const std::uint16_t status =
      cursor->GetBlob(fieldNo_, Record(), position_, count,
                      std::span(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count)), read, false);
  // A position beyond the BLOB, which Seek allows, reads as empty instead of raising.
  if (status == NOVRIX_INVALIDBLOBOFFSET) return 0;
  // Reaching the end is a short read: at position 90 with a count of 20, a reported 10 bytes moves
  // the position to 100 and returns 10.
  if (status != NOVRIX_ENDOFBLOB) cursor->CheckBlobStatus(status, field_.Name());
  read = std::max(read, 0);
  position_ += read;
  return read;
}

std::int64_t TNOVRIXBlobStream::Write(const void* buffer, std::int64_t count) {
  if (!opened_) return 0;
  if (TDataCursor* cursor = dataSet_->Handle()) {
    std::uint16_t status = 0;
    try {
      status = cursor->PutBlob(fieldNo_, Record(), position_, count,
                               std::span(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(
                                                                                     std::max<std::int64_t>(count, 0))),
                               false);
    } catch (const std::exception& e) {
      status = ConvertExceptionToStatus(e);
    }
    cursor->CheckBlobStatus(status, field_.Name());
  }
  // Reached after the status check, so a write that raises leaves the position and modified_
  // unchanged.
  position_ += count;
  modified_ = true;
  return count;
}

std::int64_t TNOVRIXBlobStream::Seek(std::int64_t offset, qv::TSeekOrigin origin) {
  switch (origin) {
  case qv::TSeekOrigin::soFromBeginning: position_ = offset; break;
  case qv::TSeekOrigin::soFromCurrent: position_ += offset; break;
  // The offset is added, so -4 on a BLOB of 100 bytes gives 96. No range is enforced here.
  case qv::TSeekOrigin::soFromEnd: position_ = GetBlobSize() + offset; break;
  }
  return position_;
}

void TNOVRIXBlobStream::SetSize(std::int64_t size) {
  if (!opened_) return;
  if (TDataCursor* cursor = dataSet_->Handle()) {
    cursor->CheckBlobStatus(cursor->TruncateBlob(fieldNo_, Record(), size, false), field_.Name());
  }
  modified_ = true;
}

std::int64_t TNOVRIXBlobStream::GetBlobSize() {
  if (!opened_) return 0;
  TDataCursor* cursor = dataSet_->Handle();
  if (cursor == nullptr) return 0;
  std::int32_t size = 0;
  cursor->CheckBlobStatus(cursor->GetBlobSize(fieldNo_, Record(), false, size), field_.Name());
  return size;
}

} // namespace novrix
