/*
 * Checks a bitmap of record numbers, its searches and word-wise operations, and the pool that
 * recycles such bitmaps. Bits are numbered from 1, and the storage is rounded up beyond the bit
 * count, so much of the testing concerns bits past the count that a later growth could expose.
 * Searches, ranges and runs are compared on random bitmaps with answers found one bit at a time.
 * The pool tests cover its capacity, reuse and sharing between threads.
 */
#include "engine/support/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace novrix {
namespace {

// The size must be set before the bits, since bit numbers beyond the current count are ignored.
std::unique_ptr<TRecordsBitmap> BitmapWith(std::int32_t count, std::initializer_list<std::int32_t> bits) {
  auto bitmap = std::make_unique<TRecordsBitmap>();
  bitmap->SetNumOfBits(count);
  for (std::int32_t n : bits) bitmap->SetBit(n);
  return bitmap;
}

TEST(RecordsBitmap, SizingRoundsToWordsAndBuffersTo256Bytes) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.NumOfBits(), 0);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 0);
  std::int32_t position = 0, counter = 5;
  // A search in an empty bitmap fails and leaves both position and counter as they were.
  EXPECT_FALSE(bitmap.GetNextBitsSet(position, 1, counter));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(counter, 5);

  // 40 bits need two 32-bit words, so the rounded count is 64; the 8 bytes these take are rounded
  // up to a 256-byte buffer.
  bitmap.SetNumOfBits(40);
  EXPECT_EQ(bitmap.RoundedBitCount(), 64);
  EXPECT_EQ(bitmap.WordCount(), 2);
  EXPECT_EQ(bitmap.BufferSize(), 256);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 0);
  bitmap.SetBits();
  // The total must be 40 and not 64: the spare bits of the last word do not count.
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 40);
  EXPECT_FALSE(bitmap.IsBitSet(41));
  bitmap.ClearBits();
  bitmap.NotBits();
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 40);
  EXPECT_TRUE(bitmap.IsBitSet(40));

  // 2048 bits fill 256 bytes exactly; one more needs a 65th word, 260 bytes in all, and so the
  // next step of 512.
  bitmap.SetNumOfBits(2049);
  EXPECT_EQ(bitmap.BufferSize(), 512);
  bitmap.SetNumOfBits(0);
  EXPECT_EQ(bitmap.BufferSize(), 0);
  EXPECT_EQ(bitmap.WordCount(), 0);
}

// Bits set before a shrink must not reappear when the count grows again, nor may whole-word operations leave
// bits beyond the count that a later growth would expose.
TEST(RecordsBitmap, GrowingAddsOnlyClearBits) {
  auto bitmap = BitmapWith(100, {});
  bitmap->SetBits();
  bitmap->SetNumOfBits(50);
  bitmap->SetNumOfBits(100);
  EXPECT_EQ(bitmap->GetTotalBitsSet(), 50);
  EXPECT_FALSE(bitmap->IsBitSet(51));

  auto other = BitmapWith(200, {});
  other->SetBits();
  // NotBits leaves 9 of the 10 bits set, and OR with the larger full bitmap adds the tenth. Words
  // shared with the larger operand carry set bits past 10, which must not show after the growth to
  // 200.
  auto inverted = BitmapWith(10, {3});
  inverted->NotBits();
  inverted->OrBits(*other);
  inverted->XorBits(*BitmapWith(10, {}));
  inverted->SetNumOfBits(200);
  EXPECT_EQ(inverted->GetTotalBitsSet(), 10);
  EXPECT_FALSE(inverted->IsBitSet(11));
}

