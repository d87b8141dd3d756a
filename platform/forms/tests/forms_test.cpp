#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/forms/stdctrls.h"

#include "forms_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// Records its own destruction, so that tests see when a form is freed.
class WatchedForm : public TestForm {
public:
  WatchedForm(TComponent* owner, bool* freed) : TestForm(owner), freed_(freed) {}
  ~WatchedForm() override { *freed_ = true; }

private:
  bool* freed_;
};

using Forms = FormsTest;

TEST_F(Forms, CloseAsksOnCloseQueryThenRunsTheCloseAction) {
  app->CreateForm<TForm>();  // the main form: closing the others does not end the application
  struct Case {
    bool canClose;
    TCloseAction action;
    bool visibleAfter;
    bool freedAfter;
  };
  for (const Case& c : {Case{false, TCloseAction::caHide, true, false}, Case{true, TCloseAction::caNone, true, false},
                        Case{true, TCloseAction::caHide, false, false}, Case{true, TCloseAction::caFree, true, true},
                        Case{true, TCloseAction::caMinimize, true, false}}) {
    SCOPED_TRACE(static_cast<int>(c.action));
    bool freed = false;
    auto* form = app->CreateForm<WatchedForm>(&freed);
    std::vector<std::string> trace;
    form->OnCloseQuery = [&](TComponent*, bool& canClose) {
      trace.push_back("query");
      canClose = c.canClose;
    };
    form->OnClose = [&](TComponent*, TCloseAction& action) {
      trace.push_back("close");
      action = c.action;
    };
    form->Show();
    SendMessage(form->Handle(), WM_CLOSE);
    // caFree frees only once the handler that closed the form has returned.
    EXPECT_FALSE(freed);
    app->ProcessMessages();
    EXPECT_EQ(freed, c.freedAfter);
    const std::vector<std::string> expected =
        c.canClose ? std::vector<std::string>{"query", "close"} : std::vector<std::string>{"query"};
    EXPECT_EQ(trace, expected);
    if (freed) continue;
    EXPECT_EQ(form->Visible(), c.visibleAfter);
    if (c.action == TCloseAction::caMinimize) {
      EXPECT_TRUE(IsIconic(form->Handle()));
    }
    delete form;
  }
}

TEST_F(Forms, ReleaseFromAButtonsClickFreesTheFormAfterTheClick) {
  app->CreateForm<TForm>();
  bool freed = false;
  auto* form = app->CreateForm<WatchedForm>(&freed);
  bool aliveAfterRelease = false;
  form->ok->OnClick = [&](TComponent*) {
    form->Release();
    aliveAfterRelease = !freed && form->ok->Caption() == "&OK";
  };
  form->Show();
  InputClick(MouseButton::Left, CenterOf(form->ok));
  app->ProcessMessages();
  EXPECT_TRUE(aliveAfterRelease);
  EXPECT_TRUE(freed);
  EXPECT_EQ(screen->FormCount(), 1);
  // A form nobody owns cannot release itself.
  auto lonely = MakeForm<TForm>();
  EXPECT_THROW(lonely->Release(), EInvalidOperation);
}

TEST_F(Forms, ClosingAModalFormThroughCaFreeEndsTheLoopFirst) {
  app->CreateForm<TForm>()->Show();
  bool freed = false;
  auto* dialog = app->CreateForm<WatchedForm>(&freed);
  dialog->OnClose = [](TComponent*, TCloseAction& action) { action = TCloseAction::caFree; };
  InputKey(VK_ESCAPE);
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_FALSE(freed);
  app->ProcessMessages();
  EXPECT_TRUE(freed);
}

TEST_F(Forms, AModalFormRefusingToCloseKeepsRunning) {
  app->CreateForm<TForm>()->Show();
  auto* dialog = app->CreateForm<TestForm>();
  int queries = 0;
  dialog->OnCloseQuery = [&](TComponent*, bool& canClose) { canClose = ++queries > 1; };
  InputKey(VK_ESCAPE);
  InputKey(VK_RETURN);
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_EQ(queries, 2);
  EXPECT_THAT(dialog->trace, ElementsAre("enter Edit", "click Cancel", "click OK"));
}

