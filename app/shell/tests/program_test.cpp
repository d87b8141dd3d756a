// The program from outside: a simulated call played into it, under a private Xvfb and headless, read back from
// the pictures it takes after each telephony message; and its command line.
#include <gmock/gmock.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/dialogs/popup_form.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/shell/main_form.h"
#include "app/shell/program.h"
#include "app/shell/tests/program_process.h"
#include "platform/config/registry.h"
#include "platform/config/registry_store.h"
#include "platform/telephony/modem_provider.h"
#include "platform/canvas/color.h"
#include "platform/canvas/dc.h"
#include "platform/canvas/draw_text.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/canvas/surface.h"
#include "platform/os/os_files.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/format_datetime.h"
#include "platform/winsys/window.h"
#include "platform/winsys/tests/x11/session_bus.h"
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
// Without `shots` no screenshots are taken: each costs a copy of the screen and a PNG of it at every change of the
// line's state.
std::string DemoRun(const std::string& home, const std::string& shots, const std::string& extra) {
  if (!fs::exists(home + "/quorvel.ini")) {
    fs::create_directories(home);
    std::ofstream(home + "/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  }
  return "LC_ALL=C " + kProgram + " --home " + home + " --clock 2003-03-10T14:00:00" +
         (shots.empty() ? std::string() : " --shots " + shots) + " --exit-after-script " + extra;
}

std::string DemoRun(const std::string& home, const std::string& extra) { return DemoRun(home, std::string(), extra); }

// The ring, then the demo caller's number spoken digit by digit.
const std::vector<std::string> kDemoSounds = {"qvsnd-ic.wav", "qvsnd-9.wav", "qvsnd-0.wav", "qvsnd-5.wav",
                                              "qvsnd-5.wav",  "qvsnd-5.wav", "qvsnd-5.wav", "qvsnd-1.wav",
                                              "qvsnd-2.wav",  "qvsnd-3.wav", "qvsnd-4.wav"};
// The demo's call as the call log keeps it, and as the main window lists it.
const char* const kDemoCallRow = "2003-03-10 14:00:02.000|SMITH JOHN|9055551234|4|0";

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

// The main window's client area in a picture of the screen whose primary work area is `work`: the window is
// centred over the desktop (1280 x 1024 both headless and under Xvfb), which the work area holds whole.
TRect ClientOnShot(const TRect& work) {
  const TRect desktop{0, 0, 1280, 1024};
  const int left = std::max(work.Left, desktop.Left + (desktop.Width() - TMainForm::kWidth) / 2);
  const int top = std::max(work.Top, desktop.Top + (desktop.Height() - TMainForm::kHeight) / 2);
  // The frame around the client area: the same window style made here, headless, tells its size.
  HWND probe = CreateWindow({"TProbe", "", nullptr, nullptr, {},
                             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_APPWINDOW, 0,
                             Bounds(0, 0, TMainForm::kWidth, TMainForm::kHeight)});
  TRect client;
  GetClientRect(probe, client);
  TPoint origin{0, 0};
  ClientToScreen(probe, origin);
  DestroyWindow(probe);
  return Bounds(left + origin.X, top + origin.Y, client.Width(), client.Height());
}

// The main window's client area; what lies under the `hidden` rectangles (client coordinates) counts as black.
std::vector<std::uint32_t> ClientArea(const TSurface& shot, const TRect& work, const std::vector<TRect>& hidden = {}) {
  const TRect client = ClientOnShot(work);
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < client.Height(); ++y) {
    for (int x = 0; x < client.Width(); ++x) {
      const bool under = std::any_of(hidden.begin(), hidden.end(), [&](const TRect& r) {
        return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
      });
      pixels.push_back(under ? 0 : shot.Pixel(client.Left + x, client.Top + y));
    }
  }
  return pixels;
}

// The call popup's outer size: its client area in the frame of its window style, measured on a window made here.
TSize PopupSize() {
  HWND probe = CreateWindow({"TProbe", "", nullptr, nullptr, {}, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                             WS_EX_APPWINDOW, 0, Bounds(0, 0, 400, 300)});
  TRect client;
  GetClientRect(probe, client);
  DestroyWindow(probe);
  return {TPopupForm::kClientWidth + 400 - client.Width(), TPopupForm::kClientHeight + 300 - client.Height()};
}

// The call popup on the screen: centred on the first monitor (1280 x 1024), as the settings place it by default.
TRect PopupRect() {
  const TSize size = PopupSize();
  return Bounds((1280 - size.cx) / 2, (1024 - size.cy) / 2, size.cx, size.cy);
}

std::vector<std::uint32_t> PopupArea(const TSurface& shot) {
  const TRect popup = PopupRect();
  std::vector<std::uint32_t> pixels;
  for (int y = popup.Top; y < popup.Bottom; ++y) {
    for (int x = popup.Left; x < popup.Right; ++x) pixels.push_back(shot.Pixel(x, y));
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

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The demo call's scenario written to `folder` with a dump of the windows after its caller ID came (callerid.txt)
// and at its end (ended.txt), beside it.
std::string DemoWithDumps(const std::string& folder) {
  std::string text = ReadText(kDemo);
  const std::size_t callerID = text.find('\n', text.find("callerid ")) + 1;
  text.insert(callerID, "dump " + folder + "/callerid.txt\n");
  text += "dump " + folder + "/ended.txt\n";
  WriteText(folder + "/demo.scn", text);
  return folder + "/demo.scn";
}

// How many rows of the call-log grid in a dump show the demo call: its phone-book name, its number and its rings.
int DemoRowsListed(const std::string& dump) {
  int rows = 0;
  // Dates start with the day name, the time after two blanks (the long time format starts with one).
  const std::string call = "\"Smith, John\" \"905-5551234\" \"Mon 03/10/03  14:00";
  for (std::size_t at = dump.find(call); at != std::string::npos; at = dump.find(call, at + 1)) {
    const std::size_t end = dump.find('\n', at);
    if (dump.substr(at, end - at).find("\" \"4\" group=0") != std::string::npos) ++rows;
  }
  return rows;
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
  ASSERT_EQ(Shell("DISPLAY=" + server.Display() + " " +
                  DemoRun(dir / "xhome", dir / "xshots", "--simulate " + DemoWithDumps(dir.Path()))),
            0);
  const std::string xEnded = ReadText(dir / "ended.txt");
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --simulate " + kDemo)), 0);

  const std::vector<std::string> names = ShotNames(dir / "shots");
  EXPECT_EQ(names, ShotNames(dir / "xshots"));
  EXPECT_THAT(names, ::testing::Contains("06-UM_CALLERID.png"));
  // Xvfb has no task bar: its work area is the whole screen; the headless screen keeps 30 pixels for one.
  const TRect xWork{0, 0, 1280, 1024};
  const TRect headlessWork{0, 0, 1280, 994};
  // The popup is centred on the monitor, the window on the work area: the window is compared beside the popup's
  // places over either client area.
  std::vector<TRect> popupOnClient;
  for (const TRect& work : {xWork, headlessWork}) {
    const TRect client = ClientOnShot(work);
    const TRect popup = PopupRect();
    popupOnClient.push_back(Bounds(popup.Left - client.Left, popup.Top - client.Top, popup.Width(), popup.Height()));
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto x = TSurface::LoadPng(dir / "xshots/" + name);
    const auto headless = TSurface::LoadPng(dir / "shots/" + name);
    EXPECT_TRUE(ClientArea(*x, xWork, popupOnClient) == ClientArea(*headless, headlessWork, popupOnClient));
  }
  // The caller's name replaced "Incoming call ..." when caller ID came.
  const auto incoming = TSurface::LoadPng(dir / "shots/04-UM_INCOMINGCALL.png");
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  EXPECT_FALSE(ClientArea(*incoming, headlessWork) == ClientArea(*callerID, headlessWork));
  // Both runs logged the call, and the window listed it from the log when it ended.
  EXPECT_EQ(LoggedCalls(dir / "xhome"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(DemoRowsListed(xEnded), 1) << xEnded;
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

  const auto ring = TSurface::LoadPng(dir / "shots/05-UM_RING.png");
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  const auto xCallerID = TSurface::LoadPng(dir / "xshots/06-UM_CALLERID.png");
  EXPECT_FALSE(PopupArea(*ring) == PopupArea(*callerID));
  EXPECT_TRUE(PopupArea(*xCallerID) == PopupArea(*callerID));
  const auto quietCallerID = TSurface::LoadPng(dir / "qshots/06-UM_CALLERID.png");
  EXPECT_FALSE(PopupArea(*quietCallerID) == PopupArea(*callerID));
  const auto ended = TSurface::LoadPng(dir / "shots/10-UM_CALLENDED.png");
  const auto quietEnded = TSurface::LoadPng(dir / "qshots/10-UM_CALLENDED.png");
  EXPECT_TRUE(PopupArea(*quietEnded) == PopupArea(*ended));

  EXPECT_EQ(PlayedSounds(dir / "sounds"), kDemoSounds);
  EXPECT_EQ(PlayedSounds(dir / "xsounds"), kDemoSounds);
  fs::copy(dir / "xshots", fs::path(QV_ARTEFACTS) / "demo_call_popup_x11", fs::copy_options::overwrite_existing);
}

// The main road: the call is logged once with what the line said, the popup comes with caller ID, the sounds play,
// and the window lists the call from the log when it ends. A second run on the same home lists both calls (the
// second, at the same virtual time, a millisecond later) and keeps the phone book as it was.
TEST(Program, ADemoCallIsLoggedAndListedFromTheLogAcrossRuns) {
  TempDir dir;
  const std::string demo = DemoWithDumps(dir.Path());
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound log:" + dir / "sounds --simulate " + demo)),
            0);
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(PlayedSounds(dir / "sounds"), kDemoSounds);
  const auto ring = TSurface::LoadPng(dir / "shots/05-UM_RING.png");
  const auto callerID = TSurface::LoadPng(dir / "shots/06-UM_CALLERID.png");
  EXPECT_FALSE(PopupArea(*ring) == PopupArea(*callerID));
  EXPECT_EQ(DemoRowsListed(ReadText(dir / "callerid.txt")), 0);
  EXPECT_EQ(DemoRowsListed(ReadText(dir / "ended.txt")), 1);

  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "again", "--headless --sound null --simulate " + demo)), 0);
  EXPECT_EQ(LoggedCalls(dir / "home"),
            (std::vector<std::string>{kDemoCallRow, "2003-03-10 14:00:02.001|SMITH JOHN|9055551234|4|0"}));
  // The first run's call is listed from the start, the second one's once it ended.
  EXPECT_EQ(DemoRowsListed(ReadText(dir / "callerid.txt")), 1);
  EXPECT_EQ(DemoRowsListed(ReadText(dir / "ended.txt")), 2);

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
  const std::string demoText = ReadText(kDemo);
  const std::string call = "open\nadvance 2000\noffer\nring\nadvance 500\n";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> logged;
  } cases[] = {
      {"logging off", "set PROGRAM.AutoSaveLog 0\n" + demoText, {}},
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
    ASSERT_EQ(Shell(DemoRun(run + "/home", "--headless --sound null --simulate " + run + "/call.scn")),
              0);
    EXPECT_EQ(LoggedCalls(run + "/home"), c.logged);
  }
}

