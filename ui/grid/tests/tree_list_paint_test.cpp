// Painting through the window system's own paint cycle, checked by pixel probes on the screen: the header, cells,
// grid lines, selection and focus marks, tree lines and buttons, the preview band, and which cells a paint draws.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "platform/canvas/color.h"
#include "platform/canvas/image_compare.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

constexpr TColor kWhite = 0xFFFFFF, kBlack = 0x000000, kFace = 0xC0C0C0, kShadow = 0x808080, kNavy = 0x800000;

// A tree list that counts the cells it is asked to draw and can be told to fail in one of them.
class PaintedTreeList : public HookedTreeList {
public:
  using HookedTreeList::HookedTreeList;
  TdiTreeListColumnSort GetColumnSorted(TdiTreeListNode*, int column) override {
    auto it = sorted.find(column);
    return it == sorted.end() ? TdiTreeListColumnSort::csNone : it->second;
  }
  void DoDrawColumn(TCanvas&, const TRect&, TdiTreeListNode* node, int column, const String&, TFont&, TColor&, bool,
                    bool, bool&) override {
    ++cellsDrawn;
    drawnRows.insert(TextNode(node)->GetString(0));
    if (throwAt == column) throw std::runtime_error("cell hook failed");
  }
  using HookedTreeList::SetDownColumn;
  using HookedTreeList::SetSizingPos;
  std::map<int, TdiTreeListColumnSort> sorted;
  int cellsDrawn = 0;
  std::set<String> drawnRows;
  int throwAt = -1;
};

class TreeListPaintTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 800, 600);
    list = Make<PaintedTreeList>(*form, form, "List", {0, 0, 300, 200});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    list->SetShowLines(false);
    form->Show();
    app->ProcessMessages();
  }
  void TearDown() override {
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }

  // Repaints the whole control through the window system and answers its screen pixels.
  TSurface Shot() {
    InvalidateRect(list->Handle(), nullptr, false);
    UpdateWindow(list->Handle());
    return ScreenPixels();
  }
  TSurface ScreenPixels() {
    TRect r;
    GetWindowRect(list->Handle(), r);
    std::shared_ptr<TSurface> shot = TakeScreenshot();
    TSurface part(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y) {
      for (int x = 0; x < r.Width(); ++x) part.SetPixel(x, y, shot->Pixel(r.Left + x, r.Top + y));
    }
    return part;
  }
  static TColor At(const TSurface& s, int x, int y) {
    return PixelToColor(s.Pixel(x, y)); }
  // The pixels of the rectangle that have the colour.
  static int Count(const TSurface& s, const TRect& r, TColor color) {
    int count = 0;
    for (int y = r.Top; y < r.Bottom; ++y) {
      for (int x = r.Left; x < r.Right; ++x) count += At(s, x, y) == color;
    }
    return count;
  }
  static bool Has(const TSurface& s, const TRect& r, TColor color) { return Count(s, r, color) > 0; }
  void AddRows(int n) {
    TCustomdiTreeList::UpdateGuard update(*list);
    for (int i = 0; i < n; ++i) list->AddRow({("r" + std::to_string(i)).c_str(), "x"});
  }
  static TdiTreeListOptions With(TdiTreeListOption option) {
    TdiTreeListOptions options = kDefaultTreeListOptions;
    options.Include(option);
    return options;
  }
  void Activate() {
    list->SetFocus();
    app->ProcessMessages();
  }
  // Gives the focus to another control of the form.
  void Deactivate() {
    if (other == nullptr) other = Make<PaintedTreeList>(*form, form, "Other", {0, 450, 100, 500});
    app->ProcessMessages();
    other->SetFocus();
    app->ProcessMessages();
  }

  TForm* form = nullptr;
  PaintedTreeList* list = nullptr;
  PaintedTreeList* other = nullptr;
  // The fixed engine's metrics: header 19 pixels high, rows 17 (18 with grid lines), columns 100, 80 and 60 wide.
  static constexpr int kHeader = 19, kRow = 17;
};

