/*
 * Keeps sets of record numbers as bits in 32-bit words and recycles the bitmaps through a locked
 * pool. Range, count and search operations treat a word at a time, masking the first and last word
 * to the bits asked for. They lean on the bits beyond the bit count being clear, which is why
 * operations that could set such bits finish with MaskTail. A bitmap taken from the pool may still
 * have its former bit count, so a user calls SetNumOfBits before setting bits.
 */
#include "engine/support/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace novrix {
namespace {

constexpr std::int32_t kBitmapBlockSize = 256;

// Bit numbers start at 1, so bit 32 is the last of word 0 and bit 33 the first of word 1. Callers
// check for n below 1 beforehand, since MaskOf would then shift by a negative amount.
std::int32_t WordOf(std::int32_t bit) { return (bit - 1) / 32; }
std::uint32_t MaskOf(std::int32_t bit) { return 1u << ((bit - 1) % 32); }

// Mask of the bits of a word at offsets first..31 / 0..last.
std::uint32_t BitsFrom(int first) { return first >= 32 ? 0u : ~0u << first; }
// Offset 31 is handled apart because shifting a 32-bit value by 32 is undefined. BitsUpTo(3) is
// 0xF.
std::uint32_t BitsUpTo(int last) { return last >= 31 ? ~0u : (1u << (last + 1)) - 1u; }

} // namespace

void TRecordsBitmap::ResizeBitmap(std::int32_t newSize) {
  ResizeBuffer(newSize, kBitmapBlockSize, buffer_, bufferSize_);
  // With the buffer gone, both counts must be 0 so that the range checks and word loops never
  // reach a null pointer.
  if (bufferSize_ == 0) {
    bitCount_ = 0;
    wordCount_ = 0;
  }
}

void TRecordsBitmap::SetNumOfBits(std::int32_t count) {
  count = std::max(count, 0);
  if (count == bitCount_) {
    return;
  }
  if (count == 0) {
    ResizeBitmap(0);
    return;
  }
  if (count > bitCount_ && count <= wordCount_ * 32) {
    // Growing within the last word (a table's bitmaps grow a record at a time): the buffer holds it already.
    const std::int32_t oldCount = bitCount_;
    bitCount_ = count;
    ClearRange(oldCount + 1, count);
    return;
  }
  // Rounds up without adding 31 first, which could overflow for a very large count: 100 bits take
  // 3 + 1 = 4 words.
  const std::int32_t words = count / 32 + (count % 32 != 0 ? 1 : 0);
  // The buffer must hold the new words before ClearRange writes to them. When the count falls, the
  // words being dropped are still there to be cleared, because a nonzero size does not shrink the
  // buffer.
  ResizeBitmap(words * 4);
  const std::int32_t oldCount = bitCount_;
  bitCount_ = count;
  wordCount_ = std::max(wordCount_, words);
  // One call serves both directions: going from 40 to 100 bits or from 100 to 40 clears bits 41 to
  // 100.
  ClearRange(std::min(oldCount, count) + 1, std::max(oldCount, count));
  wordCount_ = words;
}

void TRecordsBitmap::ClearRange(std::int32_t first, std::int32_t last) {
  if (first > last) {
    return;
  }
  std::uint32_t* words = Words();
  const std::int32_t firstWord = WordOf(first);
  const std::int32_t lastWord = WordOf(last);
  // For bits 30 to 35, word 0 gets the mask 0xE0000000 and word 1 the mask 0x7. When both ends
  // fall in one word, both masks apply to it.
  for (std::int32_t w = firstWord; w <= lastWord; ++w) {
    std::uint32_t mask = ~0u;
    if (w == firstWord) mask &= BitsFrom((first - 1) % 32);
    if (w == lastWord) mask &= BitsUpTo((last - 1) % 32);
    words[w] &= ~mask;
  }
}

void TRecordsBitmap::MaskTail() {
  // A count that is a multiple of 32 has no tail, and must be left out: BitsUpTo(-1) is 0 and
  // would wipe the whole last word.
  if (wordCount_ > 0 && bitCount_ % 32 != 0) {
    Words()[wordCount_ - 1] &= BitsUpTo(bitCount_ % 32 - 1);
  }
}

bool TRecordsBitmap::IsBitSet(std::int32_t n) const {
  return n >= 1 && n <= bitCount_ && (Words()[WordOf(n)] & MaskOf(n)) != 0;
}

void TRecordsBitmap::SetBit(std::int32_t n) {
  if (n >= 1 && n <= bitCount_) {
    Words()[WordOf(n)] |= MaskOf(n);
  }
}

