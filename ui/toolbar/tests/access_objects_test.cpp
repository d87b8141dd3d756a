// The accessible objects of the main window's bars and menus, asked the way a client asks: WM_GETOBJECT to the
// window, the token turned back into the object, then the operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/canvas/text_engine.h"
#include "platform/forms/stdctrls.h"
#include "platform/rtl/exceptions.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/access_objects.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/tests/menu_loop_fixture.h"
#include "ui/toolbar/toolbar.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a client reads of one object; "-" where the object has nothing to say (S_FALSE).
struct Reading {
  // A ROLE_SYSTEM_ value.
  int role;
  std::string name;
  // STATE_SYSTEM_ bits, compared as a whole, so an unexpected extra bit fails a test just as a
  // missing one does.
  LONG state;
  std::string shortcut;
  std::string action;
  // Compares all five fields, which lets a single EXPECT_EQ check an object completely.
  bool operator==(const Reading&) const = default;
};

// GoogleTest prints failed comparisons with this. The state is shown in hexadecimal, and the
// stream then goes back to decimal for whatever is written next.
std::ostream& operator<<(std::ostream& out, const Reading& r) {
  return out << "{" << r.role << ", \"" << r.name << "\", 0x" << std::hex << r.state << std::dec << ", \""
             << r.shortcut << "\", \"" << r.action << "\"}";
}

// Role, state and name must be answered with S_OK, even if the name is empty as for a separator.
// Shortcut and action are optional, and any answer other than S_OK is recorded as "-".
Reading Read(TAccessibleObject& object) {
  Reading r{};
  TAccVariant role, state;
  EXPECT_EQ(object.get_accRole(CHILDID_SELF, role), S_OK);
  EXPECT_EQ(object.get_accState(CHILDID_SELF, state), S_OK);
  r.role = role.Int();
  r.state = state.Int();
  String text;
  EXPECT_EQ(object.get_accName(CHILDID_SELF, text), S_OK);
  r.name = text;
  r.shortcut = object.get_accKeyboardShortcut(CHILDID_SELF, text) == S_OK ? std::string(text) : "-";
  r.action = object.get_accDefaultAction(CHILDID_SELF, text) == S_OK ? std::string(text) : "-";
  return r;
}

// The client object of a window, through WM_GETOBJECT.
TAccPtr ClientObject(HWND window) {
  TAccPtr object;
  const LRESULT token = SendMessage(window, WM_GETOBJECT, 0, OBJID_CLIENT);
  // Only a positive result is a token. Otherwise the returned pointer stays empty, which callers
  // check with ASSERT_TRUE where it matters.
  if (token > 0) {
    EXPECT_EQ(ObjectFromLresult(token, 0, object), S_OK);
  }
  return object;
}

// A viewer whose value cannot be read.
class BrokenViewer : public TTBItemViewer {
public:
  using TTBItemViewer::TTBItemViewer;
  // Throws in the middle of a client's question, so that a test can see what the client receives
  // instead of the exception.
  bool GetAccValue(String&) const override { throw Exception("no value"); }
};

// Serves only to get a BrokenViewer into a view, as the view asks each item to create its own
// viewer.
class BrokenItem : public TTBItem {
public:
  using TTBItem::TTBItem;
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override {
    return std::make_unique<BrokenViewer>(view, *this, groupLevel);
  }
};

constexpr LONG kFocusable = STATE_SYSTEM_FOCUSABLE;

// Shows a form with the three bars and an edit control that has the focus, and offers helpers to
// find accessible objects and to run menu loops with scripted input.
class AccessibleBars : public ToolbarTest {
protected:
  // Fixed text metrics: the text library starts no threads of its own (ThreadSanitizer runs these tests too).
  TFixedTextEngine fixed;
  // Declared after `fixed` because members are destroyed in reverse order: the scoped engine ends
  // while the engine it refers to still exists.
  ScopedTextEngine engine{fixed};

  // The base fixture comes first, since `app` is used right after it. Messages are handled after
  // showing the form and again after focusing the edit, so each test starts with settled windows.
  void SetUp() override {
    ToolbarTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetName("MainForm");
    form->SetBounds(0, 0, 640, 400);
    // Collects the clicked names and the "popup NAME" reports in order, which lets tests check
    // both what ran and when.
    bars = BuildMainWindowBars(*form, [this](const std::string& s) { reports.push_back(s); });
    edit = new TEdit(form);
    edit->SetName("Edit1");
    edit->SetBounds(10, 200, 100, 20);
    edit->SetParent(form);
    form->Show();
    app->ProcessMessages();
    edit->SetFocus();
    app->ProcessMessages();
  }

