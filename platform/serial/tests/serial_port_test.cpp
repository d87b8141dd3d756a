#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rtl/clock.h"
#include "platform/rtl/forwarding_clock.h"
#include "platform/serial/pty_modem.h"
#include "platform/serial/tests/chunk_reader.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using serial_test::ChunkReader;

constexpr CommTimeouts kModemTimeouts{20, 0, 0, 0, 0};

// Lets a pending read take in what the terminal holds until it has `count` bytes (real-time bound), without letting
// clock time pass.
bool TakeIn(Overlapped& op, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (op.Data().size() < count && std::chrono::steady_clock::now() < until) {
    if (op.Wait(0) == WaitResult::Signalled) break;
    std::this_thread::sleep_for(1ms);
  }
  return op.Data().size() >= count;
}

// Waits (real time, bounded) until the program's side of the line holds input, without reading it.
bool InputArrives(const String& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  pollfd pfd{fd, POLLIN, 0};
  const bool ready = fd >= 0 && poll(&pfd, 1, 5000) == 1;
  if (fd >= 0) close(fd);
  return ready;
}

class SerialPortTest : public ::testing::Test {
protected:
  VirtualClock clock;
  ScopedClock installed{clock};
  PtyModem modem;
  std::unique_ptr<SerialPort> port = modem.OpenPort();
};

TEST_F(SerialPortTest, ReadCompletesWhenTheLineIsQuietForTheReadInterval) {
  port->SetCommTimeouts(kModemTimeouts);
  const String block = "DATE = 1210\r\nTIME = 0930\r\nNMBR = 4165551234\r\nNAME = SMITH JOHN\r\n";
  Overlapped op;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  modem.Send(block);
  ASSERT_TRUE(TakeIn(op, block.size()));
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  clock.Advance(19);
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  EXPECT_EQ(op.GetOverlappedResult().status, IoStatus::Pending);
  clock.Advance(1);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  const IoResult result = op.GetOverlappedResult();
  EXPECT_EQ(result.status, IoStatus::Completed);
  EXPECT_EQ(result.bytes, block.size());
  EXPECT_EQ(op.Data(), block);
}

TEST_F(SerialPortTest, EveryByteRestartsTheReadInterval) {
  port->SetCommTimeouts(kModemTimeouts);
  Overlapped op;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  modem.Send("NMBR = 41655");
  ASSERT_TRUE(TakeIn(op, 12));
  clock.Advance(15);
  modem.Send("51234\r\n");
  ASSERT_TRUE(TakeIn(op, 19));
  clock.Advance(15);
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  clock.Advance(5);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.Data(), "NMBR = 4165551234\r\n");
}

// A clock read to the microsecond, set by the test.
class MicrosecondClock final : public ForwardingClock {
public:
  MicrosecondClock() : ForwardingClock(inner_) {}
  std::int64_t MonotonicMs() const override { return us_ / 1000; }
  std::int64_t MonotonicUs() const override { return us_; }
  void Set(std::int64_t us) { us_ = us; }

private:
  VirtualClock inner_;
  std::atomic<std::int64_t> us_ = 0;
};

// The interval is the modem's pause, measured from the byte: neither the millisecond it came in nor the one the
// clock shows decides it.
TEST(SerialPortInterval, CountsFromTheLastByteToTheMicrosecond) {
  MicrosecondClock clock;
  ScopedClock installed(clock);
  PtyModem modem;
  const std::unique_ptr<SerialPort> port = modem.OpenPort();
  port->SetCommTimeouts(kModemTimeouts);
  Overlapped op;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  clock.Set(1'900);
  modem.Send("RING\r\n");
  ASSERT_TRUE(TakeIn(op, 6));
  for (const std::int64_t quiet : {19'000, 19'999}) {
    clock.Set(1'900 + quiet);
    EXPECT_EQ(op.Wait(0), WaitResult::TimedOut) << quiet;
  }
  clock.Set(1'900 + 20'000);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.Data(), "RING\r\n");
}

TEST_F(SerialPortTest, TotalTimeoutEndsAReadWithWhatCameOrNothing) {
  port->SetCommTimeouts({0, 0, 100, 0, 0});
  Overlapped op;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  clock.Advance(99);
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  clock.Advance(1);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.GetOverlappedResult().status, IoStatus::Completed);
  EXPECT_EQ(op.GetOverlappedResult().bytes, 0u);

  // Without any timeout a read waits for every byte it asked for, however long the line is quiet.
  port->SetCommTimeouts({});
  ASSERT_EQ(port->ReadFile(op, 4).status, IoStatus::Pending);
  modem.Send("RI");
  ASSERT_TRUE(TakeIn(op, 2));
  clock.Advance(60000);
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  modem.Send("NG\r\n");
  ASSERT_TRUE(TakeIn(op, 4));
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.Data(), "RING");
}

