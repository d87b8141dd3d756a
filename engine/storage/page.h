// One index page in memory (docs/index-file-format.md, "Pages"): its header fields, its key entries at a fixed
// size whatever the page stores on disk, the codec between the two, the searches within one page and the B-tree
// operations that change a page and its neighbours (btree.cpp); plus the pool that recycles page objects.
//
// A page belongs to the page cache of its index file (index_page_cache.h), or to a pool, or, for a page decoded on
// its own (a test, a checker), to whoever made it; a page without an index file raises its errors without table
// contexts. The B-tree operations work on the page the cursor stands on and reach other pages through the index
// file; they need an index file. One thread at a time, as for the table.
//
// In memory every entry is key size + 10 bytes: the key, a u32 record number (leaf) or child page number
// (interior), a u32 lower key count (interior), the leading-duplicate count and the trailing count; an entry deleted
// in the first half of the page leaves its room before the first entry, so that the entries after it stay put. `Read` checks
// everything it takes from the page before using it: a page that breaks the format raises 0x2305 and is never read
// past its 4096 bytes. Positions of entries are 1-based unless said otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/errors/invariant.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/index_header.h"
#include "engine/support/records_bitmap.h"

namespace novrix {

class TIndexFile;

inline constexpr std::uint8_t kPageInteriorRoot = 0;
inline constexpr std::uint8_t kPageInterior = 1;
inline constexpr std::uint8_t kPageLeaf = 2;
inline constexpr std::uint8_t kPageLeafRoot = 3;
inline constexpr std::uint8_t kPageData = 4;

// What a page takes over from its index's definition when it is bound to a page of that index.
struct TPageFormat {
  std::uint16_t KeySize = 0;
  std::uint8_t IndexNumber = 0;
  bool Descending = false;
  bool Unique = true;
  bool CountsOmitted = false;
  std::uint8_t Compression = kCompressNone;
  bool Encrypted = false;
};

class TPage {
public:
  explicit TPage(TIndexFile* owner = nullptr) : owner_(owner) {}
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // Binds the buffer to page `pageNumber` of the index that `format` describes; the entries are kept.
  void Bind(std::uint32_t pageNumber, const TPageFormat& format);
  const TPageFormat& Format() const { return format_; }
  std::uint32_t GetPageNumber() const { return pageNumber_; }

  // Entry access.
  int GetKeyEntryCount() const { return count_; }
  // Entry i of 1 .. the entry count.
  std::uint8_t* GetKeyEntryPtr(int i) { return entries_.data() + front_ + EntryOffset(i); }
  const std::uint8_t* GetKeyEntryPtr(int i) const { return entries_.data() + front_ + EntryOffset(i); }
  // The raw 4083 bytes of a data page.
  std::span<std::uint8_t> GetPageDataPtr() { return data_; }
  // 0 on an empty page.
  std::uint32_t GetRecordNumber(int i) const;
  void SetRecordNumber(int i, std::uint32_t n);
  // 1 on a leaf, 0 on an empty page.
  std::uint32_t GetLowerKeyEntryCount(int i) const;
  // Nothing on leaves, on the text index and on indexes that store no counts.
  void SetLowerKeyEntryCount(int i, std::uint32_t n);
  // The sum of the lower counts (interior) or the entry count (leaf).
  std::uint32_t GetTotalLowerKeyEntryCount() const;
  std::uint8_t GetDuplicateCount(int i) const { return GetKeyEntryPtr(i)[format_.KeySize + 8]; }
  std::uint8_t GetTrailingCount(int i) const { return GetKeyEntryPtr(i)[format_.KeySize + 9]; }
  // Resizes to n entries; new entries are zero.
  void SetNumberOfKeyEntries(int n);