  TTBToolbarView& Menu() const { return bars.MenuToolbar->View(); }
  // A view counts as looping when its capture window exists and really holds the mouse capture.
  bool Looping(TTBView& view) const {
    const HWND wnd = view.GetCaptureWnd();
    return wnd != nullptr && GetCapture() == wnd;
  }
  // Handles messages, feeding `steps` whenever the loop of `view` has taken all input.
  void Run(TTBView& view, std::vector<Step> steps) {
    // The script asks the predicate whether the loop is waiting before it feeds the next step.
    Script script(std::move(steps), [this, &view] { return Looping(view); });
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
    // Tells whether the loop still wanted input after the last step. False means that the loop
    // ended by itself or was never entered.
    ranOut = script.ranOut;
  }
  // The object of the named entry, as the n-th child of its view's object.
  static TAccPtr Child(TTBView& view, const TTBCustomItem& item) {
    // Child numbers start at 1 and count accessible viewers only. For a viewer at index 3 with one
    // inaccessible viewer before it, `n` ends at 3.
    const TTBItemViewer* viewer = view.Find(&item);
    LONG n = 0;
    for (int i = 0; i <= view.IndexOf(viewer); ++i)
      if (view.Viewers(i)->IsAccessible()) ++n;
    TAccPtr child;
    EXPECT_EQ(ClientObject(view.Window()->Handle())->get_accChild(n, child), S_OK) << item.Name();
    return child;
  }
  // Looks the item up in the map first, so a misspelt name throws instead of giving an empty
  // object.
  TAccPtr Child(TTBToolbar* toolbar, const std::string& name) const {
    return Child(toolbar->View(), bars.Item(name));
  }
  // The result code is not checked; a name that could not be read simply fails the comparison in
  // the test.
  static std::string NameOf(TAccessibleObject& object) {
    String name;
    object.get_accName(CHILDID_SELF, name);
    return name;
  }

  TForm* form = nullptr;
  TEdit* edit = nullptr;
  // Plain pointers, so a test that deletes a toolbar must not use its pointer here afterwards.
  TMainWindowBars bars;
  std::vector<std::string> reports;
  bool ranOut = false;
};

TEST_F(AccessibleBars, ViewsAnswerAsMenuBarOrToolbarWithTheirAccessibleViewersAsChildren) {
  struct Case {
    TTBToolbar* toolbar;
    Reading reading;
  };
  for (const Case& c : {Case{bars.MenuToolbar, {ROLE_SYSTEM_MENUBAR, "Menu", 0, "Alt", "-"}},
                        Case{bars.StandardToolbar, {ROLE_SYSTEM_TOOLBAR, "Standard Toolbar", 0, "-", "-"}},
                        Case{bars.ViewToolbar, {ROLE_SYSTEM_TOOLBAR, "Current View", 0, "-", "-"}}}) {
    SCOPED_TRACE(c.toolbar->Name());
    const TAccPtr view = ClientObject(c.toolbar->Handle());
    ASSERT_TRUE(view);
    EXPECT_EQ(Read(*view), c.reading);
    // A second request has to return the same object, not merely an equal one.
    EXPECT_EQ(ClientObject(c.toolbar->Handle()), view) << "one object per view";

    LONG count = 0;
    EXPECT_EQ(view->get_accChildCount(count), S_OK);
    // Counted from the viewers themselves, independently of the object's own answer.
    int accessible = 0;
    for (int i = 0; i < c.toolbar->View().ViewerCount(); ++i)
      if (c.toolbar->View().Viewers(i)->IsAccessible()) ++accessible;
    EXPECT_EQ(count, accessible);
    TAccPtr child;
    // Child 0 is CHILDID_SELF, so the view returns itself.
    EXPECT_EQ(view->get_accChild(0, child), S_OK);
    EXPECT_EQ(child, view);
    // `count` is the last valid number. One more, a negative number and an empty variant are all
    // refused.
    EXPECT_EQ(view->get_accChild(count, child), S_OK);
    EXPECT_EQ(view->get_accChild(count + 1, child), E_INVALIDARG);
    EXPECT_EQ(view->get_accChild(-1, child), E_INVALIDARG);
    EXPECT_EQ(view->get_accChild(TAccVariant(), child), E_INVALIDARG);
    String name;
    EXPECT_EQ(view->get_accName(1, name), E_INVALIDARG) << "children are reached by get_accChild only";
    EXPECT_EQ(view->accSelect(SELFLAG_TAKEFOCUS, CHILDID_SELF), DISP_E_MEMBERNOTFOUND);
    // A bar has no default action, which is answered with S_FALSE and not with an error.
    EXPECT_EQ(view->accDoDefaultAction(CHILDID_SELF), S_FALSE);

    LONG l, t, w, h;
    EXPECT_EQ(view->accLocation(l, t, w, h, CHILDID_SELF), S_OK);
    TRect r;
    GetWindowRect(c.toolbar->Handle(), r);
    // accLocation gives width and height, so the right and bottom edges are worked out before
    // comparing with the window rectangle.
    EXPECT_EQ((TRect{l, t, l + w, t + h}), r);
    TAccPtr parent;
    ASSERT_EQ(view->get_accParent(parent), S_OK) << "the window's own object";
    TAccVariant role;
    EXPECT_EQ(parent->get_accRole(CHILDID_SELF, role), S_OK);
    EXPECT_EQ(role, TAccVariant(ROLE_SYSTEM_CLIENT));
  }
}

