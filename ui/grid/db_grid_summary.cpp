// The data grid's summaries: each group row's summary over the records below it and each column's footer summary
// over all records, recomputed after a single row changed (which first moves that row into the groups its values
// name), and the group rows ordered by their summaries.
#include <functional>

#include "ui/grid/db_grid.h"

namespace qv {
namespace {

TdiVOVoraNode* AsRow(TdiTreeListNode* node) { return dynamic_cast<TdiVOVoraNode*>(node); }

// A value of a numeric or date type as a number; any other value counts 0.
long double NumberOf(const Variant& value) {
  switch (value.VarType()) {
    case varSmallint:
    case varInteger:
    case varByte: return value.ToInteger();
    case varSingle:
    case varDouble: return value.ToDouble();
    case varCurrency: return value.ToCurrency().ToExtended();
    case varDate: return value.ToDate();
    default: return 0;
  }
}

// The record rows below a group row: its children when they are record rows, else theirs, summed.
int RecordCountOf(const TdiTreeListNode* node) {
  if (node->GetCount() == 0) return 0;
  // The first child stands for all of them, so the count relies on siblings being all groups or
  // all records. A group holding subgroups of 3 and 2 records gives 5.
  if (node->GetItem(0)->GetCount() == 0) return node->GetCount();
  int records = 0;
  for (int i = 0; i < node->GetCount(); ++i) records += RecordCountOf(node->GetItem(i));
  return records;
}

// Every node with children, depth first, parents before their children.
void ForEachGroupRow(const TCustomdiTreeList& list, const std::function<void(TdiTreeListNode&)>& visit) {
  // A std::function because the lambda calls itself by name. The node is read again after visit,
  // so visit must not remove it.
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    if (node->GetCount() == 0) return;
    visit(*node);
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < list.GetCount(); ++i) walk(list.GetNode(i));
}

// Every node without children, in tree order.
void ForEachRecordRow(const TCustomdiTreeList& list, const std::function<void(TdiTreeListNode&)>& visit) {
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    if (node->GetCount() == 0) {
      visit(*node);
      return;
    }
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < list.GetCount(); ++i) walk(list.GetNode(i));
}

// Folds one contribution into a running value that has a first value already.
void Accumulate(TdiSummaryType kind, long double& value, long double v) {
  switch (kind) {
    // An average only gathers its sum here; CalcSummary divides it once all records are in.
    case TdiSummaryType::cstSum:
    case TdiSummaryType::cstAvg: value += v; break;
    case TdiSummaryType::cstMin:
      if (v < value) value = v;
      break;
    case TdiSummaryType::cstMax:
      if (v > value) value = v;
      break;
    // Counts are not gathered record by record: CalcSummary overwrites them with the number of
    // records.
    case TdiSummaryType::cstCount:
    case TdiSummaryType::cstNone: break;
  }
}

} // namespace

// Resolves the dataset field of each group level, which LoadSummaryValues reads when it is given
// no record row. A level without a summary field gets null and so contributes 0.
void TCustomDiVOVora::AssignSummaryFields() {
  TDataSet* dataSet = link_.DataSet();
  if (dataSet == nullptr) return;
  for (TdiDBTreeListColumn* column : groupColumns_) {
    column->Summary().field = column->SummaryField().empty() ? nullptr : dataSet->FindField(column->SummaryField());
  }
  recordCounter_ = 0;
}

void TCustomDiVOVora::AssignSummaryFooterFields() {
  TDataSet* dataSet = link_.DataSet();
  if (dataSet == nullptr) return;
  for (int i = 0; i < GetColumnsCount(); ++i) {
    TdiDBTreeListColumn& column = *GetColumn(i);
    const String& name = column.SummaryFooterField();
    column.Summary().footerField = name.empty() ? nullptr : dataSet->FindField(name);
    // Clearing footerStarted makes the next value replace the footer's total instead of being
    // folded into it, so this has to run before each new pass over the records.
    column.Summary().footerValue = 0;
    column.Summary().footerStarted = false;
  }
  recordCounter_ = 0;
}

// Holds one entry per group level, null where no summary field is named or no column shows it. The
// nulls must stay in the list, because LoadSummaryValues indexes it by level.
std::vector<TdiDBTreeListColumn*> TCustomDiVOVora::MakeSummaryFieldList() const {
  std::vector<TdiDBTreeListColumn*> list;
  for (const TdiDBTreeListColumn* group : groupColumns_) {
    const String& name = group->SummaryField();
    list.push_back(name.empty() ? nullptr : FindColumnByFieldName(name));
  }
  return list;
}

