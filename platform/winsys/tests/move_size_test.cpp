/*
 * Exercises the move and size loops, the tracking limits, and maximising, minimising and restoring
 * of framed windows, by comparing window rectangles and message order. Form creates a visible
 * window and pumps it until it is settled, and input is then queued and processed in one go,
 * because a move loop runs inside the message that started it. Window procedures observe the loop
 * from within: LimitingProc answers WM_GETMINMAXINFO and can note the window's rectangle at each
 * proposal. FullDrag chooses whether the window follows during the loop or moves at its end, so
 * tests that depend on it set it before the drag.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "platform/winsys/message_recorder.h"
#include "platform/winsys/move_size.h"
#include "platform/winsys/nonclient.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// The messages a test is about, each run of repeats counted once: the steps of a loop vary with the input.
std::vector<UINT> Distinct(const MessageRecorder& recorder, std::initializer_list<UINT> wanted) {
  // Filtering comes first, so repeats with unrelated messages between them become neighbours and
  // collapse. A message that returns after a different wanted one still counts again.
  std::vector<UINT> result = Only(recorder, wanted);
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

TRect RectOf(HWND window) {
  TRect r;
  GetWindowRect(window, r);
  return r;
}

// Limits a handler may answer; zero fields keep the default.
struct Limits {
  // The order matters to the braced initialisers below: the first pair applies to the maximised
  // window, the second to sizes reached by tracking or by setting the position.
  TPoint maxSize, maxPosition, minTrack, maxTrack;
};

// The limits are copied into the procedure because it outlives the argument. The vector is held by
// pointer and has to outlive the window's move loop.
WNDPROC LimitingProc(const Limits& limits, std::vector<TRect>* moving = nullptr) {
  return [limits, moving](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_GETMINMAXINFO) {
      auto& info = *reinterpret_cast<MINMAXINFO*>(lp);
      // The structure arrives filled with the defaults, so skipping a zero point leaves the
      // default in force.
      auto set = [](TPoint& field, TPoint value) {
        if (value != TPoint{}) field = value;
      };
      set(info.ptMaxSize, limits.maxSize);
      set(info.ptMaxPosition, limits.maxPosition);
      set(info.ptMinTrackSize, limits.minTrack);
      set(info.ptMaxTrackSize, limits.maxTrack);
      return 0;
    }
    if ((m == WM_MOVING || m == WM_SIZING) && moving) {
      // What the window shows while the loop proposes: it moves only at the end unless full windows are dragged.
      moving->push_back(RectOf(w));
    }
    return DefWindowProc(w, m, wp, lp);
  };
}

class MoveSize : public WinsysTest {
protected:
  // Pumping here keeps the messages of creation and showing out of a recorder attached afterwards.
  HWND Form(DWORD style, TRect bounds, WNDPROC proc = {}) {
    WindowParams params;
    params.className = "TForm";
    params.caption = "Form";
    params.style = style | WS_VISIBLE;
    params.bounds = bounds;
    params.proc = std::move(proc);
    HWND window = MakeWindow(params);
    ProcessMessages();
    return window;
  }

  // The caption's layout is relative to the window, and adding the window's corner gives screen
  // coordinates. Ask again after the window has moved or been maximised, as the point does not
  // follow it.
  static TPoint CaptionPoint(HWND window) {
    const TRect caption = OffsetRect(GetFrameLayout(window).caption, RectOf(window).Left, RectOf(window).Top);
    return {caption.Left + 20, caption.Top + 5};
  }

  // Reads the settings, changes the one field and writes them back, so the others keep their
  // values.
  void FullDrag(bool on) {
    SystemSettings settings = GetSystemSettings();
    settings.dragFullWindows = on;
    SetSystemSettings(settings);
  }
};

TEST_F(MoveSize, MinMaxInfoLimitsSizingWindowsAtCreationAndEverySetWindowPos) {
  struct Case {
    const char* name;
    DWORD style;
    Limits limits;
    TSize asked;
    TSize expected;
  };
  // The asked size is clamped separately in width and height. The last case sets both limits, yet
  // 100000 by 5 passes unchanged, since the style has no sizing frame.
  const Case cases[] = {
      {"default minimum", WS_OVERLAPPEDWINDOW, {}, {50, 10}, {112, 27}},
      {"default maximum is the screen and frame", WS_OVERLAPPEDWINDOW, {}, {5000, 5000}, {1288, 1032}},
      {"the handler's maximum", WS_OVERLAPPEDWINDOW, {{}, {}, {}, {400, 300}}, {1000, 1000}, {400, 300}},
      {"the handler's minimum", WS_POPUP | WS_THICKFRAME, {{}, {}, {200, 100}, {}}, {10, 10}, {200, 100}},
      {"a handler lifting the maximum", WS_OVERLAPPEDWINDOW, {{}, {}, {}, {200000, 200000}}, {100000, 100000},
       {100000, 100000}},
      {"popups without a sizing frame take any size", WS_POPUP | WS_CAPTION, {{}, {}, {200, 100}, {400, 300}},
       {100000, 5}, {100000, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Form(c.style, Bounds(10, 10, c.asked.cx, c.asked.cy), LimitingProc(c.limits));
    // The clamp applies during creation already and changes the size, not the position.
    EXPECT_EQ(RectOf(window), Bounds(10, 10, c.expected.cx, c.expected.cy));
    // Goes to another size first, so that the next call has to change the size and meet the limits
    // again instead of finding the result in place.
    MoveWindow(window, 20, 20, 150, 150, true);
    MoveWindow(window, 20, 20, c.asked.cx, c.asked.cy, true);
    EXPECT_EQ(RectOf(window), Bounds(20, 20, c.expected.cx, c.expected.cy));
    DestroyWindow(window);
  }
}

TEST_F(MoveSize, MaximizingUsesTheMaximizedSizeAndPositionOnTheWindowsMonitor) {
  // The second rectangle of each monitor is its work area. The right-hand one starts 30 below the
  // monitor's top, which tells the work area apart from the full monitor.
  SetMonitors({{Bounds(0, 0, 1024, 768), Bounds(0, 0, 1024, 738)},
               {Bounds(1024, 0, 1280, 1024), Bounds(1024, 30, 1280, 994)}});
  HWND plain = Form(WS_OVERLAPPEDWINDOW, Bounds(1100, 100, 300, 200));
  HWND limited = Form(WS_OVERLAPPEDWINDOW, Bounds(1100, 100, 300, 200), LimitingProc({{500, 400}, {10, 20}, {}, {}}));
  ShowWindow(plain, SW_MAXIMIZE);
  ShowWindow(limited, SW_MAXIMIZE);
  // The window's position at x = 1100 puts it on the second monitor, so that monitor's work area
  // is filled.
  EXPECT_EQ(RectOf(plain), Bounds(1024, 30, 1280, 994));
  // The handler's position counts from the work area's corner: 1024 + 10 = 1034 and 30 + 20 = 50.
  EXPECT_EQ(RectOf(limited), Bounds(1034, 50, 500, 400));
  // Maximised or minimised, the normal rectangle is where a restore puts the window.
  TRect normal;
  ASSERT_TRUE(GetNormalWindowRect(plain, normal));
  EXPECT_EQ(normal, Bounds(1100, 100, 300, 200));
  // Minimising a maximised window must not store the maximised rectangle as the normal one.
  ShowWindow(plain, SW_MINIMIZE);
  ASSERT_TRUE(GetNormalWindowRect(plain, normal));
  EXPECT_EQ(normal, Bounds(1100, 100, 300, 200));
  ShowWindow(limited, SW_RESTORE);
  EXPECT_EQ(RectOf(limited), Bounds(1100, 100, 300, 200));
  ASSERT_TRUE(GetNormalWindowRect(limited, normal));
  EXPECT_EQ(normal, Bounds(1100, 100, 300, 200));
  EXPECT_FALSE(GetNormalWindowRect(nullptr, normal));
}

TEST_F(MoveSize, TheCaptionBoxesAndADoubleClickMinimiseMaximiseAndRestore) {
  SetMonitors({{Bounds(0, 0, 1024, 768), Bounds(0, 0, 1024, 738)}});
  const TRect normal = Bounds(100, 100, 300, 200);
  const TRect work = Bounds(0, 0, 1024, 738);
  enum class Do { MinBox, MaxBox, DoubleClick };
  struct Case {
    const char* name;
    DWORD style;
    std::vector<Do> clicks;
    std::vector<WPARAM> commands;
    TRect rect;
    bool minimized;
  };
  // The first press of a double click on the caption starts a move, which is why SC_MOVE +
  // HTCAPTION precedes the maximise or restore. Without the maximise box that SC_MOVE is the
  // single command, and the click on the grayed box adds none.
  const Case cases[] = {
      {"the maximise box", WS_OVERLAPPEDWINDOW, {Do::MaxBox}, {SC_MAXIMIZE}, work, false},
      {"the maximise box again restores", WS_OVERLAPPEDWINDOW, {Do::MaxBox, Do::MaxBox}, {SC_MAXIMIZE, SC_RESTORE},
       normal, false},
      {"a double click on the caption", WS_OVERLAPPEDWINDOW, {Do::DoubleClick}, {SC_MOVE + HTCAPTION, SC_MAXIMIZE},
       work, false},
      {"a double click on a maximised caption", WS_OVERLAPPEDWINDOW, {Do::MaxBox, Do::DoubleClick},
       {SC_MAXIMIZE, SC_MOVE + HTCAPTION, SC_RESTORE}, normal, false},
      {"the minimise box", WS_OVERLAPPEDWINDOW, {Do::MinBox}, {SC_MINIMIZE}, normal, true},
      {"a grayed maximise box and a double click do nothing", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
       {Do::MaxBox, Do::DoubleClick}, {SC_MOVE + HTCAPTION}, normal, false},
      {"a grayed minimise box does nothing", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX, {Do::MinBox}, {},
       normal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Form(c.style, normal);
    MessageRecorder trace(window);
    for (Do click : c.clicks) {
      // Read again for each click, because an earlier click may have maximised the window and
      // moved its boxes.
      const FrameLayout frame = GetFrameLayout(window);
      const TRect box = click == Do::MinBox ? frame.minimizeButton : frame.maximizeButton;
      const TPoint origin{RectOf(window).Left, RectOf(window).Top};
      const TPoint centre{origin.X + (box.Left + box.Right) / 2, origin.Y + (box.Top + box.Bottom) / 2};
      // Holds for grayed boxes too: the hit test names the place, and whether the box works is
      // decided later.
      EXPECT_EQ(DefaultHitTest(window, centre), click == Do::MinBox ? HTMINBUTTON : HTMAXBUTTON);
      if (click == Do::DoubleClick) {
        // Both clicks are queued at one point without pumping between them, so that they count as
        // a double click.
        InputClick(MouseButton::Left, CaptionPoint(window));
        InputClick(MouseButton::Left, CaptionPoint(window));
      } else {
        InputClick(MouseButton::Left, centre);
      }
      ProcessMessages();
    }
    std::vector<WPARAM> commands;
    for (const RecordedMessage& m : trace.Messages()) {
      if (m.message == WM_SYSCOMMAND) commands.push_back(m.wParam);
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(IsIconic(window), c.minimized);
    // A minimised window is checked by its state alone.
    if (!c.minimized) {
      EXPECT_EQ(RectOf(window), c.rect);
    }
    DestroyWindow(window);
  }
}

TEST_F(MoveSize, TheMaximiseBoxShowsTheRestoreGlyphWhileTheWindowIsMaximised) {
  HWND window = Form(WS_OVERLAPPEDWINDOW, Bounds(100, 100, 300, 200));
  // Collects the screen pixels of the maximise box row by row. The box is located afresh on each
  // call, as maximising moves it.
  auto boxPixels = [&] {
    // Brings the frame up to date before the screenshot, so the picture shows the current state.
    UpdateWindow(window);
    const TRect box = OffsetRect(GetFrameLayout(window).maximizeButton, RectOf(window).Left, RectOf(window).Top);
    std::shared_ptr<TSurface> shot = TakeScreenshot();
    std::vector<std::uint32_t> pixels;
    for (int y = box.Top; y < box.Bottom; ++y) {
      for (int x = box.Left; x < box.Right; ++x) pixels.push_back(shot->Pixel(x, y));
    }
    return pixels;
  };
  const std::vector<std::uint32_t> maximize = boxPixels();
  ShowWindow(window, SW_MAXIMIZE);
  const std::vector<std::uint32_t> restore = boxPixels();
  EXPECT_NE(restore, maximize);
  ShowWindow(window, SW_RESTORE);
  // The first picture returns after the restore, which ties the difference to the maximised state.
  EXPECT_EQ(boxPixels(), maximize);
  const FrameLayout frame = GetFrameLayout(window);
  // Two pixels separate the maximise box from the close box, while the minimise and maximise boxes
  // touch.
  EXPECT_EQ(frame.maximizeButton.Right + 2, frame.closeButton.Left);
  EXPECT_EQ(frame.minimizeButton.Right, frame.maximizeButton.Left);
  DestroyWindow(window);
}

TEST_F(MoveSize, DraggingTheCaptionMovesTheWindowOnceOrAtEveryStep) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full windows" : "outline");
    FullDrag(full);
    std::vector<TRect> seen;
    HWND window = Form(WS_OVERLAPPEDWINDOW, Bounds(100, 100, 300, 200), LimitingProc({}, &seen));
    MessageRecorder trace(window);
    const TPoint from = CaptionPoint(window);
    InputMouseDown(MouseButton::Left, from);
    InputMouseMove({from.X + 30, from.Y + 10});
    InputMouseMove({from.X + 100, from.Y + 50});
    InputMouseUp(MouseButton::Left, {from.X + 100, from.Y + 50});
    ProcessMessages();
    // The drag covers (100, 50), so the corner goes from (100, 100) to (200, 150) and the size
    // stays, whichever way the drag is shown.
    EXPECT_EQ(RectOf(window), Bounds(200, 150, 300, 200));
    EXPECT_EQ(GetCapture(), nullptr);
    // The limits are asked for after the loop is entered and before the first proposal, and not
    // again once WM_MOVING has begun.
    EXPECT_THAT(Distinct(trace, {WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_MOVING, WM_EXITSIZEMOVE}),
                ElementsAre(WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_MOVING, WM_EXITSIZEMOVE));
    const auto command = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                      [](const RecordedMessage& m) { return m.message == WM_SYSCOMMAND; });
    EXPECT_EQ(command->wParam, SC_MOVE + HTCAPTION);
    // The two moves and the release each make a proposal. Stopping here on another count keeps the
    // index below in range.
    ASSERT_EQ(seen.size(), 3u);
    // At the second proposal a full drag has already applied the first step of (30, 10), while an
    // outline drag still shows the window at its start.
    EXPECT_EQ(seen[1], full ? Bounds(130, 110, 300, 200) : Bounds(100, 100, 300, 200));
    DestroyWindow(window);
  }
}

TEST_F(MoveSize, APressHandlerMayStartTheMoveLoopForAWindowWithoutCaption) {
  FullDrag(true);
  HWND window = Form(WS_POPUP, Bounds(100, 100, 80, 40), [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_LBUTTONDOWN) {
      // The press may have given this window the capture, so it is released before the move loop
      // takes over.
      ReleaseCapture();
      // The send returns when the drag is over, so the rest of the queued input is consumed inside
      // this handler.
      return SendMessage(w, WM_SYSCOMMAND, SC_MOVE + HTCAPTION, 0);
    }
    return DefWindowProc(w, m, wp, lp);
  });
  InputMouseDown(MouseButton::Left, {120, 120});
  InputMouseMove({125, 150});
  InputMouseUp(MouseButton::Left, {135, 160});
  ProcessMessages();
  // From the press at (120, 120) to the release at (135, 160) is (15, 40), giving (115, 140). The
  // release point counts, not the last move before it.
  EXPECT_EQ(RectOf(window), Bounds(115, 140, 80, 40));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MoveSize, DraggingABorderSizesOnThatSideWithinTheTrackingLimits) {
  FullDrag(true);
  struct Case {
    const char* name;
    TPoint press;  // relative to the window's top-left corner
    TPoint drag;
    TRect expected;
  };
  // A side ignores movement along it, so dragging the right border by (40, 7) adds 40 to the width
  // and nothing to the height. Dragging the left border by 250 would leave a width of 50; the
  // minimum of 150 stops it at x = 400 - 150 = 250 while the right edge stays at 400. The bottom
  // would reach a height of 700 and stops at 400.
  const Case cases[] = {
      {"right", {299, 100}, {40, 7}, Bounds(100, 100, 340, 200)},
      {"left", {0, 100}, {40, 7}, Bounds(140, 100, 260, 200)},
      {"top", {150, 1}, {3, -30}, Bounds(100, 70, 300, 230)},
      {"bottom right", {299, 199}, {-20, 25}, Bounds(100, 100, 280, 225)},
      {"left, stopped by the minimum", {0, 100}, {250, 0}, Bounds(250, 100, 150, 200)},
      {"bottom, stopped by the maximum", {150, 199}, {0, 500}, Bounds(100, 100, 300, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Form(WS_OVERLAPPEDWINDOW, Bounds(100, 100, 300, 200), LimitingProc({{}, {}, {150, 100}, {600, 400}}));
    const TPoint from{100 + c.press.X, 100 + c.press.Y};
    InputMouseDown(MouseButton::Left, from);
    InputMouseMove({from.X + c.drag.X, from.Y + c.drag.Y});
    InputMouseUp(MouseButton::Left, {from.X + c.drag.X, from.Y + c.drag.Y});
    ProcessMessages();
    EXPECT_EQ(RectOf(window), c.expected);
    DestroyWindow(window);
  }
}

TEST_F(MoveSize, TheKeyboardMovesAndSizesAndEscapeGoesBack) {
  FullDrag(true);
  struct Case {
    const char* name;
    WPARAM command;
    std::vector<int> keys;
    TRect expected;
  };
  const int k = kKeyboardStep;
  // In the size case the first Left chooses the left border and the second moves it by k; in the
  // same way the first Down adds the bottom border and the second moves it. Escape undoes both
  // steps already taken.
  const Case cases[] = {
      {"move", SC_MOVE, {VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN}, Bounds(100 + 2 * k, 100 + k, 300, 200)},
      {"size: the first arrow picks the border", SC_SIZE, {VK_LEFT, VK_LEFT, VK_DOWN, VK_DOWN, VK_RETURN},
       Bounds(100 - k, 100, 300 + k, 200 + k)},
      {"escape", SC_MOVE, {VK_RIGHT, VK_UP, VK_ESCAPE}, Bounds(100, 100, 300, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Form(WS_OVERLAPPEDWINDOW, Bounds(100, 100, 300, 200));
    MessageRecorder trace(window);
    // Puts the cursor at the window's centre, (100 + 150, 100 + 100), so the loop starts from a
    // known place.
    SetCursorPos({250, 200});
    // The keys must be queued before the command is sent, because the send does not return until
    // the loop has used them.
    for (int key : c.keys) InputKey(key);
    SendMessage(window, WM_SYSCOMMAND, c.command, 0);
    EXPECT_EQ(RectOf(window), c.expected);
    EXPECT_EQ(GetCapture(), nullptr);
    // WM_KEYDOWN and WM_CHAR are in the wanted list to show their absence: the loop keeps the keys
    // from the window.
    EXPECT_THAT(Distinct(trace, {WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE, WM_KEYDOWN, WM_CHAR}),
                ElementsAre(WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE));
    DestroyWindow(window);
  }
}

TEST_F(MoveSize, EveryWayOutOfTheLoopReleasesTheCaptureAndStopsFollowingTheMouse) {
  FullDrag(true);
  struct Case {
    const char* name;
    bool throwing;
    bool takeCapture;
    bool quit;
    TRect expected;
  };
  // The first step of 10 has been applied when the second proposal interrupts the drag. An
  // exception leaves the window there, at 110; losing the capture or a quit puts it back at 100.
  const Case cases[] = {
      {"a handler throws", true, false, false, Bounds(110, 100, 300, 200)},
      {"the capture is taken away", false, true, false, Bounds(100, 100, 300, 200)},
      {"quit", false, false, true, Bounds(100, 100, 300, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share this list, so an earlier message must not count for a later one.
    errors.clear();
    HWND other = Form(WS_POPUP, Bounds(800, 800, 50, 50));
    int moves = 0;
    HWND window = Form(WS_OVERLAPPEDWINDOW, Bounds(100, 100, 300, 200), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      // Counts proposals and acts on the second, when one step has been applied and there is
      // something to undo.
      if (m == WM_MOVING && ++moves == 2) {
        if (c.throwing) throw Exception("moving failed");
        if (c.takeCapture) SetCapture(other);
        if (c.quit) PostQuitMessage(3);
      }
      return DefWindowProc(w, m, wp, lp);
    });
    const TPoint from = CaptionPoint(window);
    InputMouseDown(MouseButton::Left, from);
    InputMouseMove({from.X + 10, from.Y});
    InputMouseMove({from.X + 20, from.Y});
    // A third move is still queued when the loop is left, and it must not shift the window.
    InputMouseMove({from.X + 30, from.Y});
    TMsg quit;
    // Pumps by hand to see the quit itself: a loop ended by WM_QUIT has to leave it for the loop
    // outside, and this is where it is received.
    while (PeekMessage(quit, nullptr, 0, 0, PM_REMOVE) && quit.message != WM_QUIT) {
      TranslateMessage(quit);
      try {
        DispatchMessage(quit);
      } catch (const Exception& e) {
        // Stands in for the application's handler, so the exception is noted and the pump goes on
        // with the remaining input.
        errors.push_back(e.Message());
      }
    }
    EXPECT_EQ(errors, c.throwing ? std::vector<String>{"moving failed"} : std::vector<String>{});
    EXPECT_EQ(quit.message == WM_QUIT, c.quit);
    // The other window took the capture in this case and still holds it, so it is given back
    // before the check.
    if (c.takeCapture) ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(RectOf(window), c.expected);
    // Moves the mouse again and releases the button after the loop has ended; a rectangle that
    // stays the same shows that the drag is really over.
    InputMouseMove({from.X + 60, from.Y + 60});
    InputMouseUp(MouseButton::Left, {from.X + 60, from.Y + 60});
    ProcessMessages();
    EXPECT_EQ(RectOf(window), c.expected);
    DestroyWindow(window);
    DestroyWindow(other);
  }
}

} // namespace
} // namespace qv::testing
