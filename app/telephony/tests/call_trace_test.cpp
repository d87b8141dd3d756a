// The shipped call-trace scenarios: each scenario run through the calltrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/tests/scenario_files.h"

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

} // namespace
