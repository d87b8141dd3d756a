// The data grid's record keys, its double click, and its editing hooks, driven by synthetic input: keys that
// cancel, append, insert, post and delete records, ranges of records, the OnKeyDown bracket; cells edited through
// the fields, and an open editor following a change of its field.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/winsys/input.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"

namespace qv::testing {
namespace {

// Drives a live data grid with synthetic keys, clicks and typed text, and checks what comes of
// them in the data set, the fields and the grid's own state. A shared fixture builds the records
// and the grid, then each test picks grid mode or load-all mode, sets options, sends input and
// lets the application process its messages before asserting. The data set and the grid hold
// separate states: an editor can be open while the data set still browses, so the two are checked
// apart. Record-key cases run from a table; clicks, ranges, exceptions and editors have tests of
// their own.
constexpr int kRecords = 30;

// Thirty calls: NAME "A", "B" or "C" (record i has "ABC"[i mod 3]), COUNT the key 1 to 30, HOUR and DAY set; the
// grid shows NAME, COUNT, HOUR and DAY.
class GridInputTest : public GridFormTest {
protected:
  // The expected values in the tests follow from these formulas. Record 1 gets NAME "ABC"[1 % 3] =
  // "B", HOUR 09:30:01 and DAY 1 + 1 % 28 = 2 January 2003. The four columns take 4 * 90 = 360
  // pixels in a grid 300 wide, which leaves something to scroll sideways.
  void SetUp() override {
    GridFormTest::SetUp();
    for (int i = 1; i <= kRecords; ++i) {
      data->AddRow(std::string(1, "ABC"[i % 3]), i);
      data->Edit();
      data->FieldByName("HOUR").SetAsDateTime(EncodeTime(9, 30, i, 0));
      data->FieldByName("DAY").SetAsDateTime(EncodeDate(2003, 1, 1 + i % 28));
      data->Post();
    }
    // The loop leaves the data set on the last record added; the tests count on starting from
    // record 1.
    data->First();
    grid = Make<TdiVOVora>(*form, form, "Grid", {0, 0, 300, 200});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    for (const char* field : {"NAME", "COUNT", "HOUR", "DAY"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(90);
    }
    grid->SetKeyField("COUNT");
    grid->SetDataSource(source.get());
    ShowForm();
    grid->SetFocus();
    app->ProcessMessages();
  }
  void TearDown() override {
    ResetInput();
    GridFormTest::TearDown();
  }
  void SetOption(TdiVOVoraOption option, bool on) {
    SetGridOption(*grid, option, on);
  }
  void LoadAll(bool grouped) { LoadAllRecords(*grid, grouped); }
  // Presses the key with the modifiers held.
  void Press(int key, const std::vector<int>& modifiers = {}) {
    for (int modifier : modifiers) InputKeyDown(modifier);
    InputKey(key);
    for (int modifier : modifiers) InputKeyUp(modifier);
    app->ProcessMessages();
  }
  // Reads the data set's position, not the grid's focused row, so it shows whether a key really
  // moved the record.
  int Current() { return data->FieldByName("COUNT").AsInteger(); }
  // Tells whether a cell editor is open, which is independent of the data set being in dsEdit or
  // dsInsert.
  bool Editing() const { return grid->State() == TdiTreeListState::tsEditing; }
  void FocusCell(TdiTreeListNode* node, int column) {
    grid->SetFocusedNode(node, column, true);
    app->ProcessMessages();
  }

  TdiVOVora* grid = nullptr;

public:
  // Public because the prepare functions of the key cases are not members and reach the fixture
  // through these two.
  ScriptedDataSet& Data() { return *data; }
  TdiVOVora& Grid() { return *grid; }
};

// The keys: each case from a fresh grid, the data set prepared, one key, the state and record count after it.
struct KeyCase {
  const char* name;
  bool loadAll;
  // The options in on are set first, then those in off are cleared, so an option named in both
  // ends up cleared.
  std::vector<TdiVOVoraOption> on, off;
  // Runs after the mode and the options are set; nullptr means there is nothing to prepare.
  std::function<void(GridInputTest&)> prepare;
  int key;
  std::vector<int> modifiers;
  TDataSetState state;
  // A record still being inserted is not counted, so the dsInsert cases expect kRecords too.
  int records;
  int current;  // the current record's key afterwards; 0: not looked at
};

class GridKeyTest : public GridInputTest, public ::testing::WithParamInterface<KeyCase> {};

// The order matters: mode, options, preparation, then one key.
TEST_P(GridKeyTest, RecordKeys) {
  const KeyCase& c = GetParam();
  if (c.loadAll) LoadAll(false);
  for (TdiVOVoraOption option : c.on) SetOption(option, true);
  for (TdiVOVoraOption option : c.off) SetOption(option, false);
  if (c.prepare) c.prepare(*this);
  // Lets the grid catch up with what prepare did to the data set before the key arrives.
  app->ProcessMessages();
  Press(c.key, c.modifiers);
  EXPECT_EQ(data->State(), c.state);
  EXPECT_EQ(data->RecordCount(), c.records);
  // Zero can stand for "not looked at" because the keys start at 1.
  if (c.current != 0) {
    EXPECT_EQ(Current(), c.current);
  }
  // A key handler that locks the selection has to release it on every path these cases take.
  EXPECT_EQ(grid->SelectionLockCount(), 0);
}

// Leaves the current record modified and not posted, which is what sets these cases apart from a
// bare Edit that Escape cancels.
void EditName(GridInputTest& test) {
  test.Data().Edit();
  test.Data().FieldByName("NAME").SetAsString("Edited");
}

// The two Down cases on the last record differ in egoCanInsert alone: with egoCanAppend on in
// both, clearing egoCanInsert is enough to keep the data set browsing.
const KeyCase kKeyCases[] = {
    {"GridUpCancelsAnUntouchedAppend", false, {}, {}, [](GridInputTest& t) { t.Data().Append(); }, VK_UP, {},
     TDataSetState::dsBrowse, kRecords, 0},
    {"GridDownOnAnUntouchedAppendDoesNothing", false, {}, {}, [](GridInputTest& t) { t.Data().Append(); }, VK_DOWN,
     {}, TDataSetState::dsInsert, kRecords, 0},
    {"GridDownOnTheLastRecordAppends", false, {TdiVOVoraOption::egoCanAppend}, {},
     [](GridInputTest& t) { t.Data().Last(); }, VK_DOWN, {}, TDataSetState::dsInsert, kRecords, 0},
    {"GridDownWithoutInsertAppendsNothing", false, {TdiVOVoraOption::egoCanAppend}, {TdiVOVoraOption::egoCanInsert},
     [](GridInputTest& t) { t.Data().Last(); }, VK_DOWN, {}, TDataSetState::dsBrowse, kRecords, kRecords},
    {"GridInsertInserts", false, {}, {}, nullptr, VK_INSERT, {}, TDataSetState::dsInsert, kRecords, 0},
    {"GridHomeWithRowSelect", false, {TdiVOVoraOption::egoRowSelect}, {},
     [](GridInputTest& t) { t.Data().SetRecNo(12); }, VK_HOME, {}, TDataSetState::dsBrowse, kRecords, 1},
    {"GridEndWithRowSelect", false, {TdiVOVoraOption::egoRowSelect}, {}, nullptr, VK_END, {},
     TDataSetState::dsBrowse, kRecords, kRecords},
    {"LoadAllUpOnTheFirstRowPosts", true, {}, {}, EditName, VK_UP, {}, TDataSetState::dsBrowse, kRecords, 1},
    {"LoadAllDownOnTheLastRowPostsWithoutAppend", true, {}, {},
     [](GridInputTest& t) {
       // Last has to come first, so that the edit belongs to record 30 and Down is pressed on the
       // last row.
       t.Data().Last();
       EditName(t);
     },
     VK_DOWN, {}, TDataSetState::dsBrowse, kRecords, kRecords},
    {"EscapeCancelsAnUnmodifiedEdit", false, {}, {}, [](GridInputTest& t) { t.Data().Edit(); }, VK_ESCAPE, {},
     TDataSetState::dsBrowse, kRecords, 1},
    {"CtrlDeleteOnAGroupRowDeletesNothing", true, {}, {},
     [](GridInputTest& t) {
       // Grouping by NAME makes the top node a group row, which stands for no single record, so
       // the count must stay at 30.
       t.Grid().ColumnByFieldName("NAME")->SetGroupIndex(0);
       t.Grid().SetFocusedNode(t.Grid().GetNode(0), 0, true);
     },
     VK_DELETE, {VK_CONTROL}, TDataSetState::dsBrowse, kRecords, 0},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Keys, GridKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// The table sees only that the data set returned to dsBrowse, which a cancel would do as well; a
// cancelled edit would give "B" here.
TEST_F(GridInputTest, TheLoadAllUpPostedTheEditedValue) {
  LoadAll(false);
  EditName(*this);
  Press(VK_UP);
  EXPECT_EQ(data->FieldByName("NAME").AsString(), "Edited");
  EXPECT_FALSE(data->Modified());
}

TEST_F(GridInputTest, CtrlDeleteOnTwoSelectedRowsAsksFirst) {
  LoadAll(false);
  SetOption(TdiVOVoraOption::egoMultiSelect, true);
  // Cancel goes first because OK removes records 4 and 5, which both rounds need.
  for (const int answer : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
    // Drops what the previous round left selected, so exactly two rows are selected when the key
    // comes.
    grid->ClearSelection();
    for (int key : {4, 5}) {
      TdiTreeListNode* row = grid->FindNodeByKeyValue(Variant(key));
      grid->SetFocusedNode(row, 0, true);
      row->SetSelected(true);
    }
    messageBoxes->boxes.clear();
    // The answer must be in place before the key, since the box is asked and answered while Press
    // runs.
    messageBoxes->answers = {answer};
    grid->SetFocus();
    Press(VK_DELETE, {VK_CONTROL});
    ASSERT_EQ(messageBoxes->boxes.size(), 1U);
    EXPECT_EQ(messageBoxes->boxes[0].text, "Delete all selected records?");
    EXPECT_EQ(data->RecordCount(), answer == IDOK ? kRecords - 2 : kRecords);
    // Compares two truth values: the row of record 4 is gone exactly when the answer was OK.
    EXPECT_EQ(grid->FindNodeByKeyValue(Variant(4)) == nullptr, answer == IDOK);
  }
}

TEST_F(GridInputTest, RowSelectLeftAndRightScrollSideways) {
  LoadAll(false);
  SetOption(TdiVOVoraOption::egoRowSelect, true);
  // The row is remembered by its absolute position, so the later checks can tell scrolling from a
  // focus move.
  FocusCell(grid->GetAbsoluteNode(5), 0);
  Press(VK_RIGHT);
  EXPECT_GT(grid->LeftCoord(), 0) << "the scroll message arrived";
  EXPECT_EQ(grid->GetFocused(), grid->GetAbsoluteNode(5)) << "the tree list never saw the key";
  Press(VK_LEFT);
  EXPECT_EQ(grid->LeftCoord(), 0);
  EXPECT_EQ(grid->GetFocused(), grid->GetAbsoluteNode(5));
}

TEST_F(GridInputTest, ShiftPageDownOnTheWindowsLastRowSelectsAPageOfRecords) {
  SetOption(TdiVOVoraOption::egoMultiSelect, true);
  grid->ClearSelection();
  // In grid mode the grid holds a window of GetCount rows; from record 1 this step reaches the
  // window's last row, which is record GetCount.
  data->MoveBy(grid->GetCount() - 1);
  app->ProcessMessages();
  ASSERT_EQ(grid->GetFocused(), grid->GetLastNode());
  // The Shift range grows from the anchor, so it has to sit on the row where the key is pressed.
  grid->SetSelectionAnchor(grid->GetFocused());
  Press(VK_NEXT, {VK_SHIFT});
  EXPECT_EQ(grid->GetSelectedCount(), grid->RowCount()) << "the last row and RowCount - 1 further records";
  // With 10 rows in the window and a RowCount of 10, the range runs from record 10 to record 19:
  // 10 selected, and 10 + 10 - 1 = 19 current.
  EXPECT_EQ(Current(), grid->GetCount() + grid->RowCount() - 1);
}

TEST_F(GridInputTest, OnKeyDownRunsOnceAndIsPutBackWhenItThrows) {
  int calls = 0;
  bool fail = false;
  // The handler reads fail by reference, so the test can switch the throwing on and off without
  // assigning OnKeyDown again, which would hide a lost handler.
  grid->OnKeyDown = [&](TComponent*, int&, TShiftState) {
    ++calls;
    if (fail) throw Exception("stop");
  };
  Press(VK_DOWN);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Current(), 2);
  fail = true;
  Press(VK_DOWN);
  EXPECT_EQ(errors, std::vector<String>{"stop"});
  EXPECT_TRUE(static_cast<bool>(grid->OnKeyDown)) << "the handler is back";
  EXPECT_EQ(grid->SelectionLockCount(), 0);
  EXPECT_EQ(Current(), 2) << "the key went no further";
  fail = false;
  Press(VK_DOWN);
  // One call for each press, the throwing one included; a handler that had not been put back would
  // leave this at 2.
  EXPECT_EQ(calls, 3);
}

TEST_F(GridInputTest, DoubleClicks) {
  // Rows selected whole, as the program's call log has them (a cell editor would take the second click).
  SetOption(TdiVOVoraOption::egoRowSelect, true);
  LoadAll(true);
  int doubleClicks = 0;
  grid->OnDblClick = [&](TComponent*) { ++doubleClicks; };
  // The row's rectangle is read anew on each call, because expanding or collapsing a group moves
  // the rows.
  const auto doubleClickOn = [&](TdiTreeListNode* node) {
    const TRect rect = grid->GetRectNode(node);
    const TPoint at = grid->ClientToScreen({60, (rect.Top + rect.Bottom) / 2});
    // Moves the clock past the double-click time, so the first click cannot pair with the last
    // click of the previous call.
    Advance(GetDoubleClickTime() + 1);
    InputClick(MouseButton::Left, at);
    InputClick(MouseButton::Left, at);
    app->ProcessMessages();
  };
  grid->SetTopIndex(0);
  app->ProcessMessages();
  TdiTreeListNode* row = grid->GetNode(0)->GetItem(1);
  // The first click of the pair focuses the row; the second one changes nothing more.
  doubleClickOn(row);
  EXPECT_EQ(doubleClicks, 1) << "a record row, without egoDblClick";
  EXPECT_EQ(grid->GetFocused(), row);
  TdiTreeListNode* group = grid->GetNode(0);
  doubleClickOn(group);
  EXPECT_EQ(doubleClicks, 1) << "a group row asks egoDblClick";
  // The group began expanded, so the double click toggled it although the handler was not called;
  // the option decides about the event, not about the toggling.
  EXPECT_FALSE(group->Expanded());
  SetOption(TdiVOVoraOption::egoDblClick, true);
  doubleClickOn(group);
  EXPECT_EQ(doubleClicks, 2);
  EXPECT_TRUE(group->Expanded());
}

TEST_F(GridInputTest, WhereAnEditorOpens) {
  FocusCell(grid->GetNode(0), 0);
  grid->ShowEditor();
  EXPECT_TRUE(Editing()) << "grid mode";
  grid->HideEditor();

  LoadAll(true);
  // Nodes are fetched again after LoadAll, because the rows of grid mode do not carry over.
  FocusCell(grid->GetNode(0), 0);
  grid->ShowEditor();
  EXPECT_FALSE(Editing()) << "a group row";
  FocusCell(grid->GetNode(0)->GetItem(0), 0);
  grid->ShowEditor();
  EXPECT_TRUE(Editing()) << "a record row";
  // The editor must be closed before the option changes, or the next check would find this one
  // still open. The focus stays on the record row, so the option is the sole difference.
  grid->HideEditor();
  SetOption(TdiVOVoraOption::egoCanNavigation, false);
  grid->ShowEditor();
  EXPECT_FALSE(Editing()) << "load-all mode without egoCanNavigation";
}

TEST_F(GridInputTest, AnEmptyDataSetIsEditedOnlyWithInsert) {
  while (!data->IsEmpty()) data->Delete();
  app->ProcessMessages();
  FocusCell(grid->GetNode(0), 0);
  SetOption(TdiVOVoraOption::egoCanInsert, false);
  EXPECT_FALSE(grid->CanEditModify());
  // A refusal must leave the data set untouched, as CanEditModify is more than a query: when it
  // agrees, it starts the edit or the insert itself.
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  SetOption(TdiVOVoraOption::egoCanInsert, true);
  EXPECT_TRUE(grid->CanEditModify());
  EXPECT_EQ(data->State(), TDataSetState::dsInsert) << "typing into the empty grid starts a record";
}

TEST_F(GridInputTest, TheEditorsTextAndLimitComeFromTheField) {
  struct Case {
    int column;
    const char* text;
    int limit;
  };
  // The values are those of record 1; the limit is 20 for the text field NAME and 0 for the number
  // and the time.
  for (const Case c : {Case{0, "B", 20}, Case{1, "1", 0}, Case{2, "09:30:01", 0}}) {
    FocusCell(grid->GetNode(0), c.column);
    EXPECT_EQ(grid->GetEditText(), c.text) << c.column;
    EXPECT_EQ(grid->GetEditLimit(), c.limit) << c.column;
  }
}

// Texts given back by the editor once an edit has begun: each into the DAY or HOUR field of record 1.
TEST_F(GridInputTest, EditedTextsGoIntoTheFields) {
  int edited = 0;
  grid->OnEdited = [&](TComponent*, TdiTreeListNode*) { ++edited; };
  TdiTreeListNode* row = grid->GetNode(0);
  FocusCell(row, 3);
  // CanEditModify has not been called, so the data set is browsing and the text is dropped, yet
  // OnEdited still fires.
  grid->SetEditText(row, 3, "3.4.2005");
  EXPECT_EQ(data->FieldByName("DAY").AsDateTime(), EncodeDate(2003, 1, 2)) << "no edit begun: not written";
  EXPECT_EQ(edited, 1);

  // Each text as the editor gives it back after the user began to type.
  const auto write = [&](int column, const char* text) {
    FocusCell(row, column);
    ASSERT_TRUE(grid->CanEditModify());
    grid->SetEditText(row, column, text);
  };
  write(3, "1.2.2003");
  // The expected date goes through StrToDate as well, so the check does not depend on whether the
  // day or the month is read first.
  EXPECT_EQ(data->FieldByName("DAY").AsDateTime(), StrToDate("1/2/2003")) << "dots read as separators";
  write(3, "");
  EXPECT_TRUE(data->FieldByName("DAY").IsNull());
  write(2, "10:11:12");
  EXPECT_EQ(data->FieldByName("HOUR").AsDateTime(), EncodeTime(10, 11, 12, 0));
  EXPECT_THROW(write(2, "half past"), EConvertError);
  // One call for the text that was not written and three for the good writes; the text that throws
  // never reaches OnEdited.
  EXPECT_EQ(edited, 4);
}

TEST_F(GridInputTest, AnUnreadableDateKeepsTheEditorOpen) {
  FocusCell(grid->GetNode(0), 3);
  Press(VK_F2);
  ASSERT_TRUE(Editing());
  InputText("32.13.x");
  app->ProcessMessages();
  ASSERT_TRUE(Editing());
  // Called directly, so the exception reaches the test instead of the application's handler.
  EXPECT_THROW(grid->CloseEditor(), EConvertError);
  EXPECT_TRUE(Editing()) << "the typing error can be corrected";
  EXPECT_EQ(data->FieldByName("DAY").AsDateTime(), EncodeDate(2003, 1, 2)) << "the record's date kept";
}

TEST_F(GridInputTest, ATypedCellAndTabLeaveTheValueInTheField) {
  SetOption(TdiVOVoraOption::egoTabs, true);
  FocusCell(grid->GetNode(0), 0);
  Press(VK_F2);
  // The typed text replaces the "B" that the editor opened with rather than adding to it.
  InputText("Zed");
  app->ProcessMessages();
  Press(VK_TAB);
  EXPECT_FALSE(Editing());
  EXPECT_EQ(data->FieldByName("NAME").AsString(), "Zed");
  // With egoTabs the Tab key moves one cell on, from column 0 to column 1, and closes the editor
  // on the way.
  EXPECT_EQ(grid->GetFocusedColumn(), 1);
}

// An editor open on a record that nobody typed into follows its field when the data set changes it; once typed
// into, the data set's post takes its text and hides it.
TEST_F(GridInputTest, AnOpenEditorReloadsWhenItsFieldChanges) {
  FocusCell(grid->GetNode(0), 0);
  Press(VK_F2);
  ASSERT_TRUE(Editing());
  ASSERT_EQ(grid->InplaceEditor()->GetEditingText(), "B");
  data->Edit();
  data->FieldByName("NAME").SetAsString("Outside");
  app->ProcessMessages();
  EXPECT_TRUE(Editing());
  EXPECT_EQ(grid->InplaceEditor()->GetEditingText(), "Outside");
  // Undoes the change made by code, so the field is "B" again and the data set browses; the dsEdit
  // seen below can then come only from the typing.
  data->Cancel();
  app->ProcessMessages();
  EXPECT_EQ(grid->InplaceEditor()->GetEditingText(), "B");

  InputText("Q");
  app->ProcessMessages();
  ASSERT_EQ(data->State(), TDataSetState::dsEdit) << "typing began the edit";
  // The test never hands "Q" to the field; Post has to fetch it from the open editor.
  data->Post();
  app->ProcessMessages();
  EXPECT_FALSE(Editing());
  EXPECT_EQ(data->FieldByName("NAME").AsString(), "Q");
}

// A press on another row while a cell is edited: moving the data set there posts the edit, which rebuilds every row
// of the ungrouped grid, the pressed one with it. The press goes on without the row it started from, never reading it
// (the sanitizer build read the freed row here).
TEST_F(GridInputTest, APressOutlivesTheRowsItsFocusMoveReloads) {
  SetOption(TdiVOVoraOption::egoMultiSelect, true);
  LoadAll(false);
  grid->SetTopIndex(0);
  app->ProcessMessages();
  // Column 1 is COUNT, the key field itself, so posting changes the key of record 1 from 1 to 99.
  FocusCell(grid->GetNode(0), 1);
  Press(VK_F2);
  InputText("99");
  app->ProcessMessages();
  ASSERT_EQ(data->State(), TDataSetState::dsEdit);
  // The place to press is worked out beforehand, since the node may not outlive the click.
  const TRect rect = grid->GetRectNode(grid->GetNode(2));
  Advance(GetDoubleClickTime() + 1);
  InputClick(MouseButton::Left, grid->ClientToScreen({100, (rect.Top + rect.Bottom) / 2}));
  app->ProcessMessages();
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  // The keys ran from 1 to 30, so 99 can be found only if the typed value was stored.
  EXPECT_TRUE(data->Locate("COUNT", Variant(99), {})) << "the edit was posted";
  EXPECT_EQ(grid->State(), TdiTreeListState::tsNormal);
  // Some row must hold the focus after the rebuild; which one is left open.
  EXPECT_NE(grid->GetFocused(), nullptr);
}

} // namespace
} // namespace qv::testing
