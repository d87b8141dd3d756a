// Sets of record numbers (`TRecordsBitmap`) and the process-wide pool of free ones (`TRecordsBitmapStack`).
//
// A bitmap holds one bit per physical record of a table, numbered from 1 like record numbers: bit n is bit
// (n - 1) mod 32 of 32-bit word (n - 1) div 32, counted from the least significant bit. Filters and ranges keep
// their result sets in it, cursors walk it in physical order, and tables keep their record write locks in it.
//
// Invariants: the bit buffer is a heap buffer grown in steps of 256 bytes (2,048 records) that never shrinks while
// in use; it always holds at least the bitmap's words; and every bit beyond the bit count is 0, whatever the
// operation (growing the count therefore adds clear bits, and bits dropped by a smaller count never come back).
// Bit numbers outside 1 to the bit count are ignored.
//
// A bitmap has no lock: it belongs to one cursor, filter or table, which serialises access. The pool is shared by
// all threads and guards itself; it owns the free bitmaps it keeps (at most 64) and hands out ownership.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/support/heap_buffer.h"

namespace novrix {

class TRecordsBitmap {
public:
  TRecordsBitmap() = default;
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  // Grows the buffer to at least `newSize` bytes (rounded up to 256); 0 or less frees it and empties the set.
  void ResizeBitmap(std::int32_t newSize);
  // Sets the number of records covered; bits gained are clear, bits beyond a smaller count are dropped.
  void SetNumOfBits(std::int32_t count);

  std::int32_t NumOfBits() const { return bitCount_; }
  std::int32_t RoundedBitCount() const { return wordCount_ * 32; }
  std::int32_t WordCount() const { return wordCount_; }
  std::int32_t BufferSize() const { return bufferSize_; }

  bool IsBitSet(std::int32_t n) const;
  void SetBit(std::int32_t n);
  void ClearBit(std::int32_t n);
  // Sets bits first..last (those outside 1 to the bit count are ignored) a word at a time; returns how many of them
  // were clear before.
  std::int32_t SetRange(std::int32_t first, std::int32_t last);

  // How many bits in a row are set from bit n on, going up (`rising`) or down, counting at most `maximum`: 0 when
  // bit n is clear or outside 1 to the bit count. Read a word at a time.
  std::int32_t CountSetRun(std::int32_t n, std::int32_t maximum, bool rising) const;

  std::int32_t GetTotalBitsSet() const;
  // The number of set bits among bits 1 to n - 1.
  std::int32_t GetPreviousTotalBitsSet(std::int32_t n) const;

  // Moves `position` forward to the count-th set bit after it (a count below 1 counts as 1), adding 1 to `counter`
  // for every set bit passed. False when the set ends first; `position` is then the last set bit passed (unchanged
  // when none was) and `counter` has grown by the number passed.
  bool GetNextBitsSet(std::int32_t& position, std::int32_t count, std::int32_t& counter) const;
  // The mirror image going backwards: `counter` falls by every set bit passed.
  bool GetPreviousBitsSet(std::int32_t& position, std::int32_t count, std::int32_t& counter) const;

  // Combine word by word with another bitmap of the same table; words the other lacks count as 0.
  void AndBits(const TRecordsBitmap& other);
  void OrBits(const TRecordsBitmap& other);
  void XorBits(const TRecordsBitmap& other);
  // Inverts every bit within the bit count.
  void NotBits();
  void ClearBits();
  void SetBits();
  // Copies the other's bit count and bits.
  void Assign(const TRecordsBitmap& other);

private:
  std::uint32_t* Words() { return reinterpret_cast<std::uint32_t*>(buffer_.get()); }
  const std::uint32_t* Words() const { return reinterpret_cast<const std::uint32_t*>(buffer_.get()); }
  std::uint32_t OtherWord(const TRecordsBitmap& other, std::int32_t index) const;
  // Clears bits first..last (1-based, inclusive, within the word count).
  void ClearRange(std::int32_t first, std::int32_t last);
  // Clears the bits of the last word that lie beyond the bit count.
  void MaskTail();

  HeapBlock buffer_;
  std::int32_t bufferSize_ = 0;
  std::int32_t bitCount_ = 0;
  std::int32_t wordCount_ = 0;
};

class TRecordsBitmapStack {
public:
  static constexpr std::size_t kCapacity = 64;

  TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The most recently returned free bitmap with all bits cleared (its bit count kept), or a new empty one.
  std::unique_ptr<TRecordsBitmap> GetNewRecordsBitmapInstance();
  // Keeps the bitmap for reuse, or frees it when 64 are kept already; `bitmap` is null afterwards.
  void ReturnRecordsBitmapInstance(std::unique_ptr<TRecordsBitmap>& bitmap);
  void FreeAllRecordsBitmaps();
  std::size_t FreeCount() const;

private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TRecordsBitmap>> free_;
};

// The process-wide pool.
TRecordsBitmapStack& RecordsBitmapStack();
std::unique_ptr<TRecordsBitmap> GetNewRecordsBitmapInstance();
void ReturnRecordsBitmapInstance(std::unique_ptr<TRecordsBitmap>& bitmap);

} // namespace novrix
