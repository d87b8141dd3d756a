/*
 * Drives forms with synthetic keys and clicks and checks who receives them, what gets pressed and
 * where the focus goes. Input is only queued at first; it is handled when the application
 * processes its messages or when a modal loop runs. The form's trace of enter, exit and click
 * events shows the order of effects, while the active control, the active window and the focus
 * show the end state. Both suites run on the same fixture under different names.
 */
#include <gmock/gmock.h>

#include "forms_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

using KeyPipeline = FormsTest;

TEST_F(KeyPipeline, TabAndShiftTabWalkTheTabOrderSkippingDisabledAndHiddenControls) {
  struct Case {
    const char* name;
    std::function<void(TestForm&)> prepare;
    std::vector<std::string> forward;
  };
  // The edit has the focus at the start, so each list begins with the control after it and wraps
  // round. The forms are changed before they are shown.
  const std::vector<Case> cases = {
      {"all", [](TestForm&) {}, {"OK", "Cancel", "Check1", "Check2", "Edit", "OK"}},
      {"disabled check", [](TestForm& f) { f.check1->SetEnabled(false); }, {"OK", "Cancel", "Check2", "Edit", "OK", "Cancel"}},
      {"hidden button", [](TestForm& f) { f.ok->Hide(); }, {"Cancel", "Check1", "Check2", "Edit", "Cancel", "Check1"}},
      {"disabled panel", [](TestForm& f) { f.panel->SetEnabled(false); }, {"OK", "Cancel", "Edit", "OK", "Cancel", "Edit"}},
      {"no tab stop", [](TestForm& f) { f.cancel->SetTabStop(false); }, {"OK", "Check1", "Check2", "Edit", "OK", "Check1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* form = app->CreateForm<TestForm>();
    c.prepare(*form);
    form->Show();
    app->ProcessMessages();
    ASSERT_EQ(form->FocusedName(), "Edit");
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.forward.size(); ++i) {
      Keys({VK_TAB});
      seen.push_back(form->FocusedName());
    }
    EXPECT_EQ(seen, c.forward);
    // Shift+Tab walks back the same way.
    std::vector<std::string> back;
    // One step fewer than forward, because the walk back starts on the last control of the list.
    for (std::size_t i = 0; i + 1 < c.forward.size(); ++i) {
      ShiftTab();
      back.push_back(form->FocusedName());
    }
    // Skipping the first reversed entry leaves out the control that already has the focus. For
    // "all" the walk back is Edit, Check2, Check1, Cancel, OK.
    std::vector<std::string> expected(c.forward.rbegin() + 1, c.forward.rend());
    EXPECT_EQ(back, expected);
    EXPECT_EQ(form->ActiveControl()->Name(), form->FocusedName());
    delete form;
  }
}

TEST_F(KeyPipeline, EnterPressesTheDefaultButtonEscTheCancelButtonAndAltLetterTheAccelerator) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();

  // Enter and Esc click their buttons while the focus stays in the edit, so the trace has no exit
  // before those clicks. Alt+B does move the focus to its check box as well as clicking it; Alt+O
  // clicks OK and leaves the focus where it was.
  Keys({VK_RETURN});
  Keys({VK_ESCAPE});
  AltKey('B');
  AltKey('O');
  EXPECT_THAT(form->trace, ElementsAre("enter Edit", "click OK", "click Cancel", "exit Edit", "enter Panel",
                                       "enter Check2", "click Check2", "click OK"));
  EXPECT_TRUE(form->check2->Checked());
  EXPECT_FALSE(form->check1->Checked());
  // Typed characters reach the edit; Enter and Esc never do.
  Keys({VK_TAB, VK_TAB, VK_TAB});
  // The keys before this moved the focus, and typed text goes to the focused control.
  form->edit->SetFocus();
  InputText("hi");
  app->ProcessMessages();
  EXPECT_EQ(form->edit->Text(), "hi");
}

