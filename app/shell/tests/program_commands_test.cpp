// The main window's File, Edit, View and Help commands and the view buttons in the running program, each reached by
// its menu item, its shortcut and its button: the windows they open, the settings they write, the rows they filter,
// find, print, copy and delete, read back from the dumps, the settings file, the recorded events, the printed PDF
// files, `qvdb` and, under Xvfb, the clipboard.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/records/qv_log.h"
#include "app/records/records_ui.h"
#include "app/shell/tests/dump_lines.h"
#include "app/shell/tests/program_scenario.h"
#include "engine/datasets/session.h"
#include "platform/canvas/geometry.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using TRun = TProgramScenarioRun;

// Runs the scenario headless on 2026-01-05 10:00 with a home of its own whose settings file starts with `ini` (after
// "[MODEM]\nLineID=1001\n"), printing into home/prints, after a phone book of one entry ("Jones"), the line opened
// and the window restored from the tray. Each `dump NAME` line of the scenario is read back by NAME.
// Under X on `display` when one is given.
TRun RunCommands(const TestFolder& home, const std::string& ini, std::string scenario,
                 const std::string& display = "") {
  TProgramScenario options;
  options.display = display;
  options.clock = "2026-01-05T10:00:00";
  options.printer = "prints";
  options.before = "phonebook 4165550199 name=\"Jones\"\nopen\nclick tray\n";
  TRun run = RunScenarioInProgram(home, ini, std::move(scenario), options);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run;
}

// Logs a call at noon `days` days before 2026-01-05 for each entry, named "CALLER " and the days.
void LogCallsDaysAgo(const TestFolder& home, const std::vector<int>& daysAgo) {
  std::vector<std::pair<std::string, TDateTime>> calls;
  for (int days : daysAgo) calls.emplace_back("CALLER " + std::to_string(days), EncodeDate(2026, 1, 5) - days + 0.5);
  LogCallsInHome(home, calls);
}

// The rows a frame's grid shows ("row R ..."), from the grid's line to the next control's.
std::vector<std::string> GridRows(const std::string& dump, const std::string& frame) {
  const std::size_t grid = dump.find("control path=MainForm." + frame + ".QVGrid ");
  if (grid == std::string::npos) return {};
  const std::size_t end = dump.find("control path=", grid + 1);
  return Lines(dump.substr(grid, end == std::string::npos ? std::string::npos : end - grid), "row ");
}

std::string ItemLine(const std::string& dump, const std::string& name) { return Line(dump, "item " + name + " "); }

// The rectangle of a dump line ("... rect=L,T,R,B ...").
TRect RectOf(const std::string& line) {
  TRect r;
  const std::size_t at = line.find(" rect=");
  if (at == std::string::npos ||
      std::sscanf(line.c_str() + at, " rect=%d,%d,%d,%d", &r.Left, &r.Top, &r.Right, &r.Bottom) != 4) {
    ADD_FAILURE() << "no rectangle in " << line;
  }
  return r;
}

// The text of a printed PDF, laid out.
std::string PdfText(const std::string& pdf) {
  const std::string text = pdf + ".txt";
  if (std::system(("pdftotext -layout '" + pdf + "' '" + text + "'").c_str()) != 0) return "(pdftotext failed)";
  return ReadFile(text);
}

// What `qvdb log` lists of the home's call log, every call.
std::string LoggedCalls(const TestFolder& home) {
  WriteFile(home.Path() + "/log.sh",
            std::string(QV_QVDB) + " --home " + home.Path() + " log --range 4 > " + home.Path() + "/log.txt");
  EXPECT_EQ(std::system(("sh " + home.Path() + "/log.sh").c_str()), 0);
  return ReadFile(home.Path() + "/log.txt");
}

const char* const kTwoCalls =
    "offer\ncallerid number=\"9055551234\" name=\"SMITH JOHN\"\nidle\n"
    "offer\ncallerid number=\"5550100\" name=\"BAKER ANN\"\nidle\n";

// Menu paths as a scenario clicks them.
std::string Menu(std::initializer_list<const char*> items) {
  std::string steps;
  for (const char* item : items) steps += std::string("click MainForm.") + item + "\n";
  return steps;
}

