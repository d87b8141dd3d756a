// The masked in-place editor on a focused tree list in cell mode whose container answers a mask: what it shows,
// typing, deleting and moving through the mask, the clipboard through the mask, validation, Escape and the host
// taking the editor away. Keys and pastes arrive as synthetic input; the window text, the native selection, the
// beeps and the clipboard are read back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/forms/edit_class.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"
#include "ui/grid/in_place_mask_edit.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// Plays keys, text, clicks and pastes into a masked editor hosted by a real list, then compares
// what the window, the cell and the error list hold. `MaskTreeList` answers whatever its `mask`
// field holds, so a test that needs another mask sets the field before the editor opens. The
// fixture shows a focused list with the cursor in column 1 of the first row, and `Open()` starts
// the editor there. The input helpers pump messages before returning, so a check may follow
// directly. One parameterized test runs the table of key sequences; the other tests cover whole
// scenarios.
class MaskTreeList : public HookedTreeList {
public:
  using HookedTreeList::HookedTreeList;
  String GetEditMask() override { return mask; }
  String mask = "99/99/00";
};

using Selection = std::pair<int, int>;

// Owns the setup shared by the tests. `editor` stays null until `Open()` or the test itself
// fetches it from the list, so `Shown()` and `Sel()` may be called only after that.
class InplaceMaskEditTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 500, 400);
    list = Make<MaskTreeList>(*form, form, "List", {0, 0, 300, 176});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    // The factory makes the list create the masked editor instead of its default one.
    list->makeEditor = [](TComponent* owner) { return new TdiInplaceMaskEdit(owner); };
    // Column 1 starts empty in all five rows, so a test that needs a stored value writes it into
    // the node before it opens the editor.
    for (int i = 0; i < 5; ++i) list->AddRow({("N" + std::to_string(i)).c_str(), ""});
    TdiTreeListOptions options = list->Options();
    // Without row select the focus rests on a single cell. With `aoTabs` on, the Tab key goes to
    // the list, and the Tab tests below rely on that to store the value.
    options.Exclude(TdiTreeListOption::aoRowSelect);
    options.Include(TdiTreeListOption::aoTabs);
    list->SetOptions(options);
    form->Show();
    list->SetFocus();
    // Column 1 is the cell under edit; `Cell()` reads the same node and column back.
    list->SetFocusedNode(list->GetNode(0), 1, true);
    app->ProcessMessages();
    // The observer goes in last, so a beep during the setup is not counted. The earlier observer
    // is kept for `TearDown()`.
    previousBeeps = SetBeepObserver([this](UINT) { ++beeps; });
    Clipboard().Clear();
  }
  // The observer captures this fixture, so the earlier one is put back before anything else is
  // torn down.
  void TearDown() override {
    SetBeepObserver(previousBeeps);
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }
  // Opens the editor with F2 and puts the cursor on the first position.
  void Open() {
    Key(VK_F2);
    editor = dynamic_cast<TdiInplaceMaskEdit*>(list->InplaceEditor());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(GetFocus(), editor->Handle());
    Key(VK_HOME);
  }
  // Holds the modifiers down around the one key press, releases them, and only then pumps the
  // messages.
  void Key(int vk, std::initializer_list<int> modifiers = {}) {
    for (int modifier : modifiers) InputKeyDown(modifier);
    InputKey(vk);
    for (int modifier : modifiers) InputKeyUp(modifier);
    app->ProcessMessages();
  }
  void Type(std::string_view text) {
    InputText(text);
    app->ProcessMessages();
  }
  String Shown() const { return GetWindowText(editor->Handle()); }
  // The selection as a half-open pair of offsets. In the masked editor the cursor is a selection
  // one character wide, so {3, 4} means the cursor is on offset 3, while {8, 8} is an empty
  // selection behind an eight-character mask.
  Selection Sel() const {
    std::uint32_t start = 0, end = 0;
    SendMessage(editor->Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
  }
  // The value stored in the node, not the text in the editor; the two differ until the edit is
  // posted.
  String Cell() const { return TextNode(list->GetNode(0))->GetString(1); }

  TForm* form = nullptr;
  MaskTreeList* list = nullptr;
  TdiInplaceMaskEdit* editor = nullptr;
  int beeps = 0;
  std::function<void(UINT)> previousBeeps;
};

