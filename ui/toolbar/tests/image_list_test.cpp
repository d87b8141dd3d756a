/*
 * Draws picture 0 of a toolbar image list in different item states and reads one pixel back, so
 * the colour alone tells which list the picture came from. Companion lists for the checked,
 * disabled and hot looks are set on the main list, then changed, cleared or freed while a counter
 * on OnChange follows the notices. The last test loads a strip bitmap instead and shows how the
 * mask colour decides what stays see-through. Solid and OneColour build the inputs, and Drawn
 * supplies the white background against which a transparent picture reads as white.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/winsys/system_settings.h"
#include "ui/toolbar/image_list.h"
#include "ui/toolbar/tests/toolbar_fixture.h"

namespace qv::testing {
namespace {

// A bitmap filled with one colour.
std::unique_ptr<TBitmap> Solid(int width, int height, TColor color) {
  auto bitmap = std::make_unique<TBitmap>(width, height);
  bitmap->Canvas().Brush().SetColor(color);
  bitmap->Canvas().FillRect({0, 0, width, height});
  return bitmap;
}

// A 16 x 16 list holding one picture of `color`.
std::unique_ptr<TImageList> OneColour(TColor color) {
  auto list = std::make_unique<TImageList>(16, 16);
  list->AddMasked(*Solid(16, 16, color), clNone);
  return list;
}

// The colour at the centre of picture 0 drawn on white in the given state.
TColor Drawn(const TTBCustomImageList& list, bool enabled, bool selected, bool checked) {
  auto target = Solid(16, 16, clWhite);
  list.DrawState(target->Canvas(), 0, 0, 0, enabled, selected, checked);
  return target->Canvas().Pixel(8, 8);
}

class ImageListCompanions : public ToolbarTest {};

TEST_F(ImageListCompanions, EachStateDrawsFromTheFirstCompanionThatApplies) {
  TTBImageList list(nullptr);
  list.AddMasked(*Solid(16, 16, clRed), clNone);
  auto checked = OneColour(clLime);
  auto disabled = OneColour(clBlue);
  auto hot = OneColour(clYellow);
  struct Case {
    bool withCompanions, enabled, selected, checked;
    TColor expected;
  };
  // The list's own disabled look is expected in this system colour, which has to be resolved first
  // because a pixel reads back as a plain RGB value.
  const TColor disabledLook = ColorToRGB(clBtnShadow);
  // The first row meets the conditions of all three companions and expects blue, so disabled wins
  // over checked and hot. With enabled true, checked (lime) wins over hot (yellow). The last two
  // rows have no companions: a disabled item gets the shadow look, while an enabled one keeps the
  // list's own red even when selected and checked.
  for (const Case& c : {Case{true, false, true, true, clBlue}, Case{true, true, true, true, clLime},
                        Case{true, true, true, false, clYellow}, Case{true, true, false, false, clRed},
                        Case{false, false, true, true, disabledLook}, Case{false, true, true, true, clRed}}) {
    list.SetCheckedImages(c.withCompanions ? checked.get() : nullptr);
    list.SetDisabledImages(c.withCompanions ? disabled.get() : nullptr);
    list.SetHotImages(c.withCompanions ? hot.get() : nullptr);
    EXPECT_EQ(Drawn(list, c.enabled, c.selected, c.checked), c.expected)
        << "companions " << c.withCompanions << " enabled " << c.enabled << " selected " << c.selected
        << " checked " << c.checked;
  }
}

TEST_F(ImageListCompanions, ACompanionIsNeverTheListAndAFreedOneIsForgotten) {
  TTBImageList list(nullptr);
  list.AddMasked(*Solid(16, 16, clRed), clNone);
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  // A list that was its own companion would lead drawing and change notices back to itself, so the
  // call is refused without a change notice.
  list.SetHotImages(&list);
  EXPECT_EQ(list.HotImages(), nullptr);
  EXPECT_EQ(changes, 0);

  auto hot = OneColour(clYellow);
  list.SetHotImages(hot.get());
  // The same list now fills two properties, so its one change below arrives twice and takes the
  // count from 2 to 4.
  list.SetCheckedImages(hot.get());
  EXPECT_EQ(changes, 2);
  // A companion's change is the list's change, so views showing its items repaint.
  hot->AddMasked(*Solid(16, 16, clAqua), clNone);
  EXPECT_EQ(changes, 4) << "once per property the companion fills";
  // Clearing one property must not drop the link that the hot property still needs to hear of the
  // list's end.
  list.SetCheckedImages(nullptr);
  hot.reset();
  EXPECT_EQ(list.HotImages(), nullptr) << "freed while still the hot companion";
  // With the hot companion gone, a selected item falls back to the list's own red picture.
  EXPECT_EQ(Drawn(list, true, true, false), clRed);
}

TEST_F(ImageListCompanions, TheImagesBitmapIsCutByItsMaskColour) {
  TTBImageList list(nullptr);
  TBitmap strip(48, 16);
  strip.Canvas().Brush().SetColor(clFuchsia);
  strip.Canvas().FillRect({0, 0, 48, 16});
  strip.Canvas().Brush().SetColor(clLime);
  strip.Canvas().FillRect({16, 0, 32, 8});
  list.SetImagesBitmap(strip);
  // The strip is cut into pictures as wide as the list's, and 48 / 16 gives 3.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Drawn(list, true, false, false), clWhite) << "magenta is transparent";

  // Changing the mask colour cuts the kept strip again without a new SetImagesBitmap. The count
  // stays at 3, so the old pictures are replaced and not added to, and picture 0 now shows its
  // fuchsia.
  list.SetImagesBitmapMaskColor(clLime);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Drawn(list, true, false, false), clFuchsia) << "cut again with the new mask colour";

  TBitmap empty;
  list.SetImagesBitmap(empty);
  EXPECT_EQ(list.Count(), 3) << "an empty bitmap leaves the images alone";
}

} // namespace
} // namespace qv::testing
