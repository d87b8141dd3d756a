// The modem setup and the modem log in the running program, headless, driven by scenarios: the dialog's diagnosis
// and its questions, OK saving MODEM, the offer of the setup when the line does not open at start, the refill of an
// open dialog when the modems change, and the modem log filled by a passthrough call only.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "app/shell/tests/window_pixels.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

// Xlib last: its macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kOffer = "\\n\\nClick OK to proceed to the modem setup to troubleshoot this error.";

// The program's arguments for a run on a virtual clock with a home of its own (where its shots land too), reading
// `script` (a file, or "-" for standard input); headless unless a display is given.
std::vector<std::string> Arguments(const TestFolder& home, const std::string& script, const std::string& display) {
  std::vector<std::string> arguments{"--home", home.Path(), "--clock", "2026-01-05T10:00:00", "--sound", "null",
                                     "--simulate", script, "--events", home.Path() + "/events.txt", "--shots",
                                     home.Path(), "--exit-after-script"};
  if (display.empty()) arguments.push_back("--headless");
  return arguments;
}

std::vector<std::string> Environment(const std::string& display) {
  std::vector<std::string> environment{"LC_ALL=C"};
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  return environment;
}

// Runs `scenario` in the program, headless on a virtual clock unless a display is given, with a home of its own
// whose settings file starts with `ini`; answers the events the program recorded. The scenario's dumps go to the
// home folder.
std::string RunScenario(const TestFolder& home, const std::string& ini, const std::string& scenario,
                        const std::string& display = "") {
  WriteFile(home.Path() + "/quorvel.ini", ini);
  WriteFile(home.Path() + "/script.scn", scenario);
  ProgramProcess program(Arguments(home, home.Path() + "/script.scn", display), Environment(display));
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
                                             "click box.Cancel\n"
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
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.ProviderEdit"), HasSubstr("text=\"Simulated line\""));
  // The O/S group names the provider the line uses, not the Windows one.
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.Label6"), HasSubstr("text=\"Provider Version\""));
  EXPECT_THAT(ControlLine(setup, "ModemSetupForm.UnimodemEdit"), HasSubstr("color=000000"));
  const std::vector<std::string> lines = {
      // The line of a modem without caller ID opens with the warning that MODEM/WarnError asks for.
      "box \"Quorvel\" \"Your current system or modem configuration does not support caller ID\\n\\nClick OK to "
      "proceed to the modem setup to troubleshoot this error.\" icon=warning -> Cancel",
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

// The providers built into the program have its version; a provider the program does not know has none.
TEST(ProgramModemSetup, TheBuiltInProvidersHaveTheProgramsVersion) {
  struct Case {
    const char* provider;
    const char* file;
    const char* version;
  };
  for (const Case& c : {Case{"1", "Simulated line", "1.0.0.0"}, Case{"2", "Serial modem", "1.0.0.0"},
                        Case{"7", "UNKNOWN", "UNKNOWN"}}) {
    SCOPED_TRACE(c.provider);
    TestFolder home;
    RunScenario(home, "[MODEM]\nLineID=1001\nWarnError=0\n",
                std::string("device 0 name=\"Voice Modem\" lineid=1001 provider=") + c.provider + "\n" +
                    "open\n"
                    "open modem-setup\n"
                    "dump " + home.Path() + "/setup.txt\n"
                    "click ModemSetupForm.CancelBtn\n");
    const std::string setup = ReadFile(home.Path() + "/setup.txt");
    EXPECT_THAT(ControlLine(setup, "ModemSetupForm.ProviderEdit"), HasSubstr("text=\"" + std::string(c.file) + "\""));
    EXPECT_THAT(ControlLine(setup, "ModemSetupForm.UnimodemEdit"),
                HasSubstr("text=\"" + std::string(c.version) + "\" checked=0"));
  }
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

// Add tells where modems are looked for, then has the program look again: the open dialog is filled anew, with
// the stored modem selected again over the one the user had picked.
TEST(ProgramModemSetup, AddTellsWhereModemsAreFoundAndRefillsTheDialog) {
  TestFolder home;
  const std::string events = RunScenario(home, "[MODEM]\nLineID=1004\nWarnError=0\n",
                                         std::string(kDevices) +
                                             "open\n"
                                             "open modem-setup\n"
                                             "key up\n"
                                             "dump " + home.Path() + "/picked.txt\n"
                                             "click ModemSetupForm.AddBtn\n"
                                             "click box.OK\n"
                                             "dump " + home.Path() + "/refilled.txt\n"
                                             "click ModemSetupForm.CancelBtn\n");
  EXPECT_THAT(events, HasSubstr("box \"Quorvel\" \"Quorvel finds voice modems on the serial and USB ports (ttyACM, "
                                "ttyUSB, ttyS) that you may open (as a member of the dialout group).  It will look "
                                "for modems again now.\" icon=information -> OK"));
  EXPECT_THAT(ControlLine(ReadFile(home.Path() + "/picked.txt"), "ModemSetupForm.ModemListCB"),
              HasSubstr("text=\"Voice Modem\""));
  EXPECT_THAT(ControlLine(ReadFile(home.Path() + "/refilled.txt"), "ModemSetupForm.ModemListCB"),
              HasSubstr("text=\"Plain Modem\""));
}

// The modem setup dialog with a red field and the modem log look the same headless and under X: the same size and
// the same pixels (where each is centred may differ with the work areas, so its own pixels are compared).
TEST(ProgramModemSetup, TheWindowsLookAlikeHeadlessAndUnderXvfb) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const std::vector<std::pair<std::string, std::string>> windows = {
      {"setup", "open modem-setup\nNAME\nclick ModemSetupForm.CancelBtn\n"},
      {"log", "open modem-log\nNAME\nclick ActivityForm.CloseBtn\n"},
  };
  TestFolder headless;
  TestFolder x;
  for (const auto& [folder, display] : {std::pair{&headless, std::string()}, {&x, server.Display()}}) {
    std::string scenario = std::string(kDevices) + "open\n";
    for (const auto& [name, lines] : windows) {
      std::string text = lines;
      text.replace(text.find("NAME"), 4, "shot " + name + "\ndump " + folder->Path() + "/" + name + ".txt");
      scenario += text;
    }
    RunScenario(*folder, "[MODEM]\nLineID=1004\nWarnError=0\n", scenario, display);
  }
  for (const auto& [name, lines] : windows) {
    SCOPED_TRACE(name);
    const std::string dump = ReadFile(headless.Path() + "/" + name + ".txt");
    EXPECT_THAT(dump, HasSubstr(name == "setup" ? "window class=TModemSetupForm" : "window class=TActivityForm"));
    EXPECT_TRUE(SameTopWindow(dump, headless.Path() + "/" + name + ".png", ReadFile(x.Path() + "/" + name + ".txt"),
                              x.Path() + "/" + name + ".png"));
  }
  EXPECT_THAT(ControlLine(ReadFile(x.Path() + "/setup.txt"), "ModemSetupForm.CIDSupportEdit"),
              HasSubstr("color=FF0000"));
}

// The text a scenario dump quotes, with its escapes undone.
std::string Unquoted(const std::string& quoted) {
  std::string text;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      text += quoted[i];
      continue;
    }
    const char c = quoted[++i];
    if (c == 'x' && i + 2 < quoted.size()) {
      text += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
      i += 2;
      continue;
    }
    text += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return text;
}

