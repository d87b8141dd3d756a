// The tree list's default editor, the single-line text editor over the native edit, on a focused list in cell mode:
// typing, Escape, the container's limit and case, the selection operations and the clipboard.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/forms/edit_class.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"
#include "ui/grid/in_place_text_edit.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// Drives the list's default text editor through the native edit window, through the editor's own
// methods and through the list's settings, and compares the window text with the stored cell. The
// fixture shows a focused list whose column 1 holds ten digits, and `Open()` starts the editor on
// the focused cell and returns its window. Some setters replace that window, so a handle from
// `Open()` may go stale while `editor` stays usable. A test that sends input itself must pump
// messages before it checks the result.
class InplaceTextEditTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 500, 400);
    list = Make<HookedTreeList>(*form, form, "List", {0, 0, 300, 176});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    list->OnEdited = [this](TComponent*, TdiTreeListNode*) { ++edited; };
    // Each digit equals its own offset, so a selected or deleted range can be read straight from
    // the text.
    for (int i = 0; i < 5; ++i) list->AddRow({("N" + std::to_string(i)).c_str(), "0123456789"});
    TdiTreeListOptions options = list->Options();
    // Cell focus instead of row focus, and Tab handled by the list, which the storing test needs.
    options.Exclude(TdiTreeListOption::aoRowSelect);
    options.Include(TdiTreeListOption::aoTabs);
    list->SetOptions(options);
    form->Show();
    list->SetFocus();
    list->SetFocusedNode(list->GetNode(0), 1, true);
    app->ProcessMessages();
  }
  void TearDown() override {
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }
  // Opens the editor and answers its window, found as the list's child of the class "EDIT".
  HWND Open() {
    InputKey(VK_F2);
    app->ProcessMessages();
    // Fetched anew on each call, so that the pointer matches the editor the list is using now.
    editor = dynamic_cast<TdiInplaceTextEdit*>(list->InplaceEditor());
    // Walks the list's child windows instead of asking the editor, which lets a test compare the
    // two handles. The result is null when no child has the edit class.
    HWND child = GetWindow(list->Handle(), GW_CHILD);
    while (child != nullptr && GetClassName(child) != kEditClassName) child = GetWindow(child, GW_HWNDNEXT);
    return child;
  }
  void Type(std::string_view text) {
    InputText(text);
    app->ProcessMessages();
  }
  String Cell() const { return TextNode(list->GetNode(0))->GetString(1); }

  TForm* form = nullptr;
  HookedTreeList* list = nullptr;
  TdiInplaceTextEdit* editor = nullptr;
  int edited = 0;
};

// The editor opens with the whole text selected, so the first typed character replaces all ten
// digits. Tab then posts the value, and `OnEdited` must fire exactly once for it.
TEST_F(InplaceTextEditTest, TypingReplacesTheSelectedTextAndTabStoresIt) {
  HWND edit = Open();
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Handle(), edit);
  EXPECT_EQ(GetWindowText(edit), "0123456789");
  EXPECT_EQ(GetFocus(), edit);
  Type("abc");
  EXPECT_EQ(GetWindowText(edit), "abc");
  EXPECT_TRUE(editor->GetModified());
  InputKey(VK_TAB);
  app->ProcessMessages();
  EXPECT_EQ(Cell(), "abc");
  EXPECT_EQ(edited, 1);
}

// Two separate insertions and a Backspace lead to "ab". Escape must go back to the text loaded
// from the cell and not merely undo the last step; it also closes the editor without storing
// anything.
TEST_F(InplaceTextEditTest, EscapeRestoresTheLoadedTextAfterSeveralEdits) {
  HWND edit = Open();
  Type("a");
  SendMessage(edit, EM_SETSEL, 2147483647, -1);
  Type("bc");
  InputKey(VK_BACK);
  app->ProcessMessages();
  EXPECT_EQ(GetWindowText(edit), "ab");
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  EXPECT_EQ(GetWindowText(edit), "0123456789");
  EXPECT_EQ(list->State(), TdiTreeListState::tsNormal);
  EXPECT_EQ(Cell(), "0123456789");
}

TEST_F(InplaceTextEditTest, TheContainersLimitRefusesTheSixthCharacterAlsoFromAPaste) {
  // Set before `Open()`, so that the editor takes the limit over when it is opened.
  list->editLimit = 5;
  HWND edit = Open();
  EXPECT_EQ(editor->MaxLength(), 5);
  Type("abcdef");
  EXPECT_EQ(GetWindowText(edit), "abcde");
  // Three characters leave room for two more under the limit of 5, so of the pasted "XYZ" only
  // "XY" gets in.
  SetWindowText(edit, "abc");
  Clipboard().SetAsText("XYZ");
  SendMessage(edit, EM_SETSEL, 2147483647, -1);
  editor->PasteFromClipboard();
  EXPECT_EQ(GetWindowText(edit), "abcXY");
}

TEST_F(InplaceTextEditTest, UpperCaseRecreatesTheWindowAndKeepsTheModifiedFlag) {
  HWND first = Open();
  Type("x");
  ASSERT_TRUE(editor->GetModified());
  editor->SetCharCase(TEditCharCase::ecUpperCase);
  // The case is a style of the native window, so the change replaces the window and `first` is
  // dead from here on. Text and modified flag must be carried over by the editor itself.
  HWND second = editor->Handle();
  EXPECT_NE(second, first);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(editor->GetModified());
  EXPECT_EQ(GetWindowText(second), "X");
  // The new window is given the focus explicitly, since typed text goes to the focused window.
  editor->SetFocus();
  SendMessage(second, EM_SETSEL, 2147483647, -1);
  Type("yz");
  EXPECT_EQ(GetWindowText(second), "XYZ");
  // The container's case applies from the next cell on.
  list->CloseEditor();
  list->charCase = TEditCharCase::ecLowerCase;
  // Column 0 of the second row holds "N1", which has a letter to show the lower case; the digits
  // of column 1 would look the same either way.
  list->SetFocusedNode(list->GetNode(1), 0, true);
  Open();
  EXPECT_EQ(editor->CharCase(), TEditCharCase::ecLowerCase);
  EXPECT_EQ(editor->GetEditingText(), "n1");
}

