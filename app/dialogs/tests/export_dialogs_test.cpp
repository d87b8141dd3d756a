// The export dialog and the export schedule over a settings object on a fresh folder, with the exports they make
// recorded instead of written: the defaults of every showing, the options handed to the export, the date check,
// the save dialog's filter, the count messages, the schedule's enabled states, its path check, its folder for the
// save dialog, the AutoExport section written on OK and the automatic export run at once.
#include <gmock/gmock.h>

#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "app/notify/notify.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// One export asked for: its options, whether it ran silently, and the cursor while it ran.
struct Exported {
  exportCallsStruct options;
  bool silent = false;
  TCursor cursor = crDefault;
};

// Takes the place of a real export: Execute appends what it was asked to the log and returns a
// preset answer, so no file is written. The log is held by reference and must outlive the export;
// the options are the object's own copy.
class RecordedExport final : public TCallExport {
public:
  RecordedExport(std::vector<Exported>& log, exportCallsStruct options, int answer)
      : log_(log), options_(std::move(options)), answer_(answer) {}
  int Execute(bool silent) override {
    // The cursor is read during the call because the dialog shows the hourglass only while the
    // export runs; afterwards the test finds crDefault.
    log_.push_back({options_, silent, Screen->Cursor()});
    return answer_;
  }
  // Only a negative answer counts as a failure and has a text. Zero is a successful export that
  // found no calls.
  String Failure() const override { return answer_ < 0 ? "could not be opened" : ""; }

private:
  std::vector<Exported>& log_;
  exportCallsStruct options_;
  int answer_;
};

const TDateTime kToday = EncodeDate(2003, 3, 10);

// Runs both dialogs modally with recorded exports. A test passes steps to RunExport or
// RunSchedule, which queue them and then execute the dialog; the steps act on the open form, and
// the test checks the recorded exports, message boxes, file dialogs and ini text afterwards. The
// export dialog gets the recording factory directly, the schedule reaches it through the notify
// services.
class ExportDialogsTest : public OptionDialogTest {
protected:
  void SetUp() override {
    OptionDialogTest::SetUp();
    StartSettings();
    // The services look up settings on each call instead of keeping the object, so a test may call
    // StartSettings again with its own ini text.
    notify_ = std::make_unique<AppNotifyScope>(
        TNotifyServices{[this]() -> TSettings& { return *settings; }, nullptr, Factory()});
  }
  void TearDown() override {
    // A test's callback may capture its local variables, so it is dropped here before anything
    // else can call it. The notify scope goes next, while the settings its lambda refers to are
    // still there; the base class is torn down last.
    OnExportScheduleChanged = nullptr;
    notify_.reset();
    OptionDialogTest::TearDown();
  }
  TCallExportFactory Factory() {
    // The answer is read when an export is made, not when the factory is. A test can therefore
    // change it at any time before the export, although SetUp has already handed a factory to the
    // notify services.
    return [this](const exportCallsStruct& options) {
      return std::make_unique<RecordedExport>(exported, options, answer);
    };
  }
  // Shows the export dialog; the steps run inside it (the last one leaves it closed or open as it likes; an open
  // dialog is then cancelled).
  void RunExport(std::vector<std::function<void()>> steps) {
    // This extra step ends a dialog that the test's own steps left open; without it the modal call
    // would not return. If the dialog has closed already, the cast gives null and nothing happens.
    steps.push_back([this] {
      if (auto* form = dynamic_cast<TExportCallsForm*>(screen->ActiveForm())) Close(*form, mrCancel);
    });
    // The steps must be queued before the dialog is executed, because the modal call returns only
    // once the dialog is closed.
    Steps(steps);
    ExecuteExportCalls(owner->Handle(), Factory());
  }
  void RunSchedule(std::vector<std::function<void()>> steps) {
    // The same closing step as in RunExport, for the schedule's form.
    steps.push_back([this] {
      if (auto* form = dynamic_cast<TExportScheduleForm*>(screen->ActiveForm())) Close(*form, mrCancel);
    });
    Steps(steps);
    TExportScheduleForm::Execute(owner->Handle(), *settings);
  }
  TExportCallsForm& ExportForm() { return Top<TExportCallsForm>(); }
  TExportScheduleForm& ScheduleForm() { return Top<TExportScheduleForm>(); }

