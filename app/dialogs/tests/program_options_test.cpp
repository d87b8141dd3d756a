// The program options dialog and the formatting options dialog over a settings object on a fresh folder: the page
// shown and the help asked for by page, the settings file read back after OK and Cancel (each control changing
// exactly its key), the area-code caption following the number-format box, the font samples, and the formatting
// dialog saving at once on its own OK whatever the program options dialog does afterwards, and the dialing
// properties of the line API's own location read again whenever the dialog closes.
#include <gmock/gmock.h>

#include <sstream>

#include "app/dialogs/dialing_properties.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/program_options.h"
#include "app/dialogs/tests/option_dialog_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// The box's caption as the dialog sets it, with the & that marks the access key still in the text.
// The sample number is written with punctuation while the number-format box is ticked, and as bare
// digits (kStripPlain) while it is not.
const char* const kStripFormatted = "Strip out local &area code: (123) 456-7890 -> 456-7890";
const char* const kStripPlain = "Strip out local &area code: 1234567890 -> 4567890";

// Every key of the section away from its default.
const char* const kChangedProgram =
    "[PROGRAM]\r\n"
    "HighPriority=128\r\n"
    "CIDLogFont=Arial,10,0100,clNavy\r\n"
    "AutoSaveLog=0\r\n"
    "LogConfirmDel=0\r\n"
    "FormatName=1\r\n"
    "PhoneBookNames=0\r\n"
    "FormatNumber=0\r\n"
    "StripAreaCode=0\r\n"
    "PBFont=Courier New,11,1000,clRed\r\n"
    "PBConfirmDel=0\r\n"
    "PBStripDir=0\r\n"
    "AreaCodeRule=2\r\n"
    "AreaCodeLength=7\r\n"
    "StripOne=0\r\n"
    "SeparatorRule=0\r\n"
    "SeparatorLength=4\r\n"
    "SeparatorChar=47\r\n";

// Splits at \n only, so a line of a CRLF file keeps its trailing \r. A final line break adds no
// empty last line, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `after` that differ from `before`'s (the files have the same keys in the same order).
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
  // Lines are paired by position, not by key. A key inserted in the middle would shift the ones
  // after it and report them as changed too, while a line missing from the end of `after` is not
  // reported.
  const std::vector<std::string> a = Lines(before), b = Lines(after);
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The size check comes first so that a[i] is read only where it exists. The \r is cut off so
    // that tests can compare with plain text: "HighPriority=128\r" against "HighPriority=32\r"
    // gives "HighPriority=32". Without a \r, find returns npos and substr keeps the whole line.
    if (i >= a.size() || a[i] != b[i]) changed.push_back(b[i].substr(0, b[i].find('\r')));
  }
  return changed;
}

// Base of the other fixtures below as well, so their tests can open the program options through
// Run or Execute, and they inherit the clearing of both change hooks.
class ProgramOptionsTest : public OptionDialogTest {
protected:
  void TearDown() override {
    // Tests store lambdas here that refer to their own local variables. Those are gone once the
    // test body has returned, so both hooks are emptied before the base class tears down the rest.
    OnProgramOptionsChanged = nullptr;
    OnFormattingOptionsChanged = nullptr;
    OptionDialogTest::TearDown();
  }
  // Opens the dialog on `page`, runs `act` inside it, then closes it with `result`.
  void Run(int page, const std::function<void(TProgramForm&)>& act, TModalResult result) {
    // The step is queued before Execute because Execute returns only once the dialog is closed,
    // and it is this step that closes it. Capturing `act` and `result` by reference works because
    // both outlive that call.
    Steps({[&] {
      TProgramForm& form = Top<TProgramForm>();
      act(form);
      Close(form, result);
    }});
    TProgramForm::Execute(owner->Handle(), page, *settings);
  }
};

