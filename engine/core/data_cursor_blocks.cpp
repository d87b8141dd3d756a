// The cursor's record blocks (runs of records read with their bookmarks in one call, blocks of records refreshed
// and deleted by bookmark, and single records added or updated from packed values) and the read-ahead counts that
// let the storage layer read runs of records or BLOB blocks in one file access.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/cursor_scopes.h"
#include "engine/core/data_cursor.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"

namespace novrix {

namespace {

// Per-record results written into a returned record buffer.
constexpr std::uint8_t kResultDone = 0;
// Marks a slot whose bookmark finds no record. The block delete also writes it for a slot whose
// record it has just deleted.
constexpr std::uint8_t kResultMissing = 1;
constexpr std::uint8_t kResultFailed = 2;
// A packed BLOB value: flag, u32 length, u32 offset of the data.
constexpr std::size_t kPackedBlobSize = 9;
constexpr std::uint8_t kBlobReadWrite = 2;

void Clear(std::span<std::uint8_t> slot) { std::fill(slot.begin(), slot.end(), std::uint8_t{0}); }

// Leaves a slot with the result in byte 0, the code little-endian in bytes 1 to 4 and zeros behind
// them. A slot under 5 bytes cannot hold both and is only zeroed.
void PutResult(std::span<std::uint8_t> slot, std::uint8_t result, std::uint32_t code) {
  Clear(slot);
  if (slot.size() < 5) return;
  slot[0] = result;
  PutLE(slot, 1, code);
}

} // namespace

// --- Areas ---

std::span<std::uint8_t> TDataCursor::RecordSlot(std::span<std::uint8_t> records, std::int32_t slot) const {
  // Slots count from 1: with records of 100 bytes, slot 3 covers bytes 200 to 299. Nothing is
  // checked here, so the caller must know that the slot lies inside the area.
  const std::size_t size = RecordSize();
  return records.subspan(static_cast<std::size_t>(slot - 1) * size, size);
}

std::span<std::uint8_t> TDataCursor::BookmarkSlot(std::span<std::uint8_t> bookmarks, std::int32_t slot) const {
  const std::size_t size = GetBookmarkSize();
  return bookmarks.subspan(static_cast<std::size_t>(slot - 1) * size, size);
}

// Raises NOVRIX_OUTOFRANGE unless the areas hold `count` whole slots. The sizes are multiplied in
// 64 bits, so a large count cannot wrap round to a small product and pass.
void TDataCursor::CheckBlockAreas(std::int32_t count, std::span<const std::uint8_t> records,
                                  std::span<const std::uint8_t> bookmarks, bool withBookmarks) const {
  // A negative count is taken as 0 here, because converted to unsigned it would become a huge
  // number; the test on `count` below is what refuses it.
  const auto slots = static_cast<std::uint64_t>(std::max(count, 0));
  if (count < 0 || slots * RecordSize() > records.size() ||
      (withBookmarks && slots * GetBookmarkSize() > bookmarks.size())) {
    Raise(NOVRIX_OUTOFRANGE);
  }
}

// --- Reading runs of records ---

std::uint16_t TDataCursor::LocalReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) {
  // `count` comes in as the number wanted and goes out as the number read: with 10 wanted and the
  // fifth read failing, it becomes 4 and that read's status is returned.
  for (std::int32_t slot = 1; slot <= count; ++slot) {
    const std::uint16_t status = GetNextRecord(RecordSlot(records, slot));
    if (status != 0) {
      count = slot - 1;
      return status;
    }
  }
  return 0;
}

// Reads on from the cursor's position into slots `first` to `last` and returns in `last` the last
// slot filled, so that a run cut short by a status still tells how far it came.
std::uint16_t TDataCursor::PopulateRecordBlockForward(std::int32_t first, std::int32_t& last,
                                                      std::span<std::uint8_t> bookmarks,
                                                      std::span<std::uint8_t> records) {
  // An empty run ends before the areas are checked: first 1 with last -5 gives last 0 and status
  // 0, not an error.
  if (first > last) {
    last = first - 1;
    return 0;
  }
  // Slots are counted from the start of the area and not from `first`, so the room is checked for
  // all slots up to `last`.
  CheckBlockAreas(last, records, bookmarks, true);
  for (std::int32_t slot = std::max(first, 1); slot <= last; ++slot) {
    const std::uint16_t status = GetNextRecord(RecordSlot(records, slot));
    if (status != 0) {
      // Only the slot that got no record loses its bookmark; the slots behind it keep what the
      // caller had there.
      Clear(BookmarkSlot(bookmarks, slot));
      last = slot - 1;
      return status;
    }
    // The bookmark is that of the cursor's position, so it has to be taken before the next read
    // moves on.
    const std::vector<std::uint8_t> bookmark = GetBookmark();
    std::copy(bookmark.begin(), bookmark.end(), BookmarkSlot(bookmarks, slot).begin());
  }
  return 0;
}

