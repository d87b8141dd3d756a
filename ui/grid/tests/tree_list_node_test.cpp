// Tree edits, the index of displayed rows against a plain tree walk, and the node's queries.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

using enum TdiTreeListNodeAttachMode;

// An unbound list that counts its layouts and may refuse node data.
class NodeTreeList : public TdiTreeList {
public:
  using TdiTreeList::TdiTreeList;
  // SetData asks this before it stores a value.
  bool CanSetData() override { return canSetData; }
  // Counts and then lays out as usual, so a test can tell whether an operation caused a layout by
  // comparing the count before and after it.
  void InternalLayout() override {
    ++layouts;
    TdiTreeList::InternalLayout();
  }
  bool canSetData = true;
  int layouts = 0;
};

TdiTreeListTextNode* Text(TdiTreeListNode* node) { return static_cast<TdiTreeListTextNode*>(node); }

// Fixture for one unbound list whose whole tree can be written as a string, so a single comparison
// checks order, nesting and expanded marks together.
class TreeListNodeTest : public OneListTest<NodeTreeList> {
protected:
  // The tree as text: "a(b c(d)) e" with "+" after an expanded node's name.
  String Shape() {
    String out;
    std::function<void(TdiTreeListNode*)> write = [&](TdiTreeListNode* node) {
      out += Text(node)->GetString(0);
      if (node->Expanded()) out += "+";
      // A node without children gets no brackets, so a leaf and a parent that lost its last child
      // look alike here; HasChildren has to be asked separately.
      if (node->GetCount() == 0) return;
      out += "(";
      for (int i = 0; i < node->GetCount(); ++i) {
        if (i > 0) out += " ";
        write(node->GetItem(i));
      }
      out += ")";
    };
    for (int i = 0; i < list->GetCount(); ++i) {
      if (i > 0) out += " ";
      write(list->GetNode(i));
    }
    return out;
  }
  TdiTreeListNode* Find(const String& name) {
    // Walks the whole tree, collapsed parts included, and gives null for an unknown name. The walk
    // does not stop at a match, so among equal names the last one wins.
    TdiTreeListNode* found = nullptr;
    std::function<void(TdiTreeListNode*)> look = [&](TdiTreeListNode* node) {
      if (Text(node)->GetString(0) == name) found = node;
      for (int i = 0; i < node->GetCount(); ++i) look(node->GetItem(i));
    };
    for (int i = 0; i < list->GetCount(); ++i) look(list->GetNode(i));
    return found;
  }
  // a(b c(d)) e, all collapsed.
  void Build() {
    auto* a = AddRow(*list, {"a"});
    AddRow(*list, {"b"}, a);
    auto* c = AddRow(*list, {"c"}, a);
    AddRow(*list, {"d"}, c);
    AddRow(*list, {"e"});
  }

};

