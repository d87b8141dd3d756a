// The phone-book entry editor in the running program, headless, driven by a scenario's input, read back from the
// phone book's tables; its file menus choosing, testing and clearing files; its looks headless and under Xvfb; and a
// caller's program file started when its entry calls.
#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/records/qv_directory.h"
#include "app/records/records_ui.h"
#include "app/shell/tests/program_scenario.h"
#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// The clock of these runs; the sounds played are logged.
TProgramScenario Options() {
  // A fixed clock keeps what the program shows from depending on the day the tests run. The sound
  // log fills the run's `sounds`, which the file menu test compares as a whole.
  TProgramScenario options;
  options.clock = "2026-01-05T10:00:00";
  options.logSounds = true;
  return options;
}

// Runs the scenario headless with a home of its own. Answers what the program recorded.
TProgramScenarioRun RunScenario(const TestFolder& home, const std::string& scenario) {
  TProgramScenarioRun run = RunScenarioInProgram(home, "", scenario, Options());
  // Checked here so that no test has to, and with EXPECT, so a run that ended badly still comes
  // back and the caller's own checks report on its events and dumps as well.
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run;
}

// A file of `length` characters' path in `folder`, made.
std::string FileWithPathLength(const std::string& folder, std::size_t length) {
  // The 5 is the slash and ".wav". For a folder of 20 characters and a length of 250 that leaves
  // 225 letters: 20 + 1 + 225 + 4 = 250. The length must be at least the folder's plus 5, or the
  // unsigned subtraction wraps round to a huge count.
  const std::string path = folder + "/" + std::string(length - folder.size() - 5, 'a') + ".wav";
  // The file has to exist, so that a refusal of its path can only be about the length. Its four
  // bytes are no playable sound: choose it, but don't test it.
  WriteFile(path, "RIFF");
  return path;
}

// The entry editor's "..." menus hold Select File, Clear Selection and Test, in that order: Down picks the first
// entry, Up the last one.
std::string MenuChoice(const std::string& button, const std::string& keys) {
  // The click opens the button's menu, the keys move through it and the enter added at the end
  // takes the entry reached. So "down" is Select File, "down down" Clear Selection, and "up" wraps
  // round to Test.
  std::string lines = "click PhoneBookRecordForm." + button + "\n";
  // Splits the keys at single spaces, one scenario line each: "down down" gives "key down" twice.
  // Empty keys give no key line, and two spaces in a row would give a line with an empty key.
  for (const char* at = keys.c_str(); *at != '\0';) {
    const char* end = std::strchr(at, ' ');
    const std::string key = end != nullptr ? std::string(at, end) : std::string(at);
    lines += "key " + key + "\n";
    // After the last key there is no space to step over, so this lands on the terminating zero and
    // ends the loop.
    at = end != nullptr ? end + 1 : at + key.size();
  }
  return lines + "key enter\n";
}

// The phone book of `home` as "NAME|PRIORITY|NUMBER|LOCATION" rows, by number.
std::vector<std::string> PhoneBook(const TestFolder& home) {
  std::vector<std::string> rows;
  // Reads the tables in the test's own process, so call it after RunScenario has returned and the
  // program has ended. The rows are gathered through the captured reference.
  WithHomeDatabases(home, [&](TRecordingUI& ui, TQVDatabaseGroup& group, const formatOptionsStruct& formatting) {
    TQVDirectory directory(home.Path() + "/db", formatting, group, ui);
    directory.Open();
    {
      // The block ends the query's life before the directory is closed below.
      novrix::TNOVRIXQuery query(nullptr);
      query.SetDatabaseName("QVDirectoryDB");
      // The join gives a row for each number, so an entry with two numbers appears twice and one
      // without numbers not at all.
      query.SQL().Add("SELECT NAME, PRIORITY, PHONE_NUM, LOCATION FROM QVNames NAM, QVNumbers NUM");
      query.SQL().Add("WHERE NAM.RECORD_NUM = NUM.RECORD_NUM ORDER BY PHONE_NUM");
      query.Open();
      for (query.First(); !query.Eof(); query.Next()) {
        rows.push_back(query.Fields(0).AsString() + "|" + query.Fields(1).AsString() + "|" +
                       query.Fields(2).AsString() + "|" + query.Fields(3).AsString());
      }
      query.Close();
    }
    directory.Close();
  });
  return rows;
}

