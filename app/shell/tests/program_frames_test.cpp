// The call-log and phone-book frames in the running program, driven by scenarios: calls logged by simulated calls
// show newest first, Find Next moves on and says when nothing is left, the log prints to PDF pages read back with
// pdftotext, the phone-book frame's popup menu makes a new entry, Enter edits one, its printing is refused; and
// the frames look alike headless and under Xvfb.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/records/qv_log.h"
#include "app/records/records_ui.h"
#include "app/shell/tests/dump_lines.h"
#include "app/shell/tests/program_scenario.h"
#include "engine/datasets/session.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The clock of these runs; printed pages go to home/prints.
TProgramScenario Options() {
  TProgramScenario options;
  options.clock = "2026-01-05T10:00:00";
  options.shots = ".";
  options.printer = "prints";
  return options;
}

// Runs the scenario headless with a home of its own whose settings file starts with `ini`. Answers the events the
// program recorded.
std::string RunScenario(const TestFolder& home, const std::string& ini, const std::string& scenario) {
  const TProgramScenarioRun run = RunScenarioInProgram(home, ini, scenario, Options());
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.events;
}

// Logs `count` calls in the home's db folder, a minute apart on 2026-01-04 from 08:00, named CALLER 000 ... .
void LogCalls(const TestFolder& home, int count) {
  std::vector<std::pair<std::string, TDateTime>> calls;
  for (int i = 0; i < count; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "CALLER %03d", i);
    calls.emplace_back(name, EncodeDate(2026, 1, 4) + (8 * 60 + i) / 1440.0);
  }
  LogCallsInHome(home, calls);
}

