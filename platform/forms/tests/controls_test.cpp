/*
 * Checks what controls share whatever their kind: alignment and anchors, inherited colour and
 * font, windows that are recreated or moved, painting and mouse input of controls without a
 * window, notifications, coordinates and caption accelerators. Layout tests change a parent and
 * compare the rectangles of its children. Notification tests replace a control's WindowProc with a
 * recorder that passes each message on to the original procedure, and put the original back before
 * the locals it refers to go away.
 */
#include <gmock/gmock.h>

#include "forms_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

using Layout = FormsTest;

// Top and bottom controls take the full width first, left and right ones share the height between
// them, and the client control gets what is left. Controls of the same alignment stack by
// position: Top2 starts at 50, below Top, and ends up directly under it at 30.
TEST_F(Layout, AlignedControlsShareTheClientAreaInTheFrameworksOrder) {
  auto* form = app->CreateForm<TForm>();
  auto* host = Make<TestPanel>(*form, form, "Host", Bounds(0, 0, 300, 200));
  struct Case {
    const char* name;
    TAlign align;
    TRect bounds;
    TRect expected;
  };
  // Created in this order; the alignment, not the order, decides who takes the edges first.
  const std::vector<Case> cases = {
      {"Client", TAlign::alClient, Bounds(0, 0, 10, 10), {40, 30, 270, 180}},
      {"Left", TAlign::alLeft, Bounds(0, 0, 40, 10), {0, 30, 40, 180}},
      {"Top", TAlign::alTop, Bounds(0, 0, 10, 30), {0, 0, 300, 30}},
      {"Right", TAlign::alRight, Bounds(0, 0, 30, 10), {270, 30, 300, 180}},
      {"Bottom", TAlign::alBottom, Bounds(0, 0, 10, 20), {0, 180, 300, 200}},
      {"Top2", TAlign::alTop, Bounds(0, 50, 10, 5), {0, 30, 300, 35}},
  };
  std::vector<TControl*> controls;
  for (const Case& c : cases) {
    auto* control = Make<TestPanel>(*form, host, c.name, c.bounds);
    control->SetAlign(c.align);
    controls.push_back(control);
  }
  // The second top control goes below the first; the others shrink by its height.
  const std::vector<TRect> expected = {{40, 35, 270, 180}, {0, 35, 40, 180}, {0, 0, 300, 30},
                                       {270, 35, 300, 180}, {0, 180, 300, 200}, {0, 30, 300, 35}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(controls[i]->BoundsRect(), expected[i]);
  }
  // Growing the host moves the right and bottom controls and grows the client one; hiding one gives its room away.
  host->SetBounds(0, 0, 400, 300);
  // The host grows by 100 each way: the bottom strip now starts at 300 - 20 = 280 and the right
  // one at 400 - 30 = 370, which are the client control's new limits.
  EXPECT_EQ(controls[0]->BoundsRect(), (TRect{40, 35, 370, 280}));
  EXPECT_EQ(controls[3]->BoundsRect(), (TRect{370, 35, 400, 280}));
  controls[1]->Hide();
  EXPECT_EQ(controls[0]->BoundsRect(), (TRect{0, 35, 370, 280}));
  // With windows, the rectangles are those of the windows.
  form->Show();
  TRect r;
  // GetWindowRect answers in screen coordinates, so the result is mapped into the host's before it
  // is compared with BoundsRect.
  GetWindowRect(static_cast<TWinControl*>(controls[0])->Handle(), r);
  EXPECT_EQ(MapWindowRect(nullptr, host->Handle(), r), controls[0]->BoundsRect());
}