// A modem that is lost comes back by itself and the later call is logged; the caller-ID shapes of many modems are
// logged with their numbers, also caller ID that no RING came with; the words for a withheld number and zeros
// alone are private calls, which blocking takes, as it takes a phone-book entry written with "+". The boxes on
// the way are answered by the scenario, each shown once.
TEST(Program, LostModemsComeBackAndRealModemTextIsLogged) {
  const auto scenario = [](const char* name) {
    return ReadText(QV_SCENARIOS "/../../telephony/tests/scenarios/" + std::string(name) + ".scn");
  };
  const std::string shapes = scenario("passthrough_real_modem_shapes");
  // A modem-provider scenario as the program runs it: the box about the changed default modem answered.
  const auto overProvider = [&](const char* name) {
    std::string text = scenario(name);
    const std::size_t open = text.find("\nopen\n");
    return text.insert(open + 6, "click box.OK\n");
  };
  // What such a scenario does once its line is open, to follow another one.
  const auto afterOpen = [&](const char* name) {
    const std::string text = scenario(name);
    return text.substr(text.find("\nopen\n") + 6);
  };
  const std::string laterCall = "advance 60000\nmodem \"RING\\r\\nNMBR = 9055550000\\r\\n\"\nmodemwait 20\nadvance 8000\n";
  // The modem provider's line takes the place of the simulated one the home names.
  const std::string changed =
      "box \"Quorvel\" \"Your default modem has changed:\\n\\nModem on ttyUSB0\" icon=none -> OK\n";
  const std::string lost = "box \"Quorvel\" \"Quorvel no longer has access to the modem.\\n\\nClick OK to proceed to "
                           "the modem setup to troubleshoot this error.\" icon=warning -> Cancel\n";
  const std::string refused = "box \"Quorvel\" \"The modem accepted none of the caller-ID commands (AT+VCID=1, "
                              "AT#CID=1, AT%CCID=1, AT+CID=1, AT+CLIP=1). Calls still ring, but without caller ID: the line may "
                              "need the caller-ID service from the telephone company, or the modem another country "
                              "setting (AT+GCI).\" icon=warning -> OK\n";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> logged;
    std::string events;  // the boxes the user sees, in the order of their answers
  } cases[] = {
      {"a port lost and back",
       "provider modem\nopen\nclick box.OK\nmodem \"RING\\r\\nNMBR = 4165551234\\r\\n\"\nmodemwait 20\nmodemhangup\n"
       "advance 25000\nclick box.Cancel\nprovider modem\nadvance 10000\n" + laterCall,
       {"UNAVAILABLE|4165551234|1|0", "UNAVAILABLE|9055550000|1|0"},
       changed + lost},
      {"a modem silent after ATZ",
       "provider modem\nexpect-reply OK\nexpect-reply OK\nexpect-reply OK\nexpect-reply \"\"\nexpect-reply \"\"\nopen\n"
       "click box.Cancel\nadvance 10000\nclick box.OK\n" + laterCall,
       {"UNAVAILABLE|9055550000|1|0"},
       lost + changed},
      {"withheld words with blocking on",
       "set CallHandling.BlockPrivateCalls 1\nprovider modem\nopen\nclick box.OK\n"
       "modem \"RING\\r\\nNMBR = Restricted\\r\\n\"\nmodemwait 20\nadvance 8000\n"
       "modem \"RING\\r\\nNMBR = Withheld\\r\\n\"\nmodemwait 20\nadvance 8000\n"
       "modem \"RING\\r\\nNMBR = 0000000000\\r\\nNAME = PrivDirOff\\r\\n\"\nmodemwait 20\nadvance 8000\n",
       {"PRIVATE|PRIVATE|1|1", "PRIVATE|PRIVATE|1|1", "PrivDirOff|PRIVATE|1|1"},
       changed},
      {"an international number blocked by its phone-book entry",
       "set CallHandling.BlockSelectedCalls 1\nphonebook +4930123456 name=\"Berlin Office\" priority=B\n"
       "provider modem\nopen\nclick box.OK\n"
       "modem \"RING\\r\\nNMBR = +4930123456\\r\\n\"\nmodemwait 20\nadvance 8000\n",
       {"UNAVAILABLE|+4930123456|1|1"},
       changed},
      {"caller ID without a RING over the modem provider",
       "provider modem\nopen\nclick box.OK\n"
       "modem \"\\r\\nDATE = 0310\\r\\nTIME = 1400\\r\\nNMBR = 4165557777\\r\\n\\r\\n\"\nmodemwait 20\n"
       "advance 30000\n",
       {"UNAVAILABLE|4165557777|0|0"},
       changed},
      {"caller ID without a RING in passthrough",
       scenario("passthrough_caller_id_without_ring"),
       {"UNAVAILABLE|4165557777|0|0", "SMITH JOHN|9055551234|2|0", "ARCHER L|5072884388|2|0",
        "JONES MARY|4165551234|2|0", "BAKER M|9055550000|0|0"},
       ""},
      {"three more modem keys",
       scenario("passthrough_more_modem_keys"),
       {"UNAVAILABLE|4951234567|1|0", "UNAVAILABLE|0301234567|1|0", "OUT OF AREA|5072884388|2|0",
        "UNAVAILABLE|0301234567|1|0"},
       ""},
      {"a modem refusing every caller-ID command",
       "provider modem\nexpect-reply OK\nexpect-reply OK\nexpect-reply OK\nexpect-reply OK\nexpect-reply ERROR\n"
       "expect-reply ERROR\nexpect-reply ERROR\nexpect-reply ERROR\nexpect-reply ERROR\nopen\nclick box.OK\n"
       "advance 1000\nclick box.OK\n",
       {},
       refused + changed},
      {"a second report during a call is a call of its own, whatever its number field holds",
       scenario("passthrough_second_report"),
       {"SMITH JOHN|4165551234|2|0", "PRIVATE|PRIVATE|2|0", "OUT OF AREA|OUT OF AREA|0|0"},
       ""},
      {"a second report over the modem provider",
       overProvider("modem_provider_second_report"),
       {"SMITH JOHN|4165551234|2|0", "PRIVATE|PRIVATE|2|0", "OUT OF AREA|OUT OF AREA|0|0"},
       changed},
      {"a waiting caller's report after a long burst",
       overProvider("modem_provider_report_after_long_burst"),
       {"SMITH JOHN|4165551234|1|0", "PRIVATE|PRIVATE|0|0"},
       changed},
      {"a missed ring and rings as cadence cycles keep one call",
       overProvider("modem_provider_missed_ring") + afterOpen("modem_provider_ring_cycles"),
       {"SMITH JOHN|4165551234|7|0", "SMITH JOHN|4165551234|3|0"},
       changed},
      {"the +, 00 and national forms of a number meet one blocked entry",
       "set CallHandling.BlockSelectedCalls 1\n" + overProvider("modem_provider_number_forms"),
       {"UNAVAILABLE|+442079460123|1|1", "UNAVAILABLE|+442079460123|1|1", "UNAVAILABLE|00442079460123|1|1",
        "UNAVAILABLE|02079460123|1|1", "UNAVAILABLE|+442079460999|1|0", "UNAVAILABLE|0033145678901|1|0",
        "UNAVAILABLE|0145678901|1|0"},
       changed},
      {"the shapes of many modems",
       shapes,
       {"UNAVAILABLE|0123456789|1|0", "UNAVAILABLE|0145678901|1|0", "UNAVAILABLE|0301234567|1|0",
        "UNAVAILABLE|0307654321|1|0", "UNAVAILABLE|+4930123456|1|0", "ARCHER L|5071234567|1|0",
        "BAKER M|5079876543|1|0", "M\xDCLLER J\xD6RG|4165551234|1|0"},
       ""},
  };
  TempDir dir;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = dir / std::to_string(++number);
    WriteText(run + "/call.scn", c.script);
    ASSERT_EQ(Shell(DemoRun(run + "/home", "--headless --sound null --events " + run + "/events "
                            "--simulate " + run + "/call.scn >" + run + "/out 2>" + run + "/err")),
              0)
        << ReadText(run + "/err");
    EXPECT_EQ(ReadText(run + "/events"), c.events);
    // Blocking sends the modem commands of the program's own accord, while the scenario waits on the line.
    EXPECT_THAT(ReadText(run + "/out") + ReadText(run + "/err"),
                ::testing::Not(::testing::HasSubstr("did not settle")));
    // The times depend on the modem's command time limits; the calls are what counts here.
    std::vector<std::string> calls = LoggedCalls(run + "/home");
    for (std::string& call : calls) call.erase(0, call.find('|') + 1);
    EXPECT_EQ(calls, c.logged);
  }
}

