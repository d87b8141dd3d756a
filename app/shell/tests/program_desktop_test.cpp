// The program on a desktop, from outside: started hidden as its tray icon under a private Xvfb with x11check's
// system tray, one instance per folder, --quit, the window shown when there is no tray, and a scenario that drives
// the window giving the same dump and the same window pixels headless and under X.
#include <gmock/gmock.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "app/shell/tests/tray_tool.h"
#include "platform/canvas/surface.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kNotice = "no system tray to start in: the window is shown";

// The test's own look at the display: the program's mapped top-level windows, a click, a close request.
class Desktop {
public:
  explicit Desktop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The viewable top-level windows titled "Quorvel".
  std::vector<Window> Shown() {
    std::vector<Window> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      XTextProperty name{};
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
          XGetWMName(display_, children[i], &name) && name.value) {
        if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == "Quorvel") {
          shown.push_back(children[i]);
        }
      }
      if (name.value) XFree(name.value);
    }
    if (children) XFree(children);
    return shown;
  }
  // Waits until the program shows a window (or none, with `shown` false); answers whether it came to that.
  bool WaitShown(bool shown, int ms = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (Shown().empty() != shown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A click of the button (1 left, 3 right) at the screen point.
  void Click(int x, int y, unsigned button = 1) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  // What a window manager sends for the window's close button.
  void RequestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }
  // A desktop's work area (_NET_WORKAREA), as a panel at the bottom would set it.
  void SetWorkArea(long left, long top, long width, long height) {
    const long area[4] = {left, top, width, height};
    XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    XSync(display_, False);
  }

private:
  Display* display_;
};