// Fetches the editor by hand instead of through `Open()`, because the first checks must see it
// before Home is pressed. The window shows blanks as underscores, while the reported text has
// spaces in their place: one typed digit gives "1_/__/__" on screen and "1 /  /  " as text. With
// nothing typed the reported text is empty, not a row of spaces and slashes.
TEST_F(InplaceMaskEditTest, AnOpenEditorShowsTheBlanksAndReportsNoTextUntilSomethingIsTyped) {
  Key(VK_F2);
  editor = dynamic_cast<TdiInplaceMaskEdit*>(list->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->GetMasked());
  EXPECT_EQ(Shown(), "__/__/__");
  EXPECT_EQ(editor->GetEditingText(), "");
  EXPECT_EQ(editor->MaxLength(), 8);
  Key(VK_HOME);
  EXPECT_EQ(Sel(), Selection(0, 1));
  Type("1");
  EXPECT_EQ(editor->GetEditingText(), "1 /  /  ");
  EXPECT_EQ(editor->GetText(), "1 /  /  ");
}

// Declared ahead because `KeysCase` names the class in its function type, while the class needs
// the complete `KeysCase` as its parameter.
class MaskKeysTest;

// Keys typed after the cursor went to the first position: the text, the selection and the beeps afterwards.
struct KeysCase {
  const char* name;
  std::function<void(MaskKeysTest&)> keys;
  const char* shown;
  Selection selection;
  int beeps;
};

// The using declarations make the protected helpers public, so that the lambdas of the table can
// call them from outside the class.
class MaskKeysTest : public InplaceMaskEditTest, public ::testing::WithParamInterface<KeysCase> {
public:
  using InplaceMaskEditTest::Key;
  using InplaceMaskEditTest::Type;
};

TEST_P(MaskKeysTest, KeysThroughTheMask) {
  const KeysCase& c = GetParam();
  Open();
  // Taken before the keys are played, so that the Shift state afterwards can be compared with what
  // it was and not with an assumed value.
  KeyboardState before{};
  GetKeyboardState(before);
  c.keys(*this);
  EXPECT_EQ(Shown(), c.shown);
  EXPECT_EQ(Sel(), c.selection);
  EXPECT_EQ(beeps, c.beeps);
  // The Shift+Left played to select a position leaves no key down.
  KeyboardState after{};
  GetKeyboardState(after);
  // Bit 0x80 of a key's state says that it is down; the lowest bit is only the toggle state and is
  // masked out.
  EXPECT_EQ(after[VK_SHIFT] & 0x80, before[VK_SHIFT] & 0x80);
  EXPECT_EQ(after[VK_LEFT] & 0x80, 0);
}