// With the automatic export on, the call ends with the log exported as the settings say (an HTML page of the last
// 30 days, names and numbers formatted, dates in the C locale's format). The same run's --timing file has the
// moments of start-up and of the call, each once, in the order they happen.
TEST(Program, TheLogIsExportedAfterTheCallWhenTheSettingsSaySo) {
  TempDir dir;
  WriteText(dir / "home/quorvel.ini",
            "[MODEM]\nLineID=1001\n[AutoExport]\nEnabled=1\nPath=" + dir / "export/calls.html" + "\n");
  ASSERT_EQ(Shell(DemoRun(dir / "home",
                          "--headless --sound null --timing " + dir / "timing" + " --simulate " + kDemo)),
            0);
  std::istringstream stamps(ReadText(dir / "timing"));
  std::vector<std::string> names;
  long long last = 0;
  for (std::string name; stamps >> name;) {
    long long at = -1;
    stamps >> at;
    EXPECT_GE(at, last) << name;
    last = at;
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"start", "opened", "ready", "callinfo", "popup", "callended", "logged",
                                             "exported"}));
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

// A program folder or db folder that cannot be made or written: the message names the real cause, on standard
// error and in a box the scenario answers, and the program ends with status 1 before the scenario's other lines run.
TEST(Program, AFolderThatCannotBeMadeEndsTheProgramWithItsCause) {
  TempDir dir;
  WriteText(dir / "home/db", "not a folder");
  WriteText(dir / "file", "not a folder");
  WriteText(dir / "answer.scn", "click box.OK\nfrobnicate\n");
  struct Case {
    std::string home;
    std::string cause;
  } cases[] = {
      {dir / "home", "The folder '" + dir / "home/db" + "' cannot be created: '" + dir / "home/db" + "' is a file"},
      {dir / "file/home", "The folder '" + dir / "file/home" + "' cannot be created: '" + dir / "file" + "' is a file"},
      // A folder no one may make folders in (sysfs refuses even root).
      {"/sys/quorvel-home", "The folder '/sys/quorvel-home' cannot be created: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    EXPECT_EQ(Shell("LC_ALL=C " + kProgram + " --home " + c.home + " --headless --sound null --exit-after-script "
                    "--events " + dir / "events --simulate " + dir / "answer.scn 2>" + dir / "err"),
              1);
    const std::string err = ReadText(dir / "err");
    EXPECT_THAT(err, ::testing::HasSubstr(c.cause));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("does not exist")));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("frobnicate")));
    const std::string events = ReadText(dir / "events");
    EXPECT_THAT(events, ::testing::StartsWith("box \"Quorvel\" \"" + c.cause));
    EXPECT_THAT(events, ::testing::EndsWith("\" icon=stop -> OK\n"));
    EXPECT_EQ(events.find("box "), events.rfind("box ")) << events;
  }
  EXPECT_THAT(ReadText(dir / "err"), ::testing::ContainsRegex("created: (permission denied|operation not permitted)"));
}

