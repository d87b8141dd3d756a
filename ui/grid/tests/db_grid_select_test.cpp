// The data grid's multi-selection by bookmark: ranges over records in grid mode, the selection kept while the window
// scrolls and across rebuilds, the group-row rule, Select All, clicks, deleting the selection with its confirmation,
// dropping records deleted elsewhere, and the selection or every record as text.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/forms/clipboard.h"
#include "platform/winsys/input.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

constexpr int kRecords = 50;
// Height in pixels, used with the header height to size the window to whole rows.
constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = 19;

TdiVOVoraNode* Row(TdiTreeListNode* node) { return static_cast<TdiVOVoraNode*>(node); }

// Fifty calls: NAME one of five letters (record i has "ABCDE"[i mod 5]), COUNT the key 1 to 50; the grid shows
// NAME and COUNT with egoMultiSelect.
class SelectionTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    // The letters start at B for record 1, and A falls on every fifth: 5, 10 and so on to 50.
    // Grouped by name this gives five groups of ten records.
    for (int i = 1; i <= kRecords; ++i) data->AddRow(std::string(1, "ABCDE"[i % 5]), i);
    // Walks the records before the grid exists, so that no control follows the moves, and then
    // returns to the first record.
    for (data->First(); !data->Eof(); data->Next()) keyOf[data->Bookmark()] = Current();
    data->First();
    grid = Make<TdiVOVora>(*form, form, "Grid", {0, 0, 300, 200});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    for (const char* field : {"NAME", "COUNT"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(100);
    }
    grid->SetKeyField("COUNT");
    SetOption(TdiVOVoraOption::egoMultiSelect, true);
    grid->SetDataSource(source.get());
    ShowForm();
    // Adds whatever the window has outside its client area, so that the client area is 19 + 20 *
    // 17 = 359 pixels high: the header and exactly 20 rows. With 50 records, grid mode then cannot
    // show them all at once.
    const int extraHeight = grid->Height() - grid->ClientHeight();
    SetWindowPos(grid->Handle(), nullptr, 0, 0, grid->Width(), kHeaderHeight + 20 * kRowHeight + extraHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Key strokes such as Ctrl+C go to the focused window, so the grid must have the focus.
    grid->SetFocus();
    app->ProcessMessages();
  }
  void SetOption(TdiVOVoraOption option, bool on) {
    SetGridOption(*grid, option, on);
  }
  void LoadAll(bool grouped) { LoadAllRecords(*grid, grouped); }
  // The keys of the selected records in list order, by the bookmarks the records had at the start (reading them
  // again would move the data set, and its controls coming back would rebuild the rows).
  std::vector<int> SelectedKeys() {
    std::vector<int> keys;
    for (int i = 0; i < grid->GetSelectedCount(); ++i) {
      const auto it = keyOf.find(grid->GetSelectedRow(i));
      // A bookmark that was not there at the start gives -1, which matches no key a test expects.
      // Records added later by a test are therefore not named here.
      keys.push_back(it != keyOf.end() ? it->second : -1);
    }
    return keys;
  }
  // Both ends are included: Keys(3, 5) is 3, 4, 5.
  static std::vector<int> Keys(int first, int last) {
    std::vector<int> keys;
    for (int key = first; key <= last; ++key) keys.push_back(key);
    return keys;
  }
  int Current() { return data->FieldByName("COUNT").AsInteger(); }
  // The load-all row of a record.
  TdiTreeListNode* RowOf(int key) { return grid->FindNodeByKeyValue(Variant(key)); }
  void Focus(TdiTreeListNode* node) { grid->SetFocusedNode(node, 0, true); }
  // Focuses the row and selects it.
  void Select(TdiTreeListNode* node) {
    Focus(node);
    // The grid may refuse the selection, so a test that depends on it has to check GetSelected or
    // the count afterwards.
    node->SetSelected(true);
  }
  TPoint CenterOf(TdiTreeListNode* node) {
    const TRect rect = grid->GetRectNode(node);
    // 40 pixels from the left lies within the first column, which is 100 wide. The input functions
    // are given screen coordinates, hence the conversion.
    return grid->ClientToScreen({40, (rect.Top + rect.Bottom) / 2});
  }

  TdiVOVora* grid = nullptr;
  std::map<TBookmarkStr, int> keyOf;
};

