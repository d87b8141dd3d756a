/*
 * Manages the columns and cell editors of a data-bound tree list and connects the list to its
 * dataset. TdiGridDataLink turns dataset notifications into calls on the control, and its modified
 * flag tells whether the grid has an edit still to be written. The control owns its columns and
 * deletes them. Code that works with positions on screen goes through visibleIndexes_, which each
 * layout rebuilds, to reach the absolute column index. Adding, removing or updating a column ends
 * in a new layout, except while loading or being destroyed.
 */
#include "ui/grid/db_tree_list.h"

#include <algorithm>

#include "platform/forms/control_support.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace qv {

// ---- Designer ----

TdiDBTreeListDesigner::TdiDBTreeListDesigner(TCustomdiDBTreeListControl& control) : control_(control) {
  // The control deletes its registered designer in its own destructor, so a designer left
  // registered has to be allocated with new.
  control_.designer_ = this;
}

TdiDBTreeListDesigner::~TdiDBTreeListDesigner() {
  // The pointer is cleared only if it still refers to this designer, since another may have
  // registered in the meantime.
  if (control_.designer_ == this) control_.designer_ = nullptr;
}

// ---- Grid data link ----

bool TdiGridDataLink::AddMapping(const String& name) {
  TDataSet* dataSet = DataSet();
  TField* field = dataSet != nullptr ? dataSet->FindField(name) : nullptr;
  mapping_.push_back(field != nullptr ? field->Index() : -1);
  mappedFields_.push_back(field);
  return true;
}

int TdiGridDataLink::GetMappedIndex(int i) const {
  if (i < 0 || i >= MappingCount()) return -1;
  return mapping_[static_cast<std::size_t>(i)];
}

TField* TdiGridDataLink::GetFields(int i) const {
  const int index = GetMappedIndex(i);
  TDataSet* dataSet = DataSet();
  // The mapped index is checked against the current field count, as the dataset's fields may have
  // changed since the mapping was made.
  if (index < 0 || dataSet == nullptr || index >= dataSet->FieldCount()) return nullptr;
  return &dataSet->Fields(index);
}

// Entries are blanked rather than erased, so later mappings keep their positions: losing the field
// at position 1 of three leaves position 2 where it was. The grid hears of it once the mapping no
// longer points at the field.
void TdiGridDataLink::FieldRemoved(TField& field) {
  for (std::size_t i = 0; i < mappedFields_.size(); ++i) {
    if (mappedFields_[i] != &field) continue;
    mapping_[i] = -1;
    mappedFields_[i] = nullptr;
  }
  grid_.FieldRemoved(field);
}

// Works in two steps: with a pending grid edit it only has the grid take the record again and
// clears the flag, so a second Reset is what cancels the dataset's own edit.
void TdiGridDataLink::Reset() {
  if (!modified_) {
    if (DataSet() != nullptr) DataSet()->Cancel();
  } else {
    RecordChanged(nullptr);
  }
}

void TdiGridDataLink::ActiveChanged() { grid_.LinkActive(Active()); }

void TdiGridDataLink::DataSetChanged() {
  grid_.DataChanged();
  modified_ = false;
}

// The sign is reversed for the grid: a distance of 3 becomes Scroll(-3).
void TdiGridDataLink::DataSetScrolled(int distance) { grid_.Scroll(-distance); }

void TdiGridDataLink::RecordAdded() {
  grid_.RecordAdded();
  modified_ = false;
}

void TdiGridDataLink::RecordChanged(TField* field) {
  grid_.RecordChanged(field);
  modified_ = false;
}

void TdiGridDataLink::UpdateData() {
  inUpdateData_ = true;
  // The destructor resets the flag even if the grid's update throws. modified_ stays set in that
  // case, so the edit still counts as pending.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{inUpdateData_};
  if (modified_) grid_.UpdateData();
  modified_ = false;
}

