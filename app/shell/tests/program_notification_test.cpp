// The notification dialogs in the running program, from outside: opened by the scenario's `open` commands on the
// virtual clock, driven by its clicks and keys, read back through the dumps, the recorded message boxes, the sound
// log and the settings file.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// A program run on a home of its own: `settings` (ini lines) after the configured modem, the clock at `clock`,
// `scenario` played; the dumps and shots it names are read from the run's folder. Headless unless a display is given.
class DialogRun {
public:
  // `whole`: `settings` is the whole settings file.
  DialogRun(const std::string& settings, const std::string& scenario, const std::string& clock,
            bool whole = false, const std::string& display = "") {
    fs::create_directories(dir_.Path() + "/home");
    std::ofstream(dir_.Path() + "/home/quorvel.ini", std::ios::binary)
        << (whole ? "" : "[MODEM]\nLineID=1001\n") << settings;
    std::string script = scenario;
    for (const std::string verb : {"dump ", "shot "}) {
      for (std::size_t at = script.find(verb); at != std::string::npos; at = script.find(verb, at + 1)) {
        script.insert(at + verb.size(), dir_.Path() + "/");
      }
    }
    std::ofstream(dir_.Path() + "/run.scn") << script;
    const std::string command = (display.empty() ? std::string() : "DISPLAY=" + display + " ") + "LC_ALL=C " +
                                QV_QUORVEL + " --home " + dir_.Path() + "/home" + " --clock " + clock +
                                " --exit-after-script" + (display.empty() ? " --headless" : "") +
                                " --sound log:" + dir_.Path() + "/sounds --events " + dir_.Path() +
                                "/events --simulate " + dir_.Path() + "/run.scn 2>" + dir_.Path() + "/errors";
    const int status = std::system(command.c_str());
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int ExitCode() const { return status_; }
  std::string Dump(const std::string& name) const { return ReadText(dir_.Path() + "/" + name); }
  std::shared_ptr<TSurface> Shot(const std::string& name) const {
    return TSurface::LoadPng(dir_.Path() + "/" + name + ".png");
  }
  std::string Sounds() const { return ReadText(dir_.Path() + "/sounds"); }
  std::string Events() const { return ReadText(dir_.Path() + "/events"); }
  std::string Errors() const { return ReadText(dir_.Path() + "/errors"); }
  std::string Settings() const { return ReadText(dir_.Path() + "/home/quorvel.ini"); }

private:
  TestFolder dir_;
  int status_ = -1;
};

// The dump's line of control `path` ("Form.Control"), or of the form `path` names alone; empty when not there.
std::string Line(const std::string& dump, const std::string& path) {
  const std::string key = path.find('.') == std::string::npos ? "name=\"" + path + "\"" : "path=" + path + " ";
  const std::size_t at = dump.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = dump.rfind('\n', at) + 1;
  return dump.substr(start, dump.find('\n', at) - start);
}

std::string Shows(const std::string& dump, const std::string& path) {
  const std::string line = Line(dump, path);
  const std::size_t at = line.find(" shows=\"");
  if (at == std::string::npos) return "(none)";
  return line.substr(at + 8, line.find('"', at + 8) - at - 8);
}

// No settings file beside the program binary: the dialogs edit the settings of the program's home. One written
// there would make every later start without --home a portable one, in the build folder.
bool NoSettingsBesideTheBinary() { return !fs::exists(fs::path(QV_QUORVEL).parent_path() / "quorvel.ini"); }

const char* const kLate = "2003-03-10T23:40:00";

// At 23:40 the proposal is midnight of the next day; the hour scrolled from 0 back to 23 and on again carries the
// date back and forward.
TEST(ProgramSleepDialog, TheProposalIsTheNextFullHourAndTheHourCarriesTheDateAcrossMidnight) {
  const DialogRun run("", "open\nopen sleep\ndump proposal\nkey down\ndump back\nkey up\ndump forward\n"
                          "click SleepModeForm.CancelBtn\n", kLate);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(Line(run.Dump("proposal"), "SleepModeForm"), HasSubstr("caption=\"Sleep Mode\""));
  EXPECT_EQ(Shows(run.Dump("proposal"), "SleepModeForm.SleepTimePicker"), "00:00");
  EXPECT_EQ(Shows(run.Dump("proposal"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_EQ(Shows(run.Dump("back"), "SleepModeForm.SleepTimePicker"), "23:00");
  EXPECT_EQ(Shows(run.Dump("back"), "SleepModeForm.SleepDatePicker"), "Monday March 10 2003");
  EXPECT_EQ(Shows(run.Dump("forward"), "SleepModeForm.SleepTimePicker"), "00:00");
  EXPECT_EQ(Shows(run.Dump("forward"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
}

// A time already past is refused with a box, and the pickers go back to the proposal; Cancel starts nothing.
TEST(ProgramSleepDialog, ATimeInThePastIsRefusedAndTheProposalComesBack) {
  const DialogRun run("", "open\nopen sleep\nkey down\nclick SleepModeForm.OKBtn\nclick box.OK\ndump refused\n"
                          "click SleepModeForm.CancelBtn\n", kLate);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Events(), HasSubstr("box \"Quorvel\" \"The selected time cannot occur in the past.\" "
                                      "icon=warning"));
  EXPECT_EQ(Shows(run.Dump("refused"), "SleepModeForm.SleepTimePicker"), "00:00");
  EXPECT_EQ(Shows(run.Dump("refused"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_THAT(run.Settings(), ::testing::Not(HasSubstr("EndDate=3")));
}

// OK starts sleep mode at the chosen time: the end is stored, the status names it, and a call plays nothing while
// SleepMode/Sounds is on.
TEST(ProgramSleepDialog, OKStartsSleepModeAndACallThenPlaysNothing) {
  const DialogRun run("[SleepMode]\nSounds=1\n",
                      "open\nopen sleep\nclick SleepModeForm.OKBtn\ndump slept\nadvance 2000\noffer\nring\n"
                      "advance 500\ncallerid number=9055551234 name=\"SMITH JOHN\"\nadvance 4000\nidle\n"
                      "advance 1000\n",
                      kLate);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_EQ(Line(run.Dump("slept"), "SleepModeForm"), "");
  EXPECT_THAT(run.Dump("slept"), HasSubstr("Sleep until"));
  // 0:00 on 11 March 2003.
  EXPECT_THAT(run.Settings(), HasSubstr("EndDate=37691\r\n"));
  EXPECT_THAT(run.Sounds(), ::testing::Not(HasSubstr("play")));
}

// Opened at 20:00 while sleeping until 22:30 the next day, hour 23 keeps that day; "&Configure Sleep Mode" opens the
// options on their Sleep page, over the home's settings; "&Help" asks for the dialog's context.
TEST(ProgramSleepDialog, ChangingASleepInProgressKeepsItsDayAndConfigureOpensTheSleepPage) {
  // 22:30 on 11 March 2003.
  const DialogRun run("[SleepMode]\nEndDate=37691.9375\n",
                      "open\nopen sleep\ndump opened\nkey up\ndump later\nclick SleepModeForm.ConfigureBtn\n"
                      "dump options\nclick NotificationForm.CancelBtn\nclick SleepModeForm.HelpBtn\n"
                      "click SleepModeForm.CancelBtn\n",
                      "2003-03-10T20:00:00");
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_EQ(Shows(run.Dump("opened"), "SleepModeForm.SleepTimePicker"), "22:30");
  EXPECT_EQ(Shows(run.Dump("opened"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_EQ(Shows(run.Dump("later"), "SleepModeForm.SleepTimePicker"), "23:30");
  EXPECT_EQ(Shows(run.Dump("later"), "SleepModeForm.SleepDatePicker"), "Tuesday March 11 2003");
  EXPECT_THAT(Line(run.Dump("options"), "NotificationForm.SleepSheet"), HasSubstr("visible=1"));
  EXPECT_THAT(Line(run.Dump("options"), "NotificationForm.PopupSheet"), HasSubstr("visible=0"));
  EXPECT_EQ(run.Events(), "help 505\n");
  EXPECT_TRUE(NoSettingsBesideTheBinary());
}

// Every notification key off its default (the popup monitor 1: the only one headless).
const char* const kNotification =
    "[POPUP]\nEnabled=1\nPosition=4\nMonitor=1\nStartMinimized=1\nOnTop=0\nAutoClose=1\nCloseOptions=1\n"
    "CloseSeconds=42\nEasyClose=1\nNameFont=Arial,20,1000,clWindowText\nNumberFont=Times New Roman,16,0100,clRed\n"
    "TimeFont=Arial,10,0010,clBlue\n"
    "[SOUND]\nEnabled=1\nAnnounceRing=0\nAnnounceNumber=0\nPhoneBookSounds=0\nVolumeMode=1\nVolumeLevel=30\n"
    "[CallHandling]\nRunPrograms=0\nBlockSelectedCalls=0\nBlockPrivateCalls=1\n"
    "[CallAlert]\nEnabled=1\nAlertType=1\nNumRings=7\nAutoCancel=0\n"
    "[SleepMode]\nPopup=1\nSounds=0\nRunProgram=0\n";

// The settings file as the program leaves it after a start with `settings` (it writes every section back).
std::string StartedSettings(const std::string& settings) {
  return DialogRun(settings, "open\n", "2003-03-10T14:00:00").Settings();
}

// The lines of `after` that differ from `before`, each as "Section/line".
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
  std::istringstream a(before), b(after);
  std::vector<std::string> changed;
  std::string section;
  for (std::string x, y; std::getline(a, x) && std::getline(b, y);) {
    for (std::string* line : {&x, &y}) {
      if (!line->empty() && line->back() == '\r') line->pop_back();
    }
    if (!y.empty() && y[0] == '[') section = y;
    if (x != y) changed.push_back(section + "/" + y);
  }
  return changed;
}

const char* const kDay = "2003-03-10T14:00:00";

// OK without a change writes the file as it was; a change of one control changes exactly its key; Cancel after
// changing everything writes nothing. The file written is the home's.
TEST(ProgramNotificationDialog, OKWritesOnlyWhatChangedAndCancelNothing) {
  // The layout saved at exit keeps its place from the second start on (the grids write their sections anew, at
  // the end).
  const std::string base = StartedSettings(StartedSettings(kNotification));
  ASSERT_THAT(base, HasSubstr("CloseSeconds=42"));
  struct Case {
    const char* steps;
    const char* changed;  // "" for none
  } cases[] = {
      {"open notification 0\nclick NotificationForm.OKBtn\n", ""},
      {"open notification 0\nclick NotificationForm.StartMinimizedCB\nclick NotificationForm.OKBtn\n",
       "[POPUP]/StartMinimized=0"},
      {"open notification 0\nclick NotificationForm.CloseRingRB\nclick NotificationForm.OKBtn\n",
       "[POPUP]/CloseOptions=0"},
      {"open notification 2\nclick NotificationForm.RingCB\nclick NotificationForm.OKBtn\n",
       "[SOUND]/AnnounceRing=1"},
      {"open notification 2\nclick NotificationForm.DefaultVolumeRB\nclick NotificationForm.OKBtn\n",
       "[SOUND]/VolumeMode=0"},
      {"open notification 3\nclick NotificationForm.BlockPrivateCB\nclick NotificationForm.OKBtn\n",
       "[CallHandling]/BlockPrivateCalls=0"},
      {"open notification 4\nclick NotificationForm.AlertAllRB\nclick NotificationForm.OKBtn\n",
       "[CallAlert]/AlertType=0"},
      {"open notification 5\nclick NotificationForm.SleepSoundsCB\nclick NotificationForm.OKBtn\n",
       "[SleepMode]/Sounds=1"},
      {"open notification 0\nclick NotificationForm.PopupEnableCB\nclick NotificationForm.EasyCloseCB\n"
       "click NotificationForm.CancelBtn\nopen notification 2\nclick NotificationForm.SoundEnableCB\n"
       "click NotificationForm.CancelBtn\nopen notification 5\nclick NotificationForm.SleepPopupCB\n"
       "click NotificationForm.CancelBtn\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const DialogRun run(base, std::string("open\n") + c.steps, kDay, true);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    const std::vector<std::string> changed = ChangedLines(base, run.Settings());
    if (*c.changed == '\0') {
      EXPECT_EQ(run.Settings(), base);
    } else {
      EXPECT_THAT(changed, ::testing::ElementsAre(c.changed));
    }
  }
  EXPECT_TRUE(NoSettingsBesideTheBinary());
}

// The page asked for shows, with its help context.
TEST(ProgramNotificationDialog, ExecuteShowsThePageAskedForWithItsHelp) {
  struct Case {
    const char* page;
    const char* sheet;
    const char* help;
  } cases[] = {{"0", "PopupSheet", "help 501"}, {"1", "PopupSheet", "help 501"}, {"2", "SoundsSheet", "help 502"},
               {"3", "CallSheet", "help 503"},  {"4", "CallSheet", "help 503"},  {"5", "SleepSheet", "help 504"},
               {"7", "PopupSheet", "help 501"}};
  std::string scenario = "open\n";
  for (const Case& c : cases) {
    scenario += std::string("open notification ") + c.page + "\ndump page" + c.page +
                "\nclick NotificationForm.HelpBtn\nclick NotificationForm.CancelBtn\n";
  }
  const DialogRun run("", scenario, kDay);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  std::string helps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string dump = run.Dump(std::string("page") + c.page);
    for (const char* sheet : {"PopupSheet", "SoundsSheet", "CallSheet", "SleepSheet"}) {
      EXPECT_THAT(Line(dump, std::string("NotificationForm.") + sheet),
                  HasSubstr(std::string(sheet) == c.sheet ? "visible=1" : "visible=0"))
          << sheet;
    }
    helps += std::string(c.help) + "\n";
  }
  EXPECT_EQ(run.Events(), helps);
}

std::string Flags(const std::string& dump, const std::string& control) {
  const std::string line = Line(dump, "NotificationForm." + control);
  const std::size_t at = line.find("checked=");
  return at == std::string::npos ? "(none)" : line.substr(at, line.find(" visible=") - at);
}

// The four master boxes: each disables its controls, and the close rule needs both the popup and its close box; the
// rule holds when the dialog is filled too. Radio pairs stored as 2 show neither button and OK keeps 2.
TEST(ProgramNotificationDialog, TheMasterBoxesEnableTheirControlsAndAnUnknownRadioValueIsKept) {
  const DialogRun run("[POPUP]\nAutoClose=0\nCloseOptions=2\n[SOUND]\nVolumeMode=2\n[CallAlert]\nEnabled=0\nAlertType=2\n",
                      "open\nopen notification 0\ndump filled\nclick NotificationForm.PopupEnableCB\ndump popupOff\n"
                      "click NotificationForm.PopupEnableCB\ndump popupOn\nclick NotificationForm.OKBtn\n"
                      "open notification 2\nclick NotificationForm.SoundEnableCB\ndump soundOff\n"
                      "click NotificationForm.CancelBtn\n",
                      kDay);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  struct Case {
    const char* dump;
    const char* control;
    const char* flags;
  } cases[] = {
      {"filled", "PositionCombo", "checked=0 enabled=1"},   {"filled", "CloseRingRB", "checked=0 enabled=0"},
      {"filled", "CloseAfterRB", "checked=0 enabled=0"},    {"filled", "CloseSecondsEdit", "checked=0 enabled=0"},
      {"filled", "SecondsLabel", "checked=0 enabled=0"},    {"filled", "AlertAllRB", "checked=0 enabled=0"},
      {"filled", "AlertMissedRB", "checked=0 enabled=0"},   {"filled", "RingsEdit", "checked=0 enabled=0"},
      {"filled", "AlertCB", "checked=0 enabled=1"},         {"filled", "DefaultVolumeRB", "checked=0 enabled=1"},
      {"filled", "SpecificVolumeRB", "checked=0 enabled=1"}, {"popupOff", "PopupEnableCB", "checked=0 enabled=1"},
      {"popupOff", "TestPopupBtn", "checked=0 enabled=0"},  {"popupOff", "NameFontBtn", "checked=0 enabled=0"},
      {"popupOff", "MonitorCombo", "checked=0 enabled=0"},  {"popupOff", "AutoCloseCB", "checked=0 enabled=0"},
      {"popupOn", "AutoCloseCB", "checked=0 enabled=1"},    {"popupOn", "CloseAfterRB", "checked=0 enabled=0"},
      {"popupOn", "CloseSecondsUpDown", "checked=0 enabled=0"}, {"popupOn", "EasyCloseCB", "checked=0 enabled=1"},
      {"soundOff", "RingCB", "checked=1 enabled=0"},        {"soundOff", "VolumeTrackBar", "checked=0 enabled=0"},
      {"soundOff", "ConfigureSoundsBtn", "checked=0 enabled=0"}, {"soundOff", "VolumeLabel", "checked=0 enabled=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flags(run.Dump(c.dump), c.control), c.flags) << c.dump << " " << c.control;
  }
  const std::string settings = run.Settings();
  EXPECT_THAT(settings, HasSubstr("CloseOptions=2"));
  EXPECT_THAT(settings, HasSubstr("VolumeMode=2"));
  EXPECT_THAT(settings, HasSubstr("AlertType=2"));
}

// The volume: moved to 70 it selects the specific volume and shows "70%"; OK stores both.
TEST(ProgramNotificationDialog, MovingTheVolumeSelectsTheSpecificVolume) {
  const DialogRun run("[SOUND]\nVolumeMode=0\nVolumeLevel=50\n",
                      "open\nopen notification 2\nclick NotificationForm.VolumeTrackBar\nkey pgdn\nkey pgdn\n"
                      "dump moved\nclick NotificationForm.OKBtn\n",
                      kDay);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(Line(run.Dump("moved"), "NotificationForm.VolumeTrackBar"), HasSubstr("position=70"));
  EXPECT_THAT(Line(run.Dump("moved"), "NotificationForm.VolumeLabel"), HasSubstr("text=\"70%\""));
  EXPECT_EQ(Flags(run.Dump("moved"), "SpecificVolumeRB"), "checked=1 enabled=1");
  EXPECT_THAT(run.Settings(), HasSubstr("VolumeMode=1\r\nVolumeLevel=70\r\n"));
}

// The popup's monitor list has one entry for each monitor: with two made by xrandr on the display, monitor 3 (gone)
// selects "1" and the next entry is "2"; headless, with one monitor, "1" is all there is and OK stores it.
TEST(ProgramNotificationDialog, TheMonitorListHoldsEveryMonitorAndAMissingOneSelectsTheFirst) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const std::string xrandr = "DISPLAY=" + server.Display() + " xrandr ";
  if (std::system((xrandr + "--version > /dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "xrandr is missing";
  ASSERT_EQ(std::system((xrandr + "--setmonitor left 640/169x1024/270+0+0 none > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system((xrandr + "--setmonitor right 640/169x1024/270+640+0 screen > /dev/null").c_str()), 0);
  struct Case {
    const char* where;
    std::string display;
    const char* next;
    const char* stored;
  } cases[] = {{"two monitors under X", server.Display(), "2", "Monitor=2\r\n"},
               {"headless", "", "1", "Monitor=1\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const DialogRun run("[POPUP]\nMonitor=3\n",
                        "open\nopen notification 0\ndump opened\nclick NotificationForm.MonitorCombo\nkey down\n"
                        "key enter\ndump next\nclick NotificationForm.OKBtn\n",
                        kDay, false, c.display);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    EXPECT_THAT(Line(run.Dump("opened"), "NotificationForm.MonitorCombo"), HasSubstr("text=\"1\""));
    EXPECT_THAT(Line(run.Dump("next"), "NotificationForm.MonitorCombo"),
                HasSubstr(std::string("text=\"") + c.next + "\""));
    EXPECT_THAT(run.Settings(), HasSubstr(c.stored));
  }
}

// The screen rectangle (left, top, right, bottom) that holds every control of form `form` in the dump.
std::vector<int> ControlsArea(const std::string& dump, const std::string& form) {
  std::vector<int> area;
  const std::string key = "path=" + form + ".";
  for (std::size_t at = dump.find(key); at != std::string::npos; at = dump.find(key, at + 1)) {
    const std::size_t rect = dump.find(" rect=", at);
    int l = 0, t = 0, r = 0, b = 0;
    if (rect == std::string::npos || std::sscanf(dump.c_str() + rect, " rect=%d,%d,%d,%d", &l, &t, &r, &b) != 4) {
      continue;
    }
    if (area.empty()) area = {l, t, r, b};
    area = {std::min(area[0], l), std::min(area[1], t), std::max(area[2], r), std::max(area[3], b)};
  }
  return area;
}

// The pixels of `area` on `shot`, row by row.
std::vector<std::uint32_t> Pixels(const TSurface& shot, const std::vector<int>& area) {
  std::vector<std::uint32_t> pixels;
  for (int y = area[1]; y < area[3]; ++y) {
    for (int x = area[0]; x < area[2]; ++x) pixels.push_back(shot.Pixel(x, y));
  }
  return pixels;
}

// The four pages, the sound events and the sleep dialog drawn on X look as they do headless: the part of the
// screen their controls cover has the same pixels (where the form stands differs with the work area).
TEST(ProgramNotificationDialog, TheDialogsLookTheSameOnXAndHeadless) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const char* const cancel = "click NotificationForm.CancelBtn\n";
  struct Case {
    const char* open;
    const char* form;
    std::string close;
  } cases[] = {
      {"open notification 0\n", "NotificationForm", cancel},
      {"open notification 2\n", "NotificationForm", cancel},
      {"open notification 3\n", "NotificationForm", cancel},
      {"open notification 5\n", "NotificationForm", cancel},
      // The first event's file chosen by name: its default is in the run's own home.
      {"open notification 2\nclick NotificationForm.ConfigureSoundsBtn\nclick SoundEventsForm.BrowseBtn\n"
       "type /usr/share/quorvel/sounds/zero.wav\nkey enter\n",
       "SoundEventsForm",
       std::string("click SoundEventsForm.CancelBtn\n") + cancel},
      {"open sleep\n", "SleepModeForm", "click SleepModeForm.CancelBtn\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    const std::string scenario = std::string("open\n") + c.open + "shot shown\ndump shown\n" + c.close;
    const DialogRun onX("", scenario, kDay, false, server.Display());
    const DialogRun headless("", scenario, kDay);
    ASSERT_EQ(onX.ExitCode(), 0) << onX.Errors();
    ASSERT_EQ(headless.ExitCode(), 0) << headless.Errors();
    const std::vector<int> xArea = ControlsArea(onX.Dump("shown"), c.form);
    const std::vector<int> area = ControlsArea(headless.Dump("shown"), c.form);
    ASSERT_EQ(xArea.size(), 4u);
    ASSERT_EQ(area.size(), 4u);
    ASSERT_EQ(xArea[2] - xArea[0], area[2] - area[0]);
    ASSERT_EQ(xArea[3] - xArea[1], area[3] - area[1]);
    EXPECT_TRUE(Pixels(*onX.Shot("shown"), xArea) == Pixels(*headless.Shot("shown"), area));
  }
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The test popup: the sample caller formatted with the telephony object's options, the page's unsaved placement;
// a second press replaces the first; the dialog's end closes it, also when it started minimised (AddressSanitizer
// would report a popup left to call back into the freed dialog).
TEST(ProgramNotificationDialog, TheTestPopupShowsTheSampleAndGoesWithTheDialog) {
  struct Case {
    const char* settings;
    const char* minimised;
  } cases[] = {{"[PROGRAM]\nFormatName=1\n[POPUP]\nStartMinimized=0\n", "minimised=0"},
               {"[PROGRAM]\nFormatName=1\n[POPUP]\nStartMinimized=1\n", "minimised=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const DialogRun run(c.settings,
                        "open\nopen notification 0\nclick NotificationForm.TestPopupBtn\ndump first\n"
                        "click NotificationForm.TestPopupBtn\ndump second\nclick NotificationForm.CancelBtn\n"
                        "dump closed\nadvance 1000\n",
                        kDay);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    EXPECT_THAT(run.Errors(), ::testing::Not(HasSubstr("AddressSanitizer")));
    const std::string first = run.Dump("first");
    EXPECT_EQ(Count(first, "class=TPopupForm"), 1) << first;
    EXPECT_THAT(first, HasSubstr(std::string("caption=\"Incoming call ...\"")));
    EXPECT_THAT(first.substr(first.find("class=TPopupForm")), HasSubstr(c.minimised));
    EXPECT_THAT(first, HasSubstr("NamePanel kind=TPanel text=\"Doe John\""));
    EXPECT_THAT(first, HasSubstr("NumberPanel kind=TPanel text=\"212-5550100\""));
    EXPECT_EQ(Count(run.Dump("second"), "class=TPopupForm"), 1) << run.Dump("second");
    EXPECT_EQ(Count(run.Dump("closed"), "class=TPopupForm"), 0) << run.Dump("closed");
  }
}

// The sound events: a file chosen for "Incoming Call" is the next call's ring after OK; Cancel keeps the old one;
// Default brings the shipped file back.
TEST(ProgramNotificationDialog, TheSoundEventsChooseTheFileTheNextCallRingsWith) {
  TestFolder files;
  const std::string mine = files.Path() + "/mine.wav";
  fs::copy_file(fs::path(QV_RESOURCES) / "../sounds/qvsnd-0.wav", mine);
  // The sounds dialog opened from the Sounds page, with "Incoming Call" (the fourth from the end) selected.
  const std::string open = "open notification 2\nclick NotificationForm.ConfigureSoundsBtn\n"
                           "click SoundEventsForm.EventList\nkey end\nkey up\nkey up\nkey up\n";
  const std::string choose = open + "click SoundEventsForm.BrowseBtn\ntype " + mine + "\nkey enter\n";
  const std::string call = "advance 2000\noffer\nring\nadvance 4000\nidle\nadvance 1000\n";
  struct Case {
    std::string steps;
    std::string ring;
  } cases[] = {
      {choose + "click SoundEventsForm.OKBtn\nclick NotificationForm.OKBtn\n", "play " + mine},
      {choose + "click SoundEventsForm.CancelBtn\nclick NotificationForm.OKBtn\n", "/qvsnd-ic.wav"},
      {choose + "click SoundEventsForm.OKBtn\nclick NotificationForm.CancelBtn\n" + open +
           "click SoundEventsForm.DefaultBtn\ndump restored\nclick SoundEventsForm.OKBtn\n"
           "click NotificationForm.OKBtn\n",
       "/sounds/qvsnd-ic.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const DialogRun run("", "open\n" + c.steps + call, kDay);
    ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
    const std::string sounds = run.Sounds();
    const std::size_t play = sounds.find("play ");
    ASSERT_NE(play, std::string::npos) << sounds;
    EXPECT_THAT(sounds.substr(play, sounds.find('\n', play) - play), ::testing::EndsWith(c.ring)) << sounds;
  }
}

// The name font: 20 point bold from the font dialog shows in the sample and is stored with its colour's name, both
// naming the family that draws the stored "Arial"; a size outside 8 to 24 is refused.
TEST(ProgramNotificationDialog, TheFontDialogChoosesTheNameFontWithinItsSizes) {
  // The dialog opens on the face list; the style list and the size edit follow.
  const DialogRun run("[POPUP]\nNameFont=Arial,24,0000,clWindowText\n",
                      "open\nopen notification 0\nclick NotificationForm.NameFontBtn\nkey tab\nkey down\nkey down\n"
                      "key tab\ntype 30\nkey enter\nclick box.OK\n"
                      "key end\nkey backspace\nkey backspace\ntype 20\nkey enter\n"
                      "dump chosen\nclick NotificationForm.OKBtn\n",
                      kDay);
  ASSERT_EQ(run.ExitCode(), 0) << run.Errors();
  EXPECT_THAT(run.Events(), HasSubstr("box \"Font\" \"Size must be between 8 and 24 points.\""));
  EXPECT_THAT(Line(run.Dump("chosen"), "NotificationForm.NameFontEdit"), HasSubstr("text=\"DejaVu Sans (20 pts)\""));
  EXPECT_THAT(run.Settings(), HasSubstr("NameFont=DejaVu Sans,20,1000,clWindowText\r\n"));
}

} // namespace
} // namespace qv::testing
