// Implements the lock operations of a shared open table over the regions of docs/lock-map.md.
#include "engine/storage/table_locks.h"

#include <algorithm>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/storage/data_table.h"
#include "platform/rtl/clock.h"

namespace novrix {

void TTableLocks::Raise(std::uint16_t code) const { table_.RaiseTableError(code); }

// The states between two operations, as a consistency test. A held write lock may stand for no
// file byte (inside a transaction before the commit), so the test reads the flags and not
// writeRegionsHeld_.
bool TTableLocks::FlagsAgree() const {
  const bool holdsBytes = readLocked_ || writeLocked_ || userReadLocked_;
  return readLocked_ == (readDepth_ > 0) && (!tableUnlockPending_ || userWriteLocked_) &&
         (!holdsBytes || (TakesLocks() && !table_.IsRemote())) && (!transactionLocked_ || !table_.ReadOnlyAttribute());
}

// With LockRetryCount 3 the attempt runs up to four times with three sleeps between: the last
// failure returns at once, since no further try would use the wait. It raises nothing itself, so
// each caller picks its own error or result.
bool TTableLocks::RetryUserLock(const std::function<bool()>& attempt) const {
  const TStorageSettings& settings = table_.GetSettings();
  const int tries = settings.LockRetryCount + 1;
  for (int i = 0; i < tries; ++i) {
    if (attempt()) return true;
    if (i + 1 < tries) qv::GetClock().Sleep(settings.LockWaitTime);
  }
  return false;
}

// The byte numbers come back through the references, and the same values must go to
// ReleaseReadBytes. The internal and the user read lock keep separate pairs, because both can be
// held at once.
bool TTableLocks::TakeReadBytes(std::uint16_t& indexByte, std::uint16_t& blobByte) {
  if (!table_.IndexFile().ReadLock(indexByte)) return false;
  if (table_.BlobFileOpen() && !table_.BlobFile().ReadLock(blobByte)) {
    table_.IndexFile().ReadUnLock(indexByte);
    return false;
  }
  return true;
}

// Both results are stored before they are combined, so a failed BLOB release doesn't keep the
// index byte from being released.
bool TTableLocks::ReleaseReadBytes(std::uint16_t indexByte, std::uint16_t blobByte) {
  const bool blob = !table_.BlobFileOpen() || table_.BlobFile().ReadUnLock(blobByte);
  const bool index = table_.IndexFile().ReadUnLock(indexByte);
  return blob && index;
}

// The flag is up while the detection runs. For the read lock readDepth_ is still 0 at that moment,
// so FlagsAgree would be false in a lock operation called from within the detection.
bool TTableLocks::DetectChanges(bool& flag, const std::function<void()>& release) {
  flag = true;
  try {
    return table_.PerformChangeDetection();
  } catch (...) {
    // A lock whose change detection failed is not held: the caller never learns it should release it.
    flag = false;
    release();
    throw;
  }
}

bool TTableLocks::ReadLockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (readLocked_) {
    // An inner read of the same table object (another cursor, a callback) nests inside the outer one.
    ++readDepth_;
    return false;
  }
  // Nothing is counted here, so the matching ReadUnlockTable finds readLocked_ false and returns
  // without touching a file.
  if (Skipped()) return false;
  if (!TakeReadBytes(indexReadByte_, blobReadByte_)) Raise(NOVRIX_LOCKTIMEOUT);
  if (table_.JournalPending()) {
    // A writer died between its journal and the files: recovered under the write lock first.
    ReleaseReadBytes(indexReadByte_, blobReadByte_);
    table_.RecoverPendingJournal();
    // The first pair was given back before the recovery, so a failure here raises with nothing
    // held and the flags untouched.
    if (!TakeReadBytes(indexReadByte_, blobReadByte_)) Raise(NOVRIX_LOCKTIMEOUT);
  }
  const bool changed = DetectChanges(readLocked_, [this] { ReleaseReadBytes(indexReadByte_, blobReadByte_); });
  // Counted after the detection has succeeded: had it raised, readLocked_ would be false again and
  // a depth of 1 would contradict it.
  readDepth_ = 1;
  return changed;
}