// Offsets in the mask 99/99/00: digits at 0, 1, 3, 4, 6 and 7, slashes at 2 and 5. A 9 may stay
// blank, a 0 must be filled, so the first required position is 6.
const KeysCase kKeysCases[] = {
    {"ADigitOverwritesAndSelectsTheNextPosition", [](MaskKeysTest& t) { t.Type("1"); }, "1_/__/__", {1, 2}, 0},
    {"TheSlashIsSkipped", [](MaskKeysTest& t) { t.Type("12"); }, "12/__/__", {3, 4}, 0},
    {"AllSixDigitsLeaveTheCursorAtTheEnd", [](MaskKeysTest& t) { t.Type("123456"); }, "12/34/56", {8, 8}, 0},
    {"ALetterAtADigitPositionBeeps", [](MaskKeysTest& t) { t.Type("1a"); }, "1_/__/__", {1, 2}, 1},
    {"ASlashMovesPastTheNextSlash", [](MaskKeysTest& t) { t.Type("1/"); }, "1_/__/__", {3, 4}, 0},
    {"BackspaceAtTheFirstPositionDoesNothing", [](MaskKeysTest& t) { t.Key(VK_BACK); }, "__/__/__", {0, 1}, 0},
    {"BackspaceBlanksThePreviousDigit",
     [](MaskKeysTest& t) {
       // After "12" the cursor has already skipped to offset 3, so Backspace must step back over
       // the slash to blank the 2 at offset 1.
       t.Type("12");
       t.Key(VK_BACK);
     },
     "1_/__/__", {1, 2}, 0},
    {"DeleteBlanksTheSelectedCharactersAndKeepsTheSlashes",
     [](MaskKeysTest& t) {
       // Home puts the cursor on 0 and the two Rights take it to 1 and then 3. Shift+End widens
       // the selection to {3, 8}, and Delete blanks offsets 3, 4, 6 and 7 but leaves the slash at
       // 5.
       t.Type("123456");
       t.Key(VK_HOME);
       t.Key(VK_RIGHT);
       t.Key(VK_RIGHT);
       t.Key(VK_END, {VK_SHIFT});
       t.Key(VK_DELETE);
     },
     "12/__/__", {3, 4}, 0},
    {"ShiftEndSelectsFromTheCursorToTheEnd",
     [](MaskKeysTest& t) {
       t.Type("12");
       t.Key(VK_END, {VK_SHIFT});
     },
     "12/__/__", {3, 8}, 0},
    {"EndGoesBehindTheLastPosition", [](MaskKeysTest& t) { t.Key(VK_END); }, "__/__/__", {8, 8}, 0},
    {"HomeGoesToTheFirstPosition",
     [](MaskKeysTest& t) {
       t.Type("123");
       t.Key(VK_HOME);
     },
     "12/3_/__", {0, 1}, 0},
    {"LeftStepsOverTheSlash",
     [](MaskKeysTest& t) {
       t.Type("12");
       t.Key(VK_LEFT);
     },
     "12/__/__", {1, 2}, 0},
    {"RightStepsOverTheSlash",
     [](MaskKeysTest& t) {
       t.Key(VK_RIGHT);
       t.Key(VK_RIGHT);
     },
     "__/__/__", {3, 4}, 0},
    {"ShiftRightExtendsTheSelectionFromTheCursor",
     [](MaskKeysTest& t) {
       t.Type("12");
       t.Key(VK_HOME);
       t.Key(VK_RIGHT, {VK_SHIFT});
     },
     "12/__/__", {0, 2}, 0},
    {"ShiftLeftExtendsTheSelectionBackwards",
     [](MaskKeysTest& t) {
       // Plain Left would jump from offset 3 to 1. With Shift the selection grows by a single
       // character and takes in the slash at 2, which gives {2, 4}.
       t.Type("12");
       t.Key(VK_LEFT, {VK_SHIFT});
     },
     "12/__/__", {2, 4}, 0},
    {"DownValidatesAndStopsAtTheFirstRequiredBlank",
     [](MaskKeysTest& t) {
       // Down would leave the cell, so the text is validated first. The blanks at 1, 3 and 4 are
       // optional; the one at 6 is not, so the cursor lands there with one beep.
       t.Type("1");
       t.Key(VK_DOWN);
     },
     "1_/__/__", {6, 7}, 1},
};

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Mask, MaskKeysTest, ::testing::ValuesIn(kKeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InplaceMaskEditTest, PastingSixDigitsIntoTheEmptyMaskFillsTheThreeFields) {
  Open();
  Clipboard().SetAsText("123456");
  Key('V', {VK_CONTROL});
  EXPECT_EQ(Shown(), "12/34/56");
  EXPECT_TRUE(editor->GetModified());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(beeps, 0);
}

