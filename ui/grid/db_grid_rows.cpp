// The data grid's load-all rows: grouping columns, building the rows from the records under group rows, and the
// focused row and the data set's current record following each other by key or by record index.
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "platform/data/field_types.h"
#include "platform/forms/forms.h"
#include "platform/rtl/strings.h"
#include "ui/grid/db_grid.h"
#include "platform/rtl/flag_scope.h"

namespace qv {
namespace {

// Gives null both for a null node and for a node of another class, so callers can test for both at
// once.
TdiVOVoraNode* AsRow(TdiTreeListNode* node) { return dynamic_cast<TdiVOVoraNode*>(node); }

bool IsBlobField(const TField* field) { return field != nullptr && IsBlobType(field->DataType()); }

// Disables the data set's controls for a scope.
class ControlsGuard {
public:
  explicit ControlsGuard(TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
  ~ControlsGuard() { dataSet_.EnableControls(); }
  ControlsGuard(const ControlsGuard&) = delete;
  ControlsGuard& operator=(const ControlsGuard&) = delete;

private:
  TDataSet& dataSet_;
};

// Shows the hourglass for a scope when asked to, and puts the screen's cursor back.
class CursorGuard {
public:
  explicit CursorGuard(bool hourGlass) {
    // Without a screen object the guard does nothing, and screen_ stays null to tell the
    // destructor so.
    if (Screen == nullptr) return;
    screen_ = Screen;
    saved_ = screen_->Cursor();
    if (hourGlass) screen_->SetCursor(crHourGlass);
  }
  ~CursorGuard() {
    if (screen_ != nullptr) screen_->SetCursor(saved_);
  }
  CursorGuard(const CursorGuard&) = delete;
  CursorGuard& operator=(const CursorGuard&) = delete;

private:
  TScreen* screen_ = nullptr;
  TCursor saved_{};
};

// The siblings of a node: its parent's children or the top-level nodes.
int SiblingCount(const TCustomdiTreeList& list, const TdiTreeListNode* node) {
  return node->Parent() != nullptr ? node->Parent()->GetCount() : list.GetCount();
}
TdiTreeListNode* Sibling(const TCustomdiTreeList& list, const TdiTreeListNode* node, int index) {
  return node->Parent() != nullptr ? node->Parent()->GetItem(index) : list.GetNode(index);
}

} // namespace

// EndGrouping reloads rows and can raise, hence noexcept(false). While another exception is on its
// way, a second one leaving the destructor would end the program, so it is swallowed then.
TCustomDiVOVora::GroupingBracket::~GroupingBracket() noexcept(false) {
  if (std::uncaught_exceptions() > 0) {
    try {
      grid_.EndGrouping();
    } catch (...) {
    }
    return;
  }
  grid_.EndGrouping();
}

bool SameVariant(const Variant& a, const Variant& b) {
  try {
    return Variant::Compare(a, b) == 0;
  } catch (const Exception&) {
    // Values that cannot be compared with each other count as different.
    return false;
  }
}

// ---- Grouping ----

bool TCustomDiVOVora::CanAddGroupColumn(TdiDBTreeListColumn* column) {
  // During RefreshGroupColumns these tests are skipped, because the columns already carry a group
  // index. The test for duplicates and the program's handler still apply.
  if (!groupRefresh_) {
    if (column == nullptr || column->DisableGrouping() || IsBlobField(column->GetField())) return false;
    // Grouping hides the column, so the last visible one is refused.
    if (column->GetVisible() && GetVisibleCount() == 1) return false;
  }
  if (column == nullptr) return false;
  for (TdiDBTreeListColumn* group : groupColumns_) {
    if (group == column) return false;
    // Two columns on the same field would group the same values twice. Columns without a field are
    // compared by identity alone.
    if (column->GetField() != nullptr && group->GetField() == column->GetField()) return false;
  }
  bool allow = true;
  if (OnAddGroupColumn) OnAddGroupColumn(this, column, allow);
  return allow;
}

void TCustomDiVOVora::InsertGroupColumn(int index, TdiDBTreeListColumn* column) {
  if (!CanAddGroupColumn(column)) return;
  // An index past the end appends: 7 with two group columns becomes 2.
  index = std::clamp(index, 0, GroupColumnsCount());
  // The loaded rows hold the values needed for regrouping, so the next load may do without the
  // data set. IsSmartReload still asks for the option.
  if (!IsGridMode()) smartReload_ = true;
  groupColumns_.insert(groupColumns_.begin() + index, column);
  RebuildGroupIndexes();
  UpdateGuard update(*this);
  column->SetVisible(false);
  // Inside a grouping bracket the reload is left to EndGrouping, so several changes cost one
  // reload.
  if (groupingLock_ == 0) ReLoadGroupList();
}

// An index out of range is ignored. The column becomes visible and unsorted again, and the group
// columns behind it move up: after deleting index 1 of A, B and C, C has index 1.
void TCustomDiVOVora::DeleteGroupColumn(int index) {
  if (index < 0 || index >= GroupColumnsCount()) return;
  UpdateGuard update(*this);
  TdiDBTreeListColumn* column = groupColumns_[static_cast<std::size_t>(index)];
  column->SetVisible(true);
  column->SetSorted(TdiTreeListColumnSort::csNone);
  StoreGroupIndex(*column, -1);
  groupColumns_.erase(groupColumns_.begin() + index);
  RebuildGroupIndexes();
  smartReload_ = true;
  if (groupingLock_ == 0) ReLoadGroupList();
}

void TCustomDiVOVora::ClearGroupColumns() {
  UpdateGuard update(*this);
  // Declared after the update guard and so destroyed before it: the single reload for all
  // deletions runs while updates are still held back.
  GroupingBracket grouping(*this);
  while (!groupColumns_.empty()) DeleteGroupColumn(0);
}

void TCustomDiVOVora::RebuildGroupIndexes() {
  for (int i = 0; i < GroupColumnsCount(); ++i) StoreGroupIndex(*groupColumns_[static_cast<std::size_t>(i)], i);
}

void TCustomDiVOVora::BeginGrouping() {
  // Only the outermost bracket records the fields, as they were before any change.
  if (groupingLock_ == 0) {
    savedGroupFields_.clear();
    for (TdiDBTreeListColumn* column : groupColumns_) savedGroupFields_.push_back(column->FieldName());
  }
  ++groupingLock_;
}

void TCustomDiVOVora::EndGrouping() {
  // A surplus call cannot push the count below zero.
  groupingLock_ = std::max(groupingLock_ - 1, 0);
  struct Clear {
    std::vector<String>& fields;
    ~Clear() { fields.clear(); }
  } clear{savedGroupFields_};
  if (groupingLock_ != 0) return;
  // Fields are compared by name, in order and regardless of case. The same fields in another order
  // are a change, because the group levels differ.
  const bool changed = savedGroupFields_.size() != groupColumns_.size() ||
                       !std::equal(savedGroupFields_.begin(), savedGroupFields_.end(), groupColumns_.begin(),
                                   [](const String& saved, const TdiDBTreeListColumn* column) {
                                     return AnsiCompareText(saved, column->FieldName()) == 0;
                                   });
  if (changed) ReLoadGroupList();
  else RefreshGroupList();
}

void TCustomDiVOVora::SetGroupIndex(int index, TdiDBTreeListColumn* column) {
  if (column == nullptr) return;
  GroupingBracket grouping(*this);
  const auto at = std::find(groupColumns_.begin(), groupColumns_.end(), column);
  if (at != groupColumns_.end()) {
    // The column is in place already, but the bracket still refreshes the rows when it closes.
    if (static_cast<int>(at - groupColumns_.begin()) == index) return;
    // The new index counts without the column itself: moving A to 2 in A, B, C first leaves B, C
    // and then gives B, C, A. If InsertGroupColumn refuses the column, it stays ungrouped.
    DeleteGroupColumn(static_cast<int>(at - groupColumns_.begin()));
  }
  if (index >= 0) InsertGroupColumn(index, column);
}

void TCustomDiVOVora::ChangedGroupColumn(TdiDBTreeListColumn* column) {
  // groupColumnChange_ stops the calls that ungrouping a column may cause from coming back in
  // here.
  if (loadingGrid_ || Loading() || groupColumnChange_) return;
  FlagScope changing(groupColumnChange_);
  if (column != nullptr) {
    TDataSet* dataSet = link_.DataSet();
    // A column that can no longer be grouped, through a missing name, a blob field or a field
    // unknown to the data set, leaves the groups.
    if (column->FieldName().empty() || IsBlobField(column->GetField()) ||
        (dataSet != nullptr && dataSet->FindField(column->FieldName()) == nullptr)) {
      if (column->GroupIndex() != -1) SetGroupIndex(-1, column);
      return;
    }
  }
  // The empty bracket is there for its end, which reloads or refreshes the rows.
  GroupingBracket grouping(*this);
}

// Takes up columns that carry a group index but are not among the group columns yet. The index is
// set back before each insertion, so a refused column ends up ungrouped.
void TCustomDiVOVora::RefreshGroupColumns() {
  FlagScope refreshing(groupRefresh_);
  std::vector<std::pair<int, TdiDBTreeListColumn*>> wanted;
  for (int i = 0; i < GetColumnsCount(); ++i) {
    TdiDBTreeListColumn* column = GetColumn(i);
    const int index = column->GroupIndex();
    if (index == -1 || std::find(groupColumns_.begin(), groupColumns_.end(), column) != groupColumns_.end()) continue;
    // If two columns ask for the same index, the first in column order gets it.
    const bool taken = std::any_of(wanted.begin(), wanted.end(), [index](const auto& w) { return w.first == index; });
    if (!taken) wanted.emplace_back(index, column);
  }
  // Insertion must run from the lowest index up, so that each place exists when it is needed. Gaps
  // close by themselves: indexes 0 and 2 end up as 0 and 1, since InsertGroupColumn clamps them.
  std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (wanted.empty()) {
    if (!IsGridMode()) ReLoadGroupList();
    return;
  }
  GroupingBracket grouping(*this);
  for (const auto& [index, column] : wanted) {
    StoreGroupIndex(*column, -1);
    InsertGroupColumn(index, column);
  }
}

// ---- Building the rows ----

bool TCustomDiVOVora::FindGroupNode(TdiTreeListNode* start, const Variant& value, TdiTreeListNode*& node,
                                    bool descending, int startIndex) {
  // On true, node is the group row with the value. On false, it is the row before which a new
  // group belongs, or null to append; callers pass it straight to Insert or InsertChild. A null
  // start stands for an empty level.
  node = nullptr;
  if (start == nullptr) return false;
  const int count = SiblingCount(*this, start);
  // Group rows ordered by their summaries are in no order of value: each is looked at in turn, and a new one goes
  // before the last (the summary sort places it afterwards).
  const TdiDBTreeListColumn* level = GroupColumn(start->GetLevel());
  if (level != nullptr && IsSummaryColumn(level->GetIndex())) {
    for (int i = startIndex; i < count; ++i) {
      node = Sibling(*this, start, i);
      const auto* sibling = AsRow(node);
      if (sibling != nullptr && SameVariant(sibling->GroupValue, value)) return true;
    }
    return false;
  }
  // The binary search needs the siblings from startIndex on to be ordered by GroupValue in the
  // given direction.
  int low = startIndex, high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    auto* sibling = AsRow(Sibling(*this, start, mid));
    int order = -1;
    try {
      order = sibling != nullptr ? Variant::Compare(sibling->GroupValue, value) : -1;
    } catch (const Exception&) {
      // A value that cannot be compared is treated as smaller, so the search always comes to an
      // end.
      order = -1;
    }
    if (order == 0) {
      node = sibling;
      return true;
    }
    const bool before = descending ? order > 0 : order < 0;
    if (before) low = mid + 1;
    else high = mid - 1;
  }
  // low is now the first sibling that does not come before the value. For 30 among 10, 20 and 40
  // the search tries 20, then 40, and stops with low at 2, so the new group goes before 40.
  node = low < count ? Sibling(*this, start, low) : nullptr;
  return false;
}

// Stores the shown text for every column, and beside it a raw value or lookup key where the text
// alone would not do. GetColumnVariantData reads these again when rows are regrouped without the
// data set.
void TCustomDiVOVora::AssignNodeValues(TdiVOVoraNode& node, TdiDBTreeListColumn& column) {
  const int index = column.GetIndex();
  TNodeVariantData data;
  TField* field = column.GetField();
  bool keepsValue = false;
  if (field != nullptr) {
    const TFieldType type = field->DataType();
    // The range test depends on the order of the TFieldType values.
    const bool numeric = (type >= TFieldType::ftSmallint && type <= TFieldType::ftDateTime) ||
                         type == TFieldType::ftAutoInc;
    // A get-text handler or an edit mask can make the shown text differ from the stored one.
    const bool formattedText = type == TFieldType::ftString && (field->OnGetText || !field->EditMask().empty());
    keepsValue = numeric || formattedText;
  }
  if (keepsValue) {
    node.SetString(index, column.GetText(Variant(column.GetDisplayText(data.Value))));
    data.Flags.Include(TNodeAssignedDataItem::nadValue);
  } else {
    node.SetString(index, column.GetText(Variant(column.GetDisplayText())));
  }
  if (field != nullptr) {
    if (field->FieldKind() == TFieldKind::fkLookup && field->DataSet() != nullptr) {
      if (TField* key = field->DataSet()->FindField(field->KeyFields())) {
        data.Flags.Include(TNodeAssignedDataItem::nadLookupValue);
        data.LookupKey = key->Value();
      }
    }
  }
  node.SetVariantData(index, data);
}

void TCustomDiVOVora::AssignNodeAllValues(TdiVOVoraNode& node) {
  node.ReserveStrings(GetColumnsCount());
  for (int i = 0; i < GetColumnsCount(); ++i) {
    if (GetColumn(i)->GetField() != nullptr) AssignNodeValues(node, *GetColumn(i));
  }
  // The key ties the row to its record in FindNodeById, FindNodeByKeyValue and the reuse of rows.
  node.KeyValue = keyField_ != nullptr ? keyField_->Value() : Variant::MakeNull();
  if (previewField_ != nullptr) {
    String text;
    if (previewField_->OnGetText) previewField_->OnGetText(*previewField_, text, true);
    else text = previewField_->AsString();
    node.PreviewText = text;
  }
}

// Each group row takes the key and record index of its first child, so focusing a group leads to
// its first record. Children are corrected before their parent, which lets the deepest row's
// values climb to the top. It must run after sorting, because sorting can change which child is
// first.
void TCustomDiVOVora::CorrectIdGroupNodes() {
  if (groupColumns_.empty()) return;
  std::function<void(TdiTreeListNode*)> correct = [&](TdiTreeListNode* node) {
    if (node->GetCount() == 0) return;
    for (int i = 0; i < node->GetCount(); ++i) correct(node->GetItem(i));
    auto* row = AsRow(node);
    auto* first = AsRow(node->GetItem(0));
    if (row == nullptr || first == nullptr) return;
    row->KeyValue = first->KeyValue;
    row->RecordIndex = first->RecordIndex;
  };
  for (int i = 0; i < GetCount(); ++i) correct(GetNode(i));
}

Variant TCustomDiVOVora::GetColumnVariantData(TdiTreeListNode* node, TdiDBTreeListColumn& column) const {
  const auto* row = AsRow(node);
  if (row == nullptr) return Variant::MakeNull();
  const TNodeVariantData data = row->GetVariantData(column.GetIndex());
  // The raw value goes before the lookup key, and both before the text. An empty text counts as
  // null, so rows without text share one group.
  if (data.Flags.Contains(TNodeAssignedDataItem::nadValue)) return data.Value;
  if (data.Flags.Contains(TNodeAssignedDataItem::nadLookupValue)) return data.LookupKey;
  const String text = row->GetString(column.GetIndex());
  return text.empty() ? Variant::MakeNull() : Variant(text);
}

void TCustomDiVOVora::MoveNodesToRoot() {
  std::function<void(TdiTreeListNode*)> flatten = [&](TdiTreeListNode* node) {
    if (node->GetCount() == 0) return;
    // Looking at the first child is enough, as all branches have the same depth: one level per
    // group column, then the records.
    if (node->GetItem(0)->GetCount() == 0) {
      node->MoveChildrenToRoot();
      return;
    }
    for (int i = 0; i < node->GetCount(); ++i) flatten(node->GetItem(i));
  };
  // The number of groups is taken before rows arrive at the top level. Handling the first node
  // each time relies on the moved rows landing behind the groups still left.
  for (int n = GetCount(); n > 0; --n) {
    TdiTreeListNode* first = GetNode(0);
    flatten(first);
    first->Delete();
  }
}

bool TCustomDiVOVora::IsSmartReload() const {
  return HasOption(TdiVOVoraOption::egoSmartReload) && smartReload_ && !IsGridMode();
}

void TCustomDiVOVora::RefreshGroupList() {
  // Clearing the flag forces a full read of the records in LoadGroupList.
  smartReload_ = false;
  fullRefresh_ = false;
  // The selection goes before the rows, so that no entry outlives its row.
  if (groupColumns_.empty() && !HasOption(TdiVOVoraOption::egoLoadAllRecords)) {
    ClearSelection();
    ClearNodes();
    return;
  }
  UpdateGuard update(*this);
  // The selected records are selected again in the rows built for them.
  SaveBookmarks();
  struct ForgetSaved {
    std::vector<TBookmarkStr>& saved;
    std::vector<Variant>& keys;
    ~ForgetSaved() {
      saved.clear();
      keys.clear();
    }
  } forgetSaved{savedBookmarks_, savedKeys_};
  // Rows can be reused only under group rows. Without groups, ReadRows adds a new row per record,
  // so the old ones must go first.
  if (!IsGridMode() && (groupColumns_.empty() || (GetCount() == 1 && !GetNode(0)->HasChildren()))) {
    ClearSelection();
    ClearNodes();
  }
  std::vector<TdiTreeListNode*> rows;
  if (GetCount() > 0 && GetNode(0)->GetCount() > 0) {
    std::function<void(TdiTreeListNode*)> collect = [&](TdiTreeListNode* node) {
      // Marks the group's summaries as out of date, since its records are read again.
      if (auto* group = AsRow(node)) group->SummaryLoaded = false;
      if (node->GetItem(0)->GetCount() == 0) {
        node->AddNodesToList(rows);
        return;
      }
      for (int i = 0; i < node->GetCount(); ++i) collect(node->GetItem(i));
    };
    for (int i = 0; i < GetCount(); ++i) {
      if (GetNode(i)->GetCount() > 0) collect(GetNode(i));
    }
    // FindReusable searches this list by halves and needs it ordered by key. Keys that cannot be
    // compared count as equal here.
    std::stable_sort(rows.begin(), rows.end(), [](TdiTreeListNode* a, TdiTreeListNode* b) {
      try {
        return Variant::Compare(AsRow(a)->KeyValue, AsRow(b)->KeyValue) < 0;
      } catch (const Exception&) {
        return false;
      }
    });
  }
  LoadGroupList(&rows);
}

void TCustomDiVOVora::LoadGroupList(std::vector<TdiTreeListNode*>* reuse) {
  if (Loading() || loadingGrid_) return;
  // While the flag is set, LocateByNode and FindNodeById return at once, so moving through the
  // records does not move the focus.
  FlagScope locating(locating_);
  // A request for a smart reload is used up by this call, also when it returns early or raises.
  struct ClearSmart {
    bool& flag;
    ~ClearSmart() { flag = false; }
  } clearSmart{smartReload_};
  keyField_ = nullptr;
  if (link_.Active() && !keyFieldName_.empty()) keyField_ = link_.DataSet()->FindField(keyFieldName_);
  if (keyField_ == nullptr && CanNavigation()) return;
  TDataSet* dataSet = link_.DataSet();
  {
    // The raised lock keeps DeleteGroupColumn from starting another reload from inside this one.
    ++groupingLock_;
    struct Unlock {
      int& lock;
      ~Unlock() { --lock; }
    } unlock{groupingLock_};
    if (link_.Active() && dataSet != nullptr && dataSet->Active()) {
      // Backwards, since each deletion moves the later columns up.
      for (int i = GroupColumnsCount() - 1; i >= 0; --i) {
        if (GroupColumn(i)->GetField() == nullptr) DeleteGroupColumn(i);
      }
    }
  }
  if (IsGridMode() || dataSet == nullptr || !dataSet->Active()) return;
  for (TdiDBTreeListColumn* column : groupColumns_) {
    if (column->GetField() == nullptr || IsBlobField(column->GetField())) return;
  }
  // Rows may be freed below, so no anchor may go on pointing to one.
  SetSelectionAnchor(nullptr);
  const bool smart = IsSmartReload();
  AssignPreviewField();
  AssignSummaryFields();
  // Regrouping leaves the records as they are, so the footer's totals from the last full read stay
  // valid.
  if (!smart) AssignSummaryFooterFields();
  const std::vector<TdiDBTreeListColumn*> summaryList = MakeSummaryFieldList();
  if (smart) {
    // The smart way builds the groups from values kept in the rows and does not move the data set.
    CursorGuard cursor(ShowHourGlass());
    DoClearNodeData();
    DoBeforeCalcSummary();
    recordCounter_ = RegroupRows(summaryList);
  } else {
    const TBookmark bookmark = dataSet->GetBookmark();
    // The cursor is put back after the controls are enabled again, and both before the locating flag clears.
    CursorGuard cursor(ShowHourGlass());
    ControlsGuard controls(*dataSet);
    const TDataSetState state = dataSet->State();
    if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey) {
      // An unfinished edit, insertion or key search is given up before the data set is moved.
      dataSet->Cancel();
    }
    dataSet->First();
    DoClearNodeData();
    DoBeforeCalcSummary();
    recordCounter_ = ReadRows(*dataSet, reuse, summaryList);
    // Leftovers must go before the summaries are calculated, or groups would still contain rows
    // whose records are gone.
    FreeLeftOverRows(reuse);
    SortAndCorrect(false);
    // The record may no longer exist, for example when it was a cancelled insertion.
    if (dataSet->BookmarkValid(bookmark)) dataSet->GotoBookmark(bookmark);
    return;
  }
  SortAndCorrect(true);
}

