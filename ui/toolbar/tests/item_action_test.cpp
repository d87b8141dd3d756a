/*
 * Links toolbar items to actions and checks what passes between them: properties copied when the
 * link is made, later changes pushed from the action to the item, and clicks sent back to the
 * action. The fixture's action logs its runs in a Commands object, and handlers are compared as
 * methods to decide whether an item's OnClick is the action's own OnExecute or a separate one.
 * Other tests free the two sides in either order, and follow a shortcut through a two-level menu
 * to pin the order of updates, popups and the final execute.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/forms/actions.h"
#include "ui/toolbar/tests/item_fixture.h"
#include "ui/toolbar/tests/toolbar_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two command handlers of one object, so handlers can be compared as methods.
struct Commands {
  void Run(TComponent* sender) { calls.push_back("run " + NameOf(sender)); }
  void Other(TComponent* sender) { calls.push_back("other " + NameOf(sender)); }
  std::vector<std::string> calls;
};

// The action belongs to `owner`, which frees it with the fixture, so a test may leave it alone or
// delete it early. Commands records who sent each call, which tells a run through the action ("run
// act") from a direct call of the item's handler ("run item").
class ItemActions : public ToolbarTest {
protected:
  ItemActions() {
    action = new TCustomAction(&owner);
    action->SetName("act");
    action->SetOnExecute(TNotifyMethod::Of<&Commands::Run>(&commands));
  }
  TComponent owner{nullptr};
  TCustomAction* action = nullptr;
  Commands commands;
};

// Two handlers are equal when both the object and the method match. A lambda equals its own copy
// but not another lambda with the same body, and an empty handler equals one made from nullptr.
// Items rely on this comparison to tell a copied OnExecute from a handler of their own.
TEST_F(ItemActions, HandlersCompareAsMethods) {
  Commands other;
  const TNotifyMethod run = TNotifyMethod::Of<&Commands::Run>(&commands);
  const TNotifyMethod lambda = [](TComponent*) {};
  const TNotifyMethod lambdaCopy = lambda;
  EXPECT_EQ(run, TNotifyMethod::Of<&Commands::Run>(&commands));
  EXPECT_FALSE(run == TNotifyMethod::Of<&Commands::Other>(&commands));
  EXPECT_FALSE(run == TNotifyMethod::Of<&Commands::Run>(&other));
  EXPECT_EQ(lambda, lambdaCopy);
  EXPECT_FALSE(lambda == TNotifyMethod([](TComponent*) {}));
  EXPECT_FALSE(lambda == run);
  EXPECT_EQ(TNotifyMethod(), TNotifyMethod(nullptr));
}

// In the first row OnClick and OnExecute are the same method, and calling both would log the
// command twice. The log holds a single "run act", sent by the action and not by the item.
TEST_F(ItemActions, ClickRunsTheActionOnceOrAnOwnHandler) {
  struct Case {
    const char* what;
    TNotifyMethod onClick;
    bool withAction;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"OnClick is the action's OnExecute", TNotifyMethod::Of<&Commands::Run>(&commands), true, {"run act"}},
      {"no OnClick", {}, true, {"run act"}},
      {"an OnClick of its own", TNotifyMethod::Of<&Commands::Other>(&commands), true, {"other item"}},
      {"no action", TNotifyMethod::Of<&Commands::Run>(&commands), false, {"run item"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    commands.calls.clear();
    TestItem item(nullptr, "item");
    if (c.withAction) item.SetAction(action);
    // Assigned after SetAction, because linking may itself fill OnClick from the action and would
    // otherwise overwrite the row's value.
    item.OnClick = c.onClick;
    TComponent* executedBy = nullptr;
    // ActionComponent is set just while the action is being run for an item, so it is captured
    // from inside the update and expected to be null again after the click.
    action->OnUpdate = [&](TComponent*) { executedBy = action->ActionComponent(); };
    item.Click();
    EXPECT_EQ(commands.calls, c.calls);
    if (c.withAction && c.calls.front() == "run act") {
      EXPECT_EQ(executedBy, &item);
    }
    EXPECT_EQ(action->ActionComponent(), nullptr);
    // The handler refers to this round's `executedBy`, so it must go before that variable does.
    action->OnUpdate = nullptr;
  }
  // A disabled action runs nothing.
  commands.calls.clear();
  TestItem item(nullptr, "item");
  item.SetAction(action);
  action->SetEnabled(false);
  // Disabling the action disabled the item too. Enabling the item again leaves the action's own
  // state as the reason that nothing runs.
  item.SetEnabled(true);
  item.Click();
  EXPECT_THAT(commands.calls, IsEmpty());
}

TEST_F(ItemActions, SettingAnActionCopiesItsPropertiesOnlyDefaultsWhileLoading) {
  action->SetCaption("&Act");
  action->SetChecked(true);
  action->SetEnabled(false);
  action->SetHelpContext(12);
  action->SetHint("Act|Acts");
  action->SetImageIndex(5);
  action->SetShortCut(ShortCut('A', {TShiftStateItem::ssCtrl}));
  action->SetVisible(false);
  for (bool loading : {false, true}) {
    SCOPED_TRACE(loading);
    TestItem item(nullptr, "item");
    item.SetCaption("Mine");
    item.SetImageIndex(2);
    item.SetHint("own");
    item.OnClick = TNotifyMethod::Of<&Commands::Other>(&commands);
    // While the action is loading, SetAction fills just those item properties that are still at
    // their defaults. The caption "Mine", image 2, the hint and OnClick therefore survive, where a
    // normal link replaces them with "&Act", 5 and so on.
    if (loading) action->BeginLoading();
    item.SetAction(action);
    if (loading) action->Loaded();
    EXPECT_EQ(item.Caption(), loading ? "Mine" : "&Act");
    EXPECT_EQ(item.ImageIndex(), loading ? 2 : 5);
    EXPECT_EQ(item.Hint(), loading ? "own" : "Act|Acts");
    EXPECT_EQ(item.OnClick == action->OnExecute(), !loading);
    // The rest were at their defaults.
    EXPECT_TRUE(item.Checked());
    EXPECT_FALSE(item.Enabled());
    EXPECT_EQ(item.HelpContext(), 12);
    EXPECT_EQ(item.ShortCut(), ShortCut('A', {TShiftStateItem::ssCtrl}));
    EXPECT_FALSE(item.Visible());
  }
}

TEST_F(ItemActions, LinkedPropertiesFollowTheActionWithTheirNotices) {
  NoticeRecorder recorder; // outlives the items it listens to
  TestItem root(nullptr, "root");
  auto* item = new TestItem(nullptr, "item");
  root.Add(item);
  item->SetAction(action);
  // Listening starts after the link is made, so the notices from the first copy stay out of the
  // record.
  recorder.Listen(root);
  action->SetCaption("Renamed");
  // Going from no image to image 4 changes the space the item needs, hence a resize, whereas the
  // enabled state below just repaints.
  action->SetImageIndex(4);
  action->SetEnabled(false);
  EXPECT_EQ(item->Caption(), "Renamed");
  EXPECT_EQ(item->ImageIndex(), 4);
  EXPECT_FALSE(item->Enabled());
  EXPECT_THAT(recorder.lines, ElementsAre("resize root -1 item", "resize root -1 item", "invalidate root -1 item"));
  // A new OnExecute replaces the click handler that was the old one.
  action->SetOnExecute(TNotifyMethod::Of<&Commands::Other>(&commands));
  EXPECT_EQ(item->OnClick, TNotifyMethod::Of<&Commands::Other>(&commands));
}

TEST_F(ItemActions, EitherSideMayBeFreedFirst) {
  auto item = std::make_unique<TestItem>(nullptr, "item");
  item->SetAction(action);
  // The item must hear of the action's end and clear its pointer, or the Click below would reach
  // freed memory.
  delete action;
  EXPECT_EQ(item->Action(), nullptr);
  item->Click(); // nothing to run, nothing freed touched
  auto* second = new TCustomAction(&owner);
  item->SetAction(second);
  // The reverse order: the item has to take its link off the action, or the next caption change
  // would be sent to a freed item.
  item.reset();
  second->SetCaption("still fine"); // tells no link
  EXPECT_EQ(second->Caption(), "still fine");
}

TEST_F(ItemActions, ShortCutsUpdateEachLevelsActionsRootFirstBeforeTheClick) {
  std::vector<std::string> trace;
  TestItem root(nullptr, "root");
  auto* menu = new TestItem(nullptr, "menu");
  auto* entry = new TestItem(nullptr, "entry");
  root.Add(menu);
  menu->Add(entry);
  auto* menuAction = new TCustomAction(&owner);
  menuAction->OnUpdate = [&](TComponent*) { trace.push_back("update menu"); };
  menu->SetAction(menuAction);
  action->OnUpdate = [&](TComponent*) { trace.push_back("update entry"); };
  // Set before the link is made, so the entry receives F4 through SetAction and can be found by
  // the search.
  action->SetShortCut(VK_F4);
  entry->SetAction(action);
  menu->OnPopup = [&](TTBCustomItem*, bool) { trace.push_back("popup menu"); };
  action->SetOnExecute([&](TComponent*) { trace.push_back("execute"); });
  // The root has neither an action nor a popup handler, so it leaves no mark in the trace. The
  // first two updates bring menu and entry up to date before anything opens, and the last two
  // lines are the entry's own click, which updates its action again and then executes it.
  EXPECT_TRUE(root.IsShortCut(TMessage{WM_KEYDOWN, VK_F4, 0}));
  // The menu level's own click (through DoPopup) executes its action, which updates it once more.
  EXPECT_THAT(trace, ElementsAre("update menu", "update entry", "popup menu", "update menu", "update entry",
                                 "execute"));
}

} // namespace
} // namespace qv::testing