// Reads backwards but fills from the last slot down, so that the records lie in the cursor's
// forward order. When they run out early, the free slots are at the start of the area, and
// `fillFromStart` decides whether the filled ones move there.
std::uint16_t TDataCursor::PopulateRecordBlockBackward(std::int32_t& count, std::span<std::uint8_t> records,
                                                       bool fillFromStart, std::span<std::uint8_t> bookmarks) {
  CheckBlockAreas(count, records, bookmarks, true);
  std::uint16_t status = 0;
  std::int32_t slot = count;
  for (; slot >= 1; --slot) {
    status = GetPriorRecord(RecordSlot(records, slot));
    if (status != 0) {
      Clear(BookmarkSlot(bookmarks, slot));
      break;
    }
    const std::vector<std::uint8_t> bookmark = GetBookmark();
    std::copy(bookmark.begin(), bookmark.end(), BookmarkSlot(bookmarks, slot).begin());
  }
  // After a break `slot` is the slot that got nothing, after a full run it is 0: with a count of 5
  // and a break at slot 2, 3 were filled.
  const std::int32_t filled = count - std::max(slot, 0);
  if (fillFromStart && filled < count && filled > 0) {
    // The filled slots (the last `filled` of the area) move to its start.
    for (std::int32_t k = 1; k <= filled; ++k) {
      // The source lies behind its target, so going upwards overwrites only slots already moved:
      // with 3 of 5 filled, 3 goes to 1, 4 to 2 and 5 to 3, and slots 4 and 5 end up zeroed.
      const std::int32_t from = count - filled + k;
      std::ranges::copy(RecordSlot(records, from), RecordSlot(records, k).begin());
      std::ranges::copy(BookmarkSlot(bookmarks, from), BookmarkSlot(bookmarks, k).begin());
      Clear(RecordSlot(records, from));
      Clear(BookmarkSlot(bookmarks, from));
    }
  }
  count = filled;
  return status;
}

std::uint16_t TDataCursor::LocalReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                     std::span<std::uint8_t> bookmarks) {
  {
    TReadScope scope(*this);
    GotoFirstIndexPosition();
    // One step back from the first key, because the forward fill begins with the next record:
    // without it the block would start at the second.
    SkipIndexKeys(-1);
  }
  return ReadNextRecordBlock(count, records, bookmarks);
}

std::uint16_t TDataCursor::LocalReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                    std::span<std::uint8_t> bookmarks) {
  std::int32_t last = count;
  const std::uint16_t status = PopulateRecordBlockForward(1, last, bookmarks, records);
  // The fill began at slot 1, so the last slot filled is also the number of records read.
  count = last;
  return status;
}

std::uint16_t TDataCursor::LocalReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                     std::span<std::uint8_t> bookmarks) {
  // The records stay at the end of the area: if 3 are found for a count of 5, they lie in slots 3
  // to 5 and `count` returns 3.
  return PopulateRecordBlockBackward(count, records, false, bookmarks);
}

std::uint16_t TDataCursor::LocalReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                    std::span<std::uint8_t> bookmarks) {
  {
    TReadScope scope(*this);
    GotoLastIndexPosition();
    // One step past the last key, so that the first backward read delivers the last record. The
    // fill then moves a short block to the start of the area.
    SkipIndexKeys(+1);
  }
  return PopulateRecordBlockBackward(count, records, true, bookmarks);
}