TEST_F(Layout, AnchorsKeepTheirDistancesWhenTheParentIsResized) {
  auto* form = app->CreateForm<TForm>();
  auto* host = Make<TestPanel>(*form, form, "Host", Bounds(0, 0, 200, 100));
  using A = TAnchorKind;
  struct Case {
    TAnchors anchors;
    TRect after;  // the parent grows by 100 x 50
  };
  // An edge that is anchored keeps its distance to the parent's edge. Right and bottom alone move
  // the control by the whole growth, 100 and 50; opposite anchors stretch it, so the right edge
  // goes from 60 to 160. With no anchor in a direction it moves by half the growth: left 10 + 50 =
  // 60, top 10 + 25 = 35.
  const std::vector<Case> cases = {
      {{A::akLeft, A::akTop}, {10, 10, 60, 40}},
      {{A::akRight, A::akBottom}, {110, 60, 160, 90}},
      {{A::akLeft, A::akTop, A::akRight, A::akBottom}, {10, 10, 160, 90}},
      {{A::akLeft, A::akRight}, {10, 35, 160, 65}},
      {{}, {60, 35, 110, 65}},
  };
  std::vector<TControl*> controls;
  for (const Case& c : cases) {
    auto* control = Make<TestPanel>(*form, host, "", Bounds(10, 10, 50, 30));
    control->SetAnchors(c.anchors);
    controls.push_back(control);
  }
  host->SetBounds(0, 0, 300, 150);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(controls[i]->BoundsRect(), cases[i].after);
  }
  // Shrinking back restores the first places.
  host->SetBounds(0, 0, 200, 100);
  // Every anchor set must come back to the same start, the halved moves included, so no rounding
  // or drift may stay behind.
  for (TControl* control : controls) EXPECT_EQ(control->BoundsRect(), (TRect{10, 10, 60, 40}));
}

TEST_F(Layout, ParentFontAndParentColorFollowTheParentUntilSetOwnValues) {
  auto* form = app->CreateForm<TestForm>();
  // Giving a control its own colour also ends its following of the parent, so the panel's two
  // later colours pass it by.
  form->check2->SetColor(clYellow);
  EXPECT_FALSE(form->check2->ParentColor());
  form->panel->SetColor(clRed);
  EXPECT_EQ(form->check1->Color(), clRed);
  form->panel->SetColor(clBlue);
  EXPECT_EQ(form->check1->Color(), clBlue);
  EXPECT_TRUE(form->check1->ParentColor());
  EXPECT_EQ(form->check2->Color(), clYellow);
  // Following again takes the parent's present colour at once, without waiting for its next
  // change.
  form->check2->SetParentColor(true);
  EXPECT_EQ(form->check2->Color(), clBlue);

  // The size set on the form passes down through the panel to check1, and to the edit as well.
  form->Font().SetSize(14);
  EXPECT_EQ(form->check1->Font().Size(), 14);
  EXPECT_EQ(form->edit->Font().Size(), 14);
  // A change made on the font object itself is enough to end ParentFont; the form's next size, 16,
  // then reaches check1 but not check2.
  form->check2->Font().SetSize(9);
  EXPECT_FALSE(form->check2->ParentFont());
  form->Font().SetSize(16);
  EXPECT_EQ(form->check1->Font().Size(), 16);
  EXPECT_EQ(form->check2->Font().Size(), 9);
  form->check2->SetParentFont(true);
  EXPECT_EQ(form->check2->Font().Size(), 16);
}

TEST_F(Layout, RecreateWndKeepsTextBoundsChildrenAndFocus) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  form->check2->SetFocus();
  form->panel->SetText("panel text");
  HWND oldPanel = form->panel->Handle();
  HWND oldCheck = form->check1->Handle();

  // Replacing the panel's window destroys the windows of its children too, so every handle taken
  // before this call is dead and has to be read again.
  form->panel->RecreateWnd();
  EXPECT_FALSE(IsWindow(oldPanel));
  EXPECT_FALSE(IsWindow(oldCheck));
  HWND panel = form->panel->Handle();
  EXPECT_NE(panel, oldPanel);
  EXPECT_EQ(GetWindowText(panel), "panel text");
  EXPECT_EQ(GetParent(form->check1->Handle()), panel);
  TRect r;
  GetWindowRect(form->check1->Handle(), r);
  EXPECT_EQ(MapWindowRect(nullptr, panel, r), (TRect{10, 10, 130, 30}));
  // The control object is the same as before; only its window is new, and the lookup by handle has
  // to find the object from the new one.
  EXPECT_EQ(TWinControl::FindControl(form->check1->Handle()), form->check1);
  // check2 had the focus in a window that no longer exists, so the focus must have been given to
  // its replacement.
  EXPECT_EQ(GetFocus(), form->check2->Handle());
  // The tab order survives too.
  Keys({VK_TAB});
  EXPECT_EQ(form->FocusedName(), "Edit");
}

