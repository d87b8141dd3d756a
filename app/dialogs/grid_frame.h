// The grid frame: the common base of the call-log and phone-book frames. It holds one data grid (`QVGrid`, every
// record loaded, multi-selection, row select) bound to its own data source, whose data set the program sets, and a
// popup menu with Cut, Copy, Delete and Select All; the derived frames add their columns and menu entries.
//
// Operations the program's commands call on whichever frame is in front: copy, cut and delete of the selected rows
// (deleting and printing depend on the table and are the derived frames'), select all, find next and print.
//
// Find Next walks every row in display order (rows inside collapsed groups included) from the focused row, which a
// new search looks at first; repeating the last search (same text, same direction) starts at the row after the
// focused one in that direction, so that it moves on to the next match. A data row is searched in the value
// positions after its group columns; a position beyond the row's values reads as empty.
//
// Ownership: the frame owns its grid, columns, menu and data source; the data set outlives it, and the settings
// are asked for each time they are read.
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "engine/datasets/database.h"
#include "platform/data/dataset.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/forms.h"
#include "ui/grid/db_column.h"
#include "ui/grid/db_grid.h"
#include "ui/toolbar/popup_menu.h"

namespace qv {

class TSettings;
// The program's current settings object (the program may make it anew while the frames live).
using TSettingsSource = std::function<TSettings&()>;

class TGridFrame : public TFrame {
public:
  TGridFrame(TComponent* owner, TSettingsSource settings);
  ~TGridFrame() override;
  String ClassName() const override { return "TGridFrame"; }

  TdiVOVora* QVGrid;
  TTBPopupMenu* PopupMenu;
  TTBItem* CutPopup;
  TTBItem* CopyPopup;
  TTBItem* DeletePopup;
  TTBItem* SelectAllPopup;
  TDataSource& DataSource() { return *dataSource_; }

  // The selected rows (the focused row when none is) to the clipboard: the captions' line, then one line per row.
  virtual void CopySelected();
  // Deletes the selected rows (the focused row when none is), after copying them when `cut`.
  virtual void DeleteSelected(bool cut) = 0;
  // Selects every row under the hourglass cursor.
  virtual void SelectAll();
  // Searches the rows for `text` (any case), forwards when `down`; focuses the first row that holds it, else says
  // that there are no more occurrences and leaves the focus alone.
  virtual void FindNext(const String& text, bool down);
  // Says why the rows cannot be printed now and aborts (EAbort); nothing when they can. Asked before the print
  // dialog shows, so that no one answers a dialog for a print that is then refused.
  virtual void CheckPrintable() {}
  virtual void Print(int copies, TPrintRange range) = 0;

  // The walks of Find Next: the row before `node` in display order (its parent for a first child, else the
  // previous sibling's last descendant); the sibling after `node`; the row after `node` (its first child, else the
  // next sibling of it or of the nearest ancestor that has one). Null at either end.
  TdiTreeListNode* PriorRow(TdiTreeListNode* node) const;
  TdiTreeListNode* NextSibling(TdiTreeListNode* node) const;
  TdiTreeListNode* NextRow(TdiTreeListNode* node) const;

protected:
  // A column bound to `field`, with its caption (empty: the field's), minimum width and width.
  TdiDBTreeListColumn* AddColumn(const String& name, const String& field, const String& caption, int minWidth,
                                 int width);
  TTBItem* AddMenuItem(const String& name, const String& caption, std::function<void()> click);
  void AddMenuSeparator();
  // The window message boxes of the frame belong to.
  HWND OwnerWindow();
  // The grid's rows to delete: the selected ones, else the focused one (none on an empty grid); group rows are
  // none. The frames ask nothing when there is none.
  int RowsToDeleteCount();
  // Runs `remove` for each row to delete inside the database's transaction as the frames delete: the hourglass,
  // the copy first when cutting, the focus kept at the same place afterwards. `rolledBack` runs after a failure
  // rolled the transaction back; `committed` after the commit, before the focus moves.
  void DeleteRows(bool cut, novrix::TNOVRIXDatabase& database, const std::function<void()>& committed,
                  const std::function<void()>& rolledBack);
  TSettingsSource settings_;

private:
  // Whether the row holds the upper-cased text in its searched values.
  bool RowHolds(TdiTreeListNode* node, const String& text);

  std::unique_ptr<TDataSource> dataSource_;
  String lastFindText_;
  bool lastFindDown_ = true;
  bool searched_ = false;
};

} // namespace qv
