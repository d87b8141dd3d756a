// Implements the page layout and key entries of docs/index-file-format.md, "Pages", and the searches within one
// page.
#include "engine/storage/page.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <cstring>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/index_file.h"
#include "engine/support/key_encoding.h"
#include "engine/support/scrambler.h"

namespace novrix {

namespace {

// The fewest entries a page's decoded entries grow by.
constexpr std::size_t kGrowthEntries = 16;

// The number follows a key of arbitrary length, so it may lie at any address; copying with memcpy
// avoids an unaligned read. Entries go to and from disk as raw bytes, so this is also the byte
// order the file holds.
std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Copies the `n` bytes of a key's run and returns the end of the copy: runs of up to 32 bytes (every key part of the
// usual indexes) as two moves of a fixed width that overlap in the middle, without a call; longer ones by memcpy.
[[gnu::always_inline]] inline std::uint8_t* CopyRun(std::uint8_t* out, const std::uint8_t* from, std::size_t n) {
  // Both halves are loaded before either is stored. With n = 20 and a width of 16, the head covers
  // bytes 0..15 and the tail 4..19; together they cover the run without touching a byte outside
  // it.
  const auto pair = [&](auto width) {
    constexpr std::size_t w = decltype(width)::value;
    std::array<std::uint8_t, w> head;
    std::array<std::uint8_t, w> tail;
    std::memcpy(head.data(), from, w);
    std::memcpy(tail.data(), from + n - w, w);
    std::memcpy(out, head.data(), w);
    std::memcpy(out + n - w, tail.data(), w);
  };
  // The cases split by length so that the width never exceeds n. A run of 0 bytes, as when the
  // counts drop a key's whole core, ends in the byte loop and copies nothing.
  if (n >= 16 && n <= 32) {
    pair(std::integral_constant<std::size_t, 16>());
  } else if (n >= 8 && n < 16) {
    pair(std::integral_constant<std::size_t, 8>());
  } else if (n >= 4 && n < 8) {
    pair(std::integral_constant<std::size_t, 4>());
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
  } else {
    std::memcpy(out, from, n);
  }
  return out + n;
}

} // namespace

void TPage::RaiseCorrupt() const {
  // The table error is raised first because RaiseError does not come back; a page without an owner
  // skips it.
  if (owner_ != nullptr) owner_->RaiseTableError(NOVRIX_INDEXCORRUPT);
  RaiseError(NOVRIX_INDEXCORRUPT, "", "", "", "", "", "", "");
}

void TPage::Bind(std::uint32_t pageNumber, const TPageFormat& format) {
  // Another key size means another stride, so the old bytes cannot be read as entries any more:
  // the count stays, but every entry becomes zero. The test must come before `format_` is
  // replaced, since it compares against the old size.
  if (format.KeySize != format_.KeySize) {
    entries_.assign(static_cast<std::size_t>(count_) * (format.KeySize + 10u), 0);
    front_ = 0;
  }
  format_ = format;
  pageNumber_ = pageNumber;
  NoteChange();
}

void TPage::NoteChange() const {
  if (owner_ != nullptr) owner_->NotePageChange();
}

// Marks the page as differing from its stored form and also counts a change for the owner. Bind,
// Initialize and Read call NoteChange alone, because they change what the object holds without
// leaving anything to write.
void TPage::SetModified() {
  modified_ = true;
  NoteChange();
}

// The suffix is capped at the key size, so the core (key size minus suffix) cannot fall below 0.
// In a unique index the core is the whole key.
std::uint16_t TPage::SuffixSize() const {
  return format_.Unique ? 0 : std::min(kKeySuffixSize, format_.KeySize);
}

// This decides only what goes to disk: the in-memory entry keeps its count slot either way, so the
// stride does not depend on it.
bool TPage::StoresCounts() const { return format_.IndexNumber != kTextSlot && !format_.CountsOmitted; }

std::uint32_t TPage::GetRecordNumber(int i) const {
  // GetKeyEntryPtr accepts only 1 .. the entry count, so an empty page has to be answered before
  // it is called.
  if (count_ == 0) return 0;
  return LoadU32(GetKeyEntryPtr(i) + format_.KeySize);
}

void TPage::SetRecordNumber(int i, std::uint32_t n) {
  // Writing the same number leaves the page unmodified, which spares a needless write.
  if (GetRecordNumber(i) == n) return;
  StoreU32(GetKeyEntryPtr(i) + format_.KeySize, n);
  SetModified();
}

std::uint32_t TPage::GetLowerKeyEntryCount(int i) const {
  if (count_ == 0) return 0;
  if (IsLeaf()) return 1;
  return LoadU32(GetKeyEntryPtr(i) + format_.KeySize + 4);
}

void TPage::SetLowerKeyEntryCount(int i, std::uint32_t n) {
  if (IsLeaf() || !StoresCounts()) return;
  // The lower count lies behind the key and the 4 bytes of the child page number.
  std::uint8_t* p = GetKeyEntryPtr(i) + format_.KeySize + 4;
  if (LoadU32(p) == n) return;
  StoreU32(p, n);
  SetModified();
}

std::uint32_t TPage::GetTotalLowerKeyEntryCount() const {
  if (IsLeaf()) return static_cast<std::uint32_t>(count_);
  std::uint32_t total = 0;
  for (int i = 1; i <= count_; ++i) total += GetLowerKeyEntryCount(i);
  return total;
}

void TPage::SetNumberOfKeyEntries(int n) {
  // A negative count is taken as 0. Entries are cut or added at the end, and `bytesUsed_` is not
  // adjusted, so a compressed leaf needs CalculateCompressedSize afterwards.
  n = std::max(n, 0);
  if (n == count_) return;
  entries_.resize(front_ + static_cast<std::size_t>(n) * Stride(), 0);
  if (n > count_) std::fill(EntryAt(count_ + 1), entries_.end(), 0);
  count_ = n;
  SetModified();
}

void TPage::SetLeftPageNumber(std::uint32_t n) {
  if (left_ == n) return;
  left_ = n;
  SetModified();
}

void TPage::SetRightPageNumber(std::uint32_t n) {
  if (right_ == n) return;
  right_ = n;
  SetModified();
}

void TPage::SetPageType(std::uint8_t type) {
  // An unchanged type returns here, so setting the data type again on a data page keeps its bytes
  // instead of zeroing them.
  if (type_ == type) return;
  type_ = type;
  SetModified();
  if (type == kPageData) data_.assign(kPageDataSize, 0);
}

void TPage::SetFree(bool free) {
  if (free_ == free) return;
  free_ = free;
  SetModified();
}

// Only the key is filled in; the record number, lower count and compression counts of the new
// entry start at zero for the caller to set. `key` must not point into this page's own entries,
// because they are shifted or reallocated before it is copied.
void TPage::InsertKeyEntry(const std::uint8_t* key, int& position) {
  position = std::clamp(position, 0, count_);
  const std::size_t stride = Stride();
  // An insert before the first entry (keys that fall, in an index of their order, or rise in a descending one) opens
  // a gap before the entries, as a delete there does, for the inserts that follow it there.
  if (position == 0 && front_ < stride && count_ > 0) {
    // A page of 100 entries opens a gap of 25 entries, one of 40 a gap of 16. The insert then
    // takes the branch below that uses the gap, since 0 is less than the count.
    const std::size_t gap = std::max(static_cast<std::size_t>(count_) / 4, kGrowthEntries) * stride;
    entries_.reserve(entries_.size() + gap);
    entries_.insert(entries_.begin(), gap, 0);
    // Derived from the sizes, this keeps the rule that `entries_` is the gap plus the count times
    // the stride, including any gap that was there before.
    front_ = entries_.size() - static_cast<std::size_t>(count_) * stride;
  }
  std::vector<std::uint8_t>::iterator at;
  // With 10 entries and position 3, three entries move instead of seven, and the new one becomes
  // entry 4.
  if (front_ >= stride && position < count_ - position) {
    // Fewer entries before it than after it: those move down by one entry into the gap.
    const auto first = EntryAt(1);
    // The target lies below the source and overlaps it, so the copy must run forwards. It returns
    // the end of the moved entries, which is the slot now free.
    at = std::copy(first, EntryAt(position + 1), first - static_cast<std::ptrdiff_t>(stride));
    // The slot still holds the bytes of the last entry moved; without clearing, the new entry
    // would inherit its record number and counts.
    std::fill_n(at, stride, std::uint8_t{0});
    // This comes last because EntryAt counts from `front_`, and the copy above needs the old
    // start.
    front_ -= stride;
  } else {
    // The entries grow by a quarter, not by doubling: a page's decoded entries stay close to what they hold.
    if (entries_.size() + stride > entries_.capacity()) {
      entries_.reserve(entries_.size() + std::max(entries_.size() / 4, kGrowthEntries * stride));
    }
    // The iterator is taken after the reserve, which may have moved the storage.
    at = entries_.insert(EntryAt(position + 1), stride, 0);
  }
  std::copy(key, key + format_.KeySize, at);
  ++count_;
  ++position;
  SetModified();
}

// Replaces the key bytes alone: the record number, lower count and compression counts stay. On a
// compressed leaf the counts of this entry and the next no longer fit their keys until they are
// computed again.
void TPage::UpdateKeyEntry(const std::uint8_t* key, int i) {
  std::memcpy(GetKeyEntryPtr(i), key, format_.KeySize);
  SetModified();
}

void TPage::DeleteKeyEntry(int& position) {
  if (position < 1 || position > count_) RaiseCorrupt();
  // Removing the sole entry drops the gap as well, so an empty page has no spare bytes in front.
  if (count_ == 1) {
    ClearEntries();
  } else if (position - 1 < count_ - position) {
    // Fewer entries before it than after it: those move up by one entry and the gap grows.
    std::copy_backward(EntryAt(1), EntryAt(position), EntryAt(position + 1));
    front_ += Stride();
  } else {
    entries_.erase(EntryAt(position), EntryAt(position + 1));
  }
  --count_;
  // Deleting entry 10 of 10 leaves position 9; deleting the only entry leaves 0, which is not a
  // valid entry.
  if (position > count_) position = count_;
  SetModified();
}

// The format, page number, use count and chain links are not reset here; GetNewPageInstance clears
// the use count itself.
void TPage::Initialize() {
  ClearEntries();
  data_.clear();
  count_ = 0;
  type_ = kPageInteriorRoot;
  left_ = right_ = 0;
  bytesUsed_ = 0;
  free_ = false;
  modified_ = false;
  NoteChange();
}

// The owner, use count and chain links stay this page's own, since they describe the object's
// place and not its content.
void TPage::Copy(const TPage& other) {
  format_ = other.format_;
  pageNumber_ = other.pageNumber_;
  // Without the other's gap.
  entries_.assign(other.entries_.begin() + static_cast<std::ptrdiff_t>(other.front_), other.entries_.end());
  front_ = 0;
  data_ = other.data_;
  count_ = other.count_;
  type_ = other.type_;
  left_ = other.left_;
  right_ = other.right_;
  bytesUsed_ = other.bytesUsed_;
  free_ = other.free_;
  modified_ = other.modified_;
}

// An entry takes the key, a 4-byte number and, where stored, a 4-byte lower count. With a key size
// of 20 and 4083 data bytes that gives 4083 / 28 = 145 interior entries with counts, and 4083 / 24
// = 170 without them or on an uncompressed leaf.
int TPage::GetMaximumKeyEntries() const {
  const int size = format_.KeySize;
  if (!IsLeaf()) return static_cast<int>(kPageDataSize) / (size + (StoresCounts() ? 8 : 4));
  if (format_.Compression != kCompressNone) return 0;
  return static_cast<int>(kPageDataSize) / (size + 4);
}

bool TPage::PageDataOverflowed() const {
  if (IsCompressedLeaf()) return bytesUsed_ > kPageDataSize;
  return count_ > GetMaximumKeyEntries();
}

// The fixed part is the 4-byte record number plus one byte for each count stored. A 30-byte key
// with 12 duplicate and 5 trailing bytes under both compressions takes 30 - 5 - 12 + 6 = 19 bytes.
// It relies on the counts kept in the entry, so these must be current.
std::uint32_t TPage::StoredEntrySize(int i) const {
  const std::uint32_t size = format_.KeySize;
  const std::uint32_t d = GetDuplicateCount(i), t = GetTrailingCount(i);
  switch (format_.Compression) {
  case kCompressDuplicates: return size - d + 5;
  case kCompressTrailing: return size - t + 5;
  default: return size - t - d + 6;
  }
}

std::uint32_t TPage::CountEntry(int i) {
  const std::uint16_t size = format_.KeySize;
  // Only the core can lose trailing bytes; the suffix is stored in full unless the duplicates
  // reach into it.
  const std::uint16_t core = size - SuffixSize();
  std::uint8_t* entry = GetKeyEntryPtr(i);
  std::uint16_t d = 0, t = 0;
  // The first entry has no predecessor on the page, so its count stays 0; DecodeCompressed refuses
  // anything else.
  if ((format_.Compression & kCompressDuplicates) && i > 1)
    d = novrix::GetDuplicateCount(GetKeyEntryPtr(i - 1), entry, size);
  // When the duplicates cover the core there is nothing left to drop. The test also keeps an empty
  // core from yielding a pointer before the entry.
  if ((format_.Compression & kCompressTrailing) && d < core) {
    t = novrix::GetTrailingCount(entry + core - 1, core);
    // No byte may be dropped twice: with a core of 20, 15 duplicates and a trailing run of 8, the
    // count becomes 5. DecodeCompressed enforces the same limit.
    t = std::min<std::uint16_t>(t, core - d);
  }
  entry[size + 8] = static_cast<std::uint8_t>(d);
  entry[size + 9] = static_cast<std::uint8_t>(t);
  return StoredEntrySize(i);
}

void TPage::CalculateCompressedSize() {
  if (!IsCompressedLeaf()) {
    bytesUsed_ = 0;
    return;
  }
  std::uint32_t total = 0;
  for (int i = 1; i <= count_; ++i) total += CountEntry(i);
  // Only a changed total marks the page as modified, so recounting a page whose size stays the
  // same does not by itself cause a write.
  if (total != bytesUsed_) SetModified();
  bytesUsed_ = total;
}

void TPage::InsertCountedEntry(const std::uint8_t* key, int& position) {
  if (!IsCompressedLeaf()) {
    InsertKeyEntry(key, position);
    bytesUsed_ = 0;
    return;
  }
  // The entry that will follow the new one is counted anew against it.
  const int at = std::clamp(position, 0, count_) + 1;
  // The follower's old size has to come off before the insert, because CountEntry below overwrites
  // the counts it is computed from. `count_` is still the old one here.
  if (at <= count_) bytesUsed_ -= StoredEntrySize(at);
  InsertKeyEntry(key, position);
  bytesUsed_ += CountEntry(at);
  // `count_` has grown by one, so this holds exactly when an entry follows the new one.
  if (at < count_) bytesUsed_ += CountEntry(at + 1);
}

// Appends first and takes the entry back if the page overflows, because a compressed entry's size
// is known only once it is counted against its predecessor.
bool TPage::AppendCountedEntry(const std::uint8_t* key, std::uint32_t recordNumber) {
  const std::size_t used = entries_.size();
  entries_.resize(used + Stride());
  std::memcpy(entries_.data() + used, key, format_.KeySize);
  // The count must rise before CountEntry, whose entry access rejects positions beyond it.
  ++count_;
  const std::uint32_t stored = IsCompressedLeaf() ? CountEntry(count_) : 0;
  bytesUsed_ += stored;
  if (PageDataOverflowed()) {
    // The earlier entries were not touched, so undoing the size, the count and the length restores
    // the page, and it is not marked as modified.
    bytesUsed_ -= stored;
    --count_;
    entries_.resize(used);
    return false;
  }
  StoreU32(entries_.data() + used + format_.KeySize, recordNumber);
  SetModified();
  return true;
}

void TPage::DeleteCountedEntry(int& position) {
  if (!IsCompressedLeaf()) {
    DeleteKeyEntry(position);
    bytesUsed_ = 0;
    return;
  }
  // Checked here as well as in DeleteKeyEntry, because the sizes are read from the entry before
  // that call.
  if (position < 1 || position > count_) RaiseCorrupt();
  // The entry that moves up into the position is counted anew against its new predecessor.
  const int at = position;
  // `at` keeps the original position, since DeleteKeyEntry may lower `position`. Both old sizes
  // come off while the entries are still in place; after deleting the last entry, `at` exceeds the
  // count and nothing is counted again.
  bytesUsed_ -= StoredEntrySize(at);
  if (at < count_) bytesUsed_ -= StoredEntrySize(at + 1);
  DeleteKeyEntry(position);
  if (at <= count_) bytesUsed_ += CountEntry(at);
}

void TPage::Read(std::span<std::uint8_t, kIndexPageSize> buffer, bool free) {
  // The whole page is scrambled, header included, so this must precede the first look at the type.
  if (format_.Encrypted) {
    DecryptBuffer(buffer.data(), static_cast<std::int32_t>(kIndexPageSize), kRecordSeedLow, kRecordSeedHigh);
  }
  std::span<const std::uint8_t> page(buffer);
  const std::uint8_t type = page[0];
  const std::uint16_t stored = GetLE<std::uint16_t>(page, 1);
  // Tested before any member changes, so a page with an unknown type leaves the object as it was.
  if (type > kPageData) RaiseCorrupt();
  ClearEntries();
  data_.clear();
  count_ = 0;
  type_ = type;
  left_ = GetLE<std::uint32_t>(page, 3);
  right_ = GetLE<std::uint32_t>(page, 7);
  bytesUsed_ = 0;
  free_ = free;
  modified_ = false;
  NoteChange();
  if (type == kPageData) {
    data_.assign(page.begin() + kPageHeaderSize, page.end());
  } else if (!free) {
    // The count is set before decoding because GetKeyEntryPtr checks against it. The zero fill
    // matters too: the decoders leave untouched the bytes the file does not store.
    count_ = stored;
    entries_.assign(static_cast<std::size_t>(count_) * Stride(), 0);
    try {
      if (IsCompressedLeaf()) {
        DecodeCompressed(page.subspan(kPageHeaderSize));
        // The decoder must have consumed exactly the bytes the header names; a difference means
        // damaged counts or entries.
        if (GetLE<std::uint16_t>(page, 11) != bytesUsed_) RaiseCorrupt();
      } else {
        DecodeEntries(page.subspan(kPageHeaderSize));
      }
    } catch (...) {
      // Drops the entries decoded so far, so a failed read leaves an empty page and not one with
      // partly filled entries. The type and links already taken stay.
      ClearEntries();
      count_ = 0;
      throw;
    }
  }
}

void TPage::DecodeEntries(std::span<const std::uint8_t> data) {
  // This limit bounds the loop: so many entries of the stored size fit in the data area, and no
  // further length check is needed.
  if (count_ > GetMaximumKeyEntries()) RaiseCorrupt();
  const std::size_t size = format_.KeySize;
  const bool counts = !IsLeaf() && StoresCounts();
  // The distance between entries on disk, which is shorter than the one in memory. For a 20-byte
  // key on a leaf it is 24, so entry 3 begins at byte 48, against 60 in memory.
  const std::size_t stored = size + 4 + (counts ? 4 : 0);
  for (int i = 1; i <= count_; ++i) {
    const std::uint8_t* from = data.data() + static_cast<std::size_t>(i - 1) * stored;
    std::uint8_t* to = GetKeyEntryPtr(i);
    std::memcpy(to, from, size + 4);
    if (counts) std::memcpy(to + size + 4, from + size + 4, 4);
  }
}

void TPage::DecodeCompressed(std::span<const std::uint8_t> data) {
  const std::size_t size = format_.KeySize;
  const std::size_t suffix = SuffixSize();
  const std::size_t core = size - suffix;
  const bool duplicates = format_.Compression & kCompressDuplicates;
  const bool trailing = format_.Compression & kCompressTrailing;
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    // Compares with what remains, and `at` never passes the end, so the subtraction cannot wrap.
    if (n > data.size() - at) RaiseCorrupt();
    const std::uint8_t* p = data.data() + at;
    at += n;
    return p;
  };
  for (int i = 1; i <= count_; ++i) {
    std::size_t d = duplicates ? *take(1) : 0;
    std::size_t t = trailing ? *take(1) : 0;
    if (d > size || d > 254 || t > 254 || (i == 1 && d != 0)) RaiseCorrupt();
    // Where the duplicates reach into the record-ID suffix nothing is dropped at the end.
    if (d >= core ? t != 0 : t > core - d) RaiseCorrupt();
    std::uint8_t* key = GetKeyEntryPtr(i);
    // The prefix comes from the previous entry in its expanded form, so entries have to be decoded
    // in rising order.
    if (d > 0) std::memcpy(key, GetKeyEntryPtr(i - 1), d);
    if (d >= core) {
      std::memcpy(key + d, take(size - d), size - d);
    } else {
      // With a core of 24, 10 duplicates and 6 trailing bytes, 8 bytes are taken. The 6 dropped
      // ones keep the zeros Read filled in.
      std::memcpy(key + d, take(core - t - d), core - t - d);
      std::memcpy(key + core, take(suffix), suffix);
    }
    std::memcpy(key + size, take(4), 4);
    // The counts are kept with the entry so that Write can encode it without comparing keys again.
    key[size + 8] = static_cast<std::uint8_t>(d);
    key[size + 9] = static_cast<std::uint8_t>(t);
  }
  bytesUsed_ = static_cast<std::uint32_t>(at);
}