TEST_F(Forms, AStayOnTopFormStaysAboveTheOthersAndScreenFormsFollowTheZOrder) {
  auto* main = app->CreateForm<TForm>();
  auto* topmost = app->CreateForm<TForm>();
  auto* other = app->CreateForm<TForm>();
  auto* hidden = app->CreateForm<TForm>();
  topmost->SetFormStyle(TFormStyle::fsStayOnTop);
  main->Show();
  topmost->Show();
  other->Show();
  main->Show();
  EXPECT_EQ(screen->FormCount(), 4);
  std::vector<TCustomForm*> order;
  for (int i = 0; i < screen->FormCount(); ++i) order.push_back(screen->Forms(i));
  EXPECT_THAT(order, ElementsAre(topmost, main, other, hidden));
  EXPECT_EQ(screen->ActiveForm(), main);
  EXPECT_THROW(screen->Forms(4), EListError);

  topmost->SetFormStyle(TFormStyle::fsNormal);
  other->Show();
  EXPECT_EQ(screen->Forms(0), other);
  delete other;
  EXPECT_EQ(screen->FormCount(), 3);
}

// A modal form stands in front of every window of the program while it is up, the topmost ones too (a log kept on
// top, a popup that came up meanwhile): a click on its OK reaches it rather than the disabled window behind, and it
// leaves the topmost band when it closes.
TEST_F(Forms, AModalFormStandsInFrontOfTheTopmostFormsAndTakesTheClicks) {
  auto* main = app->CreateForm<TForm>();
  main->SetBounds(0, 0, 700, 600);
  main->Show();
  auto* log = app->CreateForm<TForm>();
  log->SetFormStyle(TFormStyle::fsStayOnTop);
  log->SetBounds(20, 20, 660, 560);
  log->Show();
  auto* popup = app->CreateForm<TForm>();
  popup->SetFormStyle(TFormStyle::fsStayOnTop);
  popup->SetBounds(30, 30, 640, 540);
  auto* dialog = app->CreateForm<TestForm>();
  dialog->SetLeft(60);
  dialog->SetTop(60);
  std::vector<TCustomForm*> order;
  main->WindowProc = [&, original = main->WindowProc](TMessage& m) {
    if (m.Msg != WM_USER) return original(m);
    // The popup shows without the activation, as a call's popup does, and puts the boxes back in front.
    ShowWindow(popup->Handle(), SW_SHOWNOACTIVATE);
    screen->BringModalFormsToFront();
    for (int i = 0; i < screen->FormCount(); ++i) order.push_back(screen->Forms(i));
    InputClick(MouseButton::Left, CenterOf(dialog->ok));
    InputKey(VK_ESCAPE);  // answers Cancel where the click went elsewhere
  };
  PostMessage(main->Handle(), WM_USER);
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], dialog);
  EXPECT_EQ(GetWindowLongPtr(dialog->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // The window active before it (the log) is active and in front again.
  EXPECT_EQ(screen->Forms(0), log);
  EXPECT_EQ(screen->ActiveForm(), log);
}

TEST_F(Forms, ScreenCursorOverridesTheControlsUntilSetBack) {
  auto* form = app->CreateForm<TestForm>();
  form->edit->SetCursor(crIBeam);
  form->Show();
  InputMouseMove(CenterOf(form->edit));
  app->ProcessMessages();
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_IBEAM));

  screen->SetCursor(crHourGlass);
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_WAIT));
  InputMouseMove(CenterOf(form->ok));
  app->ProcessMessages();
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_WAIT));
  InputMouseMove(CenterOf(form->edit));
  app->ProcessMessages();
  screen->SetCursor(crDefault);
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_IBEAM));

  // The framework's own shapes are cursors of their own; a registered one is found under its number.
  const HCURSOR drag = screen->Cursors(crDrag);
  EXPECT_TRUE(GetCursorImage(drag).has_value());
  EXPECT_EQ(screen->Cursors(crDrag), drag);
  EXPECT_NE(screen->Cursors(crHSplit), drag);
  screen->SetCursors(5, LoadCursor(IDC_HAND));
  EXPECT_EQ(screen->Cursors(5), LoadCursor(IDC_HAND));
  EXPECT_EQ(screen->Cursors(77), LoadCursor(IDC_ARROW));
}

