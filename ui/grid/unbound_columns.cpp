// The unbound tree list's columns and their collection.
#include <algorithm>

#include "platform/forms/control_support.h"
#include "ui/grid/unbound_tree_list.h"

namespace qv {
namespace {

// The least default width: a caption measuring 130 gives 135 and one measuring 60 gives 100.
constexpr int kDefaultColumnWidth = 100;
constexpr int kDefaultMinWidth = 10;

// `BeginUpdate` ... `EndUpdate` of a collection for a scope; nothing without a collection.
class CollectionUpdate {
public:
  explicit CollectionUpdate(TCollection* collection) : collection_(collection) {
    if (collection_ != nullptr) collection_->BeginUpdate();
  }
  ~CollectionUpdate() {
    if (collection_ != nullptr) collection_->EndUpdate();
  }
  CollectionUpdate(const CollectionUpdate&) = delete;
  CollectionUpdate& operator=(const CollectionUpdate&) = delete;

private:
  TCollection* collection_;
};

} // namespace

// ---- Column ----

TdiTreeList* TdiTreeListColumn::GetdiTreeList() const {
  // Null both for a column outside such a collection and for a collection made without a list;
  // callers have to handle it.
  const auto* columns = dynamic_cast<const TdiTreeListColumns*>(Collection());
  return columns != nullptr ? columns->TreeList() : nullptr;
}

int TdiTreeListColumn::DefaultWidth() const {
  TdiTreeList* list = GetdiTreeList();
  if (list == nullptr) return kDefaultColumnWidth;
  return std::max(TextMeasure(list->HeaderFont()).Width(GetCaption()) + 5, kDefaultColumnWidth);
}

void TdiTreeListColumn::SetAlignment(TAlignment value) {
  // Compares only once a value has been assigned. Setting the value that already applies by
  // default still marks it as assigned, and `Assign` then copies it.
  if (alignmentAssigned_ && alignment_ == value) return;
  alignment_ = value;
  alignmentAssigned_ = true;
  Notify();
}

void TdiTreeListColumn::SetCaption(const String& value) {
  if (captionAssigned_ && caption_ == value) return;
  caption_ = value;
  captionAssigned_ = true;
  // An unassigned width follows the caption, so it is measured again before the notification.
  RefreshDefaultWidth();
  Notify();
}

void TdiTreeListColumn::SetReadOnly(bool value) {
  if (readOnlyAssigned_ && readOnly_ == value) return;
  readOnly_ = value;
  readOnlyAssigned_ = true;
  Notify();
}

void TdiTreeListColumn::SetWidth(int value) {
  // The minimum wins over the request: 5 becomes 10 while the minimum is 10.
  value = std::max(value, minWidth_);
  // Asking for the default width leaves the column unassigned, so it keeps following caption and
  // header font. Once a width is assigned, the same request stays an assignment.
  if (!widthAssigned_ && value == DefaultWidth()) {
    Notify();
    return;
  }
  width_ = value;
  widthAssigned_ = true;
  if (TdiTreeList* list = GetdiTreeList()) list->SetColumnWidthsChanged();
  Notify();
}

void TdiTreeListColumn::SetMinWidth(int value) {
  minWidth_ = std::max(value, 0);
  // Passes the current width through `SetWidth` to raise it if needed. With a default width of
  // 100, a minimum of 20 changes nothing, while 150 makes the width 150 and assigned.
  SetWidth(width_);
}

void TdiTreeListColumn::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Notify();
}

// Stores a width the list has computed. It neither notifies nor flags the widths as changed, so
// layout code can call it for many columns without starting another layout.
void TdiTreeListColumn::SetAutoWidth(int value) {
  width_ = std::max(value, minWidth_);
  widthAssigned_ = true;
}

void TdiTreeListColumn::SetSorted(TdiTreeListColumnSort value) {
  if (value == sorted_) return;
  TdiTreeList* list = GetdiTreeList();
  // Without a list or automatic sorting, and when a mark is removed, only this column's mark
  // changes and no node moves.
  if (list == nullptr || !list->Options().Contains(TdiTreeListOption::aoAutoSort) ||
      value == TdiTreeListColumnSort::csNone) {
    sorted_ = value;
    Notify();
    return;
  }
  TCustomdiTreeList::UpdateGuard update(*list);
  TdiTreeListColumns& columns = list->Columns();
  // Automatic sorting allows one sorted column. The marks are cleared directly, because
  // `SetSorted` would notify for each of them.
  for (int i = 0; i < columns.Count(); ++i) columns.Item(i).SetSortedDirectly(TdiTreeListColumnSort::csNone);
  sorted_ = value;
  list->DoSortColumn(-1, Index(), value == TdiTreeListColumnSort::csDown);
}

void TdiTreeListColumn::RefreshDefaultWidth() {
  if (!widthAssigned_) width_ = DefaultWidth();
}

