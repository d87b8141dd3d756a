// The data grid: a data-aware tree list that shows the records of a data set as rows, one column per field, and
// its row node.
//
// The grid works in one of two modes, asked again by every operation that differs by mode (`IsGridMode`):
// - grid mode (no `egoLoadAllRecords`, nothing grouped): the rows are a window onto the data link's record buffer.
//   There are as many top-level nodes as the link holds records (one empty row when it holds none or is inactive),
//   node i stands for buffered record i, and the focused node is the data set's current record. Nodes carry no
//   data: every per-row read (text, value, preview, painting) runs inside a row bracket that makes the row's record
//   the link's active record and restores it afterwards, also when a handler throws.
// - load-all mode: every record is copied into a node of its own (texts per absolute column index, per-column value
//   records, key, group value, record index); the rows are built by the loading layer.
//
// Ownership: the grid owns its data link, its nodes (through the tree list) and the value records attached to them;
// columns belong to the grid's owner. Every grid joins the process-wide grid registry (`TreeListUnit::Grids`) when
// it is made and leaves it when it goes.
//
// Invariants: no column, key-field or preview-field reference outlives its field (a freed field is forgotten before
// it goes); in grid mode the node count never exceeds the link's buffer count, which follows the page's row count.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/enum_set.h"
#include "platform/rtl/lists.h"
#include "ui/grid/db_tree_list.h"

namespace qv {

class TCustomDiVOVora;

enum class TdiVOVoraOption {
  egoColumnSizing, egoColumnMoving, egoEditing, egoTabs, egoTabThrough, egoRowSelect, egoMultiSelect, egoCanDelete,
  egoConfirmDelete, egoCanNavigation, egoCanAppend, egoCancelOnExit, egoImmediateEditor, egoCanInsert,
  egoLoadAllRecords, egoPreview, egoDrawEndEllipsis, egoStoreToRegistry, egoAutoWidth, egoShowHourGlass,
  egoCaseInsensitive, egoDblClick, egoIndicator, egoExtMultiSelect, egoResetColumnFocus, egoExtCustomizing,
  egoHideFocusRect, egoStoreToIniFile, egoUseLocate, egoSmartReload, egoSmartRefresh, egoSeekDetail
};
using TdiVOVoraOptions = TSet<TdiVOVoraOption>;

// The set as its 32-bit number (bit i: member i).
std::uint32_t OptionBits(TdiVOVoraOptions options);
std::uint32_t OptionBits(TdiTreeListOptions options);
// 15255 as a number.
TdiVOVoraOptions DefaultVOVoraOptions();

// Which fields of a value record hold something.
enum class TNodeAssignedDataItem : std::uint8_t { nadValue, nadLookupValue };
using TNodeAssignedData = TSet<TNodeAssignedDataItem>;

// A column's raw value in one row, and the key behind a lookup column's value.
struct TNodeVariantData {
  TNodeAssignedData Flags;
  Variant Value = Variant::MakeNull();
  Variant LookupKey = Variant::MakeNull();
};

// One row of the data grid: a record row (a leaf) or a group row (a node with children).
class TdiVOVoraNode : public TdiTreeListTextNode {
public:
  explicit TdiVOVoraNode(TCustomDiVOVora* owner);

  // Flags empty and Null values when the column has no value record.
  TNodeVariantData GetVariantData(int column) const;
  // Pads the texts until the column's entry exists, then stores a copy in its value record.
  void SetVariantData(int column, const TNodeVariantData& data);
  // The stored raw value when one is assigned, else the grid's value of the cell.
  Variant GetVariantValue(int column) const;
  long double GetSummaryValue() const;
  // Deletes the row's record from the data set (grid mode: only the focused row; else a record row, after the grid
  // moved the data set onto it). A failing delete leaves the grid without an edited node and passes the error on.
  void DeleteRecord();

  Variant KeyValue = Variant::MakeNull();
  Variant GroupValue = Variant::MakeNull();
  long double SummaryValue = 0;
  bool SummaryLoaded = false;
  String PreviewText;
  int RecordIndex = 0;

private:
  TCustomDiVOVora& Grid() const;
};

using TdiVOVoraColumnAllowEvent = std::function<void(TComponent* sender, TdiDBTreeListColumn* column, bool& allow)>;
using TdiVOVoraNodeTextEvent = std::function<void(TComponent* sender, TdiTreeListNode* node, String& text)>;
using TdiVOVoraNodeEvent = std::function<void(TComponent* sender, TdiTreeListNode* node)>;
using TdiVOVoraColumnEvent = std::function<void(TComponent* sender, TdiDBTreeListColumn* column)>;

class TCustomDiVOVora : public TCustomdiDBTreeListControl {
public:
  explicit TCustomDiVOVora(TComponent* owner);
  ~TCustomDiVOVora() override;
  String ClassName() const override { return "TCustomDiVOVora"; }

  // ---- Mode ----
  bool IsGridMode() const override;
  int GroupColumnsCount() const { return static_cast<int>(groupColumns_.size()); }
  TdiDBTreeListColumn* GroupColumn(int level) const;

