// The formatting options dialog: how the caller-ID formatting finds the area code in a number (never, from a
// length on, always; whether a leading "1" is stripped) and how it groups the digits after it (no grouping, or a
// separator character after a number of digits). It edits the six fields of `TSettings::Formatting` that
// `TSettings::SaveFormattingOptions` writes besides the four flags of the program options dialog.
//
// `Execute` is the only way in: the dialog is made owned by the application object, shown modally centred over the
// owner window and freed; on OK its fields are stored and saved at once, then `OnFormattingOptionsChanged` runs,
// whatever the dialog that opened this one does later. A save that raises passes out after the dialog is freed;
// the fields then hold the dialog's values and the callback has not run. Cancel stores nothing.
//
// Invariants: each length is within its up-down's range (5 to 15 for the area code, 1 to 10 for the grouping);
// the separator is exactly one character (a blank when the box was left empty). User-interface thread only.
#pragma once

#include <functional>

#include "app/dialogs/forms_c.h"
#include "app/dialogs/integer_edit.h"
#include "app/settings/settings.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TFormattingOptionsForm : public TFormC {
public:
  static constexpr std::intptr_t kHelpContext = 204;

  TFormattingOptionsForm(TComponent* owner, TSettings& settings);
  String ClassName() const override { return "TFormattingOptionsForm"; }

  // Shows the dialog over `owner`; on OK stores and saves the six fields, then runs the callback.
  static void Execute(HWND owner, TSettings& settings);

  void LoadFromSettings();
  void SaveToSettings();

  TRadioButton* AreaCodeNeverRB() const { return areaCodeRB_[0]; }
  TRadioButton* AreaCodeLengthRB() const { return areaCodeRB_[1]; }
  TRadioButton* AreaCodeAlwaysRB() const { return areaCodeRB_[2]; }
  TIntegerEdit* AreaCodeLengthEdit() const { return areaCodeEdit_; }
  TUpDown* AreaCodeLengthUpDown() const { return areaCodeUpDown_; }
  TCheckBox* StripOneCB() const { return stripOneCB_; }
  TRadioButton* NoGroupingRB() const { return separatorRB_[0]; }
  TRadioButton* GroupingRB() const { return separatorRB_[1]; }
  TIntegerEdit* GroupingEdit() const { return groupingEdit_; }
  TUpDown* GroupingUpDown() const { return groupingUpDown_; }
  TComboBox* SeparatorCB() const { return separatorCB_; }

private:
  void SeparatorExit();

  TSettings& settings_;
  TRadioButton* areaCodeRB_[3] = {};
  TIntegerEdit* areaCodeEdit_ = nullptr;
  TUpDown* areaCodeUpDown_ = nullptr;
  TCheckBox* stripOneCB_ = nullptr;
  TRadioButton* separatorRB_[2] = {};
  TIntegerEdit* groupingEdit_ = nullptr;
  TUpDown* groupingUpDown_ = nullptr;
  TComboBox* separatorCB_ = nullptr;
};

// Runs after the dialog's OK has saved; empty when the program starts.
extern std::function<void(TFormattingOptionsForm&)> OnFormattingOptionsChanged;

} // namespace qv
