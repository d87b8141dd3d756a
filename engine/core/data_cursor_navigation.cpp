// The cursor's navigation: positioning in the active index (first, last, skipping, the n-th key, a search key),
// the range and its bounds, Find, the record reads with their statuses, physical order over the bitmap of live
// records, index selection, and counting and collecting the keys of a range.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/cursor_scopes.h"
#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/errors/last_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_key.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// A page object of the table's pool used as a private copy of a leaf.
class TLeafCopy {
public:
  explicit TLeafCopy(TDataCursor& cursor) : cursor_(cursor), page_(cursor.GetNewPageInstance()) {}
  ~TLeafCopy() { cursor_.ReturnPageInstance(page_); }
  TLeafCopy(const TLeafCopy&) = delete;
  TLeafCopy& operator=(const TLeafCopy&) = delete;
  TPage& operator*() const { return *page_; }
  TPage* operator->() const { return page_.get(); }
  std::unique_ptr<TPage>& Owned() { return page_; }

private:
  TDataCursor& cursor_;
  std::unique_ptr<TPage> page_;
};

constexpr std::uint8_t kLiveBitmap = 0;
constexpr std::uint8_t kRangeBitmap = 1;
constexpr std::uint8_t kRecordBitmap = 2;
constexpr std::uint8_t kReadBackward = 2;

} // namespace

TRecordsBitmap& TDataCursor::LiveBitmap() { return *bitmaps_[kLiveBitmap]; }
TRecordsBitmap& TDataCursor::RangeBitmap() { return *bitmaps_[kRangeBitmap]; }
TRecordsBitmap& TDataCursor::RecordBitmap() { return *bitmaps_[kRecordBitmap]; }

// --- Descents ---

template <class Choose>
TDataCursor::TSpot TDataCursor::Descend(Choose choose, TPage& leaf) {
  TSpot spot;
  TIndexFile& file = OpenTable().IndexFile();
  TPage* page = nullptr;
  if (!GetRootPage(page, spot.Restart)) return spot;
  ++pagesRead_;
  std::uint32_t count = 0;
  for (std::size_t depth = 1;; ++depth) {
    TPageHold hold(file, page);
    int position = 1;
    choose(*page, position, count);
    if (page->IsLeaf()) {
      leaf.Copy(*page);
      spot.Position = position;
      spot.Logical = count + 1;
      spot.Found = position >= 1 && position <= page->GetKeyEntryCount();
      return spot;
    }
    if (depth >= kMaxIndexLevels) RaiseIndex(NOVRIX_INDEXCORRUPT);
    page = FetchPage(page->GetRecordNumber(position), spot.Restart);
    if (page == nullptr) return spot;
  }
}

bool TDataCursor::StepKey(TPage& leaf, int& position, std::uint32_t& logical, int direction, bool& restart) {
  restart = false;
  int nextPosition = position + direction;
  // A chain of sibling links longer than the file is damaged.
  for (std::uint32_t hops = 0; nextPosition < 1 || nextPosition > leaf.GetKeyEntryCount(); ++hops) {
    if (hops > GetPhysicalPagesUsed()) RaiseIndex(NOVRIX_INDEXCORRUPT);
    const std::uint32_t next = direction > 0 ? leaf.GetRightPageNumber() : leaf.GetLeftPageNumber();
    if (next == 0) return false;
    TPage* page = FetchPage(next, restart);
    if (page == nullptr) return false;
    TPageHold hold(OpenTable().IndexFile(), page);
    leaf.Copy(*page);
    nextPosition = direction > 0 ? 1 : leaf.GetKeyEntryCount();
  }
  position = nextPosition;
  logical = static_cast<std::uint32_t>(static_cast<std::int64_t>(logical) + direction);
  return true;
}

bool TDataCursor::KeyInRange(const std::uint8_t* key) const {
  if (!rangeActive_) return true;
  auto& self = const_cast<TDataCursor&>(*this);
  return self.CompareKeys(key, rangeLowKey_.data(), keySize_) >= 0 &&
         self.CompareKeys(key, rangeHighKey_.data(), keySize_) <= 0;
}

bool TDataCursor::LeafKeyInRange(int position) {
  if (!rangeActive_) return true;
  const TPage& leaf = *currentPage_;
  if (leafInRange_.Changes != leafPageChanges_ || leafInRange_.Page != leaf.GetPageNumber() ||
      leafInRange_.Index != indexPos_) {
    const int count = leaf.GetKeyEntryCount();
    leafInRange_ = {leafPageChanges_, leaf.GetPageNumber(), indexPos_,
                    count > 0 && KeyInRange(leaf.GetKeyEntryPtr(1)) && KeyInRange(leaf.GetKeyEntryPtr(count))};
  }
  return leafInRange_.Whole || KeyInRange(leaf.GetKeyEntryPtr(position));
}

bool TDataCursor::IndexFiltered() const { return bitmapNavigation_ && !GetIsPhysicalNavigation(); }

bool TDataCursor::KeyVisible(const TPage& leaf, int position) const {
  if (!IndexFiltered()) return true;
  return bitmaps_[kRecordBitmap]->IsBitSet(static_cast<std::int32_t>(leaf.GetRecordNumber(position)));
}

// The leaf is kept as it was only once a step is about to leave it: steps within the page change nothing of it.
bool TDataCursor::StepVisible(TPage& leaf, int& position, std::uint32_t& logical, int direction, bool& restart) {
  std::optional<TLeafCopy> before;
  int next = position;
  std::uint32_t counted = logical;
  while (true) {
    if (!before && (next + direction < 1 || next + direction > leaf.GetKeyEntryCount())) {
      before.emplace(*this);
      (*before)->Copy(leaf);
    }
    if (!StepKey(leaf, next, counted, direction, restart)) break;
    if (!KeyInRange(leaf.GetKeyEntryPtr(next))) break;
    if (KeyVisible(leaf, next)) {
      position = next;
      logical = counted;
      return true;
    }
  }
  if (before) leaf.Copy(**before);
  return false;
}

void TDataCursor::CommitPosition(const TPage& leaf, int position, std::uint32_t logical) {
  currentPage_->Copy(leaf);
  leafPageChanges_ = 0;
  CommitKeyPosition(position, logical);
}

