/*
 * Shows a print dialog's settings in a form and writes them back on OK. The constructor fills the
 * controls from the dialog and the printer. OKClicked checks the copies, asks for a file if ToFile
 * says so, and only then changes the printer and the dialog, so a refused entry or a cancelled
 * save leaves both as they were.
 */
#include "platform/forms/print_dialog_form.h"

#include <charconv>

#include "platform/forms/control_support.h"
#include "platform/forms/message_box.h"

namespace qv {

TPrintDialogForm::TPrintDialogForm(TComponent* owner, TPrintDialog& dialog, TPrinter& printer)
    : TForm(owner), dialog_(dialog), printer_(printer) {
  SetUpDialogFrame(*this, "Print", 380, 200);
  auto* printerGroup = PlaceControl<TGroupBox>(*this, "PrinterGroup", {8, 8, 372, 80}, "Printer");
  PlaceControl<TLabel>(*printerGroup, "NameLabel", {10, 24, 60, 40}, "&Name:");
  printerCombo_ = PlaceControl<TComboBox>(*printerGroup, "PrinterCombo", {64, 20, 354, 41}, "");
  printerCombo_->SetStyle(TComboBoxStyle::csDropDownList);
  for (const String& name : printer.Printers()) printerCombo_->Items().Add(name);
  printerCombo_->SetItemIndex(printer.PrinterIndex());
  printToFileCheck_ = PlaceControl<TCheckBox>(*printerGroup, "PrintToFileCheck", {64, 48, 220, 65}, "Print to &file");
  printToFileCheck_->SetChecked(dialog.Options.Contains(TPrintDialogOption::poPrintToFile));
  printToFileCheck_->SetEnabled(!dialog.Options.Contains(TPrintDialogOption::poDisablePrintToFile));
  auto* rangeGroup = PlaceControl<TGroupBox>(*this, "RangeGroup", {8, 88, 188, 160}, "Print range");
  allRadio_ = PlaceControl<TRadioButton>(*rangeGroup, "AllRadio", {10, 22, 170, 39}, "&All");
  selectionRadio_ = PlaceControl<TRadioButton>(*rangeGroup, "SelectionRadio", {10, 44, 170, 61}, "&Selection");
  // Must come before the choice below, which reads Enabled(): a dialog asking for the selection
  // without poSelection starts on All.
  selectionRadio_->SetEnabled(dialog.Options.Contains(TPrintDialogOption::poSelection));
  (dialog.PrintRange == TPrintRange::prSelection && selectionRadio_->Enabled() ? selectionRadio_ : allRadio_)
      ->SetChecked(true);
  auto* copiesGroup = PlaceControl<TGroupBox>(*this, "CopiesGroup", {196, 88, 372, 160}, "Copies");
  PlaceControl<TLabel>(*copiesGroup, "CopiesLabel", {10, 26, 110, 42}, "Number of &copies:");
  copiesEdit_ = PlaceControl<TEdit>(*copiesGroup, "CopiesEdit", {114, 22, 164, 43}, "");
  // A count out of range is pulled in before it is shown: 0 becomes 1, 12000 becomes 9999.
  copiesEdit_->SetText(std::to_string(std::clamp(dialog.Copies, 1, kMaxCopies)));
  PlaceOKCancel(*this, {212, 168, 288, 193}, {296, 168, 372, 193}, [this] { OKClicked(); });
  SetActiveControl(printerCombo_);
}

bool TPrintDialogForm::ToFile() const {
  const int index = printerCombo_->ItemIndex();
  // Either the check box or the list entry is enough. The index is tested first because it is
  // negative when nothing is chosen.
  return printToFileCheck_->Checked() || (index >= 0 && printerCombo_->Items()[index] == kPrintToFile);
}

void TPrintDialogForm::OKClicked() {
  const String text = copiesEdit_->Text();
  int copies = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), copies);
  // The whole text must be the number: "12a" stops at the "a", an empty edit and a number too
  // large for int set `error`, and "-3" parses but is below 1. Returning without a modal result
  // keeps the form open.
  if (error != std::errc() || end != text.data() + text.size() || copies < 1 || copies > kMaxCopies) {
    MessageBox(Handle(), "The number of copies must be between 1 and " + std::to_string(kMaxCopies) + ".", Caption(),
               MB_OK | MB_ICONWARNING);
    return;
  }
  if (ToFile()) {
    TSaveDialog save(nullptr);
    save.Title = "Print to File";
    save.Filter = "PDF files (*.pdf)|*.pdf|All files|*";
    save.DefaultExt = "pdf";
    save.Options = {TOpenOption::ofHideReadOnly, TOpenOption::ofPathMustExist, TOpenOption::ofOverwritePrompt};
    if (!save.Execute()) return;
    printer_.FileName = save.OSFileName;
    // The file entry is the last in the printer list, so it is chosen even when the check box was
    // ticked with another printer selected.
    printer_.SetPrinterIndex(static_cast<int>(printer_.Printers().size()) - 1);
    dialog_.Options.Include(TPrintDialogOption::poPrintToFile);
  } else {
    // With nothing selected the index is -1, and the first printer is taken.
    printer_.SetPrinterIndex(std::max(0, printerCombo_->ItemIndex()));
    dialog_.Options.Exclude(TPrintDialogOption::poPrintToFile);
  }
  dialog_.Copies = copies;
  dialog_.PrintRange = selectionRadio_->Checked() ? TPrintRange::prSelection : TPrintRange::prAllPages;
  SetModalResult(mrOk);
}

} // namespace qv
