// The unbound tree list: the core's column, value, image and selection interface over text nodes and the column
// collection, header clicks, best fit, column moves and its own selection list.
#include "ui/grid/unbound_tree_list.h"

#include <algorithm>

#include "platform/forms/control_support.h"
#include "platform/rtl/strings.h"
#include "ui/grid/columns_list_box.h"

namespace qv {

TdiTreeList::TdiTreeList(TComponent* owner) : TCustomdiTreeList(owner) {}

// The columns go with the members, without touching the nodes, before the core's destruction frees those. The
// selection is emptied silently: a handler must not hear from a control that is going.
TdiTreeList::~TdiTreeList() {
  // Has to come first: `ClearSelection` checks this mark and then skips repainting the nodes.
  MarkDestroying();
  ClearSelection();
}

// Visits depth first, a parent before its children. The walk goes on using the node after the
// visit, so `visit` must not delete it.
void TdiTreeList::ForEachNode(const std::function<void(TdiTreeListTextNode&)>& visit) const {
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    visit(*Text(node));
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < GetCount(); ++i) walk(GetNode(i));
}

// ---- Columns ----

std::unique_ptr<TdiTreeListNode> TdiTreeList::CreateNode() { return std::make_unique<TdiTreeListTextNode>(this); }

// Two numberings run through this class: `column` counts visible columns only, while
// `absoluteIndex` is the place in the collection and in a node's strings. With the second of three
// columns hidden, visible 1 is absolute 2.
int TdiTreeList::GetColumnCount(TdiTreeListNode*) { return columns_.GetVisibleCount(); }
int TdiTreeList::GetTotalColumnCount(TdiTreeListNode*) { return columns_.Count(); }
int TdiTreeList::GetAbsoluteColumnIndex(int column) { return columns_.GetAbsoluteIndex(column); }

String TdiTreeList::GetColumnCaption(TdiTreeListNode*, int column) {
  // A position without a visible column gives a neutral answer here and in the getters below:
  // empty text, left alignment or 0.
  const TdiTreeListColumn* shown = VisibleColumn(column);
  return shown != nullptr ? shown->GetCaption() : String();
}

String TdiTreeList::GetAbsoluteColumnCaption(TdiTreeListNode*, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= columns_.Count()) return {};
  return columns_.Item(absoluteIndex).GetCaption();
}

TAlignment TdiTreeList::GetColumnAlignment(TdiTreeListNode*, int column) {
  const TdiTreeListColumn* shown = VisibleColumn(column);
  return shown != nullptr ? shown->GetAlignment() : TAlignment::taLeftJustify;
}

int TdiTreeList::GetColumnMinWidth(TdiTreeListNode*, int column) {
  const TdiTreeListColumn* shown = VisibleColumn(column);
  return shown != nullptr ? shown->MinWidth() : 0;
}

int TdiTreeList::GetColumnWidth(TdiTreeListNode*, int column) {
  const TdiTreeListColumn* shown = VisibleColumn(column);
  return shown != nullptr ? shown->GetWidth() : 0;
}

// The horizontal drag-scroll tick compares this sum with the client width to find where scrolling
// right ends.
int TdiTreeList::GetColumnsWidth() {
  int width = 0;
  for (int v = 0; v < columns_.GetVisibleCount(); ++v) width += GetColumnWidth(nullptr, v);
  return width;
}

int TdiTreeList::GetAbsoluteColumnWidth(TdiTreeListNode*, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= columns_.Count()) return 0;
  return columns_.Item(absoluteIndex).GetWidth();
}

int TdiTreeList::GetColumnFixedWidth(int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= columns_.Count()) return 0;
  return columns_.Item(absoluteIndex).FixedWidth();
}

void TdiTreeList::SetColumnFixedWidth(int absoluteIndex, int width) {
  if (absoluteIndex >= 0 && absoluteIndex < columns_.Count()) columns_.Item(absoluteIndex).SetFixedWidth(width);
}

void TdiTreeList::WriteColumnWidth(TdiTreeListNode*, int absoluteIndex, int width) {
  if (absoluteIndex < 0 || absoluteIndex >= columns_.Count()) return;
  TdiTreeListColumn& column = columns_.Item(absoluteIndex);
  // Goes through `SetAutoWidth`, so the column's minimum still applies but no notification
  // follows. An unchanged width is not written, which keeps a default width unassigned.
  if (column.GetWidth() != width) column.SetAutoWidth(width);
}

