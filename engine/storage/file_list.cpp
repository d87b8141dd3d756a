/*
 * Shares one file object among those who open the same file in this process and gives each opener
 * a handle number on it. TFileList looks the name up, settles exclusive use and calls the object.
 * The base class accounts for handles, positions, size and locks; the in-memory kind adds blocks
 * of memory, and the disk kind mostly replaces the accounting by calls on a single platform
 * handle. Failures come back as negative statuses. Marks for unsynced bytes and names sit on the
 * object, and the list keeps them after the last close for a later open or sync.
 */
#include "engine/storage/file_list.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/errors/error_codes.h"
#include "engine/support/wildcards.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

// Engine codes negated, so that a handle or a count can share the result with a failure; the file
// handler turns them back with `-status`.
constexpr std::int32_t kNoEntry = -static_cast<std::int32_t>(NOVRIX_OSENOENT);
constexpr std::int32_t kInUse = -static_cast<std::int32_t>(NOVRIX_OSEACCES);
constexpr std::int32_t kReadFailed = -static_cast<std::int32_t>(NOVRIX_READERR);
constexpr std::int32_t kWriteFailed = -static_cast<std::int32_t>(NOVRIX_WRITEERR);
constexpr std::size_t kCopyChunk = 65536;
constexpr std::int64_t kMemoryGrowth = 4096;

// To be called straight after the platform call that failed, since another call may replace the
// error it reads.
std::int32_t NegatedNativeError() { return -static_cast<std::int32_t>(qv::OSLastNativeError()); }

// The name without the blanks and control characters around it.
std::string_view TrimName(std::string_view name) {
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  a = TrimName(a);
  b = TrimName(b);
  return a.size() == b.size() && qv::OSCompareStrings(0, 0, a, b, 0, true) == 0;
}

// The part after the last "/" (or, for names written the old way, the last back slash or colon).
std::string_view FilePart(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string_view WithoutExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

} // namespace

// --- TAbstractFile ------------------------------------------------------------------------------------------------

class TAbstractFile::Guard {
public:
  // Const methods lock too, hence the cast. The section has to let its own thread in again:
  // CreateNew holds it while it calls Open, which enters once more.
  explicit Guard(const TAbstractFile& file) : file_(const_cast<TAbstractFile&>(file)) { file_.Enter(); }
  ~Guard() { file_.Leave(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  TAbstractFile& file_;
};

TAbstractFile::TAbstractFile(std::string_view fileName)
    : section_(qv::OSAllocCriticalSection()), fileName_(fileName) {
  qv::OSInitializeCriticalSection(*section_);
}

TAbstractFile::~TAbstractFile() { qv::OSDeleteCriticalSection(*section_); }

int TAbstractFile::GetHandlePos(std::int32_t handle) const {
  Guard guard(*this);
  auto it = std::find_if(handles_.begin(), handles_.end(), [&](const auto& h) { return h.Handle == handle; });
  return it == handles_.end() ? -1 : static_cast<int>(it - handles_.begin());
}

std::int64_t TAbstractFile::PositionOf(std::int32_t handle) const {
  int pos = GetHandlePos(handle);
  return pos < 0 ? 0 : handles_[static_cast<std::size_t>(pos)].Position;
}

std::int64_t TAbstractFile::GetFileSize() {
  Guard guard(*this);
  return size_;
}

// Numbers go up with each open and are not given again after a close, so an old number does not
// reach a later opener's position. The counter stops at its maximum instead of overflowing.
std::int32_t TAbstractFile::Open() {
  Guard guard(*this);
  if (lastHandle_ == std::numeric_limits<std::int32_t>::max()) return -static_cast<std::int32_t>(NOVRIX_OSEMFILE);
  handles_.push_back({++lastHandle_, 0});
  return lastHandle_;
}

std::int32_t TAbstractFile::CreateNew() {
  Guard guard(*this);
  // Named with its class because the virtual call would run the disk file's Open, which would open
  // the file on the platform a second time after CreateNew has made it.
  std::int32_t handle = TAbstractFile::Open();
  if (handle > 0) size_ = 0;
  return handle;
}

void TAbstractFile::Close(std::int32_t handle) {
  Guard guard(*this);
  int pos = GetHandlePos(handle);
  if (pos < 0) return;
  handles_.erase(handles_.begin() + pos);
  // Nobody holds the file any more: its locks go with the last handle.
  if (handles_.empty()) locks_.clear();
}

std::int32_t TAbstractFile::Rename(std::string_view newName) {
  Guard guard(*this);
  SetFileName(newName);
  return 0;
}

std::int32_t TAbstractFile::Delete() { return 0; }

// Moves the handle past what can be read and answers how much: size 100, position 90 and 20 bytes
// asked give 10 and position 100. A position outside the file gives 0, an unknown handle -1.
std::int64_t TAbstractFile::AccountRead(std::int32_t handle, std::size_t count) {
  int pos = GetHandlePos(handle);
  if (pos < 0) return -1;
  std::int64_t& position = handles_[static_cast<std::size_t>(pos)].Position;
  if (position < 0 || position > size_) return 0;
  std::int64_t moved = std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - position);
  position += moved;
  return moved;
}

// A count of 0 sets the size to the position, shorter or longer. Otherwise the size grows where
// needed: 10 bytes at position 120 of a 100-byte file make it 130, and the 20 bytes between are
// the caller's to fill.
std::int64_t TAbstractFile::AccountWrite(std::int32_t handle, std::size_t count) {
  int pos = GetHandlePos(handle);
  if (pos < 0) return -1;
  std::int64_t& position = handles_[static_cast<std::size_t>(pos)].Position;
  if (position < 0) return -1;
  if (count == 0) {
    size_ = position;
    return 0;
  }
  position += static_cast<std::int64_t>(count);
  size_ = std::max(size_, position);
  return static_cast<std::int64_t>(count);
}

std::int64_t TAbstractFile::Read(std::int32_t handle, std::span<std::byte> buffer) {
  Guard guard(*this);
  return std::max<std::int64_t>(0, AccountRead(handle, buffer.size()));
}

std::int64_t TAbstractFile::Write(std::int32_t handle, std::span<const std::byte> buffer) {
  Guard guard(*this);
  return AccountWrite(handle, buffer.size());
}

bool TAbstractFile::Flush(std::int32_t) { return true; }

// The bytes go first and their mark is cleared before the folder is tried. If the folder sync
// fails, the name stays marked, so the next Sync tries it again.
bool TAbstractFile::Sync(std::int32_t handle) {
  if (!Flush(handle)) return false;
  MarkSynced();
  if (NameUnsynced() && !FlushFolder()) return false;
  nameUnsynced_.store(false, std::memory_order_relaxed);
  return true;
}

// Seek and read share one hold of the section, so no other thread moves the position between them.
// The handle is left behind the bytes read. An unknown handle seeks to 0, so an offset other than
// 0 fails.
std::int64_t TAbstractFile::ReadAt(std::int32_t handle, std::int64_t offset, std::span<std::byte> buffer) {
  Guard guard(*this);
  if (Seek(handle, OSSeekOrigin::Begin, offset) != offset) return -1;
  return Read(handle, buffer);
}

std::int64_t TAbstractFile::WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) {
  Guard guard(*this);
  if (Seek(handle, OSSeekOrigin::Begin, offset) != offset) return -1;
  return Write(handle, buffer);
}