// Without --home the program keeps its files in the user's data folder ($XDG_DATA_HOME/quorvel), never beside a
// binary in a build folder; --help says where.
TEST(Program, WithoutAHomeTheFilesAreKeptInTheUsersDataFolder) {
  TempDir dir;
  const std::string environment = "HOME=" + dir / "user" + " XDG_DATA_HOME=" + dir / "data" +
                                  " XDG_CONFIG_HOME=" + dir / "config" + " ";
  WriteText(dir / "data/quorvel/quorvel.ini", "[MODEM]\nLineID=1001\n");
  ASSERT_EQ(Shell(environment + "LC_ALL=C " + kProgram + " --clock 2003-03-10T14:00:00 --headless --sound null "
                  "--exit-after-script --simulate " + kDemo),
            0);
  EXPECT_EQ(LoggedCalls(dir / "data/quorvel"), std::vector<std::string>{kDemoCallRow});
  EXPECT_TRUE(fs::exists(dir / "data/quorvel/sounds/qvsnd-ic.wav"));
  EXPECT_FALSE(fs::exists(fs::path(kProgram).parent_path() / "db"));
  // Without XDG_DATA_HOME: ~/.local/share/quorvel, which --help names.
  ASSERT_EQ(Shell("HOME=" + dir / "user" + " XDG_DATA_HOME= " + kProgram + " --help >" + dir / "help"), 0);
  EXPECT_THAT(ReadText(dir / "help"), ::testing::HasSubstr(dir / "user/.local/share/quorvel"));
}

// `make install PREFIX=...` puts the program in bin, stripped, and what it reads in share/quorvel, with a valid
// desktop file and its icon at every size of the hicolor theme; the installed program finds its sounds and resources
// there. A quorvel.ini beside the installed binary makes a portable install that keeps its db folder there.
TEST(Program, TheInstalledProgramFindsItsFilesAndAPortableOneKeepsThemBesideIt) {
  TempDir dir;
  const std::string prefix = dir / "prefix";
  ASSERT_EQ(Shell(std::string(QV_CMAKE) + " --install " + QV_BUILD_DIR + " --prefix " + prefix + " --strip >/dev/null"),
            0);
  for (const char* file : {"bin/quorvel", "share/quorvel/resources/tray_idle.png", "share/quorvel/sounds/qvsnd-ic.wav",
                           "share/applications/quorvel.desktop", "share/icons/hicolor/scalable/apps/quorvel.svg"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string icon = prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                             "/apps/quorvel.png";
    const std::shared_ptr<TSurface> picture = TSurface::LoadPng(icon);
    ASSERT_NE(picture, nullptr) << icon;
    EXPECT_EQ(std::make_pair(picture->Width(), picture->Height()), std::make_pair(size, size)) << icon;
  }
  EXPECT_NE(Shell("readelf -S " + prefix + "/bin/quorvel | grep -q debug_info"), 0)
      << "the installed binary keeps its debug info";
  if (Shell("command -v desktop-file-validate >/dev/null") == 0) {
    EXPECT_EQ(Shell("desktop-file-validate " + prefix + "/share/applications/quorvel.desktop"), 0);
  } else {
    ADD_FAILURE() << "desktop-file-validate is missing (scripts/install-deps installs it)";
  }
  const std::string run = "LC_ALL=C " + prefix + "/bin/quorvel --clock 2003-03-10T14:00:00 --headless "
                          "--exit-after-script --sound log:" + dir / "sounds";
  WriteText(dir / "home/quorvel.ini", "[MODEM]\nLineID=1001\n");
  ASSERT_EQ(Shell(run + " --home " + dir / "home" + " --simulate " + kDemo), 0);
  EXPECT_EQ(PlayedSounds(dir / "sounds"), kDemoSounds);
  EXPECT_TRUE(fs::exists(dir / "home/sounds/qvsnd-ic.wav"));

  WriteText(prefix + "/bin/quorvel.ini", "[MODEM]\nLineID=1001\n");
  ASSERT_EQ(Shell("XDG_DATA_HOME=" + dir / "data XDG_CONFIG_HOME=" + dir / "config " + run + " --simulate " + kDemo),
            0);
  EXPECT_EQ(LoggedCalls(prefix + "/bin"), std::vector<std::string>{kDemoCallRow});
  EXPECT_FALSE(fs::exists(dir / "data"));
}

// `make run` builds the program and what it runs with, none of the tests.
TEST(Program, TheProgramTargetBuildsNoTests) {
  if (std::string(QV_GENERATOR) != "Ninja") GTEST_SKIP() << "the build's commands are listed by Ninja only";
  TempDir dir;
  ASSERT_EQ(Shell(std::string(QV_MAKE_PROGRAM) + " -C " + QV_BUILD_DIR + " -t commands program >" + dir / "commands"),
            0);
  const std::string commands = ReadText(dir / "commands");
  EXPECT_THAT(commands, ::testing::HasSubstr("app/shell/quorvel"));
  EXPECT_THAT(commands, ::testing::Not(::testing::ContainsRegex("-o [^ ]*_tests( |$)")));
  EXPECT_THAT(commands, ::testing::Not(::testing::HasSubstr("gtest")));
}

// The stored default sounds point into a folder that is gone (a removed build folder): each falls back to the
// program's own sound of that name; a sound the user chose elsewhere stays as chosen (and is silent when gone).
TEST(Program, MissingDefaultSoundsFallBackToTheProgramsOwn) {
  TempDir dir;
  fs::create_directories(dir / "home");
  {
    TRegistry registry(std::make_shared<FileRegistryStore>(dir / "home/registry"));
    const String scheme = "\\AppEvents\\Schemes\\Apps\\Quorvel\\";
    ASSERT_TRUE(registry.OpenKey(scheme + "QV-ring\\.current", true));
    registry.WriteString("", Utf8ToCp1252(dir / "gone/build/sounds/qvsnd-ic.wav"));
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKey(scheme + "QV-9\\.current", true));
    registry.WriteString("", Utf8ToCp1252(dir / "gone/mine.wav"));
    registry.CloseKey();
  }
  ASSERT_EQ(Shell(DemoRun(dir / "home", "--headless --sound log:" + dir / "sounds --simulate " + kDemo)),
            0);
  std::vector<std::string> expected = kDemoSounds;
  expected.erase(expected.begin() + 1);  // the 9, whose own file is gone
  EXPECT_EQ(PlayedSounds(dir / "sounds"), expected);
  const std::string log = ReadText(dir / "sounds");
  const std::size_t ring = log.find("play ");
  ASSERT_NE(ring, std::string::npos);
  const std::string ringFile = log.substr(ring + 5, log.find('\n', ring) - ring - 5);
  EXPECT_TRUE(fs::exists(ringFile)) << ringFile;
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(dir / "gone/build")));
  EXPECT_THAT(log, ::testing::HasSubstr("refused " + dir / "gone/mine.wav"));
}

