// The process's open files. Every file of every table is opened once per process: one `TAbstractFile` object
// stands for it and is shared by all the table file handlers that have it open, each holding a handle number the
// object gave out. A file is a disk file (`TPhysicalFile`, through the OS layer) or an in-memory file
// (`TMemoryFile`, a growable buffer holding a file of the in-memory directory). The object also keeps the byte-range
// locks of the file: in a list of its own for in-memory files, through the OS for disk files, so that two cursors
// of one process and two processes meet the same locking rules.
//
// `TFileList` owns every file object and finds them by name (blanks and control characters around it ignored,
// letter case ignored) and kind. A disk file's object leaves the list when its last handle closes; an in-memory file
// keeps its contents in the list until it is deleted. One list serves the process (`GetFileList`). Each object knows
// whether the file was written since it was last synced, and whether its name (a file this process made) may not be
// on the disk yet, so that its sync syncs its folder too; the list keeps the names of disk files closed with either
// pending, and the next object of such a name starts with the same pending.
//
// Status codes: list and file operations never raise. They return a handle number (1 and up) or 0 for success and
// the negated engine error number for failure (-11010 no such file, -11013 in use). Handle numbers start at 1 and
// are never reused during an object's life.
//
// Threads: each file object serialises its operations with its own recursive critical section; each list
// operation holds the list's section, and takes a file's section only inside it (order: list, then file). All
// handles of a disk file share one OS file position, so a caller holds the file's section (`Enter`/`Leave`) across a
// seek and the transfer that follows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/support/path_utilities.h"
#include "platform/os/critical_section.h"
#include "platform/os/os_files.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::OSSeekOrigin;
using qv::String;

struct TFileHandleRecord {
  std::int32_t Handle = 0;
  std::int64_t Position = 0;
};

struct TLockRecord {
  std::uint64_t First = 0;
  std::uint64_t Last = 0; // First + Length - 1
  std::uint64_t Length = 0;
};

class TAbstractFile {
public:
  explicit TAbstractFile(std::string_view fileName);
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // Index of the handle's record, or -1.
  int GetHandlePos(std::int32_t handle) const;
  virtual std::int64_t GetFileSize();
  // The size, or -1 when the file's name was deleted while it stayed open (by another process).
  virtual std::int64_t GetLinkedSize() { return GetFileSize(); }
  // Opens (or, for CreateNew, creates empty) and adds a handle; the handle number or the negated error.
  virtual std::int32_t CreateNew();
  virtual std::int32_t Open();
  // Removes the handle; an unknown handle does nothing.
  virtual void Close(std::int32_t handle);
  virtual std::int32_t Rename(std::string_view newName);
  virtual std::int32_t Delete();
  // The count transferred at the handle's position (which advances), or -1 when the platform failed. A write of
  // 0 bytes sets the end of the file at the handle's position and returns 0 (-1 when that failed).
  virtual std::int64_t Read(std::int32_t handle, std::span<std::byte> buffer);
  virtual std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer);
  virtual bool Flush(std::int32_t handle);
  // Puts the names of the file's folder on the disk (a disk file's; nothing to do for one in memory).
  virtual bool FlushFolder() { return true; }
  // Flush, then FlushFolder while the file's name may not be on the disk; marks the file synced.
  bool Sync(std::int32_t handle);
  // The transfer at `offset` as one step: the count, or -1. The handle's position afterwards is unspecified (a
  // disk file leaves the OS position alone). A write of 0 bytes sets the end of the file at `offset`.
  virtual std::int64_t ReadAt(std::int32_t handle, std::int64_t offset, std::span<std::byte> buffer);
  virtual std::int64_t WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer);
  // Writes `parts` one after the other from `offset` (an empty part writes nothing): the count written, or -1. A
  // disk file writes them in one system call where it can; others write each part in turn.
  virtual std::int64_t WriteAtGathered(std::int32_t handle, std::int64_t offset,
                                       std::span<const std::span<const std::byte>> parts);
  // The handle's new position (0 for an unknown handle; -1 when the platform failed).
  virtual std::int64_t Seek(std::int32_t handle, OSSeekOrigin origin, std::int64_t offset);
  // Takes or releases an exclusive lock on `length` bytes from `offset`, without waiting. A lock fails when the
  // range shares a byte with any lock held on the file, through whichever handle.
  virtual bool Lock(std::uint64_t offset, std::uint64_t length);
  virtual bool Unlock(std::uint64_t offset, std::uint64_t length);

  void Enter() { qv::OSEnterCriticalSection(*section_); }
  void Leave() { qv::OSLeaveCriticalSection(*section_); }

  const String& FileName() const { return fileName_; }
  int OpenCount() const { return static_cast<int>(handles_.size()); }
  // Whether the file was written since it was last synced through the engine (TFileHandler marks both), so that a
  // durable change syncs such earlier writes before its own. For a disk file the list carries it over from an
  // object closed unsynced to the next object of that name.
  bool Unsynced() const { return unsynced_.load(std::memory_order_relaxed); }
  void MarkUnsynced() { unsynced_.store(true, std::memory_order_relaxed); }
  void MarkSynced() { unsynced_.store(false, std::memory_order_relaxed); }
  // Whether the file's name may not be on the disk yet: the file was made (here or by an object closed since) and
  // its folder not synced through Sync since. A durable change depends on the names of its journal, its commit
  // record and its table's files as much as on their bytes.
  bool NameUnsynced() const { return nameUnsynced_.load(std::memory_order_relaxed); }
  void MarkNameUnsynced() { nameUnsynced_.store(true, std::memory_order_relaxed); }

  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool Temporary = false;

