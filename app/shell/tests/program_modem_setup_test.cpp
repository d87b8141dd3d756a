// The modem setup and the modem log in the running program, headless, driven by scenarios: the dialog's diagnosis
// and its questions, OK saving MODEM, the offer of the setup when the line does not open at start, the refill of an
// open dialog when the modems change, and the modem log filled by a passthrough call only.
#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "platform/os/tests/test_folder.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kOffer = "\\n\\nClick OK to proceed to the modem setup to troubleshoot this error.";

// Runs `scenario` in the program, headless on a virtual clock, with a home of its own whose settings file starts
// with `ini`; answers the events the program recorded. The scenario's dumps go to the home folder.
std::string RunScenario(const TestFolder& home, const std::string& ini, const std::string& scenario) {
  WriteFile(home.Path() + "/quorvel.ini", ini);
  WriteFile(home.Path() + "/script.scn", scenario);
  ProgramProcess program({"--home", home.Path(), "--headless", "--clock", "2026-01-05T10:00:00", "--sound", "null",
                          "--simulate", home.Path() + "/script.scn", "--events", home.Path() + "/events.txt",
                          "--exit-after-script"},
                         {"LC_ALL=C"});
  EXPECT_EQ(program.Wait(120000), 0) << program.Errors();
  return ReadFile(home.Path() + "/events.txt");
}

// The dump line of one control.
std::string ControlLine(const std::string& dump, const std::string& path) {
  const std::size_t at = dump.find("control path=" + path + " ");
  if (at == std::string::npos) return "(no " + path + ")";
  return dump.substr(at, dump.find('\n', at) - at);
}

const char* const kDevices =
    "device 0 name=\"Voice Modem\" lineid=1001\n"
    "device 1 name=\"Plain Modem\" lineid=1004 lists=none\n";

TEST(ProgramModemSetup, TheDialogDiagnosesAsksAndSavesTheChosenLine) {
  TestFolder home;
  const std::string events = RunScenario(home, "[MODEM]\nLineID=1004\nWarnError=1\n",
                                         std::string(kDevices) +
                                             "open\n"
                                             "open modem-setup\n"
                                             "open modem-setup\n"
                                             "dump " + home.Path() + "/setup.txt\n"
                                             "click ModemSetupForm.OKBtn\n"
                                             "click box.Cancel\n"
                                             "click ModemSetupForm.PassthroughCB\n"
                                             "click box.OK\n"
                                             "click ModemSetupForm.OKBtn\n"
                                             "click box.OK\n");
  const std::string setup = ReadFile(home.Path() + "/setup.txt");
  EXPECT_EQ(setup.find("window class=TModemSetupForm"), 0u) << "on top";
  EXPECT_EQ(setup.find("window class=TModemSetupForm", 1), std::string::npos) << "not twice open";
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.ModemListCB"), HasSubstr("text=\"Plain Modem\""));
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.CIDSupportEdit"), HasSubstr("text=\"no\""));
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.CIDSupportEdit"), HasSubstr("color=FF0000"));
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.ProviderEdit"), HasSubstr("text=\"unimdm.tsp\""));
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.UnimodemEdit"), HasSubstr("text=\"UNKNOWN\" checked=0"));
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.UnimodemEdit"), HasSubstr("color=000000"));
  const std::vector<std::string> lines = {
      "box \"Quorvel\" \"Problems have been detected with your current setup (highlighted in red).  Do you wish to "
      "continue?\\n\\n(Click 'CANCEL' to diagnose and troubleshoot your configuration)\" icon=warning -> Cancel",
      "help 301",
      "box \"Quorvel\" \"You should only enable this feature if Quorvel is currently not displaying caller ID. Do "
      "you wish to continue?\" icon=warning -> OK",
      "box \"Quorvel\" \"Problems have been detected with your current setup (highlighted in red).  Do you wish to "
      "continue?\\n\\n(Click 'CANCEL' to diagnose and troubleshoot your configuration)\" icon=warning -> OK",
  };
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  EXPECT_EQ(events, expected);
  const std::string ini = ReadFile(home.Path() + "/quorvel.ini");
  EXPECT_THAT(ini, HasSubstr("LineID=1004\r\n"));
  EXPECT_THAT(ini, HasSubstr("Passthrough=1\r\n"));
  EXPECT_THAT(ini, HasSubstr("WarnError=1\r\n"));
}