// A home of its own on the simulated provider's default device, so no run starts with a box.
std::string MakeHome(const TestFolder& dir, const std::string& name) {
  const std::string home = dir / name;
  fs::create_directories(home);
  std::ofstream(home + "/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  return home;
}

std::vector<std::string> On(const std::string& display) {
  // No session bus: the tray is the X display's, or none.
  return {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test-bus", "LC_ALL=C"};
}

int Quit(const std::string& home, const std::vector<std::string>& environment) {
  ProgramProcess quit({"--home", home, "--quit"}, environment);
  return quit.Wait(30000);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ProgramDesktop, UnderATrayTheProgramIsItsIconUntilClickedAndOneRunsPerFolder) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TrayTool tray(server.Display());
  ASSERT_FALSE(tray.WaitFor("^tray ready").empty()) << tray.Output();
  Desktop desktop(server.Display());
  TestFolder dir;
  const std::string home = MakeHome(dir, "home");

  ProgramProcess first({"--home", home, "--sound", "null"}, On(server.Display()));
  const std::smatch icon = tray.WaitFor("^icon 1 at (\\d+),(\\d+) (\\d+)x");
  ASSERT_FALSE(icon.empty()) << tray.Output() << first.Errors();
  const int side = std::stoi(icon[3]);
  const int iconX = std::stoi(icon[1]) + side / 2, iconY = std::stoi(icon[2]) + side / 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(desktop.Shown().empty()) << "only the icon at start";
  EXPECT_THAT(first.Errors(), ::testing::Not(::testing::HasSubstr(kNotice)));

  // A click on the icon shows the window; its close button hides it again, the program and its icon stay.
  desktop.Click(iconX, iconY);
  ASSERT_TRUE(desktop.WaitShown(true)) << first.Errors();
  desktop.RequestClose(desktop.Shown().front());
  ASSERT_TRUE(desktop.WaitShown(false)) << first.Errors();
  EXPECT_EQ(first.Wait(300), -1) << "still running";
  EXPECT_THAT(tray.Output(), ::testing::Not(::testing::HasSubstr("gone")));

  // A second start on the folder shows the first and ends at once.
  ProgramProcess second({"--home", home, "--sound", "null"}, On(server.Display()));
  EXPECT_EQ(second.Wait(20000), 0) << second.Errors();
  EXPECT_TRUE(desktop.WaitShown(true)) << first.Errors();
  EXPECT_THAT(tray.Output(), ::testing::Not(::testing::HasSubstr("icon 2")));

  // Another folder runs a program of its own, with an icon of its own.
  const std::string elsewhere = MakeHome(dir, "elsewhere");
  ProgramProcess other({"--home", elsewhere, "--sound", "null"}, On(server.Display()));
  EXPECT_FALSE(tray.WaitFor("^icon 2 at").empty()) << other.Errors();

  // --quit ends each and waits for its end; the icons go with them.
  EXPECT_EQ(Quit(home, On(server.Display())), 0);
  EXPECT_EQ(first.Wait(20000), 0) << first.Errors();
  EXPECT_FALSE(tray.WaitFor("^icon 1 gone").empty());
  EXPECT_EQ(Quit(elsewhere, On(server.Display())), 0);
  EXPECT_EQ(other.Wait(20000), 0) << other.Errors();
}

// A right click on the icon in the desktop's tray opens the tray menu at the pointer, its right edge there; its Exit
// ends the program.
TEST(ProgramDesktop, ARightClickOnTheIconOpensTheTrayMenuAtThePointerAndItsExitEndsTheProgram) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TrayTool tray(server.Display());
  ASSERT_FALSE(tray.WaitFor("^tray ready").empty()) << tray.Output();
  Desktop desktop(server.Display());
  TestFolder dir;
  const std::string home = MakeHome(dir, "home");
  ProgramProcess program({"--home", home, "--sound", "null", "--simulate", "-"}, On(server.Display()));
  program.Write("open\n");
  const std::smatch icon = tray.WaitFor("^icon 1 at (\\d+),(\\d+) (\\d+)x");
  ASSERT_FALSE(icon.empty()) << tray.Output() << program.Errors();
  const int side = std::stoi(icon[3]);
  const int iconX = std::stoi(icon[1]) + side / 2, iconY = std::stoi(icon[2]) + side / 2;
  desktop.Click(iconX, iconY, 3);
  const std::string menu = dir / "menu.txt";
  program.Write("dump " + menu + "\n");
  for (int i = 0; i < 200 && !fs::exists(menu); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream in(menu);
  const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch item;
  ASSERT_TRUE(std::regex_search(dump, item, std::regex("menu item OpenPopup caption=\"&Restore\" .* rect=(-?\\d+),"
                                                        "(-?\\d+),(-?\\d+),(-?\\d+)")))
      << dump << program.Errors();
  EXPECT_THAT(dump, ::testing::HasSubstr("menu item ExitPopup caption=\"E&xit\""));
  // The menu lies to the left of the pointer, near it (its border and the screen's edge aside).
  EXPECT_LE(std::stoi(item[3]), iconX);
  EXPECT_GE(std::stoi(item[3]), iconX - 10);
  program.Write("click MainForm.ExitPopup\n");
  EXPECT_EQ(program.Wait(30000), 0) << program.Errors();
  EXPECT_FALSE(tray.WaitFor("^icon 1 gone").empty());
}

TEST(ProgramDesktop, WithoutATrayTheWindowIsShownWithANoticeAndALaterTrayGetsTheIcon) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Desktop desktop(server.Display());
  TestFolder dir;
  const std::string home = MakeHome(dir, "home");
  ProgramProcess program({"--home", home, "--sound", "null"}, On(server.Display()));
  ASSERT_TRUE(desktop.WaitShown(true)) << program.Errors();
  EXPECT_TRUE(program.WaitFor(kNotice, 20000)) << program.Errors();
  // The tray's poll (every ten seconds) finds the tray that came later.
  TrayTool tray(server.Display());
  EXPECT_FALSE(tray.WaitFor("^icon 1 at", 30000).empty()) << tray.Output() << program.Errors();
  EXPECT_EQ(Quit(home, On(server.Display())), 0);
  EXPECT_EQ(program.Wait(20000), 0);
  EXPECT_EQ(Count(program.Errors(), kNotice), 1u) << program.Errors();
}