void TCustomDiVOVora::FreeLeftOverRows(std::vector<TdiTreeListNode*>* reuse) {
  if (reuse == nullptr) return;
  for (TdiTreeListNode* node : *reuse) {
    if (node == nullptr) continue;
    while (node->Parent() != nullptr && node->Parent()->GetCount() == 1) node = node->Parent();
    node->Delete();
  }
  reuse->clear();
}

// The order matters: summaries are calculated before groups are sorted by them, and the group keys
// are set last, when the first children are final. The level passed to DoSortColumn, the number of
// group columns, is that of the record rows.
void TCustomDiVOVora::SortAndCorrect(bool smart) {
  if (TdiDBTreeListColumn* sorted = GetSortedColumn()) {
    DoSortColumn(GroupColumnsCount(), sorted->GetIndex(), sorted->Sorted() == TdiTreeListColumnSort::csDown);
  }
  CalcSummary(smart);
  SortingBySummary();
  CorrectIdGroupNodes();
}

namespace {

// The entry of the key-ordered rows whose key equals `key`, or -1; a comparison that raises ends the search.
int FindReusable(const std::vector<TdiTreeListNode*>& rows, const Variant& key) {
  int low = 0, high = static_cast<int>(rows.size()) - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    TdiTreeListNode* entry = rows[static_cast<std::size_t>(mid)];
    int order = 0;
    try {
      order = Variant::Compare(AsRow(entry)->KeyValue, key);
    } catch (const Exception&) {
      return -1;
    }
    // With duplicate keys this may be any one of the equal entries; ReadRows checks whether it is
    // already taken.
    if (order == 0) return mid;
    if (order < 0) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

} // namespace

// Builds the rows in one pass from the current record to the end: for each record it finds or
// creates one group row per level, then reuses or adds the record's row below. Returns the number
// of records read.
int TCustomDiVOVora::ReadRows(TDataSet& dataSet, std::vector<TdiTreeListNode*>* reuse,
                              const std::vector<TdiDBTreeListColumn*>& summaryList) {
  const std::vector<TdiDBTreeListColumn*> footerList = MakeSummaryFooterFieldList();
  // Taken rows stay in the list for the search and are marked; the rest are freed afterwards.
  std::vector<bool> taken(reuse != nullptr ? reuse->size() : 0, false);
  // On leaving, the list is packed down to the rows not taken, which FreeLeftOverRows then
  // deletes. For taken marks 1, 0, 1, 0 the second and fourth entries remain.
  struct Leftovers {
    std::vector<TdiTreeListNode*>* reuse;
    std::vector<bool>& taken;
    ~Leftovers() {
      if (reuse == nullptr) return;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < reuse->size(); ++i) {
        if (!taken[i]) (*reuse)[kept++] = (*reuse)[i];
      }
      reuse->resize(kept);
    }
  } leftovers{reuse, taken};
  int recordIndex = 0;
  while (!dataSet.Eof()) {
    TdiVOVoraNode* row = nullptr;
    if (!groupColumns_.empty()) {
      TdiTreeListNode* node = nullptr;
      for (int level = 0; level < GroupColumnsCount(); ++level) {
        TdiTreeListNode* parent = node;
        TdiDBTreeListColumn& column = *GroupColumn(level);
        const Variant value = column.GetField()->Value();
        TdiTreeListNode* start = parent == nullptr ? GetNode(0) : parent->GetItem(0);
        TdiTreeListNode* at = nullptr;
        if (FindGroupNode(start, value, at, column.Sorted() == TdiTreeListColumnSort::csDown, 0)) {
          node = at;
          // The group exists, so the search goes on one level deeper below it.
          continue;
        }
        TdiTreeListNode* created = parent == nullptr ? Insert(at) : parent->InsertChild(at);
        auto* group = AsRow(created);
        group->GroupValue = value;
        // The key of the record that opened the group; CorrectIdGroupNodes replaces it once the
        // order is final.
        if (keyField_ != nullptr) group->KeyValue = keyField_->Value();
        AssignNodeValues(*group, column);
        group->RecordIndex = recordIndex;
        DoRefreshNodeData(group);
        node = created;
      }
      if (reuse != nullptr && keyField_ != nullptr) {
        const int hit = FindReusable(*reuse, keyField_->Value());
        // A row is reused once, and only below the group just found. If a record's group value has
        // changed, it gets a new row and the old one stays among the leftovers.
        if (hit >= 0 && !taken[static_cast<std::size_t>(hit)] &&
            (*reuse)[static_cast<std::size_t>(hit)]->Parent() == node) {
          taken[static_cast<std::size_t>(hit)] = true;
          row = AsRow((*reuse)[static_cast<std::size_t>(hit)]);
          RestoreSelected(row, dataSet, true);
        }
      }
      if (row == nullptr) {
        row = AsRow(node->AddChild());
        RestoreSelected(row, dataSet, false);
      }
    } else {
      row = AsRow(Add());
      row->GroupValue = Variant::MakeNull();
      RestoreSelected(row, dataSet, false);
    }
    // Reused rows are filled again as well, since the record may have changed.
    AssignNodeAllValues(*row);
    // The position counted from the first record, which LocateByNode turns into a relative move.
    row->RecordIndex = recordIndex;
    DoRefreshNodeData(row);
    if (row->Parent() != nullptr) LoadSummaryValues(row->Parent(), nullptr, summaryList);
    LoadSummaryFooterValues(nullptr, footerList);
    dataSet.Next();
    ++recordIndex;
  }
  return recordIndex;
}