// Outside grid mode the layout change runs inside a grouping lock with the layout flag set. End
// undoes both on every way out, including an exception.
void TdiGridDataLink::LayoutChanged() {
  if (!grid_.IsGridMode()) {
    grid_.BeginGrouping();
    struct End {
      TCustomdiDBTreeListControl& grid;
      ~End() {
        grid.EndGrouping();
        grid.SetLayoutChanging(false);
      }
    } end{grid_};
    grid_.SetLayoutChanging(true);
    grid_.LayoutChanged();
  }
  // The lock taken above has been given back by now, so outside grid mode the base class is called
  // only if an outer caller still holds one.
  if (!grid_.IsGridMode() && grid_.GroupingLockCount() == 0) return;
  TDataLink::LayoutChanged();
}

// Setting field to null tells the caller that the request was taken. On every other path it keeps
// its value, so another control can still answer.
void TdiGridDataLink::FocusControl(TField*& field) {
  if (field == nullptr || !grid_.CanNavigation()) return;
  if (!grid_.IsGridMode()) {
    // A focused group row has no record of its own to edit, so focus goes down through first
    // children to a record row.
    TdiTreeListNode* node = grid_.GetFocused();
    while (node != nullptr && node->HasChildren() && node->GetCount() > 0) node = node->GetItem(0);
    if (node != nullptr) grid_.SetFocusedNode(node, grid_.GetFocusedColumn(), true);
  }
  if (grid_.Options().Contains(TdiTreeListOption::aoRowSelect)) return;
  grid_.SetFocusedField(field);
  // SetFocusedField does nothing when no visible column shows the field, so the result is checked
  // before the request is claimed.
  if (grid_.GetFocusedField() == field && grid_.AcquireFocus()) {
    field = nullptr;
    grid_.ShowEditor();
  }
}

// ---- Control ----

TCustomdiDBTreeListControl::TCustomdiDBTreeListControl(TComponent* owner) : TCustomdiTreeList(owner) {}

// going_ must be set first: it keeps DestroyColumns from ungrouping and RemoveColumn from starting
// a layout on a half-destroyed control. The designer goes while the control's members still exist,
// because its destructor reads and clears designer_.
TCustomdiDBTreeListControl::~TCustomdiDBTreeListControl() {
  going_ = true;
  visibleIndexes_.clear();
  delete designer_;
  DestroyColumns();
}

// Throws on a bad index instead of returning null, so callers with an unchecked index must test it
// first.
TdiDBTreeListColumn* TCustomdiDBTreeListControl::GetColumn(int index) const {
  if (index < 0 || index >= GetColumnsCount()) {
    throw EListError(Format("List index out of bounds (%d)", {index}));
  }
  return columns_[static_cast<std::size_t>(index)];
}

void TCustomdiDBTreeListControl::SetColumn(int index, const TdiDBTreeListColumn& source) {
  GetColumn(index)->Assign(&source);
}

TdiDBTreeListColumn* TCustomdiDBTreeListControl::GetVisibleColumn(int visible) {
  const int index = GetAbsoluteColumnIndex(visible);
  return index < 0 ? nullptr : GetColumn(index);
}

void TCustomdiDBTreeListControl::SetVisibleColumn(int visible, const TdiDBTreeListColumn& source) {
  const int index = GetAbsoluteColumnIndex(visible);
  if (index >= 0) SetColumn(index, source);
}

// Turns a position among the visible columns into an absolute index, or -1 when out of range. With
// four columns and column 1 hidden the list is 0, 2, 3, so position 1 gives 2.
int TCustomdiDBTreeListControl::GetAbsoluteColumnIndex(int column) {
  if (column < 0 || column >= GetVisibleCount()) return -1;
  return visibleIndexes_[static_cast<std::size_t>(column)];
}

void TCustomdiDBTreeListControl::AddColumn(TdiDBTreeListColumn* column) {
  columns_.push_back(column);
  column->treeList_ = this;
  UpdateColumn(nullptr);
}

// Only detaches the column; deleting it is left to the caller, as DestroyColumns does.
void TCustomdiDBTreeListControl::RemoveColumn(TdiDBTreeListColumn* column) {
  column->treeList_ = nullptr;
  columns_.erase(std::remove(columns_.begin(), columns_.end(), column), columns_.end());
  const bool going = going_ || ComponentState().Contains(TComponentStateItem::csDestroying) || Destroying();
  if (!going) UpdateColumn(nullptr);
}

