/*
 * Implements the tree operations of a row: linking and unlinking it, walking to its neighbours,
 * and expanding it. Structure changes go through the owning pointer in the sibling list: creation
 * inserts it, while Delete and MoveTo first take it out with Unlink, which also repairs a parent
 * left childless. Column values, images, selection and focus are passed on to the owner, which is
 * also told of additions, deletions and expansion. Steps that need a node's old neighbours or
 * index must run before Unlink, and steps that need its new place after insertion.
 */
#include "ui/grid/tree_list_node.h"

#include <algorithm>
#include <utility>

#include "ui/grid/tree_list.h"

namespace qv {
namespace {

// Clamping lets a caller pass an index that does not fit: 5 in a list of 3 appends, and -1 inserts
// at the front.
void InsertAt(TdiTreeListNodeList& list, int position, std::unique_ptr<TdiTreeListNode> node) {
  const int clamped = std::clamp(position, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + clamped, std::move(node));
}

} // namespace

// Tests one entry from each end per pass, so the last of 1000 nodes is found in the first pass.
// With an odd length the middle entry is tested twice, which does no harm.
int PositionInList(const TdiTreeListNodeList& list, const TdiTreeListNode* node) {
  for (std::size_t front = 0, back = list.size(); front < back; ++front) {
    if (list[front].get() == node) return static_cast<int>(front);
    // `back` is one past the last untested entry, hence the decrement first; front < back keeps it
    // from going below 0.
    if (list[--back].get() == node) return static_cast<int>(back);
  }
  return -1;
}

TdiTreeListNode::TdiTreeListNode(TCustomdiTreeList* owner) : owner_(owner) {
  if (owner == nullptr) throw EInvaliddiTreeListOperation(SInvalidOwner);
}

TdiTreeListNode::~TdiTreeListNode() = default;

// The reference dies when Unlink removes a parent's last child, because the parent's list is then
// freed.
TdiTreeListNodeList& TdiTreeListNode::Siblings() const {
  return parent_ != nullptr ? *parent_->children_ : owner_->nodeList_;
}

// Creates the list on demand. A caller must put a node into it at once, or an empty list would
// remain where the other methods expect none.
TdiTreeListNodeList& TdiTreeListNode::ChildList() {
  if (!children_) children_ = std::make_unique<TdiTreeListNodeList>();
  return *children_;
}

// The subtree goes first, so `next` is the row after the whole branch and not a child about to
// vanish. The neighbours are read before Unlink, while the node still has a position. The object
// is destroyed when this method returns, so a caller must not touch it afterwards.
void TdiTreeListNode::Delete() {
  deleting_ = true;
  DeleteChildren();
  TdiTreeListNode* prior = GetPriorParentNode();
  TdiTreeListNode* next = owner_->GetNextVisible(this);
  const bool isLast = GetIsLast();
  // A child removed because its parent is being deleted reports false. Deleting A with children B
  // and C therefore reports visibility for A alone.
  const bool wasVisible = GetIsNodeVisible() && !(parent_ != nullptr && parent_->deleting_);
  // `self` keeps the object alive until the closing brace, so the owner receives a pointer to a
  // live node.
  std::unique_ptr<TdiTreeListNode> self = Unlink();
  children_.reset();
  owner_->DeleteNode(this, prior, next, isLast, wasVisible);
}

// The node must be in its list, since the position is used unchecked. `parent_` keeps its old
// value: Delete still needs it for the owner, and MoveTo overwrites it.
std::unique_ptr<TdiTreeListNode> TdiTreeListNode::Unlink() {
  TdiTreeListNodeList& list = Siblings();
  const int position = PositionInList(list, this);
  // Ownership is moved out before the erase, which would otherwise destroy the node.
  std::unique_ptr<TdiTreeListNode> self = std::move(list[static_cast<std::size_t>(position)]);
  list.erase(list.begin() + position);
  if (TdiTreeListNode* parent = parent_; parent != nullptr && parent->children_->empty()) {
    parent->children_.reset();
    parent->SetHasChildren(owner_->CheckHasChildren(parent));
    // Written directly, not through SetExpanded, so no collapse events run and no handler can
    // refuse.
    parent->expanded_ = false;
  }
  return self;
}

// A negative position appends. The node is linked and the parent marked before AddNode, so the
// owner is told about a row that already has its place.
TdiTreeListNode* TdiTreeListNode::CreateChildAt(int position) {
  std::unique_ptr<TdiTreeListNode> created = owner_->CreateNode();
  TdiTreeListNode* node = created.get();
  node->parent_ = this;
  if (!children_) {
    ChildList().push_back(std::move(created));
  } else {
    InsertAt(*children_, position < 0 ? GetCount() : position, std::move(created));
  }
  SetHasChildren(true);
  owner_->AddNode(node);
  return node;
}

TdiTreeListNode* TdiTreeListNode::AddChildFirst() { return CreateChildAt(0); }

TdiTreeListNode* TdiTreeListNode::InsertChild(TdiTreeListNode* before) {
  // The index is counted among the siblings of `before`, so `before` has to be a child of this
  // node for the result to mean anything.
  return CreateChildAt(before != nullptr ? before->GetIndex() : -1);
}

// Each Delete takes its node out of the list, which ends the loop; the last one frees the list and
// GetCount then answers 0.
void TdiTreeListNode::DeleteChildren() {
  // From the last child: each unlink then leaves the others where they are.
  while (GetCount() > 0) children_->back()->Delete();
}

// For the two child modes the destination becomes the parent; for the others it is a sibling, and
// its list, a parent's or the top-level one, receives the node.
void TdiTreeListNode::MoveTo(TdiTreeListNode* destination, TdiTreeListNodeAttachMode mode) {
  using enum TdiTreeListNodeAttachMode;
  // Moving a node below its own descendant would make a cycle cut off from the control.
  if (destination == nullptr || destination->HasAsParent(this)) return;
  // natlInsert is refused here too: once unlinked, a child has index -1, which InsertAt would
  // clamp to 0 and so send it to the front.
  if (destination == this && (mode == natlAddChild || mode == natlAddChildFirst || mode == natlInsert)) return;
  TCustomdiTreeList::UpdateGuard update(*owner_);
  // Unlinking comes before the destination's index is read. Moving A before C in A B C D leaves B
  // C D, C is at 1, and the result is B A C D.
  std::unique_ptr<TdiTreeListNode> self = Unlink();
  if (destination->parent_ != nullptr && mode != natlAddChild && mode != natlAddChildFirst) {
    TdiTreeListNode* parent = destination->parent_;
    TdiTreeListNodeList& list = parent->ChildList();
    if (mode == natlAdd) list.push_back(std::move(self));
    else if (mode == natlAddFirst) InsertAt(list, 0, std::move(self));
    else InsertAt(list, destination->GetIndex(), std::move(self));
    parent_ = parent;
  } else if (mode == natlAddChild || mode == natlAddChildFirst) {
    // Fetched only after Unlink, which frees the destination's list if this node was its only
    // child.
    TdiTreeListNodeList& list = destination->ChildList();
    InsertAt(list, mode == natlAddChild ? static_cast<int>(list.size()) : 0, std::move(self));
    parent_ = destination;
    destination->hasChildren_ = true;
  } else {
    TdiTreeListNodeList& list = owner_->nodeList_;
    if (mode == natlAdd) list.push_back(std::move(self));
    else if (mode == natlAddFirst) InsertAt(list, 0, std::move(self));
    else InsertAt(list, destination->GetIndex(), std::move(self));
    parent_ = nullptr;
  }
  owner_->focusedNode_ = this;
  owner_->MakeListNodes();
  MakeVisible();
}

// Appends the children, each with its subtree, to the top level in their order. The display list
// is not rebuilt here; that is left to the caller.
void TdiTreeListNode::MoveChildrenToRoot() {
  if (children_) {
    for (auto& child : *children_) {
      child->parent_ = nullptr;
      owner_->nodeList_.push_back(std::move(child));
    }
    // The list now holds only emptied pointers, so it must go before the owner is asked about
    // children.
    children_.reset();
  }
  hasChildren_ = owner_->CheckHasChildren(this);
  expanded_ = false;
  owner_->focusedNode_ = this;
}

void TdiTreeListNode::AddNodesToList(std::vector<TdiTreeListNode*>& list) const {
  if (!children_) return;
  list.reserve(list.size() + children_->size());
  for (const auto& child : *children_) list.push_back(child.get());
}

// `index` must be this node's own top-level position; it is passed in to spare a search and is not
// checked. Later top-level nodes move down by one, which matters to a caller that is looping over
// them.
void TdiTreeListNode::InternalMoveAsChild(TdiTreeListNode* newParent, int index) {
  TdiTreeListNodeList& top = owner_->nodeList_;
  std::unique_ptr<TdiTreeListNode> self = std::move(top[static_cast<std::size_t>(index)]);
  top.erase(top.begin() + index);
  newParent->ChildList().push_back(std::move(self));
  parent_ = newParent;
  newParent->hasChildren_ = true;
}

TdiTreeListNode* TdiTreeListNode::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return (*children_)[static_cast<std::size_t>(index)].get();
}

