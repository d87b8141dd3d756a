// The toolbar: defaults, layout limits per placement, the chevron and its popup, control wrappers, hover and hints,
// presses, the chevron's glyph, and the main window's bars in their dock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/canvas/edges.h"
#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/hint_window.h"
#include "platform/forms/stdctrls.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/tests/menu_loop_fixture.h"
#include "ui/toolbar/toolbar.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Holds the reference images that the MatchesGoldenFile calls below name; the path comes in as a
// macro at build time.
const std::filesystem::path kGoldenDir{QV_TOOLBAR_GOLDEN_DIR};

// A toolbar that counts its arrangements and records the drag loops it is asked to start.
class RecordingToolbar : public TTBToolbar {
public:
  using TTBToolbar::TTBToolbar;
  TPoint DoArrange(bool canMoveControls, TTBDockType previousDockType, bool newFloating, TTBDock* newDock) override {
    // A call with canMoveControls false only works out the size for some placement. Counting it
    // would blur the comparisons the tests make between the counter before and after a change.
    if (canMoveControls) ++arranges;
    return TTBToolbar::DoArrange(canMoveControls, previousDockType, newFloating, newDock);
  }
  // Notes the point in client coordinates and leaves out the base class, so no drag loop starts
  // and the test regains control right after the click.
  void BeginMoving(int x, int y) override { moves.push_back({x, y}); }
  int arranges = 0;
  std::vector<TPoint> moves;
};

// The name of every item the view shows, in order (the chevron's viewer left out).
std::vector<std::string> ShownNames(TTBView& view) {
  std::vector<std::string> names;
  // Show and OffEdge are results of the layout, so the positions are brought up to date before
  // they are read.
  view.ValidatePositions();
  for (int i = 0; i < view.ViewerCount(); ++i) {
    const TTBItemViewer* viewer = view.Viewers(i);
    if (viewer->Show && dynamic_cast<const TTBChevronItem*>(&viewer->Item()) == nullptr)
      names.emplace_back(viewer->Item().Name());
  }
  return names;
}

// The names of the items cut off the bar, in item order. A wrapper of a control has no name of its
// own and comes out as an empty string, which the chevron popup test uses to tell the control from
// the buttons.
std::vector<std::string> OffEdgeNames(TTBView& view) {
  std::vector<std::string> names;
  view.ValidatePositions();
  for (int i = 0; i < view.ViewerCount(); ++i)
    if (view.Viewers(i)->OffEdge) names.emplace_back(view.Viewers(i)->Item().Name());
  return names;
}

// Looks at direct children only and does not descend into submenus. The first match wins, and null
// comes back when no child has the name.
TTBCustomItem* ItemNamed(TTBCustomItem& root, const std::string& name) {
  for (int i = 0; i < root.Count(); ++i)
    if (root.GetItem(i)->Name() == name) return root.GetItem(i);
  return nullptr;
}

// Dereferences what Find returns, so the chevron's item must have a viewer in the bar's view at
// the time of the call.
const TTBItemViewer& ChevronViewer(TTBCustomToolbar& toolbar) {
  return *toolbar.View().Find(&toolbar.ChevronItem());
}

// A shown form, 500 by 300, with an empty dock at the top and another at the left. Tests get their
// bars from MakeToolbar and then narrow the form to push buttons behind the chevron, or float and
// redock the bar. Clicks on the buttons arrive in `clicks` by name.
class Toolbar : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(100, 100, 500, 300);
    topDock = MakeDock("TopDock", TTBDockPosition::dpTop);
    leftDock = MakeDock("LeftDock", TTBDockPosition::dpLeft);
    form->Show();
    ProcessMessages();
  }
  TTBDock* MakeDock(const String& name, TTBDockPosition position) {
    auto* dock = new TTBDock(form);
    dock->SetName(name);
    dock->SetPosition(position);
    dock->SetParent(form);
    return dock;
  }
  // A toolbar of `count` captioned buttons "B1".."Bn" (named so), docked in `dock` or a plain child of the form.
  RecordingToolbar* MakeToolbar(int count, TTBDock* dock) {
    auto* toolbar = new RecordingToolbar(form);
    // Counting up gives each bar of a test its own name: Toolbar1, then Toolbar2.
    toolbar->SetName("Toolbar" + std::to_string(++toolbars));
    for (int i = 1; i <= count; ++i) {
      auto* item = new TTBItem(nullptr);
      const std::string name = "B" + std::to_string(i);
      item->SetName(name);
      item->SetCaption(name);
      // The text before the separator is the short hint, the rest the long one: "Hint B1|Long B1"
      // shows "Hint B1" in the tooltip.
      item->SetHint("Hint " + name + "|Long " + name);
      item->OnClick = [this, name](TComponent*) { clicks.push_back(name); };
      toolbar->Items().Add(item);
    }
    // Rebuilding the viewers makes the priority follow the item order, so a bar too short for its
    // buttons gives up the last ones first and keeps B1 longest.
    toolbar->View().RecreateAllViewers();
    if (dock != nullptr)
      toolbar->SetCurrentDock(dock);
    else
      toolbar->SetParent(form);
    toolbar->Arrange();
    ProcessMessages();
    return toolbar;
  }
  // Turns an offset within the viewer into a screen point, which is what InputMouseMove and its
  // companions take. The result holds for the present layout only and has to be computed again
  // once the bar has moved or been laid out anew.
  TPoint On(TTBCustomToolbar& toolbar, const TTBItemViewer& viewer, int dx = 4, int dy = 4) {
    return toolbar.ClientToScreen({viewer.BoundsRect.Left + dx, viewer.BoundsRect.Top + dy});
  }
  // Runs the message handling with the steps fed whenever the toolbar's loop has taken all input.
  void RunWithScript(TTBCustomToolbar& toolbar, std::vector<Step> steps) {
    Script script(std::move(steps), [&toolbar] {
      const HWND wnd = toolbar.View().GetCaptureWnd();
      return wnd != nullptr && GetCapture() == wnd;
    });
    // The registration ends with this scope, so the script feeds this one ProcessMessages call and
    // none of the later ones. ranOut is saved for the test before the script is destroyed.
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
    ranOut = script.ranOut;
  }

  TForm* form = nullptr;
  TTBDock* topDock = nullptr;
  TTBDock* leftDock = nullptr;
  int toolbars = 0;
  std::vector<std::string> clicks;
  bool ranOut = false;
};

