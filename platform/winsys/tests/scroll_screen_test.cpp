/*
 * Drives scroll bars, monitor lookups and system settings through Win32-style calls, then checks
 * what the windows receive and what the queries answer. The scroll-bar tests share one 200 by 200
 * pop-up whose window procedure logs each WM_VSCROLL and can throw on a chosen code. After
 * simulated input they run ProcessMessages before comparing the log, so that the window has
 * handled the input. The monitor tests begin with the fixture's default screen and swap in other
 * monitors or settings where a case needs them.
 */
#include <gmock/gmock.h>

#include "platform/winsys/scroll_bar.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// One WM_VSCROLL as the handler saw it: code and pos are the low and high words of wParam,
// trackPos is what GetScrollInfo answered at that moment. The defaulted comparison lets
// ElementsAre match whole messages in order.
struct ScrollMessage {
  int code;
  int pos;
  int trackPos;
  bool operator==(const ScrollMessage&) const = default;
};

// The window procedure never moves the bar itself, so the position stays 0 after a click or drag
// unless a test calls SetScrollInfo.
class ScrollBars : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    WindowParams params;
    params.className = "TList";
    params.style = WS_POPUP | WS_VISIBLE | WS_VSCROLL;
    params.bounds = Bounds(100, 100, 200, 200);
    params.proc = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_VSCROLL) {
        // Asked for while the message is handled, because the track position falls back to the
        // real one once tracking ends: a drag to 36 reads 36 here, and the end-scroll after it
        // reads 0.
        SCROLLINFO info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(w, SB_VERT, info);
        received.push_back({LOWORD(wp), HIWORD(wp), info.nTrackPos});
        // The message is logged before the throw, so a failing one still counts. LOWORD gives 0 to
        // 65535, so the default of -1 matches no code.
        if (LOWORD(wp) == throwOn) throw Exception("scroll handler failed");
      }
      return DefWindowProc(w, m, wp, lp);
    };
    window = MakeWindow(params);
    SCROLLINFO info;
    // The highest reachable position is 99 - 10 + 1 = 90, which the drag test relies on.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = 99;
    info.nPage = 10;
    info.nPos = 0;
    SetScrollInfo(window, SB_VERT, info, true);
    ProcessMessages();
  }

  // Converts a point relative to the window's corner, as the layout rectangles are, into the
  // screen coordinates the input calls take. With the window at (100, 100), (192, 20) becomes
  // (292, 120).
  TPoint OnScreen(int x, int y) {
    TRect r;
    GetWindowRect(window, r);
    return {r.Left + x, r.Top + y};
  }

  HWND window = nullptr;
  std::vector<ScrollMessage> received;
  int throwOn = -1;
};

TEST_F(ScrollBars, KeepThePositionInsideRangeAndPage) {
  struct Case {
    int min, max;
    UINT page;
    int pos;
    int expectedPos;
    UINT expectedPage;
  };
  // The position may go up to max - page + 1, so 95 becomes 90. A page larger than the range
  // shrinks to its 100 units, which leaves 0 as the only position. A page of 0 takes nothing off
  // the end, so 25 stops at 20.
  const Case cases[] = {{0, 99, 10, 95, 90, 10}, {0, 99, 10, -5, 0, 10}, {0, 99, 500, 40, 0, 100},
                        {10, 20, 0, 25, 20, 0}};
  for (const Case& c : cases) {
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = c.min;
    info.nMax = c.max;
    info.nPage = c.page;
    info.nPos = c.pos;
    EXPECT_EQ(SetScrollInfo(window, SB_VERT, info, false), c.expectedPos);
    SCROLLINFO back;
    back.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, back);
    EXPECT_EQ(back.nPos, c.expectedPos);
    EXPECT_EQ(back.nPage, c.expectedPage);
  }
}

TEST_F(ScrollBars, AnUnneededRangeHidesTheBarUnlessDisablingWasAskedFor) {
  TRect client;
  GetClientRect(window, client);
  EXPECT_EQ(client.Width(), 200 - GetSystemMetrics(SM_CXVSCROLL));
  SCROLLINFO info;
  // Six positions fit in a page of 10, so there is nothing to scroll. With SIF_DISABLENOSCROLL the
  // bar keeps its place and its style bit; the same values without the flag remove both and give
  // the width back to the client area.
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
  info.nMax = 5;
  info.nPage = 10;
  SetScrollInfo(window, SB_VERT, info, true);
  EXPECT_TRUE(GetWindowLongPtr(window, GWL_STYLE) & WS_VSCROLL);
  info.fMask = SIF_RANGE | SIF_PAGE;
  SetScrollInfo(window, SB_VERT, info, true);
  EXPECT_FALSE(GetWindowLongPtr(window, GWL_STYLE) & WS_VSCROLL);
  GetClientRect(window, client);
  EXPECT_EQ(client.Width(), 200);
  info.nMax = 99;
  SetScrollInfo(window, SB_VERT, info, true);
  EXPECT_TRUE(GetWindowLongPtr(window, GWL_STYLE) & WS_VSCROLL);
}

