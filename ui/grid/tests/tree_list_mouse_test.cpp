// The mouse on a shown tree list of three levels with state images and images: the hit test, node clicks and the
// click timer, column sizing, header presses and clicks, and column drags with their drop index, made with synthetic
// input at screen points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/canvas/color.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "platform/winsys/menu.h"
#include "ui/grid/columns_list_box.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

using enum TdiTreeListHitTest;

// A tree list that writes the requests it gets from the mouse code into calls, as short strings,
// in place of carrying them out. These overrides do not call the base class, so a "moved 2 0" or
// "hide 1" leaves the columns as they were, and a test can compare the whole sequence of requests,
// an empty one included.
class MouseTreeList : public HookedTreeList {
public:
  using HookedTreeList::HookedTreeList;
  void DoBestFitColumn(int column) override { calls.push_back("best fit " + std::to_string(column)); }
  void DoColumnClick(int column) override { calls.push_back("click " + std::to_string(column)); }
  void ColumnMoved(int from, int to) override {
    calls.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
  }
  void HideColumn(int column) override { calls.push_back("hide " + std::to_string(column)); }
  void ShowEditor() override { calls.push_back("editor"); }
  // Ignores which node and column is asked about, so one flag switches customizing off for the
  // whole list.
  bool GetColumnDisableCustomizing(TdiTreeListNode*, TPersistent*) override { return disableCustomizing; }
  void ShowColumn(int column) override { calls.push_back("show " + std::to_string(column)); }
  // Column objects, and the hidden columns the customizing list shows.
  TPersistent* GetColumnObject(TdiTreeListNode*, int index) override {
    while (objects.size() <= static_cast<std::size_t>(index)) objects.push_back(std::make_unique<TPersistent>());
    // The loop above has filled the vector up to index, so asking for column 3 first creates the
    // objects 0 to 3. Each object sits behind its own pointer, so its address survives the vector
    // growing and columns can be compared by address.
    return objects[static_cast<std::size_t>(index)].get();
  }
  bool IsColumnInListBox(TdiTreeListNode*, TPersistent* column) override {
    // Membership goes by object identity: the hidden indexes are turned into column objects and
    // compared with the one asked about. The order of hidden and duplicates in it make no
    // difference.
    for (int index : hidden) {
      if (GetColumnObject(nullptr, index) == column) return true;
    }
    return false;
  }
  std::vector<std::string> calls;
  bool disableCustomizing = false;
  std::vector<std::unique_ptr<TPersistent>> objects;
  // Column indexes that decide what IsColumnInListBox answers. The header's columns keep their
  // width and place, so the x positions in the tests still count the hidden ones.
  std::vector<int> hidden;
};

// Fixture with one list at the top left of a form, 400 by 200 pixels. The mouse helpers take
// client points of the list, turn them into screen points and let the application handle the
// messages before they return, so a test can check the state right after each call.
class TreeListMouseTest : public TreeListTest {
protected:
  // Rows: A (0), its child A1 (1) with a state image, A1's child A11 (2), and the leaf B (3).
  void SetUp() override {
    TreeListTest::SetUp();
    // Paired with the Stop at the end of TearDown. The list is made after this call, and the base
    // teardown runs before the Stop.
    TreeListUnit::Start();
    TBitmap picture(16, 16);
    picture.Canvas().Brush().SetColor(clRed);
    picture.Canvas().FillRect({0, 0, 16, 16});
    images.Add(picture);
    stateImages.Add(picture);
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 600, 400);
    list = Make<MouseTreeList>(*form, form, "List", {0, 0, 400, 200});
    // Without a border, client point 0,0 is the list's own corner and the client area is the full
    // 400 pixels wide, which the fixed x positions in the tests count on.
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    // The left borders come out at 0, 100, 180, 240, 243 and 263, and the last column ends at 283.
    // From there to 400 is the space right of the columns. C3 with its 3 pixels is narrower than
    // the 5 pixel edge zone.
    SetColumns({{"C0", 100}, {"C1", 80}, {"C2", 60}, {"C3", 3}, {"C4", 20}, {"C5", 20}});
    list->SetImages(&images);
    list->SetStateImages(&stateImages);
    {
      TCustomdiTreeList::UpdateGuard update(*list);
      auto* a = list->AddRow({"A", "a"});
      auto* a1 = list->AddRow({"A1"}, a);
      // The state image pushes the icon and label of A1 further right than its level alone would:
      // the hit test finds the state icon at 40, the icon at 55 and the label at 70.
      a1->StateIndex = 0;
      list->AddRow({"A11"}, a1);
      list->AddRow({"B", "b"});
      list->FullExpand();
    }
    form->Show();
    list->SetFocus();
    app->ProcessMessages();
  }
  void TearDown() override {
    // Input is put back to rest while the list still exists, since a failed assertion can leave a
    // test early with a button down.
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }

  // The middle of a row: 19 pixels of header, 17 for each row above it and 8 into the row itself.
  // Row 0 gives 27 and row 3 gives 78. This holds while the list is scrolled to the top.
  static int RowY(int row) { return 19 + row * 17 + 8; }
  TPoint At(int x, int y) const { return list->ClientToScreen({x, y}); }
  void Down(int x, int y, MouseButton button = MouseButton::Left) {
    InputMouseDown(button, At(x, y));
    app->ProcessMessages();
  }
  void Move(int x, int y) {
    InputMouseMove(At(x, y));
    app->ProcessMessages();
  }
  void Up(int x, int y, MouseButton button = MouseButton::Left) {
    InputMouseUp(button, At(x, y));
    app->ProcessMessages();
  }
  void Click(int x, int y) {
    Down(x, y);
    Up(x, y);
  }
  // Presses at the first point, moves to each further point and releases at the last.
  void Drag(std::initializer_list<TPoint> points) {
    // Needs at least one point. With three, the button goes down at the first, the mouse moves to
    // the second and the third, and the release repeats the third, so the drop happens at a place
    // the mouse has already reached.
    const TPoint* p = points.begin();
    Down(p->X, p->Y);
    for (++p; p != points.end(); ++p) Move(p->X, p->Y);
    Up((p - 1)->X, (p - 1)->Y);
  }
  // The list's columns by caption and width, in place of those it has (each node keeps its strings), at least 8
  // pixels wide unless narrower from the start.
  void SetColumns(std::vector<std::pair<const char*, int>> columns) {
    TCustomdiTreeList::UpdateGuard update(*list);
    TdiTreeListColumns& all = list->Columns();
    while (all.Count() > static_cast<int>(columns.size())) all.Delete(all.Count() - 1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto& [caption, width] = columns[i];
      // Existing columns are reused in place and missing ones added at the end, so going from 6
      // columns to 1 keeps column 0 and going back adds five.
      TdiTreeListColumn& column = static_cast<int>(i) < all.Count() ? all.Item(static_cast<int>(i)) : all.Add();
      column.SetCaption(caption);
      // The minimum is 8 for a normal column but 3 for one of 3 pixels, since a minimum of 8 would
      // rule that width out. It is set before the width, so the width meets the new limit and not
      // the old one.
      column.SetMinWidth(std::min(8, width));
      column.SetWidth(width);
    }
  }
  int Width(int column) const { return list->Columns().Item(column).GetWidth(); }
  // Works on a copy of the set and hands it back whole, so the other options stay as they are.
  void SetOption(TdiTreeListOption option, bool on) {
    TdiTreeListOptions options = list->Options();
    if (on) options.Include(option);
    else options.Exclude(option);
    list->SetOptions(options);
  }
  // Reads the pixel from a picture of the screen, so it sees what is drawn over the list, such as
  // the sizing line.
  TColor ScreenColor(int x, int y) const {
    const TPoint p = At(x, y);
    return PixelToColor(TakeScreenshot()->Pixel(p.X, p.Y));
  }
  HCURSOR CursorOf(TCursor cursor) const { return Screen->Cursors(cursor); }
  // The cast holds as long as the list is filled with text nodes. A null node gives "-", the mark
  // the hit test table uses for no node.
  static String Name(const TdiTreeListNode* node) {
    return node == nullptr ? "-" : static_cast<const TdiTreeListTextNode*>(node)->GetString(0);
  }

  // The list is given the addresses of these two image lists, so they have to stay in place for as
  // long as it uses them.
  TImageList images{16, 16};
  TImageList stateImages{16, 16};
  TForm* form = nullptr;
  MouseTreeList* list = nullptr;
};

