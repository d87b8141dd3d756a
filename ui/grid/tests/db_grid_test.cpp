// The data grid: construction, the choice of mode, grid mode's window onto the data link's buffer (rows, navigation,
// scrolling, scroll bar), row values, column answers, the panels' client geometry, removed fields, the row node and
// the grid registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/scroll_bar.h"
#include "ui/grid/columns_list_box.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/scripted_dataset.h"
#include "ui/grid/tests/tree_list_dump.h"
#include "ui/grid/tests/tree_list_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// A grid whose group columns and panel heights a test sets.
class TestGrid : public TdiVOVora {
public:
  using TdiVOVora::TdiVOVora;
  // Both panel heights come from plain fields, so a test can change them in mid-run. The grid
  // takes up a new height at the next layout, which is why the panel test calls LayoutChanged
  // after setting them.
  int GetGroupPanelHeight() override { return groupPanel; }
  int GetFooterPanelHeight() override { return footerPanel; }
  using TCustomDiVOVora::GroupColumns;
  int groupPanel = 0;
  int footerPanel = 0;
};

// Together these give the client height: 19 + 20 * 17 = 359. The row heights and the header height
// must equal what the grid computes for itself, otherwise the row counts and paint rectangles
// expected below no longer add up.
constexpr int kRows = 20;
constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = 19;

// Holds a form with a borderless grid over 500 records, two columns wide (NAME 120, COUNT 60),
// with the data set on the first record and 20 rows in view.
class DataGridTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    // Record i holds "name i" and COUNT i, so either column tells which record a row shows. While
    // the window starts at record 1, row r shows record r + 1.
    for (int i = 1; i <= 500; ++i) data->AddRow("name " + std::to_string(i), i);
    data->First();
    grid = Make<TestGrid>(*form, form, "Grid", {0, 0, 300, 200});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    name = grid->CreateColumn(TdiVOVoraColumn::Class());
    name->SetFieldName("NAME");
    name->SetWidth(120);
    count = grid->CreateColumn(TdiVOVoraColumn::Class());
    count->SetFieldName("COUNT");
    count->SetWidth(60);
    grid->SetDataSource(source.get());
    ShowForm();
    // Sizing comes last because it needs the data source and the shown window: the data link's
    // buffer follows the number of rows that fit.
    SetClientRows(kRows);
  }
  // Sizes the window through the window system so that the client holds the header and `rows` whole rows.
  void SetClientRows(int rows) {
    // The difference between outer and client size is measured rather than assumed, so the
    // resulting client is 300 wide and exactly 19 + rows * 17 high. For 8 rows that is 155.
    const int extraWidth = grid->Width() - grid->ClientWidth();
    const int extraHeight = grid->Height() - grid->ClientHeight();
    SetWindowPos(grid->Handle(), nullptr, 0, 0, 300 + extraWidth, kHeaderHeight + rows * kRowHeight + extraHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Lets pending messages run before the caller reads row or buffer counts.
    app->ProcessMessages();
  }
  // Takes a position in the grid's rows, not a record number. In grid mode the same row shows
  // another record once the window has scrolled.
  String Cell(int row, int column) { return grid->GetNodeText(grid->GetAbsoluteNode(row), column); }

  TestGrid* grid = nullptr;
  TdiDBTreeListColumn* name = nullptr;
  TdiDBTreeListColumn* count = nullptr;
};

// The window tests run over a sequenced and over a not sequenced data set.
class GridModeTest : public DataGridTest, public ::testing::WithParamInterface<bool> {
protected:
  // Hands the test parameter to the fixture through its virtual, so one test body runs over both
  // kinds of data set.
  bool Sequenced() const override { return GetParam(); }
};

TEST(DataGridOptions, DefaultsAsNumbers) {
  EXPECT_EQ(OptionBits(DefaultVOVoraOptions()), 15255U);
  // 151 is 128 + 16 + 4 + 2 + 1, one bit for each of the five options. The number pins the
  // positions of the enumerators as well as the choice of options.
  EXPECT_EQ(OptionBits(TdiTreeListOptions{TdiTreeListOption::aoColumnSizing, TdiTreeListOption::aoColumnMoving,
                                          TdiTreeListOption::aoEditing, TdiTreeListOption::aoTabThrough,
                                          TdiTreeListOption::aoImmediateEditor}),
            151U);
}