// Parts of 10, 0 and 5 bytes at 100 go to 100 and 110 and give 15. A failure partway gives -1 but
// leaves the parts before it written.
std::int64_t TAbstractFile::WriteAtGathered(std::int32_t handle, std::int64_t offset,
                                            std::span<const std::span<const std::byte>> parts) {
  std::int64_t done = 0;
  for (const std::span<const std::byte> part : parts) {
    // An empty write would set the end of the file.
    if (part.empty()) continue;
    const std::int64_t written = WriteAt(handle, offset + done, part);
    if (written != static_cast<std::int64_t>(part.size())) return -1;
    done += written;
  }
  return done;
}

std::int64_t TAbstractFile::Seek(std::int32_t handle, OSSeekOrigin origin, std::int64_t offset) {
  Guard guard(*this);
  int pos = GetHandlePos(handle);
  if (pos < 0) return 0;
  std::int64_t& position = handles_[static_cast<std::size_t>(pos)].Position;
  switch (origin) {
  case OSSeekOrigin::Begin: position = offset; break;
  case OSSeekOrigin::Current: position += offset; break;
  case OSSeekOrigin::End: position = size_ + offset; break;
  }
  return position;
}

bool TAbstractFile::Lock(std::uint64_t offset, std::uint64_t length) {
  Guard guard(*this);
  // Tests the last byte's offset without computing a sum that could overflow. An empty range has
  // no last byte and is refused.
  if (length == 0 || offset > std::numeric_limits<std::uint64_t>::max() - (length - 1)) return false;
  std::uint64_t last = offset + length - 1;
  // Both ends count: a lock of 5 bytes at 10 covers 10 to 14, so one from 14 is refused and one
  // from 15 is granted. The record names no handle, so two openers in this process exclude each
  // other.
  bool overlaps = std::any_of(locks_.begin(), locks_.end(),
                              [&](const TLockRecord& r) { return offset <= r.Last && r.First <= last; });
  if (overlaps) return false;
  locks_.push_back({offset, last, length});
  return true;
}

bool TAbstractFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  Guard guard(*this);
  auto it = std::find_if(locks_.begin(), locks_.end(),
                         [&](const TLockRecord& r) { return r.First == offset && r.Length == length; });
  if (it == locks_.end()) return false;
  locks_.erase(it);
  return true;
}

// --- TMemoryFile --------------------------------------------------------------------------------------------------

