/*
 * Answers questions about files by name, and deletes, renames and lists them. Existing names go
 * through the name mapping first, so that letter case does not matter, and then to a platform call
 * whose errno `Fail` records. Names to be created take another path, `ResolveNewName`, which keeps
 * the spelling of the last part. Wildcard listing and wildcard size share `MatchingFiles`, which
 * filters a folder with `MatchesMask`; the time functions both start from the local time of the
 * last write.
 */
#include "platform/os/os_file_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "platform/os/os_errors.h"
#include "platform/os/os_fd.h"
#include "platform/os/os_name_mapping.h"

namespace qv {

namespace {

using os_detail::Fail;
using os_detail::UniqueFd;

// The folder (resolved ignoring case) and the last part (as given) of a name that is to be created.
std::string ResolveNewName(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return os_detail::ToOSName(name);
  // With an existing folder "data", the name "DATA/New.txt" becomes "data/New.txt". A slash at
  // position 0 means the root, which would otherwise be cut to an empty folder name.
  std::string folder = slash == 0 ? "/" : os_detail::ResolveOSPath(name.substr(0, slash));
  if (folder.back() != '/') folder += '/';
  return folder + os_detail::ToOSName(name.substr(slash + 1));
}

// Copies a plain file to a new name on another file system, keeping its permissions and times, then deletes it.
bool MoveAcrossFileSystems(const std::string& from, const std::string& to, const struct stat& st) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return Fail(errno, false);
  // O_EXCL makes the open fail when the new name exists, so nothing is replaced and `abandon` only
  // removes a file created here.
  UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!target) return Fail(errno, false);
  // Takes the error as an argument, so errno is read before unlink can change it.
  const auto abandon = [&](int error) {
    ::unlink(to.c_str());
    return Fail(error, false);
  };
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return abandon(errno);
      done += w;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the last write, which would move them again. fsync comes before the
  // source is deleted, so that the data has been flushed while the old file still exists.
  if (::futimens(target.get(), times) != 0 || ::fsync(target.get()) != 0) return abandon(errno);
  // When the old file cannot be deleted the copy goes, so the move does not end with two files.
  if (::unlink(from.c_str()) != 0) return abandon(errno);
  return true;
}

bool StatName(std::string_view name, struct stat& st) {
  const std::string path = os_detail::ResolveOSPath(name);
  if (::stat(path.c_str(), &st) != 0) return Fail(errno, false);
  return true;
}

bool LocalTimeOf(const struct stat& st, struct tm& local) { return ::localtime_r(&st.st_mtim.tv_sec, &local); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, era
  // 4, year 369 of the era, day 306 of the year: 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Matches from left to right and remembers only the latest "*". On a mismatch that star takes one
// more character and matching resumes behind it. For "aab" and "*ab", the star first takes
// nothing, "b" fails against the second "a", and the retry from there matches.
bool Glob(std::string_view name, std::string_view pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || os_detail::SameNameIgnoringCase(pattern.substr(p, 1), name.substr(n, 1)))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so the pattern matches only if nothing but stars was left of it.
  return p == pattern.size();
}


struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the plain files of the mask's folder that match its pattern, in byte order, with the OS path of
// each.
std::vector<std::pair<String, std::string>> MatchingFiles(std::string_view mask) {
  const auto slash = mask.rfind('/');
  const std::string_view pattern = slash == std::string_view::npos ? mask : mask.substr(slash + 1);
  std::string folder = ".";
  if (slash == 0) folder = "/";
  else if (slash != std::string_view::npos) folder = os_detail::ResolveOSPath(mask.substr(0, slash));
  std::vector<std::pair<String, std::string>> files;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return Fail(errno, files);
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto name = os_detail::FromOSName(entry->d_name);
    // Entries whose names cannot be converted by `FromOSName` are left out of the listing.
    if (!name || !MatchesMask(*name, pattern)) continue;
    std::string path = folder + (folder.back() == '/' ? "" : "/") + entry->d_name;
    struct stat st {};
    // stat follows links, so a link to a plain file is listed. An entry that vanished since
    // readdir is skipped without an error.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.emplace_back(*name, std::move(path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view pattern) {
  if (Glob(name, pattern)) return true;
  // "README" fails against "*.*" for want of a dot, then matches the "*" that is left without the
  // ending.
  return pattern.size() >= 2 && pattern.ends_with(".*") && Glob(name, pattern.substr(0, pattern.size() - 2));
}

bool OSFileDelete(std::string_view name) {
  const std::string path = os_detail::ResolveOSPath(name);
  if (::unlink(path.c_str()) != 0) return Fail(errno, false);
  return true;
}

