// A server process for tests that tells on a descriptor it is given when it is ready (Xvfb's display number,
// dbus-daemon's address): started with the test and stopped on every path (the destructor ends it, and the
// kernel does when the test process dies first).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qv::testing {

class TestServerProcess {
public:
  // Runs `program` with `arguments`, in which "{fd}" stands for the descriptor it writes its ready line to;
  // `Line()` is that line, empty when the server could not be started. Its standard error goes to /dev/null.
  TestServerProcess(const char* program, std::vector<std::string> arguments) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, 2);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (std::string& argument : arguments) {
        if (const auto at = argument.find("{fd}"); at != std::string::npos) {
          argument.replace(at, 4, std::to_string(fds[1]));
        }
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      ::execvp(program, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    // Servers write their line once they accept connections (it takes well under a second).
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(fds[0]);
  }
  ~TestServerProcess() { End(SIGTERM); }
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  const std::string& Line() const { return line_; }

  // Ends the server with `signal` (SIGKILL: as a crash ends it) and waits for it.
  void End(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  std::string line_;
};

} // namespace qv::testing
