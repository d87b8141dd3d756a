// The unbound tree list as a control: header-click sorting and sort marks, best fit and automatic widths, editing,
// the column under a point, its own selection, columns moved and shown by dragging, and its pictures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/winsys/focus.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/grid/columns_list_box.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

using enum TdiTreeListColumnSort;

// Rows B[b2 b1[b12 b11]] A C, all collapsed, with a second column counting down.
void AddUnsortedTree(TdiTreeList& list) {
  // No level is in order in either direction, so a sort that skips a level shows up. The parent in
  // a nested AddRow is created first; b1 is item 1 of B because b2 was added before it.
  TdiTreeListNode* b = AddRow(list, {"B", "3"});
  AddRow(list, {"b2", "2"}, b);
  AddRow(list, {"b12", "1"}, AddRow(list, {"b1", "1"}, b));
  AddRow(list, {"b11", "2"}, list.GetNode(0)->GetItem(1));
  AddRow(list, {"A", "2"});
  AddRow(list, {"C", "1"});
}

class UnboundSortingTest : public ShownUnboundTest {
protected:
  void SetUp() override {
    ShownUnboundTest::SetUp();
    // The widths fix the click positions: Name covers x 0 to 99, Number 100 to 179 and Date 180 to
    // 239.
    AddColumn(*list, "Name", 100);
    AddColumn(*list, "Number", 80);
    AddColumn(*list, "Date", 60);
    AddUnsortedTree(*list);
    Show();
  }
  std::string Marks() const {
    std::string out;
    // One character a column, picked by the enumerator's value, so the string's order must match
    // the enum's: - for csNone, v for csDown, u for csUp.
    for (int i = 0; i < list->Columns().Count(); ++i) out += "-vu"[static_cast<int>(list->Columns().Item(i).Sorted())];
    return out;
  }
};

TEST_F(UnboundSortingTest, HeaderClicksGoAscendingThenDescendingAndSortEveryLevel) {
  SetOption(*list, TdiTreeListOption::aoAutoSort, true);
  std::vector<std::string> clicked;
  list->OnColumnClick = [&clicked](TComponent*, TdiTreeListColumn* column) { clicked.push_back(column->GetCaption()); };
  struct Step {
    std::string marks, tree;
  };
  // The first click finds no mark and sorts ascending; after that each click turns the order
  // round.
  const Step steps[] = {
      {"u--", "A B[b1[b11 b12] b2] C"},
      {"v--", "C B[b2 b1[b12 b11]] A"},
      {"u--", "A B[b1[b11 b12] b2] C"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.marks);
    Click(50, 8);
    // Two clicks within the double-click time at one place would count as a double click, so the
    // clock is moved past it.
    Advance(GetDoubleClickTime() + 1);
    EXPECT_EQ(Marks(), step.marks);
    EXPECT_EQ(TreeText(*list), step.tree);
    EXPECT_EQ(list->UpdateCount(), 0);
  }
  EXPECT_EQ(clicked, (std::vector<std::string>{"Name", "Name", "Name"}));
  // A click on another column takes the mark away from the first.
  Click(150, 8);
  EXPECT_EQ(Marks(), "-u-");
  // The top level has C 1, A 2, B 3; below B come b1 1 and b2 2, and below b1 come b12 1 and b11
  // 2.
  EXPECT_EQ(TreeText(*list), "C A B[b1[b12 b11] b2]") << "by the second column";

  // Without automatic sorting a click only reports itself.
  SetOption(*list, TdiTreeListOption::aoAutoSort, false);
  Advance(GetDoubleClickTime() + 1);
  Click(50, 8);
  EXPECT_EQ(Marks(), "-u-");
  // Three clicks in the loop, one on Number and this last one: the event comes with automatic
  // sorting on or off.
  EXPECT_EQ(clicked.size(), 5u);
}