// A first start has no modem configured: the default line opens without a word, so the README's demo on a fresh home
// ends by itself. A simulation never changes the line a normal start opens: a home whose modem the simulation lacks
// is told of the default line, and keeps its own choice.
TEST(Program, ASimulationKeepsTheLineChoiceOfANormalStart) {
  TempDir dir;
  ASSERT_EQ(Shell("LC_ALL=C " + kProgram + " --home " + dir / "fresh" + " --clock 2003-03-10T14:00:00 --headless " +
                  "--sound null --exit-after-script --events " + dir / "fresh-events --simulate " + kDemo),
            0);
  EXPECT_EQ(ReadText(dir / "fresh-events"), "");
  EXPECT_EQ(LoggedCalls(dir / "fresh"), std::vector<std::string>{kDemoCallRow});
  EXPECT_THAT(ReadText(dir / "fresh/quorvel.ini"), ::testing::Not(::testing::HasSubstr("LineID=1001")));

  WriteText(dir / "home/quorvel.ini", "[MODEM]\nLineID=7\n");
  WriteText(dir / "open.scn", "open\nclick box.OK\n");
  ASSERT_EQ(Shell(kProgram + " --home " + dir / "home" + " --headless --sound null --exit-after-script --events " +
                  dir / "events --simulate " + dir / "open.scn"),
            0);
  EXPECT_EQ(ReadText(dir / "events"),
            "box \"Quorvel\" \"Your default modem has changed:\\n\\nSimulated Voice Modem\" icon=none -> OK\n");
  EXPECT_THAT(ReadText(dir / "home/quorvel.ini"), ::testing::HasSubstr("LineID=7"));
}

// Off screen a box no line answers would wait for ever: the scenario ends there with status 2 (the box takes
// its Cancel), and a line other than the driver's input and reading ones cannot run inside a box shown at start.
TEST(Program, AHeadlessBoxTheScenarioLeavesWaitingEndsIt) {
  TempDir dir;
  fs::create_directories(dir / "folderini/quorvel.ini");  // a folder where the settings file should be
  WriteText(dir / "home/quorvel.ini", "[MODEM]\nLineID=7\n");  // a modem the simulation lacks
  struct Case {
    const char* name;
    std::string home;
    std::string script;
    std::string said;
  } cases[] = {
      {"a box a line opened", "home", "open\n", "box.scn:1: the scenario ended with a window waiting for its answer: "
                                         "\"Quorvel: Your default modem has changed:\\n\\nSimulated Voice Modem\""},
      {"a box at start", "folderini", "dump " + dir / "start.txt" + "\nopen\n",
       "box.scn:2: open: runs once the program has started; answer the box it shows first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "box.scn", c.script);
    fs::remove(dir / "events");
    EXPECT_EQ(Shell(kProgram + " --home " + dir / c.home + " --headless --sound null --exit-after-script --events " +
                    dir / "events --simulate " + dir / "box.scn 2>" + dir / "err"),
              2);
    EXPECT_THAT(ReadText(dir / "err"), ::testing::HasSubstr(c.said));
    const std::string events = ReadText(dir / "events");
    EXPECT_THAT(events, ::testing::StartsWith("box \"Quorvel\" "));
    EXPECT_EQ(events.find("box "), events.rfind("box ")) << events;
  }
  EXPECT_THAT(ReadText(dir / "start.txt"), ::testing::StartsWith("window class=TMessageForm "));
}

// Text of a scenario is UTF-8: names typed in it are stored in the tables' Windows-1252; a line with a character
// the code page lacks is an error of that line.
TEST(Program, ScenarioTextIsConvertedFromUtf8) {
  TempDir dir;
  WriteText(dir / "call.scn",
            "phonebook 9055551234 name=\"Zo\xC3\xAB M\xC3\xBCller\"\nopen\nadvance 2000\noffer\nring\n"
            "callerid number=9055551234 name=\"M\xC3\x9CLLER ZO\xC3\x8B\"\nadvance 500\nidle\nadvance 1000\n");
  ASSERT_EQ(Shell(DemoRun(dir / "home", "--headless --sound null --simulate " + dir / "call.scn")), 0);
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{"2003-03-10 14:00:02.000|M\xDCLLER ZO\xCB|9055551234|1|0"});
  TRecordingUI ui;
  TQVDatabaseGroup group;
  const formatOptionsStruct formatting;
  TQVDirectory directory(dir / "home/db", formatting, group, ui);
  directory.Open();
  EXPECT_EQ(directory.GetName("9055551234"), "Zo\xEB M\xFCller");
  directory.Close();

  WriteText(dir / "bad.scn", "phonebook 1 name=\"\xD0\x96\"\n");
  EXPECT_EQ(Shell(DemoRun(dir / "home", "--headless --sound null --simulate " + dir / "bad.scn 2>" +
                  dir / "err")),
            2);
  EXPECT_THAT(ReadText(dir / "err"), ::testing::HasSubstr("bad.scn:1: not UTF-8 text"));
}

// Typed on standard input, a line that cannot run is reported and the next one is read.
TEST(Program, AMistypedLineOnStandardInputIsReportedAndReadingGoesOn) {
  TempDir dir;
  ASSERT_EQ(Shell("(printf 'frobnicate\\nphonebook 1 name=\\\"\\n'; cat " + kDemo + ") | " +
                  DemoRun(dir / "home", "--headless --sound null --simulate - 2>" + dir / "err")),
            0);
  const std::string err = ReadText(dir / "err");
  EXPECT_THAT(err, ::testing::HasSubstr("<stdin>:1: unknown command: frobnicate"));
  EXPECT_THAT(err, ::testing::HasSubstr("<stdin>:2: "));
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
}