TEST_F(AccessibleBars, ItemsAnswerTheirRoleNameStateShortcutAndDefaultActionByKind) {
  bars.Item("DeleteBtn").SetEnabled(false);
  // Narrow, the standard toolbar hides its last buttons behind the chevron.
  form->SetBounds(0, 0, 300, 400);
  app->ProcessMessages();
  // Makes sure the form is narrow enough; otherwise the CallTimerBtn row below would describe an
  // ordinary visible button.
  ASSERT_TRUE(bars.StandardToolbar->View().Find(&bars.Item("CallTimerBtn"))->OffEdge);
  struct Case {
    TTBToolbar* toolbar;
    const char* item;
    Reading reading;
  };
  // Names come without the ampersand, and on the menu bar the marked letter turns into the
  // shortcut "Alt+f". A disabled button keeps the focusable bit but has no action. A button pushed
  // off the edge is invisible and not focusable, yet still offers "Press".
  const Case cases[] = {
      {bars.MenuToolbar, "FileMenu",
       {ROLE_SYSTEM_MENUITEM, "File", STATE_SYSTEM_HASPOPUP | kFocusable, "Alt+f", "Open"}},
      {bars.StandardToolbar, "ViewCallsBtn",
       {ROLE_SYSTEM_BUTTONMENU, "Show Calls", STATE_SYSTEM_HASPOPUP | kFocusable, "-", "Open"}},
      {bars.StandardToolbar, "NewBtn", {ROLE_SYSTEM_PUSHBUTTON, "New", kFocusable, "-", "Press"}},
      {bars.StandardToolbar, "DeleteBtn",
       {ROLE_SYSTEM_PUSHBUTTON, "Delete", kFocusable | STATE_SYSTEM_UNAVAILABLE, "-", "-"}},
      {bars.StandardToolbar, "N9", {ROLE_SYSTEM_SEPARATOR, "", kFocusable | STATE_SYSTEM_UNAVAILABLE, "-", "-"}},
      {bars.StandardToolbar, "CallTimerBtn", {ROLE_SYSTEM_PUSHBUTTON, "Call Timer", STATE_SYSTEM_INVISIBLE, "-", "Press"}},
      {bars.ViewToolbar, "CallLogBtn",
       {ROLE_SYSTEM_PUSHBUTTON, "Call Log", kFocusable | STATE_SYSTEM_CHECKED, "-", "Press"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const TAccPtr object = Child(c.toolbar, c.item);
    ASSERT_TRUE(object);
    EXPECT_EQ(Read(*object), c.reading);
    TAccPtr parent;
    EXPECT_EQ(object->get_accParent(parent), S_OK);
    // Going down to a child and up again must lead to the very object the window hands out.
    EXPECT_EQ(parent, ClientObject(c.toolbar->Handle()));
    // Starts at -1 so that an untouched variable cannot pass for the expected 0.
    LONG count = -1;
    EXPECT_EQ(object->get_accChildCount(count), S_OK);
    EXPECT_EQ(count, 0) << "no popup open";
  }
  // A disabled button does nothing.
  EXPECT_EQ(Child(bars.StandardToolbar, "DeleteBtn")->accDoDefaultAction(CHILDID_SELF), E_FAIL);
  // A separator refuses in the same way as the disabled button.
  EXPECT_EQ(Child(bars.StandardToolbar, "N9")->accDoDefaultAction(CHILDID_SELF), E_FAIL);
}

TEST_F(AccessibleBars, AControlOnAToolbarIsAClientWhoseChildIsTheControlsOwnWindow) {
  auto* search = new TEdit(form);
  search->SetName("Search");
  search->SetText("find me");
  search->SetBounds(0, 0, 60, 20);
  // Making the toolbar its parent is what gives the edit an item and a viewer there.
  search->SetParent(bars.ViewToolbar);
  app->ProcessMessages();
  TTBView& view = bars.ViewToolbar->View();
  TTBItemViewer* viewer = view.Viewers(view.ViewerCount() - 2);  // before the chevron
  // Guards the index above: the test means nothing if that viewer belongs to something other than
  // the control.
  ASSERT_NE(dynamic_cast<TTBControlItem*>(&viewer->Item()), nullptr);
  TAccVariant role;
  // The viewer has an object of its own with the client role, but the view hands out the control's
  // window object as the child, as checked next.
  EXPECT_EQ(viewer->GetAccObject()->get_accRole(CHILDID_SELF, role), S_OK);
  EXPECT_EQ(role, TAccVariant(ROLE_SYSTEM_CLIENT));

  const TAccPtr child = Child(view, viewer->Item());
  ASSERT_TRUE(child);
  EXPECT_NE(child, viewer->GetAccObject()) << "the window's object stands for the control";
  EXPECT_EQ(NameOf(*child), "find me");

  // A hit test over the control answers its window's object; elsewhere the viewer or the view itself.
  const TAccPtr toolbar = ClientObject(bars.ViewToolbar->Handle());
  TAccVariant hit;
  // accHitTest takes screen coordinates, so the point inside the edit is converted first.
  const TPoint overControl = search->ClientToScreen({5, 5});
  EXPECT_EQ(toolbar->accHitTest(overControl.X, overControl.Y, hit), S_OK);
  ASSERT_TRUE(hit.IsObject());
  EXPECT_EQ(NameOf(*hit.Object()), "find me");
}

TEST_F(AccessibleBars, NavigationAndHitTestsSkipInaccessibleViewers) {
  // With PropertiesBtn hidden, the neighbour after NewBtn should be DeleteBtn.
  bars.Item("PropertiesBtn").SetVisible(false);
  app->ProcessMessages();
  const TAccPtr toolbar = ClientObject(bars.StandardToolbar->Handle());
  const TAccPtr newButton = Child(bars.StandardToolbar, "NewBtn");
  struct Case {
    const TAccPtr* start;
    LONG direction;
    const char* expected;  // a name, or "-" for S_FALSE
  };
  // Right and down act like next, and left like previous. The bar has no sibling, a button without
  // a popup has no first child, and the unknown direction 99 is answered like a missing neighbour.
  const Case cases[] = {
      {&toolbar, NAVDIR_FIRSTCHILD, "Show Calls"}, {&toolbar, NAVDIR_LASTCHILD, "Call Timer"},
      {&toolbar, NAVDIR_NEXT, "-"},                {&newButton, NAVDIR_NEXT, "Delete"},
      {&newButton, NAVDIR_RIGHT, "Delete"},        {&newButton, NAVDIR_DOWN, "Delete"},
      {&newButton, NAVDIR_PREVIOUS, "Select Dates"}, {&newButton, NAVDIR_LEFT, "Select Dates"},
      {&newButton, NAVDIR_FIRSTCHILD, "-"},        {&newButton, 99, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction));
    TAccVariant end;
    const HRESULT r = (*c.start)->accNavigate(c.direction, CHILDID_SELF, end);
    if (std::string(c.expected) == "-") {
      EXPECT_EQ(r, S_FALSE);
      // The result must also be emptied, so that a client does not take an old value for a
      // neighbour.
      EXPECT_TRUE(end.IsEmpty());
    } else {
      ASSERT_EQ(r, S_OK);
      ASSERT_TRUE(end.IsObject());
      EXPECT_EQ(NameOf(*end.Object()), c.expected);
    }
  }
  TAccVariant end;
  // The first button has nothing before it.
  EXPECT_EQ(Child(bars.StandardToolbar, "ViewCallsBtn")->accNavigate(NAVDIR_PREVIOUS, CHILDID_SELF, end), S_FALSE);

  // Hit tests and places.
  const TTBItemViewer& viewer = *bars.StandardToolbar->View().Find(&bars.Item("NewBtn"));
  // BoundsRect is relative to the toolbar, so it is mapped to the screen before comparing it with
  // accLocation.
  const TRect screen = MapWindowRect(bars.StandardToolbar->Handle(), nullptr, viewer.BoundsRect);
  LONG l, t, w, h;
  EXPECT_EQ(newButton->accLocation(l, t, w, h, CHILDID_SELF), S_OK);
  EXPECT_EQ((TRect{l, t, l + w, t + h}), screen);
  TAccVariant hit;
  // The same point gives two answers: the bar returns the button's object, while the button itself
  // returns CHILDID_SELF.
  EXPECT_EQ(toolbar->accHitTest(screen.Left + 2, screen.Top + 2, hit), S_OK);
  EXPECT_EQ(hit.Object(), newButton);
  EXPECT_EQ(newButton->accHitTest(screen.Left + 2, screen.Top + 2, hit), S_OK);
  EXPECT_EQ(hit, TAccVariant(CHILDID_SELF));
  // Two pixels past its right edge the button reports no hit and clears the result.
  EXPECT_EQ(newButton->accHitTest(screen.Right + 2, screen.Top + 2, hit), S_FALSE);
  EXPECT_TRUE(hit.IsEmpty());
  TRect window;
  GetWindowRect(bars.MenuToolbar->Handle(), window);
  const TAccPtr menu = ClientObject(bars.MenuToolbar->Handle());
  // Three pixels inside the right edge there is no entry, so the bar answers for itself; three
  // pixels outside it reports nothing.
  EXPECT_EQ(menu->accHitTest(window.Right - 3, window.Top + 3, hit), S_OK) << "the bar's empty end";
  EXPECT_EQ(hit, TAccVariant(CHILDID_SELF));
  EXPECT_EQ(menu->accHitTest(window.Right + 3, window.Top + 3, hit), S_FALSE);
}

TEST_F(AccessibleBars, AnOpenPopupIsNamedAfterItsEntryAndTheFocusEventNamesTheSelectedChild) {
  // Created before the loop starts, so that it also records the opening "menustart".
  WinEventRecorder recorder;
  std::vector<Reading> readings;
  std::vector<std::string> probes;
  TAccPtr file;
  // Runs as a script step while the File popup is open. What it reads is kept in the vectors and
  // compared after the loop. A failed ASSERT leaves only this lambda, so the comparisons below
  // would then fail too.
  const auto probe = [&] {
    TTBPopupWindow* window = Menu().OpenViewerWindow();
    ASSERT_NE(window, nullptr);
    const TAccPtr popup = ClientObject(window->Handle());
    ASSERT_TRUE(popup);
    readings.push_back(Read(*popup));
    // Kept beyond the loop to ask the same object again once the popup is gone.
    file = Child(Menu(), bars.Item("FileMenu"));
    readings.push_back(Read(*file));
    TAccPtr parent, child;
    EXPECT_EQ(popup->get_accParent(parent), S_OK);
    EXPECT_EQ(parent, file) << "the entry that opened it";
    LONG count = 0;
    // An entry has its open popup as its only child; with the popup closed the count is 0.
    EXPECT_EQ(file->get_accChildCount(count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(file->get_accChild(1, child), S_OK);
    EXPECT_EQ(child, popup);
    TAccVariant nav;
    EXPECT_EQ(file->accNavigate(NAVDIR_FIRSTCHILD, CHILDID_SELF, nav), S_OK);
    EXPECT_EQ(nav.Object(), popup);
    for (const char* name : {"NewMenu", "ExportMenu", "FileSeperator"})
      readings.push_back(Read(*Child(window->View(), bars.Item(name))));
    // The focus event's child id is the selected entry's child number.
    ASSERT_FALSE(recorder.events.empty());
    const std::string last = recorder.events.back();
    // rfind with position 0 only matches at the start, so this tests for the prefix.
    ASSERT_EQ(last.rfind("focus ", 0), 0u) << last;
    // Six characters are skipped, so "focus 1" gives child number 1.
    EXPECT_EQ(popup->get_accChild(std::stoi(last.substr(6)), child), S_OK);
    // In a popup the name also carries the shortcut text, separated by a tab.
    EXPECT_EQ(NameOf(*child), "New\tCtrl+N");
    TAccVariant focus;
    EXPECT_EQ(child->get_accFocus(focus), S_OK);
    EXPECT_EQ(focus, TAccVariant(CHILDID_SELF));
    // The open entry's default action closes its popup; the loop goes on on the bar.
    EXPECT_EQ(file->accDoDefaultAction(CHILDID_SELF), S_OK);
    probes.push_back(Menu().OpenViewerWindow() == nullptr ? "closed" : "open");
  };
  // Alt+F opens the menu, the probe closes its popup, and Escape then ends the loop that is still
  // running on the bar.
  Run(Menu(), {[&] {
                 InputKeyDown(VK_MENU);
                 InputKey('F');
                 InputKeyUp(VK_MENU);
               },
               probe, [&] { InputKey(VK_ESCAPE); }});
  const LONG selectedModal = STATE_SYSTEM_HOTTRACKED | STATE_SYSTEM_FOCUSED | kFocusable;
  // In the order read: the popup, its entry on the bar, then New, Export Calls and the separator.
  // The open entry offers "Close", where a closed one offers "Open".
  EXPECT_THAT(readings,
              ElementsAre(Reading{ROLE_SYSTEM_MENUPOPUP, "File", 0, "-", "-"},
                          Reading{ROLE_SYSTEM_MENUITEM, "File", selectedModal | STATE_SYSTEM_HASPOPUP, "Alt+f", "Close"},
                          Reading{ROLE_SYSTEM_MENUITEM, "New\tCtrl+N", selectedModal, "n", "Execute"},
                          Reading{ROLE_SYSTEM_MENUITEM, "Export Calls", STATE_SYSTEM_HASPOPUP | kFocusable, "e", "Open"},
                          Reading{ROLE_SYSTEM_SEPARATOR, "", kFocusable | STATE_SYSTEM_UNAVAILABLE, "-", "-"}));
  EXPECT_THAT(probes, ElementsAre("closed"));
  EXPECT_FALSE(ranOut);
  EXPECT_THAT(reports, ElementsAre("popup FileMenu"));
  EXPECT_EQ(recorder.events.front(), "menustart 0");
  EXPECT_EQ(recorder.events.back(), "menuend 0");
  // One popup was opened and closed exactly once, although it was closed through the accessible
  // object and not with a key.
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "popupstart 0"), 1);
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "popupend 0"), 1);
  // Once the popup is gone the focus is back on its entry, the first child of the bar.
  const auto end = std::find(recorder.events.begin(), recorder.events.end(), "popupend 0");
  // These two checks keep the line below from reading past the end of the list.
  ASSERT_NE(end, recorder.events.end());
  ASSERT_NE(end + 1, recorder.events.end());
  EXPECT_EQ(*(end + 1), "focus 1");
  // With the menu closed the popup's view is gone: its object says so.
  ASSERT_TRUE(file);
  LONG count = -1;
  EXPECT_EQ(file->get_accChildCount(count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(AccessibleBars, ADefaultActionInAnOpenMenuRunsTheEntryOnceTheMenusClosed) {
  std::vector<std::string> during;
  Run(Menu(), {[&] {
                 InputKeyDown(VK_MENU);
                 InputKey('F');
                 InputKeyUp(VK_MENU);
               },
               [&] {
                 // The second step runs with the File popup open.
                 TTBPopupWindow* window = Menu().OpenViewerWindow();
                 ASSERT_NE(window, nullptr);
                 const TAccPtr print = Child(window->View(), bars.Item("PrintMenu"));
                 // S_OK means only that the action was accepted: the entry is selected now, and
                 // its click comes after the menus close.
                 EXPECT_EQ(print->accDoDefaultAction(CHILDID_SELF), S_OK);
                 EXPECT_EQ(&window->View().Selected()->Item(), &bars.Item("PrintMenu")) << "selected at once";
                 // A copy taken while the menu is still open, to prove that PrintMenu had not run
                 // yet.
                 during = reports;
               }});
  EXPECT_FALSE(ranOut) << "the deferred selection ended the loop";
  EXPECT_THAT(during, ElementsAre("popup FileMenu"));
  EXPECT_THAT(reports, ElementsAre("popup FileMenu", "PrintMenu"));
  EXPECT_EQ(Menu().OpenViewerWindow(), nullptr);
}

TEST_F(AccessibleBars, ADefaultActionOnAToolbarButtonEntersTheLoopAndClicksAfterItEnded) {
  WinEventRecorder recorder;
  const TAccPtr button = Child(bars.StandardToolbar, "NewBtn");
  // No loop is running, so the call only queues the work; neither a click nor an event may show
  // before messages are handled.
  EXPECT_EQ(button->accDoDefaultAction(CHILDID_SELF), S_OK);
  EXPECT_THAT(reports, IsEmpty()) << "deferred";
  EXPECT_THAT(recorder.events, IsEmpty());
  // An empty script is enough: handling the messages enters the loop, carries out the queued
  // selection and leaves again.
  Run(bars.StandardToolbar->View(), {});
  EXPECT_FALSE(ranOut);
  EXPECT_THAT(reports, ElementsAre("NewBtn"));
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.front(), "menustart 0");
  EXPECT_EQ(recorder.events.back(), "menuend 0");
}

TEST_F(AccessibleBars, SelectingTakesTheFocusOnlyAndOutsideALoopEntersTheToolbarLoop) {
  WinEventRecorder recorder;
  const TAccPtr button = Child(bars.StandardToolbar, "GroupBtn");
  // Taking the focus is flag 1 and is accepted only alone, so 3, which combines it with 2, is
  // refused as well.
  for (LONG flags : {0, 2, 3}) EXPECT_EQ(button->accSelect(flags, CHILDID_SELF), E_INVALIDARG) << flags;
  EXPECT_EQ(bars.StandardToolbar->View().Selected(), nullptr);
  // The entry is selected at once, while the loop starts only when Run handles messages.
  EXPECT_EQ(button->accSelect(SELFLAG_TAKEFOCUS, CHILDID_SELF), S_OK);
  EXPECT_EQ(&bars.StandardToolbar->View().Selected()->Item(), &bars.Item("GroupBtn"));
  std::vector<LONG> states;
  // The state is read only once the loop really holds the capture.
  Run(bars.StandardToolbar->View(), {Step::WaitFor([&] { return Looping(bars.StandardToolbar->View()); }), [&] {
        TAccVariant state;
        button->get_accState(CHILDID_SELF, state);
        states.push_back(state.Int());
      }});
  // No step ends the loop here, so it is still waiting when the script is used up.
  EXPECT_TRUE(ranOut) << "the loop waited for input";
  EXPECT_THAT(states, ElementsAre(STATE_SYSTEM_HOTTRACKED | STATE_SYSTEM_FOCUSED | kFocusable));
  EXPECT_THAT(reports, IsEmpty());
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.front(), "menustart 0");
}

