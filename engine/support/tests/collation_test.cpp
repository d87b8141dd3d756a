/*
 * Covers the sort routine, the character maps built with it, the cache that holds the maps, and
 * the sorted string list that searches by language. The map tests install a fake locale provider
 * that treats bytes of one class as equal and counts comparisons, so the count shows how often a
 * map was built. The list tests use language 0 and German and check both the found flag and the
 * index, because callers use the index even after a miss.
 */
#include "engine/support/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "engine/support/tests/fake_locale_provider.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

using testing::FakeLocaleProvider;

// Sorts a copy and compares it with 0 to 255, which proves that each byte value occurs exactly
// once in the map.
bool IsPermutation(const TCharMap& map) {
  TCharMap sorted = map;
  std::sort(sorted.begin(), sorted.end());
  TCharMap identity;
  std::iota(identity.begin(), identity.end(), 0);
  return sorted == identity;
}

// Looks at the tens only, so 21 and 22 are equal to the sort while their last digits still show
// where each one ended up.
int ByTens(const int& a, const int& b) { return (a / 10 > b / 10) - (a / 10 < b / 10); }

// The sort is not stable, and the exact order it leaves among equal items is part of its contract:
// 30, 31 comes out as 31, 30. Replacing it with std::sort or std::stable_sort could change that
// order.
TEST(QuickSortItems, LeavesEqualItemsInTheFrameworkOrder) {
  struct Case {
    std::vector<int> input;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{21, 10, 22, 11, 20}, {11, 10, 20, 21, 22}},
      {{30, 31}, {31, 30}},
      {{12, 11, 10}, {10, 11, 12}},
      {{5}, {5}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<int> items = c.input;
    QuickSortItems(std::span<int>(items), ByTens);
    EXPECT_EQ(items, c.expected);
  }
}

// A comparison that gives the same sign for every pair, even an item with itself, offers no
// stopping point to a scan that relies on it. The sort must still end, stay within the span and
// keep each of the 256 values once.
TEST(QuickSortItems, StaysInsideTheRangeWhenTheComparisonIsNoOrder) {
  for (int answer : {-2, 2}) {
    std::vector<int> items(256);
    std::iota(items.begin(), items.end(), 0);
    QuickSortItems(std::span<int>(items), [answer](const int&, const int&) { return answer; });
    std::vector<int> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < 256; ++k) ASSERT_EQ(sorted[static_cast<std::size_t>(k)], k) << "answer " << answer;
  }
}

TEST(CharMap, LanguageZeroIsTheIdentity) {
  TCharMap map{};
  GetLanguageCharMap(0, 0, map);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(map[static_cast<std::size_t>(k)], k);
}

// With a class width of 16, bytes that share their upper four bits compare equal, which gives 16
// classes of 16 bytes.
TEST(CharMap, IsSortedByTheLocaleWithEqualCharactersInQuickSortOrder) {
  FakeLocaleProvider fake(16);
  qv::ScopedLocaleProvider installed(fake);
  TCharMap map{};
  TLanguageCharMapsList::BuildCharMap(0x0409, 0, map);
  ASSERT_TRUE(IsPermutation(map));
  for (std::size_t k = 1; k < 256; ++k) EXPECT_LE(map[k - 1] / 16, map[k] / 16) << "position " << k;
  // Repeats the build by hand with the same sort and comparison; the map must agree at each
  // position, including the order inside a class.
  std::array<TLanguageSortItem, 256> items{};
  for (std::size_t k = 0; k < 256; ++k) items[k] = {0x0409, 0, static_cast<char>(k)};
  QuickSortItems(std::span<TLanguageSortItem>(items), CompareLanguageChars);
  for (std::size_t k = 0; k < 256; ++k) EXPECT_EQ(map[k], static_cast<std::uint8_t>(items[k].Character));
  // Guards the test itself: if equal bytes stayed in byte order, a stable sort would pass the
  // checks above as well.
  EXPECT_FALSE(std::is_sorted(map.begin(), map.end())) << "equal characters are not kept in byte order";
}

