// Whole-file copies between raw file handles and named disk files, in chunks of 64 KB, over the layer's file calls
// (os_files.h): a handle's contents into a new file, a file's contents into a handle, a file appended to another.
//
// Each returns 0 when the whole copy was made, and -1 on any failure (a file that cannot be opened or created, a
// seek, read or write that fails, a write that takes fewer bytes than it was given) with the platform error of the
// failure recorded for `OSLastError` (ENOSPC for a short write). A failed copy leaves nothing that could pass for a
// whole one: `CopyDiskFile` deletes the file it created, `AppendDiskFile` cuts the destination back to its old
// length. The handles given stay the caller's and stay open; their file position moves. Any thread may call.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os/os_files.h"

namespace qv {

// Creates `destination` (replacing a file of that name) and copies `source` into it from its first byte.
std::int32_t CopyDiskFile(OSHandle source, std::string_view destination);
// Opens `source` for reading, exclusively, and writes it into `destination` from its first byte; bytes of the
// handle's file beyond the source's length stay as they were.
std::int32_t CopyFromDiskFile(OSHandle destination, std::string_view source);
// Opens `source` for reading (others may read) and appends it to `destination`, opened for reading and writing,
// exclusively, or created when missing.
std::int32_t AppendDiskFile(std::string_view source, std::string_view destination);

} // namespace qv
