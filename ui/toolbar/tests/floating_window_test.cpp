// The floating window parent: its hit codes, its frame, the mouse entry points of its frame, and how it shows,
// hides, owns, stacks and activates with the form it belongs to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/canvas/edges.h"
#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/stdctrls.h"
#include "platform/winsys/paint.h"
#include "ui/toolbar/tests/dock_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using enum TTBSizeHandle;

const std::filesystem::path kGoldenDir{QV_TOOLBAR_GOLDEN_DIR};

class FloatingWindow : public DockTest {
protected:
  void SetUp() override {
    DockTest::SetUp();
    SetApplicationActive(true);
    bar = MakeBar(topDock);
    bar->content = {120, 80};
    bar->SetCaption("Tools");
    bar->SetFloatingPosition({700, 400});
    bar->SetFloating(true);
    parent = bar->FloatParent();
    ProcessMessages();
  }
  HWND Floating() const { return parent->Handle(); }
  TRect WindowRect() const {
    TRect r{};
    GetWindowRect(Floating(), r);
    return r;
  }
  // A point of the floating window in window coordinates; negative coordinates count from the right or bottom.
  TPoint At(int x, int y) const {
    const TRect r = WindowRect();
    return {r.Left + (x < 0 ? r.Width() + x : x), r.Top + (y < 0 ? r.Height() + y : y)};
  }
  int HitTest(TPoint screen) const {
    return static_cast<int>(SendMessage(Floating(), WM_NCHITTEST, 0, PointToLParam(screen)));
  }
  int Border() const { return bar->GetFloatingBorderSize().X; }
  static int Caption() { return GetSystemMetrics(SM_CYSMCAPTION) - 1; }

  TestBar* bar = nullptr;
  TTBFloatingWindowParent* parent = nullptr;
};

TEST_F(FloatingWindow, HitCodesFollowCaptionCloseButtonBordersAndCorners) {
  const int b = Border(), c = Caption();
  const int k = c + b;  // the corner size
  struct Case {
    const char* name;
    TPoint at;  // At()'s coordinates
    int eightCorner, edgesOnly;
  };
  const Case cases[] = {
      {"caption", {b, b}, HitCaption, HitCaption},
      {"caption before the close button", {-b - c - 1, b + c - 1}, HitCaption, HitCaption},
      {"close button", {-b - 1, b}, HitCloseButton, HitCloseButton},
      {"client", {60, 60}, HTCLIENT, HTCLIENT},
      {"left", {0, 60}, HTLEFT, HTLEFT},
      {"left, top corner", {0, k - 1}, HTTOPLEFT, HTLEFT},
      {"left, below the corner", {b - 1, k}, HTLEFT, HTLEFT},
      {"left, bottom corner", {0, -k}, HTBOTTOMLEFT, HTLEFT},
      {"right", {-1, 60}, HTRIGHT, HTRIGHT},
      {"right, one pixel deeper beside the caption line", {-b - 1, b + c}, HTRIGHT, HTRIGHT},
      {"left, not deeper beside the caption line", {b, b + c}, HTNOWHERE, HTNOWHERE},
      {"right, top corner", {-1, 0}, HTTOPRIGHT, HTTOP},
      {"right, bottom corner", {-1, -k}, HTBOTTOMRIGHT, HTRIGHT},
      {"top", {60, 0}, HTTOP, HTTOP},
      {"top, left corner", {k - 1, 0}, HTTOPLEFT, HTTOP},
      {"top, past the left corner", {k, 1}, HTTOP, HTTOP},
      {"top, right corner", {-k, 0}, HTTOPRIGHT, HTTOP},
      {"bottom", {60, -1}, HTBOTTOM, HTBOTTOM},
      {"bottom, left corner", {k - 1, -1}, HTBOTTOMLEFT, HTBOTTOM},
      {"bottom, right corner", {-k, -b}, HTBOTTOMRIGHT, HTBOTTOM},
  };
  for (const bool eightCorner : {true, false}) {
    bar->SetDockableWindowStyles(eightCorner ? TTBDockableWindowStyles{TTBDockableWindowStyle::tbdsResizeEightCorner}
                                             : TTBDockableWindowStyles{});
    for (const Case& x : cases) {
      SCOPED_TRACE(std::string(x.name) + (eightCorner ? ", eight corners" : ", edges only"));
      EXPECT_EQ(HitTest(At(x.at.X, x.at.Y)), eightCorner ? x.eightCorner : x.edgesOnly)
          << WindowRect().Width() << "x" << WindowRect().Height() << " b" << b << " c" << c;
    }
  }

  // Without the close button its square is caption; without a caption the client area reaches the border.
  bar->SetCloseButton(false);
  EXPECT_EQ(HitTest(At(-b - 1, b)), HitCaption);
  bar->SetShowCaption(false);
  EXPECT_EQ(HitTest(At(b, b)), HTCLIENT);
  bar->SetShowCaption(true);

  // Not resizable: the border answers nothing, the caption still answers.
  bar->SetResizable(false);
  parent = bar->FloatParent();
  const int fixed = Border();
  for (const TPoint p : {TPoint{0, 60}, TPoint{-1, 60}, TPoint{60, 0}, TPoint{60, -1}, TPoint{0, 0}}) {
    EXPECT_EQ(HitTest(At(p.X, p.Y)), HTNOWHERE) << p.X << "," << p.Y;
  }
  EXPECT_EQ(HitTest(At(fixed, fixed)), HitCaption);
}