TEST(CharMapCache, BuildsEachPairOnce) {
  FakeLocaleProvider fake(16);
  qv::ScopedLocaleProvider installed(fake);
  TLanguageCharMapsList cache;
  TCharMap first{}, again{};
  cache.GetCharMap(0x0409, 0, first);
  // The fake ignores the language it is given, so each build costs the same number of comparisons
  // and the total divided by this figure is the number of builds.
  long oneBuild = fake.Comparisons();
  ASSERT_GT(oneBuild, 0);
  cache.GetCharMap(0x0409, 0, again);
  EXPECT_EQ(fake.Comparisons(), oneBuild);
  EXPECT_EQ(first, again);
  cache.GetCharMap(0x0409, 1, again);
  EXPECT_EQ(fake.Comparisons(), 2 * oneBuild) << "another sort ID is another pair";
  // Emptying the cache makes the next request for a known pair build its map again.
  cache.FreeAllCharMaps();
  cache.GetCharMap(0x0409, 0, again);
  EXPECT_EQ(fake.Comparisons(), 3 * oneBuild);
}

TEST(CharMapCache, IsSafeUnderEightThreads) {
  FakeLocaleProvider fake(16);
  qv::ScopedLocaleProvider installed(fake);
  TCharMap reference{};
  TLanguageCharMapsList::BuildCharMap(0x0407, 0, reference);
  long oneBuild = fake.Comparisons();

  TLanguageCharMapsList cache;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        TCharMap map{};
        // Even rounds ask all threads for one shared language; odd rounds ask for 0x0409, 0x040A
        // or 0x040B by thread number. That makes four pairs in the cache and, with the reference,
        // five builds.
        auto language = static_cast<std::uint16_t>(round % 2 == 0 ? 0x0407 : 0x0409 + t % 3);
        cache.GetCharMap(language, 0, map);
        if (language == 0x0407 && map != reference) ++mismatches;
      }
    });
  }
  // The threads use the cache, the reference and the fake by reference, so they must end before
  // the totals are read and those objects go out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(fake.Comparisons(), oneBuild * 5) << "one build for each of the four pairs after the reference";
}

class LanguageStringListTest : public ::testing::Test {
protected:
  // Adds the words unsorted and turns sorting on afterwards, so SetSorted has to order entries
  // that are already there.
  TLanguageStringList FruitList(std::uint16_t languageID = 0) {
    TLanguageStringList list(languageID, 0);
    for (const char* text : {"cherry", "Banana", "apple"}) list.Add(text);
    list.SetSorted(true);
    return list;
  }
};