protected:
  // Holds the file's section for a scope.
  class Guard;

  // Base accounting of a transfer: how many bytes move at the handle's position, advancing it. -1 for an unknown
  // handle.
  std::int64_t AccountRead(std::int32_t handle, std::size_t count);
  std::int64_t AccountWrite(std::int32_t handle, std::size_t count);
  std::int64_t PositionOf(std::int32_t handle) const;
  void SetFileName(std::string_view name) { fileName_ = String(name); }

  std::int64_t size_ = 0;

private:
  std::unique_ptr<qv::OSCriticalSection> section_;
  String fileName_;
  std::vector<TLockRecord> locks_;
  std::vector<TFileHandleRecord> handles_;
  std::int32_t lastHandle_ = 0;
  std::atomic<bool> unsynced_{false};
  std::atomic<bool> nameUnsynced_{false};
};

// A file of the in-memory directory. Its bytes live in blocks of kBlockBytes, block i holding the bytes from
// i * kBlockBytes: the first block's room grows in multiples of 4096, at least doubling, up to a whole block, and
// every later block is whole. The first size_ bytes are the file; the room past them is not cleared until a write
// reaches it (bytes between the old end and a write beyond it then read as zero). A large file never moves as it
// grows, and its blocks fit where the heap has room of that size free, not only at its end; a cut end gives back
// the blocks wholly past it (the first block stays). Whole blocks given back wait in a pool of the process (up to
// kPooledBlocks, a session's default result memory) for the next files, so that a large result built and dropped
// over and over takes the same memory each time instead of the heap's end going back to the system and being
// faulted in again; a transaction's start gives them back to the heap (ReleasePooledBlocks), where its writes
// rather than a result will need the memory.
class TMemoryFile : public TAbstractFile {
public:
  static constexpr std::size_t kBlockBytes = 65536;
  static constexpr std::size_t kPooledBlocks = 128;

  using TAbstractFile::TAbstractFile;
  std::int32_t CreateNew() override;
  std::int64_t Read(std::int32_t handle, std::span<std::byte> buffer) override;
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override;
  // The file's bytes, copied in order.
  std::vector<std::byte> CopyContents() const;
  // The bytes of room held: the first block's room and kBlockBytes for each later block.
  std::size_t RoomBytes() const;
  // The whole blocks waiting in the process's pool.
  static std::size_t PooledBlocks();
  // Frees the blocks waiting in the pool.
  static void ReleasePooledBlocks();

private:
  // Frees a block, or gives a whole one to the pool (freed when the pool is full or gone).
  struct TReleaseBlock {
    bool Whole = false;
    void operator()(std::byte* bytes) const noexcept;
  };
  using TBlock = std::unique_ptr<std::byte, TReleaseBlock>;

  bool Reserve(std::int64_t end);
  // Copies between the blocks and `bytes`, from the file's offset `at` on; the room must be there.
  void CopyOut(std::int64_t at, std::span<std::byte> bytes) const;
  void CopyIn(std::int64_t at, std::span<const std::byte> bytes);
  void Clear(std::int64_t from, std::int64_t to);
  // Frees the blocks past the one that holds the byte before `end` (never the first block).
  void ReleaseFrom(std::int64_t end);

  std::vector<TBlock> blocks_;
  std::size_t firstRoom_ = 0;
};

// A disk file: one OS handle shared by every handle number, opened by the first open and closed by the last close.
class TPhysicalFile : public TAbstractFile {
public:
  using TAbstractFile::TAbstractFile;
  ~TPhysicalFile() override;
  std::int64_t GetFileSize() override;
  std::int64_t GetLinkedSize() override;
  std::int32_t CreateNew() override;
  std::int32_t Open() override;
  void Close(std::int32_t handle) override;
  std::int32_t Rename(std::string_view newName) override;
  std::int32_t Delete() override;
  std::int64_t Read(std::int32_t handle, std::span<std::byte> buffer) override;
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override;
  bool Flush(std::int32_t handle) override;
  bool FlushFolder() override;
  std::int64_t ReadAt(std::int32_t handle, std::int64_t offset, std::span<std::byte> buffer) override;
  std::int64_t WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) override;
  std::int64_t WriteAtGathered(std::int32_t handle, std::int64_t offset,
                               std::span<const std::span<const std::byte>> parts) override;
  std::int64_t Seek(std::int32_t handle, OSSeekOrigin origin, std::int64_t offset) override;
  bool Lock(std::uint64_t offset, std::uint64_t length) override;
  bool Unlock(std::uint64_t offset, std::uint64_t length) override;

