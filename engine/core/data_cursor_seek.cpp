// The cursor's point read by key: the record of one key found by a descent over the cached index pages, read into
// the caller's buffer while the cursor stays where it stood.
#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/core/read_scope.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/record_cache.h"

namespace novrix {

std::uint32_t TDataCursor::KeyRecordNumber(const std::uint8_t* low, const std::uint8_t* high, bool& restart) {
  TIndexFile& file = OpenTable().IndexFile();
  TPage* page = nullptr;
  if (!GetRootPage(page, restart)) return 0;
  ++pagesRead_;
  // Every page fetched is given back once: an interior page when its child is fetched, the leaf by the walk below.
  for (std::size_t depth = 1; !page->IsLeaf(); ++depth) {
    const TPageHold hold(file, page);
    if (page->GetKeyEntryCount() == 0 || depth >= kMaxIndexLevels) RaiseIndex(NOVRIX_INDEXCORRUPT);
    int position = 1;
    page->SearchScan(*this, low, position);
    page = FetchPage(page->GetRecordNumber(position), restart);
    if (page == nullptr) return 0;
  }
  // The first key not below `low`: on the leaf the descent reached, or at the start of a leaf to its right when it
  // lies above every key there. A key the page search found equal to `low` is not compared with it again.
  for (std::uint32_t hops = 0;; ++hops) {
    const TPageHold hold(file, page);
    int position = 1;
    std::uint32_t before = 0;
    const bool equal = page->GetKeyEntryCount() > 0 && page->BeginRangeScan(*this, low, position, before);
    if (position >= 1 && position <= page->GetKeyEntryCount()) {
      const std::uint8_t* key = page->GetKeyEntryPtr(position);
      if ((!equal && CompareKeys(key, low, keySize_) < 0) || CompareKeys(key, high, keySize_) > 0) return 0;
      return page->GetRecordNumber(position);
    }
    if (hops > GetPhysicalPagesUsed()) RaiseIndex(NOVRIX_INDEXCORRUPT);
    const std::uint32_t next = page->GetRightPageNumber();
    if (next == 0) return 0;
    page = FetchPage(next, restart);
    if (page == nullptr) return 0;
  }
}

bool TDataCursor::ReadKeyRecord(const std::uint8_t* low, const std::uint8_t* high, std::span<std::uint8_t> buffer) {
  if (remote_ || GetIsPhysicalNavigation() || IndexFiltered() || rangeActive_) return SeekKeyRange(low, high, buffer);
  // Read once per outer row of a join: the bracket ends by how the read leaves.
  return TReadScope::Run(*this, [&] {
    if (!HasVisibleRecords()) return false;
    while (true) {
      bool restart = false;
      const std::uint32_t number = KeyRecordNumber(low, high, restart);
      if (restart) continue;
      if (number == 0) return false;
      TRecord* record = nullptr;
      // A record read that finds the table changed looks for the key again: the change may have moved it.
      if (!OpenTable().DataFile().GetIndexedRecord(*this, number, false, false, 1, record, false)) continue;
      const std::size_t size = std::min<std::size_t>(record->GetRecordSize(), buffer.size());
      record->CopyTo(buffer.first(size));
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(), std::uint8_t{0});
      PutRecord(record);
      CalculateExpressionFields(buffer);
      return true;
    }
  });
}

void TDataCursor::ExpectKeyProbes() {
  if (remote_ == nullptr && table_ != nullptr) OpenTable().DataFile().Cache().ExpectProbes();
}

} // namespace novrix