TEST_F(KeyPipeline, ShowModalAnswersTheResultOfTheButtonPressedWhileOtherFormsStayDisabled) {
  auto* main = app->CreateForm<TForm>();
  main->Show();
  app->ProcessMessages();
  struct Case {
    std::vector<int> keys;
    TModalResult result;
    std::string clicked;
  };
  // The walk starts in the edit. Three tabs end on a check box, where Enter falls back to the
  // default button OK. Two tabs end on Cancel, and there Enter presses the focused button instead
  // of the default one.
  for (const Case& c : {Case{{VK_RETURN}, mrOk, "click OK"}, Case{{VK_ESCAPE}, mrCancel, "click Cancel"},
                        Case{{VK_TAB, VK_TAB, VK_TAB, VK_RETURN}, mrOk, "click OK"},
                        Case{{VK_TAB, VK_TAB, VK_RETURN}, mrCancel, "click Cancel"}}) {
    auto* dialog = app->CreateForm<TestForm>();
    bool mainDisabledMeanwhile = false;
    dialog->OnActivate = [&](TComponent*) { mainDisabledMeanwhile = !IsWindowEnabled(main->Handle()); };
    // The keys must be queued beforehand, since ShowModal does not return until its own loop has
    // handled one that closes the dialog.
    for (int key : c.keys) InputKey(key);
    EXPECT_EQ(dialog->ShowModal(), c.result);
    EXPECT_TRUE(mainDisabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(main->Handle()));
    EXPECT_FALSE(dialog->Visible());
    EXPECT_EQ(dialog->trace.back(), c.clicked);
    EXPECT_EQ(GetActiveWindow(), main->Handle());
    // ShowModal only hides the dialog, so the test frees it.
    delete dialog;
  }
  // A visible form cannot be made modal.
  EXPECT_THROW(main->ShowModal(), EInvalidOperation);
}

TEST_F(KeyPipeline, TheFormsShortCutQueryIsAskedBeforeTheApplicationWindow) {
  auto* form = app->CreateForm<TestForm>();
  std::vector<std::string> trace;
  // F1 (112) is marked as handled here and goes no further. F4 (115) is passed on, first to the
  // application window and then to the edit's OnKeyDown.
  form->OnShortCut = [&](TMessage& key, bool& handled) {
    trace.push_back("form " + std::to_string(key.WParam));
    handled = key.WParam == VK_F1;
  };
  app->HookMainWindow([&](TMessage& m) {
    if (m.Msg == CM_APPKEYDOWN) trace.push_back("app " + std::to_string(m.WParam));
    // Returning false lets the message carry on, so the hook only watches.
    return false;
  });
  form->edit->OnKeyDown = [&](TComponent*, int& key, TShiftState) { trace.push_back("edit " + std::to_string(key)); };
  form->Show();
  app->ProcessMessages();

  Keys({VK_F1, VK_F4});
  EXPECT_THAT(trace, ElementsAre("form 112", "form 115", "app 115", "edit 115"));
}

TEST_F(KeyPipeline, AltTappedAloneGivesTheKeyMenuCommandToTheApplicationWindow) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();
  MessageRecorder appTrace(app->Handle());

  Keys({VK_MENU});
  std::vector<RecordedMessage> commands;
  for (const RecordedMessage& m : appTrace.Messages()) {
    if (m.message == WM_SYSCOMMAND || m.message == CM_APPSYSCOMMAND) commands.push_back(m);
  }
  // The order matters: CM_APPSYSCOMMAND comes first and gives hooks their chance, and
  // WM_SYSCOMMAND follows only if none takes it.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].message, CM_APPSYSCOMMAND);
  EXPECT_EQ(commands[1].message, WM_SYSCOMMAND);
  EXPECT_EQ(commands[1].wParam, SC_KEYMENU);
  EXPECT_EQ(commands[1].lParam, 0);

  // A hook that takes the command keeps it from the application window's own handling.
  app->HookMainWindow([](TMessage& m) {
    if (m.Msg != CM_APPSYSCOMMAND) return false;
    m.Result = 1;
    return true;
  });
  appTrace.Clear();
  Keys({VK_MENU});
  EXPECT_EQ(Only(appTrace, {WM_SYSCOMMAND, CM_APPSYSCOMMAND}), std::vector<UINT>{CM_APPSYSCOMMAND});
}

TEST_F(KeyPipeline, OnMessageCanSwallowAKey) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();
  // The filter sees the key-down message, which carries the key code 'B' even for a small b.
  // Swallowing it there means no character follows.
  app->OnMessage = [](TMsg& msg, bool& handled) { handled = msg.message == WM_KEYDOWN && msg.wParam == 'B'; };
  InputText("abc");
  app->ProcessMessages();
  EXPECT_EQ(form->edit->Text(), "ac");
}

