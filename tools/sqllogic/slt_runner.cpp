#include "tools/sqllogic/slt_runner.h"

#include <map>

#include "tools/sqllogic/slt_peer.h"
#include "tools/sqllogic/slt_record.h"
#include "tools/sqllogic/slt_translate.h"

namespace novrix::sqllogic {

namespace {

constexpr std::string_view kEngine = "novrix";
constexpr std::size_t kMaxReason = 160;

std::string StripLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text.size() > kMaxReason ? text.substr(0, kMaxReason) + "..." : text;
}

} // namespace

std::string RecordDifference(const TRecord& record, const TOutcome& outcome,
                             std::map<std::string, std::string>& labels) {
  if (record.Kind == TRecordKind::StatementOk) return outcome.Ok ? "" : "statement failed: " + outcome.Error;
  if (record.Kind == TRecordKind::StatementError) return outcome.Ok ? "statement succeeded, an error was expected" : "";
  if (!outcome.Ok) return "query failed: " + outcome.Error;
  if (outcome.Columns != record.Types.size())
    return "expected " + std::to_string(record.Types.size()) + " columns, got " + std::to_string(outcome.Columns);
  const std::vector<std::string> values = RenderResult(outcome.Rows, record.Types, record.Sort);
  std::string difference = CompareResult(values, outcome.Columns, record.Expected);
  if (difference.empty() && !record.Label.empty()) {
    const std::string hash = HashValues(values);
    const auto [known, inserted] = labels.emplace(record.Label, hash);
    if (!inserted && known->second != hash) difference = "result differs from earlier queries labelled " + record.Label;
  }
  return difference;
}

bool TBaseline::Parse(std::string_view text, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    std::string_view reason = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (reason.starts_with("* ") || reason == "*") {
      InputOnly[std::string(key)] = std::string(reason.substr(std::min<std::size_t>(2, reason.size())));
      continue;
    }
    const std::size_t colon = key.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == key.size() ||
        key.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) {
      error = "baseline line " + std::to_string(number) + ": expected '<file>:<line> <reason>' or '<file> * <reason>'";
      return false;
    }
    Records[std::string(key)] = std::string(reason);
  }
  return true;
}

std::string TBaseline::Write() const {
  std::string text =
      "# Corpus records known to fail on NOVRIX, with the first difference the runner saw.\n"
      "# '<file> * <reason>': a script run only for crashes and hangs; its expected values are not compared.\n"
      "# Regenerate: see tools/sqllogic (sqllogic --help, --write-baseline).\n";
  for (const auto& [file, reason] : InputOnly) text += file + " * " + reason + "\n";
  for (const auto& [key, reason] : Records) text += key + " " + reason + "\n";
  return text;
}

TScriptReport RunScript(std::string_view name, std::string_view text, const TRunOptions& options, std::ostream& out) {
  TScriptReport report;
  std::string error;
  const auto records = ParseRecords(text, error);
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
  for (const TRecord& record : *records) {
    if (!AppliesTo(record, kEngine)) {
      ++report.Skipped;
      continue;
    }
    if (record.Kind == TRecordKind::Halt) break;
    if (record.Kind == TRecordKind::HashThreshold) continue;
    const std::string sql = record.Kind == TRecordKind::Query ? record.Sql : TranslateDefinition(record.Sql);
    const TOutcome outcome = peer.Run(sql);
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
    report.Failures[key] = StripLine(difference);
    if (!known) ++report.Regressions;
    if (!known || options.Verbose)
      out << key << ": " << (known || options.Baseline == nullptr ? "" : "NEW FAILURE: ") << StripLine(difference)
          << "\n";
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
