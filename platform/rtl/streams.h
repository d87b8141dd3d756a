// Streams of the run-time library: `TStream`, the byte stream with a position, and its two stores,
// `TMemoryStream` (bytes in memory) and `TFileStream` (a POSIX file).
//
// Ownership: a memory stream owns its bytes; a file stream owns its file descriptor and closes it when destroyed.
// Threads: a stream is not synchronised; one thread at a time may use it.
// Invariants: Read and Write move the position by the number of bytes transferred and never touch memory outside
// the caller's buffer; ReadBuffer/WriteBuffer either transfer everything or raise (EReadError "Stream read error",
// EWriteError "Stream write error"). Positions and sizes are 64-bit.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

enum class TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
inline constexpr TSeekOrigin soFromBeginning = TSeekOrigin::soFromBeginning;
inline constexpr TSeekOrigin soFromCurrent = TSeekOrigin::soFromCurrent;
inline constexpr TSeekOrigin soFromEnd = TSeekOrigin::soFromEnd;

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Transfer up to `count` bytes at the position; return how many were transferred (0 for count <= 0).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes from the source's position; a count of 0 copies the whole source from its start.
  // Returns the number of bytes copied. A short source raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Writing past the end extends the stream; a gap left by an earlier seek reads as zero bytes.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Any position may be set; reads and writes at a negative position transfer nothing.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // New bytes are zero; the position moves back to the new end when it lay beyond it. Growth that memory cannot
  // hold (beyond the machine's physical memory, or an allocation that fails) raises EStreamError "Out of memory
  // while expanding memory stream" and leaves the stream as it was; so does a write that would need it.
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

  void Clear();
  // The bytes; valid until the next change of size.
  std::uint8_t* Memory() { return bytes_.data(); }
  const std::uint8_t* Memory() const { return bytes_.data(); }

  // Replaces the contents by the whole of `stream` (from its start) and sets the position to 0.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const String& fileName);
  // Writes the whole contents, whatever the position.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const String& fileName) const;

private:
  void SetSizeKeepingPosition(std::int64_t size);

  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// Open modes: one access mode or'ed with one share mode; fmCreate creates or truncates for reading and writing.
// Share modes are accepted for the callers' sake; this platform does not enforce them on file streams.
inline constexpr std::uint16_t fmCreate = 0xFFFF;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
public:
  // `fileName` is in the ANSI code page. Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError
  // "Cannot open file \"%s\". %s" with the name and the system's reason.
  TFileStream(const String& fileName, std::uint16_t mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Raises EStreamError when the file cannot be resized.
  void SetSize(std::int64_t size) override;

  const String& FileName() const { return fileName_; }

private:
  String fileName_;
  int fd_ = -1;
};

} // namespace qv
