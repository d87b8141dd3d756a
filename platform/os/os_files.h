// Open files of the engine's OS layer: open, create, close, seek, read, write, truncate, flush and byte-range locks
// on raw file handles, and the flush of a folder's names.
//
// Names are Windows-1252 text; an existing file is found also when its name differs only in letter case. A handle
// is owned by the caller from a successful open or create until `OSFileClose`. Any thread may call; callers serialise
// the use of one handle (all its users share one file position). No function raises: failures come back as the
// result the function names, with the platform error recorded for `OSLastError` / `OSLastNativeError`.
//
// Share modes: every handle holds a whole-file `flock` for its life, exclusive for the sharing values 0 and 1 and
// shared for 2 to 4, taken without waiting; a refusal is the error kShareRefusalError (engine 11013). So an
// exclusive open fails while any other handle, in any process, has the file open, and any open fails while another
// handle has it exclusively. A file without write permission bits is read-only for every user, root included.
//
// Byte-range locks: a lock fails when its range shares a byte with a lock held through any handle of the file, in
// this process (an in-process table of ranges per file, keyed by device and inode) or another (open-file-description
// write locks). A read-only handle takes its locks through a read-write descriptor of its own when this user may
// write the file, so they stay exclusive; only on a file this user cannot write (no permission, no write bits, a
// read-only file system) are they read locks, which other processes' such locks share. Ranges may lie beyond the end
// of the file. An unlock names exactly the
// offset and length of an earlier lock through the same handle. A handle's locks go when it is closed, never when
// some other descriptor of the file is closed; a process's locks go when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

// A file handle; kInvalidOSHandle after a failed open or create.
using OSHandle = std::int32_t;
inline constexpr OSHandle kInvalidOSHandle = -1;

// Open mode byte: bits 0-1 access, bits 4-7 sharing.
inline constexpr std::uint8_t kOSAccessRead = 0x00;
inline constexpr std::uint8_t kOSAccessWrite = 0x01;
inline constexpr std::uint8_t kOSAccessReadWrite = 0x02;
inline constexpr std::uint8_t kOSShareExclusive = 0x10;
inline constexpr std::uint8_t kOSShareRead = 0x20;
inline constexpr std::uint8_t kOSShareWrite = 0x30;
inline constexpr std::uint8_t kOSShareReadWrite = 0x40;

enum class OSSeekOrigin { Begin = 0, Current = 1, End = 2 };

// Opens an existing plain file with the access and sharing of `mode`. With `temporary` the file is deleted when the
// last handle of this process on it closes. Access 3 or sharing above 4 is refused (EINVAL). A name that is not a
// plain file (a folder, a FIFO, a device) is refused at once, never waited on, as access denied (engine 11013).
OSHandle OSFileOpen(std::string_view name, std::uint8_t mode, bool temporary);
// Creates the file for reading and writing, exclusively, emptying an existing one (found ignoring case) once no
// other handle has it open. `temporary` is a caching hint with no effect here: the file stays after closing.
OSHandle OSFileCreate(std::string_view name, bool temporary);
bool OSFileClose(OSHandle handle);

// The new position, or -1.
std::int64_t OSFileSeek(OSHandle handle, OSSeekOrigin origin, std::int64_t offset);
// Reads or writes at the file position; the bytes transferred (fewer than asked at the end of the file is no
// failure), or -1.
std::int64_t OSFileRead(OSHandle handle, std::span<std::byte> buffer);
std::int64_t OSFileWrite(OSHandle handle, std::span<const std::byte> buffer);
// Reads or writes at `offset`, leaving the file position where it is (one system call each, repeated only for a
// partial transfer); the bytes transferred as above, or -1.
std::int64_t OSFileReadAt(OSHandle handle, std::int64_t offset, std::span<std::byte> buffer);
std::int64_t OSFileWriteAt(OSHandle handle, std::int64_t offset, std::span<const std::byte> buffer);
// Writes `parts` one after the other from `offset`, as OSFileWriteAt writes one buffer: one system call for up to
// kOSGatherParts parts (more only for a partial transfer or more parts); the bytes written, or -1.
inline constexpr std::size_t kOSGatherParts = 1024;
std::int64_t OSFileWriteAtGathered(OSHandle handle, std::int64_t offset,
                                   std::span<const std::span<const std::byte>> parts);
// The size of the open file, or -1.
std::int64_t OSFileSize(OSHandle handle);
// The size of the open file, or -1 when that failed or when no name leads to the file any more (it was deleted,
// here or by another process, while open). One system call.
std::int64_t OSFileLinkedSize(OSHandle handle);
// Truncates or extends the file to the current position.
bool OSSetEndOfFile(OSHandle handle);
// Puts the file's bytes and its size on the disk (fdatasync: the times of the file may follow later). Not its name:
// see OSFolderFlush.
bool OSFileFlush(OSHandle handle);
// Puts the names of the folder that holds the file `name` on the disk (fsync of the folder): a file made, renamed
// or removed there keeps its name across a power cut only after this, on file systems that do not commit a new name
// with the file's own flush. `name` need not exist any more. A file system that cannot sync a folder (EINVAL) counts
// as done.
bool OSFolderFlush(std::string_view name);

// Exclusive byte-range lock of `length` bytes from `offset`, without waiting. A negative offset, a length below 1
// or a range past the largest 64-bit offset is refused (EINVAL).
bool OSFileLock(OSHandle handle, std::int64_t offset, std::int64_t length);
bool OSFileUnlock(OSHandle handle, std::int64_t offset, std::int64_t length);

} // namespace qv
