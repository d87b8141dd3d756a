// The print dialog: the printer list, copies, all or selection, print to file.
#include <gmock/gmock.h>

#include "controls_fixture.h"
#include "platform/forms/print_dialog_form.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;

// Stands in for the real spooler with two fixed names. Submit drops the job and no default paper
// is reported, so nothing here depends on the machine's printers.
class TwoPrinters final : public TPrintSpooler {
public:
  std::vector<String> Printers() override { return {"Office", "Lab"}; }
  int Submit(const std::vector<std::string>&) override { return 0; }
  std::optional<TPaperSize> DefaultPaper(const String&) override { return std::nullopt; }
};

// Answers the file dialogs with a fixed file, or cancels them.
class FileAnswer final : public TDialogService {
public:
  // The request is counted before the answer is chosen, so cancelled ones count too. The file name
  // is filled in only on confirmation.
  bool ExecuteFile(TOpenDialog& dialog) override {
    ++asked;
    if (!confirm) return false;
    dialog.OSFileName = "/tmp/log.pdf";
    return true;
  }
  bool ExecuteFont(TFontDialog&) override { return false; }
  bool ExecutePrint(TPrintDialog&) override { return false; }
  bool ExecuteFind(TFindDialog&) override { return false; }
  bool confirm = false;
  int asked = 0;
};

class PrintDialogs : public ControlsTest {
public:
  // Replaces the form of an earlier call with a new one over the same dialog and printer, so the
  // new form starts from the options set just before.
  TPrintDialogForm& Open() {
    box = MakeForm<TPrintDialogForm>(dialog, printer);
    box->Show();
    app->ProcessMessages();
    return *box;
  }
  // Clears the modal result first; otherwise an mrOk left by an earlier press would pass for
  // success. Enter is sent from the copies edit, and a refusal leaves the result at mrNone.
  bool PressOK() {
    box->SetModalResult(mrNone);
    Focus(box->CopiesEdit());
    Keys({VK_RETURN});
    return box->ModalResult() == mrOk;
  }
  // Declared before the box, so the form built on the printer and the dialog is destroyed before
  // them.
  TPrinter printer{std::make_shared<TwoPrinters>()};
  TPrintDialog dialog{nullptr};
  std::unique_ptr<TPrintDialogForm> box;
};

TEST_F(PrintDialogs, OKReturnsThePrinterTheCopiesAndAllOrSelection) {
  dialog.Options = {TPrintDialogOption::poSelection};
  Open();
  // One entry more than the two printers the spooler lists.
  EXPECT_EQ(box->PrinterCombo()->Items().Count(), 3);
  EXPECT_EQ(box->PrinterCombo()->Text(), "Office");
  EXPECT_EQ(box->CopiesEdit()->Text(), "1");
  EXPECT_TRUE(box->AllRadio()->Checked());
  box->PrinterCombo()->SetItemIndex(1);
  ClickCenter(box->SelectionRadio());
  box->CopiesEdit()->SetText("3");
  EXPECT_TRUE(PressOK());
  EXPECT_EQ(printer.PrinterIndex(), 1);
  EXPECT_EQ(dialog.Copies, 3);
  EXPECT_EQ(dialog.PrintRange, TPrintRange::prSelection);

  // Without poSelection only all pages can be printed.
  dialog.Options = {};
  Open();
  EXPECT_FALSE(box->SelectionRadio()->Enabled());
  EXPECT_TRUE(box->AllRadio()->Checked());
  EXPECT_TRUE(PressOK());
  EXPECT_EQ(dialog.PrintRange, TPrintRange::prAllPages);
}

TEST_F(PrintDialogs, CopiesOutsideOneTo9999AreRefused) {
  Open();
  for (const char* copies : {"0", "10000", "two", ""}) {
    box->CopiesEdit()->SetText(copies);
    EXPECT_FALSE(PressOK()) << copies;
  }
  // One message for each of the four refused texts, while dialog.Copies keeps its initial 1.
  ASSERT_EQ(messageBoxes->boxes.size(), 4u);
  EXPECT_THAT(messageBoxes->boxes[0].text, HasSubstr("between 1 and 9999"));
  EXPECT_EQ(dialog.Copies, 1);
}

TEST_F(PrintDialogs, PrintingToAFileAsksForTheFileAndStaysOpenWhenThatIsCancelled) {
  const auto answer = std::make_shared<FileAnswer>();
  // The service is shared beyond this test, so the former one is kept and put back at the end.
  const auto previous = SetDialogService(answer);
  Open();
  ClickCenter(box->PrintToFileCheck());
  EXPECT_FALSE(PressOK());
  answer->confirm = true;
  EXPECT_TRUE(PressOK());
  // The cancelled press and the confirmed one each asked once.
  EXPECT_EQ(answer->asked, 2);
  EXPECT_TRUE(printer.PrintingToFile());
  EXPECT_EQ(printer.FileName, "/tmp/log.pdf");
  EXPECT_TRUE(dialog.Options.Contains(TPrintDialogOption::poPrintToFile));
  SetDialogService(previous);
}

} // namespace
} // namespace qv::testing
