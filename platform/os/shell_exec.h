// Handing documents and web addresses to the desktop: the shell service behind "open this file or address", and
// starting a program file directly ("run this program": the desktop's opener never runs an executable).
//
// The process has one current service (`GetShellService`): by default `DesktopShellService`, which starts the
// desktop's opener ("xdg-open") with the target as its single argument. Programs are always started with
// posix_spawn and an argument vector, never through a shell command line, so no character of a target is ever
// interpreted. Tests install a `ShellRecorder`, which only notes the targets. Services are shared
// (std::shared_ptr); any thread may call them; install a service before other threads use it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

class ShellService {
public:
  virtual ~ShellService() = default;
  // Opens the file or web address (Windows-1252 text) with the program the desktop associates with it. Whether
  // that succeeds is not reported: the opener runs on its own and tells the user itself.
  virtual void Open(const String& target) = 0;
  // Starts the program file (Windows-1252 path) with no arguments and no shell in between, and reaps it when it
  // ends; a path without "/" names a file of the current folder, never one found along PATH. Whether it started is
  // not reported.
  virtual void Run(const String& program);
};

class DesktopShellService final : public ShellService {
public:
  // `opener` is the program given the target (found along PATH when it holds no "/").
  explicit DesktopShellService(std::string opener = "xdg-open");
  void Open(const String& target) override;
  // Open that answers whether the opener started (it is not found, or cannot run: false).
  bool TryOpen(const String& target);

  // The argument vector for a target: the opener, then the target in UTF-8; a target that starts with "-" gets a
  // leading "./" so that the opener cannot take it for an option.
  std::vector<std::string> Arguments(const String& target) const;

private:
  std::string opener_;
};

// Notes every target and every program, in order; starts nothing.
class ShellRecorder final : public ShellService {
public:
  void Open(const String& target) override;
  void Run(const String& program) override;
  std::vector<String> Opened() const;
  std::vector<String> Ran() const;

private:
  mutable std::mutex mutex_;
  std::vector<String> opened_;
  std::vector<String> ran_;
};

// Whether the path (Windows-1252) names a regular file that this process may execute.
bool IsExecutableFile(const String& path);

// Starts `argv[0]` (found along PATH when it holds no "/") with the arguments `argv` through posix_spawn, with no
// shell in between. Answers the child's process id, or -1 with the platform error recorded. The caller reaps the
// child (waitpid) or hands it to `ReapInBackground`.
pid_t StartProcess(const std::vector<std::string>& argv);
// Runs `argv` as StartProcess does, with standard input empty and standard output collected into `output` (the
// first `limit` bytes; the rest is read and dropped), and waits for it. Answers the exit status, or -1 when the
// program could not be started or did not exit normally.
int RunProcess(const std::vector<std::string>& argv, std::string& output, std::size_t limit = std::size_t{1} << 20);
// Waits for the child on a detached thread, so that it leaves no zombie behind.
void ReapInBackground(pid_t child);

// The current service (a DesktopShellService unless another was installed).
std::shared_ptr<ShellService> GetShellService();
// Installs `service` (null: back to the default) and answers the previous one.
std::shared_ptr<ShellService> SetShellService(std::shared_ptr<ShellService> service);

} // namespace qv
