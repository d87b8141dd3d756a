// sqllogic: runs sqllogictest scripts on NOVRIX, and the seeded differential and metamorphic checks (usage in --help).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_start.h"
#include "engine/sql/data_query.h"
#include "tools/sqllogic/slt_generate.h"
#include "tools/sqllogic/slt_runner.h"

namespace {

// Command-line front end in which main parses the options and then takes one of two paths. Without
// a check option, the file and folder arguments become a list of named scripts, which run in order
// while the engine is up, and their reports are added up and, if asked for, written out as a
// baseline. With a check option, one set of generator options is run once per round with a rising
// seed, and the reports are summed. Both paths print results to standard output and turn the
// totals into the exit status, while argument and file errors leave through Usage.
constexpr const char* kHelp =
    "usage: sqllogic [--baseline FILE] [--write-baseline FILE] [--root DIR] [--sample N] FILE|DIR...\n"
    "       sqllogic --differential SEED [--statements N] [--widen joins,group,union]\n"
    "       sqllogic --metamorphic SEED [--statements N] [--widen joins,group,union] [--break-index-path]\n"
    "\n"
    "Runs sqllogictest scripts (every *.test below a DIR, in name order) on NOVRIX, each in a fresh folder.\n"
    "Records, separated by blank lines:\n"
    "  statement ok | statement error      then the SQL up to the blank line; error: any error passes\n"
    "  query <types> [nosort|rowsort|valuesort] [label]\n"
    "                                      then the SQL, a line \"----\" and the expected values; <types> has\n"
    "                                      one letter per column: I integer, R real, T text\n"
    "  hash-threshold N                    (read; expected parts say themselves whether they are hashed)\n"
    "  halt                                ends the script\n"
    "  skipif ENGINE | onlyif ENGINE       before a record; this engine is \"novrix\"\n"
    "  # ...                               a comment line\n"
    "Expected values: one per line, or one row per line with the values separated by blanks, or\n"
    "\"N values hashing to MD5\": the lower-case MD5 of the values, each followed by a newline. Values are\n"
    "rendered per column type: integers in decimal, reals with three decimals, NULL, (empty) for an empty text,\n"
    "bytes outside 32..126 of a text as @. rowsort sorts the rows, valuesort all values, on the rendered text.\n"
    "Queries with the same label must give the same values. CREATE TABLE and CREATE INDEX are translated:\n"
    "`c INTEGER PRIMARY KEY` becomes a PRIMARY KEY (c) constraint, TEXT becomes VARCHAR(250), per-column\n"
    "ASC/DESC in CREATE INDEX are dropped (DESC INDEX when every column is DESC). Queries run as written.\n"
    "\n"
    "Output: each failure as FILE:LINE: <first difference>, a line per script with its passed, failed and\n"
    "skipped records, and a last line \"N passed, N failed\".\n"
    "  --baseline FILE        records known to fail (\"FILE [reason] LINE LINE ...\"), input-only scripts\n"
    "                         (\"FILE * reason\", run for crashes only) and # notes; failures show as\n"
    "                         \"known: ...\" or \"NEW FAILURE: ...\"; the exit status is 1 only for a new one\n"
    "  --write-baseline FILE  writes the failures of this run as a new baseline (keeping the notes and the\n"
    "                         input-only scripts of --baseline); regenerate the corpus baseline with\n"
    "                           sqllogic --baseline B --write-baseline B --root CORPUS CORPUS\n"
    "                         where B is engine/sql/tests/conformance/corpus.baseline and CORPUS the corpus folder\n"
    "  --sample N             runs only every N-th query of each script (all statements run; the others count\n"
    "                         as skipped): a quicker run that still catches crashes and hangs\n"
    "  --root DIR             names scripts relative to DIR (default: to the DIR argument they were found in,\n"
    "                         or as given for a FILE)\n"
    "\n"
    "--differential SEED      the same tables in NOVRIX and SQLite, N random statements (default 200) on both,\n"
    "                         results compared as sorted rows; NOVRIX runs each statement with the tables'\n"
    "                         indexes and without any, and executes each prepared SELECT twice\n"
    "--metamorphic SEED       N random predicates, each checked over tables with different indexes, against\n"
    "                         NOT p, as a live result, under NOJOINOPTIMIZE and as a forced scan; with joins\n"
    "                         widened also a join against NOJOINOPTIMIZE, a join ordered by its driver's id\n"
    "                         against the same ordered by a computed copy of it (same order; same rows without\n"
    "                         TOP), and a chain behind a LEFT JOIN with indexes against one without; with\n"
    "                         GROUP BY widened also a grouping over the indexed table against one without\n"
    "--widen LIST             adds statements with joins, GROUP BY and aggregates, UNION (comma list)\n"
    "QV_SQL_DIFF_ROUNDS=N     (environment) runs the differential or metamorphic check N times, with the seeds\n"
    "                         SEED to SEED + N - 1, and adds up the figures\n"
    "--break-index-path       test only: the engine drops WHERE conditions an index answers (the checks must\n"
    "                         report differences)\n"
    "Exit status: 0 clean, 1 failures or differences, 2 usage error.\n";

// Returns the exit status 2 itself, so a caller can report and leave with one return. Writing to
// standard error keeps the message and the help out of the results.
int Usage(const std::string& message) {
  std::cerr << "sqllogic: " << message << "\n\n" << kHelp;
  return 2;
}

// Binary mode keeps line ends and bytes as they are in the file. When the file cannot be opened,
// the text is left untouched.
bool ReadFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The whole text must be a decimal number: "12x" fails because parsing stops before the x, "-1"
// because an unsigned value takes no sign, and a number beyond 64 bits by its error code. Use the
// value only on true, since "12x" has already stored 12.
bool ParseCount(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Path opens the script, while Name is what the runner is given and what orders the scripts of a
// folder.
struct TScript {
  std::filesystem::path Path;
  std::string Name;
};

// A root that is not empty replaces the base. For corpus/a/b.test found in corpus, the name is
// "a/b.test", or "corpus/a/b.test" if the root is the folder above. The generic form has forward
// slashes on every platform, so names agree between systems.
std::string Name(const std::filesystem::path& path, const std::filesystem::path& base, const std::string& root) {
  return std::filesystem::relative(path, root.empty() ? base : std::filesystem::path(root)).generic_string();
}

// Keeps the order of the arguments and sorts only within each folder; a script reached through two
// arguments is listed twice. Callers must test the error text, because an empty list is also the
// valid result for a folder without scripts.
std::vector<TScript> Scripts(const std::vector<std::string>& arguments, const std::string& rootName,
                             std::string& error) {
  std::vector<TScript> scripts;
  for (const std::string& argument : arguments) {
    const std::filesystem::path root(argument);
    if (std::filesystem::is_directory(root)) {
      std::vector<TScript> found;
      // Searches at any depth and picks by extension; a file named directly as an argument is
      // taken whatever its extension.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".test")
          found.push_back({entry.path(), Name(entry.path(), root, rootName)});
      // Directory iteration has no defined order, so the sort makes runs repeatable. Names compare
      // as text: "t10.test" comes before "t2.test".
      std::sort(found.begin(), found.end(), [](const TScript& a, const TScript& b) { return a.Name < b.Name; });
      scripts.insert(scripts.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(root)) {
      scripts.push_back({root, rootName.empty() ? argument : Name(root, root, rootName)});
    } else {
      error = "no such file or folder: " + argument;
      return {};
    }
  }
  return scripts;
}

int RunScripts(const std::vector<std::string>& paths, const std::string& root, const std::string& baselinePath,
               const std::string& writePath, int sample) {
  std::string error;
  const std::vector<TScript> scripts = Scripts(paths, root, error);
  if (!error.empty()) return Usage(error);
  // Must live as long as the options, which keep a pointer to it.
  novrix::sqllogic::TBaseline baseline;
  novrix::sqllogic::TRunOptions options;
  options.Sample = sample;
  if (!baselinePath.empty()) {
    std::string text;
    if (!ReadFile(baselinePath, text)) return Usage("cannot read " + baselinePath);
    if (!baseline.Parse(text, error)) return Usage(error);
    // Set only after a successful parse. Whether this pointer is null later decides which figure
    // sets the exit status.
    options.Baseline = &baseline;
  }
  novrix::sqllogic::TBaseline written;
  // Notes and input-only entries carry over, but the records start empty, so a failure that no
  // longer occurs drops out of the new baseline.
  written.Notes = baseline.Notes;
  written.InputOnly = baseline.InputOnly;
  std::size_t passed = 0, failed = 0, regressions = 0;
  novrix::InitializeNOVRIX();
  for (const TScript& script : scripts) {
    std::string text;
    if (!ReadFile(script.Path, text)) return Usage("cannot read " + script.Path.string());
    const auto report = novrix::sqllogic::RunScript(script.Name, text, options, std::cout);
    passed += report.Passed;
    failed += report.Failed;
    regressions += report.Regressions;
    written.Records.insert(report.Failures.begin(), report.Failures.end());
  }
  novrix::ExitNOVRIX();
  std::cout << passed << " passed, " << failed << " failed\n";
  if (!writePath.empty()) {
    std::ofstream file(writePath, std::ios::binary | std::ios::trunc);
    file << written.Write();
    // One test after the write also covers a file that could not be opened, because a failed
    // stream stays failed.
    if (!file) return Usage("cannot write " + writePath);
  }
  // With a baseline, three known failures and no new one give 0; without one, the same three
  // failures give 1.
  return (options.Baseline != nullptr ? regressions : failed) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> paths;
  std::string baseline, write, mode, root;
  std::uint64_t seed = 0, statements = 200, sample = 1;
  bool broken = false;
  novrix::sqllogic::TGeneratorOptions generator;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    // Handled ahead of the value lookup below because it takes no value; further down it would
    // swallow the next argument.
    if (arg == "--break-index-path") {
      broken = true;
      continue;
    }
    // Only a double dash marks an option here, so "-x" counts as a path and is later reported as
    // missing unless it exists.
    if (!arg.starts_with("--")) {
      paths.push_back(arg);
      continue;
    }
    if (i + 1 >= arguments.size()) return Usage("option " + arg + " lacks its value");
    // Stepping the index keeps the value from being read as a path. Whatever follows is taken, so
    // "--baseline --root" names a file "--root".
    const std::string& value = arguments[++i];
    if (arg == "--baseline") baseline = value;
    else if (arg == "--write-baseline") write = value;
    else if (arg == "--root") root = value;
    else if (arg == "--differential" || arg == "--metamorphic") {
      // A mode already set means a second check option, which is refused even if it repeats the
      // first.
      if (!mode.empty() || !ParseCount(value, seed)) return Usage("bad " + arg + " '" + value + "'");
      mode = arg;
    } else if (arg == "--sample") {
      // The upper limit keeps the later conversion to int in range, as it does for the statement
      // count, where 0 is accepted.
      if (!ParseCount(value, sample) || sample == 0 || sample > 1000000) return Usage("bad --sample '" + value + "'");
    } else if (arg == "--statements") {
      if (!ParseCount(value, statements) || statements > 1000000) return Usage("bad --statements '" + value + "'");
    } else if (arg == "--widen") {
      // Flags are only ever switched on, so repeated options add up. "joins,,union" is refused for
      // its empty item, but a trailing comma passes because getline yields nothing after it.
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        if (item == "joins") generator.Joins = true;
        else if (item == "group") generator.Grouping = true;
        else if (item == "union") generator.Unions = true;
        else return Usage("bad --widen item '" + item + "'");
      }
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (mode.empty()) {
    if (paths.empty()) return Usage("FILE or DIR expected");
    if (broken) return Usage("--break-index-path belongs to --differential and --metamorphic");
    // A sampled run skips queries, so their failures would be lost from the written baseline.
    if (sample > 1 && !write.empty()) return Usage("a baseline is written from a run of every query (no --sample)");
    return RunScripts(paths, root, baseline, write, static_cast<int>(sample));
  }
  if (!paths.empty() || !baseline.empty() || !write.empty()) return Usage("the checks take no scripts");
  // QV_SQL_DIFF_ROUNDS=N runs the check N times, with the seeds SEED to SEED + N - 1.
  std::uint64_t rounds = 1;
  // A variable that is set but empty counts as unset and leaves one round.
  if (const char* text = std::getenv("QV_SQL_DIFF_ROUNDS"); text != nullptr && *text != 0) {
    if (!ParseCount(text, rounds) || rounds == 0 || rounds > 100000) return Usage("bad QV_SQL_DIFF_ROUNDS");
  }
  generator.Statements = static_cast<int>(statements);
  novrix::InitializeNOVRIX();
  // Called in normal runs too, with false; the setting then holds for all rounds.
  novrix::SetIndexPathBrokenForTesting(broken);
  novrix::sqllogic::TCheckReport total;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    generator.Seed = seed + round;
    // Parsing stores just two possible modes, so anything but the differential one is the
    // metamorphic check.
    const auto report = mode == "--differential" ? novrix::sqllogic::RunDifferential(generator, std::cout)
                                                 : novrix::sqllogic::RunMetamorphic(generator, std::cout);
    total.Statements += report.Statements;
    total.Differences += report.Differences;
    total.BothRefused += report.BothRefused;
  }
  novrix::ExitNOVRIX();
  if (rounds > 1)
    std::cout << "all " << rounds << " rounds: " << total.Statements << " statements, " << total.Differences
              << " differences, " << total.BothRefused << " refused by both\n";
  // Statements refused by both sides are counted but do not affect the status.
  return total.Differences == 0 ? 0 : 1;
}
