// The common dialogs through the dialog service: an answerer's choice comes back in the dialog's properties.
#include <gmock/gmock.h>

#include "forms_fixture.h"
#include "platform/forms/dialogs.h"

namespace qv::testing {
namespace {

// The tests' dialog answerer: confirms every dialog with a fixed choice (a file dialog only when it may close).
class DialogAnswerer : public TDialogService {
public:
  // Notes the class name, filter and default extension, then sets the file name before asking
  // DoCanClose, so an OnCanClose handler can judge the chosen name. Its answer becomes the result
  // of the dialog.
  bool ExecuteFile(TOpenDialog& dialog) override {
    seen.push_back(dialog.ClassName() + " " + dialog.Filter + " " + dialog.DefaultExt);
    dialog.FileName = dialog.IsSaveDialog() ? "/tmp/calls.html" : "/tmp/sound.wav";
    return dialog.DoCanClose();
  }
  bool ExecuteFont(TFontDialog& dialog) override {
    // The size is noted before it is overwritten, which shows the font the caller passed in.
    seen.push_back("font from " + std::to_string(dialog.Font().Size()));
    dialog.Font().SetName("DejaVu Sans");
    dialog.Font().SetSize(12);
    return true;
  }
  bool ExecutePrint(TPrintDialog& dialog) override {
    dialog.Copies = 3;
    dialog.PrintRange = TPrintRange::prSelection;
    return true;
  }
  bool ExecuteFind(TFindDialog& dialog) override {
    dialog.FindText = "0171";
    dialog.Options.Exclude(TFindOption::frDown);
    // The text and options are set before DoFind, because OnFind reads them from the dialog.
    dialog.DoFind();
    return true;
  }
  std::vector<String> seen;
};

class Dialogs : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    answerer = std::make_shared<DialogAnswerer>();
    // The service is shared by all dialogs, so the former one is kept and put back in TearDown.
    previous = SetDialogService(answerer);
  }
  void TearDown() override {
    SetDialogService(previous);
    FormsTest::TearDown();
  }
  std::shared_ptr<DialogAnswerer> answerer;
  std::shared_ptr<TDialogService> previous;
};

TEST_F(Dialogs, ExecuteReturnsTheAnswersChoice) {
  auto* form = app->CreateForm<TForm>();
  auto* save = new TSaveDialog(form);
  save->Filter = "HTML File (*.html)|*.html|All Files (*.*)|*.*";
  save->DefaultExt = "html";
  EXPECT_TRUE(save->Execute());
  EXPECT_EQ(save->FileName, "/tmp/calls.html");

  auto* open = new TOpenDialog(form);
  int asked = 0;
  open->OnCanClose = [&](TComponent* sender, bool& canClose) {
    EXPECT_EQ(sender, open);
    // The counter is raised first: the first call compares 1 > 1 and refuses, the second 2 > 1 and
    // allows.
    canClose = ++asked > 1;
  };
  EXPECT_FALSE(open->Execute()) << "OnCanClose refused";
  EXPECT_TRUE(open->Execute());
  EXPECT_EQ(open->FileName, "/tmp/sound.wav");

  auto* font = new TFontDialog(form);
  font->Font().SetSize(8);
  EXPECT_TRUE(font->Options.Contains(TFontDialogOption::fdEffects));
  EXPECT_TRUE(font->Execute());
  EXPECT_EQ(font->Font().Name(), "DejaVu Sans");
  EXPECT_EQ(font->Font().Size(), 12);

  auto* print = new TPrintDialog(form);
  EXPECT_TRUE(print->Execute());
  EXPECT_EQ(print->Copies, 3);
  EXPECT_EQ(print->PrintRange, TPrintRange::prSelection);

  auto* find = new TFindDialog(form);
  std::vector<String> found;
  find->OnFind = [&](TComponent*) { found.push_back(find->FindText); };
  EXPECT_TRUE(find->Execute());
  EXPECT_THAT(found, ::testing::ElementsAre("0171"));
  EXPECT_FALSE(find->Options.Contains(TFindOption::frDown));

  // The open dialog appears twice because the refused run reached the answerer too. Its filter and
  // extension are empty, so just the two separating blanks follow the class name. The print and
  // find answers add no entry.
  EXPECT_THAT(answerer->seen, ::testing::ElementsAre("TSaveDialog HTML File (*.html)|*.html|All Files (*.*)|*.* html",
                                                     "TOpenDialog  ", "TOpenDialog  ", "font from 8"));
}

TEST_F(Dialogs, WithoutAServiceEveryDialogIsCancelled) {
  // TearDown puts the former service back, so the missing one does not reach later tests.
  SetDialogService(nullptr);
  TOpenDialog open(nullptr);
  TFontDialog font(nullptr);
  TPrintDialog print(nullptr);
  TFindDialog find(nullptr);
  EXPECT_FALSE(open.Execute());
  // A cancelled dialog leaves the file name as it was, here empty.
  EXPECT_EQ(open.FileName, "");
  EXPECT_FALSE(font.Execute());
  EXPECT_FALSE(print.Execute());
  EXPECT_FALSE(find.Execute());
}

} // namespace
} // namespace qv::testing
