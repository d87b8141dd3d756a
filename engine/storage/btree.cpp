// The B-tree operations on index pages: inserting with splits and a new root, deleting with merges, balancing
// and root handover, and keeping the first keys of the interior entries above a page (docs/index-file-format.md,
// "Tree invariants").
//
// Every page fetched here is held by a TPageHold and given back on every exit. The lower key counts along the
// cursor's path above the changed page are the cursor's to maintain; these operations set the counts of the
// entries they create or redistribute.
#include <algorithm>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace novrix {

namespace {

// A page needed in the middle of a change. The caller holds the table's write lock, so the table cannot have been
// changed by anyone else; a restart here means the path is broken.
TPage* Fetch(TIndexFile& file, TCursorLink& cursor, std::uint32_t n) {
  TPage* page = nullptr;
  if (!file.GetPage(cursor, n, page, false)) file.RaiseTableError(NOVRIX_INDEXCORRUPT);
  return page;
}

TPage* NewPage(TIndexFile& file, TCursorLink& cursor) {
  TPage* page = nullptr;
  if (!file.GetNextFreePage(cursor, page)) file.RaiseTableError(NOVRIX_INDEXCORRUPT);
  return page;
}

// Runs a step of the way back after a failure, dropping its own failure: the first one is reported.
template <class Action>
void Quietly(const Action& action) noexcept {
  try {
    action();
  } catch (...) {
    // The failure that started the way back is the one to report.
  }
}

// Restores the cursor's level when the scope ends.
class LevelScope {
public:
  explicit LevelScope(TCursorLink& cursor) : cursor_(cursor), level_(cursor.GetCurIndexLevel()) {}
  ~LevelScope() { cursor_.SetCurIndexLevel(level_); }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

private:
  TCursorLink& cursor_;
  std::uint8_t level_;
};

// The pages one split takes for itself, held until the scope ends; a failed split gives them back, the last taken
// first, so that the free chain and the file's end are as before.
class TTakenPages {
public:
  TTakenPages(TIndexFile& file, TCursorLink& cursor) : file_(file), cursor_(cursor) {}
  ~TTakenPages() {
    for (const Taken& taken : pages_) file_.PutPage(taken.Page);
  }
  TTakenPages(const TTakenPages&) = delete;
  TTakenPages& operator=(const TTakenPages&) = delete;

  TPage& Take() {
    const std::uint32_t ending = file_.GetNextEndingPageNumber(cursor_.GetActiveIndex());
    TPage* page = NewPage(file_, cursor_);
    pages_.push_back({page, page->GetPageNumber() == ending});
    return *page;
  }

  void GiveBack() noexcept {
    while (!pages_.empty()) {
      const Taken taken = pages_.back();
      pages_.pop_back();
      file_.PutPage(taken.Page);
      Quietly([&] { file_.GiveBackNewPage(*taken.Page, taken.Appended); });
    }
  }

private:
  struct Taken {
    TPage* Page;
    bool Appended;
  };

  TIndexFile& file_;
  TCursorLink& cursor_;
  std::vector<Taken> pages_;
};

constexpr std::uint16_t kMaxCounter = 0xFFFF;

std::uint16_t Counter(int position) { return static_cast<std::uint16_t>(std::clamp(position, 0, +kMaxCounter)); }

} // namespace

TIndexFile& TPage::File() const {
  if (owner_ == nullptr) RaiseCorrupt();
  return *owner_;
}

void TPage::TakeEntriesFrom(const TPage& source, int first, int count, int position) {
  if (count <= 0) return;
  const auto from = source.entries_.begin() + static_cast<std::ptrdiff_t>(source.front_ + source.Offset(first));
  const auto to = from + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(count) * Stride());
  entries_.insert(EntryAt(position + 1), from, to);
  count_ += count;
  SetModified();
}

void TPage::EraseEntries(int first, int count) {
  if (count <= 0) return;
  entries_.erase(EntryAt(first), EntryAt(first + count));
  count_ -= count;
  SetModified();
}

void TPage::MoveRange(TPage& from, int first, int count, TPage& to, int position) {
  to.TakeEntriesFrom(from, first, count, position);
  from.EraseEntries(first, count);
}

