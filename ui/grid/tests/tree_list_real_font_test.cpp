// The outlook style painted with the real text engine (the pinned DejaVu faces): no golden picture, because glyphs
// may differ between machines, but pixel probes and a structural dump whose every position comes from the measured
// font metrics.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/canvas/color.h"
#include "platform/forms/control_support.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/grid/tests/tree_list_dump.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

constexpr TColor kWhite = 0xFFFFFF, kBlack = 0x000000, kFace = 0xC0C0C0, kShadow = 0x808080, kNavy = 0x800000;

class TreeListRealFontTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    real.emplace(PangoTextEngine());
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 800, 600);
    list = Make<PreviewTreeList>(*form, form, "List", {0, 0, 400, 200});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    AddColumn(*list, "Name", 100);
    AddColumn(*list, "Number", 80).SetSorted(TdiTreeListColumnSort::csUp);
    AddColumn(*list, "A caption much too long for its cell", 60);
    list->SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
    list->SetShowGrid(true);
    TdiTreeListOptions options = kDefaultTreeListOptions;
    options.Include(TdiTreeListOption::aoPreview);
    list->SetOptions(options);
    auto* first = AddRow(*list, {"Friends"});
    auto* alice = AddRow(*list, {"Alice", "555-0100"}, first);
    alice->SetString(8, "called twice today");
    alice->SetString(9, "1");
    AddRow(*list, {"Bob", "555-0199"}, first);
    AddRow(*list, {"Work"});
    first->SetExpanded(true);
    form->Show();
    app->ProcessMessages();
    list->SetFocusedNode(list->GetNode(0)->GetItem(0), 0, true);
    app->ProcessMessages();
  }
  void TearDown() override {
    form = nullptr;
    TreeListTest::TearDown();
    TreeListUnit::Stop();
    real.reset();
  }
  TSurface Shot() {
    InvalidateRect(list->Handle(), nullptr, false);
    UpdateWindow(list->Handle());
    TRect r;
    GetWindowRect(list->Handle(), r);
    std::shared_ptr<TSurface> shot = TakeScreenshot();
    TSurface part(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x) part.SetPixel(x, y, shot->Pixel(r.Left + x, r.Top + y));
    return part;
  }
  static TColor At(const TSurface& s, int x, int y) { return PixelToColor(s.Pixel(x, y)); }
  // The columns of r holding a pixel of the colour: the first and the last (-1 when none).
  static std::pair<int, int> InkColumns(const TSurface& s, const TRect& r, TColor ink) {
    int first = -1, last = -1;
    for (int x = r.Left; x < r.Right; ++x) {
      for (int y = r.Top; y < r.Bottom; ++y) {
        if (At(s, x, y) != ink) continue;
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
    return {first, last};
  }

  std::optional<ScopedTextEngine> real;
  TForm* form = nullptr;
  PreviewTreeList* list = nullptr;
};

TEST_F(TreeListRealFontTest, HeaderRowsGridAndPreviewFollowTheMeasuredMetrics) {
  const int header = TextMeasure(list->HeaderFont()).Height() + 6;
  const int row = std::max(16, TextMeasure(list->Font()).Height() + 4);
  ASSERT_EQ(list->HeaderHeight(), header);
  ASSERT_EQ(list->RowHeight(), row);
  const TSurface s = Shot();

  // Every caption's ink lies inside its header cell, from 3 pixels in; the too-long one ends in "..." (ink only in
  // the lower part of the line over the last dots' width) before the cell's right edge.
  TextMeasure headerText(list->HeaderFont());
  const int lefts[] = {0, 100, 180}, rights[] = {100, 180, 240};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const auto [first, last] = InkColumns(s, {lefts[c] + 2, 2, rights[c] - 1, header - 2}, kBlack);
    ASSERT_GE(first, lefts[c] + 3);
    EXPECT_LE(first, lefts[c] + 5);
    EXPECT_LT(last, rights[c] - 2);
    if (c < 2) {
      EXPECT_LE(last, lefts[c] + 3 + headerText.Width(list->Columns().Item(c).GetCaption()));
    }
  }
  const auto [first, last] = InkColumns(s, {182, 2, 239, header - 2}, kBlack);
  const int dots = headerText.Width("...");
  const int textTop = (header - headerText.Height()) / 2;
  const int lowerHalf = textTop + headerText.Height() / 2;
  EXPECT_EQ(InkColumns(s, {last - dots + 3, 2, last + 1, lowerHalf}, kBlack).first, -1);
  EXPECT_NE(InkColumns(s, {last - dots + 3, lowerHalf, last + 1, header - 2}, kBlack).first, -1);
  // Header face colour right of "Name"; the sort mark of "Number" right of its caption, nothing of it in "Name".
  EXPECT_EQ(At(s, 3 + headerText.Width("Name") + 4, header / 2), kFace);
  EXPECT_EQ(At(s, 100 - 10, header / 2), kFace);

  // Row 0 is a group: the group colour over its columns, a 12x12 face in the first indent. Row 1 is focused and
  // selected (highlighted even while inactive in this style); row 2 has the window colour.
  const int preview = TextMeasure(list->PreviewFont()).Height();
  const int alice = header + row, bob = alice + row + preview + 4;
  EXPECT_EQ(At(s, 150, header + row / 2), kFace);
  EXPECT_NE(InkColumns(s, {0, header, 16, header + row}, kWhite).first, -1);  // the face's raised edges
  EXPECT_NE(InkColumns(s, {0, header, 16, header + row}, kBlack).first, -1);  // its minus stroke
  EXPECT_EQ(At(s, 150, alice + 2), kNavy);
  EXPECT_EQ(At(s, 150, bob + row / 2), kWhite);
  EXPECT_EQ(At(s, 8, bob + row / 2), kFace);  // the leaf's indent in the group colour
  // Grid lines in the shadow colour at each row's last line and at the columns' right edges.
  EXPECT_EQ(At(s, 150, header + row - 1), kShadow);
  EXPECT_EQ(At(s, 150, bob + row - 1), kShadow);
  EXPECT_EQ(At(s, 99, bob + 3), kShadow);
  EXPECT_EQ(At(s, 179, bob + 3), kShadow);
  // "Bob" inked in its cell from the text offset, in the font colour.
  const auto bob0 = InkColumns(s, {16, bob + 1, 99, bob + row - 1}, kBlack);
  EXPECT_GE(bob0.first, 16 + 2);
  EXPECT_LE(bob0.second, 16 + 2 + TextMeasure(list->Font()).Width("Bob"));
  // The preview band under Alice: a line at its top, its text in the preview colour (the highlight text colour
  // while the row is selected), word-wrapped inside the band.
  const int band = alice + row - 1;
  EXPECT_GE(InkColumns(s, {16, band + 1, 239, bob - 1}, kWhite).first, 17);
  EXPECT_EQ(At(s, 236, band + 3), kNavy);
  EXPECT_EQ(InkColumns(s, {240, band + 1, 400, bob - 1}, kNavy).first, -1);
}