TEST_F(TreeListPaintTest, HeaderCellsFillerAndSortMarks) {
  list->sorted = {{1, TdiTreeListColumnSort::csUp}};
  list->Columns().Item(2).SetCaption("A much too long caption");
  AddRows(1);
  const TSurface s = Shot();
  // Raised inner edge, then the black right and bottom lines, per cell.
  EXPECT_EQ(At(s, 0, 5), kWhite);
  EXPECT_EQ(At(s, 50, 0), kWhite);
  EXPECT_EQ(At(s, 98, 5), kShadow);
  EXPECT_EQ(At(s, 99, 5), kBlack);
  EXPECT_EQ(At(s, 50, kHeader - 1), kBlack);
  EXPECT_EQ(At(s, 50, kHeader - 2), kShadow);
  EXPECT_EQ(At(s, 179, 5), kBlack);
  // "Name": four boxes from x = 3, vertically centred, ink inside the cell only.
  EXPECT_EQ(At(s, 3, 9), kBlack);
  EXPECT_EQ(At(s, 9, 9), kBlack);
  EXPECT_EQ(At(s, 10, 9), kFace);
  EXPECT_FALSE(Has(s, {36, 2, 97, kHeader - 2}, kBlack));
  // The sort mark of "Number" at the cell's right, not in "Name".
  EXPECT_TRUE(Has(s, {100 + 80 - kHeader - 3, 1, 178, kHeader - 2}, kWhite) ||
              Has(s, {100 + 80 - kHeader - 3, 1, 178, kHeader - 2}, kShadow));
  // The long caption is cut to "A m..." before the cell's right edge.
  EXPECT_EQ(At(s, 229, 9), kBlack);
  EXPECT_EQ(At(s, 230, 9), kFace);
  EXPECT_EQ(At(s, 237, 9), kFace);
  // The filler cell: header colour, no text.
  EXPECT_EQ(At(s, 240, 5), kWhite);
  EXPECT_FALSE(Has(s, {242, 2, 300, kHeader - 2}, kBlack));
  EXPECT_EQ(At(s, 270, 9), kFace);
}

TEST_F(TreeListPaintTest, FlatHeaderAndPressedLookAreDrawn) {
  list->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  const TSurface s = Shot();
  // No black border in the flat look; the top edge is raised.
  EXPECT_EQ(At(s, 50, 0), kWhite);
  EXPECT_NE(At(s, 99, 9), kBlack);
  EXPECT_EQ(At(s, 50, kHeader - 2), kShadow);
  EXPECT_EQ(At(s, 50, kHeader - 1), kFace);
}

TEST_F(TreeListPaintTest, CellsTextAndBackground) {
  list->SetShowRoot(true);
  AddRows(3);
  const TSurface s = Shot();
  // Row 1 (row 0 is focused and selected): button cell of 16 pixels, then text at +2, +2, inked from its second
  // line on.
  const int top = kHeader + kRow;
  EXPECT_EQ(At(s, 18, top + 3), kBlack);
  EXPECT_EQ(At(s, 17, top + 3), kWhite);
  EXPECT_EQ(At(s, 18, top + 2), kWhite);
  EXPECT_EQ(At(s, 102, top + 3), kBlack);  // "x" in column 1
  EXPECT_EQ(At(s, 102, top + kRow + 3), kBlack);
  EXPECT_EQ(At(s, 99, top + 3), kWhite);
  // Below the rows and right of the columns: the control colour.
  EXPECT_EQ(At(s, 150, 150), kWhite);
  EXPECT_EQ(At(s, 280, top + 3), kWhite);
}

