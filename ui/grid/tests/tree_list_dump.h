// A tree list as text, read through its own queries: one line per header cell, per page row and per cell, so an
// expected dump written in a test names what is wrong line by line. Rectangles are client coordinates, right and
// bottom exclusive, written (left,top)-(right,bottom).
//
//   header 1 (100,0)-(180,19) "Number" sort=up pressed
//   filler (240,0)-(300,19)
//   row 0 level=0 (0,19)-(300,36) expanded button=minus state=-1 image=-1 selectedImage=-1 focused selected
//   cell 0 (0,19)-(99,35) "parent"
//
// A data grid adds its group panel first, in window coordinates (the hint of an empty panel, or one line per group
// header with the arrow it shows), and its footer texts last, one per footer cell by visible column:
//
//   grouppanel (0,0)-(300,26) "Drag a column header here to group by that column"
//   groupheader 0 (8,8)-(108,27) "Name" sort=up
//   footer 1 "12.00"
#pragma once

#include <string>

#include "ui/grid/db_grid.h"
#include "ui/grid/tree_list.h"

namespace qv::testing {

inline std::string DumpRect(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

inline std::string DumpTreeList(TCustomdiTreeList& list) {
  std::string out;
  auto* grid = dynamic_cast<TCustomDiVOVora*>(&list);
  if (grid != nullptr && grid->GetGroupPanelVisible()) {
    if (grid->GroupColumnsCount() == 0) {
      out += "grouppanel " + DumpRect({0, 0, list.ClientWidth(), grid->GetGroupPanelHeight()}) + " \"" +
             grid->GroupPanelText() + "\"\n";
    }
    for (int i = 0; i < grid->GroupColumnsCount(); ++i) {
      TdiDBTreeListColumn* column = grid->GroupColumn(i);
      out += "groupheader " + std::to_string(i) + " " + DumpRect(grid->GetGroupHeaderRect(i)) + " \"" +
             column->GetCaption() + "\"" +
             (column->Sorted() == TdiTreeListColumnSort::csDown ? " sort=down" : " sort=up") + "\n";
    }
  }
  const TRect client = list.ClientRect();
  const int columns = list.GetColumnCount(nullptr);
  TdiTreeListNode* focused = list.GetFocused();
  if (list.ShowHeader()) {
    int right = 0;
    for (int c = 0; c < columns; ++c) {
      const TRect cell{client.Left + list.GetColumnLeft(c) - list.LeftCoord(), client.Top,
                       client.Left + list.GetColumnRight(c) - list.LeftCoord() + 1, client.Top + list.HeaderHeight()};
      right = cell.Right;
      const TdiTreeListColumnSort sort = list.GetColumnSorted(focused, c);
      out += "header " + std::to_string(c) + " " + DumpRect(cell) + " \"" + list.GetColumnCaption(focused, c) + "\"";
      if (sort != TdiTreeListColumnSort::csNone) out += sort == TdiTreeListColumnSort::csUp ? " sort=up" : " sort=down";
      if (c == list.DownColumn() && list.ColumnPressed()) out += " pressed";
      out += "\n";
    }
    if (right < client.Right) {
      out += "filler " + DumpRect({right, client.Top, client.Right, client.Top + list.HeaderHeight()}) + "\n";
    }
  }
  const bool outlook = list.PaintStyle() == TdiTreeListPaintStyle::psOutlook;
  TdiTreeListNode* node = list.TopVisibleNode();
  for (int row = 0; node != nullptr && row < list.GetVisibleRowCount(); ++row, node = list.GetNextVisible(node)) {
    std::string button = "none";
    if (node->HasChildren() && (outlook || list.ShowButtons())) button = node->Expanded() ? "minus" : "plus";
    out += "row " + std::to_string(row) + " level=" + std::to_string(node->GetLevel()) + " " +
           DumpRect(list.GetRectNode(node)) + (node->Expanded() ? " expanded" : "") + " button=" + button +
           " state=" + std::to_string(list.GetNodeStateIndex(node)) +
           " image=" + std::to_string(list.GetNodeImageIndex(node)) +
           " selectedImage=" + std::to_string(list.GetNodeSelectedIndex(node)) + (node == focused ? " focused" : "") +
           (node->GetSelected() ? " selected" : "") + "\n";
    for (int c = 0; c < list.GetColumnCount(node); ++c) {
      out += "cell " + std::to_string(c) + " " + DumpRect(list.CellRect(node, c)) + " \"" + list.GetNodeText(node, c) +
             "\"\n";
    }
  }
  if (grid != nullptr && grid->GetFooterPanelHeight() > 0) {
    for (int c = 0; c < columns; ++c) {
      TdiDBTreeListColumn* column = grid->GetVisibleColumn(c);
      if (column == nullptr ||
          (column->SummaryFooterType() == TdiSummaryType::cstNone && !column->OnDrawSummaryFooter)) {
        continue;
      }
      const String text = grid->IsGridMode() ? String() : column->GetSummaryFooterText();
      out += "footer " + std::to_string(c) + " \"" + text + "\"\n";
    }
  }
  return out;
}

} // namespace qv::testing
