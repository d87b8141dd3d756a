// The program from outside: a simulated call played into it, under a private Xvfb and headless, read back from
// the pictures it takes after each telephony message; and its command line.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/notify/popup_window.h"
#include "app/shell/monitor_window.h"
#include "app/shell/program.h"
#include "platform/canvas/surface.h"
#include "platform/os/tests/test_folder.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/window.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = QV_QUORVEL;
const std::string kDemo = QV_SCENARIOS "/demo_call.scn";

using TempDir = qv::testing::TestFolder;

// Runs a shell command line; answers the exit status.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo runs on the simulated provider's default device as the configured modem (a home of its own is made
// with that setting when it has no settings file yet), so that no run starts with the box that says the default
// modem has changed.
std::string DemoRun(const std::string& home, const std::string& shots, const std::string& extra) {
  if (!fs::exists(home + "/quorvel.ini")) {
    fs::create_directories(home);
    std::ofstream(home + "/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  }
  return kProgram + " --home " + home + " --clock 2003-03-10T14:00:00 --shots " + shots + " --exit-after-script " +
         extra;
}

// The monitor window's client area in a picture of the screen whose primary work area is `work`.
std::vector<std::uint32_t> ClientArea(const TSurface& shot, const TRect& work) {
  const int left = work.Left + (work.Width() - TCallMonitorWindow::kWidth) / 2;
  const int top = work.Top + (work.Height() - TCallMonitorWindow::kHeight) / 2;
  // The frame around the client area: the same window style made here, headless, tells its size.
  HWND probe = CreateWindow({"TProbe", "", nullptr, nullptr, {},
                             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_APPWINDOW, 0,
                             Bounds(0, 0, TCallMonitorWindow::kWidth, TCallMonitorWindow::kHeight)});
  TRect client;
  GetClientRect(probe, client);
  TPoint origin{0, 0};
  ClientToScreen(probe, origin);
  DestroyWindow(probe);
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < client.Height(); ++y) {
    for (int x = 0; x < client.Width(); ++x) pixels.push_back(shot.Pixel(left + origin.X + x, top + origin.Y + y));
  }
  return pixels;
}

// The call popup's area in a picture of the screen whose first work area is `work`.
std::vector<std::uint32_t> PopupArea(const TSurface& shot, const TRect& work) {
  const int left = work.Left + (work.Width() - TPopupWindow::kWidth) / 2;
  const int top = work.Top + (work.Height() - TPopupWindow::kHeight) / 2;
  std::vector<std::uint32_t> pixels;
  for (int y = top; y < top + TPopupWindow::kHeight; ++y) {
    for (int x = left; x < left + TPopupWindow::kWidth; ++x) pixels.push_back(shot.Pixel(x, y));
  }
  return pixels;
}

// The file names of the sounds a log backend's file says were played, in order.
std::vector<std::string> PlayedSounds(const std::string& log) {
  std::ifstream file(log);
  std::vector<std::string> played;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("play ")) played.push_back(fs::path(line.substr(5)).filename().string());
  }
  return played;
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> ShotNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Program, ADemoCallLooksTheSameOnXAndHeadless) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TempDir dir;
  ASSERT_EQ(Shell("DISPLAY=" + server.Display() + " " + DemoRun(dir / "xhome", dir / "xshots", "--simulate " + kDemo)),
            0);
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --simulate " + kDemo)), 0);

  const std::vector<std::string> names = ShotNames(dir / "shots");
  EXPECT_EQ(names, ShotNames(dir / "xshots"));
  EXPECT_THAT(names, ::testing::Contains("06-UM_CALLERID.png"));
  // Xvfb has no task bar: its work area is the whole screen; the headless screen keeps 30 pixels for one.
  const TRect xWork{0, 0, 1280, 1024};
  const TRect headlessWork{0, 0, 1280, 994};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto x = TSurface::LoadPng(dir / "xshots/" + name);
    const auto headless = TSurface::LoadPng(dir / "shots/" + name);
    EXPECT_TRUE(ClientArea(*x, xWork) == ClientArea(*headless, headlessWork));
  }
  // The caller's name replaced "Incoming call ..." when caller ID came.
  const auto incoming = TSurface::LoadPng(dir / "shots/04-UM_INCOMINGCALL.png");
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  EXPECT_FALSE(ClientArea(*incoming, headlessWork) == ClientArea(*callerID, headlessWork));
  fs::copy(dir / "xshots", fs::path(QV_ARTEFACTS) / "demo_call_x11", fs::copy_options::overwrite_existing);
}

