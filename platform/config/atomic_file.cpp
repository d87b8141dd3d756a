#include "platform/config/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace qv {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file a path finally names, its symbolic links followed (a relative link from the link's own folder), so that
// a replaced file keeps the links that point to it. A chain longer than the system follows is left as it is.
std::string FinalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::vector<char> link(PATH_MAX);
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return path;
    const std::string target(link.data(), static_cast<std::size_t>(length));
    const std::size_t slash = current.rfind('/');
    current = target.front() == '/' || slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
  }
  return path;
}

// Puts the names of the folder holding `path` on the disk, so that a rename into it survives a power cut on file
// systems that do not commit it with the file's own sync. A folder this user may not read (so not open), and a file
// system that cannot sync a folder, count as done: nothing more can be done there. False when the sync failed.
bool SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return synced;
}

} // namespace

std::optional<struct stat> StatFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

std::optional<FileStamp> StampOfFile(const std::string& path) {
  const std::optional<struct stat> status = StatFile(path);
  if (!status) return std::nullopt;
  return FileStamp{status->st_dev, status->st_ino, status->st_size,
                   static_cast<std::int64_t>(status->st_mtim.tv_sec) * 1000000000 + status->st_mtim.tv_nsec};
}

std::optional<std::string> ReadRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> contents;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    contents.emplace();
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        contents.reset();
        break;
      }
      contents->append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return contents;
}

bool WritableByModeBits(const struct stat& status) {
  const uid_t user = ::geteuid();
  if (user == 0) return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (status.st_uid == user) return (status.st_mode & S_IWUSR) != 0;
  if (status.st_gid == ::getegid()) return (status.st_mode & S_IWGRP) != 0;
  return (status.st_mode & S_IWOTH) != 0;
}

bool ReplaceFile(const std::string& linkedPath, std::string_view data, mode_t newFileMode) {
  const std::string path = FinalTarget(linkedPath);
  const std::optional<struct stat> old = StatFile(path);
  const mode_t mode = old ? (old->st_mode & 07777) : newFileMode;
  std::vector<char> temp(path.begin(), path.end());
  for (char c : std::string_view(".XXXXXX")) temp.push_back(c);
  temp.push_back('\0');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.data(), path.c_str()) != 0) {
    ::unlink(temp.data());
    return false;
  }
  // The new contents are in place; a folder that cannot be synced leaves them there, only not yet sure to survive
  // a power cut.
  return SyncFolderOf(path);
}

} // namespace qv