// A call whose caller ID was shown is logged when the program ends during it: the window closed at the end of a
// scenario, or a stop signal (SIGTERM from the session's end, SIGHUP, Ctrl-C).
TEST(Program, ACallInProgressAtExitIsLogged) {
  const std::string ringing = "phonebook 9055551234 name=\"Smith, John\"\nopen\nadvance 2000\noffer\nring\n"
                              "advance 500\ncallerid number=9055551234 name=\"SMITH JOHN\"\nadvance 1000\n";
  const std::string row = "2003-03-10 14:00:02.000|SMITH JOHN|9055551234|1|0";
  TempDir dir;
  WriteText(dir / "ringing.scn", ringing);
  ASSERT_EQ(Shell(DemoRun(dir / "closed", "--headless --sound null --simulate " + dir / "ringing.scn")),
            0);
  EXPECT_EQ(LoggedCalls(dir / "closed"), std::vector<std::string>{row});

  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string home = dir / ("signal" + std::to_string(signal));
    WriteText(home + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
    ProgramProcess program({"--home", home, "--clock", "2003-03-10T14:00:00", "--headless", "--sound", "null",
                            "--simulate", "-"});
    program.Write(ringing + "frobnicate\n");
    ASSERT_TRUE(program.WaitFor("unknown command: frobnicate", 20000)) << program.Errors();
    program.Signal(signal);
    EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
    EXPECT_EQ(LoggedCalls(home), std::vector<std::string>{row});
  }
}

// Started while another process's repair or optimize holds its tables (the test holds every file of the db folder
// as a maintenance does: exclusively), the program does not end: it watches the line, says on its status line what
// it waits for, keeps the call that comes meanwhile, and logs it once the tables are free. No box on the way.
TEST(Program, StartedDuringAnotherProcesssMaintenanceItWaitsAndLogsTheCallThatCameMeanwhile) {
  TempDir dir;
  const std::string home = dir / "home";
  WriteText(home + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
  {
    ProgramProcess made({"--home", home, "--headless", "--sound", "null", "--simulate", "-", "--exit-after-script"});
    made.CloseInput();
    ASSERT_EQ(made.Wait(60000), 0) << made.Errors();
  }
  std::vector<OSHandle> held;
  for (const auto& file : std::filesystem::directory_iterator(home + "/db")) {
    held.push_back(OSFileOpen(file.path().string(), kOSAccessReadWrite | kOSShareExclusive, false));
    ASSERT_NE(held.back(), kInvalidOSHandle) << file.path();
  }
  const std::string events = home + "/events.txt";
  ProgramProcess program({"--home", home, "--clock", "2003-03-10T14:00:00", "--headless", "--sound", "null",
                          "--events", events, "--simulate", "-", "--exit-after-script"});
  program.Write("open\noffer\ncallerid number=9055551234 name=\"SMITH JOHN\"\nidle\ndump " + home +
                "/waiting.txt\nwaiting-dumped\n");
  ASSERT_TRUE(program.WaitFor("unknown command: waiting-dumped", 60000)) << program.Errors();
  EXPECT_THAT(ReadText(home + "/waiting.txt"),
              ::testing::HasSubstr("\"Waiting for another program's repair or optimization of the tables in '"));
  for (const OSHandle handle : held) OSFileClose(handle);
  program.Write("advance " + std::to_string(TMainForm::kTablesWaitMs) + "\ndump " + home + "/opened.txt\n");
  program.CloseInput();
  EXPECT_EQ(program.Wait(60000), 0) << program.Errors();
  EXPECT_THAT(ReadText(home + "/opened.txt"), ::testing::Not(::testing::HasSubstr("Waiting for another program")));
  EXPECT_EQ(ReadText(events), "");
  const std::vector<std::string> calls = LoggedCalls(home);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0], ::testing::HasSubstr("|SMITH JOHN|9055551234|"));
}

// Starts and exits in a row all end with status 0: none aborts at exit in the text libraries. A few runs here;
// QV_STARTS=500 makes the long run.
TEST(Program, StartsAndExitsInARowAllEndCleanly) {
  int starts = 8;
  if (const char* text = std::getenv("QV_STARTS")) starts = std::max(1, std::atoi(text));
  TempDir dir;
  WriteText(dir / "home/quorvel.ini", "[MODEM]\nLineID=1001\n");
  WriteText(dir / "open.scn", "open\nadvance 1000\n");
  for (int i = 0; i < starts; ++i) {
    SCOPED_TRACE(i);
    ProgramProcess program({"--home", dir / "home", "--headless", "--sound", "null", "--simulate", dir / "open.scn",
                            "--exit-after-script"});
    ASSERT_EQ(program.Wait(60000), 0) << program.Errors();
  }
}

// Where an X display was, taken by a server started later under its name (as the next Xvfb of a test run takes the
// lowest free number): a socket at the display's abstract address, where Xlib knocks first, that counts and turns
// away every connection.
class DisplayPlace {
public:
  explicit DisplayPlace(const std::string& display)
      : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    const std::string name = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    taken_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
             ::listen(listener_, 16) == 0;
    if (taken_) turner_ = std::thread([this] { TurnAway(); });
  }
  ~DisplayPlace() {
    stop_ = true;
    if (turner_.joinable()) turner_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  DisplayPlace(const DisplayPlace&) = delete;
  DisplayPlace& operator=(const DisplayPlace&) = delete;

  bool Taken() const { return taken_; }
  int Knocks() const { return knocks_; }

private:
  void TurnAway() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      if (const int caller = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); caller >= 0) {
        ++knocks_;
        ::close(caller);
      }
    }
  }

  int listener_;
  bool taken_ = false;
  std::atomic<bool> stop_ = false;
  std::atomic<int> knocks_ = 0;
  std::thread turner_;
};

// The X server dies while a call rings: the program says so on standard error, goes on monitoring off screen, and
// the call is logged when it ends. Nothing of it goes back to the display's name meanwhile (the tray's look for a
// desktop tray at each frame of the ringing icon among them): a server that takes the name later is another
// session's, and one that ends while asked would end the program.
TEST(Program, ACallRingingWhenTheDisplayGoesAwayIsLogged) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TempDir dir;
  const std::string home = dir / "home";
  WriteText(home + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
  ProgramProcess program({"--home", home, "--clock", "2003-03-10T14:00:00", "--sound", "null", "--simulate", "-"},
                         {"DISPLAY=" + server.Display()});
  program.Write("open\nadvance 2000\noffer\nring\nadvance 500\ncallerid number=9055551234 name=\"SMITH JOHN\"\n"
                "advance 1000\nmark-ringing\n");
  ASSERT_TRUE(program.WaitFor("unknown command: mark-ringing", 20000)) << program.Errors();
  server.Kill();
  DisplayPlace place(server.Display());
  ASSERT_TRUE(place.Taken()) << server.Display();
  program.Write("ring\nadvance 4000\nring\nadvance 4000\nidle\nadvance 1000\nmark-idle\n");
  ASSERT_TRUE(program.WaitFor("unknown command: mark-idle", 20000)) << program.Errors();
  EXPECT_EQ(place.Knocks(), 0);
  EXPECT_THAT(program.Errors(),
              ::testing::HasSubstr("quorvel: the X display went away; monitoring goes on without it"));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
  EXPECT_EQ(LoggedCalls(home), std::vector<std::string>{"2003-03-10 14:00:02.000|SMITH JOHN|9055551234|3|0"});
}

