#include "engine/storage/lru_chain.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace novrix {
namespace {

struct TEntry {
  TEntry* Next = nullptr;
  TEntry* Prev = nullptr;
  bool Parked = false;
  bool Busy = false;
};

// Four entries, the oldest (0) in use: the victim search parks it and picks entry 1.
struct Chain {
  std::array<TEntry, 4> entries;
  TLruChain<TEntry> chain;

  Chain() {
    for (TEntry& entry : entries) chain.PushFront(&entry);
    entries[0].Busy = true;
    TEntry* victim = chain.FindVictim([](const TEntry* e) { return !e->Busy; });
    EXPECT_EQ(victim, &entries[1]);
  }
};

// The check the caches make after every flush and adjustment: it must see each way the chain can stop matching
// the cache's index, on the chain and on the parked list.
TEST(LruChain, AgreesOnlyWithAnIntactChainOfTheIndexSize) {
  struct Case {
    const char* name;
    std::size_t count;
    std::function<void(Chain&)> damage;
    bool agrees;
  };
  const Case cases[] = {
      {"intact", 4, [](Chain&) {}, true},
      {"index holds one more", 5, [](Chain&) {}, false},
      {"index holds one less", 3, [](Chain&) {}, false},
      {"entry dropped from the chain", 4, [](Chain& c) { c.entries[2].Next = c.entries[2].Next->Next; }, false},
      {"back link wrong", 4, [](Chain& c) { c.entries[1].Prev = &c.entries[3]; }, false},
      {"chained entry marked parked", 4, [](Chain& c) { c.entries[3].Parked = true; }, false},
      {"parked entry marked chained", 4, [](Chain& c) { c.entries[0].Parked = false; }, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Chain chain;
    test.damage(chain);
    EXPECT_EQ(chain.chain.Agrees(test.count), test.agrees);
  }
}

// The page cache moves a page given back to the front only while its chain holds it: a head, a tail and a lone
// parked entry have a null link on one side, and an entry taken out or never added has no link at all.
TEST(LruChain, HoldsEveryChainedAndParkedEntryAndNoOther) {
  Chain chain;
  TEntry stranger;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(chain.chain.Holds(&chain.entries[i])) << "entry " << i;
  EXPECT_TRUE(chain.entries[0].Parked);
  EXPECT_FALSE(chain.chain.Holds(&stranger));
  chain.chain.Unlink(&chain.entries[3]); // the head
  chain.chain.Unlink(&chain.entries[0]); // the lone parked entry
  EXPECT_FALSE(chain.chain.Holds(&chain.entries[3]));
  EXPECT_FALSE(chain.chain.Holds(&chain.entries[0]));
  EXPECT_TRUE(chain.chain.Holds(&chain.entries[2])) << "the new head";
  EXPECT_TRUE(chain.chain.Holds(&chain.entries[1]));
}

} // namespace
} // namespace novrix
