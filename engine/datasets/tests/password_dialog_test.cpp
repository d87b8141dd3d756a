// The password dialog's logic against a scripted view: the enabled states follow the edit box and the passwords
// added, OK offers the edit box's text and answers true, Cancel answers false and keeps what Add added.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/datasets/password_dialog.h"

namespace novrix::testing {
namespace {

// Stands in for the window. The dialog reads and sets the text and the enabled states through the
// overrides, and the test's script plays the user through Type and Click while ShowModal is
// running.
class ScriptedView : public TPasswordDialogView {
public:
  String EditText() const override { return text; }
  void SetEditText(const String& value) override { text = value; }
  void FocusEdit() override { ++focused; }
  void SetAddEnabled(bool enabled) override { addEnabled = enabled; }
  void SetRemoveEnabled(bool enabled) override { removeEnabled = enabled; }
  void SetOKEnabled(bool enabled) override { okEnabled = enabled; }
  void ShowModal(TNOVRIXPasswordDialog& dialog) override {
    // Type and Click work through this pointer, so it is set only while the script runs; they must
    // not be called outside it.
    current = &dialog;
    script(*this);
    // A script that ends without choosing a button counts as Cancel, so the dialog finishes with
    // an answer of false.
    if (dialog.ModalResult() == TPasswordDialogResult::prNone) dialog.CancelButtonClick();
    current = nullptr;
  }

  // The user types: the edit box's change event follows.
  void Type(const String& value) {
    // The text is stored before the change event, so a handler that asks for EditText sees the new
    // value.
    text = value;
    current->EditChange();
  }
  // A button, clicked only while enabled, as the window does.
  void Click(bool enabled, void (TNOVRIXPasswordDialog::*handler)()) {
    if (enabled) (current->*handler)();
  }

  std::function<void(ScriptedView&)> script;
  TNOVRIXPasswordDialog* current = nullptr;
  String text;
  int focused = 0;
  // These start as true so that the all-false "start" step proves the dialog disabled the buttons
  // itself before the script began.
  bool addEnabled = true;
  bool removeEnabled = true;
  bool okEnabled = true;
};

class PasswordDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    session.SetSessionName("PasswordDialog");
    session.Open();
  }
  // Asks the engine session behind the component, which is why SetUp has to open the session
  // first.
  bool Knows(const char* password) const { return session.Handle()->CheckForPassword(password); }

  TNOVRIXSession session{nullptr};
  ScriptedView view;
};

TEST_F(PasswordDialogTest, ButtonsFollowTheEditBox) {
  struct Step {
    const char* action; // "type:X" or "add"
    bool add, remove, ok;
  };
  // An empty box normally disables all three buttons. After "add" the box is empty again, but OK
  // stays enabled because a password has been added, and it stays so after "x" is typed and
  // erased. "start" is neither typing nor adding, so that step only checks the first state.
  const Step steps[] = {
      {"start", false, false, false}, {"type:s", true, true, true},  {"type:", false, false, false},
      {"type:secret", true, true, true}, {"add", false, false, true}, {"type:x", true, true, true},
      {"type:", false, false, true},
  };
  view.script = [&](ScriptedView& v) {
    for (const Step& step : steps) {
      const std::string action = step.action;
      SCOPED_TRACE(action);
      if (action.rfind("type:", 0) == 0) v.Type(action.substr(5));
      if (action == "add") v.Click(v.addEnabled, &TNOVRIXPasswordDialog::AddButtonClick);
      EXPECT_EQ(v.addEnabled, step.add);
      EXPECT_EQ(v.removeEnabled, step.remove);
      EXPECT_EQ(v.okEnabled, step.ok);
    }
  };
  PasswordDialog(session, view);
  EXPECT_EQ(view.text, "");
  EXPECT_GT(view.focused, 0);
}

TEST_F(PasswordDialogTest, OKAddsTheTextAndAnswersTrue) {
  view.script = [](ScriptedView& v) {
    v.Type("typed");
    v.Click(v.okEnabled, &TNOVRIXPasswordDialog::OKButtonClick);
  };
  EXPECT_TRUE(PasswordDialog(session, view));
  EXPECT_TRUE(Knows("typed"));
}

TEST_F(PasswordDialogTest, OKAfterAddsWithAnEmptyEditBoxAnswersTrue) {
  view.script = [](ScriptedView& v) {
    // Each Add has to leave the box ready for the next password. At the end the box is empty, and
    // OK is enabled only because of the two additions.
    for (const char* password : {"one", "two"}) {
      v.Type(password);
      v.Click(v.addEnabled, &TNOVRIXPasswordDialog::AddButtonClick);
    }
    v.Click(v.okEnabled, &TNOVRIXPasswordDialog::OKButtonClick);
  };
  EXPECT_TRUE(PasswordDialog(session, view));
  EXPECT_TRUE(Knows("one"));
  EXPECT_TRUE(Knows("two"));
}

TEST_F(PasswordDialogTest, CancelAnswersFalseAndKeepsWhatAddAdded) {
  view.script = [](ScriptedView& v) {
    v.Type("kept");
    v.Click(v.addEnabled, &TNOVRIXPasswordDialog::AddButtonClick);
    v.Type("dropped");
    // The view keeps no enabled state for Cancel, so the click goes through unconditionally.
    // "dropped" was typed but not added, so it must not reach the session.
    v.Click(true, &TNOVRIXPasswordDialog::CancelButtonClick);
  };
  EXPECT_FALSE(PasswordDialog(session, view));
  EXPECT_TRUE(Knows("kept"));
  EXPECT_FALSE(Knows("dropped"));
}

TEST_F(PasswordDialogTest, RemoveAndRemoveAllTakePasswordsOut) {
  session.AddPassword("a");
  session.AddPassword("b");
  session.AddPassword("c");
  // The script removes one password and ends without a button, so the answer is false though the
  // removal has already taken effect. "a" is gone and "b" remains until the second dialog removes
  // them all.
  view.script = [](ScriptedView& v) {
    v.Type("a");
    v.Click(v.removeEnabled, &TNOVRIXPasswordDialog::RemoveButtonClick);
    EXPECT_EQ(v.text, "");
  };
  EXPECT_FALSE(PasswordDialog(session, view));
  EXPECT_FALSE(Knows("a"));
  EXPECT_TRUE(Knows("b"));
  view.script = [](ScriptedView& v) { v.Click(true, &TNOVRIXPasswordDialog::RemoveAllButtonClick); };
  PasswordDialog(session, view);
  EXPECT_FALSE(Knows("b"));
  EXPECT_FALSE(Knows("c"));
}

} // namespace
} // namespace novrix::testing
