// The whole program for one simulated day (scenarios/day.scn, then day-restart.scn on the same folder), headless,
// under Xvfb with a system tray, and so again with openbox as the window manager: every output compared with
// scenarios/day.expected (QV_UPDATE_GOLDEN=1 writes them), so the runs give the same outputs (under the window
// manager, the dumps but for where it put the windows). The run's folder is written "DAY" in them. The windows at a few of the
// day's checkpoints are golden pictures, drawn with the fixed text engine.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/program.h"
#include "app/shell/tests/program_child.h"
#include "app/shell/tests/program_process.h"
#include "app/shell/tests/tray_tool.h"
#include "platform/winsys/tests/x11/window_manager.h"
#include "app/shell/tests/window_pixels.h"
#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kScenarios = QV_SCENARIOS;
const std::string kExpected = kScenarios + "/day.expected";

// The test's working folder for a while: the scenarios name their files relative to it.
class InFolder {
public:
  explicit InFolder(const std::string& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

private:
  fs::path previous_;
};

// The headless screen keeps 30 pixels at the bottom for a task bar: the X desktop says the same.
void SetWorkArea(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return;
  const long area[4] = {0, 0, 1280, 994};
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
  XSync(display, False);
  XCloseDisplay(display);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The modem set-up shows the machine's system name and kernel: the expected files say "SYSTEM KERNEL" instead.
std::string WithoutTheMachinesSystem(std::string text) {
  struct utsname names {};
  if (::uname(&names) != 0) return text;
  return Replaced(text, std::string(names.sysname) + " " + names.release + " " + names.version, "SYSTEM KERNEL");
}

// Standard output of a shell command run in the current folder.
std::string Output(const std::string& command) {
  std::string text;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  ::pclose(pipe);
  return text;
}

// The rows of the export pages' tables as Python's html.parser reads them, a line each, cells joined by "|"; with
// more than one page, each page's rows follow a line "== NAME".
const char* const kReadExport = "PYTHONIOENCODING=utf-8 " QV_PYTHON R"( -c '
import os, sys
from html.parser import HTMLParser
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.row, self.cell = [], None, None
    def handle_starttag(self, tag, attrs):
        if tag == "tr": self.row = []
        elif tag in ("td", "th") and self.row is not None: self.cell = ""
    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None: self.row.append(self.cell.strip()); self.cell = None
        elif tag == "tr" and self.row is not None: self.rows.append(self.row); self.row = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
for name in sys.argv[1:]:
    parser = Rows()
    parser.feed(open(name, encoding="utf-8").read())
    parser.close()
    if len(sys.argv) > 2: print("==", os.path.basename(name))
    for row in parser.rows: print("|".join(row))
' )";

// Runs the day and the restart in `folder` (a display's environment, or headless); answers every output by the
// name of its expected file.
std::map<std::string, std::string> RunDay(const std::string& folder, const std::vector<std::string>& environment,
                                          bool headless) {
  const InFolder in(folder);
  // The program the phone-book entry "Acme" runs, copied from beside the scenario: it notes each run.
  fs::copy_file(kScenarios + "/day-acme.sh", "day-acme.sh");
  fs::permissions("day-acme.sh", fs::perms::owner_all);
  std::vector<std::string> day{"--home", "day-home", "--clock", "2003-03-10T06:59:00", "--simulate",
                               kScenarios + "/day.scn", "--sound", "log:sounds.txt", "--events", "events.txt",
                               "--printer", "pdf:prints"};
  std::vector<std::string> restart{"--home", "day-home", "--clock", "2003-03-10T23:31:00", "--simulate",
                                   kScenarios + "/day-restart.scn", "--sound", "log:restart-sounds.txt",
                                   "--events", "restart-events.txt"};
  if (headless) {
    day.push_back("--headless");
    restart.push_back("--headless");
  }
  {
    ProgramProcess program(day, environment);
    EXPECT_EQ(program.Wait(600000), 0) << program.Errors();
  }
  {
    ProgramProcess program(restart, environment);
    // The restart's last line writes its last dump; the program then runs until --quit ends it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!fs::exists("restart-end.dump") && std::chrono::steady_clock::now() < end) {
      if (program.Wait(10) >= 0) break;
    }
    ProgramProcess quit({"--home", "day-home", "--quit"}, environment);
    EXPECT_EQ(quit.Wait(60000), 0) << quit.Errors();
    EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
  }
  std::map<std::string, std::string> outputs;
  for (const char* name :
       {"events.txt", "sounds.txt", "restart-events.txt", "restart-sounds.txt", "acme-runs.txt"}) {
    outputs[name] = ReadFile(name);
  }
  // The export page as each call with caller ID left it (export-HHMM.html), in the day's order.
  std::vector<std::string> exports;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename();
    if (entry.path().extension() == ".dump") outputs[name] = ReadFile(entry.path());
    if (name.starts_with("export-") && entry.path().extension() == ".html") exports.push_back(name);
  }
  std::sort(exports.begin(), exports.end());
  std::string pages;
  for (const std::string& name : exports) pages += " " + name;
  outputs["export-after-calls.txt"] = exports.empty() ? std::string() : Output(std::string(kReadExport) + pages);
  outputs["0659-settings.ini"] = ReadFile("0659-settings.ini");
  const std::string qvdb = std::string(QV_QVDB) + " --home day-home ";
  outputs["log.txt"] = Output(qvdb + "log --range 4");
  outputs["phonebook.txt"] = Output(qvdb + "phonebook");
  outputs["export.html"] = ReadFile("day-home/calls.html");
  outputs["export-rows.txt"] = Output(std::string(kReadExport) + " day-home/calls.html");
  outputs["print.txt"] = Output("pdftotext -layout prints/*.pdf -");
  for (auto& [name, text] : outputs) {
    text = WithoutTheMachinesSystem(Replaced(text, fs::current_path().string(), "DAY"));
  }
  return outputs;
}

