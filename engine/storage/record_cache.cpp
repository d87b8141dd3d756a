// Reads and writes the records of docs/data-file-format.md through the cache.
#include "engine/storage/record_cache.h"

#include <algorithm>
#include <bit>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/storage/data_file.h"

namespace novrix {

namespace {

constexpr std::int32_t kFileBufferGranularity = 4096;
constexpr std::size_t kCapacityGrowth = 64;
constexpr std::size_t kRecentRecords = 4;
// What a cached record costs beside its bytes (the record object, its buffers' headers, the list entries).
constexpr std::size_t kRecordOverhead = 96;
// The most bytes one write of a flush takes: a longer run of modified records goes in several, so that the buffer
// a flush keeps stays small however many records a transaction appended.
constexpr std::size_t kLargestWrite = std::size_t{256} << 10;
// Lone misses of a file before each further one reads the block around it (at least, and at least one for every
// fourth record of the file: a table probed that densely is being read whole by seeks), and the block's size.
constexpr std::uint32_t kLoneMissesBeforeBlocks = 64;
constexpr std::uint32_t kRecordsPerLoneMiss = 4;
constexpr std::uint32_t kProbeBlockBytes = 32768;
// Buffers given up by idle packed records, kept for the next record to decode into.
constexpr std::size_t kSpareBuffers = 16;

bool IsIdle(const TRecord* record) { return !record->IsModified() && record->GetUseCount() == 0; }
// The direct table's sizes: at least 64 entries, at most 2^18 (2 MiB).
constexpr std::size_t kSmallestTable = 64;
constexpr std::size_t kLargestTable = std::size_t{1} << 18;

} // namespace

// Marks the file range being read for the time of a read, so that a flush made to find room inside it leaves
// those records alone.
class TRecordCache::WindowScope {
public:
  WindowScope(TRecordCache& cache, std::int64_t offset, std::int64_t length) : cache_(cache) {
    cache_.windowOffset_ = offset;
    cache_.windowLength_ = length;
  }
  ~WindowScope() { cache_.windowOffset_ = cache_.windowLength_ = 0; }
  WindowScope(const WindowScope&) = delete;
  WindowScope& operator=(const WindowScope&) = delete;

private:
  TRecordCache& cache_;
};

// Keeps a record in use while the cache makes room around it; released on every exit unless kept.
class TRecordCache::Pin {
public:
  explicit Pin(TRecord* record) : record_(record) { record_->IncUseCount(); }
  ~Pin() {
    if (record_ != nullptr) record_->DecUseCount();
  }
  TRecord* Keep() { return std::exchange(record_, nullptr); }
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

private:
  TRecord* record_;
};

TRecordCache::TRecordCache(TDataFile& file) : file_(file), pool_(file) {}

void TRecordCache::TSlotDelete::operator()(TRecord* record) const noexcept {
  record->~TRecord();
  Slots->Deallocate(record);
}

TRecordCache::TCached TRecordCache::MakeRecord(bool bound) {
  void* slot = recordSlots_.Allocate(sizeof(TRecord));
  try {
    return TCached(::new (slot) TRecord(file_, bound), TSlotDelete{&recordSlots_});
  } catch (...) {
    recordSlots_.Deallocate(slot);
    throw;
  }
}

TRecordCache::~TRecordCache() {
  // The map form's records go with the map; the direct form's are the table's.
  if (!mapped_) DropAll();
}

std::int64_t TRecordCache::OffsetOf(std::uint32_t n) const {
  return DataOffsetOf(file_.GetFieldCount()) + (static_cast<std::int64_t>(n) - 1) * file_.GetRecordSize();
}

TRecord* TRecordCache::InDirectTable(std::uint32_t n) const {
  if (direct_.empty()) return nullptr;
  TRecord* direct = direct_[n & (direct_.size() - 1)];
  return direct != nullptr && direct->GetRecordNumber() == n ? direct : nullptr;
}

TRecord* TRecordCache::InMap(std::uint32_t n) const {
  const auto found = sorted_.find(n);
  return found != sorted_.end() ? found->second.get() : nullptr;
}

TRecord* TRecordCache::Peek(std::uint32_t n) const {
  if (TRecord* direct = InDirectTable(n)) return direct;
  // The direct form's table holds every cached record: a record it lacks is not cached.
  return mapped_ ? InMap(n) : nullptr;
}

template <class Visit>
bool TRecordCache::EveryCachedIn(std::uint32_t first, std::uint32_t count, Visit visit) const {
  if (!mapped_) {
    const std::size_t end = std::min<std::size_t>(direct_.size(), std::size_t{first} + count);
    for (std::size_t m = first; m < end; ++m) {
      if (direct_[m] != nullptr && !visit(direct_[m])) return false;
    }
    return true;
  }
  for (auto it = sorted_.lower_bound(first); it != sorted_.end() && it->first - first < count; ++it) {
    if (!visit(it->second.get())) return false;
  }
  return true;
}

std::vector<std::uint32_t> TRecordCache::ChainOrder() const {
  return chain_.Order([](const TRecord* r) { return r->GetRecordNumber(); });
}

void TRecordCache::RestoreParked() { chain_.RestoreParked(IsIdle); }

bool TRecordCache::GetRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                             std::uint8_t direction, TRecord*& record, bool bound) {
  record = nullptr;
  if (n == 0) file_.RaiseTableError(NOVRIX_FILECORRUPT);
  if (n == file_.GetHeader().NextPhysicalRecord()) {
    record = Append(n);
    return true;
  }
  record = Hit(n, bound);
  if (record != nullptr) return true;
  const TMissReadScope lock(cursor, file_.Table().GetSettings().StrictChangeDetection);
  if (lock.Changed()) return false;
  ++misses_;
  // The count first: it sets the direction the read goes in.
  const std::uint32_t count = ReadAheadCount(cursor, n, readAhead, cursorReadAhead, direction);
  record = ReadMissed(n, count, direction);
  return true;
}

