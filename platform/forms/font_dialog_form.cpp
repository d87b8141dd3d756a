/*
 * Turns a font into list rows, a typed size and check marks, and back again. The constructor fills
 * the controls and selects what the dialog's font has. Choice reads them into a font, and both the
 * sample and OK go through it, so the two agree. The dialog's own font stays as it was until
 * OKClicked has passed the size checks.
 */
#include "platform/forms/font_dialog_form.h"

#include <array>
#include <charconv>
#include <optional>

#include "platform/canvas/text_engine.h"
#include "platform/forms/control_support.h"
#include "platform/forms/message_box.h"

namespace qv {
namespace {

constexpr std::array kSizes{8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
// The row number is a code, 2 for bold plus 1 for italic, so "Bold Italic" is row 3. The
// constructor and Choice both rely on this order.
constexpr std::array<const char*, 4> kStyles{"Regular", "Italic", "Bold", "Bold Italic"};

struct NamedColor {
  const char* name;
  TColor color;
};
// The combo is filled from this table in order, so its row number is the index Choice uses to find
// the colour.
constexpr std::array<NamedColor, 16> kColors{{{"Black", clBlack},   {"Maroon", clMaroon}, {"Green", clGreen},
                                              {"Olive", clOlive},   {"Navy", clNavy},     {"Purple", clPurple},
                                              {"Teal", clTeal},     {"Gray", clGray},     {"Silver", clSilver},
                                              {"Red", clRed},       {"Lime", clLime},     {"Yellow", clYellow},
                                              {"Blue", clBlue},     {"Fuchsia", clFuchsia}, {"Aqua", clAqua},
                                              {"White", clWhite}}};

std::optional<int> ParseSize(const String& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12" gives 12, while "12pt", " 12", an empty text and a value
  // too large for int give nothing. A minus sign is accepted here, so Choice has to refuse zero
  // and less.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

} // namespace

TFontDialogForm::TFontDialogForm(TComponent* owner, TFontDialog& dialog) : TForm(owner), dialog_(dialog) {
  SetUpDialogFrame(*this, "Font", 430, 290);
  BuildControls();
  const TFont& font = dialog.Font();
  faceList_->SetItemIndex(faceList_->Items().IndexOf(MappedFamily(font.Name())));
  const bool bold = HasStyle(font.Style(), TFontStyle::fsBold), italic = HasStyle(font.Style(), TFontStyle::fsItalic);
  styleList_->SetItemIndex((bold ? 2 : 0) + (italic ? 1 : 0));
  sizeEdit_->SetText(std::to_string(font.Size()));
  sizeList_->SetItemIndex(sizeList_->Items().IndexOf(std::to_string(font.Size())));
  strikeOutCheck_->SetChecked(HasStyle(font.Style(), TFontStyle::fsStrikeOut));
  underlineCheck_->SetChecked(HasStyle(font.Style(), TFontStyle::fsUnderline));
  for (std::size_t i = 0; i < kColors.size(); ++i) {
    // ColorToRGB lets a system colour match the entry with the same RGB value. A colour outside
    // the table selects no row here, and Choice then keeps it.
    if (ColorToRGB(font.Color()) == kColors[i].color) colorCombo_->SetItemIndex(static_cast<int>(i));
  }
  UpdateSample();
  SetActiveControl(faceList_);
}

void TFontDialogForm::BuildControls() {
  PlaceControl<TLabel>(*this, "FaceLabel", {8, 8, 160, 24}, "&Font:");
  faceList_ = PlaceControl<TListBox>(*this, "FaceList", {8, 26, 168, 150}, "");
  for (const String& family : FontFamilyNames()) faceList_->Items().Add(family);
  PlaceControl<TLabel>(*this, "StyleLabel", {176, 8, 280, 24}, "Font st&yle:");
  styleList_ = PlaceControl<TListBox>(*this, "StyleList", {176, 26, 280, 150}, "");
  for (const char* style : kStyles) styleList_->Items().Add(style);
  PlaceControl<TLabel>(*this, "SizeLabel", {288, 8, 340, 24}, "&Size:");
  sizeEdit_ = PlaceControl<TEdit>(*this, "SizeEdit", {288, 26, 340, 47}, "");
  sizeList_ = PlaceControl<TListBox>(*this, "SizeList", {288, 50, 340, 150}, "");
  const bool limited = dialog_.Options.Contains(TFontDialogOption::fdLimitSize);
  for (int size : kSizes) {
    // A bound of 0 is no bound: with a minimum of 10 and a maximum of 0 the list runs from 10 to
    // 72.
    if (limited && ((dialog_.MinFontSize > 0 && size < dialog_.MinFontSize) ||
                    (dialog_.MaxFontSize > 0 && size > dialog_.MaxFontSize)))
      continue;
    sizeList_->Items().Add(std::to_string(size));
  }
  sizeList_->OnClick = [this](TComponent*) {
    // Choice reads the size from the edit alone, so a click in the list has to put its size there.
    if (sizeList_->ItemIndex() >= 0) sizeEdit_->SetText(sizeList_->Items()[sizeList_->ItemIndex()]);
  };
  const bool effects = dialog_.Options.Contains(TFontDialogOption::fdEffects);
  strikeOutCheck_ = PlaceControl<TCheckBox>(*this, "StrikeOutCheck", {8, 160, 120, 177}, "Stri&keout");
  underlineCheck_ = PlaceControl<TCheckBox>(*this, "UnderlineCheck", {8, 182, 120, 199}, "&Underline");
  PlaceControl<TLabel>(*this, "ColorLabel", {8, 206, 120, 222}, "&Color:")->SetVisible(effects);
  colorCombo_ = PlaceControl<TComboBox>(*this, "ColorCombo", {8, 224, 120, 245}, "");
  colorCombo_->SetStyle(TComboBoxStyle::csDropDownList);
  for (const NamedColor& color : kColors) colorCombo_->Items().Add(color.name);
  // The hidden controls still hold the strikeout, underline and colour of the dialog's font.
  // Choice reads them back, so OK does not lose these.
  for (TControl* control : std::initializer_list<TControl*>{strikeOutCheck_, underlineCheck_, colorCombo_})
    control->SetVisible(effects);
  auto* group = PlaceControl<TGroupBox>(*this, "SampleGroup", {128, 160, 340, 250}, "Sample");
  sample_ = PlaceControl<TLabel>(*group, "SampleText", {8, 20, 204, 82}, "AaBbYyZz");
  sample_->SetAlignment(TAlignment::taCenter);
  sample_->SetAutoSize(false);
  // These handlers are set after the controls are made, because UpdateSample reads them through
  // Choice and writes to sample_.
  for (TListBox* list : {faceList_, styleList_}) list->OnClick = [this](TComponent*) { UpdateSample(); };
  sizeEdit_->OnChange = [this](TComponent*) { UpdateSample(); };
  for (TCheckBox* check : {strikeOutCheck_, underlineCheck_}) check->OnClick = [this](TComponent*) { UpdateSample(); };
  colorCombo_->OnChange = [this](TComponent*) { UpdateSample(); };
  PlaceOKCancel(*this, {348, 26, 422, 51}, {348, 58, 422, 83}, [this] { OKClicked(); });
}

bool TFontDialogForm::Choice(TFont& font) const {
  // Starting from the dialog's font keeps what the controls do not say, such as a face or colour
  // with no selected row.
  font.Assign(dialog_.Font());
  if (faceList_->ItemIndex() >= 0) font.SetName(faceList_->Items()[faceList_->ItemIndex()]);
  const int style = std::max(0, styleList_->ItemIndex());
  TFontStyles styles = 0;
  // Row 3 is at least 2 and odd, so it is bold and italic; row 1 is italic alone. No selected row
  // counts as row 0, regular.
  if (style >= 2) styles |= unsigned(TFontStyle::fsBold);
  if (style % 2 == 1) styles |= unsigned(TFontStyle::fsItalic);
  if (strikeOutCheck_->Checked()) styles |= unsigned(TFontStyle::fsStrikeOut);
  if (underlineCheck_->Checked()) styles |= unsigned(TFontStyle::fsUnderline);
  font.SetStyle(styles);
  if (colorCombo_->ItemIndex() >= 0) font.SetColor(kColors[static_cast<std::size_t>(colorCombo_->ItemIndex())].color);
  const std::optional<int> size = ParseSize(sizeEdit_->Text());
  // The size is tested last, so on false the font already has every other choice and keeps the
  // dialog's size.
  if (!size || *size <= 0) return false;
  font.SetSize(*size);
  return true;
}

void TFontDialogForm::UpdateSample() {
  TFont font;
  // The answer is not needed: while the size is half typed, the sample shows the other choices at
  // the dialog's size.
  Choice(font);
  sample_->Font().Assign(font);
  sample_->Invalidate();
}

void TFontDialogForm::OKClicked() {
  TFont font;
  if (!Choice(font)) {
    MessageBox(Handle(), "Size must be a number.", Caption(), MB_OK | MB_ICONWARNING);
    return;
  }
  const int size = font.Size(), low = dialog_.MinFontSize, high = dialog_.MaxFontSize;
  if (dialog_.Options.Contains(TFontDialogOption::fdLimitSize) && ((low > 0 && size < low) || (high > 0 && size > high))) {
    // With a minimum of 8 and no maximum the text reads "Size must be between 8 and any points.";
    // a missing minimum is shown as 1.
    MessageBox(Handle(),
               "Size must be between " + std::to_string(low > 0 ? low : 1) + " and " +
                   (high > 0 ? std::to_string(high) : String("any")) + " points.",
               Caption(), MB_OK | MB_ICONWARNING);
    return;
  }
  dialog_.Font().Assign(font);
  SetModalResult(mrOk);
}

} // namespace qv
