#include "platform/forms/dbctrls.h"

#include "platform/forms/control_support.h"
#include "platform/forms/framework_messages.h"
#include "platform/winsys/beep.h"

namespace qv {
namespace {

// Whether the key message changes an edit line's text: typed characters, Backspace, Delete, cut and paste.
bool ChangesText(const TMessage& message) {
  if (message.Msg == WM_CHAR) {
    const auto c = static_cast<unsigned char>(message.WParam);
    return c == VK_BACK || (c >= ' ' && c != 127);
  }
  if (message.Msg != WM_KEYDOWN) return false;
  const TShiftState shift = KeyboardShiftState();
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl), extend = shift.Contains(TShiftStateItem::ssShift);
  switch (message.WParam) {
    case VK_DELETE: return true;
    case VK_INSERT: return extend;
    case 'X':
    case 'V': return ctrl;
    default: return false;
  }
}

// Whether the key message moves a combo box's choice: the arrows, Page Up and Down, Home and End.
bool MovesChoice(const TMessage& message) {
  if (message.Msg != WM_KEYDOWN || KeyboardShiftState().Contains(TShiftStateItem::ssAlt)) return false;
  switch (message.WParam) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END: return true;
    default: return false;
  }
}

// Runs `show` with `flag` set, so that the text it sets is not taken for the user's change.
template <class Show>
void WhileShowing(bool& flag, Show show) {
  flag = true;
  try {
    show();
  } catch (...) {
    flag = false;
    throw;
  }
  flag = false;
}

} // namespace

// ---- TDBEdit

TDBEdit::TDBEdit(TComponent* owner) : TCustomEdit(owner, false) {
  TCustomEdit::SetReadOnly(true);
  link_.OnDataChange = [this](TFieldDataLink&) { ShowField(); };
  link_.OnEditingChange = [this](TFieldDataLink&) { TCustomEdit::SetReadOnly(!link_.Editing()); };
  link_.OnUpdateData = [this](TFieldDataLink& link) { link.Field()->SetText(Text()); };
}

void TDBEdit::SetReadOnly(bool value) {
  link_.SetReadOnly(value);
  TCustomEdit::SetReadOnly(value || !link_.Editing());
}

void TDBEdit::ShowField() {
  const TField* field = link_.Field();
  // A string field's size limits the text, unless the caller set a length of its own.
  const int fieldLength = dynamic_cast<const TStringField*>(field) != nullptr ? field->Size() : 0;
  if (MaxLength() == fieldMaxLength_ && fieldLength != fieldMaxLength_) SetMaxLength(fieldLength);
  fieldMaxLength_ = fieldLength;
  String text;
  if (field != nullptr) text = focused_ && link_.CanModify() ? field->Text() : field->DisplayText();
  if (text == Text()) return;
  WhileShowing(showing_, [&] { SetText(text); });
}

bool TDBEdit::EditForKey(const TMessage& message) {
  if (!ChangesText(message) || link_.Edit()) return true;
  MessageBeep(0);
  return false;
}

void TDBEdit::Change() {
  if (!showing_) link_.Modified();
  TCustomEdit::Change();
}

void TDBEdit::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_KEYDOWN:
      if (!EditForKey(message)) return;
      break;
    case WM_CHAR:
      if (message.WParam == VK_ESCAPE) {
        link_.Reset();
        SelectAll();
        return;
      }
      if (!EditForKey(message)) return;
      break;
    case CM_ENTER:
      focused_ = true;
      ShowField();
      break;
    case CM_EXIT:
      // A value the field refuses keeps the control as the user left it; the error goes to the caller.
      link_.UpdateRecord();
      focused_ = false;
      ShowField();
      break;
    default: break;
  }
  TCustomEdit::Dispatch(message);
}

// ---- TDBComboBox

TDBComboBox::TDBComboBox(TComponent* owner) : TComboBox(owner) {
  link_.OnDataChange = [this](TFieldDataLink&) { ShowField(); };
  link_.OnUpdateData = [this](TFieldDataLink& link) { link.Field()->SetText(Text()); };
}

void TDBComboBox::ShowField() {
  const TField* field = link_.Field();
  const String text = field != nullptr ? field->Text() : String();
  WhileShowing(showing_, [&] {
    if (Style() == TComboBoxStyle::csDropDown) {
      if (text != Text()) SetText(text);
    } else {
      SetItemIndex(Items().IndexOf(text));
    }
  });
}

void TDBComboBox::Change() {
  if (!showing_) {
    if (!link_.Editing()) {
      link_.Reset();
      return;
    }
    link_.Modified();
  }
  TComboBox::Change();
}

void TDBComboBox::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_KEYDOWN:
    case WM_CHAR:
      // Editing starts before the key changes the text or the choice, so that the edit state's fresh copy of
      // the record does not replace the user's change.
      if ((ChangesText(message) || MovesChoice(message)) && !link_.Edit()) {
        MessageBeep(0);
        return;
      }
      break;
    case WM_LBUTTONDOWN:
      link_.Edit();
      break;
    case CM_EXIT:
      link_.UpdateRecord();
      break;
    default: break;
  }
  TComboBox::Dispatch(message);
}

} // namespace qv