TEST_F(FloatingWindow, FrameStylesAndSizeLimits) {
  EXPECT_EQ(GetWindowLongPtr(Floating(), GWL_STYLE) & ~(WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS),
            LONG_PTR{WS_POPUP | WS_BORDER | WS_THICKFRAME});
  EXPECT_EQ(GetWindowLongPtr(Floating(), GWL_EXSTYLE) & ~WS_EX_TOPMOST, LONG_PTR{WS_EX_TOOLWINDOW});
  MINMAXINFO info;
  SendMessage(Floating(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize, (TPoint{1, 1}));
  EXPECT_EQ(info.ptMaxTrackSize, (TPoint{32767, 32767}));
  // Its styles are a menu's: only its presentation has a desktop manage it as a palette of its form.
  EXPECT_EQ(GetWindowPresentation(Floating()), TWindowPresentation::Utility);
  bar->SetResizable(false);
  EXPECT_EQ(GetWindowLongPtr(bar->FloatParent()->Handle(), GWL_STYLE) & WS_THICKFRAME, 0);
  EXPECT_EQ(GetWindowPresentation(bar->FloatParent()->Handle()), TWindowPresentation::Utility);
}

TEST_F(FloatingWindow, PaintsARaisedBorderTheSmallCaptionAndTheCloseButton) {
  const int b = Border(), c = Caption();
  const TRect button = parent->GetCloseButtonRect();
  struct Case {
    const char* name;
    bool gradient, inactive;
    int left, right;  // the caption's colour at its left end, and around the close button
  };
  const Case cases[] = {
      {"active", false, false, COLOR_ACTIVECAPTION, COLOR_ACTIVECAPTION},
      {"inactive", false, true, COLOR_INACTIVECAPTION, COLOR_INACTIVECAPTION},
      {"active gradient", true, false, COLOR_ACTIVECAPTION, COLOR_GRADIENTACTIVECAPTION},
      {"inactive gradient", true, true, COLOR_INACTIVECAPTION, COLOR_GRADIENTINACTIVECAPTION},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(x.name);
    SystemSettings settings = GetSystemSettings();
    settings.gradientCaptions = x.gradient;
    SetSystemSettings(settings);
    bar->SetInactiveCaption(x.inactive);
    const auto picture = RenderWindow(Floating());
    const auto pixel = [&](int px, int py) { return PixelToColor(picture->Pixel(px, py)); };
    const int w = picture->Width(), h = picture->Height();
    // Raised: light outside, highlight inside at the top left; dark shadow and shadow at the bottom right; the
    // rest of the border is button face.
    EXPECT_EQ(pixel(0, 40), ColorToRGB(cl3DLight));
    EXPECT_EQ(pixel(1, 40), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(pixel(w - 1, 40), ColorToRGB(cl3DDkShadow));
    EXPECT_EQ(pixel(w - 2, 40), ColorToRGB(clBtnShadow));
    EXPECT_EQ(pixel(b - 1, 40), ColorToRGB(clBtnFace));
    EXPECT_EQ(pixel(40, h - b), ColorToRGB(clBtnFace));
    // The caption, the button-face line below it, and the caption's colour around the close button's face.
    EXPECT_EQ(pixel(b, b + c - 1), ColorToRGB(SystemColor(x.left)));
    EXPECT_EQ(pixel(b + 10, b + c), ColorToRGB(clBtnFace));
    EXPECT_EQ(pixel(button.Right - 1, button.Top), ColorToRGB(SystemColor(x.right)));
    EXPECT_EQ(pixel(button.Right - 1, button.Bottom - 1), ColorToRGB(SystemColor(x.right)));
  }
}

TEST_F(FloatingWindow, FramesMatchTheirGoldensWithTheFixedEngine) {
  TFixedTextEngine fixed;
  ScopedTextEngine engine(fixed);
  SystemSettings settings = GetSystemSettings();
  settings.gradientCaptions = false;
  SetSystemSettings(settings);
  EXPECT_TRUE(MatchesGoldenFile(*RenderWindow(Floating()), kGoldenDir, "floating_active"));
  bar->SetInactiveCaption(true);
  settings.gradientCaptions = true;
  SetSystemSettings(settings);
  EXPECT_TRUE(MatchesGoldenFile(*RenderWindow(Floating()), kGoldenDir, "floating_inactive_gradient"));
}

TEST_F(FloatingWindow, TheCloseButtonIsPressedWhileTheMouseHoldsItAndClosesOnlyWhenReleasedOverIt) {
  int closes = 0;
  bar->OnClose = [&](TComponent*) { ++closes; };
  const TRect window = WindowRect();
  const TRect button = OffsetRect(parent->GetCloseButtonRect(), window.Left, window.Top);
  const TPoint over{button.Left + 5, button.Top + 5}, outside{window.Left + 20, window.Bottom + 40};
  const TRect face{button.Left, button.Top + 2, button.Right - 2, button.Bottom - 2};
  // What the screen shows of the button's face while the button is held.
  std::vector<TColor> held;
  const auto faceTopLeft = [&] { return PixelToColor(TakeScreenshot()->Pixel(face.Left, face.Top)); };
  const TColor released = faceTopLeft();

  // Out and back in, released outside: not closed.
  InputMouseDown(MouseButton::Left, over);
  InputMouseMove(outside);
  InputMouseUp(MouseButton::Left, outside);
  ProcessMessages();
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(bar->Visible());
  EXPECT_FALSE(parent->CloseButtonDown());
  EXPECT_EQ(faceTopLeft(), released);

  // Held down until the loop has nothing else to do (a paint elsewhere comes after all input): drawn pushed;
  // released over it: closed.
  HWND elsewhere = MakeWindow({"TElsewhere", "", nullptr, nullptr, [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                                 if (m != WM_PAINT) return DefWindowProc(w, m, wp, lp);
                                 PAINTSTRUCT paint;
                                 BeginPaint(w, paint);
                                 EndPaint(w, paint);
                                 held.push_back(faceTopLeft());
                                 InputMouseUp(MouseButton::Left, over);
                                 return LRESULT{0};
                               },
                               WS_POPUP | WS_VISIBLE, 0, 0, {0, 900, 20, 920}});
  Advance(1000);  // not a double click
  held.clear();
  InvalidateRect(elsewhere, nullptr, false);
  InputMouseDown(MouseButton::Left, over);
  ProcessMessages();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(held[0], released);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(bar->Visible());
  EXPECT_FALSE(IsWindowVisible(Floating()));
}

TEST_F(FloatingWindow, PressesOnTheFrameStartMovingSizingDoubleClickAndTheContextMenu) {
  const int b = Border();
  const TPoint caption = At(b + 10, b + 3);
  InputClick(MouseButton::Left, caption);
  ProcessMessages();
  EXPECT_THAT(bar->moves, ElementsAre(bar->ScreenToClient(caption)));
  EXPECT_THAT(bar->sizings, IsEmpty());

  // Toolbars size from their edges only.
  bar->SetDockableWindowStyles({});
  for (const TPoint p : {At(0, 60), At(-1, 60), At(60, 0), At(60, -1)}) InputClick(MouseButton::Left, p);
  ProcessMessages();
  EXPECT_THAT(bar->sizings, ElementsAre(twshLeft, twshRight, twshTop, twshBottom));
  bar->SetDockableWindowStyles({TTBDockableWindowStyle::tbdsResizeEightCorner});
  bar->sizings.clear();
  InputClick(MouseButton::Left, At(-1, -1));
  InputClick(MouseButton::Left, At(0, 0));
  ProcessMessages();
  EXPECT_THAT(bar->sizings, ElementsAre(twshBottomRight, twshTopLeft));
  // The window is not moved or sized by anyone else meanwhile.
  EXPECT_EQ((TPoint{WindowRect().Left, WindowRect().Top}), (TPoint{700, 400}));

  // A right click on the frame shows the window's context menu where it was clicked.
  auto* menu = new RecordingPopupMenu(form);
  bar->SetPopupMenu(menu);
  InputClick(MouseButton::Right, caption);
  ProcessMessages();
  EXPECT_THAT(menu->popups, ElementsAre(caption));
  EXPECT_THAT(menu->components, ElementsAre(bar));

  // A double click on the caption docks the window again.
  SendMessage(Floating(), WM_NCLBUTTONDBLCLK, HitCaption, PointToLParam(caption));
  EXPECT_TRUE(bar->Docked());
  EXPECT_EQ(bar->CurrentDock(), topDock);
  EXPECT_TRUE(errors.empty());
}

TEST_F(FloatingWindow, ANotResizableWindowIgnoresPressesOnItsBorder) {
  bar->SetResizable(false);
  parent = bar->FloatParent();
  ProcessMessages();
  const TRect before = WindowRect();
  SendMessage(Floating(), WM_NCLBUTTONDOWN, HTRIGHT, PointToLParam(At(-1, 60)));
  InputClick(MouseButton::Left, At(-1, 60));
  ProcessMessages();
  EXPECT_THAT(bar->sizings, IsEmpty());
  EXPECT_EQ(WindowRect(), before);
}

TEST_F(FloatingWindow, ACaptionChangeRepaintsOnlyTheCaption) {
  const int b = Border(), c = Caption();
  const TRect button = parent->GetCloseButtonRect();
  // Paint the whole frame over, then change the caption.
  HDC dc = GetWindowDC(Floating());
  dc->FillRect({0, 0, WindowRect().Width(), WindowRect().Height()}, CreateSolidBrush(clRed));
  ReleaseDC(Floating(), dc);
  bar->SetCaption("Other tools");
  const auto screen = TakeScreenshot();
  const TPoint origin{WindowRect().Left, WindowRect().Top};
  const auto pixel = [&](int x, int y) { return PixelToColor(screen->Pixel(origin.X + x, origin.Y + y)); };
  EXPECT_EQ(parent->Caption(), "Other tools");
  EXPECT_NE(pixel(b, b + c - 1), ColorToRGB(clRed));
  EXPECT_NE(pixel(b + 10, b + c), ColorToRGB(clRed));
  EXPECT_EQ(pixel(0, 40), ColorToRGB(clRed));
  EXPECT_EQ(pixel(button.Left + 4, button.Top + 4), ColorToRGB(clRed));
}

// ---- Showing state, owner, z-order and activation

TEST_F(FloatingWindow, ShowsOnlyWhileItsFormIsShownAndTheApplicationIsActiveWhenAsked) {
  struct Case {
    const char* name;
    std::function<void()> cause, undo;
    bool hideWhenInactive;
    bool shown;
    bool inactiveCaption;
  };
  const Case cases[] = {
      {"form hidden", [&] { form->Hide(); }, [&] { form->Show(); }, true, false, false},
      {"form minimised", [&] { ShowWindow(form->Handle(), SW_MINIMIZE); },
       [&] { ShowWindow(form->Handle(), SW_RESTORE); }, true, false, false},
      {"application minimised", [&] { ShowWindow(app->Handle(), SW_MINIMIZE); },
       [&] { ShowWindow(app->Handle(), SW_RESTORE); }, true, false, false},
      {"application inactive", [&] { SetApplicationActive(false); }, [&] { SetApplicationActive(true); }, true, false,
       false},
      {"application inactive, kept", [&] { SetApplicationActive(false); }, [&] { SetApplicationActive(true); }, false,
       true, true},
      {"window hidden", [&] { bar->SetVisible(false); }, [&] { bar->SetVisible(true); }, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar->SetHideWhenInactive(c.hideWhenInactive);
    ASSERT_TRUE(IsWindowVisible(Floating()));
    c.cause();
    bar->UpdateVisibility();
    EXPECT_EQ(bar->GetShowingState(), c.shown);
    EXPECT_EQ(IsWindowVisible(Floating()), c.shown);
    EXPECT_EQ(bar->InactiveCaption(), c.inactiveCaption);
    c.undo();
    bar->UpdateVisibility();
    EXPECT_TRUE(IsWindowVisible(Floating()));
    EXPECT_TRUE(IsWindowVisible(bar->Handle()));
    EXPECT_FALSE(bar->InactiveCaption());
  }
  // While it moves to another parent its showing state is off; afterwards it shows again.
  std::vector<bool> whileMoving;
  bar->OnDockChangingHidden = [&](TComponent*, bool, TTBDock*) { whileMoving.push_back(bar->GetShowingState()); };
  bar->SetCurrentDock(topDock);
  bar->SetFloating(true);
  EXPECT_EQ(whileMoving, (std::vector<bool>{false, false}));
  EXPECT_TRUE(IsWindowVisible(Floating()));
}

TEST_F(FloatingWindow, IsOwnedByItsFormAndSitsDirectlyAboveTheWindowsItsFormOwns) {
  EXPECT_EQ(GetOwner(Floating()), form->Handle());
  // A window the form owns, and an unrelated one above both.
  HWND owned = MakeWindow({"TOwned", "", nullptr, form->Handle(), {}, WS_POPUP | WS_VISIBLE, 0, 0, {150, 150, 250, 250}});
  HWND unrelated = MakeWindow({"TOther", "", nullptr, nullptr, {}, WS_POPUP | WS_VISIBLE, 0, 0, {0, 0, 50, 50}});
  SetWindowPos(unrelated, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Owner first, then hidden and shown again: it goes below the unrelated window, above the form's own windows.
  SetWindowLongPtr(Floating(), GWLP_HWNDPARENT, 0);
  bar->SetVisible(false);
  bar->SetVisible(true);
  EXPECT_EQ(GetOwner(Floating()), form->Handle());
  EXPECT_EQ(GetWindow(Floating(), GW_HWNDPREV), unrelated);
  HWND below = GetWindow(Floating(), GW_HWNDNEXT);
  EXPECT_TRUE(below == owned || below == form->Handle());

  // On top of all forms: owned by the application window, topmost while enabled.
  bar->SetFloatingMode(TTBFloatingMode::fmOnTopOfAllForms);
  EXPECT_EQ(GetOwner(Floating()), app->Handle());
  EXPECT_TRUE(GetWindowLongPtr(Floating(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  bar->SetEnabled(false);
  EXPECT_FALSE(GetWindowLongPtr(Floating(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  bar->SetEnabled(true);
  EXPECT_TRUE(GetWindowLongPtr(Floating(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  // It stays shown when its form hides.
  form->Hide();
  bar->UpdateVisibility();
  EXPECT_TRUE(IsWindowVisible(Floating()));
}

TEST_F(FloatingWindow, NeverKeepsTheActivation) {
  form->SetFocus();
  ASSERT_EQ(GetActiveWindow(), form->Handle());
  HWND other = MakeWindow({"TOther", "", nullptr, nullptr, {}, WS_POPUP | WS_VISIBLE, 0, 0, {0, 0, 50, 50}});
  SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(Floating(), other, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  // A click leaves the form active with an active caption and brings the floating window to the top.
  MessageRecorder formMessages(form->Handle());
  InputClick(MouseButton::Left, bar->ClientToScreen({60, 40}));
  ProcessMessages();
  EXPECT_EQ(GetActiveWindow(), form->Handle());
  EXPECT_EQ(GetWindow(Floating(), GW_HWNDPREV), nullptr);
  for (const RecordedMessage& m : formMessages.Messages()) {
    if (m.message == WM_NCACTIVATE) {
      EXPECT_NE(m.wParam, 0u);
    }
  }

  // Activated by code while another window is active, it hands the activation to its form; the form's caption
  // is told it is active.
  auto* otherForm = CreateNewForm<TForm>(*app);
  otherForm->SetBounds(10, 10, 100, 100);
  otherForm->Show();
  otherForm->SetFocus();
  ASSERT_EQ(GetActiveWindow(), otherForm->Handle());
  formMessages.Clear();
  SetActiveWindow(Floating());
  EXPECT_EQ(GetActiveWindow(), form->Handle());
  bool activeAfter = false;
  for (const auto& m : formMessages.Messages()) {
    if (m.message == WM_NCACTIVATE) activeAfter = m.wParam != 0;
  }
  EXPECT_TRUE(activeAfter);

  // Alt+F4 closes the form, not the toolbar.
  int formCloses = 0;
  form->OnClose = [&](TComponent*, TCloseAction& action) {
    ++formCloses;
    action = TCloseAction::caNone;
  };
  SendMessage(Floating(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(formCloses, 1);
  EXPECT_TRUE(bar->Visible());
  EXPECT_TRUE(IsWindow(Floating()));
  EXPECT_TRUE(errors.empty());
}

// Floating shows the floating window without taking the activation: the form stays active and its focused
// control keeps the keys, whether the window is made for the toolbar or shown again.
TEST_F(FloatingWindow, FloatingLeavesTheFormActiveAndItsControlFocused) {
  auto* edit = Make<TEdit>(*form, form, "Edit1", Bounds(10, 200, 60, 20));
  auto* second = MakeBar(topDock, "Bar2");
  bar->SetCurrentDock(topDock);
  ProcessMessages();
  ASSERT_FALSE(IsWindowVisible(Floating()));
  struct Case {
    const char* what;
    TestBar* bar;
  };
  for (const Case& c : {Case{"a new floating window", second}, Case{"the floating window shown again", bar}}) {
    SCOPED_TRACE(c.what);
    form->SetFocus();
    form->SetActiveControl(edit);
    ProcessMessages();
    ASSERT_EQ(GetFocus(), edit->Handle());
    c.bar->SetFloating(true);
    ProcessMessages();
    ASSERT_TRUE(IsWindowVisible(c.bar->FloatParent()->Handle()));
    EXPECT_EQ(GetActiveWindow(), form->Handle());
    EXPECT_EQ(GetFocus(), edit->Handle());
  }
}

TEST_F(FloatingWindow, HiddenWhileActiveItPassesTheActivationOn) {
  // Made active behind the window system's back of the rules: the form is hidden meanwhile.
  form->Hide();
  SetApplicationActive(true);
  bar->UpdateVisibility();
  ASSERT_FALSE(IsWindowVisible(Floating()));
  auto* other = CreateNewForm<TForm>(*app);
  other->SetBounds(10, 10, 100, 100);
  other->Show();
  form->Show();
  bar->UpdateVisibility();
  ASSERT_TRUE(IsWindowVisible(Floating()));
  ActivateWindow(Floating(), WA_ACTIVE);
  SetWindowPos(Floating(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  bar->SetVisible(false);
  EXPECT_NE(GetActiveWindow(), Floating());
  EXPECT_NE(GetActiveWindow(), nullptr);
}

TEST_F(FloatingWindow, EscapeInAFloatingToolbarGivesTheFocusBackToTheForm) {
  auto* edit = Make<TEdit>(*form, bar, "Edit1", Bounds(4, 4, 60, 20));
  auto* formEdit = Make<TEdit>(*form, form, "Edit2", Bounds(10, 200, 60, 20));
  form->SetActiveControl(formEdit);
  ProcessMessages();
  SetFocus(edit->Handle());
  app->ProcessMessages();
  ASSERT_EQ(GetFocus(), edit->Handle());
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  EXPECT_TRUE(GetFocus() == formEdit->Handle() || GetFocus() == form->Handle());
  EXPECT_NE(GetFocus(), edit->Handle());
}

} // namespace
} // namespace qv::testing