void TDataCursor::CommitPosition(std::unique_ptr<TPage>& leaf, int position, std::uint32_t logical) {
  std::swap(currentPage_, leaf);
  leafPageChanges_ = 0;
  CommitKeyPosition(position, logical);
}

void TDataCursor::CommitKeyPosition(int position, std::uint32_t logical) {
  const TPage& leaf = *currentPage_;
  keyPosition_ = static_cast<std::uint16_t>(position);
  logicalRecordNumber_ = logical;
  physicalRecordNumber_ = leaf.GetRecordNumber(position);
}

// A local cursor counts its records itself, without its backend's call.
bool TDataCursor::HasVisibleRecords() const { return (remote_ ? GetRecordCount() : LocalGetRecordCount()) > 0; }

void TDataCursor::ResetIndexPosition() {
  logicalRecordNumber_ = 0;
  bof_ = true;
  eof_ = true;
  if (currentPage_ != nullptr) currentPage_->Initialize();
  leafPageChanges_ = 0;
  keyPosition_ = 0;
  physicalRecordNumber_ = 0;
}

// --- Physical order ---

void TDataCursor::PhysicalFirst(bool last) {
  bof_ = eof_ = false;
  std::int32_t position = last ? RecordBitmap().NumOfBits() + 1 : 0;
  std::int32_t counter = last ? RecordBitmap().GetTotalBitsSet() + 1 : 0;
  const bool moved = last ? RecordBitmap().GetPreviousBitsSet(position, 1, counter)
                          : RecordBitmap().GetNextBitsSet(position, 1, counter);
  if (!moved) {
    ResetIndexPosition();
    return;
  }
  physicalRecordNumber_ = static_cast<std::uint32_t>(position);
  logicalRecordNumber_ = static_cast<std::uint32_t>(counter);
}

void TDataCursor::GotoPhysicalRecordNumber(std::int32_t n) {
  if (!GetIsPhysicalNavigation() || n == 0) return;
  bof_ = eof_ = false;
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  physicalRecordNumber_ = static_cast<std::uint32_t>(n < 0 ? 1 : std::min(n, used));
  // The nearest live record at or after it, else before it.
  if (!HasVisibleRecords()) {
    ResetIndexPosition();
    return;
  }
  auto position = static_cast<std::int32_t>(physicalRecordNumber_);
  if (!RecordBitmap().IsBitSet(position)) {
    std::int32_t counter = 0;
    if (!RecordBitmap().GetNextBitsSet(position, 1, counter)) {
      position = static_cast<std::int32_t>(physicalRecordNumber_);
      RecordBitmap().GetPreviousBitsSet(position, 1, counter);
    }
  }
  physicalRecordNumber_ = static_cast<std::uint32_t>(position);
  // Counted when asked for: every append repositions here, and counting the bitmap each time made appends quadratic.
  logicalRecordNumber_ = kLogicalUncounted;
}

std::uint32_t TDataCursor::LogicalRecordNumber() const {
  if (logicalRecordNumber_ == kLogicalUncounted) {
    logicalRecordNumber_ = static_cast<std::uint32_t>(
        bitmaps_[kRecordBitmap]->GetPreviousTotalBitsSet(static_cast<std::int32_t>(physicalRecordNumber_)) + 1);
  }
  return logicalRecordNumber_;
}

// --- Positioning ---

void TDataCursor::GotoFirstIndexPosition() { GotoEndPosition(false); }
void TDataCursor::GotoLastIndexPosition() { GotoEndPosition(true); }

void TDataCursor::GotoEndPosition(bool last) {
  if (!HasVisibleRecords()) {
    ResetIndexPosition();
    return;
  }
  if (GetIsPhysicalNavigation()) {
    PhysicalFirst(last);
    return;
  }
  TLeafCopy leaf(*this);
  while (true) {
    TSpot spot = Descend(
        [&](TPage& page, int& position, std::uint32_t& count) {
          if (last && rangeActive_) {
            page.LastRangeScan(*this, rangeHighKey_.data(), position, count);
          } else if (last) {
            page.LastScan(position, count);
          } else if (rangeActive_) {
            page.FirstRangeScan(*this, rangeLowKey_.data(), position, count);
          }
        },
        *leaf);
    if (spot.Restart) continue;
    if (last && !spot.Found) {
      ResetIndexPosition();
      return;
    }
    // The first key may lie on the right neighbour; the last one below a key above the high bound.
    bool step = !spot.Found;
    if (!spot.Found) {
      spot.Position = leaf->GetKeyEntryCount();
      --spot.Logical;
    }
    if (last && rangeActive_) {
      step = CompareKeys(leaf->GetKeyEntryPtr(spot.Position), rangeHighKey_.data(), keySize_) > 0;
    }
    if (step && !StepKey(*leaf, spot.Position, spot.Logical, last ? -1 : +1, spot.Restart)) {
      if (spot.Restart) continue;
      ResetIndexPosition();
      return;
    }
    if (!KeyInRange(leaf->GetKeyEntryPtr(spot.Position))) {
      ResetIndexPosition();
      return;
    }
    if (!KeyVisible(*leaf, spot.Position) &&
        !StepVisible(*leaf, spot.Position, spot.Logical, last ? -1 : +1, spot.Restart)) {
      if (spot.Restart) continue;
      ResetIndexPosition();
      return;
    }
    CommitPosition(*leaf, spot.Position, spot.Logical);
    bof_ = eof_ = false;
    return;
  }
}

