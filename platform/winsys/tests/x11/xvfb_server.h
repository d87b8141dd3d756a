// A private X server for tests: Xvfb on a free display, started with the test and stopped on every path.
#pragma once

#include <string>

#include "test_server_process.h"

namespace qv::testing {

class XvfbServer {
public:
  // Starts the server; `Display()` is empty when it could not be started (Xvfb missing).
  XvfbServer()
      : process_("Xvfb", {"-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}),
        display_(process_.Line().empty() ? std::string() : ":" + process_.Line()) {}

  const std::string& Display() const { return display_; }
  // The server dies at once, as in a crash: its clients' connections break.
  void Kill() { process_.End(SIGKILL); }

private:
  TestServerProcess process_;
  std::string display_;
};

} // namespace qv::testing
