// Passthrough calls over a pseudo-terminal modem: the caller-ID text in the shapes modems send it, rings and the
// drop timer, blocking by the modem's command lists one per "OK", and the port threads ending with the call, the
// line or the object without deadlock (these tests also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/telephony/telephony.h"
#include "app/telephony/tests/caller_id_transcripts.h"
#include "app/telephony/tests/telephony_fixture.h"
#include "platform/config/registry_store.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"
#include "platform/serial/comm_handles.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

using namespace std::string_literals;

class PassthroughTest : public TelephonyFixture {
protected:
  // `realTime`: the system clock, for a modem that answers by itself (its answers are read once 20 ms passed).
  explicit PassthroughTest(bool realTime = false) : TelephonyFixture(realTime) {
    provider_->CommPortSource = [this, source = provider_->CommPortSource](DWORD deviceID) {
      provider_->Modem(deviceID).SetAnswering(answering_);
      return source(deviceID);
    };
    telephony_ = std::make_unique<CTelephony>(registry_);
    TSettings settings(SettingsEnvironment{folder_ / "quorvel", registry_, [](const String&) {}});
    settings.Passthrough = true;
    telephony_->ApplySettings(settings);
    telephony_->InitializeTapi(window_, "Quorvel");
    telephony_->OpenLine(0);
    messages_.clear();
  }
  ~PassthroughTest() override {
    onMessage_ = nullptr;
    telephony_.reset();
  }

  // The modem log is taken as it is announced; every message is shown to onMessage_.
  void Received(UINT message, WPARAM wParam) override {
    if (message == UM_MODEMLOG && telephony_) {
      logs_.push_back(telephony_->ModemLog());
    } else {
      TelephonyFixture::Received(message, wParam);
    }
    if (onMessage_) onMessage_(message);
  }

  CTelephony& T() { return *telephony_; }
  PtyModem& Modem() { return provider_->Modem(0); }

  // Pumps until `done` holds; false when it did not within a generous real-time bound.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      ProcessMessages();
      std::this_thread::yield();
    }
    return true;
  }
  void Advance(int ms) {
    for (int done = 0; done < ms; done += 10) {
      clock_.Advance(10);
      ProcessMessages();
    }
  }

  void Offer() {
    provider_->Offer();
    ProcessMessages();
    ASSERT_EQ(T().LineState(), TLineState::lsOffering);
    expected_ = T().ModemBytesReceived();
  }
  // The modem sends `text` in one burst and pauses: the program reads it (in reads of at most 512 bytes) and
  // parses it. The pause waits for the program to take the text in, so the main thread keeps serving meanwhile.
  void Say(const std::string& text) {
    Modem().Send(text);
    expected_ += text.size();
    std::atomic<bool> paused = false;
    std::thread pauser([&] {
      Modem().Pause(TReadComm::kReadIntervalMs);
      paused = true;
    });
    const bool parsed = PumpUntil([&] { return paused && T().ModemBytesReceived() >= expected_; });
    pauser.join();
    ASSERT_TRUE(parsed) << text << " received " << T().ModemBytesReceived() << " of " << expected_;
  }
  // The next command the program wrote to the modem, without its line end.
  String NextCommand() {
    std::optional<String> command;
    EXPECT_TRUE(PumpUntil([&] { return (command = Modem().NextCommand(0)).has_value(); }));
    return command.value_or("");
  }

  testing::TestFolder folder_;
  bool answering_ = false;
  std::vector<String> logs_;
  std::function<void(UINT)> onMessage_;
  std::uint64_t expected_ = 0;
};

TEST_F(PassthroughTest, CallerIDBlocksInTheShapesModemsSendFillTheCallRecord) {
  const std::vector<CallerIDTranscript>& cases = CallerIDTranscripts();
  for (const CallerIDTranscript& c : cases) {
    messages_.clear();
    Offer();
    for (const std::string& read : c.reads) Say(read);
    const TCallerIDInfo& call = T().CallerID();
    EXPECT_EQ(call.Number, c.number) << c.label;
    EXPECT_EQ(call.Name, c.name) << c.label;
    EXPECT_EQ(call.Status, c.status) << c.label;
    EXPECT_EQ(call.Rings, c.rings) << c.label;
    EXPECT_EQ(Count(UM_CALLERID), 1) << c.label;
    EXPECT_EQ(Count(UM_RING), c.rings) << c.label;
    T().DropCall();
    ProcessMessages();
    EXPECT_EQ(T().LineState(), TLineState::lsIdle) << c.label;
    EXPECT_EQ(T().CommHandle(), 0u) << c.label;
    ASSERT_GE(messages_.size(), 2u);
    EXPECT_EQ(messages_[messages_.size() - 2], std::make_pair(UM_CALLENDED, WPARAM{1})) << c.label;
    EXPECT_EQ(messages_.back().first, UM_LINEIDLE) << c.label;
  }
  // Every piece of modem text was reported as it came, NUL bytes left out.
  EXPECT_EQ(logs_.front(), cases[0].reads[0]);
  EXPECT_EQ(std::count(logs_.begin(), logs_.end(), "51234\r\nNAME = SMI"), 1);
  for (const String& log : logs_) EXPECT_EQ(log.find('\0'), String::npos);
}

