// Reads and writes the records of docs/data-file-format.md through the cache.
#include "engine/storage/record_cache.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/errors/error_codes.h"
#include "engine/storage/data_file.h"

namespace novrix {

namespace {

constexpr std::int32_t kFileBufferGranularity = 4096;
constexpr std::size_t kCapacityGrowth = 64;
constexpr std::size_t kRecentRecords = 4;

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

TRecordCache::~TRecordCache() = default;

std::int64_t TRecordCache::OffsetOf(std::uint32_t n) const {
  return DataOffsetOf(file_.GetFieldCount()) + (static_cast<std::int64_t>(n) - 1) * file_.GetRecordSize();
}

std::size_t TRecordCache::LowerBound(std::uint32_t n) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), n,
                             [](const std::unique_ptr<TRecord>& r, std::uint32_t v) { return r->GetRecordNumber() < v; });
  return static_cast<std::size_t>(it - sorted_.begin());
}

TRecord* TRecordCache::Peek(std::uint32_t n) const {
  std::size_t index = LowerBound(n);
  return index < sorted_.size() && sorted_[index]->GetRecordNumber() == n ? sorted_[index].get() : nullptr;
}

std::vector<std::uint32_t> TRecordCache::ChainOrder() const {
  std::vector<std::uint32_t> order;
  for (TRecord* r = head_; r != nullptr; r = r->Next) order.push_back(r->GetRecordNumber());
  for (TRecord* r = parkedHead_; r != nullptr; r = r->Next) order.push_back(r->GetRecordNumber());
  return order;
}

TRecord* TRecordCache::FindRecent(std::uint32_t n) const {
  std::size_t seen = 0;
  for (TRecord* r = head_; r != nullptr && seen < kRecentRecords; r = r->Next, ++seen) {
    if (r->GetRecordNumber() == n) return r;
  }
  return nullptr;
}

void TRecordCache::PushFront(TRecord* record) {
  record->Prev = nullptr;
  record->Next = head_;
  if (head_ != nullptr) head_->Prev = record;
  head_ = record;
  if (tail_ == nullptr) tail_ = record;
}

void TRecordCache::PushBack(TRecord* record) {
  record->Next = nullptr;
  record->Prev = tail_;
  if (tail_ != nullptr) tail_->Next = record;
  tail_ = record;
  if (head_ == nullptr) head_ = record;
}

void TRecordCache::Unlink(TRecord* record) {
  TRecord*& head = record->Parked ? parkedHead_ : head_;
  TRecord*& tail = record->Parked ? parkedTail_ : tail_;
  (record->Prev != nullptr ? record->Prev->Next : head) = record->Next;
  (record->Next != nullptr ? record->Next->Prev : tail) = record->Prev;
  record->Next = record->Prev = nullptr;
  record->Parked = false;
}

void TRecordCache::Park(TRecord* record) {
  Unlink(record);
  record->Parked = true;
  record->Next = parkedHead_;
  if (parkedHead_ != nullptr) parkedHead_->Prev = record;
  parkedHead_ = record;
  if (parkedTail_ == nullptr) parkedTail_ = record;
}

void TRecordCache::RestoreParked() {
  for (TRecord* r = parkedHead_; r != nullptr;) {
    TRecord* next = r->Next;
    if (!r->IsModified() && r->GetUseCount() == 0) {
      Unlink(r);
      PushBack(r);
    }
    r = next;
  }
}

void TRecordCache::MoveToFront(TRecord* record) {
  if (head_ == record) return;
  Unlink(record);
  PushFront(record);
}

bool TRecordCache::GetRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                             std::uint8_t direction, TRecord*& record) {
  record = nullptr;
  if (n == 0) file_.RaiseTableError(NOVRIX_FILECORRUPT);
  if (n == file_.GetHeader().NextPhysicalRecord()) {
    record = Append(n);
    return true;
  }
  TRecord* found = FindRecent(n);
  if (found == nullptr) found = Peek(n);
  if (found != nullptr) {
    MoveToFront(found);
    found->IncUseCount();
    record = found;
    return true;
  }
  const TMissReadScope lock(cursor, file_.Table().GetSettings().StrictChangeDetection);
  if (lock.Changed()) return false;
  std::int64_t maximum = std::max<std::int32_t>(1, file_.GetReadAheadCount());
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
  TRecord* read = ReadRecordBuffers(n, static_cast<std::uint32_t>(count), direction);
  if (read == nullptr || read->GetRecordNumber() != n) file_.RaiseTableError(NOVRIX_FILECORRUPT);
  record = read;
  return true;
}

