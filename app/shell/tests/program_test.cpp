// The program from outside: a simulated call played into it, under a private Xvfb and headless, read back from
// the pictures it takes after each telephony message; and its command line.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/notify/popup_window.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/shell/monitor_window.h"
#include "app/shell/program.h"
#include "platform/canvas/color.h"
#include "platform/canvas/dc.h"
#include "platform/canvas/draw_text.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/canvas/surface.h"
#include "platform/os/tests/test_folder.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/format_datetime.h"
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
// modem has changed; the C locale fixes the date formats.
std::string DemoRun(const std::string& home, const std::string& shots, const std::string& extra) {
  if (!fs::exists(home + "/quorvel.ini")) {
    fs::create_directories(home);
    std::ofstream(home + "/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  }
  return "LC_ALL=C " + kProgram + " --home " + home + " --clock 2003-03-10T14:00:00 --shots " + shots +
         " --exit-after-script " + extra;
}

// The ring, then the demo caller's number spoken digit by digit.
const std::vector<std::string> kDemoSounds = {"qvsnd-ic.wav", "qvsnd-9.wav", "qvsnd-0.wav", "qvsnd-5.wav",
                                              "qvsnd-5.wav",  "qvsnd-5.wav", "qvsnd-5.wav", "qvsnd-1.wav",
                                              "qvsnd-2.wav",  "qvsnd-3.wav", "qvsnd-4.wav"};
// The demo's call as the call log keeps it, and as the monitor window lists it.
const char* const kDemoCallRow = "2003-03-10 14:00:02.000|SMITH JOHN|9055551234|4|0";
const char* const kDemoCallLine = "03/10/03 14:00   Smith, John   (905) 555-1234   4 rings";

// The calls logged in the db folder of `home`, oldest first, as "DATE|NAME|NUMBER|RINGS|CALL_PARAMS" with the
// date to the millisecond: read through the call-log module, every call of the log.
std::vector<std::string> LoggedCalls(const std::string& home) {
  TRecordingUI ui;
  TQVDatabaseGroup group;
  const formatOptionsStruct formatting;
  TQVLog log(home + "/db", formatting, group, ui);
  log.SetViewRange(TLogViewRange::All);
  log.Open();
  std::vector<std::string> calls;
  TDataSet& view = log.QVLogQuery();
  for (view.First(); !view.Eof(); view.Next()) {
    std::string call = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", view.FieldByName("DATE").AsDateTime());
    for (const char* field : {"NAME", "NUMBER", "RINGS", "CALL_PARAMS"}) {
      call += "|" + view.FieldByName(field).AsString();
    }
    calls.insert(calls.begin(), call);
  }
  log.Close();
  EXPECT_TRUE(ui.Boxes.empty());
  return calls;
}

// How many times the picture shows `text` as the monitor window draws a line of its list: the dialog font in the
// window's text colour on the window's colour.
int TimesShown(const TSurface& shot, const std::string& text) {
  const std::uint32_t background = ColorToPixel(ColorToRGB(clWindow));
  auto line = std::make_shared<TSurface>(TCallMonitorWindow::kWidth, 18, false, background);
  const std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(line);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(clWindowText);
  dc->SelectObject(GetStockFont(DEFAULT_GUI_FONT));
  TRect box = Bounds(0, 0, line->Width(), line->Height());
  DrawText(*dc, text, box, DT_SINGLELINE | DT_NOPREFIX);
  // The ink's bounding box is the pattern looked for.
  TRect ink{line->Width(), line->Height(), 0, 0};
  for (int y = 0; y < line->Height(); ++y) {
    for (int x = 0; x < line->Width(); ++x) {
      if (line->Pixel(x, y) == background) continue;
      ink = {std::min(ink.Left, x), std::min(ink.Top, y), std::max(ink.Right, x + 1), std::max(ink.Bottom, y + 1)};
    }
  }
  if (ink.Right <= ink.Left) return 0;
  int found = 0;
  for (int top = 0; top + ink.Height() <= shot.Height(); ++top) {
    for (int left = 0; left + ink.Width() <= shot.Width(); ++left) {
      bool same = true;
      for (int y = 0; same && y < ink.Height(); ++y) {
        for (int x = 0; same && x < ink.Width(); ++x) {
          same = shot.Pixel(left + x, top + y) == line->Pixel(ink.Left + x, ink.Top + y);
        }
      }
      found += same;
    }
  }
  return found;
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
  // Both runs logged the call, and the window listed it from the log when it ended.
  EXPECT_EQ(LoggedCalls(dir / "xhome"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(TimesShown(*TSurface::LoadPng(dir / "xshots/10-UM_CALLENDED.png"), kDemoCallLine), 1);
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

  EXPECT_EQ(PlayedSounds(dir / "sounds"), kDemoSounds);
  EXPECT_EQ(PlayedSounds(dir / "xsounds"), kDemoSounds);
  fs::copy(dir / "xshots", fs::path(QV_ARTEFACTS) / "demo_call_popup_x11", fs::copy_options::overwrite_existing);
}

// The main road: the call is logged once with what the line said, the popup comes with caller ID, the sounds play,
// and the window lists the call from the log when it ends. A second run on the same home lists both calls (the
// second, at the same virtual time, a millisecond later) and keeps the phone book as it was.
TEST(Program, ADemoCallIsLoggedAndListedFromTheLogAcrossRuns) {
  TempDir dir;
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound log:" + dir / "sounds --simulate " + kDemo)),
            0);
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(PlayedSounds(dir / "sounds"), kDemoSounds);
  const TRect work{0, 0, 1280, 994};
  const auto ring = TSurface::LoadPng(dir / "shots/05-UM_RING.png");
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  const auto ended = TSurface::LoadPng(dir / "shots/10-UM_CALLENDED.png");
  EXPECT_FALSE(PopupArea(*ring, work) == PopupArea(*callerID, work));
  EXPECT_EQ(TimesShown(*callerID, kDemoCallLine), 0);
  EXPECT_EQ(TimesShown(*ended, kDemoCallLine), 1);

  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "again", "--headless --sound null --simulate " + kDemo)), 0);
  EXPECT_EQ(LoggedCalls(dir / "home"),
            (std::vector<std::string>{kDemoCallRow, "2003-03-10 14:00:02.001|SMITH JOHN|9055551234|4|0"}));
  EXPECT_EQ(TimesShown(*TSurface::LoadPng(dir / "again/03-UM_LINEIDLE.png"), kDemoCallLine), 1);
  EXPECT_EQ(TimesShown(*TSurface::LoadPng(dir / "again/10-UM_CALLENDED.png"), kDemoCallLine), 2);

  TRecordingUI ui;
  TQVDatabaseGroup group;
  const formatOptionsStruct formatting;
  TQVDirectory directory(dir / "home/db", formatting, group, ui);
  directory.Open();
  EXPECT_EQ(directory.GetName("9055551234"), "Smith, John");
  EXPECT_EQ(directory.QVNamesTable().RecordCount(), 1);
  directory.Close();
}

