// A minimal cursor path over one index for the B-tree tests: it walks from the root to a leaf as the cursor layer
// does, keeps the lower key counts along the path, and calls the page operations; and a checker of every tree
// invariant, which also compares the keys with a model.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/index_file.h"
#include "engine/storage/testing/storage_doubles.h"

namespace novrix::testing {

using Key = std::string;

inline const std::uint8_t* KeyBytes(const Key& key) { return reinterpret_cast<const std::uint8_t*>(key.data()); }

class TreeDriver {
public:
  TreeDriver(TIndexFile& file, FakeCursor& cursor, std::uint8_t slot) : file_(file), cursor_(cursor), slot_(slot) {}

  void Insert(const Key& key, std::uint32_t record) {
    cursor_.activeIndex = slot_;
    if (file_.GetRootPageNumber(slot_) == 0) {
      TPage* page = nullptr;
      ASSERT_TRUE(file_.GetNextFreePage(cursor_, page));
      TPageHold root(file_, page);
      root->SetPageType(kPageLeafRoot);
      file_.SetRootPageNumber(slot_, root->GetPageNumber());
      cursor_.level = 1;
      cursor_.pages[1] = root->GetPageNumber();
      cursor_.counters[1] = 0;
      root->InsertIndexKey(cursor_, KeyBytes(key), 1, record);
      return;
    }
    TPageHold leaf(file_, Descend(key, +1));
    cursor_.counters[cursor_.level] = static_cast<std::uint16_t>(leaf->InsertScan(cursor_, KeyBytes(key)));
    leaf->InsertIndexKey(cursor_, KeyBytes(key), 1, record);
  }

  // An insert expected to fail, answered as the cursor layer does: the counts added on the way down are taken back.
  // Returns the error code raised (0 when none).
  std::uint16_t FailingInsert(const Key& key, std::uint32_t record) {
    cursor_.activeIndex = slot_;
    TPageHold leaf(file_, Descend(key, +1));
    const std::uint8_t leafLevel = cursor_.level;
    const auto pages = cursor_.pages;
    const auto counters = cursor_.counters;
    try {
      cursor_.counters[leafLevel] = static_cast<std::uint16_t>(leaf->InsertScan(cursor_, KeyBytes(key)));
      leaf->InsertIndexKey(cursor_, KeyBytes(key), 1, record);
    } catch (const ENOVRIXEngineError& e) {
      for (std::uint8_t level = 1; level < leafLevel; ++level) {
        TPage* page = nullptr;
        EXPECT_TRUE(file_.GetPage(cursor_, pages[level], page, false));
        TPageHold hold(file_, page);
        page->SetLowerKeyEntryCount(counters[level], page->GetLowerKeyEntryCount(counters[level]) - 1);
      }
      return e.ErrorCode();
    }
    return 0;
  }

  // The key must be in the tree.
  void Remove(const Key& key) {
    cursor_.activeIndex = slot_;
    TPageHold leaf(file_, Descend(key, -1));
    int position = 0;
    ASSERT_TRUE(leaf->SearchScan(cursor_, KeyBytes(key), position));
    cursor_.counters[cursor_.level] = static_cast<std::uint16_t>(position);
    leaf->DeleteIndexKey(cursor_);
  }

  // The record of a key and its logical position (1-based) in index order, from the counts along the path.
  bool Find(const Key& key, std::uint32_t& record, std::uint32_t& logical) {
    cursor_.activeIndex = slot_;
    TPage* page = nullptr;
    bool restart = false;
    logical = 0;
    if (!file_.GetRootPage(cursor_, page, restart)) return false;
    while (true) {
      TPageHold hold(file_, page);
      int position = 0;
      const bool found = page->FindScan(cursor_, KeyBytes(key), false, position, logical);
      if (page->IsLeaf()) {
        ++logical;
        record = page->GetRecordNumber(position);
        return found;
      }
      EXPECT_TRUE(file_.GetPage(cursor_, page->GetRecordNumber(position), page, false));
    }
  }

