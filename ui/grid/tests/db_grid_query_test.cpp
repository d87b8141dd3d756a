// The data grid over the engine's query component in the in-memory database, as the program shows its call log: the
// calls joined with the phone book by SQL, newest first, grouped and sorted by clicks, selected with the mouse and
// copied, deleted through the log inside a transaction that is committed or rolled back; and a phone-book entry's
// numbers, a live query, edited in their cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/datasets/database.h"
#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "platform/data/db_errors.h"
#include "platform/forms/clipboard.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/tree_list_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

using enum TdiVOVoraOption;
using novrix::TNOVRIXQuery;

constexpr int kCalls = 5000;
// The logged names; every eighth call is from a number of the phone book and shows the entry instead.
const char* const kNames[] = {"SMITH JOHN", "PRIVATE", "OUT OF AREA", "DOE JANE",
                              "BAKER ANN",  "MILLER TOM", "UNAVAILABLE", "GARCIA LUIS"};
constexpr const char* kBookNumber = "5550000";
// The entry's name with the number's location, as the view shows it.
constexpr const char* kBookName = "ZED BOOK - Home";

std::unique_ptr<TNOVRIXQuery> MemoryQuery(std::initializer_list<const char*> lines) {
  auto query = std::make_unique<TNOVRIXQuery>(nullptr);
  query->SetDatabaseName("Memory");
  for (const char* line : lines) query->SQL().Add(line);
  return query;
}

void RunSql(const char* statement) { MemoryQuery({statement})->ExecSQL(); }

// The number of the call i: the phone book's for every eighth call.
std::string CallNumber(int i) { return i % 8 == 7 ? kBookNumber : "555" + std::to_string(1000 + i); }

class QueryGridTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    RunSql("CREATE TABLE qvlog (DATE TIMESTAMP NOT NULL, NAME CHAR(20), NUMBER CHAR(15), RINGS WORD, "
        "CALL_PARAMS WORD DEFAULT '0', PRIMARY KEY (DATE))");
    RunSql("CREATE TABLE qvnumbers (RECORD_NUM INTEGER NOT NULL, PHONE_NUM CHAR(15) NOT NULL, LOCATION CHAR(10), "
        "PRIMARY KEY (PHONE_NUM))");
    RunSql("CREATE TABLE qvnames (RECORD_NUM INTEGER NOT NULL, NAME CHAR(20) NOT NULL, PRIMARY KEY (RECORD_NUM))");
    RunSql("INSERT INTO qvnames (RECORD_NUM, NAME) VALUES (1, 'ZED BOOK')");
    RunSql("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES (1, '5550000', 'Home')");
    RunSql("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES (1, '5550001', 'Work')");
    auto insert = MemoryQuery({"INSERT INTO qvlog (\"date\", \"name\", \"number\", \"rings\")",
                               "VALUES (:Date, :Name, :Number, :Rings)"});
    insert->Prepare();
    for (int i = 0; i < kCalls; ++i) {
      insert->ParamByName("Date").SetAsDateTime(45000.0 + i / 24.0);
      insert->ParamByName("Name").SetAsString(kNames[i % 8]);
      insert->ParamByName("Number").SetAsString(CallNumber(i));
      insert->ParamByName("Rings").SetAsInteger(1 + i % 6);
      insert->ExecSQL();
    }
    insert->UnPrepare();
    // The program's view of the log: each call once, its name from the phone book when the number is in it.
    view = MemoryQuery({"select", " qvlog.date,",
                        " IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + "
                        "' - ' + qvnumbers.location)) name,",
                        " qvlog.number,", " qvlog.rings,", " IFNULL(qvnames.name, 0, 1) phonebook_name", "from qvlog",
                        " LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number",
                        " LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num",
                        "where qvlog.date >= :StartRange", " and qvlog.date <= :EndRange",
                        "order by qvlog.date desc"});
    view->ParamByName("StartRange").SetAsDate(1.0);
    view->ParamByName("EndRange").SetAsDate(50000.0);
    // A call leaves the log by its own statement before it leaves the view.
    removeCall = MemoryQuery({"delete from qvlog where date = :Date"});
    view->BeforeDelete = [this](TDataSet& shown) {
      removeCall->ParamByName("Date").SetAsDateTime(shown.FieldByName("DATE").AsDateTime());
      removeCall->ExecSQL();
      if (removeCall->RowsAffected() == 0) DatabaseError("The call was not found in the log; nothing was deleted");
    };
    view->Open();
    source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(view.get());
    form = app->CreateForm<TForm>();
    form->SetName("CallLogFrame");
    form->SetBounds(0, 0, 800, 700);
  }
  void TearDown() override {
    ResetInput();
    form = nullptr;
    TreeListTest::TearDown();
    source.reset();
    view.reset();
    removeCall.reset();
    for (const char* table : {"qvlog", "qvnumbers", "qvnames"}) RunSql((std::string("DROP TABLE ") + table).c_str());
    TreeListUnit::Stop();
  }
  // The call-log grid with the frame's options over the view, its first row focused.
  TdiVOVora* MakeCallLogGrid() {
    auto* grid = Make<TdiVOVora>(*form, form, "QVGrid", {0, 0, 500, 400});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    for (const char* field : {"NAME", "NUMBER", "DATE", "RINGS"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetName(String("Column") + field);
      column->SetFieldName(field);
      column->SetWidth(110);
    }
    grid->SetOptions({egoColumnSizing, egoColumnMoving, egoTabThrough, egoRowSelect, egoMultiSelect,
                      egoCanNavigation, egoLoadAllRecords, egoShowHourGlass, egoSmartReload});
    grid->SetLookAndFeel(TdiLookAndFeel::lfFlat);
    grid->ColumnByFieldName("DATE")->SetSorted(TdiTreeListColumnSort::csDown);
    grid->SetKeyField("DATE");
    grid->SetDataSource(source.get());
    form->Show();
    grid->SetFocus();
    app->ProcessMessages();
    return grid;
  }
  TPoint At(TdiVOVora& grid, int x, int y) const {
    TPoint point{x, y};
    ClientToScreen(grid.Handle(), point);
    return point;
  }
  // Window coordinates of the middle of page row `row`, x pixels from the left.
  TPoint RowPoint(TdiVOVora& grid, int row, int x = 40) {
    return {x, grid.GetGroupPanelHeight() + grid.HeaderHeight() + row * grid.GetNodeHeight(nullptr) +
                   grid.GetNodeHeight(nullptr) / 2};
  }
  void Click(TdiVOVora& grid, TPoint point, std::initializer_list<int> modifiers = {}) {
    for (int modifier : modifiers) InputKeyDown(modifier);
    InputClick(MouseButton::Left, At(grid, point.X, point.Y));
    for (int modifier : modifiers) InputKeyUp(modifier);
    app->ProcessMessages();
  }
  void Drag(TdiVOVora& grid, TPoint from, TPoint to) {
    InputMouseMove(At(grid, from.X, from.Y));
    InputMouseDown(MouseButton::Left, At(grid, from.X, from.Y));
    InputMouseMove(At(grid, from.X, from.Y - 8));
    InputMouseMove(At(grid, to.X, to.Y));
    InputMouseUp(MouseButton::Left, At(grid, to.X, to.Y));
    app->ProcessMessages();
  }
  void CtrlKey(int key) {
    InputKeyDown(VK_CONTROL);
    InputKey(key);
    InputKeyUp(VK_CONTROL);
    app->ProcessMessages();
  }
  // The text of a visible column in the rows under `parent` (the top level without one).
  static std::vector<std::string> Texts(TdiVOVora& grid, TdiTreeListNode* parent, int column) {
    std::vector<std::string> texts;
    const int count = parent != nullptr ? parent->GetCount() : grid.GetCount();
    for (int i = 0; i < count; ++i) {
      TdiTreeListNode* row = parent != nullptr ? parent->GetItem(i) : grid.GetNode(i);
      texts.push_back(grid.GetNodeText(row, column));
    }
    return texts;
  }
  // The number of calls in the log with the number.
  static int LoggedWithNumber(const std::string& number) {
    auto count = MemoryQuery({"SELECT COUNT(*) AS CALLS FROM qvlog WHERE NUMBER = :Number"});
    count->ParamByName("Number").SetAsString(number);
    count->Open();
    return static_cast<int>(count->FieldByName("CALLS").AsLargeInt());
  }
  // The view read again, as the program refreshes it after a delete.
  void Refresh() {
    view->Close();
    view->Open();
    app->ProcessMessages();
  }

  std::unique_ptr<TNOVRIXQuery> view;
  std::unique_ptr<TNOVRIXQuery> removeCall;
  std::unique_ptr<TDataSource> source;
  TForm* form = nullptr;
};

TEST_F(QueryGridTest, TheViewIsShownNewestFirstWithThePhoneBooksNames) {
  TdiVOVora* grid = MakeCallLogGrid();
  ASSERT_EQ(grid->GetCount(), kCalls);
  // The newest call is the phone book's number: its entry's name, not the logged one.
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 0), kBookName);
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 1), kBookNumber);
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(1), 0), "UNAVAILABLE");
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(kCalls - 1), 0), "SMITH JOHN");
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(kCalls - 1), 1), "5551000");
}

