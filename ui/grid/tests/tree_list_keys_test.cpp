// Keys typed through the synthetic input on a focused tree list of 30 rows in two levels: moves, ranges and the
// anchor, editing and gesture keys, the characters; the mouse selection rules; the dialog code and what gaining and
// losing the focus repaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/forms/framework_messages.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/testing/key_words.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// Turns two answers of the control into switches the tests can set, and records how each column
// drag ended.
class KeyedTreeList : public HookedTreeList {
public:
  using HookedTreeList::HookedTreeList;
  // With a yes, Shift moves range from an existing anchor; with a no, they anchor at the focused
  // row instead.
  bool CanFullMultiSelect() override { return fullMultiSelect; }
  // While `freeSelection` is set any row may join the selection.
  bool CanNodeSelected(TdiTreeListNode* node) override {
    // The switch is looked at first, so the inherited rules are not consulted at all while it is
    // set.
    return freeSelection || HookedTreeList::CanNodeSelected(node);
  }
  void EndDragColumn(bool accept) override {
    // Recorded before the inherited call, so the entry is there whatever that call does.
    dragEnds.push_back(accept);
    HookedTreeList::EndDragColumn(accept);
  }
  bool fullMultiSelect = true;
  bool freeSelection = false;
  std::vector<bool> dragEnds;
};

// Both ends are included: Range(2, 6) gives 2, 3, 4, 5, 6. A last row before the first gives an
// empty list.
std::vector<int> Range(int first, int last) {
  std::vector<int> rows;
  for (int r = first; r <= last; ++r) rows.push_back(r);
  return rows;
}