TEST_F(PassthroughTest, ALineTheModemNeverEndedIsDroppedWhenTheCallEnds) {
  Offer();
  // The number was cut off by the end of the call: "NMBR = 41655" is not a number.
  Say("RING\r\nNMBR = 41655");
  EXPECT_EQ(Count(UM_CALLERID), 0);
  Advance(8000);
  EXPECT_EQ(T().CallerID().Number, "");
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLENDED, UM_LINEIDLE}));
  EXPECT_EQ(messages_[2].second, 0u);

  // Nor does it become the start of the next call's first line.
  messages_.clear();
  Offer();
  Say("51234\r\nRING\r\n");
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING}));
}

TEST_F(PassthroughTest, TheCallIsDroppedEightSecondsAfterItsLastRing) {
  Offer();
  Advance(5000);
  std::int64_t lastRingAt = -1;
  onMessage_ = [&](UINT message) {
    if (message == UM_RING) lastRingAt = clock_.MonotonicMs();
  };
  Say("RING\r\nNMBR = 4165551234\r\n");
  ASSERT_GE(lastRingAt, 0);
  // The ring restarts the timer when it is parsed, which may come before or after the modem's pause moved the clock.
  Advance(static_cast<int>(lastRingAt + 7990 - clock_.MonotonicMs()));
  EXPECT_EQ(T().LineState(), TLineState::lsCallerID);
  Advance(10);
  EXPECT_EQ(T().LineState(), TLineState::lsIdle);
  EXPECT_EQ(messages_.back().first, UM_LINEIDLE);
}

TEST_F(PassthroughTest, WithoutAPortTheReaderEndsAndTheDropTimerStillEndsTheCall) {
  provider_->Fail("lineGetID", 1);
  Offer();
  EXPECT_EQ(T().CommHandle(), 0u);
  Advance(8000);
  EXPECT_EQ(T().LineState(), TLineState::lsIdle);
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_CALLENDED, UM_LINEIDLE}));
}

TEST_F(PassthroughTest, BlockingWritesTheVoiceAnswerThenTheHangUpCommandsOnePerOK) {
  Offer();
  Say("RING\r\nNMBR = 9055551234\r\n");
  Say("OK\r\n");  // an "OK" that confirms nothing changes nothing
  T().AnswerCall();
  EXPECT_EQ(T().PassthroughCommand(), TPassthroughCommand::pcVoiceAnswer);
  const std::vector<String> voiceAnswer = {"AT#CLS=8", "AT#VLS=0", "ATA"};
  for (std::size_t i = 0; i < voiceAnswer.size(); ++i) {
    EXPECT_EQ(NextCommand(), voiceAnswer[i]);
    // Nothing more is written before the modem's "OK".
    EXPECT_TRUE(T().AwaitingOK());
    EXPECT_EQ(T().WriteQueue().size(), voiceAnswer.size() - i - 1);
    EXPECT_EQ(T().LineState(), TLineState::lsCallerID);
    Say("OK\r\n");
  }
  EXPECT_EQ(T().LineState(), TLineState::lsDisconnected);
  EXPECT_FALSE(T().DropTimer().Enabled());
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLERID, UM_DISCONNECTED}));

  Advance(1000);
  T().DropCall();
  EXPECT_EQ(T().PassthroughCommand(), TPassthroughCommand::pcHangup);
  EXPECT_EQ(NextCommand(), "ATH");
  Say("OK\r\n");
  EXPECT_EQ(NextCommand(), "AT#CLS=0");
  const std::uintptr_t handle = T().CommHandle();
  Say("OK\r\n");
  ASSERT_TRUE(PumpUntil([&] { return T().LineState() == TLineState::lsIdle; }));
  EXPECT_EQ(CommPortOf(handle), nullptr);
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLERID, UM_DISCONNECTED, UM_CALLENDED,
                                          UM_LINEIDLE}));
  EXPECT_EQ(messages_[4].second, 1u);
  // The modem log holds the modem's text and each command as it was taken for writing.
  const std::vector<String> tail(logs_.end() - 10, logs_.end());
  EXPECT_EQ(tail, (std::vector<String>{"AT#CLS=8\r", "OK\r\n", "AT#VLS=0\r", "OK\r\n", "ATA\r", "OK\r\n", "ATH\r",
                                       "OK\r\n", "AT#CLS=0\r", "OK\r\n"}));
}