bool TRecordCache::ReadRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                              std::uint8_t direction, TRecord& target) {
  if (ReadFromScan(n, target)) return true;
  TRecord* record = nullptr;
  // Record 0 (damage) and an append take GetRecord's way.
  if (n == 0 || n == file_.GetHeader().NextPhysicalRecord()) {
    if (!GetRecord(cursor, n, readAhead, cursorReadAhead, direction, record)) return false;
  } else if ((record = Hit(n, false)) == nullptr) {
    const TMissReadScope lock(cursor, file_.Table().GetSettings().StrictChangeDetection);
    if (lock.Changed()) return false;
    ++misses_;
    const std::uint32_t count = ReadAheadCount(cursor, n, readAhead, cursorReadAhead, direction);
    // A read-ahead that would evict other records (or take its own back), or grow the cache from the budget for
    // records the reader copies anyway, stays out of the cache; so does every read-ahead of a temporary file in
    // memory (a result), whose records the window copies from memory as the cache would.
    const bool keptOut = (file_.InMemory && file_.Temporary) || !HasRoomFor(count);
    if (count > 1 && !file_.Capturing() && keptOut && ReadScanWindow(n, count, direction)) {
      TakeFromScan(n, target);
      return true;
    }
    record = ReadMissed(n, count, direction);
  }
  target.Copy(*record);
  PutRecord(record);
  return true;
}

TRecord* TRecordCache::Hit(std::uint32_t n, bool bound) {
  // The direct table's entry first: one look where the walk of the most recent records takes several (a probe's
  // record is seldom among them). In the direct form it answers alone; in the map form the walk then spares the
  // map's descent.
  TRecord* found = InDirectTable(n);
  if (found == nullptr && mapped_) {
    found = chain_.FindRecent(kRecentRecords, [n](const TRecord* r) { return r->GetRecordNumber() == n; });
    if (found == nullptr) found = InMap(n);
  }
  if (found == nullptr) return nullptr;
  ++hits_;
  chain_.MoveToFront(found);
  if (bound) Bind(found);
  found->IncUseCount();
  return found;
}

