// Reads and writes the pages of docs/index-file-format.md through the cache.
#include "engine/storage/index_page_cache.h"

#include <algorithm>
#include <utility>

#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/storage/index_file.h"

namespace novrix {

namespace {

constexpr std::size_t kCapacityGrowth = 4;
// What a cached page costs: its bytes on disk, decoded.
constexpr std::size_t kPageBytes = 2 * kIndexPageSize;
// The most pages a slot holds from the budget, so that its sorted list stays short enough to insert into.
constexpr std::size_t kMaxSlotPages = 8192;
// The share of the budget an ordinary index may hold while its table's transaction spills its writes (64 pages of the
// default): the least recently used pages beyond go to the spill, so that an index filled in key order
// (dates, counters) keeps its last pages decoded and not the whole index. A slot that has to read pages back while
// it spills (keys spread over the index) grows from the budget as before once it has read a quarter of that many.
constexpr std::size_t kSpillingSlotShare = 64;
// The most pages one write takes: a long run of modified pages goes in pieces, so that the buffer kept for them
// stays small.
constexpr std::size_t kLargestWritePages = (std::size_t{256} << 10) / kIndexPageSize;

bool IsIdle(const TPage* page) { return !page->IsModified() && page->GetUseCount() == 0; }

} // namespace

TIndexPageCache::TIndexPageCache(TIndexFile& file) : file_(file), pool_(&file) {}

TIndexPageCache::~TIndexPageCache() = default;

bool TIndexPageCache::HoldsNothing(const Slot& slot) {
  return slot.sorted.empty() && slot.granted == 0 && slot.spilledReads == 0 && slot.chain.Empty();
}

bool TIndexPageCache::Selected(int slot, bool temporary) const {
  if (slot >= kDeletedSlot) return !temporary;
  return file_.GetHeader().Temporary(slot) == temporary;
}

std::size_t TIndexPageCache::LowerBound(const Slot& slot, std::uint32_t n) const {
  auto it = std::lower_bound(slot.sorted.begin(), slot.sorted.end(), n,
                             [](const std::unique_ptr<TPage>& p, std::uint32_t v) { return p->GetPageNumber() < v; });
  return static_cast<std::size_t>(it - slot.sorted.begin());
}

TPage* TIndexPageCache::Peek(std::uint8_t slot, std::uint32_t n) const {
  const Slot& s = slots_[slot];
  std::size_t index = LowerBound(s, n);
  return index < s.sorted.size() && s.sorted[index]->GetPageNumber() == n ? s.sorted[index].get() : nullptr;
}

std::vector<std::uint32_t> TIndexPageCache::ChainOrder(std::uint8_t slot) const {
  return slots_[slot].chain.Order([](const TPage* p) { return p->GetPageNumber(); });
}

TPage* TIndexPageCache::Find(Slot& slot, std::uint32_t n) {
  // The four most recently used pages first: a descent's root, interior page and leaf are among them when the next
  // descent of the slot starts.
  if (TPage* recent = slot.chain.FindRecent(4, [n](const TPage* p) { return p->GetPageNumber() == n; })) return recent;
  std::size_t index = LowerBound(slot, n);
  return index < slot.sorted.size() && slot.sorted[index]->GetPageNumber() == n ? slot.sorted[index].get() : nullptr;
}

bool TIndexPageCache::GetPage(TCursorLink& cursor, std::uint8_t slot, std::uint32_t n, bool free, TPage*& page) {
  page = nullptr;
  if (n == 0 || slot >= kIndexSlotCount) file_.RaiseTableError(NOVRIX_INDEXCORRUPT);
  Slot& s = slots_[slot];
  const std::uint32_t ending = file_.GetNextEndingPageNumber(slot);
  TPage* found = nullptr;
  // Only a page taken for use may be the one past the end of the file; a link to it is damage.
  if (n == ending && free) {
    if (n > kMaxIndexPages || PageOffsetOf(n) + static_cast<std::int64_t>(kIndexPageSize) > kMaxIndexFileSize) {
      file_.RaiseTableError(NOVRIX_TABLEFULL);
    }
    std::unique_ptr<TPage> fresh = GetNewPageBuffer(slot, n);
    found = fresh.get();
    s.sorted.push_back(std::move(fresh));
    ++hits_;
    file_.SetNextEndingPageNumber(slot, n + 1);
  } else if (n >= ending) {
    // A link to or beyond the end of the file.
    file_.RaiseTableError(NOVRIX_INDEXCORRUPT);
  } else if ((found = Find(s, n)) != nullptr) {
    s.chain.MoveToFront(found);
    ++hits_;
  } else {
    const TMissReadScope lock(cursor, file_.Table().GetSettings().StrictChangeDetection);
    if (lock.Changed()) return false;
    std::array<std::uint8_t, kIndexPageSize> buffer;
    file_.ReadPageAt(slot, n, buffer);
    ++reads_;
    ++misses_;
    if (SpillsPages(slot)) ++s.spilledReads;
    std::unique_ptr<TPage> fresh = GetNewPageBuffer(slot, n);
    try {
      fresh->Read(std::span<std::uint8_t, kIndexPageSize>(buffer), free);
    } catch (...) {
      s.chain.Unlink(fresh.get());
      pool_.ReturnPageInstance(fresh);
      throw;
    }
    found = fresh.get();
    s.sorted.insert(s.sorted.begin() + static_cast<std::ptrdiff_t>(LowerBound(s, n)), std::move(fresh));
  }
  if (found->GetPageNumber() != n) file_.RaiseTableError(NOVRIX_INDEXCORRUPT);
  found->IncUseCount();
  page = found;
  return true;
}

void TIndexPageCache::PutPage(TPage* page) {
  if (page == nullptr) return;
  page->DecUseCount();
  // Given back counts as used: the page goes to the front of its slot's chain, off the parked list.
  const std::uint8_t slot = page->Format().IndexNumber;
  // A page is in its slot's chain exactly while the slot's sorted list holds it (a page dropped while in use is not).
  if (slot < kIndexSlotCount && slots_[slot].chain.Holds(page)) slots_[slot].chain.MoveToFront(page);
}

void TIndexPageCache::DropPage(std::uint8_t slot, TPage* page) {
  if (slot >= kIndexSlotCount || page->GetUseCount() != 0) file_.RaiseTableError(NOVRIX_INDEXCORRUPT);
  std::unique_ptr<TPage> owned = Detach(slots_[slot], page);
  pool_.ReturnPageInstance(owned);
}

std::unique_ptr<TPage> TIndexPageCache::Detach(Slot& slot, TPage* page) {
  std::size_t index = LowerBound(slot, page->GetPageNumber());
  if (index >= slot.sorted.size() || slot.sorted[index].get() != page) file_.RaiseTableError(NOVRIX_INDEXCORRUPT);
  std::unique_ptr<TPage> owned = std::move(slot.sorted[index]);
  slot.sorted.erase(slot.sorted.begin() + static_cast<std::ptrdiff_t>(index));
  slot.chain.Unlink(page);
  file_.NotePageChange();
  return owned;
}

std::size_t TIndexPageCache::BudgetRoom(std::uint8_t slot) const {
  const Slot& s = slots_[slot];
  const std::size_t room = kMaxSlotPages > s.capacity ? kMaxSlotPages - s.capacity : 0;
  const std::size_t spilling = file_.Table().GetSettings().CacheMemoryBudget / kSpillingSlotShare / kPageBytes;
  if (!SpillsPages(slot) || s.spilledReads >= spilling / 4) return room;
  return std::min(room, spilling > s.granted ? spilling - s.granted : 0);
}

bool TIndexPageCache::SpillsPages(std::uint8_t slot) const {
  return file_.CaptureSpills() && !(slot < kDeletedSlot && file_.GetHeader().Temporary(slot));
}

bool TIndexPageCache::GrowByBudget(std::uint8_t slot) {
  Slot& s = slots_[slot];
  const std::size_t limit = file_.Table().GetSettings().CacheMemoryBudget;
  const std::size_t room = BudgetRoom(slot);
  for (std::size_t step : {std::max(kCapacityGrowth, s.capacity / 2), kCapacityGrowth}) {
    step = std::min(step, room);
    if (step > 0 && share_.Grow(step * kPageBytes, limit)) {
      s.capacity += step;
      s.granted += step;
      return true;
    }
  }
  return false;
}

std::unique_ptr<TPage> TIndexPageCache::GetNewPageBuffer(std::uint8_t slot, std::uint32_t n) {
  Slot& s = slots_[slot];
  std::unique_ptr<TPage> page;
  if (s.sorted.size() >= s.capacity && !GrowByBudget(slot)) {
    TPage* victim = s.chain.FindVictim(IsIdle);
    const bool temporary = slot < kDeletedSlot && file_.GetHeader().Temporary(slot);
    // Inside a transaction only pages bound for the gathered writes may be written.
    if (victim == nullptr && (!file_.Table().HoldsTransactionWriteLock() || (file_.Capturing() && !temporary))) {
      FlushPageBuffers(temporary);
      victim = s.chain.FindVictim(IsIdle);
    }
    if (victim != nullptr) {
      NOVRIX_CHECK(!victim->IsModified() && victim->GetUseCount() == 0);
      page = Detach(s, victim);
    } else {
      s.capacity += kCapacityGrowth;
    }
  }
  if (page == nullptr) page = pool_.GetNewPageInstance();
  page->Bind(n, file_.FormatOf(slot));
  page->Initialize();
  page->ClearUseCount();
  s.chain.PushFront(page.get());
  return page;
}

bool TIndexPageCache::FlushPageBuffers(bool temporary) {
  if (file_.GetHeader().IndexCount() > kTextSlot) return false;
  flushList_.clear();
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (!Selected(slot, temporary)) continue;
    for (const std::unique_ptr<TPage>& p : slots_[slot].sorted) {
      if (p->IsModified() && p->GetUseCount() == 0) flushList_.push_back(p.get());
    }
  }
  if (flushList_.empty()) return false;
  std::sort(flushList_.begin(), flushList_.end(),
            [](const TPage* a, const TPage* b) { return a->GetPageNumber() < b->GetPageNumber(); });
  std::size_t start = 0;
  while (start < flushList_.size()) {
    std::size_t end = start + 1;
    while (end < flushList_.size() && end - start < kLargestWritePages &&
           flushList_[end]->GetPageNumber() == flushList_[end - 1]->GetPageNumber() + 1) {
      ++end;
    }
    const std::uint32_t first = flushList_[start]->GetPageNumber();
    const auto fill = [&](std::span<std::byte> run) {
      auto* to = reinterpret_cast<std::uint8_t*>(run.data());
      for (std::size_t i = start; i < end; ++i) {
        flushList_[i]->Write(std::span<std::uint8_t, kIndexPageSize>(to + (i - start) * kIndexPageSize, kIndexPageSize));
      }
    };
    try {
      // A journal's capture takes the run in its own room; only a write to the file needs the write buffer.
      if (!file_.CapturePagesAt(temporary, first, end - start, fill)) {
        writeBuffer_.resize((end - start) * kIndexPageSize);
        fill(std::as_writable_bytes(std::span(writeBuffer_)));
        file_.WritePagesAt(temporary, first, writeBuffer_);
      }
    } catch (...) {
      // The run is still to be written: a later flush writes it with the rest.
      for (std::size_t i = start; i < end; ++i) flushList_[i]->SetModified();
      flushList_.clear();
      throw;
    }
    file_.Table().MarkWritten();
    ++writes_;
    start = end;
  }
  flushList_.clear();
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (!Selected(slot, temporary)) continue;
    slots_[slot].chain.RestoreParked(IsIdle);
    NOVRIX_CHECK(slots_[slot].chain.Agrees(slots_[slot].sorted.size()));
  }
  return true;
}

