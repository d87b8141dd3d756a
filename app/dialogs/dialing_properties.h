// The dialing properties dialog of the line API's own location ("Dialing Properties"): the location's name and its
// area code (digits only, at most 8). OK stores both in the current user's registry store, where the line API reads
// them; Cancel stores nothing. `InstallDialingPropertiesDialog` makes it the line API's translate-dialog hook, which
// the line API shows when the installed provider keeps no dialing locations of its own.
//
// The form is made owned by the application object for one showing and freed after it. User-interface thread only.
#pragma once

#include "app/dialogs/forms_c.h"
#include "app/dialogs/integer_edit.h"
#include "platform/forms/stdctrls.h"
#include "platform/telephony/dialing_location.h"

namespace qv {

class TDialingPropertiesForm : public TFormC {
public:
  explicit TDialingPropertiesForm(TComponent* owner);
  String ClassName() const override { return "TDialingPropertiesForm"; }

  // Shows the stored location over `owner`; on OK stores what the dialog holds and answers true.
  static bool Execute(HWND owner);

  TEdit* LocationEdit() const { return locationEdit_; }
  TIntegerEdit* AreaCodeEdit() const { return areaCodeEdit_; }

private:
  TEdit* locationEdit_ = nullptr;
  TIntegerEdit* areaCodeEdit_ = nullptr;
};

// Makes TDialingPropertiesForm::Execute the line API's translate-dialog hook; answers the hook it replaces.
TTranslateDialogHook InstallDialingPropertiesDialog();

} // namespace qv
