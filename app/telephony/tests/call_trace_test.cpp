// The shipped call-trace scenarios: each scenario run through the calltrace tool prints exactly its expected trace,
// and those that take calls from the modem's text give the same call records over the modem provider.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/testing/scenario_files.h"

namespace {

std::vector<std::string> Scenarios() { return qv::testing::ScenarioNames(QV_SCENARIOS); }

std::string RunCallTrace(const std::string& scenario, int& status) {
  return qv::testing::RunCommand(std::string("\"") + QV_CALLTRACE + "\" \"" + scenario + "\"", status);
}

class CallTraceScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(CallTraceScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_SCENARIOS) + "/" + GetParam();
  int status = -1;
  const std::string trace = RunCallTrace(base + ".scn", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, qv::testing::ReadWholeFile(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, CallTraceScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The passthrough scenarios whose calls come from the modem's text alone: each runs again over the modem provider,
// where the modem's own RING offers the call and the provider reads the text (the call is not in passthrough).
std::vector<std::string> ModemTextScenarios() {
  const std::set<std::string> allowed = {"set", "open", "offer", "modem", "modemwait", "advance"};
  std::vector<std::string> names;
  for (const std::string& name : Scenarios()) {
    if (!name.starts_with("passthrough")) continue;
    std::istringstream lines(qv::testing::ReadWholeFile(std::string(QV_SCENARIOS) + "/" + name + ".scn"));
    bool onlyText = true;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string command;
      if (words >> command && command[0] != '#' && !allowed.contains(command)) onlyText = false;
    }
    if (onlyText) names.push_back(name);
  }
  return names;
}

// The call records a trace logs as each call ends.
std::vector<std::string> EndedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  bool ended = false;
  for (std::string line; std::getline(lines, line);) {
    if (ended && line.starts_with("call ")) calls.push_back(line);
    ended = line.find("UM_CALLENDED") != std::string::npos;
  }
  return calls;
}

class ModemTextScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(ModemTextScenario, GivesTheSameCallRecordsOverTheModemProvider) {
  const std::string base = std::string(QV_SCENARIOS) + "/" + GetParam();
  int status = -1;
  const std::vector<std::string> passthrough = EndedCalls(RunCallTrace(base + ".scn", status));
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(passthrough.empty());

  std::string scenario = "provider modem\n";
  std::istringstream lines(qv::testing::ReadWholeFile(base + ".scn"));
  for (std::string line; std::getline(lines, line);) {
    if (line != "offer" && !line.starts_with("set MODEM.Passthrough")) scenario += line + "\n";
  }
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / (GetParam() + "-" + std::to_string(::getpid()) + ".scn");
  std::ofstream(file) << scenario;
  const std::string trace = RunCallTrace(file.string(), status);
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(EndedCalls(trace), passthrough) << trace;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ModemTextScenario, ::testing::ValuesIn(ModemTextScenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
