// Sorting node lists by column and the rows as tab-separated text (clipboard and files).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/forms/clipboard.h"
#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

TdiTreeListTextNode* TextNode(TdiTreeListNode* node) { return static_cast<TdiTreeListTextNode*>(node); }

// Sort keys are the values of the column, as numbers where the text is one ("?" then has no common kind with them).
class SortingTreeList : public TdiTreeList {
public:
  using TdiTreeList::TdiTreeList;
  Variant GetNodeVariant(TdiTreeListNode* node, int column) override {
    ++keysAsked;
    const String text = TextNode(node)->GetString(column);
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) return Variant(std::stoi(text));
    return Variant(text);
  }
  int CompareEqual(TdiTreeListNode* a, TdiTreeListNode* b) override {
    // Ties by the second column, so the order of equal keys is known.
    return TextNode(a)->GetString(1).compare(TextNode(b)->GetString(1));
  }
  int keysAsked = 0;
};

class TreeListSortTest : public OneListTest<SortingTreeList> {
protected:
  void SetUp() override {
    OneListTest::SetUp();
    for (const char* caption : {"Name", "Number", "Date"}) AddColumn(*list, caption);
  }
  // "name" of the top-level nodes, children in brackets.
  String Order(TdiTreeListNode* parent = nullptr) {
    String out;
    const int count = parent ? parent->GetCount() : list->GetCount();
    for (int i = 0; i < count; ++i) {
      TdiTreeListNode* node = parent ? parent->GetItem(i) : list->GetNode(i);
      if (!out.empty()) out += " ";
      out += TextNode(node)->GetString(0);
      if (node->GetCount() > 0) out += "(" + Order(node) + ")";
    }
    return out;
  }
};

TEST_F(TreeListSortTest, SortsByLevelAndDirection) {
  auto* b = AddRow(*list, {"2", "x"});
  AddRow(*list, {"9", "y"}, b);
  AddRow(*list, {"4", "z"}, b);
  auto* a = AddRow(*list, {"1", "w"});
  auto* inner = AddRow(*list, {"7", "v"}, a);
  AddRow(*list, {"6", "u"}, inner);
  AddRow(*list, {"5", "t"}, inner);
  ASSERT_FALSE(a->Expanded());

  struct Case {
    int level;
    bool descending;
    const char* order;
  };
  const Case cases[] = {
      {0, false, "1(7(6 5)) 2(4 9)"},
      {1, true, "2(9 4) 1(7(6 5))"},
      {2, false, "2(4 9) 1(7(5 6))"},
      {-1, false, "1(7(5 6)) 2(4 9)"},
      {-1, true, "2(9 4) 1(7(6 5))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    // Back to the order of building before each case.
    list->DoSortColumn(-1, 1, true);
    list->DoSortColumn(c.level, 0, c.descending);
    EXPECT_EQ(Order(), c.order);
  }
}

TEST_F(TreeListSortTest, EqualKeysOrderByTheTieBreakInBothDirections) {
  AddRow(*list, {"5", "c"});
  AddRow(*list, {"5", "a"});
  AddRow(*list, {"5", "b"});
  auto ties = [&] {
    String out;
    for (int i = 0; i < list->GetCount(); ++i) out += TextNode(list->GetNode(i))->GetString(1);
    return out;
  };
  list->DoSortColumn(-1, 0, false);
  EXPECT_EQ(ties(), "abc");
  list->DoSortColumn(-1, 0, true);
  EXPECT_EQ(ties(), "abc");
}

TEST_F(TreeListSortTest, ALoneNodeIsNotTouched) {
  AddRow(*list, {"5"});
  list->DoSortColumn(-1, 0, false);
  EXPECT_EQ(list->keysAsked, 0);
}

TEST_F(TreeListSortTest, OnCompareIsNegatedForDescending) {
  AddRow(*list, {"a", "2"});
  AddRow(*list, {"b", "1"});
  AddRow(*list, {"c", "3"});
  list->OnCompare = [](TComponent*, TdiTreeListNode* x, TdiTreeListNode* y, int& compare) {
    compare = TextNode(x)->GetString(1).compare(TextNode(y)->GetString(1));
  };
  list->DoSortColumn(-1, 0, false);
  EXPECT_EQ(Order(), "b a c");
  list->DoSortColumn(-1, 0, true);
  EXPECT_EQ(Order(), "c a b");
}

TEST_F(TreeListSortTest, KeysOfNoCommonKindRaiseAndLeaveEveryNodeInItsList) {
  AddRow(*list, {"3"});
  AddRow(*list, {"?"});
  AddRow(*list, {"1"});
  screen->SetCursor(crArrow);
  EXPECT_THROW(list->DoSortColumn(-1, 0, false), EVariantError);
  EXPECT_EQ(Order(), "3 ? 1");
  EXPECT_EQ(screen->Cursor(), crArrow);
}

TEST_F(TreeListSortTest, RowsAsTabText) {
  list->Columns().Clear();
  AddColumn(*list, "A");
  AddColumn(*list, "B");
  auto* parent = AddRow(*list, {"1", "2"});
  AddRow(*list, {"3", "4"}, parent);
  list->CopySelectedToClipboard();
  EXPECT_EQ(Clipboard().AsText(), "A\tB\t\r\n1\t2\t\r\n");

  // A collapsed parent is listed without its children; expanded, they follow it.
  // A name of this process's own: the suite may run in several processes at once.
  const auto path = std::filesystem::temp_directory_path() / ("tree_list_all_" + std::to_string(::getpid()) + ".txt");
  const auto saved = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  list->SaveAllToTextFile(path.string());
  EXPECT_EQ(saved(), "A\tB\t\r\n1\t2\t\r\n");
  parent->Expand(false);
  TStringList lines;
  list->SaveAllToStrings(lines);
  EXPECT_EQ(lines.Text(), "A\tB\t\r\n1\t2\t\r\n3\t4\t\r\n");
  // The selection without multi-select: the focused row.
  list->SetFocusedNode(parent->GetItem(0), 0, true);
  list->SaveSelectedToTextFile(path.string());
  EXPECT_EQ(saved(), "A\tB\t\r\n3\t4\t\r\n");
  std::filesystem::remove(path);

  // Multi-select with nothing selected copies the header only.
  TdiTreeListOptions multi = list->Options();
  multi.Include(TdiTreeListOption::aoMultiSelect);
  list->SetOptions(multi);
  list->ClearSelection();
  list->CopySelectedToClipboard();
  EXPECT_EQ(Clipboard().AsText(), "A\tB\t\r\n");
}

} // namespace
} // namespace qv::testing
