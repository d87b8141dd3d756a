// enginetrace SCENARIO: runs an engine scenario in a fresh temporary folder with the engine started and a virtual
// clock at 2004-01-01 10:00:00.000, printing one line per command. `enginetrace --help` prints the grammar.
#include <cstdlib>
#include <fstream>
#include <iostream>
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

int main(int argc, char** argv) {
  using novrix::TEngineTrace;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << "usage: enginetrace SCENARIO\n\n" << TEngineTrace::Grammar();
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: enginetrace SCENARIO\n";
    return 2;
  }
  std::ifstream scenario(argv[1]);
  if (!scenario) {
    std::cerr << "enginetrace: cannot read " << argv[1] << "\n";
    return 2;
  }
  int lineNumber = 0;
  int status = 0;
  try {
    qv::TScratchFolder folder("enginetrace");
    qv::VirtualClock clock(kStartTime);
    qv::ScopedClock scopedClock(clock);
    novrix::InitializeNOVRIX();
    {
      TEngineTrace trace(folder.Path(), std::cout);
      for (std::string line; std::getline(scenario, line);) {
        ++lineNumber;
        trace.Run(TEngineTrace::Words(line));
        std::cout.flush();
      }
    }
    novrix::ExitNOVRIX();
  } catch (const novrix::TScriptError& error) {
    std::cout.flush();
    std::cerr << argv[1] << ":" << lineNumber << ": " << error.message << "\n";
    status = 2;
  } catch (const qv::Exception& error) {
    std::cerr << "enginetrace: " << error.Message() << "\n";
    return 1;
  }
  return status;
}
