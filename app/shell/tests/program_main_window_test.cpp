// The main window in the running program, read from its dumps: the status panels and the tray icon by line state,
// the call alert's count and flashing, the item counts and the view state a settings file written before the start
// asks for, the line problems told at start, the date formats, the telephony messages' own parts, what the option
// dialogs' OK changes, the lost modem's box, and a refused process priority.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/records/qv_log.h"
#include "app/records/records_ui.h"
#include "app/shell/main_form.h"
#include "app/shell/tests/dump_lines.h"
#include "app/shell/tests/program_scenario.h"
#include "app/shell/tests/window_pixels.h"
#include "engine/datasets/session.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the scenario headless on 2003-03-10 14:00 with a home of its own whose settings file starts with `ini`
// (after "[MODEM]\nLineID=1001\n"), taking a picture into the home after each telephony message; each `dump NAME`
// of the scenario becomes dumps[NAME]. Answers the dumps, and the events the program recorded as dumps["events"].
// Under X when `display` is given; an empty `ini` with `keepIni` leaves the settings file as the last run left it.
std::map<std::string, std::string> RunProgramScenario(const TestFolder& home, const std::string& ini,
                                                      std::string scenario, const std::string& display = "",
                                                      bool keepIni = false) {
  TProgramScenario options;
  options.display = display;
  options.keepIni = keepIni;
  options.shots = ".";
  TProgramScenarioRun run = RunScenarioInProgram(home, ini, std::move(scenario), options);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  run.dumps["events"] = run.events;
  run.dumps["errors"] = run.errors;
  return run.dumps;
}

std::string StatusPanels(const std::string& dump) {
  const std::string line = Line(dump, "control path=MainForm.StatusBar ");
  const std::size_t at = line.find(" panels ");
  return at == std::string::npos ? line : line.substr(at + 8);
}

// "item NAME caption=... checked=C enabled=E visible=V" of the main window's bars.
std::string ItemLine(const std::string& dump, const std::string& name) { return Line(dump, "item " + name + " "); }

// Logs one call a day at noon from `first` for `days` days in the home's db folder.
void LogDailyCalls(const TestFolder& home, TDateTime first, int days) {
  std::vector<std::pair<std::string, TDateTime>> calls;
  for (int i = 0; i < days; ++i) calls.emplace_back("CALLER " + std::to_string(i), first + i + 0.5);
  LogCallsInHome(home, calls);
}

const char* const kCaller = "phonebook 9055551234 name=\"Smith, John\"\n";
const char* const kCallerID = "callerid number=9055551234 name=\"SMITH JOHN\"\n";

TEST(ProgramMainWindow, TheStatusPanelsAndTheTrayFollowTheLineState) {
  struct Case {
    const char* name;
    const char* ini;
    std::string scenario;
    const char* panels;  // panels 1 and 2
    int image;
  };
  const Case cases[] = {
      {"closed", "LineOpen=0\n", "open\n", "\"Offline\" \"\"", TMainForm::kTrayOffline},
      {"idle", "", "open\n", "\"Line idle\" \"Simulated Voice Modem\"", TMainForm::kTrayIdle},
      {"sleeping", "[SleepMode]\nEndDate=37690.9583333333\n", "open\n",
       "\"Line idle (Sleep until 03/10/03 23:00)\" \"Simulated Voice Modem\"", TMainForm::kTraySleeping},
      {"offered", "", "open\noffer\n", "\"Incoming call ...\" \"Simulated Voice Modem\"", TMainForm::kTrayCall},
      {"caller", "", std::string(kCaller) + "open\noffer\n" + kCallerID,
       "\"Smith, John ; 905-5551234\" \"Simulated Voice Modem\"", TMainForm::kTrayCall},
      // Disconnected keeps the caller's text, with the image of a call.
      {"disconnected", "", std::string(kCaller) + "open\noffer\n" + kCallerID + "disconnected\n",
       "\"Smith, John ; 905-5551234\" \"Simulated Voice Modem\"", TMainForm::kTrayCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, c.ini, c.scenario + "dump state\n");
    const std::string& dump = dumps.at("state");
    EXPECT_THAT(StatusPanels(dump), HasSubstr(c.panels));
    const std::string text = std::string(c.panels).substr(0, std::string(c.panels).find("\" ") + 1);
    EXPECT_EQ(Line(dump, "tray "), "tray image=" + std::to_string(c.image) + " hint=" + text + " animating=0");
    // The online items show whether a line is open.
    const std::string online = c.image == TMainForm::kTrayOffline ? "checked=0" : "checked=1";
    EXPECT_THAT(ItemLine(dump, "ToggleBtn"), HasSubstr(online));
    EXPECT_THAT(ItemLine(dump, "ToggleMenu"), HasSubstr(online));
    EXPECT_THAT(ItemLine(dump, "SleepBtn"), HasSubstr(c.image == TMainForm::kTraySleeping ? "checked=1" : "checked=0"));
    EXPECT_THAT(dumps.at("events"), Not(HasSubstr("box"))) << "no line problem is told";
  }
}

// A call of RINGS rings with caller ID that then ends.
std::string Call(int rings) { return "offer\nring " + std::to_string(rings) + "\n" + kCallerID + "idle\n"; }

