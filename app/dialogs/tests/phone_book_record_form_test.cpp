// The phone-book entry editor over a phone book in a temporary db folder: a new entry saved with its numbers, an
// existing entry's numbers saved by difference, the add checks, OK's checks in order, and the save's failures told
// after the rollback (never while its transaction is open) with both tables left as they were.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/phone_book_record_form.h"
#include "app/dialogs/tests/caption_fit.h"
#include "app/dialogs/tests/dialog_golden.h"
#include "app/records/qv_directory.h"
#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "app/records/records_ui.h"
#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/os/testing/test_folder.h"
#include "platform/telephony/simulated_provider.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using novrix::TNOVRIXTable;

// The boxes, each with whether the phone book's transaction was open while it showed.
class TransactionWatchingBoxes final : public TMessageBoxService {
public:
  // The predicate is stored and asked anew for each box, so it has to stay callable for as long as
  // boxes can come in.
  explicit TransactionWatchingBoxes(std::function<bool()> inTransaction) : inTransaction_(std::move(inTransaction)) {}
  // Stands in for the user: the text and flags are recorded, the window and caption are ignored,
  // and the call returns at once with a scripted or default answer, so no box waits for input.
  int MessageBox(HWND, const String& text, const String&, UINT flags) override {
    boxes.push_back(text);
    flagsSeen.push_back(flags);
    // The state has to be sampled here, while the caller is still waiting for its answer. By the
    // time a test makes its assertions the transaction is over and can no longer be told from one
    // that was open during the box.
    if (inTransaction_()) shownInTransaction.push_back(text);
    // Without a scripted answer the result comes from the box's own flags, so tests that ignore
    // the answer need not queue one.
    if (answers.empty()) return DefaultButton(flags);
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  std::vector<String> boxes;
  std::vector<UINT> flagsSeen;
  // A subset of `boxes`; an empty list means that no box came up during an open transaction.
  std::vector<String> shownInTransaction;
  // Used up from the front, one for each box. A test with several cases assigns the whole list
  // again, so a leftover answer does not reach the next case.
  std::vector<int> answers;

private:
  std::function<bool()> inTransaction_;
};

// Fixture that runs the real dialog over a real directory on disk. Tests prepare rows with
// AddEntry and Locate, act on the open dialog through Run, and afterwards read the tables back
// with NumbersRows and NameRows, so they compare what was stored and not what the dialog
// displayed.
class EntryEditorTest : public FormsTest {
protected:
  // The order matters: the folder comes first because the private directory, the settings and the
  // database are placed in it, the provider is installed before the telephony scope is made, and
  // the settings exist before the directory is given their formatting.
  void SetUp() override {
    FormsTest::SetUp();
    TreeListUnit::Start();
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable array and not a
    // pointer to a literal. Each test gets a folder of its own.
    char pattern[] = "/tmp/qventry-XXXXXX";
    home = ::mkdtemp(pattern);
    previousProvider = SetLineServiceProvider(provider);
    // The queries' result tables go to the test's folder, as the program's go to its temporary folder.
    previousPrivateDir = novrix::Session().PrivateDir();
    // The session is shared beyond this fixture, which is why the old value was saved just before;
    // left unrestored, it would name a folder that TearDown deletes.
    novrix::Session().SetPrivateDir(home.string());
    telephony = std::make_unique<AppTelephonyScope>(registry);
    // The callback turns any message the settings object reports into a test failure.
    settings = std::make_unique<TSettings>(
        SettingsEnvironment{(home / "quorvel").string(), registry, [](const String& text) { ADD_FAILURE() << text; }});
    AppTelephony().ApplySettings(*settings);
    directory = std::make_unique<TQVDirectory>((home / "db").string(), settings->Formatting, group, ui);
    directory->Open();
    // The lambda captures `this` and looks up `directory` when a box is shown, so it follows the
    // fixture's current directory object.
    boxes = std::make_shared<TransactionWatchingBoxes>([this] { return directory->QVDatabaseDB().InTransaction(); });
    SetMessageBoxService(boxes);
    owner = MakeWindow("TMainForm", "Quorvel");
  }
  // Takes things down against the order of SetUp: the directory goes before the settings whose
  // formatting it was given, the telephony scope before its provider is replaced, and the folder
  // is removed once the database in it is closed and the session points elsewhere.
  void TearDown() override {
    directory->Close();
    directory.reset();
    telephony.reset();
    settings.reset();
    SetLineServiceProvider(previousProvider);
    novrix::Session().SetPrivateDir(previousPrivateDir);
    fs::remove_all(home);
    TreeListUnit::Stop();
    FormsTest::TearDown();
  }

