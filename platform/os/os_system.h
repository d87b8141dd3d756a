// The engine's view of the process and the machine: current, temporary and program folders, computer and user
// names, unique temporary file names, a message to the user, and the version the engine tests.
//
// Texts are Windows-1252; a folder or name that the code page cannot hold reads as empty. Any thread may call.
// The temporary folder is created once per process, on first use, and removed at exit with whatever is left in it;
// the folders of processes that died without that clean-up go when the next one is made (process_temp_folder.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

String OSGetCurrentDirectory();
// The process's private folder for temporary files, with a trailing "/": a new folder only the user may enter
// (mode 0700) under $TMPDIR, or /tmp when that is unset. Empty when it cannot be created.
String OSGetTempDirectory();
// The full path of the running program.
String OSGetModuleFileName();
// The host name up to its first dot, at most 15 characters.
String OSGetComputerName();
// The name of the effective user, at most 255 characters.
String OSGetUserName();

// Creates a new empty file in `dir` and sets `name` to it: dir (with a "/" added when missing) + process id + "_" +
// thread id + "_" + counter + ext, for the first counter from 0 whose name nothing on disk uses, a symbolic link
// included (the file is created exclusively and links are not followed). Returns false, with the platform error
// recorded, when the folder cannot take the file.
bool OSTempFileName(std::string_view dir, std::string_view ext, String& name);

// Shows an information message to the user: through the installed handler (the forms layer installs its message
// box while the application object lives), otherwise the caption and the text on the terminal.
void OSMessage(std::string_view text, std::string_view caption);
using OSMessageHandler = std::function<void(std::string_view text, std::string_view caption)>;
// Installs the handler (null: the terminal) and answers the previous one.
OSMessageHandler SetOSMessageHandler(OSMessageHandler handler);

// The version the engine tests, in ten-thousandths (fixed point with four decimals): always 5.1, and the platform
// identifier: always 2. Together they keep the support library's case-mapping copy flag (version 4.0 on platform 1)
// off.
std::int64_t OSGetVersion();
std::int32_t OSGetPlatform();

} // namespace qv
