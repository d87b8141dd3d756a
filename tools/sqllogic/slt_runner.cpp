/*
 * Runs a script's records on a fresh NOVRIX peer and counts them as passed, failed or skipped, and
 * against a baseline as known, new or now passing. For each record RunScript obtains an outcome,
 * RecordDifference words what is wrong with it, and FailureReason reduces that to the short reason
 * kept in a baseline. TBaseline reads and writes those reasons as text; its keys, "name:line",
 * must be built the same way here and in Parse.
 */
#include "tools/sqllogic/slt_runner.h"

#include <algorithm>
#include <map>

#include "tools/sqllogic/slt_peer.h"
#include "tools/sqllogic/slt_record.h"
#include "tools/sqllogic/slt_translate.h"

namespace novrix::sqllogic {

namespace {

constexpr std::string_view kEngine = "novrix";
constexpr std::size_t kMaxReason = 160;

// Keeps a difference on one line, as the line-based baseline needs. A cut text is 163 characters
// long, the limit plus three dots.
std::string StripLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text.size() > kMaxReason ? text.substr(0, kMaxReason) + "..." : text;
}

} // namespace

std::string RecordDifference(const TRecord& record, const TOutcome& outcome,
                             std::map<std::string, std::string>& labels) {
  // An empty text means the record passed. For a statement that should fail, any error will do.
  if (record.Kind == TRecordKind::StatementOk) return outcome.Ok ? "" : "statement failed: " + outcome.Error;
  if (record.Kind == TRecordKind::StatementError) return outcome.Ok ? "statement succeeded, an error was expected" : "";
  if (!outcome.Ok) return "query failed: " + outcome.Error;
  // Checked ahead of the values, so a result without rows must still have the right number of
  // columns.
  if (outcome.Columns != record.Types.size())
    return "expected " + std::to_string(record.Types.size()) + " columns, got " + std::to_string(outcome.Columns);
  const std::vector<std::string> values = RenderResult(outcome.Rows, record.Types, record.Sort);
  std::string difference = CompareResult(values, outcome.Columns, record.Expected);
  // Only a result that matched its expected lines is remembered, so a wrong one cannot become the
  // reference for its label. emplace keeps the first hash, and later queries are measured against
  // it.
  if (difference.empty() && !record.Label.empty()) {
    const std::string hash = HashValues(values);
    const auto [known, inserted] = labels.emplace(record.Label, hash);
    if (!inserted && known->second != hash) difference = "result differs from earlier queries labelled " + record.Label;
  }
  return difference;
}

std::string FailureReason(std::string_view difference) {
  // These prefixes must stay equal to the ones RecordDifference writes, or refusals would be filed
  // as "wrong result".
  for (std::string_view prefix : {"query failed: ", "statement failed: "})
    if (difference.starts_with(prefix)) {
      std::string reason = "refused: " + std::string(difference.substr(prefix.size()));
      // Parse ends a reason at "] ", so brackets inside it must go: "query failed: E1 near [x]"
      // becomes "refused: E1 near 'x'".
      for (char& c : reason)
        if (c == '[' || c == ']') c = '\'';
      return reason;
    }
  if (difference.starts_with("statement succeeded")) return "no error";
  return "wrong result";
}

// Adds to what the baseline already holds; after an error the entries read before it remain. A
// file name ends at the first blank, so it cannot contain one.
bool TBaseline::Parse(std::string_view text, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      Notes.emplace_back(line);
      continue;
    }
    const std::size_t blank = line.find(' ');
    const std::string file(line.substr(0, blank));
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (rest.starts_with("* ") || rest == "*") {
      // For a bare "*" the start is limited to 1, the end of the text, which gives an empty
      // reason; substr would throw beyond that.
      InputOnly[file] = std::string(rest.substr(std::min<std::size_t>(2, rest.size())));
      continue;
    }
    const std::size_t close = rest.find("] ");
    if (!rest.starts_with("[") || close == std::string_view::npos) {
      error = "baseline line " + std::to_string(number) +
              ": expected '<file> [<reason>] <line> ...' or '<file> * <reason>'";
      return false;
    }
    // `a.test [wrong result] 12 40` becomes the keys a.test:12 and a.test:40, both with the reason
    // "wrong result". A key named twice keeps its last reason.
    const std::string reason(rest.substr(1, close - 1));
    std::string_view lines = rest.substr(close + 2);
    while (!lines.empty()) {
      const std::size_t next = lines.find(' ');
      const std::string_view item = lines.substr(0, next);
      lines = next == std::string_view::npos ? std::string_view() : lines.substr(next + 1);
      if (item.empty()) continue;
      if (item.find_first_not_of("0123456789") != std::string_view::npos) {
        error = "baseline line " + std::to_string(number) + ": '" + std::string(item) + "' is no line number";
        return false;
      }
      Records[file + ":" + std::string(item)] = reason;
    }
  }
  return true;
}