TdiDBTreeListColumn* TCustomdiDBTreeListControl::CreateColumn(const TdiColumnClass& columnClass) {
  TdiDBTreeListColumn* column = columnClass.Create(Owner());
  // Numbering starts at the column count plus one and goes up while SetName refuses the name, as
  // it does for one already taken. With three columns, the first try ends in Column4.
  for (int n = GetColumnsCount() + 1;; ++n) {
    try {
      column->SetName(Name() + "Column" + IntToStr(n));
      break;
    } catch (const EComponentError&) {
    }
  }
  column->SetTreeList(this);
  columnsChanged_ = true;
  return column;
}

void TCustomdiDBTreeListControl::DestroyColumns() {
  const bool going = going_ || ComponentState().Contains(TComponentStateItem::csDestroying) || Destroying();
  while (!columns_.empty()) {
    TdiDBTreeListColumn* column = columns_.back();
    // A grouped column is ungrouped before it is deleted, so that the grouping does not keep a
    // pointer to it; during destruction this is skipped.
    if (column->GroupIndex() != -1 && !going) SetGroupIndex(-1, column);
    RemoveColumn(column);
    delete column;
  }
}

void TCustomdiDBTreeListControl::AssignColumns(const TCustomdiDBTreeListControl& source) {
  UpdateGuard update(*this);
  DestroyColumns();
  for (TdiDBTreeListColumn* from : source.columns_) {
    // Creating each column from the source column's class preserves derived column types. The
    // source name replaces the generated one last.
    TdiDBTreeListColumn* column = CreateColumn(from->GetClass());
    column->Assign(from);
    column->SetName(from->Name());
  }
}

TdiDBTreeListColumn* TCustomdiDBTreeListControl::ColumnByName(const String& name) const {
  for (TdiDBTreeListColumn* column : columns_) {
    if (AnsiCompareText(column->Name(), name) == 0) return column;
  }
  return nullptr;
}

// Compares without regard to case and returns the first match, or null. ColumnByFieldName is the
// variant that throws, for callers that cannot go on without the column.
TdiDBTreeListColumn* TCustomdiDBTreeListControl::FindColumnByFieldName(const String& name) const {
  for (TdiDBTreeListColumn* column : columns_) {
    if (AnsiCompareText(column->FieldName(), name) == 0) return column;
  }
  return nullptr;
}

TdiDBTreeListColumn* TCustomdiDBTreeListControl::ColumnByFieldName(const String& name) const {
  TdiDBTreeListColumn* column = FindColumnByFieldName(name);
  if (column == nullptr) throw EInvaliddiTreeListOperation(Format(SColumnByFieldNotFound, {Name(), name}));
  return column;
}

// Grouped columns are passed over, since their marks order the groups and not the records.
TdiDBTreeListColumn* TCustomdiDBTreeListControl::GetSortedColumn() const {
  for (TdiDBTreeListColumn* column : columns_) {
    if (column->GroupIndex() == -1 && column->Sorted() != TdiTreeListColumnSort::csNone) return column;
  }
  return nullptr;
}

// Lets only one ungrouped column keep its sort mark, the first in column order; if columns 1 and 3
// are both marked, 3 loses its mark.
void TCustomdiDBTreeListControl::CheckSortedColumns() {
  bool kept = false;
  for (TdiDBTreeListColumn* column : columns_) {
    if (column->GroupIndex() != -1 || column->Sorted() == TdiTreeListColumnSort::csNone) continue;
    if (kept) column->ClearSortedDirectly();
    kept = true;
  }
}

void TCustomdiDBTreeListControl::ClearSortedColumns() {
  for (TdiDBTreeListColumn* column : columns_) {
    if (column->GroupIndex() == -1) column->ClearSortedDirectly();
  }
}

void TCustomdiDBTreeListControl::RefreshDefaultColumnsWidths() {
  for (TdiDBTreeListColumn* column : columns_) column->RefreshDefaultWidth();
}

void TCustomdiDBTreeListControl::RestoreColumnsDefaults() {
  UpdateGuard update(*this);
  for (TdiDBTreeListColumn* column : columns_) column->RestoreDefaults();
}

