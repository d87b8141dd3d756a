#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "engine/errors/error_codes.h"
#include "engine/storage/tests/btree_driver.h"
#include "engine/storage/tests/index_file_fixture.h"
#include "engine/support/key_encoding.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::Index;
using testing::Key;
using testing::RaisedCode;
using testing::TreeDriver;

class BTree : public testing::IndexFileTest {
protected:
  // Slot 1 holds the index under test.
  void Define(std::uint16_t keySize, bool unique, std::uint8_t compression) {
    Create({testing::Field("Number", 6)});
    index.AddSecondaryIndex(Index("ByKey", keySize, {1}, unique, compression), false);
    cursor.activeIndex = 1;
    keySize_ = keySize;
    unique_ = unique;
  }

  // A key whose leading bytes rank it, followed by filler and a zero tail whose length varies with the rank;
  // non-unique keys share their field part among many records and end with the record ID.
  Key MakeKey(std::uint32_t rank, std::uint32_t record) const {
    Key key(keySize_, '\0');
    const std::size_t core = unique_ ? keySize_ : keySize_ - 4u;
    const std::uint32_t value = unique_ ? rank : rank % 97;
    for (int b = 0; b < 4; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>(value >> (24 - 8 * b));
    const std::size_t filler = std::min<std::size_t>(core - 4, value % 23 * 13);
    for (std::size_t i = 0; i < filler; ++i) key[4 + i] = static_cast<char>('a' + (value * 31 + i * 7) % 26);
    if (!unique_) FlipIntegerBits(static_cast<std::int32_t>(record), reinterpret_cast<std::uint8_t*>(key.data()) + core);
    return key;
  }

  // The record numbers of each leaf, left to right.
  std::vector<std::vector<std::uint32_t>> Leaves() {
    std::vector<std::vector<std::uint32_t>> leaves;
    TPage* page = nullptr;
    bool restart = false;
    if (!index.GetRootPage(cursor, page, restart)) return leaves;
    while (!page->IsLeaf()) {
      std::uint32_t child = page->GetRecordNumber(1);
      index.PutPage(page);
      EXPECT_TRUE(index.GetPage(cursor, child, page, false));
    }
    while (true) {
      leaves.emplace_back();
      for (int i = 1; i <= page->GetKeyEntryCount(); ++i) leaves.back().push_back(page->GetRecordNumber(i));
      std::uint32_t right = page->GetRightPageNumber();
      index.PutPage(page);
      if (right == 0) return leaves;
      EXPECT_TRUE(index.GetPage(cursor, right, page, false));
    }
  }

  static Key NumberKey(std::uint32_t i) {
    Key key(20, '\0');
    for (int b = 0; b < 4; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>(i >> (24 - 8 * b));
    return key;
  }

  // The header's page numbers and every cached page of slot 1: its header fields and entries, or, for a free page,
  // its link.
  std::string CacheImage() {
    std::string image = std::to_string(index.GetRootPageNumber(1)) + " " + std::to_string(index.GetHeader().NextFreePage(1)) +
                        " " + std::to_string(index.GetNextEndingPageNumber(1)) + "\n";
    for (std::uint32_t n = 1; n < index.GetNextEndingPageNumber(1) + 4; ++n) {
      const TPage* page = index.Cache().Peek(1, n);
      if (page == nullptr) continue;
      image += std::to_string(n) + (page->IsFree() ? " free " : " ") + std::to_string(page->GetRightPageNumber());
      if (!page->IsFree()) {
        image += " " + std::to_string(page->GetPageType()) + " " + std::to_string(page->GetLeftPageNumber());
        for (int i = 1; i <= page->GetKeyEntryCount(); ++i) {
          image += " [" + std::to_string(page->GetRecordNumber(i)) + "/" +
                   std::to_string(page->GetLowerKeyEntryCount(i)) + " " +
                   Key(reinterpret_cast<const char*>(page->GetKeyEntryPtr(i)), 4) + "]";
        }
      }
      image += "\n";
    }
    return image;
  }

  TreeDriver driver{index, cursor, 1};
  std::uint16_t keySize_ = 0;
  bool unique_ = true;
};

struct Shape {
  std::uint16_t keySize;
  bool unique;
  std::uint8_t compression;
};

TEST_F(BTree, RandomInsertsAndDeletesKeepEveryInvariantInEveryMode) {
  // Small pages (large keys) make deep trees quickly; each run grows the tree, shrinks it to nothing and grows it
  // again, flushing and dropping the cache now and then so that pages also come back through the codec.
  for (Shape shape : {Shape{526, true, 0}, Shape{526, false, 0}, Shape{500, true, 1}, Shape{500, false, 1},
                      Shape{500, true, 2}, Shape{500, false, 2}, Shape{500, true, 3}, Shape{500, false, 3},
                      Shape{20, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << "key size " << shape.keySize << ", unique " << shape.unique << ", mode "
                                    << int(shape.compression));
    Define(shape.keySize, shape.unique, shape.compression);
    // Room for every page, so that the checker does not decode the tree again after every step.
    table.settings.MaxTableIndexBufferSize = 128 * 8192;
    index.AdjustPageBuffers();
    std::mt19937 random(shape.keySize * 7 + shape.compression);
    std::multimap<Key, std::uint32_t> model;
    std::uint32_t nextRecord = 1;
    for (int step = 0; step < 600 && !HasFailure(); ++step) {
      const bool growing = step < 250 || (step >= 420 && step < 540);
      if (model.empty() || random() % 100 < (growing ? 75u : 20u)) {
        std::uint32_t record = nextRecord++;
        Key key = MakeKey(random() % 100000, record);
        if (model.count(key) != 0) continue;
        driver.Insert(key, record);
        model.emplace(key, record);
      } else {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        driver.Remove(it->first);
        model.erase(it);
      }
      if (step % 97 == 0) {
        index.FlushPageBuffers(false);
        index.FreePageBuffers(false);
      }
      driver.Check(model);
    }
  }
}

// The oldest keys removed first while new ones come in behind the last, as a log purged of its oldest rows: every
// leaf loses its entries from the front, through merges, balances and pages coming back through the codec, and the
// tree keeps every invariant and the keys of the model.
TEST_F(BTree, RemovingTheOldestKeysFirstKeepsEveryInvariant) {
  for (Shape shape : {Shape{20, true, 0}, Shape{20, false, 0}, Shape{24, true, 1}, Shape{24, false, 3}}) {
    SCOPED_TRACE(::testing::Message() << "key size " << shape.keySize << ", unique " << shape.unique << ", mode "
                                    << int(shape.compression));
    Define(shape.keySize, shape.unique, shape.compression);
    table.settings.MaxTableIndexBufferSize = 128 * 8192;
    index.AdjustPageBuffers();
    std::multimap<Key, std::uint32_t> model;
    std::uint32_t next = 1;
    const auto insert = [&] {
      Key key(shape.keySize, '\0');
      // Runs of equal field parts for the non-unique index, told apart by the record ID in the tail.
      const std::uint32_t value = shape.unique ? next : next / 3;
      for (int b = 0; b < 4; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>(value >> (24 - 8 * b));
      auto* tail = reinterpret_cast<std::uint8_t*>(key.data()) + shape.keySize - 4;
      if (!shape.unique) FlipIntegerBits(static_cast<std::int32_t>(next), tail);
      driver.Insert(key, next);
      model.emplace(key, next);
      ++next;
    };
    for (int i = 0; i < 700; ++i) insert();
    for (int step = 0; step < 1200 && !HasFailure(); ++step) {
      if (model.empty()) insert();
      driver.Remove(model.begin()->first);
      model.erase(model.begin());
      if (step % 3 == 0) insert();
      if (step % 97 == 0) {
        index.FlushPageBuffers(false);
        index.FreePageBuffers(false);
      }
      if (step % 20 == 0 || model.size() < 20) driver.Check(model);
    }
    driver.Check(model);
  }
}

TEST_F(BTree, LogicalPositionsFollowTheCountsAlongThePath) {
  Define(260, true, 0);
  std::multimap<Key, std::uint32_t> model;
  for (std::uint32_t i = 0; i < 120; ++i) {
    Key key = MakeKey((i * 37) % 120, i + 1);
    driver.Insert(key, i + 1);
    model.emplace(key, i + 1);
  }
  std::uint32_t position = 0;
  for (const auto& [key, record] : model) {
    ++position;
    std::uint32_t found = 0, logical = 0;
    ASSERT_TRUE(driver.Find(key, found, logical));
    EXPECT_EQ(found, record);
    EXPECT_EQ(logical, position);
  }
}

TEST_F(BTree, AnInsertBelowEveryKeyUpdatesEveryAncestor) {
  Define(260, true, 0);
  std::multimap<Key, std::uint32_t> model;
  for (std::uint32_t i = 0; i < 80; ++i) {
    Key key = MakeKey(1000 + i, i + 1);
    driver.Insert(key, i + 1);
    model.emplace(key, i + 1);
  }
  Key lowest = MakeKey(1, 500);
  driver.Insert(lowest, 500);
  model.emplace(lowest, 500);
  driver.Check(model); // the checker compares each interior key with its child's first key
  TPage* root = nullptr;
  bool restart = false;
  ASSERT_TRUE(index.GetRootPage(cursor, root, restart));
  TPageHold hold(index, root);
  EXPECT_EQ(root->GetPageType(), kPageInteriorRoot);
  EXPECT_EQ(Key(reinterpret_cast<const char*>(root->GetKeyEntryPtr(1)), 260), lowest);
}

TEST_F(BTree, RootLeafEmptiedGoesToTheFreeChainAndNextInsertReusesIt) {
  Define(20, true, 0);
  driver.Insert(MakeKey(5, 1), 1);
  const std::uint32_t root = index.GetRootPageNumber(1);
  driver.Remove(MakeKey(5, 1));
  EXPECT_EQ(index.GetRootPageNumber(1), 0u);
  EXPECT_EQ(index.GetHeader().NextFreePage(1), root);
  driver.Insert(MakeKey(6, 2), 2);
  EXPECT_EQ(index.GetRootPageNumber(1), root) << "free pages are reused before the file grows";
  EXPECT_EQ(index.GetNextEndingPageNumber(1), root + 1);
}

TEST_F(BTree, MergeOnlyWhenTheSumIsBelowTheMaximumElseBalance) {
  // Key size 526: leaves and interior pages hold 7 entries, a page is under-full below 3.
  struct Case {
    int rightExtra; // keys added to the right leaf after the split (4 + 3 entries)
    int expectLeaves;
  };
  for (Case c : {Case{0, 1}, Case{1, 2}}) {
    Define(526, true, 0);
    std::multimap<Key, std::uint32_t> model;
    for (std::uint32_t i = 1; i <= 8 + static_cast<std::uint32_t>(c.rightExtra); ++i) {
      driver.Insert(MakeKey(i, i), i);
      model.emplace(MakeKey(i, i), i);
    }
    // Leaves now hold 4 and 4 (+ extra); take the left leaf down to 2.
    for (std::uint32_t i : {1u, 2u}) {
      driver.Remove(MakeKey(i, i));
      model.erase(MakeKey(i, i));
    }
    driver.Check(model);
    TPage* root = nullptr;
    bool restart = false;
    const bool hasRoot = index.GetRootPage(cursor, root, restart);
    ASSERT_TRUE(hasRoot);
    TPageHold hold(index, root);
    EXPECT_EQ(root->IsLeaf() ? 1 : root->GetKeyEntryCount(), c.expectLeaves) << "extra " << c.rightExtra;
  }
}

TEST_F(BTree, SplitOfSevenLeavesFourAndThreeWithTheNewPageOnTheRight) {
  Define(526, true, 0);
  for (std::uint32_t i = 1; i <= 7; ++i) driver.Insert(MakeKey(i, i), i);
  TPage* page = nullptr;
  bool restart = false;
  ASSERT_TRUE(index.GetRootPage(cursor, page, restart));
  TPageHold left(index, page);
  ASSERT_EQ(left->GetKeyEntryCount(), 7);
  TPage* fresh = nullptr;
  ASSERT_TRUE(index.GetNextFreePage(cursor, fresh));
  TPageHold right(index, fresh);
  left->SplitIntoPage(cursor, *right);
  EXPECT_EQ(left->GetKeyEntryCount(), 4);
  EXPECT_EQ(right->GetKeyEntryCount(), 3);
  EXPECT_EQ(left->GetRightPageNumber(), right->GetPageNumber());
  EXPECT_EQ(right->GetLeftPageNumber(), left->GetPageNumber());
  EXPECT_EQ(right->GetPageType(), kPageLeaf);
  EXPECT_EQ(right->GetRecordNumber(1), 5u);
}

TEST_F(BTree, BalancingTenWithNinetyLeavesFiftyAndFifty) {
  Define(20, true, 0);
  TPageFormat format = index.FormatOf(1);
  TPage left, page;
  left.Bind(1, format);
  page.Bind(2, format);
  left.SetPageType(kPageLeaf);
  page.SetPageType(kPageLeaf);
  for (std::uint32_t i = 1; i <= 100; ++i) {
    TPage& to = i <= 90 ? left : page;
    int at = to.GetKeyEntryCount();
    to.InsertKeyEntry(testing::KeyBytes(NumberKey(i)), at);
    to.SetRecordNumber(at, i);
  }
  page.BalanceWithLeftPage(left);
  EXPECT_EQ(left.GetKeyEntryCount(), 50);
  EXPECT_EQ(page.GetKeyEntryCount(), 50);
  EXPECT_EQ(page.GetRecordNumber(1), 51u) << "entries stay in key order";
  TPage right;
  right.Bind(3, format);
  right.SetPageType(kPageLeaf);
  for (std::uint32_t i = 1; i <= 80; ++i) {
    int at = right.GetKeyEntryCount();
    right.InsertKeyEntry(testing::KeyBytes(NumberKey(200 + i)), at);
    right.SetRecordNumber(at, 200 + i);
  }
  page.BalanceWithRightPage(right);
  EXPECT_EQ(page.GetKeyEntryCount(), 65);
  EXPECT_EQ(right.GetKeyEntryCount(), 65);
  EXPECT_EQ(right.GetRecordNumber(1), 216u);
}

TEST_F(BTree, CompressedLeavesAreNeverMergedOnlyRemovedWhenEmpty) {
  Define(200, true, 3);
  std::multimap<Key, std::uint32_t> model;
  for (std::uint32_t i = 1; i <= 400; ++i) {
    driver.Insert(MakeKey(i, i), i);
    model.emplace(MakeKey(i, i), i);
  }
  const auto before = Leaves();
  ASSERT_GT(before.size(), 3u);
  // Every leaf down to its first entry: no leaf goes.
  for (const auto& leaf : before) {
    for (std::size_t i = 1; i < leaf.size(); ++i) {
      driver.Remove(MakeKey(leaf[i], leaf[i]));
      model.erase(MakeKey(leaf[i], leaf[i]));
    }
  }
  driver.Check(model);
  const auto after = Leaves();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], std::vector<std::uint32_t>{before[i][0]});
  // Each last entry takes its leaf along.
  for (std::size_t i = 0; i < before.size(); ++i) {
    driver.Remove(MakeKey(before[i][0], before[i][0]));
    model.erase(MakeKey(before[i][0], before[i][0]));
    driver.Check(model);
    EXPECT_EQ(Leaves().size(), before.size() - i - 1);
  }
  EXPECT_EQ(index.GetRootPageNumber(1), 0u);
}

TEST_F(BTree, ACompressedSplitWhereNeitherHalfFitsIsCorruption) {
  Define(200, true, 1);
  TPage* page = nullptr;
  ASSERT_TRUE(index.GetNextFreePage(cursor, page));
  TPageHold hold(index, page);
  page->SetPageType(kPageLeafRoot);
  // Keys that share nothing take 205 bytes each: 60 of them need 12300 bytes, more than two pages hold.
  for (std::uint32_t i = 0; i < 60; ++i) {
    Key key(200, static_cast<char>('A' + i % 26));
    key[0] = static_cast<char>(i);
    int at = page->GetKeyEntryCount();
    page->InsertKeyEntry(testing::KeyBytes(key), at);
  }
  page->CalculateCompressedSize();
  TPage* fresh = nullptr;
  ASSERT_TRUE(index.GetNextFreePage(cursor, fresh));
  TPageHold right(index, fresh);
  EXPECT_EQ(RaisedCode([&] { page->SplitIntoPage(cursor, *right); }), 0x2305);
}

// A split that fails on the way (a damaged link or free chain) leaves every cached page, the free chain, the
// file's end and the root as they were before the insert: nothing of the insert stays behind in the cache.
TEST_F(BTree, AFailedSplitLeavesTheIndexAsBeforeTheInsert) {
  enum class Damage { FreeChainPastTheEnd, RightLinkPastTheEnd, SecondFreePagePastTheEnd };
  struct Case {
    const char* name;
    Damage damage;
    std::uint32_t keys;   // 7 fill the root leaf; 31 fill an interior root with seven leaves, the outer one full
    bool below;           // the keys come in falling order and the insert goes before every key
  };
  const Case cases[] = {
      {"no page for the split", Damage::FreeChainPastTheEnd, 7, false},
      {"the root leaf's neighbour link is broken", Damage::RightLinkPastTheEnd, 7, false},
      {"a leaf's neighbour link is broken", Damage::RightLinkPastTheEnd, 31, false},
      {"no page for the new root", Damage::SecondFreePagePastTheEnd, 7, false},
      {"the parent's split finds no page", Damage::SecondFreePagePastTheEnd, 31, false},
      {"the parent's split fails after the first keys above changed", Damage::SecondFreePagePastTheEnd, 31, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Define(526, true, 0);
    table.settings.MaxTableIndexBufferSize = 128 * 8192;
    index.AdjustPageBuffers();
    const auto rank = [&](std::uint32_t i) { return c.below ? 1000 - i : 1000 + i; };
    std::multimap<Key, std::uint32_t> model;
    for (std::uint32_t i = 0; i < c.keys; ++i) {
      driver.Insert(MakeKey(rank(i), i + 1), i + 1);
      model.emplace(MakeKey(rank(i), i + 1), i + 1);
    }
    driver.Check(model);
    // The page the next key goes to: the outer leaf on the side the keys grow.
    std::uint32_t target = index.GetRootPageNumber(1);
    while (!index.Cache().Peek(1, target)->IsLeaf()) {
      TPage* page = index.Cache().Peek(1, target);
      target = page->GetRecordNumber(c.below ? 1 : page->GetKeyEntryCount());
    }
    TPage* leaf = index.Cache().Peek(1, target);
    ASSERT_EQ(leaf->GetKeyEntryCount(), 7);
    const std::uint32_t pastEnd = index.GetNextEndingPageNumber(1) + 3;
    const std::uint32_t rightLink = leaf->GetRightPageNumber();
    std::uint32_t freePage = 0;
    switch (c.damage) {
    case Damage::FreeChainPastTheEnd:
      index.SetNextFreePageNumber(1, pastEnd);
      break;
    case Damage::RightLinkPastTheEnd:
      leaf->SetRightPageNumber(pastEnd);
      break;
    case Damage::SecondFreePagePastTheEnd: {
      // One good free page whose link leads past the end: the first page taken is fine, the second is not.
      TPage* page = nullptr;
      ASSERT_TRUE(index.GetNextFreePage(cursor, page));
      index.PutPage(page);
      index.SetNextFreePage(*page);
      page->SetRightPageNumber(pastEnd);
      freePage = page->GetPageNumber();
      break;
    }
    }
    const std::string before = CacheImage();
    const Key key = MakeKey(rank(c.keys), c.keys + 1);
    EXPECT_EQ(driver.FailingInsert(key, c.keys + 1), NOVRIX_INDEXCORRUPT);
    EXPECT_EQ(CacheImage(), before);

    switch (c.damage) {
    case Damage::FreeChainPastTheEnd:
      index.SetNextFreePageNumber(1, 0);
      break;
    case Damage::RightLinkPastTheEnd:
      index.Cache().Peek(1, target)->SetRightPageNumber(rightLink);
      break;
    case Damage::SecondFreePagePastTheEnd:
      index.Cache().Peek(1, freePage)->SetRightPageNumber(0);
      break;
    }
    driver.Check(model);
    driver.Insert(key, c.keys + 1);
    model.emplace(key, c.keys + 1);
    driver.Check(model);
    index.FlushPageBuffers(false);
    index.FreePageBuffers(false);
    driver.Check(model);
  }
}

TEST_F(BTree, AnInteriorRootReducedToOneEntryHandsTheRootToItsChild) {
  Define(526, true, 0);
  std::multimap<Key, std::uint32_t> model;
  for (std::uint32_t i = 1; i <= 8; ++i) {
    driver.Insert(MakeKey(i, i), i);
    model.emplace(MakeKey(i, i), i);
  }
  const std::uint32_t oldRoot = index.GetRootPageNumber(1);
  for (std::uint32_t i = 8; i >= 5; --i) {
    driver.Remove(MakeKey(i, i));
    model.erase(MakeKey(i, i));
  }
  driver.Check(model);
  EXPECT_NE(index.GetRootPageNumber(1), oldRoot);
  TPage* root = nullptr;
  bool restart = false;
  ASSERT_TRUE(index.GetRootPage(cursor, root, restart));
  TPageHold hold(index, root);
  EXPECT_EQ(root->GetPageType(), kPageLeafRoot);
  EXPECT_EQ(root->GetLeftPageNumber(), 0u);
  EXPECT_EQ(root->GetRightPageNumber(), 0u);
}

} // namespace
} // namespace novrix

namespace novrix {
namespace {

TEST(IndexFileChecker, IndependentReaderWalksEveryTree) {
  std::filesystem::path script = std::filesystem::path(NOVRIX_CHECK_SCRIPT);
  if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not available";
  qv::testing::TestFolder folder;
  testing::FakeTable table;
  testing::FakeCursor cursor;
  {
    TDataFile data(table);
    data.FileName = folder / "Calls.DAT";
    TDataFileLayout layout;
    layout.Fields = testing::Numbered({testing::Field("Number", 6)});
    data.CreateDataFile(layout);
    data.WriteHeader(true);
    data.WriteFields();
    TIndexFile index(table, data);
    index.FileName = folder / "Calls.IDX";
    index.CreateFile();
    index.AddPrimaryIndex(testing::Index("", 5, {1}));
    index.AddSecondaryIndex(testing::Index("Packed", 9, {1}, false, kCompressBoth), false);
    std::multimap<testing::Key, std::uint32_t> model;
    for (std::uint8_t slot : {0, 1}) {
      testing::TreeDriver driver(index, cursor, slot);
      for (std::uint32_t i = 1; i <= 900; ++i) {
        testing::Key key(index.GetIndexDefinition(slot).KeySize, '\0');
        key[0] = 1;
        FlipIntegerBits(static_cast<std::int32_t>((i * 7919) % 1000), reinterpret_cast<std::uint8_t*>(key.data()) + 1);
        if (slot == 1) FlipIntegerBits(static_cast<std::int32_t>(i), reinterpret_cast<std::uint8_t*>(key.data()) + 5);
        driver.Insert(key, i);
      }
      for (std::uint32_t i = 1; i <= 900; i += 3) {
        testing::Key key(index.GetIndexDefinition(slot).KeySize, '\0');
        key[0] = 1;
        FlipIntegerBits(static_cast<std::int32_t>((i * 7919) % 1000), reinterpret_cast<std::uint8_t*>(key.data()) + 1);
        if (slot == 1) FlipIntegerBits(static_cast<std::int32_t>(i), reinterpret_cast<std::uint8_t*>(key.data()) + 5);
        driver.Remove(key);
      }
    }
    // The records the keys name: record i holds its number and ID i; every third one is deleted, and "Sys
    // Deleted" and the live count say so.
    testing::TreeDriver deleted(index, cursor, 31);
    const std::uint16_t offset = data.GetFieldDefinitionByPos(1).Offset;
    for (std::uint32_t i = 1; i <= 900; ++i) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data.GetNextFreeRecord(cursor, record));
      record->Initialize(true);
      record->GetRecordBuffer()[offset] = 1;
      PutLE(record->GetRecordBuffer(), offset + 1u, static_cast<std::int32_t>((i * 7919) % 1000));
      record->SetModified();
      data.PutRecord(record);
      const bool gone = i % 3 == 1;
      testing::Key key(5, static_cast<char>(gone ? 1 : 0));
      FlipIntegerBits(static_cast<std::int32_t>(i), reinterpret_cast<std::uint8_t*>(key.data()) + 1);
      deleted.Insert(key, i);
      if (!gone) index.IncActualRecordCount();
    }
    table.primaryIndex = true;
    for (std::uint32_t i = 1; i <= 900; i += 3) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data.GetRecord(cursor, i, false, false, 1, record));
      data.SetNextFreeRecord(*record);
      data.PutRecord(record);
    }
    data.FlushRecordBuffers();
    data.WriteHeader(true);
    index.FlushPageBuffers(false);
    index.WriteHeader(false);
    index.CloseFile();
    data.CloseFile();
  }
  auto run = [&](const std::string& name) {
    std::string command = QV_PYTHON " " + script.string() + " " + (folder / name) + " > " +
                          (folder / "out.txt") + " 2>&1";
    return std::system(command.c_str());
  };
  EXPECT_EQ(run("Calls.IDX"), 0) << qv::testing::ReadFile(folder / "out.txt");

  // A lower count that does not match its subtree is found.
  std::string bytes = qv::testing::ReadFile(folder / "Calls.IDX");
  const std::uint32_t root = GetLE<std::uint32_t>(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 14 + 86);
  bytes[root * 4096 + 13 + 5 + 4] ^= 1;
  qv::testing::WriteFile(folder / "Calls.IDX", bytes);
  EXPECT_NE(run("Calls.IDX"), 0);
}

} // namespace
} // namespace novrix