  // ---- Properties ----
  TdiVOVoraOptions GetOptions() const { return options_; }
  // Stores the set and derives the tree-list options from it; a change of egoLoadAllRecords while nothing is
  // grouped rebuilds the rows.
  void SetOptions(TdiVOVoraOptions value);
  bool HasOption(TdiVOVoraOption option) const { return options_.Contains(option); }
  const String& KeyField() const { return keyFieldName_; }
  void SetKeyField(const String& name);
  TField* GetKeyField() const { return keyField_; }
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const String& PreviewFieldName() const { return previewFieldName_; }
  void SetPreviewFieldName(const String& name);
  TField* PreviewField() const { return previewField_; }
  int PreviewLines() const { return previewLines_; }
  void SetPreviewLines(int lines);
  TColor GroupPanelColor() const { return groupPanelColor_; }
  void SetGroupPanelColor(TColor color);
  TColor GroupPanelFontColor() const { return groupPanelFontColor_; }
  void SetGroupPanelFontColor(TColor color);
  // The row of the record being edited, inserted or deleted, and its key when it became that row.
  TdiTreeListNode* EditedNode() const { return editedNode_; }
  const Variant& EditedKey() const { return editedKey_; }
  void SetEditedNode(TdiTreeListNode* node, const Variant& key);

  TdiVOVoraNodeTextEvent OnGetPreviewText;
  TNotifyEvent OnChangeNodeEx;
  TNotifyEvent OnReloadGroupList;
  TNotifyEvent OnClearNodeData;
  TdiVOVoraNodeEvent OnRefreshNodeData;

  // ---- The grid's virtual operations ----
  virtual void DoChangeNodeEx();
  // One data-link mapping per column, in column order, by field name.
  virtual void DefineFieldMap();
  void LinkActive(bool active) override;
  void Scroll(int distance) override;
  // Builds the rows of load-all mode from every record (nothing in grid mode, without a usable key field while
  // egoCanNavigation is set, or while a group column has no field or a BLOB field). The rows built before a failure
  // stay; the data set's controls, the cursor and the flags are put back.
  virtual void LoadGroupList(std::vector<TdiTreeListNode*>* reuse);
  virtual void DoClearNodeData();
  virtual void DoRefreshNodeData(TdiTreeListNode* node);
  // May the column be grouped: not while it cannot (no column, DisableGrouping, a BLOB field, the only visible
  // column), never twice or beside a group column on the same field; then OnAddGroupColumn decides.
  virtual bool CanAddGroupColumn(TdiDBTreeListColumn* column);
  // ---- Group panel, footer panel and indicator ----
  // The group panel's height for `groupColumns` group columns: (n - 1) x (h div 2) + h + 16, h the header height.
  int CalcGroupPanelHeight(int groupColumns) const;
  // The panels' heights: 0 while hidden (the footer also while no column is wider than nothing).
  virtual int GetGroupPanelHeight();
  virtual int GetFooterPanelHeight();
  // 11 pixels, 10 in the flat look.
  int GetIndicatorWidth() const;
  // Turning the group panel on or off slides the rows by the panel's height (at most 400 ms, on the clock), unless
  // the indicator is shown or the grid cannot show it now; the rows are laid out again.
  void SetGroupPanelVisible(bool visible);
  bool GetFooterPanelVisible();
  void SetFooterPanelVisible(bool visible);
  bool ShowSummaryFooter() const { return showSummaryFooter_; }
  // The indicator picture of a row: 0 none, 1 focused, 2 edited, 3 inserted, 4 selected, 5 focused and selected
  // with egoMultiSelect (the picture shown is kind - 1).
  int GetIndicatorKind(TdiTreeListNode* node);
  // Pops up the first automatic popup menu up the parent chain at the client point.
  void CheckMenuPopup(TPoint point);
  // True exactly outside grid mode.
  bool CanFullMultiSelect() override { return !IsGridMode(); }
  bool GetGroupPanelVisible() const { return showGroupPanel_; }
  // The hint an empty group panel shows.
  const String& GroupPanelText() const { return groupPanelText_; }
  // Group column i's header button in the group panel (window coordinates): 100 pixels wide, one header high, each
  // 104 pixels right of and half a header below the one before, the first at (8, 8).
  TRect GetGroupHeaderRect(int index) const;
  // Hit tests for the program. Row-area points have y = 0 at the column header, the group panel above it
  // (-height < y <= 0); window points have y = 0 at the top of the client area.
  bool PointInGroupPanel(TPoint rowAreaPoint);
  bool PointInFooterPanel(TPoint windowPoint);
  TdiDBTreeListColumn* GetGroupColumnAt(int x, int y);
  TdiDBTreeListColumn* GetFooterColumnAt(int x, int y);
  // The group position a column dropped at the point would take: the number of group headers whose middle is not
  // right of it.
  int GetColumnArrowsPos(TPoint point) const;
  // Paints one footer cell: a sunken frame, then the column's footer text (none in grid mode), unless the column's
  // OnDrawSummaryFooter paints it.
  virtual void DoDrawFooter(TCanvas& canvas, TRect rect, TdiDBTreeListColumn& column);
  // Paints the group panel's background instead of the grid while the indicator is off.
  std::function<void(TComponent* sender, TCanvas& canvas, const TRect& rect)> OnBackgroundDrawEvent;
  // Every cell before the column's own OnCustomDraw; `column` is the group column for a group row.
  std::function<void(TComponent* sender, TCanvas& canvas, const TRect& rect, TdiTreeListNode* node,
                     TdiDBTreeListColumn* column, const String& text, TFont& font, TColor& color, bool selected,
                     bool focused, bool& done)>
      OnCustomDraw;
  void DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, int column, const String& text,
                    TFont& font, TColor& color, bool selected, bool focused, bool& done) override;
  // The column's OnCustomDrawHeader, else its header glyph (its transparent colour left out).
  bool DrawHeaderImage(TCanvas& canvas, TRect& rect, int column) override;
  // GridLineColor when set; else, with nothing grouped, button shadow on a button-face background and button face
  // on any other.
  TColor GetGridColor(TColor color) override;

