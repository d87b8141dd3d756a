#include "platform/config/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/clock.h"

namespace qv {
namespace {

constexpr std::uint32_t kRetryMs = 2;

// Opens the file without blocking (a FIFO put in its place must not hang the writer), creating it when missing.
int OpenForLock(const std::string& path, mode_t newFileMode, bool& created) {
  created = false;
  constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, newFileMode);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  }
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the descriptor still refers to the file at `path`.
bool StillAtPath(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

} // namespace

TFileLock::~TFileLock() { Unlock(); }

void TFileLock::Unlock() {
  if (fd_ >= 0) ::close(fd_); // closing the descriptor releases the lock
  fd_ = -1;
  created_ = false;
}

TFileLockResult TFileLock::Lock(const std::string& path, mode_t newFileMode, std::int64_t waitMs) {
  Unlock();
  Clock& clock = GetClock();
  const std::int64_t deadline = clock.MonotonicMs() + waitMs;
  for (;;) {
    bool created = false;
    const int fd = OpenForLock(path, newFileMode, created);
    if (fd < 0) return TFileLockResult::Failed;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      const bool busy = errno == EWOULDBLOCK;
      if (!busy || clock.MonotonicMs() >= deadline) {
        ::close(fd);
        return busy ? TFileLockResult::Busy : TFileLockResult::Failed;
      }
      clock.Sleep(kRetryMs);
    }
    if (StillAtPath(fd, path)) {
      fd_ = fd;
      created_ = created;
      return TFileLockResult::Locked;
    }
    ::close(fd); // replaced or removed by the holder we waited for: lock the file that is there now
  }
}

} // namespace qv
