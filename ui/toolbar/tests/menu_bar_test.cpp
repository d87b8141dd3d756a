// The menu bar and keyboard access: Alt and F10, Alt+letter, beeps, the items' shortcuts from any control of the
// form, the hooked toolbars, and switching the menu bar off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/stdctrls.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/tests/menu_loop_fixture.h"
#include "ui/toolbar/toolbar.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives a main window's menu bar with raw keyboard and mouse input and checks what gets selected,
// opened and reported. SetUp shows the form and puts the focus in a plain edit, so keys start
// outside the bar. Input is either queued and drained by ProcessMessages, where no menu loop is
// expected to stay, or passed as steps to Run, which feeds them while the bar's loop waits. Popup
// handlers and item clicks share one list, `reports`, in the order they ran, so a test with
// several phases clears it between them.
class MenuBar : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetName("MainForm");
    form->SetBounds(0, 0, 640, 400);
    // The callback receives both kinds of report, "popup FileMenu" for a submenu's popup handler
    // and "NewMenu" for a click, so one list shows which came first.
    bars = BuildMainWindowBars(*form, [this](const std::string& s) { reports.push_back(s); });
    edit = new TEdit(form);
    edit->SetName("Edit1");
    edit->SetBounds(10, 200, 100, 20);
    edit->SetParent(form);
    form->Show();
    app->ProcessMessages();
    // The focus is set only once the form is shown and its messages are drained; the second drain
    // leaves nothing of the set-up queued in front of a test's own input.
    edit->SetFocus();
    app->ProcessMessages();
  }
  TTBToolbarView& View() const { return bars.MenuToolbar->View(); }
  bool Looping() const {
    // Null is ruled out first: without a menu loop the view may have no capture window while
    // GetCapture is null as well, and the two nulls would compare equal.
    const HWND wnd = View().GetCaptureWnd();
    return wnd != nullptr && GetCapture() == wnd;
  }
  // Runs the message handling with `steps` fed whenever the menu bar's loop has taken all input.
  void Run(std::vector<Step> steps) {
    Script script(std::move(steps), [this] { return Looping(); });
    // The registration lasts until the method returns, so the script feeds ProcessMessages and any
    // menu loop started inside it. If the steps run out while that loop still waits, the script
    // takes the capture away and `ranOut` becomes true.
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
    ranOut = script.ranOut;
  }
  std::string Selected() const {
    // "-" stands for no selection, so that probes can join the result into one string.
    const TTBItemViewer* viewer = View().Selected();
    return viewer == nullptr ? "-" : std::string(viewer->Item().Name());
  }
  std::string OpenMenuSelection() const {
    // Gives "closed" without an open menu, otherwise the parent item and the selected entry, such
    // as "FileMenu:NewMenu", or "FileMenu:-" when nothing in the menu is selected.
    const TTBPopupWindow* popup = View().OpenViewerWindow();
    if (popup == nullptr) return "closed";
    const TTBItemViewer* viewer = popup->View().Selected();
    return std::string(popup->View().ParentItem()->Name()) + ":" +
           (viewer == nullptr ? "-" : std::string(viewer->Item().Name()));
  }
  bool Underlines() const { return View().State.Contains(TTBViewStateFlag::vsShowAccels); }
  void Alt(int key) {
    // Alt stays down around the key, which makes it a system key. A press of Alt alone, as
    // InputKey(VK_MENU) gives, selects the bar's first entry instead.
    InputKeyDown(VK_MENU);
    InputKey(key);
    InputKeyUp(VK_MENU);
  }
  static void Ctrl(int key) {
    InputKeyDown(VK_CONTROL);
    InputKey(key);
    InputKeyUp(VK_CONTROL);
  }
  // Adds to `toolbar` an item `name` with the shortcut Ctrl+`key` that reports its clicks.
  void AddShortCutItem(TTBToolbar& toolbar, const std::string& name, int key) {
    auto* item = new TTBItem(nullptr);
    item->SetName(name);
    item->SetCaption(name);
    item->SetShortCut(ShortCut(key, TShiftState{TShiftStateItem::ssCtrl}));
    // The name is captured by value because the click comes after this method has returned.
    item->OnClick = [this, name](TComponent*) { reports.push_back(name); };
    toolbar.Items().Add(item);
  }
  // A second form with a plain toolbar that processes shortcuts and holds Ctrl+N as `OtherNew`.
  TForm* MakeOtherForm() {
    auto* other = app->CreateForm<TForm>();
    other->SetBounds(300, 150, 300, 200);
    auto* toolbar = new TTBToolbar(other);
    toolbar->SetParent(other);
    AddShortCutItem(*toolbar, "OtherNew", 'N');
    // A toolbar that is no menu bar joins the hooked toolbars only through this switch; without it
    // Ctrl+N would not be looked up here.
    toolbar->SetProcessShortCuts(true);
    return other;
  }

  TForm* form = nullptr;
  TEdit* edit = nullptr;
  TMainWindowBars bars;
  std::vector<std::string> reports;
  // Holds the result of the latest Run; false means that the loop, if one ran, ended without the
  // script's help.
  bool ranOut = false;
};