  // ---- Column and group header drags ----
  // Over the group panel the arrows stand at the group position a drop would take.
  void CalcArrowsPos(TPoint& point) override;
  // Over the group panel the grid's cursor, or the delete cursor for a column that cannot be grouped.
  void GetDragImageCursor(TPoint point, TCursor& cursor) override;
  // A drop into the group panel groups the dragged column there (a group column moves, at most to the last
  // position); a group header dropped elsewhere is ungrouped, shown on the column header or hidden on the
  // customizing window.
  void EndDragColumn(bool accept) override;
  // Also while a group header is pressed or dragged.
  bool GetIsCustomizing() const override;
  TdiDBTreeListColumn* PressedGroupColumn() const { return pressedGroupColumn_; }

  // ---- Grouping ----
  void AddGroupColumn(TdiDBTreeListColumn* column) { InsertGroupColumn(GroupColumnsCount(), column); }
  // Groups the column at the index (clamped), hides it and, outside a grouping bracket, reloads the rows.
  void InsertGroupColumn(int index, TdiDBTreeListColumn* column);
  // Ungroups the column at the index and shows it again without a sort mark.
  void DeleteGroupColumn(int index);
  void ClearGroupColumns() override;
  void RebuildGroupIndexes();
  // A bracket over group column changes: the outermost end reloads the rows once.
  void BeginGrouping() override;
  void EndGrouping() override;
  int GroupingLockCount() const override { return groupingLock_; }
  // Moves the column to group position `index` (-1: ungroups it) in one bracket.
  void SetGroupIndex(int index, TdiDBTreeListColumn* column) override;
  void ChangedGroupColumn(TdiDBTreeListColumn* column) override;
  // Groups the columns by their stored group indexes (the first of equal indexes wins).
  void RefreshGroupColumns();
  TdiVOVoraColumnAllowEvent OnAddGroupColumn;

  // ---- Sorting (load-all mode only: the data set is never reordered) ----
  // A header click: OnColumnSorting may refuse; outside grid mode the column's mark steps up, down, up...; then
  // OnColumnClick, also when refused or in grid mode.
  void DoColumnClick(int column) override;
  void DoColumnSort(TdiDBTreeListColumn* column);
  // A new mark sorts at once: the column's group rows, or the data rows inside their groups (not for a column on
  // a group column's field, whose rows are grouped by that value already).
  void SetColumnSorted(TdiDBTreeListColumn* column) override;
  void DoSortColumn(int level, int column, bool descending) override;
  // Rows of equal sort values in ascending key order, whichever the direction; none without a key.
  int CompareEqual(TdiTreeListNode* node1, TdiTreeListNode* node2) override;
  // In grid mode the ungrouped columns lose their marks (nothing is sorted there).
  void CheckSorted();
  TdiVOVoraColumnAllowEvent OnColumnSorting;
  std::function<void(TComponent* sender, int column)> OnColumnClick;

  // ---- Stored column layout ----
  // Per grid the group panel flag, per named column its visibility, position, group position, width and sort
  // mark. The settings-file form keeps them in the section "<parent name>_<grid name>" and one section per column
  // below it ("<prefix>\<column name>"); saving replaces only those sections (names compared without case) and
  // writes them in one update of the file. The registry form keeps them in the key and one subkey per column and
  // erases nothing. A column without a name is neither saved nor loaded. Loading applies, per column, visibility,
  // group position, width and sort mark, then orders the columns by their stored positions (equal positions keep
  // column order), all in one grouping bracket; missing values keep the current ones, a value that does not parse
  // or a sort mark out of range reads as the current value or no mark. With egoStoreToIniFile or
  // egoStoreToRegistry and a file name or key path, Loaded loads the layout and destruction saves it.
  void SaveToIniFile(const String& fileName);
  void LoadFromIniFile(const String& fileName);
  // Stores every value in one change of the registry: a key that cannot be written raises ERegistryException
  // and leaves the stored layout as it was.
  void SaveToRegistry(const String& path);
  // A missing key changes nothing.
  void LoadFromRegistry(const String& path);
  // "<parent name>_<grid name>" (no parent: "_<grid name>").
  String LayoutSectionPrefix() const;
  const String& IniFileName() const { return iniFileName_; }
  void SetIniFileName(const String& name) { iniFileName_ = name; }
  const String& RegistryPath() const { return registryPath_; }
  void SetRegistryPath(const String& path) { registryPath_ = path; }
  bool ShowGroupPanel() const { return showGroupPanel_; }
  void SetShowGroupPanel(bool show) { SetGroupPanelVisible(show); }

