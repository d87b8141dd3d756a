// Implements the retry loop and the write and read lock regions of the BLOB and index files.
#include "engine/storage/file_locks.h"

#include <algorithm>

#include "platform/rtl/clock.h"
#include "platform/rtl/random.h"

namespace novrix {

namespace {

// Locks a file region for writing or a single byte for reading, repeating refused tries through
// RetryInternalLock. The write region covers 0xFFFEFFFF to 0xFFFFFFFE and read bytes fall between
// 0xFFFF0000 and 0xFFFFFFFE, so a writer collides with any reader, while two readers collide only
// on the same byte.
constexpr std::uint64_t kWriteLockStart = 0xFFFEFFFF;
constexpr std::uint64_t kWriteLockLength = 65536;
constexpr std::uint64_t kReadLockBase = 0xFFFFFFFF;

} // namespace

bool RetryInternalLock(const TStorageSettings& settings, const std::function<bool()>& tryOnce) {
  for (std::int32_t attempt = 0; attempt < settings.InternalLockTries; ++attempt) {
    if (tryOnce()) return true;
    // The last failed try is not followed by a pause: three tries sleep twice.
    if (attempt + 1 < settings.InternalLockTries) qv::GetClock().Sleep(settings.InternalLockWait);
  }
  return false;
}

TFileAccessLocks::TFileAccessLocks(TFileHandler& file) : file_(file) {}

bool TFileAccessLocks::WriteLock(const TStorageSettings& settings) {
  return RetryInternalLock(settings, [this] { return file_.LockRegion(kWriteLockStart, kWriteLockLength, true); });
}

bool TFileAccessLocks::WriteUnLock() { return file_.LockRegion(kWriteLockStart, kWriteLockLength, false); }

bool TFileAccessLocks::ReadLock(const TStorageSettings& settings, std::uint16_t& lockByte) {
  return RetryInternalLock(settings, [&] {
    // A 0 would lock 0xFFFFFFFF, one past the write region, where writers would miss it.
    lockByte = static_cast<std::uint16_t>(std::max<std::uint32_t>(qv::Random(65536), 1));
    return file_.LockRegion(kReadLockBase - lockByte, 1, true);
  });
}

bool TFileAccessLocks::ReadUnLock(std::uint16_t lockByte) {
  return file_.LockRegion(kReadLockBase - lockByte, 1, false);
}

} // namespace novrix