  // Two in the afternoon rather than midnight, so a date picker that kept the time of day would
  // differ from kToday. The clock is declared before the scope that refers to it, so it is made
  // first and destroyed last.
  VirtualClock clock{kToday + EncodeTime(14, 0, 0, 0)};
  ScopedClock scoped{clock};
  std::vector<Exported> exported;
  // What the next export returns: the number of calls written, or a negative value for a failure.
  int answer = 3;

private:
  std::unique_ptr<AppNotifyScope> notify_;
};

TEST_F(ExportDialogsTest, EveryShowingStartsFromTheDefaults) {
  // Fetches the form on each call, so the same checks serve the first showing and the second,
  // which has a form of its own.
  const auto expectDefaults = [this] {
    TExportCallsForm& form = ExportForm();
    EXPECT_TRUE(form.DaysRB()->Checked());
    EXPECT_EQ(form.DaysUpDown()->Position(), 30);
    EXPECT_EQ(form.DaysIntegerEdit()->Text(), "30");
    EXPECT_EQ(form.DaysIntegerEdit()->MaxLength(), 4);
    EXPECT_EQ(form.StartDatePicker()->Date(), kToday);
    EXPECT_EQ(form.EndDatePicker()->Date(), kToday);
    EXPECT_EQ(form.Formatting().FileFormatCB->Text(), "Text (comma separated)");
    EXPECT_EQ(form.Formatting().SortCB->Text(), "Date");
    EXPECT_TRUE(form.Formatting().DescendingRB->Checked());
    EXPECT_TRUE(form.Formatting().FormattingCB->Checked());
  };
  RunExport({[&] {
    expectDefaults();
    TExportCallsForm& form = ExportForm();
    // The changes below are left in the dialog, which the closing step of RunExport then cancels.
    // The second showing must not remember them.
    form.AllRB()->SetChecked(true);
    form.DaysUpDown()->SetPosition(7);
    form.Formatting().FileFormatCB->SetItemIndex(2);
    form.Formatting().AscendingRB->SetChecked(true);
    form.Formatting().FormattingCB->SetChecked(false);
  }});
  RunExport({expectDefaults});
}

TEST_F(ExportDialogsTest, ADateChangeChecksTheRangeAndTypingTheDaysChecksLast) {
  RunExport({[&] {
               TExportCallsForm& form = ExportForm();
               form.EndDatePicker()->SetFocus();
               // The key goes to the picker's window as a user's key press would. SendMessage
               // returns after the key is handled, so the next line already sees the effect on the
               // radio buttons.
               SendMessage(form.EndDatePicker()->Handle(), WM_KEYDOWN, VK_DOWN, 0);
               EXPECT_TRUE(form.RangeRB()->Checked());
               // Changing the number has to move the choice back from the range to the last days;
               // the start picker is then tried from that state.
               form.DaysIntegerEdit()->SetText("12");
               EXPECT_TRUE(form.DaysRB()->Checked());
               form.StartDatePicker()->SetFocus();
               SendMessage(form.StartDatePicker()->Handle(), WM_KEYDOWN, VK_UP, 0);
               EXPECT_TRUE(form.RangeRB()->Checked());
             }});
}

