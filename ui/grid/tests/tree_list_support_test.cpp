// The shared timers on the virtual clock, centred drawing, the sort mark and the delete cursor.
#include <gtest/gtest.h>

#include <string>

#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// Pixels of a bitmap that differ from white.
int Inked(TBitmap& bitmap) {
  int count = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) count += bitmap.Canvas().Pixel(x, y) != clWhite ? 1 : 0;
  }
  return count;
}

// The unit is started before the list is made and stopped before the base fixture is torn down, so
// the shared timers the tests reach through static calls are used only between the two.
class TreeListSupportTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 600, 400);
    list = Make<TdiTreeList>(*form, form, "List", {0, 0, 300, 19 + 170});
    // Set apart from the bounds, so that a border takes nothing from it: 19 pixels of header and
    // ten rows of 17.
    list->SetClientSize(300, 19 + 170);
    form->Show();
    app->ProcessMessages();
  }
  void TearDown() override {
    TreeListUnit::Stop();
    TreeListTest::TearDown();
  }

  TForm* form = nullptr;
  TdiTreeList* list = nullptr;
};

TEST_F(TreeListSupportTest, WriteImageCentresAndSkipsWhatIsNotThere) {
  TImageList images(16, 16);
  TBitmap picture(16, 16);
  picture.Canvas().Brush().SetColor(clBlack);
  picture.Canvas().FillRect({0, 0, 16, 16});
  images.Add(picture, nullptr);
  // A 16-pixel image in 20 pixels leaves (20 - 16) / 2 = 2 before it. In 21 the spare 5 pixels
  // split unevenly and the larger part, 3, comes first. Index 1 is one past the only image; like
  // -1 and a null list it must draw nothing.
  const struct {
    TRect rect;
    int index;
    const TImageList* list;
    int left;  // -1: nothing drawn
  } cases[] = {{{0, 0, 20, 20}, 0, &images, 2}, {{0, 0, 21, 21}, 0, &images, 3}, {{0, 0, 20, 20}, -1, &images, -1},
               {{0, 0, 20, 20}, 1, &images, -1}, {{0, 0, 20, 20}, 0, nullptr, -1}};
  for (const auto& c : cases) {
    TBitmap target(24, 24);
    target.Canvas().Brush().SetColor(clWhite);
    target.Canvas().FillRect({0, 0, 24, 24});
    WriteImage(target.Canvas(), c.rect, c.list, c.index);
    if (c.left < 0) {
      EXPECT_EQ(Inked(target), 0);
      continue;
    }
    // 256 is 16 * 16, so the whole image arrived unclipped. The rectangles are square, so one
    // offset serves for x and y, and the two probes on the diagonal pin the top left corner.
    EXPECT_EQ(Inked(target), 256);
    EXPECT_NE(target.Canvas().Pixel(c.left, c.left), clWhite);
    EXPECT_EQ(target.Canvas().Pixel(c.left - 1, c.left - 1), clWhite);
  }
}

TEST_F(TreeListSupportTest, SortMarkSizes) {
  auto draw = [](int size, TRect rect) {
    auto bitmap = std::make_unique<TBitmap>(20, 20);
    bitmap->Canvas().Brush().SetColor(clWhite);
    bitmap->Canvas().FillRect({0, 0, 20, 20});
    DrawSortMark(bitmap->Canvas(), rect, size, true);
    return bitmap;
  };
  EXPECT_EQ(Inked(*draw(8, {0, 0, 10, 6})), 0) << "a rectangle lower than the mark";
  auto eight = draw(8, {0, 0, 16, 16});
  auto nine = draw(9, {0, 0, 16, 16});
  // Without this, two blank bitmaps would pass the comparison below, which expects size 9 to give
  // exactly the pixels of size 8.
  EXPECT_GT(Inked(*eight), 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(eight->Canvas().Pixel(x, y), nine->Canvas().Pixel(x, y)) << x << "," << y;
  }
}

TEST_F(TreeListSupportTest, TheDeleteCursorIsRegistered) {
  EXPECT_NE(screen->Cursors(crDeleteColumn), screen->Cursors(crArrow));
  EXPECT_EQ(TreeListUnit::CustomizingCaption(), "Columns");
  EXPECT_TRUE(list->NeedAutoWidthRefresh());
}

TEST_F(TreeListSupportTest, DragScrollTimersRunTogetherAndStopThemselves) {
  AddColumn(*list, "A", 200);
  AddColumn(*list, "B", 200);
  for (int i = 0; i < 30; ++i) AddRow(*list, {std::to_string(i).c_str()});
  list->LayoutChanged();
  // The state is set by hand in place of a mouse drag. Passing false scrolls right and down: the
  // first tick moves 32 pixels and one row.
  list->SetState(TdiTreeListState::tsNodeDraging);
  TreeListUnit::StartHScrollTimer(*list, false);
  TreeListUnit::StartVScrollTimer(*list, false);
  Advance(100);
  EXPECT_EQ(list->LeftCoord(), 32);
  EXPECT_EQ(list->GetFocusedNumber(), 1);
  // Taken from the current widths rather than written as 400 - 300, so it holds if a scroll bar
  // narrows the client area. Ten more ticks of 32 pixels would overshoot it, so the position has
  // to be clamped.
  const int end = list->GetColumnsWidth() - list->ClientWidth();
  for (int tick = 0; tick < 10; ++tick) Advance(100);
  EXPECT_EQ(list->LeftCoord(), end);
  EXPECT_FALSE(TreeListUnit::HScrollTimerRunning()) << "stopped at the right end";
  EXPECT_TRUE(TreeListUnit::VScrollTimerRunning());
  EXPECT_EQ(list->GetFocusedNumber(), 11) << "one row a tick while both run";

  // Back to the left end.
  TreeListUnit::StartHScrollTimer(*list, true);
  // The vertical timer runs on through this loop. At one row a tick the focus gets from 11 to 21,
  // short of the last row, 29, so it still has room to move when the state changes below.
  for (int tick = 0; tick < 10; ++tick) Advance(100);
  EXPECT_EQ(list->LeftCoord(), 0);
  EXPECT_FALSE(TreeListUnit::HScrollTimerRunning());

  // Another state: the tick only kills its timer.
  list->SetState(TdiTreeListState::tsNormal);
  const int focused = list->GetFocusedNumber();
  Advance(100);
  EXPECT_EQ(list->GetFocusedNumber(), focused);
  EXPECT_FALSE(TreeListUnit::VScrollTimerRunning());
}

TEST_F(TreeListSupportTest, AClickTickInAnotherStateOnlyKillsItsTimer) {
  list->SetState(TdiTreeListState::tsColumnDraging);
  TreeListUnit::StartClickTimer(*list);
  Advance(GetDoubleClickTime());
  EXPECT_FALSE(TreeListUnit::ClickTimerRunning());
}

TEST_F(TreeListSupportTest, AControlDestroyedDuringADragLeavesNoTimer) {
  list->SetState(TdiTreeListState::tsNodeDraging);
  TreeListUnit::StartHScrollTimer(*list, false);
  TreeListUnit::StartVScrollTimer(*list, true);
  // Both timers are running here. They are shared and not part of the control, so a tick left over
  // would reach a deleted list; the 500 ms below give it time to show.
  delete list;
  EXPECT_FALSE(TreeListUnit::HScrollTimerRunning());
  EXPECT_FALSE(TreeListUnit::VScrollTimerRunning());
  Advance(500);
  EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace qv::testing