// Each case puts the list into its variant, asks GetHitInfo about one client point and compares
// the region, the column and the node's name; no mouse input is involved. The column and the node
// are independent: below the last row at x 50 there is no node, yet the column is 0, while right
// of the columns there is a node and the column is -1.
TEST_F(TreeListMouseTest, TheHitTest) {
  enum class Variant { normal, offset30, noRoot, outlook };
  struct Case {
    Variant variant;
    int x, y;
    TdiTreeListHitTest hit;
    int column;
    const char* node;
  };
  const int header = 8;
  // The header figures follow from the widths. C0 ends at 100, so its edge starts at 95 and 94 is
  // still the cell. C2 ends at 240, so 236 lies in its last 5 pixels, but C3 has just 3 pixels and
  // the edge counts as column 3's.
  const Case cases[] = {
      // Header cells and their edges: the edge is the last 5 pixels; a collapsed neighbour takes the edge.
      {Variant::normal, 94, header, htColumn, 0, "-"},
      {Variant::normal, 96, header, htColumnEdge, 0, "-"},
      {Variant::normal, 234, header, htColumn, 2, "-"},
      {Variant::normal, 236, header, htColumnEdge, 3, "-"},
      {Variant::normal, 350, header, htNowhere, -1, "-"},
      // Rows: button, indent, state icon, icon, label, right of the columns, no row, outside.
      {Variant::normal, 5, RowY(0), htButton, 0, "A"},
      {Variant::normal, 20, RowY(0), htIcon, 0, "A"},
      {Variant::normal, 40, RowY(0), htLabel, 0, "A"},
      {Variant::normal, 5, RowY(1), htIndent, 0, "A1"},
      {Variant::normal, 20, RowY(1), htButton, 0, "A1"},
      {Variant::normal, 40, RowY(1), htStateIcon, 0, "A1"},
      {Variant::normal, 55, RowY(1), htIcon, 0, "A1"},
      {Variant::normal, 70, RowY(1), htLabel, 0, "A1"},
      {Variant::normal, 40, RowY(2), htIndent, 0, "A11"},
      {Variant::normal, 50, RowY(2), htIcon, 0, "A11"},
      {Variant::normal, 150, RowY(1), htLabel, 1, "A1"},
      {Variant::normal, 350, RowY(0), htRight, -1, "A"},
      {Variant::normal, 50, RowY(8), htNowhere, 0, "-"},
      {Variant::normal, -1, 50, htOutside, -1, "-"},
      {Variant::normal, 50, 200, htOutside, -1, "-"},
      // The same regions 30 pixels to the left.
      {Variant::offset30, 64, header, htColumn, 0, "-"},
      {Variant::offset30, 66, header, htColumnEdge, 0, "-"},
      {Variant::offset30, 0, RowY(0), htIcon, 0, "A"},
      {Variant::offset30, 5, RowY(0), htLabel, 0, "A"},
      {Variant::offset30, 0, RowY(1), htButton, 0, "A1"},
      {Variant::offset30, 10, RowY(1), htStateIcon, 0, "A1"},
      {Variant::offset30, 20, RowY(1), htIcon, 0, "A1"},
      {Variant::offset30, 40, RowY(1), htLabel, 0, "A1"},
      // Without the root level.
      {Variant::noRoot, 5, RowY(0), htIcon, 0, "A"},
      {Variant::noRoot, 5, RowY(1), htButton, 0, "A1"},
      {Variant::noRoot, 5, RowY(2), htIndent, 0, "A11"},
      {Variant::noRoot, 20, RowY(2), htIndent, 0, "A11"},
      // The outlook style: a leaf starts one indent further left, a group row is label past its button.
      {Variant::outlook, 5, RowY(3), htIcon, 0, "B"},
      {Variant::outlook, 5, RowY(0), htButton, 0, "A"},
      {Variant::outlook, 20, RowY(0), htLabel, 0, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.variant)) + " at " + std::to_string(c.x) + "," +
                 std::to_string(c.y));
    // Each case starts from an unscrolled list with C5 at 20 pixels, because an offset case before
    // it has changed both.
    list->SetLeftCoord(0);
    list->Columns().Item(5).SetWidth(20);
    list->SetShowRoot(c.variant != Variant::noRoot);
    list->SetPaintStyle(c.variant == Variant::outlook ? TdiTreeListPaintStyle::psOutlook
                                                      : TdiTreeListPaintStyle::psStandard);
    if (c.variant == Variant::offset30) {
      // The columns add up to 283 pixels, less than the 400 of the list, which leaves nothing to
      // scroll. With C5 at 200 they take 463 and give room for an offset of 30. The assertion ends
      // the test if the list did not take that offset.
      list->Columns().Item(5).SetWidth(200);
      list->LayoutChanged();
      list->SetLeftCoord(30);
      ASSERT_EQ(list->LeftCoord(), 30);
    }
    const TdiTreeListHitInfo info = list->GetHitInfo({c.x, c.y});
    EXPECT_EQ(info.HitTest, c.hit);
    EXPECT_EQ(info.Column, c.column);
    EXPECT_EQ(Name(info.Node), c.node);
  }
}

