// The data grid's summaries: the group and footer texts by kind, field type and format, the summary events, counts
// and averages per group level, a changed row regrouped under smart refresh, group rows ordered by summary, and the
// footer without grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/format_settings.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

using enum TdiSummaryType;

// Runs the grid's group and footer summaries against records whose results can be worked out by
// hand. A test appends records to the shared data set, gives columns a summary kind, field and
// format, groups by one or two columns, and then reads back group texts, footers, row order or a
// picture of the window. Several tests check twice, since the grid can take summaries from the
// records as it loads and compute them again from its rows, and both ways must agree. The fixture
// fixes the format settings before the grid exists and restores them afterwards, so expected texts
// don't depend on the machine.
TdiVOVoraNode* Row(TdiTreeListNode* node) { return static_cast<TdiVOVoraNode*>(node); }

// One call: its name, key, amount, kind and the other values when they matter.
struct Call {
  const char* name;
  int key;
  double amount;
  // Calls that leave this out share kind 1, so grouping by KIND puts them together.
  int kind = 1;
};

// Holds one load-all grid on the form, with helpers that take the grid as an argument where a test
// compares two of them. Groups, Footers and Rows turn the grid's state into plain values, so one
// comparison covers the whole tree.
class SummaryTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    // Copied before the replacement below, because the defaults are shared by the whole process
    // and TearDown must put them back.
    savedFormats = DefaultFormatSettings();
    TFormatSettings formats;
    formats.DecimalSeparator = '.';
    formats.ThousandSeparator = ',';
    formats.DateSeparator = '-';
    // The slash in the pattern stands for DateSeparator, so day 45002 prints as 2023-03-17.
    formats.ShortDateFormat = "yyyy/mm/dd";
    // In this notation nn is minutes, as mm is the month; 0.75 of a day prints as 18:00:00.
    formats.LongTimeFormat = "hh:nn:ss";
    SetDefaultFormatSettings(formats);
    grid = MakeGrid("Grid", {0, 0, 400, 300});
    ShowForm();
  }
  void TearDown() override {
    SetDefaultFormatSettings(savedFormats);
    GridFormTest::TearDown();
  }

  // Grids made here have the same columns in the same order, which lets Footers of two grids be
  // compared position by position.
  TdiVOVora* MakeGrid(const char* name, TRect bounds) {
    return MakeLoadAllGrid<TdiVOVora>(name, bounds, {"NAME", "COUNT", "AMOUNT", "PRICE", "DAY", "HOUR", "STAMP", "KIND"},
                                      60);
  }
  // Fills just the four fields a Call carries; PRICE, DAY, HOUR and STAMP are not set. The cursor
  // ends on the first record, not on the last one posted.
  void Add(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      data->Append();
      data->FieldByName("NAME").SetAsString(call.name);
      data->FieldByName("COUNT").SetAsInteger(call.key);
      data->FieldByName("AMOUNT").SetAsFloat(call.amount);
      data->FieldByName("KIND").SetAsInteger(call.kind);
      data->Post();
    }
    data->First();
  }
  void Clear() {
    // The count is read again after each deletion, and First puts the cursor on a record whatever
    // position the last deletion left it in.
    while (data->RecordCount() > 0) {
      data->First();
      data->Delete();
    }
  }
  static void SetOption(TdiVOVora& target, TdiVOVoraOption option, bool on) {
    // The set is read, changed by one member and written back whole, so the other options keep
    // their values.
    TdiVOVoraOptions options = target.GetOptions();
    if (on) options.Include(option);
    else options.Exclude(option);
    target.SetOptions(options);
  }
  // Sets what a group row of this column shows. The column is the one grouped by, while the field
  // is the one calculated over, so NAME groups can show the sum of AMOUNT.
  static void Summary(TdiVOVora& target, const char* column, TdiSummaryType kind, const char* field,
                      const char* format = "") {
    TdiDBTreeListColumn* at = target.ColumnByFieldName(column);
    at->SetSummaryType(kind);
    at->SetSummaryField(field);
    at->SetSummaryFormat(format);
  }
  // Sets the total below a column, which may come from another field: one test puts the average of
  // AMOUNT under PRICE.
  static void Footer(TdiVOVora& target, const char* column, TdiSummaryType kind, const char* field,
                     const char* format = "") {
    TdiDBTreeListColumn* at = target.ColumnByFieldName(column);
    at->SetSummaryFooterType(kind);
    at->SetSummaryFooterField(field);
    at->SetSummaryFooterFormat(format);
  }
  // Each group row, depth first, as "text {keys}" with the keys of the records below it in ascending order.
  static std::vector<std::string> Groups(TdiVOVora& target) {
    std::vector<std::string> out;
    std::function<void(TdiTreeListNode*, std::vector<int>&)> walk = [&](TdiTreeListNode* node,
                                                                         std::vector<int>& keys) {
      // A row without children counts as a record and only hands its key to its parent; group rows
      // alone produce a line.
      if (node->GetCount() == 0) {
        keys.push_back(Row(node)->KeyValue.ToInteger());
        return;
      }
      // The line is added before the descent so that an outer group comes ahead of its inner ones,
      // and is completed once the keys below are known. An index is kept because the recursion can
      // grow the vector and invalidate a reference.
      const std::size_t at = out.size();
      out.emplace_back(target.GetNodeText(node, 0));
      std::vector<int> below;
      for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i), below);
      // Sorting makes the text independent of the row order inside a group; the order of the
      // groups themselves is still compared.
      std::sort(below.begin(), below.end());
      std::string list;
      for (int key : below) list += (list.empty() ? "" : " ") + std::to_string(key);
      out[at] += " {" + list + "}";
      // Passes the keys up, so inner groups {1 2} and {3} give {1 2 3} on the outer one.
      keys.insert(keys.end(), below.begin(), below.end());
    };
    // Takes the keys of the top level, which nothing reads; the walk needs somewhere to put them.
    std::vector<int> all;
    for (int i = 0; i < target.GetCount(); ++i) walk(target.GetNode(i), all);
    return out;
  }
  static std::vector<std::string> Footers(TdiVOVora& target) {
    std::vector<std::string> out;
    for (int i = 0; i < target.GetColumnsCount(); ++i) out.emplace_back(target.GetColumn(i)->GetSummaryFooterText());
    return out;
  }
  // The record rows by key, collapsed or not.
  std::map<int, TdiTreeListNode*> Rows() {
    // Maps keys to node pointers, so two equal maps mean the very same nodes and not just rows
    // with the same contents.
    std::map<int, TdiTreeListNode*> rows;
    std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
      if (node->GetCount() == 0) rows[Row(node)->KeyValue.ToInteger()] = node;
      for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
    };
    for (int i = 0; i < grid->GetCount(); ++i) walk(grid->GetNode(i));
    return rows;
  }
  // Edits the record of the key from outside the grid.
  void Edit(int key, const char* field, const char* value) {
    // Moves the data set's cursor to the record, which tests rely on when they check the focused
    // row afterwards. A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(data->Locate("COUNT", Variant(key), {}));
    data->Edit();
    data->FieldByName(field).SetAsString(value);
    data->Post();
  }

  TFormatSettings savedFormats;
  TdiVOVora* grid = nullptr;
  // What the events saw (the grid may still raise them while the form goes).
  std::vector<std::string> log;
};

