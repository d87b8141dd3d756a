/*
 * Checks TList, which holds untyped pointers, and TStringList, which holds strings with an
 * attached object pointer. The order in which equal items end up after sorting is part of the
 * expected result, so a reference quicksort stands beside the tests for comparison. A sorted
 * string list places new entries through Find, which a subclass may override, and refuses changes
 * by position. Changes are announced through OnChanging and OnChange, once for a whole BeginUpdate
 * and EndUpdate bracket.
 */
#include "platform/rtl/lists.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Items are small integers stored in the pointer slots: key * 100 + tag, sorted by key only.
void* Item(std::uintptr_t key, std::uintptr_t tag) { return reinterpret_cast<void*>(key * 100 + tag); }
std::uintptr_t Value(void* item) { return reinterpret_cast<std::uintptr_t>(item); }
// Item(1, 1) is 101 and Item(1, 2) is 102: both have key 1 and compare equal, yet results can
// still tell them apart. Tags must stay below 100 or they would spill into the key; the random
// lists have at most 61 items.
int CompareKeys(void* a, void* b) {
  const auto ka = Value(a) / 100;
  const auto kb = Value(b) / 100;
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// The classic algorithm exactly as the framework states it: recursion into the left part, loop on the right.
void ClassicQuickSort(std::vector<void*>& v, int l, int r) {
  int i;
  do {
    i = l;
    int j = r;
    void* p = v[(l + r) >> 1];
    do {
      while (CompareKeys(v[i], p) < 0) ++i;
      while (CompareKeys(v[j], p) > 0) --j;
      // Equal items stop both scans and are swapped too, which is why a tied pair comes out
      // reversed. The test needs <=, not <: when i and j meet on one slot, both must still move or
      // the loop would never end.
      if (i <= j) {
        std::swap(v[i], v[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) ClassicQuickSort(v, l, j);
    l = i;
  } while (i < r);
}

std::vector<void*> Contents(const TList& list) {
  std::vector<void*> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

TEST(TList, IndexErrorsNameTheIndex) {
  TList list;
  list.Add(Item(1, 0));
  list.Add(Item(2, 0));
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"Get(-1)", [&] { list.Get(-1); }, "List index out of bounds (-1)"},
      {"Get(Count)", [&] { list.Get(2); }, "List index out of bounds (2)"},
      {"Put(Count)", [&] { list.Put(2, nullptr); }, "List index out of bounds (2)"},
      {"Delete(Count)", [&] { list.Delete(2); }, "List index out of bounds (2)"},
      {"Insert(Count+1)", [&] { list.Insert(3, nullptr); }, "List index out of bounds (3)"},
      {"Exchange", [&] { list.Exchange(0, 5); }, "List index out of bounds (5)"},
      {"Move to", [&] { list.Move(0, 2); }, "List index out of bounds (2)"},
      {"Move from", [&] { list.Move(7, 0); }, "List index out of bounds (7)"},
      {"Capacity below Count", [&] { list.SetCapacity(1); }, "List capacity out of bounds (1)"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " did not raise";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
  EXPECT_EQ(Contents(list), (std::vector<void*>{Item(1, 0), Item(2, 0)}));
}

TEST(TList, EditingOperationsKeepOrder) {
  TList list;
  for (std::uintptr_t k = 1; k <= 4; ++k) list.Add(Item(k, 0));
  list.Insert(0, nullptr);     // nil 1 2 3 4
  // The target index counts after the item was taken out, so 4 makes it the last of the five.
  list.Move(1, 4);             // nil 2 3 4 1
  list.Exchange(1, 2);         // nil 3 2 4 1
  EXPECT_EQ(list.Remove(Item(4, 0)), 3);  // nil 3 2 1
  EXPECT_EQ(list.Remove(Item(9, 0)), -1);
  list.SetCount(6);            // nil 3 2 1 nil nil
  list.Pack();                 // 3 2 1
  EXPECT_EQ(Contents(list), (std::vector<void*>{Item(3, 0), Item(2, 0), Item(1, 0)}));
  EXPECT_EQ(list.IndexOf(Item(1, 0)), 2);
  EXPECT_EQ(list.First(), Item(3, 0));
  EXPECT_EQ(list.Last(), Item(1, 0));
  list.SetCapacity(100);
  EXPECT_GE(list.Capacity(), 100);
  list.SetCapacity(3);
  EXPECT_EQ(Contents(list).size(), 3u);
}

TEST(TList, SortOrdersEqualItemsAsTheClassicQuicksort) {
  // Hand-checked: equal pairs and triples come out reversed.
  const struct {
    // Take the third list, written as key and tag: 21 11 22 12. The pivot is 11, and the first
    // pass swaps the ends to give 12 11 22 21. The last two are then sorted on their own, where
    // the tie swaps them to 21 22.
    std::vector<void*> input;
    std::vector<void*> sorted;
  } fixed[] = {
      {{Item(1, 1), Item(1, 2)}, {Item(1, 2), Item(1, 1)}},
      {{Item(1, 1), Item(1, 2), Item(1, 3)}, {Item(1, 3), Item(1, 2), Item(1, 1)}},
      {{Item(2, 1), Item(1, 1), Item(2, 2), Item(1, 2)}, {Item(1, 2), Item(1, 1), Item(2, 1), Item(2, 2)}},
  };
  for (const auto& f : fixed) {
    TList list;
    for (void* p : f.input) list.Add(p);
    list.Sort(CompareKeys);
    EXPECT_EQ(Contents(list), f.sorted);
  }

  // Many random lists with heavy ties: the same arrangement as the classic algorithm.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(random() % 60);
    // At most six keys for up to 61 items make ties common in the longer lists, and the position
    // stored as the tag shows how each tie was arranged.
    const unsigned keys = 1 + random() % 6;
    std::vector<void*> input;
    for (int i = 0; i < n; ++i) input.push_back(Item(random() % keys, static_cast<std::uintptr_t>(i)));
    TList list;
    for (void* p : input) list.Add(p);
    list.Sort(CompareKeys);
    ClassicQuickSort(input, 0, n - 1);
    ASSERT_EQ(Contents(list), input) << "round " << round;
  }
}

TEST(TList, InconsistentComparisonStaysInsideTheList) {
  std::mt19937 random(3);
  TList list;
  for (std::uintptr_t i = 0; i < 500; ++i) list.Add(Item(i, 0));
  for (int round = 0; round < 20; ++round) {
    // The answers are -1, 0 or 1 at random, so nothing guarantees that a scan stops at the pivot;
    // the sort has to keep its indexes in range by itself. The cast comes before the subtraction,
    // because 0 - 1 in unsigned arithmetic would wrap.
    list.Sort([&](void*, void*) { return static_cast<int>(random() % 3) - 1; });
  }
  std::vector<void*> seen = Contents(list);
  std::sort(seen.begin(), seen.end());
  for (std::uintptr_t i = 0; i < 500; ++i) ASSERT_EQ(seen[i], Item(i, 0));
}

std::vector<String> Strings(const TStrings& list) {
  std::vector<String> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

TEST(TStringList, SortedAddFollowsTheDuplicatesRule) {
  for (const auto rule : {TDuplicates::dupIgnore, TDuplicates::dupAccept, TDuplicates::dupError}) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(rule);
    list.Add("pear");
    list.Add("apple");
    list.Add("Fig");
    switch (rule) {
    case TDuplicates::dupIgnore:
      EXPECT_EQ(list.Add("APPLE"), 0);
      EXPECT_EQ(Strings(list), (std::vector<String>{"apple", "Fig", "pear"}));
      break;
    case TDuplicates::dupAccept:
      // A duplicate goes in at the index of the first equal entry, so the newest stands in front.
      EXPECT_EQ(list.Add("APPLE"), 0);
      EXPECT_EQ(Strings(list), (std::vector<String>{"APPLE", "apple", "Fig", "pear"}));
      break;
    case TDuplicates::dupError:
      try {
        list.Add("APPLE");
        ADD_FAILURE() << "duplicate accepted";
      } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "String list does not allow duplicates");
      }
      EXPECT_EQ(list.Count(), 3);
      break;
    }
  }
}

TEST(TStringList, FindGivesTheMatchOrTheInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupAccept);
  for (const char* s : {"b", "d", "d", "d", "f"}) list.Add(s);
  // Find reports the first of several equals, so D gives 1 though 2 and 3 match as well. On a miss
  // the index is where the key belongs: e goes to 4, after the three d entries, and z to 5, the
  // end.
  const struct {
    const char* key;
    bool found;
    int index;
  } cases[] = {{"a", false, 0}, {"b", true, 0}, {"c", false, 1}, {"D", true, 1}, {"e", false, 4}, {"z", false, 5}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(list.Find(c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  EXPECT_EQ(list.IndexOf("F"), 4);
  EXPECT_EQ(list.IndexOf("g"), -1);
}

TEST(TStringList, CaseRulesAreWindows1252) {
  TStringList list;
  list.Add("\xE9t\xE9");  // "été"
  list.Add("b");
  EXPECT_EQ(list.IndexOf("\xC9T\xC9"), 0);  // "ÉTÉ"
  EXPECT_EQ(list.IndexOf("B"), 1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("\xC9T\xC9"), -1);
  EXPECT_EQ(list.IndexOf("B"), -1);

  TStringList sorted;
  for (const char* s : {"b", "A", "a", "B"}) sorted.Add(s);
  sorted.SetCaseSensitive(true);
  sorted.SetSorted(true);
  EXPECT_EQ(Strings(sorted), (std::vector<String>{"A", "B", "a", "b"}));
  // Sorted again without case; equal letters end in the quicksort's order.
  sorted.SetCaseSensitive(false);
  // From A B a b the quicksort first swaps B with b, and later, in the left part, A with a, so
  // each small letter ends up in front.
  EXPECT_EQ(Strings(sorted), (std::vector<String>{"a", "A", "b", "B"}));
}

TEST(TStringList, SortedListRefusesPositionalChangesWithoutLosingEntries) {
  TStringList list;
  list.Add("b");
  list.Add("a");
  list.SetSorted(true);
  EXPECT_THROW(list.Insert(0, "z"), EListError);
  EXPECT_THROW(list.Put(0, "z"), EListError);
  try {
    // If Move deleted first and was then refused on inserting, the entry would be gone; the
    // contents are checked below for that reason.
    list.Move(0, 1);
    ADD_FAILURE() << "moved inside a sorted list";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Operation not allowed on sorted list");
  }
  EXPECT_EQ(Strings(list), (std::vector<String>{"a", "b"}));
  EXPECT_THROW(list.Get(2), EListError);
}

TEST(TStringList, ObjectsTravelWithTheirEntries) {
  int one = 1, two = 2, three = 3;
  TStringList list;
  list.AddObject("c", &three);
  list.AddObject("a", &one);
  list.InsertObject(1, "b", &two);
  list.Exchange(0, 2);  // a b c
  list.Move(2, 0);      // c a b
  list.SetSorted(true); // a b c
  EXPECT_EQ(Strings(list), (std::vector<String>{"a", "b", "c"}));
  EXPECT_EQ(list.GetObject(0), &one);
  EXPECT_EQ(list.GetObject(1), &two);
  EXPECT_EQ(list.GetObject(2), &three);
  EXPECT_EQ(list.IndexOfObject(&three), 2);
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetObject(1), &two);
  EXPECT_FALSE(copy.Sorted());
}

TEST(TStringList, TextSplitsAtEveryLineBreakAndJoinsWithCrLf) {
  // A final line break ends the last line and does not start an empty one, yet "x\n\n" has an
  // empty second line. In "\n\r" the characters are in the wrong order for a pair, so they count
  // as two breaks.
  const struct {
    const char* text;
    std::vector<String> lines;
    const char* joined;
  } cases[] = {
      {"", {}, ""},
      {"one", {"one"}, "one\r\n"},
      {"a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}, "a\r\nb\r\nc\r\nd\r\n"},
      {"a\r\n\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"\n\r", {"", ""}, "\r\n\r\n"},
      {"x\n\n", {"x", ""}, "x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(Strings(list), c.lines) << c.text;
    EXPECT_EQ(list.Text(), c.joined) << c.text;
  }
}

TEST(TStringList, CommaTextQuotesWhatWouldNotSurviveAndParsesBack) {
  // A single empty entry has to be written as a pair of quotes, since an empty text already means
  // no entries. Beside other entries, nothing between two commas is enough.
  const struct {
    std::vector<String> entries;
    const char* comma;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b", "", "x"}, "\"a b\",,x"},
      {{"d,e", "f\"g", "tab\there"}, "\"d,e\",\"f\"\"g\",\"tab\there\""},
  };
  for (const auto& c : cases) {
    TStringList list;
    for (const auto& e : c.entries) list.Add(e);
    EXPECT_EQ(list.CommaText(), c.comma);
    TStringList back;
    back.SetCommaText(c.comma);
    EXPECT_EQ(Strings(back), c.entries) << c.comma;
  }
  // Spaces separate entries just as commas do, a comma at the end adds an empty entry, and an
  // unclosed quote runs to the end of the text.
  const struct {
    const char* comma;
    std::vector<String> entries;
  } parses[] = {
      {"  a b ,c,", {"a", "b", "c", ""}},
      {"\"open", {"open"}},
      {"\"x\"y", {"x", "y"}},
      {", ,", {"", "", ""}},
  };
  for (const auto& p : parses) {
    TStringList list;
    list.SetCommaText(p.comma);
    EXPECT_EQ(Strings(list), p.entries) << p.comma;
  }
}

TEST(TStringList, NamesAndValues) {
  TStringList list;
  list.SetText("Port=COM1\nplain\nSpeed=9600\n=empty name\nSpeed=1200");
  EXPECT_EQ(list.Names(0), "Port");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.IndexOfName("SPEED"), 2);
  EXPECT_EQ(list.Values("speed"), "9600");
  EXPECT_EQ(list.Values("plain"), "");
  // The entry plain has no equals sign and so does not count as one with an empty name; the search
  // goes on to "=empty name".
  EXPECT_EQ(list.Values(""), "empty name");
  list.SetValue("Port", "COM2=x");
  EXPECT_EQ(list[0], "Port=COM2=x");
  EXPECT_EQ(list.Values("Port"), "COM2=x");
  list.SetValue("Parity", "N");
  EXPECT_EQ(list[list.Count() - 1], "Parity=N");
  list.SetValue("Speed", "");
  EXPECT_EQ(list.Values("Speed"), "1200");
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("speed"), -1);
}

// A list whose search treats a trailing "*" in an entry as matching every key with that prefix.
class TPrefixList : public TStringList {
public:
  bool Find(const String& s, int& index) const override {
    // index is both the counter and the caller's result: when the loop runs out it equals Count(),
    // the place to append.
    for (index = 0; index < Count(); ++index) {
      const String e = Get(index);
      // For 555* the first three characters are compared. The empty check must come first, because
      // back() on an empty string is undefined.
      if (!e.empty() && e.back() == '*' && s.compare(0, e.size() - 1, e, 0, e.size() - 1) == 0) return true;
      // The entries are in order, so the first one not below s settles it: an equal one is the
      // match, a greater one marks where s belongs.
      if (CompareStrings(e, s) >= 0) return CompareStrings(e, s) == 0;
    }
    return false;
  }
};

TEST(TStringList, AddAndIndexOfUseTheOverriddenFind) {
  TPrefixList list;
  list.SetSorted(true);
  list.Add("555*");
  list.Add("777");
  EXPECT_EQ(list.IndexOf("5551234"), 0);
  EXPECT_EQ(list.Add("5559999"), 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Add("600"), 1);
  EXPECT_EQ(Strings(list), (std::vector<String>{"555*", "600", "777"}));
}

TEST(TStringList, CustomSortUsesTheQuicksortAndLeavesSortedListsAlone) {
  TStringList list;
  for (const char* s : {"b1", "a1", "b2", "a2"}) list.Add(s);
  // Compare the first letter only: ties end in the quicksort's order.
  list.CustomSort([](TStringList& l, int i, int j) { return l[i][0] - l[j][0]; });
  EXPECT_EQ(Strings(list), (std::vector<String>{"a2", "a1", "b1", "b2"}));

  TStringList sorted;
  sorted.Add("x");
  sorted.Add("y");
  sorted.SetSorted(true);
  // This comparison would reverse the list if it were used; a sorted list must keep the order Find
  // relies on.
  sorted.CustomSort([](TStringList&, int i, int j) { return j - i; });
  EXPECT_EQ(Strings(sorted), (std::vector<String>{"x", "y"}));
}

TEST(TStringList, ChangeEventsFireOncePerUpdateBracket) {
  TStringList list;
  std::vector<String> events;
  list.OnChanging = [&](TStringList& l) { events.push_back("changing " + std::to_string(l.Count())); };
  list.OnChange = [&](TStringList& l) { events.push_back("change " + std::to_string(l.Count())); };
  list.Add("a");
  list.BeginUpdate();
  list.Add("b");
  list.BeginUpdate();
  list.Delete(0);
  list.EndUpdate();
  list.Add("c");
  list.EndUpdate();
  list.SetText("x\ny");
  // SetText replaces both lines but adds just one pair of events, and the outer bracket above
  // turned three edits into changing 1 and change 2.
  EXPECT_EQ(events, (std::vector<String>{"changing 0", "change 1", "changing 1", "change 2", "changing 2",
                                         "change 2"}));
}

TEST(TStringList, AFailedBulkChangeStillEndsItsUpdate) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupError);
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  try {
    list.Assign(std::vector<String>{"b", "a", "b"});
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  EXPECT_EQ(Strings(list), (std::vector<String>{"a", "b"}));
  // The exception left Assign after two entries, yet the update was closed and the change
  // announced.
  EXPECT_EQ(changes, 1);
  // If the earlier update were still open, this call would not raise the count to 2.
  list.Assign(std::vector<String>{"c"});
  EXPECT_EQ(Strings(list), (std::vector<String>{"c"}));
  EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace qv
