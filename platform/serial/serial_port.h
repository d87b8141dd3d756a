// A serial port on a termios file descriptor, with the operations of an overlapped comm handle: reads that complete
// on the port's read timeouts, writes, waits on an operation with a time limit and a wake-up, purges, and duplicate
// handles of one device.
//
// Ownership. `SerialPort` is one handle: it owns its descriptor and closes it in `Close` or its destructor.
// `Duplicate` gives another handle on the same open device (a new descriptor for the same open file), as the line
// API hands a program the port of a call: closing one handle leaves the other working. Handles of one device share
// the device state: its timeouts, its pending operations (so a purge on one handle aborts reads started on another)
// and its byte counter. An `Overlapped` is owned by the thread that starts operations with it; it keeps the
// descriptor of its operation open until the operation has ended, so closing a port while another thread waits is
// safe: the operation ends as aborted.
//
// Threads. One port may be used by several threads at once (a reader and a writer, and a third thread that purges or
// closes). An `Overlapped` is used by one thread at a time; other threads reach it only through the port (a purge or a
// close ends it) or through the wake-up passed to its wait.
//
// Progress. The port has no I/O thread of its own: a pending operation moves while its owner waits on it. Bytes that
// arrive while nobody waits stay in the terminal's buffer and are taken at the next wait.
//
// Time. Timeouts are decided on the process clock (`GetClock()`); a virtual clock in tests decides them alone.
// Read timeouts follow the comm-timeouts rules: `ReadIntervalTimeout` (0: not used) completes a read once at least one
// byte came and no next byte came for that many ms; the total timeout (multiplier * bytes asked + constant, 0 and 0:
// not used) completes it when it runs out, with whatever came, possibly nothing; without either a read completes only
// when all bytes asked for came. Writes complete when all bytes are written, or when the write total timeout runs out.
//
// Errors. Opening, adopting and duplicating throw `ESerialError`. The operations report through status codes
// (`IoResult`, `bool`), as the comm calls they stand in for do: they never throw for anything the device or the far
// end does. Starting an operation on an `Overlapped` whose operation is still pending throws `EInvalidOperation`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_type.h"
#include "platform/serial/wake_event.h"

namespace qv {

QV_DECLARE_EXCEPTION(ESerialError, EOSError);

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const CommTimeouts&) const = default;
};

