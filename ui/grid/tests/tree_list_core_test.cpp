// The control core: focus and top row through additions and deletions, the references a deletion repairs, focus by
// node and number, update and selection brackets, options.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

// The mouse layer's state, set directly by the tests.
class CoreTreeList : public HookedTreeList {
public:
  using HookedTreeList::HookedTreeList;
  using HookedTreeList::OldFocusedNode;
  using HookedTreeList::SetDownNode;
  using HookedTreeList::SetEditing;
  using HookedTreeList::SetHitInfo;
  using HookedTreeList::SetOldFocusedNode;
};

// The three handlers write into one log, so a test can check the order of events across kinds as
// well as how many came. Preparing steps can log too, which is why several tests clear the log
// just before the step they are about.
class TreeListCoreTest : public OneListTest<CoreTreeList> {
protected:
  void SetUp() override {
    OneListTest::SetUp();
    // A null node is written as "-" and a row by its caption, so moving the focus from the first
    // row to the second is logged as "node 0>1".
    list->OnChangeNode = [this](TComponent*, TdiTreeListNode* from, TdiTreeListNode* to) {
      events.push_back("node " + Name(from) + ">" + Name(to));
    };
    list->OnChangeColumn = [this](TComponent*, TdiTreeListNode*, int column) {
      events.push_back("column " + std::to_string(column));
    };
    // The count itself is not logged: a test learns how often the event fired, not its value.
    list->OnSelectedCountChange = [this](TComponent*) { events.push_back("count"); };
  }
  // Row i gets the caption "i", which is what the event log shows. The list owns the nodes, so a
  // pointer from the result must not be dereferenced once its node is deleted.
  std::vector<TdiTreeListTextNode*> Rows(int n) {
    std::vector<TdiTreeListTextNode*> rows;
    for (int i = 0; i < n; ++i) rows.push_back(list->AddRow({std::to_string(i).c_str()}));
    return rows;
  }

  std::vector<String> events;
};

// The focused number is 0 although nothing is focused, while the top index is -1. To tell an empty
// control from a focused first row, look at GetFocused.
TEST_F(TreeListCoreTest, AnEmptyControl) {
  EXPECT_EQ(list->GetFocusedNumber(), 0);
  EXPECT_EQ(list->GetTopIndex(), -1);
  EXPECT_EQ(list->GetAbsoluteCount(), 0);
  EXPECT_EQ(list->GetLastNode(), nullptr);
  list->FullExpand();
  list->FullCollapse();
  list->SetFocusedNumber(3);
  EXPECT_EQ(list->GetFocused(), nullptr);
  EXPECT_TRUE(events.empty());
}

TEST_F(TreeListCoreTest, TheFirstNodeIsTopAndFocusedWithoutAnEvent) {
  auto rows = Rows(3);
  EXPECT_EQ(list->TopVisibleNode(), rows[0]);
  EXPECT_EQ(list->GetFocused(), rows[0]);
  EXPECT_TRUE(events.empty());
}

// The repair prefers the row above and falls back to the row below. Row 2 hands its focus to row
// 1; row 0 has nothing above it, so row 1 takes over there too.
TEST_F(TreeListCoreTest, DeletingRowsMovesFocusTopRowAndAnchor) {
  auto rows = Rows(4);
  list->SetFocusedNode(rows[2], 0, true);
  list->SetSelectionAnchor(rows[2]);
  // Moving the focus to row 2 has logged an event that must not be taken for one from the
  // deletion.
  events.clear();
  rows[2]->Delete();  // focus to the row above, without an event
  EXPECT_EQ(list->GetFocused(), rows[1]);
  EXPECT_EQ(list->SelectionAnchor(), rows[1]);
  EXPECT_TRUE(events.empty());
  list->SetFocusedNode(rows[0], 0, true);
  rows[0]->Delete();  // the first row: focus and top row to the row below
  EXPECT_EQ(list->GetFocused(), rows[1]);
  EXPECT_EQ(list->TopVisibleNode(), rows[1]);
  rows[3]->Delete();
  rows[1]->Delete();  // the last node clears everything
  EXPECT_EQ(list->GetFocused(), nullptr);
  EXPECT_EQ(list->TopVisibleNode(), nullptr);
  EXPECT_EQ(list->SelectionAnchor(), nullptr);
  EXPECT_EQ(list->EditingNode(), nullptr);
  EXPECT_EQ(list->EditingColumn(), -1);
}

// Row 2 is the last row, so only a row above is left to take its place.
TEST_F(TreeListCoreTest, DeletingTheTopRowMakesThePriorRowTop) {
  auto rows = Rows(3);
  list->SetTopVisibleNode(rows[2]);
  rows[2]->Delete();
  EXPECT_EQ(list->TopVisibleNode(), rows[1]);
}