TEST_F(Forms, PositionAndBorderDecideWhereAndHowTheWindowIsMade) {
  auto* form = app->CreateForm<TForm>();
  form->SetPosition(TPosition::poScreenCenter);
  form->SetBorderStyle(TFormBorderStyle::bsDialog);
  form->Show();
  EXPECT_EQ(form->BoundsRect(), Bounds((1280 - 320) / 2, (1024 - 240) / 2, 320, 240));
  const LONG_PTR style = GetWindowLongPtr(form->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongPtr(form->Handle(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
  EXPECT_EQ(GetOwner(form->Handle()), app->Handle());
  // A changed border makes a new window with the same place.
  HWND before = form->Handle();
  form->SetBorderStyle(TFormBorderStyle::bsSizeable);
  EXPECT_NE(form->Handle(), before);
  EXPECT_TRUE(GetWindowLongPtr(form->Handle(), GWL_STYLE) & WS_THICKFRAME);
  EXPECT_EQ(form->BoundsRect(), Bounds((1280 - 320) / 2, (1024 - 240) / 2, 320, 240));
}

// A form with its own taskbar button: on the desktop, with WS_EX_APPWINDOW.
class TaskbarForm : public TForm {
public:
  explicit TaskbarForm(TComponent* owner) : TForm(owner) {}

protected:
  void CreateParams(TCreateParams& params) override {
    TForm::CreateParams(params);
    params.exStyle |= WS_EX_APPWINDOW;
    params.wndParent = GetDesktopWindow();
  }
};

TEST_F(Forms, CreateParamsOfADescendantGiveTheFormItsOwnTaskbarButton) {
  auto* form = app->CreateForm<TaskbarForm>();
  form->Show();
  EXPECT_TRUE(GetWindowLongPtr(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(GetOwner(form->Handle()), nullptr);
  EXPECT_EQ(GetParent(form->Handle()), nullptr);
}

// A form and a frame whose components record the loading bracket.
class LoadingProbe : public TComponent {
public:
  LoadingProbe(TComponent* owner, std::vector<std::string>& log) : TComponent(owner), log_(log) {}
  void Loaded() override {
    TComponent::Loaded();
    log_.push_back("loaded " + Name());
  }

private:
  std::vector<std::string>& log_;
};

class ProbeFrame : public TFrame {
public:
  ProbeFrame(TComponent* owner, std::vector<std::string>& log) : TFrame(owner) {
    (new LoadingProbe(this, log))->SetName("InFrame");
  }
};

class ProbeForm : public TForm {
public:
  ProbeForm(TComponent* owner, std::vector<std::string>& log) : TForm(owner) {
    (new LoadingProbe(this, log))->SetName("First");
    frame = CreateNewForm<ProbeFrame>(*this, log);
    frame->SetParent(this);
    (new LoadingProbe(this, log))->SetName("Second");
    OnCreate = [&log, this](TComponent*) {
      log.push_back(ComponentState().Contains(TComponentStateItem::csLoading) ? "create (loading)" : "create");
    };
  }
  ProbeFrame* frame;
};

TEST_F(Forms, FormsAndFramesBuiltInCodeFinishWithLoadedBeforeOnCreate) {
  std::vector<std::string> log;
  auto* form = app->CreateForm<ProbeForm>(log);
  EXPECT_THAT(log, ElementsAre("loaded InFrame", "loaded First", "loaded Second", "create"));
  EXPECT_FALSE(form->frame->ComponentState().Contains(TComponentStateItem::csLoading));
  // A data module made by the application is owned by it and never becomes the main form.
  auto* module = app->CreateForm<TDataModule>();
  EXPECT_EQ(module->Owner(), app.get());
  EXPECT_FALSE(module->ComponentState().Contains(TComponentStateItem::csLoading));
  EXPECT_EQ(app->MainForm(), form);
}

TEST_F(Forms, TheApplicationFollowsItsActiveState) {
  std::vector<std::string> events;
  app->OnActivate = [&](TComponent*) { events.push_back("activate"); };
  app->OnDeactivate = [&](TComponent*) { events.push_back("deactivate"); };
  auto* form = app->CreateForm<TForm>();
  form->Show();
  EXPECT_TRUE(app->Active());
  SetApplicationActive(false);
  EXPECT_FALSE(app->Active());
  EXPECT_THAT(events, ElementsAre("activate", "deactivate"));
}

TEST_F(Forms, ShowHideAndDestroyEventsComeInOrderAndOnDestroyNeverThrowsOutOfTheDestructor) {
  auto* form = app->CreateForm<TestForm>();
  std::vector<std::string> events;
  form->OnShow = [&](TComponent*) { events.push_back("show"); };
  form->OnActivate = [&](TComponent*) { events.push_back("activate"); };
  form->OnHide = [&](TComponent*) { events.push_back("hide"); };
  form->OnDeactivate = [&](TComponent*) { events.push_back("deactivate"); };
  form->OnDestroy = [&](TComponent*) {
    events.push_back("destroy");
    throw EInvalidOperation("in OnDestroy");
  };
  form->Show();
  form->Hide();
  EXPECT_NO_THROW(delete form);
  EXPECT_THAT(events, ElementsAre("show", "activate", "hide", "deactivate", "destroy"));
  EXPECT_THAT(errors, ElementsAre("in OnDestroy"));
}

// A panel that tells when it is freed.
class WatchedPanel : public TPanel {
public:
  WatchedPanel(TComponent* owner, std::function<void()> freed) : TPanel(owner), freed_(std::move(freed)) {}
  ~WatchedPanel() override { freed_(); }

private:
  std::function<void()> freed_;
};

// A form freeing its controls does not align those left into the room of those freed before them, so none of their
// resize events runs on a half-freed form.
TEST_F(Forms, AFormFreeingItsControlsRealignsNoneOfThoseLeft) {
  auto* form = app->CreateForm<TestForm>();
  form->SetBounds(0, 0, 300, 200);
  auto* fill = new TPanel(form);
  fill->SetParent(form);
  fill->SetAlign(TAlign::alClient);
  bool topFreed = false;
  auto* top = new WatchedPanel(form, [&] { topFreed = true; });
  top->SetParent(form);
  top->SetAlign(TAlign::alTop);
  top->SetHeight(50);
  ASSERT_EQ(fill->Top(), 50);
  bool freeing = false;
  std::vector<std::string> late;
  form->OnDestroy = [&](TComponent*) { freeing = true; };
  fill->OnResize = [&](TComponent*) {
    if (freeing) late.push_back("resize");
  };
  delete form;
  EXPECT_TRUE(freeing);
  EXPECT_TRUE(topFreed);
  EXPECT_THAT(late, ElementsAre());
}

// A form being freed is destroying, with every component it owns, before OnDestroy runs and before the first of
// them goes: a component freed first finds the others destroying (their events stay quiet).
TEST_F(Forms, EveryComponentOfAFormIsDestroyingBeforeTheFirstGoes) {
  auto* form = app->CreateForm<TestForm>();
  auto* first = new TPanel(form);
  auto* inner = new TPanel(first);
  std::vector<std::string> alive;
  const auto destroying = [](const TComponent& component) {
    return component.ComponentState().Contains(TComponentStateItem::csDestroying);
  };
  form->OnDestroy = [&](TComponent*) {
    for (const TComponent* component : {static_cast<TComponent*>(form), static_cast<TComponent*>(first)}) {
      if (!destroying(*component)) alive.push_back("at OnDestroy: " + component->ClassName());
    }
  };
  new WatchedPanel(form, [&] {
    if (!destroying(*first)) alive.push_back("first");
    if (!destroying(*inner)) alive.push_back("inner");
  });
  delete form;
  EXPECT_THAT(alive, ElementsAre());
}

TEST_F(Forms, WindowStateFollowsTheWindowBothWays) {
  app->CreateForm<TForm>();
  auto* form = app->CreateForm<TForm>();
  form->SetWindowState(TWindowState::wsMaximized);
  form->Show();
  EXPECT_TRUE(IsZoomed(form->Handle()));
  form->SetWindowState(TWindowState::wsNormal);
  EXPECT_FALSE(IsZoomed(form->Handle()));
  SendMessage(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
  SendMessage(form->Handle(), WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_EQ(form->WindowState(), TWindowState::wsNormal);
}

using App = FormsTest;

TEST_F(App, AnExceptionInAClickHandlerShowsOneBoxAndEAbortShowsNothing) {
  auto* form = app->CreateForm<TestForm>();
  app->SetTitle("Quorvel");
  app->OnException = nullptr;
  form->ok->OnClick = [](TComponent*) { throw EInvalidOperation("boom"); };
  form->cancel->OnClick = [](TComponent*) { throw EAbort("quiet"); };
  form->Show();
  InputClick(MouseButton::Left, CenterOf(form->ok));
  app->ProcessMessages();
  Keys({VK_ESCAPE, VK_RETURN});
  ASSERT_EQ(messageBoxes->boxes.size(), 2u);
  for (const RecordingMessageBox::Box& box : messageBoxes->boxes) {
    EXPECT_EQ(box.text, "boom.");
    EXPECT_EQ(box.caption, "Quorvel");
    EXPECT_EQ(box.flags, MB_OK | MB_ICONSTOP);
  }
  // The form still works afterwards (the press focused OK).
  Keys({VK_TAB});
  EXPECT_EQ(form->FocusedName(), "Cancel");
}

TEST_F(App, TerminateEndsRunAndAModalFormInsideIt) {
  auto* main = app->CreateForm<TForm>();
  auto* dialog = app->CreateForm<TestForm>();
  TModalResult result = -1;
  main->OnShow = [&](TComponent*) { PostMessage(main->Handle(), WM_USER); };
  std::vector<std::string> trace;
  main->WindowProc = [&, original = main->WindowProc](TMessage& m) {
    if (m.Msg == WM_USER) {
      dialog->OnShow = [&](TComponent*) { app->Terminate(); };
      result = dialog->ShowModal();
      trace.push_back("modal returned");
      return;
    }
    original(m);
  };
  app->Run();
  EXPECT_EQ(result, mrCancel);
  EXPECT_TRUE(app->Terminated());
  EXPECT_THAT(trace, ElementsAre("modal returned"));
  EXPECT_TRUE(IsWindowVisible(main->Handle()));
  EXPECT_FALSE(dialog->Visible());
}

TEST_F(App, ClosingTheMainFormTerminatesTheApplication) {
  auto* main = app->CreateForm<TForm>();
  main->OnShow = [&](TComponent*) { PostMessage(main->Handle(), WM_CLOSE); };
  app->Run();
  EXPECT_TRUE(app->Terminated());
}

TEST_F(App, HookMainWindowSeesAndCanHandleTheApplicationWindowsMessages) {
  std::vector<UINT> seen;
  const auto first = app->HookMainWindow([&](TMessage& m) {
    seen.push_back(m.Msg);
    return false;
  });
  app->HookMainWindow([](TMessage& m) {
    if (m.Msg != WM_USER + 1) return false;
    m.Result = 42;
    return true;
  });
  EXPECT_EQ(SendMessage(app->Handle(), WM_USER + 1), 42);
  EXPECT_EQ(SendMessage(app->Handle(), WM_USER + 2), 0);
  EXPECT_THAT(seen, ElementsAre(WM_USER + 2));
  app->UnhookMainWindow(first);
  SendMessage(app->Handle(), WM_USER + 3);
  EXPECT_EQ(seen.size(), 1u);
}

// Minimising hides the other forms and leaves the main form iconic, standing for the program on the desktop (the
// application's own window is never shown): restoring that form restores the application.
TEST_F(App, TheApplicationWindowIsFoundByClassAndTitleAndMinimizeLeavesTheMainFormIconic) {
  app->SetTitle("Quorvel");
  EXPECT_EQ(FindWindow("TApplication", "Quorvel"), app->Handle());
  auto* main = app->CreateForm<TForm>();
  auto* other = app->CreateForm<TForm>();
  main->Show();
  other->Show();
  std::vector<std::string> events;
  app->OnMinimize = [&](TComponent*) { events.push_back("minimize"); };
  app->OnRestore = [&](TComponent*) { events.push_back("restore"); };
  const auto expectMinimized = [&](bool minimized) {
    EXPECT_EQ(app->Minimized(), minimized);
    EXPECT_TRUE(IsWindowVisible(main->Handle()));
    EXPECT_EQ(IsIconic(main->Handle()), minimized);
    EXPECT_EQ(IsWindowVisible(other->Handle()), !minimized);
    if (!minimized) {
      EXPECT_FALSE(IsWindowVisible(app->Handle())) << "the application's window is not shown";
    }
  };
  SendMessage(app->Handle(), WM_SYSCOMMAND, SC_MINIMIZE);
  expectMinimized(true);
  SendMessage(app->Handle(), WM_SYSCOMMAND, SC_RESTORE);
  expectMinimized(false);
  // The main form's own commands (its minimise button; the window manager's restore) go to the application.
  SendMessage(main->Handle(), WM_SYSCOMMAND, SC_MINIMIZE);
  expectMinimized(true);
  SendMessage(main->Handle(), WM_SYSCOMMAND, SC_RESTORE);
  expectMinimized(false);
  EXPECT_THAT(events, ElementsAre("minimize", "restore", "minimize", "restore"));
}

// The help recorder: the help service tests install.
class HelpRecorder : public THelpService {
public:
  bool Help(const String& file, UINT command, std::intptr_t data) override {
    calls.push_back(file + " " + std::to_string(command) + " " + std::to_string(data));
    return true;
  }
  std::vector<std::string> calls;
};

TEST_F(App, HelpGoesThroughOnHelpThenTheHelpService) {
  auto recorder = std::make_shared<HelpRecorder>();
  const std::shared_ptr<THelpService> previous = SetHelpService(recorder);
  std::vector<std::string>& calls = recorder->calls;
  EXPECT_FALSE(app->HelpContext(501));  // no help file yet
  app->SetHelpFile("quorvel.hlp");
  EXPECT_TRUE(app->HelpContext(501));
  EXPECT_TRUE(app->HelpCommand(HELP_FINDER, 0));
  app->OnHelp = [](UINT, std::intptr_t, bool& callHelp) {
    callHelp = false;
    return true;
  };
  EXPECT_TRUE(app->HelpCommand(HELP_QUIT, 0));
  EXPECT_THAT(calls, ElementsAre("quorvel.hlp 1 501", "quorvel.hlp 11 0"));
  SetHelpService(previous);
}

// F1 alone asks for the topic of the focused control or of its nearest parent with one (the form's last), as a
// popup when the form has the help border icon, and for the contents when none has a topic; with Shift, Ctrl or Alt
// it is no help key.
TEST_F(App, F1AsksForTheHelpTopicOfTheFocusedControlOrItsNearestParent) {
  struct Case {
    const char* name;
    std::function<void(TestForm&)> prepare;
    int modifier;  // 0: none
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"the form's", [](TestForm& f) { f.SetHelpContext(204); }, 0, {"g.html 1 204"}},
      {"the panel's", [](TestForm& f) { f.SetHelpContext(204); f.panel->SetHelpContext(502); }, 0, {"g.html 1 502"}},
      {"the control's", [](TestForm& f) { f.panel->SetHelpContext(502); f.check1->SetHelpContext(7); }, 0,
       {"g.html 1 7"}},
      {"none: the contents", [](TestForm&) {}, 0, {"g.html 11 0"}},
      {"a popup with the help icon",
       [](TestForm& f) {
         f.SetHelpContext(204);
         f.SetBorderIcons({TBorderIcon::biSystemMenu, TBorderIcon::biHelp});
       },
       0, {"g.html 8 204"}},
      {"Shift+F1", [](TestForm& f) { f.SetHelpContext(204); }, VK_SHIFT, {}},
      {"Ctrl+F1", [](TestForm& f) { f.SetHelpContext(204); }, VK_CONTROL, {}},
  };
  auto recorder = std::make_shared<HelpRecorder>();
  const std::shared_ptr<THelpService> previous = SetHelpService(recorder);
  app->SetHelpFile("g.html");
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();
  form->check1->SetFocus();
  const TBorderIcons icons = form->BorderIcons();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TControl* control : std::initializer_list<TControl*>{form, form->panel, form->check1}) control->SetHelpContext(0);
    form->SetBorderIcons(icons);
    c.prepare(*form);
    recorder->calls.clear();
    if (c.modifier != 0) InputKeyDown(c.modifier);
    Keys({VK_F1});
    if (c.modifier != 0) InputKeyUp(c.modifier);
    app->ProcessMessages();
    EXPECT_EQ(recorder->calls, c.calls);
  }
  SetHelpService(previous);
}

} // namespace
} // namespace qv::testing