TEST(ProgramModemSetup, ALineThatDoesNotOpenOffersTheSetup) {
  struct Case {
    const char* name;
    const char* problem;
    const char* problemText;
  };
  const std::vector<Case> cases = {
      {"no modem", "remove 0\n", "You do not have any modems installed on your system"},
      {"the line API fails", "fail lineInitialize 1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder home;
    const std::string events = RunScenario(home, "[MODEM]\nLineID=1001\n",
                                           std::string(c.problem) +
                                               "open\n"
                                               "click box.OK\n"
                                               "dump " + home.Path() + "/setup.txt\n"
                                               "click ModemSetupForm.CancelBtn\n");
    EXPECT_THAT(events, HasSubstr(std::string(c.problemText) + kOffer + "\" icon=warning -> OK"));
    const std::string setup = ReadFile(home.Path() + "/setup.txt");
    EXPECT_EQ(setup.find("window class=TModemSetupForm"), 0u) << setup;
  }
}

TEST(ProgramModemSetup, AnOpenDialogIsRefilledWithoutQuestions) {
  TestFolder home;
  const std::string events =
      RunScenario(home, "[MODEM]\nLineID=1004\nWarnError=0\nPassthrough=1\nReinitAfterCall=1\n",
                  std::string(kDevices) +
                      "open\n"
                      "open modem-setup\n"
                      "create name=\"New Modem\" lineid=1005\n"
                      "reinit\n"
                      "key down\n"
                      "dump " + home.Path() + "/setup.txt\n"
                      "click ModemSetupForm.CancelBtn\n");
  EXPECT_THAT(events, Not(HasSubstr("You should only")));
  const std::string setup = ReadFile(home.Path() + "/setup.txt");
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.ModemListCB"), HasSubstr("text=\"New Modem\"")) << "refilled";
  for (const char* box : {"PassthroughCB", "ReinitCB"}) {
    EXPECT_THAT(ControlLine(setup, std::string("ModemSetupForm.") + box), HasSubstr("checked=1"));
  }
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.WarnErrorCB"), HasSubstr("checked=0"));
  const std::string ini = ReadFile(home.Path() + "/quorvel.ini");
  EXPECT_THAT(ini, HasSubstr("Passthrough=1"));
  EXPECT_THAT(ini, HasSubstr("ReinitAfterCall=1"));
}

TEST(ProgramModemSetup, APassthroughCallFillsTheModemLog) {
  TestFolder home;
  RunScenario(home, "[MODEM]\nLineID=1001\nPassthrough=1\n",
              "open\n"
              "offer\n"
              "modem \"RING\\r\\nNMBR = 9055551234\\r\\n\"\n"
              "modemwait 20\n"
              "answer\n"
              "expect-command\n"
              "expect-command\n"
              "expect-command\n"
              "advance 1000\n"
              "drop\n"
              "expect-command\n"
              "expect-command\n"
              "open modem-log\n"
              "dump " + home.Path() + "/passthrough.txt\n"
              "set MODEM.Passthrough 0\n"
              "offer\n"
              "callerid number=\"4165551234\" name=\"SMITH JOHN\"\n"
              "idle\n"
              "click ActivityForm.CloseBtn\n"
              "open modem-log\n"
              "dump " + home.Path() + "/plain.txt\n");
  const std::string passthrough = ControlLine(ReadFile(home.Path() + "/passthrough.txt"), "ActivityForm.LogMemo");
  EXPECT_THAT(passthrough, ::testing::ContainsRegex(
                               "text=\"\\\\r\\\\nIncoming call\\.\\.\\.\\\\r\\\\nRING\\\\r\\\\nNMBR = 9055551234.*"
                               "AT#CLS=8.*AT#VLS=0.*ATA.*ATH.*AT#CLS=0.*\\\\r\\\\nLine idle\\\\r\\\\n\""));
  const std::string plain = ReadFile(home.Path() + "/plain.txt");
  EXPECT_EQ(ControlLine(plain, "ActivityForm.LogMemo").substr(0, passthrough.find(" rect=")),
            passthrough.substr(0, passthrough.find(" rect=")))
      << "a call without passthrough leaves it as it was, and closing keeps it";
  EXPECT_THAT(plain, HasSubstr("window class=TActivityForm name=\"ActivityForm\" caption=\"Modem Log\""));
  EXPECT_THAT(plain, ::testing::ContainsRegex("window class=TActivityForm[^\n]*topmost=1"));
}

} // namespace
} // namespace qv::testing
