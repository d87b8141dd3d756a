/*
 * Keeps the rows of a tree grid in step with everything that points at them: the focused, top and
 * edited nodes, the selection count and a searchable index of displayed rows. AddNode and
 * DeleteNode repair these references, then rebuild the index and repaint through UpdateNode, or
 * leave both to an open update bracket. BeginUpdate empties the index and must be paired with
 * EndUpdate; the outermost close lays the control out once. Row questions use the index while it
 * is filled and walk the tree while it is empty, so both ways have to give the same answer.
 */
#include "ui/grid/tree_list.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "platform/winsys/paint.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

// Orders nodes by identity; sorting and searching the index share it.
constexpr std::less<const TdiTreeListNode*> kNodeOrder{};

} // namespace

TCustomdiTreeList::TCustomdiTreeList(TComponent* owner) : TCustomdiContainer(owner) {
  TControlStyle style = ControlStyle();
  style.Include(TControlStyleItem::csCaptureMouse);
  style.Include(TControlStyleItem::csOpaque);
  style.Include(TControlStyleItem::csDoubleClicks);
  // The mouse-up clicks only after a press on a node.
  style.Exclude(TControlStyleItem::csClickEvents);
  SetControlStyle(style);
  SetBounds(Left(), Top(), 250, 150);
  SetColor(clWindow);
  SetParentColor(false);
  SetTabStop(true);
  // Set before the change handlers are attached: FontChanged would turn ParentFont off and start a
  // layout while the descendant that answers the column questions is not yet constructed.
  previewFont_.SetColor(0xFF0000);
  headerFont_.OnChange = [this](auto&&...) { FontChanged(); };
  previewFont_.OnChange = [this](auto&&...) { FontChanged(); };
  imageLink_.OnChange = [this](auto&&...) { ImageListChange(images_); };
  stateImageLink_.OnChange = [this](auto&&...) { ImageListChange(stateImages_); };
  LoadButtonFaces();
}

TCustomdiTreeList::~TCustomdiTreeList() {
  // Comes first because ClearNodes and DeleteNode test it: from here on no bracket is opened, no
  // index is built and OnDeletion stays silent.
  destroying_ = true;
  TreeListUnit::ControlGone(*this);
  listsExist_ = false;
  displayList_.clear();
  sortedList_.clear();
  positionList_.clear();
  ClearNodes();
  // The image lists are not owned and may live on, so they must let go of the links, which are
  // members of this object.
  if (images_ != nullptr) images_->UnRegisterChanges(imageLink_);
  if (stateImages_ != nullptr) stateImages_->UnRegisterChanges(stateImageLink_);
}

// ---- Node list ----

TdiTreeListNode* TCustomdiTreeList::InsertTopLevel(int position) {
  std::unique_ptr<TdiTreeListNode> created = CreateNode();
  TdiTreeListNode* node = created.get();
  // The clamp turns any position into a valid one: with 3 nodes, 7 appends at 3 and -2 inserts at
  // 0. The node has to be in the list before AddNode runs, because the index is built by walking
  // that list.
  nodeList_.insert(nodeList_.begin() + std::clamp(position, 0, GetCount()), std::move(created));
  AddNode(node);
  return node;
}

TdiTreeListNode* TCustomdiTreeList::Add() { return InsertTopLevel(GetCount()); }
TdiTreeListNode* TCustomdiTreeList::AddFirst() { return InsertTopLevel(0); }

TdiTreeListNode* TCustomdiTreeList::Insert(TdiTreeListNode* before) {
  return InsertTopLevel(before != nullptr ? before->GetIndex() : GetCount());
}

void TCustomdiTreeList::ClearNodes() {
  // From the last node: each unlink then leaves the others where they are.
  const auto deleteAll = [this] {
    while (GetCount() > 0) nodeList_.back()->Delete();
  };
  // A bracket would end in a layout, which needs the descendant's column answers; during
  // destruction the nodes are therefore deleted without one.
  if (Destroying()) {
    deleteAll();
    return;
  }
  UpdateGuard update(*this);
  deleteAll();
}

TdiTreeListNode* TCustomdiTreeList::GetNode(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return nodeList_[static_cast<std::size_t>(index)].get();
}