void TRecordCache::Bind(TRecord* record) {
  if (!record->IsUnbound()) return;
  if (spare_.empty()) {
    record->Bind(nullptr, 0);
    return;
  }
  TSpareBuffer& spare = spare_.back();
  record->Bind(std::move(spare.Bytes), spare.Capacity);
  spare_.pop_back();
}

void TRecordCache::Unbind(TRecord* record) {
  if (!IsIdle(record) || !record->HasPackedForm() || record->IsUnbound()) return;
  TSpareBuffer spare;
  spare.Bytes = record->Unbind(spare.Capacity);
  if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(spare));
}

void TRecordCache::Refresh(TRecord* record, std::span<const std::uint8_t> bytes) {
  Bind(record);
  record->Read(bytes);
  record->Pack(packScratch_);
}

std::uint32_t TRecordCache::ReadAheadCount(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                                           std::uint8_t& direction) const {
  const std::int64_t maximum = std::max<std::int32_t>(1, file_.GetReadAheadCount());
  std::int64_t count = 1;
  if (readAhead && cursorReadAhead) {
    const TCursorLink::TReadAheadRun run = cursor.GetReadAheadRun(static_cast<std::int32_t>(maximum), direction);
    count = run.Count;
    direction = run.Rising ? 1 : 2;
  } else if (readAhead) {
    count = std::min<std::int64_t>(maximum, static_cast<std::int64_t>(file_.GetHeader().NextPhysicalRecord()) - n);
    direction = 1;
  }
  count = std::clamp<std::int64_t>(count, 1, maximum);
  // A backward window never starts before record 1.
  if (direction != 1) count = std::min<std::int64_t>(count, n);
  return static_cast<std::uint32_t>(count);
}

TRecord* TRecordCache::ReadMissed(std::uint32_t n, std::uint32_t count, std::uint8_t direction) {
  std::uint32_t first = direction == 1 ? n : n - count + 1;
  if (count == 1) std::tie(first, count) = ProbeBlock(n);
  TRecord* read = ReadRecordBuffers(n, first, count, direction);
  if (read == nullptr || read->GetRecordNumber() != n) file_.RaiseTableError(NOVRIX_FILECORRUPT);
  return read;
}

std::pair<std::uint32_t, std::uint32_t> TRecordCache::ProbeBlock(std::uint32_t n) {
  const std::uint32_t r = file_.GetRecordSize();
  // A temporary file in memory (a result) costs no read to spare and takes nothing from the budget.
  const std::uint32_t records = file_.GetHeader().NextPhysicalRecord() - 1;
  // So many lone misses tell what ExpectProbes tells: the table is read by seeks, and a cache held at the count limit
  // would miss again and again where the file's records, cached whole, would not.
  if (++loneMisses_ > std::max(kLoneMissesBeforeBlocks, records / kRecordsPerLoneMiss) && !probed_) ExpectProbes();
  if (!probed_ || r == 0 || (file_.InMemory && file_.Temporary)) {
    return {n, 1};
  }
  const std::uint32_t block = kProbeBlockBytes / r;
  if (block < 2) return {n, 1};
  const std::uint32_t first = (n - 1) / block * block + 1;
  const std::uint32_t count = std::max(n, std::min(first + block - 1, records)) - first + 1;
  while (!HasRoomFor(count) && GrowByBudget()) {
  }
  // The records cached before (lone misses before the probing, a block read earlier) take no new room: counted as
  // new, the blocks that hold them would never fit a cache grown to the file's size, and their other records would
  // be read one by one.
  if (!HasRoomFor(count) && !HasRoomForUncached(n, first, count)) return {n, 1};
  return {first, count};
}

bool TRecordCache::HasRoomFor(std::size_t count) const { return Count() + count <= capacity_; }