// Builds the groups from the loaded rows alone. All rows are brought to the top level, then moved
// one by one under their groups, which are created behind the rows still waiting.
int TCustomDiVOVora::RegroupRows(const std::vector<TdiDBTreeListColumn*>& summaryList) {
  if (GetCount() > 0 && GetNode(0)->GetCount() > 0) MoveNodesToRoot();
  const int n = GetCount();
  if (groupColumns_.empty()) {
    for (int i = 0; i < n; ++i) AsRow(GetNode(i))->GroupValue = Variant::MakeNull();
    return n;
  }
  for (int placed = 0; placed < n; ++placed) {
    // Each placed row leaves the top level, so the next waiting row is again at index 0.
    TdiTreeListNode* row = GetNode(0);
    TdiTreeListNode* node = nullptr;
    for (int level = 0; level < GroupColumnsCount(); ++level) {
      TdiTreeListNode* parent = node;
      TdiDBTreeListColumn& column = *GroupColumn(level);
      const Variant value = GetColumnVariantData(row, column);
      TdiTreeListNode* start = parent == nullptr ? GetNode(0) : parent->GetItem(0);
      // Waiting rows fill the first n - placed places and must not be searched as groups. With 5
      // rows and 2 placed, indexes 0 to 2 are waiting rows and the groups start at 3. Deeper
      // levels hold groups only.
      const int startIndex = parent == nullptr ? n - placed : 0;
      TdiTreeListNode* at = nullptr;
      if (FindGroupNode(start, value, at, column.Sorted() == TdiTreeListColumnSort::csDown, startIndex)) {
        node = at;
        continue;
      }
      TdiTreeListNode* created = parent == nullptr ? Insert(at) : parent->InsertChild(at);
      auto* group = AsRow(created);
      const auto* source = AsRow(row);
      group->GroupValue = value;
      group->KeyValue = source->KeyValue;
      // The new group copies text and value from the row, as the data set may stand on any other
      // record.
      group->SetVariantData(column.GetIndex(), source->GetVariantData(column.GetIndex()));
      group->SetString(column.GetIndex(), source->GetString(column.GetIndex()));
      group->RecordIndex = source->RecordIndex;
      DoRefreshNodeData(group);
      node = created;
    }
    row->InternalMoveAsChild(node, 0);
    // The row is passed so that its own values are added; ReadRows passes null and works from the
    // current record.
    LoadSummaryValues(row->Parent(), row, summaryList);
  }
  ResetTopFocusedNodes();
  return n;
}