// Two starts at one moment on one folder leave one program; a stop signal and --quit end a program as its Exit does.
TEST(ProgramDesktop, TwoStartsAtOnceLeaveOneProgramAndQuitEndsIt) {
  TestFolder dir;
  const std::string home = MakeHome(dir, "home");
  const std::vector<std::string> headless = {"--home", home, "--headless", "--sound", "null"};
  ProgramProcess one(headless, {"LC_ALL=C"});
  ProgramProcess two(headless, {"LC_ALL=C"});
  // One of them ends at once with 0: the other holds the folder.
  const int oneEnded = one.Wait(15000);
  const int twoEnded = oneEnded == -1 ? two.Wait(15000) : two.Wait(300);
  EXPECT_TRUE((oneEnded == 0) != (twoEnded == 0)) << oneEnded << " " << twoEnded << one.Errors() << two.Errors();
  ProgramProcess& running = oneEnded == 0 ? two : one;
  EXPECT_TRUE(running.WaitFor("monitoring", 20000)) << running.Errors();
  EXPECT_EQ(Quit(home, {"LC_ALL=C"}), 0);
  EXPECT_EQ(running.Wait(20000), 0) << running.Errors();
  // With nothing running, --quit says so and ends with 0.
  ProgramProcess nothing({"--home", home, "--quit"}, {"LC_ALL=C"});
  EXPECT_EQ(nothing.Wait(20000), 0);
  EXPECT_THAT(nothing.Errors(), ::testing::HasSubstr("no Quorvel runs on"));
}