// The text of a PDF, laid out.
std::string PdfText(const std::string& pdf) {
  const std::string text = pdf + ".txt";
  if (std::system(("pdftotext -layout '" + pdf + "' '" + text + "'").c_str()) != 0) return "(pdftotext failed)";
  return ReadFile(text);
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const char* const kThreeCalls =
    "location 416\n"
    "open\n"
    "offer\ncallerid number=\"9055551234\" name=\"SMITH JOHN\"\nidle\n"
    "offer\ncallerid number=\"4165550000\" name=\"DOE JANE\"\nidle\n"
    "offer\ncallerid number=\"5550100\" name=\"BAKER ANN\"\nidle\n";

TEST(ProgramFrames, CallsShowNewestFirstAreFoundAndPrinted) {
  TestFolder home;
  const std::string events = RunScenario(home, "",
                                         std::string(kThreeCalls) +
                                             "dump " + home.Path() + "/calls.txt\n"
                                             "frame find smith\n"
                                             "dump " + home.Path() + "/found.txt\n"
                                             "frame find smith\n"
                                             "click box.OK\n"
                                             "dump " + home.Path() + "/again.txt\n"
                                             "frame print 1 all\n");
  const std::string calls = ReadFile(home.Path() + "/calls.txt");
  EXPECT_THAT(Lines(calls, "columns \"Name\""), ::testing::Contains("columns \"Name\" \"Number\" \"Date\" \"Rings\""));
  // The phone book is empty: its grid lists no rows.
  const std::vector<std::string> rows = Lines(calls, "row ");
  ASSERT_EQ(rows.size(), 3u) << calls;
  EXPECT_THAT(rows[0], HasSubstr("\"BAKER ANN\" \"555-0100\""));
  // The local area code given (416) is left out.
  EXPECT_THAT(rows[1], HasSubstr("\"DOE JANE\" \"555-0000\""));
  EXPECT_THAT(rows[2], HasSubstr("\"SMITH JOHN\" \"(905) 555-1234\""));
  EXPECT_THAT(Lines(ReadFile(home.Path() + "/found.txt"), "row 2 "), ::testing::Contains(HasSubstr("focused=1")));
  // The repeated search moves on, finds nothing more and leaves the focus.
  EXPECT_THAT(events, HasSubstr("box \"Quorvel\" \"No more occurrences of \\\"SMITH\\\" found.\" icon=information"));
  EXPECT_THAT(Lines(ReadFile(home.Path() + "/again.txt"), "row 2 "), ::testing::Contains(HasSubstr("focused=1")));
  const std::string printed = PdfText(home.Path() + "/prints/01-Quorvel Log.pdf");
  // Dates start with the day name the main window puts before the short date format.
  EXPECT_THAT(printed, HasSubstr("Call log printed on Mon 01/05/26"));
  EXPECT_THAT(printed, ::testing::ContainsRegex("Name +Number +Date +Rings"));
  EXPECT_THAT(printed, ::testing::ContainsRegex("BAKER ANN +555-0100[^\n]*\n+ *DOE JANE +555-0000"));
  EXPECT_THAT(printed, HasSubstr("Page 1"));
}

TEST(ProgramFrames, AHundredCallsPrintOnPagesOnceACopy) {
  TestFolder home;
  LogCalls(home, 100);
  RunScenario(home, "[UI]\nDateRange=4\n",
              "frame print 0 all\n"
              "frame print 2 all\n");
  EXPECT_FALSE(fs::exists(home.Path() + "/prints/03-Quorvel Log.pdf"));
  for (const char* job : {"01", "02"}) {
    SCOPED_TRACE(job);
    const std::string printed = PdfText(home.Path() + "/prints/" + job + "-Quorvel Log.pdf");
    EXPECT_EQ(Count(printed, "Call log printed on"), 1);
    EXPECT_EQ(Count(printed, "Rings"), 1) << "the captions are not repeated";
    EXPECT_THAT(printed, HasSubstr("Page 1"));
    EXPECT_THAT(printed, HasSubstr("Page 2"));
    // Newest first, in display order across the pages.
    const std::size_t newest = printed.find("CALLER 099");
    const std::size_t oldest = printed.find("CALLER 000");
    ASSERT_NE(newest, std::string::npos);
    EXPECT_LT(newest, oldest);
    EXPECT_LT(printed.find("Page 1"), oldest);
  }
}

TEST(ProgramFrames, ThePhoneBookFrameMakesAndEditsEntriesAndDoesNotPrint) {
  TestFolder home;
  // The popup menu: Cut, Copy, Delete, Select All, then New after the separator.
  const std::string events = RunScenario(home, "[UI]\nGridView=1\n",
                                         "phonebook 9055551234 name=\"Jones\" priority=\"L\"\n"
                                         "dump " + home.Path() + "/before.txt\n"
                                         "click MainForm.PhoneBookFrame.QVGrid right\n"
                                         "key down\nkey down\nkey down\nkey down\nkey down\nkey enter\n"
                                         "type Smith\n"
                                         "click PhoneBookRecordForm.PhoneNumberEdit\n"
                                         "type 5550100\n"
                                         "key enter\n"
                                         "click PhoneBookRecordForm.OKBtn\n"
                                         "dump " + home.Path() + "/after.txt\n"
                                         "key enter\n"
                                         "dump " + home.Path() + "/edit.txt\n"
                                         "click PhoneBookRecordForm.CancelBtn\n"
                                         "frame print 1 all\n");
  const std::string before = ReadFile(home.Path() + "/before.txt");
  EXPECT_THAT(before, HasSubstr("kind=TPhoneBookFrame text=\"\" checked=0 enabled=1 visible=1"));
  EXPECT_THAT(before, HasSubstr("changed=0"));
  EXPECT_THAT(before, HasSubstr("kind=TCallLogFrame text=\"\" checked=0 enabled=1 visible=0"));
  EXPECT_THAT(Lines(before, "row "), ::testing::ElementsAre(HasSubstr("\"Jones\" \"Low\" \"\" \"\"")));
  const std::string after = ReadFile(home.Path() + "/after.txt");
  EXPECT_THAT(after, HasSubstr("changed=1"));
  EXPECT_THAT(Lines(after, "row 1 "), ::testing::ElementsAre(HasSubstr("\"Smith\" \"Normal\" \"\" \"\" group=0 focused=1")));
  EXPECT_THAT(Lines(ReadFile(home.Path() + "/edit.txt"), "window class=TPhoneBookRecordForm"),
              ::testing::ElementsAre(HasSubstr("caption=\"Smith Properties\"")));
  EXPECT_EQ(events, "box \"Quorvel\" \"Printing from the Phone Book is not currently supported.\" icon=none -> OK\n");
  EXPECT_FALSE(fs::exists(home.Path() + "/prints"));
}

// The popup menus: Delete asks first (Cancel keeps the call, OK deletes it from the grid and the log); Customize
// opens the program options on the frame's page.
TEST(ProgramFrames, ThePopupMenusDeleteAfterAskingAndOpenTheOptions) {
  TestFolder home;
  const std::string menu = "click MainForm.CallLogFrame.QVGrid right\n";
  const std::string events = RunScenario(home, "[PROGRAM]\nLogConfirmDel=1\n",
                                         "open\n"
                                         "offer\ncallerid number=\"9055551234\" name=\"SMITH JOHN\"\nidle\n"
                                         "offer\ncallerid number=\"5550100\" name=\"BAKER ANN\"\nidle\n" +
                                             menu + "key down\nkey down\nkey down\nkey enter\nclick box.Cancel\n" +
                                             menu + "key down\nkey down\nkey down\nkey enter\nclick box.OK\n"
                                             "dump " + home.Path() + "/deleted.txt\n" +
                                             menu + "key up\nkey enter\n"
                                             "dump " + home.Path() + "/options.txt\n"
                                             "key esc\n");
  EXPECT_EQ(events,
            "box \"Quorvel\" \"Permanently delete selected calls?\" icon=question -> Cancel\n"
            "box \"Quorvel\" \"Permanently delete selected calls?\" icon=question -> OK\n");
  // The newest call was focused; the one left is focused now.
  EXPECT_THAT(Lines(ReadFile(home.Path() + "/deleted.txt"), "row "),
              ::testing::ElementsAre(HasSubstr("\"SMITH JOHN\" \"905-5551234\"")));
  EXPECT_THAT(Lines(ReadFile(home.Path() + "/deleted.txt"), "row "),
              ::testing::ElementsAre(HasSubstr("focused=1")));
  EXPECT_THAT(ReadFile(home.Path() + "/options.txt"), HasSubstr("ProgramForm.CallLogSheet kind=TTabSheet text=\"Call Log\" "
                                                                "checked=0 enabled=1 visible=1"));
  WriteFile(home.Path() + "/log.sh", std::string(QV_QVDB) + " --home " + home.Path() + " log --range 4 > " +
                                         home.Path() + "/log.txt");
  ASSERT_EQ(std::system(("sh " + home.Path() + "/log.sh").c_str()), 0);
  const std::string log = ReadFile(home.Path() + "/log.txt");
  EXPECT_THAT(log, HasSubstr("SMITH JOHN"));
  EXPECT_THAT(log, Not(HasSubstr("BAKER ANN")));
}

// Copy from the popup menu under X: another client reads the captions and the focused call as the grid shows them
// (the number with its separator), tab-separated, no line ending in a tab.
TEST(ProgramFrames, CopyPutsTheCaptionsAndTheRowOnTheClipboard) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TestFolder home;
  WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
  ProgramProcess program({"--home", home.Path(), "--clock", "2026-01-05T10:00:00", "--sound", "null", "--simulate",
                          "-", "--exit-after-script"},
                         {"LC_ALL=C", "DISPLAY=" + server.Display()});
  program.Write("open\noffer\ncallerid number=\"5550100\" name=\"BAKER ANN\"\nidle\n"
                "click MainForm.CallLogFrame.QVGrid right\nkey down\nkey down\nkey enter\ncopied\n");
  ASSERT_TRUE(program.WaitFor("copied", 60000)) << program.Errors();
  const std::string clipboard = home.Path() + "/clipboard.txt";
  ASSERT_EQ(std::system(("DISPLAY=" + server.Display() + " " + QV_X11CHECK + " clipboard get > " + clipboard).c_str()), 0);
  program.CloseInput();
  EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
  EXPECT_THAT(ReadFile(clipboard), ::testing::StartsWith("Name\tNumber\tDate\tRings\r\nBAKER ANN\t555-0100\t"));
  EXPECT_THAT(ReadFile(clipboard), Not(HasSubstr("\t\r\n")));
}

// Both frames with rows in the program's window look the same headless and under X.
TEST(ProgramFrames, TheFramesLookAlikeHeadlessAndUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  for (const char* view : {"0", "1"}) {
    SCOPED_TRACE(view);
    ExpectWindowsLookAlike(server.Display(), std::string("[UI]\nGridView=") + view + "\n",
                           {{"frames", "phonebook 9055551234 name=\"Jones\" priority=\"H\"\n" +
                                           std::string(kThreeCalls) + "NAME\n"}},
                           Options());
  }
}

} // namespace
} // namespace qv::testing
