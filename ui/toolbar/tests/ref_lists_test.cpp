/*
 * Checks the pointer list helpers: the add calls report whether the pointer went in and refuse one
 * already present, removal tolerates an absent pointer, and ListSortEx is compared with std::sort
 * on random input full of ties.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ui/toolbar/ref_lists.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

TEST(RefLists, AddWithoutDuplicatesAndRemove) {
  int a = 0, b = 0, c = 0;
  std::vector<int*> list;
  EXPECT_TRUE(AddToList(list, &a));
  EXPECT_TRUE(AddToList(list, &b));
  EXPECT_FALSE(AddToList(list, &a));
  EXPECT_TRUE(AddToFrontOfList(list, &c));
  EXPECT_FALSE(AddToFrontOfList(list, &b));
  EXPECT_THAT(list, ElementsAre(&c, &a, &b));
  RemoveFromList(list, &a);
  RemoveFromList(list, &a);
  EXPECT_THAT(list, ElementsAre(&c, &b));
  RemoveFromList(list, &c);
  RemoveFromList(list, &b);
  EXPECT_TRUE(list.empty());
}

TEST(RefLists, ListSortExOrdersLikeStdSortOnRandomListsWithTies) {
  // A fixed seed makes every run produce the same 200 lists, so a reported round can be
  // reproduced.
  std::mt19937 random(71);
  for (int round = 0; round < 200; ++round) {
    const int size = static_cast<int>(random() % 40);
    std::vector<int> values(static_cast<std::size_t>(size));
    for (int& v : values) v = static_cast<int>(random() % 8);  // many ties
    std::vector<int*> list;
    for (int& v : values) list.push_back(&v);
    ListSortEx(list, [](const int* x, const int* y) { return *x - *y; });
    std::vector<int> sorted;
    for (const int* p : list) sorted.push_back(*p);
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sorted, expected) << "round " << round;
    // Equal values would hide a pointer that was dropped while another was stored twice, so the
    // addresses are sorted and checked for equal neighbours.
    std::vector<int*> byAddress = list;
    std::sort(byAddress.begin(), byAddress.end());
    ASSERT_TRUE(std::adjacent_find(byAddress.begin(), byAddress.end()) == byAddress.end());
    ASSERT_EQ(list.size(), values.size());
  }
}

} // namespace
} // namespace qv::testing