  // ---- Load-all rows ----
  // Searches `start`'s siblings from `startIndex` for the group row of `value` (binary search over their ascending
  // or descending group values); when absent, `node` is the sibling a new group row belongs before (null: at the
  // end). A comparison that raises counts as "less".
  bool FindGroupNode(TdiTreeListNode* start, const Variant& value, TdiTreeListNode*& node, bool descending,
                     int startIndex);
  // The column's text and raw value (and lookup key) of the current record into the row.
  void AssignNodeValues(TdiVOVoraNode& node, TdiDBTreeListColumn& column);
  // Every bound column, the key value and the preview text of the current record into the row.
  void AssignNodeAllValues(TdiVOVoraNode& node);
  // Every group row takes the key value and record index of its first child (children first).
  void CorrectIdGroupNodes();
  // The row's raw value for the column (the lookup key for a lookup column); else its stored text, Null when empty.
  Variant GetColumnVariantData(TdiTreeListNode* node, TdiDBTreeListColumn& column) const;
  // Flattens the tree: the data rows become the top-level rows in their display order; the group rows go.
  void MoveNodesToRoot();
  // A regroup may reuse the rows instead of reading the records: egoSmartReload after a change of grouping only.
  bool IsSmartReload() const;
  void SetFlagSmartReload() { smartReload_ = true; }
  void ResetFullRefresh() { fullRefresh_ = true; }
  int RecordCounter() const { return recordCounter_; }

  // ---- Focus and the current record ----
  // Grid mode: moves the data set to the row. Load-all mode: moves the data set to the row's record first (by key
  // or by record index difference); a move that fails leaves the focus where it was.
  void SetFocusedNode(TdiTreeListNode* node, int column, bool makeVisible) override;
  // Answers false only when the data set's move raised.
  bool LocateByNode(TdiTreeListNode* oldNode, TdiTreeListNode* node, bool useLocate, const Variant& key);
  // Focuses the row of the data set's current record (load-all mode).
  void FindNodeById();
  // The first data row (depth first) whose key equals `key`; none in grid mode.
  TdiTreeListNode* FindNodeByKeyValue(const Variant& key);
  void AddNodeLink(TdiTreeListNode* node);
  bool ValidateNode(TdiTreeListNode* node) const;
  bool Locating() const { return locating_; }
  // Enables the data set's controls after a scope in which they were off while the grid's rows were only read (an
  // export): outside grid mode the change they report is the grid's own and leaves the rows as they are.
  void EnableControlsAfterReading(TDataSet& dataSet);
  bool LocatePending() const { return locatePending_; }

  // ---- Data changes ----
  // A change of the data set: grid mode repaints from the record buffer; load-all mode adds the row of a record
  // being inserted, or rebuilds the rows (with egoSmartRefresh only the changed row is patched) and focuses the
  // current record's row. A change caused by the grid's own moves is ignored, and while another grid on the same
  // data set moves it this one only follows the current record.
  void DataChanged() override;
  // The data set took one record, its current one, the others unchanged: load-all mode without group rows or
  // summaries adds the one row where a full rebuild would place it (the sorted column's order, else the records'),
  // with the later records' indexes moved on and the selected records' entries following their bookmarks as a
  // rebuild's would, and focuses it; everything else is DataChanged.
  void RecordAdded() override;
  // A field of the current record changed: the focused row shows it and becomes the edited row.
  void RecordChanged(TField* field) override;
  // egoSmartRefresh applies: no layout change under way, the data set off its ends, and not one lone record row
  // at the top of a grouped tree.
  bool IsSmartRefresh() const;
  // Patches the row of the current record (and the row being edited) instead of rebuilding the tree.
  void SmartRefreshNode();
  // The row's values read again from the current record (a group row stands for its child of the current key);
  // an unmodified editor takes a changed field's text.
  void NodeRecordChanged(TField* field, TdiTreeListNode*& node);
  void RefreshNodeValues(TdiTreeListNode*& node);
  // A row for the record being inserted: beside the focused leaf (appended when `append`), focused, edited, and
  // the record's group fields filled with its groups' values.
  void InsertNode(bool append);
  // ---- Summaries ----
  // Computes every group and footer summary again over the rows; with a record row (the one that changed), first
  // moves it under the group rows its values belong to (made where missing, in sorted place) and frees the group
  // rows it leaves empty. A sorted column and summary-sorted group columns are sorted again.
  virtual void ReCalcSummary(TdiTreeListNode* node);
  // Ends a pass: count summaries become record counts, averages are divided by them (a group row without records
  // keeps its value; the footer average only unless `noAverage`); then OnAfterCalcSummary.
  void CalcSummary(bool noAverage);
  void AssignSummaryFields() override;
  // Resolves the footer fields and zeroes the footer values.
  void AssignSummaryFooterFields();
  // Per group level, the column showing that level's summary field (null when none does).
  std::vector<TdiDBTreeListColumn*> MakeSummaryFieldList() const;
  // Per column, the column showing its footer summary field (null when none does).
  std::vector<TdiDBTreeListColumn*> MakeSummaryFooterFieldList() const;
  // Adds one record's contribution to `group` and each of its ancestors: the record row's value in the list's
  // column, or, without a record row, the current record's value of the resolved summary field.
  void LoadSummaryValues(TdiTreeListNode* group, TdiTreeListNode* record,
                         const std::vector<TdiDBTreeListColumn*>& list);
  void LoadSummaryFooterValues(TdiTreeListNode* record, const std::vector<TdiDBTreeListColumn*>& list);
  // The row's raw value for the column as a number; 0 for no column or a value that is not numeric or a date.
  long double GetNodeVarData(TdiTreeListNode* node, TdiDBTreeListColumn* column) const;
  // The row's summary value passed through double precision, as the texts and the sort see it.
  long double GetSummaryValue(TdiTreeListNode* node) override;
  String GetCustomSummaryText(TdiTreeListNode* node);
  // Orders the group rows of each marked group column with SortBySummary by their summary values.
  void SortingBySummary();
  // The column at the absolute index is grouped and sorted by summary.
  bool IsSummaryColumn(int absoluteIndex) const;
  void DoBeforeCalcSummary();
  TNotifyEvent OnBeforeCalcSummary;
  TNotifyEvent OnAfterCalcSummary;
  std::function<void(TComponent* sender, TdiTreeListNode* node, String& text)> OnCustomSummaryText;
  std::function<void(TComponent* sender, TdiTreeListNode* node, TDataSet& dataSet, long double& value)>
      OnSummaryNode;

