/*
 * Moves modem text and commands between a serial port and the main thread, with one background
 * loop for each direction. Both loops start an overlapped operation, wait for it in bounded slices
 * that the stop event can cut short, and reach the main thread through CallOver. CallOver answers
 * false once a stop was asked for, so a loop cannot act on a stopped call. The stop flag and the
 * call-over depth are touched on the main thread alone and need no lock.
 */
#include "app/telephony/comm_threads.h"

#include <poll.h>

#include <algorithm>

#include "platform/os/os_threads.h"
#include "platform/serial/clock_poll.h"

namespace qv {

class TCommThread::CallOverScope {
public:
  explicit CallOverScope(int& depth) : depth_(depth) { ++depth_; }
  ~CallOverScope() { --depth_; }
  CallOverScope(const CallOverScope&) = delete;
  CallOverScope& operator=(const CallOverScope&) = delete;

private:
  int& depth_;
};

// ---- TCommThread ----

TCommThread::TCommThread(std::shared_ptr<SerialPort> port) : port_(std::move(port)) {}

TCommThread::~TCommThread() {
  RequestStop();
  TerminateAndWait();
}

void TCommThread::SetTerminationHandler(TTerminated handler) {
  OnTerminate = [this, handler = std::move(handler)](TThread&) {
    // Set before the handler runs, so a handler that asks Ended() already gets true.
    ended_ = true;
    const CallOverScope scope(callOverDepth_);
    if (handler) handler(*this);
  };
}

void TCommThread::RequestStop() {
  // The flag silences call-overs that are already queued. The event is set last, so a thread it
  // wakes finds Terminated() true and does not wait again.
  stopRequested_ = true;
  Terminate();
  stop_.Set();
}

bool TCommThread::Join() {
  if (!Started()) return true;
  if (InCallOver()) return false;
  WaitFor();
  return true;
}

// The first check spares a pointless wait; the one inside the lambda catches a stop requested
// while the call-over was queued. Capturing locals by reference works because Synchronize returns
// only after the lambda has run.
bool TCommThread::CallOver(const std::function<void()>& method) {
  if (Terminated()) return false;
  bool ran = false;
  Synchronize([&] {
    if (stopRequested_) return;
    const CallOverScope scope(callOverDepth_);
    ran = true;
    method();
  });
  return ran;
}

// ---- TReadComm ----

TReadComm::TReadComm(std::shared_ptr<SerialPort> port, TTextHandler onText)
    : TCommThread(std::move(port)), onText_(std::move(onText)) {
  if (Port() == nullptr) return;
  savedTimeouts_ = Port()->GetCommTimeouts();
  Port()->SetCommTimeouts({kReadIntervalMs, 0, 0, 0, 0});
}

// Waits here as well as in the base, because Execute uses onText_ and savedTimeouts_, which are
// gone by the time the base destructor runs.
TReadComm::~TReadComm() {
  RequestStop();
  TerminateAndWait();
}

void TReadComm::Deliver(std::string_view bytes) {
  if (bytes.empty()) return;
  String text(bytes);
  // The handler still gets the full byte count: five bytes with one NUL among them arrive as four
  // characters and the number 5.
  std::erase(text, '\0');
  CallOver([&] { onText_(text, bytes.size()); });
}

void TReadComm::Execute() {
  SerialPort* port = Port();
  if (port == nullptr) return;
  // The modem's text ends a read at its pauses, counted from the last byte taken: a late reader reports late.
  OSAskForShortTimeSlice();
  Overlapped read;
  bool pending = false;
  while (!Terminated()) {
    if (!pending) {
      const IoResult result = port->ReadFile(read, kReadSize);
      if (result.status == IoStatus::Pending) {
        pending = true;
      } else if (result.status == IoStatus::Completed) {
        Deliver(read.Data());
      } else {
        break;
      }
      continue;
    }
    // After a slice without a result, pending stays true, so the same read is waited for again and
    // no second one is started over it.
    if (read.Wait(kWaitMs, &StopEvent()) != WaitResult::Signalled) continue;
    pending = false;
    const IoResult result = read.GetOverlappedResult();
    if (result.status != IoStatus::Completed) break;
    Deliver(read.Data());
  }
  // What the modem sent that this call did not read is not the next call's.
  port->PurgeComm(PurgeFlags::RxAbort | PurgeFlags::RxClear);
  port->SetCommTimeouts(savedTimeouts_);
}

// ---- TWriteComm ----

TWriteComm::TWriteComm(std::shared_ptr<SerialPort> port, std::shared_ptr<TWriteQueue> queue, TTakeCommand takeCommand)
    : TCommThread(std::move(port)), queue_(std::move(queue)), takeCommand_(std::move(takeCommand)) {
  if (Port() != nullptr) Port()->PurgeComm(PurgeFlags::TxClear);
}

TWriteComm::~TWriteComm() {
  RequestStop();
  TerminateAndWait();
}

void TWriteComm::WaitForWork() const {
  pollfd fds[2] = {{queue_->Changed().Fd(), POLLIN, 0}, {StopEvent().Fd(), POLLIN, 0}};
  ClockPoll(fds, -1);
}

void TWriteComm::Execute() {
  SerialPort* port = Port();
  if (port == nullptr) return;
  Overlapped write;
  bool pending = false;
  while (!Terminated()) {
    if (!pending) {
      // Reset before looking: a command queued after Next() found nothing then signals again and
      // ends WaitForWork. In the other order that signal could be wiped out and the command left
      // waiting.
      queue_->ResetChanged();
      const std::optional<String> command = queue_->Next();
      if (!command) {
        WaitForWork();
        continue;
      }
      bool taken = false;
      if (!CallOver([&] { taken = takeCommand_(*command); })) break;
      // The queue changed between Next() and the call-over, so the loop asks it again for what is
      // next now.
      if (!taken) continue;
      const IoResult result = port->WriteFile(write, *command);
      if (result.status == IoStatus::Pending) {
        pending = true;
      } else if (result.status != IoStatus::Completed) {
        break;
      }
      continue;
    }
    if (write.Wait(kWaitMs, &StopEvent()) != WaitResult::Signalled) continue;
    pending = false;
    if (write.GetOverlappedResult().status != IoStatus::Completed) break;
  }
  port->PurgeComm(PurgeFlags::TxAbort);
}

} // namespace qv