// The modem's timing decides how its text is cut into chunks: a burst is one chunk (up to the 512 bytes asked for), a
// pause of at least the read interval ends a chunk, a shorter pause does not. Bytes pass unchanged, NUL bytes and
// bytes above 0x7F included.
TEST_F(SerialPortTest, ModemTimingCutsTheTextIntoChunks) {
  struct Step {
    String send;
    std::int64_t pauseMs;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<String> chunks;
  };
  const String longLine = "NAME = " + String(600, 'X') + "\r\n";
  const std::vector<Case> cases = {
      {"one burst", {{"RING\r\n\r\nNMBR = 4165551234\r\n", 30}}, {"RING\r\n\r\nNMBR = 4165551234\r\n"}},
      {"long pause splits a line", {{"NMBR = 41655", 30}, {"51234\r\n", 30}}, {"NMBR = 41655", "51234\r\n"}},
      {"pause of exactly the interval", {{"RI", 20}, {"NG\r\n", 20}}, {"RI", "NG\r\n"}},
      {"short pause keeps a line whole", {{"NMBR = 41655", 10}, {"51234\r\n", 30}}, {"NMBR = 4165551234\r\n"}},
      {"NUL bytes and noise", {{String("\0RING\r\n\xff\x80~", 10), 30}}, {String("\0RING\r\n\xff\x80~", 10)}},
      {"overlong line", {{longLine, 30}}, {longLine.substr(0, 512), longLine.substr(512)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = modem.OpenPort();
    ChunkReader reader(*program);
    for (const Step& step : c.steps) {
      modem.Send(step.send);
      modem.Pause(step.pauseMs);
    }
    EXPECT_EQ(reader.WaitForChunks(c.chunks.size()), c.chunks);
  }
}

TEST_F(SerialPortTest, PurgeDiscardsInputAndAbortsPendingReadsOfEveryHandle) {
  port->SetCommTimeouts(kModemTimeouts);
  modem.Send("stale RING\r\n");
  ASSERT_TRUE(InputArrives(modem.PortName()));
  EXPECT_TRUE(port->PurgeComm(PurgeFlags::RxClear));

  Overlapped op;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  modem.Send("fresh\r\n");
  ASSERT_TRUE(TakeIn(op, 7));
  clock.Advance(20);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.Data(), "fresh\r\n");

  // A read started on one handle ends when another handle of the device purges with abort.
  auto other = port->Duplicate();
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  EXPECT_TRUE(other->PurgeComm(PurgeFlags::RxAbort | PurgeFlags::TxClear));
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.GetOverlappedResult().status, IoStatus::Aborted);
}

TEST_F(SerialPortTest, WakeUpEndsAWaitAtOnceAndLeavesTheReadPending) {
  Overlapped op;
  WakeEvent wake;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  // No clock time passes: only the wake-up can end this wait.
  WaitResult seen = WaitResult::TimedOut;
  std::thread waiter([&] { seen = op.Wait(-1, &wake); });
  wake.Set();
  waiter.join();
  EXPECT_EQ(seen, WaitResult::Woken);
  EXPECT_EQ(op.GetOverlappedResult().status, IoStatus::Pending);
  // The wake-up stays set until reset: a wait that starts later is not stranded either.
  EXPECT_EQ(op.Wait(-1, &wake), WaitResult::Woken);
  wake.Reset();
  EXPECT_FALSE(wake.Wait(0));
}

TEST_F(SerialPortTest, ClosingTheHandleEndsAWaitOnAnotherThread) {
  Overlapped op;
  ASSERT_EQ(port->ReadFile(op, 512).status, IoStatus::Pending);
  WaitResult seen = WaitResult::TimedOut;
  std::thread waiter([&] { seen = op.Wait(-1); });
  port->Close();
  waiter.join();
  EXPECT_EQ(seen, WaitResult::Signalled);
  EXPECT_EQ(op.GetOverlappedResult().status, IoStatus::Aborted);

  // A closed handle refuses everything with a status, and cannot be duplicated.
  EXPECT_FALSE(port->IsOpen());
  const IoResult read = port->ReadFile(op, 512);
  EXPECT_EQ(read.status, IoStatus::Failed);
  EXPECT_EQ(read.error, EBADF);
  EXPECT_EQ(port->WriteFile(op, "AT\r").status, IoStatus::Failed);
  EXPECT_FALSE(port->PurgeComm(PurgeFlags::RxClear));
  EXPECT_THROW(port->Duplicate(), ESerialError);
}

