/*
 * Turns the file list's statuses and the shared file object's short or negative counts into raised
 * engine errors, for one named file. Opening or creating takes a handle and a file object from the
 * list, and reads, writes and syncs then go through that pair. While a capture is set, writes are
 * added to it without touching the file, and reads, the size and the position act as though they
 * had been made. Writes to the file itself first move the generation and mark the file unsynced.
 */
#include "engine/storage/file_handler.h"

#include <array>
#include <cstdlib>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/little_endian.h"
#include "engine/support/scrambler.h"
#include "platform/os/os_errors.h"
#include "platform/rtl/clock.h"

namespace novrix {

TFileHandler::~TFileHandler() { CloseHandle(); }

void TFileHandler::RaiseFileError(std::uint16_t code) const { RaiseError(code, "", "", "", FileName, "", "", ""); }

namespace {

// A file shorter than its reader expects is no failure of the platform: the read error it raises carries no platform
// error, so that callers can tell a cut or damaged file from a disk that failed.
[[noreturn]] void RaiseShortReadOf(const String& fileName) {
  qv::OSSetLastError(0);
  RaiseError(NOVRIX_READERR, "", "", "", fileName, "", "", "");
}

} // namespace

void TFileHandler::OpenFile() {
  if (isOpen_) return;
  if (!GetFileList().FileExists(FileName, InMemory)) RaiseFileError(NOVRIX_OSENOENT);
  readOnlyAttribute_ = false;
  TOpenedFile opened;
  std::int32_t status = GetFileList().OpenFile(FileName, InMemory, Exclusive, Temporary, opened);
  if (status < 0) RaiseFileError(static_cast<std::uint16_t>(-status));
  // Counted after the status check: a refused open leaves the file, the handle and the generation
  // as they were.
  ++generation_;
  file_ = opened.File;
  handle_ = status;
  readOnly_ = opened.ReadOnly;
  readOnlyAttribute_ = opened.ReadOnlyAttribute;
  isOpen_ = true;
}

// The file list refuses a file held in this process with the same engine code but clears the
// platform error first, so the second test tells the two apart.
bool HeldByAnotherProcess(const ENOVRIXEngineError& error) {
  return error.ErrorCode() == NOVRIX_OSEACCES && error.OSErrorCode() == qv::kShareRefusalError;
}

// With `retries` 3 there are at most four tries and three sleeps: tries 0 to 2 may sleep, and try
// 3 rethrows. An error of another kind is rethrown at once.
void TFileHandler::OpenFileWaiting(int retries, std::uint32_t waitMs) {
  for (int tries = 0;; ++tries) {
    try {
      OpenFile();
      return;
    } catch (const ENOVRIXEngineError& error) {
      if (tries >= retries || !HeldByAnotherProcess(error)) throw;
    }
    qv::GetClock().Sleep(waitMs);
  }
}

// Resets the fields whatever the list answers, so a second close finds no file and hands nothing
// back twice.
void TFileHandler::CloseHandle() {
  ++generation_;
  if (handle_ >= 1 && file_ != nullptr) GetFileList().CloseFile(file_, InMemory, handle_);
  file_ = nullptr;
  handle_ = 0;
  isOpen_ = false;
}

void TFileHandler::CloseFile() { CloseHandle(); }

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  std::int32_t status = GetFileList().CreateFile(FileName, InMemory, Temporary, file);
  // Moved before the status is looked at, because a create that fails may already have changed
  // what the name holds.
  ++generation_;
  if (status < 0) RaiseFileError(static_cast<std::uint16_t>(-status));
  file_ = file;
  handle_ = status;
  readOnly_ = false;
  readOnlyAttribute_ = false;
  isOpen_ = true;
}

void TFileHandler::DeleteFile() {
  std::int32_t status = GetFileList().DeleteFile(FileName, InMemory);
  if (status < 0) RaiseFileError(static_cast<std::uint16_t>(-status));
}

// The list refuses a file that is open in this process. FileName changes once the list has renamed
// the file, so after a failure the handler still stands for the old name.
void TFileHandler::RenameFile(std::string_view newName) {
  ++generation_;
  std::int32_t status = GetFileList().RenameFile(FileName, InMemory, newName);
  if (status < 0) RaiseFileError(static_cast<std::uint16_t>(-status));
  FileName = String(newName);
}

