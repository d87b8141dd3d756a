// The data grid following changes made to its data set from outside: the rebuild or the smart refresh of one row,
// the row of a record being inserted with its groups' values, the grid's own moves, and OnChangeNodeEx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/winsys/input.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

// Replaces the summary calculation by a counter and does not call the base. The tests use the
// count to tell a refresh of one row (one call, with that row) from a rebuild (no call).
class ChangeGrid : public TdiVOVora {
public:
  using TdiVOVora::TdiVOVora;
  void ReCalcSummary(TdiTreeListNode* node) override {
    ++summaries;
    summaryNode = node;
  }
  int summaries = 0;
  // Not owned. It is compared by address right after the change that set it, since a rebuild may
  // free the node.
  TdiTreeListNode* summaryNode = nullptr;
};

// The cast is unchecked, so the node must come from a TdiVOVora grid.
TdiVOVoraNode* Row(TdiTreeListNode* node) { return static_cast<TdiVOVoraNode*>(node); }

// Five calls (name, kind), COUNT the key from 1, in load-all mode.
class DataChangeTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    for (const auto& [text, kind] : std::vector<std::pair<const char*, int>>{
             {"B", 1}, {"A", 2}, {"B", 2}, {"C", 1}, {"A", 1}}) {
      // The key is the record count plus one, giving B=1, A=2, B=3, C=4, A=5. The trees expected
      // below are written with these keys.
      data->AddRow(text, data->RecordCount() + 1, kind);
    }
    data->First();
    grid = MakeGrid("Grid", {0, 0, 400, 300});
    ShowForm();
  }
  ChangeGrid* MakeGrid(const char* gridName, TRect bounds) {
    return MakeLoadAllGrid<ChangeGrid>(gridName, bounds, {"NAME", "COUNT", "KIND"}, 80);
  }
  void SetOption(TdiVOVoraOption option, bool on) {
    SetGridOption(*grid, option, on);
  }
  TdiDBTreeListColumn* Column(const char* field) { return grid->ColumnByFieldName(field); }
  // The tree as "group(key key) ..." of group values and COUNT keys.
  std::string Tree() {
    // Children stand in brackets after the group's value and siblings are separated by a blank.
    // Grouped by NAME, the five records read "A(2 5) B(1 3) C(4)".
    std::string out;
    std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
      if (!out.empty() && out.back() != '(') out += " ";
      // A node without children is a data row. Its key is still null while its record is being
      // inserted, which is written as "new".
      if (node->GetCount() == 0) {
        out += Row(node)->KeyValue.IsNull() ? "new" : Row(node)->KeyValue.ToString();
        return;
      }
      out += Row(node)->GroupValue.ToString() + "(";
      for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
      out += ")";
    };
    for (int i = 0; i < grid->GetCount(); ++i) walk(grid->GetNode(i));
    return out;
  }
  // Maps keys to node addresses and skips group rows. Two equal maps mean that the same node
  // objects still stand for the same records, so comparing them detects a rebuild.
  std::map<int, TdiTreeListNode*> Rows() {
    std::map<int, TdiTreeListNode*> rows;
    for (int i = 0; i < grid->GetAbsoluteCount(); ++i) {
      TdiTreeListNode* node = grid->GetAbsoluteNode(i);
      if (!node->HasChildren()) rows[Row(node)->KeyValue.ToInteger()] = node;
    }
    return rows;
  }
  // Edits the record of the key from outside the grid.
  void Edit(int key, const char* field, const char* value) {
    ASSERT_TRUE(data->Locate("COUNT", Variant(key), {}));
    // Reset after Locate, so that only calls caused by the edit and its post are counted.
    grid->summaries = 0;
    data->Edit();
    data->FieldByName(field).SetAsString(value);
    data->Post();
  }
  // Needs a focused node; there is no check for null.
  int FocusedKey() { return Row(grid->GetFocused())->KeyValue.ToInteger(); }

  ChangeGrid* grid = nullptr;
};