std::int32_t TRecordsBitmap::SetRange(std::int32_t first, std::int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, bitCount_);
  if (first > last) {
    return 0;
  }
  std::uint32_t* words = Words();
  const std::int32_t firstWord = WordOf(first);
  const std::int32_t lastWord = WordOf(last);
  std::int32_t gained = 0;
  for (std::int32_t w = firstWord; w <= lastWord; ++w) {
    std::uint32_t mask = ~0u;
    if (w == firstWord) mask &= BitsFrom((first - 1) % 32);
    if (w == lastWord) mask &= BitsUpTo((last - 1) % 32);
    // Has to run before the bits are set, as it counts the ones in the mask that are still clear.
    gained += std::popcount(mask & ~words[w]);
    words[w] |= mask;
  }
  return gained;
}

void TRecordsBitmap::ClearBit(std::int32_t n) {
  if (n >= 1 && n <= bitCount_) {
    Words()[WordOf(n)] &= ~MaskOf(n);
  }
}

std::int32_t TRecordsBitmap::GetTotalBitsSet() const { return GetPreviousTotalBitsSet(bitCount_ + 1); }

std::int32_t TRecordsBitmap::GetPreviousTotalBitsSet(std::int32_t n) const {
  const std::int32_t last = std::min(n - 1, bitCount_);
  if (last < 1) {
    return 0;
  }
  const std::uint32_t* words = Words();
  const std::int32_t lastWord = WordOf(last);
  std::int32_t total = 0;
  for (std::int32_t w = 0; w < lastWord; ++w) {
    total += std::popcount(words[w]);
  }
  // For n = 35 the last bit counted is 34: word 0 counts in full, and word 1 only under the mask
  // 0x3.
  return total + std::popcount(words[lastWord] & BitsUpTo((last - 1) % 32));
}

std::int32_t TRecordsBitmap::CountSetRun(std::int32_t n, std::int32_t maximum, bool rising) const {
  const std::uint32_t* words = Words();
  std::int32_t count = 0;
  // Bits beyond the count are clear, so a rising run ends at the count at the latest.
  while (count < maximum && n >= 1 && n <= bitCount_) {
    const int bit = (n - 1) % 32;
    const std::uint32_t word = words[WordOf(n)];
    // The bits from n on in the run's direction, n's own at the end the count starts from.
    const int ones = rising ? std::countr_one(word >> bit) : std::countl_one(word << (31 - bit));
    count += ones;
    n += rising ? ones : -ones;
    // The run goes on only if it reached the word's edge. Rising from bit 30 with the top three
    // bits set, ones is 3 = 32 - 29, so the count continues at bit 33.
    if (ones < (rising ? 32 - bit : bit + 1)) break;
  }
  // The last word read may have carried the count past the maximum.
  return std::min(count, maximum);
}

bool TRecordsBitmap::GetNextBitsSet(std::int32_t& position, std::int32_t count, std::int32_t& counter) const {
  const std::int32_t needed = std::max(count, 1);
  std::int32_t p = std::max(position + 1, 1);
  if (position >= bitCount_ || p > bitCount_) {
    return false;
  }
  const std::uint32_t* words = Words();
  std::int32_t found = 0;
  // Goes by whole words with no check against the bit count, so a stray bit in the tail would be
  // returned as a record.
  for (std::int32_t w = WordOf(p); w < wordCount_; ++w) {
    std::uint32_t bits = words[w];
    if (w == WordOf(p)) bits &= BitsFrom((p - 1) % 32);
    const int inWord = std::popcount(bits);
    if (found + inWord < needed) {
      if (inWord > 0) {
        position = w * 32 + 32 - std::countl_zero(bits);
      }
      found += inWord;
      counter += inWord;
      continue;
    }
    // Drops the set bits before the wanted one, so that it becomes the lowest left. With bits 2, 3
    // and 5 of word 0 set and two needed, bit 2 is dropped and the position becomes 3.
    for (int i = found + 1; i < needed; ++i) {
      bits &= bits - 1;  // drop the lowest set bit
    }
    position = w * 32 + std::countr_zero(bits) + 1;
    counter += needed - found;
    return true;
  }
  return false;
}

bool TRecordsBitmap::GetPreviousBitsSet(std::int32_t& position, std::int32_t count, std::int32_t& counter) const {
  const std::int32_t needed = std::max(count, 1);
  const std::int32_t p = std::min(position - 1, bitCount_);
  if (position <= 1 || p < 1) {
    return false;
  }
  const std::uint32_t* words = Words();
  std::int32_t found = 0;
  for (std::int32_t w = WordOf(p); w >= 0; --w) {
    std::uint32_t bits = words[w];
    if (w == WordOf(p)) bits &= BitsUpTo((p - 1) % 32);
    const int inWord = std::popcount(bits);
    if (found + inWord < needed) {
      if (inWord > 0) {
        position = w * 32 + std::countr_zero(bits) + 1;
      }
      found += inWord;
      counter -= inWord;
      continue;
    }
    for (int i = found + 1; i < needed; ++i) {
      bits &= ~(0x80000000u >> std::countl_zero(bits));  // drop the highest set bit
    }
    position = w * 32 + 32 - std::countl_zero(bits);
    counter -= needed - found;
    return true;
  }
  return false;
}

