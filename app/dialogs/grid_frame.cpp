/*
 * Builds the grid, its data source binding and its popup menu, and carries out copying, deleting
 * and searching on the grid's rows. The menu entries call the frame's virtual methods, so a
 * derived frame's versions run from the menu as well. DeleteRows wraps a deletion in a database
 * transaction, using CopySelected for a cut and RowsToDeleteCount to decide whether the focused
 * row may go. FindNext steps with NextRow or PriorRow and tests each row with RowHolds; the text
 * and direction kept from the last search decide whether it starts at the focused row or beside
 * it.
 */
#include "app/dialogs/grid_frame.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/strings.h"

namespace qv {

namespace {

// The screen cursor for a scope, put back however the scope ends.
class ScreenCursor {
public:
  explicit ScreenCursor(TCursor cursor) : saved_(Screen->Cursor()) { Screen->SetCursor(cursor); }
  ~ScreenCursor() { Screen->SetCursor(saved_); }
  // A copy would put the cursor back a second time, at the end of its own life.
  ScreenCursor(const ScreenCursor&) = delete;
  ScreenCursor& operator=(const ScreenCursor&) = delete;

private:
  TCursor saved_;
};

} // namespace

TGridFrame::TGridFrame(TComponent* owner, TSettingsSource settings)
    : TFrame(owner), settings_(std::move(settings)), dataSource_(std::make_unique<TDataSource>(nullptr)) {
  dataSource_->SetAutoEdit(false);
  QVGrid = new TdiVOVora(this);
  QVGrid->SetName("QVGrid");
  QVGrid->SetParent(this);
  QVGrid->SetAlign(TAlign::alClient);
  QVGrid->SetTabStop(false);
  QVGrid->SetHideSelection(false);
  QVGrid->SetLookAndFeel(TdiLookAndFeel::lfFlat);
  QVGrid->HeaderFont().SetName("MS Sans Serif");
  QVGrid->SetOptions(TdiVOVoraOptions{
      TdiVOVoraOption::egoColumnSizing, TdiVOVoraOption::egoColumnMoving, TdiVOVoraOption::egoTabThrough,
      TdiVOVoraOption::egoRowSelect, TdiVOVoraOption::egoMultiSelect, TdiVOVoraOption::egoCanNavigation,
      TdiVOVoraOption::egoLoadAllRecords, TdiVOVoraOption::egoAutoWidth, TdiVOVoraOption::egoShowHourGlass,
      TdiVOVoraOption::egoSmartReload});
  PopupMenu = new TTBPopupMenu(this);
  PopupMenu->SetName("PopupMenu");
  // The menu lambdas run at click time, when a virtual call reaches the derived frame.
  // DeleteSelected is pure virtual here, so it must not be called from this constructor itself.
  CutPopup = AddMenuItem("CutPopup", "Cu&t", [this] { DeleteSelected(true); });
  CopyPopup = AddMenuItem("CopyPopup", "&Copy", [this] { CopySelected(); });
  DeletePopup = AddMenuItem("DeletePopup", "&Delete", [this] { DeleteSelected(false); });
  SelectAllPopup = AddMenuItem("SelectAllPopup", "Select &All", [this] { SelectAll(); });
  QVGrid->SetPopupMenu(PopupMenu);
  QVGrid->SetDataSource(dataSource_.get());
}

TGridFrame::~TGridFrame() {
  // The members are destroyed before the TFrame base, so the grid must let go of dataSource_ while
  // the source still exists.
  QVGrid->SetDataSource(nullptr);
  dataSource_->SetDataSet(nullptr);
}

TdiDBTreeListColumn* TGridFrame::AddColumn(const String& name, const String& field, const String& caption,
                                           int minWidth, int width) {
  TdiDBTreeListColumn* column = QVGrid->CreateColumn(TdiVOVoraColumn::Class());
  column->SetName(name);
  column->SetFieldName(field);
  if (!caption.empty()) column->SetCaption(caption);
  column->SetMinWidth(minWidth);
  column->SetWidth(width);
  return column;
}

TTBItem* TGridFrame::AddMenuItem(const String& name, const String& caption, std::function<void()> click) {
  auto* item = new TTBItem(nullptr);
  item->SetName(name);
  item->SetCaption(caption);
  item->OnClick = [click = std::move(click)](TComponent*) { click(); };
  PopupMenu->Items().Add(item);
  return item;
}

void TGridFrame::AddMenuSeparator() { PopupMenu->Items().Add(new TTBSeparatorItem(nullptr)); }

// Null when the frame sits on no form; a message box then has no owner window.
HWND TGridFrame::OwnerWindow() {
  TCustomForm* form = GetParentForm(this);
  return form != nullptr ? form->Handle() : nullptr;
}

// ---- Clipboard and selection

namespace {

// A line of the copy: the visible columns' captions (no row), or the row's texts as the grid shows them (a
// number with its separators, a date as formatted), separated by tabs.
String ShownLine(TCustomdiDBTreeListControl& grid, TdiTreeListNode* row) {
  String line;
  for (int c = 0; c < grid.GetVisibleCount(); ++c) {
    if (c > 0) line += '\t';
    line += row != nullptr ? grid.GetNodeText(row, c) : grid.GetVisibleColumn(c)->GetCaption();
  }
  return line;
}

} // namespace

void TGridFrame::CopySelected() {
  std::vector<TdiTreeListNode*> rows;
  for (int i = 0; i < QVGrid->GetSelectedCount(); ++i) rows.push_back(QVGrid->GetSelectedItem(i));
  // With nothing selected, the focused row is taken only if it is a record of a data set that is
  // not empty; otherwise the copy is the captions' line alone.
  if (rows.empty() && RowsToDeleteCount() > 0) rows.push_back(QVGrid->GetFocused());
  String text = ShownLine(*QVGrid, nullptr) + "\r\n";
  for (TdiTreeListNode* row : rows) text += ShownLine(*QVGrid, row) + "\r\n";
  Clipboard().SetAsText(text);
}

void TGridFrame::SelectAll() {
  const ScreenCursor hourglass(crHourGlass);
  QVGrid->SelectAll();
}

int TGridFrame::RowsToDeleteCount() {
  // A group row stands for no record: deleting it deletes nothing.
  const auto recordRow = [](TdiTreeListNode* node) { return node != nullptr && !node->HasChildren(); };
  // A selection decides alone: three selected rows of which one is a group give 2, and a single
  // selected group gives 0 without a look at the focused row.
  if (QVGrid->GetSelectedCount() > 0) {
    int selected = 0;
    for (int i = 0; i < QVGrid->GetSelectedCount(); ++i) selected += recordRow(QVGrid->GetSelectedItem(i)) ? 1 : 0;
    return selected;
  }
  return recordRow(QVGrid->GetFocused()) && QVGrid->DataSource() != nullptr &&
                 QVGrid->DataSource()->DataSet() != nullptr && !QVGrid->DataSource()->DataSet()->IsEmpty()
             ? 1
             : 0;
}

void TGridFrame::DeleteRows(bool cut, novrix::TNOVRIXDatabase& database, const std::function<void()>& committed,
                            const std::function<void()>& rolledBack) {
  const ScreenCursor hourglass(crHourGlass);
  try {
    // Copied while the rows still exist and before the transaction opens, so a failed copy deletes
    // nothing.
    if (cut) CopySelected();
    // The place is noted before the rows go, and a missing focus (an index below 0) counts as 0.
    // With the focus at 7 and five rows left, the focus lands on min(7, 4) = 4.
    const int index = std::max(QVGrid->IndexOf(QVGrid->GetFocused()), 0);
    database.StartTransaction();
    if (QVGrid->GetSelectedCount() > 0) {
      QVGrid->DeleteSelection();
    } else if (RowsToDeleteCount() > 0) {
      // A count above zero without a selection means that the focused node is not null and has no
      // children, which this call relies on.
      static_cast<TdiVOVoraNode*>(QVGrid->GetFocused())->DeleteRecord();
    }
    database.Commit(true);
    committed();
    // Counted after `committed`, so that rows it reloads are included. With group columns the old
    // index is not used and the focus is left to the grid.
    const int last = QVGrid->GetCount() - 1;
    if (last >= 0 && QVGrid->GroupColumnsCount() == 0) {
      TdiTreeListNode* row = QVGrid->GetNode(std::min(index, last));
      row->SetFocused(true);
      row->SetSelected(true);
    }
  } catch (...) {
    // A failure before the transaction starts, as in the copy, has nothing to roll back and does
    // not call `rolledBack`. The exception goes on to the caller either way.
    if (database.InTransaction()) {
      database.Rollback();
      rolledBack();
    }
    throw;
  }
}

// ---- Find

TdiTreeListNode* TGridFrame::PriorRow(TdiTreeListNode* node) const {
  if (node == nullptr) return nullptr;
  // A child's index counts within its parent, a top row's within the grid.
  const int index = node->Parent() != nullptr ? node->GetIndex() : QVGrid->IndexOf(node);
  if (index <= 0) return node->Parent();
  // With groups A (a1, a2) and B, the row before B is reached by taking A and going down its last
  // children to a2; the row before a1 is A, returned above.
  TdiTreeListNode* row = node->Parent() != nullptr ? node->Parent()->GetItem(index - 1) : QVGrid->GetNode(index - 1);
  while (row != nullptr && row->GetCount() > 0) row = row->GetItem(row->GetCount() - 1);
  return row;
}

// At the end this asks GetItem or GetNode for one past the last row, and the walks rely on null
// coming back.
TdiTreeListNode* TGridFrame::NextSibling(TdiTreeListNode* node) const {
  if (node == nullptr) return nullptr;
  if (node->Parent() != nullptr) return node->Parent()->GetItem(node->GetIndex() + 1);
  return QVGrid->GetNode(QVGrid->IndexOf(node) + 1);
}

TdiTreeListNode* TGridFrame::NextRow(TdiTreeListNode* node) const {
  if (node == nullptr) return nullptr;
  if (node->GetCount() > 0) return node->GetItem(0);
  // From a2, the last child of A, no sibling follows, so the climb reaches A and finds B. After
  // the last top row the climb runs out.
  for (TdiTreeListNode* row = node; row != nullptr; row = row->Parent()) {
    if (TdiTreeListNode* next = NextSibling(row)) return next;
  }
  return nullptr;
}

bool TGridFrame::RowHolds(TdiTreeListNode* node, const String& text) {
  const int count = node->GetCountValues();
  // A group row is searched from 0. In a data row with five values under two group columns,
  // positions 2, 3 and 4 are read and the loop stops at 5.
  const int first = node->HasChildren() ? 0 : QVGrid->GroupColumnsCount();
  for (int i = first; i < first + count; ++i) {
    // A grouped data row's positions run past its values: those read as empty.
    if (i >= count) break;
    if (AnsiUpperCase(node->GetValue(i).ToString()).find(text) != String::npos) return true;
  }
  return false;
}

void TGridFrame::FindNext(const String& text, bool down) {
  const String wanted = AnsiUpperCase(text);
  // Compared before the remembered search is overwritten below. Without `searched_`, a first
  // search for an empty text downwards would pass for a repeat, as it equals the initial values.
  const bool repeated = searched_ && wanted == lastFindText_ && down == lastFindDown_;
  searched_ = true;
  lastFindText_ = wanted;
  lastFindDown_ = down;
  const auto step = [this, down](TdiTreeListNode* node) { return down ? NextRow(node) : PriorRow(node); };
  TdiTreeListNode* node = QVGrid->GetFocused();
  if (repeated) node = step(node);
  for (; node != nullptr; node = step(node)) {
    if (RowHolds(node, wanted)) {
      node->SetFocused(true);
      return;
    }
  }
  MessageBox(OwnerWindow(), "No more occurrences of \"" + wanted + "\" found.", "Quorvel", MB_OK | MB_ICONINFORMATION);
}

} // namespace qv
