// Editing cells of a focused tree list in cell mode with a test editor: what opens the editor, where it stands, how
// its text goes back into the node and what closes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"
#include "ui/grid/tests/unbound_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

// The list is shown on a real form with the keyboard focus, because opening and closing the editor
// depends on focus changes. Ten parents with a child and a grandchild each make 30 rows: Pn is row
// 3n, its child 3n+1 and its grandchild 3n+2.
class TreeListEditingTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 500, 400);
    list = Make<HookedTreeList>(*form, form, "List", {0, 0, 300, 176});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
    other = Make<HookedTreeList>(*form, form, "Other", {0, 300, 100, 350});
    // Each creation is recorded, so the size of `editors` tells whether the list made a new editor
    // or reused the old one.
    list->makeEditor = [this](TComponent* owner) {
      editors.push_back(new TestEditor(owner));
      return editors.back();
    };
    list->OnEdited = [this](TComponent*, TdiTreeListNode* node) { edited.push_back(Name(node)); };
    {
      TCustomdiTreeList::UpdateGuard update(*list);
      for (int p = 0; p < 10; ++p) {
        const std::string name = "P" + std::to_string(p);
        TdiTreeListNode* parent = list->AddRow({name.c_str(), std::to_string(p).c_str()});
        TdiTreeListNode* child = list->AddRow({(name + "a").c_str(), "c"}, parent);
        list->AddRow({(name + "x").c_str()}, child);
      }
      list->FullExpand();
    }
    TdiTreeListOptions options = list->Options();
    // Cells can be edited only in cell mode, so row select has to go.
    options.Exclude(TdiTreeListOption::aoRowSelect);
    list->SetOptions(options);
    form->Show();
    list->SetFocus();
    app->ProcessMessages();
  }
  // The unit is stopped after the base teardown, so it is still started while the base class takes
  // its fixture down.
  void TearDown() override {
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }
  static String Name(TdiTreeListNode* node) { return node ? TextNode(node)->GetString(0) : "-"; }
  TestEditor* Editor() const { return editors.empty() ? nullptr : editors.back(); }
  // The messages are processed after the key, so the list has reacted by the time the test looks.
  void Key(int vk) {
    InputKey(vk);
    app->ProcessMessages();
  }
  void Focus(int row, int column) {
    list->SetFocusedNode(list->GetAbsoluteNode(row), column, true);
    app->ProcessMessages();
  }
  bool Editing() const { return list->State() == TdiTreeListState::tsEditing; }

  TForm* form = nullptr;
  HookedTreeList* list = nullptr;
  HookedTreeList* other = nullptr;
  std::vector<TestEditor*> editors;
  std::vector<String> edited;
};

// Row 3 is P1, whose second column holds "1"; that is the text the editor must start with.
TEST_F(TreeListEditingTest, F2OpensTheEditorOverTheFocusedCellWithItsText) {
  Focus(3, 1);
  Key(VK_F2);
  ASSERT_TRUE(Editing());
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(list->InplaceEditor(), Editor());
  EXPECT_TRUE(Editor()->Shown());
  EXPECT_EQ(Editor()->Parent(), list);
  EXPECT_EQ(Editor()->Container(), list);
  EXPECT_EQ(Editor()->Text(), "1");
  EXPECT_EQ(list->EditingNode(), list->GetAbsoluteNode(3));
  EXPECT_EQ(list->EditingColumn(), 1);
  EXPECT_EQ(list->EditorColumn(), 1);
  // Without the grid the editor has a single border: one pixel larger than the cell on each side.
  EXPECT_EQ(Editor()->BoundsRect(), InflateRect(list->CellRect(list->GetAbsoluteNode(3), 1), 1, 1));
  EXPECT_EQ(GetFocus(), Editor()->Handle());
  EXPECT_EQ(Editor()->activations, 1);
}

