// Runs the novrix-ds driver (its path in QV_NOVRIX_DS) on a script in a folder database and collects what it prints;
// the driver must end with exit 0. Used by the tests that watch the datasets from outside.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <string>

#ifdef QV_NOVRIX_DS

namespace novrix::testing {

// The script is written to "script.txt" in the folder. Lines starting with "event " are left out when asked.
inline std::string RunNovrixDs(const std::string& folder, const std::string& script, bool withoutEvents = false) {
  const std::string scriptFile = folder + "/script.txt";
  std::ofstream(scriptFile) << script;
  std::string output;
  FILE* pipe = ::popen((std::string(QV_NOVRIX_DS) + " " + folder + " " + scriptFile).c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    if (!withoutEvents || std::string(buffer).rfind("event ", 0) != 0) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  return output;
}

} // namespace novrix::testing

#endif