// Which calls the program logs: only calls whose caller ID was shown, only while PROGRAM/AutoSaveLog is on;
// a blocked caller with its flag; a passthrough call (caller ID as modem text) once.
TEST(Program, CallsAreLoggedOnlyWithCallerIDAndWhileTheSettingSaysSo) {
  std::ifstream demo(kDemo);
  std::stringstream demoText;
  demoText << demo.rdbuf();
  const std::string call = "open\nadvance 2000\noffer\nring\nadvance 500\n";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> logged;
  } cases[] = {
      {"logging off", "set PROGRAM.AutoSaveLog 0\n" + demoText.str(), {}},
      {"no caller ID", call + "advance 3500\nring\nadvance 4000\nidle\nadvance 1000\n", {}},
      {"a blocked caller",
       "set CallHandling.BlockSelectedCalls 1\nphonebook 9055551234 name=Telemarketer priority=B\n" + call +
           "callerid number=9055551234 name=\"SMITH JOHN\"\nadvance 2000\n",
       {"2003-03-10 14:00:02.000|SMITH JOHN|9055551234|1|1"}},
      {"a passthrough call",
       "set MODEM.Passthrough 1\nphonebook 9055551234 name=\"Smith, John\"\nopen\nadvance 2000\noffer\n"
       "modem \"RING\\r\\n\"\nmodemwait 20\n"
       "modem \"\\r\\nNMBR = 9055551234\\r\\nNAME = SMITH JOHN\\r\\n\\r\\n\"\nmodemwait 1000\n"
       "modem \"RING\\r\\n\"\nmodemwait 20\nadvance 8000\n",
       {"2003-03-10 14:00:02.000|SMITH JOHN|9055551234|2|0"}},
  };
  TempDir dir;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = dir / std::to_string(++number);
    WriteText(run + "/call.scn", c.script);
    ASSERT_EQ(Shell(DemoRun(run + "/home", run + "/shots", "--headless --sound null --simulate " + run + "/call.scn")),
              0);
    EXPECT_EQ(LoggedCalls(run + "/home"), c.logged);
  }
}