// Most tests follow one pattern: Start puts focus, column, anchor and selection in place, Type
// sends the keys, and State is compared with the text Describe builds from the expected values.
// Rows are plain numbers throughout, with -1 for none, and they fit the names only while the whole
// tree is expanded.
class TreeListKeysTest : public TreeListTest {
protected:
  // The rows: P0, P0a, P0b, P1, P1a, P1b, ... P9b; the row of Pn is 3n.
  static constexpr int kRows = 30;

  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 500, 400);
    list = Make<KeyedTreeList>(*form, form, "List", {0, 0, 300, 176});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    other = Make<HookedTreeList>(*form, form, "Other", {0, 300, 100, 350});
    {
      // One bracket around all the additions, so the list lays itself out once at the end and not
      // after every row.
      TCustomdiTreeList::UpdateGuard update(*list);
      for (int p = 0; p < kRows / 3; ++p) {
        const std::string name = "P" + std::to_string(p);
        TdiTreeListNode* parent = list->AddRow({name.c_str(), std::to_string(p).c_str()});
        list->AddRow({(name + "a").c_str()}, parent);
        list->AddRow({(name + "b").c_str()}, parent);
      }
      list->FullExpand();
    }
    form->Show();
    list->SetFocus();
    app->ProcessMessages();
    // The paging expectations are worked out for eight rows to a page and 30 rows in all. A
    // failure here keeps the test body from running with numbers that no longer fit.
    ASSERT_EQ(list->RowCount(), 8);
    ASSERT_EQ(list->GetAbsoluteCount(), kRows);
  }
  void TearDown() override {
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }

  // Row and RowOf are inverse to each other, and both map -1 to a null node, so the tables can
  // write "no anchor" or "no refused row" as a number.
  TdiTreeListNode* Row(int row) const { return row < 0 ? nullptr : list->GetAbsoluteNode(row); }
  int RowOf(const TdiTreeListNode* node) const { return node == nullptr ? -1 : list->GetAbsoluteIndex(node); }
  // A change of options resets the selection, so this has to be called before Start, not after it.
  void SetOption(TdiTreeListOption option, bool on) {
    TdiTreeListOptions options = list->Options();
    if (on) options.Include(option);
    else options.Exclude(option);
    list->SetOptions(options);
  }
  // The words are separated by spaces, with modifiers joined by a plus sign, as in "CTRL+DOWN
  // CTRL+SPACE". A word that cannot be parsed fails the test with the word in the message, and
  // then no key is sent.
  void Type(const char* words) {
    std::vector<KeyWord> keys;
    std::string bad;
    ASSERT_TRUE(ParseKeyWords(words, keys, bad)) << bad;
    for (const KeyWord& key : keys) TypeKey(key);
    app->ProcessMessages();
  }
  // Focus, column, anchor and selection as one line.
  std::string State() const {
    // The selected items are not taken to come in row order, since a range can grow upwards.
    // Sorting the row numbers makes the text independent of the order in which rows were selected.
    std::vector<int> rows;
    for (int i = 0; i < list->GetSelectedCount(); ++i) rows.push_back(RowOf(list->GetSelectedItem(i)));
    std::sort(rows.begin(), rows.end());
    std::string text = "focus " + std::to_string(list->GetFocusedNumber()) + " column " +
                       std::to_string(list->GetFocusedColumn()) + " anchor " +
                       std::to_string(RowOf(list->SelectionAnchor())) + " selected";
    for (int row : rows) text += " " + std::to_string(row);
    return text;
  }
  // Has to produce exactly the format of State. Focus 5, column 0, anchor 3 and rows 3 to 5 give
  // "focus 5 column 0 anchor 3 selected 3 4 5". The rows are not sorted here, so the caller lists
  // them in ascending order.
  static std::string Describe(int focus, int column, int anchor, const std::vector<int>& selected) {
    std::string text = "focus " + std::to_string(focus) + " column " + std::to_string(column) + " anchor " +
                       std::to_string(anchor) + " selected";
    for (int row : selected) text += " " + std::to_string(row);
    return text;
  }
  // Puts the control in a state (multi-select on): the rows are selected whatever the selection rules would answer.
  void Start(int focus, int column, int anchor, const std::vector<int>& selected) {
    // The order matters. The focus moves first because that can change the selection, which is
    // then cleared and rebuilt.
    list->SetFocusedNumber(focus);
    // A column of -1 leaves the focused column as it is, which suits row mode.
    if (column >= 0) list->SetFocusedColumn(column);
    list->ClearSelection();
    // Lifts the selection rules just for this loop. Otherwise a start such as rows 4 and 5 with a
    // refusing handler, or rows of different parents, might not come about.
    list->freeSelection = true;
    for (int row : selected) list->NodeSelected(Row(row), true);
    list->freeSelection = false;
    // Stops a case whose start could not be set up, so a wrong start is not mistaken for a wrong
    // reaction to the keys.
    ASSERT_EQ(list->GetSelectedCount(), static_cast<int>(selected.size()));
    list->SetSelectionAnchor(Row(anchor));
  }
  // The rows of the page whose middle lies in the control's update region.
  std::vector<int> RepaintedRows() {
    // Reads what is waiting to be painted, so the caller has to paint the control first and then
    // make the change it wants to observe.
    const TRegion region = GetUpdateRgn(list->Handle());
    std::vector<int> rows;
    for (int row = list->GetTopIndex(); row < list->GetTopIndex() + list->RowCount(); ++row) {
      const TRect r = list->GetRectNode(Row(row));
      // Probes one point per row, at half the control's width of 300 and half the row's height. A
      // row from 19 to 36 is probed at 27, so a neighbour whose edge alone is touched does not
      // count.
      if (region.Contains(150, (r.Top + r.Bottom) / 2)) rows.push_back(row);
    }
    return rows;
  }

  TForm* form = nullptr;
  KeyedTreeList* list = nullptr;
  HookedTreeList* other = nullptr;
};

// The cases name the fields they set and leave the rest at the defaults below. C++ requires the
// named fields to come in the order of their declaration, so a new field must be placed where the
// existing cases can still keep to it.
struct KeyCase {
  const char* name;
  const char* keys;
  // The start: focused row, column (cell mode), anchor row (-1 none), selected rows.
  int focus;
  std::vector<int> selected;
  int anchor = -1;
  // With -1 the start does not touch the column; cases in cell mode give one.
  int column = -1;
  // Options beside multi-select, extended multi-select, tab-through and row select.
  bool cellMode = false;
  bool tabs = false;
  // These defaults describe the most permissive control, so a case mentions them only to take
  // something away.
  bool tabThrough = true;
  bool extMultiSelect = true;
  bool fullMultiSelect = true;
  // OnCanNodeSelected refuses this row.
  int refused = -1;
  // Expected.
  int wantFocus = 0;
  std::vector<int> wantSelected;
  int wantAnchor = -1;
  // Row mode expects column 0, so just the cases that end in another column have to say so.
  int wantColumn = 0;
};

