// Hints: the pauses on the virtual clock, the short and long parts, CM_HINTSHOW, and the hint window itself.
#include <gmock/gmock.h>

#include "forms_fixture.h"
#include "platform/winsys/paint.h"

namespace qv::testing {
namespace {

TEST(HintText, SplitsAtTheFirstBar) {
  // Only the first bar divides the hint, so "a|b|c" gives "a" and "b|c". Without a bar both parts
  // are the whole text, while an empty side next to a bar stays empty.
  struct Case {
    const char* hint;
    const char* shortPart;
    const char* longPart;
  } cases[] = {{"Short|Long", "Short", "Long"}, {"Both", "Both", "Both"}, {"|Long", "", "Long"},
               {"Short|", "Short", ""}, {"a|b|c", "a", "b|c"}, {"", "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetShortHint(c.hint), c.shortPart) << c.hint;
    EXPECT_EQ(GetLongHint(c.hint), c.longPart) << c.hint;
  }
}

// A panel whose CM_HINTSHOW handler narrows the hint to a cell and moves it.
class CellPanel : public TestPanel {
public:
  using TestPanel::TestPanel;
  int shows = 0;

protected:
  // Answers CM_HINTSHOW itself and returns without the base handler, so the values written into
  // the THintInfo stand. Every other message goes on to TestPanel.
  void WndProc(TMessage& message) override {
    if (message.Msg == CM_HINTSHOW) {
      auto* info = reinterpret_cast<THintInfo*>(message.LParam);
      ++shows;
      info->HintStr = "Cell " + std::to_string(info->CursorPos.X / 20);
      // Cells are 20 pixels wide and integer division finds the cell's left edge: X 25 gives 25 /
      // 20 = 1, so the text is "Cell 1" and the rectangle covers X 20 to 39. CursorRect is in
      // client coordinates, while HintPos needs screen coordinates.
      info->CursorRect = Bounds(info->CursorPos.X / 20 * 20, 0, 20, Height());
      info->HintPos = ClientToScreen({0, Height()});
      return;
    }
    TestPanel::WndProc(message);
  }
};

// The form holds two panels that differ in one point: both have ShowHint on, but only the upper
// one has a hint text. The form itself leaves ShowHint off. That gives the tests a place with a
// hint, one with an empty hint and one with none.
class Hints : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(100, 100, 400, 300);
    form->SetColor(clWhite);
    hinted = Make<TestPanel>(*form, form, "Hinted", Bounds(10, 10, 100, 40));
    hinted->SetHint("Short|Long");
    hinted->SetShowHint(true);
    below = Make<TestPanel>(*form, form, "Below", Bounds(10, 50, 300, 200));
    below->SetShowHint(true);
    below->OnMouseDown = [this](TComponent*, TMouseButton, TShiftState, int, int) { ++pressesBelow; };
    // Records each hint text the application announces, including the empty one on leaving a
    // control, so a test can check the whole sequence.
    app->OnHint = [this](TComponent*) { hints.push_back(app->Hint()); };
    form->Show();
    app->ProcessMessages();
  }
  // Takes screen coordinates and handles the move at once, but does not advance the virtual clock.
  // A pause runs out only through Advance.
  void MoveTo(TPoint screen) {
    InputMouseMove(screen);
    app->ProcessMessages();
  }
  // The window pointer is tested first because there may be no hint window at all, as after hints
  // are turned off.
  bool Showing() const { return app->HintWindow() != nullptr && app->HintWindow()->HintShowing(); }