TEST_F(TreeListPaintTest, RightAlignedAndEllipsisText) {
  struct Right : PaintedTreeList {
    using PaintedTreeList::PaintedTreeList;
    TAlignment GetColumnAlignment(TdiTreeListNode*, int c) override {
      return c == 1 ? TAlignment::taRightJustify : TAlignment::taLeftJustify;
    }
  };
  AddRows(1);
  auto* right = Make<Right>(*form, form, "Right", {0, 300, 300, 400});
  right->SetBorderStyle(TFormBorderStyle::bsNone);
  right->SetShowLines(false);
  right->AddRow({"abcdefghijklmnopqrstuvwxyz", "ab"});
  app->ProcessMessages();
  auto shot = [&] {
    InvalidateRect(right->Handle(), nullptr, false);
    UpdateWindow(right->Handle());
    std::shared_ptr<TSurface> all = TakeScreenshot();
    TRect r;
    GetWindowRect(right->Handle(), r);
    TSurface part(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x) part.SetPixel(x, y, all->Pixel(r.Left + x, r.Top + y));
    return part;
  };
  const int y = kHeader + 3;
  // Column 1's text rectangle is 102 .. 177. Direct path: "ab" (16 pixels) starts 3 pixels left of right - width.
  TSurface direct = shot();
  EXPECT_EQ(At(direct, 172, y), kBlack);
  EXPECT_EQ(At(direct, 173, y), kWhite);
  // The long text is only clipped on the direct path: a tenth box at 90 .. 96 before the rectangle's end at 97.
  EXPECT_EQ(At(direct, 96, y), kBlack);
  EXPECT_EQ(At(direct, 98, y), kWhite);
  // Bitmap path: right-aligned text ends at the rectangle's right; the long text becomes nine characters ending
  // in "..." (every character a box), so the tenth place stays empty.
  right->SetOptions(With(TdiTreeListOption::aoDrawEndEllipsis));
  TSurface bitmap = shot();
  EXPECT_EQ(At(bitmap, 175, y), kBlack);
  EXPECT_EQ(At(bitmap, 176, y), kWhite);
  EXPECT_EQ(At(bitmap, 88, y), kBlack);
  EXPECT_EQ(At(bitmap, 92, y), kWhite);
  // Left-aligned text starts at the same pixel on both paths.
  EXPECT_EQ(At(bitmap, 18, y), kBlack);
  EXPECT_EQ(At(bitmap, 17, y), kWhite);
}

TEST_F(TreeListPaintTest, GridLinesAtRowHeight) {
  list->SetShowGrid(true);
  AddRows(3);
  Deactivate();
  const TSurface s = Shot();
  const int row = kRow + 1;
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(At(s, 50, kHeader + k * row - 1), kFace);
    EXPECT_EQ(At(s, 50, kHeader + k * row - 2), kWhite);
  }
  for (int x : {99, 179, 239}) EXPECT_EQ(At(s, x, kHeader + 5), kFace) << x;
  EXPECT_EQ(At(s, 260, kHeader + row - 1), kWhite);  // the lines stop at the columns' right
  list->SetGridLineColor(0x0000FF);
  EXPECT_EQ(At(Shot(), 50, kHeader + row - 1), 0x0000FF);
}

TEST_F(TreeListPaintTest, RowSelectionActiveInactiveAndHidden) {
  AddRows(2);
  TdiTreeListNode* first = list->GetNode(0);
  list->SetFocusedNode(first, 0, true);
  list->NodeSelected(first, true);
  const int y = kHeader + 12;  // below the text boxes
  Activate();
  TSurface s = Shot();
  EXPECT_EQ(At(s, 60, y), kNavy);
  EXPECT_EQ(At(s, 150, y), kNavy);
  EXPECT_EQ(At(s, 60, y + kRow), kWhite);
  EXPECT_EQ(At(s, 20, kHeader + 4), kWhite);  // highlight text
  Deactivate();
  EXPECT_EQ(At(Shot(), 60, y), kWhite);  // HideSelection
  list->SetHideSelection(false);
  EXPECT_EQ(At(Shot(), 60, y), kFace);
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  app->ProcessMessages();
  EXPECT_EQ(At(Shot(), 60, y - 2), kNavy);
}

TEST_F(TreeListPaintTest, SingleCellHighlightAndFocusRect) {
  list->SetOptions(TdiTreeListOptions{TdiTreeListOption::aoEditing});
  AddRows(2);
  TdiTreeListNode* first = list->GetNode(0);
  list->SetFocusedNode(first, 1, true);
  Activate();
  const int y = kHeader + 12;
  TSurface s = Shot();
  EXPECT_EQ(At(s, 150, y), kNavy);
  EXPECT_EQ(At(s, 60, y), kWhite);
  // The focus rectangle is dotted around the cell: every other pixel of its top edge is inverted.
  const TRect edge{100, kHeader, 178, kHeader + 1};
  EXPECT_EQ(Count(s, edge, kNavy), edge.Width() / 2);
  list->SetOptions(TdiTreeListOptions{TdiTreeListOption::aoEditing, TdiTreeListOption::aoHideFocusRect});
  EXPECT_EQ(Count(Shot(), edge, kNavy), edge.Width());
}