namespace {

// The blocks come from malloc and realloc, so they go back through free and not delete.
struct TFreeBytes {
  void operator()(std::byte* bytes) const noexcept { std::free(bytes); }
};

// Set as the pool goes at the process's end: blocks of files that outlive it are freed.
constinit std::atomic<bool> blockPoolClosed{false};

class TBlockPool {
public:
  TBlockPool() { blocks_.reserve(TMemoryFile::kPooledBlocks); }
  ~TBlockPool() { blockPoolClosed = true; }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // A whole block's bytes (as its last file left them), or nullptr when none waits.
  std::byte* Take() {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) return nullptr;
    std::byte* const block = blocks_.back().release();
    blocks_.pop_back();
    count_ = blocks_.size();
    return block;
  }
  // False, keeping nothing, when the pool is full.
  bool Keep(std::byte* block) noexcept {
    std::lock_guard lock(mutex_);
    if (blocks_.size() >= TMemoryFile::kPooledBlocks) return false;
    blocks_.emplace_back(block); // within the room reserved at the start
    count_ = blocks_.size();
    return true;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }
  void Release() {
    if (count_.load(std::memory_order_relaxed) == 0) return;
    // The pool keeps the reserved room of the swapped vector; the blocks are freed outside the lock.
    std::vector<std::unique_ptr<std::byte, TFreeBytes>> freed;
    freed.reserve(TMemoryFile::kPooledBlocks);
    // Taken after `freed` is made and so destroyed before it: the mutex is let go first, then the
    // blocks are freed. The reserve above allocates before the lock is held.
    std::lock_guard lock(mutex_);
    freed.swap(blocks_);
    count_ = 0;
  }

private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::byte, TFreeBytes>> blocks_;
  std::atomic<std::size_t> count_{0}; // blocks_.size(), read without the lock
};

TBlockPool& BlockPool() {
  static TBlockPool pool;
  return pool;
}

// A pooled block, or nullptr when none waits (or the pool has gone).
std::byte* TakePooledBlock() { return blockPoolClosed ? nullptr : BlockPool().Take(); }

} // namespace

// Whole blocks alone go to the pool, since Take hands its blocks out as full size; a shorter first
// block is freed. When the pool is full or has closed, whole ones are freed too.
void TMemoryFile::TReleaseBlock::operator()(std::byte* bytes) const noexcept {
  if (bytes == nullptr) return;
  if (Whole && !blockPoolClosed && BlockPool().Keep(bytes)) return;
  std::free(bytes);
}

std::size_t TMemoryFile::PooledBlocks() { return blockPoolClosed ? 0 : BlockPool().Count(); }

void TMemoryFile::ReleasePooledBlocks() {
  if (!blockPoolClosed) BlockPool().Release();
}

// Makes room for `end` bytes. The first block starts small and grows; blocks after it are whole. A
// 100-byte file takes 4096 bytes; growing to 8193 from a room of 8192 takes the larger of 12288
// and 16384, so 16384, unless a whole block is smaller. A failure leaves blocks already added as
// spare room, with the size unchanged.
bool TMemoryFile::Reserve(std::int64_t end) {
  if (end <= 0) return true;
  if (end > std::numeric_limits<std::int64_t>::max() / 4) return false;
  const auto bytes = static_cast<std::size_t>(end);
  // A null first block, which realloc below treats as a fresh allocation.
  if (blocks_.empty()) blocks_.emplace_back();
  if (firstRoom_ < kBlockBytes && bytes > firstRoom_) {
    // Doubling moves a small file about once in all; realloc grows it in place where it can. A first block grown
    // whole takes a pooled block where one waits, as the later blocks do. The pool is made before any whole block
    // exists, so that a block released after the pool has gone (at the process's end) finds it closed, not yet to
    // be made.
    const std::size_t rounded = (std::min(bytes, kBlockBytes) + kMemoryGrowth - 1) / kMemoryGrowth * kMemoryGrowth;
    const std::size_t room = std::min(kBlockBytes, std::max(rounded, firstRoom_ * 2));
    std::byte* const pooled = room == kBlockBytes ? TakePooledBlock() : nullptr;
    if (pooled != nullptr) {
      // Copies the bytes in use. What lies behind them is left from another file, and Write clears
      // it before it can be read.
      const std::size_t kept = std::min(static_cast<std::size_t>(size_), firstRoom_);
      if (kept > 0) std::memcpy(pooled, blocks_.front().get(), kept);
      // The old block is still marked as not whole here, so its deleter frees it; the mark changes
      // below once the new room is in place.
      blocks_.front().reset(pooled);
    } else {
      // If realloc fails, the old block is untouched and still owned. If it succeeds, the old
      // pointer is gone, so it is released without its deleter before the new one is set.
      auto* const grown = static_cast<std::byte*>(std::realloc(blocks_.front().get(), room));
      if (grown == nullptr) return false;
      (void)blocks_.front().release();
      blocks_.front().reset(grown);
    }
    firstRoom_ = room;
    blocks_.front().get_deleter().Whole = room == kBlockBytes;
  }
  // Rounded up: one byte past a full block needs two. By then the first block is whole, because a
  // size beyond it has raised its room to the limit above; the copying relies on that when it
  // divides an offset by the block size.
  const std::size_t count = (bytes + kBlockBytes - 1) / kBlockBytes;
  while (blocks_.size() < count) {
    std::byte* block = TakePooledBlock();
    if (block == nullptr) block = static_cast<std::byte*>(std::malloc(kBlockBytes));
    if (block == nullptr) return false;
    TBlock taken(block, TReleaseBlock{true});
    blocks_.push_back(std::move(taken));
  }
  return true;
}