// All cases share one control, so the loop below first restores whatever an earlier case may have
// changed: expansion, options, handler, page and selection.
TEST_F(TreeListKeysTest, TheKeyTable) {
  // Shift ranges are rebuilt from the anchor at every step: from row 5, one down and three up give
  // 5-6, 5, 4-5 and 3-5. Page Down from row 2 goes to 7, the last row of the page, and then by 7
  // to 14, 21 and 28; the next step would be 35 and is clamped to 29. A row that may not join is
  // skipped, not a barrier: with row 7 refused, three steps from 5 end on 8 with 5, 6 and 8
  // selected.
  const KeyCase cases[] = {
      // Line moves.
      {.name = "Down on the last row keeps a multiple selection", .keys = "DOWN", .focus = 29,
       .selected = {27, 28, 29}, .wantFocus = 29, .wantSelected = {27, 28, 29}},
      {.name = "Down elsewhere reduces it to the new row", .keys = "DOWN", .focus = 5, .selected = {3, 4, 5},
       .anchor = 3, .wantFocus = 6, .wantSelected = {6}},
      {.name = "Up on the top row keeps a single selection", .keys = "UP", .focus = 0, .selected = {0},
       .wantFocus = 0, .wantSelected = {0}},
      {.name = "Up on the top row clears a multiple one, the focused row is reselected", .keys = "UP", .focus = 0,
       .selected = {0, 1, 2}, .wantFocus = 0, .wantSelected = {0}},
      {.name = "Shift+Down three times selects from the start row", .keys = "SHIFT+DOWN SHIFT+DOWN SHIFT+DOWN",
       .focus = 5, .selected = {5}, .wantFocus = 8, .wantSelected = {5, 6, 7, 8}, .wantAnchor = 5},
      {.name = "then Shift+Up gives up the last row", .keys = "SHIFT+DOWN SHIFT+DOWN SHIFT+DOWN SHIFT+UP",
       .focus = 5, .selected = {5}, .wantFocus = 7, .wantSelected = {5, 6, 7}, .wantAnchor = 5},
      {.name = "Shift+Up past the anchor extends upwards", .keys = "SHIFT+DOWN SHIFT+UP SHIFT+UP SHIFT+UP",
       .focus = 5, .selected = {5}, .wantFocus = 3, .wantSelected = {3, 4, 5}, .wantAnchor = 5},
      {.name = "a first Shift move ranges from an existing anchor", .keys = "SHIFT+DOWN", .focus = 5,
       .selected = {2}, .anchor = 2, .wantFocus = 6, .wantSelected = Range(2, 6), .wantAnchor = 2},
      {.name = "a first Shift move back towards the anchor leaves the row it left", .keys = "SHIFT+UP", .focus = 5,
       .selected = {2}, .anchor = 2, .wantFocus = 4, .wantSelected = Range(2, 4), .wantAnchor = 2},
      {.name = "without full multi-selection a Shift move anchors at the focused row", .keys = "SHIFT+DOWN",
       .focus = 5, .selected = {2}, .anchor = 2, .fullMultiSelect = false, .wantFocus = 6,
       .wantSelected = {5, 6}, .wantAnchor = 5},
      {.name = "Shift+Down on the last row keeps the range", .keys = "SHIFT+DOWN SHIFT+DOWN", .focus = 28,
       .selected = {28}, .wantFocus = 29, .wantSelected = {28, 29}, .wantAnchor = 28},
      // Ctrl keys move the focus only.
      {.name = "Ctrl+Down moves the focus only", .keys = "CTRL+DOWN", .focus = 5, .selected = {5}, .wantFocus = 6,
       .wantSelected = {5}},
      {.name = "Ctrl+Space then toggles the focused row and anchors it", .keys = "CTRL+DOWN CTRL+SPACE",
       .focus = 5, .selected = {5}, .wantFocus = 6, .wantSelected = {5, 6}, .wantAnchor = 6},
      {.name = "Ctrl+Space again deselects it", .keys = "CTRL+SPACE", .focus = 5, .selected = {4, 5},
       .wantFocus = 5, .wantSelected = {4}, .wantAnchor = 5},
      {.name = "Ctrl+Space in cell mode does nothing", .keys = "CTRL+SPACE", .focus = 5, .selected = {4, 5},
       .column = 1, .cellMode = true, .wantFocus = 5, .wantSelected = {4, 5}, .wantColumn = 1},
      {.name = "a Ctrl key leaves no selection behind", .keys = "CTRL+X", .focus = 5, .selected = {},
       .wantFocus = 5, .wantSelected = {}},
      {.name = "a plain key reselects the focused row", .keys = "x", .focus = 5, .selected = {}, .wantFocus = 5,
       .wantSelected = {5}},
      {.name = "Ctrl+End and Ctrl+Home", .keys = "CTRL+END", .focus = 5, .selected = {5}, .wantFocus = 29,
       .wantSelected = {5}},
      {.name = "Ctrl+Home", .keys = "CTRL+HOME", .focus = 5, .selected = {5}, .wantFocus = 0, .wantSelected = {5}},
      {.name = "Ctrl+Page Down", .keys = "CTRL+PGDN", .focus = 2, .selected = {2}, .wantFocus = 7,
       .wantSelected = {2}},
      {.name = "Ctrl+Left and Ctrl+Right in cell mode", .keys = "CTRL+RIGHT", .focus = 5, .selected = {5},
       .column = 0, .cellMode = true, .wantFocus = 5, .wantSelected = {5}, .wantColumn = 2},
      {.name = "Ctrl+Left", .keys = "CTRL+LEFT", .focus = 5, .selected = {5}, .column = 2, .cellMode = true,
       .wantFocus = 5, .wantSelected = {5}, .wantColumn = 0},
      {.name = "Ctrl+Shift+End selects from the anchor to the last node", .keys = "SHIFT+CTRL+END", .focus = 5,
       .selected = {5}, .anchor = 5, .wantFocus = 29, .wantSelected = Range(5, 29), .wantAnchor = 5},
      {.name = "Ctrl+Shift+End without an anchor anchors the focused row", .keys = "SHIFT+CTRL+END", .focus = 26,
       .selected = {}, .wantFocus = 29, .wantSelected = Range(26, 29), .wantAnchor = 26},
      {.name = "Ctrl+Shift+End without full multi-selection is Ctrl+End", .keys = "SHIFT+CTRL+END", .focus = 5,
       .selected = {5}, .anchor = 5, .fullMultiSelect = false, .wantFocus = 29, .wantSelected = {5},
       .wantAnchor = 5},
      // Pages (8 rows to a page).
      {.name = "Page Down inside the page goes to the last full row", .keys = "PGDN", .focus = 2,
       .selected = {2}, .wantFocus = 7, .wantSelected = {7}},
      {.name = "then by a page less one row", .keys = "PGDN PGDN", .focus = 2, .selected = {2}, .wantFocus = 14,
       .wantSelected = {14}},
      {.name = "Page Up inside the page goes to the top row", .keys = "PGUP", .focus = 5, .selected = {5},
       .wantFocus = 0, .wantSelected = {0}},
      {.name = "Page Down near the end is clamped", .keys = "PGDN PGDN PGDN PGDN PGDN", .focus = 2,
       .selected = {2}, .wantFocus = 29, .wantSelected = {29}},
      {.name = "Shift+Page Down selects from the anchor", .keys = "SHIFT+PGDN", .focus = 2, .selected = {2},
       .wantFocus = 7, .wantSelected = Range(2, 7), .wantAnchor = 2},
      {.name = "Shift+Page Up after it selects the other side", .keys = "SHIFT+PGDN SHIFT+PGUP", .focus = 2,
       .selected = {2}, .wantFocus = 0, .wantSelected = {0, 1, 2}, .wantAnchor = 2},
      // Home and End.
      {.name = "End in row mode", .keys = "END", .focus = 5, .selected = {5}, .anchor = 5, .wantFocus = 29,
       .wantSelected = {29}},
      {.name = "Shift+Home in row mode", .keys = "SHIFT+HOME", .focus = 5, .selected = {5}, .wantFocus = 0,
       .wantSelected = Range(0, 5), .wantAnchor = 5},
      {.name = "End in cell mode goes to the last column", .keys = "END", .focus = 5, .selected = {5},
       .column = 0, .cellMode = true, .wantFocus = 5, .wantSelected = {5}, .wantColumn = 2},
      {.name = "Home in cell mode goes to the first column", .keys = "HOME", .focus = 5, .selected = {5},
       .column = 2, .cellMode = true, .wantFocus = 5, .wantSelected = {5}, .wantColumn = 0},
      {.name = "Shift+End in cell mode selects rows", .keys = "SHIFT+END", .focus = 25, .selected = {25},
       .column = 1, .cellMode = true, .wantFocus = 29, .wantSelected = Range(25, 29), .wantAnchor = 25,
       .wantColumn = 1},
      // Tab.
      {.name = "Tab at the last column goes through to the next row", .keys = "TAB", .focus = 5,
       .selected = {5}, .column = 2, .cellMode = true, .tabs = true, .wantFocus = 6, .wantSelected = {6},
       .wantColumn = 0},
      {.name = "without tab-through it stays", .keys = "TAB", .focus = 5, .selected = {5}, .column = 2,
       .cellMode = true, .tabs = true, .tabThrough = false, .wantFocus = 5, .wantSelected = {5}, .wantColumn = 2},
      {.name = "Tab inside the row goes to the next column", .keys = "TAB", .focus = 5, .selected = {5},
       .column = 0, .cellMode = true, .tabs = true, .wantFocus = 5, .wantSelected = {5}, .wantColumn = 1},
      {.name = "Shift+Tab at column 0 goes to the previous row's last column", .keys = "SHIFT+TAB", .focus = 5,
       .selected = {5}, .column = 0, .cellMode = true, .tabs = true, .wantFocus = 4, .wantSelected = {4},
       .wantColumn = 2},
      {.name = "Tab in row mode goes to the next row", .keys = "TAB", .focus = 5, .selected = {5}, .tabs = true,
       .wantFocus = 6, .wantSelected = {6}},
      {.name = "Alt+Tab does nothing", .keys = "ALT+TAB", .focus = 5, .selected = {5}, .column = 1,
       .cellMode = true, .tabs = true, .wantFocus = 5, .wantSelected = {5}, .wantColumn = 1},
      // Left and Right in row mode walk the tree.
      {.name = "Left collapses an expanded node", .keys = "LEFT", .focus = 3, .selected = {3}, .wantFocus = 3,
       .wantSelected = {3}},
      {.name = "Left on a first child goes to its parent", .keys = "LEFT", .focus = 4, .selected = {4},
       .wantFocus = 3, .wantSelected = {3}},
      {.name = "Left on another child goes to the previous row", .keys = "LEFT", .focus = 5, .selected = {4, 5},
       .wantFocus = 4, .wantSelected = {4}},
      {.name = "Right expands a collapsed node, then enters it", .keys = "LEFT RIGHT RIGHT", .focus = 3,
       .selected = {3}, .wantFocus = 4, .wantSelected = {4}},
      {.name = "Right on a leaf goes to the next row", .keys = "RIGHT", .focus = 4, .selected = {4},
       .wantFocus = 5, .wantSelected = {5}},
      {.name = "Left and Right in cell mode change the column", .keys = "RIGHT RIGHT LEFT", .focus = 3,
       .selected = {3}, .column = 0, .cellMode = true, .wantFocus = 3, .wantSelected = {3}, .wantColumn = 1},
      // Escape outside editing.
      {.name = "Escape clears the selection, the focused row is reselected", .keys = "ESC", .focus = 5,
       .selected = {3, 4, 5}, .anchor = 3, .wantFocus = 5, .wantSelected = {5}, .wantAnchor = 3},
      // Which rows may join.
      {.name = "without extended multi-selection Shift stays among siblings", .keys = "SHIFT+DOWN SHIFT+DOWN",
       .focus = 4, .selected = {4}, .extMultiSelect = false, .wantFocus = 6, .wantSelected = {4, 5},
       .wantAnchor = 4},
      {.name = "OnCanNodeSelected refuses a row", .keys = "SHIFT+DOWN SHIFT+DOWN SHIFT+DOWN", .focus = 5,
       .selected = {5}, .refused = 7, .wantFocus = 8, .wantSelected = {5, 6, 8}, .wantAnchor = 5},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may have collapsed P1, which would shift the number of every row after it.
    list->FullExpand();
    // Built anew from the defaults, so no option carries over from the case before.
    TdiTreeListOptions options = kDefaultTreeListOptions;
    options.Include(TdiTreeListOption::aoMultiSelect);
    if (c.extMultiSelect) options.Include(TdiTreeListOption::aoExtMultiSelect);
    if (c.cellMode) options.Exclude(TdiTreeListOption::aoRowSelect);
    if (c.tabs) options.Include(TdiTreeListOption::aoTabs);
    if (!c.tabThrough) options.Exclude(TdiTreeListOption::aoTabThrough);
    // Before Start, because a change of options clears the selection and reselects the focused
    // node.
    list->SetOptions(options);
    list->fullMultiSelect = c.fullMultiSelect;
    // Turned into a node before any key is typed, so the refusal stays with that node even if rows
    // collapse. For -1 it is null, and the handler then refuses nothing.
    TdiTreeListNode* refused = Row(c.refused);
    list->OnCanNodeSelected = [refused](TComponent*, TdiTreeListNode* node, bool& allow) {
      if (node == refused) allow = false;
    };
    // The paging cases count from row 0 at the top: Page Down from row 2 reaches 7 only on that
    // page.
    list->SetTopIndex(0);
    Start(c.focus, c.column, c.anchor, c.selected);
    Type(c.keys);
    EXPECT_EQ(State(), Describe(c.wantFocus, c.wantColumn, c.wantAnchor, c.wantSelected));
    // Tab and the other keys must stay in the list; a case that moved the focus to the second
    // control would fail here.
    EXPECT_TRUE(list->Focused());
  }
  // Exceptions raised while keys are handled end up in this list and do not stop the loop, so it
  // is checked once for the whole table.
  EXPECT_TRUE(errors.empty());
}

