/*
 * Paints toolbar buttons and menu entries off screen and checks the result pixel by pixel: edges,
 * dithering, embossed text, the check mark, shortcut and arrow positions, accelerator underlines.
 * A test sets state on an item under `root`, builds a view over that root, lets the view's viewer
 * paint into a bitmap and then reads colours back. A fixed text engine puts ink at known cell
 * columns and rows, so the expected positions can be worked out by hand. System colours go through
 * ColorToRGB before they are compared with pixels.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/text_engine.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {
namespace {

// One item painted by its viewer onto a button-face bitmap, the way the view hands it over.
class ViewerPainting : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ResetSystemSettings();
    item = new TTBItem(nullptr);
    root.Add(item);
  }
  TBitmap& Paint(bool isToolbar, int width, int height, bool selected, bool pushed, bool shadow = false) {
    // The view and bitmap are replaced on each call, so a test changes the item first, then
    // paints, and must keep what it needs from an earlier painting, as `idle` does below.
    view = std::make_unique<TTBView>(nullptr, nullptr, &root, nullptr, isToolbar, false, false);
    bitmap = std::make_unique<TBitmap>(width, height);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect({0, 0, width, height});
    canvas.Brush().SetStyle(TBrushStyle::bsClear);
    canvas.Font().SetColor(clBtnText);
    view->Find(item)->Paint(canvas, {0, 0, width, height}, selected, pushed, shadow);
    return *bitmap;
  }
  // Needs a painted bitmap: `bitmap` is null until Paint or a test creates one.
  TColor At(int x, int y) const { return bitmap->Canvas().Pixel(x, y); }

  TFixedTextEngine fixed;
  ScopedTextEngine engine{fixed};
  // Members are destroyed in reverse order, so the view goes before the root it points to.
  TTBRootItem root{nullptr};
  TTBItem* item = nullptr;
  std::unique_ptr<TTBView> view;
  std::unique_ptr<TBitmap> bitmap;
};

TEST_F(ViewerPainting, AToolbarButtonIsFlatRaisedOrSunkenAndDitheredWhenCheckedButNotHot) {
  const TColor face = ColorToRGB(clBtnFace), light = ColorToRGB(clBtnHighlight), dark = ColorToRGB(clBtnShadow);
  struct Case {
    const char* state;
    bool selected, pushed, checked;
    TColor topLeft, bottomRight;
    bool dithered;
  };
  for (const Case& c : {Case{"idle", false, false, false, face, face, false},
                        Case{"hot", true, false, false, light, dark, false},
                        Case{"pushed", true, true, false, dark, light, false},
                        Case{"checked", false, false, true, dark, light, true},
                        Case{"checked and hot", true, false, true, dark, light, false}}) {
    item->SetChecked(c.checked);
    Paint(true, 30, 22, c.selected, c.pushed);
    EXPECT_EQ(At(0, 0), c.topLeft) << c.state;
    EXPECT_EQ(At(29, 21), c.bottomRight) << c.state;
    EXPECT_EQ(At(2, 2) != At(3, 2), c.dithered) << c.state;
    // (1, 1) and (3, 3) are two steps apart both ways, so they share a dither colour if the
    // pattern reaches (1, 1).
    EXPECT_EQ(At(1, 1), c.dithered ? At(3, 3) : face) << c.state << ": the dither fills inside one pixel";
  }
}

TEST_F(ViewerPainting, ADisabledCaptionIsEmbossedAndAPushedOneMovesDownAndRight) {
  item->SetCaption("I");
  // The fixed engine inks a character's cell columns 0 .. 6 and rows 1 .. 9: find the ink's top-left corner.
  const auto inkCorner = [&](TColor ink) {
    // Rows are scanned from the top and each from the left, so the first hit on a solid block is
    // its top-left corner.
    for (int y = 0; y < bitmap->Height(); ++y)
      for (int x = 0; x < bitmap->Width(); ++x)
        if (At(x, y) == ColorToRGB(ink)) return TPoint{x, y};
    return TPoint{-1, -1};
  };
  Paint(true, 30, 22, false, false);
  const TPoint idle = inkCorner(clBtnText);
  // Without this guard a missing caption and a missing shadow would both be {-1, -1} and compare
  // equal below.
  ASSERT_NE(idle.X, -1);
  Paint(true, 30, 22, true, true);
  EXPECT_EQ(inkCorner(clBtnText), (TPoint{idle.X + 1, idle.Y + 1}));
  item->SetEnabled(false);
  // Selected and pushed stay false: a pushed button's top-left edge is clBtnShadow too, and
  // inkCorner would meet it before the text.
  Paint(true, 30, 22, false, false, true);
  EXPECT_EQ(inkCorner(clBtnShadow), idle);
  // The shadow ink is 7 x 9 pixels from `idle` and ends at (+6, +8). The highlight copy lies one
  // pixel lower and further right, so its last pixel, (+7, +9), is not covered.
  EXPECT_EQ(At(idle.X + 7, idle.Y + 9), ColorToRGB(clBtnHighlight)) << "the highlight copy shows past the shadow";
}

TEST_F(ViewerPainting, ACheckedMenuEntryWithoutAnImageShowsTheTwoToneCheckMark) {
  item->SetCaption("Entry");
  item->SetChecked(true);
  Paint(false, 100, 20, false, false);
  // The column is 20 x 20; the mark is centred at (8, 11) after the checked content moves by one: (9, 12).
  const TPoint centre{9, 12};
  const TColor text = ColorToRGB(clBtnText), light = ColorToRGB(clBtnHighlight);
  for (const TPoint p : {TPoint{-2, -2}, TPoint{0, 0}, TPoint{3, -3}, TPoint{0, 1}, TPoint{-2, -1}})
    EXPECT_EQ(At(centre.X + p.X, centre.Y + p.Y), text) << p.X << "," << p.Y;
  // {0, 2}, at pixel (9, 14), is just below the text pixel {0, 1}. The vertical pairs at -3 and 5
  // fall on both parities of a checkerboard, so a dithered background alone could not satisfy
  // them.
  for (const TPoint p : {TPoint{-3, -2}, TPoint{-3, -1}, TPoint{0, 2}, TPoint{5, -3}, TPoint{5, -4}})
    EXPECT_EQ(At(centre.X + p.X, centre.Y + p.Y), light) << p.X << "," << p.Y;
  EXPECT_EQ(At(0, 0), ColorToRGB(clBtnShadow)) << "a sunken column";
}

TEST_F(ViewerPainting, AMenuEntrysShortcutEndsOneHeightFromTheRightAndItsSubmenuArrowSitsAtTheEdge) {
  // Ink columns of the text colour in the entry's middle row band.
  const auto inkColumns = [&](int width) {
    // Each column is recorded once, from left to right, so front() is the leftmost inked column
    // and back() the rightmost.
    std::vector<int> columns;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < 20; ++y)
        if (At(x, y) == ColorToRGB(clBtnText)) {
          columns.push_back(x);
          break;
        }
    return columns;
  };
  item->SetCaption("E\tX");
  Paint(false, 100, 20, false, false);
  std::vector<int> ink = inkColumns(100);
  ASSERT_FALSE(ink.empty());
  // "X" is one 8-pixel cell ending at 100 - 20, inked over its first seven columns.
  EXPECT_EQ(ink.back(), 100 - 20 - 2);
  EXPECT_EQ(ink.front(), 20 + 3) << "the caption starts after the column";

  auto* submenu = new TTBSubmenuItem(nullptr);
  root.Clear();
  item = nullptr;
  root.Add(submenu);
  // Paint looks up `item`, which is null by now, so its steps are repeated here for the submenu
  // entry.
  view = std::make_unique<TTBView>(nullptr, nullptr, &root, nullptr, false, false, false);
  bitmap = std::make_unique<TBitmap>(100, 20);
  bitmap->Canvas().Brush().SetColor(clBtnFace);
  bitmap->Canvas().FillRect({0, 0, 100, 20});
  bitmap->Canvas().Font().SetColor(clBtnText);
  view->Find(submenu)->Paint(bitmap->Canvas(), {0, 0, 100, 20}, false, false, false);
  ink = inkColumns(100);
  ASSERT_FALSE(ink.empty());
  // The columns ascend, so when the first lies in the check-wide part the others do too.
  EXPECT_GE(ink.front(), 100 - GetSystemMetrics(SM_CXMENUCHECK)) << "only the arrow, inside the check-wide part";
}

TEST_F(ViewerPainting, AcceleratorUnderlinesHideOnlyWhileCuesAreOffAndHiddenAccelsNotShown) {
  item->SetCaption("&A");
  for (const bool cues : {false, true})
    for (const bool hidden : {false, true})
      for (const bool show : {false, true}) {
        SystemSettings settings = GetSystemSettings();
        settings.keyboardCues = cues;
        SetSystemSettings(settings);
        view = std::make_unique<TTBView>(nullptr, nullptr, &root, nullptr, false, false, false);
        if (hidden) view->Style.Include(TTBViewStyleFlag::vsUseHiddenAccels);
        if (show) view->State.Include(TTBViewStateFlag::vsShowAccels);
        bitmap = std::make_unique<TBitmap>(100, 20);
        bitmap->Canvas().Brush().SetColor(clBtnFace);
        bitmap->Canvas().FillRect({0, 0, 100, 20});
        bitmap->Canvas().Font().SetColor(clBtnText);
        view->Find(item)->Paint(bitmap->Canvas(), {0, 0, 100, 20}, false, false, false);
        // Column 30 is sampled because the caption starts at 23 and the last column of its 8-pixel
        // cell, 23 + 7, has no letter ink. Text colour there comes from the underline.
        int underline = 0;
        // The fixed engine underlines row ascent + 1 under a character's whole cell, blank columns included.
        for (int y = 0; y < 20; ++y)
          if (At(23 + 7, y) == ColorToRGB(clBtnText)) ++underline;
        EXPECT_EQ(underline > 0, !((!cues) && hidden && !show)) << cues << hidden << show;
      }
}

} // namespace
} // namespace qv::testing