TEST_F(PassthroughTest, AnswerRepliesAreReadAsModemsGiveThem) {
  // (the modem's replies to the voice-answer commands, every command written, whether the voice answer completed)
  struct Case {
    std::vector<const char*> replies;
    std::vector<const char*> written;
    bool disconnected;
  };
  const Case cases[] = {
      {{"OK", "OK", "VCON"}, {"AT#CLS=8", "AT#VLS=0", "ATA", "ATH", "AT#CLS=0"}, true},
      {{"OK", "OK", "CONNECT 9600"}, {"AT#CLS=8", "AT#VLS=0", "ATA", "ATH", "AT#CLS=0"}, true},
      {{"OK", "Vcon", "OK"}, {"AT#CLS=8", "AT#VLS=0", "ATA", "ATH", "AT#CLS=0"}, true},
      // A failure ends the answer list and hangs up at once, without waiting for the drop timer.
      {{"OK", "BUSY"}, {"AT#CLS=8", "AT#VLS=0", "ATH", "AT#CLS=0"}, false},
      // NO CARRIER: the caller is gone; no hang-up, only the modem back in data class (the class command of its
      // hang-up list), and none when voice class was never set.
      {{"OK", "NO CARRIER"}, {"AT#CLS=8", "AT#VLS=0", "AT#CLS=0"}, false},
      {{"NO CARRIER"}, {"AT#CLS=8"}, false},
      // ERROR to voice mode: a modem without it takes the call off hook and hangs up with the plain hang-up.
      {{"ERROR", "OK"}, {"AT#CLS=8", "ATH1", "ATH0"}, true},
      {{"ERROR", "NO CARRIER"}, {"AT#CLS=8", "ATH1"}, false},
  };
  for (const Case& c : cases) {
    const std::string label = c.replies.back();
    messages_.clear();
    Offer();
    Say("RING\r\nNMBR = 9055551234\r\n");
    T().AnswerCall();
    std::vector<String> written;
    for (const char* reply : c.replies) {
      written.push_back(NextCommand());
      Say(std::string(reply) + "\r\n");
    }
    EXPECT_EQ(T().LineState() == TLineState::lsDisconnected, c.disconnected) << label;
    if (c.disconnected) T().DropCall();
    while (written.size() < c.written.size()) {
      written.push_back(NextCommand());
      Say("OK\r\n");
    }
    ASSERT_TRUE(PumpUntil([&] { return T().LineState() == TLineState::lsIdle; })) << label;
    EXPECT_EQ(written, std::vector<String>(c.written.begin(), c.written.end())) << label;
    EXPECT_EQ(Count(UM_CALLENDED), 1) << label;
  }
}

TEST_F(PassthroughTest, AModemThatNeverAnswersIsHungUpWhenTheCommandsTimeLimitRunsOut) {
  Offer();
  Say("RING\r\nNMBR = 9055551234\r\n");
  T().AnswerCall();
  EXPECT_EQ(NextCommand(), "AT#CLS=8");
  Advance(2990);
  EXPECT_EQ(Modem().NextCommand(0), std::nullopt);
  Advance(10);
  // The answer list stopped; the hang-up list is written, and a modem silent to it too is dropped.
  EXPECT_EQ(NextCommand(), "ATH");
  EXPECT_EQ(T().LineState(), TLineState::lsCallerID);
  Advance(3000);
  EXPECT_EQ(T().LineState(), TLineState::lsIdle);
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLERID, UM_CALLENDED, UM_LINEIDLE}));
  EXPECT_EQ(Modem().NextCommand(0), std::nullopt);
}

TEST_F(PassthroughTest, TheRingCountSaturatesAndTheActivityHoldsTheCallsTraffic) {
  Offer();
  T().CallerID().Rings = UINT16_MAX - 1;
  Say("RING\r\nRING\r\nRING\r\n");
  EXPECT_EQ(T().CallerID().Rings, UINT16_MAX);
  EXPECT_EQ(Count(UM_RING), 3);
  Say("NMBR = 9055551234\r\n");
  EXPECT_EQ(T().ModemActivity().Text(), "RING\r\nRING\r\nRING\r\nNMBR = 9055551234\r\n");
  T().AnswerCall();
  EXPECT_EQ(NextCommand(), "AT#CLS=8");
  Say("OK\r\n");
  // The "OK" lets the next voice-answer command go; once the modem has it, the activity holds both in the order
  // they crossed the line.
  EXPECT_EQ(NextCommand(), "AT#VLS=0");
  EXPECT_TRUE(T().ModemActivity().Text().ends_with("NMBR = 9055551234\r\nAT#CLS=8\rOK\r\nAT#VLS=0\r"))
      << T().ModemActivity().Text();
  // A modem that never stops talking fills it only up to its cap, newest text kept.
  const std::string burst(TReadComm::kReadSize - 2, 'x');
  for (std::size_t sent = 0; sent <= TModemActivity::kMaxSize; sent += burst.size() + 2) Say(burst + "\r\n");
  EXPECT_LE(T().ModemActivity().Text().size(), TModemActivity::kMaxSize);
  EXPECT_TRUE(T().ModemActivity().Text().ends_with(burst + "\r\n"));
  // The next call starts it afresh.
  T().DropCall();
  ASSERT_TRUE(PumpUntil([&] { return T().LineState() == TLineState::lsIdle; }));
  Offer();
  Say("RING\r\n");
  EXPECT_EQ(T().ModemActivity().Text(), "RING\r\n");
  EXPECT_EQ(T().CallerID().Rings, 1);
}