TEST_F(UnboundSortingTest, SortMarksSetInCode) {
  struct Case {
    const char* name;
    bool autoSort;
    TdiTreeListColumnSort mark;
    std::string marks, tree;
  };
  const Case cases[] = {
      {"ascending sorts every level and clears the other marks", true, csUp, "u--", "A B[b1[b11 b12] b2] C"},
      {"descending", true, csDown, "v--", "C B[b2 b1[b12 b11]] A"},
      {"none sorts nothing", true, csNone, "-v-", "B[b2 b1[b12 b11]] A C"},
      {"without automatic sorting only the mark changes", false, csUp, "uv-", "B[b2 b1[b12 b11]] A C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sorting changes the node order for good, so each case starts again from the unsorted rows.
    list->ClearNodes();
    AddUnsortedTree(*list);
    // Off while the marks are prepared, so that these calls neither sort the rows nor clear each
    // other's marks. They end at "-v-": Number descending, Name without a mark.
    SetOption(*list, TdiTreeListOption::aoAutoSort, false);
    list->Columns().Item(0).SetSorted(csNone);
    list->Columns().Item(1).SetSorted(csDown);
    list->Columns().Item(0).SetSorted(csDown);
    list->Columns().Item(0).SetSorted(csNone);
    // Turning the option on must not sort by the mark already on Number. That order would put b11
    // (2) before b12 (1), and the third case expects them unsorted.
    SetOption(*list, TdiTreeListOption::aoAutoSort, c.autoSort);
    list->Columns().Item(0).SetSorted(c.mark);
    EXPECT_EQ(Marks(), c.marks);
    EXPECT_EQ(TreeText(*list), c.tree);
  }
}

TEST_F(UnboundSortingTest, TheSortedEventChangesTheMarkShown) {
  // The pixels of the first header cell.
  auto header = [this] {
    // A full repaint comes before the screenshot, so that the pixels reflect the handler set at
    // that moment.
    list->Invalidate();
    app->ProcessMessages();
    std::shared_ptr<TSurface> shot = TakeScreenshot();
    std::vector<std::uint32_t> pixels;
    // 19 is the header's height and 100 the first column's width.
    for (int y = 0; y < 19; ++y) {
      for (int x = 0; x < 100; ++x) pixels.push_back(PixelToColor(shot->Pixel(At(x, y).X, At(x, y).Y)));
    }
    return pixels;
  };
  const auto plain = header();
  list->Columns().Item(0).SetSorted(csUp);
  const auto marked = header();
  EXPECT_NE(marked, plain);
  // The last argument is passed by reference, so the handler's answer replaces the mark for
  // drawing. The other columns keep theirs, and a null column is left alone.
  list->OnColumnSorted = [](TComponent*, TdiTreeListColumn* column, TdiTreeListColumnSort& sorted) {
    if (column != nullptr && column->Index() == 0) sorted = csNone;
  };
  EXPECT_EQ(header(), plain) << "the event hides the mark";
  // The column's own mark is removed, so the mark in the next picture can come from the event
  // only.
  list->Columns().Item(0).SetSorted(csNone);
  list->OnColumnSorted = [](TComponent*, TdiTreeListColumn* column, TdiTreeListColumnSort& sorted) {
    if (column != nullptr && column->Index() == 0) sorted = csUp;
  };
  EXPECT_EQ(header(), marked) << "the event shows a mark the column does not have";
}

TEST_F(UnboundTest, BestFitTakesTheWidestValueOfEveryNode) {
  // The two widths differ, 16 and 12, so the expected sums show which of the two images was
  // counted.
  TImageList images(16, 16), stateImages(12, 12);
  list->SetImages(&images);
  list->SetStateImages(&stateImages);
  AddColumn(*list, "Name");
  AddColumn(*list, "Number");
  AddColumn(*list, "Date");
  // The fixed engine: 8 pixels a character, so 16 for the two digits' margin.
  list->ApplyBestFit(nullptr);
  EXPECT_EQ(list->Columns().Item(0).GetWidth(), 4 * 8 + 16) << "an empty control: the caption";
  EXPECT_EQ(list->Columns().Item(1).GetWidth(), 6 * 8 + 16);

  TdiTreeListTextNode* top = AddRow(*list, {"A", "1"});
  // A new node has image index 0; -1 gives it no image.
  top->ImageIndex = -1;
  TdiTreeListTextNode* child = AddRow(*list, {"A1", "1234567890"}, top);
  child->ImageIndex = -1;
  TdiTreeListTextNode* grandchild = AddRow(*list, {"A11"}, child);
  grandchild->StateIndex = 0;
  grandchild->ImageIndex = -1;
  // The grandchild has no normal image but does have a selected one. The fit has to leave room for
  // it, or the text would be cut once the node is selected.
  grandchild->SelectedIndex = 1;
  ASSERT_FALSE(top->Expanded());
  ASSERT_EQ(list->Indent(), 16);
  struct Case {
    int column, width;
    const char* why;
  };
  // In pixels: 80 + 16 = 96 for the ten digits, 24 + 48 + 12 + 16 + 16 = 116 for the grandchild,
  // and 32 + 16 = 48 for the caption. The nodes stay collapsed, so values in hidden rows must
  // count too.
  const Case cases[] = {
      {1, 10 * 8 + 16, "the collapsed child's value"},
      {0, 3 * 8 + 3 * 16 + 12 + 16 + 16, "the grandchild: three indents, its state image and its selected image"},
      {2, 4 * 8 + 16, "no values: the caption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    list->ApplyBestFit(&list->Columns().Item(c.column));
    EXPECT_EQ(list->Columns().Item(c.column).GetWidth(), c.width);
  }
  // The image lists are locals and the control outlives them, so it has to let go of them here.
  list->SetImages(nullptr);
  list->SetStateImages(nullptr);
}

TEST_F(ShownUnboundTest, WithAutomaticWidthsAResizeSpreadsTheRest) {
  SetOption(*list, TdiTreeListOption::aoAutoWidth, true);
  AddColumn(*list, "Name", 100);
  AddColumn(*list, "Number", 80);
  AddColumn(*list, "Date", 60);
  AddRow(*list, {"a", "b", "c"});
  Show();
  auto widths = [this] {
    return std::vector<int>{list->Columns().Item(0).GetWidth(), list->Columns().Item(1).GetWidth(),
                            list->Columns().Item(2).GetWidth()};
  };
  auto sum = [](const std::vector<int>& w) { return w[0] + w[1] + w[2]; };
  // The widths given add up to 240, so the columns have been stretched by 160 in all.
  ASSERT_EQ(sum(widths()), 400) << "the columns fill the client width";
  // The first column's edge dragged to x = 200.
  const int edge = list->GetColumnRight(0) - 1;
  InputMouseDown(MouseButton::Left, At(edge, 8));
  InputMouseMove(At(edge + 20, 8));
  InputMouseMove(At(200, 8));
  InputMouseUp(MouseButton::Left, At(200, 8));
  app->ProcessMessages();
  const std::vector<int> after = widths();
  // Pixel 200 is the column's last one and counting starts at 0, hence 201.
  EXPECT_EQ(after[0], 201) << "the column's right edge is where the mouse went up";
  EXPECT_EQ(sum(after), 400);
  // 199 pixels are left for two columns that began as 80 to 60, or about 114 and 85.
  EXPECT_GT(after[1], after[2]) << "the others keep their proportion";
  // The two columns that were not dragged have new widths as well, so theirs are to be stored too.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(list->Columns().Item(i).IsWidthStored());
}

TEST_F(ShownUnboundTest, EditingTheSameTextChangesAndRepaintsNothing) {
  AddColumn(*list, "Name", 100);
  AddColumn(*list, "Number", 80);
  TdiTreeListTextNode* node = AddRow(*list, {"A", "1"});
  Show();
  int drawn = 0, edited = 0;
  // The counter is attached after the first painting, so it counts only cells drawn because of the
  // edits.
  list->OnCustomDraw = [&drawn](TComponent*, TCanvas&, const TRect&, TdiTreeListNode*, TdiTreeListColumn*,
                                const String&, TFont&, TColor&, bool, bool, bool&) { ++drawn; };
  list->OnEdited = [&edited](TComponent*, TdiTreeListNode*) { ++edited; };
  list->SetEditText(node, 1, "1");
  app->ProcessMessages();
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(Strings(node), "A,1");
  list->SetEditText(node, 1, "2");
  app->ProcessMessages();
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(Strings(node), "A,2");
  // The event also comes for the edit that left the text as it was; only the repaint is saved.
  EXPECT_EQ(edited, 2) << "the core hears of both edits";

  // A read-only column refuses changes.
  SetOption(*list, TdiTreeListOption::aoRowSelect, false);
  list->SetFocusedNode(node, 1, false);
  EXPECT_TRUE(list->CanEditModify());
  EXPECT_EQ(list->GetEditText(), "2");
  // The cell keeps the focus, so the change must take effect without moving away and back.
  list->Columns().Item(1).SetReadOnly(true);
  EXPECT_FALSE(list->CanEditModify());
}

TEST_F(ShownUnboundTest, TheColumnUnderAPoint) {
  AddColumn(*list, "Name", 100);
  AddColumn(*list, "Number", 80);
  AddColumn(*list, "Date", 60);
  AddRow(*list, {"a", "b", "c"});
  Show();
  struct Case {
    const char* name;
    int x, y;
    const char* column;
  };
  // The columns end at x = 240, so 300 lies inside the control but right of them all. There is one
  // row, so the place of a sixth is empty.
  const Case cases[] = {
      {"a header cell", 150, 8, "Number"},
      {"a cell", 210, RowY(0), "Date"},
      {"the label of the tree column", 40, RowY(0), "Name"},
      {"right of the last column, header", 300, 8, nullptr},
      {"right of the last column, row", 300, RowY(0), nullptr},
      {"below the rows", 50, RowY(5), nullptr},
      {"outside the control", -5, 8, nullptr},
      {"below the control", 50, 260, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdiTreeListColumn* column = list->GetColumnAt(c.x, c.y);
    if (c.column == nullptr) {
      EXPECT_EQ(column, nullptr);
    } else {
      // An assertion that ends the test, because the next line uses the pointer.
      ASSERT_NE(column, nullptr);
      EXPECT_EQ(column->GetCaption(), c.column);
    }
  }
}

// Rows A[A1[A11] A2] B[B1], collapsed, multi-selection on.
class UnboundSelectionTest : public UnboundTest {
protected:
  void SetUp() override {
    UnboundTest::SetUp();
    AddColumn(*list, "Name");
    a = AddRow(*list, {"A"});
    a1 = AddRow(*list, {"A1"}, a);
    AddRow(*list, {"A11"}, a1);
    a2 = AddRow(*list, {"A2"}, a);
    b = AddRow(*list, {"B"});
    AddRow(*list, {"B1"}, b);
    SetOption(*list, TdiTreeListOption::aoMultiSelect, true);
    list->ClearSelection();
  }
  std::string Selected() {
    std::string out;
    // Names come in the order of the selection list, which need not be the order of the tree.
    for (int i = 0; i < list->GetSelectedCount(); ++i) out += (i > 0 ? " " : "") + Strings(list->GetSelectedItem(i));
    return out;
  }

  TdiTreeListNode *a = nullptr, *a1 = nullptr, *a2 = nullptr, *b = nullptr;
};

TEST_F(UnboundSelectionTest, SelectAll) {
  struct Case {
    const char* name;
    bool multi, ext;
    TdiTreeListNode* focused;
    std::string selected;
  };
  // Without the extended option only the level of the focused node is taken: from A1 that gives A1
  // and A2, but not A11 below.
  const Case cases[] = {
      {"extended: every node, expanded", true, true, a1, "A A1 A11 A2 B B1"},
      {"a focused child: its siblings", true, false, a1, "A1 A2"},
      {"a focused top-level node: the top level", true, false, b, "A B"},
      {"without multi-selection: nothing", false, false, b, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case expands everything, so the tree is folded again to give each case the same
    // start.
    list->FullCollapse();
    list->ClearSelection();
    SetOption(*list, TdiTreeListOption::aoMultiSelect, c.multi);
    SetOption(*list, TdiTreeListOption::aoExtMultiSelect, c.ext);
    // A1 lies under the collapsed A; opening A makes it a visible row before it gets the focus.
    if (c.focused == a1) a->Expand(false);
    list->SetFocusedNode(c.focused, 0, false);
    list->SelectAll();
    EXPECT_EQ(Selected(), c.selected);
    // SelectAll works under both locks and must leave them balanced, whichever branch it took.
    EXPECT_EQ(list->SelectionLockCount(), 0);
    EXPECT_EQ(list->UpdateCount(), 0);
    if (c.ext) {
      // The test itself does not open B, so only SelectAll can have done so.
      EXPECT_TRUE(b->Expanded()) << "everything was expanded";
    }
  }
}

TEST_F(UnboundSelectionTest, TheSelectionListKeepsItsOrderAndDeletesItsNodes) {
  SetOption(*list, TdiTreeListOption::aoExtMultiSelect, true);
  list->ClearSelection();  // a change of options selects the focused node
  int changes = 0;
  list->OnSelectedCountChange = [&changes](TComponent*) { ++changes; };
  b->SetSelected(true);
  a2->SetSelected(true);
  a1->SetSelected(true);
  a1->SetSelected(true);
  EXPECT_EQ(Selected(), "B A2 A1") << "in the order selected, once each";
  // Four calls but three changes: selecting A1 a second time neither lists it again nor raises the
  // event.
  EXPECT_EQ(changes, 3);
  // An index outside the list, past the end or negative, answers null and raises nothing.
  EXPECT_EQ(list->GetSelectedItem(3), nullptr);
  EXPECT_EQ(list->GetSelectedItem(-1), nullptr);
  list->DeleteSelection();
  // The children go with their parents: A11 with A1 and B1 with B, which leaves A alone.
  EXPECT_EQ(TreeText(*list), "A");
  EXPECT_EQ(list->GetSelectedCount(), 0);
  EXPECT_EQ(list->UpdateCount(), 0);
}

TEST_F(UnboundSelectionTest, AControlThatGoesTellsItsHandlersNothing) {
  // Freed directly and with its form: the selection empties without a word to handlers whose owners may be gone.
  for (const bool withForm : {false, true}) {
    SCOPED_TRACE(withForm ? "with its form" : "directly");
    auto owner = std::make_unique<TForm>(nullptr);
    owner->AfterConstruction();
    // The form owns the control, so freeing the form frees it too. In the direct case the control
    // goes first and the form at the end of the round.
    auto* going = new TdiTreeList(owner.get());
    going->SetParent(owner.get());
    AddColumn(*going, "Name");
    SetOption(*going, TdiTreeListOption::aoMultiSelect, true);
    AddRow(*going, {"A"})->SetSelected(true);
    AddRow(*going, {"B"})->SetSelected(true);
    ASSERT_EQ(going->GetSelectedCount(), 2);
    int events = 0;
    // The handlers are attached after the two selections, so the counter sees only what happens
    // while the control is being freed.
    going->OnSelectedCountChange = [&events](TComponent*) { ++events; };
    going->OnChangeNode = [&events](TComponent*, TdiTreeListNode*, TdiTreeListNode*) { ++events; };
    if (withForm) owner.reset();
    else delete going;
    EXPECT_EQ(events, 0);
  }
}

TEST_F(UnboundSelectionTest, ARefusedDeselectionStillLeavesTheListWhenTheNodeGoes) {
  SetOption(*list, TdiTreeListOption::aoExtMultiSelect, true);
  list->ClearSelection();
  b->SetSelected(true);
  a2->SetSelected(true);
  // Set only now, as it refuses selecting just as it refuses deselecting and would have stopped
  // the calls above.
  list->OnCanNodeSelected = [](TComponent*, TdiTreeListNode*, bool& allow) { allow = false; };
  a2->SetSelected(false);
  EXPECT_EQ(Selected(), "B A2") << "the refusal holds while the node lives";
  // Deletion must take the node out of the selection without asking the handler, or the list would
  // keep a pointer to a freed node.
  a2->Delete();
  b->Delete();
  EXPECT_EQ(list->GetSelectedCount(), 0);
  // Clearing goes through whatever is still listed, so a node left behind would be touched here
  // after it was freed.
  list->ClearSelection();
  EXPECT_EQ(TreeText(*list), "A[A1[A11]]");
}

// Columns Hidden, Name, Number, Date (the first hidden) with one row, shown with the customizing window open.
class UnboundColumnDragTest : public ShownUnboundTest {
protected:
  void SetUp() override {
    ShownUnboundTest::SetUp();
    // The hidden column takes absolute index 0 and no width on screen, so each visible position is
    // one less than the absolute index.
    AddColumn(*list, "Hidden", 100).SetVisible(false);
    AddColumn(*list, "Name", 100);
    AddColumn(*list, "Number", 80);
    AddColumn(*list, "Date", 60);
    row = AddRow(*list, {"h", "a", "b", "c"});
    list->OnColumnMoved = [this](TComponent*, int from, int to) {
      moved.push_back(std::to_string(from) + ">" + std::to_string(to));
    };
    Show();
  }
  std::string Captions() const {
    std::string out;
    for (int i = 0; i < list->Columns().Count(); ++i) {
      const TdiTreeListColumn& column = list->Columns().Item(i);
      // A star marks a hidden column.
      out += (i > 0 ? " " : "") + column.GetCaption() + (column.Visible() ? "" : "*");
    }
    return out;
  }
  void Drag(TPoint from, TPoint to) {
    InputMouseDown(MouseButton::Left, from);
    app->ProcessMessages();
    // A short first move gets the drag under way before the pointer jumps to the target. Messages
    // are handled after each step, so the control sees them one at a time.
    InputMouseMove({from.X + 10, from.Y + 2});
    app->ProcessMessages();
    InputMouseMove(to);
    app->ProcessMessages();
    InputMouseUp(MouseButton::Left, to);
    app->ProcessMessages();
  }

  TdiTreeListTextNode* row = nullptr;
  std::vector<std::string> moved;
};

TEST_F(UnboundColumnDragTest, AMovedColumnTakesItsStringsAlong) {
  // Name dragged into the right half of Date.
  Drag(At(50, 8), At(220, 8));
  // Date covers x 180 to 239, so 220 is past its middle at 210 and Name lands behind it.
  EXPECT_EQ(Captions(), "Hidden* Number Date Name");
  EXPECT_EQ(Strings(row), "h,b,c,a");
  // The event counts visible columns only: Name goes from 0 to 2, though its absolute index goes
  // from 1 to 3.
  EXPECT_EQ(moved, std::vector<std::string>{"0>2"});
}

TEST_F(UnboundColumnDragTest, AColumnShownFromTheCustomizingWindow) {
  list->ColumnsCustomizing();
  app->ProcessMessages();
  TColumnsListBox* box = list->ColumnsListBox();
  ASSERT_EQ(box->Items().Count(), 1);
  // Starts at a value the test does not expect, so the check below fails if the event does not
  // come.
  int target = -2;
  list->OnEndDragColumn = [&target](TComponent*, int, int, TdiTreeListColumn* column, int& position) {
    EXPECT_EQ(column->GetCaption(), "Hidden");
    target = position;
  };
  const TRect item = box->ItemRect(0);
  // Dropped on the left half of Date, visible position 2: absolute 3, one less for the hidden column before it.
  Drag(box->ClientToScreen({item.Left + 40, item.Top + 5}), At(190, 8));
  EXPECT_EQ(target, 2);
  EXPECT_EQ(Captions(), "Name Number Hidden Date");
  // The strings follow the column here as well: h moves from the first place to the third, in
  // front of c.
  EXPECT_EQ(Strings(row), "a,b,h,c");
  EXPECT_EQ(box->Items().Count(), 0) << "the window lists the hidden columns again";
  // Showing a hidden column is reported by the end-drag event, not as a move.
  EXPECT_TRUE(moved.empty());
}

// The pictures of the core's paint tests, drawn by the unbound list: a 300x200 control whose columns are 100, 80
// and 60 wide, inactive.
class UnboundPictureTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 800, 600);
    list = Make<PreviewTreeList>(*form, form, "List", {0, 0, 300, 200});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    list->SetShowLines(false);
    AddColumn(*list, "Name", 100);
    AddColumn(*list, "Number", 80);
    AddColumn(*list, "Date", 60);
    form->Show();
    app->ProcessMessages();
  }
  void TearDown() override {
    TreeListTest::TearDown();
    // Stopped after the base's tear-down, so the unit is still running while that does its work.
    TreeListUnit::Stop();
  }
  void Deactivate() {
    // A second list takes the focus, which leaves the first one inactive. It lies at y 450 to 500,
    // below the 200 pixels of the list in the picture.
    auto* other = Make<TdiTreeList>(*form, form, "Other", {0, 450, 100, 500});
    app->ProcessMessages();
    other->SetFocus();
    app->ProcessMessages();
  }
  TSurface Shot() {
    // Marks the whole window for painting, and UpdateWindow paints it at once, so the screenshot
    // cannot show an older state.
    InvalidateRect(list->Handle(), nullptr, false);
    UpdateWindow(list->Handle());
    TRect r;
    GetWindowRect(list->Handle(), r);
    std::shared_ptr<TSurface> shot = TakeScreenshot();
    TSurface part(r.Width(), r.Height());
    // The window's rectangle is in screen coordinates, as the screenshot is; the copy starts at 0,
    // 0.
    for (int y = 0; y < r.Height(); ++y) {
      for (int x = 0; x < r.Width(); ++x) part.SetPixel(x, y, shot->Pixel(r.Left + x, r.Top + y));
    }
    return part;
  }

  // Two levels: "parent" (expanded) with "child" and "last", then "next".
  void AddTree() {
    TdiTreeListNode* parent = AddRow(*list, {"parent", "1", "a"});
    AddRow(*list, {"child", "2"}, parent);
    AddRow(*list, {"last", "3"}, parent);
    AddRow(*list, {"next", "4", "b"});
    parent->SetExpanded(true);
  }

  TForm* form = nullptr;
  PreviewTreeList* list = nullptr;
};

TEST_F(UnboundPictureTest, ThreeLevelsWithLinesButtonsGridAndSortMarks) {
  list->SetShowLines(true);
  list->SetShowGrid(true);
  TdiTreeListNode* parent = AddRow(*list, {"parent", "1", "a"});
  AddRow(*list, {"leaf", "3"}, AddRow(*list, {"child", "2"}, parent));
  AddRow(*list, {"last", "4"}, parent);
  AddRow(*list, {"next", "5", "b"});
  list->FullExpand();
  list->Columns().Item(0).SetSorted(csUp);
  list->Columns().Item(2).SetSorted(csDown);
  Deactivate();
  ExpectMatchesGolden(Shot(), "tree_lines_buttons_grid");
}

TEST_F(UnboundPictureTest, HeaderSortMarksFillerAndScrolledColumns) {
  list->SetBorderStyle(TFormBorderStyle::bsSingle);
  list->Columns().Item(0).SetSorted(csUp);
  list->Columns().Item(1).SetSorted(csDown);
  // Far too long for a column 60 pixels wide, so the picture covers a caption that has to be cut.
  // The columns take 240 of the 300 pixels, and the filler has the rest.
  list->Columns().Item(2).SetCaption("A much too long caption");
  AddTree();
  Deactivate();
  ExpectMatchesGolden(list->Handle(), "header_sort_marks_filler");
  // Columns wider than the client area, scrolled to their right end: a horizontal scroll bar, no filler.
  const char* captions[] = {"Name", "Number", "Date"};
  // Together 470 pixels, more than the control's width of 300.
  const int widths[] = {200, 150, 120};
  for (int i = 0; i < 3; ++i) {
    list->Columns().Item(i).SetCaption(captions[i]);
    list->Columns().Item(i).SetWidth(widths[i]);
  }
  // 1000 is further than 470 pixels of columns can be scrolled, so the control has to limit it to
  // their right end.
  list->SetLeftCoord(1000);
  app->ProcessMessages();
  ExpectMatchesGolden(list->Handle(), "header_wider_than_client");
}

TEST_F(UnboundPictureTest, TreeLinesWithoutRoot) {
  list->SetShowLines(true);
  list->SetShowRoot(false);
  TdiTreeListNode* parent = AddRow(*list, {"parent", "1"});
  AddRow(*list, {"leaf", "3"}, AddRow(*list, {"child", "2"}, parent));
  AddRow(*list, {"last", "4"}, parent);
  AddRow(*list, {"next", "5"});
  AddRow(*list, {"closed", "6"}, AddRow(*list, {"other", "7"}));
  list->FullExpand();
  // The third top-level node, "other", is folded again after the full expansion. Its child does
  // not show, and the picture has both an open and a closed node at the top level.
  list->GetNode(2)->SetExpanded(false);
  Deactivate();
  ExpectMatchesGolden(list->Handle(), "tree_lines_without_root");
}

TEST_F(UnboundPictureTest, ThreeLevelsWithStateImagesAndImages) {
  auto strip = [](std::initializer_list<TColor> colors) {
    auto bitmap = std::make_unique<TBitmap>(static_cast<int>(10 * colors.size()), 10);
    int x = 0;
    for (TColor color : colors) {
      // Each image is a 10 by 10 cell filled with the mask colour, with a 6 by 6 square of its own
      // colour inside. AddMasked makes the rim transparent, so the row's background shows around
      // the square.
      bitmap->Canvas().Brush().SetColor(clFuchsia);
      bitmap->Canvas().FillRect({x, 0, x + 10, 10});
      bitmap->Canvas().Brush().SetColor(color);
      bitmap->Canvas().FillRect({x + 2, 2, x + 8, 8});
      x += 10;
    }
    return bitmap;
  };
  TImageList states(10, 10), images(10, 10);
  states.AddMasked(*strip({0x0000FF, 0x008000}), clFuchsia);
  images.AddMasked(*strip({0xFF0000, 0x00FFFF, 0x800080}), clFuchsia);
  list->SetStateImages(&states);
  list->SetImages(&images);
  list->SetShowLines(true);
  AddTree();
  // One entry for each visible row: parent, child, last, next. The -1 entries leave "last" without
  // a state image and "next" without a normal one, so the picture shows how the text moves up.
  const int state[] = {0, 1, -1, 0}, image[] = {0, 1, 2, -1};
  for (int r = 0; r < 4; ++r) {
    TdiTreeListNode* node = list->GetAbsoluteNode(r);
    node->SetStateIndex(state[r]);
    node->SetImageIndex(image[r]);
    // Differs from the image 1 of the row that gets the focus, so the picture tells which of the
    // two is drawn there.
    node->SetSelectedIndex(2);
  }
  list->SetFocusedNode(list->GetAbsoluteNode(1), 0, true);
  Deactivate();
  ExpectMatchesGolden(list->Handle(), "state_images_and_images");
  // A third level under the focused row, with its own images.
  TdiTreeListNode* grandchild = AddRow(*list, {"deep", "5"}, list->GetAbsoluteNode(1));
  grandchild->SetStateIndex(1);
  grandchild->SetImageIndex(0);
  // The new row lies under a node that had no children until now, so the tree is expanded again to
  // bring it into view.
  list->FullExpand();
  app->ProcessMessages();
  ExpectMatchesGolden(list->Handle(), "unbound_three_levels_images");
  list->SetStateImages(nullptr);
  list->SetImages(nullptr);
}

TEST_F(UnboundPictureTest, OutlookButtonsAndPreview) {
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  list->SetShowGrid(true);
  SetOption(*list, TdiTreeListOption::aoPreview, true);
  TdiTreeListNode* group = AddRow(*list, {"group"});
  TdiTreeListTextNode* leaf = AddRow(*list, {"a", "b", "c"}, group);
  // Indexes 8 and 9 lie beyond the three columns, so these strings belong to no cell of the row.
  leaf->SetString(8, "preview text long enough to wrap onto a second line");
  leaf->SetString(9, "2");
  AddRow(*list, {"d", "e"}, group);
  // "closed" gets a child but is not expanded, so the picture also has a button in its closed
  // state.
  AddRow(*list, {"x"}, AddRow(*list, {"closed"}));
  group->SetExpanded(true);
  list->SetFocusedNode(list->GetNode(1), 0, true);
  Deactivate();
  ExpectMatchesGolden(list->Handle(), "outlook_buttons_preview");
}

// Five lists side by side on one form: row highlight while active, while inactive, hidden while inactive; a single
// highlighted cell with its focus rectangle; and the inactive frames, solid black and silver on the highlight.
TEST_F(UnboundPictureTest, SelectionAndFocusMarks) {
  form->SetBounds(0, 0, 640, 400);
  // The fixture's own list is shrunk to a single pixel to make room for the five lists of this
  // test.
  list->SetBounds(0, 0, 1, 1);
  struct Case {
    const char* name;
    TdiTreeListOptions options;
    bool hideSelection, hideFocusRect, outlook;
  };
  const TdiTreeListOptions rowSelect = kDefaultTreeListOptions;
  const TdiTreeListOptions cellSelect{TdiTreeListOption::aoEditing};
  // The three flags are hideSelection, hideFocusRect and outlook. The lists are stacked in this
  // order in the picture.
  const Case cases[] = {{"active", rowSelect, true, true, false},
                        {"inactive", rowSelect, false, true, false},
                        {"hidden", rowSelect, true, false, false},
                        {"cell", cellSelect, false, true, false},
                        {"silver", rowSelect, true, false, true}};
  // A header of 19 pixels and two rows of 17, 53 in all, so no list has empty space below its
  // rows.
  constexpr int kHeight = 19 + 2 * 17;
  std::vector<TdiTreeList*> lists;
  int y = 0;
  for (const Case& c : cases) {
    auto* shown = Make<TdiTreeList>(*form, form, c.name, {0, y, 190, y + kHeight});
    y += kHeight + 3;
    shown->SetBorderStyle(TFormBorderStyle::bsNone);
    shown->SetShowLines(false);
    AddColumn(*shown, c.name, 100);
    AddColumn(*shown, "B", 80);
    shown->SetOptions(c.options);
    shown->SetHideSelection(c.hideSelection);
    shown->SetHideFocusRect(c.hideFocusRect);
    if (c.outlook) shown->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
    AddRow(*shown, {"one", "1"});
    AddRow(*shown, {"two", "2"});
    // The focus goes to the first row's second column. With row selection the whole row is marked,
    // in the "cell" list that one cell.
    shown->SetFocusedNode(shown->GetNode(0), 1, true);
    lists.push_back(shown);
  }
  app->ProcessMessages();
  // Only one list can have the keyboard focus, so the first is drawn as active and the other four
  // as inactive.
  lists[0]->SetFocus();
  app->ProcessMessages();
  InvalidateRect(lists[0]->Handle(), nullptr, false);
  UpdateWindow(lists[0]->Handle());
  std::shared_ptr<TSurface> all = TakeScreenshot();
  const TPoint origin = form->ClientOrigin();
  // After the loop y is 5 * (53 + 3) = 280, so the picture holds all five lists and the gaps
  // between them.
  TSurface part(190, y);
  for (int py = 0; py < y; ++py) {
    // The lists are placed relative to the form's client area, so its origin on the screen is
    // added to each pixel.
    for (int px = 0; px < 190; ++px) part.SetPixel(px, py, all->Pixel(px + origin.X, py + origin.Y));
  }
  ExpectMatchesGolden(part, "selection_and_focus_marks");
}

TEST_F(UnboundPictureTest, FlatHeaderStylesAndPressedCell) {
  list->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  list->SetBorderStyle(TFormBorderStyle::bsSingle);
  list->Columns().Item(2).SetSorted(csUp);
  // Presses the header cell of Number from code, so no mouse button has to be held while the
  // picture is taken.
  list->SetDownColumn(1, true);
  AddTree();
  Deactivate();
  ExpectMatchesGolden(list->Handle(), "flat_header_pressed");
}

} // namespace
} // namespace qv::testing