// Follows one sizing from press to release and reads the sizing line off the screen at y 150. The
// four rows end at 87, so the plain background shows there.
TEST_F(TreeListMouseTest, SizingAColumn) {
  // The split cursor over an edge.
  Move(97, 8);
  EXPECT_EQ(GetCursor(), CursorOf(crHSplit));
  Move(50, 8);
  EXPECT_NE(GetCursor(), CursorOf(crHSplit));

  // Taken before the press, while no line is drawn, as the colour the later readings are compared
  // with.
  const TColor background = ScreenColor(97, 150);
  Down(97, 8);
  EXPECT_EQ(list->State(), TdiTreeListState::tsColumnSizing);
  EXPECT_NE(ScreenColor(97, 150), background) << "the sizing line";
  Move(150, 8);
  EXPECT_EQ(ScreenColor(97, 150), background) << "moved away";
  EXPECT_NE(ScreenColor(150, 150), background);
  EXPECT_EQ(GetCursor(), CursorOf(crHSplit));
  // C0 starts at 0 with a minimum width of 8, so a mouse at 2 leaves the line at 8. On the other
  // side the line stops at the last client pixel, although the mouse is well outside the list.
  Move(2, 8);
  EXPECT_EQ(list->SizingPos(), 8) << "the column's minimum width";
  Move(600, 8);
  EXPECT_EQ(list->SizingPos(), list->ClientWidth() - 1);
  Move(150, 8);
  Up(150, 8);
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  // The width includes the pixel under the line: 0 to 150 makes 151.
  EXPECT_EQ(Width(0), 151);
  app->ProcessMessages();
  EXPECT_EQ(ScreenColor(150, 150), background) << "the line is gone";

  // A double click on an edge asks for the best fit.
  Click(228, 8);
  // C1 now runs from 151 to 231, so 228 is in the last 5 pixels of column 1. The test clock does
  // not move between the two clicks, so they count as a double click.
  Click(228, 8);
  EXPECT_EQ(list->calls, std::vector<std::string>{"best fit 1"});
}

