// The data-aware tree-list control and the grid data link: the layer between the tree-list core and the data grid.
//
// The control lists its data-aware columns (absolute column index = position in the list; the columns themselves
// are owned by the control's owner), maps the core's visible column positions to absolute indexes, finds columns by
// name or field name, keeps at most one in-place editor per editor class, fits column widths to their texts and
// refuses to start a drag while its data set is being edited. What the data grid does with rows, groups and sorting
// is declared here as virtual operations with empty bodies; the grid supplies them.
//
// The grid data link maps the grid's field names to the data set's field indexes and turns the data source's
// notifications into calls on the control. A freed field reaches the link through `FieldRemoved`, which drops the
// mapping of that field.
//
// Invariants: every listed column's `TreeList` is this control; the visible indexes are the absolute indexes of the
// visible columns as of the last `CalcVisibleIndexs` (they follow hidden columns only at the next layout begin).
//
// Threads: the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/data/dataset.h"
#include "ui/grid/db_column.h"
#include "ui/grid/tree_list.h"

namespace qv {

class TCustomdiDBTreeListControl;

inline constexpr const char* SColumnByFieldNotFound = "%s: Column by Field ''%s'' not found";
inline constexpr const char* SDataSetInEditMode = "Dataset in edit or insert mode";

using TdiGetEditColor = std::function<void(TComponent* sender, TdiTreeListNode* node, TdiDBTreeListColumn* column,
                                           TColor& color)>;

// A design environment's observer of a control; this one does nothing.
class TdiDBTreeListDesigner {
public:
  explicit TdiDBTreeListDesigner(TCustomdiDBTreeListControl& control);
  virtual ~TdiDBTreeListDesigner();
  TdiDBTreeListDesigner(const TdiDBTreeListDesigner&) = delete;
  TdiDBTreeListDesigner& operator=(const TdiDBTreeListDesigner&) = delete;
  TCustomdiDBTreeListControl& Control() const { return control_; }
  virtual void LayoutChanged() {}

private:
  TCustomdiDBTreeListControl& control_;
};

class TdiGridDataLink : public TDataLink {
public:
  explicit TdiGridDataLink(TCustomdiDBTreeListControl& grid) : grid_(grid) {}
  ~TdiGridDataLink() override { ClearMapping(); }

  // Maps the next field name: the data set's field index, or -1 when it has no such field. Answers true.
  bool AddMapping(const String& name);
  void ClearMapping() {
    mapping_.clear();
    mappedFields_.clear();
  }
  int MappingCount() const { return static_cast<int>(mapping_.size()); }
  int GetMappedIndex(int i) const;
  TField* GetFields(int i) const;
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  bool InUpdateData() const { return inUpdateData_; }
  // Drops the grid's change: an unmodified edit is cancelled, else the record is shown again.
  void Reset();

protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void EditingChanged() override {}
  void FocusControl(TField*& field) override;
  void LayoutChanged() override;
  void RecordAdded() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;
  void FieldRemoved(TField& field) override;

private:
  TCustomdiDBTreeListControl& grid_;
  std::vector<int> mapping_;
  // The field behind each mapped index, to know which mapping a freed field ends.
  std::vector<const TField*> mappedFields_;
  bool modified_ = false;
  bool inUpdateData_ = false;
};

class TCustomdiDBTreeListControl : public TCustomdiTreeList {
public:
  explicit TCustomdiDBTreeListControl(TComponent* owner);
  ~TCustomdiDBTreeListControl() override;
  String ClassName() const override { return "TCustomdiDBTreeListControl"; }

  // ---- Columns ----
  int GetColumnsCount() const { return static_cast<int>(columns_.size()); }
  // EListError outside 0 .. count - 1.
  TdiDBTreeListColumn* GetColumn(int index) const;
  void SetColumn(int index, const TdiDBTreeListColumn& source);
  TdiDBTreeListColumn* GetVisibleColumn(int visible);
  void SetVisibleColumn(int visible, const TdiDBTreeListColumn& source);
  int GetVisibleCount() const { return static_cast<int>(visibleIndexes_.size()); }
  void AddColumn(TdiDBTreeListColumn* column);
  void RemoveColumn(TdiDBTreeListColumn* column);
  // A column is about to go because its owner is destroying its components, which may happen before the control
  // goes; the columns are all still there.
  virtual void ColumnGoing() {}
  // A new column of the class owned by the control's owner, named <control>Column<n>, the first free n from the
  // column count + 1.
  TdiDBTreeListColumn* CreateColumn(const TdiColumnClass& columnClass);
  void DestroyColumns();
  virtual void AssignColumns(const TCustomdiDBTreeListControl& source);
  TdiDBTreeListColumn* ColumnByName(const String& name) const;
  TdiDBTreeListColumn* FindColumnByFieldName(const String& name) const;
  // EInvaliddiTreeListOperation when no column has the field name.
  TdiDBTreeListColumn* ColumnByFieldName(const String& name) const;
  TdiDBTreeListColumn* GetSortedColumn() const;
  void CheckSortedColumns();
  void ClearSortedColumns();
  void RefreshDefaultColumnsWidths();
  void RestoreColumnsDefaults();
  void CalcVisibleIndexs();
  void CorrectColumnWidths(int visible);
  // Fits one column (all with null) to the widest leaf-row text and its caption.
  void ApplyBestFit(TdiDBTreeListColumn* column);
  bool ColumnsChanged() const { return columnsChanged_; }
  void SetColumnsChanged(bool value) { columnsChanged_ = value; }
  bool AutoWidthPass() const { return autoWidthPass_; }