// The telephony messages calltrace prints for a scenario file, in order.
std::vector<std::string> CalltraceMessages(const std::string& scenario) {
  std::vector<std::string> names;
  FILE* trace = ::popen((std::string(QV_CALLTRACE) + " " + scenario).c_str(), "r");
  if (trace == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, trace)) {
    const char* name = std::strstr(line, " UM_");
    if (name != nullptr) names.emplace_back(name + 1, std::strcspn(name + 1, " \n"));
  }
  EXPECT_EQ(::pclose(trace), 0) << scenario;
  return names;
}

// The program and calltrace open the line by one rule: the same scenario gives the same telephony messages.
TEST(ProgramMainWindow, AScenarioGivesTheProgramTheTelephonyMessagesItGivesCalltrace) {
  for (const char* name : {"line_kept_closed", "offer_then_idle"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(QV_CALLTRACE_SCENARIOS) + "/" + name + ".scn";
    const TestFolder home;
    RunProgramScenario(home, "", ReadFile(file));
    const std::vector<std::string> traced = CalltraceMessages(file);
    EXPECT_FALSE(traced.empty());
    EXPECT_EQ(MessagesShown(home.Path()), traced);
  }
}

TEST(ProgramMainWindow, TheCallAlertCountsFlashesAndStopsWhileACallRings) {
  const TestFolder home;
  const auto dumps = RunProgramScenario(home, "[CallAlert]\nEnabled=1\nAlertType=1\nNumRings=4\n",
                         std::string(kCaller) + "open\n" + Call(3) + "dump short\n" + Call(5) + Call(5) + Call(5) +
                             "dump three\nadvance 500\ndump half\nadvance 500\ndump whole\noffer\ndump ringing\n"
                             "idle\ndump ended\n");
  EXPECT_EQ(Line(dumps.at("short"), "tray "), "tray image=0 hint=\"Line idle\" animating=0")
      << "three rings of four are no missed call";
  EXPECT_THAT(ItemLine(dumps.at("short"), "CancelAlertMenu"), HasSubstr("visible=0"));
  EXPECT_THAT(Line(dumps.at("three"), "tray "), HasSubstr("hint=\"Line idle (3 missed calls)\" animating=1"));
  for (const char* item : {"CancelAlertMenu", "CancelAlertPopup"}) {
    EXPECT_THAT(ItemLine(dumps.at("three"), item), HasSubstr("visible=1")) << item;
  }
  // Every 500 ms the images 0 and 1 take turns.
  const auto image = [&](const char* name) { return Line(dumps.at(name), "tray image=").substr(0, 12); };
  EXPECT_NE(image("three"), image("half"));
  EXPECT_EQ(image("three"), image("whole"));
  EXPECT_EQ(Line(dumps.at("ringing"), "tray "), "tray image=1 hint=\"Incoming call ...\" animating=0");
  EXPECT_THAT(ItemLine(dumps.at("ringing"), "CancelAlertMenu"), HasSubstr("visible=0"));
  EXPECT_THAT(Line(dumps.at("ended"), "tray "), HasSubstr("hint=\"Line idle (3 missed calls)\" animating=1"))
      << "the count is kept across the call";

  const TestFolder every;
  const auto one = RunProgramScenario(every, "[CallAlert]\nEnabled=1\nAlertType=0\n",
                       std::string(kCaller) + "open\n" + Call(1) + "dump one\n");
  EXPECT_THAT(Line(one.at("one"), "tray "), HasSubstr("hint=\"Line idle (1 new call)\" animating=1"));
}

// After a call is logged the new call is the focused row and the only selected one: a row chosen before keeps no
// selection mark that the rows moving down under it would put on another call (which Delete would then delete).
TEST(ProgramMainWindow, ALoggedCallIsTheFocusedAndOnlySelectedRow) {
  const TestFolder home;
  std::string scenario = "open\n";
  for (const char* number : {"4165550101", "4165550102", "4165550103"}) {
    scenario += std::string("offer\ncallerid number=") + number + " name=\"CALLER " + (number + 8) +
                "\"\nidle\nadvance 1000\n";
    if (std::string(number) == "4165550102") {
      scenario += "click MainForm.CallLogFrame.QVGrid\nkey home\nkey down\ndump chosen\n";
    }
  }
  scenario += "dump logged\n";
  const auto dumps = RunProgramScenario(home, "", scenario);
  const auto marked = [](const std::string& dump) {
    std::vector<std::string> rows;
    for (const std::string& row : Lines(dump, "row ")) {
      if (row.find(" selected=1") != std::string::npos || row.find(" focused=1") != std::string::npos) {
        rows.push_back(row.substr(row.find('"'), row.find('"', row.find('"') + 1) - row.find('"') + 1) +
                       row.substr(row.find(" focused=")));
      }
    }
    return rows;
  };
  EXPECT_THAT(marked(dumps.at("chosen")), ::testing::ElementsAre("\"CALLER 01\" focused=1 selected=1"));
  EXPECT_THAT(marked(dumps.at("logged")), ::testing::ElementsAre("\"CALLER 03\" focused=1 selected=1"));
}

TEST(ProgramMainWindow, TheCountsAndTheViewStateComeFromTheSettingsFile) {
  struct Case {
    const char* name;
    const char* ui;
    std::vector<std::string> expected;  // parts of the dump
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"defaults", "",
       {"front frame=CallLogFrame", "\"14 calls\"",
        "item ViewCallsBtn caption=\"Show Calls\" checked=0 enabled=1 visible=1",
        "item NewBtn caption=\"New\" checked=0 enabled=1 visible=0",
        "item Last90Menu caption=\"Last &90 days\" checked=1", "item CallLogBtn caption=\"Call Log\" checked=1",
        "item StatusBarMenu caption=\"&Status Bar\" checked=1", "topmost=0"},
       {"item DateRangeBtn caption=\"Select Dates\" checked=0 enabled=1 visible=1"}},
      {"phone book", "GridView=1\n",
       {"front frame=PhoneBookFrame", "\"0 items\"", "item NewMenu caption=\"&New\" checked=0 enabled=1 visible=1",
        "item PropertiesMenu caption=\"P&roperties\" checked=0 enabled=0 visible=1",
        "item DeleteBtn caption=\"Delete\" checked=0 enabled=0 visible=1",
        "item ViewCallsBtn caption=\"Show Calls\" checked=0 enabled=1 visible=0",
        "item PhoneBookMenu caption=\"&Phone Book\" checked=1", "item PhoneBookBtn caption=\"Phone Book\" checked=1",
        "item CallLogBtn caption=\"Call Log\" checked=0"},
       {}},
      {"chosen days", "DateRange=3\nDateStart=37681\nDateEnd=37690\n",
       {"item DateRangeBtn caption=\"03/01/03 to 03/10/03\" checked=0 enabled=1 visible=1", "\"10 calls\"",
        "item RangeMenu caption=\"&Daily/Monthly\" checked=1", "item Last90Menu caption=\"Last &90 days\" checked=0"},
       {"\"CALLER 3\""}},
      {"one day", "DateRange=3\nDateStart=37685\nDateEnd=37685\n",
       {"item DateRangeBtn caption=\"03/05/03\" checked=0 enabled=1 visible=1", "\"1 call\"", "\"CALLER 8\""}, {}},
      {"no status bar", "StatusBar=0\n",
       {"kind=TStatusBar text=\"\" checked=0 enabled=1 visible=0",
        "item StatusBarMenu caption=\"&Status Bar\" checked=0"},
       {}},
      {"on top", "OnTop=1\n",
       {"window class=TMainForm name=\"MainForm\" caption=\"Quorvel\"", "topmost=1",
        "item OnTopMenu caption=\"&Always on Top\" checked=1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    // One call a day from 25 February to 10 March 2003.
    LogDailyCalls(home, EncodeDate(2003, 2, 25), 14);
    const auto dumps = RunProgramScenario(home, std::string("[UI]\n") + c.ui, "open\ndump view\n");
    for (const std::string& part : c.expected) EXPECT_THAT(dumps.at("view"), HasSubstr(part));
    for (const std::string& part : c.absent) EXPECT_THAT(dumps.at("view"), Not(HasSubstr(part)));
  }
}

TEST(ProgramMainWindow, DateFormatsGetTheDayNameOnce) {
  struct Case {
    const char* shortDate;
    const char* shortTime;
    TDateFormats expected;
  };
  const Case cases[] = {
      {"MM/dd/yy", "HH:mm", {"MM/dd/yy", "MM/dd/yy HH:mm", "ddd MM/dd/yy", " HH:mm"}},
      {"M/d/yyyy", "h:mm AMPM", {"M/d/yyyy", "M/d/yyyy h:mm AMPM", "ddd M/d/yyyy", " h:mm AMPM"}},
      // A format with the day name already is left as it is.
      {"ddd dd.MM.yyyy", "HH:mm", {"ddd dd.MM.yyyy", "ddd dd.MM.yyyy HH:mm", "ddd dd.MM.yyyy", " HH:mm"}},
  };
  for (const Case& c : cases) {
    const TDateFormats formats = DateFormatsOf(c.shortDate, c.shortTime);
    EXPECT_EQ(formats.DateFormat, c.expected.DateFormat) << c.shortDate;
    EXPECT_EQ(formats.DateTimeFormat, c.expected.DateTimeFormat) << c.shortDate;
    EXPECT_EQ(formats.ShortDateFormat, c.expected.ShortDateFormat) << c.shortDate;
    EXPECT_EQ(formats.LongTimeFormat, c.expected.LongTimeFormat) << c.shortDate;
  }

  // In the program the log's dates start with the day name, and a settings change read again from the locale
  // (WM_SETTINGCHANGE) does not prefix it twice.
  const TestFolder home;
  LogDailyCalls(home, EncodeDate(2003, 3, 10), 1);
  const auto dumps = RunProgramScenario(home, "", "open\ndump before\nsend main 0x1A\ndump after\n");
  for (const char* name : {"before", "after"}) {
    EXPECT_THAT(dumps.at(name), HasSubstr("\"Mon 03/10/03  12:00\"")) << name;
  }
}

TEST(ProgramMainWindow, LineProblemsAtStartAreToldWithTheModemSetupsOffer) {
  struct Case {
    const char* name;
    const char* ini;
    const char* scenario;
    const char* box;  // the start of the box's text in the events; empty: no box
    const char* status;
  };
  const Case cases[] = {
      {"no modem", "", "remove 0\nopen\nclick box.Cancel\n",
       "You do not have any modems installed on your system\\n\\nClick OK to proceed to the modem setup", "Offline"},
      {"no caller ID, warned", "WarnError=1\n",
       "device 0 name=\"Plain Modem\" lineid=1001 devspecific=00\nopen\nclick box.Cancel\n",
       "Your current system or modem configuration does not support caller ID\\n\\nClick OK", "Line idle"},
      {"no caller ID, silenced", "WarnError=0\n",
       "device 0 name=\"Plain Modem\" lineid=1001 devspecific=00\nopen\n", "", "Line idle"},
      {"line API fails", "", "fail lineInitialize\nopen\nclick box.Cancel\n", "\\n\\nClick OK to proceed", "Offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, c.ini, std::string(c.scenario) + "dump after\n");
    if (*c.box == '\0') {
      EXPECT_THAT(dumps.at("events"), Not(HasSubstr("box")));
    } else {
      EXPECT_THAT(dumps.at("events"), HasSubstr(c.box));
    }
    EXPECT_THAT(StatusPanels(dumps.at("after")), HasSubstr(std::string("\"") + c.status + "\""));
    // The log and the phone book are open either way.
    EXPECT_THAT(dumps.at("after"), HasSubstr("\"0 calls\""));
  }
}

TEST(ProgramMainWindow, AReinitialisationAskedDuringACallRunsOnceTheCallIsOver) {
  struct Case {
    const char* name;
    std::string call;
    const char* calls;  // the count the log then shows
  };
  const Case cases[] = {
      {"logged", std::string("offer\nring\n") + kCallerID + "send main 1230\nidle\n", "\"1 call\""},
      {"without caller ID", "offer\nring\nsend main 1230\nidle\n", "\"0 calls\""},
  };
  // The call ends and the line is idle before the line is closed and opened again.
  const std::vector<std::string> expected{"UM_REINITIALIZE", "UM_CALLENDED",       "UM_LINEIDLE",
                                          "UM_LINECLOSED",   "UM_TAPISHUTDOWN",    "UM_TAPIINITIALIZED",
                                          "UM_LINEOPENED",   "UM_LINEIDLE",        "UM_REINITIALIZED"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, "", std::string(kCaller) + "open\n" + c.call + "dump after\n");
    std::vector<std::string> shown = MessagesShown(home.Path());
    const auto request = std::find(shown.begin(), shown.end(), "UM_REINITIALIZE");
    ASSERT_NE(request, shown.end());
    shown.erase(shown.begin(), request);
    EXPECT_THAT(shown, ::testing::ElementsAreArray(expected));
    EXPECT_THAT(StatusPanels(dumps.at("after")), HasSubstr(std::string(c.calls) + " \"Line idle\""));
  }
}

// A re-initialisation that no longer finds the open device reports it (UM_REINITIALIZED with wParam 0): the window
// opens the line again, which takes the default device in its place and says so.
TEST(ProgramMainWindow, AReinitialisationThatLosesTheOpenDeviceOpensTheDefaultOne) {
  const TestFolder home;
  const auto dumps = RunProgramScenario(home, "",
                                        "device 0 name=\"First Modem\" lineid=1001\n"
                                        "device 1 name=\"Second Modem\" lineid=1002\n"
                                        "open\nremove 0\nreinit\nclick box.OK\ndump after\n");
  EXPECT_THAT(dumps.at("events"), HasSubstr("\"Your default modem has changed:\\n\\nSecond Modem\""));
  EXPECT_THAT(StatusPanels(dumps.at("after")), HasSubstr("\"Line idle\" \"Second Modem\""));
}

// The program never runs as a system service here (the setting reads as off), so a logoff reaching the application
// window is left to the session's end: the window stays as it was and the program goes on.
TEST(ProgramMainWindow, ALogoffMessageLeavesTheWindowAsItWas) {
  const TestFolder home;
  const auto dumps = RunProgramScenario(home, "[PROGRAM]\nSystemService=1\n",
                                        "open\nclick tray\nsend application 22 1 0x80000000\ndump after\noffer\n"
                                        "dump offered\n");
  EXPECT_THAT(dumps.at("after"), HasSubstr("window class=TMainForm "));
  EXPECT_THAT(StatusPanels(dumps.at("offered")), HasSubstr("\"Incoming call ...\""));
}

// The rectangle of the dump's control at `path`.
TRect ControlRect(const std::string& dump, const std::string& path) {
  const std::string line = Line(dump, "control path=" + path + " ");
  TRect r;
  const std::size_t at = line.find(" rect=");
  if (at == std::string::npos ||
      std::sscanf(line.c_str() + at, " rect=%d,%d,%d,%d", &r.Left, &r.Top, &r.Right, &r.Bottom) != 4) {
    ADD_FAILURE() << "no " << path << " in\n" << dump;
  }
  return r;
}

// The main window's lines of a dump: from its window line to the next window or the tray line.
std::string MainWindowLines(const std::string& dump) {
  const std::size_t start = dump.find("window class=TMainForm ");
  if (start == std::string::npos) return {};
  const std::size_t end = std::min(dump.find("\nwindow ", start), dump.find("\ntray ", start));
  return dump.substr(start, end - start);
}

// Replaces the value of KEY in SECTION of the settings text (lines end in CR LF).
void SetValue(std::string& ini, const std::string& section, const std::string& key, const std::string& value) {
  const std::size_t at = ini.find(key + "=", ini.find("[" + section + "]\r\n"));
  ASSERT_NE(at, std::string::npos) << section << "/" << key;
  ini.replace(at, ini.find("\r\n", at) - at, key + "=" + value);
}

TEST(ProgramMainWindow, TheLayoutIsSavedAtExitAndComesBackAtTheNextStart) {
  const TestFolder home;
  LogDailyCalls(home, EncodeDate(2003, 3, 1), 3);
  RunProgramScenario(home, "", "open\n");
  std::string ini = ReadFile(home.Path() + "/quorvel.ini");
  for (const char* part : {"[UI]\r\nSizePos=320,292,640,440", "[MenuToolbar]\r\nRev=2000",
                           "[StandardToolbar]\r\nRev=2000",
                           "[ViewToolbar]\r\nRev=2000", "[CallLogFrame_QVGrid]", "[PhoneBookFrame_QVGrid]",
                           "[CallLogFrame_QVGrid\\NameDBCol]"}) {
    EXPECT_THAT(ini, HasSubstr(part));
  }
  // The window moved and sized, the view toolbar beside the standard one.
  SetValue(ini, "UI", "SizePos", "100,80,700,500");
  SetValue(ini, "ViewToolbar", "DockRow", "1");
  SetValue(ini, "ViewToolbar", "DockPos", "400");
  WriteFile(home.Path() + "/quorvel.ini", ini);
  const auto moved = RunProgramScenario(home, "", "open\ndump moved\n", "", true);
  EXPECT_THAT(Line(moved.at("moved"), "window class=TMainForm "), HasSubstr("rect=100,80,800,580"));
  EXPECT_THAT(Line(moved.at("moved"), "control path=MainForm.ViewToolbar "), HasSubstr("dock=TopDock row=1"));
  const TRect standard = ControlRect(moved.at("moved"), "MainForm.StandardToolbar");
  const TRect view = ControlRect(moved.at("moved"), "MainForm.ViewToolbar");
  EXPECT_EQ(view.Top, standard.Top);
  EXPECT_GE(view.Left, standard.Right);
  const std::string path = home.Path() + "/quorvel.ini";
  const std::string saved = ReadFile(path);
  EXPECT_THAT(saved, HasSubstr("SizePos=100,80,700,500"));
  // Kept linked, the file's inode cannot go to a file written in its place.
  ASSERT_EQ(::link(path.c_str(), (path + ".kept").c_str()), 0);
  const auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
  };
  const ino_t before = inode();
  const auto again = RunProgramScenario(home, "", "open\ndump again\n", "", true);
  EXPECT_EQ(MainWindowLines(again.at("again")), MainWindowLines(moved.at("moved")));
  // The grids' layouts (column widths among them) come back as they were saved, and saved again unchanged they
  // leave the file alone.
  EXPECT_EQ(ReadFile(path), saved);
  EXPECT_EQ(inode(), before) << "an unchanged layout rewrote the settings file";
}

// A maximised window keeps its restored bounds in the settings and starts maximised again; restoring it then puts
// it at those bounds, and a window no longer maximised leaves no mark in the file.
TEST(ProgramMainWindow, AMaximisedWindowSavesItsRestoredBoundsAndStartsMaximised) {
  const TestFolder home;
  RunProgramScenario(home, "", "open\nsend main 0x0112 0xF030\n");
  const std::string ini = ReadFile(home.Path() + "/quorvel.ini");
  EXPECT_THAT(ini, HasSubstr("[UI]\r\nSizePos=320,292,640,440\r\n"));
  EXPECT_THAT(ini, HasSubstr("Maximized=1\r\n"));
  const auto again = RunProgramScenario(home, "", "open\ndump maximised\nsend main 0x0112 0xF120\ndump restored\n",
                                        "", true);
  EXPECT_THAT(Line(again.at("maximised"), "window class=TMainForm "), HasSubstr("rect=0,0,1280,994 "));
  EXPECT_THAT(Line(again.at("restored"), "window class=TMainForm "), HasSubstr("rect=320,292,960,732 "));
  const std::string restored = ReadFile(home.Path() + "/quorvel.ini");
  EXPECT_THAT(restored, HasSubstr("SizePos=320,292,640,440\r\n"));
  EXPECT_THAT(restored, Not(HasSubstr("Maximized")));
}

// Under X without a tray, minimising (the box, the system menu) and closing (which minimises) leave the window on
// the desktop's task bar, minimised, instead of hiding it where nothing could bring it back; what restores the
// program (here the icon's click, as a second start does) un-minimises it.
TEST(ProgramMainWindow, WithoutATrayMinimisingKeepsTheWindowOnTheDesktop) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const TestFolder home;
  const auto dumps = RunProgramScenario(home, "",
                                        "open\nsend main 0x0112 0xF020\ndump minimised\n"
                                        "send main 0x0112 0xF120\ndump restored\n"
                                        "send main 0x0112 0xF060\ndump closed\n"
                                        "click tray\ndump back\n",
                                        server.Display());
  for (const char* name : {"minimised", "restored", "closed", "back"}) {
    SCOPED_TRACE(name);
    const std::string line = Line(dumps.at(name), "window class=TMainForm ");
    ASSERT_FALSE(line.empty()) << dumps.at(name);
    const bool shown = std::string(name) == "restored" || std::string(name) == "back";
    EXPECT_THAT(line, HasSubstr(shown ? "minimised=0" : "minimised=1"));
  }
}

