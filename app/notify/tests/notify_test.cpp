// The notification object driven by simulated calls: the sleep gates of the popup, the sounds and the launch, the
// popup's life across reports and calls, blocking, and what happens when a call ends.
#include <gmock/gmock.h>

#include "app/notify/tests/notify_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A call up to its caller ID, left open on purpose: a test that needs the call to end appends
// "idle". The ring comes before the report, so a popup shown by it already knows of one ring.
const std::string kCall = "offer\nring\ncallerid number=9055551234 name=\"SMITH JOHN\"\n";

class NotifyTest : public NotifyFixture {
protected:
  // The play lines of the sound events.
  std::vector<std::string> Plays() {
    std::vector<std::string> plays;
    // Sounds() first waits for the sound thread, so the plays of everything queued so far are in
    // the list.
    for (const std::string& event : Sounds()) {
      if (event.starts_with("play ")) plays.push_back(event);
    }
    return plays;
  }
  // Clock values count in days, so adding 1 means 24 hours, far more than the scripts ever advance
  // the clock.
  void SleepForADay() { AppNotify().StartSleepMode(clock_.Now() + 1); }
};

TEST_F(NotifyTest, SleepGatesThePopupTheSoundsAndTheLaunchEachByItsOwnKey) {
  // While asleep, a SleepMode key of 1 holds its action back and 0 lets it through. The two
  // sleeping cases set opposite values for the popup on one side and the sounds and launch on the
  // other, so a gate reading the wrong key shows up. The last case is awake and uses the ordinary
  // switches instead.
  struct Case {
    const char* name;
    const char* settings;
    bool sleeping;
    bool popup;
    bool sounds;
    bool launch;
  } cases[] = {
      {"awake", "", false, true, true, true},
      {"asleep, the popup awake", "set SleepMode.Popup 0\nset SleepMode.Sounds 1\nset SleepMode.RunProgram 1", true,
       true, false, false},
      {"asleep, sounds and launch awake", "set SleepMode.Popup 1\nset SleepMode.Sounds 0\nset SleepMode.RunProgram 0",
       true, false, true, true},
      {"all switched off", "set POPUP.Enabled 0\nset SOUND.Enabled 0\nset CallHandling.RunPrograms 0", false, false,
       false, false},
  };
  // An ordinary file without the execute permission, so the launch is recorded in Opened() and not
  // in Ran().
  WriteFile("launch.txt");
  // The ring sound and then one file per digit of the number: 11 plays for ten digits.
  std::vector<std::string> allSounds = {"play qvsnd-ic.wav"};
  for (const std::string& digit : DigitPlays("9055551234")) allSounds.push_back(digit);
  bool opened = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneBook().Add("9055551234", {"Smith, John", "N", "", Path("launch.txt")});
    // Puts all six keys back to 1 first, so a case lists only what differs and inherits nothing
    // from the case before it.
    Run("set SleepMode.Popup 1\nset SleepMode.Sounds 1\nset SleepMode.RunProgram 1\nset POPUP.Enabled 1\n"
        "set SOUND.Enabled 1\nset CallHandling.RunPrograms 1");
    Run(c.settings);
    // The line is opened once, after the first case's settings, and stays open for the later
    // cases.
    if (!opened) Run("open");
    opened = true;
    if (c.sleeping) SleepForADay();
    // The journals grow over all cases. The sizes taken here mark where this call's events begin,
    // and the checks below look only at what was added after them.
    const std::size_t shown = popups_->journal.Events.size();
    const std::size_t played = Plays().size();
    const std::size_t launched = shell_->Opened().size();
    // The ring sound is heard before caller ID comes.
    Run("offer");
    // Called for its wait, not its result. A new playback stops the one before it, so if caller ID
    // came too early the ring sound might be cut off before it started and its play would be
    // missing from the list.
    Sounds();
    // The rest of the call without its first line, since the offer has already been run above.
    Run(kCall.substr(std::string("offer\n").size()));
    const std::vector<std::string> popup(popups_->journal.Events.begin() + static_cast<long>(shown),
                                         popups_->journal.Events.end());
    EXPECT_EQ(popup, c.popup ? std::vector<std::string>{"show Smith, John"} : std::vector<std::string>{});
    const std::vector<std::string> plays = Plays();
    const std::vector<std::string> sounds(plays.begin() + static_cast<long>(played), plays.end());
    EXPECT_EQ(sounds, c.sounds ? allSounds : std::vector<std::string>{});
    EXPECT_EQ(shell_->Opened().size() - launched, c.launch ? 1u : 0u);
    Run("idle");
    // The popup may or may not have survived the call's end, and sleep was started in some cases
    // only; both are cleared so that the next case begins awake and without a popup.
    if (AppNotify().Popup()) AppNotify().Popup()->Close();
    if (AppNotify().Sleeping()) AppNotify().EndSleepMode();
  }
}