TEST(Program, ADemoCallShowsThePopupAndSpeaksTheNumber) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TempDir dir;
  ASSERT_EQ(Shell("DISPLAY=" + server.Display() + " " +
                  DemoRun(dir / "xhome", dir / "xshots", "--sound log:" + dir / "xsounds --simulate " + kDemo)),
            0);
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound log:" + dir / "sounds --simulate " + kDemo)),
            0);
  // The same call without popups, for the picture of the screen once the call ended.
  std::ifstream demo(kDemo);
  std::stringstream quiet;
  quiet << "set POPUP.Enabled 0\n" << demo.rdbuf();
  WriteText(dir / "quiet.scn", quiet.str());
  ASSERT_EQ(Shell(DemoRun(dir / "qhome", dir / "qshots", "--headless --sound null --simulate " + dir / "quiet.scn")),
            0);

  const TRect xWork{0, 0, 1280, 1024};
  const TRect headlessWork{0, 0, 1280, 994};
  const auto ring = TSurface::LoadPng(dir / "shots/05-UM_RING.png");
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  const auto xCallerID = TSurface::LoadPng(dir / "xshots/06-UM_CALLERID.png");
  EXPECT_FALSE(PopupArea(*ring, headlessWork) == PopupArea(*callerID, headlessWork));
  EXPECT_TRUE(PopupArea(*xCallerID, xWork) == PopupArea(*callerID, headlessWork));
  const auto quietCallerID = TSurface::LoadPng(dir / "qshots/06-UM_CALLERID.png");
  EXPECT_FALSE(PopupArea(*quietCallerID, headlessWork) == PopupArea(*callerID, headlessWork));
  const auto ended = TSurface::LoadPng(dir / "shots/10-UM_CALLENDED.png");
  const auto quietEnded = TSurface::LoadPng(dir / "qshots/10-UM_CALLENDED.png");
  EXPECT_TRUE(PopupArea(*quietEnded, headlessWork) == PopupArea(*ended, headlessWork));

  const std::vector<std::string> expected = {"qvsnd-ic.wav", "qvsnd-9.wav", "qvsnd-0.wav", "qvsnd-5.wav",
                                             "qvsnd-5.wav",  "qvsnd-5.wav", "qvsnd-5.wav", "qvsnd-1.wav",
                                             "qvsnd-2.wav",  "qvsnd-3.wav", "qvsnd-4.wav"};
  EXPECT_EQ(PlayedSounds(dir / "sounds"), expected);
  EXPECT_EQ(PlayedSounds(dir / "xsounds"), expected);
  fs::copy(dir / "xshots", fs::path(QV_ARTEFACTS) / "demo_call_popup_x11", fs::copy_options::overwrite_existing);
}

// Sleep mode stored a day ahead resumes at start: the popup still shows (SleepMode/Popup is off), no sound plays,
// and the idle line's status names the end.
TEST(Program, ACallWhileSleepingPlaysNothingAndTheStatusNamesTheEnd) {
  TempDir dir;
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound null --simulate " + kDemo)), 0);
  // 2003-03-11 14:00, a day after the clock's start.
  WriteText(dir / "shome/quorvel.ini", "[SleepMode]\nSounds=1\nEndDate=37691.5833333333\n");
  ASSERT_EQ(Shell(DemoRun(dir / "shome", dir / "sshots", "--headless --sound log:" + dir / "sounds --simulate " +
                  kDemo)),
            0);
  EXPECT_TRUE(fs::exists(dir / "sounds"));
  EXPECT_TRUE(PlayedSounds(dir / "sounds").empty());
  const TRect work{0, 0, 1280, 994};
  const auto awake = TSurface::LoadPng(dir / "shots/03-UM_LINEIDLE.png");
  const auto asleep = TSurface::LoadPng(dir / "sshots/03-UM_LINEIDLE.png");
  EXPECT_FALSE(ClientArea(*awake, work) == ClientArea(*asleep, work));
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  const auto sleepingCallerID = TSurface::LoadPng(dir / "sshots/06-UM_CALLERID.png");
  EXPECT_TRUE(PopupArea(*callerID, work) == PopupArea(*sleepingCallerID, work));
}

TEST(Program, ScenarioTypedOnStandardInputEndsWithTheCallListed) {
  TempDir dir;
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --simulate " + kDemo)), 0);
  ASSERT_EQ(Shell("cat " + kDemo + " | " + DemoRun(dir / "piped", dir / "pipedshots", "--headless --simulate -")), 0);
  const TRect work{0, 0, 1280, 994};
  EXPECT_EQ(ShotNames(dir / "shots"), ShotNames(dir / "pipedshots"));
  const auto file = TSurface::LoadPng(dir / "shots/11-UM_LINEIDLE.png");
  const auto piped = TSurface::LoadPng(dir / "pipedshots/11-UM_LINEIDLE.png");
  EXPECT_TRUE(ClientArea(*file, work) == ClientArea(*piped, work));
}

TEST(Program, UsageErrorsExitWithTwo) {
  TempDir dir;
  const std::string home = " --headless --home " + dir / "home";
  for (const std::string& arguments :
       {std::string(" --bogus"), std::string(" --clock 2003-13-10T14:00:00"), std::string(" --clock yesterday"),
        std::string(" --simulate"), std::string(" --sound"), std::string(" --sound speakers"),
        std::string(" --sound log:" + dir / "no/such/folder/log")}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Shell(kProgram + home + arguments + " 2>/dev/null"), 2);
  }
  // A scenario line that cannot run ends the scenario with its place and status 2.
  std::FILE* scenario = std::fopen((dir / "bad.scn").c_str(), "w");
  std::fputs("open\nfrobnicate\n", scenario);
  std::fclose(scenario);
  EXPECT_EQ(Shell(kProgram + home + " --exit-after-script --simulate " + dir / "bad.scn" + " 2>" + dir / "err"), 2);
  std::FILE* err = std::fopen((dir / "err").c_str(), "r");
  char text[256] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_THAT(std::string(text, length), ::testing::HasSubstr("bad.scn:2: unknown command: frobnicate"));
}

TEST(Program, StatusTextsFollowTheLineState) {
  struct Case {
    int state;
    const char* expected;
  } cases[] = {{0, "Offline"}, {1, "Line idle"}, {2, "Incoming call ..."}, {3, "Smith, John ; (905) 555-1234"},
               {4, "before"}};
  for (const Case& c : cases) {
    EXPECT_EQ(LineStatusText(c.state, "Smith, John", "(905) 555-1234", "before"), c.expected) << c.state;
  }
  EXPECT_EQ(SleepingStatusText(EncodeDate(2003, 3, 11) + EncodeTime(14, 5, 0, 0), "M/d/yyyy h:mm AMPM"),
            "Line idle (Sleep until 3/11/2003 2:05 PM)");
}

} // namespace
} // namespace qv::testing