TEST_F(TreeListCoreTest, ADeletedNodeLeavesNoReferenceBehind) {
  auto rows = Rows(3);
  // Comes first because a change of options resets the selection, which is made further down.
  SetOption(*list, TdiTreeListOption::aoMultiSelect, true);
  // The left button held on a row, its hit, its editor position and its selection.
  list->SetDownNode(rows[1]);
  list->SetHitInfo({0, rows[1], 1, TdiTreeListHitTest::htLabel});
  list->SetEditing(rows[1], 2);
  list->SetOldFocusedNode(rows[1]);
  rows[1]->SetSelected(true);
  // The pressed state belongs to the node held down, so it has to fall back to normal together
  // with DownNode.
  list->SetState(TdiTreeListState::tsNodeDown);
  rows[1]->Delete();
  EXPECT_EQ(list->DownNode(), nullptr);
  EXPECT_EQ(list->HitInfo().Node, nullptr);
  EXPECT_EQ(list->EditingNode(), nullptr);
  EXPECT_EQ(list->OldFocusedNode(), nullptr);
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_FALSE(list->IsNodeSelected(rows[1]));
}

// The exception reaches the caller, yet the deletion goes through: one row is left, and it holds
// both the focus and the top position. Throwing from the handler therefore does not keep a node
// alive.
TEST_F(TreeListCoreTest, AThrowingDeletionHandlerStillRepairsTheControl) {
  auto rows = Rows(2);
  list->OnDeletion = [](TComponent*, TdiTreeListNode*) { throw EInvalidOperation("handler"); };
  EXPECT_THROW(rows[0]->Delete(), EInvalidOperation);
  EXPECT_EQ(list->GetFocused(), rows[1]);
  EXPECT_EQ(list->TopVisibleNode(), rows[1]);
  EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(TreeListCoreTest, SetFocusedNodeAndItsEvents) {
  auto rows = Rows(3);
  // Row select: a new column changes nothing.
  list->SetFocusedNode(rows[0], 2, true);
  EXPECT_TRUE(events.empty());
  list->SetFocusedNode(rows[1], 0, true);
  EXPECT_EQ(events, (std::vector<String>{"node 0>1"}));

  // Row select is on in the starting options and hides column changes, so it is taken out of a
  // copy and the whole set is put back.
  TdiTreeListOptions cells = list->Options();
  cells.Exclude(TdiTreeListOption::aoRowSelect);
  list->SetOptions(cells);
  events.clear();
  list->SetFocusedNode(rows[1], 2, true);
  EXPECT_EQ(events, (std::vector<String>{"column 2"}));

  // Inside an update the node and column are only stored, but the events still fire.
  events.clear();
  {
    TCustomdiTreeList::UpdateGuard update(*list);
    list->SetFocusedNode(rows[2], 1, true);
  }
  // The node event comes before the column event. The column was 2 after the previous step, so 1
  // counts as a change.
  EXPECT_EQ(events, (std::vector<String>{"node 1>2", "column 1"}));
  EXPECT_EQ(list->GetFocusedColumn(), 1);
}

// With five rows the valid numbers are 0 to 4, so -5 ends at 0 and 10000 at 4.
TEST_F(TreeListCoreTest, SetFocusedNumberClamps) {
  auto rows = Rows(5);
  list->SetFocusedNumber(-5);
  EXPECT_EQ(list->GetFocused(), rows[0]);
  list->SetFocusedNumber(10000);
  EXPECT_EQ(list->GetFocused(), rows[4]);
  EXPECT_EQ(list->GetFocusedNumber(), 4);
}

TEST_F(TreeListCoreTest, NestedUpdatesLayOutOnce) {
  Rows(2);
  // Taken after the rows were added, so that layouts caused by the setup do not count.
  const int layouts = list->layouts;
  list->BeginUpdate();
  list->BeginUpdate();
  list->AddRow({"x"});
  list->LayoutChanged();
  // This takes the depth from 2 to 1 and the layout stays pending. The next call reaches 0 and
  // runs a single layout for both the added row and the explicit request.
  list->EndUpdate();
  EXPECT_EQ(list->layouts, layouts);
  list->EndUpdate();
  EXPECT_EQ(list->layouts, layouts + 1);
  EXPECT_TRUE(list->IsSmartNavigation());
}

TEST_F(TreeListCoreTest, TheEndOfUpdateIsReportedOnceAfterTheOutermostBracketsLayout) {
  Rows(3);
  std::vector<std::pair<int, int>> ends;  // rows and layouts seen by each report
  list->OnEndUpdate = [&](TComponent*) { ends.emplace_back(list->GetCount(), list->layouts); };
  list->BeginUpdate();
  list->BeginUpdate();
  list->AddRow({"x"});
  list->EndUpdate();
  EXPECT_TRUE(ends.empty());
  list->EndUpdate();
  // The layout number seen by the report equals the current one: the layout had already run when
  // the report came, and none followed it.
  EXPECT_EQ(ends, (std::vector<std::pair<int, int>>{{4, list->layouts}}));

  // A clear deletes its rows inside one bracket: their deletion events come first, the report once at the end.
  ends.clear();
  std::vector<int> deletions;
  // Records the update depth at each deletion. A 1 for all four rows means that the clear's
  // bracket was open and no second one was nested in it.
  list->OnDeletion = [&](TComponent*, TdiTreeListNode*) { deletions.push_back(list->UpdateCount()); };
  list->ClearNodes();
  EXPECT_EQ(deletions, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(ends, (std::vector<std::pair<int, int>>{{0, list->layouts}}));
}

TEST_F(TreeListCoreTest, SelectedCountChangeFiresOnceAtTheEndOfNestedBrackets) {
  auto rows = Rows(3);
  TdiTreeListOptions multi = list->Options();
  multi.Include(TdiTreeListOption::aoMultiSelect);
  list->SetOptions(multi);
  events.clear();
  list->BeginSelection();
  list->BeginSelection();
  rows[1]->SetSelected(true);
  rows[2]->SetSelected(true);
  list->EndSelection();
  EXPECT_TRUE(events.empty());
  list->EndSelection();
  EXPECT_EQ(events, (std::vector<String>{"count"}));

  events.clear();
  // What counts is the number of selected rows at the two ends of the bracket. Row 1 goes off and
  // on again, so the net change is zero and nothing is reported.
  list->BeginSelection();
  rows[1]->SetSelected(false);
  rows[1]->SetSelected(true);
  list->EndSelection();
  EXPECT_TRUE(events.empty()) << "the count did not change";
}

// A throwing handler must not leave a bracket open, or the control would go on postponing its
// layouts and reports. The first throw unwinds through the guard, the second comes out of Expand.
TEST_F(TreeListCoreTest, AHandlerThatThrowsLeavesEveryCountAtZero) {
  auto rows = Rows(2);
  list->OnChangeNode = [](TComponent*, TdiTreeListNode*, TdiTreeListNode*) { throw EInvalidOperation("no"); };
  EXPECT_THROW(
      {
        TCustomdiTreeList::UpdateGuard update(*list);
        list->SetFocusedNode(rows[1], 0, true);
      },
      EInvalidOperation);
  EXPECT_EQ(list->UpdateCount(), 0);
  // Gives row 0 a child, so that there is something to expand.
  list->AddRow({"child"}, rows[0]);
  list->OnExpanding = [](TComponent*, TdiTreeListNode*, bool&) { throw EInvalidOperation("no"); };
  EXPECT_THROW(rows[0]->Expand(true), EInvalidOperation);
  EXPECT_EQ(list->UpdateCount(), 0);
  // The selection bracket is closed too: a change of the count is reported at once.
  list->OnChangeNode = nullptr;
  TdiTreeListOptions multi = list->Options();
  multi.Include(TdiTreeListOption::aoMultiSelect);
  list->SetOptions(multi);
  events.clear();
  // Toggling guarantees a change of the count, whatever state the new options left the row in.
  rows[0]->SetSelected(!rows[0]->GetSelected());
  EXPECT_EQ(events, (std::vector<String>{"count"}));
}

TEST_F(TreeListCoreTest, SetOptions) {
  auto rows = Rows(3);
  TdiTreeListOptions multi = list->Options();
  multi.Include(TdiTreeListOption::aoMultiSelect);
  list->SetOptions(multi);
  // A row other than the focused one is selected, so the reset below has something to clear.
  rows[2]->SetSelected(true);
  const int layouts = list->layouts;
  list->SetOptions(multi);
  EXPECT_EQ(list->layouts, layouts) << "the same set does nothing";

  // Any change clears the selection and reselects the focused node; leaving row select focuses column 0.
  events.clear();
  TdiTreeListOptions cells = multi;
  cells.Exclude(TdiTreeListOption::aoRowSelect);
  list->SetOptions(cells);
  EXPECT_EQ(list->GetFocused(), rows[0]);
  EXPECT_EQ(list->GetSelectedCount(), 1);
  EXPECT_EQ(list->GetSelectedItem(0), rows[0]);
  EXPECT_EQ(list->GetFocusedColumn(), 0);
}

// The node c lies two levels down, so both a and b have to open. Its index 2 then counts the rows
// a, b and c from 0.
TEST_F(TreeListCoreTest, MakeNodeVisibleExpandsEveryCollapsedAncestor) {
  auto* a = list->AddRow({"a"});
  auto* b = list->AddRow({"b"}, a);
  auto* c = list->AddRow({"c"}, b);
  EXPECT_FALSE(list->IsNodeVisible(c));
  c->MakeVisible();
  EXPECT_TRUE(a->Expanded());
  EXPECT_TRUE(b->Expanded());
  EXPECT_EQ(list->GetAbsoluteIndex(c), 2);
}

} // namespace
} // namespace qv::testing