TEST_F(KeyPipeline, KeyPreviewShowsTheFormTheKeysFirstAndMayEatThem) {
  auto* form = app->CreateForm<TestForm>();
  form->SetKeyPreview(true);
  // Setting the key to 0 discards it before the edit sees it, so "xyx" leaves only "y".
  form->OnKeyPress = [](TComponent*, char& key) {
    if (key == 'x') key = 0;
  };
  form->Show();
  app->ProcessMessages();
  InputText("xyx");
  app->ProcessMessages();
  EXPECT_EQ(form->edit->Text(), "y");
}

TEST_F(KeyPipeline, ALoopOfAHandlersOwnTakesTheKeysUntouched) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();
  std::vector<WPARAM> taken;
  form->edit->OnKeyDown = [&](TComponent*, int& key, TShiftState) {
    if (key != VK_F1) return;
    // A menu-like loop: the keys that follow are its own, not the form's dialog keys.
    TMsg msg;
    // All three keys are queued before F1 is dispatched, so Esc and Enter are waiting when this
    // loop runs. It removes them without dispatching them, and therefore neither Cancel nor OK is
    // clicked. Key-up messages fall in the same range and are removed too, but not recorded.
    while (PeekMessage(msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
      if (msg.message == WM_KEYDOWN) taken.push_back(msg.wParam);
    }
  };
  Keys({VK_F1, VK_ESCAPE, VK_RETURN});
  EXPECT_THAT(taken, ElementsAre(VK_ESCAPE, VK_RETURN));
  EXPECT_THAT(form->trace, ElementsAre("enter Edit"));
}

using Focus = FormsTest;

TEST_F(Focus, SetFocusOnAControlOfAnInactiveFormActivatesTheForm) {
  auto* first = app->CreateForm<TestForm>();
  auto* second = app->CreateForm<TestForm>();
  second->SetLeft(600);
  first->Show();
  second->Show();
  app->ProcessMessages();
  ASSERT_EQ(GetActiveWindow(), second->Handle());

  first->check1->SetFocus();
  EXPECT_EQ(GetActiveWindow(), first->Handle());
  EXPECT_EQ(GetFocus(), first->check1->Handle());
  EXPECT_EQ(first->ActiveControl(), first->check1);
  EXPECT_EQ(screen->ActiveForm(), first);
  EXPECT_EQ(screen->ActiveControl(), first->check1);
  // Entering goes from the outside in: the panel first, then the check box inside it.
  EXPECT_THAT(first->trace, ElementsAre("enter Edit", "exit Edit", "enter Panel", "enter Check1"));

  // Leaving the panel exits the check box, then the panel; moving inside it only swaps the check boxes.
  first->trace.clear();
  first->check2->SetFocus();
  first->ok->SetFocus();
  EXPECT_THAT(first->trace, ElementsAre("exit Check1", "enter Check2", "exit Check2", "exit Panel", "enter OK"));
}

TEST_F(Focus, TheLastFocusedControlGetsTheFocusBackWhenTheFormIsReactivated) {
  auto* first = app->CreateForm<TestForm>();
  auto* second = app->CreateForm<TestForm>();
  second->SetLeft(600);
  first->Show();
  app->ProcessMessages();
  first->cancel->SetFocus();
  second->Show();
  app->ProcessMessages();
  ASSERT_EQ(GetFocus(), second->edit->Handle());
  first->trace.clear();

  // The click lands on the form away from the controls that take the focus, so it only activates
  // the form, and the remembered control gets the focus back.
  InputClick(MouseButton::Left, first->ClientToScreen({350, 220}));
  app->ProcessMessages();
  EXPECT_EQ(GetActiveWindow(), first->Handle());
  EXPECT_EQ(GetFocus(), first->cancel->Handle());
  // The control never lost its place in the form: no exit or enter.
  EXPECT_TRUE(first->trace.empty());
}

TEST_F(Focus, FocusingAControlThatCannotTakeItFails) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  form->check1->SetEnabled(false);
  EXPECT_THROW(form->check1->SetFocus(), EInvalidOperation);
  form->panel->Hide();
  // The check box itself is still enabled and visible; its hidden parent is enough to make
  // SetFocus throw.
  EXPECT_THROW(form->check2->SetFocus(), EInvalidOperation);
  // Freeing the focused control leaves no dangling active control.
  form->edit->SetFocus();
  // Both the form and the screen keep a pointer to the active control, and both must drop it when
  // the control is freed.
  delete form->edit;
  EXPECT_EQ(form->ActiveControl(), nullptr);
  EXPECT_EQ(screen->ActiveControl(), nullptr);
}

} // namespace
} // namespace qv::testing
