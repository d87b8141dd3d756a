// The data grid's panels and input: the group panel, footer and indicator geometry, the indicator strip in the
// frame, the group panel's slide, the right button, the option mapping, preview limits, typed characters, the
// scroll bars by columns and by records, and leaving the grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/forms/clipboard.h"
#include "platform/forms/control_support.h"
#include "platform/forms/stdctrls.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/rtl/clock.h"
#include "platform/winsys/input.h"
#include "platform/winsys/scroll_bar.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

using enum TdiVOVoraOption;

// A grid whose selected rows a test names, and which counts the requests to show its editor.
class PanelGrid : public TdiVOVora {
public:
  using TdiVOVora::TdiVOVora;
  // The answer comes from the set a test fills, so a row can count as selected without a click and
  // without egoMultiSelect being on.
  bool IsNodeSelected(TdiTreeListNode* node) override { return selected.count(node) != 0; }
  int GetSelectedCount() override { return static_cast<int>(selected.size()); }
  // The request is counted before the base class decides on it, so a request that brings up no
  // editor is counted too.
  void ShowEditor() override {
    ++editorRequests;
    TdiVOVora::ShowEditor();
  }
  // Records the characters that reach this handler, which tells a key passed on as a press from
  // one that opened the editor.
  void KeyPress(char& key) override {
    keys += key;
    TdiVOVora::KeyPress(key);
  }
  // Plain node pointers, not owned; they must not be kept over a change that rebuilds the rows.
  std::set<TdiTreeListNode*> selected;
  int editorRequests = 0;
  std::string keys;
};

// A clock whose tick count moves 50 ms at each reading.
class SteppingClock final : public Clock {
public:
  TDateTime Now() const override { return base_.Now(); }
  // The first reading gives 1000, the second 1050, the tenth 1450, so the time a caller believes
  // has passed depends on how often it asks and not on real time.
  std::uint32_t TickCount() const override {
    ++readings;
    return 1000 + 50 * (readings - 1);
  }
  std::int64_t MonotonicMs() const override { return base_.MonotonicMs(); }
  void Sleep(std::uint32_t ms) override { base_.Sleep(ms); }
  // The waits and sleeps go to the virtual clock and leave the stepping tick count as it is.
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override {
    return base_.WaitFor(cv, lock, ms, ready);
  }
  // Mutable because TickCount is const and still has to count its calls.
  mutable std::uint32_t readings = 0;

private:
  VirtualClock base_;
};

// Counts the tick readings of a clock that stands still.
class CountingClock final : public Clock {
public:
  TDateTime Now() const override { return base_.Now(); }
  std::uint32_t TickCount() const override {
    ++readings;
    return base_.TickCount();
  }
  std::int64_t MonotonicMs() const override { return base_.MonotonicMs(); }
  void Sleep(std::uint32_t ms) override { base_.Sleep(ms); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override {
    return base_.WaitFor(cv, lock, ms, ready);
  }
  mutable std::uint32_t readings = 0;

private:
  VirtualClock base_;
};

// A keyed data set of 500 records under a three-column grid, with a second control to take the
// focus away. The tests rely on COUNT being equal to the record number and on the column widths
// adding up to 260.
class PanelsTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    // KIND runs through 2, 3, 1, so grouping by it gives three groups; record 1 has KIND 2.
    for (int i = 1; i <= 500; ++i) data->AddRow("name " + std::to_string(i), i, 1 + i % 3);
    data->First();
    grid = Make<PanelGrid>(*form, form, "Grid", {0, 0, 300, 240});
    for (const char* field : {"NAME", "COUNT", "KIND"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      // The std::string makes this a comparison of characters; two const char pointers would be
      // compared by address. The columns then span 0..120, 120..190 and 190..260.
      column->SetWidth(field == std::string("NAME") ? 120 : 70);
    }
    grid->SetKeyField("COUNT");
    grid->SetDataSource(source.get());
    // Placed below the grid's bottom edge at 240, so it covers no part of the grid.
    other = Make<TEdit>(*form, form, "Other", {0, 250, 100, 20});
    ShowForm();
  }
  // Switches one option and then lets the pending messages run, so that sizes and rows can be read
  // straight after the call.
  void SetOption(TdiVOVoraOption option, bool on) {
    SetGridOption(*grid, option, on);
    app->ProcessMessages();
  }
  // The indicator strip belongs to the frame, so showing it makes this width smaller.
  int ClientWidth() {
    TRect client;
    GetClientRect(grid->Handle(), client);
    return client.Width();
  }