// Growing a bit at a time, within the last word and across words, adds clear bits only, whatever the word
// operations left beyond the count before, and keeps the word count and the buffer in step with the bit count.
TEST(RecordsBitmap, GrowingBitByBitAddsOnlyClearBits) {
  enum class Dirty { Set, Not, Or };
  // The starting sizes lie just before, on and just after word boundaries, and 70 steps of growth
  // cross at least two of them.
  for (const std::int32_t start : {1, 31, 32, 33, 63}) {
    for (const Dirty dirty : {Dirty::Set, Dirty::Not, Dirty::Or}) {
      auto bitmap = BitmapWith(start, {});
      if (dirty == Dirty::Set) bitmap->SetBits();
      if (dirty == Dirty::Not) bitmap->NotBits();
      // The operand is longer than the target and holds bits on both sides of its count, so OR can
      // bring in bits that do not belong to the target.
      if (dirty == Dirty::Or) bitmap->OrBits(*BitmapWith(start + 64, {start, start + 1, start + 31}));
      const std::int32_t set = bitmap->GetTotalBitsSet();
      for (std::int32_t count = start + 1; count <= start + 70; ++count) {
        bitmap->SetNumOfBits(count);
        ASSERT_EQ(bitmap->NumOfBits(), count) << start;
        ASSERT_FALSE(bitmap->IsBitSet(count)) << start << " " << count;
        ASSERT_EQ(bitmap->GetTotalBitsSet(), set) << start << " " << count;
        // Rounds up to whole words: 32 bits give 1 word and 33 give 2.
        ASSERT_EQ(bitmap->WordCount(), (count + 31) / 32) << count;
        ASSERT_GE(bitmap->BufferSize(), bitmap->WordCount() * 4) << count;
      }
    }
  }
}

TEST(RecordsBitmap, BitNumbersOutsideTheSetAreIgnored) {
  // Of these numbers 1 and 10 lie within the ten bits; 0, -3 and 11 must be dropped without
  // touching neighbouring memory or bits.
  auto bitmap = BitmapWith(10, {0, -3, 11, 1, 10});
  EXPECT_EQ(bitmap->GetTotalBitsSet(), 2);
  EXPECT_FALSE(bitmap->IsBitSet(0));
  EXPECT_FALSE(bitmap->IsBitSet(-1));
  EXPECT_FALSE(bitmap->IsBitSet(11));
  bitmap->ClearBit(0);
  bitmap->ClearBit(99);
  EXPECT_EQ(bitmap->GetTotalBitsSet(), 2);
}

TEST(RecordsBitmap, SearchesMoveOverSetBitsAndCountThem) {
  auto sparse = BitmapWith(10, {3, 7});
  std::int32_t position = 0, counter = 0;
  EXPECT_TRUE(sparse->GetNextBitsSet(position, 2, counter));
  EXPECT_EQ(position, 7);
  EXPECT_EQ(counter, 2);
  // The search starts after the current position, so from bit 7 there is nothing left and position
  // and counter stay unchanged.
  EXPECT_FALSE(sparse->GetNextBitsSet(position, 1, counter));
  EXPECT_EQ(position, 7);
  EXPECT_EQ(counter, 2);
  // Going backwards lowers the counter, so it keeps giving the ordinal of the current bit: 2 at
  // bit 7, 1 at bit 3.
  EXPECT_TRUE(sparse->GetPreviousBitsSet(position, 1, counter));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(sparse->GetPreviousTotalBitsSet(7), 1);

  auto full = BitmapWith(100, {});
  full->SetBits();
  position = 0, counter = 0;
  EXPECT_TRUE(full->GetNextBitsSet(position, 70, counter));
  EXPECT_EQ(position, 70);
  EXPECT_EQ(counter, 70);
  position = 64, counter = 0;
  // A search that runs out still reports how far it came: bits 65 to 100 are 36 set bits, so it
  // fails at position 100 with the counter at 36.
  EXPECT_FALSE(full->GetNextBitsSet(position, 100, counter));
  EXPECT_EQ(position, 100);
  EXPECT_EQ(counter, 36);
}

