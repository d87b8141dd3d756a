// The print dialog as a form over a printer object: the printer list (the last entry prints to a PDF file), print
// to file, the range (all, or the selection while poSelection allows it) and the number of copies (1 to 9999). OK
// chooses the printer and writes copies, range and print-to-file into the dialog; printing to a file first asks
// for the file with a save dialog (PDF, overwrite prompt) and stays open when that is cancelled.
//
// Ownership: made per Execute by the dialog service; refers to the dialog component and the printer, which
// outlive it. UI thread only.
#pragma once

#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"
#include "platform/print/printer.h"

namespace qv {

inline constexpr int kMaxCopies = 9999;

class TPrintDialogForm : public TForm {
public:
  TPrintDialogForm(TComponent* owner, TPrintDialog& dialog, TPrinter& printer);
  String ClassName() const override { return "TPrintDialogForm"; }

  TComboBox* PrinterCombo() const { return printerCombo_; }
  TCheckBox* PrintToFileCheck() const { return printToFileCheck_; }
  TRadioButton* AllRadio() const { return allRadio_; }
  TRadioButton* SelectionRadio() const { return selectionRadio_; }
  TEdit* CopiesEdit() const { return copiesEdit_; }

private:
  void OKClicked();
  bool ToFile() const;

  TPrintDialog& dialog_;
  TPrinter& printer_;
  TComboBox* printerCombo_ = nullptr;
  TCheckBox* printToFileCheck_ = nullptr;
  TRadioButton* allRadio_ = nullptr;
  TRadioButton* selectionRadio_ = nullptr;
  TEdit* copiesEdit_ = nullptr;
};

} // namespace qv