  PanelGrid* grid = nullptr;
  TEdit* other = nullptr;
};

TEST_F(PanelsTest, PanelAndIndicatorSizes) {
  // The panel heights below are fixed numbers, so the test stops here if the header has another
  // height.
  ASSERT_EQ(grid->HeaderHeight(), 19);
  // The calculation takes the number of group columns as its argument and answers even while the
  // panel is hidden; GetGroupPanelHeight gives 0 then.
  EXPECT_EQ(grid->CalcGroupPanelHeight(2), 44);
  EXPECT_EQ(grid->CalcGroupPanelHeight(0), 26);
  EXPECT_EQ(grid->GetGroupPanelHeight(), 0) << "hidden";
  grid->SetShowGroupPanel(true);
  EXPECT_EQ(grid->GetGroupPanelHeight(), 26);
  // Two grouped columns bring the visible panel to the height calculated for 2 above.
  grid->ColumnByFieldName("KIND")->SetGroupIndex(0);
  grid->ColumnByFieldName("NAME")->SetGroupIndex(1);
  EXPECT_EQ(grid->GetGroupPanelHeight(), 44);

  // The footer's height depends on the font, so the text is measured here; the standard look adds
  // 10 pixels to it and the flat look 9.
  const int text = TextMeasure(grid->Font()).Extent("Wg").cy;
  EXPECT_EQ(grid->GetFooterPanelHeight(), 0) << "hidden";
  grid->SetFooterPanelVisible(true);
  EXPECT_EQ(grid->GetFooterPanelHeight(), text + 10);
  EXPECT_EQ(grid->GetIndicatorWidth(), 11);
  grid->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  EXPECT_EQ(grid->GetFooterPanelHeight(), text + 9);
  EXPECT_EQ(grid->GetIndicatorWidth(), 10);
  grid->SetLookAndFeel(TdiLookAndFeel::lfStandard);

  // Measured after the standard look is back, since the strip takes 11 pixels there and 10 in the
  // flat look.
  const int width = ClientWidth();
  SetOption(egoIndicator, true);
  EXPECT_EQ(ClientWidth(), width - 11);
  SetOption(egoIndicator, false);
  EXPECT_EQ(ClientWidth(), width);
}

TEST_F(PanelsTest, IndicatorKinds) {
  TdiTreeListNode* focused = grid->GetFocused();
  TdiTreeListNode* below = grid->GetNextVisible(focused);
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(grid->GetIndicatorKind(below), 0) << "neither focused nor selected";
  EXPECT_EQ(grid->GetIndicatorKind(focused), 1);
  // The focused row's mark follows the data set's state: 1 while browsing, 2 while editing, 3
  // while inserting.
  data->Edit();
  EXPECT_EQ(grid->GetIndicatorKind(grid->GetFocused()), 2);
  data->Cancel();
  data->Insert();
  EXPECT_EQ(grid->GetIndicatorKind(grid->GetFocused()), 3);
  data->Cancel();
  // Inserting and cancelling can change the rows, so both nodes are fetched again before they go
  // into the selection.
  focused = grid->GetFocused();
  below = grid->GetNextVisible(focused);
  grid->selected = {focused, below};
  // A selected row without the focus gets 4 even with egoMultiSelect off; the focused one needs
  // that option to turn from 1 to 5.
  EXPECT_EQ(grid->GetIndicatorKind(below), 4);
  EXPECT_EQ(grid->GetIndicatorKind(focused), 1) << "without egoMultiSelect: the plain arrow";
  SetOption(egoMultiSelect, true);
  EXPECT_EQ(grid->GetIndicatorKind(focused), 5);
}