// Each window style property recreates the native edit with its style, keeping the text; the same value again
// keeps the window.
TEST_F(InplaceTextEditTest, StylePropertiesRecreateTheWindowWithTheirStyle) {
  struct Case {
    const char* what;
    std::function<void(TdiInplaceTextEdit&)> set;
    LONG_PTR style;
  };
  const std::vector<Case> cases = {
      {"lower case", [](TdiInplaceTextEdit& e) { e.SetCharCase(TEditCharCase::ecLowerCase); }, ES_LOWERCASE},
      {"selection kept", [](TdiInplaceTextEdit& e) { e.SetHideSelection(false); }, ES_NOHIDESEL},
      {"OEM conversion", [](TdiInplaceTextEdit& e) { e.SetOEMConvert(true); }, ES_OEMCONVERT},
  };
  for (const Case& c : cases) {
    // Each round starts on a freshly opened editor; closing with none open, as in the first round,
    // must do no harm.
    list->CloseEditor();
    HWND first = Open();
    ASSERT_NE(first, nullptr) << c.what;
    // The style must be absent at first, otherwise finding it after the setter would prove
    // nothing.
    EXPECT_EQ(GetWindowLongPtr(first, GWL_STYLE) & c.style, 0) << c.what;
    c.set(*editor);
    HWND second = editor->Handle();
    EXPECT_NE(second, first) << c.what;
    EXPECT_NE(GetWindowLongPtr(second, GWL_STYLE) & c.style, 0) << c.what;
    EXPECT_EQ(GetWindowText(second), "0123456789") << c.what;
    // Setting the same value again must not replace the window, so the handle stays equal to
    // `second`.
    c.set(*editor);
    EXPECT_EQ(editor->Handle(), second) << c.what << ": the same value again";
  }
  EXPECT_TRUE(editor->OEMConvert());
}

TEST_F(InplaceTextEditTest, SelectionOperations) {
  Open();
  editor->SetSelStart(2);
  editor->SetSelLength(3);
  EXPECT_EQ(editor->GetSelStart(), 2);
  EXPECT_EQ(editor->GetSelLength(), 3);
  EXPECT_EQ(editor->GetSelText(), "234");
  editor->SelectAll();
  EXPECT_EQ(editor->GetSelLength(), 10);
  char buffer[4] = {};
  // A buffer of four takes three characters and the terminating zero; the result counts only the
  // characters.
  EXPECT_EQ(editor->GetSelTextBuf(buffer, 4), 3);
  EXPECT_STREQ(buffer, "012");
  editor->DeSelect();
  // Dropping the selection leaves the caret behind the last of the ten characters, not at the
  // start.
  EXPECT_EQ(editor->GetSelStart(), 10);
  EXPECT_EQ(editor->GetSelLength(), 0);
  editor->SetSelStart(1);
  editor->SetSelLength(2);
  editor->SetSelText("ab");
  // Offsets 1 and 2, the digits "12", were replaced by "ab".
  EXPECT_EQ(editor->GetEditingText(), "0ab3456789");
}

TEST_F(InplaceTextEditTest, ClipboardThroughTheEditorAndARefusedPaste) {
  HWND edit = Open();
  editor->SetSelStart(0);
  editor->SetSelLength(4);
  editor->CopyToClipboard();
  EXPECT_EQ(Clipboard().AsText(), "0123");
  // The cut leaves the caret at offset 0, so the paste that follows puts "0123" back in front and
  // restores the full text.
  editor->CutToClipboard();
  EXPECT_EQ(GetWindowText(edit), "456789");
  editor->PasteFromClipboard();
  EXPECT_EQ(GetWindowText(edit), "0123456789");
  // The column turns read-only while the editor is already open, and the paste must still be
  // refused.
  list->Columns().Item(1).SetReadOnly(true);
  Clipboard().SetAsText("zz");
  editor->PasteFromClipboard();
  EXPECT_EQ(GetWindowText(edit), "0123456789");
}

// The clipboard is filled beforehand, so an unchanged "before" proves that the copy wrote nothing.
// The password character affects only the display and copying; the editing text still reads as
// plain digits.
TEST_F(InplaceTextEditTest, APasswordCharacterCopiesNothing) {
  Open();
  editor->SetPasswordChar('*');
  Clipboard().SetAsText("before");
  editor->SelectAll();
  editor->CopyToClipboard();
  EXPECT_EQ(Clipboard().AsText(), "before");
  EXPECT_EQ(editor->GetEditingText(), "0123456789");
}

// The click lands on the editor's window, yet the menu set on the list must open. The window
// rectangle is in screen coordinates, and the menu must be given the very point that was clicked.
TEST_F(InplaceTextEditTest, ARightClickOverTheEditorShowsTheListsPopupMenu) {
  auto* menu = new RecordingPopupMenu(form);
  list->SetPopupMenu(menu);
  HWND edit = Open();
  TRect bounds;
  GetWindowRect(edit, bounds);
  const TPoint at{bounds.Left + 5, bounds.Top + 5};
  InputClick(MouseButton::Right, at);
  app->ProcessMessages();
  ASSERT_EQ(menu->popups.size(), 1u);
  EXPECT_EQ(menu->popups[0], at);
}

} // namespace
} // namespace qv::testing