int TdiTreeListNode::IndexOf(const TdiTreeListNode* child) const {
  return children_ ? PositionInList(*children_, child) : -1;
}

int TdiTreeListNode::GetIndex() const {
  return parent_ != nullptr ? parent_->IndexOf(this) : owner_->IndexOf(this);
}

int TdiTreeListNode::GetLevel() const {
  int level = 0;
  for (const TdiTreeListNode* p = parent_; p != nullptr; p = p->parent_) ++level;
  return level;
}

// Looks at strict ancestors only: a node is not its own parent, so MoveTo compares the destination
// with itself separately.
bool TdiTreeListNode::HasAsParent(const TdiTreeListNode* node) const {
  for (const TdiTreeListNode* p = parent_; p != nullptr; p = p->parent_) {
    if (p == node) return true;
  }
  return false;
}

bool TdiTreeListNode::GetIsLast() const {
  const TdiTreeListNodeList& list = Siblings();
  return !list.empty() && list.back().get() == this;
}

// Gives the previous sibling itself, even when it is expanded, where GetPriorNode goes down to its
// last open descendant. The first top-level node gets null.
TdiTreeListNode* TdiTreeListNode::GetPriorParentNode() const {
  const int index = GetIndex();
  if (index >= 1) return Siblings()[static_cast<std::size_t>(index - 1)].get();
  return parent_;
}