TEST_F(Toolbar, ANewToolbarHasItsDefaultsAndFollowsTheSystemMenuFont) {
  // Lives on the stack although the form is its owner, so it is gone at the end of the test,
  // before TearDown deals with the form.
  TTBToolbar fresh(form);
  EXPECT_EQ(fresh.Width(), 23);
  EXPECT_EQ(fresh.Height(), 22);
  EXPECT_EQ(fresh.ShrinkMode(), TTBShrinkMode::tbsmChevron);
  EXPECT_TRUE(fresh.SystemFont());
  EXPECT_TRUE(fresh.ChevronMoveItems());
  EXPECT_TRUE(fresh.UpdateActions());
  EXPECT_EQ(fresh.FloatingWidth(), 0);
  EXPECT_EQ(fresh.Color(), clBtnFace);
  EXPECT_TRUE(fresh.DockableWindowStyles().Empty());
  EXPECT_TRUE(fresh.ControlStyle().Contains(TControlStyleItem::csAcceptsControls));
  EXPECT_FALSE(fresh.ControlStyle().Contains(TControlStyleItem::csCaptureMouse));
  EXPECT_EQ(fresh.ChevronHint(), "More Buttons|");
  EXPECT_EQ(fresh.ChevronItem().Caption(), "More Buttons");
  // Compared by address: the view uses the shared toolbar font itself and not a copy, so it sees a
  // change of that font.
  EXPECT_EQ(&fresh.View().GetFont(), &ToolbarFont());
  EXPECT_EQ(fresh.View().BackgroundColor, clBtnFace);
  fresh.SetColor(clTeal);
  EXPECT_EQ(fresh.View().BackgroundColor, clTeal) << "the bar's colour reaches its view";
  fresh.SetChevronHint("A&B|Long");
  // The short part of the hint becomes the caption with its ampersand doubled, as a lone one would
  // be taken for an accelerator mark.
  EXPECT_EQ(fresh.ChevronItem().Caption(), "A&&B");

  // A new menu font in the system settings lays the bar out again with it.
  RecordingToolbar* toolbar = MakeToolbar(3, nullptr);
  const int before = toolbar->Width();
  // The counter is compared with its earlier value and not with a fixed number, because creating
  // and placing the bar has already arranged it a number of times.
  const int arranges = toolbar->arranges;
  SystemSettings settings = GetSystemSettings();
  // A negative height in a LOGFONT is a character height, here 24, without the internal leading
  // that a positive cell height includes.
  settings.nonClient.lfMenuFont.Height = -24;
  SetSystemSettings(settings);
  EXPECT_EQ(ToolbarFont().Height(), -24);
  EXPECT_GT(toolbar->arranges, arranges);
  EXPECT_GT(toolbar->Width(), before);
  // Other settings leave the font and the layout alone.
  const int arrangesAfter = toolbar->arranges;
  settings.menuShowDelayMs = 100;
  SetSystemSettings(settings);
  EXPECT_EQ(toolbar->arranges, arrangesAfter);
  // System settings and toolbar font are shared beyond this test, so both are put back. The
  // settings go first, because the font is then set up again from them.
  ResetSystemSettings();
  InitToolbarSystemFont();
}

TEST_F(Toolbar, LayoutLimitsFollowThePlacement) {
  RecordingToolbar* toolbar = MakeToolbar(4, nullptr);
  struct Case {
    const char* placement;
    std::function<void()> place;
    TTBViewOrientation orientation;
    int wrap, chevron;
  };
  // Docked at the dock's full width, a bar in wrap mode wraps at the dock's inner length less its own frame.
  const auto dockInner = [&] { return topDock->Width() - topDock->NonClientWidth() - toolbar->CalcNCSizes().X; };
  // The cases run in order on one bar, and each step builds on the state the earlier ones left.
  // The wrap mode set in the third case still holds in the top dock, and the floating case starts
  // with the chevron mode set for the left dock. Moving a case therefore changes what the
  // following ones should expect.
  std::vector<Case> cases{
      {"form child, auto-resized", [&] {}, TTBViewOrientation::tbvoHorizontal, 0, 0},
      {"form child, fixed size, chevron",
       [&] {
         // Without automatic sizing the bar keeps the width of 60 whatever its buttons need, and
         // that width becomes the chevron offset.
         toolbar->SetAutoResize(false);
         toolbar->SetBounds(0, 100, 60, 22);
       },
       TTBViewOrientation::tbvoHorizontal, 0, 60},
      {"form child, anchored left and right, wrap",
       [&] {
         toolbar->SetAutoResize(true);
         toolbar->SetShrinkMode(TTBShrinkMode::tbsmWrap);
         // Anchored on both sides, the bar takes its width from its bounds and not from its
         // buttons, so even with automatic sizing on there is a width to wrap at, the 70 set
         // below.
         toolbar->SetAnchors({TAnchorKind::akLeft, TAnchorKind::akTop, TAnchorKind::akRight});
         toolbar->SetBounds(0, 100, 70, 22);
       },
       TTBViewOrientation::tbvoHorizontal, 70, 0},
      {"top dock, wrap", [&] {
         toolbar->SetAnchors({TAnchorKind::akLeft, TAnchorKind::akTop});
         toolbar->SetCurrentDock(topDock);
       }, TTBViewOrientation::tbvoHorizontal, -1, 0},
      {"left dock, chevron, not shrunk",
       [&] {
         toolbar->SetShrinkMode(TTBShrinkMode::tbsmChevron);
         toolbar->SetCurrentDock(leftDock);
       },
       TTBViewOrientation::tbvoVertical, 0, 0},
      {"floating, wrapped at 40",
       [&] {
         toolbar->SetFloatingWidth(40);
         toolbar->SetFloating(true);
       },
       TTBViewOrientation::tbvoFloating, 40, 0},
  };
  for (const Case& c : cases) {
    c.place();
    ProcessMessages();
    // Asks for the offsets explicitly, so that the checks do not depend on whether placing the bar
    // happened to refresh them.
    toolbar->UpdateViewProperties();
    EXPECT_EQ(toolbar->View().Orientation(), c.orientation) << c.placement;
    // A negative entry stands for an offset known only once the bar is docked. dockInner is called
    // here and not while the table is built, because the dock's width and the bar's frame have to
    // be those of the finished placement.
    EXPECT_EQ(toolbar->View().WrapOffset, c.wrap < 0 ? dockInner() : c.wrap) << c.placement;
    EXPECT_EQ(toolbar->View().ChevronOffset, c.chevron) << c.placement;
    EXPECT_EQ(toolbar->View().ChevronSize, kChevronSize) << c.placement;
  }
}

TEST_F(Toolbar, ADockedBarShrunkByItsRowHasAChevronOffsetOfItsLengthLessItsFrame) {
  RecordingToolbar* wide = MakeToolbar(12, topDock);
  RecordingToolbar* second = MakeToolbar(12, topDock);
  second->SetDockRow(0);
  // Position 1000 lies beyond the 500 wide form. Both bars want row 0, so the second one goes
  // behind the first and has to give up length, which shows as a currentSize above 0.
  second->SetDockPos(1000);
  topDock->ArrangeToolbars();
  ProcessMessages();
  ASSERT_EQ(wide->effectiveDockRow, second->effectiveDockRow);
  ASSERT_GT(second->currentSize, 0) << "the row is too short for both";
  second->UpdateViewProperties();
  EXPECT_EQ(second->View().ChevronOffset, second->currentSize - second->CalcNCSizes().X);
  // currentSize was worked out for the dock the bar is in and says nothing about its length in
  // another one, so the offset for leftDock is 0.
  EXPECT_EQ(second->CalcChevronOffset(leftDock, TTBViewOrientation::tbvoHorizontal), 0) << "another dock";
  EXPECT_EQ(second->CalcWrapOffset(nullptr), 0) << "floating width";
  EXPECT_EQ(second->CalcWrapOffset(topDock), 0) << "chevron mode does not wrap";
}

