// The stand-in call popup on the headless screen: where it is placed, what closes it, and that its owner hears of
// every close once.
#include <gmock/gmock.h>

#include <functional>

#include "app/notify/popup_window.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"

namespace qv::testing {
namespace {

class PopupWindowTest : public ::testing::Test {
protected:
  PopupWindowTest() {
    // Each monitor is given as its full area and its work area. The first loses 30 pixels at the
    // bottom; the second lies to its right, from x = 1280, and loses 100 at the top.
    SetMonitors({{{0, 0, 1280, 1024}, {0, 0, 1280, 994}}, {{1280, 0, 2304, 768}, {1280, 100, 2304, 768}}});
    call_.DisplayName = "Smith, John";
    call_.DisplayNumber = "(905) 555-1234";
    call_.Rings = 2;
  }
  // The monitor list outlives the fixture, so it is put back for the tests that follow.
  ~PopupWindowTest() override { SetMonitors({}); }

  // A visible, active top-level window standing for the monitor window.
  static HWND MainWindow() {
    WindowParams params;
    params.className = "TMonitorStandIn";
    params.style = WS_OVERLAPPEDWINDOW;
    params.bounds = Bounds(10, 10, 400, 300);
    const HWND window = CreateWindow(std::move(params));
    // Showing it this way also activates it, which the activation tests below rely on.
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
  }

  TCallerIDInfo call_;
  int closed_ = 0;
};

TEST_F(PopupWindowTest, ItIsCentredOnTheChosenMonitorOrTheFirst) {
  // Centred in the work area, not the whole screen: 994 high on the first monitor, and on the
  // second 768 - 100 = 668 high, starting at 100.
  const TRect first = Bounds((1280 - TPopupWindow::kWidth) / 2, (994 - TPopupWindow::kHeight) / 2,
                             TPopupWindow::kWidth, TPopupWindow::kHeight);
  const TRect second = Bounds(1280 + (1024 - TPopupWindow::kWidth) / 2, 100 + (668 - TPopupWindow::kHeight) / 2,
                              TPopupWindow::kWidth, TPopupWindow::kHeight);
  EXPECT_EQ(PopupBounds(1), first);
  EXPECT_EQ(PopupBounds(2), second);
  // Monitors count from 1, so 0 and -1 are as unknown as 3 and all fall back to the first.
  for (const int missing : {0, 3, -1}) EXPECT_EQ(PopupBounds(missing), first) << missing;
}

TEST_F(PopupWindowTest, ItShowsAsATopLevelWindowTopmostWhenAsked) {
  for (const bool onTop : {true, false}) {
    TPopupWindow popup(call_, [this] { ++closed_; });
    popupWindowStruct options;
    options.OnTop = onTop;
    options.Monitor = 2;
    popup.Show(options);
    ASSERT_TRUE(popup.Visible());
    TRect bounds;
    GetWindowRect(popup.Handle(), bounds);
    EXPECT_EQ(bounds, PopupBounds(2));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtr(popup.Handle(), GWL_EXSTYLE));
    EXPECT_EQ((exStyle & WS_EX_TOPMOST) != 0, onTop);
    EXPECT_NE(exStyle & WS_EX_APPWINDOW, 0u);
    EXPECT_TRUE(popup.CloseWhenIdle());
  }
  // Each popup closed once, as it ended.
  EXPECT_EQ(closed_, 2);
}

TEST_F(PopupWindowTest, AClickClosesItOnlyWithEasyClose) {
  for (const bool easyClose : {false, true}) {
    SCOPED_TRACE(easyClose);
    closed_ = 0;
    TPopupWindow popup(call_, [this] { ++closed_; });
    popupWindowStruct options;
    options.EasyClose = easyClose;
    popup.Show(options);
    // The release of the button alone counts as the click; no press is sent.
    SendMessage(popup.Handle(), WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(popup.Visible(), !easyClose);
    EXPECT_EQ(closed_, easyClose ? 1 : 0);
    // The close button closes it in any case; closing again changes nothing.
    SendMessage(popup.Handle(), WM_CLOSE);
    popup.Close();
    EXPECT_FALSE(popup.Visible());
    EXPECT_TRUE(popup.Closed());
    // The same in both passes: with EasyClose the click was the one close reported, without it the
    // close button was.
    EXPECT_EQ(closed_, 1);
  }
}

TEST_F(PopupWindowTest, TheFactoryClosesThePopupsStillOpenWhenItEnds) {
  // Held by pointer so that the test can end the factory while a popup is still open.
  auto factory = std::make_unique<TPopupWindowFactory>();
  TCallPopup& first = factory->Create(call_, [this] { ++closed_; });
  first.Show({});
  first.Close();
  TCallPopup& second = factory->Create(call_, [this] { ++closed_; });
  second.Show({});
  EXPECT_EQ(closed_, 1);
  factory.reset();
  // 2 and not 3: the popup closed earlier is not reported a second time.
  EXPECT_EQ(closed_, 2);
}

TEST_F(PopupWindowTest, ItShowsWithoutTakingTheActivation) {
  const HWND main = MainWindow();
  ASSERT_EQ(GetActiveWindow(), main);
  TPopupWindow popup(call_, [this] { ++closed_; });
  popup.Show({});
  EXPECT_TRUE(popup.Visible());
  // Checked before the close as well, since a popup that took the activation and gave it back
  // would pass the last check alone.
  EXPECT_EQ(GetActiveWindow(), main);
  popup.Close();
  EXPECT_EQ(GetActiveWindow(), main);
  DestroyWindow(main);
}

TEST_F(PopupWindowTest, TheWindowActiveBeforeItIsActivatedAgainWhenItCloses) {
  struct Case {
    const char* name;
    std::function<void(TPopupWindow&)> close;
  } cases[] = {
      {"Close", [](TPopupWindow& popup) { popup.Close(); }},
      {"close button", [](TPopupWindow& popup) { SendMessage(popup.Handle(), WM_CLOSE); }},
      {"easy close click", [](TPopupWindow& popup) { SendMessage(popup.Handle(), WM_LBUTTONUP, 0, 0); }},
  };
  // One main window serves all cases; each close must make it active again, which is also the
  // state the next popup starts from.
  const HWND main = MainWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPopupWindow popup(call_, [this] { ++closed_; });
    popupWindowStruct options;
    options.EasyClose = true;
    popup.Show(options);
    // The user clicked the popup.
    SetActiveWindow(popup.Handle());
    ASSERT_EQ(GetActiveWindow(), popup.Handle());
    c.close(popup);
    EXPECT_TRUE(popup.Closed());
    EXPECT_EQ(GetActiveWindow(), main);
  }
  // A window gone meanwhile is not activated.
  TPopupWindow popup(call_, [this] { ++closed_; });
  popup.Show({});
  SetActiveWindow(popup.Handle());
  // Destroyed while the popup is active, so the window to go back to no longer exists when the
  // popup closes.
  DestroyWindow(main);
  popup.Close();
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

} // namespace
} // namespace qv::testing