void TTableLocks::ReadUnlockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (!readLocked_) return;
  if (--readDepth_ > 0) return;
  // The flag falls before the release, so a failed release raises but leaves the table unlocked in
  // its own view, and a second unlock does nothing.
  readLocked_ = false;
  if (!ReleaseReadBytes(indexReadByte_, blobReadByte_)) Raise(NOVRIX_UNLOCKFAILED);
}

bool TTableLocks::TakeWriteRegions() {
  if (!table_.IndexFile().WriteLock()) return false;
  if (table_.BlobFileOpen() && !table_.BlobFile().WriteLock()) {
    table_.IndexFile().WriteUnLock();
    return false;
  }
  writeRegionsHeld_ = true;
  return true;
}

bool TTableLocks::ReleaseWriteRegions() {
  // Inside a transaction the write lock may hold no regions; that counts as a successful release.
  if (!writeRegionsHeld_) return true;
  writeRegionsHeld_ = false;
  bool released = !table_.BlobFileOpen() || table_.BlobFile().WriteUnLock();
  // The index call stands first in the expression, so it runs even when the BLOB release failed.
  return table_.IndexFile().WriteUnLock() && released;
}

// Three cases. Outside a transaction it takes the data byte, then the index and BLOB regions, and
// compares the stamps. Inside one, a plain change just raises the flag. Inside one with forCommit
// it takes the regions but not the data byte, which the transaction already holds.
bool TTableLocks::WriteLockTable(bool forCommit) {
  NOVRIX_CHECK(FlagsAgree());
  if (!TakesLocks() || table_.IsRemote()) return false;
  if (writeLocked_) {
    // A commit that finds the write lock already noted without regions adds them here. If they
    // can't be had, writeLocked_ stays as it was.
    if (forCommit && !writeRegionsHeld_ && !TakeWriteRegions()) Raise(NOVRIX_LOCKTIMEOUT);
    return false;
  }
  const bool dataByte = !transactionLocked_;
  if (!dataByte && !forCommit) {
    writeLocked_ = true;
    return false;
  }
  if (dataByte && !table_.DataFile().WriteLock()) Raise(NOVRIX_LOCKTIMEOUT);
  if (!TakeWriteRegions()) {
    if (dataByte) table_.DataFile().WriteUnlock();
    Raise(NOVRIX_LOCKTIMEOUT);
  }
  // No change detection is needed: the data byte has kept other writers out since
  // TransactionWriteLockTable, which ran its own.
  if (!dataByte) {
    writeLocked_ = true;
    return false;
  }
  return DetectChanges(writeLocked_, [this] {
    ReleaseWriteRegions();
    table_.DataFile().WriteUnlock();
  });
}

void TTableLocks::WriteUnlockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (!writeLocked_) return;
  writeLocked_ = false;
  bool released = ReleaseWriteRegions();
  // Inside a transaction the data byte belongs to the transaction lock and must outlast this
  // unlock. The release is called before released is tested, so an earlier failure doesn't skip
  // it.
  if (!transactionLocked_) released = table_.DataFile().WriteUnlock() && released;
  if (!released) Raise(NOVRIX_LOCKTIMEOUT);
}

bool TTableLocks::UserReadLockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (Skipped()) return false;
  if (!TakeReadBytes(userIndexReadByte_, userBlobReadByte_)) Raise(NOVRIX_LOCKTIMEOUT);
  return DetectChanges(userReadLocked_, [this] { ReleaseReadBytes(userIndexReadByte_, userBlobReadByte_); });
}

void TTableLocks::UserReadUnlockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (!userReadLocked_) return;
  userReadLocked_ = false;
  if (!ReleaseReadBytes(userIndexReadByte_, userBlobReadByte_)) Raise(NOVRIX_UNLOCKFAILED);
}

