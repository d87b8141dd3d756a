/*
 * Edits the area code and grouping rules in a modal dialog. Showing the form loads
 * TSettings::Formatting into the controls; after OK, Execute stores them back, saves and calls the
 * hook, so the form itself writes no setting while it is open. Each rule is a number that doubles
 * as the index of its radio button in areaCodeRB_ or separatorRB_: loading checks a button by
 * index, and storing looks for the checked one.
 */
#include "app/dialogs/formatting_options.h"

#include "app/dialogs/option_controls.h"

namespace qv {

std::function<void(TFormattingOptionsForm&)> OnFormattingOptionsChanged;

TFormattingOptionsForm::TFormattingOptionsForm(TComponent* owner, TSettings& settings)
    : TFormC(owner), settings_(settings) {
  SetName("FormattingOptionsForm");
  SetCaption("Formatting Options");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(470, 297);

  auto* area = PlaceOn<TGroupBox>(*this, "GroupBox1", {8, 8, 462, 141}, " Area Code ");
  PlaceOn<TLabel>(*area, "Label1", {12, 18, 420, 31}, "Specify when an area code is present in a caller's number:");
  // The array position is the stored AreaCodeRule: 0 never, 1 by length, 2 always. Reordering the
  // buttons would change the meaning of saved settings.
  areaCodeRB_[0] = PlaceOn<TRadioButton>(*area, "NeverRB", {12, 36, 420, 53}, "My telco &never sends an area code");
  areaCodeRB_[1] =
      PlaceOn<TRadioButton>(*area, "LengthRB", {12, 56, 340, 73}, "Assume area code is &present only if number is at least");
  areaCodeEdit_ = PlaceNumber(*area, "AreaCodeLength", {342, 54, 383, 75}, {5, 15, 10, 2}, areaCodeUpDown_,
                              areaCodeRB_[1]);
  PlaceOn<TLabel>(*area, "Label2", {388, 58, 450, 71}, "digits long");
  areaCodeRB_[2] =
      PlaceOn<TRadioButton>(*area, "AlwaysRB", {12, 78, 420, 95}, "My telco always sends an area &code");
  // The choice that stands if LoadFromSettings finds a rule outside 0 to 2.
  areaCodeRB_[1]->SetChecked(true);
  stripOneCB_ = PlaceOn<TCheckBox>(*area, "StripOneCB", {12, 104, 420, 121},
                                        "Strip '1' prefix in &long-distance numbers");

  auto* grouping = PlaceOn<TGroupBox>(*this, "GroupBox2", {8, 148, 462, 257}, " Grouping ");
  PlaceOn<TLabel>(*grouping, "Label3", {12, 18, 420, 31},
                       "Specify how Quorvel should handle numbers after your area code:");
  // Here too the index is the stored value: SeparatorRule 0 is no grouping, 1 is grouping.
  separatorRB_[0] = PlaceOn<TRadioButton>(*grouping, "NoGroupingRB", {12, 36, 420, 53}, "&Don't group numbers");
  separatorRB_[1] = PlaceOn<TRadioButton>(*grouping, "GroupingRB", {12, 56, 160, 73}, "Place separator &after");
  groupingEdit_ = PlaceNumber(*grouping, "Grouping", {162, 54, 203, 75}, {1, 10, 3, 2}, groupingUpDown_,
                              separatorRB_[1]);
  PlaceOn<TLabel>(*grouping, "Label4", {208, 58, 260, 71}, "digits");
  separatorRB_[1]->SetChecked(true);
  PlaceOn<TLabel>(*grouping, "Label5", {30, 84, 100, 97}, "&Separator:");
  separatorCB_ = PlaceOn<TComboBox>(*grouping, "SeparatorCB", {102, 80, 146, 101}, "");
  separatorCB_->SetStyle(TComboBoxStyle::csDropDown);
  separatorCB_->Items().Add("-");
  separatorCB_->Items().Add("/");
  // SaveToSettings keeps one character only, so the box takes no more.
  separatorCB_->SetMaxLength(1);
  separatorCB_->OnExit = [this](TComponent*) { SeparatorExit(); };

  PlaceHelpButton(*this, {8, 265, 83, 290}, [] { return kHelpContext; });
  auto* cancel = PlaceOn<TButton>(*this, "CancelBtn", {307, 265, 382, 290}, "Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  auto* ok = PlaceOn<TButton>(*this, "OKBtn", {387, 265, 462, 290}, "OK");
  ok->SetDefault(true);
  // OK closes at once without a handler, as this dialog has no input to refuse.
  ok->SetModalResult(mrOk);
  OnShow = [this](TComponent*) { LoadFromSettings(); };
}

void TFormattingOptionsForm::SeparatorExit() {
  // Puts a real blank in the emptied box, matching what SaveToSettings would store.
  if (separatorCB_->Text().empty()) separatorCB_->SetText(" ");
}

void TFormattingOptionsForm::LoadFromSettings() {
  const formatOptionsStruct& options = settings_.Formatting;
  areaCodeUpDown_->SetPosition(options.AreaCodeLength);
  // The test guards the array index: a stored 3 or -1 leaves the present button checked.
  if (options.AreaCodeRule >= 0 && options.AreaCodeRule <= 2) areaCodeRB_[options.AreaCodeRule]->SetChecked(true);
  stripOneCB_->SetChecked(options.StripOne);
  groupingUpDown_->SetPosition(options.SeparatorLength);
  if (options.SeparatorRule >= 0 && options.SeparatorRule <= 1) separatorRB_[options.SeparatorRule]->SetChecked(true);
  separatorCB_->SetText(String(1, options.SeparatorChar));
}

void TFormattingOptionsForm::SaveToSettings() {
  formatOptionsStruct& options = settings_.Formatting;
  options.AreaCodeLength = areaCodeUpDown_->Position();
  // The index of the checked button becomes the rule; if none were checked, the old rule would
  // stay.
  for (std::int8_t rule = 0; rule < 3; ++rule) {
    if (areaCodeRB_[rule]->Checked()) options.AreaCodeRule = rule;
  }
  options.StripOne = stripOneCB_->Checked();
  options.SeparatorLength = groupingUpDown_->Position();
  for (std::int8_t rule = 0; rule < 2; ++rule) {
    if (separatorRB_[rule]->Checked()) options.SeparatorRule = rule;
  }
  const String& separator = separatorCB_->Text();
  // Repeats the rule of SeparatorExit so that storing does not depend on that handler having run;
  // separator[0] is read only when there is a character.
  options.SeparatorChar = separator.empty() ? ' ' : separator[0];
}

void TFormattingOptionsForm::Execute(HWND owner, TSettings& settings) {
  const std::unique_ptr<TFormattingOptionsForm> form = MakeOwnedDialog<TFormattingOptionsForm>(settings);
  if (form->ShowModalCentered(owner) != mrOk) return;
  // Must come before the save, which is called on the settings and knows nothing of the form.
  form->SaveToSettings();
  settings.SaveFormattingOptions();
  if (OnFormattingOptionsChanged) OnFormattingOptionsChanged(*form);
}

} // namespace qv
