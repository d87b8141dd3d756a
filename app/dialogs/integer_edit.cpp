/*
 * Keeps an edit box to digits by filtering both ways a user enters text: KeyPress judges each
 * typed character, and pastes, whether from the keys EditKey catches or as a message, end in
 * PasteDigits. The phone-number flag loosens both filters. The linked up-down and radio button are
 * borrowed pointers, registered for free notification so that Notification can clear them before
 * DoExit or Change would use them again.
 */
#include "app/dialogs/integer_edit.h"

#include <string_view>

#include "platform/forms/clipboard.h"
#include "platform/winsys/beep.h"

namespace qv {
namespace {

constexpr char kCtrlC = 3, kCtrlV = 22, kCtrlX = 24;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What people put between the digits of a phone number.
bool IsNumberSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')'; }

} // namespace

// Unregistering before registering keeps the notification in place when the same control is set
// again.
void TIntegerEdit::SetSynchUpDown(TUpDown* upDown) {
  if (synchUpDown_ != nullptr) synchUpDown_->RemoveFreeNotification(this);
  synchUpDown_ = upDown;
  if (upDown != nullptr) upDown->FreeNotification(this);
}

void TIntegerEdit::SetSynchRadioButton(TRadioButton* radioButton) {
  if (synchRadioButton_ != nullptr) synchRadioButton_->RemoveFreeNotification(this);
  synchRadioButton_ = radioButton;
  if (radioButton != nullptr) radioButton->FreeNotification(this);
}

void TIntegerEdit::Notification(TComponent* component, TOperation operation) {
  TEdit::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == synchUpDown_) synchUpDown_ = nullptr;
  if (component == synchRadioButton_) synchRadioButton_ = nullptr;
}

void TIntegerEdit::KeyPress(char& key) {
  TEdit::KeyPress(key);
  // A zero key was already swallowed in the base class's handling.
  if (key == 0 || IsDigit(key) || key == '\b') return;
  // A "+" goes only in front of a number that has none.
  if (phoneNumber_ && key == '+' && SelStart() == 0 && !(Text().starts_with('+') && SelLength() == 0)) return;
  const bool quiet = key == kCtrlC || key == kCtrlV || key == kCtrlX || (phoneNumber_ && IsNumberSeparator(key));
  key = 0;
  if (!quiet) MessageBeep(0);
}

void TIntegerEdit::DoExit() {
  TEdit::DoExit();
  if (synchUpDown_ != nullptr) SetText(std::to_string(synchUpDown_->Position()));
}

void TIntegerEdit::Change() {
  TEdit::Change();
  // Text set while the edit is not showing, as when a form loads its values, must not choose the
  // option.
  if (synchRadioButton_ != nullptr && Showing()) synchRadioButton_->SetChecked(true);
}

bool TIntegerEdit::EditKey(int key, TShiftState shift) {
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl);
  const bool alt = shift.Contains(TShiftStateItem::ssAlt);
  const bool shifted = shift.Contains(TShiftStateItem::ssShift);
  if ((key == 'V' && ctrl && !alt) || (key == VK_INSERT && shifted && !ctrl)) {
    Perform(WM_PASTE);
    return true;
  }
  return TEdit::EditKey(key, shift);
}

void TIntegerEdit::Dispatch(TMessage& message) {
  if (message.Msg == WM_PASTE) PasteDigits();
  else TEdit::Dispatch(message);
}

void TIntegerEdit::PasteDigits() {
  // The base edit's own paste is bypassed, so read-only has to be honoured here.
  if (ReadOnly()) return;
  const String text = Clipboard().AsText();
  // What a plain edit would take: the text up to its first line break.
  const std::string_view line = std::string_view(text).substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
  String digits;
  bool dropped = false;
  for (char c : line) {
    if (IsDigit(c)) {
      digits += c;
    } else if (phoneNumber_ && c == '+' && digits.empty() && SelStart() == 0) {
      // Separators add nothing to `digits`, so the "+" of "(+44)" still counts as first, while the
      // one in "12+3" is dropped with a beep.
      digits += c;
    } else if (!(phoneNumber_ && IsNumberSeparator(c))) {
      dropped = true;
    }
  }
  if (!digits.empty()) UserReplace(digits);
  if (dropped) MessageBeep(0);
}

} // namespace qv
