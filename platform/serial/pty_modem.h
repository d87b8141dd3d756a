// A scripted modem on a pseudo-terminal, for tests and manual runs of the serial side without a modem.
//
// The modem opens a pseudo-terminal pair. The program's side is the slave: `OpenPort` hands out handles on it (the
// modem itself keeps one open for the modem's whole life, the way a line provider owns its port, so the program may
// close its handles at will). The modem drives the master: `Send` puts text on the line in one burst (RING and
// caller-ID lines, noise, NUL bytes, overlong lines: any bytes), `Pause` lets clock time pass between bursts, and
// `HangUp` closes the master, which the program's side sees as a hang-up.
//
// Commands: a thread of the modem reads what the program writes, splits it into command lines (a carriage return or
// a line feed ends one; empty lines are skipped; a line longer than `kMaxCommandLength` is cut there), records each
// line for `NextCommand` and, while answering is on (the default), answers it with "OK\r\n" at once. With answering
// off the test answers or withholds the "OK" itself. Replies queued with `Reply` answer the next commands instead of
// "OK", in order, answering on or off; an empty one is silence. With echo on, each command line comes back before
// its answer, as from a modem in E1. Whenever a queued silence answers a command, the silence handler runs on the
// modem's thread (a test on a virtual clock lets the program's time limit pass there).
//
// Threads: every member may be called from any thread. `NextCommand` and `Pause` wait in real time (bounded), since
// they wait for the program's threads, not for the process clock.
//
// Errors: construction, `Send` and `OpenPort` throw ESerialError (also after `HangUp`).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/rtl/string_type.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/wake_event.h"

namespace qv {

inline constexpr std::string_view kModemOk = "OK\r\n";

class PtyModem {
public:
  static constexpr std::size_t kMaxCommandLength = 1024;
  // Real-time bound of the waits for the program's side.
  static constexpr std::int64_t kSyncWaitMs = 2000;

  PtyModem();
  // Stops the modem's thread and closes both ends.
  ~PtyModem();
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;

  // A new handle on the program's side of the line.
  std::unique_ptr<SerialPort> OpenPort() const;
  // The path of the program's side, for manual runs. Handles opened by path are followed by `Pause` only when
  // made by `AdoptPort`.
  const String& PortName() const { return portName_; }
  // Takes `fd`, the program's side opened by path, as a handle that `Pause` follows. Throws ESerialError.
  std::unique_ptr<SerialPort> AdoptPort(int fd) const;

  // Writes `bytes` to the line at once: they reach the program's side as one burst.
  void Send(std::string_view bytes);
  // A pause on the line: waits (at most kSyncWaitMs of real time) until the program's side has taken in everything
  // sent so far, lets `ms` of clock time pass (`GetClock().Sleep`), then has reads whose timeouts ran out complete.
  // So a pause longer than the read interval ends the program's read before the next burst arrives.
  void Pause(std::int64_t ms);
  // Closes the line: the program's side sees a hang-up; the modem sends and answers nothing more.
  void HangUp();
  // Bytes put on the line so far (sent text and answers).
  std::uint64_t BytesSent();

  // Answer each command line with "OK\r\n" (on), or withhold the answer (off).
  void SetAnswering(bool on);
  // The next command without a reply queued before is answered with `text` and a line end (empty: not at all).
  void Reply(const String& text);
  void SetEcho(bool on);
  // Runs on the modem's thread with each command a queued silence answered; null: nothing runs.
  void SetOnSilence(std::function<void(const String& command)> handler);
  // The next command line the program wrote, waiting up to `waitMs` of real time for it; none when none came.
  std::optional<String> NextCommand(std::int64_t waitMs = kSyncWaitMs);

private:
  void Listen();
  void TakeCommandBytes(std::string_view bytes);
  void WriteLocked(std::string_view bytes);
  void Answer(std::string_view text);

  int master_ = -1;
  String portName_;
  std::unique_ptr<SerialPort> port_;
  WakeEvent stop_;

  std::mutex writeMutex_; // guards master_ writes, sent_, hungUp_
  std::uint64_t sent_ = 0;
  bool hungUp_ = false;

  std::mutex commandMutex_; // guards the members below
  std::condition_variable commandArrived_;
  std::deque<String> commands_;
  String partial_; // listener thread only
  bool answering_ = true;
  bool echo_ = false;
  std::deque<String> replies_;
  std::function<void(const String&)> onSilence_;

  std::thread listener_;
};

} // namespace qv