  TForm* form = nullptr;
  TestPanel* hinted = nullptr;
  TestPanel* below = nullptr;
  int pressesBelow = 0;
  std::vector<String> hints;
};

TEST_F(Hints, TheShortHintShowsAfterThePauseAndHidesAfterTheHidePause) {
  const TPoint at = hinted->ClientToScreen({30, 20});
  MoveTo(at);
  EXPECT_THAT(hints, ::testing::ElementsAre("Long")) << "the long hint goes to the application at once";
  // Stopping one tick short and then adding that tick pins the pause exactly: nothing shows at
  // HintPause() - 1, and the hint is there at HintPause().
  Advance(app->HintPause() - 1);
  EXPECT_FALSE(Showing());
  Advance(1);
  ASSERT_TRUE(Showing());
  THintWindow* window = app->HintWindow();
  EXPECT_EQ(window->Caption(), "Short");
  TRect rect;
  GetWindowRect(window->Handle(), rect);
  EXPECT_EQ(rect.Left, at.X);
  EXPECT_GT(rect.Top, at.Y) << "below the mouse";
  // The hint window must not take the keyboard focus from the control being used.
  EXPECT_NE(GetFocus(), window->Handle());

  // The mouse moving inside the control keeps the hint; after the hide pause it is gone and stays gone.
  MoveTo(hinted->ClientToScreen({35, 22}));
  EXPECT_TRUE(Showing());
  Advance(app->HintHidePause());
  EXPECT_FALSE(Showing());
  MoveTo(hinted->ClientToScreen({40, 22}));
  Advance(5000);
  EXPECT_FALSE(Showing());

  // Leaving the control (to one without a hint) clears the application's hint; coming back starts over.
  MoveTo(below->ClientToScreen({150, 150}));
  Advance(5000);
  EXPECT_FALSE(Showing());
  MoveTo(at);
  Advance(app->HintPause());
  EXPECT_TRUE(Showing());
  // This point is right of the upper panel, which ends at X 110, and above the lower one, which
  // starts at Y 50, so the mouse is over the bare form.
  MoveTo(form->ClientToScreen({350, 5}));
  EXPECT_FALSE(Showing()) << "the form has no ShowHint";
  EXPECT_THAT(hints, ::testing::ElementsAre("Long", "", "Long", ""));
}

TEST_F(Hints, TheHintWindowShowsTheTextOnTheTooltipColourAndLetsClicksThrough) {
  // Y 35 is close to the bottom of the 40 pixel high panel, so a hint placed below the mouse falls
  // over the lower panel. The click test further down depends on that, and the assertion on the
  // rectangle checks it first.
  MoveTo(hinted->ClientToScreen({30, 35}));
  Advance(app->HintPause());
  ASSERT_TRUE(Showing());
  THintWindow* window = app->HintWindow();
  TRect rect;
  GetWindowRect(window->Handle(), rect);
  ASSERT_TRUE(below->BoundsRect().Contains(form->ScreenToClient({rect.Left, rect.Top}).X,
                                           form->ScreenToClient({rect.Left, rect.Top}).Y));
  auto shot = RenderWindow(window->Handle());
  ASSERT_NE(shot, nullptr);
  int background = 0, ink = 0;
  // The outermost pixel on each side is left out, so that a border does not count as background or
  // ink.
  for (int y = 1; y < shot->Height() - 1; ++y)
    for (int x = 1; x < shot->Width() - 1; ++x) {
      const TColor c = PixelToColor(shot->Pixel(x, y));
      background += c == ColorToRGB(clInfoBk);
      ink += c == ColorToRGB(clInfoText);
    }
  EXPECT_GT(background, ink);
  EXPECT_GT(ink, 10) << "the text is drawn";

  const TPoint inside{rect.Left + 3, rect.Top + 3};
  InputClick(MouseButton::Left, inside);
  app->ProcessMessages();
  EXPECT_EQ(pressesBelow, 1) << "the click reaches the control under the hint";
  EXPECT_FALSE(Showing()) << "a press cancels the hint";
}

TEST_F(Hints, AHintShowHandlerChangesTextPositionAndCursorRect) {
  auto* cells = Make<CellPanel>(*form, form, "Cells", Bounds(150, 10, 100, 30));
  cells->SetHint("Cells");
  cells->SetShowHint(true);
  app->ProcessMessages();
  MoveTo(cells->ClientToScreen({25, 10}));
  Advance(app->HintPause());
  ASSERT_TRUE(Showing());
  EXPECT_EQ(app->HintWindow()->Caption(), "Cell 1");
  TRect rect;
  GetWindowRect(app->HintWindow()->Handle(), rect);
  EXPECT_EQ((TPoint{rect.Left, rect.Top}), cells->ClientToScreen({0, 30}));

  // Cell 1 ends at X 39, so this move stays inside the CursorRect set by the handler and does not
  // ask again. X 45 lies in cell 2 and does.
  MoveTo(cells->ClientToScreen({39, 10}));
  EXPECT_TRUE(Showing()) << "still inside the cell";
  MoveTo(cells->ClientToScreen({45, 10}));
  EXPECT_FALSE(Showing()) << "the next cell starts over";
  Advance(app->HintShortPause());
  ASSERT_TRUE(Showing()) << "a hint following a shown one waits the short pause";
  EXPECT_EQ(app->HintWindow()->Caption(), "Cell 2");
  // One query for each cell: moving about within a cell sends no further CM_HINTSHOW.
  EXPECT_EQ(cells->shows, 2);
}

TEST_F(Hints, FreeingTheControlOrTurningHintsOffCancelsThePendingHint) {
  MoveTo(hinted->ClientToScreen({30, 20}));
  // The control goes while its pause is still running. The clock then passes far beyond the pause,
  // which must not bring up a hint for a freed control. The pointer is dead from here on, so the
  // rest uses the other panel.
  delete hinted;
  Advance(5000);
  EXPECT_FALSE(Showing());

  MoveTo(below->ClientToScreen({30, 20}));
  below->SetHint("Below");
  // The hint text was set with the mouse already over the panel, so the mouse leaves and comes
  // back to start a new hint. The panel is 300 wide, which puts X 300 just past its right edge.
  MoveTo(below->ClientToScreen({300, 20}));
  MoveTo(below->ClientToScreen({30, 20}));
  Advance(app->HintPause());
  ASSERT_TRUE(Showing());
  app->SetShowHint(false);
  // Turning hints off removes the window itself instead of only hiding it, hence the null check
  // here and not Showing().
  EXPECT_EQ(app->HintWindow(), nullptr);
  MoveTo(below->ClientToScreen({40, 30}));
  Advance(5000);
  EXPECT_EQ(app->HintWindow(), nullptr);
}

} // namespace
} // namespace qv::testing