TEST_F(ScrollBars, ClickingBelowTheThumbSendsPageDownThenEndScroll) {
  const ScrollBarLayout layout = GetScrollBarLayout(window, SB_VERT);
  ASSERT_FALSE(layout.pageAfter.IsEmpty());
  InputClick(MouseButton::Left, OnScreen(layout.pageAfter.Left + 2, layout.pageAfter.Top + 20));
  ProcessMessages();
  EXPECT_THAT(received, ElementsAre(ScrollMessage{SB_PAGEDOWN, 0, 0}, ScrollMessage{SB_ENDSCROLL, 0, 0}));
  received.clear();
  InputClick(MouseButton::Left, OnScreen(layout.arrowAfter.Left + 2, layout.arrowAfter.Top + 2));
  ProcessMessages();
  EXPECT_THAT(received, ElementsAre(ScrollMessage{SB_LINEDOWN, 0, 0}, ScrollMessage{SB_ENDSCROLL, 0, 0}));
}

TEST_F(ScrollBars, DraggingTheThumbSendsTrackPositionsThenThumbPositionAndEndScroll) {
  const ScrollBarLayout layout = GetScrollBarLayout(window, SB_VERT);
  // Two 16-pixel arrows leave 168 of the 200 pixels, and 16.8 is cut to a 16-pixel thumb. The test
  // stops here if this differs, since the pixel positions below depend on it.
  ASSERT_EQ(layout.thumb, (TRect{184, 16, 200, 32}));  // 168 track pixels, a tenth of them for the page
  const int x = layout.thumb.Left + 8;
  // Moving 30 pixels gives 30 * 90 / 152 = 17.8, rounded to 18, and 60 pixels give 35.5, rounded
  // to 36. The second move to y = 50 changes nothing and must not send another track message.
  InputMouseDown(MouseButton::Left, OnScreen(x, 20));
  InputMouseMove(OnScreen(x, 50));
  InputMouseMove(OnScreen(x, 50));
  InputMouseMove(OnScreen(x, 80));
  InputMouseUp(MouseButton::Left, OnScreen(x, 80));
  ProcessMessages();
  // 152 free pixels carry positions 0 .. 90.
  EXPECT_THAT(received, ElementsAre(ScrollMessage{SB_THUMBTRACK, 18, 18}, ScrollMessage{SB_THUMBTRACK, 36, 36},
                                    ScrollMessage{SB_THUMBPOSITION, 36, 36}, ScrollMessage{SB_ENDSCROLL, 0, 0}));
  EXPECT_EQ(GetCapture(), nullptr);
}