TRecord* TRecordCache::Append(std::uint32_t n) {
  std::int64_t end = DataOffsetOf(file_.GetFieldCount()) + static_cast<std::int64_t>(n) * file_.GetRecordSize();
  if (n > kMaxRecordNumber || end > kMaxDataFileSize) file_.RaiseTableError(NOVRIX_TABLEFULL);
  std::size_t index = LowerBound(n);
  TRecord* record = nullptr;
  if (index < sorted_.size() && sorted_[index]->GetRecordNumber() == n) {
    // A record left from before the table was emptied: it becomes the new one.
    record = sorted_[index].get();
    if (record->GetUseCount() > 0) file_.RaiseTableError(NOVRIX_FILECORRUPT);
    record->Initialize(false);
    MoveToFront(record);
  } else {
    record = GetNewRecordBuffer(n, index);
  }
  record->IncUseCount();
  record->SetModified();
  file_.SetNextPhysicalRecord(n + 1);
  return record;
}

TRecord* TRecordCache::ReadRecordBuffers(std::uint32_t n, std::uint32_t count, std::uint8_t direction) {
  const std::uint32_t r = file_.GetRecordSize();
  if (r == 0) return nullptr;
  const std::uint32_t first = direction == 1 ? n : n - count + 1;
  const std::int64_t offset = OffsetOf(first);
  const std::int64_t length = static_cast<std::int64_t>(count) * r;
  WindowScope window(*this, offset, length);
  ResizeBuffer(static_cast<std::int32_t>(length), kFileBufferGranularity, readBuffer_, readCapacity_);
  const TTableLink& table = file_.Table();
  bool shortReadAllowed = (file_.Exclusive || table.HoldsTransactionWriteLock()) && table.IsWrittenByThisProcess();
  std::span<std::byte> target(reinterpret_cast<std::byte*>(readBuffer_.get()), static_cast<std::size_t>(length));
  std::size_t arrived = file_.ReadAt(offset, target, shortReadAllowed) / r;
  if (n - first >= arrived) return nullptr;

  std::optional<Pin> pin;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t m = direction == 1 ? n + k : n - k;
    if (m - first >= arrived) continue;
    std::span<const std::uint8_t> bytes(readBuffer_.get() + static_cast<std::size_t>(m - first) * r, r);
    std::size_t index = LowerBound(m);
    TRecord* record = nullptr;
    if (index < sorted_.size() && sorted_[index]->GetRecordNumber() == m) {
      record = sorted_[index].get();
      if (!record->IsModified() && record->GetUseCount() == 0) record->Read(bytes);
    } else {
      record = GetNewRecordBuffer(m, index);
      record->Read(bytes);
    }
    if (m == n) pin.emplace(record);
  }
  return pin ? pin->Keep() : nullptr;
}

TRecord* TRecordCache::FindVictim() {
  while (tail_ != nullptr) {
    TRecord* r = tail_;
    if (!r->IsModified() && r->GetUseCount() == 0) return r;
    Park(r);
  }
  return nullptr;
}

std::unique_ptr<TRecord> TRecordCache::TakeFromList(TRecord* record, std::size_t* index) {
  std::size_t at = LowerBound(record->GetRecordNumber());
  if (at >= sorted_.size() || sorted_[at].get() != record) file_.RaiseTableError(NOVRIX_FILECORRUPT);
  std::unique_ptr<TRecord> owned = std::move(sorted_[at]);
  sorted_.erase(sorted_.begin() + static_cast<std::ptrdiff_t>(at));
  if (index != nullptr && *index > at) --*index;
  return owned;
}

