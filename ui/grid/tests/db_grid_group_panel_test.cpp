// The data grid's group panel and footer band: what they show, the hit tests over them, the colour of the grid
// lines, and grouping by dragging column headers into the panel and group headers out of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/canvas/color.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/tree_list_dump.h"

namespace qv::testing {
namespace {

using enum TdiVOVoraOption;

// Drives a live grid with simulated mouse input and reads back its grouping, geometry and rendered
// pixels. `SetUp` fills the data set before the grid is bound, then groups by KIND, so a test
// starts with one group header in the panel and NAME, COUNT and NOTE as visible columns. Mouse
// points pass through `At`, whose y = 0 is the top of the panel, whereas several of the grid's hit
// tests count from the top of the rows and see the panel at negative y. Changes are followed by
// `ProcessMessages` where a test depends on the repainted or regrouped result.
class GroupPanelTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    // Twelve records: NAME cycles through three values, COUNT runs from 1 to 12 and KIND
    // alternates between 2 and 1. The tests rely on these totals: 3 names, 12 rows and a COUNT sum
    // of 78.
    for (int i = 1; i <= 12; ++i) data->AddRow("name " + std::to_string(i % 3), i, 1 + i % 2);
    data->First();
    grid = MakeLoadAllGrid<TdiVOVora>("Grid", {0, 0, 400, 300}, {"NAME", "COUNT", "KIND", "NOTE"}, 80);
    SetGridOption(*grid, egoColumnMoving, true);
    SetGridOption(*grid, egoCanNavigation, true);
    grid->ColumnByFieldName("KIND")->SetGroupIndex(0);
    grid->SetShowGroupPanel(true);
    grid->FullExpand();
    ShowForm();
  }
  void TearDown() override {
    // Clears the simulated mouse state while the window still exists, so a test that stopped in
    // mid-drag leaves no pressed button behind.
    ResetInput();
    GridFormTest::TearDown();
  }
  TdiDBTreeListColumn* Column(const char* field) { return grid->ColumnByFieldName(field); }
  // The colour of a pixel of the grid's window as it renders now.
  TColor PixelAt(int x, int y) { return PixelToColor(RenderWindow(grid->Handle())->Pixel(x, y)); }
  // A point of the window's client area (y = 0 at the top of the group panel) on the screen.
  TPoint At(int x, int y) const {
    TPoint point{x, y};
    ClientToScreen(grid->Handle(), point);
    return point;
  }
  // Presses the left button at the first screen point, moves through the others and releases at the last.
  void Drag(std::initializer_list<TPoint> points) {
    // The list needs at least one point, as the first is read unchecked. Messages are pumped after
    // each move, so the grid handles every step separately instead of only the end position.
    const TPoint* p = points.begin();
    InputMouseMove(*p);
    InputMouseDown(MouseButton::Left, *p);
    app->ProcessMessages();
    for (++p; p != points.end(); ++p) {
      InputMouseMove(*p);
      app->ProcessMessages();
    }
    // The loop leaves `p` one past the end, so `p - 1` is the last point; with a single point that
    // is the press position.
    InputMouseUp(MouseButton::Left, *(p - 1));
    app->ProcessMessages();
  }
  std::vector<std::string> GroupFields() {
    std::vector<std::string> fields;
    // Fields come in level order, with the outermost group first.
    for (int i = 0; i < grid->GroupColumnsCount(); ++i) fields.push_back(grid->GroupColumn(i)->FieldName());
    return fields;
  }
  std::vector<std::string> VisibleFields() {
    std::vector<std::string> fields;
    for (int i = 0; i < grid->GetVisibleCount(); ++i) fields.push_back(grid->GetVisibleColumn(i)->FieldName());
    return fields;
  }

  TdiVOVora* grid = nullptr;
};

// ---- Painting ----