TEST(ProgramEntryEditor, ANewEntryIsTypedInAndSaved) {
  TestFolder home;
  // Smith is typed without a click first, as a new entry opens with its name field focused. Enter
  // adds the typed number to the entry's list and goes back to the number field, so 9055551234
  // needs no click either. That number is Jones's, so enter brings up the box instead of adding
  // it. The last open asks for "smith" in small letters and still finds the entry.
  const std::string events = RunScenario(home,
                                         "phonebook 9055551234 name=\"Jones\"\n"
                                         "open entry new\n"
                                         "type Smith\n"
                                         "click PhoneBookRecordForm.PhoneNumberEdit\n"
                                         "type 5550100\n"
                                         "click PhoneBookRecordForm.LocationEdit\n"
                                         "type Home\n"
                                         "key enter\n"
                                         "type 9055551234\n"
                                         "key enter\n"
                                         "click box.OK\n"
                                         "click PhoneBookRecordForm.OKBtn\n"
                                         "open entry smith\n"
                                         "dump " + home.Path() + "/again.txt\n"
                                         "click PhoneBookRecordForm.CancelBtn\n")
                                 .events;
  EXPECT_EQ(events,
            "box \"Quorvel\" \"The number 9055551234 already exists for entry 'Jones'\" icon=warning -> OK\n");
  // Smith has only the number that was accepted, and Jones keeps the refused one. N is the
  // priority of an entry where none was chosen, and the empty end of Jones's row is a location
  // never given.
  EXPECT_THAT(PhoneBook(home), ::testing::ElementsAre("Smith|N|5550100|Home", "Jones|N|9055551234|"));
  EXPECT_THAT(ReadFile(home.Path() + "/again.txt"),
              ::testing::HasSubstr("window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" "
                                   "caption=\"Smith Properties\""));
}

// A second request for the editor while one is open (new or an entry's name) brings the open one forward: no
// second form, no box, and the open one goes on with what was typed.
TEST(ProgramEntryEditor, ASecondRequestFocusesTheOpenEditor) {
  for (const char* again : {"new", "Jones"}) {
    SCOPED_TRACE(again);
    // A home for each pass, so the Smith saved in the first is not in the phone book of the
    // second.
    TestFolder home;
    // The name is typed before the second request and the number after it. They end up in one
    // saved entry only if both went to the same form.
    const std::string events = RunScenario(home,
                                           "phonebook 9055551234 name=\"Jones\"\n"
                                           "open entry new\n"
                                           "type Smith\n"
                                           "open entry " + std::string(again) + "\n"
                                           "click PhoneBookRecordForm.PhoneNumberEdit\n"
                                           "type 5550100\n"
                                           "key enter\n"
                                           "click PhoneBookRecordForm.OKBtn\n")
                                   .events;
    EXPECT_EQ(events, "");
    EXPECT_THAT(PhoneBook(home), ::testing::ElementsAre("Smith|N|5550100|", "Jones|N|9055551234|"));
  }
}

TEST(ProgramEntryEditor, ANameStopsAtTheFieldsTwentyCharacters) {
  TestFolder home;
  // Types 25 letters, A to Y, of which the field takes the first 20, A to T. The caption follows
  // the name while it is typed, so the dump can show this before anything is saved.
  RunScenario(home,
              "open entry new\n"
              "type ABCDEFGHIJKLMNOPQRSTUVWXY\n"
              "dump " + home.Path() + "/editor.txt\n"
              "click PhoneBookRecordForm.CancelBtn\n");
  EXPECT_THAT(ReadFile(home.Path() + "/editor.txt"),
              ::testing::HasSubstr("caption=\"ABCDEFGHIJKLMNOPQRST Properties\""));
}

