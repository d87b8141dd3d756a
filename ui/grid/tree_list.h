// The tree-list control core: the owner-drawn, multi-column tree/list control on which the unbound tree list and the
// data grid are built.
//
// The control owns its top-level nodes (`NodeList`; a node owns its children), the focused node and column, the first
// visible row and the horizontal offset, the interaction state, the options, the header and preview fonts and the
// index of displayed rows. It keeps no columns and no cell values: a descendant answers every column and value
// question through the virtual interface below (pure virtual where the core has no answer). Image lists are referred
// to, not owned: the control hears their changes through two change links and forgets a list that is freed.
//
// Index of displayed rows: three lists (the rows in display order, the same rows ordered by node identity with
// `std::less`, and each of those rows' display position) answer row numbers and next/prior rows with one binary
// search. They are emptied by `BeginUpdate`, by a node's deletion and by layout, and rebuilt whenever no update is
// open; while they are empty, the same questions are answered by walking the tree.
//
// Invariants: `FocusedNode`, `TopVisibleNode`, `SelectionAnchor`, `OldFocusedNode`, `DownNode`, `HitInfo.Node`,
// `EditingNode` and every `NodeWatch` are null or nodes of this control: `DeleteNode` repairs them before a node goes,
// and a descendant's `ForgetNode` drops the node from its own stores. A handler that keeps a node across a call that
// can reload the rows keeps it in a `NodeWatch`. Every bracket (update, selection, expansion) is closed by an RAII
// guard, so a handler that throws leaves every count where it was.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/canvas/image_list.h"
#include "platform/rtl/lists.h"
#include "ui/grid/drag_overlay.h"
#include "ui/grid/in_place_editor.h"
#include "ui/grid/tree_list_node.h"

namespace qv {

class TColumnsListBox;

enum class TdiTreeListOption {
  aoColumnSizing, aoColumnMoving, aoEditing, aoTabs, aoTabThrough, aoRowSelect, aoMultiSelect, aoImmediateEditor,
  aoPreview, aoDrawEndEllipsis, aoAutoWidth, aoExtMultiSelect, aoExtCustomizing, aoHideFocusRect, aoAutoSort,
  aoCaseInsensitive
};
using TdiTreeListOptions = TSet<TdiTreeListOption>;
// The default set, 55 as a number.
inline const TdiTreeListOptions kDefaultTreeListOptions{TdiTreeListOption::aoColumnSizing,
                                                        TdiTreeListOption::aoColumnMoving, TdiTreeListOption::aoEditing,
                                                        TdiTreeListOption::aoTabThrough, TdiTreeListOption::aoRowSelect};

enum class TdiTreeListState { tsNormal, tsColumnSizing, tsEditing, tsColumnDraging, tsColumnDown, tsNodeDraging, tsNodeDown };
enum class TdiTreeListHitTest {
  htNowhere, htColumn, htColumnEdge, htButton, htIcon, htStateIcon, htIndent, htLabel, htRight, htOutside
};
enum class TdiTreeListColumnSort { csNone, csDown, csUp };
enum class TdiTreeListPaintStyle { psStandard, psOutlook };
enum class TdiLookAndFeel { lfStandard, lfFlat };

struct TdiTreeListHitInfo {
  int Column = -1;
  TdiTreeListNode* Node = nullptr;
  int Row = -1;
  TdiTreeListHitTest HitTest = TdiTreeListHitTest::htNowhere;
};

using TdiTreeListNodeEvent = std::function<void(TComponent* sender, TdiTreeListNode* node)>;
using TdiTreeListNodeAllowEvent = std::function<void(TComponent* sender, TdiTreeListNode* node, bool& allow)>;
using TdiTreeListChangeNodeEvent =
    std::function<void(TComponent* sender, TdiTreeListNode* oldNode, TdiTreeListNode* node)>;
using TdiTreeListChangeColumnEvent = std::function<void(TComponent* sender, TdiTreeListNode* node, int column)>;
// A column moved from one visible position to another (the positions before the move).
using TdiTreeListColumnMovedEvent = std::function<void(TComponent* sender, int fromIndex, int toIndex)>;
using TdiTreeListCustomDrawPreviewEvent = std::function<void(TComponent* sender, TCanvas& canvas, const TRect& rect,
                                                             TdiTreeListNode* node, bool selected, String& text,
                                                             bool& done)>;
// The look of a header cell: the raised standard border, or the flat one with its outer sides.
enum class TdiHeaderStyle { hsStandard, hsFlat, hsLeft, hsRight };
using TdiHeaderStyles = TSet<TdiHeaderStyle>;
using TdiTreeListCompareEvent =
    std::function<void(TComponent* sender, TdiTreeListNode* node1, TdiTreeListNode* node2, int& compare)>;
// What the mouse selection rules did with a click: nothing (no multi-selection, or another button on a selected row),
// a Ctrl or Shift click that ends the mouse-down, a plain click that selected the row alone, or a plain click on a
// selected row whose reduction to that row waits for the mouse-up (so that dragging keeps the selection).
enum class TdiMouseSelection { msNone, msModifierClick, msSelected, msDeferred };

class TCustomdiTreeList : public TCustomdiContainer {
public:
  explicit TCustomdiTreeList(TComponent* owner);
  ~TCustomdiTreeList() override;
  String ClassName() const override { return "TCustomdiTreeList"; }

  // ---- Node list ----
  TdiTreeListNode* Add();
  TdiTreeListNode* AddFirst();
  // A new top-level node just before `before` (appended when null).
  TdiTreeListNode* Insert(TdiTreeListNode* before);
  void ClearNodes();
  int GetCount() const { return static_cast<int>(nodeList_.size()); }
  TdiTreeListNode* GetNode(int index) const;
  int IndexOf(const TdiTreeListNode* node) const;
  TdiTreeListNode* GetTopNode() const { return GetNode(0); }
  TdiTreeListNode* GetLastNode() const;
  void FullExpand();
  void FullCollapse();
  bool IsNodeVisible(const TdiTreeListNode* node) const;
  void MakeNodeVisible(TdiTreeListNode* node);
  TdiTreeListNode* GetNextVisible(const TdiTreeListNode* node) const;
  int GetAbsoluteCount() const;
  int GetAbsoluteIndex(const TdiTreeListNode* node) const;
  TdiTreeListNode* GetAbsoluteNode(int index) const;

