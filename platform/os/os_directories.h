// Folders by name: whether one exists, and creating one together with every missing folder above it.
//
// Names are Windows-1252 text; an existing folder is found also when its name differs only in letter case. Any
// thread may call. Nothing raises: failures come back as false, with the platform error recorded for
// `OSLastError`.
#pragma once

#include <string_view>

namespace qv {

bool OSDirectoryExists(std::string_view name);
// Creates the folder and its missing parents (mode 0777 before the umask); answers whether the folder exists
// afterwards. An empty name answers false.
bool OSForceDirectories(std::string_view name);

} // namespace qv