// Texts by kind, field type and format; every case runs over one group of the records' values, as read from the
// records and as computed again from the rows.
TEST_F(SummaryTest, TextsFollowTheKindTheFieldTypeAndTheFormat) {
  // One row of the table. The group text is what follows "NAME : A" on the group row, and the
  // footer text is the complete footer of the AMOUNT column, whichever field is calculated.
  struct Case {
    const char* what;
    TdiSummaryType kind;
    const char* field;
    // One record for each value, with keys counting from 1; an empty list leaves the data set
    // without records.
    std::vector<double> values;
    const char* groupText;
    const char* footerText;
    const char* format = "";
    const char* footerFormat = "";
  };
  // The average of 5, 2.5 and 5 is 12.5 / 3, shown as 4.17. The minimum of 5 and 7 and the maximum
  // of -5, -2 and -7 show that a starting zero must not win. A negative result has its minus ahead
  // of the literal text, as in "-MAX=2.00". By default, sum and count footers are the bare value,
  // while the other kinds carry their name. Days 45000 and 0.5 add up to noon on 2023-03-15.
  const Case cases[] = {
      {"sum of one float", cstSum, "AMOUNT", {12.5}, " (SUM=12.50)", "12.50"},
      {"sum of floats", cstSum, "AMOUNT", {5, 2.5, 5}, " (SUM=12.50)", "12.50"},
      {"sum of currency", cstSum, "PRICE", {1.25, 2.5}, " (SUM=3.75)", "3.75"},
      {"sum of integers", cstSum, "KIND", {1, 2, 4}, " (SUM=7.00)", "7.00"},
      {"count", cstCount, "AMOUNT", {1, 2, 3}, " (COUNT=3)", "3"},
      {"average", cstAvg, "AMOUNT", {5, 2.5, 5}, " (AVG=4.17)", "AVG=4.17"},
      {"minimum", cstMin, "AMOUNT", {5, 2, 7}, " (MIN=2.00)", "MIN=2.00"},
      {"maximum", cstMax, "AMOUNT", {5, 2, 7}, " (MAX=7.00)", "MAX=7.00"},
      {"minimum above zero", cstMin, "AMOUNT", {5, 7}, " (MIN=5.00)", "MIN=5.00"},
      {"maximum below zero", cstMax, "AMOUNT", {-5, -2, -7}, " -(MAX=2.00)", "-MAX=2.00"},
      {"date maximum", cstMax, "DAY", {45000, 45002}, " (MAX=2023-03-17)", "MAX=2023-03-17"},
      {"time maximum", cstMax, "HOUR", {0.25, 0.75}, "(MAX=18:00:00)", "MAX=18:00:00"},
      {"date-time maximum", cstMax, "STAMP", {45000, 45001.5}, "(MAX=2023-03-16 12:00:00)",
       "MAX=2023-03-16 12:00:00"},
      {"date-time sum", cstSum, "STAMP", {45000, 0.5}, "(SUM=2023-03-15 12:00:00)", "2023-03-15 12:00:00"},
      {"date count", cstCount, "DAY", {45000, 45002}, " (COUNT=2)", "2"},
      {"own formats", cstSum, "AMOUNT", {1000, 234.5}, " Total: 1234.5", "1,234.500", "Total: 0.0", "#,##0.000"},
      {"own formats of a date", cstMax, "DAY", {45000, 45002}, " last 2023-03-17", "Last=2023-03-17", "last ",
       "Last="},
      {"text field", cstSum, "NAME", {1, 2}, " (SUM=0.00)", "0.00"},
      {"no such field", cstSum, "NOPE", {1, 2}, " (SUM=0.00)", "0.00"},
      {"average over no record", cstAvg, "AMOUNT", {}, "", "AVG=0.00"},
      {"count of no record", cstCount, "AMOUNT", {}, "", "0"},
  };
  // Set once for the whole table; the records are all named A, so each case with records has
  // exactly one group.
  grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      data->Append();
      data->FieldByName("NAME").SetAsString("A");
      data->FieldByName("COUNT").SetAsInteger(static_cast<int>(i) + 1);
      // Null for the unknown field, which leaves the record with its name and key. NAME is skipped
      // as well, since writing the value there would replace the A that the grouping depends on.
      TField* field = data->FindField(c.field);
      if (field != nullptr && field->FieldName() != "NAME") {
        const TFieldType type = field->DataType();
        // These types take the value as days with the time as a fraction, so 45001.5 is noon on
        // 2023-03-16.
        if (type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime) {
          field->SetAsDateTime(c.values[i]);
        } else {
          field->SetAsFloat(c.values[i]);
        }
      }
      data->Post();
    }
    Summary(*grid, "NAME", c.kind, c.field, c.format);
    Footer(*grid, "AMOUNT", c.kind, c.field, c.footerFormat);
    // Rebuilds the groups with this case's kind, field and formats in place, so the first pass
    // below sees results read from the records.
    grid->ReLoadGroupList();
    for (const char* pass : {"read from the records", "computed from the rows"}) {
      SCOPED_TRACE(pass);
      TdiDBTreeListColumn* name = grid->ColumnByFieldName("NAME");
      // Without records there is no group row to ask, but the footer is still checked: an average
      // over nothing must give 0.00.
      if (c.values.empty()) {
        EXPECT_EQ(grid->GetCount(), 0);
      } else {
        ASSERT_EQ(grid->GetCount(), 1);
        EXPECT_EQ(name->GetSummaryText(grid->GetNode(0)), c.groupText);
        // The summary is part of the group row's own text, and the value asked for by column index
        // has to agree with the text of column 0.
        EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 0), std::string("NAME : A") + c.groupText);
        EXPECT_EQ(grid->GetNodeValue(grid->GetNode(0), name->GetIndex()).ToString(),
                  std::string("NAME : A") + c.groupText);
      }
      EXPECT_EQ(grid->ColumnByFieldName("AMOUNT")->GetSummaryFooterText(), c.footerText);
      // Comes after the checks, so its result is what the second pass examines.
      grid->ReCalcSummary(nullptr);
    }
  }
}

