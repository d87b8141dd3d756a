// The data grid's keys, its double click on a record row, and the editing hooks: keys that move, insert, append,
// cancel, post and delete records and select ranges of records; cells edited through the focused column's field.
#include <utility>

#include "platform/data/field_types.h"
#include "platform/rtl/format_datetime.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "ui/grid/db_grid.h"

namespace qv {
namespace {

// Counts dsSetKey as well, so text typed while a search key is being filled in passes the check in
// SetEditText just as it does in an edit or an insert.
bool IsEditState(const TDataSet& dataSet) {
  const TDataSetState state = dataSet.State();
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert || state == TDataSetState::dsSetKey;
}

bool IsDateTimeType(TFieldType type) {
  return type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime;
}

// The value an edited date or time text stands for; EConvertError when it cannot be read.
TDateTime EditedDateTime(const TField& field, const String& text) {
  // Only ftTime goes through StrToTime; dates and date-times both go through TextToDate.
  // CheckEditedText and SetEditText share this, so a text that passes the check also converts when
  // it is stored.
  return field.DataType() == TFieldType::ftTime ? StrToTime(text) : TextToDate(text);
}

} // namespace

// ---- Keys ----

bool TCustomDiVOVora::UntouchedInsert(bool atEnd) const {
  // Both modified flags are asked: CanEditModify marks the link at the first typed change, while
  // the field gets its value only later, in SetEditText. With atEnd the new record must also stand
  // at Eof, which tells an appended record from one inserted between others.
  const TDataSet* dataSet = link_.DataSet();
  return dataSet != nullptr && dataSet->State() == TDataSetState::dsInsert && !dataSet->Modified() &&
         !link_.IsModified() && (!atEnd || dataSet->Eof());
}

void TCustomDiVOVora::KeyDown(int& key, TShiftState shift) {
  // The handler runs here once: the framework's key handling that the tree list reaches must not run it again.
  struct PutBack {
    // A reference to OnKeyDown itself, so the destructor puts the handler back on each way out, an
    // exception included.
    TKeyEvent& slot;
    TKeyEvent handler;
    ~PutBack() { slot = std::move(handler); }
  } putBack{OnKeyDown, std::exchange(OnKeyDown, nullptr)};
  SelectionGuard selection(*this);
  // The handler gets the key by reference, so a key it changes or sets to 0 is what the record
  // keys and the tree list see afterwards.
  if (putBack.handler) putBack.handler(this, key, shift);
  if (RecordKeyDown(key, shift)) return;
  TCustomdiDBTreeListControl::KeyDown(key, shift);
}

// True means the key is used up and KeyDown stops. False passes it on to the tree list, even where
// this method has already inserted, posted or cancelled something for it.
bool TCustomDiVOVora::RecordKeyDown(int& key, TShiftState shift) {
  TDataSet* dataSet = link_.DataSet();
  if (!link_.Active() || dataSet == nullptr || !CanTreeListAcceptKey(key, shift)) return false;
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl);
  const bool shifted = shift.Contains(TShiftStateItem::ssShift);
  const bool rowSelect = HasOption(TdiVOVoraOption::egoRowSelect);
  const bool canInsert = HasOption(TdiVOVoraOption::egoCanInsert);
  const bool canNavigate = HasOption(TdiVOVoraOption::egoCanNavigation);
  const bool canAppend = canInsert && HasOption(TdiVOVoraOption::egoCanAppend);
  // Read before any data set move. The steps that follow a move ask GetFocused() again, as the
  // focus may be on another row by then.
  TdiTreeListNode* focused = GetFocused();
  // The one row selected by the last move gives way to the appended record.
  const auto append = [&] {
    if (!ShiftSelecting() && GetSelectedCount() == 1) ClearSelection();
    dataSet->Append();
  };