bool TRecordCache::HasRoomForUncached(std::uint32_t n, std::uint32_t first, std::uint32_t count) const {
  const std::size_t room = capacity_ > Count() ? capacity_ - Count() : 0;
  std::size_t uncached = 1;
  for (std::uint32_t m = first; m < first + count && uncached <= room; ++m) {
    if (m != n && Peek(m) == nullptr) ++uncached;
  }
  return uncached <= room;
}

bool TRecordCache::ReadScanWindow(std::uint32_t n, std::uint32_t count, std::uint8_t direction) {
  DropScanWindow();
  const std::uint32_t r = file_.GetRecordSize();
  if (r == 0) return false;
  const std::uint32_t first = direction == 1 ? n : n - count + 1;
  // A cached record that may differ from the file (modified, or in use and so perhaps being changed) is read through
  // the cache; a clean one is refreshed from the window, as a window read into the cache refreshes it.
  if (!EveryCachedIn(first, count, IsIdle)) return false;
  const std::int64_t length = static_cast<std::int64_t>(count) * r;
  ResizeBuffer(static_cast<std::int32_t>(length), kFileBufferGranularity, scan_.Bytes, scan_.Capacity);
  const TTableLink& table = file_.Table();
  const bool shortReadAllowed =
      (file_.Exclusive || table.HoldsTransactionWriteLock()) && table.IsWrittenByThisProcess();
  std::span<std::byte> target(reinterpret_cast<std::byte*>(scan_.Bytes.get()), static_cast<std::size_t>(length));
  const std::size_t arrived = file_.ReadAt(OffsetOf(first), target, shortReadAllowed) / r;
  ++reads_;
  if (n - first >= arrived) return false;
  EveryCachedIn(first, static_cast<std::uint32_t>(arrived), [&](TRecord* record) {
    Refresh(record, {scan_.Bytes.get() + static_cast<std::size_t>(record->GetRecordNumber() - first) * r, r});
    Unbind(record);
    return true;
  });
  scan_.First = first;
  scan_.Count = static_cast<std::uint32_t>(arrived);
  scan_.RecordSize = r;
  scan_.Generation = file_.Generation();
  return true;
}

TRecord* TRecordCache::Append(std::uint32_t n) {
  std::int64_t end = DataOffsetOf(file_.GetFieldCount()) + static_cast<std::int64_t>(n) * file_.GetRecordSize();
  if (n > kMaxRecordNumber || end > kMaxDataFileSize) file_.RaiseTableError(NOVRIX_TABLEFULL);
  // Records beyond the last one in the map need no look-up: appends take numbers above every cached one.
  TRecord* record = !mapped_ || (!sorted_.empty() && sorted_.rbegin()->first >= n) ? Peek(n) : nullptr;
  if (record != nullptr) {
    // A record left from before the table was emptied: it becomes the new one.
    if (record->GetUseCount() > 0) file_.RaiseTableError(NOVRIX_FILECORRUPT);
    Bind(record);
    record->Initialize(false);
    chain_.MoveToFront(record);
  } else {
    record = GetNewRecordBuffer(n, true);
  }
  ++hits_;
  record->IncUseCount();
  record->SetModified();
  file_.SetNextPhysicalRecord(n + 1);
  return record;
}