TRecord* TRecordCache::GetNewRecordBuffer(std::uint32_t n, std::size_t& index) {
  std::unique_ptr<TRecord> record;
  if (sorted_.size() >= capacity_) {
    TRecord* victim = FindVictim();
    if (victim == nullptr && !file_.Table().HoldsTransactionWriteLock()) {
      FlushRecordBuffers();
      victim = FindVictim();
    }
    if (victim != nullptr) {
      record = TakeFromList(victim, &index);
      MoveToFront(victim);
      victim->SetRecordNumber(n);
      victim->Initialize(false);
    } else {
      capacity_ += std::max(kCapacityGrowth, capacity_ / 2);
    }
  }
  if (!record) {
    record = pool_.GetNewRecordInstance();
    record->SetRecordNumber(n);
    record->Initialize(false);
    PushFront(record.get());
  }
  TRecord* result = record.get();
  sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(index), std::move(record));
  return result;
}

void TRecordCache::PutRecord(TRecord* record) {
  if (record == nullptr) return;
  record->DecUseCount();
  if (record->Parked && record->GetUseCount() == 0 && !record->IsModified()) MoveToFront(record);
}

bool TRecordCache::FlushRecordBuffers() {
  std::vector<TRecord*> dirty;
  for (const auto& record : sorted_) {
    if (!record->IsModified() || record->GetUseCount() > 0) continue;
    std::int64_t offset = OffsetOf(record->GetRecordNumber());
    if (offset >= windowOffset_ && offset < windowOffset_ + windowLength_) continue;
    dirty.push_back(record.get());
  }
  const std::size_t r = file_.GetRecordSize();
  for (std::size_t start = 0; start < dirty.size();) {
    std::size_t end = start + 1;
    while (end < dirty.size() && dirty[end]->GetRecordNumber() == dirty[end - 1]->GetRecordNumber() + 1) ++end;
    std::size_t bytes = (end - start) * r;
    ResizeBuffer(static_cast<std::int32_t>(bytes), kFileBufferGranularity, writeBuffer_, writeCapacity_);
    for (std::size_t k = start; k < end; ++k) dirty[k]->Write({writeBuffer_.get() + (k - start) * r, r});
    file_.WriteAt(OffsetOf(dirty[start]->GetRecordNumber()),
                  {reinterpret_cast<const std::byte*>(writeBuffer_.get()), bytes});
    file_.Table().MarkWritten();
    start = end;
  }
  RestoreParked();
  return !dirty.empty();
}

void TRecordCache::FreeRecordBuffers() {
  for (auto& record : sorted_) {
    record->Next = record->Prev = nullptr;
    record->Parked = false;
    pool_.ReturnRecordInstance(record);
  }
  sorted_.clear();
  head_ = tail_ = parkedHead_ = parkedTail_ = nullptr;
}

std::vector<TRecord*> TRecordCache::OldestIdle(std::size_t wanted) const {
  std::vector<TRecord*> found;
  for (TRecord* r = tail_; r != nullptr && found.size() < wanted; r = r->Prev) {
    if (!r->IsModified() && r->GetUseCount() == 0) found.push_back(r);
  }
  return found;
}

void TRecordCache::RemoveRecords(std::vector<TRecord*> victims) {
  std::sort(victims.begin(), victims.end(),
            [](const TRecord* a, const TRecord* b) { return a->GetRecordNumber() < b->GetRecordNumber(); });
  auto next = victims.begin();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted_.size(); ++i) {
    if (next != victims.end() && sorted_[i].get() == *next) {
      ++next;
      Unlink(sorted_[i].get());
      pool_.ReturnRecordInstance(sorted_[i]);
      continue;
    }
    if (kept != i) sorted_[kept] = std::move(sorted_[i]);
    ++kept;
  }
  sorted_.resize(kept);
}

void TRecordCache::AdjustRecordBuffers(std::uint32_t limit) {
  limit = std::max<std::uint32_t>(limit, 1);
  RestoreParked();
  if (sorted_.size() > limit) {
    // The least recently used clean, idle records go: one walk of the chain and one pass over the sorted list,
    // with one flush first when too few are clean.
    const std::size_t excess = sorted_.size() - limit;
    std::vector<TRecord*> victims = OldestIdle(excess);
    if (victims.size() < excess) {
      FlushRecordBuffers();
      victims = OldestIdle(excess);
    }
    RemoveRecords(std::move(victims));
  }
  capacity_ = std::max<std::size_t>(sorted_.size(), limit);
}

} // namespace novrix