// What `PurgeComm` does; combine with |.
enum class PurgeFlags : std::uint32_t {
  TxAbort = 0x1, // end every pending write of the device as aborted
  RxAbort = 0x2, // end every pending read of the device as aborted
  TxClear = 0x4, // discard what waits in the output buffer
  RxClear = 0x8, // discard what waits in the input buffer
};
constexpr PurgeFlags operator|(PurgeFlags a, PurgeFlags b) {
  return static_cast<PurgeFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool HasFlag(PurgeFlags set, PurgeFlags flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

enum class IoStatus {
  Completed, // done; `bytes` were transferred (fewer than asked when a timeout ended it)
  Pending,   // still running: wait on the Overlapped
  Aborted,   // ended by a purge or by closing the handle it was started on
  HungUp,    // the far end is gone (the modem or the pseudo-terminal's master closed)
  Failed,    // the handle is closed, or the system refused; `error` holds the errno
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t bytes = 0;
  int error = 0; // errno for Failed (EBADF: the handle is closed); 0 otherwise
};

enum class WaitResult {
  Signalled,
  TimedOut,
  Woken,
  Progressed, // only when asked for: the read took in bytes and is still pending
};

namespace serial_detail {
struct Device;
struct Descriptor;
} // namespace serial_detail

// One overlapped operation at a time, with its own event. Reusable once its operation has ended.
class Overlapped {
public:
  Overlapped();
  // A still pending operation is abandoned (it ends as aborted).
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // Waits up to `ms` of clock time (`ms < 0`: no limit) for the operation to end, moving it meanwhile. Signalled when
  // it is not pending (also when none was started); Woken as soon as `wake` is set; with `untilProgress`, Progressed
  // as soon as a pending read has taken in bytes (Data() shows them), so that a reader can act on each piece of text
  // while the read goes on until its timeouts end it.
  WaitResult Wait(std::int64_t ms, const WakeEvent* wake = nullptr, bool untilProgress = false);
  // The operation's result now, without waiting (Failed with EINVAL when none was ever started).
  IoResult GetOverlappedResult() const;
  // The bytes a read has taken in so far (while it is pending: up to the owner's last look); complete once the read
  // has ended. Owner thread only.
  std::string_view Data() const;

private:
  friend class SerialPort;
  friend struct serial_detail::Device;
  enum class Kind { None, Read, Write };

  bool PendingNow() const;
  void Detach();

  WakeEvent event_;
  std::shared_ptr<serial_detail::Device> device_;
  // Guarded by device_->mutex from here on.
  std::shared_ptr<serial_detail::Descriptor> descriptor_;
  Kind kind_ = Kind::None;
  IoStatus status_ = IoStatus::Completed;
  int error_ = 0;
  String buffer_;             // read: room for the bytes asked; write: the bytes to write
  std::size_t transferred_ = 0;
  // Clock microseconds (Clock::MonotonicUs): the interval timeout counts from the last byte to the microsecond.
  std::int64_t lastByteUs_ = -1;
  std::int64_t totalDeadlineUs_ = -1;
  std::int64_t intervalUs_ = 0;
};

// Opens a terminal device the way a modem program must, so that neither opening nor using it can block or disturb
// anyone: read-write, non-blocking, never as the controlling terminal, and exclusive once open (TIOCEXCL: a later
// open by another program fails with EBUSY, unless it runs as root). Answers the descriptor, or -1 with errno set.
int OpenExclusiveDescriptor(std::string_view path);

class SerialPort {
public:
  // Opens a terminal device by path (raw 8N1, 9600 baud, non-blocking). Throws ESerialError.
  static std::unique_ptr<SerialPort> Open(std::string_view path);
  // Takes ownership of `fd` (closed on failure too) and sets it up like Open. Throws ESerialError when it is not a
  // terminal.
  static std::unique_ptr<SerialPort> Adopt(int fd);
  // Like Adopt, for `fd` opened separately on this handle's device: the new handle shares this one's device state
  // (timeouts, pending operations, byte counter) like a Duplicate. Throws ESerialError.
  std::unique_ptr<SerialPort> AdoptSibling(int fd) const;
  // Closes the handle (Close).
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Another handle on the same device. Throws ESerialError when this one is closed or no descriptor is left.
  std::unique_ptr<SerialPort> Duplicate() const;
  bool IsOpen() const;
  // Ends the operations started on this handle as aborted and closes it; other handles of the device go on.
  void Close();

  // Starts reading up to `count` bytes into `op`. Completed at once only when all came or a timeout already allows;
  // usually Pending. Failures (closed handle, hang-up) are reported here or by the operation's result.
  IoResult ReadFile(Overlapped& op, std::size_t count);
  // Starts writing `data`; Completed when the terminal took it all at once, else Pending or a failure.
  IoResult WriteFile(Overlapped& op, std::string_view data);
  // False when the handle is closed or the terminal refuses the flush.
  bool PurgeComm(PurgeFlags flags);
  CommTimeouts GetCommTimeouts() const;
  // False, changing nothing, when the handle is closed: a thread that ends late on a closed handle cannot undo the
  // timeouts a newer handle of the device has set.
  bool SetCommTimeouts(const CommTimeouts& timeouts);

  // Ends the device's pending operations whose timeouts have run out by the clock now. Waiting threads do this
  // themselves at their next look; a thread that has just moved a virtual clock calls it to have the completion
  // happen before it goes on.
  void SettleTimers();
  // Bytes the device's reads have taken in plus bytes its input purges discarded, through every handle.
  std::uint64_t BytesTaken() const;

private:
  SerialPort(std::shared_ptr<serial_detail::Device> device, std::shared_ptr<serial_detail::Descriptor> descriptor);
  IoResult Start(Overlapped& op, Overlapped::Kind kind, std::size_t count, std::string_view data);

  std::shared_ptr<serial_detail::Device> device_;
  std::shared_ptr<serial_detail::Descriptor> descriptor_; // guarded by device_->mutex
};

} // namespace qv