bool TTableLocks::UserWriteLockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (userWriteLocked_ || transactionLocked_ || !TakesLocks()) return false;
  if (table_.IsRemote()) {
    // The server holds the lock; the table only knows of it.
    userWriteLocked_ = true;
    tableUnlockPending_ = false;
    return false;
  }
  if (!RetryUserLock([this] { return table_.DataFile().UserWriteLockTable(); })) Raise(NOVRIX_LOCKED);
  tableUnlockPending_ = false;
  return DetectChanges(userWriteLocked_, [this] { table_.DataFile().UserWriteUnlockTable(); });
}

void TTableLocks::UserWriteUnlockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (!userWriteLocked_) return;
  // With a cursor still holding record 7, the unlock is just noted and userWriteLocked_ stays
  // true. The next UserWriteUnlockRecord tries again, and waits once more if some cursor lock
  // remains.
  if (cursorRecordLocks_.GetTotalBitsSet() != 0) {
    tableUnlockPending_ = true;
    return;
  }
  userWriteLocked_ = false;
  tableUnlockPending_ = false;
  if (table_.IsRemote()) return;
  if (!table_.DataFile().UserWriteUnlockTable()) Raise(NOVRIX_UNLOCKFAILED);
}

void TTableLocks::SizeBitmaps(std::uint32_t n) {
  // The sum is formed in 64 bits, so a count of 4294967295 gives 4294967296 and not 0, and is then
  // cut to the largest 32-bit signed value. With 10 physical records and n = 3 the bitmaps cover
  // 11 bits.
  const auto wanted = static_cast<std::int32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(table_.DataFile().GetPhysicalRecordsUsed() + 1ull, n), 0x7FFFFFFF));
  // A bitmap only grows here: a lock held on a record beyond a shrunken table must stay known.
  for (TRecordsBitmap* bitmap : {&recordLocks_, &cursorRecordLocks_, &deferredUnlocks_, &unbacked_}) {
    if (bitmap->NumOfBits() < wanted) bitmap->SetNumOfBits(wanted);
  }
}

bool TTableLocks::UserWriteLockRecord(std::uint32_t n) {
  NOVRIX_CHECK(FlagsAgree());
  if (userWriteLocked_ || !TakesLocks()) return false;
  if (n == 0) Raise(NOVRIX_RECLOCKFAILED);
  SizeBitmaps(n);
  if (table_.IsRemote()) {
    AddRecordWriteLock(n);
    return false;
  }
  if (transactionLocked_ && recordLocks_.IsBitSet(static_cast<std::int32_t>(n))) return false;
  if (transactionLocked_ && appendsCovered_ && n > committedRecords_) {
    // A record this transaction appended beyond the committed ones: no other holder knows its number, and the byte
    // of the first such record, held until the commit, keeps the table region from anyone else.
    AddRecordWriteLock(n);
    // Must follow AddRecordWriteLock, which clears this bit. The mark tells the later unlock that
    // there is no byte to release.
    unbacked_.SetBit(static_cast<std::int32_t>(n));
    return false;
  }
  if (transactionLocked_ && rowsLockedByTable_ && !rowsTableTried_) {
    // Set before the try, so a refusal isn't repeated for every row; NoteCommittedRecords leaves
    // it alone, and CarryOutDeferred resets it for the next part of the transaction.
    rowsTableTried_ = true;
    // Any record or table lock held elsewhere (this process included) refuses it. The transaction's data write byte
    // already shuts other writers out, so nothing changed on disk.
    if (table_.DataFile().UserWriteLockTable()) {
      // No record bit is set: while this flag is up, record locks and unlocks return early, as the
      // table lock covers them.
      userWriteLocked_ = true;
      tableUnlockPending_ = false;
      return false;
    }
  }
  // The read lock taken here nests in one the caller holds, so giving it back while waiting leaves the caller's.
  bool changed = false;
  if (!table_.GetSettings().StrictChangeDetection) changed = ReadLockTable();
  // True exactly when the call above counted a read lock, whether a new one or one nested in the
  // caller's. A skipped call leaves readLocked_ false, and then there is nothing to give back.
  const bool counted = readLocked_ && !table_.GetSettings().StrictChangeDetection;
  int failures = 0;
  while (!table_.DataFile().UserWriteLockRecord(n)) {
    // The read lock is given back before both the sleep and the raise, so a failure leaves none
    // behind. With LockRetryCount 2 the byte is tried three times with two sleeps.
    if (counted) ReadUnlockTable();
    if (++failures > table_.GetSettings().LockRetryCount) Raise(NOVRIX_RECLOCKFAILED);
    qv::GetClock().Sleep(table_.GetSettings().LockWaitTime);
    // ReadLockTable comes first in the expression so that it runs even when changed is already
    // true; a change seen in any round reaches the caller.
    if (counted) changed = ReadLockTable() || changed;
  }
  AddRecordWriteLock(n);
  // With 100 committed records, locking 101 takes its byte and sets this flag; 102 and 103 are
  // then noted as unbacked without touching the file.
  if (transactionLocked_ && n > committedRecords_) appendsCovered_ = true;
  return changed;
}

