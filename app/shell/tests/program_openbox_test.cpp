// A user's day with the program on a desktop that openbox manages (no tray: the window shows), driven through the
// display as a user drives it: the window manager's own Alt+Tab, keys and clicks through XTEST. After Alt+Tab away
// and back, F1 and Ctrl+P act (the window manager took Alt's release); a click on the OK of a box over the Modem Log
// answers it; with the disk full, the box about a call stands above the call's popup, and the popup closes when the
// call ends while the box is up. Skipped where Xvfb or openbox is missing (or, for the full disk, where no small
// file system can be mounted).
#include <gmock/gmock.h>

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "platform/winsys/tests/x11/window_manager.h"
#include "platform/winsys/tests/x11/x11_properties.h"
#include "platform/os/testing/scenario_files.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

// Xlib last: its macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The test's own connection to the display: another program's window, the name of the window with the focus, and
// keys pressed through XTEST as a user presses them. It waits on what the display reports, never a fixed time.
class Desktop {
public:
  explicit Desktop(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    other_ = XCreateSimpleWindow(display_, root_, 900, 700, 300, 100, 0, 0, 0xFFFFFF);
    XStoreName(display_, other_, "Elsewhere");
    XSelectInput(display_, other_, KeyPressMask);
  }
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool Opened() const { return display_ != nullptr; }
  // Maps the other program's window; the window manager gives it the focus.
  void ShowOther() {
    XMapRaised(display_, other_);
    XSync(display_, False);
  }
  // Asks the window manager to activate the other program's window, as a task bar does (source 2): a new window
  // mapped just after the user worked in another may be refused the focus (the manager's guard against stealing it).
  void ActivateOther() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = other_;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }
  // Waits (real time) until `done` holds; false after `ms` without it.
  template <typename Condition>
  bool WaitUntil(Condition done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
      }
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, 20);
    }
    return true;
  }
  // Holds the keys of `chord` down in order, then lets them go in reverse order. Each key waits a moment after the
  // last: the window manager takes the keyboard for its Alt+Tab only once it has read the Tab, and a release that
  // came before would not end its switching (a user's hands are never that fast).
  void Press(std::initializer_list<KeySym> chord) {
    const auto key = [this](KeySym symbol, bool down) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    for (KeySym symbol : chord) key(symbol, true);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) key(*it, false);
  }
  // The name of the top-level window that has the focus (its nearest named ancestor); "(none)" without one.
  std::string FocusName() { return FocusedWindowName(display_, root_); }

private:
  Display* display_;
  Window root_ = 0;
  Window other_ = 0;
};

// The program on `display`, reading its scenario from standard input, with a home of its own in `folder`.
class DesktopProgram {
public:
  DesktopProgram(const TestFolder& folder, const std::string& display, const std::string& settings)
      : folder_(folder), program_(Start(folder, display, settings)) {}

  // Runs `lines`, then dumps the windows: answers the dump once the program has written it.
  std::string Run(const std::string& lines) {
    const std::string dump = folder_.Path() + "/dump" + std::to_string(++dumps_);
    program_.Write(lines + "dump " + dump + "\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(dump) || ReadWholeFile(dump).find("\ntray ") == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || program_.Wait(20) >= 0) break;
    }
    return ReadWholeFile(dump);
  }
  std::string Events() const { return ReadWholeFile(folder_.Path() + "/events"); }
  int Quit() {
    program_.CloseInput();
    return program_.Wait(60000);
  }
  const std::string& Errors() const { return program_.Errors(); }

private:
  static ProgramProcess Start(const TestFolder& folder, const std::string& display, const std::string& settings) {
    fs::create_directories(folder.Path() + "/home");
    std::ofstream(folder.Path() + "/home/quorvel.ini") << "[MODEM]\nLineID=1001\n" << settings;
    return ProgramProcess({"--home", folder.Path() + "/home", "--clock", "2003-03-10T14:00:00", "--sound", "null",
                           "--events", folder.Path() + "/events", "--printer", "pdf:" + folder.Path() + "/prints",
                           "--exit-after-script", "--simulate", "-"},
                          {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test-bus",
                           "LC_ALL=C", "HOME=" + folder.Path()});
  }

  const TestFolder& folder_;
  ProgramProcess program_;
  int dumps_ = 0;
};

