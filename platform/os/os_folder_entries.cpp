/*
 * Lists a folder through opendir and fstatat, and adds path helpers built on stat, getcwd and
 * plain string work. Joining and parent lookup never touch the disk, so they neither check nor
 * resolve what they are given. Failures come back as ordinary values: an empty list, false, or
 * "/".
 */
#include "platform/os/os_folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::vector<OSFolderEntry> OSReadFolder(const std::string& osFolder) {
  std::vector<OSFolderEntry> entries;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(osFolder.c_str()));
  if (!dir) return entries;
  const int fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Flags 0 follow a symbolic link, so a dangling link fails here and is left out, as is an
    // entry deleted since readdir returned it.
    if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) continue;
    entries.push_back({name, Utf8ToCp1252(name), folder, ::faccessat(fd, name.c_str(), W_OK, 0) != 0});
  }
  std::ranges::sort(entries, [](const OSFolderEntry& a, const OSFolderEntry& b) {
    return a.folder != b.folder ? a.folder : a.osName < b.osName;
  });
  return entries;
}

bool OSPathIsFolder(const std::string& osPath) {
  struct stat st {};
  return ::stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OSPathIsFile(const std::string& osPath) {
  struct stat st {};
  return ::stat(osPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string OSCurrentFolder() {
  // With a null buffer and size 0 the C library allocates the result itself, hence free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

std::string OSJoinPath(const std::string& osFolder, std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  if (osFolder.empty()) return std::string(name);
  return osFolder + (osFolder.back() == '/' ? "" : "/") + std::string(name);
}

std::string OSParentFolder(const std::string& osPath) {
  // Trailing slashes go first: "/a/b/" gives "/a", "/a" gives "/", and a bare name gives ".".
  std::string path = osPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace qv
