// The main window's commands of the Action and Setup menus, Exit, the configurable buttons with the toolbar popup
// menu, and the tray icon with its menu, in the running program: reached through the menus, the buttons, the keys
// and the tray icon, and read back from the dumps, the events, the settings file, the sound log and the pictures
// taken after each telephony message.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/tests/dump_lines.h"
#include "app/shell/tests/program_scenario.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct RunOptions {
  std::string display;          // under X when given, else headless
  bool exitAfterScript = true;  // false: only the program's own Exit ends it
  bool keepIni = false;         // the settings file as the last run left it
};

using ProgramRun = TProgramScenarioRun;

// Runs the scenario on 2003-03-10 14:00 with a home of its own whose settings file starts with `ini` (after
// "[MODEM]\nLineID=1001\n"), the sounds logged and a picture taken after each telephony message; each `dump NAME`
// of the scenario becomes dumps[NAME].
ProgramRun RunScenario(const TestFolder& home, const std::string& ini, std::string scenario,
                       const RunOptions& options = {}) {
  TProgramScenario run;
  run.display = options.display;
  run.exitAfterScript = options.exitAfterScript;
  run.keepIni = options.keepIni;
  run.logSounds = true;
  run.shots = "shots";
  return RunScenarioInProgram(home, ini, std::move(scenario), run);
}

std::string StatusText(const std::string& dump) {
  const std::string line = Line(dump, "control path=MainForm.StatusBar ");
  const std::size_t at = line.find(" panels ");
  if (at == std::string::npos) return line;
  const std::size_t first = line.find('"', line.find('"', at) + 1) + 3;
  return line.substr(first, line.find('"', first) - first);
}

// "checked=C enabled=E visible=V" of the main window's item.
std::string ItemState(const std::string& dump, const std::string& name) {
  const std::string line = Line(dump, "item " + name + " ");
  const std::size_t at = line.find(" checked=");
  return at == std::string::npos ? "(no " + name + ")" : line.substr(at + 1);
}

// The captions of the items an open menu shows, in order.
std::vector<std::string> MenuItems(const std::string& dump) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(dump, "menu item ")) {
    const std::size_t at = line.find(" caption=\"") + 10;
    names.push_back(line.substr(at, line.find('"', at) - at));
  }
  return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The value of KEY in SECTION of the settings file's text; "(none)" when it is not there.
std::string Value(const std::string& ini, const std::string& section, const std::string& key) {
  const std::size_t start = ini.find("[" + section + "]");
  if (start == std::string::npos) return "(none)";
  const std::size_t end = ini.find("\n[", start);
  const std::size_t at = ini.find("\n" + key + "=", start);
  if (at == std::string::npos || at > end) return "(none)";
  const std::size_t value = at + key.size() + 2;
  return ini.substr(value, ini.find_first_of("\r\n", value) - value);
}

const char* const kCaller = "phonebook 9055551234 name=\"Smith, John\"\n";
const char* const kCall = "offer\nring\ncallerid number=9055551234 name=\"SMITH JOHN\"\nidle\n";
// The menus' items by their menu, as a user opens them.
const char* const kActionMenu = "click MainForm.ActionMenu\n";
const char* const kSetupMenu = "click MainForm.SetupMenu\n";

