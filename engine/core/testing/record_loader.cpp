// Whole-record writes with their keys.
#include "engine/core/testing/record_loader.h"

#include <algorithm>
#include <exception>

#include "engine/core/cursor_scopes.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {

namespace {

// Load copies nothing below this offset, so the prefix of the caller's record never replaces the
// one Initialize sets up.
constexpr std::size_t kRecordPrefixSize = 9;

} // namespace

void TRecordLoader::CheckCursor() const {
  if (cursor_.Table() == nullptr) RaiseError(NOVRIX_NOCURRREC, "", "", "", cursor_.TableName(), "", "", "");
  // The files of a remote session's table are the server's.
  if (cursor_.GetIsRemote()) RaiseError(NOVRIX_REMOTEINVREQUEST, "", "", "", cursor_.TableName(), "", "", "");
}

// The slot's old state is read first, then the buffer is refilled, and only then are keys made
// from it, so that every index entry matches the final bytes.
TRecordLoader::TLoaded TRecordLoader::Load(std::span<const std::uint8_t> record) {
  CheckCursor();
  TChangeScope scope(cursor_);
  TRecord* slot = nullptr;
  // A first false result gets one more try; only a second one raises the error.
  if (!cursor_.GetNextFreeRecord(slot) && !cursor_.GetNextFreeRecord(slot)) {
    RaiseError(NOVRIX_NOCURRREC, "", "", "", cursor_.TableName(), "", "", "");
  }
  // Declared after the scope, so it is destroyed before the scope ends, also when an exception
  // leaves the method.
  TRecordHold hold(cursor_, slot);
  const std::uint32_t n = hold->GetRecordNumber();
  // This flag and the old "Sys Deleted" key must be taken before Initialize, which overwrites the
  // state they come from.
  const bool reused = hold->GetIsDeleted();
  std::vector<std::uint8_t> oldDeleted(kRangeKeySize, 0), key(kRangeKeySize, 0);
  cursor_.InternalSetIndexPos(kDeletedSlot);
  cursor_.GetDeletedKeyValues(hold->GetRecordBuffer(), oldDeleted);
  hold->Initialize(true);
  auto bytes = hold->GetRecordBuffer();
  // The size test keeps the unsigned subtraction from wrapping for a record of nine bytes or
  // fewer, which copies nothing. A longer record than the table's is cut to the buffer.
  if (record.size() > kRecordPrefixSize) {
    std::copy_n(record.begin() + kRecordPrefixSize, std::min(record.size(), bytes.size()) - kRecordPrefixSize,
                bytes.begin() + kRecordPrefixSize);
  }
  for (std::uint8_t position : cursor_.IndexSlots()) {
    // The key calls work on the selected index, so the position is set before each pair.
    cursor_.InternalSetIndexPos(position);
    cursor_.GetKeyValues(bytes, key);
    cursor_.AddIndexKey(key.data(), n);
  }
  cursor_.InternalSetIndexPos(kDeletedSlot);
  cursor_.GetDeletedKeyValues(bytes, key);
  // A reused slot already has an entry under its old key, which is moved; a new slot has none and
  // gets one added.
  if (reused) {
    cursor_.UpdateIndexKey(oldDeleted.data(), key.data(), n);
  } else {
    cursor_.AddIndexKey(key.data(), n);
  }
  hold->SetModified();
  cursor_.Table()->IndexFile().IncActualRecordCount();
  return {n, hold->GetRecordID()};
}

void TRecordLoader::Unload(std::uint32_t n) {
  CheckCursor();
  TChangeScope scope(cursor_);
  TRecord* found = nullptr;
  // A read that finds the table changed has refreshed the cursor and is made again.
  const auto read = [&] {
    return cursor_.GetRecord(n, false, false, 1, found) || cursor_.GetRecord(n, false, false, 1, found);
  };
  // The range test comes first, so no read is tried for a number outside the table.
  if (n < 1 || n > cursor_.GetPhysicalRecordsUsed() || !read()) {
    RaiseError(NOVRIX_NOCURRREC, "", "", "", cursor_.TableName(), "", "", "");
  }
  TRecordHold hold(cursor_, found);
  if (hold->GetIsDeleted()) RaiseError(NOVRIX_NOCURRREC, "", "", "", cursor_.TableName(), "", "", "");
  auto bytes = hold->GetRecordBuffer();
  std::vector<std::uint8_t> key(kRangeKeySize, 0), deleted(kRangeKeySize, 0);
  // The keys to remove are rebuilt from the record's bytes, so this runs while the buffer still
  // holds the live record.
  for (std::uint8_t position : cursor_.IndexSlots()) {
    cursor_.InternalSetIndexPos(position);
    cursor_.GetKeyValues(bytes, key);
    cursor_.RemoveIndexKey(key.data());
  }
  cursor_.InternalSetIndexPos(kDeletedSlot);
  cursor_.GetDeletedKeyValues(bytes, key);
  // The two keys differ only in the first byte, the deleted status, so the entry moves from the
  // live part of the index to the deleted part.
  deleted = key;
  deleted[0] = 1;
  cursor_.UpdateIndexKey(key.data(), deleted.data(), n);
  cursor_.Table()->IndexFile().DecActualRecordCount();
  cursor_.SetNextFreeRecord(*found);
  hold->SetModified();
}

} // namespace novrix
