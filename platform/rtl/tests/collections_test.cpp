/*
 * Checks how a typed collection numbers, moves, copies and deletes its items and when it reports
 * changes, then how a locked list behaves under two threads. Small subclasses override the
 * collection's hooks and record what they receive, so the tests can compare the number, order and
 * argument of the calls. Item changes reach the collection through Changed, and update brackets
 * hold the reports back until the outermost one closes.
 */
#include "platform/rtl/collections.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/thread_list.h"

namespace qv {
namespace {

class Named : public TCollectionItem {
public:
  String name;
  // Copies from another Named and reports the change; a source of another type goes to the base
  // class.
  void Assign(const TPersistent* source) override {
    if (const auto* other = dynamic_cast<const Named*>(source)) {
      name = other->name;
      Changed(false);
      return;
    }
    TCollectionItem::Assign(source);
  }
  void Rename(const String& value) {
    name = value;
    Changed(false);
  }
};

// Update receives the changed item, or null when the change concerns the collection as a whole.
class Counting : public TTypedCollection<Named> {
public:
  Counting() : TTypedCollection(ItemClassOf<Named>("Named")) {}
  int updates = 0;
  TCollectionItem* lastItem = nullptr;

protected:
  void Update(TCollectionItem* item) override {
    ++updates;
    lastItem = item;
  }
};

TEST(Collection, NestedUpdateBracketsGiveOneUpdate) {
  Counting c;
  c.BeginUpdate();
  c.BeginUpdate();
  c.Add().name = "a";
  c.Add().name = "b";
  c.Delete(0);
  c.EndUpdate();
  EXPECT_EQ(c.updates, 0);
  c.EndUpdate();
  EXPECT_EQ(c.updates, 1);
  EXPECT_EQ(c.lastItem, nullptr);
  // Outside a bracket each change reports itself; an item change names the item.
  c.Item(0).Rename("c");
  EXPECT_EQ(c.updates, 2);
  EXPECT_EQ(c.lastItem, &c.Item(0));
  c.EndUpdate(); // unbalanced: ignored
  EXPECT_EQ(c.UpdateCount(), 0);
}

TEST(Collection, MovingAnItemRenumbers) {
  Counting c;
  for (const char* n : {"a", "b", "c", "d"}) c.Add().name = n;
  Named& d = c.Item(3);
  // Moving d from 3 to 1 shifts b and c up by one: a, d, b, c. Moving a to 3 then gives d, b, c,
  // a.
  d.SetIndex(1);
  EXPECT_EQ(d.Index(), 1);
  String order;
  for (int i = 0; i < c.Count(); ++i) order += c.Item(i).name + std::to_string(c.Item(i).Index());
  EXPECT_EQ(order, "a0d1b2c3");
  c.Item(0).SetIndex(3);
  EXPECT_EQ(c.Item(3).name, "a");
  // Index 4 equals the count; a move needs the index of an existing place.
  EXPECT_THROW(c.Item(0).SetIndex(4), EListError);
  EXPECT_THROW(c.Insert(5), EListError);
  Named& inserted = c.Insert(0);
  EXPECT_EQ(inserted.Index(), 0);
  EXPECT_EQ(inserted.Collection(), &c);
}

// Records each item that is about to go, with the index it still has.
class Watching : public TTypedCollection<Named> {
public:
  Watching() : TTypedCollection(ItemClassOf<Named>("Named")) {}
  String gone;

protected:
  // The item is still in the list here, so its index is valid. The cast holds because this
  // collection creates only Named items.
  void Deleting(TCollectionItem& item) override {
    gone += static_cast<Named&>(item).name + std::to_string(item.Index()) + " ";
  }
};

TEST(Collection, DeletingSeesEachItemInPlaceBeforeItGoes) {
  Watching c;
  for (const char* n : {"a", "b", "c", "d"}) c.Add().name = n;
  c.Delete(1);
  EXPECT_EQ(c.gone, "b1 ");
  c.gone.clear();
  // Clearing runs from the last item to the first, so no remaining item is renumbered on the way;
  // c already has index 1 since b went.
  c.Clear();
  EXPECT_EQ(c.gone, "d2 c1 a0 ");
  EXPECT_EQ(c.Count(), 0);
}

TEST(Collection, AssignCopiesItemsInOneUpdate) {
  Counting source;
  source.Add().name = "x";
  source.Add().name = "y";
  Counting dest;
  dest.Add().name = "old";
  // Adding "old" was itself reported, so the count restarts to isolate Assign.
  dest.updates = 0;
  dest.Assign(&source);
  ASSERT_EQ(dest.Count(), 2);
  EXPECT_EQ(dest.Item(1).name, "y");
  EXPECT_EQ(dest.updates, 1);
  TComponent other(nullptr);
  EXPECT_THROW(dest.Assign(&other), EConvertError);
}

TEST(ThreadList, LockListGuardsTheList) {
  TThreadList list;
  int values[2] = {};
  auto worker = [&](void* item) {
    for (int i = 0; i < 200; ++i) {
      list.Add(item);
      list.Remove(item);
    }
    // Each worker ends with its item in the list, so lost or torn changes would show as a count
    // other than 2.
    list.Add(item);
  };
  std::thread t1(worker, &values[0]);
  std::thread t2(worker, &values[1]);
  t1.join();
  t2.join();
  TList& locked = list.LockList();
  EXPECT_EQ(locked.Count(), 2);
  list.UnlockList();
  // The item is already present, and adding it again leaves the count at 2.
  list.Add(&values[0]);
  // LockList takes the lock even inside an expression, so it needs its own UnlockList.
  EXPECT_EQ(list.LockList().Count(), 2);
  list.UnlockList();
}

} // namespace
} // namespace qv