// With neither a summary nor a footer kind set, the group row keeps only its caption and value.
TEST_F(SummaryTest, NoKindGivesNoText) {
  Add({{"A", 1, 5}});
  grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 0), "NAME : A");
  EXPECT_EQ(grid->ColumnByFieldName("AMOUNT")->GetSummaryFooterText(), "");
}

TEST_F(SummaryTest, EventsReplaceAdjustAndBracketEachPass) {
  Add({{"A", 1, 1, 1}, {"A", 2, 2, 1}, {"A", 3, 3, 2}, {"B", 4, 4, 1}});
  Summary(*grid, "NAME", cstSum, "AMOUNT");
  Summary(*grid, "KIND", cstSum, "AMOUNT");
  // Only NAME has this handler. It changes a record's value before it is added up, and it runs
  // ahead of the grid-wide handler: amount 1 becomes 1 * 10 + 100 = 110, and group A gets 110 +
  // 120 + 130 = 360.
  grid->ColumnByFieldName("NAME")->OnSummary = [&](TdiDBTreeListColumn&, TDataSet&, long double& v) {
    log.push_back("summary");
    v *= 10;
  };
  // Called for both levels. KIND has no handler of its own, so its group of amounts 1 and 2 gets
  // 101 + 102 = 203.
  grid->OnSummaryNode = [&](TComponent* sender, TdiTreeListNode* node, TDataSet&, long double& v) {
    EXPECT_EQ(sender, grid);
    log.push_back("node " + std::to_string(node->GetLevel()));
    v += 100;
  };
  Footer(*grid, "AMOUNT", cstSum, "AMOUNT");
  grid->ColumnByFieldName("AMOUNT")->OnSummaryFooter = [&](TdiDBTreeListColumn&, TDataSet&, long double& v) {
    log.push_back("footer");
    // Replaces the amount altogether, so four records give a footer of 4.00.
    v = 1;
  };
  grid->OnBeforeCalcSummary = [&](TComponent*) { log.push_back("before"); };
  grid->OnAfterCalcSummary = [&](TComponent*) { log.push_back("after"); };
  // The text set here appears after the summary and not in its place. The count is of direct
  // children, so A shows [2] for its two kinds although it holds three records.
  grid->OnCustomSummaryText = [](TComponent*, TdiTreeListNode* node, String& text) {
    if (node->GetLevel() == 0) text = " [" + std::to_string(node->GetCount()) + "]";
  };
  {
    // Both group columns change inside one bracket, which closes at the end of the scope. The log
    // must show a single calculation for the two changes together.
    TCustomDiVOVora::GroupingBracket grouping(*grid);
    grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
    grid->ColumnByFieldName("KIND")->SetGroupIndex(1);
  }
  for (const char* pass : {"read from the records", "computed from the rows"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(Groups(*grid), (std::vector<std::string>{
                                 "NAME : A (SUM=360.00) [2] {1 2 3}", "KIND : 1 (SUM=203.00) {1 2}",
                                 "KIND : 2 (SUM=103.00) {3}", "NAME : B (SUM=140.00) [1] {4}",
                                 "KIND : 1 (SUM=104.00) {4}"}));
    EXPECT_EQ(grid->ColumnByFieldName("AMOUNT")->GetSummaryFooterText(), "4.00");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "before");
    EXPECT_EQ(log.back(), "after");
    EXPECT_EQ(std::count(log.begin(), log.end(), "before"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "after"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "summary"), 4) << "once per record, at its level-0 group";
    EXPECT_EQ(std::count(log.begin(), log.end(), "node 0"), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(), "node 1"), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(), "footer"), 4);
    // Emptied before the recalculation, so the counts in the second pass cover that pass alone.
    log.clear();
    grid->ReCalcSummary(nullptr);
  }
}