TEST_F(DataGridTest, ConstructionDefaults) {
  TdiVOVora fresh(nullptr);
  EXPECT_EQ(OptionBits(fresh.GetOptions()), 15255U);
  // Options() is the base tree list's own set, separate from the grid's GetOptions(). It starts
  // with the five options summed in the test above.
  EXPECT_EQ(OptionBits(fresh.Options()), 151U);
  EXPECT_EQ(fresh.PaintStyle(), TdiTreeListPaintStyle::psOutlook);
  EXPECT_TRUE(fresh.ShowGrid());
  EXPECT_FALSE(fresh.HideFocusRect());
  EXPECT_EQ(fresh.PreviewLines(), 2);
  EXPECT_EQ(fresh.GroupPanelColor(), static_cast<TColor>(0x80000010));
  EXPECT_EQ(fresh.GroupPanelFontColor(), static_cast<TColor>(0x8000000F));
  EXPECT_TRUE(fresh.IsGridMode());
}

TEST_F(DataGridTest, GridModeIsAskedAgainAtEveryCall) {
  struct Case {
    // Grid mode holds when load-all is off and the link is not both active and grouped. Grouping
    // without an active link therefore keeps grid mode, while load-all ends it whatever the other
    // two are.
    bool loadAll, active, grouped, gridMode;
  } cases[] = {
      {false, false, false, true}, {false, false, true, true}, {false, true, false, true},
      {false, true, true, false},  {true, false, false, false}, {true, true, false, false},
      {true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loadAll) + std::to_string(c.active) + std::to_string(c.grouped));
    TdiVOVoraOptions options = grid->GetOptions();
    if (c.loadAll) options.Include(TdiVOVoraOption::egoLoadAllRecords);
    else options.Exclude(TdiVOVoraOption::egoLoadAllRecords);
    grid->SetOptions(options);
    // The group list is changed directly, with no call that tells the grid. A mode remembered from
    // an earlier call would be stale here.
    grid->GroupColumns().clear();
    if (c.grouped) grid->GroupColumns().push_back(count);
    source->SetEnabled(c.active);
    EXPECT_EQ(grid->IsGridMode(), c.gridMode);
  }
  grid->GroupColumns().clear();
}

TEST_P(GridModeTest, TheRowsFollowTheLinkAndTheWindowSize) {
  EXPECT_EQ(grid->RowCount(), kRows);
  EXPECT_EQ(grid->GetDataLink()->BufferCount(), kRows);
  EXPECT_EQ(grid->GetCount(), kRows);
  EXPECT_EQ(Cell(0, 0), "name 1");
  // Row 19 is the twentieth record, and column 1 is COUNT.
  EXPECT_EQ(Cell(19, 1), "20");
  SetClientRows(8);
  EXPECT_EQ(grid->GetDataLink()->BufferCount(), 8);
  EXPECT_EQ(grid->GetCount(), 8);
  SetClientRows(30);
  EXPECT_EQ(grid->GetCount(), 30);
  EXPECT_EQ(Cell(29, 0), "name 30");
  // Without an active link, and over an empty data set, one empty row.
  source->SetEnabled(false);
  EXPECT_EQ(grid->GetCount(), 1);
  EXPECT_EQ(Cell(0, 0), "");
  source->SetEnabled(true);
  // Enabling the source again brings back 30 rows without a resize, so the buffer size must be set
  // again when the link becomes active.
  EXPECT_EQ(grid->GetCount(), 30);
}

TEST_P(GridModeTest, AnEmptyDataSetShowsOneEmptyRowNeitherSelectedNorFocused) {
  // Bof and Eof are both true only when no record is left. Testing one of them alone would end the
  // loop at the first or last record with others remaining.
  data->First();
  while (!(data->Bof() && data->Eof())) data->Delete();
  app->ProcessMessages();
  EXPECT_EQ(grid->GetCount(), 1);
  EXPECT_EQ(Cell(0, 0), "");
  ExpectMatchesGolden(grid->Handle(), Sequenced() ? "data_grid_empty" : "data_grid_empty_not_sequenced");
}