// natlAdd and natlAddFirst go to the end or the start of the destination's own level, the child
// modes go into the destination, and natlInsert goes right before it. Moving e to c gives a(b e
// c(d)) with natlInsert and a(b c(d e)) with natlAddChild.
TEST_F(TreeListNodeTest, MovesFollowTheFiveAttachModes) {
  struct Case {
    const char* node;
    const char* destination;
    TdiTreeListNodeAttachMode mode;
    const char* shape;
  };
  const Case cases[] = {
      {"e", "b", natlAdd, "a(b c(d) e) "},
      {"e", "b", natlAddFirst, "a(e b c(d)) "},
      {"e", "c", natlAddChild, "a(b c(d e))"},
      {"e", "c", natlAddChildFirst, "a(b c(e d))"},
      {"e", "c", natlInsert, "a(b e c(d))"},
      {"d", "a", natlInsert, "d a(b c) e"},
      {"d", "e", natlAdd, "a(b c) e d"},
      {"b", "b", natlAdd, "a(c(d) b) e"},
      // Into its own subtree, or onto itself as parent: nothing changes.
      {"a", "d", natlAddChild, "a(b c(d)) e"},
      {"a", "d", natlAdd, "a(b c(d)) e"},
      {"c", "c", natlAddChild, "a(b c(d)) e"},
      {"c", "c", natlInsert, "a(b c(d)) e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " -> " + c.destination);
    list->ClearNodes();
    Build();
    // Read after Build, whose own layouts must not count.
    const int layouts = list->layouts;
    Find(c.node)->MoveTo(Find(c.destination), c.mode);
    String shape = Shape();
    // Moves make the moved node visible, so expanded marks are left out of the comparison.
    std::erase(shape, '+');
    // Some shapes in the table end in a blank, which Shape does not write.
    String expected = c.shape;
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    EXPECT_EQ(shape, expected);
    // The starting shape as the expected result marks the cases where the move is refused; no
    // allowed move in the table ends in it.
    if (expected == "a(b c(d)) e") {
      EXPECT_EQ(list->layouts, layouts) << "a refused move opens no update";
    }
  }
}

// c is opened first so that there is an expanded mark to lose. Without d it must lose its button
// and the mark as well, and the focus is on d at its new place.
TEST_F(TreeListNodeTest, MovingTheOnlyChildLeavesItsParentWithoutAButton) {
  Build();
  TdiTreeListNode* c = Find("c");
  c->Expand(false);
  Find("d")->MoveTo(Find("e"), natlAdd);
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_FALSE(c->HasChildren());
  EXPECT_FALSE(c->Expanded());
  EXPECT_EQ(list->GetFocused(), Find("d"));
}

// a is not a child of b, so x simply becomes b's first child. For y the given node is a child of b
// and the place counts: y goes before x.
TEST_F(TreeListNodeTest, InsertChildIgnoresBeforeOnAParentWithoutChildren) {
  auto* a = AddRow(*list, {"a"});
  auto* b = AddRow(*list, {"b"});
  auto* x = Text(b->InsertChild(a));
  x->SetString(0, "x");
  auto* y = Text(b->InsertChild(x));
  y->SetString(0, "y");
  EXPECT_EQ(Shape(), "a b(y x)");
  EXPECT_TRUE(b->HasChildren());
}

// Two orders are asked for here. GetPriorNode and GetNextNode follow the displayed rows, so d
// comes right before e across levels. GetPriorParentNode takes the previous sibling or else the
// parent, so c gives b and b gives a.
TEST_F(TreeListNodeTest, QueriesOfTheTree) {
  Build();
  TdiTreeListNode *a = Find("a"), *b = Find("b"), *c = Find("c"), *d = Find("d"), *e = Find("e");
  a->Expand(true);
  EXPECT_EQ(d->GetLevel(), 2);
  EXPECT_TRUE(d->HasAsParent(a));
  EXPECT_FALSE(a->HasAsParent(a));
  EXPECT_TRUE(c->GetIsLast());
  EXPECT_TRUE(e->GetIsLast());
  EXPECT_EQ(b->GetPriorParentNode(), a);
  EXPECT_EQ(c->GetPriorParentNode(), b);
  EXPECT_EQ(a->GetPriorParentNode(), nullptr);
  EXPECT_EQ(b->GetPriorNode(), a);
  EXPECT_EQ(e->GetPriorNode(), d);
  EXPECT_EQ(a->GetPriorNode(), nullptr);
  EXPECT_EQ(a->GetNextNode(), b);
  EXPECT_EQ(c->GetNextNode(), d);
  EXPECT_EQ(d->GetNextNode(), e);
  EXPECT_EQ(e->GetNextNode(), nullptr);
  c->Collapse(false);
  EXPECT_EQ(c->GetNextNode(), e) << "d is not displayed under the collapsed c";
  EXPECT_EQ(list->GetLastNode(), e);
  // a has two children, so 2 is the first index past the end. A wrong index gives null and does
  // not throw.
  EXPECT_EQ(a->GetItem(2), nullptr);
  EXPECT_EQ(a->GetItem(-1), nullptr);
  EXPECT_EQ(list->GetNode(5), nullptr);
  // b is a child of a, and the list's own IndexOf looks among the top-level nodes.
  EXPECT_EQ(list->IndexOf(b), -1);
  EXPECT_THROW(TdiTreeListTextNode(nullptr), EInvaliddiTreeListOperation);
  // The node's pictures are kept by its owner.
  b->SetImageIndex(3);
  b->SetSelectedIndex(4);
  b->SetStateIndex(5);
  EXPECT_EQ(b->GetImageIndex(), 3);
  EXPECT_EQ(b->GetSelectedIndex(), 4);
  EXPECT_EQ(b->GetStateIndex(), 5);
  // A node added first goes before every top-level node.
  Text(list->AddFirst())->SetString(0, "z");
  EXPECT_EQ(Shape(), "z a+(b c(d)) e");
}

// Every node of lists of odd and even length is found at its place, searched from both ends; taking nodes from
// the front one by one, and moving the front node under another, keeps the rest in order.
TEST_F(TreeListNodeTest, NodesAreFoundAtTheirPlacesAsTheFrontIsTaken) {
  for (int n = 0; n < 7; ++n) Text(list->Add())->SetString(0, String(1, static_cast<char>('a' + n)));
  // g, the last of the seven, so its pointer stays good while nodes are taken from the front.
  TdiTreeListNode* parent = list->GetNode(6);
  for (int i = 0; i < 4; ++i) AddRow(*list, {String(1, static_cast<char>('p' + i)).c_str()}, parent);
  // Each round deletes the front node after its checks, so the sizes fall by one: 7, then 6.
  // Afterwards c d e f g are left.
  for (int size : {7, 6}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(list->GetCount(), size);
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(list->IndexOf(list->GetNode(i)), i);
      EXPECT_EQ(list->GetNode(i)->GetIndex(), i);
    }
    list->GetNode(0)->Delete();
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(parent->GetItem(i)->GetIndex(), i);
  EXPECT_EQ(parent->IndexOf(list->GetNode(0)), -1);
  // c goes behind s; then d, the front node by now, goes before p. That gives g six children with
  // c as the last, at index 5.
  list->GetNode(0)->MoveTo(parent, TdiTreeListNodeAttachMode::natlAddChild);
  list->GetNode(0)->MoveTo(parent, TdiTreeListNodeAttachMode::natlAddChildFirst);
  EXPECT_EQ(Shape(), "e f g+(d p q r s c)");
  EXPECT_EQ(Find("c")->GetIndex(), 5);
}

TEST_F(TreeListNodeTest, SetDataIsRefusedWhenTheOwnerSaysSo) {
  auto* a = AddRow(*list, {"a"});
  a->SetData(7);
  list->canSetData = false;
  a->SetData(9);
  EXPECT_EQ(a->Data(), 7u);
}

TEST_F(TreeListNodeTest, TextNodeStrings) {
  auto* a = AddRow(*list, {"a"});
  // Writing string 3 of a node that has one string makes it four long, with empty ones in between.
  // Reading past the end, as with 9, gives an empty string too.
  a->SetString(3, "x");
  EXPECT_EQ(a->StringCount(), 4);
  EXPECT_EQ(a->GetString(2), "");
  EXPECT_EQ(a->GetString(9), "");
  EXPECT_EQ(a->GetString(3), "x");
}

// A plain tree walk: the reachable rows in display order.
std::vector<TdiTreeListNode*> Rows(TdiTreeList& list) {
  std::vector<TdiTreeListNode*> rows;
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    rows.push_back(node);
    if (!node->Expanded()) return;
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < list.GetCount(); ++i) walk(list.GetNode(i));
  return rows;
}

