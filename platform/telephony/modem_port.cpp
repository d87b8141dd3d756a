#include "platform/telephony/modem_port.h"

#include <algorithm>
#include <chrono>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/os_threads.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"
#include "platform/serial/clock_poll.h"
#include "platform/telephony/modem_text.h"

namespace qv {
namespace {

// How long one wait of the reader lasts before it looks at its stop flag again, when no burst is open.
constexpr std::int64_t kReaderStepMs = 250;
// A write of a command is a few bytes; a terminal that takes none of them within this time is stuck.
constexpr std::int64_t kWriteLimitMs = 1000;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7F'; }

std::string_view Stripped(std::string_view line) {
  while (!line.empty() && IsBlankOrControl(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlankOrControl(line.back())) line.remove_suffix(1);
  return line;
}

String ReasonOf(int error) {
  switch (error) {
  case EACCES:
  case EPERM:
    return "permission denied (add the user to the dialout group)";
  case EBUSY:
    return "in use by another program";
  case ENOENT:
  case ENODEV:
  case ENXIO:
    return "no such device";
  case EIO:
    return "the device does not respond (input/output error)";
  case ENOTTY:
    return "not a serial port";
  default:
    return std::strerror(error);
  }
}

} // namespace

constexpr std::size_t kMaxNumericResultDigits = 3;

ModemReply ClassifyReply(std::string_view line) {
  const String text = UpperCase(Stripped(line));
  if (text == "OK" || text == "VCON" || text.starts_with("CONNECT")) return ModemReply::Success;
  for (const char* failure : {"ERROR", "NO CARRIER", "BUSY", "NO DIALTONE", "NO DIAL TONE", "NO ANSWER"}) {
    if (text == failure) return ModemReply::Failure;
  }
  if (text.starts_with("+CME ERROR")) return ModemReply::Failure;
  // Numeric result codes have up to three digits; a longer line of digits is a caller's number (ISDN adapters).
  if (!text.empty() && text.size() <= kMaxNumericResultDigits &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return ModemReply::Failure;
  }
  return ModemReply::None;
}

std::unique_ptr<ModemPort> ModemPort::Claim(const String& path, const ModemPortAccess& access, String& reason) {
  std::unique_ptr<UucpLock> lock = UucpLock::Acquire(access.LockFolder, path, reason);
  if (!lock) return nullptr;
  const int fd = OpenExclusiveDescriptor(path);
  if (fd < 0) {
    reason = ReasonOf(errno);
    return nullptr;
  }
  // The system lists serial ports that have no hardware behind them; they would only make the probe wait.
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
    close(fd);
    reason = "no serial port hardware";
    return nullptr;
  }
  try {
    std::unique_ptr<SerialPort> port = access.Adopt ? access.Adopt(fd, path) : SerialPort::Adopt(fd);
    const std::uint64_t before = port->BytesTaken();
    port->PurgeComm(PurgeFlags::RxClear | PurgeFlags::TxClear);
    std::unique_ptr<ModemPort> modem(new ModemPort(path, std::move(lock), std::move(port)));
    modem->discarded_ = modem->port_->BytesTaken() - before;
    return modem;
  } catch (const ESerialError&) {
    reason = "not a serial port";
    return nullptr;
  }
}

ModemPort::ModemPort(String path, std::unique_ptr<UucpLock> lock, std::unique_ptr<SerialPort> port)
    : path_(std::move(path)), lock_(std::move(lock)), port_(std::move(port)) {}

ModemPort::~ModemPort() {
  StopReading();
  port_->Close();
}

void ModemPort::StartReading(std::function<void()> notify) {
  if (reader_.joinable()) return;
  // The timeouts are the device's: a program that had the port may have changed them.
  port_->SetCommTimeouts({static_cast<std::uint32_t>(kBurstGapMs), 0, 0, 0, 0});
  stop_.Reset();
  reader_ = std::thread([this, notify = std::move(notify)] { Read(notify); });
}

void ModemPort::StopReading() {
  if (!reader_.joinable()) return;
  stop_.Set();
  reader_.join();
}

std::uint64_t ModemPort::Drain() {
  StopReading();
  std::uint64_t bytes = 0;
  while (const std::optional<ModemEvent> event = TakeEvent()) {
    if (event->kind == ModemEvent::Kind::BurstEnd) bytes += event->bytes;
  }
  return bytes;
}

std::optional<ModemEvent> ModemPort::TakeEvent() {
  std::lock_guard guard(mutex_);
  if (events_.empty()) return std::nullopt;
  ModemEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool ModemPort::Lost() const {
  std::lock_guard guard(mutex_);
  return lost_;
}

void ModemPort::Push(ModemEvent event, const std::function<void()>& notify) {
  {
    std::lock_guard guard(mutex_);
    event.serial = nextSerial_++;
    if (event.kind == ModemEvent::Kind::Lost) lost_ = true;
    events_.push_back(std::move(event));
  }
  arrived_.notify_all();
  if (notify) notify();
}

// Reads end at the modem's pauses (the read interval timeout); while a read goes on, each piece it takes in is
// looked at at once, so a line is handed over the moment its end arrives.
void ModemPort::Read(std::function<void()> notify) {
  // The end of a burst is 20 ms of silence counted from the last byte the reader took: a reader late to take the
  // bytes, or to wake at the gap's end, reports the caller ID late by as much.
  OSAskForShortTimeSlice();
  OSAskForExactTimers();
  Overlapped op;
  TModemLineSplitter lines;
  std::uint64_t burstBytes = 0;
  const auto take = [&](std::string_view bytes) {
    if (dropPartial_.exchange(false)) lines.Clear();
    for (const String& line : lines.Take(bytes)) {
      if (!line.empty()) Push({ModemEvent::Kind::Line, line, 0, 0}, notify);
    }
  };
  const auto endBurst = [&] {
    if (burstBytes > 0) Push({ModemEvent::Kind::BurstEnd, String(), burstBytes, 0}, notify);
    burstBytes = 0;
  };
  for (;;) {
    const IoResult started = port_->ReadFile(op, kReadSize);
    if (started.status != IoStatus::Pending && started.status != IoStatus::Completed) break;
    std::size_t seen = 0;
    bool stopped = false;
    while (!stopped && op.GetOverlappedResult().status == IoStatus::Pending) {
      take(op.Data().substr(seen));
      seen = op.Data().size();
      stopped = op.Wait(kReaderStepMs, &stop_, true) == WaitResult::Woken;
    }
    if (stopped) {
      // Reading stops: what was read counts, and a line the modem did not end is not a line.
      burstBytes += op.Data().size();
      endBurst();
      return;
    }
    const IoResult result = op.GetOverlappedResult();
    take(op.Data().substr(seen));
    burstBytes += result.bytes;
    if (result.status == IoStatus::Completed) {
      // A full read is no pause: the text goes on in the next one.
      if (result.bytes < kReadSize) endBurst();
    } else if (result.status == IoStatus::Aborted) {
      endBurst();
      if (stop_.IsSet()) return;
    } else {
      break;
    }
  }
  endBurst();
  Push({ModemEvent::Kind::Lost, String(), 0, 0}, notify);
}

bool ModemPort::Write(const String& bytes) {
  Overlapped op;
  IoResult result = port_->WriteFile(op, bytes);
  if (result.status == IoStatus::Pending) {
    if (op.Wait(kWriteLimitMs) != WaitResult::Signalled) return false;
    result = op.GetOverlappedResult();
  }
  return result.status == IoStatus::Completed && result.bytes == bytes.size();
}

ModemCommandResult ModemPort::Command(const String& command, std::uint32_t limitMs) {
  ModemCommandResult result;
  // The limit counts from before the write: the modem may answer, or the time may pass, at once.
  Clock& clock = GetClock();
  const std::int64_t deadline = clock.MonotonicMs() + limitMs;
  std::uint64_t mark = 0;
  {
    std::lock_guard guard(mutex_);
    mark = nextSerial_;
    if (lost_) {
      result.outcome = ModemCommandResult::Outcome::Lost;
      return result;
    }
  }
  if (!Write(command + "\r")) {
    result.outcome = ModemCommandResult::Outcome::Lost;
    return result;
  }
  const String echo = UpperCase(Stripped(command));
  std::size_t looked = 0; // events after the mark already looked at
  std::unique_lock lock(mutex_);
  const auto decided = [&] {
    std::size_t seen = 0;
    for (auto it = events_.begin(); it != events_.end();) {
      if (it->serial < mark) {
        ++it;
        continue;
      }
      if (it->kind == ModemEvent::Kind::Lost) {
        result.outcome = ModemCommandResult::Outcome::Lost;
        return true;
      }
      if (it->kind != ModemEvent::Kind::Line) {
        ++it;
        continue;
      }
      const ModemReply reply = ClassifyReply(it->text);
      if (reply != ModemReply::None) {
        result.outcome = reply == ModemReply::Success ? ModemCommandResult::Outcome::Success
                                                      : ModemCommandResult::Outcome::Failure;
        result.finalLine = it->text;
        events_.erase(it);
        return true;
      }
      if (UpperCase(Stripped(it->text)) == echo) {
        it = events_.erase(it);
        continue;
      }
      if (seen++ >= looked) result.lines.push_back(it->text);
      ++it;
    }
    looked = seen;
    return false;
  };
  while (!decided()) {
    const std::int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) {
      result.outcome = ModemCommandResult::Outcome::TimedOut;
      break;
    }
    // Slices of real time, so that a clock that another thread moves is seen promptly.
    arrived_.wait_for(lock, std::chrono::milliseconds(PollSliceMs(left)));
  }
  return result;
}

} // namespace qv