void TTableLocks::UserWriteUnlockRecord(std::uint32_t n) {
  NOVRIX_CHECK(FlagsAgree());
  // The mark is cleared first and UserWriteUnlockTable decides afresh. The cursor's own bit must
  // be gone by then, or the table unlock is put off again.
  if (tableUnlockPending_) {
    tableUnlockPending_ = false;
    UserWriteUnlockTable();
    return;
  }
  if (userWriteLocked_ || !TakesLocks()) return;
  if (n == 0) Raise(NOVRIX_UNLOCKFAILED);
  SizeBitmaps(n);
  const auto bit = static_cast<std::int32_t>(n);
  if (table_.IsRemote()) {
    RemoveRecordWriteLock(n);
    return;
  }
  // The record stays in recordLocks_, so RecordIsLocked goes on answering true until
  // CarryOutDeferred does the unlock.
  if (transactionLocked_) {
    deferredUnlocks_.SetBit(bit);
    return;
  }
  if (!recordLocks_.IsBitSet(bit)) Raise(NOVRIX_UNLOCKFAILED);
  // Read before RemoveRecordWriteLock, which clears the unbacked bit along with the others.
  const bool backed = !unbacked_.IsBitSet(bit);
  RemoveRecordWriteLock(n);
  if (backed && !table_.DataFile().UserWriteUnlockRecord(n)) Raise(NOVRIX_UNLOCKFAILED);
}

// If records 3, 5 and 8 are held and the unlocks of 3 and 8 were deferred, deferredOnly unlocks 3
// and 8 and keeps 5. Called while transactionLocked_ is set, it would just defer the unlocks
// again, so its callers lower that flag first.
void TTableLocks::WriteUnlockAllRecords(bool deferredOnly) {
  bool failed = false;
  std::int32_t position = 0;
  std::int32_t counter = 0;
  while (recordLocks_.GetNextBitsSet(position, 1, counter)) {
    if (deferredOnly && !deferredUnlocks_.IsBitSet(position)) continue;
    deferredUnlocks_.ClearBit(position);
    try {
      UserWriteUnlockRecord(static_cast<std::uint32_t>(position));
    } catch (const ENOVRIXEngineError&) {
      failed = true;
    }
  }
  if (failed) Raise(NOVRIX_UNLOCKFAILED);
}

bool TTableLocks::UserLockSemaphore(std::uint16_t n) {
  if (n < 1 || n > kMaxSemaphore) return false;
  // A semaphore already held answers true without a second lock, so one unlock frees it however
  // often it was asked for. Tables without file locks answer true and note nothing.
  if (!TakesLocks() || semaphores_.test(n)) return true;
  if (!RetryUserLock([this, n] { return table_.DataFile().UserLockSemaphore(n); })) return false;
  semaphores_.set(n);
  return true;
}

bool TTableLocks::UserUnlockSemaphore(std::uint16_t n) {
  if (n < 1 || n > kMaxSemaphore) return false;
  if (!TakesLocks()) return true;
  if (!semaphores_.test(n)) return false;
  // Forgotten before the release, so a failed release returns false and isn't tried again by
  // ReleaseAll.
  semaphores_.reset(n);
  return table_.DataFile().UserUnlockSemaphore(n);
}