void TPage::UpdateUpperIndexKeys(TCursorLink& cursor, const std::uint8_t* key) {
  if (cursor.GetIndexKeyCounter() != 1 || cursor.GetParentPageNumber() == 0) return;
  TIndexFile& file = File();
  LevelScope level(cursor);
  std::uint32_t parentNumber = cursor.GetParentPageNumber();
  while (parentNumber != 0) {
    TPageHold parent(file, Fetch(file, cursor, parentNumber));
    cursor.DecCurIndexLevel();
    if (cursor.GetIndexKeyCounter() < 1) cursor.SetIndexKeyCounter(1);
    const int position = cursor.GetIndexKeyCounter();
    if (position > parent->GetKeyEntryCount()) RaiseCorrupt();
    parent->UpdateKeyEntry(key, position);
    if (position != 1) break;
    parentNumber = cursor.GetParentPageNumber();
  }
}

void TPage::InsertIndexKey(TCursorLink& cursor, const std::uint8_t* key, std::uint32_t lowerCount,
                           std::uint32_t number) {
  const std::uint16_t counter = cursor.GetIndexKeyCounter();
  int position = counter;
  InsertCountedEntry(key, position);
  cursor.SetIndexKeyCounter(Counter(position));
  SetRecordNumber(position, number);
  SetLowerKeyEntryCount(position, lowerCount);
  try {
    if (position == 1) UpdateUpperIndexKeys(cursor, key);
    if (PageDataOverflowed()) SplitAfterInsert(cursor);
  } catch (...) {
    // A failed insert leaves the page, and the first keys above it, as they were before it.
    Quietly([&] {
      int at = position;
      DeleteKeyEntry(at);
      CalculateCompressedSize();
      if (position == 1 && count_ > 0) {
        cursor.SetIndexKeyCounter(1);
        UpdateUpperIndexKeys(cursor, GetKeyEntryPtr(1));
      }
    });
    cursor.SetIndexKeyCounter(counter);
    throw;
  }
}

void TPage::SplitAfterInsert(TCursorLink& cursor) {
  TIndexFile& file = File();
  const bool wasRoot = IsRoot();
  if (wasRoot && cursor.GetCurIndexLevel() != 1) file.RaiseTableError(NOVRIX_TABLEFULL);
  const std::uint8_t slot = format_.IndexNumber;
  // What a failure on the way gives back: this page as the insert left it, its neighbour's link, the root, the
  // parent's count of this page and the pages taken.
  TPage before(owner_);
  before.Copy(*this);
  const std::uint32_t right = right_;
  const std::uint32_t root = file.GetRootPageNumber(slot);
  std::uint32_t parentNumber = 0;
  int parentAt = 0;
  std::uint32_t parentCount = 0;
  TTakenPages taken(file, cursor);
  try {
    TPage& fresh = taken.Take();
    SplitIntoPage(cursor, fresh);
    if (wasRoot) {
      TPage& newRoot = taken.Take();
      newRoot.SetPageType(kPageInteriorRoot);
      file.SetRootPageNumber(slot, newRoot.GetPageNumber());
      for (TPage* child : {this, &fresh}) {
        int at = newRoot.GetKeyEntryCount();
        newRoot.InsertKeyEntry(child->GetKeyEntryPtr(1), at);
        newRoot.SetRecordNumber(at, child->GetPageNumber());
        newRoot.SetLowerKeyEntryCount(at, child->GetTotalLowerKeyEntryCount());
      }
      cursor.SetIndexKeyCounter(2);
      return;
    }
    if (cursor.GetParentPageNumber() == 0) RaiseCorrupt();
    TPageHold parent(file, Fetch(file, cursor, cursor.GetParentPageNumber()));
    LevelScope level(cursor);
    cursor.DecCurIndexLevel();
    const int at = cursor.GetIndexKeyCounter();
    if (at < 1 || at > parent->GetKeyEntryCount() || parent->GetRecordNumber(at) != pageNumber_) RaiseCorrupt();
    parentNumber = parent->GetPageNumber();
    parentAt = at;
    parentCount = parent->GetLowerKeyEntryCount(at);
    parent->SetLowerKeyEntryCount(at, GetTotalLowerKeyEntryCount());
    parent->InsertIndexKey(cursor, fresh.GetKeyEntryPtr(1), fresh.GetTotalLowerKeyEntryCount(),
                           fresh.GetPageNumber());
  } catch (...) {
    // The parent's insert has undone itself; each step here goes back on its own.
    if (parentAt != 0) {
      Quietly([&] {
        TPageHold parent(file, Fetch(file, cursor, parentNumber));
        parent->SetLowerKeyEntryCount(parentAt, parentCount);
      });
    }
    Quietly([&] { file.SetRootPageNumber(slot, root); });
    if (right != 0 && right_ != right) {
      Quietly([&] {
        TPageHold neighbour(file, Fetch(file, cursor, right));
        neighbour->SetLeftPageNumber(pageNumber_);
      });
    }
    Copy(before);
    taken.GiveBack();
    throw;
  }
}

