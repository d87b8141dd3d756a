/*
 * Edits the stored location name and area code in a modal dialog. Execute reads the stored
 * location into the two edits, shows the form, and writes a new location only after OK. Its static
 * signature lets it serve directly as the hook that the install function sets.
 */
#include "app/dialogs/dialing_properties.h"

#include "app/dialogs/option_controls.h"

namespace qv {

TDialingPropertiesForm::TDialingPropertiesForm(TComponent* owner) : TFormC(owner) {
  SetName("DialingPropertiesForm");
  SetCaption("Dialing Properties");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(297, 125);
  auto* group = PlaceOn<TGroupBox>(*this, "LocationGroup", {8, 8, 289, 84}, " Current Location ");
  PlaceOn<TLabel>(*group, "LocationLabel", {12, 22, 110, 35}, "&Location name:");
  locationEdit_ = PlaceOn<TEdit>(*group, "LocationEdit", {112, 18, 269, 39}, "");
  // Limits typing to the length the location store defines for a name; the area code has its own
  // limit below.
  locationEdit_->SetMaxLength(static_cast<int>(kMaxLocationName));
  PlaceOn<TLabel>(*group, "AreaCodeLabel", {12, 50, 110, 63}, "&Area code:");
  areaCodeEdit_ = PlaceOn<TIntegerEdit>(*group, "AreaCodeEdit", {112, 46, 172, 67}, "");
  areaCodeEdit_->SetMaxLength(static_cast<int>(kMaxAreaCode));
  auto* ok = PlaceOn<TButton>(*this, "OKBtn", {134, 92, 209, 117}, "OK");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = PlaceOn<TButton>(*this, "CancelBtn", {214, 92, 289, 117}, "Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  // The area code has the focus at first, although the name comes before it.
  SetActiveControl(areaCodeEdit_);
}

bool TDialingPropertiesForm::Execute(HWND owner) {
  const std::unique_ptr<TDialingPropertiesForm> form = MakeOwnedDialog<TDialingPropertiesForm>();
  const TDialingLocation stored = ReadDialingLocation();
  form->locationEdit_->SetText(stored.Name);
  form->areaCodeEdit_->SetText(stored.AreaCode);
  if (form->ShowModalCentered(owner) != mrOk) return false;
  TDialingLocation location;
  // An empty name edit keeps the name a new TDialingLocation starts with. The area code has no
  // such rule: an emptied edit is stored as empty.
  if (!form->locationEdit_->Text().empty()) location.Name = form->locationEdit_->Text();
  location.AreaCode = form->areaCodeEdit_->Text();
  WriteDialingLocation(location);
  return true;
}

// The replaced hook is returned, so a caller can put it back later.
TTranslateDialogHook InstallDialingPropertiesDialog() { return SetTranslateDialogHook(TDialingPropertiesForm::Execute); }

} // namespace qv
