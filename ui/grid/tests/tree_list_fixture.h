// The grid tests' fixture: the forms layer's fixture with one 1280x1024 monitor and the fixed text engine (8-pixel
// cells 13 high); `TestTreeList`, a concrete tree list (strings per node, a few columns, a node-set selection), and
// `TestEditor`, an in-place editor that answers the border-style slots.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/canvas/text_engine.h"
#include "platform/rtl/exceptions.h"
#include "platform/forms/tests/forms_test_base.h"
#include "ui/grid/tree_list.h"

namespace qv::testing {

struct TestColumn {
  String caption;
  int width = 64;
  int fixed = 0;
};

class TestTreeList : public TCustomdiTreeList {
public:
  explicit TestTreeList(TComponent* owner) : TCustomdiTreeList(owner) {}

  std::vector<TestColumn> columns{{"Name", 100}, {"Number", 80}, {"Date", 60}};
  // The node-set selection; `ForgetNode` drops a node that goes.
  std::set<TdiTreeListNode*> selected;

  void ChangedColumnWidth(TdiTreeListNode*, int column, int width) override { columns.at(column).width = width; }
  void ColumnMoved(int, int) override {}
  std::unique_ptr<TdiTreeListNode> CreateNode() override { return std::make_unique<TdiTreeListTextNode>(this); }
  String GetAbsoluteColumnCaption(TdiTreeListNode*, int index) override { return columns.at(index).caption; }
  TAlignment GetColumnAlignment(TdiTreeListNode*, int) override { return TAlignment::taLeftJustify; }
  String GetColumnCaption(TdiTreeListNode*, int column) override { return columns.at(column).caption; }
  int GetColumnCount(TdiTreeListNode*) override { return static_cast<int>(columns.size()); }
  int GetColumnMinWidth(TdiTreeListNode*, int) override { return 8; }
  int GetColumnsWidth() override {
    int sum = 0;
    for (const TestColumn& c : columns) sum += c.width;
    return sum;
  }
  int GetColumnWidth(TdiTreeListNode*, int column) override { return columns.at(column).width; }
  int GetNodeImageIndex(TdiTreeListNode* node) override { return Text(node)->ImageIndex; }
  int GetNodeSelectedIndex(TdiTreeListNode* node) override { return Text(node)->SelectedIndex; }
  int GetNodeStateIndex(TdiTreeListNode* node) override { return Text(node)->StateIndex; }
  String GetNodeText(TdiTreeListNode* node, int column) override { return Text(node)->GetString(column); }
  Variant GetNodeValue(TdiTreeListNode* node, int index) override { return Variant(Text(node)->GetString(index)); }
  int GetTotalColumnCount(TdiTreeListNode*) override { return static_cast<int>(columns.size()); }
  void SetNodeImageIndex(TdiTreeListNode* node, int index) override { Text(node)->ImageIndex = index; }
  void SetNodeSelectedIndex(TdiTreeListNode* node, int index) override { Text(node)->SelectedIndex = index; }
  void SetNodeStateIndex(TdiTreeListNode* node, int index) override { Text(node)->StateIndex = index; }
  void SetNodeValue(TdiTreeListNode* node, int index, const Variant& value) override {
    Text(node)->SetString(index, value.ToString());
  }
  bool CanSetData() override { return canSetData; }
  // Automatic widths: a fixed width per column beside its real width.
  int GetAbsoluteColumnWidth(TdiTreeListNode*, int index) override { return columns.at(index).width; }
  int GetColumnFixedWidth(int index) override { return columns.at(index).fixed; }
  void SetColumnFixedWidth(int index, int width) override { columns.at(index).fixed = width; }
  void WriteColumnWidth(TdiTreeListNode*, int index, int width) override { columns.at(index).width = width; }
  int GetNodePreviewLines(TdiTreeListNode* node) override {
    const String lines = Text(node)->GetString(9);
    return lines.empty() ? 0 : std::stoi(lines);
  }