  // ---- The index of displayed rows ----
  void ClearListNodes();
  void MakeListNodes();
  // The position of `node` in the identity-ordered list; -1 when absent.
  int FindListNode(const TdiTreeListNode* node) const;
  bool IsSmartNavigation() const;

  // ---- Brackets ----
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  // `BeginUpdate` ... `EndUpdate` for a scope.
  class UpdateGuard {
  public:
    explicit UpdateGuard(TCustomdiTreeList& list) : list_(list), unwinding_(std::uncaught_exceptions()) {
      list_.BeginUpdate();
    }
    // Closes the bracket; a failure of the closing layout passes on unless an exception is already on its way.
    ~UpdateGuard() noexcept(false) {
      if (std::uncaught_exceptions() == unwinding_) {
        list_.EndUpdate();
        return;
      }
      try {
        list_.EndUpdate();
      } catch (...) {
      }
    }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

  private:
    TCustomdiTreeList& list_;
    int unwinding_;
  };

  // A node a handler keeps across a call that can reload the rows (a focus move that moves the data set, which
  // may post an edit and reload; a box; a selection change): `Get` turns null once the node is deleted, so the
  // handler asks it again after each such call instead of reading a freed node.
  class NodeWatch {
  public:
    NodeWatch(TCustomdiTreeList& list, TdiTreeListNode* node);
    ~NodeWatch();
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;
    TdiTreeListNode* Get() const { return node_; }

  private:
    friend class TCustomdiTreeList;
    TCustomdiTreeList& list_;
    TdiTreeListNode* node_;
  };

  // ---- Focus and state ----
  TdiTreeListNode* GetFocused() const { return focusedNode_; }
  int GetFocusedNumber() const;
  int GetFocusedColumn();
  void SetFocusedColumn(int column);
  TdiTreeListState State() const { return state_; }
  void SetState(TdiTreeListState state);
  TdiTreeListNode* TopVisibleNode() const { return topVisibleNode_; }
  int GetTopIndex() const { return GetAbsoluteIndex(topVisibleNode_); }
  TdiTreeListNode* SelectionAnchor() const { return selectionAnchor_; }
  TdiTreeListNode* DownNode() const { return downNode_; }
  TdiTreeListNode* EditingNode() const { return editingNode_; }
  int EditingColumn() const { return editingColumn_; }
  const TdiTreeListHitInfo& HitInfo() const { return hitInfo_; }
  int LeftCoord() const { return leftCoord_; }
  int RowCount() const { return rowCount_; }

