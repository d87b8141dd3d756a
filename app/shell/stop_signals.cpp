#include "app/shell/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qv {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGHUP, SIGINT};

// The pipe's write end for the handler; -1 while no object lives.
std::atomic<int> stopPipe{-1};

extern "C" void OnStopSignal(int signal) {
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
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
  stopPipe.store(writeEnd_);
  registration_ = std::make_unique<TEventSourceRegistration>(*this);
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
  registration_.reset();
  ::close(readEnd_);
  ::close(writeEnd_);
}

bool TStopSignals::Pump() {
  bool signalled = false;
  char bytes[16];
  for (;;) {
    const ssize_t got = ::read(readEnd_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    signalled = true;
  }
  if (signalled) onStop_();
  return signalled;
}

} // namespace qv