int TCustomdiTreeList::IndexOf(const TdiTreeListNode* node) const {
  return PositionInList(nodeList_, node);
}

// Finds the last displayed row, not the last top-level node: it steps to the last child as long as
// the node is expanded and stops at a collapsed or childless one.
TdiTreeListNode* TCustomdiTreeList::GetLastNode() const {
  if (nodeList_.empty()) return nullptr;
  TdiTreeListNode* node = nodeList_.back().get();
  while (node->GetCount() > 0 && node->Expanded()) node = node->GetItem(node->GetCount() - 1);
  return node;
}

void TCustomdiTreeList::FullExpand() {
  if (nodeList_.empty()) return;
  UpdateGuard update(*this);
  for (int i = 0; i < GetCount(); ++i) GetNode(i)->Expand(true);
}

void TCustomdiTreeList::FullCollapse() {
  if (nodeList_.empty()) return;
  {
    // The inner scope closes the bracket, and so runs the layout, before the first node is made
    // the top row.
    UpdateGuard update(*this);
    for (int i = 0; i < GetCount(); ++i) GetNode(i)->Collapse(true);
  }
  SetTopVisibleNode(GetNode(0));
}

// Only the ancestors count: a top-level node is visible even when collapsed or scrolled off the
// page.
bool TCustomdiTreeList::IsNodeVisible(const TdiTreeListNode* node) const {
  for (const TdiTreeListNode* p = node->Parent(); p != nullptr; p = p->Parent()) {
    if (!p->Expanded()) return false;
  }
  return true;
}

int TCustomdiTreeList::GetAbsoluteCount() const {
  if (IsSmartNavigation()) return static_cast<int>(sortedList_.size());
  int count = 0;
  WalkRows([&count](TdiTreeListNode*) { return ++count, true; });
  return count;
}

// Answers -1 for null and for a node that is not displayed. In the index, the place found in the
// identity order leads to the row number: with sorted rows B, A, C and positions 1, 0, 2, node A
// is found at place 1 and is row 0.
int TCustomdiTreeList::GetAbsoluteIndex(const TdiTreeListNode* node) const {
  if (node == nullptr || nodeList_.empty()) return -1;
  if (IsSmartNavigation()) {
    const int p = FindListNode(node);
    return p < 0 ? -1 : positionList_[static_cast<std::size_t>(p)];
  }
  int counter = -1, found = -1;
  WalkRows([&](TdiTreeListNode* visited) {
    ++counter;
    if (visited != node) return true;
    found = counter;
    return false;
  });
  return found;
}

TdiTreeListNode* TCustomdiTreeList::GetAbsoluteNode(int index) const {
  if (IsSmartNavigation()) {
    if (index < 0 || index >= static_cast<int>(displayList_.size())) return nullptr;
    return displayList_[static_cast<std::size_t>(index)];
  }
  int counter = -1;
  TdiTreeListNode* found = nullptr;
  WalkRows([&](TdiTreeListNode* visited) {
    // A negative or too large index matches no row, so the walk runs to its end and the answer
    // stays null, as with the index.
    if (++counter != index) return true;
    found = visited;
    return false;
  });
  return found;
}

TdiTreeListNode* TCustomdiTreeList::GetNextVisible(const TdiTreeListNode* node) const {
  if (IsSmartNavigation()) {
    const int p = FindListNode(node);
    if (p == -1) return nullptr;
    const std::size_t d = static_cast<std::size_t>(positionList_[static_cast<std::size_t>(p)]) + 1;
    return d < displayList_.size() ? displayList_[d] : nullptr;
  }
  if (node->Expanded()) return node->GetItem(0);
  // Climbs until some level has a next sibling. From b, the last of two children of root 0,
  // GetItem(2) gives null, the climb reaches root 0, and GetNode(1) answers root 1, or null when
  // there is none.
  for (const TdiTreeListNode* n = node; n != nullptr; n = n->Parent()) {
    const int index = n->GetIndex();
    if (n->Parent() == nullptr) return GetNode(index + 1);
    if (TdiTreeListNode* sibling = n->Parent()->GetItem(index + 1); sibling != nullptr) return sibling;
  }
  return nullptr;
}

