// The docked window's frame: hit codes, cursor, grips, close button with its hover highlight, and the dock's
// background shown through the frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/winsys/paint.h"
#include "ui/toolbar/tests/dock_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// The path is fixed at compile time by the QV_TOOLBAR_GOLDEN_DIR macro, so this file builds only
// where the build defines it.
const std::filesystem::path kGoldenDir{QV_TOOLBAR_GOLDEN_DIR};

// Fixture for a bar that starts in the top dock, with a left dock beside it for the side layout.
// The tests give points in window coordinates, counted from the outer corner of the frame and not
// from the client area.
class DockedFrame : public DockTest {
protected:
  // The content is 80 x 22 and a single-grip frame in the top dock adds 10 x 4, so row 25 is the
  // last row of the window. The pixel tables below rely on that height.
  void SetUp() override {
    DockTest::SetUp();
    SetApplicationActive(true);
    leftDock = MakeDock(form, "LeftDock", TTBDockPosition::dpLeft);
    bar = MakeBar(topDock);
    bar->content = {80, 22};
    bar->Arrange();
    ProcessMessages();
  }
  TRect WindowRect() const {
    TRect r{};
    GetWindowRect(bar->Handle(), r);
    return r;
  }
  // Reads the window's rectangle anew on each call, so the result stays right after the bar has
  // moved to another dock.
  TPoint At(int x, int y) const { return {WindowRect().Left + x, WindowRect().Top + y}; }
  // Asks the window directly with WM_NCHITTEST, without moving the mouse, so it leaves the hover
  // state to the tests that move it.
  int HitTest(int x, int y) const {
    return static_cast<int>(SendMessage(bar->Handle(), WM_NCHITTEST, 0, PointToLParam(At(x, y))));
  }
  // The cursor the window chooses with the mouse at `screen`.
  HCURSOR CursorAt(TPoint screen) const {
    NoteCursorPos(screen);
    // Starts from the arrow so that a size-all cursor left by an earlier call cannot pass for this
    // call's answer.
    SetCursor(LoadCursor(IDC_ARROW));
    const int hit = static_cast<int>(SendMessage(bar->Handle(), WM_NCHITTEST, 0, PointToLParam(screen)));
    // WM_SETCURSOR carries the hit code in the low word of its lParam, so the hit test has to come
    // first.
    SendMessage(bar->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(bar->Handle()), MAKELPARAM(hit, WM_MOUSEMOVE));
    return GetCursor();
  }
  TColor Rendered(int x, int y) const { return PixelToColor(RenderWindow(bar->Handle())->Pixel(x, y)); }
  // Unlike Rendered, this needs screen coordinates, because it picks the pixel out of a picture of
  // the whole screen.
  TColor OnScreen(int x, int y) const {
    const TPoint p = At(x, y);
    return PixelToColor(TakeScreenshot()->Pixel(p.X, p.Y));
  }

  TTBDock* leftDock = nullptr;
  TestBar* bar = nullptr;
};