TEST_F(Toolbar, ArrangingForAnotherPlacementAnswersItsSizeAndChangesNothing) {
  RecordingToolbar* toolbar = MakeToolbar(4, topDock);
  // Rectangles of the viewers and of the window are noted before the three trial arrangements, to
  // be compared once all of them have run.
  std::vector<TRect> bounds;
  for (int i = 0; i < toolbar->View().ViewerCount(); ++i) bounds.push_back(toolbar->View().Viewers(i)->BoundsRect);
  const TRect window = toolbar->BoundsRect();
  const TPoint horizontal = toolbar->DoArrange(false, TTBDockType::dtTopBottom, false, topDock);
  const TPoint vertical = toolbar->DoArrange(false, TTBDockType::dtTopBottom, false, leftDock);
  toolbar->SetFloatingWidth(30);
  const TPoint floating = toolbar->DoArrange(false, TTBDockType::dtTopBottom, true, nullptr);
  EXPECT_GT(horizontal.X, horizontal.Y);
  EXPECT_LT(vertical.X, vertical.Y);
  // WrappedRows tells of the arrangement computed last, here the trial one for floating at a width
  // of 30, while the viewers' rectangles are still those of the docked bar.
  EXPECT_GT(toolbar->WrappedRows(), 1);
  EXPECT_GT(floating.Y, horizontal.Y);
  EXPECT_EQ(toolbar->View().Orientation(), TTBViewOrientation::tbvoHorizontal);
  for (int i = 0; i < toolbar->View().ViewerCount(); ++i)
    EXPECT_EQ(toolbar->View().Viewers(i)->BoundsRect, bounds[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(toolbar->BoundsRect(), window);

  // The smallest length of a shrinking bar: its first button, its frame and the chevron.
  int minimum = 0;
  toolbar->GetMinShrinkSize(minimum);
  const TTBItemViewer* first = toolbar->View().HighestPriorityViewer();
  EXPECT_EQ(first->Item().Name(), "B1");
  EXPECT_EQ(minimum, first->BoundsRect.Width() + toolbar->CalcNCSizes().X + 12);
}

TEST_F(Toolbar, TheMinimumBarSizeIsTheRowsThicknessAcrossTheBar) {
  RecordingToolbar* toolbar = MakeToolbar(2, topDock);
  RecordingToolbar* tall = MakeToolbar(1, topDock);
  tall->SetDockPos(300);
  // The line break makes this button two lines high, so the shared row is thicker than the first
  // bar needs by itself. Without it the row's thickness and the bar's own could not be told apart.
  tall->Items().GetItem(0)->SetCaption("Tall\r\nbutton");
  topDock->ArrangeToolbars();
  ProcessMessages();
  // Starts at 1, 1, so the 0 expected for the length must have been written by the call.
  TPoint size{1, 1};
  toolbar->GetMinBarSize(size);
  EXPECT_EQ(size, (TPoint{0, topDock->GetMinRowSize(toolbar->effectiveDockRow, toolbar)}));
  RecordingToolbar* plain = MakeToolbar(1, nullptr);
  plain->GetMinBarSize(size);
  // Without a dock there is no row to fill, so the thickness is 0 as well and replaces the value
  // left from the docked bar.
  EXPECT_EQ(size, (TPoint{0, 0}));
}

TEST_F(Toolbar, TheChevronPopupListsTheCutOffButtonsAndAClickedOneComesBack) {
  RecordingToolbar* toolbar = MakeToolbar(8, topDock);
  auto* edit = new TEdit(form);
  edit->SetBounds(0, 0, 40, 20);
  edit->SetParent(toolbar);
  // As after loading: priority follows the order, so the control at the end goes first.
  toolbar->View().RecreateAllViewers();
  // A form 150 wide leaves the docked bar too short for eight buttons and the edit behind them, so
  // the chevron appears.
  form->SetBounds(100, 100, 150, 300);
  ProcessMessages();
  const std::vector<std::string> cut = OffEdgeNames(toolbar->View());
  ASSERT_TRUE(ChevronViewer(*toolbar).Show);
  ASSERT_TRUE(toolbar->ChevronItem().Enabled());
  std::vector<std::string> buttons;
  for (const std::string& name : cut)
    if (!name.empty()) buttons.push_back(name);
  ASSERT_GE(buttons.size(), 3u);
  EXPECT_NE(std::find(cut.begin(), cut.end(), ""), cut.end()) << "the control is cut off too";
  const std::string last = buttons.back();

  // Filled from inside the script: the popup exists only while the toolbar's loop runs, so what
  // the checks need is copied out of it.
  std::vector<std::string> listed;
  int wrapOffset = 0;
  TPoint at;
  // Taken after the form was narrowed, since the chevron is on the bar and at its final place only
  // then.
  const TPoint chevron = On(*toolbar, ChevronViewer(*toolbar));
  RunWithScript(*toolbar, {
      [&] { InputMouseMove(chevron); },
      [&] { InputMouseDown(MouseButton::Left, chevron); },
      [&] { InputMouseUp(MouseButton::Left, chevron); },
      [&] {
        TTBPopupWindow* popup = toolbar->View().OpenViewerWindow();
        // A failed ASSERT in a lambda leaves just this step; the steps after it and the rest of
        // the test still run.
        ASSERT_NE(popup, nullptr);
        listed = ShownNames(popup->View());
        wrapOffset = popup->View().WrapOffset;
        // The popup shows the bar's own item objects through viewers of its own. The item is
        // therefore looked up among the bar's items and its rectangle taken from the popup's view.
        const TTBItemViewer* entry = popup->View().Find(ItemNamed(toolbar->Items(), last));
        at = popup->ClientToScreen({entry->BoundsRect.Left + 4, entry->BoundsRect.Top + 4});
        InputMouseMove(at);
      },
      [&] { InputMouseDown(MouseButton::Left, at); },
      [&] { InputMouseUp(MouseButton::Left, at); },
  });
  ProcessMessages();
  EXPECT_EQ(listed, buttons) << "the cut-off buttons and not the control";

  // The limit comes from the screen and not from the form, which is only 150 wide here.
  EXPECT_EQ(wrapOffset, GetSystemMetrics(SM_CXSCREEN) - 6);
  EXPECT_THAT(clicks, ElementsAre(last));
  EXPECT_FALSE(ranOut);
  const std::vector<std::string> shown = ShownNames(toolbar->View());
  EXPECT_NE(std::find(shown.begin(), shown.end(), last), shown.end()) << "given priority, it is back on the bar";
}

TEST_F(Toolbar, ShrinkModeAndFloatingWidthRearrangeWhereTheyMatter) {
  RecordingToolbar* floating = MakeToolbar(4, nullptr);
  floating->SetFloating(true);
  ProcessMessages();
  int arranges = floating->arranges;
  floating->SetShrinkMode(TTBShrinkMode::tbsmWrap);
  EXPECT_EQ(floating->arranges, arranges) << "a floating bar keeps its layout";
  const int oneRow = floating->Height();
  floating->SetFloatingWidth(30);
  EXPECT_GT(floating->arranges, arranges);
  EXPECT_GT(floating->Height(), oneRow) << "wrapped into rows";
  EXPECT_EQ(floating->View().WrapOffset, 30);

  // Docked, the dock lays its bars out again: a bar shrunk behind its chevron takes its full length.
  RecordingToolbar* docked = MakeToolbar(12, topDock);
  form->SetBounds(100, 100, 150, 300);
  ProcessMessages();
  // Makes sure the chevron was there to begin with; otherwise the expectations after the mode
  // change would hold without the change having done anything.
  ASSERT_TRUE(ChevronViewer(*docked).Show);
  docked->SetShrinkMode(TTBShrinkMode::tbsmNone);
  EXPECT_FALSE(ChevronViewer(*docked).Show);
  EXPECT_TRUE(OffEdgeNames(docked->View()).empty());
  docked->SetFloatingWidth(50);
  EXPECT_EQ(docked->View().WrapOffset, 0) << "a docked bar ignores the floating width";
}

TEST_F(Toolbar, ControlsOnTheToolbarBecomeItemsAndLeaveWithoutBeingFreed) {
  RecordingToolbar* toolbar = MakeToolbar(6, topDock);
  auto* edit = new TEdit(form);
  edit->SetName("Edit1");
  edit->SetBounds(0, 0, 40, 20);
  edit->SetParent(toolbar);
  ASSERT_EQ(toolbar->Items().Count(), 7);
  // The six buttons take the indices 0 to 5, so the wrapper added for the edit is at 6.
  auto* wrapper = dynamic_cast<TTBControlItem*>(toolbar->Items().GetItem(6));
  ASSERT_NE(wrapper, nullptr) << "a wrapper at the end";
  EXPECT_EQ(wrapper->Control(), edit);
  EXPECT_EQ(toolbar->FindWrapper(edit), wrapper);
  ProcessMessages();
  const TTBItemViewer* viewer = toolbar->View().Find(wrapper);
  EXPECT_EQ(edit->Left(), viewer->BoundsRect.Left) << "the control sits where its item is";
  EXPECT_FALSE(toolbar->ControlStyle().Contains(TControlStyleItem::csCaptureMouse));

  // Cut off behind the chevron, the control is moved out of sight and out of the tab order.
  auto* other = new TEdit(form);
  // A second edit directly on the form acts as the control of the experiment: it has to stay in
  // the tab order, which shows that the first one is missing because it was cut off and not
  // because the list is empty.
  other->SetBounds(0, 200, 40, 20);
  other->SetParent(form);
  toolbar->View().RecreateAllViewers();
  form->SetBounds(100, 100, 120, 300);
  ProcessMessages();
  // Looked up again instead of going through `viewer`, because RecreateAllViewers has replaced the
  // viewers. The wrapper is an item and outlives that call.
  ASSERT_TRUE(toolbar->View().Find(wrapper)->OffEdge);
  EXPECT_FALSE(TRect(toolbar->ClientRect()).Contains(edit->Left(), edit->Top()));
  std::vector<TWinControl*> order;
  form->GetTabOrderList(order);
  EXPECT_EQ(std::find(order.begin(), order.end(), edit), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), other), order.end());
  form->SetBounds(100, 100, 500, 300);
  ProcessMessages();
  order.clear();
  form->GetTabOrderList(order);
  EXPECT_NE(std::find(order.begin(), order.end(), edit), order.end()) << "back on the bar, back in the order";

  // Leaving the toolbar frees the wrapper and keeps the control.
  edit->SetParent(form);
  EXPECT_EQ(toolbar->Items().Count(), 6);
  // The edit is the key here and not `wrapper`, which points to a freed item from now on. Putting
  // the edit back on the bar below adds a new wrapper.
  EXPECT_EQ(toolbar->FindWrapper(edit), nullptr);
  EXPECT_EQ(edit->Parent(), form);
  // Freed while on the toolbar, the control takes its wrapper along.
  edit->SetParent(toolbar);
  EXPECT_EQ(toolbar->Items().Count(), 7);
  delete edit;
  EXPECT_EQ(toolbar->Items().Count(), 6);
}