TEST_F(QueryGridTest, GroupedByNameThenSortedByClicksOnTheGroupAndTheColumnHeaders) {
  TdiVOVora* grid = MakeCallLogGrid();
  grid->SetShowGroupPanel(true);
  app->ProcessMessages();
  Drag(*grid, {40, grid->GetGroupPanelHeight() + 8}, {40, 10});
  ASSERT_EQ(grid->GroupColumnsCount(), 1);
  const std::vector<std::string> ascending{"BAKER ANN", "DOE JANE",   "MILLER TOM",  "OUT OF AREA",
                                           "PRIVATE",   "SMITH JOHN", "UNAVAILABLE", kBookName};
  const auto groups = [&] {
    std::vector<std::string> shown;
    for (const std::string& text : Texts(*grid, nullptr, 0)) shown.push_back(text.substr(text.find(" : ") + 3));
    return shown;
  };
  EXPECT_EQ(groups(), ascending);
  for (int i = 0; i < grid->GetCount(); ++i) EXPECT_EQ(grid->GetNode(i)->GetCount(), kCalls / 8);
  // A click on the group header turns the groups round; the calls keep the view's order, newest first.
  Click(*grid, {58, 17});
  EXPECT_EQ(grid->GroupColumn(0)->Sorted(), TdiTreeListColumnSort::csDown);
  EXPECT_EQ(groups(), std::vector<std::string>(ascending.rbegin(), ascending.rend()));
  const std::vector<std::string> numbers = Texts(*grid, grid->GetNode(1), 0);
  EXPECT_TRUE(std::is_sorted(numbers.rbegin(), numbers.rend())) << "UNAVAILABLE's calls, newest first";
  // A click on the Rings header sorts the calls of every group by their rings.
  const int rings = 2;
  ASSERT_EQ(grid->GetVisibleColumn(rings)->FieldName(), "RINGS");
  const int header = grid->GetGroupPanelHeight() + grid->HeaderHeight() / 2;
  Click(*grid, {2 * 110 + 50, header});
  EXPECT_EQ(grid->ColumnByFieldName("RINGS")->Sorted(), TdiTreeListColumnSort::csUp);
  for (int g = 0; g < grid->GetCount(); ++g) {
    const std::vector<std::string> shown = Texts(*grid, grid->GetNode(g), rings);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << g;
  }
}

TEST_F(QueryGridTest, ClickedRowsAreSelectedAndCtrlCCopiesThemInTheirOrder) {
  TdiVOVora* grid = MakeCallLogGrid();
  Click(*grid, RowPoint(*grid, 2));
  Click(*grid, RowPoint(*grid, 5), {VK_SHIFT});
  Click(*grid, RowPoint(*grid, 8), {VK_CONTROL});
  Click(*grid, RowPoint(*grid, 4), {VK_CONTROL});
  ASSERT_EQ(grid->GetSelectedCount(), 4);
  CtrlKey('C');
  // The captions are the view's field names.
  std::string expected = "name\tnumber\tdate\trings\t\r\n";
  for (int row : {2, 3, 5, 8}) {
    TdiTreeListNode* node = grid->GetNode(row);
    for (int c = 0; c < 4; ++c) expected += grid->GetNodeText(node, c) + "\t";
    expected += "\r\n";
  }
  EXPECT_EQ(Clipboard().AsText(), expected);
}