// Null asks for a new layout without touching any column's default width. During loading nothing
// happens, which spares a layout for each column read.
void TCustomdiDBTreeListControl::UpdateColumn(TdiDBTreeListColumn* column) {
  if (Loading()) return;
  if (column != nullptr) column->RefreshDefaultWidth();
  LayoutChanged();
}

void TCustomdiDBTreeListControl::CalcVisibleIndexs() {
  visibleIndexes_.clear();
  for (int i = 0; i < GetColumnsCount(); ++i) {
    if (columns_[static_cast<std::size_t>(i)]->GetVisible()) visibleIndexes_.push_back(i);
  }
}

void TCustomdiDBTreeListControl::BeginCustomLayout() {
  TCustomdiTreeList::BeginCustomLayout();
  CalcVisibleIndexs();
}

// The columns to the right of the given one take up the width change; for the last column, those
// to its left do. With four columns, position 1 adjusts 2 to 3 and position 3 adjusts 0 to 2.
void TCustomdiDBTreeListControl::CorrectColumnWidths(int visible) {
  const int n = GetVisibleCount();
  if (visible != n - 1) SetAutoWidth(visible + 1, n - 1);
  else SetAutoWidth(0, n - 2);
}

bool TCustomdiDBTreeListControl::CanColumnSizing(TdiTreeListNode*, int column) {
  TdiDBTreeListColumn* visible = GetVisibleColumn(column);
  return visible == nullptr || visible->Sizing();
}

void TCustomdiDBTreeListControl::ApplyBestFit(TdiDBTreeListColumn* column) {
  if (column == nullptr) {
    UpdateGuard update(*this);
    // Null means every column. The loop runs over a copy, so it does not depend on columns_
    // staying unchanged while widths are set.
    for (TdiDBTreeListColumn* each : std::vector<TdiDBTreeListColumn*>(columns_)) ApplyBestFit(each);
    return;
  }
  TextMeasure measure(Font());
  std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  TCanvas canvas(*dc);
  canvas.Font().Assign(Font());
  const int digit = canvas.TextWidth("0");
  const int index = column->GetIndex();
  int width = 0;
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    // Only rows without children are measured, so long group texts do not widen a column.
    if (node->GetCount() == 0) width = std::max(width, column->GetBestFit(canvas, GetNodeValue(node, index).ToString()));
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < GetCount(); ++i) walk(GetNode(i));
  const int caption = canvas.TextWidth(column->GetCaption());
  // The width of two digits is added as a margin, so neither the widest cell nor the caption fills
  // the column completely.
  column->SetWidth(std::max(width, caption) + 2 * digit);
}

void TCustomdiDBTreeListControl::DoBestFitColumn(int column) {
  if (TdiDBTreeListColumn* visible = GetVisibleColumn(column)) ApplyBestFit(visible);
}

String TCustomdiDBTreeListControl::GetNodeText(TdiTreeListNode* node, int column) {
  return GetNodeValue(node, GetAbsoluteColumnIndex(column)).ToString();
}

Variant TCustomdiDBTreeListControl::GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) {
  auto* text = dynamic_cast<TdiTreeListTextNode*>(node);
  // A node that is not a text node yields an empty string instead of failing.
  return Variant(text != nullptr ? text->GetString(absoluteIndex) : String());
}

int TCustomdiDBTreeListControl::GetColumnFixedWidth(int absoluteIndex) { return GetColumn(absoluteIndex)->FixedWidth(); }

void TCustomdiDBTreeListControl::SetColumnFixedWidth(int absoluteIndex, int width) {
  GetColumn(absoluteIndex)->SetFixedWidth(width);
}

// Editors are shared by class name: two columns using the same editor class get the same instance.
// Null means CreateEditor has not made one yet.
TdiInplaceEdit* TCustomdiDBTreeListControl::FindInplaceEdit(int column) {
  TdiDBTreeListColumn* visible = GetVisibleColumn(column);
  if (visible == nullptr) return nullptr;
  const String wanted = visible->GetdiInplaceEditClass().Name;
  for (TdiInplaceEdit* editor : editors_) {
    if (editor->ClassName() == wanted) return editor;
  }
  return nullptr;
}