TEST_F(SerialPortTest, DuplicateHandlesShareTheDeviceButCloseIndependently) {
  auto duplicate = port->Duplicate();
  port->SetCommTimeouts(kModemTimeouts);
  EXPECT_EQ(duplicate->GetCommTimeouts(), kModemTimeouts);

  Overlapped pendingOnOriginal;
  ASSERT_EQ(port->ReadFile(pendingOnOriginal, 512).status, IoStatus::Pending);
  port.reset();
  EXPECT_EQ(pendingOnOriginal.GetOverlappedResult().status, IoStatus::Aborted);

  Overlapped op;
  EXPECT_EQ(duplicate->WriteFile(op, "ATZ\r").status, IoStatus::Completed);
  EXPECT_EQ(modem.NextCommand(), "ATZ");
  ASSERT_EQ(duplicate->ReadFile(op, 512).status, IoStatus::Pending);
  ASSERT_TRUE(TakeIn(op, kModemOk.size()));
  clock.Advance(20);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.Data(), kModemOk);

  // Closing the duplicate in turn leaves the line usable for a new handle.
  duplicate.reset();
  auto again = modem.OpenPort();
  EXPECT_EQ(again->WriteFile(op, "ATH\r").status, IoStatus::Completed);
  EXPECT_EQ(modem.NextCommand(), "ATH");
}

TEST_F(SerialPortTest, AClosedHandleCannotChangeTheTimeoutsOfANewerOne) {
  auto old = port->Duplicate();
  old->Close();
  port->SetCommTimeouts(kModemTimeouts);
  EXPECT_FALSE(old->SetCommTimeouts({}));
  EXPECT_EQ(port->GetCommTimeouts(), kModemTimeouts);
}

TEST_F(SerialPortTest, HangUpEndsReadsAndWritesCleanly) {
  Overlapped read;
  ASSERT_EQ(port->ReadFile(read, 512).status, IoStatus::Pending);
  modem.HangUp();
  EXPECT_EQ(read.Wait(-1), WaitResult::Signalled);
  EXPECT_EQ(read.GetOverlappedResult().status, IoStatus::HungUp);

  IoResult again = port->ReadFile(read, 512);
  if (again.status == IoStatus::Pending) {
    read.Wait(-1);
    again = read.GetOverlappedResult();
  }
  EXPECT_EQ(again.status, IoStatus::HungUp);

  Overlapped write;
  IoResult written = port->WriteFile(write, "ATH\r");
  if (written.status == IoStatus::Pending) {
    write.Wait(-1);
    written = write.GetOverlappedResult();
  }
  EXPECT_EQ(written.status, IoStatus::HungUp);
  EXPECT_THROW(modem.Send("RING\r\n"), ESerialError);
}

TEST(SerialPortOpen, RefusesWhatIsNotATerminal) {
  EXPECT_THROW(SerialPort::Open("/nonexistent/ttyS99"), ESerialError);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  EXPECT_THROW(SerialPort::Adopt(fds[0]), ESerialError); // and the descriptor is closed
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_THROW(SerialPort::Adopt(-1), ESerialError);
}

// A line whose far end does not read: writes stay pending until the terminal has room, a purge aborts them, and the
// write total timeout ends them with the bytes that got out.
class StalledLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    port_ = SerialPort::Adopt(slave);
  }
  void TearDown() override { close(master_); }

  // Starts a write larger than the terminal can hold.
  void StartStalledWrite(Overlapped& op) {
    const IoResult result = port_->WriteFile(op, String(1 << 20, 'A'));
    ASSERT_EQ(result.status, IoStatus::Pending);
  }

  VirtualClock clock_;
  ScopedClock installed_{clock_};
  int master_ = -1;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(StalledLineTest, PurgeAbortsAPendingWrite) {
  Overlapped op;
  StartStalledWrite(op);
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  EXPECT_TRUE(port_->PurgeComm(PurgeFlags::TxAbort | PurgeFlags::TxClear));
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(op.GetOverlappedResult().status, IoStatus::Aborted);
  EXPECT_GT(op.GetOverlappedResult().bytes, 0u);
}

TEST_F(StalledLineTest, WriteTotalTimeoutEndsAPendingWrite) {
  port_->SetCommTimeouts({0, 0, 0, 0, 250});
  Overlapped op;
  StartStalledWrite(op);
  clock_.Advance(249);
  EXPECT_EQ(op.Wait(0), WaitResult::TimedOut);
  clock_.Advance(1);
  EXPECT_EQ(op.Wait(0), WaitResult::Signalled);
  const IoResult result = op.GetOverlappedResult();
  EXPECT_EQ(result.status, IoStatus::Completed);
  EXPECT_GT(result.bytes, 0u);
  EXPECT_LT(result.bytes, std::size_t{1} << 20);
  // A new operation on an Overlapped whose operation still runs is a caller error.
  StartStalledWrite(op);
  EXPECT_THROW(port_->WriteFile(op, "x"), EInvalidOperation);
}

} // namespace
} // namespace qv