TEST_F(Layout, MovingAWindowedControlToAnotherParentKeepsItsWindowCaptureAndFocus) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  auto* other = CreateNewForm<TForm>(*app);
  other->SetBounds(400, 10, 300, 200);
  other->Show();
  form->check1->SetFocus();
  HWND panel = form->panel->Handle();
  HWND check = form->check1->Handle();
  // The capture is on the panel and the focus on its child, so the move below has to keep both for
  // the moved window and for one beneath it.
  SetCapture(panel);

  // The window is given a new parent instead of being made anew: the handles of the panel and its
  // child stay the same, unlike with RecreateWnd.
  form->panel->SetParent(other);
  EXPECT_EQ(form->panel->Handle(), panel);
  EXPECT_EQ(form->check1->Handle(), check);
  EXPECT_EQ(GetParent(panel), other->Handle());
  EXPECT_EQ(GetCapture(), panel);
  EXPECT_EQ(GetFocus(), check);
  EXPECT_EQ(TWinControl::FindControl(panel), form->panel);
  EXPECT_EQ(form->panel->Parent(), other);

  // Without a new parent the window goes, as before.
  form->panel->SetParent(nullptr);
  EXPECT_FALSE(IsWindow(panel));
  EXPECT_TRUE(errors.empty());
}

// A graphic control that paints itself in its colour and counts its mouse events.
class Swatch : public TGraphicControl {
public:
  explicit Swatch(TComponent* owner) : TGraphicControl(owner) {}
  std::vector<std::string> events;

protected:
  // The rectangle starts at 0,0 because the canvas uses the control's own coordinates, though the
  // control has no window and appears in its parent's.
  void Paint() override {
    Canvas()->Brush().SetColor(Color());
    Canvas()->FillRect({0, 0, Width(), Height()});
  }
  // Records the position in the control's own coordinates and whether the press is the second of a
  // double click.
  void MouseDown(TMouseButton, TShiftState shift, int x, int y) override {
    events.push_back(std::string(shift.Contains(TShiftStateItem::ssDouble) ? "double " : "down ") +
                     std::to_string(x) + "," + std::to_string(y));
  }
};

using Controls = FormsTest;