bool OSFileRename(std::string_view oldName, std::string_view newName) {
  const std::string from = os_detail::ResolveOSPath(oldName);
  struct stat source {};
  // lstat looks at a link itself, not at its target, because the rename moves the link.
  if (::lstat(from.c_str(), &source) != 0) return Fail(errno, false);
  const std::string existing = os_detail::ResolveOSPath(newName);
  struct stat target {};
  if (::lstat(existing.c_str(), &target) == 0) {
    // For a change of letter case only, as from "a.txt" to "A.TXT", the new name can resolve to
    // the source itself. Comparing device and inode lets that through and refuses a different
    // file.
    if (target.st_dev != source.st_dev || target.st_ino != source.st_ino) return Fail(EEXIST, false);
  }
  const std::string to = ResolveNewName(newName);
  if (to == from) return true;
  // The look above cannot see a file created after it; RENAME_NOREPLACE makes the kernel refuse
  // that one too.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int error = errno;
  if (error == EXDEV) {
    // Only plain files are copied across file systems; a folder or a link fails with EXDEV.
    if (!S_ISREG(source.st_mode)) return Fail(EXDEV, false);
    return MoveAcrossFileSystems(from, to, source);
  }
  if (error != EINVAL && error != ENOSYS) return Fail(error, false);
  // The file system cannot rename without replacing: link the new name (which fails when it exists), then unlink.
  if (::link(from.c_str(), to.c_str()) != 0) return Fail(errno, false);
  // Until this succeeds the file has both names. If it fails, the new one is taken back and the
  // old one stays.
  if (::unlink(from.c_str()) != 0) {
    const int unlinkError = errno;
    ::unlink(to.c_str());
    return Fail(unlinkError, false);
  }
  return true;
}

std::int32_t OSFileAttr(std::string_view name) {
  struct stat st {};
  if (!StatName(name, st)) return -1;
  std::int32_t attributes = 0;
  if ((st.st_mode & 0222) == 0) attributes |= kOSAttrReadOnly;
  if (S_ISDIR(st.st_mode)) attributes |= kOSAttrDirectory;
  return attributes;
}

std::int32_t OSFileAge(std::string_view name) {
  struct stat st {};
  if (!StatName(name, st) || S_ISDIR(st.st_mode)) return -1;
  struct tm local {};
  if (!LocalTimeOf(st, local)) return -1;
  const int year = local.tm_year + 1900;
  // The year has seven bits, 0 to 127, hence 1980 to 2107. From 2044 on the top bit is set and the
  // result is negative, so callers must compare with -1 exactly; no real date packs to -1, as its
  // month would be 15.
  if (year < 1980 || year > 2107) return -1;
  // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639, and 14:30:20 gives 14 << 11 | 30 << 5 | 10 =
  // 29642.
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<std::int32_t>(date << 16 | time);
}

bool OSFileExists(std::string_view name) {
  // A name that exists in no letter case needs no second look.
  const auto found = os_detail::FindOSPath(name);
  if (found.error != 0) return Fail(found.error, false);
  if (!found.exists) return Fail(ENOENT, false);
  struct stat st {};
  // ENOTDIR means that a part of the path above the name is no folder, so the file is surely
  // absent and counts as ENOENT.
  if (::stat(found.path.c_str(), &st) != 0) return Fail(errno == ENOTDIR ? ENOENT : errno, false);
  return S_ISDIR(st.st_mode) ? Fail(ENOENT, false) : true;
}

std::int64_t OSSizeOfFile(std::string_view name) {
  struct stat st {};
  if (name.find_first_of("*?") != std::string_view::npos) {
    const auto files = MatchingFiles(name);
    // The files are sorted, so the first match is the lowest name in byte order, not the first
    // that readdir gave.
    if (files.empty() || ::stat(files.front().second.c_str(), &st) != 0) return 0;
    return st.st_size;
  }
  return StatName(name, st) ? st.st_size : 0;
}

TDateTime OSTimeStampOfFile(std::string_view name) {
  struct stat st {};
  struct tm local {};
  if (!StatName(name, st) || !LocalTimeOf(st, local)) return 0;
  // The whole part counts days from 1899-12-30 and the fraction is the time of day, to the
  // millisecond: 1970-01-01 06:00 local time gives 25569.25.
  const std::int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday)) -
                            DaysFromCivil(1899, 12, 30);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(st.st_mtim.tv_nsec / 1000000) / 1000.0;
  return static_cast<double>(days) + seconds / 86400.0;
}

void OSListFiles(std::vector<String>& list, std::string_view mask, bool withExtension) {
  list.clear();
  for (auto& [name, path] : MatchingFiles(mask)) {
    if (!withExtension) {
      // Only the last extension goes: "a.tar.gz" becomes "a.tar". "a.bak" and "a.txt" both become
      // "a", so the list can hold a name twice.
      const auto dot = name.rfind('.');
      if (dot != String::npos) name.erase(dot);
    }
    list.push_back(std::move(name));
  }
}

std::int64_t OSGetMaxFileSize(std::string_view path) {
  std::string osPath = os_detail::ResolveOSPath(path.empty() ? std::string_view(".") : path);
  struct statfs fs {};
  while (::statfs(osPath.c_str(), &fs) != 0) {
    const int error = errno;
    const std::string parent = os_detail::OSFolderOf(osPath);
    // Only a missing path climbs to its parent. Any other error, or a path that is its own parent,
    // ends the loop with the lower limit.
    if (error != ENOENT || parent == osPath) return Fail(error, std::int64_t{0xFFFFFFFF});
    osPath = parent;
  }
  if (fs.f_type == MSDOS_SUPER_MAGIC) return 0xFFFFFFFF;
  return std::numeric_limits<std::int64_t>::max();
}

} // namespace qv