// Reference answers by walking the bits one at a time.
struct Reference {
  std::vector<bool> bits;  // index 0 unused
  bool Next(std::int32_t& position, std::int32_t count, std::int32_t& counter) const {
    std::int32_t found = 0;
    for (std::int32_t n = std::max(position + 1, 1); n < static_cast<std::int32_t>(bits.size()); ++n) {
      if (!bits[static_cast<std::size_t>(n)]) continue;
      // Position and counter move with each set bit found, not just on success, which is the
      // partial progress that a failed search must also report.
      position = n, ++counter;
      // A count below 1 is treated as 1.
      if (++found >= std::max(count, 1)) return true;
    }
    return false;
  }
  bool Previous(std::int32_t& position, std::int32_t count, std::int32_t& counter) const {
    // A starting position beyond the last bit is pulled back, so the walk begins at the highest
    // existing bit.
    std::int32_t found = 0;
    for (std::int32_t n = std::min<std::int32_t>(position - 1, static_cast<std::int32_t>(bits.size()) - 1); n >= 1;
         --n) {
      if (!bits[static_cast<std::size_t>(n)]) continue;
      position = n, --counter;
      if (++found >= std::max(count, 1)) return true;
    }
    return false;
  }
};

TEST(RecordsBitmap, SearchesAndCountsAgreeWithANaiveReferenceOnRandomBitmaps) {
  std::mt19937 rng(4117);
  TRecordsBitmap bitmap;
  for (int round = 0; round < 10000; ++round) {
    const std::int32_t size = static_cast<std::int32_t>(rng() % 300) + 1;
    const unsigned density = rng() % 5;  // empty, sparse, half, dense, full
    bitmap.SetNumOfBits(size);
    // The bitmap is reused between rounds and resizing keeps its bits, so they must be cleared
    // before the new pattern is set.
    bitmap.ClearBits();
    Reference ref{std::vector<bool>(static_cast<std::size_t>(size) + 1)};
    for (std::int32_t n = 1; n <= size; ++n) {
      // Density 0 sets nothing and 4 sets everything; 1 to 3 set about a quarter, a half and three
      // quarters.
      const bool on = density == 4 || (density > 0 && rng() % 4 < density);
      if (on) bitmap.SetBit(n);
      ref.bits[static_cast<std::size_t>(n)] = on;
    }
    std::int32_t expectedTotal = 0;
    for (bool b : ref.bits) expectedTotal += b ? 1 : 0;
    ASSERT_EQ(bitmap.GetTotalBitsSet(), expectedTotal);

    // Starts run from -1 to one past the size and counts from -1 to 78, so positions outside the
    // bitmap and counts below 1 are covered too.
    const std::int32_t start = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size + 3)) - 1;
    const std::int32_t count = static_cast<std::int32_t>(rng() % 80) - 1;
    std::int32_t expectedBefore = 0;
    for (std::int32_t n = 1; n < std::min(start, size + 1); ++n) expectedBefore += ref.bits[n] ? 1 : 0;
    ASSERT_EQ(bitmap.GetPreviousTotalBitsSet(start), expectedBefore) << "start " << start;

    for (bool forward : {true, false}) {
      // The counter starts away from zero to show that searches adjust the caller's value and do
      // not restart it.
      std::int32_t pos = start, counter = 1000, refPos = start, refCounter = 1000;
      const bool got = forward ? bitmap.GetNextBitsSet(pos, count, counter)
                               : bitmap.GetPreviousBitsSet(pos, count, counter);
      const bool want = forward ? ref.Next(refPos, count, refCounter) : ref.Previous(refPos, count, refCounter);
      ASSERT_EQ(got, want) << "round " << round << " forward " << forward << " start " << start << " count "
                           << count;
      ASSERT_EQ(pos, refPos) << "round " << round << " forward " << forward;
      ASSERT_EQ(counter, refCounter) << "round " << round << " forward " << forward;
    }
  }
}

