// The telephony object against the simulated provider: failures it raises, flags tested by bit, structures from
// a provider that lies, the device-specific area, passthrough calls and the notify window's lifetime.
#include <gtest/gtest.h>

#include "app/telephony/scenario_runner.h"
#include "app/telephony/telephony.h"
#include "app/telephony/tests/telephony_fixture.h"
#include "platform/config/registry_store.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// Tests choose the point at which the telephony object comes to life: nothing is built until
// Telephony() is first called, so the provider can be set up before that.
class TelephonyTest : public TelephonyFixture {
protected:
  // After telephony_.reset() the next call builds a new object over the same registry, which is
  // how the looping tests start each round afresh.
  CTelephony& Telephony() {
    if (!telephony_) telephony_ = std::make_unique<CTelephony>(registry_);
    return *telephony_;
  }
  // Initializing must come before opening. The messages of both steps are dropped, so a test's
  // expected list starts with what happens after the line is open.
  void Open() {
    Telephony().InitializeTapi(window_, "Quorvel");
    Telephony().OpenLine(0);
    messages_.clear();
  }
};

TEST_F(TelephonyTest, RaisesItsFailuresAndChangesNothing) {
  // The failure is spent on the attempt below: Open() further down initializes the same object
  // without trouble.
  provider_->Fail("lineInitialize", 1);
  // The inner handler checks the text and rethrows, so EXPECT_THROW still notices when nothing was
  // thrown at all.
  EXPECT_THROW(
      {
        try {
          Telephony().InitializeTapi(window_, "Quorvel");
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Unable to initialize TAPI");
          throw;
        }
      },
      Exception);
  EXPECT_FALSE(Telephony().Initialized());
  Open();
  // ADD_FAILURE records a missing exception without throwing, so the cases after it still run.
  const auto raises = [](const std::function<void()>& action, const char* message) {
    try {
      action();
      ADD_FAILURE() << "no exception, expected " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  raises([&] { Telephony().InitializeTapi(window_, "Quorvel"); }, "TAPI already initialized");
  raises([&] { Telephony().OpenLine(0); }, "Line already open");
  EXPECT_EQ(Telephony().LineState(), TLineState::lsIdle);
  Telephony().CloseLine();
  // The line is closed by now, so the refusal comes from the device number and not from a line
  // already open.
  raises([&] { Telephony().OpenLine(5); }, "Unable to negotiate TAPI API version");
  provider_->Fail("lineOpen", 1);
  raises([&] { Telephony().OpenLine(0); }, "Unable to open line device");
  EXPECT_FALSE(Telephony().IsLineOpen());
  raises([&] { Telephony().FindDevice(4242); }, "Unable to find specified line device");
  raises([&] { Telephony().CheckDeviceSupport(9); }, "Unable to find specified line device");
  // With one device the valid index is 0, so 1 is the first index past the end.
  EXPECT_THROW(Telephony().GetDevice(1), EListError);
}

TEST_F(TelephonyTest, ActsOnFlagSetsThatCarryTheBitAmongOthers) {
  Open();
  provider_->Offer();
  ProcessMessages();
  // The ring count is taken from the low 16 bits of the last argument: 0x10003 gives 3, not 65539.
  // The extra LINEDEVSTATE_OTHER bit would defeat a comparison of the whole flag word.
  Telephony().TapiLineCallback(0, LINE_LINEDEVSTATE, 0, LINEDEVSTATE_RINGING | LINEDEVSTATE_OTHER, 0, 0x10003);
  EXPECT_EQ(Telephony().CallerID().Rings, 3);
  provider_->SendCallerID("4165551234", "SMITH JOHN", LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID);
  ProcessMessages();
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLERID}));
  EXPECT_EQ(Telephony().CallerID().Number, "4165551234");
  // Reports without the bit change nothing.
  Telephony().TapiLineCallback(Telephony().Call(), LINE_CALLINFO, 0, LINECALLINFOSTATE_CALLEDID, 0, 0);
  // Taken for a ring, this report would add a message and turn the count into 7; the last check
  // still finds 3.
  Telephony().TapiLineCallback(0, LINE_LINEDEVSTATE, 0, LINEDEVSTATE_CONNECTED, 0, 7);
  EXPECT_EQ(messages_.size(), 3u);
  // A new call does not reset the ring count: the line's ring report sets it.
  Telephony().ResetCall();
  EXPECT_EQ(Telephony().CallerID().Rings, 3);
}

