// The page of rows: metrics, row counts, the top row and offset, the scroll bars and scrolling, rectangles,
// automatic widths and the window styles.
#include <gtest/gtest.h>

#include <string>

#include "platform/winsys/paint.h"
#include "platform/winsys/scroll_bar.h"
#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

// Each test starts with a shown form of 800 by 600 holding a list with three columns, 240 pixels
// wide in all, and no rows. Tests then size the client area, fill in rows and read the result back
// from the list or from its window. Most expected numbers build on a header of 19 pixels and rows
// of 17, so a client height of 19 + 170 is a page of exactly ten rows.
class TreeListLayoutTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 800, 600);
    list = Make<PreviewTreeList>(*form, form, "List", {0, 0, 300, 200});
    SetColumns({{"Name", 100}, {"Number", 80}, {"Date", 60}});
    form->Show();
    app->ProcessMessages();
  }
  // The list's columns by caption and width, in place of those it has.
  void SetColumns(std::initializer_list<std::pair<const char*, int>> columns) {
    // The guard lives to the end of the function, so the clearing and all the additions fall
    // within one update.
    TCustomdiTreeList::UpdateGuard update(*list);
    list->Columns().Clear();
    for (const auto& [caption, width] : columns) AddColumn(*list, caption, width);
  }
  int Width(int column) { return list->Columns().Item(column).GetWidth(); }
  // Sizes the control so its client area is exactly width x height.
  void SetClient(int width, int height) {
    list->SetClientSize(width, height);
    app->ProcessMessages();
  }
  void AddRows(int n) {
    TCustomdiTreeList::UpdateGuard update(*list);
    // The text is the row's index within this call, so a second call starts again at 0. The
    // temporary string lasts only until the end of the statement, so the pointer must not be kept
    // for later.
    for (int i = 0; i < n; ++i) AddRow(*list, {std::to_string(i).c_str()});
  }
  SCROLLINFO Bar(int bar) {
    SCROLLINFO info;
    // The mask chooses which fields are filled in, so it has to be set before the call.
    info.fMask = SIF_ALL;
    GetScrollInfo(list->Handle(), bar, info);
    return info;
  }

  TForm* form = nullptr;
  PreviewTreeList* list = nullptr;
};