  std::uint32_t GetLeftPageNumber() const { return left_; }
  void SetLeftPageNumber(std::uint32_t n);
  std::uint32_t GetRightPageNumber() const { return right_; }
  void SetRightPageNumber(std::uint32_t n);
  std::uint8_t GetPageType() const { return type_; }
  void SetPageType(std::uint8_t type);
  bool IsLeaf() const { return type_ == kPageLeaf || type_ == kPageLeafRoot; }
  bool IsRoot() const { return type_ == kPageInteriorRoot || type_ == kPageLeafRoot; }
  bool IsCompressedLeaf() const { return IsLeaf() && format_.Compression != kCompressNone; }
  std::uint32_t GetBytesUsed() const { return bytesUsed_; }
  bool IsFree() const { return free_; }
  void SetFree(bool free);

  // Inserts a copy of the key at the 0-based `position`; `position` then holds the new entry's 1-based position.
  void InsertKeyEntry(const std::uint8_t* key, int& position);
  void UpdateKeyEntry(const std::uint8_t* key, int i);
  // Removes entry `position`; a position now past the last entry becomes the entry count.
  void DeleteKeyEntry(int& position);
  // No entries, type 0, links and counts 0, not free, not modified.
  void Initialize();
  // Takes every header field, flag and entry of `other`, the modified flag included.
  void Copy(const TPage& other);

  // The entry limit of the page; 0 for a compressed leaf, which is limited by its bytes instead.
  int GetMaximumKeyEntries() const;
  bool PageDataOverflowed() const;
  // Recomputes, on a compressed leaf, every entry's duplicate and trailing counts and the bytes used.
  void CalculateCompressedSize();
  // InsertKeyEntry and DeleteKeyEntry that keep the counts and the bytes used of a compressed leaf by counting only
  // the entries whose predecessor changed: the page's counts must be as CalculateCompressedSize or Read left them.
  void InsertCountedEntry(const std::uint8_t* key, int& position);
  void DeleteCountedEntry(int& position);
  // InsertCountedEntry behind the last entry with the record number `recordNumber`, when the page still holds it
  // then; false, with the page unchanged, when it would overflow.
  bool AppendCountedEntry(const std::uint8_t* key, std::uint32_t recordNumber);

  // Decodes the page from the bytes the file holds (unscrambling them in place on encrypted tables); a page taken
  // from a free chain keeps no entries. Raises 0x2305 for a page that breaks the format.
  void Read(std::span<std::uint8_t, kIndexPageSize> buffer, bool free);
  // Encodes the page as the file holds it, every byte of the buffer written (it may hold another page); clears the
  // modified flag.
  void Write(std::span<std::uint8_t, kIndexPageSize> buffer);

  bool IsModified() const { return modified_; }
  void SetModified();
  std::uint16_t GetUseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  void ClearUseCount() { useCount_ = 0; }

