// The program options, formatting options and dialing properties dialogs in the running program, from outside:
// opened by the scenario's `open`, driven by its input (XTEST under a private Xvfb, the input queue headless), and
// read back through the settings file, the dumps, the recorded help requests and the next simulated call's popup.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/tests/window_pixels.h"
#include "platform/canvas/geometry.h"
#include "platform/canvas/surface.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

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

// A program run on a home of its own with `settings` written before the start and `scenario` played (dumps and
// shots land in the run's folder); headless unless a display is given.
class OptionsRun {
public:
  OptionsRun(const std::string& settings, const std::string& scenario, const std::string& display = "") {
    fs::create_directories(dir_.Path() + "/home");
    std::ofstream(dir_.Path() + "/home/quorvel.ini") << "[MODEM]\nLineID=1001\n" << settings;
    std::string script = scenario;
    for (std::size_t at = script.find("dump "); at != std::string::npos; at = script.find("dump ", at + 1)) {
      script.insert(at + 5, dir_.Path() + "/");
    }
    std::ofstream(dir_.Path() + "/run.scn") << script;
    const std::string command = (display.empty() ? std::string() : "DISPLAY=" + display + " ") + "LC_ALL=C " +
                                QV_QUORVEL + std::string(" --home ") + dir_.Path() + "/home" +
                                " --clock 2003-03-10T14:00:00 --exit-after-script" +
                                (display.empty() ? " --headless" : "") + " --sound null --events " + dir_.Path() +
                                "/events --shots " + dir_.Path() + " --simulate " + dir_.Path() + "/run.scn 2>" + dir_.Path() +
                                "/errors";
    const int status = std::system(command.c_str());
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int ExitCode() const { return status_; }
  std::string Dump(const std::string& name) const { return ReadText(dir_.Path() + "/" + name); }
  std::string Ini() const { return ReadText(dir_.Path() + "/home/quorvel.ini"); }
  std::string Events() const { return ReadText(dir_.Path() + "/events"); }
  std::string Errors() const { return ReadText(dir_.Path() + "/errors"); }
  std::string Shot(const std::string& name) const { return dir_.Path() + "/" + name + ".png"; }

private:
  TestFolder dir_;
  int status_ = -1;
};

// The dump's line of a control ("Form.Name"); empty when it is not there.
std::string ControlLine(const std::string& dump, const std::string& path) {
  const std::size_t at = dump.find("path=" + path + " ");
  if (at == std::string::npos) return "";
  const std::size_t start = dump.rfind('\n', at) + 1;
  return dump.substr(start, dump.find('\n', at) - start);
}

// The dialogs driven by input: the Call Log page, its help, the area-code caption following the number-format box,
// the formatting dialog's grouping, and the settings file afterwards.
void DriveTheCallLogPage(const std::string& display) {
  const OptionsRun run("", "open program 2\ndump shown\nclick ProgramForm.HelpBtn\n"
                           "click ProgramForm.FormatNumberCB\ndump cleared\n"
                           "click ProgramForm.FormattingBtn\nclick FormattingOptionsForm.GroupingIntegerEdit\n"
                           "key end\nkey backspace\ntype 4\nclick FormattingOptionsForm.OKBtn\n"
                           "click ProgramForm.OKBtn\n",
                       display);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(ControlLine(run.Dump("shown"), "ProgramForm.CallLogSheet"), HasSubstr("visible=1"));
  EXPECT_THAT(ControlLine(run.Dump("shown"), "ProgramForm.InternetSheet"), HasSubstr("visible=0"));
  EXPECT_THAT(ControlLine(run.Dump("shown"), "ProgramForm.StripAreaCodeCB"),
              HasSubstr("text=\"Strip out local &area code: (123) 456-7890 -> 456-7890\""));
  EXPECT_THAT(ControlLine(run.Dump("cleared"), "ProgramForm.StripAreaCodeCB"),
              HasSubstr("text=\"Strip out local &area code: 1234567890 -> 4567890\""));
  EXPECT_THAT(run.Events(), HasSubstr("help 203\n"));
  EXPECT_THAT(run.Ini(), HasSubstr("FormatNumber=0\r\n"));
  EXPECT_THAT(run.Ini(), HasSubstr("SeparatorLength=4\r\n"));
}

TEST(ProgramOptionsDialogs, TheCallLogPageHeadless) { DriveTheCallLogPage(""); }

TEST(ProgramOptionsDialogs, TheCallLogPageUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  DriveTheCallLogPage(server.Display());
}

TEST(ProgramOptionsDialogs, TheChangedGroupingReachesTheNextCallsPopup) {
  const OptionsRun run("[PROGRAM]\nFormatNumber=1\n",
                       "open formatting\nclick FormattingOptionsForm.GroupingIntegerEdit\nkey end\nkey backspace\n"
                       "type 4\nclick FormattingOptionsForm.SeparatorCB\nkey backspace\ntype /\n"
                       "click FormattingOptionsForm.OKBtn\nopen\noffer\ncallerid number=4165551234 name=\"X\"\n"
                       "dump call\nidle\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Ini(), HasSubstr("SeparatorChar=47\r\n"));
  EXPECT_THAT(ControlLine(run.Dump("call"), "PopupForm.NumberPanel"), HasSubstr("text=\"4165/551234\""));
}

// A setting changed underneath while a dialog is open is read into the object the dialog holds, so its OK saves
// through a live object and the changed key stays.
TEST(ProgramOptionsDialogs, ASettingChangedWhileADialogIsOpenKeepsTheDialogWorking) {
  const OptionsRun run("", "open formatting\nset POPUP.Position 3\nclick FormattingOptionsForm.GroupingIntegerEdit\n"
                           "key end\nkey backspace\ntype 4\nclick FormattingOptionsForm.OKBtn\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Ini(), HasSubstr("Position=3\r\n"));
  EXPECT_THAT(run.Ini(), HasSubstr("SeparatorLength=4\r\n"));
}

TEST(ProgramOptionsDialogs, TheOwnDialingLocationsAreaCodeIsReadAgainWhenTheOptionsAreCancelled) {
  const OptionsRun run("[PROGRAM]\nStripAreaCode=1\n",
                       "location none\nopen\nopen program 0\nclick ProgramForm.DialingBtn\ndump dialing\n"
                       "click DialingPropertiesForm.AreaCodeEdit\ntype 905\nclick DialingPropertiesForm.OKBtn\n"
                       "click ProgramForm.CancelBtn\noffer\ncallerid number=9055551234 name=\"X\"\ndump call\nidle\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Dump("dialing"), HasSubstr("caption=\"Dialing Properties\""));
  EXPECT_THAT(ControlLine(run.Dump("call"), "PopupForm.NumberPanel"), HasSubstr("text=\"555-1234\""));
}


// Each dialog opened in the running program looks the same headless and under X: the same size and the same
// pixels.
TEST(ProgramOptionsDialogs, TheDialogsLookAlikeHeadlessAndUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const std::vector<std::pair<std::string, std::string>> dialogs = {
      {"general", "open program 0\nNAME\nclick ProgramForm.CancelBtn\n"},
      {"calllog", "open program 2\nNAME\nclick ProgramForm.CancelBtn\n"},
      {"phonebook", "open program 3\nNAME\nclick ProgramForm.CancelBtn\n"},
      {"formatting", "open formatting\nNAME\nclick FormattingOptionsForm.CancelBtn\n"},
      {"dialing", "open program 0\nclick ProgramForm.DialingBtn\nNAME\nclick DialingPropertiesForm.CancelBtn\n"
                  "click ProgramForm.CancelBtn\n"},
      {"export", "open export\nNAME\nclick ExportCallsForm.CancelBtn\n"},
      {"schedule", "open export-schedule\nNAME\nclick ExportScheduleForm.CancelBtn\n"},
  };
  std::string scenario = "location none\nopen\n";
  for (const auto& [name, lines] : dialogs) {
    std::string text = lines;
    text.replace(text.find("NAME"), 4, "shot " + name + "\ndump " + name);
    scenario += text;
  }
  const OptionsRun headless("", scenario);
  const OptionsRun x("", scenario, server.Display());
  ASSERT_EQ(headless.ExitCode(), 0) << headless.Errors();
  ASSERT_EQ(x.ExitCode(), 0) << x.Errors();
  for (const auto& [name, lines] : dialogs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SameTopWindow(headless.Dump(name), headless.Shot(name), x.Dump(name), x.Shot(name)));
  }
}

} // namespace
} // namespace qv::testing
