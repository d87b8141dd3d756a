/*
 * Carries a stop signal from its handler through a pipe to a thread that calls onStop_. The
 * constructor sets up pipe, thread and handlers in that order, so the handler has a pipe and a
 * reader from its first signal on; the destructor starts with the handlers.
 */
#include "app/shell/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qv {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGHUP, SIGINT};
// What the watching thread reads when the object ends.
constexpr char kEnd = 0;

// The pipe's write end for the handler; -1 while no object lives.
std::atomic<int> stopPipe{-1};

extern "C" void OnStopSignal(int signal) {
  // The interrupted code may be about to read errno, so the write must not leave its own value
  // there.
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  const int fd = stopPipe.load();
  if (fd >= 0) {
    const ssize_t written = ::write(fd, &byte, 1);
    static_cast<void>(written);  // a full pipe already holds a request
  }
  errno = saved;
}

} // namespace

TStopSignals::TStopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  int fds[2];
  // Without a pipe no handler is installed and the signals keep their actions; readEnd_ stays -1,
  // which tells the destructor there is nothing to undo.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
  stopPipe.store(writeEnd_);
  thread_ = std::thread([this] { Watch(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &action, &previous_[i]);
}

TStopSignals::~TStopSignals() {
  if (readEnd_ < 0) return;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  stopPipe.store(-1);
  // The zero byte, which is no signal's number, wakes the blocked read and ends Watch, so that the
  // join can return.
  const ssize_t written = ::write(writeEnd_, &kEnd, 1);
  static_cast<void>(written);
  thread_.join();
  ::close(readEnd_);
  ::close(writeEnd_);
}

void TStopSignals::Watch() {
  for (;;) {
    char byte = kEnd;
    const ssize_t got = ::read(readEnd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kEnd) return;
    onStop_();
  }
}

} // namespace qv
