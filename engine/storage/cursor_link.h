// What the table files ask of the cursor on whose behalf they work: the internal read lock that refreshes a cursor
// whose table changed on disk, the number of records worth reading ahead, and the log of a header verification or
// repair.
//
// The cursor layer implements this interface; the storage layer only calls it and never keeps the reference beyond
// the call it was given to. Calls come on the thread that uses the cursor.
#pragma once

#include <cstdint>
#include <string_view>

namespace novrix {

class TCursorLink {
public:
  virtual ~TCursorLink() = default;

  // Takes the table's internal read lock (a no-op when the cursor already holds a lock that covers reads). Returns
  // true when the table changed on disk and the cursor refreshed itself: cached data of the caller is then stale
  // and the operation in progress starts again.
  virtual bool ReadLockTable() = 0;

  // How many records, counting the current one, follow the cursor's position in storage order without a gap, in
  // `direction` (1 forward, anything else backward); at least 1 and at most `maximum`.
  virtual std::int32_t GetNumReadAheadRecords(std::int32_t maximum, std::uint8_t direction) = 0;

  // One line of a verification or repair log (at most 255 characters).
  virtual void DoRepairLog(std::string_view line) = 0;
};

} // namespace novrix
