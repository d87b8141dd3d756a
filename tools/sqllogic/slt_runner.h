// Runs sqllogictest scripts on NOVRIX and reports each record's outcome. Every script gets a fresh peer (a fresh
// folder); CREATE TABLE and CREATE INDEX go through the definition translation, everything else runs as written.
// Records for other engines (skipif novrix, onlyif <other>) are skipped; `halt` ends the script.
//
// The baseline lists the records known to fail, grouped by script and reason ("<file> [<reason>] <line> <line> ..."),
// and the scripts that are input only ("<file> * <reason>": run for crashes and hangs, their expected values not
// compared); its "#" lines are notes kept when it is rewritten. A failing record missing from the baseline is a
// regression. File names are relative to the folder given on the command line, or the path
// given for a single file. One thread; the engine must be started around the run.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sqllogic/slt_peer.h"
#include "tools/sqllogic/slt_record.h"

namespace novrix::sqllogic {

struct TBaseline {
  std::vector<std::string> Notes;             // the "#" lines
  std::map<std::string, std::string> Records; // "<file>:<line>" -> reason
  std::map<std::string, std::string> InputOnly; // "<file>" -> reason
  // Reads the baseline text; false with `error` naming the line of a malformed entry.
  bool Parse(std::string_view text, std::string& error);
  // The baseline text: the notes, the input-only scripts, then the records grouped by script and reason.
  std::string Write() const;
};

struct TRunOptions {
  const TBaseline* Baseline = nullptr; // nullptr: every failure counts
  int Sample = 1;                      // run every Sample-th query of a script (all statements run)
};

struct TScriptReport {
  std::size_t Passed = 0;
  std::size_t Failed = 0;
  std::size_t Skipped = 0;
  std::size_t Regressions = 0; // failed, not in the baseline
  std::size_t Fixed = 0;       // in the baseline, passed
  std::map<std::string, std::string> Failures; // "<file>:<line>" -> reason for the baseline
  bool Malformed = false;
};

// The first difference of a statement's or query's outcome from what the record expects; empty when it passes.
// `labels` keeps the hash of each label's first result.
std::string RecordDifference(const TRecord& record, const TOutcome& outcome, std::map<std::string, std::string>& labels);

// The baseline's reason for a failure: "refused: <the engine's message>", "no error" or "wrong result".
std::string FailureReason(std::string_view difference);

// Runs one script; prints each reported failure ("<file>:<line>: <difference>") and the script's summary line.
TScriptReport RunScript(std::string_view name, std::string_view text, const TRunOptions& options, std::ostream& out);

} // namespace novrix::sqllogic