// Select File through the open dialog (a path beyond the fields' 250 characters is refused there), Test of each
// field, Clear Selection; the tests of missing files are told.
TEST(ProgramEntryEditor, TheFileMenusChooseTestAndClearFiles) {
  TestFolder home;
  const std::string sound = home.Path() + "/ring.wav";
  fs::copy_file(QV_RESOURCES "/../sounds/qvsnd-0.wav", sound);
  const std::string script = home.Path() + "/caller.sh";
  const std::string marker = home.Path() + "/ran";
  WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
  // Adds the execute bit and keeps the others. It is what makes Test run the script, while the
  // plain text file below is opened as a document.
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  const std::string document = home.Path() + "/notes.txt";
  WriteFile(document, "notes\n");
  // One character over the limit and one exactly at it.
  const std::string tooLong = FileWithPathLength(home.Path(), 251);
  const std::string longest = FileWithPathLength(home.Path(), 250);
  const std::string dump = home.Path() + "/editor.txt";
  // Gone's two missing files are tested first, each answered by a box. Then Smith's sound goes
  // through the path that is too long, the longest allowed and the real sound, which alone is
  // tested. Its program file is the script and then the document, each tested once chosen.
  // Clearing the sound comes last, so the final dump shows an empty sound beside a launch file
  // that stayed.
  const TProgramScenarioRun run = RunScenario(
      home, "phonebook 5550000 name=\"Gone\" sound=\"/nowhere/a.wav\" launch=\"/nowhere/run\"\n"
            "open entry Gone\n" +
                MenuChoice("SoundBtn", "up") + "click box.OK\n" + MenuChoice("LaunchBtn", "up") +
                "click box.OK\n"
                "click PhoneBookRecordForm.CancelBtn\n"
                "open entry new\n"
                "type Smith\n"
                "click PhoneBookRecordForm.PhoneNumberEdit\n"
                "type 5550100\n"
                "key enter\n" +
                MenuChoice("SoundBtn", "down") + "type " + tooLong + "\nkey enter\n"
                "dump " + dump + ".refused\n"
                "click box.OK\n"
                "key esc\n" +
                MenuChoice("SoundBtn", "down") + "type " + longest + "\nkey enter\n"
                "dump " + dump + ".longest\n" +
                MenuChoice("SoundBtn", "down") + "type " + sound + "\nkey enter\n" + MenuChoice("SoundBtn", "up") +
                MenuChoice("LaunchBtn", "down") + "type " + script + "\nkey enter\n" +
                MenuChoice("LaunchBtn", "up") + MenuChoice("LaunchBtn", "down") + "type " + document +
                "\nkey enter\n" + MenuChoice("LaunchBtn", "up") + MenuChoice("SoundBtn", "down down") +
                "dump " + dump + "\n"
                "click PhoneBookRecordForm.OKBtn\n");
  // Compared as a whole and in order, so this also shows that the path of 250 characters brought
  // up no box.
  EXPECT_EQ(run.events,
            "box \"Quorvel\" \"The file '/nowhere/a.wav' does not exist.\" icon=warning -> OK\n"
            "box \"Quorvel\" \"The file '/nowhere/run' does not exist.\" icon=warning -> OK\n"
            "box \"Quorvel\" \"File paths are limited to 250 characters.\" icon=warning -> OK\n"
            "run " + script + "\n"
            "open " + document + "\n");
  // Dumped while the box was still up: the refusal leaves the file dialog open behind it, which is
  // why the scenario needs escape before it opens the menu again.
  EXPECT_THAT(ReadFile(dump + ".refused"), ::testing::HasSubstr("window class=TFileDialogForm"));
  EXPECT_THAT(ReadFile(dump + ".longest"), ::testing::HasSubstr("SoundDBEdit kind=TDBEdit text=\"" + longest + "\""));
  // Just one sound: choosing a file plays nothing, and neither does testing a missing one.
  EXPECT_EQ(run.sounds, "play " + sound + "\n");
  // The script is a process of its own and may still be at work when the program has ended, so its
  // marker gets up to 500 times 10 ms, 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
  const std::string editor = ReadFile(dump);
  EXPECT_THAT(editor, ::testing::HasSubstr("SoundDBEdit kind=TDBEdit text=\"\""));
  EXPECT_THAT(editor, ::testing::HasSubstr("LaunchDBEdit kind=TDBEdit text=\"" + document + "\""));
  // The list shows the number formatted, "555-0100" for the 5550100 typed in. The empty text after
  // it is the location.
  EXPECT_THAT(editor, ::testing::HasSubstr("    row 0 level=0 \"555-0100\" \"\" group=0 focused=1 selected=1\n"));
}

// The editor for a new entry, and with its priority list open, looks the same headless and under X.
TEST(ProgramEntryEditor, TheEditorLooksAlikeHeadlessAndUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  // The second step opens no editor itself. It uses the one the first step leaves open, so their
  // order matters; escape closes the priority list and Cancel then the editor.
  ExpectWindowsLookAlike(server.Display(), "",
                         {{"entry", "open entry new\ntype Smith\nclick PhoneBookRecordForm.PhoneNumberEdit\n"
                                    "type 4165550100\nclick PhoneBookRecordForm.LocationEdit\ntype Home\n"
                                    "key enter\nNAME\n"},
                          {"priority", "click PhoneBookRecordForm.PriorityDBCombo\nNAME\nkey esc\n"
                                       "click PhoneBookRecordForm.CancelBtn\n"}},
                         Options());
}

TEST(ProgramEntryEditor, ACallersProgramFileRuns) {
  TestFolder home;
  const std::string script = home.Path() + "/caller.sh";
  const std::string marker = home.Path() + "/ran";
  WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  // The caller's number is the entry's, digit for digit, while the name comes in capitals. Running
  // programs is switched on before the call is offered.
  const std::string events = RunScenario(home,
                                         "set CallHandling.RunPrograms 1\n"
                                         "phonebook 9055551234 name=\"Smith\" launch=\"" + script + "\"\n"
                                         "open\n"
                                         "offer\n"
                                         "callerid number=\"9055551234\" name=\"SMITH\"\n"
                                         "idle\n")
                                 .events;
  // Looks for the run line alone, so other events recorded during the call don't matter here.
  EXPECT_THAT(events, ::testing::HasSubstr("run " + script + "\n"));
  // The event tells that the script was started, the marker that it really ran, again with up to 5
  // seconds to appear.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

} // namespace
} // namespace qv::testing