// Same idea as the group list, but indexed by absolute column index, with null for columns that
// have no footer field.
std::vector<TdiDBTreeListColumn*> TCustomDiVOVora::MakeSummaryFooterFieldList() const {
  std::vector<TdiDBTreeListColumn*> list;
  for (int i = 0; i < GetColumnsCount(); ++i) {
    const String& name = GetColumn(i)->SummaryFooterField();
    list.push_back(name.empty() ? nullptr : FindColumnByFieldName(name));
  }
  return list;
}

long double TCustomDiVOVora::GetNodeVarData(TdiTreeListNode* node, TdiDBTreeListColumn* column) const {
  if (column == nullptr) return 0;
  return NumberOf(GetColumnVariantData(node, *column));
}

// Adds one record to the given group and to each group above it, every level using its own column
// and summary type. With a record row the value comes from that row's cells; with null it comes
// from the dataset's current record through the resolved field.
void TCustomDiVOVora::LoadSummaryValues(TdiTreeListNode* group, TdiTreeListNode* record,
                                        const std::vector<TdiDBTreeListColumn*>& list) {
  TDataSet* dataSet = link_.DataSet();
  for (TdiTreeListNode* node = group; node != nullptr; node = node->Parent()) {
    auto* row = AsRow(node);
    const int level = node->GetLevel();
    TdiDBTreeListColumn* groupColumn = GroupColumn(level);
    if (row == nullptr || groupColumn == nullptr) continue;
    const TdiSummaryType kind = groupColumn->SummaryType();
    // A level without a summary type is still processed when OnSummaryNode is assigned, so that
    // the handler gets called for it.
    if (kind == TdiSummaryType::cstNone && !OnSummaryNode) continue;
    long double v = 0;
    if (kind != TdiSummaryType::cstCount) {
      if (record != nullptr) {
        TdiDBTreeListColumn* column = static_cast<std::size_t>(level) < list.size()
                                          ? list[static_cast<std::size_t>(level)]
                                          : FindColumnByFieldName(groupColumn->SummaryField());
        v = GetNodeVarData(record, column);
      } else if (TField* field = groupColumn->Summary().field) {
        v = NumberOf(field->Value());
      }
    }
    // The handlers run before the value is stored, the column's own first and the grid's second,
    // and only while a dataset is linked.
    if (dataSet != nullptr) {
      if (groupColumn->OnSummary) groupColumn->OnSummary(*groupColumn, *dataSet, v);
      if (OnSummaryNode) OnSummaryNode(this, node, *dataSet, v);
    }
    // The first value is taken as it is, since starting from 0 would spoil minimums and maximums:
    // 5, 3, 8 starts at 5 and ends at a minimum of 3, and -4, -2 ends at a maximum of -2, not 0.
    if (!row->SummaryLoaded) row->SummaryValue = v;
    else Accumulate(kind, row->SummaryValue, v);
    row->SummaryLoaded = true;
  }
}

// Call this once per record: it adds the record to every column footer that has a summary type. As
// with the groups, a null record means reading the dataset's current record.
void TCustomDiVOVora::LoadSummaryFooterValues(TdiTreeListNode* record,
                                              const std::vector<TdiDBTreeListColumn*>& list) {
  TDataSet* dataSet = link_.DataSet();
  for (int i = 0; i < GetColumnsCount(); ++i) {
    TdiDBTreeListColumn& column = *GetColumn(i);
    const TdiSummaryType kind = column.SummaryFooterType();
    if (kind == TdiSummaryType::cstNone) continue;
    long double v = 0;
    if (kind != TdiSummaryType::cstCount) {
      if (record != nullptr) {
        TdiDBTreeListColumn* source = static_cast<std::size_t>(i) < list.size()
                                          ? list[static_cast<std::size_t>(i)]
                                          : FindColumnByFieldName(column.SummaryFooterField());
        v = GetNodeVarData(record, source);
      } else if (TField* field = column.Summary().footerField) {
        v = NumberOf(field->Value());
      }
    }
    if (column.OnSummaryFooter && dataSet != nullptr) column.OnSummaryFooter(column, *dataSet, v);
    TdiDBTreeListColumn::SummaryState& state = column.Summary();
    if (state.footerStarted) {
      Accumulate(kind, state.footerValue, v);
    } else {
      state.footerValue = v;
      state.footerStarted = true;
    }
  }
}

