// The edit actions on the grid's in-place editors, offered to the controls the way the framework offers them: which
// editor they act on, when they are enabled, what they do through a mask, and the bound editor's free notification.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/forms/clipboard.h"
#include "platform/forms/edit_class.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"
#include "ui/grid/edit_actions.h"
#include "ui/grid/in_place_mask_edit.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

class MaskedList : public HookedTreeList {
public:
  using HookedTreeList::HookedTreeList;
  // One mask for whatever cell is asked about: two optional pairs, then a required one. The value
  // 12/34/56 fills it, with the literals at offsets 2 and 5.
  String GetEditMask() override { return "99/99/00"; }
};

// Two lists, the first with the masked editor, the second with the text editor, and an edit.
class EditActionsTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 600, 400);
    masked = MakeList<MaskedList>("Masked", {0, 0, 280, 150}, "12/34/56");
    masked->makeEditor = [](TComponent* owner) { return new TdiInplaceMaskEdit(owner); };
    plain = MakeList<HookedTreeList>("Plain", {300, 0, 580, 150}, "plain text");
    edit = Make<TEdit>(*form, form, "Edit", {10, 200, 210, 221});
    edit->SetText("edit text");
    form->Show();
    app->ProcessMessages();
    // The clipboard starts empty for each test; the paste test counts on that for its first,
    // disabled state.
    Clipboard().Clear();
  }
  void TearDown() override {
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }
  template <typename List>
  List* MakeList(const char* name, TRect bounds, const char* text) {
    auto* list = Make<List>(*form, form, name, bounds);
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    list->AddRow({"A", text});
    TdiTreeListOptions options = list->Options();
    options.Exclude(TdiTreeListOption::aoRowSelect);
    list->SetOptions(options);
    return list;
  }
  // Opens the list's editor on its one cell; answers it.
  TdiInplaceTextEdit* Open(HookedTreeList* list) {
    // Focus comes first because the simulated F2 goes to the focused window. Messages are
    // processed before the editor is fetched, so it has opened by then; the cast answers null when
    // there is none or it is of another type, which is why the tests assert on the result.
    list->SetFocus();
    list->SetFocusedNode(list->GetNode(0), 1, true);
    app->ProcessMessages();
    InputKey(VK_F2);
    app->ProcessMessages();
    return dynamic_cast<TdiInplaceTextEdit*>(list->InplaceEditor());
  }
  static void Select(TdiInplaceTextEdit* editor, int start, int end) {
    // The end is exclusive: 0 to 5 takes "plain" or "12/34", while 3 to 3 only sets the caret and
    // selects nothing.
    SendMessage(editor->Handle(), EM_SETSEL, static_cast<WPARAM>(start), end);
  }

  TForm* form = nullptr;
  MaskedList* masked = nullptr;
  HookedTreeList* plain = nullptr;
  TEdit* edit = nullptr;
};

TEST_F(EditActionsTest, CopyIsEnabledOnlyWhileTheFocusedEditorHasASelection) {
  TdiInplaceTextEdit* editor = Open(plain);
  ASSERT_NE(editor, nullptr);
  TdiEditCopy copy(nullptr);
  Select(editor, 3, 3);
  // Update answers true with and without a selection; only Enabled tells the two apart.
  EXPECT_TRUE(copy.Update());
  EXPECT_FALSE(copy.Enabled());
  Select(editor, 0, 5);
  EXPECT_TRUE(copy.Update());
  EXPECT_TRUE(copy.Enabled());
}

TEST_F(EditActionsTest, PasteIsEnabledOnlyWithTextOnTheClipboard) {
  ASSERT_NE(Open(masked), nullptr);
  TdiEditPaste paste(nullptr);
  paste.Update();
  EXPECT_FALSE(paste.Enabled());
  Clipboard().SetAsText("0102");
  paste.Update();
  EXPECT_TRUE(paste.Enabled());
}