TPersistent* TdiTreeList::GetColumnObject(TdiTreeListNode*, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= columns_.Count()) return nullptr;
  return &columns_.Item(absoluteIndex);
}

// The customizing list offers exactly the hidden columns; an object that is no column of this kind
// is not listed.
bool TdiTreeList::IsColumnInListBox(TdiTreeListNode*, TPersistent* column) {
  const auto* listed = dynamic_cast<const TdiTreeListColumn*>(column);
  return listed != nullptr && !listed->Visible();
}

bool TdiTreeList::GetColumnDisableCustomizing(TdiTreeListNode*, TPersistent*) { return false; }

TdiTreeListColumnSort TdiTreeList::GetColumnSorted(TdiTreeListNode*, int column) {
  TdiTreeListColumn* shown = VisibleColumn(column);
  TdiTreeListColumnSort sorted = shown != nullptr ? shown->Sorted() : TdiTreeListColumnSort::csNone;
  // The handler has the last word on the mark shown, but the column's own state is unchanged. It
  // is also called with a null column when the position has none.
  if (OnColumnSorted) OnColumnSorted(this, shown, sorted);
  return sorted;
}

// ---- Values and images ----

Variant TdiTreeList::GetNodeValue(TdiTreeListNode* node, int absoluteIndex) {
  return Variant(Text(node)->GetString(absoluteIndex));
}

String TdiTreeList::GetNodeText(TdiTreeListNode* node, int column) {
  return GetNodeValue(node, GetAbsoluteColumnIndex(column)).ToString();
}

Variant TdiTreeList::GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) {
  const String value = Text(node)->GetString(absoluteIndex);
  // With the case-insensitive option "abc" and "ABC" give the same value here, while
  // `GetNodeValue` keeps the text as stored.
  return Variant(Options().Contains(TdiTreeListOption::aoCaseInsensitive) ? AnsiUpperCase(value) : value);
}

void TdiTreeList::SetNodeValue(TdiTreeListNode* node, int absoluteIndex, const Variant& value) {
  Text(node)->SetString(absoluteIndex, value.ToString());
  // Inside an update the single repaint is skipped, so filling many cells does not redraw the node
  // each time.
  if (UpdateCount() == 0) UpdateNode(node, false);
}

int TdiTreeList::GetNodeImageIndex(TdiTreeListNode* node) {
  int index = Text(node)->ImageIndex;
  // A handler can replace the stored index for this one query. The node stream writer asks through
  // these getters too, so it saves the handler's answer and not the stored field.
  if (OnGetImageIndex) OnGetImageIndex(this, node, index);
  return index;
}

int TdiTreeList::GetNodeSelectedIndex(TdiTreeListNode* node) {
  int index = Text(node)->SelectedIndex;
  if (OnGetSelectedIndex) OnGetSelectedIndex(this, node, index);
  return index;
}

int TdiTreeList::GetNodeStateIndex(TdiTreeListNode* node) {
  int index = Text(node)->StateIndex;
  if (OnGetStateIndex) OnGetStateIndex(this, node, index);
  return index;
}

void TdiTreeList::SetNodeImageIndex(TdiTreeListNode* node, int index) {
  // Changes the stored value only; a handler for the image index can still override it when the
  // node is asked.
  Text(node)->ImageIndex = index;
  UpdateNode(node, false);
}

void TdiTreeList::SetNodeSelectedIndex(TdiTreeListNode* node, int index) {
  Text(node)->SelectedIndex = index;
  UpdateNode(node, false);
}

void TdiTreeList::SetNodeStateIndex(TdiTreeListNode* node, int index) {
  Text(node)->StateIndex = index;
  UpdateNode(node, false);
}

void TdiTreeList::DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, int column,
                               const String& text, TFont& font, TColor& color, bool selected, bool focused,
                               bool& done) {
  if (OnCustomDraw) OnCustomDraw(this, canvas, rect, node, VisibleColumn(column), text, font, color, selected, focused, done);
}

// ---- Header clicks, widths and moves ----