// The dumps taken at the two starts: in the tray on a desktop with one, the window shown where there is none.
const char* const kStartDumps[] = {"0659-start.dump", "2331-start.dump"};

// A dump with the windows' places taken out, all a window manager may change there: each window's rectangle becomes
// its size, each control's rectangle its place in its window.
std::string WithoutWindowPlaces(const std::string& dump) {
  static const std::regex rect("rect=(-?[0-9]+),(-?[0-9]+),(-?[0-9]+),(-?[0-9]+)");
  std::istringstream lines(dump);
  std::string result;
  long left = 0, top = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, rect)) {
      const long l = std::stol(found[1]), t = std::stol(found[2]), r = std::stol(found[3]), b = std::stol(found[4]);
      std::string placed;
      if (line.starts_with("window ")) {
        left = l;
        top = t;
        placed = "size=" + std::to_string(r - l) + "x" + std::to_string(b - t);
      } else {
        placed = "rect=" + std::to_string(l - left) + "," + std::to_string(t - top) + "," + std::to_string(r - left) +
                 "," + std::to_string(b - top);
      }
      line = found.prefix().str() + placed + found.suffix().str();
    }
    result += line + "\n";
  }
  return result;
}

// Compares every output with its expected file, but for the start dumps when `withTray` is false, and the dumps
// without the windows' places when `windowManager` is true; with QV_UPDATE_GOLDEN set, the run with the tray and
// without a window manager writes them instead.
void CompareWithExpected(const std::map<std::string, std::string>& outputs, bool withTray, bool windowManager = false) {
  const bool update = withTray && !windowManager && std::getenv("QV_UPDATE_GOLDEN") != nullptr;
  if (update) fs::create_directories(kExpected);
  for (const auto& [name, text] : outputs) {
    const std::string expected = kExpected + "/" + name;
    if (update) {
      WriteFile(expected, text);
    } else if (windowManager && name.ends_with(".dump")) {
      EXPECT_EQ(WithoutWindowPlaces(text), WithoutWindowPlaces(ReadFile(expected))) << "checkpoint " << name;
    } else if (withTray || std::find(std::begin(kStartDumps), std::end(kStartDumps), name) == std::end(kStartDumps)) {
      EXPECT_EQ(text, ReadFile(expected)) << "checkpoint " << name;
    }
  }
  for (const auto& entry : fs::directory_iterator(kExpected)) {
    EXPECT_TRUE(outputs.contains(entry.path().filename())) << "no output " << entry.path().filename();
  }
}

