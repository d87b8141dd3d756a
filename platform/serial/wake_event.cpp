/*
 * Keeps the flag in an eventfd's counter: a set adds to it, a reset empties it, and queries and
 * waits only poll the descriptor, so they leave the flag set for other waiters.
 */
#include "platform/serial/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial/clock_poll.h"
#include "platform/serial/serial_port.h"

namespace qv {

WakeEvent::WakeEvent(bool initiallySet) : fd_(eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw ESerialError(String("Cannot create an event: ") + std::strerror(errno));
}

WakeEvent::~WakeEvent() { close(fd_); }

void WakeEvent::Set() {
  // The counter only grows; a full counter (EAGAIN) is set all the same.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void WakeEvent::Reset() {
  std::uint64_t value = 0;
  // One read takes the whole counter, however many sets came before; at zero the non-blocking
  // descriptor returns at once.
  [[maybe_unused]] const ssize_t got = read(fd_, &value, sizeof value);
}

bool WakeEvent::IsSet() const {
  pollfd pfd{fd_, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

bool WakeEvent::Wait(std::int64_t ms) const {
  pollfd pfd{fd_, POLLIN, 0};
  return ClockPoll({&pfd, 1}, ms) > 0;
}

} // namespace qv