TEST_F(EditActionsTest, TheActionsActOnTheFocusedEditorAndAMaskedOneThroughItsMask) {
  struct Case {
    const char* name;
    bool onMasked;
    std::function<std::unique_ptr<TdiEditAction>()> make;
    const char* clipboardBefore;
    const char* shown;      // the editor's window text afterwards
    const char* clipboard;  // afterwards
  };
  // All cases select offsets 0 to 5. The masked cut blanks the four digits there and keeps the
  // slash; the masked paste empties the selection first, so a 9 gives 9_/__/56. Clear on the
  // masked editor goes past the selection and blanks the 56 too. The "kept" cases show that clear
  // leaves the clipboard alone.
  const Case cases[] = {
      {"copy", false, [] { return std::make_unique<TdiEditCopy>(nullptr); }, "", "plain text", "plain"},
      {"cut", false, [] { return std::make_unique<TdiEditCut>(nullptr); }, "", " text", "plain"},
      {"paste", false, [] { return std::make_unique<TdiEditPaste>(nullptr); }, "new", "new text", "new"},
      {"clear", false, [] { return std::make_unique<TdiEditClear>(nullptr); }, "kept", " text", "kept"},
      {"masked copy", true, [] { return std::make_unique<TdiEditCopy>(nullptr); }, "", "12/34/56", "12/34"},
      {"masked cut", true, [] { return std::make_unique<TdiEditCut>(nullptr); }, "", "__/__/56", "12/34"},
      {"masked paste", true, [] { return std::make_unique<TdiEditPaste>(nullptr); }, "9", "9_/__/56", "9"},
      {"masked clear blanks everything", true, [] { return std::make_unique<TdiEditClear>(nullptr); }, "kept",
       "__/__/__", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdiInplaceTextEdit* editor = Open(c.onMasked ? masked : static_cast<HookedTreeList*>(plain));
    ASSERT_NE(editor, nullptr);
    // Set anew for each case, or the "plain" left by the copy would let a cut that copies nothing
    // pass.
    Clipboard().SetAsText(c.clipboardBefore);
    Select(editor, 0, 5);
    std::unique_ptr<TdiEditAction> action = c.make();
    // No edit is set and no Update runs, so Execute has to find the focused editor by itself.
    EXPECT_TRUE(action->Execute());
    EXPECT_EQ(GetWindowText(editor->Handle()), c.shown);
    EXPECT_EQ(Clipboard().AsText(), c.clipboard);
    EXPECT_EQ(edit->Text(), "edit text");
    if (c.onMasked) {
      EXPECT_EQ(errors.size(), 0u);
      errors.clear();
    }
    // Escape drops the change, so the next case starts from the full text. If the cut stayed,
    // offsets 0 to 5 would be all that is left, and the paste would show "new" instead of "new
    // text".
    InputKey(VK_ESCAPE);
    app->ProcessMessages();
  }
}

TEST_F(EditActionsTest, ABoundActionIgnoresAnotherFocusedEditorAndIsUnboundWhenItsEditorGoes) {
  TdiInplaceTextEdit* bound = Open(masked);
  ASSERT_NE(bound, nullptr);
  TdiEditCopy copy(nullptr);
  copy.SetEdit(bound);
  // Opening this editor moves the focus off the bound one, so there is now a focused editor with a
  // selection that is not the action's own.
  TdiInplaceTextEdit* other = Open(plain);
  ASSERT_NE(other, nullptr);
  Select(other, 0, 5);
  EXPECT_FALSE(copy.HandlesTarget(other));
  EXPECT_TRUE(copy.HandlesTarget(edit) == false);
  // A known text that differs from the selection shows that the refused Execute wrote nothing.
  Clipboard().SetAsText("before");
  EXPECT_FALSE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "before");
  // The bound editor goes with its list: the action forgets it and takes any focused editor again.
  delete masked;
  masked = nullptr;
  EXPECT_EQ(copy.Edit(), nullptr);
  // No Update runs after the unbinding, so the action is enabled by hand before Execute.
  copy.SetEnabled(true);
  other->SetFocus();
  Select(other, 0, 5);
  EXPECT_TRUE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "plain");
}

TEST_F(EditActionsTest, TheActionsActOnAFocusedEditToo) {
  edit->SetFocus();
  app->ProcessMessages();
  edit->SetSelStart(0);
  edit->SetSelLength(4);
  TdiEditCopy copy(nullptr);
  copy.Update();
  EXPECT_TRUE(copy.Enabled());
  EXPECT_TRUE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "edit");
  // Copy leaves the selection standing, so clear removes the same four characters.
  TdiEditClear clear(nullptr);
  EXPECT_TRUE(clear.Execute());
  EXPECT_EQ(edit->Text(), " text");
}

} // namespace
} // namespace qv::testing
