// Runs one function in several forked processes at once, to show that writers of one file in different processes
// never lose each other's changes. The children start together (they wait on a pipe the parent closes), touch no
// test framework state and leave with _exit; an exception in a child is its failure.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace qv::testing {

// Calls `body(index)` in `count` processes; answers how many of them ended normally with exit code 0.
inline int RunWritersTogether(int count, const std::function<void(int index)>& body) {
  int start[2];
  if (::pipe(start) != 0) return 0;
  std::vector<pid_t> children;
  for (int index = 0; index < count; ++index) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char byte;
      while (::read(start[0], &byte, 1) > 0) {
      }
      int code = 0;
      try {
        body(index);
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]); // every child starts now
  int succeeded = 0;
  for (pid_t child : children) {
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
  }
  return succeeded;
}

} // namespace qv::testing