  if (key == VK_DELETE && ctrl && HasOption(TdiVOVoraOption::egoCanDelete) && canNavigate && !GetReadOnly() &&
      focused != nullptr && !IsGroupRow(focused)) {
    // The box's loop runs whatever arrives meanwhile: the rows may have been reloaded when it is answered.
    const NodeWatch asked(*this, focused);
    // The data set is asked before the user, so no question appears when nothing could be deleted.
    if (!dataSet->IsEmpty() && dataSet->CanModify() && ConfirmDelete()) {
      if (GetSelectedCount() > 1) DeleteSelection();
      else if (auto* row = dynamic_cast<TdiVOVoraNode*>(asked.Get())) row->DeleteRecord();
    }
    // Returned after a refusal too, which keeps Ctrl+Delete from the tree list.
    return true;
  }
  if (key == VK_ESCAPE && State() != TdiTreeListState::tsEditing) {
    link_.Reset();
  } else if (IsGridMode()) {
    if ((key == VK_HOME || key == VK_END) && !shifted && (rowSelect || ctrl)) {
      if (key == VK_HOME) dataSet->First();
      else dataSet->Last();
      // Without Ctrl the selection shrinks to the row focused after the jump; with Ctrl it is left
      // as it was.
      if (!ctrl) {
        ClearSelection();
        if (GetFocused() != nullptr) GetFocused()->SetSelected(true);
      }
      return true;
    }
    if ((key == VK_UP || key == VK_DOWN || key == VK_INSERT) && dataSet->CanModify() &&
        HasOption(TdiVOVoraOption::egoEditing) && !rowSelect) {
      if (key == VK_UP) {
        // Going up from a blank appended record drops it instead of leaving it to be posted.
        if (UntouchedInsert(true)) dataSet->Cancel();
        else TCustomdiDBTreeListControl::KeyDown(key, shift);
        // The tree list has already had the key in the other branch; returning false would make it
        // move twice.
        return true;
      }
      if (key == VK_DOWN) {
        // The key is swallowed here, so holding Down does not pile up blank records.
        if (UntouchedInsert(true)) return true;
        TCustomdiDBTreeListControl::KeyDown(key, shift);
        // The move comes first because Eof tells only afterwards that there was no further record.
        // The second test covers a move that ended on a blank new record.
        if (canAppend && dataSet->Eof() && !UntouchedInsert(false)) append();
        return true;
      }
      if (!ctrl && canInsert && canNavigate) {
        ClearSelection();
        dataSet->Insert();
      }
    }
    if (HasOption(TdiVOVoraOption::egoMultiSelect) && shifted && GetCount() > 0) {
      const int focusedIndex = focused != nullptr ? focused->GetIndex() : 0;
      // One less than the rows in view, so a full page keeps one row of the previous page.
      const int page = RowCount() - 1;
      switch (key) {
        case VK_PRIOR: {
          const int top = TopVisibleNode() != nullptr ? TopVisibleNode()->GetIndex() : 0;
          // Selects up to the top row first and goes a whole page only from there: focus 7 with
          // top 3 gives 4, focus 3 gives page. The lower bound of 1 matters because 0 is what Home
          // and End pass below.
          SelectRecords(true, std::max(focusedIndex == top ? page : focusedIndex - top, 1));
          return true;
        }
        case VK_NEXT: {
          // The GetCount() test above ensures there is a last node to ask. With last 12 and focus
          // 9 the count is 3.
          const int last = GetLastNode()->GetIndex();
          SelectRecords(false, std::max(focusedIndex == last ? page : last - focusedIndex, 1));
          return true;
        }
        case VK_HOME: SelectRecords(true, 0); return true;
        case VK_END: SelectRecords(false, 0); return true;
        default: break;
      }
    }
  } else {
    if (!rowSelect && focused != nullptr && IsGroupRow(focused)) {
      if (key == VK_LEFT && focused->Expanded()) focused->Collapse(false);
      else if (key == VK_RIGHT && !focused->Expanded()) focused->Expand(false);
    }
    if (!rowSelect && dataSet->CanModify() && key == VK_INSERT && !ctrl && canInsert && canNavigate) {
      // CloseEditor runs CheckEditedText, so an unreadable date throws here, before the selection
      // is cleared or a record inserted.
      if (State() == TdiTreeListState::tsEditing) CloseEditor();
      ClearSelection();
      dataSet->Insert();
      ShowEditor();
    }
    if (key == VK_UP && IsEditState(*dataSet)) {
      if (UntouchedInsert(true)) {
        dataSet->Cancel();
        // The count is read after the cancel, so the focus lands on the row that is last without
        // the dropped record.
        SetFocusedNumber(GetAbsoluteCount() - 1);
        return true;
      }
      // The first row has no row above it to move to, so the pending record is posted here.
      if (GetFocusedNumber() == 0) dataSet->Post();
    } else if (key == VK_DOWN && GetFocusedNumber() == GetAbsoluteCount() - 1) {
      // Eof is not asked: being on the last row is enough for a blank record to stop a further
      // append.
      if (UntouchedInsert(false)) return true;
      if (canAppend && dataSet->CanModify()) append();
      else if (IsEditState(*dataSet)) dataSet->Post();
    }
  }
  if (rowSelect && (key == VK_LEFT || key == VK_RIGHT) && GetFocused() != nullptr && !IsGroupRow(GetFocused())) {
    PostMessage(Handle(), WM_HSCROLL, key == VK_LEFT ? SB_LINELEFT : SB_LINERIGHT, 0);
    // The scroll is posted as a message of its own; the zeroed key leaves the tree list nothing to
    // act on although false is returned.
    key = 0;
  }
  return false;
}

