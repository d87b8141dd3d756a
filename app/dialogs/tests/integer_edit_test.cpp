// The integer edit driven through synthetic input: which typed characters pass and which are swallowed with a
// beep, the paste that keeps only digits (beeping when it dropped any), the up-down's position shown on leaving and
// the radio button checked by typing.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/integer_edit.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/winsys/beep.h"

namespace qv::testing {
namespace {

// Drives a real edit on a real form with synthetic keys and compares two things after each input:
// the text left in the edit and the number of beeps. The fixture swaps the global beep observer
// for a counter and puts it back at the end. Tests show the form and focus the edit before they
// type, and the tables of cases clear text and counter before each input. The later tests tie the
// edit to an up-down and a radio button and watch what typing or leaving does to them.
class IntegerEditTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    // The lambda captures this fixture, so TearDown must put the previous observer back before the
    // fixture is gone.
    previousBeeps_ = SetBeepObserver([this](UINT) { ++beeps; });
    form = app->CreateForm<TForm>();
    form->SetBounds(50, 50, 400, 300);
    edit = Make<TIntegerEdit>(*form, form, "Edit", {10, 10, 110, 31});
    other = Make<TEdit>(*form, form, "Other", {10, 50, 110, 71});
  }
  void TearDown() override {
    EXPECT_THAT(errors, ::testing::IsEmpty());
    SetBeepObserver(previousBeeps_);
    FormsTest::TearDown();
  }

public:
  // Public, so that tables of cases can drive them.
  using FormsTest::Keys;
  void ShowAndFocus() {
    form->Show();
    edit->SetFocus();
    app->ProcessMessages();
  }
  // Processes the queued messages before returning, so that a check right after the call sees the
  // finished text and beep count.
  void Type(std::string_view text) {
    InputText(text);
    app->ProcessMessages();
  }
  void Chord(int modifier, int key) {
    InputKeyDown(modifier);
    InputKey(key);
    InputKeyUp(modifier);
    app->ProcessMessages();
  }

  TForm* form = nullptr;
  TIntegerEdit* edit = nullptr;
  TEdit* other = nullptr;
  int beeps = 0;

private:
  std::function<void(UINT)> previousBeeps_;
};

TEST_F(IntegerEditTest, DigitsAndBackspacePassOtherCharactersAreSwallowedWithABeep) {
  struct Case {
    const char* name;
    std::function<void(IntegerEditTest&)> input;
    String text;
    int beeps;
  };
  // A beep counts each swallowed character: "12ab3" leaves "123" with two beeps. Ctrl+A selects
  // nothing here: it is swallowed like a letter, so "45" stays and one beep sounds.
  const std::vector<Case> cases = {
      {"digits", [](IntegerEditTest& t) { t.Type("0123456789"); }, "0123456789", 0},
      {"letters", [](IntegerEditTest& t) { t.Type("12ab3"); }, "123", 2},
      {"a minus sign", [](IntegerEditTest& t) { t.Type("-5"); }, "5", 1},
      {"space and point", [](IntegerEditTest& t) { t.Type("1 2.3"); }, "123", 2},
      {"a character above 127", [](IntegerEditTest& t) { t.Type("7\xE9"); }, "7", 1},
      {"backspace", [](IntegerEditTest& t) { t.Type("123"), t.Keys({VK_BACK}); }, "12", 0},
      {"Ctrl+C and Ctrl+X do their work without a beep",
       [](IntegerEditTest& t) { t.Type("45"), t.Chord(VK_SHIFT, VK_HOME), t.Chord(VK_CONTROL, 'C'), t.Chord(VK_CONTROL, 'X'); },
       "", 0},
      {"Ctrl+A is just a character", [](IntegerEditTest& t) { t.Type("45"), t.Chord(VK_CONTROL, 'A'); }, "45", 1},
  };
  ShowAndFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit->SetText("");
    beeps = 0;
    c.input(*this);
    EXPECT_EQ(edit->Text(), c.text);
    EXPECT_EQ(beeps, c.beeps);
  }
  // The text comes from the Ctrl+C and Ctrl+X case; the Ctrl+A case after it leaves the clipboard
  // alone.
  EXPECT_EQ(Clipboard().AsText(), "45");
}

// "555-1234" pasted stays a number a caller ID can match; a paste takes the first line, like any edit's.
TEST_F(IntegerEditTest, APasteKeepsOnlyTheDigitsAndBeepsWhenItDroppedAny) {
  struct Case {
    const char* clipboard;
    String text;
    int beeps;
  };
  // Each paste lands behind a "7", so "555-1234" gives "75551234". The beep is one per paste, not
  // per dropped character: "abc" loses three and beeps once. What follows the first line of
  // "12\r\n34" is cut off without counting as dropped, hence no beep.
  const std::vector<Case> cases = {
      {"555-1234", "75551234", 1}, {"42", "742", 0},   {"abc", "7", 1},
      {"", "7", 0},                {"12\r\n34", "712", 0}, {" 3 4 ", "734", 1},
  };
  // The two shortcuts and the direct call must filter alike, so every clipboard text goes through
  // all three.
  const std::vector<std::pair<const char*, std::function<void(IntegerEditTest&)>>> ways = {
      {"Ctrl+V", [](IntegerEditTest& t) { t.Chord(VK_CONTROL, 'V'); }},
      {"Shift+Insert", [](IntegerEditTest& t) { t.Chord(VK_SHIFT, VK_INSERT); }},
      {"PasteFromClipboard", [](IntegerEditTest& t) { t.edit->PasteFromClipboard(); }},
  };
  ShowAndFocus();
  for (const auto& [way, paste] : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way) + " of \"" + c.clipboard + "\"");
      edit->SetText("7");
      // Puts the caret behind the "7"; the expected texts rely on the paste being appended there.
      edit->SetSelStart(1);
      Clipboard().SetAsText(c.clipboard);
      beeps = 0;
      paste(*this);
      EXPECT_EQ(edit->Text(), c.text);
      EXPECT_EQ(beeps, c.beeps);
    }
  }
  // A read-only edit takes nothing and says nothing.
  edit->SetText("7");
  edit->SetReadOnly(true);
  Clipboard().SetAsText("555-1234");
  beeps = 0;
  Chord(VK_CONTROL, 'V');
  edit->PasteFromClipboard();
  EXPECT_EQ(edit->Text(), "7");
  EXPECT_EQ(beeps, 0);
}