TEST_F(TreeListKeysTest, CharactersExpandCollapseAndCopy) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  TdiTreeListNode* p1 = Row(3);
  // Gives P1a a child. Without a second level, plus and multiply would have the same effect on P1.
  list->AddRow({"P1aa"}, Row(4));
  list->SetFocusedNumber(3);
  Type("SUB");
  EXPECT_FALSE(p1->Expanded());
  Type("ADD");
  EXPECT_TRUE(p1->Expanded());
  // Plus opens one level only, so P1a is visible but still closed.
  EXPECT_FALSE(Row(4)->Expanded());
  Type("SUB MUL");
  EXPECT_TRUE(p1->Expanded());
  EXPECT_TRUE(Row(4)->Expanded()) << "* expands the descendants too";
  // With P1a open its new child is row 5, the place P1b had before.
  EXPECT_EQ(TextNode(Row(5))->GetString(0), "P1aa");

  for (const char* keys : {"CTRL+C", "CTRL+INS"}) {
    SCOPED_TRACE(keys);
    // Emptied for each key, so the second round cannot pass on the text copied by the first.
    Clipboard().SetAsText("");
    Start(0, -1, -1, {0, 3});
    Type(keys);
    // A line of column captions comes first, then the selected rows 0 and 3 without those between
    // them. Every field is followed by a tab, the last one too, so the empty date of P0 gives
    // "P0", "0" and then two tabs before the line end.
    EXPECT_EQ(Clipboard().AsText(), "Name\tNumber\tDate\t\r\nP0\t0\t\t\r\nP1\t1\t\t\r\n");
  }
}

