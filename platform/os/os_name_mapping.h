// Internal to platform/os: how the layer's Windows-1252 names meet the file system's UTF-8 names.
//
// `ToOSName` is the one place where a name handed to the layer becomes the bytes given to the OS; `FromOSName` is the
// way back for names the OS reports. `ResolveOSPath` finds an existing file or folder whose name differs from the
// given one only in letter case (Windows-1252 rules): each part of the path is taken exactly when it exists, else the
// first entry of its folder (in byte order) that matches it ignoring case, else as given. Pure functions apart from
// the directory reads; any thread may call. A folder read for such a match is kept (a few folders at a time) and
// read again only when its modification time moves, so a name that exists in no letter case costs a `stat` of its
// folder instead of a read of it; a folder changed within the file system's time granularity is not kept, and
// neither is one on a file system whose folder times do not follow every change (network, user-space).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv::os_detail {

std::string ToOSName(std::string_view name);
// The Windows-1252 text of an OS name; empty when the name has bytes that are not UTF-8 or characters that
// Windows-1252 cannot hold.
std::optional<String> FromOSName(std::string_view osName);

bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The OS path (UTF-8) for `name`, with its existing parts matched ignoring case.
std::string ResolveOSPath(std::string_view name);

// The same, and whether the path names an existing entry (a file, a folder or a link, followed or not). `error` is
// the errno of a look that could not tell (a loop of links, a folder that may not be searched, an I/O error): then
// `exists` is false and means nothing; 0 when the answer holds.
struct TOSPath {
  std::string path;
  bool exists = false;
  int error = 0;
};
TOSPath FindOSPath(std::string_view name);

// The folder part of an OS path ("." when it has none).
std::string OSFolderOf(const std::string& osPath);

} // namespace qv::os_detail