// The window's rectangle in a dump line: "rect=L,T,R,B".
std::vector<int> DumpedRect(const std::string& dump) {
  std::smatch match;
  if (!std::regex_search(dump, match, std::regex("class=TMainForm .* rect=(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+)"))) {
    return {};
  }
  return {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
}

// Under X with a tray as headless (whose tray is the program's own): the icon's click shows the window, closing
// hides it, the icon brings it back.
TEST(ProgramDesktop, AScenarioDrivesTheWindowAlikeHeadlessAndUnderX) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TrayTool tray(server.Display());
  ASSERT_FALSE(tray.WaitFor("^tray ready").empty()) << tray.Output();
  // The headless screen keeps 30 pixels at the bottom for a task bar: the X desktop says the same.
  Desktop desktop(server.Display());
  desktop.SetWorkArea(0, 0, 1280, 994);
  TestFolder dir;
  std::ofstream(dir / "drive.scn") << "open\n"
                                      "click tray\n"
                                      "dump " + dir / "RUN/shown.txt\n"
                                      "key alt+f4\n"
                                      "dump " + dir / "RUN/closed.txt\n"
                                      "click tray\n"
                                      "click MainForm\n"
                                      "dump " + dir / "RUN/restored.txt\n"
                                      "shot restored\n"
                                      "click nowhere.at.all\n";
  std::map<std::string, std::string> dumps;
  for (const std::string run : {"x", "headless"}) {
    SCOPED_TRACE(run);
    fs::create_directories(dir / run);
    std::string script;
    {
      std::ifstream in(dir / "drive.scn");
      script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(dir / (run + ".scn")) << std::regex_replace(script, std::regex("RUN"), run);
    std::vector<std::string> arguments = {"--home", MakeHome(dir, run + "home"), "--clock", "2003-03-10T14:00:00",
                                          "--sound", "null", "--shots", dir / run, "--exit-after-script",
                                          "--events", dir / (run + "/events"), "--simulate", dir / (run + ".scn")};
    if (run == "headless") arguments.push_back("--headless");
    ProgramProcess program(arguments, On(server.Display()));
    // The last line names nothing shown: the scenario ends there with its place.
    EXPECT_EQ(program.Wait(60000), 2) << program.Errors();
    EXPECT_THAT(program.Errors(), ::testing::HasSubstr(run + ".scn:10: nothing shown is called nowhere.at.all"));
    EXPECT_EQ(ReadFile(dir / (run + "/events")), "") << "no box, beep, help or open on the way";
    for (const char* name : {"shown", "closed", "restored"}) dumps[run + name] = ReadFile(dir / (run + "/" + name + ".txt"));
  }
  for (const char* name : {"shown", "closed", "restored"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dumps[std::string("x") + name], dumps[std::string("headless") + name]);
  }
  EXPECT_THAT(dumps["headlessshown"], ::testing::ContainsRegex(
                                          "^window class=TMainForm name=\"MainForm\" caption=\"Quorvel\" "
                                          "rect=320,292,960,732 active=1 topmost=0 minimised=0\n"));
  EXPECT_THAT(dumps["headlessshown"], ::testing::HasSubstr("tray image=0 hint=\"Line idle\" animating=0\n"));
  EXPECT_EQ(dumps["headlessclosed"], "tray image=0 hint=\"Line idle\" animating=0\n") << "closing hides the window";
  EXPECT_EQ(dumps["headlessrestored"], dumps["headlessshown"]);

  // The window's pixels, cut from each picture of the screen, are the same.
  const std::vector<int> rect = DumpedRect(dumps["headlessrestored"]);
  ASSERT_EQ(rect.size(), 4u);
  const auto x = TSurface::LoadPng(dir / "x/restored.png");
  const auto headless = TSurface::LoadPng(dir / "headless/restored.png");
  int differing = 0;
  for (int yy = rect[1]; yy < rect[3]; ++yy) {
    for (int xx = rect[0]; xx < rect[2]; ++xx) differing += x->Pixel(xx, yy) != headless->Pixel(xx, yy) ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
}

// A box that a scenario line opens is answered by the lines after it, from the box's own loop, headless as under X;
// the line that opened it goes on once it is answered, and the scenario ends after that.
TEST(ProgramDesktop, AScenarioAnswersTheBoxItsLineOpened) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Desktop desktop(server.Display());
  desktop.SetWorkArea(0, 0, 1280, 994);
  TestFolder dir;
  std::map<std::string, std::string> dumps;
  for (const std::string run : {"x", "headless"}) {
    SCOPED_TRACE(run);
    std::ofstream(dir / (run + ".scn")) << "set MODEM.LineID 999\nopen\ndump " + dir / (run + "box.txt") +
                                               "\nclick box.OK\ndump " + dir / (run + "after.txt\n");
    std::vector<std::string> arguments = {"--home", MakeHome(dir, run + "home"), "--clock", "2003-03-10T14:00:00",
                                          "--sound", "null", "--exit-after-script", "--events",
                                          dir / (run + "events"), "--simulate", dir / (run + ".scn")};
    if (run == "headless") arguments.push_back("--headless");
    ProgramProcess program(arguments, On(server.Display()));
    EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
    EXPECT_THAT(program.Errors(), ::testing::Not(::testing::HasSubstr("default modem"))) << "the box is a form";
    EXPECT_EQ(ReadFile(dir / (run + "events")),
              "box \"Quorvel\" \"Your default modem has changed:\\n\\nSimulated Voice Modem\" icon=none -> OK\n");
    for (const char* name : {"box", "after"}) dumps[run + name] = ReadFile(dir / (run + name + ".txt"));
  }
  EXPECT_EQ(dumps["xbox"], dumps["headlessbox"]);
  EXPECT_EQ(dumps["xafter"], dumps["headlessafter"]);
  const std::string& box = dumps["headlessbox"];
  EXPECT_THAT(box, ::testing::ContainsRegex("^window class=TMessageForm name=\"[^\"]*\" caption=\"Quorvel\" "
                                            "rect=[-0-9,]+ active=1 topmost=0 minimised=0\n"));
  EXPECT_THAT(box,
              ::testing::ContainsRegex("control path=TMessageForm.[^ ]+ kind=TButton text=\"OK\" checked=0 enabled=1"));
  EXPECT_THAT(box, ::testing::HasSubstr("\nwindow class=TMainForm "));
  const std::string& after = dumps["headlessafter"];
  EXPECT_THAT(after, ::testing::Not(::testing::HasSubstr("TMessageForm")));
  EXPECT_THAT(after, ::testing::StartsWith("window class=TMainForm "));
}

} // namespace
} // namespace qv::testing
