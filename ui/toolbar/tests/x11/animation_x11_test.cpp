// The popup animation on a private Xvfb: each slide step's region becomes the window's shape on the display, and
// a fade, which the display cannot compose, slides instead.
#include <chrono>
#include <thread>

#include "platform/winsys/layered.h"
#include "platform/winsys/tests/x11/x11_fixture.h"
#include "ui/toolbar/popup_animation.h"
#include "ui/toolbar/tests/animation_popup.h"

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig and Xlib keep process-lifetime caches (fonts, keyboard maps, resource databases).
  return "leak:libfontconfig.so\nleak:libX11.so\n";
}

namespace qv::testing {
namespace {

constexpr TRect kPopup{300, 200, 400, 260};  // 100 x 60

using X11Animation = X11Presenter;

TEST_F(X11Animation, AFadeSlidesAndEachStepShapesTheWindowOnTheDisplay) {
  VirtualClock clock;
  ScopedClock installed(clock);
  WindowParams params = TopLevel("Popup", kPopup, AnimationPopupProc);
  params.style = WS_POPUP;
  params.exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  HWND popup = MakeWindow(params);
  SetCursorPos({5, 5});
  Settle();
  const auto before = XScreenshot(Server().Display());
  ASSERT_FALSE(LayeredWindowsComposed());

  TBStartAnimation(popup, 150, true, {TTBAnimationDirection::tbadDown});
  EXPECT_EQ(GetWindowLongPtr(popup, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  clock.Advance(38);
  // Step 64: the bottom 15 rows of the image show in the top 15 rows of the window.
  ASSERT_TRUE(WaitForDisplay([&] {
    const auto region = GetWindowRgn(popup);
    return region && *region == TRegion(TRect{0, -45, 100, 15});
  }));
  Settle();
  auto shot = XScreenshot(Server().Display());
  EXPECT_EQ(PixelToColor(shot->Pixel(kPopup.Left + 50, kPopup.Top + 5)), RGB(50, 50, 128));
  EXPECT_EQ(shot->Pixel(kPopup.Left + 50, kPopup.Top + 30), before->Pixel(kPopup.Left + 50, kPopup.Top + 30));

  clock.Advance(150);
  ASSERT_TRUE(WaitForDisplay([] { return !TBAnimationRunning(); }));
  Settle();
  shot = XScreenshot(Server().Display());
  EXPECT_EQ(PixelToColor(shot->Pixel(kPopup.Left + 50, kPopup.Top + 30)), RGB(50, 30, 128));
  EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace qv::testing
