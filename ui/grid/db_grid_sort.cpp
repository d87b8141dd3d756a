// The data grid sorting its own rows by column: the header click cycle, a new mark sorting at once, and the
// tie-break by key.
#include "platform/rtl/strings.h"
#include "ui/grid/db_grid.h"

namespace qv {

// OnColumnSorting fires in grid mode too and can veto the sort through allow; OnColumnClick
// follows whatever the outcome. A position outside the visible columns gives a null clicked, which
// the handler also receives.
void TCustomDiVOVora::DoColumnClick(int column) {
  bool allow = true;
  TdiDBTreeListColumn* clicked = GetVisibleColumn(column);
  if (OnColumnSorting) OnColumnSorting(this, clicked, allow);
  if (!IsGridMode() && allow && clicked != nullptr) DoColumnSort(clicked);
  if (OnColumnClick) OnColumnClick(this, column);
}

// Only the mark is set here. csNone and csDown both turn into csUp, so repeated clicks alternate
// up and down and never return to unsorted.
void TCustomDiVOVora::DoColumnSort(TdiDBTreeListColumn* column) {
  if (column == nullptr) return;
  column->SetSorted(column->Sorted() == TdiTreeListColumnSort::csUp ? TdiTreeListColumnSort::csDown
                                                                     : TdiTreeListColumnSort::csUp);
}

void TCustomDiVOVora::SetColumnSorted(TdiDBTreeListColumn* column) {
  if (IsGridMode() || column == nullptr || Loading() || column->Sorted() == TdiTreeListColumnSort::csNone ||
      column->GetField() == nullptr) {
    return;
  }
  // An ungrouped column showing the field of a grouping column is not sorted, as the group levels
  // already order the rows by that field.
  if (column->GroupIndex() == -1) {
    for (TdiDBTreeListColumn* group : groupColumns_) {
      if (AnsiSameText(group->FieldName(), column->FieldName())) return;
    }
  }
  UpdateGuard update(*this);
  // A grouped column sorts its own level, any other the records below the groups: with two group
  // columns, levels 0 and 1 are groups and 2 is the records.
  const int level = column->GroupIndex() != -1 ? column->GroupIndex() : GroupColumnsCount();
  DoSortColumn(level, column->GetIndex(), column->Sorted() == TdiTreeListColumnSort::csDown);
}

void TCustomDiVOVora::DoSortColumn(int level, int column, bool descending) {
  TCustomdiDBTreeListControl::DoSortColumn(level, column, descending);
  CorrectIdGroupNodes();
}

// Rows without a usable key, or with keys that cannot be compared, stay tied at 0; equal keys fall
// through to the base class.
int TCustomDiVOVora::CompareEqual(TdiTreeListNode* node1, TdiTreeListNode* node2) {
  const auto* row1 = dynamic_cast<TdiVOVoraNode*>(node1);
  const auto* row2 = dynamic_cast<TdiVOVoraNode*>(node2);
  if (row1 == nullptr || row2 == nullptr || row1->KeyValue.IsNull() || row2->KeyValue.IsNull() ||
      row1->KeyValue.IsEmpty() || row2->KeyValue.IsEmpty()) {
    return 0;
  }
  try {
    const int order = Variant::Compare(row1->KeyValue, row2->KeyValue);
    if (order == 0) return TCustomdiDBTreeListControl::CompareEqual(node1, node2);
    return order < 0 ? -1 : 1;
  } catch (const Exception&) {
    return 0;
  }
}

void TCustomDiVOVora::CheckSorted() {
  if (!IsGridMode()) return;
  for (int i = 0; i < GetColumnsCount(); ++i) {
    TdiDBTreeListColumn& column = *GetColumn(i);
    if (column.GroupIndex() == -1) ClearColumnSort(column);
  }
}

} // namespace qv