// A range set a word at a time must leave the bits that setting them one by one leaves, count only the bits it
// turned on, and touch nothing outside the range or beyond the bit count (ranges cross, start and end inside words,
// reach past either end, or are empty).
TEST(RecordsBitmap, ARangeSetsAndCountsWhatSingleBitsWould) {
  std::mt19937 rng(9120);
  for (int round = 0; round < 3000; ++round) {
    const std::int32_t size = static_cast<std::int32_t>(rng() % 200) + 1;
    auto ranged = BitmapWith(size, {});
    auto single = BitmapWith(size, {});
    for (std::int32_t n = 1; n <= size; ++n)
      if (rng() % 3 == 0) {
        ranged->SetBit(n);
        single->SetBit(n);
      }
    // The range may start as low as -20 and beyond the size, and its end lies 10 below to 109
    // above its start, so some ranges are empty.
    const std::int32_t first = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size + 40)) - 20;
    const std::int32_t last = first + static_cast<std::int32_t>(rng() % 120) - 10;
    std::int32_t turnedOn = 0;
    for (std::int32_t n = first; n <= last; ++n) {
      if (n >= 1 && n <= size && !single->IsBitSet(n)) ++turnedOn;
      // Numbers outside the bitmap are ignored by SetBit, so this loop needs no limits of its own;
      // the count above does.
      single->SetBit(n);
    }
    ASSERT_EQ(ranged->SetRange(first, last), turnedOn) << "size " << size << " range " << first << ".." << last;
    for (std::int32_t n = 1; n <= size; ++n)
      ASSERT_EQ(ranged->IsBitSet(n), single->IsBitSet(n)) << "bit " << n << " of " << size << ", range " << first
                                                          << ".." << last;
    // Growth would bring to light any bit that SetRange had left past the old count. The other
    // bitmap stays at its size as the reference.
    ranged->SetNumOfBits(size + 64);
    ASSERT_EQ(ranged->GetTotalBitsSet(), single->GetTotalBitsSet()) << "bits beyond the count set";
  }
}

TEST(RecordsBitmap, ASetRunCountsWhatSingleBitsWould) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 3000; ++round) {
    const std::int32_t size = static_cast<std::int32_t>(rng() % 200) + 1;
    auto bitmap = BitmapWith(size, {});
    // Long runs and short gaps, so that runs cross words and end inside them.
    for (std::int32_t n = 1; n <= size; ++n)
      if (rng() % 12 != 0) bitmap->SetBit(n);
    const std::int32_t n = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size + 4)) - 1;
    const std::int32_t maximum = static_cast<std::int32_t>(rng() % 150);
    for (bool rising : {true, false}) {
      std::int32_t expected = 0;
      // IsBitSet is false outside the bitmap, so the reference run ends at either edge without a
      // separate test; a maximum of 0 gives 0.
      for (std::int32_t k = n; expected < maximum && bitmap->IsBitSet(k); k += rising ? 1 : -1) ++expected;
      ASSERT_EQ(bitmap->CountSetRun(n, maximum, rising), expected)
          << "bit " << n << " of " << size << ", at most " << maximum << (rising ? " rising" : " falling");
    }
  }
  auto full = BitmapWith(64, {});
  full->SetRange(1, 64);
  EXPECT_EQ(full->CountSetRun(1, 1000, true), 64) << "a run to the count's end";
  EXPECT_EQ(full->CountSetRun(64, 1000, false), 64) << "a run down to bit 1";
  // Bits 33 down to 1 and, below, 32 up to 64 are 33 bits each, and both runs have to continue
  // across the boundary between bits 32 and 33.
  EXPECT_EQ(full->CountSetRun(33, 1000, false), 33);
  EXPECT_EQ(full->CountSetRun(32, 1000, true), 33);
}