void TDataCursor::SkipIndexKeys(std::int32_t count) {
  if (count == 0) return;
  if (!HasVisibleRecords()) {
    ResetIndexPosition();
    return;
  }
  if (GetIsPhysicalNavigation()) {
    auto position = static_cast<std::int32_t>(physicalRecordNumber_);
    auto counter = static_cast<std::int32_t>(LogicalRecordNumber());
    // A neighbour that is visible is the record one step away (every record of a result without deleted rows).
    const bool adjacent = (count == 1 || count == -1) && RecordBitmap().IsBitSet(position + count);
    if (adjacent) {
      position += count;
      counter += count;
    }
    const bool moved = adjacent || (count > 0 ? RecordBitmap().GetNextBitsSet(position, count, counter)
                                              : RecordBitmap().GetPreviousBitsSet(position, -count, counter));
    if (!moved) {
      bof_ = count < 0;
      eof_ = count > 0;
      return;
    }
    physicalRecordNumber_ = static_cast<std::uint32_t>(position);
    logicalRecordNumber_ = static_cast<std::uint32_t>(counter);
    bof_ = eof_ = false;
    return;
  }
  if (currentPage_->GetKeyEntryCount() == 0) {
    ResetIndexPosition();
    return;
  }
  const int direction = count > 0 ? 1 : -1;
  if ((count == 1 || count == -1) && StepOnLeaf(direction)) return;
  TLeafCopy leaf(*this);
  while (true) {
    bool restart = false;
    TPage* page = FetchPage(currentPage_->GetPageNumber(), restart);
    if (page == nullptr) continue;
    {
      TPageHold hold(OpenTable().IndexFile(), page);
      leaf->Copy(*page);
    }
    int position = std::clamp<int>(keyPosition_, 1, std::max(leaf->GetKeyEntryCount(), 1));
    std::uint32_t logical = LogicalRecordNumber();
    bool atEnd = false;
    // A step that finds no further key in the range (and filters) keeps the last one.
    for (std::int64_t step = 0; step < std::abs(static_cast<std::int64_t>(count)); ++step) {
      if (!StepVisible(*leaf, position, logical, direction, restart)) {
        atEnd = true;
        break;
      }
    }
    if (restart) continue;
    if (leaf->GetKeyEntryCount() == 0) {
      ResetIndexPosition();
      return;
    }
    CommitPosition(leaf.Owned(), position, logical);
    // Nothing changed a page since the leaf was copied from the cache.
    leafPageChanges_ = OpenTable().IndexFile().PageChanges();
    bof_ = atEnd && direction < 0;
    eof_ = atEnd && direction > 0;
    return;
  }
}

bool TDataCursor::StepOnLeaf(int direction) {
  if (leafPageChanges_ != OpenTable().IndexFile().PageChanges()) return false;
  const int next = keyPosition_ + direction;
  if (keyPosition_ < 1 || keyPosition_ > currentPage_->GetKeyEntryCount() || next < 1 ||
      next > currentPage_->GetKeyEntryCount()) {
    return false;
  }
  if (!LeafKeyInRange(next) || !KeyVisible(*currentPage_, next)) return false;
  CommitKeyPosition(next, static_cast<std::uint32_t>(static_cast<std::int64_t>(LogicalRecordNumber()) + direction));
  bof_ = eof_ = false;
  return true;
}

void TDataCursor::GotoLogicalRecordNumber(std::int32_t n) {
  if (GetIsPhysicalNavigation()) {
    bof_ = eof_ = false;
    logicalRecordNumber_ = physicalRecordNumber_ = 0;
    if (n < 1) {
      // Before the first record, standing on it.
      PhysicalFirst(false);
      if (physicalRecordNumber_ != 0) bof_ = true;
      return;
    }
    SkipIndexKeys(n);
    if (physicalRecordNumber_ == 0 && !HasVisibleRecords()) ResetIndexPosition();
    return;
  }
  if (!HasVisibleRecords()) {
    ResetIndexPosition();
    return;
  }
  GotoFirstIndexPosition();
  if (static_cast<std::int64_t>(LogicalRecordNumber()) - rangeFirst_ + 1 > n) {
    bof_ = true;
    eof_ = false;
    return;
  }
  GotoLastIndexPosition();
  if (static_cast<std::int64_t>(LogicalRecordNumber()) - rangeFirst_ + 1 < n) {
    eof_ = true;
    bof_ = false;
    return;
  }
  const auto target = static_cast<std::uint32_t>(n) + rangeFirst_ - 1;
  TLeafCopy leaf(*this);
  while (true) {
    TSpot spot = Descend(
        [&](TPage& page, int& position, std::uint32_t& counted) {
          const int entries = page.GetKeyEntryCount();
          if (page.IsLeaf()) {
            position = std::clamp(static_cast<int>(target - counted), 1, std::max(entries, 1));
            counted += static_cast<std::uint32_t>(position - 1);
            return;
          }
          position = 1;
          while (position < entries && counted + page.GetLowerKeyEntryCount(position) < target) {
            counted += page.GetLowerKeyEntryCount(position);
            ++position;
          }
        },
        *leaf);
    if (spot.Restart) continue;
    if (!spot.Found) {
      ResetIndexPosition();
      return;
    }
    // A key the filters hide: the next visible one, else the one before it.
    bool pastEnd = false;
    if (!KeyVisible(*leaf, spot.Position) &&
        !StepVisible(*leaf, spot.Position, spot.Logical, +1, spot.Restart)) {
      if (spot.Restart) continue;
      pastEnd = true;
      if (!StepVisible(*leaf, spot.Position, spot.Logical, -1, spot.Restart)) {
        if (spot.Restart) continue;
        ResetIndexPosition();
        return;
      }
    }
    CommitPosition(*leaf, spot.Position, spot.Logical);
    bof_ = false;
    eof_ = pastEnd;
    return;
  }
}

