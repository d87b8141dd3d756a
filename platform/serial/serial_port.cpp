/*
 * Moves bytes to and from a terminal through operations that start in one call and go on while
 * their owner waits. Start makes a first attempt without blocking; what the terminal cannot finish
 * stays in the device's pending list. Wait then repeats a round of timers, poll and transfer until
 * the status changes. Once pending, an operation ends through Device::Finish, whether the cause is
 * a full buffer, a timeout, a hang-up, a purge or a close. The device mutex guards all of this but
 * is released during the poll, so other threads can end an operation while its owner sleeps.
 */
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/serial/clock_poll.h"

namespace qv {
namespace serial_detail {

// Held through shared_ptr by the port, by its pending operations and by a running Wait; the number
// is closed when the last of them lets go. Copying is deleted because two owners would close the
// same number twice.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() { close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

// The state every handle of one device shares. All members, and the guarded members of the device's pending
// operations, are read and changed under `mutex`. Times (`now`, timers) are clock microseconds.
struct Device {
  std::mutex mutex;
  CommTimeouts timeouts;
  // Plain pointers, not owners: Finish removes an entry when its operation ends, and the
  // destructor of Overlapped goes through Detach, so no entry outlives its object.
  std::vector<Overlapped*> pending;
  std::uint64_t bytesTaken = 0;