TRecord* TRecordCache::ReadRecordBuffers(std::uint32_t n, std::uint32_t first, std::uint32_t count,
                                         std::uint8_t direction) {
  const std::uint32_t r = file_.GetRecordSize();
  if (r == 0) return nullptr;
  const std::int64_t offset = OffsetOf(first);
  const std::int64_t length = static_cast<std::int64_t>(count) * r;
  WindowScope window(*this, offset, length);
  ResizeBuffer(static_cast<std::int32_t>(length), kFileBufferGranularity, readBuffer_, readCapacity_);
  const TTableLink& table = file_.Table();
  bool shortReadAllowed = (file_.Exclusive || table.HoldsTransactionWriteLock()) && table.IsWrittenByThisProcess();
  std::span<std::byte> target(reinterpret_cast<std::byte*>(readBuffer_.get()), static_cast<std::size_t>(length));
  std::size_t arrived = file_.ReadAt(offset, target, shortReadAllowed) / r;
  ++reads_;
  if (n - first >= arrived) return nullptr;

  std::optional<Pin> pin;
  TRunPlace run;
  run.Rising = direction == 1;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t m = direction == 1 ? first + k : first + count - 1 - k;
    if (m - first >= arrived) continue;
    std::span<const std::uint8_t> bytes(readBuffer_.get() + static_cast<std::size_t>(m - first) * r, r);
    TRecord* record = Peek(m);
    if (record == nullptr) {
      // Packed straight from the read where the bytes pack; record n, handed out, is then given a buffer.
      record = GetNewRecordBuffer(m, false, bytes, &run);
      if (m == n) Bind(record);
    } else if (IsIdle(record)) {
      Refresh(record, bytes);
    }
    if (m == n) {
      pin.emplace(record);
    } else {
      Unbind(record);
    }
  }
  return pin ? pin->Keep() : nullptr;
}

TRecordCache::TSorted::iterator TRecordCache::Above(std::uint32_t n) {
  // An append's number lies above every cached one: the end is the place, found in constant time.
  return sorted_.empty() || sorted_.rbegin()->first < n ? sorted_.end() : sorted_.lower_bound(n);
}

bool TRecordCache::InWindow(std::uint32_t n) const {
  const std::int64_t offset = OffsetOf(n);
  return offset >= windowOffset_ && offset < windowOffset_ + windowLength_;
}

TByteArena* TRecordCache::PackedRoom() {
  // The packed forms held unpacked would fill the capacity: the arena stops there, whatever records were dropped or
  // recycled since (their forms stay in it until the cache empties).
  return packedRoom_.Held() < capacity_ * file_.GetRecordSize() ? &packedRoom_ : nullptr;
}

std::size_t TRecordCache::EntryBytes() const { return file_.GetRecordSize() + kRecordOverhead; }

std::size_t TRecordCache::BudgetLimit() const {
  const TStorageSettings& settings = file_.Table().GetSettings();
  const std::size_t countLimit = settings.MaxTableDataBufferCount;
  if (!probed_) return countLimit;
  const std::size_t records = file_.GetHeader().NextPhysicalRecord() - 1;
  return std::max(countLimit, std::min(records, settings.CacheMemoryBudget / EntryBytes()));
}

bool TRecordCache::MayFlush() const {
  // Inside a transaction a flush goes to the table's gathered writes or nowhere.
  return !file_.Table().HoldsTransactionWriteLock() || file_.Capturing();
}

bool TRecordCache::GrowByBudget() {
  const TStorageSettings& settings = file_.Table().GetSettings();
  // The record count limit bounds the growth.
  const std::size_t limit = BudgetLimit();
  const std::size_t room = limit > capacity_ ? limit - capacity_ : 0;
  for (std::size_t step : {std::max(kCapacityGrowth, capacity_ / 2), kCapacityGrowth}) {
    step = std::min(step, room);
    if (step > 0 && share_.Grow(step * EntryBytes(), settings.CacheMemoryBudget)) {
      capacity_ += step;
      return true;
    }
  }
  return false;
}

bool TRecordCache::AppendsWithinOneWrite(bool appending) const {
  return appending && file_.Capturing() && capacity_ * EntryBytes() >= kLargestWrite;
}

