// The font dialog as a form: the system's font families (the family that draws the dialog font selected), the
// style, the size (an edit over a list of the usual sizes; with fdLimitSize only the sizes within
// MinFontSize..MaxFontSize are offered and OK refuses a size outside them with a message), the effects (strikeout,
// underline, colour) while fdEffects is set, and a sample in the chosen font. OK writes the choice into the dialog's
// font: what is picked is what is drawn.
//
// Ownership: made per Execute by the dialog service; holds a reference to the dialog component. UI thread only.
#pragma once

#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TFontDialogForm : public TForm {
public:
  TFontDialogForm(TComponent* owner, TFontDialog& dialog);
  String ClassName() const override { return "TFontDialogForm"; }

  TListBox* FaceList() const { return faceList_; }
  TListBox* StyleList() const { return styleList_; }
  TEdit* SizeEdit() const { return sizeEdit_; }
  TListBox* SizeList() const { return sizeList_; }
  TCheckBox* StrikeOutCheck() const { return strikeOutCheck_; }
  TCheckBox* UnderlineCheck() const { return underlineCheck_; }
  TComboBox* ColorCombo() const { return colorCombo_; }
  TLabel* Sample() const { return sample_; }

private:
  void BuildControls();
  // The font the controls describe; false (with `size` left alone) when the size edit holds no number.
  bool Choice(TFont& font) const;
  void UpdateSample();
  void OKClicked();

  TFontDialog& dialog_;
  TListBox* faceList_ = nullptr;
  TListBox* styleList_ = nullptr;
  TEdit* sizeEdit_ = nullptr;
  TListBox* sizeList_ = nullptr;
  TCheckBox* strikeOutCheck_ = nullptr;
  TCheckBox* underlineCheck_ = nullptr;
  TComboBox* colorCombo_ = nullptr;
  TLabel* sample_ = nullptr;
};

} // namespace qv