void TPage::SplitIntoPage(TCursorLink& cursor, TPage& newPage) {
  if (count_ < 2) RaiseCorrupt();
  const int keep = (count_ + 1) / 2;
  const std::uint8_t type = IsLeaf() ? kPageLeaf : kPageInterior;
  SetPageType(type);
  newPage.SetPageType(type);
  MoveRange(*this, keep + 1, count_ - keep, newPage, 0);
  newPage.SetLeftPageNumber(pageNumber_);
  newPage.SetRightPageNumber(right_);
  if (right_ != 0) {
    TIndexFile& file = File();
    TPageHold right(file, Fetch(file, cursor, right_));
    right->SetLeftPageNumber(newPage.GetPageNumber());
  }
  SetRightPageNumber(newPage.GetPageNumber());
  CalculateCompressedSize();
  newPage.CalculateCompressedSize();
  if (!IsCompressedLeaf()) {
    ReleaseSpareRoom();
    return;
  }
  // Halves by count may still not fit by bytes.
  while (bytesUsed_ > kPageDataSize && count_ > 1) {
    MoveRange(*this, count_, 1, newPage, 0);
    CalculateCompressedSize();
    newPage.CalculateCompressedSize();
  }
  while (bytesUsed_ <= kPageDataSize && newPage.bytesUsed_ > kPageDataSize && newPage.count_ > 1) {
    MoveRange(newPage, 1, 1, *this, count_);
    CalculateCompressedSize();
    newPage.CalculateCompressedSize();
  }
  if (bytesUsed_ > kPageDataSize || newPage.bytesUsed_ > kPageDataSize) RaiseCorrupt();
  ReleaseSpareRoom();
}

void TPage::BalanceWithLeftPage(TPage& left) {
  const int total = left.count_ + count_;
  const int leftKeep = (total + 1) / 2;
  if (left.count_ > leftKeep) {
    MoveRange(left, leftKeep + 1, left.count_ - leftKeep, *this, 0);
  } else {
    MoveRange(*this, 1, leftKeep - left.count_, left, left.count_);
  }
  CalculateCompressedSize();
  left.CalculateCompressedSize();
}

void TPage::BalanceWithRightPage(TPage& right) {
  const int total = right.count_ + count_;
  const int keep = total / 2;
  if (count_ > keep) {
    MoveRange(*this, keep + 1, count_ - keep, right, 0);
  } else {
    MoveRange(right, 1, keep - count_, *this, count_);
  }
  CalculateCompressedSize();
  right.CalculateCompressedSize();
}

void TPage::MergeWithLeftPage(TCursorLink& cursor, TPage& left) {
  TIndexFile& file = File();
  MoveRange(*this, 1, count_, left, left.count_);
  left.CalculateCompressedSize();
  left.SetRightPageNumber(right_);
  if (right_ != 0) {
    TPageHold right(file, Fetch(file, cursor, right_));
    right->SetLeftPageNumber(left.GetPageNumber());
  }
  file.SetNextFreePage(*this);
}

void TPage::MergeWithRightPage(TCursorLink& cursor, TPage& right) {
  TIndexFile& file = File();
  MoveRange(*this, 1, count_, right, 0);
  right.CalculateCompressedSize();
  right.SetLeftPageNumber(left_);
  if (left_ != 0) {
    TPageHold left(file, Fetch(file, cursor, left_));
    left->SetRightPageNumber(right.GetPageNumber());
  }
  file.SetNextFreePage(*this);
}

void TPage::DeleteIndexKey(TCursorLink& cursor) {
  int position = cursor.GetIndexKeyCounter();
  DeleteCountedEntry(position);
  cursor.SetIndexKeyCounter(Counter(position));
  if (count_ > 0) UpdateUpperIndexKeys(cursor, GetKeyEntryPtr(position));
  if (IsCompressedLeaf()) {
    if (count_ == 0) RemoveEmptyLeaf(cursor);
  } else if (count_ < GetMaximumKeyEntries() / 2) {
    Rebalance(cursor);
  }
}