void TCustomdiTreeList::MakeNodeVisible(TdiTreeListNode* node) {
  const bool visible = node->GetIsNodeVisible();
  // Opened only when an ancestor has to be expanded, since a bracket closes the editor and costs a
  // layout. It also empties the index, so the row numbers below come from walking the newly
  // expanded tree.
  std::optional<UpdateGuard> update;
  if (!visible) {
    update.emplace(*this);
    for (TdiTreeListNode* p = node->Parent(); p != nullptr; p = p->Parent()) {
      if (!p->Expanded()) p->SetExpanded(true);
    }
  }
  const int top = GetAbsoluteIndex(topVisibleNode_);
  const int index = GetAbsoluteIndex(node);
  if (top <= index && index <= top + rowCount_ - 1 && visible) return;
  // Scrolls no further than needed. With top row 10 and 5 rows a page, row 7 becomes the top row,
  // while row 20 makes 16 the top row and shows 16 to 20. With preview lines the rows differ in
  // height, so CalcNearTopIndex does that sum.
  if (index < top) SetTopIndex(index);
  else if (index > top + rowCount_ - 1) SetTopIndex(IsAutoPreview() ? CalcNearTopIndex(index) : index - rowCount_ + 1);
}

// ---- The index of displayed rows ----

void TCustomdiTreeList::ClearListNodes() {
  // The three lists are emptied together because IsSmartNavigation looks at the sorted one alone
  // to decide whether all of them can be used.
  displayList_.clear();
  sortedList_.clear();
  positionList_.clear();
}

void TCustomdiTreeList::MakeListNodes() {
  if (!listsExist_) return;
  std::vector<std::pair<TdiTreeListNode*, int>> pairs;
  pairs.reserve(nodeList_.size());
  displayList_.clear();
  displayList_.reserve(nodeList_.size());
  WalkRows([&](TdiTreeListNode* node) {
    // The size is read before the push, so it is the row's own number: the first row gets 0.
    pairs.emplace_back(node, static_cast<int>(displayList_.size()));
    displayList_.push_back(node);
    return true;
  });
  // The pairs carry each display position along through the sort, so that sortedList_ and
  // positionList_ stay parallel when they are filled below.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return kNodeOrder(a.first, b.first); });
  sortedList_.clear();
  positionList_.clear();
  sortedList_.reserve(pairs.size());
  positionList_.reserve(pairs.size());
  for (const auto& [node, position] : pairs) {
    sortedList_.push_back(node);
    positionList_.push_back(position);
  }
}

// The result is a place in sortedList_, not a row number; positionList_ translates it. The search
// is valid only because MakeListNodes sorted with the same kNodeOrder.
int TCustomdiTreeList::FindListNode(const TdiTreeListNode* node) const {
  const auto it = std::lower_bound(sortedList_.begin(), sortedList_.end(), node, kNodeOrder);
  return it != sortedList_.end() && *it == node ? static_cast<int>(it - sortedList_.begin()) : -1;
}

bool TCustomdiTreeList::IsSmartNavigation() const { return listsExist_ && !sortedList_.empty() && !Destroying(); }

// ---- Brackets ----

void TCustomdiTreeList::BeginUpdate() {
  ++updateCount_;
  // Has to be read before the state is reset to tsNormal below.
  if (state_ == TdiTreeListState::tsNodeDown) immediateEditAfterUpdate_ = true;
  // The edited cell is forgotten before HideEdit runs. Code that wants to keep the typed text must
  // call HideEditor before it opens a bracket.
  editingColumn_ = -1;
  editingNode_ = nullptr;
  SetState(TdiTreeListState::tsNormal);
  HideEdit(false);
  ClearListNodes();
  BeginSelection();
}

void TCustomdiTreeList::EndUpdate() {
  // Lowered first, so that LayoutChanged sees zero at the outermost close and runs; at an inner
  // close (2 to 1) it returns at once.
  --updateCount_;
  // The selection lock taken by BeginUpdate must be released even when the layout throws, or
  // selection events would stay blocked.
  try {
    LayoutChanged();
  } catch (...) {
    EndSelection();
    throw;
  }
  EndSelection();
  // Comes after EndSelection, so a changed selection count is reported before the end of the
  // update.
  if (updateCount_ == 0 && OnEndUpdate && !Destroying()) OnEndUpdate(this);
}