TEST_P(GridModeTest, FocusingARowMovesTheDataSetOnceAndTheFocusArrivesThroughTheLink) {
  // Starts from a known row, so the second move has a fixed distance: 7 - 3 = 4 records.
  grid->SetFocusedNumber(3);
  ASSERT_EQ(grid->GetFocusedNumber(), 3);
  const int moves = data->moves;
  const int recNo = data->RecNo();
  grid->SetFocusedNumber(7);
  // One step of the data set for one change of focus. A grid that moved the data set again when
  // the link reported the new position would count two.
  EXPECT_EQ(data->moves, moves + 1);
  if (Sequenced()) {
    EXPECT_EQ(data->RecNo(), recNo + 4);
  }
  // The window still starts at record 1, so row 7 holds record 8.
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 8);
  EXPECT_EQ(grid->GetFocusedNumber(), 7);
  EXPECT_EQ(grid->GetFocused(), grid->GetAbsoluteNode(7));
}

TEST_P(GridModeTest, NextPastTheLastRowScrollsTheWindowByOneRecord) {
  // Goes from record 1 to record 20, the last one in the buffer, so that the following Next has to
  // scroll.
  data->MoveBy(kRows - 1);
  ASSERT_EQ(grid->GetFocusedNumber(), kRows - 1);
  // Pending paints are run and the remainder is validated, so that the update region read below
  // comes from Next alone.
  app->ProcessMessages();
  ValidateRect(grid->Handle(), nullptr);
  data->Next();
  EXPECT_EQ(Cell(0, 0), "name 2");
  EXPECT_EQ(Cell(kRows - 1, 0), "name 21");
  EXPECT_EQ(grid->GetFocusedNumber(), kRows - 1);
  // The picture moved up one row: what is repainted is the uncovered last row and the row the focus left.
  TRect update;
  GetUpdateRect(grid->Handle(), &update, false);
  EXPECT_EQ(update.Height(), 2 * kRowHeight);
  // The top is 19 + 18 * 17 = 325 and the height 34, which reaches 359, the bottom of the client.
  // That covers rows 18 and 19: the old focus row, moved up by one, and the new last row.
  EXPECT_EQ(update.Top, kHeaderHeight + (kRows - 2) * kRowHeight);
}

TEST_P(GridModeTest, EachRowShowsItsOwnRecordAndOnGetTextFormats) {
  name->OnGetText = [](TdiDBTreeListColumn&, TdiTreeListNode*, String& text) { text = "<" + text + ">"; };
  data->MoveBy(249);
  ASSERT_EQ(data->FieldByName("COUNT").AsInteger(), 250);
  app->ProcessMessages();
  const int focused = grid->GetFocusedNumber();
  for (int row = 0; row < kRows; ++row) {
    // Where record 250 stands in the window depends on how the link scrolled, so the expected
    // record is counted from the focused row. With the focus on row 19, row 0 would show 250 - 19
    // = 231.
    const int record = 250 - focused + row;
    EXPECT_EQ(Cell(row, 0), "<name " + std::to_string(record) + ">");
    EXPECT_EQ(Cell(row, 1), std::to_string(record));
  }
  // The reads restored the current record.
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 250);
  ExpectMatchesGolden(grid->Handle(), Sequenced() ? "data_grid_record_250" : "data_grid_record_250_not_sequenced");
}

TEST_P(GridModeTest, AThrowingOnGetTextLeavesTheCurrentRecord) {
  name->OnGetText = [](TdiDBTreeListColumn&, TdiTreeListNode*, String&) { throw Exception("no text"); };
  data->MoveBy(5);
  // Row 12 is not the current record, so reading its text moves the link to another record for a
  // moment. The position must be put back even when the handler throws during that time.
  EXPECT_THROW(Cell(12, 0), Exception);
  EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 6);
}

TEST_P(GridModeTest, TopAndLastNodesFollowBofAndEof) {
  // One ordinary row in the middle serves for both questions: the answers come from the data set's
  // Bof and Eof, not from the node's own place.
  TdiTreeListNode* any = grid->GetAbsoluteNode(3);
  EXPECT_TRUE(grid->IsTopNode(any));
  EXPECT_FALSE(grid->IsLastNode(any));
  data->Next();
  EXPECT_FALSE(grid->IsTopNode(any));
  data->Last();
  // Next on the last record cannot move any further and leaves Eof set.
  data->Next();
  EXPECT_TRUE(grid->IsLastNode(any));
}

