// The cursor's locks (internal, user table and record locks, semaphores and the lock queries), the flushing and
// freeing of the table's buffers, the table's file sizes, and positioning on another cursor's record or a record
// image.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/read_scope.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"

namespace novrix {

// Takes and releases the cursor's locks and brings the cursor up to date with the table after a
// lock is gained. The lock methods take the lock first, then hand RefreshAfterLock the news of a
// change and a function that undoes the lock. If the refresh throws, the lock is given back and
// the caller gets the exception, so a failed call does not keep it. The methods that position on
// another cursor's record or on a record image move first and then check where the cursor landed.
template <class GiveBack>
void TDataCursor::RefreshAfterLock(bool changed, const GiveBack& giveBack) {
  try {
    // A change the lock already reported skips the detection; otherwise the detection decides
    // whether there is anything to refresh.
    if (!changed && !PerformChangeDetection()) return;
    RefreshAfterChange();
    RefreshPosition();
  } catch (...) {
    // A second exception from giving the lock back is swallowed here, so that the rethrow below
    // passes on the first one.
    try {
      giveBack();
    } catch (...) {
      // The refresh's failure is the one to report.
    }
    throw;
  }
}

// --- Internal locks ---

void TDataCursor::WriteLockTable() {
  if (!UsesLocks()) return;
  TDataTable& table = OpenTable();
  // The lock is taken while the arguments are evaluated, before the try block is entered: a lock
  // that fails is not given back.
  RefreshAfterLock(table.WriteLockTable(), [&] { table.WriteUnlockTable(); });
}

void TDataCursor::WriteUnlockTable() {
  if (!UsesLocks()) return;
  OpenTable().WriteUnlockTable();
}

// --- Record locks ---

void TDataCursor::UserWriteLockRecord(std::uint32_t recordNumber) {
  if (!UsesLocks()) return;
  TDataTable& table = OpenTable();
  TTableLocks& locks = table.Locks();
  // Record number 0 stands for the record the cursor is on.
  const std::uint32_t n = recordNumber != 0 ? recordNumber : static_cast<std::uint32_t>(GetPhysicalRecordNumber());
  // A record that a cursor already holds is refused, not counted a second time.
  if (n != 0 && locks.CheckForCursorRecordWriteLock(n)) Raise(NOVRIX_RECLOCKFAILED);
  const int depth = locks.ReadDepth();
  // Comparing the read depth before and after tells a read lock taken by this call from one the
  // caller already held, which must stay.
  const bool changed = locks.UserWriteLockRecord(n);
  // The read lock the table took on the way is this call's: it goes once the cursor has caught up.
  const bool readTaken = locks.ReadDepth() > depth;
  HoldRecordLock(n);
  // On failure the cursor's entry goes first, then the record lock, and last the read lock if this
  // call took it.
  RefreshAfterLock(changed, [&] {
    locks.RemoveCursorRecordWriteLock(n);
    lockedRecord_ = 0;
    locks.UserWriteUnlockRecord(n);
    if (readTaken) table.ReadUnlockTable();
  });
  if (readTaken) table.ReadUnlockTable();
}

void TDataCursor::UserWriteUnlockRecord(std::uint32_t recordNumber) {
  if (!UsesLocks()) return;
  TTableLocks& locks = OpenTable().Locks();
  const std::uint32_t n = recordNumber != 0 ? recordNumber : static_cast<std::uint32_t>(GetPhysicalRecordNumber());
  // The remote side releases first: if that throws, the local entries still show the record as
  // held.
  if (remote_) remote_->UserWriteUnlockRecord(n);
  ReleaseRecordLock(n);
  locks.UserWriteUnlockRecord(n);
}

void TDataCursor::HoldRecordLock(std::uint32_t recordNumber) {
  OpenTable().Locks().AddCursorRecordWriteLock(recordNumber);
  // Only the latest record is remembered here, while earlier ones remain entered in the table's
  // locks until each is released.
  lockedRecord_ = recordNumber;
}

void TDataCursor::ReleaseRecordLock(std::uint32_t recordNumber) {
  if (recordNumber != 0) OpenTable().Locks().RemoveCursorRecordWriteLock(recordNumber);
  // Releasing another record leaves lockedRecord_ alone.
  if (recordNumber == lockedRecord_) lockedRecord_ = 0;
}

void TDataCursor::SetRowsLockedByTable(bool on) noexcept {
  // Does nothing for a remote cursor or one without an open table; it tests table_ itself instead
  // of calling OpenTable.
  if (remote_ == nullptr && table_ != nullptr) table_->Locks().SetRowsLockedByTable(on);
}

// --- User table locks and semaphores ---

void TDataCursor::UserWriteLockTable() {
  if (!UsesLocks()) return;
  if (remote_) return remote_->UserWriteLockTable();
  TDataTable& table = OpenTable();
  RefreshAfterLock(table.Locks().UserWriteLockTable(), [&] { table.Locks().UserWriteUnlockTable(); });
}

void TDataCursor::UserWriteUnlockTable() {
  if (!UsesLocks()) return;
  if (remote_) return remote_->UserWriteUnlockTable();
  OpenTable().Locks().UserWriteUnlockTable();
}

void TDataCursor::UserReadLockTable() {
  if (!UsesLocks()) return;
  TDataTable& table = OpenTable();
  RefreshAfterLock(table.Locks().UserReadLockTable(), [&] { table.Locks().UserReadUnlockTable(); });
}

void TDataCursor::UserReadUnlockTable() {
  if (!UsesLocks()) return;
  OpenTable().Locks().UserReadUnlockTable();
}

bool TDataCursor::UserLockSemaphore(std::int32_t n) {
  // The check has to precede the narrowing cast, which would turn -1 into 65535.
  if (n < 1 || n > kMaxSemaphore) return false;
  if (remote_) return remote_->UserLockSemaphore(n, true);
  return OpenTable().Locks().UserLockSemaphore(static_cast<std::uint16_t>(n));
}

bool TDataCursor::UserUnlockSemaphore(std::int32_t n) {
  if (n < 1 || n > kMaxSemaphore) return false;
  // The remote call serves both directions: true locks, false unlocks.
  if (remote_) return remote_->UserLockSemaphore(n, false);
  return OpenTable().Locks().UserUnlockSemaphore(static_cast<std::uint16_t>(n));
}

bool TDataCursor::TableIsLocked() const {
  if (remote_) return remote_->TableIsLocked();
  return OpenTable().Locks().TableIsLocked();
}

bool TDataCursor::RecordIsLocked() {
  if (remote_) return remote_->RecordIsLocked();
  return OpenTable().Locks().RecordIsLocked(static_cast<std::uint32_t>(GetPhysicalRecordNumber()));
}

bool TDataCursor::TransactionInProgress() const { return OpenTable().TransactionInProgress; }

// --- Buffers and file sizes ---

void TDataCursor::FlushBuffers(bool force, bool adjust, bool dataChanged, bool indexChanged, bool blobChanged) {
  if (remote_) return remote_->FlushBuffers(force, adjust, dataChanged, indexChanged, blobChanged);
  TDataTable& table = OpenTable();
  // An exclusive cursor that is not forced skips the flush and only has the header stamps updated.
  if (!exclusive_ || force) {
    table.FlushBuffers(adjust, dataChanged, indexChanged, blobChanged, Directory().GetSettings().ForceBufferFlush);
  } else {
    table.UpdateHeaderStamps(dataChanged, indexChanged, blobChanged);
  }
  // The cursor does not see its own change as someone else's: it takes the stamps and the record count now.
  RefreshAfterChange();
}

void TDataCursor::FlushOSBuffers() {
  if (remote_) return remote_->FlushOSBuffers();
  OpenTable().FlushOSBuffers();
}

// A remote table has no buffers of its own.
void TDataCursor::FreeBuffers(bool adjust, bool rereadHeaders) {
  if (!remote_) OpenTable().FreeBuffers(adjust, rereadHeaders);
}

std::int64_t TDataCursor::GetDataFileSize() const { return OpenTable().DataFile().GetFileSize(); }
std::int64_t TDataCursor::GetIndexFileSize() const { return OpenTable().IndexFile().GetFileSize(); }
std::int64_t TDataCursor::GetBlobFileSize() const { return OpenTable().GetBlobFileSize(); }

// --- Positioning on another cursor's record ---

std::uint16_t TDataCursor::SetToDataCursor(TDataCursor& other) {
  if (remote_) return remote_->SetToDataCursor(other);
  TReadScope scope(*this);
  const auto target = static_cast<std::uint32_t>(other.GetPhysicalRecordNumber());
  // A cursor standing before the first or past the last record offers no target, even if it still
  // has a record number.
  if (target == 0 || other.Bof() || other.Eof()) return NOVRIX_RECNOTFOUND;
  if (GetIsPhysicalNavigation()) {
    // This lands on the nearest visible record when the target is hidden. With record 7 filtered
    // out the cursor may come to stand on 8, and the comparison below then reports not found
    // although the cursor has moved.
    GotoPhysicalRecordNumber(static_cast<std::int32_t>(target));
  } else {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    // The key is built from the other cursor's record for this cursor's active index, so the two
    // may use different indexes.
    GetKeyValues(other.CurrentRecordBytes(), key);
    FindIndexKey(key.data(), false, false);
  }
  RefreshCurrentRecord();
  const bool onIt = !bof_ && !eof_ && physicalRecordNumber_ == target;
  return onIt ? 0 : NOVRIX_RECNOTFOUND;
}

std::uint16_t TDataCursor::SetToRecordBuffer(std::span<const std::uint8_t> record, bool noChangeDetection) {
  if (remote_) return remote_->SetToRecordBuffer(record, noChangeDetection);
  std::optional<TReadScope> scope;
  // The optional keeps the bracket open until the method returns, or leaves it out when the caller
  // wants no change detection.
  if (!noChangeDetection) scope.emplace(*this);
  if (GetIsPhysicalNavigation()) {
    const std::uint32_t target = GetRecordNo(record);
    if (target == 0) return NOVRIX_RECNOTFOUND;
    // Without the limit a number such as 0x80000005 would turn negative, which
    // GotoPhysicalRecordNumber takes as record 1. The test below uses the full number, so a
    // limited one is not reported as found.
    GotoPhysicalRecordNumber(static_cast<std::int32_t>(std::min<std::uint32_t>(target, 0x7FFFFFFF)));
    RefreshCurrentRecord();
    return !bof_ && !eof_ && physicalRecordNumber_ == target ? 0 : NOVRIX_RECNOTFOUND;
  }
  std::vector<std::uint8_t> key(kRangeKeySize, 0);
  GetKeyValues(record, key);
  // The nearest key is accepted here, so the cursor may land on a different one; the comparison at
  // the end tells.
  FindIndexKey(key.data(), true, true);
  RefreshCurrentRecord();
  if (bof_ || eof_) return NOVRIX_RECNOTFOUND;
  const std::vector<std::uint8_t> reached = GetBookmark();
  // CompareKeys applies the index's own order, so keys the locale holds equal count as a match
  // even if their bytes differ.
  return CompareKeys(reached.data(), key.data(), keySize_) == 0 ? 0 : NOVRIX_RECNOTFOUND;
}

} // namespace novrix