TEST_F(ExportDialogsTest, TheOptionsReachTheExport) {
  struct Case {
    const char* name;
    std::function<void(TExportCallsForm&)> set;
    exportCallsStruct expected;
  };
  // Builds the expected options. Path is left out because it comes from the save dialog and is
  // compared separately.
  const auto options = [](TExportRange range, int days, TDateTime start, TDateTime end, TExportFormat format,
                          TExportSortColumn sort, bool ascending, bool formatted) {
    exportCallsStruct o;
    o.Range = range;
    o.NumDays = days;
    o.StartDate = start;
    o.EndDate = end;
    o.FileFormat = format;
    o.SortCol = sort;
    o.Ascending = ascending;
    o.FormatNames = formatted;
    return o;
  };
  using R = TExportRange;
  using F = TExportFormat;
  using S = TExportSortColumn;
  // A value that the chosen range does not use is expected as zero: the last days carry no dates,
  // all calls carry neither days nor dates, and a date range carries no number of days.
  const Case cases[] = {
      {"defaults", [](TExportCallsForm&) {}, options(R::erLastDays, 30, 0, 0, F::efCommaSeparated, S::escDate, false, true)},
      {"days", [](TExportCallsForm& f) { f.DaysUpDown()->SetPosition(1000); },
       options(R::erLastDays, 1000, 0, 0, F::efCommaSeparated, S::escDate, false, true)},
      {"all calls", [](TExportCallsForm& f) { f.AllRB()->SetChecked(true); },
       options(R::erAllCalls, 0, 0, 0, F::efCommaSeparated, S::escDate, false, true)},
      {"range as whole dates",
       [](TExportCallsForm& f) {
         f.RangeRB()->SetChecked(true);
         // The times must be dropped: 5 March 18:00 to 8 March 06:00 is exported as 5 March to 8
         // March.
         f.StartDatePicker()->SetDateTime(kToday - 5 + 0.75);
         f.EndDatePicker()->SetDateTime(kToday - 2 + 0.25);
       },
       options(R::erDateRange, 0, kToday - 5, kToday - 2, F::efCommaSeparated, S::escDate, false, true)},
      {"tab separated", [](TExportCallsForm& f) { f.Formatting().FileFormatCB->SetItemIndex(1); },
       options(R::erLastDays, 30, 0, 0, F::efTabSeparated, S::escDate, false, true)},
      {"html", [](TExportCallsForm& f) { f.Formatting().FileFormatCB->SetItemIndex(2); },
       options(R::erLastDays, 30, 0, 0, F::efHTML, S::escDate, false, true)},
      {"by name", [](TExportCallsForm& f) { f.Formatting().SortCB->SetItemIndex(1); },
       options(R::erLastDays, 30, 0, 0, F::efCommaSeparated, S::escName, false, true)},
      {"by number", [](TExportCallsForm& f) { f.Formatting().SortCB->SetItemIndex(2); },
       options(R::erLastDays, 30, 0, 0, F::efCommaSeparated, S::escNumber, false, true)},
      {"by rings", [](TExportCallsForm& f) { f.Formatting().SortCB->SetItemIndex(3); },
       options(R::erLastDays, 30, 0, 0, F::efCommaSeparated, S::escRings, false, true)},
      {"ascending", [](TExportCallsForm& f) { f.Formatting().AscendingRB->SetChecked(true); },
       options(R::erLastDays, 30, 0, 0, F::efCommaSeparated, S::escDate, true, true)},
      {"unformatted", [](TExportCallsForm& f) { f.Formatting().FormattingCB->SetChecked(false); },
       options(R::erLastDays, 30, 0, 0, F::efCommaSeparated, S::escDate, false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the size check below counts this case's export alone.
    exported.clear();
    dialogs->fileAnswers = {"/tmp/calls.txt"};
    RunExport({[&] {
      c.set(ExportForm());
      ExportForm().OKBtnClick();
    }});
    // An assertion that stops the test, since the lines below read the first element.
    ASSERT_EQ(exported.size(), 1u);
    const exportCallsStruct& got = exported[0].options;
    EXPECT_EQ(got.Range, c.expected.Range);
    EXPECT_EQ(got.NumDays, c.expected.NumDays);
    EXPECT_EQ(got.StartDate, c.expected.StartDate);
    EXPECT_EQ(got.EndDate, c.expected.EndDate);
    EXPECT_EQ(got.FileFormat, c.expected.FileFormat);
    EXPECT_EQ(got.SortCol, c.expected.SortCol);
    EXPECT_EQ(got.Ascending, c.expected.Ascending);
    EXPECT_EQ(got.FormatNames, c.expected.FormatNames);
    EXPECT_EQ(got.Path, "/tmp/calls.txt");
    EXPECT_FALSE(exported[0].silent);
    // The recorded cursor is the one during the export; the line after it checks that the screen
    // has its default cursor back.
    EXPECT_EQ(exported[0].cursor, crHourGlass);
    EXPECT_EQ(screen->Cursor(), crDefault);
  }
}

TEST_F(ExportDialogsTest, AnEndDateBeforeTheStartIsRefusedAndEqualDatesAreNot) {
  dialogs->fileAnswers = {"/tmp/calls.txt"};
  bool stillOpen = false;
  RunExport({[&] {
               TExportCallsForm& form = ExportForm();
               form.RangeRB()->SetChecked(true);
               form.StartDatePicker()->SetDate(kToday);
               // The end is 9 March and the start 10 March, so OK must refuse and put the focus on
               // the end date.
               form.EndDatePicker()->SetDate(kToday - 1);
               form.OKBtnClick();
               EXPECT_TRUE(form.EndDatePicker()->Focused());
             },
             [&] {
               // Noted in the second step, after the refused OK has returned, and checked once the
               // dialog is gone.
               stillOpen = dynamic_cast<TExportCallsForm*>(screen->ActiveForm()) != nullptr;
               TExportCallsForm& form = ExportForm();
               // No save dialog was asked for, so the dates are checked before the file name. The
               // answer prepared at the top is still there for the second OK.
               EXPECT_TRUE(dialogs->files.empty());
               form.EndDatePicker()->SetDate(kToday);
               form.OKBtnClick();
             }});
  EXPECT_TRUE(stillOpen);
  // At least one box, not exactly one: the successful second OK also reports its count of calls.
  ASSERT_GE(messageBoxes->boxes.size(), 1u);
  EXPECT_EQ(messageBoxes->boxes[0].text, "Invalid dates specified - end date precedes start date.");
  EXPECT_EQ(messageBoxes->boxes[0].caption, "Quorvel");
  EXPECT_EQ(messageBoxes->boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONWARNING));
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].options.StartDate, kToday);
  EXPECT_EQ(exported[0].options.EndDate, kToday);
}

