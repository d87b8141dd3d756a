// The gallery: one viewer per look, toolbar style and menu style side by side, in a horizontal and a vertical view,
// compared with golden pictures under the fixed-cell text engine, and drawn with the real font for reviewers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {
namespace {

enum class Kind { plain, dropdown, combo };

struct Look {
  const char* caption;
  Kind kind = Kind::plain;
  bool checked = false, enabled = true, image = false, selected = false, pushed = false;
};

// Toolbar buttons and menu entries in every state the painting distinguishes.
const std::vector<Look>& Looks() {
  static const std::vector<Look> looks{
      {"&Idle"},
      {"&Hot", Kind::plain, false, true, false, true},
      {"&Pushed", Kind::plain, false, true, false, true, true},
      {"&Checked", Kind::plain, true},
      {"Checked &hot", Kind::plain, true, true, false, true},
      {"&Disabled", Kind::plain, false, false},
      {"&Image", Kind::plain, false, true, true},
      {"Image c&hecked", Kind::plain, true, true, true},
      {"&Drop", Kind::dropdown},
      {"D&rop hot", Kind::dropdown, false, true, false, true},
      {"Dr&op disabled", Kind::dropdown, false, false},
      {"&Split\tCtrl+S", Kind::combo, false, true, false, true},
      {"Sp&lit held", Kind::combo, false, true, false, true, true},
  };
  return looks;
}

class Gallery : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ResetSystemSettings();
    images.SetSize(16, 16);
    TBitmap picture(16, 16);
    picture.Canvas().Brush().SetColor(clFuchsia);
    picture.Canvas().FillRect({0, 0, 16, 16});
    picture.Canvas().Brush().SetColor(clNavy);
    picture.Canvas().FillRect({3, 3, 13, 13});
    picture.Canvas().Brush().SetColor(clYellow);
    picture.Canvas().FillRect({6, 6, 10, 10});
    images.AddMasked(picture, clFuchsia);
    for (const Look& look : Looks()) {
      TTBCustomItem* item = nullptr;
      if (look.kind == Kind::plain) {
        item = new TTBItem(nullptr);
      } else {
        auto* submenu = new TTBSubmenuItem(nullptr);
        submenu->SetDropdownCombo(look.kind == Kind::combo);
        if (look.kind == Kind::dropdown) submenu->SetOptions({TTBItemOption::tboDropdownArrow});
        item = submenu;
      }
      item->SetCaption(look.caption);
      item->SetChecked(look.checked);
      item->SetEnabled(look.enabled);
      if (look.image) {
        item->SetImages(&images);
        item->SetImageIndex(0);
      }
      root.Add(item);
    }
  }

  // Each look as a toolbar button and as a menu entry, one row each; vertical: the buttons in a column of their own.
  std::unique_ptr<TBitmap> Draw(TTBViewOrientation orientation) {
    TTBView toolbar(nullptr, nullptr, &root, nullptr, true, false, false);
    TTBView menu(nullptr, nullptr, &root, nullptr, false, false, false);
    toolbar.SetOrientation(orientation);
    const bool vertical = orientation == TTBViewOrientation::tbvoVertical;
    const int rows = static_cast<int>(Looks().size());
    const TSize button = vertical ? TSize{28, 110} : TSize{110, 28};
    const int rowHeight = vertical ? 20 : 28;
    const int buttonsWidth = vertical ? rows * 30 : 114;
    const int menuTop = vertical ? 114 : 0;
    auto bitmap = std::make_unique<TBitmap>(vertical ? std::max(buttonsWidth, 180) : 114 + 184,
                                            vertical ? menuTop + rows * 20 : rows * rowHeight);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect({0, 0, bitmap->Width(), bitmap->Height()});
    for (int i = 0; i < rows; ++i) {
      const Look& look = Looks()[static_cast<std::size_t>(i)];
      const TRect place =
          vertical ? Bounds(2 + i * 30, 2, button.cx, button.cy) : Bounds(2, i * 28, button.cx, button.cy);
      Paint(toolbar, canvas, i, place, look, true);
      Paint(menu, canvas, i, vertical ? Bounds(0, menuTop + i * 20, 180, 20) : Bounds(114, i * 28 + 4, 180, 20), look,
            false);
    }
    return bitmap;
  }

  // What the view does around a viewer's paint: the brush, font and colours of its state, the origin at its corner.
  static void Paint(TTBView& view, TCanvas& canvas, int index, const TRect& place, const Look& look, bool toolbar) {
    TDeviceContext& dc = canvas.Handle();
    const int saved = dc.SaveDC();
    dc.OffsetWindowOrgEx(-place.Left, -place.Top);
    const bool selectedMenu = !toolbar && look.selected;
    canvas.Brush().SetColor(selectedMenu ? clHighlight : clBtnFace);
    canvas.Brush().SetStyle(selectedMenu ? TBrushStyle::bsSolid : TBrushStyle::bsClear);
    canvas.Font().Assign(view.GetFont());
    canvas.Font().SetColor(!look.enabled  ? clGrayText
                           : selectedMenu ? clHighlightText
                           : toolbar      ? clBtnText
                                          : clMenuText);
    view.Viewers(index)->Paint(canvas, {0, 0, place.Width(), place.Height()}, look.selected, look.pushed,
                               !look.enabled && (toolbar || !look.selected));
    dc.RestoreDC(saved);
  }

  TImageList images{16, 16};
  TTBRootItem root{nullptr};
};

const std::filesystem::path kGoldenDir{QV_TOOLBAR_GOLDEN_DIR};

TEST_F(Gallery, MatchesItsGoldensWithTheFixedEngine) {
  TFixedTextEngine fixed;
  ScopedTextEngine engine(fixed);
  for (const auto& [orientation, name] : {std::pair{TTBViewOrientation::tbvoHorizontal, "gallery_horizontal"},
                                          std::pair{TTBViewOrientation::tbvoVertical, "gallery_vertical"}}) {
    const std::unique_ptr<TBitmap> picture = Draw(orientation);
    EXPECT_TRUE(MatchesGoldenFile(*picture->Surface(), kGoldenDir, name));
  }
}

TEST_F(Gallery, WithTheRealFontItKeepsItsColoursAndIsWrittenForReviewers) {
  const std::unique_ptr<TBitmap> picture = Draw(TTBViewOrientation::tbvoHorizontal);
  TCanvas& c = picture->Canvas();
  // Idle is flat, hot raised, pushed sunken; the checked idle button is dithered; the menu bar of a selected entry
  // is the highlight colour after its column.
  EXPECT_EQ(c.Pixel(2, 0), ColorToRGB(clBtnFace));
  EXPECT_EQ(c.Pixel(2, 28), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(c.Pixel(2, 56), ColorToRGB(clBtnShadow));
  EXPECT_NE(c.Pixel(4, 86), c.Pixel(5, 86));
  EXPECT_EQ(c.Pixel(114 + 21, 28 + 4 + 1), ColorToRGB(clHighlight));
  if (const char* out = std::getenv("QV_GOLDEN_OUT"); out != nullptr && *out != '\0') {
    std::filesystem::create_directories(out);
    picture->Surface()->SavePng((std::filesystem::path(out) / "gallery_real_font.png").string());
  }
}

} // namespace
} // namespace qv::testing