// What a command prints on its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A window of the display by its name (_NET_WM_NAME), searched among the root's children; None when there is none.
Window FindNamed(Display* display, const std::string& name) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           AnyPropertyType, &type, &format, &length, &after, &data) == Success && data) {
      if (format == 8 && std::string(reinterpret_cast<char*>(data), length) == name) found = children[i];
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

std::vector<std::string> StateAtoms(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long length = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &length, &after, &data) == Success && data) {
    const auto* atoms = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < length; ++i) {
      char* name = XGetAtomName(display, static_cast<Atom>(atoms[i]));
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    XFree(data);
  }
  return names;
}

// Under X, Copy puts exactly the memo's text on the display's clipboard, where another program reads it; the log
// window asks to stay above the others and keeps a task bar entry of its own.
TEST(ProgramModemSetup, UnderXvfbTheModemLogIsCopiedToTheClipboardAndStaysAboveWithItsOwnTaskbarEntry) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TestFolder home;
  WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\nPassthrough=1\n");
  const std::string copied = home.Path() + "/copied.txt";
  // The program stays up (its script is standard input) while another program reads the clipboard it owns.
  ProgramProcess program(Arguments(home, "-", server.Display()), Environment(server.Display()));
  program.Write("open\noffer\nmodem \"RING\\r\\nNMBR = 9055551234\\r\\n\"\nmodemwait 20\nanswer\n"
                "expect-command\nexpect-command\nexpect-command\nadvance 1000\ndrop\nexpect-command\n"
                "expect-command\nopen modem-log\nclick ActivityForm.CopyBtn\ndump " + copied + "\n");
  // The dump is complete once its last line (the tray's) is there; meanwhile the program's standard error is read,
  // so it never blocks on a full pipe.
  std::string dump;
  for (int turn = 0; turn < 1200 && dump.find("\ntray ") == std::string::npos; ++turn) {
    program.WaitFor("\x01", 100);
    dump = ReadFile(copied);
  }
  const std::string memo = ControlLine(dump, "ActivityForm.LogMemo");
  const std::size_t start = memo.find("text=\"");
  const std::size_t end = memo.find("\" ", start);
  ASSERT_NE(start, std::string::npos) << dump << program.Errors();
  const std::string text = Unquoted(memo.substr(start + 6, end - start - 6));
  EXPECT_THAT(text, HasSubstr("\r\nIncoming call...\r\n"));
  EXPECT_EQ(Output(std::string(QV_X11CHECK) + " --display " + server.Display() + " clipboard get"), text + "\n");

  Display* display = XOpenDisplay(server.Display().c_str());
  ASSERT_TRUE(display);
  const Window log = FindNamed(display, "Modem Log");
  ASSERT_NE(log, None);
  const std::vector<std::string> state = StateAtoms(display, log);
  EXPECT_THAT(state, ::testing::Contains("_NET_WM_STATE_ABOVE"));
  EXPECT_THAT(state, Not(::testing::Contains("_NET_WM_STATE_SKIP_TASKBAR")));
  XCloseDisplay(display);
  program.CloseInput();
  EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
}

} // namespace
} // namespace qv::testing