void TPage::RemoveEmptyLeaf(TCursorLink& cursor) {
  TIndexFile& file = File();
  const std::uint32_t parentNumber = cursor.GetParentPageNumber();
  if (parentNumber == 0) {
    file.SetNextFreePage(*this);
    file.SetRootPageNumber(format_.IndexNumber, 0);
    return;
  }
  if (right_ != 0) {
    TPageHold right(file, Fetch(file, cursor, right_));
    right->SetLeftPageNumber(left_);
  }
  if (left_ != 0) {
    TPageHold left(file, Fetch(file, cursor, left_));
    left->SetRightPageNumber(right_);
  }
  SetLeftPageNumber(0);
  SetRightPageNumber(0);
  file.SetNextFreePage(*this);
  TPageHold parent(file, Fetch(file, cursor, parentNumber));
  LevelScope level(cursor);
  cursor.DecCurIndexLevel();
  const int at = cursor.GetIndexKeyCounter();
  if (at < 1 || at > parent->GetKeyEntryCount() || parent->GetRecordNumber(at) != pageNumber_) RaiseCorrupt();
  parent->DeleteIndexKey(cursor);
}

void TPage::Rebalance(TCursorLink& cursor) {
  TIndexFile& file = File();
  const std::uint8_t slot = format_.IndexNumber;
  const std::uint32_t parentNumber = cursor.GetParentPageNumber();
  if (parentNumber == 0) {
    if (type_ == kPageLeafRoot && count_ == 0) {
      file.SetNextFreePage(*this);
      file.SetRootPageNumber(slot, 0);
    } else if (type_ == kPageInteriorRoot && count_ == 1) {
      TPageHold child(file, Fetch(file, cursor, GetRecordNumber(1)));
      child->SetPageType(child->IsLeaf() ? kPageLeafRoot : kPageInteriorRoot);
      child->SetLeftPageNumber(0);
      child->SetRightPageNumber(0);
      file.SetRootPageNumber(slot, child->GetPageNumber());
      file.SetNextFreePage(*this);
    }
    return;
  }
  TPageHold parent(file, Fetch(file, cursor, parentNumber));
  LevelScope level(cursor);
  cursor.DecCurIndexLevel();
  const int at = cursor.GetIndexKeyCounter();
  const int entries = parent->GetKeyEntryCount();
  if (at < 1 || at > entries || parent->GetRecordNumber(at) != pageNumber_) RaiseCorrupt();
  // A parent of one entry has no other child to share with; only a root can be that small, and it is handed
  // over as soon as it is.
  if (entries == 1) return;
  const bool withRight = at == 1;
  const std::uint32_t partnerNumber = withRight ? right_ : left_;
  if (partnerNumber == 0 || parent->GetRecordNumber(withRight ? at + 1 : at - 1) != partnerNumber) RaiseCorrupt();
  TPageHold partner(file, Fetch(file, cursor, partnerNumber));
  if (count_ + partner->GetKeyEntryCount() < GetMaximumKeyEntries()) {
    if (withRight) {
      MergeWithRightPage(cursor, *partner);
      parent->UpdateKeyEntry(partner->GetKeyEntryPtr(1), at + 1);
      parent->SetLowerKeyEntryCount(at + 1, partner->GetTotalLowerKeyEntryCount());
    } else {
      MergeWithLeftPage(cursor, *partner);
      parent->SetLowerKeyEntryCount(at - 1, partner->GetTotalLowerKeyEntryCount());
    }
    parent->DeleteIndexKey(cursor);
  } else if (withRight) {
    BalanceWithRightPage(*partner);
    parent->SetLowerKeyEntryCount(at, GetTotalLowerKeyEntryCount());
    parent->UpdateKeyEntry(partner->GetKeyEntryPtr(1), at + 1);
    parent->SetLowerKeyEntryCount(at + 1, partner->GetTotalLowerKeyEntryCount());
  } else {
    BalanceWithLeftPage(*partner);
    parent->UpdateKeyEntry(GetKeyEntryPtr(1), at);
    parent->SetLowerKeyEntryCount(at, GetTotalLowerKeyEntryCount());
    parent->SetLowerKeyEntryCount(at - 1, partner->GetTotalLowerKeyEntryCount());
  }
}

} // namespace novrix
