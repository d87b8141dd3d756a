// The shipped menu-trace scenarios: each one run through the menutrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/os/tests/scenario_files.h"

namespace {

class MenuTraceScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(MenuTraceScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_MENU_SCENARIOS) + "/" + GetParam();
  int status = -1;
  const std::string trace =
      qv::testing::RunCommand(std::string("\"") + QV_MENUTRACE + "\" \"" + base + ".scn\" 2>/dev/null", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, qv::testing::ReadWholeFile(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, MenuTraceScenario,
                         ::testing::ValuesIn(qv::testing::ScenarioNames(QV_MENU_SCENARIOS)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(MenuTrace, RefusesAMalformedScenarioNamingTheLine) {
  const std::string path = ::testing::TempDir() + "/menutrace_bad.scn";
  for (const char* text : {"menu M\nitem A\nend\npopup Nowhere 1 2\n", "key Hyper\n", "item \"unclosed\n",
                           "menu M\nitem A\n"}) {
    SCOPED_TRACE(text);
    {
      std::ofstream out(path);
      out << text;
    }
    int status = -1;
    const std::string error =
        qv::testing::RunCommand(std::string("\"") + QV_MENUTRACE + "\" \"" + path + "\" 2>&1", status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
}

} // namespace