TEST_F(AccessibleBars, AToolbarButtonHeldDownIsPressedWhileTheMouseIsOverIt) {
  TTBView& view = bars.StandardToolbar->View();
  const TTBItemViewer& viewer = *view.Find(&bars.Item("GroupBtn"));
  const TPoint on = bars.StandardToolbar->ClientToScreen({viewer.BoundsRect.Left + 3, viewer.BoundsRect.Top + 3});
  // 200 pixels further down, well away from the button.
  const TPoint off = bars.StandardToolbar->ClientToScreen({viewer.BoundsRect.Left + 3, viewer.BoundsRect.Top + 200});
  const TAccPtr button = Child(bars.StandardToolbar, "GroupBtn");
  std::vector<LONG> states;
  const auto read = [&] {
    TAccVariant state;
    button->get_accState(CHILDID_SELF, state);
    states.push_back(state.Int());
  };
  // The press is queued before Run, so handling it is what starts the loop.
  InputMouseMove(on);
  InputMouseDown(MouseButton::Left, on);
  // Each step waits until earlier input is handled, so the second `read` sees the state after the
  // mouse has left.
  Run(view, {Step::WaitFor([&] { return Looping(view); }), read, [&] { InputMouseMove(off); }, read,
             [&] { InputMouseUp(MouseButton::Left, off); }});
  const LONG held = STATE_SYSTEM_HOTTRACKED | STATE_SYSTEM_FOCUSED | kFocusable;
  // Only the pressed bit goes when the mouse leaves; the button stays selected as long as it is
  // held.
  EXPECT_THAT(states, ElementsAre(held | STATE_SYSTEM_PRESSED, held));
  EXPECT_THAT(reports, IsEmpty()) << "released away from the button";
}