TRecord* TRecordCache::GetNewRecordBuffer(std::uint32_t n, bool appending, std::span<const std::uint8_t> packFrom,
                                          TRunPlace* run) {
  // A temporary file in memory (a result) takes nothing from the budget: a record it lacks is one copy away.
  if (Count() >= capacity_ &&
      ((file_.InMemory && file_.Temporary) || AppendsWithinOneWrite(appending) || !GrowByBudget())) {
    // A record of the window being read is no victim: a read-ahead that took its own records back would read every
    // record again (the cache's idle part shrinks to what the modified and used records, parked, leave of it).
    TRecord* victim = chain_.FindVictim(IsIdle);
    if ((victim == nullptr || InWindow(victim->GetRecordNumber())) && MayFlush()) {
      FlushRecordBuffers();
      victim = chain_.FindVictim(IsIdle);
    }
    if (victim != nullptr && !InWindow(victim->GetRecordNumber())) return Recycle(victim, n, packFrom, run);
    capacity_ += std::max(kCapacityGrowth, capacity_ / 2);
  }
  // All before the record is cached: a failed allocation leaves the cache as it was.
  MakeRoomFor(n);
  TCached record = MakeRecord(packFrom.empty());
  record->SetRecordNumber(n);
  const bool made = record->IsUnbound();
  if (!made || !record->ReadPacked(packFrom, packScratch_, PackedRoom())) {
    record->Bind(nullptr, 0);
    record->Initialize(false);
    if (!packFrom.empty()) {
      record->Read(packFrom);
      // A recycled record has yet to try packing; one made without a buffer was just found not to pack.
      if (!made) record->Pack(packScratch_);
    }
  }
  TRecord* result = record.get();
  if (mapped_) {
    const auto placed = sorted_.emplace_hint(run != nullptr && run->Next ? *run->Next : Above(n), n, std::move(record));
    if (run != nullptr) run->Next = run->Rising ? std::next(placed) : placed;
  } else {
    // The table's entry owns it from here (Remember, below).
    static_cast<void>(record.release());
    ++directCount_;
  }
  chain_.PushFront(result);
  Remember(result);
  return result;
}

TRecord* TRecordCache::Recycle(TRecord* victim, std::uint32_t n, std::span<const std::uint8_t> packFrom,
                               TRunPlace* run) {
  NOVRIX_CHECK(!victim->IsModified() && victim->GetUseCount() == 0);
  // A buffer and the index's room first, while the victim is still cached as it was: an allocation that fails leaves
  // it so.
  Bind(victim);
  MakeRoomFor(n);
  // Checked before it leaves the index: an entry taken out and dropped by the raise would free a record the chain
  // still holds.
  if (Peek(victim->GetRecordNumber()) != victim) file_.RaiseTableError(NOVRIX_FILECORRUPT);
  std::optional<TSorted::node_type> entry;
  if (mapped_) entry = sorted_.extract(victim->GetRecordNumber());
  Forget(victim);
  chain_.MoveToFront(victim);
  victim->SetRecordNumber(n);
  victim->Initialize(false);
  if (entry) {
    // The victim's entry moves to its new number: no allocation. The run's place may have been the victim's
    // entry: it is found again from the record placed now.
    entry->key() = n;
    const auto placed = sorted_.insert(Above(n), std::move(*entry));
    if (run != nullptr) run->Next = run->Rising ? std::next(placed) : placed;
  }
  Remember(victim);
  if (!packFrom.empty()) Refresh(victim, packFrom);
  return victim;
}

std::size_t TRecordCache::DirectReach() const {
  // A probed file's cache may grow to what the budget pays for (the whole file, most often): its table may hold as
  // much from the first block read on, so that the blocks read before the capacity has grown stay in the direct form.
  const std::size_t records = probed_ ? std::max(capacity_, BudgetLimit()) : capacity_;
  return std::clamp(std::bit_ceil(2 * records), kSmallestTable, kLargestTable);
}