class UnderOpenbox : public ::testing::Test {
protected:
  void SetUp() override {
    if (server_.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    manager_ = std::make_unique<WindowManager>(server_.Display());
    if (!manager_->Started()) GTEST_SKIP() << "openbox is missing or did not manage the display";
  }
  const std::string& Display() const { return server_.Display(); }

private:
  XvfbServer server_;
  std::unique_ptr<WindowManager> manager_;
};

// Alt+Tab to another program and back: the window manager takes Alt's release, and the program must not keep Alt as
// held; F1 then opens the main window's help topic and Ctrl+P the print dialog, as before the switch.
TEST_F(UnderOpenbox, AfterAltTabAwayAndBackF1AndCtrlPAct) {
  TestFolder folder;
  Desktop desktop(Display());
  ASSERT_TRUE(desktop.Opened());
  DesktopProgram program(folder, Display(), "");
  ASSERT_THAT(program.Run("open\n"), HasSubstr("window class=TMainForm")) << program.Errors();
  ASSERT_TRUE(desktop.WaitUntil([&] { return desktop.FocusName() == "Quorvel"; }, 60000)) << desktop.FocusName();
  desktop.ShowOther();
  ASSERT_TRUE(desktop.WaitUntil(
      [&] {
        if (desktop.FocusName() == "Elsewhere") return true;
        desktop.ActivateOther();
        return false;
      },
      60000))
      << desktop.FocusName();
  // Back and forth with the window manager's Alt+Tab, ending on the program's window.
  desktop.Press({XK_Alt_L, XK_Tab});
  ASSERT_TRUE(desktop.WaitUntil([&] { return desktop.FocusName() == "Quorvel"; }, 60000)) << desktop.FocusName();
  desktop.Press({XK_Alt_L, XK_Tab});
  ASSERT_TRUE(desktop.WaitUntil([&] { return desktop.FocusName() == "Elsewhere"; }, 60000)) << desktop.FocusName();
  desktop.Press({XK_Alt_L, XK_Tab});
  ASSERT_TRUE(desktop.WaitUntil([&] { return desktop.FocusName() == "Quorvel"; }, 60000)) << desktop.FocusName();

  program.Run("key f1\n");
  EXPECT_THAT(program.Events(), HasSubstr("help 201")) << "F1 after Alt+Tab";
  const std::string printing = program.Run("key ctrl+p\n");
  EXPECT_THAT(printing, HasSubstr("window class=TPrintDialogForm")) << "Ctrl+P after Alt+Tab";
  if (printing.find("TPrintDialogForm") != std::string::npos) program.Run("click TPrintDialogForm.CancelButton\n");
  EXPECT_EQ(program.Quit(), 0) << program.Errors();
}

// The Modem Log stays above the main window; the box the Toggle button asks with comes up over it, and a click on
// the box's OK answers it (the line goes offline), as over the main window.
TEST_F(UnderOpenbox, AClickOnTheOKOfABoxOverTheModemLogAnswersIt) {
  TestFolder folder;
  DesktopProgram program(folder, Display(), "");
  program.Run("open\nopen modem-log\n");
  const std::string asked = program.Run("click MainForm.ToggleBtn\n");
  ASSERT_THAT(asked, HasSubstr("window class=TMessageForm")) << program.Errors();
  ASSERT_THAT(asked, HasSubstr("name=\"ActivityForm\""));
  // The box is in front of the log: the first window the dump lists.
  EXPECT_THAT(asked.substr(0, asked.find('\n')), HasSubstr("class=TMessageForm"));
  const std::string answered = program.Run("click box.OK\n");
  EXPECT_THAT(answered, Not(HasSubstr("class=TMessageForm"))) << "the click did not reach the box's OK";
  EXPECT_THAT(answered, HasSubstr("\"Offline\""));
  if (answered.find("TMessageForm") != std::string::npos) program.Run("key esc\n");
  EXPECT_EQ(program.Quit(), 0) << program.Errors();
}

// The shell command that runs `command` with a small file system of its own (a tmpfs of `kilobytes`) on `folder`,
// seen by that command only (a user and mount namespace); empty where such a namespace is refused here.
std::string WithSmallFilesystem(const std::string& folder, int kilobytes, const std::string& command) {
  if (std::system("unshare -rm true > /dev/null 2>&1") != 0) return {};
  return "unshare -rm sh -c 'mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs " + folder + " && " +
         command + "'";
}

// The disk holding the call log is full when calls arrive: the box about the first call comes up when it ends, with
// its popup closed and the status line back to "Line idle"; a second call's popup comes up behind that box, and
// closes when its call ends although a box is up.
TEST_F(UnderOpenbox, WithTheDiskFullTheBoxStandsAboveThePopupAndThePopupClosesWhenItsCallEnds) {
  TestFolder folder;
  const std::string home = folder.Path() + "/home";
  fs::create_directories(home + "/db");
  std::ofstream(home + "/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  std::ofstream(folder.Path() + "/small") << "x";
  std::ofstream(folder.Path() + "/empty.scn");
  const auto call = [](const std::string& number, const std::string& name) {
    return "advance 2000\noffer\nring\nadvance 500\ncallerid number=" + number + " name=\"" + name + "\"\n";
  };
  const std::string dumps = folder.Path() + "/";
  // At the end the filler shrinks (a one-byte file copied over it) and the kept calls are written.
  std::ofstream(folder.Path() + "/day.scn")
      << "open\n" << call("2125550533", "KEPT 3") << "dump " << dumps << "ringing\n"
      << "advance 1000\nidle\nadvance 500\ndump " << dumps << "first-ended\n"
      << call("4165550123", "SECOND CALLER") << "dump " << dumps << "second-ringing\n"
      << "advance 1000\nidle\nadvance 500\ndump " << dumps << "second-ended\n"
      << "copy " << folder.Path() << "/small " << home << "/db/filler\n"
      << "key esc\nkey esc\nkey esc\nadvance 120000\n";
  const std::string environment = "LC_ALL=C HOME=" + folder.Path() + " DISPLAY=" + Display() + " ";
  const std::string program = std::string(QV_QUORVEL) + " --home " + home +
                              " --clock 2003-03-10T14:00:00 --sound null --exit-after-script --simulate ";
  // The tables are made by a first start off screen, then a filler takes the rest of the disk. A box left unanswered
  // would keep the program up: the run is bounded.
  const std::string command = WithSmallFilesystem(
      home + "/db", 1024,
      environment + program + folder.Path() + "/empty.scn --headless 2> /dev/null; dd if=/dev/zero of=" + home +
          "/db/filler bs=4k 2> /dev/null; dd if=/dev/zero of=" + home + "/db/filler2 bs=256 2> /dev/null; " +
          environment + "timeout 300 " + program + folder.Path() + "/day.scn 2> " + folder.Path() + "/errors");
  if (command.empty()) GTEST_SKIP() << "no small file system here: a user namespace with a tmpfs mount was refused";
  const int status = std::system(command.c_str());
  const std::string errors = "status " + std::to_string(status) + ": " + ReadWholeFile(folder.Path() + "/errors");

  const std::string ringing = ReadWholeFile(dumps + "ringing");
  ASSERT_THAT(ringing, HasSubstr("name=\"PopupForm\"")) << errors;
  const std::string firstEnded = ReadWholeFile(dumps + "first-ended");
  ASSERT_THAT(firstEnded, HasSubstr("class=TMessageForm")) << "the disk was not full: " << errors;
  EXPECT_THAT(firstEnded.substr(0, firstEnded.find('\n')), HasSubstr("class=TMessageForm"));
  EXPECT_THAT(firstEnded, Not(HasSubstr("name=\"PopupForm\""))) << "the popup outlived its call";
  EXPECT_THAT(firstEnded, HasSubstr("\"Line idle\""));
  EXPECT_THAT(firstEnded, Not(HasSubstr("KEPT 3 ; ")));
  const std::string secondRinging = ReadWholeFile(dumps + "second-ringing");
  ASSERT_THAT(secondRinging, HasSubstr("name=\"PopupForm\""));
  EXPECT_THAT(secondRinging.substr(0, secondRinging.find('\n')), HasSubstr("class=TMessageForm"))
      << "the popup came up in front of the box";
  EXPECT_THAT(ReadWholeFile(dumps + "second-ended"), Not(HasSubstr("name=\"PopupForm\"")));
}

} // namespace
} // namespace qv::testing
