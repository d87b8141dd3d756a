// The data grid's load-all rows: grouping under group rows, the group column operations, and the focused row and
// the data set's record following each other.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/scripted_dataset.h"
#include "ui/grid/tests/tree_list_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// Brings Loaded and StoreGroupIndex into public reach, so that a test can put group indexes into
// the columns without SetGroupIndex and then run the step that turns them into a grouping.
class RowsGrid : public TdiVOVora {
public:
  using TdiVOVora::TdiVOVora;
  using TCustomDiVOVora::Loaded;
  using TCustomDiVOVora::StoreGroupIndex;
};

// The cast is unchecked: pass only nodes that belong to the data grid, and not null where the
// result is dereferenced.
TdiVOVoraNode* Row(TdiTreeListNode* node) { return static_cast<TdiVOVoraNode*>(node); }

// Builds the grid in load-all mode but leaves it without rows: each test calls Load, which
// attaches the source after the records are in. A test then changes the grouping or the data set
// and compares the result through Tree.
class LoadAllTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    grid = Make<RowsGrid>(*form, form, "Grid", {0, 0, 400, 300});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    // The order of creation fixes the column indexes the tests pass as plain numbers: 0 is NAME, 1
    // is COUNT, 2 is KIND.
    name = AddColumn("NAME", 120);
    count = AddColumn("COUNT", 60);
    kind = AddColumn("KIND", 60);
    TdiVOVoraOptions options = grid->GetOptions();
    options.Include(TdiVOVoraOption::egoLoadAllRecords);
    grid->SetOptions(options);
    // COUNT is unique per record, so a row's KeyValue names its record in the expectations,
    // whatever group the row sits in.
    grid->SetKeyField("COUNT");
    ShowForm();
  }
  TdiDBTreeListColumn* AddColumn(const char* field, int width) {
    TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
    column->SetFieldName(field);
    column->SetWidth(width);
    return column;
  }
  // Appends the rows (name, kind), COUNT numbering them from 1, and shows them.
  void Load(const std::vector<std::pair<const char*, int>>& rows) {
    // Numbering goes on from the records already there, so a second call would not repeat a key.
    int n = data->RecordCount();
    for (const auto& [text, k] : rows) data->AddRow(text, ++n, k);
    grid->SetDataSource(source.get());
    app->ProcessMessages();
  }
  void SetOption(TdiVOVoraOption option, bool on) {
    SetGridOption(*grid, option, on);
  }
  // The tree as "group(child child) ..." of group values and COUNT keys.
  std::string Tree() {
    // A node without children is taken for a data row and printed by its key; any other is printed
    // by its group value with its children in brackets. The space is left out at the very start
    // and right after an opening bracket, so group A with rows 2 and 5 gives "A(2 5)".
    std::string out;
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
      if (!out.empty() && out.back() != '(') out += " ";
      if (node->GetCount() == 0) {
        out += Row(node)->KeyValue.ToString();
        return;
      }
      out += Row(node)->GroupValue.ToString() + "(";
      for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
      out += ")";
    };
    for (int i = 0; i < grid->GetCount(); ++i) walk(grid->GetNode(i));
    return out;
  }
  // The keys follow the position: 1 is B/1, 2 is A/2, 3 is B/2, 4 is C/1 and 5 is A/1. By name
  // that makes A hold 2 and 5, B hold 1 and 3, and C hold 4, which is where the expected trees
  // come from.
  const std::vector<std::pair<const char*, int>> kFive{{"B", 1}, {"A", 2}, {"B", 2}, {"C", 1}, {"A", 1}};

  RowsGrid* grid = nullptr;
  TdiDBTreeListColumn* name = nullptr;
  TdiDBTreeListColumn* count = nullptr;
  TdiDBTreeListColumn* kind = nullptr;
};

