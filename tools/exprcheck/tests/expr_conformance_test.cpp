// Runs every row of conformance/expr_cases.tsv through the expression check and compares the canonical output.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "tools/exprcheck/expr_check.h"

namespace novrix {
namespace {

// Loads a tab-separated table and turns each data row into one parameterized test, which runs the
// row's request under a fixed clock and compares the output text exactly. LoadCases runs while the
// suite is being registered, before a test can report anything, so a bad row or an empty table is
// stored as a case with a marker in Mode. The test body checks those markers first and fails with
// the reason. Line holds the row's place in the file for the failure messages.
struct TCase {
  std::string Id, Mode, Owner, Opts, Flags, Lang, Input, Record, Expect;
  int Line = 0;
};

// Inputs may write \\ \t \n \r and \xHH.
std::string Unescape(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 't') result += '\t';
    else if (next == 'n') result += '\n';
    else if (next == 'r') result += '\r';
    else if (next == 'x' && i + 2 < text.size()) {
      // For \x41, i stands on the x, the two characters after it give 65, and the step of 2 lands
      // on the last digit before the loop moves on.
      result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else result += next;
  }
  return result;
}

// Empty fields are kept, also at the end: "a", tab, tab gives three fields. The column count in
// LoadCases depends on this.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::vector<TCase> LoadCases() {
  std::ifstream file(EXPRCHECK_TESTS_DIR "/conformance/expr_cases.tsv");
  std::vector<TCase> cases;
  std::string line;
  int number = 0;
  bool header = true;
  while (std::getline(file, line)) {
    // Counted before blank and comment lines are skipped, so it matches an editor's line number.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first line that is neither blank nor a comment holds the column titles.
    if (header) {
      header = false;
      continue;
    }
    const auto f = SplitTabs(line);
    TCase c;
    c.Line = number;
    if (f.size() != 9) {
      c.Id = "malformed_line_" + std::to_string(number);
      c.Mode = "malformed";
      cases.push_back(c);
      continue;
    }
    c.Id = f[0];
    c.Mode = f[1];
    c.Owner = f[2].empty() ? "filter" : f[2];
    c.Opts = f[3];
    c.Flags = f[4];
    c.Lang = f[5];
    c.Input = Unescape(f[6]);
    c.Record = f[7];
    c.Expect = f[8];
    cases.push_back(c);
  }
  // Without this row a missing table would produce no tests instead of a failing one.
  if (cases.empty()) cases.push_back(TCase{"no_cases_loaded", "missing", "", "", "", "", "", "", "", 0});
  return cases;
}

// Test listings show the row's id.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.Id; }

class ExpressionConformance : public ::testing::TestWithParam<TCase> {};

TEST_P(ExpressionConformance, MatchesTheTable) {
  const TCase& c = GetParam();
  ASSERT_NE(c.Mode, "missing") << "expr_cases.tsv could not be read";
  ASSERT_NE(c.Mode, "malformed") << "line " << c.Line << " does not have 9 columns";
  // CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP read this clock: 2023-03-15 12:00.
  qv::VirtualClock clock(45000.5);
  qv::ScopedClock scoped(clock);
  // Filled by position: Record comes before Input here, the reverse of TCase, and since all are
  // strings a swap would still compile.
  TExprCheckRequest request{c.Mode, c.Owner, c.Opts, c.Flags, c.Lang, c.Record, c.Input};
  qv::String output;
  qv::String usage;
  ASSERT_TRUE(RunExpressionCheck(request, output, usage)) << usage;
  EXPECT_EQ(output, c.Expect) << "line " << c.Line << ": " << c.Input;
}

// Test names may hold letters, digits and underscores and must be unique, so ids such as a-b and
// a.b would collide as a_b.
std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  std::string name;
  for (char ch : info.param.Id) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ExpressionConformance, ::testing::ValuesIn(LoadCases()), CaseName);

} // namespace
} // namespace novrix