TEST_F(NotifyTest, ARingingCallHasItsPopupPreparedBeforeCallerIDUnlessNoPopupWouldShowOrOneShows) {
  struct Case {
    const char* name;
    const char* settings;
    bool sleeping;
    bool prepared;
  } cases[] = {
      {"popups on", "", false, true},
      {"popups off", "set POPUP.Enabled 0", false, false},
      {"asleep for popups", "set SleepMode.Popup 1", true, false},
      {"asleep for sounds only", "set SleepMode.Popup 0\nset SleepMode.Sounds 1", true, true},
  };
  // With AutoClose off the popup outlives the call's end. The loop therefore closes it by hand,
  // and the last part of the test relies on it still being there.
  Run("set POPUP.AutoClose 0\nopen");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("set POPUP.Enabled 1\nset SleepMode.Popup 1\nset SleepMode.Sounds 1");
    Run(c.settings);
    if (c.sleeping) SleepForADay();
    // Cleared for each case, while the event journal keeps growing; `shown` is the event count a
    // preparation at this point must record.
    popups_->prepared.clear();
    const std::size_t shown = popups_->journal.Events.size();
    Run("offer\nring");
    // A vector holding just `shown` proves two things at once: there was one preparation, not one
    // for the offer and another for the ring, and no popup event of this call came before it.
    EXPECT_EQ(popups_->prepared, c.prepared ? std::vector<std::size_t>{shown} : std::vector<std::size_t>{})
        << "at the offer, before any popup of the call";
    Run("callerid number=9055551234 name=\"SMITH JOHN\"\nidle");
    if (AppNotify().Popup()) AppNotify().Popup()->Close();
    if (AppNotify().Sleeping()) AppNotify().EndSleepMode();
  }
  // The next call offered while the last one's popup still shows: that popup has drawn what one needs.
  Run("offer\ncallerid number=9055551234 name=\"SMITH JOHN\"\nidle");
  ASSERT_NE(AppNotify().Popup(), nullptr);
  popups_->prepared.clear();
  Run("offer");
  EXPECT_THAT(popups_->prepared, IsEmpty());
}

TEST_F(NotifyTest, ANewCallersReportReplacesThePopupAndAnUpdateOnlyUpdatesIt) {
  PhoneBook().Add("9055551234", {"Smith, John", "N", "", ""});
  PhoneBook().Add("4165550000", {"Jones, Mary", "N", "", ""});
  Run("set POPUP.AutoClose 0\nopen");
  Run(kCall);
  // The second report carries only a name, yet the popup is updated with "Smith, John", because
  // the phone book entry decides the display name. The next call then closes the old popup before
  // showing its own, and its ring counts from 1 again.
  Run("ring\ncallerid name=\"SMITH J\"\nidle\noffer\ncallerid number=4165550000\nring");
  EXPECT_THAT(popups_->journal.Events,
              ElementsAre("show Smith, John", "rings 2", "caller Smith, John", "close", "show Jones, Mary", "rings 1"));
  ASSERT_NE(AppNotify().Popup(), nullptr);
  // A popup the user closed is no longer updated.
  AppNotify().Popup()->Close();
  // Closing runs the callback given to the factory, after which the notification object no longer
  // offers the popup.
  EXPECT_EQ(AppNotify().Popup(), nullptr);
  Run("ring");
  // The popup double would have written "rings 2" had the ring still reached it.
  EXPECT_EQ(popups_->journal.Events.back(), "close");
}