TEST(ProgramCommands, EachCommandOpensItsWindowFromItsItemShortcutAndButton) {
  struct Case {
    const char* name;
    const char* ini;
    std::string steps;
    const char* window;  // the start of the window line on top
    const char* close;   // what closes it again
  };
  const char* const phoneBook = "[UI]\nGridView=1\n";
  const Case cases[] = {
      {"Ctrl+N", phoneBook, "key ctrl+n\n", "window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" "
                                            "caption=\" Properties\"", "key esc\n"},
      {"File, New", phoneBook, Menu({"FileMenu", "NewMenu"}), "window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" "
                                                              "caption=\" Properties\"", "key esc\n"},
      {"New button", phoneBook, Menu({"NewBtn"}), "window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" "
                                                  "caption=\" Properties\"", "key esc\n"},
      {"Ctrl+O", phoneBook, "key ctrl+o\n", "window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" "
                                            "caption=\"Jones Properties\"", "key esc\n"},
      {"File, Properties", phoneBook, Menu({"FileMenu", "PropertiesMenu"}),
       "window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" caption=\"Jones Properties\"", "key esc\n"},
      {"Properties button", phoneBook, Menu({"PropertiesBtn"}),
       "window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" caption=\"Jones Properties\"", "key esc\n"},
      {"File, Export Calls, Manual Export", "", Menu({"FileMenu", "ExportMenu", "ManualExportMenu"}),
       "window class=TExportCallsForm ", "key esc\n"},
      {"File, Export Calls, Automated Export", "", Menu({"FileMenu", "ExportMenu", "AutomatedExportMenu"}),
       "window class=TExportScheduleForm ", "key esc\n"},
      {"Ctrl+P", "", "key ctrl+p\n", "window class=TPrintDialogForm name=\"\" caption=\"Print\"", "key esc\n"},
      {"File, Print", "", Menu({"FileMenu", "PrintMenu"}), "window class=TPrintDialogForm ", "key esc\n"},
      // The find dialog is modeless: it stays open over the window.
      {"Ctrl+F", "", "key ctrl+f\n", "window class=TFindDialogForm name=\"\" caption=\"Find\"", ""},
      {"Edit, Find", "", Menu({"EditMenu", "FindMenu"}), "window class=TFindDialogForm ", ""},
      {"F3 without a text", "", "key f3\n", "window class=TFindDialogForm ", ""},
      {"View, Modem Log", "", Menu({"ViewMenu", "ModemLogMenu"}),
       "window class=TActivityForm name=\"ActivityForm\" caption=\"Modem Log\"", ""},
      {"Help, About", "", Menu({"HelpMenu", "AboutMenu"}), "window class=TAboutForm ", "key esc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const TRun run = RunCommands(home, c.ini, c.steps + "dump shown\n" + c.close);
    const std::string& shown = run.dumps.at("shown");
    EXPECT_THAT(shown.substr(0, shown.find('\n')), ::testing::StartsWith(c.window)) << shown.substr(0, 400);
    EXPECT_THAT(shown.substr(0, shown.find('\n')), HasSubstr("active=1"));
    EXPECT_THAT(shown.substr(0, shown.find('\n')), HasSubstr("minimised=0"));
    EXPECT_EQ(run.events, "");
  }
}

// The web-site item opens the installed guide's page about Quorvel: the project keeps no web site, and an address
// it does not hold would hand the users' clicks to whoever holds it.
TEST(ProgramCommands, HelpContentsAndTheWebSiteOpenTheInstalledGuide) {
  const TestFolder home;
  const TRun run = RunCommands(home, "", Menu({"HelpMenu", "ContentsMenu", "HelpMenu", "WebSiteMenu"}));
  EXPECT_EQ(run.events, "help finder\nhelp 801\n");
}

TEST(ProgramCommands, PrintPrintsTheLogWithTheCopiesAndTheRangeChosen) {
  struct Case {
    const char* name;
    std::string steps;       // in the print dialog, before OK
    std::vector<int> jobs;   // the jobs printed
    bool both;               // both calls printed, else only the focused newest
  };
  const std::string selection = "click TPrintDialogForm.RangeGroup.SelectionRadio\n";
  const std::string twoCopies = "click TPrintDialogForm.CopiesGroup.CopiesEdit\nkey end\nkey backspace\ntype 2\n";
  const Case cases[] = {
      {"all", "", {1}, true},
      {"selection", selection, {1}, false},
      {"two copies", twoCopies, {1, 2}, true},
  };
  // File, Print opens the same dialog (the window commands' test).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    RunCommands(home, "", kTwoCalls + std::string("key ctrl+p\n") + c.steps + "click TPrintDialogForm.OKButton\n");
    int printed = 0;
    for (const auto& entry : fs::directory_iterator(home.Path() + "/prints")) {
      printed += entry.path().extension() == ".pdf" ? 1 : 0;
    }
    EXPECT_EQ(printed, static_cast<int>(c.jobs.size()));
    for (int job : c.jobs) {
      const std::string text = PdfText(home.Path() + "/prints/0" + std::to_string(job) + "-Quorvel Log.pdf");
      EXPECT_THAT(text, HasSubstr("BAKER ANN"));
      EXPECT_EQ(text.find("SMITH JOHN") != std::string::npos, c.both) << text;
    }
  }
  // Cancel prints nothing.
  const TestFolder cancelled;
  RunCommands(cancelled, "", std::string(kTwoCalls) + "key ctrl+p\nclick TPrintDialogForm.CancelButton\n");
  EXPECT_FALSE(fs::exists(cancelled.Path() + "/prints"));
}