// Letters do not fit the digit positions, so the paste leaves the mask blank. It is also validated
// at once, unlike a single mistyped letter, which only beeps: the error is raised without any key
// that would leave the cell.
TEST_F(InplaceMaskEditTest, PastedLettersLeaveBlanksAndFailAtTheFirstRequiredBlank) {
  Open();
  Clipboard().SetAsText("abcdef");
  Key('V', {VK_CONTROL});
  EXPECT_EQ(Shown(), "__/__/__");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Invalid input value.  Use escape key to abandon changes");
  EXPECT_EQ(Sel(), Selection(6, 7));
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(list->State(), TdiTreeListState::tsEditing);
}

TEST_F(InplaceMaskEditTest, CutCopiesAndBlanksAndClearBlanksEveryPosition) {
  Open();
  Type("123456");
  editor->SetSel(0, 2);
  Key('X', {VK_CONTROL});
  EXPECT_EQ(Clipboard().AsText(), "12");
  EXPECT_EQ(Shown(), "__/34/56");
  EXPECT_EQ(Sel(), Selection(0, 1));
  // Only one character is selected here, yet `ClearSelection()` blanks the whole mask.
  editor->SetSel(3, 4);
  editor->ClearSelection();
  EXPECT_EQ(Shown(), "__/__/__");
  EXPECT_TRUE(editor->GetModified());
  // Escape undoes the clear: the text before it was saved.
  Key(VK_ESCAPE);
  // The restored text is the one from just before the clear, with the cut already applied, not the
  // empty mask the editor opened with.
  EXPECT_EQ(editor->GetEditText(), "__/34/56");
  EXPECT_FALSE(editor->GetModified());
}

// Every position of this mask is required, so deleting offsets 3 to 7 leaves the first missing
// digit at 3. The refused Return must leave the cell's old value in place.
TEST_F(InplaceMaskEditTest, ReturnWithARequiredBlankBeepsRaisesAndKeepsTheEditorOnThatPosition) {
  list->mask = "00/00/00";
  TextNode(list->GetNode(0))->SetString(1, "11/22/33");
  Open();
  EXPECT_EQ(editor->SavedEditText(), "11/22/33");
  editor->SetSel(3, 8);
  Key(VK_DELETE);
  ASSERT_EQ(Shown(), "11/__/__");
  Key(VK_RETURN);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Invalid input value.  Use escape key to abandon changes");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(list->State(), TdiTreeListState::tsEditing);
  EXPECT_EQ(GetFocus(), editor->Handle());
  EXPECT_EQ(Sel(), Selection(3, 4));
  EXPECT_EQ(Cell(), "11/22/33");
  // The modified masked editor asks its host not to close it on a click elsewhere.
  EXPECT_TRUE(editor->GetDisableCloseEditor());
  // A point four pixels inside another row's cell, turned into screen coordinates for the
  // synthetic click.
  const TRect other = list->CellRect(list->GetNode(2), 0);
  InputClick(MouseButton::Left, list->ClientToScreen({other.Left + 4, other.Top + 4}));
  app->ProcessMessages();
  EXPECT_EQ(list->State(), TdiTreeListState::tsEditing);
  EXPECT_EQ(list->GetFocused(), list->GetNode(0));
  // Escape restores the text saved on entering.
  Key(VK_ESCAPE);
  EXPECT_EQ(editor->GetEditText(), "11/22/33");
  EXPECT_FALSE(editor->GetModified());
  EXPECT_FALSE(editor->GetDisableCloseEditor());
  // Still the single error from Return: neither the refused click nor Escape raised another.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(Cell(), "11/22/33");
}

TEST_F(InplaceMaskEditTest, TheHostTakingTheEditorAwayResetsAnInvalidTextSilently) {
  list->mask = "00/00/00";
  Open();
  Type("1");
  ASSERT_EQ(Shown(), "1_/__/__");
  // The update pair makes the list take the editor away without any key. The half-typed "1" would
  // fail validation, but here it is dropped with no error and no beep.
  list->BeginUpdate();
  list->EndUpdate();
  app->ProcessMessages();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(beeps, 0);
  EXPECT_EQ(editor->GetEditText(), "__/__/__");
  EXPECT_FALSE(editor->GetModified());
}