TEST_P(GridModeTest, ScrollBarValues) {
  auto info = [&] {
    SCROLLINFO bar;
    bar.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    GetScrollInfo(grid->Handle(), SB_VERT, bar);
    return bar;
  };
  if (Sequenced()) {
    data->MoveBy(100);
    grid->UpdateScrollBars();
    SCROLLINFO bar = info();
    EXPECT_EQ(bar.nMin, 1);
    EXPECT_EQ(static_cast<int>(bar.nPage), kRows);
    // The range ends at 519 so that the highest reachable position, nMax - nPage + 1 = 519 - 20 +
    // 1, is record 500.
    EXPECT_EQ(bar.nMax, 500 + kRows - 1);
    EXPECT_EQ(bar.nPos, data->RecNo());
    // Inserting: position 0 (the bar itself keeps its position within its range).
    data->Insert();
    int min = 0, max = 0, pos = -1, page = 0;
    UINT mask = 0;
    // The grid is asked directly, because 0 lies below the bar's minimum of 1 and the window's bar
    // would not show it.
    grid->GetVScrollInfo(min, max, pos, page, mask);
    EXPECT_EQ(pos, 0);
    data->Cancel();
    return;
  }
  // Without record numbers the bar has only three resting places on a range of 0 to 4: start,
  // middle and end. The cases run in this order because the middle one moves on from the first
  // record.
  struct Case {
    const char* where;
    int pos;
  } cases[] = {{"bof", 0}, {"middle", 2}, {"eof", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    if (c.pos == 0) data->First();
    if (c.pos == 2) data->MoveBy(10);
    if (c.pos == 4) {
      data->Last();
      data->Next();
    }
    grid->UpdateScrollBars();
    SCROLLINFO bar = info();
    EXPECT_EQ(bar.nMin, 0);
    EXPECT_EQ(bar.nMax, 4);
    EXPECT_EQ(bar.nPos, c.pos);
  }
}

TEST_F(DataGridTest, WithAutoWidthTheVerticalBarStaysDisabledWhenEverythingFits) {
  TdiVOVoraOptions o = grid->GetOptions();
  o.Include(TdiVOVoraOption::egoLoadAllRecords);
  o.Include(TdiVOVoraOption::egoAutoWidth);
  grid->SetOptions(o);
  app->ProcessMessages();
  ASSERT_FALSE(grid->IsGridMode());
  // The -1 values show that the call fills in each result itself, the zeros included.
  int min = -1, max = -1, pos = -1, page = -1;
  UINT mask = 0;
  grid->GetVScrollInfo(min, max, pos, page, mask);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 1);
  EXPECT_EQ(pos, 0);
  // A page of 2 covers the whole range 0 to 1, which leaves nothing to scroll.
  EXPECT_EQ(page, 2);
  EXPECT_EQ(mask, 0x1FU);
  EXPECT_TRUE(grid->IsVScrollDisableHide());
  EXPECT_NE(GetWindowLongPtr(grid->Handle(), GWL_STYLE) & static_cast<LONG_PTR>(WS_VSCROLL), 0) << "not hidden";
}

// The generated names end up in the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequencing, GridModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "sequenced" : "not_sequenced"; });

TEST_F(DataGridTest, RowValuesComeFromTheFieldInGridModeAndFromTheNodeInLoadAllMode) {
  auto* row = static_cast<TdiVOVoraNode*>(grid->GetAbsoluteNode(2));
  EXPECT_EQ(grid->GetNodeValue(row, 0).ToString(), "name 3");
  EXPECT_EQ(grid->GetNodeValue(row, 1).ToString(), "3");
  EXPECT_EQ(grid->GetNodeValue(row, 7).ToString(), "") << "no such column";

  // Nodes built by hand in load-all mode.
  grid->SetOptions([&] {
    TdiVOVoraOptions o = grid->GetOptions();
    o.Include(TdiVOVoraOption::egoLoadAllRecords);
    return o;
  }());
  ASSERT_FALSE(grid->IsGridMode());
  auto* node = static_cast<TdiVOVoraNode*>(grid->Add());
  node->SetString(0, "alpha");
  node->SetString(1, "12");
  struct Case {
    bool caseInsensitive;
    bool assigned;
    const char* nameKey;
    // Without a value record the key of column 1 is null, although its text "12" still serves as
    // the value. With the record it is 12. The case-insensitive option changes only the key of
    // column 0, to "ALPHA"; the text stays "alpha".
    Variant countKey;
  } cases[] = {
      {false, false, "alpha", Variant::MakeNull()},
      {true, true, "ALPHA", Variant(12)},
  };
  for (const Case& c : cases) {
    TdiVOVoraOptions o = grid->GetOptions();
    if (c.caseInsensitive) o.Include(TdiVOVoraOption::egoCaseInsensitive);
    else o.Exclude(TdiVOVoraOption::egoCaseInsensitive);
    grid->SetOptions(o);
    // The record stays on the node for later cases, so the case without one has to come first.
    if (c.assigned) node->SetVariantData(1, {{TNodeAssignedDataItem::nadValue}, Variant(12), Variant::MakeNull()});
    EXPECT_EQ(grid->GetNodeText(node, 0), "alpha");
    EXPECT_EQ(grid->GetNodeValue(node, 1).ToString(), "12");
    EXPECT_EQ(grid->GetNodeVariant(node, 0).ToString(), c.nameKey);
    const Variant key = grid->GetNodeVariant(node, 1);
    EXPECT_EQ(key.IsNull(), c.countKey.IsNull());
    if (!c.countKey.IsNull()) {
      EXPECT_EQ(key.ToInteger(), 12);
    }
  }
}

