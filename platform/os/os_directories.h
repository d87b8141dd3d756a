// Folders by name: whether one exists, its canonical name, and creating one together with every missing folder
// above it.
//
// Names are Windows-1252 text; an existing folder is found also when its name differs only in letter case. Any
// thread may call. Nothing raises: failures come back as false, with the platform error recorded for
// `OSLastError`.
#pragma once

#include <optional>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

bool OSDirectoryExists(std::string_view name);
// Creates the folder and its missing parents (mode 0777 before the umask); answers whether the folder exists
// afterwards. An empty name answers false.
bool OSForceDirectories(std::string_view name);
// The one name of an existing folder however it is spelled: its parts matched ignoring case as every lookup does,
// then ".", ".." and symbolic links resolved, as an absolute path without a trailing "/" ("/" for the root).
// Nothing when no such folder exists or its name is not Windows-1252 text.
std::optional<String> OSCanonicalDirectory(std::string_view name);

} // namespace qv