TdiTreeListNode* TdiTreeListNode::GetPriorNode() const {
  if (owner_->IsSmartNavigation()) {
    const int p = owner_->FindListNode(this);
    if (p == -1) return nullptr;
    // The entry found leads to a place in the display list, and the row above is one less; the
    // first row gives -1 and so null.
    const int d = owner_->positionList_[static_cast<std::size_t>(p)] - 1;
    return d >= 0 ? owner_->displayList_[static_cast<std::size_t>(d)] : nullptr;
  }
  const int index = GetIndex();
  if (index < 1) return parent_;
  TdiTreeListNode* node = Siblings()[static_cast<std::size_t>(index - 1)].get();
  while (node->expanded_ && node->GetCount() > 0) node = node->GetItem(node->GetCount() - 1);
  return node;
}

TdiTreeListNode* TdiTreeListNode::GetNextNode() const { return owner_->GetNextVisible(this); }
int TdiTreeListNode::GetAbsoluteIndex() const { return owner_->GetAbsoluteIndex(this); }
bool TdiTreeListNode::GetIsNodeVisible() const { return owner_->IsNodeVisible(this); }
void TdiTreeListNode::MakeVisible() { owner_->MakeNodeVisible(this); }
bool TdiTreeListNode::GetFocused() const { return owner_->GetFocused() == this; }

void TdiTreeListNode::SetFocused(bool focused) {
  if (focused == GetFocused()) return;
  owner_->SetFocusedNode(focused ? this : nullptr, owner_->GetFocusedColumn(), true);
}

bool TdiTreeListNode::GetSelected() const {
  if (!owner_->Options().Contains(TdiTreeListOption::aoMultiSelect)) return GetFocused();
  return owner_->IsNodeSelected(const_cast<TdiTreeListNode*>(this));
}

void TdiTreeListNode::SetSelected(bool selected) {
  if (selected != GetSelected()) owner_->NodeSelected(this, selected);
}