// The entries must fit, which PageDataOverflowed tells beforehand, as the output position is not
// checked against the buffer's end. On a compressed leaf the counts and `bytesUsed_` must be
// current as well, for they are written as they stand.
void TPage::Write(std::span<std::uint8_t, kIndexPageSize> buffer) {
  // Every byte is written: the header's, the entries', and zeros after them (the buffer may hold an older page).
  std::fill(buffer.begin(), buffer.begin() + kPageHeaderSize, std::uint8_t{0});
  std::span<std::uint8_t> page(buffer);
  // A free page is written with its type and links but a count of 0 and no content.
  const bool writesEntries = !free_ && type_ != kPageData;
  page[0] = type_;
  PutLE<std::uint16_t>(page, 1, writesEntries ? static_cast<std::uint16_t>(count_) : 0);
  PutLE<std::uint32_t>(page, 3, left_);
  PutLE<std::uint32_t>(page, 7, right_);
  std::uint8_t* out = page.data() + kPageHeaderSize;
  if (type_ == kPageData && !free_) {
    out = std::copy(data_.begin(), data_.end(), out);
  } else if (writesEntries && IsCompressedLeaf()) {
    PutLE<std::uint16_t>(page, 11, static_cast<std::uint16_t>(bytesUsed_));
    const std::size_t size = format_.KeySize;
    const std::size_t suffix = SuffixSize();
    const std::size_t core = size - suffix;
    for (int i = 1; i <= count_; ++i) {
      const std::uint8_t* key = GetKeyEntryPtr(i);
      const std::size_t d = key[size + 8], t = key[size + 9];
      // The duplicate byte goes before the trailing byte, the order in which DecodeCompressed
      // takes them.
      if (format_.Compression & kCompressDuplicates) *out++ = static_cast<std::uint8_t>(d);
      if (format_.Compression & kCompressTrailing) *out++ = static_cast<std::uint8_t>(t);
      // The record number follows the key in the entry: the key's last part and it go in one run.
      if (d >= core) {
        out = CopyRun(out, key + d, size + 4 - d);
      } else {
        out = CopyRun(out, key + d, core - t - d);
        out = CopyRun(out, key + core, size + 4 - core);
      }
    }
  } else if (writesEntries) {
    const std::size_t size = format_.KeySize;
    // In memory the key, number and lower count are adjacent, so one run of key size plus 8 or 4
    // bytes takes just the stored part.
    const std::size_t stored = size + ((!IsLeaf() && StoresCounts()) ? 8 : 4);
    for (int i = 1; i <= count_; ++i) out = CopyRun(out, GetKeyEntryPtr(i), stored);
  }
  std::fill(out, buffer.data() + kIndexPageSize, std::uint8_t{0});
  // Scrambling comes last because it covers the whole buffer, including the zeros at the end.
  if (format_.Encrypted) {
    EncryptBuffer(buffer.data(), static_cast<std::int32_t>(kIndexPageSize), kRecordSeedLow, kRecordSeedHigh);
  }
  modified_ = false;
}