bool TDataCursor::FindIndexKey(const std::uint8_t* key, bool nearest, bool keepFlags) {
  if (!HasVisibleRecords()) {
    ResetIndexPosition();
    return false;
  }
  const bool wasBof = bof_, wasEof = eof_;
  if (rangeActive_ && CompareKeys(key, rangeLowKey_.data(), keySize_) < 0) {
    GotoFirstIndexPosition();
    return false;
  }
  if (rangeActive_ && CompareKeys(key, rangeHighKey_.data(), keySize_) > 0) {
    GotoLastIndexPosition();
    return false;
  }
  TLeafCopy leaf(*this);
  while (true) {
    bool found = false;
    TSpot spot = Descend(
        [&](TPage& page, int& position, std::uint32_t& count) {
          if (page.GetKeyEntryCount() == 0) return;
          found = page.FindScan(*this, key, true, position, count) && page.IsLeaf();
        },
        *leaf);
    if (spot.Restart) continue;
    if (IndexFiltered()) {
      const std::optional<bool> filtered = FindVisibleKey(*leaf, spot, key, nearest);
      if (!filtered) continue;
      found = *filtered;
      if (!found && !nearest) return false;
    } else if (found) {
      CommitPosition(leaf.Owned(), spot.Position, spot.Logical);
      bof_ = eof_ = false;
    } else if (!nearest) {
      return false;
    } else {
      bool pastEnd = false;
      if (!spot.Found) {
        spot.Position = leaf->GetKeyEntryCount();
        --spot.Logical;
        if (leaf->GetKeyEntryCount() == 0) {
          ResetIndexPosition();
          return false;
        }
        pastEnd = !StepKey(*leaf, spot.Position, spot.Logical, +1, spot.Restart);
        if (spot.Restart) continue;
      }
      if (!pastEnd && !KeyInRange(leaf->GetKeyEntryPtr(spot.Position))) {
        pastEnd = true;
        if (!StepKey(*leaf, spot.Position, spot.Logical, -1, spot.Restart)) {
          if (spot.Restart) continue;
          ResetIndexPosition();
          return false;
        }
      }
      CommitPosition(*leaf, spot.Position, spot.Logical);
      bof_ = false;
      eof_ = pastEnd;
    }
    // Kept flags: a cursor that stood before the first (past the last) record and lands on it stays there. One
    // that stood on no record lands on the record, and a flag the landing set keeps the other clear: on a record
    // that is both the first and the last, both set would say there is no record.
    if (keepFlags && !(wasBof && wasEof)) {
      if (wasBof && !eof_ && GetRecordNumber() == 1) bof_ = true;
      if (wasEof && !bof_ && GetRecordNumber() == GetRecordCount()) eof_ = true;
    }
    return found;
  }
}

std::optional<bool> TDataCursor::FindVisibleKey(TPage& leaf, TSpot spot, const std::uint8_t* key, bool nearest) {
  int position = spot.Position;
  std::uint32_t logical = spot.Logical;
  bool landed = false;
  if (spot.Found) {
    landed = KeyInRange(leaf.GetKeyEntryPtr(position)) && KeyVisible(leaf, position);
  } else {
    // Past the leaf's last entry: the first key not below lies on a page to the right.
    position = leaf.GetKeyEntryCount();
    --logical;
  }
  if (!landed && leaf.GetKeyEntryCount() > 0) {
    landed = StepVisible(leaf, position, logical, +1, spot.Restart);
    if (spot.Restart) return std::nullopt;
  }
  if (landed) {
    const bool hit = CompareKeys(leaf.GetKeyEntryPtr(position), key, keySize_) == 0;
    if (hit || nearest) {
      CommitPosition(leaf, position, logical);
      bof_ = eof_ = false;
    }
    return hit;
  }
  if (nearest) {
    GotoLastIndexPosition();
    if (!(bof_ && eof_)) eof_ = true;
  }
  return false;
}

// --- Range ---

void TDataCursor::CancelRange() {
  std::fill(rangeLowKey_.begin(), rangeLowKey_.end(), std::uint8_t{0x00});
  std::fill(rangeHighKey_.begin(), rangeHighKey_.end(), std::uint8_t{0xFF});
  rangeFirst_ = 1;
  rangeLast_ = actualRecordCount_;
  rangeActive_ = false;
  leafInRange_ = {};
}

std::uint32_t TDataCursor::BoundPosition(const std::uint8_t* key, bool last, bool& restart) {
  TLeafCopy leaf(*this);
  TSpot spot = Descend(
      [&](TPage& page, int& position, std::uint32_t& count) {
        if (last) {
          page.EndRangeScan(*this, key, position, count);
        } else {
          page.BeginRangeScan(*this, key, position, count);
        }
      },
      *leaf);
  restart = spot.Restart;
  if (restart || leaf->GetKeyEntryCount() == 0) return 0;
  if (!last) return spot.Logical;
  // The last key not above the bound: the landing key, or the one before it when the landing key lies above.
  if (spot.Found && CompareKeys(leaf->GetKeyEntryPtr(spot.Position), key, keySize_) > 0) return spot.Logical - 1;
  return spot.Logical;
}

void TDataCursor::UpdateRange() {
  if (updatingRange_) return;
  updatingRange_ = true;
  try {
    if (rangeActive_ && !GetIsPhysicalNavigation()) {
      rangeFirst_ = rangeLast_ = 0;
      bool restart = true;
      while (restart && CompareKeys(rangeLowKey_.data(), rangeHighKey_.data(), keySize_) <= 0) {
        rangeFirst_ = BoundPosition(rangeLowKey_.data(), false, restart);
        if (!restart) rangeLast_ = BoundPosition(rangeHighKey_.data(), true, restart);
      }
      if (rangeLast_ < rangeFirst_) rangeFirst_ = rangeLast_ = 0;
    } else {
      rangeFirst_ = 1;
      rangeLast_ = actualRecordCount_;
    }
  } catch (...) {
    updatingRange_ = false;
    throw;
  }
  updatingRange_ = false;
}

std::uint32_t TDataCursor::CountIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart) {
  restart = false;
  if (CompareKeys(low, high, keySize_) > 0) return 0;
  const std::uint32_t first = BoundPosition(low, false, restart);
  if (restart) return 0;
  const std::uint32_t last = BoundPosition(high, true, restart);
  if (restart || first < 1 || last < first) return 0;
  return last - first + 1;
}

void TDataCursor::NavigateIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart,
                                         TRecordsBitmap& bitmap) {
  restart = false;
  bitmap.ClearBits();
  if (CompareKeys(low, high, keySize_) > 0) return;
  TLeafCopy leaf(*this);
  TSpot spot = Descend([&](TPage& page, int& position,
                           std::uint32_t& count) { page.BeginRangeScan(*this, low, position, count); },
                       *leaf);
  restart = spot.Restart;
  if (restart) return;
  int position = spot.Position;
  const auto counted = [&] { keysRead_ += static_cast<std::uint64_t>(bitmap.GetTotalBitsSet()); };
  for (std::uint32_t hops = 0; leaf->FilterSetIndexedBits(*this, high, position, bitmap); ++hops) {
    if (hops > GetPhysicalPagesUsed()) RaiseIndex(NOVRIX_INDEXCORRUPT);
    const std::uint32_t right = leaf->GetRightPageNumber();
    TPage* page = right == 0 ? nullptr : FetchPage(right, restart);
    if (page == nullptr) {
      counted();
      return;
    }
    TPageHold hold(OpenTable().IndexFile(), page);
    leaf->Copy(*page);
    position = 1;
  }
  counted();
}

