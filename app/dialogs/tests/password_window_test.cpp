// The password dialog's window driven through synthetic input: the buttons' enabled states follow the logic, OK
// and Enter answer true with the passwords in the session, Esc answers false, and once installed as the sessions'
// prompt the window is what lets a query open an encrypted table.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/password_window.h"
#include "engine/datasets/query.h"
#include "engine/errors/engine_error.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using novrix::TNOVRIXPasswordDialog;
using novrix::TNOVRIXSession;

class PasswordWindowTest : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    screen = std::make_unique<TScreen>(nullptr);
    app = std::make_unique<TApplication>(nullptr);
    app->OnException = [this](TComponent*, const Exception& e) { errors.push_back(e.Message()); };
    session.SetSessionName("PasswordWindow");
    session.Open();
  }
  void TearDown() override {
    EXPECT_TRUE(errors.empty()) << errors.front();
    session.Close();
    app.reset();
    screen.reset();
    WinsysTest::TearDown();
  }

  // Queues typed text and keys: "ALT+x" holds Alt for the key x, "ENTER" and "ESC" and "BACK" press those keys,
  // anything else is typed.
  static void Queue(const std::vector<std::string>& input) {
    for (const std::string& item : input) {
      if (item == "ENTER") {
        InputKey(VK_RETURN);
      } else if (item == "ESC") {
        InputKey(VK_ESCAPE);
      } else if (item == "BACK") {
        InputKey(VK_BACK);
      } else if (item.starts_with("ALT+")) {
        InputKeyDown(VK_MENU);
        InputKey(std::toupper(static_cast<unsigned char>(item[4])));
        InputKeyUp(VK_MENU);
      } else {
        InputText(item);
      }
    }
  }
  static bool Knows(TNOVRIXSession& s, const char* password) { return s.Handle()->CheckForPassword(password); }
  bool Knows(const char* password) { return Knows(session, password); }

  std::unique_ptr<TScreen> screen;
  std::unique_ptr<TApplication> app;
  TNOVRIXSession session{nullptr};
};

TEST_F(PasswordWindowTest, TheButtonsFollowTheEditBoxAndTheAdds) {
  TPasswordDialogWindow window;
  TNOVRIXPasswordDialog dialog(session, window);
  window.Connect(&dialog);
  TPasswordForm& form = window.Form();
  form.Show();
  app->ProcessMessages();
  EXPECT_EQ(form.Edit()->PasswordChar(), '*');
  struct Step {
    std::vector<std::string> input;
    bool add, remove, ok;
    std::vector<const char*> known, unknown;
  };
  const std::vector<Step> steps = {
      {{}, false, false, false, {}, {"a"}},
      {{"a"}, true, true, true, {}, {"a"}},
      {{"BACK"}, false, false, false, {}, {"a"}},
      // Add offers the text and clears the box; OK stays enabled for the rest of the showing.
      {{"one", "ALT+a"}, false, false, true, {"one"}, {}},
      {{"two", "ALT+a"}, false, false, true, {"one", "two"}, {}},
      {{"one"}, true, true, true, {"one", "two"}, {}},
      {{"ALT+r"}, false, false, true, {"two"}, {"one"}},
      {{"ALT+m"}, false, false, true, {}, {"one", "two"}},
      // Alt+A on a disabled Add does nothing.
      {{"ALT+a"}, false, false, true, {}, {""}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    Queue(step.input);
    app->ProcessMessages();
    EXPECT_EQ(form.AddButton()->Enabled(), step.add);
    EXPECT_EQ(form.RemoveButton()->Enabled(), step.remove);
    EXPECT_EQ(form.RemoveAllButton()->Enabled(), true);
    EXPECT_EQ(form.OKButton()->Enabled(), step.ok);
    EXPECT_TRUE(form.Edit()->Focused());
    for (const char* password : step.known) EXPECT_TRUE(Knows(password)) << password;
    for (const char* password : step.unknown) EXPECT_FALSE(Knows(password)) << password;
  }
  EXPECT_EQ(dialog.ModalResult(), novrix::TPasswordDialogResult::prNone);
  window.Connect(nullptr);
}

TEST_F(PasswordWindowTest, OKAnswersTrueWithThePasswordsInTheSessionAndCancelFalse) {
  struct Case {
    std::vector<std::string> input;
    bool answer;
    std::vector<const char*> known, unknown;
  };
  const std::vector<Case> cases = {
      {{"secret", "ENTER"}, true, {"secret"}, {}},
      {{"secret", "ALT+o"}, true, {"secret"}, {}},
      // OK with an empty box after Adds.
      {{"a", "ALT+a", "b", "ALT+a", "ENTER"}, true, {"a", "b"}, {}},
      // Enter on the disabled OK does nothing; Esc cancels.
      {{"ENTER", "ESC"}, false, {}, {""}},
      // Cancel keeps what Add added and drops what was only typed.
      {{"a", "ALT+a", "b", "ESC"}, false, {"a"}, {"b"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    session.RemoveAllPasswords();
    Queue(c.input);
    EXPECT_EQ(ShowPasswordDialog(session), c.answer);
    for (const char* password : c.known) EXPECT_TRUE(Knows(password)) << password;
    for (const char* password : c.unknown) EXPECT_FALSE(Knows(password)) << password;
    EXPECT_EQ(Screen->FormCount(), 0);
  }
}

TEST_F(PasswordWindowTest, ClosingTheWindowCancels) {
  TPasswordDialogWindow window;
  TNOVRIXPasswordDialog dialog(session, window);
  Queue({"typed"});
  window.Form().OnShow = [&](TComponent*) { PostMessage(window.Form().Handle(), WM_CLOSE, 0, 0); };
  window.ShowModal(dialog);
  EXPECT_EQ(dialog.ModalResult(), novrix::TPasswordDialogResult::prCancel);
  EXPECT_FALSE(Knows("typed"));
}

// An encrypted table in "Memory" opened by a query of the default session: the engine asks for the password, the
// installed prompt shows the window, and the password typed there lets the table open.
TEST_F(PasswordWindowTest, OnceInstalledTheWindowSuppliesTheTablePasswordTheEngineAsksFor) {
  TNOVRIXSession& shared = novrix::Session();
  novrix::TNOVRIXDatabase& memory = shared.OpenDatabase("Memory");
  const auto run = [](const std::string& text, bool open) {
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("Memory");
    query.SQL().SetText(text);
    if (open) query.Open();
    else query.ExecSQL();
  };
  run("CREATE TABLE secret (a INT ENCRYPTED WITH pw)", false);
  shared.RemoveAllPasswords();
  novrix::TPasswordPrompt previous = InstallPasswordDialog();

  Queue({"wrong", "ESC"});
  EXPECT_THROW(run("SELECT * FROM secret", true), novrix::ENOVRIXEngineError);
  EXPECT_FALSE(Knows(shared, "wrong"));
  Queue({"pw", "ENTER"});
  EXPECT_NO_THROW(run("SELECT * FROM secret", true));
  EXPECT_TRUE(Knows(shared, "pw"));

  novrix::SetPasswordPrompt(std::move(previous));
  run("DROP TABLE secret", false);
  shared.RemoveAllPasswords();
  shared.CloseDatabase(memory);
}

} // namespace
} // namespace qv::testing