TEST_F(DataGridTest, TheFirstColumnIsWiderByOneIndentPerGroupColumn) {
  grid->GroupColumns().push_back(count);
  EXPECT_EQ(grid->GetColumnWidth(nullptr, 0), 120 + grid->Indent());
  EXPECT_EQ(grid->GetColumnWidth(nullptr, 1), 60);
  // The indent is counted once: 120 + 60 plus one indent for the one group column.
  EXPECT_EQ(grid->GetColumnsWidth(), 180 + grid->Indent());
  data->MoveBy(100);
  const int top = grid->GetTopIndex();
  // The width passed in is the one on screen, indent included. The grid has to take the indent off
  // before storing, or the column would grow by one indent at each resize.
  grid->ChangedColumnWidth(nullptr, 0, 150 + grid->Indent());
  EXPECT_EQ(name->GetWidth(), 150) << "the stored width never includes the indent";
  EXPECT_EQ(grid->GetTopIndex(), top);
  grid->GroupColumns().clear();
}

TEST_F(DataGridTest, AnEmptyDataSetIsReadOnlyWithoutInsert) {
  EXPECT_FALSE(grid->GetReadOnly());
  while (!data->Eof() || !data->Bof()) data->Delete();
  EXPECT_FALSE(grid->GetReadOnly()) << "insert keeps it editable";
  TdiVOVoraOptions o = grid->GetOptions();
  o.Exclude(TdiVOVoraOption::egoCanInsert);
  grid->SetOptions(o);
  // With no record to edit and no way to insert one, the grid turns read-only, and the column
  // takes over that answer.
  EXPECT_TRUE(grid->GetReadOnly());
  EXPECT_TRUE(name->GetReadOnly());
}

TEST_F(DataGridTest, ThePanelsMoveTheClientArea) {
  // Read while both panels are still 0 high, as the base for the offsets below.
  const TPoint windowOrigin = grid->ClientOrigin();
  grid->groupPanel = 30;
  grid->footerPanel = 10;
  grid->LayoutChanged();
  EXPECT_EQ(grid->ClientOrigin().Y, windowOrigin.Y + 30);
  // The screen conversions count y from below the group panel, so client y 0 lands 30 lower.
  // ClientRect and CellRect further down do include the panel: there the client starts at 30 and
  // the first row at 30 + 19 = 49. Mixing the two shifts a point by the panel's height.
  EXPECT_EQ(grid->ClientToScreen({5, 0}).Y, windowOrigin.Y + 30);
  EXPECT_EQ(grid->ScreenToClient({0, windowOrigin.Y + 30}).Y, 0);
  const TRect client = grid->ClientRect();
  EXPECT_EQ(client.Top, 30);
  EXPECT_EQ(grid->GetClientHeight(), kHeaderHeight + kRows * kRowHeight - 40);
  EXPECT_EQ(grid->CellRect(grid->GetAbsoluteNode(0), 1).Top, 30 + kHeaderHeight);
  // 340 - 40 leaves 300 for rows, and 300 / 17 gives 17 whole ones. The partly visible row is not
  // counted.
  EXPECT_EQ(grid->RowCount(), (kRows * kRowHeight - 40) / kRowHeight);
}

