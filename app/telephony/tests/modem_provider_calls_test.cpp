// The telephony object over the modem provider: the modem's own RING offers the call and the provider reads the
// caller-ID text, so the program gets caller ID through the line API (no passthrough). The transcripts of the
// passthrough tests give the same call records this way.
#include <gtest/gtest.h>

#include "app/telephony/telephony.h"
#include "app/telephony/tests/caller_id_transcripts.h"
#include "app/telephony/tests/telephony_fixture.h"
#include "platform/telephony/dialing_location.h"
#include "platform/telephony/tests/scripted_ports.h"
#include "platform/winsys/message_loop.h"

namespace qv {
namespace {

using telephony_test::ScriptedPorts;

class ModemProviderCalls : public TelephonyFixture {
protected:
  ModemProviderCalls() {
    SetLineServiceProvider(modemProvider_);
    telephony_ = std::make_unique<CTelephony>(registry_);
    telephony_->InitializeTapi(window_, "Quorvel");
    telephony_->OpenLine(0);
    ProcessMessages();
    messages_.clear();
  }
  // The telephony object ends while the modems it used are still there.
  ~ModemProviderCalls() override { telephony_.reset(); }

  void Say(const std::string& text) { ScriptedPorts::SendAndSettle(modem_, text, *modemProvider_); }
  void Advance(std::uint32_t ms) {
    for (std::uint32_t done = 0; done < ms; done += 10) {
      clock_.Advance(10);
      ProcessMessages();
    }
  }

  ScriptedPorts ports_{clock_};
  PtyModem& modem_ = ports_.Plug("ttyUSB0");
  std::shared_ptr<ModemProvider> modemProvider_ = std::make_shared<ModemProvider>(ports_.Options(), registry_);
};

TEST_F(ModemProviderCalls, TheTranscriptsOfThePassthroughTestsGiveTheSameCallRecords) {
  for (const CallerIDTranscript& c : CallerIDTranscripts()) {
    SCOPED_TRACE(c.label);
    messages_.clear();
    for (const std::string& read : c.reads) Say(read);
    // Here a call begins with the modem's RING: caller ID without one is held for the ring that follows.
    const int rings = std::max(c.rings, 1);
    if (c.rings == 0) Say("RING\r\n");
    const TCallerIDInfo& call = telephony_->CallerID();
    EXPECT_EQ(call.Number, c.number);
    EXPECT_EQ(call.Name, c.name);
    EXPECT_EQ(call.Status, c.status);
    EXPECT_EQ(call.Rings, rings);
    EXPECT_EQ(Count(UM_INCOMINGCALL), 1);
    EXPECT_EQ(Count(UM_CALLERID), 1);
    EXPECT_EQ(Count(UM_RING), rings);
    Advance(ScriptedPorts::kRingTimeoutMs + 10);
    EXPECT_EQ(telephony_->LineState(), TLineState::lsIdle);
    ASSERT_GE(messages_.size(), 2u);
    EXPECT_EQ(messages_[messages_.size() - 2], std::make_pair(UM_CALLENDED, WPARAM{1}));
    EXPECT_EQ(messages_.back().first, UM_LINEIDLE);
  }
}

// The modem provider keeps no dialing locations: the line API's own stands in, and the area code stored for it is
// the local area code of a telephony object made afterwards, as at the program's next start.
TEST_F(ModemProviderCalls, TheStoredOwnLocationGivesTheLocalAreaCodeAfterARestart) {
  WriteDialingLocation({"Home", "905"});
  telephony_.reset();
  telephony_ = std::make_unique<CTelephony>(registry_);
  telephony_->InitializeTapi(window_, "Quorvel");
  EXPECT_EQ(telephony_->LocalAreaCode(), "905");
}

} // namespace
} // namespace qv