std::uint16_t TDataCursor::LocalReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count,
                                                        std::span<std::uint8_t> records,
                                                        std::span<std::uint8_t> bookmarks) {
  {
    TReadScope scope(*this);
    const std::int32_t total = GetRecordCount();
    // Record n, counted from 1, is approached from the nearer end. Of 100 records, n = 30 is 29
    // steps after the first, and n = 80 is 20 steps before the last.
    if (n <= total / 2) {
      GotoFirstIndexPosition();
      SkipIndexKeys(n - 1);
    } else {
      GotoLastIndexPosition();
      SkipIndexKeys(n - total);
    }
    // The forward fill reads on from the record before record n.
    SkipIndexKeys(-1);
  }
  return ReadNextRecordBlock(count, records, bookmarks);
}

std::uint16_t TDataCursor::LocalReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                                        bool returnToBookmark, std::int32_t& count,
                                                        std::span<std::uint8_t> bookmarks,
                                                        std::span<std::uint8_t> records) {
  if (!SetToBookmark(bookmark, false, false)) {
    count = 0;
    return NOVRIX_EOF;
  }
  {
    TReadScope scope(*this);
    // The block starts `offset` records from the bookmarked one, and the forward fill itself takes
    // one step: offset 0 skips -1 and starts with the bookmarked record, offset 1 skips nothing
    // and starts with the one after it.
    SkipIndexKeys(offset - 1);
    eof_ = false;
  }
  const std::uint16_t status = ReadNextRecordBlock(count, records, bookmarks);
  // The status returned is that of the block read; whether the bookmark was found again is not
  // reported.
  if (returnToBookmark) SetToBookmark(bookmark, false, false);
  return status;
}

// Each slot is settled by itself: a missing record or an error is written into its slot and the
// loop goes on. The status is therefore 0 even if no record could be refreshed, and the caller has
// to look at each slot's first byte.
std::uint16_t TDataCursor::LocalRefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                                   std::span<std::uint8_t> bookmarks) {
  // Done once for the whole block and outside the try below, so a failure here ends the call
  // before a slot is touched.
  if (!Directory().GetSettings().StrictChangeDetection) Refresh();
  for (std::int32_t slot = 1; slot <= count; ++slot) {
    const std::span<std::uint8_t> record = RecordSlot(records, slot);
    try {
      if (!SetToBookmark(BookmarkSlot(bookmarks, slot), false, false)) {
        PutResult(record, kResultMissing, NOVRIX_KEYORRECDELETED);
        continue;
      }
      GetCurrentRecord(record);
      // Byte 0 of the image gives way to the result; the rest stays as read.
      record[0] = kResultDone;
      const std::vector<std::uint8_t> renewed = GetBookmark();
      std::copy(renewed.begin(), renewed.end(), BookmarkSlot(bookmarks, slot).begin());
    } catch (const ENOVRIXEngineError& error) {
      PutResult(record, kResultFailed, error.ErrorCode());
    } catch (const std::exception&) {
      // Only engine errors bring a code of their own; other standard exceptions are reported under
      // this general one.
      PutResult(record, kResultFailed, NOVRIX_OSUNKNOWN);
    }
  }
  return 0;
}

// `deleted` is only counted up, so the caller sets its starting value. As in the refresh, an error
// stays in its slot and the remaining slots are still handled.
void TDataCursor::LocalDeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                                         std::span<std::uint8_t> records) {
  for (std::int32_t slot = 1; slot <= count; ++slot) {
    const std::span<std::uint8_t> record = RecordSlot(records, slot);
    try {
      if (SetToBookmark(BookmarkSlot(bookmarks, slot), false, false)) {
        // DeleteRecord compares this image with the stored record unless the table is exclusive or
        // the cursor already holds the record's lock. The slot must therefore still hold the
        // record as read; a difference ends as kResultFailed with NOVRIX_KEYORRECDELETED.
        DeleteRecord(record, true);
        {
          TReadScope scope(*this);
          SkipIndexKeys(-1);
        }
        ++deleted;
      }
      // Deleted or not found: the slot's record is gone either way.
      PutResult(record, kResultMissing, NOVRIX_KEYORRECDELETED);
    } catch (const ENOVRIXEngineError& error) {
      PutResult(record, kResultFailed, error.ErrorCode());
    } catch (const std::exception&) {
      PutResult(record, kResultFailed, NOVRIX_OSUNKNOWN);
    }
  }
}

// --- Records written from packed values ---