// An outer average has to come from the records and not from the inner averages: A holds 1, 2 and
// 3 and gives 2.00, while averaging its inner 1.50 and 3.00 would give 2.25. Swapping count and
// average between the levels checks both kinds at both depths.
TEST_F(SummaryTest, CountsAndAveragesAtEachLevelOfTwoLevelGrouping) {
  Add({{"A", 1, 1, 1}, {"A", 2, 2, 1}, {"A", 3, 3, 2}, {"B", 4, 4, 1}, {"B", 5, 5, 2}, {"B", 6, 6, 2}});
  struct Case {
    TdiSummaryType top;
    TdiSummaryType inner;
    std::vector<std::string> groups;
  };
  const Case cases[] = {
      {cstCount, cstAvg,
       {"NAME : A (COUNT=3) {1 2 3}", "KIND : 1 (AVG=1.50) {1 2}", "KIND : 2 (AVG=3.00) {3}",
        "NAME : B (COUNT=3) {4 5 6}", "KIND : 1 (AVG=4.00) {4}", "KIND : 2 (AVG=5.50) {5 6}"}},
      {cstAvg, cstCount,
       {"NAME : A (AVG=2.00) {1 2 3}", "KIND : 1 (COUNT=2) {1 2}", "KIND : 2 (COUNT=1) {3}",
        "NAME : B (AVG=5.00) {4 5 6}", "KIND : 1 (COUNT=1) {4}", "KIND : 2 (COUNT=2) {5 6}"}},
  };
  for (const Case& c : cases) {
    Summary(*grid, "NAME", c.top, "AMOUNT");
    Summary(*grid, "KIND", c.inner, "AMOUNT");
    {
      TCustomDiVOVora::GroupingBracket grouping(*grid);
      grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
      grid->ColumnByFieldName("KIND")->SetGroupIndex(1);
    }
    // In the second case the group indexes already have these values, so the reload makes sure the
    // new kinds are applied whether or not setting them again does anything.
    grid->ReLoadGroupList();
    EXPECT_EQ(Groups(*grid), c.groups);
    grid->ReCalcSummary(nullptr);
    EXPECT_EQ(Groups(*grid), c.groups) << "computed again";
  }
}