TEST_F(TreeListRealFontTest, DumpFollowsTheMeasuredMetrics) {
  const int h = TextMeasure(list->HeaderFont()).Height() + 6;
  const int r = std::max(16, TextMeasure(list->Font()).Height() + 4);
  const int aliceHeight = r + TextMeasure(list->PreviewFont()).Height() + 4;
  auto rect = [](int l, int t, int rr, int b) { return DumpRect({l, t, rr, b}); };
  auto cells = [&](int top, const char* a, const char* b) {
    return "cell 0 " + rect(0, top, 99, top + r - 1) + " \"" + a + "\"\n" + "cell 1 " +
           rect(100, top, 179, top + r - 1) + " \"" + b + "\"\n" + "cell 2 " + rect(180, top, 239, top + r - 1) +
           " \"\"\n";
  };
  const int y0 = h, y1 = y0 + r, y2 = y1 + aliceHeight, y3 = y2 + r;
  const std::string expected =
      "header 0 " + rect(0, 0, 100, h) + " \"Name\"\n" + "header 1 " + rect(100, 0, 180, h) +
      " \"Number\" sort=up\n" + "header 2 " + rect(180, 0, 240, h) + " \"A caption much too long for its cell\"\n" +
      "filler " + rect(240, 0, 400, h) + "\n" +
      "row 0 level=0 " + rect(0, y0, 400, y1) +
      " expanded button=minus state=-1 image=0 selectedImage=-1\n" + cells(y0, "Friends", "") +
      "row 1 level=1 " + rect(0, y1, 400, y2) + " button=none state=-1 image=0 selectedImage=-1 focused selected\n" +
      cells(y1, "Alice", "555-0100") +
      "row 2 level=1 " + rect(0, y2, 400, y3) + " button=none state=-1 image=0 selectedImage=-1\n" +
      cells(y2, "Bob", "555-0199") +
      "row 3 level=0 " + rect(0, y3, 400, y3 + r) + " button=none state=-1 image=0 selectedImage=-1\n" +
      cells(y3, "Work", "");
  EXPECT_EQ(DumpTreeList(*list), expected);
}

} // namespace
} // namespace qv::testing