// However the sizing is broken off, the state, the width and the picture on the screen must be as
// they were before the press. The releases at the end come after the gesture is over and must not
// apply it after all.
TEST_F(TreeListMouseTest, SizingIsCancelledWithoutAChange) {
  struct Case {
    const char* name;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      {"Escape", [this] { InputKey(VK_ESCAPE); app->ProcessMessages(); }},
      {"the right button", [this] { Down(150, 8, MouseButton::Right); }},
      {"a cancel-mode message", [this] { SendMessage(list->Handle(), WM_CANCELMODE, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TColor background = ScreenColor(150, 150);
    Down(97, 8);
    Move(150, 8);
    c.cancel();
    EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
    EXPECT_EQ(ScreenColor(150, 150), background);
    Up(150, 8);
    // Releases the right button that the second case pressed, so the next case starts with no
    // button down.
    Up(150, 8, MouseButton::Right);
    EXPECT_EQ(Width(0), 100);
    // 150 is inside C1, well away from its edge at 175, so a split cursor here would mean the
    // sizing is still going on.
    EXPECT_NE(GetCursor(), CursorOf(crHSplit));
  }
}

TEST_F(TreeListMouseTest, PressingAHeaderCell) {
  // With column moving off, leaving the cell keeps the press alive instead of turning it into a
  // drag, so ColumnPressed can be seen going false at 200, which is in C2.
  SetOption(TdiTreeListOption::aoColumnMoving, false);
  Down(140, 8);
  EXPECT_EQ(list->State(), TdiTreeListState::tsColumnDown);
  EXPECT_EQ(list->DownColumn(), 1);
  EXPECT_TRUE(list->ColumnPressed());
  Move(200, 8);
  EXPECT_FALSE(list->ColumnPressed()) << "out of its cell";
  Up(200, 8);
  EXPECT_TRUE(list->calls.empty()) << "released outside: no click";
  EXPECT_EQ(list->DownColumn(), -1);
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);

  // The route leaves C1 at 180 and comes back to 150. The place where the button goes up decides,
  // not the way there.
  Drag({{140, 8}, {200, 8}, {150, 8}});
  EXPECT_EQ(list->calls, std::vector<std::string>{"click 1"}) << "moved back and released over it";

  // With column moving a move of 5 pixels keeps it pressed, 6 start a drag.
  SetOption(TdiTreeListOption::aoColumnMoving, true);
  Down(140, 8);
  // 5 pixels on both axes are about 7 in a straight line, yet no drag starts, so the limit applies
  // to each axis by itself. The move to 146 is 6 in x and 0 in y and does start one.
  Move(145, 13);
  EXPECT_EQ(list->State(), TdiTreeListState::tsColumnDown);
  EXPECT_TRUE(list->ColumnPressed());
  ExpectMatchesGolden(list->Handle(), "header_pressed");
  Move(146, 8);
  EXPECT_EQ(list->State(), TdiTreeListState::tsColumnDraging);
  ASSERT_NE(list->ColumnDragImages(), nullptr);
  // The picture is as wide as C1, the dragged column.
  EXPECT_EQ(list->ColumnDragImages()->Width(), 80);
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(list->ColumnDragImages(), nullptr);
  // The position ArrowsPos gives when there is no insertion place to show; the tests use it as the
  // sign for no arrows.
  EXPECT_EQ(list->ArrowsPos(), (TPoint{-100, -100}));
  Up(146, 8);
  EXPECT_EQ(list->calls, std::vector<std::string>{"click 1"}) << "an ended drag drops nothing";
}

// Runs a full drag for each case and compares the request the list makes. The second number of a
// move is the index the column has once it is taken out of its old place: C0 dropped behind C2 is
// asked for at 2 and not 3, while C2 dropped behind C0 goes to 1.
TEST_F(TreeListMouseTest, DroppingADraggedColumn) {
  struct Case {
    const char* name;
    TPoint from, to;
    std::vector<std::string> want;
    bool extCustomizing = false;
    bool disableCustomizing = false;
    // How many columns the case keeps. 1 leaves C0 alone, so hiding it would empty the header.
    int columns = 6;
  };
  // The borders are at 0, 100, 180, 240, 280, 320 and 360. A press at 210 takes C2; 10 is left of
  // the middle of C0 at 50 and 60 is right of it. 380 is past the end at 360 and gives the last
  // index, 5.
  const Case cases[] = {
      {"into the left half of a column: before it", {210, 8}, {10, 8}, {"moved 2 0"}},
      {"into the right half of a column: after it", {210, 8}, {60, 8}, {"moved 2 1"}},
      {"into the right half of a later column", {50, 8}, {230, 8}, {"moved 0 2"}},
      {"back on its own extent: nothing", {140, 8}, {170, 8}, {}},
      {"beyond the last column: to the end", {140, 8}, {380, 8}, {"moved 1 5"}},
      {"outside the header: nothing", {140, 8}, {140, 100}, {}},
      {"outside the header with extended customizing: hidden", {140, 8}, {140, 100}, {"hide 1"}, true},
      {"but not when its customizing is disabled", {140, 8}, {140, 100}, {}, true, true},
      {"nor the last visible column", {50, 8}, {50, 100}, {}, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->calls.clear();
    const std::vector<std::pair<const char*, int>> columns{{"C0", 100}, {"C1", 80}, {"C2", 60},
                                                          {"C3", 40}, {"C4", 40}, {"C5", 40}};
    SetColumns({columns.begin(), columns.begin() + c.columns});
    list->disableCustomizing = c.disableCustomizing;
    SetOption(TdiTreeListOption::aoExtCustomizing, c.extCustomizing);
    list->LayoutChanged();
    // The point in between is 6 pixels lower, at y 14 still inside the header but far enough to
    // start the drag, so the last move already runs as part of one.
    Drag({c.from, {c.from.X, c.from.Y + 6}, c.to});
    EXPECT_EQ(list->calls, c.want);
    EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
    EXPECT_EQ(list->DownColumn(), -1);
    EXPECT_EQ(list->ColumnDragImages(), nullptr);
  }
}

// Watches a single drag of C1 up to its release: where the arrows stand, which cursor shows, that
// the floating windows stay out of the mouse's way, and how the header scrolls near its edge.
TEST_F(TreeListMouseTest, WhileAColumnIsDragged) {
  // 520 pixels of columns in a list of 400 leave 120 to scroll, enough for the two steps of 32
  // further down.
  SetColumns({{"C0", 100}, {"C1", 80}, {"C2", 60}, {"C3", 40}, {"C4", 40}, {"C5", 200}});
  list->LayoutChanged();
  const TPoint origin = list->ClientOrigin();
  Down(140, 8);
  Move(140, 14);
  // The arrows stand at the insertion position: the near border of the column under the mouse.
  Move(230, 8);
  // 230 is in the right half of C2, which runs from 180 to 240, so the insertion border is 240.
  // The arrows' window starts 5 pixels left of the border and 9 above the list. At 190, in the
  // left half, the border is 180.
  EXPECT_EQ(list->ArrowsPos(), (TPoint{origin.X + 240 - 5, origin.Y - 9}));
  Move(190, 8);
  EXPECT_EQ(list->ArrowsPos(), (TPoint{origin.X + 180 - 5, origin.Y - 9}));
  EXPECT_EQ(GetCursor(), CursorOf(list->Cursor()));
  // The arrows and the cell's picture float over the header: never active, never hit.
  ASSERT_NE(list->ArrowsOverlay(), nullptr);
  ASSERT_NE(list->ColumnOverlay(), nullptr);
  EXPECT_TRUE(list->ArrowsOverlay()->Visible());
  EXPECT_TRUE(list->ColumnOverlay()->Visible());
  EXPECT_EQ(GetActiveWindow(), form->Handle());
  // y 24 is just below the 19 pixel header. The list itself must be found there, or the arrows
  // would stand between the mouse and the list during the drag.
  EXPECT_EQ(WindowFromPoint({origin.X + 180, origin.Y + 19 + 5}), list->Handle()) << "under the lower arrow";
  {
    const std::shared_ptr<TSurface> screen = TakeScreenshot();
    // Cut from the screen because the arrows reach beyond the header: 9 rows above it, its own 19
    // and 9 below, 37 in all.
    TSurface cut(260, 19 + 18);
    for (int y = 0; y < cut.Height(); ++y) {
      for (int x = 0; x < cut.Width(); ++x) cut.SetPixel(x, y, screen->Pixel(origin.X + x, origin.Y - 9 + y));
    }
    ExpectMatchesGolden(cut, "column_drag_arrows");
  }
  // Outside the header: no arrows, the delete cursor.
  Move(190, 100);
  EXPECT_EQ(list->ArrowsPos(), (TPoint{-100, -100}));
  EXPECT_EQ(GetCursor(), CursorOf(crDeleteColumn));
  // Near the right edge the header scrolls 32 pixels a tick.
  Move(list->ClientWidth() - 5, 8);
  EXPECT_TRUE(TreeListUnit::HScrollTimerRunning());
  // Time stands still until the test moves its clock, so each of these two calls lets one tick
  // happen: the offset goes to 32 and then to 64.
  Advance(100);
  EXPECT_EQ(list->LeftCoord(), 32);
  Advance(100);
  EXPECT_EQ(list->LeftCoord(), 64);
  // Away from the edge the timer stops while the drag itself goes on. The release then has to take
  // both overlays down and leave the timer stopped.
  Move(200, 8);
  EXPECT_FALSE(TreeListUnit::HScrollTimerRunning());
  Up(200, 8);
  EXPECT_FALSE(TreeListUnit::HScrollTimerRunning());
  EXPECT_EQ(list->ArrowsOverlay(), nullptr);
  EXPECT_EQ(list->ColumnOverlay(), nullptr);
}

// Hiding counts its calls, so two hides need two shows. The gesture keeps following the mouse
// meanwhile, and the picture returns at the place reached, not at the one where it was hidden.
TEST_F(TreeListMouseTest, HiddenDragImagesComeBackWhereTheGestureGotTo) {
  // The sizing line, nested.
  const TColor background = ScreenColor(150, 150);
  Down(97, 8);
  Move(120, 8);
  list->HideDragImages();
  list->HideDragImages();
  EXPECT_TRUE(list->DragImagesHidden());
  EXPECT_EQ(ScreenColor(120, 150), background);
  // A move counts even while the line is hidden: after the second show the line stands at 150, and
  // 120, where it was hidden, stays clear.
  Move(150, 8);
  EXPECT_EQ(ScreenColor(150, 150), background) << "no line drawn while hidden";
  list->ShowDragImages();
  EXPECT_EQ(ScreenColor(150, 150), background) << "still hidden by the outer call";
  list->ShowDragImages();
  EXPECT_FALSE(list->DragImagesHidden());
  EXPECT_NE(ScreenColor(150, 150), background);
  EXPECT_EQ(ScreenColor(120, 150), background);
  // Now the sizing ends with the line hidden. The width is still applied, and the show that
  // follows must not draw a line for a sizing that is over.
  list->HideDragImages();
  Up(150, 8);
  EXPECT_EQ(Width(0), 151);
  EXPECT_EQ(ScreenColor(150, 150), background) << "ended while hidden: nothing left behind";
  list->ShowDragImages();
  EXPECT_EQ(ScreenColor(150, 150), background) << "nothing to show once the gesture ended";

  // The column drag's cell and arrows.
  Down(140, 8);
  // C0 is 151 pixels wide by now, so the press at 140 took C0 and not C1. The 6 pixels down start
  // the drag.
  Move(140, 14);
  Move(190, 8);
  ASSERT_NE(list->ColumnOverlay(), nullptr);
  list->HideDragImages();
  EXPECT_FALSE(list->ArrowsOverlay()->Visible());
  EXPECT_FALSE(list->ColumnOverlay()->Visible());
  // The overlays stay hidden over this move, yet it decides where they return. 230 is in the right
  // half of C1, which runs from 151 to 231, so the arrows belong at 231, the left border of column
  // 2.
  Move(230, 8);
  EXPECT_FALSE(list->ArrowsOverlay()->Visible());
  EXPECT_FALSE(list->ColumnOverlay()->Visible());
  list->ShowDragImages();
  EXPECT_TRUE(list->ArrowsOverlay()->Visible());
  EXPECT_TRUE(list->ColumnOverlay()->Visible());
  TRect arrows;
  GetWindowRect(list->ArrowsOverlay()->Handle(), arrows);
  EXPECT_EQ((TPoint{arrows.Left, arrows.Top}), list->ArrowsPos()) << "the arrows where the moves put them";
  EXPECT_EQ(list->ArrowsPos().X, list->ClientOrigin().X + list->GetColumnLeft(2) - 5);
  TRect cell;
  GetWindowRect(list->ColumnOverlay()->Handle(), cell);
  // Compares the middle of the floating cell with the mouse. The one pixel allowed leaves room for
  // rounding when an odd width is halved.
  EXPECT_LE(std::abs((cell.Left + cell.Right) / 2 - At(230, 8).X), 1) << "the cell came back under the mouse";
  Up(230, 8);
}

TEST_F(TreeListMouseTest, ClickingNodes) {
  int doubleClicks = 0, clicks = 0;
  list->OnDblClick = [&doubleClicks](TComponent*) { ++doubleClicks; };
  list->OnClick = [&clicks](TComponent*) { ++clicks; };
  TdiTreeListNode* a = list->GetNode(0);
  Click(60, RowY(3));
  EXPECT_EQ(Name(list->GetFocused()), "B");
  EXPECT_EQ(clicks, 1);

  // A double click on a label toggles the node and is reported once; the button toggles it too.
  Click(60, RowY(0));
  // The click on B was 51 pixels lower, so it does not pair with the first click on A. This one
  // falls on the same point with no time in between and completes a double click.
  Click(60, RowY(0));
  EXPECT_FALSE(a->Expanded());
  EXPECT_EQ(doubleClicks, 1);
  // One past the double click time, so the next click starts afresh.
  Advance(GetDoubleClickTime() + 1);
  Click(5, RowY(0));
  EXPECT_TRUE(a->Expanded());
  EXPECT_EQ(doubleClicks, 1);
  Click(60, 8);
  // B gave the first click. Of the four since then, two on A's label, one on its button and one on
  // the header, just one more was counted.
  EXPECT_EQ(clicks, 2) << "a header click is no node click";
}

// A press on a row that is already selected leaves the selection alone until the button goes up;
// the release then reduces it to that row. The focus moves at once, with the press.
TEST_F(TreeListMouseTest, ClickingInAMultipleSelection) {
  SetOption(TdiTreeListOption::aoMultiSelect, true);
  SetOption(TdiTreeListOption::aoExtMultiSelect, true);
  list->ClearSelection();
  for (int row : {0, 1, 2}) list->GetAbsoluteNode(row)->SetSelected(true);
  Down(60, RowY(1));
  EXPECT_EQ(list->GetSelectedCount(), 3) << "kept while the button is down";
  EXPECT_EQ(Name(list->GetFocused()), "A1");
  Up(60, RowY(1));
  EXPECT_EQ(list->GetSelectedCount(), 1);
  EXPECT_EQ(list->GetSelectedItem(0), list->GetAbsoluteNode(1));
  EXPECT_EQ(list->SelectionAnchor(), list->GetAbsoluteNode(1));

  // A Ctrl click toggles and ends there.
  Advance(GetDoubleClickTime() + 1);
  // The key is held over the whole click. B joins A1 instead of replacing it, which makes two
  // selected rows, and the anchor moves on to B.
  InputKeyDown(VK_CONTROL);
  Click(60, RowY(3));
  InputKeyUp(VK_CONTROL);
  app->ProcessMessages();
  EXPECT_EQ(list->GetSelectedCount(), 2);
  EXPECT_EQ(list->SelectionAnchor(), list->GetAbsoluteNode(3));
}

// The editor opens when B is clicked while it has the focus from an earlier click, and not before
// the double click time has passed without another click. The click timer covers that wait.
TEST_F(TreeListMouseTest, ASlowSecondClickOpensTheEditor) {
  SetOption(TdiTreeListOption::aoRowSelect, false);
  Click(60, RowY(3));
  // Past the double click time, so the two clicks count as separate ones.
  Advance(GetDoubleClickTime() + 1);
  Click(60, RowY(3));
  EXPECT_TRUE(TreeListUnit::ClickTimerRunning());
  EXPECT_TRUE(list->calls.empty());
  Advance(GetDoubleClickTime());
  EXPECT_EQ(list->calls, std::vector<std::string>{"editor"});

  // A double click instead kills the timer.
  list->calls.clear();
  Advance(GetDoubleClickTime() + 1);
  Click(60, RowY(3));
  // B still has the focus, so a single click here would open the editor after the wait. The second
  // click makes it a double click, and calls must still be empty once the time is over.
  Click(60, RowY(3));
  EXPECT_FALSE(TreeListUnit::ClickTimerRunning());
  Advance(GetDoubleClickTime());
  EXPECT_TRUE(list->calls.empty());
}

// Adds the window for hidden columns to the mouse fixture. The captions sort differently from the
// column indexes, so a mix-up of list position and column index shows up in the results.
class TreeListCustomizingTest : public TreeListMouseTest {
protected:
  void SetUp() override {
    TreeListMouseTest::SetUp();
    SetColumns({{"Name", 100}, {"Number", 80}, {"Date", 60}, {"Time", 40}, {"Ring", 40}, {"Zone", 40}});
    // Zone, Number and Time. This order must not show in the window, which lists them by caption.
    list->hidden = {5, 1, 3};
    list->LayoutChanged();
  }
  TColumnsListBox* Box() const { return list->ColumnsListBox(); }
  std::vector<String> Items() const {
    std::vector<String> items;
    for (int i = 0; i < Box()->Items().Count(); ++i) items.push_back(Box()->Items()[i]);
    return items;
  }
  // A point of list item `index`, in the list box's client coordinates, on the screen.
  TPoint ItemPoint(int index, int dx = 0, int dy = 0) const {
    const TRect r = Box()->ItemRect(index);
    // The base point is 40 pixels in and 5 down from the item's corner. dx and dy shift it, so a
    // drag distance can be given relative to the press.
    return Box()->ClientToScreen({r.Left + 40 + dx, r.Top + 5 + dy});
  }
};

TEST_F(TreeListCustomizingTest, TheWindowListsTheHiddenColumnsSorted) {
  int ended = 0;
  list->OnEndColumnsCustomizing = [&ended](TComponent*) { ++ended; };
  list->ColumnsCustomizing();
  app->ProcessMessages();
  ASSERT_TRUE(list->GetIsCustomizing());
  TForm* window = list->CustomizingForm();
  EXPECT_EQ(window->Caption(), "Columns");
  EXPECT_EQ(window->Width(), 180);
  // Room for ten items, each as high as the header, and 4 pixels more; with a header of 19 that
  // makes 194.
  EXPECT_EQ(window->ClientHeight(), 10 * list->HeaderHeight() + 4);
  EXPECT_EQ(Items(), (std::vector<String>{"Number", "Time", "Zone"}));
  EXPECT_EQ(Box()->ItemIndex(), 0);
  EXPECT_EQ(Box()->ItemHeight(), list->HeaderHeight());
  ExpectMatchesGolden(window->Handle(), "customizing_window");
  // The window menu keeps Move and Close.
  const HMENU menu = GetSystemMenu(window->Handle(), false);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(GetMenuItemID(menu, 0), SC_MOVE);
  EXPECT_EQ(GetMenuItemID(menu, 1), SC_CLOSE);

  // Closing remembers the place, reopening uses it.
  window->SetBounds(40, 50, window->Width(), window->Height());
  list->EndColumnsCustomizing();
  app->ProcessMessages();
  EXPECT_FALSE(list->GetIsCustomizing());
  EXPECT_EQ(ended, 1);
  list->ColumnsCustomizing();
  EXPECT_EQ(list->CustomizingForm()->Left(), 40);
  EXPECT_EQ(list->CustomizingForm()->Top(), 50);
}

// The selection follows the column and not the position: when Ring comes in before it, Time moves
// from 1 to 2 and stays selected. When Time itself leaves, the first item is taken, and an empty
// list has -1.
TEST_F(TreeListCustomizingTest, RefreshingKeepsTheSelectedColumn) {
  list->ColumnsCustomizing();
  Box()->SetItemIndex(1);  // "Time"
  list->hidden = {5, 1, 3, 4};
  list->UpdateCustomizingColumns();
  EXPECT_EQ(Items(), (std::vector<String>{"Number", "Ring", "Time", "Zone"}));
  EXPECT_EQ(Box()->Items()[Box()->ItemIndex()], "Time");
  list->hidden = {5, 1, 4};
  list->UpdateCustomizingColumns();
  EXPECT_EQ(Box()->ItemIndex(), 0) << "the selected column left the list";
  list->hidden = {};
  list->UpdateCustomizingColumns();
  EXPECT_EQ(Box()->ItemIndex(), -1);
}

// A drag out of the list box starts at 4 pixels, less than the 6 of a header cell. From then on
// the list is in the same dragging state, with the same arrows, but the drop asks for ShowColumn
// instead of a move.
TEST_F(TreeListCustomizingTest, DraggingAColumnOutOfTheList) {
  list->ColumnsCustomizing();
  app->ProcessMessages();
  // "Time" (absolute 3) is the second item.
  InputMouseDown(MouseButton::Left, ItemPoint(1));
  app->ProcessMessages();
  EXPECT_EQ(Box()->DragIndex(), 1);
  InputMouseMove(ItemPoint(1, 3, 3));
  app->ProcessMessages();
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal) << "3 pixels start nothing";
  InputMouseMove(ItemPoint(1, 4, 0));
  app->ProcessMessages();
  EXPECT_EQ(list->State(), TdiTreeListState::tsColumnDraging);
  EXPECT_EQ(GetCursor(), CursorOf(crDrag)) << "still over the window";
  InputMouseMove(At(190, 8));
  app->ProcessMessages();
  EXPECT_EQ(list->ArrowsPos(), (TPoint{list->ClientOrigin().X + 180 - 5, list->ClientOrigin().Y - 9}));
  InputMouseUp(MouseButton::Left, At(190, 8));
  app->ProcessMessages();
  // 2 is the place to show the column at, in front of Date at 180. The dragged column itself is
  // number 3.
  EXPECT_EQ(list->calls, std::vector<std::string>{"show 2"});
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(Box()->DragIndex(), -1);

  // A capture taken away cancels the drag.
  list->calls.clear();
  InputMouseDown(MouseButton::Left, ItemPoint(1));
  InputMouseMove(ItemPoint(1, 10, 0));
  InputMouseMove(At(190, 8));
  app->ProcessMessages();
  ASSERT_EQ(list->State(), TdiTreeListState::tsColumnDraging);
  // The button is still down when the form takes the capture. No messages are processed before the
  // checks, so the cancel has to happen within this call.
  SetCapture(form->Handle());
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(list->ArrowsOverlay(), nullptr);
  InputMouseUp(MouseButton::Left, At(190, 8));
  app->ProcessMessages();
  EXPECT_TRUE(list->calls.empty());
}

// The drag starts on Number in the header and ends over the list box. There the arrows go away,
// the drag cursor shows, and the drop asks for the column to be hidden.
TEST_F(TreeListCustomizingTest, AHeaderColumnDroppedOnTheWindowIsHidden) {
  list->ColumnsCustomizing();
  app->ProcessMessages();
  Down(140, 8);
  Move(140, 15);
  InputMouseMove(ItemPoint(0));
  app->ProcessMessages();
  EXPECT_EQ(list->ArrowsPos(), (TPoint{-100, -100}));
  EXPECT_EQ(GetCursor(), CursorOf(crDrag));
  InputMouseUp(MouseButton::Left, ItemPoint(0));
  app->ProcessMessages();
  EXPECT_EQ(list->calls, std::vector<std::string>{"hide 1"});
}

// Adds 20 rows, which makes the list longer than its page, and turns on automatic dragging.
// OnDragOver records how the list looks during a drag, since the drag is over again when
// ProcessMessages returns.
class TreeListNodeDragTest : public TreeListMouseTest {
protected:
  void SetUp() override {
    TreeListMouseTest::SetUp();
    {
      TCustomdiTreeList::UpdateGuard update(*list);
      for (int i = 0; i < 20; ++i) list->AddRow({("R" + std::to_string(i)).c_str()});
    }
    list->SetDragMode(TDragMode::dmAutomatic);
    list->OnDragOver = [this](TComponent*, TComponent*, int, int y, TDragState, bool& accept) {
      seen.push_back(std::to_string(static_cast<int>(list->State())) + " " + Name(list->GetFocused()) + " " +
                     std::to_string(y));
      images.push_back(list->GetDragImages() != nullptr ? list->GetDragImages()->Width() : 0);
      vertical = TreeListUnit::VScrollTimerRunning();
      // Lets time pass in the middle of the drag, so that timers come due while it is running.
      // Zero leaves the clock alone.
      if (advance > 0) clock.Advance(advance);
      accept = true;
    };
  }
  std::vector<std::string> seen;
  // Widths of the drag picture, one for each entry of seen, 0 where there was none. The name hides
  // the base fixture's image list, which the list was given in the base SetUp.
  std::vector<int> images;
  // The scroll timer's state at the latest drag over, not a sum over the whole drag.
  bool vertical = false;
  int advance = 0;
};

// The moves and keys are queued without being handled; the one ProcessMessages call then runs the
// drag from its start to the Escape that ends it.
TEST_F(TreeListNodeDragTest, PressingARowAndMovingDragsIt) {
  Down(60, RowY(3));
  EXPECT_EQ(list->State(), TdiTreeListState::tsNodeDown);
  InputMouseMove(At(60, RowY(3) + 6));  // leaves the press box: the drag waits for the system's distance
  InputMouseMove(At(60, RowY(3) + 12));
  InputKey(VK_ADD);  // the row under the mouse is a leaf: nothing
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  const int dragging = static_cast<int>(TdiTreeListState::tsNodeDraging);
  ASSERT_FALSE(seen.empty()) << "the drag started";
  // The press is at 78 and the first drag over reports 90, so the move by 6 was not reported as
  // one.
  EXPECT_EQ(seen.front(), std::to_string(dragging) + " B " + std::to_string(RowY(3) + 12));
  EXPECT_GT(images.front(), 0) << "with the row's picture";
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(list->GetDragImages(), nullptr);
  EXPECT_EQ(list->NodeOverlay(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(list->DownNode(), nullptr);
}

// First B is held over A, and Subtract collapses A. With A1 and A11 no longer displayed B is row
// 1, so the second press takes B again, and Add opens A.
TEST_F(TreeListNodeDragTest, TheKeypadExpandsAndCollapsesTheRowUnderTheMouse) {
  TdiTreeListNode* a = list->GetNode(0);
  Down(60, RowY(3));
  InputMouseMove(At(60, RowY(3) + 6));
  InputMouseMove(At(60, RowY(0)));
  InputKey(VK_SUBTRACT);
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  EXPECT_FALSE(a->Expanded());
  // Escape ended the first drag without a mouse release, so the input is reset before the next
  // press.
  ResetInput();
  Down(60, RowY(1));
  InputMouseMove(At(60, RowY(1) + 6));
  InputMouseMove(At(60, RowY(0)));
  InputKey(VK_ADD);
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  EXPECT_TRUE(a->Expanded());
}

TEST_F(TreeListNodeDragTest, NearTheBottomTheFocusMovesARowATick) {
  const int lastFull = list->RowCount() - 1;
  Down(60, RowY(3));
  InputMouseMove(At(60, RowY(3) + 6));
  InputMouseMove(At(60, RowY(lastFull)));
  InputMouseMove(At(60, RowY(lastFull) + 1));
  // Once the moves are handled the mouse rests: a helper timer lets time pass, then presses Escape.
  advance = 100;
  int rests = 0;
  // The first two ticks each push the clock on by another 100, the helper's own period, so time
  // goes on without any mouse input; the third queues the Escape that ends the drag. The callback
  // uses rests by reference, so the timer has to be killed before the test returns.
  const std::uintptr_t helper = SetTimer(nullptr, 0, 100, [&](HWND, UINT, WPARAM, std::uint32_t) {
    if (++rests == 3) InputKey(VK_ESCAPE);
    else clock.Advance(100);
  });
  app->ProcessMessages();
  KillTimer(nullptr, helper);
  // One report for each of the two moves to the bottom row; the resting mouse adds none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(vertical) << "the last full row scrolls the page";
  EXPECT_GT(list->GetFocusedNumber(), lastFull) << "the ticks moved the focus down";
  EXPECT_FALSE(TreeListUnit::VScrollTimerRunning()) << "gone with the drag";
}

// The press belongs to a node, so deleting that node has to end it, or the moves would drag a row
// that is gone. Nothing may remain of the press: no drag over, no picture and no capture.
TEST_F(TreeListNodeDragTest, ARowDeletedUnderThePressStartsNothing) {
  Down(60, RowY(3));
  list->GetAbsoluteNode(3)->Delete();
  InputMouseMove(At(60, RowY(3) + 8));
  InputMouseMove(At(60, RowY(3) + 16));
  InputMouseUp(MouseButton::Left, At(60, RowY(3) + 16));
  InputKey(VK_ESCAPE);  // ends a drag that should not have started
  app->ProcessMessages();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(list->GetDragImages(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

} // namespace
} // namespace qv::testing