void TCustomdiTreeList::LayoutChanged() {
  if (updateCount_ > 0) return;
  // Holding the count up makes layout requests and UpdateNode calls raised during the layout
  // return at once instead of recursing. The Release object lowers it again even when
  // InternalLayout throws.
  ++updateCount_;
  struct Release {
    int& count;
    ~Release() { --count; }
  } release{updateCount_};
  InternalLayout();
}

void TCustomdiTreeList::BeginSelection() {
  // The count is taken only when the lock goes from 0 to 1; inner brackets keep the outermost
  // starting value.
  if (selectionLock_++ == 0) savedSelectedCount_ = GetSelectedCount();
}

void TCustomdiTreeList::EndSelection() {
  // Only the totals are compared: exchanging one selected row for another leaves 3 at 3 and raises
  // nothing here.
  if (--selectionLock_ == 0 && GetSelectedCount() != savedSelectedCount_) DoSelectedCountChange();
}

// ---- Focus ----

int TCustomdiTreeList::GetFocusedNumber() const {
  // No focus counts as row 0, while a focused node hidden under a collapsed parent gives -1.
  return focusedNode_ == nullptr ? 0 : GetAbsoluteIndex(focusedNode_);
}

int TCustomdiTreeList::GetFocusedColumn() {
  // The stored column is left untouched and only the answer falls back to 0: a stored 5 with 3
  // columns reads as 0, and as 5 again once there are enough columns.
  if (options_.Contains(TdiTreeListOption::aoRowSelect) || focusedColumn_ < 0 ||
      focusedColumn_ >= GetColumnCount(focusedNode_)) {
    return 0;
  }
  return focusedColumn_;
}

void TCustomdiTreeList::SetFocusedColumn(int column) {
  if (column == focusedColumn_ || column < 0 || column >= GetColumnCount(focusedNode_)) return;
  SetFocusedNode(focusedNode_, column, true);
}

void TCustomdiTreeList::SetState(TdiTreeListState state) {
  state_ = state;
  if (state == TdiTreeListState::tsEditing && inplaceEdit_ != nullptr) inplaceEdit_->DeSelect();
}

void TCustomdiTreeList::SetTopVisibleNode(TdiTreeListNode* node) {
  topVisibleNode_ = node;
  if (OnChangeTopVisibleNode) OnChangeTopVisibleNode(this);
}

void TCustomdiTreeList::SetFocusedNode(TdiTreeListNode* node, int column, bool makeVisible) {
  // Runs before anything moves, because the editor may reject its text by raising; focus then
  // stays where it was. The old node is read afterwards, since taking the text back can change the
  // rows.
  HideEditor();
  TdiTreeListNode* oldNode = GetFocused();
  const int oldColumn = GetFocusedColumn();
  // The change events fire however the move ends.
  struct Notify {
    TCustomdiTreeList& list;
    TdiTreeListNode* oldNode;
    int oldColumn;
    // Compares the final state with the starting one, so a move that ends where it began raises no
    // event, and one that fails halfway still reports what did change.
    void Fire() {
      if (list.GetFocused() != oldNode) list.DoChangeNode(oldNode, list.GetFocused());
      if (list.GetFocusedColumn() != oldColumn) list.DoChangeColumn(list.GetFocused(), list.GetFocusedColumn());
    }
  } notify{*this, oldNode, oldColumn};
  try {
    // Inside a bracket the target is only stored and makeVisible has no effect; the closing layout
    // repaints.
    if (updateCount_ > 0) {
      focusedNode_ = node;
      focusedColumn_ = column;
    } else {
      // Comes before the rectangles are computed, because it can expand parents and scroll the
      // page.
      if (node != nullptr && makeVisible) node->MakeVisible();
      const bool rowSelect = options_.Contains(TdiTreeListOption::aoRowSelect);
      if (node == focusedNode_ && (rowSelect || column == GetFocusedColumn())) {
        // nothing moves
      } else if (node == focusedNode_) {
        // Scrolling comes first because cell rectangles depend on the horizontal offset. The old
        // cell is then invalidated while focusedColumn_ still names it, and the new one after the
        // change.
        MakeColumnVisible(column);
        InvalidateRect(CellRect(focusedNode_, GetFocusedColumn()));
        focusedColumn_ = column;
        InvalidateRect(CellRect(focusedNode_, column));
      } else {
        if (!rowSelect) {
          focusedColumn_ = column;
          MakeColumnVisible(column);
        }
        // Taken while focusedNode_ is still the old row, whose focus marking has to be painted
        // over.
        const TRect oldRect = GetRectNode(focusedNode_);
        focusedNode_ = node;
        InvalidateRect(oldRect);
        InvalidateRect(GetRectNode(focusedNode_));
      }
    }
  } catch (...) {
    // A second failure from a handler is dropped so that the original exception is the one that
    // reaches the caller.
    try { notify.Fire(); } catch (...) {}
    throw;
  }
  notify.Fire();
}

