// A fresh folder under the system's temporary folder for one test, removed with everything in it afterwards; and
// small helpers for writing and reading files by their OS (UTF-8) names.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/os/scratch_folder.h"

namespace qv::testing {

class TestFolder : public TScratchFolder {
public:
  TestFolder() : TScratchFolder("quorvel-test") {}
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

} // namespace qv::testing