TEST_F(LoadAllTest, EveryRecordIsARowInReadOrder) {
  Load(kFive);
  EXPECT_EQ(Tree(), "1 2 3 4 5");
  EXPECT_EQ(grid->RecordCounter(), 5);
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(1), 0), "A");
  // RecordIndex counts from 0 while the keys count from 1, so the fourth row has index 3 and key
  // 4.
  EXPECT_EQ(Row(grid->GetNode(3))->RecordIndex, 3);
  EXPECT_EQ(Row(grid->GetNode(3))->GetVariantData(1).Value.ToInteger(), 4);
}

TEST_F(LoadAllTest, GroupingPutsTheRowsUnderSortedGroupRows) {
  Load(kFive);
  name->SetGroupIndex(0);
  EXPECT_EQ(Tree(), "A(2 5) B(1 3) C(4)");
  EXPECT_FALSE(name->GetVisible());
  TdiTreeListNode* a = grid->GetNode(0);
  EXPECT_EQ(Row(a)->KeyValue.ToInteger(), 2) << "a group row stands for its first data row";
  // Record 2 is the first with the name A in read order; its zero-based index is 1.
  EXPECT_EQ(Row(a)->RecordIndex, 1);
  EXPECT_EQ(grid->GetNodeText(a, 0), "NAME : A");
  EXPECT_EQ(grid->GetColumnAlignment(a, 0), TAlignment::taLeftJustify);

  // The direction turns round the group rows only. The rows inside keep their read order, so A
  // still shows 2 before 5.
  name->SetSorted(TdiTreeListColumnSort::csDown);
  grid->ReLoadGroupList();
  EXPECT_EQ(Tree(), "C(4) B(1 3) A(2 5)");

  name->SetSorted(TdiTreeListColumnSort::csUp);
  // The second level splits each name by KIND, sorted as well: inside A, record 5 has kind 1 and
  // record 2 has kind 2, so 5 now comes before 2.
  kind->SetGroupIndex(1);
  EXPECT_EQ(Tree(), "A(1(5) 2(2)) B(1(1) 2(3)) C(1(4))");
  // Every group is opened and the pending messages are run before the picture is compared, so that
  // rows of both levels are in it.
  grid->FullExpand();
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "data_grid_two_levels");
}