TEST_F(TreeListKeysTest, EscapeEndsAColumnGestureAndNothingElse) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  Start(5, -1, 3, {3, 4, 5});
  // The cursor that has to be back once the gesture is over.
  const HCURSOR own = Screen->Cursors(list->Cursor());
  // The gesture is put in place by hand, state and cursor, so that no mouse movement is involved.
  list->SetState(TdiTreeListState::tsColumnSizing);
  SetCursor(LoadCursor(IDC_SIZEWE));
  Type("DOWN ESC");
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(GetCursor(), own);
  // Sizing a column is not a drag, so ending it must not go through EndDragColumn.
  EXPECT_TRUE(list->dragEnds.empty());

  list->SetState(TdiTreeListState::tsColumnDraging);
  Type("DOWN ESC");
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(list->dragEnds, std::vector<bool>{false}) << "the drag ends without a drop";
  EXPECT_EQ(list->DownColumn(), -1);
  // Checked once after both gestures: Down would have moved the focus to row 6, and Escape would
  // have reduced the selection to row 5.
  EXPECT_EQ(State(), Describe(5, 0, 3, {3, 4, 5})) << "no key moved or selected";
}

TEST_F(TreeListKeysTest, EscapeWhileEditingOnlyClosesTheEditor) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  Start(5, -1, -1, {4, 5});
  // Only the state is set and no editor is opened, so the test sees what Escape does to the
  // selection and nothing else.
  list->SetState(TdiTreeListState::tsEditing);
  Type("ESC");
  EXPECT_EQ(State(), Describe(5, 0, -1, {4, 5}));
  // With the editing state gone, the same key does reduce the selection from rows 4 and 5 to the
  // focused row 5.
  list->SetState(TdiTreeListState::tsNormal);
  Type("ESC");
  EXPECT_EQ(State(), Describe(5, 0, -1, {5}));
}