TEST_F(MenuBar, TheMenuBarSwitchSetsItsLookAndHooksTheToolbar) {
  TTBToolbar* menu = bars.MenuToolbar;
  EXPECT_TRUE(menu->FullSize());
  EXPECT_EQ(menu->ShrinkMode(), TTBShrinkMode::tbsmWrap);
  EXPECT_FALSE(menu->CloseButton());
  EXPECT_TRUE(menu->ProcessShortCuts());
  EXPECT_TRUE(menu->ControlStyle().Contains(TControlStyleItem::csMenuEvents));
  EXPECT_THAT(TTBCustomToolbar::HookedToolbars(), ElementsAre(menu));
  // Switching off has to undo the whole set: full size, wrapping, the missing close button, the
  // shortcuts, the view style and the place among the hooked toolbars.
  menu->SetMenuBar(false);
  EXPECT_FALSE(menu->FullSize());
  EXPECT_EQ(menu->ShrinkMode(), TTBShrinkMode::tbsmChevron);
  EXPECT_TRUE(menu->CloseButton());
  EXPECT_FALSE(menu->ProcessShortCuts());
  EXPECT_FALSE(View().Style.Contains(TTBViewStyleFlag::vsMenuBar));
  EXPECT_THAT(TTBCustomToolbar::HookedToolbars(), IsEmpty());
  // Hooked while the menu bar is switched off, the Standard toolbar comes before it in the list
  // once the menu bar is hooked again.
  bars.StandardToolbar->SetProcessShortCuts(true);
  menu->SetMenuBar(true);
  EXPECT_THAT(TTBCustomToolbar::HookedToolbars(), ElementsAre(bars.StandardToolbar, menu));
  // A deleted toolbar has to leave the list, or the next shortcut would be offered to a freed
  // object.
  delete bars.StandardToolbar;
  EXPECT_THAT(TTBCustomToolbar::HookedToolbars(), ElementsAre(menu));
}

TEST_F(MenuBar, AltAndF10SelectTheFirstEntryWithTheUnderlinesAndEscapeLeaves) {
  // With keyboard cues off the underlines show only while the keyboard is at the menu bar.
  SystemSettings settings = GetSystemSettings();
  settings.keyboardCues = false;
  SetSystemSettings(settings);
  // Starts with the underlines hidden, so that those the probe sees can only come from the key.
  View().SetAccelsVisibility(false);
  for (int key : {int{VK_MENU}, int{VK_F10}}) {
    SCOPED_TRACE(key);
    std::vector<std::string> probes;
    // The first step starts the loop, the second looks at it once that key has been taken, and the
    // third ends it. With no step left over, a loop that ignored Escape would show up in `ranOut`.
    Run({[&] { InputKey(key); },
         [&] { probes.push_back(Selected() + (Underlines() ? " underlined" : "")); },
         [&] { InputKey(VK_ESCAPE); }});
    EXPECT_THAT(probes, ElementsAre("FileMenu underlined"));
    EXPECT_FALSE(Looping());
    EXPECT_EQ(Selected(), "-");
    EXPECT_FALSE(Underlines());
    EXPECT_FALSE(ranOut);
  }
  EXPECT_THAT(beeps, IsEmpty());
  ResetSystemSettings();
}