  void Finish(Overlapped& op, IoStatus status, int error = 0);
  void CheckTimers(Overlapped& op, std::int64_t now);
  // Moves as many bytes as the terminal allows now. `farEndGone`: poll reported a hang-up or an error.
  void Transfer(Overlapped& op, std::int64_t now, bool farEndGone);
  static std::int64_t NextTimerUs(const Overlapped& op);
  template <class Match>
  void AbortWhere(Match match) {
    // Finish erases from `pending`, which would invalidate the iterators of a loop over the list
    // itself, so the loop runs over a copy.
    const std::vector<Overlapped*> snapshot = pending;
    for (Overlapped* op : snapshot)
      if (match(*op)) Finish(*op, IoStatus::Aborted);
  }

private:
  void TransferRead(Overlapped& op, std::int64_t now, bool farEndGone);
  void TransferWrite(Overlapped& op, bool farEndGone);
  // A read or write that met a hang-up or an error: bytes already read are delivered first and the loss shows at the
  // next read; a write reports the loss with the bytes it got out.
  void EndOnLoss(Overlapped& op, IoStatus status, int error);
};

// The caller holds the mutex. `transferred_` and `buffer_` stay as they are, so the result can
// still tell how much was moved before the end.
void Device::Finish(Overlapped& op, IoStatus status, int error) {
  op.status_ = status;
  op.error_ = error;
  pending.erase(std::remove(pending.begin(), pending.end(), &op), pending.end());
  // Dropping the reference lets a closed port's descriptor go as soon as no Wait holds it either.
  op.descriptor_.reset();
  // Wakes an owner that sleeps in Wait's poll when another thread ended the operation.
  op.event_.Set();
}

// A timeout is an ordinary completion: the status is Completed and only the byte count shows that
// less than asked was moved.
void Device::CheckTimers(Overlapped& op, std::int64_t now) {
  if (op.status_ != IoStatus::Pending) return;
  const std::int64_t timer = NextTimerUs(op);
  if (timer >= 0 && now >= timer) Finish(op, IoStatus::Completed);
}

// The earlier of the total deadline and the interval timer, or -1 when neither runs. With a 20 ms
// interval and the last byte at 5,000,000 the interval timer is 5,020,000; a total deadline of
// 5,010,000 would win over it. Before the first byte the interval does not count, so a silent line
// never ends a read through it.
std::int64_t Device::NextTimerUs(const Overlapped& op) {
  std::int64_t timer = op.totalDeadlineUs_;
  if (op.kind_ == Overlapped::Kind::Read && op.intervalUs_ > 0 && op.transferred_ > 0) {
    const std::int64_t interval = op.lastByteUs_ + op.intervalUs_;
    timer = timer < 0 ? interval : std::min(timer, interval);
  }
  return timer;
}

void Device::EndOnLoss(Overlapped& op, IoStatus status, int error) {
  if (op.kind_ == Overlapped::Kind::Read && op.transferred_ > 0)
    Finish(op, IoStatus::Completed);
  else
    Finish(op, status, error);
}

void Device::Transfer(Overlapped& op, std::int64_t now, bool farEndGone) {
  if (op.status_ != IoStatus::Pending) return;
  // An operation on zero bytes ends here without a system call; a read of 0 bytes would otherwise
  // look like a hang-up.
  if (op.transferred_ == op.buffer_.size()) {
    Finish(op, IoStatus::Completed);
    return;
  }
  if (op.kind_ == Overlapped::Kind::Read)
    TransferRead(op, now, farEndGone);
  else
    TransferWrite(op, farEndGone);
}

void Device::TransferRead(Overlapped& op, std::int64_t now, bool farEndGone) {
  const int fd = op.descriptor_->fd;
  // Tells whether this call got bytes, as opposed to `transferred_`, which also counts those of
  // earlier calls.
  bool moved = false;
  while (op.transferred_ < op.buffer_.size()) {
    const ssize_t n = read(fd, op.buffer_.data() + op.transferred_, op.buffer_.size() - op.transferred_);
    if (n > 0) {
      op.transferred_ += static_cast<std::size_t>(n);
      bytesTaken += static_cast<std::uint64_t>(n);
      // Restarts the interval timer. All bytes taken in one call carry the same `now`, the time
      // the caller read before the transfer.
      op.lastByteUs_ = now;
      moved = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An empty terminal with a hang-up reported is the end. If this call still got bytes, the
      // read stays pending and the next poll reports the loss again, so the text is not cut short
      // by the first sight of it.
      if (farEndGone && !moved) EndOnLoss(op, IoStatus::HungUp, 0);
      return;
    }
    // End of file or EIO: the terminal was hung up.
    if (n == 0 || errno == EIO)
      EndOnLoss(op, IoStatus::HungUp, 0);
    else
      EndOnLoss(op, IoStatus::Failed, errno);
    return;
  }
  Finish(op, IoStatus::Completed);
}

void Device::TransferWrite(Overlapped& op, bool farEndGone) {
  const int fd = op.descriptor_->fd;
  while (op.transferred_ < op.buffer_.size()) {
    const ssize_t n = write(fd, op.buffer_.data() + op.transferred_, op.buffer_.size() - op.transferred_);
    if (n > 0) {
      op.transferred_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (farEndGone) EndOnLoss(op, IoStatus::HungUp, 0);
      return;
    }
    // A write that returns 0 sets no errno, so it is reported as Failed with EIO in place of a
    // stale value.
    if (n < 0 && errno == EIO)
      EndOnLoss(op, IoStatus::HungUp, 0);
    else
      EndOnLoss(op, IoStatus::Failed, n < 0 ? errno : EIO);
    return;
  }
  Finish(op, IoStatus::Completed);
}

} // namespace serial_detail

namespace {

using serial_detail::Descriptor;
using serial_detail::Device;

// The total timeout of an operation on `count` bytes in clock microseconds (-1: none); a product too large to count
// in is as good as none at all and is kept to a value that cannot overflow a deadline.
std::int64_t TotalTimeoutUs(std::uint32_t multiplier, std::uint32_t constant, std::size_t count) {
  if (multiplier == 0 && constant == 0) return -1;
  // Capping the count at 32 bits keeps the product, even with the constant added, within 64 bits.
  // A multiplier of 2, a constant of 50 and 100 bytes give 250 ms, returned as 250,000.
  const std::uint64_t scaled = static_cast<std::uint64_t>(multiplier) * std::min<std::uint64_t>(count, UINT32_MAX);
  constexpr std::uint64_t kLongestMs = std::uint64_t{1} << 40;  // about 35 years
  return static_cast<std::int64_t>(std::min(scaled + constant, kLongestMs) * 1000);
}

// Clock time until the earlier of the wait's deadline and the operation's timer (-1: neither is set), in the unit of
// its arguments.
std::int64_t TimeLeft(std::int64_t now, std::int64_t deadline, std::int64_t timer) {
  std::int64_t end = deadline;
  if (timer >= 0) end = end < 0 ? timer : std::min(end, timer);
  // Never negative for a time already past, since -1 is the answer for no limit. With now 1000,
  // deadline 5000 and timer 3000 the answer is 2000.
  return end < 0 ? -1 : std::max<std::int64_t>(0, end - now);
}

[[noreturn]] void ThrowSystemError(const String& what, int error) {
  throw ESerialError(what + ": " + std::strerror(error));
}

// Raw 8N1 at 9600 baud, no flow control. The descriptor is non-blocking and the timeouts are ours; VMIN 1 makes an
// empty terminal answer EAGAIN, so that a read of 0 bytes means the line was hung up.
void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    // Saved first because close may change errno.
    const int error = errno;
    close(fd);
    ThrowSystemError("Not a serial port", error);
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a missing carrier does not hang the terminal up;
  // CREAD turns the receiver on.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  const int flags = fcntl(fd, F_GETFL);
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    close(fd);
    ThrowSystemError("Cannot set up the serial port", error);
  }
}

} // namespace