TEST_F(DockedFrame, HitCodesAndTheSizeAllCursorFollowTheHandleAndTheCloseButton) {
  // A negative X in `at` counts from the right edge. In the top dock the size-all cursor covers x
  // 0 to 7, which is 2 border pixels and 6 of handle, so the cases at 7 and 8 stand on either side
  // of its end. Past it the border still answers HitDragArea, but with another cursor.
  struct Case {
    const char* name;
    bool leftRight, closeButton, allowDrag;
    TPoint at;
    int hit;
    bool sizeAll;
  };
  // Top dock: the handle is on the left (6 pixels, 14 with the button), the button the square (3, 2)-(14, 13).
  // Left dock: the handle is on top, the button's square ends 2 pixels into the right border.
  const Case cases[] = {
      {"grip", false, false, true, {4, 10}, HitDragArea, true},
      {"border past the handle", false, false, true, {40, 0}, HitDragArea, false},
      {"last size-all pixel", false, false, true, {7, 1}, HitDragArea, true},
      {"past the size-all pixels", false, false, true, {8, 1}, HitDragArea, false},
      {"client", false, false, true, {40, 10}, HTCLIENT, false},
      {"close button", false, true, true, {8, 7}, HitCloseButton, false},
      {"below the close button", false, true, true, {8, 14}, HitDragArea, true},
      {"close button, no dragging", false, true, false, {1, 7}, HitDragArea, false},
      {"side grip", true, false, true, {10, 4}, HitDragArea, true},
      {"side close button", true, true, true, {-6, 8}, HitCloseButton, false},
      {"side, left of the close button", true, true, true, {4, 8}, HitDragArea, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTBDock* dock = c.leftRight ? leftDock : topDock;
    dock->SetAllowDrag(c.allowDrag);
    bar->SetCloseButtonWhenDocked(c.closeButton);
    bar->SetCurrentDock(dock);
    ProcessMessages();
    // In a window 84 pixels wide, -6 becomes 78, which lies on the close button of the side
    // layout.
    const int x = c.at.X < 0 ? WindowRect().Width() + c.at.X : c.at.X;
    EXPECT_EQ(HitTest(x, c.at.Y), c.hit);
    EXPECT_EQ(CursorAt(At(x, c.at.Y)) == LoadCursor(IDC_SIZEALL), c.sizeAll);
    // The no-dragging case is the last one to use the top dock, so without this line the dock
    // would still refuse dragging in the check after the loop.
    dock->SetAllowDrag(true);
  }
  // No grips, no size-all cursor.
  bar->SetCloseButtonWhenDocked(false);
  bar->SetCurrentDock(topDock);
  bar->SetDragHandleStyle(TTBDragHandleStyle::dhNone);
  // The border alone still counts as drag area when there is no handle; only the cursor changes.
  EXPECT_EQ(HitTest(1, 10), HitDragArea);
  EXPECT_NE(CursorAt(At(1, 10)), LoadCursor(IDC_SIZEALL));
}

TEST_F(DockedFrame, PaintsItsBorderGripsAndCloseButton) {
  using S = TTBDragHandleStyle;
  // Each case lists pixels by the colour they must have, and a negative X counts from the right
  // edge, so {-1, 25} is the lower right corner. A single grip fills columns 3 to 5. A double one
  // fills 4 to 6 and 7 to 9, which is why its highlights are at 4 and 7 and its shadows at 6 and
  // 9. With the close button the grip begins below it, at row 16. In the left dock the same bars
  // lie in rows.
  struct Case {
    const char* name;
    S style;
    bool closeButton, raised, leftRight;
    std::vector<TPoint> highlight, shadow, face;
  };
  // Grips are raised 3-pixel bars: highlight left and top (and the lower end pixel), shadow right and bottom.
  const Case cases[] = {
      {"single", S::dhSingle, false, true, false, {{0, 0}, {3, 3}, {3, 22}}, {{5, 10}, {-1, 25}}, {{1, 1}, {2, 10}}},
      {"double", S::dhDouble, false, true, false, {{4, 2}, {7, 2}, {4, 23}}, {{6, 10}, {9, 10}}, {{3, 10}, {10, 10}}},
      {"flat", S::dhSingle, false, false, false, {{3, 3}}, {{5, 10}}, {{0, 0}, {1, 1}, {-1, 25}}},
      {"single with close button", S::dhSingle, true, true, false, {{7, 16}}, {{9, 20}}, {{7, 14}}},
      {"side double", S::dhDouble, false, true, true, {{2, 4}, {2, 7}}, {{10, 6}, {10, 9}}, {{10, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar->SetDragHandleStyle(c.style);
    bar->SetCloseButtonWhenDocked(c.closeButton);
    bar->SetBorderStyle(c.raised ? TFormBorderStyle::bsSingle : TFormBorderStyle::bsNone);
    bar->SetCurrentDock(c.leftRight ? leftDock : topDock);
    ProcessMessages();
    const auto picture = RenderWindow(bar->Handle());
    const auto at = [&](TPoint p) {
      // Only X wraps around; Y is used as given, so the tables must keep it at zero or above.
      return PixelToColor(picture->Pixel(p.X < 0 ? picture->Width() + p.X : p.X, p.Y));
    };
    for (const TPoint p : c.highlight) EXPECT_EQ(at(p), ColorToRGB(clBtnHighlight)) << p.X << "," << p.Y;
    for (const TPoint p : c.shadow) EXPECT_EQ(at(p), ColorToRGB(clBtnShadow)) << p.X << "," << p.Y;
    for (const TPoint p : c.face) EXPECT_EQ(at(p), ColorToRGB(clBtnFace)) << p.X << "," << p.Y;
  }
}

TEST_F(DockedFrame, FramesMatchTheirGoldensWithTheFixedEngine) {
  // The engine is declared before the scope that refers to it, so it is destroyed after that scope
  // has ended.
  TFixedTextEngine fixed;
  ScopedTextEngine engine(fixed);
  bar->SetDragHandleStyle(TTBDragHandleStyle::dhDouble);
  EXPECT_TRUE(MatchesGoldenFile(*RenderWindow(bar->Handle()), kGoldenDir, "docked_double"));
  bar->SetCloseButtonWhenDocked(true);
  bar->SetDragHandleStyle(TTBDragHandleStyle::dhSingle);
  bar->SetCurrentDock(leftDock);
  ProcessMessages();
  EXPECT_TRUE(MatchesGoldenFile(*RenderWindow(bar->Handle()), kGoldenDir, "docked_side_close_button"));
}

TEST_F(DockedFrame, TheCloseButtonHighlightsOnHoverUntilTheMouseLeavesTheFrame) {
  bar->SetCloseButtonWhenDocked(true);
  ProcessMessages();
  // The bar is in the top dock, where this square is (3, 2)-(14, 13), so the middle read below is
  // the pixel (8, 7).
  const TRect button = bar->GetDockedCloseButtonRect(false);
  const TPoint corner{button.Left, button.Top};
  // The glyph's middle is drawn in the button-text colour, the button's corner only with the highlight.
  EXPECT_EQ(Rendered(button.Left + 5, button.Top + 5), ColorToRGB(clBtnText));
  EXPECT_EQ(OnScreen(corner.X, corner.Y), ColorToRGB(clBtnFace));
  struct Step {
    const char* name;
    TPoint to;  // in window coordinates; far away when outside
    bool hover;
  };
  // The steps form a chain, each starting where the last one left the mouse. The button is left in
  // three ways: to another part of the frame, to the client area and out of the window. Each must
  // clear the highlight, and the step back onto the button proves that it can return.
  const Step steps[] = {
      {"onto the button", {button.Left + 4, button.Top + 4}, true},
      {"onto the grip", {4, 20}, false},
      {"back onto the button", {button.Left + 5, button.Top + 4}, true},
      {"into the client area", {40, 10}, false},
      {"onto the button again", {button.Left + 4, button.Top + 5}, true},
      {"out of the window", {300, 200}, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    InputMouseMove(At(s.to.X, s.to.Y));
    ProcessMessages();
    EXPECT_EQ(bar->CloseButtonHover(), s.hover);
    // The flag and the screen are checked together, so a hover change that is not repainted fails
    // here.
    EXPECT_EQ(OnScreen(corner.X, corner.Y), ColorToRGB(s.hover ? clBtnHighlight : clBtnFace));
  }
}

TEST_F(DockedFrame, PressesOnTheFrameMoveCloseAndFloatTheWindow) {
  bar->SetCloseButtonWhenDocked(true);
  ProcessMessages();
  int closes = 0;
  bar->OnClose = [&](TComponent*) { ++closes; };
  // Row 20 is below the close button, which ends at row 13. The point is kept in screen
  // coordinates and used again for the double click at the end.
  const TPoint grip = At(8, 20);
  InputClick(MouseButton::Left, grip);
  ProcessMessages();
  // The move is reported in client coordinates. With the button the client area starts at (16, 2),
  // so the grip at (8, 20) gives (-8, 18), a negative X because the handle lies outside the client
  // area.
  EXPECT_THAT(bar->moves, ElementsAre(bar->ScreenToClient(grip)));

  // Not movable when the dock does not allow dragging.
  topDock->SetAllowDrag(false);
  Advance(1000);
  // The hit code is passed in the message itself, so the press counts as one on the drag area and
  // only the dock's setting can stop the move.
  SendMessage(bar->Handle(), WM_NCLBUTTONDOWN, HitDragArea, PointToLParam(At(1, 20)));
  EXPECT_EQ(bar->moves.size(), 1u);
  topDock->SetAllowDrag(true);
  ProcessMessages();

  const TRect button = bar->GetDockedCloseButtonRect(false);
  Advance(1000);
  InputMouseDown(MouseButton::Left, At(button.Left + 4, button.Top + 4));
  // The mouse is released at row 100, far below the 26-pixel window, so the press must end without
  // closing and without leaving the button down.
  InputMouseMove(At(60, 100));
  InputMouseUp(MouseButton::Left, At(60, 100));
  ProcessMessages();
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(bar->CloseButtonDown());
  // Time passes between presses so that this click is not joined to the one before it on the same
  // spot as a double click.
  Advance(1000);
  InputClick(MouseButton::Left, At(button.Left + 4, button.Top + 4));
  ProcessMessages();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(bar->Visible());

  // A double click on the drag area floats the window.
  bar->SetVisible(true);
  ProcessMessages();
  SendMessage(bar->Handle(), WM_NCLBUTTONDBLCLK, HitDragArea, PointToLParam(grip));
  EXPECT_TRUE(bar->Floating());
  EXPECT_TRUE(errors.empty());
}

TEST_F(DockedFrame, TheDocksBackgroundShowsThroughTheFrameAndTheClient) {
  TTBBackground background(nullptr);
  // The tile has one colour throughout, so the expected pixels do not depend on where the tiling
  // starts.
  TBitmap tile(4, 4);
  tile.Canvas().Brush().SetColor(RGB(10, 200, 30));
  tile.Canvas().FillRect({0, 0, 4, 4});
  background.SetBitmap(tile);
  topDock->SetBackground(&background);
  ProcessMessages();
  const TColor pattern = RGB(10, 200, 30);
  // `ring` is the inner border pixel, inside the raised outer ring, which keeps its highlight in
  // both cases.
  struct Case {
    bool onToolbars;
    TColor ring, handle, client;
  };
  const Case cases[] = {
      {true, pattern, pattern, pattern},
      {false, ColorToRGB(clBtnFace), ColorToRGB(clBtnFace), ColorToRGB(clBtnFace)},
  };
  for (const Case& c : cases) {
    topDock->SetBackgroundOnToolbars(c.onToolbars);
    ProcessMessages();
    const auto picture = RenderWindow(bar->Handle());
    const auto at = [&](int x, int y) { return PixelToColor(picture->Pixel(x, y)); };
    EXPECT_EQ(at(1, 10), c.ring);
    EXPECT_EQ(at(2, 10), c.handle);  // left of the grip
    EXPECT_EQ(at(40, 10), c.client);
    EXPECT_EQ(at(0, 10), ColorToRGB(clBtnHighlight));  // the raised outer ring stays
  }
  // The dock belongs to the fixture and outlives this local background, so it has to let go of it
  // before the test returns.
  topDock->SetBackground(nullptr);
}

} // namespace
} // namespace qv::testing