// A modem that is lost comes back by itself and the later call is logged; the caller-ID shapes of many modems are
// logged with their numbers; the words for a withheld number are private calls, which blocking takes.
TEST(Program, LostModemsComeBackAndRealModemTextIsLogged) {
  std::ifstream shapesFile(QV_SCENARIOS "/../../telephony/tests/scenarios/passthrough_real_modem_shapes.scn");
  std::stringstream shapes;
  shapes << shapesFile.rdbuf();
  const std::string laterCall = "advance 60000\nmodem \"RING\\r\\nNMBR = 9055550000\\r\\n\"\nmodemwait 20\nadvance 8000\n";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> logged;
    const char* told = nullptr; // a message the user sees exactly once
  } cases[] = {
      {"a port lost and back",
       "provider modem\nopen\nmodem \"RING\\r\\nNMBR = 4165551234\\r\\n\"\nmodemwait 20\nmodemhangup\n"
       "advance 25000\nprovider modem\nadvance 10000\n" + laterCall,
       {"UNAVAILABLE|4165551234|1|0", "UNAVAILABLE|9055550000|1|0"},
       "no longer has access to the modem"},
      {"a modem silent after ATZ",
       "provider modem\nexpect-reply OK\nexpect-reply OK\nexpect-reply OK\nexpect-reply \"\"\nexpect-reply \"\"\nopen\n"
       "advance 10000\n" + laterCall,
       {"UNAVAILABLE|9055550000|1|0"},
       "no longer has access to the modem"},
      {"withheld words with blocking on",
       "set CallHandling.BlockPrivateCalls 1\nprovider modem\nopen\n"
       "modem \"RING\\r\\nNMBR = Restricted\\r\\n\"\nmodemwait 20\nadvance 8000\n"
       "modem \"RING\\r\\nNMBR = Withheld\\r\\n\"\nmodemwait 20\nadvance 8000\n",
       {"PRIVATE|PRIVATE|1|1", "PRIVATE|PRIVATE|1|1"}},
      {"a modem refusing every caller-ID command",
       "provider modem\nexpect-reply OK\nexpect-reply OK\nexpect-reply OK\nexpect-reply OK\nexpect-reply ERROR\n"
       "expect-reply ERROR\nexpect-reply ERROR\nexpect-reply ERROR\nexpect-reply ERROR\nopen\nadvance 1000\n",
       {},
       "accepted none of the caller-ID commands (AT+VCID=1, AT#CID=1, AT%CCID=1, AT+CID=1, AT+CLIP=1)"},
      {"the shapes of many modems",
       shapes.str(),
       {"UNAVAILABLE|0123456789|1|0", "UNAVAILABLE|0145678901|1|0", "UNAVAILABLE|0301234567|1|0",
        "UNAVAILABLE|0307654321|1|0", "UNAVAILABLE|4930123456|1|0", "ARCHER L|5071234567|1|0",
        "BAKER M|5079876543|1|0", "M\xDCLLER J\xD6RG|4165551234|1|0"}},
  };
  TempDir dir;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = dir / std::to_string(++number);
    WriteText(run + "/call.scn", c.script);
    ASSERT_EQ(Shell(DemoRun(run + "/home", run + "/shots", "--headless --sound null --simulate " + run +
                                                                "/call.scn 2>" + run + "/err")),
              0);
    if (c.told != nullptr) {
      std::ifstream errFile(run + "/err");
      const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
      const std::size_t first = err.find(c.told);
      ASSERT_NE(first, std::string::npos) << err;
      EXPECT_EQ(err.find(c.told, first + 1), std::string::npos) << err;
    }
    // The times depend on the modem's command time limits; the calls are what counts here.
    std::vector<std::string> calls = LoggedCalls(run + "/home");
    for (std::string& call : calls) call.erase(0, call.find('|') + 1);
    EXPECT_EQ(calls, c.logged);
  }
}