TEST_F(DataChangeTest, ASmartRefreshPatchesOnlyThePostedRow) {
  SetOption(TdiVOVoraOption::egoSmartRefresh, true);
  const auto before = Rows();
  // Key 3 was the second "B". Its row must take the new text in place while its neighbour, key 2,
  // keeps "A".
  Edit(3, "NAME", "Zed");
  EXPECT_EQ(Rows(), before) << "no row made or freed";
  EXPECT_EQ(grid->GetNodeText(before.at(3), 0), "Zed");
  EXPECT_EQ(grid->GetNodeText(before.at(2), 0), "A");
  EXPECT_EQ(grid->summaries, 1);
  EXPECT_EQ(grid->summaryNode, before.at(3));
  EXPECT_EQ(grid->GetFocused(), before.at(3));
}

TEST_F(DataChangeTest, WithoutSmartRefreshAPostRebuildsAndTheFocusFollowsTheRecord) {
  Column("NAME")->SetGroupIndex(0);
  EXPECT_EQ(Tree(), "A(2 5) B(1 3) C(4)");
  // Changing the grouped field moves record 3 from B to C. Within C it comes after 4, the row that
  // was already there.
  Edit(3, "NAME", "C");
  EXPECT_EQ(Tree(), "A(2 5) B(1) C(4 3)") << "the kept row first";
  grid->FullExpand();
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "grouped_record_moved_to_another_group");
  EXPECT_EQ(FocusedKey(), 3);
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 3) << "the grid moved nothing";
  EXPECT_EQ(grid->summaries, 0);

  // After the edit above, key 1 is the only record left in B, so deleting it must remove the group
  // row too.
  ASSERT_TRUE(data->Locate("COUNT", Variant(1), {}));
  data->Delete();
  EXPECT_EQ(Tree(), "A(2 5) C(4 3)") << "the row and its empty group went";
  // Compares with the data set's current record instead of a fixed key: wherever the deletion left
  // the cursor, the focus has to be on the same record.
  EXPECT_EQ(FocusedKey(), data->FieldByName("COUNT").AsInteger());
}

TEST_F(DataChangeTest, AnInsertedRecordJoinsTheFocusedGroupWithItsValues) {
  Column("NAME")->SetGroupIndex(0);
  Column("KIND")->SetGroupIndex(1);
  // Two levels: NAME outside, KIND inside. Records 2 and 5 are both "A" but of kinds 2 and 1, so
  // each gets its own inner group, and kind 1 comes first.
  EXPECT_EQ(Tree(), "A(1(5) 2(2)) B(1(1) 2(3)) C(1(4))");
  ASSERT_TRUE(data->Locate("COUNT", Variant(3), {}));
  ASSERT_EQ(FocusedKey(), 3);
  data->Insert();
  EXPECT_EQ(Tree(), "A(1(5) 2(2)) B(1(1) 2(new 3)) C(1(4))") << "before the focused row, in its group";
  TdiTreeListNode* inserted = grid->GetFocused();
  EXPECT_TRUE(Row(inserted)->KeyValue.IsNull());
  EXPECT_EQ(grid->EditedNode(), inserted);
  // The test sets neither field. The values "B" and 2 come from the two groups around the focused
  // row, so the record fits the place where its row appears.
  EXPECT_EQ(data->FieldByName("NAME").AsString(), "B");
  EXPECT_EQ(data->FieldByName("KIND").AsInteger(), 2);
  data->Cancel();
  EXPECT_EQ(Tree(), "A(1(5) 2(2)) B(1(1) 2(3)) C(1(4))") << "cancelled: the row went";
  EXPECT_EQ(grid->EditedNode(), nullptr);

  // Posted, the record stays in its group.
  data->Insert();
  // Only the key is filled in. NAME and KIND keep the values taken from the groups, which is why
  // row 6 stays under B and 2 after the post.
  data->FieldByName("COUNT").SetAsInteger(6);
  data->Post();
  EXPECT_EQ(Tree(), "A(1(5) 2(2)) B(1(1) 2(6 3)) C(1(4))");
  EXPECT_EQ(FocusedKey(), 6);
}

