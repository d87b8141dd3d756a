// The unbound tree list: a tree-list control that the program fills with text nodes itself, its columns and the
// binary node stream that saves and loads its node tree.
//
// `TdiTreeList` owns its column collection (`Columns`) and its nodes (through the core); each node is a
// `TdiTreeListTextNode` holding one value string per column, indexed by the column's position in the collection
// (its absolute index). Columns hold no values: moving a column moves, and deleting one deletes, the matching string
// of every node (collapsed ones included), so that each node's strings keep following their columns. A column
// takes its caption, alignment, read-only flag and width from its defaults until the program sets them and
// remembers which were set; a width never set follows the caption in the header font.
//
// The selection is the control's own list of node references, in the order the nodes were selected (multi-select
// only); a node that goes leaves the list whatever `OnCanNodeSelected` answers.
//
// The node stream (docs/node-stream-format.md) is written by `WriteData` and read by `ReadData`. The reader takes
// nothing on trust: header lengths, counts and nesting depth are checked against the format's limits and the bytes
// left, and a damaged stream raises EReadError with the nodes read so far kept.
//
// Invariants: every column's `MinWidth` >= 0 and `Width` >= `MinWidth`; a column whose width is not assigned has the
// default width after every caption change and collection update; every entry of the selection list is a node of
// this control.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/collections.h"
#include "platform/rtl/streams.h"
#include "ui/grid/tree_list.h"

namespace qv {

class TdiTreeList;

// The reader's limits of the node stream: the header block of a record and the nesting depth of the tree.
inline constexpr int kNodeHeaderLength = 24;
inline constexpr int kNodeHeaderLengthMax = 4096;
inline constexpr int kNodeDepthMax = 256;

class TdiTreeListColumn : public TCollectionItem {
public:
  TdiTreeListColumn() = default;
  String ClassName() const override { return "TdiTreeListColumn"; }

  // The tree list of the column's collection; null outside a `TdiTreeListColumns`.
  TdiTreeList* GetdiTreeList() const;

  // Effective values: the assigned one, else the default.
  TAlignment GetAlignment() const { return alignmentAssigned_ ? alignment_ : DefaultAlignment(); }
  String GetCaption() const { return captionAssigned_ ? caption_ : DefaultCaption(); }
  bool GetReadOnly() const { return readOnlyAssigned_ ? readOnly_ : DefaultReadOnly(); }
  int GetWidth() const { return width_; }
  int MinWidth() const { return minWidth_; }
  TdiTreeListColumnSort Sorted() const { return sorted_; }
  bool Visible() const { return visible_; }
  int FixedWidth() const { return fixedWidth_; }
  void SetFixedWidth(int width) { fixedWidth_ = width; }

  // Which values are kept as the program's: assigned and different from the default (the width: assigned).
  bool IsAlignmentStored() const { return alignmentAssigned_ && alignment_ != DefaultAlignment(); }
  bool IsCaptionStored() const { return captionAssigned_ && caption_ != DefaultCaption(); }
  bool IsReadOnlyStored() const { return readOnlyAssigned_ && readOnly_ != DefaultReadOnly(); }
  bool IsWidthStored() const { return widthAssigned_; }

  void SetAlignment(TAlignment value);
  void SetCaption(const String& value);
  void SetReadOnly(bool value);
  // At least `MinWidth`; the default width keeps an unassigned width unassigned.
  void SetWidth(int value);
  // Negative values store 0; `Width` is raised to the new minimum.
  void SetMinWidth(int value);
  void SetVisible(bool value);
  // The automatic-width layout's width: at least `MinWidth`, marked assigned, no notification.
  void SetAutoWidth(int value);
  // With aoAutoSort and a mark other than csNone, the other columns lose their marks and the whole tree is sorted
  // by this column; otherwise only the mark changes.
  void SetSorted(TdiTreeListColumnSort value);
  void RefreshDefaultWidth();

  virtual TAlignment DefaultAlignment() const { return TAlignment::taLeftJustify; }
  virtual String DefaultCaption() const { return {}; }
  virtual bool DefaultReadOnly() const { return false; }
  // The caption's width in the header font + 5, at least 100; 100 without a tree list.
  virtual int DefaultWidth() const;
  // Clears every assigned mark, `MinWidth` 10, no sort mark; `Visible` and the fixed width stay.
  virtual void RestoreDefaults();

