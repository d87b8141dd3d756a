/*
 * Builds small item trees and compares the notices they send, line by line, with the expected
 * text. The tests cover inserting, moving, deleting and refusing children, which setter leads to a
 * resize, a repaint or nothing, and how options and radio groups work between relatives. Notices
 * go to the handlers registered on an item and are passed on through embedded groups and links up
 * to a fixed distance. The destruction tests free trees from different ends, since parents,
 * owners, links and image lists hold pointers to one another that must be cleared in time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/toolbar/tests/item_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Names(const TTBCustomItem& parent) {
  std::vector<std::string> names;
  for (int i = 0; i < parent.Count(); ++i) names.push_back(NameOf(parent.GetItem(i)));
  return names;
}

// A root "root" with children a, b, c and a recorder on the root.
class ItemTree : public ::testing::Test {
protected:
  // The children have no owner, so the root frees them. The recorder starts to listen after they
  // are added, and each test therefore begins with an empty record.
  ItemTree() {
    for (const char* name : {"a", "b", "c"}) {
      auto* item = new TestItem(nullptr, name);
      root->Add(item);
      children.push_back(item);
    }
    recorder.Listen(*root);
  }
  // A test's onNotice often refers to locals of the test body, which are gone by now. It must be
  // cleared before the root is freed, because freeing the children sends deleting notices.
  ~ItemTree() override {
    recorder.onNotice = nullptr;
    root.reset();
  }
  // Declared first: the recorder hears the tree's last notices.
  NoticeRecorder recorder;
  std::unique_ptr<TestItem> root = std::make_unique<TestItem>(nullptr, "root");
  // Pointers in the order a, b, c as first added; they don't follow later moves, and a freed child
  // leaves its pointer dangling.
  std::vector<TestItem*> children;
};

// A view that has seen "begin" waits for "end", so the end must be sent even when a handler throws
// in between. The exception still reaches the caller, and the new item stays in the tree.
TEST_F(ItemTree, InsertNotifiesInsideAnUpdateBracketEvenWhenAHandlerThrows) {
  auto* d = new TestItem(nullptr, "d");
  root->Insert(1, d);
  EXPECT_THAT(Names(*root), ElementsAre("a", "d", "b", "c"));
  EXPECT_EQ(d->Parent(), root.get());
  EXPECT_THAT(recorder.lines, ElementsAre("begin root -1 -", "inserted root 1 d", "end root -1 -"));

  recorder.lines.clear();
  recorder.onNotice = [](TTBItemChangedAction action) {
    if (action == TTBItemChangedAction::tbicInserted) throw Exception("view failed");
  };
  auto* e = new TestItem(nullptr, "e");
  EXPECT_THROW(root->Add(e), Exception);
  // With a, d, b and c already there, Add puts the item at index 4.
  EXPECT_THAT(recorder.lines, ElementsAre("begin root -1 -", "inserted root 4 e", "end root -1 -"));
  EXPECT_EQ(root->IndexOf(e), 4);
}

TEST_F(ItemTree, DeleteNotifiesWhileTheChildIsStillInPlaceAndDoesNotFreeIt) {
  std::vector<std::string> seen;
  // Looks at the tree from within the notice, where a view must still find the child at its index
  // and with its parent set.
  recorder.onNotice = [&](TTBItemChangedAction) {
    seen.push_back(NameOf(root->GetItem(1)) + " parent " + NameOf(children[1]->Parent()));
  };
  root->Delete(1);
  // Delete takes the child out without freeing it, so from here on the test has to own it.
  std::unique_ptr<TestItem> b(children[1]);
  EXPECT_THAT(recorder.lines, ElementsAre("deleting root 1 b"));
  EXPECT_THAT(seen, ElementsAre("b parent root"));
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_THAT(Names(*root), ElementsAre("a", "c"));
  // Removing an item that is no longer a child does nothing and sends no second notice.
  root->Remove(b.get());
  EXPECT_THAT(recorder.lines, ElementsAre("deleting root 1 b"));
}

TEST_F(ItemTree, MoveDeletesAndReinsertsInOneBracketAndTheSameIndexDoesNothing) {
  root->Move(2, 2);
  EXPECT_THAT(recorder.lines, IsEmpty());
  // The target index counts after the item has been taken out: a, b, c becomes b, c, and a then
  // goes in at 2. The inner begin and end come from the insertion, nested inside the move's own
  // pair, so a view must count brackets and not treat the first end as the last.
  root->Move(0, 2);
  EXPECT_THAT(Names(*root), ElementsAre("b", "c", "a"));
  EXPECT_THAT(recorder.lines, ElementsAre("begin root -1 -", "deleting root 0 a", "begin root -1 -",
                                          "inserted root 2 a", "end root -1 -", "end root -1 -"));
}

TEST_F(ItemTree, ClearFreesTheChildrenLastFirst) {
  recorder.lines.clear();
  root->Clear();
  EXPECT_EQ(root->Count(), 0);
  // Going from the end keeps the indexes of the children still waiting valid, so each notice names
  // the place its child really has.
  EXPECT_THAT(recorder.lines, ElementsAre("deleting root 2 c", "deleting root 1 b", "deleting root 0 a"));
}

TEST_F(ItemTree, RefusedOperationsRaiseAndLeaveTheTreeUnchanged) {
  auto* grandchild = new TestItem(nullptr, "g");
  children[0]->Add(grandchild);
  recorder.lines.clear();
  // Stays owned here, because a refused Insert must not take the item over.
  auto loose = std::make_unique<TestItem>(nullptr, "loose");
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  // Three children allow insert positions 0 to 3, so 4 is the first one refused, while for get,
  // delete and move 3 is already too high. The last two rows would close a loop in the tree, and a
  // walk up or down it would not end.
  const std::vector<Case> cases{
      {"insert below 0", [&] { root->Insert(-1, loose.get()); }, STBToolbarIndexOutOfBounds.Text},
      {"insert past the end", [&] { root->Insert(4, loose.get()); }, STBToolbarIndexOutOfBounds.Text},
      {"get at count", [&] { root->GetItem(3); }, STBToolbarIndexOutOfBounds.Text},
      {"delete at count", [&] { root->Delete(3); }, STBToolbarIndexOutOfBounds.Text},
      {"move to count", [&] { root->Move(0, 3); }, STBToolbarIndexOutOfBounds.Text},
      {"move from below 0", [&] { root->Move(-1, 0); }, STBToolbarIndexOutOfBounds.Text},
      {"insert a child again", [&] { root->Add(children[1]); }, STBToolbarItemReinserted.Text},
      {"insert a child elsewhere", [&] { children[2]->Add(children[1]); }, STBToolbarItemReinserted.Text},
      {"insert a root under itself", [&] { root->Add(root.get()); }, STBToolbarItemReinserted.Text},
      {"insert a root under its grandchild", [&] { grandchild->Add(root.get()); }, STBToolbarItemReinserted.Text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      // Reached when the call raises nothing, which would otherwise let the row pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ETBItemError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_THAT(Names(*root), ElementsAre("a", "b", "c"));
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(grandchild->Count(), 0);
    EXPECT_THAT(recorder.lines, IsEmpty());
  }
  // The tree is still a tree: its walks end.
  EXPECT_EQ(grandchild->TopmostParent(), root.get());
  EXPECT_TRUE(root->ContainsItem(grandchild));
  EXPECT_TRUE(root->ContainsItem(root.get()));
  EXPECT_FALSE(grandchild->ContainsItem(root.get()));
}

TEST_F(ItemTree, SettersSendOneNoticeToTheParentOnlyWhenTheValueChanges) {
  // The notices are read at the root, b's parent, so they carry root as sender and b as the item,
  // with index -1.
  TestItem& b = *children[1];
  // Lists of equal and of different size, because swapping images needs a new layout when the size
  // changes and otherwise a repaint.
  TImageList small(16, 16), sameSize(16, 16), large(24, 24);
  struct Case {
    const char* what;
    std::function<void()> set;
    const char* notice;  // empty: none
  };
  // The rows run in order on the same item, and each one starts from the state the last one left.
  // "Caption again" and "enabled again" are silent for that reason, and image index 5 to 3 is a
  // repaint because an image was already there. Adding or moving a row changes what the later ones
  // should expect.
  const std::vector<Case> cases{
      {"caption", [&] { b.SetCaption("&Open"); }, "resize root -1 b"},
      {"caption again", [&] { b.SetCaption("&Open"); }, ""},
      {"display mode", [&] { b.SetDisplayMode(TTBItemDisplayMode::nbdmTextOnly); }, "resize root -1 b"},
      {"visible", [&] { b.SetVisible(false); }, "resize root -1 b"},
      {"checked", [&] { b.SetChecked(true); }, "invalidate root -1 b"},
      {"enabled", [&] { b.SetEnabled(false); }, "invalidate root -1 b"},
      {"enabled again", [&] { b.SetEnabled(false); }, ""},
      {"image index -1 to 5", [&] { b.SetImageIndex(5); }, "resize root -1 b"},
      {"image index 5 to 3", [&] { b.SetImageIndex(3); }, "invalidate root -1 b"},
      {"image index 3 to -1", [&] { b.SetImageIndex(-1); }, "resize root -1 b"},
      {"images first set", [&] { b.SetImages(&small); }, "resize root -1 b"},
      {"images of the same size", [&] { b.SetImages(&sameSize); }, "invalidate root -1 b"},
      {"images of another size", [&] { b.SetImages(&large); }, "resize root -1 b"},
      {"images cleared", [&] { b.SetImages(nullptr); }, "resize root -1 b"},
      {"group index (unchecked siblings)", [&] { b.SetGroupIndex(4); }, ""},
      {"submenu images", [&] { b.SetSubMenuImages(&small); }, ""},
      {"link", [&] { b.SetLinkSubitems(children[0]); }, ""},
      {"options with a size effect", [&] { b.SetOptions({TTBItemOption::tboDropdownArrow}); },
       "resize root -1 b"},
      {"options without one", [&] { b.SetOptions({TTBItemOption::tboDropdownArrow, TTBItemOption::tboShowHint}); },
       ""},
      {"name", [&] { b.SetName("renamed"); }, "name root -1 renamed"},
      {"name again", [&] { b.SetName("renamed"); }, ""},
      {"name through the component", [&] { static_cast<TComponent&>(b).SetName("b"); }, "name root -1 b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so the check covers that one setter.
    recorder.lines.clear();
    c.set();
    if (std::string(c.notice).empty())
      EXPECT_THAT(recorder.lines, IsEmpty());
    else
      EXPECT_THAT(recorder.lines, ElementsAre(c.notice));
  }
}

TEST_F(ItemTree, LinkAndSubmenuImagesNotifyTheItemsOwnViews) {
  NoticeRecorder own;
  TestItem& b = *children[1];
  // Submenu images and links change what is shown inside b and not b itself, so these notices go
  // to b's own handlers and the parent hears nothing.
  own.Listen(b);
  TImageList list(16, 16);
  b.SetSubMenuImages(&list);
  b.SetLinkSubitems(children[0]);
  // An item cannot link to itself. The call ends as a cleared link, which is why a second
  // "changed" is sent and the first child loses b from its link parents.
  b.SetLinkSubitems(&b);
  EXPECT_THAT(own.lines, ElementsAre("images b -1 -", "changed b -1 -", "changed b -1 -"));
  EXPECT_EQ(b.LinkSubitems(), nullptr);
  EXPECT_THAT(children[0]->LinkParents(), IsEmpty());
  EXPECT_EQ(b.EffectiveSubitems(), &b);

  own.lines.clear();
  // The item listens to the list it was given, so a new picture size reaches b's views without any
  // call on b.
  list.SetSize(20, 20);
  EXPECT_THAT(own.lines, ElementsAre("images b -1 -"));
}

TEST_F(ItemTree, ChangesOfTheImageListReachTheViews) {
  TestItem& a = *children[0];
  TImageList list(16, 16);
  a.SetImages(&list);
  recorder.lines.clear();
  TBitmap bitmap;
  bitmap.SetSize(16, 16);
  // A new picture of the same size needs a repaint; the new list size below needs a fresh layout.
  list.Add(bitmap);
  list.SetSize(24, 24);
  EXPECT_THAT(recorder.lines, ElementsAre("invalidate root -1 a", "resize root -1 a"));
}

TEST_F(ItemTree, FreedReferencesAreCleared) {
  TestItem& a = *children[0];
  auto images = std::make_unique<TImageList>(16, 16);
  auto subImages = std::make_unique<TImageList>(16, 16);
  auto linked = std::make_unique<TestItem>(nullptr, "linked");
  a.SetImages(images.get());
  a.SetSubMenuImages(subImages.get());
  a.SetLinkSubitems(linked.get());
  children[1]->SetLinkSubitems(linked.get());
  // Both a and b link to it, and both must be told when it is freed.
  EXPECT_EQ(linked->LinkParents().size(), 2u);
  EXPECT_EQ(a.EffectiveSubitems(), linked.get());

  images.reset();
  subImages.reset();
  linked.reset();
  EXPECT_EQ(a.Images(), nullptr);
  EXPECT_EQ(a.SubMenuImages(), nullptr);
  EXPECT_EQ(a.LinkSubitems(), nullptr);
  EXPECT_EQ(children[1]->LinkSubitems(), nullptr);
  // Without a link an item's own children are in effect again.
  EXPECT_EQ(a.EffectiveSubitems(), &a);

  // A link parent freed first leaves the linked item's list.
  auto target = std::make_unique<TestItem>(nullptr, "target");
  a.SetLinkSubitems(target.get());
  // Frees a while the linked item lives on. The item must drop a from its link parents, or it
  // would later send notices to freed memory. The fixture's own reset then finds nothing to free.
  root.reset();
  EXPECT_THAT(target->LinkParents(), IsEmpty());
}

// Follows options from the root to a grandchild as each level inherits, adds its own, and then has
// its mask take some away. tboToolbarSize counts just together with tboToolbarStyle.
TEST(ItemOptions, InheritanceMaskAndTheToolbarSizeRule) {
  TestItem root(nullptr, "root");
  root.SetOptions({TTBItemOption::tboDefault, TTBItemOption::tboShowHint});
  auto* child = new TestItem(nullptr, "child");
  auto* grandchild = new TestItem(nullptr, "grandchild");
  child->Add(grandchild);
  root.Add(child);
  // tboDefault belongs to the one item that has it and is not passed on, while tboShowHint goes
  // down both levels.
  EXPECT_EQ(child->EffectiveOptions(), TTBItemOptions{TTBItemOption::tboShowHint});
  EXPECT_EQ(grandchild->EffectiveOptions(), TTBItemOptions{TTBItemOption::tboShowHint});

  child->SetOptions({TTBItemOption::tboToolbarSize, TTBItemOption::tboNoRotation});
  // tboToolbarSize was set without tboToolbarStyle, so it is dropped from the stored options too.
  EXPECT_EQ(child->Options(), TTBItemOptions{TTBItemOption::tboNoRotation});
  EXPECT_EQ(child->EffectiveOptions(), (TTBItemOptions{TTBItemOption::tboShowHint, TTBItemOption::tboNoRotation}));

  child->SetMaskOptions({TTBItemOption::tboShowHint});
  EXPECT_EQ(child->EffectiveOptions(), TTBItemOptions{TTBItemOption::tboNoRotation});
  // The mask also cuts what the child passes on: the grandchild loses the hint and still inherits
  // tboNoRotation.
  EXPECT_EQ(grandchild->EffectiveOptions(), TTBItemOptions{TTBItemOption::tboNoRotation});

  grandchild->SetInheritOptions(false);
  EXPECT_TRUE(grandchild->EffectiveOptions().Empty());
  // The root has both style and size, so the size is kept and reaches the child, which adds its
  // own tboNoRotation. The grandchild no longer inherits and stays empty.
  root.SetOptions({TTBItemOption::tboToolbarStyle, TTBItemOption::tboToolbarSize});
  EXPECT_EQ(child->EffectiveOptions(), (TTBItemOptions{TTBItemOption::tboToolbarStyle,
                                                       TTBItemOption::tboToolbarSize, TTBItemOption::tboNoRotation}));
  EXPECT_TRUE(grandchild->EffectiveOptions().Empty());

  // A child whose own mask drops the style loses the size too.
  child->SetMaskOptions({TTBItemOption::tboToolbarStyle});
  EXPECT_EQ(child->EffectiveOptions(), TTBItemOptions{TTBItemOption::tboNoRotation});
}

TEST(ItemRadioGroups, CheckingUnchecksOnlySiblingsOfTheSameGroup) {
  TestItem root(nullptr, "root");
  TestItem other(nullptr, "other");
  std::vector<TestItem*> items;
  // Three items share group 1, one is in group 2, and one has group 0. They are checked before
  // they have a parent, so no sibling can affect them at that point.
  for (int group : {1, 1, 1, 2, 0}) {
    auto* item = new TestItem();
    item->SetGroupIndex(group);
    item->SetChecked(true);
    root.Add(item);
    items.push_back(item);
  }
  // Has the same group number under another parent, to show that a group ends at its parent.
  auto* cousin = new TestItem();
  cousin->SetGroupIndex(1);
  cousin->SetChecked(true);
  other.Add(cousin);

  // Goes through unchecked first, so that the next call is a real change and not a repeat of the
  // value it already has.
  items[1]->SetChecked(false);
  items[1]->SetChecked(true);
  std::vector<bool> checked;
  for (TestItem* item : items) checked.push_back(item->Checked());
  // Items 0 and 2 share group 1 with item 1 and go off, while the items in groups 2 and 0 keep
  // their marks.
  EXPECT_THAT(checked, ElementsAre(false, true, false, true, true));
  EXPECT_TRUE(cousin->Checked());

  // A checked item moved to another group unchecks that group's members.
  items[1]->SetGroupIndex(2);
  EXPECT_FALSE(items[3]->Checked());
  EXPECT_TRUE(items[1]->Checked());
}

TEST(ItemNotices, RelayedThroughEmbeddedGroupsUpToElevenSteps) {
  // levels[0] is the innermost group; each is an embedded group inside the next one.
  std::vector<NoticeRecorder> recorders(13);
  NoticeRecorder topRecorder;
  TestItem top(nullptr, "top");
  std::vector<TestItem*> levels;
  TTBCustomItem* parent = &top;
  std::vector<TestItem*> chain;
  for (int i = 0; i < 13; ++i) {
    auto* group = new TestItem(nullptr, "g" + std::to_string(12 - i));
    group->MakeEmbeddedGroup();
    parent->Add(group);
    chain.push_back(group);
    parent = group;
  }
  // The groups were made from the outside in, so the list is turned round to make the index equal
  // the number of steps from the sender.
  levels.assign(chain.rbegin(), chain.rend());  // levels[0] = innermost (g0)
  for (int i = 0; i < 13; ++i) recorders[i].Listen(*levels[i]);
  topRecorder.Listen(top);

  // The sender's own handler gets the notice unrelayed, and levels 1 to 11 get it marked as
  // relayed. Level 12 would be the twelfth step and hears nothing, and neither does the top above
  // it. The limit keeps a relay through a ring of links from going on for ever.
  levels[0]->Notify(TTBItemChangedAction::tbicInvalidate, -1, nullptr);
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    if (i == 0)
      EXPECT_THAT(recorders[i].lines, ElementsAre("invalidate g0 -1 -"));
    else if (i <= 11)
      EXPECT_THAT(recorders[i].lines, ElementsAre("invalidate g0 -1 - relayed"));
    else
      EXPECT_THAT(recorders[i].lines, IsEmpty());
  }
  EXPECT_THAT(topRecorder.lines, IsEmpty());
}

TEST(ItemNotices, RelayedThroughLinksToEmbeddedGroupsParents) {
  NoticeRecorder menuRecorder, sharedRecorder;
  TestItem menu(nullptr, "menu");
  TestItem shared(nullptr, "shared");
  auto* group = new TestItem(nullptr, "group");
  group->MakeEmbeddedGroup();
  menu.Add(group);
  // The group shows the shared item's children as if they were part of the menu, so the menu's
  // views must hear when those children change.
  group->SetLinkSubitems(&shared);
  auto* plainLink = new TestItem(nullptr, "plain");
  menu.Add(plainLink);
  // A plain link opens the shared items as a separate submenu, so nothing is passed on to the menu
  // through it.
  plainLink->SetLinkSubitems(&shared);

  menuRecorder.Listen(menu);
  sharedRecorder.Listen(shared);
  auto* item = new TestItem(nullptr, "item");
  shared.Add(item);
  EXPECT_THAT(sharedRecorder.lines, ElementsAre("begin shared -1 -", "inserted shared 0 item", "end shared -1 -"));
  // The menu gets each notice once, from the embedded group. The sender is the group and not the
  // shared item, because the group is the child that the menu's views know.
  EXPECT_THAT(menuRecorder.lines, ElementsAre("begin group -1 - relayed", "inserted group 0 item relayed",
                                              "end group -1 - relayed"));
}

TEST(ItemNotices, RegistrationCountsAndUnregisteringDuringDelivery) {
  NoticeRecorder first, second, third;
  TestItem item(nullptr, "item");
  first.Listen(item);
  second.Listen(item);
  third.Listen(item);
  // The same handler registered a second time is counted, so one UnregisterNotification leaves it
  // active.
  second.Listen(item);
  item.UnregisterNotification(second.Proc());  // still registered once

  // One handler takes itself off the list and the next takes off one that has not had its turn.
  // Delivery must neither skip the second because the first has gone, nor still call the third.
  first.onNotice = [&](TTBItemChangedAction) { item.UnregisterNotification(first.Proc()); };
  second.onNotice = [&](TTBItemChangedAction) { item.UnregisterNotification(third.Proc()); };
  item.Notify(TTBItemChangedAction::tbicInvalidate, -1, nullptr);
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(second.lines.size(), 1u);
  EXPECT_THAT(third.lines, IsEmpty());

  // Shows that the removals last: the first recorder stays at one line while the second goes on to
  // two.
  item.Notify(TTBItemChangedAction::tbicInvalidate, -1, nullptr);
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(second.lines.size(), 2u);
  item.UnregisterNotification(third.Proc());  // not registered: nothing
  item.UnregisterNotification(second.Proc());
  item.Notify(TTBItemChangedAction::tbicInvalidate, -1, nullptr);
  EXPECT_EQ(second.lines.size(), 2u);
}

TEST(ItemDestruction, ChildrenGoFirstAndTheParentsViewsHearOfItWhileTheItemExists) {
  NoticeRecorder rootRecorder, subRecorder;
  TestItem root(nullptr, "root");
  auto* sub = new TestItem(nullptr, "sub");
  root.Add(sub);
  sub->Add(new TestItem(nullptr, "x"));
  sub->Add(new TestItem(nullptr, "y"));
  rootRecorder.Listen(root);
  subRecorder.Listen(*sub);
  std::vector<std::string> order;
  rootRecorder.onNotice = [&](TTBItemChangedAction) {
    // Reads the item at index 0 while it is being destroyed, which works because the notice comes
    // before it leaves the parent. Its children are already gone by then, so the count is 0.
    order.push_back("root sees " + std::to_string(root.GetItem(0)->Count()) + " grandchildren");
  };
  subRecorder.onNotice = [&](TTBItemChangedAction) { order.push_back("sub loses one"); };
  // Deleting an item that is still in the tree must also take it out of its parent, which is why
  // the root ends up empty.
  delete sub;
  EXPECT_THAT(subRecorder.lines, ElementsAre("deleting sub 1 y", "deleting sub 0 x"));
  EXPECT_THAT(rootRecorder.lines, ElementsAre("deleting root 0 sub"));
  EXPECT_THAT(order, ElementsAre("sub loses one", "sub loses one", "root sees 0 grandchildren"));
  EXPECT_EQ(root.Count(), 0);
}

// The form owns both items, and the parent also frees its children, so the child has two ways to
// be freed. Whichever comes first must cancel the other, and the two creation orders change which
// item the form reaches first.
TEST(ItemDestruction, AnOwnerFreesItemsInTheTreeInAnyOrder) {
  for (bool parentFirst : {false, true}) {
    SCOPED_TRACE(parentFirst);
    auto form = std::make_unique<TComponent>(nullptr);
    TestItem* parent = nullptr;
    TestItem* child = nullptr;
    if (parentFirst) {
      parent = new TestItem(form.get(), "parent");
      child = new TestItem(form.get(), "child");
    } else {
      child = new TestItem(form.get(), "child");
      parent = new TestItem(form.get(), "parent");
    }
    parent->Add(child);
    form.reset();  // AddressSanitizer reports a double free or a use after free
  }
}

} // namespace
} // namespace qv::testing
