// The data grid over the engine's table component in the in-memory database, as the program shows its call log
// and the numbers of a phone-book entry: 5,000 calls grouped through the group panel and back, all of them copied,
// two of them deleted inside a transaction, the layout saved and loaded by a fresh grid, a number deleted after the
// question, and a record appended through the grid counted by the scroll bar's range.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/datasets/database.h"
#include "engine/datasets/session.h"
#include "engine/datasets/table.h"
#include "platform/forms/clipboard.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/tree_list_dump.h"
#include "ui/grid/tests/tree_list_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

using enum TdiVOVoraOption;
using novrix::TNOVRIXDatabase;
using novrix::TNOVRIXTable;

// The engine stops before static destruction begins.
class EngineEnvironment : public ::testing::Environment {
public:
  void TearDown() override { novrix::Sessions().CloseAll(); }
};
// The pointer exists for its initializer, which registers the environment before main runs.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Divides evenly by the eight names, so grouping by name gives eight groups of 625 calls.
constexpr int kCalls = 5000;
const char* const kNames[] = {"SMITH JOHN", "PRIVATE", "OUT OF AREA", "DOE JANE",
                              "BAKER ANN",  "MILLER TOM", "UNAVAILABLE", "GARCIA LUIS"};

class EngineGridTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    calls = MakeTable("calls");
    calls->FieldDefs().Add("DATE", TFieldType::ftDateTime, 0, true);
    calls->FieldDefs().Add("NAME", TFieldType::ftString, 20);
    calls->FieldDefs().Add("NUMBER", TFieldType::ftString, 15);
    calls->FieldDefs().Add("RINGS", TFieldType::ftInteger);
    // DATE is the primary key and unique, which lets the grids use it as their key field.
    calls->IndexDefs().Add("", "DATE", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    calls->CreateTable();
    calls->Open();
    for (int i = 0; i < kCalls; ++i) {
      calls->Append();
      // One call per hour. The last, i = 4999, falls at 45000 + 208.29, so the 46000.0 appended in
      // a later test is unused and sorts behind all of them.
      calls->FieldByName("DATE").SetAsDateTime(45000.0 + i / 24.0);
      // Names repeat in blocks of eight. The newest call, i = 4999, has 4999 % 8 = 7, GARCIA LUIS,
      // and the number 555-5999.
      calls->FieldByName("NAME").SetAsString(kNames[i % 8]);
      calls->FieldByName("NUMBER").SetAsString("555-" + std::to_string(1000 + i));
      calls->FieldByName("RINGS").SetAsInteger(1 + i % 6);
      calls->Post();
    }
    calls->First();
    source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(calls);
    form = app->CreateForm<TForm>();
    form->SetName("CallLogFrame");
    form->SetBounds(0, 0, 800, 700);
  }
  // Source and tables are released after the base fixture's teardown, so whatever it destroys can
  // still reach them. The source goes before the tables because it points at one of them, and the
  // unit is stopped last.
  void TearDown() override {
    ResetInput();
    form = nullptr;
    TreeListTest::TearDown();
    source.reset();
    for (auto& table : tables_) {
      table->Close();
      table->DeleteTable();
    }
    tables_.clear();
    TreeListUnit::Stop();
  }
  TNOVRIXTable* MakeTable(const char* name) {
    tables_.push_back(std::make_unique<TNOVRIXTable>(nullptr));
    tables_.back()->SetDatabaseName("Memory");
    tables_.back()->SetTableName(name);
    // The vector holds pointers, so the table's address stays valid when later tables make the
    // vector grow. The caller does not own the result.
    return tables_.back().get();
  }
  // The call-log grid with the frame's options: whole rows, several at a time, every record loaded, the newest
  // call first.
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
    // Sort mark and key field are set before the data source is connected, so they are in place
    // when the grid first sees the records.
    grid->ColumnByFieldName("DATE")->SetSorted(TdiTreeListColumnSort::csDown);
    grid->SetKeyField("DATE");
    grid->SetDataSource(source.get());
    form->Show();
    app->ProcessMessages();
    return grid;
  }
  // The input functions take screen positions while the tests think in the grid's client area.
  TPoint At(TdiVOVora& grid, int x, int y) const {
    TPoint point{x, y};
    ClientToScreen(grid.Handle(), point);
    return point;
  }
  void Drag(TdiVOVora& grid, TPoint from, TPoint to) {
    InputMouseMove(At(grid, from.X, from.Y));
    InputMouseDown(MouseButton::Left, At(grid, from.X, from.Y));
    // A short move of 8 pixels with the button held comes before the jump to the target, so the
    // grid sees the drag begin near its start. The target is reached by a separate move before the
    // release.
    InputMouseMove(At(grid, from.X, from.Y - 8));
    InputMouseMove(At(grid, to.X, to.Y));
    InputMouseUp(MouseButton::Left, At(grid, to.X, to.Y));
    app->ProcessMessages();
  }
  void CtrlKey(int key) {
    // Control stays down while the key is sent, and messages are processed only after its release.
    InputKeyDown(VK_CONTROL);
    InputKey(key);
    InputKeyUp(VK_CONTROL);
    app->ProcessMessages();
  }
  // Whether the table holds a call with the number.
  bool TableHasNumber(const String& number) {
    // Attached controls are disabled so that they do not follow the scan through thousands of
    // records; EnableControls has to pair with it.
    calls->DisableControls();
    bool found = false;
    // The cursor is not put back. After a match it stands one record further, because Next runs
    // before the condition is tested again.
    for (calls->First(); !calls->Eof() && !found; calls->Next()) found = calls->FieldByName("NUMBER").AsString() == number;
    calls->EnableControls();
    return found;
  }

  TNOVRIXTable* calls = nullptr;
  std::unique_ptr<TDataSource> source;
  TForm* form = nullptr;