class PassthroughRealTimeTest : public PassthroughTest {
protected:
  PassthroughRealTimeTest() : PassthroughTest(true) {}
};

TEST_F(PassthroughRealTimeTest, AModemThatAnswersAtOnceCompletesTheVoiceAnswerEveryTime) {
  answering_ = true;
  for (int call = 0; call < 10; ++call) {
    Offer();
    Say("RING\r\nNMBR = 9055551234\r\n");
    T().AnswerCall();
    ASSERT_TRUE(PumpUntil([&] { return T().LineState() == TLineState::lsDisconnected; })) << call;
    T().DropCall();
    ASSERT_TRUE(PumpUntil([&] { return T().LineState() == TLineState::lsIdle; })) << call;
  }
}

TEST_F(PassthroughTest, AHangUpTheModemNeverConfirmsIsDroppedWhenTheCommandsTimeLimitRunsOut) {
  Offer();
  Say("NMBR = 9055551234\r\n");
  T().AnswerCall();
  for (int i = 0; i < 3; ++i) {
    NextCommand();
    Say("OK\r\n");
  }
  T().DropCall();
  EXPECT_EQ(NextCommand(), "ATH");
  ASSERT_TRUE(T().CommandTimer().Enabled());
  Advance(2990);
  EXPECT_EQ(T().LineState(), TLineState::lsDisconnected);
  Advance(10);
  EXPECT_EQ(T().LineState(), TLineState::lsIdle);
  // The rest of the hang-up list was not written.
  EXPECT_EQ(Modem().NextCommand(0), std::nullopt);
}

TEST_F(PassthroughTest, ClosingTheLineMidCallJoinsBothThreadsAndClosesThePort) {
  Offer();
  Say("NMBR = 9055551234\r\n");
  T().AnswerCall();
  EXPECT_EQ(NextCommand(), "AT#CLS=8");
  const std::uintptr_t handle = T().CommHandle();
  ASSERT_NE(CommPortOf(handle), nullptr);
  T().CloseLine();
  EXPECT_FALSE(T().IsLineOpen());
  EXPECT_EQ(T().CommHandle(), 0u);
  EXPECT_EQ(CommPortOf(handle), nullptr);
  EXPECT_TRUE(T().WriteQueue().empty());
  EXPECT_FALSE(T().AwaitingOK());
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_CALLERID, UM_CALLENDED, UM_LINECLOSED}));

  // The line opens again and the next call has threads of its own.
  T().OpenLine(0);
  messages_.clear();
  Offer();
  Say("RING\r\n");
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING}));
}

TEST_F(PassthroughTest, AReceiverThatClosesTheLineFromInsideTheParserDoesNotDeadlock) {
  onMessage_ = [this](UINT message) {
    if (message == UM_RING) T().CloseLine();
  };
  Offer();
  Say("RING\r\nNMBR = 4165551234\r\n");
  EXPECT_FALSE(T().IsLineOpen());
  // The rest of the chunk belonged to the call that was closed.
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLENDED, UM_LINECLOSED}));

  // The old reader ends and is joined later; its end touches nothing of the next call.
  onMessage_ = nullptr;
  T().OpenLine(0);
  messages_.clear();
  Offer();
  Say("RING\r\n");
  for (int i = 0; i < 50; ++i) ProcessMessages();
  Say("NMBR = 4165551234\r\n");
  EXPECT_EQ(Numbers(), (std::vector<UINT>{UM_INCOMINGCALL, UM_RING, UM_CALLERID}));
  EXPECT_EQ(T().LineState(), TLineState::lsCallerID);
}

TEST_F(PassthroughTest, TheObjectEndingMidCallJoinsItsThreads) {
  Offer();
  Say("NMBR = 9055551234\r\n");
  T().AnswerCall();
  EXPECT_EQ(NextCommand(), "AT#CLS=8");
  const std::uintptr_t handle = T().CommHandle();
  telephony_.reset();
  EXPECT_EQ(CommPortOf(handle), nullptr);
}

} // namespace
} // namespace qv