TEST_F(GroupPanelTest, TheEmptyPanelShowsTheHintUnlessTheProgramPaintsIt) {
  // Index -1 ungroups the column. With no group left, the panel shrinks to 26 pixels and has room
  // for the hint.
  grid->ColumnByFieldName("KIND")->SetGroupIndex(-1);
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "group_panel_hint");

  std::vector<TRect> painted;
  grid->OnBackgroundDrawEvent = [&](TComponent*, TCanvas& canvas, const TRect& rect) {
    painted.push_back(rect);
    canvas.Brush().SetColor(clRed);
    canvas.FillRect(rect);
  };
  grid->Invalidate();
  app->ProcessMessages();
  ASSERT_FALSE(painted.empty());
  // The handler may run more than once, so only the latest rectangle is compared: the full grid
  // width by the 26 pixels of an empty panel.
  EXPECT_EQ(painted.back(), (TRect{0, 0, 400, 26}));
  EXPECT_EQ(PixelAt(300, 13), clRed) << "no hint over the program's background";

  SetGridOption(*grid, egoIndicator, true);
  // Forgets the earlier paints, so that an empty list proves the handler was not called after the
  // indicator was turned on.
  painted.clear();
  grid->Invalidate();
  app->ProcessMessages();
  EXPECT_TRUE(painted.empty()) << "with the indicator the grid paints the panel";
}

TEST_F(GroupPanelTest, TheEmptyPanelAndItsHintTakeTheirColours) {
  grid->ColumnByFieldName("KIND")->SetGroupIndex(-1);
  grid->SetGroupPanelColor(clRed);
  grid->SetGroupPanelFontColor(clBlue);
  app->ProcessMessages();
  EXPECT_EQ(grid->GroupPanelColor(), clRed);
  EXPECT_EQ(grid->GroupPanelFontColor(), clBlue);
  const auto surface = RenderWindow(grid->Handle());
  // A point near the top right corner, away from the hint, shows the plain panel colour.
  EXPECT_EQ(PixelToColor(surface->Pixel(395, 3)), clRed);
  // Counts pure blue pixels over the whole 400 x 26 panel. The test needs just one, so it does not
  // depend on where the text stands or how its edges are smoothed.
  int hint = 0;
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 400; ++x) hint += PixelToColor(surface->Pixel(x, y)) == clBlue ? 1 : 0;
  }
  EXPECT_GT(hint, 0) << "the hint is written in the font colour";
}

TEST_F(GroupPanelTest, GroupHeadersStepRightAndDownJoinedByConnectors) {
  Column("NAME")->SetGroupIndex(1);
  Column("COUNT")->SetGroupIndex(2);
  Column("KIND")->SetSorted(TdiTreeListColumnSort::csDown);
  app->ProcessMessages();
  // Each header is 100 x 19 and stands 104 pixels right of and 9 below the one before, starting at
  // (8, 8). For index 2 that is 8 + 2 * 104 = 216 and 8 + 2 * 9 = 26.
  EXPECT_EQ(grid->GetGroupHeaderRect(2), (TRect{216, 26, 316, 45}));
  ExpectMatchesGolden(grid->Handle(), "group_panel_three_groups");
}

TEST_F(GroupPanelTest, TheFooterBandScrolledSidewaysInBothLooks) {
  grid->SetShowGroupPanel(false);
  // Four columns of 150 make 600 pixels in a 400-pixel grid, which leaves enough hidden width to
  // scroll by 100.
  for (const char* field : {"NAME", "COUNT", "KIND", "NOTE"}) Column(field)->SetWidth(150);
  Column("COUNT")->SetSummaryFooterType(TdiSummaryType::cstSum);
  Column("COUNT")->SetSummaryFooterField("COUNT");
  // Ungrouped, KIND returns to the visible columns, so its footer cell is there for the handler
  // below to draw.
  Column("KIND")->SetGroupIndex(-1);
  Column("KIND")->OnDrawSummaryFooter = [](TdiDBTreeListColumn&, TCanvas&, const TRect&, String& text, TAlignment&,
                                           TFont&, TColor& color, bool&) {
    // Text and colour are passed by reference, so assigning them changes what the grid draws in
    // this cell; the arguments left alone keep the grid's values.
    text = "drawn";
    color = clYellow;
  };
  grid->SetFooterPanelVisible(true);
  grid->SetLeftCoord(100);
  app->ProcessMessages();
  // The sum of 1 to 12 is 78, shown with two decimals.
  EXPECT_EQ(Column("COUNT")->GetSummaryFooterText(), "78.00");
  ExpectMatchesGolden(grid->Handle(), "footer_scrolled_standard");
  grid->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  // Set again so that both pictures use an offset of 100, whatever the change of look does to the
  // scroll position.
  grid->SetLeftCoord(100);
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "footer_scrolled_flat");
}