int TPage::Compare(TCursorLink& cursor, int i, const std::uint8_t* key) const {
  return cursor.CompareKeys(GetKeyEntryPtr(i), key, format_.KeySize);
}

// Multiplying by the direction turns a byte comparison into index order. In a descending index
// (-1) an entry with larger bytes than the key gives a negative product, so the search goes on to
// the right.
bool TPage::HalveBytes(const std::uint8_t* key, int direction, int& lo, int& hi) const {
  const std::size_t size = format_.KeySize;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int order = CompareKeyBytes(EntryBytes(mid), key, size);
    if (order == 0) {
      lo = hi = mid;
      return true;
    }
    if (order * direction < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return false;
}

// Without a match, `hi` ends as the last entry before the key and `lo` as the one after it. For
// entries 10, 20, 30 and key 25 that is 2 and 3; a key outside the page gives `hi` 0 or `lo` one
// past the last, and callers must allow for both.
bool TPage::Halve(TCursorLink& cursor, const std::uint8_t* key, int& lo, int& hi) const {
  const int byteOrder = cursor.KeyByteOrder();
  lo = 1;
  hi = count_;
  if (byteOrder != 0) return HalveBytes(key, byteOrder, lo, hi);
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(cursor, mid, key);
    if (c == 0) {
      lo = hi = mid;
      return true;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return false;
}

bool TPage::SearchScan(TCursorLink& cursor, const std::uint8_t* key, int& position) const {
  if (count_ == 0) RaiseCorrupt();
  int lo = 0, hi = 0;
  const bool found = Halve(cursor, key, lo, hi);
  position = std::max(hi, 1);
  // An equal entry on an interior page is only a separator to descend through, so it does not
  // count as found.
  return found && IsLeaf();
}

int TPage::InsertScan(TCursorLink& cursor, const std::uint8_t* key) const {
  if (count_ == 0) RaiseCorrupt();
  int lo = 0, hi = 0;
  // For an equal key the new entry goes before the match. With entries 10, 20, 30, key 25 gives 2,
  // so InsertKeyEntry makes it entry 3.
  return Halve(cursor, key, lo, hi) ? lo - 1 : hi;
}

int TPage::OnlyEqualEnd(const std::uint8_t* key) const {
  const std::size_t size = format_.KeySize;
  for (const int end : {count_, 1}) {
    if (CompareKeyBytes(EntryBytes(end), key, size) != 0) continue;
    const int inward = end == 1 ? 2 : count_ - 1;
    // An equal neighbour means duplicates, where the binary search might settle on another of
    // them; the end is then refused. A single entry has no neighbour, so the count is tested
    // first.
    if (count_ == 1 || CompareKeyBytes(EntryBytes(inward), key, size) != 0) return end;
  }
  return 0;
}

int TPage::OuterChild(const std::uint8_t* key, int direction) const {
  const std::size_t size = format_.KeySize;
  if (CompareKeyBytes(EntryBytes(count_), key, size) * direction < 0) return count_;
  // If the second entry is already above the key, the binary search could only end at 1, whether
  // the first is below, equal or above. An equal second entry must not qualify, hence the strict
  // comparison.
  if (count_ >= 2 && CompareKeyBytes(EntryBytes(2), key, size) * direction > 0) return 1;
  return 0;
}

bool TPage::DeleteScan(TCursorLink& cursor, const std::uint8_t* key, int& position) const {
  // An empty page skips the ends, which would read entries it does not have, and reaches
  // SearchScan, which raises the error.
  const int direction = count_ > 0 ? cursor.KeyByteOrder() : 0;
  if (direction != 0) {
    if (const int end = IsLeaf() ? OnlyEqualEnd(key) : OuterChild(key, direction); end != 0) {
      position = end;
      return IsLeaf();
    }
  }
  return SearchScan(cursor, key, position);
}

bool TPage::FindScan(TCursorLink& cursor, const std::uint8_t* key, bool after, int& position,
                     std::uint32_t& count) const {
  if (count_ == 0) RaiseCorrupt();
  int lo = 0, hi = 0;
  const bool found = Halve(cursor, key, lo, hi);
  // On a leaf with `after`, the position may be one past the last entry when the key is above them
  // all.
  position = found ? lo : (IsLeaf() && after) ? lo : std::max(hi, 1);
  count += GetPageKeyCount(position);
  return found;
}

bool TPage::RangeScanFrom(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const {
  position = 1;
  bool found = false;
  if (count_ > 0) {
    int lo = 0, hi = 0;
    found = Halve(cursor, key, lo, hi);
    // A key above all 3 entries of a leaf gives position 4 and adds 3 to the count. An interior
    // page instead needs an existing child to descend into, hence the lower bound of 1.
    position = found ? lo : IsLeaf() ? lo : std::max(hi, 1);
  }
  count += GetPageKeyCount(position);
  return found;
}

bool TPage::RangeScanTo(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const {
  position = 1;
  bool found = false;
  if (count_ > 0) {
    int lo = 0, hi = 0;
    found = Halve(cursor, key, lo, hi);
    // Position 1 can mean that the first entry is the last one not above the key, or that none
    // qualifies; the position alone does not tell them apart.
    position = std::max(hi, 1);
  }
  count += GetPageKeyCount(position);
  return found;
}

bool TPage::FirstRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const {
  return RangeScanFrom(cursor, key, position, count);
}

bool TPage::BeginRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const {
  return RangeScanFrom(cursor, key, position, count);
}

bool TPage::LastRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const {
  return RangeScanTo(cursor, key, position, count);
}

bool TPage::EndRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const {
  return RangeScanTo(cursor, key, position, count);
}

void TPage::FirstScan(int& position, std::uint32_t& count) const {
  position = 1;
  count = 1;
}

void TPage::LastScan(int& position, std::uint32_t& count) const {
  // The keys added are those before the last entry or, on an interior page, those below the
  // earlier children; the last one's own are left out.
  position = std::max(count_, 1);
  count += GetPageKeyCount(position);
}

std::uint32_t TPage::GetPageKeyCount(int i) const {
  // `i` may be one past the last entry, as the range scans leave it, so the sum stops at the
  // count. With interior lower counts 50, 40 and 60, i = 3 gives 90.
  const int last = std::min(i - 1, count_);
  if (IsLeaf()) return static_cast<std::uint32_t>(std::max(last, 0));
  std::uint32_t total = 0;
  for (int j = 1; j <= last; ++j) total += GetLowerKeyEntryCount(j);
  return total;
}

bool TPage::FindRangeScan(TCursorLink& cursor, const std::uint8_t* key, const std::uint8_t* highKey, bool exact,
                          int& position, std::uint32_t& count) const {
  position = 1;
  while (position <= count_ && Compare(cursor, position, highKey) <= 0 && Compare(cursor, position, key) < 0) {
    count += GetLowerKeyEntryCount(position);
    ++position;
  }
  if (!IsLeaf()) {
    // The walk stopped at the first entry not below the key, but the key belongs under the child
    // before it. Stepping back must also take off that child's keys, which the loop had already
    // added.
    if (position > 1) {
      --position;
      count -= GetLowerKeyEntryCount(position);
    }
    return false;
  }
  if (position <= count_ && Compare(cursor, position, key) == 0) return true;
  // An inexact search without a match settles on the entry before the key, and its count is taken
  // back for the same reason.
  if (!exact && position > 1) {
    --position;
    count -= GetLowerKeyEntryCount(position);
  }
  return false;
}

int TPage::CountSequentialRecords(int maximum, std::uint8_t direction, int start, std::uint32_t& reached) const {
  if (count_ == 0 || start < 1 || start > count_) RaiseCorrupt();
  const int step = direction == 1 ? 1 : -1;
  reached = GetRecordNumber(start);
  int counted = 1;
  // The first neighbour sets whether the run rises or falls; the run keeps to it.
  std::uint32_t recordStep = 0;
  for (int i = start + step; counted < maximum && i >= 1 && i <= count_; i += step) {
    const std::uint32_t next = GetRecordNumber(i);
    // The arithmetic is unsigned, so a falling run has a step of 0xFFFFFFFF, and adding that wraps
    // around to one less. Record numbers 7, 8, 9, 11 read forwards count 3 and leave `reached` at
    // 9.
    if (recordStep == 0 && (next == reached + 1 || next == reached - 1)) recordStep = next - reached;
    // A step still at 0 means the first neighbour was not adjacent, so the count stays at 1.
    if (recordStep == 0 || next != reached + recordStep) break;
    reached = next;
    ++counted;
  }
  return counted;
}

bool TPage::FilterSetIndexedBits(TCursorLink& cursor, const std::uint8_t* highKey, int position,
                                 TRecordsBitmap& bitmap) const {
  // Entries are in order, so if the last is not above the high key none is; one comparison then
  // replaces one for each entry.
  const bool all = count_ == 0 || Compare(cursor, count_, highKey) <= 0;
  for (int i = std::max(position, 1); i <= count_; ++i) {
    if (!all && Compare(cursor, i, highKey) > 0) return false;
    bitmap.SetBit(static_cast<std::int32_t>(GetRecordNumber(i)));
  }
  return true;
}

std::unique_ptr<TPage> TPageStack::GetNewPageInstance() {
  if (idle_.empty()) return std::make_unique<TPage>(owner_);
  std::unique_ptr<TPage> page = std::move(idle_.back());
  idle_.pop_back();
  page->Initialize();
  // Initialize leaves the use count alone, so a recycled page would otherwise start with its
  // former one.
  page->ClearUseCount();
  return page;
}

void TPageStack::ReturnPageInstance(std::unique_ptr<TPage>& page) {
  // Without this test an empty pointer would take a slot in the pool and be handed out later as a
  // page.
  if (page == nullptr) return;
  if (idle_.size() < kCapacity) idle_.push_back(std::move(page));
  // After the move the pointer is already empty and this does nothing; with the pool full it is
  // what frees the page.
  page.reset();
}

} // namespace novrix
