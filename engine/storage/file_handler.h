// One file of a table (data, index or BLOB file) as its table sees it: a name, a kind (disk or in-memory), the
// handle its shared file object gave out, and reads, writes, seeks, sizes and byte-range locks whose failures are
// raised as engine errors. This is where the status codes of the file list become exceptions; everything above
// works in raised errors only. Every error names the file's full name as its table context.
//
// The owning table sets FileName, InMemory, Exclusive and Temporary before opening or creating. The handler owns
// only its handle: the file object belongs to the file list. A handler is used by the thread that holds its table.
// Seek-then-transfer sequences run inside `LockFileHandler`/`UnlockFileHandler` (or a `TFileHandlerLock`), since
// every handle of a disk file shares one file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/errors/engine_error.h"
#include "engine/storage/file_list.h"
#include "engine/storage/journal.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class TFileHandler {
public:
  TFileHandler() = default;
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Opens the existing file; nothing when already open. Raises 11010 when it does not exist, or the file list's
  // error.
  virtual void OpenFile();
  // As OpenFile, tried again (at most `retries` times, `waitMs` apart on the clock) while another process holds the
  // file exclusively (`HeldByAnotherProcess`); then raises what the last try met.
  void OpenFileWaiting(int retries, std::uint32_t waitMs);
  virtual void CloseFile();
  // Creates the file, replacing an existing one, for this handler alone.
  virtual void CreateFile();
  void DeleteFile();
  void RenameFile(std::string_view newName);
  // Copies the open file to a new file of the same kind, or replaces its contents by another file's.
  void CopyToFile(std::string_view destinationName, const TCopyProgress& progress = {}, int progressStep = 0);
  void CopyFromFile(std::string_view sourceName, const TCopyProgress& progress = {}, int progressStep = 0);

  // Reads at the current position; fewer bytes than asked raise 9217 unless `shortReadAllowed`. A failure of the
  // platform raises 9217 in every case. Returns the count read.
  std::size_t Read(std::span<std::byte> buffer, bool shortReadAllowed);
  // Writes the whole buffer at the current position, or raises 9218. An empty buffer sets the end of the file at
  // the current position.
  void Write(std::span<const std::byte> buffer);
  // A read or write at `offset` as one step (a disk file's position stays where it was).
  std::size_t ReadAt(std::int64_t offset, std::span<std::byte> buffer, bool shortReadAllowed);
  void WriteAt(std::int64_t offset, std::span<const std::byte> buffer);
  // Writes `parts` one after the other from `offset` as WriteAt writes one buffer (a disk file in one system call
  // where it can), or raises 9218. Not for a file whose writes go to a capture.
  void WriteAtGathered(std::int64_t offset, std::span<const std::span<const std::byte>> parts);
  // The update stamp that begins every table file's header (file_header_image.h) as stored, scrambled when the file
  // is: one read of four bytes, the look whether another process wrote before the whole header is read.
  std::uint32_t ReadStoredStamp(bool scrambled, std::uint8_t lowSeed, std::uint8_t highSeed);
  // Syncs the file's data to the disk (fdatasync), and its folder while the file's name may not be on the disk yet
  // (TAbstractFile::NameUnsynced); nothing while closed.
  void Flush();
  // Syncs the names of the folder that holds the file (open or not, existing or not): after a rename or removal there
  // that a durable step depends on. Raises 9218 when that fails.
  void FlushFolder() { FlushFolderOf(FileName, InMemory); }
  // The same for the folder of the file `name`, without a handler of its own.
  static void FlushFolderOf(std::string_view name, bool inMemory);
  // Puts the bytes of the file named FileName (open in this process or closed, written by whatever wrote it) and its
  // name on the disk. Raises 9218 when that fails.
  void FlushNamed();
  // Whether the open file was written (through any handler of this process, or before a close that left it
  // unsynced) since a sync through a handler; a durable change syncs such a file before its journal entry.
  bool Unsynced() const { return file_ != nullptr && file_->Unsynced(); }
  // Takes the file as written unsynced: another process's change found in it may not be on the disk.
  void MarkUnsynced() {
    if (file_ != nullptr) file_->MarkUnsynced();
  }
  // Returns the new position (0 while closed). A position the platform refuses raises 9217.
  std::int64_t Seek(std::int64_t offset, OSSeekOrigin origin);
  std::int64_t GetPos();
  // The size; the position stays where it was.
  std::int64_t GetSize();
  // The size while a name still leads to the open file, -1 once it was deleted (by another process); a failure of
  // the platform raises 9217.
  std::int64_t GetLinkedSize();
  // Locks (true) or unlocks (false) the byte range through the file object; false when closed. Never waits.
  bool LockRegion(std::uint64_t offset, std::uint64_t length, bool lock);
  void SetIsOpen(bool value);
  bool Exists() const;
  void LockFileHandler();
  void UnlockFileHandler();
  // While a capture is set, writes go to it as writes of the journal file `file` instead of to the file, and
  // reads and the size see them laid over the file (journal.h). nullptr ends the capture.
  void SetCapture(TWriteCapture* capture, std::uint8_t file) {
    capture_ = capture;
    captureFile_ = file;
  }
  // Where writes go to a capture, adds a write of `size` bytes at `offset` that `fill` makes in the capture's room
  // (TWriteCapture::AddFilled) and returns true; false, with nothing done, where they go to the file.
  template <class Fill>
  bool CaptureFilled(std::int64_t offset, std::size_t size, Fill fill) {
    if (!Capturing() || file_ == nullptr || size == 0) return false;
    capture_->AddFilled(captureFile_, offset, size, fill);
    return true;
  }
  // Whether writes go to a capture: then even a transaction's changes may be written, since they reach the files
  // only with its commit.
  bool Capturing() const { return capture_ != nullptr; }
  // Whether the capture moves what it holds beyond its memory limit to a spill file (a transaction's writes).
  bool CaptureSpills() const;

  bool InMemory = false;
  String FileName;
  bool Exclusive = false;
  bool Temporary = false;

  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  bool IsOpen() const { return isOpen_; }
  // Moves on at every write that goes to the file itself (not to a capture), and at every create, open, close,
  // rename or copy into it: while it stays, the file holds what this handler last wrote there.
  std::uint64_t Generation() const { return generation_; }