TEST_F(AccessibleBars, AnObjectOutlivingItsViewerAnswersEFailAndItsQueuedSelectionIsCancelled) {
  WinEventRecorder recorder;
  // The counter is shared by all views, so the test compares with the value at its start and not
  // with zero.
  const int viewers = ItemViewerAccObjectInstances();
  TAccPtr button = Child(bars.StandardToolbar, "NewBtn");
  EXPECT_EQ(ItemViewerAccObjectInstances(), viewers + 1);
  EXPECT_EQ(button->accDoDefaultAction(CHILDID_SELF), S_OK);
  // Deletes the item while its selection is still queued and a client still holds its object.
  delete &bars.Item("NewBtn");
  Run(bars.StandardToolbar->View(), {});
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_THAT(recorder.events, IsEmpty()) << "no loop entered";
  String name;
  // The object still exists because it is referenced, but every question now fails cleanly instead
  // of reaching the deleted viewer.
  EXPECT_EQ(button->get_accName(CHILDID_SELF, name), E_FAIL);
  TAccPtr parent;
  EXPECT_EQ(button->get_accParent(parent), E_FAIL);
  EXPECT_EQ(button->accDoDefaultAction(CHILDID_SELF), E_FAIL);
  // Drops the last reference, after which the counter must be back at its starting value.
  button.Reset();
  EXPECT_EQ(ItemViewerAccObjectInstances(), viewers);
}

