/*
 * Folder queries and creation over stat, mkdir and realpath. Each public function turns away an
 * empty name, maps the rest to an OS path with `ResolveOSPath`, and leaves the verdict to
 * `IsOSDirectory`, which records the errno when stat fails.
 */
#include "platform/os/os_directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/os/os_errors.h"
#include "platform/os/os_fd.h"
#include "platform/os/os_name_mapping.h"

namespace qv {

namespace {

using os_detail::Fail;

bool IsOSDirectory(const std::string& osPath) {
  struct stat st {};
  if (::stat(osPath.c_str(), &st) != 0) return Fail(errno, false);
  return S_ISDIR(st.st_mode);
}

} // namespace

bool OSDirectoryExists(std::string_view name) {
  return !name.empty() && IsOSDirectory(os_detail::ResolveOSPath(name));
}

bool OSForceDirectories(std::string_view name) {
  if (name.empty()) return false;
  const std::string osPath = os_detail::ResolveOSPath(name);
  // Create each missing folder from the top down; folders that exist (or appear meanwhile) are fine.
  for (std::size_t end = osPath.find('/', 1); ; end = osPath.find('/', end + 1)) {
    // For "/a/b" the search starts behind the leading "/", so the parts are "/a" and then, with
    // `end` at npos, the whole path.
    const std::string part = osPath.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno, false);
    if (end == std::string::npos) break;
  }
  // mkdir answers EEXIST for a plain file too, so only this look tells a folder from a file of
  // that name.
  return IsOSDirectory(osPath);
}

std::optional<String> OSCanonicalDirectory(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(os_detail::ResolveOSPath(name).c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) return Fail(errno, std::optional<String>());
  if (!IsOSDirectory(resolved.get())) return std::nullopt;
  return os_detail::FromOSName(resolved.get());
}

} // namespace qv
