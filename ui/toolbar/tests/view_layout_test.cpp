/*
 * Lays out views whose items have sizes fixed by the test and checks where each viewer ends up. A
 * SizedItem creates a SizedViewer, which hands the item's width and height back when the layout
 * measures it. Tests fill the root first, then build a LayoutView, whose constructor makes the
 * viewers, and call Run, which passes its arguments straight to CalculatePositions. Shown then
 * turns the bounds and flags the layout left on the viewers into short strings, so one comparison
 * covers position, size, order and absence.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// An item whose viewer measures as the test says.
class SizedItem : public TTBCustomItem {
public:
  SizedItem(int width, int height) : TTBCustomItem(nullptr), width(width), height(height) {}
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override;
  int width, height;
  // Written by the viewer while it is measured, so a test can tell which font the layout had
  // selected at that moment.
  bool measuredBold = false;
};

class SizedViewer : public TTBItemViewer {
public:
  using TTBItemViewer::TTBItemViewer;
  void CalcSize(TCanvas& canvas, int& w, int& h) override {
    // The cast holds because SizedViewer is created in one place, SizedItem::CreateItemViewer,
    // which passes the item itself.
    auto& item = static_cast<SizedItem&>(Item());
    item.measuredBold = HasStyle(canvas.Font().Style(), TFontStyle::fsBold);
    w = item.width;
    h = item.height;
  }
};

// Defined outside the class because make_unique needs the complete SizedViewer, while SizedViewer
// in turn needs the fields of SizedItem.
std::unique_ptr<TTBItemViewer> SizedItem::CreateItemViewer(TTBView& view, int groupLevel) {
  return std::make_unique<SizedViewer>(view, *this, groupLevel);
}

// A view with a chevron item at its end.
class LayoutView : public TTBView {
public:
  LayoutView(TTBCustomItem* root, bool isToolbar, TTBCustomItem* chevron = nullptr)
      : TTBView(nullptr, nullptr, root, nullptr, isToolbar, false, false), chevron_(chevron) {
    // While the base constructor runs, a virtual call cannot reach the GetChevronItem below and
    // chevron_ is not yet set. The viewers are therefore made again here, when both are in place.
    RecreateAllViewers();
  }

protected:
  TTBCustomItem* GetChevronItem() override { return chevron_; }

private:
  // Not owned. The tests declare the chevron before the view, so it outlives the view.
  TTBCustomItem* chevron_;
};

// The results of one CalculatePositions call. The two sizes can differ: base counts buttons that
// the chevron hides, such as 5 * 23 = 115 when two of five are off the edge.
struct Layout {
  bool changed;
  TPoint base, total;
  int lines;
};

class ViewLayout : public ToolbarTest {
protected:
  SizedItem* Add(int width, int height, const String& name = "") {
    auto* item = new SizedItem(width, height);
    item->SetName(name);
    root.Add(item);
    return item;
  }
  TTBSeparatorItem* Separator(const String& name = "") {
    auto* item = new TTBSeparatorItem(nullptr);
    item->SetName(name);
    root.Add(item);
    return item;
  }
  // The defaults ask for one unwrapped line without a chevron. With move false the call only
  // measures and leaves viewers, chevron and orientation as they were.
  static Layout Run(TTBView& view, TTBViewOrientation orientation, int wrap = 0, int chevronOffset = 0,
                    int chevronSize = 0, bool move = true) {
    Layout l{false, {}, {0, 0}, 0};
    l.changed = view.CalculatePositions(move, orientation, wrap, chevronOffset, chevronSize, l.base, l.total, l.lines);
    return l;
  }
  // "name x,y wxh" of each shown viewer, plus " off" / " line" marks; hidden viewers only when marked.
  static std::vector<std::string> Shown(const TTBView& view) {
    std::vector<std::string> lines;
    for (int i = 0; i < view.ViewerCount(); ++i) {
      const TTBItemViewer& v = *view.Viewers(i);
      // A hidden item or a suppressed separator carries none of these marks and drops out, so
      // ElementsAre also proves that it is not shown.
      if (!v.Show && !v.OffEdge && !v.Clipped) continue;
      std::string line = std::string(v.Item().Name()) + " ";
      if (v.Show)
        line += std::to_string(v.BoundsRect.Left) + "," + std::to_string(v.BoundsRect.Top) + " " +
                std::to_string(v.BoundsRect.Width()) + "x" + std::to_string(v.BoundsRect.Height());
      if (v.OffEdge) line += "off";
      if (v.Clipped) line += "clipped";
      if (v.State.Contains(TTBItemViewerStateFlag::tbisLineSep)) line += " line";
      lines.push_back(line);
    }
    return lines;
  }

  TTBRootItem root{nullptr};
};

TEST_F(ViewLayout, SeparatorsShowOnlyBetweenShownItems) {
  Separator("s0");
  Add(20, 22, "a");
  Separator("s1");
  Separator("s2");
  auto* hidden = Add(20, 22, "hidden");
  hidden->SetVisible(false);
  Separator("s3");
  Add(20, 22, "b");
  Separator("s4");
  LayoutView view(&root, true);
  const Layout l = Run(view, TTBViewOrientation::tbvoHorizontal);
  // s0 leads and s4 trails, so neither shows. Between a and b only the hidden item parts s1, s2
  // and s3, so they shrink to the first of them. The width is 20 + 6 + 20 = 46, and the separator
  // takes the line's height of 22.
  EXPECT_THAT(Shown(view), ElementsAre("a 0,0 20x22", "s1 20,0 6x22", "b 26,0 20x22"));
  EXPECT_EQ(l.base, (TPoint{46, 22}));
  EXPECT_EQ(l.total, (TPoint{46, 22}));
  EXPECT_EQ(l.lines, 1);
}

TEST_F(ViewLayout, TheChevronHidesTheLowestPriorityButtons) {
  for (const char* name : {"a", "b", "c", "d", "e"}) Add(23, 22, name);
  TTBItem chevron(nullptr);
  chevron.SetName("chevron");
  // Disabled at the start so that the check below proves the layout enables it once buttons are
  // hidden.
  chevron.SetEnabled(false);
  LayoutView view(&root, true, &chevron);
  const Layout l = Run(view, TTBViewOrientation::tbvoHorizontal, 0, 100, 12);
  // The chevron takes 12 of 100, which leaves 88. Three buttons need 69 and fit, four need 92 and
  // do not, so d and e go. The chevron sits at the far end, 100 - 12 = 88, not next to c.
  EXPECT_THAT(Shown(view), ElementsAre("a 0,0 23x22", "b 23,0 23x22", "c 46,0 23x22", "d off", "e off",
                                       "chevron 88,0 12x22"));
  EXPECT_TRUE(chevron.Enabled());
  EXPECT_EQ(l.base, (TPoint{115, 22}));
  // However short the toolbar, one button stays.
  Run(view, TTBViewOrientation::tbvoHorizontal, 0, 10, 12);
  // Here 10 - 12 leaves no room at all, yet a stays and pushes the chevron to 23, past the offset
  // that was asked for.
  EXPECT_THAT(Shown(view), ElementsAre("a 0,0 23x22", "b off", "c off", "d off", "e off", "chevron 23,0 12x22"));
  // Without a chevron offset nothing hides and the chevron is not shown.
  Run(view, TTBViewOrientation::tbvoHorizontal);
  EXPECT_EQ(Shown(view).size(), 5u);
}

TEST_F(ViewLayout, WrappingBreaksAtSeparatorsAndAfterAPlainWrap) {
  Add(20, 20, "a");
  Add(20, 20, "b");
  Separator("s");
  Add(20, 20, "c");
  Add(20, 20, "d");
  LayoutView view(&root, true);
  const Layout l = Run(view, TTBViewOrientation::tbvoHorizontal, 50);
  // a, b and s take 46 of the 50, and c would reach 66, so the line breaks at s. The separator
  // turns into a strip 50 wide and 6 high between the lines, which puts c at 20 + 6 = 26. It does
  // not count as a line of its own.
  EXPECT_THAT(Shown(view), ElementsAre("a 0,0 20x20", "b 20,0 20x20", "s 0,20 50x6 line", "c 0,26 20x20",
                                       "d 20,26 20x20"));
  EXPECT_EQ(l.lines, 2);
  EXPECT_EQ(l.total, (TPoint{50, 46}));
  // Floating margins 4, 2, 4, 1.
  const Layout floating = Run(view, TTBViewOrientation::tbvoFloating);
  // The wrap of 0 keeps one line, 4 * 20 + 6 = 86 wide. The margins are added left, top, right and
  // bottom.
  EXPECT_EQ(floating.total, (TPoint{4 + 86 + 4, 2 + 20 + 1}));
}

TEST_F(ViewLayout, AVerticalLayoutWrappedIntoTwoColumnsPutsTheFirstOnTheRight) {
  Add(20, 20, "a");
  Add(20, 20, "b");
  Add(20, 20, "c");
  LayoutView view(&root, true);
  // In a vertical layout the wrap limits the height: a and b use 40 of 45, and c would need 60.
  const Layout l = Run(view, TTBViewOrientation::tbvoVertical, 45);
  EXPECT_EQ(l.lines, 2);
  EXPECT_THAT(Shown(view), ElementsAre("a 20,0 20x20", "b 20,20 20x20", "c 0,0 20x20"));
}

TEST_F(ViewLayout, PopupEntriesTakeTheWidestWidthAndScrollPastMaxHeight) {
  for (int i = 0; i < 10; ++i) Add(i == 3 ? 80 : 40, 20, "m" + std::to_string(i));
  LayoutView view(&root, false);
  Layout l = Run(view, TTBViewOrientation::tbvoHorizontal);
  // Only m3 is 80 wide, and it sets the width of all ten entries; the height is 10 * 20 = 200.
  EXPECT_EQ(l.total, (TPoint{80, 200}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(view.Viewers(i)->BoundsRect, Bounds(0, i * 20, 80, 20));
  view.MaxHeight = 100;
  l = Run(view, TTBViewOrientation::tbvoHorizontal);
  EXPECT_EQ(l.total.Y, 100);
  EXPECT_FALSE(view.ShowUpArrow());
  EXPECT_TRUE(view.ShowDownArrow());
  // Items cut by the 19-pixel band are clipped, never drawn partly.
  EXPECT_TRUE(view.Viewers(3)->Show);
  // m4 spans 80 to 100 and the lower band begins at 100 - 19 = 81, so m4 is cut. m3 ends at 80 and
  // stays whole.
  EXPECT_TRUE(view.Viewers(4)->Clipped);
  EXPECT_FALSE(view.Viewers(4)->Show);
  view.SetScrollOffset(500);
  Run(view, TTBViewOrientation::tbvoHorizontal);
  // The layout limits the offset to what lies beyond the window, 200 - 100 = 100.
  EXPECT_EQ(view.ScrollOffset(), 100);
  EXPECT_TRUE(view.ShowUpArrow());
  EXPECT_FALSE(view.ShowDownArrow());
  EXPECT_TRUE(view.Viewers(4)->Clipped) << "its top lies in the upper band";
  // m9 starts at 180 in the full list, less the offset of 100. At the end of the list there is no
  // lower band, so it shows whole down to 100.
  EXPECT_EQ(view.Viewers(9)->BoundsRect, Bounds(0, 80, 80, 20));
  view.MaxHeight = 0;
  Run(view, TTBViewOrientation::tbvoHorizontal);
  // A MaxHeight of 0 means no limit, so nothing is left to scroll and the offset returns to 0.
  EXPECT_EQ(view.ScrollOffset(), 0);
}

TEST_F(ViewLayout, ToolbarSizeEntriesInAPopupSitSideBySide) {
  auto* a = Add(20, 20, "a");
  auto* b = Add(30, 24, "b");
  for (SizedItem* item : {a, b}) item->SetOptions({TTBItemOption::tboToolbarStyle, TTBItemOption::tboToolbarSize});
  Add(40, 18, "menu");
  LayoutView view(&root, false);
  Run(view, TTBViewOrientation::tbvoHorizontal);
  // a and b share a row as high as the taller one, so menu starts at 24. Its width stays 40
  // although the row above is 50 wide.
  EXPECT_THAT(Shown(view), ElementsAre("a 0,0 20x20", "b 20,0 30x24", "menu 0,24 40x18"));
}

TEST_F(ViewLayout, SameWidthItemsTakeTheWidestAndADefaultItemIsMeasuredBold) {
  auto* narrow = Add(20, 30, "narrow");
  auto* wide = Add(34, 30, "wide");
  auto* plain = Add(10, 30, "plain");
  for (SizedItem* item : {narrow, wide})
    item->SetOptions({TTBItemOption::tboImageAboveCaption, TTBItemOption::tboSameWidth});
  plain->SetOptions({TTBItemOption::tboDefault});
  LayoutView view(&root, true);
  Run(view, TTBViewOrientation::tbvoHorizontal);
  // The shared width is the larger of 20 and 34, and plain, without the option, keeps its 10 and
  // starts at 2 * 34 = 68.
  EXPECT_THAT(Shown(view), ElementsAre("narrow 0,0 34x30", "wide 34,0 34x30", "plain 68,0 10x30"));
  EXPECT_TRUE(plain->measuredBold);
  EXPECT_FALSE(wide->measuredBold);
}

TEST_F(ViewLayout, AnEmptyViewReportsTheSmallestSize) {
  LayoutView view(&root, true);
  const Layout l = Run(view, TTBViewOrientation::tbvoHorizontal);
  // Without a single viewer the size is still not zero.
  EXPECT_EQ(l.base, (TPoint{23, 22}));
  EXPECT_EQ(l.total, (TPoint{23, 22}));
}

TEST_F(ViewLayout, MeasuringOnlyChangesNothing) {
  for (const char* name : {"a", "b", "c"}) Add(23, 22, name);
  TTBItem chevron(nullptr);
  chevron.SetEnabled(false);
  LayoutView view(&root, true, &chevron);
  view.SetOrientation(TTBViewOrientation::tbvoVertical);
  // Taken after the orientation is set, so that any effect of that call is not put down to the
  // measuring.
  const std::vector<std::string> before = Shown(view);
  // These arguments would matter if anything moved: 40 - 12 leaves 28 for buttons 23 wide, so some
  // would have to hide and the chevron would be enabled.
  const Layout l = Run(view, TTBViewOrientation::tbvoHorizontal, 30, 40, 12, false);
  EXPECT_FALSE(l.changed);
  EXPECT_EQ(Shown(view), before);
  EXPECT_FALSE(chevron.Enabled());
  EXPECT_EQ(view.Orientation(), TTBViewOrientation::tbvoVertical);
  // Moving reports the change once, then nothing more.
  EXPECT_TRUE(Run(view, TTBViewOrientation::tbvoHorizontal).changed);
  // The same arguments give the same positions, so the second run has no change to report.
  EXPECT_FALSE(Run(view, TTBViewOrientation::tbvoHorizontal).changed);
}

} // namespace
} // namespace qv::testing