// anchor and current are record numbers, backward and count the arguments of SelectRecords. first
// to last is the range that must be selected, on the record that must be current afterwards.
struct RangeCase {
  int anchor, current;
  bool backward;
  int count;
  int first, last, on;
};

TEST_F(SelectionTest, SelectRecordsInGridModeRunsFromTheAnchor) {
  // The current record moves by count, and the range then spans from the anchor to it. With anchor
  // 5 and current 6, three steps back end on 3, so the selection is 3 to 5 and lies wholly on the
  // other side of the anchor. A count of 0 means as far as the data set goes.
  const RangeCase cases[] = {
      {10, 8, true, 1, 7, 10, 7},    // the anchor below: the range grows past the current record
      {5, 8, true, 1, 5, 7, 7},      // back towards the anchor: the range shrinks
      {5, 6, true, 3, 3, 5, 3},      // past the anchor with moves to spare
      {10, 8, false, 1, 9, 10, 9},   // forward towards the anchor
      {5, 8, false, 2, 5, 10, 10},   // forward away from the anchor
      {20, 25, true, 0, 1, 20, 1},   // to the first record
      {20, 15, false, 0, 20, 50, 50},  // to the last record
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE("anchor " + std::to_string(c.anchor) + " current " + std::to_string(c.current));
    grid->ClearSelection();
    // In grid mode the focus follows the data set, so going to the anchor's record first makes its
    // row the focused one, which is then taken as the anchor.
    data->SetRecNo(c.anchor);
    grid->SetSelectionAnchor(grid->GetFocused());
    data->SetRecNo(c.current);
    app->ProcessMessages();
    grid->SelectRecords(c.backward, c.count);
    app->ProcessMessages();
    EXPECT_EQ(SelectedKeys(), Keys(c.first, c.last));
    EXPECT_EQ(Current(), c.on);
    EXPECT_EQ(grid->GetNodeText(grid->GetFocused(), 1), std::to_string(c.on)) << "the grid focuses the new record";
    EXPECT_TRUE(grid->ShiftSelecting());
    // Ends the shift selection, so that the next case starts with no anchor of this one.
    grid->SetSelectionAnchor(nullptr);
  }
}

TEST_F(SelectionTest, GridModeSelectionShowsAgainAfterScrollingBack) {
  data->SetRecNo(3);
  grid->SetSelectionAnchor(grid->GetFocused());
  grid->SelectRecords(false, 2);
  ASSERT_EQ(SelectedKeys(), Keys(3, 5));
  // Record 45 is more than a page away from 3 to 5, so none of the rows now on view may be
  // selected. A row object that kept its old state while showing another record would fail here.
  data->SetRecNo(45);
  app->ProcessMessages();
  for (int i = 0; i < grid->GetCount(); ++i) EXPECT_FALSE(grid->GetNode(i)->GetSelected()) << "row " << i;
  data->First();
  app->ProcessMessages();
  std::vector<int> shown;
  // Reads the keys from the text of the rows on view, which checks what is displayed and not only
  // the list of bookmarks.
  for (int i = 0; i < grid->GetCount(); ++i) {
    if (grid->GetNode(i)->GetSelected()) shown.push_back(std::stoi(grid->GetNodeText(grid->GetNode(i), 1)));
  }
  EXPECT_EQ(shown, Keys(3, 5));
  ExpectMatchesGolden(grid->Handle(), "selection_after_scrolling_back");
}

TEST_F(SelectionTest, GroupRowsAndDataRowsMixOnlyWithExtMultiSelect) {
  LoadAll(true);
  for (const bool ext : {false, true}) {
    SCOPED_TRACE(ext ? "ext" : "plain");
    SetOption(TdiVOVoraOption::egoExtMultiSelect, ext);
    grid->ClearSelection();
    // The second group, B. Record 10 has the letter A, so the data row tried beside it is not one
    // of its own.
    TdiTreeListNode* group = grid->GetNode(1);
    Select(RowOf(10));
    Select(group);
    EXPECT_EQ(group->GetSelected(), ext) << "a group row beside a data row";
    grid->ClearSelection();
    Select(group);
    // A group row on its own can be selected with and without the option; only the mixture depends
    // on it.
    ASSERT_TRUE(group->GetSelected());
    Select(RowOf(10));
    EXPECT_EQ(RowOf(10)->GetSelected(), ext) << "a data row beside a group row";
  }
}