TEST(ProgramCommands, FindStaysOpenFocusesTheMatchAndF3RepeatsIt) {
  const TestFolder home;
  const TRun run = RunCommands(home, "",
                              std::string(kTwoCalls) +
                                  "key ctrl+f\ntype smith\nkey enter\ndump found\n"
                                  // F3 from the find dialog repeats the search: nothing more is found.
                                  "key f3\nclick box.OK\n"
                                  // Esc hides the dialog; the window's shortcuts work again at once, F3 still
                                  // repeats the search and Ctrl+F shows the dialog with its text.
                                  "key esc\ndump hidden\nkey f3\nclick box.OK\nkey ctrl+f\ndump again\n");
  const std::string& found = run.dumps.at("found");
  EXPECT_THAT(Line(found, "window class="), ::testing::StartsWith("window class=TFindDialogForm "));
  const std::vector<std::string> rows = GridRows(found, "CallLogFrame");
  ASSERT_EQ(rows.size(), 2u) << found;
  EXPECT_THAT(rows[1], HasSubstr("\"SMITH JOHN\" \"905-5551234\""));
  EXPECT_THAT(rows[1], HasSubstr("focused=1"));
  EXPECT_THAT(rows[0], HasSubstr("focused=0"));
  EXPECT_EQ(run.events, "box \"Quorvel\" \"No more occurrences of \\\"SMITH\\\" found.\" icon=information -> OK\n"
                        "box \"Quorvel\" \"No more occurrences of \\\"SMITH\\\" found.\" icon=information -> OK\n");
  EXPECT_THAT(Line(run.dumps.at("hidden"), "window class="),
              ::testing::StartsWith("window class=TMainForm name=\"MainForm\""));
  EXPECT_THAT(Line(run.dumps.at("hidden"), "window class="), HasSubstr("active=1"));
  EXPECT_THAT(Line(run.dumps.at("again"), "window class="), ::testing::StartsWith("window class=TFindDialogForm "));
  EXPECT_THAT(run.dumps.at("again"), HasSubstr("control path=TFindDialogForm.FindEdit kind=TEdit text=\"smith\""));
}

