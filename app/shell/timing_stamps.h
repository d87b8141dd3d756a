// The program's timing file (--timing FILE): one line "NAME MICROSECONDS" for each moment of start-up and of each
// call, MICROSECONDS read from CLOCK_MONOTONIC. The stamps measure the program on the real clock whatever clock it
// runs on; they steer nothing. Each line is flushed as it is written, so a reader sees it while the program runs.
//
// The names: start (the program began), opened (both database modules open, the view's rows in the grid), ready
// (the loop idle for the first time, the main window painted or hidden), and per call callinfo (the caller-ID event
// from the line API reached the window), popup (the popup's first picture painted and, on a display, presented),
// callended (the end of the call reached the window), logged (the call inserted and the log's view refreshed),
// exported (the automatic export after the call written).
//
// Ownership: the program owns the stamps for its run. Main thread only.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

// CLOCK_MONOTONIC in microseconds.
std::int64_t MonotonicMicroseconds();

class TTimingStamps {
public:
  // Creates or empties the file.
  explicit TTimingStamps(const std::string& path);
  ~TTimingStamps();
  TTimingStamps(const TTimingStamps&) = delete;
  TTimingStamps& operator=(const TTimingStamps&) = delete;

  bool Opened() const { return file_.is_open() && file_.good(); }
  // Writes "name at" (now when `at` is not given).
  void Stamp(std::string_view name, std::int64_t at);
  void Stamp(std::string_view name) { Stamp(name, MonotonicMicroseconds()); }
  // Stamps `name` once the display shows what was drawn: it is presented first when there is a display.
  void StampPresented(std::string_view name);
  // Stamps "ready" the first time the loop finds nothing waiting after this call.
  void StampWhenIdle();

private:
  class IdleStamp;
  std::ofstream file_;
  std::unique_ptr<IdleStamp> idle_;
};

} // namespace qv