TEST_F(SelectionTest, SelectAllTakesEveryRecordAndLeavesTheDataSetWhereItWas) {
  data->SetRecNo(7);
  app->ProcessMessages();
  grid->SelectAll();
  // Fifty bookmarks are listed while only twenty rows exist, so the selection cannot come from the
  // rows alone.
  EXPECT_EQ(SelectedKeys(), Keys(1, kRecords)) << "grid mode: every record, not only the page";
  EXPECT_EQ(Current(), 7);

  LoadAll(true);
  for (const bool ext : {false, true}) {
    SCOPED_TRACE(ext ? "ext" : "plain");
    SetOption(TdiVOVoraOption::egoExtMultiSelect, ext);
    grid->FullCollapse();
    Focus(grid->GetNode(1));
    const int before = Current();
    grid->SelectAll();
    // Node 4 is the last of the five groups, and all were collapsed just before.
    EXPECT_TRUE(grid->GetNode(4)->Expanded()) << "every group expanded";
    EXPECT_EQ(grid->GetNode(0)->GetSelected(), ext) << "the first group row";
    int groups = 0, rows = 0;
    for (int i = 0; i < grid->GetSelectedCount(); ++i) {
      // Only group rows have children here, so this tells the two kinds of entry apart.
      const bool group = grid->GetSelectedItem(i)->HasChildren();
      groups += group;
      rows += !group;
      EXPECT_EQ(grid->GetSelectedItem(i)->GetSelected(), true);
    }
    EXPECT_EQ(rows, kRecords);
    // With the option the five group rows are listed beside the 50 records, without it the records
    // alone.
    EXPECT_EQ(groups, ext ? 5 : 0);
    EXPECT_EQ(Current(), before);
    EXPECT_FALSE(data->ControlsDisabled());
  }
}

TEST_F(SelectionTest, CtrlAndShiftClicksInLoadAllMode) {
  LoadAll(false);
  TdiTreeListNode* second = grid->GetAbsoluteNode(1);
  TdiTreeListNode* fifth = grid->GetAbsoluteNode(4);
  InputClick(MouseButton::Left, CenterOf(second));
  app->ProcessMessages();
  // Lets the double-click time run out, so that the next click counts as a new single click.
  Advance(GetDoubleClickTime() + 1);
  InputKeyDown(VK_CONTROL);
  InputClick(MouseButton::Left, CenterOf(fifth));
  InputKeyUp(VK_CONTROL);
  app->ProcessMessages();
  // The node indexes count from 0: absolute nodes 1 and 4 carry the keys 2 and 5.
  EXPECT_EQ(SelectedKeys(), (std::vector<int>{2, 5}));
  EXPECT_EQ(grid->GetSelectedItem(1), fifth) << "each entry carries its row";

  Advance(GetDoubleClickTime() + 1);
  InputKeyDown(VK_SHIFT);
  InputClick(MouseButton::Left, CenterOf(grid->GetAbsoluteNode(7)));
  InputKeyUp(VK_SHIFT);
  app->ProcessMessages();
  // The Ctrl+click moved the anchor to record 5. The Shift+click on index 7, key 8, replaces the
  // selection with 5 to 8, so record 2 is no longer in it.
  EXPECT_EQ(SelectedKeys(), Keys(5, 8)) << "from the anchor, each row focused in turn";
  for (int i = 0; i < grid->GetSelectedCount(); ++i) {
    EXPECT_EQ(Row(grid->GetSelectedItem(i))->KeyValue.ToInteger(), 5 + i);
  }
  EXPECT_EQ(Current(), 8);
  EXPECT_EQ(grid->GetFocused(), grid->GetAbsoluteNode(7));
}

