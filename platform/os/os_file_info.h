// Files by name in the engine's OS layer: delete, rename, attributes, age, existence, size, time stamp, listing,
// the largest file size of a file system, and the stamp that tells whether a folder's entries changed.
//
// Names are Windows-1252 text; an existing file or folder is found also when its name differs only in letter case.
// Any thread may call. No function raises: failures come back as the result the function names, with the platform
// error recorded for `OSLastError` / `OSLastNativeError` where a platform call failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/string_type.h"

namespace qv {

// Attribute bits of OSFileAttr.
inline constexpr std::int32_t kOSAttrReadOnly = 0x01;
inline constexpr std::int32_t kOSAttrDirectory = 0x10;

bool OSFileDelete(std::string_view name);
// Renames or moves a file. Never replaces an existing file (one whose name differs only in letter case counts,
// unless it is the file being renamed); a move to another file system copies the file and deletes the old one.
bool OSFileRename(std::string_view oldName, std::string_view newName);

// The attribute bits, or -1 when they cannot be read. Read-only means no write permission bit at all.
std::int32_t OSFileAttr(std::string_view name);
// The local date and time of the last write as a packed date-time (date in the high word: years since 1980 << 9 |
// month << 5 | day; time in the low word: hour << 11 | minute << 5 | seconds / 2), or -1 when the name is no file
// or its date lies outside 1980 to 2107.
std::int32_t OSFileAge(std::string_view name);
// Whether the name is a file (not a folder), whatever its date. False records ENOENT when no file has the name (or
// a folder has it), and another error when the look failed and could not tell (a loop of links, a folder that may
// not be searched, an I/O error): a caller that must not take a file it cannot see for an absent one checks it.
bool OSFileExists(std::string_view name);
// The size of the first file that matches the name (wildcards as in OSListFiles), or 0.
std::int64_t OSSizeOfFile(std::string_view name);

// A folder's or file's identity, size and change times. Every change of a folder's entries (a file created, removed
// or renamed in it, by any process) and every write of a file moves its times, unless the change falls into the same
// tick of the file system's clock as the times already held: so a stamp is only taken when those times lay further
// back than the file system's granularity when the stamp was taken (by the process clock), and while the folder or
// file keeps it, its entries or bytes are those it had then.
struct TOSStamp {
  std::string OSPath;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t Modified[2] = {0, 0};
  std::int64_t Changed[2] = {0, 0};
};
// The stamp of the folder (names resolved ignoring case); none when the folder is missing, changed too recently, or
// lies on a file system whose times do not follow every change (network, user-space).
std::optional<TOSStamp> OSSettledFolderStamp(std::string_view folder);
// The same of a plain file.
std::optional<TOSStamp> OSSettledFileStamp(std::string_view file);
// Whether the folder or file still has the stamp: one look at it, no read of it.
bool OSKeepsStamp(const TOSStamp& stamp);
// The local date and time of the last write, or 0.
TDateTime OSTimeStampOfFile(std::string_view name);
// Replaces the list's contents by the names of the plain files that match `mask` (a folder, "/", then a pattern in
// which "*" stands for any run of characters and "?" for one, letter case ignored, a closing ".*" also matching
// names without an extension), in byte order, with or without their extensions.
void OSListFiles(std::vector<String>& list, std::string_view mask, bool withExtension);
// Whether the name matches the pattern of such a mask ("*", "?", letter case ignored, a closing ".*" also
// matching a name without an extension).
bool MatchesMask(std::string_view name, std::string_view pattern);
// The largest size a file may reach in the file system holding `path` (or its nearest existing folder):
// 0xFFFFFFFF on FAT or when the file system cannot be read, else 2^63 - 1.
std::int64_t OSGetMaxFileSize(std::string_view path);

} // namespace qv