TEST_F(Toolbar, HoverSetsTheHintAndTheTooltipShowsTheButtonsHintOverItsRectangle) {
  RecordingToolbar* toolbar = MakeToolbar(3, topDock);
  toolbar->SetShowHint(true);
  // Keeps the second button's long hint for menus. The bar's own Hint then stays empty over it,
  // while the tooltip still shows the short text.
  toolbar->Items().GetItem(1)->SetOptions({TTBItemOption::tboLongHintInMenuOnly});
  const TTBItemViewer& first = *toolbar->View().Find(toolbar->Items().GetItem(0));
  const TTBItemViewer& second = *toolbar->View().Find(toolbar->Items().GetItem(1));
  // The first move gives the bar the button's hint, the next one starts the hint pause.
  InputMouseMove(On(*toolbar, first));
  app->ProcessMessages();
  EXPECT_EQ(toolbar->Hint(), "Hint B1|Long B1");
  InputMouseMove(On(*toolbar, first, 5, 5));
  app->ProcessMessages();
  ASSERT_NE(toolbar->View().Selected(), nullptr);
  EXPECT_EQ(toolbar->View().Selected()->Item().Name(), "B1");
  // Moves the clock on by the hint pause, so the tooltip comes up without any real waiting.
  Advance(app->HintPause());
  ASSERT_NE(app->HintWindow(), nullptr);
  ASSERT_TRUE(app->HintWindow()->HintShowing());
  EXPECT_EQ(app->HintWindow()->Caption(), "Hint B1");
  // Moving onto the next button leaves the first one's rectangle: the hint goes and comes back with its text.
  InputMouseMove(On(*toolbar, second));
  app->ProcessMessages();
  EXPECT_EQ(toolbar->Hint(), "") << "its hint belongs in menus only";
  EXPECT_FALSE(app->HintWindow()->HintShowing());
  Advance(app->HintPause());
  ASSERT_TRUE(app->HintWindow()->HintShowing());
  EXPECT_EQ(app->HintWindow()->Caption(), "Hint B2");

  // A non-client move clears the hint and the hover; leaving the toolbar drops the hover.
  InputMouseMove(On(*toolbar, first));
  app->ProcessMessages();
  // The message is handed to the bar directly, so the pointer does not have to be placed over a
  // non-client part of the window.
  toolbar->Perform(WM_NCMOUSEMOVE, HTCAPTION, 0);
  EXPECT_EQ(toolbar->View().Selected(), nullptr);
  EXPECT_EQ(toolbar->Hint(), "");
  InputMouseMove(On(*toolbar, first));
  app->ProcessMessages();
  ASSERT_NE(toolbar->View().Selected(), nullptr);
  // The point 250, 250 lies in the form's client area well below the top dock, so moving there
  // takes the pointer off the bar.
  InputMouseMove(form->ClientToScreen({250, 250}));
  app->ProcessMessages();
  EXPECT_EQ(toolbar->View().Selected(), nullptr);
}

