// enginetrace [--remote[=internet]] [--folder=DIR] SCENARIO: runs an engine scenario in a fresh temporary folder (or
// in DIR, which keeps the files afterwards) with the engine started and a virtual clock at 2004-01-01 10:00:00.000,
// printing one line per command; with --remote every session is a remote one against an in-process test server.
// `enginetrace --help` prints the grammar.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "engine/core/engine_start.h"
#include "platform/os/scratch_folder.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "tools/enginetrace/engine_trace.h"

namespace {

// 2004-01-01 10:00:00.000 as a date-time.
constexpr double kStartTime = 37987.0 + 10.0 / 24.0;

} // namespace

// Reads the options, opens the scenario, then runs it line by line inside a started engine; script
// errors end the run with status 2 and library exceptions with 1.
int main(int argc, char** argv) {
  using novrix::TEngineTrace;
  constexpr const char* kUsage =
      "usage: enginetrace [--remote[=internet]] [--folder=DIR] SCENARIO | enginetrace --help|-h\n";
  // Help is recognised only as the sole argument; in front of a scenario it is an unknown option.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage << "\n--remote makes every session a remote one (--remote=internet: compressed) against an "
                           "in-process test server that serves each directory the scenario opens (a folder under the "
                           "name it was first opened with); each session logs in as \"admin\" with the password "
                           "\"secret\". load, unload and damage then work on the server's cursor or directory.\n"
                           "--folder=DIR runs the scenario in DIR (an existing folder, best empty) instead of a "
                           "temporary one and leaves its files there when the engine has closed them, for a file "
                           "checker to read.\n"
                           "Exit 0 when the scenario ran to its end; 2 on a usage error (printed usage), a SCENARIO "
                           "that cannot be read or a script error; 1 when the engine or the temporary folder fails "
                           "outside a command (enginetrace: MESSAGE on stderr).\n\n"
              << TEngineTrace::Grammar();
    return 0;
  }
  // Empty keeps sessions local, true is --remote and false is --remote=internet.
  std::optional<bool> remoteLan;
  std::optional<std::string> keptFolder;
  bool usage = argc < 2;
  // The last argument is left out because it is taken as the scenario path, whatever it looks
  // like.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--remote" && !remoteLan) {
      remoteLan = true;
    } else if (option == "--remote=internet" && !remoteLan) {
      remoteLan = false;
    } else if (option.starts_with("--folder=") && option.size() > 9 && !keptFolder) {
      // The prefix has 9 characters; an empty DIR or a second --folder falls through to the usage
      // error.
      keptFolder = option.substr(9);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::cerr << kUsage;
    return 2;
  }
  const char* path = argv[argc - 1];
  std::ifstream scenario(path);
  // Checked before the engine starts, so an unreadable path does not create a temporary folder
  // first.
  if (!scenario) {
    std::cerr << "enginetrace: cannot read " << path << "\n";
    return 2;
  }
  int lineNumber = 0;
  int status = 0;
  try {
    std::optional<qv::TScratchFolder> scratch;
    if (!keptFolder) scratch.emplace("enginetrace");
    // Set up before InitializeNOVRIX so that starting the engine already happens on scenario time.
    qv::VirtualClock clock(kStartTime);
    qv::ScopedClock scopedClock(clock);
    novrix::InitializeNOVRIX();
    {
      // The inner block destroys the trace before ExitNOVRIX, while the engine it uses is still
      // started.
      TEngineTrace trace(keptFolder ? *keptFolder : scratch->Path(), std::cout);
      if (remoteLan) trace.SetEveryRemote(*remoteLan);
      for (std::string line; std::getline(scenario, line);) {
        // Counted before the line runs, so a script error names the failing line, starting from 1.
        ++lineNumber;
        trace.Run(TEngineTrace::Words(line));
        std::cout.flush();
      }
    }
    novrix::ExitNOVRIX();
  } catch (const novrix::TScriptError& error) {
    // Puts the results printed so far ahead of the error message when both streams share a
    // terminal.
    std::cout.flush();
    std::cerr << path << ":" << lineNumber << ": " << error.message << "\n";
    status = 2;
  } catch (const qv::Exception& error) {
    std::cerr << "enginetrace: " << error.Message() << "\n";
    return 1;
  }
  return status;
}