std::vector<TDataCursor::TPackedValue> TDataCursor::LocatePackedValues(std::span<const std::uint8_t> packed) const {
  // The fields follow one another by number, a flag and the value's bytes each. A 4-byte field
  // followed by a BLOB takes bytes 0 to 4 and 5 to 13, the BLOB's length at 6 and its offset at
  // 10. That offset counts from the start of `packed`. The values returned are views into
  // `packed`, which must outlive them.
  std::vector<TPackedValue> values;
  std::size_t at = 0;
  for (std::uint16_t number = 1; number <= FieldCount(); ++number) {
    const TFieldDefinition& field = FieldDefinition(number);
    const bool blob = field.FieldType == kFieldTypeBlob;
    const std::size_t width = blob ? kPackedBlobSize : 1u + field.PhysicalSize;
    // Each width was checked before `at` moved over it, so `at` cannot pass the size and the
    // subtraction cannot wrap.
    if (width > packed.size() - at) Raise(NOVRIX_OUTOFRANGE);
    TPackedValue value{number, packed[at] != 0, packed.subspan(at + 1, width - 1)};
    if (blob && value.Present) {
      const auto length = GetLE<std::uint32_t>(packed, at + 1);
      const auto offset = GetLE<std::uint32_t>(packed, at + 5);
      // Compared without adding the two, so that a length or offset near 2^32 cannot wrap round.
      if (offset > packed.size() || length > packed.size() - offset) Raise(NOVRIX_OUTOFRANGE);
      // Only a present BLOB gets its data here; for an absent one Bytes still covers the raw
      // length and offset, so Present has to be asked first.
      value.Bytes = packed.subspan(offset, length);
    }
    values.push_back(value);
    at += width;
  }
  return values;
}

void TDataCursor::PutPackedValues(std::span<const std::uint8_t> packed, std::span<std::uint8_t> record) {
  const auto check = [this](std::uint16_t status) {
    if (status != 0) Raise(status);
  };
  // Every value is located before the first is put, so packed data that does not fit its bounds is
  // refused with the record untouched.
  for (const TPackedValue& value : LocatePackedValues(packed)) {
    const TFieldDefinition& field = FieldDefinition(value.Field);
    // A computed field still takes its place in the packed layout, so it is skipped here and not
    // while locating.
    if (field.Computed) continue;
    if (field.FieldType != kFieldTypeBlob) {
      PutField(value.Field, record, value.Present ? value.Bytes : std::span<const std::uint8_t>(), false, false);
      continue;
    }
    // Through an open value, so that a chain the record held is freed when the record is written.
    std::int32_t size = 0;
    check(OpenBlob(value.Field, record, kBlobReadWrite, false, true, size));
    // Emptied first, so that a shorter new value keeps no tail of a longer old one; an absent or
    // empty value is finished with this step.
    check(TruncateBlob(value.Field, record, 0, false));
    if (value.Present && !value.Bytes.empty()) {
      check(PutBlob(value.Field, record, 0, static_cast<std::int64_t>(value.Bytes.size()), value.Bytes, false));
    }
  }
}

// Runs `body` and turns its outcome into the record's result: errors of the body are not passed on
// but written into the buffer. On success the buffer keeps its image apart from byte 0; on failure
// the whole image is replaced.
template <class Body>
void TDataCursor::WriteBlockRecord(std::span<std::uint8_t> record, Body body) {
  std::uint8_t result = kResultDone;
  std::uint32_t code = 0;
  try {
    body();
  } catch (const ENOVRIXEngineError& error) {
    result = kResultFailed;
    code = error.ErrorCode();
  } catch (const std::exception&) {
    result = kResultFailed;
    code = NOVRIX_OSUNKNOWN;
  }
  try {
    // The handles are still in the record: its open values are dropped before the result overwrites it.
    CancelAllBlobs(record);
    // A failed write may have left the cursor's edit open; CancelRecord ends it and releases its
    // record lock.
    if (result != kResultDone) CancelRecord();
  } catch (const ENOVRIXEngineError& error) {
    // An error of the clean-up counts only if the body succeeded; otherwise the first failure
    // stays the one reported.
    if (result == kResultDone) {
      result = kResultFailed;
      code = error.ErrorCode();
    }
  }
  if (result == kResultDone) {
    record[0] = kResultDone;
  } else {
    PutResult(record, result, code);
  }
}