TEST_F(LoadAllTest, GroupColumnOperations) {
  Load(kFive);
  // Positions outside the list are brought to its nearest end: -5 becomes 0, and 9 becomes 1
  // because one group column is already there.
  grid->InsertGroupColumn(-5, kind);
  grid->InsertGroupColumn(9, name);
  EXPECT_EQ(grid->GroupColumn(0), kind);
  EXPECT_EQ(grid->GroupColumn(1), name);
  EXPECT_EQ(kind->GroupIndex(), 0);
  EXPECT_EQ(name->GroupIndex(), 1);
  // Removing the first group column moves the next one down to index 0, and the removed column
  // comes back visible and unsorted.
  grid->DeleteGroupColumn(0);
  EXPECT_EQ(name->GroupIndex(), 0) << "renumbered";
  EXPECT_TRUE(kind->GetVisible());
  EXPECT_EQ(kind->Sorted(), TdiTreeListColumnSort::csNone);
  grid->ClearGroupColumns();
  ASSERT_EQ(grid->GroupColumnsCount(), 0);

  // Refusals leave the grouping as it was.
  TdiDBTreeListColumn* sameField = AddColumn("NAME", 40);
  bool refuse = false;
  // The handler reads refuse at the time of the call, so the cases below switch it without
  // installing another handler.
  grid->OnAddGroupColumn = [&](TComponent*, TdiDBTreeListColumn*, bool& allow) { allow = !refuse; };
  name->SetGroupIndex(0);
  ASSERT_EQ(grid->GroupColumnsCount(), 1);
  struct Case {
    const char* what;
    std::function<TdiDBTreeListColumn*()> prepare;
  } cases[] = {
      {"a column on the same field as a group column", [&] { return sameField; }},
      {"a column that disables grouping", [&] { kind->SetDisableGrouping(true); return kind; }},
      {"a refusal of the handler", [&] { kind->SetDisableGrouping(false); refuse = true; return kind; }},
      {"the only visible column", [&] {
         refuse = false;
         sameField->SetVisible(false);
         kind->SetVisible(false);
         return count;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TdiDBTreeListColumn* column = c.prepare();
    grid->AddGroupColumn(column);
    EXPECT_EQ(grid->GroupColumnsCount(), 1);
    EXPECT_EQ(column->GroupIndex(), -1);
  }
}

TEST_F(LoadAllTest, ChangesInsideOneGroupingBracketLoadOnce) {
  Load(kFive);
  int before = data->reads;
  // One plain reload gives the price of a single load in record reads, the yardstick for the
  // bracket below.
  grid->ReLoadGroupList();
  const int once = data->reads - before;
  before = data->reads;
  grid->BeginGrouping();
  name->SetGroupIndex(0);
  kind->SetGroupIndex(1);
  EXPECT_EQ(data->reads, before) << "nothing is read inside the bracket";
  // Closing the bracket does the one load for both changes. Two separate loads would cost twice
  // the yardstick.
  grid->EndGrouping();
  EXPECT_EQ(data->reads - before, once);
  EXPECT_EQ(Tree(), "A(1(5) 2(2)) B(1(1) 2(3)) C(1(4))");
}

TEST_F(LoadAllTest, ARefreshKeepsTheRowsWhoseRecordStaysInItsGroup) {
  Load(kFive);
  name->SetGroupIndex(0);
  std::map<int, TdiTreeListNode*> rows;
  std::map<std::string, TdiTreeListNode*> groups;
  // Records the node pointers by key and by group value. The test calls it once, before any edit,
  // so later checks compare against the nodes of the first grouping.
  auto remember = [&] {
    rows.clear();
    groups.clear();
    for (int i = 0; i < grid->GetCount(); ++i) {
      TdiTreeListNode* group = grid->GetNode(i);
      groups[Row(group)->GroupValue.ToString()] = group;
      for (int j = 0; j < group->GetCount(); ++j) rows[Row(group->GetItem(j))->KeyValue.ToInteger()] = group->GetItem(j);
    }
  };
  // Compares node identity, not content: a row rebuilt with the same key would fail here. Only the
  // groups listed in values are compared, and a group missing from the grid is caught by the Tree
  // check that precedes each call.
  auto expectKept = [&](std::vector<int> keys, std::vector<std::string> values) {
    for (int key : keys) EXPECT_EQ(grid->FindNodeByKeyValue(Variant(key)), rows[key]) << "row " << key;
    for (int i = 0; i < grid->GetCount(); ++i) {
      const std::string value = Row(grid->GetNode(i))->GroupValue.ToString();
      if (std::find(values.begin(), values.end(), value) != values.end()) {
        EXPECT_EQ(grid->GetNode(i), groups[value]) << "group " << value;
      }
    }
  };
  remember();
  int reads = data->reads;
  // An empty bracket still reloads, which shows that a reload by itself keeps both group nodes and
  // data nodes.
  grid->BeginGrouping();
  grid->EndGrouping();
  EXPECT_GT(data->reads, reads) << "an unchanged set of group fields reads the records again";
  EXPECT_EQ(Tree(), "A(2 5) B(1 3) C(4)");
  expectKept({1, 2, 3, 4, 5}, {"A", "B", "C"});

  // A record whose group value changed moves to its new group; a group left empty goes.
  for (const auto& [key, moveTo] : {std::pair{3, "C"}, std::pair{1, "A"}}) {
    // No reload is asked for here; the post alone has to bring the grid up to date.
    ASSERT_TRUE(data->Locate("COUNT", Variant(key), {}));
    data->Edit();
    data->FieldByName("NAME").SetAsString(moveTo);
    data->Post();
  }
  // Moved rows go to the end of their new group: 3 leaves B for C behind 4, then 1 leaves B for A
  // behind 5. B is then empty and its group row is gone.
  EXPECT_EQ(Tree(), "A(2 5 1) C(4 3)");
  // Keys 1 and 3 are left out because their records changed group, and only rows that stay in
  // their group are promised the same node.
  expectKept({2, 4, 5}, {"A", "C"});
  EXPECT_EQ(Row(grid->GetNode(1))->KeyValue.ToInteger(), 4) << "a group row still stands for its first data row";
}

TEST_F(LoadAllTest, ASmartRegroupReadsNoRecordAndKeepsTheDisplayOrder) {
  SetOption(TdiVOVoraOption::egoSmartReload, true);
  Load(kFive);
  std::map<int, TdiTreeListNode*> rows;
  for (int i = 0; i < grid->GetCount(); ++i) rows[Row(grid->GetNode(i))->KeyValue.ToInteger()] = grid->GetNode(i);
  // The baseline is taken once, before the loop, so that any read or move in any step shows up in
  // all the later ones too.
  const int reads = data->reads, moves = data->moves;
  // Each step starts from the order the previous one left on the screen. After step two the rows
  // stand as 5 2 1 3 4; taking the name level away gathers kind 1 as 5 1 4 and kind 2 as 2 3,
  // where a fresh load would give 1 4 5 and 2 3. The last step keeps that order without groups.
  struct Step {
    TdiDBTreeListColumn* column;
    int index;
    const char* tree;
  } steps[] = {
      {name, 0, "A(2 5) B(1 3) C(4)"},
      {kind, 1, "A(1(5) 2(2)) B(1(1) 2(3)) C(1(4))"},
      {name, -1, "1(5 1 4) 2(2 3)"},
      {kind, -1, "5 1 4 2 3"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tree);
    step.column->SetGroupIndex(step.index);
    EXPECT_EQ(Tree(), step.tree);
    EXPECT_EQ(data->reads, reads);
    EXPECT_EQ(data->moves, moves);
    for (const auto& [key, node] : rows) EXPECT_EQ(grid->FindNodeByKeyValue(Variant(key)), node) << "row " << key;
    if (grid->GroupColumnsCount() > 0) {
      // The caption comes from whichever column is now the first group column, so it must change
      // from NAME to KIND when name leaves in step three.
      EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 0), grid->GroupColumn(0)->GetCaption() + " : " +
                                                            Row(grid->GetNode(0))->GroupValue.ToString());
    }
  }
  TdiTreeListNode* first = rows[1];
  EXPECT_EQ(grid->GetColumnVariantData(first, *count).ToInteger(), 1) << "a stored raw value";
  EXPECT_EQ(grid->GetColumnVariantData(first, *name).ToString(), "B") << "the stored text";
  Row(first)->SetString(name->GetIndex(), "");
  EXPECT_TRUE(grid->GetColumnVariantData(first, *name).IsNull()) << "an empty text";
}