TEST_F(GroupPanelTest, AHeaderGlyphStandsLeftOfTheCaption) {
  TBitmap glyph(12, 12);
  glyph.Canvas().Brush().SetColor(clWhite);
  // A white 12 x 12 square with a blue one over pixels 3 to 8. White then becomes the transparent
  // colour, so only the blue part should cover the header.
  glyph.Canvas().FillRect({0, 0, 12, 12});
  glyph.Canvas().Brush().SetColor(clBlue);
  glyph.Canvas().FillRect({3, 3, 9, 9});
  glyph.SetTransparentColor(clWhite);
  Column("NAME")->SetHeaderGlyph(glyph);
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "header_glyph");
  const int header = grid->GetGroupPanelHeight();
  // Taking the glyph to start one pixel inside the header, this is its pixel (4, 4), within the
  // blue square. The next check reads pixel (1, 1), in the white border, where the header colour
  // must show through.
  EXPECT_EQ(PixelAt(1 + 3 + 1, header + 1 + 3 + 1), clBlue);
  EXPECT_EQ(PixelAt(1 + 1, header + 1 + 1), ColorToRGB(grid->HeaderColor())) << "white left out";
}

TEST_F(GroupPanelTest, GridLineColour) {
  // An explicit line colour wins whether grouped or not. With `clNone` the answer is
  // `clBtnShadow`, except for an ungrouped grid on `clWindow`, which gets `clBtnFace`.
  struct Case {
    bool grouped;
    TColor lineColor;
    TColor background;
    TColor expected;
  } cases[] = {
      {false, clNone, clBtnFace, clBtnShadow}, {false, clNone, clWindow, clBtnFace},
      {false, clRed, clWindow, clRed},         {true, clNone, clBtnFace, clBtnShadow},
      {true, clNone, clWindow, clBtnShadow},   {true, clRed, clBtnFace, clRed},
  };
  for (const Case& c : cases) {
    Column("KIND")->SetGroupIndex(c.grouped ? 0 : -1);
    grid->SetGridLineColor(c.lineColor);
    EXPECT_EQ(grid->GetGridColor(c.background), c.expected)
        << "grouped " << c.grouped << " line colour " << c.lineColor << " background " << c.background;
  }
}

