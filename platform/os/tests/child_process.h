// Forked helper processes for tests of locks and share modes between processes. The child runs a function that
// returns a short report, which the parent reads through a pipe. The child touches no test framework state and
// leaves with _exit.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace qv::testing {

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

inline void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Runs `body` in a child process and returns its report once the child has ended.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    WriteAll(report[1], body());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text = ReadAll(report[0]);
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

// A child that runs `setup`, reports, and then holds whatever it opened until it is released or killed.
class HeldChild {
public:
  explicit HeldChild(const std::function<std::string()>& setup) {
    int report[2];
    int release[2];
    if (::pipe(report) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(release[1]);
      WriteAll(report[1], setup());
      ::close(report[1]);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    report_ = ReadAll(report[0]);
    ::close(report[0]);
  }
  ~HeldChild() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  const std::string& Report() const { return report_; }

  // Kills the child with SIGKILL and waits until it is gone.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int release_ = -1;
  std::string report_;
};

} // namespace qv::testing