TEST_F(PanelsTest, TheIndicatorStripIsDrawnInTheFrameAndAClickThereFocusesTheRow) {
  SetOption(egoIndicator, true);
  grid->SetShowGroupPanel(true);
  grid->SetFooterPanelVisible(true);
  TdiTreeListNode* third = grid->GetAbsoluteNode(2);
  // The third row is selected while the focus is on the first, so the pictures hold two different
  // marks.
  grid->selected = {third};
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "indicator_standard");
  grid->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "indicator_flat");
  grid->selected.clear();

  // The strip lies left of the client area; the rows start below the group panel and the header.
  const TPoint row4 = grid->ClientToScreen({0, grid->HeaderHeight() + 3 * grid->GetNodeHeight(nullptr) + 5});
  // Five pixels left of the client area's edge falls inside the flat look's strip of 10 pixels.
  InputClick(MouseButton::Left, {row4.X - 5, row4.Y});
  app->ProcessMessages();
  EXPECT_EQ(grid->GetFocused(), grid->GetAbsoluteNode(3));
  EXPECT_EQ(data->RecNo(), 4);

  SetOption(egoIndicator, false);
  // Worked out again after the strip has gone, because the client area's left edge moves with it.
  const TPoint row6 = grid->ClientToScreen({0, grid->HeaderHeight() + 5 * grid->GetNodeHeight(nullptr) + 5});
  InputClick(MouseButton::Left, {row6.X - 5, row6.Y});
  app->ProcessMessages();
  EXPECT_EQ(grid->GetFocused(), grid->GetAbsoluteNode(3)) << "no strip: the click is outside the grid";
}

TEST_F(PanelsTest, TheGroupPanelSlidesInUntilItsHeightOrTheTimeLimit) {
  {
    CountingClock clock;
    // Puts the counting clock in place for this block; declared after the clock, it is destroyed
    // before it.
    ScopedClock scoped(clock);
    grid->SetShowGroupPanel(true);
    // More readings than the ten of the slide that runs out of time below, so here it was not the
    // time limit that ended it.
    EXPECT_GT(clock.readings, 10U) << "a clock that stands still: the slide ends by distance";
  }
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "group_panel_shown");
  // The panel has to be hidden again, or the next call would have nothing to slide in.
  grid->SetShowGroupPanel(false);
  app->ProcessMessages();
  {
    SteppingClock clock;
    ScopedClock scoped(clock);
    grid->SetShowGroupPanel(true);
    // The readings run 1000, 1050 and so on. The ninth, 1400, is exactly 400 ms after the start
    // and lets the slide go on; the tenth, 1450, ends it.
    EXPECT_EQ(clock.readings, 10U) << "the start, then each step until more than 400 ms have passed";
  }
  app->ProcessMessages();
  // The same picture as after the full slide: running out of time must still leave the panel
  // completely open.
  ExpectMatchesGolden(grid->Handle(), "group_panel_shown");
  grid->SetShowGroupPanel(false);
  SetOption(egoIndicator, true);
  {
    CountingClock clock;
    ScopedClock scoped(clock);
    grid->SetShowGroupPanel(true);
    EXPECT_EQ(clock.readings, 0U) << "with the indicator: no slide";
  }
  EXPECT_EQ(grid->GetGroupPanelHeight(), 26);
}

TEST_F(PanelsTest, TheRightButtonPopsUpTheMenuOnce) {
  RecordingPopupMenu menu(form);
  // The menu hangs on the form and not on the grid, so the click has to find its way up to the
  // parent, which is then recorded as the menu's component.
  form->SetPopupMenu(&menu);
  for (const bool panel : {true, false}) {
    SCOPED_TRACE(panel ? "with a group panel" : "without one");
    grid->SetShowGroupPanel(panel);
    app->ProcessMessages();
    // Emptied for each pass, so that the count of one below belongs to this click alone.
    menu.popups.clear();
    menu.components.clear();
    const TPoint at = grid->ClientToScreen({50, 60});
    InputClick(MouseButton::Right, at);
    app->ProcessMessages();
    ASSERT_EQ(menu.popups.size(), 1U);
    EXPECT_EQ(menu.popups[0], at);
    EXPECT_EQ(menu.components[0], form);
  }
}

