// The data grid following its data set: the link's change notifications, the smart refresh of one row, the row of
// a record being inserted, and the focused row's change told once per selection block.
#include <functional>

#include "ui/grid/db_grid.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

TdiVOVoraNode* AsRow(TdiTreeListNode* node) { return dynamic_cast<TdiVOVoraNode*>(node); }

// Gives a null key when the node is null or not of the grid's own row class, so callers can
// compare keys without checking the node first.
Variant KeyOf(TdiTreeListNode* node) {
  const auto* row = AsRow(node);
  return row != nullptr ? row->KeyValue : Variant::MakeNull();
}

// Follows the first child down from a group row. A row without children is its own leaf, and null
// stays null.
TdiTreeListNode* FirstLeaf(TdiTreeListNode* node) {
  while (node != nullptr && node->HasChildren()) node = node->GetItem(0);
  return node;
}

// Deletes the row with every ancestor left empty by it.
void DeleteWithEmptyAncestors(TdiTreeListNode* node) {
  while (node->Parent() != nullptr && node->Parent()->GetCount() == 1) node = node->Parent();
  node->Delete();
}

// Raises a flag for the length of a scope. The destructor writes false rather than the former
// value, so two scopes on the same flag must not nest: the inner one would clear it for the outer.
class Flag {
public:
  explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flag() { flag_ = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

private:
  bool& flag_;
};

// The data set moved with its controls off and the grid locating, so that no move reaches the rows.
class QuietMoves {
public:
  QuietMoves(bool& locating, TDataSet& dataSet) : locating_(locating), dataSet_(dataSet) {
    dataSet_.DisableControls();
  }
  // The body runs before the members are destroyed, so the locating flag is still up while the
  // controls come back on, and DataChanged returns early on a notification that EnableControls
  // sends.
  ~QuietMoves() { dataSet_.EnableControls(); }
  QuietMoves(const QuietMoves&) = delete;
  QuietMoves& operator=(const QuietMoves&) = delete;

private:
  Flag locating_;
  TDataSet& dataSet_;
};

} // namespace

// Tells whether another grid on the same data set is in the middle of a search or waiting for the
// notification of one. The moves seen then belong to that search.
bool TCustomDiVOVora::OtherGridLocates() const {
  const auto* grids = TreeListUnit::Grids();
  if (grids == nullptr) return false;
  for (TCustomdiDBTreeListControl* control : *grids) {
    auto* other = dynamic_cast<TCustomDiVOVora*>(control);
    if (other == nullptr || other == this || other->link_.DataSet() != link_.DataSet()) continue;
    if (other->locating_ || other->locatePending_) return true;
  }
  return false;
}

// Counts leaves at any depth, not group rows: two groups holding 2 and 3 rows give 5. A top-level
// row without children counts as 1.
int TCustomDiVOVora::DataRowCount() const {
  std::function<int(TdiTreeListNode*)> count = [&](TdiTreeListNode* node) {
    if (!node->HasChildren()) return 1;
    int rows = 0;
    for (int i = 0; i < node->GetCount(); ++i) rows += count(node->GetItem(i));
    return rows;
  };
  int rows = 0;
  for (int i = 0; i < GetCount(); ++i) rows += count(GetNode(i));
  return rows;
}

bool TCustomDiVOVora::IsSmartRefresh() const {
  if (!HasOption(TdiVOVoraOption::egoSmartRefresh) || layoutChanging_) return false;
  const TDataSet* dataSet = link_.DataSet();
  if (dataSet == nullptr || dataSet->Bof() || dataSet->Eof()) return false;
  // With grouping on, a single top-level row without children is a group with no record row below
  // it, so there is nothing to patch.
  return GetCount() != 1 || groupColumns_.empty() || GetNode(0)->HasChildren();
}