// ---- Focus and the current record ----

void TCustomDiVOVora::AddNodeLink(TdiTreeListNode* node) {
  // A row is listed here while SetFocusedNode works on it, and at most once.
  if (std::find(nodeLinks_.begin(), nodeLinks_.end(), node) == nodeLinks_.end()) nodeLinks_.push_back(node);
}

bool TCustomDiVOVora::ValidateNode(TdiTreeListNode* node) const {
  // Only the pointer is compared and the row is not touched, so the question may be asked about a
  // row that has been freed in the meantime. This depends on freed rows being taken out of the
  // list.
  return std::find(nodeLinks_.begin(), nodeLinks_.end(), node) != nodeLinks_.end();
}

// Moves the data set first and the focus second. Moving can post a record and rebuild the rows, so
// the node is listed before the move and checked afterwards. If the move fails or the row is gone,
// the focus is left alone.
void TCustomDiVOVora::SetFocusedNode(TdiTreeListNode* node, int column, bool makeVisible) {
  if (node == nullptr) {
    TCustomdiDBTreeListControl::SetFocusedNode(node, column, makeVisible);
    return;
  }
  AddNodeLink(node);
  // FindNodeById sets this flag when the data set already stands on the record, and no move is
  // needed.
  if (!updatingActive_) {
    TCustomdiDBTreeListControl::SetFocusedNode(GetFocused(), column, false);
    if (IsGridMode()) {
      SetFocusedNumber(node->GetIndex());
      node = GetAbsoluteNode(GetFocusedNumber());
    } else {
      auto* row = AsRow(node);
      if (HasOption(TdiVOVoraOption::egoUseLocate) || HasOption(TdiVOVoraOption::egoSmartRefresh)) {
        if (!LocateByNode(GetFocused(), node, true, row != nullptr ? row->KeyValue : Variant::MakeNull())) {
          std::erase(nodeLinks_, node);
          return;
        }
      } else {
        TDataSet* dataSet = link_.DataSet();
        const bool wasInserting = dataSet != nullptr && dataSet->State() == TDataSetState::dsInsert;
        if (!LocateByNode(GetFocused(), node, false, Variant::MakeNull())) {
          std::erase(nodeLinks_, node);
          return;
        }
        // Leaving an insertion can shift the records, so a move by record index may end elsewhere.
        // The focus follows only if the record reached has the row's key.
        if (wasInserting && (!ValidateNode(node) || keyField_ == nullptr || row == nullptr ||
                             !SameVariant(row->KeyValue, keyField_->Value()))) {
          std::erase(nodeLinks_, node);
          return;
        }
      }
    }
  }
  if (!ValidateNode(node)) return;
  std::erase(nodeLinks_, node);
  TCustomdiDBTreeListControl::SetFocusedNode(node, column, makeVisible);
  if (savedFocusedColumn_ == -1) savedFocusedColumn_ = 0;
  // Only a row without children sets the remembered column, so passing over group rows does not
  // lose it.
  if (GetFocused() != nullptr && !GetFocused()->HasChildren()) savedFocusedColumn_ = GetFocusedColumn();
}