TEST_F(TreeListLayoutTest, Metrics) {
  struct Case {
    const char* name;
    bool grid;
    TdiTreeListPaintStyle style;
    bool header;
    int headerHeight, rowHeight;
  };
  // The grid line adds a pixel to the row in the standard style but not in the Outlook style.
  // Hiding the header brings its height to 0.
  const Case cases[] = {
      {"plain", false, TdiTreeListPaintStyle::psStandard, true, 19, 17},
      {"grid", true, TdiTreeListPaintStyle::psStandard, true, 19, 18},
      {"grid outlook", true, TdiTreeListPaintStyle::psOutlook, true, 19, 17},
      {"no header", false, TdiTreeListPaintStyle::psStandard, false, 0, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->SetShowGrid(c.grid);
    list->SetPaintStyle(c.style);
    list->SetShowHeader(c.header);
    list->LayoutChanged();
    EXPECT_EQ(list->HeaderHeight(), c.headerHeight);
    // The full height stays 19 even in the case where the header is hidden.
    EXPECT_EQ(list->FullHeaderHeight(), 19);
    EXPECT_EQ(list->RowHeight(), c.rowHeight);
  }
  EXPECT_EQ(list->DigitWidth(), 8);
  EXPECT_EQ(list->Indent(), 16);
}

TEST_F(TreeListLayoutTest, RowCountsFollowTheClientHeight) {
  AddRows(100);
  // Header 19, rows 17.
  const struct {
    // Visible rows round up and full rows round down. At 171 one pixel of an eleventh row shows;
    // at 186 that row has 16 of its 17 pixels and still does not count as full. A client of 10 is
    // shorter than the header, yet both counts stay at 1.
    int height, visible, full;
  } cases[] = {{19 + 170, 10, 10}, {19 + 171, 11, 10}, {19 + 186, 11, 10}, {10, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    SetClient(400, c.height);
    EXPECT_EQ(list->GetVisibleRowCount(), c.visible);
    EXPECT_EQ(list->RowCount(), c.full);
  }
}

TEST_F(TreeListLayoutTest, SetTopIndexKeepsTheLastPageFull) {
  AddRows(100);
  SetClient(400, 19 + 170);
  // With 100 rows and ten to a page the last possible top row is 100 - 10 = 90, so 95 is pulled
  // back to it.
  list->SetTopIndex(95);
  EXPECT_EQ(list->GetTopIndex(), 90);
  list->SetTopIndex(-3);
  EXPECT_EQ(list->GetTopIndex(), 0);
  list->ClearNodes();
  AddRows(1);
  // One row is less than a page, where 1 - 10 would be negative; the top row must still come out
  // as 0.
  list->SetTopIndex(5);
  EXPECT_EQ(list->GetTopIndex(), 0);
}

TEST_F(TreeListLayoutTest, TheScrollBarsFollowRowsAndColumns) {
  AddRows(100);
  SetClient(300, 19 + 170);
  list->SetTopIndex(20);
  SCROLLINFO v = Bar(SB_VERT);
  EXPECT_EQ(v.nMin, 0);
  // The range is inclusive, so 100 rows end at 99. With a page of 10 the furthest position is 99 -
  // 10 + 1 = 90, the same limit that SetTopIndex keeps.
  EXPECT_EQ(v.nMax, 99);
  EXPECT_EQ(v.nPage, 10u);
  EXPECT_EQ(v.nPos, 20);
  SetColumns({{"A", 200}, {"B", 400}});
  list->LayoutChanged();
  SCROLLINFO h = Bar(SB_HORZ);
  // The horizontal bar counts pixels, not columns: 200 + 400 = 600 gives an inclusive end of 599,
  // and its page is the client width.
  EXPECT_EQ(h.nMax, 599);
  EXPECT_EQ(h.nPage, 300u);
  // Resizing the window is followed too.
  SetWindowPos(list->Handle(), nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOMOVE);
  app->ProcessMessages();
  // The 400 by 300 just set is the outer size, so the page is compared with the client area that
  // remains, not with a fixed number.
  EXPECT_EQ(Bar(SB_HORZ).nPage, static_cast<UINT>(list->ClientWidth()));
  EXPECT_EQ(Bar(SB_VERT).nPage, static_cast<UINT>(list->RowCount()));
}

TEST_F(TreeListLayoutTest, BothBarsGoOnlyWhenEverythingFitsWithoutThem) {
  // Only the two scroll bar bits are kept, so 0 means that neither bar is present.
  auto bars = [&] { return GetWindowLongPtr(list->Handle(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL); };
  // A new window, empty or with rows that fit, shows no bar.
  EXPECT_EQ(bars(), 0);
  AddRows(3);
  list->RecreateWnd();
  app->ProcessMessages();
  EXPECT_EQ(bars(), 0);
  // Rows beyond the page bring the vertical bar; once they go, a layout drops it again.
  AddRows(30);
  EXPECT_NE(bars() & WS_VSCROLL, 0);
  // The horizontal style is set by hand so that both bars are certainly on before the rows go; the
  // layout then has to remove the pair.
  SetWindowLongPtr(list->Handle(), GWL_STYLE, GetWindowLongPtr(list->Handle(), GWL_STYLE) | WS_HSCROLL);
  list->ClearNodes();
  AddRows(3);
  list->LayoutChanged();
  EXPECT_EQ(bars(), 0);

  // With one bar shown nothing changes.
  SetWindowLongPtr(list->Handle(), GWL_STYLE, GetWindowLongPtr(list->Handle(), GWL_STYLE) | WS_VSCROLL);
  // Three rows and narrow columns need no bar at all, yet a lone vertical bar stays: the bars are
  // dropped together, not one by one.
  list->CheckSize();
  EXPECT_EQ(bars(), static_cast<LONG_PTR>(WS_VSCROLL));
}

TEST_F(TreeListLayoutTest, TheBarsAndThePageDependOnlyOnWhatTheListHoldsNotOnWhetherItOnceFitted) {
  const auto bars = [](TdiTreeList& shown) {
    return GetWindowLongPtr(shown.Handle(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL);
  };
  // Rows beyond the page with columns that fit, and the mirror case: columns too wide with rows that fit. Either way
  // both bars show, the one not needed disabled.
  const struct {
    const char* name;
    // Forty rows take 680 pixels, while three columns of 80 need only 240 of the width. In the
    // second case three columns of 150 need 450, while three rows take just 51 below the header.
    int rows, columnWidth;
  } cases[] = {{"rows overflow", 40, 80}, {"columns overflow", 3, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `list` fitted while it was empty and lost both bars; `other` is laid out with its rows from the start.
    list->ClearNodes();
    SetColumns({{"Name", 80}});
    // The comparison means something only if this list really starts without bars, so the test
    // stops here if it does not.
    ASSERT_EQ(bars(*list), 0);
    auto* other = Make<TdiTreeList>(*form, form, "Other", {300, 0, 600, 200});
    for (const char* caption : {"Name", "Number", "Date"}) AddColumn(*other, caption, c.columnWidth);
    for (int i = 0; i < c.rows; ++i) AddRow(*other, {std::to_string(i).c_str()});
    // The window is made anew once the columns and rows are in, so it never goes through an empty
    // state as `list` did.
    other->RecreateWnd();
    app->ProcessMessages();
    SetColumns({{"Name", c.columnWidth}, {"Number", c.columnWidth}, {"Date", c.columnWidth}});
    AddRows(c.rows);
    app->ProcessMessages();
    EXPECT_EQ(bars(*other), static_cast<LONG_PTR>(WS_HSCROLL | WS_VSCROLL));
    EXPECT_EQ(bars(*list), bars(*other));
    // Equal client sizes and row counts rely on both controls having the same outer size; change
    // the bounds of one and the other must follow.
    EXPECT_EQ(list->ClientHeight(), other->ClientHeight());
    EXPECT_EQ(list->ClientWidth(), other->ClientWidth());
    EXPECT_EQ(list->RowCount(), other->RowCount());
    // The next round creates another control with the same name and place, so this one has to go
    // first.
    delete other;
    // Everything fitting again takes both away.
    list->ClearNodes();
    SetColumns({{"Name", 80}});
    AddRows(3);
    EXPECT_EQ(bars(*list), 0);
  }
}

TEST_F(TreeListLayoutTest, HorizontalThumbDragsRoundToFourPixels) {
  SetColumns({{"A", 300}, {"B", 300}});
  SetClient(300, 200);
  list->LayoutChanged();
  const struct {
    // The columns take 600 pixels and the client shows 300, so the offset ends at 300. 101 rounds
    // down to 100, 299 rounds up to 300, and 700 is held at the end.
    int track, left;
  } cases[] = {{101, 100}, {299, 300}, {0, 0}, {700, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    SCROLLINFO info;
    // Only the position is set, so the range and page from the layout stay as they are.
    info.fMask = SIF_POS;
    info.nPos = c.track;
    SetScrollInfo(list->Handle(), SB_HORZ, info, false);
    list->Perform(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, c.track), 0);
    EXPECT_EQ(list->LeftCoord(), c.left);
  }
  // This starts from the offset the last case left, 300, so that case has to stay last.
  list->Perform(WM_HSCROLL, SB_LINELEFT, 0);
  EXPECT_EQ(list->LeftCoord(), 300 - 8);
}

TEST_F(TreeListLayoutTest, ScrollingALineRepaintsOneBandAndAJumpEverything) {
  AddRows(100);
  SetClient(300, 19 + 170);
  app->ProcessMessages();
  // Clearing the pending update region first means that what is found afterwards comes from the
  // scroll alone. Messages must not be processed before the region is read, since a paint would
  // empty it.
  ValidateRect(list->Handle(), nullptr);
  list->Perform(WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(list->GetTopIndex(), 1);
  TRect update;
  GetUpdateRect(list->Handle(), &update, false);
  EXPECT_EQ(update.Height(), 17) << "one row band";

  ValidateRect(list->Handle(), nullptr);
  list->Perform(WM_VSCROLL, SB_PAGEDOWN, 0);
  // A page is the ten full rows, so the top goes from 1 to 11.
  EXPECT_EQ(list->GetTopIndex(), 11);
  ValidateRect(list->Handle(), nullptr);
  list->SetTopIndex(50);
  GetUpdateRect(list->Handle(), &update, false);
  // Going from 11 to 50 is more than a page, so no row on screen can be reused and the whole
  // client area is invalid, header included.
  EXPECT_EQ(update, list->ClientRect());

  // A wheel notch down moves one row.
  InputMouseWheel(-120, list->ClientToScreen({10, 50}));
  app->ProcessMessages();
  EXPECT_EQ(list->GetTopIndex(), 51);
}

TEST_F(TreeListLayoutTest, ClicksOnTheScrollBarParts) {
  AddRows(100);
  SetClient(300, 19 + 170);
  // Parts are in window coordinates.
  TRect window;
  GetWindowRect(list->Handle(), window);
  auto center = [&](const TRect& r) {
    return TPoint{window.Left + (r.Left + r.Right) / 2, window.Top + (r.Top + r.Bottom) / 2};
  };
  auto click = [&](const TRect& part) {
    InputClick(MouseButton::Left, center(part));
    app->ProcessMessages();
  };
  // The layout is read again before each click, because the thumb and the page areas beside it
  // move with the position.
  click(GetScrollBarLayout(list->Handle(), SB_VERT).arrowAfter);
  EXPECT_EQ(list->GetTopIndex(), 1);
  click(GetScrollBarLayout(list->Handle(), SB_VERT).pageAfter);
  EXPECT_EQ(list->GetTopIndex(), 11);
  click(GetScrollBarLayout(list->Handle(), SB_VERT).arrowBefore);
  EXPECT_EQ(list->GetTopIndex(), 10);
  // The thumb dragged to the bottom end.
  const ScrollBarLayout layout = GetScrollBarLayout(list->Handle(), SB_VERT);
  InputMouseDown(MouseButton::Left, center(layout.thumb));
  // The release point lies 50 pixels below the bar but in line with the thumb, so the drag runs
  // past the end and the top row must stop at 100 - 10 = 90.
  const TPoint below{center(layout.thumb).X, window.Top + layout.bar.Bottom + 50};
  InputMouseMove(below);
  InputMouseUp(MouseButton::Left, below);
  app->ProcessMessages();
  EXPECT_EQ(list->GetTopIndex(), 90);
}

TEST_F(TreeListLayoutTest, AutomaticWidthsShareTheClientWidth) {
  SetColumns({{"A", 50}, {"B", 100}, {"C", 50}});
  SetClient(400, 200);
  TdiTreeListOptions options = list->Options();
  options.Include(TdiTreeListOption::aoAutoWidth);
  list->SetOptions(options);
  // Everything fits, so the bars are gone: the client is 400 pixels wide again once it is sized so.
  SetClient(400, 200);
  // The set widths add up to 200 and the client has 400, so each column doubles: 50, 100, 50
  // become 100, 200, 100.
  EXPECT_EQ(Width(0), 100);
  EXPECT_EQ(Width(1), 200);
  EXPECT_EQ(Width(2), 100);
  // The width that was set survives next to the stretched one: 100 here against the 200 shown.
  EXPECT_EQ(list->Columns().Item(1).FixedWidth(), 100);
  EXPECT_FALSE(list->NeedAutoWidthRefresh());
}

TEST_F(TreeListLayoutTest, WindowStylesFollowBorderLookAndCtl3D) {
  const struct {
    const char* name;
    // The sunken edge needs a single border, the standard look and Ctl3D together. If either of
    // the last two is missing, the single border becomes a plain line; with no border there is
    // neither.
    TFormBorderStyle border;
    TdiLookAndFeel look;
    bool ctl3D;
    LONG_PTR style;
    LONG_PTR exStyle;
  } cases[] = {
      {"single 3D", TFormBorderStyle::bsSingle, TdiLookAndFeel::lfStandard, true, 0, WS_EX_CLIENTEDGE},
      {"single flat 2D", TFormBorderStyle::bsSingle, TdiLookAndFeel::lfStandard, false, WS_BORDER, 0},
      {"single flat look", TFormBorderStyle::bsSingle, TdiLookAndFeel::lfFlat, true, WS_BORDER, 0},
      {"none", TFormBorderStyle::bsNone, TdiLookAndFeel::lfStandard, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list->SetBorderStyle(c.border);
    list->SetLookAndFeel(c.look);
    HWND before = list->Handle();
    list->SetCtl3D(c.ctl3D);
    (void)before;
    // The handle is asked for again after the setters, so the styles come from the window the list
    // has now. Masking leaves the other style bits out of the comparison.
    const LONG_PTR style = GetWindowLongPtr(list->Handle(), GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtr(list->Handle(), GWL_EXSTYLE);
    EXPECT_EQ(style & LONG_PTR{WS_BORDER}, c.style);
    EXPECT_EQ(exStyle & LONG_PTR{WS_EX_CLIENTEDGE}, c.exStyle);
    EXPECT_NE(style & LONG_PTR{WS_TABSTOP}, 0);
  }
}

TEST_F(TreeListLayoutTest, RectanglesAndRowsOfDifferentHeights) {
  AddRows(20);
  SetClient(300, 19 + 170);
  TdiTreeListNode* third = list->GetAbsoluteNode(2);
  // Index 2 has two rows above it: 19 + 2 * 17 = 53 to 70. The rectangle spans the client width of
  // 300, not just the 240 of the columns.
  EXPECT_EQ(list->GetRectNode(third), (TRect{0, 19 + 34, 300, 19 + 51}));
  EXPECT_EQ(list->GetRowNode(third), 2);
  // Row 15 would begin at 19 + 15 * 17 = 274, below the client's end at 189; a node out of view
  // gives -1 on all sides.
  EXPECT_EQ(list->GetRectNode(list->GetAbsoluteNode(15)), (TRect{-1, -1, -1, -1}));

  // Outlook style with preview lines: rows of 17 plus 13 per line plus 4.
  TdiTreeListOptions options = list->Options();
  options.Include(TdiTreeListOption::aoPreview);
  list->SetOptions(options);
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  // The even rows get two preview lines and become 17 + 2 * 13 + 4 = 47 high, while the odd rows
  // stay at 17. The cast holds only as long as the list's nodes are text nodes.
  for (int i = 0; i < 20; i += 2) static_cast<TdiTreeListTextNode*>(list->GetAbsoluteNode(i))->SetString(9, "2");
  list->LayoutChanged();
  EXPECT_EQ(list->GetNodeHeight(list->GetAbsoluteNode(0)), 17 + 26 + 4);
  int row = 0;
  TdiTreeListNode* node = nullptr;
  // Row 0 covers 19 to 66, so this point at 71 is five pixels into row 1. Both results start at
  // values other than the expected ones, so a call that left them alone would fail.
  list->CalcNodeAt(19 + 47 + 5, row, node);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(node, list->GetAbsoluteNode(1));
  // 170 pixels hold rows 19 down to 15 (17 + 47 + 17 + 47 + 17 = 145); row 14 (47 more) does not fit.
  EXPECT_EQ(list->CalcNearTopIndex(19), 15);
  // The top lands on the same 15. Counting ten rows of 17 to the page would give 10 and leave row
  // 19 out of view, so the real heights have to be summed.
  list->GetAbsoluteNode(19)->MakeVisible();
  EXPECT_EQ(list->GetTopIndex(), 15);
}

} // namespace
} // namespace qv::testing
