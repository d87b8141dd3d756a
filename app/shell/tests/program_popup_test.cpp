// The call popup in the running program, from outside: the POPUP settings written to the settings file before the
// start, a simulated call, and the dumps, the sound log and the recorded message boxes read back. Headless unless a
// test says otherwise; under a private Xvfb the scenario's clicks are XTEST input.
#include <gmock/gmock.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "platform/winsys/tests/x11/window_manager.h"
#include "platform/winsys/tests/x11/x11_properties.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

// Xlib last: its macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The demo call up to its caller ID (after the first ring), and from there to its end.
const char* const kCallerID =
    "phonebook 9055551234 name=\"Smith, John\"\nopen\nadvance 2000\noffer\nring\nadvance 500\n"
    "callerid number=9055551234 name=\"SMITH JOHN\"\n";
const char* const kRingsAndIdle =
    "advance 3500\nring\nadvance 4000\nring\nadvance 4000\nring\nadvance 4000\nidle\nadvance 1000\n";

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A program run on a home of its own: `settings` (ini lines) written beside the configured modem before the start,
// `scenario` played; the dumps it names are read from the run's folder.
class PopupRun {
public:
  PopupRun(const std::string& settings, const std::string& scenario, const std::string& display = "") {
    fs::create_directories(dir_.Path() + "/home");
    std::ofstream(dir_.Path() + "/home/quorvel.ini") << "[MODEM]\nLineID=1001\n" << settings;
    std::string script = scenario;
    for (std::size_t at = script.find("dump "); at != std::string::npos; at = script.find("dump ", at + 1)) {
      script.insert(at + 5, dir_.Path() + "/");
    }
    std::ofstream(dir_.Path() + "/call.scn") << script;
    const std::string command = (display.empty() ? std::string() : "DISPLAY=" + display + " ") + "LC_ALL=C " +
                                QV_QUORVEL + std::string(" --home ") + dir_.Path() + "/home" +
                                " --clock 2003-03-10T14:00:00 --exit-after-script" +
                                (display.empty() ? " --headless" : "") + " --sound log:" + dir_.Path() + "/sounds" +
                                " --events " + dir_.Path() + "/events --simulate " + dir_.Path() + "/call.scn 2>" +
                                dir_.Path() + "/errors";
    const int status = std::system(command.c_str());
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int ExitCode() const { return status_; }
  std::string Dump(const std::string& name) const { return ReadText(dir_.Path() + "/" + name); }
  std::string Sounds() const { return ReadText(dir_.Path() + "/sounds"); }
  std::string Events() const { return ReadText(dir_.Path() + "/events"); }
  std::string Errors() const { return ReadText(dir_.Path() + "/errors"); }

private:
  TestFolder dir_;
  int status_ = -1;
};

// The dump's line of the popup window, or of its control NAME; empty when it is not there.
std::string PopupLine(const std::string& dump, const std::string& control = "") {
  const std::string key = control.empty() ? "name=\"PopupForm\"" : "path=PopupForm." + control + " ";
  const std::size_t at = dump.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = dump.rfind('\n', at) + 1;
  return dump.substr(start, dump.find('\n', at) - start);
}

TEST(ProgramPopup, TheDemoCallsPopupIsCentredWithTheCallerCountsTheRingsAndClosesWhenTheCallEnds) {
  const PopupRun run("", std::string(kCallerID) + "dump shown\nadvance 3500\nring\nadvance 4000\nring\ndump rung\n" +
                             "advance 4000\nring\nadvance 4000\nidle\nadvance 1000\ndump ended\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  const std::string shown = run.Dump("shown");
  // 374 x 243 outside, centred on the 1280 x 1024 monitor; shown over the other windows without the activation.
  EXPECT_THAT(PopupLine(shown), HasSubstr("caption=\"Incoming call ...\" rect=453,390,827,633 active=0 topmost=1 "
                                          "minimised=0"));
  EXPECT_THAT(shown.substr(0, shown.find('\n')), HasSubstr("name=\"PopupForm\"")) << "the topmost window";
  EXPECT_THAT(PopupLine(shown, "NamePanel"), HasSubstr("text=\"Smith, John\""));
  EXPECT_THAT(PopupLine(shown, "NamePanel"), HasSubstr("font=\"DejaVu Sans\",24pt"));
  EXPECT_THAT(PopupLine(shown, "NumberPanel"), HasSubstr("text=\"905-5551234\""));
  EXPECT_THAT(PopupLine(shown, "TimePanel"), HasSubstr("text=\"Mar 10, 14:00\""));
  EXPECT_THAT(PopupLine(shown, "TimePanel"), HasSubstr("font=\"DejaVu Sans\",12pt"));
  EXPECT_THAT(PopupLine(shown, "RingProgress"), HasSubstr("position=1 hint=\"1 ring\""));
  EXPECT_THAT(PopupLine(shown, "AutoCloseCB"), HasSubstr("checked=1 enabled=1 visible=1"));
  EXPECT_THAT(PopupLine(shown, "CountdownLabel"), HasSubstr("visible=0"));
  EXPECT_THAT(PopupLine(shown, "CloseBtn"), HasSubstr("text=\"C&lose\""));
  EXPECT_THAT(PopupLine(run.Dump("rung"), "RingProgress"), HasSubstr("position=3 hint=\"3 rings\""));
  EXPECT_EQ(PopupLine(run.Dump("ended")), "");
}

TEST(ProgramPopup, SettingsPlaceAndShowIt) {
  struct Case {
    const char* settings;
    const char* window;
  };
  const Case cases[] = {
      {"[POPUP]\nPosition=4\nOnTop=0\n", "rect=906,751,1280,994 active=0 topmost=0 minimised=0"},
      {"[POPUP]\nPosition=5\n", "rect=0,0,1280,994 active=0 topmost=1"},
      {"[POPUP]\nPosition=1\nMonitor=3\n", "rect=906,0,1280,243"},
      {"[POPUP]\nStartMinimized=1\n", "minimised=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const PopupRun run(c.settings, std::string(kCallerID) + "dump shown\n" + kRingsAndIdle);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    EXPECT_THAT(PopupLine(run.Dump("shown")), HasSubstr(c.window));
  }
}

TEST(ProgramPopup, TheCountdownClosesItOnItsLastSecond) {
  const PopupRun run("[POPUP]\nCloseOptions=1\nCloseSeconds=3\n",
                     std::string(kCallerID) + "dump start\nadvance 1000\ndump one\nadvance 1900\ndump before\n" +
                         "advance 100\ndump after\n" + kRingsAndIdle);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(PopupLine(run.Dump("start"), "CountdownLabel"), HasSubstr("text=\"Closing in 3 seconds ...\""));
  EXPECT_THAT(PopupLine(run.Dump("start"), "TimerBtn"), HasSubstr("text=\"&Pause\" checked=0 enabled=1 visible=1"));
  EXPECT_THAT(PopupLine(run.Dump("start"), "AutoCloseCB"), HasSubstr("visible=0"));
  EXPECT_THAT(PopupLine(run.Dump("one"), "CountdownLabel"), HasSubstr("text=\"Closing in 2 seconds ...\""));
  EXPECT_NE(PopupLine(run.Dump("before")), "");
  EXPECT_EQ(PopupLine(run.Dump("after")), "");
}

TEST(ProgramPopup, EasyCloseTakesAnyPressOnAPanel) {
  struct Case {
    const char* settings;
    const char* click;
    bool closed;
  };
  const Case cases[] = {
      {"[POPUP]\nEasyClose=1\n", "click PopupForm.NamePanel\n", true},
      {"[POPUP]\nEasyClose=1\n", "click PopupForm.TimePanel right\n", true},
      {"[POPUP]\nEasyClose=1\n", "click PopupForm.CenterPanel right\n", true},
      {"[POPUP]\nEasyClose=0\n", "click PopupForm.NumberPanel\n", false},
      {"[POPUP]\nEasyClose=0\n", "click PopupForm.BottomPanel right\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.click);
    const PopupRun run(c.settings, std::string(kCallerID) + c.click + "dump clicked\n" + kRingsAndIdle);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    EXPECT_EQ(PopupLine(run.Dump("clicked")).empty(), c.closed);
  }
}

// Unticked, the box keeps the popup after the call; ticked again then, it asks, and OK closes it.
TEST(ProgramPopup, TickingTheBoxAfterTheCallAsksBeforeClosing) {
  const PopupRun run("", std::string(kCallerID) + "click PopupForm.AutoCloseCB\ndump unticked\n" + kRingsAndIdle +
                             "dump idle\nclick PopupForm.AutoCloseCB\nclick box.OK\ndump asked\n");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(PopupLine(run.Dump("unticked"), "AutoCloseCB"), HasSubstr("checked=0"));
  EXPECT_THAT(run.Dump("idle"), HasSubstr("name=\"PopupForm\""));
  EXPECT_EQ(PopupLine(run.Dump("asked")), "");
  EXPECT_THAT(run.Events(), HasSubstr("box \"Quorvel\" \"The phone is already idle.  Do you wish to close this window "
                                      "now?\" icon=question -> OK"));
}

// With the number not announced otherwise, Play reads it out; Stop purges what plays.
TEST(ProgramPopup, PlayAnnouncesTheCallAndStopPurgesTheSound) {
  const PopupRun run("[SOUND]\nAnnounceNumber=0\n",
                     std::string(kCallerID) + "advance 100\nclick PopupForm.PlayBtn\nadvance 100\n" +
                         "click PopupForm.StopBtn\nadvance 100\n" + kRingsAndIdle);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  const std::string sounds = run.Sounds();
  // After the ring: Play's purge of the ring before it queues the number, the number's digits in order, and Stop's
  // purge. How many digits have played before Stop depends on the sound thread's timing; none plays after the purge.
  const std::size_t ring = sounds.find("qvsnd-ic.wav");
  ASSERT_NE(ring, std::string::npos) << sounds;
  std::vector<std::string> after;
  std::istringstream lines(sounds.substr(sounds.find('\n', ring) + 1));
  for (std::string line; std::getline(lines, line);) {
    after.push_back(line == "purge" ? line : line.substr(line.rfind('/') + 1));
  }
  ASSERT_GE(after.size(), 2u) << sounds;
  EXPECT_EQ(after.front(), "purge") << sounds;
  EXPECT_EQ(after.back(), "purge") << sounds;
  const std::string number = "9055551234";
  ASSERT_LE(after.size() - 2, number.size()) << sounds;
  for (std::size_t i = 1; i + 1 < after.size(); ++i) {
    EXPECT_EQ(after[i], std::string("qvsnd-") + number[i - 1] + ".wav") << sounds;
  }
}

// The next call's caller ID closes the popup still open and opens its own; one popup shows.
TEST(ProgramPopup, TheNextCallReplacesAPopupLeftOpen) {
  const PopupRun run("", std::string(kCallerID) + "click PopupForm.AutoCloseCB\n" + kRingsAndIdle +
                             "advance 2000\noffer\nring\nadvance 500\ncallerid number=4165550000 name=\"DOE JANE\"\n" +
                             "dump second\n" + kRingsAndIdle);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  const std::string second = run.Dump("second");
  EXPECT_THAT(PopupLine(second, "NamePanel"), HasSubstr("text=\"DOE JANE\""));
  // One popup shows (the first caller is in the call-log grid's rows only).
  int popups = 0;
  for (std::size_t at = second.find("window class=TPopupForm"); at != std::string::npos;
       at = second.find("window class=TPopupForm", at + 1)) {
    ++popups;
  }
  EXPECT_EQ(popups, 1) << second;
  EXPECT_EQ(second.find("path=PopupForm.NamePanel kind=TPanel text=\"Smith, John\""), std::string::npos);
}

TEST(ProgramPopup, UnderXItShowsCentredOnTopWithoutTakingTheActivation) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const PopupRun run("", std::string(kCallerID) + "dump shown\n" + kRingsAndIdle, server.Display());
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(PopupLine(run.Dump("shown")), HasSubstr("rect=453,390,827,633 active=0 topmost=1"));
  EXPECT_THAT(PopupLine(run.Dump("shown"), "NamePanel"), HasSubstr("text=\"Smith, John\""));
}

// Two monitors made with xrandr on the display: the popup goes on the one its settings name, on the first for a
// number without a monitor, centred on the monitor's own rectangle.
TEST(ProgramPopup, UnderXItGoesOnTheMonitorItsSettingsName) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const std::string xrandr = "DISPLAY=" + server.Display() + " xrandr ";
  if (std::system((xrandr + "--version > /dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "xrandr is missing";
  ASSERT_EQ(std::system((xrandr + "--setmonitor left 640/169x1024/270+0+0 none > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system((xrandr + "--setmonitor right 640/169x1024/270+640+0 screen > /dev/null").c_str()), 0);
  std::map<std::string, std::string> placed;
  for (const char* monitor : {"1", "2", "3"}) {
    const PopupRun run(std::string("[POPUP]\nPosition=2\nMonitor=") + monitor + "\n",
                       std::string(kCallerID) + "dump shown\n" + kRingsAndIdle, server.Display());
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    const std::string line = PopupLine(run.Dump("shown"));
    const std::size_t at = line.find("rect=");
    ASSERT_NE(at, std::string::npos) << monitor;
    placed[monitor] = line.substr(at, line.find(' ', at) - at);
  }
  // (640 - 374) / 2 from either monitor's left edge, (1024 - 243) / 2 from the top.
  EXPECT_THAT((std::vector<std::string>{placed["1"], placed["2"]}),
              ::testing::UnorderedElementsAre("rect=133,390,507,633", "rect=773,390,1147,633"));
  EXPECT_EQ(placed["3"], placed["1"]);
}

// XTEST presses on the popup under a window manager, which maps the popup a little after the program shows it:
// "C&lose" closes it, and so does a press on a panel with EasyClose.
TEST(ProgramPopup, UnderAWindowManagerPressesOnThePopupCloseIt) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const WindowManager manager(server.Display());
  ASSERT_TRUE(manager.Started());
  struct Case {
    const char* settings;
    const char* click;
  };
  const Case cases[] = {
      {"", "click PopupForm.CloseBtn\n"},
      {"[POPUP]\nEasyClose=1\n", "click PopupForm.NamePanel\n"},
      {"[POPUP]\nEasyClose=1\n", "click PopupForm.CenterPanel right\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.click);
    const PopupRun run(c.settings, std::string(kCallerID) + "dump shown\n" + c.click + "dump clicked\n",
                       server.Display());
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    ASSERT_FALSE(PopupLine(run.Dump("shown")).empty());
    EXPECT_EQ(PopupLine(run.Dump("clicked")), "");
  }
}

// The characters typed into a window of the test's own, through XTEST, and those its window received; the test
// waits on what the display reports (focus, mapping, names), never for a fixed time.
class TypingWindow {
public:
  explicit TypingWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    // The manager announces every activation on the root (_NET_ACTIVE_WINDOW) and maps frames there.
    XSelectInput(display_, root_, PropertyChangeMask | SubstructureNotifyMask);
    window_ = XCreateSimpleWindow(display_, root_, 900, 700, 300, 100, 0, 0, 0xFFFFFF);
    XStoreName(display_, window_, "Typing");
    XSelectInput(display_, window_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~TypingWindow() {
    if (display_) XCloseDisplay(display_);
  }
  TypingWindow(const TypingWindow&) = delete;
  TypingWindow& operator=(const TypingWindow&) = delete;

  // Waits until `done` holds, looking again whenever the display reports something (and at least every 50 ms, as
  // a focus change between other clients' windows reports nothing to us); false after `ms` without it.
  template <typename Condition>
  bool WaitUntil(Condition done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      ReadEvents();
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
  }
  // Has the window manager activate the window (as a pager would) and waits until it has the focus.
  bool Focus() {
    if (!WaitUntil([this] { return Viewable(window_); }, 10000)) return false;
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = window_;
    activate.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // from a pager: the manager does as asked
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XSync(display_, False);
    return WaitUntil([this] { return FocusName() == "Typing"; }, 10000);
  }
  void Type(char c) {
    const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(c));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    typed_ += c;
  }
  // What the window received as key presses: all that was typed, or what came until `ms` passed.
  std::string Received(int ms) {
    WaitUntil([this] { return received_.size() >= typed_.size(); }, ms);
    return received_;
  }
  const std::string& Typed() const { return typed_; }
  // The name of the window that has the X focus (or of its nearest named ancestor); "(none)" when no window has it.
  std::string FocusName() { return FocusedWindowName(display_, root_); }
  // Whether a window called `name` is viewable: a top-level window or one inside a manager's frame.
  bool ShowsWindowNamed(const std::string& name) { return ShowsWindowNamed(root_, name, 3); }
  bool Opened() const { return display_ != nullptr; }

private:
  // Key presses for the window are kept; everything else only wakes the waiting.
  void ReadEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress || event.xkey.window != window_) continue;
      char text[8];
      KeySym symbol = 0;
      const int count = XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
      received_.append(text, static_cast<std::size_t>(count));
    }
  }
  bool ShowsWindowNamed(Window parent, const std::string& name, int depth) {
    Window root = 0, above = 0, *children = nullptr;
    unsigned count = 0;
    if (depth == 0 || !XQueryTree(display_, parent, &root, &above, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      found = (Name(children[i]) == name && Viewable(children[i])) || ShowsWindowNamed(children[i], name, depth - 1);
    }
    if (children) XFree(children);
    return found;
  }
  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }
  std::string Name(Window window) { return WindowName(display_, window); }

  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
  std::string typed_;
  std::string received_;
};

// Keys typed into another program while a call arrives all reach it: the popup appears on top without taking the
// activation (a window manager runs, as on a desktop).
TEST(ProgramPopup, KeysTypedElsewhereWhileTheCallArrivesAreNotLost) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const WindowManager manager(server.Display());
  ASSERT_TRUE(manager.Started());
  TestFolder dir;
  fs::create_directories(dir.Path() + "/home");
  std::ofstream(dir.Path() + "/home/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  ProgramProcess program({"--home", dir.Path() + "/home", "--clock", "2003-03-10T14:00:00", "--sound", "null",
                          "--exit-after-script", "--simulate", "-"},
                         {"DISPLAY=" + server.Display(), "LC_ALL=C"});
  TypingWindow typing(server.Display());
  ASSERT_TRUE(typing.Opened());
  // The program is started as a user starts it: its window comes up active. Only once the display shows that is
  // the other window chosen, or the program's own start-up activation, shown late on a loaded machine, would take
  // the keys typed after it (the program then asked for it before the other window was chosen). The dump answers
  // once the program has done the drawing and requests that showed its window.
  program.Write("phonebook 9055551234 name=\"Smith, John\"\nopen\nadvance 2000\noffer\nring\n");
  ASSERT_TRUE(typing.WaitUntil([&typing] { return typing.FocusName() == "Quorvel"; }, 60000))
      << typing.FocusName() << program.Errors();
  const std::string started = dir.Path() + "/started";
  program.Write("dump " + started + "\n");
  ASSERT_TRUE(typing.WaitUntil([&] { return ReadText(started).find("\ntray ") != std::string::npos; }, 60000));
  ASSERT_TRUE(typing.Focus()) << typing.FocusName();
  for (const char c : std::string("abc")) typing.Type(c);
  const std::string shown = dir.Path() + "/shown";
  program.Write("callerid number=9055551234 name=\"SMITH JOHN\"\ndump " + shown + "\n");
  for (const char c : std::string("defgh")) typing.Type(c);
  ASSERT_TRUE(typing.WaitUntil([&] { return ReadText(shown).find("\ntray ") != std::string::npos; }, 60000));
  ASSERT_THAT(ReadText(shown), HasSubstr("name=\"PopupForm\""));
  ASSERT_TRUE(typing.WaitUntil([&typing] { return typing.ShowsWindowNamed("Incoming call ..."); }, 60000));
  for (const char c : std::string("ijklm")) typing.Type(c);
  EXPECT_EQ(typing.Received(10000), typing.Typed()) << typing.FocusName();
  EXPECT_EQ(typing.FocusName(), "Typing");
  program.CloseInput();
  EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
}

} // namespace
} // namespace qv::testing