// Finishes what the load pass gathered, so it must run after the last record and once per pass; a
// second run would divide the group averages again. A sum of 60 over 3 records becomes 20.
// noAverage holds back only the footer averages, not those of the groups.
void TCustomDiVOVora::CalcSummary(bool noAverage) {
  for (int level = 0; level < GroupColumnsCount(); ++level) {
    const TdiSummaryType kind = GroupColumn(level)->SummaryType();
    if (kind != TdiSummaryType::cstCount && kind != TdiSummaryType::cstAvg) continue;
    // The tree is walked once per level that needs finishing, and rows of other levels are passed
    // over, because each level has its own summary type.
    ForEachGroupRow(*this, [&](TdiTreeListNode& node) {
      auto* row = AsRow(&node);
      if (row == nullptr || node.GetLevel() != level) return;
      const int records = RecordCountOf(&node);
      if (kind == TdiSummaryType::cstCount) row->SummaryValue = records;
      else if (records > 0) row->SummaryValue /= records;
    });
  }
  for (int i = 0; i < GetColumnsCount(); ++i) {
    TdiDBTreeListColumn& column = *GetColumn(i);
    TdiDBTreeListColumn::SummaryState& state = column.Summary();
    // Footers rely on recordCounter_, which the caller must have set to the full record count by
    // now. With no records an average is left undivided.
    if (column.SummaryFooterType() == TdiSummaryType::cstCount) {
      state.footerValue = recordCounter_;
    } else if (column.SummaryFooterType() == TdiSummaryType::cstAvg && recordCounter_ >= 1 && !noAverage) {
      state.footerValue /= recordCounter_;
    }
  }
  if (OnAfterCalcSummary) OnAfterCalcSummary(this);
}

long double TCustomDiVOVora::GetSummaryValue(TdiTreeListNode* node) {
  const auto* row = AsRow(node);
  // Going through double drops the digits that a wider long double carries beyond it, so sums
  // differing only by such rounding noise can read as equal.
  return row != nullptr ? static_cast<long double>(static_cast<double>(row->SummaryValue)) : 0;
}

String TCustomDiVOVora::GetCustomSummaryText(TdiTreeListNode* node) {
  String text;
  if (OnCustomSummaryText) OnCustomSummaryText(this, node, text);
  return text;
}

bool TCustomDiVOVora::IsSummaryColumn(int absoluteIndex) const {
  // The range is checked first because GetColumn throws on a bad index, while here such an index
  // simply means no.
  if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount()) return false;
  const TdiDBTreeListColumn& column = *GetColumn(absoluteIndex);
  return column.GroupIndex() != -1 && column.GetSortBySummary();
}

// Reorders group levels from the outermost inwards, for columns that sort by summary and carry a
// sort mark. Summaries must be final before this runs. The loop uses a copy of the list, so it
// does not depend on groupColumns_ staying untouched during the sorts.
void TCustomDiVOVora::SortingBySummary() {
  const std::vector<TdiDBTreeListColumn*> groups = groupColumns_;
  for (TdiDBTreeListColumn* column : groups) {
    if (!column->GetSortBySummary() || column->Sorted() == TdiTreeListColumnSort::csNone) continue;
    DoSortColumn(column->GroupIndex(), column->GetIndex(), column->Sorted() == TdiTreeListColumnSort::csDown);
  }
}

void TCustomDiVOVora::DoBeforeCalcSummary() {
  if (OnBeforeCalcSummary) OnBeforeCalcSummary(this);
}