bool TTableLocks::RecordIsLocked(std::uint32_t n) {
  if (userWriteLocked_) return true;
  if (n == 0) return false;
  if (CheckForRecordWriteLock(n)) return true;
  if (!TakesLocks() || table_.IsRemote()) return false;
  // A probe: getting the byte proves that nobody held it, and it is given back at once. The answer
  // holds for that moment and reserves nothing.
  if (!table_.DataFile().UserWriteLockRecord(n)) return true;
  table_.DataFile().UserWriteUnlockRecord(n);
  return false;
}

// A new lock starts as backed by its byte and with no unlock waiting; the unbacked case sets its
// bit afterwards.
void TTableLocks::AddRecordWriteLock(std::uint32_t n) {
  SizeBitmaps(n);
  recordLocks_.SetBit(static_cast<std::int32_t>(n));
  deferredUnlocks_.ClearBit(static_cast<std::int32_t>(n));
  unbacked_.ClearBit(static_cast<std::int32_t>(n));
}

void TTableLocks::RemoveRecordWriteLock(std::uint32_t n) {
  recordLocks_.ClearBit(static_cast<std::int32_t>(n));
  deferredUnlocks_.ClearBit(static_cast<std::int32_t>(n));
  unbacked_.ClearBit(static_cast<std::int32_t>(n));
}

// A bit beyond a bitmap's count reads as clear: a query leaves the sizing to the calls that set bits.
bool TTableLocks::CheckForRecordWriteLock(std::uint32_t n) {
  return recordLocks_.IsBitSet(static_cast<std::int32_t>(n));
}

// A bitmap that covers n already takes the bit: the others are sized by the calls that set theirs.
void TTableLocks::AddCursorRecordWriteLock(std::uint32_t n) {
  if (cursorRecordLocks_.NumOfBits() <= static_cast<std::int64_t>(n)) SizeBitmaps(n);
  cursorRecordLocks_.SetBit(static_cast<std::int32_t>(n));
}

// Clears the bit and nothing more: a table unlock that waited for it goes through at the next
// UserWriteUnlockRecord.
void TTableLocks::RemoveCursorRecordWriteLock(std::uint32_t n) {
  cursorRecordLocks_.ClearBit(static_cast<std::int32_t>(n));
}

bool TTableLocks::CheckForCursorRecordWriteLock(std::uint32_t n) {
  return cursorRecordLocks_.IsBitSet(static_cast<std::int32_t>(n));
}

void TTableLocks::TransactionWriteLockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (transactionLocked_ || table_.ReadOnlyAttribute()) return;
  if (!table_.Exclusive() && !table_.DataFile().WriteLock()) Raise(NOVRIX_LOCKTIMEOUT);
  // Tells CarryOutDeferred whether a table lock found at the commit is the user's own, to be kept,
  // or was taken for the rows, to be given back.
  tableLockedAtStart_ = userWriteLocked_;
  rowsTableTried_ = false;
  if (table_.Exclusive()) {
    transactionLocked_ = true;
    return;
  }
  DetectChanges(transactionLocked_, [this] { table_.DataFile().WriteUnlock(); });
  // Counted after the detection, so records that others appended before this lock count as
  // committed.
  NoteCommittedRecords();
}

void TTableLocks::NoteCommittedRecords() {
  committedRecords_ = table_.DataFile().GetPhysicalRecordsUsed();
  appendsCovered_ = false;
}

void TTableLocks::BackAppendedLocks() {
  std::int32_t position = 0;
  std::int32_t counter = 0;
  bool failed = false;
  while (unbacked_.GetNextBitsSet(position, 1, counter)) {
    // This lock ends with the commit, so it needs no byte; its unlock sees the unbacked bit and
    // leaves the file alone.
    if (deferredUnlocks_.IsBitSet(position)) continue;
    if (table_.DataFile().UserWriteLockRecord(static_cast<std::uint32_t>(position))) {
      unbacked_.ClearBit(position);
    } else {
      // Nobody else can know the record yet; should its byte be taken all the same, the lock is not held.
      RemoveRecordWriteLock(static_cast<std::uint32_t>(position));
      failed = true;
    }
  }
  if (failed) Raise(NOVRIX_RECLOCKFAILED);
}