void TDataCursor::LocalAddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                      std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  // A fresh image: a stale reference in the caller's buffer must not lead to another record's chain.
  ClearRecord(record);
  WriteBlockRecord(record, [&] {
    PutPackedValues(packed, record);
    AppendRecord(record, true);
    // AppendRecord writes BLOB values and their block references through a copy of the buffer, so
    // the record is read back to give the caller the image as stored.
    GetCurrentRecord(record);
    const std::vector<std::uint8_t> renewed = GetBookmark();
    std::copy(renewed.begin(), renewed.end(), bookmark.begin());
    // Set as the last step: an add that fails earlier leaves the caller's `count` as it was.
    count = 1;
  });
}

void TDataCursor::LocalUpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                         std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  const std::span<std::uint8_t> mark = bookmark.first(GetBookmarkSize());
  // Kept outside the body, because leaving it early looks like success to WriteBlockRecord.
  bool found = false;
  WriteBlockRecord(record, [&] {
    found = SetToBookmark(mark, false, false);
    if (!found) return;
    const std::uint16_t status = GetCurrentRecord(record, true);
    if (status != 0) Raise(status);
    // The values go over the stored image just read, so that computed fields, which are skipped,
    // keep their stored bytes.
    PutPackedValues(packed, record);
    ModifyRecord(record, true, true);
    GetCurrentRecord(record);
    const std::vector<std::uint8_t> renewed = GetBookmark();
    std::copy(renewed.begin(), renewed.end(), mark.begin());
    count = 1;
  });
  // Tells a record not found from a search that raised an error: in both cases `found` is false,
  // but after an error byte 0 already holds kResultFailed and its code must stay.
  if (!found && record[0] == kResultDone) PutResult(record, kResultMissing, NOVRIX_KEYORRECDELETED);
}

// --- Read-ahead counts ---

TCursorLink::TReadAheadRun TDataCursor::GetReadAheadRun(std::int32_t maximum, std::uint8_t direction) {
  if (maximum <= 1 || table_ == nullptr) return {};
  // In physical navigation records follow by number, so direction 1 means rising numbers.
  if (GetIsPhysicalNavigation()) return {CountSequentialRawRecords(maximum, direction), direction == 1};
  if (currentPage_ == nullptr || keyPosition_ < 1 || keyPosition_ > currentPage_->GetKeyEntryCount()) return {};
  // Receives the record number the run ends at. Compared with the current entry's number it shows
  // whether the numbers rise or fall along the index, which the direction of travel alone does not
  // tell.
  std::uint32_t reached = 0;
  std::int64_t run = currentPage_->CountSequentialRecords(maximum, direction, keyPosition_, reached);
  const bool rising = reached >= currentPage_->GetRecordNumber(keyPosition_);
  // Record numbers of a leaf are not trusted to lie in the file: the run never reaches past its last record, nor
  // below the first.
  run = std::min<std::int64_t>(run, rising ? std::int64_t{GetPhysicalRecordsUsed()} - physicalRecordNumber_ + 1
                                           : std::int64_t{physicalRecordNumber_});
  // With 100 records used, a rising run from 98 is cut to 3 and a falling run from 3 to 3. A
  // number past the end, such as 105, gives -4 and is raised to 1, the current record alone.
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(run, 1, maximum)), rising};
}

std::int32_t TDataCursor::CountSequentialRawRecords(std::int32_t maximum, std::uint8_t direction) {
  const TRecordsBitmap& bitmap = RecordBitmap();
  const std::int64_t n = physicalRecordNumber_;
  // Compared in 64 bits before the number is narrowed below. A record past the end of the bitmap
  // counts as a run of one.
  if (n > bitmap.NumOfBits()) return 1;
  return std::max(bitmap.CountSetRun(static_cast<std::int32_t>(n), maximum, direction == 1), 1);
}

std::int32_t TDataCursor::GetNumReadAheadBlocks(std::int32_t bytes) {
  if (bytes <= 0) return 0;
  // At least 1, because it is the divisor below.
  const std::int32_t data = std::max<std::int32_t>(GetBlobBlockBufferSize(), 1);
  // Rounds up, so that a partly filled last block counts: 2500 bytes in blocks of 1000 give 3499 /
  // 1000 = 3. The sum is made in 64 bits, since a byte count near the 32-bit limit would overflow.
  return static_cast<std::int32_t>((static_cast<std::int64_t>(bytes) + data - 1) / data);
}

} // namespace novrix
