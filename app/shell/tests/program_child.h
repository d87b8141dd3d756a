// Running the program in a child forked from the test process, so that it draws with the text engine the test has
// installed (the fixed one makes its pictures the same on every machine), and cutting parts out of its screen shots.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/shell/program.h"
#include "platform/canvas/geometry.h"
#include "platform/canvas/surface.h"
#include "platform/os/os_format_settings.h"

namespace qv::testing {

// Runs the program with `options` in a forked child (through `run`, which may set up the child around it); answers
// its exit status (-1 when it did not end within `ms`: it is killed; 128 + N when signal N ended it; 125 when an
// exception left it) and its standard error. With `localeFormats` dates and numbers are written as the program
// started with LC_ALL=C writes them, else with the built-in formats.
inline int RunProgramInChild(const TProgramOptions& options, std::string& errors, int ms = 120000,
                             bool localeFormats = false,
                             const std::function<int(const TProgramOptions&)>& run = RunProgram) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeEnds[1], 2);
    ::setenv("LC_ALL", "C", 1);
    if (localeFormats) UseUserFormatSettings();
    // Nothing may leave the child but its exit: an exception would go on with the test in it.
    int code = 125;
    try {
      code = run(options);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(pipeEnds[1]);
  bool killed = false;
  for (;;) {
    pollfd wait{pipeEnds[0], POLLIN, 0};
    char buffer[256];
    const ssize_t got = ::poll(&wait, 1, ms) > 0 ? ::read(pipeEnds[0], buffer, sizeof buffer) : -1;
    if (got <= 0) {
      if (got < 0) killed = ::kill(pid, SIGKILL) == 0;
      break;
    }
    errors.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && !killed) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The part `r` of a screen shot (what of it lies on the screen).
inline TSurface Cut(const TSurface& shot, const TRect& r) {
  const TRect inside{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, shot.Width()),
                     std::min(r.Bottom, shot.Height())};
  TSurface part(std::max(inside.Width(), 0), std::max(inside.Height(), 0));
  for (int y = 0; y < part.Height(); ++y) {
    for (int x = 0; x < part.Width(); ++x) part.SetPixel(x, y, shot.Pixel(inside.Left + x, inside.Top + y));
  }
  return part;
}

} // namespace qv::testing
