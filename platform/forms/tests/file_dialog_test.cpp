// The file dialogs in a temporary folder: listing and filters, typed and chosen names, the checks of OK and
// OnCanClose.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "controls_fixture.h"
#include "platform/forms/dialog_forms.h"
#include "platform/forms/file_dialog_form.h"
#include "platform/rtl/cp1252.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// "Жук.csv" has no Windows-1252 form; "Ærø.csv" has one.
const std::string kBeetle = "\xD0\x96\xD1\x83\xD0\xBA.csv", kIsland = "\xC3\x86r\xC3\xB8.csv";

class FileDialogs : public ControlsTest {
public:
  void SetUp() override {
    ControlsTest::SetUp();
    // The process id keeps test runs at the same time out of each other's folder; the removal
    // below clears what an earlier run with the same id left.
    folder = std::filesystem::path(::testing::TempDir()) / ("qv_file_dialog_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    for (const std::string& name : {std::string("calls.csv"), std::string("names.txt"), kIsland, kBeetle})
      std::ofstream(folder / name) << "x";
    dialog = std::make_unique<TOpenDialog>(nullptr);
    save = std::make_unique<TSaveDialog>(nullptr);
    // Both dialogs get the same start folder and filters: index 0 shows the CSV files, index 1 all
    // files. The cast gives the list one element type.
    for (TOpenDialog* d : {dialog.get(), static_cast<TOpenDialog*>(save.get())}) {
      // The dialog's strings are Windows-1252, while the file system's paths are UTF-8.
      d->InitialDir = Utf8ToCp1252(folder.string());
      d->Filter = "CSV files (*.csv)|*.csv|All files|*";
    }
  }
  void TearDown() override {
    // The form goes first, while the dialog it was made for and the application still exist.
    box.reset();
    std::filesystem::remove_all(folder);
    ControlsTest::TearDown();
  }
  // Replaces any earlier form and shows the new one without a modal loop, so the test can go on
  // sending input and read the modal result itself.
  TFileDialogForm& Open(TOpenDialog& d) {
    box = MakeForm<TFileDialogForm>(d);
    box->Show();
    app->ProcessMessages();
    return *box;
  }
  // Types the name into the edit and presses Enter (the OK button); answers whether the dialog closed with OK.
  bool Enter(const String& name) {
    // Emptied first, so that the typed name does not mix with an earlier one.
    box->FileNameEdit()->SetText("");
    Focus(box->FileNameEdit());
    Type(name);
    // No modal loop resets the result, so an mrOk from an earlier call on the same form would
    // otherwise count as success.
    box->SetModalResult(mrNone);
    Keys({VK_RETURN});
    return box->ModalResult() == mrOk;
  }
  std::vector<String> ListItems() {
    std::vector<String> items;
    for (int i = 0; i < box->FileList()->Items().Count(); ++i) items.push_back(box->FileList()->Items()[i]);
    return items;
  }
  String InFolder(const std::string& name) { return Utf8ToCp1252((folder / name).string()); }

  std::filesystem::path folder;
  std::unique_ptr<TOpenDialog> dialog;
  std::unique_ptr<TSaveDialog> save;
  std::unique_ptr<TFileDialogForm> box;
};

TEST_F(FileDialogs, FoldersComeFirstAndTheFilterShowsOnlyMatchingNamesInWindows1252) {
  Open(*dialog);
  EXPECT_EQ(box->FolderLabel()->Caption(), Utf8ToCp1252(folder.string()));
  // Each letter that Windows-1252 lacks is shown as a question mark, three for this name. A
  // question mark sorts before the letters, so the last place shows that the list is not ordered
  // by the names as shown.
  EXPECT_THAT(ListItems(), ElementsAre("sub/", "calls.csv", "\xC6r\xF8.csv", "???.csv"));
  box->FilterCombo()->SetItemIndex(1);
  // The test calls the handler itself after setting the index, so that the list is filled again
  // with the second filter, which adds names.txt.
  box->FilterCombo()->OnChange(box->FilterCombo());
  EXPECT_THAT(ListItems(), ElementsAre("sub/", "calls.csv", "names.txt", "\xC6r\xF8.csv", "???.csv"));
}

// Dot folders and files are hidden unless the dialog asks to show them; a typed dot name is still taken.
TEST_F(FileDialogs, DotFoldersAndFilesShowOnlyWhenAskedFor) {
  std::filesystem::create_directories(folder / ".cache");
  std::ofstream(folder / ".hidden.csv") << "x";
  Open(*dialog);
  EXPECT_THAT(ListItems(), ElementsAre("sub/", "calls.csv", "\xC6r\xF8.csv", "???.csv"));
  EXPECT_TRUE(Enter(".hidden.csv"));
  EXPECT_EQ(dialog->FileName, InFolder(".hidden.csv"));

  // The form is opened anew after the option has changed. The dot folder is then listed among the
  // folders and the dot file among the files.
  dialog->Options.Include(TOpenOption::ofForceShowHidden);
  Open(*dialog);
  EXPECT_THAT(ListItems(), ElementsAre(".cache/", "sub/", ".hidden.csv", "calls.csv", "\xC6r\xF8.csv", "???.csv"));
}

// A long list ends on its last whole row: below it the list is empty, and scrolling shows the rest whole.
TEST_F(FileDialogs, TheListEndsOnWholeRows) {
  // Forty files make the list longer than its box; numbers from 10 to 49 all have two digits.
  for (int i = 0; i < 40; ++i) std::ofstream(folder / ("file" + std::to_string(10 + i) + ".csv")) << "x";
  Open(*dialog);
  TListBox* list = box->FileList();
  const int rowHeight = list->ItemHeight();
  // The division drops the rest: a height of 100 with rows of 16 would give 6 whole rows and 4
  // pixels below them, which the loop then checks.
  const int whole = list->ClientHeight() / rowHeight;
  // Without a rest the loop below would look at no pixel and the test would pass without checking
  // anything.
  ASSERT_NE(list->ClientHeight() % rowHeight, 0) << "the list's height shows no part row";
  RedrawWindow(box->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const auto shot = RenderWindow(box->Handle());
  TRect window;
  GetWindowRect(box->Handle(), window);
  for (int y = whole * rowHeight; y < list->ClientHeight(); ++y) {
    for (int x = 0; x < list->ClientWidth() / 2; ++x) {
      const TPoint at = list->ClientToScreen({x, y});
      // The picture starts at the window's corner, so the window's position is taken off the
      // screen position.
      ASSERT_EQ(PixelToColor(shot->Pixel(at.X - window.Left, at.Y - window.Top)), ColorToRGB(clWindow))
          << x << "," << y;
    }
  }
}

TEST_F(FileDialogs, ATypedNameComesBackAsTheFullPathAndAFolderNameIsEntered) {
  Open(*dialog);
  // A folder's name does not close the dialog but moves it into that folder.
  EXPECT_FALSE(Enter("sub"));
  EXPECT_EQ(box->Folder(), (folder / "sub").string());
  EXPECT_THAT(ListItems(), ::testing::IsEmpty());
  // A plain name is looked up in the current folder, so the test goes back to where calls.csv
  // lies.
  box->ChangeFolder(folder.string());
  EXPECT_TRUE(Enter("calls.csv"));
  EXPECT_EQ(dialog->FileName, InFolder("calls.csv"));
  // OSFileName has the path as the file system knows it, FileName the Windows-1252 form of it.
  EXPECT_EQ(dialog->OSFileName, (folder / "calls.csv").string());
  EXPECT_THAT(dialog->Files, ElementsAre(InFolder("calls.csv")));
}

TEST_F(FileDialogs, ANameWithoutAWindows1252FormIsListedAndReturnedByItsRealPath) {
  Open(*dialog);
  // Row 3 is the name with question marks, after sub/, calls.csv and the island's file.
  const TRect item = box->FileList()->ItemRect(3);
  ClickAt(box->FileList(), {item.Left + 10, (item.Top + item.Bottom) / 2});
  EXPECT_EQ(box->FileNameEdit()->Text(), "???.csv");
  Keys({VK_RETURN});
  EXPECT_EQ(box->ModalResult(), mrOk);
  // The edit shows a name that no file has, so the real path has to come from the chosen entry and
  // not from the text.
  EXPECT_EQ(dialog->OSFileName, (folder / kBeetle).string());
  EXPECT_EQ(dialog->FileName, InFolder("???.csv"));
  EXPECT_TRUE(std::filesystem::exists(dialog->OSFileName));
}

TEST_F(FileDialogs, FileMustExistAndPathMustExistRefuseWithAMessageAndTheDialogStaysOpen) {
  dialog->Options = {TOpenOption::ofHideReadOnly, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist};
  dialog->FileName = "before";
  Open(*dialog);
  EXPECT_FALSE(Enter("missing.csv"));
  // Both the folder and the file are missing here, and the message is about the folder.
  EXPECT_FALSE(Enter("nowhere/x.csv"));
  ASSERT_EQ(messageBoxes->boxes.size(), 2u);
  EXPECT_THAT(messageBoxes->boxes[0].text, HasSubstr("File not found."));
  EXPECT_THAT(messageBoxes->boxes[1].text, HasSubstr("Path does not exist."));
  EXPECT_FALSE(messageBoxes->boxes[0].ownerEnabled) << "the box is modal over the dialog";
  // A refused name does not reach the dialog's property.
  EXPECT_EQ(dialog->FileName, "before");
  // Without the options a missing file may be named.
  dialog->Options = {TOpenOption::ofHideReadOnly};
  // Opened again, so that the form works with the changed options.
  Open(*dialog);
  EXPECT_TRUE(Enter("missing.csv"));
}

TEST_F(FileDialogs, TheOverwritePromptAsksForAnExistingFileAndTheDefaultExtensionIsAdded) {
  save->Options = {TOpenOption::ofHideReadOnly, TOpenOption::ofOverwritePrompt};
  save->DefaultExt = "csv";
  Open(*save);
  EXPECT_EQ(box->Caption(), "Save As");
  // The answers are used in order: No keeps the dialog open at the first try, Yes lets the second
  // one through.
  messageBoxes->answers = {IDNO, IDYES};
  EXPECT_FALSE(Enter("calls"));
  EXPECT_TRUE(Enter("calls"));
  ASSERT_EQ(messageBoxes->boxes.size(), 2u);
  // The extension is added before the check for an existing file; "calls" alone would not exist.
  EXPECT_THAT(messageBoxes->boxes[0].text, HasSubstr("calls.csv already exists."));
  EXPECT_EQ(save->FileName, InFolder("calls.csv"));
  EXPECT_TRUE(Enter("fresh"));
  EXPECT_EQ(save->FileName, InFolder("fresh.csv"));
  EXPECT_EQ(messageBoxes->boxes.size(), 2u) << "a new file is not asked about";
}

TEST_F(FileDialogs, OnCanCloseRefusingKeepsTheDialogOpenAndItsPropertiesAsTheyWere) {
  std::vector<String> asked;
  bool allow = false;
  dialog->OnCanClose = [&](TComponent*, bool& canClose) {
    // While the handler runs, the property already has the new name, so the handler can judge it.
    // After a refusal it is back to its old value, here empty.
    asked.push_back(dialog->FileName);
    canClose = allow;
  };
  Open(*dialog);
  EXPECT_FALSE(Enter("calls.csv"));
  EXPECT_EQ(dialog->FileName, "");
  allow = true;
  EXPECT_TRUE(Enter("calls.csv"));
  EXPECT_THAT(asked, ElementsAre(InFolder("calls.csv"), InFolder("calls.csv")));
}

TEST_F(FileDialogs, TheReadOnlyBoxShowsUnlessHiddenAndTheServiceAnswersTheModalChoice) {
  // Without ofHideReadOnly the box is visible, and ofReadOnly sets its initial tick. Closing with
  // OK writes the tick back to the options.
  dialog->Options = {TOpenOption::ofReadOnly};
  Open(*dialog);
  EXPECT_TRUE(box->ReadOnlyCheck()->Visible());
  EXPECT_TRUE(box->ReadOnlyCheck()->Checked());
  ClickCenter(box->ReadOnlyCheck());
  EXPECT_TRUE(Enter("calls.csv"));
  EXPECT_FALSE(dialog->Options.Contains(TOpenOption::ofReadOnly));
  box.reset();

  const auto previous = SetDialogService(std::make_shared<TFormDialogService>());
  // The file name's edit has the focus with the given name selected: typing replaces it.
  save->FileName = "names.txt";
  // The input is sent before Execute, because Execute does not return until its modal loop has
  // handled it.
  InputText("a");
  InputKey(VK_RETURN);
  EXPECT_TRUE(save->Execute());
  // The save dialog has no default extension here, so the name stays as typed.
  EXPECT_EQ(save->FileName, InFolder("a"));
  InputKey(VK_ESCAPE);
  EXPECT_FALSE(save->Execute());
  SetDialogService(previous);
}

} // namespace
} // namespace qv::testing
