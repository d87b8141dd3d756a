// The notification dialogs in the running program, from outside: opened by the scenario's `open` commands on the
// virtual clock, driven by its clicks and keys, read back through the dumps, the recorded message boxes, the sound
// log and the settings file.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/tests/test_folder.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A headless program run on a home of its own: `settings` (ini lines) beside the configured modem, the clock at
// `clock`, `scenario` played; the dumps it names are read from the run's folder.
class DialogRun {
public:
  DialogRun(const std::string& settings, const std::string& scenario, const std::string& clock) {
    fs::create_directories(dir_.Path() + "/home");
    std::ofstream(dir_.Path() + "/home/quorvel.ini") << "[MODEM]\nLineID=1001\n" << settings;
    std::string script = scenario;
    for (std::size_t at = script.find("dump "); at != std::string::npos; at = script.find("dump ", at + 1)) {
      script.insert(at + 5, dir_.Path() + "/");
    }
    std::ofstream(dir_.Path() + "/run.scn") << script;
    const std::string command = "LC_ALL=C " + std::string(QV_QUORVEL) + " --home " + dir_.Path() + "/home" +
                                " --clock " + clock + " --exit-after-script --headless --sound log:" + dir_.Path() +
                                "/sounds --events " + dir_.Path() + "/events --simulate " + dir_.Path() +
                                "/run.scn 2>" + dir_.Path() + "/errors";
    const int status = std::system(command.c_str());
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int ExitCode() const { return status_; }
  std::string Dump(const std::string& name) const { return ReadText(dir_.Path() + "/" + name); }
  std::string Sounds() const { return ReadText(dir_.Path() + "/sounds"); }
  std::string Events() const { return ReadText(dir_.Path() + "/events"); }
  std::string Errors() const { return ReadText(dir_.Path() + "/errors"); }
  std::string Settings() const { return ReadText(dir_.Path() + "/home/quorvel.ini"); }

private:
  TestFolder dir_;
  int status_ = -1;
};

// The dump's line of control `path` ("Form.Control"), or of the form `path` names alone; empty when not there.
std::string Line(const std::string& dump, const std::string& path) {
  const std::string key = path.find('.') == std::string::npos ? "name=\"" + path + "\"" : "path=" + path + " ";
  const std::size_t at = dump.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = dump.rfind('\n', at) + 1;
  return dump.substr(start, dump.find('\n', at) - start);
}

std::string Shows(const std::string& dump, const std::string& path) {
  const std::string line = Line(dump, path);
  const std::size_t at = line.find(" shows=\"");
  if (at == std::string::npos) return "(none)";
  return line.substr(at + 8, line.find('"', at + 8) - at - 8);
}

const char* const kLate = "2003-03-10T23:40:00";

// At 23:40 the proposal is midnight of the next day; the hour scrolled from 0 back to 23 and on again carries the
// date back and forward.
TEST(ProgramSleepDialog, TheProposalIsTheNextFullHourAndTheHourCarriesTheDateAcrossMidnight) {
  const DialogRun run("", "open\nopen sleep\ndump proposal\nkey down\ndump back\nkey up\ndump forward\n"
                          "click SleepModeForm.CancelBtn\n", kLate);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(Line(run.Dump("proposal"), "SleepModeForm"), HasSubstr("caption=\"Sleep Mode\""));
  EXPECT_EQ(Shows(run.Dump("proposal"), "SleepModeForm.SleepTimePicker"), "00:00");
  EXPECT_EQ(Shows(run.Dump("proposal"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_EQ(Shows(run.Dump("back"), "SleepModeForm.SleepTimePicker"), "23:00");
  EXPECT_EQ(Shows(run.Dump("back"), "SleepModeForm.SleepDatePicker"), "Monday March 10 2003");
  EXPECT_EQ(Shows(run.Dump("forward"), "SleepModeForm.SleepTimePicker"), "00:00");
  EXPECT_EQ(Shows(run.Dump("forward"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
}

// A time already past is refused with a box, and the pickers go back to the proposal; Cancel starts nothing.
TEST(ProgramSleepDialog, ATimeInThePastIsRefusedAndTheProposalComesBack) {
  const DialogRun run("", "open\nopen sleep\nkey down\nclick SleepModeForm.OKBtn\nclick box.OK\ndump refused\n"
                          "click SleepModeForm.CancelBtn\n", kLate);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Events(), HasSubstr("box \"Quorvel\" \"The selected time cannot occur in the past.\" "
                                      "icon=warning"));
  EXPECT_EQ(Shows(run.Dump("refused"), "SleepModeForm.SleepTimePicker"), "00:00");
  EXPECT_EQ(Shows(run.Dump("refused"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_THAT(run.Settings(), ::testing::Not(HasSubstr("EndDate=3")));
}

// OK starts sleep mode at the chosen time: the end is stored, the status names it, and a call plays nothing while
// SleepMode/Sounds is on.
TEST(ProgramSleepDialog, OKStartsSleepModeAndACallThenPlaysNothing) {
  const DialogRun run("[SleepMode]\nSounds=1\n",
                      "open\nopen sleep\nclick SleepModeForm.OKBtn\ndump slept\nadvance 2000\noffer\nring\n"
                      "advance 500\ncallerid number=9055551234 name=\"SMITH JOHN\"\nadvance 4000\nidle\n"
                      "advance 1000\n",
                      kLate);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_EQ(Line(run.Dump("slept"), "SleepModeForm"), "");
  EXPECT_THAT(run.Dump("slept"), HasSubstr("Sleep until"));
  // 0:00 on 11 March 2003.
  EXPECT_THAT(run.Settings(), HasSubstr("EndDate=37691\r\n"));
  EXPECT_THAT(run.Sounds(), ::testing::Not(HasSubstr("play")));
}

// Opened at 20:00 while sleeping until 22:30 the next day, hour 23 keeps that day; "&Configure Sleep Mode" opens the
// options on their Sleep page.
TEST(ProgramSleepDialog, ChangingASleepInProgressKeepsItsDayAndConfigureOpensTheSleepPage) {
  // 22:30 on 11 March 2003.
  const DialogRun run("[SleepMode]\nEndDate=37691.9375\n",
                      "open\nopen sleep\ndump opened\nkey up\ndump later\nclick SleepModeForm.ConfigureBtn\n"
                      "dump options\nclick NotificationForm.CancelBtn\nclick SleepModeForm.CancelBtn\n",
                      "2003-03-10T20:00:00");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_EQ(Shows(run.Dump("opened"), "SleepModeForm.SleepTimePicker"), "22:30");
  EXPECT_EQ(Shows(run.Dump("opened"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_EQ(Shows(run.Dump("later"), "SleepModeForm.SleepTimePicker"), "23:30");
  EXPECT_EQ(Shows(run.Dump("later"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_THAT(Line(run.Dump("options"), "NotificationForm.SleepSheet"), HasSubstr("visible=1"));
  EXPECT_THAT(Line(run.Dump("options"), "NotificationForm.PopupSheet"), HasSubstr("visible=0"));
}

} // namespace
} // namespace qv::testing