void TdiTreeListColumn::RestoreDefaults() {
  alignmentAssigned_ = false;
  captionAssigned_ = false;
  readOnlyAssigned_ = false;
  // Has to be false before the refresh, which leaves an assigned width alone.
  widthAssigned_ = false;
  RefreshDefaultWidth();
  minWidth_ = kDefaultMinWidth;
  sorted_ = TdiTreeListColumnSort::csNone;
}

void TdiTreeListColumn::SetIndex(int index) {
  const int current = Index();
  if (Collection() == nullptr || index == current || index < 0 || index >= Collection()->Count()) return;
  TdiTreeList* list = GetdiTreeList();
  if (list == nullptr) {
    TCollectionItem::SetIndex(index);
    return;
  }
  TCustomdiTreeList::UpdateGuard update(*list);
  // A node may hold fewer strings than there are columns. Moving column 0 to 3 needs 4 strings, so
  // shorter nodes are padded first and both places exist.
  const int needed = std::max(current, index) + 1;
  list->ForEachNode([&](TdiTreeListTextNode& node) {
    node.PadStrings(needed);
    node.MoveString(current, index);
  });
  // Nodes store their strings by column index, so strings and column have to move together, inside
  // one update.
  TCollectionItem::SetIndex(index);
}

void TdiTreeListColumn::RemoveNodeStrings() {
  TdiTreeList* list = GetdiTreeList();
  // A list being destroyed is left alone; its nodes need no tidying then.
  if (list == nullptr || list->ComponentState().Contains(TComponentStateItem::csDestroying)) return;
  const int index = Index();
  list->ForEachNode([index](TdiTreeListTextNode& node) { node.DeleteString(index); });
}

void TdiTreeListColumn::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TdiTreeListColumn*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  CollectionUpdate update(Collection());
  // Starts from the defaults and copies only what the source had assigned, so the other properties
  // go on following this column's own defaults.
  RestoreDefaults();
  if (other->widthAssigned_) SetWidth(other->width_);
  if (other->alignmentAssigned_) SetAlignment(other->alignment_);
  if (other->readOnlyAssigned_) SetReadOnly(other->readOnly_);
  if (other->captionAssigned_) SetCaption(other->GetCaption());
  SetMinWidth(other->minWidth_);
  SetSorted(other->sorted_);
  SetVisible(other->visible_);
  fixedWidth_ = other->fixedWidth_;
}

// ---- Collection ----

TdiTreeListColumns::TdiTreeListColumns(TdiTreeList* treeList)
    : TTypedCollection(ItemClassOf<TdiTreeListColumn>("TdiTreeListColumn")), treeList_(treeList) {}

TdiTreeListColumn& TdiTreeListColumns::Add() {
  TdiTreeListColumn& column = TTypedCollection::Add();
  if (treeList_ != nullptr) treeList_->SetColumnWidthsChanged();
  return column;
}

void TdiTreeListColumns::SetItem(int index, const TdiTreeListColumn& column) { Item(index).Assign(&column); }

int TdiTreeListColumns::GetVisibleCount() const {
  int count = 0;
  for (int i = 0; i < Count(); ++i) count += Item(i).Visible() ? 1 : 0;
  return count;
}

int TdiTreeListColumns::GetAbsoluteIndex(int visible) const {
  if (visible < 0) return -1;
  for (int i = 0; i < Count(); ++i) {
    // Counts down over the visible columns only. With A visible, B hidden and C visible, position
    // 1 passes A, skips B and returns 2.
    if (Item(i).Visible() && visible-- == 0) return i;
  }
  return -1;
}

TdiTreeListColumn* TdiTreeListColumns::GetVisibleItem(int visible) const {
  const int index = GetAbsoluteIndex(visible);
  return index >= 0 ? &Item(index) : nullptr;
}

void TdiTreeListColumns::SetVisibleItem(int visible, const TdiTreeListColumn& column) {
  const int index = GetAbsoluteIndex(visible);
  if (index >= 0) SetItem(index, column);
}

void TdiTreeListColumns::RestoreDefaults() {
  CollectionUpdate update(this);
  for (int i = 0; i < Count(); ++i) Item(i).RestoreDefaults();
}

void TdiTreeListColumns::RefreshDefaultWidths() {
  for (int i = 0; i < Count(); ++i) Item(i).RefreshDefaultWidth();
}

// Ignores which item changed: default widths are measured again first, because the layout uses
// them. Nothing happens while the list is loading.
void TdiTreeListColumns::Update(TCollectionItem*) {
  if (treeList_ == nullptr || treeList_->ComponentState().Contains(TComponentStateItem::csLoading)) return;
  RefreshDefaultWidths();
  treeList_->LayoutChanged();
}

// Runs while the column still has its index, which tells the nodes which string to drop.
void TdiTreeListColumns::Deleting(TCollectionItem& item) { static_cast<TdiTreeListColumn&>(item).RemoveNodeStrings(); }

} // namespace qv
