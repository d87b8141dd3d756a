/*
 * Checks that a view keeps its viewers in step with the item tree while items are added, moved,
 * linked, hidden and freed. Snapshot writes the viewers as names with group levels and Priorities
 * lists the names in priority order, so most tests compare short lists before and after an edit.
 * ChevronView adds a chevron at the end and counts position updates. The random test has no fixed
 * expectation: it compares the view that lived through the edits with one newly built from the
 * same tree. Items and roots are declared before the views that show them, so views normally go
 * first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/canvas/image_list.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A view with an internal chevron viewer at its end.
class ChevronView : public TTBView {
public:
  // The viewers are made a second time because the base constructor cannot reach this class's
  // GetChevronItem and runs before chevron_ is set.
  ChevronView(TTBCustomItem* parentItem, TTBCustomItem* chevron, bool usePriorityList = false)
      : TTBView(nullptr, nullptr, parentItem, nullptr, true, false, usePriorityList), chevron_(chevron) {
    RecreateAllViewers();
  }
  // Counts layout requests, including those from before a test's first step. Tests therefore store
  // the value and compare against it plus one.
  int positionUpdates = 0;

protected:
  void DoUpdatePositions(TPoint& size) override {
    ++positionUpdates;
    TTBView::DoUpdatePositions(size);
  }
  TTBCustomItem* GetChevronItem() override { return chevron_; }

private:
  TTBCustomItem* chevron_;
};

// "name/level" of every viewer in order.
std::vector<std::string> Snapshot(const TTBView& view) {
  // A group has a viewer of its own, followed by those of its children one level deeper. In
  // passing, each viewer is checked to point back to this view.
  std::vector<std::string> lines;
  for (int i = 0; i < view.ViewerCount(); ++i) {
    TTBItemViewer* viewer = view.Viewers(i);
    lines.push_back(std::string(viewer->Item().Name()) + "/" + std::to_string(viewer->GroupLevel()));
    EXPECT_EQ(&viewer->View(), &view);
  }
  return lines;
}

// The first name has the highest priority and is the last to be hidden when space runs out.
std::vector<std::string> Priorities(const TTBView& view) {
  std::vector<std::string> names;
  for (TTBItemViewer* viewer : view.PriorityList()) names.push_back(viewer->Item().Name());
  return names;
}

// Without a parent the new item stays with the caller, who inserts it at a chosen place.
template <typename T = TTBItem>
T* Named(const String& name, TTBCustomItem* parent = nullptr) {
  auto* item = new T(nullptr);
  item->SetName(name);
  if (parent != nullptr) parent->Add(item);
  return item;
}

class Views : public ToolbarTest {
protected:
  TTBRootItem root{nullptr};
  TTBItem chevron{nullptr};
};

TEST_F(Views, RandomEditsKeepTheViewersAsAFreshViewWouldMakeThem) {
  chevron.SetName("chevron");
  // The seeds are fixed and mt19937 gives the same numbers on each platform, so a failing seed and
  // step can be run again.
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Returns a number from 0 to n - 1. n must be above 0, so callers check for empty lists first;
    // containers holds at least the tree.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TTBRootItem tree(nullptr);
    // Stands outside the tree and shows only through links. The walk below does not reach it, so
    // no step can delete, move or hide it.
    TTBGroupItem library(nullptr);
    library.SetName("library");
    Named("lib0", &library);
    Named("lib1", &library);
    ChevronView view(&tree, &chevron);
    int made = 0;
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(step);
      // Containers: the root and every group without a link.
      std::vector<TTBCustomItem*> containers{&tree}, all;
      std::function<void(TTBCustomItem*)> walk = [&](TTBCustomItem* item) {
        for (int i = 0; i < item->Count(); ++i) {
          TTBCustomItem* child = item->GetItem(i);
          all.push_back(child);
          // A linked group is left out: it shows the children of its link, so it must not be given
          // any of its own.
          if (dynamic_cast<TTBGroupItem*>(child) != nullptr && child->LinkSubitems() == nullptr)
            containers.push_back(child);
          walk(child);
        }
      };
      walk(&tree);
      switch (pick(6)) {
      case 0:
      case 1: {
        TTBCustomItem* parent = containers[static_cast<std::size_t>(pick(static_cast<int>(containers.size())))];
        const String name = "i" + std::to_string(made++);
        // One new item in three is a group on average, so the tree gains depth as the steps go on.
        TTBCustomItem* item = pick(3) == 0 ? static_cast<TTBCustomItem*>(Named<TTBGroupItem>(name))
                                           : static_cast<TTBCustomItem*>(Named<TTBItem>(name));
        // The index runs from 0 to Count() inclusive, so the item can also land at the end.
        parent->Insert(pick(parent->Count() + 1), item);
        break;
      }
      case 2:
        // From here on the list may hold freed items, and this step does not use it again.
        if (!all.empty()) delete all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
        break;
      case 3: {
        TTBCustomItem* parent = containers[static_cast<std::size_t>(pick(static_cast<int>(containers.size())))];
        // The two indexes are drawn separately and may be equal, so a move to the same place is
        // covered too.
        if (parent->Count() > 1) parent->Move(pick(parent->Count()), pick(parent->Count()));
        break;
      }
      case 4:
        if (!all.empty()) {
          TTBCustomItem* item = all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
          item->SetVisible(!item->Visible());
        }
        break;
      case 5:
        // Takes the first group without children of its own and switches its link: to the library
        // if it had none, back to nothing otherwise.
        for (TTBCustomItem* item : all) {
          if (dynamic_cast<TTBGroupItem*>(item) != nullptr && item->Count() == 0) {
            item->SetLinkSubitems(item->LinkSubitems() == nullptr ? &library : nullptr);
            break;
          }
        }
        // In about half of these steps the library grows, which must show under each group linked
        // to it, or nowhere if no group is.
        if (pick(2) == 0) Named("lib" + std::to_string(made++), &library);
        break;
      }
      ChevronView fresh(&tree, &chevron);
      // A view built just now reads the tree from scratch. The old view, which had only the
      // notices to go by, must agree in names, order and levels.
      ASSERT_EQ(Snapshot(view), Snapshot(fresh));
      ASSERT_EQ(view.InternalViewersAtEnd(), 1);
    }
  }
}

TEST_F(Views, AGroupShownTwiceGetsEachNewChildUnderTheOccurrenceLackingIt) {
  TTBGroupItem shared(nullptr);
  shared.SetName("shared");
  Named("s0", &shared);
  auto* first = Named<TTBGroupItem>("first", &root);
  Named("middle", &root);
  auto* second = Named<TTBGroupItem>("second", &root);
  first->SetLinkSubitems(&shared);
  second->SetLinkSubitems(&shared);
  TTBView view(nullptr, nullptr, &root, nullptr, true, false, false);
  // The item is inserted once, yet the view needs two viewers for it, one under first and one
  // under second.
  Named("s1", &shared);
  EXPECT_THAT(Snapshot(view), ElementsAre("first/0", "s0/1", "s1/1", "middle/0", "second/0", "s0/1", "s1/1"));
  // Goes in at the front, so each new viewer must come right behind its group's viewer and ahead
  // of s0.
  shared.Insert(0, Named("s00"));
  EXPECT_THAT(Snapshot(view), ElementsAre("first/0", "s00/1", "s0/1", "s1/1", "middle/0", "second/0", "s00/1",
                                          "s0/1", "s1/1"));
  // Deleting a group removes its viewer and those of its children, and nothing after them.
  delete first;
  // shared was only linked to first, so its children still show under second.
  EXPECT_THAT(Snapshot(view), ElementsAre("middle/0", "second/0", "s00/1", "s0/1", "s1/1"));
}

TEST_F(Views, GroupsDeeperThanTenAreNotExpanded) {
  std::vector<TTBCustomItem*> groups;
  TTBCustomItem* parent = &root;
  // Makes 13 nested groups, g0 to g12, each the only child of the one before.
  for (int level = 0; level <= 12; ++level) {
    parent = Named<TTBGroupItem>("g" + std::to_string(level), parent);
    groups.push_back(parent);
  }
  TTBView view(nullptr, nullptr, &root, nullptr, true, false, false);
  const std::vector<std::string> lines = Snapshot(view);
  // g0 to g10 have viewers at levels 0 to 10, which makes 11. g11 and g12 have none.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(), "g10/10");
  // New children below the cut show nowhere, whether their notice arrives (under g10) or not (under g12).
  Named("under10", groups[10]);
  Named("under12", groups[12]);
  EXPECT_EQ(Snapshot(view), lines);
  // Inside the cut they do.
  Named("under9", groups[9]);
  // The new item follows g10 as the second child of g9, so it is last and has the same level 10.
  EXPECT_EQ(Snapshot(view).back(), "under9/10");
}

TEST_F(Views, ThePriorityListPutsLaterInsertionsFirstAndLoadedOnesLast) {
  Named("a", &root);
  Named("b", &root);
  ChevronView view(&root, &chevron, true);
  // At first the list follows the order of the items, and the chevron's viewer is not part of it.
  EXPECT_THAT(Priorities(view), ElementsAre("a", "b"));
  Named("c", &root);
  auto* loading = new TTBItem(nullptr);
  loading->SetName("loaded");
  // The item must be in its loading state while Add sends the notice, since that decides whether
  // it goes to the front or the back.
  loading->BeginLoading();
  root.Add(loading);
  loading->Loaded();
  EXPECT_THAT(Priorities(view), ElementsAre("c", "a", "b", "loaded"));
  const int updates = view.positionUpdates;
  view.GivePriority(*view.Find(root.GetItem(1)));
  // Item 1 is b. It moves to the front and the others keep their order.
  EXPECT_THAT(Priorities(view), ElementsAre("b", "c", "a", "loaded"));
  EXPECT_EQ(view.positionUpdates, updates) << "a valid layout without off-edge viewers stays";
  // Set by hand to look as if the layout had run out of room. Raising a viewer can now change what
  // fits, so a new layout is due.
  view.Find(root.GetItem(0))->OffEdge = true;
  view.GivePriority(*view.Find(root.GetItem(0)));
  EXPECT_EQ(view.positionUpdates, updates + 1);

  // The highest shown non-separator viewer.
  for (int i = 0; i < view.ViewerCount(); ++i) view.Viewers(i)->Show = true;
  // The call above put a in front, ahead of b. Once a is not shown, the next shown viewer in the
  // list counts.
  EXPECT_EQ(view.HighestPriorityViewer()->Item().Name(), "a");
  view.Find(root.GetItem(0))->Show = false;
  EXPECT_EQ(view.HighestPriorityViewer()->Item().Name(), "b");

  // Switching the list off and on rebuilds it; setting the same value keeps the viewers.
  TTBItemViewer* before = view.Viewers(0);
  view.SetUsePriorityList(true);
  EXPECT_EQ(view.Viewers(0), before);
  view.SetUsePriorityList(false);
  EXPECT_THAT(Priorities(view), IsEmpty());
  view.SetCustomizing(false);
  // Four items and the chevron. Customizing was already off, so the call leaves the viewers alone.
  EXPECT_EQ(view.ViewerCount(), 5);
}

TEST_F(Views, AChevronPopupForwardsPriorityToItsToolbarView) {
  auto* sep = Named<TTBSeparatorItem>("sep", &root);
  Named("a", &root);
  Named("b", &root);
  ChevronView toolbar(&root, &chevron, true);
  TTBView popup(nullptr, nullptr, &root, nullptr, false, false, false);
  popup.SetChevronParentView(&toolbar);
  // Viewer 2 is b. The popup keeps no priority list itself, so the move shows in the toolbar's
  // list.
  popup.GivePriority(*popup.Viewers(2));
  EXPECT_THAT(Priorities(toolbar), ElementsAre("b", "sep", "a"));
  for (int i = 0; i < toolbar.ViewerCount(); ++i) toolbar.Viewers(i)->Show = true;
  toolbar.GivePriority(*toolbar.Find(sep));
  // The separator now leads the list, and the search passes over it to b.
  EXPECT_EQ(toolbar.HighestPriorityViewer()->Item().Name(), "b") << "separators never count";
}

TEST_F(Views, LinksOfTheParentItem) {
  TTBRootItem other(nullptr);
  Named("o1", &other);
  Named("own", &root);
  TImageList images(16, 16);
  ChevronView view(&root, &chevron);
  // The entry without a name is the chevron, which this test leaves unnamed.
  EXPECT_THAT(Snapshot(view), ElementsAre("own/0", "/0"));
  root.SetLinkSubitems(&other);
  EXPECT_EQ(view.CurrentParentItem(), &other);
  // While the link is in effect the linked item's children take the place of the parent's own.
  EXPECT_THAT(Snapshot(view), ElementsAre("o1/0", "/0"));
  Named("o2", &other);
  // Shows that the view now listens to the linked item, and that the new viewer goes in before the
  // chevron.
  EXPECT_THAT(Snapshot(view), ElementsAre("o1/0", "o2/0", "/0"));
  // The linking item's submenu images concern the view only while the link is in effect.
  int updates = view.positionUpdates;
  root.SetSubMenuImages(&images);
  EXPECT_EQ(view.positionUpdates, updates + 1);
  root.SetLinkSubitems(nullptr);
  EXPECT_THAT(Snapshot(view), ElementsAre("own/0", "/0"));
  updates = view.positionUpdates;
  root.SetSubMenuImages(nullptr);
  EXPECT_EQ(view.positionUpdates, updates + 1) << "the parent's own images go through its item notice";
  // Freeing the linked item brings the view back to the parent's own children.
  root.SetLinkSubitems(&other);
  {
    TTBRootItem gone(nullptr);
    Named("g1", &gone);
    root.SetLinkSubitems(&gone);
    // The inner scope frees gone while root still links to it, so the view has to leave its
    // children before they disappear.
    EXPECT_THAT(Snapshot(view), ElementsAre("g1/0", "/0"));
  }
  EXPECT_THAT(Snapshot(view), ElementsAre("own/0", "/0"));
}

TEST_F(Views, FindIndexOfAndViewerFromPoint) {
  auto* a = Named("a", &root);
  auto* b = Named("b", &root);
  TTBView view(nullptr, nullptr, &root, nullptr, true, false, false);
  TTBView other(nullptr, nullptr, &root, nullptr, true, false, false);
  TTBRootItem stranger(nullptr);
  // Caught by hand rather than with EXPECT_THROW because the message is compared as well.
  try {
    view.Find(&stranger);
    ADD_FAILURE() << "no error";
  } catch (const ETBItemError& e) {
    EXPECT_EQ(e.Message(), "An item viewer associated the specified item could not be found");
  }
  // The viewer belongs to a second view of the same items, so it has no index here. A null pointer
  // gives -1 as well.
  EXPECT_EQ(view.IndexOf(other.Viewers(0)), -1);
  EXPECT_EQ(view.IndexOf(nullptr), -1);
  EXPECT_EQ(view.Find(b)->GetIndex(), 1);
  view.ValidatePositions(); // the bounds below stand in for the layout's
  view.Find(a)->BoundsRect = Bounds(0, 0, 20, 20);
  // The two overlap from x = 10 to 20, so 15,5 lies in both and 25,5 only in b.
  view.Find(b)->BoundsRect = Bounds(10, 0, 20, 20);
  view.Find(a)->Show = true;
  view.Find(b)->Show = true;
  EXPECT_EQ(view.ViewerFromPoint({15, 5}), view.Find(a)) << "the first in array order";
  EXPECT_EQ(view.ViewerFromPoint({25, 5}), view.Find(b));
  view.Find(b)->Show = false;
  view.Find(b)->OffEdge = true;
  // A viewer that is off the edge cannot be hit, even though its bounds still contain the point.
  EXPECT_EQ(view.ViewerFromPoint({25, 5}), nullptr);
}

TEST_F(Views, OffEdgeControlsAreListedWhenWindowed) {
  TComponent owner(nullptr);
  auto* windowed = new TCustomControl(&owner);
  auto* graphic = new TControl(&owner);
  auto* shown = new TCustomControl(&owner);
  for (TControl* control : std::initializer_list<TControl*>{windowed, graphic, shown}) {
    auto* item = new TTBControlItem(nullptr, control);
    // The owner keeps the controls, so the items must not free them.
    item->SetKeepControl(true);
    root.Add(item);
  }
  TTBView view(nullptr, nullptr, &root, nullptr, true, false, false);
  view.Viewers(0)->OffEdge = true;
  view.Viewers(1)->OffEdge = true;
  std::vector<TControl*> list;
  view.GetOffEdgeControlList(list);
  // graphic is off the edge but has no window, and shown has a window but is not off the edge, so
  // one control remains.
  EXPECT_THAT(list, ElementsAre(windowed));
}

TEST_F(Views, FreeingTheParentItemClearsTheViewAndAViewTellsItsToolbarParent) {
  // Held by pointer so that the test can free the whole tree while the views still exist.
  auto root2 = std::make_unique<TTBRootItem>(nullptr);
  auto* menu = Named<TTBSubmenuItem>("menu", root2.get());
  Named("entry", menu);
  TTBView toolbar(nullptr, nullptr, root2.get(), nullptr, true, false, false);
  {
    TTBView popup(nullptr, &toolbar, menu, nullptr, false, false, false);
    EXPECT_EQ(popup.ViewerCount(), 1);
    // The flag is still clear while the popup lives; its destructor sets it on the parent view.
    EXPECT_FALSE(toolbar.State.Contains(TTBViewStateFlag::vsNoAnimation));
  }
  EXPECT_TRUE(toolbar.State.Contains(TTBViewStateFlag::vsNoAnimation));
  TTBView popup(nullptr, &toolbar, menu, nullptr, false, false, false);
  // Frees menu and entry along with the root. Both views must let go of their viewers, and the
  // popup of its parent item, because their destructors run after this.
  root2.reset();
  EXPECT_EQ(toolbar.ViewerCount(), 0);
  EXPECT_EQ(popup.ViewerCount(), 0);
  EXPECT_EQ(popup.ParentItem(), nullptr);
}

} // namespace
} // namespace qv::testing
