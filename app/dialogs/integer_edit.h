// TIntegerEdit: an edit box for a non-negative whole number, optionally tied to an up-down control (leaving the
// edit shows the up-down's position) and to a radio button (typing into the showing edit checks it, selecting the
// option the number belongs to).
//
// Typed characters other than the digits and backspace are swallowed with a beep; the characters of the clipboard
// shortcuts (Ctrl+C, Ctrl+V, Ctrl+X) are swallowed silently, their keys having done their work. A paste (Ctrl+V,
// Shift+Insert, WM_PASTE) takes the clipboard's first line and keeps only its digits, beeping when it dropped any:
// "555-1234" becomes 5551234, and text without digits changes nothing.
//
// As a phone-number edit (SetPhoneNumber) it also takes a "+" typed first (at the start of a text without one), and
// the separators people write numbers with (blanks, "-", ".", "(", ")") are kept out of the text without a beep,
// typed or pasted: a pasted "+44 (20) 7946-0123" becomes +442079460123.
//
// A component like every edit; the up-down and the radio button are not owned (the edit forgets each when it is
// freed). User-interface thread only.
#pragma once

#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TIntegerEdit : public TEdit {
public:
  explicit TIntegerEdit(TComponent* owner) : TEdit(owner) {}
  String ClassName() const override { return "TIntegerEdit"; }

  TUpDown* SynchUpDown() const { return synchUpDown_; }
  void SetSynchUpDown(TUpDown* upDown);
  TRadioButton* SynchRadioButton() const { return synchRadioButton_; }
  void SetSynchRadioButton(TRadioButton* radioButton);
  bool PhoneNumber() const { return phoneNumber_; }
  void SetPhoneNumber(bool phoneNumber) { phoneNumber_ = phoneNumber; }

protected:
  void KeyPress(char& key) override;
  void DoExit() override;
  void Change() override;
  bool EditKey(int key, TShiftState shift) override;
  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  void PasteDigits();

  TUpDown* synchUpDown_ = nullptr;
  TRadioButton* synchRadioButton_ = nullptr;
  bool phoneNumber_ = false;
};

} // namespace qv