// A key is handled inside a selection bracket, which has to be closed even when the handler
// throws. If it stayed open, later changes of the count would be held back.
TEST_F(TreeListKeysTest, AThrowingKeyHandlerClosesTheSelectionBracket) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  list->OnKeyDown = [](TComponent*, int&, TShiftState) { throw Exception("key handler failed"); };
  Type("DOWN");
  // The exception does not come out of Type; it is collected by the fixture, which also lets the
  // test go on.
  EXPECT_EQ(errors, std::vector<String>{"key handler failed"});
  list->OnKeyDown = nullptr;
  int changes = 0;
  list->OnSelectedCountChange = [&changes](TComponent*) { ++changes; };
  // A direct change outside any key, so its event must come at once and exactly one time.
  Row(9)->SetSelected(true);
  EXPECT_EQ(changes, 1) << "no bracket left open";
}

// The cases fill these fields by position, so their order must not change, and a new field with a
// default belongs at the end. `oldFocus` is the row focused before the press and `want` is what
// MouseSelectNode returns; -1 stands for no row.
struct MouseCase {
  const char* name;
  TShiftState shift;
  int oldFocus;
  int clicked;
  int anchor;
  std::vector<int> selected;
  TdiMouseSelection want;
  int wantAnchor;
  std::vector<int> wantSelected;
  bool leftButton = true;
  bool multiSelect = true;
};

