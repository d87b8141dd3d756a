#include "platform/serial/pty_modem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/rtl/clock.h"
#include "platform/serial/tests/chunk_reader.h"

namespace qv {
namespace {

using serial_test::ChunkReader;

class PtyModemTest : public ::testing::Test {
protected:
  // Writes `text` through the program's side and waits for it to leave.
  void Write(std::string_view text) {
    Overlapped op;
    IoResult result = program->WriteFile(op, text);
    if (result.status == IoStatus::Pending) {
      op.Wait(-1);
      result = op.GetOverlappedResult();
    }
    ASSERT_EQ(result.status, IoStatus::Completed);
  }

  VirtualClock clock;
  ScopedClock installed{clock};
  PtyModem modem;
  std::unique_ptr<SerialPort> program = modem.OpenPort();
};

// Commands reach the modem as lines, whatever ends them, and each line is answered "OK" at once.
TEST_F(PtyModemTest, AnswersEveryCommandLineWithOk) {
  ChunkReader reader(*program);
  Write("ATZ\r");
  Write("AT#CID=1\r\n");
  Write("\r\nATS0=0\nATH");
  Write("\r");
  for (const char* expected : {"ATZ", "AT#CID=1", "ATS0=0", "ATH"}) EXPECT_EQ(modem.NextCommand(), expected);
  EXPECT_EQ(modem.NextCommand(0), std::nullopt);

  // The four answers arrive; with no clock time passing they may come as one chunk or several.
  String answers;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answers.size() < 4 * kModemOk.size() && std::chrono::steady_clock::now() < until) {
    modem.Pause(20);
    answers.clear();
    for (const String& chunk : reader.WaitForChunks(0)) answers += chunk;
  }
  String expected;
  for (int i = 0; i < 4; ++i) expected += kModemOk;
  EXPECT_EQ(answers, expected);
}

TEST_F(PtyModemTest, WithholdsTheAnswerWhenToldAndTheTestAnswersInstead) {
  modem.SetAnswering(false);
  ChunkReader reader(*program);
  Write("ATA\r");
  EXPECT_EQ(modem.NextCommand(), "ATA");
  modem.Pause(20);
  modem.Send("RING\r\n");
  modem.Pause(20);
  EXPECT_EQ(reader.WaitForChunks(1), std::vector<String>{"RING\r\n"});
  modem.Send(kModemOk);
  modem.Pause(20);
  EXPECT_EQ(reader.WaitForChunks(2), (std::vector<String>{"RING\r\n", String(kModemOk)}));
}

// Scripted replies answer the next commands in order, echo comes first, and silence is announced.
TEST_F(PtyModemTest, AnswersWithScriptedRepliesAndEchoAndAnnouncesSilence) {
  ChunkReader reader(*program);
  std::vector<String> silent;
  std::mutex mutex;
  modem.SetOnSilence([&](const String& command) {
    std::lock_guard guard(mutex);
    silent.push_back(command);
  });
  modem.SetEcho(true);
  modem.Reply("ERROR");
  modem.Reply("");
  Write("AT+VCID=1\r");
  Write("AT#CID=1\r");
  Write("ATZ\r");
  for (const char* expected : {"AT+VCID=1", "AT#CID=1", "ATZ"}) EXPECT_EQ(modem.NextCommand(), expected);
  // With answering off the test answers: that is no silence.
  modem.SetAnswering(false);
  Write("ATH\r");
  EXPECT_EQ(modem.NextCommand(), "ATH");
  String answers;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const String expected = "AT+VCID=1\r\nERROR\r\nAT#CID=1\r\nATZ\r\nOK\r\nATH\r\n";
  while (answers.size() < expected.size() && std::chrono::steady_clock::now() < until) {
    modem.Pause(20);
    answers.clear();
    for (const String& chunk : reader.WaitForChunks(0)) answers += chunk;
  }
  EXPECT_EQ(answers, expected);
  std::lock_guard guard(mutex);
  EXPECT_EQ(silent, std::vector<String>{"AT#CID=1"});
}

TEST_F(PtyModemTest, CutsAnOverlongCommandLine) {
  modem.SetAnswering(false);
  Write(String(PtyModem::kMaxCommandLength + 5, 'A') + "\r");
  EXPECT_EQ(modem.NextCommand(), String(PtyModem::kMaxCommandLength, 'A'));
  EXPECT_EQ(modem.NextCommand(), "AAAAA");
}

TEST_F(PtyModemTest, HangUpIsSeenByTheProgramsReader) {
  ChunkReader reader(*program);
  modem.Send("RING\r\n");
  modem.Pause(20);
  EXPECT_EQ(reader.WaitForChunks(1), std::vector<String>{"RING\r\n"});
  modem.HangUp();
  EXPECT_EQ(reader.WaitForEnd(), IoStatus::HungUp);
}

// On the system clock the same pauses are real: short ones here, and the split they make is still exact, since the
// modem's pause begins only once the program's side has taken in the text before it.
TEST(PtyModemRealTime, PauseOnTheSystemClockSplitsTheText) {
  PtyModem modem;
  auto program = modem.OpenPort();
  ChunkReader reader(*program);
  modem.Send("NMBR = 41655");
  modem.Pause(40);
  modem.Send("51234\r\nNAME = SMITH JOHN\r\n");
  modem.Pause(40);
  EXPECT_EQ(reader.WaitForChunks(2), (std::vector<String>{"NMBR = 41655", "51234\r\nNAME = SMITH JOHN\r\n"}));
}

// The program's threads the way they meet a modem: a reader and a writer on one handle, the main thread purging and
// stopping them; under ThreadSanitizer this shows that the port's shared state is properly locked.
TEST_F(PtyModemTest, ReaderAndWriterShareOneHandle) {
  ChunkReader reader(*program);
  std::thread writer([this] {
    for (const char* command : {"ATZ\r", "AT#CID=1\r", "ATA\r", "ATH\r"}) Write(command);
  });
  for (const char* expected : {"ATZ", "AT#CID=1", "ATA", "ATH"}) EXPECT_EQ(modem.NextCommand(), expected);
  writer.join();
  modem.Send("RING\r\n");
  program->PurgeComm(PurgeFlags::TxClear);
  reader.Stop();
  program->PurgeComm(PurgeFlags::RxClear | PurgeFlags::RxAbort);
  program->Close();
}

} // namespace
} // namespace qv