  int GetSelectedCount() override { return static_cast<int>(selected.size()); }
  // The selected rows in display order.
  TdiTreeListNode* GetSelectedItem(int index) override {
    std::vector<TdiTreeListNode*> rows(selected.begin(), selected.end());
    std::stable_sort(rows.begin(), rows.end(), [this](TdiTreeListNode* a, TdiTreeListNode* b) {
      return GetAbsoluteIndex(a) < GetAbsoluteIndex(b);
    });
    return index >= 0 && index < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(index)] : nullptr;
  }
  bool IsNodeSelected(TdiTreeListNode* node) override { return selected.contains(node); }
  // The unbound list's rule: multi-select only, and each change asks CanNodeSelected.
  void NodeSelected(TdiTreeListNode* node, bool on) override {
    if (!Options().Contains(TdiTreeListOption::aoMultiSelect) || selected.contains(node) == on) return;
    if (!CanNodeSelected(node)) return;
    if (on) selected.insert(node);
    else selected.erase(node);
    UpdateNode(node, false);
    TCustomdiTreeList::NodeSelected(node, on);
  }
  void ClearSelection() override {
    selected.clear();
    TCustomdiTreeList::ClearSelection();
  }
  void ForgetNode(TdiTreeListNode* node) override { selected.erase(node); }
  // The editor loads the focused cell's text and stores its text back into the node; `makeEditor` replaces the
  // default editor.
  String GetEditText() override {
    return GetFocused() != nullptr ? GetNodeText(GetFocused(), GetFocusedColumn()) : String();
  }
  void SetEditText(TdiTreeListNode* node, int column, const String& text) override {
    Text(node)->SetString(column, text);
    TCustomdiTreeList::SetEditText(node, column, text);
  }
  TdiInplaceEdit* CreateEditor(int column) override {
    return makeEditor ? makeEditor(this) : TCustomdiTreeList::CreateEditor(column);
  }
  std::function<TdiInplaceEdit*(TComponent* owner)> makeEditor;
  int GetEditLimit() override { return editLimit; }
  TEditCharCase GetCharCase() override { return charCase; }
  bool CanEditModify() override { return canModify; }
  int editLimit = 0;
  TEditCharCase charCase = TEditCharCase::ecNormal;
  bool canModify = true;
  void InternalLayout() override {
    ++layouts;
    TCustomdiTreeList::InternalLayout();
  }

  // A row with the given texts.
  TdiTreeListTextNode* AddRow(std::initializer_list<const char*> texts, TdiTreeListNode* parent = nullptr) {
    auto* node = static_cast<TdiTreeListTextNode*>(parent != nullptr ? parent->AddChild() : Add());
    int i = 0;
    for (const char* text : texts) node->SetString(i++, text);
    return node;
  }
  static TdiTreeListTextNode* Text(TdiTreeListNode* node) { return static_cast<TdiTreeListTextNode*>(node); }

  // The mouse layer's state, set directly by tests.
  using TCustomdiTreeList::SetDownNode;
  using TCustomdiTreeList::SetEditing;
  using TCustomdiTreeList::SetHitInfo;
  using TCustomdiTreeList::SetInplaceEdit;
  using TCustomdiTreeList::SetOldFocusedNode;
  using TCustomdiTreeList::OldFocusedNode;

  bool canSetData = true;
  int layouts = 0;
};

// An in-place editor over a plain window; its container's answers are set by the test.
class TestEditor : public TdiInplaceEdit {
public:
  using TdiInplaceEdit::TdiInplaceEdit;
  TFormBorderStyle GetBorderStyle() override { return border; }
  void SetBorderStyle(TFormBorderStyle style) override { border = style; }
  void DoSetFocus() override { ++setFocusCount; }
  void ActivateEdit() override { ++activations; }
  void DeSelect() override { ++deselects; }
  bool PtInButton(TPoint point) override { return button.Contains(point.X, point.Y); }
  void KeyPress(char& key) override {
    TdiInplaceEdit::KeyPress(key);
    if (key != 0) typed.push_back(key);
  }
  void UpdateContents() override {
    TdiInplaceEdit::UpdateContents();
    SetText(GetDefaultEditText());
  }
  // Raises while `invalid` is set.
  void ValidateEdit() override {
    if (invalid) throw Exception("invalid value");
  }

  TFormBorderStyle border = TFormBorderStyle::bsNone;
  TRect button{};
  int setFocusCount = 0;
  int activations = 0;
  int deselects = 0;
  bool invalid = false;
  String typed;
};

class TreeListTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    SetMonitors({{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}}});
  }

  TFixedTextEngine textEngine{8, 10, 3};
  ScopedTextEngine installedEngine{textEngine};
};

// One `TestTreeList` on a form that is not shown (the control's interface without a window).
template <typename List = TestTreeList>
class OneListTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    form.AfterConstruction();
    list = new List(&form);
    list->SetParent(&form);
  }
  static String Name(TdiTreeListNode* node) { return node ? TestTreeList::Text(node)->GetString(0) : "-"; }

  TForm form{nullptr};
  List* list = nullptr;
};

} // namespace qv::testing
