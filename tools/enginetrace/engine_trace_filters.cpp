// enginetrace: the filter commands (adding, activating, dropping and replacing filters, optimisation levels).
#include <map>

#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

// The built-in callback: records whose ID is a multiple of the user data pass.
bool MultipleOfID(std::uintptr_t userData, TDataCursor& /*cursor*/, std::span<const std::uint8_t> record,
                  std::uint32_t /*recordNumber*/) {
  // The user data must not be zero, or the remainder would divide by zero; FilterCommand refuses
  // divisors below 1 before it adds this callback.
  return TDataCursor::GetRecordID(record) % userData == 0;
}

// The words after `from`, each a known flag.
std::map<std::string, bool> Flags(const std::vector<std::string>& words, std::size_t from,
                                  std::initializer_list<const char*> known) {
  std::map<std::string, bool> flags;
  // Entering the known names first, all false, lets the lookup below tell an unknown word from a
  // flag that was not given. The loop must therefore use find(), as operator[] would add the
  // unknown word.
  for (const char* name : known) flags[name] = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const auto it = flags.find(words[i]);
    if (it == flags.end()) ScriptFail("unknown option '" + words[i] + "'");
    it->second = true;
  }
  return flags;
}

std::string LevelText(TOptimizeLevel level) { return "ok level=" + std::to_string(static_cast<int>(level)) + "\n"; }

} // namespace

// Handles are kept under the cursor and filter name together, so two cursors can use the same
// filter name. "all" becomes handle 0 without a lookup, which is why FilterCommand refuses it as a
// name for a new filter.
TFilterHandle TEngineTrace::FilterHandle(const std::string& cursor, const std::string& name) const {
  if (name == "all") return 0;
  const auto it = filterHandles_.find({cursor, name});
  if (it == filterHandles_.end()) ScriptFail("unknown filter '" + name + "'");
  return it->second;
}

void TEngineTrace::FilterCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  TDataCursor& cursor = Cursor(words[1]);
  if (words[2] == "all") ScriptFail("'all' names every filter");
  TFilterHandle handle = 0;
  if (words[0] == "callbackfilter") {
    const long long divisor = std::stoll(words[3]);
    // A negative divisor would turn into a huge unsigned one in the cast below. With 3, records
    // with the IDs 3, 6 and 9 pass.
    if (divisor < 1) ScriptFail("callbackfilter needs N >= 1");
    handle = cursor.AddFilter(static_cast<std::uintptr_t>(divisor), &MultipleOfID, TFilterSettings{});
    filterHandles_[{words[1], words[2]}] = handle;
    out_ << "ok\n";
    return;
  }
  // Options start at the fifth word, after the command, cursor, filter name and expression.
  // `callbackfilter` has returned by now and takes none of them.
  auto flags = Flags(words, 4, {"after", "cost", "complement", "nocase", "nopartial"});
  TDataCursor::TFilterOptions options;
  options.Settings.EvaluateAfter = flags["after"];
  options.Settings.CostCheck = flags["cost"];
  options.Settings.Complement = flags["complement"];
  options.CaseInsensitive = flags["nocase"];
  options.NoPartialCompare = flags["nopartial"];
  handle = cursor.AddFilter(words[3], options);
  filterHandles_[{words[1], words[2]}] = handle;
  out_ << LevelText(cursor.FindFilter(handle)->OptimizeLevel());
}

void TEngineTrace::FilterStateCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TDataCursor& cursor = Cursor(words[1]);
  // The name is resolved before any change, so an unknown filter raises with the cursor's filters
  // as they were.
  const TFilterHandle handle = FilterHandle(words[1], words[2]);
  if (words[0] == "activate") {
    cursor.ActivateFilter(handle);
  } else if (words[0] == "deactivate") {
    cursor.DeactivateFilter(handle);
  } else {
    cursor.DropFilter(handle);
  }
  out_ << "ok\n";
}

void TEngineTrace::ResetFilterCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  TDataCursor& cursor = Cursor(words[1]);
  const TFilterHandle handle = FilterHandle(words[1], words[2]);
  // The new expression goes in under the existing handle, and the name's entry in filterHandles_
  // is left alone. It is prepared with default options; `nocase` or `nopartial` from the original
  // command are not carried over.
  cursor.ResetFilter(cursor.PrepareFilter(words[3], {}), handle);
  out_ << "ok\n";
}

void TEngineTrace::FilterLevelCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  // This form reports the level of the cursor's filters as they are. The other form prepares an
  // expression and asks for its level without calling AddFilter.
  if (words[0] == "filterlevel") {
    out_ << LevelText(cursor.GetFilterOptimizeLevel());
    return;
  }
  NeedWords(words, 3);
  auto flags = Flags(words, 3, {"estimates", "cost"});
  const TExpTree tree = cursor.PrepareFilter(words[2], {});
  // The tree stays in a variable because its count and cost are printed after this call.
  const TOptimizeLevel level =
      cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *tree, flags["estimates"], flags["cost"]);
  out_ << "ok level=" << static_cast<int>(level) << " count=" << tree->OptimizeCount << " cost=" << tree->OptimizeCost
       << "\n";
}

} // namespace novrix
