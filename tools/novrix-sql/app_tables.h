// The application's three tables (the call log qvlog, the phone book's qvnames and qvnumbers) created empty through
// the cursor API with their fields, required flags, defaults, character case, indexes and key compression: the
// fixture of the SQL tests and the driver's --app-tables.
//
// Creates only what is missing; the directory (a folder or "Memory") stays its caller's. The session's thread.
#pragma once

#include <string_view>

#include "engine/core/data_directory.h"

namespace novrix {

// Creates those of qvlog, qvnames and qvnumbers that the directory lacks.
void CreateAppTables(TDataDirectory& directory);

// Whether the directory is the in-memory directory "Memory".
bool IsMemoryDirectoryName(std::string_view name);

} // namespace novrix
