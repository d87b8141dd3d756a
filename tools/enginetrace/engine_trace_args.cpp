// enginetrace: the shared checks and conversions of a scenario's words.
#include "tools/enginetrace/engine_trace_args.h"

#include <charconv>

#include "tools/enginetrace/engine_trace.h"

namespace novrix {

// Turns the words of a scenario command into numbers, pairs and lists, and reports bad input as a
// TScriptError thrown from ScriptFail. NumberPair runs both halves through WholeNumber, so a half
// that is empty or has stray characters fails there.
void ScriptFail(const std::string& message) { throw TScriptError{message}; }

void NeedWords(const std::vector<std::string>& words, std::size_t count) {
  if (words.size() < count) ScriptFail("'" + words[0] + "' needs more arguments");
}

std::int64_t WholeNumber(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing "12x" gives 12 without an error, so only the comparison of `end` with the end of the
  // text rejects it. Overflow arrives as an error code.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) ScriptFail("not a number: " + text);
  return value;
}

std::pair<std::uint16_t, std::uint16_t> NumberPair(const std::string& text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) ScriptFail("expected N" + std::string(1, separator) + "N: " + text);
  return {static_cast<std::uint16_t>(WholeNumber(text.substr(0, at))),
          static_cast<std::uint16_t>(WholeNumber(text.substr(at + 1)))};
}

std::vector<qv::String> CommaList(const std::string& text) {
  std::vector<qv::String> items;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    items.push_back(text.substr(start, comma - start));
  }
  // The rest after the last comma is an item too: "a,,b" gives "a", "" and "b", and "a," gives "a"
  // and "".
  if (!text.empty()) items.push_back(text.substr(start));
  return items;
}

} // namespace novrix