TEST_F(PanelsTest, GridOptionsMapOntoTheCoreOptions) {
  using enum TdiTreeListOption;
  struct Case {
    TdiVOVoraOptions grid;
    TdiTreeListOptions core;
  };
  // Row select wins over editing: the pair of both gives aoRowSelect alone. The last case lists
  // options that have no counterpart in the core and so give an empty set.
  const Case cases[] = {
      {{egoColumnSizing, egoColumnMoving, egoTabs, egoTabThrough},
       {aoColumnSizing, aoColumnMoving, aoTabs, aoTabThrough}},
      {{egoEditing, egoImmediateEditor, egoPreview, egoDrawEndEllipsis},
       {aoEditing, aoImmediateEditor, aoPreview, aoDrawEndEllipsis}},
      {{egoRowSelect, egoEditing}, {aoRowSelect}},
      {{egoMultiSelect, egoExtMultiSelect, egoExtCustomizing, egoHideFocusRect},
       {aoMultiSelect, aoExtMultiSelect, aoExtCustomizing, aoHideFocusRect}},
      {{egoAutoWidth}, {aoAutoWidth}},
      {{egoCaseInsensitive, egoCanDelete, egoIndicator, egoSmartRefresh, egoLoadAllRecords}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OptionBits(c.grid));
    grid->SetOptions(c.grid);
    EXPECT_EQ(OptionBits(grid->Options()), OptionBits(c.core));
    // The grid's own set comes back as it was given, including what the core options leave out,
    // such as egoEditing under row select.
    EXPECT_EQ(grid->GetOptions(), c.grid);
  }
}

TEST_F(PanelsTest, LoadAllRecordsSwitchesTheModeAndRebuildsTheRows) {
  ASSERT_TRUE(grid->IsGridMode());
  // In grid mode the rows are a buffer over part of the data set, which is why the count stays
  // below the 500 records.
  const int page = grid->GetCount();
  EXPECT_LT(page, 500);
  EXPECT_FALSE(grid->CanFullMultiSelect());
  SetOption(egoLoadAllRecords, true);
  EXPECT_FALSE(grid->IsGridMode());
  EXPECT_EQ(grid->GetCount(), 500);
  EXPECT_TRUE(grid->CanFullMultiSelect());
  SetOption(egoLoadAllRecords, false);
  EXPECT_TRUE(grid->IsGridMode());
  EXPECT_EQ(grid->GetCount(), page);
}

TEST_F(PanelsTest, PreviewSettings) {
  // The line count is held within 0 to 5: 9 becomes 5, -1 becomes 0, and 3 stays.
  for (const auto& [given, stored] : {std::pair{9, 5}, std::pair{-1, 0}, std::pair{3, 3}}) {
    grid->SetPreviewLines(given);
    EXPECT_EQ(grid->PreviewLines(), stored) << given;
  }
  SetOption(egoLoadAllRecords, true);
  const int reads = data->reads;
  grid->SetPreviewFieldName("NAME");
  EXPECT_GT(data->reads, reads) << "reloaded";
  // Nodes count from 0, so node 4 is the fifth record.
  EXPECT_EQ(grid->GetPreviewText(grid->GetNode(4)), "name 5");
}