TEST_F(SelectionTest, DeletingASelectionWithAGroupRowDeletesOnlyTheRecords) {
  LoadAll(true);
  SetOption(TdiVOVoraOption::egoExtMultiSelect, true);
  grid->ClearSelection();
  // Group C, which does not contain record 10. Its ten records must all survive, since the group
  // entry deletes nothing.
  Select(grid->GetNode(2));
  Select(RowOf(10));
  ASSERT_EQ(grid->GetSelectedCount(), 2);
  grid->DeleteSelection();
  // 49 records are left: one deleted for the data row, none for the group row.
  EXPECT_EQ(data->RecordCount(), kRecords - 1);
  EXPECT_EQ(RowOf(10), nullptr);
  EXPECT_EQ(grid->GetSelectedCount(), 0);
}

// Three records selected, the second one's delete fails: with egoExtMultiSelect or without, in grid mode or
// load-all mode.
class SelectionDeleteTest : public SelectionTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SelectionDeleteTest, AFailedDeleteIsReportedAndStaysSelectedWithExtMultiSelect) {
  const auto [ext, loadAll] = GetParam();
  if (loadAll) LoadAll(false);
  SetOption(TdiVOVoraOption::egoExtMultiSelect, ext);
  grid->ClearSelection();
  data->BeforeDelete = [this](TDataSet&) {
    // Counted before the throw, so the failed attempt on record 20 is part of the number checked
    // below.
    ++data->deletes;
    if (Current() == 20) throw EDatabaseError("record 20 is locked");
  };
  for (int key : {10, 20, 30}) {
    if (loadAll) {
      Select(RowOf(key));
    } else {
      data->SetRecNo(key);
      app->ProcessMessages();
      grid->GetFocused()->SetSelected(true);
    }
  }
  // A record outside the selection, so that returning to it after the deletes can be told from
  // staying on a deleted neighbour.
  data->SetRecNo(5);
  app->ProcessMessages();
  ASSERT_EQ(SelectedKeys(), (std::vector<int>{10, 20, 30}));
  try {
    grid->DeleteSelection();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              ext ? "Grid: 1 of 3 selected records could not be deleted: record 20 is locked" : "record 20 is locked");
  }
  // Without the option the work goes from the end of the list and stops at the first error: 30 is
  // deleted, 20 fails, and 10 is never tried. With it all three are tried, and 10 and 30 go.
  EXPECT_EQ(data->deletes, ext ? 3 : 2) << "every entry tried, or from the last one until the failure";
  EXPECT_EQ(data->RecordCount(), ext ? kRecords - 2 : kRecords - 1);
  // With the option the failed record stays selected, so it can be tried again. Without it the
  // list is empty even though 10 and 20 still exist.
  EXPECT_EQ(SelectedKeys(), ext ? std::vector<int>{20} : std::vector<int>{});
  EXPECT_EQ(Current(), 5) << "back on the saved record";
  EXPECT_FALSE(data->ControlsDisabled());
  if (loadAll) {
    EXPECT_EQ(RowOf(20)->GetSelected(), ext);
    EXPECT_EQ(RowOf(30), nullptr);
  }
}

