// The engine scenarios: each scenario run through the enginetrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <algorithm>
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
  for (const auto& entry : std::filesystem::directory_iterator(QV_ENGINE_SCENARIOS)) {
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

std::string RunEngineTrace(const std::string& arguments, int& status) {
  const std::string command = std::string("\"") + QV_ENGINETRACE + "\" " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  std::array<char, 4096> chunk;
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) output.append(chunk.data(), n);
  status = ::pclose(pipe);
  return output;
}

class EngineScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_ENGINE_SCENARIOS) + "/" + GetParam();
  int status = -1;
  const std::string trace = RunEngineTrace("\"" + base + ".scn\"", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, ReadAll(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, EngineScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(EngineTraceTool, ScriptErrorsNameTheLineAndExitWithTwo) {
  const std::string path = ::testing::TempDir() + "/bad.scn";
  std::ofstream(path) << "opendir db default Calls .\n\nfrobnicate db\n";
  int status = -1;
  const std::string output = RunEngineTrace("\"" + path + "\"", status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(output, "ok use=1 path=\"\"\n" + path + ":3: unknown command 'frobnicate'\n");
  std::filesystem::remove(path);
}

TEST(EngineTraceTool, HelpPrintsTheGrammar) {
  int status = -1;
  const std::string output = RunEngineTrace("--help", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("structure C [nopk] [lang=L/S] [block=N] [password=T]"), std::string::npos);
  EXPECT_NE(output.find("E<code> \"<message>\""), std::string::npos);
}

} // namespace
