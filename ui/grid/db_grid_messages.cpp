// The data grid's own input handling: typed characters opening the editor on a record row, the horizontal scroll
// bar moving the view by whole columns, the vertical scroll bar moving the data set in grid mode, and leaving the
// grid dropping an untouched new record.
#include <algorithm>

#include "platform/forms/framework_messages.h"
#include "platform/winsys/scroll_bar.h"
#include "ui/grid/db_grid.h"

namespace qv {

void TCustomDiVOVora::Dispatch(TMessage& message) {
  if (HandleFrameMessage(message) || HandleInputMessage(message)) return;
  TCustomdiDBTreeListControl::Dispatch(message);
}

bool TCustomDiVOVora::HandleInputMessage(TMessage& message) {
  switch (message.Msg) {
    case WM_CHAR: {
      const int code = static_cast<int>(message.WParam);
      TdiTreeListNode* focused = GetFocused();
      const bool editable = HasOption(TdiVOVoraOption::egoEditing) && !HasOption(TdiVOVoraOption::egoRowSelect) &&
                            focused != nullptr && !focused->HasChildren() &&
                            (IsGridMode() || (keyField_ != nullptr && HasOption(TdiVOVoraOption::egoCanNavigation)));
      if (!editable) {
        // The framework's character handling; its key press copies on Ctrl+C.
        TCustomdiDBTreeListControl::Dispatch(message);
      } else if (code == 13) {
        ShowEditor();
      } else if (code == 8 || code == 22 || code == 24 || code >= 32) {
        ShowEditorChar(static_cast<char>(code));
        if (State() != TdiTreeListState::tsEditing) TCustomdiDBTreeListControl::Dispatch(message);
      } else if (code == 3) {
        CopySelectedToClipboard();
      }
      return true;
    }
    case WM_HSCROLL: {
      if (!AcquireFocus()) return true;
      const int code = LOWORD(message.WParam);
      if (code != SB_LINELEFT && code != SB_LINERIGHT && code != SB_THUMBPOSITION && code != SB_THUMBTRACK) {
        return false;
      }
      HorizontalScrollByColumns(code);
      return true;
    }
    case WM_VSCROLL: {
      if (!AcquireFocus()) return true;
      if (!IsGridMode() || !link_.Active()) return false;
      VerticalScrollByRecords(LOWORD(message.WParam), static_cast<std::int16_t>(HIWORD(message.WParam)));
      return true;
    }
    case CM_EXIT: {
      TDataSet* dataSet = link_.DataSet();
      if (link_.Active() && dataSet != nullptr) {
        const bool untouchedInsert = HasOption(TdiVOVoraOption::egoCancelOnExit) &&
                                     dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified();
        if (untouchedInsert && !link_.IsModified()) dataSet->Cancel();
        else link_.UpdateRecord();
      }
      if (HideSelection() && HasOption(TdiVOVoraOption::egoMultiSelect) && State() == TdiTreeListState::tsEditing &&
          GetSelectedCount() > 0) {
        InvalidateSelection();
      }
      return false;
    }
    default: return false;
  }
}

void TCustomDiVOVora::HorizontalScrollByColumns(int code) {
  const int count = GetVisibleCount();
  const int total = GetColumnsWidth();
  // The left edge of a visible column; the total width for the count.
  auto leftEdge = [&](int index) {
    int edge = 0;
    for (int v = 0; v < index && v < count; ++v) edge += GetColumnWidth(nullptr, v);
    return edge;
  };
  // The first column whose last pixel is at or beyond p (so the column starting at p, not the one ending there);
  // the last one when none is.
  auto columnAt = [&](int p) {
    int right = 0;
    for (int v = 0; v < count; ++v) {
      right += GetColumnWidth(nullptr, v);
      if (right - 1 >= p) return v;
    }
    return std::max(count - 1, 0);
  };
  auto neighbour = [&](int index, bool backwards) { return std::clamp(index + (backwards ? -1 : 1), 0, count); };
  if (code == SB_LINELEFT || code == SB_LINERIGHT) {
    SetLeftCoord(leftEdge(neighbour(columnAt(LeftCoord()), code == SB_LINELEFT)));
    return;
  }
  SCROLLINFO info;
  info.fMask = SIF_TRACKPOS;
  GetScrollInfo(Handle(), SB_HORZ, info);
  const int p = info.nTrackPos;
  if (p <= 0) SetLeftCoord(0);
  else if (p >= total) SetLeftCoord(total);
  else if (p != LeftCoord()) SetLeftCoord(leftEdge(neighbour(columnAt(p), total / 2 > ClientWidth() + p)));
}

void TCustomDiVOVora::VerticalScrollByRecords(int code, int thumb) {
  TDataSet& dataSet = *link_.DataSet();
  const int page = GetVisibleRowCount();
  switch (code) {
    case SB_LINEUP: dataSet.MoveBy(-1 - link_.ActiveRecord()); break;
    case SB_LINEDOWN: dataSet.MoveBy(link_.RecordCount() - link_.ActiveRecord()); break;
    case SB_PAGEUP: dataSet.MoveBy(-page); break;
    case SB_PAGEDOWN: dataSet.MoveBy(page); break;
    case SB_TOP: dataSet.First(); break;
    case SB_BOTTOM: dataSet.Last(); break;
    case SB_THUMBPOSITION:
      if (dataSet.IsSequenced()) {
        SCROLLINFO info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(Handle(), SB_VERT, info);
        const int p = info.nTrackPos;
        if (p <= 1) dataSet.First();
        else if (p < dataSet.RecordCount()) dataSet.SetRecNo(p);
        else dataSet.Last();
      } else {
        switch (thumb) {
          case 0: dataSet.First(); break;
          case 1: dataSet.MoveBy(-page); break;
          case 3: dataSet.MoveBy(page); break;
          case 4: dataSet.Last(); break;
          default: break;
        }
      }
      break;
    default: break;
  }
}

} // namespace qv