TEST_F(TreeListKeysTest, TheMouseSelectionRules) {
  using enum TShiftStateItem;
  using enum TdiMouseSelection;
  // Shift from anchor 3 to row 8 drops rows 3 and 10 and selects 3 to 8. Ctrl+Shift starts at the
  // old focus 5 instead and keeps row 1, giving 1, 5, 6, 7 and 8 with the anchor still on 1. A
  // plain press on a selected row changes nothing yet: 2 and 8 both stay, and the result reports
  // that the reduction is deferred.
  const MouseCase cases[] = {
      {"Ctrl toggles the row on and anchors it", {ssCtrl}, 5, 8, 2, {2, 5}, msModifierClick, 8, {2, 5, 8}},
      {"Ctrl toggles a selected row off", {ssCtrl}, 5, 2, -1, {2, 5}, msModifierClick, 2, {5}},
      {"Shift ranges from the anchor after clearing", {ssShift}, 5, 8, 3, {3, 10}, msModifierClick, 3,
       Range(3, 8)},
      {"Shift without an anchor ranges from the old focused row", {ssShift}, 5, 8, -1, {1}, msModifierClick, 5,
       Range(5, 8)},
      {"Shift upwards", {ssShift}, 5, 2, 5, {5}, msModifierClick, 5, Range(2, 5)},
      {"Ctrl+Shift ranges from the old focused row and keeps the rest", {ssCtrl, ssShift}, 5, 8, 1, {1},
       msModifierClick, 1, {1, 5, 6, 7, 8}},
      {"Shift with neither anchor nor old focus toggles the row", {ssShift}, -1, 8, -1, {1}, msModifierClick, -1,
       {1, 8}},
      {"a plain click on an unselected row selects it alone", {}, 5, 8, 2, {2, 5}, msSelected, 8, {8}},
      {"a plain click on a selected row defers the reduction", {}, 5, 8, 2, {2, 8}, msDeferred, 2, {2, 8}},
      {"the right button on a selected row keeps everything", {}, 5, 8, 2, {2, 8}, msNone, 2, {2, 8}, false},
      {"without multi-selection nothing", {ssCtrl}, 5, 8, -1, {}, msNone, -1, {}, true, false},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TdiTreeListOptions options = kDefaultTreeListOptions;
    // Ranges such as 3 to 8 cross from P1 and its children to P2, which rows of one parent alone
    // could not form.
    options.Include(TdiTreeListOption::aoExtMultiSelect);
    if (c.multiSelect) options.Include(TdiTreeListOption::aoMultiSelect);
    list->SetOptions(options);
    // The clicked row is already focused, as if the press had moved the focus before the selection
    // is worked out. That is why the old focus is passed separately.
    Start(c.clicked, -1, c.anchor, c.selected);
    EXPECT_EQ(list->MouseSelectNode(Row(c.clicked), Row(c.oldFocus), c.shift, c.leftButton), c.want);
    EXPECT_EQ(State(), Describe(c.clicked, 0, c.wantAnchor, c.wantSelected));
  }
}