TEST_F(LoadAllTest, LoadedGroupsOnlyTheFirstOfTwoColumnsAtOneIndex) {
  Load(kFive);
  // Writes the indexes without grouping anything yet. Loaded then takes name, the first of the
  // two, and kind keeps its stored index 0 although it is neither grouped nor hidden.
  RowsGrid::StoreGroupIndex(*name, 0);
  RowsGrid::StoreGroupIndex(*kind, 0);
  grid->Loaded();
  grid->ReLoadGroupList();
  EXPECT_EQ(grid->GroupColumnsCount(), 1);
  EXPECT_EQ(grid->GroupColumn(0), name);
  EXPECT_EQ(kind->GroupIndex(), 0);
  EXPECT_TRUE(kind->GetVisible());
}

TEST_F(LoadAllTest, FocusMovesTheDataSet) {
  Load(kFive);
  name->SetGroupIndex(0);
  grid->FullExpand();
  // Starts on record 1, which is not in group A, so that focusing the group row has to move the
  // data set to reach record 2.
  data->First();
  grid->SetFocusedNode(grid->GetNode(0), 0, true);  // group A: its first record, 2
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 2);

  struct Case {
    bool useLocate;
    // The order matters, because each case starts where the last one ended. The record goes from 2
    // to 3 by a move and to 4 by a locate; the two failing cases then aim at 3 and must stay on 4.
    bool failing;
  } cases[] = {{false, false}, {true, false}, {true, true}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.useLocate) + std::to_string(c.failing));
    SetOption(TdiVOVoraOption::egoUseLocate, c.useLocate);
    TdiTreeListNode* before = grid->GetFocused();
    const int record = data->FieldByName("COUNT").AsInteger();
    TdiTreeListNode* target = grid->GetNode(1)->GetItem(1);  // B's second row, record 3
    // Takes C's row when B's second row already has the focus, so that every case asks for a real
    // change.
    if (target == before) target = grid->GetNode(2)->GetItem(0);
    const int wanted = Row(target)->KeyValue.ToInteger();
    const int locates = data->locates, moves = data->moves;
    // Arms the failure on the operation this mode uses, since the other one would not be called.
    if (c.failing) data->FailNext(c.useLocate ? ScriptedOp::Locate : ScriptedOp::MoveBy);
    grid->SetFocusedNode(target, 0, true);
    // A failed locate counts as well: the grid tries once and does not try again.
    EXPECT_EQ(data->locates - locates, c.useLocate ? 1 : 0);
    if (c.failing) {
      EXPECT_EQ(grid->GetFocused(), before);
      EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), record);
    } else {
      EXPECT_EQ(grid->GetFocused(), target);
      EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), wanted);
      if (!c.useLocate) {
        EXPECT_EQ(data->moves - moves, 1);
      }
    }
  }
}

