// The cursor's index keys: building them from records, inserting and removing them down the B-tree while keeping
// the key counts of the path right, and the exact-key searches.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/filter.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_key.h"
#include "engine/storage/little_endian.h"
#include "engine/support/key_encoding.h"

namespace novrix {

namespace {

constexpr std::size_t kFieldValueSize = 251;

// An interior entry whose key count a descent changed.
struct TCountChange {
  std::uint32_t Page;
  int Position;
  std::uint32_t Child;
};

} // namespace

[[noreturn]] void TDataCursor::RaiseIndex(std::uint16_t code) const {
  const String database = directory_ != nullptr ? directory_->GetProperDataDirectoryName() : String();
  RaiseError(code, "", "", database, tableName_, "", activeIndexName_, "");
}

TPage* TDataCursor::FetchPage(std::uint32_t number, bool& restart) {
  TPage* page = nullptr;
  restart = !GetPage(number, false, page);
  if (!restart) ++pagesRead_;
  return restart ? nullptr : page;
}

TKeyLayout TDataCursor::KeyLayout() const {
  TKeyLayout layout;
  layout.Slot = indexPos_;
  layout.KeySize = keySize_;
  layout.LanguageID = languageID_;
  layout.SortID = sortID_;
  for (const TFieldDefinition& field : keyFields_) layout.Segments.push_back({field.FieldType, GetIndexedSize(field)});
  return layout;
}

const TKeyLayout& TDataCursor::KeptKeyLayout() {
  keptLayout_.Slot = indexPos_;
  keptLayout_.KeySize = keySize_;
  keptLayout_.LanguageID = languageID_;
  keptLayout_.SortID = sortID_;
  keptLayout_.Segments.clear();
  for (const TFieldDefinition& field : keyFields_) keptLayout_.Segments.push_back({field.FieldType, GetIndexedSize(field)});
  return keptLayout_;
}

// --- Building keys ---

void TDataCursor::GetKeyValues(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const {
  const std::size_t size = std::min<std::size_t>(keySize_, key.size());
  std::fill_n(key.begin(), size, std::uint8_t{0});
  std::size_t position = 0;
  for (std::size_t k = 0; k < keyFields_.size(); ++k) {
    const TFieldDefinition& field = keyFields_[k];
    const std::size_t indexed = GetIndexedSize(field);
    if (position + indexed + 1 > size) RaiseIndex(NOVRIX_INDEXCORRUPT);
    std::vector<std::uint8_t>& value = keyFieldValue_;
    value.assign(std::max<std::size_t>(kFieldValueSize, field.PhysicalSize + 1u), 0);
    bool isNull = false;
    InternalGetField(field, record, value, isNull);
    key[position] = isNull ? 0 : 1;
    PrepareDataForIndex(field, value, key.first(size), position, keyCaseInsensitive_,
                        keyFieldDescending_[k] && !keyDescending_, languageID_, sortID_);
    position += indexed + 1;
  }
  if (!keyUnique_ && position + 4 <= size) {
    FlipIntegerBits(static_cast<std::int32_t>(GetRecordID(record)), key.data() + position);
  }
}

namespace {

// Whether field `field` holds the same bytes (its value and its null flag) in both records.
bool SameFieldBytes(const TFieldDefinition& field, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t end = TDataCursor::KeySourceEnd(field);
  return end <= a.size() && end <= b.size() &&
         std::equal(a.begin() + field.Offset, a.begin() + static_cast<std::ptrdiff_t>(end), b.begin() + field.Offset);
}

} // namespace

std::size_t TDataCursor::KeySourceEnd(const TFieldDefinition& field) {
  return field.Offset + (field.FieldType == kFieldTypeBlob ? 4u : field.PhysicalSize) + 1u;
}

bool TDataCursor::SameKeySource(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
  return SameKeySource(keyFields_, a, b);
}

bool TDataCursor::SameKeySourceAt(std::uint8_t slot, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return SameKeySource(KeyInformation(slot).Fields, a, b);
}

bool TDataCursor::SameKeySource(std::span<const TFieldDefinition> fields, std::span<const std::uint8_t> a,
                                std::span<const std::uint8_t> b) {
  if (GetRecordID(a) != GetRecordID(b)) return false;
  return std::all_of(fields.begin(), fields.end(), [&](const TFieldDefinition& field) {
    // An auto-increment field's value is the record ID, compared above.
    return field.IsAutoInc() || SameFieldBytes(field, a, b);
  });
}

bool TDataCursor::SameVisibilitySource(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
  if (rangeActive_ && !SameKeySource(a, b)) return false;
  // A filter's value follows from the bytes of the fields it reads (a BLOB's contents live outside the record, an
  // auto-increment field's value is the record ID).
  const auto same = [&](std::uint16_t number) {
    if (number < 1 || number > fields_.size()) return false;
    const TFieldDefinition& field = fields_[number - 1u];
    return field.FieldType != kFieldTypeBlob && !field.IsAutoInc() && SameFieldBytes(field, a, b);
  };
  return std::all_of(filters_.begin(), filters_.end(), [&](const std::unique_ptr<TFilter>& filter) {
    if (!filter->Active()) return true;
    const auto& read = filter->ReadFields();
    return read.has_value() && std::all_of(read->begin(), read->end(), same);
  });
}

void TDataCursor::GetDeletedKeyValues(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const {
  GetDeletedKeyValues(GetRecordStatus(record), static_cast<std::int32_t>(GetRecordID(record)), key);
}

void TDataCursor::GetDeletedKeyValues(std::uint8_t status, std::int32_t id, std::span<std::uint8_t> key) const {
  if (key.size() < kDeletedKeySize) RaiseIndex(NOVRIX_INDEXCORRUPT);
  std::fill(key.begin(), key.end(), std::uint8_t{0});
  key[0] = status;
  FlipIntegerBits(id, key.data() + 1);
}

// --- Changing keys ---

bool TDataCursor::CheckForKeyViolation(const std::uint8_t* key) {
  if (!keyUnique_ && indexPos_ != kDeletedSlot && indexPos_ != kTextSlot) return false;
  return SearchIndexKeys(key);
}

void TDataCursor::RaiseKeyViolationError() const { RaiseIndex(NOVRIX_KEYVIOL); }

void TDataCursor::InsertFirstKey(const std::uint8_t* key, std::uint32_t recordNumber) {
  TIndexFile& file = OpenTable().IndexFile();
  TPage* page = nullptr;
  if (!GetNextFreePage(page)) RaiseIndex(NOVRIX_INDEXCORRUPT);
  TPageHold root(file, page);
  root->SetPageType(kPageLeafRoot);
  SetCurIndexLevel(1);
  ClearIndexKeyCounters();
  ClearParentPageNumbers();
  root->InsertIndexKey(*this, key, 1, recordNumber);
  SetRootPageNumber(root->GetPageNumber());
}

void TDataCursor::SetEdgeAt(std::uint8_t slot, TKeyEdge edge) {
  const std::uint64_t bit = std::uint64_t{1} << slot;
  appendSlots_ = edge == TKeyEdge::Last ? appendSlots_ | bit : appendSlots_ & ~bit;
  prependSlots_ = edge == TKeyEdge::First ? prependSlots_ | bit : prependSlots_ & ~bit;
}

bool TDataCursor::BeyondEdge(const TPage& leaf, const std::uint8_t* key, TKeyEdge edge) {
  const int count = leaf.GetKeyEntryCount();
  if (count == 0) return false;
  if (edge == TKeyEdge::Last) {
    return leaf.GetRightPageNumber() == 0 && CompareKeys(key, leaf.GetKeyEntryPtr(count), keySize_) > 0;
  }
  return edge == TKeyEdge::First && leaf.GetLeftPageNumber() == 0 &&
         CompareKeys(key, leaf.GetKeyEntryPtr(1), keySize_) < 0;
}

// Walks from the root to the leaf of `key`, adding `delta` to the key count of every interior entry passed, and
// inserts (delta +1) or removes (delta -1) the key there. When anything fails after the counts changed, they are
// given back before the error leaves, so that the counts keep matching the leaves.
//
// An insert after a run of appends walks the last entry of every interior page, which leads to the rightmost leaf,
// instead of searching each page; one after a run of inserts before the first key walks the first entries to the
// leftmost leaf. A key that sorts after (before) every key of the tree would take that same way, and only such a
// key does sort after the rightmost leaf's last key (before the leftmost leaf's first key); for any other key the
// walk gives its counts back and the full descent follows. At the leaf, the positions are those of the search.
void TDataCursor::KeyDescent(const std::uint8_t* key, int delta, std::uint32_t recordNumber, bool atEnd) {
  TIndexFile& file = OpenTable().IndexFile();
  const TKeyEdge edge = delta <= 0 ? TKeyEdge::None : atEnd ? TKeyEdge::Last : EdgeAt(indexPos_);
  // The descent stops at kMaxIndexLevels interior pages; only the first `changed` entries are ever read, so the
  // array is left unset (zeroing it took a tenth of a two-level descent).
  std::array<TCountChange, kMaxIndexLevels> changes;
  std::size_t changed = 0;
  const auto undo = [&] {
    for (const TCountChange& change : std::span(changes).first(changed)) {
      bool restart = false;
      TPage* page = FetchPage(change.Page, restart);
      if (page == nullptr) continue;
      TPageHold hold(file, page);
      if (change.Position > page->GetKeyEntryCount() || page->GetRecordNumber(change.Position) != change.Child) {
        continue;
      }
      page->SetLowerKeyEntryCount(change.Position,
                                  page->GetLowerKeyEntryCount(change.Position) - static_cast<std::uint32_t>(delta));
    }
    changed = 0;
  };
  try {
    TPage* page = nullptr;
    bool restart = false;
    if (!GetRootPage(page, restart)) {
      if (!restart) RaiseIndex(NOVRIX_INDEXCORRUPT);
      // The cursor refreshed itself before the root: the descent starts again.
      KeyDescent(key, delta, recordNumber, atEnd);
      return;
    }
    ++pagesRead_;
    SetCurIndexLevel(1);
    ClearIndexKeyCounters();
    ClearParentPageNumbers();
    std::size_t depth = 1;
    while (true) {
      TPageHold hold(file, page);
      if (page->IsLeaf()) {
        if (delta > 0) {
          const int last = page->GetKeyEntryCount();
          const bool after = last > 0 && page->GetRightPageNumber() == 0 &&
                             CompareKeys(key, page->GetKeyEntryPtr(last), keySize_) > (atEnd ? -1 : 0);
          const bool before = !after && BeyondEdge(*page, key, TKeyEdge::First);
          if ((edge == TKeyEdge::Last && !after) || (edge == TKeyEdge::First && !before)) {
            undo();
            SetEdgeAt(indexPos_, TKeyEdge::None);
            KeyDescent(key, delta, recordNumber);
            return;
          }
          SetIndexKeyCounter(static_cast<std::uint16_t>(after ? last : before ? 0 : page->InsertScan(*this, key)));
          page->InsertIndexKey(*this, key, 1, recordNumber);
          SetEdgeAt(indexPos_, after ? TKeyEdge::Last : before ? TKeyEdge::First : TKeyEdge::None);
        } else {
          int position = 0;
          if (!page->DeleteScan(*this, key, position)) RaiseIndex(NOVRIX_INDEXCORRUPT);
          SetIndexKeyCounter(static_cast<std::uint16_t>(position));
          page->DeleteIndexKey(*this);
        }
        return;
      }
      int position = 0;
      if (edge != TKeyEdge::None && page->GetKeyEntryCount() > 0) {
        position = edge == TKeyEdge::Last ? page->GetKeyEntryCount() : 1;
      } else if (delta > 0) {
        position = std::max(page->InsertScan(*this, key), 1);
      } else {
        page->DeleteScan(*this, key, position);
      }
      SetIndexKeyCounter(static_cast<std::uint16_t>(position));
      const std::uint32_t child = page->GetRecordNumber(position);
      page->SetLowerKeyEntryCount(position, page->GetLowerKeyEntryCount(position) + static_cast<std::uint32_t>(delta));
      changes[changed++] = {page->GetPageNumber(), position, child};
      // A page that points back at an ancestor would otherwise be walked for ever.
      if (++depth > kMaxIndexLevels) RaiseIndex(NOVRIX_INDEXCORRUPT);
      const std::uint32_t parent = page->GetPageNumber();
      IncCurIndexLevel();
      SetParentPageNumber(parent);
      page = FetchPage(child, restart);
      if (page == nullptr) {
        // The cursor refreshed itself: the descent starts again.
        undo();
        KeyDescent(key, delta, recordNumber);
        return;
      }
    }
  } catch (...) {
    try {
      undo();
    } catch (...) {
      // The descent's own failure is the one to report.
    }
    throw;
  }
}

void TDataCursor::AddIndexKey(const std::uint8_t* key, std::uint32_t recordNumber) {
  if (OpenTable().IndexFile().GetRootPageNumber(indexPos_) == 0) {
    InsertFirstKey(key, recordNumber);
    return;
  }
  KeyDescent(key, +1, recordNumber);
}

void TDataCursor::AppendIndexKey(const std::uint8_t* key, std::uint32_t recordNumber) {
  if (OpenTable().IndexFile().GetRootPageNumber(indexPos_) == 0) {
    InsertFirstKey(key, recordNumber);
    return;
  }
  KeyDescent(key, +1, recordNumber, true);
}

// A key that is not there fails at its leaf, where the descent gives back the counts it changed on the way.
void TDataCursor::RemoveIndexKey(const std::uint8_t* key) { KeyDescent(key, -1, 0); }

void TDataCursor::UpdateIndexKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::uint32_t recordNumber) {
  RemoveIndexKey(oldKey);
  AddIndexKey(newKey, recordNumber);
}

// --- Exact searches ---

bool TDataCursor::SearchIndexKeys(const std::uint8_t* key) { return VerifyIndexKey(key, 0); }

// With record number 0 any entry of the key counts. After inserts at an edge of the index (EdgeAt) the look-up
// first walks to that edge's leaf: a key beyond its edge key is not there; any other is searched from the root.
bool TDataCursor::VerifyIndexKey(const std::uint8_t* key, std::uint32_t recordNumber) {
  TIndexFile& file = OpenTable().IndexFile();
  TKeyEdge edge = EdgeAt(indexPos_);
  while (true) {
    TPage* page = nullptr;
    bool restart = false;
    if (!GetRootPage(page, restart)) {
      if (restart) continue;
      return false;
    }
    ++pagesRead_;
    for (std::size_t depth = 1; page != nullptr; ++depth) {
      TPageHold hold(file, page);
      if (page->GetKeyEntryCount() == 0) return false;
      if (edge != TKeyEdge::None) {
        if (page->IsLeaf()) {
          if (BeyondEdge(*page, key, edge)) return false;
          edge = TKeyEdge::None;
          break; // searched from the root
        }
        if (depth >= kMaxIndexLevels) RaiseIndex(NOVRIX_INDEXCORRUPT);
        page = FetchPage(page->GetRecordNumber(edge == TKeyEdge::Last ? page->GetKeyEntryCount() : 1), restart);
        continue;
      }
      int position = 0;
      const bool found = page->SearchScan(*this, key, position);
      if (page->IsLeaf()) return found && (recordNumber == 0 || page->GetRecordNumber(position) == recordNumber);
      if (depth >= kMaxIndexLevels) RaiseIndex(NOVRIX_INDEXCORRUPT);
      page = FetchPage(page->GetRecordNumber(position), restart);
    }
  }
}

} // namespace novrix