TEST_F(TreeListPaintTest, InactiveFocusFrames) {
  AddRows(2);
  TdiTreeListNode* first = list->GetNode(0);
  list->SetFocusedNode(first, 0, true);
  list->SetHideFocusRect(false);
  Deactivate();
  TSurface s = Shot();
  // Row select, not active: a solid black frame from the text offset to the columns' right - 1.
  EXPECT_EQ(At(s, 16, kHeader + 8), kBlack);
  EXPECT_EQ(At(s, 238, kHeader + 8), kBlack);
  EXPECT_EQ(At(s, 100, kHeader), kBlack);
  EXPECT_EQ(At(s, 100, kHeader + kRow - 1), kBlack);
  EXPECT_EQ(At(s, 100, kHeader + 1), kWhite);
  // Selected in the outlook style keeps the highlight; the frame turns silver.
  list->NodeSelected(first, true);
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  app->ProcessMessages();
  s = Shot();
  EXPECT_EQ(At(s, 100, kHeader), kFace);
  EXPECT_EQ(At(s, 100, kHeader + 5), kNavy);
}

TEST_F(TreeListPaintTest, NoVisibleColumnsIsOneColourFill) {
  list->Columns().Clear();
  list->SetColor(0x00FFFF);
  const TSurface s = Shot();
  EXPECT_FALSE(Has(s, {0, 0, 300, 200}, kWhite));
  EXPECT_EQ(At(s, 0, 0), 0x00FFFF);
  EXPECT_EQ(At(s, 299, 199), 0x00FFFF);
}

TEST_F(TreeListPaintTest, ButtonsAndTreeLines) {
  list->SetShowLines(true);
  auto* parent = list->AddRow({"p"});
  list->AddRow({"c1"}, parent);
  list->AddRow({"c2"}, parent);
  list->AddRow({"q"});
  TSurface s = Shot();
  // A 9x9 box centred in the button cell (1 .. 15, 19 .. 35): left = 4, top = 23; plus while collapsed.
  const int left = 4, top = 23;
  EXPECT_EQ(At(s, left, top), kShadow);
  EXPECT_EQ(At(s, left + 8, top + 8), kShadow);
  EXPECT_EQ(At(s, left + 2, top + 4), kBlack);
  EXPECT_EQ(At(s, left + 6, top + 4), kBlack);
  EXPECT_EQ(At(s, left + 7, top + 4), kWhite);  // strokes end exclusively
  EXPECT_EQ(At(s, left + 4, top + 6), kBlack);
  EXPECT_EQ(At(s, left + 4, top + 7), kWhite);
  parent->SetExpanded(true);
  app->ProcessMessages();
  s = Shot();
  EXPECT_EQ(At(s, left + 4, top + 6), kWhite);  // minus
  // The child rows' connectors and the level-1 vertical line at x = 16 + 8.
  const int mid1 = kHeader + kRow + kRow / 2;
  EXPECT_EQ(At(s, 26, mid1), kFace);
  EXPECT_EQ(At(s, 24, mid1 + 4), kFace);
  // The level-0 line from the first to the last top-level row.
  EXPECT_EQ(At(s, 8, kHeader + 2 * kRow + 2), kFace);
  // Without ShowRoot the top-level rows lose their buttons and lines.
  list->SetShowRoot(false);
  s = Shot();
  EXPECT_FALSE(Has(s, {0, kHeader, 14, kHeader + kRow}, kShadow));
}

