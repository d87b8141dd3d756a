// enginetrace: the word searches a cursor answers for the expression evaluator.
#include <charconv>

#include "tools/enginetrace/engine_trace.h"

namespace novrix {

namespace {

// A field name, or "#POS".
std::uint16_t FieldOf(const TDataCursor& cursor, const std::string& word) {
  // A lone '#' is looked up as a name. After '#' the whole rest must be a number that fits 16
  // bits, so #3 asks for definition 3 while #3x and #70000 are script errors.
  if (word.size() < 2 || word[0] != '#') return cursor.GetFieldDefinitionByName(word).FieldNumber;
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(word.data() + 1, word.data() + word.size(), number);
  if (error != std::errc() || end != word.data() + word.size()) throw TScriptError{"not a field position: " + word};
  return cursor.GetFieldDefinition(number).FieldNumber;
}

} // namespace

// Both commands share one argument check and field lookup; textsearch prints 1 or 0, and the other
// one prints a count.
void TEngineTrace::WordSearchCommand(const std::vector<std::string>& words) {
  if (words.size() < 5) throw TScriptError{"'" + words[0] + "' needs more arguments"};
  TDataCursor& cursor = Cursor(words[1]);
  const std::uint16_t field = FieldOf(cursor, words[2]);
  if (words[0] == "textsearch") {
    out_ << "ok " << (cursor.TextSearch(field, words[3], words[4]) ? 1 : 0) << "\n";
  } else {
    out_ << "ok " << cursor.TextOccurs(field, words[3], words[4]) << "\n";
  }
}

} // namespace novrix