void TMemoryFile::CopyOut(std::int64_t at, std::span<std::byte> bytes) const {
  auto offset = static_cast<std::size_t>(at);
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t within = offset % kBlockBytes;
    const std::size_t piece = std::min(bytes.size() - done, kBlockBytes - within);
    std::memcpy(bytes.data() + done, blocks_[offset / kBlockBytes].get() + within, piece);
    done += piece;
    offset += piece;
  }
}

void TMemoryFile::CopyIn(std::int64_t at, std::span<const std::byte> bytes) {
  auto offset = static_cast<std::size_t>(at);
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t within = offset % kBlockBytes;
    const std::size_t piece = std::min(bytes.size() - done, kBlockBytes - within);
    std::memcpy(blocks_[offset / kBlockBytes].get() + within, bytes.data() + done, piece);
    done += piece;
    offset += piece;
  }
}

// Zeroes from `from` up to but not including `to`. New room holds whatever malloc or the pool
// gave, so this is what makes a gap read as zero.
void TMemoryFile::Clear(std::int64_t from, std::int64_t to) {
  auto offset = static_cast<std::size_t>(from);
  const auto end = static_cast<std::size_t>(to);
  while (offset < end) {
    const std::size_t within = offset % kBlockBytes;
    const std::size_t piece = std::min(end - offset, kBlockBytes - within);
    std::memset(blocks_[offset / kBlockBytes].get() + within, 0, piece);
    offset += piece;
  }
}

// Keeps the first block even for an empty file, at its present room, so `firstRoom_` stays right.
// A file without blocks is left alone.
void TMemoryFile::ReleaseFrom(std::int64_t end) {
  const std::size_t keep = std::max<std::size_t>(1, (static_cast<std::size_t>(end) + kBlockBytes - 1) / kBlockBytes);
  if (blocks_.size() > keep) blocks_.resize(keep);
}

std::int32_t TMemoryFile::CreateNew() {
  Guard guard(*this);
  blocks_.clear();
  // Goes with the blocks: a room left standing would make Reserve take the missing first block for
  // usable.
  firstRoom_ = 0;
  return TAbstractFile::CreateNew();
}

std::int64_t TMemoryFile::Read(std::int32_t handle, std::span<std::byte> buffer) {
  Guard guard(*this);
  std::int64_t count = AccountRead(handle, buffer.size());
  if (count <= 0) return 0;
  // AccountRead has already moved the position, so the bytes start `count` before it.
  CopyOut(PositionOf(handle) - count, buffer.first(static_cast<std::size_t>(count)));
  return count;
}

// Tests, room and zeros come before the accounting, so a failure leaves position and size as they
// were, and Clear still sees the old size. At position 150 of a 100-byte file, 10 bytes clear 100
// to 149, land at 150 and make the size 160; an empty buffer there makes it 150.
std::int64_t TMemoryFile::Write(std::int32_t handle, std::span<const std::byte> buffer) {
  Guard guard(*this);
  std::int64_t position = PositionOf(handle);
  if (GetHandlePos(handle) < 0 || position < 0) return -1;
  if (position > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(buffer.size())) return -1;
  std::int64_t end = position + static_cast<std::int64_t>(buffer.size());
  if (!Reserve(end)) return -1;
  // Bytes between the old end and a write or an end set beyond it read as zero.
  if (position > size_) Clear(size_, position);
  std::int64_t count = AccountWrite(handle, buffer.size());
  if (count > 0) CopyIn(position, buffer);
  else if (count == 0 && buffer.empty()) ReleaseFrom(size_);
  return count;
}

std::vector<std::byte> TMemoryFile::CopyContents() const {
  Guard guard(*this);
  std::vector<std::byte> bytes(static_cast<std::size_t>(size_));
  CopyOut(0, bytes);
  return bytes;
}

std::size_t TMemoryFile::RoomBytes() const {
  return blocks_.empty() ? 0 : firstRoom_ + (blocks_.size() - 1) * kBlockBytes;
}

// --- TPhysicalFile ------------------------------------------------------------------------------------------------

TPhysicalFile::~TPhysicalFile() { CloseOSHandle(); }

void TPhysicalFile::CloseOSHandle() {
  if (osHandle_ != qv::kInvalidOSHandle) qv::OSFileClose(osHandle_);
  osHandle_ = qv::kInvalidOSHandle;
}

// Asked of the platform and not taken from `size_`, which disk writes here do not keep up to date;
// other processes may change the file as well.
std::int64_t TPhysicalFile::GetFileSize() {
  Guard guard(*this);
  if (osHandle_ == qv::kInvalidOSHandle) return 0;
  return qv::OSFileSize(osHandle_);
}

std::int64_t TPhysicalFile::GetLinkedSize() {
  Guard guard(*this);
  if (osHandle_ == qv::kInvalidOSHandle) return 0;
  return qv::OSFileLinkedSize(osHandle_);
}