TEST(ProgramActions, CancelAlertStopsTheFlashingAndZeroesTheCount) {
  struct Case {
    const char* name;
    const char* cancel;
  };
  const Case cases[] = {
      {"Action menu", "click MainForm.ActionMenu\nclick MainForm.CancelAlertMenu\n"},
      {"tray menu", "click tray right\ndump menu\nclick MainForm.CancelAlertPopup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, "[CallAlert]\nEnabled=1\nAlertType=0\n[POPUP]\nEnabled=0\n",
                                std::string(kCaller) + "open\n" + kCall + kCall + "dump counted\n" + c.cancel +
                                    "dump cancelled\n" + kCall + "dump next\n");
    EXPECT_THAT(Line(run.dumps.at("counted"), "tray "), HasSubstr("(2 new calls)\" animating=1"));
    EXPECT_EQ(Line(run.dumps.at("cancelled"), "tray "), "tray image=0 hint=\"Line idle\" animating=0");
    for (const char* item : {"CancelAlertMenu", "CancelAlertPopup"}) {
      EXPECT_THAT(ItemState(run.dumps.at("cancelled"), item), HasSubstr("visible=0")) << item;
    }
    EXPECT_THAT(Line(run.dumps.at("next"), "tray "), HasSubstr("(1 new call)\" animating=1")) << "counted from zero";
  }
  // While an alert is pending the tray menu starts with Cancel Alert, its default item.
  const TestFolder home;
  const ProgramRun run = RunScenario(home, "[CallAlert]\nEnabled=1\nAlertType=0\n[POPUP]\nEnabled=0\n",
                              std::string(kCaller) + "open\n" + kCall + "click tray right\ndump menu\nkey esc\n");
  EXPECT_THAT(MenuItems(run.dumps.at("menu")), ::testing::ElementsAre("&Cancel Alert", "&Minimize", "E&xit"));
}

TEST(ProgramActions, SleepModeStartsFromTheDialogAndEndsFromTheCheckedCommand) {
  // Sleeping until 23:00 of the test's day.
  const char* const sleeping = "[SleepMode]\nEndDate=37690.9583333333\n";
  struct Case {
    const char* name;
    const char* ini;
    std::string steps;
    bool dialog;    // the sleep-mode dialog was open (dump "dialog")
    bool asleep;    // then
  };
  const Case cases[] = {
      {"button, OK", "", "click MainForm.SleepBtn\ndump dialog\nclick SleepModeForm.OKBtn\n", true, true},
      {"button, Cancel", "", "click MainForm.SleepBtn\ndump dialog\nclick SleepModeForm.CancelBtn\n", true, false},
      {"menu, OK", "", std::string(kActionMenu) + "click MainForm.SleepMenu\ndump dialog\nclick SleepModeForm.OKBtn\n",
       true, true},
      {"keys, Enter", "", "key alt+a\nkey s\ndump dialog\nkey enter\n", true, true},
      {"checked button", sleeping, "click MainForm.SleepBtn\ndump dialog\n", false, false},
      {"checked menu item", sleeping, std::string(kActionMenu) + "click MainForm.SleepMenu\ndump dialog\n", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, c.ini, "open\n" + c.steps + "dump after\n");
    EXPECT_EQ(Line(run.dumps.at("dialog"), "window class=").starts_with("window class=TSleepModeForm "), c.dialog);
    if (c.dialog) {
      // The pressed button stays down while the dialog asks; the menu item's check follows sleep mode only.
      const bool button = c.steps.starts_with("click MainForm.SleepBtn");
      EXPECT_THAT(ItemState(run.dumps.at("dialog"), "SleepBtn"), HasSubstr(button ? "checked=1" : "checked=0"));
    }
    const std::string& after = run.dumps.at("after");
    EXPECT_THAT(Line(after, "window class="), HasSubstr("class=TMainForm"));
    const std::string check = c.asleep ? "checked=1" : "checked=0";
    EXPECT_THAT(ItemState(after, "SleepBtn"), HasSubstr(check));
    EXPECT_THAT(ItemState(after, "SleepMenu"), HasSubstr(check));
    // The dialog proposes the next full hour.
    EXPECT_EQ(StatusText(after), c.asleep ? "Line idle (Sleep until 03/10/03 15:00)" : "Line idle");
    EXPECT_THAT(Line(after, "tray "), HasSubstr(c.asleep ? "tray image=3 " : "tray image=0 "));
    const std::string end = Value(run.ini, "SleepMode", "EndDate");
    EXPECT_EQ(end != "0" && end != "(none)", c.asleep) << end;
  }
}