  // ---- Properties ----
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value);
  TdiLookAndFeel LookAndFeel() const { return lookAndFeel_; }
  void SetLookAndFeel(TdiLookAndFeel value);
  TdiTreeListOptions Options() const { return options_; }
  void SetOptions(TdiTreeListOptions value);
  TdiTreeListPaintStyle PaintStyle() const { return paintStyle_; }
  void SetPaintStyle(TdiTreeListPaintStyle value);
  bool ShowButtons() const { return showButtons_; }
  void SetShowButtons(bool value) { SetRepaintFlag(showButtons_, value); }
  bool ShowGrid() const { return showGrid_; }
  void SetShowGrid(bool value) { SetLayoutFlag(showGrid_, value); }
  bool ShowHeader() const { return showHeader_; }
  void SetShowHeader(bool value) { SetLayoutFlag(showHeader_, value); }
  bool ShowLines() const { return showLines_; }
  void SetShowLines(bool value) { SetRepaintFlag(showLines_, value); }
  bool ShowRoot() const { return showRoot_; }
  void SetShowRoot(bool value) { SetRepaintFlag(showRoot_, value); }
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool value) { SetRepaintFlag(hideSelection_, value); }
  bool HideFocusRect() const { return hideFocusRect_; }
  void SetHideFocusRect(bool value) { SetRepaintFlag(hideFocusRect_, value); }
  TColor HeaderColor() const { return headerColor_; }
  void SetHeaderColor(TColor value) { SetRepaintColor(headerColor_, value); }
  TColor GroupNodeColor() const { return groupNodeColor_; }
  void SetGroupNodeColor(TColor value) { SetRepaintColor(groupNodeColor_, value); }
  TColor GroupNodeFontColor() const { return groupNodeFontColor_; }
  void SetGroupNodeFontColor(TColor value) { SetRepaintColor(groupNodeFontColor_, value); }
  TColor ArrowsColor() const { return arrowsColor_; }
  void SetArrowsColor(TColor value) { arrowsColor_ = value; }
  TColor GridLineColor() const { return gridLineColor_; }
  void SetGridLineColor(TColor value) { SetRepaintColor(gridLineColor_, value); }
  TFont& HeaderFont() { return headerFont_; }
  void SetHeaderFont(const TFont& font) { headerFont_.Assign(font); }
  TFont& PreviewFont() { return previewFont_; }
  void SetPreviewFont(const TFont& font) { previewFont_.Assign(font); }
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* list) { SetImageList(images_, imageLink_, list); }
  TImageList* StateImages() const { return stateImages_; }
  void SetStateImages(TImageList* list) { SetImageList(stateImages_, stateImageLink_, list); }
  TColor InactiveSelectionColor() const { return inactiveSelectionColor_; }
  TColor DefaultGridColor() const { return defaultGridColor_; }

  // ---- Events ----
  TdiTreeListNodeAllowEvent OnExpanding;
  TdiTreeListNodeEvent OnExpanded;
  TdiTreeListNodeAllowEvent OnCollapsing;
  TdiTreeListNodeEvent OnCollapsed;
  TdiTreeListChangeNodeEvent OnChangeNode;
  TdiTreeListChangeColumnEvent OnChangeColumn;
  TdiTreeListNodeEvent OnDeletion;
  TdiTreeListNodeAllowEvent OnEditing;
  TdiTreeListNodeEvent OnEdited;
  // Once per `ColumnMoved`, by a header drag or by a call.
  TdiTreeListColumnMovedEvent OnColumnMoved;
  TNotifyEvent OnSelectedCountChange;
  TNotifyEvent OnEndColumnsCustomizing;
  TdiTreeListNodeAllowEvent OnCanNodeSelected;
  TNotifyEvent OnChangeTopVisibleNode;
  // Once each time the outermost update bracket closes, after its layout: a handler that follows the rows (a count,
  // a summary) may leave the per-node events of a bracket alone (`UpdateCount() > 0`) and look once here.
  TNotifyEvent OnEndUpdate;
  // Replaces the key comparison of sorting; negated for a descending sort.
  TdiTreeListCompareEvent OnCompare;

  // ---- Sorting and text ----
  // Sorts the node lists at depth `level` (-1: every depth, collapsed subtrees included) by the sort key of the
  // absolute column. Keys of no common kind raise EVariantError; every list then still holds exactly its nodes.
  virtual void DoSortColumn(int level, int column, bool descending);
  void DoSortNodes(TdiTreeListNodeList& list, int column, bool descending);
  // The sort's order of two nodes with their keys (GetNodeVariant of the sorted column): negative when `node1`
  // comes first. Keys of no common kind raise EVariantError.
  int CompareSortedNodes(TdiTreeListNode* node1, const Variant& key1, TdiTreeListNode* node2, const Variant& key2,
                         bool descending);
  // The tie-break of equal keys: node identity in the core.
  virtual int CompareEqual(TdiTreeListNode* node1, TdiTreeListNode* node2);
  // The captions, each followed by a tab; the row's values, each followed by a tab.
  String GetHeaderTabText();
  String GetNodeTabText(TdiTreeListNode* node);
  virtual void SaveSelectedToStrings(TStrings& list);
  virtual void SaveAllToStrings(TStrings& list);
  void SaveSelectedToTextFile(const String& fileName);
  void SaveAllToTextFile(const String& fileName);
  void CopySelectedToClipboard();

  // ---- The virtual interface, in slot order ----
  virtual bool AcquireFocus() { return true; }
  virtual void AddNode(TdiTreeListNode* node);
  virtual void BeginCustomLayout() {}
  virtual bool CanColumnSizing(TdiTreeListNode* node, int column) { (void)node; (void)column; return true; }
  virtual bool CanDblClick() { return true; }
  virtual bool CanFullMultiSelect() { return true; }
  virtual bool CheckHasChildren(TdiTreeListNode* node) { return node->GetCount() > 0; }
  virtual void DeleteNode(TdiTreeListNode* node, TdiTreeListNode* prior, TdiTreeListNode* next, bool isLast,
                          bool wasVisible);
  virtual void EndCustomLayout() {}
  virtual void LayoutChanged();
  virtual bool ShowHourGlass() { return true; }
  virtual void UpdateNode(TdiTreeListNode* node, bool below);
  virtual bool CanSetData() { return true; }
  virtual void ChangedColumnWidth(TdiTreeListNode* node, int column, int width) = 0;
  virtual void ColumnMoved(int fromIndex, int toIndex) = 0;
  virtual std::unique_ptr<TdiTreeListNode> CreateNode() = 0;
  virtual void DoBestFitColumn(int column) { (void)column; }
  virtual String GetAbsoluteColumnCaption(TdiTreeListNode* node, int absoluteIndex) = 0;
  virtual int GetAbsoluteColumnIndex(int column) { return column; }
  virtual TAlignment GetColumnAlignment(TdiTreeListNode* node, int column) = 0;
  virtual String GetColumnCaption(TdiTreeListNode* node, int column) = 0;
  // Visible columns; a null node asks for the header's.
  virtual int GetColumnCount(TdiTreeListNode* node) = 0;
  virtual int GetColumnMinWidth(TdiTreeListNode* node, int column) = 0;
  virtual TdiTreeListColumnSort GetColumnSorted(TdiTreeListNode* node, int column) {
    (void)node; (void)column;
    return TdiTreeListColumnSort::csNone;
  }
  virtual int GetColumnsWidth() = 0;
  virtual int GetColumnWidth(TdiTreeListNode* node, int column) = 0;
  virtual bool GetDisableColumnCaption(TdiTreeListNode* node, int column) { (void)node; (void)column; return false; }
  virtual int GetNodeImageIndex(TdiTreeListNode* node) = 0;
  virtual int GetNodeSelectedIndex(TdiTreeListNode* node) = 0;
  virtual int GetNodeStateIndex(TdiTreeListNode* node) = 0;
  virtual String GetNodeText(TdiTreeListNode* node, int column) = 0;
  virtual Variant GetNodeValue(TdiTreeListNode* node, int absoluteIndex) = 0;
  // The sort key of a cell.
  virtual Variant GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) {
    (void)node; (void)absoluteIndex;
    return Variant(String());
  }
  virtual String GetPreviewText(TdiTreeListNode* node) { (void)node; return {}; }
  // All columns, hidden ones included.
  virtual int GetTotalColumnCount(TdiTreeListNode* node) = 0;
  virtual void SetFocusedNode(TdiTreeListNode* node, int column, bool makeVisible);
  virtual void SetFocusedNumber(int index);
  virtual void SetNodeImageIndex(TdiTreeListNode* node, int index) = 0;
  virtual void SetNodeSelectedIndex(TdiTreeListNode* node, int index) = 0;
  virtual void SetNodeStateIndex(TdiTreeListNode* node, int index) = 0;
  virtual void SetNodeValue(TdiTreeListNode* node, int absoluteIndex, const Variant& value) = 0;
  virtual void SetTopVisibleNode(TdiTreeListNode* node);
  virtual int GetNodePreviewLines(TdiTreeListNode* node) { (void)node; return 0; }
  virtual int GetVisibleRowCount() { return visibleRowCount_; }
  virtual bool IsVScrollDisableHide() { return false; }
  virtual void UpdateScrollBars();
  virtual bool IsLastNode(TdiTreeListNode* node) { return node == GetAbsoluteNode(GetAbsoluteCount() - 1); }
  virtual bool IsTopNode(TdiTreeListNode* node) { return node == GetTopNode(); }
  virtual void BeginPaintNode(TdiTreeListNode* node) { (void)node; }
  virtual void EndPaintNode(TdiTreeListNode* node) { (void)node; }
  // A row that stands for no data (the one empty row of a grid over an empty data set): painted neither selected
  // nor focused.
  virtual bool IsEmptyRow(TdiTreeListNode* node) { (void)node; return false; }
  virtual TColor GetGridColor(TColor color);
  virtual void ChangeRealWidth(int& width) { (void)width; }
  virtual int GetAbsoluteColumnWidth(TdiTreeListNode* node, int absoluteIndex) { (void)node; (void)absoluteIndex; return 64; }
  virtual int GetColumnFixedWidth(int absoluteIndex) { (void)absoluteIndex; return 64; }
  virtual void SetColumnFixedWidth(int absoluteIndex, int width) { (void)absoluteIndex; (void)width; }
  virtual void WriteColumnWidth(TdiTreeListNode* node, int absoluteIndex, int width) {
    (void)node; (void)absoluteIndex; (void)width;
  }
  virtual bool CanTreeListAcceptKey(int key, TShiftState shift) { (void)key; (void)shift; return true; }
  virtual TdiInplaceEdit* FindInplaceEdit(int column) { (void)column; return inplaceEdit_; }
  virtual void SetEditText(TdiTreeListNode* node, int column, const String& text) { (void)column; (void)text; DoAfterEditing(node); }
  virtual void ClearSelection();
  virtual void DeleteSelection() { shiftSelecting_ = false; }
  virtual void DoSelectedCountChange();
  virtual int GetSelectedCount() { return 0; }
  virtual TdiTreeListNode* GetSelectedItem(int index) { (void)index; return nullptr; }
  virtual bool IsNodeSelected(TdiTreeListNode* node) { (void)node; return false; }
  virtual void NodeSelected(TdiTreeListNode* node, bool selected) { (void)node; (void)selected; DoSelectedCountChange(); }
  virtual void SetSelectionAnchor(TdiTreeListNode* node) { selectionAnchor_ = node; }
  // Whether the row may join (or leave) the selection: `OnCanNodeSelected`, then, without aoExtMultiSelect, only
  // siblings of the selected rows.
  virtual bool CanNodeSelected(TdiTreeListNode* node);
  // 0 when the anchor is on the node's row, -1 when it is below it, else 1.
  virtual int CompareSelectionAnchor(TdiTreeListNode* node);
  // Selects the displayed rows from one node to the other, whichever comes first.
  virtual void SelectNodes(TdiTreeListNode* node1, TdiTreeListNode* node2);
  // Repaints the selected rows of the page.
  virtual void InvalidateSelection();
  void RedrawSelection() override { InvalidateSelection(); }
  virtual void DoAfterCollapse(TdiTreeListNode* node);
  virtual void DoAfterEditing(TdiTreeListNode* node);
  virtual void DoAfterExpand(TdiTreeListNode* node);
  virtual void DoBeforeCollapse(TdiTreeListNode* node, bool& allow);
  virtual void DoBeforeEditing(TdiTreeListNode* node, bool& allow);
  virtual void DoBeforeExpand(TdiTreeListNode* node, bool& allow);
  virtual void DoChangeColumn(TdiTreeListNode* node, int column);
  virtual void DoChangeNode(TdiTreeListNode* oldNode, TdiTreeListNode* node);
  virtual void DoColumnClick(int column) { (void)column; }
  virtual TPersistent* GetColumnObject(TdiTreeListNode* node, int absoluteIndex) { (void)node; (void)absoluteIndex; return nullptr; }
  virtual void HideColumn(int column) { (void)column; }
  virtual void ShowColumn(int column) { (void)column; }
  virtual void BeginSelection();
  virtual void EndSelection();
  int SelectionLockCount() const { return selectionLock_; }
  // `BeginSelection` ... `EndSelection` for a scope.
  class SelectionGuard {
  public:
    explicit SelectionGuard(TCustomdiTreeList& list) : list_(list), unwinding_(std::uncaught_exceptions()) {
      list_.BeginSelection();
    }
    // Closes the bracket; a failing count-change handler passes on unless an exception is already on its way.
    ~SelectionGuard() noexcept(false) {
      if (std::uncaught_exceptions() == unwinding_) {
        list_.EndSelection();
        return;
      }
      try {
        list_.EndSelection();
      } catch (...) {
      }
    }
    SelectionGuard(const SelectionGuard&) = delete;
    SelectionGuard& operator=(const SelectionGuard&) = delete;

  private:
    TCustomdiTreeList& list_;
    int unwinding_;
  };
  // A node is going: drop it from every store and cache of the descendant, whatever its options answer.
  virtual void ForgetNode(TdiTreeListNode* node) { (void)node; }

  // ---- Keyboard and multi-selection ----
  // An extension of the selection by Shift and the arrows is under way.
  bool ShiftSelecting() const { return shiftSelecting_; }
  // The mouse selection rules of a click on `node` (already focused; `oldFocused` was focused before), with
  // aoMultiSelect only; the mouse layer acts on the answer.
  TdiMouseSelection MouseSelectNode(TdiTreeListNode* node, TdiTreeListNode* oldFocused, TShiftState shift,
                                    bool leftButton);
  // ---- Mouse ----
  // The region under a client point.
  TdiTreeListHitInfo GetHitInfo(TPoint point);
  TdiTreeListHitTest GetHitTestInfoAt(int x, int y) { return GetHitInfo({x, y}).HitTest; }
  TdiTreeListNode* GetNodeAt(int x, int y) { return GetHitInfo({x, y}).Node; }
  // Ends a pressed header, a column drag or a sizing line without applying it.
  void CancelDragSizing();
  void FreeClickTimer();
  // Column dragging: the header cell's picture follows the mouse and the insertion arrows mark where it would go.
  virtual void StartDragColumn();
  void DoColumnDragging();
  // Ends a column drag, dropping the column when `accept`.
  virtual void EndDragColumn(bool accept);
  // The insertion arrows' screen position for the cursor at `point` (screen): (-100, -100) outside the header.
  virtual void CalcArrowsPos(TPoint& point);
  // The cursor of a column drag at the screen point: the drag cursor over the customizing window (where the column
  // would be hidden), unless it is the last visible column; the delete cursor there when it cannot be hidden.
  virtual void GetDragImageCursor(TPoint point, TCursor& cursor);
  // The drop index of a column drag at the client point may be changed here.
  virtual void DoEndDragColumn(TPoint point, int column, int& newIndex) { (void)point; (void)column; (void)newIndex; }
  // The visible column index where a column dragged at the client point would go: -1 outside the header.
  int ColumnDropIndex(TPoint point, int column);
  TPoint ArrowsPos() const { return arrowsPos_; }
  // The windows of the insertion arrows and of the dragged header cell while a column is dragged.
  const TDragOverlay* ArrowsOverlay() const { return arrowsOverlay_.get(); }
  const TDragOverlay* ColumnOverlay() const { return columnOverlay_.get(); }
  // The picture of the dragged rows while a node is dragged, and its window.
  const TImageList* GetDragImages() const { return nodeDragImages_.get(); }
  const TDragOverlay* NodeOverlay() const { return nodeOverlay_.get(); }
  // While the control itself drags: the edges scroll, the focus follows the mouse; OnDragOver decides.
  void DragOver(TControl* source, int x, int y, TDragState state, bool& accept) override;
  const TImageList* ColumnDragImages() const { return columnDragImages_.get(); }
  // Nested: the outermost HideDragImages takes the sizing line, the column drag's picture and arrows or the node
  // drag's picture off the screen, and the matching ShowDragImages puts them back where the gesture has got to
  // meanwhile (something can then paint the control without leaving a picture in it).
  void HideDragImages();
  void ShowDragImages();
  bool DragImagesHidden() const { return dragImagesHidden_ > 0; }
  virtual bool GetColumnDisableCustomizing(TdiTreeListNode* node, TPersistent* column) {
    (void)node; (void)column;
    return false;
  }
  // The picture of a column dragged from elsewhere (the customizing list) before StartDragColumn.
  void PrepareDragColumn(const TBitmap& bitmap);
  // What GetColumnObject answered for the dragged column.
  void SetDragColumnObject(TPersistent* column) { dragColumnObject_ = column; }
  TPersistent* DragColumnObject() const { return dragColumnObject_; }

  // ---- The columns customizing window ----
  // Opens a tool window listing the hidden columns (closing an open one first); nothing without a header.
  void ColumnsCustomizing();
  void EndColumnsCustomizing();
  // The customizing window is open (a descendant may count its own gestures as customizing).
  virtual bool GetIsCustomizing() const { return customizingForm_ != nullptr; }
  // The window is visible and the screen point lies in its client area.
  bool PointInCustomizingForm(TPoint screenPoint);
  void UpdateCustomizingColumns();
  TForm* CustomizingForm() const { return customizingForm_; }
  TColumnsListBox* ColumnsListBox() const { return columnsListBox_; }
  // Whether the customizing list shows the column.
  virtual bool IsColumnInListBox(TdiTreeListNode* node, TPersistent* column) {
    (void)node; (void)column;
    return true;
  }

  // ---- Layout and scrolling ----
  // Measures the metrics, fits the top row, offset and scroll bars, rebuilds the index of displayed rows and
  // repaints (nothing while loading).
  virtual void InternalLayout();
  virtual void UpdateRowCount();
  // The bars' ranges, pages and positions; with `keep` an unneeded bar stays shown, disabled.
  void UpdateVScrollBar(bool keep);
  void UpdateHScrollBar(bool keep);
  // Whether both bars are shown whatever their ranges need: the picture depends only on the rows, columns and size,
  // never on the order they came in. Both go only where `CheckSize` would take them away (everything fits).
  bool KeepsScrollBars();
  // Keeps the last page full when enough rows exist and the offset within the columns.
  virtual void UpdateTopLeftCoord();
  // Drops both scroll bars when every row and column would fit without them.
  void CheckSize();
  // Whether every row and column fits into the window's client area with neither scroll bar shown.
  bool FitsWithoutScrollBars();
  virtual void SetTopIndex(int index);
  void SetLeftCoord(int x);
  virtual void MakeColumnVisible(int column);
  virtual void VScroll(int rowDelta, int pixelDelta, int height);
  virtual int GetClientHeight() { return ClientHeight(); }
  virtual void SetClientHeight(int height) { SetClientSize(ClientWidth(), height); }
  virtual void GetVScrollInfo(int& min, int& max, int& pos, int& page, UINT& mask);
  // Preview lines under the rows: the outlook style with aoPreview.
  virtual bool IsAutoPreview();
  int GetNodeHeight(TdiTreeListNode* node);
  int CalcDistance(int rows);
  // The top row that shows row `index` as the last fully visible one.
  int CalcNearTopIndex(int index);
  void CalcRowCount(TdiTreeListNode* node, int height, int& rows, int& fullRows);
  int CalcVisibleHeight();
  void CalcNodeAt(int y, int& row, TdiTreeListNode*& node);
  int GetColumnLeft(int column);
  int GetColumnRight(int column);
  // The row's rectangle in client coordinates ((-1, -1, -1, -1) when it is not on the page), and from it to the
  // bottom of the client area.
  virtual TRect GetRectNode(TdiTreeListNode* node);
  TRect GetRectNodeBelow(TdiTreeListNode* node);
  int GetRowNode(TdiTreeListNode* node);
  virtual TRect CellRect(TdiTreeListNode* node, int column);
  void InvalidateRect(const TRect& rect);

  // Automatic column widths: the columns share the client width in the proportion of their fixed widths.
  void SaveColumnFixedWidths();
  void RefreshAutoWidth();
  void SetAutoWidth(int first, int last);
  void CheckAutoWidth();
  // True while no column has a fixed width yet.
  bool NeedAutoWidthRefresh();
  // A column's width was set: the next layout saves the fixed widths.
  void SetColumnWidthsChanged() { columnWidthsChanged_ = true; }
  bool ColumnWidthsChanged() const { return columnWidthsChanged_; }

  int HeaderHeight() const { return headerHeight_; }
  int FullHeaderHeight() const { return fullHeaderHeight_; }
  int RowHeight() const { return rowHeight_; }
  int FontHeight() const { return fontHeight_; }
  int DigitWidth() const { return digitWidth_; }
  int PreviewLineHeight() const { return previewLineHeight_; }
  int Indent() const { return indent_; }
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value);

  // The first top-level node becomes focused and top, without events (after the rows were rebuilt).
  void ResetTopFocusedNodes();

  // ---- Painting ----
  // A cell is about to be drawn: set `done` after drawing it, or change `font` and `color` for the default drawing.
  virtual void DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, int column, const String& text,
                            TFont& font, TColor& color, bool selected, bool focused, bool& done) {
    (void)canvas; (void)rect; (void)node; (void)column; (void)text; (void)font; (void)color; (void)selected;
    (void)focused; (void)done;
  }
  // The preview band of a row: the preview text word-wrapped in the preview font.
  virtual void DoDrawPreview(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, bool selected);
  // Draws a header cell's picture in `rect` and narrows `rect` to it; answers whether it drew one.
  virtual bool DrawHeaderImage(TCanvas& canvas, TRect& rect, int column) { (void)canvas; (void)rect; (void)column; return false; }
  // The preview text's indent from the band's left edge.
  virtual int IndentDesc() { return 0; }
  // The control or a window inside it holds the input focus, or a cell is being edited.
  bool IsActiveControl();
  // A header cell drawn through the work bitmap and copied to `rect`.
  void WriteColumnHeader(TCanvas& canvas, const TRect& rect, TColor color, TFont& font, const String& text, int index,
                         TdiTreeListColumnSort sorted, bool pressed, TdiHeaderStyles styles, bool drawImage);
  // A cell's text in `rect` on the canvas brush: output directly, or through the work bitmap when it must end in "...".
  void WriteText(TCanvas& canvas, const TRect& rect, int dx, int dy, const String& text, TAlignment alignment);
  // Word-wrapped text through the work bitmap.
  void WriteDescription(TCanvas& canvas, const TRect& rect, int indent, const String& text);
  // The standard 9x9 expand button centred in `rect`.
  void DrawButton(TCanvas& canvas, const TRect& rect, bool plus);
  // The outlook style's 12x12 button face.
  void DrawOutButton(TCanvas& canvas, const TRect& rect, bool plus);
  // Draws the plus and minus faces of the outlook style into the shared bitmaps (nothing while the tree-list unit
  // is stopped).
  static void LoadButtonFaces();
  // While a column is being sized: a vertical line at SizingPos over the client height, drawn inverted on the
  // window's own device context, so that a second call erases it.
  void DrawSizingLine();
  // Repaints one header cell at once on the window's device context (nothing for a column out of range).
  void InvalidateColumnCaption(int column);
  // The drag pictures: a column's header cell, not pressed; a node's images and the focus frames that stand for
  // one or several dragged rows, with the control colour transparent.
  std::unique_ptr<TImageList> DrawDragColumnCaption(int column);
  std::unique_ptr<TImageList> DrawDragNode(TdiTreeListNode* node, int column);
  // The header cell the mouse went down on (-1: none), whether it shows pressed, and the sizing line's x.
  int DownColumn() const { return downColumn_; }
  bool ColumnPressed() const { return columnPressed_; }
  int SizingPos() const { return sizingPos_; }
  TdiTreeListCustomDrawPreviewEvent OnCustomDrawPreview;

  // ---- In-place editing ----
  // Opens the editor over the focused cell: with aoEditing, without aoRowSelect, when OnEditing allows (a refusal
  // makes the control forget its editor, so that the next edit creates a new one).
  virtual void ShowEditor();
  // ShowEditor, then `key` goes to the editor as a character message: typing starts the edit and keeps the key.
  void ShowEditorChar(char key);
  // ShowEditor, then the editor hears the click that opened it.
  virtual void ShowEditorMouse(int x, int y);
  // While editing: the editor validates (it may raise and stay open), the text goes back into the node and the
  // editor hides; CloseEditor also gives the focus back to the control.
  virtual void HideEditor();
  virtual void CloseEditor();
  // Closes the editor without taking its text back.
  virtual void CancelEditor();
  // Forgets where the editor stands and places it again (after a scroll or a column change).
  virtual void InvalidateEditor();
  // Takes the text back (unless the editor is being destroyed) and hides the editor; the focus returns to the
  // control when `focusBack` or when the editor had it.
  virtual void HideEdit(bool focusBack);
  // Places the editor on the focused cell, creating and loading it as needed; `noActivate` leaves its activation
  // on the first show unlocked.
  virtual void UpdateEdit(bool noActivate);
  // The editor's text goes to SetEditText of the cell being edited.
  void UpdateText();
  // Editing, with a window and no open update.
  virtual bool CanEditShow();
  // The editor of a column: a single-line text editor owned by the control.
  virtual TdiInplaceEdit* CreateEditor(int column);
  // The open editor's text; empty (and no effect) while not editing.
  virtual String GetEditingText();
  virtual void SetEditingText(const String& text);
  TdiInplaceEdit* InplaceEditor() const { return inplaceEdit_; }
  int EditorColumn() const { return editorColumn_; }

  // The editor queries.
  bool CanEditModify() override { return true; }
  bool CanEditAcceptKey(char key) override { (void)key; return true; }
  bool IsEditorMoved() override { return GetFocusedColumn() != editorColumn_; }
  bool IsFlatStyle() override { return lookAndFeel_ == TdiLookAndFeel::lfFlat; }
  bool IsImmediateEditor() override { return options_.Contains(TdiTreeListOption::aoImmediateEditor); }
  bool IsTabs() override { return options_.Contains(TdiTreeListOption::aoTabs); }
  TFormBorderStyle GetEditorBorderStyle() override {
    return showGrid_ ? TFormBorderStyle::bsNone : TFormBorderStyle::bsSingle;
  }
  bool HideDrawFocusRect() override { return options_.Contains(TdiTreeListOption::aoHideFocusRect); }

protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void Dispatch(TMessage& message) override;
  void Paint() override;
  // Keys: the framework's handling (OnKeyDown) first, then the moves, selection and editing keys.
  void KeyDown(int& key, TShiftState shift) override;
  // Ctrl+C copies the selection; "*", "+" and "-" expand and collapse the focused node.
  void KeyPress(char& key) override;
  void DoExit() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // The double click of the mouse is handled in MouseDown; the editor's passes on.
  void DblClick() override;
  // A node drag: the picture of the pressed row follows the mouse; the keypad's + and - expand and collapse the
  // row under it; a press in automatic drag mode is a normal press (the drag starts from MouseMove).
  void WndProc(TMessage& message) override;
  void DoStartDrag(std::unique_ptr<TDragObject>& dragObject) override;
  void DoEndDrag(TControl* target, int x, int y) override;

  // Sets the mouse gesture state (the mouse layer owns it).
  void SetDownNode(TdiTreeListNode* node) { downNode_ = node; }
  // A range selection by keys made outside the core's own moves carries on as a Shift extension.
  void SetShiftSelecting(bool value) { shiftSelecting_ = value; }
  void SetHitInfo(const TdiTreeListHitInfo& info) { hitInfo_ = info; }
  void SetEditing(TdiTreeListNode* node, int column) { editingNode_ = node; editingColumn_ = column; }
  TdiTreeListNode* OldFocusedNode() const { return oldFocusedNode_; }
  void SetOldFocusedNode(TdiTreeListNode* node) { oldFocusedNode_ = node; }
  void SetInplaceEdit(TdiInplaceEdit* editor) { inplaceEdit_ = editor; }
  void SetDownColumn(int column, bool pressed) { downColumn_ = column; columnPressed_ = pressed; }
  void SetSizingPos(int x) { sizingPos_ = x; }
  // A descendant that measures its rows itself sets the page's counts.
  void SetRowCounts(int rows, int visibleRows) {
    rowCount_ = rows;
    visibleRowCount_ = visibleRows;
  }
  bool ImmediateEditAfterUpdate() const { return immediateEditAfterUpdate_; }
  bool Loading() const { return ComponentState().Contains(TComponentStateItem::csLoading); }
  bool Destroying() const {
    return destroying_ || ComponentState().Contains(TComponentStateItem::csDestroying);
  }
  // For a descendant's destructor: from here on the control is going, and fires no more events.
  void MarkDestroying() { destroying_ = true; }

