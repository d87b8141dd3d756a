// The menu loop on a toolbar view: keyboard navigation, accelerators, the mouse, how the loop ends and what it
// leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/canvas/color.h"
#include "platform/forms/hint_window.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/modal_loop.h"
#include "ui/toolbar/tests/menu_loop_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using MenuLoop = MenuLoopTest;

// Runs a toolbar view's menu loop on small bars and checks the selections, clicks, beeps, hints
// and capture it leaves behind. Tests either queue their input and call RunKeyboardLoop, which
// returns once the loop has ended, or pass steps when they must look into a running loop; with
// RunWithScript a mouse press on the host starts the loop. After RunKeyboardLoop a click is still
// pending and needs ProcessMessages before `trace` can show it. Keyboard runs select the first
// selectable entry beforehand, which accounts for the leading "select File" or "select Save".
void ShiftKey(int key) {
  InputKeyDown(VK_SHIFT);
  InputKey(key);
  InputKeyUp(VK_SHIFT);
}

TEST_F(MenuLoop, KeysMoveAcrossTheBarSkippingTheSeparatorAndWrapping) {
  MakeBar();
  struct Case {
    const char* what;
    // Queues the whole input of a case, including the key that leaves the loop: Escape, F10 or
    // Alt.
    std::function<void()> keys;
    std::vector<std::string> trace;
  };
  // From File, two steps right give Edit and View: the separator is skipped, but the disabled View
  // is not. Left from File wraps to Help, the last entry, and right from Help wraps to File.
  const Case cases[] = {
      {"right, right", [] { InputKey(VK_RIGHT); InputKey(VK_RIGHT); InputKey(VK_ESCAPE); },
       {"select File", "select Edit", "select View"}},
      {"left wraps", [] { InputKey(VK_LEFT); InputKey(VK_ESCAPE); }, {"select File", "select Help"}},
      {"end, then right wraps", [] { InputKey(VK_END); InputKey(VK_RIGHT); InputKey(VK_F10); },
       {"select File", "select Help", "select File"}},
      {"home after tab", [] { InputKey(VK_TAB); InputKey(VK_HOME); InputKey(VK_MENU); },
       {"select File", "select Edit", "select File"}},
      {"shift+tab wraps", [] { ShiftKey(VK_TAB); ShiftKey(VK_TAB); InputKey(VK_ESCAPE); },
       {"select File", "select Help", "select Tools"}},
      {"tab over the separator", [] { InputKey(VK_TAB); InputKey(VK_TAB); InputKey(VK_ESCAPE); },
       {"select File", "select Edit", "select View"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace.clear();
    // The keys are queued before the loop starts, so it finds them all waiting and needs no steps.
    // `ranOut` staying false shows that the last key really ended it.
    c.keys();
    RunKeyboardLoop();
    app->ProcessMessages();
    EXPECT_THAT(trace, ElementsAreArray(c.trace)) << "and no click";
    EXPECT_FALSE(ranOut);
    EXPECT_EQ(host->view->Selected(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

TEST_F(MenuLoop, EnterExecutesAndTheClickRunsAfterTheLoopHasReturned) {
  MakeBar();
  InputKey(VK_RIGHT);
  InputKey(VK_RETURN);
  RunKeyboardLoop();
  // The loop has returned, yet only selections are recorded: the click waits until the messages
  // are handled.
  EXPECT_THAT(trace, ElementsAre("select File", "select Edit"));
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("select File", "select Edit", "click Edit"));
  // A disabled entry does not execute: Enter only ends the loop.
  trace.clear();
  // End selects Help, and two steps left lead over Tools to the disabled View, where Enter is
  // tried.
  InputKey(VK_END);
  InputKey(VK_LEFT);
  InputKey(VK_LEFT);
  InputKey(VK_RETURN);
  RunKeyboardLoop();
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("select File", "select Help", "select Tools", "select View"));
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, AcceleratorsPreferUnderlinedLettersThenFirstLettersAndEnabledEntries) {
  // Save is the first entry and so is selected before each case; typing "s" therefore adds no
  // second "select Save".
  Add("Save", "&Save");
  // The underline is on the a, so "s" does not count Search as a second candidate beside Save,
  // although its caption starts with S.
  Add("Search", "Se&arch");
  // Print and Preview have no underlined letter and are found by their first one; sharing P, they
  // are only selected in turn.
  Add("Print", "Print");
  Add("Preview", "Preview");
  Add("Quit", "&Quit")->SetEnabled(false);
  Add("Zoom", "Zoom")->SetEnabled(false);
  Add("Eacute", "\xC9tat");  // "État"
  Show();
  struct Case {
    const char* typed;
    std::vector<std::string> trace;
    std::size_t beeps;
  };
  const Case cases[] = {
      // The underlined letter of a single entry executes it at once.
      {"s", {"select Save", "click Save"}, 0},
      {"a", {"select Save", "select Search", "click Search"}, 0},
      // Two first letters: the selection moves between them and nothing executes.
      {"pp", {"select Save", "select Print", "select Preview"}, 0},
      // A disabled entry alone with its letter is selected and the loop ends without a command.
      {"q", {"select Save", "select Quit"}, 0},
      {"z", {"select Save", "select Zoom"}, 0},
      // Case folding in Windows-1252: "é" finds "É".
      {"\xE9", {"select Save", "select Eacute", "click Eacute"}, 0},
      // Nobody has "x": a beep, and the loop goes on until Escape.
      {"x", {"select Save"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    trace.clear();
    beeps.clear();
    InputText(c.typed);
    // Ends the loop in the cases that leave it running, such as "pp" and "x"; after a letter that
    // ends the loop itself the key is merely left over.
    InputKey(VK_ESCAPE);
    RunKeyboardLoop();
    app->ProcessMessages();
    EXPECT_THAT(trace, ElementsAreArray(c.trace));
    EXPECT_EQ(beeps.size(), c.beeps);
    EXPECT_FALSE(ranOut);
  }
}

TEST_F(MenuLoop, ABlankNoEntryClaimsOpensTheFormsWindowMenu) {
  MakeBar();
  form->SetFocus();
  // Recording at the form shows where the blank goes: it arrives there as a system command with
  // the character in lParam.
  MessageRecorder recorder(form->Handle());
  // The window menu runs a loop of its own, which the second step ends.
  RunKeyboardLoop({[] { InputKey(VK_SPACE); }, [] { InputKey(VK_ESCAPE); }});
  app->ProcessMessages();
  // Stops the test if no command came, since the loop below would then have nothing to check.
  ASSERT_THAT(Only(recorder, {WM_SYSCOMMAND}), ElementsAre(WM_SYSCOMMAND));
  for (const RecordedMessage& m : recorder.Messages())
    if (m.message == WM_SYSCOMMAND) {
      EXPECT_EQ(m.lParam, ' ');
    }
  // A blank without an entry is not treated like an unclaimed letter, which would beep.
  EXPECT_THAT(beeps, IsEmpty());
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, CharactersTypedDuringTheLoopNeverReachTheFocusedControl) {
  MakeBar();
  form->SetFocus();
  MessageRecorder recorder(form->Handle());
  // "x" beeps inside the loop; the Escape key's release and the characters queued meanwhile are cleared.
  InputText("x");
  InputKey(VK_ESCAPE);
  RunKeyboardLoop();
  // Posted after the loop, this character has to arrive. It shows that the recorder would have
  // caught the "x" too, had it got through.
  PostMessage(form->Handle(), WM_CHAR, 'y', 0);
  app->ProcessMessages();
  EXPECT_THAT(Only(recorder, {WM_CHAR, WM_SYSCHAR}), ElementsAre(WM_CHAR)) << "only the one posted afterwards";
}

TEST_F(MenuLoop, F1IsHandledWhileAButtonIsDownAndEndsWithTheHelpContext) {
  MakeBar();
  // Edit alone gets a help context, so the two halves of the test can compare F1 on an entry
  // without one and on an entry with one.
  Item("Edit")->SetHelpContext(42);
  // With the left button down (pressed outside our windows) Right is ignored, F1 is not.
  InputMouseDown(MouseButton::Left, {5000, 5000});
  InputKey(VK_RIGHT);
  InputKey(VK_F1);
  InputKey(VK_ESCAPE);
  RunKeyboardLoop();
  // The button is released before the second loop, where Right has to move the selection again.
  InputMouseUp(MouseButton::Left, {5000, 5000});
  app->ProcessMessages();
  // Right was ignored, so Edit has not been selected.
  EXPECT_THAT(trace, ElementsAre("select File"));
  // File has no help context: no topic is asked for (an F1 the loop leaves reaches the form, which has none either
  // and asks for the contents).
  const std::string contextRequest = std::to_string(HELP_CONTEXT) + " ";
  EXPECT_THAT(help->requests, ::testing::Each(::testing::Not(::testing::StartsWith(contextRequest))));
  help->requests.clear();
  trace.clear();
  InputKey(VK_RIGHT);
  InputKey(VK_F1);
  // No Escape is queued this time: F1 on an entry with a help context ends the loop by itself.
  RunKeyboardLoop();
  app->ProcessMessages();
  EXPECT_THAT(help->requests, ElementsAre(std::to_string(HELP_CONTEXT) + " 42"));
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, AccelsVisibilityFollowsShowTheViewsStyleAndTheKeyboardCues) {
  MakeBar();
  struct Case {
    // `show` is the argument of the call, `hiddenAccels` the view's style, `keyboardCues` the
    // system setting and `shown` the expected result.
    bool show;
    bool hiddenAccels;
    bool keyboardCues;
    bool shown;
  };
  // Any one of three reasons is enough to show the underlines: the call asks for them, the view
  // does not use hidden ones, or the system's cues are on. Only the fourth case has none of them
  // and hides the underlines.
  const Case cases[] = {
      {true, true, false, true},   {false, false, false, true}, {false, true, true, true},
      {false, true, false, false}, {true, false, true, true},
  };
  TTBView& view = *host->view;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.show) + std::to_string(c.hiddenAccels) + std::to_string(c.keyboardCues));
    SystemSettings settings = GetSystemSettings();
    settings.keyboardCues = c.keyboardCues;
    SetSystemSettings(settings);
    if (c.hiddenAccels)
      view.Style.Include(TTBViewStyleFlag::vsUseHiddenAccels);
    else
      view.Style.Exclude(TTBViewStyleFlag::vsUseHiddenAccels);
    view.State.Include(TTBViewStateFlag::vsShowAccels);
    view.SetAccelsVisibility(!c.shown);  // a change first, so that the case's call is one too when it differs
    view.SetAccelsVisibility(c.show);
    EXPECT_EQ(view.State.Contains(TTBViewStateFlag::vsShowAccels), c.shown);
  }
  // Hiding repaints only the entries with an underline.
  SystemSettings settings = GetSystemSettings();
  settings.keyboardCues = false;
  SetSystemSettings(settings);
  Add("Plain", "Plain");
  Show();
  view.Style.Include(TTBViewStyleFlag::vsUseHiddenAccels);
  // The underlines have to be showing first, or the call that hides them would change nothing and
  // invalidate no entry.
  view.SetAccelsVisibility(true);
  ValidateRect(host->Handle(), nullptr);
  view.SetAccelsVisibility(false);
  std::vector<std::string> invalidated;
  for (int i = 0; i < view.ViewerCount(); ++i)
    if (view.Viewers(i)->State.Contains(TTBItemViewerStateFlag::tbisInvalidated))
      invalidated.push_back(view.Viewers(i)->Item().Name());
  // The separator and Plain are missing from the list because neither has an underlined letter to
  // take away.
  EXPECT_THAT(invalidated, ElementsAre("File", "Edit", "View", "Tools", "Help"));
}

TEST_F(MenuLoop, APressHoldsTheButtonWhichPopsUpOffItAndExecutesOnReleaseInside) {
  MakeBar();
  std::vector<std::string> probes;
  const auto probe = [&](const char* what) {
    // `what` is copied because the returned step runs long after this call, while the references
    // lead to locals of the test, which outlive the script.
    return [&, what] {
      // A probe such as "off held Edit" reads: the button is still held, the pointer is no longer
      // over it, and Edit stays selected.
      probes.push_back(std::string(what) + (host->view->Capture() ? " held" : "") +
                       (host->view->MouseOverSelected() ? " over" : "") + " " + SelectedName());
    };
  };
  const TPoint inside = On("Edit");
  // The pointer moves 100 pixels down, well off the 24 pixel high bar, and comes back before the
  // release. Leaving the button must not cancel the press, so the release inside still clicks.
  RunWithScript({
      [&] { InputMouseMove(inside); },
      [&] { InputMouseDown(MouseButton::Left, inside); },
      probe("pressed"),
      [&] { InputMouseMove({inside.X, inside.Y + 100}); },
      probe("off"),
      [&] { InputMouseMove(inside); },
      probe("back"),
      [&] { InputMouseUp(MouseButton::Left, inside); },
  });
  EXPECT_THAT(probes, ElementsAre("pressed held over Edit", "off held Edit", "back held over Edit"));
  EXPECT_THAT(trace, ElementsAre("select Edit", "click Edit"));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(ranOut);
}

// The clicks in the trace, without the selections.
std::vector<std::string> Clicks(const std::vector<std::string>& trace) {
  std::vector<std::string> clicks;
  // With position 0, rfind can match only at the start of the line, so "click " further inside a
  // line does not count.
  for (const std::string& line : trace)
    if (line.rfind("click ", 0) == 0) clicks.push_back(line);
  return clicks;
}

TEST_F(MenuLoop, ASplitButtonsArrowOpensItsMenuSunkenAloneAndItsButtonPartExecutes) {
  auto* split = new TTBSubmenuItem(nullptr);
  split->SetDropdownCombo(true);
  // Add gives the split button the recording OnClick, so a click of its button part appears as
  // "click Split".
  Add(split, "Split", "&Split");
  auto* inner = new TTBItem(nullptr);
  inner->SetName("Inner");
  inner->SetCaption("&Inner");
  split->Add(inner);
  Add("Other", "&Other");
  Show();
  const TRect r = host->view->Find(split)->BoundsRect;
  // One point lies 5 pixels from the right edge, inside the arrow part, and the other 6 pixels
  // from the left edge, inside the button part.
  const TPoint arrow = host->ClientToScreen({r.Right - 5, r.Top + 6});
  const TPoint button = host->ClientToScreen({r.Left + 6, r.Top + 6});
  std::vector<std::string> probes;
  const auto probe = [&](const char* what) {
    return [&, what] {
      std::string line = std::string(what) + (host->view->OpenViewerView() != nullptr ? " open" : " closed");
      if (host->view->OpenViewerView() != nullptr) {
        // The left edge of each part: shadow when sunken, highlight when raised.
        UpdateWindow(host->Handle());
        // The host is updated just before, so that the picture shows the state after the latest
        // step and not an earlier one.
        const auto shot = RenderWindow(host->Handle());
        const auto edge = [&](int x) {
          const TColor c = PixelToColor(shot->Pixel(x, r.Top + 6));
          return c == ColorToRGB(clBtnShadow) ? "sunken" : c == ColorToRGB(clBtnHighlight) ? "raised" : "flat";
        };
        // The button part starts at the entry's left edge and the arrow part 11 pixels before its
        // right edge; one pixel of each edge tells how that part is drawn.
        line += std::string(", button ") + edge(r.Left) + ", arrow " + edge(r.Right - 11);
      }
      probes.push_back(line);
    };
  };
  // The first press opens the menu and its release leaves it open. The second press changes
  // nothing yet; only its release closes the menu and ends the loop.
  RunWithScript({
      [&] { InputMouseMove(arrow); },
      [&] { InputMouseDown(MouseButton::Left, arrow); },
      probe("arrow pressed"),
      [&] { InputMouseUp(MouseButton::Left, arrow); },
      probe("arrow released"),
      [&] { InputMouseDown(MouseButton::Left, arrow); },
      probe("pressed again"),
      [&] { InputMouseUp(MouseButton::Left, arrow); },
  });
  EXPECT_THAT(probes, ElementsAre("arrow pressed open, button raised, arrow sunken",
                                  "arrow released open, button raised, arrow sunken",
                                  "pressed again open, button raised, arrow sunken"));
  EXPECT_FALSE(ranOut) << "the second release ended the loop";
  EXPECT_EQ(host->view->OpenViewerView(), nullptr);
  EXPECT_THAT(Clicks(trace), IsEmpty());

  // The button part executes on a release inside it, and not on one outside.
  RunWithScript({
      [&] { InputMouseMove(button); },
      [&] { InputMouseDown(MouseButton::Left, button); },
      probe("button pressed"),
      [&] { InputMouseMove({button.X, button.Y + 100}); },
      [&] { InputMouseUp(MouseButton::Left, {button.X, button.Y + 100}); },
  });
  // The run before released the button 100 pixels below the entry, which gives no click. This one
  // releases inside, so the two together give a single "click Split".
  RunWithScript({
      [&] { InputMouseMove(button); },
      [&] { InputMouseDown(MouseButton::Left, button); },
      [&] { InputMouseUp(MouseButton::Left, button); },
  });
  app->ProcessMessages();
  EXPECT_EQ(probes.back(), "button pressed closed");
  EXPECT_THAT(Clicks(trace), ElementsAre("click Split"));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MenuLoop, ADoubleClickOnASubmenuButtonExecutesItsMenusDefaultEntry) {
  auto* menu = new TTBSubmenuItem(nullptr);
  Add(menu, "Menu", "&Menu");
  // Takes off the recorder that Add has set, so that only the menu's entries can write clicks.
  menu->OnClick = {};
  for (const char* name : {"First", "Default", "Last"}) {
    auto* entry = new TTBItem(nullptr);
    entry->SetName(name);
    entry->SetCaption(name);
    entry->OnClick = [this, name](TComponent*) { trace.push_back(std::string("click ") + name); };
    // The default entry is the middle one of three, so running the first or the last entry instead
    // would be noticed.
    if (std::string(name) == "Default") entry->SetOptions({TTBItemOption::tboDefault});
    menu->Add(entry);
  }
  Show();
  const TPoint at = On("Menu");
  // Both presses are at the same point and no step moves the clock between them, so the second
  // counts as a double click.
  RunWithScript({
      [&] { InputMouseMove(at); },
      [&] { InputMouseDown(MouseButton::Left, at); },
      [&] { InputMouseUp(MouseButton::Left, at); },
      [&] { InputMouseDown(MouseButton::Left, at); },
      [&] { InputMouseUp(MouseButton::Left, at); },
  });
  app->ProcessMessages();
  EXPECT_THAT(Clicks(trace), ElementsAre("click Default"));
  EXPECT_EQ(host->view->OpenViewerView(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, AReleaseWithoutAPressDoesNothingAndAPressOnADisabledEntryEndsTheLoop) {
  MakeBar();
  // The loop entered from the keyboard, then a release over a button that was not pressed there: it goes on.
  const TPoint tools = On("Tools");
  // The move selects Tools inside the running loop, so the release falls on a selected button and
  // still must not click it, as no press came before.
  InputMouseMove(tools);
  InputMouseUp(MouseButton::Left, tools);
  InputKey(VK_ESCAPE);
  RunKeyboardLoop();
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("select File", "select Tools"));
  EXPECT_FALSE(ranOut);
  trace.clear();
  const TPoint view = On("View");
  // No Escape is among the steps: the press on the disabled View has to end the loop, or the
  // script would run out.
  RunWithScript({
      [&] { InputMouseMove(view); },
      [&] { InputMouseDown(MouseButton::Left, view); },
      [&] { InputMouseUp(MouseButton::Left, view); },
  });
  EXPECT_THAT(trace, ElementsAre("select View"));
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, AClickOutsideEndsTheLoopAndReachesTheWindowUnderIt) {
  MakeBar();
  auto* other = app->CreateForm<TForm>();
  // The second form starts at x = 600, clear of the host's form, which reaches from 100 to 500.
  other->SetBounds(600, 100, 200, 200);
  other->Show();
  app->ProcessMessages();
  MessageRecorder recorder(other->Handle());
  const TPoint outside = other->ClientToScreen({50, 50});
  InputMouseMove(outside);
  InputClick(MouseButton::Left, outside);
  RunKeyboardLoop();
  app->ProcessMessages();
  // The click that ends the loop is not used up by it: the other window gets the press as well as
  // the release.
  EXPECT_THAT(Only(recorder, {WM_LBUTTONDOWN, WM_LBUTTONUP}), ElementsAre(WM_LBUTTONDOWN, WM_LBUTTONUP));
  EXPECT_THAT(trace, ElementsAre("select File"));
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, AClickOnTheBarMovesToAnotherButtonOrEndsOnItsEmptyPart) {
  MakeBar();
  const TPoint help = On("Help");
  // The host is 400 pixels wide, so x = 390 is still on the bar but behind its last entry.
  const TPoint empty = host->ClientToScreen({390, 10});
  InputMouseMove(help);
  InputMouseDown(MouseButton::Left, help);
  InputMouseUp(MouseButton::Left, help);
  // The loop starts with File selected. The press moves the selection to Help, and the release
  // there clicks it.
  RunKeyboardLoop();
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("select File", "select Help", "click Help"));
  trace.clear();
  InputMouseMove(empty);
  InputClick(MouseButton::Left, empty);
  RunKeyboardLoop();
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("select File"));
  EXPECT_FALSE(ranOut);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MenuLoop, LosingTheCaptureEndsTheLoopWithoutACommand) {
  MakeBar();
  auto* other = app->CreateForm<TForm>();
  InputKey(VK_RIGHT);
  // The queued Right is taken before the step runs, so Edit is selected when the other form takes
  // the capture.
  RunKeyboardLoop({[&] { SetCapture(other->Handle()); }});
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("select File", "select Edit"));
  EXPECT_EQ(host->view->DoneActionData.DoneAction, TTBDoneAction::tbdaNone);
  // The script ends a stuck loop by releasing the capture, so `ranOut` has to be false to show
  // that the loss caused by the other form ended it.
  EXPECT_FALSE(ranOut);
  // The other form still holds the capture, as the loop does not take it back.
  ReleaseCapture();
}

TEST_F(MenuLoop, AnExceptionInsideTheLoopLeavesEverythingCleanAndReachesTheCaller) {
  MakeBar();
  WinEventRecorder events;
  Item("Edit")->OnSelect = [](TTBCustomItem*, TTBItemViewer*, bool selecting) {
    // Throws only on selecting: the selection is also cleared during the clean-up, and a second
    // exception there would hide the first.
    if (selecting) throw Exception("select failed");
  };
  Item("Edit")->SetHint("Edit|Edits the text");
  InputKey(VK_RIGHT);
  // Queued behind Right, the letter is still unread when the exception is thrown.
  InputText("q");
  EXPECT_THROW(RunKeyboardLoop(), Exception);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(app->Hint(), "");
  // The start is matched by an end in spite of the exception. Edit's focus event is missing
  // because its selection failed first.
  EXPECT_THAT(events.events, ElementsAre("menustart 0", "focus 1", "menuend 0"));
  EXPECT_FALSE(host->view->State.Contains(TTBViewStateFlag::vsModal));
  EXPECT_FALSE(host->view->Capture());
  TMsg msg;
  EXPECT_FALSE(PeekMessage(msg, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE)) << "the typed q went with the loop";
}

TEST_F(MenuLoop, AQuitTakenInsideTheLoopEndsItAndReachesTheLoopOutside) {
  MakeBar();
  int result = -1;
  SetTimer(nullptr, 0, 50, [](HWND, UINT, WPARAM timer, std::uint32_t) {
    // The timer is removed first so that it fires once and posts a single quit.
    KillTimer(nullptr, timer);
    PostQuitMessage(3);
  });
  PostMessage(form->Handle(), WM_NULL);
  // Moving the clock by 100 makes the 50 ms timer due while the loop runs. The empty second step
  // gives the loop one more round before the script would take the capture away.
  RunKeyboardLoop({[&] { clock.Advance(100); }, [] {}});
  EXPECT_EQ(host->view->DoneActionData.DoneAction, TTBDoneAction::tbdaNone);
  TMsg waiting;
  // The quit has to be in the queue again, or the outer loop would never end. The peek leaves it
  // there for RunMessageLoop, which returns its code 3.
  ASSERT_TRUE(PeekMessage(waiting, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  result = RunMessageLoop();
  EXPECT_EQ(result, 3);
  EXPECT_FALSE(ranOut);
}

TEST_F(MenuLoop, AnEntryFreedAsTheSelectionIsClearedIsNotClicked) {
  MakeBar();
  TTBCustomItem* edit = Item("Edit");
  edit->OnSelect = [edit](TTBCustomItem*, TTBItemViewer*, bool selecting) {
    // Enter ends the loop and clears the selection before the click runs, so the entry is gone by
    // the time it would be clicked.
    if (!selecting) delete edit;
  };
  InputKey(VK_RIGHT);
  InputKey(VK_RETURN);
  RunKeyboardLoop();
  app->ProcessMessages();
  EXPECT_EQ(Item("Edit"), nullptr);
  // The new handler has replaced the recording one, so Edit's selection is not listed; what counts
  // is that no "click Edit" follows.
  EXPECT_THAT(trace, ElementsAre("select File"));
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(MenuLoop, TheLongHintFollowsTheSelectionAndTheCursorIsTheArrow) {
  MakeBar();
  // The text behind the bar is the long hint. Edit's hint has no bar and serves whole, and View
  // has none, which gives the empty third entry.
  Item("File")->SetHint("Files|Opens and saves files");
  Item("Edit")->SetHint("Edit");
  std::vector<std::string> hints;
  const auto note = [&] { hints.push_back(app->Hint()); };
  // Starting from another cursor shows that the arrow found at the end was set by the loop.
  SetCursor(IDC_IBEAM);
  InputKey(VK_SHIFT);
  RunKeyboardLoop({note, [] { InputKey(VK_RIGHT); }, note, [] { InputKey(VK_RIGHT); }, note,
                   [] { InputKey(VK_ESCAPE); }});
  EXPECT_THAT(hints, ElementsAre("Opens and saves files", "Edit", ""));
  EXPECT_EQ(app->Hint(), "");
  EXPECT_EQ(GetCursor(), IDC_ARROW);
}

TEST_F(MenuLoop, FocusEventsCountTheAccessibleEntriesBeforeTheSelection) {
  MakeBar();
  WinEventRecorder events;
  InputKey(VK_RIGHT);
  InputKey(VK_RIGHT);
  InputKey(VK_ESCAPE);
  RunKeyboardLoop();
  // File 1, Edit 2, the separator 3 (accessible too), View 4; after the loop the view is no longer modal.
  EXPECT_THAT(events.events, ElementsAre("menustart 0", "focus 1", "focus 2", "focus 4", "menuend 0"));
  events.events.clear();
  // The loop is over, so the modal flag is set by hand for a direct call. With nothing selected
  // the event carries child 0, the view itself.
  host->view->State.Include(TTBViewStateFlag::vsModal);
  host->view->NotifyFocusEvent();
  host->view->State.Exclude(TTBViewStateFlag::vsModal);
  EXPECT_THAT(events.events, ElementsAre("focus 0")) << "a root view without a selection announces itself";
}

} // namespace
} // namespace qv::testing
