// The cursor's index changes: adding the primary or a secondary index and filling it from the records (duplicates
// of a unique key deleted), deleting indexes with their pages, and rebuilding "Sys Deleted" for a table whose index
// file was created anew.
#include <algorithm>
#include <vector>

#include "engine/core/cursor_scopes.h"
#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/progress_steps.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_key.h"
#include "engine/storage/little_endian.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::uint8_t kInteriorBelow = kPageLeaf; // page types below it are interior pages

} // namespace

std::vector<std::uint8_t> TDataCursor::IndexSlots() const {
  std::vector<std::uint8_t> slots;
  TDataTable& table = OpenTable();
  if (table.HasPrimaryIndex()) slots.push_back(0);
  for (std::uint8_t slot = 1; slot <= table.IndexFile().GetIndexCount(); ++slot) slots.push_back(slot);
  return slots;
}

// --- Adding ---

void TDataCursor::CompleteIndexDefinition(TIndexDefinition& definition, bool primary) const {
  std::uint32_t size = 0;
  std::uint8_t count = 0;
  for (; count < kMaxKeyFields && definition.KeyFields[count] != 0; ++count) {
    TFieldDefinition field;
    if (!OpenTable().DataFile().GetFieldDefinitionByNumber(definition.KeyFields[count], field)) {
      RaiseError(NOVRIX_INVALIDKEY, "", "", GetProperDataDirectoryName(), tableName_, "",
                 primary ? std::string_view("Primary") : std::string_view(definition.Name), "");
    }
    size += GetIndexedSize(field) + 1u;
  }
  if (!primary && definition.Unique == 0) size += kKeySuffixSize;
  if (size > kRangeKeySize || (!primary && count == 0)) {
    RaiseError(NOVRIX_INVALIDKEY, "", "", GetProperDataDirectoryName(), tableName_, "",
               primary ? std::string_view("Primary") : std::string_view(definition.Name), "");
  }
  definition.KeySize = static_cast<std::uint16_t>(size);
  definition.KeyFieldCount = count;
}

void TDataCursor::AddPrimaryIndex(TIndexDefinition& definition, bool forServer) {
  CheckExclusive();
  CheckNotReadOnly();
  CompleteIndexDefinition(definition, true);
  if (remote_) return remote_->AddIndex(definition, true, forServer);
  {
    TChangeScope scope(*this);
    OpenTable().IndexFile().AddPrimaryIndex(definition);
    if (OpenTable().HasPrimaryIndex() && OpenTable().IndexFile().GetActualRecordCount() > 0) FillIndex(0);
  }
  SetToBegin();
}

void TDataCursor::AddSecondaryIndex(TIndexDefinition& definition, bool forServer) {
  const bool temporary = definition.Temporary != 0;
  if (!temporary) {
    CheckExclusive();
    CheckNotReadOnly();
  }
  CompleteIndexDefinition(definition, false);
  if (remote_) return remote_->AddIndex(definition, false, forServer);
  {
    TChangeScope scope(*this);
    const std::uint8_t slot = OpenTable().IndexFile().AddSecondaryIndex(definition, temporary);
    // A permanent index goes before the temporary ones, which move up a slot: the cursor stays on its index.
    const std::uint8_t active = scope.Position();
    if (active != 0 && active >= slot && active <= kMaxSecondaryIndexes) scope.SetPosition(active + 1);
    if (OpenTable().IndexFile().GetActualRecordCount() > 0) FillIndex(slot);
  }
  SetToBegin();
}

void TDataCursor::FillIndex(std::uint8_t position) {
  TProgressSteps progress(GetProgressPercent(), TPercentRounding::Truncate,
                          [this](std::uint16_t percent) { DoIndexProgress(percent); });
  const std::uint8_t saved = indexPos_;
  const std::uint32_t used = GetPhysicalRecordsUsed();
  std::vector<std::uint8_t> key(kRangeKeySize, 0);
  try {
    for (std::uint32_t n = 1; n <= used; ++n) {
      TRecord* record = nullptr;
      // A read that finds the table changed has refreshed the cursor and is made again.
      if (!GetRecord(n, false, false, 1, record) && !GetRecord(n, false, false, 1, record)) {
        RaiseIndex(NOVRIX_INDEXCORRUPT);
      }
      TRecordHold hold(*this, record);
      if (!hold->GetIsDeleted()) {
        RestoreIndexPos(position);
        GetKeyValues(hold->GetRecordBuffer(), key);
        if (CheckForKeyViolation(key.data())) {
          RemoveDuplicateRecord(*record, position);
        } else {
          AddIndexKey(key.data(), n);
        }
      }
      progress.Progress(n, used);
    }
    progress.Finish();
  } catch (...) {
    RestoreIndexPos(saved);
    throw;
  }
  RestoreIndexPos(saved);
}