TEST_F(DataGridTest, AFreedFieldLeavesNoColumnHoldingIt) {
  // A second column on the same field, since the notice of a freed field has to reach each column
  // that holds it and not stop at the first.
  TdiDBTreeListColumn* second = grid->CreateColumn(TdiVOVoraColumn::Class());
  second->SetFieldName("NAME");
  app->ProcessMessages();
  ASSERT_EQ(second->GetField(), &data->FieldByName("NAME"));
  delete &data->FieldByName("NAME");
  EXPECT_EQ(name->GetField(), nullptr);
  EXPECT_EQ(second->GetField(), nullptr);
  // Forces a repaint through the columns that lost their field. A pointer kept anywhere on that
  // path would be used here.
  grid->Invalidate();
  app->ProcessMessages();
  EXPECT_EQ(Cell(0, 0), "");
  EXPECT_EQ(Cell(0, 1), "1");
  // Freeing the data source clears it.
  source.reset();
  EXPECT_EQ(grid->DataSource(), nullptr);
  EXPECT_EQ(grid->GetCount(), 1);
}

TEST_F(DataGridTest, TheNodesValueRecords) {
  auto* node = static_cast<TdiVOVoraNode*>(grid->GetAbsoluteNode(4));
  EXPECT_FALSE(node->GetVariantData(0).Flags.Contains(TNodeAssignedDataItem::nadValue));
  EXPECT_TRUE(node->GetVariantData(0).Value.IsNull());
  EXPECT_EQ(node->GetVariantValue(0).ToString(), "name 5") << "the grid's value without a record";
  node->SetVariantData(6, {{TNodeAssignedDataItem::nadValue}, Variant(42), Variant::MakeNull()});
  // Writing column 6 extends the node to indexes 0 to 6, which is seven entries; those skipped on
  // the way read as empty.
  EXPECT_EQ(node->StringCount(), 7);
  EXPECT_EQ(node->GetString(5), "");
  EXPECT_EQ(node->GetVariantValue(6).ToInteger(), 42);
  // Replaces the whole record. The lookup key is stored as given even though no flag is set.
  node->SetVariantData(6, {{}, Variant(1), Variant(2)});
  EXPECT_EQ(node->GetVariantData(6).LookupKey.ToInteger(), 2);
}

TEST_F(DataGridTest, DeletingTheFocusedRowDeletesItsRecord) {
  data->MoveBy(3);
  auto* other = static_cast<TdiVOVoraNode*>(grid->GetAbsoluteNode(5));
  other->DeleteRecord();
  EXPECT_EQ(data->deletes, 0) << "only the focused row deletes";
  auto* focused = static_cast<TdiVOVoraNode*>(grid->GetFocused());
  focused->DeleteRecord();
  EXPECT_EQ(data->RecordCount(), 499);
  // Record 4 is gone, so record 5 moves up into row 3.
  EXPECT_EQ(Cell(3, 0), "name 5");
  EXPECT_EQ(grid->EditedNode(), nullptr);

  data->FailNext(ScriptedOp::Delete);
  // The focused node is fetched again because the deletion reloaded the rows.
  focused = static_cast<TdiVOVoraNode*>(grid->GetFocused());
  // A key that is not null makes the check below count: after a failed deletion, the edited node
  // and its key must both be cleared again.
  focused->KeyValue = Variant(7);
  EXPECT_THROW(focused->DeleteRecord(), EDatabaseError);
  EXPECT_EQ(grid->EditedNode(), nullptr);
  EXPECT_TRUE(grid->EditedKey().IsNull());
  EXPECT_EQ(data->RecordCount(), 499);
}