TEST_F(TreeListPaintTest, StateImagesAndImagesFollowTheButtonCell) {
  // Two 8x8 lists of solid squares: state image 0 red, image 0 green, image 1 blue.
  auto square = [](TColor color) {
    auto bitmap = std::make_unique<TBitmap>(8, 8);
    bitmap->Canvas().Brush().SetColor(color);
    bitmap->Canvas().FillRect({0, 0, 8, 8});
    return bitmap;
  };
  TImageList states(8, 8), images(8, 8);
  states.Add(*square(0x0000FF));
  images.Add(*square(0x00FF00));
  images.Add(*square(0xFF0000));
  list->SetStateImages(&states);
  list->SetImages(&images);
  AddRows(2);
  for (int r = 0; r < 2; ++r) {
    list->SetNodeStateIndex(list->GetNode(r), 0);
    list->SetNodeImageIndex(list->GetNode(r), 0);
    list->SetNodeSelectedIndex(list->GetNode(r), 1);
  }
  Deactivate();
  const TSurface s = Shot();
  // Row 1 (not selected): the state image in 16 .. 23, the image in 24 .. 31, centred vertically; text from 34.
  const int top = kHeader + kRow;
  EXPECT_EQ(At(s, 16, top + 8), 0x0000FF);
  EXPECT_EQ(At(s, 23, top + 8), 0x0000FF);
  EXPECT_EQ(At(s, 24, top + 8), 0x00FF00);
  EXPECT_EQ(At(s, 31, top + 8), 0x00FF00);
  EXPECT_EQ(At(s, 34, top + 8), kBlack);
  // Row 0 is selected: its selected image.
  EXPECT_EQ(At(s, 28, kHeader + 8), 0xFF0000);
  list->SetStateImages(nullptr);
  list->SetImages(nullptr);
}

TEST_F(TreeListPaintTest, GoldenRefusesTheRealTextEngine) {
  ScopedTextEngine real(PangoTextEngine());
  const ::testing::AssertionResult result = MatchesGolden(TSurface(4, 4), "tree_lines_buttons_grid");
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("fixed text engine"), std::string::npos);
}

TEST_F(TreeListPaintTest, OutlookGroupRowsAndPreviewBand) {
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  list->SetOptions(With(TdiTreeListOption::aoPreview));
  auto* group = list->AddRow({"g"});
  auto* leaf = list->AddRow({"a", "b"}, group);
  leaf->SetString(8, "preview");
  leaf->SetString(9, "1");
  list->AddRow({"z"});
  group->SetExpanded(true);
  list->SetFocusedNode(list->GetNode(1), 0, true);
  app->ProcessMessages();
  const TSurface s = Shot();
  // The group row in the group colour over the columns, its 12x12 button face centred in the first indent.
  EXPECT_EQ(At(s, 150, kHeader + 3), kFace);
  EXPECT_TRUE(Has(s, {0, kHeader, 16, kHeader + kRow}, kBlack));
  // The leaf's indent in the group colour, its cells white; the preview band under it with its text.
  const int leafTop = kHeader + kRow;
  EXPECT_EQ(At(s, 8, leafTop + 3), kFace);
  EXPECT_EQ(At(s, 60, leafTop + 12), kWhite);
  const int band = leafTop + kRow;
  EXPECT_TRUE(Has(s, {17, band, 100, band + 13}, ColorToRGB(list->PreviewFont().Color())));
  EXPECT_FALSE(Has(s, {0, band, 16, band + 13}, ColorToRGB(list->PreviewFont().Color())));
}

// The control erases its background once in its life and paints every pixel after that: an empty list in the
// outlook style paints its whole rows area, or what lay there (its removed rows, its own header before a move up,
// as when a toolbar above it goes) stays on the screen.
TEST_F(TreeListPaintTest, AnEmptyOutlookListPaintsItsWholeRowsArea) {
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  const TRect rowsArea{0, kHeader + 2, 300, 200};
  AddRows(5);
  ASSERT_TRUE(Has(Shot(), rowsArea, kBlack));
  list->ClearNodes();
  app->ProcessMessages();
  EXPECT_EQ(Count(Shot(), rowsArea, kWhite), rowsArea.Width() * rowsArea.Height()) << "rows removed";

  list->SetBounds(0, 60, 300, 200);
  app->ProcessMessages();
  Shot();
  list->SetBounds(0, 20, 300, 240);
  app->ProcessMessages();
  const TRect grown{0, kHeader + 2, 300, 240};
  EXPECT_EQ(Count(ScreenPixels(), grown, kWhite), grown.Width() * grown.Height()) << "moved up and grown";
}