TEST(ProgramActions, ChangeSleepDateOpensTheDialogOnTheCurrentEnd) {
  const TestFolder home;
  const ProgramRun run = RunScenario(home, "[SleepMode]\nEndDate=37690.9583333333\n",
                              "open\nclick MainForm.SleepBtn right\ndump menu\nclick MainForm.SleepUpdatePopup\n"
                              "dump dialog\nclick SleepModeForm.CancelBtn\ndump after\n");
  EXPECT_THAT(MenuItems(run.dumps.at("menu")),
              ::testing::ElementsAre("Change Sleep &Date", "&Configure Sleep Mode", "&Standard Toolbar",
                                     "&View Toolbar"));
  EXPECT_THAT(Line(run.dumps.at("dialog"), "control path=SleepModeForm.SleepTimePicker "),
              HasSubstr("shows=\"23:00\""));
  // Cancel leaves sleep mode as it was.
  EXPECT_THAT(ItemState(run.dumps.at("after"), "SleepBtn"), HasSubstr("checked=1"));
  EXPECT_EQ(StatusText(run.dumps.at("after")), "Line idle (Sleep until 03/10/03 23:00)");
}

TEST(ProgramActions, CallTimerOpensANewTimerEachTime) {
  const TestFolder home;
  const ProgramRun run = RunScenario(home, "", std::string("open\n") + kActionMenu +
                                            "click MainForm.CallTimerMenu\nclick MainForm.CallTimerBtn\ndump timers\n");
  EXPECT_EQ(Count(run.dumps.at("timers"), "window class=TCallTimerForm "), 2u);
}

TEST(ProgramActions, SetupMenuOpensTheDialogsOnTheirFirstPage) {
  struct Case {
    const char* item;
    const char* window;
    const char* firstPage;  // the control shown first; empty: none to look at
    const char* close;
  };
  const Case cases[] = {
      {"NotificationMenu", "TNotificationForm", "NotificationForm.PopupSheet", "click NotificationForm.CancelBtn\n"},
      {"ProgramOptionsMenu", "TProgramForm", "ProgramForm.GeneralSheet", "key esc\n"},
      {"ModemMenu", "TModemSetupForm", "", "click ModemSetupForm.OKBtn\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, "", std::string("open\n") + kSetupMenu + "click MainForm." + c.item +
                                              "\ndump dialog\n" + c.close + "dump after\n");
    EXPECT_THAT(Line(run.dumps.at("dialog"), "window class="), HasSubstr(std::string("class=") + c.window + " "));
    if (*c.firstPage != '\0') {
      EXPECT_THAT(Line(run.dumps.at("dialog"), std::string("control path=") + c.firstPage + " "),
                  HasSubstr("visible=1"));
    }
    EXPECT_THAT(Line(run.dumps.at("after"), "window class="), HasSubstr("class=TMainForm "));
  }
}