// all holds the nodes of the tree, displayed or not. Displayed ones must match the walk both ways,
// from position to node and back; the others must have position -1. A failed assertion leaves just
// this function, so the caller has to ask whether one failed.
void ExpectRowQueriesAgree(TdiTreeList& list, std::vector<TdiTreeListNode*>& all) {
  const std::vector<TdiTreeListNode*> rows = Rows(list);
  ASSERT_EQ(list.GetAbsoluteCount(), static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(list.GetAbsoluteIndex(rows[i]), static_cast<int>(i));
    ASSERT_EQ(list.GetAbsoluteNode(static_cast<int>(i)), rows[i]);
    ASSERT_EQ(list.GetNextVisible(rows[i]), i + 1 < rows.size() ? rows[i + 1] : nullptr);
    ASSERT_EQ(rows[i]->GetPriorNode(), i > 0 ? rows[i - 1] : nullptr);
  }
  ASSERT_EQ(list.GetAbsoluteNode(static_cast<int>(rows.size())), nullptr);
  for (TdiTreeListNode* node : all) {
    if (std::find(rows.begin(), rows.end(), node) != rows.end()) continue;
    ASSERT_EQ(list.GetAbsoluteIndex(node), -1);
    // With smart navigation on, the index is also asked directly, so a node that is no longer
    // displayed cannot linger in it unnoticed.
    if (list.IsSmartNavigation()) {
      ASSERT_EQ(list.FindListNode(node), -1);
    }
  }
}

