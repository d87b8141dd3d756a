/*
 * Cuts from the end of a data file the records that the "Sys Deleted" index does not count. The
 * data header gives the record count and tells whether the index is encrypted; a walk over the
 * index's leaf pages gives the entry count. The index is only read, and the data file is written
 * only when that walk succeeds and finds fewer entries than records.
 */
#include "engine/storage/dropped_change.h"

#include <array>
#include <optional>
#include <span>

#include "engine/storage/data_header.h"
#include "engine/storage/index_header.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/page.h"
#include "engine/support/scrambler.h"

namespace novrix {
namespace {

using TPageBytes = std::array<std::uint8_t, kIndexPageSize>;

void ReadPage(TFileHandler& index, std::uint32_t n, bool encrypted, TPageBytes& page) {
  index.ReadAt(PageOffsetOf(n), std::as_writable_bytes(std::span(page)), false);
  if (encrypted) DecryptBuffer(page.data(), static_cast<std::int32_t>(page.size()), kRecordSeedLow, kRecordSeedHigh);
}

// The entries of "Sys Deleted": down its leftmost children to the leaf level, then the entry counts along that
// level. Nothing when a page on the way is not the tree's or the walk would visit more pages than the file holds.
std::optional<std::uint32_t> DeletedIndexEntries(TFileHandler& index, bool encrypted) {
  TIndexHeader header;
  index.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), false);
  if (encrypted) {
    DecryptBuffer(header.Bytes().data(), static_cast<std::int32_t>(kIndexHeaderSize), kRecordSeedLow, kRecordSeedHigh);
  }
  const std::uint32_t pages = header.NextEndingPage() > 0 ? header.NextEndingPage() - 1 : 0;
  const std::uint16_t keySize = header.KeySize(kDeletedSlot);
  std::uint32_t n = header.RootPage(kDeletedSlot);
  // No root page is a valid count of 0, not a failed walk: the caller then cuts every record.
  if (n == 0) return 0;
  TPageBytes page{};
  for (std::uint32_t depth = 0;; ++depth) {
    // The depth limit ends a descent through pages that point back at each other; the size test
    // keeps the child number read below inside the page.
    if (n > pages || depth > pages || kPageHeaderSize + keySize + 4u > kIndexPageSize) return std::nullopt;
    ReadPage(index, n, encrypted, page);
    if (page[0] == kPageLeaf || page[0] == kPageLeafRoot) break;
    if (page[0] != kPageInterior && page[0] != kPageInteriorRoot) return std::nullopt;
    n = GetLE<std::uint32_t>(page, kPageHeaderSize + keySize);
  }
  std::uint32_t entries = 0;
  for (std::uint32_t visited = 0; n != 0; ++visited) {
    // Each leaf is visited once in a sound chain, so reaching the page count means the links loop.
    if (n > pages || visited >= pages) return std::nullopt;
    ReadPage(index, n, encrypted, page);
    if (page[0] != kPageLeaf && page[0] != kPageLeafRoot) return std::nullopt;
    entries += GetLE<std::uint16_t>(page, 1);
    n = GetLE<std::uint32_t>(page, 7);
  }
  return entries;
}

} // namespace

std::uint32_t CutUnindexedRecords(TFileHandler& data, TFileHandler& index) {
  TDataHeader header;
  data.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), false);
  const std::uint32_t records = header.NextPhysicalRecord() > 0 ? header.NextPhysicalRecord() - 1 : 0;
  const std::optional<std::uint32_t> indexed = DeletedIndexEntries(index, header.Encrypted());
  // Only counts are compared, so the entries are taken to belong to the first records.
  if (!indexed || *indexed >= records) return 0;
  // With 10 records and 7 entries, the next record number goes from 11 to 8 and 3 is returned.
  header.SetNextPhysicalRecord(*indexed + 1);
  header.SetUpdateStamp(header.UpdateStamp() + 1);
  data.WriteAt(0, std::as_bytes(std::span(header.Bytes())));
  data.WriteAt(DataOffsetOf(header.FieldCount()) + static_cast<std::int64_t>(*indexed) * header.RecordSize(), {});
  data.Flush();
  return records - *indexed;
}

} // namespace novrix