private:
  // Owns the tables that MakeTable hands out; TearDown closes and deletes them.
  std::vector<std::unique_ptr<TNOVRIXTable>> tables_;
};

TEST_F(EngineGridTest, CallsAreGroupedByNameThroughTheGroupPanelAndBack) {
  TdiVOVora* grid = MakeCallLogGrid();
  grid->SetShowGroupPanel(true);
  app->ProcessMessages();
  // The column headers begin below the panel, so the drag has to start relative to its height. x =
  // 40 lies within the first column, which is 110 wide.
  const int panel = grid->GetGroupPanelHeight();
  ASSERT_EQ(grid->GetCount(), kCalls);
  // The NAME header, just below the empty panel, into the panel.
  Drag(*grid, {40, panel + 8}, {40, 10});
  ASSERT_EQ(grid->GroupColumnsCount(), 1);
  EXPECT_EQ(grid->GroupColumn(0)->FieldName(), "NAME");
  ASSERT_EQ(grid->GetCount(), 8);
  // 5000 / 8 = 625 rows in each group.
  for (int i = 0; i < grid->GetCount(); ++i) EXPECT_EQ(grid->GetNode(i)->GetCount(), kCalls / 8);
  // The group header back onto the column header, left of NUMBER's middle.
  const int grouped = grid->GetGroupPanelHeight();
  Drag(*grid, {58, 17}, {20, grouped + 8});
  EXPECT_EQ(grid->GroupColumnsCount(), 0);
  EXPECT_EQ(grid->GetCount(), kCalls);
  // Dropped left of the middle of the first remaining column, NAME returns to the first place and
  // the layout is as before.
  EXPECT_EQ(grid->GetVisibleColumn(0)->FieldName(), "NAME");
}

TEST_F(EngineGridTest, SelectAllAndCtrlCCopyTheHeaderAndEveryCall) {
  TdiVOVora* grid = MakeCallLogGrid();
  grid->SetFocus();
  grid->SelectAll();
  CtrlKey('C');
  const std::string text = Clipboard().AsText();
  // Each header caption is followed by a tab, the last one included.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "NAME\tNUMBER\tDATE\tRINGS\t");
  std::size_t lines = 0;
  // Counts line ends, stepping over the two characters of each. The total is one header plus 5000
  // calls, so the last line must be terminated as well.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kCalls + 1));
  // The sort on DATE is descending, so the last call appended comes first among the rows. The
  // leading line break in the search text ties the match to the start of a line.
  EXPECT_NE(text.find("\r\nGARCIA LUIS\t555-5999\t"), std::string::npos) << "the newest call first";
}

