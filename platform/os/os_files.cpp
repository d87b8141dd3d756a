#include "platform/os/os_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/os/os_fd.h"
#include "platform/os/os_name_mapping.h"

namespace qv {

namespace {

using os_detail::Fail;
using os_detail::UniqueFd;

struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

struct ByteRange {
  OSHandle handle;
  std::int64_t length;
};

// The byte ranges locked in a file, by their first byte. They never overlap (an overlapping lock is refused), so a
// new range can only meet the range that starts at or after it first and the one before it: O(log n) per lock.
class HeldRanges {
public:
  bool Overlaps(std::int64_t offset, std::int64_t length) const {
    const auto next = ranges_.lower_bound(offset);
    if (next != ranges_.end() && next->first < offset + length) return true;
    if (next == ranges_.begin()) return false;
    const auto previous = std::prev(next);
    return previous->first + previous->second.length > offset;
  }
  void Add(OSHandle handle, std::int64_t offset, std::int64_t length) {
    ranges_.emplace(offset, ByteRange{handle, length});
  }
  // Whether the handle holds exactly that range.
  bool Find(OSHandle handle, std::int64_t offset, std::int64_t length) const {
    const auto found = ranges_.find(offset);
    return found != ranges_.end() && found->second.handle == handle && found->second.length == length;
  }
  void Remove(std::int64_t offset) { ranges_.erase(offset); }
  void RemoveHandle(OSHandle handle) {
    std::erase_if(ranges_, [handle](const auto& entry) { return entry.second.handle == handle; });
  }

private:
  std::map<std::int64_t, ByteRange> ranges_;
};

// What this process knows of one file it has open: its handles, the byte ranges locked through them, and the path
// to delete when the last handle closes.
struct SharedFile {
  int openCount = 0;
  HeldRanges locks;
  std::optional<std::string> deleteOnClose;
};

// A handle's byte-range locks are taken through `lockFd` with `lockType`: the handle itself when it may write, a
// second, read-write descriptor of the same file for a read-only handle of a file the user may write (owned here,
// closed with the handle), and the read-only handle with shared read locks only when the file cannot be written.
struct HandleInfo {
  FileId id;
  int lockFd;
  short lockType;
};

class OpenFileTable {
public:
  OSHandle Add(int fd, const struct stat& st, HandleInfo info, std::optional<std::string> deleteOnClose) {
    std::lock_guard lock(mutex_);
    const FileId id{st.st_dev, st.st_ino};
    info.id = id;
    handles_[fd] = info;
    SharedFile& file = files_[id];
    ++file.openCount;
    if (deleteOnClose) file.deleteOnClose = std::move(deleteOnClose);
    return fd;
  }

  // Forgets the handle and its locks. Returns false for an unknown handle; sets `toDelete` when this was the last
  // handle of a file to delete on close.
  bool Remove(OSHandle handle, std::optional<std::pair<FileId, std::string>>& toDelete) {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return false;
    const FileId id = found->second.id;
    if (found->second.lockFd != handle) ::close(found->second.lockFd);
    handles_.erase(found);
    SharedFile& file = files_[id];
    file.locks.RemoveHandle(handle);
    if (--file.openCount == 0) {
      if (file.deleteOnClose) toDelete.emplace(id, *file.deleteOnClose);
      files_.erase(id);
    }
    return true;
  }

  bool Lock(OSHandle handle, std::int64_t offset, std::int64_t length) {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return Fail(EBADF, false);
    SharedFile& file = files_[found->second.id];
    if (file.locks.Overlaps(offset, length)) return Fail(EAGAIN, false);
    if (!SetRangeLock(found->second.lockFd, found->second.lockType, offset, length)) return false;
    file.locks.Add(handle, offset, length);
    return true;
  }

  bool Unlock(OSHandle handle, std::int64_t offset, std::int64_t length) {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return Fail(EBADF, false);
    HeldRanges& locks = files_[found->second.id].locks;
    if (!locks.Find(handle, offset, length)) return Fail(ENOLCK, false);
    if (!SetRangeLock(found->second.lockFd, F_UNLCK, offset, length)) return false;
    locks.Remove(offset);
    return true;
  }

private:
  static bool SetRangeLock(int fd, short type, std::int64_t offset, std::int64_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = length;
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) return Fail(errno, false);
    return true;
  }

