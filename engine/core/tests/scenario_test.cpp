// The engine scenarios: each scenario run through the enginetrace tool prints exactly its expected trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/os/scratch_folder.h"
#include "platform/os/testing/scenario_files.h"

namespace {

using qv::testing::ReadWholeFile;

std::vector<std::string> Scenarios() { return qv::testing::ScenarioNames(QV_ENGINE_SCENARIOS); }

std::string RunEngineTrace(const std::string& arguments, int& status) {
  return qv::testing::RunCommand(std::string("\"") + QV_ENGINETRACE + "\" " + arguments + " 2>&1", status);
}

// The tables a scenario leaves damaged on purpose (a fault it inflicts and does not repair), by file name.
bool LeftDamaged(const std::string& scenario, const std::string& file) {
  static const std::set<std::pair<std::string, std::string>> damaged = {};
  return damaged.contains({scenario, file});
}

// Runs the scenario (with `mode`, "" for a local run) in a folder of its own, then the file checker over the data,
// index, BLOB and journal files of every table it left there; `report` gets the checker's output.
std::string RunAndCheck(const std::string& mode, const std::string& scenario, int& status, int& checked,
                        std::string& report) {
  qv::TScratchFolder folder("scenario");
  const std::string trace = RunEngineTrace(mode + " --folder=\"" + folder.Path() + "\" \"" +
                                               std::string(QV_ENGINE_SCENARIOS) + "/" + scenario + ".scn\"",
                                           status);
  std::string files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!entry.is_regular_file() || LeftDamaged(scenario, entry.path().filename().string()) ||
        (extension != ".DAT" && extension != ".IDX" && extension != ".BLB" && extension != ".JNL"))
      continue;
    files += " \"" + entry.path().string() + "\"";
  }
  checked = -1;
  report.clear();
  if (!files.empty()) report = qv::testing::RunCommand(QV_PYTHON " " NOVRIX_CHECK_SCRIPT + files + " 2>&1", checked);
  if (files.empty()) checked = 0;
  return trace;
}

class EngineScenario : public ::testing::TestWithParam<std::string> {};

// ... and leaves tables the file checker finds sound.
TEST_P(EngineScenario, PrintsItsExpectedTrace) {
  const std::string base = std::string(QV_ENGINE_SCENARIOS) + "/" + GetParam();
  int status = -1;
  int checked = -1;
  std::string report;
  const std::string trace = RunAndCheck("", GetParam(), status, checked, report);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, ReadWholeFile(base + ".expected"));
  EXPECT_EQ(checked, 0) << report;
}

INSTANTIATE_TEST_SUITE_P(Shipped, EngineScenario, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// With every session remote, each scenario runs to its end without a fault and leaves tables the file checker finds
// sound; those that use no command a remote session cannot serve the same way (docs/remote-protocol.md, "enginetrace
// --remote") print the same trace.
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
                                      "memo_word_changes",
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
    int checked = -1;
    std::string report;
    const std::string trace = RunAndCheck(mode, GetParam(), status, checked, report);
    EXPECT_EQ(status, 0) << trace;
    EXPECT_EQ(checked, 0) << report;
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