// Brings the data set to the node's record, by key or by the distance between record indexes.
// False means that moving raised an exception; true also covers the cases where there is nothing
// to move.
bool TCustomDiVOVora::LocateByNode(TdiTreeListNode* oldNode, TdiTreeListNode* node, bool useLocate,
                                   const Variant& key) {
  if (locating_ || !CanNavigation()) return true;
  auto* row = AsRow(node);
  TDataSet* dataSet = link_.DataSet();
  if (row == nullptr || dataSet == nullptr) return true;
  if (keyField_ != nullptr && node == oldNode && SameVariant(keyField_->Value(), row->KeyValue)) return true;
  // The row being inserted has no record to go to yet.
  if (node == editedNode_ && link_.Active() && dataSet->State() == TDataSetState::dsInsert) return true;
  FlagScope locating(locating_);
  const TDataSetState state = dataSet->State();
  if (link_.Active() &&
      (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey)) {
    // Leaving an unfinished record can change the rows, so FindNodeById is not held off during
    // this move. The scope guard still puts the old flag back at the end.
    locating_ = false;
  }
  try {
    if (useLocate) {
      FlagScope pending(locatePending_);
      dataSet->Locate(keyFieldName_, key, {});
    } else {
      const auto* old = AsRow(oldNode);
      // Without an old row the distance is counted from the first record. From index 12 to index 9
      // the move is -3.
      if (old == nullptr) dataSet->First();
      dataSet->MoveBy(row->RecordIndex - (old != nullptr ? old->RecordIndex : 0));
    }
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void TCustomDiVOVora::EnableControlsAfterReading(TDataSet& dataSet) {
  if (IsGridMode()) {
    dataSet.EnableControls();
    return;
  }
  // Enabling the controls can notify the grid; the flag keeps FindNodeById from moving the focus
  // because of it.
  FlagScope locating(locating_);
  dataSet.EnableControls();
}

void TCustomDiVOVora::FindNodeById() {
  if (keyField_ == nullptr || !CanNavigation() || locating_ || GetCount() == 0) return;
  const Variant key = keyField_->Value();
  // The data set stands on the record already: focusing its row moves nothing.
  FlagScope following(updatingActive_);
  auto focus = [&](TdiTreeListNode* node) {
    // With this option a group row is replaced by the first record below it.
    if (HasOption(TdiVOVoraOption::egoSeekDetail)) {
      while (node->HasChildren() && node->GetCount() > 0) node = node->GetItem(0);
    }
    node->MakeVisible();
    SetFocusedNode(node, GetFocusedColumn(), true);
  };
  auto keyOf = [](TdiTreeListNode* node) {
    const auto* row = AsRow(node);
    return row != nullptr ? row->KeyValue : Variant::MakeNull();
  };
  if (groupColumns_.empty()) {
    for (int i = 0; i < GetCount(); ++i) {
      if (SameVariant(keyOf(GetNode(i)), key)) {
        focus(GetNode(i));
        return;
      }
    }
    return;
  }
  TdiTreeListNode* current = GetNode(0);
  TdiTreeListNode* group = nullptr;
  // Follows the current record's field values down the group levels. If a level has no matching
  // group, the focus stays where it is.
  for (int level = 0; level < GroupColumnsCount(); ++level) {
    TdiDBTreeListColumn& column = *GroupColumn(level);
    if (column.GetField() == nullptr || current == nullptr) return;
    TdiTreeListNode* found = nullptr;
    if (!FindGroupNode(current, column.GetField()->Value(), found, column.Sorted() == TdiTreeListColumnSort::csDown,
                       0) ||
        found == nullptr) {
      return;
    }
    group = found;
    current = found->GetItem(0);
  }
  // A group carries its first record's key, so a match means that the current record is the first
  // one below it. The group row gets the focus then, unless that first record already has it.
  if (SameVariant(keyOf(group), key)) {
    TdiTreeListNode* first = group->GetItem(0);
    if (first != nullptr && SameVariant(keyOf(first), key) && first == GetFocused()) {
      first->MakeVisible();
      SetFocusedNode(first, GetFocusedColumn(), true);
      return;
    }
    if (locating_ || updatingActive_) {
      // Climbs out of collapsed parents as long as they begin with the same record, so the focus
      // lands on a row that can be seen without expanding.
      while (!IsNodeVisible(group) && group->Parent() != nullptr && SameVariant(keyOf(group->Parent()), key)) {
        group = group->Parent();
      }
    }
    focus(group);
    return;
  }
  for (int i = 0; i < group->GetCount(); ++i) {
    if (SameVariant(keyOf(group->GetItem(i)), key)) {
      focus(group->GetItem(i));
      return;
    }
  }
}

TdiTreeListNode* TCustomDiVOVora::FindNodeByKeyValue(const Variant& key) {
  if (IsGridMode()) return nullptr;
  std::function<TdiTreeListNode*(TdiTreeListNode*)> search = [&](TdiTreeListNode* node) -> TdiTreeListNode* {
    // Only rows without children are compared. A group row has the key of its first record and
    // would otherwise be found in its place.
    if (node->GetCount() == 0) {
      const auto* row = AsRow(node);
      return row != nullptr && SameVariant(row->KeyValue, key) ? node : nullptr;
    }
    for (int i = 0; i < node->GetCount(); ++i) {
      if (TdiTreeListNode* found = search(node->GetItem(i))) return found;
    }
    return nullptr;
  };
  for (int i = 0; i < GetCount(); ++i) {
    if (TdiTreeListNode* found = search(GetNode(i))) return found;
  }
  return nullptr;
}

} // namespace qv