// An item whose viewer asks for the hand cursor over its right half.
class HandItem : public TTBItem {
public:
  using TTBItem::TTBItem;
  class Viewer : public TTBItemViewer {
  public:
    using TTBItemViewer::TTBItemViewer;
    void GetCursor(TPoint point, HCURSOR& cursor) override {
      points.push_back(point);
      // Leaving the argument untouched means the viewer has no wish of its own, and the cursor
      // already chosen stays.
      if (point.X >= BoundsRect.Width() / 2) cursor = LoadCursor(IDC_HAND);
    }
    std::vector<TPoint> points;
  };
  // The view gets its viewer from the item through this factory, so the override is what puts the
  // recording viewer on the bar. The static_cast in the test below is valid only because of it.
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override {
    return std::make_unique<Viewer>(view, *this, groupLevel);
  }
};

TEST_F(Toolbar, TheCursorOverAButtonIsTheSelectedViewersChoice) {
  RecordingToolbar* toolbar = MakeToolbar(0, topDock);
  auto* hand = new HandItem(nullptr);
  hand->SetCaption("Hand item");
  toolbar->Items().Add(hand);
  ProcessMessages();
  auto& viewer = static_cast<HandItem::Viewer&>(*toolbar->View().Find(hand));
  const auto cursorAt = [&](int dx) {
    const TPoint at = On(*toolbar, viewer, dx, 4);
    NoteCursorPos(at);
    // Each probe starts from the arrow, so that a hand left by the one before cannot pass for this
    // one's result.
    SetCursor(LoadCursor(IDC_ARROW));
    SendMessage(toolbar->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(toolbar->Handle()),
                MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  EXPECT_EQ(cursorAt(viewer.BoundsRect.Width() - 3), LoadCursor(IDC_HAND));
  EXPECT_EQ(viewer.points.back(), (TPoint{viewer.BoundsRect.Width() - 3, 4})) << "relative to the viewer";
  EXPECT_EQ(cursorAt(2), LoadCursor(IDC_ARROW)) << "the viewer left it alone";
}

TEST_F(Toolbar, APressOnAButtonRunsItAfterTheLoopAndNeverStartsADrag) {
  RecordingToolbar* toolbar = MakeToolbar(3, topDock);
  const TTBItemViewer& second = *toolbar->View().Find(toolbar->Items().GetItem(1));
  const TPoint at = On(*toolbar, second);
  RunWithScript(*toolbar, {
      [&] { InputMouseMove(at); },
      [&] { InputMouseDown(MouseButton::Left, at); },
      [&] { InputMouseUp(MouseButton::Left, at); },
  });
  ProcessMessages();
  EXPECT_THAT(clicks, ElementsAre("B2"));
  EXPECT_TRUE(toolbar->moves.empty());
  EXPECT_FALSE(ranOut);

  // An empty part of the bar and its grips start a drag.
  toolbar->SetFullSize(true);
  ProcessMessages();
  const TPoint empty = toolbar->ClientToScreen({toolbar->ClientWidth() - 3, 5});
  InputMouseMove(empty);
  InputClick(MouseButton::Left, empty);
  ProcessMessages();
  ASSERT_EQ(toolbar->moves.size(), 1u);
  EXPECT_EQ(toolbar->moves[0], toolbar->ScreenToClient(empty));
  // The grip belongs to the non-client area, which client coordinates do not start at, so its
  // point is taken from the window rectangle.
  TRect window{};
  GetWindowRect(toolbar->Handle(), window);
  const TPoint grip{window.Left + 4, window.Top + 6};
  InputMouseMove(grip);
  InputClick(MouseButton::Left, grip);
  ProcessMessages();
  EXPECT_EQ(toolbar->moves.size(), 2u);
  EXPECT_THAT(clicks, ElementsAre("B2"));
}

TEST_F(Toolbar, LeavingTheBarDuringAPressKeepsThePressedButton) {
  RecordingToolbar* toolbar = MakeToolbar(3, topDock);
  const TTBItemViewer& second = *toolbar->View().Find(toolbar->Items().GetItem(1));
  const TPoint at = On(*toolbar, second);
  std::vector<std::string> probes;
  const auto probe = [&] {
    // The press is handled inside ProcessMessages, so the selection is sampled by steps of the
    // script while the button is down; "-" stands for no selection.
    const TTBItemViewer* selected = toolbar->View().Selected();
    probes.push_back(selected == nullptr ? "-" : std::string(selected->Item().Name()));
  };
  RunWithScript(*toolbar, {
      [&] { InputMouseMove(at); },
      [&] { InputMouseDown(MouseButton::Left, at); },
      [&] { InputMouseMove(form->ClientToScreen({250, 250})); },
      [&] { toolbar->Perform(WM_MOUSELEAVE, 0, 0); },
      probe,
      [&] { InputMouseMove(at); },
      probe,
      [&] { InputMouseUp(MouseButton::Left, at); },
  });
  ProcessMessages();
  // The first probe follows the move off the bar and the WM_MOUSELEAVE, the second the return to
  // the button. Both find B2, so neither of the two events drops the selection during a press.
  EXPECT_THAT(probes, ElementsAre("B2", "B2"));
  EXPECT_THAT(clicks, ElementsAre("B2"));
  EXPECT_FALSE(ranOut);
  // Once the press is over, leaving drops the hover.
  toolbar->Perform(WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(toolbar->View().Selected(), nullptr);
}

// The chevron's glyph: a double arrow in the button text colour, moved by one when pushed, embossed when disabled.
TEST_F(Toolbar, TheChevronGlyphFollowsOrientationAndState) {
  RecordingToolbar* toolbar = MakeToolbar(1, topDock);
  TTBItemViewer& viewer = *toolbar->View().Find(&toolbar->ChevronItem());
  const auto draw = [&](TTBViewOrientation orientation, bool pushed, bool enabled) {
    // Orientation and enabled state are set on every call, since they stay on the bar from one
    // case to the next.
    toolbar->View().SetOrientation(orientation);
    toolbar->ChevronItem().SetEnabled(enabled);
    TBitmap bitmap(12, 22);
    bitmap.Canvas().Brush().SetColor(clBtnFace);
    bitmap.Canvas().FillRect({0, 0, 12, 22});
    viewer.Paint(bitmap.Canvas(), {0, 0, 12, 22}, false, pushed, false);
    std::vector<std::string> rows;
    // Only the upper 14 of the 22 rows are compared; in the expected pictures the arrows end at
    // row 9 at the latest.
    for (int y = 0; y < 14; ++y) {
      std::string row;
      for (int x = 0; x < 12; ++x) {
        const TColor c = PixelToColor(bitmap.Surface()->Pixel(x, y));
        // One letter per system colour: # for text, h for highlight, s for shadow, a dot for the
        // face. Any other colour becomes a question mark, which occurs in no expected row and so
        // makes the case fail visibly.
        row += c == ColorToRGB(clBtnText) ? '#' : c == ColorToRGB(clBtnHighlight) ? 'h'
                 : c == ColorToRGB(clBtnShadow) ? 's' : c == ColorToRGB(clBtnFace) ? '.' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  };
  struct Case {
    const char* name;
    TTBViewOrientation orientation;
    bool pushed, enabled;
    std::vector<std::string> rows;
  };
  // Pushing moves the arrow one row down and one column right: its first row goes from columns 2,
  // 3, 6 and 7 of row 4 to columns 3, 4, 7 and 8 of row 5. The disabled arrow reads as a highlight
  // copy one row lower with the shadow copy over it, which is why its row 9 holds only h.
  const std::vector<Case> cases{
      {"horizontal", TTBViewOrientation::tbvoHorizontal, false, true,
       {"............", "............", "............", "............", "..##..##....", "...##..##...",
        "....##..##..", "...##..##...", "..##..##....", "............", "............", "............",
        "............", "............"}},
      {"horizontal pushed", TTBViewOrientation::tbvoHorizontal, true, true,
       {"sssssssssssh", "s..........h", "s..........h", "s..........h", "s..........h", "s..##..##..h",
        "s...##..##.h", "s....##..##h", "s...##..##.h", "s..##..##..h", "s..........h", "s..........h",
        "s..........h", "s..........h"}},
      {"horizontal disabled", TTBViewOrientation::tbvoHorizontal, false, false,
       {"............", "............", "............", "............", "..ss..ss....", "..hss.hss...",
        "...hss.hss..", "...ssh.ssh..", "..ssh.ssh...", "..hh..hh....", "............", "............",
        "............", "............"}},
      {"vertical", TTBViewOrientation::tbvoVertical, false, true,
       {"............", "............", "...#...#....", "...##.##....", "....###.....", ".....#......",
        "...#...#....", "...##.##....", "....###.....", ".....#......", "............", "............",
        "............", "............"}},
  };
  for (const Case& c : cases) EXPECT_THAT(draw(c.orientation, c.pushed, c.enabled), ElementsAreArray(c.rows)) << c.name;
}

// A floating bar of ten equal buttons: the candidate sizes, and the right edge snapping from one to the next.
class FloatingSizes : public Toolbar {
protected:
  void SetUp() override {
    Toolbar::SetUp();
    toolbar = MakeToolbar(10, nullptr);
    // Equal captions make equal widths, so the width measured on the first viewer serves for all
    // ten and the tests can count in buttons.
    for (int i = 0; i < 10; ++i) toolbar->Items().GetItem(i)->SetCaption("Bt");
    toolbar->SetFloatingPosition({100, 100});
    toolbar->SetFloating(true);
    ProcessMessages();
    button = toolbar->View().Viewers(0)->BoundsRect.Width();
  }
  // The rectangle of the floating window and not of the bar inside it, because sizing works on the
  // window with its frame and caption.
  TRect Start() const { return toolbar->FloatParent()->BoundsRect(); }
  // The rectangle for the right edge dragged by `dx`.
  TRect Track(int dx) {
    const TRect start = Start();
    TRect rect{start.Left, start.Top, start.Right + dx, start.Bottom};
    // ResizeTrack answers by rewriting `rect` with the snapped size. The bar remembers between
    // calls which size it offered last, so the order of Track calls within one test matters.
    toolbar->ResizeTrack(rect, start);
    return rect;
  }
  RecordingToolbar* toolbar = nullptr;
  int button = 0;
};

TEST_F(FloatingSizes, TenButtonsOfferOneCandidatePerRowCountAtItsNarrowest) {
  std::vector<TPoint> list;
  toolbar->BuildPotentialSizesList(list);
  const TRect margins = toolbar->View().GetMargins(TTBViewOrientation::tbvoFloating);
  std::vector<int> perRow, rows;
  for (const TPoint& size : list) {
    // Taking off the view's margins and dividing by the size of one button turns each candidate
    // back into buttons per row and number of rows.
    perRow.push_back((size.X - margins.Left - margins.Right) / button);
    rows.push_back((size.Y - margins.Top - margins.Bottom) / toolbar->View().Viewers(0)->BoundsRect.Height());
  }
  // Ten buttons need two rows at anything from 9 down to 5 a row, and only the narrowest of these,
  // 5, is offered. Four a row take three rows, three take four, two take five and one takes ten.
  // No width gives 6 to 9 rows, so the list has six entries.
  EXPECT_THAT(perRow, ElementsAre(10, 5, 4, 3, 2, 1));
  EXPECT_THAT(rows, ElementsAre(1, 2, 3, 4, 5, 10));
  EXPECT_EQ(toolbar->FloatingWidth(), 0) << "restored";
}

TEST_F(FloatingSizes, TheRightEdgeSnapsToCandidatesWithADeadZoneAroundTheStart) {
  // Starts at three a row, in the middle of the list, so that there are candidates to snap to on
  // both sides.
  toolbar->SetFloatingWidth(3 * button + 8);
  ProcessMessages();
  const TRect start = Start();
  // Opens the sizing session that the candidates, the sensitivity and Resizing() belong to. It has
  // to come before the first Track call, and ResizeEnd closes it.
  toolbar->ResizeBegin(TTBSizeHandle::twshRight);
  ASSERT_TRUE(toolbar->Resizing());
  const std::vector<TPoint> candidates = toolbar->ResizeCandidates();
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[3], (TPoint{start.Width(), start.Height()})) << "three a row, sorted widest first";
  const int sensitivity = toolbar->ResizeSensitivity();
  // The dead zone stays below the width of a button, so a drag by a whole button gets past it: a
  // button 10 wide gives 9, one 23 wide gives 12.
  EXPECT_EQ(sensitivity, std::min(12, button - 1));

  // Inside the dead zone the size stays; past it the next candidate is taken.
  EXPECT_EQ(Track(sensitivity - 1), start);
  EXPECT_EQ(Track(sensitivity).Width(), candidates[2].X) << "one button wider: four a row";
  EXPECT_EQ(Track(sensitivity).Height(), candidates[2].Y);
  // Once changed, growing on is not held back; a reversal brings the dead zone back.
  EXPECT_EQ(Track(1).Width(), candidates[2].X);
  // After growing, one pixel to the left of the start is a reversal. It falls inside the dead
  // zone, so the answer is the starting size and not the next narrower candidate.
  EXPECT_EQ(Track(-1), start);
  EXPECT_EQ(Track(-button).Width(), candidates[4].X) << "narrower: two a row";

  // The widest candidate means no limit; accepting gives the bar its floating width.
  EXPECT_EQ(Track(2000).Width(), candidates[0].X);
  toolbar->ResizeTrackAccept();
  EXPECT_EQ(toolbar->FloatingWidth(), 0);
  // Accepting the widest candidate has just left a floating width of 0. Tracking to a narrower one
  // gives the second accept a real limit to store.
  Track(-button);
  toolbar->ResizeTrackAccept();
  EXPECT_GT(toolbar->FloatingWidth(), 0);
  toolbar->ResizeEnd();
  EXPECT_FALSE(toolbar->Resizing());
}

TEST_F(FloatingSizes, TheLeftAndTopHandlesMoveTheLeftAndTopEdges) {
  const TRect start = Start();
  toolbar->ResizeBegin(TTBSizeHandle::twshLeft);
  TRect rect{start.Left + 3 * button, start.Top, start.Right, start.Bottom};
  // The rectangle goes in with the dragged edge already moved. ResizeTrack replaces that edge with
  // the snapped one and has to keep the opposite edge where it was, or the window would creep
  // along during the drag.
  toolbar->ResizeTrack(rect, start);
  EXPECT_EQ(rect.Right, start.Right);
  EXPECT_GT(rect.Left, start.Left);
  toolbar->ResizeEnd();
  toolbar->ResizeBegin(TTBSizeHandle::twshTop);
  rect = {start.Left, start.Top - 100, start.Right, start.Bottom};
  toolbar->ResizeTrack(rect, start);
  EXPECT_EQ(rect.Bottom, start.Bottom);
  EXPECT_LT(rect.Top, start.Top);
  EXPECT_LT(rect.Width(), start.Width()) << "taller means narrower";
  toolbar->ResizeEnd();
}

// A floating bar whose caption is wider than its buttons: the window, the floating size a drag computes and every
// sizing candidate leave the caption room for its text beside the close button, and a caption changed or the close
// button switched while floating sizes the window again.
TEST_F(Toolbar, AFloatingBarIsWideEnoughForItsCaptionInEveryLayout) {
  RecordingToolbar* toolbar = MakeToolbar(2, nullptr);
  toolbar->SetCaption("Current View");
  toolbar->SetFloatingPosition({100, 100});
  toolbar->SetFloating(true);
  ProcessMessages();
  const TTBFloatingWindowParent& parent = *toolbar->FloatParent();
  // Reads the caption and the close button afresh on every call, so the same check serves after
  // either has changed. The button's state is passed in because the caption's rectangle loses room
  // to the button when there is one.
  const auto expectCaptionFits = [&] {
    EXPECT_GE(parent.GetCaptionRect(toolbar->CloseButton()).Width(), CaptionTextWidth(toolbar->Caption()))
        << toolbar->Caption();
  };
  expectCaptionFits();
  const int fitted = toolbar->Width();
  EXPECT_EQ(toolbar->FloatingClientSize(toolbar->GetBaseSize()).X, fitted) << "what a drag floats it at";
  std::vector<TPoint> list;
  toolbar->BuildPotentialSizesList(list);
  // Two buttons can stand in one row or in two, hence two candidates.
  ASSERT_EQ(list.size(), 2u);
  for (const TPoint& size : list) EXPECT_EQ(size.X, fitted) << "the caption sets the width of every row count";
  EXPECT_GT(list[1].Y, list[0].Y);

  // Sizing to two rows keeps the width and wraps the buttons; the window is the candidate's size.
  toolbar->ResizeBegin(TTBSizeHandle::twshBottom);
  const TRect start = parent.BoundsRect();
  // 200 is meant to be more than a second row needs, so the drag ends at the tallest candidate,
  // whose size comes back in `rect`.
  TRect rect{start.Left, start.Top, start.Right, start.Bottom + 200};
  toolbar->ResizeTrack(rect, start);
  toolbar->ResizeTrackAccept();
  toolbar->ResizeEnd();
  ProcessMessages();
  EXPECT_EQ(rect.Width(), start.Width());
  EXPECT_EQ(parent.BoundsRect().Height(), rect.Height());
  // The floating width says where the buttons wrap and is kept apart from the window's width,
  // which here is set by the caption. The next check depends on that difference.
  EXPECT_GT(toolbar->FloatingWidth(), 0) << "two rows";
  EXPECT_LT(toolbar->FloatingWidth(), fitted) << "the buttons wrap at their own width";
  expectCaptionFits();

  // The longer caption goes first and the original one last, so the bar has to grow and then
  // shrink back to the width noted at the start.
  for (const char* caption : {"A much longer caption than the view's", "Current View"}) {
    toolbar->SetCaption(caption);
    ProcessMessages();
    expectCaptionFits();
  }
  EXPECT_EQ(toolbar->Width(), fitted) << "back to the first caption's width";

  // The close button's room goes with it and comes back with it.
  toolbar->SetCloseButton(false);
  ProcessMessages();
  EXPECT_LT(toolbar->Width(), fitted);
  EXPECT_EQ(toolbar->Width(), toolbar->FloatingClientSize(toolbar->GetBaseSize()).X);
  expectCaptionFits();
  toolbar->SetCloseButton(true);
  ProcessMessages();
  EXPECT_EQ(toolbar->Width(), fitted);
}

// The main window's bars in a form, laid out with the fixed-cell text engine.
class MainWindow : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetName("MainForm");
    form->SetBounds(0, 0, 640, 400);
    // The callback collects what the bars report, such as "popup FileMenu", so a test can check
    // which entries were opened and in which order.
    bars = BuildMainWindowBars(*form, [this](const std::string& s) { reports.push_back(s); });
    form->Show();
    ProcessMessages();
  }
  struct Placement {
    int row;
    TRect bounds;
    bool operator==(const Placement&) const = default;
  };
  static Placement PlacementOf(const TTBToolbar* toolbar) {
    return {toolbar->effectiveDockRow, toolbar->BoundsRect()};
  }
  // What the screen shows of the control's window.
  static std::shared_ptr<TSurface> Shot(TWinControl* control) {
    TRect r{};
    GetWindowRect(control->Handle(), r);
    // Cut from the picture of the screen and not painted afresh, so it includes the control's
    // frame and anything that lies over it.
    const std::shared_ptr<TSurface> screen = TakeScreenshot();
    auto part = std::make_shared<TSurface>(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x) part->SetPixel(x, y, screen->Pixel(r.Left + x, r.Top + y));
    return part;
  }
  void Resize(int width) {
    form->SetBounds(0, 0, width, 400);
    ProcessMessages();
  }

  TFixedTextEngine fixed;
  // Must stay declared after `fixed`, which it refers to. Members are built in order and destroyed
  // in reverse, so the engine is given up while `fixed` still exists. Cells of fixed size keep
  // text widths, and with them the golden images, independent of installed fonts.
  ScopedTextEngine engine{fixed};
  TForm* form = nullptr;
  TMainWindowBars bars;
  std::vector<std::string> reports;
};

TEST_F(MainWindow, TheBarsTakeTheirRowsAndTheNarrowWindowWrapsTheMenuAndCutsTheButtons) {
  const int client = form->ClientWidth();
  EXPECT_EQ(PlacementOf(bars.MenuToolbar).row, 0);
  EXPECT_EQ(PlacementOf(bars.MenuToolbar).bounds.Width(), client) << "the menu bar takes its row";
  EXPECT_EQ(PlacementOf(bars.StandardToolbar).row, 1);
  EXPECT_EQ(PlacementOf(bars.ViewToolbar).row, 2);
  const int rows = bars.MenuToolbar->Height() + bars.StandardToolbar->Height() + bars.ViewToolbar->Height();
  EXPECT_EQ(bars.TopDock->Height(), rows) << "the dock is as thick as its three rows";
  EXPECT_EQ(bars.StandardToolbar->Top(), bars.MenuToolbar->Height());
  EXPECT_TRUE(OffEdgeNames(bars.StandardToolbar->View()).empty());
  EXPECT_FALSE(ChevronViewer(*bars.StandardToolbar).Show);
  EXPECT_TRUE(MatchesGoldenFile(*Shot(bars.TopDock), kGoldenDir, "main_window_640"));

  const int menuHeight = bars.MenuToolbar->Height();
  Resize(300);
  EXPECT_GT(bars.MenuToolbar->Height(), menuHeight) << "the menu bar wraps";
  EXPECT_EQ(bars.MenuToolbar->Width(), form->ClientWidth());
  EXPECT_TRUE(ChevronViewer(*bars.StandardToolbar).Show);
  const std::vector<std::string> cut = OffEdgeNames(bars.StandardToolbar->View());
  // Calling back() on an empty vector is undefined, so the test stops here when nothing was cut
  // off.
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.back(), "CallTimerBtn") << "the last buttons go first";
  EXPECT_EQ(bars.TopDock->Height(),
            bars.MenuToolbar->Height() + bars.StandardToolbar->Height() + bars.ViewToolbar->Height());
  EXPECT_TRUE(MatchesGoldenFile(*Shot(bars.TopDock), kGoldenDir, "main_window_300"));
}

TEST_F(MainWindow, TheFileMenuOpensBelowItsEntryWithItsEntriesAndShortcuts) {
  TTBToolbarView& view = bars.MenuToolbar->View();
  const TTBItemViewer& file = *view.Find(&bars.Item("FileMenu"));
  const TPoint at = bars.MenuToolbar->ClientToScreen({file.BoundsRect.Left + 4, file.BoundsRect.Top + 4});
  std::vector<std::string> shown;
  TRect popupRect{};
  bool matched = false;
  Script script({[&] { InputMouseMove(at); }, [&] { InputMouseDown(MouseButton::Left, at); },
                 [&] { InputMouseUp(MouseButton::Left, at); },
                 [&] {
                   TTBPopupWindow* popup = view.OpenViewerWindow();
                   ASSERT_NE(popup, nullptr);
                   shown = ShownNames(popup->View());
                   GetWindowRect(popup->Handle(), popupRect);
                   // Has the popup painted now, because the shot is taken from the screen and
                   // would lack drawing that is still pending.
                   popup->Update();
                   matched = MatchesGoldenFile(*Shot(popup), kGoldenDir, "main_window_file_menu");
                   // Two Escapes are sent, this one for the popup and the one in the last step for
                   // the menu bar, so that the menu loop ends and ProcessMessages can return.
                   InputKey(VK_ESCAPE);
                 },
                 [&] { InputKey(VK_ESCAPE); }},
                [&view] {
                  const HWND wnd = view.GetCaptureWnd();
                  return wnd != nullptr && GetCapture() == wnd;
                });
  {
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
  }
  EXPECT_THAT(shown, ElementsAre("NewMenu", "PropertiesMenu", "FileSeperator", "ExportMenu", "PrintMenu", "N1",
                                 "ExitMenu"));
  EXPECT_TRUE(matched);
  EXPECT_EQ(popupRect.Top, bars.MenuToolbar->ClientToScreen({0, file.BoundsRect.Bottom}).Y) << "below its entry";
  // The pointer was placed 4 inside the entry's left edge, so at.X - 4 is that edge in screen
  // coordinates.
  EXPECT_EQ(popupRect.Left, at.X - 4);
  EXPECT_THAT(reports, ElementsAre("popup FileMenu"));
  EXPECT_FALSE(script.ranOut);
}

TEST_F(MainWindow, ViewerFromPointFindsTheButtonUnderAPointAndNothingBeyondTheItems) {
  TTBToolbarView& view = bars.StandardToolbar->View();
  for (const char* name : {"ViewCallsBtn", "NewBtn", "CallTimerBtn"}) {
    const TTBItemViewer* viewer = view.Find(&bars.Item(name));
    const TRect& b = viewer->BoundsRect;
    EXPECT_EQ(view.ViewerFromPoint({b.Left, b.Top}), viewer) << name;
    // Right and Bottom are exclusive, so the last point that belongs to the button is one less in
    // both directions.
    EXPECT_EQ(view.ViewerFromPoint({b.Right - 1, b.Bottom - 1}), viewer) << name;
  }
  // The last button marks the end of the items. Points to its right, left of zero and below it
  // have to give null and not the nearest button.
  const TRect last = view.Find(&bars.Item("CallTimerBtn"))->BoundsRect;
  EXPECT_EQ(view.ViewerFromPoint({last.Right + 1, 2}), nullptr);
  EXPECT_EQ(view.ViewerFromPoint({-1, 2}), nullptr);
  EXPECT_EQ(view.ViewerFromPoint({2, last.Bottom + 1}), nullptr);
}

TEST_F(MainWindow, TheShowCallsButtonDropsItsMenuBelowIt) {
  TTBToolbarView& view = bars.StandardToolbar->View();
  const TTBItemViewer& button = *view.Find(&bars.Item("ViewCallsBtn"));
  const TPoint at = bars.StandardToolbar->ClientToScreen({button.BoundsRect.Left + 4, button.BoundsRect.Top + 4});
  std::vector<std::string> shown;
  TRect popupRect{};
  Script script({[&] { InputMouseMove(at); }, [&] { InputMouseDown(MouseButton::Left, at); },
                 [&] {
                   // The drop-down is already open here, between press and release, unlike the
                   // file menu's test, which looks after the release. A plain if is used because a
                   // failed ASSERT would leave the step before the button is let go.
                   if (TTBPopupWindow* popup = view.OpenViewerWindow()) {
                     shown = ShownNames(popup->View());
                     GetWindowRect(popup->Handle(), popupRect);
                   }
                   InputMouseUp(MouseButton::Left, at);
                 },
                 [&] { InputKey(VK_ESCAPE); }},
                [&view] {
                  const HWND wnd = view.GetCaptureWnd();
                  return wnd != nullptr && GetCapture() == wnd;
                });
  {
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
  }
  EXPECT_THAT(shown, ElementsAre("Last30Menu", "Last90Menu", "Last180Menu", "RangeMenu", "N3", "AllMenu"));
  EXPECT_EQ(popupRect.Top, bars.StandardToolbar->ClientToScreen({0, button.BoundsRect.Bottom}).Y);
  // Two items report for the one drop-down, first ShowCallsMenu and then the button itself.
  EXPECT_THAT(reports, ElementsAre("popup ShowCallsMenu", "popup ViewCallsBtn"));
}

}  // namespace
}  // namespace qv::testing