// Every case starts from options that allow editing and spoils one thing. The last one includes an
// option that is already on, so only the handler stands in the way. No editor may even be created,
// which shows that permission is asked first.
TEST_F(TreeListEditingTest, NothingOpensWhereEditingIsNotAllowed) {
  struct Case {
    const char* name;
    TdiTreeListOption option;
    bool on;
    bool refuse;
  } const cases[] = {
      {"row select", TdiTreeListOption::aoRowSelect, true, false},
      {"no editing", TdiTreeListOption::aoEditing, false, false},
      {"OnEditing refuses", TdiTreeListOption::aoEditing, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdiTreeListOptions options = list->Options();
    options.Exclude(TdiTreeListOption::aoRowSelect);
    options.Include(TdiTreeListOption::aoEditing);
    if (c.on) options.Include(c.option);
    else options.Exclude(c.option);
    list->SetOptions(options);
    list->OnEditing = [&](TComponent*, TdiTreeListNode*, bool& allow) { allow = !c.refuse; };
    Focus(0, 1);
    Key(VK_F2);
    EXPECT_FALSE(Editing());
    EXPECT_TRUE(editors.empty());
    EXPECT_EQ(list->EditingColumn(), -1);
  }
}

// An editor closed with Escape is kept hidden for the next edit. A refusal drops it, so the count
// of created editors goes from 1 to 2 at the next successful edit.
TEST_F(TreeListEditingTest, ARefusalMakesTheNextEditCreateANewEditor) {
  Key(VK_F2);
  Key(VK_ESCAPE);
  ASSERT_EQ(editors.size(), 1u);
  Key(VK_F2);
  Key(VK_ESCAPE);
  EXPECT_EQ(editors.size(), 1u);  // reused
  list->OnEditing = [](TComponent*, TdiTreeListNode*, bool& allow) { allow = false; };
  Key(VK_F2);
  EXPECT_EQ(list->InplaceEditor(), nullptr);
  list->OnEditing = nullptr;
  Key(VK_F2);
  EXPECT_TRUE(Editing());
  EXPECT_EQ(editors.size(), 2u);
  EXPECT_EQ(list->InplaceEditor(), editors[1]);
}

TEST_F(TreeListEditingTest, TheEditorOfColumnZeroStartsRightOfTheTreePart) {
  // Row 2 is a node of the third level: two indents of tree lines and its own button indent.
  Focus(2, 0);
  ASSERT_EQ(list->GetFocused()->GetLevel(), 2);
  Key(VK_F2);
  ASSERT_TRUE(Editing());
  TRect cell = list->CellRect(list->GetFocused(), 0);
  // Level 2 means two indents for the ancestors and one for the node's own button, three in all.
  cell.Left += 3 * list->Indent();
  EXPECT_EQ(Editor()->BoundsRect(), InflateRect(cell, 1, 1));
  // A wider column moves the editor once it is placed again.
  list->Columns().Item(0).SetWidth(150);
  list->LayoutChanged();
  // The layout alone is not relied on to move the open editor; this call places it again.
  list->InvalidateEditor();
  cell = list->CellRect(list->GetFocused(), 0);
  cell.Left += 3 * list->Indent();
  EXPECT_EQ(Editor()->BoundsRect(), InflateRect(cell, 1, 1));
  EXPECT_TRUE(Editing());
  // With the grid shown the editor has no border and covers the cell exactly.
  list->CloseEditor();
  list->SetShowGrid(true);
  Key(VK_F2);
  cell = list->CellRect(list->GetFocused(), 0);
  cell.Left += 3 * list->Indent();
  EXPECT_EQ(Editor()->BoundsRect(), cell);
}

// Each way of closing is run on a freshly opened editor holding "abc". `stored` says whether that
// text reaches the node and OnEdited fires; `focusOnList` says whether the list must have the
// focus afterwards. An update drops the text, unlike scrolling or leaving the control, which store
// it.
TEST_F(TreeListEditingTest, ClosingTakesTheTextBackAndCancellingDropsIt) {
  struct Case {
    const char* name;
    std::function<void()> close;
    bool stored;
    bool focusOnList;
  } const cases[] = {
      {"Tab to the next control", [this] { Key(VK_TAB); }, true, false},
      {"Return", [this] { Key(VK_RETURN); }, true, true},
      {"CloseEditor", [this] { list->CloseEditor(); }, true, true},
      {"HideEditor", [this] { list->HideEditor(); }, true, false},
      {"CancelEditor", [this] { list->CancelEditor(); }, false, true},
      {"BeginUpdate", [this] { TCustomdiTreeList::UpdateGuard update(*list); }, false, false},
      {"scroll", [this] { list->SetTopIndex(2); }, true, false},
      {"other control", [this] { other->SetFocus(); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before left behind: the scrolled page, the focus on another control and
    // the text in the cell.
    list->SetTopIndex(0);
    list->SetFocus();
    Focus(0, 1);
    TextNode(list->GetFocused())->SetString(1, "0");
    edited.clear();
    Key(VK_F2);
    ASSERT_TRUE(Editing());
    Editor()->SetText("abc");
    c.close();
    app->ProcessMessages();
    EXPECT_FALSE(Editing());
    EXPECT_FALSE(Editor()->Shown());
    EXPECT_EQ(list->EditingColumn(), -1);
    EXPECT_EQ(list->EditingNode(), nullptr);
    EXPECT_EQ(TextNode(list->GetAbsoluteNode(0))->GetString(1), c.stored ? "abc" : "0");
    EXPECT_EQ(edited, c.stored ? std::vector<String>{"P0"} : std::vector<String>{});
    // Where the focus goes otherwise depends on the case, so the test merely requires that the
    // hidden editor does not keep it.
    if (c.focusOnList) EXPECT_EQ(GetFocus(), list->Handle());
    else EXPECT_NE(GetFocus(), Editor()->Handle());
  }
}

// The focus goes from the editor to the list and back. Both belong to the same control, so this is
// not a departure that would close the editor, as focusing another control is.
TEST_F(TreeListEditingTest, FocusingTheEditorItselfKeepsItOpen) {
  Focus(0, 1);
  Key(VK_F2);
  ASSERT_TRUE(Editing());
  list->SetFocus();
  Editor()->SetFocus();
  app->ProcessMessages();
  EXPECT_TRUE(Editing());
  EXPECT_TRUE(Editor()->Shown());
}

TEST_F(TreeListEditingTest, AnEditorThatFailsValidationStaysOpen) {
  Focus(0, 1);
  Key(VK_F2);
  Editor()->SetText("bad");
  Editor()->invalid = true;
  // Both ways of closing that store the text are tried on the same open editor. Validation has to
  // run before anything is stored or hidden: the cell still holds "0" after the exception.
  for (auto close : {&TCustomdiTreeList::CloseEditor, &TCustomdiTreeList::HideEditor}) {
    EXPECT_THROW((list->*close)(), Exception);
    EXPECT_TRUE(Editing());
    EXPECT_TRUE(Editor()->Shown());
    EXPECT_EQ(list->EditingColumn(), 1);
    EXPECT_EQ(TextNode(list->GetFocused())->GetString(1), "0");
  }
  // The failed attempts left the editor usable, so the same text can now be stored.
  Editor()->invalid = false;
  list->CloseEditor();
  EXPECT_EQ(TextNode(list->GetFocused())->GetString(1), "bad");
}

TEST_F(TreeListEditingTest, EditingTextIsTheOpenEditorsOnly) {
  Focus(0, 1);
  // With no editor open there is nowhere to put the text; it is dropped and does not turn up in a
  // later edit.
  list->SetEditingText("ignored");
  EXPECT_EQ(list->GetEditingText(), "");
  Key(VK_F2);
  list->SetEditingText("new");
  EXPECT_EQ(list->GetEditingText(), "new");
  EXPECT_EQ(Editor()->Text(), "new");
}

// The first click opens the editor under the pointer, so the second press lands on the editor and
// not on the list. It must still reach the list's OnDblClick if it comes soon enough after the
// first.
TEST_F(TreeListEditingTest, APressOnTheImmediateEditorItsClickOpenedIsADoubleClick) {
  TdiTreeListOptions options = list->Options();
  options.Include(TdiTreeListOption::aoImmediateEditor);
  list->SetOptions(options);
  int doubles = 0;
  list->OnDblClick = [&](TComponent*) { ++doubles; };
  // The editor exists from an earlier edit and is hidden.
  Focus(3, 1);
  Key(VK_F2);
  Key(VK_ESCAPE);
  ASSERT_NE(Editor(), nullptr);
  // A point five pixels inside the cell, in screen coordinates as the synthetic mouse needs them.
  // Row 5 is not the row edited above.
  const TPoint cell = list->ClientToScreen({list->CellRect(list->GetAbsoluteNode(5), 1).Left + 5, list->CellRect(list->GetAbsoluteNode(5), 1).Top + 5});
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "within the double-click time" : "later");
    doubles = 0;
    // Lets the double-click time run out, so that the first click is not paired with one from the
    // round before.
    Advance(GetDoubleClickTime() + 1);
    InputClick(MouseButton::Left, cell);
    app->ProcessMessages();
    ASSERT_TRUE(Editing());
    ASSERT_TRUE(Editor()->Shown());
    Advance(quick ? GetDoubleClickTime() / 2 : GetDoubleClickTime() + 1);
    InputClick(MouseButton::Left, cell);
    app->ProcessMessages();
    EXPECT_EQ(doubles, quick ? 1 : 0);
    // Hides the editor again, so the next round's first click has to open it.
    Key(VK_ESCAPE);
  }
}

} // namespace
} // namespace qv::testing
