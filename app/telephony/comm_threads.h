// The two port threads of a passthrough call. `TReadComm` reads the modem's text and hands each chunk to the main
// thread; `TWriteComm` writes the queued modem commands one at a time, each only after the modem's "OK" for the one
// before (the "OK" comes back through the reader).
//
// Ownership: the telephony object owns both (std::unique_ptr) and joins them; neither frees itself. Each shares the
// call's port, which may be null when the call gave none (the thread then ends at once); the writer also shares the
// write queue. The port's state for the call is set up in the constructor, on the main thread. The reader takes in
// what the port already holds when the call starts (caller ID that many lines send before the first ring), and
// discards what is left unread when it ends, so that nothing of one call reaches the next.
//
// Threads: construction, Start, RequestStop, Join and destruction happen on the main thread; Execute runs on the
// thread and reaches the main thread only through TThread::Synchronize.
//
// Stopping: RequestStop sets the stop flag and the wake-up, so a waiting thread notices within one look. From then
// on the thread's call-overs run nothing, whether already queued or still to come, and the thread checks the flag
// before each call-over. The termination handler runs on the main thread once Execute has ended; from then on
// Ended() is true. While one of the thread's call-overs (the handler included) runs further up the main thread's
// stack, InCallOver() is true and the thread must not be joined: it waits for that very call-over to return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/telephony/write_queue.h"
#include "platform/rtl/string_type.h"
#include "platform/rtl/thread.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/wake_event.h"

namespace qv {

class TCommThread : public TThread {
public:
  using TTerminated = std::function<void(TCommThread& sender)>;

  // Stops the thread and waits for it (never while InCallOver()).
  ~TCommThread() override;

  // Main thread, before Start.
  void SetTerminationHandler(TTerminated handler);
  // Main thread.
  void RequestStop();
  bool StopRequested() const { return stopRequested_; }
  bool Ended() const { return ended_; }
  bool InCallOver() const { return callOverDepth_ > 0; }
  // Waits for the thread unless InCallOver(); answers whether it has finished (a thread never started has).
  bool Join();

protected:
  explicit TCommThread(std::shared_ptr<SerialPort> port);
  // Thread: runs `method` on the main thread and waits for it, unless a stop was asked for; answers whether it ran.
  bool CallOver(const std::function<void()>& method);
  SerialPort* Port() const { return port_.get(); }
  const WakeEvent& StopEvent() const { return stop_; }

  // How long one wait on the port lasts before the thread looks at its stop flag again.
  static constexpr std::int64_t kWaitMs = 250;

private:
  // Counts the call-overs running on the main thread's stack.
  class CallOverScope;

  const std::shared_ptr<SerialPort> port_;
  WakeEvent stop_;
  // Main thread only.
  bool stopRequested_ = false;
  bool ended_ = false;
  int callOverDepth_ = 0;
};

class TReadComm final : public TCommThread {
public:
  static constexpr std::size_t kReadSize = 512;
  static constexpr std::uint32_t kReadIntervalMs = 20;

  // `onText` runs on the main thread with each chunk read (NUL bytes left out) and the number of bytes read.
  using TTextHandler = std::function<void(const String& text, std::size_t bytesRead)>;

  // Sets the read timeouts (restored, and the unread input discarded, when the thread ends).
  TReadComm(std::shared_ptr<SerialPort> port, TTextHandler onText);
  ~TReadComm() override;

protected:
  void Execute() override;

private:
  void Deliver(std::string_view bytes);

  const TTextHandler onText_;
  CommTimeouts savedTimeouts_;
};

class TWriteComm final : public TCommThread {
public:
  // `takeCommand` runs on the main thread before a command is written: it takes the command off the queue (false:
  // the command is no longer next, and nothing is written).
  using TTakeCommand = std::function<bool(const String& command)>;

  // Discards what waits in the port's output.
  TWriteComm(std::shared_ptr<SerialPort> port, std::shared_ptr<TWriteQueue> queue, TTakeCommand takeCommand);
  ~TWriteComm() override;

protected:
  void Execute() override;

private:
  // Waits until the queue may have a command to write or a stop is asked for.
  void WaitForWork() const;

  const std::shared_ptr<TWriteQueue> queue_;
  const TTakeCommand takeCommand_;
};

} // namespace qv