// The modem setup's OK opens the line again; Reinitialize Modem re-initialises it as the telephony object's own
// request does.
TEST(ProgramActions, ModemSetupAndReinitializeOpenTheLineAgain) {
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::string> after;  // the messages shown after the command, from the line's closing
  };
  const Case cases[] = {
      {"modem setup", std::string(kSetupMenu) + "click MainForm.ModemMenu\nclick ModemSetupForm.OKBtn\n",
       {"UM_LINECLOSED", "UM_LINEOPENED", "UM_LINEIDLE"}},
      {"reinitialize", std::string(kSetupMenu) + "click MainForm.ReInitializeMenu\n",
       {"UM_LINECLOSED", "UM_TAPISHUTDOWN", "UM_TAPIINITIALIZED", "UM_LINEOPENED", "UM_LINEIDLE",
        "UM_REINITIALIZED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, "", "open\n" + c.steps + "dump after\n");
    std::vector<std::string> shown = run.shown;
    const auto closed = std::find(shown.begin(), shown.end(), "UM_LINECLOSED");
    ASSERT_NE(closed, shown.end()) << ::testing::PrintToString(run.shown);
    shown.erase(shown.begin(), closed);
    EXPECT_THAT(shown, ::testing::IsSupersetOf(c.after)) << ::testing::PrintToString(run.shown);
    EXPECT_EQ(StatusText(run.dumps.at("after")), "Line idle");
  }
}

TEST(ProgramActions, OnlineAsksBeforeTheModemGoesOfflineAndTheChoiceIsKept) {
  const char* const question =
      "box \"Quorvel\" \"If you take the modem offline Quorvel will no longer detect incoming calls.\" icon=warning";
  struct Case {
    const char* name;
    const char* ini;
    std::string steps;
    const char* box;  // the events: the question and its answer, or none
    const char* status;
    const char* lineOpen;
  };
  const Case cases[] = {
      {"button, Cancel", "", "click MainForm.ToggleBtn\nclick box.Cancel\n", " -> Cancel\n", "Line idle", "1"},
      {"button, OK", "", "click MainForm.ToggleBtn\nclick box.OK\n", " -> OK\n", "Offline", "0"},
      {"menu, OK", "", std::string(kSetupMenu) + "click MainForm.ToggleMenu\nclick box.OK\n", " -> OK\n", "Offline",
       "0"},
      {"offline, button", "LineOpen=0\n", "click MainForm.ToggleBtn\n", "", "Line idle", "1"},
      {"offline, menu", "LineOpen=0\n", std::string(kSetupMenu) + "click MainForm.ToggleMenu\n", "", "Line idle",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, c.ini, "open\n" + c.steps + "dump after\n");
    EXPECT_EQ(run.events, *c.box == '\0' ? std::string() : question + std::string(c.box));
    EXPECT_EQ(StatusText(run.dumps.at("after")), c.status);
    const std::string online = std::string(c.status) == "Offline" ? "checked=0" : "checked=1";
    EXPECT_THAT(ItemState(run.dumps.at("after"), "ToggleBtn"), HasSubstr(online));
    EXPECT_THAT(ItemState(run.dumps.at("after"), "ToggleMenu"), HasSubstr(online));
    EXPECT_EQ(Value(run.ini, "MODEM", "LineOpen"), c.lineOpen);
    // The next start keeps the choice.
    const ProgramRun next = RunScenario(home, "", "open\ndump next\n", RunOptions{"", true, true});
    EXPECT_EQ(StatusText(next.dumps.at("next")), c.status);
  }
}

TEST(ProgramActions, TheNotificationButtonsAreStoredAndTheNextCallObeysThem) {
  struct Case {
    const char* button;
    const char* section;
  };
  const Case cases[] = {{"PopupBtn", "POPUP"}, {"SoundsBtn", "SOUND"}, {"CallAlertBtn", "CallAlert"}};
  const std::string all = "[POPUP]\nEnabled=1\n[SOUND]\nEnabled=1\n[CallAlert]\nEnabled=1\nAlertType=0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, all,
                                std::string(kCaller) + "open\nclick MainForm." + c.button + "\ndump off\n" +
                                    "offer\nring\ncallerid number=9055551234 name=\"SMITH JOHN\"\ndump call\nidle\n"
                                    "dump ended\nclick MainForm." + c.button + "\ndump on\n");
    EXPECT_THAT(ItemState(run.dumps.at("off"), c.button), HasSubstr("checked=0"));
    EXPECT_THAT(ItemState(run.dumps.at("on"), c.button), HasSubstr("checked=1"));
    EXPECT_EQ(Value(run.ini, c.section, "Enabled"), "1") << "on again";
    // Switched off: only what the button governs is missing from the call.
    const bool popup = Line(run.dumps.at("call"), "window class=").starts_with("window class=TPopupForm ");
    EXPECT_EQ(popup, std::string(c.button) != "PopupBtn");
    EXPECT_EQ(run.sounds.empty(), std::string(c.button) == "SoundsBtn") << run.sounds;
    EXPECT_EQ(Line(run.dumps.at("ended"), "tray ").ends_with("animating=1"), std::string(c.button) != "CallAlertBtn");
    // The section as stored in between: the first run with the button off.
    const TestFolder stored;
    const ProgramRun off = RunScenario(stored, all, std::string("open\nclick MainForm.") + c.button + "\n");
    EXPECT_EQ(Value(off.ini, c.section, "Enabled"), "0");
  }
}