TEST_F(EngineGridTest, TwoSelectedCallsDeletedInATransactionAreGone) {
  TdiVOVora* grid = MakeCallLogGrid();
  std::vector<String> numbers;
  for (int i : {3, 4}) {
    TdiTreeListNode* row = grid->GetNode(i);
    grid->SetFocusedNode(row, 0, true);
    row->SetSelected(true);
    // The number is kept as text, since the nodes themselves go away with the deletion. Text
    // column 1 is NUMBER.
    numbers.push_back(grid->GetNodeText(row, 1));
  }
  ASSERT_EQ(grid->GetSelectedCount(), 2);
  // The database component the table opened ("Memory", a temporary one of the session).
  TNOVRIXDatabase* database = calls->Database();
  ASSERT_NE(database, nullptr);
  // The deletion runs inside a transaction opened on the table's own database, and the checks
  // after the commit look at both the table and the grid.
  database->StartTransaction();
  grid->DeleteSelection();
  database->Commit();
  app->ProcessMessages();
  EXPECT_EQ(calls->RecordCount(), kCalls - 2);
  EXPECT_EQ(grid->GetCount(), kCalls - 2);
  for (const String& number : numbers) {
    EXPECT_FALSE(TableHasNumber(number)) << number;
    // The row count alone would also fit if two other rows had gone, so each remaining row is
    // compared with the deleted numbers.
    for (int i = 0; i < grid->GetCount(); ++i) ASSERT_NE(grid->GetNodeText(grid->GetNode(i), 1), number);
  }
}

TEST_F(EngineGridTest, TheLayoutSavedAndLoadedByAFreshGridGivesTheSamePicture) {
  char pattern[] = "/tmp/qv-grid-layout-XXXXXX";
  // Creates the file and writes its unique name into the pattern, which therefore has to be a
  // writable array. Only the name is needed, so the descriptor is closed at once.
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string file = pattern;
  TdiVOVora* grid = MakeCallLogGrid();
  grid->SetShowGroupPanel(true);
  // Grouping, a width of 60 and a new position are all different from what MakeCallLogGrid sets,
  // so the fresh grid can show them only if the file carried them over.
  grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
  grid->ColumnByFieldName("RINGS")->SetWidth(60);
  grid->ColumnByFieldName("RINGS")->SetIndex(1);
  grid->FullExpand();
  // Both grids on the oldest call, the first row on top: where the rows stand is not part of the layout.
  const auto toTop = [&](TdiVOVora& shown) {
    calls->First();
    // The move to the first record is handled before the top row is set, as following the cursor
    // could scroll the rows again.
    app->ProcessMessages();
    shown.SetTopIndex(0);
    app->ProcessMessages();
  };
  toTop(*grid);
  // The text dump and the picture are taken while the first grid exists, because it is deleted
  // before the second one is made.
  const std::string dump = DumpTreeList(*grid);
  const std::shared_ptr<TSurface> picture = RenderWindow(grid->Handle());
  grid->SaveToIniFile(file);
  // The fresh grid takes the same name, place and data source, so the first one leaves the form
  // beforehand.
  delete grid;
  app->ProcessMessages();

  TdiVOVora* fresh = MakeCallLogGrid();
  fresh->LoadFromIniFile(file);
  // Nodes are expanded anew, so the comparison does not depend on the expansion being saved.
  fresh->FullExpand();
  toTop(*fresh);
  // The fresh grid was laid out on the shown form before it had rows; the first had its rows from the start.
  EXPECT_EQ(DumpTreeList(*fresh), dump);
  const std::shared_ptr<TSurface> again = RenderWindow(fresh->Handle());
  // Equal sizes are required first, so the loops below read within both pictures.
  ASSERT_EQ(again->Width(), picture->Width());
  ASSERT_EQ(again->Height(), picture->Height());
  for (int y = 0; y < again->Height(); ++y) {
    // Stops at the first differing pixel and prints its position.
    for (int x = 0; x < again->Width(); ++x) ASSERT_EQ(again->Pixel(x, y), picture->Pixel(x, y)) << x << "," << y;
  }
  ::unlink(file.c_str());
}