// Drawn off screen without a scenario, the program says which line it monitors and where the calls go, or why no
// line is open and how to list the modems; Ctrl-C ends it.
TEST(Program, AHeadlessStartSaysWhatItDoes) {
  TempDir dir;
  struct Case {
    const char* settings;
    std::string said;
  } cases[] = {
      {"[MODEM]\nLineID=1001\n",
       "quorvel: monitoring Simulated Voice Modem headless; calls are logged to " + dir / "home/db" + "; Ctrl-C ends\n"},
      {"[MODEM]\nLineID=1001\nLineOpen=0\n",
       "quorvel: no line is monitored: the settings keep the line closed (MODEM/LineOpen=0); `quorvel "
       "--list-modems` lists the serial ports and why each was skipped; Ctrl-C ends\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    fs::remove_all(dir / "home");
    WriteText(dir / "home/quorvel.ini", c.settings);
    ProgramProcess program({"--home", dir / "home", "--headless", "--sound", "null"});
    EXPECT_TRUE(program.WaitFor(c.said, 20000)) << program.Errors();
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
  }
}

// A call log whose data file lost its header with its first field definition (the records' layout) never locks the
// user out: the start sets the table aside in the db folder's damaged-<start time> folder, says so in one box, then
// monitors and logs the next call in a new table; the old files lie unchanged in that folder.
TEST(Program, ACallLogWithADestroyedHeaderIsSetAsideAndTheNextCallIsLogged) {
  TempDir dir;
  ASSERT_EQ(Shell(DemoRun(dir / "home", "--headless --sound null --simulate " + kDemo)), 0);
  const std::string data = dir / "home/db/qvlog.DAT";
  std::string bytes = ReadText(data);
  ASSERT_GT(bytes.size(), 512u);
  for (std::size_t i = 0; i < 512; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
  std::ofstream(data, std::ios::binary | std::ios::trunc) << bytes;
  const std::string index = ReadText(dir / "home/db/qvlog.IDX");

  // The box comes before the scenario's own lines run: its first line answers it.
  WriteText(dir / "answered.scn",
            "dump " + dir / "start.txt" + "\nclick box.OK\n" + ReadText(kDemo) + "dump " + dir / "ended.txt\n");
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "again",
                          "--headless --sound null --events " + dir / "events --simulate " + dir / "answered.scn")),
            0);
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
  EXPECT_EQ(DemoRowsListed(ReadText(dir / "ended.txt")), 1);
  const std::string damaged = dir / "home/db/damaged-20030310-140000";
  EXPECT_EQ(ReadText(damaged + "/qvlog.DAT"), bytes);
  EXPECT_EQ(ReadText(damaged + "/qvlog.IDX"), index);
  EXPECT_THAT(ReadText(dir / "start.txt"), ::testing::StartsWith("window class=TMessageForm "));
  const std::string events = ReadText(dir / "events");
  EXPECT_THAT(events, ::testing::StartsWith("box \"Quorvel\" \""));
  EXPECT_THAT(events, ::testing::HasSubstr("table qvlog was set aside"));
  EXPECT_THAT(events, ::testing::HasSubstr("'" + damaged + "'"));
  EXPECT_THAT(events, ::testing::EndsWith("-> OK\n"));
  EXPECT_EQ(events.find("box "), events.rfind("box ")) << events;
}

// A call log whose data file lost only its header (its field definitions whole) is mended at the start without a
// word: the call logged before is kept, and the next call is logged beside it.
TEST(Program, ACallLogWhoseHeaderAloneIsDestroyedIsMendedKeepingItsCalls) {
  TempDir dir;
  ASSERT_EQ(Shell(DemoRun(dir / "home", "--headless --sound null --simulate " + kDemo)), 0);
  const std::string data = dir / "home/db/qvlog.DAT";
  std::string bytes = ReadText(data);
  ASSERT_GT(bytes.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
  std::ofstream(data, std::ios::binary | std::ios::trunc) << bytes;

  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "again",
                          "--headless --sound null --events " + dir / "events --simulate " + kDemo)),
            0);
  EXPECT_EQ(LoggedCalls(dir / "home"),
            (std::vector<std::string>{kDemoCallRow, "2003-03-10 14:00:02.001|SMITH JOHN|9055551234|4|0"}));
  EXPECT_EQ(ReadText(dir / "events").find("box "), std::string::npos) << ReadText(dir / "events");
  EXPECT_FALSE(std::filesystem::exists(dir / "home/db/damaged-20030310-140000"));
}

// An automatic export to a pipe writes nothing there and leaves it a pipe; the call is logged, the failure goes to
// the modem activity log (UM_MODEMLOG) and the idle status, and the program goes on to the end of the scenario.
TEST(Program, AnAutomaticExportThatFailsNeverStopsTheMonitor) {
  TempDir dir;
  const std::string target = dir / "export/calls.html";
  WriteText(dir / "home/quorvel.ini", "[MODEM]\nLineID=1001\n[AutoExport]\nEnabled=1\nPath=" + target + "\n");
  fs::create_directories(dir / "export");
  ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots",
                          "--headless --sound null --simulate " + DemoWithDumps(dir.Path()) + " 2>" + dir / "err")),
            0);
  EXPECT_TRUE(fs::is_fifo(target));
  EXPECT_EQ(LoggedCalls(dir / "home"), std::vector<std::string>{kDemoCallRow});
  EXPECT_THAT(ReadText(dir / "err"), ::testing::Not(::testing::HasSubstr("regular file")));
  const std::vector<std::string> shots = ShotNames(dir / "shots");
  EXPECT_EQ(std::count_if(shots.begin(), shots.end(),
                          [](const std::string& name) { return name.ends_with("-UM_MODEMLOG.png"); }),
            1)
      << ::testing::PrintToString(shots);
  EXPECT_THAT(ReadText(dir / "ended.txt"), ::testing::HasSubstr("panels \"1 call\" \"Line idle (the automatic "
                                                                 "export failed)\" \"Simulated Voice Modem\""));
}