void TDataCursor::LocalSetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                                std::span<const std::uint8_t> high, std::int32_t highFields) {
  const TKeyLayout layout = KeyLayout();
  const auto bound = [&](std::span<const std::uint8_t> source, std::int32_t fields, bool isHigh) {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    if (!source.empty()) {
      if (isKey) {
        std::copy_n(source.begin(), std::min<std::size_t>(keySize_, source.size()), key.begin());
      } else {
        GetKeyValues(source, key);
      }
    }
    if ((fields >= 1 && fields < keyFieldCount_) || !keyUnique_) {
      if (!keyUnique_ && fields == 0) fields = keyFieldCount_;
      std::size_t length = 0;
      for (std::int32_t k = 0; k < std::min<std::int32_t>(fields, keyFieldCount_); ++k) {
        length += GetIndexedSize(keyFields_[static_cast<std::size_t>(k)]) + 1u;
      }
      if (isHigh != keyDescending_) {
        SetHighBytes(layout, charMap_, key, length);
      } else {
        SetLowBytes(layout, charMap_, key, length);
      }
    }
    return key;
  };
  const std::vector<std::uint8_t> lowKey = bound(low, lowFields, false);
  const std::vector<std::uint8_t> highKey = bound(high, highFields, true);
  std::fill(rangeLowKey_.begin(), rangeLowKey_.end(), std::uint8_t{0});
  std::fill(rangeHighKey_.begin(), rangeHighKey_.end(), std::uint8_t{0});
  std::copy_n(lowKey.begin(), keySize_, rangeLowKey_.begin());
  std::copy_n(highKey.begin(), keySize_, rangeHighKey_.begin());
  rangeActive_ = true;
  leafInRange_ = {};
  TReadScope scope(*this);
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TDataCursor::LocalResetRange() {
  if (GetIsPhysicalNavigation()) return;
  CancelRange();
  TReadScope scope(*this);
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TDataCursor::RefreshRangeAndFilters() {
  UpdateRange();
  if (!bitmapNavigation_) return;
  UpdateAllFilters();
  RebuildFilterBitmap();
}

void TDataCursor::RepositionCurrentRecord() {
  if (GetIsPhysicalNavigation()) {
    if (physicalRecordNumber_ == 0) {
      ResetIndexPosition();
      if (HasVisibleRecords()) {
        PhysicalFirst(false);
        bof_ = true;
      }
    } else {
      GotoPhysicalRecordNumber(static_cast<std::int32_t>(physicalRecordNumber_));
    }
  } else if (physicalRecordNumber_ == 0 || currentRecord_->GetRecordSize() == 0) {
    GotoFirstIndexPosition();
    SkipIndexKeys(-1);
  } else {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    GetKeyValues(currentRecord_->GetRecordBuffer(), key);
    FindIndexKey(key.data(), true, true);
  }
  RefreshCurrentRecord();
}

// --- Find ---

bool TDataCursor::LocalFind(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
                            std::uint8_t partialLength, std::span<std::uint8_t> result) {
  TReadScope scope(*this);
  std::vector<std::uint8_t> key(kRangeKeySize, 0);
  if (isKey) {
    std::copy_n(source.begin(), std::min<std::size_t>(keySize_, source.size()), key.begin());
  } else {
    GetKeyValues(source, key);
  }
  bool found = false;
  const bool wholeKey = keyUnique_ && (fieldCount < 1 || fieldCount >= keyFieldCount_) && partialLength == 0;
  if (wholeKey) {
    found = FindIndexKey(key.data(), nearest, false);
  } else {
    if (fieldCount == 0 && partialLength == 0) fieldCount = keyFieldCount_;
    const auto fields = static_cast<std::size_t>(std::clamp<std::int32_t>(fieldCount, 0, keyFieldCount_));
    std::size_t length = 0;
    for (std::size_t k = 0; k < fields; ++k) length += GetIndexedSize(keyFields_[k]) + 1u;
    // The partial length covers the characters of the next key field at most, and the whole length the key.
    const std::size_t partial =
        fields < keyFields_.size() ? std::min<std::size_t>(partialLength, GetIndexedSize(keyFields_[fields])) : 0;
    if (partial != 0) length += partial + 1;
    length = std::min<std::size_t>(length, keySize_);
    const TKeyLayout layout = KeyLayout();
    if (keyDescending_) {
      SetHighBytes(layout, charMap_, key, length);
    } else {
      SetLowBytes(layout, charMap_, key, length);
    }
    // The filled key names no entry: the search lands on the first key not below it, and goes back where it was
    // when that key does not match without `nearest`.
    const std::vector<std::uint8_t> before = GetBookmark();
    const bool stood = !(bof_ && eof_);
    FindIndexKey(key.data(), true, false);
    found = !(bof_ && eof_) && !eof_ &&
            CompareKeys(currentPage_->GetKeyEntryPtr(keyPosition_), key.data(),
                        static_cast<std::uint16_t>(length)) == 0;
    if (!found && !nearest && stood) FindIndexKey(before.data(), true, true);
  }
  if (eof_) GotoLastIndexPosition();
  RefreshCurrentRecord();
  // The record as every read gives it, its computed fields included.
  if (!result.empty()) CopyCurrentRecord(result);
  return found;
}

bool TDataCursor::SeekKeyRange(const std::uint8_t* low, const std::uint8_t* high, std::span<std::uint8_t> buffer) {
  if (remote_ || GetIsPhysicalNavigation()) return false;
  TReadScope scope(*this);
  FindIndexKey(low, true, false);
  if (eof_ || keyPosition_ < 1 || keyPosition_ > currentPage_->GetKeyEntryCount()) return false;
  const std::uint8_t* key = currentPage_->GetKeyEntryPtr(keyPosition_);
  if (CompareKeys(key, low, keySize_) < 0 || CompareKeys(key, high, keySize_) > 0) return false;
  // A seek reads one record: the records that follow it in the index are seldom the next ones sought.
  RefreshCurrentRecord(1, false);
  return CopyCurrentRecord(buffer) == 0;
}

// --- Reading ---

void TDataCursor::RefreshCurrentRecord(std::uint8_t direction, bool readAhead) {
  TDataFile& file = OpenTable().DataFile();
  const std::uint16_t size = file.GetRecordSize();
  // The size is set only where it differs: the record keeps its bytes for the read that follows.
  if (size != currentRecord_->GetRecordSize() || currentRecord_->IsUnbound()) currentRecord_->SetRecordSize(size);
  // A step through the records the cache's last read took ahead copies the next one at once.
  if (physicalRecordNumber_ != 0 && file.ReadFromScanWindow(physicalRecordNumber_, *currentRecord_)) return;
  for (int attempt = 0; attempt < 2 && physicalRecordNumber_ != 0; ++attempt) {
    // The record cache may read the run of records that follow in the cursor's order along with it.
    const bool read =
        GetIsPhysicalNavigation()
            ? file.ReadRecord(*this, physicalRecordNumber_, readAhead, readAhead, direction, *currentRecord_)
            : file.ReadIndexedRecord(*this, physicalRecordNumber_, readAhead, readAhead, direction, *currentRecord_);
    if (read) return;
  }
  currentRecord_->Initialize(false);
}

std::span<const std::uint8_t> TDataCursor::CurrentRecordBytes() const { return currentRecord_->GetRecordBuffer(); }

namespace {

std::uint16_t Cleared(std::span<std::uint8_t> buffer, std::uint16_t status) {
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  return status;
}

} // namespace

void TDataCursor::LocalSetToBegin() {
  TReadScope scope(*this);
  GotoFirstIndexPosition();
  SkipIndexKeys(-1);
  RefreshCurrentRecord();
}

void TDataCursor::LocalSetToEnd() {
  TReadScope scope(*this);
  GotoLastIndexPosition();
  SkipIndexKeys(+1);
  RefreshCurrentRecord();
}

bool TDataCursor::LocalSetToRecordNumber(std::int32_t n) {
  TReadScope scope(*this);
  GotoLogicalRecordNumber(n);
  RefreshCurrentRecord();
  return GetRecordNumber() == n;
}

// Read once a row by an UPDATE's edit: its bracket ends by how the read leaves (TReadScope::Run).
std::uint16_t TDataCursor::LocalGetCurrentRecord(std::span<std::uint8_t> buffer, bool lock) {
  return TReadScope::Run(*this, [&]() -> std::uint16_t {
    if (lock && !bof_ && !eof_) {
      // The caller's buffer is the record as it last read it: an edit begins only on the record as it stands.
      const bool optimistic = Directory().Session().LockProtocol() == TLockProtocol::lpOptimistic;
      if (!optimistic) UserWriteLockRecord(0);
      RefreshCurrentRecord();
      const bool compared = optimistic || !exclusive_;
      if (compared && !currentRecord_->IsEqualToRecordBuffer(buffer)) {
        if (!optimistic && lockedRecord_ != 0) UserWriteUnlockRecord(lockedRecord_);
        Raise(NOVRIX_KEYORRECDELETED);
      }
      // The record was read under the lock just now. A buffer found equal to it, without computed fields after it,
      // already is what the copy would make.
      if (!bof_ && !eof_) {
        if (compared && !hasComputedFields_ && buffer.size() == currentRecord_->GetRecordBuffer().size()) return 0;
        return CopyCurrentRecord(buffer);
      }
    }
    if (bof_ && eof_) return Cleared(buffer, NOVRIX_NOCURRREC);
    if (bof_) return Cleared(buffer, NOVRIX_BOF);
    if (eof_) return Cleared(buffer, NOVRIX_EOF);
    RefreshCurrentRecord();
    return CopyCurrentRecord(buffer);
  });
}

// A step is read once a row: its bracket ends by how the step leaves (TReadScope::Run).
std::uint16_t TDataCursor::LocalGetNextRecord(std::span<std::uint8_t> buffer) {
  return TReadScope::Run(*this, [&] {
    if (bof_) {
      GotoFirstIndexPosition();
    } else {
      SkipIndexKeys(+1);
    }
    if (eof_) return Cleared(buffer, NOVRIX_EOF);
    // A step that did not end past the last (first) record stands on one: BOF and EOF are not both set.
    NOVRIX_CHECK(!bof_);
    RefreshCurrentRecord();
    return CopyCurrentRecord(buffer);
  });
}

std::uint16_t TDataCursor::LocalGetPriorRecord(std::span<std::uint8_t> buffer) {
  return TReadScope::Run(*this, [&] {
    if (eof_) {
      GotoLastIndexPosition();
    } else {
      SkipIndexKeys(-1);
    }
    if (bof_) return Cleared(buffer, NOVRIX_BOF);
    NOVRIX_CHECK(!eof_);
    RefreshCurrentRecord(kReadBackward);
    return CopyCurrentRecord(buffer);
  });
}

// The current record holds the table's fields only: the computed fields after them are calculated in a buffer of
// the cursor's record size.
std::uint16_t TDataCursor::CopyCurrentRecord(std::span<std::uint8_t> buffer) {
  const auto record = currentRecord_->GetRecordBuffer();
  const std::size_t copied = std::min(record.size(), buffer.size());
  std::copy_n(record.begin(), copied, buffer.begin());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), std::uint8_t{0});
  CalculateExpressionFields(buffer);
  return 0;
}

