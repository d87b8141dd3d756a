// A folder's entries as the file system names them, for the file dialogs: each entry keeps its OS name (UTF-8
// bytes) beside the Windows-1252 text shown for it, so that a name the code page cannot hold is still listed and
// opened by its real name. Paths here are OS paths, used exactly as given: no letter-case matching picks another
// file than the one named.
//
// Pure functions apart from the file-system reads; any thread may call. Nothing raises.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

struct OSFolderEntry {
  std::string osName;
  // The name in Windows-1252, '?' for each character the code page lacks.
  String displayName;
  bool folder = false;
  bool readOnly = false;
};

// The entries of the folder at the OS path, without "." and "..", folders first, each group in byte order of the
// OS names; empty when the folder cannot be read. A symbolic link counts as what it points to.
std::vector<OSFolderEntry> OSReadFolder(const std::string& osFolder);
bool OSPathIsFolder(const std::string& osPath);
bool OSPathIsFile(const std::string& osPath);
// The absolute OS path of the process's current folder.
std::string OSCurrentFolder();
// The OS path of `name` within `osFolder`, or `name` itself when it is absolute.
std::string OSJoinPath(const std::string& osFolder, std::string_view name);
// The folder above the OS path ("/" stays "/").
std::string OSParentFolder(const std::string& osPath);

} // namespace qv