TEST_F(DataChangeTest, TheGridsOwnMovesAreNotRebuilt) {
  SetOption(TdiVOVoraOption::egoUseLocate, true);
  // A second grid made over the same data. It must follow the cursor moved by the first one
  // without making its rows anew.
  ChangeGrid* second = MakeGrid("Second", {0, 310, 400, 600});
  app->ProcessMessages();
  // Node addresses from before the move, compared one by one afterwards; a rebuilt grid would show
  // other nodes.
  std::vector<TdiTreeListNode*> secondRows;
  for (int i = 0; i < second->GetCount(); ++i) secondRows.push_back(second->GetNode(i));
  const auto before = Rows();
  grid->SetFocusedNode(before.at(4), 0, true);
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 4);
  EXPECT_EQ(Rows(), before) << "the locating grid did not rebuild";
  for (int i = 0; i < second->GetCount(); ++i) {
    EXPECT_EQ(second->GetNode(i), secondRows[static_cast<std::size_t>(i)]) << "the other grid only followed";
  }
  EXPECT_EQ(Row(second->GetFocused())->KeyValue.ToInteger(), 4);
  // The mark for a locate in progress has to be gone once the move is done.
  EXPECT_FALSE(grid->LocatePending());
}

TEST_F(DataChangeTest, OnChangeNodeExFiresOnlyForARealChange) {
  int changes = 0;
  grid->OnChangeNodeEx = [&](TComponent*) { ++changes; };
  grid->SetFocus();
  app->ProcessMessages();
  {
    // While a guard is alive, changes of the focused node are collected. When the outermost one
    // ends, the node then focused is compared with the one from the start, and the handler runs at
    // most once.
    TCustomdiTreeList::SelectionGuard outer(*grid);
    {
      TCustomdiTreeList::SelectionGuard inner(*grid);
      grid->SetFocusedNode(grid->GetNode(1), 0, true);
    }
    EXPECT_EQ(changes, 0) << "nested: only the outermost end tells";
    // The second move falls under the same outer guard, so the moves to rows 1 and 2 together
    // count as one change.
    grid->SetFocusedNode(grid->GetNode(2), 0, true);
  }
  EXPECT_EQ(changes, 1);
  {
    TCustomdiTreeList::SelectionGuard same(*grid);
    // Goes away to row 1 and back to row 2 within one guard, which leaves nothing to report.
    grid->SetFocusedNode(grid->GetNode(1), 0, true);
    grid->SetFocusedNode(grid->GetNode(2), 0, true);
  }
  EXPECT_EQ(changes, 1) << "back where it was";
  {
    TCustomdiTreeList::SelectionGuard level(*grid);
    Column("NAME")->SetGroupIndex(0);
  }
  EXPECT_EQ(changes, 2) << "a group row now: another level";
  // The handler counts into this test's frame: the grid, destroyed after the test, must not reach it.
  grid->OnChangeNodeEx = nullptr;
}