  // Posts the name first, because the numbers need the RECORD_NUM that the posted row holds, and
  // returns that number for building expected rows. An empty location is stored as NULL:
  // {"5550002", ""} reads back as "5550002|NULL".
  std::int32_t AddEntry(const String& name, std::vector<std::pair<String, String>> numbers) {
    TNOVRIXTable& names = directory->QVNamesTable();
    names.Append();
    names.FieldByName("NAME").SetAsString(name);
    names.Post();
    const std::int32_t record = names.FieldByName("RECORD_NUM").AsInteger();
    // EXPECT and not ASSERT, so a refused number is reported while the remaining ones are still
    // added.
    for (const auto& [number, location] : numbers) EXPECT_TRUE(directory->AddNumber(record, number, location));
    return record;
  }
  // Positions the names table on `name`.
  void Locate(const String& name) {
    // Execute takes no record number, so the table's current row is what tells it which existing
    // entry to edit. The comparison is exact, including case; without a match the test fails and
    // the table is left at its end.
    TNOVRIXTable& names = directory->QVNamesTable();
    for (names.First(); !names.Eof(); names.Next()) {
      if (names.FieldByName("NAME").AsString() == name) return;
    }
    ADD_FAILURE() << "no entry " << name;
  }
  // Runs Execute; `inside` acts on the open dialog from its modal loop.
  TModalResult Run(bool isNew, const std::function<void(TPhoneBookRecordForm&)>& inside) {
    // Execute blocks in its modal loop, so the test's actions need something that loop dispatches
    // to. This window is that target: its handler finds the open dialog by component name and
    // hands it to `inside`. Capturing by reference is sound because Run does not return before the
    // dialog has closed.
    HWND driver = MakeWindow("TTest", "", [&](HWND, UINT message, WPARAM, LPARAM) {
      if (message == WM_USER + 1) {
        if (auto* form = dynamic_cast<TPhoneBookRecordForm*>(app->FindComponent("PhoneBookRecordForm"))) {
          try {
            inside(*form);
          } catch (const Exception& error) {
            // Caught here so that an exception becomes a failure with its message and control
            // still reaches the closing step below.
            ADD_FAILURE() << error.Message();
          }
          // A case that stopped early does not leave the dialog waiting.
          if (form->ModalResult() == mrNone) form->SetModalResult(mrCancel);
        }
      }
      return LRESULT{0};
    });
    // Must be posted before Execute, which returns only after the dialog has closed. The message
    // waits in the queue until a message loop picks it up.
    PostMessage(driver, WM_USER + 1, 0, 0);
    return TPhoneBookRecordForm::Execute(owner, isNew, *directory, *settings);
  }
  // Focuses the numbers grid's row `index`, as a click on it does.
  static void FocusNumber(TPhoneBookRecordForm& form, int index) {
    // A failed ASSERT leaves only this function, before GetNode is given a bad index; the caller's
    // following steps still run.
    ASSERT_LT(index, form.NumbersDBGrid->GetCount());
    form.NumbersDBGrid->GetNode(index)->SetFocused(true);
  }
  // Goes through the dialog's controls, so its add checks apply and may show a box, unlike
  // `directory->AddNumber`, which writes to the phone book directly. The default location also
  // clears text left by an earlier call.
  static void AddNumber(TPhoneBookRecordForm& form, const String& number, const String& location = "") {
    form.PhoneNumberEdit->SetText(number);
    form.LocationEdit->SetText(location);
    form.AddBtn->Click();
  }
  // qvnumbers as "RECORD|NUMBER|LOCATION", in number order.
  std::vector<std::string> NumbersRows() {
    // Reads through a separate query, which leaves the position of the numbers table alone. The
    // ordering makes whole-list comparisons independent of the order in which rows were inserted.
    std::vector<std::string> rows;
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("QVDirectoryDB");
    query.SQL().Add("SELECT * FROM QVNumbers ORDER BY PHONE_NUM");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      // NULL is spelled out so that a missing location can be told from an empty string.
      const TField& location = query.FieldByName("LOCATION");
      rows.push_back(query.FieldByName("RECORD_NUM").AsString() + "|" + query.FieldByName("PHONE_NUM").AsString() +
                     "|" + (location.IsNull() ? String("NULL") : location.AsString()));
    }
    query.Close();
    return rows;
  }
  // qvnames as "RECORD|NAME|PRIORITY", read by a query so that the names table's edited row is left alone.
  std::vector<std::string> NameRows() {
    // Ordered by record number, so that lists taken before and after a save can be compared
    // directly.
    std::vector<std::string> rows;
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("QVDirectoryDB");
    query.SQL().Add("SELECT * FROM QVNames ORDER BY RECORD_NUM");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      rows.push_back(query.FieldByName("RECORD_NUM").AsString() + "|" + query.FieldByName("NAME").AsString() + "|" +
                     query.FieldByName("PRIORITY").AsString());
    }
    query.Close();
    return rows;
  }
  // Probes for the dialog's working copy of the numbers without opening it. Tests call this after
  // Run, when the copy should be gone whether the dialog was accepted or cancelled.
  bool MemoryCopyExists() {
    TNOVRIXTable memory(nullptr);
    memory.SetDatabaseName("Memory");
    memory.SetTableName("memnumbers");
    return memory.Exists();
  }

  fs::path home;
  // Must stay declared before `provider`: members are initialized in declaration order, and the
  // provider's initializer uses this pointer.
  std::shared_ptr<MemoryRegistryStore> registry = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<SimulatedProvider> provider = std::make_shared<SimulatedProvider>(registry);
  std::shared_ptr<LineServiceProvider> previousProvider;
  String previousPrivateDir;
  std::unique_ptr<AppTelephonyScope> telephony;
  std::unique_ptr<TSettings> settings;
  // `ui` and `group` are passed to the directory and are declared ahead of it, so they are
  // destroyed after it.
  TRecordingUI ui;
  TQVDatabaseGroup group;
  std::unique_ptr<TQVDirectory> directory;
  std::shared_ptr<TransactionWatchingBoxes> boxes;
  HWND owner = nullptr;
};