TEST_F(EngineGridTest, AnAppendThroughTheGridIsCountedByTheScrollRange) {
  auto* grid = Make<TdiVOVora>(*form, form, "Grid", {0, 0, 500, 400});
  for (const char* field : {"NAME", "NUMBER", "DATE", "RINGS"}) {
    grid->CreateColumn(TdiVOVoraColumn::Class())->SetFieldName(field);
  }
  // Without egoLoadAllRecords the grid works in grid mode, asserted below. The scroll range must
  // then count the table's records and not just loaded rows.
  grid->SetOptions({egoEditing, egoCanAppend, egoCanInsert, egoCanNavigation, egoTabs});
  grid->SetKeyField("DATE");
  grid->SetDataSource(source.get());
  form->Show();
  grid->SetFocus();
  app->ProcessMessages();
  ASSERT_TRUE(grid->IsGridMode());
  const auto range = [&] {
    int min = 0, max = 0, pos = 0, page = 0;
    UINT mask = 0;
    grid->GetVScrollInfo(min, max, pos, page, mask);
    // The last position the bar can reach is max - page + 1. With a page of 20, a max of 5019
    // gives 5000, one position for each call.
    return max - page + 1;
  };
  ASSERT_EQ(range(), kCalls);
  // Ctrl+End goes to the last record, because Down appends only from there.
  CtrlKey(VK_END);
  InputKey(VK_DOWN);
  app->ProcessMessages();
  ASSERT_EQ(calls->State(), TDataSetState::dsInsert) << "Down on the last call appends";
  // DATE is the required key and must be filled before the post; 46000.0 lies behind the last
  // call.
  calls->FieldByName("DATE").SetAsDateTime(46000.0);
  calls->FieldByName("NAME").SetAsString("NEW CALLER");
  calls->Post();
  app->ProcessMessages();
  EXPECT_EQ(calls->RecordCount(), kCalls + 1);
  // The range has to grow by exactly one, without the grid being loaded again by the test.
  EXPECT_EQ(range(), kCalls + 1);
}

TEST_F(EngineGridTest, APhoneNumberIsDeletedAfterTheQuestion) {
  TNOVRIXTable* numbers = MakeTable("numbers");
  numbers->FieldDefs().Add("RECORD_NUM", TFieldType::ftInteger, 0, true);
  numbers->FieldDefs().Add("PHONE_NUM", TFieldType::ftString, 15, true);
  numbers->FieldDefs().Add("LOCATION", TFieldType::ftString, 10);
  // All three records share the RECORD_NUM 7, so this index allows duplicates; the numbers
  // themselves are the unique key.
  numbers->IndexDefs().Add("IDX_RECORDNUM", "RECORD_NUM", {});
  numbers->IndexDefs().Add("", "PHONE_NUM", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  numbers->CreateTable();
  numbers->Open();
  for (const char* number : {"555-0101", "555-0102", "555-0103"}) {
    numbers->Append();
    numbers->FieldByName("RECORD_NUM").SetAsInteger(7);
    numbers->FieldByName("PHONE_NUM").SetAsString(number);
    numbers->FieldByName("LOCATION").SetAsString("Home");
    numbers->Post();
  }
  // Puts the cursor on 555-0101, the record the question is about in both rounds.
  numbers->First();
  // A local source, which ends with the test while the grid lives on until teardown. That is why
  // the grid is disconnected in the last line.
  TDataSource numbersSource(nullptr);
  numbersSource.SetDataSet(numbers);
  auto* grid = Make<TdiVOVora>(*form, form, "NumbersGrid", {0, 0, 300, 200});
  for (const char* field : {"PHONE_NUM", "LOCATION"}) {
    grid->CreateColumn(TdiVOVoraColumn::Class())->SetFieldName(field);
  }
  grid->SetOptions({egoRowSelect, egoCanDelete, egoConfirmDelete, egoCanNavigation, egoTabThrough});
  grid->SetDataSource(&numbersSource);
  form->Show();
  grid->SetFocus();
  app->ProcessMessages();
  ASSERT_TRUE(grid->IsGridMode());
  struct Case {
    int answer;
    int remaining;
  } cases[] = {{IDCANCEL, 3}, {IDOK, 2}};
  // The order matters: Cancel has to leave all three records for OK to bring them down to two.
  for (const Case& c : cases) {
    // Cleared for each round, so the size check below means one question per key press. The answer
    // is queued before the key is sent.
    messageBoxes->boxes.clear();
    messageBoxes->answers = {c.answer};
    grid->SetFocus();
    CtrlKey(VK_DELETE);
    ASSERT_EQ(messageBoxes->boxes.size(), 1U);
    EXPECT_EQ(messageBoxes->boxes[0].text, "Delete record?");
    EXPECT_EQ(numbers->RecordCount(), c.remaining);
  }
  numbers->First();
  // The current record 555-0101 is the one removed, so 555-0102 is now first.
  EXPECT_EQ(numbers->FieldByName("PHONE_NUM").AsString(), "555-0102");
  grid->SetDataSource(nullptr);
}

} // namespace
} // namespace qv::testing