// Puts a changed record row under the groups its values now name. It goes down one level per group
// column, taking the group with the row's value or creating it, then moves the row and removes
// groups left empty.
void TCustomDiVOVora::RegroupRow(TdiTreeListNode* node) {
  auto* source = AsRow(node);
  if (source == nullptr) return;
  TdiTreeListNode* parent = nullptr;
  for (int level = 0; level < GroupColumnsCount(); ++level) {
    TdiDBTreeListColumn& column = *GroupColumn(level);
    const Variant value = GetColumnVariantData(node, column);
    // The search starts at the first sibling of the level: the first top row at level 0, otherwise
    // the first child of the group just chosen. It is null when that level is empty, as below a
    // group that was just created.
    TdiTreeListNode* candidate = parent == nullptr ? (GetCount() > 0 ? GetNode(0) : nullptr)
                                                   : (parent->GetCount() > 0 ? parent->GetItem(0) : nullptr);
    TdiTreeListNode* at = nullptr;
    // When the value is not found, at is the sibling to insert before, which keeps the level in
    // its sort order; null means the new group is appended.
    if (FindGroupNode(candidate, value, at, column.Sorted() == TdiTreeListColumnSort::csDown, 0)) {
      parent = at;
      continue;
    }
    TdiTreeListNode* created = nullptr;
    if (at != nullptr) created = at->Parent() != nullptr ? at->Parent()->InsertChild(at) : Insert(at);
    else created = parent != nullptr ? parent->AddChild() : Add();
    auto* group = AsRow(created);
    // A new group has no record of its own, so it takes the key, record index and group column
    // content from the row that caused it.
    group->GroupValue = value;
    group->KeyValue = source->KeyValue;
    group->SetVariantData(column.GetIndex(), source->GetVariantData(column.GetIndex()));
    group->SetString(column.GetIndex(), source->GetString(column.GetIndex()));
    group->RecordIndex = source->RecordIndex;
    DoRefreshNodeData(created);
    parent = created;
  }
  TdiTreeListNode* old = node->Parent();
  // Nothing moves if the row is already in the right group, is a top row, or there are no group
  // columns.
  if (old == nullptr || old == parent || parent == nullptr) return;
  node->MoveTo(parent, TdiTreeListNodeAttachMode::natlAddChild);
  // An emptied group must go, and so must each ancestor whose only child it was. The loop climbs
  // to the topmost of these and one Delete removes the chain: if A holds only B, and B held only
  // this row, A is deleted.
  if (old->GetCount() != 0) return;
  while (old->Parent() != nullptr && old->Parent()->GetCount() == 1) old = old->Parent();
  old->Delete();
}

// Recomputes everything from the rows in the tree rather than adjusting old totals. The order
// matters: regroup the row, clear the totals, load every record, sort, finish counts and averages,
// then sort groups by summary.
void TCustomDiVOVora::ReCalcSummary(TdiTreeListNode* node) {
  if (IsGridMode()) return;
  UpdateGuard update(*this);
  const TdiDBTreeListColumn* sorted = GetSortedColumn();
  // Without group columns the top rows are the records themselves, so only footers are computed
  // and the row count is the record count.
  if (groupColumns_.empty()) {
    AssignSummaryFooterFields();
    DoBeforeCalcSummary();
    const std::vector<TdiDBTreeListColumn*> footer = MakeSummaryFooterFieldList();
    for (int i = 0; i < GetCount(); ++i) LoadSummaryFooterValues(GetNode(i), footer);
    recordCounter_ = GetCount();
    if (sorted != nullptr) DoSortColumn(0, sorted->GetIndex(), sorted->Sorted() == TdiTreeListColumnSort::csDown);
    CalcSummary(false);
    return;
  }
  // Only a record row can change groups, and it must move before the totals are loaded, or it
  // would count in its old group.
  if (node != nullptr && !node->HasChildren()) RegroupRow(node);
  // With the flag cleared, the first record of each group replaces the old total instead of adding
  // to it.
  ForEachGroupRow(*this, [](TdiTreeListNode& group) {
    if (auto* row = AsRow(&group)) row->SummaryLoaded = false;
  });
  AssignSummaryFields();
  AssignSummaryFooterFields();
  DoBeforeCalcSummary();
  recordCounter_ = 0;
  const std::vector<TdiDBTreeListColumn*> groups = MakeSummaryFieldList();
  const std::vector<TdiDBTreeListColumn*> footer = MakeSummaryFooterFieldList();
  ForEachRecordRow(*this, [&](TdiTreeListNode& record) {
    LoadSummaryValues(record.Parent(), &record, groups);
    LoadSummaryFooterValues(&record, footer);
    ++recordCounter_;
  });
  if (sorted != nullptr) {
    // The level after the last group is that of the records, so this orders rows within their
    // groups.
    DoSortColumn(GroupColumnsCount(), sorted->GetIndex(), sorted->Sorted() == TdiTreeListColumnSort::csDown);
  }
  CalcSummary(false);
  // Counts and averages are final only after CalcSummary, so ordering groups by summary earlier
  // would compare unfinished sums.
  SortingBySummary();
  // DoSortColumn does this too, but when no column is sorted this call is the one that follows
  // RegroupRow's changes.
  CorrectIdGroupNodes();
}

} // namespace qv
