// The runner on NOVRIX: the baseline's text, and what a run reports against it (known failures, new failures,
// records that pass again, input-only scripts, sampling).
#include <gtest/gtest.h>

#include <sstream>

#include "engine/core/engine_start.h"
#include "tools/sqllogic/slt_runner.h"

namespace novrix::sqllogic {
namespace {

// Parse spreads each group into one entry per line number, so two groups give three records. Write
// must gather them again: the text is already in its output order (notes, input-only scripts,
// groups), which is why it comes back unchanged.
TEST(SqlLogicBaseline, ReadsAndWritesGroupedRecords) {
  const std::string text =
      "# why these fail\n"
      "b.test * input only\n"
      "a.test [refused: E11949 nope] 4 12\n"
      "a.test [wrong result] 7\n";
  TBaseline baseline;
  std::string error;
  ASSERT_TRUE(baseline.Parse(text, error)) << error;
  EXPECT_EQ(baseline.Records.size(), 3u);
  EXPECT_EQ(baseline.Records.at("a.test:12"), "refused: E11949 nope");
  EXPECT_EQ(baseline.InputOnly.at("b.test"), "input only");
  EXPECT_EQ(baseline.Write(), text);

  const struct {
    const char* Text;
    const char* Error;
  } bad[] = {
      {"a.test 4\n", "baseline line 1: expected '<file> [<reason>] <line> ...' or '<file> * <reason>'"},
      {"# x\na.test [r] 4 x5\n", "baseline line 2: 'x5' is no line number"},
  };
  for (const auto& c : bad) {
    TBaseline other;
    EXPECT_FALSE(other.Parse(c.Text, error));
    EXPECT_EQ(error, c.Error);
  }
}

// Brackets in the engine's message turn into quotes, because the baseline puts the reason itself
// between brackets. Failed queries and failed statements share the form `refused:`.
TEST(SqlLogicBaseline, ReasonsNameTheRefusal) {
  EXPECT_EQ(FailureReason("query failed: E11949 SELECT [x] cannot"), "refused: E11949 SELECT 'x' cannot");
  EXPECT_EQ(FailureReason("statement failed: E13059 Table exists"), "refused: E13059 Table exists");
  EXPECT_EQ(FailureReason("statement succeeded, an error was expected"), "no error");
  EXPECT_EQ(FailureReason("value 2: expected '1', got '2'"), "wrong result");
}

// Starts the engine before each test and ends it afterwards, as RunScript needs a running engine.
class SqlLogicRun : public ::testing::Test {
protected:
  void SetUp() override { InitializeNOVRIX(); }
  void TearDown() override { ExitNOVRIX(); }
};

// Seven records come before the halt: two statements, a passing and a failing query, an expected
// error, a skipped query and a refused one. The query behind the halt would fail if it ran, so the
// counts below also show that the script ended there.
constexpr const char* kScript =
    "statement ok\n"
    "CREATE TABLE t(pk INTEGER PRIMARY KEY, s TEXT)\n"
    "\n"
    "statement ok\n"
    "INSERT INTO t VALUES(1, 'one')\n"
    "\n"
    "query IT nosort\n"          // line 7: passes
    "SELECT pk, s FROM t\n"
    "----\n"
    "1\n"
    "one\n"
    "\n"
    "query I nosort\n"           // line 13: wrong value
    "SELECT pk FROM t\n"
    "----\n"
    "2\n"
    "\n"
    "statement error\n"          // line 18: passes
    "SELECT nope FROM t\n"
    "\n"
    "skipif novrix\n"            // line 21: skipped
    "query I nosort\n"
    "SELECT 1\n"
    "----\n"
    "2\n"
    "\n"
    "query I nosort\n"           // line 27: refused
    "SELECT pk FROM missing\n"
    "----\n"
    "1\n"
    "\n"
    "halt\n"
    "\n"
    "query I nosort\n"
    "SELECT pk FROM missing\n"
    "----\n";

TEST_F(SqlLogicRun, ReportsFailuresAgainstTheBaseline) {
  TBaseline baseline;
  std::string error;
  ASSERT_TRUE(baseline.Parse("s.test [wrong result] 13\ns.test [wrong result] 7\n", error)) << error;
  TRunOptions options;
  options.Baseline = &baseline;
  std::ostringstream out;
  const TScriptReport report = RunScript("s.test", kScript, options, out);
  EXPECT_EQ(report.Passed, 4u);
  EXPECT_EQ(report.Failed, 2u);
  EXPECT_EQ(report.Skipped, 1u);
  EXPECT_EQ(report.Regressions, 1u); // line 27
  EXPECT_EQ(report.Fixed, 1u);       // line 7 passes again
  // Known failures are entered next to new ones.
  EXPECT_EQ(report.Failures.at("s.test:13"), "wrong result");
  EXPECT_TRUE(report.Failures.at("s.test:27").starts_with("refused: E")) << report.Failures.at("s.test:27");
  const std::string text = out.str();
  EXPECT_NE(text.find("s.test:13: known: value 1: expected '2', got '1'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("s.test:27: NEW FAILURE: query failed: E"), std::string::npos) << text;
  EXPECT_NE(text.find("s.test: 4 passed, 2 failed, 1 skipped; 1 known, 1 new, 1 now passing\n"), std::string::npos)
      << text;
}

TEST_F(SqlLogicRun, WithoutBaselineEveryFailureCounts) {
  std::ostringstream out;
  const TScriptReport report = RunScript("s.test", kScript, TRunOptions(), out);
  EXPECT_EQ(report.Regressions, 2u);
  EXPECT_NE(out.str().find("s.test:13: value 1: expected '2', got '1'\n"), std::string::npos) << out.str();
}

TEST_F(SqlLogicRun, InputOnlyScriptsAndSamplingCompareLess) {
  TBaseline baseline;
  std::string error;
  ASSERT_TRUE(baseline.Parse("s.test * input only\n", error));
  TRunOptions options;
  options.Baseline = &baseline;
  std::ostringstream out;
  TScriptReport report = RunScript("s.test", kScript, options, out);
  EXPECT_EQ(report.Failed, 0u);
  EXPECT_EQ(report.Skipped, 7u); // every record: run, not compared

  TRunOptions sampled;
  sampled.Sample = 2; // queries 1 and 3 of the script: lines 7 and 21 (skipped anyway)
  report = RunScript("s.test", kScript, sampled, out);
  EXPECT_EQ(report.Passed, 4u);
  EXPECT_EQ(report.Failed, 0u);
}

TEST_F(SqlLogicRun, MalformedScriptIsAFailure) {
  std::ostringstream out;
  const TScriptReport report = RunScript("m.test", "statement perhaps\nX\n", TRunOptions(), out);
  EXPECT_TRUE(report.Malformed);
  // A script that can't be parsed has no record results, yet it counts as one regression so that
  // it can't go unnoticed in the totals.
  EXPECT_EQ(report.Regressions, 1u);
  EXPECT_EQ(out.str(), "m.test: line 1: unknown record 'statement'\n");
}

} // namespace
} // namespace novrix::sqllogic
