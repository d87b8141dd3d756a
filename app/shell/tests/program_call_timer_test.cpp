// The call timer, the date range picker and the About box in the running program, headless on a virtual clock and
// driven by scenarios: a run across the tick count's wrap, the details pane, the topmost band, a timer freed by its
// close, the About box's links, and the picked range stored in the settings file (or not, after Close).
#include <gmock/gmock.h>

#include <string>

#include "app/shell/tests/program_scenario.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The clock of these runs, its tick count starting at `ticks`.
TProgramScenario OnClock(const std::string& ticks = "1000") {
  TProgramScenario options;
  options.clock = "2003-03-20T10:00:00,ticks=" + ticks;
  return options;
}

// Runs `scenario` in a home of its own whose settings file starts with `ini`; headless. Answers the events the
// program recorded.
std::string RunScenario(const TestFolder& home, const std::string& ini, const std::string& scenario,
                        const std::string& ticks = "1000") {
  const TProgramScenarioRun run = RunScenarioInProgram(home, ini, scenario, OnClock(ticks));
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.events;
}

std::string Line(const std::string& dump, const std::string& start) {
  const std::size_t at = dump.find(start);
  if (at == std::string::npos) return "(no " + start + ")";
  return dump.substr(at, dump.find('\n', at) - at);
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ProgramCallTimer, ARunAcrossTheTickWrapTheDetailsAndANewTimerAfterClose) {
  TestFolder home;
  const std::string dump = home.Path() + "/timer.txt";
  const std::string events = RunScenario(home, "",
                                         "open call-timer\n"
                                         "click CallTimerForm.ToggleBtn\n"
                                         "advance 10000\n"
                                         "click CallTimerForm.ToggleBtn\n"
                                         "advance 2000\n"
                                         "click CallTimerForm.DetailBtn\n"
                                         "click CallTimerForm.OnTopCB\n"
                                         "click CallTimerForm.HelpBtn\n"
                                         "open call-timer\n"
                                         "dump " + dump + ".1\n"
                                         "click CallTimerForm_1.OkBtn\n"
                                         "click CallTimerForm.OkBtn\n"
                                         "open call-timer\n"
                                         "dump " + dump + ".2\n",
                                         "4294962296");
  const std::string first = ReadFile(dump + ".1");
  EXPECT_EQ(Count(first, "window class=TCallTimerForm"), 2) << first;
  // The newer timer is on top and topmost; the older one, taken out of the topmost band, below it.
  EXPECT_THAT(Line(first, "window class=TCallTimerForm"),
              HasSubstr("name=\"CallTimerForm_1\" caption=\"Call Timer\""));
  EXPECT_THAT(Line(first, "window class=TCallTimerForm"), HasSubstr("topmost=1"));
  EXPECT_THAT(Line(first, "control path=CallTimerForm_1.ElapsedEdit"), HasSubstr("text=\"00:00:00\""));
  const std::string older = first.substr(first.find("window class=TCallTimerForm", 1));
  EXPECT_THAT(Line(older, "window class=TCallTimerForm"), HasSubstr("name=\"CallTimerForm\""));
  EXPECT_THAT(Line(older, "window class=TCallTimerForm"), HasSubstr("topmost=0"));
  EXPECT_THAT(Line(older, "control path=CallTimerForm.ElapsedEdit"), HasSubstr("text=\"00:00:10\""));
  EXPECT_THAT(Line(older, "control path=CallTimerForm.ToggleBtn"), HasSubstr("text=\"&Start\""));
  EXPECT_THAT(Line(older, "control path=CallTimerForm.DetailBtn"), HasSubstr("text=\"No &Details\""));
  // In the program's date formats: the day name first, the time in the short time format after two blanks.
  EXPECT_THAT(Line(older, "control path=CallTimerForm.DetailMemo"),
              HasSubstr("text=\"Started: Thu 03/20/03  10:00\\r\\nStopped: Thu 03/20/03  10:00\\r\\n\""));
  EXPECT_THAT(Line(older, "control path=CallTimerForm.OnTopCB"), HasSubstr("checked=0"));
  EXPECT_THAT(events, HasSubstr("help 601\n"));

  const std::string second = ReadFile(dump + ".2");
  EXPECT_EQ(Count(second, "window class=TCallTimerForm"), 1) << second;
  EXPECT_THAT(Line(second, "control path=CallTimerForm.ElapsedEdit"), HasSubstr("text=\"00:00:00\""));
}

