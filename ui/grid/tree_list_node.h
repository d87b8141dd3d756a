// One row of a tree-list control, and the text row that keeps its values as strings.
//
// A node belongs to one control (its owner, never null) and sits in exactly one list: its parent's children or the
// owner's top-level list. The list owns the node (`std::unique_ptr`): the owner's top-level list owns the top-level
// nodes and a node owns its children; every other reference to a node is non-owning, and the owner repairs its own
// references (focus, top row, anchor, mouse and editing state) before a node goes. A node's children list exists
// only while it has children. Column values, images, selection and focus are not kept in the node: it asks its
// owner through the owner's virtual node interface, so each kind of control keeps row data its own way.
//
// `Delete()` is how a node is destroyed: it destroys the subtree, unlinks the node, tells the owner (events,
// selection, focus and top-row repair) and frees it. Freeing a list without `Delete()` (the owner going away)
// frees the nodes silently.
//
// Invariants: when the last child leaves a node, its children list is freed, `Expanded` is false and
// `HasChildren` is what the owner's `CheckHasChildren` answers.
//
// Threads: the user-interface thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

namespace qv {

class TCustomdiTreeList;

QV_DECLARE_EXCEPTION(EInvaliddiTreeListOperation, Exception);

inline constexpr const char* SInvalidOwner = "Invalid Owner TdiTreeListNode";

enum class TdiTreeListNodeAttachMode { natlAdd, natlAddFirst, natlAddChild, natlAddChildFirst, natlInsert };

class TdiTreeListNode;
// A node list is a deque, and a node is looked for from both ends at once: taking nodes one by one from either end
// of a list, or adding them there, costs the same at any length (a clear, a reload, grouping's moves).
using TdiTreeListNodeList = std::deque<std::unique_ptr<TdiTreeListNode>>;

// The node's position in the list, or -1; found in steps of the nearer end's distance.
int PositionInList(const TdiTreeListNodeList& list, const TdiTreeListNode* node);

class TdiTreeListNode {
public:
  // EInvaliddiTreeListOperation when `owner` is null. Nodes are made by the owner's `CreateNode`.
  explicit TdiTreeListNode(TCustomdiTreeList* owner);
  virtual ~TdiTreeListNode();
  TdiTreeListNode(const TdiTreeListNode&) = delete;
  TdiTreeListNode& operator=(const TdiTreeListNode&) = delete;

  // Destroys the node: its subtree first, then the node itself, with the owner told (see the file comment).
  void Delete();

  TdiTreeListNode* AddChild() { return InsertChild(nullptr); }
  TdiTreeListNode* AddChildFirst();
  // A new child just before `before` (appended when `before` is null, or when this node had no children yet).
  TdiTreeListNode* InsertChild(TdiTreeListNode* before);
  void DeleteChildren();
  // Moves the node with its subtree; a move into its own subtree, or onto itself as parent, changes nothing.
  void MoveTo(TdiTreeListNode* destination, TdiTreeListNodeAttachMode mode);

  // Grouping's bulk moves: no owner notification beyond what each one says.
  void MoveChildrenToRoot();
  void AddNodesToList(std::vector<TdiTreeListNode*>& list) const;
  // Moves this node, entry `index` of the owner's top-level list, to the end of `newParent`'s children.
  void InternalMoveAsChild(TdiTreeListNode* newParent, int index);

  TCustomdiTreeList* Owner() const { return owner_; }
  TdiTreeListNode* Parent() const { return parent_; }
  int GetCount() const { return children_ ? static_cast<int>(children_->size()) : 0; }
  TdiTreeListNode* GetItem(int index) const;
  int IndexOf(const TdiTreeListNode* child) const;
  int GetIndex() const;
  int GetLevel() const;
  bool HasAsParent(const TdiTreeListNode* node) const;
  bool GetIsLast() const;
  TdiTreeListNode* GetPriorParentNode() const;
  TdiTreeListNode* GetPriorNode() const;
  TdiTreeListNode* GetNextNode() const;
  int GetAbsoluteIndex() const;
  bool GetIsNodeVisible() const;
  void MakeVisible();
  bool Deleting() const { return deleting_; }

  bool GetFocused() const;
  void SetFocused(bool focused);
  bool GetSelected() const;
  void SetSelected(bool selected);
  int GetCountValues() const;
  Variant GetValue(int column) const;
  void SetValue(int column, const Variant& value);
  int GetImageIndex() const;
  void SetImageIndex(int index);
  int GetSelectedIndex() const;
  void SetSelectedIndex(int index);
  int GetStateIndex() const;
  void SetStateIndex(int index);

  std::uintptr_t Data() const { return data_; }
  // Stored only when the owner's CanSetData answers true.
  void SetData(std::uintptr_t data);
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool expanded);
  void Expand(bool recurse) { ExpandOrCollapse(true, recurse); }
  void Collapse(bool recurse) { ExpandOrCollapse(false, recurse); }
  bool HasChildren() const { return hasChildren_; }
  void SetHasChildren(bool value);

private:
  friend class TCustomdiTreeList;

  TdiTreeListNode* CreateChildAt(int position);
  // Takes the node out of its list (with the parent's repair) and hands over its ownership.
  std::unique_ptr<TdiTreeListNode> Unlink();
  // The list this node sits in: the parent's children or the owner's top-level list.
  TdiTreeListNodeList& Siblings() const;
  TdiTreeListNodeList& ChildList();
  void ExpandOrCollapse(bool expand, bool recurse);

  std::unique_ptr<TdiTreeListNodeList> children_;
  TCustomdiTreeList* owner_;
  std::uintptr_t data_ = 0;
  bool deleting_ = false;
  bool expanded_ = false;
  bool hasChildren_ = false;
  TdiTreeListNode* parent_ = nullptr;
};

// What a control keeps beside a cell's string (a data grid's value record); owned by the entry that holds it.
class TdiNodeObject {
public:
  virtual ~TdiNodeObject() = default;
};

// A row whose values are strings by absolute column index, each with an owned object slot, and its three image
// indexes. Entries follow the columns: moving or removing a column moves or removes the entry, object included.
class TdiTreeListTextNode : public TdiTreeListNode {
public:
  using TdiTreeListNode::TdiTreeListNode;

  // Empty at or beyond the stored strings.
  String GetString(int index) const;
  // Appends empty entries until `index` exists.
  void SetString(int index, String value);
  int StringCount() const { return static_cast<int>(entries_.size()); }
  // Null at or beyond the stored entries.
  TdiNodeObject* GetObject(int index) const;
  // Appends empty entries until `index` exists; the previous object is freed.
  void SetObject(int index, std::unique_ptr<TdiNodeObject> object);
  // Appends empty entries until `count` exist.
  void PadStrings(int count);
  // Room for `count` entries without adding any (a row about to be filled column by column).
  void ReserveStrings(int count) { entries_.reserve(static_cast<std::size_t>(std::max(count, 0))); }
  // Entry `from` (string and object) goes to position `to`, the entries between shift by one; nothing when either
  // is not an entry.
  void MoveString(int from, int to);
  // Entry `index` and its object go; later entries move down by one. Nothing beyond the entries.
  void DeleteString(int index);

  int ImageIndex = 0;
  int SelectedIndex = -1;
  int StateIndex = -1;

private:
  struct Entry {
    String text;
    std::unique_ptr<TdiNodeObject> object;
  };
  std::vector<Entry> entries_;
};

} // namespace qv
