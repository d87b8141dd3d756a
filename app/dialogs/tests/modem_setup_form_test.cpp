// The modem setup dialog over the simulated provider's modems: the diagnosis fields per device, the selection of the
// configured line, the check boxes' confirmations (the user's clicks only, never a refill's), OK's two checks, Add
// and Properties, and the program's routine that shows it, saves MODEM and reopens the line.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/tests/dialog_golden.h"
#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/os/os_version.h"
#include "platform/telephony/simulated_provider.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

constexpr UINT kConfirm = MB_OKCANCEL | MB_ICONEXCLAMATION;
const char* const kNoModems =
    "There are no modems installed on your system.  Do you wish to continue?\n\n(You can install a modem using the "
    "'Add' button)";
const char* const kProblems =
    "Problems have been detected with your current setup (highlighted in red).  Do you wish to continue?\n\n(Click "
    "'CANCEL' to diagnose and troubleshoot your configuration)";
const char* const kWarnOff =
    "You should only disable the warning feature if your modem setup is being incorrectly diagnosed.  Do you wish "
    "to continue?";
const char* const kPassthroughOn =
    "You should only enable this feature if Quorvel is currently not displaying caller ID. Do you wish to continue?";
const char* const kReinitOn =
    "You should only enable this feature if caller ID is only being displayed for your first incoming call. Do you "
    "wish to continue?";

// The base of the other devices. Its permanent ID is what the tests store as LineID to make it the
// configured line; each variant takes another ID, so that a mixed list stays unambiguous.
SimulatedDevice VoiceModem() {
  SimulatedDevice device = DefaultSimulatedDevice();
  device.LineName = "Voice Modem";
  device.PermanentLineID = 1001;
  return device;
}
// Plays and records, but its driver has no voice-answer commands.
SimulatedDevice PlaybackModem() {
  SimulatedDevice device = VoiceModem();
  device.LineName = "Playback Modem";
  device.PermanentLineID = 1002;
  // A driver key of its own keeps this modem's driver values apart from the voice modem's when
  // both are installed.
  device.DriverKey += "2";
  device.DriverValues.erase("VoiceAnswer");
  return device;
}
// Differs in its media modes alone, so the voice field says "None" while caller ID stays "yes",
// and neither counts as a problem.
SimulatedDevice DataModem() {
  SimulatedDevice device = VoiceModem();
  device.LineName = "Data Modem";
  device.PermanentLineID = 1003;
  device.DriverKey += "3";
  device.MediaModes = LINEMEDIAMODE_DATAMODEM;
  return device;
}
// The one device here that turns a field red, which makes it the way to reach OK's question about
// problems.
SimulatedDevice ModemWithoutCallerID() {
  SimulatedDevice device = VoiceModem();
  device.LineName = "Plain Modem";
  device.PermanentLineID = 1004;
  device.DriverKey += "4";
  device.DriverValues.erase("EnableCallerID");
  return device;
}

// A system the dialog finds no fault with, so that a problem in most tests can come from the
// device alone. The fourth and fifth values are shown in reverse order, as "Linux 6.1.0 #1 SMP".
OSVersionRecord LinuxRecord() { return {VER_PLATFORM_POSIX, 6, 1, "#1 SMP", "Linux 6.1.0"}; }

// Takes the place of the help viewer: it notes the command and its data, and answers true as if
// help had opened.
class HelpRecorder final : public THelpService {
public:
  bool Help(const String&, UINT command, std::intptr_t data) override {
    requests.emplace_back(command, data);
    return true;
  }
  std::vector<std::pair<UINT, std::intptr_t>> requests;
};

class ModemSetupTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    char pattern[] = "/tmp/qvmodemsetup-XXXXXX";
    // mkdtemp replaces the X's in the array itself, so the pattern must be a writable array and
    // not a pointer to a literal.
    home = ::mkdtemp(pattern);
    previousProvider = SetLineServiceProvider(provider);
    previousHelp = SetHelpService(help);
    app->SetHelpFile("quorvel.hlp");
    previousVersion = SetVersionSource(std::make_shared<StaticVersionSource>(LinuxRecord()));
    // Created after the simulated provider is installed, and over the same registry that the
    // provider and the settings use.
    telephony = std::make_unique<AppTelephonyScope>(registry);
    settings = MakeSettings();
    // Stands for the program's main window: it notes each message and does nothing about it, so a
    // test has to play the program's part itself.
    program = MakeWindow("TMainForm", "Quorvel", [this](HWND, UINT message, WPARAM, LPARAM) {
      received.push_back(message);
      return LRESULT{0};
    });
  }
  void TearDown() override {
    // The form goes first because it works on the settings and the telephony released below.
    // Deleting null is harmless, which is why tests that free the form early set the pointer to
    // null.
    delete form;
    telephony.reset();
    settings.reset();
    SetVersionSource(previousVersion);
    SetHelpService(previousHelp);
    SetLineServiceProvider(previousProvider);
    fs::remove_all(home);
    FormsTest::TearDown();
  }

  // Every object made here uses the same folder and registry, so a second one shows what the first
  // really saved. A text reported through the callback fails the test.
  std::unique_ptr<TSettings> MakeSettings() {
    return std::make_unique<TSettings>(
        SettingsEnvironment{(home / "quorvel").string(), registry, [](const String& text) { ADD_FAILURE() << text; }});
  }
  void UseDevices(std::vector<SimulatedDevice> devices) {
    provider->SetDevices(std::move(devices));
    // A running telephony is shut down first, so that the initialisation below finds the new
    // devices instead of keeping the earlier list.
    if (AppTelephony().Initialized()) AppTelephony().ShutdownTapi();
    AppTelephony().InitializeTapi(program, "Quorvel");
  }
  // The dialog shown (not modally: the test clicks its controls itself).
  TModemSetupForm& Show() {
    // The pointer is overwritten, so a test that shows the dialog repeatedly must delete the
    // former one before calling this again.
    form = CreateNewForm<TModemSetupForm>(*app, *settings, program);
    form->Show();
    app->ProcessMessages();
    return *form;
  }
  std::vector<String> BoxTexts() const {
    std::vector<String> texts;
    for (const auto& box : messageBoxes->boxes) texts.push_back(box.text);
    return texts;
  }

  fs::path home;
  // Must stay declared before the provider, whose initialiser passes this registry on; members are
  // initialised in the order of their declaration.
  std::shared_ptr<MemoryRegistryStore> registry = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<SimulatedProvider> provider = std::make_shared<SimulatedProvider>(registry);
  std::shared_ptr<LineServiceProvider> previousProvider;
  std::shared_ptr<HelpRecorder> help = std::make_shared<HelpRecorder>();
  std::shared_ptr<THelpService> previousHelp;
  std::shared_ptr<VersionSource> previousVersion;
  std::unique_ptr<AppTelephonyScope> telephony;
  std::unique_ptr<TSettings> settings;
  HWND program = nullptr;
  std::vector<UINT> received;
  TModemSetupForm* form = nullptr;
};