// A character typed on a record row brings the focused column's editor up with it; where no editor may come up
// (row select, a group row) the character goes to the framework's key press.
TEST_F(PanelsTest, TypedCharactersAskForTheEditorOnARecordRow) {
  grid->SetFocus();
  app->ProcessMessages();
  SendMessage(grid->Handle(), WM_CHAR, 'q', 0);
  app->ProcessMessages();
  EXPECT_EQ(grid->editorRequests, 1);
  EXPECT_EQ(grid->State(), TdiTreeListState::tsEditing);
  // Takes the grid out of the editing state, so that the next state check speaks for the next
  // character and not for this one.
  grid->CancelEditor();
  SendMessage(grid->Handle(), WM_CHAR, 13, 0);
  app->ProcessMessages();
  EXPECT_EQ(grid->editorRequests, 2) << "Enter";
  EXPECT_EQ(grid->State(), TdiTreeListState::tsEditing);
  grid->CancelEditor();
  SendMessage(grid->Handle(), WM_CHAR, 1, 0);
  EXPECT_EQ(grid->editorRequests, 2) << "another control character";
  EXPECT_NE(grid->State(), TdiTreeListState::tsEditing);

  SetOption(egoRowSelect, true);
  // Drops what the earlier characters left, so the comparison below sees the one typed under row
  // select.
  grid->keys.clear();
  SendMessage(grid->Handle(), WM_CHAR, 'r', 0);
  EXPECT_EQ(grid->editorRequests, 2) << "row select";
  EXPECT_EQ(grid->keys, "r");
  SetOption(egoRowSelect, false);

  SetOption(egoLoadAllRecords, true);
  grid->ColumnByFieldName("KIND")->SetGroupIndex(0);
  grid->SetFocusedNode(grid->GetNode(0), 0, true);
  // Makes sure the focus is on a group row; on a record row the check after it would mean nothing.
  ASSERT_TRUE(grid->GetFocused()->HasChildren());
  SendMessage(grid->Handle(), WM_CHAR, 's', 0);
  EXPECT_EQ(grid->editorRequests, 2) << "a group row";

  for (const bool groupRow : {true, false}) {
    SCOPED_TRACE(groupRow ? "on a group row" : "on a record row");
    // The first record under the first group.
    if (!groupRow) grid->SetFocusedNode(grid->GetNode(0)->GetItem(0), 0, true);
    // Cleared in each pass, otherwise the text copied from the group row would satisfy the check
    // for the record row.
    Clipboard().Clear();
    SendMessage(grid->Handle(), WM_CHAR, 3, 0);
    EXPECT_TRUE(Clipboard().HasFormat(CF_TEXT)) << "Ctrl+C copies";
  }
}

TEST_F(PanelsTest, TheHorizontalBarMovesByWholeColumns) {
  // Narrower than the 120 pixels of the first column, so there is something to scroll.
  grid->SetBounds(0, 0, 70, 240);
  app->ProcessMessages();
  grid->SetFocus();
  SendMessage(grid->Handle(), WM_HSCROLL, SB_LINERIGHT, 0);
  // One step passes the whole NAME column, 120 pixels; two steps pass COUNT as well, 120 + 70 =
  // 190.
  EXPECT_EQ(grid->LeftCoord(), 120);
  SendMessage(grid->Handle(), WM_HSCROLL, SB_LINELEFT, 0);
  EXPECT_EQ(grid->LeftCoord(), 0);
  SendMessage(grid->Handle(), WM_HSCROLL, SB_LINERIGHT, 0);
  SendMessage(grid->Handle(), WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(grid->LeftCoord(), 190);
  // Thumb positions (columns 0..120, 120..190, 190..260): the neighbour of the column there, backwards while half
  // the total width (130) is more than the client width and the position together.
  for (const auto& [position, left] : {std::pair{100, 120}, std::pair{150, 190}, std::pair{20, 0}, std::pair{0, 0}}) {
    // At 20 the sum is at most 20 + 70 = 90, below 130, so the move is backwards, and the first
    // column has none before it: 0. At 150 the position alone passes 130, so the move is forwards
    // from the second column to the third, at 190.
    SCROLLINFO info;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(grid->Handle(), SB_HORZ, info, false);
    // The message carries the same position that was just put into the bar, so the two agree.
    SendMessage(grid->Handle(), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position), 0);
    EXPECT_EQ(grid->LeftCoord(), left) << "thumb at " << position;
  }
}

