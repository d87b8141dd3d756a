// The locks of one shared open table (docs/lock-map.md): the internal read and write locks a cursor takes around
// each operation, the user's table read and write locks, record locks and semaphores, and the transaction lock.
// Every lock is an exclusive byte range of the table's data, index or BLOB file, taken through the file handlers,
// so it conflicts with the same range taken by another table object of this process or by another process.
//
// The table (data_table.h) owns its TTableLocks and outlives it; the locks work on the table's files and run its
// change detection. One thread at a time: the thread of the session that owns the table.
//
// A remote table (its server holds the locks) takes no file lock: its internal locks do nothing, and its user table
// and record locks are only noted, for the lock queries and the table's cursors.
//
// Invariants: each flag is set only by its lock operation and cleared by its unlock operation or ReleaseAll; a lock
// call that fails gives back what it took, in reverse order, and leaves the flags as they were; tables opened
// Exclusive or with read-only files take no file locks. RecordLocks holds the records whose byte this table holds,
// CursorRecordLocks the records the table's cursors hold, DeferredUnlocks the unlocks asked for inside a
// transaction, carried out when its lock ends. A record a transaction appends beyond the records committed when it
// started (or last committed) is known to no other holder until the commit: the first such record takes its byte
// and the later ones none (Unbacked), since that byte already keeps the table region from everyone else; the commit
// gives the bytes for the ones whose lock outlasts it before anyone else can see them.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>

#include "engine/support/records_bitmap.h"

namespace novrix {

class TDataTable;

// Semaphores 1 .. kMaxSemaphore.
inline constexpr std::uint16_t kMaxSemaphore = 1024;

class TTableLocks {
public:
  explicit TTableLocks(TDataTable& table) : table_(table) {}
  TTableLocks(const TTableLocks&) = delete;
  TTableLocks& operator=(const TTableLocks&) = delete;

  // Internal locks. The lock calls return whether the table changed on disk (its caches were then dropped) and
  // raise 10249 when the lock cannot be had within the internal policy. The read lock nests: while it is held, a
  // further ReadLockTable only counts, and the bytes go at the unlock that matches the outermost lock; an unlock
  // without a lock does nothing. ReadUnlockTable tries both releases and raises 10242 when either failed;
  // WriteUnlockTable tries every release and raises 10249 when one failed.
  bool ReadLockTable();
  void ReadUnlockTable();
  // Whether the stamps on disk may have moved since the table last compared them: false while a lock held here
  // shuts writers out (or was taken with its own comparison) and for tables that take no locks.
  bool MayHaveChanged() const { return !Skipped(); }
  // Inside a transaction (its data write byte held) a change writes nothing to the files before the commit: its
  // records, pages and blocks stay cached. Its write lock then takes no index or BLOB region, so that readers of
  // other processes go on; the commit's write lock (`forCommit`) takes them for the writing of the files.
  bool WriteLockTable(bool forCommit = false);
  void WriteUnlockTable();

  // User locks, retried by the session's policy (lock retries + 1 tries, the lock wait between them).
  bool UserReadLockTable();
  void UserReadUnlockTable();
  // Raises 10241 when the table region cannot be had. The unlock waits while a cursor holds a record lock.
  bool UserWriteLockTable();
  void UserWriteUnlockTable();
  // Raises 10258 for record 0 or when the record's byte cannot be had; takes the internal read lock on the way
  // (unless the session uses strict change detection) and leaves it held for the caller, who gives it back with
  // one ReadUnlockTable (ReadDepth tells whether one was left); a failure leaves none. With rows locked by the table
  // (below), the first record lock inside a transaction tries the table region once, without waiting: held, it
  // stands for every record lock until the transaction's next commit gives it back; refused (another holder of a
  // record or of the table), the records lock one by one as without.
  bool UserWriteLockRecord(std::uint32_t n);
  // For a statement that changes many rows inside a transaction of its own: one lock instead of a byte per row.
  void SetRowsLockedByTable(bool on) { rowsLockedByTable_ = on; }
  // Raises 10242 for record 0, a record this table does not hold, or a failed release. Inside a transaction the
  // unlock waits for the transaction's end.
  void UserWriteUnlockRecord(std::uint32_t n);
  // Unlocks every held record (or only those whose unlock was deferred), lowest number first; every unlock is tried
  // and the first error raised afterwards.
  void WriteUnlockAllRecords(bool deferredOnly);
  // False for n outside 1 .. 1024 or when the semaphore cannot be had; never raises.
  bool UserLockSemaphore(std::uint16_t n);
  bool UserUnlockSemaphore(std::uint16_t n);
  bool TableIsLocked() const { return userWriteLocked_; }
  // Whether the record is locked by this table or, tried once, by anyone else.
  bool RecordIsLocked(std::uint32_t n);

