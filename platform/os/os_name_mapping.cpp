#include "platform/os/os_name_mapping.h"

#include "platform/rtl/cp1252.h"
#include "platform/rtl/strings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace qv::os_detail {

namespace {

std::string Join(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  if (folder.back() == '/') return folder + part;
  return folder + "/" + part;
}

bool Exists(const std::string& osPath) {
  struct stat st {};
  return ::lstat(osPath.c_str(), &st) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::string> FindIgnoringCase(const std::string& osFolder, std::string_view part) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(osFolder.empty() ? "." : osFolder.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string osName = entry->d_name;
    const auto name = FromOSName(osName);
    if (name && SameNameIgnoringCase(*name, part) && (!best || osName < *best)) best = osName;
  }
  return best;
}

} // namespace

std::string ToOSName(std::string_view name) { return Cp1252ToUtf8(name); }

std::optional<String> FromOSName(std::string_view osName) { return TryUtf8ToCp1252(osName); }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AnsiLowerChar(a[i]) != AnsiLowerChar(b[i])) return false;
  }
  return true;
}

std::string ResolveOSPath(std::string_view name) {
  std::string path = !name.empty() && name.front() == '/' ? "/" : "";
  bool searching = true; // false once a part exists in no letter case: nothing below it can exist
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const std::string exact = Join(path, ToOSName(part));
    if (!searching || part == "." || part == ".." || Exists(exact)) {
      path = exact;
      continue;
    }
    const auto match = FindIgnoringCase(path, part);
    searching = match.has_value();
    path = match ? Join(path, *match) : exact;
  }
  return path;
}

std::string OSFolderOf(const std::string& osPath) {
  const auto slash = osPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return osPath.substr(0, slash);
}

} // namespace qv::os_detail