std::int32_t TPhysicalFile::CreateNew() {
  Guard guard(*this);
  CloseOSHandle();
  osHandle_ = qv::OSFileCreate(FileName(), Temporary);
  if (osHandle_ == qv::kInvalidOSHandle) return NegatedNativeError();
  ReadOnly = false;
  ReadOnlyAttribute = false;
  return TAbstractFile::CreateNew();
}

// The first opener settles the platform handle, its share mode and whether it is read-only;
// openers after it get a number on the same handle.
std::int32_t TPhysicalFile::Open() {
  Guard guard(*this);
  if (OpenCount() == 0) {
    ReadOnlyAttribute = false;
    ReadOnly = false;
    std::int32_t attributes = qv::OSFileAttr(FileName());
    if (attributes == -1) return NegatedNativeError();
    if ((attributes & qv::kOSAttrReadOnly) != 0) ReadOnly = ReadOnlyAttribute = true;
    using namespace qv;
    std::uint8_t share = Exclusive ? kOSShareExclusive : kOSShareReadWrite;
    std::uint8_t mode = static_cast<std::uint8_t>(share | (ReadOnly ? kOSAccessRead : kOSAccessReadWrite));
    osHandle_ = OSFileOpen(FileName(), mode, Temporary);
    // Only a file that cannot be opened for writing is opened for reading. Another's share lock refuses the reading
    // open as well; let through a moment later, when the holder has let go, it would leave a writer of a writable
    // file (a table's journal, say) with a handle that cannot write it.
    if (osHandle_ == kInvalidOSHandle && !ReadOnly && OSLastError() != kShareRefusalError) {
      osHandle_ = OSFileOpen(FileName(), share | kOSAccessRead, Temporary);
      if (osHandle_ != kInvalidOSHandle) ReadOnly = true;
    }
    if (osHandle_ == kInvalidOSHandle) return NegatedNativeError();
  }
  return TAbstractFile::Open();
}

void TPhysicalFile::Close(std::int32_t handle) {
  Guard guard(*this);
  TAbstractFile::Close(handle);
  if (OpenCount() == 0) CloseOSHandle();
}

std::int32_t TPhysicalFile::Rename(std::string_view newName) {
  Guard guard(*this);
  if (!qv::OSFileRename(FileName(), newName)) return NegatedNativeError();
  SetFileName(newName);
  return 0;
}

std::int32_t TPhysicalFile::Delete() {
  Guard guard(*this);
  return qv::OSFileDelete(FileName()) ? 0 : NegatedNativeError();
}

// The handle number plays no part: the platform handle has one position, so a seek and the
// transfer after it need the file's section held around both.
std::int64_t TPhysicalFile::Read(std::int32_t, std::span<std::byte> buffer) {
  Guard guard(*this);
  return qv::OSFileRead(osHandle_, buffer);
}

std::int64_t TPhysicalFile::Write(std::int32_t, std::span<const std::byte> buffer) {
  Guard guard(*this);
  if (buffer.empty()) return qv::OSSetEndOfFile(osHandle_) ? 0 : -1;
  return qv::OSFileWrite(osHandle_, buffer);
}

// Takes no section, since it does not use the shared position; reads at offsets need not wait for
// each other.
std::int64_t TPhysicalFile::ReadAt(std::int32_t, std::int64_t offset, std::span<std::byte> buffer) {
  return qv::OSFileReadAt(osHandle_, offset, buffer);
}

std::int64_t TPhysicalFile::WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) {
  // Setting the end works at the position, so the base class seeks and then calls Write under one
  // hold of the section. This moves the shared position.
  if (buffer.empty()) return TAbstractFile::WriteAt(handle, offset, buffer);
  return qv::OSFileWriteAt(osHandle_, offset, buffer);
}

std::int64_t TPhysicalFile::WriteAtGathered(std::int32_t, std::int64_t offset,
                                            std::span<const std::span<const std::byte>> parts) {
  return qv::OSFileWriteAtGathered(osHandle_, offset, parts);
}

bool TPhysicalFile::Flush(std::int32_t) {
  Guard guard(*this);
  return qv::OSFileFlush(osHandle_);
}

bool TPhysicalFile::FlushFolder() { return qv::OSFolderFlush(FileName()); }

std::int64_t TPhysicalFile::Seek(std::int32_t, OSSeekOrigin origin, std::int64_t offset) {
  Guard guard(*this);
  return qv::OSFileSeek(osHandle_, origin, offset);
}

bool TPhysicalFile::Lock(std::uint64_t offset, std::uint64_t length) {
  Guard guard(*this);
  // The platform call takes signed values; a larger one would turn negative in the cast, so it is
  // refused.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  return qv::OSFileLock(osHandle_, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length));
}

bool TPhysicalFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  Guard guard(*this);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  return qv::OSFileUnlock(osHandle_, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length));
}

// --- TFileFactory and TFileList -----------------------------------------------------------------------------------

std::unique_ptr<TAbstractFile> TFileFactory::MakeFile(std::string_view name, bool inMemory) const {
  if (inMemory) return std::make_unique<TMemoryFile>(name);
  return std::make_unique<TPhysicalFile>(name);
}