// Answers the link's notification. The order matters: the smart refresh needs the edited row,
// which is forgotten right after it, and a pending locate uses up one notification before any row
// is rebuilt.
void TCustomDiVOVora::DataChanged() {
  TDataSet* dataSet = link_.DataSet();
  if (IsSmartRefresh() && !locating_ && !skipSmartRefresh_) SmartRefreshNode();
  // A notification that belongs to a pending locate makes the next one skip the smart refresh as
  // well; any other notification lifts the skip.
  skipSmartRefresh_ = locatePending_ && !locating_;
  const TDataSetState state = dataSet != nullptr ? dataSet->State() : TDataSetState::dsInactive;
  if (state != TDataSetState::dsInsert) SetEditedNode(nullptr, Variant::MakeNull());
  if (locatePending_) {
    locatePending_ = false;
    return;
  }
  if (locating_) return;
  // The other grid is still moving the data set, so this one only scrolls by nothing and leaves
  // its rows and focus alone.
  if (!IsGridMode() && OtherGridLocates()) {
    Scroll(0);
    return;
  }
  if (IsGridMode()) {
    if (!HandleAllocated()) return;
    UpdateScrollBars();
    InvalidateEditor();
    if (state == TDataSetState::dsInsert && HasOption(TdiVOVoraOption::egoResetColumnFocus)) SetFocusedColumn(0);
    ValidateRect(Handle(), nullptr);
    Invalidate();
    return;
  }
  if (state == TDataSetState::dsEdit || state == TDataSetState::dsSetKey) return;
  if (state == TDataSetState::dsInsert) {
    InsertNode(dataSet->Eof());
    if (HasOption(TdiVOVoraOption::egoResetColumnFocus)) SetFocusedColumn(0);
    return;
  }
  Flag refreshing(refreshing_);
  // A record added or deleted by someone else has no row to patch: the rows are rebuilt then too.
  const int records = dataSet->RecordCount();
  // A negative record count means that the count is unknown, and the comparison is left out. With
  // 10 leaves and 11 records the rows are rebuilt even if the smart refresh has just run.
  if (!IsSmartRefresh() || (records >= 0 && DataRowCount() != records)) RefreshGroupList();
  FindNodeById();
}

namespace {

// More selected records than this are selected again by a rebuild rather than followed one by one.
constexpr int kFollowedSelection = 16;

} // namespace

void TCustomDiVOVora::RecordAdded() {
  if (!AddRecordRow()) DataChanged();
}

// Accepts only a grid where one new record changes one row, the record indexes and the selection.
// Grouping, footers and summary or clearing handlers depend on more than that, so they send
// RecordAdded to DataChanged.
bool TCustomDiVOVora::CanAddRecordRow() const {
  const TDataSet* dataSet = link_.DataSet();
  if (IsGridMode() || dataSet == nullptr || !link_.Active() || dataSet->State() != TDataSetState::dsBrowse ||
      locating_ || locatePending_ || loadingGrid_ || editedNode_ != nullptr ||
      !groupColumns_.empty() || keyField_ == nullptr || !CanNavigation() || showSummaryFooter_ ||
      OnClearNodeData || OnBeforeCalcSummary || OnAfterCalcSummary || OnSummaryNode || OtherGridLocates() ||
      bookmarks_.Count() > kFollowedSelection) {
    return false;
  }
  // A data set that does not keep its records in sequence may renumber them when it takes one: the bookmarks of a
  // selection would name other records.
  if (!dataSet->IsSequenced() && bookmarks_.Count() > 0) return false;
  for (int i = 0; i < GetColumnsCount(); ++i) {
    const TdiDBTreeListColumn& column = *GetColumn(i);
    if (column.SummaryFooterType() != TdiSummaryType::cstNone || !column.SummaryFooterField().empty()) return false;
  }
  return true;
}

// Finds by halving the index where the new last row belongs. With 6 rows the search covers 0 to 4:
// sorting after row 2 and before row 3 gives 3. With no other row the result is 0.
int TCustomDiVOVora::SortedPlace(TdiTreeListNode* row, const TdiDBTreeListColumn& sorted) {
  const int column = sorted.GetIndex();
  const bool descending = sorted.Sorted() == TdiTreeListColumnSort::csDown;
  const Variant key = GetNodeVariant(row, column);
  // The rows other than the new one (the last) are in the sort's order: the new row goes before the first that
  // sorts after it.
  int low = 0, high = GetCount() - 2;
  while (low <= high) {
    const int mid = (low + high) / 2;
    TdiTreeListNode* node = GetNode(mid);
    const int order = CompareSortedNodes(row, key, node, GetNodeVariant(node, column), descending);
    // A tie leaves the place undecided, so -1 makes the caller give up and the rows are rebuilt.
    if (order == 0) return -1;
    if (order > 0) low = mid + 1;
    else high = mid - 1;
  }
  return low;
}