// ---- Overlapped ----

Overlapped::Overlapped() = default;

Overlapped::~Overlapped() { Detach(); }

void Overlapped::Detach() {
  if (!device_) return;
  {
    // The lock ends before `device_` is released: this may be the last reference, and the mutex
    // lives inside the Device.
    std::lock_guard guard(device_->mutex);
    if (status_ == IoStatus::Pending) device_->Finish(*this, IoStatus::Aborted);
  }
  device_.reset();
}

bool Overlapped::PendingNow() const {
  if (!device_) return false;
  std::lock_guard guard(device_->mutex);
  return status_ == IoStatus::Pending;
}

IoResult Overlapped::GetOverlappedResult() const {
  if (!device_) return {IoStatus::Failed, 0, EINVAL};
  std::lock_guard guard(device_->mutex);
  // A pending operation reports 0 bytes even if some have come; Data shows those.
  return {status_, status_ == IoStatus::Pending ? 0 : transferred_, error_};
}

// Needs no lock on the owner's thread: transfers run only in the owner's own Start and Wait, and
// an ending from another thread leaves the buffer and the count alone.
std::string_view Overlapped::Data() const { return std::string_view(buffer_).substr(0, transferred_); }

WaitResult Overlapped::Wait(std::int64_t ms, const WakeEvent* wake, bool untilProgress) {
  if (!device_) return WaitResult::Signalled;
  Clock& clock = GetClock();
  const std::int64_t deadline = ms < 0 ? -1 : clock.MonotonicUs() + ms * 1000;
  // Even a wait without time takes one look at the terminal: that look is what moves the operation.
  for (bool looked = false;; looked = true) {
    std::shared_ptr<Descriptor> descriptor;
    std::int64_t timer = -1;
    {
      std::lock_guard guard(device_->mutex);
      // Timers go before the terminal: a read whose time ran out while nobody waited ends with
      // what it had, and bytes that came since are left for the next read.
      device_->CheckTimers(*this, clock.MonotonicUs());
      if (status_ != IoStatus::Pending) return WaitResult::Signalled;
      // The local reference keeps the descriptor number open during the poll even if another
      // thread closes the port; otherwise the number could be reused for some other file.
      descriptor = descriptor_;
      timer = Device::NextTimerUs(*this);
    }
    if (wake && wake->IsSet()) return WaitResult::Woken;
    const std::int64_t now = clock.MonotonicUs();
    if (looked && deadline >= 0 && now >= deadline) return WaitResult::TimedOut;

    const short events = kind_ == Kind::Read ? POLLIN : POLLOUT;
    // The operation's own event is polled beside the terminal so that a purge or close from
    // another thread cuts the sleep short.
    pollfd fds[3] = {{descriptor->fd, events, 0}, {event_.Fd(), POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    // The sleep is bounded by the operation's timer too, so that a timeout can complete it before
    // the wait's own limit.
    const int ready = PollOnceUs({fds, wake ? 3u : 2u}, TimeLeft(now, deadline, timer));
    if (ready < 0 && errno == EINTR) continue;
    std::lock_guard guard(device_->mutex);
    const std::size_t before = transferred_;
    if (ready < 0)
      device_->Finish(*this, IoStatus::Failed, errno);
    else if (fds[0].revents != 0)
      device_->Transfer(*this, clock.MonotonicUs(), (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
    if (untilProgress && status_ == IoStatus::Pending && transferred_ > before) return WaitResult::Progressed;
  }
}

// ---- SerialPort ----

int OpenExclusiveDescriptor(std::string_view path) {
  const std::string osPath = Cp1252ToUtf8(path);
  const int fd = open(osPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (ioctl(fd, TIOCEXCL) != 0) {
    // The caller reads errno after the -1, so it is carried over the close.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

SerialPort::SerialPort(std::shared_ptr<Device> device, std::shared_ptr<Descriptor> descriptor)
    : device_(std::move(device)), descriptor_(std::move(descriptor)) {}

SerialPort::~SerialPort() { Close(); }

std::unique_ptr<SerialPort> SerialPort::Open(std::string_view path) {
  const std::string osPath = Cp1252ToUtf8(path);
  const int fd = open(osPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowSystemError("Cannot open the serial port " + String(path), errno);
  return Adopt(fd);
}

std::unique_ptr<SerialPort> SerialPort::Adopt(int fd) {
  if (fd < 0) throw ESerialError("Not a serial port: no descriptor");
  MakeRaw(fd);
  return std::unique_ptr<SerialPort>(new SerialPort(std::make_shared<Device>(), std::make_shared<Descriptor>(fd)));
}

// Only the Device is shared; the Descriptor is new, so closing either handle leaves the other's
// operations alone.
std::unique_ptr<SerialPort> SerialPort::AdoptSibling(int fd) const {
  if (fd < 0) throw ESerialError("Not a serial port: no descriptor");
  MakeRaw(fd);
  return std::unique_ptr<SerialPort>(new SerialPort(device_, std::make_shared<Descriptor>(fd)));
}

std::unique_ptr<SerialPort> SerialPort::Duplicate() const {
  // Held across the fcntl so that a Close on another thread cannot close the number in between.
  // The copy refers to the same open file and needs no MakeRaw: mode and terminal settings are
  // already in place.
  std::lock_guard guard(device_->mutex);
  if (!descriptor_) throw ESerialError("Cannot duplicate a closed serial port");
  const int fd = fcntl(descriptor_->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) ThrowSystemError("Cannot duplicate the serial port", errno);
  return std::unique_ptr<SerialPort>(new SerialPort(device_, std::make_shared<Descriptor>(fd)));
}

bool SerialPort::IsOpen() const {
  std::lock_guard guard(device_->mutex);
  return descriptor_ != nullptr;
}

void SerialPort::Close() {
  std::shared_ptr<Descriptor> closing;
  {
    std::lock_guard guard(device_->mutex);
    if (!descriptor_) return;
    // Must run before `descriptor_` is moved away, since the match compares with it. Duplicates
    // have Descriptor objects of their own, so their operations do not match.
    device_->AbortWhere([this](const Overlapped& op) { return op.descriptor_ == descriptor_; });
    // Moved out so that the release happens after the lock is gone; a null `descriptor_` marks the
    // handle as closed and makes a second Close do nothing.
    closing = std::move(descriptor_);
  }
  // The descriptor closes here, or when the last operation that still polls it lets go.
}

IoResult SerialPort::ReadFile(Overlapped& op, std::size_t count) {
  return Start(op, Overlapped::Kind::Read, count, {});
}

IoResult SerialPort::WriteFile(Overlapped& op, std::string_view data) {
  return Start(op, Overlapped::Kind::Write, data.size(), data);
}

IoResult SerialPort::Start(Overlapped& op, Overlapped::Kind kind, std::size_t count, std::string_view data) {
  if (op.PendingNow()) throw EInvalidOperation("An overlapped operation is still pending");
  // Both this and PendingNow lock the mutex of the operation's last device, which may be this one;
  // they must come before the guard below, as std::mutex cannot be locked twice by one thread.
  op.Detach();
  op.event_.Reset();
  std::lock_guard guard(device_->mutex);
  op.device_ = device_;
  op.kind_ = kind;
  op.transferred_ = 0;
  op.lastByteUs_ = -1;
  op.error_ = 0;
  if (!descriptor_) {
    op.buffer_.clear();
    op.status_ = IoStatus::Failed;
    op.error_ = EBADF;
    op.event_.Set();
    return {IoStatus::Failed, 0, EBADF};
  }
  const std::int64_t now = GetClock().MonotonicUs();
  // Timeouts are turned into the operation's own deadline and interval here, so a later
  // SetCommTimeouts affects only operations started after it.
  const CommTimeouts& t = device_->timeouts;
  std::int64_t total = -1;
  if (kind == Overlapped::Kind::Read) {
    op.buffer_.assign(count, '\0');
    op.intervalUs_ = static_cast<std::int64_t>(t.ReadIntervalTimeout) * 1000;
    total = TotalTimeoutUs(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
  } else {
    op.buffer_.assign(data);
    op.intervalUs_ = 0;
    total = TotalTimeoutUs(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count);
  }
  op.totalDeadlineUs_ = total < 0 ? -1 : now + total;
  op.descriptor_ = descriptor_;
  op.status_ = IoStatus::Pending;
  // Listed before the first attempt so that Finish finds the same state whether the operation ends
  // now or later. The `false` below stands for no poll having been made yet.
  device_->pending.push_back(&op);
  device_->Transfer(op, now, false);
  if (op.status_ == IoStatus::Pending) return {IoStatus::Pending, 0, 0};
  return {op.status_, op.transferred_, op.error_};
}

bool SerialPort::PurgeComm(PurgeFlags flags) {
  std::lock_guard guard(device_->mutex);
  if (!descriptor_) return false;
  const bool rx = HasFlag(flags, PurgeFlags::RxAbort);
  const bool tx = HasFlag(flags, PurgeFlags::TxAbort);
  device_->AbortWhere([rx, tx](const Overlapped& op) {
    return op.kind_ == Overlapped::Kind::Read ? rx : tx;
  });
  bool ok = true;
  if (HasFlag(flags, PurgeFlags::RxClear)) {
    int waiting = 0;
    // Counted before the flush, because afterwards the queue no longer tells how much was thrown
    // away.
    if (ioctl(descriptor_->fd, FIONREAD, &waiting) == 0 && waiting > 0)
      device_->bytesTaken += static_cast<std::uint64_t>(waiting);
    ok = tcflush(descriptor_->fd, TCIFLUSH) == 0 && ok;
  }
  // The flush stands left of `&& ok` so that it runs even when the input flush failed; one failure
  // still makes the result false.
  if (HasFlag(flags, PurgeFlags::TxClear)) ok = tcflush(descriptor_->fd, TCOFLUSH) == 0 && ok;
  return ok;
}

CommTimeouts SerialPort::GetCommTimeouts() const {
  std::lock_guard guard(device_->mutex);
  return device_->timeouts;
}

bool SerialPort::SetCommTimeouts(const CommTimeouts& timeouts) {
  std::lock_guard guard(device_->mutex);
  if (!descriptor_) return false;
  device_->timeouts = timeouts;
  return true;
}

void SerialPort::SettleTimers() {
  std::lock_guard guard(device_->mutex);
  const std::int64_t now = GetClock().MonotonicUs();
  // CheckTimers may finish operations and so shrink the list, hence the copy. One `now` serves
  // them all.
  const std::vector<Overlapped*> snapshot = device_->pending;
  for (Overlapped* op : snapshot) device_->CheckTimers(*op, now);
}

std::uint64_t SerialPort::BytesTaken() const {
  std::lock_guard guard(device_->mutex);
  return device_->bytesTaken;
}

} // namespace qv