TdiInplaceEdit* TCustomdiDBTreeListControl::CreateEditor(int column) {
  TdiDBTreeListColumn* visible = GetVisibleColumn(column);
  if (visible == nullptr) return nullptr;
  const TdiInplaceEditClass editorClass = visible->GetdiInplaceEditClass();
  if (editorClass.Create == nullptr) return nullptr;
  TdiInplaceEdit* editor = editorClass.Create(this);
  editors_.push_back(editor);
  return editor;
}

void TCustomdiDBTreeListControl::Notification(TComponent* component, TOperation operation) {
  TCustomdiTreeList::Notification(component, operation);
  if (operation == TOperation::opRemove) {
    // An editor being freed must leave the list here, or FindInplaceEdit would later call
    // ClassName on a deleted object.
    editors_.erase(std::remove(editors_.begin(), editors_.end(), component), editors_.end());
  }
}

TColor TCustomdiDBTreeListControl::GetEditColor() {
  TColor color = TCustomdiTreeList::GetEditColor();
  if (OnGetEditColor) OnGetEditColor(this, GetFocused(), GetVisibleColumn(GetFocusedColumn()), color);
  return color;
}

void TCustomdiDBTreeListControl::DoBeforeEditing(TdiTreeListNode* node, bool& allow) {
  TCustomdiTreeList::DoBeforeEditing(node, allow);
  if (!allow) return;
  // The column is asked only after the base class has agreed, so it can forbid editing but not
  // restore it. With no focused column the base answer stands.
  if (TdiDBTreeListColumn* column = GetVisibleColumn(GetFocusedColumn())) allow = column->GetEnableEditor();
}

// Throws before the base class begins the drag if the dataset is in edit, insert or set-key state,
// so rows are not dragged around an unfinished record.
void TCustomdiDBTreeListControl::DoStartDrag(std::unique_ptr<TDragObject>& dragObject) {
  TdiGridDataLink* link = GetDataLink();
  TDataSet* dataSet = link != nullptr ? link->DataSet() : nullptr;
  if (dataSet != nullptr) {
    const TDataSetState state = dataSet->State();
    if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey) {
      throw EInvaliddiTreeListOperation(SDataSetInEditMode);
    }
  }
  TCustomdiTreeList::DoStartDrag(dragObject);
}

TField* TCustomdiDBTreeListControl::GetFocusedField() {
  TdiDBTreeListColumn* column = GetVisibleColumn(GetFocusedColumn());
  return column != nullptr ? column->GetField() : nullptr;
}

// Focuses the first visible column showing the field; with none, focus silently stays where it
// was.
void TCustomdiDBTreeListControl::SetFocusedField(TField* field) {
  for (int v = 0; v < GetVisibleCount(); ++v) {
    if (GetVisibleColumn(v)->GetField() == field) {
      SetFocusedColumn(v);
      return;
    }
  }
}

void TCustomdiDBTreeListControl::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const {
  for (TdiDBTreeListColumn* column : columns_) {
    // Columns that belong to another owner are left out, so each is reported only for the root
    // that owns it.
    if (column->Owner() == root) proc(column);
  }
}

// The order becomes the column's index; a child that is not one of this list's columns is ignored.
void TCustomdiDBTreeListControl::SetChildOrder(TComponent* child, int order) {
  if (auto* column = dynamic_cast<TdiDBTreeListColumn*>(child);
      column != nullptr && std::find(columns_.begin(), columns_.end(), column) != columns_.end()) {
    column->SetIndex(order);
  }
}

// The base class gets the first chance, and only an action it declines is passed to the dataset
// link. Without a link the answer is false.
bool TCustomdiDBTreeListControl::ExecuteAction(TComponent* action) {
  if (TCustomdiTreeList::ExecuteAction(action)) return true;
  TdiGridDataLink* link = GetDataLink();
  return link != nullptr && link->ExecuteAction(action);
}

bool TCustomdiDBTreeListControl::UpdateAction(TComponent* action) {
  if (TCustomdiTreeList::UpdateAction(action)) return true;
  TdiGridDataLink* link = GetDataLink();
  return link != nullptr && link->UpdateAction(action);
}

} // namespace qv