TEST_F(LanguageStringListTest, SortsAndFindsWithCaseIgnored) {
  TLanguageStringList list = FruitList();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), "apple");
  EXPECT_EQ(list.Strings(1), "Banana");
  EXPECT_EQ(list.Strings(2), "cherry");
  struct Case {
    const char* key;
    bool found;
    int index;
  };
  // On a miss the index is where the key would be inserted: "b" belongs before "Banana" at 1, and
  // "zebra" after the last entry at 3, which is not a valid entry index.
  const Case cases[] = {{"BANANA", true, 1}, {"b", false, 1}, {"apple", true, 0}, {"zebra", false, 3},
                        {"", false, 0},      {"Apple", true, 0}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(list.Find(c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  EXPECT_EQ(list.IndexOf("CHERRY"), 2);
  EXPECT_EQ(list.IndexOf("grape"), -1);
}

// The index goes in as the first position to search and comes out as the match; a failed search
// from 2 leaves it at 2. The last argument is the length of the prefix.
TEST_F(LanguageStringListTest, FindPartialMatchesAPrefixFromTheGivenIndex) {
  TLanguageStringList list = FruitList();
  int index = 0;
  EXPECT_TRUE(list.FindPartial("ch", index, 2));
  EXPECT_EQ(index, 2);
  index = 0;
  EXPECT_TRUE(list.FindPartial("BAN", index, 3));
  EXPECT_EQ(index, 1);
  index = 2;
  EXPECT_FALSE(list.FindPartial("ap", index, 2)) << "the search starts at the index passed in";
  EXPECT_EQ(index, 2);
}

TEST_F(LanguageStringListTest, FindPartialLandsOnTheFirstOfSeveralEntriesWithThePrefix) {
  // A list that ignores duplicates, as word lists do: the halving search meets "cow" before "cat".
  TLanguageStringList list(0, 0);
  list.SetSorted(true);
  for (const char* text : {"cat", "cow", "dog"}) list.Add(text);
  int index = 0;
  ASSERT_TRUE(list.FindPartial("C", index, 1));
  EXPECT_EQ(index, 0);
  // Stepping past each hit and searching again visits the matches in order: "cat" at 0, "cow" at
  // 1, then none, since "dog" does not match.
  ++index;
  ASSERT_TRUE(list.FindPartial("c", index, 1));
  EXPECT_EQ(index, 1);
  ++index;
  EXPECT_FALSE(list.FindPartial("c", index, 1));
}

// A stored entry ending in a star matches keys that start with the text before it, here "comp".
// "COMP" matches with nothing left over; "com" is too short. Sorted, the entry stands between
// "apple" and "zebra", hence index 1.
TEST_F(LanguageStringListTest, PartialEntriesMatchEveryKeyTheyBegin) {
  TLanguageStringList list(0, 0);
  list.SetSorted(true);
  for (const char* text : {"comp*", "apple", "zebra"}) list.Add(text);
  struct Case {
    const char* key;
    bool found;
  };
  for (const Case& c : {Case{"computer", true}, Case{"compare", true}, Case{"COMP", true}, Case{"cop", false},
                        Case{"com", false}}) {
    int index = -1;
    EXPECT_EQ(list.FindUsingPartials(c.key, index), c.found) << c.key;
    if (c.found) {
      EXPECT_EQ(index, 1) << c.key;
    }
  }
  int index = -1;
  EXPECT_FALSE(list.Find("computer", index)) << "plain Find takes the star literally";
}

TEST_F(LanguageStringListTest, DuplicatesAreIgnoredAcceptedOrRefused) {
  TLanguageStringList list = FruitList();
  // The ignored duplicate returns the index of the existing entry, and its object 7 is discarded.
  EXPECT_EQ(list.Add("APPLE", 7), 0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Objects(0), 0u) << "the entry already there stays";

  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("banana"), qv::EListError);
  EXPECT_EQ(list.Count(), 3);

  list.SetDuplicates(TDuplicates::dupAccept);
  // Each accepted duplicate goes in front of its equals, so the later "banana" with object 8
  // pushes "BANANA" with object 9 to index 2.
  EXPECT_EQ(list.Add("BANANA", 9), 1) << "inserted before the equal entry";
  EXPECT_EQ(list.Add("banana", 8), 1);
  int index = -1;
  EXPECT_TRUE(list.Find("Banana", index));
  EXPECT_EQ(index, 1) << "the first of the equal entries";
  EXPECT_EQ(list.Objects(1), 8u);
  EXPECT_EQ(list.Count(), 5);
}

TEST_F(LanguageStringListTest, BadIndexesRaiseListErrors) {
  TLanguageStringList list = FruitList();
  // Index 3 is one past the end of three entries; -1 and 5 test the other side and a larger
  // overshoot.
  EXPECT_THROW(list.Strings(3), qv::EListError);
  EXPECT_THROW(list.Objects(-1), qv::EListError);
  EXPECT_THROW(list.Delete(5), qv::EListError);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(1), "cherry");
}

// Capital and small A with umlaut and plain "a" count as one letter here, so the second and third
// spellings of the word are dropped as duplicates and the one added first stays.
TEST_F(LanguageStringListTest, GermanListTreatsAccentsAndCaseAsEqual) {
  TLanguageStringList list(0x0407, 0);
  list.SetSorted(true);
  for (const char* text : {"Zebra", "\xC4pfel", "apfel", "Birne", "\xE4pfel"}) list.Add(text);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), "\xC4pfel");
  EXPECT_EQ(list.Strings(1), "Birne");
  EXPECT_EQ(list.Strings(2), "Zebra");
  int index = -1;
  EXPECT_TRUE(list.Find("APFEL", index));
  EXPECT_EQ(index, 0);
}

} // namespace
} // namespace novrix