// Escape closes the timer, as it closes every other dialog.
TEST(ProgramCallTimer, EscapeClosesTheTimer) {
  TestFolder home;
  const std::string dump = home.Path() + "/timer.txt";
  RunScenario(home, "", "open call-timer\ndump " + dump + ".open\nkey esc\ndump " + dump + ".closed\n");
  EXPECT_EQ(Count(ReadFile(dump + ".open"), "window class=TCallTimerForm"), 1);
  EXPECT_EQ(Count(ReadFile(dump + ".closed"), "window class=TCallTimerForm"), 0);
}

TEST(ProgramCallTimer, TheAboutBoxLinksOpenTheGuide) {
  TestFolder home;
  const std::string dump = home.Path() + "/about.txt";
  const std::string events = RunScenario(home, "",
                                         "open about\n"
                                         "dump " + dump + "\n"
                                         "click AboutForm.URLLabel\n"
                                         "click AboutForm.EngineLabel\n"
                                         "click AboutForm.CreditsLabel\n"
                                         "click AboutForm.OKBtn\n"
                                         "dump " + dump + ".after\n");
  const std::string about = ReadFile(dump);
  EXPECT_THAT(Line(about, "window class=TAboutForm"), HasSubstr("caption=\"About Quorvel\""));
  EXPECT_THAT(about, HasSubstr("text=\"Version 1.0.0\""));
  EXPECT_EQ(events,
            "help finder\n"
            "help 801\n"
            "help 801\n");
  EXPECT_THAT(ReadFile(dump + ".after"), Not(HasSubstr("TAboutForm")));
}

TEST(ProgramCallTimer, TheDateRangePickerStoresWholeDaysOnUpdateOnly) {
  const std::string ini = "[UI]\nDateStart=37683.75\nDateEnd=37692.25\n";
  for (const char* button : {"UpdateBtn", "CloseBtn"}) {
    SCOPED_TRACE(button);
    TestFolder home;
    RunScenario(home, ini,
                "open date-range\n"
                "dump " + home.Path() + "/picker.txt\n"
                "click DateRangeForm." + button + "\n");
    const std::string picker = ReadFile(home.Path() + "/picker.txt");
    EXPECT_THAT(Line(picker, "window class=TDateRangeForm"), HasSubstr("caption=\"\""));
    const std::string stored = ReadFile(home.Path() + "/quorvel.ini");
    if (std::string(button) == "UpdateBtn") {
      EXPECT_THAT(stored, HasSubstr("DateStart=37683\r\n"));
      EXPECT_THAT(stored, HasSubstr("DateEnd=37692\r\n"));
    } else {
      EXPECT_THAT(stored, HasSubstr("DateStart=37683.75"));
    }
  }
}


// Each window looks the same headless and under X.
TEST(ProgramCallTimer, TheWindowsLookAlikeHeadlessAndUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  ExpectWindowsLookAlike(server.Display(), "[UI]\nDateStart=37683\nDateEnd=37692\n",
                         {{"timer", "open call-timer\nNAME\n"},
                          {"details", "click CallTimerForm.DetailBtn\nclick CallTimerForm.ToggleBtn\nadvance 3000\n"
                                      "NAME\nclick CallTimerForm.OkBtn\n"},
                          {"about", "open about\nNAME\nclick AboutForm.OKBtn\n"},
                          {"picker", "open date-range\nNAME\nclick DateRangeForm.CloseBtn\n"}},
                         OnClock());
}

} // namespace
} // namespace qv::testing