// Runs all four combinations; the first value is ext, the second loadAll, in the order the test
// unpacks them.
INSTANTIATE_TEST_SUITE_P(ModesAndOptions, SelectionDeleteTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST_F(SelectionTest, DeletingTheSavedRecordLeavesTheDataSetWhereTheLastDeleteDid) {
  for (int key : {10, 11}) {
    data->SetRecNo(key);
    app->ProcessMessages();
    grid->GetFocused()->SetSelected(true);
  }
  grid->DeleteSelection();
  EXPECT_EQ(data->RecordCount(), kRecords - 2);
  // The data set stood on 11, which is deleted itself, so there is no saved record to go back to.
  // With 10 and 11 gone, the record after them is 12.
  EXPECT_EQ(Current(), 12);
  EXPECT_FALSE(data->ControlsDisabled());
}

TEST_F(SelectionTest, TheDeleteConfirmation) {
  struct Case {
    int selected;
    bool confirm;
    int answer;
    const char* text;  // null: nothing asked
    bool result;
  };
  // The last case scripts a cancel that must not be used: with confirmation off the result is
  // true, and a box shown by mistake would turn it into false.
  const Case cases[] = {
      {1, true, IDOK, "Delete record?", true},
      {2, true, IDOK, "Delete all selected records?", true},
      {2, true, IDCANCEL, "Delete all selected records?", false},
      {2, false, IDCANCEL, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selected) + (c.confirm ? " confirm" : ""));
    grid->ClearSelection();
    // The cleared selection is built anew for each case, because the number of selected records
    // decides between the two wordings.
    for (int key = 1; key <= c.selected; ++key) {
      data->SetRecNo(key);
      app->ProcessMessages();
      grid->GetFocused()->SetSelected(true);
    }
    SetOption(TdiVOVoraOption::egoConfirmDelete, c.confirm);
    // Only the boxes of this case are counted, and the answer is laid ready before ConfirmDelete
    // can ask.
    messageBoxes->boxes.clear();
    messageBoxes->answers = {c.answer};
    EXPECT_EQ(grid->ConfirmDelete(), c.result);
    if (c.text == nullptr) {
      EXPECT_TRUE(messageBoxes->boxes.empty());
      continue;
    }
    ASSERT_EQ(messageBoxes->boxes.size(), 1U);
    EXPECT_EQ(messageBoxes->boxes[0].text, c.text);
    EXPECT_EQ(messageBoxes->boxes[0].caption, "Confirm");
    EXPECT_EQ(messageBoxes->boxes[0].flags, 33U);
    EXPECT_FALSE(messageBoxes->boxes[0].ownerEnabled) << "the grid's window owns the box";
  }
}

TEST_F(SelectionTest, RefreshBookmarksDropsRecordsDeletedElsewhere) {
  grid->SelectAll();
  EXPECT_FALSE(grid->RefreshBookmarks()) << "none went";
  // Deleted outside the grid, with the grid not told.
  data->DisableControls();
  data->SetRecNo(3);
  data->Delete();
  data->EnableControls();
  EXPECT_TRUE(grid->RefreshBookmarks());
  std::vector<int> expected = Keys(1, kRecords);
  // Key 3 sits at index 2, since the keys start at 1.
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(SelectedKeys(), expected);
  data->Edit();
  data->FieldByName("NAME").SetAsString("Y");
  // False although the call did work: the result tells whether a bookmark was dropped, not whether
  // a pending edit was posted.
  EXPECT_FALSE(grid->RefreshBookmarks());
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse) << "the pending edit was posted";
  EXPECT_EQ(data->FieldByName("NAME").AsString(), "Y");
}

TEST_F(SelectionTest, SelectionAndAllRecordsAsText) {
  while (data->RecordCount() < 500) data->AddRow("Z", data->RecordCount() + 1);
  data->First();
  app->ProcessMessages();
  TStringList all;
  grid->SaveAllToStrings(all);
  ASSERT_EQ(all.Count(), 501) << "the header and every record, not only the page";
  // Each field is followed by a tab, the last one too, so two columns give two tabs.
  EXPECT_EQ(all.Get(0), "NAME\tCOUNT\t");
  EXPECT_EQ(all.Get(500), "Z\t500\t");

  // Selected out of order on purpose: the text below lists 4, 12, 30.
  for (int key : {30, 4, 12}) {
    data->SetRecNo(key);
    app->ProcessMessages();
    grid->GetFocused()->SetSelected(true);
  }
  TStringList selected;
  grid->SaveSelectedToStrings(selected);
  EXPECT_EQ(selected.Text(), "NAME\tCOUNT\t\r\nE\t4\t\r\nC\t12\t\r\nA\t30\t\r\n") << "in bookmark order";
  // The data set is still on the record selected last, so writing the text has not left it
  // somewhere else.
  EXPECT_EQ(Current(), 12);
  InputKeyDown(VK_CONTROL);
  InputKey('C');
  InputKeyUp(VK_CONTROL);
  app->ProcessMessages();
  // Ctrl+C has to give the same text as SaveSelectedToStrings, header included.
  EXPECT_EQ(Clipboard().AsText(), selected.Text());
}