TEST_F(TreeListNodeTest, RowQueriesAgreeWithATreeWalkWithAndWithoutTheIndex) {
  // Differs from run to run. The trace prints it with a failure, so the same sequence can be
  // repeated by putting that number in here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<TdiTreeListNode*> all;
  auto pick = [&]() -> TdiTreeListNode* {
    if (all.empty()) return nullptr;
    return all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random)];
  };
  auto forget = [&](TdiTreeListNode* gone) {
    // Drops the node and those below it from the pool. This must run before Delete, since
    // HasAsParent reads the nodes that Delete takes away.
    std::erase_if(all, [gone](TdiTreeListNode* n) { return n == gone || n->HasAsParent(gone); });
  };
  for (int step = 0; step < 400; ++step) {
    TdiTreeListNode* node = pick();
    switch (std::uniform_int_distribution<int>(0, 7)(random)) {
      case 0: all.push_back(AddRow(*list, {std::to_string(step).c_str()})); break;
      case 1: if (node) all.push_back(node->AddChild()); break;
      case 2: if (node) all.push_back(node->Parent() ? node->Parent()->InsertChild(node) : list->Insert(node)); break;
      // step % 5 goes through the five attach modes. The target may lie in the node's own subtree;
      // that move is refused and must leave the rows as they are.
      case 3: if (node && pick()) node->MoveTo(pick(), static_cast<TdiTreeListNodeAttachMode>(step % 5)); break;
      // Deleting waits until there are more than 20 nodes, so the tree has time to grow; one
      // delete can still take a whole subtree with it.
      case 4: if (node && all.size() > 20) { forget(node); node->Delete(); } break;
      case 5: if (node) node->Expand(false); break;
      case 6: if (node) node->Collapse(step % 2 == 0); break;
      case 7: if (node) all.push_back(node->AddChildFirst()); break;
    }
    ExpectRowQueriesAgree(*list, all);
    ASSERT_FALSE(HasFatalFailure()) << "step " << step << " node " << (node ? Name(node) : "-");
    // Asks the same questions with the index cleared, then builds it again for the next step.
    list->ClearListNodes();
    ExpectRowQueriesAgree(*list, all);
    list->MakeListNodes();
  }
}

TEST_F(TreeListNodeTest, ExpandingAndCollapsing) {
  Build();
  TdiTreeListNode *a = Find("a"), *c = Find("c"), *d = Find("d");
  std::vector<String> events;
  list->OnExpanded = [&](TComponent*, TdiTreeListNode* n) { events.push_back("expanded " + Text(n)->GetString(0)); };
  list->OnCollapsed = [&](TComponent*, TdiTreeListNode* n) { events.push_back("collapsed " + Text(n)->GetString(0)); };
  // Opens the whole subtree, a before c. b has no children and reports nothing.
  a->Expand(true);
  EXPECT_EQ(Shape(), "a+(b c+(d)) e");
  EXPECT_EQ(events, (std::vector<String>{"expanded a", "expanded c"}));
  EXPECT_EQ(list->FindListNode(d) >= 0, true);

  // Collapsing over the focused descendant focuses the collapsed node; a refusal changes nothing.
  d->SetFocused(true);
  bool refuse = true;
  // The handler reads refuse at the moment of the call, so the same one first refuses and later
  // allows.
  list->OnCollapsing = [&](TComponent*, TdiTreeListNode*, bool& allow) { allow = !refuse; };
  a->SetExpanded(false);
  EXPECT_TRUE(a->Expanded());
  EXPECT_EQ(list->GetFocused(), d);
  refuse = false;
  a->SetExpanded(false);
  EXPECT_FALSE(a->Expanded());
  // d is two levels below a and no longer displayed, so the focus goes up to the node that was
  // collapsed.
  EXPECT_EQ(list->GetFocused(), a);
  EXPECT_EQ(list->FindListNode(d), -1);
  EXPECT_EQ(list->FindListNode(c), -1);

  list->FullExpand();
  EXPECT_EQ(Shape(), "a+(b c+(d)) e");
  list->FullCollapse();
  EXPECT_EQ(Shape(), "a(b c(d)) e");
  EXPECT_EQ(list->TopVisibleNode(), a);
}

} // namespace
} // namespace qv::testing