TEST_F(TreeListPaintTest, OnlyInvalidatedRowsAreDrawn) {
  AddRows(20);
  Shot();
  list->cellsDrawn = 0;
  list->drawnRows.clear();
  list->InvalidateRect(list->GetRectNode(list->GetNode(2)));
  UpdateWindow(list->Handle());
  EXPECT_EQ(list->cellsDrawn, 3);
  EXPECT_EQ(list->drawnRows, (std::set<String>{"r2"}));
  // Scrolling one line with the focused row off the page paints only the uncovered row.
  list->SetFocusedNode(list->GetNode(19), 0, true);
  list->SetTopIndex(0);
  UpdateWindow(list->Handle());
  list->cellsDrawn = 0;
  list->drawnRows.clear();
  list->SetTopIndex(1);
  UpdateWindow(list->Handle());
  const int pageRows = (200 - kHeader) / kRow;
  EXPECT_LE(list->drawnRows.size(), 2u);
  for (int r = 1; r < pageRows - 1; ++r) EXPECT_FALSE(list->drawnRows.contains("r" + std::to_string(r))) << r;
}

// The strip a one-line scroll uncovers is one row high: it holds one row when the page ends on a row boundary, and
// the row that was cut at the bottom plus the new cut row otherwise. The focused row off the page adds nothing.
TEST_F(TreeListPaintTest, OneLineScrollPaintsTheRowsOfTheUncoveredStrip) {
  struct Case {
    int height;
    std::set<String> rows;
  };
  const Case cases[] = {{kHeader + 10 * kRow, {"r10"}}, {200, {"r10", "r11"}}};
  AddRows(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    list->SetClientSize(300, c.height);
    list->SetFocusedNode(list->GetNode(19), 0, true);
    list->SetTopIndex(0);
    Shot();
    list->cellsDrawn = 0;
    list->drawnRows.clear();
    SendMessage(list->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
    UpdateWindow(list->Handle());
    EXPECT_EQ(list->GetTopIndex(), 1);
    EXPECT_EQ(list->drawnRows, c.rows);
    EXPECT_EQ(list->cellsDrawn, 3 * static_cast<int>(c.rows.size()));
  }
}

TEST_F(TreeListPaintTest, ThrowingCellHookEndsThePaintAndTheNextIsComplete) {
  AddRows(2);
  Shot();
  list->throwAt = 1;
  InvalidateRect(list->Handle(), nullptr, false);
  try {
    UpdateWindow(list->Handle());
  } catch (const std::runtime_error&) {
  }
  list->throwAt = -1;
  list->cellsDrawn = 0;
  const TSurface s = Shot();
  EXPECT_EQ(list->cellsDrawn, 6);
  EXPECT_EQ(At(s, 102, kHeader + kRow + 3), kBlack);
}

// A pressed header cell: sunken and its content one pixel down and right in the standard look, inverted in the
// flat look. Redrawing one cell at once on the window gives the pixels a full paint gives.
TEST_F(TreeListPaintTest, PressedHeaderCellAndItsImmediateRedraw) {
  struct Case {
    TdiLookAndFeel look;
    TColor topLeft;
    int textLeft;  // the first ink column of "Number"
    TColor ink, background;
  };
  // Standard: sunken edge, content shifted; flat: the raised look inverted, content in place.
  const Case cases[] = {{TdiLookAndFeel::lfStandard, kShadow, 104, kBlack, kFace},
                        {TdiLookAndFeel::lfFlat, kBlack, 103, kWhite, 0x3F3F3F}};
  AddRows(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.look));
    list->SetLookAndFeel(c.look);
    list->SetDownColumn(1, false);
    const TSurface up = Shot();
    list->SetDownColumn(1, true);
    list->InvalidateColumnCaption(1);
    const TSurface now = ScreenPixels();
    EXPECT_EQ(At(now, 100, 0), c.topLeft);
    EXPECT_EQ(At(now, c.textLeft, 9), c.ink);
    EXPECT_EQ(At(now, c.textLeft - 1, 9), c.background);
    EXPECT_TRUE(CompareImages(now, Shot()).Same());
    // Only that cell changed.
    const TImageDifference d = CompareImages(now, up);
    EXPECT_GE(d.Box.Left, 100);
    EXPECT_LE(d.Box.Right, 180);
    EXPECT_LE(d.Box.Bottom, kHeader);
    list->SetDownColumn(1, false);
    list->InvalidateColumnCaption(1);
    EXPECT_TRUE(CompareImages(ScreenPixels(), up).Same());
  }
  list->InvalidateColumnCaption(3);  // out of range: nothing
  list->InvalidateColumnCaption(-1);
}