void TIndexPageCache::FreeSlotPages(Slot& slot) {
  for (std::unique_ptr<TPage>& p : slot.sorted) {
    p->Next = p->Prev = nullptr;
    p->Parked = false;
    pool_.ReturnPageInstance(p);
  }
  slot.sorted.clear();
  slot.chain.Clear();
  file_.NotePageChange();
  share_.GiveBack(slot.granted * kPageBytes);
  slot.capacity -= std::min(slot.capacity, slot.granted);
  slot.granted = 0;
  slot.spilledReads = 0;
}

void TIndexPageCache::FreePageBuffers(bool temporary) {
  bool selected = false;
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (!Selected(slot, temporary)) continue;
    selected = true;
    if (!HoldsNothing(slots_[slot])) FreeSlotPages(slots_[slot]);
  }
  // A cursor's copy of a leaf is stale once the selected slots are emptied, whether or not they held its page.
  if (selected) file_.NotePageChange();
}

void TIndexPageCache::FreeSlot(std::uint8_t slot) { FreeSlotPages(slots_[slot]); }

void TIndexPageCache::KeepFreePages(std::uint8_t slot) {
  Slot& s = slots_[slot];
  const TPageFormat format = file_.FormatOf(slot);
  for (std::size_t i = s.sorted.size(); i-- > 0;) {
    TPage* page = s.sorted[i].get();
    if (page->IsFree()) {
      page->Bind(page->GetPageNumber(), format);
      continue;
    }
    std::unique_ptr<TPage> owned = Detach(s, page);
    pool_.ReturnPageInstance(owned);
  }
}

