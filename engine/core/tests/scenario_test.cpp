// The engine scenarios: each scenario run through the enginetrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/os/testing/scenario_files.h"

namespace {

using qv::testing::ReadWholeFile;

std::vector<std::string> Scenarios() { return qv::testing::ScenarioNames(QV_ENGINE_SCENARIOS); }

std::string RunEngineTrace(const std::string& arguments, int& status) {
  return qv::testing::RunCommand(std::string("\"") + QV_ENGINETRACE + "\" " + arguments + " 2>&1", status);
}

class EngineScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_ENGINE_SCENARIOS) + "/" + GetParam();
  int status = -1;
  const std::string trace = RunEngineTrace("\"" + base + ".scn\"", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, ReadWholeFile(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, EngineScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// With every session remote, each scenario runs to its end without a fault; those that use no command a remote
// session cannot serve the same way (docs/remote-protocol.md, "enginetrace --remote") print the same trace.
class RemoteEngineScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(RemoteEngineScenario, RunsAgainstATestServer) {
  const std::string base = std::string(QV_ENGINE_SCENARIOS) + "/" + GetParam();
  const std::set<std::string> same = {"bcd_values",
                                      "blob_values",
                                      "call_indexes",
                                      "call_log_walk",
                                      "export_import",
                                      "maintenance_blob_faults",
                                      "maintenance_header_faults",
                                      "maintenance_index_faults",
                                      "maintenance_record_faults",
                                      "maintenance_upgrade",
                                      "passwords",
                                      "remote_admin",
                                      "restructure_program_pattern",
                                      "sessions_and_directories",
                                      "structure_verification"};
  // None at present: an edit of a remote cursor reads the server's record before it locks it, so the local trace's
  // refused edit from a stale read differs in record_changes.
  const std::set<std::string> sameOnLAN = {};
  for (const char* mode : {"--remote", "--remote=internet"}) {
    SCOPED_TRACE(mode);
    int status = -1;
    const std::string trace = RunEngineTrace(std::string(mode) + " \"" + base + ".scn\"", status);
    EXPECT_EQ(status, 0) << trace;
    EXPECT_EQ(trace.find("runtime error"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Sanitizer"), std::string::npos) << trace;
    if (same.contains(GetParam()) || (sameOnLAN.contains(GetParam()) && mode == std::string("--remote"))) {
      EXPECT_EQ(trace, ReadWholeFile(base + ".expected"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, RemoteEngineScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(EngineTraceTool, ScriptErrorsNameTheLineAndExitWithTwo) {
  const std::string path = ::testing::TempDir() + "/bad_" + std::to_string(::getpid()) + ".scn";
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
  // What the record commands take and print, as words_and_values shows them.
  for (const char* promise : {"a memo as its text (printed\nquoted), another BLOB as xHH...", "printed with the field's scale",
                              "so an optimistic edit meets another's change as E8708",
                              "X \"...\" when the folder cannot be listed"}) {
    EXPECT_NE(output.find(promise), std::string::npos) << promise;
  }
}

} // namespace
