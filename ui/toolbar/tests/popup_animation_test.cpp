/*
 * Drives the popup animation on a virtual clock, and once on real time, and checks what reaches
 * the screen. A worker thread follows the clock and sends step messages, which are drawn when the
 * test's thread pumps its queue. A test therefore starts an animation, moves the clock on and
 * polls with PumpUntil until the region, the pixels or the current step are as expected. Polling
 * without pumping leaves the messages queued, which the tests of coalesced and late steps rely on.
 * The plain backdrop and the image's known colours tell shown pixels from hidden ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/layered.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/testing/winsys_fixture.h"
#include "ui/toolbar/popup_animation.h"
#include "ui/toolbar/tests/animation_popup.h"
#include "platform/rtl/forwarding_clock.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using Dir = TTBAnimationDirection;

constexpr TPoint kOrigin{100, 100};
constexpr TColor kBackdrop = RGB(0, 0, 0);

constexpr int kWidth = kAnimationPopupWidth;
constexpr int kHeight = kAnimationPopupHeight;
// Coordinates are relative to the image's own top left corner, not to the screen.
TColor ImageColor(int x, int y) { return AnimationPopupColor(x, y); }

// A display that cannot compose layered windows.
class PlainDisplay final : public TPresenter {
public:
  bool Pump() override { return false; }
  void Present() override {}
  int EventDescriptor() const override { return -1; }
  std::shared_ptr<TSurface> Screenshot() override { return TakeScreenshot(); }
  void Bell() override {}
  // This answer is what makes LayeredWindowsComposed() false, so a requested fade has to become a
  // slide.
  bool ComposesLayeredWindows() const override { return false; }
};

// The virtual clock, moved on by `jumpMs` right after a thread other than the test's first reads it: the test's
// advance landing between the animation worker's reading of the clock and the start of its wait.
class JumpingClock final : public ForwardingClock {
public:
  JumpingClock(VirtualClock& inner, std::int64_t jumpMs) : ForwardingClock(inner), inner_(inner), jumpMs_(jumpMs) {}
  std::int64_t MonotonicMs() const override {
    const std::int64_t now = inner_.MonotonicMs();
    // The time was read before the jump, so the worker gets the old value while the clock already
    // stands further on. The thread check comes first so that the test's own reads do not use up
    // the single jump.
    if (std::this_thread::get_id() != test_ && !jumped_.exchange(true)) inner_.Advance(jumpMs_);
    return now;
  }

private:
  VirtualClock& inner_;
  const std::int64_t jumpMs_;
  // Taken when the object is built, so the clock has to be constructed on the test's thread.
  const std::thread::id test_ = std::this_thread::get_id();
  mutable std::atomic<bool> jumped_{false};
};

class PopupAnimation : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    WindowParams backdrop;
    backdrop.className = "TBackdrop";
    backdrop.style = WS_POPUP | WS_VISIBLE;
    backdrop.bounds = Bounds(0, 0, 400, 300);
    backdrop.background = kBackdrop;
    MakeWindow(backdrop);
    popup = MakePopup(kOrigin);
    // The cursor is parked outside the popup, because a cursor in its client area ends the
    // animation.
    SetCursorPos({5, 5});
    ProcessMessages();
  }
  void TearDown() override {
    // The animation has to end while the windows and the clock it uses still exist, so this comes
    // before the base class's teardown.
    TBEndAnimation(nullptr);
    WinsysTest::TearDown();
  }

  HWND MakePopup(TPoint at) {
    WindowParams params;
    params.className = "TTestPopup";
    params.style = WS_POPUP;
    params.exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    params.bounds = Bounds(at.X, at.Y, kWidth, kHeight);
    params.proc = AnimationPopupProc;
    return MakeWindow(params);
  }

  // The worker follows the virtual clock on a thread of its own: the loop turns until it has caught up.
  static bool PumpUntil(const std::function<bool()>& done, bool pump = true) {
    // The sleep is real time, which the worker needs to run at all; the virtual clock does not
    // move here. With 1 ms a turn, a condition that never holds fails after ten seconds or more.
    // With pump false, only what the worker does by itself can change.
    for (int turn = 0; turn < 10000; ++turn) {
      if (pump) ProcessMessages();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The argument counts from Start, not from the last advance. With a start at 1000 and the clock
  // at 1038, AdvanceTo(75) moves it by 75 - 1038 + 1000 = 37. Calls after one Start must therefore
  // go upwards.
  void AdvanceTo(std::int64_t elapsedMs) { clock.Advance(elapsedMs - clock.MonotonicMs() + start_); }
  void Start(HWND window, bool blend, TTBAnimationDirections directions) {
    start_ = clock.MonotonicMs();
    TBStartAnimation(window, 150, blend, directions);
  }
  // No value means that the window has no region and is shown whole; an empty TRect means a region
  // that hides all of it.
  bool RegionIs(std::optional<TRect> rect) const {
    const std::optional<TRegion> region = GetWindowRgn(popup);
    if (!rect) return !region;
    return region && *region == TRegion(*rect);
  }
  static TColor At(TPoint screen) { return PixelToColor(TakeScreenshot()->Pixel(screen.X, screen.Y)); }
  static TColor AtPopup(int x, int y) { return At({kOrigin.X + x, kOrigin.Y + y}); }
  void ExpectWholeImage() const {
    EXPECT_TRUE(RegionIs(std::nullopt));
    for (TPoint p : {TPoint{0, 0}, TPoint{kWidth - 1, 0}, TPoint{50, 30}, TPoint{kWidth - 1, kHeight - 1}}) {
      EXPECT_EQ(AtPopup(p.X, p.Y), ImageColor(p.X, p.Y)) << p.X << "," << p.Y;
    }
  }

  HWND popup = nullptr;

private:
  std::int64_t start_ = 0;
};

TEST_F(PopupAnimation, StepsComeInSixteensUntilTheTimeIsUp) {
  struct Case {
    int timeMs;
    std::vector<int> steps;
  };
  std::vector<int> sixteens;
  // For 150 ms this gives 15 steps, 16 to 240. A time of zero or less stops at once without a
  // step.
  for (int step = 16; step <= 240; step += 16) sixteens.push_back(step);
  const Case cases[] = {{150, sixteens}, {0, {}}, {-5, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeMs);
    std::vector<int> steps;
    std::int64_t elapsed = 0;
    int current = 0;
    int waits = 0;
    // Plays the worker's part without a thread: time passes only by the waits asked for, and
    // current is the step last shown.
    for (;;) {
      const AnimationTick tick = AnimationTickAt(elapsed, c.timeMs, current);
      if (tick.stop) break;
      if (tick.waitMs > 0) {
        ++waits;
        elapsed += tick.waitMs;
        continue;
      }
      // A step is shown as soon as it is due: not before its time and not a whole quantum late.
      EXPECT_GE(255 * elapsed, static_cast<std::int64_t>(tick.step) * c.timeMs - c.timeMs / 2);
      EXPECT_LT(255 * elapsed, static_cast<std::int64_t>(tick.step + 16) * c.timeMs);
      steps.push_back(current = tick.step);
    }
    EXPECT_EQ(steps, c.steps);
    // Bounds the wakeups, at most 32 for the 15 steps, so waiting in many tiny slices would fail.
    EXPECT_LE(waits, 2 * static_cast<int>(c.steps.size()) + 2);
  }
  // A worker that fell behind jumps to the step due; one whose step is still shown waits at least 1 ms.
  EXPECT_EQ(AnimationTickAt(76, 150, 16).step, 128);
  // Step 32 is due at 32 * 10 / 255, about 1.25 ms. The quarter millisecond left would be a wait
  // of 0 in whole numbers, which the loop above takes as a step to show.
  EXPECT_EQ(AnimationTickAt(1, 10, 16).waitMs, 1);
}

TEST_F(PopupAnimation, ASlideShowsTheImageComingInFromItsSide) {
  struct Case {
    const char* name;
    TTBAnimationDirections directions;
    TPoint at64, at128;  // the image's offset at steps 64 and 128
  };
  // Each 64 steps bring in 25 pixels across or 15 down: an offset of -75 at step 64 becomes -50 at
  // step 128, and -45 becomes -30. The sign tells the side the image comes from, and two
  // directions combine their offsets.
  const Case cases[] = {
      {"down", {Dir::tbadDown}, {0, -45}, {0, -30}},
      {"up", {Dir::tbadUp}, {0, 45}, {0, 30}},
      {"right", {Dir::tbadRight}, {-75, 0}, {-50, 0}},
      {"left", {Dir::tbadLeft}, {75, 0}, {50, 0}},
      {"down and right", {Dir::tbadDown, Dir::tbadRight}, {-75, -45}, {-50, -30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder recorder(popup);
    Start(popup, false, c.directions);
    EXPECT_TRUE(IsWindowVisible(popup));
    // The window is already visible here, but its empty region hides it until the first step is
    // drawn.
    EXPECT_TRUE(RegionIs(TRect{}));
    // These are the first whole milliseconds for the two steps: 255 * 38 / 150 is 64.6, and 255 *
    // 75 / 150 is 127.5, which counts as 128.
    for (auto [elapsed, offset] : {std::pair{38, c.at64}, std::pair{75, c.at128}}) {
      AdvanceTo(elapsed);
      // The region is the whole image rectangle moved by the offset, not clipped to the window, so
      // its edges may be negative.
      const TRect shown{offset.X, offset.Y, offset.X + kWidth, offset.Y + kHeight};
      ASSERT_TRUE(PumpUntil([&] { return RegionIs(shown); })) << elapsed;
      // The first pixel shown carries the image's pixel shifted in, the pixels beside the region the backdrop.
      const int x = std::max(0, offset.X);
      const int y = std::max(0, offset.Y);
      EXPECT_EQ(AtPopup(x, y), ImageColor(x - offset.X, y - offset.Y));
      // The nearest row outside the region: just below it when the image comes down, just above it
      // when it comes up, such as row 44 for an offset of 45. For an offset of 0 the result is -1
      // and means nothing, so the checks below skip it.
      const int beyondY = offset.Y < 0 ? offset.Y + kHeight : offset.Y - 1;
      const int beyondX = offset.X < 0 ? offset.X + kWidth : offset.X - 1;
      if (offset.Y != 0) {
        EXPECT_EQ(AtPopup(x, beyondY), kBackdrop);
      }
      if (offset.X != 0) {
        EXPECT_EQ(AtPopup(beyondX, y), kBackdrop);
      }
    }
    AdvanceTo(150);
    ASSERT_TRUE(PumpUntil([] { return !TBAnimationRunning(); }));
    ExpectWholeImage();
    EXPECT_THAT(Only(recorder, {WM_RKQ_ANIMATIONENDED}), ElementsAre(WM_RKQ_ANIMATIONENDED));
    ShowWindow(popup, SW_HIDE);
  }
}

// The worker waits until the time its reading of the clock gave for the next step, however far the clock moved on
// before the wait began.
TEST_F(PopupAnimation, AStepThatFellDueBeforeTheWorkersWaitIsShownAtOnce) {
  JumpingClock jumping(clock, 38);
  const ScopedClock jumpingInstalled(jumping);
  Start(popup, false, {Dir::tbadDown});
  // The test never advances the clock here, so step 64 can come only from the jump of 38 ms. A
  // wait counted from the moment it began would never finish.
  EXPECT_TRUE(PumpUntil([] { return TBAnimationCurrentStep() == 64; }, false));
  // The worker reads the local clock above, so it has to be ended before that clock goes out of
  // scope.
  TBEndAnimation(nullptr);
}

TEST_F(PopupAnimation, StepsCoalesceWhileOneIsOnItsWay) {
  MessageRecorder recorder(popup);
  Start(popup, false, {Dir::tbadDown});
  AdvanceTo(38);
  // Without pumping, the message for step 64 stays queued while step 128 falls due.
  ASSERT_TRUE(PumpUntil([] { return TBAnimationCurrentStep() == 64; }, false));
  AdvanceTo(75);
  ASSERT_TRUE(PumpUntil([] { return TBAnimationCurrentStep() == 128; }, false));
  ProcessMessages();
  // One message carried both steps, and the later one was drawn.
  EXPECT_THAT(Only(recorder, {WM_RKQ_STEPANIMATION}), ElementsAre(WM_RKQ_STEPANIMATION));
  EXPECT_TRUE(RegionIs(TRect{0, -30, kWidth, kHeight - 30}));
  // Drawn, the next step goes out again.
  AdvanceTo(85);
  // At 85 ms step 144 is due, since 255 * 85 / 150 is 144.5. It needs a second message because the
  // first has been handled.
  ASSERT_TRUE(PumpUntil([&] { return Only(recorder, {WM_RKQ_STEPANIMATION}).size() == 2; }));
}

TEST_F(PopupAnimation, PaintsHidingTheCursorAndANewStartEndItAtOnce) {
  HWND other = MakePopup({250, 100});
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"cursor in the client area",
       [&] {
         SetCursorPos({kOrigin.X + 10, kOrigin.Y + 10});
         // Makes step 80 due, as 255 * 50 / 150 is 85, so a step arrives while the cursor is
         // inside.
         AdvanceTo(50);
       }},
      {"paint",
       [&] {
         InvalidateRect(popup, nullptr, false);
         UpdateWindow(popup);
       }},
      {"erase",
       [&] {
         HDC dc = GetDC(popup);
         SendMessage(popup, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc));
         ReleaseDC(popup, dc);
       }},
      {"second start", [&] { TBStartAnimation(other, 150, false, {Dir::tbadDown}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the cursor over the popup, which would end the following animations
    // too early.
    SetCursorPos({5, 5});
    Start(popup, false, {Dir::tbadDown});
    AdvanceTo(38);
    ASSERT_TRUE(PumpUntil([&] { return RegionIs(TRect{0, -45, kWidth, kHeight - 45}); }));
    c.end();
    // The clock is still well short of 150 ms, so the region can be gone only because the case
    // ended the animation.
    ASSERT_TRUE(PumpUntil([&] { return RegionIs(std::nullopt); }));
    ExpectWholeImage();
    // After the second start it is the other popup's animation that still runs.
    TBEndAnimation(nullptr);
    ShowWindow(other, SW_HIDE);
    ShowWindow(popup, SW_HIDE);
  }
  // Hiding ends it too, without showing the window again.
  Start(popup, false, {Dir::tbadDown});
  ShowWindow(popup, SW_HIDE);
  EXPECT_FALSE(TBAnimationRunning());
  EXPECT_TRUE(RegionIs(std::nullopt));
  EXPECT_FALSE(IsWindowVisible(popup));
}

TEST_F(PopupAnimation, LateAndForeignStepMessagesChangeNothing) {
  struct Case {
    const char* name;
    std::function<void()> after;  // runs while the step message of the first animation waits in the queue
    std::optional<TRect> region;  // the popup's region after the queue is drained
  };
  const Case cases[] = {
      {"after the end", [] { TBEndAnimation(nullptr); }, std::nullopt},
      {"of an earlier animation", [&] { TBStartAnimation(popup, 150, false, {Dir::tbadDown}); }, TRect{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(popup, false, {Dir::tbadDown});
    AdvanceTo(38);
    // Not pumping is the point: the step message has to be still queued when the case's action
    // runs.
    ASSERT_TRUE(PumpUntil([] { return TBAnimationCurrentStep() == 64; }, false));
    c.after();
    const auto before = TakeScreenshot();
    // The new animation has had no time of its own, so its region must stay empty. Taking the old
    // message for one of its steps would show the popup in part.
    ProcessMessages();
    EXPECT_TRUE(RegionIs(c.region));
    EXPECT_EQ(TakeScreenshot()->Pixels().size(), before->Pixels().size());
    EXPECT_TRUE(std::equal(before->Pixels().begin(), before->Pixels().end(), TakeScreenshot()->Pixels().begin()));
    TBEndAnimation(nullptr);
    ShowWindow(popup, SW_HIDE);
  }
  // A step message with a number that never was changes nothing either.
  Start(popup, false, {Dir::tbadDown});
  SendMessage(popup, WM_RKQ_STEPANIMATION, 0, 0x7FFF0000);
  EXPECT_TRUE(RegionIs(TRect{}));
}

TEST_F(PopupAnimation, AFadeRisesFromAlpha32ToOpaque) {
  Start(popup, true, {Dir::tbadDown});
  EXPECT_NE(GetWindowLongPtr(popup, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  EXPECT_TRUE(RegionIs(std::nullopt));
  // A TColor holds blue in bits 16 to 23.
  const auto blue = [](TColor color) { return (color >> 16) & 0xFF; };
  // Over a black backdrop a blended channel is simply its value times alpha / 255, here 128 * 32 /
  // 255, about 16.
  EXPECT_NEAR(blue(AtPopup(10, 10)), 128 * 32 / 255, 1);
  AdvanceTo(75);
  // The threshold separates the steps: alpha 112 gives about 56, alpha 128 about 64. The clock
  // stands at 75 ms, so no later step can slip in.
  ASSERT_TRUE(PumpUntil([&] { return blue(AtPopup(10, 10)) > 60; }));
  EXPECT_NEAR(blue(AtPopup(10, 10)), 128 * 128 / 255, 1);
  AdvanceTo(150);
  ASSERT_TRUE(PumpUntil([] { return !TBAnimationRunning(); }));
  // The layered style belongs to the fade alone and has to be gone once the popup is opaque.
  EXPECT_EQ(GetWindowLongPtr(popup, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  ExpectWholeImage();
}

TEST_F(PopupAnimation, WithoutComposedLayeredWindowsAFadeSlides) {
  auto previous = SetPresenter(std::make_unique<PlainDisplay>());
  ASSERT_FALSE(LayeredWindowsComposed());
  struct Case {
    const char* name;
    TTBAnimationDirections directions;
    TRect atFirstStep;
  };
  // With no direction there is nothing to shift, so the first step already shows the full
  // rectangle, though still through a region.
  const Case cases[] = {
      {"down", {Dir::tbadDown}, {0, -45, kWidth, kHeight - 45}},
      {"no direction", {}, {0, 0, kWidth, kHeight}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(popup, true, c.directions);
    EXPECT_EQ(GetWindowLongPtr(popup, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    AdvanceTo(38);
    EXPECT_TRUE(PumpUntil([&] { return RegionIs(c.atFirstStep); }));
    TBEndAnimation(nullptr);
    ShowWindow(popup, SW_HIDE);
  }
  // The display is global state, so the earlier one goes back for the tests that follow.
  SetPresenter(std::move(previous));
}

TEST_F(PopupAnimation, RunsOnRealTimeToTheEnd) {
  SystemClock system;
  ScopedClock realTime(system);
  MessageRecorder recorder(popup);
  // Called directly, because Start would note its time from the virtual clock, which plays no part
  // here.
  TBStartAnimation(popup, 30, false, {Dir::tbadUp});
  ASSERT_TRUE(PumpUntil([] { return !TBAnimationRunning(); }));
  ExpectWholeImage();
  EXPECT_THAT(Only(recorder, {WM_RKQ_ANIMATIONENDED}), ElementsAre(WM_RKQ_ANIMATIONENDED));
}

} // namespace
} // namespace qv::testing
