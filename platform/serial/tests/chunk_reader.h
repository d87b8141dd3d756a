// Test support: a reader thread on a serial port, the way the program reads a modem: 512-byte reads with a 20 ms
// read interval, 250 ms waits, stopped at once through a wake-up. It records every chunk and how reading ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/serial/serial_port.h"
#include "platform/serial/wake_event.h"

namespace qv::serial_test {

class ChunkReader {
public:
  explicit ChunkReader(SerialPort& port) : port_(port) {
    port_.SetCommTimeouts({20, 0, 0, 0, 0});
    thread_ = std::thread([this] { Run(); });
  }
  ~ChunkReader() { Stop(); }

  void Stop() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }

  // Waits (real time, bounded) until `count` chunks came or reading ended; returns the chunks.
  std::vector<String> WaitForChunks(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return chunks_.size() >= count || ended_; });
    return chunks_;
  }

  // Waits (real time, bounded) until reading ended; returns the status that ended it.
  std::optional<IoStatus> WaitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; });
    return ended_ ? std::optional<IoStatus>(endStatus_) : std::nullopt;
  }

private:
  void Run() {
    Overlapped op;
    for (;;) {
      IoResult result = port_.ReadFile(op, 512);
      while (result.status == IoStatus::Pending) {
        if (op.Wait(250, &stop_) == WaitResult::Woken) {
          port_.PurgeComm(PurgeFlags::RxAbort);
          return;
        }
        result = op.GetOverlappedResult();
      }
      std::lock_guard guard(mutex_);
      if (result.status != IoStatus::Completed) {
        ended_ = true;
        endStatus_ = result.status;
        changed_.notify_all();
        return;
      }
      if (result.bytes > 0) chunks_.emplace_back(op.Data());
      changed_.notify_all();
    }
  }

  SerialPort& port_;
  WakeEvent stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<String> chunks_;
  bool ended_ = false;
  IoStatus endStatus_ = IoStatus::Completed;
  std::thread thread_;
};

} // namespace qv::serial_test
