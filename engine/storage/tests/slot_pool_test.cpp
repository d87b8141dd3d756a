#include "engine/storage/slot_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace novrix {
namespace {

// Random makes and drops against a model of the live slots: every live slot keeps the bytes written into it while
// others come and go, no two live slots overlap, a dropped slot is what the next make gets, and the chunks held are
// what the highest number of live slots needed, until Release gives them all back.
TEST(SlotPool, LiveSlotsKeepTheirBytesWhileOthersComeAndGo) {
  constexpr std::size_t kSize = 40;
  TSlotPool pool;
  std::map<std::uint8_t*, std::uint8_t> live;
  std::size_t peak = 0;
  std::mt19937 random(7);
  std::uint8_t stamp = 0;
  for (int step = 0; step < 5000; ++step) {
    const bool make = live.empty() || random() % 5 < (step < 2500 ? 3u : 2u);
    if (make) {
      auto* slot = static_cast<std::uint8_t*>(pool.Allocate(kSize));
      ++stamp;
      std::memset(slot, stamp, kSize);
      ASSERT_TRUE(live.emplace(slot, stamp).second) << "a slot handed out twice";
      peak = std::max(peak, live.size());
    } else {
      auto victim = std::next(live.begin(), static_cast<std::ptrdiff_t>(random() % live.size()));
      std::uint8_t* slot = victim->first;
      live.erase(victim);
      pool.Deallocate(slot);
      EXPECT_EQ(pool.Allocate(kSize), slot) << "the slot just given back serves next";
      pool.Deallocate(slot);
    }
  }
  std::uint8_t* before = nullptr;
  for (const auto& [slot, value] : live) {
    EXPECT_TRUE(before == nullptr || before + kSize <= slot) << "overlapping slots";
    for (std::size_t k = 0; k < kSize; ++k) ASSERT_EQ(slot[k], value) << "slot changed under its holder";
    before = slot;
  }
  constexpr std::size_t kChunk = TSlotPool::kSlotsPerChunk;
  EXPECT_EQ(pool.Slots(), (peak + kChunk - 1) / kChunk * kChunk);
  pool.Release();
  EXPECT_EQ(pool.Slots(), 0u);
  EXPECT_NE(pool.Allocate(kSize), nullptr) << "a released pool starts a chunk afresh";
  EXPECT_EQ(pool.Slots(), TSlotPool::kSlotsPerChunk);
}

// A map whose nodes come from a pool behaves as a map and takes its nodes from the pool alone.
TEST(SlotPool, AMapTakesItsNodesFromThePool) {
  TSlotPool pool;
  {
    std::map<int, int, std::less<int>, TSlotAllocator<std::pair<const int, int>>> map{
        TSlotAllocator<std::pair<const int, int>>(pool)};
    std::map<int, int> model;
    for (int i = 0; i < 600; ++i) map.emplace(i, -i), model.emplace(i, -i);
    EXPECT_EQ(pool.Slots(), 3 * TSlotPool::kSlotsPerChunk);
    for (int i = 0; i < 600; i += 2) map.erase(i), model.erase(i);
    for (int i = 600; i < 900; ++i) map.emplace(i, -i), model.emplace(i, -i);
    EXPECT_EQ(pool.Slots(), 3 * TSlotPool::kSlotsPerChunk) << "erased nodes' slots serve the new ones";
    EXPECT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end()));
  }
  pool.Release();
}

// Runs of every size an arena takes, from one byte to a whole chunk, including runs that no longer fit the chunk being
// filled: each keeps the bytes written into it while the later ones are taken, none overlaps another, and a chunk is
// added only for a run the one being filled has no room for; Release gives every chunk back.
TEST(ByteArena, RunsKeepTheirBytesAcrossChunks) {
  constexpr std::size_t kChunk = TByteArena::kChunkBytes;
  TByteArena arena;
  struct TRun {
    std::uint8_t* at;
    std::size_t size;
    std::uint8_t value;
  };
  std::vector<TRun> runs;
  std::size_t chunks = 0;
  std::size_t left = 0;
  const auto take = [&](std::size_t size) {
    if (size > left) {
      ++chunks;
      left = kChunk;
    }
    left -= size;
    const auto value = static_cast<std::uint8_t>(runs.size() * 37 + 1);
    std::uint8_t* at = arena.Take(size);
    std::memset(at, value, size);
    runs.push_back({at, size, value});
    EXPECT_EQ(arena.Held(), chunks * kChunk) << "after a run of " << size;
  };
  std::mt19937 random(11);
  for (int k = 0; k < 3000; ++k) take(1 + random() % 600);
  for (const std::size_t size : {kChunk, std::size_t{1}, kChunk - 1, std::size_t{2}, kChunk / 2 + 1, kChunk / 2 + 1}) {
    take(size);
  }
  std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.at < b.at; });
  for (std::size_t k = 0; k < runs.size(); ++k) {
    EXPECT_TRUE(k == 0 || runs[k - 1].at + runs[k - 1].size <= runs[k].at) << "overlapping runs";
    EXPECT_EQ(std::count(runs[k].at, runs[k].at + runs[k].size, runs[k].value),
              static_cast<std::ptrdiff_t>(runs[k].size))
        << "a run changed under its holder";
  }
  arena.Release();
  EXPECT_EQ(arena.Held(), 0u);
  EXPECT_NE(arena.Take(kChunk), nullptr) << "a released arena starts a chunk afresh";
  EXPECT_EQ(arena.Held(), kChunk);
}

} // namespace
} // namespace novrix