TEST_F(AccessibleBars, AnExceptionWhileAnsweringIsUnexpected) {
  auto* broken = new BrokenItem(nullptr);
  broken->SetCaption("Broken");
  bars.ViewToolbar->Items().Add(broken);
  app->ProcessMessages();
  // Filled beforehand to show that the answer clears it even when reading the value throws.
  String value = "stale";
  EXPECT_EQ(Child(bars.ViewToolbar->View(), *broken)->get_accValue(CHILDID_SELF, value), E_UNEXPECTED);
  EXPECT_EQ(value, "");
  // An ordinary button without a value answers S_FALSE, which sets it apart from the failure
  // above.
  EXPECT_EQ(Child(bars.StandardToolbar, "NewBtn")->get_accValue(CHILDID_SELF, value), S_FALSE) << "no value";
}

TEST_F(AccessibleBars, WithTheServiceOffNoObjectIsMadeAndWMGetObjectFallsToTheWindow) {
  // Taken before the service is switched off, to show that none of the requests below creates an
  // object.
  const int views = ViewAccObjectInstances();
  SetAccessibilityService(false);
  EXPECT_EQ(SendMessage(bars.MenuToolbar->Handle(), WM_GETOBJECT, 0, OBJID_CLIENT), 0);
  EXPECT_FALSE(Menu().GetAccObject());
  EXPECT_FALSE(Menu().Viewers(0)->GetAccObject());
  // Selecting has no effect and must not fail when there is no object to work with.
  Menu().Viewers(0)->AccSelect(true);
  EXPECT_EQ(Menu().Selected(), nullptr) << "nothing to select with";
  EXPECT_EQ(ViewAccObjectInstances(), views);
  // Switching the service back on is enough: the next client request creates the view's object.
  SetAccessibilityService(true);
  EXPECT_EQ(SendMessage(bars.MenuToolbar->Handle(), WM_GETOBJECT, 0, OBJID_WINDOW), 0) << "only the client";
  EXPECT_TRUE(ClientObject(bars.MenuToolbar->Handle()));
  EXPECT_EQ(ViewAccObjectInstances(), views + 1);
}