TEST(RecordsBitmap, WordOperationsAndAssign) {
  // The two sets share 2 and 33, so AND must leave 2 bits, OR 5 and XOR the 3 that are in one set
  // alone: 1, 69 and 70.
  auto a = BitmapWith(70, {1, 2, 33, 70});
  auto b = BitmapWith(70, {2, 33, 69});
  auto c = std::make_unique<TRecordsBitmap>();
  c->Assign(*a);
  EXPECT_EQ(c->NumOfBits(), 70);
  c->AndBits(*b);
  EXPECT_EQ(c->GetTotalBitsSet(), 2);
  EXPECT_TRUE(c->IsBitSet(2) && c->IsBitSet(33));
  c->Assign(*a);
  c->OrBits(*b);
  EXPECT_EQ(c->GetTotalBitsSet(), 5);
  c->Assign(*a);
  c->XorBits(*b);
  EXPECT_EQ(c->GetTotalBitsSet(), 3);
  EXPECT_TRUE(c->IsBitSet(1) && c->IsBitSet(69) && c->IsBitSet(70));

  auto smaller = BitmapWith(10, {2});  // words the other lacks count as 0
  c->Assign(*a);
  c->AndBits(*smaller);
  EXPECT_EQ(c->GetTotalBitsSet(), 1);

  // Assigning a small bitmap over a large one must not leave bit 4999 behind in storage, where
  // growing back to 5000 would make it visible.
  auto big = BitmapWith(5000, {4999});
  c->Assign(*big);
  c->Assign(*a);
  EXPECT_EQ(c->NumOfBits(), 70);
  EXPECT_EQ(c->GetTotalBitsSet(), 4);
  c->SetNumOfBits(5000);
  EXPECT_FALSE(c->IsBitSet(4999));
}

TEST(RecordsBitmapStack, KeepsAtMost64AndHandsOutTheMostRecentCleared) {
  TRecordsBitmapStack pool;
  std::unique_ptr<TRecordsBitmap> none;
  // Returning an empty pointer is allowed and adds nothing to the pool.
  pool.ReturnRecordsBitmapInstance(none);
  EXPECT_EQ(pool.FreeCount(), 0u);

  std::vector<std::unique_ptr<TRecordsBitmap>> taken;
  // 66 instances are two more than the pool keeps. The surplus ones must still be taken from the
  // caller, whose pointer becomes null in each case.
  for (int i = 0; i < 66; ++i) taken.push_back(pool.GetNewRecordsBitmapInstance());
  for (auto& bitmap : taken) {
    pool.ReturnRecordsBitmapInstance(bitmap);
    EXPECT_EQ(bitmap, nullptr);
  }
  EXPECT_EQ(pool.FreeCount(), 64u);

  // Taking one from the full pool leaves a place free, so the return below is kept and not
  // discarded.
  auto recent = pool.GetNewRecordsBitmapInstance();
  recent->SetNumOfBits(40);
  recent->SetBits();
  const TRecordsBitmap* address = recent.get();
  pool.ReturnRecordsBitmapInstance(recent);
  auto again = pool.GetNewRecordsBitmapInstance();
  EXPECT_EQ(again.get(), address);
  // The recycled instance keeps its bit count but comes back with its bits cleared, so a caller
  // has to set the size it needs.
  EXPECT_EQ(again->NumOfBits(), 40);
  EXPECT_EQ(again->GetTotalBitsSet(), 0);

  pool.FreeAllRecordsBitmaps();
  EXPECT_EQ(pool.FreeCount(), 0u);
}

TEST(RecordsBitmapStack, ProcessWidePoolIsSharedByThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        auto bitmap = GetNewRecordsBitmapInstance();
        bitmap->SetNumOfBits(64);
        // The remainder is 0 to 63, so adding 1 stays within the 64 bits.
        bitmap->SetBit(i % 64 + 1);
        ReturnRecordsBitmapInstance(bitmap);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(RecordsBitmapStack().FreeCount(), TRecordsBitmapStack::kCapacity);
  // Empties the shared pool so that bitmaps left by this test do not carry over to later code in
  // the process.
  RecordsBitmapStack().FreeAllRecordsBitmaps();
}

} // namespace
} // namespace novrix