void TDataCursor::RemoveDuplicateRecord(TRecord& record, std::uint8_t position) {
  const std::uint32_t n = record.GetRecordNumber();
  auto bytes = record.GetRecordBuffer();
  std::vector<std::uint8_t> key(kRangeKeySize, 0), deleted(kRangeKeySize, 0);
  for (std::uint8_t slot : IndexSlots()) {
    if (slot == position) continue;
    RestoreIndexPos(slot);
    GetKeyValues(bytes, key);
    RemoveIndexKey(key.data());
  }
  RestoreIndexPos(kDeletedSlot);
  GetDeletedKeyValues(bytes, key);
  deleted = key;
  deleted[0] = 1;
  UpdateIndexKey(key.data(), deleted.data(), n);
  OpenTable().IndexFile().DecActualRecordCount();
  // The words go first: a memo's words are read from its chain, which is freed below.
  StoredKeyValues(TWordAction::Remove, bytes);
  // Its chains are freed and its slot holds no block, as every deleted record's.
  for (std::uint16_t number = 1; number <= GetPhysicalFieldCount(); ++number) {
    const TFieldDefinition field = GetPhysicalFieldDefinition(number);
    if (field.FieldType == kFieldTypeBlob) FreeStoredChain(field, bytes);
  }
  SetNextFreeRecord(record);
  record.SetModified();
  RestoreIndexPos(position);
}

// --- Deleting ---

void TDataCursor::DeleteIndex(std::string_view name, bool compact) {
  CheckExclusive();
  CheckNotReadOnly();
  if (remote_) return remote_->DeleteIndex(name, compact);
  const String wanted = qv::Trim(name);
  for (std::uint8_t slot : IndexSlots()) {
    if (!qv::SameText(qv::Trim(GetIndexDefinition(slot).Name), wanted)) continue;
    DeleteIndexByPos(slot, compact);
    SetIndexName("");
    SetToBegin();
    return;
  }
  RaiseError(NOVRIX_INVALIDINDEXNAME, "", "", GetProperDataDirectoryName(), tableName_, "", name, "");
}

void TDataCursor::DeleteIndexByPos(std::uint8_t position, bool compact) {
  CheckExclusive();
  CheckNotReadOnly();
  if (position != kPrimarySlot && position > std::min<int>(OpenTable().IndexFile().GetIndexCount(), kMaxSecondaryIndexes)) {
    RaiseError(NOVRIX_INVALIDINDEXNAME, "", "", GetProperDataDirectoryName(), tableName_, "", "", "");
  }
  const std::uint8_t active = indexPos_;
  const std::uint8_t count = OpenTable().IndexFile().GetIndexCount();
  {
    TChangeScope scope(*this);
    if (OpenTable().IndexFile().GetRootPageNumber(position) != 0) FreeIndexPages(position);
    OpenTable().IndexFile().DeleteIndex(position, compact);
  }
  // The active index follows its definition when the later slots move down; a deleted one leaves the cursor on
  // the primary order.
  if (active == position) {
    SetIndexName("");
  } else if (compact && position != kPrimarySlot && active > position && active <= count) {
    RestoreIndexPos(static_cast<std::uint8_t>(active - 1));
  }
}

void TDataCursor::DeleteAllIndexes() {
  CheckExclusive();
  CheckNotReadOnly();
  if (remote_) return remote_->DeleteAllIndexes();
  for (int position = OpenTable().IndexFile().GetIndexCount(); position >= 0; --position) {
    DeleteIndexByPos(static_cast<std::uint8_t>(position), true);
  }
  SetIndexName("");
}

void TDataCursor::FreeIndexPages(std::uint8_t position) {
  const std::uint8_t saved = indexPos_;
  try {
    RestoreIndexPos(position);
    // The whole tree is walked before any page is freed: a damaged tree frees nothing.
    TTreeWalk walk;
    // A temporary index numbers the pages of its own file.
    const auto count = static_cast<std::int32_t>(OpenTable().IndexFile().GetNextEndingPageNumber(position) - 1);
    walk.Visited.ResizeBitmap((count + 7) / 8);
    walk.Visited.SetNumOfBits(count);
    DeleteNextIndexPage(OpenTable().IndexFile().GetRootPageNumber(position), 1, {}, walk);
    for (std::uint32_t n : walk.Pages) {
      TPage* page = nullptr;
      if (!GetPage(n, false, page)) RaiseIndex(NOVRIX_INDEXCORRUPT);
      TPageHold hold(OpenTable().IndexFile(), page);
      SetNextFreePage(*page);
    }
    // The slot keeps no root on a freed page: a refresh or a later reader would walk the free chain as a tree.
    SetRootPageNumber(0);
  } catch (...) {
    RestoreIndexPos(saved);
    throw;
  }
  RestoreIndexPos(saved);
}

