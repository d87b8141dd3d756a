// Popup menus: WM_CONTEXTMENU from the right button and the context-menu key up the parent chain, and shortcuts.
#include <gmock/gmock.h>

#include "forms_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// A graphic control: its parent's window gets the mouse and finds it again under the point.
class Label : public TGraphicControl {
public:
  using TGraphicControl::TGraphicControl;
};

// Nests an edit in the inner panel, the inner panel in the outer one, and a label straight in the
// outer panel. The edit has no menu of its own, so a menu request there has to climb; the label
// has one, though it has no window.
class PopupMenus : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(100, 100, 400, 300);
    outer = Make<TestPanel>(*form, form, "Outer", Bounds(10, 10, 300, 200));
    inner = Make<TestPanel>(*form, outer, "Inner", Bounds(20, 20, 100, 60));
    edit = Make<DemoEdit>(*form, inner, "Edit", Bounds(10, 10, 60, 20));
    label = Make<Label>(*form, outer, "Label", Bounds(150, 20, 80, 20));
    // The form is passed as the owner of the three menus; a test may still delete one early to see
    // the references to it cleared.
    outerMenu = new RecordingPopupMenu(form);
    innerMenu = new RecordingPopupMenu(form);
    labelMenu = new RecordingPopupMenu(form);
    outer->SetPopupMenu(outerMenu);
    inner->SetPopupMenu(innerMenu);
    label->SetPopupMenu(labelMenu);
    form->Show();
    app->ProcessMessages();
  }
  // Takes screen coordinates and pumps the queue, so the menu has been recorded by the time it
  // returns.
  void RightClick(TPoint screen) {
    InputClick(MouseButton::Right, screen);
    app->ProcessMessages();
  }

  TForm* form = nullptr;
  TestPanel* outer = nullptr;
  TestPanel* inner = nullptr;
  DemoEdit* edit = nullptr;
  Label* label = nullptr;
  RecordingPopupMenu* outerMenu = nullptr;
  RecordingPopupMenu* innerMenu = nullptr;
  RecordingPopupMenu* labelMenu = nullptr;
};

TEST_F(PopupMenus, ARightClickPopsUpTheFirstAutoPopupMenuUpTheChainAtTheClickPoint) {
  int onPopup = 0;
  innerMenu->OnPopup = [&](TComponent* sender) {
    EXPECT_EQ(sender, innerMenu);
    ++onPopup;
  };
  const TPoint onEdit = edit->ClientToScreen({5, 5});
  RightClick(onEdit);
  EXPECT_THAT(innerMenu->popups, ElementsAre(onEdit)) << "the edit has no menu: its parent's pops up";
  EXPECT_THAT(innerMenu->components, ElementsAre(inner));
  EXPECT_EQ(onPopup, 1);

  innerMenu->SetAutoPopup(false);
  RightClick(onEdit);
  // Still 1: the record of the first click remains, and the second click added nothing to it.
  EXPECT_EQ(innerMenu->popups.size(), 1u);
  EXPECT_THAT(outerMenu->popups, ElementsAre(onEdit)) << "a menu without AutoPopup is passed over";

  const TPoint onLabel = label->ClientToScreen({3, 4});
  RightClick(onLabel);
  EXPECT_THAT(labelMenu->popups, ElementsAre(onLabel)) << "a graphic control's own menu";
  EXPECT_EQ(outerMenu->popups.size(), 1u);

  // Freeing the control the menu popped up for clears PopupComponent; freeing a menu clears the control's.
  delete label;
  EXPECT_EQ(labelMenu->PopupComponent(), nullptr);
  delete innerMenu;
  EXPECT_EQ(inner->PopupMenu(), nullptr);
  // With the inner menu gone, the same click climbs past the inner panel and adds the outer menu's
  // second record.
  RightClick(onEdit);
  EXPECT_EQ(outerMenu->popups.size(), 2u);
}

TEST_F(PopupMenus, TheContextMenuKeyPopsUpAtTheControlsCentre) {
  edit->SetFocus();
  app->ProcessMessages();
  Keys({VK_APPS});
  // The inner panel is 100 by 60, so its centre is (50, 30). The point is measured in the panel
  // that holds the menu, not in the focused edit.
  EXPECT_THAT(innerMenu->popups, ElementsAre(inner->ClientToScreen({50, 30})));
  EXPECT_TRUE(outerMenu->popups.empty());
}

TEST_F(PopupMenus, AMenuShortCutIsAskedBeforeTheApplication) {
  // K belongs to the inner menu and J to the outer one. L belongs to neither, so it is the key
  // that must get through to the application.
  innerMenu->shortCutKey = 'K';
  outerMenu->shortCutKey = 'J';
  std::vector<int> appKeys;
  // The handler leaves its bool parameter alone: it records the key without claiming it.
  app->OnShortCut = [&](TMessage& key, bool&) { appKeys.push_back(static_cast<int>(key.WParam)); };
  edit->SetFocus();
  app->ProcessMessages();
  for (int key : {'K', 'J', 'L'}) {
    InputKeyDown(VK_CONTROL);
    InputKey(key);
    InputKeyUp(VK_CONTROL);
    app->ProcessMessages();
  }
  EXPECT_EQ(innerMenu->shortCuts, 1);
  EXPECT_EQ(outerMenu->shortCuts, 1) << "the menus of every parent are asked";
  // Tested by membership, so other keys that reach the handler do not matter.
  EXPECT_THAT(appKeys, ::testing::Contains('L'));
  EXPECT_THAT(appKeys, ::testing::Not(::testing::Contains('K')));
  EXPECT_THAT(appKeys, ::testing::Not(::testing::Contains('J')));
  EXPECT_TRUE(innerMenu->popups.empty()) << "a shortcut does not show the menu";
}

} // namespace
} // namespace qv::testing