TEST_F(ExportDialogsTest, TheSaveDialogFollowsTheFormatAndItsCancelKeepsTheDialogOpen) {
  TModalResult result = mrNone;
  RunExport({[&] {
               // No file answer has been prepared at this point, which is what makes the save
               // dialog come back cancelled. The second step supplies one.
               ExportForm().Formatting().FileFormatCB->SetItemIndex(2);
               ExportForm().DaysUpDown()->SetPosition(9);
               ExportForm().OKBtnClick();  // the save dialog is cancelled
             },
             [&] {
               TExportCallsForm& form = ExportForm();
               // The number typed before the cancelled save dialog is still there, so it is the
               // same showing and not a fresh one.
               EXPECT_EQ(form.DaysUpDown()->Position(), 9);
               form.Formatting().FileFormatCB->SetItemIndex(1);
               dialogs->fileAnswers = {"/tmp/calls.txt"};
               form.OKBtnClick();
               // Read inside the step, while the form still exists.
               result = form.ModalResult();
             }});
  // One dialog for the cancelled try and one for the second. The format went from HTML to tab
  // separated in between, so filter and extension must be set anew each time OK is pressed.
  ASSERT_EQ(dialogs->files.size(), 2u);
  EXPECT_EQ(dialogs->files[0].title, "Save Calls");
  // It starts in the user's home folder, not in the folder the program was started from.
  EXPECT_EQ(dialogs->files[0].initialDir, UserHomeFolder());
  EXPECT_FALSE(dialogs->files[0].initialDir.empty());
  EXPECT_EQ(dialogs->files[0].filter, "HTML File (*.html)|*.html|All Files (*.*)|*.*");
  EXPECT_EQ(dialogs->files[0].extension, "html");
  EXPECT_EQ(dialogs->files[1].filter, "Text File (*.txt)|*.txt|All Files (*.*)|*.*");
  EXPECT_EQ(dialogs->files[1].extension, "txt");
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(exported.size(), 1u);
  const TOpenOptions expected{TOpenOption::ofOverwritePrompt, TOpenOption::ofHideReadOnly,
                              TOpenOption::ofPathMustExist, TOpenOption::ofEnableSizing};
  // Compares the whole set, so an option too many fails as well as a missing one.
  RunExport({[&] { EXPECT_TRUE(ExportForm().ExportDialog()->Options == expected); }});
}