// The bookmark search: hits, places between entries and past the end, and the cache that every change drops.
TEST_F(SelectionTest, FindBkmPlacesAndCaches) {
  std::map<int, TBookmarkStr> bookmarks;
  // The bookmarks of 1 to 9 are collected before anything is selected, so that records outside the
  // selection can be searched for as well.
  for (int key = 1; key <= 9; ++key) {
    data->SetRecNo(key);
    bookmarks[key] = data->Bookmark();
  }
  for (int key : {2, 4, 6}) {
    data->SetRecNo(key);
    app->ProcessMessages();
    grid->GetFocused()->SetSelected(true);
  }
  struct Case {
    int key;
    bool found;
    int index;
  };
  // The list holds 2, 4, 6. For a hit the index is the entry's place, otherwise the place where it
  // would be inserted: 5 goes to index 2 between 4 and 6, 9 to index 3 past the end, and 1 to
  // index 0.
  for (const Case c : {Case{4, true, 1}, Case{1, false, 0}, Case{5, false, 2}, Case{9, false, 3}, Case{6, true, 2}}) {
    // Starts at a value no answer has, so a search that fails to set the index is noticed.
    int index = -1;
    EXPECT_EQ(grid->FindBkm(bookmarks[c.key], index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  // The last answer comes back without a comparison; a change of the list drops it.
  int index = -1;
  ASSERT_TRUE(grid->FindBkm(bookmarks[4], index));
  const int compares = data->compares;
  EXPECT_TRUE(grid->FindBkm(bookmarks[4], index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(data->compares, compares);
  grid->ClearSelection();
  EXPECT_FALSE(grid->FindBkm(bookmarks[4], index));
  // In the empty list the only place to insert is 0. The old answer would have been found at 1.
  EXPECT_EQ(index, 0) << "not the cached 1";
}

// The selection across rebuilds, flat and grouped: kept for the records that stay, dropped for those that go, never
// pointing at a freed row.
class SelectionRebuildTest : public SelectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SelectionRebuildTest, TheSelectionSurvivesARebuildByBookmark) {
  LoadAll(GetParam());
  // All three have the letter D, so in the grouped run they start in one group. Selecting each
  // adds to those before it.
  for (int key : {3, 8, 13}) Select(RowOf(key));
  // A posted change moves record 8 into another group (grouped) or rebuilds every row (flat).
  data->SetRecNo(8);
  data->Edit();
  // No other record has the name Q, so in the grouped run record 8 gets a new group of its own.
  data->FieldByName("NAME").SetAsString("Q");
  data->Post();
  data->SetRecNo(13);
  data->Delete();
  app->ProcessMessages();
  EXPECT_EQ(SelectedKeys(), (std::vector<int>{3, 8}));
  for (int i = 0; i < grid->GetSelectedCount(); ++i) {
    TdiTreeListNode* row = grid->GetSelectedItem(i);
    // Looks up the row again by its key, so an entry still holding a row from before the rebuild
    // would differ.
    EXPECT_EQ(row, RowOf(Row(row)->KeyValue.ToInteger())) << "each entry on its record's live row";
  }
  EXPECT_TRUE(RowOf(8)->GetSelected());
  // Another source, a data set leaving the source and a full reload leave nothing behind.
  grid->SetDataSource(nullptr);
  EXPECT_EQ(grid->GetSelectedCount(), 0);
  grid->SetDataSource(source.get());
  grid->FullExpand();
  Select(RowOf(3));
  ASSERT_EQ(grid->GetSelectedCount(), 1);
  source->SetDataSet(nullptr);
  EXPECT_EQ(grid->GetSelectedCount(), 0);
  // Asking an empty selection for an entry gives null.
  EXPECT_EQ(grid->GetSelectedItem(0), nullptr);
  source->SetDataSet(data.get());
  grid->FullExpand();
  Select(RowOf(5));
  ASSERT_EQ(grid->GetSelectedCount(), 1);
  // Unlike the rebuild after a posted change, which kept the selection, an explicit full reload
  // clears it.
  grid->ReLoadGroupList();
  EXPECT_EQ(grid->GetSelectedCount(), 0);
}

// The parameter goes straight to LoadAll: false for flat rows, true for rows grouped by name.
INSTANTIATE_TEST_SUITE_P(FlatAndGrouped, SelectionRebuildTest, ::testing::Bool());

} // namespace
} // namespace qv::testing