// Sleep mode stored a day ahead resumes at start: the popup still shows (SleepMode/Popup is off), no sound plays,
// and the idle line's status names the end.
TEST(Program, ACallWhileSleepingPlaysNothingAndTheStatusNamesTheEnd) {
  TempDir dir;
  ASSERT_EQ(Shell(DemoRun(dir / "home", dir / "shots", "--headless --sound null --simulate " + kDemo)), 0);
  // 2003-03-11 14:00, a day after the clock's start.
  WriteText(dir / "shome/quorvel.ini", "[MODEM]\nLineID=1001\n[SleepMode]\nSounds=1\nEndDate=37691.5833333333\n");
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
  EXPECT_TRUE(PopupArea(*callerID) == PopupArea(*sleepingCallerID));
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

// --list-modems with --home looks at the ports that home's registry lists, not at those of the default home.
TEST(Program, ListedModemsAreThoseOfTheHomeGiven) {
  TempDir dir;
  fs::create_directories(dir / "home");
  {
    TRegistry registry(std::make_shared<FileRegistryStore>(dir / "home/registry"));
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\" + String(kModemPortsKey), true));
    registry.WriteString(Utf8ToCp1252(dir / "ttyQV7"), "");
  }
  ASSERT_EQ(Shell(kProgram + " --home " + dir / "home" + " --list-modems >" + dir / "out"), 0);
  EXPECT_THAT(ReadText(dir / "out"), ::testing::StartsWith(dir / "ttyQV7: skipped, "));
}

TEST(Program, UsageErrorsExitWithTwo) {
  TempDir dir;
  const std::string home = " --headless --home " + dir / "home";
  for (const std::string& arguments :
       {std::string(" --bogus"), std::string(" --clock 2003-13-10T14:00:00"), std::string(" --clock yesterday"),
        std::string(" --clock 2003-03-10T14:00:00,ticks=4294967296"), std::string(" --clock 2003-03-10T14:00:00,ticks="),
        std::string(" --clock 2003-03-10T14:00:00,ticks=-1"), std::string(" --clock 2003-03-10T14:00:00,tick=5"),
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
  char text[4096] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_THAT(std::string(text, length), ::testing::HasSubstr("bad.scn:2: unknown command: frobnicate"));
  // So it does without --exit-after-script, at once, where the lines after it would have gone on to an Exit.
  WriteText(dir / "bad-then-exit.scn", "open\nfrobnicate\nclick MainForm.FileMenu\nclick MainForm.ExitMenu\n");
  {
    ProgramProcess program({"--headless", "--home", dir / "home", "--sound", "null", "--simulate",
                            dir / "bad-then-exit.scn"},
                           {"LC_ALL=C"});
    EXPECT_EQ(program.Wait(60000), 2) << program.Errors();
    EXPECT_THAT(program.Errors(), ::testing::HasSubstr("bad-then-exit.scn:2: unknown command: frobnicate"));
  }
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

// On a desktop whose tray is a StatusNotifierItem host (played here on a private session bus), a caller named with
// every Windows-1252 letter above 0x80 is logged, and the host reads the tip in UTF-8 meanwhile.
TEST(Program, AnAccentedCallerIsLoggedAndTheTrayHostReadsTheTipInUtf8) {
  XvfbServer server;
  SessionBus bus;
  if (server.Display().empty() || bus.Address().empty()) GTEST_SKIP() << "Xvfb or dbus-daemon could not be started";
  TestWatcher watcher(bus.Address());
  ASSERT_TRUE(watcher.Owned());
  std::string name = "\x8A\x8C\x8E\x9A\x9C\x9E\x9F\xAA\xB5\xBA";
  for (int c = 0xC0; c <= 0xFF; ++c) {
    if (c != 0xD7 && c != 0xF7) name += static_cast<char>(c);
  }
  // The name comes from the phone line as the modem sends it: Windows-1252 bytes.
  std::string escaped;
  for (const char c : name) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
    escaped += hex;
  }
  const std::string callerID = "modem \"RING\\r\\n\"\nmodemwait 20\nmodem \"\\r\\nNMBR = 9055551234\\r\\nNAME = " +
                               escaped + "\\r\\n\\r\\n\"\nmodemwait 1000\n";
  TempDir dir;
  fs::create_directories(dir / "home");
  std::ofstream(dir / "home/quorvel.ini") << "[MODEM]\nLineID=1001\n";
  const std::string command = "exec env DISPLAY=" + server.Display() + " DBUS_SESSION_BUS_ADDRESS=" + bus.Address() +
                              " LC_ALL=C " + kProgram + " --home " + dir / "home" +
                              " --clock 2003-03-10T14:00:00 --sound null --exit-after-script --simulate -";
  // The scenario is typed on the program's standard input: the call rings and stays at its caller ID while the
  // host reads the tip, then it ends and so does the program.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  // A program that ended early must fail the test, not end it.
  const auto previousPipeHandler = ::signal(SIGPIPE, SIG_IGN);
  const pid_t program = ::fork();
  if (program == 0) {
    ::dup2(input[0], 0);
    ::close(input[0]);
    ::close(input[1]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(program, 0);
  ::close(input[0]);
  const auto type = [&](const std::string& text) {
    return ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  EXPECT_TRUE(type("set MODEM.Passthrough 1\nopen\nadvance 2000\noffer\n" + callerID));
  const auto showsCaller = [](const std::string& tip) {
    return !tip.empty() && tip != "Offline" && tip != "Line idle" && tip != "Incoming call ...";
  };
  std::string tip;
  bool ended = false;
  int status = 0;
  for (int i = 0; i < 600 && !showsCaller(tip) && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = ::waitpid(program, &status, WNOHANG) == program;
    const std::vector<std::string> items = watcher.Items();
    if (!items.empty()) tip = GetAllProperties(bus.Address(), items.back()).tipText;
  }
  type("modem \"RING\\r\\n\"\nmodemwait 20\nadvance 8000\n");
  ::close(input[1]);
  ::signal(SIGPIPE, previousPipeHandler);
  if (!ended) ::waitpid(program, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_TRUE(showsCaller(tip)) << tip;
  EXPECT_EQ(ReplaceIllFormedUtf8(tip), tip);
  EXPECT_TRUE(std::any_of(tip.begin(), tip.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  const std::vector<std::string> logged = LoggedCalls(dir / "home");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::HasSubstr("|9055551234|"));
}

// The call-log grid lists every logged call of the range, newest first, the newest focused.
TEST(Program, TheCallLogGridListsEveryCallNewestFirst) {
  TempDir dir;
  std::string script = "set POPUP.Enabled 0\nphonebook 9055551234 name=\"Smith, John\"\nopen\n";
  for (int i = 0; i < 12; ++i) {
    script += "advance 60000\noffer\nring\nadvance 500\ncallerid number=9055551234 name=\"SMITH JOHN\"\n"
              "advance 2000\nidle\n";
  }
  WriteText(dir / "calls.scn", script + "advance 1000\ndump " + dir / "calls.txt\n");
  ASSERT_EQ(Shell(DemoRun(dir / "home", "--headless --sound null --simulate " + dir / "calls.scn")), 0);
  const std::string dump = ReadText(dir / "calls.txt");
  for (int i = 12; i >= 1; --i) {
    SCOPED_TRACE(i);
    char row[96];
    std::snprintf(row, sizeof row, "row %d level=0 \"Smith, John\" \"905-5551234\" \"Mon 03/10/03  14:%02d", 12 - i, i);
    EXPECT_THAT(dump, ::testing::HasSubstr(row));
  }
  EXPECT_THAT(dump, ::testing::ContainsRegex("row 0 level=0 [^\n]* focused=1"));
}

} // namespace
} // namespace qv::testing