class TFileList::Guard {
public:
  explicit Guard(const TFileList& list) : list_(list) { list_.LockFileList(); }
  ~Guard() { list_.UnlockFileList(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  const TFileList& list_;
};

TFileList::TFileList(std::unique_ptr<TFileFactory> factory)
    : factory_(std::move(factory)), section_(qv::OSAllocCriticalSection()) {
  qv::OSInitializeCriticalSection(*section_);
}

TFileList::~TFileList() {
  files_.clear();
  qv::OSDeleteCriticalSection(*section_);
}

// Looks an entry up by name and kind. A disk entry whose name no longer leads to its file is
// marked stale: its holders keep using it, but lookups pass it by, so a new file under that name
// gets an entry of its own.
int TFileList::Find(std::string_view name, bool inMemory) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const Entry& entry = files_[i];
    if (entry.inMemory != inMemory || entry.stale || !SameName(entry.file->FileName(), name)) continue;
    if (!inMemory && entry.file->GetLinkedSize() < 0) {
      entry.stale = true;
      continue;
    }
    return static_cast<int>(i);
  }
  return -1;
}

// By object and not by name, so a stale entry can still be closed.
int TFileList::IndexOf(const TAbstractFile* file) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].file.get() == file) return static_cast<int>(i);
  }
  return -1;
}

std::int32_t TFileList::CreateFile(std::string_view name, bool inMemory, bool temporary, TAbstractFile*& file) {
  Guard guard(*this);
  file = nullptr;
  int index = Find(name, inMemory);
  if (index >= 0) {
    TAbstractFile& existing = *files_[static_cast<std::size_t>(index)].file;
    // An in-memory file stays listed after its last close, so a closed entry is emptied and used
    // again; one still open is refused.
    if (existing.OpenCount() > 0) return kInUse;
    existing.Exclusive = true;
    existing.Temporary = temporary;
    std::int32_t handle = existing.CreateNew();
    if (handle > 0) file = &existing;
    return handle;
  }
  std::unique_ptr<TAbstractFile> created = factory_->MakeFile(name, inMemory);
  created->Exclusive = true;
  created->Temporary = temporary;
  std::int32_t handle = created->CreateNew();
  if (handle > 0) {
    // A new file's bytes (none, over whatever the name held) and its name are not on the disk until a sync.
    if (!inMemory) {
      TakeUnsyncedName(name);
      created->MarkUnsynced();
      created->MarkNameUnsynced();
    }
    file = created.get();
    files_.push_back({std::move(created), inMemory});
  }
  return handle;
}

std::int32_t TFileList::OpenFile(std::string_view name, bool inMemory, bool exclusive, bool temporary,
                                 TOpenedFile& opened) {
  Guard guard(*this);
  opened = {};
  TAbstractFile* file = nullptr;
  std::int32_t handle = 0;
  int index = Find(name, inMemory);
  if (index >= 0) {
    file = files_[static_cast<std::size_t>(index)].file.get();
    // With nobody holding the file the opener's wishes apply. Otherwise it is refused when either
    // side asked for exclusive use, so two shared openers get in and a shared and an exclusive one
    // do not.
    if (file->OpenCount() == 0) {
      file->Exclusive = exclusive;
      file->Temporary = temporary;
    } else if (file->Exclusive || exclusive) {
      // Held in this process: no share refusal of the platform, which another process would release.
      qv::OSSetLastError(0);
      return kInUse;
    }
    handle = file->Open();
  } else {
    if (inMemory) return kNoEntry;
    std::unique_ptr<TAbstractFile> created = factory_->MakeFile(name, false);
    created->Exclusive = exclusive;
    created->Temporary = temporary;
    handle = created->Open();
    if (handle <= 0) return handle;
    TakePendingInto(*created, name);
    file = created.get();
    files_.push_back({std::move(created), false});
  }
  if (handle > 0) opened = {file, file->ReadOnlyAttribute, file->ReadOnly};
  return handle;
}

std::int32_t TFileList::CloseFile(TAbstractFile* file, bool inMemory, std::int32_t handle) {
  Guard guard(*this);
  int index = IndexOf(file);
  if (index < 0 || files_[static_cast<std::size_t>(index)].inMemory != inMemory || file->OpenCount() == 0) {
    return kNoEntry;
  }
  // Done before the handle closes, because KeepUnsynced may need it for a sync. While other
  // openers remain, the object itself still carries the marks, so this waits for the last close.
  // Temporary files are not remembered.
  if (file->OpenCount() == 1 && !inMemory && (file->Unsynced() || file->NameUnsynced()) && !file->Temporary) {
    KeepUnsynced(*file, handle);
  }
  file->Close(handle);
  // This destroys a disk file's object, so no pointer to it may be used afterwards. An in-memory
  // file stays, since its contents live nowhere else, until DeleteFile takes it out.
  if (file->OpenCount() == 0 && !inMemory) files_.erase(files_.begin() + index);
  return 0;
}

void TFileList::TakePendingInto(TAbstractFile& file, std::string_view name) {
  const std::optional<TUnsyncedClosed> pending = TakeUnsyncedName(name);
  if (!pending) return;
  if (pending->Bytes) file.MarkUnsynced();
  if (pending->NameItself) file.MarkNameUnsynced();
}