private:
  void CloseOSHandle();

  qv::OSHandle osHandle_ = qv::kInvalidOSHandle;
};

// Makes the file objects of a list; tests pass one that wraps them to watch their traffic.
class TFileFactory {
public:
  virtual ~TFileFactory() = default;
  virtual std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const;
};

// Reports copy progress as a whole percentage.
using TCopyProgress = std::function<void(int percent)>;

struct TOpenedFile {
  TAbstractFile* File = nullptr; // owned by the list
  bool ReadOnlyAttribute = false;
  bool ReadOnly = false;
};

class TFileList final : public TFileCatalog {
public:
  explicit TFileList(std::unique_ptr<TFileFactory> factory = std::make_unique<TFileFactory>());
  ~TFileList() override;
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Creates (or empties) the file for one user; the handle or the negated error.
  std::int32_t CreateFile(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file);
  std::int32_t OpenFile(std::string_view name, bool inMemory, bool exclusive, bool temporary, TOpenedFile& opened);
  std::int32_t CloseFile(TAbstractFile* file, bool inMemory, std::int32_t handle);
  std::int32_t RenameFile(std::string_view name, bool inMemory, std::string_view newName);
  std::int32_t DeleteFile(std::string_view name, bool inMemory);
  // Puts the names of the folder that holds the named file on the disk (after renames or removals there that a
  // durable step depends on); 0 or the negated error. Nothing to do for a file in memory.
  std::int32_t FlushFolder(std::string_view name, bool inMemory);
  // Puts the bytes of the named disk file and its name on the disk, through its object while this process has it
  // open, else through a handle of its own (whatever wrote the file); 0 or the negated error. Nothing to do for a
  // file in memory.
  std::int32_t SyncFile(std::string_view name, bool inMemory);
  bool FileExists(std::string_view name, bool inMemory) const override;
  void GetFileNames(bool inMemory, std::string_view mask, bool withExtension,
                    std::vector<String>& list) const override;
  // Copies the whole open source into a new file of the given kind and name.
  std::int32_t CopyToFile(TAbstractFile* source, std::int32_t sourceHandle, bool destinationInMemory,
                          std::string_view destinationName, const TCopyProgress& progress = {},
                          int progressStep = 0);
  // Replaces the contents of the open destination by the whole named source file.
  std::int32_t CopyFromFile(TAbstractFile* destination, std::int32_t destinationHandle, bool sourceInMemory,
                            std::string_view sourceName, const TCopyProgress& progress = {}, int progressStep = 0);

  void LockFileList() const { qv::OSEnterCriticalSection(*section_); }
  void UnlockFileList() const { qv::OSLeaveCriticalSection(*section_); }

private:
  class Guard;

  // Index of the object of that kind whose trimmed name equals the trimmed name ignoring case, or -1. A disk file
  // whose name was deleted meanwhile is marked stale and no longer found.
  int Find(std::string_view name, bool inMemory) const;
  int IndexOf(const TAbstractFile* file) const;
  std::int32_t CopyContents(TAbstractFile& from, std::int32_t fromHandle, TAbstractFile& to, std::int32_t toHandle,
                            const TCopyProgress& progress, int progressStep);

  struct Entry {
    std::unique_ptr<TAbstractFile> file;
    bool inMemory;
    // A disk file whose name another process deleted while it was open here: its handles work on until they
    // close, while the name leads to a new object (and file).
    mutable bool stale = false;
  };

  // What a disk file closed unsynced left pending.
  struct TUnsyncedClosed {
    String Name;
    bool Bytes = false;
    bool NameItself = false;
  };
  // Removes a disk file's name from `unsyncedClosed_`: what it left pending, or nothing when it was not there.
  std::optional<TUnsyncedClosed> TakeUnsyncedName(std::string_view name);
  // Gives a new object of the named disk file what a closed one left pending, and forgets it here.
  void TakePendingInto(TAbstractFile& file, std::string_view name);
  // Keeps the name of a disk file about to close unsynced through its last handle (syncs it past the bound).
  void KeepUnsynced(TAbstractFile& file, std::int32_t handle);
  static constexpr std::size_t kUnsyncedNamesKept = 4096;

  std::unique_ptr<TFileFactory> factory_;
  std::unique_ptr<qv::OSCriticalSection> section_;
  std::vector<Entry> files_;
  // The disk files (not temporary ones) whose objects closed with writes or their name not yet synced: the next
  // object of such a name starts with the same unsynced. A delete or rename through the list takes the name out or
  // along.
  std::vector<TUnsyncedClosed> unsyncedClosed_;
};

// The process's file list, made on first use and installed as the support library's file catalog.
TFileList& GetFileList();
// Makes `list` the process's file list (nullptr restores the process's own); returns the previous one. Tests use it
// to run the storage code over a list with their own file factory.
TFileList* SetFileList(TFileList* list);

} // namespace novrix
