/*
 * Checks what item viewers report rather than what they paint: sizes, style and visibility
 * predicates, hit areas, accessible roles, image lists, hint texts and selection events, and
 * lastly the style flags of each item kind. The fixture keeps one root that a toolbar view and a
 * popup view can both show, so the same item can be questioned as a button and as a menu entry. A
 * test adds an item, sets its properties, fetches its viewer through In and compares the answers
 * with a table. Text is measured in fixed cells, which makes the expected sizes plain sums.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/canvas/image_list.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/actions.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {
namespace {

// Items under one root, shown by a toolbar view and a popup view; text in 6 x 8 cells (tmHeight 8, no leading).
class Viewers : public ToolbarTest {
protected:
  // The result of Find is dereferenced unchecked, so the item must already be among those the view
  // shows.
  TTBItemViewer& In(TTBView& view, TTBCustomItem& item) { return *view.Find(&item); }
  // Built on first use and then kept for the whole test, so an orientation or style set for one
  // case stays in force until another is set.
  TTBView& Toolbar() {
    if (!toolbar) toolbar = std::make_unique<TTBView>(nullptr, nullptr, &root, nullptr, true, false, false);
    return *toolbar;
  }
  TTBView& Popup() {
    if (!popup) popup = std::make_unique<TTBView>(nullptr, nullptr, &root, nullptr, false, false, false);
    return *popup;
  }
  template <typename T = TTBItem>
  T* Add(const String& caption, int imageIndex = -1) {
    auto* item = new T(nullptr);
    item->SetCaption(caption);
    item->SetImageIndex(imageIndex);
    // With an index of -1 the item gets no list of its own, so a list can reach it only from its
    // surroundings.
    item->SetImages(imageIndex >= 0 ? &images : nullptr);
    root.Add(item);
    return item;
  }
  TSize Size(TTBItemViewer& viewer) {
    TBitmap bitmap;
    // Both start at 0, so a dimension that a viewer leaves to its caller comes back as 0, as the
    // width of a menu separator does.
    int width = 0, height = 0;
    viewer.CalcSize(bitmap.Canvas(), width, height);
    return {width, height};
  }

  TFixedTextEngine engine{6, 6, 2};
  ScopedTextEngine scopedEngine{engine};
  TImageList images{16, 16};
  // Declared before the views so that it is destroyed after them; they hold a pointer to it.
  TTBRootItem root{nullptr};
  std::unique_ptr<TTBView> toolbar, popup;
};

TEST_F(Viewers, ButtonSizes) {
  struct Case {
    const char* what;
    std::function<TTBCustomItem*()> make;
    bool vertical;
    TSize size;
  };
  // "Open" is four 6-pixel cells, 24 wide; 6 on either side makes 36, and the 8-pixel line plus 6
  // makes 14. The "&" takes no width. The other caption cases build on this: a split button adds
  // 11 to the width and a drop-down arrow 8, while in a vertical view the arrow's 8 goes to the
  // height.
  const Case cases[] = {
      {"image only", [&] { return Add("", 0); }, false, {16 + 7, 16 + 6}},
      {"caption beside the image",
       [&] {
         auto* item = Add("Open", 0);
         item->SetDisplayMode(TTBItemDisplayMode::nbdmImageAndText);
         return item;
       },
       false,
       {6 + 24 + 6 + 16 + 1, 22}},
      {"caption only", [&] { return Add("&Open"); }, false, {36, 14}},
      {"image above the caption",
       [&] {
         auto* item = Add("Open", 0);
         item->SetOptions({TTBItemOption::tboImageAboveCaption});
         return item;
       },
       false,
       {36, 14 + 16}},
      {"rotated caption", [&] { return Add("Open"); }, true, {6 + 8, 6 + 24 + 6}},
      {"split button",
       [&] {
         auto* item = Add<TTBSubmenuItem>("Open");
         item->SetDropdownCombo(true);
         return item;
       },
       false,
       {36 + 11, 14}},
      {"drop-down arrow",
       [&] {
         auto* item = Add<TTBSubmenuItem>("Open");
         item->SetOptions({TTBItemOption::tboDropdownArrow});
         return item;
       },
       false,
       {36 + 8, 14}},
      {"drop-down arrow, vertical",
       [&] {
         auto* item = Add<TTBSubmenuItem>("Open");
         item->SetOptions({TTBItemOption::tboDropdownArrow});
         return item;
       },
       true,
       {14, 36 + 8}},
      // A plain button that opens something of its own below it.
      {"button with a drop-down arrow",
       [&] {
         auto* item = Add("Open");
         item->SetOptions({TTBItemOption::tboDropdownArrow});
         return item;
       },
       false,
       {36 + 8, 14}},
      {"separator", [&] { return Add<TTBSeparatorItem>(""); }, false, {6, 6}},
  };
  // Items are made inside the loop, not with the table, so no other case's item is under the root
  // while one is measured.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTBCustomItem* item = c.make();
    // Set in each round because one toolbar view serves all the cases and would stay vertical
    // after a vertical one.
    Toolbar().SetOrientation(c.vertical ? TTBViewOrientation::tbvoVertical : TTBViewOrientation::tbvoHorizontal);
    EXPECT_EQ(Size(In(Toolbar(), *item)), c.size);
    delete item;
  }
}

TEST_F(Viewers, MenuEntrySizes) {
  struct Case {
    const char* what;
    String caption;
    TShortCut shortCut;
    bool subMenuImages;
    TSize size;
  };
  // The width is the caption, the row height, 6 and the row height again: 24 + 12 + 6 + 12 = 54
  // for "&Open". A shortcut adds its text width plus 12 - 6, so "Ctrl+N", 36 wide, takes "&New"
  // from 48 to 90. With images the row is 19 high and both 12s become 19.
  const Case cases[] = {
      {"caption", "&Open", 0, false, {24 + 12 + 6 + 12, 12}},
      {"shortcut", "&New", ShortCut('N', {TShiftStateItem::ssCtrl}), false, {18 + 12 + 6 + 36 + 12 - 6 + 12, 12}},
      {"shortcut text after a tab", "&New\tF2", 0, false, {18 + 12 + 6 + 12 + 12 - 6 + 12, 12}},
      // The image column: 16 + 3 high, MulDiv(16 + 3, 19, 19) wide.
      {"image column", "&Open", 0, true, {24 + 19 + 6 + 19, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list goes to the root and the entry's image index is -1, so the column widens even for
    // an entry without an image.
    root.SetSubMenuImages(c.subMenuImages ? &images : nullptr);
    auto* item = Add(c.caption);
    item->SetShortCut(c.shortCut);
    EXPECT_EQ(Size(In(Popup(), *item)), c.size);
    delete item;
  }
  // A menu separator is two thirds of a line high, rounded up; its width is the caller's.
  root.SetSubMenuImages(nullptr);
  auto* separator = Add<TTBSeparatorItem>("");
  // Two thirds of the 8-pixel line is 5.33, hence 6.
  EXPECT_EQ(Size(In(Popup(), *separator)), (TSize{0, 6}));
  // tboToolbarStyle makes a popup entry a button.
  auto* styled = Add("Open");
  styled->SetOptions({TTBItemOption::tboToolbarStyle});
  EXPECT_EQ(Size(In(Popup(), *styled)), (TSize{36, 14}));
}

TEST_F(Viewers, StyleAndShowPredicates) {
  struct Case {
    const char* what;
    bool toolbarView;
    TTBItemOptions options;
    TTBItemDisplayMode mode;
    int imageIndex;
    bool toolbarStyle, toolbarSize, imageShown, captionShown;
  };
  using O = TTBItemOption;
  using M = TTBItemDisplayMode;
  // Toolbar style comes from the view or from tboToolbarStyle, but toolbar size in a popup needs
  // tboToolbarSize as well. The last two rows differ only in that option: with it, default mode
  // drops the caption, as on a toolbar button with an image. A button without an image falls back
  // to its caption.
  const Case cases[] = {
      {"button with image", true, {}, M::nbdmDefault, 0, true, true, true, false},
      {"button, text only", true, {}, M::nbdmTextOnly, 0, true, true, false, true},
      {"button, image and text", true, {}, M::nbdmImageAndText, 0, true, true, true, true},
      {"button, text in menus", true, {}, M::nbdmTextOnlyInMenus, 0, true, true, true, false},
      {"button without image", true, {}, M::nbdmDefault, -1, true, true, false, true},
      {"button, image above", true, {O::tboImageAboveCaption}, M::nbdmDefault, 0, true, true, true, true},
      {"menu entry", false, {}, M::nbdmDefault, 0, false, false, true, true},
      {"menu entry, text in menus", false, {}, M::nbdmTextOnlyInMenus, 0, false, false, false, true},
      {"menu entry, toolbar style", false, {O::tboToolbarStyle}, M::nbdmDefault, 0, true, false, true, true},
      {"menu entry, toolbar size", false, {O::tboToolbarStyle, O::tboToolbarSize}, M::nbdmDefault, 0, true, true,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* item = Add("Open", c.imageIndex);
    item->SetOptions(c.options);
    item->SetDisplayMode(c.mode);
    TTBItemViewer& viewer = In(c.toolbarView ? Toolbar() : Popup(), *item);
    EXPECT_EQ(viewer.IsToolbarStyle(), c.toolbarStyle);
    EXPECT_EQ(viewer.IsToolbarSize(), c.toolbarSize);
    EXPECT_EQ(viewer.ImageShown(), c.imageShown);
    EXPECT_EQ(viewer.CaptionShown(), c.captionShown);
    delete item;
  }
  // Rotation: vertical views only, unless the item refuses it.
  auto* item = Add("Open");
  Toolbar().SetOrientation(TTBViewOrientation::tbvoVertical);
  EXPECT_TRUE(In(Toolbar(), *item).IsRotated());
  item->SetOptions({TTBItemOption::tboNoRotation});
  EXPECT_FALSE(In(Toolbar(), *item).IsRotated());
  // This set leaves out tboNoRotation, so it is the image above the caption that now keeps the
  // item upright.
  item->SetOptions({TTBItemOption::tboImageAboveCaption, TTBItemOption::tboSameWidth});
  EXPECT_FALSE(In(Toolbar(), *item).IsRotated());
  EXPECT_TRUE(In(Toolbar(), *item).UsesSameWidth());
  EXPECT_FALSE(In(Popup(), *item).UsesSameWidth());
}

TEST_F(Viewers, ButtonPartsAndAccessibleRoles) {
  auto* plain = Add("Plain");
  auto* submenu = Add<TTBSubmenuItem>("Sub");
  auto* combo = Add<TTBSubmenuItem>("Combo");
  combo->SetDropdownCombo(true);
  auto* separator = Add<TTBSeparatorItem>("");
  auto* control = new TTBControlItem(nullptr);
  root.Add(control);
  // Default settings go in before the metric is read, so `check` does not depend on settings left
  // by an earlier test.
  SystemSettings settings;
  SetSystemSettings(settings);
  const int check = GetSystemMetrics(SM_CXMENUCHECK);
  for (TTBView* view : {&Toolbar(), &Popup()}) {
    // The hit tests below need known bounds, so a 40-pixel width is assigned by hand. The
    // separator and the control are left out because only their roles are checked.
    for (TTBCustomItem* item : std::initializer_list<TTBCustomItem*>{plain, submenu, combo})
      In(*view, *item).BoundsRect = Bounds(0, 0, 40, 20);
  }
  // A plain item is button up to its last pixel, and a submenu without the split has no button
  // part even at x = 0. On a toolbar the split takes the last 11 of 40 pixels: x = 28 is still
  // button, x = 29 is not. In a popup that part is `check` wide instead.
  EXPECT_TRUE(In(Toolbar(), *plain).IsPtInButtonPart(39, 0));
  EXPECT_FALSE(In(Toolbar(), *submenu).IsPtInButtonPart(0, 0));
  EXPECT_TRUE(In(Toolbar(), *combo).IsPtInButtonPart(40 - 11 - 1, 0));
  EXPECT_FALSE(In(Toolbar(), *combo).IsPtInButtonPart(40 - 11, 0));
  EXPECT_TRUE(In(Popup(), *combo).IsPtInButtonPart(40 - check - 1, 0));
  EXPECT_FALSE(In(Popup(), *combo).IsPtInButtonPart(40 - check, 0));

  struct Case {
    TTBCustomItem* item;
    int toolbarRole, menuBarRole, popupRole;
  };
  const Case cases[] = {
      {plain, ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_MENUITEM, ROLE_SYSTEM_MENUITEM},
      {submenu, ROLE_SYSTEM_BUTTONMENU, ROLE_SYSTEM_MENUITEM, ROLE_SYSTEM_MENUITEM},
      {separator, ROLE_SYSTEM_SEPARATOR, ROLE_SYSTEM_SEPARATOR, ROLE_SYSTEM_SEPARATOR},
      {control, ROLE_SYSTEM_CLIENT, ROLE_SYSTEM_CLIENT, ROLE_SYSTEM_CLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->Caption());
    // The previous round left vsMenuBar on in the shared toolbar view, so the style is emptied
    // before the plain toolbar role is read.
    Toolbar().Style = {};
    EXPECT_EQ(In(Toolbar(), *c.item).GetAccRole(), c.toolbarRole);
    Toolbar().Style = {TTBViewStyleFlag::vsMenuBar};
    EXPECT_EQ(In(Toolbar(), *c.item).GetAccRole(), c.menuBarRole);
    EXPECT_EQ(In(Popup(), *c.item).GetAccRole(), c.popupRole);
  }
}

TEST_F(Viewers, ImagesComeFromTheItemTheParentItemOrAViewAbove) {
  TImageList own(16, 16), sub(20, 20), above(32, 32);
  auto* menu = Add<TTBSubmenuItem>("Menu");
  auto* entry = new TTBItem(nullptr);
  menu->Add(entry);
  // This view shows the children of `menu` and has the popup as its parent view, so the lookup can
  // go from the entry to `menu` and on to the root that the popup shows.
  TTBView submenuView(nullptr, &Popup(), menu, nullptr, false, false, false);
  TTBItemViewer& viewer = In(submenuView, *entry);
  EXPECT_EQ(viewer.GetImageList(), nullptr);
  // Lists are added from the farthest source to the nearest, and each one takes over from the
  // last. That shows the precedence without removing a list: root, then `menu`, then the entry
  // itself.
  root.SetSubMenuImages(&above);
  EXPECT_EQ(viewer.GetImageList(), &above);
  menu->SetSubMenuImages(&sub);
  EXPECT_EQ(viewer.GetImageList(), &sub);
  entry->SetImages(&own);
  EXPECT_EQ(viewer.GetImageList(), &own);
}

TEST_F(Viewers, HintTexts) {
  struct Case {
    const char* what;
    String hint, caption;
    bool submenu;
    TShortCut shortCut;
    bool hintShortCuts;
    String text;
  };
  const TShortCut ctrlP = ShortCut('P', {TShiftStateItem::ssCtrl});
  // A hint gives the part before "|". Without one the caption is used, less its "&" and a trailing
  // "..." or ":". A submenu whose caption is already visible gives an empty text, unlike a plain
  // item.
  const Case cases[] = {
      {"the short hint", "Print|Prints the log", "&Print...", false, 0, true, "Print"},
      {"from the caption", "", "&Open...", false, 0, true, "Open"},
      {"a colon goes", "", "&Name:", false, 0, true, "Name"},
      {"a shown submenu caption", "", "&File", true, 0, true, ""},
      {"with the shortcut", "", "&Print", false, ctrlP, true, "Print (Ctrl+P)"},
      {"shortcuts off", "", "&Print", false, ctrlP, false, "Print"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This setting belongs to the application, not the item. The last case turns it off, which is
    // why it is turned on again after the loop.
    app->SetHintShortCuts(c.hintShortCuts);
    TTBCustomItem* item = c.submenu ? static_cast<TTBCustomItem*>(Add<TTBSubmenuItem>(c.caption)) : Add(c.caption);
    item->SetHint(c.hint);
    item->SetShortCut(c.shortCut);
    EXPECT_EQ(In(Toolbar(), *item).GetHintText(), c.text);
    delete item;
  }
  // The action may refuse the hint.
  app->SetHintShortCuts(true);
  TComponent owner(nullptr);
  // Owned by `owner`, which frees it when the test ends, so there is no delete here.
  auto* action = new TCustomAction(&owner);
  action->SetCaption("&Open");
  // Without this refusal the caption would yield "Open", so the empty text expected below is the
  // work of canShow.
  action->OnHint = [](String&, bool& canShow) { canShow = false; };
  auto* item = Add("&Open");
  item->SetAction(action);
  EXPECT_EQ(In(Toolbar(), *item).GetHintText(), "");
}

TEST_F(Viewers, SelectionRaisesOnSelectAndTheViewerCountsInTheClickWindow) {
  auto* item = Add("Open");
  std::vector<std::string> trace;
  // The index is recorded along with the direction, so the trace also shows that the event carries
  // the item's own viewer: 0, as it is the only item.
  item->OnSelect = [&](TTBCustomItem*, TTBItemViewer* viewer, bool selecting) {
    trace.push_back(std::string(selecting ? "enter " : "leave ") + std::to_string(viewer->GetIndex()));
  };
  TTBItemViewer& viewer = In(Toolbar(), *item);
  Toolbar().SetSelected(&viewer);
  Toolbar().SetSelected(nullptr);
  EXPECT_THAT(trace, ::testing::ElementsAre("enter 0", "leave 0"));
  // A queued selection of a freed viewer is cancelled; the click window stays while the items live.
  viewer.PostAccSelect(true);
  // The order matters: the selection must still be queued when the viewers are replaced, and only
  // then may messages be processed. From here on `viewer` refers to a freed object and must not be
  // used.
  Toolbar().RecreateAllViewers();
  ProcessMessages();
  EXPECT_THAT(errors, ::testing::IsEmpty());
}

TEST(ItemKinds, StylesOfEveryKind) {
  using F = TTBItemStyleFlag;
  struct Case {
    const char* what;
    std::unique_ptr<TTBCustomItem> item;
    TTBItemStyle style;
  };
  const TTBItemStyle base{F::tbisSelectable, F::tbisRedrawOnSelChange, F::tbisRedrawOnMouseOverChange};
  // Separator and control both lack tbisSelectable and let clicks through, but only the control
  // keeps the two redraw flags. Case holds a unique_ptr and cannot be copied, so the loop takes it
  // by reference.
  Case cases[] = {
      {"item", std::make_unique<TTBItem>(nullptr), base},
      {"root", std::make_unique<TTBRootItem>(nullptr), base},
      {"group", std::make_unique<TTBGroupItem>(nullptr),
       {F::tbisSelectable, F::tbisRedrawOnSelChange, F::tbisRedrawOnMouseOverChange, F::tbisEmbeddedGroup,
        F::tbisSubitemsEditable}},
      {"submenu", std::make_unique<TTBSubmenuItem>(nullptr),
       {F::tbisSelectable, F::tbisRedrawOnSelChange, F::tbisRedrawOnMouseOverChange, F::tbisSubmenu,
        F::tbisSubitemsEditable}},
      {"separator", std::make_unique<TTBSeparatorItem>(nullptr), {F::tbisSeparator, F::tbisClicksTransparent}},
      {"control", std::make_unique<TTBControlItem>(nullptr),
       {F::tbisClicksTransparent, F::tbisRedrawOnSelChange, F::tbisRedrawOnMouseOverChange}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole sets are compared, so an extra flag fails just as a missing one does.
    EXPECT_EQ(c.item->ItemStyle(), c.style);
  }
}

} // namespace
} // namespace qv::testing