  TdiDBTreeListDesigner* Designer() const { return designer_; }
  TdiGetEditColor OnGetEditColor;

  // ---- The layer's virtual operations, in slot order ----
  virtual TdiGridDataLink* GetDataLink() const = 0;
  virtual TDataSource* GetDataSource() const = 0;
  virtual void SetColumnSorted(TdiDBTreeListColumn* column) { (void)column; }
  // Refreshes the column's default width (none: no column) and lays the control out again, unless loading.
  virtual void UpdateColumn(TdiDBTreeListColumn* column);
  virtual void ChangedGroupColumn(TdiDBTreeListColumn* column) { (void)column; }
  virtual void SetGroupIndex(int index, TdiDBTreeListColumn* column) { (void)index; (void)column; }
  // Resolves each group column's summary field; a group row's summary value as its texts show it.
  virtual void AssignSummaryFields() {}
  virtual long double GetSummaryValue(TdiTreeListNode* node) { (void)node; return 0; }
  virtual void ClearGroupColumns() {}

  // ---- The grid's operations the link and the columns call (bodies come with the grid) ----
  virtual void LinkActive(bool active) { (void)active; }
  virtual void DataChanged() {}
  // The data set took one record and stands on it; the others stand as they stood.
  virtual void RecordAdded() { DataChanged(); }
  virtual void Scroll(int distance) { (void)distance; }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void UpdateData() {}
  virtual void BeginGrouping() {}
  virtual void EndGrouping() {}
  virtual int GroupingLockCount() const { return 0; }
  virtual void SetLayoutChanging(bool changing) { (void)changing; }
  virtual bool IsGridMode() const { return false; }
  // The grid's read-only state, asked when a column's own answer is false.
  virtual bool GetReadOnly() const { return false; }
  // The editor host asks the same question.
  bool GetReadOnly() override { return std::as_const(*this).GetReadOnly(); }
  // The grid option that lets a field's focus request move the focus to the grid.
  virtual bool CanNavigation() const { return false; }
  // The focused column's field, and focusing the visible column bound to a field.
  virtual TField* GetFocusedField();
  virtual void SetFocusedField(TField* field);
  // A field of the linked data set is being freed (the link has dropped its mapping already).
  virtual void FieldRemoved(TField& field) { (void)field; }

  // ---- Core operations ----
  void BeginCustomLayout() override;
  bool CanColumnSizing(TdiTreeListNode* node, int column) override;
  void DoBestFitColumn(int column) override;
  int GetAbsoluteColumnIndex(int column) override;
  String GetNodeText(TdiTreeListNode* node, int column) override;
  Variant GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) override;
  int GetColumnFixedWidth(int absoluteIndex) override;
  void SetColumnFixedWidth(int absoluteIndex, int width) override;
  TdiInplaceEdit* FindInplaceEdit(int column) override;
  TdiInplaceEdit* CreateEditor(int column) override;
  TColor GetEditColor() override;
  void DoBeforeEditing(TdiTreeListNode* node, bool& allow) override;
  // Raises "Dataset in edit or insert mode" while the data set is edited, inserted or searched by key.
  void DoStartDrag(std::unique_ptr<TDragObject>& dragObject) override;

  // Form streaming and actions.
  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const;
  void SetChildOrder(TComponent* child, int order);
  bool ExecuteAction(TComponent* action) override;
  bool UpdateAction(TComponent* action) override;

protected:
  // An editor freed by someone else leaves the editor list.
  void Notification(TComponent* component, TOperation operation) override;
  void SetAutoWidthPass(bool value) { autoWidthPass_ = value; }
  // The grid's grouping stores a column's group index through this.
  static void StoreGroupIndex(TdiDBTreeListColumn& column, int index) { column.groupIndex_ = index; }
  // The column's mark cleared without a sort or a notification.
  static void ClearColumnSort(TdiDBTreeListColumn& column) { column.ClearSortedDirectly(); }
  // The column drops its field reference (the field is going); its field name stays.
  static void ForgetColumnField(TdiDBTreeListColumn& column) { column.field_ = nullptr; }

private:
  friend class TdiDBTreeListDesigner;
  friend class TdiDBTreeListColumn;
  std::vector<TdiDBTreeListColumn*> columns_;
  std::vector<int> visibleIndexes_;
  // Owned as components of the control.
  std::vector<TdiInplaceEdit*> editors_;
  TdiDBTreeListDesigner* designer_ = nullptr;
  bool columnsChanged_ = false;
  bool autoWidthPass_ = false;
  // Set when the control's own destruction begins: its derived parts are gone, so no layout may run.
  bool going_ = false;
};

} // namespace qv
