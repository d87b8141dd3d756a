// A table named by an SQL statement: the written name split into a directory and a table, the correlation name the
// statement knows it by, the engine cursor the table is read or written through, one record buffer, and the joins
// that lead from it to other tables, with the nested reads over them.
//
// The query owns its source tables; a source table owns its cursor, record buffer and joins and holds one use of its
// directory between `Open` and its destruction. Column tokens refer to it through `SourceTable` without owning it.
// One thread at a time: the statement's.
//
// A table named without a directory lies in the statement's directory; when that is the in-memory directory
// "Memory", the table is one of its in-memory tables.
//
// Invariants: names change only while the cursor is closed; the correlation name is never empty once a table name
// was set; the directory name ends up as the OS layer reads it ("/" separators) when the table opens.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/read_run.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/join.h"

namespace novrix {

class TDataQuery;
class TDataDirectory;
class TQueryStatement;
class TDataSession;

// Where a table written in a statement lies. A name with a directory ("dir\name", "dir/name") names the table
// "name" in that folder (on a server-side session the database named by the folder's text); a ".DAT" extension is
// dropped. Without a directory the table lies in the statement's directory, and in memory when that is "Memory".
struct TTableLocation {
  TShortName DirectoryName;
  TShortName TableName;
  bool InMemory = false;
};

TTableLocation LocateTable(const TDataDirectory& statementDirectory, std::string_view name, bool inMemory);
// One use of the location's directory through the session; the caller gives it back with CloseDataDirectory.
TDataDirectory& OpenTableDirectory(TDataSession& session, const TTableLocation& location);
// Closes the cursor, if any, and frees it; a cursor that cannot close cleanly still lets go of its table.
void FreeTableCursor(std::unique_ptr<TDataCursor>& cursor) noexcept;

class TSourceTable final : public TExpressionSource {
public:
  explicit TSourceTable(TDataQuery& query);
  // Closes the cursor and gives the directory back to the session.
  ~TSourceTable();
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  TDataQuery& Query() const { return query_; }
  TDataCursor* Cursor() const { return cursor_.get(); }
  TDataDirectory* Directory() const { return directory_; }

  // A name with a directory ("dir\name", "dir/name") names the table "name" in that folder; a ".DAT" extension is
  // dropped. Without a directory the table lies in the statement's directory. Ignored while the cursor is open.
  void SetTableName(std::string_view name);
  void SetAliasName(std::string_view name);
  void SetInMemory(bool value);

  // Opens the directory through the statement's session and a cursor on the table; the password callback is
  // installed for the open only.
  void Open(std::uintptr_t userData, TPasswordCallback password, bool writable);

  void InitializeRecordBuffer();
  std::span<std::uint8_t> RecordBuffer() { return record_; }
  // The physical field number of the name (case ignored), 0 when the table has none.
  std::uint16_t FindField(std::string_view name) const;

  // TExpressionSource.
  bool TextSearch(std::uint16_t fieldNumber, std::string_view words, std::string_view text) override;
  std::int32_t TextOccurs(std::uint16_t fieldNumber, std::string_view words, std::string_view text) override;
  std::int32_t GetLastRecordID() override;

  // --- Joins (join.cpp, join_planner.cpp) ---
  // Adds the condition to a join of that type (or of none yet) to the table, else appends a new join.
  void AddJoin(TJoinType type, TExpTree condition, TSourceTable& target);
  TJoin* GetJoin(TJoinType type, const TSourceTable& target) const;
  bool IsJoinedTo(TJoinType type, const TSourceTable& target) const { return GetJoin(type, target) != nullptr; }
  // The tables joined behind this one follow it in join order.
  void BumpJoinOrders();
  // The reads of the joined rows: true while a row of this table and of every table joined behind it stands in the
  // record buffers. `joinType` is the type of the join that leads to this table (jtNone for the driver).
  bool FirstRecordRead(TJoinType joinType);
  bool NextRecordRead();
  bool PriorJoinRead(std::ptrdiff_t index);
  bool RefreshRecordRead();
  // The key bounds (of a join, or of the WHERE condition) the reads of this table take while it is read by seek;
  // nullptr: the cursor's records from the beginning.
  void ReadBySeek(const TSeekBounds* bounds) { seek_ = bounds; }
  bool ReadsBySeek() const { return seek_ != nullptr; }

  // The table's WHERE condition read by one key seek instead of a filter (where_filters.cpp): the piece of the WHERE
  // tree and its conjunct the seek answers (both null while the table is not read that way), that conjunct built
  // with this execution's values, and its key bounds. The index stays from one execution to the next.
  struct TWhereSeek {
    const TExpToken* Piece = nullptr;
    const TExpToken* Key = nullptr;
    TExpTree KeyFilter;
    TSeekBounds Bounds;
    std::uint8_t Index = kNoIndexPos;
  };