TEST_F(TelephonyTest, ASecondOfferWhileACallIsOnEndsTheFirstAndDeallocatesIt) {
  Open();
  provider_->Offer();
  provider_->SendCallerID("4165551234", "SMITH JOHN");
  ProcessMessages();
  const HCALL first = Telephony().Call();
  provider_->Offer();
  ProcessMessages();
  EXPECT_NE(Telephony().Call(), first);
  EXPECT_EQ(Telephony().LineState(), TLineState::lsOffering);
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_CALLERID, UM_CALLENDED, UM_INCOMINGCALL}));
  // Index 2 is the first call's UM_CALLENDED. Its wParam is 1 here, where a caller ID had arrived,
  // and 0 in the passthrough test, where none had.
  EXPECT_EQ(messages_[2].second, 1u);
  // The handle is asked about directly: LINEERR_INVALCALLHANDLE shows that the first call was
  // deallocated and not merely replaced in the telephony object.
  LineBuffer info(4096);
  EXPECT_EQ(lineGetCallInfo(first, info.Bytes()), LINEERR_INVALCALLHANDLE);
  // The second call goes on as any call does.
  provider_->SetCallState(LINECALLSTATE_IDLE);
  ProcessMessages();
  EXPECT_EQ(Numbers().back(), UM_LINEIDLE);
  // One UM_CALLENDED for each call: the first when the second offer came, the second when its call
  // went idle.
  EXPECT_EQ(Count(UM_CALLENDED), 2);
}

TEST_F(TelephonyTest, ALyingProviderGivesEmptyTextsNeverACrash) {
  for (const LieMode mode : {LieMode::OffsetsBeyondUsed, LieMode::OffsetsWrapAround, LieMode::HugeSizes,
                             LieMode::UsedBeyondBuffer, LieMode::NeededHuge, LieMode::NoTerminator}) {
    SCOPED_TRACE(static_cast<int>(mode));
    provider_->Lie = mode;
    // The old object goes before Open(), so that the new one reads the device structures under
    // this round's kind of lie.
    telephony_.reset();
    Open();
    ASSERT_EQ(Telephony().GetDeviceCount(), 1);
    const TLineDevInfo& device = Telephony().GetDevice(0);
    // A name whose end cannot be trusted may carry stray characters, but the test bounds them at
    // 64 beyond the real name.
    EXPECT_LE(device.Name.size(), String("Simulated Voice Modem").size() + 64);
    EXPECT_FALSE(device.Hangup.empty());
    provider_->Offer();
    provider_->SendCallerID("4165551234", "SMITH JOHN");
    ProcessMessages();
    const String number = Telephony().CallerID().Number;
    // Either the number was unusable and the placeholder stands in, or it was read; starts_with
    // allows for characters trailing an unterminated text.
    EXPECT_TRUE(number == "UNAVAILABLE" || number.starts_with("4165551234")) << number;
    // Ending the call returns the line to idle, so the next mode does not begin in the middle of a
    // call.
    provider_->SetCallState(LINECALLSTATE_IDLE);
    ProcessMessages();
    EXPECT_EQ(Telephony().LineState(), TLineState::lsIdle);
  }
}