std::uint32_t TRecordsBitmap::OtherWord(const TRecordsBitmap& other, std::int32_t index) const {
  // A word the other bitmap lacks reads as 0, so AND clears it here while OR and XOR leave it
  // unchanged.
  return index < other.wordCount_ ? other.Words()[index] : 0u;
}

void TRecordsBitmap::AndBits(const TRecordsBitmap& other) {
  for (std::int32_t w = 0; w < wordCount_; ++w) Words()[w] &= OtherWord(other, w);
}

void TRecordsBitmap::OrBits(const TRecordsBitmap& other) {
  for (std::int32_t w = 0; w < wordCount_; ++w) Words()[w] |= OtherWord(other, w);
  // The other bitmap may cover more records within the last word: with 40 bits here and 50 there,
  // bits 41 to 50 would slip in. AndBits needs no such step, as it can only clear bits.
  MaskTail();
}

void TRecordsBitmap::XorBits(const TRecordsBitmap& other) {
  for (std::int32_t w = 0; w < wordCount_; ++w) Words()[w] ^= OtherWord(other, w);
  MaskTail();
}

void TRecordsBitmap::NotBits() {
  for (std::int32_t w = 0; w < wordCount_; ++w) Words()[w] = ~Words()[w];
  MaskTail();
}

void TRecordsBitmap::ClearBits() {
  if (bufferSize_ > 0) {
    std::memset(buffer_.get(), 0, static_cast<std::size_t>(bufferSize_));
  }
}

void TRecordsBitmap::SetBits() {
  if (wordCount_ > 0) {
    std::memset(buffer_.get(), 0xFF, static_cast<std::size_t>(wordCount_) * 4);
    MaskTail();
  }
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  // Assigning to itself must stop here, because ClearBits below would erase the source before the
  // copy.
  if (&other == this) {
    return;
  }
  ResizeBitmap(other.bufferSize_);
  SetNumOfBits(other.bitCount_);
  ClearBits();
  if (wordCount_ > 0) {
    std::memcpy(buffer_.get(), other.buffer_.get(), static_cast<std::size_t>(wordCount_) * 4);
  }
}

TRecordsBitmapStack::TRecordsBitmapStack() { free_.reserve(kCapacity); }

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::GetNewRecordsBitmapInstance() {
  std::unique_ptr<TRecordsBitmap> bitmap;
  {
    std::lock_guard guard(lock_);
    if (!free_.empty()) {
      bitmap = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!bitmap) {
    return std::make_unique<TRecordsBitmap>();
  }
  // Done after the lock is released: the bitmap already belongs to this caller alone, and clearing
  // a large buffer would hold up other threads.
  bitmap->ClearBits();
  return bitmap;
}

void TRecordsBitmapStack::ReturnRecordsBitmapInstance(std::unique_ptr<TRecordsBitmap>& bitmap) {
  if (!bitmap) {
    return;
  }
  // Declared outside the locked block so that a bitmap beyond the capacity is freed after the lock
  // is released.
  std::unique_ptr<TRecordsBitmap> surplus;
  {
    std::lock_guard guard(lock_);
    if (free_.size() < kCapacity) {
      free_.push_back(std::move(bitmap));
    } else {
      surplus = std::move(bitmap);
    }
  }
  bitmap.reset();
}

void TRecordsBitmapStack::FreeAllRecordsBitmaps() {
  std::vector<std::unique_ptr<TRecordsBitmap>> freed;
  {
    std::lock_guard guard(lock_);
    freed.swap(free_);
    // The swap left free_ without its reserved space; restoring it keeps later returns from
    // allocating under the lock.
    free_.reserve(kCapacity);
  }
  while (!freed.empty()) {
    freed.pop_back();
  }
}

std::size_t TRecordsBitmapStack::FreeCount() const {
  std::lock_guard guard(lock_);
  return free_.size();
}

// Never destroyed: the engine may stop from another static object's destructor at exit, whichever goes first.
TRecordsBitmapStack& RecordsBitmapStack() {
  static TRecordsBitmapStack& stack = *new TRecordsBitmapStack;
  return stack;
}

std::unique_ptr<TRecordsBitmap> GetNewRecordsBitmapInstance() {
  return RecordsBitmapStack().GetNewRecordsBitmapInstance();
}

void ReturnRecordsBitmapInstance(std::unique_ptr<TRecordsBitmap>& bitmap) {
  RecordsBitmapStack().ReturnRecordsBitmapInstance(bitmap);
}

} // namespace novrix