TEST_F(NotifyTest, BlockedCallersAreAnsweredAndDroppedASecondAfterTheLineConnects) {
  // Each blocked case is paired with one that must be left alone: the same B entry with the
  // blocking of selected calls switched off, and a number not in the phone book. The last second
  // of each script is the delay before the drop.
  struct Case {
    const char* name;
    const char* script;
    bool blocked;
  } cases[] = {
      {"a B entry", "phonebook 9055551234 priority=B\nopen\noffer\ncallerid number=9055551234\nadvance 1000", true},
      {"a private caller", "set CallHandling.BlockPrivateCalls 1\nopen\noffer\ncallerid number=P\nadvance 1000", true},
      {"a B entry, selected calls not blocked",
       "set CallHandling.BlockSelectedCalls 0\nphonebook 9055551234 priority=B\nopen\noffer\n"
       "callerid number=9055551234\nadvance 1000",
       false},
      {"an unlisted caller", "open\noffer\ncallerid number=4165550000\nadvance 1000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.script);
    const SeenMessage* disconnected = Find(UM_DISCONNECTED);
    ASSERT_EQ(disconnected != nullptr, c.blocked);
    Run("advance 10");
    const SeenMessage* ended = Find(UM_CALLENDED);
    if (c.blocked) {
      EXPECT_EQ(disconnected->After - disconnected->Before, 1000);
      EXPECT_TRUE(disconnected->Blocked);
      ASSERT_NE(ended, nullptr);
      EXPECT_TRUE(ended->Blocked);
    } else {
      EXPECT_EQ(ended, nullptr);
      // Nobody answered the call, so it still stands where the caller ID report left it.
      EXPECT_EQ(AppTelephony().LineState(), TLineState::lsCallerID);
    }
    // Restores the two switches the cases change and closes the line, as each script opens it
    // itself. The phone book is not emptied, which is why the unlisted caller uses another number.
    Run("idle\nclose\nset CallHandling.BlockSelectedCalls 1\nset CallHandling.BlockPrivateCalls 0");
    // Find answers the first match, so messages of an earlier case would hide those of the next.
    seen_.clear();
  }
}

// A device without voice answering cannot answer a blocked caller; when someone picks the call up, the line reports
// it connected and the call is still dropped a second later and marked blocked: it was dropped.
TEST_F(NotifyTest, ABlockedCallerPickedUpOnADeviceWithoutVoiceIsDroppedAndMarked) {
  Run("device 0 name=\"No voice\" voice=0\nphonebook 9055551234 priority=B\nopen\noffer\n"
      "callerid number=9055551234\nadvance 2000");
  // Two seconds, twice the delay, have passed without a drop: the delay does not begin until the
  // line is connected.
  EXPECT_EQ(Find(UM_DISCONNECTED), nullptr);
  Run("connected\nadvance 10");
  const SeenMessage* disconnected = Find(UM_DISCONNECTED);
  ASSERT_NE(disconnected, nullptr);
  // `Before` is read when the message arrives and `After` once it is handled, so the whole second
  // passes within the handling of this one message.
  EXPECT_EQ(disconnected->After - disconnected->Before, 1000);
  const SeenMessage* ended = Find(UM_CALLENDED);
  ASSERT_NE(ended, nullptr);
  EXPECT_TRUE(ended->Blocked);
}

TEST_F(NotifyTest, APassthroughCallIsBlockedWithTheModemsVoiceAnswerAndHangUpCommands) {
  // The caller ID arrives here as raw modem text instead of a "callerid" line. Each
  // "expect-command" takes the next command sent to the modem and prints it to `out_`, so their
  // order is checked too.
  Run("set MODEM.Passthrough 1\nphonebook 9055551234 priority=B\nopen\noffer\n"
      "modem \"RING\\r\\nNMBR = 9055551234\\r\\nNAME = TELEMARKETER\\r\\n\"\nmodemwait 20\n"
      "expect-command\nexpect-command\nexpect-command\nexpect-command\nexpect-command");
  // Voice mode is entered before the answer (ATA) and left only after the hang-up (ATH).
  EXPECT_EQ(out_.str(), "command \"AT#CLS=8\"\ncommand \"AT#VLS=0\"\ncommand \"ATA\"\ncommand \"ATH\"\n"
                        "command \"AT#CLS=0\"\n");
  const SeenMessage* disconnected = Find(UM_DISCONNECTED);
  ASSERT_NE(disconnected, nullptr);
  EXPECT_EQ(disconnected->After - disconnected->Before, 1000);
  const SeenMessage* ended = Find(UM_CALLENDED);
  ASSERT_NE(ended, nullptr);
  // 1 marks the end of a call that had caller ID; a later test sends 0 for one without.
  EXPECT_EQ(ended->WParam, 1u);
  EXPECT_TRUE(ended->Blocked);
}

// Closing needs all three: AutoClose on, CloseOptions 0 and the box ticked. The first case has
// them all, and each of the others takes one away.
TEST_F(NotifyTest, TheCallEndClosesAPopupWhoseBoxIsTickedWhenTheOptionsSaySo) {
  struct Case {
    const char* settings;
    bool ticked;
    bool closed;
  } cases[] = {
      {"set POPUP.AutoClose 1\nset POPUP.CloseOptions 0", true, true},
      {"set POPUP.AutoClose 1\nset POPUP.CloseOptions 0", false, false},
      {"set POPUP.AutoClose 1\nset POPUP.CloseOptions 1", true, false},
      {"set POPUP.AutoClose 0\nset POPUP.CloseOptions 0", true, false},
  };
  Run("open");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.ticked ? " ticked" : " not ticked"));
    // The double reads this through the shared journal when asked, so it stands for the state of
    // the box at the call's end.
    popups_->journal.CloseWhenIdle = c.ticked;
    Run(c.settings);
    Run(kCall);
    ASSERT_NE(AppNotify().Popup(), nullptr);
    Run("idle");
    EXPECT_EQ(AppNotify().Popup() == nullptr, c.closed);
    // Closes what the case left open, so that the popup found in the next case is that case's own.
    if (AppNotify().Popup()) AppNotify().Popup()->Close();
  }
}

