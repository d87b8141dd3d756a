#include "platform/os/os_name_mapping.h"

#include "platform/os/os_file_info.h"

#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/strings.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qv::os_detail {

namespace {

std::string Join(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  if (folder.back() == '/') return folder + part;
  return folder + "/" + part;
}

// Whether a failed look at a name means that nothing has that name (rather than that the look itself failed).
bool MeansAbsent(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// Whether an entry has that name; when the look fails for another reason than its absence (a loop of links, a
// folder that may not be searched, an I/O error), false with the errno in `*error`.
bool Exists(const std::string& osPath, int* error = nullptr) {
  struct stat st {};
  if (::lstat(osPath.c_str(), &st) == 0) return true;
  if (error && !MeansAbsent(errno)) *error = errno;
  return false;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The key under which a name is looked up ignoring case: its Windows-1252 letters in lower case.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = AnsiLowerChar(c);
  return folded;
}

// A folder read once: for each folded name the first of its entries (in byte order) that carries it. It stands for
// the folder while the folder's identity and change times are those stated before the read. A change of the
// folder's entries (a file created, deleted or renamed, by any process) moves its modification time, unless it
// falls into the same tick of the file system's clock as the time stated: so a listing is kept only when that time
// lay further back than the file system's granularity when the read began.
struct FolderListing {
  std::string osFolder;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified {};
  timespec changed {};
  std::unordered_map<std::string, std::string> byFolded;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Describes(const FolderListing& listing, const struct stat& st) {
  return listing.device == st.st_dev && listing.inode == st.st_ino && SameTime(listing.modified, st.st_mtim) &&
         SameTime(listing.changed, st.st_ctim);
}

// How far back a folder's or file's last change must lie before a listing or stamp of it is kept, in days; none for
// file systems whose times do not reliably follow every change (network and user-space file systems keep them on
// another machine or not at all).
std::optional<double> KeepMargin(const std::string& osPath) {
  constexpr double kMsPerDay = 86'400'000.0;
  struct statfs fs {};
  if (::statfs(osPath.c_str(), &fs) != 0) return std::nullopt;
  switch (static_cast<unsigned long>(fs.f_type)) {
  case EXT4_SUPER_MAGIC: // also ext2 and ext3
  case TMPFS_MAGIC:
  case XFS_SUPER_MAGIC:
  case BTRFS_SUPER_MAGIC:
  case OVERLAYFS_SUPER_MAGIC:
    return 100 / kMsPerDay; // times come from the kernel's coarse clock, a few milliseconds behind
  case MSDOS_SUPER_MAGIC:
    return 4000 / kMsPerDay; // two-second times
  default:
    return std::nullopt;
  }
}

// A file system time as the process clock states local time.
TDateTime LocalTime(const timespec& t) {
  constexpr double kUnixEpochDays = 25569.0;
  struct tm local {};
  const time_t seconds = t.tv_sec;
  if (!::localtime_r(&seconds, &local)) return 0;
  const double localSeconds = static_cast<double>(seconds) + static_cast<double>(local.tm_gmtoff);
  return kUnixEpochDays + (localSeconds + static_cast<double>(t.tv_nsec) / 1e9) / 86'400.0;
}

constexpr std::size_t kListingsKept = 8;
constexpr std::size_t kEntriesKept = 16384; // a larger folder is read at each look-up

std::mutex listingsMutex;
std::list<FolderListing> listings; // most recently used first

std::optional<std::string> LookUp(const FolderListing& listing, std::string_view part) {
  const auto found = listing.byFolded.find(Folded(part));
  if (found == listing.byFolded.end()) return std::nullopt;
  return found->second;
}

// The entry of the folder whose name matches `part` ignoring case; `folderFound` tells whether the folder exists.
std::optional<std::string> FindIgnoringCase(const std::string& osFolder, std::string_view part,
                                            bool* folderFound = nullptr) {
  const std::string folder = osFolder.empty() ? "." : osFolder;
  const TDateTime began = GetClock().Now();
  struct stat st {};
  const bool found = ::stat(folder.c_str(), &st) == 0;
  if (folderFound) *folderFound = found;
  if (!found) return std::nullopt;
  {
    const std::lock_guard lock(listingsMutex);
    for (auto it = listings.begin(); it != listings.end(); ++it) {
      if (it->osFolder != folder) continue;
      if (!Describes(*it, st)) {
        listings.erase(it);
        break;
      }
      listings.splice(listings.begin(), listings, it);
      return LookUp(listings.front(), part);
    }
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  FolderListing listing{folder, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string osName = entry->d_name;
    const auto name = FromOSName(osName);
    if (!name) continue;
    auto [it, added] = listing.byFolded.try_emplace(Folded(*name), osName);
    if (!added && osName < it->second) it->second = osName;
  }
  auto result = LookUp(listing, part);
  const auto margin = KeepMargin(folder);
  const TDateTime latest = std::max(LocalTime(st.st_mtim), LocalTime(st.st_ctim));
  if (margin && latest + *margin < began && listing.byFolded.size() <= kEntriesKept) {
    const std::lock_guard lock(listingsMutex);
    std::erase_if(listings, [&](const FolderListing& kept) { return kept.osFolder == folder; });
    listings.push_front(std::move(listing));
    if (listings.size() > kListingsKept) listings.pop_back();
  }
  return result;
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

namespace {

TOSPath ResolvePartByPart(std::string_view name) {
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
    int error = 0;
    if (!searching || part == "." || part == ".." || Exists(exact, &error)) {
      path = exact;
      continue;
    }
    if (error != 0) return {exact, false, error};
    const auto match = FindIgnoringCase(path, part);
    searching = match.has_value();
    path = match ? Join(path, *match) : exact;
  }
  return {path, searching};
}

} // namespace

TOSPath FindOSPath(std::string_view name) {
  // Most names are given in the letter case they exist in, or lie in a folder that is: one look each.
  std::string folder = !name.empty() && name.front() == '/' ? "/" : "";
  std::string_view last;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (!last.empty()) folder = Join(folder, ToOSName(last));
    last = part;
  }
  std::string exact = last.empty() ? folder : Join(folder, ToOSName(last));
  int error = 0;
  if (last.empty()) {
    const bool exists = !exact.empty() && Exists(exact, &error);
    return {exact, exists, error};
  }
  if (Exists(exact, &error)) return {std::move(exact), true};
  if (error != 0) return {std::move(exact), false, error};
  if (last == "." || last == "..") return ResolvePartByPart(name);
  bool folderFound = false;
  const auto match = FindIgnoringCase(folder, last, &folderFound);
  if (!folderFound) return ResolvePartByPart(name);
  if (!match) return {std::move(exact), false};
  return {Join(folder, *match), true};
}

std::string ResolveOSPath(std::string_view name) { return FindOSPath(name).path; }

namespace {

void PutTime(const timespec& t, std::int64_t (&out)[2]) {
  out[0] = static_cast<std::int64_t>(t.tv_sec);
  out[1] = static_cast<std::int64_t>(t.tv_nsec);
}

bool SameStamp(const TOSStamp& stamp, const struct stat& st) {
  std::int64_t modified[2], changed[2];
  PutTime(st.st_mtim, modified);
  PutTime(st.st_ctim, changed);
  return stamp.Device == static_cast<std::uint64_t>(st.st_dev) && stamp.Inode == static_cast<std::uint64_t>(st.st_ino) &&
         stamp.Size == static_cast<std::int64_t>(st.st_size) && std::equal(modified, modified + 2, stamp.Modified) &&
         std::equal(changed, changed + 2, stamp.Changed);
}

// The rule of the kept listings above, for a folder or a plain file: its times must lie further back than its file
// system's margin.
std::optional<TOSStamp> SettledStamp(std::string_view name, bool folder) {
  const TOSPath found = FindOSPath(name);
  if (!found.exists) return std::nullopt;
  const TDateTime began = GetClock().Now();
  struct stat st {};
  if (::stat(found.path.c_str(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    return std::nullopt;
  }
  const auto margin = KeepMargin(found.path);
  const TDateTime latest = std::max(LocalTime(st.st_mtim), LocalTime(st.st_ctim));
  if (!margin || latest + *margin >= began) return std::nullopt;
  TOSStamp stamp;
  stamp.OSPath = found.path;
  stamp.Device = static_cast<std::uint64_t>(st.st_dev);
  stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  PutTime(st.st_mtim, stamp.Modified);
  PutTime(st.st_ctim, stamp.Changed);
  return stamp;
}

} // namespace

} // namespace qv::os_detail

namespace qv {

std::optional<TOSStamp> OSSettledFolderStamp(std::string_view folder) { return os_detail::SettledStamp(folder, true); }

std::optional<TOSStamp> OSSettledFileStamp(std::string_view file) { return os_detail::SettledStamp(file, false); }

bool OSKeepsStamp(const TOSStamp& stamp) {
  struct stat st {};
  return ::stat(stamp.OSPath.c_str(), &st) == 0 && os_detail::SameStamp(stamp, st);
}

} // namespace qv

namespace qv::os_detail {

std::string OSFolderOf(const std::string& osPath) {
  const auto slash = osPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return osPath.substr(0, slash);
}

} // namespace qv::os_detail
