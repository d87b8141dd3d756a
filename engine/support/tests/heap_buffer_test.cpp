/*
 * Follows one buffer and its capacity through growth, reuse, release and failure, then checks
 * freeing and list copying. Marker bytes written between calls show whether the old contents
 * survive.
 */
#include "engine/support/heap_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

bool AllZero(const HeapBlock& buffer, std::int32_t size) {
  return std::all_of(buffer.get(), buffer.get() + size, [](std::uint8_t b) { return b == 0; });
}

TEST(ResizeBuffer, RoundsUpGrowsZeroFilledNeverShrinksAndFreesAtZero) {
  HeapBlock buffer;
  std::int32_t capacity = 0;
  ResizeBuffer(300, 256, buffer, capacity);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(capacity, 512);
  EXPECT_TRUE(AllZero(buffer, 512));

  buffer[0] = 7;
  buffer[511] = 9;
  // 100 bytes would round to 256, but the buffer already holds 512, so it stays as it is, last
  // byte included.
  ResizeBuffer(100, 256, buffer, capacity);
  EXPECT_EQ(capacity, 512);
  EXPECT_EQ(buffer[511], 9);

  // 1000 rounds up to 1024; the old 512 bytes move along and only the added half is zeroed.
  ResizeBuffer(1000, 256, buffer, capacity);
  EXPECT_EQ(capacity, 1024);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[511], 9);
  EXPECT_TRUE(std::all_of(buffer.get() + 512, buffer.get() + 1024, [](std::uint8_t b) { return b == 0; }));

  ResizeBuffer(0, 256, buffer, capacity);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(capacity, 0);
  // A negative size acts like zero, here on a buffer that is already gone.
  ResizeBuffer(-5, 256, buffer, capacity);
  EXPECT_EQ(capacity, 0);
}

TEST(ResizeBuffer, ExactMultipleIsKept) {
  struct Case { std::int32_t size, block, expected; };
  // A block size of 0 turns rounding off, so 5 stays 5.
  for (const Case c : {Case{512, 256, 512}, Case{1, 64, 64}, Case{4097, 4096, 8192}, Case{5, 0, 5}}) {
    HeapBlock buffer;
    std::int32_t capacity = 0;
    ResizeBuffer(c.size, c.block, buffer, capacity);
    EXPECT_EQ(capacity, c.expected) << c.size << "/" << c.block;
  }
}

TEST(ResizeBuffer, SizeThatCannotBeRoundedRaisesAndKeepsTheBuffer) {
  HeapBlock buffer;
  std::int32_t capacity = 0;
  ResizeBuffer(10, 256, buffer, capacity);
  buffer[3] = 42;
  // Rounded up to a multiple of 32768 the size would be 2,147,483,648, one more than 32 bits
  // signed can hold. Buffer and capacity must be untouched after the exception.
  EXPECT_THROW(ResizeBuffer(std::numeric_limits<std::int32_t>::max(), 32768, buffer, capacity), qv::EOutOfMemory);
  EXPECT_EQ(capacity, 256);
  EXPECT_EQ(buffer[3], 42);
}

TEST(DeAllocMem, FreesAndIgnoresNull) {
  HeapBlock buffer;
  std::int32_t capacity = 0;
  ResizeBuffer(16, 64, buffer, capacity);
  DeAllocMem(buffer);
  EXPECT_EQ(buffer, nullptr);
  DeAllocMem(buffer);
  EXPECT_EQ(buffer, nullptr);
}

TEST(CopyList, SharesTheItemsAndKeepsTheCapacity) {
  int a = 1, b = 2, c = 3;
  std::vector<int*> source;
  source.reserve(8);
  source = {&a, &b, &c};
  source.reserve(8);
  std::vector<int*> destination{&c};
  CopyList(source, destination);
  // Equal pointers mean that both lists refer to the same three integers, and the destination's
  // earlier entry is gone.
  EXPECT_EQ(destination, source);
  EXPECT_GE(destination.capacity(), 8u);
}

} // namespace
} // namespace novrix