TEST_F(PanelsTest, TheVerticalBarMovesTheDataSetInGridMode) {
  grid->SetFocus();
  const int rows = grid->GetVisibleRowCount();
  // Sends one scroll code and lets the messages it causes run before the record number is read.
  auto scroll = [&](int code, int thumb = 0) {
    SendMessage(grid->Handle(), WM_VSCROLL, MAKEWPARAM(code, thumb), 0);
    app->ProcessMessages();
  };
  // Goes from record 1 to the last visible row, so that the next line down has to move beyond the
  // buffer.
  data->MoveBy(rows - 1);
  ASSERT_EQ(data->RecNo(), rows);
  scroll(SB_LINEDOWN);
  EXPECT_EQ(data->RecNo(), rows + 1) << "from the last buffered row one record on";
  scroll(SB_PAGEDOWN);
  // A page is the number of visible rows: from rows + 1 on to 2 * rows + 1, and the page up
  // returns by the same amount.
  EXPECT_EQ(data->RecNo(), 2 * rows + 1);
  scroll(SB_PAGEUP);
  EXPECT_EQ(data->RecNo(), rows + 1);
  scroll(SB_BOTTOM);
  EXPECT_EQ(data->RecNo(), 500);
  scroll(SB_TOP);
  EXPECT_EQ(data->RecNo(), 1);
  for (const auto& [position, record] : {std::pair{1, 1}, std::pair{250, 250}, std::pair{900, 500}}) {
    SCROLLINFO info;
    // The range is widened to 1000 so that the bar can hold 900, a position past the last record,
    // which must end at record 500.
    info.fMask = SIF_POS | SIF_RANGE;
    info.nMin = 0;
    info.nMax = 1000;
    info.nPos = position;
    SetScrollInfo(grid->Handle(), SB_VERT, info, false);
    scroll(SB_THUMBPOSITION, position);
    EXPECT_EQ(data->RecNo(), record) << "thumb at " << position;
  }
}

// Runs over a data set that reports itself as not sequenced. The test reads the position from
// COUNT, which equals the record's place in the data.
class NotSequencedPanelsTest : public PanelsTest {
protected:
  bool Sequenced() const override { return false; }
};

TEST_F(NotSequencedPanelsTest, TheThumbsFivePlacesMoveTheDataSet) {
  grid->SetFocus();
  const int rows = grid->GetVisibleRowCount();
  // From record 1 this leads to COUNT 101, the starting point of the expected values below.
  data->MoveBy(100);
  const auto scroll = [&](int thumb) {
    SendMessage(grid->Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, thumb), 0);
    app->ProcessMessages();
    return data->FieldByName("COUNT").AsInteger();
  };
  // Place 3 goes one page on and place 1 one page back, so the pair returns to 101; 4 is the last
  // record and 0 the first.
  EXPECT_EQ(scroll(3), 101 + rows);
  EXPECT_EQ(scroll(1), 101);
  EXPECT_EQ(scroll(2), 101) << "no place of its own";
  EXPECT_EQ(scroll(4), 500);
  EXPECT_EQ(scroll(0), 1);
}

TEST_F(PanelsTest, LeavingTheGridDropsAnUntouchedNewRecord) {
  grid->SetFocus();
  app->ProcessMessages();
  // No field is set after the insert, so leaving the grid cancels the record and the count stays
  // 500.
  data->Insert();
  other->SetFocus();
  app->ProcessMessages();
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(data->RecordCount(), 500);

  grid->SetFocus();
  app->ProcessMessages();
  data->Insert();
  // One assigned field is enough to make the record modified, and the grid then neither cancels
  // nor posts it on leaving.
  data->FieldByName("COUNT").SetAsInteger(501);
  other->SetFocus();
  app->ProcessMessages();
  EXPECT_EQ(data->State(), TDataSetState::dsInsert) << "a modified record stays";
  data->Cancel();
  EXPECT_EQ(data->RecordCount(), 500);

  grid->SetFocus();
  app->ProcessMessages();
  // The first part relied on this option being on by default; with it off even an untouched record
  // is kept.
  SetOption(egoCancelOnExit, false);
  data->Insert();
  other->SetFocus();
  app->ProcessMessages();
  EXPECT_EQ(data->State(), TDataSetState::dsInsert) << "without egoCancelOnExit";
  data->Cancel();
}

} // namespace
} // namespace qv::testing
