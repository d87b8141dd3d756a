/*
 * Drives item clicks along three routes: at once through Click, later through a queued window
 * message, and from the keyboard through a shortcut search. Posted clicks wait in slots until the
 * message loop delivers them, so the tests free items, destroy the click window or throw from
 * handlers between posting and pumping. The shortcut tests build a small menu tree, where the
 * search finds an item depth first and IsShortCut then opens and clicks each level on the way down
 * before the item itself. Clicks and popups are logged by name, so both the order and the number
 * of calls are checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/winsys/testing/winsys_fixture.h"
#include "ui/toolbar/click_queue.h"
#include "ui/toolbar/tests/item_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ItemClicks : public WinsysTest {
protected:
  // With no owner given, the caller must take the item into a unique_ptr or add it to a parent,
  // which then frees it. The handler writes to the fixture's `clicks`, so the item must not be
  // clicked after the fixture is gone.
  TestItem* Clicked(const String& name, TComponent* owner = nullptr) {
    auto* item = new TestItem(owner, name);
    item->OnClick = [this](TComponent* sender) { clicks.push_back(NameOf(sender)); };
    return item;
  }
  std::vector<std::string> clicks;
};

TEST_F(ItemClicks, DeferredClicksRunInOrderFromTheMessageLoop) {
  std::unique_ptr<TestItem> a(Clicked("a")), b(Clicked("b"));
  EXPECT_TRUE(a->PostClick());
  EXPECT_TRUE(b->PostClick());
  EXPECT_THAT(clicks, IsEmpty());
  ProcessMessages();
  EXPECT_THAT(clicks, ElementsAre("a", "b"));
  // A second pump finds nothing left, which shows that a delivered click has left the queue.
  ProcessMessages();
  EXPECT_THAT(clicks, ElementsAre("a", "b"));
}

// A queued message names a slot and not an item. If the slot were free as soon as its item died,
// the next PostClick could take it, and the dead item's message would then click the wrong item.
TEST_F(ItemClicks, AFreedItemIsNotClickedAndItsSlotIsNotReusedBeforeItsMessage) {
  std::unique_ptr<TestItem> keep(Clicked("keep"));
  std::unique_ptr<TestItem> gone(Clicked("gone"));
  gone->PostClick();
  gone.reset();
  // This click takes a new slot: the first message must not deliver it.
  keep->PostClick();
  TMsg msg;
  // Takes exactly one message by hand, the one posted for the freed item, so that its effect can
  // be checked apart from the second.
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, TBM_DEFERREDCLICK);
  DispatchMessage(msg);
  EXPECT_THAT(clicks, IsEmpty());
  ProcessMessages();
  EXPECT_THAT(clicks, ElementsAre("keep"));
}

TEST_F(ItemClicks, TheClickWindowGoesWithTheThreadsLastItem) {
  auto item = std::unique_ptr<TestItem>(Clicked("only"));
  item->PostClick();
  // The handle is kept, since ClickWindowHandle returns null once the window is gone and IsWindow
  // needs the old value.
  HWND window = ClickWindowHandle();
  ASSERT_NE(window, nullptr);
  // Freeing the last item destroys the window while a click is still queued. The pump below must
  // then run neither a click nor an error.
  item.reset();
  EXPECT_EQ(ClickWindowHandle(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  ProcessMessages();
  EXPECT_THAT(clicks, IsEmpty());
  EXPECT_THAT(errors, IsEmpty());
}

// The exception must stop inside the delivery of its own click. If it left the message loop, the
// click already queued behind it would be lost.
TEST_F(ItemClicks, AnExceptionInOnClickReachesTheHandlerAndTheLoopGoesOn) {
  std::unique_ptr<TestItem> failing(new TestItem(nullptr, "failing")), next(Clicked("next"));
  failing->OnClick = [](TComponent*) { throw Exception("command failed"); };
  failing->PostClick();
  next->PostClick();
  ProcessMessages();
  EXPECT_THAT(errors, ElementsAre("command failed"));
  EXPECT_THAT(clicks, ElementsAre("next"));
}

TEST_F(ItemClicks, AClickThatCannotBePostedIsReportedAndFreesItsSlot) {
  std::unique_ptr<TestItem> a(Clicked("a"));
  // A first delivered click makes sure that the click window exists, so destroying it makes the
  // next post fail.
  a->PostClick();
  ProcessMessages();
  DestroyWindow(ClickWindowHandle());
  EXPECT_FALSE(a->PostClick());
  EXPECT_EQ(errors.size(), 1u);
  // The failed click must leave nothing behind to be delivered later, so the log still holds the
  // one "a" from before.
  ProcessMessages();
  EXPECT_THAT(clicks, ElementsAre("a"));
}

// A disabled item neither runs its handler nor changes its check mark, even with AutoCheck on. An
// enabled one with AutoCheck flips the mark, so the third row goes from checked to unchecked and
// still counts as a click.
TEST_F(ItemClicks, ClickHonoursEnabledAndAutoCheck) {
  struct Case {
    bool enabled;
    bool autoCheck;
    bool checkedBefore;
    bool checkedAfter;
    bool clicked;
  };
  const Case cases[] = {
      {true, false, false, false, true},
      {true, true, false, true, true},
      {true, true, true, false, true},
      {false, true, false, false, false},
      {false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.autoCheck << c.checkedBefore);
    clicks.clear();
    std::unique_ptr<TestItem> item(Clicked("item"));
    item->SetChecked(c.checkedBefore);
    item->SetAutoCheck(c.autoCheck);
    item->SetEnabled(c.enabled);
    item->Click();
    EXPECT_EQ(item->Checked(), c.checkedAfter);
    EXPECT_EQ(clicks.size(), c.clicked ? 1u : 0u);
  }
  // AutoCheck on a radio item turns its group's others off.
  TestItem parent;
  auto* one = Clicked("one");
  auto* two = Clicked("two");
  for (TestItem* item : {one, two}) {
    item->SetGroupIndex(1);
    item->SetAutoCheck(true);
    parent.Add(item);
  }
  one->SetChecked(true);
  // AutoCheck turns `two` on, and since both items share group 1 under one parent, `one` has to go
  // off.
  two->Click();
  EXPECT_FALSE(one->Checked());
  EXPECT_TRUE(two->Checked());
}

// Opening a plain submenu item also counts as clicking it. A split button has a separate part for
// its command, so opening its popup must raise OnPopup without running OnClick.
TEST_F(ItemClicks, DoPopupRaisesOnPopupAndClicksUnlessASplitButton) {
  for (bool combo : {false, true}) {
    SCOPED_TRACE(combo);
    clicks.clear();
    std::unique_ptr<TestItem> item(Clicked("item"));
    if (combo) {
      TTBItemStyle style = item->ItemStyle();
      style.Include(TTBItemStyleFlag::tbisCombo);
      item->SetItemStyle(style);
    }
    std::vector<std::string> popups;
    item->OnPopup = [&](TTBCustomItem* sender, bool fromLink) {
      popups.push_back(NameOf(sender) + (fromLink ? " link" : ""));
    };
    item->DoPopup(item.get(), false);
    EXPECT_THAT(popups, ElementsAre("item"));
    EXPECT_EQ(clicks.size(), combo ? 0u : 1u);
  }
}

TEST_F(ItemClicks, GetShortCutTextPrefersTheCaptionsTabText) {
  TestItem item;
  item.SetShortCut(ShortCut('N', {TShiftStateItem::ssCtrl}));
  EXPECT_EQ(item.GetShortCutText(), "Ctrl+N");
  // The text after the tab is shown in place of the text built from the ShortCut property, which
  // still holds Ctrl+N here.
  item.SetCaption("&New\tCtrl+Shift+N");
  EXPECT_EQ(item.GetShortCutText(), "Ctrl+Shift+N");
  item.SetShortCut(0);
  item.SetCaption("&New");
  EXPECT_EQ(item.GetShortCutText(), "");
}

// root: file (sub: open F3, save), edit (cut), plus a direct child "direct" with F10.
class ShortCutSearch : public ItemClicks {
protected:
  // "save" and "cut" share F4 on purpose, so a search has to show which branch it takes first.
  // Root, file and edit log their popups, because those are the levels that IsShortCut may have to
  // open.
  ShortCutSearch() {
    file = Add(root.get(), "file");
    open = Add(file, "open", VK_F3);
    Add(file, "save", VK_F4);
    edit = Add(root.get(), "edit");
    Add(edit, "cut", VK_F4);
    direct = Add(root.get(), "direct", VK_F10);
    for (TestItem* item : {root.get(), file, edit}) {
      item->OnPopup = [this](TTBCustomItem* sender, bool fromLink) {
        trace.push_back("popup " + NameOf(sender) + (fromLink ? " link" : ""));
      };
    }
  }
  TestItem* Add(TestItem* parent, const String& name, int key = 0) {
    TestItem* item = Clicked(name);
    item->SetShortCut(static_cast<TShortCut>(key));
    parent->Add(item);
    return item;
  }
  // Bit 29 of a key message's lParam is the Alt flag, which is how IsShortCut learns that Alt is
  // held.
  static TMessage Key(int vk, bool alt = false) {
    return TMessage{WM_KEYDOWN, static_cast<WPARAM>(vk), alt ? 0x20000000 : 0};
  }

  // Owns the whole tree; the raw pointers below last as long as their items stay in it.
  std::unique_ptr<TestItem> root{Clicked("root")};
  TestItem* file = nullptr;
  TestItem* open = nullptr;
  TestItem* edit = nullptr;
  TestItem* direct = nullptr;
  std::vector<std::string> trace;
};

TEST_F(ShortCutSearch, FindsDepthFirstAndNamesTheTopmostParent) {
  // Starts at a value that is wrong for each search below, so the search has to write the result
  // itself.
  TTBCustomItem* topmost = root.get();
  EXPECT_EQ(root->FindItemWithShortCut(VK_F3, topmost), open);
  EXPECT_EQ(topmost, file);
  // Depth first goes through all of "file" before "edit", so "save" is found and "cut" is not
  // reached.
  EXPECT_EQ(NameOf(root->FindItemWithShortCut(VK_F4, topmost)), "save");
  EXPECT_EQ(topmost, file);
  EXPECT_EQ(root->FindItemWithShortCut(VK_F10, topmost), direct);
  // A direct child of the searched item has no parent between the two, so there is no topmost
  // parent to name.
  EXPECT_EQ(topmost, nullptr);
  EXPECT_EQ(root->FindItemWithShortCut(VK_F12, topmost), nullptr);
}

// The limit keeps a search through linked submenus from running without end. With 25 items there
// are 24 links between them and one more to the root, 25 in all, and F10 is found. A 26th link
// goes past the limit and the search returns null.
TEST_F(ShortCutSearch, FollowsTwentyFiveLinksButNotTwentySix) {
  for (int chain : {25, 26}) {
    SCOPED_TRACE(chain);
    std::vector<std::unique_ptr<TestItem>> links;
    for (int i = 0; i < chain; ++i) links.push_back(std::make_unique<TestItem>());
    for (int i = 0; i + 1 < chain; ++i) links[i]->SetLinkSubitems(links[i + 1].get());
    links.back()->SetLinkSubitems(root.get());
    TTBCustomItem* topmost = nullptr;
    EXPECT_EQ(links.front()->FindItemWithShortCut(VK_F10, topmost), chain == 25 ? direct : nullptr);
  }
}

TEST_F(ShortCutSearch, IsShortCutOpensEachLevelRootFirstThenClicks) {
  EXPECT_TRUE(root->IsShortCut(Key(VK_F3)));
  // DoPopup clicks each level too, as opening the menus would.
  EXPECT_THAT(trace, ElementsAre("popup root", "popup file"));
  EXPECT_THAT(clicks, ElementsAre("root", "file", "open"));
  // Alt+F3 is a different shortcut from F3, and no item has it.
  EXPECT_FALSE(root->IsShortCut(Key(VK_F3, true)));
}

TEST_F(ShortCutSearch, ADisabledLevelOrItemAnswersFalse) {
  file->SetEnabled(false);
  EXPECT_FALSE(root->IsShortCut(Key(VK_F3)));
  file->SetEnabled(true);
  open->SetEnabled(false);
  // Drops what the first attempt logged, so the check below sees the second one alone.
  clicks.clear();
  EXPECT_FALSE(root->IsShortCut(Key(VK_F3)));
  // The levels above are opened and clicked before the item's own state is looked at, so a refused
  // shortcut still leaves the clicks of root and file.
  EXPECT_THAT(clicks, ElementsAre("root", "file"));
}

TEST_F(ShortCutSearch, APopupHandlerDeletingTheItemMakesTheSearchStartOverAndFail) {
  // Frees the found item while IsShortCut is still on its way to it. The walk must notice this and
  // search again instead of clicking a freed pointer. The new search finds no F3, so the answer is
  // false and root and file are not clicked a second time.
  file->OnPopup = [this](TTBCustomItem*, bool) { delete open; };
  EXPECT_FALSE(root->IsShortCut(Key(VK_F3)));
  EXPECT_EQ(file->Count(), 1);
  EXPECT_THAT(clicks, ElementsAre("root", "file"));
}

TEST_F(ShortCutSearch, PopupExceptionsGoToTheHandlerAndTheWalkGoesOn) {
  root->OnPopup = [](TTBCustomItem*, bool) { throw Exception("popup failed"); };
  EXPECT_TRUE(root->IsShortCut(Key(VK_F3)));
  EXPECT_THAT(errors, ElementsAre("popup failed"));
  // Root is missing because its popup threw before its click could follow, yet the levels below
  // are still opened and clicked.
  EXPECT_THAT(clicks, ElementsAre("file", "open"));
}

} // namespace
} // namespace qv::testing