// The flat look's border: a sunken outer edge, then the border's own line inside it, all around the window. A grid
// made wider paints that line over its new width as well (it was left as the parent had painted it there).
TEST_F(TreeListPaintTest, FlatBorderIsPaintedAllAroundAfterTheGridGrows) {
  AddRows(3);
  list->SetBorderStyle(TFormBorderStyle::bsSingle);
  list->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  const auto border = [&](const TSurface& s, int width, int height) {
    for (int x : {10, width / 2, width - 10}) {
      SCOPED_TRACE(x);
      EXPECT_EQ(At(s, x, 0), kShadow);
      EXPECT_EQ(At(s, x, 1), kBlack);
      EXPECT_EQ(At(s, x, height - 2), kBlack);
      EXPECT_EQ(At(s, x, height - 1), kWhite);
    }
    EXPECT_EQ(At(s, 1, height / 2), kBlack);
    EXPECT_EQ(At(s, width - 2, height / 2), kBlack);
    EXPECT_EQ(At(s, width - 1, height / 2), kWhite);
  };
  {
    SCOPED_TRACE("as made");
    border(Shot(), 300, 200);
  }
  list->SetBounds(0, 0, 500, 240);
  app->ProcessMessages();
  SCOPED_TRACE("grown");
  border(ScreenPixels(), 500, 240);
}

// With both scroll bars shown, the square where they meet is the button face in either look, with or without the
// border, whatever the parent painted there before.
TEST_F(TreeListPaintTest, TheCornerBetweenTheScrollBarsIsTheButtonFace) {
  AddRows(40);
  list->Columns().Item(0).SetWidth(300);
  for (const auto look : {TdiLookAndFeel::lfFlat, TdiLookAndFeel::lfStandard}) {
    for (const auto border : {TFormBorderStyle::bsSingle, TFormBorderStyle::bsNone}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(look)) + " " + std::to_string(static_cast<int>(border)));
      list->SetBorderStyle(border);
      list->SetLookAndFeel(look);
      app->ProcessMessages();
      const LONG_PTR style = GetWindowLongPtr(list->Handle(), GWL_STYLE);
      ASSERT_NE(style & WS_VSCROLL, 0);
      ASSERT_NE(style & WS_HSCROLL, 0);
      TRect window;
      GetWindowRect(list->Handle(), window);
      const TPoint client = list->ClientToScreen({list->ClientWidth(), list->ClientHeight()});
      const TRect corner{client.X - window.Left + GetSystemMetrics(SM_CXVSCROLL) / 2 - 3,
                         client.Y - window.Top + GetSystemMetrics(SM_CYHSCROLL) / 2 - 3, 0, 0};
      const TRect square{corner.Left, corner.Top, corner.Left + 6, corner.Top + 6};
      const TSurface shot = Shot();
      RedrawWindow(list->Handle(), nullptr, 0, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
      const TSurface framed = ScreenPixels();
      EXPECT_EQ(Count(shot, square, kFace), 36);
      EXPECT_EQ(Count(framed, square, kFace), 36);
    }
  }
}

// The sizing line inverts one column of pixels over the client height; a second drawing erases it. Outside column
// sizing nothing is drawn. A focus rectangle drawn twice leaves the picture as it was too.
TEST_F(TreeListPaintTest, SizingLineAndFocusRectangleDrawnTwiceLeaveThePicture) {
  AddRows(3);
  const TSurface before = Shot();
  list->SetSizingPos(150);
  list->DrawSizingLine();
  EXPECT_TRUE(CompareImages(ScreenPixels(), before).Same());
  list->SetState(TdiTreeListState::tsColumnSizing);
  list->DrawSizingLine();
  const TSurface drawn = ScreenPixels();
  const TImageDifference d = CompareImages(drawn, before);
  EXPECT_EQ(d.Box, (TRect{150, 0, 151, 200}));
  EXPECT_EQ(d.Count, 200);
  EXPECT_EQ(At(drawn, 150, 150), kBlack);  // white inverted
  list->DrawSizingLine();
  EXPECT_TRUE(CompareImages(ScreenPixels(), before).Same());
  list->SetState(TdiTreeListState::tsNormal);

  TBitmap bitmap(40, 20);
  bitmap.Canvas().Brush().SetColor(clAqua);
  bitmap.Canvas().FillRect({0, 0, 40, 20});
  const TSurface plain = *bitmap.Surface();
  bitmap.Canvas().DrawFocusRect({3, 3, 30, 15});
  EXPECT_FALSE(CompareImages(*bitmap.Surface(), plain).Same());
  bitmap.Canvas().DrawFocusRect({3, 3, 30, 15});
  EXPECT_TRUE(CompareImages(*bitmap.Surface(), plain).Same());
}

