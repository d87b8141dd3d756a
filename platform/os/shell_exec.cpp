/*
 * Starts other programs from argument vectors and sees to it that they are reaped. Opening a
 * target and running a program both go through StartProcess and then leave the child to a detached
 * thread, so the caller does not wait. RunProcess instead stays until the child has ended, because
 * it collects the output and the exit status. The current service is created on first request
 * under a mutex, and the recorder has a mutex of its own for its lists.
 */
#include "platform/os/shell_exec.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/os/os_errors.h"
#include "platform/os/os_name_mapping.h"

extern char** environ;

namespace qv {

namespace {

std::mutex serviceMutex;
std::shared_ptr<ShellService> currentService;

} // namespace

DesktopShellService::DesktopShellService(std::string opener) : opener_(std::move(opener)) {}

std::vector<std::string> DesktopShellService::Arguments(const String& target) const {
  std::string argument = os_detail::ToOSName(target);
  if (!argument.empty() && argument.front() == '-') argument.insert(0, "./");
  return {opener_, argument};
}

void DesktopShellService::Open(const String& target) { TryOpen(target); }

bool DesktopShellService::TryOpen(const String& target) {
  const pid_t child = StartProcess(Arguments(target));
  if (child <= 0) return false;
  ReapInBackground(child);
  return true;
}

void ShellService::Run(const String& program) {
  std::string path = os_detail::ToOSName(program);
  // posix_spawnp searches PATH for a name without a slash, so "tool" becomes "./tool".
  if (path.find('/') == std::string::npos) path.insert(0, "./");
  const pid_t child = StartProcess({path});
  if (child > 0) ReapInBackground(child);
}

bool IsExecutableFile(const String& path) {
  const std::string name = os_detail::ToOSName(path);
  struct stat info {};
  // access alone would also accept a folder, whose execute bit means permission to enter it.
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(name.c_str(), X_OK) == 0;
}

void ShellRecorder::Run(const String& program) {
  std::lock_guard guard(mutex_);
  ran_.push_back(program);
}

std::vector<String> ShellRecorder::Ran() const {
  std::lock_guard guard(mutex_);
  return ran_;
}

void ShellRecorder::Open(const String& target) {
  std::lock_guard guard(mutex_);
  opened_.push_back(target);
}

std::vector<String> ShellRecorder::Opened() const {
  std::lock_guard guard(mutex_);
  return opened_;
}

pid_t StartProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    OSSetLastError(EINVAL);
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings of `argv`, which outlive the call; the cast only meets the
  // signature of posix_spawnp.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  // posix_spawnp returns its error number instead of setting errno.
  const int error = ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ);
  if (error != 0) {
    OSSetLastError(error);
    return -1;
  }
  return child;
}

int RunProcess(const std::vector<std::string>& argv, std::string& output, std::size_t limit) {
  output.clear();
  if (argv.empty()) {
    OSSetLastError(EINVAL);
    return -1;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    OSSetLastError(errno);
    return -1;
  }
  // Both pipe ends close on exec, but the duplicate made as descriptor 1 does not, so the child
  // keeps the pipe as its standard output only.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int error = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    OSSetLastError(error);
    return -1;
  }
  char buffer[4096];
  // End of file comes only when no write end is open any more, which is why the parent has closed
  // its own copy first.
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // With a limit of 10 and 8 bytes stored, a read of 5 appends 2. Reading goes on once the room
    // is 0, as the child would otherwise block on a full pipe.
    const std::size_t room = limit - std::min(limit, output.size());
    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  ::close(fds[0]);
  int status = 0;
  // Waiting comes after draining: a child blocked on a full pipe would never end.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ReapInBackground(pid_t child) {
  // The child's id is captured by value because the thread outlives this call. It waits for this
  // one child and leaves the status of others alone.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::shared_ptr<ShellService> GetShellService() {
  std::lock_guard guard(serviceMutex);
  if (!currentService) currentService = std::make_shared<DesktopShellService>();
  return currentService;
}

std::shared_ptr<ShellService> SetShellService(std::shared_ptr<ShellService> service) {
  std::lock_guard guard(serviceMutex);
  std::shared_ptr<ShellService> previous = std::move(currentService);
  currentService = std::move(service);
  return previous;
}

} // namespace qv