TEST(ProgramCommands, SelectAllAndDeleteActOnTheFrameInFront) {
  struct Case {
    const char* name;
    const char* ini;
    std::string steps;
    const char* frame;
    std::vector<std::string> rows;  // the rows left, in order, and what they show
    std::vector<std::string> logged;  // calls still in the log
    std::vector<std::string> gone;    // calls no longer in it
  };
  const char* const noConfirm = "[PROGRAM]\nLogConfirmDel=0\n";
  const std::string selectAll = Menu({"EditMenu", "SelectAllMenu"});
  const Case cases[] = {
      {"Edit, Select All", "", selectAll, "CallLogFrame",
       {"\"BAKER ANN\"[^\n]*selected=1", "\"SMITH JOHN\"[^\n]*selected=1"}, {"BAKER ANN", "SMITH JOHN"}, {}},
      // The focused call, the newest, goes.
      {"Ctrl+Del", noConfirm, "key ctrl+delete\n", "CallLogFrame", {"\"SMITH JOHN\""}, {"SMITH JOHN"}, {"BAKER ANN"}},
      {"Edit, Delete", noConfirm, Menu({"EditMenu", "DeleteMenu"}), "CallLogFrame", {"\"SMITH JOHN\""},
       {"SMITH JOHN"}, {"BAKER ANN"}},
      {"Select All, then Ctrl+Del", noConfirm, selectAll + "key ctrl+delete\n", "CallLogFrame", {}, {},
       {"BAKER ANN", "SMITH JOHN"}},
      // Asked first: Cancel keeps the call.
      {"Ctrl+Del, cancelled", "", "key ctrl+delete\nclick box.Cancel\n", "CallLogFrame",
       {"\"BAKER ANN\"", "\"SMITH JOHN\""}, {"BAKER ANN", "SMITH JOHN"}, {}},
      // In the phone book, Delete and its button delete the entry; the log keeps its calls.
      {"Delete button", "[UI]\nGridView=1\n[PROGRAM]\nPBConfirmDel=0\n", Menu({"DeleteBtn"}), "PhoneBookFrame", {},
       {"BAKER ANN", "SMITH JOHN"}, {}},
      {"phone book, Ctrl+Del", "[UI]\nGridView=1\n[PROGRAM]\nPBConfirmDel=0\n", "key ctrl+delete\n",
       "PhoneBookFrame", {}, {"BAKER ANN", "SMITH JOHN"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const TRun run = RunCommands(home, c.ini, kTwoCalls + c.steps + "dump after\n");
    EXPECT_THAT(run.dumps.at("after"), HasSubstr(std::string("front frame=") + c.frame));
    const std::vector<std::string> rows = GridRows(run.dumps.at("after"), c.frame);
    ASSERT_EQ(rows.size(), c.rows.size()) << run.dumps.at("after");
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_THAT(rows[i], ::testing::ContainsRegex(c.rows[i]));
    const std::string log = LoggedCalls(home);
    for (const std::string& call : c.logged) EXPECT_THAT(log, HasSubstr(call));
    for (const std::string& call : c.gone) EXPECT_THAT(log, Not(HasSubstr(call)));
  }
}

// Under Xvfb, with XTEST's keys: Ctrl+C copies the focused call and leaves it, Ctrl+X copies and deletes it; another
// client reads the clipboard.
TEST(ProgramCommands, CopyAndCutPutTheCallOnTheClipboard) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  struct Case {
    const char* key;
    bool deleted;
  };
  for (const Case c : {Case{"ctrl+c", false}, Case{"ctrl+x", true}}) {
    SCOPED_TRACE(c.key);
    const TestFolder home;
    WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n[PROGRAM]\nLogConfirmDel=0\n");
    ProgramProcess program({"--home", home.Path(), "--clock", "2026-01-05T10:00:00", "--sound", "null", "--simulate",
                            "-", "--exit-after-script"},
                           {"LC_ALL=C", "DISPLAY=" + server.Display()});
    program.Write(std::string("open\n") + kTwoCalls + "click tray\nclick MainForm.CallLogFrame.QVGrid\nkey " + c.key +
                  "\ndump " + home.Path() + "/after.txt\nclipboard-ready\n");
    ASSERT_TRUE(program.WaitFor("clipboard-ready", 60000)) << program.Errors();
    const std::string clipboard = home.Path() + "/clipboard.txt";
    ASSERT_EQ(std::system(("DISPLAY=" + server.Display() + " " + QV_X11CHECK + " clipboard get > " + clipboard).c_str()),
              0);
    program.CloseInput();
    EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
    EXPECT_THAT(ReadFile(clipboard), ::testing::StartsWith("Name\tNumber\tDate\tRings\r\nBAKER ANN\t555-0100\t"));
    EXPECT_THAT(ReadFile(clipboard), ::testing::Not(HasSubstr("\t\r\n")));
    const std::vector<std::string> rows = GridRows(ReadFile(home.Path() + "/after.txt"), "CallLogFrame");
    EXPECT_EQ(rows.size(), c.deleted ? 1u : 2u);
    EXPECT_EQ(LoggedCalls(home).find("BAKER ANN") == std::string::npos, c.deleted);
  }
}

TEST(ProgramCommands, TheViewCommandsSwitchTheFrameAndWriteTheView) {
  struct Case {
    const char* name;
    const char* ini;
    std::string steps;
    const char* frame;
    const char* stored;  // the UI/GridView line of the settings file; empty: none is written
  };
  const Case cases[] = {
      {"Alt+F2", "", "key alt+f2\n", "PhoneBookFrame", "GridView=1"},
      {"View, Current View, Phone Book", "", Menu({"ViewMenu", "CurrentViewMenu", "PhoneBookMenu"}),
       "PhoneBookFrame", "GridView=1"},
      {"Phone Book button", "", Menu({"PhoneBookBtn"}), "PhoneBookFrame", "GridView=1"},
      {"Alt+F1", "[UI]\nGridView=1\n", "key alt+f1\n", "CallLogFrame", "GridView=0"},
      {"Call Log button", "[UI]\nGridView=1\n", Menu({"CallLogBtn"}), "CallLogFrame", "GridView=0"},
      // The checked view writes nothing.
      {"Call Log button, checked", "", Menu({"CallLogBtn"}), "CallLogFrame", ""},
      {"Alt+F1, checked", "", "key alt+f1\n", "CallLogFrame", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const TRun run = RunCommands(home, c.ini, c.steps + "dump after\n");
    const std::string& after = run.dumps.at("after");
    EXPECT_THAT(after, HasSubstr(std::string("front frame=") + c.frame));
    const bool phoneBook = std::string(c.frame) == "PhoneBookFrame";
    EXPECT_THAT(ItemLine(after, "PhoneBookBtn"), HasSubstr(phoneBook ? "checked=1" : "checked=0"));
    EXPECT_THAT(ItemLine(after, "CallLogMenu"), HasSubstr(phoneBook ? "checked=0" : "checked=1"));
    EXPECT_THAT(ItemLine(after, "NewBtn"), HasSubstr(phoneBook ? "visible=1" : "visible=0"));
    if (*c.stored == '\0') {
      EXPECT_THAT(run.ini, Not(HasSubstr("GridView")));
    } else {
      EXPECT_THAT(run.ini, HasSubstr(std::string(c.stored) + "\r\n"));
    }
  }
}

TEST(ProgramCommands, TheShowCallsCommandsWriteTheRangeAndFilterTheRows) {
  struct Case {
    const char* name;
    std::string steps;
    int range;
    const char* count;
  };
  const Case cases[] = {
      {"Alt+1", "key alt+1\n", 0, "\"2 calls\""},
      {"Alt+2", "key alt+2\n", 1, "\"3 calls\""},
      {"Alt+3", "key alt+3\n", 2, "\"4 calls\""},
      // The chosen days: a week up to today by default.
      {"Alt+4", "key alt+4\n", 3, "\"1 call\""},
      {"Alt+9", "key alt+9\n", 4, "\"5 calls\""},
      {"View, Show Calls, Last 30 days", Menu({"ViewMenu", "ShowCallsMenu", "Last30Menu"}), 0, "\"2 calls\""},
      {"View, Show Calls, All Calls", Menu({"ViewMenu", "ShowCallsMenu", "AllMenu"}), 4, "\"5 calls\""},
      // The Show Calls button's drop-down holds the same items.
      {"Show Calls drop-down, Last 180 days", Menu({"ViewCallsBtn", "Last180Menu"}), 2, "\"4 calls\""},
      {"Show Calls drop-down, Daily/Monthly", Menu({"ViewCallsBtn", "RangeMenu"}), 3, "\"1 call\""},
  };
  static const char* const items[] = {"Last30Menu", "Last90Menu", "Last180Menu", "RangeMenu", "AllMenu"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    LogCallsDaysAgo(home, {1, 20, 60, 120, 400});
    const TRun run = RunCommands(home, "", c.steps + "dump after\n");
    const std::string& after = run.dumps.at("after");
    EXPECT_THAT(Line(after, "control path=MainForm.StatusBar "), HasSubstr(std::string("panels ") + c.count));
    EXPECT_THAT(run.ini, HasSubstr("DateRange=" + std::to_string(c.range) + "\r\n"));
    for (int i = 0; i < 5; ++i) {
      EXPECT_THAT(ItemLine(after, items[i]), HasSubstr(i == c.range ? "checked=1" : "checked=0")) << items[i];
    }
    // Select Dates shows only with the chosen days.
    EXPECT_THAT(ItemLine(after, "DateRangeBtn"), HasSubstr(c.range == 3 ? "visible=1" : "visible=0"));
  }
}

// Select Dates opens the picker at the standard toolbar's client origin: below the toolbar in the top dock, at its
// top in the left one. Update stores the selection as whole days and shows them on the button.
TEST(ProgramCommands, SelectDatesOpensThePickerByTheToolbarAndUpdateStoresTheDays) {
  struct Case {
    const char* name;
    const char* toolbar;  // the standard toolbar's stored position
    bool below;
  };
  const Case cases[] = {
      {"top dock", "", true},
      {"left dock", "[StandardToolbar]\r\nRev=2000\r\nVisible=1\r\nDockedTo=LeftDock\r\nDockRow=0\r\nDockPos=0\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    LogCallsDaysAgo(home, {1, 3, 5, 20});
    // Days with times of day: 2025-12-30 18:00 to 2026-01-03 06:00.
    const TRun run = RunCommands(home, std::string("[UI]\nDateRange=3\nDateStart=46021.75\nDateEnd=46025.25\n") +
                                          c.toolbar,
                                "click MainForm.DateRangeBtn\ndump picker\nclick DateRangeForm.UpdateBtn\n"
                                "dump after\n");
    const std::string& picker = run.dumps.at("picker");
    const std::string form = Line(picker, "window class=");
    ASSERT_THAT(form, ::testing::StartsWith("window class=TDateRangeForm ")) << picker.substr(0, 400);
    const TRect placed = RectOf(form);
    const std::string toolbarLine = Line(picker, "control path=MainForm.StandardToolbar ");
    EXPECT_THAT(toolbarLine, HasSubstr(c.below ? "dock=TopDock" : "dock=LeftDock"));
    const TRect toolbar = RectOf(toolbarLine);
    SCOPED_TRACE(form + "\n" + toolbarLine);
    // The client origin lies inside the toolbar's frame, past its border and its drag handle (at the bar's start).
    if (c.below) {
      EXPECT_GT(placed.Top, toolbar.Bottom);
      EXPECT_LT(placed.Top, toolbar.Bottom + 8);
      EXPECT_GT(placed.Left, toolbar.Left);
      EXPECT_LT(placed.Left, toolbar.Left + 16);
    } else {
      EXPECT_GT(placed.Top, toolbar.Top);
      EXPECT_LT(placed.Top, toolbar.Top + 16);
      EXPECT_GT(placed.Left, toolbar.Left);
      EXPECT_LT(placed.Left, toolbar.Left + 8);
    }
    // Whole days: 2025-12-30 and 2026-01-03.
    EXPECT_THAT(run.ini, HasSubstr("DateStart=46021\r\n"));
    EXPECT_THAT(run.ini, HasSubstr("DateEnd=46025\r\n"));
    const std::string& after = run.dumps.at("after");
    EXPECT_THAT(ItemLine(after, "DateRangeBtn"), HasSubstr("caption=\"12/30/25 to 01/03/26\""));
    // The calls of 3 and 5 days ago are in the days, those of 1 and 20 days ago not.
    EXPECT_THAT(Line(after, "control path=MainForm.StatusBar "), HasSubstr("panels \"2 calls\""));
  }
}

TEST(ProgramCommands, TheBarsStatusBarAndOnTopShowHideAndCheck) {
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::string> parts;  // of the dump
    const char* stored;              // in the settings file
  };
  const std::string standard = Menu({"ViewMenu", "ToolbarsMenu", "StandardToolbarMenu"});
  const std::string view = Menu({"ViewMenu", "ToolbarsMenu", "ViewToolbarMenu"});
  const Case cases[] = {
      {"Standard off", standard,
       {"control path=MainForm.StandardToolbar kind=TTBToolbar text=\"Standard Toolbar\" checked=0 enabled=1 visible=0",
        "item StandardToolbarMenu caption=\"&Standard\" checked=0", "item StandardToolbarPopup caption=\"&Standard "
                                                                    "Toolbar\" checked=0"},
       "[StandardToolbar]\r\nRev=2000\r\nVisible=0"},
      {"Standard off and on", standard + standard,
       {"control path=MainForm.StandardToolbar kind=TTBToolbar text=\"Standard Toolbar\" checked=0 enabled=1 visible=1",
        "item StandardToolbarMenu caption=\"&Standard\" checked=1"},
       "[StandardToolbar]\r\nRev=2000\r\nVisible=1"},
      {"View off", view,
       {"control path=MainForm.ViewToolbar kind=TTBToolbar text=\"Current View\" checked=0 enabled=1 visible=0",
        "item ViewToolbarMenu caption=\"&View\" checked=0", "item ViewToolbarPopup caption=\"&View Toolbar\" checked=0"},
       "[ViewToolbar]\r\nRev=2000\r\nVisible=0"},
      // The toolbar menu of a right click on a bar holds the same two items.
      {"both off by the toolbar menu",
       "click MainForm.GroupBtn right\nclick MainForm.StandardToolbarPopup\n"
       "click MainForm.CallLogBtn right\nclick MainForm.ViewToolbarPopup\n",
       {"control path=MainForm.StandardToolbar kind=TTBToolbar text=\"Standard Toolbar\" checked=0 enabled=1 visible=0",
        "control path=MainForm.ViewToolbar kind=TTBToolbar text=\"Current View\" checked=0 enabled=1 visible=0",
        "item StandardToolbarMenu caption=\"&Standard\" checked=0", "item ViewToolbarMenu caption=\"&View\" checked=0",
        "item StandardToolbarPopup caption=\"&Standard Toolbar\" checked=0",
        "item ViewToolbarPopup caption=\"&View Toolbar\" checked=0"},
       "[ViewToolbar]\r\nRev=2000\r\nVisible=0"},
      {"Standard off by its own toolbar menu, on by the menu bar's",
       "click MainForm.CallTimerBtn right\nclick MainForm.StandardToolbarPopup\n"
       "click MainForm.HelpMenu right\nclick MainForm.StandardToolbarPopup\n",
       {"control path=MainForm.StandardToolbar kind=TTBToolbar text=\"Standard Toolbar\" checked=0 enabled=1 visible=1",
        "item StandardToolbarMenu caption=\"&Standard\" checked=1",
        "item StandardToolbarPopup caption=\"&Standard Toolbar\" checked=1"},
       "[StandardToolbar]\r\nRev=2000\r\nVisible=1"},
      {"Status Bar off", Menu({"ViewMenu", "StatusBarMenu"}),
       {"kind=TStatusBar text=\"\" checked=0 enabled=1 visible=0", "item StatusBarMenu caption=\"&Status Bar\" checked=0"},
       "StatusBar=0\r\n"},
      {"Always on Top", Menu({"ViewMenu", "OnTopMenu"}),
       {"window class=TMainForm name=\"MainForm\" caption=\"Quorvel\"", "topmost=1",
        "item OnTopMenu caption=\"&Always on Top\" checked=1"},
       "OnTop=1\r\n"},
      {"Always on Top twice", Menu({"ViewMenu", "OnTopMenu", "ViewMenu", "OnTopMenu"}),
       {"topmost=0", "item OnTopMenu caption=\"&Always on Top\" checked=0"}, "OnTop=0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const TRun run = RunCommands(home, "", c.steps + "dump after\n");
    for (const std::string& part : c.parts) EXPECT_THAT(run.dumps.at("after"), HasSubstr(part));
    EXPECT_THAT(run.ini, HasSubstr(c.stored));
  }
}

// Under Xvfb the keys come from the X server through XTEST: the shortcuts with Alt and Ctrl and F3 reach the menu
// bar's items as they do headless.
TEST(ProgramCommands, TheShortcutsWorkUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const TestFolder home;
  LogCallsDaysAgo(home, {1, 20, 60, 120, 400});
  const TRun run = RunCommands(home, "",
                               "key alt+f2\ndump phoneBook\nkey alt+f1\nkey alt+9\ndump all\n"
                               "key ctrl+f\ntype \"caller 60\"\nkey enter\ndump found\nkey esc\nkey f3\nclick box.OK\n"
                               "key ctrl+p\ndump print\nkey esc\n",
                               server.Display());
  EXPECT_THAT(run.dumps.at("phoneBook"), HasSubstr("front frame=PhoneBookFrame"));
  EXPECT_THAT(run.dumps.at("all"), HasSubstr("front frame=CallLogFrame"));
  EXPECT_THAT(Line(run.dumps.at("all"), "control path=MainForm.StatusBar "), HasSubstr("panels \"5 calls\""));
  const std::string& found = run.dumps.at("found");
  EXPECT_THAT(Line(found, "window class="), ::testing::StartsWith("window class=TFindDialogForm "));
  const std::vector<std::string> rows = GridRows(found, "CallLogFrame");
  ASSERT_EQ(rows.size(), 5u) << found;
  EXPECT_THAT(rows[2], HasSubstr("\"CALLER 60\""));
  EXPECT_THAT(rows[2], HasSubstr("focused=1"));
  // F3 after the dialog closed repeated the search: nothing more.
  EXPECT_THAT(run.events, HasSubstr("No more occurrences of \\\"CALLER 60\\\" found."));
  EXPECT_THAT(Line(run.dumps.at("print"), "window class="), ::testing::StartsWith("window class=TPrintDialogForm "));
  EXPECT_THAT(run.ini, HasSubstr("GridView=0\r\n"));
  EXPECT_THAT(run.ini, HasSubstr("DateRange=4\r\n"));
}

// A floating toolbar's close button hides it and unchecks its items, and the settings keep it hidden.
TEST(ProgramCommands, ClosingAFloatingToolbarUnchecksItsItems) {
  for (const std::string toolbar : {"StandardToolbar", "ViewToolbar"}) {
    SCOPED_TRACE(toolbar);
    const TestFolder home;
    WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n[" + toolbar +
                                                "]\nRev=2000\nVisible=1\nDockedTo=+\nFloatLeft=100\nFloatTop=100\n");
    ProgramProcess program({"--home", home.Path(), "--clock", "2026-01-05T10:00:00", "--sound", "null", "--simulate",
                            "-", "--exit-after-script", "--headless"},
                           {"LC_ALL=C"});
    const std::string before = home.Path() + "/before.txt";
    program.Write("open\nclick tray\ndump " + before + "\nfloating-dumped\n");
    ASSERT_TRUE(program.WaitFor("floating-dumped", 60000)) << program.Errors();
    const std::string dump = ReadFile(before);
    // The close button ends the caption above the toolbar, inside the window's border: a square as high as the
    // caption.
    const TRect frame = RectOf(Line(dump, "window class=TTBFloatingWindowParent "));
    const TRect hosted = RectOf(Line(dump, "control path=NBFloatingWindowParent_00000001." + toolbar + " "));
    const int border = hosted.Left - frame.Left;
    const int caption = hosted.Top - frame.Top - border;
    ASSERT_GT(caption, 0) << dump.substr(0, 600);
    const TPoint button{frame.Right - border - caption / 2, frame.Top + border + caption / 2};
    program.Write("click " + std::to_string(button.X) + "," + std::to_string(button.Y) + "\ndump " + home.Path() +
                  "/after.txt\n");
    program.CloseInput();
    EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
    const std::string after = ReadFile(home.Path() + "/after.txt");
    EXPECT_THAT(after, Not(HasSubstr("window class=TTBFloatingWindowParent ")));
    const std::string menu = toolbar == "ViewToolbar" ? "ViewToolbarMenu" : "StandardToolbarMenu";
    const std::string popup = toolbar == "ViewToolbar" ? "ViewToolbarPopup" : "StandardToolbarPopup";
    EXPECT_THAT(ItemLine(after, menu), HasSubstr("checked=0"));
    EXPECT_THAT(ItemLine(after, popup), HasSubstr("checked=0"));
    EXPECT_THAT(ReadFile(home.Path() + "/quorvel.ini"), HasSubstr("[" + toolbar + "]\r\nRev=2000\r\nVisible=0"));
  }
}

TEST(ProgramCommands, GroupShowsAndHidesTheGroupPanelOfTheFrameInFront) {
  struct Case {
    const char* name;
    const char* ini;
    int clicks;
    const char* section;  // of the frame's grid in the settings file
    bool shown;
  };
  const Case cases[] = {
      {"call log, once", "", 1, "[CallLogFrame_QVGrid]", true},
      {"call log, twice", "", 2, "[CallLogFrame_QVGrid]", false},
      {"phone book, once", "[UI]\nGridView=1\n", 1, "[PhoneBookFrame_QVGrid]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    std::string steps;
    for (int i = 0; i < c.clicks; ++i) steps += "click MainForm.GroupBtn\n";
    const TRun run = RunCommands(home, c.ini, steps + "dump after\n");
    EXPECT_THAT(ItemLine(run.dumps.at("after"), "GroupBtn"), HasSubstr(c.shown ? "checked=1" : "checked=0"));
    const std::size_t section = run.ini.find(c.section);
    ASSERT_NE(section, std::string::npos);
    EXPECT_THAT(run.ini.substr(section, run.ini.find("\r\n[", section) - section),
                HasSubstr(c.shown ? "ShowGroupPanel=1" : "ShowGroupPanel=0"));
  }
}

// Hiding the group panel ungroups the rows (nothing would show the grouping otherwise); a grouped log refuses to
// print before the print dialog shows.
TEST(ProgramCommands, HidingTheGroupPanelUngroupsAndAGroupedLogRefusesPrintFirst) {
  const std::string grouped =
      "[CallLogFrame_QVGrid]\nShowGroupPanel=1\n[CallLogFrame_QVGrid\\NameDBCol]\nGroupIndex=0\n";
  const TestFolder home;
  const TRun run = RunCommands(home, grouped,
                               std::string(kTwoCalls) + "key ctrl+p\nclick box.OK\ndump refused\n"
                                                        "click MainForm.GroupBtn\ndump hidden\n");
  EXPECT_EQ(run.events,
            "box \"Quorvel\" \"You cannot print the log while grouping by column(s).\" icon=information -> OK\n");
  EXPECT_THAT(Line(run.dumps.at("refused"), "window class="), ::testing::StartsWith("window class=TMainForm "));
  const std::vector<std::string> rows = GridRows(run.dumps.at("hidden"), "CallLogFrame");
  ASSERT_EQ(rows.size(), 2u) << run.dumps.at("hidden");
  for (const std::string& row : rows) EXPECT_THAT(row, HasSubstr("level=0"));
  EXPECT_THAT(rows[0], HasSubstr("\"BAKER ANN\""));
  EXPECT_FALSE(fs::exists(home.Path() + "/prints"));
}

} // namespace
} // namespace qv::testing