TEST_F(ProgramOptionsTest, ExecuteShowsThePageAskedForAndHelpFollowsThePage) {
  StartSettings();
  struct Case {
    int page;
    const char* sheet;
    std::intptr_t help;
  };
  // Pages 0 and 1 both lead to the general page, and so do the out-of-range values 9 and -1. The
  // phone book page has help context 0, yet its Help button must still report one request, with 0
  // in it.
  const Case cases[] = {{0, "GeneralSheet", 401}, {1, "GeneralSheet", 401}, {2, "CallLogSheet", 203},
                        {3, "PhoneBookSheet", 0},  {9, "GeneralSheet", 401}, {-1, "GeneralSheet", 401}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The list collects requests across the whole test. Without clearing it, the second case would
    // see two entries and the one-element match below would fail.
    helps.clear();
    Run(c.page, [&](TProgramForm& form) {
      EXPECT_EQ(form.PageControl()->ActivePage()->Name(), c.sheet);
      EXPECT_TRUE(form.PageControl()->ActivePage()->Visible());
      dynamic_cast<TButton*>(form.FindComponent("HelpBtn"))->Click();
    }, mrCancel);
    EXPECT_THAT(helps, ElementsAre(c.help));
  }
}

TEST_F(ProgramOptionsTest, TheHiddenPageHasNoTabAndCtrlTabSkipsIt) {
  StartSettings();
  Run(2, [&](TProgramForm& form) {
    TPageControl& pages = *form.PageControl();
    TTabSheet* internet = dynamic_cast<TTabSheet*>(form.FindComponent("InternetSheet"));
    // A failed ASSERT leaves only this lambda. Run still goes on to Close, so the dialog does not
    // stay open waiting for input.
    ASSERT_NE(internet, nullptr);
    EXPECT_FALSE(internet->TabVisible());
    EXPECT_EQ(pages.TabRect(internet->PageIndex()).Width(), 0);
    int changes = 0;
    // The handler already installed is copied into `previous` before the assignment replaces it,
    // and is then called from the new one. The form therefore reacts to a page change as usual
    // while the test counts.
    pages.OnChange = [&, previous = pages.OnChange](TComponent* sender) {
      ++changes;
      previous(sender);
    };
    pages.SelectNextPage(true);
    EXPECT_EQ(pages.ActivePage()->Name(), "PhoneBookSheet");
    EXPECT_EQ(form.HelpContext(), 0);
    // The phone book page is the last visible one in tab order, so the next step passes over the
    // hidden page and wraps round to the general page.
    pages.SelectNextPage(true);
    EXPECT_EQ(pages.ActivePage()->Name(), "GeneralSheet");
    EXPECT_EQ(form.HelpContext(), 401);
    // Two moves give two notifications: the skipped page must not raise one of its own.
    EXPECT_EQ(changes, 2);
  }, mrCancel);
}

TEST_F(ProgramOptionsTest, OKWithoutChangesLeavesTheFileAsItWasAndCancelNeverWrites) {
  StartSettings(kChangedProgram);
  // Read back from the file rather than taken from kChangedProgram, so the comparison covers
  // whatever else the file holds after the start.
  const std::string before = Ini();
  int changed = 0;
  OnProgramOptionsChanged = [&](TProgramForm&) { ++changed; };
  Run(0, [](TProgramForm&) {}, mrOk);
  EXPECT_EQ(Ini(), before);
  EXPECT_EQ(changed, 1);
  // Cancel after every control changed.
  Run(0, [](TProgramForm& form) {
    for (TCheckBox* box : {form.HighPriorityCB(), form.FormatNumberCB(), form.StripAreaCodeCB(), form.FormatNameCB(),
                           form.PhoneBookNamesCB(), form.LogConfirmDelCB(), form.AutoSaveLogCB(),
                           form.PBConfirmDelCB(), form.PBStripDirCB()}) {
      box->SetChecked(!box->Checked());
    }
  }, mrCancel);
  EXPECT_EQ(Ini(), before);
  EXPECT_EQ(changed, 1);
  // The settings object in memory must keep its value too. Unticking the priority box and storing
  // it would have left 32 here.
  EXPECT_EQ(settings->ProgOptions.HighPriority, 128);
}