TEST_F(GroupPanelTest, TheDumpNamesGroupHeadersHintAndFooterTexts) {
  Column("COUNT")->SetSummaryFooterType(TdiSummaryType::cstSum);
  Column("COUNT")->SetSummaryFooterField("COUNT");
  Column("NAME")->SetGroupIndex(1);
  Column("NAME")->SetSorted(TdiTreeListColumnSort::csDown);
  grid->SetFooterPanelVisible(true);
  app->ProcessMessages();
  std::string dump = DumpTreeList(*grid);
  // The +1 keeps the line break after the last group header. If "header 0" were not found, `npos +
  // 1` wraps to 0, the prefix is empty and the comparison fails.
  EXPECT_EQ(dump.substr(0, dump.find("\nheader 0") + 1),
            "groupheader 0 (8,8)-(108,27) \"KIND\" sort=up\ngroupheader 1 (112,17)-(212,36) \"NAME\" sort=down\n");
  // Footers are numbered by visible position. With KIND and NAME grouped away, COUNT is 0 and NOTE
  // is 1.
  EXPECT_NE(dump.find("\nfooter 0 \"78.00\"\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("footer 1"), std::string::npos) << "NOTE has no footer";

  Column("KIND")->SetGroupIndex(-1);
  Column("NAME")->SetGroupIndex(-1);
  app->ProcessMessages();
  dump = DumpTreeList(*grid);
  // The width is read from the grid rather than written as 400, because a scroll bar would narrow
  // the client area.
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "grouppanel (0,0)-(" + std::to_string(grid->ClientWidth()) +
                                                 ",26) \"Drag a column header here to group by that column\"");
}

// ---- Hit tests ----

TEST_F(GroupPanelTest, HitTestsOverThePanels) {
  Column("NAME")->SetGroupIndex(1);
  grid->SetFooterPanelVisible(true);
  app->ProcessMessages();
  const int panel = grid->GetGroupPanelHeight();
  // Two stepped headers need 8 + 9 + 19 + 8 = 44 pixels. The fixed coordinates below depend on
  // this, so the test stops here if it differs.
  ASSERT_EQ(panel, 44);
  const int width = grid->ClientWidth();
  const TRect rows = grid->ClientRect();
  const int footer = grid->GetFooterPanelHeight();
  // With a height of 44 the panel answers for y from -43 to 0, both included: -44 and 1 miss.
  // Across, it covers x from 0 to `width - 1`.
  struct Case {
    TPoint point;
    bool inGroupPanel;
  } group[] = {{{0, 0}, true}, {{10, -43}, true}, {{10, -44}, false}, {{10, 1}, false}, {{-1, -5}, false},
               {{width - 1, -5}, true}, {{width, -5}, false}};
  for (const Case& c : group) {
    EXPECT_EQ(grid->PointInGroupPanel(c.point), c.inGroupPanel) << c.point.X << "," << c.point.Y;
  }
  // The band starts exactly at `rows.Bottom` and ends before `rows.Bottom + footer`, so the edge
  // cases are one pixel either side of each limit.
  struct FooterCase {
    TPoint point;
    bool inFooter;
  } feet[] = {{{0, rows.Bottom}, true}, {{0, rows.Bottom - 1}, false}, {{0, rows.Bottom + footer - 1}, true},
              {{0, rows.Bottom + footer}, false}};
  for (const FooterCase& c : feet) EXPECT_EQ(grid->PointInFooterPanel(c.point), c.inFooter) << c.point.Y;

  // Row-area coordinates: the panel lies above y = 0.
  struct ColumnCase {
    TPoint point;
    const char* groupField;
  } headers[] = {{{8, 8 - panel}, "KIND"},  {{107, 26 - panel}, "KIND"}, {{108, 8 - panel}, nullptr},
                 {{112, 17 - panel}, "NAME"}, {{112, 16 - panel}, nullptr}, {{5, 5 - panel}, nullptr}};
  for (const ColumnCase& c : headers) {
    TdiDBTreeListColumn* found = grid->GetGroupColumnAt(c.point.X, c.point.Y);
    EXPECT_EQ(found == nullptr ? "" : std::string(found->FieldName()), c.groupField == nullptr ? "" : c.groupField)
        << c.point.X << "," << c.point.Y;
  }
  // The first visible column is wider by the group levels' indent.
  const int first = grid->GetColumnWidth(nullptr, 0);
  // `GetFooterColumnAt` counts y from the top of the rows, so the panel height comes off the value
  // used for `PointInFooterPanel`. The 2 puts the point just inside the band, and `footerY - 3` is
  // one pixel above it.
  const int footerY = rows.Bottom - panel + 2;
  struct FooterColumnCase {
    int x;
    int y;
    const char* field;
  } footers[] = {{0, footerY, "COUNT"},        {first - 1, footerY, "COUNT"}, {first, footerY, "NOTE"},
                 {first + 79, footerY, "NOTE"}, {first + 80, footerY, nullptr},  {10, footerY - 3, nullptr}};
  for (const FooterColumnCase& c : footers) {
    TdiDBTreeListColumn* found = grid->GetFooterColumnAt(c.x, c.y);
    EXPECT_EQ(found == nullptr ? "" : std::string(found->FieldName()), c.field == nullptr ? "" : c.field) << c.x;
  }
  // The insertion position: before the first header whose middle lies right of the point.
  for (const auto& [x, position] : std::vector<std::pair<int, int>>{{0, 0}, {57, 0}, {58, 1}, {161, 1}, {162, 2}}) {
    EXPECT_EQ(grid->GetColumnArrowsPos({x, -10}), position) << x;
  }
}

// ---- Grouping by drag and drop ----

TEST_F(GroupPanelTest, AHeaderDraggedIntoThePanelIsGroupedWhereTheArrowsShow) {
  // With one group the panel is 8 + 19 + 8 = 35 high, so y = 45 lies on the column headers and y =
  // 30 and 15 lie in the panel.
  ASSERT_EQ(grid->GetGroupPanelHeight(), 35);
  InputMouseMove(At(40, 45));
  InputMouseDown(MouseButton::Left, At(40, 45));
  InputMouseMove(At(40, 30));
  // x = 5 is left of KIND's middle at 58, so the drop position is 0, ahead of KIND.
  InputMouseMove(At(5, 15));
  app->ProcessMessages();
  ASSERT_EQ(grid->State(), TdiTreeListState::tsColumnDraging);
  const TPoint origin = At(0, 0);
  // The arrows stand 5 pixels left of and 9 above the corner of the KIND header at (8, 8).
  EXPECT_EQ(grid->ArrowsPos(), (TPoint{origin.X + 8 - 5, origin.Y + 8 - 9})) << "before the KIND header";
  // The grid's ordinary cursor stays while the drop is allowed; the blob column test sees
  // `crDeleteColumn` instead.
  EXPECT_EQ(GetCursor(), Screen->Cursors(grid->Cursor()));
  InputMouseUp(MouseButton::Left, At(5, 15));
  app->ProcessMessages();
  EXPECT_EQ(GroupFields(), (std::vector<std::string>{"NAME", "KIND"}));
  EXPECT_EQ(grid->GetCount(), 3) << "one top-level row per name";
  EXPECT_EQ(grid->GetNode(0)->GetItem(0)->GetLevel(), 1) << "a KIND group row under each name";
  EXPECT_EQ(VisibleFields(), (std::vector<std::string>{"COUNT", "NOTE"}));
}

TEST_F(GroupPanelTest, AGroupHeaderDroppedAtTheFarRightMovesToTheLastPosition) {
  Column("NAME")->SetGroupIndex(1);
  app->ProcessMessages();
  // Far right, but inside the client area (left of the scroll bar).
  const int right = grid->ClientWidth() - 5;
  // Presses the middle of the first header. The 12-pixel step to x = 70 starts the drag before the
  // long move to the right.
  Drag({At(58, 17), At(70, 17), At(right, 17)});
  EXPECT_EQ(GroupFields(), (std::vector<std::string>{"NAME", "KIND"}));
  // The same press point now holds NAME, so repeating the gesture restores the first order.
  Drag({At(58, 17), At(70, 17), At(right, 17)});
  EXPECT_EQ(GroupFields(), (std::vector<std::string>{"KIND", "NAME"}));
}

TEST_F(GroupPanelTest, ABlobColumnCannotBeDroppedIntoThePanel) {
  // NOTE is the third visible column (160..240) of the header below the panel.
  InputMouseMove(At(200, 45));
  InputMouseDown(MouseButton::Left, At(200, 45));
  InputMouseMove(At(200, 30));
  // x = 250 is well past the only group header, over empty panel space where a column that can be
  // grouped would be accepted.
  InputMouseMove(At(250, 15));
  app->ProcessMessages();
  ASSERT_EQ(grid->State(), TdiTreeListState::tsColumnDraging);
  EXPECT_EQ(GetCursor(), Screen->Cursors(crDeleteColumn));
  InputMouseUp(MouseButton::Left, At(250, 15));
  app->ProcessMessages();
  EXPECT_EQ(GroupFields(), (std::vector<std::string>{"KIND"}));
  // The refused drop neither groups NOTE nor hides it, despite the delete cursor shown on the way.
  EXPECT_EQ(VisibleFields(), (std::vector<std::string>{"NAME", "COUNT", "NOTE"}));
}

TEST_F(GroupPanelTest, AGroupHeaderBecomesADragAfterMovingFourPixels) {
  InputMouseMove(At(58, 17));
  InputMouseDown(MouseButton::Left, At(58, 17));
  // Moves 3 pixels on both axes, about 4.2 along the diagonal. Nothing starts, so the threshold is
  // checked per axis and not on the straight distance.
  InputMouseMove(At(61, 20));
  app->ProcessMessages();
  EXPECT_EQ(grid->State(), TdiTreeListState::tsNormal) << "3 pixels start nothing";
  EXPECT_EQ(grid->PressedGroupColumn(), Column("KIND"));
  EXPECT_TRUE(grid->GetIsCustomizing()) << "a pressed group header counts as customizing";
  // Now 4 pixels from the press point in x alone, which is enough.
  InputMouseMove(At(62, 17));
  app->ProcessMessages();
  EXPECT_EQ(grid->State(), TdiTreeListState::tsColumnDraging);
  ASSERT_NE(grid->ColumnDragImages(), nullptr);
  // The drag picture is as wide as a group header, 100 pixels.
  EXPECT_EQ(grid->ColumnDragImages()->Width(), 100);
  InputMouseUp(MouseButton::Left, At(62, 17));
  app->ProcessMessages();
  EXPECT_EQ(GroupFields(), (std::vector<std::string>{"KIND"})) << "dropped where it was";
  // Releasing the button clears the pressed column, and with it the customizing state that it
  // caused.
  EXPECT_EQ(grid->PressedGroupColumn(), nullptr);
  EXPECT_FALSE(grid->GetIsCustomizing());
}

TEST_F(GroupPanelTest, AGroupHeaderDroppedOnTheColumnHeaderIsShownThere) {
  std::vector<std::string> shown;
  grid->OnShowColumn = [&](TComponent*, TdiDBTreeListColumn* column) { shown.push_back(column->FieldName()); };
  // Left half of COUNT (80..160) in the header row below the 35-pixel panel.
  Drag({At(58, 17), At(70, 25), At(100, 45)});
  EXPECT_TRUE(GroupFields().empty());
  EXPECT_EQ(VisibleFields(), (std::vector<std::string>{"NAME", "KIND", "COUNT", "NOTE"}));
  // The sort that came with grouping goes when the column leaves the panel.
  EXPECT_EQ(Column("KIND")->Sorted(), TdiTreeListColumnSort::csNone);
  // A drop on the column header does not raise `OnShowColumn`, though KIND becomes visible through
  // it.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(grid->GetCount(), 12) << "the rows are no longer grouped";
}

TEST_F(GroupPanelTest, AGroupHeaderDroppedOnTheCustomizingWindowIsHidden) {
  std::vector<std::string> hidden;
  grid->OnHideColumn = [&](TComponent*, TdiDBTreeListColumn* column) { hidden.push_back(column->FieldName()); };
  grid->ColumnsCustomizing();
  app->ProcessMessages();
  TForm* window = grid->CustomizingForm();
  ASSERT_NE(window, nullptr);
  // `Drag` takes screen points, so the gesture can end in a different window from the one where it
  // began.
  const TPoint inside = window->ClientToScreen({window->ClientWidth() / 2, window->ClientHeight() / 2});
  Drag({At(58, 17), At(70, 25), inside});
  EXPECT_TRUE(GroupFields().empty());
  // Ungrouping alone would bring KIND back among the visible columns; dropping it on this window
  // hides it as well, and `OnHideColumn` fires once.
  EXPECT_FALSE(Column("KIND")->GetVisible());
  EXPECT_EQ(hidden, std::vector<std::string>{"KIND"});
}

TEST_F(GroupPanelTest, ClicksOnAGroupHeaderCycleItsSort) {
  const auto click = [&](MouseButton button) {
    InputMouseMove(At(58, 17));
    // Press and release happen at one point, so no drag starts and the click goes to sorting.
    InputClick(button, At(58, 17));
    app->ProcessMessages();
    return Column("KIND")->Sorted();
  };
  // Reads the text of the top row anew on each call, so it follows the rows as sorting reorders
  // them.
  const auto firstGroup = [&] { return grid->GetNodeText(grid->GetNode(0), 0); };
  ASSERT_EQ(Column("KIND")->Sorted(), TdiTreeListColumnSort::csUp) << "a group column is sorted ascending";
  const String ascending = firstGroup();
  EXPECT_EQ(click(MouseButton::Left), TdiTreeListColumnSort::csDown);
  EXPECT_NE(firstGroup(), ascending) << "the group rows reversed";
  EXPECT_EQ(click(MouseButton::Left), TdiTreeListColumnSort::csUp);
  EXPECT_EQ(firstGroup(), ascending);
  // The right button toggles the sort too. The cycle has just the two directions, with no unsorted
  // step, and KIND stays grouped throughout.
  EXPECT_EQ(click(MouseButton::Right), TdiTreeListColumnSort::csDown);
  EXPECT_NE(firstGroup(), ascending);
  EXPECT_EQ(GroupFields(), (std::vector<std::string>{"KIND"}));
}

} // namespace
} // namespace qv::testing
