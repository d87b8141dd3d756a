// The data grid's multi-selection: the bookmark list as the selection store, the selection operations of the tree
// list answered from it, ranges over records in grid mode, Select All, deleting the selected records, and the
// selection or every record as text lines.
#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <utility>

#include "platform/data/db_errors.h"
#include "platform/forms/message_box.h"
#include "ui/grid/db_grid.h"

namespace qv {
namespace {

// Keeps the grid's selection as a list of record bookmarks in record order, with a map from tree
// node to bookmark beside it for load-all mode; in grid mode the entries carry no node and a row
// is looked up by its record. Single selections go through a search for the sorted position, while
// ranges over records and Select All in grid mode append in walking order and so must run from
// first record to last. Load-all ranges focus row after row, because a row's bookmark is taken
// from the data set's current record. Around a reload the selection is saved as key values or
// bookmarks and matched again row by row. Deleting and text export walk the same list, moving the
// data set with its controls off and then returning it to its record.
constexpr const char* SConfirmCaption = "Confirm";
constexpr const char* SDeleteRecordQuestion = "Delete record?";
constexpr const char* SDeleteRecordsQuestion = "Delete all selected records?";
constexpr const char* SRecordsNotDeleted = "%d of %d selected records could not be deleted: %s";

TdiTreeListNode* NodeOf(void* object) { return static_cast<TdiTreeListNode*>(object); }

// A missing data set counts as not editing, so callers may pass the link's data set unchecked.
bool IsEditing(const TDataSet* dataSet) {
  if (dataSet == nullptr) return false;
  const TDataSetState state = dataSet->State();
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey;
}

// Disables the data set's controls for a scope.
class ControlsOff {
public:
  explicit ControlsOff(TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
  ~ControlsOff() { dataSet_.EnableControls(); }
  ControlsOff(const ControlsOff&) = delete;
  ControlsOff& operator=(const ControlsOff&) = delete;

private:
  TDataSet& dataSet_;
};

// Puts the data set back on its record when the scope ends; a record that went leaves the data set where it is.
class BookmarkBack {
public:
  explicit BookmarkBack(TDataSet& dataSet) : dataSet_(dataSet), bookmark_(dataSet.Bookmark()) {}
  ~BookmarkBack() {
    // Destructors must not throw: an exception from here would end the program, above all while
    // another one is unwinding DeleteSelection.
    try {
      dataSet_.SetBookmark(bookmark_);
    } catch (...) {
    }
  }
  BookmarkBack(const BookmarkBack&) = delete;
  BookmarkBack& operator=(const BookmarkBack&) = delete;

private:
  TDataSet& dataSet_;
  TBookmarkStr bookmark_;
};

} // namespace

// ---- The store ----

void TCustomDiVOVora::InsertEntry(int index, const TBookmarkStr& bookmark, TdiTreeListNode* node) {
  // The caller supplies the sorted position, usually from FindBkm; nothing is sorted here. List
  // and map must change together, since load-all mode answers from the map and the other
  // operations from the list. Entries without a node, as in grid mode, stay out of the map.
  bookmarks_.InsertObject(index, bookmark, node);
  if (node != nullptr) selectedRows_[node] = bookmark;
}

void TCustomDiVOVora::DeleteEntry(int index) {
  // The node is known only through the list entry, so the map is cleaned before that entry goes.
  if (TdiTreeListNode* node = NodeOf(bookmarks_.GetObject(index))) selectedRows_.erase(node);
  bookmarks_.Delete(index);
}

void TCustomDiVOVora::ClearEntries() {
  bookmarks_.Clear();
  selectedRows_.clear();
}

// Several rows may share one bookmark, so a match on the bookmark is not enough. The search finds
// the first equal entry and walks on to the one holding this node: with bookmarks 3, 5, 5, 8 and
// the node at index 2, it lands on 1 and returns 2. A node missing from the map gives -1 at once.
int TCustomDiVOVora::EntryOf(const TdiTreeListNode* node) {
  const auto it = selectedRows_.find(node);
  if (it == selectedRows_.end()) return -1;
  const TBookmarkStr& bookmark = it->second;
  int low = 0, high = bookmarks_.Count() - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    if (CompareBkm(bookmarks_.Get(mid), bookmark) < 0) low = mid + 1;
    else high = mid - 1;
  }
  for (int i = low; i < bookmarks_.Count() && CompareBkm(bookmarks_.Get(i), bookmark) == 0; ++i) {
    if (bookmarks_.GetObject(i) == node) return i;
  }
  // The records' order is not known (an inactive link, a record deleted meanwhile): every entry is looked at.
  for (int i = 0; i < bookmarks_.Count(); ++i) {
    if (bookmarks_.GetObject(i) == node) return i;
  }
  return -1;
}

int TCustomDiVOVora::CompareBkm(const TBookmarkStr& a, const TBookmarkStr& b) const {
  const TDataSet* dataSet = link_.DataSet();
  // Without an active data set any two bookmarks compare as "before", even equal ones. FindBkm
  // then reports not found with the end of the list as the position, and EntryOf falls through to
  // its full scan.
  if (!link_.Active() || dataSet == nullptr) return -1;
  return dataSet->CompareBookmarks(TBookmark(a.begin(), a.end()), TBookmark(b.begin(), b.end()));
}

// Returns whether the bookmark is listed, and in index either its entry or the place to insert it.
// With entries 2, 5, 9 and a search for 7, the index becomes 2 and the result is false.
bool TCustomDiVOVora::FindBkm(const TBookmarkStr& bookmark, int& index) {
  if (bkmCache_.index >= 0 && bkmCache_.bookmark == bookmark) {
    index = bkmCache_.index;
    return bkmCache_.found;
  }
  const int count = bookmarks_.Count();
  bool found = false;
  int low = 0;
  // Ranges walk forward: a bookmark after the last entry is placed without a search.
  if (count > 0 && CompareBkm(bookmarks_.Get(count - 1), bookmark) < 0) {
    low = count;
  } else {
    int high = count - 1;
    while (low <= high) {
      const int mid = (low + high) / 2;
      const int order = CompareBkm(bookmarks_.Get(mid), bookmark);
      if (order >= 0) {
        high = mid - 1;
        if (order == 0) {
          found = true;
          // Setting low to mid with high already below it ends the loop on this match. Among equal
          // bookmarks the index may therefore be any of them, not necessarily the first, which is
          // why EntryOf runs a search of its own.
          low = mid;
        }
      } else {
        low = mid + 1;
      }
    }
  }
  index = low;
  bkmCache_ = {bookmark, index, found};
  return found;
}

TdiTreeListNode* TCustomDiVOVora::GetSelectedItem(int index) {
  if (index < 0 || index >= bookmarks_.Count()) return nullptr;
  return NodeOf(bookmarks_.GetObject(index));
}

TBookmarkStr TCustomDiVOVora::RowBookmark(TdiTreeListNode* node) {
  TDataSet* dataSet = link_.DataSet();
  if (dataSet == nullptr) return {};
  // The data set hands out a bookmark only for its current record, so it is read while the bracket
  // for this node is in force.
  RowBracket bracket(*this, node);
  return dataSet->Bookmark();
}

namespace {

// Orders key values for both the sort in SaveBookmarks and the search in RestoreSelected; the two
// must use the same order. Values whose comparison throws count as not before each other.
bool KeyBefore(const Variant& a, const Variant& b) {
  try {
    return Variant::Compare(a, b) < 0;
  } catch (const Exception&) {
    return false;
  }
}

} // namespace

// Prepares the selection for a reload. With a key field in load-all mode, the keys of the selected
// rows without children are kept and the selection is cleared, to be rebuilt by RestoreSelected.
// Otherwise the bookmarks are copied and the entries stay listed, so RestoreBookmark can move them
// to the new rows.
void TCustomDiVOVora::SaveBookmarks() {
  savedBookmarks_.clear();
  savedKeys_.clear();
  if (!keyFieldName_.empty() && !IsGridMode()) {
    for (const auto& [node, bookmark] : selectedRows_) {
      const auto* row = dynamic_cast<const TdiVOVoraNode*>(node);
      if (row != nullptr && !row->HasChildren()) savedKeys_.push_back(row->KeyValue);
    }
    // RestoreSelected looks keys up by binary search, which needs them sorted.
    std::sort(savedKeys_.begin(), savedKeys_.end(), KeyBefore);
    ClearSelection();
    return;
  }
  for (int i = 0; i < bookmarks_.Count(); ++i) savedBookmarks_.push_back(bookmarks_.Get(i));
  // Records deleted meanwhile sort elsewhere now: the search below needs the order as it is.
  std::stable_sort(savedBookmarks_.begin(), savedBookmarks_.end(),
                   [this](const TBookmarkStr& a, const TBookmarkStr& b) { return CompareBkm(a, b) < 0; });
}

// Selects the node if its record was among the saved bookmarks, and returns whether it was. The
// first search runs over the saved bookmarks, the second, through FindBkm, over the entries listed
// now.
bool TCustomDiVOVora::RestoreBookmark(TdiTreeListNode* node, const TBookmarkStr& bookmark) {
  int low = 0, high = static_cast<int>(savedBookmarks_.size()) - 1;
  bool found = false;
  while (low <= high && !found) {
    const int mid = (low + high) / 2;
    const int order = CompareBkm(savedBookmarks_[static_cast<std::size_t>(mid)], bookmark);
    if (order >= 0) {
      high = mid - 1;
      found = order == 0;
    } else {
      low = mid + 1;
    }
  }
  if (!found) return false;
  int index = 0;
  if (FindBkm(bookmark, index)) {
    // The record's old row is still listed: the entry moves to the new row before the old one goes.
    for (int i = index; i < bookmarks_.Count() && CompareBkm(bookmarks_.Get(i), bookmark) == 0; ++i) {
      TdiTreeListNode* old = NodeOf(bookmarks_.GetObject(i));
      if (old == node) return true;
      // Only an entry of a row without children is handed over. A group row listed under the same
      // bookmark keeps its own entry, and the walk goes on to the next equal one.
      if (old != nullptr && !old->HasChildren()) {
        selectedRows_.erase(old);
        bookmarks_.PutObject(i, node);
        selectedRows_[node] = bookmark;
        return true;
      }
    }
  }
  // No entry could be moved, so the row gets a new one at the position FindBkm gave.
  InsertEntry(index, bookmark, node);
  return true;
}

// Called for a row while the data set stands on its record, since both the key and the bookmark
// are read from the current record. Saved keys take precedence; bookmarks are tried only when
// there are none and the row is not a reused one.
void TCustomDiVOVora::RestoreSelected(TdiTreeListNode* row, TDataSet& dataSet, bool reused) {
  if (!savedKeys_.empty()) {
    if (keyField_ == nullptr) return;
    if (!std::binary_search(savedKeys_.begin(), savedKeys_.end(), keyField_->Value(), KeyBefore)) return;
    const TBookmarkStr bookmark = dataSet.Bookmark();
    int index = 0;
    // A record that is already listed is not added a second time.
    if (!FindBkm(bookmark, index)) InsertEntry(index, bookmark, row);
    return;
  }
  if (!reused && !savedBookmarks_.empty()) RestoreBookmark(row, dataSet.Bookmark());
}

// ---- The selection operations ----

bool TCustomDiVOVora::IsNodeSelected(TdiTreeListNode* node) {
  if (bookmarks_.Count() == 0 || node == nullptr) return false;
  // In load-all mode the node itself is looked up, so two rows with the same bookmark can differ
  // in selection. Grid mode has no nodes in its entries and must ask for the row's record.
  if (!IsGridMode()) return selectedRows_.contains(node);
  if (!link_.Active()) return false;
  const TBookmarkStr bookmark = RowBookmark(node);
  int index = 0;
  return !bookmark.empty() && FindBkm(bookmark, index);
}

bool TCustomDiVOVora::CanNodeSelected(TdiTreeListNode* node) {
  bool allow = true;
  if (OnCanNodeSelected) OnCanNodeSelected(this, node, allow);
  // Without the extended option, group rows and record rows do not mix. Once something is
  // selected, a further row is accepted only if neither it nor the first selected row is a group
  // row.
  if (allow && !IsGridMode() && !HasOption(TdiVOVoraOption::egoExtMultiSelect) && GetSelectedCount() > 0) {
    const TdiTreeListNode* first = GetSelectedItem(0);
    allow = !IsGroupRow(node) && first != nullptr && !IsGroupRow(first);
  }
  return allow;
}

// Adds or removes one row, and does nothing if the row is already in the state asked for. Both
// branches leave in index the entry to delete or the sorted place to insert at.
void TCustomDiVOVora::NodeSelected(TdiTreeListNode* node, bool selected) {
  if (node == nullptr || !HasOption(TdiVOVoraOption::egoMultiSelect) || !link_.Active()) return;
  const bool loadAll = !IsGridMode();
  // In load-all mode a row's bookmark is the data set's current one: only the focused row can join.
  if (loadAll && selected && node != GetFocused()) return;
  TBookmarkStr bookmark;
  int index = -1;
  // With groups and extended selection, a group row and a record row may carry the same bookmark.
  // Whether this row is selected is therefore decided by node through EntryOf, and FindBkm serves
  // only to find the insert position.
  if (HasOption(TdiVOVoraOption::egoExtMultiSelect) && GroupColumnsCount() > 0) {
    if (selected && !CanNodeSelected(node)) return;
    bookmark = link_.DataSet()->Bookmark();
    index = EntryOf(node);
    if ((index != -1) == selected) return;
    if (selected) FindBkm(bookmark, index);
  } else {
    if (selected && !CanNodeSelected(node)) return;
    if (!loadAll || selected) {
      bookmark = RowBookmark(node);
      if (bookmark.empty()) return;
      if (FindBkm(bookmark, index) == selected) return;
    } else {
      // Deselecting in load-all mode goes by node, because the row need not be the focused one and
      // the current bookmark may belong to another record.
      index = EntryOf(node);
      if (index == -1) return;
    }
  }
  if (selected) InsertEntry(index, bookmark, loadAll ? node : nullptr);
  else DeleteEntry(index);
  UpdateNode(node, false);
  TCustomdiDBTreeListControl::NodeSelected(node, selected);
}

// Lists the rows from one node to the other in display order, both included, whichever comes
// first. The walk is depth first and enters expanded nodes only. The first edge met opens the
// range and the second closes it; equal nodes give a single row. If an edge is never met, for
// instance under a collapsed parent, the result is empty.
std::vector<TdiTreeListNode*> TCustomDiVOVora::DisplayRange(TdiTreeListNode* node1, TdiTreeListNode* node2) {
  std::vector<TdiTreeListNode*> rows;
  bool inside = false;
  bool done = false;
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    if (done) return;
    const bool edge = node == node1 || node == node2;
    if (edge || inside) rows.push_back(node);
    if (edge) {
      done = inside || node1 == node2;
      inside = !inside;
    }
    if (!node->Expanded()) return;
    for (int i = 0; i < node->GetCount() && !done; ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < GetCount() && !done; ++i) walk(GetNode(i));
  if (!done) rows.clear();
  return rows;
}

void TCustomDiVOVora::SelectNodes(TdiTreeListNode* node1, TdiTreeListNode* node2) {
  TDataSet* dataSet = link_.DataSet();
  if (IsEditing(dataSet)) return;
  SelectionGuard selection(*this);
  // The base class handles the range in grid mode or without active data; the code below is for
  // load-all mode.
  if (IsGridMode() || !link_.Active() || dataSet == nullptr) {
    TCustomdiDBTreeListControl::SelectNodes(node1, node2);
    return;
  }
  if (node1 == nullptr || node2 == nullptr) return;
  // The rows are collected before the focus starts to move, so the loop does not depend on the
  // tree while it changes.
  const std::vector<TdiTreeListNode*> rows = DisplayRange(node1, node2);
  // The controls come back under the locating flag, so that the change they report does not move the focus.
  struct Controls {
    TDataSet& dataSet;
    bool& locating;
    explicit Controls(TDataSet& set, bool& flag) : dataSet(set), locating(flag) { dataSet.DisableControls(); }
    ~Controls() {
      const bool old = std::exchange(locating, true);
      dataSet.EnableControls();
      locating = old;
    }
  } controls(*dataSet, locating_);
  TdiTreeListNode* remembered = GetFocused();
  UpdateGuard update(*this);
  for (TdiTreeListNode* row : rows) {
    SetFocusedNode(row, GetFocusedColumn(), false);
    // NodeSelected accepts only the focused row in load-all mode, so each row is focused first.
    // One that did not take the focus is passed over.
    if (GetFocused() == row) row->SetSelected(true);
  }
  if (remembered != nullptr) SetFocusedNode(remembered, GetFocusedColumn(), false);
}

void TCustomDiVOVora::SetSelectionAnchor(TdiTreeListNode* node) {
  if (IsGridMode() && link_.Active()) {
    // In grid mode the anchor is a record rather than a node, so it is kept as a bookmark and the
    // base class's anchor is cleared.
    anchorBookmark_ = node != nullptr ? RowBookmark(node) : TBookmarkStr();
    TCustomdiDBTreeListControl::SetSelectionAnchor(nullptr);
    return;
  }
  TCustomdiDBTreeListControl::SetSelectionAnchor(node);
}

int TCustomDiVOVora::CompareSelectionAnchor(TdiTreeListNode* node) {
  // The node is not used here: the data set's current record is compared, and a negative result
  // means it lies before the anchor.
  if (IsGridMode() && link_.Active()) return CompareBkm(link_.DataSet()->Bookmark(), anchorBookmark_);
  return TCustomdiDBTreeListControl::CompareSelectionAnchor(node);
}

void TCustomDiVOVora::ClearSelection() {
  if (GetSelectedCount() == 0) return;
  // Must come before the entries are cleared, since in grid mode the rows to repaint are found by
  // asking which are selected.
  if (!Destroying()) InvalidateSelection();
  ClearEntries();
  TCustomdiDBTreeListControl::ClearSelection();
}

void TCustomDiVOVora::InvalidateSelection() {
  if (!IsGridMode()) {
    TCustomdiDBTreeListControl::InvalidateSelection();
    return;
  }
  if (!HandleAllocated() || GetSelectedCount() == 0) return;
  for (int i = 0; i < GetCount(); ++i) {
    if (IsNodeSelected(GetNode(i))) InvalidateRect(GetRectNode(GetNode(i)));
  }
}

// ---- Ranges over records ----

void TCustomDiVOVora::SelectRecords(bool backward, int count) {
  if (!HasOption(TdiVOVoraOption::egoMultiSelect) || !link_.Active() || GetCount() == 0 || !IsGridMode()) return;
  TDataSet& dataSet = *link_.DataSet();
  SelectionGuard selection(*this);
  std::deque<TBookmarkStr> range;
  {
    ControlsOff controls(dataSet);
    const TBookmarkStr current = dataSet.Bookmark();
    if (anchorBookmark_.empty()) anchorBookmark_ = current;
    ClearEntries();
    const auto add = [&](bool front) {
      // Records met while walking backward go to the front, so the range ends up in record order
      // whichever way it was walked.
      if (front) range.push_front(dataSet.Bookmark());
      else range.push_back(dataSet.Bookmark());
    };
    // One record in the direction; false at the end of the data set.
    const auto step = [&dataSet](bool back) {
      if (back) dataSet.Prior();
      else dataSet.Next();
      return back ? !dataSet.Bof() : !dataSet.Eof();
    };
    const auto atAnchor = [&] { return CompareBkm(dataSet.Bookmark(), anchorBookmark_) == 0; };
    const int order = CompareBkm(anchorBookmark_, current);
    // A negative order means the anchor lies before the current record, so moving backward shrinks
    // the range, and a positive one does the same for moving forward.
    const bool towardsAnchor = backward ? order < 0 : order > 0;
    if (count > 0 && towardsAnchor) {
      // First back towards the anchor; what lies beyond it is added from the anchor on, else the range runs from
      // the anchor to the record reached.
      int moves = 0;
      bool reached = false;
      while (moves < count && step(backward)) {
        ++moves;
        if (atAnchor()) {
          reached = true;
          break;
        }
      }
      if (reached) {
        // The moves already spent reaching the anchor count too. From record 5 with the anchor at
        // 3, four back: two moves reach 3, then 3, 2 and 1 are added, and the walk stops at 1,
        // four records from the start.
        for (int passed = moves;;) {
          add(backward);
          if (++passed >= count + 1 || !step(backward)) break;
        }
      } else {
        // The move ended short of the anchor. From record 8 with the anchor at 3, two back: the
        // last record is 6, and walking forward from the anchor adds 3, 4, 5 and 6.
        const TBookmarkStr last = dataSet.Bookmark();
        dataSet.SetBookmark(anchorBookmark_);
        for (;;) {
          add(!backward);
          if (CompareBkm(dataSet.Bookmark(), last) == 0 || !step(!backward)) break;
        }
      }
    } else if (count > 0) {
      dataSet.SetBookmark(anchorBookmark_);
      // Counting starts only at the old current record; those between the anchor and it are added
      // uncounted. With the anchor at 3, the current record 5 and two forward, the records 3 to 7
      // are added.
      int counted = -1;
      for (;;) {
        add(backward);
        if (counted >= 0) ++counted;
        else if (CompareBkm(dataSet.Bookmark(), current) == 0) counted = 0;
        if (counted >= count || !step(backward)) break;
      }
    } else {
      dataSet.SetBookmark(anchorBookmark_);
      do {
        add(backward);
      } while (step(backward));
    }
    for (const TBookmarkStr& bookmark : range) {
      // Appending without a search is right only because the entries were cleared and the range is
      // in record order.
      if (!bookmark.empty()) InsertEntry(bookmarks_.Count(), bookmark, nullptr);
    }
    SetShiftSelecting(true);
  }
  Invalidate();
}

void TCustomDiVOVora::SelectAll() {
  if (!HasOption(TdiVOVoraOption::egoMultiSelect) || !link_.Active() || GetCount() == 0) return;
  SelectionGuard selection(*this);
  if (!IsGridMode()) {
    UpdateGuard update(*this);
    ClearSelection();
    // DisplayRange does not enter collapsed nodes, so everything is expanded before the range is
    // taken.
    FullExpand();
    TdiTreeListNode* first = GetNode(0);
    // Without the extended option the range begins at the first row without children, because a
    // group row selected first would make CanNodeSelected refuse all that follow.
    if (!HasOption(TdiVOVoraOption::egoExtMultiSelect)) {
      while (first->HasChildren()) first = first->GetItem(0);
    }
    TdiTreeListNode* last = GetNode(GetCount() - 1);
    while (last->HasChildren()) last = last->GetItem(last->GetCount() - 1);
    SelectNodes(first, last);
    return;
  }
  TDataSet& dataSet = *link_.DataSet();
  {
    ControlsOff controls(dataSet);
    // Declared after the controls guard and so destroyed before it: the record is restored while
    // the controls are still off.
    BookmarkBack back(dataSet);
    ClearEntries();
    dataSet.First();
    while (!dataSet.Eof()) {
      InsertEntry(bookmarks_.Count(), dataSet.Bookmark(), nullptr);
      dataSet.Next();
    }
  }
  Invalidate();
}

// ---- Deleting ----

void TCustomDiVOVora::DeleteSelection() {
  TCustomdiDBTreeListControl::DeleteSelection();
  if (!link_.Active() || link_.DataSet() == nullptr) return;
  TDataSet& dataSet = *link_.DataSet();
  const bool tryAll = HasOption(TdiVOVoraOption::egoExtMultiSelect);
  HideEditor();
  ResetFullRefresh();
  std::exception_ptr stopped;
  int attempts = 0;
  int failures = 0;
  String firstFailure;
  {
    SelectionGuard selection(*this);
    ControlsOff controls(dataSet);
    BookmarkBack back(dataSet);
    // Runs from the end so that removing an entry does not shift those still to come.
    for (int i = bookmarks_.Count() - 1; i >= 0; --i) {
      TdiTreeListNode* node = NodeOf(bookmarks_.GetObject(i));
      // Group rows are not records of their own; deleting through their bookmark would remove a
      // record that was perhaps not selected.
      if (!IsGridMode() && node != nullptr && node->HasChildren()) continue;
      ++attempts;
      try {
        dataSet.SetBookmark(bookmarks_.Get(i));
        dataSet.Delete();
        DeleteEntry(i);
      } catch (const Exception& e) {
        if (!tryAll) {
          // Without the extended option the first failure ends the loop. The exception is kept
          // rather than thrown here, so that the remaining entries are cleared first.
          stopped = std::current_exception();
          break;
        }
        // Only the first message is kept, but each failure is counted: two failures among five
        // attempts report "2 of 5" with the first one's reason.
        if (failures++ == 0) firstFailure = e.Message();
      }
    }
    // What stays selected: nothing, or the records that could not be deleted.
    for (int i = bookmarks_.Count() - 1; i >= 0; --i) {
      TdiTreeListNode* node = NodeOf(bookmarks_.GetObject(i));
      if (!tryAll || (node != nullptr && node->HasChildren())) DeleteEntry(i);
    }
  }
  // Raised outside the scope, when the record is restored and the controls are on again.
  if (stopped) std::rethrow_exception(stopped);
  if (failures > 0) DatabaseErrorFmt(SRecordsNotDeleted, {failures, attempts, firstFailure}, this);
}

bool TCustomDiVOVora::ConfirmDelete() {
  // With the option off nothing is asked and the deletion counts as confirmed.
  if (!HasOption(TdiVOVoraOption::egoConfirmDelete)) return true;
  const String text = GetSelectedCount() > 1 ? SDeleteRecordsQuestion : SDeleteRecordQuestion;
  return MessageBox(Handle(), text, SConfirmCaption, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

// Drops the entries whose records no longer exist and returns whether there were any. Pending
// edits are settled first through CheckBrowseMode, and the loop runs backward because it deletes
// as it goes.
bool TCustomDiVOVora::RefreshBookmarks() {
  TDataSet* dataSet = link_.DataSet();
  if (dataSet == nullptr || !dataSet->Active()) return false;
  dataSet->CheckBrowseMode();
  bool dropped = false;
  for (int i = bookmarks_.Count() - 1; i >= 0; --i) {
    const TBookmarkStr bookmark = bookmarks_.Get(i);
    if (dataSet->BookmarkValid(TBookmark(bookmark.begin(), bookmark.end()))) continue;
    DeleteEntry(i);
    dropped = true;
  }
  // Checking bookmarks can move the underlying cursor, so it is brought back in line with the
  // current record.
  dataSet->UpdateCursorPos();
  if (dropped) Invalidate();
  return dropped;
}

// ---- Text ----

String TCustomDiVOVora::CurrentRecordTabText() {
  String text;
  for (int i = 0; i < GetVisibleCount(); ++i) {
    const int index = GetAbsoluteColumnIndex(i);
    if (index >= 0 && index < GetColumnsCount()) text += GetColumn(index)->GetDisplayText();
    // The tab is added even when the column index is out of range, so later cells keep their
    // places; each line also ends with a tab.
    text += "\t";
  }
  return text;
}

void TCustomDiVOVora::SaveSelectedToStrings(TStrings& list) {
  if (!IsGridMode() || !HasOption(TdiVOVoraOption::egoMultiSelect)) {
    TCustomdiDBTreeListControl::SaveSelectedToStrings(list);
    return;
  }
  // The header line is written even when there is no active data set, so the list is then a header
  // alone.
  list.Add(GetHeaderTabText());
  if (!link_.Active() || link_.DataSet() == nullptr) return;
  TDataSet& dataSet = *link_.DataSet();
  ControlsOff controls(dataSet);
  BookmarkBack back(dataSet);
  // The entries are in record order, so the lines follow the data set and not the order of
  // selecting.
  for (int i = 0; i < bookmarks_.Count(); ++i) {
    const TBookmarkStr bookmark = bookmarks_.Get(i);
    // A record deleted since it was selected has no line.
    if (!dataSet.BookmarkValid(TBookmark(bookmark.begin(), bookmark.end()))) continue;
    dataSet.SetBookmark(bookmark);
    list.Add(CurrentRecordTabText());
  }
}

void TCustomDiVOVora::SaveAllToStrings(TStrings& list) {
  if (!IsGridMode()) {
    TCustomdiDBTreeListControl::SaveAllToStrings(list);
    return;
  }
  list.Add(GetHeaderTabText());
  if (!link_.Active() || link_.DataSet() == nullptr) return;
  TDataSet& dataSet = *link_.DataSet();
  ControlsOff controls(dataSet);
  BookmarkBack back(dataSet);
  dataSet.First();
  while (!dataSet.Eof()) {
    list.Add(CurrentRecordTabText());
    dataSet.Next();
  }
}

} // namespace qv
