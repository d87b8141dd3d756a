// Writes and deletes whole records of an open cursor's table with their keys, without the checks of the cursor's
// record changes: the record through the record cache, its key in every index and its "Sys Deleted" entry through
// the cursor's key maintenance, and the live-record count. Used to build tables for tests, damage tests and
// enginetrace.
//
// The loader holds a reference to the cursor, which outlives it. Each call takes and releases the table's write lock
// and flushes the table, so that every cursor on it sees the change; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/data_cursor.h"

namespace novrix {

class TRecordLoader {
public:
  explicit TRecordLoader(TDataCursor& cursor) : cursor_(cursor) {}

  struct TLoaded {
    std::uint32_t RecordNumber;
    std::uint32_t RecordID;
  };
  // Adds the record (record layout; its prefix is ignored, a new record ID is drawn) in a free slot.
  TLoaded Load(std::span<const std::uint8_t> record);
  // Deletes record n: its keys leave every index and its "Sys Deleted" entry takes the deleted status. 0x2205 for
  // a record that is not live.
  void Unload(std::uint32_t n);

private:
  // 0x2205 for a closed cursor, 0x2C23 for a remote one.
  void CheckCursor() const;

  TDataCursor& cursor_;
};

} // namespace novrix