private:
  friend class TdiTreeListNode;

  TdiTreeListNode* InsertTopLevel(int position);
  // Repairs every reference to `node` held by the control.
  void ForgetNodeReferences(TdiTreeListNode* node, TdiTreeListNode* prior, TdiTreeListNode* next);
  void SetRepaintFlag(bool& field, bool value);
  void SetLayoutFlag(bool& field, bool value);
  void SetRepaintColor(TColor& field, TColor value);
  void SetImageList(TImageList*& field, TChangeLink& link, TImageList* list);
  void FontChanged();
  void ImageListChange(TImageList* list);
  void MeasureMetrics();
  void HorizontalScroll(int code, int track);
  void VerticalScroll(int code, int track);
  bool HandleLayoutMessage(TMessage& message);
  bool HandleFocusMessage(TMessage& message);
  // `window` is an in-place editor of this control.
  bool IsOwnEditor(HWND window);
  bool HandleMouseMessage(TMessage& message);
  // The left button on a node's icons or label: focus, the selection rules and the click timer.
  void NodeDown(TMouseButton button, TShiftState shift, int x, int y, bool focusTaken);
  // The pictures of a column drag: two arrows in ArrowsColor above and below the header, the dragged cell.
  std::unique_ptr<TDragOverlay> MakeArrowsOverlay();
  std::unique_ptr<TDragOverlay> MakeColumnOverlay();
  // Puts a drag picture at the screen point, or only remembers the point while the pictures are hidden.
  void PlaceOverlay(TDragOverlay* overlay, TPoint& remembered, TPoint screenPoint);
  // The sizing line drawn inverted, whether the pictures are hidden or not.
  void InvertSizingLine();
  void CtrlKey(int key);
  void PlainKey(int key, TShiftState shift);
  void LineMove(int delta, TShiftState shift);
  void PageMove(int delta);
  void FocusAndSelect(TdiTreeListNode* node);
  struct PaintInfo;
  void BuildPaintInfo(PaintInfo& info);
  void PaintHeader(TCanvas& canvas, const PaintInfo& info);
  void PaintGridLines(TCanvas& canvas, const PaintInfo& info, const TRect& area);
  void PaintTreeLines(TCanvas& canvas, const PaintInfo& info, const TRect& area);
  void PaintRow(TCanvas& canvas, const PaintInfo& info, int row);
  String HeaderCaption(int column);
  int GetStartOfs(TdiTreeListNode* node);
  int GetTextOfs(TdiTreeListNode* node);
  // The rows reached by walking the tree, in display order.
  template <typename Visit>
  bool WalkRows(Visit&& visit) const;

  TdiTreeListNodeList nodeList_;
  int updateCount_ = 0;
  TdiTreeListNode* focusedNode_ = nullptr;
  int focusedColumn_ = -1;
  TdiTreeListNode* topVisibleNode_ = nullptr;
  int leftCoord_ = 0;
  TdiTreeListState state_ = TdiTreeListState::tsNormal;
  TdiTreeListNode* selectionAnchor_ = nullptr;
  bool shiftSelecting_ = false;
  int selectionLock_ = 0;
  int savedSelectedCount_ = 0;
  int visibleRowCount_ = 1;
  int rowCount_ = 1;
  int headerHeight_ = 18;
  int fullHeaderHeight_ = 18;
  int rowHeight_ = 18;
  int fontHeight_ = 11;
  int digitWidth_ = 0;
  int previewLineHeight_ = 11;
  int indent_ = 0;
  int imageWidth_ = 0, imageHeight_ = 0, stateImageWidth_ = 0, stateImageHeight_ = 0;
  bool ctl3D_ = true;
  bool autoWidthLock_ = false;
  bool autoWidthChanged_ = false;
  bool columnWidthsChanged_ = false;
  // Only the first background erase of the control's life is passed on: the control paints every pixel.
  bool erasedOnce_ = false;
  // The parent's font is being copied into the header and preview fonts.
  bool parentFontRunning_ = false;
  // CheckSize is changing the frame (the size message it causes must not check again).
  bool checkingSize_ = false;
  TdiTreeListHitInfo hitInfo_;
  TdiTreeListNode* downNode_ = nullptr;
  // The handlers' watched nodes (NodeWatch), innermost last.
  std::vector<NodeWatch*> nodeWatches_;
  int downX_ = 0, downY_ = 0;
  // A Ctrl or Shift click is under way; a plain click on a selected row reduces the selection when the button goes
  // up; MouseDown has fired the double click that the framework would fire next.
  bool modifierClick_ = false;
  bool deferredReselect_ = false;
  bool dblClickHandled_ = false;
  std::unique_ptr<TImageList> columnDragImages_;
  TPersistent* dragColumnObject_ = nullptr;
  TPoint arrowsPos_{-100, -100};
  std::unique_ptr<TDragOverlay> arrowsOverlay_;
  // The customizing window is owned by the control (a component of it) and frees itself when it closes.
  TForm* customizingForm_ = nullptr;
  TColumnsListBox* columnsListBox_ = nullptr;
  TPoint customizingPos_{-1000, -1000};
  std::unique_ptr<TDragOverlay> columnOverlay_;
  std::unique_ptr<TImageList> nodeDragImages_;
  std::unique_ptr<TDragOverlay> nodeOverlay_;
  // Where the dragged cell's and rows' pictures stand (screen), and the depth of HideDragImages.
  TPoint columnOverlayAt_{0, 0};
  TPoint nodeOverlayAt_{0, 0};
  int dragImagesHidden_ = 0;
  TdiTreeListNode* oldFocusedNode_ = nullptr;
  int editingColumn_ = -1;
  TdiTreeListNode* editingNode_ = nullptr;
  int editorColumn_ = -1;
  bool immediateEditAfterUpdate_ = false;
  TdiInplaceEdit* inplaceEdit_ = nullptr;
  int downColumn_ = -1;
  bool columnPressed_ = false;
  int sizingPos_ = 0;

  // Set when the control's own destruction begins (before its owner's state says so).
  bool destroying_ = false;
  // The index of displayed rows; `listsExist_` is false once destruction has begun.
  bool listsExist_ = true;
  std::vector<TdiTreeListNode*> displayList_;
  std::vector<TdiTreeListNode*> sortedList_;
  std::vector<int> positionList_;

  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSingle;
  TdiLookAndFeel lookAndFeel_ = TdiLookAndFeel::lfStandard;
  TdiTreeListOptions options_ = kDefaultTreeListOptions;
  TdiTreeListPaintStyle paintStyle_ = TdiTreeListPaintStyle::psStandard;
  bool showButtons_ = true;
  bool showGrid_ = false;
  bool showHeader_ = true;
  bool showLines_ = true;
  bool showRoot_ = true;
  bool hideSelection_ = true;
  bool hideFocusRect_ = true;
  TColor headerColor_ = clBtnFace;
  TColor groupNodeColor_ = clBtnFace;
  TColor groupNodeFontColor_ = clBtnText;
  TColor arrowsColor_ = 0x00FF00;
  TColor gridLineColor_ = clNone;
  TColor inactiveSelectionColor_ = clBtnFace;
  TColor defaultGridColor_ = clBtnShadow;
  TFont headerFont_;
  TFont previewFont_;
  TImageList* images_ = nullptr;
  TImageList* stateImages_ = nullptr;
  TChangeLink imageLink_;
  TChangeLink stateImageLink_;
};

// Visits the reachable rows in display order until `visit` answers false; answers whether the walk ran to its end.
template <typename Visit>
bool TCustomdiTreeList::WalkRows(Visit&& visit) const {
  std::function<bool(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    if (!visit(node)) return false;
    if (!node->Expanded()) return true;
    for (int i = 0; i < node->GetCount(); ++i) {
      if (!walk(node->GetItem(i))) return false;
    }
    return true;
  };
  for (const auto& node : nodeList_) {
    if (!walk(node.get())) return false;
  }
  return true;
}

} // namespace qv
