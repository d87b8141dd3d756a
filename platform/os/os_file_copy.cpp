/*
 * Copies whole files through one loop, `CopyChunks`, which moves data between two open handles
 * from wherever they stand. The three public functions open and position the handles, run the
 * loop, and close what they opened through `CloseAfter`. Cleanup calls can record errors of their
 * own, so the error of the first failure is saved before them and put back afterwards.
 */
#include "platform/os/os_file_copy.h"

#include <cerrno>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"

namespace qv {

namespace {

constexpr std::int64_t kChunkSize = 65536;
constexpr std::uint8_t kReadExclusive = kOSAccessRead | kOSShareExclusive;
constexpr std::uint8_t kReadShared = kOSAccessRead | kOSShareRead;
constexpr std::uint8_t kReadWriteExclusive = kOSAccessReadWrite | kOSShareExclusive;

// Copies `from`, from its position to its end, to `to` at its position: until a read brings less than a chunk.
bool CopyChunks(OSHandle from, OSHandle to) {
  std::vector<std::byte> buffer(kChunkSize);
  for (;;) {
    const std::int64_t read = OSFileRead(from, buffer);
    if (read < 0) return false;
    const std::span<const std::byte> chunk(buffer.data(), static_cast<std::size_t>(read));
    const std::int64_t written = OSFileWrite(to, chunk);
    if (written < 0) return false;
    if (written != read) {
      OSSetLastError(ENOSPC);
      return false;
    }
    // `OSFileRead` fills the buffer unless the file ends, so a short read marks the end. A file of
    // exactly 65536 bytes takes a second round that moves 0 bytes.
    if (read < kChunkSize) return true;
  }
}

// Closes `handle` keeping the error already recorded; answers `succeeded` and whether the close succeeded.
bool CloseAfter(OSHandle handle, bool succeeded) {
  const int error = OSLastError();
  const bool closed = OSFileClose(handle);
  // After a successful copy the close's own error stays, as it is then the failure to report.
  if (!succeeded) OSSetLastError(error);
  return succeeded && closed;
}

} // namespace

std::int32_t CopyDiskFile(OSHandle source, std::string_view destination) {
  const OSHandle target = OSFileCreate(destination, false);
  if (target == kInvalidOSHandle) return -1;
  const bool copied = OSFileSeek(source, OSSeekOrigin::Begin, 0) == 0 && CopyChunks(source, target);
  if (CloseAfter(target, copied)) return 0;
  const int error = OSLastError();
  OSFileDelete(destination);
  OSSetLastError(error);
  return -1;
}

std::int32_t CopyFromDiskFile(OSHandle destination, std::string_view source) {
  const OSHandle from = OSFileOpen(source, kReadExclusive, false);
  if (from == kInvalidOSHandle) return -1;
  const bool copied = OSFileSeek(destination, OSSeekOrigin::Begin, 0) == 0 && CopyChunks(from, destination);
  return CloseAfter(from, copied) ? 0 : -1;
}

std::int32_t AppendDiskFile(std::string_view source, std::string_view destination) {
  const OSHandle from = OSFileOpen(source, kReadShared, false);
  if (from == kInvalidOSHandle) return -1;
  // Appending a file to itself fails here: the lock held through `from` refuses the exclusive
  // open.
  const OSHandle to =
      OSFileExists(destination) ? OSFileOpen(destination, kReadWriteExclusive, false) : OSFileCreate(destination, false);
  if (to == kInvalidOSHandle) {
    CloseAfter(from, false);
    return -1;
  }
  // Gives the length to return to on failure and also places `to` for appending.
  const std::int64_t oldLength = OSFileSeek(to, OSSeekOrigin::End, 0);
  bool copied = oldLength >= 0 && CopyChunks(from, to);
  if (!copied && oldLength >= 0) {
    // What was appended before the failure goes again.
    const int error = OSLastError();
    // `OSSetEndOfFile` cuts at the current position, so it runs only once the seek has landed on
    // the old length.
    if (OSFileSeek(to, OSSeekOrigin::Begin, oldLength) == oldLength) OSSetEndOfFile(to);
    OSSetLastError(error);
  }
  copied = CloseAfter(from, copied);
  return CloseAfter(to, copied) ? 0 : -1;
}

} // namespace qv
