// The program started in the background for the tests: its arguments and extra environment given, its standard
// input a pipe the test writes to (and may close), its standard error a pipe read until the program ends or a text
// shows. Not for parallel use; the destructor kills a program that is still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

class ProgramProcess {
public:
  // `environment`: NAME=VALUE entries set in the program's environment (DISPLAY among them, when one is wanted).
  ProgramProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    int errors[2], input[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return;
    if (::pipe2(input, O_CLOEXEC) != 0) {
      ::close(errors[0]);
      ::close(errors[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(errors[1], 2);
      ::dup2(input[0], 0);
      for (std::string& entry : environment) ::putenv(entry.data());
      std::vector<char*> argv{const_cast<char*>(QV_QUORVEL)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(errors[1]);
    ::close(input[0]);
    output_ = errors[0];
    input_ = input[1];
  }
  ~ProgramProcess() {
    CloseInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  void Write(const std::string& text) {
    for (std::size_t done = 0; input_ >= 0 && done < text.size();) {
      const ssize_t wrote = ::write(input_, text.data() + done, text.size() - done);
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Signal(int signal) {
    if (pid_ > 0 && !exited_) ::kill(pid_, signal);
  }

  // Reads standard error until it holds `text`; false when the program ended or `ms` passed without it.
  bool WaitFor(const std::string& text, int ms) {
    while (errors_.find(text) == std::string::npos) {
      if (!Read(ms)) return false;
    }
    return true;
  }

  // Waits at most `ms` for the program to end; answers its exit status, -1 when it did not end in time.
  int Wait(int ms) {
    while (!closed_) {
      if (!Read(ms)) {
        if (!closed_) return -1;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Errors() const { return errors_; }

private:
  // Reads what standard error has within `ms`; false when nothing came (or it closed).
  bool Read(int ms) {
    if (closed_) return false;
    pollfd wait{output_, POLLIN, 0};
    if (::poll(&wait, 1, ms) <= 0) return false;
    char buffer[256];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    errors_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  bool closed_ = false;
  bool exited_ = false;
  std::string errors_;
};

} // namespace qv::testing
