// One voice modem on a serial port, as the modem provider drives it: the port claimed without blocking or
// disturbing anyone, a reader thread that cuts the modem's text into lines, and commands that wait for the
// modem's reply within a time limit.
//
// Claiming: the UUCP lock file first (a port locked by a live process is refused with the reason, a stale lock is
// removed), then a non-blocking exclusive open (uucp_lock.h, OpenExclusiveDescriptor). Nothing ever waits for the
// device to open or for carrier.
//
// Reading: while reading is on, one thread (on a short time slice, os_threads.h) reads the port and queues events for
// the main thread: each complete line the moment its line end arrives (cut as the modem text reader cuts lines,
// modem_text.h; empty lines are skipped; a line cut by a pause is kept until its end comes), the end of a burst (no
// byte for kBurstGapMs of clock time after the last one, carrying the burst's byte count), and the loss of the port
// (EIO, hang-up, or another failure). A line not ended when reading stops, or when the provider says a call ended,
// is dropped, never read.
// `notify` runs on the reader thread after each event is queued. Reading stops while a call hands the port to the
// program (passthrough) and starts again afterwards; each start sets the port's read timeouts again.
//
// Commands: `Command` writes the command and a carriage return and waits (clock time) for the final result line
// that follows it. Replies are read as modems give them: OK, VCON and CONNECT... succeed; ERROR, NO CARRIER, BUSY,
// NO DIALTONE, NO ANSWER and numeric result codes fail; the echo of the command is skipped. Other lines that come
// meanwhile (RING, caller ID, identification text) stay queued for the main thread and are also returned.
//
// Ownership: the provider owns each port; destroying it stops the reader and releases the port and its lock.
// Threads: every member is called on one thread (the main thread), except what the reader thread does inside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/rtl/string_type.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/uucp_lock.h"
#include "platform/serial/wake_event.h"

namespace qv {

enum class ModemReply {
  None,    // not a final result code
  Success, // OK, VCON, CONNECT ...
  Failure, // ERROR, NO CARRIER, BUSY, NO DIALTONE, NO ANSWER, numeric codes
};

// What a complete line from the modem is as a command reply.
ModemReply ClassifyReply(std::string_view line);

struct ModemEvent {
  enum class Kind { Line, BurstEnd, Lost };
  Kind kind = Kind::Line;
  String text;            // Line: the line without its end
  std::uint64_t bytes = 0; // BurstEnd: the bytes the burst brought
  std::uint64_t serial = 0;
};

struct ModemCommandResult {
  enum class Outcome { Success, Failure, TimedOut, Lost };
  Outcome outcome = Outcome::TimedOut;
  String finalLine;             // the result line
  std::vector<String> lines;    // other lines that came after the command, before its result
  bool Succeeded() const { return outcome == Outcome::Success; }
  // The modem gave a final result at all.
  bool Answered() const { return outcome == Outcome::Success || outcome == Outcome::Failure; }
};

// How the modem provider reaches its ports; the defaults are the real system's.
struct ModemPortAccess {
  String LockFolder = String(kSystemLockFolder);
  // Turns a descriptor opened on `path` into a port (tests: one that a scripted modem follows).
  std::function<std::unique_ptr<SerialPort>(int fd, const String& path)> Adopt;
};

class ModemPort {
public:
  static constexpr std::int64_t kBurstGapMs = 20;
  static constexpr std::size_t kReadSize = 512;

  // Claims the port; none, with `reason`, when it is locked or cannot be opened.
  static std::unique_ptr<ModemPort> Claim(const String& path, const ModemPortAccess& access, String& reason);
  ~ModemPort();
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  const String& Path() const { return path_; }
  void StartReading(std::function<void()> notify);
  // Stops and joins the reader; queued events stay (the open burst ends with the stop).
  void StopReading();
  // Stops reading and answers the bytes of the bursts still queued, which are dropped with the other events.
  std::uint64_t Drain();
  // Bytes the claim discarded: what waited on the port before anyone asked.
  std::uint64_t Discarded() const { return discarded_; }
  bool Reading() const { return reader_.joinable(); }
  // The line the modem has not ended yet is dropped (a call ended: its rest belongs to nothing).
  void DropPartialLine() { dropPartial_ = true; }
  // The next queued event, if any.
  std::optional<ModemEvent> TakeEvent();

  // Writes `command` and a carriage return and waits up to `limitMs` of clock time for its result. Needs reading on.
  ModemCommandResult Command(const String& command, std::uint32_t limitMs);
  // Another handle on the open port, for a call handed to the program.
  std::unique_ptr<SerialPort> Duplicate() const { return port_->Duplicate(); }
  bool Lost() const;

private:
  ModemPort(String path, std::unique_ptr<UucpLock> lock, std::unique_ptr<SerialPort> port);
  void Read(std::function<void()> notify);
  void Push(ModemEvent event, const std::function<void()>& notify);
  bool Write(const String& bytes);

  String path_;
  std::uint64_t discarded_ = 0;
  std::unique_ptr<UucpLock> lock_;
  std::unique_ptr<SerialPort> port_;
  WakeEvent stop_;
  std::atomic<bool> dropPartial_ = false;
  std::thread reader_;

  mutable std::mutex mutex_; // guards the members below
  std::condition_variable arrived_;
  std::deque<ModemEvent> events_;
  std::uint64_t nextSerial_ = 1;
  bool lost_ = false;
};

} // namespace qv