  // Moves the column and, first, every node's string at its index (nothing for its own index or one outside the
  // collection).
  void SetIndex(int index) override;
  // From another column: the defaults, then the source's assigned values, minimum width, mark and visibility.
  void Assign(const TPersistent* source) override;

private:
  friend class TdiTreeListColumns;
  void Notify() { Changed(false); }
  void SetSortedDirectly(TdiTreeListColumnSort value) { sorted_ = value; }
  // Every node's string at this column's index goes (the collection is about to delete the column).
  void RemoveNodeStrings();

  TAlignment alignment_ = TAlignment::taLeftJustify;
  String caption_;
  int minWidth_ = 10;
  int width_ = 100;
  TdiTreeListColumnSort sorted_ = TdiTreeListColumnSort::csNone;
  bool readOnly_ = false;
  bool visible_ = true;
  bool alignmentAssigned_ = false;
  bool captionAssigned_ = false;
  bool readOnlyAssigned_ = false;
  bool widthAssigned_ = false;
  int fixedWidth_ = 100;
};

// The columns of one `TdiTreeList`, created and owned by it.
class TdiTreeListColumns : public TTypedCollection<TdiTreeListColumn> {
public:
  explicit TdiTreeListColumns(TdiTreeList* treeList);
  String ClassName() const override { return "TdiTreeListColumns"; }

  TdiTreeList* TreeList() const { return treeList_; }
  // A new column; the tree list's column widths count as changed.
  TdiTreeListColumn& Add();
  // `Assign` from `column` into the column at `index` (EListError outside the collection).
  void SetItem(int index, const TdiTreeListColumn& column);
  int GetVisibleCount() const;
  // The collection index of the visible column of rank `visible`; -1 when there is none.
  int GetAbsoluteIndex(int visible) const;
  TdiTreeListColumn* GetVisibleItem(int visible) const;
  void SetVisibleItem(int visible, const TdiTreeListColumn& column);
  void RestoreDefaults();
  void RefreshDefaultWidths();

protected:
  // Unless the tree list is loading: default widths refreshed and the tree list laid out again.
  void Update(TCollectionItem* item) override;
  void Deleting(TCollectionItem& item) override;

private:
  TdiTreeList* treeList_;
};

using TTLColumnSorted = std::function<void(TComponent* sender, TdiTreeListColumn* column, TdiTreeListColumnSort& sorted)>;
using TTLColumnClick = std::function<void(TComponent* sender, TdiTreeListColumn* column)>;
using TTLCustomDrawEvent =
    std::function<void(TComponent* sender, TCanvas& canvas, const TRect& rect, TdiTreeListNode* node,
                       TdiTreeListColumn* column, const String& text, TFont& font, TColor& color, bool selected,
                       bool focused, bool& done)>;
using TdiTLEndDragColumn =
    std::function<void(TComponent* sender, int x, int y, TdiTreeListColumn* column, int& newPosition)>;
using TdiTreeListGetIndexEvent = std::function<void(TComponent* sender, TdiTreeListNode* node, int& index)>;

class TdiTreeList : public TCustomdiTreeList {
public:
  explicit TdiTreeList(TComponent* owner);
  ~TdiTreeList() override;
  String ClassName() const override { return "TdiTreeList"; }

  TdiTreeListColumns& Columns() { return columns_; }
  const TdiTreeListColumns& Columns() const { return columns_; }
  // The column of a visible index; null beyond the visible columns.
  TdiTreeListColumn* VisibleColumn(int visible) const { return columns_.GetVisibleItem(visible); }
  // The column under a client point (header, cell, button, icons, indent), null anywhere else.
  TdiTreeListColumn* GetColumnAt(int x, int y);
  // Fits a column (null: every column) to its widest value over all nodes and its caption.
  void ApplyBestFit(TdiTreeListColumn* column);
  // Spreads the width the columns after the visible column (for the last one: before it) share.
  void CorrectColumnWidths(int visible);
  void SelectAll();
  // Every node of the control, collapsed ones included, parents before their children.
  void ForEachNode(const std::function<void(TdiTreeListTextNode&)>& visit) const;

  // ---- The node stream ----
  // The whole node tree; a node whose user word does not fit in 32 signed bits raises EWriteError before any byte
  // of that node is written.
  void WriteData(TStream& stream);
  // Replaces the nodes by those of the stream; a damaged stream raises EReadError and keeps the nodes read so far.
  void ReadData(TStream& stream);
  void SaveToStream(TStream& stream) { WriteData(stream); }
  // ReadData inside an update bracket, which is closed also when reading fails.
  void LoadFromStream(TStream& stream);
  void SaveToFile(const String& fileName);
  // EFOpenError before anything changes when the file cannot be opened.
  void LoadFromFile(const String& fileName);
  // The nodes of a `TdiTreeList` (this one included); any other source raises EConvertError.
  void AssignNodes(TPersistent* source);
  // Whether a form description carries the nodes: only when there is at least one top-level node.
  bool IsDataStored() const { return GetCount() > 0; }