// Arrows are wanted in every case; Tab only with the tab option and without Ctrl. In this table
// characters are wanted where editing is on together with either tabs or cell mode. The codes are
// compared whole, so an extra flag fails as well as a missing one.
TEST_F(TreeListKeysTest, TheDialogCodeFollowsTheOptions) {
  struct Case {
    const char* name;
    bool rowSelect, tabs, editing, ctrlHeld;
    LRESULT want;
  };
  const Case cases[] = {
      {"row select without tabs: arrows only", true, false, true, false, DLGC_WANTARROWS},
      {"row select with tabs", true, true, true, false, DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS},
      {"Ctrl held leaves Tab to the form", true, true, true, true, DLGC_WANTARROWS | DLGC_WANTCHARS},
      {"cell mode without tabs", false, false, true, false, DLGC_WANTARROWS | DLGC_WANTCHARS},
      {"cell mode without editing", false, true, false, false, DLGC_WANTARROWS | DLGC_WANTTAB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty set and not from the defaults, so the three flags of the case decide
    // everything.
    TdiTreeListOptions options;
    if (c.rowSelect) options.Include(TdiTreeListOption::aoRowSelect);
    if (c.tabs) options.Include(TdiTreeListOption::aoTabs);
    if (c.editing) options.Include(TdiTreeListOption::aoEditing);
    list->SetOptions(options);
    // Held through the synthetic keyboard, because the answer depends on the key state at the time
    // of the question.
    if (c.ctrlHeld) InputKeyDown(VK_CONTROL);
    app->ProcessMessages();
    EXPECT_EQ(SendMessage(list->Handle(), WM_GETDLGCODE, 0, 0), c.want);
    // Released before the next case, which would otherwise be asked with Ctrl still down.
    if (c.ctrlHeld) InputKeyUp(VK_CONTROL);
    app->ProcessMessages();
  }
  // Without the Tab code a Tab leaves the control for the next one.
  list->SetOptions(kDefaultTreeListOptions);
  Type("TAB");
  EXPECT_TRUE(other->Focused());
}

TEST_F(TreeListKeysTest, FocusChangesRepaintTheFocusedAndSelectedRows) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  // The focused row 5 is left out of the selection on purpose, so the test can tell whether it is
  // repainted in its own right.
  Start(5, -1, -1, {1, 2, 6});
  // Paints what is pending and so empties the update region; what is found afterwards comes from
  // the focus change alone.
  UpdateWindow(list->Handle());
  other->SetFocus();
  EXPECT_EQ(RepaintedRows(), (std::vector<int>{1, 2, 5, 6}));
  UpdateWindow(list->Handle());
  list->SetFocus();
  EXPECT_EQ(RepaintedRows(), (std::vector<int>{1, 2, 5, 6}));

  // Without a selection only the focused row; the control's own editor takes and gives back the focus without one.
  list->ClearSelection();
  UpdateWindow(list->Handle());
  other->SetFocus();
  EXPECT_EQ(RepaintedRows(), (std::vector<int>{5}));
  // The focus has to be back on the list before the editor takes it, so that the next step is a
  // move inside the control.
  list->SetFocus();
  auto* editor = new TestEditor(form);
  editor->SetContainer(list);
  editor->SetBounds(0, 40, 50, 17);
  editor->SetParent(list);
  // Lets the new child window settle, so that the painting it causes is done before the region is
  // emptied and measured.
  app->ProcessMessages();
  UpdateWindow(list->Handle());
  ::qv::SetFocus(editor->Handle());
  EXPECT_TRUE(RepaintedRows().empty());
  ::qv::SetFocus(list->Handle());
  EXPECT_TRUE(RepaintedRows().empty());
}

TEST_F(TreeListKeysTest, FocusGainedAndLost) {
  // Gaining the focus without a focused node focuses the top row.
  other->SetFocus();
  // Done while the other control has the focus, because the list would choose a focused node again
  // as soon as it gained it.
  list->GetFocused()->SetFocused(false);
  // Row 4 at the top tells the top row apart from the first row of the tree.
  list->SetTopIndex(4);
  ASSERT_EQ(list->GetFocused(), nullptr);
  list->SetFocus();
  EXPECT_EQ(list->GetFocused(), Row(4));

  // A press that has not been released is forgotten when the focus goes.
  list->SetState(TdiTreeListState::tsNodeDown);
  other->SetFocus();
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
}

TEST_F(TreeListKeysTest, TheSelectionLooksActiveAndInactive) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  list->SetShowLines(false);
  // An unfocused list must go on showing its selection, or the second picture would have nothing
  // to compare.
  list->SetHideSelection(false);
  // Five selected rows with the focus on the middle one, so each picture shows the focused row
  // among other selected ones.
  Start(3, -1, 1, Range(1, 5));
  ExpectMatchesGolden(list->Handle(), "selection_active");
  other->SetFocus();
  // Handles the messages of the focus change before the second picture is taken.
  app->ProcessMessages();
  ExpectMatchesGolden(list->Handle(), "selection_inactive");
}

} // namespace
} // namespace qv::testing