TEST_F(EntryEditorTest, ItsCaptionsFitTheirControlsAndPlaces) {
  // The callback sets no modal result, so Run closes the dialog with mrCancel once the captions
  // are checked.
  Run(true, [](TPhoneBookRecordForm& form) { ExpectCaptionsFit(form, "entry editor"); });
}

TEST_F(EntryEditorTest, ANewEntryIsSavedWithItsNumbers) {
  AddEntry("Jones", {{"4165550000", ""}});
  // Taken before the dialog opens, as the number the new entry is expected to get. Jones is added
  // first so that the counter has already been used: if Jones is 1, Smith must be saved as 2.
  const std::int32_t next = directory->QVNamesTable().GetLastAutoIncValue() + 1;
  std::vector<String> listed;
  String caption;
  const TModalResult result = Run(true, [&](TPhoneBookRecordForm& form) {
    // The surrounding blanks and the tab must be trimmed both from the caption, "Smith
    // Properties", and from the stored name.
    form.NameDBEdit->SetText("  Smith\t");
    caption = form.Caption();
    // Set on the names table's edited row instead of through the combo box; the save has to carry
    // it along, giving "|Smith|H".
    directory->QVNamesTable().FieldByName("PRIORITY").SetAsString("H");
    AddNumber(form, "9055551234", "Work");
    AddNumber(form, "5550100", "Home");
    listed = form.ShownNumbers();
    form.OKBtn->Click();
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(caption, "Smith Properties");
  // The list is sorted and formatted, not kept in the order of adding: 5550100 was added second
  // but comes first as "555-0100", and 9055551234 shows as "905-5551234". The tables hold the
  // plain digits.
  EXPECT_THAT(listed, ::testing::ElementsAre("555-0100   Home", "905-5551234   Work"));
  EXPECT_THAT(NameRows(), ::testing::Contains(std::to_string(next) + "|Smith|H"));
  // A superset match, because Jones's number is in the same table.
  EXPECT_THAT(NumbersRows(), ::testing::IsSupersetOf({std::to_string(next) + "|5550100|Home",
                                                      std::to_string(next) + "|9055551234|Work"}));
  EXPECT_FALSE(MemoryCopyExists()) << "the in-memory copy goes with the dialog";
  EXPECT_THAT(boxes->boxes, ::testing::IsEmpty());
}

TEST_F(EntryEditorTest, NumbersAreSavedByDifference) {
  struct Case {
    const char* name;
    std::function<void(EntryEditorTest&, TPhoneBookRecordForm&)> edit;
    bool ok;
    // The leading "R" is a placeholder for the record number, which is known only once the case
    // has added its entry.
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"removed and added again with another location: one row, the new location",
       [](EntryEditorTest& t, TPhoneBookRecordForm& form) {
         // Row indexes follow number order, so 0 is 5550001, 1 is 5550002 and 2 is 5550003.
         FocusNumber(form, 0);
         form.RemoveBtn->Click();
         t.AddNumber(form, "5550001", "Office");
       },
       true, {"R|5550001|Office", "R|5550002|NULL", "R|5550003|Work"}},
      {"a NULL location given one",
       [](EntryEditorTest& t, TPhoneBookRecordForm& form) {
         // Removing and adding again is how these cases change a location. Here the stored NULL
         // must become "Work" without a second row for 5550002.
         FocusNumber(form, 1);
         form.RemoveBtn->Click();
         t.AddNumber(form, "5550002", "Work");
       },
       true, {"R|5550001|Home", "R|5550002|Work", "R|5550003|Work"}},
      {"a removed number is gone",
       [](EntryEditorTest&, TPhoneBookRecordForm& form) {
         FocusNumber(form, 2);
         form.RemoveBtn->Click();
       },
       true, {"R|5550001|Home", "R|5550002|NULL"}},
      {"Cancel changes nothing",
       [](EntryEditorTest& t, TPhoneBookRecordForm& form) {
         FocusNumber(form, 0);
         form.RemoveBtn->Click();
         t.AddNumber(form, "5550009", "Cell");
       },
       false, {"R|5550001|Home", "R|5550002|NULL", "R|5550003|Work"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNOVRIXTable& numbers = directory->QVNumbersTable();
    // The loop has no Next because Delete makes the following row current; an added Next would
    // skip rows. Both tables are emptied so that each case starts from the same three numbers and
    // can compare the complete list.
    for (numbers.First(); !numbers.Eof();) numbers.Delete();
    TNOVRIXTable& names = directory->QVNamesTable();
    for (names.First(); !names.Eof();) names.Delete();
    const std::int32_t record = AddEntry("Smith", {{"5550001", "Home"}, {"5550002", ""}, {"5550003", "Work"}});
    Locate("Smith");
    const TModalResult result = Run(false, [&](TPhoneBookRecordForm& form) {
      c.edit(*this, form);
      (c.ok ? form.OKBtn : form.CancelBtn)->Click();
    });
    EXPECT_EQ(result, c.ok ? mrOk : mrCancel);
    std::vector<std::string> expected;
    // Swaps the one-character placeholder for the real number: with record 7, "R|5550001|Office"
    // becomes "7|5550001|Office".
    for (std::string row : c.expected) expected.push_back(std::to_string(record) + row.substr(1));
    EXPECT_EQ(NumbersRows(), expected);
    EXPECT_FALSE(MemoryCopyExists());
  }
}

TEST_F(EntryEditorTest, AddingChecksTheNumber) {
  // Set before the dialog opens. With it the typed 15550100 is taken as 5550100, which the later
  // duplicate check and the listed "555-0100" depend on.
  settings->Formatting.StripOne = true;
  AddEntry("Smith", {{"9055551234", "Work"}});
  std::vector<String> listed;
  // Both start at the opposite of what is expected, so the test also fails if the callback does
  // not run.
  bool addWithout = true, addWith = false;
  Run(true, [&](TPhoneBookRecordForm& form) {
    form.PhoneNumberEdit->SetText("");
    addWithout = form.AddBtn->Enabled();
    form.PhoneNumberEdit->SetText("15550100");
    addWith = form.AddBtn->Enabled();
    form.AddBtn->Click();
    // Held by Smith in the phone book, so the refusal names that entry and its location.
    AddNumber(form, "9055551234");
    // Equal to the first number after its prefix was stripped, so it is refused as a duplicate
    // within the entry being edited, which has not been saved yet.
    AddNumber(form, "5550100");
    listed = form.ShownNumbers();
    form.CancelBtn->Click();
  });
  EXPECT_FALSE(addWithout);
  EXPECT_TRUE(addWith);
  // ASSERT, because the lines below index the boxes and would read past the end if fewer had been
  // shown.
  ASSERT_EQ(boxes->boxes.size(), 3u);
  EXPECT_THAT(boxes->boxes[0], ::testing::StartsWith("Quorvel is currently configured to strip the '1' prefix"));
  EXPECT_EQ(boxes->flagsSeen[0], MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(boxes->boxes[1], "The number 9055551234 already exists for entry 'Smith - Work'");
  EXPECT_EQ(boxes->boxes[2], "The number 5550100 already exists for this entry.");
  EXPECT_EQ(boxes->flagsSeen[2], MB_OK | MB_ICONWARNING);
  EXPECT_THAT(listed, ::testing::ElementsAre("555-0100"));
}

TEST_F(EntryEditorTest, OKChecksInOrder) {
  const fs::path sound = home / "ring.wav";
  // The content is irrelevant here; the file only has to exist for OK to pass over it without a
  // question.
  WriteFile(sound.string(), "RIFF");
  struct Case {
    const char* name;
    const char* entryName;
    bool numbers;
    std::string soundFile;
    std::string launchFile;
    std::vector<int> answers;
    std::vector<String> asked;
    TModalResult result;
  };
  // Each case leads to exactly one box. A result of mrNone means OK was refused and the dialog
  // stayed open, while IDOK to a question lets it go on. The last case shows that an existing
  // sound file is passed silently and the launch file is checked as well.
  const std::vector<Case> cases = {
      {"an empty name", " ", true, "", "", {}, {"Enter a Name for this entry."}, mrNone},
      {"no numbers, Cancel", "A", false, "", "", {IDCANCEL},
       {"No phone numbers have been defined for this entry.  Do you wish to continue?"}, mrNone},
      {"no numbers, OK", "A", false, "", "", {IDOK},
       {"No phone numbers have been defined for this entry.  Do you wish to continue?"}, mrOk},
      {"a missing sound, Cancel", "A", true, "/nowhere/a.wav", "", {IDCANCEL},
       {"The file '/nowhere/a.wav' does not exist.  Do you wish to continue?"}, mrNone},
      {"a missing program after an existing sound", "A", true, sound.string(), "/nowhere/run", {IDOK},
       {"The file '/nowhere/run' does not exist.  Do you wish to continue?"}, mrOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes->boxes.clear();
    boxes->answers = c.answers;
    TModalResult shown = mrNone;
    Run(true, [&](TPhoneBookRecordForm& form) {
      form.NameDBEdit->SetText(c.entryName);
      TNOVRIXTable& names = directory->QVNamesTable();
      names.FieldByName("SOUND_FILE").SetAsString(c.soundFile);
      names.FieldByName("LAUNCH_FILE").SetAsString(c.launchFile);
      if (c.numbers) AddNumber(form, "5551234");
      form.OKBtn->Click();
      // Read right after OK, before Cancel replaces it. Cancel closes the dialog in the refused
      // cases and also keeps accepted entries from being saved, so later cases can use the name
      // "A" and the number 5551234 again without meeting a duplicate.
      shown = form.ModalResult();
      form.CancelBtn->Click();
    });
    EXPECT_EQ(boxes->boxes, c.asked);
    EXPECT_EQ(shown, c.result);
  }
}

// A box shown while the save's transaction is open would run a loop in which a call ending is logged into that
// transaction, and rolled back with it.
TEST_F(EntryEditorTest, ADuplicateNameIsToldAfterTheRollback) {
  AddEntry("Smith", {{"5550001", ""}});
  // Snapshots of both tables before the attempt; the failed save must leave them identical,
  // including no trace of 5550002.
  const std::vector<std::string> names = NameRows();
  const std::vector<std::string> numbers = NumbersRows();
  const TModalResult result = Run(true, [&](TPhoneBookRecordForm& form) {
    // Differs from the stored "Smith" only in case, so the name comparison must ignore case.
    form.NameDBEdit->SetText("SMITH");
    AddNumber(form, "5550002");
    form.OKBtn->Click();
  });
  // The result reflects the button pressed, not the success of the save: it is mrOk although
  // nothing was stored.
  EXPECT_EQ(result, mrOk);
  EXPECT_THAT(boxes->boxes, ::testing::ElementsAre("This name already exists in the phone book and was not added."));
  EXPECT_THAT(boxes->shownInTransaction, ::testing::IsEmpty());
  EXPECT_EQ(NameRows(), names);
  EXPECT_EQ(NumbersRows(), numbers);
  EXPECT_FALSE(directory->QVDatabaseDB().InTransaction());
}

// A number another entry took while the dialog was open fails the save: nothing of it stays, and the user is told
// which entry holds the number.
TEST_F(EntryEditorTest, ANumberHeldElsewhereFailsTheWholeSave) {
  // Jones starts without numbers, so the row expected at the end can only come from the direct add
  // below.
  const std::int32_t jones = AddEntry("Jones", {});
  const TModalResult result = Run(true, [&](TPhoneBookRecordForm& form) {
    form.NameDBEdit->SetText("Smith");
    AddNumber(form, "5550001");
    AddNumber(form, "5550002");
    // Written behind the dialog's back after its own add check had already accepted 5550002, so
    // the conflict can surface only during the save. The save must then also drop Smith and the
    // conflict-free 5550001.
    EXPECT_TRUE(directory->AddNumber(jones, "5550002", "Cell"));
    form.OKBtn->Click();
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_THAT(boxes->boxes, ::testing::ElementsAre("The number 5550002 already exists for entry 'Jones - Cell'"));
  EXPECT_THAT(boxes->shownInTransaction, ::testing::IsEmpty());
  // The "N" is the priority a row has when AddEntry sets none.
  EXPECT_THAT(NameRows(), ::testing::ElementsAre(std::to_string(jones) + "|Jones|N"));
  EXPECT_THAT(NumbersRows(), ::testing::ElementsAre(std::to_string(jones) + "|5550002|Cell"));
}

TEST_F(EntryEditorTest, TheDefaultButtonAndTheWarningFollowTheFocusAndThePriority) {
  bool addDefault = false, okDefaultAfter = false, warningBlocked = false, warningNormal = true;
  Run(true, [&](TPhoneBookRecordForm& form) {
    form.PhoneNumberEdit->SetFocus();
    // Both buttons are tested, because just one of them may be the default at a time: Enter in the
    // number box should add the number, and elsewhere accept the dialog.
    addDefault = form.AddBtn->Default() && !form.OKBtn->Default();
    form.NameDBEdit->SetFocus();
    okDefaultAfter = form.OKBtn->Default() && !form.AddBtn->Default();
    form.PriorityDBCombo->SetItemIndex(0);
    // The change handler is called explicitly after the index is set from code, so the check does
    // not depend on that assignment raising the event. Index 0 must show the warning and index 2
    // must hide it.
    form.PriorityDBComboChange();
    warningBlocked = form.WarningCaption->Visible();
    form.PriorityDBCombo->SetItemIndex(2);
    form.PriorityDBComboChange();
    warningNormal = form.WarningCaption->Visible();
    form.CancelBtn->Click();
  });
  EXPECT_TRUE(addDefault);
  EXPECT_TRUE(okDefaultAfter);
  EXPECT_TRUE(warningBlocked);
  EXPECT_FALSE(warningNormal);
}

// The file menus' entries with a missing file, an empty field and Clear Selection; Test is offered only with a
// value.
TEST_F(EntryEditorTest, TheSoundMenuTestsAndClearsTheField) {
  struct Case {
    const char* name;
    std::string sound;
    bool offered;
    std::vector<String> told;
  };
  const std::vector<Case> cases = {
      {"no file", "", false, {}},
      {"a missing file", "/nowhere/a.wav", true, {"The file '/nowhere/a.wav' does not exist."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes->boxes.clear();
    bool offered = !c.offered;
    // A marker that differs from the expected empty text, so a callback that did not run cannot
    // pass as a cleared field.
    String cleared = "not cleared";
    Run(true, [&](TPhoneBookRecordForm& form) {
      directory->QVNamesTable().FieldByName("SOUND_FILE").SetAsString(c.sound);
      // Calls the menu's popup handler directly, which updates the items' enabled states without
      // opening a menu.
      form.SoundPopupMenuPopup();
      offered = form.TestSoundPopup->Enabled();
      // Clicked only when offered; for the missing file this must produce the one expected
      // message, and without a file no box may appear.
      if (offered) form.TestSoundPopup->Click();
      form.ClearSoundPopup->Click();
      cleared = form.SoundDBEdit->Text();
      form.CancelBtn->Click();
    });
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(boxes->boxes, c.told);
    EXPECT_EQ(cleared, "");
  }
}

TEST_F(EntryEditorTest, APathLongerThanTheFieldIsRefusedByTheFileDialog) {
  // The handler receives the flag by reference, and both start as true, so the longer path passes
  // the test only if the handler actively sets its flag to false.
  bool longestCloses = true, longerCloses = true;
  Run(true, [&](TPhoneBookRecordForm& form) {
    form.ChooseDialog->SetTag(TPhoneBookRecordForm::kPathLimit);
    // The slash counts towards the limit: 1 + 249 gives 250 characters, which is accepted, and 1 +
    // 250 below gives 251, which is refused.
    form.ChooseDialog->FileName = "/" + String(249, 'a');
    form.ChooseDialogCanClose(longestCloses);
    form.ChooseDialog->FileName = "/" + String(250, 'a');
    form.ChooseDialogCanClose(longerCloses);
    form.CancelBtn->Click();
  });
  EXPECT_TRUE(longestCloses);
  EXPECT_FALSE(longerCloses);
  EXPECT_THAT(boxes->boxes, ::testing::ElementsAre("File paths are limited to 250 characters."));
}

TEST_F(EntryEditorTest, AnEmptyNumbersListShowsNoHighlightedRow) {
  Run(true, [&](TPhoneBookRecordForm& form) {
    TdiVOVora& grid = *form.NumbersDBGrid;
    // Pending messages are handled and the window is then painted at once, so that the screenshot
    // shows the finished dialog.
    app->ProcessMessages();
    UpdateWindow(form.Handle());
    // Screen coordinates, to match the screenshot the pixel is read from.
    TRect r;
    GetWindowRect(grid.Handle(), r);
    // The first row's place, inside the grid's edge: an empty list paints no highlighted row there.
    const TPoint row{r.Left + 20, r.Top + 2 + grid.RowHeight() / 2};
    // On failure this leaves only the callback, and Run then cancels the dialog. The placeholder
    // row is what makes the check needed: a row exists that could be painted as selected.
    ASSERT_EQ(grid.GetCount(), 1) << "one empty row stands for the empty list";
    // clHighlight is a system colour, so it is resolved to its RGB value before being compared
    // with a pixel.
    EXPECT_NE(PixelToColor(TakeScreenshot()->Pixel(row.X, row.Y)), ColorToRGB(clHighlight));
    form.CancelBtn->Click();
  });
}

TEST_F(EntryEditorTest, TheEditorLooksAsItsGoldenPictures) {
  // Replaces the text engine for this test, so that the pictures do not vary with the machine's
  // text rendering. It is declared before the scope object that refers to it and therefore
  // outlives it.
  TFixedTextEngine fixed;
  ScopedTextEngine useFixed{fixed};
  Run(true, [&](TPhoneBookRecordForm& form) {
    form.NameDBEdit->SetText("Smith");
    AddNumber(form, "4165550100", "Home");
    AddNumber(form, "5550100");
    // Lets the pending updates from the added numbers be handled before the picture is compared.
    app->ProcessMessages();
    EXPECT_TRUE(MatchesDialogGolden(form.Handle(), "entry_editor"));
    // The second picture is taken with the priority list open; it is closed again before Cancel is
    // clicked.
    form.PriorityDBCombo->SetDroppedDown(true);
    app->ProcessMessages();
    EXPECT_TRUE(MatchesDialogGolden(form.Handle(), "entry_editor_priority"));
    form.PriorityDBCombo->SetDroppedDown(false);
    form.CancelBtn->Click();
  });
}

} // namespace
} // namespace qv::testing
