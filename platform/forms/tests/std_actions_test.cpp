// The edit actions offered to the controls of the active form: which edit they act on, when they are enabled, what
// they do to the text and the clipboard, and the bound edit's free notification.
#include <gmock/gmock.h>

#include <functional>
#include <memory>

#include "controls_fixture.h"
#include "platform/forms/std_actions.h"

namespace qv::testing {
namespace {

// Two edits at different depths of the form, with different texts, so a test can tell which of
// them an action reached.
class EditActions : public ControlsTest {
protected:
  void SetUp() override {
    ControlsTest::SetUp();
    first = Add<TEdit>(form, "First", Bounds(10, 10, 200, 21));
    // Inside a panel: the search goes through the form's controls depth first.
    auto* panel = Add<TPanel>(form, "Panel", Bounds(10, 50, 300, 60));
    second = Add<TEdit>(panel, "Second", Bounds(10, 10, 200, 21));
    first->SetText("first text");
    second->SetText("second text");
    ShowForm();
    // The clipboard outlives a single test, so text left by an earlier one is removed.
    Clipboard().Clear();
  }
  // Focuses the edit first, then sets the start and the length. A length of 0 leaves just the
  // caret at the start.
  void Select(TEdit* edit, int start, int length) {
    Focus(edit);
    edit->SetSelStart(start);
    edit->SetSelLength(length);
  }

  TEdit* first = nullptr;
  TEdit* second = nullptr;
};

TEST_F(EditActions, CopyAndCutAreEnabledOnlyWhileTheFocusedEditHasASelection) {
  TEditCopy copy(nullptr);
  TEditCut cut(nullptr);
  TEditDelete del(nullptr);
  Select(second, 3, 0);
  // The casts give the list one element type, since the three actions are of different classes.
  for (TEditAction* action : {static_cast<TEditAction*>(&copy), static_cast<TEditAction*>(&cut),
                              static_cast<TEditAction*>(&del)}) {
    SCOPED_TRACE(action->ClassName());
    // Update returns true even though the action ends up disabled: the result tells that the
    // focused edit took the action, and Enabled tells whether there is something to act on.
    EXPECT_TRUE(action->Update());
    EXPECT_FALSE(action->Enabled());
  }
  Select(second, 0, 6);
  for (TEditAction* action : {static_cast<TEditAction*>(&copy), static_cast<TEditAction*>(&cut),
                              static_cast<TEditAction*>(&del)}) {
    SCOPED_TRACE(action->ClassName());
    EXPECT_TRUE(action->Update());
    EXPECT_TRUE(action->Enabled());
  }
}

TEST_F(EditActions, PasteIsEnabledOnlyWithTextOnTheClipboard) {
  TEditPaste paste(nullptr);
  Focus(first);
  // Enabled does not follow the clipboard by itself, so Update is run again after the text is put
  // there.
  paste.Update();
  EXPECT_FALSE(paste.Enabled());
  Clipboard().SetAsText("x");
  paste.Update();
  EXPECT_TRUE(paste.Enabled());
}

TEST_F(EditActions, EachActionActsOnTheFocusedEditOnly) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TEditAction>()> make;
    const char* clipboardBefore;
    const char* text;       // the focused edit's text afterwards
    const char* clipboard;  // afterwards
  };
  // The selection covers "second", the first six characters. Cut and delete leave " text", and
  // paste turns "second text" into "new text". Delete must also leave the clipboard at "kept".
  const Case cases[] = {
      {"copy", [] { return std::make_unique<TEditCopy>(nullptr); }, "", "second text", "second"},
      {"cut", [] { return std::make_unique<TEditCut>(nullptr); }, "", " text", "second"},
      {"paste", [] { return std::make_unique<TEditPaste>(nullptr); }, "new", "new text", "new"},
      {"delete", [] { return std::make_unique<TEditDelete>(nullptr); }, "kept", " text", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text and clipboard are set afresh, because the case before may have changed both.
    second->SetText("second text");
    Clipboard().SetAsText(c.clipboardBefore);
    Select(second, 0, 6);
    std::unique_ptr<TEditAction> action = c.make();
    EXPECT_TRUE(action->Execute());
    EXPECT_EQ(second->Text(), c.text);
    EXPECT_EQ(first->Text(), "first text");
    EXPECT_EQ(Clipboard().AsText(), c.clipboard);
  }
}

TEST_F(EditActions, ABoundActionIgnoresAnotherFocusedEditAndIsUnboundWhenItsEditGoes) {
  TEditCopy copy(nullptr);
  copy.SetControl(first);
  Select(second, 0, 6);
  EXPECT_FALSE(copy.HandlesTarget(second));
  Clipboard().SetAsText("before");
  // Nobody takes it: without OnExecute it disables itself.
  EXPECT_FALSE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "before");
  EXPECT_FALSE(copy.Enabled());
  // The failed Execute above disabled the action, so it is enabled again before the bound edit
  // gets its turn.
  copy.SetEnabled(true);
  Select(first, 0, 5);
  EXPECT_TRUE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "first");
  delete first;
  // Cleared along with the edit, so the fixture holds no dangling pointer.
  first = nullptr;
  EXPECT_EQ(copy.Control(), nullptr);
  // Unbound now: the focused edit is any edit.
  Select(second, 0, 6);
  EXPECT_TRUE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "second");
}

// The edit has the focus and a selection, so the cut would have changed its text if the action had
// gone on to the target.
TEST_F(EditActions, AnOnExecuteHandlerRunsInsteadOfTheTarget) {
  TEditCut cut(nullptr);
  int runs = 0;
  cut.SetOnExecute([&](TComponent*) { ++runs; });
  Select(second, 0, 6);
  EXPECT_TRUE(cut.Execute());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(second->Text(), "second text");
}

// With a button focused no edit takes the action, and Update returns false. The copy action is
// then disabled; a handler of its own, or DisableIfNoHandler set to false, keeps an action
// enabled.
TEST_F(EditActions, WithoutAFocusedEditAnActionStaysEnabledOnlyWithItsOwnHandler) {
  auto* button = Add<TButton>(form, "Button", Bounds(10, 150, 75, 25), "Go");
  Focus(button);
  TEditCopy copy(nullptr);
  EXPECT_FALSE(copy.Update());
  EXPECT_FALSE(copy.Enabled());
  TCustomAction plain(nullptr);
  plain.SetOnExecute([](TComponent*) {});
  EXPECT_FALSE(plain.Update());
  EXPECT_TRUE(plain.Enabled());
  TEditCopy kept(nullptr);
  kept.SetDisableIfNoHandler(false);
  kept.Update();
  EXPECT_TRUE(kept.Enabled());
}

} // namespace
} // namespace qv::testing
