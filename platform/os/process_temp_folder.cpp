/*
 * Makes a locked temporary folder for the process and sweeps away those that dead processes left
 * under the same base. The lock tells the two apart: the kernel drops it when its holder dies,
 * however that happens. The sweep runs before the new folder is made, and its errors do not stop
 * the making.
 */
#include "platform/os/process_temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/os/os_errors.h"
#include "platform/os/os_fd.h"

namespace qv {

namespace {

using os_detail::UniqueFd;

constexpr std::string_view kPrefix = "quorvel-";
constexpr const char* kOwnerFile = "/.owner";

// A folder of this user (not a link) whose owner file holds a process id and is locked by nobody.
bool Abandoned(const std::string& folder) {
  struct stat st {};
  // Uses lstat because stat would follow a link and describe the folder behind it.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const UniqueFd owner(::open((folder + kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // The maker's exclusive lock makes this shared request fail, and LOCK_NB makes it fail at once
  // instead of waiting for that process to end.
  if (!owner || ::flock(owner.get(), LOCK_SH | LOCK_NB) != 0) return false;
  char first = 0;
  return ::pread(owner.get(), &first, 1, 0) == 1;
}

void RemoveAbandoned(const std::string& base) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const std::string folder = it->path().string();
    std::error_code ignored;
    if (Abandoned(folder)) std::filesystem::remove_all(folder, ignored);
  }
}

// Makes the folder under `base` and gives its locked owner file (-1, with `path` empty, when it cannot be made).
int MakeFolder(const std::string& base, std::string& path) {
  RemoveAbandoned(base);
  std::string pattern = base;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += std::string(kPrefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return os_detail::Fail(errno, -1);
  UniqueFd owner(::open((pattern + kOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Lock first, then write: an owner file with text but no lock would look abandoned to another
  // process's sweep.
  if (!owner || ::flock(owner.get(), LOCK_EX) != 0 ||
      ::write(owner.get(), pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    // Kept because the removal below may change errno.
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return os_detail::Fail(error, -1);
  }
  path = pattern;
  return owner.release();
}

} // namespace

// `path_` is declared before `owner_`, so it is already constructed when MakeFolder assigns to it.
TProcessTempFolder::TProcessTempFolder(const std::string& base)
    : maker_(::getpid()), owner_(MakeFolder(base, path_)) {}

TProcessTempFolder::~TProcessTempFolder() {
  // The lock is still held during the removal, since members are destroyed after this body.
  if (!owner_ || ::getpid() != maker_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace qv