void TFileList::KeepUnsynced(TAbstractFile& file, std::int32_t handle) {
  // Drops an older record first, so a name has one at most.
  TakeUnsyncedName(file.FileName());
  // Past the bound (files written and closed by the thousand, never opened again) the file is synced instead.
  if (unsyncedClosed_.size() >= kUnsyncedNamesKept && file.Sync(handle)) return;
  // The marks are read after the sync was tried: if it got the bytes out but not the name, the
  // name alone is kept.
  unsyncedClosed_.push_back({file.FileName(), file.Unsynced(), file.NameUnsynced()});
}

// Takes the record out of the list as well, so a caller must carry the marks on or mean to drop
// them.
std::optional<TFileList::TUnsyncedClosed> TFileList::TakeUnsyncedName(std::string_view name) {
  const auto it = std::find_if(unsyncedClosed_.begin(), unsyncedClosed_.end(),
                               [&](const TUnsyncedClosed& unsynced) { return SameName(unsynced.Name, name); });
  if (it == unsyncedClosed_.end()) return std::nullopt;
  TUnsyncedClosed pending = std::move(*it);
  unsyncedClosed_.erase(it);
  return pending;
}

std::int32_t TFileList::RenameFile(std::string_view name, bool inMemory, std::string_view newName) {
  Guard guard(*this);
  int index = Find(name, inMemory);
  if (index >= 0) {
    TAbstractFile& file = *files_[static_cast<std::size_t>(index)].file;
    return file.OpenCount() > 0 ? kInUse : file.Rename(newName);
  }
  if (inMemory) return kNoEntry;
  const std::int32_t status = factory_->MakeFile(name, false)->Rename(newName);
  // Unsynced writes and name go with the file to its new name, which is not on the disk yet either.
  if (status == 0) {
    // Without a record nothing is noted for the new name; a caller that needs the rename itself on
    // the disk calls FlushFolder.
    if (std::optional<TUnsyncedClosed> pending = TakeUnsyncedName(name)) {
      TakeUnsyncedName(newName);
      pending->Name = String(newName);
      pending->NameItself = true;
      unsyncedClosed_.push_back(std::move(*pending));
    }
  }
  return status;
}

std::int32_t TFileList::DeleteFile(std::string_view name, bool inMemory) {
  Guard guard(*this);
  int index = Find(name, inMemory);
  if (index >= 0) {
    TAbstractFile& file = *files_[static_cast<std::size_t>(index)].file;
    if (file.OpenCount() > 0) return kInUse;
    std::int32_t status = file.Delete();
    if (status == 0) files_.erase(files_.begin() + index);
    return status;
  }
  if (inMemory) return kNoEntry;
  const std::int32_t status = factory_->MakeFile(name, false)->Delete();
  if (status == 0) TakeUnsyncedName(name);
  return status;
}

std::int32_t TFileList::FlushFolder(std::string_view name, bool inMemory) {
  // Without the list's section: the factory is fixed for the list's life, and the sync may wait for the disk.
  if (inMemory) return 0;
  return factory_->MakeFile(name, false)->FlushFolder() ? 0 : NegatedNativeError();
}

std::int32_t TFileList::SyncFile(std::string_view name, bool inMemory) {
  if (inMemory) return 0;
  Guard guard(*this);
  if (const int index = Find(name, false); index >= 0) {
    TAbstractFile& open = *files_[static_cast<std::size_t>(index)].file;
    if (open.OpenCount() > 0) return open.Sync(0) ? 0 : NegatedNativeError();
  }
  // A closed file is opened for this call alone and not listed; the list's section, held
  // throughout, keeps other openers of this process out.
  const std::unique_ptr<TAbstractFile> file = factory_->MakeFile(name, false);
  const std::int32_t handle = file->Open();
  if (handle <= 0) return handle < 0 ? handle : NegatedNativeError();
  // What a close left pending (its name too) is synced now; a sync that fails leaves it pending.
  TakePendingInto(*file, name);
  const bool synced = file->Sync(handle);
  // Read before KeepUnsynced and Close, which make platform calls of their own that may replace
  // the error.
  const std::int32_t status = synced ? 0 : NegatedNativeError();
  if (file->Unsynced() || file->NameUnsynced()) KeepUnsynced(*file, handle);
  file->Close(handle);
  return status;
}

bool TFileList::FileExists(std::string_view name, bool inMemory) const {
  Guard guard(*this);
  if (Find(name, inMemory) >= 0) return true;
  // A file the disk cannot show raises rather than counting as absent: a journal's commit record so taken would
  // drop a committed entry, a backup so taken would be overwritten.
  return !inMemory && DiskFileNameExists(name);
}

void TFileList::GetFileNames(bool inMemory, std::string_view mask, bool withExtension,
                             std::vector<String>& list) const {
  Guard guard(*this);
  list.clear();
  if (!inMemory) {
    qv::OSListFiles(list, mask, withExtension);
    return;
  }
  for (const Entry& entry : files_) {
    std::string_view fullName = TrimName(entry.file->FileName());
    if (!entry.inMemory || !MatchString(fullName, TrimName(mask), false, "")) continue;
    std::string_view name = FilePart(fullName);
    list.emplace_back(withExtension ? name : WithoutExtension(name));
  }
}