std::int32_t TDataCursor::LocalGetRecordNumber() const {
  const std::uint32_t logical = LogicalRecordNumber();
  if (GetIsPhysicalNavigation()) return static_cast<std::int32_t>(logical);
  if (logical < 1) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(logical) - rangeFirst_ + 1);
}

std::int32_t TDataCursor::LocalGetPhysicalRecordNumber() const {
  if (bof_ && eof_) return 0;
  return static_cast<std::int32_t>(physicalRecordNumber_);
}

std::int32_t TDataCursor::LocalGetRecordCount() const {
  if (bitmapNavigation_) return static_cast<std::int32_t>(filteredRecordCount_);
  if (rangeFirst_ < 1 || rangeLast_ < rangeFirst_) return 0;
  return static_cast<std::int32_t>(rangeLast_ - rangeFirst_ + 1);
}

// --- Bookmarks ---

std::uint16_t TDataCursor::GetBookmarkSize() const { return GetIsPhysicalNavigation() ? 4 : keySize_; }

std::vector<std::uint8_t> TDataCursor::LocalGetBookmark() {
  std::vector<std::uint8_t> bookmark(GetBookmarkSize(), 0);
  if (bof_ && eof_) return bookmark;
  if (GetIsPhysicalNavigation()) {
    std::memcpy(bookmark.data(), &physicalRecordNumber_, 4);
  } else if (currentPage_->GetKeyEntryCount() >= keyPosition_ && keyPosition_ >= 1) {
    std::copy_n(currentPage_->GetKeyEntryPtr(keyPosition_), keySize_, bookmark.begin());
  }
  return bookmark;
}