void TRecordCache::MakeRoomFor(std::uint32_t n) {
  const std::size_t size = direct_.size();
  // The common case first: the table holds twice the capacity (the wanted size below, as the table's size is a power
  // of two) or is as large as it gets, and in the direct form it holds n.
  if ((2 * capacity_ <= size || size == kLargestTable) && (mapped_ || n < size)) return;
  // Twice the capacity: in the map form, records of neighbouring numbers (the usual case) never share an entry.
  const std::size_t wanted = std::clamp(std::bit_ceil(2 * capacity_), kSmallestTable, kLargestTable);
  if (!mapped_) {
    // A table grown past the reach (the capacity has dropped since) still holds what it has room for.
    if (n < size || n < DirectReach()) {
      // Every cached record sits at its own number, which is its place in the larger table too.
      direct_.resize(std::max({wanted, std::bit_ceil(std::size_t{n} + 1), size}), nullptr);
      return;
    }
    MoveToMap();
  }
  if (direct_.size() >= wanted) return;
  std::vector<TRecord*> table(wanted, nullptr);
  for (const auto& [number, cached] : sorted_) table[number & (wanted - 1)] = cached.get();
  direct_.swap(table);
}

void TRecordCache::MoveToMap() {
  // The entries first, owning nothing: a failed allocation drops them and leaves the table the owner.
  try {
    for (std::size_t m = 0; m < direct_.size(); ++m) {
      if (direct_[m] != nullptr) {
        sorted_.emplace_hint(sorted_.end(), static_cast<std::uint32_t>(m),
                             TCached(nullptr, TSlotDelete{&recordSlots_}));
      }
    }
  } catch (...) {
    sorted_.clear();
    throw;
  }
  for (auto& [number, cached] : sorted_) cached.reset(direct_[number]);
  mapped_ = true;
  directCount_ = 0;
}

void TRecordCache::MoveToTable() {
  const std::size_t highest = sorted_.empty() ? 0 : sorted_.rbegin()->first;
  std::vector<TRecord*> table(std::max({kSmallestTable, std::bit_ceil(highest + 1), direct_.size()}), nullptr);
  // No allocation from here: the table's entries take the records from the map's.
  for (auto& [number, cached] : sorted_) table[number] = cached.release();
  directCount_ = sorted_.size();
  sorted_.clear();
  direct_.swap(table);
  mapped_ = false;
}

void TRecordCache::ExpectProbes() {
  probed_ = true;
  // A table read by seeks is mostly cached whole from here on: in the direct form where its numbers allow.
  if (mapped_ && (sorted_.empty() || sorted_.rbegin()->first < DirectReach())) MoveToTable();
}

void TRecordCache::Remember(TRecord* record) { direct_[record->GetRecordNumber() & (direct_.size() - 1)] = record; }

void TRecordCache::Forget(const TRecord* record) {
  if (direct_.empty()) return;
  TRecord*& entry = direct_[record->GetRecordNumber() & (direct_.size() - 1)];
  if (entry == record) entry = nullptr;
}

void TRecordCache::PutRecord(TRecord* record) {
  if (record == nullptr) return;
  record->DecUseCount();
  chain_.Released(record, IsIdle);
  Unbind(record);
}

void TRecordCache::NoteModified(std::uint32_t n) {
  DropScanWindow();
  if (!modified_.empty() && n <= modified_.back()) {
    // A change notes its record twice (the cursor's copy, then the cached record): once is enough.
    if (n == modified_.back()) return;
    modifiedRising_ = false;
  }
  modified_.push_back(n);
  if (modified_.size() > 2 * Count() + 64) CompactModified();
}

void TRecordCache::CompactModified() {
  if (!modifiedRising_) {
    std::sort(modified_.begin(), modified_.end());
    modified_.erase(std::unique(modified_.begin(), modified_.end()), modified_.end());
    modifiedRising_ = true;
  }
  std::erase_if(modified_, [this](std::uint32_t n) {
    const TRecord* record = Peek(n);
    return record == nullptr || !record->IsModified();
  });
}