// Type 0 counts a call after a single ring. Type 1 compares the rings with NumRings: with 4 set, 3
// rings count nothing and 4 count one. Type 2 does not count this caller even after 9 rings, and
// with the alert disabled the type does not matter.
TEST_F(NotifyTest, TheCallAlertCountsCallsByItsType) {
  struct Case {
    const char* settings;
    int rings;
    int counted;
  } cases[] = {
      {"set CallAlert.AlertType 0", 1, 1},
      {"set CallAlert.AlertType 1\nset CallAlert.NumRings 4", 3, 0},
      {"set CallAlert.AlertType 1\nset CallAlert.NumRings 4", 4, 1},
      {"set CallAlert.AlertType 2", 9, 0},
      {"set CallAlert.Enabled 0\nset CallAlert.AlertType 0", 1, 0},
  };
  Run("open");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " rings " + std::to_string(c.rings));
    Run("set CallAlert.Enabled 1");
    Run(c.settings);
    // Brings the count back to 0, so the number checked below comes from this call alone.
    AppNotify().CancelAlert();
    Run("offer\nring " + std::to_string(c.rings) + "\ncallerid number=9055551234\nidle");
    EXPECT_EQ(AppNotify().AlertCount(), c.counted);
  }
  // The count adds up until it is cancelled.
  Run("set CallAlert.Enabled 1\nset CallAlert.AlertType 0");
  // Two complete calls in one script, with no cancel between them.
  Run(kCall + "idle\n" + kCall + "idle");
  EXPECT_EQ(AppNotify().AlertCount(), 2);
  AppNotify().CancelAlert();
  EXPECT_EQ(AppNotify().AlertCount(), 0);
}

TEST_F(NotifyTest, TheAutomaticExportRunsSilentlyUnderTheHourglassAfterACallWithCallerID) {
  Run("set AutoExport.Enabled 1\nset AutoExport.Path /tmp/calls.csv\nopen");
  // Sets a known cursor first, so that a restored cursor can be told from the hourglass.
  SetCursor(LoadCursor(IDC_ARROW));
  Run(kCall + "idle");
  EXPECT_THAT(exports_.Silent, ElementsAre(true));
  EXPECT_THAT(exports_.Cursor, ElementsAre(LoadCursor(IDC_WAIT)));
  EXPECT_THAT(exports_.Path, ElementsAre("/tmp/calls.csv"));
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_ARROW));
  // A failing export leaves the cursor as it found it.
  exports_.Raise = true;
  // Sends the call's end straight to the notification object, with 1 for caller ID present, so the
  // export runs again without a new call. Its exception must not leave the message handler.
  EXPECT_NO_THROW(SendMessage(AppNotify().Handle(), UM_CALLENDED, 1));
  // The double notes the run before it throws, so the failed run counts as the second.
  EXPECT_EQ(exports_.Silent.size(), 2u);
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_ARROW));
  // Switched off, nothing is exported.
  exports_.Raise = false;
  Run("set AutoExport.Enabled 0\n" + kCall + "idle");
  EXPECT_EQ(exports_.Silent.size(), 2u);
}