TEST_F(InplaceMaskEditTest, TabStoresTheValueAndAValidTextClosesTheEditor) {
  list->mask = "99/99/99";
  Open();
  Type("1234");
  Key(VK_TAB);
  EXPECT_TRUE(errors.empty());
  // All positions are optional, so four digits are a valid text. The two blanks are stored as
  // spaces and the slashes are stored too.
  EXPECT_EQ(Cell(), "12/34/  ");
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
}

TEST_F(InplaceMaskEditTest, WithoutAMaskTheEditorIsTheTextEditor) {
  list->mask = "";
  TextNode(list->GetNode(0))->SetString(1, "plain");
  Key(VK_F2);
  editor = dynamic_cast<TdiInplaceMaskEdit*>(list->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->GetMasked());
  EXPECT_EQ(Shown(), "plain");
  // A start beyond the end of the text puts the caret behind the last character with nothing
  // selected, so "ly" is appended instead of replacing the text.
  SendMessage(editor->Handle(), EM_SETSEL, 2147483647, -1);
  Type("ly");
  EXPECT_EQ(Shown(), "plainly");
  EXPECT_EQ(editor->GetEditingText(), "plainly");
  EXPECT_FALSE(editor->GetDisableCloseEditor());
  Key(VK_TAB);
  EXPECT_EQ(Cell(), "plainly");
}

// The first and last editable offsets of each mask, and a value formatted through it for the display (blanks) and
// for reporting (spaces); without a mask the whole text is editable.
TEST_F(InplaceMaskEditTest, EditOffsetsAndFormattedValuesFollowTheMask) {
  Open();
  struct Case {
    const char* mask;
    int first;
    int last;
    const char* value;
    const char* shown;
    const char* reported;
  };
  // In "(999)" the digits lie at 1 to 3 between the brackets, so "12" fills 1 and 2 and leaves 3
  // blank. In "(999) 000" the last digit is at 8, behind the bracket at 4 and the space at 5.
  for (const Case& c : {Case{"99/99/00", 0, 7, "1234", "12/34/__", "12/34/  "},
                        Case{"(999)", 1, 3, "12", "(12_)", "(12 )"},
                        Case{"(999) 000", 1, 8, "12", "(12_) ___", "(12 )    "}}) {
    editor->SetEditMask(c.mask);
    EXPECT_EQ(editor->GetFirstEditChar(), c.first) << c.mask;
    EXPECT_EQ(editor->GetLastEditChar(), c.last) << c.mask;
    EXPECT_EQ(editor->AddEditFormat(c.value, true), c.shown) << c.mask;
    EXPECT_EQ(editor->AddEditFormat(c.value, false), c.reported) << c.mask;
  }
  editor->SetEditMask("");
  editor->SetEditText("plain");
  EXPECT_EQ(editor->GetFirstEditChar(), 0);
  // Without a mask the last offset is the text length, 5 for "plain", and so lies one past the
  // last character; with a mask it is the index of the last editable position.
  EXPECT_EQ(editor->GetLastEditChar(), 5);
}

// The 0 in the mask's second field keeps the literals out of the stored text, and the third field
// names the blank character. The window still shows the slashes.
TEST_F(InplaceMaskEditTest, AMaskThatDropsTheLiteralsStoresTheDigitsOnly) {
  list->mask = "99/99/00;0;_";
  Open();
  Type("123456");
  EXPECT_EQ(Shown(), "12/34/56");
  EXPECT_EQ(editor->GetText(), "123456");
  Key(VK_TAB);
  EXPECT_EQ(Cell(), "123456");
}

} // namespace
} // namespace qv::testing