bool TRecordCache::FlushRecordBuffers() {
  // The noted numbers stay until the next flush finds their records clean: a failed write leaves them noted.
  CompactModified();
  std::vector<TRecord*>& dirty = dirty_;
  dirty.clear();
  for (const std::uint32_t number : modified_) {
    TRecord* record = Peek(number);
    if (record->GetUseCount() > 0) continue;
    if (InWindow(number)) continue;
    dirty.push_back(record);
  }
  const std::size_t r = file_.GetRecordSize();
  for (std::size_t start = 0; start < dirty.size();) {
    std::size_t end = start + 1;
    while (end < dirty.size() && (end - start + 1) * r <= kLargestWrite &&
           dirty[end]->GetRecordNumber() == dirty[end - 1]->GetRecordNumber() + 1) {
      ++end;
    }
    const std::size_t bytes = (end - start) * r;
    const std::int64_t offset = OffsetOf(dirty[start]->GetRecordNumber());
    const auto fill = [&](std::span<std::byte> run) {
      auto* to = reinterpret_cast<std::uint8_t*>(run.data());
      for (std::size_t k = start; k < end; ++k) dirty[k]->Write({to + (k - start) * r, r});
    };
    try {
      // A journal's capture takes the run in its own room; only a write to the file needs the run buffer.
      if (!file_.CaptureFilled(offset, bytes, fill)) {
        ResizeBuffer(static_cast<std::int32_t>(bytes), kFileBufferGranularity, writeBuffer_, writeCapacity_);
        fill({reinterpret_cast<std::byte*>(writeBuffer_.get()), bytes});
        file_.WriteAt(offset, {reinterpret_cast<const std::byte*>(writeBuffer_.get()), bytes});
      }
    } catch (...) {
      // The run is still to be written: a later flush writes it with the rest.
      for (std::size_t k = start; k < end; ++k) dirty[k]->SetModified();
      throw;
    }
    file_.Table().MarkWritten();
    ++writes_;
    start = end;
  }
  RestoreParked();
  NOVRIX_CHECK(chain_.Agrees(Count()));
  return !dirty.empty();
}

void TRecordCache::DropAll() noexcept {
  if (mapped_) {
    // While every number in the map is below the table's size, no entry above the highest one is set.
    const std::size_t used =
        sorted_.empty() ? 0 : std::min<std::size_t>(direct_.size(), std::size_t{sorted_.rbegin()->first} + 1);
    std::fill(direct_.begin(), direct_.begin() + static_cast<std::ptrdiff_t>(used), nullptr);
    sorted_.clear();
  } else {
    // The chain (with its parked list) holds every cached record: a walk of the records, not of the table.
    chain_.ForEach([this](TRecord* record) {
      direct_[record->GetRecordNumber()] = nullptr;
      DropDirect(record);
    });
    directCount_ = 0;
  }
  chain_.Clear();
  mapped_ = false;
}

void TRecordCache::FreeRecordBuffers() {
  DropScanWindow();
  DropAll();
  recordSlots_.Release();
  entrySlots_.Release();
  packedRoom_.Release();
  modified_.clear();
  modifiedRising_ = true;
  share_.GiveBack(share_.Held());
  capacity_ = floor_;
}

void TRecordCache::AdjustRecordBuffers(std::uint32_t limit) {
  floor_ = std::max<std::uint32_t>(limit, 1);
  RestoreParked();
  const std::size_t target = share_.KeptEntries(Count(), floor_, BudgetLimit(), EntryBytes(),
                                                file_.Table().GetSettings().CacheMemoryBudget);
  const auto flush = [this] { FlushRecordBuffers(); };
  if (mapped_) {
    chain_.TrimTo(sorted_, target, IsIdle, flush, [](const TRecord* r) { return r->GetRecordNumber(); },
                  [this](TCached& r) {
                    Forget(r.get());
                    r.reset();
                  });
  } else {
    chain_.TrimTo(directCount_, target, IsIdle, flush, [this](const std::vector<TRecord*>& victims) {
      for (TRecord* victim : victims) {
        chain_.Unlink(victim);
        Forget(victim);
        DropDirect(victim);
        --directCount_;
      }
    });
  }
  capacity_ = std::max(Count(), target);
  NOVRIX_CHECK(chain_.Agrees(Count()));
}

} // namespace novrix
