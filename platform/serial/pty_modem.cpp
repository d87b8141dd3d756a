/*
 * Plays a modem on the master end of a pseudo-terminal. A listener thread reads what the program
 * writes, cuts it into commands, queues them for NextCommand and writes the answers, while callers
 * put their own bytes on the same line through Send. Writing is serialized by writeMutex_, the
 * script and command queue by commandMutex_, and neither is taken while the other is held.
 */
#include "platform/serial/pty_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

[[noreturn]] void ThrowModemError(const String& what, int error) {
  throw ESerialError(what + ": " + std::strerror(error));
}

} // namespace

PtyModem::PtyModem() {
  termios raw{};
  cfmakeraw(&raw);
  int slave = -1;
  char name[256] = {};
  if (openpty(&master_, &slave, name, &raw, nullptr) != 0) ThrowModemError("Cannot open a pseudo-terminal", errno);
  portName_ = Utf8ToCp1252(name);
  const int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
    // Saved first, because the close calls may overwrite errno.
    const int error = errno;
    close(master_);
    close(slave);
    ThrowModemError("Cannot set up the pseudo-terminal", error);
  }
  try {
    port_ = SerialPort::Adopt(slave);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the master has to be closed
    // here.
    close(master_);
    throw;
  }
  // Started last: the thread uses master_ at once, and a throw after this point would destroy a
  // joinable thread, which terminates the process.
  listener_ = std::thread([this] { Listen(); });
}

PtyModem::~PtyModem() { HangUp(); }

std::unique_ptr<SerialPort> PtyModem::OpenPort() const { return port_->Duplicate(); }

void PtyModem::Send(std::string_view bytes) {
  std::lock_guard guard(writeMutex_);
  if (hungUp_) throw ESerialError("The modem has hung up");
  WriteLocked(bytes);
}

void PtyModem::WriteLocked(std::string_view bytes) {
  // One deadline covers the whole text, however many partial writes it takes. sent_ grows with
  // each piece, so it stays right even when a later piece throws.
  const auto until = steady_clock::now() + milliseconds(kSyncWaitMs);
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      sent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ThrowModemError("The modem cannot write to the line", errno);
    // The line is full: the program's side is not reading.
    const auto left = std::chrono::duration_cast<milliseconds>(until - steady_clock::now()).count();
    if (left <= 0) throw ESerialError("The modem cannot write to the line: the program's side is not reading");
    pollfd pfd{master_, POLLOUT, 0};
    poll(&pfd, 1, static_cast<int>(left));
  }
}

void PtyModem::Pause(std::int64_t ms) {
  std::uint64_t sent = 0;
  {
    std::lock_guard guard(writeMutex_);
    // A snapshot, so that the wait below does not hold the lock and block the listener's answers;
    // bytes sent later do not prolong it.
    sent = sent_;
  }
  const auto until = steady_clock::now() + milliseconds(kSyncWaitMs);
  while (port_->BytesTaken() < sent && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  GetClock().Sleep(static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX)));
  port_->SettleTimers();
}

void PtyModem::HangUp() {
  // Listen uses master_ without writeMutex_, so the thread must have ended before the descriptor
  // is closed and its number can be reused. A later call finds hungUp_ set and returns.
  stop_.Set();
  if (listener_.joinable()) listener_.join();
  std::lock_guard guard(writeMutex_);
  if (hungUp_) return;
  hungUp_ = true;
  close(master_);
  master_ = -1;
}

std::uint64_t PtyModem::BytesSent() {
  std::lock_guard guard(writeMutex_);
  return sent_;
}

void PtyModem::SetAnswering(bool on) {
  std::lock_guard guard(commandMutex_);
  answering_ = on;
}

std::optional<String> PtyModem::NextCommand(std::int64_t waitMs) {
  std::unique_lock lock(commandMutex_);
  // A negative wait counts as 0, which still takes a command that is already queued.
  if (!commandArrived_.wait_for(lock, milliseconds(std::max<std::int64_t>(waitMs, 0)),
                                [this] { return !commands_.empty(); }))
    return std::nullopt;
  String command = std::move(commands_.front());
  commands_.pop_front();
  return command;
}

std::unique_ptr<SerialPort> PtyModem::AdoptPort(int fd) const { return port_->AdoptSibling(fd); }

void PtyModem::Reply(const String& text) {
  std::lock_guard guard(commandMutex_);
  replies_.push_back(text);
}

void PtyModem::SetEcho(bool on) {
  std::lock_guard guard(commandMutex_);
  echo_ = on;
}

void PtyModem::SetOnSilence(std::function<void(const String& command)> handler) {
  std::lock_guard guard(commandMutex_);
  onSilence_ = std::move(handler);
}

void PtyModem::Answer(std::string_view text) {
  std::lock_guard guard(writeMutex_);
  if (hungUp_) return;
  try {
    // Runs on the listener thread, where an escaping exception would terminate the process.
    WriteLocked(text);
  } catch (const ESerialError&) {
    // The program's side stopped reading: the answer is lost, as on a real line.
  }
}

void PtyModem::Listen() {
  char buffer[512];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before reading, so that pending input cannot delay HangUp.
    if (fds[1].revents != 0) return;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      TakeCommandBytes({buffer, static_cast<std::size_t>(n)});
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return; // the line is gone
  }
}

void PtyModem::TakeCommandBytes(std::string_view bytes) {
  for (const char c : bytes) {
    const bool endOfLine = c == '\r' || c == '\n';
    if (!endOfLine) partial_ += c;
    // partial_ outlives the call, so a command split over two reads is joined. For "AT\r\n" the \r
    // completes "AT" and the \n then finds partial_ empty and is skipped.
    if (partial_.empty() || (!endOfLine && partial_.size() < kMaxCommandLength)) continue;
    const String command = partial_;
    String reply;
    String answer;
    std::function<void(const String&)> onSilence;
    {
      std::lock_guard guard(commandMutex_);
      commands_.push_back(std::move(partial_));
      // Silence is a reply withheld by the script or by the modem; with answering off the test answers instead.
      bool silent = false;
      if (!replies_.empty()) {
        if (!replies_.front().empty()) reply = replies_.front() + "\r\n";
        silent = reply.empty();
        replies_.pop_front();
      } else if (answering_) {
        reply = kModemOk;
      }
      // With echo on, "ATZ" gives "ATZ\r\nOK\r\n"; a queued silence still sends the echo.
      answer = (echo_ ? command + "\r\n" : String()) + reply;
      if (silent) onSilence = onSilence_;
    }
    partial_.clear();
    commandArrived_.notify_all();
    if (!answer.empty()) Answer(answer);
    // Called from a copy after commandMutex_ is released, so the handler can call Reply or SetEcho
    // without deadlocking.
    if (onSilence) onSilence(command);
  }
}

} // namespace qv