TEST_F(MenuBar, ARightClickOnTheBarLeftSelectedByEscapeEndsTheMenu) {
  const TTBItemViewer* help = View().Find(&bars.Item("HelpMenu"));
  ASSERT_NE(help, nullptr);
  // The middle of the Help entry in the toolbar's client coordinates, turned into a screen point
  // below because the mouse input takes screen points.
  TPoint point{(help->BoundsRect.Left + help->BoundsRect.Right) / 2,
               (help->BoundsRect.Top + help->BoundsRect.Bottom) / 2};
  ClientToScreen(bars.MenuToolbar->Handle(), point);
  MessageRecorder trace(bars.MenuToolbar->Handle());
  std::vector<std::string> probes;
  // Escape with the File menu open closes only the menu; the loop goes on with File selected,
  // which is the state the right click has to end.
  Run({[&] { Alt('F'); }, [&] { InputKey(VK_ESCAPE); },
       [&] {
         probes.push_back(OpenMenuSelection() + ", " + Selected());
         InputClick(MouseButton::Right, point);
       }});
  EXPECT_THAT(probes, ElementsAre("closed, FileMenu"));
  EXPECT_FALSE(Looping());
  EXPECT_EQ(Selected(), "-");
  // The bar is out of its menu: the next right click is the bar's.
  const std::size_t before = Only(trace, {WM_RBUTTONDOWN}).size();
  InputClick(MouseButton::Right, point);
  app->ProcessMessages();
  EXPECT_EQ(Only(trace, {WM_RBUTTONDOWN}).size(), before + 1);
  EXPECT_FALSE(Looping());
}

TEST_F(MenuBar, AltLetterOpensItsMenuAndAnUnclaimedLetterBeeps) {
  std::vector<std::string> probes;
  // Two Escapes are needed: the first closes the File menu, the second leaves the bar.
  Run({[&] { Alt('F'); }, [&] { probes.push_back(OpenMenuSelection()); }, [&] { InputKey(VK_ESCAPE); },
       [&] { InputKey(VK_ESCAPE); }});
  EXPECT_THAT(probes, ElementsAre("FileMenu:NewMenu"));
  EXPECT_THAT(reports, ElementsAre("popup FileMenu"));
  EXPECT_THAT(beeps, IsEmpty());

  // No entry has Q, so no loop remains to be fed and a plain drain of the messages is enough.
  Alt('Q');
  app->ProcessMessages();
  EXPECT_EQ(beeps.size(), 1u);
  EXPECT_TRUE(Underlines()) << "after the beep the underlines stay";
  EXPECT_FALSE(Looping());
  Alt(VK_OEM_MINUS);
  app->ProcessMessages();
  EXPECT_EQ(beeps.size(), 1u) << "Alt+- is left alone";
  // A disabled entry's letter beeps too.
  bars.Item("HelpMenu").SetEnabled(false);
  Alt('H');
  app->ProcessMessages();
  EXPECT_EQ(beeps.size(), 2u);
}

