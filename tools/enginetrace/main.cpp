// enginetrace SCENARIO: runs an engine scenario in a fresh temporary folder with the engine started and a virtual
// clock at 2004-01-01 10:00:00.000, printing one line per command. `enginetrace --help` prints the grammar.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "engine/core/engine_start.h"
#include "platform/rtl/clock.h"
#include "tools/enginetrace/engine_trace.h"

namespace {

// 2004-01-01 10:00:00.000 as a date-time.
constexpr double kStartTime = 37987.0 + 10.0 / 24.0;

// A temporary folder removed with everything in it; its path is canonical.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "enginetrace-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw novrix::TScriptError{"cannot create a temporary folder"};
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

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
    TempFolder folder;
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
  }
  return status;
}