// What both runs show besides the expected files: the window restored after the restart is the one left at Exit,
// the export page holds the day's calls as the log lists them, and after each call with caller ID the page's
// newest row is that call.
void CheckRestartAndExport(const std::map<std::string, std::string>& outputs) {
  EXPECT_EQ(outputs.at("2331-restored.dump"), outputs.at("2330-before-exit.dump"));
  std::istringstream pages(outputs.at("export-after-calls.txt"));
  std::size_t checked = 0;
  for (std::string line, page; std::getline(pages, line);) {
    if (line.starts_with("== ")) {
      page = line.substr(3);
      continue;
    }
    if (page.empty() || line.starts_with("Name|")) continue;
    // "== export-HHMM.html", then the header row, then the newest call: "NAME|NUMBER|03/10/03 HH:MM|RINGS".
    const std::string time = page.substr(7, 2) + ":" + page.substr(9, 2);
    EXPECT_NE(line.find("|03/10/03 " + time + "|"), std::string::npos) << page << ": " << line;
    page.clear();
    ++checked;
  }
  EXPECT_EQ(checked, 16u) << "an export page after each call with caller ID";
  std::size_t logged = 0;
  for (std::size_t at = outputs.at("log.txt").find("2003-03-10 "); at != std::string::npos;
       at = outputs.at("log.txt").find("2003-03-10 ", at + 1)) {
    ++logged;
  }
  const std::string& rows = outputs.at("export-rows.txt");
  EXPECT_EQ(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')), logged + 1) << rows;
}

TEST(WholeDay, HeadlessEveryOutputIsTheExpectedOne) {
  TestFolder folder;
  const std::map<std::string, std::string> outputs = RunDay(folder.Path(), {"LC_ALL=C", "HOME=" + folder.Path()}, true);
  CompareWithExpected(outputs, false);
  CheckRestartAndExport(outputs);
  for (const char* name : kStartDumps) {
    EXPECT_THAT(outputs.at(name), ::testing::StartsWith("window class=TMainForm ")) << "no tray: the window shows";
  }
}

// The day on `display` with x11check's tray, every output compared as CompareWithExpected does.
void RunDayWithATray(const std::string& display, bool windowManager) {
  SetWorkArea(display);
  TrayTool tray(display);
  ASSERT_FALSE(tray.WaitFor("^tray ready").empty()) << tray.Output();
  TestFolder folder;
  const std::map<std::string, std::string> outputs =
      RunDay(folder.Path(),
             {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test-bus", "LC_ALL=C",
              "HOME=" + folder.Path()},
             false);
  CompareWithExpected(outputs, true, windowManager);
  CheckRestartAndExport(outputs);
}

// Each input through XTEST waits for its delivery on the real clock, which makes this run take a minute or more (it
// writes the expected files with QV_UPDATE_GOLDEN).
TEST(WholeDay, UnderXvfbWithATrayEveryOutputIsTheExpectedOne) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  RunDayWithATray(server.Display(), false);
}

// The same under openbox, as on a desktop: the window manager places the program's windows as it likes, and
// everything else is as without one.
TEST(WholeDay, UnderXvfbWithAWindowManagerEveryOutputIsTheExpectedOne) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const WindowManager manager(server.Display());
  if (!manager.Started()) GTEST_SKIP() << "openbox is missing or did not manage the display";
  RunDayWithATray(server.Display(), true);
}

