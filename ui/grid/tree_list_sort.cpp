// Sorting node lists by a column's key, and the rows as tab-separated text.
#include <functional>
#include <utility>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/rtl/sorting.h"
#include "ui/grid/tree_list.h"

namespace qv {
namespace {

// Shows the hourglass while it lives and puts the cursor back on every path.
class HourGlass {
public:
  // The current cursor is saved even when `show` is false, so the destructor can restore it
  // without knowing whether it was changed. Without a Screen, crDefault merely fills the field.
  explicit HourGlass(bool show) : saved_(Screen != nullptr ? Screen->Cursor() : crDefault) {
    if (show && Screen != nullptr) Screen->SetCursor(crHourGlass);
  }
  ~HourGlass() {
    if (Screen != nullptr) Screen->SetCursor(saved_);
  }
  // A copy would put the saved cursor back a second time, possibly while the original is still in
  // scope.
  HourGlass(const HourGlass&) = delete;
  HourGlass& operator=(const HourGlass&) = delete;

private:
  TCursor saved_;
};

} // namespace

// Breaks ties by node address, so 0 comes back only for the same node. std::less is used because a
// plain `<` on unrelated pointers has no guaranteed order.
int TCustomdiTreeList::CompareEqual(TdiTreeListNode* node1, TdiTreeListNode* node2) {
  const std::less<const TdiTreeListNode*> order;
  if (order(node1, node2)) return -1;
  return order(node2, node1) ? 1 : 0;
}

int TCustomdiTreeList::CompareSortedNodes(TdiTreeListNode* node1, const Variant& key1, TdiTreeListNode* node2,
                                          const Variant& key2, bool descending) {
  // A handler replaces the key comparison entirely: its 0 stays a tie and does not fall through to
  // CompareEqual.
  if (OnCompare) {
    int result = 0;
    OnCompare(this, node1, node2, result);
    return descending ? -result : result;
  }
  const int keys = Variant::Compare(key1, key2);
  // Equal keys ignore `descending`, so tied nodes keep the same relative order in both directions.
  if (keys == 0) return CompareEqual(node1, node2);
  // With keys = -1, ascending gives -1; descending makes both sides true, so the result is 1 and
  // node1 goes after node2.
  return (keys < 0) != descending ? -1 : 1;
}

void TCustomdiTreeList::DoSortNodes(TdiTreeListNodeList& list, int column, bool descending) {
  if (list.size() < 2) return;
  struct Record {
    TdiTreeListNode* node;
    std::size_t position;  // in `list` before the sort
    Variant key;
  };
  std::vector<Record> records;
  records.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each key is read once here, so comparisons reuse it instead of fetching the value again.
    records.push_back({list[i].get(), i, GetNodeVariant(list[i].get(), column)});
  }
  auto compare = [&](const Record& a, const Record& b) {
    return CompareSortedNodes(a.node, a.key, b.node, b.key, descending);
  };
  // The upper bound is the last index, and only records are swapped, while `list` keeps owning the
  // nodes in their old order.
  QuickSort<std::ptrdiff_t>(
      0, static_cast<std::ptrdiff_t>(records.size()) - 1,
      [&](std::ptrdiff_t i, std::ptrdiff_t p) { return compare(records[i], records[p]); },
      [&](std::ptrdiff_t i, std::ptrdiff_t j) { std::swap(records[i], records[j]); });
  // The list is rewritten only once the order is complete: a comparison that raised left it untouched.
  TdiTreeListNodeList owned(list.size());
  // If A, B, C sorts to C, A, B, the positions are 2, 0, 1, so owned[0] takes list[2]. Each
  // position occurs once, so no owner is moved twice.
  for (std::size_t i = 0; i < records.size(); ++i) owned[i] = std::move(list[records[i].position]);
  list = std::move(owned);
}

// A negative `level` sorts the lists at every depth; otherwise only those at that depth, where 0
// is the root list.
void TCustomdiTreeList::DoSortColumn(int level, int column, bool descending) {
  HourGlass cursor(ShowHourGlass());
  // A named std::function lets the lambda call itself.
  std::function<void(TdiTreeListNodeList&, int)> sort = [&](TdiTreeListNodeList& list, int depth) {
    if (level < 0 || depth == level) DoSortNodes(list, column, descending);
    // For level 2, depths 0 and 1 are only passed through, and the descent ends at depth 2.
    if (level >= 0 && depth >= level) return;
    for (auto& node : list) {
      if (node->children_) sort(*node->children_, depth + 1);
    }
  };
  sort(nodeList_, 0);
}

String TCustomdiTreeList::GetHeaderTabText() {
  String text;
  for (int i = 0; i < GetColumnCount(nullptr); ++i) text += GetColumnCaption(nullptr, i) + "\t";
  return text;
}

String TCustomdiTreeList::GetNodeTabText(TdiTreeListNode* node) {
  String text;
  // Every value is followed by a tab, including the last, matching the header: two columns give
  // "a\tb\t".
  for (int i = 0; i < GetColumnCount(node); ++i) text += node->GetValue(GetAbsoluteColumnIndex(i)).ToString() + "\t";
  return text;
}

// Lines are appended after whatever `list` already holds. With neither multi-select nor a focused
// node, only the header is added.
void TCustomdiTreeList::SaveSelectedToStrings(TStrings& list) {
  list.Add(GetHeaderTabText());
  if (options_.Contains(TdiTreeListOption::aoMultiSelect)) {
    for (int i = 0; i < GetSelectedCount(); ++i) list.Add(GetNodeTabText(GetSelectedItem(i)));
  } else if (focusedNode_ != nullptr) {
    list.Add(GetNodeTabText(focusedNode_));
  }
}

void TCustomdiTreeList::SaveAllToStrings(TStrings& list) {
  list.Add(GetHeaderTabText());
  WalkRows([&](TdiTreeListNode* node) {
    list.Add(GetNodeTabText(node));
    return true;
  });
}

void TCustomdiTreeList::SaveSelectedToTextFile(const String& fileName) {
  TStringList lines;
  SaveSelectedToStrings(lines);
  lines.SaveToFile(fileName);
}

void TCustomdiTreeList::SaveAllToTextFile(const String& fileName) {
  TStringList lines;
  SaveAllToStrings(lines);
  lines.SaveToFile(fileName);
}

void TCustomdiTreeList::CopySelectedToClipboard() {
  TStringList lines;
  SaveSelectedToStrings(lines);
  Clipboard().SetAsText(lines.Text());
}

} // namespace qv