  void AddRecordWriteLock(std::uint32_t n);
  void RemoveRecordWriteLock(std::uint32_t n);
  bool CheckForRecordWriteLock(std::uint32_t n);
  void AddCursorRecordWriteLock(std::uint32_t n);
  void RemoveCursorRecordWriteLock(std::uint32_t n);
  bool CheckForCursorRecordWriteLock(std::uint32_t n);

  // The data write byte held from a transaction's start to its end (raises 10249), and its release, which then
  // carries out the deferred record unlocks (or gives back the user table lock taken during the transaction).
  void TransactionWriteLockTable();
  void TransactionWriteUnlockTable();
  // For a transaction that goes on after a commit: carries out the deferred record unlocks (or gives back the user
  // table lock taken during the transaction) and keeps the data write byte.
  void ReleaseDeferredLocks();

  // Gives back every lock held, whatever fails; never raises. The table's close calls it.
  void ReleaseAll();
  // Forgets every lock without touching a file: a remote table's server holds the locks themselves.
  void ForgetAll();

  bool ReadLocked() const { return readLocked_; }
  // How many read locks of this table object are open (0 while the bytes are not held).
  int ReadDepth() const { return readLocked_ ? readDepth_ : 0; }
  bool WriteLocked() const { return writeLocked_; }
  bool UserReadLocked() const { return userReadLocked_; }
  bool UserWriteLocked() const { return userWriteLocked_; }
  bool TableUnlockPending() const { return tableUnlockPending_; }
  bool TableLockedAtStart() const { return tableLockedAtStart_; }
  bool TransactionLocked() const { return transactionLocked_; }

private:
  // Whether the table takes file locks at all. Both defined with TDataTable (data_table.h): a cursor's step asks
  // through StampsMoved whether to look at the stamps at all.
  inline bool TakesLocks() const;
  inline bool Skipped() const;
  // Whether the flags agree with each other and with the table: a held read lock is counted, a pending table unlock
  // waits on a held table lock, only a table that takes file locks holds file bytes, and a read-only table holds no
  // transaction lock. Every lock and unlock operation starts from such a state.
  bool FlagsAgree() const;
  // Tries `attempt` by the user policy; true when one try succeeded.
  bool RetryUserLock(const std::function<bool()>& attempt) const;
  // A read byte in the index and (with a BLOB file) the BLOB file; false, with nothing held, when either failed.
  bool TakeReadBytes(std::uint16_t& indexByte, std::uint16_t& blobByte);
  // The index and (with a BLOB file) BLOB write regions; false, with nothing held, when either failed.
  bool TakeWriteRegions();
  bool ReleaseWriteRegions();
  bool ReleaseReadBytes(std::uint16_t indexByte, std::uint16_t blobByte);
  // Sets `flag` and runs the change detection; when that raises, clears the flag and gives the lock back first.
  bool DetectChanges(bool& flag, const std::function<void()>& release);
  // Sizes the bitmaps to cover the physical records + 1 and record n.
  void SizeBitmaps(std::uint32_t n);
  // The records on disk when the transaction starts or commits: a record beyond them was appended by it.
  void NoteCommittedRecords();
  // Takes the byte of every unbacked record lock that is not to be given back at the commit; raises 10258 (the
  // lock dropped) for a byte that cannot be had.
  void BackAppendedLocks();
  // What waited for the transaction lock to go: deferred record unlocks, or the user table lock.
  void CarryOutDeferred();
  [[noreturn]] void Raise(std::uint16_t code) const;

  TDataTable& table_;
  bool userReadLocked_ = false;
  bool userWriteLocked_ = false;
  bool tableLockedAtStart_ = false;
  bool tableUnlockPending_ = false;
  bool readLocked_ = false;
  bool writeLocked_ = false;
  // Whether the write lock holds the index and BLOB write regions (always, outside a transaction).
  bool writeRegionsHeld_ = false;
  bool transactionLocked_ = false;
  bool rowsLockedByTable_ = false;
  // Whether this part of the transaction (up to its next commit) tried the table region for its rows.
  bool rowsTableTried_ = false;
  // Whether this part of the transaction holds the byte of a record it appended (the later ones need none).
  bool appendsCovered_ = false;
  std::uint32_t committedRecords_ = 0;
  int readDepth_ = 0;
  std::uint16_t indexReadByte_ = 0;
  std::uint16_t blobReadByte_ = 0;
  std::uint16_t userIndexReadByte_ = 0;
  std::uint16_t userBlobReadByte_ = 0;
  TRecordsBitmap recordLocks_;
  TRecordsBitmap cursorRecordLocks_;
  TRecordsBitmap deferredUnlocks_;
  // Records of RecordLocks appended by the transaction whose byte was not taken.
  TRecordsBitmap unbacked_;
  std::bitset<kMaxSemaphore + 1> semaphores_;
};

} // namespace novrix