// An export that fails never reaches the caller: the failure is written once to the modem activity log and kept for
// the status line, the export runs again after the next call, and one that works clears it.
TEST_F(NotifyTest, AFailedAutomaticExportIsReportedOnceAndRetriedAfterTheNextCall) {
  Run("set AutoExport.Enabled 1\nset AutoExport.Path /tmp/calls.csv\nopen");
  const String engineText = "The automatic export failed: disk full\r\n";
  const String fileText = "The automatic export failed: '/tmp/calls.csv' is not a regular file\r\n";
  // The steps build on each other and must keep their order: whether a failure is written depends
  // on the one kept from the step before. The repeated error adds nothing, a different one adds
  // its line, and after a working export the first error is written again.
  struct Step {
    const char* name;
    bool raise;
    int result;
    const char* failure;    // ExportFailure afterwards
    String activity;        // the modem activity log afterwards
  } steps[] = {
      {"an engine error", true, 0, "disk full", engineText},
      {"the same error again", true, 0, "disk full", engineText},
      {"a file that cannot be written", false, -1, "'/tmp/calls.csv' is not a regular file", engineText + fileText},
      {"an export that works", false, 3, "", engineText + fileText},
      {"the first error anew", true, 0, "disk full", engineText + fileText + engineText},
  };
  // Stays set for every step. The working export answers 3 and must leave no failure, so the text
  // matters only when the result is -1.
  exports_.FailureText = "'/tmp/calls.csv' is not a regular file";
  std::size_t runs = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    exports_.Raise = step.raise;
    exports_.Result = step.result;
    // Each call runs the export once more, even right after a failure.
    EXPECT_NO_THROW(Run(kCall + "idle"));
    EXPECT_EQ(exports_.Silent.size(), ++runs);
    EXPECT_EQ(AppNotify().ExportFailure(), step.failure);
    EXPECT_EQ(AppTelephony().ModemActivity().Text(), step.activity);
  }
}

TEST_F(NotifyTest, ACallEndWithoutCallerIDNeitherClosesNorCountsNorExports) {
  Run("set AutoExport.Enabled 1\nset CallAlert.AlertType 0\nopen");
  Run(kCall);
  ASSERT_NE(AppNotify().Popup(), nullptr);
  // The call did report its number, so the 0 sent here is the only thing telling the handler that
  // there was no caller ID.
  SendMessage(AppNotify().Handle(), UM_CALLENDED, 0);
  EXPECT_NE(AppNotify().Popup(), nullptr);
  EXPECT_EQ(AppNotify().AlertCount(), 0);
  EXPECT_THAT(exports_.Silent, IsEmpty());
}

// The line is closed and opened again once per call end, with or without caller ID: the telephony object's own
// step, which the notification object does not repeat.
TEST_F(NotifyTest, ReinitAfterCallReopensTheLineOncePerCall) {
  Run("set MODEM.ReinitAfterCall 1\nopen");
  // The first call has caller ID and the second has none. Each end closes and reopens the line,
  // which with the opening above makes two closes and three opens.
  Run(kCall + "idle\noffer\nring\nidle");
  const std::vector<UINT> seen = Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), UM_LINECLOSED), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), UM_LINEOPENED), 3);
  EXPECT_TRUE(AppTelephony().IsLineOpen());
}

TEST_F(NotifyTest, RunCallerProgramOpensOnlyAnExistingFile) {
  WriteFile("program.sh");
  EXPECT_TRUE(AppNotify().RunCallerProgram(Path("program.sh")));
  EXPECT_FALSE(AppNotify().RunCallerProgram(""));
  EXPECT_FALSE(AppNotify().RunCallerProgram(Path("missing.sh")));
  // A folder exists but is not a file, so it is refused as well.
  EXPECT_FALSE(AppNotify().RunCallerProgram(home_.string()));
  // One entry only: the three refused paths never reached the shell.
  EXPECT_THAT(shell_->Opened(), ElementsAre(Path("program.sh")));
  EXPECT_THAT(shell_->Ran(), ::testing::IsEmpty());
}

// The desktop's opener never runs a program (it shows a script in an editor, or refuses it): an executable file is
// started itself.
TEST_F(NotifyTest, RunCallerProgramStartsAnExecutableFile) {
  WriteFile("caller.sh");
  // The execute permission is the only difference from the file in the test above, and it moves
  // the launch from Opened() to Ran().
  fs::permissions(home_ / "caller.sh", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(AppNotify().RunCallerProgram(Path("caller.sh")));
  EXPECT_THAT(shell_->Ran(), ElementsAre(Path("caller.sh")));
  EXPECT_THAT(shell_->Opened(), ::testing::IsEmpty());
}

} // namespace
} // namespace qv::testing