void TFileHandler::CopyToFile(std::string_view destinationName, const TCopyProgress& progress, int progressStep) {
  if (file_ == nullptr) return;
  std::int32_t status = GetFileList().CopyToFile(file_, handle_, InMemory, destinationName, progress, progressStep);
  if (status < 0) RaiseFileError(static_cast<std::uint16_t>(-status));
}

void TFileHandler::CopyFromFile(std::string_view sourceName, const TCopyProgress& progress, int progressStep) {
  if (file_ == nullptr) return;
  // Before the copy, since one that fails partway may already have replaced some of the contents.
  MarkWritten();
  std::int32_t status = GetFileList().CopyFromFile(file_, handle_, InMemory, sourceName, progress, progressStep);
  if (status < 0) RaiseFileError(static_cast<std::uint16_t>(-status));
}

std::size_t TFileHandler::ReadFromFile(std::span<std::byte> buffer, bool shortReadAllowed) {
  if (file_ == nullptr) RaiseFileError(NOVRIX_READERR);
  std::int64_t count = file_->Read(handle_, buffer);
  if (count < 0) RaiseFileError(NOVRIX_READERR);
  if (static_cast<std::size_t>(count) < buffer.size() && !shortReadAllowed) RaiseShortReadOf(FileName);
  return static_cast<std::size_t>(count);
}

std::size_t TFileHandler::ReadFileAt(std::int64_t offset, std::span<std::byte> buffer, bool shortReadAllowed) {
  if (file_ == nullptr) RaiseFileError(NOVRIX_READERR);
  const std::int64_t count = file_->ReadAt(handle_, offset, buffer);
  if (count < 0) RaiseFileError(NOVRIX_READERR);
  if (static_cast<std::size_t>(count) < buffer.size() && !shortReadAllowed) RaiseShortReadOf(FileName);
  return static_cast<std::size_t>(count);
}

// Lets the file come up short and judges the length after the overlay, since captured bytes may
// lie past the file's end: 50 bytes asked at 100 of a 100-byte file get 0 from the file and can
// still be filled by a captured write there.
std::size_t TFileHandler::ReadCaptured(std::int64_t offset, std::span<std::byte> buffer, bool shortReadAllowed) {
  const std::size_t read = ReadFileAt(offset, buffer, true);
  const std::size_t count = capture_->Overlay(captureFile_, offset, buffer, read);
  if (count < buffer.size() && !shortReadAllowed) RaiseShortReadOf(FileName);
  return count;
}

std::size_t TFileHandler::Read(std::span<std::byte> buffer, bool shortReadAllowed) {
  if (Capturing() && !capture_->Empty()) {
    // The position is saved first and set by hand afterwards: a disk file's positional read leaves
    // it alone, while an in-memory file's moves it.
    const std::int64_t position = GetPos();
    const std::size_t count = ReadCaptured(position, buffer, shortReadAllowed);
    Seek(position + static_cast<std::int64_t>(count), OSSeekOrigin::Begin);
    return count;
  }
  return ReadFromFile(buffer, shortReadAllowed);
}

void TFileHandler::Write(std::span<const std::byte> buffer) {
  if (file_ == nullptr) RaiseFileError(NOVRIX_WRITEERR);
  if (Capturing()) {
    // The generation and the unsynced mark stay as they are, since the file has not changed. The
    // position moves past the bytes as after a real write, so that the next sequential write lands
    // behind them.
    const std::int64_t position = GetPos();
    if (buffer.empty()) {
      capture_->AddSetEnd(captureFile_, position);
    } else {
      capture_->Add(captureFile_, position, buffer);
      Seek(position + static_cast<std::int64_t>(buffer.size()), OSSeekOrigin::Begin);
    }
    return;
  }
  // Marked before the write, so that a write cut short counts as one too.
  MarkWritten();
  if (file_->Write(handle_, buffer) != static_cast<std::int64_t>(buffer.size())) RaiseFileError(NOVRIX_WRITEERR);
}

void TFileHandler::Flush() {
  if (file_ == nullptr) return;
  if (!file_->Sync(handle_)) RaiseFileError(NOVRIX_WRITEERR);
}

void TFileHandler::FlushFolderOf(std::string_view name, bool inMemory) {
  if (GetFileList().FlushFolder(name, inMemory) < 0) RaiseError(NOVRIX_WRITEERR, "", "", "", String(name), "", "", "");
}

void TFileHandler::FlushNamed() {
  if (GetFileList().SyncFile(FileName, InMemory) < 0) RaiseFileError(NOVRIX_WRITEERR);
}