protected:
  // Raises `code` with the file name as the table context.
  [[noreturn]] void RaiseFileError(std::uint16_t code) const;
  // Closes without going through the virtual slot (for destructors).
  void CloseHandle();

private:
  // A write to the file itself: the generation moves and the file is unsynced.
  void MarkWritten();
  std::size_t ReadFromFile(std::span<std::byte> buffer, bool shortReadAllowed);
  std::size_t ReadFileAt(std::int64_t offset, std::span<std::byte> buffer, bool shortReadAllowed);
  std::size_t ReadCaptured(std::int64_t offset, std::span<std::byte> buffer, bool shortReadAllowed);

  TAbstractFile* file_ = nullptr; // owned by the file list
  TWriteCapture* capture_ = nullptr;
  std::uint8_t captureFile_ = 0;
  std::int32_t handle_ = 0;
  std::uint64_t generation_ = 0;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool isOpen_ = false;
};

// Whether an open failed because another process holds the file exclusively (the platform's share refusal), which
// it lets go in time; not a file held in this process, nor one the user may not open.
bool HeldByAnotherProcess(const ENOVRIXEngineError& error);

// Holds a handler's file section for a scope.
class TFileHandlerLock {
public:
  explicit TFileHandlerLock(TFileHandler& handler) : handler_(handler) { handler_.LockFileHandler(); }
  ~TFileHandlerLock() { handler_.UnlockFileHandler(); }
  TFileHandlerLock(const TFileHandlerLock&) = delete;
  TFileHandlerLock& operator=(const TFileHandlerLock&) = delete;

private:
  TFileHandler& handler_;
};

} // namespace novrix