TEST_F(MenuBar, ShortcutsRunTheirItemsFromAnyControlAfterTheSubmenusPopupHandlers) {
  struct Case {
    // `held` is pressed in order before `key` and released in reverse after it; `popups` lists the
    // submenus around the item from the outermost inwards.
    std::vector<int> held;
    int key;
    const char* item;
    std::vector<std::string> popups;
  };
  const std::vector<Case> cases{
      {{VK_CONTROL}, 'N', "NewMenu", {"popup FileMenu"}},
      {{VK_CONTROL}, 'O', "PropertiesMenu", {"popup FileMenu"}},
      {{VK_CONTROL}, 'P', "PrintMenu", {"popup FileMenu"}},
      {{VK_CONTROL}, 'F', "FindMenu", {"popup EditMenu"}},
      {{}, VK_F3, "FindNextMenu", {"popup EditMenu"}},
      {{VK_CONTROL}, 'X', "CutMenu", {"popup EditMenu"}},
      {{VK_CONTROL}, 'C', "CopyMenu", {"popup EditMenu"}},
      {{VK_CONTROL}, VK_DELETE, "DeleteMenu", {"popup EditMenu"}},
      {{VK_MENU}, VK_F1, "CallLogMenu", {"popup ViewMenu", "popup CurrentViewMenu"}},
      {{VK_MENU}, VK_F2, "PhoneBookMenu", {"popup ViewMenu", "popup CurrentViewMenu"}},
      {{VK_MENU}, '1', "Last30Menu", {"popup ViewMenu", "popup ShowCallsMenu"}},
      {{VK_MENU}, '2', "Last90Menu", {"popup ViewMenu", "popup ShowCallsMenu"}},
      {{VK_MENU}, '3', "Last180Menu", {"popup ViewMenu", "popup ShowCallsMenu"}},
      {{VK_MENU}, '4', "RangeMenu", {"popup ViewMenu", "popup ShowCallsMenu"}},
      {{VK_MENU}, '9', "AllMenu", {"popup ViewMenu", "popup ShowCallsMenu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    reports.clear();
    for (int key : c.held) InputKeyDown(key);
    InputKey(c.key);
    for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) InputKeyUp(*it);
    app->ProcessMessages();
    // The item's own report comes last. Alt+F1, for example, must give "popup ViewMenu", "popup
    // CurrentViewMenu", "CallLogMenu".
    std::vector<std::string> expected = c.popups;
    expected.emplace_back(c.item);
    EXPECT_EQ(reports, expected);
    EXPECT_FALSE(Looping());
  }
  EXPECT_THAT(beeps, IsEmpty());
  // The focus has stayed in the edit through all the cases, so Ctrl+X and Ctrl+C ran the menu's
  // items although an edit control was focused.
  EXPECT_EQ(GetFocus(), edit->Handle());

  // Inside a disabled submenu a shortcut does nothing.
  bars.Item("EditMenu").SetEnabled(false);
  reports.clear();
  InputKeyDown(VK_CONTROL);
  InputKey('C');
  InputKeyUp(VK_CONTROL);
  app->ProcessMessages();
  // Not even "popup EditMenu" is reported: the popup handler of a disabled submenu does not run.
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(MenuBar, APlainToolbarRunsTheOnlyItemWithTheTypedLetterAndIgnoresTheKeyboardMenu) {
  // The captions give N and G to one button each and S to two, which covers both the unique and
  // the shared letter.
  for (const auto& [name, caption] : {std::pair{"NewBtn", "&New"}, std::pair{"GroupBtn", "&Group"},
                                      std::pair{"SoundsBtn", "&Sounds"}, std::pair{"SleepBtn", "&Sleep Mode"}}) {
    bars.Item(name).SetCaption(caption);
    bars.Item(name).SetDisplayMode(TTBItemDisplayMode::nbdmImageAndText);
  }
  app->ProcessMessages();
  // The command that starts the keyboard menu is sent straight to the toolbar, so its refusal does
  // not depend on how the form passes the command on.
  bars.StandardToolbar->Perform(WM_SYSCOMMAND, SC_KEYMENU, 0);
  EXPECT_FALSE(Looping());
  // The result 1 says that the letter was taken; the lower-case 'g' matches "&Group".
  EXPECT_EQ(bars.StandardToolbar->Perform(CM_DIALOGCHAR, 'g', 0), 1);
  app->ProcessMessages();
  EXPECT_THAT(reports, ElementsAre("GroupBtn"));
  // With 0 the letter is handed back, and neither Sounds nor Sleep Mode is clicked.
  EXPECT_EQ(bars.StandardToolbar->Perform(CM_DIALOGCHAR, 's', 0), 0) << "two items share S";
  app->ProcessMessages();
  EXPECT_THAT(reports, ElementsAre("GroupBtn"));
}

TEST_F(MenuBar, HeldAltShowsTheUnderlinesThroughTheDialogKey) {
  SystemSettings settings = GetSystemSettings();
  settings.keyboardCues = false;
  SetSystemSettings(settings);
  View().SetAccelsVisibility(false);
  // Without this check a bar that was underlined from the start would pass the test for nothing.
  ASSERT_FALSE(Underlines());
  // Alt goes down and is not released, so the underlines have to come from the press itself.
  InputKeyDown(VK_MENU);
  app->ProcessMessages();
  EXPECT_TRUE(Underlines());
  ResetSystemSettings();
}

TEST_F(MenuBar, TheActiveFormsHookedToolbarsTakeAShortcutFirstInHookOrder) {
  // Both the View and the Standard toolbar hold Ctrl+E: the one hooked first wins, whatever their places.
  AddShortCutItem(*bars.ViewToolbar, "ViewE", 'E');
  AddShortCutItem(*bars.StandardToolbar, "StandardE", 'E');
  bars.ViewToolbar->SetProcessShortCuts(true);
  bars.StandardToolbar->SetProcessShortCuts(true);
  Ctrl('E');
  app->ProcessMessages();
  // Unhooking and hooking again moves the View toolbar behind the Standard one, so the second
  // Ctrl+E runs StandardE.
  bars.ViewToolbar->SetProcessShortCuts(false);
  bars.ViewToolbar->SetProcessShortCuts(true);
  Ctrl('E');
  app->ProcessMessages();
  EXPECT_THAT(reports, ElementsAre("ViewE", "StandardE"));

  // Another form, active, is asked before the main form, which still takes the keys the active one lacks; with
  // the main form active again its own items run.
  TForm* other = MakeOtherForm();
  other->Show();
  app->ProcessMessages();
  ASSERT_EQ(Screen->ActiveForm(), other);
  reports.clear();
  // Both forms hold Ctrl+N, and the active one wins with OtherNew. Only the main form holds
  // Ctrl+O, so that key passes on to its File menu.
  for (int key : {'N', 'O'}) Ctrl(key);
  app->ProcessMessages();
  EXPECT_THAT(reports, ElementsAre("OtherNew", "popup FileMenu", "PropertiesMenu"));
  form->SetFocus();
  app->ProcessMessages();
  ASSERT_EQ(Screen->ActiveForm(), form);
  reports.clear();
  Ctrl('N');
  app->ProcessMessages();
  EXPECT_THAT(reports, ElementsAre("popup FileMenu", "NewMenu"));
  EXPECT_THAT(beeps, IsEmpty());
}

TEST_F(MenuBar, AFormDisabledByAModalDialogRunsNoneOfItsShortcuts) {
  auto* dialog = app->CreateForm<TForm>();
  dialog->SetBounds(200, 150, 200, 100);
  bool mainDisabled = false;
  // The first step runs inside ShowModal and notes the main form's state there, because the form
  // is enabled again afterwards. The second closes the dialog, without which ShowModal would not
  // return. The last function is constantly false, so the script never takes a capture away.
  Script script({[&] {
                   mainDisabled = !IsWindowEnabled(form->Handle());
                   Ctrl('N');
                 },
                 [&] { dialog->Close(); }},
                [] { return false; });
  {
    TEventSourceRegistration registration(script);
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
  }
  EXPECT_TRUE(mainDisabled);
  // Drains what the modal loop may have left queued, so that a shortcut arriving late would be
  // noticed as well.
  app->ProcessMessages();
  EXPECT_THAT(reports, IsEmpty());
  // Shown without the modal loop, the same key reaches the main form's menu bar through the dialog.
  dialog->Show();
  app->ProcessMessages();
  ASSERT_EQ(Screen->ActiveForm(), dialog);
  Ctrl('N');
  app->ProcessMessages();
  EXPECT_THAT(reports, ElementsAre("popup FileMenu", "NewMenu"));
}

TEST_F(MenuBar, AltSpaceOpensTheWindowMenuAndLeavesTheMenuBarAlone) {
  // "#32768" is the window class of the system's own menus. The script uses the same test to tell
  // that a menu still waits for input.
  const auto windowMenu = [] { return FindWindow("#32768", nullptr) != nullptr; };
  std::vector<std::string> probes;
  Script script({[&] { Alt(VK_SPACE); },
                 [&] { probes.push_back(std::string(windowMenu() ? "window menu" : "none") + ", " + Selected()); },
                 [&] { InputKey(VK_ESCAPE); }},
                windowMenu);
  {
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
  }
  // The window menu is open while the bar has no entry selected.
  EXPECT_THAT(probes, ElementsAre("window menu, -"));
  EXPECT_FALSE(script.ranOut);
  EXPECT_FALSE(windowMenu());
  EXPECT_FALSE(Looping());
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_THAT(beeps, IsEmpty());
}

TEST_F(MenuBar, AltWithALetterSharedByTwoEntriesSelectsTheFirstAndWaits) {
  // File and Edit now both answer to F, so the letter alone cannot decide which menu to open.
  bars.Item("EditMenu").SetCaption("&Format");
  app->ProcessMessages();
  std::vector<std::string> probes;
  // Alt+F selects File with its menu closed and the loop waiting; F without Alt then moves on to
  // Edit, the other entry with that letter.
  Run({[&] { Alt('F'); },
       [&] { probes.push_back(Selected() + " " + OpenMenuSelection() + (Looping() ? " looping" : "")); },
       [&] { InputKey('F'); }, [&] { probes.push_back(Selected() + " " + OpenMenuSelection()); },
       [&] { InputKey(VK_ESCAPE); }, [&] { InputKey(VK_ESCAPE); }});
  EXPECT_THAT(probes, ElementsAre("FileMenu closed looping", "EditMenu closed"));
  EXPECT_FALSE(ranOut);
  // A menu that opened, even briefly, would have left a "popup" line here.
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_THAT(beeps, IsEmpty());
}

TEST_F(MenuBar, InsideTheKeyboardLoopADisabledEntrysLetterSelectsItAndEndsWithoutACommand) {
  bars.Item("HelpMenu").SetEnabled(false);
  std::vector<std::string> probes;
  // No Escape follows the letter, so a loop that went on would run the script out. Outside the
  // loop Alt+H on the same disabled entry beeps; inside it the letter is silent.
  Run({[&] { InputKey(VK_MENU); }, [&] { probes.push_back(Selected()); }, [&] { InputKey('H'); }});
  EXPECT_THAT(probes, ElementsAre("FileMenu"));
  EXPECT_FALSE(ranOut) << "the letter ended the loop";
  EXPECT_FALSE(Looping());
  EXPECT_EQ(View().OpenViewerWindow(), nullptr);
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_THAT(beeps, IsEmpty());
}

TEST_F(MenuBar, TheMenuBarsMessageHookLeavesOtherWindowsKeysAlone) {
  MessageRecorder trace(edit->Handle());
  // Alt is held over both keys, so its release does not count as a press of Alt alone and the bar
  // is not selected.
  InputKeyDown(VK_MENU);
  InputKey(VK_INSERT);
  InputKey(VK_F12);
  InputKeyUp(VK_MENU);
  app->ProcessMessages();
  std::vector<WPARAM> sysKeys;
  for (const RecordedMessage& m : trace.Messages())
    if (m.message == WM_SYSKEYDOWN) sysKeys.push_back(m.wParam);
  // Each key arrives once and in order, none of them taken by the hook on the way.
  EXPECT_THAT(sysKeys, ElementsAre(VK_MENU, VK_INSERT, VK_F12));
  EXPECT_FALSE(Looping());
}

TEST_F(MenuBar, SystemCommandsReachAFloatingMenuBarThroughItsDock) {
  bars.MenuToolbar->SetFloatingPosition({200, 300});
  bars.MenuToolbar->SetFloating(true);
  app->ProcessMessages();
  // These two checks secure the starting point: a floating toolbar has no current dock, and only
  // the last dock still ties it to the form's top.
  ASSERT_EQ(bars.MenuToolbar->CurrentDock(), nullptr);
  ASSERT_EQ(bars.MenuToolbar->LastDock(), bars.TopDock);
  // The edit gets the focus back after the move, so that Alt+E starts in the main form and not in
  // the floating toolbar.
  edit->SetFocus();
  app->ProcessMessages();
  std::vector<std::string> probes;
  Run({[&] { Alt('E'); }, [&] { probes.push_back(OpenMenuSelection()); }, [&] { InputKey(VK_ESCAPE); },
       [&] { InputKey(VK_ESCAPE); }});
  EXPECT_THAT(probes, ElementsAre("EditMenu:FindMenu"));
  EXPECT_THAT(reports, ElementsAre("popup EditMenu"));
  // A disabled dock passes nothing on.
  bars.TopDock->SetEnabled(false);
  reports.clear();
  Alt('E');
  app->ProcessMessages();
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_FALSE(Looping());
}

}  // namespace
}  // namespace qv::testing
