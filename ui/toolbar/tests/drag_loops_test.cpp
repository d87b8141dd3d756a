// Dragging toolbars between the main window's docks and floating, and sizing floating windows, with synthetic
// mouse and key input fed to the loops as they wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/canvas/edges.h"
#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/positions.h"
#include "ui/toolbar/tests/menu_loop_fixture.h"

namespace qv::testing {
namespace {

// The rectangle is in screen coordinates, the same ones the synthetic mouse input uses, so points
// derived from it can go straight into a step. It is a snapshot: a test that moves the window has
// to ask again.
TRect WindowRect(TWinControl* control) {
  TRect r{};
  GetWindowRect(control->Handle(), r);
  return r;
}

TPoint Middle(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

// The grips of a window docked in a top or bottom dock (on the left) or in a side dock (on top).
TPoint Grips(TTBCustomDockableWindow* window) {
  // The point lies 4 pixels inside the edge that carries the grips and half way along the other
  // direction, so it stays on the grips whatever the window's length.
  const TRect r = WindowRect(window);
  // Without a dock the window is treated like one in a top or bottom dock. A floating window is
  // grabbed by Caption instead.
  const bool side = window->CurrentDock() != nullptr && (window->CurrentDock()->Position() == TTBDockPosition::dpLeft ||
                                                         window->CurrentDock()->Position() == TTBDockPosition::dpRight);
  return side ? TPoint{(r.Left + r.Right) / 2, r.Top + 4} : TPoint{r.Left + 4, (r.Top + r.Bottom) / 2};
}

// A point on the caption of a floating window.
TPoint Caption(TTBCustomDockableWindow* window) {
  // The window must be floating, since the rectangle is that of its floating parent. The offsets
  // of 20 and 6 are relied on below: a test that drops the caption at (700, 800) expects the
  // window's corner at (680, 794).
  const TRect r = WindowRect(window->FloatParent());
  return {r.Left + 20, r.Top + 6};
}

// The step captures its point by value and does nothing until the script runs it, so the point is
// fixed when the list is built, not when the input is sent.
Step Move(TPoint p) {
  return [p] { InputMouseMove(p); };
}
// The cursor moves to the point before the button goes down there, so the press does not start
// from wherever the previous run left the cursor.
Step Press(TPoint p) {
  return [p] {
    InputMouseMove(p);
    InputMouseDown(MouseButton::Left, p);
  };
}
Step Release(TPoint p) {
  return [p] { InputMouseUp(MouseButton::Left, p); };
}
// A key pressed by one step stays down for the following ones until a KeyUp step, which is how
// Ctrl is held through part of a drag.
Step KeyDown(int vk) {
  return [vk] { InputKeyDown(vk); };
}
Step KeyUp(int vk) {
  return [vk] { InputKeyUp(vk); };
}

// Press at `from`, move to `to` in a few steps (a drag moves the window on every step).
std::vector<Step> DragSteps(TPoint from, TPoint to, int parts = 4) {
  // The button is still down after the last of these steps. The caller has to append a release or
  // something that cancels, otherwise the loop is left waiting when the script is spent.
  std::vector<Step> steps{Press(from)};
  // Multiplying before dividing makes the last step land exactly on `to`, whatever integer
  // division cuts off on the way. From X 104 to 900 in 4 parts, the moves go to 303, 502, 701 and
  // 900.
  for (int i = 1; i <= parts; ++i)
    steps.push_back(Move({from.X + (to.X - from.X) * i / parts, from.Y + (to.Y - from.Y) * i / parts}));
  return steps;
}

// The release comes at the very point of the last move, so the drop uses a target the loop has
// already worked out.
std::vector<Step> DropSteps(TPoint from, TPoint to) {
  std::vector<Step> steps = DragSteps(from, to);
  steps.push_back(Release(to));
  return steps;
}

// A bar whose content keeps a fixed size and whose client size has limits, for the sizing loop of a window that is
// not a toolbar.
class SizedBar : public TTBCustomDockableWindow {
public:
  // The owner is the form, but the parent, caption, bounds and floating position are left to each
  // test.
  explicit SizedBar(TComponent* owner) : TTBCustomDockableWindow(owner) { SetName("SizedBar"); }
  // The arrangement ignores the dock and its type and gives back the stored size, so the width a
  // test reads afterwards comes from the sizing loop and not from a layout rule.
  TPoint DoArrange(bool, TTBDockType, bool, TTBDock*) override { return content; }
  TPoint GetBaseSize() override { return content; }
  // The limits are for the client size, without the floating frame. The sizing test counts on 80
  // and 300 as the widths at which a dragged edge stops; it moves edges only sideways, so the
  // heights do not come into play.
  void GetMinMaxSize(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight) override {
    minWidth = 80;
    minHeight = 40;
    maxWidth = 300;
    maxHeight = 0;
  }
  // Floating, the window has no frame of its own: its size is its content's.
  void SizeChanging(int width, int height) override { content = {width, height}; }
  // The starting size is the same 150 x 60 the tests pass to SetBounds, so the first arrangement
  // leaves the bar's bounds as they were set. SizeChanging overwrites it, and later arrangements
  // keep the sized result.
  TPoint content{150, 60};
};

// Fixture with a shown main window and its bars. A test builds a list of steps, Run plays it to
// the end of the drag, and the test then checks where the windows are. Probe steps look at the
// state while the button is still down.
class DragLoop : public ToolbarTest {
protected:
  // The base set-up runs first because MakeForm needs `app`. Showing the form and processing its
  // messages lets the docks be laid out before a test measures them; rectangles read earlier could
  // be out of date as soon as the first drag begins.
  void SetUp() override {
    ToolbarTest::SetUp();
    form = MakeForm();
    bars = BuildMainWindowBars(*form, [](const std::string&) {});
    form->Show();
    app->ProcessMessages();
  }
  // Whatever way a drag ended, no window may still hold the mouse and the screen may not stay
  // locked. This is checked after each test, before the base class takes the application down.
  void TearDown() override {
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(LockedScreenSurface(), nullptr);
    ToolbarTest::TearDown();
  }
  TForm* MakeForm() {
    auto* f = app->CreateForm<TForm>();
    // The form covers X 100 to 740 and Y 100 to 500, so the drop point (900, 700) used by many
    // tests is 160 pixels to the right of it and 200 below, well away from its docks.
    f->SetBounds(100, 100, 640, 400);
    return f;
  }

  // Feeds the steps as the loops wait; a loop still waiting when they are spent loses its capture. A press of one
  // run never makes a double click with one of the run before.
  void Run(std::vector<Step> steps) {
    // The clock is moved before the steps are played and not between them, so two presses within
    // one list can still make a double click.
    clock.Advance(2000);
    Script script(std::move(steps), [] { return GetCapture() != nullptr; });
    // The registration is declared after the script and so is destroyed before it, which means the
    // script outlives its use as an event source.
    TEventSourceRegistration registration(script);
    // The press starts the modal loop inside this call, and the loop takes the remaining steps as
    // it waits. When the call returns the drag is over, so the caller can check the final
    // placement at once.
    app->ProcessMessages();
    // Kept in the fixture because the script ends with this function. True means that the loop did
    // not finish by itself on the steps it was given.
    ranOut = script.ranOut;
  }
  // For docked windows, since the drag begins at the grips. A floating window is dropped with
  // DropSteps from its Caption.
  void Drop(TTBCustomDockableWindow* window, TPoint to) { Run(DropSteps(Grips(window), to)); }

  // "DOCK row R" or "floating".
  static std::string Place(const TTBCustomDockableWindow* window) {
    // Floating is tested first, so a window counts as docked only when it does not float and has a
    // dock. Rows count from 0, and the \"-\" for neither state makes a failed comparison easy to
    // read.
    if (window->Floating()) return "floating";
    if (window->CurrentDock() == nullptr) return "-";
    return std::string(window->CurrentDock()->Name()) + " row " + std::to_string(window->effectiveDockRow);
  }
  // Whether no other window shares `window`'s row.
  bool AloneInRow(const TTBCustomDockableWindow* window) const {
    // Row numbers belong to a dock, so both the dock and the row have to match: row 0 of the left
    // dock does not share anything with row 0 of the top dock. The search covers the three
    // toolbars of the main window.
    for (TTBToolbar* other : {bars.MenuToolbar, bars.StandardToolbar, bars.ViewToolbar}) {
      if (other != window && other->CurrentDock() == window->CurrentDock() &&
          other->effectiveDockRow == window->effectiveDockRow)
        return false;
    }
    return true;
  }

  // Declared before `scopedClock`, which is built from it and therefore must also be destroyed
  // first.
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  TForm* form = nullptr;
  TMainWindowBars bars;
  bool ranOut = false;
};

// ---- Docking

TEST_F(DragLoop, ViewToolbarDraggedOntoTheLeftDockDocksThereAsAColumnInBothModes) {
  // The smooth pass comes first and leaves the toolbar in the left dock, so the outline pass has
  // to put it back in the top dock before it can drag it out again.
  for (bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smooth" : "outline");
    if (!smooth) bars.ViewToolbar->SetCurrentDock(bars.TopDock);
    TTBToolbar* view = bars.ViewToolbar;
    view->SetSmoothDrag(smooth);
    // Changing docks must keep the same window handle; a handle taken before the drop is compared
    // with the one after it.
    const HWND handle = view->Handle();
    const TRect left = WindowRect(bars.LeftDock);
    // One pixel inside the dock's left edge and 60 below its top, which is on the dock even if it
    // is very narrow while empty.
    Drop(view, {left.Left + 1, left.Top + 60});
    EXPECT_EQ(Place(view), "LeftDock row 0");
    EXPECT_GT(view->Height(), view->Width());
    EXPECT_EQ(view->Handle(), handle);
    EXPECT_EQ(view->LastDock(), bars.LeftDock);
    EXPECT_EQ(Place(bars.StandardToolbar), "TopDock row 1") << "the rows left behind are numbered again";
    EXPECT_FALSE(ranOut);
  }
}

TEST_F(DragLoop, ADropInTheMenuBarsRowNeverSharesItAndOneInARowsOuterQuarterMakesANewRow) {
  // The top dock starts with the menu bar in row 0, the Standard toolbar in row 1 and this one in
  // row 2. The two rectangles below are measured once, in that arrangement.
  TTBToolbar* view = bars.ViewToolbar;
  const TRect menu = WindowRect(bars.MenuToolbar);
  const TRect standard = WindowRect(bars.StandardToolbar);
  struct Case {
    const char* what;
    TPoint to;
    // Left empty when the row is not checked. In the menu bar's row, the half in which the cursor
    // lies decides between a new row above and one below, and both are right here.
    std::string place;
    // This tells the two Standard cases apart: both end in row 1, but joining the row gives the
    // toolbar company, while a new row pushes the Standard toolbar down to row 2.
    bool alone;
  };
  // The grips are 4 pixels in and in the middle of the window's height: the outline's middle is where the cursor is.
  const Case cases[] = {
      {"the menu bar row's middle", {menu.Left + 300, Middle(menu).Y}, "", true},
      {"the Standard row's middle", {standard.Right + 30, Middle(standard).Y}, "TopDock row 1", false},
      {"the Standard row's top quarter", {standard.Right + 30, standard.Top + 2}, "TopDock row 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from a row of its own below the others, so that the rectangles
    // measured before the loop are valid for its drop point.
    view->SetDockRow(2);
    view->SetDockPos(0);
    app->ProcessMessages();
    Drop(view, c.to);
    if (!c.place.empty()) {
      EXPECT_EQ(Place(view), c.place);
    }
    EXPECT_EQ(view->CurrentDock(), bars.TopDock);
    EXPECT_EQ(AloneInRow(view), c.alone);
    EXPECT_TRUE(AloneInRow(bars.MenuToolbar)) << "the full-size menu bar keeps its row";
  }
}

TEST_F(DragLoop, ADockThatRefusesIsPassedForTheNextOne) {
  // Names are collected in the order in which the docks are asked, so the list shows both that the
  // first dock was asked and that its refusal led on to the second.
  std::vector<std::string> asked;
  for (TTBDock* dock : {bars.TopDock, bars.LeftDock}) {
    dock->OnRequestDock = [&asked](TComponent* sender, TTBCustomDockableWindow*, bool& accept) {
      asked.emplace_back(dynamic_cast<TTBDock*>(sender)->Name());
      // The top dock refuses and the left dock accepts, both through the same handler.
      accept = dynamic_cast<TTBDock*>(sender)->Position() != TTBDockPosition::dpTop;
    };
  }
  // Just below the top dock, at the form's left edge: both the top dock and the left dock are within reach.
  const TRect top = WindowRect(bars.TopDock);
  TTBToolbar* view = bars.ViewToolbar;
  Run({Press(Grips(view)), Move({top.Left + 2, top.Bottom + 2}), Release({top.Left + 2, top.Bottom + 2})});
  // The drag may ask more than once, so just the last two questions are compared. The assertion
  // stops the test before `size() - 2` could go below zero.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[asked.size() - 2], "TopDock");
  EXPECT_EQ(asked.back(), "LeftDock");
  EXPECT_EQ(Place(view), "LeftDock row 0");
}

// ---- Floating

TEST_F(DragLoop, AwayFromEveryDockTheToolbarFloatsAtTheDropPointWithItsCaptionOnTheWorkArea) {
  TTBToolbar* view = bars.ViewToolbar;
  const TRect work = GetRectOfPrimaryMonitor(true);
  TPoint topLeft, bottomRight;
  // What the floating frame takes on each side of the content. `topLeft.Y` includes the caption,
  // so the frame's top plus this value is where the caption ends.
  view->GetFloatingNCArea(topLeft, bottomRight);
  struct Case {
    const char* what;
    TPoint to;
  };
  const Case cases[] = {
      {"the middle of the screen", {900, 700}},
      {"above the screen", {900, -300}},
      {"past the right edge", {5000, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case starts from the dock and is dragged by the grips; the later ones start from
    // where the case before left the floating window and are dragged by the caption.
    if (view->Floating()) {
      Run(DropSteps(Caption(view), c.to));
    } else {
      Drop(view, c.to);
    }
    // An assertion rather than an expectation, because the lines below need a floating parent.
    ASSERT_EQ(Place(view), "floating");
    const TRect r = WindowRect(view->FloatParent());
    // Dropping at Y -300 would put the whole window above the screen. It must be brought down
    // until at least 4 pixels of the caption's area are below the top of the work area, so that it
    // can be grabbed again.
    EXPECT_GE(r.Top + topLeft.Y, work.Top + 4) << "the caption's lower part stays on the work area";
    EXPECT_LE(r.Top, work.Bottom);
    EXPECT_LT(r.Left, work.Right);
    EXPECT_TRUE(IsWindowVisible(view->FloatParent()->Handle()));
    EXPECT_EQ(view->FloatingPosition(), (TPoint{r.Left, r.Top}));
  }
  // Below the form, the point grabbed keeps its place in the floating window.
  Run(DropSteps(Caption(view), {700, 800}));
  const TRect r = WindowRect(view->FloatParent());
  // Caption grabs 20 pixels in and 6 down, so a drop at (700, 800) puts the corner at (680, 794).
  // This point needs no correction, which shows that the corrections above are made only where
  // they are needed.
  EXPECT_EQ((TPoint{r.Left, r.Top}), (TPoint{700 - 20, 800 - 6}));
}

TEST_F(DragLoop, CtrlHeldNeverDocksAndPressingOrReleasingItRetargetsAtOnce) {
  TTBToolbar* view = bars.ViewToolbar;
  const TRect left = WindowRect(bars.LeftDock);
  const TPoint onLeft{left.Left + 1, left.Top + 60};
  std::vector<std::string> probes;
  // Each call makes a step that records the placement while the drag goes on. That works because
  // this drag moves the window itself at each target; an outline drag would leave it in its dock
  // until the drop.
  const auto probe = [&] { return Step([&] { probes.push_back(Place(view)); }); };
  std::vector<Step> steps = DragSteps(Grips(view), onLeft);
  // There is no mouse move between the key steps and the probes, so a changed placement comes from
  // the key alone. The last Ctrl press comes before the release and makes the drop float; the key
  // goes up afterwards, so it is not still down in the next run.
  steps.insert(steps.end(), {probe(), KeyDown(VK_CONTROL), probe(), KeyUp(VK_CONTROL), probe(), KeyDown(VK_CONTROL),
                             Release(onLeft), KeyUp(VK_CONTROL)});
  Run(std::move(steps));
  EXPECT_THAT(probes, ::testing::ElementsAre("LeftDock row 0", "floating", "LeftDock row 0"));
  EXPECT_EQ(Place(view), "floating");

  // Held from the start, Ctrl keeps the window off every dock.
  Run({KeyDown(VK_CONTROL), Press(Caption(view)), Move({onLeft.X, onLeft.Y - 5}), Move(onLeft), Release(onLeft),
       KeyUp(VK_CONTROL)});
  EXPECT_EQ(Place(view), "floating");
}

// ---- Cancelling

TEST_F(DragLoop, EscapeASecondPressADoubleClickOrALostCaptureCancelAnOutlineDrag) {
  TTBToolbar* view = bars.ViewToolbar;
  // With an outline the toolbar stays in its dock during the drag, so cancelling has to leave its
  // rectangle exactly as it was.
  view->SetSmoothDrag(false);
  const TRect before = WindowRect(view);
  const TPoint away{900, 700};
  struct Case {
    const char* what;
    std::vector<Step> cancel;
  };
  HWND other = bars.MenuToolbar->Handle();
  // The grips are read here once for the press where the drag began. This holds for each case
  // because the ones before it leave the toolbar in place. That press repeats the first one's
  // position with no clock advance between them, and the move after it must not start another
  // drag.
  const Case cases[] = {
      {"Escape", {KeyDown(VK_ESCAPE), KeyUp(VK_ESCAPE), Release(away)}},
      {"a second press", {[away] { InputMouseDown(MouseButton::Left, away); }, Release(away)}},
      {"a second press where the drag began", {Press(Grips(view)), Move(away), Release(away)}},
      {"a right press is ignored, then Escape",
       {[away] {
          // A press and release of the right button must neither drop nor cancel. The Escape that
          // follows then ends a drag that is still running.
          InputMouseDown(MouseButton::Right, away);
          InputMouseUp(MouseButton::Right, away);
        },
        KeyDown(VK_ESCAPE), KeyUp(VK_ESCAPE), Release(away)}},
      // The button goes up over the window that took the capture: that window's message, no drop.
      {"another window takes the capture",
       {[other, away] {
          // Once the capture is gone, the button's release belongs to the window that took it, and
          // the dragging loop must not treat it as a drop.
          SetCapture(other);
          InputMouseUp(MouseButton::Left, away);
        },
        [other] {
          // The loop has ended but must not release a capture that is no longer its own. This step
          // gives it back itself, as TearDown expects no window to hold it.
          EXPECT_EQ(GetCapture(), other);
          ReleaseCapture();
        }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The grips are read again for each case, while the cancelling steps are copied from the table
    // behind the drag, with the button still down.
    std::vector<Step> steps = DragSteps(Grips(view), away);
    steps.insert(steps.end(), c.cancel.begin(), c.cancel.end());
    Run(std::move(steps));
    EXPECT_EQ(Place(view), "TopDock row 2");
    EXPECT_EQ(WindowRect(view), before);
    // The drag ended on the cancelling input itself, not because the script was spent and the
    // capture taken away.
    EXPECT_FALSE(ranOut);
  }
}

// ---- Dock modes

TEST_F(DragLoop, AWindowThatCannotFloatShowsTheNoDropCursorAwayFromDocksAndStaysWhereItWas) {
  TTBToolbar* view = bars.ViewToolbar;
  view->SetDockMode(TTBDockMode::dmCannotFloat);
  const TRect before = WindowRect(view);
  std::vector<HCURSOR> cursors;
  std::vector<Step> steps = DragSteps(Grips(view), {900, 700});
  // The cursor is read with the button still down over a place where the window may not go. After
  // the run it must be a different one again.
  steps.push_back([&] { cursors.push_back(GetCursor()); });
  steps.push_back(Release({900, 700}));
  Run(std::move(steps));
  EXPECT_THAT(cursors, ::testing::ElementsAre(LoadCursor(IDC_NO)));
  EXPECT_EQ(Place(view), "TopDock row 2");
  EXPECT_EQ(WindowRect(view), before);
  EXPECT_NE(GetCursor(), LoadCursor(IDC_NO));
}

TEST_F(DragLoop, AWindowThatCannotChangeDocksMovesOnlyWithinItsOwnDock) {
  TTBToolbar* view = bars.ViewToolbar;
  view->SetDockMode(TTBDockMode::dmCannotFloatOrChangeDocks);
  const TRect left = WindowRect(bars.LeftDock);
  // A point on the left dock, with the toolbar not allowed to leave its own. It stays in the top
  // dock, in the same row.
  Drop(view, {left.Left + 1, left.Top + 60});
  EXPECT_EQ(Place(view), "TopDock row 2");
  // Measured after the first drop, which may have shifted the toolbar along its row. The second
  // drag keeps its height on the screen and moves 120 pixels to the right, and with the row to
  // itself the toolbar follows by exactly that.
  const TRect before = WindowRect(view);
  Drop(view, {Grips(view).X + 120, Grips(view).Y});
  EXPECT_EQ(Place(view), "TopDock row 2");
  EXPECT_EQ(WindowRect(view).Left, before.Left + 120);
}

// ---- Squeezed rows

TEST_F(DragLoop, ASqueezedToolbarDraggedAlongItsRowSlidesWithinItWithTheSizingCursorAndKeepsItsOrder) {
  TTBToolbar* view = bars.ViewToolbar;
  TTBToolbar* standard = bars.StandardToolbar;
  // Both toolbars are put in row 1, this one to the right of the other. The form is then narrowed
  // from 640 to 330 pixels, which leaves the row too short for both at full length.
  view->SetDockRow(1);
  view->SetDockPos(400);
  form->SetBounds(100, 100, 330, 400);
  app->ProcessMessages();
  ASSERT_EQ(Place(view), "TopDock row 1");
  ASSERT_EQ(Place(standard), "TopDock row 1");
  const TPoint grips = Grips(view);
  std::vector<HCURSOR> cursors;
  const Step probe([&] { cursors.push_back(GetCursor()); });
  // All three offsets are measured from the grips, not from the step before: 6 pixels is too
  // little to begin sliding, 40 is enough, and 200 pulls the toolbar past the start of its
  // neighbour without changing places with it.
  Run({Press(grips), Move({grips.X - 6, grips.Y}), probe, Move({grips.X - 40, grips.Y}), probe,
       Move({grips.X - 200, grips.Y}), probe, Release({grips.X - 200, grips.Y})});
  ASSERT_EQ(cursors.size(), 3u);
  EXPECT_NE(cursors[0], LoadCursor(IDC_SIZEWE)) << "less than 10 pixels along the row";
  EXPECT_EQ(cursors[1], LoadCursor(IDC_SIZEWE));
  EXPECT_EQ(cursors[2], LoadCursor(IDC_SIZEWE));
  EXPECT_EQ(Place(view), "TopDock row 1");
  EXPECT_EQ(Place(standard), "TopDock row 1");
  EXPECT_LT(WindowRect(standard).Left, WindowRect(view).Left) << "the order in the row is kept";
  // The mode that keeps the drag within the row must end with the drag, or it would still hold for
  // the next one.
  EXPECT_FALSE(bars.TopDock->keepRowMode);
}

// ---- Outline, failures

TEST_F(DragLoop, AnOutlineDragDrawsOnTheFrozenScreenAndLeavesNothingBehind) {
  TTBToolbar* view = bars.ViewToolbar;
  view->SetSmoothDrag(false);
  const std::shared_ptr<TSurface> before = TakeScreenshot();
  const TPoint away{900, 700};
  // The starting values are ones the checks reject, so the test also fails if the step that sets
  // them never runs.
  int changed = -1;
  bool frozen = false;
  std::vector<Step> steps = DragSteps(Grips(view), away);
  steps.push_back([&] {
    // Read while the outline is showing: the screen has to be locked during the drag, and TearDown
    // checks that it is free afterwards.
    frozen = LockedScreenSurface() != nullptr;
    const std::shared_ptr<TSurface> during = TakeScreenshot();
    changed = 0;
    for (int y = 0; y < during->Height(); ++y)
      for (int x = 0; x < during->Width(); ++x) changed += during->Pixel(x, y) != before->Pixel(x, y);
  });
  steps.push_back(KeyDown(VK_ESCAPE));
  Run(std::move(steps));
  EXPECT_TRUE(frozen);
  // The floating outline's frame: the floating border's thickness all round the window's floating size.
  const TRect outline = WindowRect(view);
  // For a toolbar 200 pixels wide this asks for more than 400 changed pixels, which a line one
  // pixel thick along the top and bottom alone would not give.
  EXPECT_GT(changed, 2 * outline.Width());
  const std::shared_ptr<TSurface> after = TakeScreenshot();
  // The outline is drawn on the screen itself, so after Escape each pixel has to be back to what
  // it was before the press.
  int left = 0;
  for (int y = 0; y < after->Height(); ++y)
    for (int x = 0; x < after->Width(); ++x) left += after->Pixel(x, y) != before->Pixel(x, y);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(Place(view), "TopDock row 2");
}

TEST_F(DragLoop, AThrowingDockChangeHandlerLeavesCaptureAndDesktopFreeAndThePlacementConsistent) {
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "outline");
    TTBToolbar* view = bars.ViewToolbar;
    view->SetSmoothDrag(smooth);
    // The handler throws as the dock is about to change, so the change is broken off half way and
    // everything the drag has taken has to be given back.
    view->OnDockChanging = [](TComponent*, bool, TTBDock*) { throw Exception("refused"); };
    const TRect left = WindowRect(bars.LeftDock);
    Drop(view, {left.Left + 1, left.Top + 60});
    // Removed before the checks, so that nothing later in this pass or in the next can throw by
    // accident.
    view->OnDockChanging = nullptr;
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(LockedScreenSurface(), nullptr);
    // The parent, the current dock and the docked state are separate values. They must all still
    // describe the top dock, and the dock must have forgotten the bar that was being dragged.
    EXPECT_EQ(view->Parent(), bars.TopDock);
    EXPECT_EQ(view->CurrentDock(), bars.TopDock);
    EXPECT_TRUE(view->Docked());
    EXPECT_EQ(bars.TopDock->draggedBar, nullptr);
    // The exception is reported once, although the drag has several moves, and does not leave the
    // call that runs the loop. The list is cleared so that the second mode also starts with no
    // errors.
    EXPECT_THAT(errors, ::testing::ElementsAre("refused"));
    errors.clear();
  }
}

// ---- Double clicks

TEST_F(DragLoop, ADoubleClickOnTheGripsFloatsAndOneOnTheCaptionDocksBackIntoTheSameRow) {
  TTBToolbar* view = bars.ViewToolbar;
  const TPoint grips = Grips(view);
  // Two presses at one point in a single run, with no clock advance between them, make the double
  // click. The toolbar floats first, and a second run is needed because the caption's position is
  // not known until then.
  Run({Press(grips), Release(grips), Press(grips), Release(grips)});
  ASSERT_EQ(Place(view), "floating");
  const TPoint caption = Caption(view);
  Run({Press(caption), Release(caption), Press(caption), Release(caption)});
  // Row 2 was left empty when the toolbar floated, so docking back depends on the row it remembers
  // and not on a neighbour still there.
  EXPECT_EQ(Place(view), "TopDock row 2");
}

// ---- Pictures

// The main window's drags as the screen shows them, drawn with the fixed fonts.
// The rectangle that covers every pixel in which two screenshots differ (empty when none does).
TRect Changed(const TSurface& before, const TSurface& after) {
  TRect r{};
  for (int y = 0; y < before.Height(); ++y)
    for (int x = 0; x < before.Width(); ++x) {
      // Both surfaces are read over the size of the first, so they have to be equally large. Two
      // screenshots of an unchanged screen layout are.
      if (before.Pixel(x, y) == after.Pixel(x, y)) continue;
      // An empty rectangle means that no difference has been found yet. Right and bottom are
      // exclusive, hence the + 1: differences at (3, 5) and (7, 2) give left 3, top 2, right 8,
      // bottom 6.
      r = r.IsEmpty() ? TRect{x, y, x + 1, y + 1}
                      : TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1),
                              std::max(r.Bottom, y + 1)};
    }
  return r;
}

// The outline shown while a toolbar is dragged away from its dock is the floating window it becomes, which leaves
// its caption the room its text needs.
TEST_F(DragLoop, AFloatingOutlineIsTheWindowTheDropMakesWithItsCaptionWhole) {
  TTBToolbar* view = bars.ViewToolbar;
  view->SetSmoothDrag(false);
  const TPoint to{900, 700};
  // Taken before the press. The toolbar stays in its dock during an outline drag, so whatever
  // differs at the end of the moves is the outline.
  const std::shared_ptr<TSurface> before = TakeScreenshot();
  TRect outline{};
  std::vector<Step> steps = DragSteps(Grips(view), to);
  // The picture is taken before the release, because the outline is gone once the toolbar has been
  // dropped.
  steps.push_back([&] { outline = Changed(*before, *TakeScreenshot()); });
  steps.push_back(Release(to));
  Run(std::move(steps));
  ASSERT_EQ(Place(view), "floating");
  // Position and size have to agree to the pixel, so the outline may not be worked out from
  // anything other than what the drop will use.
  EXPECT_EQ(outline, WindowRect(view->FloatParent()));
  EXPECT_GE(view->FloatParent()->GetCaptionRect(true).Width(), CaptionTextWidth(view->Caption()));
}

// Draws with a fixed text engine so that the pictures do not depend on the fonts of the machine.
// The engine is a member and so is in place before SetUp builds the form and its bars.
class DragPicture : public DragLoop {
protected:
  // What the screen shows of `r`.
  static std::shared_ptr<TSurface> Shot(const TRect& r) {
    // One screenshot is taken and then cut out, so all pixels come from the same moment. The
    // rectangle must lie on the screen.
    const std::shared_ptr<TSurface> screen = TakeScreenshot();
    auto part = std::make_shared<TSurface>(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x) part->SetPixel(x, y, screen->Pixel(r.Left + x, r.Top + y));
    return part;
  }

  TFixedTextEngine fixed;
  // Declared after `fixed`, from which it is built, and so destroyed before it.
  ScopedTextEngine engine{fixed};
  const std::filesystem::path goldenDir{QV_TOOLBAR_GOLDEN_DIR};
};

TEST_F(DragPicture, OutlinesOverTheWindowAndTheToolbarDockedOrFloatingAfterTheDrop) {
  TTBToolbar* view = bars.ViewToolbar;
  const TRect formRect = WindowRect(form);
  const TRect left = WindowRect(bars.LeftDock);
  const TPoint onLeft{left.Left + 1, left.Top + 60};
  const TPoint inside{formRect.Left + 300, formRect.Top + 250};
  // An outline drag: the floating outline over the form's client area, then the docking outline on the left dock.
  view->SetSmoothDrag(false);
  // One drag gives both pictures: the button stays down from the grips to the middle of the form
  // and on to the left dock, and Escape then leaves the toolbar where it began.
  std::vector<Step> steps = DragSteps(Grips(view), inside);
  steps.push_back([&] { EXPECT_TRUE(MatchesGoldenFile(*Shot(formRect), goldenDir, "drag_outline_floating")); });
  for (int i = 1; i <= 4; ++i)
    steps.push_back(Move({inside.X + (onLeft.X - inside.X) * i / 4, inside.Y + (onLeft.Y - inside.Y) * i / 4}));
  steps.push_back([&] { EXPECT_TRUE(MatchesGoldenFile(*Shot(formRect), goldenDir, "drag_outline_docking")); });
  steps.push_back(KeyDown(VK_ESCAPE));
  Run(std::move(steps));
  EXPECT_EQ(Place(view), "TopDock row 2");

  view->SetSmoothDrag(true);
  // A real drop at the same point as the docking outline, so the two pictures can be compared by
  // eye.
  Drop(view, onLeft);
  ASSERT_EQ(Place(view), "LeftDock row 0");
  EXPECT_TRUE(MatchesGoldenFile(*Shot(formRect), goldenDir, "drag_docked_left"));
  // The form's right edge is at 740, so this is (800, 140), outside the form. Only the floating
  // window is compared this time.
  Drop(view, {formRect.Right + 60, formRect.Top + 40});
  ASSERT_EQ(Place(view), "floating");
  EXPECT_TRUE(MatchesGoldenFile(*Shot(WindowRect(view->FloatParent())), goldenDir, "drag_floating"));
}

// A toolbar dropped away from every dock: the drop paints it at once, before the new floating frame around it has
// painted; the frame's paint that follows leaves its buttons, and the screen shows what a full repaint shows.
TEST_F(DragPicture, AToolbarFloatedFromItsDockShowsWhatAFullRepaintShows) {
  TTBToolbar* standard = bars.StandardToolbar;
  const TRect formRect = WindowRect(form);
  Drop(standard, {formRect.Left + 200, formRect.Top + 200});
  ASSERT_EQ(Place(standard), "floating");
  const TRect r = WindowRect(standard->FloatParent());
  // Taken before anything else paints. A ProcessMessages here could repair a wrong picture and
  // hide the error.
  const std::shared_ptr<TSurface> dropped = Shot(r);
  // Invalidates the frame, the background and all children and paints them before it returns, so
  // the next shot needs no message processing in between.
  RedrawWindow(standard->FloatParent()->Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const std::shared_ptr<TSurface> repainted = Shot(r);
  EXPECT_TRUE(std::ranges::equal(dropped->Pixels(), repainted->Pixels()));
}

// ---- Sizing

class SizingLoop : public DragLoop {
protected:
  // The right border of a floating window, half way down.
  static TPoint RightEdge(TTBCustomDockableWindow* window) {
    // The right side is exclusive, so this is the last column but one of the border. Half way down
    // keeps the point clear of the corners.
    const TRect r = WindowRect(window->FloatParent());
    return {r.Right - 2, (r.Top + r.Bottom) / 2};
  }
  static TPoint LeftEdge(TTBCustomDockableWindow* window) {
    const TRect r = WindowRect(window->FloatParent());
    return {r.Left + 1, (r.Top + r.Bottom) / 2};
  }
};

TEST_F(SizingLoop, AToolbarSizedByItsRightEdgeSnapsToItsCandidatesAndTakesEachAcceptedWidth) {
  TTBToolbar* view = bars.StandardToolbar;
  view->SetFloatingPosition({300, 600});
  view->SetFloating(true);
  app->ProcessMessages();
  const TRect start = WindowRect(view->FloatParent());
  std::vector<std::pair<int, int>> seen;  // (outer width, floating width) after each step
  const TPoint edge = RightEdge(view);
  std::vector<Step> steps{Press(edge)};
  // The offsets count from the first press, not from the step before. Coming back to -120 after
  // -200 shows that the width depends on the cursor alone and not on the way it got there.
  for (int dx : {-40, -120, -200, -120}) {
    steps.push_back(Move({edge.X + dx, edge.Y}));
    // Read after each move, while the loop is running, as the window has to take each accepted
    // width at once and not wait for the release.
    steps.push_back([&] { seen.emplace_back(WindowRect(view->FloatParent()).Width(), view->FloatingWidth()); });
  }
  steps.push_back(Release({edge.X - 120, edge.Y}));
  Run(std::move(steps));
  ASSERT_EQ(seen.size(), 4u);
  std::vector<TPoint> candidates;
  view->BuildPotentialSizesList(candidates);
  TPoint topLeft, bottomRight;
  view->GetFloatingNCArea(topLeft, bottomRight);
  for (const auto& [width, floatingWidth] : seen) {
    SCOPED_TRACE(width);
    // The candidates are content sizes, so the frame's left and right parts are added before
    // comparing with the outer width. `width` is captured by a copy of its own because it is a
    // structured binding.
    const bool isCandidate = std::any_of(candidates.begin(), candidates.end(), [&, width = width](const TPoint& c) {
      return c.X + topLeft.X + bottomRight.X == width;
    });
    EXPECT_TRUE(isCandidate);
    EXPECT_LE(width, start.Width());
  }
  // Entry 2 is the move by -200 and entry 0 the one by -40. The widths between candidates are
  // skipped, so no exact number is expected.
  EXPECT_LT(seen[2].first, seen[0].first) << "narrower as the edge goes left";
  EXPECT_NE(seen[2].second, 0) << "a wrapped layout has a floating width";
  EXPECT_EQ(seen[3], seen[1]) << "the same request snaps to the same candidate";
  const TRect end = WindowRect(view->FloatParent());
  EXPECT_EQ(end.Left, start.Left) << "the opposite edge stays";
  EXPECT_EQ(view->FloatingWidth(), seen[3].second);
}

TEST_F(SizingLoop, BelowItsMinimumTheGrabbedEdgeComesBackAndTheOppositeEdgeStays) {
  struct Case {
    const char* what;
    bool leftEdge;
    // The bar starts 150 wide. A left edge moved 400 to the right or a right edge moved 400 to the
    // left asks for less than nothing and stops at 80; 600 more asks for 750 and stops at 300; 30
    // more is within the limits and gives 180.
    int dx;
    int clientWidth;
  };
  const Case cases[] = {
      {"the left edge far right", true, 400, 80},
      {"the right edge far left", false, -400, 80},
      {"the right edge far right, up to the maximum", false, 600, 300},
      {"the right edge a little", false, 30, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bar for each case, destroyed at the end of the pass, so that no case starts from the
    // width the one before it left.
    auto bar = std::make_unique<SizedBar>(form);
    bar->SetParent(form);
    bar->SetBounds(0, 0, 150, 60);
    bar->SetFloatingPosition({300, 600});
    bar->SetFloating(true);
    app->ProcessMessages();
    const TRect start = WindowRect(bar->FloatParent());
    // The frame's share of the outer width stays the same while the content changes, so it can be
    // taken from the start and added to the expected client width.
    const int frame = start.Width() - bar->Width();
    const TPoint edge = c.leftEdge ? LeftEdge(bar.get()) : RightEdge(bar.get());
    Run({Press(edge), Move({edge.X + c.dx / 2, edge.Y}), Move({edge.X + c.dx, edge.Y}),
         Release({edge.X + c.dx, edge.Y})});
    const TRect r = WindowRect(bar->FloatParent());
    EXPECT_EQ(bar->Width(), c.clientWidth);
    EXPECT_EQ(r.Width(), c.clientWidth + frame);
    // The grabbed edge stops at the limit while the cursor goes on. If the window's position were
    // changed without regard to that, a left edge dragged too far would push the whole window to
    // the right.
    EXPECT_EQ(c.leftEdge ? r.Right : r.Left, c.leftEdge ? start.Right : start.Left) << "the opposite edge stays";
    EXPECT_EQ(r.Height(), start.Height());
  }
}

// A window that is not a toolbar keeps the room its caption needs however far its edge goes.
TEST_F(SizingLoop, AWindowWithALongCaptionStopsWhereItsCaptionStillFits) {
  auto bar = std::make_unique<SizedBar>(form);
  bar->SetParent(form);
  bar->SetCaption("A caption wider than the least width");
  bar->SetBounds(0, 0, 150, 60);
  bar->SetFloatingPosition({300, 600});
  bar->SetFloating(true);
  app->ProcessMessages();
  const TPoint edge = RightEdge(bar.get());
  Run({Press(edge), Move({edge.X - 200, edge.Y}), Move({edge.X - 400, edge.Y}), Release({edge.X - 400, edge.Y})});
  // The caption needs more than the bar's minimum of 80, so the text decides where the edge stops.
  // The result may be this width or one pixel more.
  const int fits = CaptionTextWidth(bar->Caption());
  EXPECT_GE(bar->FloatParent()->GetCaptionRect(true).Width(), fits);
  EXPECT_LT(bar->FloatParent()->GetCaptionRect(true).Width(), fits + 2) << "and no wider";
}

TEST_F(SizingLoop, OnlyAWindowWithTheClipStyleConfinesTheCursorAndOnlyOnOneMonitor) {
  // Owned by the form, which frees it. All cases use the same bar, so its edge is read again in
  // each one after the case before has changed its width.
  auto* bar = new SizedBar(form);
  bar->SetParent(form);
  bar->SetBounds(0, 0, 150, 60);
  bar->SetFloatingPosition({300, 600});
  bar->SetFloating(true);
  TTBToolbar* view = bars.ViewToolbar;
  view->SetFloatingPosition({700, 600});
  view->SetFloating(true);
  app->ProcessMessages();
  const TRect screen = GetRectOfPrimaryMonitor(false);
  struct Case {
    const char* what;
    TTBCustomDockableWindow* window;
    bool twoMonitors;
    bool confined;
  };
  const Case cases[] = {
      {"a window with the clip style, one monitor", bar, false, true},
      {"a window with the clip style, two monitors", bar, true, false},
      {"a toolbar", view, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A second monitor is added directly to the right of the first, from X 1280 to 2560. Confining
    // the cursor to one screen would then keep the edge from being dragged to the other.
    if (c.twoMonitors) SetMonitors({{screen, GetRectOfPrimaryMonitor(true)}, {{1280, 0, 2560, 1024}, {1280, 0, 2560, 1024}}});
    // The cursor pushed far past the screen's right edge.
    std::vector<TPoint> cursors;
    const TPoint edge = RightEdge(c.window);
    const TPoint far{edge.X + 4000, edge.Y};
    // The cursor is read before the release, since the confinement lasts only as long as the loop.
    Run({Press(edge), Move(far), [&] { cursors.push_back(GetCursorPos()); }, Release(far)});
    ASSERT_EQ(cursors.size(), 1u);
    // The right side is exclusive, so a confined cursor stops at the last column, `Right - 1`;
    // otherwise it goes the whole 4000 pixels.
    EXPECT_EQ(cursors[0].X, c.confined ? screen.Right - 1 : far.X);
    TRect after;
    GetClipCursor(after);
    // A cursor that is not confined reports the whole virtual screen. It is compared before the
    // monitors are reset, so in the second case it covers both of them.
    EXPECT_EQ(after, VirtualScreenRect()) << "free again";
    SetMonitors({});
  }
}

// ---- Positions

TEST_F(DragLoop, PositionsSavedAfterDragsGiveTheSameLayoutInANewWindow) {
  const TRect left = WindowRect(bars.LeftDock);
  // One toolbar goes to another dock and one floats, so the file has to hold both kinds of
  // placement.
  Drop(bars.ViewToolbar, {left.Left + 1, left.Top + 60});
  Drop(bars.StandardToolbar, {900, 700});
  // The process number keeps test runs that go on at the same time from using the same file.
  const std::string file = ::testing::TempDir() + "drag_positions_" + std::to_string(::getpid()) + ".ini";
  TBIniSavePositions(*form, file, "");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("DockedTo=LeftDock"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("DockedTo=+"));

  // The same builder gives the second window bars with the same names, in their initial layout, so
  // agreement with the first window has to come from the loaded file.
  TForm* second = MakeForm();
  const TMainWindowBars copy = BuildMainWindowBars(*second, [](const std::string&) {});
  second->Show();
  app->ProcessMessages();
  TBIniLoadPositions(*second, file, "");
  app->ProcessMessages();
  EXPECT_EQ(Place(copy.ViewToolbar), Place(bars.ViewToolbar));
  EXPECT_EQ(Place(copy.StandardToolbar), "floating");
  EXPECT_EQ(copy.StandardToolbar->FloatingPosition(), bars.StandardToolbar->FloatingPosition());
  EXPECT_EQ(WindowRect(copy.ViewToolbar).Height(), WindowRect(bars.ViewToolbar).Height());
  // The checks above are expectations, not assertions, so a failed one still lets the test get
  // here and remove the file.
  std::remove(file.c_str());
}

} // namespace
} // namespace qv::testing
