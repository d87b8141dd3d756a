// The shipped call-trace scenarios: each scenario run through the calltrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Scenarios() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(QV_SCENARIOS)) {
    if (entry.path().extension() == ".scn") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string RunCallTrace(const std::string& scenario, int& status) {
  const std::string command = std::string("\"") + QV_CALLTRACE + "\" \"" + scenario + "\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  std::array<char, 4096> chunk;
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) output.append(chunk.data(), n);
  status = ::pclose(pipe);
  return output;
}

class CallTraceScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(CallTraceScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_SCENARIOS) + "/" + GetParam();
  int status = -1;
  const std::string trace = RunCallTrace(base + ".scn", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, ReadAll(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, CallTraceScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
