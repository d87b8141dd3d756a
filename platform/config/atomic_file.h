// Reading a settings file without ever blocking on it, and replacing it so that a crash never leaves it half
// written: the new contents go to a temporary file in the same folder, which is synced and renamed over the old one,
// and the folder is synced after the rename so that the new name survives a power cut too.
//
// Free functions without state; any thread. Paths are the operating system's (UTF-8) names.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The file's status, or nothing when it does not exist or cannot be examined.
std::optional<struct stat> StatFile(const std::string& path);

// What identifies one version of a file on disk: a rewrite (even by another process) changes it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOfFile(const std::string& path);

// The whole contents of a regular file; nothing when it cannot be opened or read, or is not a regular file (a FIFO
// or device put at the path is never opened in a way that could block).
std::optional<std::string> ReadRegularFile(const std::string& path);

// Whether the mode bits let this process write the file: the owner bits for its owner, the group bits for its
// group, the other bits for everyone else; for the superuser, any write bit. Decided from the bits alone, so that
// a file the user made read-only stays untouched even for a process that could override the bits.
bool WritableByModeBits(const struct stat& status);

// Writes `data` to `path` atomically. An existing file keeps its permission bits; a new one gets `newFileMode`.
// A symbolic link at `path` stays: the file it finally names is the one replaced (or made). Answers false (and
// leaves the old file as it was) when any step up to the rename fails; false with the new contents in place when
// only the sync of the folder after it failed (an I/O error).
bool ReplaceFile(const std::string& path, std::string_view data, mode_t newFileMode);

} // namespace qv