  // A selection block: the outermost end fires OnChangeNodeEx when the focused row's level, its selected state or
  // its key changed across the block.
  void BeginSelection() override;
  void EndSelection() override;
  void UpdateData() override;
  // Puts the focus on the row of the link's active record.
  void UpdateActive();
  // Clears the rows and loads them again (a smart reload regroups the rows it has).
  void ReLoadGroupList();
  // Reads the records again under the group rows it has, keeping the data rows whose record stays in its group.
  void RefreshGroupList();
  void FieldRemoved(TField& field) override;

  // ---- Multi-selection by bookmark ----
  // The selection is the list of the selected records' bookmarks in the data set's bookmark order; in load-all mode
  // each entry carries its row, in grid mode none. Selecting a row in load-all mode reads the data set's current
  // record, so only the focused row can join; ranges focus each row in turn with the data set's controls disabled.
  int GetSelectedCount() override { return bookmarks_.Count(); }
  // The row of entry `index`; none out of range and in grid mode.
  TdiTreeListNode* GetSelectedItem(int index) override;
  // The bookmark of entry `index` (EListError out of range).
  TBookmarkStr GetSelectedRow(int index) const { return bookmarks_.Get(index); }
  bool IsNodeSelected(TdiTreeListNode* node) override;
  // Nothing without egoMultiSelect or an active link.
  void NodeSelected(TdiTreeListNode* node, bool selected) override;
  // OnCanNodeSelected, then, in load-all mode without egoExtMultiSelect, data rows only beside data rows and a
  // group row only alone.
  bool CanNodeSelected(TdiTreeListNode* node) override;
  // Load-all mode: every displayed row between the two, each focused in turn (nothing while the data set edits).
  void SelectNodes(TdiTreeListNode* node1, TdiTreeListNode* node2) override;
  // Grid mode keeps the anchor as a bookmark.
  void SetSelectionAnchor(TdiTreeListNode* node) override;
  int CompareSelectionAnchor(TdiTreeListNode* node) override;
  void ClearSelection() override;
  void InvalidateSelection() override;
  // Deletes the selected records (not group rows), from the last entry to the first, and puts the data set back on
  // its record. Without egoExtMultiSelect the first failure stops and passes on, the selection emptied; with it
  // every entry is tried, the records that could not be deleted stay selected and one EDatabaseError names how
  // many they are with the first failure's message. Asks nothing.
  void DeleteSelection() override;
  // Grid mode: the records from the anchor through `count` records past the current one (0: to the first or last
  // record) become the selection; the data set ends on the last one added.
  void SelectRecords(bool backward, int count);
  // Every record (load-all mode: every row, groups expanded; the first group row only with egoExtMultiSelect).
  void SelectAll();

  // ---- Export ----
  // Writes the grid to a new HTML file: every row, or with `saveAll` false the selection when there is one.
  void SaveToHTML(const String& fileName, bool saveAll);
  // Writes the grid to a new BIFF4 worksheet file, rows chosen as for `SaveToHTML`.
  void SaveToXLS(const String& fileName, bool saveAll);
  // Drops the entries whose records are gone (a pending edit is posted or cancelled first); true when one went.
  bool RefreshBookmarks();
  // Grid mode: the header line, then the selected records (or every record of the data set) one line each.
  void SaveSelectedToStrings(TStrings& list) override;
  void SaveAllToStrings(TStrings& list) override;
  // The confirmation of a keyboard delete: true without egoConfirmDelete, else whether the user chose OK.
  bool ConfirmDelete();
  // The data set's bookmark order; -1 while the link is inactive.
  int CompareBkm(const TBookmarkStr& a, const TBookmarkStr& b) const;
  // Whether the bookmark is an entry; `index` is its place or where it belongs. The last answer is cached until the
  // list changes.
  bool FindBkm(const TBookmarkStr& bookmark, int& index);
  const TBookmarkStr& AnchorBookmark() const { return anchorBookmark_; }