  std::mutex mutex_;
  std::map<OSHandle, HandleInfo> handles_;
  std::map<FileId, SharedFile> files_;
};

OpenFileTable& Files() {
  static OpenFileTable table;
  return table;
}

// Takes the handle's share-mode lock without waiting; a conflict is a share refusal.
bool TakeShareLock(int fd, bool exclusive) {
  int result;
  do {
    result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  return Fail(errno == EWOULDBLOCK ? kShareRefusalError : errno, false);
}

bool HasWriteBits(const struct stat& st) { return (st.st_mode & 0222) != 0; }

// Refuses what is not a plain file, or a file without write bits when it is to be written.
bool CheckPlainFile(const struct stat& st, bool forWriting) {
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, false);
  if (!S_ISREG(st.st_mode)) return Fail(EACCES, false);
  if (forWriting && !HasWriteBits(st)) return Fail(EACCES, false);
  return true;
}

// Opens an existing plain file; -1 with the error recorded. What is not a plain file (a FIFO, a device, a folder)
// is refused before it is opened, and the open itself never waits: a FIFO that appears in between is opened
// without blocking and refused by the second check.
int OpenPlainFile(const std::string& path, int flags, bool forWriting, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0) return Fail(errno, -1);
  if (!CheckPlainFile(st, forWriting)) return -1;
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return Fail(errno == ENXIO ? EACCES : errno, -1);
  if (::fstat(fd.get(), &st) != 0) return Fail(errno, -1);
  if (!CheckPlainFile(st, forWriting)) return -1;
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return Fail(errno, -1);
  return fd.release();
}

// How a handle opened with `access` on the file `fd` (`st`, found at `path`) takes its byte-range locks. A read-only
// handle of a file this user may write gets a read-write descriptor of its own for them, so that its locks are
// exclusive like everybody else's; only when that cannot be opened (no write permission for this user, no write bits
// for anybody, a read-only file system) does it take read locks, which other such readers share.
HandleInfo LockingFor(int fd, const std::string& path, int access, const struct stat& st) {
  if (access != 0) return HandleInfo{{}, fd, F_WRLCK};
  if (HasWriteBits(st)) {
    UniqueFd writer(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (writer && ::fstat(writer.get(), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino)
      return HandleInfo{{}, writer.release(), F_WRLCK};
  }
  return HandleInfo{{}, fd, F_RDLCK};
}

// A new file at `path`, or the existing one when it may be written; -1 with the error recorded.
int OpenForCreate(const std::string& path) {
  // Retried once when the existing file vanishes between the two opens.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Fail(errno, -1);
    struct stat st {};
    const int existing = OpenPlainFile(path, O_RDWR, true, st);
    if (existing < 0 && OSLastError() == ENOENT) continue;
    return existing;
  }
  return Fail(ENOENT, -1);
}

} // namespace

OSHandle OSFileOpen(std::string_view name, std::uint8_t mode, bool temporary) {
  const int access = mode & 0x03;
  const int sharing = mode >> 4;
  if (access == 3 || sharing > 4) return Fail(EINVAL, kInvalidOSHandle);
  const std::string path = os_detail::ResolveOSPath(name);
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  struct stat st {};
  UniqueFd fd(OpenPlainFile(path, flags, access != 0, st));
  if (!fd) return kInvalidOSHandle;
  if (!TakeShareLock(fd.get(), sharing <= 1)) return kInvalidOSHandle;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const HandleInfo locking = LockingFor(fd.get(), path, access, st);
  return Files().Add(fd.release(), st, locking, temporary ? std::optional(path) : std::nullopt);
}

OSHandle OSFileCreate(std::string_view name, bool /*temporary*/) {
  UniqueFd fd(OpenForCreate(os_detail::ResolveOSPath(name)));
  if (!fd) return kInvalidOSHandle;
  if (!TakeShareLock(fd.get(), true)) return kInvalidOSHandle;
  struct stat st {};
  if (::ftruncate(fd.get(), 0) != 0 || ::fstat(fd.get(), &st) != 0) return Fail(errno, kInvalidOSHandle);
  const HandleInfo locking{{}, fd.get(), F_WRLCK};
  return Files().Add(fd.release(), st, locking, std::nullopt);
}