std::int32_t TDataCursor::CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::uint16_t size = GetBookmarkSize();
  if (a.size() < size || b.size() < size) RaiseIndex(NOVRIX_OUTOFRANGE);
  if (GetIsPhysicalNavigation()) {
    std::int32_t x = 0, y = 0;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const std::int32_t order = CompareKeys(a.data(), b.data(), size);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool TDataCursor::LocalSetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection) {
  const std::uint16_t size = GetBookmarkSize();
  if (bookmark.size() < size) RaiseIndex(NOVRIX_OUTOFRANGE);
  std::optional<TReadScope> scope;
  if (!noChangeDetection) scope.emplace(*this);
  if (GetIsPhysicalNavigation()) {
    std::int32_t n = 0;
    std::memcpy(&n, bookmark.data(), 4);
    GotoPhysicalRecordNumber(n);
  } else {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    std::copy_n(bookmark.begin(), size, key.begin());
    FindIndexKey(key.data(), true, keepFlags);
  }
  RefreshCurrentRecord();
  if (keepFlags) return true;
  const std::vector<std::uint8_t> now = GetBookmark();
  return std::equal(now.begin(), now.end(), bookmark.begin());
}

// --- Selecting an index ---

void TDataCursor::SetIndexPos(std::uint8_t position) {
  OpenTable();
  if (position != kNoIndexPos && position > OpenTable().IndexFile().GetIndexCount()) {
    RaiseIndex(NOVRIX_INVALIDINDEXNAME);
  }
  if (remote_) {
    // A server selects an index by its name only: "" the primary index, a secondary one by its name. No request
    // selects physical order; the pages to walk are the server's. The active index selected again is sent too: the
    // server refreshes as below.
    if (position == kNoIndexPos) {
      if (position == indexPos_ || GetIsPhysicalNavigation()) return;
      Raise(NOVRIX_REMOTEINVREQUEST);
    }
    return remote_->SetIndexName(position == 0 ? String() : GetIndexDefinition(position).Name);
  }
  TReadScope scope(*this);
  // The record the cursor stands on, to stand on it again in the new order.
  const std::uint32_t physical = (bof_ && eof_) ? 0 : physicalRecordNumber_;
  CancelRange();
  InternalSetIndexPos(position);
  CheckForActiveFilters();
  RefreshRangeAndFilters();
  if (physical == 0) {
    ResetIndexPosition();
    GotoFirstIndexPosition();
    SkipIndexKeys(-1);
    RefreshCurrentRecord();
    return;
  }
  physicalRecordNumber_ = physical;
  RepositionCurrentRecord();
}

std::optional<std::uint8_t> TDataCursor::IndexPositionOf(std::string_view name) const {
  TDataTable& table = OpenTable();
  if (name.empty()) return table.HasPrimaryIndex() ? 0 : kNoIndexPos;
  const std::uint8_t count = table.IndexFile().GetIndexCount();
  for (std::uint8_t position = 1; position <= count; ++position) {
    if (qv::SameText(GetIndexDefinition(position).Name, name)) return position;
  }
  return std::nullopt;
}

void TDataCursor::SetIndexName(std::string_view name) {
  if (remote_) {
    // The server knows the indexes too: an unknown name is its to refuse, and the active index is its to refresh.
    return remote_->SetIndexName(name);
  }
  const std::optional<std::uint8_t> position = IndexPositionOf(name);
  // Selecting the active index again is a refresh: the range goes and the cursor finds its record again.
  CancelRange();
  if (!position) RaiseError(NOVRIX_INVALIDINDEXNAME, "", "", GetProperDataDirectoryName(), tableName_, "", name, "");
  SetIndexPos(*position);
}

// --- Bitmaps of physical order ---

void TDataCursor::UpdateDeletedBitmap(bool& restart) {
  restart = false;
  TRecordsBitmap& live = LiveBitmap();
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  live.ResizeBitmap((used + 7) / 8);
  live.SetNumOfBits(used);
  if (actualRecordCount_ == static_cast<std::uint32_t>(used)) {
    live.SetBits();
    return;
  }
  // Collect the deleted records through "Sys Deleted", then take the complement.
  BuildUnkeyedRecords();
  const std::uint8_t saved = indexPos_;
  try {
    indexPos_ = kDeletedSlot;
    InternalUpdateKeyInformation();
    std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
    low[0] = high[0] = 1;
    std::fill_n(high.begin() + 1, 4, std::uint8_t{0xFF});
    NavigateIndexedRecords(low.data(), high.data(), restart, live);
  } catch (...) {
    RestoreIndexPos(saved);
    throw;
  }
  RestoreIndexPos(saved);
  live.NotBits();
}

void TDataCursor::UpdateRangeBitmap(bool& restart) {
  restart = false;
  TRecordsBitmap& range = RangeBitmap();
  if (!rangeActive_) {
    range.ResizeBitmap(0);
    return;
  }
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  range.ResizeBitmap((used + 7) / 8);
  range.SetNumOfBits(used);
  const std::uint32_t size = rangeFirst_ < 1 || rangeLast_ < rangeFirst_ ? 0 : rangeLast_ - rangeFirst_ + 1;
  if (languageID_ != 0 || size <= actualRecordCount_ - std::min(size, actualRecordCount_)) {
    NavigateIndexedRecords(rangeLowKey_.data(), rangeHighKey_.data(), restart, range);
    return;
  }
  // Most live records lie in the range: collect the keys outside it and invert.
  NavigateOutsideIndexedRecords(rangeLowKey_.data(), rangeHighKey_.data(), restart, range);
}