  TTLColumnSorted OnColumnSorted;
  TTLColumnClick OnColumnClick;
  TTLCustomDrawEvent OnCustomDraw;
  TdiTLEndDragColumn OnEndDragColumn;
  TdiTreeListGetIndexEvent OnGetImageIndex;
  TdiTreeListGetIndexEvent OnGetSelectedIndex;
  TdiTreeListGetIndexEvent OnGetStateIndex;

  // ---- The core's interface for text nodes ----
  std::unique_ptr<TdiTreeListNode> CreateNode() override;
  int GetColumnCount(TdiTreeListNode* node) override;
  int GetTotalColumnCount(TdiTreeListNode* node) override;
  int GetAbsoluteColumnIndex(int column) override;
  String GetColumnCaption(TdiTreeListNode* node, int column) override;
  String GetAbsoluteColumnCaption(TdiTreeListNode* node, int absoluteIndex) override;
  TAlignment GetColumnAlignment(TdiTreeListNode* node, int column) override;
  int GetColumnMinWidth(TdiTreeListNode* node, int column) override;
  int GetColumnWidth(TdiTreeListNode* node, int column) override;
  int GetColumnsWidth() override;
  int GetAbsoluteColumnWidth(TdiTreeListNode* node, int absoluteIndex) override;
  int GetColumnFixedWidth(int absoluteIndex) override;
  void SetColumnFixedWidth(int absoluteIndex, int width) override;
  void WriteColumnWidth(TdiTreeListNode* node, int absoluteIndex, int width) override;
  TPersistent* GetColumnObject(TdiTreeListNode* node, int absoluteIndex) override;
  bool IsColumnInListBox(TdiTreeListNode* node, TPersistent* column) override;
  bool GetColumnDisableCustomizing(TdiTreeListNode* node, TPersistent* column) override;
  TdiTreeListColumnSort GetColumnSorted(TdiTreeListNode* node, int column) override;
  Variant GetNodeValue(TdiTreeListNode* node, int absoluteIndex) override;
  String GetNodeText(TdiTreeListNode* node, int column) override;
  Variant GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) override;
  void SetNodeValue(TdiTreeListNode* node, int absoluteIndex, const Variant& value) override;
  int GetNodeImageIndex(TdiTreeListNode* node) override;
  int GetNodeSelectedIndex(TdiTreeListNode* node) override;
  int GetNodeStateIndex(TdiTreeListNode* node) override;
  void SetNodeImageIndex(TdiTreeListNode* node, int index) override;
  void SetNodeSelectedIndex(TdiTreeListNode* node, int index) override;
  void SetNodeStateIndex(TdiTreeListNode* node, int index) override;
  void DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, int column, const String& text,
                    TFont& font, TColor& color, bool selected, bool focused, bool& done) override;
  void DoColumnClick(int column) override;
  void DoBestFitColumn(int column) override;
  void ChangedColumnWidth(TdiTreeListNode* node, int column, int width) override;
  void ColumnMoved(int fromIndex, int toIndex) override;
  void HideColumn(int column) override;
  void ShowColumn(int column) override;
  void DoEndDragColumn(TPoint point, int column, int& newIndex) override;
  String GetEditText() override;
  void SetEditText(TdiTreeListNode* node, int column, const String& text) override;
  bool CanEditModify() override;
  int GetSelectedCount() override { return static_cast<int>(selection_.size()); }
  TdiTreeListNode* GetSelectedItem(int index) override;
  bool IsNodeSelected(TdiTreeListNode* node) override;
  void NodeSelected(TdiTreeListNode* node, bool selected) override;
  void ClearSelection() override;
  void DeleteSelection() override;
  void ForgetNode(TdiTreeListNode* node) override;

private:
  static TdiTreeListTextNode* Text(TdiTreeListNode* node) { return static_cast<TdiTreeListTextNode*>(node); }
  void WriteNode(TStream& stream, TdiTreeListNode* node);
  void ReadNode(TStream& stream, TdiTreeListNode* node, int depth);

  TdiTreeListColumns columns_{this};
  std::vector<TdiTreeListNode*> selection_;
};

} // namespace qv
