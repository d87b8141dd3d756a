/*
 * Implements a stream base class and its memory and file forms. The base builds sizing,
 * exact-length transfers and copying on the virtual Read, Write and Seek, so both forms share
 * them. Read and Write report a shortfall by returning a smaller count, and ReadBuffer and
 * WriteBuffer turn that into an exception. The memory stream loads and saves files by opening a
 * temporary file stream, whose destructor closes the descriptor.
 */
#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Largest buffer CopyFrom allocates, in bytes: copying 100000 bytes takes one pass of 61440 and
// one of 38560.
constexpr std::int64_t kCopyChunk = 0xF000;

// File names are ANSI text; the OS takes UTF-8.
std::string OsFileName(const String& fileName) { return Cp1252ToUtf8(fileName); }

String SystemReason(int error) { return std::strerror(error); }

constexpr const char* kExpandError = "Out of memory while expanding memory stream";

// The bytes of physical memory; the largest value when the system does not tell.
std::int64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  // Dividing the limit by the page size tests for overflow without computing the product.
  if (pages <= 0 || pageSize <= 0 || pages > std::numeric_limits<std::int64_t>::max() / pageSize)
    return std::numeric_limits<std::int64_t>::max();
  return std::int64_t{pages} * pageSize;
}

} // namespace

// ---- TStream ----

std::int64_t TStream::Size() {
  // The size is the position reached by seeking to the end, so the old position is saved first and
  // restored afterwards.
  const std::int64_t position = Seek(0, soFromCurrent);
  const std::int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 means the whole source, rewound first; a positive count copies from the source's
  // current position. An empty source then skips the loop and returns 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return 0;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kCopyChunk)));
  std::int64_t remaining = count;
  while (remaining > 0) {
    const std::int64_t n = std::min(remaining, static_cast<std::int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    remaining -= n;
  }
  return count;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Seek does not limit the position, so one before the start or past the end has to be caught
  // here.
  if (count <= 0 || position_ < 0 || position_ >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  // Compared by subtraction because position_ + count could itself overflow.
  if (count > std::numeric_limits<std::int64_t>::max() - position_) return 0;
  const std::int64_t end = position_ + count;
  // Growing comes before the address is taken, since resize may move the storage. It also
  // zero-fills a gap: with size 4, position 6 and count 2 the size becomes 8 and bytes 4 and 5 are
  // 0.
  if (end > Size()) SetSizeKeepingPosition(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
  case TSeekOrigin::soFromBeginning: position_ = offset; break;
  case TSeekOrigin::soFromCurrent: position_ += offset; break;
  case TSeekOrigin::soFromEnd: position_ = Size() + offset; break;
  }
  return position_;
}

void TMemoryStream::SetSizeKeepingPosition(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size (" + std::to_string(size) + ")");
  // A size beyond the machine's memory is refused before anything is allocated: such a request would only fail
  // later, or take down a process whose allocator does not report failures.
  static const std::int64_t memoryLimit = PhysicalMemory();
  if (size > memoryLimit) throw EStreamError(kExpandError);
  try {
    bytes_.resize(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    throw EStreamError(kExpandError);
  } catch (const std::length_error&) {
    throw EStreamError(kExpandError);
  }
}

void TMemoryStream::SetSize(std::int64_t size) {
  SetSizeKeepingPosition(size);
  // Only shrinking below the position moves it, to the new end.
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  bytes_.clear();
  // clear() alone keeps the capacity; this asks for the memory to be released.
  bytes_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  // Rewinding makes the load independent of the source's position. The old contents are already
  // overwritten or cut when ReadBuffer throws, so a failed load does not restore them.
  stream.SetPosition(0);
  const std::int64_t size = stream.Size();
  SetSize(size);
  position_ = 0;
  stream.ReadBuffer(bytes_.data(), size);
}

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TMemoryStream::SaveToStream(TStream& stream) const {
  // Writes the whole contents whatever position_ is, and leaves position_ unchanged.
  stream.WriteBuffer(bytes_.data(), static_cast<std::int64_t>(bytes_.size()));
}

void TMemoryStream::SaveToFile(const String& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ---- TFileStream ----

TFileStream::TFileStream(const String& fileName, std::uint16_t mode) : fileName_(fileName) {
  const std::string osName = OsFileName(fileName);
  // Creation is matched on the whole mode value, before the low two bits are taken as the access
  // kind below.
  if (mode == fmCreate) {
    fd_ = ::open(osName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + SystemReason(errno));
    return;
  }
  int flags = O_RDONLY;
  switch (mode & 0x0003) {
  case fmOpenRead: flags = O_RDONLY; break;
  case fmOpenWrite: flags = O_WRONLY; break;
  case fmOpenReadWrite: flags = O_RDWR; break;
  default: throw EFOpenError("Cannot open file \"" + fileName + "\". " + SystemReason(EINVAL));
  }
  fd_ = ::open(osName.c_str(), flags | O_CLOEXEC);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + SystemReason(errno));
  struct stat info {};
  // A directory can be opened for reading, so it is refused here. The descriptor is closed by hand
  // because the destructor does not run when a constructor throws.
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + SystemReason(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // One system call may deliver less than asked, so reading goes on until count is met. An
  // interrupted call is retried; end of file or an error stops the loop, and the bytes read so far
  // are returned.
  while (done < count) {
    const ssize_t n = ::read(fd_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // Bytes written before an error stay in the file and are counted in the result.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  switch (origin) {
  case TSeekOrigin::soFromBeginning: whence = SEEK_SET; break;
  case TSeekOrigin::soFromCurrent: whence = SEEK_CUR; break;
  case TSeekOrigin::soFromEnd: whence = SEEK_END; break;
  }
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    // A negative size never reaches ftruncate, so errno would hold nothing relevant; EINVAL
    // supplies the reason instead.
    throw EStreamError("Cannot set the size of file \"" + fileName_ + "\". " + SystemReason(size < 0 ? EINVAL : errno));
  }
  // ftruncate leaves the file offset alone; without this, a later write would start past the new
  // end and leave a gap of zeros.
  if (Position() > size) SetPosition(size);
}

} // namespace qv