  // The table's WHERE comparisons of the first column of the index it is read along in ORDER BY order, answered by
  // reading only the keys between their bounds (the cursor's range) instead of by a filter (where_filters.cpp): the
  // piece of the WHERE tree (null while the table is not read that way), those comparisons built with this
  // execution's values, their common bounds in the index's key order, and the index.
  struct TWhereRange {
    const TExpToken* Piece = nullptr;
    TExpTree Keys;
    TSeekBounds Bounds;
    std::uint8_t Index = kNoIndexPos;
  };

  std::vector<std::unique_ptr<TJoin>> Joins;
  TWhereSeek WhereSeek;
  TWhereRange WhereRange;
  bool InMemory = false;
  std::uint16_t JoinOrder = 0;
  std::uint16_t FromPosition = 0;
  TShortName DirectoryName;
  TShortName TableName;
  TShortName CorrelationName;
  bool EndOfTable = false;

private:
  // Reads the next record (after going to the beginning with `first`); returns the end-of-table flag.
  bool ReadRecord(bool first);
  // The one record of the seek's bounds into the record buffer; false when there is none.
  bool SeekRecord(const TSeekBounds& bounds);
  // From the current record on, the first whose joins all find a row.
  bool FindJoinedRecord(TJoinType joinType);
  void SetJoinsAtEnd();
  // The cursor once the table is open; 0x2205 before.
  TDataCursor& OpenCursor() const;

  TDataQuery& query_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<std::uint8_t> record_;
  const TSeekBounds* seek_ = nullptr;
};

// One read run (engine/core/read_run.h) on the cursor of each source table for the time of one execution: every
// table's stamps are looked at once when the execution starts, and its read loops compare them in memory only.
class TSourceReadRuns {
public:
  explicit TSourceReadRuns(std::span<const std::unique_ptr<TSourceTable>> tables);

private:
  std::vector<std::unique_ptr<TReadRun>> runs_;
};

// The internal read lock of each source table, held across a SELECT's read loop instead of being taken by every
// cursor operation that misses a cached page or record (a join's key seeks would otherwise lock at nearly every
// outer row). Nested locks of the same table object only count, so a sub-select's or a second cursor's lock on a
// table already held takes nothing, and exactly the locks taken here go back.
//
// The locks wait for the first operation of one of the cursors that has to lock (TDeferredReadLocks): a cache miss,
// or the read runs' look at the stamps finding a change another process made. That operation takes them all, from
// inside, before its own lock, which nests in them; so from its miss on every operation runs under the held locks,
// as when they were taken at the start, and a statement answered from the caches alone takes none: the read runs'
// one look at each table's data stamp is all it asks of the disk.
//
// Writers of other processes wait for the read bytes, so the locks are held for at most kReadLockSliceMs of the
// process clock at a time; then they go for kReadLockPauseMs, during which every operation locks for itself again,
// and come back at the next row. While they are held the clock is read every kRowsPerClockLook rows only: a row
// takes microseconds, a slice a hundred milliseconds. They also go before the statement calls back into the
// program, which may write to these very tables (the statement calls GiveBack), and come back at the next row.
// Taking them again brings in what changed meanwhile, as the lock of a single operation does.
//
// Lives on the stack of one execution and registers with its statement for that time; one thread, the statement's.
class TSourceReadLocks final : public TDeferredReadLocks {
public:
  static constexpr std::int64_t kReadLockSliceMs = 100;
  static constexpr std::int64_t kReadLockPauseMs = 5;
  static constexpr int kRowsPerClockLook = 64;

  TSourceReadLocks(TQueryStatement& statement, std::span<const std::unique_ptr<TSourceTable>> tables);
  ~TSourceReadLocks();
  TSourceReadLocks(const TSourceReadLocks&) = delete;
  TSourceReadLocks& operator=(const TSourceReadLocks&) = delete;

  // Between two rows: takes the locks again once a pause is over, gives them back once a slice is over; nothing
  // while they wait for their first lock.
  void Pace();
  // Gives back every lock this holds; the next Pace takes them again.
  void GiveBack() noexcept;
  // Whether the locks are held now.
  bool Holding() const { return holding_; }

  // The first operation that had to lock: the locks taken, `cursor`'s among them.
  bool TakeDeferredReadLocks(TDataCursor& cursor) override;

private:
  // Takes the locks; true when `asking`'s table changed on disk and it refreshed.
  bool Take(const TDataCursor* asking = nullptr);
  // The cursors no longer ask for the locks at their first lock.
  void StopDeferring() noexcept;

  TQueryStatement& statement_;
  // The local cursors whose table objects are locked; `held_` those whose lock this took.
  std::vector<TDataCursor*> cursors_;
  std::vector<TDataCursor*> held_;
  // Until the first operation that has to lock.
  bool deferring_ = false;
  bool holding_ = false;
  std::int64_t since_ = 0;
  // Rows left until the held locks' next look at the clock.
  int rowsToLook_ = kRowsPerClockLook;
};

} // namespace novrix