// Gives the zero-based position of the current record, or -1 when the moves fail.
int TCustomDiVOVora::RecordPlace(TDataSet& dataSet, int rows) {
  if (dataSet.IsSequenced()) return dataSet.RecNo() - 1;
  try {
    const QuietMoves quiet(locating_, dataSet);
    // MoveBy returns the records really passed, negative when going back. For the third record
    // among 5 rows, a move by -6 stops after -2, so 2 records come before it, and the next move
    // returns to it. More than 5 gives 6, which the caller refuses.
    const int before = -dataSet.MoveBy(-(rows + 1));
    dataSet.MoveBy(before);
    return before;
  } catch (const Exception&) {
    return -1;
  }
}

// Adds one row for the current record, or returns false with the rows as they were, so that
// RecordAdded can fall back on DataChanged.
bool TCustomDiVOVora::AddRecordRow() {
  if (!CanAddRecordRow()) return false;
  TDataSet& dataSet = *link_.DataSet();
  const int rows = GetCount();
  const int position = RecordPlace(dataSet, rows);
  // The data set must hold exactly one record more than there are rows; any other difference means
  // that more has changed than this one record.
  if (dataSet.RecordCount() != rows + 1 || position < 0 || position > rows) return false;
  const Variant key = keyField_->Value();
  if (key.IsNull() || key.IsEmpty()) return false;
  for (int i = 0; i < rows; ++i) {
    const auto* row = AsRow(GetNode(i));
    // A key already shown means that the record is not new to the grid, and a second row would
    // make searches by key ambiguous.
    if (row == nullptr || SameVariant(row->KeyValue, key)) return false;
  }
  UpdateGuard update(*this);
  SetSelectionAnchor(nullptr);
  // The row is added at the end, so indexes 0 to rows - 1 still name the old rows. SortedPlace and
  // the loop below rely on this.
  auto* row = AsRow(Add());
  row->GroupValue = Variant::MakeNull();
  AssignNodeAllValues(*row);
  row->RecordIndex = position;
  int place = position;
  try {
    if (const TdiDBTreeListColumn* sorted = GetSortedColumn()) place = SortedPlace(row, *sorted);
  } catch (const Exception&) {
    place = -1;
  }
  // This must come before the other rows' record indexes are shifted: deleting the new row is then
  // enough to undo the attempt.
  if (place < 0) {
    row->Delete();
    return false;
  }
  // Records from the new position on move up by one: for position 2, indexes 2, 3 and 4 become 3,
  // 4 and 5. The new row lies outside the loop and keeps its own.
  for (int i = 0; i < rows; ++i) {
    if (auto* other = AsRow(GetNode(i)); other->RecordIndex >= position) ++other->RecordIndex;
  }
  if (place < rows) row->MoveTo(GetNode(place), TdiTreeListNodeAttachMode::natlInsert);
  ++recordCounter_;
  DoRefreshNodeData(row);
  if (bookmarks_.Count() > 0) FollowSelectedBookmarks(dataSet);
  FindNodeById();
  return true;
}

// Ties each selected bookmark to the row that now shows its record, by visiting the record and
// looking up its key. Bookmarks that are invalid or have no row leave the selection.
void TCustomDiVOVora::FollowSelectedBookmarks(TDataSet& dataSet) {
  const QuietMoves quiet(locating_, dataSet);
  const TBookmark current = dataSet.GetBookmark();
  InvalidateSelection();
  // Runs backwards because deleting an entry shifts those after it.
  for (int i = bookmarks_.Count() - 1; i >= 0; --i) {
    const TBookmarkStr bookmark = bookmarks_.Get(i);
    const TBookmark bytes(bookmark.begin(), bookmark.end());
    TdiTreeListNode* carrier = nullptr;
    if (dataSet.BookmarkValid(bytes)) {
      dataSet.GotoBookmark(bytes);
      carrier = FindNodeByKeyValue(keyField_->Value());
    }
    if (TdiTreeListNode* old = static_cast<TdiTreeListNode*>(bookmarks_.GetObject(i))) selectedRows_.erase(old);
    if (carrier == nullptr) {
      bookmarks_.Delete(i);
      continue;
    }
    bookmarks_.PutObject(i, carrier);
    selectedRows_[carrier] = bookmark;
  }
  bkmCache_ = {};
  // Returns to the starting record while the controls are still off, so the visits do not show as
  // a move.
  dataSet.GotoBookmark(current);
  InvalidateSelection();
}

