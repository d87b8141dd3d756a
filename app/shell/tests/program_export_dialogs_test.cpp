// The export dialog and the export schedule in the running program, from outside: fixed calls logged with qvdb
// before the start, the dialogs opened by the scenario's `open` and driven by its input (XTEST under a private Xvfb,
// the input queue headless), and the export files, the settings file and the recorded message boxes read back.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Three calls of the last days, one with a name that HTML must escape.
const std::vector<std::string> kThreeCalls = {
    "number=9055551234 name=\"SMITH JOHN\" date=2003-03-10T08:00:00.000 rings=3",
    "number=4165550000 name=\"DOE JANE\" date=2003-03-09T09:30:00.000 rings=1",
    "number=7775551111 name=\"O'BRIEN & CO\" date=2003-03-01T12:00:00.000 rings=2"};

// A program run on a home of its own: the calls logged with qvdb and `settings` written before the start, then
// `scenario` played ("OUT" in it names the run's export folder); headless unless a display is given.
class ExportRun {
public:
  ExportRun(const std::vector<std::string>& calls, const std::string& settings, std::string scenario,
            const std::string& display = "") {
    fs::create_directories(Home());
    fs::create_directories(Out());
    std::ofstream(Home() + "/quorvel.ini") << "[MODEM]\nLineID=1001\n" << settings;
    for (const std::string& call : calls) {
      const std::string command = std::string(QV_QVDB) + " --home " + Home() + " --create --today 2003-03-10 addcall " +
                                  call + " >/dev/null 2>>" + dir_.Path() + "/errors";
      EXPECT_EQ(std::system(command.c_str()), 0) << call;
    }
    // The search goes on after the folder put in: its random name may hold "OUT" too.
    const std::string out = Out();
    for (std::size_t at = scenario.find("OUT"); at != std::string::npos; at = scenario.find("OUT", at + out.size())) {
      scenario.replace(at, 3, out);
    }
    std::ofstream(dir_.Path() + "/run.scn") << scenario;
    const std::string command = (display.empty() ? std::string() : "DISPLAY=" + display + " ") + "LC_ALL=C " +
                                QV_QUORVEL + std::string(" --home ") + Home() +
                                " --clock 2003-03-10T14:00:00 --exit-after-script" +
                                (display.empty() ? " --headless" : "") + " --sound null --events " + dir_.Path() +
                                "/events --simulate " + dir_.Path() + "/run.scn 2>>" + dir_.Path() + "/errors";
    const int status = std::system(command.c_str());
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int ExitCode() const { return status_; }
  std::string Home() const { return dir_.Path() + "/home"; }
  std::string Out() const { return dir_.Path() + "/out"; }
  std::string Ini() const { return ReadText(Home() + "/quorvel.ini"); }
  std::string Events() const { return ReadText(dir_.Path() + "/events"); }
  std::string Errors() const { return ReadText(dir_.Path() + "/errors"); }

private:
  TestFolder dir_;
  int status_ = -1;
};

// The manual export as HTML through the save dialog: the file equals its golden and the count is told.
void ExportAsHtml(const std::string& display) {
  const ExportRun run(kThreeCalls, "",
                      "open export\nclick ExportCallsForm.FileFormatCB\nkey down\nkey down\nkey enter\n"
                      "click ExportCallsForm.OKBtn\ntype OUT/calls\nkey enter\nclick box.OK\n",
                      display);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_EQ(ReadText(run.Out() + "/calls.html"), ReadText(QV_GOLDEN "/manual_export.html"));
  EXPECT_EQ(run.Events(), "box \"Quorvel\" \"3 calls exported.\" icon=information -> OK\n");
}

TEST(ProgramExportDialogs, TheManualExportWritesTheChosenFileHeadless) { ExportAsHtml(""); }

TEST(ProgramExportDialogs, TheManualExportWritesTheChosenFileUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  ExportAsHtml(server.Display());
}

TEST(ProgramExportDialogs, TheCountMessagesAndTheDateCheck) {
  struct Case {
    const char* name;
    std::vector<std::string> calls;
    const char* scenario;
    const char* events;
    bool written;
  };
  const Case cases[] = {
      {"one call keeps the plural", {kThreeCalls[0]},
       "open export\nclick ExportCallsForm.OKBtn\ntype OUT/calls\nkey enter\nclick box.OK\n",
       "box \"Quorvel\" \"1 calls exported.\" icon=information -> OK\n", true},
      {"an empty range", {},
       "open export\nclick ExportCallsForm.OKBtn\ntype OUT/calls\nkey enter\nclick box.OK\n",
       "box \"Quorvel\" \"No calls were found for the specified dates.\" icon=information -> OK\n", false},
      {"an end date before the start", kThreeCalls,
       "open export\nclick ExportCallsForm.EndDatePicker\nkey down\nclick ExportCallsForm.OKBtn\nclick box.OK\n"
       "click ExportCallsForm.CancelBtn\n",
       "box \"Quorvel\" \"Invalid dates specified - end date precedes start date.\" icon=warning -> OK\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportRun run(c.calls, "", c.scenario);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    EXPECT_EQ(run.Events(), c.events);
    EXPECT_EQ(fs::exists(run.Out() + "/calls.txt"), c.written);
  }
}

TEST(ProgramExportDialogs, TheScheduleExportsAtOnceAndAfterTheNextCall) {
  const ExportRun run(kThreeCalls, "",
                      "open export-schedule\nclick ExportScheduleForm.AutoExportCB\n"
                      "click ExportScheduleForm.FileBrowseBtn\ntype OUT/auto\nkey enter\n"
                      "click ExportScheduleForm.OKBtn\nset MODEM.LineOpen 1\nopen\noffer\n"
                      "callerid number=5195550199 name=\"NEW CALLER\"\nidle\nadvance 1000\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Ini(), HasSubstr("[AutoExport]\r\nEnabled=1\r\nNumDays=30\r\nFileFormat=2\r\nSortCol=0\r\n"
                                   "Ascending=0\r\nFormat=1\r\nPath=" + run.Out() + "/auto.html\r\n"));
  const std::string file = ReadText(run.Out() + "/auto.html");
  EXPECT_THAT(file, HasSubstr("SMITH JOHN"));
  EXPECT_THAT(file, HasSubstr("NEW CALLER"));
  EXPECT_EQ(run.Events(), "");
}

TEST(ProgramExportDialogs, TheScheduleRefusesAMissingPathAndCancelWritesNothing) {
  const ExportRun run({}, "[AutoExport]\nEnabled=0\n",
                      "open export-schedule\nclick ExportScheduleForm.AutoExportCB\nclick ExportScheduleForm.OKBtn\n"
                      "click box.OK\nclick ExportScheduleForm.CancelBtn\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_EQ(run.Events(), "box \"Quorvel\" \"Please specify a file name to export your calls to.\" icon=warning -> OK\n");
  // The section stays as it was (start-up only reads it).
  EXPECT_THAT(run.Ini(), HasSubstr("[AutoExport]\r\nEnabled=0\r\n\r\n"));
  EXPECT_THAT(run.Ini(), Not(HasSubstr("NumDays")));
}

} // namespace
} // namespace qv::testing