std::string TBaseline::Write() const {
  std::string text;
  for (const std::string& note : Notes) text += note + "\n";
  for (const auto& [file, reason] : InputOnly) text += file + " * " + reason + "\n";
  // (file, reason) -> line numbers in ascending order.
  std::map<std::pair<std::string, std::string>, std::vector<int>> groups;
  for (const auto& [key, reason] : Records) {
    // The last colon is the separator, as the file name may contain others.
    const std::size_t colon = key.rfind(':');
    groups[{key.substr(0, colon), reason}].push_back(std::stoi(key.substr(colon + 1)));
  }
  for (auto& [group, lines] : groups) {
    // Records are ordered by key text, where "a:10" comes before "a:9", so the numbers need a sort
    // of their own.
    std::sort(lines.begin(), lines.end());
    text += group.first + " [" + group.second + "]";
    for (int line : lines) text += " " + std::to_string(line);
    text += "\n";
  }
  return text;
}

TScriptReport RunScript(std::string_view name, std::string_view text, const TRunOptions& options, std::ostream& out) {
  TScriptReport report;
  std::string error;
  const auto records = ParseRecords(text, error);
  // A script that cannot be parsed counts as one failure and one regression, whatever the baseline
  // says.
  if (!records) {
    report.Malformed = true;
    ++report.Failed;
    ++report.Regressions;
    out << name << ": " << error << "\n";
    return report;
  }
  const bool inputOnly = options.Baseline != nullptr && options.Baseline->InputOnly.contains(std::string(name));
  TNovrixPeer peer;
  std::map<std::string, std::string> labels;
  int queries = 0;
  for (const TRecord& record : *records) {
    // With Sample 3 the queries 0, 3 and 6 run. The counter moves for each query, including those
    // meant for other engines, so the choice depends just on the script.
    const bool sampledOut = record.Kind == TRecordKind::Query && queries++ % std::max(options.Sample, 1) != 0;
    // Conditions come before the halt test, so a halt meant for another engine does not end the
    // run.
    if (!AppliesTo(record, kEngine) || sampledOut) {
      ++report.Skipped;
      continue;
    }
    if (record.Kind == TRecordKind::Halt) break;
    if (record.Kind == TRecordKind::HashThreshold) continue;
    const std::string sql = record.Kind == TRecordKind::Query ? record.Sql : TranslateDefinition(record.Sql);
    const TOutcome outcome = peer.Run(sql);
    // Input-only scripts are still executed, but their outcomes are not judged and count as
    // skipped.
    if (inputOnly) {
      ++report.Skipped;
      continue;
    }
    const std::string difference = RecordDifference(record, outcome, labels);
    const std::string key = std::string(name) + ":" + std::to_string(record.Line);
    const bool known = options.Baseline != nullptr && options.Baseline->Records.contains(key);
    if (difference.empty()) {
      ++report.Passed;
      if (known) ++report.Fixed;
      continue;
    }
    ++report.Failed;
    report.Failures[key] = FailureReason(StripLine(difference));
    // Without a baseline no failure is known, so each one counts as a regression.
    if (!known) ++report.Regressions;
    out << key << ": " << (options.Baseline == nullptr ? "" : known ? "known: " : "NEW FAILURE: ")
        << StripLine(difference) << "\n";
  }
  out << name << ": " << report.Passed << " passed, " << report.Failed << " failed, " << report.Skipped
      << " skipped" << (inputOnly ? " (input only)" : "");
  if (options.Baseline != nullptr && !inputOnly)
    out << "; " << report.Failed - report.Regressions << " known, " << report.Regressions << " new, "
        << report.Fixed << " now passing";
  out << "\n";
  return report;
}

} // namespace novrix::sqllogic