// A smart-refresh grid beside a grid that rebuilds on every change: after each change made from outside, the
// smart one has kept every record row and shows the same groups, records and summaries.
TEST_F(SummaryTest, AChangedRowMovesToTheGroupsOfItsNewValuesUnderSmartRefresh) {
  Add({{"B", 1, 1, 1}, {"A", 2, 2, 2}, {"B", 3, 3, 2}, {"C", 4, 4, 1}, {"A", 5, 5, 1}, {"B", 6, 6, 1},
       {"E", 7, 7, 1}});
  // Serves as the expected result for the smart grid, which saves writing out the groups and
  // footers after each step.
  TdiVOVora* reference = MakeGrid("Reference", {0, 310, 400, 600});
  for (TdiVOVora* each : {grid, reference}) {
    Summary(*each, "NAME", cstSum, "AMOUNT");
    Summary(*each, "KIND", cstCount, "AMOUNT");
    Footer(*each, "AMOUNT", cstSum, "AMOUNT");
    Footer(*each, "PRICE", cstAvg, "AMOUNT");
    Footer(*each, "KIND", cstMax, "KIND");
    TCustomDiVOVora::GroupingBracket grouping(*each);
    each->ColumnByFieldName("NAME")->SetGroupIndex(0);
    each->ColumnByFieldName("KIND")->SetGroupIndex(1);
  }
  // Turned on once grouping and summaries are in place, so the comparison below starts from two
  // equal grids.
  SetOption(*grid, TdiVOVoraOption::egoSmartRefresh, true);
  app->ProcessMessages();
  ASSERT_EQ(Groups(*grid), Groups(*reference));
  // Taken once and compared after each step, so a row replaced at any point shows up even if its
  // contents are right.
  const auto rows = Rows();
  struct Step {
    int key;
    const char* field;
    const char* value;
    const char* what;
  };
  // The steps build on one another: record 3 moves to D in the first and changes its kind there in
  // the last. Reordering them changes which groups are created and emptied.
  const Step steps[] = {
      {3, "NAME", "D", "a new group after the last"},
      {2, "NAME", "AA", "a new group between two"},
      {4, "NAME", "A", "into a group; its old group emptied"},
      {6, "KIND", "3", "a new inner group"},
      {5, "AMOUNT", "10", "a value only"},
      {3, "KIND", "1", "an inner group emptied, its outer group stays"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Edit(step.key, step.field, step.value);
    EXPECT_EQ(Rows(), rows) << "no record row made or freed";
    EXPECT_EQ(Groups(*grid), Groups(*reference));
    EXPECT_EQ(Footers(*grid), Footers(*reference));
    // Edit put the cursor on this record, so its row must hold the focus even after moving to
    // another group.
    EXPECT_EQ(Row(grid->GetFocused())->KeyValue.ToInteger(), step.key);
  }
  // Spelled out so that two grids that are wrong in the same way can't pass. A holds amounts 4 and
  // 10, C has gone with its only record, and E was never touched.
  EXPECT_EQ(Groups(*grid), (std::vector<std::string>{
                               "NAME : A (SUM=14.00) {4 5}", "KIND : 1 (COUNT=2) {4 5}",
                               "NAME : AA (SUM=2.00) {2}", "KIND : 2 (COUNT=1) {2}",
                               "NAME : B (SUM=7.00) {1 6}", "KIND : 1 (COUNT=1) {1}", "KIND : 3 (COUNT=1) {6}",
                               "NAME : D (SUM=3.00) {3}", "KIND : 1 (COUNT=1) {3}",
                               "NAME : E (SUM=7.00) {7}", "KIND : 1 (COUNT=1) {7}"}));
}

TEST_F(SummaryTest, GroupRowsOrderedBySummary) {
  // The sums are A 10, B 3, C 7 and E 5, so ascending order is BECA, which differs from the order
  // of the names.
  Add({{"A", 1, 6}, {"B", 2, 1}, {"A", 3, 4}, {"C", 4, 7}, {"B", 5, 2}, {"E", 6, 5}});
  Summary(*grid, "NAME", cstSum, "AMOUNT");
  TdiDBTreeListColumn* name = grid->ColumnByFieldName("NAME");
  name->SetSortBySummary(true);
  name->SetGroupIndex(0);
  auto order = [&] {
    std::string out;
    // Group values are single letters here, so they can be joined without a separator.
    for (int i = 0; i < grid->GetCount(); ++i) out += Row(grid->GetNode(i))->GroupValue.ToString();
    return out;
  };
  name->SetSorted(TdiTreeListColumnSort::csUp);
  EXPECT_EQ(order(), "BECA");
  name->SetSorted(TdiTreeListColumnSort::csDown);
  EXPECT_EQ(order(), "ACEB");

  // A rebuild finds the group rows, which are in no order of value, one by one.
  Edit(2, "AMOUNT", "20");
  EXPECT_EQ(order(), "BACE");
  EXPECT_EQ(Groups(*grid), (std::vector<std::string>{"NAME : B (SUM=22.00) {2 5}", "NAME : A (SUM=10.00) {1 3}",
                                                     "NAME : C (SUM=7.00) {4}", "NAME : E (SUM=5.00) {6}"}));
  ASSERT_TRUE(data->Locate("COUNT", Variant(3), {}));
  EXPECT_EQ(Row(grid->GetFocused())->KeyValue.ToInteger(), 3) << "the record's row found through its group";

  // So does the regroup of a changed row under smart refresh.
  SetOption(*grid, TdiVOVoraOption::egoSmartRefresh, true);
  // Amount 4 leaves A for E: A falls from 10 to 6 and E rises from 5 to 9, so both groups change
  // places around C with its 7.
  Edit(3, "NAME", "E");
  EXPECT_EQ(Groups(*grid), (std::vector<std::string>{"NAME : B (SUM=22.00) {2 5}", "NAME : E (SUM=9.00) {3 6}",
                                                     "NAME : C (SUM=7.00) {4}", "NAME : A (SUM=6.00) {1}"}));
  // C loses its only record and disappears; F takes over the sum of 7 and therefore the same
  // place.
  Edit(4, "NAME", "F");
  EXPECT_EQ(order(), "BEFA");
}

// Sorted by amounts 1, 2, 3 and 5, the keys read 2314. Raising record 3 from 2 to 9 must move it
// to the end and lift the sum from 11 to 18, with the count unchanged.
TEST_F(SummaryTest, WithoutGroupingTheFooterCoversEveryRowAndTheSortHolds) {
  Add({{"A", 1, 3}, {"B", 2, 1}, {"C", 3, 2}, {"D", 4, 5}});
  Footer(*grid, "AMOUNT", cstSum, "AMOUNT");
  Footer(*grid, "COUNT", cstCount, "");
  grid->ColumnByFieldName("AMOUNT")->SetSorted(TdiTreeListColumnSort::csUp);
  SetOption(*grid, TdiVOVoraOption::egoSmartRefresh, true);
  grid->ReLoadGroupList();
  auto keys = [&] {
    std::string out;
    for (int i = 0; i < grid->GetCount(); ++i) out += Row(grid->GetNode(i))->KeyValue.ToString();
    return out;
  };
  EXPECT_EQ(keys(), "2314");
  EXPECT_EQ(grid->ColumnByFieldName("AMOUNT")->GetSummaryFooterText(), "11.00");
  EXPECT_EQ(grid->ColumnByFieldName("COUNT")->GetSummaryFooterText(), "4");
  // Node pointers from before the edit, to show that the row is moved and not made anew.
  const auto rows = Rows();
  Edit(3, "AMOUNT", "9");
  EXPECT_EQ(Rows(), rows) << "patched, not rebuilt";
  EXPECT_EQ(keys(), "2143");
  EXPECT_EQ(grid->ColumnByFieldName("AMOUNT")->GetSummaryFooterText(), "18.00");
  EXPECT_EQ(grid->ColumnByFieldName("COUNT")->GetSummaryFooterText(), "4");
}

TEST_F(SummaryTest, GroupRowsPaintTheirSummaries) {
  Add({{"A", 1, 1.5, 1}, {"A", 2, 2, 1}, {"A", 3, 3, 2}, {"B", 4, 4.25, 1}, {"B", 5, 5, 2}, {"B", 6, 6, 2}});
  Summary(*grid, "NAME", cstSum, "AMOUNT");
  Summary(*grid, "KIND", cstCount, "AMOUNT");
  {
    TCustomDiVOVora::GroupingBracket grouping(*grid);
    grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
    grid->ColumnByFieldName("KIND")->SetGroupIndex(1);
  }
  // Inner group rows have to be visible to be in the picture, and the pending messages are handled
  // before the window is compared.
  grid->FullExpand();
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "summaries_two_levels");
}

} // namespace
} // namespace qv::testing