// Copies everything `from` holds to `to`, both positioned at their starts by this routine, and cuts `to` at the
// end of what was copied. Every read and write is checked; a short write is a failure.
std::int32_t TFileList::CopyContents(TAbstractFile& from, std::int32_t fromHandle, TAbstractFile& to,
                                     std::int32_t toHandle, const TCopyProgress& progress, int progressStep) {
  // Before the first write, so that a copy that fails partway leaves the mark as well.
  to.MarkUnsynced();
  std::int64_t size = from.Seek(fromHandle, OSSeekOrigin::End, 0);
  if (size < 0 || from.Seek(fromHandle, OSSeekOrigin::Begin, 0) != 0) return kReadFailed;
  if (to.Seek(toHandle, OSSeekOrigin::Begin, 0) != 0) return kWriteFailed;
  std::vector<std::byte> buffer(kCopyChunk);
  std::int64_t done = 0;
  int lastReported = 0;
  for (;;) {
    std::int64_t count = from.Read(fromHandle, buffer);
    if (count < 0) return kReadFailed;
    if (count > 0) {
      std::span<const std::byte> chunk(buffer.data(), static_cast<std::size_t>(count));
      if (to.Write(toHandle, chunk) != count) return kWriteFailed;
      done += count;
    }
    if (progress) {
      // 150000 bytes come in pieces of 65536, 65536 and 18928, giving 43, 87 and 100 percent. With
      // a step of 10 all three are reported; with a step of 20 the last is not, as 87 + 20 is
      // above 100. An empty source counts as 100, which avoids a division by zero.
      int percent = size > 0 ? static_cast<int>(static_cast<double>(done) / static_cast<double>(size) * 100.0) : 100;
      if (lastReported + progressStep <= percent) {
        progress(percent);
        lastReported = percent;
      }
    }
    // A short piece is the end; a source of an exact multiple of the piece size takes one more
    // read, which gives 0.
    if (count < static_cast<std::int64_t>(kCopyChunk)) break;
  }
  // An empty write sets the end at the position, cutting what a longer destination held before.
  if (to.Write(toHandle, {}) != 0) return kWriteFailed;
  return 0;
}

// Copying a file onto its own name fails, since CreateFile refuses a file that is open under that
// name. The new file is closed whether or not the copy worked, so a failed copy leaves a partial
// file behind.
std::int32_t TFileList::CopyToFile(TAbstractFile* source, std::int32_t sourceHandle, bool destinationInMemory,
                                   std::string_view destinationName, const TCopyProgress& progress,
                                   int progressStep) {
  Guard guard(*this);
  if (source == nullptr || IndexOf(source) < 0) return kNoEntry;
  TAbstractFile* destination = nullptr;
  std::int32_t handle = CreateFile(destinationName, destinationInMemory, false, destination);
  if (handle <= 0) return handle;
  std::int32_t status = CopyContents(*source, sourceHandle, *destination, handle, progress, progressStep);
  CloseFile(destination, destinationInMemory, handle);
  return status;
}

std::int32_t TFileList::CopyFromFile(TAbstractFile* destination, std::int32_t destinationHandle, bool sourceInMemory,
                                     std::string_view sourceName, const TCopyProgress& progress, int progressStep) {
  Guard guard(*this);
  if (destination == nullptr || IndexOf(destination) < 0) return kNoEntry;
  TOpenedFile source;
  // Opened exclusively, so a source that someone in this process holds is refused, the destination
  // itself included.
  std::int32_t handle = OpenFile(sourceName, sourceInMemory, true, false, source);
  if (handle <= 0) return handle;
  std::int32_t status = CopyContents(*source.File, handle, *destination, destinationHandle, progress, progressStep);
  CloseFile(source.File, sourceInMemory, handle);
  return status;
}

// --- The process's list -------------------------------------------------------------------------------------------

namespace {

std::atomic<TFileList*> installedList{nullptr};

// Never destroyed: a session closed by another static object's destructor at exit still reaches its files.
TFileList& OwnList() {
  static TFileList& list = *new TFileList;
  return list;
}

} // namespace

// Several threads may come here first at once: one exchange wins and registers the catalog. A
// loser reads the pointer again and so gets whatever was installed, even a list that SetFileList
// put there meanwhile.
TFileList& GetFileList() {
  TFileList* list = installedList.load();
  if (list != nullptr) return *list;
  TFileList& own = OwnList();
  TFileList* expected = nullptr;
  if (installedList.compare_exchange_strong(expected, &own)) SetFileCatalog(&own);
  return *installedList.load();
}

// Keeps a bare pointer, so `list` must live as long as it is installed. nullptr brings back the
// process's own list. The answer is not null even on the first call, so it can be passed back
// later to restore what was there.
TFileList* SetFileList(TFileList* list) {
  TFileList* next = list != nullptr ? list : &OwnList();
  TFileList* previous = installedList.exchange(next);
  SetFileCatalog(next);
  return previous != nullptr ? previous : &OwnList();
}

} // namespace novrix