TEST_F(LoadAllTest, TheFocusFollowsTheDataSet) {
  Load(kFive);
  name->SetGroupIndex(0);
  grid->FullCollapse();
  // Record 3 is inside group B: its data row.
  data->Locate("COUNT", Variant(3), {});
  EXPECT_EQ(Row(grid->GetFocused())->KeyValue.ToInteger(), 3);
  // The group was collapsed before the locate, so the grid must have opened B to show the row.
  EXPECT_TRUE(grid->GetFocused()->GetIsNodeVisible());
  // Record 4 starts the collapsed group C: the group row.
  grid->FullCollapse();
  data->Locate("COUNT", Variant(4), {});
  // Record 4 is the first in its group, so the group row can stand for it and C need not be
  // opened.
  EXPECT_EQ(grid->GetFocused(), grid->GetNode(2));
  // With egoSeekDetail the first data row inside, its group expanded.
  SetOption(TdiVOVoraOption::egoSeekDetail, true);
  grid->FullCollapse();
  data->Locate("COUNT", Variant(2), {});
  EXPECT_EQ(grid->GetFocused(), grid->GetNode(0)->GetItem(0));
  EXPECT_TRUE(grid->GetNode(0)->Expanded());
}

TEST_F(LoadAllTest, KeysOfOtherKindsNeverMatch) {
  Load(kFive);
  EXPECT_EQ(grid->FindNodeByKeyValue(Variant(3)), grid->GetNode(2));
  EXPECT_EQ(grid->FindNodeByKeyValue(Variant("abc")), nullptr);
  EXPECT_FALSE(SameVariant(Variant(3), Variant("abc")));
  SetOption(TdiVOVoraOption::egoLoadAllRecords, false);
  EXPECT_EQ(grid->FindNodeByKeyValue(Variant(3)), nullptr) << "none in grid mode";
  // Without a key field and with egoCanNavigation no row is built.
  SetOption(TdiVOVoraOption::egoLoadAllRecords, true);
  grid->SetKeyField("");
  EXPECT_EQ(grid->GetCount(), 0);
  // Without navigation the missing key no longer stops the load, and the reload builds all five
  // rows.
  SetOption(TdiVOVoraOption::egoCanNavigation, false);
  grid->ReLoadGroupList();
  EXPECT_EQ(grid->GetCount(), 5);
}