TEST_F(ProgramOptionsTest, EachControlChangesExactlyItsKey) {
  struct Case {
    // A pointer to the accessor, not to a box: the form does not exist yet when the table is
    // built, and each case opens a new one.
    TCheckBox* (TProgramForm::*box)() const;
    const char* line;
  };
  const Case cases[] = {
      {&TProgramForm::HighPriorityCB, "HighPriority=32"},
      {&TProgramForm::AutoSaveLogCB, "AutoSaveLog=1"},
      {&TProgramForm::LogConfirmDelCB, "LogConfirmDel=1"},
      {&TProgramForm::FormatNameCB, "FormatName=0"},
      {&TProgramForm::PhoneBookNamesCB, "PhoneBookNames=1"},
      {&TProgramForm::FormatNumberCB, "FormatNumber=1"},
      {&TProgramForm::StripAreaCodeCB, "StripAreaCode=1"},
      {&TProgramForm::PBConfirmDelCB, "PBConfirmDel=1"},
      {&TProgramForm::PBStripDirCB, "PBStripDir=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts again from the same file, so the one click is the only difference. Since
    // the stored flags are 0, a click turns its key to 1; the priority box is the exception, going
    // from 128 to 32.
    StartSettings(kChangedProgram);
    const std::string before = Ini();
    Run(0, [&](TProgramForm& form) { (form.*c.box)()->Click(); }, mrOk);
    EXPECT_THAT(ChangedLines(before, Ini()), ElementsAre(c.line));
  }
}

TEST_F(ProgramOptionsTest, ThePriorityBoxIsTickedOnlyForHighPriorityAndTheServiceBoxIsHiddenAndOff) {
  struct Case {
    const char* stored;
    bool ticked;
    const char* saved;
  };
  // The box knows only two states, so a stored 64 shows as unticked and OK writes it back as 32.
  // Pressing OK can thus change this key without a click.
  const Case cases[] = {{"128", true, "HighPriority=128"}, {"64", false, "HighPriority=32"},
                        {"32", false, "HighPriority=32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // SystemService starts at 1 on purpose: the hidden box must still come up unticked, and OK
    // must then write 0 over the stored 1.
    StartSettings(std::string("[PROGRAM]\r\nHighPriority=") + c.stored + "\r\nSystemService=1\r\n");
    Run(0, [&](TProgramForm& form) {
      EXPECT_EQ(form.HighPriorityCB()->Checked(), c.ticked);
      EXPECT_FALSE(form.SystemServiceCB()->Visible());
      EXPECT_FALSE(form.SystemServiceCB()->Checked());
      EXPECT_EQ(form.HighPriorityCB()->Top(), form.SystemServiceCB()->Top()) << "in the hidden box's place";
    }, mrOk);
    // The line break is part of the search text so that the value has to match to its end;
    // "HighPriority=32" alone would also be found in "HighPriority=320".
    EXPECT_NE(Ini().find(std::string(c.saved) + "\r\n"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find("SystemService=0\r\n"), std::string::npos);
  }
}

TEST_F(ProgramOptionsTest, TheAreaCodeCaptionFollowsTheNumberFormatBox) {
  for (const char* stored : {"0", "1"}) {
    SCOPED_TRACE(stored);
    StartSettings(std::string("[PROGRAM]\r\nFormatNumber=") + stored + "\r\n");
    Run(0, [&](TProgramForm& form) {
      const bool formatted = stored[0] == '1';
      EXPECT_EQ(form.StripAreaCodeCB()->Caption(), formatted ? kStripFormatted : kStripPlain);
      // Two clicks from each stored value test the caption in both directions and show that it
      // depends on the box's present state, not on the value loaded from the file.
      form.FormatNumberCB()->Click();
      EXPECT_EQ(form.StripAreaCodeCB()->Caption(), formatted ? kStripPlain : kStripFormatted);
      form.FormatNumberCB()->Click();
      EXPECT_EQ(form.StripAreaCodeCB()->Caption(), formatted ? kStripFormatted : kStripPlain);
    }, mrCancel);
  }
}

TEST_F(ProgramOptionsTest, FontSamplesShowTheRealSizeAtEightPointsAndTheChoiceIsStored) {
  StartSettings("[PROGRAM]\r\nCIDLogFont=MS Sans Serif,12,1000,clWindowText\r\n");
  // The font the simulated font dialog hands back. Left unset, as in the cancel test below, the
  // dialog counts as cancelled.
  dialogs->chosenFont = std::make_unique<TFont>();
  dialogs->chosenFont->SetName("Arial");
  dialogs->chosenFont->SetSize(10);
  dialogs->chosenFont->SetStyle(static_cast<TFontStyles>(TFontStyle::fsItalic));
  Run(2, [&](TProgramForm& form) {
    TEdit& log = *form.CIDLogFontEdit();
    EXPECT_EQ(log.Text(), "DejaVu Sans (12 pts)") << "the family that draws the stored face";
    EXPECT_EQ(log.Font().Size(), 8);
    EXPECT_TRUE(HasStyle(log.Font().Style(), TFontStyle::fsBold));
    // The sample is drawn at 8 points whatever the real size, so the real size is kept in this
    // field. Saving the size of the edit's font instead would turn the stored 12 into 8.
    EXPECT_EQ(form.CIDLogFontSize, 12);
    EXPECT_EQ(form.PBFontEdit()->Text(), "DejaVu Sans (8 pts)");
    dynamic_cast<TButton*>(form.FindComponent("PBFontBtn"))->Click();
    EXPECT_EQ(form.PBFontEdit()->Text(), "DejaVu Sans (10 pts)") << "the family that draws Arial";
    EXPECT_EQ(form.PBFontEdit()->Font().Size(), 8);
    EXPECT_EQ(form.PBFontSize, 10);
  }, mrOk);
  // The dialog started on the sample's font at its real size and offered 8 to 12 points.
  EXPECT_THAT(dialogs->fontsOffered, ElementsAre("DejaVu Sans,8,8-12"));
  // The log font was not touched, yet OK stores it under the family that draws it: "MS Sans Serif"
  // becomes "DejaVu Sans", while size 12 and the bold flag 1000 stay. The chosen italic font gets
  // the flags 0100.
  EXPECT_NE(Ini().find("CIDLogFont=DejaVu Sans,12,1000,clWindowText\r\n"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("PBFont=DejaVu Sans,10,0100,clWindowText\r\n"), std::string::npos) << Ini();
}

TEST_F(ProgramOptionsTest, ACancelledFontDialogChangesNothing) {
  StartSettings();
  const std::string before = Ini();
  Run(3, [&](TProgramForm& form) {
    dynamic_cast<TButton*>(form.FindComponent("PBFontBtn"))->Click();
    EXPECT_EQ(form.PBFontEdit()->Text(), "DejaVu Sans (8 pts)");
  }, mrOk);
  EXPECT_EQ(Ini(), before);
}

// ---- The formatting options dialog

class FormattingOptionsTest : public ProgramOptionsTest {
protected:
  void RunFormatting(const std::function<void(TFormattingOptionsForm&)>& act, TModalResult result) {
    // Same pattern as Run: queue the step that acts and closes, then open the dialog. No page is
    // passed, since this dialog is opened without one.
    Steps({[&] {
      TFormattingOptionsForm& form = Top<TFormattingOptionsForm>();
      act(form);
      Close(form, result);
    }});
    TFormattingOptionsForm::Execute(owner->Handle(), *settings);
  }
  static void Type(TWinControl& control, const std::string& text) {
    control.SetFocus();
    InputText(text);
  }
};

TEST_F(FormattingOptionsTest, TheStoredRulesSelectTheirButtonsAndOKStoresTheSelection) {
  struct Case {
    const char* areaRule;
    const char* separatorRule;
    TRadioButton* (TFormattingOptionsForm::*area)() const;
    TRadioButton* (TFormattingOptionsForm::*grouping)() const;
    const char* savedArea;
    const char* savedSeparator;
  };
  const Case cases[] = {
      {"0", "0", &TFormattingOptionsForm::AreaCodeNeverRB, &TFormattingOptionsForm::NoGroupingRB, "AreaCodeRule=0",
       "SeparatorRule=0"},
      {"2", "1", &TFormattingOptionsForm::AreaCodeAlwaysRB, &TFormattingOptionsForm::GroupingRB, "AreaCodeRule=2",
       "SeparatorRule=1"},
      // A rule out of range keeps the layout's selection, which OK then stores.
      {"3", "7", &TFormattingOptionsForm::AreaCodeLengthRB, &TFormattingOptionsForm::GroupingRB, "AreaCodeRule=1",
       "SeparatorRule=1"},
  };
  // The cases tie rule numbers to buttons: area code 0 is never, 1 by length, 2 always; separator
  // 0 is no grouping, 1 is grouping. The stored 3 and 7 therefore come back from OK as 1 and 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.areaRule);
    StartSettings(std::string("[PROGRAM]\r\nAreaCodeRule=") + c.areaRule + "\r\nSeparatorRule=" + c.separatorRule +
                  "\r\n");
    RunFormatting([&](TFormattingOptionsForm& form) {
      EXPECT_TRUE((form.*c.area)()->Checked());
      EXPECT_TRUE((form.*c.grouping)()->Checked());
    }, mrOk);
    EXPECT_NE(Ini().find(std::string(c.savedArea) + "\r\n"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find(std::string(c.savedSeparator) + "\r\n"), std::string::npos) << Ini();
  }
}

TEST_F(FormattingOptionsTest, TheSeparatorBoxStoresItsOneCharacter) {
  struct Case {
    std::function<void(TFormattingOptionsForm&)> act;
    const char* shown;  // after leaving the box
    const char* saved;
  };
  // The key holds the character's code: "." is 46, "/" is 47, a space is 32. An empty box is saved
  // as a space in either case, but the space appears in the box only when the focus leaves it,
  // which is why the second and third cases differ in `shown`.
  const Case cases[] = {
      {[](TFormattingOptionsForm& form) { form.SeparatorCB()->SetText("."); }, ".", "SeparatorChar=46"},
      {[](TFormattingOptionsForm& form) {
         // The box must have the focus first; otherwise focusing the other control would not count
         // as leaving this one.
         form.SeparatorCB()->SetFocus();
         form.SeparatorCB()->SetText("");
         form.StripOneCB()->SetFocus();
       },
       " ", "SeparatorChar=32"},
      {[](TFormattingOptionsForm& form) { form.SeparatorCB()->SetText(""); }, "", "SeparatorChar=32"},
      {[](TFormattingOptionsForm& form) {
         form.SeparatorCB()->SetFocus();
         form.SeparatorCB()->SetItemIndex(1);
       },
       "/", "SeparatorChar=47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    StartSettings();
    RunFormatting([&](TFormattingOptionsForm& form) {
      EXPECT_EQ(form.SeparatorCB()->Text(), "-");
      EXPECT_EQ(form.SeparatorCB()->MaxLength(), 1);
      c.act(form);
      EXPECT_EQ(form.SeparatorCB()->Text(), c.shown);
    }, mrOk);
    EXPECT_NE(Ini().find(std::string(c.saved) + "\r\n"), std::string::npos) << Ini();
  }
}

TEST_F(FormattingOptionsTest, TheUpDownsStopAtTheirLimitsAndTypingSelectsTheOption) {
  StartSettings("[PROGRAM]\r\nAreaCodeRule=0\r\nAreaCodeLength=14\r\nSeparatorRule=0\r\nSeparatorLength=2\r\n");
  RunFormatting([&](TFormattingOptionsForm& form) {
    TUpDown& area = *form.AreaCodeLengthUpDown();
    TUpDown& grouping = *form.GroupingUpDown();
    // One step takes 14 to the upper limit of 15 and the other two must have no effect. Likewise
    // below, 2 goes down to 1 and stays there.
    for (int i = 0; i < 3; ++i) area.StepBy(TUDBtnType::btNext);
    EXPECT_EQ(area.Position(), 15);
    for (int i = 0; i < 3; ++i) grouping.StepBy(TUDBtnType::btPrev);
    EXPECT_EQ(grouping.Position(), 1);
    EXPECT_EQ(form.AreaCodeLengthEdit()->MaxLength(), 2);
    EXPECT_EQ(form.GroupingEdit()->MaxLength(), 2);
    // Typing into the edits selects the options they belong to.
    form.GroupingEdit()->SetText("4");
    // Both rules were loaded as 0, so the checked buttons come from changes made in the dialog and
    // not from the file.
    EXPECT_TRUE(form.GroupingRB()->Checked());
    form.AreaCodeLengthEdit()->SetText("9");
    EXPECT_TRUE(form.AreaCodeLengthRB()->Checked());
  }, mrOk);
  // The typed 9 and 4 must be saved, not the 15 and 1 that the up-downs reached before: the text
  // typed last decides the length.
  for (const char* line : {"AreaCodeRule=1", "AreaCodeLength=9", "SeparatorRule=1", "SeparatorLength=4"}) {
    EXPECT_NE(Ini().find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << Ini();
  }
}

TEST_F(FormattingOptionsTest, CancelChangesNeitherTheFieldsNorTheFile) {
  StartSettings(kChangedProgram);
  const std::string before = Ini();
  // A copy, not a reference, so that it keeps the values from before the dialog. `now` further
  // down refers to the live fields they are compared with.
  const formatOptionsStruct fields = settings->Formatting;
  int changed = 0;
  OnFormattingOptionsChanged = [&](TFormattingOptionsForm&) { ++changed; };
  RunFormatting([&](TFormattingOptionsForm& form) {
    // Every control is moved off its stored value, so a field written despite Cancel would show:
    // rule 2 to 0, length 7 to 12, grouping length 4 to 6, separator "/" to ".".
    form.AreaCodeNeverRB()->SetChecked(true);
    form.AreaCodeLengthUpDown()->SetPosition(12);
    form.StripOneCB()->Click();
    form.GroupingRB()->SetChecked(true);
    form.GroupingUpDown()->SetPosition(6);
    form.SeparatorCB()->SetText(".");
  }, mrCancel);
  EXPECT_EQ(Ini(), before);
  EXPECT_EQ(changed, 0);
  const formatOptionsStruct& now = settings->Formatting;
  EXPECT_EQ(now.AreaCodeRule, fields.AreaCodeRule);
  EXPECT_EQ(now.AreaCodeLength, fields.AreaCodeLength);
  EXPECT_EQ(now.StripOne, fields.StripOne);
  EXPECT_EQ(now.SeparatorRule, fields.SeparatorRule);
  EXPECT_EQ(now.SeparatorLength, fields.SeparatorLength);
  EXPECT_EQ(now.SeparatorChar, fields.SeparatorChar);
}

TEST_F(FormattingOptionsTest, ItsOKSavesAtOnceEvenWhenTheProgramOptionsAreCancelled) {
  StartSettings();
  std::vector<std::string> calls;
  OnFormattingOptionsChanged = [&](TFormattingOptionsForm&) { calls.push_back("formatting"); };
  OnProgramOptionsChanged = [&](TProgramForm&) { calls.push_back("program"); };
  // The click opens the formatting dialog on top of the program options, so the second step finds
  // it as the top form. After it closes, the program options are on top again for the third step.
  Steps({[&] { dynamic_cast<TButton*>(Top<TProgramForm>().FindComponent("FormattingBtn"))->Click(); },
         [&] {
           TFormattingOptionsForm& form = Top<TFormattingOptionsForm>();
           form.GroupingUpDown()->SetPosition(4);
           form.SeparatorCB()->SetText("/");
           dynamic_cast<TButton*>(form.FindComponent("HelpBtn"))->Click();
           Close(form, mrOk);
         },
         [&] {
           // Checked while the program options are still open, which proves that the save came
           // from the formatting dialog's own OK and did not wait for the outer dialog.
           EXPECT_THAT(calls, ElementsAre("formatting"));
           EXPECT_NE(Ini().find("SeparatorLength=4\r\n"), std::string::npos);
           Close(Top<TProgramForm>(), mrCancel);
         }});
  TProgramForm::Execute(owner->Handle(), 2, *settings);
  EXPECT_THAT(calls, ElementsAre("formatting"));
  EXPECT_THAT(helps, ElementsAre(204));
  EXPECT_NE(Ini().find("SeparatorLength=4\r\n"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("SeparatorChar=47\r\n"), std::string::npos) << Ini();
}


// ---- Dialing properties

class DialingPropertiesTest : public ProgramOptionsTest {
protected:
  void SetUp() override {
    ProgramOptionsTest::SetUp();
    previousHook_ = InstallDialingPropertiesDialog();
    StartSettings();
    AppTelephony().InitializeTapi(owner->Handle(), "Quorvel");
  }
  void TearDown() override {
    // The hook is put back before the base class tears down, so the dialog installed in SetUp does
    // not carry over into other tests.
    SetTranslateDialogHook(previousHook_);
    ProgramOptionsTest::TearDown();
  }
  // Presses "Configure Dialing Properties" in the program options; the `inside` steps run in what it opened (each
  // one's input handled before the next runs), then the program options close with `programResult`.
  std::string ConfigureDialing(const std::vector<std::function<void()>>& inside, TModalResult programResult) {
    // Filled by the second step, after the button was pressed and before the `inside` steps run.
    // It names the active form at that moment, so it is "TProgramForm" when the press opened no
    // form.
    std::string opened;
    std::vector<std::function<void()>> steps = {
        [&] { dynamic_cast<TButton*>(Top<TProgramForm>().FindComponent("DialingBtn"))->Click(); },
        [&] { opened = screen->ActiveForm()->ClassName(); }};
    steps.insert(steps.end(), inside.begin(), inside.end());
    // Expects the program options to be the top form again, so the `inside` steps must close
    // whatever form was opened.
    steps.push_back([&] { Close(Top<TProgramForm>(), programResult); });
    Steps(steps);
    TProgramForm::Execute(owner->Handle(), 0, *settings);
    return opened;
  }

  TTranslateDialogHook previousHook_;
};

TEST_F(DialingPropertiesTest, WithoutProviderLocationsTheOwnDialogStoresTheAreaCodeReadAgainOnClose) {
  // Loads the area code before the dialog opens and requires it to be empty, so the 905 found
  // afterwards can only come from the reading done on close.
  AppTelephony().LoadLocalAreaCode();
  ASSERT_EQ(AppTelephony().LocalAreaCode(), "");
  const std::string opened = ConfigureDialing(
      {[&] {
         auto& form = Top<TDialingPropertiesForm>();
         EXPECT_EQ(form.Caption(), "Dialing Properties");
         EXPECT_EQ(form.LocationEdit()->Text(), "Default Location");
         EXPECT_EQ(form.AreaCodeEdit()->MaxLength(), 8);
         form.AreaCodeEdit()->SetText("905");
         Close(form, mrOk);
       }},
      mrCancel);
  EXPECT_EQ(opened, "TDialingPropertiesForm");
  // With no locations in the provider, the button must use the installed dialog and not call the
  // provider's.
  EXPECT_TRUE(provider->DialogCalls().empty());
  // Read again although the program options were cancelled.
  EXPECT_EQ(AppTelephony().LocalAreaCode(), "905");
  EXPECT_EQ(ReadDialingLocation().AreaCode, "905");
}

TEST_F(DialingPropertiesTest, CancelStoresNothing) {
  WriteDialingLocation({"Office", "416"});
  ConfigureDialing({[&] {
                     auto& form = Top<TDialingPropertiesForm>();
                     EXPECT_EQ(form.LocationEdit()->Text(), "Office");
                     EXPECT_EQ(form.AreaCodeEdit()->Text(), "416");
                     form.AreaCodeEdit()->SetText("905");
                     Close(form, mrCancel);
                   }},
                   mrOk);
  EXPECT_EQ(ReadDialingLocation().AreaCode, "416");
  // The location was written after SetUp and the test does not load the area code itself, so 416
  // shows that closing the dialog reads it again even after Cancel.
  EXPECT_EQ(AppTelephony().LocalAreaCode(), "416");
}

TEST_F(DialingPropertiesTest, AProviderWithLocationsShowsItsOwnDialogAndNoFormOpens) {
  // One location is enough to send the button to the provider's dialog. That opens no form here,
  // so there are no `inside` steps to run.
  provider->Locations = {{1, "Default Location", "416", 1}};
  const std::string opened = ConfigureDialing({}, mrCancel);
  EXPECT_EQ(opened, "TProgramForm");
  ASSERT_EQ(provider->DialogCalls().size(), 1u);
  // The first 20 characters are the call's name and the space after it; what follows in the record
  // is left unchecked.
  EXPECT_EQ(provider->DialogCalls()[0].substr(0, 20), "lineTranslateDialog ");
}
} // namespace
} // namespace qv::testing