TEST_F(ExportDialogsTest, TheCountIsToldAndTheDialogClosesWhateverTheExportAnswered) {
  struct Case {
    int answer;
    std::vector<std::string> boxes;
  };
  // A failed export, answer -1, brings no box from this dialog, while zero calls has a text of its
  // own. The dialog ends with mrOk in all four cases.
  const Case cases[] = {{3, {"3 calls exported."}},
                        {1, {"1 calls exported."}},
                        {0, {"No calls were found for the specified dates."}},
                        {-1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    answer = c.answer;
    // The boxes add up over the showings, so they are cleared to compare only those of this case.
    messageBoxes->boxes.clear();
    dialogs->fileAnswers = {"/tmp/calls.txt"};
    TModalResult result = mrNone;
    RunExport({[&] {
      ExportForm().OKBtnClick();
      result = ExportForm().ModalResult();
    }});
    EXPECT_EQ(result, mrOk);
    std::vector<std::string> texts;
    for (const RecordingMessageBox::Box& box : messageBoxes->boxes) {
      texts.push_back(box.text);
      EXPECT_EQ(box.caption, "Quorvel");
      EXPECT_EQ(box.flags, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    }
    EXPECT_EQ(texts, c.boxes);
  }
}

// ---- The export schedule

const char* const kStoredSchedule =
    "[AutoExport]\r\nEnabled=1\r\nNumDays=14\r\nFileFormat=1\r\nSortCol=3\r\nAscending=1\r\nFormat=0\r\n";

TEST_F(ExportDialogsTest, TheScheduleShowsWhatIsStoredAndTheSwitchEnablesTheGroups) {
  // Replaces the empty settings from SetUp before the form is made, because the form shows what is
  // stored.
  StartSettings(std::string(kStoredSchedule) + "Path=" + folder.Path() + "/calls.txt\r\n");
  RunSchedule({[&] {
    TExportScheduleForm& form = ScheduleForm();
    EXPECT_TRUE(form.AutoExportCB()->Checked());
    EXPECT_EQ(form.DaysUpDown()->Position(), 14);
    EXPECT_EQ(form.ExportPathEdit()->Text(), folder.Path() + "/calls.txt");
    EXPECT_TRUE(form.ExportPathEdit()->ReadOnly());
    EXPECT_FALSE(form.ExportPathEdit()->TabStop());
    // The stored numbers are list positions counted from zero: FileFormat=1 is the second format
    // and SortCol=3 the fourth column, Rings.
    EXPECT_EQ(form.Formatting().FileFormatCB->Text(), "Text (tab separated)");
    EXPECT_EQ(form.Formatting().SortCB->Text(), "Rings");
    EXPECT_TRUE(form.Formatting().AscendingRB->Checked());
    EXPECT_FALSE(form.Formatting().DescendingRB->Checked());
    EXPECT_FALSE(form.Formatting().FormattingCB->Checked());
    // The controls that follow the switch. OK is not among them and is checked on its own below,
    // since a switched-off schedule must still be storable.
    const std::vector<TControl*> scheduled = {
        dynamic_cast<TControl*>(form.FindComponent("GroupBox1")), dynamic_cast<TControl*>(form.FindComponent("GroupBox2")),
        form.DaysIntegerEdit(), form.DaysUpDown(), form.ExportPathEdit(), form.FileBrowseBtn(),
        form.Formatting().FileFormatCB, form.Formatting().SortCB, form.Formatting().AscendingRB,
        form.Formatting().DescendingRB, form.Formatting().FormattingCB};
    // The schedule is stored as switched on, so the first click turns it off and the second turns
    // it on again.
    for (bool on : {false, true}) {
      form.AutoExportCB()->Click();
      for (TControl* control : scheduled) EXPECT_EQ(control->Enabled(), on) << control->Name();
    }
    EXPECT_TRUE(form.FindComponent("OKBtn") != nullptr && dynamic_cast<TControl*>(form.FindComponent("OKBtn"))->Enabled());
  }});
}

TEST_F(ExportDialogsTest, ASwitchedOnScheduleNeedsAPathAndAnOffOneDoesNot) {
  // Switched on but without a Path entry, the state that OK has to refuse.
  StartSettings("[AutoExport]\r\nEnabled=1\r\n");
  TModalResult refused = mrNone;
  bool focused = false;
  RunSchedule({[&] {
    ScheduleForm().OKBtnClick();
    // Result and focus are noted before the next click, because the second OK closes the dialog.
    refused = ScheduleForm().ModalResult();
    focused = ScheduleForm().FileBrowseBtn()->Focused();
    // With the switch off, the same empty path is accepted.
    ScheduleForm().AutoExportCB()->Click();
    ScheduleForm().OKBtnClick();
  }});
  EXPECT_EQ(refused, mrNone);
  EXPECT_TRUE(focused);
  // Exactly one box, so the second OK raised no complaint.
  ASSERT_EQ(messageBoxes->boxes.size(), 1u);
  EXPECT_EQ(messageBoxes->boxes[0].text, "Please specify a file name to export your calls to.");
  EXPECT_EQ(messageBoxes->boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONWARNING));
  EXPECT_NE(Ini().find("[AutoExport]\r\nEnabled=0\r\n"), std::string::npos) << Ini();
  EXPECT_TRUE(exported.empty());
}

TEST_F(ExportDialogsTest, TheBrowseButtonStartsInThePathsFolderOrAtHome) {
  // HOME may be unset, and a std::string must not be made from a null pointer, so an empty text is
  // used then.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    std::string path;
    int format;
    std::string initialDir, filter;
  };
  // The browse dialog opens in the path's folder only if that folder exists. The folder named gone
  // is never created, so that case starts at home, as does an empty path.
  const Case cases[] = {
      {folder.Path() + "/calls.html", 2, folder.Path(), "HTML File (*.html)|*.html|All Files (*.*)|*.*"},
      {folder.Path() + "/gone/calls.txt", 0, home, "Text File (*.txt)|*.txt|All Files (*.*)|*.*"},
      {"", 1, home, "Text File (*.txt)|*.txt|All Files (*.*)|*.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StartSettings("[AutoExport]\r\nEnabled=1\r\nFileFormat=" + std::to_string(c.format) + "\r\nPath=" + c.path +
                  "\r\n");
    dialogs->files.clear();
    dialogs->fileAnswers = {folder.Path() + "/chosen.txt"};
    std::string shown;
    RunSchedule({[&] {
      // A name left in the file dialog must not be offered again: the recorded file name is
      // expected to be empty.
      ScheduleForm().ExportDialog()->FileName = "left over";
      ScheduleForm().FileBrowseBtn()->Click();
      // Read while the form is open. The closing step then cancels the schedule, so the chosen
      // path is not stored.
      shown = ScheduleForm().ExportPathEdit()->Text();
    }});
    ASSERT_EQ(dialogs->files.size(), 1u);
    EXPECT_EQ(dialogs->files[0].initialDir, c.initialDir);
    EXPECT_EQ(dialogs->files[0].fileName, "");
    EXPECT_EQ(dialogs->files[0].filter, c.filter);
    EXPECT_EQ(shown, folder.Path() + "/chosen.txt");
  }
}