void TdiTreeList::DoColumnClick(int column) {
  TdiTreeListColumn* clicked = VisibleColumn(column);
  // The event comes before any sorting, and also for a click that hits no column, when the handler
  // gets null.
  if (OnColumnClick) OnColumnClick(this, clicked);
  if (clicked == nullptr || !Options().Contains(TdiTreeListOption::aoAutoSort)) return;
  // Up turns to down; both down and unsorted turn to up. `SetSorted` then clears the other marks
  // and sorts the nodes.
  clicked->SetSorted(clicked->Sorted() == TdiTreeListColumnSort::csUp ? TdiTreeListColumnSort::csDown
                                                                       : TdiTreeListColumnSort::csUp);
}

void TdiTreeList::DoBestFitColumn(int column) {
  if (TdiTreeListColumn* shown = VisibleColumn(column)) ApplyBestFit(shown);
}

// Null stands for all columns, hidden ones included, fitted one by one inside a single update.
void TdiTreeList::ApplyBestFit(TdiTreeListColumn* column) {
  if (column == nullptr) {
    UpdateGuard update(*this);
    for (int i = 0; i < columns_.Count(); ++i) ApplyBestFit(&columns_.Item(i));
    return;
  }
  TextMeasure measure(Font());
  const int digit = measure.Width("0");
  const int index = column->Index();
  const int imageWidth = Images() != nullptr ? Images()->Width() : 0;
  const int stateImageWidth = StateImages() != nullptr ? StateImages()->Width() : 0;
  int widest = 0;
  ForEachNode([&](TdiTreeListTextNode& node) {
    int width = measure.Width(node.GetString(index));
    // Only the column at absolute index 0 carries the tree's indents and images. A node at level 2
    // with indent 20, text 50 and an image of 16 needs 3 * 20 + 50 + 16 = 126.
    if (index == 0) {
      width += (node.GetLevel() + 1) * Indent();
      // An index of -1 means no image, and then no room is reserved. The normal and the selected
      // image share one place, so either of them adds the width once.
      if (GetNodeStateIndex(&node) != -1) width += stateImageWidth;
      if (GetNodeImageIndex(&node) != -1 || GetNodeSelectedIndex(&node) != -1) width += imageWidth;
    }
    widest = std::max(widest, width);
  });
  widest = std::max(widest, measure.Width(column->GetCaption()));
  // Two digit widths serve as margin: 126 with digits of 7 gives 140. `SetWidth` still applies the
  // column's minimum.
  column->SetWidth(widest + 2 * digit);
}

void TdiTreeList::ChangedColumnWidth(TdiTreeListNode*, int column, int width) {
  TdiTreeListColumn* sized = VisibleColumn(column);
  if (sized == nullptr) return;
  // Without automatic widths only the dragged column changes, and an unchanged width is not
  // assigned, so a click on the edge keeps the default.
  if (!Options().Contains(TdiTreeListOption::aoAutoWidth)) {
    if (width != sized->GetWidth()) sized->SetWidth(width);
    return;
  }
  // The order matters: the dragged column takes its width first, the others are then fitted around
  // it, and only the result is saved as the fixed widths.
  sized->SetAutoWidth(width);
  CorrectColumnWidths(column);
  SaveColumnFixedWidths();
  // Every width now counts as the program's.
  for (int i = 0; i < columns_.Count(); ++i) columns_.Item(i).SetAutoWidth(columns_.Item(i).GetWidth());
}

void TdiTreeList::CorrectColumnWidths(int visible) {
  const int last = columns_.GetVisibleCount() - 1;
  // The columns to the right make up the difference. With four visible columns, resizing 1 adjusts
  // 2 to 3; resizing the last one adjusts 0 to 2, as nothing stands to its right.
  if (visible != last) SetAutoWidth(visible + 1, last);
  else SetAutoWidth(0, last - 1);
}

