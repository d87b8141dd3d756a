/*
 * Drives the window menu of a form through queued keyboard and mouse input and checks the popup,
 * the WM_SYSCOMMAND values, the message order and the capture. The menu runs a loop of its own
 * inside ProcessMessages, so a test queues its input first and pumps afterwards. What must be seen
 * while the popup is open is gathered from inside: the window procedure answers WM_INITMENUPOPUP
 * by posting WM_USER to itself, and the menu's loop delivers that. Recorders are attached after
 * the form has settled, so they hold just the messages the input caused.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "platform/winsys/menu.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/move_size.h"
#include "platform/winsys/nonclient.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// Keeps arrival order, so a result such as SC_KEYMENU, SC_MOVE also shows that the menu was opened
// before the command was chosen.
std::vector<WPARAM> Commands(const MessageRecorder& recorder) {
  std::vector<WPARAM> result;
  for (const RecordedMessage& m : recorder.Messages()) {
    if (m.message == WM_SYSCOMMAND) result.push_back(m.wParam);
  }
  return result;
}

class SystemMenu : public WinsysTest {
protected:
  // The default style has no WS_MAXIMIZEBOX, which is why Maximize shows up grayed in these tests.
  // Pumping before returning keeps creation and activation traffic out of a recorder attached
  // later.
  HWND Form(DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, WNDPROC proc = {}) {
    WindowParams params;
    params.className = "TForm";
    params.caption = "Form";
    params.style = style | WS_VISIBLE;
    params.bounds = Bounds(100, 100, 300, 200);
    params.proc = std::move(proc);
    HWND window = MakeWindow(params);
    ProcessMessages();
    return window;
  }

  // Alt stays down around the Space so that the two form one shortcut. The menu opens when the
  // messages are processed, not here, which lets callers queue the menu's own keys behind it.
  static void AltSpace() {
    InputKeyDown(VK_MENU);
    InputKey(VK_SPACE);
    InputKeyUp(VK_MENU);
  }

  // "#32768" is the system's class name for popup menus; the null caption matches whatever text
  // the window has. Null means no menu is open.
  static HWND OpenPopup() { return FindWindow("#32768", nullptr); }
};

TEST_F(SystemMenu, HoldsTheWindowCommandsWhichMayBeGrayedOrDeleted) {
  HWND window = Form();
  HMENU menu = GetSystemMenu(window, false);
  ASSERT_NE(menu, nullptr);
  // Asking again yields the same handle, so the changes made below stay with the window.
  EXPECT_EQ(GetSystemMenu(window, false), menu);
  std::vector<UINT> ids;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) ids.push_back(GetMenuItemID(menu, i));
  // The separator at position 5 has no command and reports 0.
  EXPECT_THAT(ids, ElementsAre(SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0u, SC_CLOSE));
  EXPECT_EQ(GetMenuString(menu, SC_CLOSE, MF_BYCOMMAND), "&Close\tAlt+F4");
  EXPECT_EQ(GetMenuState(menu, 5, MF_BYPOSITION), MF_SEPARATOR);
  // The return value is the state before the call: Move was enabled, and the next line sees it
  // grayed.
  EXPECT_EQ(EnableMenuItem(menu, SC_MOVE, MF_BYCOMMAND | MF_GRAYED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_TRUE(DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND));
  // Position 0 is Restore. With Maximize gone as well, 7 - 2 = 5 items remain, and deleting
  // Maximize a second time fails.
  EXPECT_TRUE(DeleteMenu(menu, 0, MF_BYPOSITION));
  EXPECT_FALSE(DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(EnableMenuItem(menu, 0xBEEF, MF_BYCOMMAND), -1);
  // Passing true resets the menu and returns null. The handle held here shows the standard seven
  // items again, with Move enabled.
  EXPECT_EQ(GetSystemMenu(window, true), nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 7);
  EXPECT_EQ(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), MF_ENABLED);
  DestroyWindow(window);
  // The menu goes away with its window, so a kept handle answers with the error values.
  EXPECT_EQ(GetMenuItemCount(menu), -1);
  EXPECT_EQ(GetMenuItemID(menu, 0), kNoMenuItem);
}

TEST_F(SystemMenu, AltSpaceOpensItUnderTheCaptionWithTheStatesOfTheWindow) {
  std::vector<UINT> states;
  HWND window = Form(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
                     [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_INITMENUPOPUP) {
      const auto menu = reinterpret_cast<HMENU>(wp);
      for (int i = 0; i < GetMenuItemCount(menu); ++i) states.push_back(GetMenuState(menu, i, MF_BYPOSITION));
      // A high word of 1 in lParam tells the procedure that this popup is the window menu.
      EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(lp)), 1);
      // The popup is shown with the first item selected; look at it before the loop takes the Escape.
      PostMessage(w, WM_USER);
    }
    HWND popup = OpenPopup();
    if (m == WM_USER && popup) {
      TRect r;
      GetWindowRect(popup, r);
      const TRect caption = GetFrameLayout(w).caption;
      // The frame layout is relative to the window, whose corner is at (100, 100), while the
      // popup's rectangle is in screen coordinates.
      EXPECT_EQ(r.Left, 100 + caption.Left);
      EXPECT_EQ(r.Top, 100 + caption.Bottom + 1);
      // Paints the popup now; the screenshot would otherwise be taken before its items are drawn.
      UpdateWindow(popup);
      std::shared_ptr<TSurface> shot = TakeScreenshot();
      // The first item is highlighted although it is grayed: selection and availability are
      // separate.
      EXPECT_EQ(PixelToColor(shot->Pixel(r.Left + 6, r.Top + 8)), ColorToRGB(clHighlight));
      EXPECT_EQ(PixelToColor(shot->Pixel(r.Left + 6, r.Bottom - 10)), ColorToRGB(clMenu));
      // The popup takes the mouse capture but leaves the form active.
      EXPECT_EQ(GetActiveWindow(), w);
      EXPECT_EQ(GetCapture(), popup);
    }
    return DefWindowProc(w, m, wp, lp);
  });
  MessageRecorder trace(window);
  AltSpace();
  InputKey(VK_ESCAPE);
  ProcessMessages();
  // Restore is grayed because the window is in its normal state, Maximize because the style lacks
  // its box.
  EXPECT_THAT(states, ElementsAre(MF_GRAYED, MF_ENABLED, MF_ENABLED, MF_ENABLED, MF_GRAYED, MF_SEPARATOR, MF_ENABLED));
  EXPECT_THAT(Only(trace, {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_USER, WM_EXITMENULOOP}),
              ElementsAre(WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_USER, WM_EXITMENULOOP));
  // SC_KEYMENU comes from opening the menu; Escape adds no command.
  EXPECT_THAT(Commands(trace), ElementsAre(SC_KEYMENU));
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(SystemMenu, TheKeyboardChoosesByArrowsOrAccessCharacterButNeverAGrayedItem) {
  struct Case {
    const char* name;
    std::vector<int> keys;  // after Alt+Space
    std::vector<WPARAM> commands;
    // An empty rectangle means the window must be gone afterwards.
    TRect expected;
  };
  const int k = kKeyboardStep;
  // The menu starts on Restore, so one Down reaches Move, and the keys left after Return feed the
  // move loop, whose single Right shifts the window by k. From Restore, Up wraps to Close, and the
  // following Up and Down cancel out.
  const Case cases[] = {
      {"Move, then the keyboard move loop", {VK_DOWN, VK_RETURN, VK_RIGHT, VK_RETURN}, {SC_KEYMENU, SC_MOVE},
       Bounds(100 + k, 100, 300, 200)},
      {"up wraps round to Close", {VK_UP, VK_UP, VK_DOWN, VK_RETURN}, {SC_KEYMENU, SC_CLOSE}, {}},
      {"access character", {'N'}, {SC_KEYMENU, SC_MINIMIZE}, Bounds(100, 100, 300, 200)},
      {"grayed by access character, then Escape", {'X', VK_ESCAPE}, {SC_KEYMENU}, Bounds(100, 100, 300, 200)},
      {"Return on the grayed first item", {VK_RETURN}, {SC_KEYMENU}, Bounds(100, 100, 300, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = Form();
    MessageRecorder trace(window);
    AltSpace();
    for (int key : c.keys) InputKey(key);
    ProcessMessages();
    EXPECT_EQ(Commands(trace), c.commands);
    EXPECT_EQ(OpenPopup(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    // Close has destroyed this window, so there is no rectangle to compare and nothing left to
    // destroy.
    if (c.expected.IsEmpty()) {
      EXPECT_FALSE(IsWindow(window));
      continue;
    }
    TRect r;
    GetWindowRect(window, r);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(IsIconic(window), c.commands.back() == SC_MINIMIZE);
    DestroyWindow(window);
  }
}

TEST_F(SystemMenu, ARightClickOnTheCaptionOpensItAtTheCursorForTheMouse) {
  // The menu's loop runs inside the click, so the input is queued ahead; the popup is looked at from inside.
  TRect popupRect;
  HWND window = Form(WS_POPUP | WS_CAPTION | WS_SYSMENU, [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_INITMENUPOPUP) PostMessage(w, WM_USER);
    // Measured while the popup exists; the second half of the test aims its click from this
    // rectangle.
    if (m == WM_USER && OpenPopup()) GetWindowRect(OpenPopup(), popupRect);
    return DefWindowProc(w, m, wp, lp);
  });
  MessageRecorder trace(window);
  const TPoint caption{150, 110};
  // A click outside closes it without a command and is eaten.
  InputClick(MouseButton::Right, caption);
  InputClick(MouseButton::Left, {900, 900});
  ProcessMessages();
  EXPECT_EQ((TPoint{popupRect.Left, popupRect.Top}), caption);
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  // Opening by right click sends no SC_KEYMENU, unlike Alt+Space.
  EXPECT_THAT(Commands(trace), ElementsAre());

  // The last item is Close.
  const TPoint close{popupRect.Left + 20, popupRect.Bottom - 8};
  // The same click point opens the popup in the same place, so the position worked out from the
  // first opening still hits Close.
  InputClick(MouseButton::Right, caption);
  InputMouseMove(close);
  InputClick(MouseButton::Left, close);
  ProcessMessages();
  EXPECT_FALSE(IsWindow(window));
  // The iterator found below is dereferenced, so the test must stop here if the command is
  // missing.
  ASSERT_THAT(Commands(trace), ElementsAre(SC_CLOSE));
  const auto command = std::find_if(trace.Messages().begin(), trace.Messages().end(),
                                    [](const RecordedMessage& m) { return m.message == WM_SYSCOMMAND; });
  // For a mouse choice lParam carries the screen point of the click.
  EXPECT_EQ(LParamToPoint(command->lParam), close);
}

TEST_F(SystemMenu, AHandlerThrowingWhileTheMenuIsOpenClosesIt) {
  HWND window = Form(WS_POPUP | WS_CAPTION | WS_SYSMENU, [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // Posting delays the throw until the menu's loop is running, so the exception has to leave
    // through that loop.
    if (m == WM_INITMENUPOPUP) PostMessage(w, WM_USER);
    if (m == WM_USER) throw Exception("menu handler failed");
    return DefWindowProc(w, m, wp, lp);
  });
  AltSpace();
  ProcessMessages();
  EXPECT_EQ(errors, std::vector<String>{"menu handler failed"});
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  // A window without a window menu opens none.
  SetWindowLongPtr(window, GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_CAPTION);
  AltSpace();
  ProcessMessages();
  EXPECT_EQ(OpenPopup(), nullptr);
}

} // namespace
} // namespace qv::testing