// As a phone-number edit: a "+" only in front, the separators people type kept out without a beep, typed or pasted.
TEST_F(IntegerEditTest, APhoneNumberEditTakesALeadingPlusAndSkipsSeparatorsQuietly) {
  struct Case {
    const char* name;
    std::function<void(IntegerEditTest&)> input;
    String text;
    int beeps;
  };
  // The plus depends on its place: in "++4" the first is taken and the second beeps. In "tel.
  // 555-1234" the letters cause the single beep, while the point, the space and the hyphen are
  // skipped silently.
  const std::vector<Case> cases = {
      {"a leading plus", [](IntegerEditTest& t) { t.Type("+44"); }, "+44", 0},
      {"a plus after digits", [](IntegerEditTest& t) { t.Type("44+1"); }, "441", 1},
      {"a second plus", [](IntegerEditTest& t) { t.Type("++4"); }, "+4", 1},
      {"separators", [](IntegerEditTest& t) { t.Type("+44 (20) 7946-01.23"); }, "+442079460123", 0},
      {"letters still beep", [](IntegerEditTest& t) { t.Type("1a2"); }, "12", 1},
      {"a paste", [](IntegerEditTest& t) { Clipboard().SetAsText("+44 (20) 7946-0123"), t.Chord(VK_CONTROL, 'V'); },
       "+442079460123", 0},
      {"a paste with letters", [](IntegerEditTest& t) { Clipboard().SetAsText("tel. 555-1234"), t.Chord(VK_CONTROL, 'V'); },
       "5551234", 1},
  };
  edit->SetPhoneNumber(true);
  ShowAndFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit->SetText("");
    beeps = 0;
    c.input(*this);
    EXPECT_EQ(edit->Text(), c.text);
    EXPECT_EQ(beeps, c.beeps);
  }
}

// Leaving the edit shows the up-down's position: what was typed, clamped to the up-down's range when the edit is its
// associate, and the up-down's own position otherwise.
TEST_F(IntegerEditTest, LeavingShowsTheUpDownsPosition) {
  struct Case {
    const char* name;
    bool associated;
    String typed;
    String shown;
  };
  // With a range up to 100, a typed 250 comes back as 100. Without the association the typed 3
  // never reaches the up-down, so its position 7 replaces it.
  const std::vector<Case> cases = {
      {"associated, in range", true, "42", "42"},
      {"associated, above the maximum", true, "250", "100"},
      {"not associated", false, "3", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* upDown = Make<TUpDown>(*form, form, "UpDown", {120, 10, 137, 31});
    upDown->SetMax(100);
    upDown->SetPosition(7);
    if (c.associated) upDown->SetAssociate(edit);
    edit->SetSynchUpDown(upDown);
    ShowAndFocus();
    // Empties the edit after it was tied to the up-down, so that the typed digits stand alone
    // whatever was shown before.
    edit->SetText("");
    Type(c.typed);
    EXPECT_EQ(edit->Text(), c.typed);
    // Tab moves the focus to the other edit, and it is this leaving that replaces the typed text.
    Keys({VK_TAB});
    ASSERT_TRUE(other->Focused());
    EXPECT_EQ(edit->Text(), c.shown);
    // Freed while the edit still refers to it: the edit has to drop its pointer by itself, and the
    // next case ties it to a new up-down.
    delete upDown;
    EXPECT_EQ(edit->SynchUpDown(), nullptr) << "a freed up-down is forgotten";
  }
}

TEST_F(IntegerEditTest, TypingChecksTheRadioButtonOnlyWhileShowing) {
  auto* mine = Make<TRadioButton>(*form, form, "Mine", {10, 100, 200, 120}, "After");
  auto* theirs = Make<TRadioButton>(*form, form, "Theirs", {10, 130, 200, 150}, "Never");
  // Starts with the other button checked, so that typing has to move the check and not merely set
  // one.
  theirs->SetChecked(true);
  edit->SetSynchRadioButton(mine);
  edit->SetText("5");
  EXPECT_FALSE(mine->Checked()) << "not showing";
  ShowAndFocus();
  Type("3");
  EXPECT_TRUE(mine->Checked());
  EXPECT_FALSE(theirs->Checked());
  // Moves the check away again; otherwise a button still checked from the "3" would hide whether
  // the "x" had any effect.
  theirs->SetChecked(true);
  Type("x");
  EXPECT_FALSE(mine->Checked()) << "a swallowed key changes nothing";
}

} // namespace
} // namespace qv::testing