void TDataCursor::DeleteNextIndexPage(std::uint32_t number, std::size_t depth, std::span<const std::uint8_t> firstKey,
                                      TTreeWalk& walk) {
  const auto n = static_cast<std::int32_t>(number);
  // A page met twice or a path deeper than an index can be is a damaged child pointer.
  if (depth > kMaxIndexLevels || n < 1 || n > walk.Visited.NumOfBits() || walk.Visited.IsBitSet(n)) {
    RaiseIndex(NOVRIX_INDEXCORRUPT);
  }
  walk.Visited.SetBit(n);
  // Each child with the key its parent's entry gives as the child's first key.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> children;
  {
    TPage* page = nullptr;
    if (!GetPage(number, false, page)) RaiseIndex(NOVRIX_INDEXCORRUPT);
    TPageHold hold(OpenTable().IndexFile(), page);
    // Every page of a tree holds entries: a page of a free chain reads with none, and a data page is no tree page.
    // Freeing either would put a page on a free chain twice or free what another part of the file still uses.
    const std::uint8_t type = page->GetPageType();
    if (page->IsFree() || page->GetKeyEntryCount() == 0 || type > kPageLeafRoot) RaiseIndex(NOVRIX_INDEXCORRUPT);
    // Only the root is a root page, and every leaf lies at one depth: a link into another index's tree meets the
    // other root, a leaf at another depth or a first key that is not the parent's.
    const bool root = type == kPageInteriorRoot || type == kPageLeafRoot;
    const bool leaf = type >= kInteriorBelow;
    const std::span<const std::uint8_t> first(page->GetKeyEntryPtr(1), KeySize());
    if (root != (depth == 1) || (!firstKey.empty() && !std::equal(first.begin(), first.end(), firstKey.begin()))) {
      RaiseIndex(NOVRIX_INDEXCORRUPT);
    }
    if (leaf) {
      if (walk.LeafDepth != 0 && walk.LeafDepth != depth) RaiseIndex(NOVRIX_INDEXCORRUPT);
      walk.LeafDepth = depth;
    } else {
      for (int entry = 1; entry <= page->GetKeyEntryCount(); ++entry) {
        const std::uint8_t* key = page->GetKeyEntryPtr(entry);
        children.emplace_back(page->GetRecordNumber(entry), std::vector<std::uint8_t>(key, key + KeySize()));
      }
    }
  }
  for (const auto& [child, key] : children) DeleteNextIndexPage(child, depth + 1, key, walk);
  walk.Pages.push_back(number);
}

// --- Rebuilding "Sys Deleted" ---

void TDataCursor::RebuildMissingIndex() {
  TDataTable& table = OpenTable();
  // Every record is keyed below, those whose keys were left for later too.
  table.UnkeyedRecordsFrom = 0;
  table.WriteLockTable();
  const std::uint8_t saved = indexPos_;
  try {
    table.IndexFile().SetNoPrimaryIndex(true);
    RestoreIndexPos(kDeletedSlot);
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    const std::uint32_t used = GetPhysicalRecordsUsed();
    for (std::uint32_t n = 1; n <= used; ++n) {
      TRecord* record = nullptr;
      if (!GetRecord(n, false, false, 1, record) && !GetRecord(n, false, false, 1, record)) {
        RaiseIndex(NOVRIX_INDEXCORRUPT);
      }
      TRecordHold hold(*this, record);
      if (!hold->GetIsDeleted()) table.IndexFile().IncActualRecordCount();
      GetDeletedKeyValues(hold->GetRecordBuffer(), key);
      AddIndexKey(key.data(), n);
    }
    table.FlushBuffers(false, false, true, false, false);
  } catch (...) {
    RestoreIndexPos(saved);
    table.WriteUnlockTable();
    throw;
  }
  RestoreIndexPos(saved);
  table.WriteUnlockTable();
  RefreshAfterChange();
}

} // namespace novrix