TEST_F(DataGridTest, TheCustomizingWindowListsTheHiddenColumnsAndTakesThemBack) {
  TdiDBTreeListColumn* kind = grid->CreateColumn(TdiVOVoraColumn::Class());
  kind->SetFieldName("KIND");
  kind->SetVisible(false);
  TdiDBTreeListColumn* note = grid->CreateColumn(TdiVOVoraColumn::Class());
  note->SetFieldName("NOTE");
  note->SetVisible(false);
  note->SetDisableCustomizing(true);
  // Collects both events in order, so a missing, doubled or misplaced one shows up in the
  // comparison.
  std::vector<std::string> events;
  grid->OnHideColumn = [&](TComponent*, TdiDBTreeListColumn* column) { events.push_back("hide " + column->FieldName()); };
  grid->OnShowColumn = [&](TComponent*, TdiDBTreeListColumn* column) { events.push_back("show " + column->FieldName()); };
  grid->ColumnsCustomizing();
  app->ProcessMessages();
  TColumnsListBox* box = grid->ColumnsListBox();
  ASSERT_NE(box, nullptr);
  // Reads the list box afresh at each call, because the drags below change its contents.
  const auto items = [box] {
    std::vector<String> out;
    for (int i = 0; i < box->Items().Count(); ++i) out.push_back(box->Items()[i]);
    return out;
  };
  EXPECT_EQ(items(), std::vector<String>{"KIND"}) << "hidden, and customizable";
  // A screen point 40 right of the item's left edge and 5 below its top. dx shifts it sideways for
  // the short first move of a drag.
  const auto item = [box](int index, int dx) {
    const TRect r = box->ItemRect(index);
    return box->ClientToScreen({r.Left + 40 + dx, r.Top + 5});
  };

  // The COUNT header dropped on the window hides the column.
  const auto at = [this](int x, int y) { return grid->ClientToScreen({x, y}); };
  // x 150 lies within COUNT, which spans 120 to 180 after NAME, and y 8 is inside the 19 high
  // header. The short move to y 15 starts the drag before the pointer leaves for the list.
  InputMouseDown(MouseButton::Left, at(150, 8));
  InputMouseMove(at(150, 15));
  InputMouseMove(item(0, 0));
  InputMouseUp(MouseButton::Left, item(0, 0));
  app->ProcessMessages();
  EXPECT_FALSE(count->GetVisible());
  EXPECT_EQ(events, std::vector<std::string>{"hide COUNT"});
  EXPECT_EQ(items(), (std::vector<String>{"COUNT", "KIND"}));

  // KIND dragged out of the list before NAME: first and shown.
  box->SetItemIndex(1);
  InputMouseDown(MouseButton::Left, item(1, 0));
  InputMouseMove(item(1, 10));
  // x 10 falls on NAME, the first header, so the column is put in before it.
  InputMouseMove(at(10, 8));
  InputMouseUp(MouseButton::Left, at(10, 8));
  app->ProcessMessages();
  EXPECT_TRUE(kind->GetVisible());
  EXPECT_EQ(kind->GetIndex(), 0);
  EXPECT_EQ(grid->GetVisibleColumn(0), kind);
  EXPECT_EQ(grid->GetVisibleColumn(1), name);
  EXPECT_EQ(events, (std::vector<std::string>{"hide COUNT", "show KIND"}));
  EXPECT_EQ(items(), std::vector<String>{"COUNT"});

  // COUNT dragged beyond the last column goes to the end.
  InputMouseDown(MouseButton::Left, item(0, 0));
  InputMouseMove(item(0, 10));
  // 20 to the right of the last column's edge, where no header lies under the pointer.
  InputMouseMove(at(grid->GetColumnsWidth() + 20, 8));
  InputMouseUp(MouseButton::Left, at(grid->GetColumnsWidth() + 20, 8));
  app->ProcessMessages();
  EXPECT_TRUE(count->GetVisible());
  // KIND, NAME and COUNT are visible; NOTE stays hidden, and it is not listed because its
  // customizing is disabled.
  EXPECT_EQ(grid->GetVisibleCount(), 3);
  EXPECT_EQ(grid->GetVisibleColumn(2), count);
  EXPECT_TRUE(items().empty());
  ResetInput();
}

TEST_F(DataGridTest, GridsJoinAndLeaveTheRegistry) {
  ASSERT_NE(TreeListUnit::Grids(), nullptr);
  EXPECT_EQ(TreeListUnit::Grids()->size(), 1U);
  {
    // Leaves the registry when the scope ends, while the data source it was attached to lives on.
    TdiVOVora second(nullptr);
    second.SetDataSource(source.get());
    EXPECT_EQ(TreeListUnit::Grids()->size(), 2U);
  }
  EXPECT_EQ(TreeListUnit::Grids()->size(), 1U);
  delete grid;
  grid = nullptr;
  // The last grid to go takes the registry with it: the pointer becomes null rather than pointing
  // to an empty list, so callers must check it first. The next grid creates it again.
  EXPECT_EQ(TreeListUnit::Grids(), nullptr);
  TdiVOVora next(nullptr);
  ASSERT_NE(TreeListUnit::Grids(), nullptr);
  EXPECT_EQ(TreeListUnit::Grids()->size(), 1U);
}

} // namespace
} // namespace qv::testing