TEST_F(TelephonyTest, ReadsTheDriverKeyOnlyFromADeviceSpecificAreaLongerThanEightBytes) {
  SimulatedDevice device = DefaultSimulatedDevice();
  const String key = device.DriverKey;
  // Lays two 32-bit values out as the 8 raw bytes that precede the key in the area.
  const auto words = [](DWORD a, DWORD b) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &a, 4);
    std::memcpy(bytes.data() + 4, &b, 4);
    return bytes;
  };
  struct Case {
    std::string area;
    bool callerID;
  };
  // Areas of 8, 5 and 0 bytes leave no room for a key, so caller ID stays off. With the key behind
  // the 8 bytes it is found, whether or not a zero byte closes it.
  for (const Case& c : {Case{words(1, 8), false}, Case{words(1, 8).substr(0, 5), false},
                        Case{words(1, 8) + std::string(key), true}, Case{words(1, 8) + std::string(key) + '\0', true},
                        Case{"", false}}) {
    device.DevSpecific = c.area;
    provider_->SetDevices({device});
    telephony_.reset();
    Telephony().InitializeTapi(window_, "Quorvel");
    ASSERT_EQ(Telephony().GetDeviceCount(), 1);
    EXPECT_EQ(Telephony().GetDevice(0).CallerIDEnabled, c.callerID) << c.area.size();
    EXPECT_EQ(Telephony().CheckDeviceSupport(0), c.callerID ? 0 : kProblemCallerID);
  }
}

TEST_F(TelephonyTest, PassthroughCallTakesThePortAndIsDroppedEightSecondsAfterTheOffer) {
  testing::TestFolder folder;
  TSettings settings(SettingsEnvironment{folder / "quorvel", registry_, [](const String&) {}});
  settings.Passthrough = true;
  // Applied before Open(), so the mode is already set when the offer arrives.
  Telephony().ApplySettings(settings);
  EXPECT_TRUE(Telephony().Passthrough());
  Open();
  EXPECT_EQ(GetLineDevInfo(Telephony(), settings), nullptr);  // MODEM/LineID names no device yet
  // The setting holds the permanent ID, not the list index, and the lookup answers with the
  // object's own entry, hence the comparison of addresses.
  settings.LineID = static_cast<int>(Telephony().GetDevice(0).PermanentLineID);
  EXPECT_EQ(GetLineDevInfo(Telephony(), settings), &Telephony().GetDevice(0));

  provider_->Offer();
  ProcessMessages();
  EXPECT_EQ(provider_->LastBearerMode(), LINEBEARERMODE_PASSTHROUGH);
  EXPECT_NE(Telephony().CommHandle(), 0u);
  EXPECT_TRUE(Telephony().DropTimer().Enabled());
  provider_->SetCallState(LINECALLSTATE_CONNECTED);  // ignored in passthrough mode
  // 799 steps of 10 ms bring the clock to 7990 ms with the call still offered; the single step
  // after the loop reaches 8000 and drops it. Messages are processed at each step so that a timer
  // firing early would be seen.
  for (int ms = 0; ms < 7990; ms += 10) {
    clock_.Advance(10);
    ProcessMessages();
  }
  EXPECT_EQ(Telephony().LineState(), TLineState::lsOffering);
  clock_.Advance(10);
  ProcessMessages();
  EXPECT_EQ(Telephony().LineState(), TLineState::lsIdle);
  EXPECT_EQ(Telephony().CommHandle(), 0u);
  EXPECT_FALSE(Telephony().DropTimer().Enabled());
  // The ignored connected state leaves no trace between the offer and the end.
  EXPECT_EQ(messages_, (std::vector<std::pair<UINT, WPARAM>>{
                           {UM_INCOMINGCALL, 0}, {UM_CALLENDED, 0}, {UM_LINEIDLE, 0}}));
}

