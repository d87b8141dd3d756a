/*
 * Checks the toolbar's shared helpers for inverted drag frames, rotated text, monitor areas,
 * message removal and menu metrics. The drawing tests paint on an in-memory grey surface and
 * compare pixels, or whole snapshots, before and after. Text tests install a fixed-size text
 * engine first, so that expected widths and positions are plain arithmetic. The monitor, message
 * and menu setting tests derive from a window system fixture, set up monitors, queued messages or
 * settings, and then ask the helper what it sees.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/text_engine.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/testing/winsys_fixture.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"

namespace qv::testing {
namespace {

using Pixels = std::vector<std::uint32_t>;

// A memory DC over a grey surface.
struct Surface {
  // The default 40 x 30 leaves a margin around both test frames, whose largest right and bottom
  // edges are 35 and 26, so no part of a frame is cut off unnoticed.
  explicit Surface(int width = 40, int height = 30)
      : bitmap(std::make_shared<TSurface>(width, height, false, 0xFF808080u)), dc(TDeviceContext::CreateCompatible()) {
    dc->SelectObject(bitmap);
  }
  // Copies the pixels, so a snapshot taken earlier keeps its values while drawing goes on.
  Pixels Snapshot() const { return Pixels(bitmap->Pixels().begin(), bitmap->Pixels().end()); }
  std::shared_ptr<TSurface> bitmap;
  std::unique_ptr<TDeviceContext> dc;
};

// Inverting with solid white flips every colour bit: the grey 808080 turns into 7F7F7F, and a
// second pass turns it back. That is why the tests can erase a frame by drawing it again.
const LogBrush kInvert = CreateSolidBrush(clWhite);

TEST(InvertFrames, DrawingAFrameTwiceRemovesItAndMovingItChangesOnlyTheDifference) {
  const TRect a{5, 5, 25, 20}, b{9, 8, 35, 26};
  const TSize thick{3, 2};
  Surface s;
  const Pixels blank = s.Snapshot();
  DrawInvertRect(s.dc.get(), a, std::nullopt, thick, thick, kInvert, std::nullopt);
  const Pixels withA = s.Snapshot();
  EXPECT_NE(withA, blank);
  // The frame only: the middle is untouched.
  EXPECT_EQ(s.bitmap->Pixel(15, 12), 0xFF808080u);
  EXPECT_NE(s.bitmap->Pixel(5, 12), 0xFF808080u);
  DrawInvertRect(s.dc.get(), a, std::nullopt, thick, thick, kInvert, std::nullopt);
  EXPECT_EQ(s.Snapshot(), blank);

  // Moving from a to b leaves exactly the picture of b alone.
  Surface onlyB;
  DrawInvertRect(onlyB.dc.get(), b, std::nullopt, thick, thick, kInvert, std::nullopt);
  DrawInvertRect(s.dc.get(), a, std::nullopt, thick, thick, kInvert, std::nullopt);
  // The two frames cross. The right band of a covers columns 22 to 24 and the top band of b covers
  // rows 8 and 9, so those six shared pixels are already inverted and must stay so. Inverting them
  // for both the erase and the draw would still leave a correct picture only if each happened
  // exactly once on top of the first frame.
  DrawInvertRect(s.dc.get(), b, a, thick, thick, kInvert, std::nullopt);
  EXPECT_EQ(s.Snapshot(), onlyB.Snapshot());
  // Erasing the last frame with no new one restores the surface.
  DrawInvertRect(s.dc.get(), std::nullopt, b, thick, thick, kInvert, std::nullopt);
  EXPECT_EQ(s.Snapshot(), blank);

  // The halftone brush inverts every other pixel of the frame, so twice is nothing too.
  DrawHalftoneInvertRect(s.dc.get(), a, std::nullopt, thick, thick);
  // Neighbours in the top band of the same frame must differ, which tells the halftone pattern
  // from a solid inversion.
  EXPECT_NE(s.bitmap->Pixel(5, 5), s.bitmap->Pixel(6, 5));
  DrawHalftoneInvertRect(s.dc.get(), std::nullopt, a, thick, thick);
  EXPECT_EQ(s.Snapshot(), blank);
}

TEST(InvertFrames, TwoBrushesEraseTheOldFrameWithTheLastBrush) {
  const TRect a{5, 5, 25, 20}, b{9, 8, 35, 26};
  const TSize thick{2, 2};
  Surface s, onlyB;
  const Pixels blank = s.Snapshot();
  DrawInvertRect(s.dc.get(), a, std::nullopt, thick, thick, CreateHalftoneBrush(), std::nullopt);
  // The last argument is the brush the old frame was drawn with. Erasing a with the solid brush
  // instead would invert the pixels the halftone had left alone and leave a dotted trace, so the
  // result would not match b drawn alone.
  DrawInvertRect(s.dc.get(), b, a, thick, thick, kInvert, CreateHalftoneBrush());
  DrawInvertRect(onlyB.dc.get(), b, std::nullopt, thick, thick, kInvert, std::nullopt);
  EXPECT_EQ(s.Snapshot(), onlyB.Snapshot());
  DrawInvertRect(s.dc.get(), std::nullopt, b, thick, thick, kInvert, std::nullopt);
  EXPECT_EQ(s.Snapshot(), blank);
}

TEST(RotatedText, RunsDownwardsWithTheAcceleratorUnderlinedByAVerticalLine) {
  // Characters are 8 wide with ascent 10 and descent 3, so the font is 13 high and the three shown
  // characters of "a&bc" are 24 long.
  TFixedTextEngine engine(8, 10, 3);
  ScopedTextEngine scoped(engine);
  for (unsigned format : {0u, unsigned{DT_HIDEPREFIX}}) {
    SCOPED_TRACE(format);
    Surface s(40, 60);
    s.dc->SetBkMode(TRANSPARENT);
    s.dc->SetTextColor(clBlack);
    const TRect rect{0, 0, 40, 60};
    DrawRotatedText(s.dc.get(), "a&bc", rect, format);
    // Ink lies in a column as wide as the font is high, as long as the three shown characters are wide.
    TRect ink{1000, 1000, -1, -1};
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 40; ++x)
        if (s.bitmap->Pixel(x, y) != 0xFF808080u) {
          ink.Left = std::min(ink.Left, x);
          ink.Top = std::min(ink.Top, y);
          ink.Right = std::max(ink.Right, x + 1);
          ink.Bottom = std::max(ink.Bottom, y + 1);
        }
    // With no ink at all the bounds keep their starting values, 1000 on the left and -1 on the
    // right, and the test stops here instead of passing the size limits below.
    ASSERT_LE(ink.Left, ink.Right);
    EXPECT_GT(ink.Height(), ink.Width());
    EXPECT_LE(ink.Width(), 13);
    EXPECT_LE(ink.Height(), 24);
    // The text is centred both ways: the column starts at x = 27 / 2 = 13 and the run at y = 36 /
    // 2 = 18.
    const int x = (40 - 13) / 2;
    const int y = (60 - 24) / 2;
    EXPECT_GE(ink.Top, y);
    // The underline of "b": column x + descent - 2, rows y + 8 .. y + 16.
    const int lineX = x + 3 - 2;
    int underline = 0;
    for (int row = y + 8; row < y + 16; ++row) underline += s.bitmap->Pixel(lineX, row) == 0xFF000000u;
    EXPECT_EQ(underline, format == 0 ? 8 : 0);
  }
}

TEST(RotatedText, TheRotatedFontTurnsTheFaceAndPrefersTrueTypeFaces) {
  Surface s;
  LogFont font;
  font.FaceName = "microsoft sans serif";
  s.dc->SelectObject(font);
  const LogFont rotated = CreateRotatedFont(s.dc.get());
  // Angles are in tenths of a degree, so 2700 is 270 degrees and the text reads downwards.
  EXPECT_EQ(rotated.Escapement, 2700);
  EXPECT_EQ(rotated.Orientation, 2700);
  EXPECT_EQ(rotated.OutPrecision, OUT_TT_ONLY_PRECIS);
  EXPECT_EQ(rotated.FaceName, "Arial");
  font.FaceName = "Tahoma";
  s.dc->SelectObject(font);
  EXPECT_EQ(CreateRotatedFont(s.dc.get()).FaceName, "Tahoma"); // no "@Tahoma" face exists
}

class Monitors : public WinsysTest {};

TEST_F(Monitors, TheNearestMonitorsAreaOrThePrimaryOneWithOneMonitor) {
  const TRect left = Bounds(0, 0, 1024, 768), leftWork = Bounds(0, 0, 1024, 738);
  // The work areas differ from the whole areas on different sides: the left monitor loses 30 rows
  // at the bottom, the right one 40 columns at its left edge (1064 to 1824). Mixing up the
  // monitors or the two kinds of area therefore gives a wrong rectangle.
  const TRect right = Bounds(1024, 0, 800, 600), rightWork = Bounds(1064, 0, 760, 600);
  struct Case {
    const char* what;
    bool two;
    TPoint point;
    TRect whole, work;
  };
  const Case cases[] = {
      {"one monitor, inside", false, {100, 100}, left, leftWork},
      {"one monitor, beyond it", false, {5000, 100}, left, leftWork},
      {"two, on the left", true, {100, 100}, left, leftWork},
      {"two, on the right", true, {1500, 100}, right, rightWork},
      {"two, beyond the right one", true, {5000, 300}, right, rightWork},
      {"two, below the left one", true, {100, 2000}, left, leftWork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.two)
      SetMonitors({{left, leftWork}, {right, rightWork}});
    else
      SetMonitors({{left, leftWork}});
    EXPECT_EQ(UsingMultipleMonitors(), c.two);
    EXPECT_EQ(GetRectOfMonitorContainingPoint(c.point, false), c.whole);
    EXPECT_EQ(GetRectOfMonitorContainingPoint(c.point, true), c.work);
    // A 10 x 10 box around the point, 95 to 105 both ways for {100, 100}, lies wholly on or off a
    // monitor in these cases, so point, rectangle and window lookups must agree.
    const TRect around = Bounds(c.point.X - 5, c.point.Y - 5, 10, 10);
    EXPECT_EQ(GetRectOfMonitorContainingRect(around, false), c.whole);
    EXPECT_EQ(GetRectOfMonitorContainingRect(around, true), c.work);
    HWND window = MakeWindow();
    SetWindowPos(window, nullptr, around.Left, around.Top, 10, 10, SWP_NOZORDER);
    EXPECT_EQ(GetRectOfMonitorContainingWindow(window, true), c.work);
    EXPECT_EQ(GetRectOfPrimaryMonitor(true), leftWork);
    EXPECT_EQ(GetRectOfPrimaryMonitor(false), left);
  }
}

class MessageHousekeeping : public WinsysTest {};

TEST_F(MessageHousekeeping, RemovingMessagesPutsAQuitBackWithItsExitCode) {
  HWND window = MakeWindow();
  PostMessage(window, WM_USER + 1);
  PostMessage(window, WM_USER + 2);
  PostMessage(window, WM_USER + 20);
  RemoveMessages(WM_USER, WM_USER + 10);
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 20);
  EXPECT_FALSE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE));

  PostMessage(window, WM_USER + 1);
  PostQuitMessage(7);
  // Win32 returns WM_QUIT whatever message range is asked for, so removing a range can take the
  // quit too. It has to be posted again with its code 7, or the message loop would not end.
  RemoveMessages(WM_USER, WM_USER + 10);
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(MessageHousekeeping, PaintMessagesAreDispatchedAndAQuitIsPutBack) {
  int paints = 0;
  HWND window = MakeWindow("TTest", "", [&](HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_PAINT) ++paints;
    return DefWindowProc(wnd, message, wParam, lParam);
  });
  SetWindowPos(window, nullptr, 10, 10, 50, 50, SWP_NOZORDER | SWP_SHOWWINDOW);
  PostMessage(window, WM_USER);
  InvalidateRect(window, nullptr, true);
  ProcessPaintMessages();
  EXPECT_GE(paints, 1);
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER) << "other messages stay";

  paints = 0;
  InvalidateRect(window, nullptr, true);
  PostQuitMessage(3);
  // A pending quit ends the pass before the invalid window is painted, hence zero paints. The
  // counter was reset above so that the earlier paints do not count.
  ProcessPaintMessages();
  EXPECT_EQ(paints, 0);
  ASSERT_TRUE(PeekMessage(msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

class MenuLook : public WinsysTest {};

TEST_F(MenuLook, FlatMenusAndKeyboardCuesFollowTheSystemSettings) {
  for (bool flat : {false, true}) {
    for (bool cues : {false, true}) {
      SystemSettings settings;
      settings.flatMenu = flat;
      settings.keyboardCues = cues;
      SetSystemSettings(settings);
      EXPECT_EQ(AreFlatMenusEnabled(), flat);
      EXPECT_EQ(AreKeyboardCuesEnabled(), cues);
    }
  }
  EXPECT_TRUE(IsWindowsXP());
}

TEST_F(MenuLook, TextWidthLeavesOutAcceleratorsWhenAsked) {
  TFixedTextEngine engine(8, 10, 3);
  ScopedTextEngine scoped(engine);
  Surface s;
  // The raw string has 13 characters, giving 104. Without the accelerator mark, and with "&&"
  // shown as one "&", "Save & Exit" has 11, giving 88.
  EXPECT_EQ(GetTextWidth(s.dc.get(), "&Save && Exit", false), 13 * 8);
  EXPECT_EQ(GetTextWidth(s.dc.get(), "&Save && Exit", true), 11 * 8);
  EXPECT_EQ(GetTextHeight(s.dc.get()), 13);
}

} // namespace
} // namespace qv::testing