void TFileHandler::MarkWritten() {
  ++generation_;
  file_->MarkUnsynced();
}

std::int64_t TFileHandler::Seek(std::int64_t offset, OSSeekOrigin origin) {
  if (file_ == nullptr) return 0;
  std::int64_t position = file_->Seek(handle_, origin, offset);
  if (position < 0) RaiseFileError(NOVRIX_READERR);
  return position;
}

std::size_t TFileHandler::ReadAt(std::int64_t offset, std::span<std::byte> buffer, bool shortReadAllowed) {
  if (Capturing() && !capture_->Empty()) return ReadCaptured(offset, buffer, shortReadAllowed);
  return ReadFileAt(offset, buffer, shortReadAllowed);
}

std::uint32_t TFileHandler::ReadStoredStamp(bool scrambled, std::uint8_t lowSeed, std::uint8_t highSeed) {
  std::array<std::uint8_t, 4> stamp{};
  ReadAt(0, std::as_writable_bytes(std::span(stamp)), false);
  // The scrambling runs from the start of the header, so its first bytes unscramble alone.
  if (scrambled) DecryptBuffer(stamp.data(), static_cast<std::int32_t>(stamp.size()), lowSeed, highSeed);
  return GetLE<std::uint32_t>(stamp, 0);
}

void TFileHandler::WriteAt(std::int64_t offset, std::span<const std::byte> buffer) {
  if (file_ == nullptr) RaiseFileError(NOVRIX_WRITEERR);
  if (Capturing()) {
    if (buffer.empty()) {
      capture_->AddSetEnd(captureFile_, offset);
    } else {
      capture_->Add(captureFile_, offset, buffer);
    }
    return;
  }
  MarkWritten();
  if (offset < 0 || file_->WriteAt(handle_, offset, buffer) != static_cast<std::int64_t>(buffer.size())) {
    RaiseFileError(NOVRIX_WRITEERR);
  }
}

void TFileHandler::WriteAtGathered(std::int64_t offset, std::span<const std::span<const std::byte>> parts) {
  // Refused under a capture, because a gathered write goes straight to the file and would get
  // ahead of the captured ones.
  if (file_ == nullptr || Capturing()) RaiseFileError(NOVRIX_WRITEERR);
  std::int64_t size = 0;
  for (const std::span<const std::byte> part : parts) size += static_cast<std::int64_t>(part.size());
  MarkWritten();
  if (offset < 0 || file_->WriteAtGathered(handle_, offset, parts) != size) RaiseFileError(NOVRIX_WRITEERR);
}

std::int64_t TFileHandler::GetPos() { return Seek(0, OSSeekOrigin::Current); }

std::int64_t TFileHandler::GetSize() {
  if (file_ == nullptr) return 0;
  const std::int64_t end = file_->GetFileSize();
  if (end < 0) RaiseFileError(NOVRIX_READERR);
  return Capturing() ? capture_->SizeAfter(captureFile_, end) : end;
}

std::int64_t TFileHandler::GetLinkedSize() {
  if (file_ == nullptr) return 0;
  const std::int64_t size = file_->GetLinkedSize();
  // A negative answer means either a removed name or a failing platform. If the plain size can
  // still be read, it is the former and is passed on.
  if (size < 0 && file_->GetFileSize() < 0) RaiseFileError(NOVRIX_READERR);
  return size;
}

bool TFileHandler::LockRegion(std::uint64_t offset, std::uint64_t length, bool lock) {
  if (file_ == nullptr) return false;
  return lock ? file_->Lock(offset, length) : file_->Unlock(offset, length);
}

// Goes through the virtual methods, so a derived handler's own open or close steps run, unlike in
// the destructor.
void TFileHandler::SetIsOpen(bool value) {
  if (value == isOpen_) return;
  if (value) {
    OpenFile();
  } else {
    CloseFile();
  }
}

bool TFileHandler::CaptureSpills() const { return capture_ != nullptr && capture_->Spills(); }

bool TFileHandler::Exists() const { return GetFileList().FileExists(FileName, InMemory); }

// The file must stay open until UnlockFileHandler, which looks at `file_` again: after a close in
// between it would leave no section.
void TFileHandler::LockFileHandler() {
  if (file_ != nullptr) file_->Enter();
}

void TFileHandler::UnlockFileHandler() {
  if (file_ != nullptr) file_->Leave();
}

} // namespace novrix