TEST_F(TelephonyTest, SendsNothingToAWindowThatNoLongerExists) {
  Open();
  DestroyWindow(window_);
  // Cleared after the window is gone, so anything it received while being destroyed does not
  // count.
  messages_.clear();
  provider_->Offer();
  ProcessMessages();
  EXPECT_EQ(Telephony().LineState(), TLineState::lsOffering);
  // Shutting down normally announces UM_TAPISHUTDOWN, so this is a second occasion on which a
  // message could have been sent.
  Telephony().ShutdownTapi();
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TelephonyTest, ReinitialisingAClosedLineLeavesItClosed) {
  Telephony().InitializeTapi(window_, "Quorvel");
  messages_.clear();
  Telephony().Reinitialize();
  // UM_REINITIALIZED carries 1 although no line was opened: a line that was closed beforehand does
  // not count as a failure.
  EXPECT_EQ(messages_, (std::vector<std::pair<UINT, WPARAM>>{
                           {UM_TAPISHUTDOWN, 0}, {UM_TAPIINITIALIZED, 0}, {UM_REINITIALIZED, 1}}));
  EXPECT_FALSE(Telephony().IsLineOpen());
}

// A line the provider takes away is tried again every retry period of the clock: its own device only, one
// UM_LINELOST per loss, and "Modem found again" once the line has worked; the user closing the line ends the trying.
TEST_F(TelephonyTest, ALostLineIsOpenedAgainOnceItsDeviceIsBack) {
  SimulatedDevice first;
  first.PermanentLineID = 100;
  first.LineName = "First";
  SimulatedDevice second = first;
  second.PermanentLineID = 200;
  second.LineName = "Second";
  provider_->SetDevices({first, second});
  Telephony().InitializeTapi(window_, "Quorvel");
  Telephony().OpenLine(1);
  // Index 1 is "Second", the open device; "First" stays available as the tempting wrong choice for
  // the retries.
  provider_->RemoveDevice(1);
  provider_->CloseLine();
  ProcessMessages();
  EXPECT_EQ(Count(UM_LINELOST), 1);
  EXPECT_TRUE(Telephony().Recovering());

  AdvanceVirtualClock(clock_, 3 * CTelephony::kRecoveryIntervalMs);
  EXPECT_FALSE(Telephony().IsLineOpen()); // the other device is never opened in its place
  EXPECT_EQ(Count(UM_LINELOST), 1);

  provider_->SetDevices({first, second});
  AdvanceVirtualClock(clock_, CTelephony::kRecoveryIntervalMs);
  ASSERT_TRUE(Telephony().IsLineOpen());
  EXPECT_EQ(Telephony().LineName(), "Second");
  // Reopening alone is not reported: the log message comes one retry period later, with the line
  // still open.
  EXPECT_EQ(Count(UM_MODEMLOG), 0);
  AdvanceVirtualClock(clock_, CTelephony::kRecoveryIntervalMs);
  EXPECT_EQ(Count(UM_MODEMLOG), 1);
  EXPECT_EQ(Telephony().ModemLog(), "Modem found again");
  EXPECT_EQ(messages_.back(), (std::pair<UINT, WPARAM>{UM_REINITIALIZED, 1}));
  EXPECT_FALSE(Telephony().Recovering());

  provider_->CloseLine();
  ProcessMessages();
  EXPECT_EQ(Count(UM_LINELOST), 2);
  Telephony().CloseLine();
  EXPECT_FALSE(Telephony().Recovering());
  // Both devices are present, so a retry still running would reopen the line within these three
  // periods.
  AdvanceVirtualClock(clock_, 3 * CTelephony::kRecoveryIntervalMs);
  EXPECT_FALSE(Telephony().IsLineOpen());
  EXPECT_EQ(Count(UM_LINELOST), 2);
}

TEST_F(TelephonyTest, ModemDialogsReachTheProvider) {
  provider_->Locations = {{1, "Default Location", "416", 1}};  // its own dialing properties, not the line API's
  Open();
  Telephony().ShowConfigDialog(0, window_);
  Telephony().ShowTranslateDialog(window_);
  // The provider logs dialog calls as text, so this checks their order and arguments too.
  EXPECT_EQ(provider_->DialogCalls(), (std::vector<String>{"lineConfigDialog 0 ", "lineTranslateDialog 0 20001"}));
}

} // namespace
} // namespace qv