// The program deletes the selected calls between StartTransaction and Commit and, when anything fails, rolls back
// and reads the view again.
TEST_F(QueryGridTest, SelectedCallsDeletedThroughTheLogInATransaction) {
  struct Case {
    const char* name;
    bool commit;
    int logged;
  } cases[] = {{"committed", true, 0}, {"rolled back", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdiVOVora* grid = MakeCallLogGrid();
    Click(*grid, RowPoint(*grid, 3));
    Click(*grid, RowPoint(*grid, 4), {VK_CONTROL});
    ASSERT_EQ(grid->GetSelectedCount(), 2);
    std::vector<std::string> numbers;
    for (int row : {3, 4}) numbers.push_back(grid->GetNodeText(grid->GetNode(row), 1));
    const int before = view->RecordCount();
    novrix::TNOVRIXDatabase* database = view->Database();
    ASSERT_NE(database, nullptr);
    database->StartTransaction();
    grid->DeleteSelection();
    if (c.commit) {
      database->Commit();
    } else {
      database->Rollback();
    }
    Refresh();
    const int shown = before - (c.commit ? 2 : 0);
    EXPECT_EQ(view->RecordCount(), shown);
    EXPECT_EQ(grid->GetCount(), shown);
    for (const std::string& number : numbers) {
      EXPECT_EQ(LoggedWithNumber(number), c.logged) << number;
      const std::vector<std::string> texts = Texts(*grid, nullptr, 1);
      EXPECT_EQ(std::count(texts.begin(), texts.end(), number), c.logged) << number;
    }
    delete grid;
  }
}

// The program reads the view again with its controls off (a new call, a changed range, a phone-book edit): the rows
// then stand at other places of the result, and the selection stays on the calls that were chosen, so a delete of it
// deletes those calls and no other.
TEST_F(QueryGridTest, TheSelectionFollowsItsCallsWhenTheViewIsReadAgain) {
  TdiVOVora* grid = MakeCallLogGrid();
  Click(*grid, RowPoint(*grid, 3));
  Click(*grid, RowPoint(*grid, 4), {VK_CONTROL});
  ASSERT_EQ(grid->GetSelectedCount(), 2);
  const auto texts = [&](int first, int column) {
    return std::vector<std::string>{grid->GetNodeText(grid->GetNode(first), column),
                                    grid->GetNodeText(grid->GetNode(first + 1), column)};
  };
  const std::vector<std::string> chosen = texts(3, 2);
  const std::vector<std::string> numbers = texts(3, 1);
  // The calls that take their places in the result.
  const std::vector<std::string> others = texts(1, 1);
  // Two newer calls: every older row moves down by two places of the result.
  auto insert = MemoryQuery({"INSERT INTO qvlog (\"date\", \"name\", \"number\") VALUES (:Date, :Name, :Number)"});
  for (int i = 1; i <= 2; ++i) {
    insert->ParamByName("Date").SetAsDateTime(46000.0 + i);
    insert->ParamByName("Name").SetAsString("NEW");
    insert->ParamByName("Number").SetAsString("555900" + std::to_string(i));
    insert->ExecSQL();
  }
  view->DisableControls();
  view->Close();
  view->Open();
  view->EnableControls();
  app->ProcessMessages();
  ASSERT_EQ(grid->GetCount(), kCalls + 2);
  std::vector<std::string> selected;
  for (int i = 0; i < grid->GetCount(); ++i) {
    if (grid->GetNode(i)->GetSelected()) selected.push_back(grid->GetNodeText(grid->GetNode(i), 2));
  }
  EXPECT_EQ(selected, chosen);
  ASSERT_EQ(grid->GetSelectedCount(), 2);
  grid->DeleteSelection();
  for (const std::string& number : numbers) EXPECT_EQ(LoggedWithNumber(number), 0) << number;
  for (const std::string& number : others) EXPECT_EQ(LoggedWithNumber(number), 1) << number;
}

// A phone-book entry's numbers through a live query of one table, edited in their cells in grid mode.
TEST_F(QueryGridTest, ALiveQuerysCellsAreEditedIntoTheTable) {
  auto numbers = MemoryQuery({"SELECT * FROM qvnumbers WHERE RECORD_NUM = 1"});
  numbers->SetRequestLive(true);
  numbers->Open();
  ASSERT_TRUE(numbers->GetResultIsLive());
  TDataSource numbersSource(nullptr);
  numbersSource.SetDataSet(numbers.get());
  auto* grid = Make<TdiVOVora>(*form, form, "NumbersGrid", {0, 0, 300, 200});
  for (const char* field : {"PHONE_NUM", "LOCATION"}) {
    grid->CreateColumn(TdiVOVoraColumn::Class())->SetFieldName(field);
  }
  grid->SetOptions({egoEditing, egoCanNavigation, egoTabs, egoImmediateEditor});
  grid->SetDataSource(&numbersSource);
  form->Show();
  grid->SetFocus();
  app->ProcessMessages();
  ASSERT_TRUE(grid->IsGridMode());
  const auto location = [](const char* number) {
    auto read = MemoryQuery({"SELECT LOCATION FROM qvnumbers WHERE PHONE_NUM = :Number"});
    read->ParamByName("Number").SetAsString(number);
    read->Open();
    return std::string(read->FieldByName("LOCATION").AsString());
  };
  struct Case {
    const char* name;
    int key;
    const char* stored;
  } cases[] = {{"escape", VK_ESCAPE, "Home"}, {"down", VK_DOWN, "Cell"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    numbers->First();
    grid->SetFocusedNode(grid->GetNode(0), 1, true);
    app->ProcessMessages();
    InputKey(VK_F2);
    InputKeyDown(VK_CONTROL);
    InputKey('A');
    InputKeyUp(VK_CONTROL);
    InputText("Cell");
    app->ProcessMessages();
    ASSERT_EQ(numbers->State(), TDataSetState::dsEdit) << "typing began the edit";
    InputKey(c.key);
    if (c.key == VK_ESCAPE) InputKey(VK_ESCAPE);
    app->ProcessMessages();
    EXPECT_EQ(numbers->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(location(kBookNumber), c.stored);
    EXPECT_EQ(location("5550001"), "Work");
  }
  grid->SetDataSource(nullptr);
}

} // namespace
} // namespace qv::testing