// The outlook faces are drawn when a control is made and again when the system colours change.
TEST_F(TreeListPaintTest, ButtonFacesFollowTheSystemColours) {
  constexpr int kPlusFace = 2;
  TBitmap& face = TreeListUnit::Bitmap(kPlusFace);
  ASSERT_FALSE(face.Empty());
  EXPECT_EQ(PixelToColor(face.Surface()->Pixel(9, 9)), kFace);
  SystemSettings settings = GetSystemSettings();
  settings.colors[COLOR_BTNFACE] = 0x00C000;
  SetSystemSettings(settings);
  app->ProcessMessages();
  EXPECT_EQ(PixelToColor(face.Surface()->Pixel(9, 9)), 0x00C000);
  list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  list->AddRow({"b"}, list->AddRow({"a"}));
  EXPECT_TRUE(Has(Shot(), {0, kHeader, 16, kHeader + kRow}, 0x00C000));
}

// The drag pictures: a column's header cell as the paint draws it; a node's nested focus frames, two sets when
// several rows are selected, on the control colour that stays transparent.
TEST_F(TreeListPaintTest, DragPicturesOfAColumnAndANode) {
  AddRows(3);
  const TSurface screen = Shot();
  const std::unique_ptr<TImageList> caption = list->DrawDragColumnCaption(1);
  ASSERT_EQ(caption->Count(), 1);
  ASSERT_EQ(caption->Width(), 80);
  ASSERT_EQ(caption->Height(), kHeader);
  TBitmap drawn(80, kHeader);
  caption->Draw(drawn.Canvas(), 0, 0, 0);
  TSurface header(80, kHeader);
  for (int y = 0; y < kHeader; ++y)
    for (int x = 0; x < 80; ++x) header.SetPixel(x, y, screen.Pixel(100 + x, y));
  EXPECT_TRUE(CompareImages(*drawn.Surface(), header).Same());

  auto nodePicture = [&] {
    const std::unique_ptr<TImageList> node = list->DrawDragNode(list->GetNode(0), 9);  // column out of range: 0
    EXPECT_EQ(node->Width(), 100);
    EXPECT_EQ(node->Height(), kRow);
    auto picture = std::make_unique<TBitmap>(100, kRow);
    picture->Canvas().Brush().SetColor(clRed);
    picture->Canvas().FillRect({0, 0, 100, kRow});
    node->Draw(picture->Canvas(), 0, 0, 0);
    return picture;
  };
  auto inked = [](TBitmap& b, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) n += PixelToColor(b.Surface()->Pixel(x, y)) != clRed;
    return n;
  };
  // The frames start 2 pixels inside the part right of the indent (16): top edges on rows 2, 3 and 4.
  std::unique_ptr<TBitmap> one = nodePicture();
  EXPECT_EQ(inked(*one, {0, 0, 100, 2}), 0);
  EXPECT_GT(inked(*one, {18, 2, 98, 3}), 30);
  EXPECT_GT(inked(*one, {95, 2, 98, 3}), 0);
  EXPECT_EQ(inked(*one, {24, 6, 90, 10}), 0);
  list->SetOptions(With(TdiTreeListOption::aoMultiSelect));
  list->NodeSelected(list->GetNode(0), true);
  list->NodeSelected(list->GetNode(1), true);
  std::unique_ptr<TBitmap> several = nodePicture();
  EXPECT_EQ(inked(*several, {95, 2, 98, 3}), 0);  // the first set ends 4 pixels short
  EXPECT_GT(inked(*several, {24, 6, 90, 7}), 30);  // the second set's top edge, 4 pixels down
}

} // namespace
} // namespace qv::testing