void TCustomdiTreeList::ResetTopFocusedNodes() {
  focusedNode_ = GetNode(0);
  SetTopVisibleNode(focusedNode_);
}

void TCustomdiTreeList::SetFocusedNumber(int index) {
  if (nodeList_.empty() || index == GetFocusedNumber()) return;
  // With 10 rows, 25 becomes 9. The list is known not to be empty, so the upper bound is at least
  // 0. The focused row is tested again because the clamped number may be the current one.
  index = std::clamp(index, 0, GetAbsoluteCount() - 1);
  if (index == GetFocusedNumber()) return;
  SetFocusedNode(GetAbsoluteNode(index), GetFocusedColumn(), true);
}

// ---- Node callbacks ----

void TCustomdiTreeList::AddNode(TdiTreeListNode* node) {
  CancelEditor();
  if (topVisibleNode_ == nullptr) SetTopVisibleNode(node);
  // The focus goes to the top row, which is the new node only when there was no top row before.
  // OnChangeNode is not raised for this.
  if (focusedNode_ == nullptr) focusedNode_ = topVisibleNode_;
  if (updateCount_ > 0) return;
  TdiTreeListNode* prior = node->GetPriorParentNode();
  // Must precede UpdateNode: a filled index without the new node would answer -1 for it and shift
  // the rows after it.
  if (!Loading() && !Destroying()) MakeListNodes();
  UpdateNode(prior != nullptr ? prior : node, true);
}

TCustomdiTreeList::NodeWatch::NodeWatch(TCustomdiTreeList& list, TdiTreeListNode* node) : list_(list), node_(node) {
  list_.nodeWatches_.push_back(this);
}

// The control stores the watch's address, so it must be removed here, or the next node deletion
// would write into a dead object. A watch must therefore not outlive its control.
TCustomdiTreeList::NodeWatch::~NodeWatch() { std::erase(list_.nodeWatches_, this); }

void TCustomdiTreeList::ForgetNodeReferences(TdiTreeListNode* node, TdiTreeListNode* prior, TdiTreeListNode* next) {
  for (NodeWatch* watch : nodeWatches_) {
    if (watch->node_ == node) watch->node_ = nullptr;
  }
  if (node == oldFocusedNode_) oldFocusedNode_ = nullptr;
  // The anchor moves to a neighbour instead of being cleared, so that a later range selection
  // still has a starting point.
  if (node == selectionAnchor_) selectionAnchor_ = prior != nullptr ? prior : next;
  if (node == downNode_) downNode_ = nullptr;
  if (node == hitInfo_.Node) hitInfo_.Node = nullptr;
  if (node == editingNode_) {
    editingNode_ = nullptr;
    editingColumn_ = -1;
  }
  // A press or drag cannot go on without its node, so the gesture state falls back to normal.
  if (downNode_ == nullptr &&
      (state_ == TdiTreeListState::tsNodeDown || state_ == TdiTreeListState::tsNodeDraging)) {
    state_ = TdiTreeListState::tsNormal;
  }
}