TEST_F(ModemSetupTest, TheFieldsDescribeTheChosenDevice) {
  struct Case {
    const char* name;
    SimulatedDevice device;
    bool passthrough;
    const char* voice;
    const char* callerID;
    bool red;
  };
  // "Answer Call" disappears only when both conditions meet: passthrough is on and the driver
  // lacks the voice-answer commands. Either one alone leaves the full list, as the second and
  // third cases show.
  const std::vector<Case> cases = {
      {"voice modem", VoiceModem(), false, "Answer Call, Playback, Record", "yes", false},
      {"voice modem, passthrough", VoiceModem(), true, "Answer Call, Playback, Record", "yes", false},
      {"no voice-answer commands", PlaybackModem(), false, "Answer Call, Playback, Record", "yes", false},
      {"no voice-answer commands, passthrough", PlaybackModem(), true, "Playback, Record", "yes", false},
      {"data modem", DataModem(), false, "None", "yes", false},
      {"no caller ID", ModemWithoutCallerID(), false, "Answer Call, Playback, Record", "no", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDevices({c.device});
    settings->LineID = static_cast<int>(c.device.PermanentLineID);
    settings->Passthrough = c.passthrough;
    TModemSetupForm& dialog = Show();
    EXPECT_EQ(dialog.ModemListCB->Text(), c.device.LineName);
    // The program's own provider in words, not by its file name.
    EXPECT_EQ(dialog.ProviderEdit->Text(), "Simulated line");
    EXPECT_EQ(dialog.ProviderEdit->Hint(), "Simulated modem provider");
    EXPECT_EQ(dialog.VoiceSupportEdit->Text(), c.voice);
    EXPECT_EQ(dialog.CIDSupportEdit->Text(), c.callerID);
    EXPECT_EQ(dialog.CIDSupportEdit->Font().Color(), c.red ? clRed : clWindowText);
    EXPECT_EQ(dialog.DeviceProblem, c.red);
    EXPECT_EQ(dialog.OSEdit->Text(), "Linux 6.1.0 #1 SMP");
    EXPECT_EQ(dialog.UnimodemEdit->Text(), "UNKNOWN");
    EXPECT_FALSE(dialog.SystemProblem);
    // The passthrough cases open with a risky option stored, and showing the dialog must not ask
    // about it.
    EXPECT_THAT(BoxTexts(), ::testing::IsEmpty());
    delete form;
    form = nullptr;
  }
}

// The provider's version is that of the provider the configured line uses (the simulated one here), not of the
// Windows modem provider.
TEST_F(ModemSetupTest, TheSystemFieldsShowTheVersionsAndTheirProblems) {
  VS_FIXEDFILEINFO provider;
  // The high word comes before the low one, and MS before LS: 5 and 0, then 2195 and 1, read as
  // "5.0.2195.1".
  provider.dwFileVersionMS = (5u << 16) | 0;
  provider.dwFileVersionLS = (2195u << 16) | 1;
  // Replaces the Linux source from SetUp. The entry for unimdm.tsp is a decoy: if the dialog
  // looked there, the version expected below would not appear.
  SetVersionSource(std::make_shared<StaticVersionSource>(
      OSVersionRecord{VER_PLATFORM_WIN32_NT, 4, 0, "Service Pack 6", ""},
      std::map<String, VS_FIXEDFILEINFO>{{"simulated.tsp", provider}, {"unimdm.tsp", VS_FIXEDFILEINFO{}}}));
  UseDevices({VoiceModem()});
  TModemSetupForm& dialog = Show();
  EXPECT_EQ(dialog.Label6->Caption(), "Provider Version");
  EXPECT_EQ(dialog.OSEdit->Text(), "Windows NT 4.0 Service Pack 6");
  EXPECT_EQ(dialog.OSEdit->Font().Color(), clRed);
  EXPECT_EQ(dialog.UnimodemEdit->Text(), "5.0.2195.1");
  EXPECT_EQ(dialog.UnimodemEdit->Font().Color(), clWindowText);
  // The old system alone is enough for this, since the provider's version is shown in the normal
  // colour.
  EXPECT_TRUE(dialog.SystemProblem);
}

TEST_F(ModemSetupTest, TheConfiguredLineIsSelected) {
  struct Case {
    const char* name;
    std::vector<SimulatedDevice> devices;
    int lineID;
    int index;
    const char* provider;
  };
  // The index follows the permanent ID, not the ID's value as a position: 1003 is found second, so
  // index 1. The unknown 4711 falls back to index 0, and an empty list gives -1.
  const std::vector<Case> cases = {
      {"the configured one", {VoiceModem(), DataModem()}, 1003, 1, "Simulated line"},
      {"not installed: the first", {VoiceModem(), DataModem()}, 4711, 0, "Simulated line"},
      {"no modem: nothing, the fields empty", {}, 1001, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDevices(c.devices);
    settings->LineID = c.lineID;
    TModemSetupForm& dialog = Show();
    EXPECT_EQ(dialog.ModemListCB->Items().Count(), static_cast<int>(c.devices.size()));
    EXPECT_EQ(dialog.ModemListCB->ItemIndex(), c.index);
    EXPECT_EQ(dialog.ProviderEdit->Text(), c.provider);
    if (c.index < 0) {
      EXPECT_EQ(dialog.VoiceSupportEdit->Text(), "");
      EXPECT_EQ(dialog.CIDSupportEdit->Text(), "");
    }
    delete form;
    form = nullptr;
  }
}

TEST_F(ModemSetupTest, TheBoxesAskOnTheUsersRiskyClicksOnly) {
  struct Case {
    const char* name;
    // A pointer to a member which is itself a pointer: the form's box is reached with
    // (dialog.*c.box), and the option below likewise in the settings. One loop can so serve all
    // three boxes.
    TCheckBox* TModemSetupForm::*box;
    bool TSettings::*option;
    bool stored;
    int answer;
    const char* asked;  // null: no box
    bool after;
  };
  // The risky direction differs: for the warning it is clearing the box, for the other two ticking
  // it. For example, passthrough stored as false is ticked by the click, and Cancel sets it back
  // to false. The cases without a question still hold Cancel ready, so that an unwanted box would
  // show.
  const std::vector<Case> cases = {
      {"warning cleared, Cancel: ticked again", &TModemSetupForm::WarnErrorCB, &TSettings::WarnError, true, IDCANCEL, kWarnOff, true},
      {"warning cleared, OK", &TModemSetupForm::WarnErrorCB, &TSettings::WarnError, true, IDOK, kWarnOff, false},
      {"warning ticked: no question", &TModemSetupForm::WarnErrorCB, &TSettings::WarnError, false, IDCANCEL, nullptr, true},
      {"passthrough ticked, Cancel: cleared", &TModemSetupForm::PassthroughCB, &TSettings::Passthrough, false, IDCANCEL, kPassthroughOn, false},
      {"passthrough ticked, OK", &TModemSetupForm::PassthroughCB, &TSettings::Passthrough, false, IDOK, kPassthroughOn, true},
      {"passthrough cleared: no question", &TModemSetupForm::PassthroughCB, &TSettings::Passthrough, true, IDCANCEL, nullptr, false},
      {"reinit ticked, Cancel: cleared", &TModemSetupForm::ReinitCB, &TSettings::ReinitAfterCall, false, IDCANCEL, kReinitOn, false},
      {"reinit ticked, OK", &TModemSetupForm::ReinitCB, &TSettings::ReinitAfterCall, false, IDOK, kReinitOn, true},
      {"reinit cleared: no question", &TModemSetupForm::ReinitCB, &TSettings::ReinitAfterCall, true, IDCANCEL, nullptr, false},
  };
  // This modem's voice text changes with the passthrough box; with the voice modem the check at
  // the end of the loop could not tell the two states apart.
  UseDevices({PlaybackModem()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three start cleared, so that the case's own option is the only one that can be on.
    settings->WarnError = settings->Passthrough = settings->ReinitAfterCall = false;
    (*settings).*c.option = c.stored;
    TModemSetupForm& dialog = Show();
    // Emptied after the dialog is shown, so that the count below belongs to the click alone.
    messageBoxes->boxes.clear();
    messageBoxes->answers = {c.answer};
    (dialog.*c.box)->Click();
    EXPECT_EQ((dialog.*c.box)->Checked(), c.after);
    if (c.asked != nullptr) {
      ASSERT_EQ(messageBoxes->boxes.size(), 1u);
      EXPECT_EQ(messageBoxes->boxes[0].text, c.asked);
      EXPECT_EQ(messageBoxes->boxes[0].caption, "Quorvel");
      EXPECT_EQ(messageBoxes->boxes[0].flags, kConfirm);
    } else {
      EXPECT_THAT(BoxTexts(), ::testing::IsEmpty());
    }
    // The voice features follow the passthrough box whatever was answered.
    EXPECT_EQ(dialog.VoiceSupportEdit->Text(),
              dialog.PassthroughCB->Checked() ? "Playback, Record" : "Answer Call, Playback, Record");
    delete form;
    form = nullptr;
  }
}

// Setting a box in code clicks it: a refill with the risky options stored would ask about them, and Cancel would
// clear a stored option behind the user's back.
TEST_F(ModemSetupTest, ARefillAsksNothingAndKeepsTheStoredOptions) {
  UseDevices({VoiceModem()});
  settings->LineID = 1001;
  settings->WarnError = false;
  settings->Passthrough = true;
  settings->ReinitAfterCall = true;
  TModemSetupForm& dialog = Show();
  ASSERT_TRUE(IsModemSetupOpen());
  ASSERT_EQ(ModemSetupWindow(), dialog.Handle());
  // A modem appears; the program re-initialises and passes the news on to the dialog.
  provider->SetDevices({DataModem(), VoiceModem()});
  // Cancel is the answer that would undo a box, so a question asked during the refill would also
  // show in the check boxes below.
  messageBoxes->answers = {IDCANCEL, IDCANCEL, IDCANCEL};
  AppTelephony().Reinitialize();
  PostMessage(ModemSetupWindow(), UM_REINITIALIZED, 0, 0);
  app->ProcessMessages();
  EXPECT_THAT(BoxTexts(), ::testing::IsEmpty());
  EXPECT_THAT(dialog.ModemListCB->Items().Text(), "Data Modem\r\nVoice Modem\r\n");
  EXPECT_EQ(dialog.ModemListCB->ItemIndex(), 1) << "the stored device again";
  EXPECT_FALSE(dialog.WarnErrorCB->Checked());
  EXPECT_TRUE(dialog.PassthroughCB->Checked());
  EXPECT_TRUE(dialog.ReinitCB->Checked());
  dialog.OKBtn->Click();
  EXPECT_EQ(dialog.ModalResult(), mrOk);
  // The saved value is the device's ID, unchanged although its place in the list moved.
  EXPECT_EQ(settings->LineID, 1001);
  EXPECT_TRUE(settings->Passthrough);
  EXPECT_TRUE(settings->ReinitAfterCall);
}

TEST_F(ModemSetupTest, OKChecksForModemsAndProblems) {
  struct Case {
    const char* name;
    std::vector<SimulatedDevice> devices;
    int answer;
    const char* asked;
    TModalResult result;
    bool help;
  };
  // Cancel keeps the dialog open in both situations, but opens help only for the red field; with
  // no modem installed there is nothing to look up.
  const std::vector<Case> cases = {
      {"no modems, Cancel: stays open", {}, IDCANCEL, kNoModems, mrNone, false},
      {"no modems, OK: saved", {}, IDOK, kNoModems, mrOk, false},
      {"a red field, Cancel: help, stays open", {ModemWithoutCallerID()}, IDCANCEL, kProblems, mrNone, true},
      {"a red field, OK: saved", {ModemWithoutCallerID()}, IDOK, kProblems, mrOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDevices(c.devices);
    // Fresh settings keep an earlier case's saved values out. The old object can be released here
    // because the previous pass has already deleted the form that used it.
    settings = MakeSettings();
    settings->ReinitAfterCall = true;
    TModemSetupForm& dialog = Show();
    messageBoxes->boxes.clear();
    help->requests.clear();
    messageBoxes->answers = {c.answer};
    // Makes the box differ from the stored true, so that the option turns false only if OK really
    // saves. Clearing this box asks nothing, which leaves OK's question as the only one.
    dialog.ReinitCB->SetChecked(false);
    dialog.OKBtn->Click();
    ASSERT_EQ(messageBoxes->boxes.size(), 1u);
    EXPECT_EQ(messageBoxes->boxes[0].text, c.asked);
    EXPECT_EQ(messageBoxes->boxes[0].flags, kConfirm);
    EXPECT_EQ(dialog.ModalResult(), c.result);
    EXPECT_EQ(settings->ReinitAfterCall, c.result != mrOk) << "saved only on OK";
    if (c.help) {
      EXPECT_THAT(help->requests, ::testing::ElementsAre(std::pair<UINT, std::intptr_t>{HELP_CONTEXT, 301}));
    } else {
      EXPECT_THAT(help->requests, ::testing::IsEmpty());
    }
    delete form;
    form = nullptr;
  }
}

TEST_F(ModemSetupTest, AddLooksForModemsAgainAndPropertiesAsksTheProvider) {
  UseDevices({VoiceModem(), DataModem()});
  settings->LineID = 1003;
  TModemSetupForm& dialog = Show();
  // Drops what opening the dialog may have sent, so that the message found below comes from the
  // Add button.
  received.clear();
  dialog.AddBtn->Click();
  ASSERT_EQ(messageBoxes->boxes.size(), 1u);
  EXPECT_THAT(messageBoxes->boxes[0].text, ::testing::HasSubstr("ttyACM, ttyUSB, ttyS"));
  EXPECT_EQ(messageBoxes->boxes[0].flags, MB_OK | MB_ICONINFORMATION);
  app->ProcessMessages();
  EXPECT_THAT(received, ::testing::Contains(UM_REINITIALIZE));
  dialog.ModemPropertiesBtn->Click();
  EXPECT_THAT(provider->DialogCalls(), ::testing::Contains(::testing::StartsWith("lineConfigDialog 1 ")));
}

// The program's routine: modal over the program's window, not twice; OK saves MODEM and opens the chosen device.
TEST_F(ModemSetupTest, TheRoutineSavesTheSectionAndOpensTheChosenLine) {
  UseDevices({VoiceModem(), PlaybackModem()});
  settings->LineID = 1001;
  // Opens the first modem beforehand, so that the line found open at the end proves a change of
  // device.
  AppTelephony().OpenLine(AppTelephony().FindDevice(1001));
  // Starts as true, so that the check for false also fails if the handler never reached the second
  // call.
  bool second = true;
  // ShowModemSetup does not return until the dialog closes, so this window does the user's part
  // from inside the modal loop.
  HWND driver = MakeWindow("TTest", "", [&](HWND, UINT message, WPARAM, LPARAM) {
    if (message != WM_USER + 1) return LRESULT{0};
    auto* dialog = dynamic_cast<TModemSetupForm*>(app->FindComponent("ModemSetupForm"));
    if (dialog == nullptr || !dialog->Modal()) return LRESULT{0};
    // Called while the first dialog is still open: it must return false at once instead of opening
    // another or waiting.
    second = ShowModemSetup(program, *settings);
    dialog->ModemListCB->SetItemIndex(1);
    dialog->ReinitCB->SetChecked(false);
    dialog->OKBtn->Click();
    return LRESULT{0};
  });
  // Posted, not sent, and before the dialog exists: the message waits in the queue until the modal
  // loop fetches it.
  PostMessage(driver, WM_USER + 1, 0, 0);
  EXPECT_TRUE(ShowModemSetup(program, *settings));
  EXPECT_FALSE(second) << "not twice open";
  EXPECT_FALSE(IsModemSetupOpen());
  EXPECT_EQ(app->FindComponent("ModemSetupForm"), nullptr) << "freed";
  // Read through a new settings object, so the value comes from what was stored and not from the
  // fields in memory.
  EXPECT_EQ(MakeSettings()->LineID, 1002) << "MODEM saved";
  EXPECT_TRUE(AppTelephony().IsLineOpen());
  EXPECT_EQ(AppTelephony().LineName(), "Playback Modem");
  EXPECT_THAT(errors, ::testing::IsEmpty());
}

TEST_F(ModemSetupTest, ItLooksAsItsGoldenPicture) {
  // Declared before the scope that uses it and so destroyed after it, which keeps the engine alive
  // for as long as it is installed.
  TFixedTextEngine fixed;
  const ScopedTextEngine useFixed(fixed);
  // A fixed screen, set before the dialog is made, keeps the picture from depending on the
  // machine's monitors.
  SetMonitors({{{0, 0, 1024, 768}, {0, 0, 1024, 738}}});
  UseDevices({ModemWithoutCallerID()});
  TModemSetupForm& dialog = Show();
  EXPECT_TRUE(MatchesDialogGolden(dialog.Handle(), "modem_setup_red_field"));
}

} // namespace
} // namespace qv::testing