  // ---- Editing through the focused column's field ----
  // A data row with an active link; never a group row, and in load-all mode only with egoCanNavigation.
  bool CanEditShow() override;
  void DoBeforeEditing(TdiTreeListNode* node, bool& allow) override;
  // Puts the data set into edit state through the link when the focused column's field may be changed.
  bool CanEditModify() override;
  bool CanEditAcceptKey(char key) override;
  // A time as "hh:nn:ss", any other field's edit text.
  String GetEditText() override;
  String GetEditMask() override;
  // A string field's size; 0 (no limit) for the others.
  int GetEditLimit() override;
  // Once an edit has begun, the text goes into the field (an empty date or time clears it; an unreadable one raises
  // EConvertError) and into the row; OnEdited follows in every case.
  void SetEditText(TdiTreeListNode* node, int column, const String& text) override;
  // An edited date or time that cannot be read raises EConvertError here and the editor stays open.
  void HideEditor() override;
  void CloseEditor() override;

  // ---- Answers to the layers below ----
  TdiGridDataLink* GetDataLink() const override { return const_cast<TdiGridDataLink*>(&link_); }
  TDataSource* GetDataSource() const override { return link_.DataSource(); }
  bool GetReadOnly() const override;
  using TCustomdiDBTreeListControl::GetReadOnly;
  bool CanNavigation() const override { return HasOption(TdiVOVoraOption::egoCanNavigation); }
  bool ShowHourGlass() override { return HasOption(TdiVOVoraOption::egoShowHourGlass); }
  bool CanDblClick() override { return HasOption(TdiVOVoraOption::egoDblClick); }
  bool AcquireFocus() override;

  // Layout.
  void BeginCustomLayout() override;
  void EndCustomLayout() override;
  void SetLayoutChanging(bool changing) override { layoutChanging_ = changing; }
  void AssignPreviewField();
  std::unique_ptr<TdiTreeListNode> CreateNode() override;
  void ForgetNode(TdiTreeListNode* node) override;
  TRect ClientRect() override;
  TPoint ClientOrigin() override;
  int GetClientHeight() override;

  // Rows and values.
  String GetNodeText(TdiTreeListNode* node, int column) override;
  Variant GetNodeValue(TdiTreeListNode* node, int absoluteIndex) override;
  Variant GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) override;
  void SetNodeValue(TdiTreeListNode* node, int absoluteIndex, const Variant& value) override;
  String GetPreviewText(TdiTreeListNode* node) override;
  int GetNodePreviewLines(TdiTreeListNode* node) override;
  bool IsAutoPreview() override;
  int GetNodeImageIndex(TdiTreeListNode*) override { return -1; }
  int GetNodeSelectedIndex(TdiTreeListNode*) override { return -1; }
  int GetNodeStateIndex(TdiTreeListNode*) override { return -1; }
  void SetNodeImageIndex(TdiTreeListNode*, int) override {}
  void SetNodeSelectedIndex(TdiTreeListNode*, int) override {}
  void SetNodeStateIndex(TdiTreeListNode*, int) override {}

  // Columns (visible indexes unless named absolute; an index out of range answers 0 or nothing).
  String GetColumnCaption(TdiTreeListNode* node, int column) override;
  String GetAbsoluteColumnCaption(TdiTreeListNode* node, int absoluteIndex) override;
  TAlignment GetColumnAlignment(TdiTreeListNode* node, int column) override;
  int GetColumnCount(TdiTreeListNode* node) override;
  int GetColumnMinWidth(TdiTreeListNode* node, int column) override;
  TdiTreeListColumnSort GetColumnSorted(TdiTreeListNode* node, int column) override;
  int GetColumnWidth(TdiTreeListNode* node, int column) override;
  int GetColumnsWidth() override;
  int GetAbsoluteColumnWidth(TdiTreeListNode* node, int absoluteIndex) override;
  void ChangeRealWidth(int& width) override;
  bool GetDisableColumnCaption(TdiTreeListNode* node, int column) override;
  TPersistent* GetColumnObject(TdiTreeListNode* node, int absoluteIndex) override;
  int GetTotalColumnCount(TdiTreeListNode* node) override { (void)node; return GetColumnsCount(); }
  void ChangedColumnWidth(TdiTreeListNode* node, int column, int width) override;
  void WriteColumnWidth(TdiTreeListNode* node, int absoluteIndex, int width) override;
  void ColumnMoved(int fromIndex, int toIndex) override;
  // The customizing window lists the hidden columns whose customizing is not disabled.
  bool GetColumnDisableCustomizing(TdiTreeListNode* node, TPersistent* column) override;
  bool IsColumnInListBox(TdiTreeListNode* node, TPersistent* column) override;
  // The dragged group header or the customizing list's selected column shown before visible position `column`
  // (OnShowColumn tells, not for a group header).
  void ShowColumn(int column) override;
  // The visible column hidden (OnHideColumn tells first).
  void HideColumn(int column) override;
  TdiVOVoraColumnEvent OnShowColumn;
  TdiVOVoraColumnEvent OnHideColumn;
  // Every column's width becomes one the program assigned.
  void StabilizeAutoWidth();

  // The window onto the link's buffer.
  void SetFocusedNumber(int index) override;
  bool IsTopNode(TdiTreeListNode* node) override;
  bool IsLastNode(TdiTreeListNode* node) override;
  int GetVisibleRowCount() override;
  void UpdateRowCount() override;
  void UpdateScrollBars() override;
  void GetVScrollInfo(int& min, int& max, int& pos, int& page, UINT& mask) override;
  bool IsVScrollDisableHide() override;
  void BeginPaintNode(TdiTreeListNode* node) override;
  void EndPaintNode(TdiTreeListNode* node) override;
  bool IsEmptyRow(TdiTreeListNode* node) override;

  // A grouping bracket for a scope; closed also when the scope is left by an error.
  class GroupingBracket {
  public:
    explicit GroupingBracket(TCustomDiVOVora& grid) : grid_(grid) { grid_.BeginGrouping(); }
    ~GroupingBracket() noexcept(false);
    GroupingBracket(const GroupingBracket&) = delete;
    GroupingBracket& operator=(const GroupingBracket&) = delete;

  private:
    TCustomDiVOVora& grid_;
  };

  // Makes the row's record the link's active record for the bracket's life (grid mode with an active link only).
  class RowBracket {
  public:
    RowBracket(TCustomDiVOVora& grid, TdiTreeListNode* node);
    ~RowBracket();
    RowBracket(const RowBracket&) = delete;
    RowBracket& operator=(const RowBracket&) = delete;

  private:
    TdiGridDataLink* link_ = nullptr;
    int saved_ = 0;
  };

