// Scopes of cursor operations, internal to the core library: the read scope (read_scope.h), the hold of a record taken from the
// table's record cache, given back at the end; and the change scope of a write (the table's write lock, the cursor's
// index position restored, the table flushed and the cursor refreshed at the end). One thread, as for the cursor.
#pragma once

#include <exception>

#include "engine/core/data_cursor.h"
#include "engine/core/read_scope.h"

namespace novrix {

// Holds the table's write lock and the cursor's index position for one change, and flushes the table at the end.
class TChangeScope {
public:
  explicit TChangeScope(TDataCursor& cursor) : cursor_(cursor), position_(cursor.IndexPos()) {
    // Changes seen before the index position moves, so that the cursor refreshes in its own order.
    cursor.CheckForCursorChanges();
    cursor.Table()->WriteLockTable();
  }
  ~TChangeScope() noexcept(false) {
    const bool unwinding = std::uncaught_exceptions() > 0;
    try {
      cursor_.InternalSetIndexPos(position_);
      if (!unwinding) cursor_.Table()->FlushBuffers(false, true, true, true, false);
    } catch (...) {
      cursor_.Table()->WriteUnlockTable();
      if (!unwinding) throw;
      return;
    }
    cursor_.Table()->WriteUnlockTable();
    // An exclusive cursor sees no change stamps: it takes its own change at once.
    if (!unwinding) cursor_.Refresh();
  }
  TChangeScope(const TChangeScope&) = delete;
  TChangeScope& operator=(const TChangeScope&) = delete;

  // The index position restored at the end; a change that moves indexes to other slots follows the active one.
  std::uint8_t Position() const { return position_; }
  void SetPosition(std::uint8_t position) { position_ = position; }

private:
  TDataCursor& cursor_;
  std::uint8_t position_;
};

// A record of the cache, given back at the end.
class TRecordHold {
public:
  TRecordHold(TDataCursor& cursor, TRecord* record) : cursor_(cursor), record_(record) {}
  ~TRecordHold() { cursor_.PutRecord(record_); }
  TRecordHold(const TRecordHold&) = delete;
  TRecordHold& operator=(const TRecordHold&) = delete;
  TRecord* operator->() const { return record_; }

private:
  TDataCursor& cursor_;
  TRecord* record_;
};

} // namespace novrix