int TdiTreeListNode::GetCountValues() const { return owner_->GetColumnCount(const_cast<TdiTreeListNode*>(this)); }
Variant TdiTreeListNode::GetValue(int column) const {
  return owner_->GetNodeValue(const_cast<TdiTreeListNode*>(this), column);
}
void TdiTreeListNode::SetValue(int column, const Variant& value) { owner_->SetNodeValue(this, column, value); }
int TdiTreeListNode::GetImageIndex() const { return owner_->GetNodeImageIndex(const_cast<TdiTreeListNode*>(this)); }
void TdiTreeListNode::SetImageIndex(int index) { owner_->SetNodeImageIndex(this, index); }
int TdiTreeListNode::GetSelectedIndex() const {
  return owner_->GetNodeSelectedIndex(const_cast<TdiTreeListNode*>(this));
}
void TdiTreeListNode::SetSelectedIndex(int index) { owner_->SetNodeSelectedIndex(this, index); }
int TdiTreeListNode::GetStateIndex() const { return owner_->GetNodeStateIndex(const_cast<TdiTreeListNode*>(this)); }
void TdiTreeListNode::SetStateIndex(int index) { owner_->SetNodeStateIndex(this, index); }

void TdiTreeListNode::SetData(std::uintptr_t data) {
  if (owner_->CanSetData()) data_ = data;
}

// False cannot hide existing children: with two of them the flag stays true. True without children
// is accepted, so a node can offer expansion before it is filled.
void TdiTreeListNode::SetHasChildren(bool value) {
  if (value == hasChildren_) return;
  hasChildren_ = value || GetCount() > 0;
  owner_->UpdateNode(this, false);
}

// The before-event can refuse, and then nothing has changed yet. The after-event comes last, when
// the flag and, outside an update, the display list are current.
void TdiTreeListNode::SetExpanded(bool expanded) {
  if (!hasChildren_ || expanded == expanded_) return;
  bool allow = true;
  if (expanded) owner_->DoBeforeExpand(this, allow);
  else owner_->DoBeforeCollapse(this, allow);
  if (!allow) return;
  // A focused descendant is about to be hidden, so focus moves up to this node while the branch is
  // still open.
  if (!expanded && owner_->GetFocused() != nullptr && owner_->GetFocused()->HasAsParent(this)) SetFocused(true);
  expanded_ = expanded;
  if (owner_->UpdateCount() == 0 && !owner_->Destroying()) owner_->MakeListNodes();
  owner_->UpdateNode(this, true);
  if (expanded) owner_->DoAfterExpand(this);
  else owner_->DoAfterCollapse(this);
}

// The guard spans the recursion because SetExpanded rebuilds the display list only at an update
// count of 0. A refusal on this node does not stop the walk below it.
void TdiTreeListNode::ExpandOrCollapse(bool expand, bool recurse) {
  if (!hasChildren_) return;
  TCustomdiTreeList::UpdateGuard update(*owner_);
  SetExpanded(expand);
  if (!recurse) return;
  // The count is read again on each pass, since expand and collapse handlers may add or remove
  // children.
  for (int i = 0; i < GetCount(); ++i) GetItem(i)->ExpandOrCollapse(expand, true);
}

String TdiTreeListTextNode::GetString(int index) const {
  if (index < 0 || index >= StringCount()) return {};
  return entries_[static_cast<std::size_t>(index)].text;
}

void TdiTreeListTextNode::SetString(int index, String value) {
  if (index < 0) return;
  PadStrings(index + 1);
  entries_[static_cast<std::size_t>(index)].text = std::move(value);
}

TdiNodeObject* TdiTreeListTextNode::GetObject(int index) const {
  if (index < 0 || index >= StringCount()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].object.get();
}

void TdiTreeListTextNode::SetObject(int index, std::unique_ptr<TdiNodeObject> object) {
  if (index < 0) return;
  PadStrings(index + 1);
  entries_[static_cast<std::size_t>(index)].object = std::move(object);
}

void TdiTreeListTextNode::PadStrings(int count) {
  if (count > StringCount()) entries_.resize(static_cast<std::size_t>(count));
}

// With a b c d, moving 0 to 2 rotates the first three into b c a d; moving 3 to 1 rotates the last
// three into a d b c.
void TdiTreeListTextNode::MoveString(int from, int to) {
  if (from < 0 || to < 0 || from >= StringCount() || to >= StringCount() || from == to) return;
  const auto first = entries_.begin();
  if (from < to) std::rotate(first + from, first + from + 1, first + to + 1);
  else std::rotate(first + to, first + from, first + from + 1);
}

void TdiTreeListTextNode::DeleteString(int index) {
  if (index < 0 || index >= StringCount()) return;
  entries_.erase(entries_.begin() + index);
}

} // namespace qv