void TdiTreeList::ColumnMoved(int fromIndex, int toIndex) {
  if (fromIndex != toIndex) {
    // Both places are translated before anything moves, since the move changes the numbering. With
    // A, hidden B, C and D, moving visible 0 to 2 moves absolute 0 to 3.
    const int from = columns_.GetAbsoluteIndex(fromIndex);
    const int to = columns_.GetAbsoluteIndex(toIndex);
    if (from >= 0 && to >= 0) columns_.Item(from).SetIndex(to);
  }
  // Reported even when the column came back to its old place, with the visible positions and not
  // the absolute ones.
  if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

void TdiTreeList::HideColumn(int column) {
  TdiTreeListColumn* hidden = VisibleColumn(column);
  if (hidden == nullptr) return;
  // The column stays in the collection and the nodes keep their strings for it, so `ShowColumn`
  // brings the data back.
  hidden->SetVisible(false);
  UpdateCustomizingColumns();
}

namespace {

// The column the customizing list is dragging; null when no drag of a column is under way.
TdiTreeListColumn* DraggedFromList(TCustomdiTreeList& list) {
  TColumnsListBox* box = list.ColumnsListBox();
  if (!list.GetIsCustomizing() || box == nullptr) return nullptr;
  const int index = box->DragIndex();
  // The drag index can be negative or past the end of the items, and both count as no drag.
  if (index < 0 || index >= box->Items().Count()) return nullptr;
  return dynamic_cast<TdiTreeListColumn*>(static_cast<TPersistent*>(box->Items().GetObject(index)));
}

} // namespace

void TdiTreeList::ShowColumn(int column) {
  TdiTreeListColumn* shown = DraggedFromList(*this);
  if (shown == nullptr) return;
  // The place of the visible column it goes before, one less when hidden columns stand before that one.
  int index = columns_.GetAbsoluteIndex(column);
  // With A, hidden B and C, a drop before C has column = 1 and absolute index 2, which becomes 1.
  // Dropping B there leaves it between A and C.
  if (index > column) --index;
  // A position past the last visible column has no absolute index, so the column goes to the end.
  if (index == -1) index = columns_.Count() - 1;
  index = std::max(index, 0);
  {
    UpdateGuard update(*this);
    // Moved while still hidden and shown afterwards, within one update; `SetIndex` takes the node
    // strings along.
    shown->SetIndex(index);
    shown->SetVisible(true);
    MakeColumnVisible(column);
  }
  UpdateCustomizingColumns();
}

void TdiTreeList::DoEndDragColumn(TPoint point, int column, int& newIndex) {
  // Column -1 means that the drag began in the customizing list and not in the header.
  TdiTreeListColumn* dragged = column == -1 ? DraggedFromList(*this) : VisibleColumn(column);
  // `newIndex` is passed by reference, so the handler can send the column elsewhere. Without a
  // dragged column it is not called.
  if (dragged != nullptr && OnEndDragColumn) OnEndDragColumn(this, point.X, point.Y, dragged, newIndex);
}

TdiTreeListColumn* TdiTreeList::GetColumnAt(int x, int y) {
  const TdiTreeListHitInfo info = GetHitInfo({x, y});
  switch (info.HitTest) {
  case TdiTreeListHitTest::htColumn:
  case TdiTreeListHitTest::htColumnEdge:
  case TdiTreeListHitTest::htButton:
  case TdiTreeListHitTest::htIcon:
  case TdiTreeListHitTest::htStateIcon:
  case TdiTreeListHitTest::htIndent:
  // Header and cell hits both count. The column number is checked as well, because a hit of these
  // kinds may still carry no column.
  case TdiTreeListHitTest::htLabel: return info.Column >= 0 ? VisibleColumn(info.Column) : nullptr;
  default: return nullptr;
  }
}

// ---- Editing ----

String TdiTreeList::GetEditText() {
  TdiTreeListNode* node = GetFocused();
  if (node == nullptr) return {};
  return GetNodeValue(node, GetAbsoluteColumnIndex(GetFocusedColumn())).ToString();
}

void TdiTreeList::SetEditText(TdiTreeListNode* node, int column, const String& text) {
  const int index = GetAbsoluteColumnIndex(column);
  // Unchanged text is not written, which saves a repaint; the base class gets the text in either
  // case.
  if (GetCount() > 0 && node != nullptr && index >= 0 && !(GetNodeValue(node, index) == Variant(text))) {
    Text(node)->SetString(index, text);
    UpdateNode(node, false);
  }
  TCustomdiTreeList::SetEditText(node, column, text);
}

bool TdiTreeList::CanEditModify() {
  const int column = GetFocusedColumn();
  // Without a focused column there is nothing to edit; otherwise the column's read-only setting
  // decides.
  if (column == -1) return false;
  const TdiTreeListColumn* focused = VisibleColumn(column);
  return focused != nullptr && !focused->GetReadOnly();
}

// ---- Selection ----

TdiTreeListNode* TdiTreeList::GetSelectedItem(int index) {
  if (index < 0 || index >= GetSelectedCount()) return nullptr;
  // Items come in the order in which they were selected, not in tree order.
  return selection_[static_cast<std::size_t>(index)];
}

bool TdiTreeList::IsNodeSelected(TdiTreeListNode* node) {
  return std::find(selection_.begin(), selection_.end(), node) != selection_.end();
}

void TdiTreeList::NodeSelected(TdiTreeListNode* node, bool selected) {
  // A node already in the wanted state is left alone. This keeps the list free of duplicates, and
  // a node to be deselected is known to be in it when `erase` looks it up.
  if (!Options().Contains(TdiTreeListOption::aoMultiSelect) || IsNodeSelected(node) == selected) return;
  // The check can refuse a deselection as well as a selection.
  if (!CanNodeSelected(node)) return;
  if (selected) selection_.push_back(node);
  else selection_.erase(std::find(selection_.begin(), selection_.end(), node));
  UpdateNode(node, false);
  // The base class is told last, when the list already shows the new state.
  TCustomdiTreeList::NodeSelected(node, selected);
}

void TdiTreeList::ClearSelection() {
  // An empty selection returns at once, so the base class hears only of a real change.
  if (selection_.empty()) return;
  // Nodes are not repainted while the control is being destroyed.
  if (!Destroying()) {
    for (TdiTreeListNode* node : selection_) UpdateNode(node, false);
  }
  // Emptied before the base class is called, so code that asks from there finds nothing selected.
  selection_.clear();
  TCustomdiTreeList::ClearSelection();
}

// Takes the front node until none is left instead of iterating. If a parent and its child are both
// selected, deleting the parent removes both entries, and an iterator or a copy would reach a dead
// node. The loop ends only because `ForgetNode` shortens the list on each deletion.
void TdiTreeList::DeleteSelection() {
  TCustomdiTreeList::DeleteSelection();
  {
    UpdateGuard update(*this);
    // Each node leaves the list as it goes (ForgetNode), its selected descendants with it.
    while (!selection_.empty()) selection_.front()->Delete();
  }
  selection_.clear();
}

// Drops the pointer without repaint or event, as the node is going. A node that was not selected
// changes nothing.
void TdiTreeList::ForgetNode(TdiTreeListNode* node) {
  selection_.erase(std::remove(selection_.begin(), selection_.end(), node), selection_.end());
}

void TdiTreeList::SelectAll() {
  if (!Options().Contains(TdiTreeListOption::aoMultiSelect) || GetCount() == 0) return;
  // Both guards stay in force until the function returns, so clearing and selecting again fall
  // into one selection change and one update.
  SelectionGuard selecting(*this);
  UpdateGuard update(*this);
  ClearSelection();
  TdiTreeListNode* first = nullptr;
  TdiTreeListNode* last = nullptr;
  // The option decides the range. For A with children A1 and A2, and B with child B1, the extended
  // mode selects from A to B1. Otherwise a focused A2 gives its siblings A1 to A2, and a focused
  // A, or no focus, gives A to B.
  if (Options().Contains(TdiTreeListOption::aoExtMultiSelect)) {
    FullExpand();
    first = GetNode(0);
    // Starts at the last top-level node; following the last child down from there reaches the last
    // node of the whole tree.
    last = GetNode(GetCount() - 1);
    while (last->GetCount() > 0) last = last->GetItem(last->GetCount() - 1);
  } else if (GetFocused() != nullptr && GetFocused()->Parent() != nullptr) {
    TdiTreeListNode* parent = GetFocused()->Parent();
    // The parent has at least the focused node as a child, so its first and last items exist.
    first = parent->GetItem(0);
    last = parent->GetItem(parent->GetCount() - 1);
  } else {
    // `GetCount` was checked at the top, so there is at least one top-level node; with just one,
    // first and last are the same.
    first = GetNode(0);
    last = GetNode(GetCount() - 1);
  }
  SelectNodes(first, last);
}

} // namespace qv