TEST_F(LoadAllTest, DeletingARowDeletesItsRecord) {
  Load(kFive);
  name->SetGroupIndex(0);
  grid->FullExpand();
  Row(grid->GetNode(1))->DeleteRecord();
  EXPECT_EQ(data->deletes, 0) << "a group row deletes nothing";
  Row(grid->GetNode(1)->GetItem(1))->DeleteRecord();  // record 3
  EXPECT_EQ(data->deletes, 1);
  EXPECT_EQ(data->RecordCount(), 4);
  // The record has gone from the data set, not just its row from the grid.
  EXPECT_EQ(data->Locate("COUNT", Variant(3), {}), false);
  EXPECT_EQ(Tree(), "A(2 5) B(1) C(4)");
}

TEST_F(LoadAllTest, AFailingLoadPutsEverythingBackAndKeepsItsRows) {
  std::vector<std::pair<const char*, int>> rows(1500, {"x", 1});
  Load(rows);
  ASSERT_EQ(grid->GetCount(), 1500);
  SetOption(TdiVOVoraOption::egoShowHourGlass, true);
  const TCursor cursor = Screen->Cursor();
  // Armed after the first load, so it is the reload that breaks off part way.
  data->FailMoveAfter(1000);  // the first record, then the move off the 1,000th fails
  EXPECT_THROW(grid->ReLoadGroupList(), EDatabaseError);
  // The rows read before the error stay in the grid, although the reload itself throws.
  EXPECT_EQ(grid->GetCount(), 1000);
  EXPECT_FALSE(grid->Locating());
  EXPECT_EQ(Screen->Cursor(), cursor);
  EXPECT_FALSE(data->ControlsDisabled());
  // The next reload runs through, so nothing of the broken one stands in its way.
  grid->ReLoadGroupList();
  EXPECT_EQ(grid->GetCount(), 1500);
}

TEST_F(LoadAllTest, TenThousandCallsGroupedAndBackShowEveryRecordOnce) {
  std::vector<std::pair<const char*, int>> rows;
  static const char* const kNames[] = {"ann", "bob", "cid", "dan", "eve", "fay", "gus"};
  // 7919 leaves 2 when divided by 7, so the names come in steps of two: ann, cid, eve, gus, bob,
  // dan, fay. All seven occur, scattered over the records, which gives the seven groups expected
  // below.
  for (int i = 0; i < 10000; ++i) rows.emplace_back(kNames[(i * 7919) % 7], i % 3);
  Load(rows);
  auto everyRecordOnce = [&] {
    std::map<int, int> seen;
    std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
      if (node->GetCount() == 0) ++seen[Row(node)->KeyValue.ToInteger()];
      for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
    };
    for (int i = 0; i < grid->GetCount(); ++i) walk(grid->GetNode(i));
    // 10,000 distinct keys, each counted once, rule out both lost and doubled rows. Group rows
    // have children and are not counted.
    if (seen.size() != 10000) return false;
    for (const auto& [key, times] : seen) {
      if (times != 1) return false;
    }
    return true;
  };
  EXPECT_TRUE(everyRecordOnce());
  name->SetGroupIndex(0);
  EXPECT_EQ(grid->GetCount(), 7);
  EXPECT_TRUE(everyRecordOnce());
  name->SetGroupIndex(-1);
  EXPECT_EQ(grid->GetCount(), 10000);
  EXPECT_TRUE(everyRecordOnce());
}

} // namespace
} // namespace qv::testing