// A seeded random script of changes made from outside on 200 records, grouped and not, with and without the smart
// refresh; after every step that leaves the data set browsing the tree must hold every record once. QV_GRID_SEED
// replays one run.
TEST_F(DataChangeTest, ARandomScriptOfChangesKeepsEveryRecordOnce) {
  // The fixed default makes an ordinary run repeatable, and the trace below prints the seed with a
  // failure.
  unsigned seed = 20261213;
  if (const char* text = std::getenv("QV_GRID_SEED")) seed = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Gives 0 to n - 1, so n must be above zero. The generator's sequence is fixed by the C++
  // standard while the library's distributions are not, so taking the remainder keeps a seed's
  // script the same on all platforms.
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  while (data->RecordCount() < 200) data->AddRow(std::string(1, static_cast<char>('A' + pick(6))), data->RecordCount() + 1, 1 + pick(3));
  // Starts above the 200 initial keys, so an inserted key cannot meet an existing one.
  int nextKey = 1000;
  // Each key that should be in the tree, with the count 1. It is kept across all four mode
  // combinations, because the data set is not refilled between them.
  std::map<int, int> expected;
  for (int key = 1; key <= data->RecordCount(); ++key) expected[key] = 1;
  const char* const names[] = {"A", "B", "C", "D", "E", "F"};
  for (const bool grouped : {false, true}) {
    for (const bool smart : {false, true}) {
      SCOPED_TRACE(std::string(grouped ? "grouped" : "flat") + (smart ? " smart" : ""));
      SetOption(TdiVOVoraOption::egoSmartRefresh, smart);
      if (grouped) Column("NAME")->SetGroupIndex(0);
      else grid->ClearGroupColumns();
      grid->ReLoadGroupList();
      // HasFailure ends the loop at the first broken step; later steps would only repeat the same
      // damage.
      for (int step = 0; step < 25 && !HasFailure(); ++step) {
        const int op = pick(6);
        // Record numbers start at 1, hence 1 + pick. This move from outside is the whole step when
        // op is 5.
        if (data->RecordCount() > 0) data->SetRecNo(1 + pick(data->RecordCount()));
        switch (op) {
          case 0:  // edit and post
            data->Edit();
            data->FieldByName("NAME").SetAsString(names[pick(6)]);
            data->Post();
            break;
          case 1:  // edit and cancel
            data->Edit();
            // "Z" is not among the names used elsewhere, so a cancelled value that stayed in the
            // grid would stand out.
            data->FieldByName("NAME").SetAsString("Z");
            data->Cancel();
            break;
          case 2:  // insert and post
            data->Insert();
            data->FieldByName("COUNT").SetAsInteger(++nextKey);
            data->FieldByName("NAME").SetAsString(names[pick(6)]);
            data->Post();
            expected[nextKey] = 1;
            break;
          case 3:  // insert and cancel
            data->Insert();
            data->Cancel();
            break;
          case 4:
            // The last record is kept, so the edits have a record to work on and the grid a row to
            // pick.
            if (data->RecordCount() > 1) {
              expected.erase(data->FieldByName("COUNT").AsInteger());
              data->Delete();
            }
            break;
          default: break;  // the outside move above
        }
        ASSERT_EQ(data->State(), TDataSetState::dsBrowse);
        // Every record once as a data row; group rows non-empty, ordered, standing for their first rows.
        std::map<int, int> seen;
        std::string previous;
        for (int i = 0; i < grid->GetCount(); ++i) {
          TdiTreeListNode* top = grid->GetNode(i);
          if (top->HasChildren()) {
            const std::string value = Row(top)->GroupValue.ToString();
            // Strictly less, so this catches a group value appearing twice as well as a wrong
            // order.
            EXPECT_LT(previous, value) << "group rows in order";
            previous = value;
            // A group row carries the key of its first data row.
            EXPECT_TRUE(SameVariant(Row(top)->KeyValue, Row(top->GetItem(0))->KeyValue)) << "group " << value;
            // One level is enough, as the script groups by NAME alone.
            for (int j = 0; j < top->GetCount(); ++j) ++seen[Row(top->GetItem(j))->KeyValue.ToInteger()];
          } else {
            ++seen[Row(top)->KeyValue.ToInteger()];
          }
        }
        // A lost record is missing from the map and a doubled one has the count 2, so one
        // comparison finds both. It is an ASSERT because the row picked next relies on a sound
        // tree.
        ASSERT_EQ(seen, expected) << "step " << step << " op " << op;
        // Focusing a row leaves the data set on its record.
        TdiTreeListNode* row = grid->GetAbsoluteNode(pick(grid->GetAbsoluteCount()));
        while (row->HasChildren()) row = row->GetItem(0);
        grid->SetFocusedNode(row, 0, true);
        EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), Row(row)->KeyValue.ToInteger()) << "step " << step;
      }
    }
  }
}

TEST_F(DataChangeTest, TheSameKeyFieldOrSourceReloadsNothing) {
  int reads = data->reads;
  grid->SetKeyField("COUNT");
  grid->SetDataSource(source.get());
  // An equal read counter shows that setting the present key field or source again returned
  // without loading. The change to KIND below shows that the counter does react.
  EXPECT_EQ(data->reads, reads);
  grid->SetKeyField("KIND");
  EXPECT_GT(data->reads, reads);
}

} // namespace
} // namespace qv::testing