void TIndexPageCache::AdjustPageBuffers(std::size_t limit) {
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    Slot& s = slots_[slot];
    if (HoldsNothing(s)) {
      s.capacity = limit;
      continue;
    }
    s.chain.RestoreParked(IsIdle);
    // Pages a transaction made room for stay while the budget has room for them.
    if (s.sorted.size() > limit + s.granted && s.sorted.size() <= kMaxSlotPages &&
        share_.Grow((s.sorted.size() - limit - s.granted) * kPageBytes, file_.Table().GetSettings().CacheMemoryBudget)) {
      s.granted = s.sorted.size() - limit;
    }
    s.chain.TrimTo(s.sorted, limit + s.granted, IsIdle,
                   [&] { FlushPageBuffers(slot < kDeletedSlot && file_.GetHeader().Temporary(slot)); },
                   [](const TPage* p) { return p->GetPageNumber(); },
                   [this](std::unique_ptr<TPage>& p) { pool_.ReturnPageInstance(p); });
    s.capacity = std::max(s.sorted.size(), limit + s.granted);
    NOVRIX_CHECK(s.chain.Agrees(s.sorted.size()));
  }
}

void TIndexPageCache::RemapSlots(const std::array<int, kIndexSlotCount>& newSlot) {
  std::array<Slot, kIndexSlotCount> moved;
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (newSlot[slot] < 0) FreeSlotPages(slots_[slot]);
  }
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (newSlot[slot] >= 0) moved[newSlot[slot]] = std::move(slots_[slot]);
  }
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    slots_[slot] = std::move(moved[slot]);
    if (slots_[slot].sorted.empty()) {
      slots_[slot].chain.Clear();
      slots_[slot].capacity = std::max(slots_[slot].capacity, file_.PageCacheLimit());
    }
    const TPageFormat format = file_.FormatOf(static_cast<std::uint8_t>(slot));
    for (std::unique_ptr<TPage>& p : slots_[slot].sorted) p->Bind(p->GetPageNumber(), format);
  }
}

} // namespace novrix
