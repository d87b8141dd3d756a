// The internal locks of a table's files: the retry loop every internal lock goes through, and the write lock and
// read locks of the BLOB and index files, which lay out their lock regions alike.
//
// A TFileAccessLocks belongs to the file it locks (a member of that file) and only refers to it. One thread at a
// time uses it, the thread that holds the table. A read lock's byte is drawn anew on every try, never 0, from the
// process's one generator (qv::Random, seeded at engine start), and is handed back to the caller, who passes it to
// the unlock.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/storage/file_handler.h"
#include "engine/storage/storage_settings.h"

namespace novrix {

// The data file's write byte (docs/lock-map.md): every writer holds it while it changes the table.
inline constexpr std::uint64_t kDataWriteByte = 0xFFFFFFFF;

// Calls `tryOnce` up to the settings' internal lock tries, pausing the internal lock wait on the clock between
// tries, until it returns true. Whether it did.
bool RetryInternalLock(const TStorageSettings& settings, const std::function<bool()>& tryOnce);

class TFileAccessLocks {
public:
  explicit TFileAccessLocks(TFileHandler& file);

  bool WriteLock(const TStorageSettings& settings);
  bool WriteUnLock();
  bool ReadLock(const TStorageSettings& settings, std::uint16_t& lockByte);
  bool ReadUnLock(std::uint16_t lockByte);

private:
  TFileHandler& file_;
};

} // namespace novrix