// Patches the row of the current record and settles the row that was being edited, which may now
// stand for another key or repeat a row already there.
void TCustomDiVOVora::SmartRefreshNode() {
  if (IsGridMode() || keyField_ == nullptr || !HasOption(TdiVOVoraOption::egoCanNavigation)) return;
  const Variant key = keyField_->Value();
  TdiTreeListNode* found = FindNodeByKeyValue(key);
  bool changed = false;
  if (found != nullptr) {
    NodeRecordChanged(nullptr, found);
    changed = true;
  }
  TdiTreeListNode* summaryNode = found;
  if (editedNode_ != nullptr) {
    // The edited row is settled only while the focus is still on a row of its key; otherwise it is
    // just forgotten below.
    TdiTreeListNode* leaf = FirstLeaf(GetFocused());
    if (leaf != nullptr && SameVariant(KeyOf(editedNode_), KeyOf(leaf))) {
      // Another row of the same key: the edited row is a copy of a record that has its row already.
      bool twin = false;
      std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
        if (node != leaf && !node->HasChildren() && SameVariant(KeyOf(node), key)) twin = true;
        for (int i = 0; i < node->GetCount() && !twin; ++i) walk(node->GetItem(i));
      };
      for (int i = 0; i < GetCount() && !twin; ++i) walk(GetNode(i));
      if (!SameVariant(KeyOf(leaf), key) || twin) {
        // Say the row was edited under key 7 and the record now has key 9. With no other row for
        // 9, this row takes the record's values; if another row has 9, this one is deleted.
        if (SameVariant(editedKey_, key) || !twin) {
          NodeRecordChanged(nullptr, leaf);
        } else {
          DeleteWithEmptyAncestors(leaf);
          leaf = nullptr;
        }
        changed = true;
      }
    }
    // Taken over even when null: the row found by key may be the very leaf just deleted, and must
    // not reach the summary.
    summaryNode = leaf;
    SetEditedNode(nullptr, Variant::MakeNull());
  }
  if (changed) ReCalcSummary(summaryNode);
}

void TCustomDiVOVora::RecordChanged(TField* field) {
  TDataSet* dataSet = link_.DataSet();
  const TDataSetState state = dataSet != nullptr ? dataSet->State() : TDataSetState::dsInactive;
  // An insert is ignored until InsertNode has given it a row; before that the focused row still
  // belongs to another record.
  if (!IsGridMode() &&
      ((state == TDataSetState::dsInsert && editedNode_ == nullptr) || state == TDataSetState::dsSetKey)) {
    return;
  }
  TdiTreeListNode* node = GetFocused();
  NodeRecordChanged(field, node);
  // The key is noted at the first change only. Later changes of the same edit keep it, so
  // SmartRefreshNode can tell whether the record still has the key it started with.
  if (editedNode_ == nullptr && node != nullptr) editedKey_ = KeyOf(node);
  editedNode_ = node;
}

// A null field stands for the whole record. The node is passed by reference because the refresh
// may replace a group row by the leaf below it, or by null.
void TCustomDiVOVora::NodeRecordChanged(TField* field, TdiTreeListNode*& node) {
  if (!HandleAllocated()) return;
  RefreshNodeValues(node);
  TField* focused = GetFocusedField();
  if (field != nullptr && field != focused) return;
  TdiInplaceEdit* editor = InplaceEditor();
  if (focused == nullptr || editor == nullptr || State() != TdiTreeListState::tsEditing || link_.IsModified()) return;
  // Reached only when the link holds no unsaved change, so text being typed is not replaced; equal
  // text leaves the editor undisturbed.
  if (editor->GetEditingText() != focused->Text()) InvalidateEditor();
}

void TCustomDiVOVora::RefreshNodeValues(TdiTreeListNode*& node) {
  if (!IsGridMode() && HasOption(TdiVOVoraOption::egoCanNavigation) && node != nullptr) {
    if (node->HasChildren()) {
      const Variant key = keyField_ != nullptr ? keyField_->Value() : Variant::MakeNull();
      // Enters at each level the child whose key equals the record's. If none matches, the node
      // becomes null and nothing is redrawn.
      while (node != nullptr && node->HasChildren()) {
        TdiTreeListNode* match = nullptr;
        for (int i = 0; i < node->GetCount() && match == nullptr; ++i) {
          if (SameVariant(KeyOf(node->GetItem(i)), key)) match = node->GetItem(i);
        }
        node = match;
      }
    }
    if (auto* row = AsRow(node)) {
      AssignNodeAllValues(*row);
      DoRefreshNodeData(node);
    }
  }
  if (node != nullptr) InvalidateRect(GetRectNode(node));
}

