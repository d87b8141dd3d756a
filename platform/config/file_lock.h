// An exclusive advisory lock (flock) on one file, held by an open descriptor for the object's lifetime, for
// writers that read, change and replace a file while other processes may do the same.
//
// A writer waits its turn: while another holds the lock it is tried again every few milliseconds of the process
// clock (platform/rtl/clock.h) for as long as any real writer could keep it (kFileLockWaitMs, minutes: other
// writers that take and release the lock one after the other only delay a waiter until they are done, so under
// any load the wait ends with the lock and no write is lost). The bound is for a hung holder, which never blocks a
// writer for ever; a test on the virtual clock reaches it without waiting on real time. The lock is taken on the
// file now at the path: when the holder replaced the file (renamed a new one over it) while this one waited, the
// new file is opened and locked instead.
//
// Objects are owned by one writer and used by one thread; the lock conflicts with every other open descriptor of
// the file, in this process as in others.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qv {

enum class TFileLockResult {
  Locked,
  Busy,   // another holder kept the lock for the whole wait
  Failed, // the file could not be opened or created, or is not a regular file
};

// How long writers of settings files and registry stores wait for another process's lock: far longer than a busy
// machine's writers together hold it, short enough to report a holder that hangs.
inline constexpr std::int64_t kFileLockWaitMs = 10 * 60 * 1000;

class TFileLock {
public:
  TFileLock() = default;
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Locks the file at `path`, creating it empty with `newFileMode` when it does not exist (Created() then tells
  // so). A file this process may not write is locked through a read-only descriptor.
  TFileLockResult Lock(const std::string& path, mode_t newFileMode, std::int64_t waitMs = kFileLockWaitMs);
  bool Held() const { return fd_ >= 0; }
  bool Created() const { return created_; }
  // Releases the lock (closing the descriptor); nothing when none is held.
  void Unlock();

private:
  int fd_ = -1;
  bool created_ = false;
};

} // namespace qv
