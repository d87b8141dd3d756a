// The grid tests' fixture: the forms layer's fixture with one 1280x1024 monitor and the fixed text engine (8-pixel
// cells 13 high), and `TestEditor`, an in-place editor that answers the border-style slots.
#pragma once

#include "platform/canvas/text_engine.h"
#include "platform/rtl/exceptions.h"
#include "platform/forms/tests/forms_test_base.h"
#include "ui/grid/tree_list.h"

namespace qv::testing {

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

// One tree list on a form that is not shown (the control's interface without a window).
template <typename List>
class OneListTest : public TreeListTest {
protected:
  void SetUp() override {
    TreeListTest::SetUp();
    form.AfterConstruction();
    list = new List(&form);
    list->SetParent(&form);
  }
  static String Name(TdiTreeListNode* node) {
    return node ? static_cast<TdiTreeListTextNode*>(node)->GetString(0) : "-";
  }

  TForm form{nullptr};
  List* list = nullptr;
};

} // namespace qv::testing
