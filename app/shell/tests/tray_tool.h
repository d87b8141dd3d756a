// x11check's system tray for the program's tests under Xvfb: started with the test, killed with it, its standard
// output ("tray ready", "icon N at X,Y WxH", "icon N gone") read line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace qv::testing {

// x11check's system tray, started for the test and killed with it; its standard output read line by line.
class TrayTool {
public:
  explicit TrayTool(const std::string& display) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execl(QV_X11CHECK, QV_X11CHECK, "--display", display.c_str(), "tray", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
  }
  ~TrayTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  TrayTool(const TrayTool&) = delete;
  TrayTool& operator=(const TrayTool&) = delete;

  // Waits for a line matching `pattern`; answers its match (empty when it did not come within `ms`).
  std::smatch WaitFor(const std::string& pattern, int ms = 20000) {
    const std::regex wanted(pattern);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::size_t newline;
      while ((newline = text_.find('\n', scanned_)) != std::string::npos) {
        lines_.push_back(text_.substr(scanned_, newline - scanned_));
        scanned_ = newline + 1;
      }
      for (; matched_ < lines_.size(); ++matched_) {
        std::smatch match;
        if (std::regex_search(lines_[matched_], match, wanted)) {
          ++matched_;
          return match;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd wait{output_, POLLIN, 0};
      if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) return {};
      char buffer[256];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return {};
      text_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  const std::string& Output() const { return text_; }

private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
  std::size_t scanned_ = 0;
  std::vector<std::string> lines_;
  std::size_t matched_ = 0;
};

} // namespace qv::testing
