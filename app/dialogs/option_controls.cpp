/*
 * Builds the option dialogs' compound controls and wires their parts together as it places them.
 */
#include "app/dialogs/option_controls.h"

#include "platform/rtl/strings.h"
#include "platform/forms/forms.h"

namespace qv {

TIntegerEdit* PlaceNumber(TWinControl& parent, const String& name, TRect bounds, TNumberRange range,
                          TUpDown*& upDown, TRadioButton* option) {
  // The edit gets the full bounds and the up-down is placed over their right end: bounds from 10
  // to 70 put the up-down at 55 to 70.
  auto* edit = PlaceOn<TIntegerEdit>(parent, name + "IntegerEdit", bounds, IntToStr(range.Position));
  edit->SetMaxLength(range.MaxLength);
  // The up-down takes the right end of the bounds when it is tied to the edit.
  upDown = PlaceOn<TUpDown>(parent, name + "UpDown", {bounds.Right - 15, bounds.Top, bounds.Right, bounds.Bottom}, "");
  upDown->SetThousands(false);
  upDown->SetWrap(false);
  upDown->SetMin(range.Min);
  upDown->SetMax(range.Max);
  upDown->SetAssociate(edit);
  upDown->SetPosition(range.Position);
  edit->SetSynchUpDown(upDown);
  edit->SetSynchRadioButton(option);
  return edit;
}

TButton* PlaceHelpButton(TWinControl& parent, TRect bounds, std::function<std::intptr_t()> context) {
  auto* button = PlaceOn<TButton>(parent, "HelpBtn", bounds, "&Help");
  // The context is asked for at each click, not when the button is built, so the topic can follow
  // the state the dialog is in then.
  button->OnClick = [context = std::move(context)](TComponent*) { Application->HelpContext(context()); };
  return button;
}

} // namespace qv