  // Every invariant of the tree; the keys and records in order must equal the model.
  void Check(const std::multimap<Key, std::uint32_t>& model) {
    cursor_.activeIndex = slot_;
    levels_.clear();
    visited_.clear();
    leaves_.clear();
    const std::uint32_t root = file_.GetRootPageNumber(slot_);
    if (root != 0) {
      Key first;
      std::uint32_t count = Visit(root, 0, first);
      EXPECT_EQ(count, model.size());
    }
    for (const std::vector<Page>& level : levels_) {
      for (std::size_t i = 0; i < level.size(); ++i) {
        EXPECT_EQ(level[i].left, i == 0 ? 0 : level[i - 1].number) << "left link of page " << level[i].number;
        EXPECT_EQ(level[i].right, i + 1 == level.size() ? 0 : level[i + 1].number)
            << "right link of page " << level[i].number;
      }
    }
    ASSERT_EQ(leaves_.size(), model.size());
    auto expected = model.begin();
    for (std::size_t i = 0; i < leaves_.size(); ++i, ++expected) {
      EXPECT_EQ(leaves_[i].first, expected->first) << "key " << i;
      EXPECT_EQ(leaves_[i].second, expected->second) << "record " << i;
      if (i > 0) {
        EXPECT_LT(CompareKeys(leaves_[i - 1].first, leaves_[i].first), 0) << "order at " << i;
      }
    }
    // Every page is in the tree or on the free chain, once.
    std::uint32_t n = file_.GetHeader().NextFreePage(slot_);
    const std::uint32_t ending = file_.GetNextEndingPageNumber(slot_);
    while (n != 0 && n != ending) {
      ASSERT_TRUE(visited_.insert(n).second) << "page " << n << " twice";
      TPage* page = nullptr;
      ASSERT_TRUE(file_.GetPage(cursor_, n, page, true));
      TPageHold hold(file_, page);
      n = page->GetRightPageNumber();
    }
    EXPECT_EQ(visited_.size(), ending - 1) << "pages reachable or free";
  }

private:
  struct Page {
    std::uint32_t number, left, right;
  };

  int CompareKeys(const Key& a, const Key& b) {
    return cursor_.CompareKeys(KeyBytes(a), KeyBytes(b), static_cast<std::uint16_t>(a.size()));
  }

  // Walks from the root to the leaf for the key, adding `delta` to the lower count of each entry passed.
  TPage* Descend(const Key& key, int delta) {
    TPage* page = nullptr;
    bool restart = false;
    EXPECT_TRUE(file_.GetRootPage(cursor_, page, restart));
    cursor_.level = 1;
    while (true) {
      cursor_.pages[cursor_.level] = page->GetPageNumber();
      if (page->IsLeaf()) return page;
      int position = 0;
      page->SearchScan(cursor_, KeyBytes(key), position);
      cursor_.counters[cursor_.level] = static_cast<std::uint16_t>(position);
      page->SetLowerKeyEntryCount(position, page->GetLowerKeyEntryCount(position) + static_cast<std::uint32_t>(delta));
      const std::uint32_t child = page->GetRecordNumber(position);
      file_.PutPage(page);
      EXPECT_TRUE(file_.GetPage(cursor_, child, page, false));
      ++cursor_.level;
    }
  }

  // Checks the subtree of page n at `depth`; returns its leaf count and its first key.
  std::uint32_t Visit(std::uint32_t n, std::size_t depth, Key& first) {
    EXPECT_TRUE(visited_.insert(n).second) << "page " << n << " reached twice";
    TPage* page = nullptr;
    EXPECT_TRUE(file_.GetPage(cursor_, n, page, false));
    const TPageFormat format = page->Format();
    const bool leaf = page->IsLeaf();
    const bool root = depth == 0;
    EXPECT_EQ(page->IsRoot(), root) << "type " << int(page->GetPageType()) << " of page " << n;
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    levels_[depth].push_back({n, page->GetLeftPageNumber(), page->GetRightPageNumber()});
    if (!root && page->GetMaximumKeyEntries() > 0) {
      EXPECT_GE(page->GetKeyEntryCount(), page->GetMaximumKeyEntries() / 2) << "fill of page " << n;
    }
    EXPECT_LE(page->GetMaximumKeyEntries() > 0 ? 0u : page->GetBytesUsed(), kPageDataSize);
    EXPECT_GT(page->GetKeyEntryCount(), 0) << "page " << n;
    std::vector<std::tuple<Key, std::uint32_t, std::uint32_t>> entries;
    for (int i = 1; i <= page->GetKeyEntryCount(); ++i) {
      entries.emplace_back(Key(reinterpret_cast<const char*>(page->GetKeyEntryPtr(i)), format.KeySize),
                           page->GetRecordNumber(i), page->GetLowerKeyEntryCount(i));
    }
    file_.PutPage(page);
    if (!entries.empty()) first = std::get<0>(entries.front());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& [key, number, count] = entries[i];
      if (i > 0) {
        EXPECT_LT(CompareKeys(std::get<0>(entries[i - 1]), key), 0) << "order in page " << n;
      }
      if (leaf) {
        leaves_.emplace_back(key, number);
        ++total;
        continue;
      }
      Key childFirst;
      std::uint32_t below = Visit(number, depth + 1, childFirst);
      EXPECT_EQ(childFirst, key) << "first key of child " << number << " of page " << n;
      EXPECT_EQ(count, below) << "lower count of child " << number << " of page " << n;
      total += below;
    }
    return total;
  }

  TIndexFile& file_;
  FakeCursor& cursor_;
  std::uint8_t slot_;
  std::vector<std::vector<Page>> levels_;
  std::set<std::uint32_t> visited_;
  std::vector<std::pair<Key, std::uint32_t>> leaves_;
};

} // namespace novrix::testing
