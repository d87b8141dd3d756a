// The data grid sorting its rows by column: the header click cycle, grid mode leaving the marks alone, the key
// tie-break in both directions, group rows standing for their new first rows, and a column on a group field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winsys/input.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

TdiVOVoraNode* Row(TdiTreeListNode* node) { return static_cast<TdiVOVoraNode*>(node); }

class SortGrid : public TdiVOVora {
public:
  using TdiVOVora::TdiVOVora;
  void DoSortColumn(int level, int column, bool descending) override {
    ++sorts;
    TdiVOVora::DoSortColumn(level, column, descending);
  }
  int sorts = 0;
};

// Calls (name, kind) with COUNT the key; NAME 80 pixels wide at the left of the header.
class GridSortTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    for (const auto& [text, kind] : std::vector<std::pair<const char*, int>>{
             {"B", 1}, {"A", 2}, {"B", 2}, {"C", 1}, {"A", 1}}) {
      data->AddRow(text, data->RecordCount() + 1, kind);
    }
    data->First();
    grid = Make<SortGrid>(*form, form, "QVGrid", {0, 0, 400, 300});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    for (const char* field : {"NAME", "COUNT", "KIND"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(80);
    }
    SetLoadAll(true);
    grid->SetKeyField("COUNT");
    grid->SetDataSource(source.get());
    ShowForm();
  }
  void TearDown() override {
    ResetInput();
    GridFormTest::TearDown();
  }
  void SetLoadAll(bool on) {
    TdiVOVoraOptions options = grid->GetOptions();
    if (on) options.Include(TdiVOVoraOption::egoLoadAllRecords);
    else options.Exclude(TdiVOVoraOption::egoLoadAllRecords);
    grid->SetOptions(options);
  }
  TdiDBTreeListColumn* Column(const char* field) { return grid->ColumnByFieldName(field); }
  void ClickHeader(int x) {
    InputClick(MouseButton::Left, grid->ClientToScreen({x, 8}));
    app->ProcessMessages();
  }
  // The keys of the top-level rows, or "group(keys)" for group rows.
  std::string Keys() {
    std::string out;
    for (int i = 0; i < grid->GetCount(); ++i) {
      TdiTreeListNode* node = grid->GetNode(i);
      if (!out.empty()) out += " ";
      out += Row(node)->KeyValue.ToString();
      if (node->HasChildren()) {
        out += "(";
        for (int j = 0; j < node->GetCount(); ++j) out += (j > 0 ? " " : "") + Row(node->GetItem(j))->KeyValue.ToString();
        out += ")";
      }
    }
    return out;
  }

  SortGrid* grid = nullptr;
};

TEST_F(GridSortTest, HeaderClicksCycleTheMarkAndSortTheRows) {
  std::vector<std::string> events;
  grid->OnColumnSorting = [&](TComponent*, TdiDBTreeListColumn* column, bool&) {
    events.push_back("sorting " + column->FieldName());
  };
  grid->OnColumnClick = [&](TComponent*, int column) { events.push_back("click " + std::to_string(column)); };
  const std::vector<std::pair<TdiTreeListColumnSort, std::string>> expected{
      {TdiTreeListColumnSort::csUp, "2 5 1 3 4"},
      {TdiTreeListColumnSort::csDown, "4 1 3 2 5"},
      {TdiTreeListColumnSort::csUp, "2 5 1 3 4"}};
  for (const auto& [mark, keys] : expected) {
    ClickHeader(40);
    EXPECT_EQ(Column("NAME")->Sorted(), mark);
    EXPECT_EQ(Keys(), keys) << "equal names in ascending key order both ways";
    // On screen after the second click: the descending mark and the rows in their new order.
    if (mark == TdiTreeListColumnSort::csDown) ExpectMatchesGolden(grid->Handle(), "header_click_descending");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"sorting NAME", "click 0", "sorting NAME", "click 0", "sorting NAME",
                                              "click 0"}));

  // Refused: the mark stays, the click is still told.
  events.clear();
  grid->OnColumnSorting = [&](TComponent*, TdiDBTreeListColumn*, bool& allow) { allow = false; };
  ClickHeader(40);
  EXPECT_EQ(Column("NAME")->Sorted(), TdiTreeListColumnSort::csUp);
  EXPECT_EQ(events, std::vector<std::string>{"click 0"});
}

TEST_F(GridSortTest, GridModeSortsNothing) {
  SetLoadAll(false);
  ASSERT_TRUE(grid->IsGridMode());
  int clicks = 0, asked = 0;
  grid->OnColumnSorting = [&](TComponent*, TdiDBTreeListColumn*, bool&) { ++asked; };
  grid->OnColumnClick = [&](TComponent*, int) { ++clicks; };
  ClickHeader(40);
  EXPECT_EQ(Column("NAME")->Sorted(), TdiTreeListColumnSort::csNone);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(grid->sorts, 0);
}

TEST_F(GridSortTest, GroupRowsStandForTheirNewFirstRows) {
  Column("NAME")->SetGroupIndex(0);
  EXPECT_EQ(Keys(), "2(2 5) 1(1 3) 4(4)");
  Column("COUNT")->SetSorted(TdiTreeListColumnSort::csDown);
  EXPECT_EQ(Keys(), "5(5 2) 3(3 1) 4(4)");
  EXPECT_EQ(Row(grid->GetNode(0))->RecordIndex, Row(grid->GetNode(0)->GetItem(0))->RecordIndex);
  grid->SetFocusedNode(grid->GetNode(1), 0, true);
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 3) << "the group row locates its first row's record";

  // A column on the group column's field takes the mark without a sort; a group column's mark orders its groups.
  TdiDBTreeListColumn* twin = grid->CreateColumn(TdiVOVoraColumn::Class());
  twin->SetFieldName("name");
  const int sorts = grid->sorts;
  twin->SetSorted(TdiTreeListColumnSort::csUp);
  EXPECT_EQ(twin->Sorted(), TdiTreeListColumnSort::csUp);
  EXPECT_EQ(grid->sorts, sorts);
  Column("NAME")->SetSorted(TdiTreeListColumnSort::csDown);
  EXPECT_EQ(grid->sorts, sorts + 1);
  EXPECT_EQ(Row(grid->GetNode(0))->GroupValue.ToString(), "C");
}

TEST_F(GridSortTest, LeavingLoadAllModeClearsTheMarks) {
  Column("COUNT")->SetSorted(TdiTreeListColumnSort::csDown);
  SetLoadAll(false);
  EXPECT_EQ(Column("COUNT")->Sorted(), TdiTreeListColumnSort::csNone) << "nothing is sorted in grid mode";
}

} // namespace
} // namespace qv::testing
