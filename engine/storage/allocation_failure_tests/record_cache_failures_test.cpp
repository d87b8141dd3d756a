// The record cache when memory runs out: each allocation of a step, in turn, fails (std::bad_alloc), and the cache
// is left whole, every record it held still held under its own number with its bytes and changes, and the step
// succeeds when tried again.
//
// Its own executable: it replaces operator new, to make the allocation it is told of fail.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/storage/record_cache.h"
#include "engine/storage/tests/data_file_fixture.h"

namespace {

// The allocations that succeed before one fails; below 0, none fails.
std::atomic<std::int64_t> allocationsBeforeFailure{-1};

void* FallibleAllocation(std::size_t size) {
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return FallibleAllocation(size); }
void* operator new[](std::size_t size) { return FallibleAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace novrix {
namespace {


// R = 9 + 92 = 101; byte 10 of each record holds its number (modulo 256), byte 11 what a change wrote.
class RecordCacheFailures : public testing::DataFileTest {
protected:
  static constexpr std::uint32_t kRecords = 2100;

  void SetUp() override {
    CreatePayloadAtCacheFloor();
    table.settings.MaxTableDataBufferSize = 1 << 20;
    table.settings.MaxTableDataBufferCount = 300;
    AppendNumbered(kRecords);
  }

  // Record n from the cache, or the exception's failure.
  bool TryGet(std::uint32_t n) {
    TRecord* record = nullptr;
    try {
      EXPECT_TRUE(file.GetRecord(cursor, n, false, false, 1, record));
    } catch (const std::bad_alloc&) {
      return false;
    }
    file.PutRecord(record);
    return true;
  }

  // Every record cached is so under its own number with its bytes, and the cache and its chain count them all.
  void ExpectWhole(const std::string& step) {
    std::size_t found = 0;
    for (std::uint32_t n = 1; n <= kRecords; ++n) {
      const TRecord* record = file.Cache().Peek(n);
      if (record == nullptr) continue;
      ++found;
      EXPECT_EQ(record->GetRecordNumber(), n) << step;
      EXPECT_EQ(record->GetRecordBuffer()[10], static_cast<std::uint8_t>(n)) << step << " record " << n;
      EXPECT_EQ(record->GetRecordBuffer()[11], changed[n]) << step << " record " << n;
    }
    EXPECT_EQ(found, file.Cache().Count()) << step;
    EXPECT_EQ(file.Cache().ChainOrder().size(), found) << step;
  }

  std::array<std::uint8_t, kRecords + 1> changed{};
};

// The records of a cache whose direct table alone holds them (300 records: numbers up to 1,023) move into the map
// when record 2,000 comes, with room left and as a full cache's victim: whichever allocation fails, the records cached
// before are all still there (a full cache's victim may have moved), and record 2,000 comes at the next try.
TEST_F(RecordCacheFailures, AFailedAllocationWhileTheRecordsMoveIntoTheMapLosesNoRecord) {
  for (const std::uint32_t cached : {200u, 300u}) {
    SCOPED_TRACE(cached);
    Reopen();
    changed = {};
    for (std::uint32_t n = 1; n <= cached; ++n) ASSERT_TRUE(TryGet(3 * n));
    TRecord* touched = nullptr;
    ASSERT_TRUE(file.GetRecord(cursor, 30, false, false, 1, touched));
    touched->GetRecordBuffer()[11] = changed[30] = 0x51;
    touched->SetModified();
    file.PutRecord(touched);
    ASSERT_FALSE(file.Cache().Mapped());

    std::int64_t failures = 0;
    for (;; ++failures) {
      allocationsBeforeFailure = failures;
      const bool got = TryGet(2000);
      allocationsBeforeFailure = -1;
      const std::string step = "allocation " + std::to_string(failures) + " failed";
      if (got) break;
      ExpectWhole(step);
      EXPECT_EQ(file.Cache().Count(), cached) << step;
      for (std::uint32_t n = 2; n <= cached; ++n) EXPECT_NE(file.Cache().Peek(3 * n), nullptr) << step << " " << n;
    }
    EXPECT_GT(failures, 0) << "the move into the map allocates";
    EXPECT_TRUE(file.Cache().Mapped());
    EXPECT_NE(file.Cache().Peek(2000), nullptr);
    ExpectWhole("after the failures");
  }
}

// In the map form, a record whose entry takes a fresh chunk of the map's slots (511 records moved in with the 512th,
// the two chunks of 256 entries full): whichever allocation fails, the new record is dropped whole, out of the chain
// as well as the map, and comes at the next try.
TEST_F(RecordCacheFailures, AFailedAllocationForTheMapsEntryLeavesNoRecordBehind) {
  table.settings.MaxTableDataBufferCount = 600;
  Reopen();
  for (std::uint32_t n = 1; n <= 511; ++n) ASSERT_TRUE(TryGet(n));
  ASSERT_TRUE(TryGet(2050));
  ASSERT_TRUE(file.Cache().Mapped());
  std::int64_t failures = 0;
  for (;; ++failures) {
    allocationsBeforeFailure = failures;
    const bool got = TryGet(2051);
    allocationsBeforeFailure = -1;
    const std::string step = "allocation " + std::to_string(failures) + " failed";
    if (got) break;
    ExpectWhole(step);
    EXPECT_EQ(file.Cache().Count(), 512u) << step;
    EXPECT_EQ(file.Cache().Peek(2051), nullptr) << step;
  }
  EXPECT_GT(failures, 0) << "the entry takes a chunk";
  EXPECT_NE(file.Cache().Peek(2051), nullptr);
  ExpectWhole("after the failures");
}

} // namespace
} // namespace novrix