TEST(ProgramMainWindow, TheWindowLooksAlikeHeadlessAndUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  struct Case {
    const char* name;
    const char* ini;
    std::string scenario;
  };
  const Case cases[] = {
      {"main_window_idle", "", std::string(kCaller) + "open\n" + Call(2)},
      {"main_window_call", "", std::string(kCaller) + "open\n" + Call(2) + "offer\nring\n" + kCallerID},
      {"main_window_phone_book", "[UI]\nGridView=1\n", std::string(kCaller) + "open\n"},
      {"main_window_offline", "LineOpen=0\n", "open\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder headless;
    const TestFolder x;
    // The window in front, whatever the desktop does with a program started in the tray.
    const std::string scenario = c.scenario + "click tray\nadvance 100\nshot window\ndump window\n";
    // No call popup in front of it.
    const std::string ini = std::string(c.ini) + "[POPUP]\nEnabled=0\n";
    const auto a = RunProgramScenario(headless, ini, scenario);
    const auto b = RunProgramScenario(x, ini, scenario, server.Display());
    EXPECT_TRUE(
        SameTopWindow(a.at("window"), headless.Path() + "/window.png", b.at("window"), x.Path() + "/window.png"));
  }
}

// What the option dialogs' OK changes in the window: the grids' fonts, the notification buttons' checks with the
// call alert cancelled, the log's groups in the new formats, the sleep-mode items and the status; a Cancel changes
// nothing.
TEST(ProgramMainWindow, TheOptionDialogsChangesReachTheWindow) {
  const std::string logGrid = "control path=MainForm.CallLogFrame.QVGrid ";
  const std::string bookGrid = "control path=MainForm.PhoneBookFrame.QVGrid ";
  // The fonts as the settings file of an older version holds them, changed underneath the open window: the grids
  // take the families that draw the faces.
  const std::string fonts = "set PROGRAM.CIDLogFont \"Arial,12,0000,clWindowText\"\n"
                            "set PROGRAM.PBFont \"Courier New,10,0000,clWindowText\"\n";
  const std::string alert = std::string("[POPUP]\nEnabled=1\n[CallAlert]\nEnabled=1\nAlertType=0\n");
  const std::string counted = std::string(kCaller) + "open\n" + Call(1) + "dump before\n";
  const std::string grouped = "[CallLogFrame_QVGrid]\nShowGroupPanel=1\n[CallLogFrame_QVGrid\\NumberDBCol]\nGroupIndex=0\n";
  const std::string separator = "open formatting\nclick FormattingOptionsForm.SeparatorCB\nkey backspace\ntype /\n";
  struct Case {
    const char* name;
    std::string ini;
    std::string scenario;  // dumps "before" and "after"
    std::vector<std::pair<std::string, std::string>> before;  // (line prefix, part of that line)
    std::vector<std::pair<std::string, std::string>> after;
  };
  const Case cases[] = {
      {"program options, OK", "", "open\ndump before\n" + fonts + "open program 0\nclick ProgramForm.OKBtn\ndump after\n",
       {{logGrid, "font=\"DejaVu Sans\",8pt"}},
       {{logGrid, "font=\"DejaVu Sans\",12pt"}, {bookGrid, "font=\"DejaVu Sans Mono\",10pt"}}},
      {"program options, Cancel", "",
       "open\ndump before\n" + fonts + "open program 0\nclick ProgramForm.CancelBtn\ndump after\n",
       {{logGrid, "font=\"DejaVu Sans\",8pt"}},
       {{logGrid, "font=\"DejaVu Sans\",8pt"}, {bookGrid, "font=\"DejaVu Sans\",8pt"}}},
      {"notification options, OK", alert,
       counted + "open notification 0\nclick NotificationForm.PopupEnableCB\nclick NotificationForm.OKBtn\ndump after\n",
       {{"item PopupBtn ", "checked=1"}, {"tray ", "animating=1"}},
       {{"item PopupBtn ", "checked=0"}, {"tray ", "hint=\"Line idle\" animating=0"},
        {"item CancelAlertMenu ", "visible=0"}}},
      {"notification options, Cancel", alert,
       counted + "open notification 0\nclick NotificationForm.PopupEnableCB\nclick NotificationForm.CancelBtn\n"
                 "dump after\n",
       {{"item PopupBtn ", "checked=1"}},
       {{"item PopupBtn ", "checked=1"}, {"tray ", "(1 new call)\" animating=1"}}},
      {"formatting, OK", grouped,
       counted + separator + "click FormattingOptionsForm.OKBtn\ndump after\n",
       {{"row 0 level=0 \"Number : ", "905-5551234\""}},
       {{"row 0 level=0 \"Number : ", "905/5551234\""}}},
      {"formatting, Cancel", grouped,
       counted + separator + "click FormattingOptionsForm.CancelBtn\ndump after\n",
       {{"row 0 level=0 \"Number : ", "905-5551234\""}},
       {{"row 0 level=0 \"Number : ", "905-5551234\""}}},
      // Sleep mode started from the scenario's opener and ended by its timer, as the notification object tells it.
      {"sleep start", "", "open\ndump before\nopen sleep\nclick SleepModeForm.OKBtn\ndump after\n",
       {{"item SleepMenu ", "checked=0"}},
       {{"item SleepMenu ", "checked=1"}, {"item SleepBtn ", "checked=1"},
        {"control path=MainForm.StatusBar ", "\"Line idle (Sleep until 03/10/03 15:00)\""}}},
      {"sleep end", "[SleepMode]\nEndDate=37690.5840277778\n", "open\ndump before\nadvance 70000\ndump after\n",
       {{"item SleepMenu ", "checked=1"}, {"control path=MainForm.StatusBar ", "(Sleep until 03/10/03 14:01)"}},
       {{"item SleepMenu ", "checked=0"}, {"item SleepBtn ", "checked=0"},
        {"control path=MainForm.StatusBar ", "\"Line idle\" "}, {"tray ", "tray image=0 "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, c.ini, c.scenario);
    for (const auto& [prefix, part] : c.before) EXPECT_THAT(Line(dumps.at("before"), prefix), HasSubstr(part));
    for (const auto& [prefix, part] : c.after) EXPECT_THAT(Line(dumps.at("after"), prefix), HasSubstr(part));
  }
}

// A grouped grid counts its calls or entries, not its group rows, in either view, also as calls come in.
TEST(ProgramMainWindow, AGroupedGridCountsItsRecordsNotItsGroupRows) {
  const std::string groupedLog = "[CallLogFrame_QVGrid]\nShowGroupPanel=1\n[CallLogFrame_QVGrid\\NameDBCol]\nGroupIndex=0\n";
  const std::string groupedBook =
      "[UI]\nGridView=1\n[PhoneBookFrame_QVGrid]\nShowGroupPanel=1\n[PhoneBookFrame_QVGrid\\PriorityDBCol]\nGroupIndex=0\n";
  const std::string baker = "offer\nring\ncallerid number=5550100 name=\"BAKER ANN\"\nidle\n";
  struct Case {
    const char* name;
    std::string ini;
    std::string scenario;
    const char* count;
  };
  const Case cases[] = {
      {"one caller", groupedLog, std::string(kCaller) + "open\n" + Call(1) + Call(1), "\"2 calls\""},
      {"two callers, three calls", groupedLog, std::string(kCaller) + "open\n" + Call(1) + baker + Call(1),
       "\"3 calls\""},
      {"empty phone book", groupedBook, "open\n", "\"0 items\""},
      {"phone book, one priority", groupedBook,
       std::string(kCaller) + "phonebook 5550100 name=\"Baker\"\nopen\n", "\"2 items\""},
      {"phone book, two priorities", groupedBook,
       std::string(kCaller) + "phonebook 5550100 name=\"Baker\" priority=\"H\"\nopen\n", "\"2 items\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, c.ini, c.scenario + "dump count\n");
    EXPECT_THAT(ItemLine(dumps.at("count"), "GroupBtn"), HasSubstr("checked=1"));
    EXPECT_THAT(StatusPanels(dumps.at("count")), ::testing::StartsWith(c.count));
  }
}

// In a grouped log a group row stands for no call: Cut or Delete on it (focused and selected) asks nothing and
// deletes nothing, where it used to ask and then delete nothing; on a call row it asks and deletes that call. The
// count follows the log.
TEST(ProgramMainWindow, CutOrDeleteOnAGroupRowAsksNothingAndDeletesNothing) {
  const std::string ini = "[PROGRAM]\nLogConfirmDel=1\n[CallLogFrame_QVGrid]\nShowGroupPanel=1\n"
                          "[CallLogFrame_QVGrid\\NameDBCol]\nGroupIndex=0\n";
  const std::string calls = "open\noffer\ncallerid number=5550111 name=\"ADAMS BOB\"\nidle\nadvance 60000\n"
                            "offer\ncallerid number=5550100 name=\"BAKER ANN\"\nidle\n";
  for (const char* key : {"ctrl+x", "ctrl+delete"}) {
    SCOPED_TRACE(key);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, ini,
                                          calls + "click MainForm.CallLogFrame.QVGrid\nkey " + key +
                                              "\ndump group\nkey right\nkey down\nkey " + key +
                                              "\nclick box.OK\ndump call\n");
    EXPECT_EQ(dumps.at("events"), "box \"Quorvel\" \"Permanently " + std::string(key[5] == 'x' ? "cut" : "delete") +
                                      " selected calls?\" icon=question -> OK\n");
    EXPECT_THAT(StatusPanels(dumps.at("group")), ::testing::StartsWith("\"2 calls\""));
    EXPECT_THAT(StatusPanels(dumps.at("call")), ::testing::StartsWith("\"1 call\""));
    // The newest call's group row was focused: its call is the one deleted.
    EXPECT_THAT(dumps.at("call"), Not(HasSubstr("BAKER ANN")));
    EXPECT_THAT(dumps.at("call"), HasSubstr("ADAMS BOB"));
  }
}

// The lost modem is told once the line could not be opened again, in front of the restored window, with the modem
// setup's offer; not while the user is in the modem setup already. A modem that comes back for good closes the box
// by itself (as Cancel).
TEST(ProgramMainWindow, ALostModemIsToldWithTheModemSetupsOffer) {
  const std::string lose = "fail lineOpen 100\nlineclose\nadvance 100\n";
  const std::string box = "box \"Quorvel\" \"Quorvel no longer has access to the modem.\\n\\nClick OK to proceed to the "
                          "modem setup to troubleshoot this error.\" icon=warning -> ";
  struct Case {
    const char* name;
    std::string scenario;  // dump "after"
    std::string events;
    const char* front;  // the window in front then
    const char* status;
  };
  const Case cases[] = {
      {"Cancel", "open\n" + lose + "click box.Cancel\ndump after\n", box + "Cancel\n", "TMainForm", "\"Offline\""},
      {"OK", "open\n" + lose + "click box.OK\ndump after\nkey esc\n", box + "OK\n", "TModemSetupForm", "\"Offline\""},
      {"minimised", "open\nclick tray right\nclick MainForm.OpenPopup\n" + lose + "click box.Cancel\ndump after\n",
       box + "Cancel\n", "TMainForm", "\"Offline\""},
      {"in the modem setup", "open\nopen modem-setup\n" + lose + "dump after\nkey esc\n", "", "TModemSetupForm",
       "\"Offline\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const auto dumps = RunProgramScenario(home, "", c.scenario);
    EXPECT_EQ(dumps.at("events"), c.events);
    EXPECT_THAT(Line(dumps.at("after"), "window class="), HasSubstr(std::string("class=") + c.front + " "));
    EXPECT_THAT(Line(dumps.at("after"), "window class=TMainForm "), HasSubstr("minimised=0"));
    EXPECT_THAT(StatusPanels(dumps.at("after")), HasSubstr(c.status));
  }
}

// A lost modem that comes back for good closes the box that told of it, as Cancel.
TEST(ProgramMainWindow, TheLostModemsBoxClosesItselfWhenTheModemIsBack) {
  const TestFolder home;
  const auto dumps = RunProgramScenario(
      home, "", "open\nfail lineOpen 100\nlineclose\nadvance 100\nfail lineOpen 0\nadvance 30000\nadvance 1000\n"
                "dump after\n");
  EXPECT_THAT(dumps.at("events"), HasSubstr("Quorvel no longer has access to the modem."));
  EXPECT_THAT(dumps.at("events"), ::testing::EndsWith("-> Cancel\n"));
  EXPECT_THAT(dumps.at("after"), Not(HasSubstr("class=TMessageForm")));
  EXPECT_THAT(StatusPanels(dumps.at("after")), HasSubstr("\"Line idle\""));
}

// A call while the program is minimised shows its popup; the program's windows stay hidden until the user asks.
TEST(ProgramMainWindow, ACallWhileMinimisedLeavesTheProgramHidden) {
  const TestFolder home;
  const auto dumps = RunProgramScenario(home, "", std::string(kCaller) +
                                                      "open\nclick tray right\nclick MainForm.OpenPopup\noffer\nring\n" +
                                                      kCallerID + "dump call\nidle\nclick tray\ndump restored\n");
  EXPECT_THAT(Line(dumps.at("call"), "window class="), HasSubstr("class=TPopupForm "));
  EXPECT_EQ(Line(dumps.at("call"), "window class=TMainForm "), "");
  EXPECT_THAT(Line(dumps.at("restored"), "window class=TMainForm "), HasSubstr("minimised=0"));
  EXPECT_THAT(StatusPanels(dumps.at("restored")), HasSubstr("\"1 call\" \"Line idle\""));
}

// The high priority class asks for a lower nice value; a refusal (no permission: the program runs without the
// capability) is told once on standard error, also when the program options apply the priority again, and the
// program goes on.
TEST(ProgramMainWindow, ARefusedProcessPriorityIsToldOnceAndTheProgramGoesOn) {
  const std::string notice = "the process priority was not changed (no permission)";
  for (const char* priority : {"128", "32"}) {
    SCOPED_TRACE(priority);
    const TestFolder home;
    WriteFile(home.Path() + "/quorvel.ini", std::string("[MODEM]\nLineID=1001\n[PROGRAM]\nHighPriority=") + priority +
                                                "\n");
    WriteFile(home.Path() + "/script.scn", "open\nopen program 0\nclick ProgramForm.OKBtn\nopen program 0\n"
                                           "click ProgramForm.OKBtn\ndump " + home.Path() + "/after.txt\n");
    // Whoever runs the test, the program runs without the right to raise its priority.
    const std::string withoutRight = ::geteuid() == 0 ? "setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice " : "";
    const std::string command = "LC_ALL=C " + withoutRight + QV_QUORVEL + " --home " + home.Path() +
                                " --clock 2003-03-10T14:00:00 --sound null --headless --exit-after-script --simulate " +
                                home.Path() + "/script.scn 2> " + home.Path() + "/errors.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(home.Path() + "/errors.txt");
    const std::string errors = ReadFile(home.Path() + "/errors.txt");
    std::size_t told = 0;
    for (std::size_t at = errors.find(notice); at != std::string::npos; at = errors.find(notice, at + 1)) ++told;
    EXPECT_EQ(told, std::string(priority) == "128" ? 1u : 0u) << errors;
    EXPECT_THAT(StatusPanels(ReadFile(home.Path() + "/after.txt")), HasSubstr("\"Line idle\""));
  }
}

} // namespace
} // namespace qv::testing