// ---- Mouse ----

void TCustomDiVOVora::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A left press on a group header may still become its drag: a double click there is a single one.
  if (!groupColumns_.empty() && showGroupPanel_) {
    pressedGroupColumn_ = nullptr;
    for (int i = 0; i < GroupColumnsCount() && pressedGroupColumn_ == nullptr; ++i) {
      // The header rectangles count from the top of the panel, so this test must run before y is
      // shifted below.
      if (GetGroupHeaderRect(i).Contains(x, y)) pressedGroupColumn_ = groupColumns_[static_cast<std::size_t>(i)];
    }
    if (button == TMouseButton::mbLeft && pressedGroupColumn_ != nullptr) {
      // Kept in unshifted coordinates, since MouseMove measures the distance before it shifts its
      // own y.
      groupHeaderDown_ = {x, y};
      groupHeaderPressed_ = true;
      shift.Exclude(TShiftStateItem::ssDouble);
    }
  }
  // From here y counts from below the panel: with a panel of 40, a press at 55 becomes 15 and one
  // inside the panel turns negative or zero.
  if (!Designing()) y -= GetGroupPanelHeight();
  const TdiTreeListHitInfo hit = GetHitInfo({x, y});
  const bool onRow = hit.HitTest == TdiTreeListHitTest::htIcon || hit.HitTest == TdiTreeListHitTest::htStateIcon ||
                     hit.HitTest == TdiTreeListHitTest::htLabel;
  // A double click on a record row is the program's: the framework's double click follows, and the focus, the
  // selection and the expansion stay as they are.
  if (button == TMouseButton::mbLeft && shift.Contains(TShiftStateItem::ssDouble) &&
      State() == TdiTreeListState::tsNormal && onRow && hit.Node != nullptr && !hit.Node->HasChildren()) {
    FreeClickTimer();
    return;
  }
  TCustomdiDBTreeListControl::MouseDown(button, shift, x, y);
}

// ---- Editing hooks ----

bool TCustomDiVOVora::CanEditShow() {
  return TCustomdiDBTreeListControl::CanEditShow() && GetFocused() != nullptr && !IsGroupRow(GetFocused()) &&
         link_.Active();
}

void TCustomDiVOVora::DoBeforeEditing(TdiTreeListNode* node, bool& allow) {
  TCustomdiDBTreeListControl::DoBeforeEditing(node, allow);
  // Can only withdraw the permission, never grant what the tree list refused.
  if (allow && (IsGroupRow(node) || (!IsGridMode() && !CanNavigation()))) allow = false;
}