bool OSFileClose(OSHandle handle) {
  std::optional<std::pair<FileId, std::string>> toDelete;
  if (!Files().Remove(handle, toDelete)) return Fail(EBADF, false);
  if (toDelete) {
    // Delete the name only while it still names the file that was opened.
    struct stat st {};
    if (::stat(toDelete->second.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == toDelete->first) {
      ::unlink(toDelete->second.c_str());
    }
  }
  if (::close(handle) != 0) return Fail(errno, false);
  return true;
}

std::int64_t OSFileSeek(OSHandle handle, OSSeekOrigin origin, std::int64_t offset) {
  int whence = SEEK_SET;
  switch (origin) {
  case OSSeekOrigin::Begin: whence = SEEK_SET; break;
  case OSSeekOrigin::Current: whence = SEEK_CUR; break;
  case OSSeekOrigin::End: whence = SEEK_END; break;
  }
  const off_t position = ::lseek(handle, offset, whence);
  if (position < 0) return Fail(errno, std::int64_t{-1});
  return position;
}

std::int64_t OSFileRead(OSHandle handle, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(handle, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, std::int64_t{-1});
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t OSFileWrite(OSHandle handle, std::span<const std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(handle, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, std::int64_t{-1});
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t OSFileReadAt(OSHandle handle, std::int64_t offset, std::span<std::byte> buffer) {
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(handle, buffer.data() + done, buffer.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, std::int64_t{-1});
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t OSFileWriteAt(OSHandle handle, std::int64_t offset, std::span<const std::byte> buffer) {
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pwrite(handle, buffer.data() + done, buffer.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, std::int64_t{-1});
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t OSFileWriteAtGathered(OSHandle handle, std::int64_t offset,
                                   std::span<const std::span<const std::byte>> parts) {
  if (offset < 0) return Fail(EINVAL, std::int64_t{-1});
  // Not cleared: only the `count` entries filled for a call are passed (16 KiB of zeros a write otherwise).
  std::array<iovec, kOSGatherParts> vectors;
  std::size_t done = 0;
  std::size_t next = 0;  // the first part not wholly written
  std::size_t skip = 0;  // its bytes already written
  while (next < parts.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < parts.size() && count < vectors.size(); ++i) {
      const std::span<const std::byte> part = i == next ? parts[i].subspan(skip) : parts[i];
      if (part.empty()) continue;
      vectors[count++] = iovec{const_cast<std::byte*>(part.data()), part.size()};
    }
    if (count == 0) break;
    const ssize_t n = ::pwritev(handle, vectors.data(), static_cast<int>(count), offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : EIO, std::int64_t{-1});
    done += static_cast<std::size_t>(n);
    // Steps over the parts the write took.
    std::size_t taken = static_cast<std::size_t>(n);
    while (next < parts.size() && taken >= parts[next].size() - skip) {
      taken -= parts[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += taken;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t OSFileSize(OSHandle handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return Fail(errno, std::int64_t{-1});
  return st.st_size;
}

std::int64_t OSFileLinkedSize(OSHandle handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return Fail(errno, std::int64_t{-1});
  return st.st_nlink == 0 ? -1 : st.st_size;
}

bool OSSetEndOfFile(OSHandle handle) {
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return Fail(errno, false);
  if (::ftruncate(handle, position) != 0) return Fail(errno, false);
  return true;
}

bool OSFileFlush(OSHandle handle) {
  if (::fdatasync(handle) != 0) return Fail(errno, false);
  return true;
}

bool OSFolderFlush(std::string_view name) {
  const std::string folder = os_detail::OSFolderOf(os_detail::ResolveOSPath(name));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(errno, false);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return Fail(errno, false);
  return true;
}

bool OSFileLock(OSHandle handle, std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length < 1 || length > std::numeric_limits<std::int64_t>::max() - offset) {
    return Fail(EINVAL, false);
  }
  return Files().Lock(handle, offset, length);
}

bool OSFileUnlock(OSHandle handle, std::int64_t offset, std::int64_t length) {
  return Files().Unlock(handle, offset, length);
}

} // namespace qv
