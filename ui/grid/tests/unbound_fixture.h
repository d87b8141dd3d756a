// The unbound tree list's test fixture: a `TdiTreeList` with columns on a form, either unshown (the control's
// interface without a window) or shown at 400x200 with 16-pixel images and state images (synthetic input and
// pictures); a list with preview texts; a list with three columns whose editor a test replaces, limits or sets in
// case; helpers that build rows and print the tree.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/canvas/color.h"
#include "platform/winsys/input.h"
#include "ui/grid/tests/tree_list_fixture.h"
#include "ui/grid/tree_list_support.h"
#include "ui/grid/unbound_tree_list.h"

namespace qv::testing {

inline TdiTreeListTextNode* TextNode(TdiTreeListNode* node) { return static_cast<TdiTreeListTextNode*>(node); }

// A row with the given texts, appended to `parent` (top level when null).
inline TdiTreeListTextNode* AddRow(TdiTreeList& list, std::initializer_list<const char*> texts,
                                   TdiTreeListNode* parent = nullptr) {
  auto* node = static_cast<TdiTreeListTextNode*>(parent != nullptr ? parent->AddChild() : list.Add());
  int i = 0;
  for (const char* text : texts) node->SetString(i++, text);
  return node;
}

// The tree by one string of each node: "A[A1[A11] A2] B", collapsed nodes included.
inline std::string TreeText(const TdiTreeList& list, int index = 0) {
  std::string out;
  auto walk = [&](auto& self, const TdiTreeListNode* node) -> void {
    out += static_cast<const TdiTreeListTextNode*>(node)->GetString(index);
    if (node->GetCount() == 0) return;
    out += "[";
    for (int i = 0; i < node->GetCount(); ++i) {
      if (i > 0) out += " ";
      self(self, node->GetItem(i));
    }
    out += "]";
  };
  for (int i = 0; i < list.GetCount(); ++i) {
    if (i > 0) out += " ";
    walk(walk, list.GetNode(i));
  }
  return out;
}

// A node's strings joined by ",".
inline std::string Strings(const TdiTreeListNode* node) {
  const auto* text = static_cast<const TdiTreeListTextNode*>(node);
  std::string out;
  for (int i = 0; i < text->StringCount(); ++i) out += (i > 0 ? "," : "") + text->GetString(i);
  return out;
}

inline TdiTreeListColumn& AddColumn(TdiTreeList& list, const String& caption, int width = 0) {
  TdiTreeListColumn& column = list.Columns().Add();
  column.SetCaption(caption);
  if (width > 0) column.SetWidth(width);
  return column;
}

inline void SetOption(TCustomdiTreeList& list, TdiTreeListOption option, bool on) {
  TdiTreeListOptions options = list.Options();
  if (on) options.Include(option);
  else options.Exclude(option);
  list.SetOptions(options);
}

// An unbound list that shows string 8 of a node as its preview text, over the number of lines in string 9 (the
// program's preview handlers in small), and whose pressed header cell a test sets.
class PreviewTreeList : public TdiTreeList {
public:
  using TdiTreeList::TdiTreeList;
  String GetPreviewText(TdiTreeListNode* node) override {
    return static_cast<TdiTreeListTextNode*>(node)->GetString(8);
  }
  int GetNodePreviewLines(TdiTreeListNode* node) override {
    const String lines = static_cast<TdiTreeListTextNode*>(node)->GetString(9);
    return lines.empty() ? 0 : std::stoi(lines);
  }
  using TdiTreeList::SetDownColumn;
};

// A list with the columns Name (100 pixels), Number (80) and Date (60) whose in-place editor a test may replace
// (`makeEditor`), limit and set in case, and which counts its layouts.
class HookedTreeList : public PreviewTreeList {
public:
  explicit HookedTreeList(TComponent* owner) : PreviewTreeList(owner) {
    for (const auto& [caption, width] : {std::pair{"Name", 100}, {"Number", 80}, {"Date", 60}}) {
      AddColumn(*this, caption, width);
    }
  }
  TdiInplaceEdit* CreateEditor(int column) override {
    return makeEditor ? makeEditor(this) : PreviewTreeList::CreateEditor(column);
  }
  int GetEditLimit() override { return editLimit; }
  TEditCharCase GetCharCase() override { return charCase; }
  void InternalLayout() override {
    ++layouts;
    PreviewTreeList::InternalLayout();
  }
  TdiTreeListTextNode* AddRow(std::initializer_list<const char*> texts, TdiTreeListNode* parent = nullptr) {
    return qv::testing::AddRow(*this, texts, parent);
  }

  std::function<TdiInplaceEdit*(TComponent* owner)> makeEditor;
  int editLimit = 0;
  TEditCharCase charCase = TEditCharCase::ecNormal;
  int layouts = 0;
};

// A TdiTreeList on a form that is not shown.
class UnboundTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    form.AfterConstruction();
    list = new TdiTreeList(&form);
    list->SetParent(&form);
  }

  TForm form{nullptr};
  TdiTreeList* list = nullptr;
};

// A TdiTreeList shown on a form, without a border, with images and state images of 16x16.
class ShownUnboundTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    TBitmap picture(16, 16);
    picture.Canvas().Brush().SetColor(clRed);
    picture.Canvas().FillRect({0, 0, 16, 16});
    images.Add(picture);
    stateImages.Add(picture);
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 600, 400);
    list = Make<TdiTreeList>(*form, form, "List", {0, 0, 400, 200});
    list->SetBorderStyle(TFormBorderStyle::bsNone);
  }
  void TearDown() override {
    ResetInput();
    TreeListTest::TearDown();
    TreeListUnit::Stop();
  }
  void Show() {
    form->Show();
    list->SetFocus();
    app->ProcessMessages();
  }
  static int RowY(int row) { return 19 + row * 17 + 8; }
  TPoint At(int x, int y) const { return list->ClientToScreen({x, y}); }
  void Click(int x, int y) {
    InputMouseDown(MouseButton::Left, At(x, y));
    app->ProcessMessages();
    InputMouseUp(MouseButton::Left, At(x, y));
    app->ProcessMessages();
  }

  TImageList images{16, 16};
  TImageList stateImages{16, 16};
  TForm* form = nullptr;
  TdiTreeList* list = nullptr;
};

} // namespace qv::testing