TEST_F(ExportDialogsTest, OKWritesTheSectionAndExportsAtOnceWhileCancelWritesNothing) {
  const std::string path = folder.Path() + "/calls.html";
  StartSettings();
  const std::string before = Ini();
  int changed = 0;
  // The count of one holds for both calls: the first comes after the only export, the second after
  // switching the schedule off, which adds none.
  OnExportScheduleChanged = [&](TExportScheduleForm&) {
    ++changed;
    EXPECT_EQ(exported.size(), 1u) << "the export runs before the callback";
  };
  RunSchedule({[&] {
    ScheduleForm().AutoExportCB()->Click();
    ScheduleForm().DaysUpDown()->SetPosition(7);
    // Closed with cancel although the switch and the days were changed; neither the ini text nor
    // the callback may notice.
    Close(ScheduleForm(), mrCancel);
  }});
  EXPECT_EQ(Ini(), before);
  EXPECT_EQ(changed, 0);
  answer = -1;  // a file that cannot be written: nothing is told
  dialogs->fileAnswers = {path};
  RunSchedule({[&] {
    // Nothing is stored yet, so the switch starts off and this click turns it on.
    ScheduleForm().AutoExportCB()->Click();
    ScheduleForm().Formatting().FileFormatCB->SetItemIndex(2);
    ScheduleForm().FileBrowseBtn()->Click();
    ScheduleForm().DaysUpDown()->SetPosition(7);
    ScheduleForm().Formatting().SortCB->SetItemIndex(2);
    ScheduleForm().OKBtnClick();
  }});
  // The section is compared as one text, so the order of its entries counts too. Ascending=0 and
  // Format=1 are the defaults, which the steps did not touch.
  EXPECT_NE(Ini().find("[AutoExport]\r\nEnabled=1\r\nNumDays=7\r\nFileFormat=2\r\nSortCol=2\r\nAscending=0\r\n"
                       "Format=1\r\nPath=" + path + "\r\n"),
            std::string::npos)
      << Ini();
  // One export over both showings so far, so the cancelled one made none.
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_TRUE(exported[0].silent);
  EXPECT_EQ(exported[0].options.Range, TExportRange::erLastDays);
  EXPECT_EQ(exported[0].options.NumDays, 7);
  EXPECT_EQ(exported[0].options.Path, path);
  // The export failed but ran silently, so the user sees no message, and the schedule is stored
  // all the same.
  EXPECT_TRUE(messageBoxes->boxes.empty());
  EXPECT_EQ(changed, 1);
  // Switched off: stored, nothing exported.
  RunSchedule({[&] {
    // The previous showing stored the schedule as on, so this click turns it off.
    ScheduleForm().AutoExportCB()->Click();
    ScheduleForm().OKBtnClick();
  }});
  EXPECT_NE(Ini().find("[AutoExport]\r\nEnabled=0\r\n"), std::string::npos);
  EXPECT_EQ(exported.size(), 1u);
  // The callback is made for this OK too, although nothing was exported, so the count goes from
  // one to two.
  EXPECT_EQ(changed, 2);
}

} // namespace
} // namespace qv::testing