void TDataCursor::NavigateOutsideIndexedRecords(const std::uint8_t* low, const std::uint8_t* high, bool& restart,
                                                TRecordsBitmap& bitmap) {
  restart = false;
  // In index order the keys below the range run from the first key to the one just before the low key; a
  // descending index stores the bytes reversed.
  const TKeyLayout layout = KeyLayout();
  std::vector<std::uint8_t> first(kRangeKeySize, 0), beforeLow(low, low + kRangeKeySize),
      afterHigh(high, high + kRangeKeySize), last(kRangeKeySize, 0);
  if (keyDescending_) {
    FillAllHighBytes(layout, charMap_, first);
    FillAllLowBytes(layout, charMap_, last);
    IncLastByte(layout, charMap_, beforeLow, keySize_);
    DecLastByte(layout, charMap_, afterHigh, keySize_);
  } else {
    FillAllLowBytes(layout, charMap_, first);
    FillAllHighBytes(layout, charMap_, last);
    DecLastByte(layout, charMap_, beforeLow, keySize_);
    IncLastByte(layout, charMap_, afterHigh, keySize_);
  }
  const std::int32_t bits = bitmap.NumOfBits();
  TRecordsBitmap outside;
  outside.ResizeBitmap((bits + 7) / 8);
  outside.SetNumOfBits(bits);
  bitmap.ClearBits();
  // A bound at the very first or last key leaves nothing on that side.
  if (CompareKeys(low, first.data(), keySize_) > 0) {
    NavigateIndexedRecords(first.data(), beforeLow.data(), restart, outside);
    if (restart) return;
    bitmap.OrBits(outside);
  }
  if (CompareKeys(high, last.data(), keySize_) < 0) {
    NavigateIndexedRecords(afterHigh.data(), last.data(), restart, outside);
    if (restart) return;
    bitmap.OrBits(outside);
  }
  bitmap.NotBits();
}

void TDataCursor::RebuildFilterBitmap() {
  if (!bitmapNavigation_ || updatingFilters_) return;
  if (GetPhysicalRecordsUsed() == 0) {
    RecordBitmap().ResizeBitmap(0);
    filteredRecordCount_ = 0;
    return;
  }
  RecordBitmap().Assign(LiveBitmap());
  if (rangeActive_) RecordBitmap().AndBits(RangeBitmap());
  for (const auto& filter : filters_) {
    if (filter->Active()) RecordBitmap().AndBits(filter->Bitmap());
  }
  filteredRecordCount_ = static_cast<std::uint32_t>(RecordBitmap().GetTotalBitsSet());
}

void TDataCursor::UpdateRecordInBitmap(std::uint32_t recordNumber, std::span<const std::uint8_t> record,
                                       bool sourceKept) {
  if (!bitmapNavigation_) return;
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  const auto n = static_cast<std::int32_t>(recordNumber);
  // A bit that was kept up for the record before stands when nothing it is judged from changed.
  const auto stands = [&](const TRecordsBitmap& bitmap) { return sourceKept && n <= bitmap.NumOfBits(); };
  const bool rangeStands = stands(RangeBitmap());
  for (TRecordsBitmap* bitmap : {&RecordBitmap(), &LiveBitmap(), &RangeBitmap()}) {
    if (bitmap == &RangeBitmap() && !rangeActive_) continue;
    // A bitmap sized for the records used already stays as it is (a buffer only grows).
    if (used > 0 && bitmap->NumOfBits() == used && bitmap->BufferSize() >= (used + 7) / 8) continue;
    bitmap->ResizeBitmap((used + 7) / 8);
    bitmap->SetNumOfBits(used);
  }
  if (rangeActive_ && !rangeStands) {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    GetKeyValues(record, key);
    if (KeyInRange(key.data())) {
      RangeBitmap().SetBit(n);
    } else {
      RangeBitmap().ClearBit(n);
    }
  }
  LiveBitmap().SetBit(n);
  for (auto& filter : filters_) {
    if (filter->Active() && !stands(filter->Bitmap())) filter->UpdateRecord(recordNumber, record);
  }
}

void TDataCursor::DeleteRecordInBitmap(std::uint32_t recordNumber) {
  if (!bitmapNavigation_ || LiveBitmap().NumOfBits() == 0) return;
  const auto n = static_cast<std::int32_t>(recordNumber);
  if (rangeActive_) RangeBitmap().ClearBit(n);
  LiveBitmap().ClearBit(n);
  for (auto& filter : filters_) {
    if (filter->Active()) filter->DeleteRecord(recordNumber);
  }
  if (filteredRecordCount_ > 0) --filteredRecordCount_;
}

// Only record n changed: its bit of the record bitmap is taken again from the live, range and filter bitmaps, and
// the filtered count moves by one at most, where a rebuild would combine and count every bitmap.
void TDataCursor::RefreshRecordBit(std::uint32_t recordNumber, bool visibleBefore) {
  if (updatingFilters_) return;
  const auto n = static_cast<std::int32_t>(recordNumber);
  bool visible = LiveBitmap().IsBitSet(n) && (!rangeActive_ || RangeBitmap().IsBitSet(n));
  for (const auto& filter : filters_) visible = visible && (!filter->Active() || filter->Bitmap().IsBitSet(n));
  if (visible) {
    RecordBitmap().SetBit(n);
  } else {
    RecordBitmap().ClearBit(n);
  }
  if (visible && !visibleBefore) ++filteredRecordCount_;
  if (!visible && visibleBefore && filteredRecordCount_ > 0) --filteredRecordCount_;
}

void TDataCursor::RefreshRangeAndFilterUpdate(std::uint32_t recordNumber, std::span<const std::uint8_t> record,
                                              bool sourceKept) {
  UpdateRange();
  if (!bitmapNavigation_) return;
  const bool visible = RecordBitmap().IsBitSet(static_cast<std::int32_t>(recordNumber));
  UpdateRecordInBitmap(recordNumber, record, sourceKept);
  RefreshRecordBit(recordNumber, visible);
}

void TDataCursor::RefreshRangeAndFilterDelete(std::uint32_t recordNumber) {
  UpdateRange();
  if (!bitmapNavigation_) return;
  const bool visible = RecordBitmap().IsBitSet(static_cast<std::int32_t>(recordNumber));
  const std::uint32_t count = filteredRecordCount_;
  DeleteRecordInBitmap(recordNumber);
  filteredRecordCount_ = count;
  RefreshRecordBit(recordNumber, visible);
}

} // namespace novrix