// With the automatic export on, the call ends with the log exported as the settings say (an HTML page of the last
// 30 days, names and numbers formatted, dates in the C locale's format).
TEST(Program, TheLogIsExportedAfterTheCallWhenTheSettingsSaySo) {
  TempDir dir;
  WriteText(dir / "home/quorvel.ini",
            "[MODEM]\nLineID=1001\n[AutoExport]\nEnabled=1\nPath=" + dir / "export/calls.html" + "\n");
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound null --simulate " + kDemo)), 0);
  std::ifstream written(dir / "export/calls.html", std::ios::binary);
  std::ifstream golden(QV_GOLDEN "/auto_export.html", std::ios::binary);
  ASSERT_TRUE(written && golden);
  std::stringstream writtenText, goldenText;
  writtenText << written.rdbuf();
  goldenText << golden.rdbuf();
  EXPECT_EQ(writtenText.str(), goldenText.str());
}

// A home folder named in UTF-8 with a letter of the system's code page: the settings file and the db folder are
// made in that folder, where the call is logged; a name the code page cannot hold is a usage error.
TEST(Program, AHomeWithANonAsciiNameKeepsTheSettingsAndTheLogInThatFolder) {
  TempDir dir;
  const std::string home = dir / "Caf\xC3\xA9";
  ASSERT_EQ(Shell(DemoRun(home, dir / "shots", "--headless --sound null --simulate " + kDemo + " 2>" + dir / "err")),
            0);
  EXPECT_EQ(LoggedCalls(Utf8ToCp1252(home)), std::vector<std::string>{kDemoCallRow});
  std::ifstream settings(home + "/quorvel.ini");
  std::stringstream text;
  text << settings.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("AutoSaveLog=1"));
  std::vector<std::string> made;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) made.push_back(entry.path().filename());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Caf\xC3\xA9", "err", "shots"}));
  EXPECT_EQ(Shell(kProgram + " --headless --home " + dir / "\xD0\x96" + " 2>/dev/null"), 2);
}

// A db folder the engine cannot make its tables in: the engine's message, and the program ends with status 1
// before the scenario runs.
TEST(Program, ADatabaseThatCannotBeOpenedEndsTheProgramWithItsMessage) {
  TempDir dir;
  WriteText(dir / "home/db", "not a folder");
  EXPECT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound null --simulate " + kDemo + " 2>" +
                  dir / "err")),
            1);
  std::ifstream err(dir / "err");
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("qvnames.DAT' does not exist"));
  EXPECT_FALSE(fs::exists(dir / "shots/06-UM_CALLERID.png"));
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
  // A phone-book entry needs a name.
  WriteText(dir / "nameless.scn", "phonebook 9055551234 priority=B\n");
  EXPECT_EQ(Shell(kProgram + home + " --exit-after-script --simulate " + dir / "nameless.scn" + " 2>/dev/null"), 2);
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