TEST_F(Controls, AGraphicControlIsPaintedByItsParentAndGetsItsMouseMessages) {
  auto* form = app->CreateForm<TForm>();
  form->SetColor(clWhite);
  auto* swatch = Make<Swatch>(*form, form, "Swatch", Bounds(20, 20, 40, 30));
  swatch->SetColor(clRed);
  std::vector<std::string> clicks;
  swatch->OnClick = [&](TComponent*) { clicks.push_back("click"); };
  swatch->OnDblClick = [&](TComponent*) { clicks.push_back("dblclick"); };
  form->Show();
  app->ProcessMessages();
  auto shot = RenderWindow(form->Handle());
  TPoint corner = form->ClientToScreen({0, 0});
  TRect window;
  GetWindowRect(form->Handle(), window);
  // The rendering covers the whole window with its frame, so client points are shifted by the
  // distance from the window's corner to the client area's.
  const int dx = corner.X - window.Left, dy = corner.Y - window.Top;
  // The swatch spans 20 to 60 across and 20 to 50 down, right and bottom excluded: 59,49 is its
  // last pixel, while 60 and 19 already show the form.
  EXPECT_EQ(PixelToColor(shot->Pixel(dx + 21, dy + 21)), clRed);
  EXPECT_EQ(PixelToColor(shot->Pixel(dx + 59, dy + 49)), clRed);
  EXPECT_EQ(PixelToColor(shot->Pixel(dx + 60, dy + 21)), clWhite);
  EXPECT_EQ(PixelToColor(shot->Pixel(dx + 19, dy + 21)), clWhite);

  const TPoint point = form->ClientToScreen({30, 25});
  // Two clicks at the same point with no time between them make a double click: the second gives
  // OnDblClick in place of another OnClick. The form's point 30,25 is 10,5 in the swatch.
  InputClick(MouseButton::Left, point);
  InputClick(MouseButton::Left, point);
  app->ProcessMessages();
  EXPECT_THAT(swatch->events, ElementsAre("down 10,5", "double 10,5"));
  EXPECT_THAT(clicks, ElementsAre("click", "dblclick"));

  // A press that is released outside the control does not click.
  clock.Advance(1000);
  // The clock was moved on first, so that this press does not join the earlier ones as a double
  // click. The count stays at 2 because the release is outside.
  InputMouseDown(MouseButton::Left, point);
  InputMouseMove(form->ClientToScreen({150, 150}));
  InputMouseUp(MouseButton::Left, form->ClientToScreen({150, 150}));
  app->ProcessMessages();
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(Controls, NotificationsReachTheControlsThatChangedAndTheirChildren) {
  auto* form = app->CreateForm<TestForm>();
  std::vector<UINT> seen;
  TWndMethod original = form->check1->WindowProc;
  form->check1->WindowProc = [&](TMessage& m) {
    // Keeps the range from CM_BASE up to CN_BASE, so ordinary window messages do not get into the
    // list.
    if (m.Msg >= CM_BASE && m.Msg < CN_BASE) seen.push_back(m.Msg);
    original(m);
  };
  form->panel->SetEnabled(false);
  form->panel->SetColor(clRed);
  form->check1->SetText("x");
  form->check1->SetVisible(false);
  form->check1->SetEnabled(false);
  form->Font().SetSize(20);
  // The first three come from changes to the panel, the next three from check1's own text,
  // visibility and enabled state, the last two from the form's font. An inherited colour or font
  // gives two messages, the parent's change and then the control's own.
  EXPECT_THAT(seen, ElementsAre(CM_ENABLEDCHANGED, CM_PARENTCOLORCHANGED, CM_COLORCHANGED, CM_TEXTCHANGED,
                                CM_VISIBLECHANGED, CM_ENABLEDCHANGED, CM_PARENTFONTCHANGED, CM_FONTCHANGED));
  // The recorder refers to locals of this test, while the form outlives them; left in place, it
  // would use them after they are gone.
  form->check1->WindowProc = original;
  // Perform runs the message through the control's procedure at once.
  EXPECT_EQ(form->edit->Perform(WM_GETDLGCODE), DLGC_WANTCHARS | DLGC_WANTARROWS);
  // A control freed while it is another's popup menu target forgets it.
  auto* menu = new RecordingPopupMenu(form);
  // The edit keeps a pointer to the menu, which must be reset when the menu is deleted, or the
  // edit would later use a freed object.
  form->edit->SetPopupMenu(menu);
  delete menu;
  EXPECT_EQ(form->edit->PopupMenu(), nullptr);
}

// A parent hears of a child inserted after the fact and of a child about to leave; a settings change given to the
// form's window reaches every control below it with the change's flag.
TEST_F(Controls, ParentsHearOfChildrenComingAndGoingAndSettingChangesReachEveryControl) {
  auto* form = app->CreateForm<TestForm>();
  std::vector<std::pair<UINT, LPARAM>> heard;
  TWndMethod panelProc = form->panel->WindowProc;
  form->panel->WindowProc = [&](TMessage& m) {
    if (m.Msg == CM_CONTROLCHANGE || m.Msg == CM_CONTROLLISTCHANGE) {
      EXPECT_EQ(m.WParam, reinterpret_cast<WPARAM>(form->ok));
      EXPECT_EQ(form->ok->Parent(), form->panel);  // in both cases the child is still the panel's
      heard.emplace_back(m.Msg, m.LParam);
    }
    panelProc(m);
  };
  form->ok->SetParent(form->panel);
  form->ok->SetParent(form);
  form->panel->WindowProc = panelProc;
  // One message for each move: 1 in LParam when the button enters the panel, 0 when it is about to
  // leave.
  EXPECT_THAT(heard, ElementsAre(std::pair{CM_CONTROLCHANGE, LPARAM{1}}, std::pair{CM_CONTROLLISTCHANGE, LPARAM{0}}));

  std::vector<WPARAM> flags;
  TWndMethod checkProc = form->check1->WindowProc;
  form->check1->WindowProc = [&](TMessage& m) {
    if (m.Msg == CM_WININICHANGE) flags.push_back(m.WParam);
    checkProc(m);
  };
  // Sent, not posted, so it has been handled on return and the recorder can be taken off at once.
  // check1 sits two levels down and must hear it exactly once.
  SendMessage(form->Handle(), WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS, 0);
  form->check1->WindowProc = checkProc;
  EXPECT_THAT(flags, ElementsAre(WPARAM{SPI_SETNONCLIENTMETRICS}));
}

// A held Alt reaches the form's controls as a dialog key after the shortcut pass; controls that do not want it
// leave it, and the focus stays.
TEST_F(Controls, AHeldAltIsADialogKeyTheOtherControlsIgnore) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();
  form->edit->SetFocus();
  app->ProcessMessages();
  std::vector<WPARAM> keys;
  TWndMethod original = form->check1->WindowProc;
  // The recorder is on check1 while the edit has the focus, so it shows that the key is offered
  // beyond the focused control.
  form->check1->WindowProc = [&](TMessage& m) {
    if (m.Msg == CM_DIALOGKEY) keys.push_back(m.WParam);
    original(m);
  };
  InputKeyDown(VK_MENU);
  // Messages are processed while Alt is still down, so its press is handled on its own; the
  // release then adds no second entry.
  app->ProcessMessages();
  InputKeyUp(VK_MENU);
  app->ProcessMessages();
  form->check1->WindowProc = original;
  EXPECT_THAT(keys, ElementsAre(WPARAM{VK_MENU}));
  EXPECT_EQ(GetFocus(), form->edit->Handle());
}