// Switching the call alert off cancels the count; switched on again, the next call is counted from zero.
TEST(ProgramActions, SwitchingTheCallAlertOffCancelsTheCount) {
  const TestFolder home;
  const ProgramRun run = RunScenario(home, "[CallAlert]\nEnabled=1\nAlertType=0\n[POPUP]\nEnabled=0\n",
                              std::string(kCaller) + "open\n" + kCall + kCall +
                                  "click MainForm.CallAlertBtn\ndump off\nclick MainForm.CallAlertBtn\ndump on\n" +
                                  kCall + "dump next\n");
  EXPECT_EQ(Line(run.dumps.at("off"), "tray "), "tray image=0 hint=\"Line idle\" animating=0");
  EXPECT_THAT(ItemState(run.dumps.at("off"), "CancelAlertMenu"), HasSubstr("visible=0"));
  EXPECT_EQ(Line(run.dumps.at("on"), "tray "), "tray image=0 hint=\"Line idle\" animating=0");
  EXPECT_THAT(Line(run.dumps.at("next"), "tray "), HasSubstr("(1 new call)\" animating=1"));
}

TEST(ProgramActions, ARightClickOnABarOpensTheToolbarMenuAndConfigureOpensTheButtonsPage) {
  struct Case {
    const char* target;
    std::vector<std::string> items;
    const char* page;  // the notification options' page Configure opens; empty: no Configure
  };
  const Case cases[] = {
      {"MainForm.PopupBtn", {"&Configure Popup", "&Standard Toolbar", "&View Toolbar"}, "PopupSheet"},
      {"MainForm.SoundsBtn", {"&Configure Sounds", "&Standard Toolbar", "&View Toolbar"}, "SoundsSheet"},
      {"MainForm.CallAlertBtn", {"&Configure Call Alert", "&Standard Toolbar", "&View Toolbar"}, "CallSheet"},
      {"MainForm.SleepBtn", {"&Configure Sleep Mode", "&Standard Toolbar", "&View Toolbar"}, "SleepSheet"},
      {"MainForm.GroupBtn", {"&Standard Toolbar", "&View Toolbar"}, ""},
      {"MainForm.CallLogBtn", {"&Standard Toolbar", "&View Toolbar"}, ""},
      {"MainForm.HelpMenu", {"&Standard Toolbar", "&View Toolbar"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TestFolder home;
    std::string steps = std::string("open\nclick ") + c.target + " right\ndump menu\n";
    steps += *c.page != '\0' ? "click MainForm.ConfigurePopup\ndump options\nclick NotificationForm.CancelBtn\n"
                             : "key esc\n";
    const ProgramRun run = RunScenario(home, "", steps + "dump after\n");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(MenuItems(run.dumps.at("menu")), c.items);
    if (*c.page != '\0') {
      EXPECT_THAT(Line(run.dumps.at("options"), std::string("control path=NotificationForm.") + c.page + " "),
                  HasSubstr("visible=1"));
    }
    EXPECT_THAT(Line(run.dumps.at("after"), "window class="), HasSubstr("class=TMainForm "));
  }
}

TEST(ProgramActions, TheTrayIconRestoresAndItsMenuMinimisesRestoresAndBeeps) {
  struct Case {
    const char* name;
    const char* ini;
    std::string steps;
    bool shown;          // the main window is shown then
    const char* events;  // what the program recorded
    bool flashing;
  };
  const std::string alert = std::string(kCaller) + kCall;
  const Case cases[] = {
      {"Minimize", "", "click tray right\nclick MainForm.OpenPopup\n", false, "", false},
      {"Restore", "", "click tray right\nclick MainForm.OpenPopup\nclick tray right\ndump menu\n"
                      "click MainForm.OpenPopup\n", true, "", false},
      // The window is shown but a call timer is the active window.
      {"Restore while not active", "", "open call-timer\nclick tray right\nclick MainForm.OpenPopup\n", true, "beep\n",
       false},
      {"left click, AutoCancel", "[CallAlert]\nEnabled=1\nAlertType=0\nAutoCancel=1\n",
       alert + "click tray right\nclick MainForm.OpenPopup\nclick tray\n", true, "", false},
      {"left click, no AutoCancel", "[CallAlert]\nEnabled=1\nAlertType=0\nAutoCancel=0\n",
       alert + "click tray right\nclick MainForm.OpenPopup\nclick tray\n", true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, std::string(c.ini) + "[POPUP]\nEnabled=0\n", "open\n" + c.steps + "dump after\n");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::string& after = run.dumps.at("after");
    EXPECT_EQ(Line(after, "window class=TMainForm ").empty(), !c.shown);
    if (c.shown) {
      EXPECT_THAT(Line(after, "window class=TMainForm "), HasSubstr("minimised=0"));
    }
    EXPECT_EQ(run.events, c.events);
    EXPECT_EQ(Line(after, "tray ").ends_with("animating=1"), c.flashing);
    // The tray menu names what its first item does.
    if (run.dumps.contains("menu")) {
      EXPECT_THAT(MenuItems(run.dumps.at("menu")), ::testing::ElementsAre("&Restore", "E&xit"));
    }
    if (c.shown) {
      EXPECT_THAT(Line(after, "item OpenPopup "), HasSubstr("caption=\"&Minimize\""));
    }
  }
}

// Exit, from the File menu or the tray menu, is the only way out: the close button only hides the window. The
// program then closes the line and shuts the line API down while the window still hears of it, and ends with status
// 0 and its layout saved, without the end of a scenario ending it.
TEST(ProgramActions, OnlyExitEndsTheProgramAndTheLayoutIsSaved) {
  struct Case {
    const char* name;
    const char* exit;
  };
  const Case cases[] = {
      {"File menu", "click MainForm.FileMenu\nclick MainForm.ExitMenu\n"},
      {"tray menu", "click tray right\nclick MainForm.ExitPopup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, "", std::string("open\nkey alt+f4\ndump closed\nclick tray\ndump shown\n") +
                                              c.exit, RunOptions{"", false, false});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(Line(run.dumps.at("closed"), "window class=TMainForm "), ::testing::IsEmpty()) << "only hidden";
    EXPECT_THAT(Line(run.dumps.at("shown"), "window class=TMainForm "), HasSubstr("minimised=0"));
    EXPECT_EQ(Value(run.ini, "UI", "SizePos"), "320,292,640,440");
    EXPECT_THAT(run.ini, HasSubstr("[StandardToolbar]"));
    ASSERT_GE(run.shown.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(run.shown.end() - 2, run.shown.end()),
                ::testing::ElementsAre("UM_LINECLOSED", "UM_TAPISHUTDOWN"));
  }
}

// A window of the program that closes while it is active gives the activation back to the main window, so its
// shortcuts work at once, without a click first.
TEST(ProgramActions, ClosingTheCallTimerOrTheModemLogGivesTheShortcutsBack) {
  struct Case {
    const char* name;
    const char* openAndClose;
  };
  const Case cases[] = {
      {"call timer", "click MainForm.CallTimerBtn\ndump open\nclick CallTimerForm.OkBtn\n"},
      {"modem log", "click MainForm.ViewMenu\nclick MainForm.ModemLogMenu\ndump open\nclick ActivityForm.CloseBtn\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder home;
    const ProgramRun run = RunScenario(home, "", std::string("open\n") + c.openAndClose + "key alt+f2\ndump after\n");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(Line(run.dumps.at("open"), "window class="), HasSubstr(" active=1 "));
    EXPECT_THAT(Line(run.dumps.at("open"), "window class=TMainForm "), HasSubstr(" active=0 "));
    EXPECT_THAT(Line(run.dumps.at("after"), "window class=TMainForm "), HasSubstr(" active=1 "));
    EXPECT_THAT(run.dumps.at("after"), HasSubstr("front frame=PhoneBookFrame"));
  }
}

// The View toolbar dragged by its grips from its row of the top dock into the left dock: the window lays itself out
// again, Exit saves where the toolbar is, and the next start puts it there. The grips are the first pixels of the
// toolbar's rectangle at its start, which the first dump shows.
TEST(ProgramActions, AToolbarDraggedIntoAnotherDockStaysThereAfterARestart) {
  const TestFolder home;
  const ProgramRun dragged = RunScenario(home, "",
                                         "open\ndump before\ndrag 327,378 326,500\ndump after\n"
                                         "click MainForm.FileMenu\nclick MainForm.ExitMenu\n",
                                         RunOptions{"", false, false});
  EXPECT_EQ(dragged.exitCode, 0) << dragged.errors;
  ASSERT_THAT(Line(dragged.dumps.at("before"), "control path=MainForm.ViewToolbar "),
              HasSubstr("rect=324,365,380,391 dock=TopDock row=2"));
  const std::string moved = Line(dragged.dumps.at("after"), "control path=MainForm.ViewToolbar ");
  EXPECT_THAT(moved, HasSubstr(" dock=LeftDock row=0"));
  // The top dock gave up the toolbar's row; the left dock took its width.
  EXPECT_THAT(Line(dragged.dumps.at("after"), "control path=MainForm.TopDock "), HasSubstr("rect=324,315,956,365"));
  EXPECT_THAT(Line(dragged.dumps.at("after"), "control path=MainForm.LeftDock "), HasSubstr("rect=324,365,351,709"));
  EXPECT_EQ(Value(dragged.ini, "ViewToolbar", "DockedTo"), "LeftDock");

  const ProgramRun restarted = RunScenario(home, "", "open\ndump restarted\n", RunOptions{"", true, true});
  EXPECT_EQ(restarted.exitCode, 0) << restarted.errors;
  EXPECT_EQ(Line(restarted.dumps.at("restarted"), "control path=MainForm.ViewToolbar "), moved);
}

// Under X the clicks come from the XTEST extension: the toolbar menu, a configurable button and the tray menu's Exit.
TEST(ProgramActions, TheCommandsWorkUnderXvfbAsHeadless) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  const TestFolder home;
  const ProgramRun run = RunScenario(home, "[SOUND]\nEnabled=1\n",
                              "open\nclick MainForm.SoundsBtn right\ndump menu\nkey esc\nclick MainForm.SoundsBtn\n"
                              "click MainForm.SleepBtn\nclick SleepModeForm.OKBtn\ndump after\n"
                              "click tray right\nclick MainForm.ExitPopup\n",
                              RunOptions{server.Display(), false, false});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_THAT(MenuItems(run.dumps.at("menu")),
              ::testing::ElementsAre("&Configure Sounds", "&Standard Toolbar", "&View Toolbar"));
  EXPECT_EQ(Value(run.ini, "SOUND", "Enabled"), "0");
  EXPECT_EQ(StatusText(run.dumps.at("after")), "Line idle (Sleep until 03/10/03 15:00)");
}

} // namespace
} // namespace qv::testing