// Handlers run first, while the references are still intact; then every reference moves to the
// prior node, or to the next one when there is no prior, and finally the rows are repainted. An
// exception from a handler is held until the repair is complete.
void TCustomdiTreeList::DeleteNode(TdiTreeListNode* node, TdiTreeListNode* prior, TdiTreeListNode* next, bool isLast,
                                   bool wasVisible) {
  (void)isLast;
  // A throwing handler still leaves no reference to the node behind.
  std::exception_ptr failure;
  try {
    if (OnDeletion && !Destroying()) OnDeletion(this, node);
    if (IsNodeSelected(node)) node->SetSelected(false);
  } catch (...) {
    failure = std::current_exception();
  }
  ForgetNode(node);
  // The index still contains the node, so it has to be emptied before anything below asks for a
  // row number.
  ClearListNodes();
  if (GetCount() > 0) {
    TdiTreeListNode* repaint = nullptr;
    if (node == topVisibleNode_) {
      SetTopVisibleNode(prior);
      if (topVisibleNode_ == nullptr) SetTopVisibleNode(next);
      repaint = topVisibleNode_;
    }
    if (node == focusedNode_) {
      focusedNode_ = prior != nullptr ? prior : next;
      // A replaced top row takes precedence as the place to repaint from, because then the whole
      // page changes.
      if (repaint == nullptr) repaint = focusedNode_;
    }
    ForgetNodeReferences(node, prior, next);
    CancelEditor();
    // A node under a collapsed parent had no row, so its deletion leaves the picture as it is.
    if (wasVisible) {
      if (updateCount_ == 0 && !Destroying()) MakeListNodes();
      if (repaint == nullptr) repaint = prior != nullptr ? prior : next;
      if (repaint != nullptr) UpdateNode(repaint, true);
    }
  } else {
    ForgetNodeReferences(node, nullptr, nullptr);
    // Cleared directly so that it also happens during destruction; the call below only adds the
    // event.
    topVisibleNode_ = nullptr;
    if (!Destroying()) SetTopVisibleNode(nullptr);
    focusedNode_ = nullptr;
    editingColumn_ = -1;
    editingNode_ = nullptr;
    selectionAnchor_ = nullptr;
    shiftSelecting_ = false;
    // UpdateNode needs a node to start from and none is left, so the bars and the whole client
    // area are refreshed directly.
    if (updateCount_ == 0 && !Destroying()) {
      UpdateScrollBars();
      InvalidateRect(ClientRect());
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TCustomdiTreeList::UpdateNode(TdiTreeListNode* node, bool below) {
  if (node->Deleting() || updateCount_ > 0 || Destroying() || !IsNodeVisible(node)) return;
  if (below) {
    // The bars and the top row are settled first, since the rectangle to repaint depends on which
    // row is at the top.
    UpdateScrollBars();
    UpdateTopLeftCoord();
    InvalidateRect(GetRectNodeBelow(node));
  } else {
    InvalidateRect(GetRectNode(node));
  }
}

// ---- Selection and events ----

void TCustomdiTreeList::ClearSelection() {
  shiftSelecting_ = false;
  DoSelectedCountChange();
}

void TCustomdiTreeList::DoSelectedCountChange() {
  // While the selection is locked nothing is raised; EndSelection compares the totals and calls
  // this again.
  if (!Destroying() && selectionLock_ == 0 && OnSelectedCountChange) OnSelectedCountChange(this);
}

// Without a handler `allow` keeps the value the caller gave it; the collapsing and editing hooks
// work the same way.
void TCustomdiTreeList::DoBeforeExpand(TdiTreeListNode* node, bool& allow) {
  if (OnExpanding) OnExpanding(this, node, allow);
}
void TCustomdiTreeList::DoAfterExpand(TdiTreeListNode* node) {
  if (OnExpanded) OnExpanded(this, node);
}
void TCustomdiTreeList::DoBeforeCollapse(TdiTreeListNode* node, bool& allow) {
  if (OnCollapsing) OnCollapsing(this, node, allow);
}
void TCustomdiTreeList::DoAfterCollapse(TdiTreeListNode* node) {
  if (OnCollapsed) OnCollapsed(this, node);
}
void TCustomdiTreeList::DoBeforeEditing(TdiTreeListNode* node, bool& allow) {
  if (OnEditing) OnEditing(this, node, allow);
}
void TCustomdiTreeList::DoAfterEditing(TdiTreeListNode* node) {
  if (OnEdited) OnEdited(this, node);
}
void TCustomdiTreeList::DoChangeNode(TdiTreeListNode* oldNode, TdiTreeListNode* node) {
  if (OnChangeNode) OnChangeNode(this, oldNode, node);
}
void TCustomdiTreeList::DoChangeColumn(TdiTreeListNode* node, int column) {
  if (OnChangeColumn) OnChangeColumn(this, node, column);
}

TColor TCustomdiTreeList::GetGridColor(TColor color) {
  (void)color;
  // clNone stands for no colour of its own and selects the default. The argument is there for
  // descendants that override this.
  return gridLineColor_ == clNone ? defaultGridColor_ : gridLineColor_;
}

// ---- Properties ----

void TCustomdiTreeList::SetBorderStyle(TFormBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  // The border takes effect when the window is created, so an existing window is made anew;
  // otherwise the stored value waits for creation.
  if (HandleAllocated()) RecreateWnd();
}

void TCustomdiTreeList::SetLookAndFeel(TdiLookAndFeel value) {
  if (value == lookAndFeel_) return;
  CancelEditor();
  lookAndFeel_ = value;
  if (HandleAllocated()) RecreateWnd();
}

void TCustomdiTreeList::SetPaintStyle(TdiTreeListPaintStyle value) {
  if (value == paintStyle_) return;
  paintStyle_ = value;
  LayoutChanged();
}

void TCustomdiTreeList::SetOptions(TdiTreeListOptions value) {
  if (value == options_) return;
  // Must precede the bracket: BeginUpdate forgets the edited cell, and the typed text would have
  // no node to go to.
  HideEditor();
  UpdateGuard update(*this);
  // Compared before options_ is overwritten, while the old setting can still be read.
  if (value.Contains(TdiTreeListOption::aoAutoWidth) != options_.Contains(TdiTreeListOption::aoAutoWidth)) {
    autoWidthChanged_ = true;
  }
  options_ = value;
  if (Loading()) return;
  ClearSelection();
  if (focusedNode_ != nullptr) focusedNode_->SetSelected(true);
  // Leaving row selection needs a real column. Since -1 already read as 0, storing 0 raises no
  // column event.
  if (!value.Contains(TdiTreeListOption::aoRowSelect) && focusedColumn_ == -1) SetFocusedColumn(0);
}

// For settings that change the picture but no measurement; SetLayoutFlag serves those that also
// change sizes, such as the grid and the header.
void TCustomdiTreeList::SetRepaintFlag(bool& field, bool value) {
  if (field == value) return;
  field = value;
  Invalidate();
}

void TCustomdiTreeList::SetLayoutFlag(bool& field, bool value) {
  if (field == value) return;
  field = value;
  LayoutChanged();
}

void TCustomdiTreeList::SetRepaintColor(TColor& field, TColor value) {
  if (field == value) return;
  field = value;
  Invalidate();
}

void TCustomdiTreeList::SetImageList(TImageList*& field, TChangeLink& link, TImageList* list) {
  if (field == list) return;
  // Gives one layout for the exchange, at the end of the scope, when the new list is already in
  // place.
  UpdateGuard update(*this);
  if (field != nullptr) field->UnRegisterChanges(link);
  field = list;
  if (list != nullptr) {
    list->RegisterChanges(link);
    list->FreeNotification(this);
  }
}

void TCustomdiTreeList::FontChanged() {
  // Copying the parent's font also ends up here and must not switch ParentFont off; after loading,
  // Loaded does the layout.
  if (Loading() || parentFontRunning_) return;
  SetParentFont(false);
  LayoutChanged();
}

void TCustomdiTreeList::ImageListChange(TImageList* list) {
  if (HandleAllocated() && list != nullptr) LayoutChanged();
}

void TCustomdiTreeList::Loaded() {
  TCustomdiContainer::Loaded();
  // The fixed widths are saved before the first layout because automatic widths are shared out in
  // proportion to them.
  SaveColumnFixedWidths();
  LayoutChanged();
}

void TCustomdiTreeList::Notification(TComponent* component, TOperation operation) {
  TCustomdiContainer::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // Two separate tests, because one list may serve as both.
  if (component == images_) images_ = nullptr;
  if (component == stateImages_) stateImages_ = nullptr;
}

} // namespace qv
