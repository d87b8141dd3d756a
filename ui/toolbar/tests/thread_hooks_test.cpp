/*
 * Installs hook procedures and checks what reaches them while windows are moved, shown, activated
 * and destroyed and while messages are fetched. The procedures are plain functions without a
 * context argument, so they report through the one Trace() list, which the fixture clears before
 * each test. HookProcRefCount gives the registrations of one procedure, HookSlotUseCount the uses
 * of a slot. TearDown drains what a test left installed, one call per registration, because a
 * registration is not tied to the fixture's lifetime.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/tests/forms_test_base.h"
#include "platform/winsys/message_recorder.h"
#include "ui/toolbar/thread_hooks.h"

namespace qv::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

constexpr UINT UM_PROBE = WM_USER + 40;

std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

const char* CodeName(THookProcCode code) {
  // Indexed by the enumerator's value, so the order must match THookProcCode, and a code added
  // there needs a name here.
  static constexpr const char* kNames[] = {"activateapp", "windowposchanged", "predestroy", "getmessage"};
  return kNames[static_cast<int>(code)];
}

void ProcA(THookProcCode code, HWND, WPARAM, LPARAM) { Trace().push_back(std::string("A ") + CodeName(code)); }
void ProcB(THookProcCode code, HWND, WPARAM, LPARAM) { Trace().push_back(std::string("B ") + CodeName(code)); }
void Thrower(THookProcCode code, HWND, WPARAM, LPARAM) {
  Trace().push_back(std::string("thrower ") + CodeName(code));
  throw Exception("hook failed");
}
// Keeps UM_PROBE from its window.
void Neutraliser(THookProcCode code, HWND window, WPARAM wParam, LPARAM lParam) {
  auto& msg = *reinterpret_cast<TMsg*>(lParam);
  if (code != THookProcCode::hpGetMessage || window != nullptr || msg.message != UM_PROBE) return;
  Trace().push_back(wParam == PM_REMOVE ? "neutralised removing" : "neutralised peeking");
  // The procedure gets the message by address, so the change to WM_NULL alters what the message
  // loop goes on to dispatch.
  msg.message = WM_NULL;
}

HWND watched = nullptr;
// Records what reaches it about `watched` only.
void Watcher(THookProcCode code, HWND window, WPARAM wParam, LPARAM lParam) {
  if (window != watched) return;
  if (code == THookProcCode::hpSendActivateApp) {
    Trace().push_back(std::string("activateapp ") + (wParam ? "on" : "off"));
    return;
  }
  std::string line = CodeName(code);
  if (code == THookProcCode::hpSendWindowPosChanged) {
    const auto& pos = *reinterpret_cast<const WINDOWPOS*>(lParam);
    if (pos.flags & SWP_SHOWWINDOW) line += " show";
    if (pos.flags & SWP_HIDEWINDOW) line += " hide";
    // Plain moves and resizes carry neither flag and stay out of the trace.
    if (!(pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) return;
  }
  // A line equal to the one before is dropped, so repeated notifications of one show or hide count
  // once. Activation lines return earlier and are not folded.
  if (Trace().empty() || Trace().back() != line) Trace().push_back(line);
}

class ThreadHooks : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    Trace().clear();
  }
  void TearDown() override {
    for (THookProc proc : {ProcA, ProcB, Thrower, Neutraliser, Watcher}) {
      while (HookProcRefCount(proc) > 0) UninstallHookProc(proc);
    }
    watched = nullptr;
    FormsTest::TearDown();
  }
  // In the order CallWndProc, Cbt, GetMessage, which the expected triples follow.
  static std::vector<int> UseCounts() {
    return {HookSlotUseCount(THookSlot::CallWndProc), HookSlotUseCount(THookSlot::Cbt),
            HookSlotUseCount(THookSlot::GetMessage)};
  }
};

TEST_F(ThreadHooks, ARepeatedRegistrationIsCountedAndCalledOnce) {
  const THookProcCodes codes{THookProcCode::hpSendActivateApp, THookProcCode::hpPreDestroy};
  InstallHookProc(ProcA, codes, false);
  InstallHookProc(ProcA, codes, false);
  EXPECT_EQ(HookProcRefCount(ProcA), 2);
  // hpSendActivateApp uses CallWndProc and hpPreDestroy uses Cbt, so two registrations for both
  // codes give 2, 2, 0.
  EXPECT_EQ(UseCounts(), (std::vector<int>{2, 2, 0}));
  DestroyWindow(MakeWindow());
  EXPECT_THAT(Trace(), ElementsAre("A predestroy"));

  UninstallHookProc(ProcA);
  EXPECT_EQ(HookProcRefCount(ProcA), 1);
  EXPECT_EQ(UseCounts(), (std::vector<int>{1, 1, 0}));
  DestroyWindow(MakeWindow());
  EXPECT_EQ(Trace().size(), 2u);

  UninstallHookProc(ProcA);
  EXPECT_EQ(HookProcRefCount(ProcA), 0);
  EXPECT_EQ(UseCounts(), (std::vector<int>{0, 0, 0}));
  DestroyWindow(MakeWindow());
  EXPECT_EQ(Trace().size(), 2u);
  UninstallHookProc(ProcA);  // nothing left: ignored
}

TEST_F(ThreadHooks, ReleasingLowersOnlyTheSlotsThatRegistrationRaised) {
  const THookProcCodes destroy{THookProcCode::hpPreDestroy};
  const THookProcCodes getMessage{THookProcCode::hpGetMessage};
  struct Case {
    const char* name;
    std::vector<std::pair<THookProc, THookProcCodes>> realFirst;  // registered for real
    std::vector<std::pair<THookProc, THookProcCodes>> onlyThen;   // then registered only
    THookProc released;
    std::vector<int> useCounts;
  };
  // A release takes back one registration. In the second row that is the register-only one, so
  // GetMessage stays at 1. In the third row Cbt still counts ProcB and ProcA's first registration,
  // giving 2, and GetMessage ends at 0.
  const Case cases[] = {
      {"register-only released", {{ProcB, destroy}}, {{ProcA, destroy}}, ProcA, {0, 1, 0}},
      {"register-only over a real one", {{ProcA, getMessage}}, {{ProcA, destroy}}, ProcA, {0, 0, 1}},
      {"second call with other codes", {{ProcB, destroy}, {ProcA, destroy}, {ProcA, getMessage}}, {}, ProcA,
       {0, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [proc, codes] : c.realFirst) InstallHookProc(proc, codes, false);
    for (const auto& [proc, codes] : c.onlyThen) InstallHookProc(proc, codes, true);
    UninstallHookProc(c.released);
    EXPECT_EQ(UseCounts(), c.useCounts);
    // Drains what the row left, so that the next one starts from zero.
    for (THookProc proc : {ProcA, ProcB}) {
      while (HookProcRefCount(proc) > 0) UninstallHookProc(proc);
    }
    EXPECT_EQ(UseCounts(), (std::vector<int>{0, 0, 0}));
  }
  // A registration-only procedure is still called through a slot another one raised.
  InstallHookProc(ProcA, destroy, true);
  InstallHookProc(ProcB, destroy, false);
  DestroyWindow(MakeWindow());
  EXPECT_THAT(Trace(), ElementsAre("A predestroy", "B predestroy"));
}

TEST_F(ThreadHooks, AThrowingProcedureStopsNeitherTheOthersNorTheMessage) {
  InstallHookProc(Thrower, {THookProcCode::hpSendWindowPosChanged}, false);
  InstallHookProc(ProcB, {THookProcCode::hpSendWindowPosChanged}, false);
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  SetWindowPos(window, nullptr, 5, 5, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_THAT(Trace(), ElementsAre("thrower windowposchanged", "B windowposchanged"));
  // The exception ends inside the hook dispatch: the window still gets its message and the
  // application records no error.
  EXPECT_THAT(Only(recorder, {WM_WINDOWPOSCHANGED}), ElementsAre(WM_WINDOWPOSCHANGED));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ThreadHooks, AGetMessageProcedureCanKeepAMessageFromItsWindow) {
  InstallHookProc(Neutraliser, {THookProcCode::hpGetMessage}, false);
  HWND window = MakeWindow();
  MessageRecorder recorder(window);
  PostMessage(window, UM_PROBE);
  PostMessage(window, UM_PROBE + 1);
  ProcessMessages();
  // Contains and not ElementsAre, because a fetch that only peeks adds a line of its own.
  EXPECT_THAT(Trace(), Contains("neutralised removing"));
  EXPECT_THAT(Only(recorder, {UM_PROBE, UM_PROBE + 1}), ElementsAre(UM_PROBE + 1));
}

TEST_F(ThreadHooks, ActivationFormsShownAndHiddenAndDestructionReachTheProcedures) {
  InstallHookProc(Watcher,
                  {THookProcCode::hpSendActivateApp, THookProcCode::hpSendWindowPosChanged,
                   THookProcCode::hpPreDestroy},
                  false);
  auto* form = CreateNewForm<TForm>(*app);
  form->SetBounds(10, 10, 200, 100);
  // Has to be set before Show, or the watcher would filter out the first activation and the show.
  watched = form->Handle();
  form->Show();
  SetApplicationActive(false);
  form->Hide();
  delete form;
  EXPECT_THAT(Trace(), ElementsAre("activateapp on", "windowposchanged show", "activateapp off",
                                   "windowposchanged hide", "predestroy"));
}

} // namespace
} // namespace qv::testing