// Each case throws from the first message of a different kind of tracking. The layout can be read
// once for all of them because no case changes the range, page or position.
TEST_F(ScrollBars, AThrowingHandlerEndsTrackingWithTheCaptureReleasedAndTheRepeatStopped) {
  const ScrollBarLayout layout = GetScrollBarLayout(window, SB_VERT);
  struct Case {
    const char* name;
    int throwOn;
    TPoint press;
  };
  const Case cases[] = {
      {"arrow, first line", SB_LINEDOWN, {layout.arrowAfter.Left + 2, layout.arrowAfter.Top + 2}},
      {"page, first page", SB_PAGEDOWN, {layout.pageAfter.Left + 2, layout.pageAfter.Bottom - 2}},
      {"thumb, first track", SB_THUMBTRACK, {layout.thumb.Left + 8, layout.thumb.Top + 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    errors.clear();
    throwOn = c.throwOn;
    InputMouseDown(MouseButton::Left, OnScreen(c.press.X, c.press.Y));
    // A move after the press gives the thumb case its first track message. In every case exactly
    // one error is expected, so tracking may not go on after the throw.
    InputMouseMove(OnScreen(c.press.X, c.press.Y + 30));
    ProcessMessages();
    EXPECT_EQ(errors, std::vector<String>{"scroll handler failed"});
    EXPECT_EQ(GetCapture(), nullptr);
    // The button is still down, yet nothing repeats any more and the thumb shows the position again.
    const std::size_t seen = received.size();
    // A repeat timer left running would add messages during this second.
    Advance(1000);
    EXPECT_EQ(received.size(), seen);
    SCROLLINFO info;
    info.fMask = SIF_TRACKPOS | SIF_POS;
    GetScrollInfo(window, SB_VERT, info);
    EXPECT_EQ(info.nTrackPos, info.nPos);
    // The release belongs to a press whose tracking has already ended; it is delivered first so
    // that the next click starts from a button that is up.
    InputMouseUp(MouseButton::Left, OnScreen(c.press.X, c.press.Y + 30));
    ProcessMessages();
    // The window takes new tracking as before.
    throwOn = -1;
    received.clear();
    InputClick(MouseButton::Left, OnScreen(layout.arrowBefore.Left + 2, layout.arrowBefore.Top + 2));
    ProcessMessages();
    EXPECT_THAT(received, ElementsAre(ScrollMessage{SB_LINEUP, 0, 0}, ScrollMessage{SB_ENDSCROLL, 0, 0}));
  }
}

using Monitors = WinsysTest;

TEST_F(Monitors, TheDefaultScreenIsOneMonitorWithATaskBarAtTheBottom) {
  TRect work;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, Bounds(0, 0, 1280, 994));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
}

TEST_F(Monitors, WindowsAreReportedOnTheRightOrNearestMonitor) {
  SetMonitors({{Bounds(0, 0, 1024, 768), Bounds(0, 0, 1024, 738)},
               {Bounds(1024, 0, 1280, 1024), Bounds(1024, 0, 1280, 1024)}});
  struct Case {
    const char* name;
    TRect window;
    TRect expectedWork;
  };
  // A window belongs to the monitor it overlaps most: the one at x = 900 has 124 columns on the
  // first and 276 on the second. Overlap counts the whole monitor, not its work area. Without
  // overlap the nearest wins: the window at y = 900 is 132 pixels below the first monitor but 624
  // left of the second.
  const Case cases[] = {
      {"inside the first", Bounds(100, 100, 200, 200), Bounds(0, 0, 1024, 738)},
      {"mostly on the second", Bounds(900, 100, 400, 200), Bounds(1024, 0, 1280, 1024)},
      {"below the first one's work area, above its bottom", Bounds(100, 740, 200, 20), Bounds(0, 0, 1024, 738)},
      {"far beyond the right edge", Bounds(5000, 300, 100, 100), Bounds(1024, 0, 1280, 1024)},
      {"below the first monitor", Bounds(300, 900, 100, 100), Bounds(0, 0, 1024, 738)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowParams params;
    params.className = "TForm";
    params.bounds = c.window;
    HWND window = CreateWindow(params);
    MONITORINFO info;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), info));
    EXPECT_EQ(info.rcWork, c.expectedWork);
    DestroyWindow(window);
  }
  EXPECT_EQ(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  MONITORINFO primary;
  GetMonitorInfo(MonitorFromPoint({5000, 5000}, MONITOR_DEFAULTTOPRIMARY), primary);
  EXPECT_EQ(primary.dwFlags, MONITORINFOF_PRIMARY);
  std::vector<TRect> seen;
  // The clip spans x = 1000 to 1100 across the border at 1024, so the callback gets the clipped
  // parts, 24 and 76 pixels wide, instead of whole monitors. Returning true continues the
  // enumeration.
  const TRect clip = Bounds(1000, 0, 100, 100);
  EnumDisplayMonitors(&clip, [&seen](HMONITOR, const TRect& r) {
    seen.push_back(r);
    return true;
  });
  EXPECT_THAT(seen, ElementsAre(Bounds(1000, 0, 24, 100), Bounds(1024, 0, 76, 100)));
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2304);
}

TEST_F(Monitors, SettingsChangesReachTheWindowsAndTheColours) {
  std::vector<UINT> seen;
  WindowParams params;
  params.className = "TForm";
  params.proc = [&seen](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETTINGCHANGE || m == WM_SYSCOLORCHANGE) seen.push_back(m);
    return DefWindowProc(w, m, wp, lp);
  };
  MakeWindow(params);
  // Starting from the current settings keeps the values not touched here, such as the menu delay
  // of 400 checked below.
  SystemSettings settings = GetSystemSettings();
  settings.colors[COLOR_BTNFACE] = clRed;
  settings.metrics[SM_CXVSCROLL] = 20;
  SetSystemSettings(settings);
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), clRed);
  EXPECT_EQ(ColorToRGB(clBtnFace), clRed);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 20);
  // No ProcessMessages comes before this, so both messages must reach the window during
  // SetSystemSettings itself.
  EXPECT_THAT(seen, ElementsAre(WM_SETTINGCHANGE, WM_SYSCOLORCHANGE));
  int delay = 0;
  EXPECT_TRUE(SystemParametersInfo(SPI_GETMENUSHOWDELAY, 0, &delay, 0));
  EXPECT_EQ(delay, 400);
  EXPECT_FALSE(SystemParametersInfo(SPI_GETMENUSHOWDELAY, 0, nullptr, 0));
}

// WM_SETTINGCHANGE names the non-client metrics exactly when they changed (a new menu font among them).
TEST_F(Monitors, SettingChangeNamesNonClientMetricsWhenTheyChanged) {
  std::vector<WPARAM> flags;
  WindowParams params;
  params.className = "TForm";
  params.proc = [&flags](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETTINGCHANGE) flags.push_back(wp);
    return DefWindowProc(w, m, wp, lp);
  };
  MakeWindow(params);
  SystemSettings settings = GetSystemSettings();
  settings.menuShowDelayMs = 100;
  SetSystemSettings(settings);
  // The same settings object is used again, so the font is the only difference from the previous
  // call and the changed delay is not reported twice.
  settings.nonClient.lfMenuFont.Height = -20;
  SetSystemSettings(settings);
  EXPECT_THAT(flags, ElementsAre(0u, WPARAM{SPI_SETNONCLIENTMETRICS}));
}

} // namespace
} // namespace qv::testing