protected:
  // Record keys first (deleting, appending, inserting, posting and cancelling records, ranges of records in grid
  // mode); OnKeyDown runs once per key, before them, and is put back however the key ends.
  void KeyDown(int& key, TShiftState shift) override;
  // A double click on a record row only fires OnDblClick (egoDblClick is not asked); positions are window client
  // coordinates, the group panel above the rows taken off.
  // A left press on a group header may become its drag.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  // A group header pressed and moved more than 3 pixels starts its drag.
  void MouseMove(TShiftState shift, int x, int y) override;
  // A group header pressed and released without a drag cycles its sort (either button).
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void CreateParams(TCreateParams& params) override;
  // The frame's indicator strip, the group panel's offset of right clicks, characters, scroll bars by whole
  // columns or by records, and leaving the grid.
  void Dispatch(TMessage& message) override;
  void Paint() override;
  // The group columns in group order (the grouping layer keeps them).
  std::vector<TdiDBTreeListColumn*>& GroupColumns() { return groupColumns_; }
  bool LoadingGrid() const { return loadingGrid_; }

private:
  bool IsGroupRow(const TdiTreeListNode* node) const { return node != nullptr && node->HasChildren(); }
  // The column a row shows at a visible position: its level's group column for a group row.
  TdiDBTreeListColumn* RowColumn(TdiTreeListNode* node, int column);
  String StoredText(TdiTreeListNode* node, int absoluteIndex) const;
  // The full read and the regroup of LoadGroupList; both answer the number of data rows.
  int ReadRows(TDataSet& dataSet, std::vector<TdiTreeListNode*>* reuse,
               const std::vector<TdiDBTreeListColumn*>& summaryList);
  int RegroupRows(const std::vector<TdiDBTreeListColumn*>& summaryList);
  // Frees the rows no record took again, with the group rows they would leave empty.
  void FreeLeftOverRows(std::vector<TdiTreeListNode*>* reuse);
  // Sorts the data rows inside their groups by the sorted column, finishes the summaries (`smart`: a regroup,
  // whose footer values are final already), orders summary-sorted group rows; the group rows follow their first
  // rows.
  void SortAndCorrect(bool smart);
  // Moves a record row under the group rows of its values, made where missing; frees the group rows it empties.
  void RegroupRow(TdiTreeListNode* node);
  // Appends or frees top-level nodes until there are `count`.
  void SetNodeCount(int count);
  // The row of a record the data set took (RecordAdded); false, with nothing changed, where only a rebuild can show
  // it.
  bool AddRecordRow();
  bool CanAddRecordRow() const;
  // The current record's place in the data set's order (of `rows` + 1 records): its record number where the data set
  // keeps them in sequence, else the records before it, counted by stepping back and forth; -1 when a move fails.
  int RecordPlace(TDataSet& dataSet, int rows);
  // The top-level place of a new row by the sorted column; -1 when two rows would compare equal.
  int SortedPlace(TdiTreeListNode* row, const TdiDBTreeListColumn& sorted);
  // The entries of the selection on the rows that carry their bookmarks now.
  void FollowSelectedBookmarks(TDataSet& dataSet);
  bool Designing() const { return ComponentState().Contains(TComponentStateItem::csDesigning); }

  TdiGridDataLink link_;
  TdiVOVoraOptions options_;
  String keyFieldName_;
  TField* keyField_ = nullptr;
  String previewFieldName_;
  TField* previewField_ = nullptr;
  int previewLines_ = 2;
  TColor groupPanelColor_ = clBtnShadow;
  TColor groupPanelFontColor_ = clBtnFace;
  String groupPanelText_ = "Drag a column header here to group by that column";
  std::vector<TdiDBTreeListColumn*> groupColumns_;
  std::vector<TdiTreeListNode*> nodeLinks_;
  TdiTreeListNode* editedNode_ = nullptr;
  Variant editedKey_ = Variant::MakeNull();
  int savedFocusedColumn_ = -1;
  int savedActiveRecord_ = 0;
  bool loadingGrid_ = false;
  bool updatingScrollBars_ = false;
  bool updatingActive_ = false;
  bool locating_ = false;
  bool locatePending_ = false;
  bool skipSmartRefresh_ = false;
  bool layoutChanging_ = false;
  bool refreshing_ = false;
  // The focused row as the outermost selection block began: level (-1: none), selected state and key.
  struct SelectionSnapshot {
    int level = -1;
    bool selected = false;
    Variant key = Variant::MakeNull();
  };
  SelectionSnapshot TakeSelectionSnapshot();
  SelectionSnapshot selectionSnapshot_;
  // The record rows of the tree (group rows not counted).
  int DataRowCount() const;
  // Another grid on the same data set is moving it.
  bool OtherGridLocates() const;
  bool groupRefresh_ = false;
  bool groupColumnChange_ = false;
  bool smartReload_ = false;
  bool fullRefresh_ = false;
  int groupingLock_ = 0;
  std::vector<String> savedGroupFields_;
  int recordCounter_ = 0;
  String iniFileName_;
  String registryPath_;
  bool showGroupPanel_ = false;
  bool showSummaryFooter_ = false;
  // The group header gesture: the group column last pressed, where the left button went down (window
  // coordinates), and whether that press may still become a drag.
  TdiDBTreeListColumn* pressedGroupColumn_ = nullptr;
  TPoint groupHeaderDown_{0, 0};
  bool groupHeaderPressed_ = false;
  void PaintGroupPanel(TCanvas& canvas);
  // Paints the footer band and leaves its cells out of the clip.
  void PaintFooter(TCanvas& canvas, TRect band);
  // The parts of Dispatch.
  bool HandleFrameMessage(TMessage& message);
  bool HandleInputMessage(TMessage& message);
  void ScrollGroupPanel();
  // Draws the strip on a device context of the whole window.
  void PaintIndicator(HDC dc);
  void HorizontalScrollByColumns(int code);
  void VerticalScrollByRecords(int code, int thumb);
  // One stored value of the grid (empty column name) or of a named column, or the default.
  using LayoutReader = std::function<int(const String& column, const char* key, int defaultValue)>;
  void ApplyLayout(const LayoutReader& read);
  // Saves, once, to the places egoStoreToIniFile and egoStoreToRegistry name (destruction, or before the first
  // column goes with its owner); a failure goes to the application's exception handler.
  void StoreLayout() noexcept;
  void ColumnGoing() override { StoreLayout(); }
  bool layoutStored_ = false;

  // The grid's part of a key; true when the tree list must not see it.
  bool RecordKeyDown(int& key, TShiftState shift);
  // The data set inserts a record nothing was typed into (at its end, when asked).
  bool UntouchedInsert(bool atEnd) const;
  // The field of the column at the focused column's absolute index.
  TField* EditedColumnField();
  void CheckEditedText();

  // The selection: the bookmark list, each selected row's bookmark (load-all mode), the copy kept across a
  // rebuild, the grid-mode anchor and the search cache.
  void InsertEntry(int index, const TBookmarkStr& bookmark, TdiTreeListNode* node);
  void DeleteEntry(int index);
  void ClearEntries();
  // The entry carrying the row, -1 when none.
  int EntryOf(const TdiTreeListNode* node);
  TBookmarkStr RowBookmark(TdiTreeListNode* node);
  // The current record's cells as one tab-separated line.
  String CurrentRecordTabText();
  // Every displayed row from one node to the other, in display order.
  std::vector<TdiTreeListNode*> DisplayRange(TdiTreeListNode* node1, TdiTreeListNode* node2);
  // Before the rows are read again: with a key field the selected records are kept by key and the selection is
  // emptied (a bookmark may be a record's place in a result that is read anew, a query's, and then names another
  // record afterwards); without one, by bookmark.
  void SaveBookmarks();
  // A rebuilt data row of a record that was selected is selected again; answers whether it was.
  bool RestoreBookmark(TdiTreeListNode* node, const TBookmarkStr& bookmark);
  // The row being read for the data set's current record is selected again when its record was: by key with a key
  // field (a reused row too), else by bookmark (new rows only: a reused row keeps its entry).
  void RestoreSelected(TdiTreeListNode* row, TDataSet& dataSet, bool reused);
  TStringList bookmarks_;
  std::unordered_map<const TdiTreeListNode*, TBookmarkStr> selectedRows_;
  std::vector<TBookmarkStr> savedBookmarks_;
  std::vector<Variant> savedKeys_;  // in Variant::Compare order
  TBookmarkStr anchorBookmark_;
  struct BookmarkCache {
    TBookmarkStr bookmark;
    int index = -1;
    bool found = false;
  } bkmCache_;
};

// Whether two values compare equal; a comparison that raises (no common kind) counts as unequal.
bool SameVariant(const Variant& a, const Variant& b);

// The data grid component.
class TdiVOVora : public TCustomDiVOVora {
public:
  using TCustomDiVOVora::TCustomDiVOVora;
  String ClassName() const override { return "TdiVOVora"; }
};

} // namespace qv