// All the refusals come before link_.Edit(), which changes the data set's state, so a rejected
// keystroke leaves the record as it was.
bool TCustomDiVOVora::CanEditModify() {
  if (!IsGridMode() && (!CanNavigation() || keyField_ == nullptr)) return false;
  if (!link_.Active() || link_.ReadOnly() || link_.DataSet() == nullptr) return false;
  TdiDBTreeListColumn* column = GetVisibleColumn(GetFocusedColumn());
  if (column == nullptr || column->GetReadOnly()) return false;
  TField* field = column->GetField();
  if (field == nullptr || !field->CanModify()) return false;
  if (IsBlobType(field->DataType()) && !field->OnSetText && !column->IsBlobColumn()) return false;
  const TDataSet& dataSet = *link_.DataSet();
  // Bof and Eof together mean an empty data set, where editing would start a new record; that
  // needs the right to insert.
  if (!HasOption(TdiVOVoraOption::egoCanInsert) && dataSet.Bof() && dataSet.Eof()) return false;
  const bool editing = link_.Edit();
  // This mark is what CheckEditedText and SetEditText look for; without it the typed text would
  // not reach the field.
  if (editing) link_.Modified();
  return editing;
}

bool TCustomDiVOVora::CanEditAcceptKey(char key) {
  TField* field = GetFocusedField();
  if (field == nullptr) return true;
  return link_.Active() && field->IsValidChar(key);
}

TField* TCustomDiVOVora::EditedColumnField() {
  if (!link_.Active()) return nullptr;
  // The focused column counts visible columns, while GetColumn wants the position among all of
  // them, hence the translation and the range check.
  const int index = GetAbsoluteColumnIndex(GetFocusedColumn());
  if (index < 0 || index >= GetColumnsCount()) return nullptr;
  return GetColumn(index)->GetField();
}

String TCustomDiVOVora::GetEditText() {
  TField* field = EditedColumnField();
  if (field == nullptr) return {};
  // A fixed form, with nn for minutes, that does not depend on the field's display format.
  if (field->DataType() == TFieldType::ftTime) return FormatDateTime("hh:nn:ss", field->AsDateTime());
  return field->Text();
}

String TCustomDiVOVora::GetEditMask() {
  TField* field = EditedColumnField();
  return field != nullptr ? field->EditMask() : String();
}

int TCustomDiVOVora::GetEditLimit() {
  TField* field = GetFocusedField();
  return field != nullptr && field->DataType() == TFieldType::ftString ? field->Size() : 0;
}

// Only the exception matters, and the parsed value is dropped. HideEditor and CloseEditor call
// this before the tree list's part, so an unreadable date stops them with the editor still open.
// Empty text passes because SetEditText clears the field for it.
void TCustomDiVOVora::CheckEditedText() {
  if (Destroying() || State() != TdiTreeListState::tsEditing || InplaceEditor() == nullptr || !link_.IsModified()) return;
  TField* field = GetFocusedField();
  if (field == nullptr || !IsDateTimeType(field->DataType())) return;
  const String text = InplaceEditor()->GetEditingText();
  if (!text.empty()) (void)EditedDateTime(*field, text);
}

void TCustomDiVOVora::HideEditor() {
  CheckEditedText();
  TCustomdiDBTreeListControl::HideEditor();
}

void TCustomDiVOVora::CloseEditor() {
  CheckEditedText();
  TCustomdiDBTreeListControl::CloseEditor();
}

void TCustomDiVOVora::SetEditText(TdiTreeListNode* node, int column, const String& text) {
  TField* field = GetFocusedField();
  TDataSet* dataSet = link_.DataSet();
  // Unless the user changed something and the record is being edited, field and node stay
  // untouched and only the tree list gets the text.
  if (link_.IsModified() && field != nullptr && dataSet != nullptr && IsEditState(*dataSet)) {
    if (!IsDateTimeType(field->DataType())) field->SetText(text);
    else if (text.empty()) field->Clear();
    else field->SetAsDateTime(EditedDateTime(*field, text));
    const int index = GetAbsoluteColumnIndex(column);
    // The node takes the text as typed, not the converted value, and is written only when it
    // differs.
    if (node != nullptr && !SameVariant(node->GetValue(index), Variant(text))) node->SetValue(index, Variant(text));
  }
  TCustomdiDBTreeListControl::SetEditText(node, column, text);
}

} // namespace qv
