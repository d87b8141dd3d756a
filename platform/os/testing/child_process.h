// A forked child process for tests that need a second process (locks, share modes, files seen from another
// process): the child serves one-line commands from a pipe and answers each with one line, until its pipe closes or
// it is killed. The child never returns into the test framework: it leaves with _exit. A child that holds what it
// opened keeps it until the parent closes the pipe (the destructor) or kills it.
//
// Fork before the parent opens the files the child will use: an open file description (and its locks) would
// otherwise be shared with the child.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace qv::testing {

class ChildProcess {
public:
  // `serve` answers one command; it runs in the child only.
  explicit ChildProcess(const std::function<std::string(const std::string&)>& serve) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      Serve(toChild[0], fromChild[1], serve);
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    out_ = toChild[1];
    in_ = fromChild[0];
  }

  ~ChildProcess() {
    ::close(out_);
    ::close(in_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends one command and waits for its answer ("" when the child is gone).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(out_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadLine(in_);
  }

  void Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t Pid() const { return pid_; }

private:
  static std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  static void Serve(int in, int out, const std::function<std::string(const std::string&)>& serve) {
    for (;;) {
      const std::string command = ReadLine(in);
      if (command.empty()) return;
      const std::string answer = serve(command) + "\n";
      if (::write(out, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

// Runs `body` in a child process and returns its one-line report once the child has ended.
inline std::string RunInChild(const std::function<std::string()>& body) {
  ChildProcess child([&](const std::string&) { return body(); });
  return child.Ask("run");
}

} // namespace qv::testing