void TTableLocks::CarryOutDeferred() {
  rowsTableTried_ = false;
  if (table_.Exclusive()) return;
  // transactionLocked_ must be false here, or UserWriteUnlockRecord would defer each unlock once
  // more.
  if (!userWriteLocked_) {
    WriteUnlockAllRecords(true);
  } else if (!tableLockedAtStart_) {
    UserWriteUnlockTable();
  }
  NoteCommittedRecords();
}

void TTableLocks::TransactionWriteUnlockTable() {
  NOVRIX_CHECK(FlagsAgree());
  if (!transactionLocked_) return;
  // The appended records whose locks outlast the commit take their bytes while the data write byte still keeps
  // everyone else from them.
  bool backed = true;
  try {
    BackAppendedLocks();
  } catch (const ENOVRIXEngineError&) {
    backed = false;
  }
  // An exclusive table took no data byte at the start, so there is none to release.
  const bool released = table_.Exclusive() || table_.DataFile().WriteUnlock();
  transactionLocked_ = false;
  // The held locks are worked through before a failed release of the data byte is raised.
  try {
    CarryOutDeferred();
  } catch (const ENOVRIXEngineError&) {
    // When the data byte's release failed too, this error is dropped in favour of the one raised
    // below.
    if (released) throw;
  }
  if (!released) Raise(NOVRIX_LOCKTIMEOUT);
  if (!backed) Raise(NOVRIX_RECLOCKFAILED);
}

void TTableLocks::ReleaseDeferredLocks() {
  if (!transactionLocked_) return;
  BackAppendedLocks();
  // Lowered just for the carrying out, so that the unlocks reach the file. The data write byte
  // stays held throughout, and the flag comes back on both ways out.
  transactionLocked_ = false;
  try {
    CarryOutDeferred();
  } catch (...) {
    transactionLocked_ = true;
    throw;
  }
  transactionLocked_ = true;
}

void TTableLocks::ReleaseAll() {
  NOVRIX_CHECK(FlagsAgree());
  if (userReadLocked_) ReleaseReadBytes(userIndexReadByte_, userBlobReadByte_);
  if (readLocked_) ReleaseReadBytes(indexReadByte_, blobReadByte_);
  if (writeLocked_) {
    ReleaseWriteRegions();
    // The data byte is released once: here for a plain write lock, below when a transaction holds
    // it.
    if (!transactionLocked_) table_.DataFile().WriteUnlock();
  }
  if (transactionLocked_ && !table_.Exclusive()) table_.DataFile().WriteUnlock();
  std::int32_t position = 0;
  std::int32_t counter = 0;
  while (recordLocks_.GetNextBitsSet(position, 1, counter)) {
    // Unbacked records have no byte in the file to give back.
    if (!unbacked_.IsBitSet(position)) table_.DataFile().UserWriteUnlockRecord(static_cast<std::uint32_t>(position));
  }
  if (userWriteLocked_) table_.DataFile().UserWriteUnlockTable();
  for (std::uint16_t n = 1; n <= kMaxSemaphore; ++n) {
    if (semaphores_.test(n)) table_.DataFile().UserUnlockSemaphore(n);
  }
  ForgetAll();
}

// rowsLockedByTable_ stays as set, since it is a choice of the caller and not a lock. The read
// byte numbers stay too; they mean nothing while their flags are false.
void TTableLocks::ForgetAll() {
  userReadLocked_ = userWriteLocked_ = tableLockedAtStart_ = tableUnlockPending_ = false;
  readLocked_ = writeLocked_ = writeRegionsHeld_ = transactionLocked_ = rowsTableTried_ = false;
  appendsCovered_ = false;
  committedRecords_ = 0;
  readDepth_ = 0;
  recordLocks_.ClearBits();
  unbacked_.ClearBits();
  cursorRecordLocks_.ClearBits();
  deferredUnlocks_.ClearBits();
  semaphores_.reset();
}

} // namespace novrix
