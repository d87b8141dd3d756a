// Popup menus on a private Xvfb among other programs: the menu is an override-redirect window showing the pixels the
// window system drew for it; a click on another program's window ends the menu and never reaches that program; and
// a menu popped up (as the tray pops its menu) from the hidden application window, brought forward by code while
// another program keeps the X focus, still takes the keys typed.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/forms/forms.h"
#include "platform/winsys/tests/x11/x11_fixture.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/popup_menu.h"
#include "ui/toolbar/popup_window.h"

namespace qv::testing {
namespace {

// The presenter's fixture with an application, a screen object and a popup menu of three entries that record their
// clicks; another program's window (the peer's) that takes presses and keys.
class X11PopupMenu : public X11Presenter {
protected:
  void SetUp() override {
    X11Presenter::SetUp();
    if (IsSkipped()) return;
    screen = std::make_unique<TScreen>(nullptr);
    app = std::make_unique<TApplication>(nullptr);
    menu = new TTBPopupMenu(app.get());
    for (const char* name : {"New", "Open", "Close"}) {
      auto* item = new TTBItem(nullptr);
      item->SetName(name);
      item->SetCaption(std::string("&") + name);
      item->OnClick = [this, name](TComponent*) { clicks.push_back(name); };
      menu->Items().Add(item);
    }
    XSetWindowAttributes foreign{};
    foreign.event_mask = ButtonPressMask | KeyPressMask;
    foreign.override_redirect = True;
    other = XCreateWindow(peer->display, DefaultRootWindow(peer->display), 800, 600, 200, 150, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWEventMask | CWOverrideRedirect, &foreign);
    XMapWindow(peer->display, other);
    XSync(peer->display, False);
  }
  void TearDown() override {
    if (other != None) XDestroyWindow(peer->display, other);
    app.reset();
    screen.reset();
    X11Presenter::TearDown();
  }

  // Pops the menu up at the point; `inside` runs once its window is on the display (its loop serving meanwhile).
  // A watchdog ends a menu still open after ten seconds by taking its capture away, so a fault fails the test
  // instead of hanging it; answers whether it had to.
  bool PopupAt(TPoint at, const std::function<void(HWND)>& inside) {
    constexpr UINT kLook = WM_USER;
    constexpr UINT kEnd = WM_USER + 1;
    std::atomic<bool> done{false};
    std::atomic<bool> timedOut{false};
    HWND helper = nullptr;
    int turns = 0;
    helper = AllocateHWnd([&](TMessage& message) {
      if (message.Msg == kEnd) {
        ReleaseCapture();
        return;
      }
      if (message.Msg != kLook) {
        message.Result = DefWindowProc(helper, message.Msg, message.WParam, message.LParam);
        return;
      }
      auto* popup = dynamic_cast<TTBPopupWindow*>(FindDragTarget({at.X + 5, at.Y + 5}, true));
      if (popup == nullptr) {
        if (++turns < 200) PostMessage(helper, kLook);
        return;
      }
      PresentBeforeWait();
      XSync(peer->display, False);
      inside(popup->Handle());
    });
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (!done) {
        timedOut = true;
        PostMessage(helper, kEnd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    PostMessage(helper, kLook);
    menu->Popup(at.X, at.Y);
    ProcessMessages();
    done = true;
    watchdog.join();
    DeallocateHWnd(helper);
    return timedOut;
  }

  bool OtherGot(int type) {
    XSync(peer->display, False);
    XEvent event;
    return XCheckTypedWindowEvent(peer->display, other, type, &event);
  }

  std::unique_ptr<TScreen> screen;
  std::unique_ptr<TApplication> app;
  TTBPopupMenu* menu = nullptr;
  Window other = None;
  std::vector<std::string> clicks;
};

TEST_F(X11PopupMenu, TheMenuIsAnOverrideRedirectWindowShowingWhatWasDrawnAndAClickElsewhereEndsIt) {
  const TPoint at{300, 200};
  bool checked = false;
  const bool timedOut = PopupAt(at, [&](HWND popup) {
    TRect r;
    GetWindowRect(popup, r);
    const Window xid = XWindowAt({at.X + 5, at.Y + 5});
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(peer->display, xid, &attributes));
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ((TRect{attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height}),
              r);
    EXPECT_TRUE(SamePixels(*Grab(xid, r.Width(), r.Height()), *WindowSurface(popup)));
    checked = true;
    // A click on another program's window.
    FakeMove({850, 650});
    FakeButton(1, true);
    FakeButton(1, false);
  });
  EXPECT_TRUE(checked);
  EXPECT_FALSE(timedOut) << "the click elsewhere did not end the menu";
  EXPECT_TRUE(clicks.empty());
  EXPECT_FALSE(OtherGot(ButtonPress));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_TRUE(errors.empty());
}

TEST_F(X11PopupMenu, AMenuFromTheHiddenApplicationWindowTakesTheKeysWhileAnotherProgramHasTheFocus) {
  XSetInputFocus(peer->display, other, RevertToParent, CurrentTime);
  XSync(peer->display, False);
  Settle();
  // As the tray does before its menu: the application's own (hidden) window is brought forward by code.
  SetForegroundWindow(app->Handle());
  const bool timedOut = PopupAt({300, 200}, [&](HWND) {
    for (int i = 0; i < 2; ++i) {
      FakeKeysym(XK_Down, true);
      FakeKeysym(XK_Down, false);
    }
    FakeKeysym(XK_Return, true);
    FakeKeysym(XK_Return, false);
  });
  EXPECT_FALSE(timedOut) << "the keys did not reach the menu";
  EXPECT_EQ(clicks, std::vector<std::string>{"Open"});
  EXPECT_FALSE(OtherGot(KeyPress));
  EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace qv::testing
