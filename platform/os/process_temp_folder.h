// The process's private folder for temporary files (OSGetTempDirectory makes the process's one): a new folder
// "quorvel-XXXXXX" (mkdtemp, mode 0700) under a base folder, holding an owner file ".owner" that the object keeps
// locked (flock) for its whole life and into which it writes its process id once the lock is held.
//
// Making one first removes, under the same base, the folders that processes of this user left behind when they
// died before their clean-up (killed, crashed): a "quorvel-" folder of this user whose owner file holds a process
// id and whose lock nobody holds. A folder without an owner file, or whose owner file is still empty (its maker
// has not finished), is never touched. The object's end removes the folder with whatever is left in it, in the
// process that made it only: a forked child that ends leaves its parent's folder alone.
//
// One thread at a time. The lock file's descriptor is closed on exec, so programs the process starts hold nothing.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/os/os_fd.h"

namespace qv {

class TProcessTempFolder {
public:
  // Makes the folder under `base`; Path() is empty when it cannot be made (the platform error is recorded).
  explicit TProcessTempFolder(const std::string& base);
  ~TProcessTempFolder();
  TProcessTempFolder(const TProcessTempFolder&) = delete;
  TProcessTempFolder& operator=(const TProcessTempFolder&) = delete;

  // The folder, without a trailing "/"; empty when it could not be made.
  const std::string& Path() const { return path_; }

private:
  pid_t maker_;
  std::string path_;
  os_detail::UniqueFd owner_;  // the locked owner file; none when the folder could not be made
};

} // namespace qv