// The window on top at some of the day's checkpoints (the dump of the same name), pictured by the day run headless in
// a child with the fixed text engine, up to the last of them: the notification options on Call Handling, the first
// popup, the sleep dialog with its chosen end, the main window after the missed call, the modem log, and the popup
// of the caller who closed the one before.
TEST(WholeDay, TheWindowsAtTheCheckpointsAreTheGoldenPictures) {
  const std::vector<std::string> checkpoints = {"0700-alert", "0815-popup", "1155-chosen",
                                                "1430-missed", "1710-modemlog", "2031-popup"};
  TFixedTextEngine fixed;
  const ScopedTextEngine installed(fixed);
  TestFolder folder;
  const InFolder in(folder.Path());
  fs::copy_file(kScenarios + "/day-acme.sh", "day-acme.sh");
  fs::permissions("day-acme.sh", fs::perms::owner_all);
  std::istringstream day(ReadFile(kScenarios + "/day.scn"));
  std::string scenario;
  std::size_t pictured = 0;
  for (std::string line; pictured < checkpoints.size() && std::getline(day, line);) {
    scenario += line + "\n";
    if (line == "dump " + checkpoints[pictured] + ".dump") scenario += "shot " + checkpoints[pictured++] + "\n";
  }
  ASSERT_EQ(pictured, checkpoints.size()) << "a checkpoint is not in the day";
  WriteFile("pictures.scn", scenario);

  // The file dialogs start in the user's home folder, which the day's typed names are relative to.
  const char* const userHome = std::getenv("HOME");
  const std::string previousHome = userHome != nullptr ? userHome : "";
  ::setenv("HOME", folder.Path().c_str(), 1);
  struct RestoreHome {
    const std::string& home;
    ~RestoreHome() { home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", home.c_str(), 1); }
  } restoreHome{previousHome};
  TProgramOptions options;
  options.home = "day-home";
  options.headless = true;
  options.clockStart = EncodeDate(2003, 3, 10) + EncodeTime(6, 59, 0, 0);
  options.simulate = folder.Path() + "/pictures.scn";
  options.exitAfterScript = true;
  options.sound = "null";
  std::string errors;
  const int status = RunProgramInChild(options, errors, 600000, true);
  ASSERT_EQ(status, 0) << errors;
  for (const std::string& checkpoint : checkpoints) {
    SCOPED_TRACE(checkpoint);
    const std::shared_ptr<TSurface> shot = TSurface::LoadPng(checkpoint + ".png");
    ASSERT_TRUE(shot != nullptr);
    std::string name = "day_" + checkpoint;
    std::replace(name.begin(), name.end(), '-', '_');
    EXPECT_TRUE(MatchesGoldenFile(Cut(*shot, TopWindowRect(ReadFile(checkpoint + ".dump"))), QV_GOLDEN, name));
  }
}

// A time `at` cannot go to is the line's error, with what it takes; typed on standard input, reading goes on.
TEST(ScenarioAt, ALineWithoutATimeOfDayIsRefusedWithWhatItTakes) {
  TestFolder folder;
  ProgramProcess program({"--home", folder.Path() + "/home", "--clock", "2003-03-10T06:59:00", "--headless", "--sound",
                          "null", "--simulate", "-"},
                         {"LC_ALL=C"});
  program.Write("at 24:00\nat 7:00\nat 07:00:60\nat\nat 07:00 08:00\nat 07:00\nfrobnicate\n");
  ASSERT_TRUE(program.WaitFor("<stdin>:7: unknown command: frobnicate", 60000)) << program.Errors();
  const std::string notATime = ": at: not a time of day (HH:MM or HH:MM:SS, 00:00 to 23:59:59): ";
  const std::string oneTime = ": at: one time of day, HH:MM or HH:MM:SS\n";
  for (const std::string& said : {"<stdin>:1" + notATime + "24:00\n", "<stdin>:2" + notATime + "7:00\n",
                                  "<stdin>:3" + notATime + "07:00:60\n", "<stdin>:4" + oneTime,
                                  "<stdin>:5" + oneTime}) {
    EXPECT_THAT(program.Errors(), ::testing::HasSubstr(said));
  }
  EXPECT_THAT(program.Errors(), ::testing::Not(::testing::HasSubstr("<stdin>:6:")));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
}

} // namespace
} // namespace qv::testing