// Objects whose toolbar went away are released by clients on several threads: the counts end right. Meant to run
// under ThreadSanitizer as well.
TEST_F(AccessibleBars, ObjectsReleasedOnSeveralThreadsAfterTheirToolbarWentAwayKeepTheCountsRight) {
  // Starting values for all three counters, which must be reached again after the last release.
  const int views = ViewAccObjectInstances(), viewers = ItemViewerAccObjectInstances();
  const int all = AccessibleObjectCount();
  std::vector<TAccPtr> objects{ClientObject(bars.StandardToolbar->Handle())};
  TTBView& view = bars.StandardToolbar->View();
  // Asks every viewer directly, including those that are not accessible, so one object per viewer
  // is expected.
  for (int i = 0; i < view.ViewerCount(); ++i) objects.push_back(view.Viewers(i)->GetAccObject());
  EXPECT_EQ(ViewAccObjectInstances(), views + 1);
  EXPECT_EQ(ItemViewerAccObjectInstances(), viewers + view.ViewerCount());
  // The objects outlive the toolbar because `objects` still refers to them. `view` is invalid from
  // here on.
  delete bars.StandardToolbar;
  bars.StandardToolbar = nullptr;
  app->ProcessMessages();
  for (const TAccPtr& object : objects) {
    TAccVariant role;
    EXPECT_EQ(object->get_accRole(CHILDID_SELF, role), E_FAIL);
  }
  constexpr int kThreads = 4;
  // Each thread receives its own references to every object. Once `objects` is cleared only the
  // threads hold any, so the last release of each object happens on whichever thread gets there
  // last.
  std::vector<std::vector<TAccPtr>> handed(kThreads, objects);
  objects.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&handed, t] {
      // A thread touches only its own vector, so the reference counts are the only thing the
      // threads share.
      for (TAccPtr& object : handed[static_cast<std::size_t>(t)]) object.Reset();
    });
  // The counters are read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ViewAccObjectInstances(), views);
  EXPECT_EQ(ItemViewerAccObjectInstances(), viewers);
  EXPECT_EQ(AccessibleObjectCount(), all);
}

} // namespace
} // namespace qv::testing