void TCustomDiVOVora::InsertNode(bool append) {
  TdiTreeListNode* leaf = FirstLeaf(GetFocused());
  TdiTreeListNode* node = nullptr;
  if (leaf == nullptr) {
    node = Add();
  } else if (TdiTreeListNode* parent = leaf->Parent(); parent != nullptr) {
    // An appended record goes to the end of the focused leaf's group, any other right before that
    // leaf.
    node = append ? parent->AddChild() : parent->InsertChild(leaf);
  } else {
    node = append ? Add() : Insert(leaf);
  }
  auto* row = AsRow(node);
  if (row == nullptr) return;
  node->MakeVisible();
  row->KeyValue = Variant::MakeNull();
  row->GroupValue = Variant::MakeNull();
  row->RecordIndex = RecordCounter();
  AssignNodeAllValues(*row);
  // Must come before the field values are set below, since RecordChanged ignores an insert that
  // has no edited row.
  SetEditedNode(node, row->KeyValue);
  TCustomdiDBTreeListControl::SetFocusedNode(node, GetFocusedColumn(), true);
  // The new record takes the values of the groups it stands in.
  TDataSet* dataSet = link_.DataSet();
  TdiTreeListNode* ancestor = node->Parent();
  // Walks outwards from the innermost group: with two group columns the parent gives the value of
  // level 1 and its parent that of level 0.
  for (int level = GroupColumnsCount() - 1; level >= 0 && ancestor != nullptr; --level, ancestor = ancestor->Parent()) {
    TdiDBTreeListColumn& column = *GroupColumn(level);
    TField* field = column.GetField();
    auto* group = AsRow(ancestor);
    if (field == nullptr || group == nullptr || dataSet == nullptr) continue;
    // A lookup field's value follows from its key field, so the group's lookup key is written
    // there, and only if the group has one.
    if (field->FieldKind() == TFieldKind::fkLookup) {
      const TNodeVariantData data = group->GetVariantData(column.GetIndex());
      TField* keyField = dataSet->FindField(field->KeyFields());
      if (keyField != nullptr && keyField->CanModify() && data.Flags.Contains(TNodeAssignedDataItem::nadLookupValue)) {
        keyField->SetValue(data.LookupKey);
      }
    } else if (field->CanModify()) {
      field->SetValue(group->GroupValue);
    }
  }
}

TCustomDiVOVora::SelectionSnapshot TCustomDiVOVora::TakeSelectionSnapshot() {
  SelectionSnapshot snapshot;
  if (TdiTreeListNode* focused = GetFocused()) {
    snapshot.level = focused->GetLevel();
    snapshot.selected = IsNodeSelected(focused);
    // The key comes from the data set's current record, not from the focused row, so a move
    // between records counts as a change even at the same level.
    if (keyField_ != nullptr && link_.Active()) snapshot.key = keyField_->Value();
  }
  return snapshot;
}

void TCustomDiVOVora::BeginSelection() {
  // Only the outermost block takes the snapshot; nested ones would overwrite the state that
  // EndSelection compares with.
  if (SelectionLockCount() == 0 && OnChangeNodeEx) selectionSnapshot_ = TakeSelectionSnapshot();
  TCustomdiDBTreeListControl::BeginSelection();
}

void TCustomDiVOVora::EndSelection() {
  TCustomdiDBTreeListControl::EndSelection();
  if (SelectionLockCount() != 0 || !OnChangeNodeEx) return;
  const SelectionSnapshot now = TakeSelectionSnapshot();
  const SelectionSnapshot& before = selectionSnapshot_;
  // The types are compared first, so a key going from null to a value counts as a change however
  // SameVariant treats the pair.
  if (now.level == before.level && now.selected == before.selected && now.key.VarType() == before.key.VarType() &&
      SameVariant(now.key, before.key)) {
    return;
  }
  DoChangeNodeEx();
}

} // namespace qv
