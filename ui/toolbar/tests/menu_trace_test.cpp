// The shipped menu-trace scenarios: each one run through the menutrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/os/testing/scenario_files.h"

namespace {

// The parameter is a scenario's name without directory or extension; the input is that name with
// .scn and the wanted output the same name with .expected.
class MenuTraceScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(MenuTraceScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_MENU_SCENARIOS) + "/" + GetParam();
  int status = -1;
  // The quotes keep a path with spaces in one piece. Standard error is dropped, so the comparison
  // sees the trace alone.
  const std::string trace =
      qv::testing::RunCommand(std::string("\"") + QV_MENUTRACE + "\" \"" + base + ".scn\" 2>/dev/null", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, qv::testing::ReadWholeFile(base + ".expected"));
}

// The scenario name serves unchanged as the test's name, so a scenario file may be named only with
// characters that GoogleTest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shipped, MenuTraceScenario,
                         ::testing::ValuesIn(qv::testing::ScenarioNames(QV_MENU_SCENARIOS)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(MenuTrace, RefusesAMalformedScenarioNamingTheLine) {
  // The process id keeps test processes running side by side from writing over each other's file.
  const std::string path = ::testing::TempDir() + "/menutrace_bad_" + std::to_string(::getpid()) + ".scn";
  for (const char* text : {"menu M\nitem A\nend\npopup Nowhere 1 2\n", "key Hyper\n", "item \"unclosed\n",
                           "menu M\nitem A\n", "drag 1 2 3\n", "drag 1 2 3 4 escape ctrl\n", "drag 1 2 3 4 shift\n",
                           "size middle 1 2\n", "size right 1\n", "a11y bar\n", "a11y\n",
                           "form main-window\na11y Nowhere\n"}) {
    SCOPED_TRACE(text);
    {
      // Leaving this block closes the stream, which flushes the text before the tool opens the
      // file.
      std::ofstream out(path);
      out << text;
    }
    int status = -1;
    const std::string error =
        qv::testing::RunCommand(std::string("\"") + QV_MENUTRACE + "\" \"" + path + "\" 2>&1", status);
    EXPECT_NE(status, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The number after the word is not compared.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
  std::remove(path.c_str());
}

// A reviewer's round: load a hand-edited file, save the layout, and load the saved file in a new run.
TEST(MenuTrace, SavedPositionsGiveTheSameLayoutInTheNextRun) {
  const std::string dir = ::testing::TempDir() + "menutrace_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // Binary mode keeps the \r\n line ends exactly as given.
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  };
  // Each call starts a new process, so a layout can pass from one run to the next only through the
  // ini files.
  const auto run = [&](const std::string& scenario) {
    const std::string path = dir + "/menutrace_positions.scn";
    write(path, scenario);
    int status = -1;
    // Standard output only: a sanitizer's report on standard error differs from run to run.
    const std::string trace =
        qv::testing::RunCommand(std::string("\"") + QV_MENUTRACE + "\" \"" + path + "\"", status);
    EXPECT_EQ(status, 0) << trace;
    return trace;
  };
  const std::string edited = dir + "/menutrace_edited.ini", saved = dir + "/menutrace_saved.ini";
  std::remove(saved.c_str());
  write(edited,
        "[StandardToolbar]\r\nRev=2000\r\nDockedTo=+\r\nFloatLeft=300\r\nFloatTop=200\r\nFloatRightX=60\r\n"
        "[ViewToolbar]\r\nRev=2000\r\nDockedTo=leftdock\r\nDockRow=0\r\nDockPos=40\r\n"
        "[MenuToolbar]\r\nRev=2000\r\nDockedTo=BottomDock\r\n");
  // The layout without any load is the control: if loading did nothing, the two later runs would
  // still agree with each other.
  const std::string designed = run("form main-window\ndocks\n");
  const std::string first = run("form main-window\nload " + edited + "\ndocks\nsave " + saved + "\n");
  const std::string second = run("form main-window\nload " + saved + "\ndocks\n");
  EXPECT_NE(first, designed);
  EXPECT_NE(first.find("dock StandardToolbar + "), std::string::npos) << first;
  // The file says leftdock and the trace LeftDock, so dock names are matched without regard to
  // case.
  EXPECT_NE(first.find("dock ViewToolbar LeftDock row 0 pos 40 "), std::string::npos) << first;
  EXPECT_NE(first.find("dock MenuToolbar BottomDock "), std::string::npos) << first;
  EXPECT_EQ(second, first);
  const std::string text = qv::testing::ReadWholeFile(saved);
  // The edited file had no Visible line; saving writes one.
  EXPECT_NE(text.find("[StandardToolbar]\r\nRev=2000\r\nVisible=1\r\nDockedTo=+\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FloatLeft=300\r\nFloatTop=200\r\nFloatRightX=60\r\n"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

} // namespace