TEST_F(Controls, ClientCoordinatesMapThroughTheParents) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  const TPoint origin = form->ClientOrigin();
  // Each level adds its offset: the panel stands at 10,90 in the form and check1 at 10,10 in the
  // panel, then comes the point itself.
  EXPECT_EQ(form->check1->ClientToScreen({1, 2}), (TPoint{origin.X + 10 + 10 + 1, origin.Y + 90 + 10 + 2}));
  EXPECT_EQ(form->check1->ScreenToClient(form->check1->ClientToScreen({7, 8})), (TPoint{7, 8}));
  // BringToFront puts the control on top of its siblings, in the list and among the windows.
  form->edit->BringToFront();
  // The control list runs from back to front, so the topmost control is the last one, whereas
  // GetTopWindow answers the first window in the stacking order.
  EXPECT_EQ(form->Controls(form->ControlCount() - 1), form->edit);
  EXPECT_EQ(GetTopWindow(form->Handle()), form->edit->Handle());
}

TEST(AccelChar, TheCharacterAfterTheLastSingleAmpersand) {
  // A doubled ampersand is a literal one and marks nothing, so "&&x&y" gives 'y'. A lone one at
  // the end has no character after it and gives 0, and of two marks the last wins: "&a&b" gives
  // 'b'.
  const std::vector<std::pair<std::string, char>> cases = {
      {"&OK", 'O'}, {"Save &as", 'a'}, {"A && B", 0}, {"&&x&y", 'y'}, {"end&", 0}, {"", 0}, {"&a&b", 'b'}};
  for (const auto& [caption, expected] : cases) EXPECT_EQ(AccelCharOf(caption), expected) << caption;
  // The match ignores case, 'A' against the marked 'a'. 'S' begins the caption but carries no
  // mark, so it does not match.
  EXPECT_TRUE(IsAccel('A', "Save &as"));
  EXPECT_FALSE(IsAccel('S', "Save &as"));
}

TEST_F(Controls, FindDragTargetAnswersTheControlUnderAScreenPoint) {
  auto* form = app->CreateForm<TForm>();
  form->SetBounds(100, 100, 300, 200);
  auto* panel = Make<TCustomControl>(*form, form, "Panel", Bounds(10, 10, 100, 80));
  Make<Swatch>(*form, panel, "Swatch", Bounds(10, 10, 30, 30));
  auto* off = Make<Swatch>(*form, form, "Off", Bounds(150, 10, 30, 30));
  off->SetEnabled(false);
  form->Show();
  app->ProcessMessages();
  // Tells no control at all, "none", from a control without a name, "": the form found beneath the
  // disabled swatch is of the second kind.
  const auto name = [](const TControl* c) { return c == nullptr ? std::string("none") : std::string(c->Name()); };
  struct Case {
    TPoint point;
    bool allowDisabled;
    const char* expected;
  };
  // A point over a child answers the innermost control: 15,15 in the panel lies within the swatch
  // at 10 to 40, and 80,60 on the bare panel. A disabled control is passed over for what is
  // beneath it unless the caller allows it. A point outside every window answers null.
  const Case cases[] = {
      {panel->ClientToScreen({80, 60}), false, "Panel"},
      {panel->ClientToScreen({15, 15}), false, "Swatch"},
      {off->ClientToScreen({5, 5}), false, ""},  // the form
      {off->ClientToScreen({5, 5}), true, "Off"},
      {{5000, 5000}, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + (c.allowDisabled ? " allowing disabled" : ""));
    EXPECT_EQ(name(FindDragTarget(c.point, c.allowDisabled)), c.expected);
  }
}

} // namespace
} // namespace qv::testing