  // Searches within the page, comparing over the key size through the cursor. The binary searches raise 0x2305 on
  // an empty page.
  // Leaves the last entry below the key (1 when every entry is above); true when an equal entry is on a leaf.
  bool SearchScan(TCursorLink& cursor, const std::uint8_t* key, int& position) const;
  // The 0-based insertion point: the number of entries below the key.
  int InsertScan(TCursorLink& cursor, const std::uint8_t* key) const;
  // SearchScan for a key to remove. Keys removed in key order leave from an end of their leaf (the oldest dates from
  // the end of a descending index, the freed slots of "Sys Deleted" from the front), found through the first or last
  // entry of each page above it. For a cursor that compares bytes the ends are tried before the binary search, and
  // taken only where it would leave the same position: on a leaf an end that holds the only equal entry; on an
  // interior page the last entry when it is below the key, the first when the second is above it.
  bool DeleteScan(TCursorLink& cursor, const std::uint8_t* key, int& position) const;
  // As SearchScan, except on a leaf with `after`, which leaves the first entry above the key; adds the keys before
  // the position to `count`. True when an equal entry was found.
  bool FindScan(TCursorLink& cursor, const std::uint8_t* key, bool after, int& position, std::uint32_t& count) const;
  // The range scans answer whether the entry at the position equals the key.
  // Interior: the last entry below the key; leaf: the first entry not below it. Position 1 on an empty page.
  bool FirstRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const;
  bool BeginRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const;
  // The last entry not above the key (1 when none).
  bool LastRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const;
  bool EndRangeScan(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const;
  void FirstScan(int& position, std::uint32_t& count) const;
  void LastScan(int& position, std::uint32_t& count) const;
  // The leaf keys before entry i within this page's subtree.
  std::uint32_t GetPageKeyCount(int i) const;
  // A walk from entry 1 to the first entry above `highKey` or not below `key` (see docs); true when a leaf entry
  // equals the key.
  bool FindRangeScan(TCursorLink& cursor, const std::uint8_t* key, const std::uint8_t* highKey, bool exact,
                     int& position, std::uint32_t& count) const;
  // From entry `start` on in `direction` (1 forward), how many entries (at most `maximum`) have record numbers
  // running on by one, all rising or all falling; `reached` receives the last record number counted.
  int CountSequentialRecords(int maximum, std::uint8_t direction, int start, std::uint32_t& reached) const;
  // Sets the record numbers of the entries from `position` on while they are not above `highKey`; true when the
  // page was used up.
  bool FilterSetIndexedBits(TCursorLink& cursor, const std::uint8_t* highKey, int position,
                            TRecordsBitmap& bitmap) const;

  // B-tree operations on the page the cursor stands on (btree.cpp).
  void InsertIndexKey(TCursorLink& cursor, const std::uint8_t* key, std::uint32_t lowerCount, std::uint32_t number);
  void DeleteIndexKey(TCursorLink& cursor);
  void UpdateUpperIndexKeys(TCursorLink& cursor, const std::uint8_t* key);
  void SplitIntoPage(TCursorLink& cursor, TPage& newPage);
  // Splits the overflowed page the cursor stands on and inserts the new page above it; a failure gives back every
  // page and link it changed and leaves this page as the insert left it.
  void SplitAfterInsert(TCursorLink& cursor);
  void BalanceWithLeftPage(TPage& left);
  void BalanceWithRightPage(TPage& right);
  void MergeWithLeftPage(TCursorLink& cursor, TPage& left);
  void MergeWithRightPage(TCursorLink& cursor, TPage& right);

  // Links of the index's most-recently-used chain, or of its list of pages set aside as no candidates for eviction
  // (modified or in use) while Parked (lru_chain.h).
  TPage* Next = nullptr;
  TPage* Prev = nullptr;
  bool Parked = false;

private:
  // Every change of the content, a decode and a rebinding count in the owning index file's page changes
  // (index_file.h), which tell a cursor whether its copy of a leaf still matches the cached page.
  void NoteChange() const;
  std::size_t Stride() const { return static_cast<std::size_t>(format_.KeySize) + 10; }
  std::size_t Offset(int i) const { return static_cast<std::size_t>(i - 1) * Stride(); }
  // Entry i's bytes without the bounds check of GetKeyEntryPtr: for the searches, whose i stays within 1 .. count_.
  const std::uint8_t* EntryBytes(int i) const { return entries_.data() + front_ + Offset(i); }
  // Where the entry at 1-based position i begins in `entries_` (the gap before the first entry counted); i may be
  // one past the last.
  std::vector<std::uint8_t>::iterator EntryAt(int i) {
    return entries_.begin() + static_cast<std::ptrdiff_t>(front_ + Offset(i));
  }
  // Forgets every entry: no bytes, no gap.
  void ClearEntries() noexcept {
    entries_.clear();
    front_ = 0;
  }
  // The offset of entry i (after the gap), which must lie inside the page.
  std::size_t EntryOffset(int i) const {
    NOVRIX_CHECK(i >= 1 && i <= count_);
    return Offset(i);
  }
  std::uint16_t SuffixSize() const;
  // The bytes one entry takes on disk, from its counts.
  std::uint32_t StoredEntrySize(int i) const;
  // Sets entry i's duplicate count (against entry i - 1) and trailing count on a compressed leaf; its stored size.
  std::uint32_t CountEntry(int i);
  bool StoresCounts() const;
  void DecodeEntries(std::span<const std::uint8_t> data);
  void DecodeCompressed(std::span<const std::uint8_t> data);
  [[noreturn]] void RaiseCorrupt() const;
  int Compare(TCursorLink& cursor, int i, const std::uint8_t* key) const;
  // Halve for a cursor whose KeyByteOrder is `direction` (1 or -1): the entries' bytes compared in place, without
  // calling the cursor; lo and hi come in as the bounds to search.
  bool HalveBytes(const std::uint8_t* key, int direction, int& lo, int& hi) const;
  // DeleteScan's ends, the entries' bytes compared in place (0: neither end). On a leaf: the last or the first entry
  // when it is the only one equal to the key. On an interior page of keys ordered by `direction`: the last entry
  // when it is below the key, the first when the second is above it.
  int OnlyEqualEnd(const std::uint8_t* key) const;
  int OuterChild(const std::uint8_t* key, int direction) const;
  // Binary search: the equal entry (true), or lo/hi around the key (false).
  bool Halve(TCursorLink& cursor, const std::uint8_t* key, int& lo, int& hi) const;
  bool RangeScanFrom(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const;
  bool RangeScanTo(TCursorLink& cursor, const std::uint8_t* key, int& position, std::uint32_t& count) const;
  // Copies `count` entries of `source` from entry `first` to the 0-based `position` of this page.
  void TakeEntriesFrom(const TPage& source, int first, int count, int position);
  void EraseEntries(int first, int count);
  // Gives back the room the decoded entries grew into beyond what they hold: a page that kept half its entries in a
  // split (the left one, which keys rising in order never fill again) holds no more than them.
  void ReleaseSpareRoom() {
    entries_.erase(entries_.begin(), EntryAt(1));
    front_ = 0;
    entries_.shrink_to_fit();
  }
  static void MoveRange(TPage& from, int first, int count, TPage& to, int position);
  // After a delete: merges or balances an under-full page, hands over or frees the root.
  void Rebalance(TCursorLink& cursor);
  // After a delete: unlinks and frees a compressed leaf that became empty.
  void RemoveEmptyLeaf(TCursorLink& cursor);
  TIndexFile& File() const;

  TIndexFile* owner_;
  TPageFormat format_;
  bool modified_ = false;
  std::uint16_t useCount_ = 0;
  std::uint32_t pageNumber_ = 0;
  std::uint32_t bytesUsed_ = 0;
  int count_ = 0;
  std::vector<std::uint8_t> entries_;
  // The bytes before the first entry in `entries_` that belong to no entry: an entry deleted in the first half of the
  // page moves the entries before it up into its room instead of moving those after it down, so that deleting keys
  // from the front of a page (the oldest rows of a date index) moves few bytes; an entry inserted in the first half
  // while there is a gap moves the entries before it down into it, and one inserted before the first entry opens a
  // gap of a quarter of the entries (at least 16), so that keys inserted at the front of a page (rising dates in a
  // descending index) move few bytes. entries_.size() is always front_ + count_ * Stride().
  std::size_t front_ = 0;
  std::vector<std::uint8_t> data_;
  std::uint32_t left_ = 0;
  std::uint32_t right_ = 0;
  std::uint8_t type_ = 0;
  bool free_ = false;
};

// The idle page objects of one index file: at most 4 are kept, the last returned is the first given out.
class TPageStack {
public:
  static constexpr std::size_t kCapacity = 4;

  explicit TPageStack(TIndexFile* owner) : owner_(owner) {}

  // A recycled page, initialised and unused, or a new one.
  std::unique_ptr<TPage> GetNewPageInstance();
  // Keeps the page while the pool has room, else frees it; the reference is cleared.
  void ReturnPageInstance(std::unique_ptr<TPage>& page);
  void FreeAllPages() { idle_.clear(); }
  std::size_t Count() const { return idle_.size(); }

private:
  TIndexFile* owner_;
  std::vector<std::unique_ptr<TPage>> idle_;
};

} // namespace novrix
